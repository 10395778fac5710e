// Checks a certificate context against what OpenSSL's own X509 decoder (d2i_X509) makes of
// the same bytes: the context must exist exactly when d2i_X509 accepts them (or fail as
// corrupt where the field reader is stricter than OpenSSL's BER decoder), fail with the code
// of OpenSSL's reason otherwise, and show the fields d2i_X509 finds. Used by the context
// tests and by the certificate fuzz target.
#pragma once

#include "openssl_ptr.h"
#include "wincrypt.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace certref {

using Bytes = std::vector<unsigned char>;

// A null pointer gives an empty vector whatever the size, so an absent blob and an empty one
// compare equal.
inline Bytes bytesOf(const unsigned char* data, std::size_t size) {
    return data == nullptr ? Bytes() : Bytes(data, data + size);
}

inline Bytes bytesOf(const CRYPTOAPI_BLOB& blob) { return bytesOf(blob.pbData, blob.cbData); }

inline std::string oidText(const ASN1_OBJECT* object) {
    char buffer[256];
    const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    return length <= 0 || length >= static_cast<int>(sizeof buffer)
               ? std::string("?")
               : std::string(buffer, static_cast<std::size_t>(length));
}

// Parameters compare by their DER form: the context keeps them as the certificate has them,
// OpenSSL keeps them decoded.
inline Bytes reencodedParameters(const unsigned char* data, std::size_t size) {
    // Absent parameters are the empty vector, the same value parametersOf gives for V_ASN1_UNDEF.
    if (size == 0) return {};
    const unsigned char* cursor = data;
    // Decoding and then re-encoding turns whatever form the certificate used into the DER that
    // OpenSSL writes, so both sides compare in one form.
    ASN1_TYPE* type = d2i_ASN1_TYPE(nullptr, &cursor, static_cast<long>(size));
    // The parameters must fill the blob exactly; octets left after one value count as a mismatch.
    if (type == nullptr || cursor != data + size) {
        ASN1_TYPE_free(type);
        return {0xee};  // matches no encoding OpenSSL makes
    }
    unsigned char* out = nullptr;
    const int length = i2d_ASN1_TYPE(type, &out);
    Bytes bytes = length > 0 ? bytesOf(out, static_cast<std::size_t>(length)) : Bytes{0xee};
    OPENSSL_free(out);
    ASN1_TYPE_free(type);
    return bytes;
}

// Rebuilds an ASN1_TYPE from the decoded type and value the algorithm holds and encodes it, so
// that an RSA NULL parameter becomes the two octets 05 00 the context keeps.
inline Bytes parametersOf(const X509_ALGOR* algorithm) {
    const ASN1_OBJECT* oid = nullptr;
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(&oid, &type, &value, algorithm);
    if (type == V_ASN1_UNDEF) return {};
    ASN1_TYPE* parameter = ASN1_TYPE_new();
    Bytes bytes{0xee};
    if (ASN1_TYPE_set1(parameter, type, value) == 1) {
        unsigned char* out = nullptr;
        const int length = i2d_ASN1_TYPE(parameter, &out);
        if (length > 0) bytes = bytesOf(out, static_cast<std::size_t>(length));
        OPENSSL_free(out);
    }
    ASN1_TYPE_free(parameter);
    return bytes;
}

// Returns the label of the first part that differs, the identifier before the parameters, or an
// empty string when both match.
inline std::string compareAlgorithm(const char* what, const CRYPT_ALGORITHM_IDENTIFIER& actual,
                                    const X509_ALGOR* expected) {
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, expected);
    if (actual.pszObjId == nullptr || oidText(oid) != actual.pszObjId) return std::string(what) + " identifier";
    if (reencodedParameters(actual.Parameters.pbData, actual.Parameters.cbData) != parametersOf(expected))
        return std::string(what) + " parameters";
    return {};
}

// OpenSSL clears a bit string's unused bits; the context keeps the octets as they are.
inline bool sameBits(const CRYPT_BIT_STRING_BLOB& actual, const ASN1_BIT_STRING* expected) {
    // When OpenSSL has no bit string, the context must hold an empty one with no unused bits.
    if (expected == nullptr) return actual.cbData == 0 && actual.cUnusedBits == 0;
    Bytes bytes = bytesOf(actual.pbData, actual.cbData);
    // Masks the unused low bits of the last octet before comparing: with 3 unused bits, 0xff << 3
    // truncates to 0xf8.
    if (!bytes.empty()) bytes.back() &= static_cast<unsigned char>(0xff << actual.cUnusedBits);
    // OpenSSL records an explicit unused-bit count in the low three flag bits only when
    // ASN1_STRING_FLAG_BITS_LEFT is set; otherwise the count is taken as zero.
    const DWORD unused = (expected->flags & ASN1_STRING_FLAG_BITS_LEFT) ? (expected->flags & 0x07) : 0;
    return unused == actual.cUnusedBits && bytes == bytesOf(expected->data, static_cast<std::size_t>(expected->length));
}

inline bool sameTime(const FILETIME& actual, const ASN1_TIME* expected) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(expected, &parts) != 1) return false;
    const long long seconds = static_cast<long long>(timegm(&parts));
    // FILETIME counts 100-nanosecond ticks from 1601-01-01, and Unix time counts seconds from
    // 1970-01-01, which is 11644473600 seconds later. Unix time 0 is therefore 116444736000000000
    // ticks.
    const unsigned long long ticks = static_cast<unsigned long long>(seconds + 11644473600LL) * 10000000ULL;
    return actual.dwLowDateTime == static_cast<DWORD>(ticks & 0xffffffffULL) &&
           actual.dwHighDateTime == static_cast<DWORD>(ticks >> 32);
}

// Names compare by their DER octets, so attribute order, string types and multi-valued sets must
// all match exactly.
inline bool sameName(const CERT_NAME_BLOB& actual, const X509_NAME* expected) {
    const unsigned char* der = nullptr;
    std::size_t length = 0;
    return X509_NAME_get0_der(expected, &der, &length) == 1 && bytesOf(actual) == bytesOf(der, length);
}

// Checks the fields in the order they occur in the certificate and returns the label of the first
// that differs; pCertInfo must not be null.
inline std::string compareFields(const CERT_CONTEXT& context, const X509* certificate) {
    const CERT_INFO& info = *context.pCertInfo;
    // The version is one octet when the context exists; CryptoAPI holds that octet.
    if (info.dwVersion != static_cast<unsigned char>(X509_get_version(certificate))) return "version";

    // i2d_ASN1_INTEGER writes tag, length and content, while the context holds only the content,
    // least significant octet first.
    unsigned char* serialDer = nullptr;
    const int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(certificate), &serialDer);
    Bytes serial = bytesOf(serialDer, serialLength > 0 ? static_cast<std::size_t>(serialLength) : 0);
    OPENSSL_free(serialDer);
    Bytes actualSerial = bytesOf(info.SerialNumber);
    Bytes expectedContent;
    if (serial.size() >= 2) {
        // A length octet with the high bit set is the long form, followed by that many length
        // octets. Example: serial a0 02 01 is encoded 02 04 00 a0 02 01; the header is 2 octets,
        // and the reversed content is 01 02 a0 00.
        const std::size_t header = serial[1] & 0x80 ? 2u + (serial[1] & 0x7fu) : 2u;
        expectedContent.assign(serial.rbegin(), serial.rend() - static_cast<long>(header));
    }
    if (actualSerial != expectedContent) return "serial number";

    std::string difference =
        compareAlgorithm("signature algorithm", info.SignatureAlgorithm, X509_get0_tbs_sigalg(certificate));
    if (!difference.empty()) return difference;
    if (!sameName(info.Issuer, X509_get_issuer_name(certificate))) return "issuer";
    if (!sameName(info.Subject, X509_get_subject_name(certificate))) return "subject";
    if (!sameTime(info.NotBefore, X509_get0_notBefore(certificate))) return "not before";
    if (!sameTime(info.NotAfter, X509_get0_notAfter(certificate))) return "not after";

    // The key algorithm is read from the X509_PUBKEY; a failure there reports key info instead of
    // comparing an unset pointer.
    X509_ALGOR* keyAlgorithm = nullptr;
    if (X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &keyAlgorithm, X509_get_X509_PUBKEY(certificate)) != 1)
        return "key info";
    difference = compareAlgorithm("key algorithm", info.SubjectPublicKeyInfo.Algorithm, keyAlgorithm);
    if (!difference.empty()) return difference;
    if (!sameBits(info.SubjectPublicKeyInfo.PublicKey, X509_get0_pubkey_bitstr(certificate))) return "public key";

    const ASN1_BIT_STRING* issuerUniqueId = nullptr;
    const ASN1_BIT_STRING* subjectUniqueId = nullptr;
    X509_get0_uids(certificate, &issuerUniqueId, &subjectUniqueId);
    if (!sameBits(info.IssuerUniqueId, issuerUniqueId)) return "issuer unique id";
    if (!sameBits(info.SubjectUniqueId, subjectUniqueId)) return "subject unique id";

    const int count = X509_get_ext_count(certificate);
    // The array pointer must be null exactly when there are no extensions, as for a version 1
    // certificate.
    if (info.cExtension != static_cast<DWORD>(count) || (count == 0) != (info.rgExtension == nullptr))
        return "extension count";
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* expected = X509_get_ext(certificate, i);
        const CERT_EXTENSION& actual = info.rgExtension[i];
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(expected);
        // Extensions are matched index by index, so their order matters. On both sides the value
        // is the raw content of the extnValue octet string.
        if (actual.pszObjId == nullptr || oidText(X509_EXTENSION_get_object(expected)) != actual.pszObjId ||
            (actual.fCritical != FALSE) != (X509_EXTENSION_get_critical(expected) != 0) ||
            bytesOf(actual.Value) != bytesOf(value->data, static_cast<std::size_t>(value->length)))
            return "extension " + std::to_string(i);
    }
    return {};
}

// The error code for a certificate d2i_X509 rejects, from the reasons OpenSSL gives.
inline DWORD errorFromQueue() {
    // BADTAG is the default for any rejection. It becomes EOD when any ASN1 error in the queue
    // says the input ended too early or a length ran past it.
    DWORD code = CRYPT_E_ASN1_BADTAG;
    // Reads the whole queue, which also leaves it empty for the next check.
    while (const unsigned long error = ERR_get_error()) {
        const int reason = ERR_GET_REASON(error);
        if (ERR_GET_LIB(error) == ERR_LIB_ASN1 &&
            (reason == ASN1_R_TOO_LONG || reason == ASN1_R_HEADER_TOO_LONG || reason == ASN1_R_NOT_ENOUGH_DATA))
            code = CRYPT_E_ASN1_EOD;
    }
    return code;
}

// Empty when the context (or its absence with `error`) agrees with d2i_X509 on the bytes,
// else what differs.
inline std::string compareWithOpenSsl(const unsigned char* data, std::size_t size, PCCERT_CONTEXT context,
                                      DWORD error) {
    // Cleared first so that errorFromQueue sees only the reasons from this decode.
    ERR_clear_error();
    const unsigned char* cursor = data;
    // d2i_X509 is not called on empty input; CryptoAPI's code for empty input, EOD, is expected
    // directly.
    quilmo::test::ssl::Cert certificate(size == 0 ? nullptr : d2i_X509(nullptr, &cursor, static_cast<long>(size)));
    if (!certificate) {
        const DWORD expected = size == 0 ? CRYPT_E_ASN1_EOD : errorFromQueue();
        if (context != nullptr) return "accepted what d2i_X509 rejects";
        return error == expected ? std::string()
                                 : "error " + std::to_string(error) + ", expected " + std::to_string(expected);
    }
    // Cleared again after a successful decode so that nothing it left behind is read by a later
    // call.
    ERR_clear_error();
    // A context refused on input that d2i_X509 accepts passes only with CRYPT_E_ASN1_CORRUPT, the
    // case where the field reader is stricter.
    if (context == nullptr)
        return error == CRYPT_E_ASN1_CORRUPT ? std::string()
                                             : "rejected what d2i_X509 accepts, error " + std::to_string(error);
    return compareFields(*context, certificate.get());
}

}  // namespace certref

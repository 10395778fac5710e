// Certificate contexts: OpenSSL checks the certificate, then the fields are taken from the
// DER bytes as they stand, so blobs hold exactly what the certificate holds.
#include "wincrypt.h"

#include "crypt_der.h"

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using platform::der::Item;
using platform::der::Reader;
namespace der = platform::der;

// The certificate as OpenSSL's X509 reads it, field for field and with the same decoder, but
// with the subject public key left as algorithm and bits: an X509 decodes its key eagerly
// through the provider decoders, which costs ten times the rest of the certificate, never
// decides whether the certificate is read, and gives a key nothing here uses.
struct CheckedKeyInfo {
    // Each pointer is filled by ASN1_item_d2i through the templates below and released with the
    // whole value by ASN1_item_free. Nothing reads them afterward.
    X509_ALGOR* algorithm;
    ASN1_BIT_STRING* key;
};

struct CheckedToBeSigned {
    // Null when the explicit [0] version is absent, since its template entry is optional. The same
    // holds for the two unique ids and the extensions.
    ASN1_INTEGER* version;
    ASN1_INTEGER* serial;
    X509_ALGOR* signature;
    X509_NAME* issuer;
    X509_VAL* validity;
    X509_NAME* subject;
    CheckedKeyInfo* keyInfo;
    ASN1_BIT_STRING* issuerUniqueId;
    ASN1_BIT_STRING* subjectUniqueId;
    STACK_OF(X509_EXTENSION)* extensions;
};

struct CheckedCertificate {
    CheckedToBeSigned* toBeSigned;
    X509_ALGOR* signatureAlgorithm;
    ASN1_BIT_STRING* signature;
};

// OpenSSL's template macros read as the ASN.1 they describe. The formatter takes the
// declaration after the last one for its continuation, so it stays inside too.
// clang-format off
ASN1_SEQUENCE(CheckedKeyInfo) = {
    ASN1_SIMPLE(CheckedKeyInfo, algorithm, X509_ALGOR),
    ASN1_SIMPLE(CheckedKeyInfo, key, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END(CheckedKeyInfo)

ASN1_SEQUENCE(CheckedToBeSigned) = {
    ASN1_EXP_OPT(CheckedToBeSigned, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(CheckedToBeSigned, serial, ASN1_INTEGER),
    ASN1_SIMPLE(CheckedToBeSigned, signature, X509_ALGOR),
    ASN1_SIMPLE(CheckedToBeSigned, issuer, X509_NAME),
    ASN1_SIMPLE(CheckedToBeSigned, validity, X509_VAL),
    ASN1_SIMPLE(CheckedToBeSigned, subject, X509_NAME),
    ASN1_SIMPLE(CheckedToBeSigned, keyInfo, CheckedKeyInfo),
    ASN1_IMP_OPT(CheckedToBeSigned, issuerUniqueId, ASN1_BIT_STRING, 1),
    ASN1_IMP_OPT(CheckedToBeSigned, subjectUniqueId, ASN1_BIT_STRING, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(CheckedToBeSigned, extensions, X509_EXTENSION, 3),
} static_ASN1_SEQUENCE_END(CheckedToBeSigned)

ASN1_SEQUENCE(CheckedCertificate) = {
    ASN1_SIMPLE(CheckedCertificate, toBeSigned, CheckedToBeSigned),
    ASN1_SIMPLE(CheckedCertificate, signatureAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(CheckedCertificate, signature, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END(CheckedCertificate)

struct OwnedAlgorithm {
    std::string oid;
    std::vector<BYTE> parameters;
};
// clang-format on

struct OwnedExtension {
    std::string oid;
    bool critical = false;
    std::vector<BYTE> value;
};

struct OwnedBits {
    std::vector<BYTE> bytes;
    DWORD unusedBits = 0;
};

// The context the caller sees is the base; everything its pointers reach lives here.
struct ContextBlock : CERT_CONTEXT {
    // Starts at 1 for the reference that CertCreateCertificateContext hands out.
    // CertDuplicateCertificateContext adds one, and CertFreeCertificateContext deletes the block
    // when the count reaches zero.
    std::atomic<long> references{1};
    // The record pCertInfo points to; linkRecords fills it from the owned fields below.
    CERT_INFO info{};
    // A copy of the caller's bytes. decodeFields reads from it, and pbCertEncoded points into it.
    std::vector<BYTE> encoded;
    // Stays CERT_V1 when the certificate has no [0] version field.
    DWORD version = CERT_V1;
    std::vector<BYTE> serial;
    OwnedAlgorithm signature;
    // The full DER of the Name, tag and length included, so it can be handed back as a
    // CERT_NAME_BLOB.
    std::vector<BYTE> issuer;
    std::vector<BYTE> subject;
    FILETIME notBefore{};
    FILETIME notAfter{};
    OwnedAlgorithm keyAlgorithm;
    OwnedBits publicKey;
    OwnedBits issuerUniqueId;
    OwnedBits subjectUniqueId;
    std::vector<OwnedExtension> extensions;
    // One record per entry of extensions, in the same order, each pointing at that entry's strings
    // and bytes.
    std::vector<CERT_EXTENSION> extensionRecords;
};

// An empty vector gives a null pointer, so absent fields appear as blobs of size 0 with no data.
BYTE* dataOf(std::vector<BYTE>& bytes) { return bytes.empty() ? nullptr : bytes.data(); }

CRYPTOAPI_BLOB blobOf(std::vector<BYTE>& bytes) {
    return CRYPTOAPI_BLOB{static_cast<DWORD>(bytes.size()), dataOf(bytes)};
}

CRYPT_BIT_STRING_BLOB bitsOf(OwnedBits& bits) {
    return CRYPT_BIT_STRING_BLOB{static_cast<DWORD>(bits.bytes.size()), dataOf(bits.bytes), bits.unusedBits};
}

CRYPT_ALGORITHM_IDENTIFIER algorithmOf(OwnedAlgorithm& algorithm) {
    // The identifier's text is pointed to, not copied, so the OwnedAlgorithm must outlive the
    // record.
    return CRYPT_ALGORITHM_IDENTIFIER{algorithm.oid.data(), blobOf(algorithm.parameters)};
}

bool readOid(const Item& item, std::string& text) {
    const unsigned char* p = item.begin;
    // OpenSSL decodes from the start of the tag, so the whole item, header included, is passed.
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(item.totalLength()));
    if (object == nullptr) return false;
    char buffer[256];
    int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    ASN1_OBJECT_free(object);
    if (length <= 0 || length >= static_cast<int>(sizeof buffer)) return false;
    text.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

bool readAlgorithm(Reader& reader, OwnedAlgorithm& algorithm) {
    Item sequence, oid;
    if (!reader.read(sequence, der::kSequence)) return false;
    Reader inner(sequence);
    if (!inner.read(oid, der::kOid) || !readOid(oid, algorithm.oid)) return false;
    // Whatever follows the identifier is its parameters, kept encoded.
    const BYTE* rest = oid.content + oid.contentLength;
    // Takes the bytes between the end of the identifier and the end of the sequence. A NULL
    // parameter gives 05 00; absent parameters give nothing.
    algorithm.parameters.assign(rest, sequence.content + sequence.contentLength);
    return true;
}

bool readBits(const Item& item, OwnedBits& bits) {
    // The first content byte is the unused-bit count, so a bit string needs at least that byte.
    // Content 06 80 gives unusedBits 6 and bytes {80}.
    if (item.contentLength == 0) return false;
    bits.unusedBits = item.content[0];
    bits.bytes.assign(item.content + 1, item.content + item.contentLength);
    return true;
}

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
long long daysFromCivil(long long year, unsigned month, unsigned day) {
    // Years are counted from March so the leap day falls last and February needs no special case.
    // January and February therefore belong to the previous year.
    year -= month <= 2;
    // Eras of 400 years repeat exactly, 146097 days each. Subtracting 399 first makes the division
    // round down for negative years.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // Gives the day within the year counted from March 1. For March 1 the month term is 0, so (0 +
    // 2) / 5 + 1 - 1 = 0.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the day number of 1970-01-01 counted from this origin. Tracing 2000-03-01: era 5,
    // yearOfEra 0, dayOfYear 0, so 5 * 146097 - 719468 = 11017 days.
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

bool readTime(Reader& reader, FILETIME& result) {
    Item item;
    // Any tag is accepted here; d2i_ASN1_TIME decides whether the item is a valid time.
    if (!reader.read(item)) return false;
    const unsigned char* p = item.begin;
    ASN1_TIME* time = d2i_ASN1_TIME(nullptr, &p, static_cast<long>(item.totalLength()));
    if (time == nullptr) return false;
    std::tm parts{};
    // The broken-down time counts years from 1900 and months from 0, hence the +1900 and +1 below.
    const int converted = ASN1_TIME_to_tm(time, &parts);
    ASN1_TIME_free(time);
    if (converted != 1) return false;
    const long long seconds = daysFromCivil(parts.tm_year + 1900LL, static_cast<unsigned>(parts.tm_mon + 1),
                                            static_cast<unsigned>(parts.tm_mday)) *
                                  86400LL +
                              parts.tm_hour * 3600LL + parts.tm_min * 60LL + parts.tm_sec;
    constexpr long long kSecondsFrom1601To1970 = 11644473600LL;
    // FILETIME counts 100-nanosecond ticks from 1601. 1970-01-01 00:00:00 gives (0 + 11644473600)
    // * 10000000 = 116444736000000000, which is split into low and high 32-bit halves.
    const unsigned long long ticks = static_cast<unsigned long long>(seconds + kSecondsFrom1601To1970) * 10000000ULL;
    result.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffULL);
    result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return true;
}

bool readExtensions(const Item& wrapper, std::vector<OwnedExtension>& extensions) {
    // The item is the explicit [3] wrapper; its content is a single SEQUENCE holding the
    // extensions.
    Reader outer(wrapper);
    Item list;
    if (!outer.read(list, der::kSequence)) return false;
    Reader items(list);
    while (!items.atEnd()) {
        Item sequence, oid, flag, value;
        if (!items.read(sequence, der::kSequence)) return false;
        Reader inner(sequence);
        OwnedExtension extension;
        if (!inner.read(oid, der::kOid) || !readOid(oid, extension.oid)) return false;
        // The critical flag is optional and stays false when missing. When present it must be one
        // content byte, and any nonzero byte counts as true.
        if (inner.peekTag() == der::kBoolean) {
            if (!inner.read(flag) || flag.contentLength != 1) return false;
            extension.critical = flag.content[0] != 0;
        }
        // Only the OCTET STRING's content is kept.
        if (!inner.read(value, der::kOctetString)) return false;
        extension.value.assign(value.content, value.content + value.contentLength);
        extensions.push_back(std::move(extension));
    }
    return true;
}

// Takes the to-be-signed part apart into the block's owned fields.
bool decodeFields(ContextBlock& block) {
    Reader top(block.encoded.data(), block.encoded.size());
    Item certificate, tbs;
    if (!top.read(certificate, der::kSequence)) return false;
    Reader inCertificate(certificate);
    if (!inCertificate.read(tbs, der::kSequence)) return false;
    Reader fields(tbs);

    Item item;
    // 0xa0 is the context-specific constructed tag [0] that wraps the version.
    if (fields.peekTag() == 0xa0) {
        Item explicitVersion, versionValue;
        fields.read(explicitVersion);
        Reader inVersion(explicitVersion);
        // The single content byte becomes dwVersion, so 02 gives CERT_V3.
        if (!inVersion.read(versionValue, der::kInteger) || versionValue.contentLength != 1) return false;
        block.version = versionValue.content[0];
    }
    if (!fields.read(item, der::kInteger)) return false;
    // CryptoAPI keeps the integer's content octets least significant first.
    block.serial.assign(item.content, item.content + item.contentLength);
    // DER content 01 02 03 becomes 03 02 01. A leading 00 that keeps a serial positive is kept and
    // ends up last.
    std::reverse(block.serial.begin(), block.serial.end());

    if (!readAlgorithm(fields, block.signature)) return false;
    if (!fields.read(item, der::kSequence)) return false;
    block.issuer.assign(item.begin, item.begin + item.totalLength());

    Item validity;
    if (!fields.read(validity, der::kSequence)) return false;
    Reader times(validity);
    // notBefore comes first, then notAfter, in the order the validity SEQUENCE holds them.
    if (!readTime(times, block.notBefore) || !readTime(times, block.notAfter)) return false;

    if (!fields.read(item, der::kSequence)) return false;
    block.subject.assign(item.begin, item.begin + item.totalLength());

    Item keyInfo, key;
    if (!fields.read(keyInfo, der::kSequence)) return false;
    Reader inKeyInfo(keyInfo);
    if (!readAlgorithm(inKeyInfo, block.keyAlgorithm)) return false;
    if (!inKeyInfo.read(key, der::kBitString) || !readBits(key, block.publicKey)) return false;

    // After the key, only the tagged optional fields may follow, accepted here in any order. Any
    // other tag makes the certificate corrupt.
    while (!fields.atEnd()) {
        if (!fields.read(item)) return false;
        switch (item.tag) {
        // 0x81 and 0x82 are the implicit [1] and [2] unique ids, primitive bit strings. 0xa3 is
        // the explicit [3] extensions wrapper.
        case 0x81:
            if (!readBits(item, block.issuerUniqueId)) return false;
            break;
        case 0x82:
            if (!readBits(item, block.subjectUniqueId)) return false;
            break;
        case 0xa3:
            if (!readExtensions(item, block.extensions)) return false;
            break;
        default:
            return false;
        }
    }
    return true;
}

// Points the public records at the owned fields; nothing may grow after this.
void linkRecords(ContextBlock& block) {
    CERT_INFO& info = block.info;
    info.dwVersion = block.version;
    info.SerialNumber = blobOf(block.serial);
    info.SignatureAlgorithm = algorithmOf(block.signature);
    info.Issuer = blobOf(block.issuer);
    info.NotBefore = block.notBefore;
    info.NotAfter = block.notAfter;
    info.Subject = blobOf(block.subject);
    info.SubjectPublicKeyInfo.Algorithm = algorithmOf(block.keyAlgorithm);
    info.SubjectPublicKeyInfo.PublicKey = bitsOf(block.publicKey);
    info.IssuerUniqueId = bitsOf(block.issuerUniqueId);
    info.SubjectUniqueId = bitsOf(block.subjectUniqueId);
    // Cleared first so a second call does not add the records twice.
    block.extensionRecords.clear();
    for (OwnedExtension& extension : block.extensions)
        block.extensionRecords.push_back(
            CERT_EXTENSION{extension.oid.data(), extension.critical ? TRUE : FALSE, blobOf(extension.value)});
    info.cExtension = static_cast<DWORD>(block.extensionRecords.size());
    // Null rather than a pointer to nothing when there are no extensions.
    info.rgExtension = block.extensionRecords.empty() ? nullptr : block.extensionRecords.data();

    block.dwCertEncodingType = X509_ASN_ENCODING;
    block.pbCertEncoded = block.encoded.data();
    block.cbCertEncoded = static_cast<DWORD>(block.encoded.size());
    block.pCertInfo = &block.info;
    block.hCertStore = nullptr;
}

// The CryptoAPI code closest to OpenSSL's reason for rejecting the bytes.
DWORD decodeErrorFromOpenSsl() {
    // The result is BADTAG unless an ASN.1 error says the input ended too soon or a length runs
    // past it. The whole queue is drained, so it is left empty either way.
    DWORD code = CRYPT_E_ASN1_BADTAG;
    unsigned long error;
    while ((error = ERR_get_error()) != 0) {
        // Errors from other libraries do not change the code.
        if (ERR_GET_LIB(error) != ERR_LIB_ASN1) continue;
        switch (ERR_GET_REASON(error)) {
        case ASN1_R_TOO_LONG:
        case ASN1_R_HEADER_TOO_LONG:
        case ASN1_R_NOT_ENOUGH_DATA:
            code = CRYPT_E_ASN1_EOD;
            break;
        default:
            break;
        }
    }
    return code;
}

}  // namespace

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded) {
    // Only the low word, the certificate type, is checked, so a PKCS_7_ASN_ENCODING bit in the
    // high word is allowed.
    if ((dwCertEncodingType & CERT_ENCODING_TYPE_MASK) != X509_ASN_ENCODING) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    if (pbCertEncoded == nullptr || cbCertEncoded == 0) {
        SetLastError(CRYPT_E_ASN1_EOD);
        return nullptr;
    }
    // Cleared first so decodeErrorFromOpenSsl reads only this decode's errors.
    ERR_clear_error();
    const unsigned char* cursor = pbCertEncoded;
    const ASN1_ITEM* item = ASN1_ITEM_rptr(CheckedCertificate);
    // This decode only checks the certificate. Its result is freed right away, and decodeFields
    // then takes the fields from the bytes.
    ASN1_VALUE* parsed = ASN1_item_d2i(nullptr, &cursor, static_cast<long>(cbCertEncoded), item);
    if (parsed == nullptr) {
        SetLastError(decodeErrorFromOpenSsl());
        return nullptr;
    }
    ASN1_item_free(parsed, item);

    // The unique_ptr frees the block on every failure path below. release hands the single
    // reference to the caller only after the records are linked.
    std::unique_ptr<ContextBlock> block(new (std::nothrow) ContextBlock);
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->encoded.assign(pbCertEncoded, pbCertEncoded + cbCertEncoded);
    const bool decoded = decodeFields(*block);
    // The OpenSSL calls inside decodeFields may leave entries in the error queue. Clearing them
    // here keeps them away from a later caller's reading.
    ERR_clear_error();
    if (!decoded) {
        SetLastError(CRYPT_E_ASN1_CORRUPT);
        return nullptr;
    }
    linkRecords(*block);
    return block.release();
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext == nullptr) return nullptr;
    // The caller's pointer is the base of a ContextBlock, so it can be cast back only if it came
    // from CertCreateCertificateContext.
    const auto* block = static_cast<const ContextBlock*>(pCertContext);
    // Relaxed order is enough here, because the caller already holds a reference and the count
    // cannot reach zero during this increment.
    const_cast<ContextBlock*>(block)->references.fetch_add(1, std::memory_order_relaxed);
    return pCertContext;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext == nullptr) return TRUE;
    auto* block = const_cast<ContextBlock*>(static_cast<const ContextBlock*>(pCertContext));
    // acq_rel makes every holder's earlier use happen before the delete by whichever thread drops
    // the last reference. TRUE comes back whether or not the block was freed.
    if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
    return TRUE;
}

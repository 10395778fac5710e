#include "certificate_fields.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace platform::cryptui {
namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string hexOf(const unsigned char* data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0f];
    }
    return text;
}

// The whole name as "CN = ..., O = ..." in UTF-8.
std::string nameText(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    return bioText(bio.get());
}

std::string commonNameOr(const X509_NAME* name) {
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index >= 0) {
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
        if (length >= 0) {
            std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
            OPENSSL_free(utf8);
            return text;
        }
    }
    return nameText(name);
}

std::string timeText(const ASN1_TIME* time, const char* format) {
    std::tm utc{};
    if (ASN1_TIME_to_tm(time, &utc) != 1) return std::string();
    char text[64];
    return std::strftime(text, sizeof text, format, &utc) > 0 ? std::string(text) : std::string();
}

std::string keyUsageText(X509* cert) {
    static const struct {
        uint32_t bit;
        const char* name;
    } names[] = {{KU_DIGITAL_SIGNATURE, "Digital Signature"},
                 {KU_NON_REPUDIATION, "Non-Repudiation"},
                 {KU_KEY_ENCIPHERMENT, "Key Encipherment"},
                 {KU_DATA_ENCIPHERMENT, "Data Encipherment"},
                 {KU_KEY_AGREEMENT, "Key Agreement"},
                 {KU_KEY_CERT_SIGN, "Certificate Signing"},
                 {KU_CRL_SIGN, "CRL Signing"},
                 {KU_ENCIPHER_ONLY, "Encipher Only"},
                 {KU_DECIPHER_ONLY, "Decipher Only"}};
    if ((X509_get_extension_flags(cert) & EXFLAG_KUSAGE) == 0) return std::string();
    const uint32_t usage = X509_get_key_usage(cert);
    std::string text;
    for (const auto& entry : names) {
        if ((usage & entry.bit) == 0) continue;
        if (!text.empty()) text += ", ";
        text += entry.name;
    }
    return text;
}

std::string extendedUsageText(X509* cert) {
    std::unique_ptr<EXTENDED_KEY_USAGE, decltype(&EXTENDED_KEY_USAGE_free)> usages(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)),
        EXTENDED_KEY_USAGE_free);
    std::string text;
    for (int i = 0; usages && i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
        char name[128];
        OBJ_obj2txt(name, sizeof name, sk_ASN1_OBJECT_value(usages.get(), i), 0);
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

std::string extensionText(X509_EXTENSION* extension) {
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    if (X509V3_EXT_print(bio.get(), extension, 0, 0) != 1) {
        const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
        return hexOf(ASN1_STRING_get0_data(data), static_cast<std::size_t>(ASN1_STRING_length(data)));
    }
    std::string text = bioText(bio.get());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string digestText(const X509* cert, const EVP_MD* type) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, type, digest, &length) != 1) return std::string();
    return hexOf(digest, length);
}

X509Ptr parse(const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return X509Ptr(nullptr, X509_free);
    static const std::string pemStart = "-----BEGIN";
    const std::string text(bytes.begin(), bytes.end());
    if (const std::size_t begin = text.find(pemStart); begin != std::string::npos) {
        BioPtr bio(BIO_new_mem_buf(text.data() + begin, static_cast<int>(text.size() - begin)), BIO_free);
        return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    }
    const unsigned char* p = bytes.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())), X509_free);
    // Bytes after the certificate mean the file is something else.
    if (cert && p != bytes.data() + bytes.size()) cert.reset();
    return cert;
}

}  // namespace

std::optional<CertificateFields> readCertificate(const std::vector<unsigned char>& bytes) {
    X509Ptr cert = parse(bytes);
    if (!cert) return std::nullopt;
    X509* x = cert.get();
    CertificateFields fields;
    unsigned char* der = nullptr;
    const int derLength = i2d_X509(x, &der);
    if (derLength <= 0) return std::nullopt;
    fields.der.assign(der, der + derLength);
    OPENSSL_free(der);

    fields.issuedTo = commonNameOr(X509_get_subject_name(x));
    fields.issuedBy = commonNameOr(X509_get_issuer_name(x));
    fields.validFrom = timeText(X509_get0_notBefore(x), "%Y-%m-%d %H:%M:%S UTC");
    fields.validTo = timeText(X509_get0_notAfter(x), "%Y-%m-%d %H:%M:%S UTC");
    fields.expiryDate = timeText(X509_get0_notAfter(x), "%Y-%m-%d");
    fields.keyUsage = keyUsageText(x);
    fields.purposes = extendedUsageText(x);
    if (fields.purposes.empty()) fields.purposes = fields.keyUsage;
    if (fields.purposes.empty()) fields.purposes = "<All>";

    auto add = [&](std::string name, std::string value) {
        fields.details.push_back({std::move(name), std::move(value)});
    };
    add("Version", "V" + std::to_string(X509_get_version(x) + 1));
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    add("Serial number", hexOf(ASN1_STRING_get0_data(serial), static_cast<std::size_t>(ASN1_STRING_length(serial))));
    add("Signature algorithm", OBJ_nid2ln(X509_get_signature_nid(x)));
    add("Issuer", nameText(X509_get_issuer_name(x)));
    add("Valid from", fields.validFrom);
    add("Valid to", fields.validTo);
    add("Subject", nameText(X509_get_subject_name(x)));
    if (EVP_PKEY* key = X509_get0_pubkey(x)) {
        const char* algorithm = EVP_PKEY_get0_type_name(key);
        const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x);
        add("Public key", std::string(algorithm ? algorithm : "unknown") + " (" +
                              std::to_string(EVP_PKEY_get_bits(key)) + " bits)\n" +
                              hexOf(ASN1_STRING_get0_data(bits), static_cast<std::size_t>(ASN1_STRING_length(bits))));
    }
    for (int i = 0; i < X509_get_ext_count(x); ++i) {
        X509_EXTENSION* extension = X509_get_ext(x, i);
        char name[128];
        const ASN1_OBJECT* object = X509_EXTENSION_get_object(extension);
        const int nid = OBJ_obj2nid(object);
        if (nid != NID_undef) {
            std::snprintf(name, sizeof name, "%s", OBJ_nid2ln(nid));
        } else {
            OBJ_obj2txt(name, sizeof name, object, 1);
        }
        add(std::string(name) + (X509_EXTENSION_get_critical(extension) ? " (critical)" : ""),
            extensionText(extension));
    }
    add("Thumbprint (SHA-1)", digestText(x, EVP_sha1()));
    add("Thumbprint (SHA-256)", digestText(x, EVP_sha256()));
    return fields;
}

}  // namespace platform::cryptui

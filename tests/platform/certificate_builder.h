// Builds X.509 certificates with OpenSSL for tests of the certificate layer and of the
// certificate wrapper: names with repeated and multi-valued attributes, key usage,
// alternative names, chosen serial numbers and validity.
#pragma once

#include "wincrypt.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace testcert {

struct NameEntry {
    std::string field;         // short name ("CN") or dotted identifier ("2.5.4.42")
    std::string value;         // UTF-8
    bool sameRdn = false;      // true: joins the previous entry's RDN (a multi-valued RDN)
    int type = MBSTRING_UTF8;  // or a V_ASN1_ string type: the value's bytes are then taken as they are
};

using Bytes = std::vector<unsigned char>;

// One RSA key for every certificate of a test program; making keys is the slow part.
inline EVP_PKEY* sharedKey() {
    static EVP_PKEY* key = [] {
        EVP_PKEY* made = EVP_RSA_gen(2048);
        if (made == nullptr) throw std::runtime_error("RSA key generation failed");
        return made;
    }();
    return key;
}

inline X509_NAME* makeName(const std::vector<NameEntry>& entries) {
    X509_NAME* name = X509_NAME_new();
    for (const NameEntry& entry : entries) {
        if (X509_NAME_add_entry_by_txt(name, entry.field.c_str(), entry.type,
                                       reinterpret_cast<const unsigned char*>(entry.value.data()),
                                       static_cast<int>(entry.value.size()), -1, entry.sameRdn ? -1 : 0) != 1) {
            X509_NAME_free(name);
            throw std::runtime_error("bad name entry " + entry.field);
        }
    }
    return name;
}

inline Bytes nameDer(const std::vector<NameEntry>& entries) {
    X509_NAME* name = makeName(entries);
    unsigned char* out = nullptr;
    int length = i2d_X509_NAME(name, &out);
    Bytes bytes(out, out + length);
    OPENSSL_free(out);
    X509_NAME_free(name);
    return bytes;
}

struct CertificateBuilder {
    std::vector<NameEntry> subject{{"CN", "Test Subject"}};
    std::vector<NameEntry> issuer{{"CN", "Test Issuing CA"}};
    Bytes serial{0x01, 0x23, 0x45};  // big-endian magnitude
    std::time_t notBefore = 1700000000;
    std::time_t notAfter = 1893553445;  // 2030-01-02 03:04:05 UTC
    std::string keyUsage;               // OpenSSL extension text, e.g. "critical,digitalSignature"
    std::string subjectAltName;         // e.g. "email:a@example.org,DNS:host.example.org"
    std::string issuerAltName;
    std::vector<NameEntry> altDirectoryName;  // a directory name as the subject's alternative name
    bool version1 = false;

    Bytes build() const {
        X509* certificate = X509_new();
        X509_set_version(certificate, version1 ? X509_VERSION_1 : X509_VERSION_3);
        BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
        ASN1_INTEGER* integer = BN_to_ASN1_INTEGER(number, nullptr);
        X509_set_serialNumber(certificate, integer);
        ASN1_INTEGER_free(integer);
        BN_free(number);
        X509_NAME* subjectName = makeName(subject);
        X509_NAME* issuerName = makeName(issuer);
        X509_set_subject_name(certificate, subjectName);
        X509_set_issuer_name(certificate, issuerName);
        X509_NAME_free(subjectName);
        X509_NAME_free(issuerName);
        ASN1_TIME_set(X509_getm_notBefore(certificate), notBefore);
        ASN1_TIME_set(X509_getm_notAfter(certificate), notAfter);
        X509_set_pubkey(certificate, sharedKey());

        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
        addExtension(certificate, context, NID_key_usage, keyUsage);
        addExtension(certificate, context, NID_subject_alt_name, subjectAltName);
        addExtension(certificate, context, NID_issuer_alt_name, issuerAltName);
        if (!altDirectoryName.empty()) {
            GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
            GENERAL_NAME* directory = GENERAL_NAME_new();
            GENERAL_NAME_set0_value(directory, GEN_DIRNAME, makeName(altDirectoryName));
            sk_GENERAL_NAME_push(names, directory);
            X509_add1_ext_i2d(certificate, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
            GENERAL_NAMES_free(names);
        }

        if (X509_sign(certificate, sharedKey(), EVP_sha256()) <= 0) {
            X509_free(certificate);
            throw std::runtime_error("signing failed");
        }
        unsigned char* out = nullptr;
        int length = i2d_X509(certificate, &out);
        Bytes bytes(out, out + length);
        OPENSSL_free(out);
        X509_free(certificate);
        return bytes;
    }

private:
    static void addExtension(X509* certificate, X509V3_CTX& context, int nid, const std::string& text) {
        if (text.empty()) return;
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, text.c_str());
        if (extension == nullptr) throw std::runtime_error("bad extension " + text);
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
};

struct ContextFree {
    void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};
// A certificate context freed at the end of the scope.
using Context = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

inline Context createContext(const Bytes& der, DWORD encoding = X509_ASN_ENCODING) {
    return Context(CertCreateCertificateContext(encoding, der.data(), static_cast<DWORD>(der.size())));
}

}  // namespace testcert

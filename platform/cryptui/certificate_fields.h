// What the certificate viewer and the manager show of a certificate, read with OpenSSL.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::cryptui {

struct CertificateField {
    std::string name;
    std::string value;
};

struct CertificateFields {
    std::string issuedTo;   // the subject's common name (the whole name without one)
    std::string issuedBy;   // the issuer's common name (likewise)
    std::string validFrom;  // "YYYY-MM-DD hh:mm:ss UTC"
    std::string validTo;
    std::string expiryDate;                 // "YYYY-MM-DD"
    std::string keyUsage;                   // "Digital Signature, Non-Repudiation"; empty without the extension
    std::string purposes;                   // extended key usages, else the key usage, else "<All>"
    std::vector<CertificateField> details;  // every field and extension, then the fingerprints
    std::vector<unsigned char> der;
};

// The fields of one certificate given as DER or PEM; nothing when the bytes hold none.
std::optional<CertificateFields> readCertificate(const std::vector<unsigned char>& bytes);

}  // namespace platform::cryptui

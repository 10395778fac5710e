// Read access to one X.509 certificate held as a CryptoAPI certificate context, and the
// key-usage test the renewal uses to tell the card's two certificates apart.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

class CCertificate {
public:
    // Borrows the context: it is never freed here and must outlive the wrapper.
    explicit CCertificate(PCCERT_CONTEXT context);
    ~CCertificate();

    // Lower-case hexadecimal, most significant byte first; empty for an empty serial.
    std::string getSerialHex() const;
    // The DER subject name inside the context.
    PCERT_NAME_BLOB getSubject() const;
    // The subject public-key information inside the context.
    PCERT_PUBLIC_KEY_INFO getPublicKeyInfo() const;
    // The expiry time, UTC.
    FILETIME getNotAfter() const;
    // CertGetNameStringA's text for these arguments. The string's length counts the
    // terminating zero, so its last character is a zero character; a name the certificate
    // lacks gives a string holding only that zero.
    std::string getNameString(DWORD type, DWORD flags, void* typePara) const;

private:
    PCCERT_CONTEXT certContext;
};

// True when the first byte of the certificate's key usage has a bit of the mask. A null
// context, a context without certificate information and a certificate without key usage
// all give false.
bool hasCertificateKeyUsage(PCCERT_CONTEXT context, BYTE mask);

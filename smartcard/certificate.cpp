/*
 * Wraps a borrowed CryptoAPI certificate context and reads its fields straight from the context's
 * certificate information, so each getter reflects the context at the time of the call.
 * hasCertificateKeyUsage stands apart and tests the first key-usage byte.
 */
#include "smartcard/certificate.h"

#include "common/diagnostics.h"

#include <cstdio>

CCertificate::CCertificate(PCCERT_CONTEXT context) : certContext(context) {}

CCertificate::~CCertificate() = default;

std::string CCertificate::getSerialHex() const {
    const CRYPT_INTEGER_BLOB& serial = certContext->pCertInfo->SerialNumber;
    std::string text;
    // Two hex digits per serial byte, so the text never grows while the loop appends.
    text.reserve(serial.cbData * 2);
    // Stored least significant byte first; shown most significant first.
    for (DWORD i = serial.cbData; i > 0; --i) {
        char digits[3];
        // Three characters hold two digits and the terminating zero; for stored bytes {0x2a, 0x01}
        // the loop gives "01" then "2a", so "012a".
        std::snprintf(digits, sizeof digits, "%02x", serial.pbData[i - 1]);
        text += digits;
    }
    return text;
}

PCERT_NAME_BLOB CCertificate::getSubject() const { return &certContext->pCertInfo->Subject; }

PCERT_PUBLIC_KEY_INFO CCertificate::getPublicKeyInfo() const { return &certContext->pCertInfo->SubjectPublicKeyInfo; }

FILETIME CCertificate::getNotAfter() const { return certContext->pCertInfo->NotAfter; }

std::string CCertificate::getNameString(DWORD type, DWORD flags, void* typePara) const {
    // With no buffer the call returns the needed size in characters, terminating zero included, so
    // the string below is exactly that long.
    const DWORD size = CertGetNameStringA(certContext, type, flags, typePara, nullptr, 0);
    std::string name(size, '\0');
    CertGetNameStringA(certContext, type, flags, typePara, name.data(), size);
    return name;
}

bool hasCertificateKeyUsage(PCCERT_CONTEXT context, BYTE mask) {
    traceLog("Starting function hasCertificateKeyUsage");
    bool result = false;
    if (context != nullptr && context->pCertInfo != nullptr) {
        BYTE usage = 0;
        // Only one byte is asked for, so only the first key-usage bits can match the mask; a
        // certificate without key usage makes the call return false.
        result = CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, &usage, 1) && (usage & mask) != 0;
    }
    traceLog("Ending hasCertificateKeyUsage function by retVal %d", result ? 1 : 0);
    return result;
}

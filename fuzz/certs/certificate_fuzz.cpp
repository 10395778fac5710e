// Feeds arbitrary bytes to CertCreateCertificateContext (the service's answer reaches it
// decoded but unchecked), checks the outcome and the fields against OpenSSL's d2i_X509, and
// reads every name kind, the key usage and both names as text from whatever it accepts. The
// same bytes are also read as a name blob.
#include "wincrypt.h"

#include "../../tests/platform/certificate_reference.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void readNames(PCCERT_CONTEXT context) {
    static const char* const attributes[] = {szOID_GIVEN_NAME, szOID_SUR_NAME, szOID_ORGANIZATION_NAME,
                                             szOID_COMMON_NAME, szOID_RSA_emailAddr};
    char small[7];
    for (DWORD flags : {0u, static_cast<DWORD>(CERT_NAME_ISSUER_FLAG)}) {
        for (const char* oid : attributes) {
            void* parameter = const_cast<char*>(oid);
            const DWORD size = CertGetNameStringA(context, CERT_NAME_ATTR_TYPE, flags, parameter, nullptr, 0);
            std::vector<char> text(size);
            if (CertGetNameStringA(context, CERT_NAME_ATTR_TYPE, flags, parameter, text.data(), size) != size ||
                text.back() != '\0')
                __builtin_trap();
            CertGetNameStringA(context, CERT_NAME_ATTR_TYPE, flags, parameter, small, sizeof small);
        }
        CertGetNameStringA(context, CERT_NAME_EMAIL_TYPE, flags, nullptr, small, sizeof small);
        for (DWORD strType : {0u, 1u, 2u, 3u | static_cast<DWORD>(CERT_NAME_STR_REVERSE_FLAG)}) {
            const DWORD size = CertGetNameStringA(context, CERT_NAME_RDN_TYPE, flags, &strType, nullptr, 0);
            std::vector<char> text(size);
            CertGetNameStringA(context, CERT_NAME_RDN_TYPE, flags, &strType, text.data(), size);
            if (text.back() != '\0') __builtin_trap();  // values may hold zero bytes of their own
        }
    }
    BYTE usage[2];
    CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, usage, sizeof usage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    const DWORD count = static_cast<DWORD>(size);
    PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, data, count);
    const std::string difference = certref::compareWithOpenSsl(data, size, context, GetLastError());
    if (!difference.empty()) {
        std::fprintf(stderr, "differs from d2i_X509: %s\n", difference.c_str());
        __builtin_trap();
    }
    if (context != nullptr) {
        if (context->cbCertEncoded != count || std::memcmp(context->pbCertEncoded, data, size) != 0) __builtin_trap();
        readNames(context);
        CertFreeCertificateContext(context);
    }
    std::vector<BYTE> copy(data, data + size);
    CERT_NAME_BLOB name{count, copy.data()};
    char text[64];
    CertNameToStrA(X509_ASN_ENCODING, &name, CERT_X500_NAME_STR, text, sizeof text);
    return 0;
}

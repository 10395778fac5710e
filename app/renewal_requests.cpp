// The renewal's first stage after the confirmation: the card data read at start-up, a
// provider for the card's key container, the choice of the two certificates and a signed
// certificate request for each certificate chosen.
#include "app/morwick_dlg.h"

#include "common/base64.h"
#include "common/diagnostics.h"
#include "smartcard/certificate.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

namespace {

// Tried in this order; the list ends with a null entry.
const char* const cspProviderNames[] = {
    "Personal CSP",
    "SmartTrust Cryptographic Service Provider",
    "iD2 Cryptographic Service Provider",
    nullptr,
};
// The one provider that finds the card's container by itself.
constexpr const char* kContainerlessProvider = "Personal CSP";

constexpr DWORD kCertEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// What one kind of request writes to the trace, in the order written.
struct RequestKind {
    DWORD keySpec;
    const char* chosen;
    const char* lengthQuery;
    const char* lengthResult;
    const char* signing;
    const char* encoded;
    const char* request;
};

constexpr RequestKind kDigitalSignature = {
    AT_KEYEXCHANGE,
    "pcDScert not NULL",
    "Retrieving digital signature certificate request length with CryptSignAndEncodeCertificate...",
    "Digital signature certificate request length: %d",
    "Encoding and signing digital signature certificate request with CryptSignAndEncodeCertificate...",
    "Digital signature certificate request encoded",
    "Digital signature certificate request: %s",
};

constexpr RequestKind kNonRepudiation = {
    AT_SIGNATURE,
    "pcNRcert not NULL",
    "Retrieving non repudiation certificate request length with CryptSignAndEncodeCertificate...",
    "Non repudiation certificate request length: %d",
    "Encoding and signing non repudiation certificate request with CryptSignAndEncodeCertificate...",
    "Non repudiation certificate request encoded",
    "Non repudiation certificate request: %s",
};

// Signs a request for the certificate's subject and public key with the card's key of the
// kind, and gives it in DER and as Base64 text. `made` is set once the certificate is taken
// on; the caller clears it when an exception ends the request. False when the user cancelled
// the PIN prompt; every other failure ends the process.
bool makeRequest(HCRYPTPROV provider, PCCERT_CONTEXT certificate, const RequestKind& kind, bool& made,
                 std::vector<BYTE>& der, std::vector<char>& text) {
    traceLog("%s", kind.chosen);
    made = true;

    const CCertificate wrapper(certificate);
    CERT_REQUEST_INFO request{};
    // 1, not the 0 of a PKCS#10 version 1 request: what the authority has always been sent.
    request.dwVersion = 1;
    request.Subject = *wrapper.getSubject();
    request.SubjectPublicKeyInfo = *wrapper.getPublicKeyInfo();
    request.cAttribute = 0;
    request.rgAttribute = nullptr;
    char sha1WithRsa[] = szOID_RSA_SHA1RSA;
    CRYPT_ALGORITHM_IDENTIFIER algorithm{};
    algorithm.pszObjId = sha1WithRsa;
    algorithm.Parameters.cbData = 0;
    algorithm.Parameters.pbData = nullptr;

    traceLog("%s", kind.lengthQuery);
    DWORD length = 0;
    const BOOL measured =
        CryptSignAndEncodeCertificate(provider, kind.keySpec, kCertEncoding, X509_CERT_REQUEST_TO_BE_SIGNED, &request,
                                      &algorithm, nullptr, nullptr, &length);
    checkFatal(measured, "CryptSignAndEncodeCertificate(): %d", static_cast<int>(GetLastError()));
    traceLog(kind.lengthResult, static_cast<int>(length));

    der.assign(length, 0);
    traceLog("%s", kind.signing);
    if (!CryptSignAndEncodeCertificate(provider, kind.keySpec, kCertEncoding, X509_CERT_REQUEST_TO_BE_SIGNED, &request,
                                       &algorithm, nullptr, der.data(), &length)) {
        const DWORD error = GetLastError();
        if (error == ERROR_CANCELLED) {  // the PIN prompt was cancelled
            traceLog("Operation cancelled by user");
            return false;
        }
        checkFatal(0, "CryptSignAndEncodeCertificate(): %d", static_cast<int>(error));
    }
    der.resize(length);
    traceLog("%s", kind.encoded);

    const std::uint32_t capacity = 2 * static_cast<std::uint32_t>(length);
    text.assign(capacity + 1, '\0');
    std::int32_t written = 0;
    base64Encode(der.data(), static_cast<std::uint32_t>(length), text.data(), capacity, &written);
    text[static_cast<std::size_t>(written)] = '\0';
    traceLog(kind.request, text.data());
    return true;
}

// makeRequest, where an exception of the standard library drops the request and the renewal
// goes on without it. Memory is not among them: an allocation that fails ends the program
// ("Out of memory"). What is left are the library's other errors, such as a length beyond a
// container's limit.
bool requestOrDrop(HCRYPTPROV provider, PCCERT_CONTEXT certificate, const RequestKind& kind, bool& made,
                   std::vector<BYTE>& der, std::vector<char>& text) {
    try {
        return makeRequest(provider, certificate, kind, made, der, text);
    } catch (const std::exception&) {
        made = false;
        der.clear();
        text.clear();
        return true;
    }
}

}  // namespace

bool CMorwickDlg::makeRequests(RenewalRun& run) {
    const auto readerCount = static_cast<int>(slotDescriptions.size());
    checkFatal(readerCount > 1, "Internal inconsistency. Reader count: %d", readerCount);
    const auto certificateCount = static_cast<int>(certificateList.size());
    checkFatal(certificateCount > 1, "Internal inconsistency. Certificate count: %d", certificateCount);
    run.keyContainer = slotDescriptions[1];
    traceLog("Opening key container %s...", run.keyContainer.c_str());

    BOOL acquired = FALSE;
    const char* provider = nullptr;
    for (const char* const* name = cspProviderNames; *name != nullptr; ++name) {
        provider = *name;
        traceLog("Loading provider %s...", provider);
        const char* container = std::strcmp(provider, kContainerlessProvider) == 0 ? nullptr : run.keyContainer.c_str();
        acquired = CryptAcquireContextA(&run.hProv, container, provider, PROV_RSA_FULL, 0);
        if (acquired) break;
        traceLog("Provider not loaded");
    }
    checkFatal(acquired, "Cryptographic service provider could not be loaded");
    traceLog("Loaded provider %s", provider);

    for (int i = 0; i < certificateCount; ++i) {
        traceLog("Checking cert nr. %d", i);
        if (hasCertificateKeyUsage(certificateList[i], CERT_DIGITAL_SIGNATURE_KEY_USAGE)) {
            traceLog("Cert at slot nr. %d is digital signature", i);
            run.dsIndex = i;
            run.pcDScert = certificateList[i];
            break;
        }
    }
    if (run.pcDScert == nullptr) {
        traceLog("pcDScert is NULL!! Something will probably go wrong");
    } else if (!requestOrDrop(run.hProv, run.pcDScert, kDigitalSignature, run.dsRequestMade, run.dsRequestDer,
                              run.dsRequest)) {
        return false;
    }

    // A certificate's position serves as the slot index of its card number. The token
    // wrapper's slot table (as the slot descriptions were copied from it) ends the positions
    // that can be asked: one beyond it is not this card's certificate to renew.
    const auto slotTableSize = static_cast<int>(slotDescriptions.size());
    for (int i = 0; i < certificateCount; ++i) {
        try {
            if (!hasCertificateKeyUsage(certificateList[i], CERT_NON_REPUDIATION_KEY_USAGE)) continue;
            const bool sameCard = i < slotTableSize && m_cryptoki.getCardID(i) == savedCardID;
            if (sameCard && (run.pcDScert == nullptr || i != run.dsIndex)) {
                traceLog("Cert at slot nr. %d is non repudiation", i);
                run.nrIndex = i;
                run.pcNRcert = certificateList[i];
            }
            break;
        } catch (const std::exception&) {
            // The next candidate is tested.
        }
    }
    if (run.pcNRcert != nullptr &&
        !requestOrDrop(run.hProv, run.pcNRcert, kNonRepudiation, run.nrRequestMade, run.nrRequestDer, run.nrRequest)) {
        return false;
    }
    return true;
}

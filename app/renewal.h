// The working values of one renewal behind the main dialog's Start button. Each run makes
// them anew; the stages (requests, call, outcome) hand them on in this object.
#pragma once

#include "app/configuration.h"

#include <service/binding.h>

#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

struct RenewalRun {
    // Loaded when the user has confirmed; released after the wait cursor on every return.
    std::unique_ptr<CConfiguration> settings;

    std::string keyContainer;
    // Never released: every run acquires a new one, which stays until the process ends.
    HCRYPTPROV hProv = 0;

    // Borrowed from the certificate list.
    PCCERT_CONTEXT pcDScert = nullptr;
    int dsIndex = -1;
    PCCERT_CONTEXT pcNRcert = nullptr;
    int nrIndex = -1;

    bool dsRequestMade = false;
    bool nrRequestMade = false;
    // The signed requests in DER, and their Base64 text (NUL-terminated).
    std::vector<BYTE> dsRequestDer;
    std::vector<BYTE> nrRequestDer;
    std::vector<char> dsRequest;
    std::vector<char> nrRequest;
};

// The messages of the one service call of a run, on the routine's frame: the request with its
// five properties (owned here, never by the SOAP context) and the response the call fills.
struct RenewalMessages {
    ns2__RenewCertificateRequestType request;
    ns2__PropertyType properties[5];
    ns2__RenewCertificateResponseType response;
};

// Seconds the whole exchange with the service may take; tests lower it to reach it quickly.
extern int serviceTransferSeconds;

// Where the renewal stands, as the watch over the program's windows tells it when a window does
// not reach the screen, and as every fatal report is followed by once the card has been written
// (or a card write has failed): the user learns whether the card or the service has changed, and
// where the issued certificates are, in the words of the write's report.
#pragma once

#include <filesystem>

enum class RenewalState {
    NothingSent,
    RequestsSent,
    SignatureCertificateWritten,
    BothCertificatesWritten,
    // After a failed card write, each as the write's report says it.
    IssuedCertificatesSaved,                            // and the card holds what it held
    IssuedCertificatesSavedSignatureCertificateOnCard,  // the first new one not removed (yet)
    SignatureCertificateOnCardNotSaved,                 // kept there as the only copy
    NothingWrittenNotSaved,
};

// The state from now on; the folder only with the states of saved certificates.
void setRenewalState(RenewalState state, const std::filesystem::path& folder = {});

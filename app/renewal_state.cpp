#include "app/renewal_state.h"

#include "common/diagnostics.h"

#include <platform/window_watch.h>

#include <cstdio>

namespace {

// The watch's second line; and, once the card or the saved files hold something new, the line
// after every fatal report too (out of memory between the last write and the success dialog
// would otherwise end with no word of the card's change).
void tell(RenewalState state, const char* line) {
    platform::setWatchedWork(line);
    setReportNote(state == RenewalState::NothingSent || state == RenewalState::RequestsSent ? "" : line);
}

}  // namespace

void setRenewalState(RenewalState state, const std::filesystem::path& folder) {
    switch (state) {
    case RenewalState::NothingSent:
        tell(state, "Renewal: nothing sent, nothing written to the card.");
        return;
    case RenewalState::RequestsSent:
        tell(state, "Renewal: requests sent, nothing written to the card.");
        return;
    case RenewalState::SignatureCertificateWritten:
        tell(state, "Renewal: the new digital signature certificate written to the card.");
        return;
    case RenewalState::BothCertificatesWritten:
        tell(state, "Renewal: both new certificates written to the card.");
        return;
    case RenewalState::IssuedCertificatesSaved:
    case RenewalState::IssuedCertificatesSavedSignatureCertificateOnCard: {
        char line[512];
        std::snprintf(line, sizeof line, "Renewal: the issued certificates are saved in %s%s.", folder.c_str(),
                      state == RenewalState::IssuedCertificatesSaved
                          ? ""
                          : ", and the new digital signature certificate remains on the card");
        tell(state, line);
        return;
    }
    case RenewalState::SignatureCertificateOnCardNotSaved:
        tell(state,
             "Renewal: the new digital signature certificate remains on the card, and the issued certificates could "
             "not be saved.");
        return;
    case RenewalState::NothingWrittenNotSaved:
        tell(state, "Renewal: nothing written to the card, and the issued certificates could not be saved.");
        return;
    }
}

// The certificates the authority issued, kept safe while they are written to the card: when a
// write fails, they are saved to the user's data folder and a first one already on the card is
// removed again, so that the card holds what it held and nothing issued is lost.
#pragma once

#include "smartcard/cryptoki.h"

#include <filesystem>
#include <string>

// Saves the certificates (DER) as dsig.der and nrep.der (an empty one is not saved) in a new
// folder named by the UTC time below $XDG_DATA_HOME/quilmo (~/.local/share/quilmo without it);
// files 0600, folders made 0700. Returns the folder, or an empty path with the reason.
std::filesystem::path saveIssuedCertificates(const std::string& dsig, const std::string& nrep, std::string& reason);

// Stands guard over the card writes of one renewal: from its making to its end, a write that
// fails saves the certificates, then removes the first new object if one was written, and
// adds to the write's report where they are. Nothing is saved when every write succeeds.
class IssuedCertificatesGuard {
public:
    IssuedCertificatesGuard(CCryptoki& cryptoki, int slotIndex, const std::string& dsig, const std::string& nrep);
    ~IssuedCertificatesGuard();
    IssuedCertificatesGuard(const IssuedCertificatesGuard&) = delete;
    IssuedCertificatesGuard& operator=(const IssuedCertificatesGuard&) = delete;

    // The new digital-signature certificate's object, written.
    void firstWritten(CK_OBJECT_HANDLE object);

private:
    std::string onFailure();

    CCryptoki& cryptoki_;
    int slotIndex_;
    const std::string& dsig_;
    const std::string& nrep_;
    bool firstWritten_ = false;
    CK_OBJECT_HANDLE first_ = 0;
};

#include "app/issued_certificates.h"
#include "app/renewal_state.h"

#include "common/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A folder, a file or a write that failed, with the system's reason.
struct SaveError {
    std::string reason;
};

[[noreturn]] void failAt(const fs::path& path, int error) {
    throw SaveError{path.string() + ": " + std::strerror(error)};
}

fs::path dataHome() {
    // A relative value is no base folder; the default stands then.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return fs::path(home) / ".local/share";
    throw SaveError{"neither XDG_DATA_HOME nor HOME names a folder"};
}

// Makes the folder 0700: false when it exists already. The user's file-creation mask would
// take rights away that the next step needs.
bool makeFolder(const fs::path& folder) {
    if (mkdir(folder.c_str(), 0700) != 0) {
        if (errno != EEXIST) failAt(folder, errno);
        return false;
    }
    if (chmod(folder.c_str(), 0700) != 0) failAt(folder, errno);
    return true;
}

// Each missing folder of the path, made for the user alone.
void makeFolders(const fs::path& folder) {
    fs::path part;
    for (const fs::path& name : folder) {
        part /= name;
        makeFolder(part);
    }
}

// A new folder named by the time: a second save within the same second gets the next free
// number after the name, so names still sort by time.
fs::path makeRunFolder(const fs::path& parent) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    for (int number = 1; number < 1000; ++number) {
        const fs::path folder = parent / (number == 1 ? std::string(stamp) : stamp + ("-" + std::to_string(number)));
        if (makeFolder(folder)) return folder;
    }
    failAt(parent / stamp, EEXIST);
}

void writeFile(const fs::path& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) failAt(path, errno);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    int error = fchmod(fd, 0600) == 0 ? 0 : errno;
    while (error == 0 && left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) failAt(path, error);
}

}  // namespace

fs::path saveIssuedCertificates(const std::string& dsig, const std::string& nrep, std::string& reason) {
    fs::path folder;
    std::vector<fs::path> written;
    try {
        const fs::path parent = dataHome() / "quilmo";
        makeFolders(parent);
        folder = makeRunFolder(parent);
        for (const auto& [name, bytes] : {std::pair{"dsig.der", &dsig}, std::pair{"nrep.der", &nrep}}) {
            if (bytes->empty()) continue;
            written.push_back(folder / name);
            writeFile(written.back(), *bytes);
        }
        // The new names on disk as well as their contents.
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0) {
            const int error = errno;
            if (fd >= 0) close(fd);
            failAt(folder, error);
        }
        close(fd);
        return folder;
    } catch (const SaveError& error) {
        // Nothing half-saved stays behind.
        for (const fs::path& file : written) unlink(file.c_str());
        if (!folder.empty()) rmdir(folder.c_str());
        reason = error.reason;
        return {};
    }
}

IssuedCertificatesGuard::IssuedCertificatesGuard(CCryptoki& cryptoki, int slotIndex, const std::string& dsig,
                                                 const std::string& nrep)
    : cryptoki_(cryptoki), slotIndex_(slotIndex), dsig_(dsig), nrep_(nrep) {
    cryptoki_.setFailureHandler([this] { return onFailure(); });
}

IssuedCertificatesGuard::~IssuedCertificatesGuard() { cryptoki_.setFailureHandler(nullptr); }

void IssuedCertificatesGuard::firstWritten(CK_OBJECT_HANDLE object) {
    firstWritten_ = true;
    first_ = object;
}

std::string IssuedCertificatesGuard::onFailure() {
    std::string lines;
    std::string reason;
    const fs::path folder = saveIssuedCertificates(dsig_, nrep_, reason);
    // The renewal's state is true at each step: a first certificate on the card is there until
    // its removal has succeeded.
    if (!folder.empty()) {
        traceLog("Issued certificates saved in %s", folder.c_str());
        setRenewalState(firstWritten_ ? RenewalState::IssuedCertificatesSavedSignatureCertificateOnCard
                                      : RenewalState::IssuedCertificatesSaved,
                        folder);
        lines += "\nThe issued certificates are saved in " + folder.string();
    } else {
        traceLog("Issued certificates could not be saved: %s", reason.c_str());
        setRenewalState(firstWritten_ ? RenewalState::SignatureCertificateOnCardNotSaved
                                      : RenewalState::NothingWrittenNotSaved);
    }
    // Unsaved, the certificate on the card is the only copy: it stays there then.
    if (firstWritten_ && !folder.empty() && cryptoki_.destroyObject(slotIndex_, first_)) {
        setRenewalState(RenewalState::IssuedCertificatesSaved, folder);
    } else if (firstWritten_) {
        lines += "\nThe new digital signature certificate remains on the card";
    }
    if (folder.empty()) lines += "\nThe issued certificates could not be saved: " + reason;
    return lines;
}

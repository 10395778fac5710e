/*
 * Provides Windows-style file calls on POSIX. Paths are made native by turning backslashes into
 * slashes. GetTempPathA and GetTempFileNameA build names under TMPDIR or a given folder, creating
 * a file exclusively when a number must be chosen. DeleteFileA unlinks. GetPrivateProfileStringA
 * reads a small ini file whole and scans it line by line for a key in a section, falling back to
 * the caller's default. Failures are reported through SetLastError, with errno mapped by
 * pathError.
 */
#include "win/files.h"

#include "posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

DWORD errorFromErrno(int error) { return platform::posix::pathError(error, ERROR_INVALID_PARAMETER); }

// An ini file larger than this is no ini file of ours.
constexpr std::size_t maxIniFileSize = 1024 * 1024;

// Reads a whole ini file. Only a regular file of at most maxIniFileSize bytes is read; the
// open does not block, so a FIFO or a device put in its place cannot hang the caller, and an
// endless file cannot exhaust memory. Anything else counts as a missing file.
bool readIniFile(const std::string& path, std::string& content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    // A file that is not regular or is too large leaves ok false, so the loop never runs and
    // content stays empty.
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
              static_cast<unsigned long long>(status.st_size) <= maxIniFileSize;
    content.clear();
    char buffer[8192];
    while (ok) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        content.append(buffer, static_cast<std::size_t>(count));
        ok = content.size() <= maxIniFileSize;  // a file that grows while it is read
    }
    ::close(fd);
    return ok;
}

// Strips ASCII whitespace, including carriage returns, from both ends.
std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return fold(x) == fold(y);
           });
}

// size must be at least 1. It copies at most size - 1 bytes, always terminates, and returns the
// count without the terminator: "hello" into size 4 gives "hel" and returns 3.
DWORD copyOut(std::string_view text, LPSTR buffer, DWORD size) {
    const auto count = static_cast<DWORD>(std::min<std::size_t>(text.size(), size - 1));
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return count;
}

// The value of a key in the first section of that name, if the file has it.
bool findIniValue(const std::string& content, std::string_view section, std::string_view key, std::string& value) {
    // getline splits on line feeds only; trim removes a carriage return left at the end of a line.
    // Section and key names match ignoring ASCII case, and the first matching key wins.
    std::istringstream lines(content);
    std::string line;
    bool inSection = false;
    bool sectionSeen = false;
    while (std::getline(lines, line)) {
        const std::string_view text = trim(line);
        if (text.empty() || text[0] == ';') {
            continue;
        }
        if (text[0] == '[') {
            // Once the wanted section has been entered, the next section header ends the search,
            // so later sections of the same name are never read.
            if (sectionSeen) {
                return false;
            }
            const std::size_t close = text.find(']');
            // A header without ']' takes the rest of the line as its name.
            const std::string_view name = trim(text.substr(1, close == std::string_view::npos ? close : close - 1));
            inSection = equalNoCase(name, section);
            sectionSeen = inSection;
            continue;
        }
        const std::size_t equals = text.find('=');
        if (!inSection || equals == std::string_view::npos || !equalNoCase(trim(text.substr(0, equals)), key)) {
            continue;
        }
        std::string_view found = trim(text.substr(equals + 1));
        // One matching pair of quotes is removed: "a b" gives a b, while an unpaired 'x is kept as
        // it is.
        if (found.size() >= 2 && (found.front() == '"' || found.front() == '\'') && found.back() == found.front()) {
            found = found.substr(1, found.size() - 2);
        }
        value.assign(found);
        return true;
    }
    return false;
}

}  // namespace

std::string platform::nativePath(const char* path) {
    // A null path gives an empty string.
    std::string native(path != nullptr ? path : "");
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string folder = "/tmp/";
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && tmpdir[0] != '\0') {
        folder = tmpdir;
        if (folder.back() != '/') {
            folder.push_back('/');
        }
    }
    // Too small or null: returns the size needed including the terminator; otherwise the length
    // without it. With TMPDIR=/var/t the folder is /var/t/, so a buffer of 7 gets the answer 8.
    if (lpBuffer == nullptr || folder.size() + 1 > nBufferLength) {
        return static_cast<DWORD>(folder.size() + 1);
    }
    std::memcpy(lpBuffer, folder.c_str(), folder.size() + 1);
    return static_cast<DWORD>(folder.size());
}

UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
    if (lpPathName == nullptr || lpTempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder = platform::nativePath(lpPathName);
    if (folder.empty()) {
        folder = "./";
    } else if (folder.back() != '/') {
        folder.push_back('/');
    }
    // The name is the folder, up to three characters of the prefix, the number in uppercase hex
    // and ".tmp".
    const std::string prefix = std::string(lpPrefixString != nullptr ? lpPrefixString : "").substr(0, 3);
    const auto nameFor = [&](unsigned int number) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%X", number);
        return folder + prefix + digits + ".tmp";
    };
    // The longest number has four hex digits, so when that name fits, every name copied below is
    // shorter than MAX_PATH.
    if (nameFor(0xFFFF).size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    // Only the low 16 bits of a nonzero uUnique are used, and no file is checked or created:
    // 0x12345 gives ...2345.tmp and returns 0x2345.
    if (uUnique != 0) {
        const std::string name = nameFor(uUnique & 0xFFFF);
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return uUnique & 0xFFFF;
    }
    std::random_device random;
    // start lies in 0 to 0xFFFE, and (start + step) % 0xFFFF + 1 visits each number from 1 to
    // 0xFFFF once over the 0xFFFF steps.
    const unsigned int start = random() % 0xFFFF;
    for (unsigned int step = 0; step < 0xFFFF; ++step) {
        const unsigned int number = (start + step) % 0xFFFF + 1;  // 1 to 0xFFFF
        const std::string name = nameFor(number);
        // O_EXCL: never reuse or follow an existing name.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) {
            ::close(fd);
            std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
            return number;
        }
        // Any error other than a taken name ends the search.
        if (errno != EEXIST) {
            // The caller may still read the system's reason.
            const int reason = errno;
            SetLastError(reason == ENOENT ? ERROR_PATH_NOT_FOUND : errorFromErrno(reason));
            errno = reason;
            return 0;
        }
    }
    // Every number in the range was already taken.
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (::unlink(platform::nativePath(lpFileName).c_str()) != 0) {
        SetLastError(errorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
    // With no room at all, nothing is written and no error is set.
    if (lpReturnedString == nullptr || nSize == 0) {
        return 0;
    }
    if (lpAppName == nullptr || lpKeyName == nullptr || lpFileName == nullptr) {
        // Writes two terminators when there is room, leaving an empty result.
        lpReturnedString[0] = '\0';
        if (nSize > 1) {
            lpReturnedString[1] = '\0';
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string content;
    if (readIniFile(platform::nativePath(lpFileName), content)) {
        std::string value;
        // The section and key names are trimmed before they are compared.
        if (findIniValue(content, trim(lpAppName), trim(lpKeyName), value)) {
            SetLastError(ERROR_SUCCESS);
            return copyOut(value, lpReturnedString, nSize);
        }
        // A missing key is not an error: success is set and the default is returned, while an
        // unreadable file sets ERROR_FILE_NOT_FOUND.
        SetLastError(ERROR_SUCCESS);
    } else {
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    std::string_view fallback = lpDefault != nullptr ? lpDefault : "";
    // Only trailing spaces are removed from the default, not tabs or leading blanks.
    while (!fallback.empty() && fallback.back() == ' ') {
        fallback.remove_suffix(1);
    }
    return copyOut(fallback, lpReturnedString, nSize);
}

/*
 * Emulates the Windows registry's key and value calls over two text hive files, one for the user
 * and one for the machine, which regfile parses and serializes. Handles are heap KeyHandle objects
 * registered in a set guarded by a mutex, so an HKEY that is closed or was never issued is
 * rejected, while the two predefined roots need no object. Each call resolves its handle to a hive
 * and a path, reads and parses the whole hive again, and walks the names down from the root. Every
 * change goes through modifyHive, which takes an exclusive flock on a lock file beside the hive
 * and rereads the hive. It then applies the change and, only if something changed, writes a
 * temporary file, fsyncs it and renames it over the hive, or over the file that the hive's links
 * name.
 */
#include "win/registry.h"

#include "platform/own_lock.h"
#include "platform/registry_file.h"
#include "posix.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace regfile = platform::regfile;

namespace {

enum class Hive { CurrentUser, LocalMachine };

// A handle's fixed hive, path and rights. The key may be deleted later, and calls report that as
// ERROR_KEY_DELETED.
struct KeyHandle {
    Hive hive;
    // findKey gives these names their stored spelling before the handle is made.
    std::vector<std::string> path;  // names as stored, below the hive's root
    REGSAM access;
    bool inheritable;
};

// A copy of a handle's fields, or a root's, that a call can extend with a subkey path without
// changing the handle.
struct Target {
    Hive hive;
    std::vector<std::string> path;
    REGSAM access;
};

// Asking for any of these rights makes an open a write open, checked against grantsWriteRights.
const REGSAM writeRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

std::mutex handleMutex;
// A function-local static, so the set exists at first use whatever the order of static
// initialization; handleMutex guards it.
std::unordered_set<KeyHandle*>& liveHandles() {
    static std::unordered_set<KeyHandle*> handles;
    return handles;
}

// GENERIC_READ | KEY_SET_VALUE becomes KEY_READ | KEY_SET_VALUE with the generic bit cleared, so
// later checks test only KEY_ bits.
REGSAM expandGenericRights(REGSAM access) {
    if (access & GENERIC_ALL) access |= KEY_ALL_ACCESS;
    if (access & GENERIC_READ) access |= KEY_READ;
    if (access & GENERIC_WRITE) access |= KEY_WRITE;
    return access & ~static_cast<REGSAM>(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE);
}

bool resolve(HKEY key, Target& target) {
    // The roots always resolve, with an empty path and every right.
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
        target = {key == HKEY_CURRENT_USER ? Hive::CurrentUser : Hive::LocalMachine, {}, KEY_ALL_ACCESS};
        return true;
    }
    const platform::OwnLock guard(handleMutex);
    auto* handle = reinterpret_cast<KeyHandle*>(key);
    // A handle's fields are read only once the pointer is found in the set, and under the lock, so
    // RegCloseKey cannot free them in the middle of the copy.
    if (key == nullptr || liveHandles().count(handle) == 0) {
        return false;
    }
    target = {handle->hive, handle->path, handle->access};
    return true;
}

HKEY newHandle(Hive hive, std::vector<std::string> path, REGSAM access, bool inheritable) {
    // The set owns the handle until RegCloseKey removes and deletes it.
    auto* handle = new KeyHandle{hive, std::move(path), access, inheritable};
    const platform::OwnLock guard(handleMutex);
    liveHandles().insert(handle);
    return reinterpret_cast<HKEY>(handle);
}

std::string homeFolder() {
    // HOME comes first when it is not empty, then the password database. When both fail the result
    // is empty, the user hive path is empty, and calls return ERROR_CANTOPEN.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return home;
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

std::string hiveFile(Hive hive) {
    return hive == Hive::CurrentUser ? platform::registryFileCurrentUser() : platform::registryFileLocalMachine();
}

const char* hiveName(Hive hive) { return hive == Hive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE"; }

// The user's hive is private to its owner; the machine hive is readable by everyone.
mode_t fileMode(Hive hive) { return hive == Hive::CurrentUser ? 0600 : 0644; }

mode_t folderMode(Hive hive) { return hive == Hive::CurrentUser ? 0700 : 0755; }

// "a/b" gives "a", "/x" gives "/", and a plain "x" gives ".".
std::string folderOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : file.substr(0, slash);
}

// A missing file or folder is for each caller to judge: only the shared access errors.
LONG statusFromErrno(int error, LONG otherwise) {
    return static_cast<LONG>(platform::posix::accessError(error, static_cast<DWORD>(otherwise)));
}

FILETIME toFileTime(const struct timespec& time) {
    // FILETIME counts 100 ns ticks from its own epoch, and the added seconds move Unix time onto
    // that epoch. tv_nsec 1550 adds 15 ticks, and the low 32 bits go in the first DWORD.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(time.tv_sec) + 11644473600ULL) * 10000000ULL +
                            static_cast<ULONGLONG>(time.tv_nsec) / 100;
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Reads and parses a hive; a missing file is an empty hive.
LONG readHive(Hive hive, regfile::Key& root, FILETIME* written = nullptr) {
    // The root is reset first, so a caller never sees keys from an earlier read, even when the
    // read fails.
    root = regfile::Key{};
    root.name = hiveName(hive);
    if (written != nullptr) {
        *written = FILETIME{0, 0};
    }
    const std::string path = hiveFile(hive);
    if (path.empty()) {
        return ERROR_CANTOPEN;
    }
    // Non-blocking, so that a FIFO put in the file's place cannot hang the caller.
    const platform::posix::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        // ENOTDIR also means no hive, as when a path component is a plain file.
        if (errno == ENOENT || errno == ENOTDIR) {
            return ERROR_SUCCESS;
        }
        return statusFromErrno(errno, ERROR_CANTREAD);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return ERROR_CANTREAD;
    }
    // Only a regular file within maxFileSize is accepted.
    if (!S_ISREG(status.st_mode) || static_cast<unsigned long long>(status.st_size) > regfile::maxFileSize) {
        return ERROR_REGISTRY_CORRUPT;
    }
    if (written != nullptr) {
        *written = toFileTime(status.st_mtim);
    }
    std::string text;
    // One byte more than the size from fstat lets the end-of-file read of an unchanged file fit: a
    // size of 100 gives a buffer of 101, a read of 100, then a read of 0.
    text.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (text.size() > regfile::maxFileSize) {
                return ERROR_REGISTRY_CORRUPT;
            }
            // If the file grew, a full buffer of 101 grows to 4298, and growth is capped at
            // maxFileSize + 1; a buffer that fills at that cap gives ERROR_REGISTRY_CORRUPT.
            text.resize(std::min(text.size() * 2 + 4096, regfile::maxFileSize + 1));
        }
        const ssize_t count = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ERROR_CANTREAD;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    text.resize(filled);
    if (!regfile::parse(text, hiveName(hive), root)) {
        return ERROR_REGISTRY_CORRUPT;
    }
    return ERROR_SUCCESS;
}

// Declared here because canWrite uses it before its definition.
std::string fileToReplace(const std::string& path);

// Whether this user may replace the hive's file (the file a link names): the file itself and
// its folder writable, or, while neither exists, the nearest existing folder above them.
bool canWrite(Hive hive) {
    const std::string file = hiveFile(hive);
    if (file.empty()) {
        return false;
    }
    const std::string path = fileToReplace(file);
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        // Replacing the file needs write access to it and write and search access to its folder,
        // where the rename happens; AT_EACCESS checks with the effective IDs.
        return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 &&
               ::faccessat(AT_FDCWD, folderOf(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    }
    // When the file does not exist yet, this climbs: for /etc/x/y/h.reg with only /etc present, it
    // checks /etc/x/y, then /etc/x, then /etc, and the first folder that exists must be writable.
    std::string folder = folderOf(path);
    for (;;) {
        if (::stat(folder.c_str(), &status) == 0) {
            return S_ISDIR(status.st_mode) && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
        }
        if (folder == "/" || folder == ".") {
            return false;
        }
        folder = folderOf(folder);
    }
}

// Whether an open with write rights is granted. A user's own hive always grants them, as
// on Windows: a write that cannot be done fails at the write, and the values can still be
// read through the handle. Machine keys refuse them to a user who cannot write the file.
bool grantsWriteRights(Hive hive) { return hive == Hive::CurrentUser || canWrite(hive); }

// Parents are made from the top down. EEXIST is accepted when another writer made the folder
// first, and an existing non-folder gives ERROR_PATH_NOT_FOUND.
LONG makeFolders(const std::string& folder, mode_t mode) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
        return S_ISDIR(status.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
    }
    if (folder == "/" || folder == ".") {
        return ERROR_PATH_NOT_FOUND;
    }
    if (const LONG parent = makeFolders(folderOf(folder), mode); parent != ERROR_SUCCESS) {
        return parent;
    }
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        return statusFromErrno(errno, ERROR_PATH_NOT_FOUND);
    }
    return ERROR_SUCCESS;
}

// Loops over partial writes and retries on EINTR.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// The file a write replaces: the hive's file or, when that is a symbolic link (as a dotfiles
// manager makes), the file the link finally names, so that the link stays and its target
// gets the values.
std::string fileToReplace(const std::string& path) {
    std::string current = path;
    // The loop stops after 40 links. A relative target is taken from the link's folder:
    // "../d/a.reg" in /h/.config gives /h/.config/../d/a.reg.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return current;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        // A length that fills the buffer may be cut short, so the walk stops at the current link.
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            return current;
        }
        target.resize(static_cast<std::size_t>(length));
        current = target[0] == '/' ? target : folderOf(current) + "/" + target;
    }
    return current;  // a loop of links: the hive could not be read, so nothing is written
}

// Between a hive's name and mkostemp's six characters in the name of a save's temporary file.
constexpr const char* kTemporaryMarker = ".tmp-";

// A temporary file of an earlier writer: "<file>.tmp-XXXXXX" as mkostemp names it, a regular
// file of this user that is empty or begins like a hive (a writer killed while saving). The
// marker keeps a user's own "<file>.backup" out of the sweep.
bool isStaleTemporary(int folder, const std::string& name, const std::string& prefix) {
    // The name must be the prefix plus exactly six letters or digits, such as hkcu.reg.tmp-a1B2c3.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) {
            return false;
        }
    }
    const platform::posix::FileDescriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return false;
    }
    char start[regfile::fileHeader.size()];
    const ssize_t count = ::read(file.get(), start, sizeof start);
    // Only the bytes read are compared: a 3-byte file passes if it matches the first 3 bytes of
    // the header, and an empty file always passes.
    return count >= 0 && regfile::fileHeader.substr(0, static_cast<std::size_t>(count)) ==
                             std::string_view(start, static_cast<std::size_t>(count));
}

// Removes the temporary files that writers killed during a save left beside the file. Called
// under the hive's lock, so no writer that is still running has one.
void sweepTemporaries(const std::string& file) {
    // closedir runs on every return.
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(folderOf(file).c_str()), &::closedir);
    if (!folder) {
        return;
    }
    // "/h/hkcu.reg" gives the prefix "hkcu.reg.tmp-".
    const std::string prefix = file.substr(file.rfind('/') + 1) + kTemporaryMarker;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (isStaleTemporary(::dirfd(folder.get()), entry->d_name, prefix)) {
            ::unlinkat(::dirfd(folder.get()), entry->d_name, 0);
        }
    }
}

// Replaces the hive's file with its new text: temporary file beside it, fsync, rename.
LONG replaceFile(Hive hive, const std::string& hiveFilePath, const std::string& text) {
    const std::string path = fileToReplace(hiveFilePath);
    const std::string folder = folderOf(path);
    // The sweep runs before this save creates its own temporary file, so that file cannot be
    // removed by it.
    sweepTemporaries(path);
    std::string temporary = path + kTemporaryMarker + "XXXXXX";
    // mkostemp fills in the XXXXXX and creates the file exclusively, so the name is unique;
    // O_CLOEXEC keeps spawned children from inheriting it.
    const platform::posix::FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        return statusFromErrno(errno, ERROR_CANTWRITE);
    }
    LONG status = ERROR_SUCCESS;
    // fchmod sets the hive's mode on the file that mkostemp created. The fsync comes before the
    // rename, so the name never points at data that is not yet on disk.
    if (::fchmod(file.get(), fileMode(hive)) != 0 || !writeAll(file.get(), text) || ::fsync(file.get()) != 0) {
        status = statusFromErrno(errno, ERROR_CANTWRITE);
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
        status = statusFromErrno(errno, ERROR_CANTWRITE);
    }
    if (status != ERROR_SUCCESS) {
        ::unlink(temporary.c_str());
        return status;
    }
    // Make the rename itself durable.
    const platform::posix::FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) {
        ::fsync(directory.get());
    }
    return ERROR_SUCCESS;
}

// Applies one change to a hive under the hive's lock, on the file as it is now. The change
// sets its flag when it modified the tree; nothing is written otherwise. A file that cannot
// be parsed is left as it is.
LONG modifyHive(Hive hive, const std::function<LONG(regfile::Key&, bool&)>& change) {
    const std::string path = hiveFile(hive);
    if (path.empty()) {
        return ERROR_CANTOPEN;
    }
    // The folders must exist first, because the lock file lives beside the hive.
    if (const LONG status = makeFolders(folderOf(path), folderMode(hive)); status != ERROR_SUCCESS) {
        return status;
    }
    // The lock is a separate file because each save puts a new hive file in place by rename, and a
    // lock taken on the old file would not hold back a writer that opened the new one.
    const std::string lockPath = path + ".lock";
    const platform::posix::FileDescriptor lock(
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, fileMode(hive)));
    if (lock.get() < 0) {
        return statusFromErrno(errno, ERROR_CANTWRITE);
    }
    // Blocks until every other holder of the lock releases it, retrying on EINTR.
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return ERROR_CANTWRITE;
        }
    }
    regfile::Key root;
    // The hive is read again under the lock, so a change another writer made after the caller's
    // own read is kept.
    if (const LONG status = readHive(hive, root); status != ERROR_SUCCESS) {
        return status;
    }
    bool changed = false;
    // A failed change, or one that changed nothing, returns without writing.
    if (const LONG status = change(root, changed); status != ERROR_SUCCESS || !changed) {
        return status;
    }
    const std::string text = regfile::serialize(root);
    // A tree larger than maxFileSize is refused, so the file stays within what readHive accepts.
    if (text.size() > regfile::maxFileSize) {
        return ERROR_NOT_ENOUGH_QUOTA;
    }
    return replaceFile(hive, path, text);
    // The lock goes with its descriptor.
}

// "A\B\" gives A and B. "\A" or "A\\B" gives ERROR_BAD_PATHNAME. Null or empty adds no names,
// which means the key itself. Depth is checked while splitting, so an overlong path stops early.
LONG splitPath(const char* subKey, std::vector<std::string>& names) {
    if (subKey == nullptr || subKey[0] == '\0') {
        return ERROR_SUCCESS;
    }
    std::string_view path(subKey);
    if (path[0] == '\\') {
        return ERROR_BAD_PATHNAME;
    }
    if (path.back() == '\\') {
        path.remove_suffix(1);
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(path.find('\\', start), path.size());
        const std::string_view name = path.substr(start, end - start);
        if (name.empty()) {
            return ERROR_BAD_PATHNAME;
        }
        if (!regfile::isValidKeyName(name)) {
            return ERROR_INVALID_PARAMETER;
        }
        names.emplace_back(name);
        if (names.size() > regfile::maxKeyDepth) {
            return ERROR_INVALID_PARAMETER;
        }
        if (end == path.size()) {
            return ERROR_SUCCESS;
        }
        start = end + 1;
    }
}

// The key named by a handle and a path below it.
LONG resolveSubkey(HKEY key, const char* subKey, Target& target) {
    if (!resolve(key, target)) {
        return ERROR_INVALID_HANDLE;
    }
    std::vector<std::string> names;
    if (const LONG status = splitPath(subKey, names); status != ERROR_SUCCESS) {
        return status;
    }
    target.path.insert(target.path.end(), names.begin(), names.end());
    // Checked again because the handle's own path adds to the depth.
    return target.path.size() > regfile::maxKeyDepth ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// Follows a path from the root; on success the names are replaced by their stored spelling.
regfile::Key* findKey(regfile::Key& root, std::vector<std::string>& path) {
    regfile::Key* key = &root;
    // When a name is missing, the names before it have already been rewritten.
    for (std::string& name : path) {
        key = key->findSubkey(name);
        if (key == nullptr) {
            return nullptr;
        }
        name = key->name;
    }
    return key;
}

// The key a handle names, for a change of its values (the handle needs KEY_SET_VALUE).
LONG valueWriter(HKEY key, Target& target) {
    // Only the handle's rights are checked here; the write itself can still fail later, in
    // modifyHive.
    if (!resolve(key, target)) {
        return ERROR_INVALID_HANDLE;
    }
    return (target.access & KEY_SET_VALUE) == 0 ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

// Applies a change to the values of the key, under the hive's lock, on the file as it is now.
LONG changeKeyValues(const Target& target, const std::function<LONG(regfile::Key&, bool&)>& change) {
    return modifyHive(target.hive, [&](regfile::Key& root, bool& changed) {
        // Copied, so the target's path stays unchanged. A key that another writer deleted after
        // the handle opened gives ERROR_KEY_DELETED.
        std::vector<std::string> path = target.path;
        regfile::Key* key = findKey(root, path);
        return key == nullptr ? ERROR_KEY_DELETED : change(*key, changed);
    });
}

}  // namespace

std::string platform::registryFileCurrentUser() {
    // An environment variable that names the file comes first. Otherwise XDG_CONFIG_HOME is used
    // only when it is absolute, and then HOME's .config.
    if (const char* file = std::getenv("QUILMO_HKCU_FILE"); file != nullptr && file[0] != '\0') {
        return file;
    }
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else {
        const std::string home = homeFolder();
        if (home.empty()) {
            return {};
        }
        config = home + "/.config";
    }
    return config + "/quilmo/hkcu.reg";
}

std::string platform::registryFileLocalMachine() {
    // An environment variable overrides the fixed path under /etc.
    if (const char* file = std::getenv("QUILMO_HKLM_FILE"); file != nullptr && file[0] != '\0') {
        return file;
    }
    return "/etc/quilmo/hklm.reg";
}

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired, PHKEY phkResult) {
    // *phkResult is cleared first, so every failure leaves it null. The key must already exist.
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    Target target;
    if (const LONG status = resolveSubkey(hKey, lpSubKey, target); status != ERROR_SUCCESS) {
        return status;
    }
    std::vector<std::string>& path = target.path;
    regfile::Key root;
    if (const LONG status = readHive(target.hive, root); status != ERROR_SUCCESS) {
        return status;
    }
    if (findKey(root, path) == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    // Generic rights are expanded before the check, so GENERIC_WRITE on a machine key the user
    // cannot write is refused.
    const REGSAM access = expandGenericRights(samDesired);
    if ((access & writeRights) != 0 && !grantsWriteRights(target.hive)) {
        return ERROR_ACCESS_DENIED;
    }
    *phkResult = newHandle(target.hive, std::move(path), access, false);
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*Reserved*/, LPSTR /*lpClass*/, DWORD dwOptions,
                     REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    if (dwOptions != REG_OPTION_NON_VOLATILE) {
        return ERROR_INVALID_PARAMETER;  // volatile keys and links are not kept here
    }
    Target target;
    if (const LONG status = resolveSubkey(hKey, lpSubKey, target); status != ERROR_SUCCESS) {
        return status;
    }
    std::vector<std::string>& path = target.path;
    const REGSAM access = expandGenericRights(samDesired);
    const bool inheritable = lpSecurityAttributes != nullptr && lpSecurityAttributes->bInheritHandle != FALSE;

    regfile::Key root;
    if (const LONG status = readHive(target.hive, root); status != ERROR_SUCCESS) {
        return status;
    }
    bool existed = findKey(root, path) != nullptr;
    // Making a new key needs real write access to the file, even in the user's hive. Opening an
    // existing key follows the same rule as RegOpenKeyExA.
    if (!existed ? !canWrite(target.hive) : (access & writeRights) != 0 && !grantsWriteRights(target.hive)) {
        return ERROR_ACCESS_DENIED;
    }
    if (!existed) {
        // The key is looked for again under the lock. If another writer made it in the meantime,
        // nothing is written and the disposition says it already existed.
        const LONG status = modifyHive(target.hive, [&path, &existed](regfile::Key& current, bool& changed) {
            std::vector<std::string> wanted = path;
            if (findKey(current, wanted) != nullptr) {
                existed = true;  // made by someone else meanwhile
                path = std::move(wanted);
                return ERROR_SUCCESS;
            }
            regfile::Key* key = &current;
            for (std::string& name : path) {
                key = &key->subkey(name);
                // Each name takes the stored spelling of the key reached, so the handle matches
                // what findKey would give.
                name = key->name;
            }
            changed = true;
            return ERROR_SUCCESS;
        });
        if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    if (lpdwDisposition != nullptr) {
        *lpdwDisposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    }
    *phkResult = newHandle(target.hive, std::move(path), access, inheritable);
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
    Target target;
    if (!resolve(hKey, target)) {
        return ERROR_INVALID_HANDLE;
    }
    // The reserved argument must be null. Data without a size is invalid, while a size without
    // data only reports the value's size.
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    if ((target.access & KEY_QUERY_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    regfile::Key root;
    if (const LONG status = readHive(target.hive, root); status != ERROR_SUCCESS) {
        return status;
    }
    const regfile::Key* key = findKey(root, target.path);
    if (key == nullptr) {
        return ERROR_KEY_DELETED;
    }
    // A null name means the default value, the one with the empty name.
    const regfile::Value* value = key->findValue(lpValueName != nullptr ? lpValueName : "");
    if (value == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    const auto size = static_cast<DWORD>(value->data.size());
    if (lpType != nullptr) {
        *lpType = value->type;
    }
    if (lpData != nullptr) {
        // Too small a buffer gets nothing copied: for a 10-byte value and *lpcbData of 8,
        // *lpcbData becomes 10 and ERROR_MORE_DATA is returned.
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (size > 0) {
            std::memcpy(lpData, value->data.data(), size);
        }
    }
    if (lpcbData != nullptr) {
        *lpcbData = size;
    }
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    Target target;
    if (const LONG status = valueWriter(hKey, target); status != ERROR_SUCCESS) {
        return status;
    }
    const std::string name = lpValueName != nullptr ? lpValueName : "";
    if (!regfile::isValidValueName(name) || (lpData == nullptr && cbData != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    // Refused before the copy, because data larger than maxFileSize could never be saved.
    if (cbData > regfile::maxFileSize) {
        return ERROR_NOT_ENOUGH_QUOTA;
    }
    const std::vector<BYTE> data(lpData, lpData + cbData);
    return changeKeyValues(target, [&](regfile::Key& key, bool& changed) {
        const regfile::Value* existing = key.findValue(name);
        // The same type and data leave changed unset, so the file is not rewritten.
        if (existing != nullptr && existing->type == dwType && existing->data == data) {
            return ERROR_SUCCESS;
        }
        regfile::Value& value = key.value(name);
        value.type = dwType;
        value.data = data;
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    Target target;
    if (const LONG status = valueWriter(hKey, target); status != ERROR_SUCCESS) {
        return status;
    }
    const std::string name = lpValueName != nullptr ? lpValueName : "";
    return changeKeyValues(target, [&](regfile::Key& key, bool& changed) {
        // A missing value gives ERROR_FILE_NOT_FOUND and nothing is written.
        if (!key.removeValue(name)) {
            return ERROR_FILE_NOT_FOUND;
        }
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    Target target;
    if (!resolve(hKey, target)) {
        return ERROR_INVALID_HANDLE;
    }
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if ((target.access & KEY_ENUMERATE_SUB_KEYS) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    regfile::Key root;
    FILETIME written{};
    if (const LONG status = readHive(target.hive, root, &written); status != ERROR_SUCCESS) {
        return status;
    }
    const regfile::Key* key = findKey(root, target.path);
    if (key == nullptr) {
        return ERROR_KEY_DELETED;
    }
    // The index follows the subkey order of the file as read now, so a change between two calls
    // can shift the indexes.
    if (dwIndex >= key->subkeys.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const std::string& name = key->subkeys[dwIndex]->name;
    // On input *lpcchName counts the terminating zero, so "abc" needs 4; on success it is set to
    // 3.
    if (name.size() >= *lpcchName) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    // Keys keep no class, so the class is always empty.
    if (lpcchClass != nullptr) {
        if (lpClass != nullptr && *lpcchClass > 0) {
            lpClass[0] = '\0';
        }
        *lpcchClass = 0;
    }
    // The time is the hive file's modification time, the same for every subkey.
    if (lpftLastWriteTime != nullptr) {
        *lpftLastWriteTime = written;
    }
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
    // The roots are never freed, so closing them always succeeds.
    if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE) {
        return ERROR_SUCCESS;
    }
    KeyHandle* handle = reinterpret_cast<KeyHandle*>(hKey);
    {
        const platform::OwnLock guard(handleMutex);
        if (hKey == nullptr || liveHandles().erase(handle) == 0) {
            return ERROR_INVALID_HANDLE;
        }
    }
    // The handle left the set under the lock, so no lookup can find it any more and a second close
    // gets ERROR_INVALID_HANDLE.
    delete handle;
    return ERROR_SUCCESS;
}

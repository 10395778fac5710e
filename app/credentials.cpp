#include "app/credentials.h"

#include "app/configuration.h"
#include "common/base64.h"
#include "common/diagnostics.h"

#include <windows.h>

#include <openssl/crypto.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

char* keyFileTempPath = nullptr;
char* caFileTempPath = nullptr;
char keyPassword[256] = {};

namespace {

constexpr DWORD kPathSize = kCredentialBufferSize;

struct Credential {
    const char* valueName;
    const char* fileRole;  // what its file is, for the user
    std::string text;
    bool present = false;
};

Credential caText{"CaText", "the TLS CA certificates file", {}, false};
Credential clientKeyText{"ClientKeyText", "the TLS client key file", {}, false};
Credential passwordText{"PasswordText", nullptr, {}, false};

std::string lastFailure;

void fail(std::string text) {
    traceLog("%s", text.c_str());
    lastFailure = std::move(text);
}

// A text value as stored (terminator dropped); false when it is missing, empty or not text.
bool readText(HKEY key, const char* name, std::string& text) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ || size == 0) return false;
    std::string value(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS) {
        return false;
    }
    value.resize(std::strlen(value.c_str()));
    if (value.empty()) return false;
    text = std::move(value);
    return true;
}

bool available(const Credential& credential) {
    if (credential.present) return true;
    fail(std::string("TLS credential ") + credential.valueName + " is missing from HKEY_LOCAL_MACHINE\\" +
         kProgramKeyPath);
    return false;
}

void failToWrite(const Credential& credential, std::string folder, int error) {
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    fail(std::string("Cannot write ") + credential.fileRole + " in " + folder + ": " + std::strerror(error));
}

// The decoded bytes of a credential text, wiped when released.
class DecodedText {
public:
    explicit DecodedText(const std::string& text)
        : capacity(static_cast<std::uint32_t>(text.size())), bytes(new unsigned char[capacity + 1]) {
        std::int32_t decoded = 0;
        base64Decode(text.c_str(), capacity, bytes.get(), capacity, &decoded);
        length = decoded < 0 ? 0 : static_cast<std::uint32_t>(decoded);
        bytes[length] = 0;
    }
    ~DecodedText() { OPENSSL_cleanse(bytes.get(), capacity + 1); }
    DecodedText(const DecodedText&) = delete;
    DecodedText& operator=(const DecodedText&) = delete;

    const unsigned char* data() const { return bytes.get(); }
    std::uint32_t size() const { return length; }

private:
    std::uint32_t capacity;
    std::unique_ptr<unsigned char[]> bytes;
    std::uint32_t length = 0;
};

// The signals whose default action ends the process (SIGKILL aside, which cannot be caught),
// the real-time ones included: nothing in the process (the toolkit, the C library, the
// sanitizers) uses one of them for itself.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// The signals of the guard, and the same as a set.
struct GuardedSignals {
    int numbers[NSIG];
    int count = 0;
    sigset_t set;

    GuardedSignals() {
        sigemptyset(&set);
        for (const int signal : kEndingSignals) add(signal);
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) add(signal);
    }
    void add(int signal) {
        numbers[count++] = signal;
        sigaddset(&set, signal);
    }
};

const GuardedSignals& guardedSignals() {
    static const GuardedSignals signals;
    return signals;
}

// The dispositions before the guard, by signal number; the handler chains to some of them.
struct sigaction previousActions[NSIG];

// The credential files that exist, for the ends of the process to remove. A path is copied in
// before the count that publishes it.
char registeredFiles[2][kPathSize];
std::atomic<int> registeredCount{0};
// The thread that has begun to create a credential file and not yet registered it, or 0.
std::atomic<pid_t> creatingThread{0};
// Set by an end of the process: no credential file is created after it.
std::atomic<bool> ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// An end running on another thread than the creating one waits for the registration. The
// creation is a few system calls; the wait is bounded all the same, so that no end can hang.
void waitForCreationElsewhere() {
    const pid_t self = gettid();
    for (int waited = 0; waited < 1000; ++waited) {
        const pid_t creator = creatingThread.load();
        if (creator == 0 || creator == self) return;
        const timespec pause{0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

bool registerFile(const char* path) {
    const int count = registeredCount.load();
    if (count >= static_cast<int>(std::size(registeredFiles))) return false;
    std::strncpy(registeredFiles[count], path, kPathSize - 1);
    registeredFiles[count][kPathSize - 1] = 0;
    registeredCount.store(count + 1);
    return true;
}

// GetTempFileNameA's new empty file, registered before this returns. The guarded signals wait
// on this thread until the path is registered; a handler that runs on another thread meanwhile
// waits for the registration (waitForCreationElsewhere). 0, or the error number of the failure
// when no file was made.
int createRegistered(const char* folder, char* path) {
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &guardedSignals().set, &previousMask);
    // Announced before the ending flag is read, which an end sets before it reads this: either
    // the end waits for the registration, or no file is made (both sequentially consistent).
    creatingThread.store(gettid());
    int error = ECANCELED;
    if (!ending.load()) {
        errno = 0;
        if (GetTempFileNameA(folder, "TMP", 0, path) != 0) {
            if (credentialFileCreatedHook != nullptr) credentialFileCreatedHook();
            error = registerFile(path) ? 0 : EMFILE;
            if (error != 0) unlink(path);
        } else {
            error = errno != 0 ? errno : ENAMETOOLONG;
        }
    }
    creatingThread.store(0);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    return error;
}

// Removes the file that createRegistered last made on this thread, and its registration.
void removeMade(const char* path) {
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &guardedSignals().set, &previousMask);
    const int count = registeredCount.load();
    if (count > 0 && std::strcmp(registeredFiles[count - 1], path) == 0) registeredCount.store(count - 1);
    unlink(path);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

struct CloseFile {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Writes the bytes into the file made for them: 0, or the error number of the first failure.
int writeInto(const char* path, const DecodedText& decoded) {
    // Opened without creating it: a file that an end of the process has removed stays gone.
    std::unique_ptr<FILE, CloseFile> file(std::fopen(path, "r+b"));
    if (!file) return errno;
    int error = 0;
    if (std::fwrite(decoded.data(), 1, decoded.size(), file.get()) != decoded.size()) error = errno != 0 ? errno : EIO;
    // Buffered bytes go out here: a full disk may show only now.
    if (std::fclose(file.release()) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    return error;
}

// A new temporary file (0600) holding the decoded text; null when it could not be made or
// written, with nothing of it left.
char* extractToFile(const Credential& credential) {
    if (!available(credential)) return nullptr;
    const DecodedText decoded(credential.text);
    char folder[kPathSize];
    const DWORD folderLength = GetTempPathA(kPathSize, folder);
    if (folderLength == 0 || folderLength > kPathSize) {
        std::string longFolder(folderLength, '\0');
        GetTempPathA(folderLength, longFolder.data());
        longFolder.resize(std::strlen(longFolder.c_str()));
        failToWrite(credential, longFolder, ENAMETOOLONG);
        return nullptr;
    }
    std::unique_ptr<char[]> path(new char[kPathSize]);
    if (const int error = createRegistered(folder, path.get()); error != 0) {
        failToWrite(credential, folder, error);
        return nullptr;
    }
    if (const int error = writeInto(path.get(), decoded); error != 0) {
        removeMade(path.get());
        failToWrite(credential, folder, error);
        return nullptr;
    }
    return path.release();
}

bool isCrashSignal(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL || signal == SIGABRT;
}

bool handled(const struct sigaction& action) { return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN; }

bool ignored(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

void restoreDefault(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
}

// Calls the handler that was there before the guard as the system would have: its disposition
// reset first with SA_RESETHAND; during it the thread's mask at the signal, its own mask and,
// without SA_NODEFER, the signal itself blocked; with or without the signal's information.
void passToEarlier(const struct sigaction& before, int signal, siginfo_t* info, void* context) {
    if ((before.sa_flags & SA_RESETHAND) != 0) restoreDefault(signal);
    sigset_t mask;
    if (context != nullptr) {
        mask = static_cast<const ucontext_t*>(context)->uc_sigmask;
    } else {
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    }
    sigorset(&mask, &mask, &before.sa_mask);
    if ((before.sa_flags & SA_NODEFER) == 0) {
        sigaddset(&mask, signal);
    } else {
        sigdelset(&mask, signal);
    }
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if ((before.sa_flags & SA_SIGINFO) != 0) {
        before.sa_sigaction(signal, info, context);
    } else {
        before.sa_handler(signal);
    }
}

extern "C" void removeCredentialFilesAndEnd(int signal, siginfo_t* info, void* context) {
    removeCredentialFilesAtEnd();
    // A sanitizer's report of the crash, as without the guard.
    const struct sigaction before = previousActions[signal];
    if (isCrashSignal(signal) && handled(before)) passToEarlier(before, signal, info, context);
    // A handler that returns would have the faulting instruction run again, for ever: the
    // default action comes once this handler returns and the signal is unblocked.
    restoreDefault(signal);
    raise(signal);
}

extern "C" void removeCredentialFilesAtExit() { removeCredentialFilesAtEnd(); }

}  // namespace

void (*credentialFileCreatedHook)() = nullptr;

void removeCredentialFiles() noexcept {
    waitForCreationElsewhere();
    const int count = registeredCount.load();
    for (int i = 0; i < count; ++i) unlink(registeredFiles[i]);
    registeredCount.store(0);
}

void removeCredentialFilesAtEnd() noexcept {
    ending.store(true);
    removeCredentialFiles();
}

CredentialFilesGuard::CredentialFilesGuard() {
    static std::once_flag endHandlers;
    std::call_once(endHandlers, [] {
        std::atexit(removeCredentialFilesAtExit);
        std::at_quick_exit(removeCredentialFilesAtExit);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's report of an error (an allocation it cannot meet among them) ends
        // the process without exit handlers.
        __sanitizer_set_death_callback(removeCredentialFilesAtExit);
#endif
    });
    const GuardedSignals& signals = guardedSignals();
    struct sigaction action {};
    action.sa_sigaction = removeCredentialFilesAndEnd;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    action.sa_mask = signals.set;
    for (int i = 0; i < signals.count; ++i) {
        const int signal = signals.numbers[i];
        sigaction(signal, nullptr, &previousActions[signal]);
        if (!ignored(previousActions[signal])) sigaction(signal, &action, nullptr);
    }
}

CredentialFilesGuard::~CredentialFilesGuard() {
    const GuardedSignals& signals = guardedSignals();
    for (int i = 0; i < signals.count; ++i) {
        sigaction(signals.numbers[i], &previousActions[signals.numbers[i]], nullptr);
    }
}

void loadCredentials() {
    HKEY key = nullptr;
    const bool opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProgramKeyPath, 0, KEY_READ, &key) == ERROR_SUCCESS;
    for (Credential* credential : {&caText, &clientKeyText, &passwordText}) {
        credential->text.clear();
        credential->present = opened && readText(key, credential->valueName, credential->text);
    }
    if (opened) RegCloseKey(key);
}

std::string credentialFailure() { return lastFailure; }

char* extractCaFile() { return extractToFile(caText); }

char* extractClientKeyFile() { return extractToFile(clientKeyText); }

char* extractKeyPassword() {
    if (!available(passwordText)) return nullptr;
    const DecodedText decoded(passwordText.text);
    char* result = new char[kPathSize]();
    // The stored form has at most 259 characters; a longer one is cut rather than overflowing.
    const std::size_t length = decoded.size() < kPathSize - 1 ? decoded.size() : kPathSize - 1;
    std::memcpy(result, decoded.data(), length);
    result[length] = 0;
    return result;
}

#include "app/credentials.h"

#include "app/configuration.h"
#include "common/base64.h"
#include "common/diagnostics.h"

#include <windows.h>

#include <openssl/crypto.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

char* keyFileTempPath = nullptr;
char* caFileTempPath = nullptr;
char keyPassword[256] = {};

namespace {

constexpr DWORD kPathSize = kCredentialBufferSize;

struct Credential {
    const char* valueName;
    std::string text;
    bool present = false;
};

Credential caText{"CaText", {}, false};
Credential clientKeyText{"ClientKeyText", {}, false};
Credential passwordText{"PasswordText", {}, false};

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
    traceLog("TLS credential %s is missing from HKEY_LOCAL_MACHINE\\%s", credential.valueName, kProgramKeyPath);
    return false;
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

// A new temporary file (0600) holding the decoded text; null when none could be made.
char* extractToFile(const Credential& credential) {
    if (!available(credential)) return nullptr;
    const DecodedText decoded(credential.text);
    char folder[kPathSize];
    const DWORD folderLength = GetTempPathA(kPathSize, folder);
    if (folderLength == 0 || folderLength > kPathSize) return nullptr;
    std::unique_ptr<char[]> path(new char[kPathSize]);
    if (GetTempFileNameA(folder, "TMP", 0, path.get()) == 0) return nullptr;
    if (FILE* file = std::fopen(path.get(), "wb")) {
        std::fwrite(decoded.data(), 1, decoded.size(), file);
        std::fclose(file);
    }
    return path.release();
}

constexpr int kGuardedSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The files the signal handler removes. The paths are copied in before the count that
// publishes them, and stay where they are while a guard lives.
char guardedFiles[2][kPathSize];
std::atomic<int> guardedFileCount{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void removeGuardedFilesAndEnd(int signal) {
    const int count = guardedFileCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) unlink(guardedFiles[i]);
    // The default action comes once the handler returns and the signal is unblocked.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

bool ignored(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

CredentialFilesGuard::CredentialFilesGuard() {
    guardedFileCount.store(0, std::memory_order_release);
    struct sigaction action {};
    action.sa_handler = removeGuardedFilesAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signal : kGuardedSignals) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(kGuardedSignals); ++i) {
        sigaction(kGuardedSignals[i], nullptr, &previous[i]);
        if (!ignored(previous[i])) sigaction(kGuardedSignals[i], &action, nullptr);
    }
}

CredentialFilesGuard::~CredentialFilesGuard() {
    guardedFileCount.store(0, std::memory_order_release);
    for (std::size_t i = 0; i < std::size(kGuardedSignals); ++i) sigaction(kGuardedSignals[i], &previous[i], nullptr);
}

void CredentialFilesGuard::removeOnSignal(const char* path) {
    const int count = guardedFileCount.load(std::memory_order_relaxed);
    if (path == nullptr || count >= static_cast<int>(std::size(guardedFiles))) return;
    std::strncpy(guardedFiles[count], path, kPathSize - 1);
    guardedFiles[count][kPathSize - 1] = 0;
    guardedFileCount.store(count + 1, std::memory_order_release);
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

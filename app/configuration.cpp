#include "app/configuration.h"

#include "res/resource.h"

#include <windows.h>
#include <win/dpapi.h>

#include <openssl/crypto.h>

#include <cstring>

namespace {

// Room for a value of up to 999 characters and its terminator.
constexpr DWORD kStringBufferSize = 1000;
// A protected password of up to 999 characters: version, nonce and tag around the text.
constexpr DWORD kProtectedBufferSize = kStringBufferSize + 29;

// Owns one open registry key.
class OpenKey {
public:
    // Opens the key, creating it (empty) when it is missing.
    explicit OpenKey(const char* path) {
        DWORD disposition = 0;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                            &disposition) != ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    ~OpenKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Wipes a buffer that held a password when it goes out of scope.
template <std::size_t N>
struct SecretBuffer {
    BYTE bytes[N];
    ~SecretBuffer() { OPENSSL_cleanse(bytes, N); }
};

// The text of a string value of `size` bytes: up to its first NUL. False (the field keeps
// its text) when the text is 1000 characters or longer.
bool takeText(const BYTE* data, DWORD size, CString& field) {
    const std::size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    if (length >= kStringBufferSize) return false;
    field = CString(reinterpret_cast<const char*>(data), static_cast<int>(length));
    return true;
}

void readString(HKEY key, const char* name, CString& field) {
    BYTE data[kStringBufferSize];
    DWORD type = REG_NONE;
    DWORD size = sizeof data;
    if (RegQueryValueExA(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS) return;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return;
    takeText(data, size, field);
}

void readNumber(HKEY key, const char* name, DWORD& field) {
    DWORD value = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS) return;
    if (type == REG_DWORD && size == sizeof value) field = value;
}

// The password is normally a protected REG_BINARY; a plain REG_SZ written by an earlier
// version is still taken (the next save protects it).
void readPassword(HKEY key, CString& field) {
    SecretBuffer<kProtectedBufferSize> data;
    DWORD type = REG_NONE;
    DWORD size = sizeof data.bytes;
    if (RegQueryValueExA(key, "ProxyPassword", nullptr, &type, data.bytes, &size) != ERROR_SUCCESS) return;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        if (size <= kStringBufferSize) takeText(data.bytes, size, field);
        return;
    }
    if (type != REG_BINARY) return;
    DATA_BLOB sealed{size, data.bytes};
    DATA_BLOB plain{0, nullptr};
    if (!CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain)) return;
    takeText(plain.pbData, plain.cbData, field);
    OPENSSL_cleanse(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
}

void writeString(HKEY key, const char* name, const CString& text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.GetString()),
                   static_cast<DWORD>(text.GetLength() + 1));
}

// Stores the password protected. When it cannot be protected it is not written at all, and
// the stored one goes too: it may be an earlier version's plain text, and it is not the
// password the user has just given.
void writePassword(HKEY key, const CString& password) {
    DATA_BLOB plain{static_cast<DWORD>(password.GetLength()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(password.GetString()))};
    DATA_BLOB sealed{0, nullptr};
    if (!CryptProtectData(&plain, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sealed)) {
        RegDeleteValueA(key, "ProxyPassword");
        return;
    }
    RegSetValueExA(key, "ProxyPassword", 0, REG_BINARY, sealed.pbData, sealed.cbData);
    LocalFree(sealed.pbData);
}

void writeNumber(HKEY key, const char* name, DWORD value) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

}  // namespace

CConfiguration::CConfiguration(const char* path) : EnableProxy(0), ProxyPort(8080), keyPath(path) {
    HTTPSServer.LoadString(IDS_SERVER_URL_HTTPS);
    load();
}

CConfiguration::~CConfiguration() = default;

void CConfiguration::load() {
    const OpenKey key(keyPath);
    if (key.get() == nullptr) return;
    readString(key.get(), "ProxyName", ProxyName);
    readNumber(key.get(), "ProxyPort", ProxyPort);
    readString(key.get(), "ProxyUsername", ProxyUsername);
    readPassword(key.get(), ProxyPassword);
    readString(key.get(), "HTTPSServer", HTTPSServer);
    readNumber(key.get(), "EnableProxy", EnableProxy);
}

void CConfiguration::save() {
    const OpenKey key(keyPath);
    if (key.get() == nullptr) return;
    writeString(key.get(), "ProxyName", ProxyName);
    writeString(key.get(), "ProxyUsername", ProxyUsername);
    writePassword(key.get(), ProxyPassword);
    writeNumber(key.get(), "ProxyPort", ProxyPort);
    writeNumber(key.get(), "EnableProxy", EnableProxy);
}

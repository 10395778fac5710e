#include "common/registry.h"

CRegistry::CRegistry(HKEY root, const char* path) : hKey(nullptr), lastStatus(ERROR_SUCCESS) {
    lastStatus = RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &hKey);
    if (lastStatus != ERROR_SUCCESS) {
        hKey = nullptr;
    }
}

CRegistry::~CRegistry() {
    if (hKey != nullptr) {
        RegCloseKey(hKey);
    }
}

std::string CRegistry::readString(const char* valueName) {
    if (valueName == nullptr) {
        return {};
    }
    DWORD size = 0;
    lastStatus = RegQueryValueExA(hKey, valueName, nullptr, nullptr, nullptr, &size);
    if (lastStatus != ERROR_SUCCESS) {
        return {};
    }
    std::string text(size, '\0');
    lastStatus = RegQueryValueExA(hKey, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size);
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

std::vector<std::string> CRegistry::getSubKeys() {
    std::vector<std::string> names;
    if (hKey == nullptr) {
        return names;
    }
    HKEY reader = nullptr;
    if (RegOpenKeyExA(hKey, nullptr, 0, KEY_READ, &reader) != ERROR_SUCCESS) {
        return names;
    }
    for (DWORD index = 0;; ++index) {
        char name[260];
        DWORD size = sizeof name;
        const LONG status = RegEnumKeyExA(reader, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status == ERROR_SUCCESS) {
            names.emplace_back(name);
        } else if (status != ERROR_MORE_DATA) {
            // The store itself failed (unreadable, damaged or the key gone): the next index
            // would fail the same way, so stop rather than spin.
            break;
        }
    }
    RegCloseKey(reader);
    return names;
}

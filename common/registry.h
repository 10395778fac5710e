// CRegistry: one open registry key for the length of a scope.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CRegistry {
public:
    // Opens an existing key with full access; never creates it. The outcome is in lastStatus.
    CRegistry(HKEY root, const char* path);
    virtual ~CRegistry();

    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // The value's bytes less the last one (a string value's terminator); empty when the
    // value cannot be read. Sets lastStatus, except for a null name.
    std::string readString(const char* valueName);
    // The names of the key's subkeys in the store's enumeration order.
    std::vector<std::string> getSubKeys();

    HKEY hKey;
    LONG lastStatus;
};

// The program's per-user settings: the HTTP proxy and the address of the certificate service.
#pragma once

#include <afxwin.h>

// The program's registry key: its settings below HKEY_CURRENT_USER, its TLS credentials below
// HKEY_LOCAL_MACHINE.
inline constexpr const char* kProgramKeyPath = "Software\\Tarvel\\Quilmo";

class CConfiguration {
public:
    // Takes the settings' key below HKEY_CURRENT_USER and loads them.
    explicit CConfiguration(const char* path);
    virtual ~CConfiguration();
    CConfiguration(const CConfiguration&) = delete;
    CConfiguration& operator=(const CConfiguration&) = delete;

    // Fills the fields from the registry; a value that is missing or not of its expected
    // type and size leaves its field as it was.
    void load();
    // Writes the proxy fields (never HTTPSServer). The password is stored protected for the
    // user, as REG_BINARY.
    void save();

    DWORD EnableProxy;
    CString ProxyName;
    DWORD ProxyPort;
    CString ProxyUsername;
    CString ProxyPassword;
    CString HTTPSServer;
    CString keyPath;
};

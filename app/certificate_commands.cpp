#include "app/certificate_commands.h"

#include <cryptuiapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

int showCertificateStore(CWnd* parent) {
    // Loaded on every call and never freed: a library already loaded only counts up.
    HMODULE library = LoadLibraryA("cryptui.dll");
    if (library == nullptr) return 1;
    const auto manager = reinterpret_cast<PFN_CRYPTUI_DLG_CERT_MGR>(GetProcAddress(library, "CryptUIDlgCertMgr"));
    if (manager == nullptr) return 2;

    CRYPTUI_CERT_MGR_STRUCT record{};
    record.dwSize = CRYPTUI_CERT_MGR_STRUCT_SIZE_32;
    record.hwndParent = parent != nullptr ? parent->GetSafeHwnd() : nullptr;
    record.dwFlags = 0;
    record.pwszTitle = nullptr;
    record.pszInitUsageOID = nullptr;
    if (!manager(&record)) return static_cast<int>(GetLastError());
    return 0;
}

int viewCertificate(const BYTE* encoded, DWORD count) {
    if (encoded == nullptr || count == 0) return -1;

    char folder[MAX_PATH];
    const DWORD folderLength = GetTempPathA(MAX_PATH - 1, folder);
    // No folder at all is a failure too: an empty path would put the file in the working folder.
    if (folderLength == 0 || folderLength >= MAX_PATH) return 1;
    folder[folderLength] = '\0';

    char path[MAX_PATH];
    if (GetTempFileNameA(folder, "", 0, path) == 0) return 1;

    // The copy is left behind only when the viewer has been started on it.
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::remove(path);
        return 1;
    }
    const bool written = std::fwrite(encoded, 1, count, file) == count;
    if (std::fclose(file) != 0 || !written) {
        std::remove(path);
        return 1;
    }

    // A longer command is cut to what the buffer holds.
    char command[MAX_PATH];
    std::string formed = std::string("rundll32.exe cryptext.dll,CryptExtOpenCER ") + path;
    formed.resize(std::min<std::size_t>(formed.size(), sizeof command - 1));
    std::memcpy(command, formed.c_str(), formed.size() + 1);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::remove(path);
        return 1;
    }
    // The viewer runs on its own; it is not waited for, and it reads the copy after we return.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

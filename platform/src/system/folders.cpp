/*
 * Answers two Windows folder queries on Linux from environment variables, falling back to fixed
 * folders when a variable is unset or empty. configuredFolder reads the variable and strips
 * trailing slashes; both API functions build on it. GetSystemDirectoryA uses the usual sizing
 * rule: it returns the size needed, counting the NUL, when the buffer is null or too small, and
 * otherwise copies the path and returns its length. SHGetSpecialFolderPathA answers only the
 * program-files folder and can create it first.
 */
#include "win/folders.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::string configuredFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    std::string folder = (value != nullptr && *value != '\0') ? value : fallback;
    // Keeps a lone root: "/usr/lib//" becomes "/usr/lib", and "///" becomes "/".
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

}  // namespace

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    const std::string folder = configuredFolder("QUILMO_SYSTEM_DIR", "/usr/lib");
    if (lpBuffer == nullptr || folder.size() + 1 > uSize) {
        return static_cast<UINT>(folder.size() + 1);
    }
    std::memcpy(lpBuffer, folder.c_str(), folder.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<UINT>(folder.size());
}

BOOL SHGetSpecialFolderPathA(HWND /*hwndOwner*/, LPSTR pszPath, int csidl, BOOL fCreate) {
    // Only the low byte picks the folder, so flag bits above it are ignored.
    if (pszPath == nullptr || (csidl & 0xff) != CSIDL_PROGRAM_FILES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string folder = configuredFolder("QUILMO_PROGRAM_FILES_DIR", "/opt");
    // The caller's buffer is taken to hold MAX_PATH bytes, so a path of MAX_PATH characters leaves
    // no room for the NUL.
    if (folder.size() >= MAX_PATH) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (fCreate) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // The error_code overloads throw nothing. Success is judged by whether the folder exists
        // afterwards, so a folder that was already there passes.
        if (!std::filesystem::is_directory(folder, error)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return FALSE;
        }
    }
    std::memcpy(pszPath, folder.c_str(), folder.size() + 1);
    return TRUE;
}

#include "win/dynlib.h"

#include "win/files.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

// Windows system libraries that this layer provides as libraries of its own, by their bare
// names. They are looked for in $QUILMO_LIBRARY_DIR when that is set, else beside the
// running program.
struct LayerLibrary {
    const char* windowsName;
    const char* file;
};
constexpr LayerLibrary layerLibraries[] = {{"cryptui.dll", "libquilmo-cryptui.so"}};

std::string layerLibraryPath(const std::string& name) {
    std::string lowered = name;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const LayerLibrary& library : layerLibraries) {
        if (lowered != library.windowsName) continue;
        const std::string folder = platform::ownLibraryFolder();
        if (folder.empty()) return std::string();
        return folder + "/" + library.file;
    }
    return std::string();
}

}  // namespace

std::string platform::ownLibraryFolder() {
    if (const char* configured = std::getenv("QUILMO_LIBRARY_DIR"); configured != nullptr && *configured != '\0') {
        return configured;
    }
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) return std::string();
    std::string folder(program, static_cast<std::size_t>(length));
    folder.resize(folder.rfind('/'));
    return folder;
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (lpLibFileName == nullptr || *lpLibFileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = platform::nativePath(lpLibFileName);
    if (std::string own = layerLibraryPath(path); !own.empty()) {
        // A missing file of the layer is a missing library, not one the loader may find elsewhere.
        if (access(own.c_str(), F_OK) != 0) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        path = std::move(own);
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // A path names one file, so the loader's failure can be told apart: missing or
        // unloadable. A bare name went through the search, which only says "not found".
        const bool named = path.find('/') != std::string::npos;
        SetLastError(named && access(path.c_str(), F_OK) == 0 ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (hModule == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (lpProcName == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // Lookup through the handle searches that library and its own dependencies only, so a
    // name the calling program also defines still resolves to the library's entry point.
    // A name that only a dependency defines is not the library's own entry point.
    void* address = dlsym(hModule, lpProcName);
    link_map* library = nullptr;
    link_map* owner = nullptr;
    Dl_info info{};
    if (address != nullptr &&
        (dlinfo(hModule, RTLD_DI_LINKMAP, &library) != 0 ||
         dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || owner != library)) {
        address = nullptr;
    }
    if (address == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE hLibModule) {
    if (hLibModule == nullptr || dlclose(hLibModule) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

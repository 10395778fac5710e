#include "smartcard/module/pkcs11_module.h"

#include "common/diagnostics.h"

#include <windows.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One copy per process, plain variables: the program calls the module from one thread.
HMODULE pkcs11Module = nullptr;
// The loaded library's function table, taken once: a module may give a new instance of itself
// with every C_GetFunctionList (p11-kit's proxy does), and only the one initialised knows it.
CK_FUNCTION_LIST_PTR pkcs11Table = nullptr;
bool pkcs11Initialized = false;

const char* const defaultModules[] = {
    "%APPDIR%\\Personal\\bin\\Personal.DLL",
    "SmartP11.DLL",
    "%SYSTEM%\\SmartP11.DLL",
};

const char* const iniFile = ".\\libp11.ini";

void replaceFirst(std::string& text, const char* placeholder, const char* value) {
    const std::string::size_type position = text.find(placeholder);
    if (position != std::string::npos) {
        text.replace(position, std::strlen(placeholder), value);
    }
}

// Whether a loaded library is this forwarding module itself (named in the ini file, or a
// link to it): its entry point is our own.
bool isThisModule(HMODULE library) {
    return reinterpret_cast<void*>(GetProcAddress(library, "C_Initialize")) == reinterpret_cast<void*>(&C_Initialize);
}

// Why the loader refused the library it was just asked for: its own message (a missing file,
// a dependency, the wrong architecture), read right after the failed load.
std::string loaderFailure() {
    const DWORD error = GetLastError();
    if (const char* message = dlerror()) {
        return message;
    }
    return "error " + std::to_string(error);
}

void traceNotLoaded(const std::string& path, const std::string& reason) {
    traceLog("PKCS#11 library not loaded: %s (%s)", path.c_str(), reason.c_str());
}

// The file the loader took: a path names it; for a bare name, where the loader's search found
// it.
std::string loadedFile(HMODULE library, const std::string& requested) {
    std::string file = platform::nativePath(requested.c_str());
    link_map* map = nullptr;
    if (file.find('/') == std::string::npos && dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
        map->l_name != nullptr && map->l_name[0] != '\0') {
        file = map->l_name;
    }
    return file;
}

void tryPKCS11Modules(int count, const char* const* names) {
    if (pkcs11Module != nullptr) {
        return;
    }
    char systemFolder[MAX_PATH] = "";
    char programFiles[MAX_PATH] = "";
    GetSystemDirectoryA(systemFolder, MAX_PATH);
    SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, TRUE);
    for (int index = 0; index < count; ++index) {
        std::string path = names[index];
        replaceFirst(path, "%SYSTEM%", systemFolder);
        replaceFirst(path, "%APPDIR%", programFiles);
        pkcs11Module = LoadLibraryA(path.c_str());
        pkcs11Table = nullptr;
        if (pkcs11Module == nullptr) {
            traceNotLoaded(path, loaderFailure());
        } else if (isThisModule(pkcs11Module)) {
            // Forwarding to ourselves would call C_Initialize until the stack overflows.
            FreeLibrary(pkcs11Module);
            pkcs11Module = nullptr;
            traceNotLoaded(path, "the forwarding module itself");
        }
        if (pkcs11Module != nullptr) {
            traceLog("PKCS#11 library loaded: %s", loadedFile(pkcs11Module, path).c_str());
            return;
        }
    }
}

// The application's title: the executable's file name without its extension.
std::string applicationTitle() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string name = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
    name = name.substr(name.rfind('/') + 1);
    const std::string::size_type dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}

// Through the program's own message box when the program offers it (its dialog layer shows
// the box), else through this module's.
void showErrorBox(const char* text) {
    using ProgramMessageBox = int (*)(const char*, const char*, unsigned);
    const std::string caption = applicationTitle();
    if (const auto programBox = reinterpret_cast<ProgramMessageBox>(dlsym(RTLD_DEFAULT, "quilmoProgramMessageBox"))) {
        programBox(text, caption.c_str(), MB_OK | MB_ICONERROR);
    } else {
        MessageBoxA(nullptr, text, caption.c_str(), MB_OK | MB_ICONERROR);
    }
}

void loadPKCS11Module() {
    if (pkcs11Module != nullptr) {
        return;
    }
    struct stat status {};
    // Only a regular file is an ini file: a FIFO or a device in its place counts as missing.
    if (stat(platform::nativePath(iniFile).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        tryPKCS11Modules(static_cast<int>(std::size(defaultModules)), defaultModules);
    } else {
        // While the file exists it alone decides, even when it names nothing.
        for (int number = 1;; ++number) {
            char key[32];
            std::snprintf(key, sizeof key, "Library%d", number);
            char library[MAX_PATH] = "";
            GetPrivateProfileStringA("SmartCardDynLoad", key, "", library, MAX_PATH, iniFile);
            if (library[0] == '\0') {
                break;
            }
            const char* const candidate = library;
            tryPKCS11Modules(1, &candidate);
            if (pkcs11Module != nullptr) {
                return;
            }
        }
    }
    if (pkcs11Module == nullptr) {
        showErrorBox("Error: PKCS#11 dynamic link library not found!\n\n\nApplication will be closed!");
        std::exit(-2);
    }
}

// The library's entry point of that name, looked up on every call so that a call always
// reaches the library loaded at that moment.
template <typename Function>
Function entryPoint(const char* name) {
    return reinterpret_cast<Function>(GetProcAddress(pkcs11Module, name));
}

// A module need export no more than C_GetFunctionList (p11-kit's proxy exports nothing else):
// a standard function it does not export is taken from its own function table.
template <typename Function>
Function standardEntryPoint(const char* name, std::size_t tableOffset) {
    if (const auto function = entryPoint<Function>(name)) {
        return function;
    }
    if (pkcs11Table == nullptr) {
        const auto getFunctionList = entryPoint<CK_C_GetFunctionList>("C_GetFunctionList");
        CK_FUNCTION_LIST_PTR table = nullptr;
        if (getFunctionList == nullptr || getFunctionList(&table) != CKR_OK || table == nullptr) {
            return nullptr;
        }
        pkcs11Table = table;
    }
    Function function = nullptr;
    std::memcpy(&function, reinterpret_cast<const unsigned char*>(pkcs11Table) + tableOffset, sizeof function);
    return function;
}

#define QUILMO_STANDARD_ENTRY_POINT(name) standardEntryPoint<CK_##name>(#name, offsetof(CK_FUNCTION_LIST, name))

using CK_C_UnblockPIN = decltype(&C_UnblockPIN);

}  // namespace

bool isPKCS11Initialized() { return pkcs11Initialized; }

using quilmo::pkcs11::guarded;

// The library's entry point, found by lookup, called with the caller's arguments as they are.
#define QUILMO_CALL_LIBRARY(lookup, args)  \
    const auto function = lookup;          \
    if (function == nullptr) {             \
        return CKR_FUNCTION_NOT_SUPPORTED; \
    }                                      \
    return function args;

// Answers CKR_GENERAL_ERROR while no library is loaded.
#define QUILMO_FORWARD_LOADED_TO(lookup, name, params, args) \
    CK_RV name params {                                      \
        return guarded([&]() -> CK_RV {                      \
            if (pkcs11Module == nullptr) {                   \
                return CKR_GENERAL_ERROR;                    \
            }                                                \
            QUILMO_CALL_LIBRARY(lookup, args)                \
        });                                                  \
    }
#define QUILMO_FORWARD_LOADED(name, params, args) \
    QUILMO_FORWARD_LOADED_TO(QUILMO_STANDARD_ENTRY_POINT(name), name, params, args)
// A function outside the standard's table can only be exported.
#define QUILMO_FORWARD_EXPORTED(name, params, args) \
    QUILMO_FORWARD_LOADED_TO(entryPoint<CK_##name>(#name), name, params, args)

// Loads the library first when none is loaded.
#define QUILMO_FORWARD_LOADING(name, params, args)                       \
    CK_RV name params {                                                  \
        return guarded([&]() -> CK_RV {                                  \
            loadPKCS11Module();                                          \
            QUILMO_CALL_LIBRARY(QUILMO_STANDARD_ENTRY_POINT(name), args) \
        });                                                              \
    }

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR /*pInitArgs*/) {
    return guarded([]() -> CK_RV {
        // The ini file and the candidates are examined anew on every call; a library loaded
        // before stays loaded.
        pkcs11Module = nullptr;
        loadPKCS11Module();
        const auto function = QUILMO_STANDARD_ENTRY_POINT(C_Initialize);
        if (function == nullptr) {
            return CKR_FUNCTION_NOT_SUPPORTED;
        }
        // The program uses the library from one thread, so it passes no locking arguments.
        const CK_RV rv = function(nullptr);
        if (rv == CKR_OK) {
            pkcs11Initialized = true;
        }
        return rv;
    });
}

CK_RV C_Finalize(CK_VOID_PTR /*pReserved*/) {
    return guarded([]() -> CK_RV {
        if (pkcs11Module == nullptr) {
            pkcs11Initialized = false;
            return CKR_GENERAL_ERROR;
        }
        const auto function = QUILMO_STANDARD_ENTRY_POINT(C_Finalize);
        if (function == nullptr) {
            pkcs11Initialized = false;
            return CKR_FUNCTION_NOT_SUPPORTED;
        }
        const CK_RV rv = function(nullptr);
        FreeLibrary(pkcs11Module);
        pkcs11Module = nullptr;
        pkcs11Table = nullptr;
        pkcs11Initialized = false;
        return rv;
    });
}

QUILMO_PKCS11_FIRST_CALLS(QUILMO_FORWARD_LOADING)
QUILMO_PKCS11_PLAIN(QUILMO_FORWARD_LOADED)
QUILMO_PKCS11_SPECIAL_IN_STANDIN(QUILMO_FORWARD_LOADED)
QUILMO_PKCS11_MODULE_ONLY(QUILMO_FORWARD_EXPORTED)

}  // extern "C"

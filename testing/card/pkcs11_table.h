// A PKCS#11 library's function table built by looking up each entry point by name.
//
// SoftHSM2 fills the table it hands out through C_GetFunctionList with relocations against
// its exported names, so in a process that also exports C_Initialize and friends (the
// program, which is itself a PKCS#11 module) those entries would point back into the
// program. Looking each name up through the library's own handle always reaches SoftHSM2.
#pragma once

#include "smartcard/module/pkcs11_functions.h"

#include <p11-kit/pkcs11.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace quilmo::testing {

inline const char* defaultSoftHsmModule() { return "/usr/lib/softhsm/libsofthsm2.so"; }

// Loads the library (kept loaded for the life of the process) and fills the table by name;
// an entry point the library lacks stays null. Throws when the library does not load.
inline CK_FUNCTION_LIST loadPkcs11Table(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw std::runtime_error("cannot load " + path + ": " + (reason ? reason : "unknown error"));
    }
    CK_FUNCTION_LIST table{};
    table.version = {2, 40};
#define QUILMO_LOOKUP(name, params, args) table.name = reinterpret_cast<CK_##name>(dlsym(handle, #name));
    QUILMO_PKCS11_STANDARD(QUILMO_LOOKUP)
#undef QUILMO_LOOKUP
    return table;
}

}  // namespace quilmo::testing

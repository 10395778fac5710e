// The program's own PKCS#11 module (libquilmo_pkcs11.so), taken in as a library of its own
// rather than linked: its C_* names then stay out of the process's global scope, so that a
// card module calling its own functions by name (OpenSC does) reaches them and not ours. The
// program calls the module's exported entry points through this table.
#pragma once

#include "smartcard/module/pkcs11_functions.h"

#include <windows.h>

#include <memory>
#include <type_traits>

class CProgramModule {
public:
    // Looked for in $QUILMO_LIBRARY_DIR when that is set, else beside the running program.
    static constexpr const char* fileName = "libquilmo_pkcs11.so";

    // The module of this process, opened at the first call and kept until the process ends.
    // A module that cannot be opened, or that lacks one of its entry points, is reported in an
    // error box and ends the process with exit code -2, as a missing card library does.
    static const CProgramModule& get();

    bool (*isPKCS11Initialized)() = nullptr;
#define QUILMO_EXPORTED_ENTRY(name, params, args) CK_RV(*name) params = nullptr;
    QUILMO_PKCS11_LIFECYCLE(QUILMO_EXPORTED_ENTRY)
    QUILMO_PKCS11_FIRST_CALLS(QUILMO_EXPORTED_ENTRY)
    QUILMO_PKCS11_PLAIN(QUILMO_EXPORTED_ENTRY)
    QUILMO_PKCS11_SPECIAL_IN_STANDIN(QUILMO_EXPORTED_ENTRY)
    QUILMO_PKCS11_MODULE_ONLY(QUILMO_EXPORTED_ENTRY)
#undef QUILMO_EXPORTED_ENTRY

    CProgramModule(const CProgramModule&) = delete;
    CProgramModule& operator=(const CProgramModule&) = delete;

private:
    CProgramModule();

    struct Release {
        void operator()(HMODULE library) const { FreeLibrary(library); }
    };
    std::unique_ptr<std::remove_pointer_t<HMODULE>, Release> library_;
};

/*
 * Opens the program's own PKCS#11 module once per process and fills CProgramModule's
 * function-pointer table from its exports. get() returns a function-local static, so the
 * constructor runs only on the first call. The constructor loads the file from
 * platform::ownLibraryFolder(), then binds every entry that the QUILMO_PKCS11_* lists name. Every
 * failure goes through moduleUnusable, which exits, so any object that get() returns has all of
 * its pointers bound.
 */
#include "smartcard/program_module.h"

#include "common/diagnostics.h"

#include <platform/resources.h>

#include <cstdlib>
#include <string>

namespace {

// Never returns: the message is traced, shown in a modal box, and the process exits with -2, so
// callers need no failure path.
[[noreturn]] void moduleUnusable(const std::string& path, const std::string& reason) {
    const std::string text = "Error: PKCS#11 module " + path + " " + reason +
                             "!\n\nInstall it beside the program, or name its folder in QUILMO_LIBRARY_DIR."
                             "\n\nApplication will be closed!";
    traceLog("%s", text.c_str());
    MessageBoxA(nullptr, text.c_str(), platform::res::applicationTitle(), MB_OK | MB_ICONERROR);
    std::exit(-2);
}

}  // namespace

const CProgramModule& CProgramModule::get() {
    static const CProgramModule module;
    return module;
}

CProgramModule::CProgramModule() {
    const std::string path = platform::ownLibraryFolder() + "/" + fileName;
    // LoadLibraryA opens it RTLD_LOCAL, so its names never bind a card module's own calls.
    library_.reset(LoadLibraryA(path.c_str()));
    if (library_ == nullptr) {
        moduleUnusable(path, GetLastError() == ERROR_MOD_NOT_FOUND ? "not found" : "cannot be loaded");
    }
    // Casts each found address to the exact pointer type of the field it is given, so one lambda
    // serves every signature; a name that is not found ends the process.
    const auto bind = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(GetProcAddress(library_.get(), name));
        if (entry == nullptr) {
            moduleUnusable(path, std::string("has no entry point ") + name);
        }
    };
    // Looked up by the symbol spelled here, not by the stringised field name that the list entries
    // below use.
    bind(isPKCS11Initialized, "_Z19isPKCS11Initializedv");
// Each list entry expands to bind(field, "field"), so the field name and the exported name are the
// same token.
#define QUILMO_BIND_ENTRY(name, params, args) bind(name, #name);
    QUILMO_PKCS11_LIFECYCLE(QUILMO_BIND_ENTRY)
    QUILMO_PKCS11_FIRST_CALLS(QUILMO_BIND_ENTRY)
    QUILMO_PKCS11_PLAIN(QUILMO_BIND_ENTRY)
    QUILMO_PKCS11_SPECIAL_IN_STANDIN(QUILMO_BIND_ENTRY)
    QUILMO_PKCS11_MODULE_ONLY(QUILMO_BIND_ENTRY)
#undef QUILMO_BIND_ENTRY
}

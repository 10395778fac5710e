#include "win/types.h"

#include <dlfcn.h>

// The program's thread-local last error. Shared libraries of the layer that the program loads
// (the layer's "cryptui.dll") carry their own copy of this file; every copy uses the
// program's slot when the program exports it (see platform/CMakeLists.txt), so a failure a
// library reports is what the program's GetLastError sees, as with Windows DLLs.
extern "C" DWORD* quilmoThreadLastError() {
    static thread_local DWORD error = ERROR_SUCCESS;
    return &error;
}

namespace {
DWORD* slot() {
    static const auto shared = [] {
        auto found = reinterpret_cast<DWORD* (*)()>(dlsym(RTLD_DEFAULT, "quilmoThreadLastError"));
        return found != nullptr ? found : &quilmoThreadLastError;
    }();
    return shared();
}
}  // namespace

DWORD GetLastError() { return *slot(); }

void SetLastError(DWORD error) { *slot() = error; }

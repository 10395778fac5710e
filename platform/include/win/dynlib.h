// Dynamic libraries: LoadLibraryA, GetProcAddress and FreeLibrary over the shared-object
// loader. Backslashes in a path are read as path separators; a bare file name (no separator)
// is found by the loader's normal search (LD_LIBRARY_PATH, the cache, the system folders).
// Windows libraries the layer provides itself ("cryptui.dll": libquilmo-cryptui.so) are
// loaded from $QUILMO_LIBRARY_DIR when that is set, else from the running program's folder.
#pragma once

#include "win/types.h"

#include <string>

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

// The generic function-pointer type; callers cast it to the entry point's own type.
using FARPROC = void (*)();

// The library's handle, or null with the last error set: ERROR_MOD_NOT_FOUND when no such
// file exists, ERROR_BAD_EXE_FORMAT when it exists but cannot be loaded,
// ERROR_INVALID_PARAMETER for a null or empty name.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);

// The address of the named entry point that the library itself defines (not one of the
// libraries it depends on or that were loaded before it), or null with ERROR_PROC_NOT_FOUND
// (ERROR_INVALID_HANDLE for a null module).
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Drops one reference; the library is unloaded with the last one.
BOOL FreeLibrary(HMODULE hLibModule);

namespace platform {

// The folder of the libraries that come with the program (the layer's, the program's PKCS#11
// module): $QUILMO_LIBRARY_DIR when that is set, else the running program's folder; empty
// when neither can be told.
std::string ownLibraryFolder();

}  // namespace platform

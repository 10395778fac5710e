// The two system folders the program asks for, mapped to configured Linux folders:
// the system folder is $QUILMO_SYSTEM_DIR (default /usr/lib) and the Program Files folder
// is $QUILMO_PROGRAM_FILES_DIR (default /opt). Both are given without a trailing separator.
#pragma once

#include "win/types.h"

#define CSIDL_PROGRAM_FILES 0x0026

// Copies the system folder into the buffer. Returns its length without the terminating
// zero; when the buffer is too small, the size needed (zero included) and nothing copied.
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);

// Copies the folder of the given kind into pszPath (room for MAX_PATH characters). Only
// CSIDL_PROGRAM_FILES is known. With fCreate the folder is created when it is missing.
// FALSE for another kind, a folder too long for MAX_PATH, or one that cannot be created.
BOOL SHGetSpecialFolderPathA(HWND hwndOwner, LPSTR pszPath, int csidl, BOOL fCreate);

// Temporary files, file deletion and ini files.
//
// Paths may use backslashes: they are read as separators, so ".\\libp11.ini" names the file
// in the current directory. A name without any folder part is also taken from the current
// directory (there is no Windows folder here).
#pragma once

#include "win/types.h"

#include <string>

// The temporary folder with a trailing '/': $TMPDIR when set, else /tmp. Returns the length
// without the terminator, or, when the buffer is too small, the size it needs including the
// terminator (the buffer is then left alone).
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);

// Forms "<folder>/<prefix, at most 3 characters><hexadecimal number>.tmp" in a buffer of
// MAX_PATH characters. With uUnique 0 it picks an unused number and creates the empty file
// (mode 0600, never following an existing name); otherwise it only forms the name. Returns
// the number used, or 0 with the last error set.
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName);

BOOL DeleteFileA(LPCSTR lpFileName);

// Reads one key of one section (both compared without regard to ASCII case). The value has
// surrounding blanks removed, and one pair of matching surrounding quotes. A missing file,
// section or key gives the default (null reads as empty, trailing blanks removed). Copies at
// most nSize - 1 characters and a terminator; returns the number of characters copied.
// Listing sections or keys (a null section or key name) is not provided: it gives an empty
// result with ERROR_INVALID_PARAMETER.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName);

namespace platform {
// A Windows path as a native one: backslashes become '/'.
std::string nativePath(const char* path);
}  // namespace platform

// Data protection for the current user: CryptProtectData and CryptUnprotectData.
//
// The data is sealed with AES-256-GCM under a key of 32 random bytes kept in
// ${XDG_CONFIG_HOME:-$HOME/.config}/quilmo/protect.key (file 0600, folder 0700), made on the
// first CryptProtectData of the user. Only this user's processes can read the key, so only
// they can open the data; a changed or truncated blob, a blob made under another key, or
// other optional entropy fails to open. Losing the key file makes existing blobs unreadable.
//
// Blob layout: version byte 1, 12-byte nonce, ciphertext (as long as the data), 16-byte tag.
// The version byte and the optional entropy are authenticated with the data.
#pragma once

#include "wincrypt.h"

using DATA_BLOB = CRYPTOAPI_BLOB;
using PDATA_BLOB = CRYPTOAPI_BLOB*;

using HLOCAL = HANDLE;

#define CRYPTPROTECT_UI_FORBIDDEN 0x1
#define CRYPTPROTECT_LOCAL_MACHINE 0x4

// Descriptions and prompts are not kept; the types exist for the functions' shape.
struct CRYPTPROTECT_PROMPTSTRUCT;

// Seals pDataIn. pDataOut->pbData is allocated here and released with LocalFree. Flags may
// hold CRYPTPROTECT_UI_FORBIDDEN only (no prompt is ever shown); machine-wide protection is
// not offered. The description is ignored. FALSE with ERROR_INVALID_PARAMETER for bad
// arguments or flags, with the error of the file system when the key cannot be made or read.
BOOL CryptProtectData(DATA_BLOB* pDataIn, const wchar_t* szDataDescr, DATA_BLOB* pOptionalEntropy, void* pvReserved,
                      CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);

// Opens a blob of CryptProtectData. *ppszDataDescr, when asked for, is set to null. FALSE with
// ERROR_INVALID_DATA when the blob does not open (changed, other key, other entropy), with
// ERROR_FILE_NOT_FOUND when the user has no key yet.
BOOL CryptUnprotectData(DATA_BLOB* pDataIn, wchar_t** ppszDataDescr, DATA_BLOB* pOptionalEntropy, void* pvReserved,
                        CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);

// Releases memory that the functions above allocated; returns null.
HLOCAL LocalFree(HLOCAL hMem);

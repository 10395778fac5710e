// The registry (advapi32 subset), kept in ".reg" text files.
//
// HKEY_CURRENT_USER lives in $QUILMO_HKCU_FILE, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/quilmo/hkcu.reg (mode 0600, folder 0700);
// HKEY_LOCAL_MACHINE in $QUILMO_HKLM_FILE, else /etc/quilmo/hklm.reg (mode 0644).
// A missing file is an empty hive. Every call reads the file afresh, so a handle sees what
// other processes wrote. A write takes an exclusive flock on "<file>.lock", reads the file
// again under the lock, and replaces it atomically (temporary file in the same folder, fsync,
// rename), so concurrent writers never lose each other's changes and a crash never leaves a
// half-written hive.
//
// Subkeys are enumerated in the order their sections stand in the file, which is the order
// in which they were created. Names of keys and values compare without regard to ASCII case.
//
// A file that cannot be parsed (bad syntax, truncated, not UTF-8, larger than 16 MiB, not a
// regular file) gives ERROR_REGISTRY_CORRUPT to every call that needs it, and is never
// overwritten. Opening a key with any write right on a hive whose file (or folder) this user
// may not write gives ERROR_ACCESS_DENIED, as a standard user gets for machine keys.
//
// Handles are process-local objects; they hold no descriptor, so bInheritHandle is kept but
// has nothing to pass on. Security descriptors, volatile keys and links are not supported.
#pragma once

#include "win/types.h"

#include <string>

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000UL)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001UL)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002UL)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003UL)))

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_ALL 0x10000000L

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_RESERVED 0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_OPTION_CREATE_LINK 0x00000002L
#define REG_OPTION_BACKUP_RESTORE 0x00000004L
#define REG_OPTION_OPEN_LINK 0x00000008L

#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LONG RegCloseKey(HKEY hKey);

namespace platform {
// The files that hold the two hives, as the environment chooses them now.
std::string registryFileCurrentUser();
std::string registryFileLocalMachine();
}  // namespace platform

// The certificate manager of "cryptui.dll", which this layer provides as its own library
// (libquilmo-cryptui.so, found by LoadLibraryA under the name "cryptui.dll"). Callers look the
// entry point up with GetProcAddress, as on Windows.
#pragma once

#include "win/types.h"

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif

// What the manager is opened with. dwSize is the record's size as the caller was built:
// 20 for the 32-bit layout (five 4-byte fields), or sizeof(CRYPTUI_CERT_MGR_STRUCT).
struct CRYPTUI_CERT_MGR_STRUCT {
    DWORD dwSize;
    HWND hwndParent;            // the manager is modal over this window (may be null)
    DWORD dwFlags;              // 0: the user's stores
    const char16_t* pwszTitle;  // null: the manager's own title
    LPCSTR pszInitUsageOID;     // null: no usage filter
};
using PCRYPTUI_CERT_MGR_STRUCT = CRYPTUI_CERT_MGR_STRUCT*;
using PCCRYPTUI_CERT_MGR_STRUCT = const CRYPTUI_CERT_MGR_STRUCT*;

// The 32-bit record size that callers built for Windows pass.
#define CRYPTUI_CERT_MGR_STRUCT_SIZE_32 20

// Runs the manager modally until the user closes it: TRUE; FALSE with the last error set
// (ERROR_INVALID_PARAMETER for a missing or too small record, ERROR_INVALID_WINDOW_HANDLE
// for a parent that is no window of this process).
extern "C" BOOL CryptUIDlgCertMgr(PCCRYPTUI_CERT_MGR_STRUCT pCryptUICertMgr);
using PFN_CRYPTUI_DLG_CERT_MGR = BOOL (*)(PCCRYPTUI_CERT_MGR_STRUCT);

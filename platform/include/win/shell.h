// The shell's "open" verb: an http or https address is handed to the desktop's handler
// (xdg-open); anything else names a program, started with the parameters split by the
// Windows rules and never through a shell (see win/process.h for the mapped Windows
// commands and where programs are found). A program is first looked for in the given
// folder, which also becomes its working folder. The show command has no meaning here and
// is ignored.
#pragma once

#include "win/process.h"
#include "win/types.h"

#include "win/show.h"

// Results of ShellExecuteA (as an HINSTANCE; above 32 means success) and hInstApp.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

#define SEE_MASK_DEFAULT 0x00000000
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_FLAG_NO_UI 0x00000400

struct SHELLEXECUTEINFOA {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpFile;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};
using LPSHELLEXECUTEINFOA = SHELLEXECUTEINFOA*;

// Opens the file or address. Returns a value above 32 on success, else an SE_ERR_ code.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                        INT nShowCmd);

// As ShellExecuteA; with SEE_MASK_NOCLOSEPROCESS hProcess receives the started process's
// handle (null when none was started). FALSE on failure, with GetLastError and hInstApp set.
BOOL ShellExecuteExA(SHELLEXECUTEINFOA* pExecInfo);

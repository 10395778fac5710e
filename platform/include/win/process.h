// Processes: start a program with a Windows-style command line, wait for it, close its
// handles. Programs run through posix_spawn, never through a shell: the command line is
// split into arguments by the Windows rules (blanks separate, double quotes group,
// backslashes escape only before a quote).
//
// Commands of the Windows system that the program uses are mapped onto this port:
//   "taskkill [/F] [/T] /IM <image>" is carried out by the layer itself: every process of the
//     user whose name is <image> (the process name; a name ending in ".exe" also matches the
//     same name without it; a name the kernel cut to 15 characters matches when the program
//     file bears the whole name, or when that file cannot be read) is ended - with /F by
//     SIGKILL, else by SIGTERM - with /T together with all its descendants; this process and
//     its ancestors are never touched. A process is signalled only while its number still
//     names the process found (the same start time and name). The call returns as soon as
//     they are gone (waiting at most 5 seconds); its handle is then already signalled.
//   "rundll32.exe cryptext.dll,CryptExtOpenCER <file>" starts the port's certificate viewer
//     "quilmo-certview <file>".
// Port programs ("quilmo-certview") are looked for in $QUILMO_TOOLS_DIR, then in the folder of
// the running program, then on PATH. Any other program is a path (relative to the working
// folder) when it holds a slash, else found on PATH; a name ending in ".exe" that is not found
// is tried again without the extension.
#pragma once

#include "win/types.h"

// Window and console settings of the new process; read for nothing here but its size.
struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_TIMEOUT 0x00000102L
#define WAIT_FAILED 0xFFFFFFFF

// Starts the program named by lpApplicationName, or else by the first word of lpCommandLine,
// with the command line's words as its arguments, in lpCurrentDirectory (or this process's
// folder). The process and thread handles both stand for the new process; close both.
// Environment blocks and creation flags are not supported: pass null and 0.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

// Waits until the process of the handle has ended (WAIT_OBJECT_0) or the time has passed
// (WAIT_TIMEOUT); INFINITE waits without limit. WAIT_FAILED for a handle that is not open.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// Closes a handle. The process itself runs on; once ended it is reaped in the background.
BOOL CloseHandle(HANDLE hObject);

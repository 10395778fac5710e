// The application object: runs the main dialog as the whole life of the program.
#pragma once

#include <afxwin.h>

class CMorwickApp : public CWinApp {
public:
    CMorwickApp();

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CMorwickApp theApp;

// Set at the program's start: the process never dumps core (it holds the TLS key's pass
// phrase and, for a moment, PINs), and an allocation that cannot be met ends the program
// through reportOutOfMemory.
void protectProcess();

// The fatal-error report "Out of memory" (exit code 1).
[[noreturn]] void reportOutOfMemory();

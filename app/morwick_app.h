// The application object: runs the main dialog as the whole life of the program.
#pragma once

#include <afxwin.h>

class CMorwickApp : public CWinApp {
public:
    CMorwickApp();

    void ProtectProcess() override;
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CMorwickApp theApp;

// Set at the program's start, before the toolkit: the process never dumps core (it holds the
// TLS key's pass phrase and, for a moment, PINs), and an allocation that cannot be met, or a
// std::bad_alloc that nothing catches, ends the program through reportOutOfMemory.
void protectProcess();

// The end on an allocation that cannot be met, from any thread, in bounded time: the
// credential files removed, the fatal-error report "Out of memory" written to the trace log
// and standard error without the heap, then its box where that is safe (on the application's
// thread, holding no lock of ours) and exit code 1 (at once, without exit handlers, where the
// box is not safe).
[[noreturn]] void reportOutOfMemory();

// Where the toolkit could not make its keyboard map, no key reaches a window, and the main
// window and the PIN prompt would wait for ever: the fatal-error report says so (its box is
// answered with the mouse) and the program ends with exit code 1. Called before the main window
// and before a renewal starts; returns when the keyboard works.
void endUnlessTheKeyboardWorks();

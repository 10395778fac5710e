/*
 * MessageBoxA passes the box to a backend installed through setMessageBoxBackend, with a null text
 * replaced by "" and a null caption by "Error". Without a backend it prints the caption and text
 * to standard error and returns the first button of the box's button set.
 */
#include "win/user.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<platform::MessageBoxBackend> currentBackend{nullptr};

int defaultButton(UINT type) {
    // The low four bits name the button set. Any set not listed here answers IDOK.
    switch (type & 0x0f) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return IDYES;
    case MB_RETRYCANCEL:
        return IDRETRY;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        return IDOK;
    }
}

}  // namespace

platform::MessageBoxBackend platform::setMessageBoxBackend(MessageBoxBackend backend) {
    return currentBackend.exchange(backend);
}

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    if (auto backend = currentBackend.load()) {
        return backend(hWnd, lpText ? lpText : "", lpCaption ? lpCaption : "Error", uType);
    }
    std::fprintf(stderr, "[%s]\n%s\n", lpCaption ? lpCaption : "Error", lpText ? lpText : "");
    std::fflush(stderr);
    return defaultButton(uType);
}

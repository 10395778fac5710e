#include <windows.h>

// The PKCS#11 module carries a private copy of the platform layer, whose message box cannot
// reach the backend the program installs (the dialog layer's). The module therefore shows its
// box through this function of the program when the program has it (programs that link the
// module export it, see module/module.cmake) and through its own copy otherwise.
extern "C" int quilmoProgramMessageBox(const char* text, const char* caption, unsigned type) {
    return MessageBoxA(nullptr, text, caption, type);
}

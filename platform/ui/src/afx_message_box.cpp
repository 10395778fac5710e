/*
 * Lets the layer obtain its main window through a replaceable provider, and shows the framework's
 * message boxes on that window under the application's title.
 */
#include <atomic>

#include "afxwin.h"
#include "platform/framework.h"
#include "platform/resources.h"

namespace {
// Atomic, as the provider may be set and read on different threads; null means no main window.
std::atomic<platform::MainWindowProvider> provider{nullptr};
}

void platform::setMainWindowProvider(MainWindowProvider newProvider) { provider = newProvider; }

HWND platform::mainWindow() {
    auto current = provider.load();
    return current != nullptr ? current() : nullptr;
}

// Boxes given no icon get one by button set: MB_YESNO gains MB_ICONQUESTION, MB_OK gains
// MB_ICONEXCLAMATION. Other types keep theirs; the help id is ignored.
int AfxMessageBox(LPCSTR text, UINT type, UINT) {
    // Framework boxes without an icon style get one that fits their buttons.
    if ((type & 0xF0) == 0) {
        switch (type & 0x0F) {
        case MB_OK:
        case MB_OKCANCEL:
        case MB_ABORTRETRYIGNORE:
        case MB_RETRYCANCEL:
            type |= MB_ICONEXCLAMATION;
            break;
        case MB_YESNO:
        case MB_YESNOCANCEL:
            type |= MB_ICONQUESTION;
            break;
        default:
            break;
        }
    }
    return MessageBoxA(platform::mainWindow(), text, platform::res::applicationTitle(), type);
}

int AfxMessageBox(UINT promptId, UINT type, UINT helpId) {
    CString prompt;
    prompt.LoadString(promptId);
    return AfxMessageBox(prompt, type, helpId);
}

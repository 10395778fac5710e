// A program that opens one window through the framework's own start (quilmo_winmain) and
// keeps it open until it is ended: the test dialog, or a message box when
// QUILMO_CAPTION_WINDOW is "message". The window-title test reads its caption from the X
// server.
#include <cstdlib>
#include <cstring>

#include "afxwin.h"
#include "test_resources.h"

namespace {

class CCaptionApp : public CWinApp {
public:
    BOOL InitInstance() override {
        const char* kind = std::getenv("QUILMO_CAPTION_WINDOW");
        if (kind != nullptr && std::strcmp(kind, "message") == 0) {
            MessageBoxA(nullptr, "Tekst poruke", "Naslov poruke", MB_OK | MB_ICONINFORMATION);
        } else {
            CDialog dialog(IDD_TEST);
            dialog.DoModal();
        }
        return FALSE;
    }
};

CCaptionApp theApp;

}  // namespace

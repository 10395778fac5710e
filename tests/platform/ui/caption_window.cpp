// A program that opens one window through the framework's own start (quilmo_winmain) and
// keeps it open until it is ended: the test dialog, or a message box when
// QUILMO_CAPTION_WINDOW is "message". The window-title test reads its caption from the X
// server.
//
// With "cover" it opens the picture dialog and, once that is up, a message box over it that
// closes by itself; then it blocks its thread, as the program does in the service call, until
// a line comes on standard input. It writes "blocked" when it starts to block and "idle" once
// its event loop has run again for a while, so that the test can compare the screen in both.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "afxwin.h"
#include "test_resources.h"

namespace {

void say(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

class CCoverDlg : public CDialog {
public:
    CCoverDlg() : CDialog(IDD_PAINT) {}

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        QTimer::singleShot(500, [this] { cover(); });
        return TRUE;
    }

private:
    void cover() {
        QTimer::singleShot(500, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->close();
        });
        ::MessageBoxA(m_hWnd, "Poruka preko slike, koja se sama zatvara", "Naslov poruke", MB_OK | MB_ICONINFORMATION);
        say("blocked");
        char line[16];
        if (std::fgets(line, sizeof line, stdin) == nullptr) {
            line[0] = '\0';
        }
        QTimer::singleShot(500, [] { say("idle"); });
    }
};

class CCaptionApp : public CWinApp {
public:
    BOOL InitInstance() override {
        const char* kind = std::getenv("QUILMO_CAPTION_WINDOW");
        if (kind != nullptr && std::strcmp(kind, "cover") == 0) {
            CCoverDlg dialog;
            dialog.DoModal();
        } else if (kind != nullptr && std::strcmp(kind, "message") == 0) {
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

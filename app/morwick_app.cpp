#include "app/morwick_app.h"

#include "app/credentials.h"
#include "app/morwick_dlg.h"
#include "common/diagnostics.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

void protectProcess() {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::set_new_handler([] { reportOutOfMemory(); });
}

void reportOutOfMemory() {
    static std::atomic<bool> reporting{false};
    if (reporting.exchange(true)) {
        // The report itself found no memory: the plain text, and the report's exit code.
        static const char text[] = "Unexpected system error:\nOut of memory\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
        std::_Exit(1);
    }
    checkFatal(0, "Out of memory");
    std::_Exit(1);
}

BEGIN_MESSAGE_MAP(CMorwickApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CMorwickApp::CMorwickApp() = default;

BOOL CMorwickApp::InitInstance() {
    protectProcess();
    try {
        traceLog("---------- Application entry ---------");
        AfxEnableControlContainer();
        AfxInitRichEdit();
        loadCredentials();
        CMorwickDlg dialog;
        m_pMainWnd = &dialog;
        dialog.DoModal();
        // The dialog is gone once this returns; the framework must not reach it through here.
        m_pMainWnd = nullptr;
    } catch (const std::bad_alloc&) {
        m_pMainWnd = nullptr;
        reportOutOfMemory();
    }
    return FALSE;
}

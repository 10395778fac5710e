#include "app/morwick_app.h"

#include "app/credentials.h"
#include "app/morwick_dlg.h"
#include "common/diagnostics.h"

#include <platform/framework.h>
#include <platform/own_lock.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

void protectProcess() {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::set_new_handler([] { reportOutOfMemory(); });
}

void reportOutOfMemory() {
    // The credential files go first, whatever follows.
    removeCredentialFilesAtEnd();
    static std::atomic<pid_t> reporter{0};
    static std::atomic<bool> written{false};
    pid_t first = 0;
    if (!reporter.compare_exchange_strong(first, gettid())) {
        // A report is under way: on this thread it was written before it ran out of memory
        // itself; another thread's is given a moment to be written.
        for (int waited = 0; first != gettid() && !written && waited < 1000; ++waited) {
            const timespec pause{0, 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        _exit(1);
    }
    writeFatalReport("Out of memory");
    written = true;
    // The box needs the application's thread; and a lock of ours that this thread holds could
    // be waited for by the box or by the exit handlers after it.
    if (platform::onApplicationThread() && !platform::holdsOwnLock()) showFatalReport("Out of memory");
    _exit(1);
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
        releaseCertificateList();
    } catch (const std::bad_alloc&) {
        m_pMainWnd = nullptr;
        reportOutOfMemory();
    }
    return FALSE;
}

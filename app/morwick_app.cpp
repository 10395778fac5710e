#include "app/morwick_app.h"

#include "app/credentials.h"
#include "app/morwick_dlg.h"
#include "common/diagnostics.h"

BEGIN_MESSAGE_MAP(CMorwickApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CMorwickApp::CMorwickApp() = default;

BOOL CMorwickApp::InitInstance() {
    traceLog("---------- Application entry ---------");
    AfxEnableControlContainer();
    AfxInitRichEdit();
    loadCredentials();
    CMorwickDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    // The dialog is gone once this returns; the framework must not reach it through here.
    m_pMainWnd = nullptr;
    return FALSE;
}

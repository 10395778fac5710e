#include "app/renewal_end_dlg.h"

#include "res/resource.h"

#include <windows.h>

BEGIN_MESSAGE_MAP(CRenewalEndDlg, CDialog)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CRenewalEndDlg::CRenewalEndDlg(CWnd* pParent) : CDialog(IDD_RENEWAL_END, pParent) {}

CRenewalEndDlg::~CRenewalEndDlg() = default;

void CRenewalEndDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_END_ICON, m_icon);
    DDX_Control(pDX, IDC_END_TEXT, m_text);
}

BOOL CRenewalEndDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    // The title and the expiry sentence are decoration: whatever fails here, the dialog
    // still shows its message and its link.
    try {
        LOGFONTA logFont{};
        const auto titleFont = reinterpret_cast<HGDIOBJ>(SendDlgItemMessage(IDC_END_TITLE, WM_GETFONT));
        GetObjectA(titleFont, sizeof(logFont), &logFont);
        logFont.lfWeight = FW_BOLD;
        logFont.lfHeight = 20;
        m_titleFont.DeleteObject();
        m_titleFont.CreateFontIndirect(&logFont);
        SendDlgItemMessage(IDC_END_TITLE, WM_SETFONT, reinterpret_cast<WPARAM>(m_titleFont.GetSafeHandle()), TRUE);

        CString prefix;
        CString suffix;
        prefix.LoadString(IDS_EXPIRY_PREFIX);
        suffix.LoadString(IDS_EXPIRY_SUFFIX);
        const CString sentence = prefix + expiryText + suffix;
        // The template has no place for the sentence yet, so it is shown nowhere.
        if (CWnd* expiry = GetDlgItem(IDC_END_EXPIRY); expiry != nullptr) {
            expiry->SetWindowText(sentence);
        }
    } catch (...) {
    }

    m_icon.SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(LoadIconA(nullptr, IDI_INFORMATION)), 0);

    m_text.enableLinks(true);
    m_text.setLinkCallback(&CRenewalEndDlg::onLinkCallback, this);
    CString message;
    message.LoadString(IDS_RENEWAL_SUCCESS);
    m_text.setMarkupText(message);
    return TRUE;
}

void CRenewalEndDlg::OnOK() { CDialog::OnOK(); }

HBRUSH CRenewalEndDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    HBRUSH brush = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    if (pWnd != nullptr && pWnd->GetDlgCtrlID() == IDC_END_TITLE) {
        pDC->SetTextColor(RGB(65, 169, 76));
    }
    return brush;
}

void CRenewalEndDlg::onLinkCallback(const char* linkText, void* user) {
    auto* dialog = static_cast<CRenewalEndDlg*>(user);
    if (dialog != nullptr) dialog->BeginWaitCursor();
    ShellExecuteA(nullptr, "open", linkText, nullptr, nullptr, SW_SHOW);
    if (dialog != nullptr) dialog->EndWaitCursor();
}

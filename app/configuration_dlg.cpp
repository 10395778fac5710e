/*
 * Edits a CConfiguration that is loaded from the program's key when the dialog object is made.
 * DoDataExchange moves the values between the controls and m_config. Both change handlers first
 * pull the controls into m_config, then updateControls enables the proxy fields and OK from that
 * state. OnOK checks for a host once more before saving and closing.
 */
#include "app/configuration_dlg.h"

#include "res/resource.h"

CConfigurationDlg::CConfigurationDlg(CWnd* pParent) : CDialog(IDD_CONFIGURATION, pParent), m_config(kProgramKeyPath) {}

CConfigurationDlg::~CConfigurationDlg() = default;

void CConfigurationDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    // A stored value the check box cannot show (not 0, 1 or 2) is shown unchecked and taken
    // as off.
    int enableProxy = static_cast<int>(m_config.EnableProxy);
    // DDX_Check works on an int, so the DWORD goes through a local and is copied back after the
    // exchange.
    DDX_Check(pDX, IDC_ENABLE_PROXY, enableProxy);
    m_config.EnableProxy = static_cast<DWORD>(enableProxy);
    DDX_Text(pDX, IDC_PROXY_NAME, m_config.ProxyName);
    DDX_Text(pDX, IDC_PROXY_PORT, m_config.ProxyPort);
    DDX_Text(pDX, IDC_PROXY_USERNAME, m_config.ProxyUsername);
    DDX_Text(pDX, IDC_PROXY_PASSWORD, m_config.ProxyPassword);
}

BEGIN_MESSAGE_MAP(CConfigurationDlg, CDialog)
    ON_BN_CLICKED(IDC_ENABLE_PROXY, &CConfigurationDlg::OnBnClickedEnableProxy)
    ON_EN_CHANGE(IDC_PROXY_NAME, &CConfigurationDlg::OnEnChangeProxyName)
END_MESSAGE_MAP()

BOOL CConfigurationDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The base call has already filled the controls from m_config, so the enabling reflects the
    // loaded settings.
    updateControls();
    return TRUE;
}

void CConfigurationDlg::updateControls() {
    static const int proxyControls[] = {IDC_PROXY_NAME_LABEL,     IDC_PROXY_NAME,           IDC_PROXY_PORT_LABEL,
                                        IDC_PROXY_PORT,           IDC_PROXY_USERNAME_LABEL, IDC_PROXY_USERNAME,
                                        IDC_PROXY_PASSWORD_LABEL, IDC_PROXY_PASSWORD};
    const BOOL proxyOn = m_config.EnableProxy != 0 ? TRUE : FALSE;
    for (const int id : proxyControls) {
        GetDlgItem(id)->EnableWindow(proxyOn);
    }
    // OK is enabled when the proxy is off, or when it is on and has a host.
    GetDlgItem(IDOK)->EnableWindow(!proxyOn || !m_config.ProxyName.IsEmpty());
}

void CConfigurationDlg::OnBnClickedEnableProxy() {
    // Reads every control into m_config, so updateControls sees the check box as it now stands.
    UpdateData(TRUE);
    updateControls();
}

void CConfigurationDlg::OnEnChangeProxyName() {
    UpdateData(TRUE);
    updateControls();
}

void CConfigurationDlg::OnOK() {
    if (!UpdateData(TRUE)) return;
    if (m_config.EnableProxy != 0 && m_config.ProxyName.IsEmpty()) {
        CString text;
        CString caption;
        text.LoadString(IDS_PROXY_DETAILS_MISSING);
        caption.LoadString(IDS_ERROR_CAPTION);
        MessageBox(text, caption, MB_ICONERROR);
        return;
    }
    m_config.save();
    CDialog::OnOK();
}

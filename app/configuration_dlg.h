// The settings dialog: the HTTP proxy on or off, its host, port, user name and password.
#pragma once

#include <afxwin.h>

#include "app/configuration.h"

class CConfigurationDlg : public CDialog {
public:
    explicit CConfigurationDlg(CWnd* pParent = nullptr);
    ~CConfigurationDlg() override;

    // The settings being edited, loaded when the dialog object is made; OK saves them.
    CConfiguration m_config;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    // The proxy's fields can be edited only while the proxy is on; OK needs a host then.
    void updateControls();

    afx_msg void OnBnClickedEnableProxy();
    afx_msg void OnEnChangeProxyName();

    DECLARE_MESSAGE_MAP()
};

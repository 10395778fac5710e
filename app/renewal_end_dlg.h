// The dialog that closes a successful renewal: a green title and a link to the authority's page.
#pragma once

#include "app/rich_edit_ex_ctrl.h"

#include <afxwin.h>

class CRenewalEndDlg : public CDialog {
public:
    explicit CRenewalEndDlg(CWnd* pParent = nullptr);
    ~CRenewalEndDlg() override;

    static void onLinkCallback(const char* linkText, void* user);

    // The valid-to text of the certificate that was current at start-up.
    CString expiryText;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);

    DECLARE_MESSAGE_MAP()

    CStatic m_icon;
    CRichEditExCtrl m_text;
    CFont m_titleFont;
};

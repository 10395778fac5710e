// The user manual: a header line and the body, two RTF documents among the resources.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <string>

class CManualDlg : public CDialog {
public:
    explicit CManualDlg(CWnd* pParent = nullptr);
    ~CManualDlg() override;

    // The bytes of "RTFDocument" 141 (header) or 142 (body), up to the resource's size or an
    // earlier zero byte; empty when the resource is missing.
    static std::string loadRtfResource(bool header);
    // Hands the control the front of the string that the cookie points to, at most
    // `requested` bytes, and removes them from the string.
    static DWORD CALLBACK streamInCallback(DWORD_PTR cookie, LPBYTE buffer, LONG requested, LONG* delivered);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    DECLARE_MESSAGE_MAP()

    CRichEditCtrl m_body;
    CRichEditCtrl m_header;
};

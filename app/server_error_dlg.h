// The server-error dialog and the text of a failed service call.
#pragma once

#include <afxwin.h>

struct soap;

// The failure of the last call on the context as a short multi-line text; a context without
// error leaves the text as it was.
void formatSoapFault(struct soap* soap, CString& text);

class CServerErrorDlg : public CDialog {
public:
    explicit CServerErrorDlg(CWnd* pParent = nullptr);
    ~CServerErrorDlg() override;

    CStatic icon;
    CString details;
    CString message;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    DECLARE_MESSAGE_MAP()
};

// A rich edit that shows text in the program's small markup ("${bold:...}", "${link:...}")
// and reports a left click on a link to its owner.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

class CRichEditExCtrl : public CRichEditCtrl {
public:
    using LinkCallback = void (*)(const char* linkText, void* user);

    CRichEditExCtrl();
    ~CRichEditExCtrl() override;

    void setMarkupText(const char* text);
    void appendText(const char* text, CHARFORMAT& format);
    void enableLinks(bool enable);
    void setLinkCallback(LinkCallback callback, void* user);
    virtual int onLinkClicked(const char* linkText);

protected:
    afx_msg void OnEnLink(NMHDR* pNotifyStruct, LRESULT* pResult);

    DECLARE_MESSAGE_MAP()

    LinkCallback m_linkCallback = nullptr;
    void* m_user = nullptr;
};

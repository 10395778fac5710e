#include "app/rich_edit_ex_ctrl.h"

#include "app/markup.h"

#include <richedit.h>
#include <windows.h>

BEGIN_MESSAGE_MAP(CRichEditExCtrl, CRichEditCtrl)
    ON_NOTIFY_REFLECT(EN_LINK, &CRichEditExCtrl::OnEnLink)
END_MESSAGE_MAP()

CRichEditExCtrl::CRichEditExCtrl() = default;

CRichEditExCtrl::~CRichEditExCtrl() { DestroyWindow(); }

namespace {

CHARFORMAT defaultFormat(CRichEditExCtrl& control) {
    CHARFORMAT format{};
    format.cbSize = sizeof(format);
    control.SendMessage(EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
    return format;
}

}  // namespace

void CRichEditExCtrl::setMarkupText(const char* text) {
    CHARFORMAT plain = defaultFormat(*this);
    for (const MarkupRun& run : splitMarkup(text)) {
        switch (run.kind) {
        case MarkupRun::Kind::Plain:
            appendText(run.text.c_str(), plain);
            break;
        case MarkupRun::Kind::Bold: {
            CHARFORMAT bold = defaultFormat(*this);
            bold.dwMask |= CFM_BOLD;
            bold.dwEffects |= CFE_BOLD;
            appendText(run.text.c_str(), bold);
            break;
        }
        case MarkupRun::Kind::Link: {
            CHARFORMAT link = defaultFormat(*this);
            link.dwMask |= CFM_BOLD | CFM_LINK;
            link.dwEffects |= CFE_LINK;
            // A link stands out from the text around it: bold unless the text already is.
            link.dwEffects ^= CFE_BOLD;
            appendText(run.text.c_str(), link);
            break;
        }
        }
    }
}

void CRichEditExCtrl::appendText(const char* text, CHARFORMAT& format) {
    CHARRANGE saved{};
    SendMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&saved));
    const LONG end = GetWindowTextLength();
    CHARRANGE insertion{end, end};
    SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&insertion));
    SendMessage(EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
    CHARRANGE added{end, -1};
    SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&added));
    SendMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&saved));
}

void CRichEditExCtrl::enableLinks(bool enable) {
    DWORD mask = static_cast<DWORD>(SendMessage(EM_GETEVENTMASK, 0, 0));
    if (enable) mask |= ENM_LINK;
    SendMessage(EM_SETEVENTMASK, 0, static_cast<LPARAM>(mask));
}

void CRichEditExCtrl::setLinkCallback(LinkCallback callback, void* user) {
    m_linkCallback = callback;
    m_user = user;
}

int CRichEditExCtrl::onLinkClicked(const char* linkText) {
    if (m_linkCallback != nullptr) m_linkCallback(linkText, m_user);
    return 0;
}

void CRichEditExCtrl::OnEnLink(NMHDR* pNotifyStruct, LRESULT* pResult) {
    const auto* link = reinterpret_cast<const ENLINK*>(pNotifyStruct);
    if (link->msg != WM_LBUTTONDOWN) return;
    // The press is ours: the control does not start a selection with it.
    *pResult = 1;
    // The range counts bytes of the window text, line breaks as CR LF, as the text does.
    CString text;
    GetWindowText(text);
    const CString linkText = text.Mid(link->chrg.cpMin, link->chrg.cpMax - link->chrg.cpMin);
    onLinkClicked(linkText);
}

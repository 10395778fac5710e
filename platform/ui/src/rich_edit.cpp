#include <QTextEdit>

#include "afxcmn.h"
#include "internal.h"

namespace platform::ui {

bool isRichEditClass(const std::string& className) {
    return className == "RICHEDIT" || className.rfind("RICHEDIT", 0) == 0;
}

QWidget* createRichEdit(QWidget* parent, DWORD style) {
    auto* edit = new QTextEdit(parent);
    edit->setReadOnly((style & ES_READONLY) != 0);
    return edit;
}

LRESULT richEditMessage(QWidget*, UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

std::string richEditText(QWidget* control) { return toUtf8(static_cast<QTextEdit*>(control)->toPlainText()); }

void setRichEditText(QWidget* control, const std::string& text) { static_cast<QTextEdit*>(control)->setPlainText(fromUtf8(text)); }

void readRtf(const std::string&, QTextDocument&, const QFont&) {}

}  // namespace platform::ui

long CRichEditCtrl::StreamIn(int format, EDITSTREAM& stream) {
    return static_cast<long>(::SendMessageA(m_hWnd, EM_STREAMIN, static_cast<WPARAM>(format), reinterpret_cast<LPARAM>(&stream)));
}
COLORREF CRichEditCtrl::SetBackgroundColor(BOOL useSystemColor, COLORREF colour) {
    return static_cast<COLORREF>(::SendMessageA(m_hWnd, EM_SETBKGNDCOLOR, static_cast<WPARAM>(useSystemColor), static_cast<LPARAM>(colour)));
}
BOOL CRichEditCtrl::SetReadOnly(BOOL readOnly) { return static_cast<BOOL>(::SendMessageA(m_hWnd, EM_SETREADONLY, static_cast<WPARAM>(readOnly), 0)); }
DWORD CRichEditCtrl::GetDefaultCharFormat(CHARFORMATA& format) const {
    format.cbSize = sizeof(CHARFORMATA);
    return static_cast<DWORD>(::SendMessageA(m_hWnd, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format)));
}
DWORD CRichEditCtrl::GetSelectionCharFormat(CHARFORMATA& format) const {
    format.cbSize = sizeof(CHARFORMATA);
    return static_cast<DWORD>(::SendMessageA(m_hWnd, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format)));
}
BOOL CRichEditCtrl::SetDefaultCharFormat(CHARFORMATA& format) {
    format.cbSize = sizeof(CHARFORMATA);
    return static_cast<BOOL>(::SendMessageA(m_hWnd, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format)));
}
BOOL CRichEditCtrl::SetSelectionCharFormat(CHARFORMATA& format) {
    format.cbSize = sizeof(CHARFORMATA);
    return static_cast<BOOL>(::SendMessageA(m_hWnd, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format)));
}
void CRichEditCtrl::GetSel(CHARRANGE& range) const { ::SendMessageA(m_hWnd, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range)); }
void CRichEditCtrl::GetSel(long& start, long& end) const {
    CHARRANGE range{0, 0};
    GetSel(range);
    start = range.cpMin;
    end = range.cpMax;
}
void CRichEditCtrl::SetSel(CHARRANGE& range) { ::SendMessageA(m_hWnd, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range)); }
void CRichEditCtrl::SetSel(long start, long end) {
    CHARRANGE range{static_cast<LONG>(start), static_cast<LONG>(end)};
    SetSel(range);
}
void CRichEditCtrl::ReplaceSel(LPCSTR text, BOOL canUndo) {
    ::SendMessageA(m_hWnd, EM_REPLACESEL, static_cast<WPARAM>(canUndo), reinterpret_cast<LPARAM>(text));
}
DWORD CRichEditCtrl::GetEventMask() const { return static_cast<DWORD>(::SendMessageA(m_hWnd, EM_GETEVENTMASK, 0, 0)); }
DWORD CRichEditCtrl::SetEventMask(DWORD mask) { return static_cast<DWORD>(::SendMessageA(m_hWnd, EM_SETEVENTMASK, 0, static_cast<LPARAM>(mask))); }
int CRichEditCtrl::GetTextRange(int first, int last, CString& text) const {
    if (last < first) {
        text.Empty();
        return 0;
    }
    TEXTRANGEA range{{first, last}, text.GetBufferSetLength(last - first + 1)};
    int count = static_cast<int>(::SendMessageA(m_hWnd, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range)));
    text.ReleaseBuffer(count);
    return count;
}
long CRichEditCtrl::GetTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
void CRichEditCtrl::LimitText(long count) { ::SendMessageA(m_hWnd, EM_EXLIMITTEXT, 0, static_cast<LPARAM>(count)); }
void CRichEditCtrl::HideSelection(BOOL hide, BOOL permanent) {
    ::SendMessageA(m_hWnd, EM_HIDESELECTION, static_cast<WPARAM>(hide), static_cast<LPARAM>(permanent));
}

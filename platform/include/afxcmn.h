// Common controls of the framework: the rich-edit control.
#pragma once

#include "afxwin.h"
#include "richedit.h"

// A Rich Edit 1.0 control. Character positions count the bytes of the window text (UTF-8)
// with every line break as a carriage return and a line feed.
class CRichEditCtrl : public CWnd {
public:
    // Reads the stream through its callback until the callback delivers nothing or fails;
    // SF_RTF content is read as RTF, SF_TEXT as plain text. Returns the bytes read.
    long StreamIn(int format, EDITSTREAM& stream);
    COLORREF SetBackgroundColor(BOOL useSystemColor, COLORREF colour);
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    DWORD GetDefaultCharFormat(CHARFORMATA& format) const;
    DWORD GetSelectionCharFormat(CHARFORMATA& format) const;
    BOOL SetDefaultCharFormat(CHARFORMATA& format);
    BOOL SetSelectionCharFormat(CHARFORMATA& format);
    void GetSel(CHARRANGE& range) const;
    void GetSel(long& start, long& end) const;
    void SetSel(CHARRANGE& range);
    void SetSel(long start, long end);
    void ReplaceSel(LPCSTR text, BOOL canUndo = FALSE);
    DWORD GetEventMask() const;
    DWORD SetEventMask(DWORD mask);
    int GetTextRange(int first, int last, CString& text) const;
    long GetTextLength() const;
    void LimitText(long count = 0);
    void HideSelection(BOOL hide, BOOL permanent);
};

// The dialog framework the program is written against: application object, windows,
// dialogs built from the compiled templates, controls, data exchange, message maps,
// strings, fonts and message boxes. Implemented over Qt Widgets by quilmo_platform_ui;
// this header itself needs no Qt.
#pragma once

#include <windows.h>

#include <cassert>
#include <cstdarg>
#include <map>
#include <memory>
#include <string>

#include "win/gdi.h"
#include "win/resources.h"
#include "win/window.h"

#ifndef _T
#define _T(x) x
#endif
#ifndef TEXT
#define TEXT(x) x
#endif
using TCHAR = char;
using LPTSTR = char*;
using LPCTSTR = const char*;

#define afx_msg
#define AFXAPI
#define AFX_EXT_CLASS
#define DECLARE_DYNAMIC(class_name)
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)
#define DECLARE_DYNCREATE(class_name)
#define IMPLEMENT_DYNCREATE(class_name, base_class_name)
#ifndef ASSERT
#define ASSERT(f) assert(f)
#endif
#ifndef VERIFY
#define VERIFY(f) ((void)(f))
#endif
#ifndef ASSERT_VALID
#define ASSERT_VALID(p) ((void)0)
#endif
#ifndef TRACE
#define TRACE(...) ((void)0)
#endif
#ifndef DEBUG_NEW
#define DEBUG_NEW new
#endif

// Framework command identifiers and string ids.
#define ID_HELP 0xE146
#define AFX_IDS_APP_TITLE 0xE000

class CWnd;
class CDialog;
class CDataExchange;
class CFont;
class CDC;
class CCmdTarget;

// ---------------------------------------------------------------------------------------
// CString: a single-byte (UTF-8) string with the framework's interface.
class CString {
public:
    CString() = default;
    CString(const char* text) : value(text != nullptr ? text : "") {}  // NOLINT: implicit as in the framework
    CString(const char* text, int length)
        : value(text != nullptr ? std::string(text, static_cast<std::size_t>(length)) : std::string()) {}
    explicit CString(char ch, int repeat = 1) : value(static_cast<std::size_t>(repeat > 0 ? repeat : 0), ch) {}
    CString(const std::string& text) : value(text) {}  // NOLINT
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(const char* text) {
        value = text != nullptr ? text : "";
        return *this;
    }
    CString& operator=(char ch) {
        value.assign(1, ch);
        return *this;
    }

    operator const char*() const { return value.c_str(); }  // NOLINT
    const char* GetString() const { return value.c_str(); }
    const std::string& str() const { return value; }
    int GetLength() const { return static_cast<int>(value.size()); }
    bool IsEmpty() const { return value.empty(); }
    void Empty() { value.clear(); }
    char GetAt(int index) const { return value.at(static_cast<std::size_t>(index)); }
    void SetAt(int index, char ch) { value.at(static_cast<std::size_t>(index)) = ch; }
    char operator[](int index) const { return GetAt(index); }

    CString& operator+=(const CString& other) {
        value += other.value;
        return *this;
    }
    CString& operator+=(const char* text) {
        if (text != nullptr) value += text;
        return *this;
    }
    CString& operator+=(char ch) {
        value += ch;
        return *this;
    }
    void Append(const char* text) { *this += text; }
    void AppendChar(char ch) { value += ch; }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.value + b.value); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.value + (b != nullptr ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a != nullptr ? a : "") + b.value); }
    friend CString operator+(const CString& a, char b) { return CString(a.value + b); }
    friend CString operator+(char a, const CString& b) { return CString(std::string(1, a) + b.value); }
    friend bool operator==(const CString& a, const CString& b) { return a.value == b.value; }
    friend bool operator==(const CString& a, const char* b) { return a.value == (b != nullptr ? b : ""); }
    friend bool operator==(const char* a, const CString& b) { return b == a; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
    friend bool operator!=(const char* a, const CString& b) { return !(b == a); }
    friend bool operator<(const CString& a, const CString& b) { return a.value < b.value; }

    int Compare(const char* other) const;
    int CompareNoCase(const char* other) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    int Find(char ch, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    int ReverseFind(char ch) const;
    int Replace(const char* oldText, const char* newText);
    int Replace(char oldCh, char newCh);
    int Remove(char ch);
    int Insert(int index, const char* text);
    int Delete(int index, int count = 1);
    CString& MakeUpper();
    CString& MakeLower();
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim(const char* targets);
    CString& TrimLeft(const char* targets);
    CString& TrimRight(const char* targets);
    CString Tokenize(const char* tokens, int& start) const;

    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Loads string-table entry `id`; false (and the string unchanged) when it does not exist.
    BOOL LoadString(UINT id);

    char* GetBuffer(int minLength = 0);
    char* GetBufferSetLength(int length);
    // Takes the text up to its first NUL (newLength -1) or the given length.
    void ReleaseBuffer(int newLength = -1);

private:
    std::string value;
};

using CStringA = CString;
using CStringT = CString;

// ---------------------------------------------------------------------------------------
// Message maps. A map is a static table of entries, each naming a message (and for commands
// and notifications a code and a control id) and a thunk that calls the handler.
namespace platform::ui {
struct MessageArgs {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
};
using MessageThunk = void (*)(CCmdTarget* target, MessageArgs& args);
struct MessageMapEntry {
    UINT message;  // 0 ends the table
    UINT code;     // notification code for WM_COMMAND / WM_NOTIFY
    UINT id;       // control id for WM_COMMAND / WM_NOTIFY
    MessageThunk thunk;
};
struct MessageMap {
    const MessageMap* (*base)();
    const MessageMapEntry* entries;
};
// Arguments of a WM_CTLCOLOR call (passed in lParam).
struct CtlColorArgs {
    CDC* dc;
    CWnd* wnd;
    UINT kind;
};
// The message a control's own map receives for a reflected WM_NOTIFY.
constexpr UINT reflectedNotify = 0xBC4E;
}  // namespace platform::ui

#define DECLARE_MESSAGE_MAP()                                     \
protected:                                                        \
    static const ::platform::ui::MessageMap* GetThisMessageMap(); \
    const ::platform::ui::MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                        \
    const ::platform::ui::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const ::platform::ui::MessageMap* theClass::GetThisMessageMap() {                                 \
        using ThisClass [[maybe_unused]] = theClass;                                                  \
        using TheBaseClass = baseClass;                                                               \
        static const ::platform::ui::MessageMapEntry entries[] = {
#define END_MESSAGE_MAP()                                                                      \
    { 0, 0, 0, nullptr }                                                                       \
    }                                                                                          \
    ;                                                                                          \
    static const ::platform::ui::MessageMap map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                                               \
    }

#define ON_COMMAND(id, memberFxn)          \
    {WM_COMMAND, 0, static_cast<UINT>(id), \
     [](CCmdTarget* target, ::platform::ui::MessageArgs&) { (static_cast<ThisClass*>(target)->*(memberFxn))(); }},
#define ON_CONTROL(code, id, memberFxn)                          \
    {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), \
     [](CCmdTarget* target, ::platform::ui::MessageArgs&) { (static_cast<ThisClass*>(target)->*(memberFxn))(); }},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_NOTIFY(code, id, memberFxn)                                                                         \
    {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id),                                                \
     [](CCmdTarget* target, ::platform::ui::MessageArgs& args) {                                               \
         (static_cast<ThisClass*>(target)->*(memberFxn))(reinterpret_cast<NMHDR*>(args.lParam), &args.result); \
     }},
#define ON_NOTIFY_REFLECT(code, memberFxn)                                                                     \
    {::platform::ui::reflectedNotify, static_cast<UINT>(code), 0,                                              \
     [](CCmdTarget* target, ::platform::ui::MessageArgs& args) {                                               \
         (static_cast<ThisClass*>(target)->*(memberFxn))(reinterpret_cast<NMHDR*>(args.lParam), &args.result); \
     }},
#define ON_WM_PAINT() \
    {WM_PAINT, 0, 0,  \
     [](CCmdTarget* target, ::platform::ui::MessageArgs&) { static_cast<ThisClass*>(target)->OnPaint(); }},
#define ON_WM_QUERYDRAGICON()                                                                         \
    {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget* target, ::platform::ui::MessageArgs& args) {              \
         args.result = reinterpret_cast<LRESULT>(static_cast<ThisClass*>(target)->OnQueryDragIcon()); \
     }},
#define ON_WM_CTLCOLOR()                                                                       \
    {WM_CTLCOLOR, 0, 0, [](CCmdTarget* target, ::platform::ui::MessageArgs& args) {            \
         auto* color = reinterpret_cast<::platform::ui::CtlColorArgs*>(args.lParam);           \
         args.result = reinterpret_cast<LRESULT>(                                              \
             static_cast<ThisClass*>(target)->OnCtlColor(color->dc, color->wnd, color->kind)); \
     }},
#define ON_WM_CLOSE() \
    {WM_CLOSE, 0, 0,  \
     [](CCmdTarget* target, ::platform::ui::MessageArgs&) { static_cast<ThisClass*>(target)->OnClose(); }},

// ---------------------------------------------------------------------------------------
class CObject {
public:
    virtual ~CObject() = default;
};

class CCmdTarget : public CObject {
public:
    // The wait cursor: shown over the whole application until the matching end.
    void BeginWaitCursor();
    void EndWaitCursor();
    void RestoreWaitCursor();

    // Runs the first handler of this object's map (and its bases') for the message; false
    // when no entry matches.
    bool dispatchMessage(UINT message, UINT code, UINT id, ::platform::ui::MessageArgs& args);

protected:
    static const ::platform::ui::MessageMap* GetThisMessageMap();
    virtual const ::platform::ui::MessageMap* GetMessageMap() const;
};

// ---------------------------------------------------------------------------------------
class CGdiObject : public CObject {
public:
    HGDIOBJ m_hObject = nullptr;
    ~CGdiObject() override;
    operator HGDIOBJ() const { return m_hObject; }  // NOLINT
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    BOOL Attach(HGDIOBJ object);
    HGDIOBJ Detach();
    BOOL DeleteObject();
    int GetObject(int size, LPVOID buffer) const;
};

class CFont : public CGdiObject {
public:
    BOOL CreateFontIndirect(const LOGFONTA* font);
    BOOL CreatePointFont(int pointSizeTenths, LPCSTR faceName, CDC* dc = nullptr);
    int GetLogFont(LOGFONTA* font) const;
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }  // NOLINT
    static CFont* FromHandle(HFONT font);
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
    BOOL CreateSolidBrush(COLORREF colour);
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }  // NOLINT
};

class CDC : public CObject {
public:
    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }  // NOLINT
    COLORREF SetTextColor(COLORREF colour);
    COLORREF SetBkColor(COLORREF colour);
    int SetBkMode(int mode);
    BOOL DrawIcon(int x, int y, HICON icon);
    BOOL DrawIcon(POINT point, HICON icon) { return DrawIcon(point.x, point.y, icon); }
};

// A device context for painting a window inside its paint handler.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    PAINTSTRUCT m_ps{};

private:
    CWnd* window;
};

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& rect) : RECT(rect) {}  // NOLINT
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    operator LPRECT() { return this; }         // NOLINT
    operator LPCRECT() const { return this; }  // NOLINT
};

class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int x0, int y0) : POINT{x0, y0} {}
};

// ---------------------------------------------------------------------------------------
class CWnd : public CCmdTarget {
public:
    HWND m_hWnd = nullptr;

    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    operator HWND() const { return m_hWnd; }  // NOLINT
    HWND GetSafeHwnd() const { return m_hWnd; }
    // The object attached to a window, or a temporary one owned by the layer.
    static CWnd* FromHandle(HWND window);
    static CWnd* FromHandlePermanent(HWND window);
    BOOL Attach(HWND window);
    HWND Detach();
    BOOL SubclassWindow(HWND window);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();
    virtual BOOL DestroyWindow();

    int GetDlgCtrlID() const;
    CWnd* GetDlgItem(int id) const;
    CWnd* GetParent() const;
    DWORD GetStyle() const;
    DWORD GetExStyle() const;

    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    void SetWindowText(LPCSTR text);
    int GetWindowText(LPSTR buffer, int size) const;
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;
    void SetDlgItemText(int id, LPCSTR text);
    int GetDlgItemText(int id, CString& text) const;
    int GetDlgItemText(int id, LPSTR buffer, int size) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

    HICON SetIcon(HICON icon, BOOL bigIcon);
    HICON GetIcon(BOOL bigIcon) const;
    void SetFont(CFont* font, BOOL redraw = TRUE);
    CFont* GetFont() const;

    void GetClientRect(LPRECT rect) const;
    void GetWindowRect(LPRECT rect) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();
    void CenterWindow(CWnd* alternateOwner = nullptr);
    CWnd* SetFocus();
    static CWnd* GetFocus();

    // A box owned by this window; a null caption gives the application's title.
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);

    // Runs DoDataExchange: FALSE fills the controls from the members, TRUE reads them
    // back (and validates). Control notifications to this window are held back meanwhile.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // Framework plumbing (used by the layer itself).
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool notificationsLocked() const { return lockNotifications > 0; }

protected:
    virtual void DoDataExchange(CDataExchange* dx);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    afx_msg void OnClose();
    LRESULT Default();

    DECLARE_MESSAGE_MAP()

private:
    friend class CDialog;
    friend class CDataExchange;
    int lockNotifications = 0;
    bool permanent = false;
    mutable std::unique_ptr<CFont> temporaryFont;
};

// ---------------------------------------------------------------------------------------
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate);
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // Ends the exchange as failed: focuses the last prepared control (selecting an edit's
    // text) and makes UpdateData return FALSE.
    [[noreturn]] void Fail();

    HWND m_hWndLastControl = nullptr;
    BOOL m_bEditLastControl = FALSE;
};

void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDV_MaxChars(CDataExchange* dx, const CString& value, int count);

// ---------------------------------------------------------------------------------------
class CDialog : public CWnd {
public:
    CDialog();
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    explicit CDialog(LPCSTR templateName, CWnd* parent = nullptr);
    ~CDialog() override;

    // Builds the dialog from its template, runs it modally and returns the value it was
    // ended with (-1 when the template cannot be found).
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    void EndDialog(int result);
    void GotoDlgCtrl(CWnd* control);
    void NextDlgCtrl() const;
    void PrevDlgCtrl() const;
    void SetDefID(UINT id);
    DWORD GetDefID() const;

    virtual void OnOK();
    virtual void OnCancel();

protected:
    LPCSTR m_lpszTemplateName = nullptr;
    UINT m_nIDHelp = 0;
    CWnd* m_pParentWnd = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    friend struct DialogAccess;
    std::string templateNameStorage;
    bool ended = false;
    int endResult = 0;
};

// ---------------------------------------------------------------------------------------
class CStatic : public CWnd {
public:
    HICON SetIcon(HICON icon);
    HICON GetIcon() const;
    HBITMAP SetBitmap(HBITMAP bitmap);
};

class CButton : public CWnd {
public:
    int GetCheck() const;
    void SetCheck(int check);
};

class CEdit : public CWnd {
public:
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void GetSel(int& start, int& end) const;
    void ReplaceSel(LPCSTR text, BOOL canUndo = FALSE);
    void LimitText(int count = 0);
};

// ---------------------------------------------------------------------------------------
class CWinThread : public CCmdTarget {
public:
    CWnd* m_pMainWnd = nullptr;
    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();
    virtual CWnd* GetMainWnd() { return m_pMainWnd; }
};

class CWinApp : public CWinThread {
public:
    explicit CWinApp(LPCSTR appName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    LPCSTR m_pszAppName = nullptr;
    LPCSTR m_pszExeName = nullptr;
    HINSTANCE m_hInstance = nullptr;

    // Called by the program's main() before the toolkit starts, for what the process needs from
    // its first moment. Does nothing here.
    virtual void ProtectProcess();
    BOOL InitInstance() override;
    int ExitInstance() override;
    HICON LoadIcon(UINT id) const;
    HICON LoadIcon(LPCSTR name) const;
    HICON LoadStandardIcon(LPCSTR name) const;
    afx_msg void OnHelp();

    DECLARE_MESSAGE_MAP()

private:
    std::string appNameStorage;
    std::string exeNameStorage;
};

// Shows the wait cursor for the lifetime of the object.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    void Restore();
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
LPCSTR AfxGetAppName();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// A box owned by the main window, captioned with the application's title. Without an
// icon style, OK and OK/Cancel boxes get the exclamation icon and Yes/No boxes the
// question icon.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT promptId, UINT type = MB_OK, UINT helpId = static_cast<UINT>(-1));
void AfxEnableControlContainer();
BOOL AfxInitRichEdit();
BOOL AfxInitRichEdit2();

namespace platform::ui {
// Runs the application object as the framework's start-up does: creates the Qt
// application, installs the Qt message boxes, calls InitInstance and, when it returns
// FALSE, returns ExitInstance's value; otherwise runs the message loop (Run).
int runApplication(int argc, char** argv);
}  // namespace platform::ui

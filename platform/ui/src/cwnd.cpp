/*
 * Provides message-map dispatch, a shared wait-cursor count, and CWnd, which wraps a window handle
 * in m_hWnd. A window's data record may point back to one attached CWnd; Attach sets that link,
 * and Detach and the destructor clear it only while it still names this object. handleMessage,
 * reached from sendMessage, passes WM_COMMAND to OnCommand, WM_NOTIFY to OnNotify and other
 * messages to the message map, then falls back to OnClose, OnPaint or OnQueryDragIcon. FromHandle
 * returns the attached CWnd or a temporary one kept with the widget, and most other members
 * forward to the free functions on m_hWnd.
 */
#include <QApplication>
#include <QScreen>

#include "internal.h"

using namespace platform::ui;

// ---------------------------------------------------------------------------------------
// Message maps.

const platform::ui::MessageMap* CCmdTarget::GetThisMessageMap() {
    // A zero message ends an entry list, and a null base ends the chain of maps.
    static const platform::ui::MessageMapEntry entries[] = {{0, 0, 0, nullptr}};
    static const platform::ui::MessageMap map = {nullptr, entries};
    return &map;
}

const platform::ui::MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches this object's map, then each base map in turn; the first entry matching message, code
// and id runs, so an entry in a derived map shadows one in a base map. Callers read the answer
// from args.result.
bool CCmdTarget::dispatchMessage(UINT message, UINT code, UINT id, platform::ui::MessageArgs& args) {
    for (const platform::ui::MessageMap* map = GetMessageMap(); map != nullptr;
         map = map->base != nullptr ? map->base() : nullptr) {
        for (const platform::ui::MessageMapEntry* entry = map->entries; entry->message != 0; ++entry) {
            if (entry->message == message && entry->code == code && entry->id == id) {
                entry->thunk(this, args);
                return true;
            }
        }
    }
    return false;
}

namespace {
// Nesting depth shared by every CCmdTarget, so Begin and End calls pair up across objects.
int waitCursorCount = 0;
}

void CCmdTarget::BeginWaitCursor() {
    ++waitCursorCount;
    if (QApplication::instance() != nullptr) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
}

void CCmdTarget::EndWaitCursor() {
    if (waitCursorCount > 0) {
        --waitCursorCount;
        if (QApplication::instance() != nullptr) {
            QApplication::restoreOverrideCursor();
        }
    }
}

void CCmdTarget::RestoreWaitCursor() {
    if (waitCursorCount > 0 && QApplication::instance() != nullptr) {
        // Puts the wait cursor back on the top override cursor, for instance after other code
        // changed it, while any wait is active.
        QApplication::changeOverrideCursor(Qt::WaitCursor);
    }
}

// Begins the wait in the constructor and ends it in the destructor; a throwaway CCmdTarget serves
// when there is no application object because the count is shared.
CWaitCursor::CWaitCursor() { AfxGetApp() != nullptr ? AfxGetApp()->BeginWaitCursor() : CCmdTarget().BeginWaitCursor(); }
CWaitCursor::~CWaitCursor() { AfxGetApp() != nullptr ? AfxGetApp()->EndWaitCursor() : CCmdTarget().EndWaitCursor(); }
void CWaitCursor::Restore() {
    AfxGetApp() != nullptr ? AfxGetApp()->RestoreWaitCursor() : CCmdTarget().RestoreWaitCursor();
}

// ---------------------------------------------------------------------------------------
// CWnd.

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

CWnd::~CWnd() {
    if (m_hWnd != nullptr) {
        // Clears the back link only if it still names this object, so the record never points at a
        // destroyed CWnd and a later attachment is left alone.
        if (WindowData* data = windowData(m_hWnd); data != nullptr && data->attached == this) {
            data->attached = nullptr;
        }
    }
}

CWnd* CWnd::FromHandlePermanent(HWND window) {
    WindowData* data = windowData(window);
    return data != nullptr ? data->attached : nullptr;
}

CWnd* CWnd::FromHandle(HWND window) {
    WindowData* data = windowData(window);
    if (data == nullptr) {
        return nullptr;
    }
    if (data->attached != nullptr) {
        return data->attached;
    }
    // A handle with no attached object gets one temporary CWnd, owned by its widget through
    // setTemporary, and later calls return that same one. Temporaries are not attached, so
    // messages are never routed to them.
    if (CWnd* temporary = temporaryOf(widgetOf(window)); temporary != nullptr) {
        return temporary;
    }
    auto wnd = std::make_unique<CWnd>();
    wnd->m_hWnd = window;
    CWnd* result = wnd.get();
    setTemporary(widgetOf(window), std::move(wnd));
    return result;
}

BOOL CWnd::Attach(HWND window) {
    WindowData* data = windowData(window);
    if (data == nullptr) {
        return FALSE;
    }
    m_hWnd = window;
    // An earlier attached object loses the link but keeps its m_hWnd.
    data->attached = this;
    permanent = true;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND window = m_hWnd;
    if (WindowData* data = windowData(window); data != nullptr && data->attached == this) {
        data->attached = nullptr;
    }
    m_hWnd = nullptr;
    permanent = false;
    return window;
}

BOOL CWnd::SubclassWindow(HWND window) { return Attach(window); }

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    return parent != nullptr ? SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id))) : FALSE;
}

HWND CWnd::UnsubclassWindow() { return Detach(); }

BOOL CWnd::DestroyWindow() {
    if (!isKnownWindow(m_hWnd)) {
        return FALSE;
    }
    // Detaching first stops messages reaching this object; the widget is hidden at once and
    // deleted when control returns to the event loop.
    QWidget* widget = widgetOf(Detach());
    widget->hide();
    widget->deleteLater();
    return TRUE;
}

int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

DWORD CWnd::GetStyle() const {
    WindowData* data = windowData(m_hWnd);
    if (data == nullptr) {
        return 0;
    }
    QWidget* widget = widgetOf(m_hWnd);
    // Visibility and enabled state are taken live from the widget rather than from the stored
    // bits; isEnabled is false whenever an ancestor is disabled.
    DWORD style = data->style & ~static_cast<DWORD>(WS_VISIBLE | WS_DISABLED);
    if (!widget->isHidden()) style |= WS_VISIBLE;
    if (!widget->isEnabled()) style |= WS_DISABLED;
    return style;
}

DWORD CWnd::GetExStyle() const {
    WindowData* data = windowData(m_hWnd);
    return data != nullptr ? data->exStyle : 0;
}

BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }
void CWnd::SetWindowTextA(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }
int CWnd::GetWindowTextA(LPSTR buffer, int size) const { return ::GetWindowTextA(m_hWnd, buffer, size); }

void CWnd::GetWindowTextA(CString& text) const {
    // The buffer gets length bytes and the call gets length + 1, room for the NUL; ReleaseBuffer
    // then cuts at the first NUL, so a text that came back shorter is not padded.
    int length = ::GetWindowTextLengthA(m_hWnd);
    ::GetWindowTextA(m_hWnd, text.GetBufferSetLength(length), length + 1);
    text.ReleaseBuffer();
}

int CWnd::GetWindowTextLengthA() const { return ::GetWindowTextLengthA(m_hWnd); }
void CWnd::SetDlgItemTextA(int id, LPCSTR text) { ::SetDlgItemTextA(m_hWnd, id, text); }

int CWnd::GetDlgItemTextA(int id, CString& text) const {
    HWND item = ::GetDlgItem(m_hWnd, id);
    int length = ::GetWindowTextLengthA(item);
    ::GetWindowTextA(item, text.GetBufferSetLength(length), length + 1);
    text.ReleaseBuffer();
    return text.GetLength();
}

int CWnd::GetDlgItemTextA(int id, LPSTR buffer, int size) const {
    return static_cast<int>(::GetDlgItemTextA(m_hWnd, id, buffer, size));
}

void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) {
    CString text;
    if (isSigned) {
        // A signed call reinterprets the bits, so 0xFFFFFFFF is shown as "-1".
        text.Format("%d", static_cast<int>(value));
    } else {
        text.Format("%u", value);
    }
    SetDlgItemTextA(id, text);
}

UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const {
    CString text;
    GetDlgItemTextA(id, text);
    // Accepts optional spaces or tabs, a '-' only when signed, then one or more digits with
    // nothing after them; a '+' sign is rejected. Example: "-5" signed returns 0xFFFFFFFB, while
    // "12a" returns 0 and sets *translated to FALSE.
    const char* p = text.GetString();
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (isSigned && *p == '-') {
        negative = true;
        ++p;
    }
    unsigned long long value = 0;
    bool any = false;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        any = true;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Overflow is flagged once the value passes 32 bits; parsing goes on but the result is
        // rejected.
        if (value > 0xFFFFFFFFull) overflow = true;
    }
    // Signed values may reach 2147483648 when negative and 2147483647 otherwise.
    bool ok = any && *p == '\0' && !overflow && (!isSigned || value <= (negative ? 0x80000000ull : 0x7FFFFFFFull));
    if (translated != nullptr) *translated = ok ? TRUE : FALSE;
    if (!ok) return 0;
    return negative ? static_cast<UINT>(-static_cast<long long>(value)) : static_cast<UINT>(value);
}

void CWnd::CheckDlgButton(int id, UINT check) { ::SendMessageA(::GetDlgItem(m_hWnd, id), BM_SETCHECK, check, 0); }
UINT CWnd::IsDlgButtonChecked(int id) const {
    return static_cast<UINT>(::SendMessageA(::GetDlgItem(m_hWnd, id), BM_GETCHECK, 0, 0));
}
LRESULT CWnd::SendMessageA(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::PostMessageA(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessageA(::GetDlgItem(m_hWnd, id), message, wParam, lParam);
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(
        ::SendMessageA(m_hWnd, WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL bigIcon) const {
    return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, WM_GETICON, bigIcon ? ICON_BIG : ICON_SMALL, 0));
}

// A null CFont pointer sends a null handle, which WM_SETFONT stores as no font of the window's
// own; the redraw flag travels in lParam.
void CWnd::SetFont(CFont* font, BOOL redraw) {
    ::SendMessageA(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font != nullptr ? static_cast<HFONT>(*font) : nullptr),
                   redraw);
}

// WM_GETFONT may answer with a font set on an ancestor, up to and including the dialog.
CFont* CWnd::GetFont() const {
    return CFont::FromHandle(reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0)));
}

void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }

// The repaint flag is not used; the coordinates are relative to the parent widget, as setGeometry
// takes them.
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL) {
    if (isKnownWindow(m_hWnd)) {
        widgetOf(m_hWnd)->setGeometry(x, y, width, height);
    }
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
    // Converts edges to a size: {10, 20, 110, 70} moves the window to 10, 20 with width 100 and
    // height 50.
    if (rect != nullptr) MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }

// The argument is not used. The window's centre goes to the centre of its parent's geometry, or of
// the primary screen's available area when it has no parent; with neither, nothing moves.
void CWnd::CenterWindow(CWnd*) {
    if (!isKnownWindow(m_hWnd)) return;
    QWidget* widget = widgetOf(m_hWnd);
    QWidget* parent = widget->parentWidget();
    QRect area =
        parent != nullptr
            ? parent->geometry()
            : (QApplication::primaryScreen() != nullptr ? QApplication::primaryScreen()->availableGeometry() : QRect());
    if (area.isValid()) widget->move(area.center() - widget->rect().center());
}

CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }

int CWnd::MessageBoxA(LPCSTR text, LPCSTR caption, UINT type) {
    // A null caption is replaced by the application name.
    return ::MessageBoxA(m_hWnd, text, caption != nullptr ? caption : AfxGetAppName(), type);
}

LRESULT CWnd::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // args.result starts at 0, so a handler that sets nothing answers 0.
    platform::ui::MessageArgs args{message, wParam, lParam, 0};
    switch (message) {
    case WM_COMMAND:
        OnCommand(wParam, lParam);
        return 0;
    case WM_NOTIFY: {
        LRESULT result = 0;
        OnNotify(wParam, lParam, &result);
        return result;
    }
    default:
        // Other messages are looked up with code and id 0; a handled one, WM_CLOSE and WM_PAINT
        // included, skips the fallbacks below.
        if (dispatchMessage(message, 0, 0, args)) {
            return args.result;
        }
        break;
    }
    // What the window does without a handler of the program's.
    switch (message) {
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<LRESULT>(OnQueryDragIcon());
    default:
        return 0;
    }
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT id = LOWORD(wParam);
    UINT code = HIWORD(wParam);
    // Commands from controls (non-zero lParam) are swallowed while notificationsLocked() is true
    // and reported as handled; commands with lParam 0, such as the Cancel sent by OnClose, still
    // go through.
    if (lParam != 0 && notificationsLocked()) {
        return TRUE;
    }
    platform::ui::MessageArgs args{WM_COMMAND, wParam, lParam, 0};
    // Identifiers are 16 bits in a command; a control without one (-1) reports 0xFFFF.
    return dispatchMessage(WM_COMMAND, code, id == 0xFFFF ? static_cast<UINT>(-1) : id, args) ? TRUE : FALSE;
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header == nullptr || notificationsLocked()) {
        return FALSE;
    }
    // The control's own map sees the notification first (reflection).
    if (CWnd* control = FromHandlePermanent(header->hwndFrom); control != nullptr && control != this) {
        if (control->OnChildNotify(WM_NOTIFY, header->idFrom, lParam, result)) {
            return TRUE;
        }
    }
    // Looked up by the notification code and the sender's id.
    platform::ui::MessageArgs args{WM_NOTIFY, header->idFrom, lParam, 0};
    if (dispatchMessage(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom), args)) {
        if (result != nullptr) *result = args.result;
        return TRUE;
    }
    return FALSE;
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message != WM_NOTIFY) {
        return FALSE;
    }
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    platform::ui::MessageArgs args{platform::ui::reflectedNotify, wParam, lParam, 0};
    // Reflected entries use the reflectedNotify message and id 0, so they match whatever id the
    // parent gave the control.
    if (dispatchMessage(platform::ui::reflectedNotify, header->code, 0, args)) {
        if (result != nullptr) *result = args.result;
        return TRUE;
    }
    return FALSE;
}

void CWnd::DoDataExchange(CDataExchange*) {}
// Default answers 0 and does nothing, so a window without its own WM_PAINT handling paints nothing
// here.
void CWnd::OnPaint() { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return nullptr; }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return GetSysColorBrush(COLOR_BTNFACE); }

void CWnd::OnClose() {
    // A dialog closes through its Cancel command.
    if (WindowData* data = windowData(m_hWnd); data != nullptr && data->kind == Kind::Dialog) {
        // Sent with lParam 0 so the notification lock in OnCommand does not block it; for windows
        // other than dialogs the base OnClose does nothing.
        handleMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    }
}

LRESULT CWnd::Default() { return 0; }

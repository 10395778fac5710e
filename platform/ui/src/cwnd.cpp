#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include <cstring>
#include <unordered_map>

#include "internal.h"

namespace platform::ui {
namespace {

struct Registry {
    std::unordered_map<const QWidget*, WindowData> windows;
    std::unordered_map<const QWidget*, std::unique_ptr<CWnd>> temporaries;
};

// Never destroyed: a process may end with exit() while its windows are still open, and
// Qt may still destroy widgets after static destructors have run.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// The text a label shows for a window text: '&' marks a mnemonic, "&&" is an ampersand.
QString withoutMnemonics(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        shown += text[i];
    }
    return shown;
}

QString toEditText(const std::string& text) {
    QString value = fromUtf8(text);
    value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return value;
}

std::string fromEditText(const QString& text) {
    QString value = text;
    value.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return toUtf8(value);
}

std::string windowText(QWidget* widget, const WindowData& data) {
    switch (data.kind) {
    case Kind::Dialog:
        return toUtf8(widget->windowTitle());
    case Kind::PushButton:
    case Kind::CheckBox:
    case Kind::RadioButton:
        return toUtf8(static_cast<QAbstractButton*>(widget)->text());
    case Kind::Edit:
        return toUtf8(static_cast<QLineEdit*>(widget)->text());
    case Kind::MultiLineEdit:
        return fromEditText(static_cast<QPlainTextEdit*>(widget)->toPlainText());
    case Kind::RichEdit:
        return richEditText(widget);
    default:
        return data.text;
    }
}

void setWindowText(QWidget* widget, WindowData& data, const char* utf8) {
    std::string text = utf8 != nullptr ? utf8 : "";
    data.text = text;
    switch (data.kind) {
    case Kind::Dialog:
        widget->setWindowTitle(fromUtf8(text));
        break;
    case Kind::PushButton:
    case Kind::CheckBox:
    case Kind::RadioButton:
        static_cast<QAbstractButton*>(widget)->setText(fromUtf8(text));
        break;
    case Kind::GroupBox:
        static_cast<QGroupBox*>(widget)->setTitle(fromUtf8(text));
        break;
    case Kind::Label:
        static_cast<QLabel*>(widget)->setText((data.style & SS_NOPREFIX) != 0 ? fromUtf8(text) : withoutMnemonics(fromUtf8(text)));
        fitLabel(widget, data);
        break;
    case Kind::Edit:
        static_cast<QLineEdit*>(widget)->setText(fromUtf8(text));
        break;
    case Kind::MultiLineEdit: {
        // A multi-line edit reports no change for text set by the program.
        auto* edit = static_cast<QPlainTextEdit*>(widget);
        edit->setProperty("quilmo_quiet", true);
        edit->setPlainText(toEditText(text));
        edit->setProperty("quilmo_quiet", false);
        break;
    }
    case Kind::RichEdit:
        setRichEditText(widget, text);
        break;
    default:
        break;
    }
}

HICON setIcon(WindowData& data, QWidget* widget, WPARAM which, HICON icon) {
    HICON& slot = which == ICON_BIG ? data.bigIcon : data.smallIcon;
    HICON previous = slot;
    slot = icon;
    QIcon combined;
    for (HICON each : {data.bigIcon, data.smallIcon}) {
        if (each != nullptr) {
            for (const QSize& size : each->icon.availableSizes()) {
                combined.addPixmap(each->icon.pixmap(size));
            }
        }
    }
    widget->setWindowIcon(combined);
    if (data.attached != nullptr && data.attached == AfxGetMainWnd() && QApplication::instance() != nullptr) {
        QApplication::setWindowIcon(combined);
    }
    return previous;
}

HICON setStaticIcon(WindowData& data, QWidget* widget, HICON icon) {
    HICON previous = data.staticIcon;
    data.staticIcon = icon;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        const int size = GetSystemMetrics(SM_CXICON);
        if ((data.style & (SS_REALSIZECONTROL | SS_CENTERIMAGE)) == 0) {
            // An icon control takes the icon's size.
            label->resize(size, size);
        }
        label->setPixmap(iconPixmap(icon, size));
        label->setAlignment((data.style & SS_CENTERIMAGE) != 0 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
    }
    return previous;
}

HFONT dialogFontOf(QWidget* widget) {
    for (QWidget* each = widget; each != nullptr; each = each->parentWidget()) {
        WindowData* data = windowData(each);
        if (data != nullptr && data->font != nullptr) {
            return data->font;
        }
        if (data != nullptr && data->kind == Kind::Dialog) {
            break;
        }
    }
    return nullptr;
}

}  // namespace

void fitLabel(QWidget* widget, const WindowData& data) {
    auto* label = qobject_cast<QLabel*>(widget);
    if (label == nullptr || !data.templateRect.isValid()) {
        return;
    }
    const QFontMetrics metrics(label->font());
    const QString text = label->text();
    const bool oneLine = data.templateRect.height() < 2 * metrics.height() && !text.contains(QLatin1Char('\n'));
    label->setWordWrap(!oneLine && (data.style & SS_TYPEMASK) <= SS_RIGHT);
    QRect rect = data.templateRect;
    if (oneLine) {
        const int natural = metrics.horizontalAdvance(text) + 2;
        if (natural > rect.width()) {
            const int extra = natural - rect.width();
            const DWORD type = data.style & SS_TYPEMASK;
            if (type == SS_RIGHT) {
                rect.adjust(-extra, 0, 0, 0);
            } else if (type == SS_CENTER) {
                rect.adjust(-extra / 2, 0, extra - extra / 2, 0);
            } else {
                rect.adjust(0, 0, extra, 0);
            }
        }
        // A taller font than the template allowed for gets the height it needs.
        if (metrics.height() > rect.height()) {
            rect.setHeight(metrics.height());
        }
    }
    label->setGeometry(rect);
}

WindowData& registerWindow(QWidget* widget) {
    auto& data = registry().windows[widget];
    QObject::connect(widget, &QObject::destroyed, [widget]() {
        auto& reg = registry();
        auto found = reg.windows.find(widget);
        if (found != reg.windows.end()) {
            if (found->second.attached != nullptr && found->second.attached->m_hWnd == handleOf(const_cast<QWidget*>(widget))) {
                found->second.attached->m_hWnd = nullptr;
            }
            reg.windows.erase(found);
        }
        auto temporary = reg.temporaries.find(widget);
        if (temporary != reg.temporaries.end()) {
            std::unique_ptr<CWnd> wnd = std::move(temporary->second);
            reg.temporaries.erase(temporary);
            wnd->m_hWnd = nullptr;
        }
    });
    return data;
}

WindowData* windowData(const QWidget* widget) {
    auto& windows = registry().windows;
    auto found = windows.find(widget);
    return found == windows.end() ? nullptr : &found->second;
}

WindowData* windowData(HWND window) { return windowData(widgetOf(window)); }

bool isKnownWindow(HWND window) { return window != nullptr && windowData(window) != nullptr; }

void setTemporary(QWidget* widget, std::unique_ptr<CWnd> wnd) { registry().temporaries[widget] = std::move(wnd); }

void notifyParent(QWidget* control, UINT code) {
    WindowData* data = windowData(control);
    QWidget* parent = control->parentWidget();
    WindowData* parentData = parent != nullptr ? windowData(parent) : nullptr;
    if (data == nullptr || parentData == nullptr || parentData->attached == nullptr) {
        return;
    }
    parentData->attached->handleMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(data->id), code),
                                        reinterpret_cast<LPARAM>(handleOf(control)));
}

LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    QWidget* widget = widgetOf(window);
    WindowData* data = windowData(window);
    if (data == nullptr) {
        return 0;
    }
    switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CLOSE:
    case WM_QUERYDRAGICON:
    case WM_PAINT:
        if (data->attached != nullptr) {
            return data->attached->handleMessage(message, wParam, lParam);
        }
        return 0;
    default:
        break;
    }
    if (data->kind == Kind::RichEdit) {
        bool handled = false;
        LRESULT result = richEditMessage(widget, message, wParam, lParam, handled);
        if (handled) {
            return result;
        }
    }
    switch (message) {
    case WM_SETTEXT:
        setWindowText(widget, *data, reinterpret_cast<const char*>(lParam));
        return TRUE;
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<char*>(lParam);
        if (buffer == nullptr || wParam == 0) {
            return 0;
        }
        std::string text = windowText(widget, *data);
        std::size_t count = std::min<std::size_t>(text.size(), wParam - 1);
        std::memcpy(buffer, text.data(), count);
        buffer[count] = '\0';
        return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(windowText(widget, *data).size());
    case WM_SETICON:
        return reinterpret_cast<LRESULT>(setIcon(*data, widget, wParam, reinterpret_cast<HICON>(lParam)));
    case WM_GETICON:
        return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? data->bigIcon : data->smallIcon);
    case WM_SETFONT: {
        auto font = reinterpret_cast<HFONT>(wParam);
        data->font = font;
        if (font != nullptr) {
            widget->setFont(qFontOf(font->logFont));
        }
        if (data->kind == Kind::Label) {
            fitLabel(widget, *data);
        }
        if (LOWORD(lParam) != 0) {
            widget->update();
        }
        return 0;
    }
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(dialogFontOf(widget));
    case WM_ICONERASEBKGND:
    case WM_ERASEBKGND:
        return 0;
    case STM_SETICON:
        return reinterpret_cast<LRESULT>(setStaticIcon(*data, widget, reinterpret_cast<HICON>(wParam)));
    case STM_GETICON:
        return reinterpret_cast<LRESULT>(data->staticIcon);
    case STM_SETIMAGE:
        if (wParam == IMAGE_ICON) {
            return reinterpret_cast<LRESULT>(setStaticIcon(*data, widget, reinterpret_cast<HICON>(lParam)));
        }
        if (wParam == IMAGE_BITMAP) {
            if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && lParam != 0) {
                label->setPixmap(reinterpret_cast<HBITMAP>(lParam)->pixmap);
            }
        }
        return 0;
    case BM_GETCHECK:
        if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            return box->checkState() == Qt::Checked ? BST_CHECKED : box->checkState() == Qt::PartiallyChecked ? BST_INDETERMINATE : BST_UNCHECKED;
        }
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            return radio->isChecked() ? BST_CHECKED : BST_UNCHECKED;
        }
        return BST_UNCHECKED;
    case BM_SETCHECK:
        if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            // A two-state box has no third state: it shows an indeterminate one as checked
            // (Qt would silently make the box three-state).
            Qt::CheckState state = Qt::Unchecked;
            if (wParam == BST_CHECKED) {
                state = Qt::Checked;
            } else if (wParam == BST_INDETERMINATE) {
                state = box->isTristate() ? Qt::PartiallyChecked : Qt::Checked;
            }
            box->setCheckState(state);
        } else if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            radio->setChecked(wParam == BST_CHECKED);
        }
        return 0;
    case BM_CLICK:
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            button->click();
        }
        return 0;
    case EM_SETREADONLY:
        if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            line->setReadOnly(wParam != 0);
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
            text->setReadOnly(wParam != 0);
        }
        if (wParam != 0) {
            data->style |= ES_READONLY;
        } else {
            data->style &= ~static_cast<DWORD>(ES_READONLY);
        }
        return TRUE;
    case EM_SETSEL:
        if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            int start = static_cast<int>(wParam);
            int end = static_cast<int>(lParam);
            if (start == -1) {
                line->deselect();
            } else {
                if (end < 0 || end > line->text().size()) {
                    end = static_cast<int>(line->text().size());
                }
                line->setSelection(start, end - start);
            }
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
            if (static_cast<int>(wParam) == 0 && static_cast<int>(lParam) == -1) {
                text->selectAll();
            }
        }
        return 0;
    case EM_GETSEL:
        if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            DWORD start = line->hasSelectedText() ? static_cast<DWORD>(line->selectionStart()) : static_cast<DWORD>(line->cursorPosition());
            DWORD end = line->hasSelectedText() ? static_cast<DWORD>(line->selectionEnd()) : start;
            if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = start;
            if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = end;
            return MAKELONG(start, end);
        }
        return 0;
    case EM_REPLACESEL:
        if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            line->insert(fromUtf8(reinterpret_cast<const char*>(lParam)));
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
            text->insertPlainText(toEditText(reinterpret_cast<const char*>(lParam)));
        }
        return 0;
    case EM_LIMITTEXT:
        if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            line->setMaxLength(wParam == 0 ? 32767 : static_cast<int>(wParam));
        }
        return 0;
    default:
        return 0;
    }
}

}  // namespace platform::ui

using namespace platform::ui;

// ---------------------------------------------------------------------------------------
// Window functions.

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return sendMessage(window, message, wParam, lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!isKnownWindow(window)) {
        return FALSE;
    }
    QPointer<QWidget> target(widgetOf(window));
    QTimer::singleShot(0, target, [target, message, wParam, lParam]() {
        if (target) {
            sendMessage(handleOf(target), message, wParam, lParam);
        }
    });
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    if (!isKnownWindow(dialog)) {
        return nullptr;
    }
    const auto children = widgetOf(dialog)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        WindowData* data = windowData(child);
        if (data != nullptr && data->id == id) {
            return handleOf(child);
        }
    }
    return nullptr;
}

int GetDlgCtrlID(HWND window) {
    WindowData* data = windowData(window);
    return data != nullptr ? data->id : 0;
}

HWND GetParent(HWND window) {
    if (!isKnownWindow(window)) {
        return nullptr;
    }
    QWidget* parent = widgetOf(window)->parentWidget();
    return parent != nullptr && windowData(parent) != nullptr ? handleOf(parent) : nullptr;
}

BOOL IsWindow(HWND window) { return isKnownWindow(window) ? TRUE : FALSE; }

BOOL EnableWindow(HWND window, BOOL enable) {
    if (!isKnownWindow(window)) {
        return FALSE;
    }
    QWidget* widget = widgetOf(window);
    BOOL wasDisabled = widget->isEnabled() ? FALSE : TRUE;
    widget->setEnabled(enable != FALSE);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) { return isKnownWindow(window) && widgetOf(window)->isEnabled() ? TRUE : FALSE; }

BOOL ShowWindow(HWND window, int command) {
    if (!isKnownWindow(window)) {
        return FALSE;
    }
    QWidget* widget = widgetOf(window);
    BOOL wasVisible = widget->isHidden() ? FALSE : TRUE;
    switch (command) {
    case SW_HIDE:
        widget->hide();
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
        widget->showMinimized();
        break;
    case SW_MAXIMIZE:
        widget->showMaximized();
        break;
    default:
        widget->show();
        break;
    }
    return wasVisible;
}

BOOL IsWindowVisible(HWND window) { return isKnownWindow(window) && widgetOf(window)->isVisible() ? TRUE : FALSE; }

BOOL IsIconic(HWND window) { return isKnownWindow(window) && widgetOf(window)->isMinimized() ? TRUE : FALSE; }

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    return isKnownWindow(window) ? static_cast<BOOL>(sendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text))) : FALSE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    if (!isKnownWindow(window)) {
        return 0;
    }
    return static_cast<int>(sendMessage(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND window) {
    return isKnownWindow(window) ? static_cast<int>(sendMessage(window, WM_GETTEXTLENGTH, 0, 0)) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) { return SetWindowTextA(GetDlgItem(dialog, id), text); }

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
    return static_cast<UINT>(GetWindowTextA(GetDlgItem(dialog, id), buffer, size));
}

BOOL GetClientRect(HWND window, LPRECT rect) {
    if (!isKnownWindow(window) || rect == nullptr) {
        return FALSE;
    }
    QWidget* widget = widgetOf(window);
    *rect = RECT{0, 0, widget->width(), widget->height()};
    return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    if (!isKnownWindow(window) || rect == nullptr) {
        return FALSE;
    }
    QWidget* widget = widgetOf(window);
    QRect frame = widget->isWindow() ? widget->frameGeometry() : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    *rect = RECT{frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
    return TRUE;
}

HWND SetFocus(HWND window) {
    HWND previous = GetFocus();
    if (isKnownWindow(window)) {
        widgetOf(window)->setFocus(Qt::OtherFocusReason);
    }
    return previous;
}

HWND GetFocus() {
    QWidget* focus = QApplication::instance() != nullptr ? QApplication::focusWidget() : nullptr;
    return focus != nullptr && windowData(focus) != nullptr ? handleOf(focus) : nullptr;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
    if (!isKnownWindow(window)) {
        return FALSE;
    }
    widgetOf(window)->update();
    return TRUE;
}

BOOL UpdateWindow(HWND window) { return InvalidateRect(window, nullptr, FALSE); }

// ---------------------------------------------------------------------------------------
// Message maps.

const platform::ui::MessageMap* CCmdTarget::GetThisMessageMap() {
    static const platform::ui::MessageMapEntry entries[] = {{0, 0, 0, nullptr}};
    static const platform::ui::MessageMap map = {nullptr, entries};
    return &map;
}

const platform::ui::MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

bool CCmdTarget::dispatchMessage(UINT message, UINT code, UINT id, platform::ui::MessageArgs& args) {
    for (const platform::ui::MessageMap* map = GetMessageMap(); map != nullptr; map = map->base != nullptr ? map->base() : nullptr) {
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
        QApplication::changeOverrideCursor(Qt::WaitCursor);
    }
}

CWaitCursor::CWaitCursor() { AfxGetApp() != nullptr ? AfxGetApp()->BeginWaitCursor() : CCmdTarget().BeginWaitCursor(); }
CWaitCursor::~CWaitCursor() { AfxGetApp() != nullptr ? AfxGetApp()->EndWaitCursor() : CCmdTarget().EndWaitCursor(); }
void CWaitCursor::Restore() { AfxGetApp() != nullptr ? AfxGetApp()->RestoreWaitCursor() : CCmdTarget().RestoreWaitCursor(); }

// ---------------------------------------------------------------------------------------
// CWnd.

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

CWnd::~CWnd() {
    if (m_hWnd != nullptr) {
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
    auto& temporaries = registry().temporaries;
    auto found = temporaries.find(widgetOf(window));
    if (found != temporaries.end()) {
        return found->second.get();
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

int CWnd::GetDlgItemTextA(int id, LPSTR buffer, int size) const { return static_cast<int>(::GetDlgItemTextA(m_hWnd, id, buffer, size)); }

void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) {
    CString text;
    if (isSigned) {
        text.Format("%d", static_cast<int>(value));
    } else {
        text.Format("%u", value);
    }
    SetDlgItemTextA(id, text);
}

UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const {
    CString text;
    GetDlgItemTextA(id, text);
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
        if (value > 0xFFFFFFFFull) overflow = true;
    }
    bool ok = any && *p == '\0' && !overflow && (!isSigned || value <= (negative ? 0x80000000ull : 0x7FFFFFFFull));
    if (translated != nullptr) *translated = ok ? TRUE : FALSE;
    if (!ok) return 0;
    return negative ? static_cast<UINT>(-static_cast<long long>(value)) : static_cast<UINT>(value);
}

void CWnd::CheckDlgButton(int id, UINT check) { ::SendMessageA(::GetDlgItem(m_hWnd, id), BM_SETCHECK, check, 0); }
UINT CWnd::IsDlgButtonChecked(int id) const { return static_cast<UINT>(::SendMessageA(::GetDlgItem(m_hWnd, id), BM_GETCHECK, 0, 0)); }
LRESULT CWnd::SendMessageA(UINT message, WPARAM wParam, LPARAM lParam) { return ::SendMessageA(m_hWnd, message, wParam, lParam); }
BOOL CWnd::PostMessageA(UINT message, WPARAM wParam, LPARAM lParam) { return ::PostMessageA(m_hWnd, message, wParam, lParam); }

LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessageA(::GetDlgItem(m_hWnd, id), message, wParam, lParam);
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL bigIcon) const { return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, WM_GETICON, bigIcon ? ICON_BIG : ICON_SMALL, 0)); }

void CWnd::SetFont(CFont* font, BOOL redraw) {
    ::SendMessageA(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font != nullptr ? static_cast<HFONT>(*font) : nullptr), redraw);
}

CFont* CWnd::GetFont() const { return CFont::FromHandle(reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0))); }

void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL) {
    if (isKnownWindow(m_hWnd)) {
        widgetOf(m_hWnd)->setGeometry(x, y, width, height);
    }
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
    if (rect != nullptr) MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }

void CWnd::CenterWindow(CWnd*) {
    if (!isKnownWindow(m_hWnd)) return;
    QWidget* widget = widgetOf(m_hWnd);
    QWidget* parent = widget->parentWidget();
    QRect area = parent != nullptr ? parent->geometry()
                                   : (QApplication::primaryScreen() != nullptr ? QApplication::primaryScreen()->availableGeometry() : QRect());
    if (area.isValid()) widget->move(area.center() - widget->rect().center());
}

CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }

int CWnd::MessageBoxA(LPCSTR text, LPCSTR caption, UINT type) {
    return ::MessageBoxA(m_hWnd, text, caption != nullptr ? caption : AfxGetAppName(), type);
}

LRESULT CWnd::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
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
    if (dispatchMessage(platform::ui::reflectedNotify, header->code, 0, args)) {
        if (result != nullptr) *result = args.result;
        return TRUE;
    }
    return FALSE;
}

void CWnd::DoDataExchange(CDataExchange*) {}
void CWnd::OnPaint() { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return nullptr; }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return GetSysColorBrush(COLOR_BTNFACE); }

void CWnd::OnClose() {
    // A dialog closes through its Cancel command.
    if (WindowData* data = windowData(m_hWnd); data != nullptr && data->kind == Kind::Dialog) {
        handleMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    }
}

LRESULT CWnd::Default() { return 0; }

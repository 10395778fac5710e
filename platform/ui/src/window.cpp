/*
 * Maps Qt widgets to window handles and implements Win32-style window functions on top of those
 * widgets. A process-wide registry holds the WindowData of each registered widget and any
 * temporary CWnd owned for it. A widget becomes known only through registerWindow. Its destroyed
 * signal then removes its data, clears a still-attached CWnd's handle and deletes its temporary.
 * Each API function first checks that the handle is registered and otherwise returns FALSE, null
 * or 0. Text calls go through sendMessage with WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH.
 */
#include <QApplication>
#include <QTimer>

#include <memory>
#include <unordered_map>

#include "internal.h"

namespace platform::ui {
namespace {

// windows holds per-widget data keyed by widget address. temporaries owns CWnd objects created for
// widgets, and they live until the widget is destroyed.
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

}  // namespace

// operator[] creates a default entry or returns the existing one. The returned reference stays
// valid until the widget's entry is erased.
WindowData& registerWindow(QWidget* widget) {
    auto& data = registry().windows[widget];
    QObject::connect(widget, &QObject::destroyed, [widget]() {
        auto& reg = registry();
        auto found = reg.windows.find(widget);
        if (found != reg.windows.end()) {
            // The handle is cleared only if the attached CWnd still refers to this widget. A CWnd
            // attached to another window keeps its handle.
            if (found->second.attached != nullptr &&
                found->second.attached->m_hWnd == handleOf(const_cast<QWidget*>(widget))) {
                found->second.attached->m_hWnd = nullptr;
            }
            reg.windows.erase(found);
        }
        auto temporary = reg.temporaries.find(widget);
        if (temporary != reg.temporaries.end()) {
            // The temporary is moved out and its entry erased before the CWnd is destroyed at the
            // end of this scope, with its handle cleared first.
            std::unique_ptr<CWnd> wnd = std::move(temporary->second);
            reg.temporaries.erase(temporary);
            wnd->m_hWnd = nullptr;
        }
    });
    return data;
}

// Returns null for widgets that were never registered or are already destroyed.
WindowData* windowData(const QWidget* widget) {
    auto& windows = registry().windows;
    auto found = windows.find(widget);
    return found == windows.end() ? nullptr : &found->second;
}

WindowData* windowData(HWND window) { return windowData(widgetOf(window)); }

// A null handle is never known.
bool isKnownWindow(HWND window) { return window != nullptr && windowData(window) != nullptr; }

// Replaces, and so destroys, any temporary already held for the widget.
void setTemporary(QWidget* widget, std::unique_ptr<CWnd> wnd) { registry().temporaries[widget] = std::move(wnd); }

CWnd* temporaryOf(const QWidget* widget) {
    auto& temporaries = registry().temporaries;
    auto found = temporaries.find(widget);
    return found != temporaries.end() ? found->second.get() : nullptr;
}

}  // namespace platform::ui

using namespace platform::ui;

// ---------------------------------------------------------------------------------------
// Window functions.

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return sendMessage(window, message, wParam, lParam);
}

// The message is queued to the event loop with no result. QPointer and the singleShot context drop
// it if the widget is destroyed first.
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

// Searches only direct children that are registered. The first one with a matching id wins.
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

// Returns 0 for an unknown handle.
int GetDlgCtrlID(HWND window) {
    WindowData* data = windowData(window);
    return data != nullptr ? data->id : 0;
}

// Returns a parent only if the parent widget is registered too.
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
    // Returns nonzero if the window was disabled before the call, as Win32 does.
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
    // The previous state uses isHidden, the widget's own hidden flag, rather than isVisible.
    // Commands other than hide, minimize and maximize show the window normally.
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
    return isKnownWindow(window) ? static_cast<BOOL>(sendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)))
                                 : FALSE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    // The buffer is emptied first, so an unknown window leaves an empty string. The buffer size
    // travels as WPARAM.
    buffer[0] = '\0';
    if (!isKnownWindow(window)) {
        return 0;
    }
    return static_cast<int>(
        sendMessage(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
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
    // For a top-level window, the rect includes the frame. For a child, it is the screen position
    // of its top-left corner plus its size. Right and bottom are left + width and top + height.
    QRect frame =
        widget->isWindow() ? widget->frameGeometry() : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    *rect = RECT{frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
    return TRUE;
}

HWND SetFocus(HWND window) {
    // The previous focus is returned even when the new window is unknown and focus does not
    // change.
    HWND previous = GetFocus();
    if (isKnownWindow(window)) {
        widgetOf(window)->setFocus(Qt::OtherFocusReason);
    }
    return previous;
}

HWND GetFocus() {
    // Returns null without a QApplication or when the focus widget is not registered.
    QWidget* focus = QApplication::instance() != nullptr ? QApplication::focusWidget() : nullptr;
    return focus != nullptr && windowData(focus) != nullptr ? handleOf(focus) : nullptr;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
    if (!isKnownWindow(window)) {
        return FALSE;
    }
    // The rectangle and erase flag are ignored. The whole widget is scheduled for repainting.
    widgetOf(window)->update();
    return TRUE;
}

// Only schedules a repaint; nothing is painted before this returns.
BOOL UpdateWindow(HWND window) { return InvalidateRect(window, nullptr, FALSE); }

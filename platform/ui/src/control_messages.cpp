/*
 * Carries window messages sent to a handle over to the Qt widget behind it, keeping the handle's
 * WindowData record (text, style, icons, font, attached object) in step with the widget.
 * sendMessage hands command, notify, close, paint and drag-icon messages to the attached object,
 * lets a rich edit try every other message first, then handles text, icon, font, image, button and
 * edit messages itself. setWindowText stores UTF-8 text in data.text before pushing it to the
 * widget, and windowText reads it back from the widget or from data.text. Labels refit from their
 * template rectangle when text or font changes, and notifyParent sends a control's event to the
 * parent's attached object as WM_COMMAND.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextDocument>

#include <cstring>

#include "internal.h"

namespace platform::ui {
namespace {

// The text a label shows for a window text: '&' marks a mnemonic, "&&" is an ampersand.
QString withoutMnemonics(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An '&' is dropped and the character after it is kept whatever it is, so "&&" gives "&"
        // and "&Save" gives "Save"; an '&' as the last character has nothing after it and is kept.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        shown += text[i];
    }
    return shown;
}

// A multi-line edit breaks lines only at CR LF. A CR or LF on its own is no line break: the
// box keeps it as an invisible, zero-width mark, so the text on both sides runs on in one
// line, and gives it back as the byte it was.
constexpr QChar kLoneLineFeed = QChar(0x2060);        // WORD JOINER
constexpr QChar kLoneCarriageReturn = QChar(0x2063);  // INVISIBLE SEPARATOR

// Example: "a\r\nb\nc" becomes "a", '\n', "b", the word joiner, "c"; fromEditText maps each piece
// back, so these bytes survive the round trip. A CR at the very end has no following LF and counts
// as a lone CR.
QString toEditText(const std::string& text) {
    const QString value = fromUtf8(text);
    QString shown;
    shown.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\r') && i + 1 < value.size() && value[i + 1] == QLatin1Char('\n')) {
            shown += QLatin1Char('\n');
            ++i;
        } else if (value[i] == QLatin1Char('\n')) {
            shown += kLoneLineFeed;
        } else if (value[i] == QLatin1Char('\r')) {
            shown += kLoneCarriageReturn;
        } else {
            shown += value[i];
        }
    }
    return shown;
}

// Inverse of toEditText: every line break in the box becomes CR LF, including breaks the user
// typed, and the two marks become the lone bytes they stand for.
std::string fromEditText(const QString& text) {
    QString value;
    value.reserve(text.size());
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\n')) {
            value += QStringLiteral("\r\n");
        } else if (ch == kLoneLineFeed) {
            value += QLatin1Char('\n');
        } else if (ch == kLoneCarriageReturn) {
            value += QLatin1Char('\r');
        } else {
            value += ch;
        }
    }
    return toUtf8(value);
}

// Reads the text per control kind; each static_cast relies on data.kind matching the widget's
// class. Kinds without a case, such as labels and group boxes, return data.text as setWindowText
// stored it.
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
    case Kind::MultiLineEdit: {
        // Text the user has not changed comes back exactly as it was set.
        auto* edit = static_cast<QPlainTextEdit*>(widget);
        return edit->document()->isModified() ? fromEditText(edit->toPlainText()) : data.text;
    }
    case Kind::RichEdit:
        return richEditText(widget);
    default:
        return data.text;
    }
}

void setWindowText(QWidget* widget, WindowData& data, const char* utf8) {
    // A null pointer sets empty text. data.text is updated for every kind before the widget,
    // because windowText's fallback and an unmodified multi-line edit return it.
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
    case Kind::Label: {
        auto* label = static_cast<QLabel*>(widget);
        // With SS_NOPREFIX the text shows literally; otherwise the mnemonic marks are stripped,
        // e.g. "&Name:" shows "Name:".
        label->setText((data.style & SS_NOPREFIX) != 0 ? fromUtf8(text) : withoutMnemonics(fromUtf8(text)));
        // A screen reader reads it as shown ("&&" is one ampersand).
        label->setAccessibleName(label->text());
        fitLabel(widget, data);
        // The controls named after it follow its text.
        if (QWidget* parent = widget->parentWidget(); parent != nullptr) {
            const auto siblings = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            for (QWidget* sibling : siblings) {
                if (const WindowData* named = windowData(sibling); named != nullptr && named->nameLabel == widget) {
                    sibling->setAccessibleName(label->text());
                }
            }
        }
        break;
    }
    case Kind::Edit: {
        // The caret goes to the start, so a text wider than the field shows from its first
        // character (Qt would scroll to the end).
        auto* edit = static_cast<QLineEdit*>(widget);
        edit->setText(fromUtf8(text));
        edit->setCursorPosition(0);
        break;
    }
    case Kind::MultiLineEdit: {
        // A multi-line edit reports no change for text set by the program.
        auto* edit = static_cast<QPlainTextEdit*>(widget);
        // The property is true only while setPlainText runs, so anything reading it during the
        // change signals that call emits can tell a programmatic set from a user edit.
        edit->setProperty("quilmo_quiet", true);
        edit->setPlainText(toEditText(text));
        edit->document()->setModified(false);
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

// Any value of which other than ICON_BIG selects the small slot, and the handle that slot held
// before is returned. The widget icon is rebuilt from every available size of both icons, so
// setting one keeps the other, and a null icon clears only its own slot.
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
    // The application icon follows too when this window's attached object is the main window and a
    // QApplication exists.
    if (data.attached != nullptr && data.attached == AfxGetMainWnd() && QApplication::instance() != nullptr) {
        QApplication::setWindowIcon(combined);
    }
    return previous;
}

// Returns the previously stored icon even when the widget is not a label. The picture is drawn at
// the system icon width, which is used for both sides.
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

// Walks from the widget up through its parents and returns the first font set by WM_SETFONT. The
// walk stops after the first dialog, whose own font is checked first, so windows outside the
// dialog are never consulted. Widgets without window data are passed over, and the result is null
// when nothing on the way has a font.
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

// Only labels with a valid template rectangle are refitted. Each fit starts again from the
// template rectangle, so repeated text or font changes never compound earlier growth.
void fitLabel(QWidget* widget, const WindowData& data) {
    auto* label = qobject_cast<QLabel*>(widget);
    if (label == nullptr || !data.templateRect.isValid()) {
        return;
    }
    const QFontMetrics metrics(label->font());
    const QString text = label->text();
    // One line when the template is shorter than two lines of the current font and the text has no
    // newline; word wrap is turned on only for multi-line labels whose static type is no greater
    // than SS_RIGHT.
    const bool oneLine = data.templateRect.height() < 2 * metrics.height() && !text.contains(QLatin1Char('\n'));
    label->setWordWrap(!oneLine && (data.style & SS_TYPEMASK) <= SS_RIGHT);
    QRect rect = data.templateRect;
    if (oneLine) {
        // Widens by the overflow only, to the text's width plus two pixels. Example: template
        // width 100, natural width 131, extra 31: SS_RIGHT moves the left edge 31 left, SS_CENTER
        // moves the left edge 15 left and the right edge 16 right, and any other type moves the
        // right edge 31 right.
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

// Dropped unless both the control and its parent have window data and the parent has an attached
// object. The call is synchronous: wParam carries the control id cut to 16 bits in its low word
// and the code in its high word, and lParam carries the control's handle.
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
    // These go only to the attached object's handleMessage; with none attached they return 0 and
    // get no handling here.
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
    // A rich edit sees every remaining message first, and only the ones it leaves unhandled fall
    // through to the common cases below.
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
        // wParam is the buffer size including the NUL: at most wParam - 1 bytes are copied and the
        // result is always terminated. Example: text "Hello" with wParam 4 copies "Hel" and
        // returns 3.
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
        // The handle is stored even when null, so WM_GETFONT then falls back to an ancestor's
        // font; a null font leaves the widget's Qt font as it was.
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
        // A bitmap only replaces the label's pixmap; no previous bitmap is tracked, so 0 is
        // returned.
        if (wParam == IMAGE_BITMAP) {
            if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && lParam != 0) {
                label->setPixmap(reinterpret_cast<HBITMAP>(lParam)->pixmap);
            }
        }
        return 0;
    case BM_GETCHECK:
        if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            return box->checkState() == Qt::Checked            ? BST_CHECKED
                   : box->checkState() == Qt::PartiallyChecked ? BST_INDETERMINATE
                                                               : BST_UNCHECKED;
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
            // Any value other than BST_CHECKED or BST_INDETERMINATE unchecks the box.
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
        // The style bit mirrors the state so GetStyle reports ES_READONLY; TRUE is returned even
        // for controls that are not edits.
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
            // For a line edit, start -1 removes the selection, and an end below 0 or past the text
            // runs to the end. Example: on "abcdef", (2, -1) selects "cdef".
            if (start == -1) {
                line->deselect();
            } else {
                if (end < 0 || end > line->text().size()) {
                    end = static_cast<int>(line->text().size());
                }
                line->setSelection(start, end - start);
            }
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
            // A multi-line edit honours only (0, -1), select all; any other range is ignored.
            if (static_cast<int>(wParam) == 0 && static_cast<int>(lParam) == -1) {
                text->selectAll();
            }
        }
        return 0;
    case EM_GETSEL:
        if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            DWORD start = line->hasSelectedText() ? static_cast<DWORD>(line->selectionStart())
                                                  : static_cast<DWORD>(line->cursorPosition());
            DWORD end = line->hasSelectedText() ? static_cast<DWORD>(line->selectionEnd()) : start;
            // Each end is also written through a non-null pointer in wParam or lParam, since the
            // packed return keeps only the low 16 bits of each.
            if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = start;
            if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = end;
            return MAKELONG(start, end);
        }
        return 0;
    case EM_REPLACESEL:
        if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            // QLineEdit::insert replaces the current selection, and wParam's undo flag is not
            // used; multi-line text passes through toEditText so lone CR and LF keep their marks.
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

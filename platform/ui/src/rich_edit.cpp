#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextDocumentFragment>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cstring>
#include <vector>

#include "afxcmn.h"
#include "internal.h"

namespace platform::ui {
namespace {

// The character-format property that marks link text.
constexpr int linkProperty = QTextFormat::UserProperty + 1;
const QColor linkColour(0, 0, 255);

std::size_t utf8Length(char32_t codePoint) {
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

class RichEditWidget : public QTextEdit {
public:
    RichEditWidget(QWidget* parent, DWORD style) : QTextEdit(parent) {
        setAcceptRichText(false);
        setReadOnly((style & ES_READONLY) != 0);
        const bool multiLine = (style & ES_MULTILINE) != 0;
        setLineWrapMode(multiLine && (style & WS_HSCROLL) == 0 ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
        setVerticalScrollBarPolicy(multiLine && (style & WS_VSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                          : Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy((style & WS_HSCROLL) != 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        if ((style & WS_BORDER) == 0) {
            setFrameStyle(QFrame::NoFrame);
        }
        setTabChangesFocus(true);
        document()->setDocumentMargin(2);
        viewport()->setMouseTracking(true);
        setTextInteractionFlags(isReadOnly() ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                             : Qt::TextEditorInteraction);
    }

    DWORD eventMask = 0;
    COLORREF background = 0xFFFFFFFF;  // none set

    // Positions: byte offsets of the window text (UTF-8, line breaks as CR LF) for each
    // document position, and back.
    std::vector<long> offsets() const {
        std::vector<long> result;
        const QString text = document()->toRawText();
        result.reserve(static_cast<std::size_t>(text.size()) + 1);
        long bytes = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            result.push_back(bytes);
            QChar ch = text[i];
            if (ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator || ch == QLatin1Char('\n')) {
                bytes += 2;
            } else if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                result.push_back(bytes);  // the low surrogate shares the code point's offset
                bytes += 4;
                ++i;
            } else {
                bytes += static_cast<long>(utf8Length(ch.unicode()));
            }
        }
        result.push_back(bytes);
        return result;
    }

    int toDocument(long position) const {
        std::vector<long> map = offsets();
        if (position < 0 || position >= map.back()) {
            return static_cast<int>(map.size()) - 1;
        }
        auto found = std::lower_bound(map.begin(), map.end(), position);
        return static_cast<int>(found - map.begin());
    }

    long toBytes(int position) const {
        std::vector<long> map = offsets();
        position = std::clamp(position, 0, static_cast<int>(map.size()) - 1);
        return map[static_cast<std::size_t>(position)];
    }

    std::string windowText() const {
        QString text = document()->toRawText();
        QString out;
        out.reserve(text.size() + 16);
        for (QChar ch : text) {
            if (ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator || ch == QLatin1Char('\n')) {
                out += QStringLiteral("\r\n");
            } else {
                out += ch;
            }
        }
        return toUtf8(out);
    }

    QTextCharFormat formatOfCharacter(int position) const {
        QTextCursor cursor(document());
        cursor.setPosition(position + 1);
        return cursor.charFormat();
    }

    bool isLinkCharacter(int position) const {
        if (position < 0 || position >= document()->characterCount() - 1) {
            return false;
        }
        QChar ch = document()->characterAt(position);
        if (ch == QChar::ParagraphSeparator) {
            return false;
        }
        return formatOfCharacter(position).boolProperty(linkProperty);
    }

    // The character under a point of the viewport, -1 when none.
    int characterAt(const QPoint& point) const {
        QTextCursor cursor = cursorForPosition(point);
        int position = cursor.position();
        QRect caret = cursorRect(cursor);
        if (point.x() < caret.x()) {
            --position;
        }
        if (position < 0 || position >= document()->characterCount() - 1) {
            return -1;
        }
        QTextCursor start(document());
        start.setPosition(position);
        QRect left = cursorRect(start);
        if (point.y() < left.top() || point.y() > left.bottom()) {
            return -1;
        }
        return position;
    }

    bool linkEvent(QMouseEvent* event, UINT message) {
        if ((eventMask & ENM_LINK) == 0) {
            return false;
        }
        int position = characterAt(event->position().toPoint());
        if (position < 0 || !isLinkCharacter(position)) {
            return false;
        }
        int first = position;
        while (first > 0 && isLinkCharacter(first - 1)) --first;
        int last = position + 1;
        while (isLinkCharacter(last)) ++last;

        WindowData* data = windowData(this);
        QWidget* parent = parentWidget();
        if (data == nullptr || parent == nullptr) {
            return false;
        }
        ENLINK link{};
        link.nmhdr.hwndFrom = handleOf(this);
        link.nmhdr.idFrom = static_cast<UINT_PTR>(data->id);
        link.nmhdr.code = EN_LINK;
        link.msg = message;
        link.wParam = message == WM_LBUTTONDOWN ? 1 : 0;
        link.lParam = MAKELPARAM(event->position().toPoint().x(), event->position().toPoint().y());
        link.chrg.cpMin = static_cast<LONG>(toBytes(first));
        link.chrg.cpMax = static_cast<LONG>(toBytes(last));
        QPointer<QWidget> self(this);
        LRESULT result = SendMessageA(handleOf(parent), WM_NOTIFY, link.nmhdr.idFrom, reinterpret_cast<LPARAM>(&link));
        return self && result != 0;
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && linkEvent(event, WM_LBUTTONDOWN)) {
            event->accept();
            return;
        }
        QTextEdit::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && linkEvent(event, WM_LBUTTONUP)) {
            event->accept();
            return;
        }
        QTextEdit::mouseReleaseEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        int position = characterAt(event->position().toPoint());
        bool overLink = position >= 0 && isLinkCharacter(position);
        viewport()->setCursor(overLink && (eventMask & ENM_LINK) != 0
                                  ? Qt::PointingHandCursor
                                  : (isReadOnly() ? Qt::ArrowCursor : Qt::IBeamCursor));
        if (overLink && event->buttons() == Qt::NoButton) {
            linkEvent(event, WM_MOUSEMOVE);
        }
        QTextEdit::mouseMoveEvent(event);
    }
};

RichEditWidget* richEdit(QWidget* control) { return dynamic_cast<RichEditWidget*>(control); }

// The face name the program knows the control's font by.
std::string faceNameOf(QWidget* control) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(GetParent(handleOf(control)), WM_GETFONT, 0, 0));
    if (WindowData* data = windowData(control); data != nullptr && data->font != nullptr) {
        font = data->font;
    }
    if (font != nullptr) {
        char face[LF_FACESIZE + 1] = {};
        std::memcpy(face, font->logFont.lfFaceName, LF_FACESIZE);
        return face;
    }
    return toUtf8(control->font().family());
}

void fillCharFormat(RichEditWidget* edit, const QTextCharFormat& format, const QFont& base, CHARFORMATA& out) {
    QFont font = base;
    font = format.font().resolve(base);
    out.dwMask = CFM_ALL | CFM_LINK;
    out.dwEffects = 0;
    if (font.weight() >= QFont::Bold) out.dwEffects |= CFE_BOLD;
    if (font.italic()) out.dwEffects |= CFE_ITALIC;
    if (font.underline() && !format.boolProperty(linkProperty)) out.dwEffects |= CFE_UNDERLINE;
    if (font.strikeOut()) out.dwEffects |= CFE_STRIKEOUT;
    if (format.boolProperty(linkProperty)) out.dwEffects |= CFE_LINK;
    if (format.foreground().style() == Qt::NoBrush || format.boolProperty(linkProperty)) {
        out.dwEffects |= CFE_AUTOCOLOR;
        out.crTextColor = colourRefOf(edit->palette().color(QPalette::Text));
    } else {
        out.crTextColor = colourRefOf(format.foreground().color());
    }
    double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / 96.0;
    out.yHeight = static_cast<LONG>(points * 20.0 + 0.5);
    out.yOffset = 0;
    out.bCharSet = DEFAULT_CHARSET;
    out.bPitchAndFamily = 0;
    std::memset(out.szFaceName, 0, sizeof(out.szFaceName));
    std::string face = format.hasProperty(QTextFormat::FontFamilies) ? toUtf8(font.family()) : faceNameOf(edit);
    std::strncpy(out.szFaceName, face.c_str(), LF_FACESIZE - 1);
}

QTextCharFormat toQtFormat(const CHARFORMATA& in) {
    // The automatic colour is an explicit empty brush, so that merging it into text takes
    // away a colour the text had.
    const QBrush automatic;
    QTextCharFormat format;
    const DWORD mask = in.dwMask;
    if ((mask & CFM_BOLD) != 0) format.setFontWeight((in.dwEffects & CFE_BOLD) != 0 ? QFont::Bold : QFont::Normal);
    if ((mask & CFM_ITALIC) != 0) format.setFontItalic((in.dwEffects & CFE_ITALIC) != 0);
    if ((mask & CFM_UNDERLINE) != 0) format.setFontUnderline((in.dwEffects & CFE_UNDERLINE) != 0);
    if ((mask & CFM_STRIKEOUT) != 0) format.setFontStrikeOut((in.dwEffects & CFE_STRIKEOUT) != 0);
    if ((mask & CFM_COLOR) != 0) {
        format.setForeground((in.dwEffects & CFE_AUTOCOLOR) != 0 ? automatic : QBrush(qColorOf(in.crTextColor)));
    }
    if ((mask & CFM_SIZE) != 0 && in.yHeight > 0) format.setFontPointSize(in.yHeight / 20.0);
    if ((mask & CFM_FACE) != 0 && in.szFaceName[0] != '\0') {
        char face[LF_FACESIZE + 1] = {};
        std::memcpy(face, in.szFaceName, LF_FACESIZE);
        format.setFontFamilies(QStringList{familyFor(face)});
    }
    if ((mask & CFM_LINK) != 0) {
        const bool link = (in.dwEffects & CFE_LINK) != 0;
        format.setProperty(linkProperty, link);
        if (link) {
            // Links are shown as the native control shows them: underlined, in the link colour.
            format.setForeground(linkColour);
            format.setFontUnderline(true);
        } else {
            // Text that stops being a link loses the link's look.
            if ((mask & CFM_COLOR) == 0) format.setForeground(automatic);
            if ((mask & CFM_UNDERLINE) == 0) format.setFontUnderline(false);
        }
    }
    return format;
}

void insertPlainText(QTextCursor& cursor, const std::string& text) {
    QString value = fromUtf8(text);
    value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    value.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    cursor.insertText(value);
}

}  // namespace

bool isRichEditClass(const std::string& className) { return className.rfind("RICHEDIT", 0) == 0; }

QWidget* createRichEdit(QWidget* parent, DWORD style) { return new RichEditWidget(parent, style); }

std::string richEditText(QWidget* control) {
    auto* edit = richEdit(control);
    return edit != nullptr ? edit->windowText() : std::string();
}

void setRichEditText(QWidget* control, const std::string& text) {
    auto* edit = richEdit(control);
    if (edit == nullptr) {
        return;
    }
    if (text.rfind("{\\rtf", 0) == 0) {
        edit->document()->clear();
        readRtf(text, *edit->document(), edit->font());
        return;
    }
    edit->clear();
    QTextCursor cursor(edit->document());
    insertPlainText(cursor, text);
}

QPoint richEditPointOf(QWidget* control, long position) {
    auto* edit = richEdit(control);
    if (edit == nullptr) {
        return {};
    }
    QTextCursor cursor(edit->document());
    cursor.setPosition(edit->toDocument(position));
    QRect caret = edit->cursorRect(cursor);
    return QPoint(caret.x() + 2, caret.center().y());
}

LRESULT richEditMessage(QWidget* control, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    auto* edit = richEdit(control);
    handled = edit != nullptr;
    if (edit == nullptr) {
        return 0;
    }
    switch (message) {
    case EM_STREAMIN: {
        auto* stream = reinterpret_cast<EDITSTREAM*>(lParam);
        if (stream == nullptr || stream->pfnCallback == nullptr) {
            return 0;
        }
        std::string data;
        std::vector<BYTE> buffer(4096);
        stream->dwError = 0;
        for (;;) {
            LONG delivered = 0;
            DWORD error =
                stream->pfnCallback(stream->dwCookie, buffer.data(), static_cast<LONG>(buffer.size()), &delivered);
            if (error != 0) {
                stream->dwError = error;
                break;
            }
            if (delivered <= 0) {
                break;
            }
            data.append(reinterpret_cast<const char*>(buffer.data()),
                        static_cast<std::size_t>(std::min<LONG>(delivered, static_cast<LONG>(buffer.size()))));
        }
        const bool selectionOnly = (wParam & SFF_SELECTION) != 0;
        if ((wParam & 0xFF) == SF_RTF || (wParam & 0xFF) == SF_RTFNOOBJS) {
            if (selectionOnly) {
                QTextDocument fragment;
                readRtf(data, fragment, edit->font());
                QTextCursor cursor = edit->textCursor();
                cursor.insertFragment(QTextDocumentFragment(&fragment));
            } else {
                edit->document()->clear();
                readRtf(data, *edit->document(), edit->font());
            }
        } else {
            QTextCursor cursor = edit->textCursor();
            if (!selectionOnly) {
                edit->clear();
                cursor = QTextCursor(edit->document());
            }
            insertPlainText(cursor, data);
        }
        edit->document()->clearUndoRedoStacks();
        edit->moveCursor(QTextCursor::Start);
        edit->verticalScrollBar()->setValue(0);
        return static_cast<LRESULT>(data.size());
    }
    case EM_SETBKGNDCOLOR: {
        COLORREF previous = edit->background != 0xFFFFFFFF
                                ? edit->background
                                : colourRefOf(edit->viewport()->palette().color(QPalette::Base));
        QPalette palette = edit->palette();
        if (wParam != 0) {
            edit->background = 0xFFFFFFFF;
            palette.setColor(QPalette::Base, QApplication::palette().color(QPalette::Base));
        } else {
            edit->background = static_cast<COLORREF>(lParam);
            palette.setColor(QPalette::Base, qColorOf(edit->background));
        }
        edit->setPalette(palette);
        edit->viewport()->setPalette(palette);
        return static_cast<LRESULT>(previous);
    }
    case EM_SETREADONLY:
        edit->setReadOnly(wParam != 0);
        edit->setTextInteractionFlags(wParam != 0 ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                                  : Qt::TextEditorInteraction);
        if (WindowData* data = windowData(control)) {
            data->style = wParam != 0 ? (data->style | ES_READONLY) : (data->style & ~static_cast<DWORD>(ES_READONLY));
        }
        return TRUE;
    case EM_GETCHARFORMAT: {
        auto* format = reinterpret_cast<CHARFORMATA*>(lParam);
        if (format == nullptr) {
            return 0;
        }
        QTextCharFormat current;
        if (wParam == SCF_SELECTION) {
            QTextCursor cursor = edit->textCursor();
            if (cursor.hasSelection()) {
                QTextCursor start(edit->document());
                start.setPosition(cursor.selectionStart() + 1);
                current = start.charFormat();
            } else {
                current = cursor.charFormat();
            }
        }
        fillCharFormat(edit, current, edit->document()->defaultFont(), *format);
        return static_cast<LRESULT>(format->dwMask);
    }
    case EM_SETCHARFORMAT: {
        auto* format = reinterpret_cast<CHARFORMATA*>(lParam);
        if (format == nullptr) {
            return FALSE;
        }
        QTextCharFormat qtFormat = toQtFormat(*format);
        QTextCursor cursor = edit->textCursor();
        if ((wParam & (SCF_ALL)) != 0 || wParam == SCF_DEFAULT) {
            cursor.select(QTextCursor::Document);
            cursor.mergeCharFormat(qtFormat);
            if (wParam == SCF_DEFAULT) {
                edit->mergeCurrentCharFormat(qtFormat);
            }
        } else if (cursor.hasSelection()) {
            cursor.mergeCharFormat(qtFormat);
        } else {
            edit->mergeCurrentCharFormat(qtFormat);
        }
        return TRUE;
    }
    case EM_EXGETSEL: {
        auto* range = reinterpret_cast<CHARRANGE*>(lParam);
        if (range != nullptr) {
            QTextCursor cursor = edit->textCursor();
            range->cpMin = static_cast<LONG>(edit->toBytes(cursor.selectionStart()));
            range->cpMax = static_cast<LONG>(edit->toBytes(cursor.selectionEnd()));
        }
        return 0;
    }
    case EM_GETSEL: {
        QTextCursor cursor = edit->textCursor();
        auto start = static_cast<DWORD>(edit->toBytes(cursor.selectionStart()));
        auto end = static_cast<DWORD>(edit->toBytes(cursor.selectionEnd()));
        if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = start;
        if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = end;
        return MAKELONG(start, end);
    }
    case EM_EXSETSEL:
    case EM_SETSEL: {
        LONG first = 0;
        LONG last = 0;
        if (message == EM_EXSETSEL) {
            auto* range = reinterpret_cast<CHARRANGE*>(lParam);
            if (range == nullptr) return 0;
            first = range->cpMin;
            last = range->cpMax;
        } else {
            first = static_cast<LONG>(wParam);
            last = static_cast<LONG>(lParam);
        }
        QTextCursor cursor(edit->document());
        int end = edit->document()->characterCount() - 1;
        if (first == 0 && last == -1) {
            cursor.setPosition(0);
            cursor.setPosition(end, QTextCursor::KeepAnchor);
        } else if (first < 0) {
            cursor.setPosition(end);
        } else {
            cursor.setPosition(edit->toDocument(first));
            cursor.setPosition(edit->toDocument(last), QTextCursor::KeepAnchor);
        }
        edit->setTextCursor(cursor);
        return static_cast<LRESULT>(edit->toBytes(cursor.selectionEnd()));
    }
    case EM_REPLACESEL: {
        QTextCursor cursor = edit->textCursor();
        insertPlainText(cursor,
                        reinterpret_cast<const char*>(lParam) != nullptr ? reinterpret_cast<const char*>(lParam) : "");
        edit->setTextCursor(cursor);
        return 0;
    }
    case EM_GETEVENTMASK:
        return static_cast<LRESULT>(edit->eventMask);
    case EM_SETEVENTMASK: {
        DWORD previous = edit->eventMask;
        edit->eventMask = static_cast<DWORD>(lParam);
        return static_cast<LRESULT>(previous);
    }
    case EM_GETTEXTRANGE: {
        auto* range = reinterpret_cast<TEXTRANGEA*>(lParam);
        if (range == nullptr || range->lpstrText == nullptr) {
            return 0;
        }
        std::string text = edit->windowText();
        auto size = static_cast<LONG>(text.size());
        LONG first = std::clamp<LONG>(range->chrg.cpMin, 0, size);
        LONG last = range->chrg.cpMax < 0 ? size : std::clamp<LONG>(range->chrg.cpMax, first, size);
        std::memcpy(range->lpstrText, text.data() + first, static_cast<std::size_t>(last - first));
        range->lpstrText[last - first] = '\0';
        return static_cast<LRESULT>(last - first);
    }
    case EM_EXLIMITTEXT:
    case EM_LIMITTEXT:
    case EM_HIDESELECTION:
    case EM_AUTOURLDETECT:
        return 0;
    default:
        handled = false;
        return 0;
    }
}

}  // namespace platform::ui

long CRichEditCtrl::StreamIn(int format, EDITSTREAM& stream) {
    return static_cast<long>(
        ::SendMessageA(m_hWnd, EM_STREAMIN, static_cast<WPARAM>(format), reinterpret_cast<LPARAM>(&stream)));
}
COLORREF CRichEditCtrl::SetBackgroundColor(BOOL useSystemColor, COLORREF colour) {
    return static_cast<COLORREF>(
        ::SendMessageA(m_hWnd, EM_SETBKGNDCOLOR, static_cast<WPARAM>(useSystemColor), static_cast<LPARAM>(colour)));
}
BOOL CRichEditCtrl::SetReadOnly(BOOL readOnly) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, EM_SETREADONLY, static_cast<WPARAM>(readOnly), 0));
}
DWORD CRichEditCtrl::GetDefaultCharFormat(CHARFORMATA& format) const {
    format.cbSize = sizeof(CHARFORMATA);
    return static_cast<DWORD>(::SendMessageA(m_hWnd, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format)));
}
DWORD CRichEditCtrl::GetSelectionCharFormat(CHARFORMATA& format) const {
    format.cbSize = sizeof(CHARFORMATA);
    return static_cast<DWORD>(
        ::SendMessageA(m_hWnd, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format)));
}
BOOL CRichEditCtrl::SetDefaultCharFormat(CHARFORMATA& format) {
    format.cbSize = sizeof(CHARFORMATA);
    return static_cast<BOOL>(::SendMessageA(m_hWnd, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format)));
}
BOOL CRichEditCtrl::SetSelectionCharFormat(CHARFORMATA& format) {
    format.cbSize = sizeof(CHARFORMATA);
    return static_cast<BOOL>(
        ::SendMessageA(m_hWnd, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format)));
}
void CRichEditCtrl::GetSel(CHARRANGE& range) const {
    ::SendMessageA(m_hWnd, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
}
void CRichEditCtrl::GetSel(long& start, long& end) const {
    CHARRANGE range{0, 0};
    GetSel(range);
    start = range.cpMin;
    end = range.cpMax;
}
void CRichEditCtrl::SetSel(CHARRANGE& range) {
    ::SendMessageA(m_hWnd, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}
void CRichEditCtrl::SetSel(long start, long end) {
    CHARRANGE range{static_cast<LONG>(start), static_cast<LONG>(end)};
    SetSel(range);
}
void CRichEditCtrl::ReplaceSel(LPCSTR text, BOOL canUndo) {
    ::SendMessageA(m_hWnd, EM_REPLACESEL, static_cast<WPARAM>(canUndo), reinterpret_cast<LPARAM>(text));
}
DWORD CRichEditCtrl::GetEventMask() const { return static_cast<DWORD>(::SendMessageA(m_hWnd, EM_GETEVENTMASK, 0, 0)); }
DWORD CRichEditCtrl::SetEventMask(DWORD mask) {
    return static_cast<DWORD>(::SendMessageA(m_hWnd, EM_SETEVENTMASK, 0, static_cast<LPARAM>(mask)));
}
int CRichEditCtrl::GetTextRange(int first, int last, CString& text) const {
    if (last >= 0 && last < first) {
        text.Empty();
        return 0;
    }
    int length = ::GetWindowTextLengthA(m_hWnd);
    int size = (last < 0 ? length : last) - first + 1;
    TEXTRANGEA range{{first, last}, text.GetBufferSetLength(std::max(size, 1))};
    int count = static_cast<int>(::SendMessageA(m_hWnd, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range)));
    text.ReleaseBuffer(count);
    return count;
}
long CRichEditCtrl::GetTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
void CRichEditCtrl::LimitText(long count) { ::SendMessageA(m_hWnd, EM_EXLIMITTEXT, 0, static_cast<LPARAM>(count)); }
void CRichEditCtrl::HideSelection(BOOL hide, BOOL permanent) {
    ::SendMessageA(m_hWnd, EM_HIDESELECTION, static_cast<WPARAM>(hide), static_cast<LPARAM>(permanent));
}

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cctype>
#include <string>

#include "internal.h"

namespace platform::ui {
namespace {

std::string upper(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// ES_NUMBER: the field refuses typed characters other than digits; pasted text and text
// set by the program go in unchecked, as with the native control.
class DigitsOnlyFilter : public QObject {
public:
    explicit DigitsOnlyFilter(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Shortcuts (the paste key among them) are no typing.
        if (event->type() == QEvent::KeyPress &&
            (static_cast<QKeyEvent*>(event)->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) == 0) {
            for (const QChar ch : static_cast<QKeyEvent*>(event)->text()) {
                if (ch.isPrint() && (ch < u'0' || ch > u'9')) {
                    return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// BS_FLAT: a push button drawn without a raised edge, but still as a button: a one-pixel
// frame in the text colour around it and, while it has the focus, a dotted focus rectangle
// inside, as Windows draws it.
class FlatButton : public QPushButton {
public:
    FlatButton(const QString& text, QWidget* parent) : QPushButton(text, parent) { setFlat(true); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        QPainter painter(this);
        const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
        painter.setPen(QPen(ink, 0));
        painter.setBrush(Qt::NoBrush);
        // Lines of one device pixel on the outermost pixels, at any scale.
        const qreal half = 0.5 / devicePixelRatioF();
        painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
        if (hasFocus()) {
            QPen dots(ink, 0, Qt::CustomDashLine);
            dots.setDashPattern({1, 1});
            painter.setPen(dots);
            painter.drawRect(QRectF(rect()).adjusted(3 + half, 3 + half, -3 - half, -3 - half));
        }
    }
};

// A label's picture or text as Windows statics show them.
QLabel* makeLabel(QWidget* parent, const res::ControlTemplate& control, DWORD type) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    Qt::Alignment horizontal = type == SS_CENTER ? Qt::AlignHCenter : type == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
    label->setAlignment(horizontal | ((control.style & SS_CENTERIMAGE) != 0 ? Qt::AlignVCenter : Qt::AlignTop));
    label->setWordWrap(type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT);
    if ((control.style & SS_SUNKEN) != 0) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }
    return label;
}

}  // namespace

QWidget* createControl(QWidget* dialog, const res::ControlTemplate& control, WindowData& data, const QRect& rect) {
    const std::string className = upper(control.className != nullptr ? control.className : "");
    const DWORD style = control.style;
    data.className = control.className != nullptr ? control.className : "";
    const QString text = control.text.text != nullptr ? fromUtf8(control.text.text) : QString();
    QWidget* widget = nullptr;

    if (className == "BUTTON") {
        DWORD type = style & BS_TYPEMASK;
        switch (type) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE: {
            auto* box = new QCheckBox(text, dialog);
            box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
            data.kind = Kind::CheckBox;
            const bool automatic = type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE;
            QObject::connect(box, &QCheckBox::clicked, box, [box, automatic]() {
                if (!automatic) {
                    // A plain check box only reports the click; the program sets its state.
                    QSignalBlocker block(box);
                    box->setChecked(!box->isChecked());
                }
                notifyParent(box, BN_CLICKED);
            });
            widget = box;
            break;
        }
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: {
            auto* radio = new QRadioButton(text, dialog);
            radio->setAutoExclusive(false);
            data.kind = Kind::RadioButton;
            QObject::connect(radio, &QRadioButton::clicked, radio, [radio]() { notifyParent(radio, BN_CLICKED); });
            widget = radio;
            break;
        }
        case BS_GROUPBOX: {
            auto* group = new QGroupBox(text, dialog);
            group->setAttribute(Qt::WA_TransparentForMouseEvents);
            // The frame runs through the middle of the title, as native group boxes draw it.
            const int half = QFontMetrics(dialog->font()).height() / 2;
            group->setStyleSheet(
                QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: %1px; }"
                               "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                               " left: 6px; padding: 0px 2px; top: 0px; }")
                    .arg(half));
            group->setFocusPolicy(Qt::NoFocus);
            data.kind = Kind::GroupBox;
            data.text = control.text.text != nullptr ? control.text.text : "";
            widget = group;
            break;
        }
        default: {
            auto* button = (style & BS_FLAT) != 0 ? new FlatButton(text, dialog) : new QPushButton(text, dialog);
            button->setAutoDefault(false);
            button->setDefault(type == BS_DEFPUSHBUTTON);
            data.kind = Kind::PushButton;
            QObject::connect(button, &QPushButton::clicked, button, [button]() { notifyParent(button, BN_CLICKED); });
            widget = button;
            break;
        }
        }
    } else if (className == "STATIC") {
        DWORD type = style & SS_TYPEMASK;
        if (type == SS_ICON) {
            auto* label = makeLabel(dialog, control, SS_LEFT);
            label->setWordWrap(false);
            data.kind = Kind::Icon;
            widget = label;
            if (control.text.text != nullptr || control.text.ordinal != 0) {
                const char* name =
                    control.text.text != nullptr ? control.text.text : MAKEINTRESOURCEA(control.text.ordinal);
                if (HICON icon = resourceIcon(name)) {
                    data.staticIcon = icon;
                    label->setPixmap(iconPixmap(icon, 32));
                }
            }
        } else if (type == SS_BITMAP) {
            auto* label = makeLabel(dialog, control, SS_LEFT);
            label->setWordWrap(false);
            data.kind = Kind::Picture;
            const char* name =
                control.text.text != nullptr ? control.text.text : MAKEINTRESOURCEA(control.text.ordinal);
            QPixmap pixmap = resourceBitmap(name);
            label->setPixmap(pixmap);
            widget = label;
            if (!pixmap.isNull() && (style & SS_REALSIZECONTROL) == 0) {
                // The control takes the bitmap's size (plus its frame).
                int frame = label->frameWidth() * 2;
                QRect sized(rect.topLeft(), QSize(pixmap.width() + frame, pixmap.height() + frame));
                if ((style & SS_CENTERIMAGE) != 0) {
                    sized.moveCenter(rect.center());
                }
                widget->setGeometry(sized);
                return widget;
            }
            label->setScaledContents((style & SS_REALSIZECONTROL) != 0);
        } else if (type >= SS_BLACKRECT && type <= SS_WHITEFRAME) {
            auto* frame = new QFrame(dialog);
            frame->setFrameStyle(type >= SS_BLACKFRAME ? QFrame::Box | QFrame::Plain : QFrame::Panel | QFrame::Plain);
            data.kind = Kind::Frame;
            widget = frame;
        } else if (type == SS_ETCHEDHORZ || type == SS_ETCHEDVERT || type == SS_ETCHEDFRAME) {
            auto* frame = new QFrame(dialog);
            frame->setFrameStyle((type == SS_ETCHEDHORZ   ? QFrame::HLine
                                  : type == SS_ETCHEDVERT ? QFrame::VLine
                                                          : QFrame::Box) |
                                 QFrame::Sunken);
            data.kind = Kind::Frame;
            widget = frame;
        } else {
            auto* label = makeLabel(dialog, control, type);
            data.kind = Kind::Label;
            widget = label;
        }
    } else if (className == "EDIT") {
        if ((style & ES_MULTILINE) != 0) {
            auto* edit = new QPlainTextEdit(dialog);
            edit->setReadOnly((style & ES_READONLY) != 0);
            edit->setLineWrapMode((style & (WS_HSCROLL | ES_AUTOHSCROLL)) != 0 ? QPlainTextEdit::NoWrap
                                                                               : QPlainTextEdit::WidgetWidth);
            edit->setVerticalScrollBarPolicy((style & WS_VSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                       : Qt::ScrollBarAlwaysOff);
            edit->setHorizontalScrollBarPolicy((style & WS_HSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                         : Qt::ScrollBarAlwaysOff);
            if ((style & WS_BORDER) == 0 && (control.exStyle & WS_EX_CLIENTEDGE) == 0) {
                edit->setFrameStyle(QFrame::NoFrame);
            }
            edit->setTabChangesFocus(true);
            data.kind = Kind::MultiLineEdit;
            QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit]() {
                if (!edit->property("quilmo_quiet").toBool()) {
                    notifyParent(edit, EN_CHANGE);
                }
            });
            widget = edit;
        } else {
            auto* edit = new QLineEdit(dialog);
            edit->setReadOnly((style & ES_READONLY) != 0);
            edit->setFrame((style & WS_BORDER) != 0 || (control.exStyle & WS_EX_CLIENTEDGE) != 0);
            if ((style & ES_PASSWORD) != 0) {
                edit->setEchoMode(QLineEdit::Password);
            }
            if ((style & ES_NUMBER) != 0) {
                edit->installEventFilter(new DigitsOnlyFilter(edit));
            }
            DWORD align = style & 0x3;
            edit->setAlignment(align == ES_CENTER  ? Qt::AlignHCenter
                               : align == ES_RIGHT ? Qt::AlignRight
                                                   : Qt::AlignLeft);
            data.kind = Kind::Edit;
            QObject::connect(edit, &QLineEdit::textChanged, edit, [edit]() { notifyParent(edit, EN_CHANGE); });
            widget = edit;
        }
    } else if (isRichEditClass(className)) {
        widget = createRichEdit(dialog, style);
        data.kind = Kind::RichEdit;
    } else if (className == "COMBOBOX") {
        widget = new QComboBox(dialog);
    } else if (className == "LISTBOX") {
        widget = new QListWidget(dialog);
    } else {
        widget = new QWidget(dialog);
    }
    QRect geometry = rect;
    if (data.kind == Kind::Icon && data.staticIcon != nullptr && (style & (SS_REALSIZECONTROL | SS_CENTERIMAGE)) == 0) {
        geometry.setSize(QSize(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)));
    }
    widget->setGeometry(geometry);
    return widget;
}

void nameFromLabels(const std::vector<QWidget*>& controls) {
    for (std::size_t i = 0; i < controls.size(); ++i) {
        WindowData* data = windowData(controls[i]);
        if (data == nullptr || (data->kind != Kind::Edit && data->kind != Kind::MultiLineEdit &&
                                data->kind != Kind::RichEdit && data->kind != Kind::Other)) {
            continue;  // a control with a text of its own is named by it
        }
        // Back through the template: the nearest static text names the control; a control
        // that starts a group of tab stops ends the search without a name.
        for (std::size_t j = i; j-- > 0;) {
            const WindowData* before = windowData(controls[j]);
            if (before == nullptr) {
                continue;
            }
            if (before->kind == Kind::Label) {
                // The label's buddy is the first control it names, the one its mnemonic
                // reaches.
                auto* label = static_cast<QLabel*>(controls[j]);
                if (label->buddy() == nullptr) {
                    label->setBuddy(controls[i]);
                }
                data->nameLabel = label;
                controls[i]->setAccessibleName(label->text());
                break;
            }
            if ((before->style & (WS_GROUP | WS_TABSTOP)) == (WS_GROUP | WS_TABSTOP)) {
                break;
            }
        }
    }
}

// Read-only edits show the dialog's face colour, as the native ones do.
void markReadOnly(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    widget->setPalette(palette);
}

void applyControlColours(CDialog* dialog, QWidget* window) {
    const auto children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        WindowData* data = windowData(child);
        if (data == nullptr) {
            continue;
        }
        UINT kind = CTLCOLOR_STATIC;
        switch (data->kind) {
        case Kind::Edit:
        case Kind::MultiLineEdit:
            kind = (data->style & ES_READONLY) != 0 ? CTLCOLOR_STATIC : CTLCOLOR_EDIT;
            break;
        case Kind::PushButton:
            kind = CTLCOLOR_BTN;
            break;
        case Kind::RichEdit:
            continue;
        default:
            break;
        }
        HDC__ context;
        CDC dc;
        dc.m_hDC = &context;
        CtlColorArgs colorArgs{&dc, CWnd::FromHandle(handleOf(child)), kind};
        MessageArgs args{WM_CTLCOLOR, 0, reinterpret_cast<LPARAM>(&colorArgs), 0};
        if (!dialog->dispatchMessage(WM_CTLCOLOR, 0, 0, args)) {
            return;  // no handler of the program's: nothing to apply
        }
        QPalette palette = child->palette();
        if (context.textColourSet) {
            QColor colour = qColorOf(context.textColour);
            palette.setColor(QPalette::WindowText, colour);
            palette.setColor(QPalette::Text, colour);
            palette.setColor(QPalette::ButtonText, colour);
        }
        auto* brush = reinterpret_cast<HBRUSH>(args.result);
        if (brush != nullptr && !brush->system) {
            palette.setColor(QPalette::Window, qColorOf(brush->colour));
            palette.setColor(QPalette::Base, qColorOf(brush->colour));
            child->setAutoFillBackground(true);
        }
        child->setPalette(palette);
    }
}

}  // namespace platform::ui

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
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
#include <QScreen>

#include <cstdio>
#include <stdexcept>

#include "internal.h"

namespace platform::ui {
namespace {

struct DataExchangeFailure {};

std::string upper(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// The dialog window: routes the keyboard, the close box and painting to the framework.
class DialogWidget : public QDialog {
public:
    explicit DialogWidget(QWidget* parent) : QDialog(parent) {}
    CDialog* owner = nullptr;
    HDC paintContext = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (owner == nullptr) {
            QDialog::keyPressEvent(event);
            return;
        }
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            if (event->key() == Qt::Key_Escape) {
                command(IDCANCEL);
                return;
            }
            if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
                enter();
                return;
            }
        }
        QDialog::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (owner != nullptr) {
            owner->handleMessage(WM_CLOSE, 0, 0);
        }
    }

    void reject() override { command(IDCANCEL); }
    void accept() override { command(IDOK); }

    void paintEvent(QPaintEvent* event) override {
        QDialog::paintEvent(event);
        if (owner == nullptr) {
            return;
        }
        QPainter painter(this);
        HDC__ context;
        context.painter = &painter;
        paintContext = &context;
        owner->handleMessage(WM_PAINT, 0, 0);
        paintContext = nullptr;
    }

private:
    void command(int id) {
        if (owner != nullptr) {
            owner->handleMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
        }
    }

    // Enter presses the focused push button, else the default one; a disabled default
    // button makes Enter do nothing.
    void enter() {
        if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); focused != nullptr && focused->isEnabled()) {
            focused->click();
            return;
        }
        QPushButton* defaultButton = nullptr;
        const auto buttons = findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
        for (QPushButton* button : buttons) {
            if (button->isDefault()) {
                defaultButton = button;
                break;
            }
        }
        if (defaultButton == nullptr) {
            HWND ok = GetDlgItem(handleOf(this), IDOK);
            defaultButton = ok != nullptr ? qobject_cast<QPushButton*>(widgetOf(ok)) : nullptr;
        }
        if (defaultButton != nullptr) {
            if (defaultButton->isEnabled() && defaultButton->isVisible()) {
                defaultButton->click();
            }
            return;
        }
        command(IDOK);
    }
};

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
            group->setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: %1px; }"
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
            auto* button = new QPushButton(text, dialog);
            button->setAutoDefault(false);
            button->setDefault(type == BS_DEFPUSHBUTTON);
            button->setFlat((style & BS_FLAT) != 0);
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
                const char* name = control.text.text != nullptr ? control.text.text : MAKEINTRESOURCEA(control.text.ordinal);
                if (HICON icon = resourceIcon(name)) {
                    data.staticIcon = icon;
                    label->setPixmap(iconPixmap(icon, 32));
                }
            }
        } else if (type == SS_BITMAP) {
            auto* label = makeLabel(dialog, control, SS_LEFT);
            label->setWordWrap(false);
            data.kind = Kind::Picture;
            const char* name = control.text.text != nullptr ? control.text.text : MAKEINTRESOURCEA(control.text.ordinal);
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
            frame->setFrameStyle((type == SS_ETCHEDHORZ ? QFrame::HLine : type == SS_ETCHEDVERT ? QFrame::VLine : QFrame::Box) | QFrame::Sunken);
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
            edit->setLineWrapMode((style & (WS_HSCROLL | ES_AUTOHSCROLL)) != 0 ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
            edit->setVerticalScrollBarPolicy((style & WS_VSCROLL) != 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            edit->setHorizontalScrollBarPolicy((style & WS_HSCROLL) != 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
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
            edit->setAlignment(align == ES_CENTER ? Qt::AlignHCenter : align == ES_RIGHT ? Qt::AlignRight : Qt::AlignLeft);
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

}  // namespace

}  // namespace platform::ui

using namespace platform::ui;
namespace res = platform::res;

// Everything DoModal needs of a CDialog's private state.
struct DialogAccess {
    static bool& ended(CDialog& dialog) { return dialog.ended; }
    static int& result(CDialog& dialog) { return dialog.endResult; }
};

// ---------------------------------------------------------------------------------------
BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;

CDialog::CDialog(UINT templateId, CWnd* parent) : m_lpszTemplateName(MAKEINTRESOURCEA(templateId)), m_nIDHelp(templateId), m_pParentWnd(parent) {}

CDialog::CDialog(LPCSTR templateName, CWnd* parent) : m_pParentWnd(parent) {
    if (templateName != nullptr && !IS_INTRESOURCE(templateName)) {
        templateNameStorage = templateName;
        m_lpszTemplateName = templateNameStorage.c_str();
    } else {
        m_lpszTemplateName = templateName;
    }
}

CDialog::~CDialog() {
    if (m_hWnd != nullptr && isKnownWindow(m_hWnd)) {
        QWidget* widget = widgetOf(m_hWnd);
        static_cast<DialogWidget*>(widget)->owner = nullptr;
        Detach();
        delete widget;
    }
}

INT_PTR CDialog::DoModal() {
    ensureApplication();
    const res::DialogTemplate* dialogTemplate = res::findDialog(m_lpszTemplateName);
    if (dialogTemplate == nullptr) {
        return -1;
    }

    // The owner: the given parent, else the main window, else whatever modal window is up.
    QWidget* ownerWidget = nullptr;
    CWnd* ownerWnd = m_pParentWnd != nullptr ? m_pParentWnd : AfxGetMainWnd();
    if (ownerWnd != nullptr && ownerWnd != this && isKnownWindow(ownerWnd->m_hWnd)) {
        ownerWidget = widgetOf(ownerWnd->m_hWnd)->window();
    } else if (QApplication::activeModalWidget() != nullptr) {
        ownerWidget = QApplication::activeModalWidget();
    }

    auto* window = new DialogWidget(ownerWidget);
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    window->setObjectName(QStringLiteral("dialog_%1").arg(IS_INTRESOURCE(m_lpszTemplateName) ? QString::number(reinterpret_cast<std::uintptr_t>(m_lpszTemplateName)) : fromUtf8(m_lpszTemplateName)));
    WindowData& data = registerWindow(window);
    data.kind = Kind::Dialog;
    data.style = dialogTemplate->style;
    data.exStyle = dialogTemplate->exStyle;
    data.className = "#32770";
    data.attached = this;
    m_hWnd = handleOf(window);
    DialogAccess::ended(*this) = false;
    DialogAccess::result(*this) = 0;

    // The dialog font and the dialog units it gives.
    LOGFONTA logFont = dialogTemplate->pointSize > 0
                           ? logFontOf(dialogTemplate->fontFace, dialogTemplate->pointSize, dialogTemplate->weight, dialogTemplate->italic)
                           : logFontOf("MS Shell Dlg", 8, FW_NORMAL, false);
    CFont dialogFont;
    dialogFont.CreateFontIndirectA(&logFont);
    data.font = dialogFont;
    QFont font = qFontOf(logFont);
    window->setFont(font);
    const BaseUnits units = baseUnitsOf(font);
    auto toPixels = [&units](int x, int y, int cx, int cy) {
        int left = mulDiv(x, units.x, 4);
        int top = mulDiv(y, units.y, 8);
        return QRect(left, top, mulDiv(x + cx, units.x, 4) - left, mulDiv(y + cy, units.y, 8) - top);
    };

    window->setWindowTitle(fromUtf8(dialogTemplate->caption));
    window->setFixedSize(mulDiv(dialogTemplate->cx, units.x, 4), mulDiv(dialogTemplate->cy, units.y, 8));

    std::vector<QWidget*> groupBoxes;
    for (std::size_t i = 0; i < dialogTemplate->controlCount; ++i) {
        const res::ControlTemplate& control = dialogTemplate->controls[i];
        WindowData scratch;
        scratch.templateRect = toPixels(control.x, control.y, control.cx, control.cy);
        QWidget* widget = createControl(window, control, scratch, scratch.templateRect);
        WindowData& controlData = registerWindow(widget);
        controlData = scratch;
        controlData.id = control.id;
        controlData.style = control.style;
        controlData.exStyle = control.exStyle;
        if (controlData.text.empty() && control.text.text != nullptr) {
            controlData.text = control.text.text;
        }
        widget->setObjectName(QStringLiteral("id_%1").arg(control.id));
        if (controlData.kind == Kind::Label) {
            sendMessage(handleOf(widget), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(controlData.text.c_str()));
        }
        if ((controlData.kind == Kind::Edit || controlData.kind == Kind::MultiLineEdit) && (control.style & ES_READONLY) != 0) {
            markReadOnly(widget);
        }
        if ((control.style & WS_TABSTOP) == 0 && controlData.kind != Kind::Edit && controlData.kind != Kind::MultiLineEdit &&
            controlData.kind != Kind::RichEdit) {
            widget->setFocusPolicy(Qt::NoFocus);
        }
        if ((control.style & WS_DISABLED) != 0) {
            widget->setEnabled(false);
        }
        if ((control.style & WS_VISIBLE) == 0) {
            widget->hide();
        }
        if (controlData.kind == Kind::GroupBox) {
            groupBoxes.push_back(widget);
        }
    }
    // Group boxes are drawn behind the controls they frame.
    for (QWidget* group : groupBoxes) {
        group->lower();
    }
    window->owner = this;

    // The framework's dialog start-up, then the program's.
    OnInitDialog();

    if (!DialogAccess::ended(*this) && isKnownWindow(m_hWnd)) {
        applyControlColours(this, window);
        if (ownerWidget == nullptr && QApplication::primaryScreen() != nullptr) {
            QRect screen = QApplication::primaryScreen()->availableGeometry();
            window->move(screen.center() - window->rect().center());
        }
        window->exec();
    }

    const int result = DialogAccess::result(*this);
    if (isKnownWindow(m_hWnd) && widgetOf(m_hWnd) == window) {
        window->owner = nullptr;
        Detach();
        // Controls bound by the program are released with the window.
        const auto children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* child : children) {
            if (WindowData* childData = windowData(child); childData != nullptr && childData->attached != nullptr) {
                childData->attached->m_hWnd = nullptr;
                childData->attached = nullptr;
            }
        }
        delete window;
    }
    m_hWnd = nullptr;
    return result;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::EndDialog(int result) {
    DialogAccess::ended(*this) = true;
    DialogAccess::result(*this) = result;
    if (isKnownWindow(m_hWnd)) {
        auto* window = static_cast<QDialog*>(widgetOf(m_hWnd));
        window->QDialog::done(result);
    }
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::GotoDlgCtrl(CWnd* control) {
    if (control != nullptr) {
        ::SetFocus(control->m_hWnd);
    }
}

void CDialog::NextDlgCtrl() const {
    QWidget* focus = QApplication::focusWidget();
    if (isKnownWindow(m_hWnd) && focus != nullptr && focus->window() == widgetOf(m_hWnd)) focus->nextInFocusChain()->setFocus(Qt::TabFocusReason);
}

void CDialog::PrevDlgCtrl() const {
    QWidget* focus = QApplication::focusWidget();
    if (isKnownWindow(m_hWnd) && focus != nullptr && focus->window() == widgetOf(m_hWnd)) focus->previousInFocusChain()->setFocus(Qt::BacktabFocusReason);
}

void CDialog::SetDefID(UINT id) {
    if (!isKnownWindow(m_hWnd)) return;
    const auto buttons = widgetOf(m_hWnd)->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
    for (QPushButton* button : buttons) {
        WindowData* data = windowData(button);
        button->setDefault(data != nullptr && data->id == static_cast<int>(id));
    }
}

DWORD CDialog::GetDefID() const {
    if (isKnownWindow(m_hWnd)) {
        const auto buttons = widgetOf(m_hWnd)->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
        for (QPushButton* button : buttons) {
            if (button->isDefault()) {
                WindowData* data = windowData(button);
                return MAKELONG(data != nullptr ? data->id : IDOK, 0x534B);
            }
        }
    }
    return MAKELONG(IDOK, 0x534B);
}

// ---------------------------------------------------------------------------------------
// Data exchange.

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    struct Lock {
        int& count;
        explicit Lock(int& c) : count(c) { ++count; }
        ~Lock() { --count; }
    } lock(lockNotifications);
    try {
        DoDataExchange(&exchange);
    } catch (const DataExchangeFailure&) {
        return FALSE;
    }
    return TRUE;
}

CDataExchange::CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

HWND CDataExchange::PrepareCtrl(int id) {
    HWND control = ::GetDlgItem(m_pDlgWnd != nullptr ? m_pDlgWnd->m_hWnd : nullptr, id);
    if (control == nullptr) {
        char message[96];
        std::snprintf(message, sizeof(message), "data exchange: the dialog has no control with id %d", id);
        throw std::logic_error(message);
    }
    m_hWndLastControl = control;
    m_bEditLastControl = FALSE;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND control = PrepareCtrl(id);
    m_bEditLastControl = TRUE;
    return control;
}

void CDataExchange::Fail() {
    if (m_hWndLastControl != nullptr) {
        ::SetFocus(m_hWndLastControl);
        if (m_bEditLastControl) {
            ::SendMessageA(m_hWndLastControl, EM_SETSEL, 0, -1);
        }
    }
    throw DataExchangeFailure{};
}

namespace {

std::string controlText(HWND control, std::size_t limit) {
    std::vector<char> buffer(limit + 1, '\0');
    ::GetWindowTextA(control, buffer.data(), static_cast<int>(buffer.size()));
    return std::string(buffer.data());
}

void setControlText(HWND control, const char* text) {
    // Unchanged text is not set again, so the control reports no change.
    if (controlText(control, static_cast<std::size_t>(::GetWindowTextLengthA(control))) != text) {
        ::SetWindowTextA(control, text);
    }
}

template <typename T, typename Parsed>
void exchangeNumber(CDataExchange* dx, int id, T& value, const char* format, const char* parseFormat, const char* prompt) {
    HWND control = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        // The framework reads at most 63 characters of the field.
        std::string text = controlText(control, 63);
        Parsed parsed{};
        if (std::sscanf(text.c_str(), parseFormat, &parsed) != 1) {
            AfxMessageBox(prompt);
            dx->Fail();
        }
        value = static_cast<T>(parsed);
    } else {
        char text[64];
        std::snprintf(text, sizeof(text), format, static_cast<Parsed>(value));
        setControlText(control, text);
    }
}

constexpr const char* promptInteger = "Please enter an integer.";
constexpr const char* promptUnsigned = "Please enter an unsigned integer.";
constexpr const char* promptNumber = "Please enter a number.";

}  // namespace

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = controlText(control, static_cast<std::size_t>(::GetWindowTextLengthA(control))).c_str();
    } else {
        setControlText(control, value);
    }
}

void DDX_Text(CDataExchange* dx, int id, BYTE& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        int parsed = 0;
        if (std::sscanf(controlText(control, 63).c_str(), "%d", &parsed) != 1 || parsed < 0 || parsed > 255) {
            AfxMessageBox("Please enter an integer between 0 and 255.");
            dx->Fail();
        }
        value = static_cast<BYTE>(parsed);
    } else {
        char text[8];
        std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(value));
        setControlText(control, text);
    }
}

void DDX_Text(CDataExchange* dx, int id, short& value) { exchangeNumber<short, short>(dx, id, value, "%hd", "%hd", promptInteger); }
void DDX_Text(CDataExchange* dx, int id, int& value) { exchangeNumber<int, int>(dx, id, value, "%d", "%d", promptInteger); }
void DDX_Text(CDataExchange* dx, int id, UINT& value) { exchangeNumber<UINT, unsigned long>(dx, id, value, "%lu", "%lu", promptUnsigned); }
void DDX_Text(CDataExchange* dx, int id, long& value) { exchangeNumber<long, long>(dx, id, value, "%ld", "%ld", promptInteger); }
void DDX_Text(CDataExchange* dx, int id, unsigned long& value) { exchangeNumber<unsigned long, unsigned long>(dx, id, value, "%lu", "%lu", promptUnsigned); }
void DDX_Text(CDataExchange* dx, int id, long long& value) { exchangeNumber<long long, long long>(dx, id, value, "%lld", "%lld", promptInteger); }
void DDX_Text(CDataExchange* dx, int id, unsigned long long& value) { exchangeNumber<unsigned long long, unsigned long long>(dx, id, value, "%llu", "%llu", promptUnsigned); }
void DDX_Text(CDataExchange* dx, int id, float& value) { exchangeNumber<float, double>(dx, id, value, "%.6g", "%lf", promptNumber); }
void DDX_Text(CDataExchange* dx, int id, double& value) { exchangeNumber<double, double>(dx, id, value, "%.15g", "%lf", promptNumber); }

void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = static_cast<int>(::SendMessageA(control, BM_GETCHECK, 0, 0));
    } else {
        if (value < 0 || value > 2) {
            value = 0;
        }
        ::SendMessageA(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
    }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (control.m_hWnd == nullptr) {
        HWND window = dx->PrepareCtrl(id);
        control.SubclassWindow(window);
    }
}

void DDV_MaxChars(CDataExchange* dx, const CString& value, int count) {
    if (dx->m_bSaveAndValidate && value.GetLength() > count) {
        CString prompt;
        prompt.Format("Enter no more than %d characters.", count);
        AfxMessageBox(prompt, MB_ICONEXCLAMATION);
        dx->Fail();
    } else if (!dx->m_bSaveAndValidate && dx->m_hWndLastControl != nullptr && dx->m_bEditLastControl) {
        ::SendMessageA(dx->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(count), 0);
    }
}

// ---------------------------------------------------------------------------------------
// Controls.

HICON CStatic::SetIcon(HICON icon) { return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0)); }
HICON CStatic::GetIcon() const { return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, STM_GETICON, 0, 0)); }
HBITMAP CStatic::SetBitmap(HBITMAP bitmap) {
    ::SendMessageA(m_hWnd, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    return nullptr;
}

int CButton::GetCheck() const { return static_cast<int>(::SendMessageA(m_hWnd, BM_GETCHECK, 0, 0)); }
void CButton::SetCheck(int check) { ::SendMessageA(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(check), 0); }

BOOL CEdit::SetReadOnly(BOOL readOnly) { return static_cast<BOOL>(::SendMessageA(m_hWnd, EM_SETREADONLY, static_cast<WPARAM>(readOnly), 0)); }
void CEdit::SetSel(int start, int end, BOOL) { ::SendMessageA(m_hWnd, EM_SETSEL, static_cast<WPARAM>(start), end); }
void CEdit::GetSel(int& start, int& end) const {
    DWORD first = 0;
    DWORD last = 0;
    ::SendMessageA(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&first), reinterpret_cast<LPARAM>(&last));
    start = static_cast<int>(first);
    end = static_cast<int>(last);
}
void CEdit::ReplaceSel(LPCSTR text, BOOL canUndo) { ::SendMessageA(m_hWnd, EM_REPLACESEL, static_cast<WPARAM>(canUndo), reinterpret_cast<LPARAM>(text)); }
void CEdit::LimitText(int count) { ::SendMessageA(m_hWnd, EM_LIMITTEXT, static_cast<WPARAM>(count), 0); }

// ---------------------------------------------------------------------------------------
CPaintDC::CPaintDC(CWnd* wnd) : window(wnd) {
    HDC context = nullptr;
    if (wnd != nullptr && isKnownWindow(wnd->m_hWnd)) {
        if (auto* dialog = dynamic_cast<DialogWidget*>(widgetOf(wnd->m_hWnd))) {
            context = dialog->paintContext;
        }
    }
    m_hDC = context != nullptr ? context : new HDC__();
    m_ps.hdc = m_hDC;
    if (wnd != nullptr) {
        ::GetClientRect(wnd->m_hWnd, &m_ps.rcPaint);
    }
}

CPaintDC::~CPaintDC() {
    bool borrowed = false;
    if (window != nullptr && isKnownWindow(window->m_hWnd)) {
        if (auto* dialog = dynamic_cast<DialogWidget*>(widgetOf(window->m_hWnd))) {
            borrowed = dialog->paintContext == m_hDC;
        }
    }
    if (!borrowed) {
        delete m_hDC;
    }
}

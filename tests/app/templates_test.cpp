// The program's dialog templates as compiled into it: captions, fonts, sizes, styles and
// every control's id, kind, text, complete style and rectangle, in template (tab) order.
#include "res/resource.h"

#include <afxwin.h>
#include <platform/dialog_driver.h>
#include <platform/resources.h>
#include <windows.h>

#include "../platform/ui/window_reading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace res = platform::res;

// The enumerator order matters: kindName indexes its table by the enumerator's value. kindClass
// and kindStyle map each kind to the window class and base style bits that expectDialog checks.
enum class Kind {
    Push,
    Default,
    Flat,
    DefaultFlat,
    Group,
    Label,
    RightLabel,
    Picture,
    Icon,
    Edit,
    MultiEdit,
    Check,
    Rich
};

// States and styles a control must or must not have.
enum : unsigned { kReadOnly = 1, kDisabled = 2, kHidden = 4 };

// One control as the template must hold it. Its full style is rebuilt from WS_CHILD, the
// visibility and state bits, kindStyle(kind) and extra, then compared bit for bit. So extra must
// name exactly the bits left over, no more and no fewer.
struct Expected {
    int id;
    Kind kind;
    const char* text;  // a bitmap's name for named pictures
    unsigned ordinal;  // a picture's bitmap number (0 when named or not a picture)
    unsigned state;    // kReadOnly | kDisabled | kHidden
    DWORD extra;       // the style bits beyond those of its kind and state (all others must be clear)
    short x, y, cx, cy;
};

// Used only to label failures in SCOPED_TRACE. The table must keep one name per enumerator, in the
// enumeration's order, since the enumerator's value is the index.
std::string kindName(Kind kind) {
    static const char* const names[] = {"push",        "default", "flat", "default flat", "group",           "label",
                                        "right label", "picture", "icon", "edit",         "multi-line edit", "check",
                                        "rich edit"};
    return names[static_cast<int>(kind)];
}

// A null pointer counts as the empty string on either side. So an expected "" matches a control
// whose template gives no text at all, and sameText(nullptr, "") is true.
bool sameText(const char* a, const char* b) { return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

// The window class and the style bits that a control of the kind has, as the resource
// script's statements give them (push buttons and edits are tab stops, edits have a border,
// text labels start a group).
const char* kindClass(Kind kind) {
    // Push, default, flat, check and group kinds all fall through to "Button"; only the rich edit
    // kind gets "RICHEDIT".
    switch (kind) {
    case Kind::Label:
    case Kind::RightLabel:
    case Kind::Picture:
    case Kind::Icon:
        return "Static";
    case Kind::Edit:
    case Kind::MultiEdit:
        return "Edit";
    case Kind::Rich:
        return "RICHEDIT";
    default:
        return "Button";
    }
}

// These are the bits a kind always has beyond WS_CHILD, visibility and state. Group boxes,
// pictures and icons carry no WS_TABSTOP.
DWORD kindStyle(Kind kind) {
    switch (kind) {
    case Kind::Push:
        return BS_PUSHBUTTON | WS_TABSTOP;
    case Kind::Default:
        return BS_DEFPUSHBUTTON | WS_TABSTOP;
    case Kind::Flat:
        return BS_PUSHBUTTON | BS_FLAT | WS_TABSTOP;
    case Kind::DefaultFlat:
        return BS_DEFPUSHBUTTON | BS_FLAT | WS_TABSTOP;
    case Kind::Group:
        return BS_GROUPBOX;
    case Kind::Label:
        return SS_LEFT | WS_GROUP;
    case Kind::RightLabel:
        return SS_RIGHT | WS_GROUP;
    case Kind::Picture:
        return SS_BITMAP;
    case Kind::Icon:
        return SS_ICON;
    case Kind::Edit:
        return ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
    case Kind::MultiEdit:
        return ES_LEFT | ES_MULTILINE | WS_BORDER | WS_TABSTOP;
    case Kind::Check:
        return BS_AUTOCHECKBOX | WS_TABSTOP;
    case Kind::Rich:
        // A rich edit adds no bits of its own, so each rich control's whole style apart from state
        // comes from its extra field.
        return 0;
    }
    // Reached only for a value outside the enumeration, since every enumerator has a case above.
    return 0;
}

// Looks the template up by numeric id and checks the header every dialog shares: MS Sans Serif at
// 8 points and a modal, captioned popup with a system menu. It then compares each control against
// the list by position, so the list order is the template's tab order.
void expectDialog(UINT id, const char* caption, short cx, short cy, DWORD style, DWORD exStyle,
                  const std::vector<Expected>& controls) {
    const res::DialogTemplate* dialog = res::findDialog(MAKEINTRESOURCEA(id));
    // ASSERT leaves only this helper when the template is missing. Nothing is dereferenced, but
    // the calling test keeps running.
    ASSERT_NE(dialog, nullptr) << id;
    EXPECT_STREQ(dialog->caption, caption);
    EXPECT_STREQ(dialog->fontFace, "MS Sans Serif");
    EXPECT_EQ(dialog->pointSize, 8);
    EXPECT_EQ(dialog->cx, cx);
    EXPECT_EQ(dialog->cy, cy);
    EXPECT_EQ(dialog->style, DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | style);
    EXPECT_EQ(dialog->exStyle, exStyle);
    // The count must match before the loop, because the loop indexes the template's array with the
    // list's positions.
    ASSERT_EQ(dialog->controlCount, controls.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Expected& e = controls[i];
        const res::ControlTemplate& c = dialog->controls[i];
        // Every failure inside the loop reports the dialog, the control's position and the
        // expected kind and id.
        SCOPED_TRACE("dialog " + std::to_string(id) + ", control " + std::to_string(i) + " (" + kindName(e.kind) + " " +
                     std::to_string(e.id) + ")");
        EXPECT_EQ(c.id, e.id);
        EXPECT_STREQ(c.className, kindClass(e.kind));
        // Worked example: IDC_FIRST_NAME is an Edit with ro, so it expects WS_CHILD | WS_VISIBLE |
        // ES_READONLY | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP. The kHidden state
        // instead drops WS_VISIBLE.
        const DWORD expected = WS_CHILD | ((e.state & kHidden) != 0 ? 0 : WS_VISIBLE) |
                               ((e.state & kDisabled) != 0 ? WS_DISABLED : 0) |
                               ((e.state & kReadOnly) != 0 ? ES_READONLY : 0) | kindStyle(e.kind) | e.extra;
        // On a mismatch, the XOR printed in hex has one bit set for each bit that is missing or
        // too many.
        EXPECT_EQ(c.style, expected) << std::hex << "differing bits 0x" << (c.style ^ expected);
        // A picture named by number must carry no text and the same ordinal. Every other control
        // is compared by text, with null counting as empty.
        if (e.ordinal != 0) {
            EXPECT_EQ(c.text.text, nullptr);
            EXPECT_EQ(c.text.ordinal, e.ordinal);
        } else {
            EXPECT_TRUE(sameText(c.text.text, e.text)) << (c.text.text != nullptr ? c.text.text : "(none)");
        }
        EXPECT_EQ(c.x, e.x);
        EXPECT_EQ(c.y, e.y);
        EXPECT_EQ(c.cx, e.cx);
        EXPECT_EQ(c.cy, e.cy);
    }
}

TEST(DialogTemplates, MainDialog) {
    // Short aliases that keep the state column of each row narrow.
    const unsigned ro = kReadOnly;
    const unsigned off = kDisabled;
    // Only the main dialog adds WS_VISIBLE to the shared dialog style and WS_EX_APPWINDOW as its
    // extended style. Its rows run in tab order, which is why the settings and certificate store
    // buttons come last although they sit left of the others.
    expectDialog(IDD_MAIN_DIALOG, "TARVEL BG CA - quilmo sertifikata", 441, 246, WS_VISIBLE, WS_EX_APPWINDOW,
                 {
                     {IDC_HELP_BUTTON, Kind::Push, "&Pomoć", 0, 0, 0, 7, 224, 50, 14},
                     {IDOK, Kind::Default, "&Start", 0, 0, 0, 384, 225, 50, 14},
                     {IDCANCEL, Kind::Push, "&Zatvori", 0, 0, 0, 329, 225, 50, 14},
                     {-1, Kind::Picture, nullptr, IDB_MANUAL_FP_SR_RS, 0, SS_SUNKEN, 7, 7, 16, 14},
                     {-1, Kind::Group, "Podaci sa sertifikata", 0, 0, 0, 7, 45, 211, 85},
                     {-1, Kind::Label, "Ime", 0, 0, 0, 16, 63, 41, 8},
                     {IDC_FIRST_NAME, Kind::Edit, "", 0, ro, 0, 62, 60, 150, 14},
                     {-1, Kind::Label, "Prezime", 0, 0, 0, 15, 78, 42, 8},
                     {IDC_LAST_NAME, Kind::Edit, "", 0, ro, 0, 62, 75, 150, 14},
                     {-1, Kind::Label, "Preduzeće", 0, 0, 0, 15, 93, 43, 8},
                     {IDC_COMPANY, Kind::Edit, "", 0, ro, 0, 62, 90, 150, 14},
                     {-1, Kind::Label, "E-mail", 0, kHidden, 0, 15, 108, 42, 8},
                     {IDC_EMAIL, Kind::Edit, "", 0, kHidden, 0, 62, 105, 150, 14},
                     {-1, Kind::Group, "Postojeći sertifikat", 0, 0, 0, 226, 45, 208, 85},
                     {-1, Kind::Label, "Izdavalac", 0, 0, 0, 233, 63, 43, 8},
                     {IDC_ISSUER, Kind::Edit, "", 0, ro, 0, 282, 60, 145, 14},
                     {-1, Kind::Label, "Serijski broj", 0, 0, 0, 233, 78, 45, 8},
                     {IDC_SERIAL, Kind::Edit, "", 0, ro, 0, 282, 75, 145, 14},
                     {-1, Kind::Label, "Važi do", 0, 0, 0, 233, 93, 44, 8},
                     {IDC_VALID_TO, Kind::Edit, "", 0, ro, 0, 282, 90, 145, 14},
                     {IDC_PREVIEW_EXISTING, Kind::Flat, "Pregled", 0, 0, 0, 377, 108, 50, 14},
                     {IDC_RENEWED_GROUP, Kind::Group, "Obnovljen sertifikat", 0, off, 0, 7, 134, 427, 83},
                     {IDC_RENEWED_USER_LABEL, Kind::Label, "Korisnik", 0, off, 0, 16, 150, 49, 8},
                     {IDC_RENEWED_USER, Kind::Edit, "", 0, ro | off, 0, 69, 147, 359, 14},
                     {IDC_RENEWED_ISSUER_LABEL, Kind::Label, "Izdavalac", 0, off, 0, 16, 165, 49, 8},
                     {IDC_RENEWED_ISSUER, Kind::Edit, "", 0, ro | off, 0, 69, 162, 141, 14},
                     {IDC_RENEWED_SERIAL_LABEL, Kind::Label, "Serijski broj", 0, off, 0, 16, 180, 47, 8},
                     {IDC_RENEWED_SERIAL, Kind::Edit, "", 0, ro | off, 0, 69, 177, 141, 14},
                     {IDC_RENEWED_VALID_TO_LABEL, Kind::Label, "Važi do", 0, off, 0, 16, 195, 48, 8},
                     {IDC_RENEWED_VALID_TO, Kind::Edit, "", 0, ro | off, 0, 69, 192, 141, 14},
                     {IDC_PREVIEW_RENEWED, Kind::Flat, "Pregled", 0, off, 0, 377, 166, 50, 14},
                     {IDC_SETTINGS, Kind::Push, "&Postavka", 0, 0, 0, 117, 224, 50, 14},
                     {IDC_CERT_STORE, Kind::Push, "Sert. &skladište", 0, 0, 0, 62, 224, 50, 14},
                 });
}

// No dialog style beyond the shared one and no extended style. ES_NUMBER and ES_PASSWORD appear
// only in the extra column of their own fields.
TEST(DialogTemplates, SettingsDialog) {
    expectDialog(IDD_CONFIGURATION, "Podešavanja", 257, 121, 0, 0,
                 {
                     {IDC_ENABLE_PROXY, Kind::Check, "Use HTTP proxy server", 0, 0, 0, 15, 20, 107, 10},
                     {IDC_PROXY_NAME, Kind::Edit, "", 0, 0, 0, 80, 35, 85, 14},
                     {IDC_PROXY_PORT, Kind::Edit, "", 0, 0, ES_NUMBER, 200, 35, 40, 14},
                     {IDC_PROXY_USERNAME, Kind::Edit, "", 0, 0, 0, 80, 55, 85, 14},
                     {IDC_PROXY_PASSWORD, Kind::Edit, "", 0, 0, ES_PASSWORD, 80, 70, 85, 14},
                     {IDOK, Kind::Default, "OK", 0, 0, 0, 200, 100, 50, 14},
                     {IDCANCEL, Kind::Push, "Cancel", 0, 0, 0, 143, 100, 50, 14},
                     {-1, Kind::Group, "Network settings", 0, 0, 0, 7, 7, 243, 87},
                     {IDC_PROXY_NAME_LABEL, Kind::Label, "Server name", 0, 0, 0, 30, 38, 42, 8},
                     {IDC_PROXY_PORT_LABEL, Kind::Label, "port", 0, 0, 0, 175, 38, 17, 8},
                     {IDC_PROXY_USERNAME_LABEL, Kind::Label, "User name", 0, 0, 0, 30, 58, 39, 8},
                     {IDC_PROXY_PASSWORD_LABEL, Kind::Label, "Password", 0, 0, 0, 30, 73, 19, 8},
                 });
    // A second lookup, needed for the walk over all controls below.
    const res::DialogTemplate* dialog = res::findDialog(MAKEINTRESOURCEA(IDD_CONFIGURATION));
    ASSERT_NE(dialog, nullptr);
    // Only the port takes digits only, only the password is masked.
    for (std::size_t i = 0; i < dialog->controlCount; ++i) {
        const res::ControlTemplate& c = dialog->controls[i];
        // Checked for every control, not just the listed ones. The bit counts only on an Edit,
        // because other window classes use the same bit values with other meanings.
        EXPECT_EQ((c.style & ES_NUMBER) != 0 && std::strcmp(c.className, "Edit") == 0, c.id == IDC_PROXY_PORT);
        EXPECT_EQ((c.style & ES_PASSWORD) != 0 && std::strcmp(c.className, "Edit") == 0, c.id == IDC_PROXY_PASSWORD);
    }
}

// The top picture is named by a string and the bottom one by an ordinal, which exercises both
// branches of the text check. Both rich edits take their whole style from extra plus the read-only
// state.
TEST(DialogTemplates, ManualDialog) {
    expectDialog(IDD_MANUAL, "Korisničko uputstvo", 425, 333, 0, 0,
                 {
                     {-1, Kind::Picture, "IDB_MANUAL_TOP_SR_RS", 0, 0, 0, 0, 0, 425, 35},
                     {-1, Kind::Picture, nullptr, IDB_MANUAL_BOTTOM, 0, 0, 0, 310, 427, 23},
                     {IDOK, Kind::DefaultFlat, "&Zatvori", 0, 0, 0, 372, 315, 50, 14},
                     {IDC_MANUAL_HEADER, Kind::Rich, "", 0, kReadOnly, 0, 0, 35, 425, 14},
                     {IDC_MANUAL_BODY, Kind::Rich, "", 0, kReadOnly, ES_MULTILINE | ES_AUTOVSCROLL, 0, 49, 425, 261},
                 });
    const res::DialogTemplate* dialog = res::findDialog(MAKEINTRESOURCEA(IDD_MANUAL));
    ASSERT_NE(dialog, nullptr);
    // Positions 3 and 4 are the header and body rich edits, in the order of the list above.
    const res::ControlTemplate& header = dialog->controls[3];
    const res::ControlTemplate& body = dialog->controls[4];
    EXPECT_EQ(header.style & ES_MULTILINE, 0u);             // a single line
    EXPECT_EQ(body.style & (WS_VSCROLL | WS_HSCROLL), 0u);  // no scroll bar
}

// The icon's expected text is "", which also matches an icon control whose template gives no text.
TEST(DialogTemplates, ServerErrorDialog) {
    expectDialog(IDD_SERVER_ERROR, "Dialog", 345, 148, 0, 0,
                 {
                     {IDOK, Kind::Default, "OK", 0, 0, 0, 290, 130, 50, 14},
                     {IDC_ERROR_MESSAGE, Kind::Label, "Message", 0, 0, 0, 35, 5, 305, 30},
                     {-1, Kind::Group, "Podrobnosti o napaki", 0, 0, 0, 5, 35, 335, 90},
                     {IDC_ERROR_DETAILS, Kind::MultiEdit, "", 0, kReadOnly, WS_VSCROLL | WS_HSCROLL, 10, 45, 325, 75},
                     {IDC_ERROR_ICON, Kind::Icon, "", 0, 0, 0, 5, 5, 20, 20},
                 });
}

// The rich text lists WS_BORDER and WS_TABSTOP in extra because a rich edit kind contributes no
// bits. The group box has an empty caption.
TEST(DialogTemplates, SuccessDialog) {
    expectDialog(IDD_RENEWAL_END, "Uspešno ste obnovili sertifikat", 297, 133, 0, 0,
                 {
                     {IDOK, Kind::Default, "Zatvori", 0, 0, 0, 240, 112, 50, 14},
                     {IDC_END_ICON, Kind::Icon, "", 0, 0, 0, 7, 7, 21, 20},
                     {IDC_END_TEXT, Kind::Rich, "", 0, kReadOnly,
                      ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_BORDER | WS_TABSTOP, 10, 41, 275, 59},
                     {-1, Kind::Group, "", 0, 0, 0, 5, 31, 285, 77},
                     {IDC_END_TITLE, Kind::RightLabel, "PROCES JE USPEŠNO ZAVRŠEN!", 0, 0, 0, 40, 11, 206, 15},
                     {-1, Kind::Picture, nullptr, IDB_END_LOGO, 0, 0, 251, 2, 33, 30},
                 });
}

// What a screen reader gets for a template's controls: a field is named after the static text
// before it in the template (its label), a control with a text of its own by that text.
struct Named {
    // The control id passed to accessibleNameAndLabel while the dialog is open.
    int id;
    // The accessible name expected for the control.
    const char* name;
    const char* label;  // the text of the label related to the field, empty when none
};

// Builds a CDialog straight from the template and runs it modally under the driver. The script
// queries each listed control while the dialog is up, then presses Escape so runModal can return.
void expectNames(UINT templateId, const std::vector<Named>& controls) {
    platform::testing::DialogDriver driver;
    CDialog dialog(templateId);
    const auto run =
        driver.runModal(dialog, [&](platform::testing::DialogDriver&, platform::testing::ModalWindow& window) {
            for (const Named& each : controls) {
                SCOPED_TRACE(each.id);
                // Name and label are looked up by control id only, so each id must be unique
                // within the template.
                const auto [name, label] = quilmo::uitest::accessibleNameAndLabel(each.id);
                EXPECT_EQ(name, each.name);
                EXPECT_EQ(label, each.label);
            }
            window.pressEscape();
        });
    // If the dialog never opened, the script never ran and no per-control check failed; this line
    // makes that case fail too.
    EXPECT_TRUE(run.opened && run.clean);
}

// Each field's name and label both equal the static text placed just before it in the template.
// Buttons have no label and are named by their own text without the ampersand, so "&Start" becomes
// "Start".
TEST(DialogTemplates, MainDialogFieldsAreNamedAfterTheirLabels) {
    expectNames(IDD_MAIN_DIALOG, {
                                     {IDC_FIRST_NAME, "Ime", "Ime"},
                                     {IDC_LAST_NAME, "Prezime", "Prezime"},
                                     {IDC_COMPANY,
                                      "Preduze\xC4\x87"
                                      "e",
                                      "Preduze\xC4\x87"
                                      "e"},
                                     {IDC_EMAIL, "E-mail", "E-mail"},
                                     {IDC_ISSUER, "Izdavalac", "Izdavalac"},
                                     {IDC_SERIAL, "Serijski broj", "Serijski broj"},
                                     {IDC_VALID_TO, "Va\xC5\xBEi do", "Va\xC5\xBEi do"},
                                     {IDC_RENEWED_USER, "Korisnik", "Korisnik"},
                                     {IDC_RENEWED_ISSUER, "Izdavalac", "Izdavalac"},
                                     {IDC_RENEWED_SERIAL, "Serijski broj", "Serijski broj"},
                                     {IDC_RENEWED_VALID_TO, "Va\xC5\xBEi do", "Va\xC5\xBEi do"},
                                     {IDC_PREVIEW_EXISTING, "Pregled", ""},
                                     {IDC_CERT_STORE, "Sert. skladi\xC5\xA1te", ""},
                                     {IDOK, "Start", ""},
                                 });
}

// The settings' labels follow their fields in the template, and the control before the first
// field is the check box: as with the system's own dialog manager, no static text names the
// fields.
TEST(DialogTemplates, SettingsFieldsHaveNoStaticTextBeforeThem) {
    // The check box and OK are named by their own texts. The fields get nothing, since each one is
    // preceded by the check box or another edit rather than by static text.
    expectNames(IDD_CONFIGURATION, {
                                       {IDC_ENABLE_PROXY, "Use HTTP proxy server", ""},
                                       {IDC_PROXY_NAME, "", ""},
                                       {IDC_PROXY_PORT, "", ""},
                                       {IDC_PROXY_USERNAME, "", ""},
                                       {IDC_PROXY_PASSWORD, "", ""},
                                       {IDOK, "OK", ""},
                                   });
}

}  // namespace

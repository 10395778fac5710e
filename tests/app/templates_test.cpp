// The program's dialog templates as compiled into it: captions, fonts, sizes and every
// control's id, kind, text, state and rectangle, in template (tab) order.
#include "res/resource.h"

#include <platform/resources.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace res = platform::res;

enum class Kind { Push, Default, Flat, DefaultFlat, Group, Label, Picture, Edit, Check, Rich };

// States and styles a control must or must not have.
enum : unsigned { kReadOnly = 1, kDisabled = 2, kHidden = 4 };

struct Expected {
    int id;
    Kind kind;
    const char* text;       // a bitmap's name for named pictures
    unsigned ordinal;       // a picture's bitmap number (0 when named or not a picture)
    unsigned state;         // kReadOnly | kDisabled | kHidden
    DWORD extra;            // further style bits the control must have
    short x, y, cx, cy;
};

std::string kindName(Kind kind) {
    static const char* const names[] = {"push", "default", "flat", "default flat", "group",
                                        "label", "picture", "edit", "check", "rich edit"};
    return names[static_cast<int>(kind)];
}

bool sameText(const char* a, const char* b) { return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

void expectKind(const res::ControlTemplate& c, Kind kind) {
    const std::string cls = c.className != nullptr ? c.className : "";
    const DWORD button = c.style & BS_TYPEMASK;
    const bool flat = (c.style & BS_FLAT) != 0;
    switch (kind) {
    case Kind::Push:
    case Kind::Flat:
    case Kind::Default:
    case Kind::DefaultFlat: {
        const bool isDefault = kind == Kind::Default || kind == Kind::DefaultFlat;
        EXPECT_EQ(cls, "Button");
        EXPECT_EQ(button, static_cast<DWORD>(isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON));
        EXPECT_EQ(flat, kind == Kind::Flat || kind == Kind::DefaultFlat);
        EXPECT_NE(c.style & WS_TABSTOP, 0u);
        break;
    }
    case Kind::Group:
        EXPECT_EQ(cls, "Button");
        EXPECT_EQ(button, static_cast<DWORD>(BS_GROUPBOX));
        break;
    case Kind::Check:
        EXPECT_EQ(cls, "Button");
        EXPECT_EQ(button, static_cast<DWORD>(BS_AUTOCHECKBOX));
        EXPECT_NE(c.style & WS_TABSTOP, 0u);
        break;
    case Kind::Label:
        EXPECT_EQ(cls, "Static");
        EXPECT_EQ(c.style & SS_TYPEMASK, static_cast<DWORD>(SS_LEFT));
        break;
    case Kind::Picture:
        EXPECT_EQ(cls, "Static");
        EXPECT_EQ(c.style & SS_TYPEMASK, static_cast<DWORD>(SS_BITMAP));
        break;
    case Kind::Edit:
        EXPECT_EQ(cls, "Edit");
        EXPECT_NE(c.style & WS_BORDER, 0u);
        EXPECT_NE(c.style & ES_AUTOHSCROLL, 0u);
        EXPECT_EQ(c.style & ES_MULTILINE, 0u);
        break;
    case Kind::Rich:
        EXPECT_EQ(cls, "RICHEDIT");
        break;
    }
}

void expectDialog(UINT id, const char* caption, short cx, short cy, DWORD exStyle, const std::vector<Expected>& controls) {
    const res::DialogTemplate* dialog = res::findDialog(MAKEINTRESOURCEA(id));
    ASSERT_NE(dialog, nullptr) << id;
    EXPECT_STREQ(dialog->caption, caption);
    EXPECT_STREQ(dialog->fontFace, "MS Sans Serif");
    EXPECT_EQ(dialog->pointSize, 8);
    EXPECT_EQ(dialog->cx, cx);
    EXPECT_EQ(dialog->cy, cy);
    const DWORD frame = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    EXPECT_EQ(dialog->style & frame, frame);
    EXPECT_EQ(dialog->exStyle & WS_EX_APPWINDOW, exStyle & WS_EX_APPWINDOW);
    ASSERT_EQ(dialog->controlCount, controls.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Expected& e = controls[i];
        const res::ControlTemplate& c = dialog->controls[i];
        SCOPED_TRACE("dialog " + std::to_string(id) + ", control " + std::to_string(i) + " (" + kindName(e.kind) +
                     " " + std::to_string(e.id) + ")");
        EXPECT_EQ(c.id, e.id);
        expectKind(c, e.kind);
        if (e.ordinal != 0) {
            EXPECT_EQ(c.text.text, nullptr);
            EXPECT_EQ(c.text.ordinal, e.ordinal);
        } else {
            EXPECT_TRUE(sameText(c.text.text, e.text)) << (c.text.text != nullptr ? c.text.text : "(none)");
        }
        EXPECT_EQ((c.style & ES_READONLY) != 0 && (e.kind == Kind::Edit || e.kind == Kind::Rich),
                  (e.state & kReadOnly) != 0);
        EXPECT_EQ((c.style & WS_DISABLED) != 0, (e.state & kDisabled) != 0);
        EXPECT_EQ((c.style & WS_VISIBLE) == 0, (e.state & kHidden) != 0);
        EXPECT_EQ(c.style & e.extra, e.extra);
        EXPECT_EQ(c.x, e.x);
        EXPECT_EQ(c.y, e.y);
        EXPECT_EQ(c.cx, e.cx);
        EXPECT_EQ(c.cy, e.cy);
    }
}

TEST(DialogTemplates, MainDialog) {
    const unsigned ro = kReadOnly;
    const unsigned off = kDisabled;
    expectDialog(IDD_MAIN_DIALOG, "TARVEL BG CA - quilmo sertifikata", 441, 246, WS_EX_APPWINDOW,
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

TEST(DialogTemplates, SettingsDialog) {
    expectDialog(IDD_CONFIGURATION, "Podešavanja", 257, 121, 0,
                 {
                     {IDC_ENABLE_PROXY, Kind::Check, "Use HTTP proxy server", 0, 0, 0, 15, 20, 107, 10},
                     {IDC_PROXY_NAME, Kind::Edit, "", 0, 0, WS_TABSTOP, 80, 35, 85, 14},
                     {IDC_PROXY_PORT, Kind::Edit, "", 0, 0, WS_TABSTOP | ES_NUMBER, 200, 35, 40, 14},
                     {IDC_PROXY_USERNAME, Kind::Edit, "", 0, 0, WS_TABSTOP, 80, 55, 85, 14},
                     {IDC_PROXY_PASSWORD, Kind::Edit, "", 0, 0, WS_TABSTOP | ES_PASSWORD, 80, 70, 85, 14},
                     {IDOK, Kind::Default, "OK", 0, 0, 0, 200, 100, 50, 14},
                     {IDCANCEL, Kind::Push, "Cancel", 0, 0, 0, 143, 100, 50, 14},
                     {-1, Kind::Group, "Network settings", 0, 0, 0, 7, 7, 243, 87},
                     {IDC_PROXY_NAME_LABEL, Kind::Label, "Server name", 0, 0, 0, 30, 38, 42, 8},
                     {IDC_PROXY_PORT_LABEL, Kind::Label, "port", 0, 0, 0, 175, 38, 17, 8},
                     {IDC_PROXY_USERNAME_LABEL, Kind::Label, "User name", 0, 0, 0, 30, 58, 39, 8},
                     {IDC_PROXY_PASSWORD_LABEL, Kind::Label, "Password", 0, 0, 0, 30, 73, 19, 8},
                 });
    const res::DialogTemplate* dialog = res::findDialog(MAKEINTRESOURCEA(IDD_CONFIGURATION));
    ASSERT_NE(dialog, nullptr);
    // Only the port takes digits only, only the password is masked.
    for (std::size_t i = 0; i < dialog->controlCount; ++i) {
        const res::ControlTemplate& c = dialog->controls[i];
        EXPECT_EQ((c.style & ES_NUMBER) != 0 && std::strcmp(c.className, "Edit") == 0, c.id == IDC_PROXY_PORT);
        EXPECT_EQ((c.style & ES_PASSWORD) != 0 && std::strcmp(c.className, "Edit") == 0, c.id == IDC_PROXY_PASSWORD);
    }
}

TEST(DialogTemplates, ManualDialog) {
    expectDialog(IDD_MANUAL, "Korisničko uputstvo", 425, 333, 0,
                 {
                     {-1, Kind::Picture, "IDB_MANUAL_TOP_SR_RS", 0, 0, 0, 0, 0, 425, 35},
                     {-1, Kind::Picture, nullptr, IDB_MANUAL_BOTTOM, 0, 0, 0, 310, 427, 23},
                     {IDOK, Kind::DefaultFlat, "&Zatvori", 0, 0, 0, 372, 315, 50, 14},
                     {IDC_MANUAL_HEADER, Kind::Rich, "", 0, kReadOnly, 0, 0, 35, 425, 14},
                     {IDC_MANUAL_BODY, Kind::Rich, "", 0, kReadOnly, ES_MULTILINE | ES_AUTOVSCROLL, 0, 49, 425, 261},
                 });
    const res::DialogTemplate* dialog = res::findDialog(MAKEINTRESOURCEA(IDD_MANUAL));
    ASSERT_NE(dialog, nullptr);
    const res::ControlTemplate& header = dialog->controls[3];
    const res::ControlTemplate& body = dialog->controls[4];
    EXPECT_EQ(header.style & ES_MULTILINE, 0u);  // a single line
    EXPECT_EQ(body.style & (WS_VSCROLL | WS_HSCROLL), 0u);  // no scroll bar
}

}  // namespace

// Dialogs built from templates, data exchange, message maps, message boxes and the other
// framework services, driven as a user would through the dialog driver.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QImage>

#include <chrono>
#include <string>
#include <utility>

#include "afxwin.h"
#include "platform/dialog_driver.h"
#include "platform/resources.h"
#include "test_resources.h"

namespace {

using platform::testing::DialogDriver;
using platform::testing::ModalWindow;
using namespace std::chrono_literals;

// A dialog with the members and handlers a settings dialog of the program has.
class CTestDlg : public CDialog {
public:
    // Binds the object to the IDD_TEST template. With no parent given, the parent is nullptr.
    explicit CTestDlg(CWnd* parent = nullptr) : CDialog(IDD_TEST, parent) {}
    // Exchanged with IDC_NAME by DoDataExchange. Tests set it before DoModal to fill the edit, and
    // read it after OK to see what was typed.
    CString name;
    // Holds the check state of IDC_ENABLE in the form DDX_Check reads and writes: 0 unchecked, 1
    // checked. One test seeds it with BST_INDETERMINATE.
    int enable = 0;
    // Counts calls of OnEnableClicked, one per BN_CLICKED from IDC_ENABLE.
    int clicks = 0;
    // Counts EN_CHANGE notifications from IDC_NAME. The tests expect it to stay 0 while data
    // exchange fills the edit.
    int changes = 0;
    // Handed to EndDialog when endAtStart is set, so it becomes the value DoModal returns.
    int initResult = 0;
    // When true, OnInitDialog ends the dialog before the modal loop shows it.
    bool endAtStart = false;

protected:
    // Runs both ways. UpdateData(FALSE) copies enable and name into the controls, and
    // UpdateData(TRUE) copies the controls back. The base exchange runs first.
    void DoDataExchange(CDataExchange* dx) override {
        CDialog::DoDataExchange(dx);
        DDX_Check(dx, IDC_ENABLE, enable);
        DDX_Text(dx, IDC_NAME, name);
    }
    // The base OnInitDialog does the first UpdateData(FALSE), so name and enable are already in
    // the controls before the check below.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        if (endAtStart) {
            // Ending here, before the window is shown, makes DoModal return initResult with no
            // window ever opened. EndDialogDuringStartUpEndsWithoutShowing relies on this.
            EndDialog(initResult);
        }
        // TRUE leaves setting the focus to the framework.
        return TRUE;
    }
    // UpdateData(TRUE) runs first so enable holds the box's new state. IDC_NAME is then enabled
    // only while the box is checked. For example, a click that clears the box sets enable to 0 and
    // disables the name field.
    afx_msg void OnEnableClicked() {
        ++clicks;
        UpdateData(TRUE);
        GetDlgItem(IDC_NAME)->EnableWindow(enable);
    }
    // Counts each EN_CHANGE from the name edit; only a lower bound is checked after typing.
    afx_msg void OnNameChanged() { ++changes; }
    DECLARE_MESSAGE_MAP()
};

// Routes BN_CLICKED of IDC_ENABLE and EN_CHANGE of IDC_NAME to the handlers above. Other messages
// go on to CDialog's map.
BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
    ON_BN_CLICKED(IDC_ENABLE, &CTestDlg::OnEnableClicked)
    ON_EN_CHANGE(IDC_NAME, &CTestDlg::OnNameChanged)
END_MESSAGE_MAP()

class DialogTest : public ::testing::Test {
protected:
    // A run of the driver in which a window must open.
    template <typename... Arguments>
    DialogDriver::ModalRun runModal(Arguments&&... arguments) {
        // Forwards whatever the test passes: a dialog or a callable whose return value is the
        // result, the script, and an optional timeout.
        DialogDriver::ModalRun run = driver.runModal(std::forward<Arguments>(arguments)...);
        // A non-fatal check, so the test still gets the run back and can check result and clean.
        EXPECT_TRUE(run.opened) << "no window opened";
        return run;
    }

    // A fresh fixture per test gives each test its own driver.
    DialogDriver driver;
};

TEST_F(DialogTest, TemplateControlsKeepTheirIdsTextsAndStates) {
    CTestDlg dialog;
    dialog.name = "Petar";
    // The script runs while DoModal blocks and receives the window once it is shown.
    const auto run = runModal(dialog, [&](DialogDriver&, ModalWindow& window) {
        EXPECT_EQ(window.caption(),
                  "Pode\xC5\xA1"
                  "avanje testa");
        EXPECT_EQ(window.text(IDC_NAME_LABEL), "&Ime i prezime");
        EXPECT_EQ(window.text(IDC_NAME), "Petar");  // filled by UpdateData(FALSE)
        EXPECT_EQ(window.text(IDOK), "OK");
        EXPECT_EQ(window.text(IDCANCEL), "Otka\xC5\xBEi");
        EXPECT_EQ(window.text(IDC_ENABLE), "Uklju\xC4\x8Di");
        // The template takes WS_VISIBLE away from IDC_HIDDEN with NOT, so the control exists but
        // is not shown.
        EXPECT_FALSE(window.visible(IDC_HIDDEN));
        EXPECT_TRUE(window.visible(IDC_NAME));
        EXPECT_FALSE(window.enabled(IDC_NOTES));
        EXPECT_TRUE(window.readOnly(IDC_NOTES));
        EXPECT_FALSE(window.readOnly(IDC_NAME));
        EXPECT_TRUE(window.flat(IDCANCEL));  // BS_FLAT
        EXPECT_FALSE(window.flat(IDOK));
        // 4242 is an id the template does not give any control, so hasControl must report false
        // rather than fail.
        EXPECT_FALSE(window.hasControl(4242));
        // Cancel ends the dialog here, so the result must come back as IDCANCEL.
        window.click(IDCANCEL);
    });
    EXPECT_TRUE(run.clean);
    EXPECT_EQ(run.result, IDCANCEL);
    // The CDialog object outlives its window; once DoModal returns, its handle is cleared.
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST_F(DialogTest, DialogUnitsFollowTheDialogFont) {
    CTestDlg dialog;
    runModal(dialog, [&](DialogDriver&, ModalWindow& window) {
        // Client size is in pixels. The template makes the dialog 220 x 120 dialog units, so
        // dividing gives pixels per unit.
        const auto client = window.clientSize();
        const auto name = window.geometry(IDC_NAME);
        const auto ok = window.geometry(IDOK);
        const auto cancel = window.geometry(IDCANCEL);
        // 220 x 120 dialog units; x units are a quarter, y units an eighth of the
        // font's average character width and height.
        const double unitX = client.width / 220.0;
        const double unitY = client.height / 120.0;
        // The bounds admit any ordinary dialog font. 1.2 to 2.5 pixels per x unit means an average
        // character width of about 5 to 10 pixels; for y it means a height of about 10 to 20.
        EXPECT_GT(unitX, 1.2);
        EXPECT_LT(unitX, 2.5);
        EXPECT_GT(unitY, 1.2);
        EXPECT_LT(unitY, 2.5);
        // Template positions are multiplied by the unit size, with 1.5 pixels allowed for
        // rounding. For example, at 1.5 px per x unit the name edit at x 70 should start near 105
        // px.
        EXPECT_NEAR(name.x, 70 * unitX, 1.5);
        EXPECT_NEAR(name.width, 140 * unitX, 1.5);
        EXPECT_NEAR(name.height, 14 * unitY, 1.5);
        EXPECT_NEAR(ok.y, 99 * unitY, 1.5);
        // OK and Cancel are compared by their distance apart, 54 units, so a shared offset cancels
        // out.
        EXPECT_NEAR(cancel.x - ok.x, 54 * unitX, 1.5);
        // The picture takes the bitmap's size (3 x 2 pixels).
        const auto picture = window.geometry(-1);
        EXPECT_GT(picture.width, 0);
        // screenshot returns the path of the saved image; an empty path means nothing was written.
        const std::string shot = window.screenshot("test_dialog");
        EXPECT_FALSE(shot.empty());
        QImage image(QString::fromStdString(shot));
        // The shot covers the client area only, so its size equals clientSize exactly.
        EXPECT_EQ(image.width(), client.width);
        EXPECT_EQ(image.height(), client.height);
        // Escape ends the dialog so that runModal can return.
        window.pressEscape();
    });
}

TEST_F(DialogTest, DataExchangeReadsTheControlsBackOnOk) {
    CTestDlg dialog;
    dialog.name = "Petar";
    const auto run = runModal(dialog, [&](DialogDriver&, ModalWindow& window) {
        // Sets the edit's text to the new name, replacing "Petar".
        window.type(IDC_NAME, "Mileva Mari\xC4\x87");
        window.setChecked(IDC_ENABLE, true);
        // CDialog's OnOK runs UpdateData(TRUE), so name and enable take the control values only on
        // this path.
        window.click(IDOK);
    });
    EXPECT_TRUE(run.clean);
    EXPECT_EQ(run.result, IDOK);
    EXPECT_EQ(dialog.name, "Mileva Mari\xC4\x87");
    // DDX_Check stores 1 for a checked box.
    EXPECT_EQ(dialog.enable, 1);
}

// A two-state check box given the third state shows it checked and reads back 1; its clicks
// keep to the two states.
TEST_F(DialogTest, ATwoStateCheckBoxHasNoThirdState) {
    CTestDlg dialog;
    // BST_INDETERMINATE is passed to a box whose template makes it two-state.
    dialog.enable = BST_INDETERMINATE;
    const auto run = runModal(dialog, [&](DialogDriver&, ModalWindow& window) {
        // The third state shows as checked.
        EXPECT_EQ(window.checked(IDC_ENABLE), BST_CHECKED);
        // Clicks only switch between unchecked and checked: checked, then unchecked, then checked
        // again.
        window.click(IDC_ENABLE);
        EXPECT_EQ(window.checked(IDC_ENABLE), BST_UNCHECKED);
        window.click(IDC_ENABLE);
        EXPECT_EQ(window.checked(IDC_ENABLE), BST_CHECKED);
        window.click(IDOK);
    });
    EXPECT_TRUE(run.clean);
    // OK reads the box back, and a checked two-state box gives BST_CHECKED.
    EXPECT_EQ(dialog.enable, BST_CHECKED);
}

TEST_F(DialogTest, NotificationsReachTheMessageMapButNotDuringDataExchange) {
    CTestDlg dialog;
    dialog.name = "set by the program";
    runModal(dialog, [&](DialogDriver&, ModalWindow& window) {
        EXPECT_EQ(dialog.changes, 0);  // UpdateData(FALSE) in OnInitDialog reports nothing
        // Typing raises EN_CHANGE, so changes becomes at least 1.
        window.type(IDC_NAME, "x");
        // The box starts unchecked (enable 0). This first click checks it, and the handler leaves
        // IDC_NAME enabled.
        window.click(IDC_ENABLE);
        // The handler reads the box and disables nothing once it is checked.
        EXPECT_TRUE(window.enabled(IDC_NAME));
        EXPECT_EQ(window.checked(IDC_ENABLE), BST_CHECKED);
        // The second click clears the box. The handler's UpdateData(TRUE) sets enable to 0, and it
        // disables IDC_NAME.
        window.click(IDC_ENABLE);
        EXPECT_FALSE(window.enabled(IDC_NAME));
        // Escape cancels, so no final read-back happens. The 0 checked below comes from the
        // handler's own UpdateData(TRUE).
        window.pressEscape();
    });
    // Two clicks mean two handler calls.
    EXPECT_EQ(dialog.clicks, 2);
    EXPECT_GE(dialog.changes, 1);
    EXPECT_EQ(dialog.enable, 0);
}

TEST_F(DialogTest, EndDialogDuringStartUpEndsWithoutShowing) {
    CTestDlg dialog;
    dialog.endAtStart = true;
    dialog.initResult = 3;
    // The driver is called directly, not through runModal, because no window must open here. The
    // script is empty, and 300ms bounds the wait for a window that never comes.
    const auto run = driver.runModal(
        dialog, [](DialogDriver&, ModalWindow&) {}, 300ms);
    EXPECT_TRUE(run.clean);
    EXPECT_FALSE(run.opened);
    // DoModal returns the value EndDialog received in OnInitDialog.
    EXPECT_EQ(run.result, 3);
}

TEST_F(DialogTest, KeysAndTheCloseBoxEndTheDialogLikeTheFramework) {
    // Each case names a way to end the dialog and the result expected. Escape and the close box
    // give IDCANCEL; Enter presses the default button, IDOK.
    const struct {
        const char* how;
        int expected;
    } cases[] = {{"escape", IDCANCEL}, {"close box", IDCANCEL}, {"enter", IDOK}};
    for (const auto& each : cases) {
        // A fresh dialog is built for each case, because each run destroys its window.
        CTestDlg dialog;
        const auto run = runModal(dialog, [&](DialogDriver&, ModalWindow& window) {
            const std::string how = each.how;
            if (how == "escape")
                window.pressEscape();
            else if (how == "close box")
                window.closeBox();
            else
                window.pressEnter();
        });
        // The case name is streamed so a failure shows which way was used.
        EXPECT_TRUE(run.clean) << each.how;
        EXPECT_EQ(run.result, each.expected) << each.how;
    }
}

TEST_F(DialogTest, MissingTemplateGivesMinusOne) {
    // No template has the id 4711, so DoModal cannot create the dialog and returns -1.
    CDialog dialog(4711u);
    EXPECT_EQ(dialog.DoModal(), -1);
}

// A dialog with an unsigned number field, as the proxy port of the settings dialog.
class CNumbersDlg : public CDialog {
public:
    CNumbersDlg() : CDialog(IDD_NUMBERS) {}
    // Being unsigned, this field is read by DDX_Text as an unsigned number; its failure prompt
    // asks for an unsigned integer. The value 8080 is the initial text.
    DWORD port = 8080;
    // Signed, so a failed read prompts for an integer.
    int count = 0;

protected:
    // A failed DDX_Text shows a prompt and keeps the dialog open, so the port is checked before
    // the count.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_PORT, port);
        DDX_Text(dx, IDC_COUNT, count);
    }
};

TEST_F(DialogTest, AnUnsignedFieldWithoutANumberPromptsAndKeepsTheDialogOpen) {
    CNumbersDlg dialog;
    const auto run = runModal(dialog, [&](DialogDriver& d, ModalWindow& window) {
        EXPECT_EQ(window.text(IDC_PORT), "8080");
        EXPECT_EQ(window.text(IDC_COUNT), "0");
        // An empty port has no number to read, so OK will fail on this field.
        window.type(IDC_PORT, "");
        window.type(IDC_COUNT, "0");  // the focus leaves the port field
        // OK starts UpdateData(TRUE). The port exchange fails and shows a modal box from inside
        // it, which the script picks up next.
        window.click(IDOK);

        // The prompt is a second modal window, so the script waits for it in the same way as for
        // the dialog.
        ModalWindow prompt = d.waitForModal();
        ASSERT_TRUE(prompt.valid());
        EXPECT_TRUE(prompt.isMessageBox());
        EXPECT_EQ(prompt.messageText(), "Please enter an unsigned integer.");
        // Framework prompts take the application name as their caption.
        EXPECT_EQ(prompt.caption(), AfxGetAppName());
        EXPECT_EQ(prompt.messageIcon(), static_cast<unsigned>(MB_ICONEXCLAMATION));
        EXPECT_EQ(prompt.buttons(), std::vector<int>{IDOK});
        prompt.screenshot("unsigned_prompt");
        prompt.click(IDOK);

        // Back in the dialog, with the focus on the field (on a display, once the windows below
        // the box have repainted).
        for (int i = 0; i < 200 && (prompt.valid() || window.focusedControl() != IDC_PORT); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // The failed exchange left the dialog open.
        EXPECT_TRUE(window.valid());
        EXPECT_EQ(window.focusedControl(), IDC_PORT);
        window.type(IDC_PORT, "3128");
        window.type(IDC_COUNT, "12 apples");  // a leading number is read
        // This time both fields read, so the dialog ends with IDOK.
        window.click(IDOK);
    });
    EXPECT_TRUE(run.clean);
    EXPECT_EQ(run.result, IDOK);
    EXPECT_EQ(dialog.port, 3128u);
    // "12 apples" reads as 12.
    EXPECT_EQ(dialog.count, 12);
}

// A digits-only field refuses typed letters, but pasted text goes in as it is (the data
// exchange then finds no number in it).
TEST_F(DialogTest, ADigitsOnlyFieldRefusesTypedLettersButNotPastedText) {
    CNumbersDlg dialog;
    const auto run = runModal(dialog, [&](DialogDriver&, ModalWindow& window) {
        // Clears the field so the keys below start from empty.
        window.type(IDC_PORT, "");
        // typeKeys sends each character as a key press. The digits-only field drops the letter,
        // the dash and the space, leaving 312.
        window.typeKeys(IDC_PORT, "3a1-2 ");
        EXPECT_EQ(window.text(IDC_PORT), "312");
        window.typeKeys(IDC_COUNT, "x");  // other fields take anything
        // Key presses add to the existing "0" instead of replacing it.
        EXPECT_EQ(window.text(IDC_COUNT), "0x");
        // type sets the text directly, and the digits-only style does not filter that.
        window.type(IDC_PORT, "port");
        EXPECT_EQ(window.text(IDC_PORT), "port");
        // Escape leaves without running the exchange on the port text, which is not a number.
        window.pressEscape();
    });
    EXPECT_TRUE(run.clean);
}

TEST_F(DialogTest, AFailedFieldSelectsItsText) {
    CNumbersDlg dialog;
    runModal(dialog, [&](DialogDriver& d, ModalWindow& window) {
        // "many" has no leading number, so the signed exchange fails on OK.
        window.type(IDC_COUNT, "many");
        window.click(IDOK);
        ModalWindow prompt = d.waitForModal();
        ASSERT_TRUE(prompt.valid());
        EXPECT_EQ(prompt.messageText(), "Please enter an integer.");
        // Enter dismisses the prompt through its only button.
        prompt.pressEnter();
        // The field takes the focus and selects its text once the box is gone (on a display,
        // after the windows below it have repainted).
        for (int i = 0; i < 200 && (prompt.valid() || window.selectedText(IDC_COUNT).empty()); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(window.focusedControl(), IDC_COUNT);
        // The whole failing text is selected, so the user can type over it.
        EXPECT_EQ(window.selectedText(IDC_COUNT), "many");
        window.click(IDCANCEL);
    });
    // Cancel skips the read-back, so port keeps its initial 8080.
    EXPECT_EQ(dialog.port, 8080u);
}

TEST_F(DialogTest, MessageBoxesShowTheirStyleAndReturnTheButtonPressed) {
    // Each case holds the style passed to MessageBoxA, the buttons and icon the box must show, the
    // button to press, and the expected result.
    const struct {
        UINT type;
        std::vector<int> buttons;
        unsigned icon;
        int press;  // 0: Escape
        int expected;
    } cases[] = {
        {MB_OK | MB_ICONERROR, {IDOK}, MB_ICONERROR, 0, IDOK},
        {MB_OKCANCEL | MB_ICONEXCLAMATION, {IDOK, IDCANCEL}, MB_ICONEXCLAMATION, IDOK, IDOK},
        {MB_OKCANCEL | MB_ICONEXCLAMATION, {IDOK, IDCANCEL}, MB_ICONEXCLAMATION, 0, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, MB_ICONQUESTION, IDNO, IDNO},
        {MB_OK | MB_ICONINFORMATION, {IDOK}, MB_ICONINFORMATION, IDOK, IDOK},
    };
    // Escape gives IDCANCEL when the box has a Cancel button, and IDOK on a box with only OK, as
    // the first and third cases expect.
    for (const auto& each : cases) {
        // Here runModal takes a callable instead of a dialog; its return value becomes run.result.
        const auto run =
            runModal([&] { return MessageBoxA(nullptr, "Tekst poruke\n\ndrugi red", "Gre\xC5\xA1ka", each.type); },
                     [&](DialogDriver&, ModalWindow& box) {
                         EXPECT_TRUE(box.isMessageBox());
                         EXPECT_EQ(box.caption(), "Gre\xC5\xA1ka");
                         // The text keeps its line breaks, including the empty line between them.
                         EXPECT_EQ(box.messageText(), "Tekst poruke\n\ndrugi red");
                         EXPECT_EQ(box.buttons(), each.buttons);
                         EXPECT_EQ(box.messageIcon(), each.icon);
                         if (each.press == 0)
                             box.pressEscape();
                         else
                             box.click(each.press);
                     });
        EXPECT_TRUE(run.clean);
        // The style is printed in hex so a failure shows which case it was.
        EXPECT_EQ(run.result, each.expected) << std::hex << each.type;
    }
}

TEST_F(DialogTest, FrameworkBoxesAreCaptionedWithTheApplicationTitle) {
    // Creating the application object sets the name that AfxMessageBox uses as its caption.
    CWinApp app("quilmo");
    const auto run =
        runModal([&] { return AfxMessageBox("Error: PKCS#11 dynamic link library not found!", MB_ICONERROR); },
                 [&](DialogDriver&, ModalWindow& box) {
                     // No caption is passed in, so it comes from the application object.
                     EXPECT_EQ(box.caption(), "quilmo");
                     EXPECT_EQ(box.messageIcon(), static_cast<unsigned>(MB_ICONERROR));
                     box.screenshot("afx_message_box");
                     box.click(IDOK);
                 });
    EXPECT_EQ(run.result, IDOK);
}

TEST_F(DialogTest, BoxesOwnedByADialogAndNestedDialogs) {
    class COwnerDlg : public CTestDlg {
    public:
        int boxResult = 0;
        INT_PTR innerResult = 0;

    protected:
        // Replaces CDialog's OnOK, so the dialog ends only through the EndDialog below. If the box
        // is cancelled, the dialog stays open and nothing is read back.
        void OnOK() override {
            // A box owned by this dialog, shown from inside the handler while the dialog's modal
            // loop runs.
            boxResult = MessageBox("Nastaviti?", "Obave\xC5\xA1tenje", MB_OKCANCEL | MB_ICONEXCLAMATION);
            if (boxResult == IDOK) {
                CNumbersDlg inner;
                // DoModal blocks until the script closes the inner dialog; cancelling it stores
                // IDCANCEL.
                innerResult = inner.DoModal();
                // Ends the outer dialog only after the inner one has returned.
                EndDialog(IDOK);
            }
        }
    };
    COwnerDlg dialog;
    const auto run = runModal(dialog, [&](DialogDriver& d, ModalWindow& window) {
        window.click(IDOK);
        // Each nested window is a new modal that the script waits for in turn: first the box, then
        // the inner dialog.
        ModalWindow box = d.waitForModal();
        ASSERT_TRUE(box.valid());
        EXPECT_EQ(box.caption(), "Obave\xC5\xA1tenje");
        box.click(IDOK);
        ModalWindow inner = d.waitForModal();
        ASSERT_TRUE(inner.valid());
        EXPECT_EQ(inner.caption(), "Brojevi");
        inner.click(IDCANCEL);
    });
    EXPECT_TRUE(run.clean);
    EXPECT_EQ(dialog.boxResult, IDOK);
    EXPECT_EQ(dialog.innerResult, IDCANCEL);
    // The outer result is the IDOK given to EndDialog in OnOK.
    EXPECT_EQ(run.result, IDOK);
}

// Colours and fonts of single controls, as the success dialog sets them.
class CColourDlg : public CTestDlg {
public:
    // Kept as a member so the font outlives OnInitDialog; the label receives only its handle
    // through WM_SETFONT.
    CFont titleFont;

protected:
    BOOL OnInitDialog() override {
        // The base runs first, so the controls exist and hold their data before fonts and icons
        // change.
        CTestDlg::OnInitDialog();
        CWnd* title = GetDlgItem(IDC_NAME_LABEL);
        // WM_GETFONT gives the font the template assigned. Its LOGFONT is copied, then made bold
        // and 20 high.
        auto font = reinterpret_cast<HFONT>(title->SendMessage(WM_GETFONT));
        LOGFONTA logFont{};
        // GetObjectA returns the number of bytes written, which is a whole LOGFONTA for a font
        // handle.
        EXPECT_EQ(GetObjectA(font, sizeof(logFont), &logFont), static_cast<int>(sizeof(LOGFONTA)));
        EXPECT_STREQ(logFont.lfFaceName, "MS Sans Serif");
        logFont.lfWeight = FW_BOLD;
        logFont.lfHeight = 20;
        titleFont.CreateFontIndirect(&logFont);
        // TRUE makes the label redraw with the new font.
        title->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(static_cast<HFONT>(titleFont)), TRUE);

        HICON warning = LoadIconA(nullptr, IDI_WARNING);
        EXPECT_NE(warning, nullptr);
        // Sets the icon of the IDC_ICON static, then reads it back to check that it took.
        SendDlgItemMessage(IDC_ICON, STM_SETICON, reinterpret_cast<WPARAM>(warning), 0);
        EXPECT_EQ(reinterpret_cast<HICON>(SendDlgItemMessage(IDC_ICON, STM_GETICON)), warning);

        // Without an application object, the icon is looked up by number with no instance.
        HICON appIcon =
            AfxGetApp() != nullptr ? AfxGetApp()->LoadIcon(IDI_APP) : LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_APP));
        EXPECT_NE(appIcon, nullptr);
        // ICON_BIG sets the window's large icon, the same one GetIcon(TRUE) returns.
        SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(appIcon));
        EXPECT_EQ(GetIcon(TRUE), appIcon);
        return TRUE;
    }
    // The base handler still picks the brush; only the label's text colour changes.
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind) {
        HBRUSH brush = CDialog::OnCtlColor(dc, wnd, kind);
        if (wnd->GetDlgCtrlID() == IDC_NAME_LABEL) {
            dc->SetTextColor(RGB(65, 169, 76));
        }
        return brush;
    }
    DECLARE_MESSAGE_MAP()
};

// Routes the WM_CTLCOLOR messages to OnCtlColor; other messages go on to CTestDlg's map.
BEGIN_MESSAGE_MAP(CColourDlg, CTestDlg)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

TEST_F(DialogTest, ControlColoursFontsAndIcons) {
    CColourDlg dialog;
    runModal(dialog, [&](DialogDriver&, ModalWindow& window) {
        EXPECT_EQ(window.textColour(IDC_NAME_LABEL), RGB(65, 169, 76));
        // Only the label gets the green colour.
        EXPECT_NE(window.textColour(IDC_ENABLE), RGB(65, 169, 76));
        EXPECT_TRUE(window.fontBold(IDC_NAME_LABEL));
        EXPECT_FALSE(window.fontBold(IDC_ENABLE));
        // The label's font was made 20 high, which is larger than the template font of the check
        // box.
        EXPECT_GT(window.fontPixelSize(IDC_NAME_LABEL), window.fontPixelSize(IDC_ENABLE));
        window.screenshot("colours_and_fonts");
        window.click(IDOK);
    });
    // The brush of the framework's handler is the dialog's own, not the program's.
    EXPECT_NE(dialog.titleFont.m_hObject, nullptr);
}

TEST_F(DialogTest, WaitCursorShowsUntilTheMatchingEnd) {
    CWinApp app("quilmo");
    // Beginning a wait sets an override cursor of the wait shape.
    app.BeginWaitCursor();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    app.EndWaitCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    app.EndWaitCursor();  // an unmatched end changes nothing
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    {
        // CWaitCursor begins a wait cursor when built and ends it when it leaves scope.
        CWaitCursor wait;
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
    }
    // Leaving the scope removed the override again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Application, InitInstanceFalseEndsWithExitInstancesValue) {
    class CRunApp : public CWinApp {
    public:
        CRunApp() : CWinApp("quilmo") {}
        int initCalls = 0;
        // Counts the calls. Returning FALSE makes runApplication stop before any message loop.
        BOOL InitInstance() override {
            ++initCalls;
            return FALSE;
        }
        // runApplication returns this value when start-up fails.
        int ExitInstance() override { return 7; }
    };
    CRunApp app;
    // A writable array, because argv holds char*.
    char name[] = "quilmo";
    char* argv[] = {name, nullptr};
    // InitInstance fails, so the exit code is ExitInstance's 7.
    EXPECT_EQ(platform::ui::runApplication(1, argv), 7);
    EXPECT_EQ(app.initCalls, 1);
    // Creating the object made it the application that AfxGetApp returns.
    EXPECT_EQ(AfxGetApp(), &app);
    EXPECT_STREQ(AfxGetAppName(), "quilmo");
}

}  // namespace

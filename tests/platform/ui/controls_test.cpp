// Template controls drawn and named as the system's own: an edit shows a text set into it
// from its first character, a multi-line edit breaks lines only at CR LF, a flat button has
// a frame and shows the focus, and a field is named after the static text before it.
#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <string>

#include "afxwin.h"
#include "platform/dialog_driver.h"
#include "platform/pin_prompt.h"
#include "test_resources.h"
#include "window_reading.h"

namespace {

using platform::testing::DialogDriver;
using platform::testing::ModalWindow;
using quilmo::uitest::accessibleNameAndLabel;
using quilmo::uitest::onUiThread;
using quilmo::uitest::textLinesIn;

// The fields dialog with texts set by the program once it is up.
class CFieldsDlg : public CDialog {
public:
    CFieldsDlg() : CDialog(IDD_FIELDS) {}
    std::string longText;
    std::string shortText;
    std::string notes;      // empty: the template's text
    std::string noteLabel;  // empty: as in the template
    int focus = 0;          // the control the program gives the focus, 0: the framework's choice

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        if (focus != 0) {
            GotoDlgCtrl(GetDlgItem(focus));
        }
        SetDlgItemText(IDC_LONG, longText.c_str());
        SetDlgItemText(IDC_SHORT, shortText.c_str());
        if (!notes.empty()) {
            SetDlgItemText(IDC_MULTI, notes.c_str());
        }
        if (!noteLabel.empty()) {
            SetDlgItemText(IDC_NOTE_LABEL, noteLabel.c_str());
        }
        return focus == 0;
    }
};

QRect rectOf(const ModalWindow& window, int id) {
    const auto r = window.geometry(id);
    return {r.x, r.y, r.width, r.height};
}

// Runs the fields dialog, readied by `prepare`, with `check` as the script; OK closes it.
void withFields(const std::function<void(CFieldsDlg&)>& prepare,
                const std::function<void(ModalWindow&, CFieldsDlg&)>& check) {
    DialogDriver driver;
    CFieldsDlg dialog;
    prepare(dialog);
    const auto run = driver.runModal(dialog, [&](DialogDriver&, ModalWindow& window) {
        check(window, dialog);
        window.click(IDOK);
    });
    EXPECT_TRUE(run.opened && run.clean);
}

QImage shot(const ModalWindow& window, const std::string& name) {
    const std::string path = window.screenshot(name);
    EXPECT_FALSE(path.empty());
    return QImage(QString::fromStdString(path));
}

TEST(EditControls, ATextSetIntoANarrowEditShowsFromItsFirstCharacter) {
    withFields(
        [](CFieldsDlg& dialog) {
            // Wider than the field; the other field holds its beginning alone.
            dialog.longText = "ponedeljak, 11. decembar 2028. 22:48:51";
            dialog.shortText = "ponedeljak";
        },
        [](ModalWindow& window, CFieldsDlg& dialog) {
            const QImage image = shot(window, "edit_from_the_start");
            const QRect wide = rectOf(window, IDC_LONG);
            const QRect narrow = rectOf(window, IDC_SHORT);
            ASSERT_EQ(wide.size(), narrow.size());
            // The left third of both fields, inside their frames, shows the same letters.
            const QSize third(wide.width() / 3, wide.height() - 6);
            const QImage left = image.copy(QRect(wide.topLeft() + QPoint(3, 3), third));
            const QImage right = image.copy(QRect(narrow.topLeft() + QPoint(3, 3), third));
            int differing = 0;
            for (int y = 0; y < third.height(); ++y) {
                for (int x = 0; x < third.width(); ++x) {
                    differing += left.pixel(x, y) != right.pixel(x, y) ? 1 : 0;
                }
            }
            EXPECT_EQ(differing, 0);
            EXPECT_EQ(window.text(IDC_LONG), dialog.longText);
            // The caret stands at the start, as after WM_SETTEXT.
            DWORD start = 99;
            DWORD end = 99;
            onUiThread([&] {
                SendMessageA(GetDlgItem(dialog.m_hWnd, IDC_LONG), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                             reinterpret_cast<LPARAM>(&end));
            });
            EXPECT_EQ(start, 0u);
            EXPECT_EQ(end, 0u);
        });
}

TEST(EditControls, AMultiLineEditBreaksLinesOnlyAtCarriageReturnLineFeed) {
    const struct {
        const char* text;
        int lines;
    } cases[] = {
        {"Prvi red\r\nDrugi red", 2},
        {"Prvi red\nnastavak", 1},
        {"Prvi red\rnastavak", 1},
        {"Prvi\nA\r\nDrugi\r\rB\r\nTri", 3},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.text);
        withFields([&](CFieldsDlg& dialog) { dialog.notes = each.text; },
                   [&](ModalWindow& window, CFieldsDlg&) {
                       // Given back exactly as set, lone line feeds and carriage returns included.
                       EXPECT_EQ(window.text(IDC_MULTI), each.text);
                       const QImage image = shot(window, "multi_line_edit");
                       EXPECT_EQ(textLinesIn(image, rectOf(window, IDC_MULTI).adjusted(4, 4, -4, -4)), each.lines);
                   });
    }
}

TEST(EditControls, AMultiLineEditShowsTheTemplatesText) {
    withFields(
        [](CFieldsDlg&) {},
        [](ModalWindow& window, CFieldsDlg&) {
            EXPECT_EQ(window.text(IDC_MULTI), "Iz predloga");
            EXPECT_EQ(
                textLinesIn(shot(window, "multi_line_template"), rectOf(window, IDC_MULTI).adjusted(4, 4, -4, -4)), 1);
        });
}

TEST(EditControls, TextPutIntoAMultiLineEditKeepsItsLoneLineFeeds) {
    withFields([](CFieldsDlg& dialog) { dialog.notes = "a\nb\r\nc"; },
               [](ModalWindow& window, CFieldsDlg& dialog) {
                   // Replaces the empty selection at the caret, which the text set left at the start.
                   onUiThread([&] {
                       SendMessageA(GetDlgItem(dialog.m_hWnd, IDC_MULTI), EM_REPLACESEL, FALSE,
                                    reinterpret_cast<LPARAM>("x\ny\r\n"));
                   });
                   EXPECT_EQ(window.text(IDC_MULTI), "x\ny\r\na\nb\r\nc");
               });
}

TEST(FlatButtons, HaveAFrameAndShowTheFocus) {
    withFields([](CFieldsDlg& dialog) { dialog.focus = IDC_VIEW; },
               [](ModalWindow& window, CFieldsDlg&) {
                   ASSERT_EQ(window.focusedControl(), IDC_VIEW);
                   EXPECT_TRUE(window.flat(IDC_VIEW));
                   const QImage image = shot(window, "flat_buttons");
                   // Dark pixels along a row of a button, away from its corners.
                   auto darkIn = [&](const QRect& button, int y) {
                       int dark = 0;
                       for (int x = button.left() + 6; x <= button.right() - 6; ++x) {
                           dark += QColor(image.pixel(x, y)).lightness() < 96 ? 1 : 0;
                       }
                       return dark;
                   };
                   for (int id : {IDC_VIEW, IDC_VIEW_OTHER}) {
                       SCOPED_TRACE(id);
                       const QRect button = rectOf(window, id);
                       const int length = button.width() - 12;
                       // A one-pixel frame: the outermost rows and columns are drawn, the next ones not.
                       EXPECT_EQ(darkIn(button, button.top()), length);
                       EXPECT_EQ(darkIn(button, button.bottom()), length);
                       EXPECT_EQ(darkIn(button, button.top() + 1), 0);
                       EXPECT_LT(QColor(image.pixel(button.left(), button.center().y())).lightness(), 96);
                       EXPECT_LT(QColor(image.pixel(button.right(), button.center().y())).lightness(), 96);
                       // The focused one has a dotted rectangle inside: every other pixel of its rows.
                       const int dots = darkIn(button, button.top() + 3);
                       if (id == IDC_VIEW) {
                           EXPECT_NEAR(dots, length / 2, 1);
                           EXPECT_NEAR(darkIn(button, button.bottom() - 3), length / 2, 1);
                       } else {
                           EXPECT_EQ(dots, 0);
                       }
                   }
               });
}

TEST(AccessibleNames, AFieldIsNamedAfterTheStaticTextBeforeIt) {
    const struct {
        int id;
        const char* name;
        const char* label;
    } cases[] = {
        {IDC_LONG, "Va\xC5\xBEi do", "Va\xC5\xBEi do"},  // the mnemonic's '&' taken out
        {IDC_SHORT, "Va\xC5\xBEi do", ""},  // an edit between them is passed over; the label is the first's
        {IDC_AFTER_GROUP, "", ""},          // a check box that starts a group ends the search
        {IDC_MULTI, "Napomena & opis", "Napomena & opis"},  // "&&" is one ampersand
        {IDC_VIEW, "Pregled", ""},                          // controls with a text of their own keep it
        {IDC_SWITCH, "Uklju\xC4\x8Di", ""},
    };
    withFields([](CFieldsDlg&) {},
               [&](ModalWindow&, CFieldsDlg&) {
                   for (const auto& each : cases) {
                       SCOPED_TRACE(each.id);
                       const auto [name, label] = accessibleNameAndLabel(each.id);
                       EXPECT_EQ(name, each.name);
                       EXPECT_EQ(label, each.label);
                   }
               });
}

TEST(AccessibleNames, FollowTheLabelsText) {
    withFields([](CFieldsDlg& dialog) { dialog.noteLabel = "&Opis"; },
               [](ModalWindow&, CFieldsDlg&) {
                   EXPECT_EQ(accessibleNameAndLabel(IDC_MULTI),
                             std::make_pair(std::string("Opis"), std::string("Opis")));
               });
}

TEST(AccessibleNames, ThePinPromptsFieldIsNamedAfterItsText) {
    DialogDriver driver;  // installs the dialog layer's prompt
    const platform::PinPromptBackend* backend = platform::setPinPromptBackend(nullptr);
    platform::setPinPromptBackend(backend);
    ASSERT_NE(backend, nullptr);
    char pin[platform::kPinCapacity];
    std::size_t length = 0;
    int answer = 0;
    // An ampersand in the token's label is no mnemonic: the name is the text as shown.
    driver.run([&] { answer = backend->prompt("Quilmo & Card PIN1", "", pin, sizeof pin, &length); },
               [&](DialogDriver& d) {
                   ModalWindow window = d.waitForModal();
                   ASSERT_TRUE(window);
                   const std::string text = window.text(platform::kPinPromptTextId);
                   EXPECT_NE(text.find("Quilmo & Card PIN1"), std::string::npos);
                   EXPECT_EQ(accessibleNameAndLabel(platform::kPinPromptEditId), std::make_pair(text, text));
                   window.pressEscape();
               });
    EXPECT_EQ(answer, IDCANCEL);
}

}  // namespace

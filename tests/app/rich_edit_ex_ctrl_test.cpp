// The markup rich edit: how markup texts render as plain, bold and link runs, and how a
// left press on a link reaches the owner.
#include "app/markup.h"
#include "app/rich_edit_ex_ctrl.h"

#include "res/resource.h"

#include <platform/dialog_driver.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using platform::testing::DialogDriver;
using platform::testing::ModalWindow;
using Kind = MarkupRun::Kind;

// A dialog (the success dialog's template) whose rich edit is a markup control; `work` runs
// once the control is bound.
class CMarkupDlg : public CDialog {
public:
    explicit CMarkupDlg(std::function<void(CMarkupDlg&)> work, bool endAtStart = true)
        : CDialog(IDD_RENEWAL_END), work_(std::move(work)), endAtStart_(endAtStart) {}
    CRichEditExCtrl text;

protected:
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, IDC_END_TEXT, text); }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        work_(*this);
        // With endAtStart set, the dialog closes as soon as `work` has run, so DoModal returns
        // without any input; the click test passes false so the dialog stays open for the driver.
        if (endAtStart_) EndDialog(IDOK);
        return TRUE;
    }

private:
    std::function<void(CMarkupDlg&)> work_;
    bool endAtStart_;
};

// The reference capture of `work` holds because DoModal returns before this function does, and the
// IDOK check fails if the dialog was closed any other way than by the automatic EndDialog.
void withControl(const std::function<void(CRichEditExCtrl&)>& work) {
    CMarkupDlg dialog([&](CMarkupDlg& d) { work(d.text); });
    ASSERT_EQ(dialog.DoModal(), IDOK);
}

std::string windowText(CRichEditExCtrl& control) {
    CString text;
    control.GetWindowText(text);
    return text.str();
}

// The format of one character as bold and link effects.
DWORD effectsAt(CRichEditExCtrl& control, LONG position) {
    // Selecting the single character [position, position + 1) makes the SCF_SELECTION query below
    // report that one character's format.
    CHARRANGE range{position, position + 1};
    control.SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMAT format{};
    format.cbSize = sizeof(format);
    control.SendMessage(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    // Only the bold and link bits are kept, so any other effect bits the control sets do not take
    // part in the comparison.
    return format.dwEffects & (CFE_BOLD | CFE_LINK);
}

// The control's default format is not bold, so a link is bold as well as a link.
DWORD effectsOf(Kind kind) {
    // Plain breaks out to the final return, so it expects neither bit.
    switch (kind) {
    case Kind::Bold:
        return CFE_BOLD;
    case Kind::Link:
        return CFE_LINK | CFE_BOLD;
    case Kind::Plain:
        break;
    }
    return 0;
}

// Checks that the control, from byte `start` on, shows the runs with their formats.
void expectRuns(CRichEditExCtrl& control, LONG start, const std::vector<MarkupRun>& runs) {
    std::string expected;
    for (const MarkupRun& run : runs) expected += run.text;
    const std::string shown = windowText(control);
    // The text from `start` on must match the joined run texts exactly; for example, the runs
    // "Hello ", "World" and "!" give "Hello World!". The assertion stops here on a mismatch,
    // before the per-character loop reads formats at positions that may not exist.
    ASSERT_EQ(shown.substr(static_cast<std::size_t>(start)), expected);
    LONG position = start;
    for (const MarkupRun& run : runs) {
        // `position` advances with `i`, so each byte of each run is checked at its own index in
        // the control, and an empty run adds no check.
        for (std::size_t i = 0; i < run.text.size(); ++i, ++position) {
            EXPECT_EQ(effectsAt(control, position), effectsOf(run.kind))
                << "run \"" << run.text << "\", character " << i;
        }
    }
}

struct MarkupCase {
    const char* markup;
    std::vector<MarkupRun> runs;
};

const std::vector<MarkupCase>& markupCases() {
    // The cases require the tag name to match in any letter case, a link text to keep an inner
    // colon, and an unknown or nested tag to come out without its closing brace. A tag with no
    // colon, or with no closing brace, stays as plain text.
    static const std::vector<MarkupCase> cases = {
        {"Hello ${bold:World}!", {{Kind::Plain, "Hello "}, {Kind::Bold, "World"}, {Kind::Plain, "!"}}},
        {"${LINK:abc}", {{Kind::Link, "abc"}, {Kind::Plain, ""}}},
        {"${Link:abc}", {{Kind::Link, "abc"}, {Kind::Plain, ""}}},
        {"${link:abc}", {{Kind::Link, "abc"}, {Kind::Plain, ""}}},
        {"${italic:x} y", {{Kind::Plain, "${italic:x"}, {Kind::Plain, " y"}}},
        {"a ${link:b", {{Kind::Plain, "a ${link:b"}}},
        {"a ${link b}", {{Kind::Plain, "a ${link b}"}}},
        {"a ${x} b: c", {{Kind::Plain, "a "}, {Kind::Plain, "${x"}, {Kind::Plain, " b: c"}}},
        {"${bold:${link:x}}", {{Kind::Bold, "${link:x"}, {Kind::Plain, "}"}}},
        {"${link:a:b}", {{Kind::Link, "a:b"}, {Kind::Plain, ""}}},
        {"abc: {x} }", {{Kind::Plain, "abc: {x} }"}}},
    };
    return cases;
}

TEST(Markup, EveryTextRendersAsItsRuns) {
    withControl([](CRichEditExCtrl& control) {
        CHARFORMAT defaults{};
        defaults.cbSize = sizeof(defaults);
        control.SendMessage(EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&defaults));
        // The expected formats from effectsOf assume plain text has neither bit in the default
        // format, so this guards every case below.
        ASSERT_EQ(defaults.dwEffects & (CFE_BOLD | CFE_LINK), 0u);
        for (const MarkupCase& each : markupCases()) {
            SCOPED_TRACE(each.markup);
            EXPECT_EQ(splitMarkup(each.markup), each.runs);
            // The content is cleared before each case because setMarkupText appends, as the next
            // test shows.
            control.SetWindowText("");
            control.setMarkupText(each.markup);
            expectRuns(control, 0, each.runs);
        }
    });
}

TEST(Markup, ANullTextIsEmptyAndTheContentOnlyGrows) {
    withControl([](CRichEditExCtrl& control) {
        control.setMarkupText(nullptr);
        EXPECT_EQ(windowText(control), "");
        control.setMarkupText("Hello ${bold:World}!");
        // The second text is appended after the first, so checking from 0 must see all six runs in
        // order.
        control.setMarkupText("\r\nvidi ${link:https://ca.example/x} kraj");
        const std::vector<MarkupRun> both = {{Kind::Plain, "Hello "},
                                             {Kind::Bold, "World"},
                                             {Kind::Plain, "!"},
                                             {Kind::Plain, "\r\nvidi "},
                                             {Kind::Link, "https://ca.example/x"},
                                             {Kind::Plain, " kraj"}};
        expectRuns(control, 0, both);
    });
}

TEST(Markup, EnablingLinksKeepsTheOtherEvents) {
    withControl([](CRichEditExCtrl& control) {
        // ENM_CHANGE and ENM_SELCHANGE are set first so the test can see whether enableLinks
        // clears bits it does not own.
        control.SendMessage(EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_SELCHANGE);
        control.enableLinks(true);
        EXPECT_EQ(control.SendMessage(EM_GETEVENTMASK), static_cast<LRESULT>(ENM_CHANGE | ENM_SELCHANGE | ENM_LINK));
        control.enableLinks(false);
        // After disabling, the mask is still expected to include ENM_LINK.
        EXPECT_EQ(control.SendMessage(EM_GETEVENTMASK), static_cast<LRESULT>(ENM_CHANGE | ENM_SELCHANGE | ENM_LINK));
    });
}

struct Clicks {
    std::vector<std::pair<std::string, void*>> calls;
    // `user` is the registered Clicks object, and it is stored as well so the test can check that
    // the same pointer came back.
    static void record(const char* text, void* user) {
        auto* self = static_cast<Clicks*>(user);
        self->calls.emplace_back(text, user);
    }
};

// Sends the control's parent the link notification the control sends for `message`.
LRESULT notifyLink(CMarkupDlg& dialog, UINT message, LONG first, LONG last) {
    // The ENLINK is built by hand and sent to the dialog as WM_NOTIFY under the control's id, so
    // the value returned is the dialog's handler result; the tests expect 0 when a message is
    // ignored and 1 when it is consumed.
    ENLINK link{};
    link.nmhdr.hwndFrom = dialog.text.m_hWnd;
    link.nmhdr.idFrom = IDC_END_TEXT;
    link.nmhdr.code = EN_LINK;
    link.msg = message;
    link.chrg = {first, last};
    return dialog.SendMessage(WM_NOTIFY, IDC_END_TEXT, reinterpret_cast<LPARAM>(&link));
}

TEST(Markup, ALeftPressOnALinkCallsTheOwnerOnce) {
    Clicks clicks;
    const std::string before =
        "Veb stranica \xC4\x8Dita\xC4\x8D"
        "a\r\n(link: ";
    // The link's start is the byte length of `before`, which holds multi-byte characters, so the
    // position counts bytes.
    const LONG linkStart = static_cast<LONG>(before.size());
    const LONG linkEnd = linkStart + 3;
    // The sentinels stay unchanged if the setup lambda never runs, and the assertions below would
    // then fail.
    LRESULT moveResult = -1;
    LRESULT releaseResult = -1;
    LRESULT pressResult = -1;
    std::size_t callsAfterMoveAndRelease = 99;
    DialogDriver driver;
    CMarkupDlg dialog(
        [&](CMarkupDlg& d) {
            d.text.enableLinks(true);
            d.text.setLinkCallback(&Clicks::record, &clicks);
            d.text.setMarkupText((before + "${link:abc} \r\nkraj").c_str());
            // Moving over the run and releasing the button are no clicks.
            moveResult = notifyLink(d, WM_MOUSEMOVE, linkStart, linkEnd);
            releaseResult = notifyLink(d, WM_LBUTTONUP, linkStart, linkEnd);
            callsAfterMoveAndRelease = clicks.calls.size();
            pressResult = notifyLink(d, WM_LBUTTONDOWN, linkStart, linkEnd);
        },
        false);
    // The first function runs the modal dialog, while the second waits for its window, clicks
    // inside it and closes it with Escape.
    driver.run([&] { dialog.DoModal(); },
               [&](DialogDriver& d) {
                   ModalWindow window = d.waitForModal();
                   ASSERT_TRUE(window.valid());
                   // A real press and release on the run, then on plain text.
                   window.clickText(IDC_END_TEXT, linkStart + 1);
                   // Position 2 lies in the plain text before the link, so this click must add no
                   // call.
                   window.clickText(IDC_END_TEXT, 2);
                   window.pressEscape();
               });
    EXPECT_EQ(moveResult, 0);
    EXPECT_EQ(releaseResult, 0);
    EXPECT_EQ(callsAfterMoveAndRelease, 0u);
    EXPECT_EQ(pressResult, 1);
    ASSERT_EQ(clicks.calls.size(), 2u);  // the notified press and the real one
    for (const auto& [text, user] : clicks.calls) {
        // Both the notified press and the real press must report the link's text and the owner
        // pointer.
        EXPECT_EQ(text, "abc");
        EXPECT_EQ(user, &clicks);
    }
}

TEST(Markup, APressWithoutACallbackIsConsumed) {
    LRESULT pressResult = -1;
    CMarkupDlg dialog([&](CMarkupDlg& d) {
        d.text.enableLinks(true);
        d.text.setMarkupText("${link:abc}");
        // No callback is registered here, yet the press is still expected to return 1.
        pressResult = notifyLink(d, WM_LBUTTONDOWN, 0, 3);
    });
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(pressResult, 1);
}

}  // namespace

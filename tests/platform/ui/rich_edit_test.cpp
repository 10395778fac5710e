// The rich-edit control: RTF stream-in, character formats, selection and replacement,
// background colour and link notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "afxcmn.h"
#include "afxwin.h"
#include "platform/dialog_driver.h"
#include "test_resources.h"

namespace {

using platform::testing::DialogDriver;
using platform::testing::ModalWindow;
using namespace std::chrono_literals;

// Hands a string to the control in pieces of at most `chunk` bytes, whatever it asks for.
struct Source {
    // The document handed out, as raw bytes.
    std::string text;
    // Upper limit on the bytes of one callback call. The default of 1 << 20 lets the control's own
    // request size decide for any document in this file.
    std::size_t chunk = 1 << 20;
    // Bytes handed out so far; the next piece starts here.
    std::size_t delivered = 0;
    int calls = 0;
    // Nonzero makes the callback fail with this code once any byte has gone out. After streamIn it
    // holds the dwError the control left in the stream.
    DWORD failWith = 0;
};

// The EDITSTREAM callback; the cookie is the Source. Each call copies min(requested, chunk, bytes
// left), so the pieces follow each other without gaps. For 20 bytes with chunk 7 the calls give 7,
// 7, 6 and then 0, and the 0 ends the stream.
DWORD CALLBACK readSource(DWORD_PTR cookie, LPBYTE buffer, LONG requested, LONG* count) {
    auto* source = reinterpret_cast<Source*>(cookie);
    ++source->calls;
    // The first call always delivers, so a failure happens mid-document. With chunk 5 the first
    // call gives 5 bytes, the second returns the error, and calls ends at 2.
    if (source->failWith != 0 && source->delivered > 0) {
        *count = 0;
        return source->failWith;
    }
    std::size_t n =
        std::min({static_cast<std::size_t>(requested), source->chunk, source->text.size() - source->delivered});
    std::memcpy(buffer, source->text.data() + source->delivered, n);
    source->delivered += n;
    *count = static_cast<LONG>(n);
    return 0;
}

// Returns the EM_STREAMIN result, which the tests compare with the document's size. Without
// SFF_SELECTION each stream replaces the whole content.
long streamIn(HWND control, Source& source, int format = SF_RTF) {
    // Aggregate order is dwCookie, dwError, pfnCallback; dwError starts at 0.
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, &readSource};
    long result = static_cast<long>(
        SendMessageA(control, EM_STREAMIN, static_cast<WPARAM>(format), reinterpret_cast<LPARAM>(&stream)));
    // Overwrites failWith with the control's recorded error, so a test can check what the control
    // kept.
    source.failWith = stream.dwError;
    return result;
}

std::string windowText(HWND control) {
    int length = GetWindowTextLengthA(control);
    // One extra byte for the terminating null that GetWindowTextA writes. A length of 10 gives an
    // 11-byte buffer, cut back to 10 afterwards.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    GetWindowTextA(control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Runs `work` inside OnInitDialog of the rich-edit test dialog and ends it.
class CRichDlg : public CDialog {
public:
    // With endAtStart true, DoModal returns IDOK right after work and the dialog is never driven.
    // With false the dialog stays open for a DialogDriver.
    explicit CRichDlg(std::function<void(CRichDlg&)> work, bool endAtStart = true)
        : CDialog(IDD_RICH), work_(std::move(work)), endAtStart_(endAtStart) {}
    HWND rich() const { return ::GetDlgItem(m_hWnd, IDC_RICH); }

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        work_(*this);
        if (endAtStart_) EndDialog(IDOK);
        // TRUE lets the dialog manager give focus to the first control.
        return TRUE;
    }

private:
    std::function<void(CRichDlg&)> work_;
    bool endAtStart_;
};

// work runs inside DoModal, on the rich-edit control of a fresh dialog.
void withRichEdit(const std::function<void(HWND)>& work) {
    CRichDlg dialog([&](CRichDlg& d) { work(d.rich()); });
    ASSERT_EQ(dialog.DoModal(), IDOK);
}

// One control serves every case; each stream-in replaces the previous text. Expected strings are
// UTF-8, the encoding the A-suffixed calls return here.
TEST(RichEditRtf, ReadsTheTextOfTheDocument) {
    const struct {
        const char* rtf;
        const char* text;
    } cases[] = {
        // Code page 1250, declared by the document and by the font's character set.
        {R"({\rtf1\ansi\ansicpg1250\deff0{\fonttbl{\f0\fswiss\fcharset238 Arial;}}\f0 \'e8\'e6\'9a\'9e\'f0 \'c8\'c6\'8a\'8e\'d0\par})",
         "\xC4\x8D\xC4\x87\xC5\xA1\xC5\xBE\xC4\x91 \xC4\x8C\xC4\x86\xC5\xA0\xC5\xBD\xC4\x90\r\n"},
        {R"({\rtf1\ansi\ansicpg1250 Korisni\'e8ko uputstvo})", "Korisni\xC4\x8Dko uputstvo"},
        {R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0\fcharset238 Arial;}{\f1\fcharset0 Arial;}}\f0\'e8 \f1\'e8})",
         "\xC4\x8D \xC3\xA8"},
        // Unknown control words and groups keep their text; unknown \* groups are skipped.
        {R"({\rtf1 a{\foo b}\bar c{\*\unknown hidden} d})", "abc d"},
        {R"({\rtf1{\info{\title Naslov}}{\stylesheet{\s0 Normal;}}Tekst})", "Tekst"},
        // Font and colour tables are not text.
        {R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red255\green0\blue0;}\cf1 red\cf0  plain})", "red plain"},
        // Unicode characters and their fallbacks.
        {R"({\rtf1\uc1 x\u269?y\uc0\u263 z})", "x\xC4\x8Dy\xC4\x87z"},
        {R"({\rtf1\uc2 a\u268\'43\'43b})",
         "a\xC4\x8C"
         "b"},
        // Paragraphs, tabs, line breaks and special characters.
        {R"({\rtf1 one\par two\tab three\line four})", "one\r\ntwo\tthree\r\nfour"},
        {R"({\rtf1 \{x\}\\ \emdash\endash\lquote\rquote\ldblquote\rdblquote\bullet\~.})",
         "{x}\\ \xE2\x80\x94\xE2\x80\x93\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA2\xC2\xA0."},
        // List bullets, from a symbol font and from the code page.
        {R"({\rtf1{\fonttbl{\f0 Arial;}{\f1\fcharset2 Symbol;}}{\pntext\f1\'b7\tab}Stavka\par})",
         "\xE2\x80\xA2\tStavka\r\n"},
        {R"({\rtf1\ansi\ansicpg1250 \'95\tab Stavka})", "\xE2\x80\xA2\tStavka"},
        // Binary data is skipped by its length.
        {"{\\rtf1 a\\bin3 \x01}\x02"
         "b}",
         "ab"},
    };
    // Failures name the RTF source of the case through the streamed message.
    withRichEdit([&](HWND rich) {
        for (const auto& each : cases) {
            Source source{each.rtf};
            streamIn(rich, source);
            EXPECT_EQ(windowText(rich), each.text) << each.rtf;
        }
    });
}

// Chunk 1 splits every control word and \' escape across calls. Chunk 7 splits them at odd places.
// Chunk 4096 takes the whole document in one call.
TEST(RichEditRtf, StreamInTakesEveryByteOnceInAnyPieceSize) {
    const std::string document =
        R"({\rtf1\ansi\ansicpg1250{\fonttbl{\f0\fcharset238 Arial;}}\f0 Obnova traje nekoliko minuta. Ne vadite karticu iz \'e8ita\'e8a.\par})";
    for (std::size_t chunk : {1u, 7u, 4096u}) {
        withRichEdit([&](HWND rich) {
            Source source{document, chunk};
            // The result counts every byte the callback delivered, once each.
            EXPECT_EQ(streamIn(rich, source), static_cast<long>(document.size()));
            EXPECT_EQ(source.delivered, document.size());
            EXPECT_EQ(windowText(rich),
                      "Obnova traje nekoliko minuta. Ne vadite karticu iz \xC4\x8Dita\xC4\x8D"
                      "a.\r\n");
        });
    }
}

TEST(RichEditRtf, AFailingSourceStopsTheStreamAndReportsItsError) {
    withRichEdit([&](HWND rich) {
        // With chunk 5 the first call delivers 5 bytes and the second fails with 42. The count of
        // 2 shows the control stops calling after an error.
        Source source{R"({\rtf1 never complete)", 5};
        source.failWith = 42;
        streamIn(rich, source);
        EXPECT_EQ(source.failWith, 42u);
        EXPECT_EQ(source.calls, 2);
    });
}

// Selects [first, last), with last excluded, and reads the selection's format. The selection is
// left moved. In the format test, 0..4 covers "bold" and 23..26 covers "big".
CHARFORMATA formatAt(HWND rich, LONG first, LONG last) {
    CHARRANGE range{first, last};
    SendMessageA(rich, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMATA format{};
    format.cbSize = sizeof(format);
    SendMessageA(rich, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    return format;
}

TEST(RichEditRtf, CharacterFormatsOfTheDocument) {
    withRichEdit([&](HWND rich) {
        Source source{
            R"({\rtf1{\colortbl;\red31\green73\blue125;}\b bold\b0  normal \cf1\i blue\cf0\i0  \ul under\ulnone\fs40  big})"};
        streamIn(rich, source);
        ASSERT_EQ(windowText(rich), "bold normal blue under big");
        EXPECT_NE(formatAt(rich, 0, 4).dwEffects & CFE_BOLD, 0u);
        EXPECT_EQ(formatAt(rich, 5, 11).dwEffects & CFE_BOLD, 0u);
        CHARFORMATA blue = formatAt(rich, 12, 16);
        EXPECT_EQ(blue.dwEffects & CFE_AUTOCOLOR, 0u);
        EXPECT_EQ(blue.crTextColor, RGB(31, 73, 125));
        EXPECT_NE(blue.dwEffects & CFE_ITALIC, 0u);
        EXPECT_NE(formatAt(rich, 17, 22).dwEffects & CFE_UNDERLINE, 0u);
        // \fs40 counts half-points, so 40 half-points = 20 pt = 20 × 20 = 400 twips.
        EXPECT_EQ(formatAt(rich, 23, 26).yHeight, 400);  // 20 points in twips
        // \cf0 returns the text after the blue run to the automatic colour.
        EXPECT_NE(formatAt(rich, 5, 11).dwEffects & CFE_AUTOCOLOR, 0u);
    });
}

TEST(RichEdit, BackgroundColourAndReadOnly) {
    DialogDriver driver;
    CRichDlg dialog(
        [](CRichDlg& d) {
            Source source{
                R"({\rtf1\ansi\ansicpg1250{\fonttbl{\f0\fswiss\fcharset238 Arial;}}{\colortbl;\red31\green73\blue125;})"
                R"(\pard\li240\sb240\sa160\cf1\b\f0\fs24 Obnova kvalifikovanog elektronskog sertifikata\b0\par)"
                R"(\pard\li600\fi-240\sa100\cf0\fs18 \'95\tab Proverite da li je kartica povezana na ra\'e8unar.\par})"};
            HWND rich = d.rich();
            // wParam 0 takes the colour from lParam; the call returns the colour set before.
            COLORREF previous = static_cast<COLORREF>(SendMessageA(rich, EM_SETBKGNDCOLOR, 0, RGB(193, 216, 237)));
            EXPECT_EQ(previous, RGB(255, 255, 255));
            streamIn(rich, source);
        },
        false);
    // The first lambda blocks in DoModal while the second works on the modal window.
    driver.run([&] { dialog.DoModal(); },
               [&](DialogDriver& d) {
                   ModalWindow window = d.waitForModal();
                   ASSERT_TRUE(window.valid());
                   EXPECT_EQ(window.backgroundColour(IDC_RICH), RGB(193, 216, 237));
                   EXPECT_TRUE(window.readOnly(IDC_RICH));
                   EXPECT_EQ(window.text(IDC_RICH).substr(0, 6), "Obnova");
                   window.screenshot("rich_edit");
                   // Escape ends the dialog so DoModal can return and run() can finish.
                   window.pressEscape();
               });
}

// The markup control's way of adding text: append at the end and format what was added.
void appendText(HWND rich, const char* text, CHARFORMATA format) {
    // The caller's selection is restored at the end, so appending does not move the caret.
    CHARRANGE saved{};
    SendMessageA(rich, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&saved));
    // Text length in the same units as the selection positions (bytes here, as the link test
    // shows).
    LONG n = GetWindowTextLengthA(rich);
    CHARRANGE end{n, n};
    SendMessageA(rich, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
    // FALSE keeps the insertion out of the undo buffer.
    SendMessageA(rich, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
    // From n to the end of the text: exactly the text just inserted.
    CHARRANGE added{n, -1};
    SendMessageA(rich, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&added));
    // Only the attributes named in format.dwMask change.
    SendMessageA(rich, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    SendMessageA(rich, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&saved));
}

class CLinkCtrl : public CRichEditCtrl {
public:
    std::vector<std::string> clicked;
    std::vector<UINT> messages;

protected:
    // Records the mouse message of every EN_LINK. Only a left-button press counts as a click, and
    // only then is the notification marked handled.
    afx_msg void OnEnLink(NMHDR* header, LRESULT* result) {
        auto* link = reinterpret_cast<ENLINK*>(header);
        messages.push_back(link->msg);
        if (link->msg != WM_LBUTTONDOWN) return;
        *result = 1;
        CString text;
        GetWindowText(text);
        // chrg is the link run's range. Mid takes a start and a length, so it is given cpMax -
        // cpMin.
        clicked.push_back(text.Mid(link->chrg.cpMin, link->chrg.cpMax - link->chrg.cpMin).GetString());
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CLinkCtrl, CRichEditCtrl)
    ON_NOTIFY_REFLECT(EN_LINK, &CLinkCtrl::OnEnLink)
END_MESSAGE_MAP()

class CLinkDlg : public CDialog {
public:
    CLinkDlg() : CDialog(IDD_RICH) {}
    CLinkCtrl text;
    // Read in OnInitDialog, so it must be set before DoModal.
    bool enableLinks = true;
    // Filled in OnInitDialog and checked after the dialog has ended.
    LONG linkStart = 0;
    LONG plainStart = 0;
    CHARFORMATA linkFormat{};
    CHARFORMATA afterFormat{};

protected:
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, IDC_RICH, text); }
    BOOL OnInitDialog() override {
        // The base call runs DoDataExchange, which attaches `text` to IDC_RICH before it is used
        // below.
        CDialog::OnInitDialog();
        CHARFORMATA plain{};
        // The default format, with its own mask, makes appended text plain whatever came before
        // it.
        text.GetDefaultCharFormat(plain);
        appendText(text,
                   "Veb stranica \xC4\x8D"
                   "ita\xC4\x8D"
                   "a\r\n(link: ",
                   plain);
        // 13 + 2 + 3 + 2 + 1 + 2 (line break) + 7 = 30 bytes, as checked once the dialog has
        // ended.
        linkStart = text.GetTextLength();
        CHARFORMATA link{};
        text.GetDefaultCharFormat(link);
        link.dwMask |= CFM_BOLD | CFM_LINK;
        link.dwEffects |= CFE_LINK;
        // XOR flips the default's bold bit. The test expects the link bold, so this sets it.
        link.dwEffects ^= CFE_BOLD;
        appendText(text, "https://ca.example/obnova", link);
        // Two past the link's end, inside the plain run appended next.
        plainStart = text.GetTextLength() + 2;
        appendText(text, " \r\nkraj", plain);
        // Without ENM_LINK the control sends no EN_LINK at all; the quiet-link test relies on
        // this.
        if (enableLinks) text.SetEventMask(text.GetEventMask() | ENM_LINK);
        linkFormat = formatAt(text, linkStart, linkStart + 5);
        afterFormat = formatAt(text, plainStart, plainStart + 4);
        return TRUE;
    }
};

TEST(RichEdit, ALeftClickOnALinkRunReportsItsText) {
    DialogDriver driver;
    CLinkDlg dialog;
    driver.run([&] { dialog.DoModal(); },
               [&](DialogDriver& d) {
                   ModalWindow window = d.waitForModal();
                   ASSERT_TRUE(window.valid());
                   EXPECT_EQ(window.text(IDC_RICH),
                             "Veb stranica \xC4\x8D"
                             "ita\xC4\x8D"
                             "a\r\n(link: https://ca.example/obnova \r\nkraj");
                   // Three characters into the link run.
                   window.clickText(IDC_RICH, dialog.linkStart + 3);
                   window.clickText(IDC_RICH, dialog.plainStart);  // plain text: nothing
                   window.screenshot("link");
                   window.pressEscape();
               });
    EXPECT_EQ(dialog.linkStart, 30);  // bytes: UTF-8 letters as two, the line break as two
    ASSERT_EQ(dialog.text.clicked.size(), 1u);
    EXPECT_EQ(dialog.text.clicked[0], "https://ca.example/obnova");
    EXPECT_NE(dialog.linkFormat.dwEffects & CFE_LINK, 0u);
    EXPECT_NE(dialog.linkFormat.dwEffects & CFE_BOLD, 0u);
    // The plain text after the link has none of its format.
    EXPECT_EQ(dialog.afterFormat.dwEffects & (CFE_LINK | CFE_BOLD | CFE_UNDERLINE), 0u);
    EXPECT_NE(dialog.afterFormat.dwEffects & CFE_AUTOCOLOR, 0u);
    // The button release is reported too, but OnEnLink does not count it as a click.
    EXPECT_TRUE(std::count(dialog.text.messages.begin(), dialog.text.messages.end(), static_cast<UINT>(WM_LBUTTONUP)) >=
                1);
}

TEST(RichEdit, LinksStayQuietWithoutTheLinkEventMask) {
    DialogDriver driver;
    CLinkDlg dialog;
    dialog.enableLinks = false;
    driver.run([&] { dialog.DoModal(); },
               [&](DialogDriver& d) {
                   ModalWindow window = d.waitForModal();
                   ASSERT_TRUE(window.valid());
                   window.clickText(IDC_RICH, dialog.linkStart + 3);
                   window.pressEscape();
               });
    // No EN_LINK of any kind arrives without the event mask.
    EXPECT_TRUE(dialog.text.messages.empty());
}

TEST(RichEdit, TextRangesAndSelectionsCountBytes) {
    withRichEdit([&](HWND rich) {
        // The literal is split so the hex escape cannot take in "ef", which are hex digits.
        SetWindowTextA(rich,
                       "\xC5\xA0"
                       "ef\r\nkraj");
        // 2 bytes for the first letter + "ef" + 2 for the line break + "kraj" = 10.
        EXPECT_EQ(GetWindowTextLengthA(rich), 10);
        char buffer[16] = {};
        // [6, 10) is "kraj", after the 6 bytes in front of it.
        TEXTRANGEA range{{6, 10}, buffer};
        EXPECT_EQ(SendMessageA(rich, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range)), 4);
        EXPECT_STREQ(buffer, "kraj");
        CHARRANGE select{0, 4};
        SendMessageA(rich, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&select));
        CHARRANGE got{};
        SendMessageA(rich, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&got));
        EXPECT_EQ(got.cpMin, 0);
        EXPECT_EQ(got.cpMax, 4);
        // The selected 4 bytes (two-byte letter plus "ef") become "Ref".
        SendMessageA(rich, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("Ref"));
        EXPECT_EQ(windowText(rich), "Ref\r\nkraj");
    });
}

}  // namespace

/*
 * Runs the manual dialog modally and scripts its window to check the caption, the header and body
 * text, colours, read-only and flat states, the layout and the keys that close it. Other tests
 * compare the two loaded RTF documents byte for byte with the program's own resources. They also
 * drain the stream-in callback in chunks of several sizes.
 */
#include "app/manual_dlg.h"

#include "res/resource.h"
#include "test_support.h"

#include <platform/dialog_driver.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using platform::testing::DialogDriver;
using platform::testing::ModalWindow;

// A COLORREF keeps blue in its high byte: 0xED is 237 blue, 0xD8 216 green, 0xC1 193 red.
constexpr unsigned kBodyBackground = 0xEDD8C1;  // RGB(193, 216, 237)

// Only trailing CR and LF go, so "x\r\n" becomes "x" and an empty string stays empty; the header's
// text then compares whatever line breaks end it.
std::string trimLineBreaks(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

// The reference the dialog's loader must match, read straight from the running module; an absent
// resource gives an empty string. SizeofResource supplies the length, so zero bytes inside the
// document are kept.
std::string resourceBytes(UINT id) {
    const HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), "RTFDocument");
    if (found == nullptr) return {};
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    return std::string(bytes, SizeofResource(nullptr, found));
}

// Adapts a script that needs only the window to runDialog, which also hands over the driver, and
// returns the dialog's result code.
INT_PTR runManual(const std::function<void(ModalWindow&)>& script) {
    return quilmo::apptest::runDialog<CManualDlg>([&](DialogDriver&, ModalWindow& window) { script(window); });
}

TEST(ManualDialog, ShowsTheHeaderLineAboveTheBodyOnItsBackground) {
    const INT_PTR result = runManual([](ModalWindow& window) {
        EXPECT_EQ(window.caption(), "Korisničko uputstvo");
        EXPECT_EQ(trimLineBreaks(window.text(IDC_MANUAL_HEADER)), "Korisničko uputstvo");
        const std::string body = window.text(IDC_MANUAL_BODY);
        for (const char* part :
             {"Obnova kvalifikovanog elektronskog sertifikata", "računar", "preduzeće", "„Start“", "čitača", "PIN koda",
              "pojaviće", "službi korisničke podrške", "+381 11 555 0100", "podrska@tarvel.example"}) {
            EXPECT_NE(body.find(part), std::string::npos) << part;
        }
        // No RTF control words reach the text.
        EXPECT_EQ(body.find("\\par"), std::string::npos);
        EXPECT_EQ(body.find("\\'"), std::string::npos);

        EXPECT_EQ(window.backgroundColour(IDC_MANUAL_BODY), kBodyBackground);
        EXPECT_NE(window.backgroundColour(IDC_MANUAL_HEADER), kBodyBackground);
        EXPECT_TRUE(window.readOnly(IDC_MANUAL_BODY));
        EXPECT_TRUE(window.readOnly(IDC_MANUAL_HEADER));
        EXPECT_TRUE(window.flat(IDOK));
        const auto headerRect = window.geometry(IDC_MANUAL_HEADER);
        const auto bodyRect = window.geometry(IDC_MANUAL_BODY);
        // A smaller y is higher on the screen, so the header sits above the body.
        EXPECT_LT(headerRect.y, bodyRect.y);
        window.screenshot("manual_dialog");
        window.click(IDOK);
    });
    EXPECT_EQ(result, IDOK);
}

TEST(ManualDialog, EnterAndEscapeClose) {
    EXPECT_EQ(runManual([](ModalWindow& window) { window.pressEnter(); }), IDOK);
    EXPECT_EQ(runManual([](ModalWindow& window) { window.pressEscape(); }), IDCANCEL);
}

TEST(ManualDialog, LoadsTheTwoRtfDocumentsWhole) {
    const std::string header = CManualDlg::loadRtfResource(true);
    const std::string body = CManualDlg::loadRtfResource(false);
    EXPECT_EQ(header, resourceBytes(IDR_MANUAL_HEADER));
    EXPECT_EQ(body, resourceBytes(IDR_MANUAL_BODY));
    for (const std::string* document : {&header, &body}) {
        // rfind with position 0 gives 0 only when the document starts with this prefix; in code
        // page 1250 the escape \'e8 checked below is č.
        EXPECT_EQ(document->rfind("{\\rtf1\\ansi\\ansicpg1250", 0), 0u);
        EXPECT_NE(document->find_last_of('}'), std::string::npos);
    }
    EXPECT_NE(header.find("Korisni\\'e8ko uputstvo"), std::string::npos);
    EXPECT_GT(body.size(), 1500u);
}

TEST(ManualDialog, StreamInDeliversEveryByteOnceWhateverTheRequestedSize) {
    const std::string original = CManualDlg::loadRtfResource(false);
    ASSERT_FALSE(original.empty());
    // From one byte per call to more than the whole body, so both many partial deliveries and a
    // single call are covered; the buffer holds the largest request.
    for (const LONG requested : {1L, 7L, 4096L, 100000L}) {
        std::string source = original;
        std::string delivered;
        char buffer[100000];
        for (int calls = 0;; ++calls) {
            // The cap stops a callback that never reports zero from looping forever.
            ASSERT_LT(calls, 200000);
            LONG count = -1;
            EXPECT_EQ(CManualDlg::streamInCallback(reinterpret_cast<DWORD_PTR>(&source),
                                                   reinterpret_cast<LPBYTE>(buffer), requested, &count),
                      0u);
            ASSERT_GE(count, 0);
            ASSERT_LE(count, requested);
            // A count of zero ends the stream, as for an EDITSTREAM callback.
            if (count == 0) break;
            delivered.append(buffer, static_cast<std::size_t>(count));
        }
        EXPECT_EQ(delivered, original) << requested;
        EXPECT_TRUE(source.empty());
    }
}

}  // namespace

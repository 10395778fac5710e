// The success dialog: its green bold title, the information icon, the message with its link
// and the link opened through the shell.
#include "app/renewal_end_dlg.h"

#include "res/resource.h"
#include "scratch_folder.h"
#include "test_support.h"

#include <platform/dialog_driver.h>

#include <QFont>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace {

using platform::testing::DialogDriver;
using platform::testing::ModalWindow;
using namespace std::chrono_literals;
using quilmo::apptest::readFile;

const char* const kAddress = "https://ca.tarvel.example/obnova";
constexpr unsigned kGreen = RGB(65, 169, 76);

// What the dialog has set up once it is shown.
class CRecordingEndDlg : public CRenewalEndDlg {
public:
    HICON shownIcon = nullptr;
    // Starts as true, so the later check that it is false fails if OnInitDialog never ran.
    bool expiryControlFound = true;
    LOGFONTA titleFont{};
    LOGFONTA dialogFont{};
    std::string text;
    // One entry per byte of the shown text, masked to the bold and link bits only, so other
    // effects such as colour do not affect the comparison.
    std::vector<DWORD> effects;  // bold and link effects of each byte of the text

protected:
    // Runs the base setup first, so the icon, title font and message are in place before they are
    // recorded; the recorded values are checked only after DoModal has returned.
    BOOL OnInitDialog() override {
        BOOL result = CRenewalEndDlg::OnInitDialog();
        shownIcon = m_icon.GetIcon();
        expiryControlFound = GetDlgItem(IDC_END_EXPIRY) != nullptr;
        m_titleFont.GetLogFont(&titleFont);
        // WM_GETFONT returns the dialog's font handle, and GetObjectA fills its LOGFONTA; the
        // title's face name is compared against this.
        GetObjectA(reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT)), sizeof(dialogFont), &dialogFont);
        CString shown;
        m_text.GetWindowText(shown);
        text = shown.str();
        // Selects each single byte [i, i+1) and reads the format of that selection;
        // EM_GETCHARFORMAT needs cbSize set or it does not fill the structure.
        for (LONG i = 0; i < static_cast<LONG>(text.size()); ++i) {
            CHARRANGE range{i, i + 1};
            m_text.SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
            CHARFORMAT format{};
            format.cbSize = sizeof(format);
            m_text.SendMessage(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
            effects.push_back(format.dwEffects & (CFE_BOLD | CFE_LINK));
        }
        // Ends with an empty selection at the start instead of leaving the last byte selected.
        CHARRANGE start{0, 0};
        m_text.SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&start));
        return result;
    }
};

TEST(SuccessDialog, GreenBoldTitleIconAndTheMessageWithItsLink) {
    CString markup;
    ASSERT_TRUE(markup.LoadString(IDS_RENEWAL_SUCCESS));
    // The message as shown: the link element without its markup.
    std::string expected = markup.str();
    const std::string element = std::string("${link:") + kAddress + "}";
    const std::size_t at = expected.find(element);
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, element.size(), kAddress);
    const std::size_t linkStart = at;
    // The link covers the bytes [at, at + 32), since kAddress is 32 characters long.
    const std::size_t linkEnd = at + std::strlen(kAddress);

    CRecordingEndDlg dialog;
    // A date containing 2027, so the checks below can confirm the expiry sentence never shows.
    dialog.expiryText = "15. mart 2027.";
    DialogDriver driver;
    INT_PTR result = 0;
    int titlePixels = 0;
    // The first callable shows the dialog modally; the second drives it from the test while it is
    // open. The returned flag must be true at the end.
    const bool clean = driver.run([&] { result = dialog.DoModal(); },
                                  [&](DialogDriver& d) {
                                      ModalWindow window = d.waitForModal();
                                      ASSERT_TRUE(window.valid());
                                      EXPECT_EQ(window.caption(), "Uspešno ste obnovili sertifikat");
                                      EXPECT_EQ(window.text(IDC_END_TITLE), "PROCES JE USPEŠNO ZAVRŠEN!");
                                      EXPECT_TRUE(window.fontBold(IDC_END_TITLE));
                                      // Kept so that the pixel size the window uses can be
                                      // measured with Qt after the dialog closes.
                                      titlePixels = window.fontPixelSize(IDC_END_TITLE);
                                      EXPECT_EQ(window.textColour(IDC_END_TITLE), kGreen);
                                      // The other controls keep the dialog's font and colour.
                                      EXPECT_FALSE(window.fontBold(IDOK));
                                      EXPECT_NE(window.textColour(IDOK), kGreen);
                                      EXPECT_NE(window.textColour(IDC_END_TEXT), kGreen);
                                      EXPECT_EQ(window.text(IDC_END_TEXT), expected);
                                      EXPECT_TRUE(window.readOnly(IDC_END_TEXT));
                                      // The expiry sentence has no place in this template and shows nowhere.
                                      EXPECT_FALSE(window.hasControl(IDC_END_EXPIRY));
                                      for (int id : {IDOK, IDC_END_TEXT, IDC_END_TITLE}) {
                                          EXPECT_EQ(window.text(id).find("2027"), std::string::npos) << id;
                                      }
                                      // The template's 297 x 133 dialog units at base units 6 x 13.
                                      const auto size = window.clientSize();
                                      // 297 × 6 / 4 = 445.5, rounded to 446 pixels; 133 × 13 / 8 =
                                      // 216.125, rounded to 216.
                                      EXPECT_EQ(size.width, 446);
                                      EXPECT_EQ(size.height, 216);
                                      EXPECT_FALSE(window.screenshot("success_dialog").empty());
                                      window.click(IDOK);
                                  });
    EXPECT_TRUE(clean);
    EXPECT_EQ(result, IDOK);

    EXPECT_FALSE(dialog.expiryControlFound);
    // The dialog must show the shared system information icon; the next line makes sure this
    // equality is not just two null handles.
    EXPECT_EQ(dialog.shownIcon, LoadIconA(nullptr, IDI_INFORMATION));
    EXPECT_NE(dialog.shownIcon, nullptr);
    // The title: the dialog's font, bold, with a character cell 20 units high.
    EXPECT_EQ(dialog.titleFont.lfWeight, FW_BOLD);
    EXPECT_EQ(dialog.titleFont.lfHeight, 20);
    EXPECT_STREQ(dialog.titleFont.lfFaceName, dialog.dialogFont.lfFaceName);
    // The title is measured in the font the platform draws it with; its line height must be within
    // one pixel of lfHeight 20.
    QFont shownTitle(QStringLiteral("DejaVu Sans Condensed"));
    shownTitle.setPixelSize(titlePixels);
    EXPECT_NEAR(QFontMetrics(shownTitle).height(), 20, 1) << titlePixels;

    ASSERT_EQ(dialog.text, expected);
    ASSERT_EQ(dialog.effects.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Bytes in [linkStart, linkEnd) must be both link and bold, and every other byte neither;
        // for example, the space just before the address must be 0.
        const DWORD wanted = i >= linkStart && i < linkEnd ? (CFE_LINK | CFE_BOLD) : 0;
        EXPECT_EQ(dialog.effects[i], wanted) << "byte " << i << " '" << expected[i] << "'";
    }
    // The address follows "(link: " directly, which also shows that linkStart is at least 7 and
    // that the click at link - 3 in the next test lands on plain text.
    EXPECT_EQ(expected.substr(linkStart - 7, 7), "(link: ");
}

TEST(SuccessDialog, AClickOnTheLinkOpensTheAddressOnce) {
    quilmo::test::ScratchFolder folder("success-link");
    const std::filesystem::path record = folder.path() / "opened";
    const std::filesystem::path opener = folder.path() / "xdg-open";
    {
        std::ofstream script(opener);
        script << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << record.string() << "'\nprintf '\\n' >> '" << record.string()
               << "'\n";
    }
    ::chmod(opener.c_str(), 0755);
    quilmo::test::ScopedEnvironment env;
    const char* path = std::getenv("PATH");
    // The scratch folder goes first in PATH so this script is found before any other xdg-open; if
    // PATH is unset, /usr/bin:/bin is used.
    env.set("PATH", folder.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));

    std::string shown;
    const INT_PTR result = quilmo::apptest::runDialog<CRenewalEndDlg>([&](DialogDriver&, ModalWindow& window) {
        shown = window.text(IDC_END_TEXT);
        const std::size_t link = shown.find(kAddress);
        ASSERT_NE(link, std::string::npos);
        // Four bytes into the address is inside the link; link - 3 and byte 3 are plain text.
        window.clickText(IDC_END_TEXT, static_cast<long>(link) + 4);
        // Plain text before the link opens nothing.
        window.clickText(IDC_END_TEXT, static_cast<long>(link) - 3);
        window.clickText(IDC_END_TEXT, 3);
        // Waits up to 100 × 50 ms = 5 s for the first open, then 300 ms more so that a second open
        // would also be recorded.
        for (int i = 0; i < 100 && readFile(record).empty(); ++i) std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(300ms);
        window.pressEscape();
    });
    EXPECT_EQ(result, IDCANCEL);
    // Exactly one line holding only the address means one open call with a single argument.
    EXPECT_EQ(readFile(record), std::string(kAddress) + "|\n");
}

TEST(SuccessDialog, ZatvoriEscapeAndTheCloseBoxEndIt) {
    EXPECT_EQ(quilmo::apptest::runDialog<CRenewalEndDlg>([](DialogDriver&, ModalWindow& window) {
                  // The OK button is labelled "Zatvori" and ends the dialog with IDOK; Escape and
                  // the close box both end it with IDCANCEL.
                  EXPECT_EQ(window.text(IDOK), "Zatvori");
                  window.click(IDOK);
              }),
              IDOK);
    EXPECT_EQ(
        quilmo::apptest::runDialog<CRenewalEndDlg>([](DialogDriver&, ModalWindow& window) { window.pressEscape(); }),
        IDCANCEL);
    EXPECT_EQ(quilmo::apptest::runDialog<CRenewalEndDlg>([](DialogDriver&, ModalWindow& window) { window.closeBox(); }),
              IDCANCEL);
}

}  // namespace

// The main dialog's start-up on a SoftHSM2 card: the owner and certificate fields, the trace
// lines, the end without a certificate and the end without a PKCS#11 library.
#include "app/morwick_app.h"
#include "app/morwick_dlg.h"

#include "card_fixture.h"
#include "res/resource.h"
#include "smartcard/program_module.h"
#include "openssl_ptr.h"
#include "main_dialog_test_support.h"
#include "test_support.h"

#include <platform/cryptui_controls.h>
#include <platform/dialog_driver.h>

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// Qt's own category for its keyboard map under X, in which it says that it could not make one.
Q_LOGGING_CATEGORY(qtKeyboard, "qt.qpa.xkeyboard")

namespace {

using platform::testing::DialogDriver;
using platform::testing::ModalWindow;
using quilmo::apptest::PrivateEnvironment;
using quilmo::test::containsInOrder;
using quilmo::test::ScopedEnvironment;

// Central European time and the C locale: the valid-to text is then known exactly.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// What the certificate itself says, read with OpenSSL.
struct Expected {
    std::string serialHex;
    std::string validTo;
};

Expected expectedFor(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    quilmo::test::ssl::Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    EXPECT_NE(cert, nullptr);
    Expected expected;
    if (!cert) return expected;
    // The serial's content octets as DER has them (sign octet included), in hexadecimal.
    unsigned char* encoded = nullptr;
    const int length = i2d_ASN1_INTEGER(X509_get_serialNumber(cert.get()), &encoded);
    const int header = (encoded[1] & 0x80) ? 2 + (encoded[1] & 0x7f) : 2;
    static const char digits[] = "0123456789abcdef";
    for (int i = header; i < length; ++i) {
        expected.serialHex += digits[encoded[i] >> 4];
        expected.serialHex += digits[encoded[i] & 0x0f];
    }
    OPENSSL_free(encoded);
    std::tm utc{};
    EXPECT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &utc), 1);
    const std::time_t when = timegm(&utc);
    std::tm local{};
    tzset();
    localtime_r(&when, &local);
    char text[128];
    // The C locale's long date ("Tuesday, 1 April 2025") and its time ("00:30:00").
    std::strftime(text, sizeof text, "%A, ", &local);
    std::ostringstream out;
    out << text << local.tm_mday << ' ';
    std::strftime(text, sizeof text, "%B %Y %H:%M:%S", &local);
    out << text;
    expected.validTo = out.str();
    return expected;
}

bool anyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

class StartupTest : public quilmo::apptest::MainDialogTest {
protected:
    void SetUp() override {
        MainDialogTest::SetUp();
        env_.set("TZ", kZone);
        tzset();
    }

    // Runs the main dialog; the script sees its first modal window.
    static INT_PTR runMainDialog(const std::function<void(DialogDriver&, ModalWindow&)>& script) {
        return quilmo::apptest::runDialog<CMorwickDlg>(script, std::chrono::seconds(30));
    }
};

TEST_F(StartupTest, ShowsTheOwnerAndTheFirstCertificate) {
    const quilmo::testing::Card card = makeCard();
    const Expected expected = expectedFor(card.certificates.at(0).der);
    ASSERT_FALSE(expected.serialHex.empty());

    const INT_PTR result = runMainDialog([&](DialogDriver&, ModalWindow& window) {
        EXPECT_EQ(window.caption(), "TARVEL BG CA - quilmo sertifikata");
        EXPECT_EQ(window.text(IDC_FIRST_NAME), "Ana");
        EXPECT_EQ(window.text(IDC_LAST_NAME), "Novak");
        EXPECT_EQ(window.text(IDC_COMPANY), "Quilmo Test d.o.o.");
        EXPECT_EQ(window.text(IDC_EMAIL), "ana.novak@example.com");
        EXPECT_FALSE(window.visible(IDC_EMAIL));
        EXPECT_EQ(window.text(IDC_SERIAL), expected.serialHex);
        EXPECT_EQ(window.text(IDC_ISSUER), "Quilmo Test CA");
        EXPECT_EQ(window.text(IDC_VALID_TO), expected.validTo);
        for (const int id : {IDC_FIRST_NAME, IDC_LAST_NAME, IDC_COMPANY, IDC_ISSUER, IDC_SERIAL, IDC_VALID_TO}) {
            EXPECT_TRUE(window.readOnly(id)) << id;
            EXPECT_TRUE(window.enabled(id)) << id;
        }
        // The renewed certificate's group waits for a renewal.
        for (const int id : {IDC_RENEWED_GROUP, IDC_RENEWED_USER_LABEL, IDC_RENEWED_USER, IDC_RENEWED_ISSUER_LABEL,
                             IDC_RENEWED_ISSUER, IDC_RENEWED_SERIAL_LABEL, IDC_RENEWED_SERIAL,
                             IDC_RENEWED_VALID_TO_LABEL, IDC_RENEWED_VALID_TO, IDC_PREVIEW_RENEWED}) {
            EXPECT_FALSE(window.enabled(id)) << id;
        }
        for (const int id : {IDC_RENEWED_USER, IDC_RENEWED_ISSUER, IDC_RENEWED_SERIAL, IDC_RENEWED_VALID_TO}) {
            EXPECT_EQ(window.text(id), "") << id;
        }
        for (const int id : {IDOK, IDCANCEL, IDC_HELP_BUTTON, IDC_SETTINGS, IDC_CERT_STORE, IDC_PREVIEW_EXISTING}) {
            EXPECT_TRUE(window.enabled(id)) << id;
        }
        window.screenshot("main_dialog");
        window.click(IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);

    // The process-wide objects the renewal needs.
    EXPECT_EQ(certificateList.size(), 2u);
    EXPECT_EQ(slotDescriptions.size(), 2u);
    EXPECT_EQ(slotCountAtStartup, 2u);
    EXPECT_EQ(savedCardID, 4711000012345678LL);
    EXPECT_FALSE(tokenName.empty());

    const std::vector<std::string> lines = private_.traceLines();
    EXPECT_TRUE(containsInOrder(lines, {
                                           "Loading PKCS#11 library...",
                                           "Initializing PKCS#11 library with C_Initialize...",
                                           "2 certificate(s) found",
                                           "Token name: " + tokenName,
                                           "Getting Personal version from registry...",
                                           "Using Personal version ",
                                           "Retrieving certificate owner data...",
                                           "First name: Ana",
                                           "Last name: Novak",
                                           "Company: Quilmo Test d.o.o.",
                                           "E-mail: ana.novak@example.com",
                                           "Serial number: " + expected.serialHex,
                                           "Issuer: Quilmo Test CA",
                                           "Expiry date: " + expected.validTo,
                                       }));
}

TEST_F(StartupTest, MissingOrganisationAndTheMiddlewareVersion) {
    quilmo::testing::CardOptions options;
    options.organisation = "";
    makeCard(options);
    // Two installed versions of the middleware: the highest is logged.
    for (const char* version : {"4.9.0", "4.10.2"}) {
        HKEY key = nullptr;
        const std::string path = std::string("SOFTWARE\\SmartTrust\\SmartTrust Personal\\") + version;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
    runMainDialog([](DialogDriver&, ModalWindow& window) {
        EXPECT_EQ(window.text(IDC_COMPANY), "");
        EXPECT_EQ(window.text(IDC_FIRST_NAME), "Ana");
        window.pressEscape();
    });
    const std::vector<std::string> lines = private_.traceLines();
    EXPECT_TRUE(containsInOrder(
        lines, {"Using Personal version 4.10.2", "Last name: Novak", "Company: ", "E-mail: ana.novak@example.com"}));
}

TEST_F(StartupTest, AllCertificatesAreListedAndTheFirstIsShown) {
    quilmo::testing::CardOptions options;
    options.certificates = 4;
    const quilmo::testing::Card card = makeCard(options);
    const Expected first = expectedFor(card.certificates.at(0).der);
    runMainDialog([&](DialogDriver&, ModalWindow& window) {
        EXPECT_EQ(window.text(IDC_SERIAL), first.serialHex);
        window.click(IDCANCEL);
    });
    ASSERT_EQ(certificateList.size(), 4u);
    // In slot order: slot index 0 holds the first certificate, slot index 1 the three others,
    // in the order the card gives them.
    std::vector<std::vector<unsigned char>> listed;
    for (PCCERT_CONTEXT context : certificateList) {
        listed.emplace_back(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
    }
    EXPECT_EQ(listed[0], card.certificates.at(0).der);
    std::vector<std::vector<unsigned char>> rest(listed.begin() + 1, listed.end());
    std::vector<std::vector<unsigned char>> written;
    for (std::size_t i = 1; i < 4; ++i) written.push_back(card.certificates.at(i).der);
    std::sort(rest.begin(), rest.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(rest, written);
}

TEST_F(StartupTest, WithoutACertificateTheBoxEndsTheDialogWithThree) {
    quilmo::testing::CardOptions options;
    options.certificates = 0;
    makeCard(options);
    const INT_PTR result = runMainDialog([](DialogDriver&, ModalWindow& box) {
        ASSERT_TRUE(box.isMessageBox());
        EXPECT_EQ(box.caption(), "Sertifikat nije pronađen.");
        EXPECT_EQ(box.messageText(),
                  "Greška prilikom očitavanja sertifikata.\n\nProverite da li je sertifikat uspešno povezan na "
                  "računar. Ponovo pokrenite program nakon navedene provere sertifikata.");
        EXPECT_EQ(box.messageIcon(), static_cast<unsigned>(MB_ICONERROR));
        EXPECT_EQ(box.buttons(), std::vector<int>{IDOK});
        box.click(IDOK);
    });
    EXPECT_EQ(result, 3);
    EXPECT_TRUE(certificateList.empty());
    EXPECT_TRUE(slotDescriptions.empty());
    const std::vector<std::string> lines = private_.traceLines();
    EXPECT_TRUE(containsInOrder(lines, {"Loading PKCS#11 library...", "0 certificate(s) found"}));
    // Nothing more is read from the card and no further line of the start-up is written.
    EXPECT_EQ(lines.back(), "0 certificate(s) found");
    EXPECT_FALSE(anyLineStartsWith(lines, "Retriving token info"));
    EXPECT_FALSE(anyLineStartsWith(lines, "Getting Personal version"));
}

// Runs a dialog of the given class under the driver in a death test's child, where the
// process is to end before the dialog returns: a script that sees something else ends the
// child with its own code (10 and up), and a dialog that comes back with 99.
template <class Dialog>
[[noreturn]] void runUntilTheProcessEnds(const std::function<void(DialogDriver&)>& script) {
    DialogDriver driver;
    driver.run(
        [] {
            Dialog dialog;
            dialog.DoModal();
        },
        script);
    std::_Exit(99);
}

// A PKCS#11 error while the dialog starts: the fatal report ends the process with 1 before
// the main dialog has been shown.
void startWithAFailingCard() {
    runUntilTheProcessEnds<CMorwickDlg>([](DialogDriver& d) {
        ModalWindow box = d.waitForModal(std::chrono::seconds(30));
        if (!box.valid() || !box.isMessageBox() || box.caption() != "Error") std::_Exit(10);
        if (box.messageText() !=
            "Unexpected system error:\nslotCount: C_GetSlotList error: 0x0030 (48)\n\n"
            "Please contact your software manufacturer")
            std::_Exit(11);
        // The start-up went no further than the card (the process's own trace).
        std::ifstream in("log/trace.log");
        const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (trace.find(" Loading PKCS#11 library...\n") == std::string::npos ||
            trace.find("Retrieving certificate owner data") != std::string::npos)
            std::_Exit(12);
        box.click(IDOK);
    });
}

TEST_F(StartupTest, APkcs11ErrorAtStartUpEndsTheProcessBeforeTheDialogShows) {
    makeCard();
    env_.set("QUILMO_CARD_FAULT", "C_GetSlotList=0x30");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startWithAFailingCard(), ::testing::ExitedWithCode(1), "");
}

// The main dialog with the renewed certificate's preview button enabled, as a renewal would
// leave it, although the card has only one certificate.
class CPreviewEnabledDlg : public CMorwickDlg {
protected:
    BOOL OnInitDialog() override {
        const BOOL result = CMorwickDlg::OnInitDialog();
        GetDlgItem(IDC_PREVIEW_RENEWED)->EnableWindow(TRUE);
        return result;
    }
};

void previewTheRenewedCertificateOfOne() {
    runUntilTheProcessEnds<CPreviewEnabledDlg>([](DialogDriver& d) {
        ModalWindow window = d.waitForModal(std::chrono::seconds(30));
        if (!window.valid() || window.isMessageBox() || !window.enabled(IDC_PREVIEW_RENEWED)) std::_Exit(10);
        window.click(IDC_PREVIEW_RENEWED);
        ModalWindow box = d.waitForModal();
        if (!box.valid() || !box.isMessageBox()) std::_Exit(11);
        if (box.messageText() !=
            "Unexpected system error:\nInternal inconsistency. Certificate count: 1\n\n"
            "Please contact your software manufacturer")
            std::_Exit(12);
        box.click(IDOK);
    });
}

TEST_F(StartupTest, PreviewOfTheRenewedCertificateWithOneCertificateIsAnInternalInconsistency) {
    quilmo::testing::CardOptions options;
    options.tokens = 2;
    options.certificates = 1;
    makeCard(options);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(previewTheRenewedCertificateOfOne(), ::testing::ExitedWithCode(1), "");
}

// The valid-to text of the dialog's own formatting in both halves of the year: the time is
// the zone's, with daylight-saving time in summer, and the date is that of the local time.
TEST_F(StartupTest, ValidToFollowsDaylightSavingTime) {
    const auto fileTime = [](std::int64_t unixSeconds) {
        const auto ticks = static_cast<std::uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
        return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    };
    const struct {
        std::int64_t utc;
        const char* shown;
    } cases[] = {
        {1751409000, "Wednesday, 2 July 2025 00:30:00"},   // 2025-07-01 22:30:00 UTC, CEST
        {1737070200, "Friday, 17 January 2025 00:30:00"},  // 2025-01-16 23:30:00 UTC, CET
        {1743296399, "Sunday, 30 March 2025 01:59:59"},    // the last second of CET
        {1743296400, "Sunday, 30 March 2025 03:00:00"},    // the first of CEST
        {1761440399, "Sunday, 26 October 2025 02:59:59"},  // the last second of CEST
        {1761440400, "Sunday, 26 October 2025 02:00:00"},  // the first of CET again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utc);
        EXPECT_EQ(CMorwickDlg::formatValidTo(fileTime(c.utc)), c.shown);
    }
}

TEST_F(StartupTest, ButtonsOpenTheManualAndTheSettingsAndACancelledStartKeepsTheDialog) {
    const quilmo::testing::Card card = makeCard();
    const quilmo::apptest::RecordingViewer viewer(private_.root);
    const INT_PTR result = runMainDialog([&](DialogDriver& d, ModalWindow& window) {
        window.click(IDC_HELP_BUTTON);
        ModalWindow manual = d.waitForModal();
        ASSERT_TRUE(manual.valid());
        EXPECT_EQ(manual.caption(), "Korisničko uputstvo");
        manual.click(IDOK);

        window.click(IDC_SETTINGS);
        ModalWindow settings = d.waitForModal();
        ASSERT_TRUE(settings.valid());
        EXPECT_EQ(settings.caption(), "Podešavanja");
        settings.click(IDCANCEL);

        // The certificate manager over the dialog, with the card's certificates.
        window.click(IDC_CERT_STORE);
        ModalWindow manager = d.waitForModal();
        ASSERT_TRUE(manager.valid());
        EXPECT_EQ(manager.caption(), "Certificates");
        const auto personal = manager.rows(platform::cryptui::kPersonalList);
        ASSERT_EQ(personal.size(), 2u);
        for (const auto& row : personal) EXPECT_EQ(row.at(0), "Ana Novak");
        manager.click(platform::cryptui::kCloseButton);

        // The viewer, started on a copy of the first certificate.
        window.click(IDC_PREVIEW_EXISTING);
        const auto starts = viewer.starts(1);
        ASSERT_EQ(starts.size(), 1u);
        ASSERT_EQ(starts[0].size(), 1u);
        EXPECT_EQ(quilmo::apptest::RecordingViewer::contents(starts[0][0]), card.certificates.at(0).der);

        window.click(IDOK);
        ModalWindow notice = d.waitForModal();
        ASSERT_TRUE(notice.valid());
        EXPECT_TRUE(notice.isMessageBox());
        EXPECT_EQ(notice.caption(), "Obaveštenje");
        EXPECT_EQ(notice.messageIcon(), static_cast<unsigned>(MB_ICONEXCLAMATION));
        EXPECT_EQ(notice.buttons(), (std::vector<int>{IDOK, IDCANCEL}));
        notice.click(IDCANCEL);
        EXPECT_TRUE(window.valid());
        EXPECT_EQ(window.text(IDC_FIRST_NAME), "Ana");
        EXPECT_TRUE(window.enabled(IDOK));
        window.click(IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    const std::vector<std::string> lines = private_.traceLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Let's do some renewal business...");
    EXPECT_EQ(lines.back(), "Operation cancelled by user");
}

TEST_F(StartupTest, InitInstanceWritesTheEntryLineRunsTheDialogAndReturnsFalse) {
    makeCard();
    CMorwickApp app;
    BOOL returned = TRUE;
    DialogDriver driver;
    driver.run([&] { returned = app.InitInstance(); },
               [](DialogDriver& d) {
                   ModalWindow window = d.waitForModal(std::chrono::seconds(30));
                   ASSERT_TRUE(window.valid());
                   EXPECT_EQ(window.text(IDC_LAST_NAME), "Novak");
                   window.closeBox();
               });
    EXPECT_FALSE(returned);
    const std::vector<std::string> lines = private_.traceLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "---------- Application entry ---------");
    EXPECT_EQ(lines[1], "Loading PKCS#11 library...");
}

// The card's certificate contexts stay open while the dialog is up and are freed once it has
// closed at a normal end.
TEST_F(StartupTest, ANormalEndFreesTheCertificateContexts) {
    makeCard();
    CMorwickApp app;
    std::size_t whileOpen = 0;
    DialogDriver driver;
    driver.run([&] { app.InitInstance(); },
               [&](DialogDriver& d) {
                   ModalWindow window = d.waitForModal(std::chrono::seconds(30));
                   ASSERT_TRUE(window.valid());
                   QMetaObject::invokeMethod(
                       QCoreApplication::instance(), [&] { whileOpen = certificateList.size(); },
                       Qt::BlockingQueuedConnection);
                   window.closeBox();
               });
    EXPECT_EQ(whileOpen, 2u);
    EXPECT_TRUE(certificateList.empty());
}

// Without a PKCS#11 library the loader's box ends the process with -2 before the main
// dialog has been shown.
void startWithoutLibrary() {
    runUntilTheProcessEnds<CMorwickDlg>([](DialogDriver& d) {
        ModalWindow box = d.waitForModal(std::chrono::seconds(30));
        if (!box.valid() || !box.isMessageBox()) std::_Exit(10);
        if (box.messageText().find("PKCS#11 dynamic link library not found") == std::string::npos) std::_Exit(11);
        box.click(IDOK);
    });
}

TEST_F(StartupTest, WithoutALibraryTheProcessEndsWithMinusTwo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startWithoutLibrary(), ::testing::ExitedWithCode(254), "");
}

// Where Qt could not make its keyboard map (it says so in its own category: memory was short as
// its X connection started), no window that waits for keys is shown: the report says so, before
// the main window; and where the map went later (a keyboard that changed), at Start, before the
// notice and the PIN prompt. Its box is answered with the mouse; exit code 1.
TEST_F(StartupTest, WithoutAKeyboardMapTheReportSaysSoBeforeAnyWindowThatWaitsForKeys) {
    makeCard();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool beforeTheMainWindow : {true, false}) {
        SCOPED_TRACE(beforeTheMainWindow ? "before the main window" : "at start");
        static bool before = false;
        before = beforeTheMainWindow;
        EXPECT_EXIT(
            {
                alarm(40);
                protectProcess();
                DialogDriver driver;
                if (before) qCWarning(qtKeyboard, "failed to compile a keymap");
                driver.run(
                    [] {
                        CMorwickApp app;
                        app.InitInstance();
                    },
                    [](DialogDriver& d) {
                        ModalWindow window = d.waitForModal(std::chrono::seconds(30));
                        if (!before) {
                            if (!window.valid() || window.isMessageBox()) std::_Exit(10);
                            qCWarning(qtKeyboard, "failed to compile a keymap");
                            window.click(IDOK);
                            window = d.waitForModal(std::chrono::seconds(10));
                        }
                        if (!window.valid() || !window.isMessageBox() || window.caption() != "Error") std::_Exit(11);
                        if (window.messageText() !=
                            "Unexpected system error:\nThe keyboard cannot be used: the system could not make its "
                            "keyboard map, most likely for lack of memory. Close other programs, then start Quilmo "
                            "again.\n\nPlease contact your software manufacturer")
                            std::_Exit(12);
                        window.click(IDOK);
                        std::this_thread::sleep_for(std::chrono::seconds(10));
                        std::_Exit(13);
                    });
                std::_Exit(14);
            },
            ::testing::ExitedWithCode(1), "The keyboard cannot be used")
            << "10: no main window; 11: no report box (another window); 12: another text; 13: the process went on; "
               "14: the program ended without the report";
    }
}

}  // namespace

// The certificate store and viewer commands of the main dialog: the copy the viewer is
// started on, the certificate manager of the layer's "cryptui.dll" with the card's
// certificates, and the viewer program quilmo-certview.
#include "app/certificate_commands.h"

#include "card_fixture.h"
#include "smartcard/program_module.h"
#include "standard_user.h"
#include "test_support.h"

#include <cryptuiapi.h>
#include <platform/cryptui_controls.h>
#include <platform/dialog_driver.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ids = platform::cryptui;
using platform::testing::DialogDriver;
using platform::testing::ModalWindow;
using quilmo::apptest::PrivateEnvironment;
using quilmo::apptest::RecordingViewer;
using quilmo::test::ScopedEnvironment;
using Bytes = std::vector<unsigned char>;

// Returns the SHA-256 digest of data as lowercase hex, the form that the "Thumbprint (SHA-256)"
// rows are compared against. Each digest byte becomes two characters, high nibble first, so the
// byte 0xa5 becomes "a5" and the 32-byte digest becomes 64 characters.
std::string sha256Hex(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest writes the real digest length into length, which is 32 for SHA-256. The loop
    // below uses that value, not EVP_MAX_MD_SIZE.
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text;
    static const char digits[] = "0123456789abcdef";
    // The parenthesised append returns text, so both nibbles are added in one statement, high
    // nibble before low.
    for (unsigned int i = 0; i < length; ++i) (text += digits[digest[i] >> 4]) += digits[digest[i] & 0x0f];
    return text;
}

// ---------------------------------------------------------------------------------------
// viewCertificate

class ViewCertificateTest : public ::testing::Test {
protected:
    // private_ must be declared before viewer_, because viewer_ is built from private_.root and
    // members are initialised in declaration order.
    PrivateEnvironment private_;
    RecordingViewer viewer_{private_.root};
};

// Every case has either a null pointer or a zero count. viewCertificate must turn each one down
// with -1, before it writes a copy or starts a viewer.
TEST_F(ViewCertificateTest, NoBytesGiveMinusOneAndNoFile) {
    const BYTE bytes[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    const struct {
        const BYTE* pointer;
        DWORD count;
    } cases[] = {{nullptr, 5}, {nullptr, 0}, {bytes, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(viewCertificate(c.pointer, c.count), -1) << c.count;
    }
    EXPECT_TRUE(viewer_.copies().empty());
    // The 300 ms wait gives a viewer that was started by mistake time to be recorded, so an empty
    // result means no viewer ran.
    EXPECT_TRUE(viewer_.starts(0, std::chrono::milliseconds(300)).empty());
}

// Two calls with the same bytes must give two different files. Each must be an exact copy in the
// viewer's temporary folder, readable and writable by its owner alone.
TEST_F(ViewCertificateTest, TheViewerIsStartedOnAPrivateCopyThatIsKept) {
    // Any bytes are copied as they are, zero bytes and line ends included.
    const Bytes bytes = {0x30, 0x82, 0x00, 0x0a, 0x0d, 0x0a, 0x00, 0xff, 0x1a, 0x0a};
    // The bytes contain a zero byte and a CR LF pair. A copy made in text mode, or cut off at the
    // zero byte, would fail the contents check below.
    ASSERT_EQ(viewCertificate(bytes.data(), static_cast<DWORD>(bytes.size())), 0);
    ASSERT_EQ(viewCertificate(bytes.data(), static_cast<DWORD>(bytes.size())), 0);

    // Each recorded start must carry exactly one argument, the path of the copy it was given.
    const auto starts = viewer_.starts(2);
    ASSERT_EQ(starts.size(), 2u);
    std::vector<std::string> files;
    for (const auto& arguments : starts) {
        ASSERT_EQ(arguments.size(), 1u);
        files.push_back(arguments[0]);
        const fs::path file = arguments[0];
        EXPECT_EQ(file.parent_path(), viewer_.temporary());
        EXPECT_EQ(RecordingViewer::contents(file), bytes);
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        // Only the owner's read and write bits may be set on the copy; any group or other bit
        // fails the test.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Different names show that the second call did not overwrite the first copy, which the first
    // viewer may still be reading.
    EXPECT_NE(files[0], files[1]);
    // Both copies stay after the viewers have ended.
    EXPECT_EQ(viewer_.copies().size(), 2u);
}

TEST_F(ViewCertificateTest, TheViewerIsNotWaitedFor) {
    // A viewer that stays open for a while after it has recorded its start.
    const fs::path script = viewer_.tools() / "quilmo-certview";
    // Appending to the recording script makes the viewer sleep 3 s after it records its start. The
    // call must still return within 2 s, so it cannot wait for the viewer to end.
    std::ofstream(script, std::ios::app) << "sleep 3\n";
    const BYTE bytes[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(viewCertificate(bytes, sizeof bytes), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(viewer_.starts(1).size(), 1u);
}

// TMPDIR points first below a regular file, then at a read-only folder. Both make it impossible to
// create the copy, and each must give 1, with no file and no viewer start.
TEST_F(ViewCertificateTest, AnUnwritableTemporaryFolderGivesOneAndStartsNothing) {
    const BYTE bytes[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    // Below a regular file nobody, not even root, can make a file.
    std::ofstream(private_.root / "plain-file") << "x";
    ScopedEnvironment env;
    // plain-file is a regular file, so plain-file/tmp can never be created, whatever the caller's
    // privileges.
    env.set("TMPDIR", (private_.root / "plain-file" / "tmp").string());
    EXPECT_EQ(viewCertificate(bytes, sizeof bytes), 1);

    // A read-only folder, as a standard user sees it.
    const fs::path readOnly = private_.root / "read-only";
    fs::create_directories(readOnly);
    // Group and others get execute on the root, so the standard user can reach read-only.
    // owner_all keeps the test's own access.
    fs::permissions(private_.root, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    // The folder keeps read and execute for its owner and for others but has no write bit, so a
    // non-root user cannot create the copy in it.
    fs::permissions(readOnly,
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    env.set("TMPDIR", readOnly.string());
    // When no value comes back, only the result check is skipped. The folder, start and copy
    // checks below still run.
    const std::optional<int> result =
        quilmo::test::runAsStandardUser([&] { return viewCertificate(bytes, sizeof bytes); });
    if (result) {
        EXPECT_EQ(*result, 1);
    }
    EXPECT_TRUE(fs::is_empty(readOnly));
    EXPECT_TRUE(viewer_.starts(1, std::chrono::milliseconds(300)).empty());
    EXPECT_TRUE(viewer_.copies().empty());
    fs::permissions(readOnly, fs::perms::owner_all);
}

// The viewer is deleted from the tools folder and PATH names a folder that does not exist, so no
// lookup can find it. The call must return 1 and leave no copy behind.
TEST_F(ViewCertificateTest, AViewerThatCannotBeFoundGivesOneAndLeavesNoCopy) {
    ScopedEnvironment env;
    fs::remove(viewer_.tools() / "quilmo-certview");
    env.set("PATH", (private_.root / "no-such-folder").string());
    const BYTE bytes[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    // The test program's own folder holds no viewer either.
    ASSERT_FALSE(fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "quilmo-certview"));
    EXPECT_EQ(viewCertificate(bytes, sizeof bytes), 1);
    EXPECT_TRUE(viewer_.copies().empty());
}

// ---------------------------------------------------------------------------------------
// showCertificateStore

class CertificateStoreTest : public ::testing::Test {
protected:
    // The program's module is finalised only when startCard initialised it. SoftHSM is finalised
    // after every test.
    void TearDown() override {
        if (started_) CProgramModule::get().C_Finalize(nullptr);
        quilmo::testing::finalizeSoftHsm();
    }

    // A card whose library the program's module has started, as after the start-up.
    quilmo::testing::Card startCard() {
        quilmo::testing::Card card = quilmo::testing::makeCard(private_.root / "card");
        // Copying the card's libp11.ini into the work folder names the card's library for
        // CProgramModule, as the start-up would.
        fs::copy_file(card.libp11Ini, private_.workFolder() / "libp11.ini");
        EXPECT_EQ(CProgramModule::get().C_Initialize(nullptr), static_cast<CK_RV>(CKR_OK));
        started_ = true;
        // The system's trust store: the card's CA alone.
        fs::create_directories(private_.root / "no-certs");
        // The trust store holds only the card's CA file plus an empty certificate folder. That is
        // why the manager's root list must have exactly one row.
        env_.set("SSL_CERT_FILE", card.caCertificate.string());
        env_.set("SSL_CERT_DIR", (private_.root / "no-certs").string());
        return card;
    }

    PrivateEnvironment private_;
    RecordingViewer viewer_{private_.root};
    ScopedEnvironment env_;
    bool started_ = false;
};

// showCertificateStore runs inside driver.run while the second function drives its windows: first
// the manager, then a viewer opened from the second personal row.
TEST_F(CertificateStoreTest, TheManagerListsTheCardAndTheTrustStoreAndViewsACertificate) {
    const quilmo::testing::Card card = startCard();
    int result = -100;
    DialogDriver driver;
    // run reports whether the run ended cleanly. result stays -100 unless showCertificateStore
    // actually returned.
    const bool clean = driver.run([&] { result = showCertificateStore(nullptr); },
                                  [&](DialogDriver& d) {
                                      ModalWindow manager = d.waitForModal();
                                      ASSERT_TRUE(manager.valid());
                                      EXPECT_EQ(manager.caption(), "Certificates");
                                      const auto personal = manager.rows(ids::kPersonalList);
                                      // There is one personal row per card certificate. Column 3
                                      // must show Digital Signature for the first and
                                      // Non-Repudiation for the second.
                                      ASSERT_EQ(personal.size(), 2u);
                                      EXPECT_EQ(personal[0][0], "Ana Novak");
                                      EXPECT_EQ(personal[0][1], "Quilmo Test CA");
                                      EXPECT_EQ(personal[0][3], "Digital Signature");
                                      EXPECT_EQ(personal[1][3], "Non-Repudiation");
                                      // Column 2 holds a date; only its 10-character length is
                                      // checked.
                                      EXPECT_EQ(personal[0][2].size(), 10u);  // YYYY-MM-DD
                                      const auto roots = manager.rows(ids::kRootList);
                                      ASSERT_EQ(roots.size(), 1u);
                                      EXPECT_EQ(roots[0][0], "Quilmo Test CA");
                                      manager.screenshot("certificate_manager");

                                      // The View button must stay disabled until a row is
                                      // selected.
                                      EXPECT_FALSE(manager.enabled(ids::kViewButton));
                                      manager.selectRow(ids::kPersonalList, 1);
                                      manager.click(ids::kViewButton);
                                      ModalWindow viewer = d.waitForModal();
                                      ASSERT_TRUE(viewer.valid());
                                      EXPECT_EQ(viewer.caption(), "Certificate");
                                      EXPECT_EQ(viewer.text(ids::kIssuedTo), "Ana Novak");
                                      EXPECT_EQ(viewer.text(ids::kIssuedBy), "Quilmo Test CA");
                                      EXPECT_EQ(viewer.text(ids::kKeyUsage), "Non-Repudiation");
                                      bool fingerprint = false;
                                      // A thumbprint row matches only if it equals sha256Hex of
                                      // the second certificate's DER, which is the selected row's
                                      // certificate.
                                      for (const auto& row : viewer.rows(ids::kDetailsList))
                                          fingerprint |= row[0] == "Thumbprint (SHA-256)" &&
                                                         row[1] == sha256Hex(card.certificates.at(1).der);
                                      EXPECT_TRUE(fingerprint);
                                      viewer.screenshot("certificate_viewer_in_manager");
                                      // Closing the viewer first returns control to the manager.
                                      // The manager's Close button must then end
                                      // showCertificateStore with 0.
                                      viewer.click(ids::kViewerOk);

                                      manager.click(ids::kCloseButton);
                                  });
    EXPECT_TRUE(clean);
    EXPECT_EQ(result, 0);
}

TEST_F(CertificateStoreTest, WithoutTheLibraryOrItsFunctionNothingIsShown) {
    fs::create_directories(private_.root / "empty");
    fs::create_directories(private_.root / "other");
    // A library that is no certificate manager, under the manager's file name.
    fs::create_symlink(quilmo::testing::standInModulePath(), private_.root / "other" / "libquilmo-cryptui.so");
    const struct {
        fs::path folder;
        int expected;
    } cases[] = {{private_.root / "empty", 1}, {private_.root / "other", 2}};
    for (const auto& c : cases) {
        env_.set("QUILMO_LIBRARY_DIR", c.folder.string());
        int result = -100;
        DialogDriver driver;
        driver.run([&] { result = showCertificateStore(nullptr); },
                   [&](DialogDriver& d) { EXPECT_FALSE(d.waitForModal(std::chrono::milliseconds(300)).valid()); });
        EXPECT_EQ(result, c.expected) << c.folder;
    }
}

TEST_F(CertificateStoreTest, AFailingManagerGivesItsLastError) {
    // A parent that is no window: the manager fails and its error reaches this program.
    DialogDriver driver;  // the application object
    CWnd notAWindow;
    // The handle is set directly, so the manager receives a parent handle that names no window.
    notAWindow.m_hWnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
    // Clearing the last error first means ERROR_INVALID_WINDOW_HANDLE in the result can only have
    // come from this call.
    SetLastError(0);
    EXPECT_EQ(showCertificateStore(&notAWindow), static_cast<int>(ERROR_INVALID_WINDOW_HANDLE));
    // The handle is cleared so the object is destroyed holding no handle.
    notAWindow.m_hWnd = nullptr;
}

// ---------------------------------------------------------------------------------------
// quilmo-certview

class CertificateViewerProgramTest : public ::testing::Test {
protected:
    // Outcome gathers the viewer's exit code and its report. rows keeps the "row" lines in order
    // as field and value pairs; shown maps every other key to its value.
    struct Outcome {
        int exitCode = -1;
        std::map<std::string, std::string> shown;  // caption, message, id_<n>
        std::vector<std::pair<std::string, std::string>> rows;
    };

    // Runs the viewer offscreen with its report hook on the given arguments.
    Outcome run(const std::vector<std::string>& arguments, const std::string& name) {
        const fs::path report = private_.root / (name + ".txt");
        // The report path and the program path are each wrapped in single quotes, so a blank stays
        // inside one shell word. QUILMO_CERTVIEW is joined to its neighbouring string literals at
        // compile time.
        std::string command =
            "QT_QPA_PLATFORM=offscreen QUILMO_CERTVIEW_REPORT='" + report.string() + "' '" QUILMO_CERTVIEW "'";
        // Each argument is quoted on its own, so the two-part DER path reaches the viewer as two
        // arguments.
        for (const std::string& argument : arguments) command += " '" + argument + "'";
        command += " 2>/dev/null";
        Outcome outcome;
        const int status = std::system(command.c_str());
        // A viewer killed by a signal gives -1, which no exit status from 0 to 255 can equal.
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(report);
        // Each report line is tab-separated: a key, a value and, for "row" lines, a third field
        // running to the end of the line. For example, "row\tVersion\tV3" adds the pair (Version,
        // V3).
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string key, value, more;
            std::getline(fields, key, '\t');
            std::getline(fields, value, '\t');
            if (key == "row") {
                std::getline(fields, more);
                outcome.rows.emplace_back(value, more);
            } else {
                // If a key repeats, the last value wins.
                outcome.shown[key] = value;
            }
        }
        // The viewer's screenshots at report.png and report.details.png are copied, when present,
        // to certview_<name><suffix>.png in the driver's screenshot folder, replacing any older
        // file.
        for (const std::string suffix : {"", ".details"}) {
            const fs::path picture = report.string() + suffix + ".png";
            if (!fs::exists(picture)) continue;
            fs::create_directories(DialogDriver::screenshotDirectory());
            fs::copy_file(picture,
                          fs::path(DialogDriver::screenshotDirectory()) / ("certview_" + name + suffix + ".png"),
                          fs::copy_options::overwrite_existing);
        }
        return outcome;
    }

    // SoftHSM is finalised after every test, including those that made a card.
    void TearDown() override { quilmo::testing::finalizeSoftHsm(); }

    PrivateEnvironment private_;
};

// The same certificate is given once as DER, in a path containing a blank, and once as PEM with
// text before the block. Both must show the same fields and exit with 0.
TEST_F(CertificateViewerProgramTest, ShowsACardCertificateGivenAsDerOrPem) {
    const quilmo::testing::Card card = quilmo::testing::makeCard(private_.root / "card");
    const Bytes& der = card.certificates.at(0).der;
    // DER, in a path with a blank (split into two arguments as rundll32's command line is).
    const fs::path derFile = private_.root / "first cert.cer";
    std::ofstream(derFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    const fs::path pemFile = private_.root / "first.pem";
    {
        const unsigned char* p = der.data();
        // d2i_X509 moves p past the bytes it parsed. The certificate is needed only to write the
        // PEM file.
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(cert, nullptr);
        FILE* out = std::fopen(pemFile.c_str(), "w");
        // The text before the block requires the viewer to find the certificate after other lines.
        std::fputs("Some text before the certificate\n", out);
        PEM_write_X509(out, cert);
        std::fclose(out);
        X509_free(cert);
    }
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{(private_.root / "first").string(), "cert.cer"}, "der"}, {{pemFile.string()}, "pem"}};
    for (const auto& [arguments, name] : cases) {
        const Outcome outcome = run(arguments, name);
        EXPECT_EQ(outcome.exitCode, 0) << name;
        EXPECT_EQ(outcome.shown.at("caption"), "Certificate");
        // A missing message key means no error was shown.
        EXPECT_EQ(outcome.shown.count("message"), 0u);
        EXPECT_EQ(outcome.shown.at("id_" + std::to_string(ids::kIssuedTo)), "Ana Novak");
        EXPECT_EQ(outcome.shown.at("id_" + std::to_string(ids::kIssuedBy)), "Quilmo Test CA");
        EXPECT_EQ(outcome.shown.at("id_" + std::to_string(ids::kKeyUsage)), "Digital Signature");
        // row returns the first value for a field, or "(missing)" when there is none, so a failed
        // comparison still prints something readable.
        const auto row = [&](const std::string& field) {
            for (const auto& [key, value] : outcome.rows)
                if (key == field) return value;
            return std::string("(missing)");
        };
        EXPECT_EQ(row("Thumbprint (SHA-256)"), sha256Hex(der));
        EXPECT_EQ(row("Subject").find("CN = Ana Novak") != std::string::npos, true) << row("Subject");
        // Either key is accepted, since the report may or may not mark key usage as critical.
        EXPECT_EQ(row("X509v3 Key Usage (critical)").find("Digital Signature") != std::string::npos ||
                      row("X509v3 Key Usage").find("Digital Signature") != std::string::npos,
                  true);
        // A SHA-1 digest is 20 bytes, which is 40 hex digits; only the length is checked.
        EXPECT_EQ(row("Thumbprint (SHA-1)").size(), 40u);
        EXPECT_EQ(row("Version"), "V3");
    }
}

// Four inputs must each give exit 1 and a message that names the file: bytes that are no
// certificate, an empty file, a missing path and a folder.
TEST_F(CertificateViewerProgramTest, AFileThatIsNoCertificateGivesAMessageAndOne) {
    // The explicit length of 11 keeps the embedded zero bytes; building the string from the
    // literal alone would stop at the first zero.
    std::ofstream(private_.root / "garbage.cer", std::ios::binary) << std::string("\x30\x82\x01\x00garbage", 11);
    std::ofstream(private_.root / "empty.cer", std::ios::binary);
    fs::create_directories(private_.root / "folder.cer");
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {(private_.root / "garbage.cer").string(), "does not hold a certificate"},
        {(private_.root / "empty.cer").string(), "does not hold a certificate"},
        {(private_.root / "missing.cer").string(), "cannot be opened"},
        {(private_.root / "folder.cer").string(), "is not a file"},
    };
    for (const auto& c : cases) {
        // Names such as error_garbage keep each case's report and screenshots apart.
        Outcome outcome = run({c.file}, "error_" + fs::path(c.file).stem().string());
        EXPECT_EQ(outcome.exitCode, 1) << c.file;
        // operator[] turns a missing key into an empty string and a failed check, where at would
        // throw.
        EXPECT_EQ(outcome.shown["caption"], "Certificate") << c.file;
        EXPECT_NE(outcome.shown["message"].find(c.message), std::string::npos) << outcome.shown["message"];
        EXPECT_NE(outcome.shown["message"].find(c.file), std::string::npos) << outcome.shown["message"];
    }
}

}  // namespace

// The watch over every window the program waits on: a window that cannot be painted (evidence
// says so: its picture could not be made) ends the process with two lines (which window and why,
// where the renewal stands), without the credential files and with exit code 1, whatever kind of
// window it is and whatever was shown before it; a window that is only slow to come, on a
// display that is stopped, is waited for, and a window on screen waits for the user. And no
// modal loop of the program's process runs outside the one watched way.
#include "app/certificate_commands.h"
#include "app/credentials.h"
#include "app/morwick_app.h"
#include "app/renewal_end_dlg.h"
#include "common/diagnostics.h"

#include "test_support.h"
#include "never_painted.h"
#include "private_x_server.h"

#include <platform/dialog_driver.h>
#include <platform/pin_prompt.h>
#include <platform/window_watch.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::testing::DialogDriver;
using platform::testing::ModalWindow;
using quilmo::apptest::NeverPaintedBecause;
using quilmo::apptest::WindowsNeverPainted;
using namespace std::chrono_literals;

const char* const kNothingSent = "Renewal: nothing sent, nothing written to the card.";

// The watch's line for a window whose picture Qt could not allocate.
std::string qtNoPictureLine(const std::string& caption) {
    return "Window not on screen, Qt could not allocate a picture: \"" + caption + "\"";
}

std::string escapedForRegex(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)");
}

// Runs on the application's thread once it is back in its event loop (the window's).
void laterOnTheApplicationThread(void (*call)()) { QMetaObject::invokeMethod(qApp, call, Qt::QueuedConnection); }

// Counts the paints of the windows with the given caption; on the application's thread.
class PaintsOf : public QObject {
public:
    PaintsOf(std::string caption, std::atomic<int>& paints) : caption_(std::move(caption)), paints_(paints) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType() &&
            static_cast<QWidget*>(object)->window()->windowTitle().toStdString() == caption_)
            ++paints_;
        return false;
    }

private:
    std::string caption_;
    std::atomic<int>& paints_;
};

// True once the count is above 0, false after the time.
bool waitFor(const std::atomic<int>& count, std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (count == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return count != 0;
}

int ordinaryBox(const char* caption) {
    return MessageBoxA(nullptr, "Text of the box", caption, MB_OK | MB_ICONWARNING);
}

int pinPrompt() {
    // The layer's own prompt, as the provider calls it.
    const platform::PinPromptBackend* const layer = platform::setPinPromptBackend(nullptr);
    platform::setPinPromptBackend(layer);
    char pin[platform::kPinCapacity];
    std::size_t length = 0;
    return layer->prompt("Quilmo Card PIN1", "", pin, sizeof pin, &length);
}

// One kind of window, or windows in an order, with the caption of the one that never paints.
struct Row {
    const char* name;
    const char* neverPainted;
    void (*body)();
    // Answers the windows before the one that never paints; true once that one is shown.
    bool (*script)(DialogDriver&);
};

bool answerNothing(DialogDriver& d) { return d.waitForModal(std::chrono::seconds(10)).valid(); }

const Row kRows[] = {
    {"message_box", "quilmo", [] { ordinaryBox("quilmo"); }, answerNothing},
    {"dialog", "Uspešno ste obnovili sertifikat",
     [] {
         CRenewalEndDlg end;
         end.DoModal();
     },
     answerNothing},
    {"pin_prompt", "PIN - Quilmo Card PIN1", [] { pinPrompt(); }, answerNothing},
    {"certificate_manager", "Certificates", [] { showCertificateStore(nullptr); }, answerNothing},
    // A box over a dialog that is on screen.
    {"box_over_a_dialog", "Greška",
     [] {
         CRenewalEndDlg end;
         end.DoModal();
     },
     [](DialogDriver& d) {
         if (!d.waitForModal(std::chrono::seconds(10)).valid()) _exit(6);
         laterOnTheApplicationThread([] { ordinaryBox("Greška"); });
         return d.waitForModal(std::chrono::seconds(10)).valid();
     }},
    // A box shown and closed, then another that never paints.
    {"box_after_a_box_closed", "Drugi",
     [] {
         ordinaryBox("Prvi");
         ordinaryBox("Drugi");
     },
     [](DialogDriver& d) {
         const ModalWindow first = d.waitForModal(std::chrono::seconds(10));
         if (!first.valid()) _exit(6);
         std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the time
         first.click(IDOK);
         return d.waitForModal(std::chrono::seconds(10)).valid();
     }},
    // A dialog shown and closed, then the fatal report's box that never paints.
    {"report_box_after_a_dialog_closed", "Error",
     [] {
         CRenewalEndDlg end;
         end.DoModal();
         checkFatal(0, "Token %s", "gone");
     },
     [](DialogDriver& d) {
         const ModalWindow end = d.waitForModal(std::chrono::seconds(10));
         if (!end.valid()) _exit(6);
         end.click(IDOK);
         return d.waitForModal(std::chrono::seconds(10)).valid();
     }},
};

class WindowWatch : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        fs::create_directories(temporary());
        env_.set("TMPDIR", temporary().string());
        env_.set("QUILMO_LIBRARY_DIR", QUILMO_LIBRARY_DIR_FOR_TESTS);
        std::ofstream(private_.root / "hklm.reg")
            << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Tarvel\\Quilmo]\n"
            << "\"CaText\"=\"Q0EgY2VydGlmaWNhdGVz\"\n";
    }
    fs::path temporary() const { return private_.root / "tmp"; }
    // The credential files in the folder ("TMP….tmp"); the child's own folders are there too.
    static int credentialFilesIn(const fs::path& folder) {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            count += name.rfind("TMP", 0) == 0 && name.ends_with(".tmp");
        }
        return count;
    }

    quilmo::apptest::PrivateEnvironment private_;
    quilmo::test::ScopedEnvironment env_;
};

// Each kind of window the program waits on, and each order of windows: the one that is never
// painted, its picture not made (Qt says so), ends the process after the grace, with its caption,
// why, and where the renewal stands, on standard error and in the trace log, and no credential
// file is left.
TEST_F(WindowWatch, AWindowThatCannotBePaintedEndsTheProcessNamingItAndTheRenewal) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        static const Row* current = nullptr;
        current = &row;
        const std::string line = qtNoPictureLine(row.neverPainted);
        // The child (this test run again, with a folder of its own) writes its trace and its
        // credential file where this one looks.
        if (getenv("QUILMO_TEST_PARENT_ROOT") == nullptr) env_.set("QUILMO_TEST_PARENT_ROOT", private_.root.string());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EXIT(
            {
                alarm(30);
                const fs::path parent = getenv("QUILMO_TEST_PARENT_ROOT");
                if (chdir((parent / "work").c_str()) != 0) _exit(3);
                setenv("TMPDIR", (parent / "tmp").c_str(), 1);
                protectProcess();
                platform::setGraceAfterEvidence(1s);
                loadCredentials();
                const CredentialFilesGuard guard;
                if (extractCaFile() == nullptr) _exit(2);
                if (credentialFilesIn(parent / "tmp") != 1) _exit(4);
                DialogDriver driver;
                WindowsNeverPainted neverPainted(current->neverPainted);
                qApp->installEventFilter(&neverPainted);
                driver.run([] { current->body(); },
                           [](DialogDriver& d) {
                               if (!current->script(d)) _exit(6);
                               std::this_thread::sleep_for(std::chrono::seconds(20));
                               _exit(7);
                           });
                _exit(5);
            },
            ::testing::ExitedWithCode(1), escapedForRegex(line) + "\n" + kNothingSent + "\n")
            << "2, 4: no credential file; 3: no trace folder; 5: the window ended; 6: not shown; 7: the process went "
               "on";
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(credentialFilesIn(temporary()), 0);
        const std::string trace = private_.traceLog();
        const std::size_t at = trace.rfind(line + "\n");
        EXPECT_NE(at, std::string::npos) << trace;
        if (at != std::string::npos) {
            EXPECT_NE(trace.find(std::string(kNothingSent) + "\n", at), std::string::npos) << trace;
        }
    }
}

// Each row's windows, in a child, the last one either painted or never painted with nothing
// saying it cannot be; the child ends with exit code 0 once it has waited well past the grace.
// For a painted one, evidence then comes (Qt's word that a picture could not be allocated),
// which is not about a window on screen.
void expectWaitedFor(bool painted) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        static const Row* current = nullptr;
        static bool paintedNow = false;
        current = &row;
        paintedNow = painted;
        EXPECT_EXIT(
            {
                alarm(30);
                protectProcess();
                platform::setGraceAfterEvidence(1s);
                DialogDriver driver;
                static std::atomic<int> paints{0};
                PaintsOf counted(current->neverPainted, paints);
                WindowsNeverPainted neverPainted(current->neverPainted, NeverPaintedBecause::Unknown);
                qApp->installEventFilter(paintedNow ? static_cast<QObject*>(&counted) : &neverPainted);
                driver.run([] { current->body(); },
                           [](DialogDriver& d) {
                               if (!current->script(d)) _exit(6);
                               if (paintedNow) {
                                   if (!waitFor(paints, 10s)) _exit(8);
                                   std::this_thread::sleep_for(200ms);
                                   laterOnTheApplicationThread(
                                       [] { qWarning("QImage: out of memory, returning null image"); });
                               }
                               std::this_thread::sleep_for(4s);
                               _exit(0);
                           });
                _exit(5);
            },
            ::testing::ExitedWithCode(0), "")
            << "5: the window ended; 6: not shown; 8: not painted";
    }
}

// A window on screen waits for the user past the grace, whatever was watched before it, and
// evidence that comes once it is on screen is not about it.
TEST_F(WindowWatch, AWindowOnScreenWaitsForTheUserPastTheGrace) { expectWaitedFor(true); }

// A window that is never painted while nothing says it cannot be (as on a display that is
// stopped) is waited for, long past the grace: time alone ends nothing.
TEST_F(WindowWatch, AWindowNeverPaintedWithoutEvidenceIsWaitedFor) { expectWaitedFor(false); }

// The success dialog made larger than the memory that is left: its picture cannot be allocated,
// for real.
class CTooLargeDlg : public CRenewalEndDlg {
protected:
    BOOL OnInitDialog() override {
        const BOOL result = CRenewalEndDlg::OnInitDialog();
        quilmo::apptest::limitAddressSpaceToCurrentUsePlus(rlim_t{256} << 20);
        // The dialog's size is fixed by its template; a picture of 576 MB.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->windowTitle() == QStringLiteral("Uspešno ste obnovili sertifikat"))
                window->setFixedSize(12000, 12000);
        }
        return result;
    }
};

// A window whose picture cannot be allocated for real (Qt says nothing of it then, and its paint
// goes into no picture) ends the process after the grace, saying why.
TEST_F(WindowWatch, AWindowWhosePictureCannotBeAllocatedEndsTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator reports and ends the process itself";
#else
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            alarm(30);
            protectProcess();
            platform::setGraceAfterEvidence(1s);
            DialogDriver driver;
            driver.run(
                [] {
                    CTooLargeDlg dialog;
                    dialog.DoModal();
                },
                [](DialogDriver& d) {
                    if (!d.waitForModal(10s).valid()) _exit(6);
                    std::this_thread::sleep_for(10s);
                    _exit(7);
                });
            _exit(5);
        },
        ::testing::ExitedWithCode(1),
        escapedForRegex("Window not on screen, its picture could not be made: \"Uspešno ste obnovili sertifikat\"\n") +
            kNothingSent + "\n")
        << "5: the window ended; 6: not shown; 7: the process went on";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
#endif
}

// Two windows waiting at once, each with evidence: the one whose grace ends first ends the
// process, named by its caption, whichever was made first; evidence for every window at once
// ends the one made first. Real windows too: a box over a dialog, neither painted, the dialog's
// evidence first.
TEST_F(WindowWatch, OfTwoWindowsWaitingTheEarliestEndsFirstNamedByItsCaption) {
    struct Order {
        const char* name;
        void (*evidence)(platform::WatchedWindow& first, platform::WatchedWindow& second);
        const char* ends;  // the caption named
        const char* line;
    };
    const Order orders[] = {
        {"first_window_first",
         [](platform::WatchedWindow& first, platform::WatchedWindow& second) {
             first.noPicture();
             std::this_thread::sleep_for(300ms);
             second.noPicture();
         },
         "Prvi", "Window not on screen, its picture could not be made: \"Prvi\""},
        {"second_window_first",
         [](platform::WatchedWindow& first, platform::WatchedWindow& second) {
             second.noPicture();
             std::this_thread::sleep_for(300ms);
             first.noPicture();
         },
         "Drugi", "Window not on screen, its picture could not be made: \"Drugi\""},
        {"both_at_once",
         [](platform::WatchedWindow&, platform::WatchedWindow&) {
             platform::noteWindowEvidence(platform::WindowEvidence::QtNoPicture);
         },
         "Prvi", "Window not on screen, Qt could not allocate a picture: \"Prvi\""},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        static const Order* current = nullptr;
        current = &order;
        const char* other = std::string(order.ends) == "Prvi" ? "Drugi" : "Prvi";
        EXPECT_EXIT(
            {
                alarm(30);
                protectProcess();
                platform::setGraceAfterEvidence(1s);
                platform::WatchedWindow first("Prvi");
                platform::WatchedWindow second("Drugi");
                current->evidence(first, second);
                std::this_thread::sleep_for(10s);
                _exit(7);
            },
            ::testing::ExitedWithCode(1),
            ::testing::AllOf(::testing::HasSubstr(std::string(order.line) + "\n" + kNothingSent + "\n"),
                             ::testing::Not(::testing::HasSubstr(std::string("\"") + other + "\""))))
            << "7: the process went on";
    }
    EXPECT_EXIT(
        {
            alarm(30);
            protectProcess();
            platform::setGraceAfterEvidence(1s);
            DialogDriver driver;
            WindowsNeverPainted neverPainted("*");
            qApp->installEventFilter(&neverPainted);
            driver.run(
                [] {
                    CRenewalEndDlg end;
                    end.DoModal();
                },
                [](DialogDriver& d) {
                    if (!d.waitForModal(10s).valid()) _exit(6);
                    std::this_thread::sleep_for(300ms);
                    laterOnTheApplicationThread([] { ordinaryBox("Greška"); });
                    if (!d.waitForModal(10s).valid()) _exit(6);
                    std::this_thread::sleep_for(10s);
                    _exit(7);
                });
            _exit(5);
        },
        ::testing::ExitedWithCode(1),
        ::testing::AllOf(::testing::HasSubstr(qtNoPictureLine("Uspešno ste obnovili sertifikat") + "\n"),
                         ::testing::Not(::testing::HasSubstr("\"Greška\""))))
        << "5: the window ended; 6: not shown; 7: the process went on";
}

// More windows than the watch holds at once (16): the ones beyond are not watched and wait as an
// unwatched window does, evidence or not; the ones held are watched as ever, and a place given
// back is taken by the next window.
TEST_F(WindowWatch, MoreWindowsThanTheWatchHoldsAreSound) {
    constexpr int kWindows = 20;
    using Windows = std::array<std::unique_ptr<platform::WatchedWindow>, kWindows>;
    struct Case {
        const char* name;
        // Given the windows made, in order; ends the child with 0 when nothing ended it.
        void (*act)(Windows& windows);
        int exitCode;
        const char* line;
    };
    const Case cases[] = {
        {"evidence_for_every_window_ends_the_first",
         [](auto&) { platform::noteWindowEvidence(platform::WindowEvidence::QtNoPicture); }, 1,
         "Window not on screen, Qt could not allocate a picture: \"Okno 1\""},
        {"the_last_held_one_is_watched", [](auto& windows) { windows[15]->noPicture(); }, 1,
         "Window not on screen, its picture could not be made: \"Okno 16\""},
        {"the_ones_beyond_wait",
         [](auto& windows) {
             for (int index = 16; index < kWindows; ++index) windows[index]->noPicture();
         },
         0, ""},
        {"a_place_given_back_is_taken_again",
         [](auto& windows) {
             windows[2]->onScreen();
             platform::WatchedWindow next("Okno 21");
             if (!next.watched()) _exit(9);
             next.noPicture();
             std::this_thread::sleep_for(3s);
             _exit(8);
         },
         1, "Window not on screen, its picture could not be made: \"Okno 21\""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        static const Case* current = nullptr;
        current = &row;
        EXPECT_EXIT(
            {
                alarm(30);
                protectProcess();
                platform::setGraceAfterEvidence(1s);
                Windows windows;
                for (int index = 0; index < kWindows; ++index) {
                    const std::string caption = "Okno " + std::to_string(index + 1);
                    windows[index] = std::make_unique<platform::WatchedWindow>(caption.c_str());
                    if (windows[index]->watched() != (index < 16)) _exit(10);
                }
                current->act(windows);
                std::this_thread::sleep_for(3s);
                _exit(0);
            },
            ::testing::ExitedWithCode(row.exitCode),
            row.exitCode == 0 ? std::string() : escapedForRegex(row.line) + "\n" + kNothingSent + "\n")
            << "8: the process went on; 9: a place given back was not taken; 10: held where it should not be, or "
               "not held";
    }
}

// A display connection that fails (libxcb closes it when one of its own allocations fails) ends
// the process from the watch's thread, while the application's thread may wait in the
// connection for a reply for ever; a working one, or one no longer watched, ends nothing.
TEST_F(WindowWatch, AFailedDisplayConnectionEndsTheProcess) {
    struct Case {
        const char* name;
        int error;     // what the connection's check answers from its third call on
        bool stopped;  // the check set and then stopped again
        int exitCode;
        const char* line;
    };
    const Case cases[] = {
        {"closed_for_want_of_memory", platform::kDisplayOutOfMemory, false, 1, "Out of memory"},
        {"closed_otherwise", 1, false, 1, "Display connection closed (error 1)"},
        {"working", 0, false, 0, ""},
        {"no_longer_watched", platform::kDisplayOutOfMemory, true, 0, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        static const Case* current = nullptr;
        current = &row;
        EXPECT_EXIT(
            {
                alarm(30);
                protectProcess();
                static std::atomic<int> calls{0};
                platform::watchDisplayConnection(
                    [](void* connection) noexcept {
                        if (connection != &calls) _exit(9);
                        return ++calls > 2 ? current->error : 0;
                    },
                    &calls);
                if (current->stopped) {
                    platform::watchDisplayConnection(nullptr, nullptr);
                    calls = 0;
                }
                // The application's thread waits here as in a lost reply.
                std::this_thread::sleep_for(5s);
                _exit(current->stopped && calls != 0 ? 8 : 0);
            },
            ::testing::ExitedWithCode(row.exitCode),
            row.exitCode == 0 ? std::string() : escapedForRegex(row.line) + "\n" + kNothingSent + "\n")
            << "8: checked after it was stopped; 9: another connection checked";
    }
}

// A display that stops for longer than a window used to be given (an X server stopped, as a
// remote desktop over a slow link stalls) while the program shows the success dialog: the dialog
// is waited for, painted once the display comes back, answered, and the program goes on. On the
// test's own Xvfb.
TEST_F(WindowWatch, ADisplayThatStopsIsWaitedForAndTheWindowComesBack) {
    // The child (this test run again) finds the parent's server in its environment.
    std::optional<quilmo::test::PrivateXServer> server;
    if (getenv("QUILMO_TEST_XVFB_PID") == nullptr) {
        server.emplace();
        if (server->display().empty()) GTEST_SKIP() << "Xvfb could not be started (install Debian's xvfb)";
        env_.set("DISPLAY", server->display());
        env_.set("QT_QPA_PLATFORM", "xcb");
        env_.set("QUILMO_TEST_XVFB_PID", std::to_string(server->pid()));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            alarm(60);
            protectProcess();
            platform::setGraceAfterEvidence(1s);
            static const pid_t display = static_cast<pid_t>(std::atoi(getenv("QUILMO_TEST_XVFB_PID")));
            static std::atomic<bool> stopped{false};
            static std::atomic<int> paints{0};
            static INT_PTR answer = 0;
            DialogDriver driver;
            PaintsOf counted("Uspešno ste obnovili sertifikat", paints);
            qApp->installEventFilter(&counted);
            driver.run(
                [] {
                    while (!stopped) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                    CRenewalEndDlg end;
                    answer = end.DoModal();
                },
                [](DialogDriver& d) {
                    if (kill(display, SIGSTOP) != 0) _exit(3);
                    stopped = true;
                    std::this_thread::sleep_for(12s);
                    if (paints != 0) _exit(4);
                    kill(display, SIGCONT);
                    const ModalWindow end = d.waitForModal(10s);
                    if (!end.valid()) _exit(6);
                    if (!waitFor(paints, 10s)) _exit(8);
                    end.click(IDOK);
                });
            _exit(answer == IDOK ? 0 : 9);
        },
        ::testing::ExitedWithCode(0), "")
        << "3: not stopped; 4: painted while stopped; 6: not shown; 8: not painted; 9: not answered";
    if (server) kill(server->pid(), SIGCONT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 12s);
}

// Every modal loop of the program's process runs through the layer's one watched function:
// a window waited on anywhere else would escape the watch. The certificate viewer program runs
// in a process of its own, which the program does not wait on.
TEST(WindowWatchSources, NoModalLoopRunsOutsideTheWatchedOne) {
    // The ones allowed: the watched one; the application's own loop, which is no window; and a
    // wait of at most 100 ms for the windows below a closed one to repaint.
    const std::vector<std::pair<std::string, std::string>> allowed = {
        {"platform/ui/src/modal.cpp", "const int result = window.exec();"},
        {"platform/ui/src/app.cpp", "int result = QApplication::instance() != nullptr ? QApplication::exec() : 0;"},
        {"platform/ui/src/dialog.cpp", "loop.exec(QEventLoop::ExcludeUserInputEvents);"},
        {"platform/ui/src/dialog.cpp", "QEventLoop loop;"},
    };
    const std::regex modalLoop(R"(\bexec\s*\(|QEventLoop\s+\w|\bopen\s*\(\s*\)|processEvents|)"
                               R"(QMessageBox::(critical|warning|information|question|about)|)"
                               R"(Q(Input|File|Color|Font)Dialog::get|QProgressDialog)");
    std::vector<std::string> found;
    int files = 0;
    for (const char* folder : {"platform", "app", "common", "smartcard", "service"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(QUILMO_SOURCE_DIR) / folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h") continue;
            const std::string relative = fs::relative(entry.path(), QUILMO_SOURCE_DIR).string();
            // The dialog test driver is linked into tests only.
            if (relative.rfind("platform/ui/driver/", 0) == 0) continue;
            ++files;
            std::ifstream in(entry.path());
            for (std::string text; std::getline(in, text);) {
                if (!std::regex_search(text, modalLoop)) continue;
                const std::string trimmed = std::regex_replace(text, std::regex(R"(^\s+|\s+$)"), "");
                if (trimmed.rfind("//", 0) == 0) continue;
                if (std::find(allowed.begin(), allowed.end(), std::pair{relative, trimmed}) == allowed.end())
                    found.push_back(relative + ": " + trimmed);
            }
        }
    }
    EXPECT_GT(files, 100);
    EXPECT_EQ(found, std::vector<std::string>{});
}

}  // namespace

// The fatal-error report and its box: written before the box is made, never a second box, a box
// that cannot reach the screen ends the process, and what the box needs is there
// where memory has run out.
#include "app/morwick_app.h"
#include "app/renewal_state.h"
#include "common/diagnostics.h"

#include "test_support.h"
#include "never_painted.h"

#include <platform/dialog_driver.h>
#include <platform/window_watch.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProxyStyle>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using platform::testing::DialogDriver;
using platform::testing::ModalWindow;
using quilmo::apptest::boxThatNeverShows;
using quilmo::apptest::callWithoutExceptions;
using quilmo::apptest::NeverPaintedBecause;
using quilmo::apptest::throwBadAlloc;
using quilmo::apptest::WindowsNeverPainted;

const char* const kFirstReport = "Unexpected system error:\nFirst failure\n\nPlease contact your software manufacturer";
const char* const kSecondReport =
    "Unexpected system error:\nSecond failure\n\nPlease contact your software manufacturer";
const char* const kNothingSent = "Renewal: nothing sent, nothing written to the card.";
const char* const kOutOfMemoryReport =
    "Unexpected system error:\nOut of memory\n\nPlease contact your software manufacturer";

// The ways a report begins, each with the report it makes.
struct Failure {
    const char* name;
    void (*fail)();
    const char* report;
};

const Failure kFirstFailures[] = {
    {"check_fatal", [] { checkFatal(0, "First %s", "failure"); }, kFirstReport},
    {"show_fatal_report", [] { showFatalReport("First failure"); }, kFirstReport},
    // Thrown, not a failed operator new: the address sanitizer's allocator would end that itself.
    {"out_of_memory", [] { callWithoutExceptions(throwBadAlloc); }, kOutOfMemoryReport},
};

// Runs on the application's thread once it is back in its event loop (the box's).
void laterOnTheApplicationThread(void (*call)()) { QMetaObject::invokeMethod(qApp, call, Qt::QueuedConnection); }

// An allocation that cannot be met, as the new-handler sees it.
void runOutOfMemory() { std::get_new_handler()(); }

class FatalReport : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // The child's own folder (threadsafe death tests run the test again): the trace log is there.
    quilmo::apptest::PrivateEnvironment private_;
    quilmo::test::ScopedEnvironment environment_;
};

// Every report is on standard error and in the trace log before its box is made: a process
// that ends while the box is on screen (by the script here) leaves it there.
TEST_F(FatalReport, IsWrittenToStandardErrorAndTheTraceLogBeforeItsBox) {
    for (const Failure& failure : kFirstFailures) {
        SCOPED_TRACE(failure.name);
        static const Failure* current = nullptr;
        current = &failure;
        EXPECT_EXIT(
            {
                alarm(30);
                protectProcess();
                DialogDriver driver;
                driver.run(
                    [] { current->fail(); },
                    [](DialogDriver& d) {
                        const ModalWindow box = d.waitForModal(std::chrono::seconds(10));
                        if (!box.valid()) _exit(6);
                        if (box.messageText() != current->report) _exit(7);
                        if (quilmo::apptest::readFile("log/trace.log").find(current->report) == std::string::npos)
                            _exit(8);
                        _exit(0);
                    });
                _exit(5);
            },
            ::testing::ExitedWithCode(0), failure.report)
            << "6: no box; 7: another text; 8: not in the trace log";
    }
}

// A report that begins while a box is on screen, on the box's thread (its own failure inside
// the box) or on another, is written and ends the process with exit code 1; no second box.
TEST_F(FatalReport, OneThatBeginsWhileABoxIsShownIsWrittenAndEndsWithoutABox) {
    const Failure seconds[] = {
        {"check_fatal_on_the_box_thread",
         [] { laterOnTheApplicationThread([] { checkFatal(0, "Second %s", "failure"); }); }, kSecondReport},
        {"check_fatal_on_another_thread", [] { std::thread([] { checkFatal(0, "Second failure"); }).detach(); },
         kSecondReport},
        {"out_of_memory_on_the_box_thread", [] { laterOnTheApplicationThread(runOutOfMemory); }, kOutOfMemoryReport},
        {"out_of_memory_on_another_thread", [] { std::thread(runOutOfMemory).detach(); }, kOutOfMemoryReport},
    };
    for (const Failure& first : {kFirstFailures[0], kFirstFailures[2]}) {
        for (const Failure& second : seconds) {
            SCOPED_TRACE(std::string(first.name) + " then " + second.name);
            static const Failure* firstNow = nullptr;
            static const Failure* secondNow = nullptr;
            firstNow = &first;
            secondNow = &second;
            EXPECT_EXIT(
                {
                    alarm(30);
                    protectProcess();
                    DialogDriver driver;
                    driver.run([] { firstNow->fail(); },
                               [](DialogDriver& d) {
                                   if (!d.waitForModal(std::chrono::seconds(10)).valid()) _exit(6);
                                   secondNow->fail();
                                   if (d.waitForModal(std::chrono::seconds(3)).valid()) _exit(7);
                                   _exit(8);
                               });
                    _exit(5);
                },
                ::testing::ExitedWithCode(1), std::string(first.report) + ".*" + second.report)
                << "6: no first box; 7: a second box; 8: the process went on";
        }
    }
}

// A report whose box cannot reach the screen ends the process with exit code 1, after the grace
// and not long after it, naming the box and why: a real box of the toolkit made and waited on but
// never painted, its picture not made (Qt says so), and the out-of-memory report's box that
// never comes to be (its toolkit waits for a lock for ever), memory having run out. The program
// gives such a box 5 seconds.
TEST_F(FatalReport, OneWhoseBoxCannotReachTheScreenEndsTheProcessAfterTheGrace) {
    EXPECT_EQ(platform::kGraceAfterEvidence, std::chrono::seconds(5));
    for (const bool realBox : {false, true}) {
        for (const std::chrono::milliseconds time : {std::chrono::milliseconds(1000), platform::kGraceAfterEvidence}) {
            SCOPED_TRACE(std::string(realBox ? "never painted, " : "never made, ") + std::to_string(time.count()) +
                         " ms");
            static std::chrono::milliseconds timeNow;
            static bool realBoxNow = false;
            timeNow = time;
            realBoxNow = realBox;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EXIT(
                {
                    // A hang ends by the alarm, not by exit code 1.
                    alarm(40);
                    protectProcess();
                    if (timeNow != platform::kGraceAfterEvidence) platform::setGraceAfterEvidence(timeNow);
                    DialogDriver driver;
                    if (!realBoxNow) {
                        // On the application's thread, where the report makes its box.
                        driver.run(
                            [] {
                                platform::setMessageBoxBackend(boxThatNeverShows);
                                callWithoutExceptions(throwBadAlloc);
                            },
                            [](DialogDriver&) {
                                std::this_thread::sleep_for(std::chrono::seconds(30));
                                _exit(7);
                            });
                        _exit(5);
                    }
                    WindowsNeverPainted neverPainted("Error");
                    qApp->installEventFilter(&neverPainted);
                    driver.run([] { checkFatal(0, "First failure"); },
                               [](DialogDriver& d) {
                                   if (!d.waitForModal(std::chrono::seconds(10)).valid()) _exit(6);
                                   std::this_thread::sleep_for(std::chrono::seconds(30));
                                   _exit(7);
                               });
                    _exit(5);
                },
                ::testing::ExitedWithCode(1),
                realBox
                    ? std::string(kFirstReport) +
                          "\n(.*\n)*Window not on screen, Qt could not allocate a picture: \"Error\"\n" + kNothingSent
                    : std::string(kOutOfMemoryReport) + "\nWindow not on screen, memory has run out: \"Error\"\n" +
                          kNothingSent)
                << "6: no box made; 7: the process went on";
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_GE(took, time);
            EXPECT_LT(took, time + std::chrono::seconds(8));
        }
    }
}

// A report's box that is never painted while nothing says it cannot be (a display that is
// stopped) is waited for past the grace: the user sees the report once the display is back.
TEST_F(FatalReport, OneWhoseBoxIsNotPaintedWithoutEvidenceIsWaitedFor) {
    for (const bool realBox : {false, true}) {
        SCOPED_TRACE(realBox ? "never painted" : "never made");
        static bool realBoxNow = false;
        realBoxNow = realBox;
        EXPECT_EXIT(
            {
                alarm(40);
                protectProcess();
                platform::setGraceAfterEvidence(std::chrono::seconds(1));
                if (!realBoxNow) {
                    platform::setMessageBoxBackend([](HWND, const char*, const char*, unsigned) -> int {
                        std::this_thread::sleep_for(std::chrono::seconds(4));
                        _exit(0);
                    });
                    checkFatal(0, "First failure");
                    _exit(5);
                }
                DialogDriver driver;
                WindowsNeverPainted neverPainted("Error", NeverPaintedBecause::Unknown);
                qApp->installEventFilter(&neverPainted);
                driver.run([] { checkFatal(0, "First failure"); },
                           [](DialogDriver& d) {
                               if (!d.waitForModal(std::chrono::seconds(10)).valid()) _exit(6);
                               std::this_thread::sleep_for(std::chrono::seconds(4));
                               _exit(0);
                           });
                _exit(5);
            },
            ::testing::ExitedWithCode(0), kFirstReport)
            << "5: the box ended; 6: no box made";
    }
}

// After an ordinary box was shown, answered and closed, a report's box that cannot reach the
// screen (a real one never painted, its picture not made, or the out-of-memory report's that
// never comes to be) still ends the process.
TEST_F(FatalReport, AfterAnOrdinaryBoxWasClosedAReportBoxThatCannotShowStillEnds) {
    struct Row {
        const char* name;
        void (*before)();  // before the report, once the ordinary box is closed
        void (*report)();
        std::string lines;
    };
    const Row rows[] = {
        {"never_painted", [] { qApp->installEventFilter(new WindowsNeverPainted("Error")); },
         [] { checkFatal(0, "First failure"); },
         std::string(kFirstReport) + "\n(.*\n)*Window not on screen, Qt could not allocate a picture: \"Error\"\n" +
             kNothingSent},
        {"never_made", [] { platform::setMessageBoxBackend(boxThatNeverShows); },
         [] { callWithoutExceptions(throwBadAlloc); },
         std::string(kOutOfMemoryReport) + "\nWindow not on screen, memory has run out: \"Error\"\n" + kNothingSent},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        static const Row* current = nullptr;
        current = &row;
        EXPECT_EXIT(
            {
                alarm(40);
                protectProcess();
                platform::setGraceAfterEvidence(std::chrono::seconds(1));
                DialogDriver driver;
                driver.run(
                    [] {
                        MessageBoxA(nullptr, "Ordinary", "quilmo", MB_OK);
                        current->before();
                        current->report();
                    },
                    [](DialogDriver& d) {
                        const ModalWindow ordinary = d.waitForModal(std::chrono::seconds(10));
                        if (!ordinary.valid()) _exit(6);
                        // Answered after the grace: its watch ended when it was on screen.
                        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                        ordinary.click(IDOK);
                        std::this_thread::sleep_for(std::chrono::seconds(30));
                        _exit(7);
                    });
                _exit(5);
            },
            ::testing::ExitedWithCode(1), row.lines)
            << "6: no ordinary box; 7: the process went on";
    }
}

// A report once the card has been written, or the issued certificates saved, says after the
// report where the renewal stands (no window may ever tell it); before that, the report alone.
TEST_F(FatalReport, AfterTheCardWasWrittenAReportSaysWhereTheRenewalStands) {
    struct Row {
        const char* name;
        RenewalState state;
        const char* line;  // null: none
    };
    const Row rows[] = {
        {"nothing_sent", RenewalState::NothingSent, nullptr},
        {"requests_sent", RenewalState::RequestsSent, nullptr},
        {"signature_certificate_written", RenewalState::SignatureCertificateWritten,
         "Renewal: the new digital signature certificate written to the card."},
        {"both_written", RenewalState::BothCertificatesWritten, "Renewal: both new certificates written to the card."},
        {"saved", RenewalState::IssuedCertificatesSaved, "Renewal: the issued certificates are saved in /saved/here."},
    };
    for (const Failure& failure : kFirstFailures) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(failure.name) + " " + row.name);
            static const Failure* currentFailure = nullptr;
            static const Row* current = nullptr;
            currentFailure = &failure;
            current = &row;
            // The child (this test run again, with a folder of its own) writes its trace where
            // this one reads it.
            if (getenv("QUILMO_TEST_TRACE_FOLDER") == nullptr)
                environment_.set("QUILMO_TEST_TRACE_FOLDER", private_.workFolder().string());
            std::filesystem::remove(private_.workFolder() / "log" / "trace.log");
            EXPECT_EXIT(
                {
                    alarm(30);
                    if (chdir(getenv("QUILMO_TEST_TRACE_FOLDER")) != 0) _exit(3);
                    protectProcess();
                    setRenewalState(current->state, "/saved/here");
                    // A box answered at once.
                    platform::setMessageBoxBackend([](HWND, const char*, const char*, unsigned) { return IDOK; });
                    currentFailure->fail();
                    _exit(5);
                },
                ::testing::ExitedWithCode(1),
                row.line != nullptr ? std::string(failure.report) + "\n" + row.line + "\n$"
                                    : std::string(failure.report) + "\n$");
            const std::string trace = private_.traceLog();
            EXPECT_EQ(trace.find("Renewal: ") != std::string::npos, row.line != nullptr) << trace;
        }
    }
}

// A box that is on screen waits for the user, however long after the grace that is.
TEST_F(FatalReport, ABoxOnScreenWaitsForTheUserPastTheGrace) {
    EXPECT_EXIT(
        {
            alarm(30);
            protectProcess();
            platform::setGraceAfterEvidence(std::chrono::seconds(2));
            DialogDriver driver;
            driver.run([] { checkFatal(0, "First failure"); },
                       [](DialogDriver& d) {
                           const ModalWindow box = d.waitForModal(std::chrono::seconds(10));
                           if (!box.valid()) _exit(6);
                           std::this_thread::sleep_until(box.shownAt() + std::chrono::seconds(4));
                           if (!box.valid()) _exit(7);
                           _exit(0);
                       });
            _exit(5);
        },
        ::testing::ExitedWithCode(0), kFirstReport)
        << "6: no box; 7: the box went";
}

// A style whose icons cannot be had any more, the error icon's and the buttons' (it gives
// buttons icons): each look-up runs out of memory, as the icon theme's did (inside the
// settings it reads, under their lock).
class StyleWithoutItsIcons : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override {
        if (icon == SP_MessageBoxCritical || icon == SP_DialogOkButton) runOutOfMemory();
        return QProxyStyle::standardIcon(icon, option, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

// The report's box shows its icon and its button without looking them up: they are made at
// start-up.
TEST_F(FatalReport, ItsBoxShowsTheIconsMadeAtStartUp) {
    EXPECT_EXIT(
        {
            alarm(30);
            protectProcess();
            DialogDriver driver;
            QApplication::setStyle(new StyleWithoutItsIcons);
            driver.run([] { checkFatal(0, "First failure"); },
                       [](DialogDriver& d) {
                           if (!d.waitForModal(std::chrono::seconds(10)).valid()) _exit(6);
                           bool iconShown = false;
                           QMetaObject::invokeMethod(
                               qApp,
                               [&] {
                                   const auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                                   iconShown = box != nullptr && !box->iconPixmap().isNull();
                               },
                               Qt::BlockingQueuedConnection);
                           _exit(iconShown ? 0 : 7);
                       });
            _exit(5);
        },
        ::testing::ExitedWithCode(0), kFirstReport)
        << "1: the icon was looked up at the report; 6: no box; 7: no icon";
}

#if !defined(__SANITIZE_ADDRESS__)
// (The address sanitizer's allocator ends the process itself where memory runs out.)

// Takes every block of the address space that is left, down to the smallest (malloc: the
// new-handler is not called), and keeps them. Each goes to a volatile pointer: an allocation
// whose result is never used may be removed by the optimiser.
void useUpTheAddressSpace() {
    static void* volatile kept = nullptr;
    for (std::size_t size = std::size_t{1} << 20; size >= 16; size /= 2) {
        do {
            kept = std::malloc(size);
        } while (kept != nullptr);
    }
}

// Ends the process with exit code 0 when the out-of-memory report's box is painted. Made while
// there is memory; it looks without taking any (the driver's own thread would need some).
class OutOfMemoryBoxPainted : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const auto* box = qobject_cast<QMessageBox*>(object);
            if (box != nullptr && box->text() == QLatin1String(kOutOfMemoryReport)) _exit(0);
        }
        return false;
    }
};

#endif

// Where memory has run out for real, the out-of-memory report still has its box: the memory
// held back from the start is given back for it.
TEST_F(FatalReport, AnOutOfMemoryReportHasItsBoxWhenNoMemoryIsLeft) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator reports and ends the process itself";
#else
    EXPECT_EXIT(
        {
            alarm(30);
            protectProcess();
            const DialogDriver application;
            OutOfMemoryBoxPainted painted;
            qApp->installEventFilter(&painted);
            quilmo::apptest::limitAddressSpaceToCurrentUsePlus(rlim_t{32} << 20);
            useUpTheAddressSpace();
            void* volatile more = ::operator new(64);
            ::operator delete(more);
            _exit(5);
        },
        ::testing::ExitedWithCode(0), kOutOfMemoryReport)
        << "1: no box; 5: memory was left";
#endif
}

}  // namespace

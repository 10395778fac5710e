// What the program sets up for its own process: the service call's signal handlers, which take
// the credential files with them, and the end through the fatal-error report when memory runs out.
#include "app/credentials.h"
#include "app/morwick_app.h"
#include "app/tls_trust.h"
#include "common/diagnostics.h"

#include "test_support.h"

#include <platform/dialog_driver.h>
#include <platform/window_watch.h>

#include <gtest/gtest.h>

#include <QPainter>
#include <QPixmap>
#include <QThread>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using quilmo::apptest::allocateTheImpossible;
using quilmo::apptest::callWithoutExceptions;
using quilmo::apptest::limitAddressSpaceToCurrentUsePlus;
using quilmo::apptest::throwBadAlloc;

void noteSignal(int) {}

struct sigaction dispositionOf(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action;
}

void setDisposition(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Each signal that ends the process, handled or by default before the call, is the guard's
// during it and what it was after; one the process ignores stays ignored throughout.
TEST(CredentialFilesGuard, HoldsTheSignalsOnlyWhileItLivesAndLeavesIgnoredOnesAlone) {
    struct Row {
        int signal;
        void (*before)(int);
        bool takenOver;
    };
    for (const Row& row : {Row{SIGTERM, SIG_DFL, true}, Row{SIGINT, noteSignal, true}, Row{SIGHUP, SIG_IGN, false},
                           Row{SIGQUIT, SIG_DFL, true}, Row{SIGSEGV, noteSignal, true}, Row{SIGUSR2, SIG_DFL, true},
                           Row{SIGSYS, SIG_DFL, true}, Row{SIGPIPE, SIG_IGN, false}, Row{SIGRTMIN, SIG_DFL, true},
                           Row{SIGRTMAX, SIG_DFL, true}}) {
        SCOPED_TRACE(strsignal(row.signal));
        const struct sigaction original = dispositionOf(row.signal);
        setDisposition(row.signal, row.before);
        {
            CredentialFilesGuard guard;
            EXPECT_EQ(dispositionOf(row.signal).sa_handler != row.before, row.takenOver);
        }
        EXPECT_EQ(dispositionOf(row.signal).sa_handler, row.before);
        sigaction(row.signal, &original, nullptr);
    }
}

void endWith42(int) { _exit(42); }

// A crash signal that had a handler of its own (a sanitizer's report) still gets it, after the
// guard's removal; any other signal ends the process by its default action.
TEST(CredentialFilesGuard, ACrashSignalKeepsItsOwnHandlerOthersEndByTheirDefault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        int signal;
        bool ownHandlerKept;
    };
    for (const Row& row : {Row{SIGSEGV, true}, Row{SIGBUS, true}, Row{SIGFPE, true}, Row{SIGILL, true},
                           Row{SIGABRT, true}, Row{SIGTERM, false}, Row{SIGUSR1, false}, Row{SIGTRAP, false}}) {
        SCOPED_TRACE(strsignal(row.signal));
        const auto sendUnderTheGuard = [&] {
            setDisposition(row.signal, endWith42);
            CredentialFilesGuard guard;
            kill(getpid(), row.signal);
        };
        if (row.ownHandlerKept) {
            EXPECT_EXIT(sendUnderTheGuard(), ::testing::ExitedWithCode(42), "");
        } else {
            EXPECT_EXIT(sendUnderTheGuard(), ::testing::KilledBySignal(row.signal), "");
        }
    }
}

// A credential file is registered before its creation returns and before anything is written
// to it. A signal that arrives in between, on the creating thread or sent to the process while
// another thread can take it, acts only once the file is registered: the file goes with the
// process.
class CredentialFileCreation : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(temporary());
        env_.set("TMPDIR", temporary().string());
        std::ofstream(private_.root / "hklm.reg")
            << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Tarvel\\Quilmo]\n"
            << "\"CaText\"=\"Q0EgY2VydGlmaWNhdGVz\"\n";
        loadCredentials();
    }
    std::filesystem::path temporary() const { return private_.root / "tmp"; }
    static int filesIn(const std::filesystem::path& folder) {
        int count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
        return count;
    }

    quilmo::apptest::PrivateEnvironment private_;
    quilmo::test::ScopedEnvironment env_;
};

TEST_F(CredentialFileCreation, ASignalBetweenCreationAndRegistrationActsOnceTheFileIsRegistered) {
    // Forked as the test stands: the child makes its file in this test's temporary folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Row {
        const char* name;
        void (*inTheWindow)();
    };
    const Row rows[] = {
        {"raised_on_the_creating_thread", [] { raise(SIGTERM); }},
        {"sent_to_the_process",
         [] {
             kill(getpid(), SIGTERM);
             // The other thread takes it now, while this one is still between the two.
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
         }},
    };
    static std::filesystem::path folder;
    folder = temporary();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(
            {
                // A thread that takes what the creating one blocks.
                std::thread([] { pause(); }).detach();
                CredentialFilesGuard guard;
                static void (*act)() = nullptr;
                act = row.inTheWindow;
                credentialFileCreatedHook = [] {
                    if (filesIn(folder) != 1) _exit(3);  // not between creation and registration
                    act();
                };
                delete[] extractCaFile();
                std::this_thread::sleep_for(std::chrono::seconds(10));
                _exit(4);
            },
            ::testing::KilledBySignal(SIGTERM), "");
        EXPECT_EQ(filesIn(temporary()), 0);
    }
}

// A fatal report whose box cannot reach the screen (evidence says so while it waits) ends the
// process as every other end does: the credential files go with it.
TEST_F(CredentialFileCreation, AReportBoxThatCannotReachTheScreenEndsWithoutTheFiles) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            alarm(20);
            protectProcess();
            platform::setGraceAfterEvidence(std::chrono::milliseconds(500));
            const CredentialFilesGuard guard;
            if (extractCaFile() == nullptr) _exit(2);
            platform::setMessageBoxBackend(quilmo::apptest::boxThatNeverShows);
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                platform::noteWindowEvidence(platform::WindowEvidence::QtNoPicture);
            }).detach();
            checkFatal(0, "Token %s", "gone");
            _exit(5);
        },
        ::testing::ExitedWithCode(1),
        "Token gone\n(.*\n)*Window not on screen, Qt could not allocate a picture: \"Error\"");
    EXPECT_EQ(filesIn(temporary()), 0);
}

// In a child: a credential file made in a full folder. Exit code 0 when none is given, nothing
// of it is left and the reason is the system's.
[[noreturn]] void extractIntoAFullFolder(const std::filesystem::path& folder) {
    if (!quilmo::apptest::mountSmallFileSystem(folder, "full").empty()) _exit(2);
    if (extractCaFile() != nullptr) _exit(3);
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left += entry.path().filename() != "filler";
    if (left != 0) _exit(4);
    if (credentialFailure() !=
        "Cannot write the TLS CA certificates file in " + folder.string() + ": No space left on device")
        _exit(5);
    _exit(0);
}

// A file that was made but could not be written to the end (the close reports the full file
// system) is removed again.
TEST_F(CredentialFileCreation, AFileThatCannotBeWrittenIsNotLeft) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(extractIntoAFullFolder(temporary()), ::testing::ExitedWithCode(0), "")
        << "2: no file system of its own; 3: a file given; 4: a file left; 5: another reason";
}

// Once an end of the process has begun, no credential file is made any more.
TEST_F(CredentialFileCreation, AFileWhoseCreationStartsAfterAnEndHasBegunIsNotMade) {
    GTEST_FLAG_SET(death_test_style, "fast");
    static std::filesystem::path folder;
    folder = temporary();
    EXPECT_EXIT(
        {
            removeCredentialFilesAtEnd();
            char* path = extractCaFile();
            _exit(path == nullptr && filesIn(folder) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(filesIn(temporary()), 0);
}

// The signals that the design document lists as guarded, by their names, and the real-time ones.
std::set<int> signalsTheDesignGuards() {
    std::ifstream in(QUILMO_DESIGN_DOC);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string start = "every signal whose default action ends the program (";
    const std::size_t from = text.find(start);
    const std::size_t to = text.find("the real-time", from);
    std::set<int> guarded;
    if (from == std::string::npos || to == std::string::npos) return guarded;
    const std::string list = text.substr(from + start.size(), to - from - start.size());
    for (int signal = 1; signal < SIGRTMIN; ++signal) {
        const char* abbreviation = sigabbrev_np(signal);
        if (abbreviation == nullptr) continue;
        // The C library names SIGIO by its other name.
        const std::string names = signal == SIGIO ? "IO|POLL" : abbreviation;
        if (std::regex_search(list, std::regex("\\bSIG(" + names + ")\\b"))) guarded.insert(signal);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) guarded.insert(signal);
    return guarded;
}

// In a child: a credential file made under the guard, then the signal raised. Exit code 3 when
// the guard left the signal as it was.
[[noreturn]] void guardAndRaise(int signal) {
    // As a process started with the default dispositions and nothing blocked.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    for (int other = 1; other <= SIGRTMAX; ++other) std::signal(other, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const CredentialFilesGuard guard;
    char* path = extractCaFile();
    if (path == nullptr) _exit(2);
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    if (now.sa_handler == SIG_DFL) {
        unlink(path);
        _exit(3);
    }
    raise(signal);
    _exit(4);
}

// Every signal from 1 to SIGRTMAX while a credential file exists: one the design document lists removes
// the file and ends the process by itself; any other is left as it was (SIGKILL and SIGSTOP
// cannot be caught).
TEST_F(CredentialFileCreation, EverySignalTheDesignListsRemovesTheFilesAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::set<int> guarded = signalsTheDesignGuards();
    EXPECT_GE(guarded.size(), 22u + static_cast<std::size_t>(SIGRTMAX - SIGRTMIN + 1)) << "the design document's list";
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        SCOPED_TRACE(std::to_string(signal) + " " + (sigabbrev_np(signal) ? sigabbrev_np(signal) : "RT"));
        const auto ended = [&](int status) {
            return guarded.count(signal) != 0 ? WIFSIGNALED(status) && WTERMSIG(status) == signal
                                              : WIFEXITED(status) && WEXITSTATUS(status) == 3;
        };
        EXPECT_EXIT(guardAndRaise(signal), ended, "");
        EXPECT_EQ(filesIn(temporary()), 0);
    }
}

// The allocation that cannot be met: the fatal report on standard error (no box without the
// application's windows) and exit code 1, never an abort.
TEST(ProcessProtection, AnAllocationThatCannotBeMetEndsThroughTheFatalReport) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator reports and ends the process itself";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            protectProcess();
            allocateTheImpossible();
        },
        ::testing::ExitedWithCode(1),
        "Unexpected system error:\nOut of memory\n\nPlease contact your software manufacturer");
#endif
}

// From any thread, and under the lock that an exit handler takes, a failed allocation ends the
// process with exit code 1 in bounded time: no box off the application's thread, no exit
// handler that could wait for the lock. (The address sanitizer's allocator reports such an
// allocation itself and ends with its own exit code 1.)
TEST(ProcessProtection, AFailedAllocationOnAnyThreadEndsWithExitCode1InBoundedTime) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
    const char* const report = "exceeds maximum supported size";
#else
    const char* const report = "Unexpected system error:\nOut of memory\n\nPlease contact your software manufacturer";
#endif
    struct Row {
        const char* name;
        void (*allocate)();
    };
    const Row rows[] = {
        {"worker_thread", [] { std::thread(allocateTheImpossible).join(); }},
        {"under_the_exit_handlers_lock", [] { runUnderTrustStoreLock(allocateTheImpossible); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EXIT(
            {
                // A hang ends by the alarm, not by exit code 1.
                alarm(20);
                protectProcess();
                const TrustStorePreload preload;
                row.allocate();
            },
            ::testing::ExitedWithCode(1), report);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

// A std::bad_alloc that nothing catches, thrown without the new-handler (as Qt throws its own),
// ends as a failed allocation does, on any thread: the report, exit code 1, never an abort.
TEST(ProcessProtection, AnUncaughtBadAllocOnAnyThreadEndsThroughTheFatalReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* name;
        void (*end)();
    };
    const Row rows[] = {
        {"this_thread", [] { callWithoutExceptions(throwBadAlloc); }},
        {"worker_thread", [] { std::thread(throwBadAlloc).join(); }},
        {"under_the_exit_handlers_lock", [] { runUnderTrustStoreLock([] { callWithoutExceptions(throwBadAlloc); }); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(
            {
                alarm(20);
                protectProcess();
                row.end();
            },
            ::testing::ExitedWithCode(1),
            "Unexpected system error:\nOut of memory\n\nPlease contact your software manufacturer");
    }
}

// Any other exception that nothing catches still ends as it always did.
TEST(ProcessProtection, AnUncaughtExceptionOfAnotherKindStillAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            protectProcess();
            callWithoutExceptions([] { throw std::out_of_range("elsewhere"); });
        },
        ::testing::KilledBySignal(SIGABRT), "out_of_range");
}

// While the report is under way, a library that aborts or crashes on its own failed allocation
// on another thread (glib aborts) ends the process the same way: exit code 1, no signal.
TEST(ProcessProtection, AnAbortOrCrashElsewhereWhileTheReportIsShownEndsWithExitCode1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* name;
        void (*end)();
    };
    const Row rows[] = {
        {"abort", [] { std::abort(); }},
        {"crash", [] { raise(SIGSEGV); }},
        {"bus_error", [] { raise(SIGBUS); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        static void (*end)() = nullptr;
        end = row.end;
        EXPECT_EXIT(
            {
                alarm(20);
                protectProcess();
                platform::testing::DialogDriver driver;
                // Thrown, not a failed operator new: the address sanitizer's allocator would end that itself.
                driver.run([] { callWithoutExceptions(throwBadAlloc); },
                           [](platform::testing::DialogDriver& d) {
                               if (!d.waitForModal(std::chrono::seconds(10)).valid()) _exit(6);  // no box
                               end();
                           });
                _exit(5);
            },
            ::testing::ExitedWithCode(1),
            "Unexpected system error:\nOut of memory\n\nPlease contact your software manufacturer");
    }
}

// A library that uses what its failed malloc gave crashes, and glib aborts, before anything
// was reported: where memory has run out, that ends as out of memory does (the report, exit
// code 1); with memory left, a crash or an abort ends as it would have.
TEST(ProcessProtection, ACrashOrAbortWhereMemoryHasRunOutEndsWithTheOutOfMemoryReport) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator never gives null: it reports and ends the process itself";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* name;
        void (*end)();
        bool memoryLeft;
        int signal;
    };
    const Row rows[] = {
        {"write_through_a_failed_malloc",
         [] {
             // Volatile, so that the optimiser keeps the write.
             volatile char* volatile block = static_cast<char*>(std::malloc(std::size_t{64} << 20));
             block[0] = 1;
         },
         false, SIGSEGV},
        {"abort_on_a_failed_malloc",
         [] {
             if (std::malloc(std::size_t{64} << 20) == nullptr) std::abort();
         },
         false, SIGABRT},
        {"bus_error", [] { raise(SIGBUS); }, false, SIGBUS},
        {"crash_with_memory_left", [] { raise(SIGSEGV); }, true, SIGSEGV},
        {"abort_with_memory_left", [] { std::abort(); }, true, SIGABRT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto ended = [&](int status) {
            return row.memoryLeft ? WIFSIGNALED(status) && WTERMSIG(status) == row.signal
                                  : WIFEXITED(status) && WEXITSTATUS(status) == 1;
        };
        EXPECT_EXIT(
            {
                alarm(20);
                protectProcess();
                if (!row.memoryLeft) limitAddressSpaceToCurrentUsePlus(rlim_t{8} << 20);
                row.end();
                _exit(5);
            },
            ended,
            row.memoryLeft ? ""
                           : "Unexpected system error:\nOut of memory\n\nPlease contact your software manufacturer");
    }
#endif
}

// Qt says that a paint device has no engine both for a window whose image could not be
// allocated and for an empty picture: the second, with memory to spare, goes on.
TEST(ProcessProtection, APaintOnAnEmptyPictureIsNotTakenForLackOfMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);
            protectProcess();
            platform::testing::DialogDriver driver;
            driver.run(
                [] {
                    QPixmap empty;
                    QPainter painter(&empty);
                },
                [](platform::testing::DialogDriver&) {});
            _exit(7);
        },
        ::testing::ExitedWithCode(7), "Paint device returned engine == 0");
}

// A thread that cannot be created ends the program with the "Out of memory" report and exit
// code 1: one of Qt's (here: no room for its stack), which Qt reports and then may wait for for
// ever (Qt holds the thread's lock while it reports, so no box is shown), and a std::thread,
// whose constructor throws where nothing catches it.
TEST(ProcessProtection, AThreadThatCannotBeCreatedEndsWithTheOutOfMemoryReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* name;
        void (*start)();
    };
    const Row rows[] = {
        {"qt_thread",
         [] {
             platform::testing::DialogDriver driver;
             driver.run(
                 [] {
                     limitAddressSpaceToCurrentUsePlus(rlim_t{1} << 30);
                     QThread* thread = QThread::create([] {});
                     thread->setStackSize(0xF0000000u);
                     thread->start();
                 },
                 [](platform::testing::DialogDriver& d) {
                     if (d.waitForModal(std::chrono::seconds(3)).valid()) _exit(6);  // a box
                 });
         }},
        // What std::thread's constructor throws when it cannot create its thread.
        {"std_thread",
         [] {
             callWithoutExceptions(
                 [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(
            {
                alarm(20);
                protectProcess();
                row.start();
                _exit(5);
            },
            ::testing::ExitedWithCode(1),
            "Unexpected system error:\nOut of memory\n\nPlease contact your software manufacturer");
    }
}

}  // namespace

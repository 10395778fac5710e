// What the program sets up for its own process: the service call's signal handlers, which take
// the credential files with them, and the end through the fatal-error report when memory runs out.
#include "app/credentials.h"
#include "app/morwick_app.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include <signal.h>

namespace {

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

// Each of the three signals, handled or by default before the call, is the guard's during it
// and what it was after; one the process ignores stays ignored throughout.
TEST(CredentialFilesGuard, HoldsTheSignalsOnlyWhileItLivesAndLeavesIgnoredOnesAlone) {
    struct Row {
        int signal;
        void (*before)(int);
        bool takenOver;
    };
    for (const Row& row : {Row{SIGTERM, SIG_DFL, true}, Row{SIGINT, noteSignal, true}, Row{SIGHUP, SIG_IGN, false}}) {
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

// The allocation that cannot be met: the report's box (printed to standard error without a
// display) and exit code 1, never an abort.
TEST(ProcessProtection, AnAllocationThatCannotBeMetEndsThroughTheFatalReport) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator reports and ends the process itself";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    volatile std::size_t size = std::numeric_limits<std::ptrdiff_t>::max();
    EXPECT_EXIT(
        {
            protectProcess();
            static_cast<void>(::operator new(size));
        },
        ::testing::ExitedWithCode(1),
        "Unexpected system error:\nOut of memory\n\nPlease contact your software manufacturer");
#endif
}

}  // namespace

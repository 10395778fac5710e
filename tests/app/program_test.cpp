// The program quilmo itself, started as a process against a SoftHSM2 card: its own main(),
// application object and resources bring it to the ready main dialog.
#include "card_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using quilmo::apptest::PrivateEnvironment;
using quilmo::test::ScopedEnvironment;

TEST(Program, StartsOnTheCardAndWaitsInTheMainDialog) {
    PrivateEnvironment env;
    ScopedEnvironment guard;
    guard.set("LC_ALL", "C");
    guard.set("QT_QPA_PLATFORM", "offscreen");
    const quilmo::testing::Card card = quilmo::testing::makeCard(env.root / "card");
    std::filesystem::copy_file(card.libp11Ini, env.workFolder() / "libp11.ini");

    char program[] = QUILMO_PROGRAM;
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);

    // The start-up ends with the expiry line; then the dialog waits for the user.
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ready = env.traceLog().find("Expiry date: ") != std::string::npos;
        int status = 0;
        if (!ready && waitpid(pid, &status, WNOHANG) == pid) {
            FAIL() << "the program ended during its start-up, status " << status;
        }
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program did not stay in its main dialog";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);

    ASSERT_TRUE(ready) << env.traceLog();
    const std::vector<std::string> lines = env.traceLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "---------- Application entry ---------");
    EXPECT_EQ(lines[1], "Loading PKCS#11 library...");
    EXPECT_NE(env.traceLog().find("First name: Ana\n"), std::string::npos);
}

}  // namespace

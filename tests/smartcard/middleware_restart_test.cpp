#include "smartcard/middleware.h"

#include "card_test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using quilmo::test::containsInOrder;
using quilmo::test::ScopedEnvironment;
using quilmo::test::traceLines;
using quilmo::testing::ScratchDirectory;

namespace {

// The restart ends every "Personal.exe" of the user, so restart tests running in parallel
// would end each other's stand-ins (even before a stand-in has noted its start) where the
// test launcher cannot give each test a PID namespace of its own. A lock shared by all test
// processes runs them one at a time.
class PersonalProcessLock {
public:
    PersonalProcessLock() : fd_(open("/tmp/quilmo-personal-exe-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~PersonalProcessLock() {
        if (fd_ >= 0) close(fd_);
    }
    PersonalProcessLock(const PersonalProcessLock&) = delete;
    PersonalProcessLock& operator=(const PersonalProcessLock&) = delete;

private:
    int fd_;
};

// Every check here rests on what the stand-in wrote when it started, not on it running.
class MiddlewareRestart : public ::testing::Test {
protected:
    void SetUp() override {
        install_ = scratch_.path() / "Nexus Personal";
        fs::create_directories(install_);
        // The stand-in notes its process number and working folder, then runs until ended,
        // this test's process is gone, or a minute has passed.
        std::ofstream(install_ / "Personal.exe")
            << "#!/bin/sh\necho \"$$ $(pwd)\" >> \"" << (scratch_.path() / "started.txt").string()
            << "\"\nparent=$PPID; i=0\n"
            << "while kill -0 $parent 2>/dev/null && [ $i -lt 300 ]; do sleep 0.2; i=$((i+1)); done\n";
        fs::permissions(install_ / "Personal.exe", fs::perms::owner_all);
        environment_.set("QUILMO_HKCU_FILE", (scratch_.path() / "hkcu.reg").string());
    }
    void TearDown() override {
        // End the stand-ins this test started that still run (they are its own children).
        for (const std::string& line : starts()) {
            const pid_t pid = static_cast<pid_t>(std::stol(line));
            std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
            std::string stat;
            if (std::getline(in, stat) && stat.find("(Personal.exe)") != std::string::npos) {
                std::istringstream rest(stat.substr(stat.rfind(')') + 1));
                char state;
                pid_t parent = 0;
                rest >> state >> parent;
                if (parent == getpid()) kill(pid, SIGKILL);
            }
        }
    }

    void registerInstall(const std::string& folder) {
        const fs::path file = scratch_.path() / "hklm.reg";
        std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n"
                            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal]\n\"CurrentVersion\"=\"4.10.2\"\n\n"
                            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.10.2]\n\"PersonalInstall\"=\"" << folder
                            << "\"\n\n";
        environment_.set("QUILMO_HKLM_FILE", file.string());
    }

    std::vector<std::string> starts() const {
        std::ifstream in(scratch_.path() / "started.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static bool eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    }

    // The running middleware before the restart.
    HANDLE startMiddleware() {
        SHELLEXECUTEINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpFile = "Personal.exe";
        const std::string folder = install_.string();
        info.lpDirectory = folder.c_str();
        info.nShow = SW_HIDE;
        EXPECT_TRUE(ShellExecuteExA(&info));
        EXPECT_TRUE(eventually([&] { return starts().size() == 1; }));
        return info.hProcess;
    }

    // Restarts the running middleware; the running one has ended when the restart returns.
    void restartTheRunningMiddleware() {
        HANDLE running = startMiddleware();
        ASSERT_NE(running, nullptr);
        restartPersonal();
        EXPECT_EQ(WaitForSingleObject(running, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        CloseHandle(running);
    }

    PersonalProcessLock lock_;
    ScratchDirectory scratch_;
    ScopedEnvironment environment_;
    fs::path install_;
};

TEST_F(MiddlewareRestart, EndsTheRunningMiddlewareThenStartsItFromTheInstallFolder) {
    registerInstall(install_.string());
    HANDLE running = startMiddleware();
    ASSERT_NE(running, nullptr);

    restartPersonal();

    // taskkill is waited for: the old process has already ended when the call returns.
    EXPECT_EQ(WaitForSingleObject(running, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(running);
    ASSERT_TRUE(eventually([&] { return starts().size() == 2; }));
    const std::vector<std::string> lines = starts();
    EXPECT_NE(lines[0].substr(0, lines[0].find(' ')), lines[1].substr(0, lines[1].find(' ')));
    EXPECT_EQ(lines[1].substr(lines[1].find(' ') + 1), install_.string());
    EXPECT_EQ(traceLines(), std::vector<std::string>{"Current Nexus Personal version: 4.10.2"});
}

TEST_F(MiddlewareRestart, WithoutAnInstallFolderOnlyEndsTheMiddleware) {
    registerInstall("");
    restartTheRunningMiddleware();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_TRUE(
        containsInOrder(traceLines(), {"Current Nexus Personal version: 4.10.2",
                                       "Registry entry HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.10.2 not found",
                                       "Assuming Nexus Personal is NOT INSTALLED"}));
}

TEST_F(MiddlewareRestart, WithoutAnInstallFolderTheStartIsStillTriedOnThePath) {
    // The start goes to the shell with an empty folder, which finds the program on PATH: a
    // recording "Personal" there notes that it was started.
    const fs::path bin = scratch_.path() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "Personal") << "#!/bin/sh\necho \"$$\" >> \"" << (scratch_.path() / "path-started.txt").string()
                                    << "\"\n";
    fs::permissions(bin / "Personal", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    environment_.set("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    registerInstall("");
    restartTheRunningMiddleware();
    EXPECT_TRUE(eventually([&] { return fs::exists(scratch_.path() / "path-started.txt"); }))
        << "the start of Personal.exe was not tried";
    EXPECT_EQ(starts().size(), 1u) << "nothing is started from the (empty) install folder";
}

// The parent of a process as /proc tells it; 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos) return 0;
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    char state = '?';
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// The restart ends every "Personal" process it can see. The test launcher runs each test in a
// PID namespace of its own where one can be made, so that a test sees, and can end, no
// process but its own and its descendants.
TEST(MiddlewareRestartIsolation, ATestSeesOnlyItsOwnProcessesWhereANamespaceCanBeMade) {
    if (std::getenv("QUILMO_TEST_LAUNCHER") == nullptr) GTEST_SKIP() << "not started by the test launcher";
    if (std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no PID namespace can be made here";
    std::string others;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        pid_t ancestor = pid;
        while (ancestor > 1 && ancestor != getpid()) ancestor = parentOf(ancestor);
        // The namespace's first process is the launcher's shell, this test's parent.
        if (ancestor != getpid() && !(pid == 1 && getppid() == 1)) others += " " + name;
    }
    EXPECT_EQ(others, "") << "processes of others are visible";
}

}  // namespace

// The program quilmo itself, started as a process against a SoftHSM2 card: its own main(),
// application object and resources bring it to the ready main dialog.
#include "card_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using quilmo::apptest::PrivateEnvironment;
using quilmo::test::ScopedEnvironment;

// Whether programs can be started without the superuser's capabilities (always, for a user).
bool capabilitiesCanBeLeftBehind() {
    const pid_t child = fork();
    if (child == 0) _exit(getuid() != 0 || prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED) == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pid_t startWithoutCapabilities(char* const argv[]) {
    const pid_t child = fork();
    if (child == 0) {
        if (getuid() == 0) prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED);
        execve(argv[0], argv, environ);
        _exit(127);
    }
    return child;
}

// The program on a fresh card in a private environment, from its start to the main dialog
// that waits for the user; ended when the object goes, unless the test ended it.
class ProgramRun {
public:
    // withoutCapabilities: the program runs without the superuser's capabilities even when this
    // process has them (as a user's program does), so that the kernel's checks between two
    // processes of one user apply to it.
    explicit ProgramRun(bool withoutCapabilities = false) {
        guard_.set("LC_ALL", "C");
        guard_.set("QT_QPA_PLATFORM", "offscreen");
        const quilmo::testing::Card card = quilmo::testing::makeCard(env.root / "card");
        std::filesystem::copy_file(card.libp11Ini, env.workFolder() / "libp11.ini");
        char program[] = QUILMO_PROGRAM;
        char* argv[] = {program, nullptr};
        if (!withoutCapabilities) {
            if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) pid = -1;
            return;
        }
        pid = startWithoutCapabilities(argv);
    }

    ~ProgramRun() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Waits for the start-up's last line (the expiry date); false when the program ended first
    // or did not get there in time.
    bool reachesTheMainDialog() {
        for (int i = 0; i < 300 && pid > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (env.traceLog().find("Expiry date: ") != std::string::npos) return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ADD_FAILURE() << "the program ended during its start-up, status " << status;
                pid = -1;
            }
        }
        return false;
    }

    PrivateEnvironment env;
    pid_t pid = -1;

private:
    ScopedEnvironment guard_;
};

TEST(Program, StartsOnTheCardAndWaitsInTheMainDialog) {
    ProgramRun run;
    ASSERT_TRUE(run.reachesTheMainDialog()) << run.env.traceLog();
    int status = 0;
    EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0) << "the program did not stay in its main dialog";
    const std::vector<std::string> lines = run.env.traceLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "---------- Application entry ---------");
    EXPECT_EQ(lines[1], "Loading PKCS#11 library...");
    EXPECT_NE(run.env.traceLog().find("First name: Ana\n"), std::string::npos);
}

// The line of /proc/<pid>/limits for core files: "Max core file size <soft> <hard> bytes".
std::string coreLimit(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Max core file size", 0) == 0) {
            std::istringstream fields(line.substr(std::string("Max core file size").size()));
            std::string soft, hard;
            fields >> soft >> hard;
            return soft + " " + hard;
        }
    }
    return "";
}

// Whether another process of the same user, without the capability to trace others, may open
// the process's memory: the kernel allows that only while the process is dumpable.
bool memoryOpenToTheSameUser(pid_t pid) {
    const std::string memory = "/proc/" + std::to_string(pid) + "/mem";
    const pid_t probe = fork();
    if (probe == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        syscall(SYS_capget, &header, data);
        data[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
        if (syscall(SYS_capset, &header, data) != 0) _exit(2);
        _exit(open(memory.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(probe, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << "the probe could not drop its capability";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The process holds the TLS key's pass phrase and PINs: its core-file limit is 0, and it is not
// dumpable (which also keeps a core-dump pipe handler, which ignores the limit, and the user's
// other processes out of its memory).
TEST(Program, IsNotDumpableAndHasNoCoreFileLimit) {
    if (!capabilitiesCanBeLeftBehind()) GTEST_SKIP() << "programs cannot be started without capabilities here";
    ProgramRun run(true);
    ASSERT_TRUE(run.reachesTheMainDialog()) << run.env.traceLog();
    EXPECT_EQ(coreLimit(run.pid), "0 0");
    EXPECT_FALSE(memoryOpenToTheSameUser(run.pid));

    // The same probe opens the memory of another program started the same way.
    char program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    const pid_t other = startWithoutCapabilities(argv);
    ASSERT_GT(other, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(memoryOpenToTheSameUser(other));
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

// The program started in a private environment with changes to its environment, its standard
// error in a file, and core files allowed as a user may allow them; waited for up to a minute.
struct Ended {
    bool exited = false;
    int code = -1;
    int signal = 0;
    std::string errors;
    bool coreFile = false;
};

Ended runToItsEnd(const std::vector<std::pair<const char*, const char*>>& changes) {
    PrivateEnvironment env;
    ScopedEnvironment guard;
    guard.set("LC_ALL", "C");
    for (const auto& [name, value] : changes) {
        if (value != nullptr) {
            guard.set(name, value);
        } else {
            guard.unset(name);
        }
    }
    const std::filesystem::path errors = env.root / "stderr.txt";
    const pid_t child = fork();
    if (child == 0) {
        const rlimit cores{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &cores);
        const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
        char program[] = QUILMO_PROGRAM;
        char* argv[] = {program, nullptr};
        execve(program, argv, environ);
        _exit(127);
    }
    Ended ended;
    int status = 0;
    for (int i = 0; i < 600 && waitpid(child, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (i == 599) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the program did not end within a minute";
        }
    }
    ended.exited = WIFEXITED(status);
    ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::ifstream in(errors);
    ended.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    for (const auto& entry : std::filesystem::directory_iterator(env.workFolder())) {
        if (entry.path().filename().string().rfind("core", 0) == 0) ended.coreFile = true;
    }
    return ended;
}

// Qt's fatal errors at the start, a display that cannot be opened among them, end with Qt's
// message on standard error and exit code 1: never an abort, never a core file.
TEST(Program, AToolkitThatCannotStartEndsWithItsMessageAndExitCode1) {
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, const char*>> changes;
        const char* message;
    };
    const Row rows[] = {
        {"no_display",
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":9999"}, {"WAYLAND_DISPLAY", nullptr}},
         "could not connect to display :9999"},
        {"no_display_named",
         {{"QT_QPA_PLATFORM", nullptr}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}},
         "could not connect to display"},
        {"no_such_platform_plugin",
         {{"QT_QPA_PLATFORM", "none-such"}},
         "Could not find the Qt platform plugin \"none-such\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Ended ended = runToItsEnd(row.changes);
        EXPECT_TRUE(ended.exited) << "ended by signal " << ended.signal << "\n" << ended.errors;
        EXPECT_EQ(ended.code, 1) << ended.errors;
        EXPECT_NE(ended.errors.find(row.message), std::string::npos) << ended.errors;
        EXPECT_FALSE(ended.coreFile);
    }
}

}  // namespace

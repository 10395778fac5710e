/*
 * Tests the Windows process calls as this platform layer provides them on Linux: CreateProcessA,
 * ShellExecuteA/ExA, WaitForSingleObject, CloseHandle, a built-in taskkill, and
 * platform::process::endProcesses called directly. The Processes fixture gives each test a fresh
 * temporary folder and writes sh scripts there to act as programs. Long-running dummies record
 * their pid in started.txt, and TearDown ends, waits for and closes every one of them. Helpers
 * read /proc to find children, zombie state and command names, and eventually polls a condition
 * for about five seconds. Tests that must change how the kernel answers pidfd calls fork first and
 * install a seccomp filter only in the child, so the test process keeps its normal behaviour.
 */
#include <windows.h>

#include "process/process_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Processes : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place, so pattern then names the created folder; a failed
    // assert returns before folder_ is set.
    void SetUp() override {
        char pattern[] = "/tmp/quilmo-process-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    // Order matters: dummies are ended and waited for before the folder holding their scripts and
    // started.txt files is removed.
    void TearDown() override {
        // Only children still running: an ended child's number may already be another's.
        for (const Dummy& dummy : dummies_) {
            if (WaitForSingleObject(dummy.handle, 0) == static_cast<DWORD>(WAIT_TIMEOUT)) kill(dummy.pid, SIGKILL);
            // Waits whether the dummy ended by itself or by the SIGKILL above, so every handle is
            // closed only after its process has ended.
            WaitForSingleObject(dummy.handle, INFINITE);
            CloseHandle(dummy.handle);
        }
        // savedPath_ is non-empty only after prependToPath, so PATH is restored only for tests
        // that changed it.
        if (!savedPath_.empty()) setenv("PATH", savedPath_.c_str(), 1);
        // Cleared here so the tools folder set by one test does not leak into the next.
        unsetenv("QUILMO_TOOLS_DIR");
        fs::remove_all(folder_);
    }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    // Creates any subfolder in name, such as "install/Tool", before writing the file.
    void writeScript(const std::string& name, const std::string& body) const {
        const fs::path file = folder_ / name;
        fs::create_directories(file.parent_path());
        // The temporary ofstream is flushed and closed at the end of this statement, before the
        // permissions are set.
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        // owner_all replaces the mode with read, write and execute for the owner, which makes the
        // script runnable.
        fs::permissions(file, fs::perms::owner_all);
    }

    // A script that writes its arguments, one a line, to the file named first.
    void writeArgumentDump(const std::string& name) const {
        // Writing to .part and then renaming means a poll on the file's existence never sees half
        // the output. For example "dump out.txt a b" leaves out.txt with the lines "a" and "b",
        // and "dump out.txt" alone leaves one empty line, because printf runs its format once even
        // with no arguments.
        writeScript(name, "out=\"$1\"; shift; printf '%s\\n' \"$@\" > \"$out.part\"; mv \"$out.part\" \"$out\"");
    }

    // A missing file gives an empty vector rather than an error, so pollers can call this before
    // the file exists.
    static std::vector<std::string> lines(const std::string& file) {
        std::ifstream in(file);
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    // 500 tries 10 ms apart give about five seconds, then one last check after the final sleep.
    static bool eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 500; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }

    // A missing stat file means the process is gone. Otherwise the state letter sits two
    // characters after the last ')', past the closing parenthesis and a blank, and a zombie 'Z'
    // also counts as gone.
    static bool isGone(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        if (!std::getline(in, stat)) return true;
        // rfind rather than find, because the name in parentheses may itself hold ')', as in the
        // name "Pi123456 x) (y" used below.
        const std::size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    }

    // Scans every numeric /proc entry and keeps those whose parent field, the second value after
    // the name, equals parent.
    static std::vector<pid_t> childrenOf(pid_t parent) {
        std::vector<pid_t> children;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            // Skips entries such as "self" that are not process numbers.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "stat");
            std::string stat;
            // A process that ended during the scan loses its stat file and is skipped.
            if (!std::getline(in, stat)) continue;
            std::istringstream rest(stat.substr(stat.rfind(')') + 1));
            char state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (ppid == parent) children.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return children;
    }

    // True once the process has a child that runs `sleep`: a signal that comes before the
    // shell's child has become `sleep` may be taken by the shell's own handler and lost.
    static bool sleeps(pid_t parent) {
        for (pid_t child : childrenOf(parent)) {
            // comm holds the kernel's short process name, which is "sleep" once the shell's forked
            // child has run it.
            std::ifstream in("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            if (std::getline(in, name) && name == "sleep") return true;
        }
        return false;
    }

    // A long-running stand-in whose process name is `name`, started in `subfolder`; `body`
    // runs after it has noted its number.
    HANDLE startDummy(const std::string& subfolder, const std::string& name, const std::string& body = kRunAWhile) {
        // The script appends its own pid ($$) to started.txt in its working folder, which is
        // subfolder, so dummies in different subfolders never share the file.
        writeScript(subfolder + "/" + name, "echo $$ >> started.txt\n" + body);
        SHELLEXECUTEINFOA info{};
        info.cbSize = sizeof info;
        // Without this flag ShellExecuteExA would not return hProcess.
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpFile = name.c_str();
        // where must outlive ShellExecuteExA, because lpDirectory points into it.
        const std::string where = path(subfolder);
        info.lpDirectory = where.c_str();
        info.nShow = SW_HIDE;
        EXPECT_TRUE(ShellExecuteExA(&info));
        EXPECT_NE(info.hProcess, nullptr);
        // The shell makes the file before it writes the number: wait for the number itself.
        const auto noted = [&] {
            const std::vector<std::string> started = lines(where + "/started.txt");
            return !started.empty() && !started.back().empty();
        };
        EXPECT_TRUE(eventually(noted));
        // EXPECT does not stop the test, and the pid below cannot be parsed without a number, so
        // the test is ended by a throw.
        if (!noted()) throw std::runtime_error("the dummy " + name + " did not start");
        const pid_t pid = static_cast<pid_t>(std::stol(lines(where + "/started.txt").back()));
        // Recording the dummy hands its handle to TearDown, which ends, waits for and closes it.
        dummies_.push_back(Dummy{pid, info.hProcess});
        return info.hProcess;
    }

    void prependToPath(const std::string& folder) {
        // Keeps the old value so TearDown can put it back; an unset PATH is saved as empty.
        savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (folder + ":" + savedPath_).c_str(), 1);
    }

    // It ends by itself when this test's process is gone or after a minute, so that a test
    // that dies midway leaves nothing running.
    static constexpr const char* kRunAWhile =
        "parent=$PPID; i=0\n"
        "while kill -0 $parent 2>/dev/null && [ $i -lt 300 ]; do sleep 0.2; i=$((i+1)); done";

    // pid is used for signals and /proc lookups; handle is used for waiting and closing.
    struct Dummy {
        pid_t pid;
        HANDLE handle;
    };
    // The temporary folder made in SetUp; every script and output file lives under it.
    fs::path folder_;
    std::vector<Dummy> dummies_;
    std::string savedPath_;
};

// Traces the Windows splitting rules: a\"b gives a"b, "c\\" gives c\, d\e keeps its backslash
// because no quote follows it, and "" gives an empty argument. $(touch, pwned); and * arrive as
// plain words, so no shell ran and no pwned file appears.
TEST_F(Processes, CreateProcessSplitsTheCommandLineByWindowsRulesWithoutAShell) {
    writeArgumentDump("dump tool");
    // The quotes keep the path with its blank as a single program name.
    std::string commandLine = "\"" + path("dump tool") + "\" " + path("args.txt") +
                              R"( plain "two words" a\"b "c\\" d\e "" $(touch pwned); *)";
    PROCESS_INFORMATION process{};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder_.c_str(),
                               &startup, &process));
    EXPECT_GT(process.dwProcessId, 0u);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(CloseHandle(process.hThread));
    EXPECT_TRUE(CloseHandle(process.hProcess));
    EXPECT_EQ(lines(path("args.txt")),
              (std::vector<std::string>{"plain", "two words", "a\"b", "c\\", "d\\e", "", "$(touch", "pwned);", "*"}));
    EXPECT_FALSE(fs::exists(path("pwned")));
}

// The first call finds no program on PATH; the second has a runnable program but a working folder
// that does not exist.
TEST_F(Processes, CreateProcessFailures) {
    PROCESS_INFORMATION process{};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    char missing[] = "quilmo-no-such-program argument";
    SetLastError(0);
    EXPECT_FALSE(CreateProcessA(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    char sleeper[] = "sleep 0";
    const std::string badFolder = path("not-there");
    EXPECT_FALSE(
        CreateProcessA(nullptr, sleeper, nullptr, nullptr, FALSE, 0, nullptr, badFolder.c_str(), &startup, &process));
    // A missing working folder gives a different code than a missing program.
    EXPECT_EQ(GetLastError(), 267u);
}

// The thread handle follows the process: it is unsignalled while the process runs and signalled
// once it has ended.
TEST_F(Processes, WaitingHonoursTheTimeAndHandlesCloseOnce) {
    PROCESS_INFORMATION process{};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    char sleeper[] = "sleep 30";
    ASSERT_TRUE(CreateProcessA(nullptr, sleeper, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(process.hThread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // dwProcessId is the Linux pid here, so the child can be ended with kill.
    kill(static_cast<pid_t>(process.dwProcessId), SIGKILL);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(process.hThread, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(CloseHandle(process.hProcess));
    EXPECT_TRUE(CloseHandle(process.hThread));
    SetLastError(0);
    // A second close of the same handle fails, and waiting on a closed handle or on null returns
    // WAIT_FAILED rather than blocking.
    EXPECT_FALSE(CloseHandle(process.hProcess));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_FAILED);
}

// Nobody waits here, so the layer must reap the child itself once its handles are closed; a zombie
// keeps its /proc entry and would fail the check.
TEST_F(Processes, AChildWhoseHandlesAreClosedIsReapedWhenItEnds) {
    PROCESS_INFORMATION process{};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    char sleeper[] = "sleep 0.2";
    ASSERT_TRUE(CreateProcessA(nullptr, sleeper, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    const std::string entry = "/proc/" + std::to_string(process.dwProcessId);
    EXPECT_TRUE(eventually([&] { return !fs::exists(entry); })) << "left as a zombie";
}

TEST_F(Processes, ShellOpensAProgramFromTheFolderAndRunsItThere) {
    // A Windows name with ".exe" finds the program without the extension too.
    writeScript("install/Tool", "pwd > where.txt");
    const std::string install = path("install");
    // ShellExecuteA returns a value above 32 on success and an error code of 32 or less on
    // failure.
    const HINSTANCE result = ShellExecuteA(nullptr, "open", "Tool.exe", nullptr, install.c_str(), SW_HIDE);
    EXPECT_GT(reinterpret_cast<LONG_PTR>(result), 32);
    ASSERT_TRUE(eventually([&] { return fs::exists(install + "/where.txt"); }));
    // This is polled separately, because the shell creates where.txt before pwd writes to it. The
    // output equal to install shows the program ran in lpDirectory.
    EXPECT_TRUE(eventually([&] { return lines(install + "/where.txt") == std::vector<std::string>{install}; }));
}

// Parameters are split by the same Windows rules, so "a b" stays one argument while single quotes,
// $( and ;|& stay literal.
TEST_F(Processes, ShellPassesParametersLiterallyAndReturnsTheHandle) {
    writeArgumentDump("dump");
    const std::string parameters = path("args.txt") + R"( "a b" $(touch pwned) ;|& 'q')";
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = "dump";
    info.lpParameters = parameters.c_str();
    const std::string where = folder_.string();
    info.lpDirectory = where.c_str();
    info.nShow = SW_HIDE;
    ASSERT_TRUE(ShellExecuteExA(&info));
    EXPECT_GT(reinterpret_cast<LONG_PTR>(info.hInstApp), 32);
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_EQ(lines(path("args.txt")), (std::vector<std::string>{"a b", "$(touch", "pwned)", ";|&", "'q'"}));
    EXPECT_FALSE(fs::exists(path("pwned")));
}

// Each case is checked through both ShellExecuteExA and ShellExecuteA, which must report the same
// shell error code; a failed Ex call leaves hProcess null.
TEST_F(Processes, ShellFailuresAreReported) {
    struct Case {
        const char* name;
        const char* verb;
        const char* file;
        LONG_PTR shellError;
        DWORD error;
    } cases[] = {
        {"missing program", "open", "quilmo-no-such-program.exe", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {"no file", nullptr, "", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {"unknown verb", "print", "sleep", SE_ERR_NOASSOC, 1155},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SHELLEXECUTEINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = c.verb;
        info.lpFile = c.file;
        SetLastError(0);
        EXPECT_FALSE(ShellExecuteExA(&info));
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(info.hInstApp), c.shellError);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(info.hProcess, nullptr);
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(ShellExecuteA(nullptr, c.verb, c.file, nullptr, nullptr, SW_SHOW)),
                  c.shellError);
    }
    SHELLEXECUTEINFOA info{};
    info.cbSize = 60;  // the 32-bit record's size is not this record's
    info.lpFile = "sleep";
    EXPECT_FALSE(ShellExecuteExA(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A fake xdg-open placed first on PATH records its arguments. The address, with its & and $(x),
// must reach it as one unchanged argument.
TEST_F(Processes, WebAddressesGoToTheDesktopHandler) {
    const std::string opened = path("opened.txt");
    writeScript("bin/xdg-open",
                "printf '%s\\n' \"$@\" > \"" + opened + ".part\"; mv \"" + opened + ".part\" \"" + opened + "\"");
    prependToPath(path("bin"));
    const char* address = "https://renew.tarvel.example/help?a=1&b=$(x)";
    EXPECT_GT(reinterpret_cast<LONG_PTR>(ShellExecuteA(nullptr, "open", address, nullptr, nullptr, SW_SHOW)), 32);
    ASSERT_TRUE(eventually([&] { return fs::exists(opened); }));
    EXPECT_EQ(lines(opened), std::vector<std::string>{address});
}

TEST_F(Processes, TheCertificateViewerCommandStartsThePortsViewer) {
    // The dump treats its first argument as the output file, so shown.txt is both the viewer's
    // argument and where the dump writes, and with nothing after it printf writes a single empty
    // line.
    writeArgumentDump("tools/quilmo-certview");
    // The layer finds quilmo-certview in the folder named by this variable.
    setenv("QUILMO_TOOLS_DIR", path("tools").c_str(), 1);
    std::string commandLine = "rundll32.exe cryptext.dll,CryptExtOpenCER " + path("shown.txt");
    PROCESS_INFORMATION process{};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(
        CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // The viewer got the file as its only argument: the dump wrote no further lines.
    ASSERT_TRUE(eventually([&] { return fs::exists(path("shown.txt")); }));
    EXPECT_EQ(lines(path("shown.txt")), std::vector<std::string>{""});
}

TEST_F(Processes, TaskkillEndsEveryProcessTreeOfTheImageAndNothingElse) {
    // Names of this test's own, so that tests running beside it are never touched.
    const std::string image = "Pk" + std::to_string(getpid() % 1000000) + ".exe";
    const std::string other = "Pm" + std::to_string(getpid() % 1000000) + ".exe";
    HANDLE first = startDummy("a", image);
    HANDLE withoutExtension = startDummy("b", image.substr(0, image.size() - 4));
    HANDLE survivor = startDummy("c", other);
    // Waits until the first dummy's loop has started a sleep child, so /T has a tree to end.
    ASSERT_TRUE(eventually([&] { return !childrenOf(dummies_[0].pid).empty(); }));
    // These sleeps are checked with isGone below, since they are not this test's children and have
    // no handles.
    const std::vector<pid_t> grandchildren = childrenOf(dummies_[0].pid);

    const std::string parameters = "/F /T /IM " + image;
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = "taskkill";
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    ASSERT_TRUE(ShellExecuteExA(&info));
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(info.hProcess);

    EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(withoutExtension, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    for (pid_t pid : grandchildren) EXPECT_TRUE(isGone(pid)) << "the tree's sleep " << pid;
    // The dummy with the other name must still be running.
    EXPECT_EQ(WaitForSingleObject(survivor, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace

namespace {

// Without /IM nothing is ended. A plain request without /F ends kRunAWhile, which sets no trap and
// so exits on SIGTERM.
TEST_F(Processes, TaskkillThroughCreateProcessWithoutForceAndWithoutAnImage) {
    const std::string image = "Pt" + std::to_string(getpid() % 1000000) + ".exe";
    HANDLE dummy = startDummy("a", image);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    struct Case {
        std::string commandLine;
        bool ends;
    } cases[] = {
        {"taskkill /F", false},               // no image: nothing is ended
        {"TASKKILL.EXE /IM " + image, true},  // without /F the process is asked to end
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessA(nullptr, c.commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &process));
        // CreateProcessA runs taskkill before it returns, so the handle is already signalled with
        // no wait.
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        EXPECT_EQ(WaitForSingleObject(dummy, 0), static_cast<DWORD>(c.ends ? WAIT_OBJECT_0 : WAIT_TIMEOUT));
    }
}

}  // namespace

namespace {

// Runs a taskkill command line through CreateProcessA, which carries it out before it returns;
// gives the time it took.
std::chrono::microseconds timedTaskkill(std::string commandLine) {
    PROCESS_INFORMATION process{};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // The clock spans only CreateProcessA, which here includes all of taskkill's work.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    const auto took = std::chrono::steady_clock::now() - started;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return std::chrono::duration_cast<std::chrono::microseconds>(took);
}

TEST_F(Processes, TaskkillReturnsAsSoonAsTheProcessesHaveEnded) {
    // Each stand-in takes a moment to end once asked (about 2 ms), so it is still there when
    // taskkill first looks. The time beyond a taskkill that finds nothing to end is the
    // stand-in's own; the least of a few rounds leaves out a busy machine's delays.
    std::chrono::microseconds least = std::chrono::seconds(5);
    for (int round = 0; round < 5; ++round) {
        // The round number makes each image and subfolder new, so no round finds an earlier
        // round's dummy.
        const std::string image = "Pw" + std::to_string(getpid() % 1000000) + "r" + std::to_string(round);
        HANDLE dummy =
            startDummy("w" + std::to_string(round), image, "trap 'sleep 0.002; exit 0' TERM\nsleep 60 & wait");
        ASSERT_TRUE(eventually([&] { return sleeps(dummies_.back().pid); }));
        // The time of a taskkill that matches nothing is the baseline subtracted below.
        const auto nothing = timedTaskkill("taskkill /T /IM " + image + "-none");
        const auto ending = timedTaskkill("taskkill /T /IM " + image);
        EXPECT_EQ(WaitForSingleObject(dummy, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        // For example, 3.1 ms to end the dummy minus 0.9 ms for the empty run leaves 2.2 ms, under
        // the 8 ms bound.
        least = std::min(least, ending - nothing);
    }
    EXPECT_LT(least, std::chrono::milliseconds(8)) << "taskkill waited beyond the end of the processes";
}

TEST_F(Processes, TaskkillTellsACutProcessNameByTheProgramFile) {
    // The kernel keeps 15 characters of a name: both processes below are "Pl<6 digits>-long-i".
    const std::string stem = "Pl" + std::to_string(1000000 + getpid() % 1000000).substr(1) + "-long-i";
    ASSERT_EQ(stem.size(), 15u);
    const std::string image = stem + "mage.exe";
    // The kernel cuts both names to the stem, so only the program file tells the impostor apart
    // from the image.
    HANDLE impostor = startDummy("a", stem + "mposter");
    // The image itself: a program file of that name.
    fs::create_directories(path("b"));
    // A copy of sleep under the image's name, minus ".exe", is the real target.
    fs::copy_file("/bin/sleep", path("b/" + stem + "mage"));
    std::string commandLine = "\"" + path("b/" + stem + "mage") + "\" 60";
    PROCESS_INFORMATION process{};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(
        CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    // Recorded so TearDown ends and closes it if taskkill does not.
    dummies_.push_back(Dummy{static_cast<pid_t>(process.dwProcessId), process.hProcess});
    CloseHandle(process.hThread);

    timedTaskkill("taskkill /F /IM " + image);

    EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(impostor, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// From here on this process gets ENOSYS for pidfd_open, as on a kernel without process
// descriptors.
bool withoutProcessDescriptors() {
    // Loads the syscall number. If it is pidfd_open, the filter returns ENOSYS; every other call
    // is allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // An unprivileged process must set no_new_privs before installing a filter. A filter cannot be
    // removed, which is why the callers fork.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(Processes, TaskkillWithoutProcessDescriptorsStillWaitsForTheEnd) {
    const std::string image = "Pd" + std::to_string(getpid() % 1000000);
    HANDLE dummy = startDummy("a", image, "trap 'sleep 0.002; exit 0' TERM\nsleep 60 & wait");
    ASSERT_TRUE(eventually([&] { return sleeps(dummies_.back().pid); }));
    const pid_t standIn = dummies_.back().pid;
    // In a child of this test, so that the test process keeps its descriptors: exit code 0
    // when taskkill returned within a second with the stand-in gone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 2 means the filter could not be installed, which is different from taskkill
        // failing.
        if (!withoutProcessDescriptors()) _exit(2);
        const auto took = timedTaskkill("taskkill /T /IM " + image);
        _exit(isGone(standIn) && took < std::chrono::seconds(1) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the stand-in was not gone when taskkill returned";
    // The dummy must then have ended from the test process's side too.
    EXPECT_EQ(WaitForSingleObject(dummy, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
}

using platform::process::ProcessEntry;

// A running process as a look at /proc records it, read here on its own (the fields after the
// last parenthesis; the start time is field 22).
ProcessEntry entryOf(pid_t pid) {
    // Field 3 of stat, the state, is fields[0] after the last ')'. The parent, field 4, is
    // fields[1], and the start time, field 22, is fields[19].
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    std::istringstream rest(stat.substr(close + 1));
    const std::vector<std::string> fields{std::istream_iterator<std::string>(rest),
                                          std::istream_iterator<std::string>()};
    ProcessEntry entry;
    entry.pid = pid;
    // The name runs from the first '(' to the last ')', so blanks and parentheses inside it
    // survive.
    entry.name = stat.substr(open + 1, close - open - 1);
    entry.state = fields.at(0).at(0);
    entry.parent = static_cast<pid_t>(std::stol(fields.at(1)));
    entry.startTime = std::stoull(fields.at(19));
    return entry;
}

TEST_F(Processes, TaskkillSignalsOnlyTheProcessItFound) {
    // An entry with another start time or name stands for a process whose number was taken
    // again after taskkill looked. The name holds a blank and parentheses.
    const std::string name = "Pi" + std::to_string(1000000 + getpid() % 1000000).substr(1) + " x) (y";
    ASSERT_LE(name.size(), 15u);
    struct Case {
        const char* what;
        bool descriptors;
        void (*change)(ProcessEntry&);
        bool ends;
    } cases[] = {
        {"the process found", true, [](ProcessEntry&) {}, true},
        {"another start time", true, [](ProcessEntry& e) { ++e.startTime; }, false},
        {"another name", true, [](ProcessEntry& e) { e.name = "Pi-other"; }, false},
        {"the process found, no descriptors", false, [](ProcessEntry&) {}, true},
        {"another start time, no descriptors", false, [](ProcessEntry& e) { --e.startTime; }, false},
        {"another name, no descriptors", false, [](ProcessEntry& e) { e.name.pop_back(); }, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE dummy = startDummy("i" + std::to_string(round++), name);
        ProcessEntry entry = entryOf(dummies_.back().pid);
        ASSERT_EQ(entry.name, name);
        // The change makes the entry describe a process other than the running dummy. endProcesses
        // must then leave the dummy alone, with or without pidfd.
        c.change(entry);
        if (c.descriptors) {
            platform::process::endProcesses({entry}, SIGKILL);
        } else {
            // In a child, so that the test process keeps its descriptors.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (!withoutProcessDescriptors()) _exit(2);
                platform::process::endProcesses({entry}, SIGKILL);
                _exit(0);
            }
            int status = -1;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            // Any exit other than 0, such as 2 when no filter was installed, stops the test.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        // A signalled process has ended when endProcesses returns.
        EXPECT_EQ(WaitForSingleObject(dummy, 0), static_cast<DWORD>(c.ends ? WAIT_OBJECT_0 : WAIT_TIMEOUT));
    }
}

// From here on a call of pidfd_send_signal ends this process by SIGSYS.
bool signallingThroughDescriptorsEnds() {
    // Same layout as above, but a pidfd_send_signal call kills the whole process with SIGSYS.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_send_signal, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A process found by taskkill that has ended since (not yet reaped, so its number and its /proc
// entry are still its own) gets no signal: the check that it still runs comes first. A running
// one gets it.
TEST_F(Processes, TaskkillSignalsNoProcessThatHasEnded) {
    struct Case {
        const char* what;
        bool ended;
    } cases[] = {{"running", false}, {"ended, not yet reaped", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In a child, whose own child is the target: it may end by SIGSYS when it signals.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const pid_t parent = getpid();
            const pid_t target = fork();
            if (target < 0) _exit(2);
            if (target == 0) {
                // Ends with its parent, also when that has ended already.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                // In the ended case the target exits at once. It also exits if its parent died
                // before PDEATHSIG was set.
                if (c.ended || getppid() != parent) _exit(0);
                // Otherwise the target runs until a signal arrives.
                pause();
                _exit(0);
            }
            // Polls for up to about a second until the exited target shows as a zombie.
            for (int i = 0; i < 1000 && c.ended && entryOf(target).state != 'Z'; ++i) usleep(1000);
            const ProcessEntry entry = entryOf(target);
            // Exit code 3 means the target's state was not the one the case needs.
            if (c.ended != (entry.state == 'Z')) _exit(3);
            if (!signallingThroughDescriptorsEnds()) _exit(4);
            // A running target is signalled through pidfd_send_signal, which the filter turns into
            // SIGSYS. An ended one gets no signal, so the child reaches _exit(0).
            platform::process::endProcesses({entry}, SIGKILL);
            _exit(0);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Exit code 0 shows the ended target got no signal; SIGSYS shows the running target did.
        if (c.ended) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "status " << status;
        }
    }
}

}  // namespace

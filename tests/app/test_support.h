// Shared pieces of the application's tests: a private folder with its own registry hives,
// configuration folder and current directory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <platform/dialog_driver.h>

#include "environment.h"
#include "trace_log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <thread>

namespace quilmo::apptest {

// A file's bytes as they are; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The settings' key below HKEY_CURRENT_USER.
inline constexpr const char* kKey = "Software\\Tarvel\\Quilmo";

// An allocation that no machine can meet: it fails at once, whatever memory there is. The
// result goes to a volatile pointer: an allocation whose result is never used may be removed
// by the optimiser, and this one must happen in every build.
inline void allocateTheImpossible() {
    volatile std::size_t size = std::numeric_limits<std::ptrdiff_t>::max();
    void* volatile kept = ::operator new(size);
    ::operator delete(kept);
}

// Room for this much more of the address space, from here on.
inline void limitAddressSpaceToCurrentUsePlus(rlim_t more) {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + more;
    const rlimit space{limit, limit};
    setrlimit(RLIMIT_AS, &space);
}

// Starts this test program again in a child process that runs only the named test (one that
// acts when a variable of the caller's environment tells it to), its standard output and error
// in the file; -1 when it cannot be started.
inline pid_t startThisProgramFor(const std::string& test, const std::filesystem::path& output) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=" + test;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    pid_t pid = 0;
    const int started = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

// Runs a shell command; its standard output and error are added to output. The exit code, or
// -1 when it did not end normally.
inline int runCommand(const std::string& command, std::string& output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A std::bad_alloc thrown without the new-handler, as Qt throws its own.
inline void throwBadAlloc() { throw std::bad_alloc(); }

// As a library's code that may not throw: what is thrown inside ends in std::terminate.
inline void callWithoutExceptions(void (*call)()) noexcept { call(); }

// A message box that never reaches the screen (its toolkit waits for a lock for ever).
inline int boxThatNeverShows(HWND, const char*, const char*, unsigned) {
    for (;;) pause();
}

// Raw access to the settings' key, as another program (or an earlier version) would have it.
class RawKey {
public:
    RawKey() {
        DWORD disposition = 0;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                            &disposition) != ERROR_SUCCESS) {
            ADD_FAILURE() << "settings key cannot be opened";
        }
    }
    ~RawKey() { RegCloseKey(key_); }
    RawKey(const RawKey&) = delete;
    RawKey& operator=(const RawKey&) = delete;

    void set(const char* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS) << name;
    }
    void setString(const char* name, const std::string& text, DWORD type = REG_SZ) {
        set(name, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }
    void setNumber(const char* name, DWORD value) { set(name, REG_DWORD, &value, sizeof value); }

    struct Value {
        bool present = false;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    Value get(const char* name) const {
        Value value;
        DWORD size = 0;
        if (RegQueryValueExA(key_, name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return value;
        value.present = true;
        value.data.resize(size);
        EXPECT_EQ(RegQueryValueExA(key_, name, nullptr, &value.type, value.data.data(), &size), ERROR_SUCCESS);
        return value;
    }

private:
    HKEY key_ = nullptr;
};

// Runs a dialog of the given class (made with no parent) modally under the dialog driver;
// the script gets the driver and the first modal window. Returns what DoModal returned.
template <typename Dialog>
INT_PTR runDialog(const platform::testing::DialogDriver::Script& script,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    platform::testing::DialogDriver driver;
    const auto run = driver.runModal<Dialog>(script, timeout);
    EXPECT_TRUE(run.opened) << "no dialog opened";
    EXPECT_TRUE(run.clean) << "windows were left open";
    return run.result;
}

// A fresh folder that holds the user's and the machine's registry hives, the user's
// configuration and data folders and the current directory with a "log" folder,
// so that the trace log of the test can be read.
//
// A child process that runs a test again (a death test's child) makes its fixture
// anew and ends without its destructor: its folder is made inside the folder of the
// environment it was started under, which that one removes.
class PrivateEnvironment {
public:
    PrivateEnvironment() {
        const char* outer = std::getenv(kOuterVariable);
        const std::filesystem::path base = outer != nullptr && *outer == '/' && std::filesystem::is_directory(outer)
                                               ? std::filesystem::path(outer)
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "quilmo-app-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        env.set(kOuterVariable, root.string());
        std::filesystem::create_directories(root / "work" / "log");
        std::filesystem::create_directories(root / "config");
        env.set("QUILMO_HKCU_FILE", (root / "hkcu.reg").string());
        env.set("QUILMO_HKLM_FILE", (root / "hklm.reg").string());
        env.set("XDG_CONFIG_HOME", (root / "config").string());
        // Where certificates a failed card write leaves are saved.
        env.set("XDG_DATA_HOME", (root / "data").string());
        previousDirectory = std::filesystem::current_path();
        std::filesystem::current_path(root / "work");
    }
    ~PrivateEnvironment() {
        std::error_code ignored;
        std::filesystem::current_path(previousDirectory, ignored);
        std::filesystem::remove_all(root, ignored);
    }
    PrivateEnvironment(const PrivateEnvironment&) = delete;
    PrivateEnvironment& operator=(const PrivateEnvironment&) = delete;

    // The current directory of the test (holds "log/").
    std::filesystem::path workFolder() const { return root / "work"; }

    std::string traceLog() const { return quilmo::test::traceText(workFolder()); }
    // The trace lines without their time stamps.
    std::vector<std::string> traceLines() const { return quilmo::test::traceLines(workFolder()); }

    // Points the user's hive at a folder, which the registry cannot use.
    void makeRegistryUnusable() {
        std::filesystem::create_directories(root / "not-a-hive");
        setenv("QUILMO_HKCU_FILE", (root / "not-a-hive").c_str(), 1);
    }
    void restoreRegistry() { setenv("QUILMO_HKCU_FILE", (root / "hkcu.reg").c_str(), 1); }

    // Another configuration folder, without the protection key of the first.
    void useOtherConfigFolder() {
        std::filesystem::create_directories(root / "config-2");
        setenv("XDG_CONFIG_HOME", (root / "config-2").c_str(), 1);
    }

    std::filesystem::path root;

private:
    static constexpr const char* kOuterVariable = "QUILMO_TEST_PRIVATE_ROOT";
    quilmo::test::ScopedEnvironment env;
    std::filesystem::path previousDirectory;
};

// A stand-in for the certificate viewer: a program named quilmo-certview in a folder of its
// own, found through QUILMO_TOOLS_DIR, that records the arguments of each start (one record
// per start, one argument a line). Also points TMPDIR at a private folder, where the viewer's
// copies go, and QUILMO_LIBRARY_DIR at the layer's certificate manager library.
class RecordingViewer {
public:
    explicit RecordingViewer(const std::filesystem::path& root) : root_(root) {
        std::filesystem::create_directories(tools());
        std::filesystem::create_directories(records());
        std::filesystem::create_directories(temporary());
        const std::filesystem::path script = tools() / "quilmo-certview";
        std::ofstream(script) << "#!/bin/sh\nout=\"" << records().string()
                              << "/$$\"\nprintf '%s\\n' \"$@\" > \"$out.part\" && mv \"$out.part\" \"$out\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        env_.set("QUILMO_TOOLS_DIR", tools().string());
        env_.set("TMPDIR", temporary().string());
        env_.set("QUILMO_LIBRARY_DIR", QUILMO_LIBRARY_DIR_FOR_TESTS);
    }

    std::filesystem::path tools() const { return root_ / "tools"; }
    std::filesystem::path records() const { return root_ / "records"; }
    std::filesystem::path temporary() const { return root_ / "tmp"; }

    // The arguments of each start so far, waiting up to the time-out for `count` starts.
    std::vector<std::vector<std::string>> starts(std::size_t count,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::vector<std::vector<std::string>> result;
        for (;;) {
            result.clear();
            for (const auto& entry : std::filesystem::directory_iterator(records())) {
                if (entry.path().extension() == ".part") continue;
                std::ifstream in(entry.path());
                std::vector<std::string> arguments;
                for (std::string line; std::getline(in, line);) arguments.push_back(line);
                result.push_back(arguments);
            }
            if (result.size() >= count || std::chrono::steady_clock::now() >= deadline) return result;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The files in the temporary folder.
    std::vector<std::filesystem::path> copies() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(temporary())) files.push_back(entry.path());
        return files;
    }

    static std::vector<unsigned char> contents(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path root_;
    quilmo::test::ScopedEnvironment env_;
};

// Makes the folder a small file system of this thread's own (and of the threads it starts),
// gone with the process: "read_only", or "full" (a filler file takes all its room). The failed
// step and the system's reason, or empty when it is done.
inline std::string mountSmallFileSystem(const std::filesystem::path& folder, const std::string& kind) {
    const auto failed = [](const char* step) { return std::string(step) + ": " + std::strerror(errno); };
    if (unshare(CLONE_NEWNS) != 0) return failed("unshare");
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private");
    if (mount("quilmo-test", folder.c_str(), "tmpfs", kind == "read_only" ? MS_RDONLY : 0, "size=64k,mode=0700") != 0)
        return failed("tmpfs");
    if (kind == "full") {
        std::ofstream filler(folder / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())).flush()) {
        }
    }
    return std::string();
}

}  // namespace quilmo::apptest

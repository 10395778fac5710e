// Process handles over posix_spawn and waitpid.
#include "win/process.h"

#include "platform/own_lock.h"
#include "platform/signal_stack.h"

#include "posix.h"
#include "process_internal.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

// The current environment, passed unchanged to every spawned child.
extern char** environ;

namespace platform::process {
namespace {

constexpr DWORD kErrorDirectory = 267;  // ERROR_DIRECTORY: the folder name is not valid

// One started child (or finished work), shared by the handles that stand for it.
struct ProcessState {
    // A pid of 0 or less starts out ended, so a finished handle never reaches waitpid, where 0
    // would mean any child in the process group.
    explicit ProcessState(pid_t child) : pid(child), ended(child <= 0) {}

    // True once the child has ended; waits at most `milliseconds` (INFINITE: no limit).
    bool wait(DWORD milliseconds) {
        using Clock = std::chrono::steady_clock;
        // With INFINITE the deadline is not used. Otherwise, for example, 250 ms gives now plus
        // 250 ms, and that bounds both taking the mutex and the polling loop.
        const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds == INFINITE ? 0 : milliseconds);
        // The mutex keeps more than one thread from waiting on the pid at the same time; a timed
        // waiter gives up if another thread holds the mutex past the deadline.
        std::unique_lock<std::timed_mutex> lock(mutex, std::defer_lock);
        if (milliseconds == INFINITE)
            lock.lock();
        else if (!lock.try_lock_until(deadline))
            return false;
        // Once the child is reaped its pid may belong to a new process, so later calls answer from
        // the flag and never call waitpid again.
        if (ended) return true;
        int status = 0;
        if (milliseconds == INFINITE) {
            // Blocks until the child ends and retries only on EINTR; any other failure, such as
            // having no such child, also counts as ended.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ended = true;
            return true;
        }
        for (;;) {
            // WNOHANG gives 0 while the child runs and the pid once it is reaped. An error other
            // than EINTR counts as ended, so the loop cannot spin on it until the deadline.
            const pid_t result = waitpid(pid, &status, WNOHANG);
            if (result == pid || (result < 0 && errno != EINTR)) {
                ended = true;
                return true;
            }
            const auto now = Clock::now();
            if (now >= deadline) return false;
            // Sleeps at most 5 ms at a time and never past the deadline: with 3 ms left it sleeps
            // 3 ms. With a timeout of 0, one waitpid is made and the call then returns false.
            std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(5)));
        }
    }

    const pid_t pid;
    std::timed_mutex mutex;
    bool ended;
};

// Guards handles and lastHandle together.
std::mutex tableMutex;
std::unordered_map<std::uintptr_t, std::shared_ptr<ProcessState>> handles;
// Handle values step by 4 from here, so the first is 0x104 and the next 0x108; a value is never
// null and is not given out twice.
std::uintptr_t lastHandle = 0x100;

// Each call makes a new handle value, even when the state is already shared with other handles.
HANDLE addHandle(std::shared_ptr<ProcessState> state) {
    const platform::OwnLock lock(tableMutex);
    lastHandle += 4;
    handles.emplace(lastHandle, std::move(state));
    return reinterpret_cast<HANDLE>(lastHandle);
}

// Returns a counted copy, so the state outlives a CloseHandle that runs in the middle of a wait.
std::shared_ptr<ProcessState> stateOf(HANDLE handle) {
    const platform::OwnLock lock(tableMutex);
    auto found = handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == handles.end() ? nullptr : found->second;
}

// Maps the error number that posix_spawn returns to a Windows error, with ERROR_INVALID_PARAMETER
// as the fallback.
DWORD windowsError(int error) { return platform::posix::pathError(error, ERROR_INVALID_PARAMETER); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

HANDLE newProcessHandle(pid_t pid) { return addHandle(std::make_shared<ProcessState>(pid)); }

HANDLE newFinishedHandle() { return addHandle(std::make_shared<ProcessState>(0)); }

// The new handle shares the same state, so a child reaped through one handle reads as ended
// through all of them. An unknown handle gives null.
HANDLE shareHandle(HANDLE handle) {
    std::shared_ptr<ProcessState> state = stateOf(handle);
    return state ? addHandle(std::move(state)) : nullptr;
}

// Blanks are skipped first. Outside quotes, the program name ends at a blank: "C:\a b\x.exe" -v
// gives C:\a b\x.exe, and a"b c"d gives ab cd.
std::vector<std::string> splitCommandLine(const std::string& commandLine, bool firstIsProgram) {
    std::vector<std::string> words;
    std::size_t i = 0;
    const std::size_t n = commandLine.size();
    while (i < n && isBlank(commandLine[i])) ++i;
    if (firstIsProgram && i < n) {
        // The program name: quotes only group, backslashes are path separators.
        std::string word;
        bool quoted = false;
        for (; i < n && (quoted || !isBlank(commandLine[i])); ++i) {
            if (commandLine[i] == '"')
                quoted = !quoted;
            else
                word += commandLine[i];
        }
        words.push_back(word);
    }
    while (true) {
        while (i < n && isBlank(commandLine[i])) ++i;
        if (i >= n) break;
        std::string word;
        bool quoted = false;
        while (i < n && (quoted || !isBlank(commandLine[i]))) {
            // Before a quote, 2n backslashes give n backslashes and the quote then opens or
            // closes; 2n+1 give n backslashes and a literal quote, so \\\" becomes \". Backslashes
            // that are not before a quote stay as they are.
            if (commandLine[i] == '\\') {
                std::size_t backslashes = 0;
                while (i < n && commandLine[i] == '\\') ++backslashes, ++i;
                if (i < n && commandLine[i] == '"') {
                    word.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        word += '"';
                        ++i;
                    }
                } else {
                    word.append(backslashes, '\\');
                }
            } else if (commandLine[i] == '"') {
                if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    word += '"';  // "" inside quotes is one quote
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                word += commandLine[i++];
            }
        }
        // A bare "" still yields an empty word, because any text that is not a blank starts a
        // word.
        words.push_back(word);
    }
    return words;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
            DWORD& error) {
    // The folder is checked here, so a bad folder fails with kErrorDirectory before any process is
    // started.
    if (!folder.empty()) {
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            error = kErrorDirectory;
            return -1;
        }
    }
    std::vector<char*> argv;
    // argv points into the argument strings, so those must live until posix_spawn returns.
    // posix_spawn searches no PATH, so program must be a path.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child inherits no handle but the standard ones.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child starts with default signal handling, whatever this process set up.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags the child ignores the signal-default set and the empty mask set above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, so that number goes straight
    // to windowsError.
    const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    // Attributes and actions are destroyed on the success path and on the failure path alike.
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        error = windowsError(result);
        return -1;
    }
    return pid;
}

}  // namespace platform::process

using namespace platform::process;

// An unknown handle gives WAIT_FAILED with ERROR_INVALID_HANDLE, and a timeout of 0 polls the
// child once.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    std::shared_ptr<ProcessState> state = stateOf(hHandle);
    if (!state) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return state->wait(dwMilliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE hObject) {
    std::shared_ptr<ProcessState> state;
    {
        const platform::OwnLock lock(tableMutex);
        auto found = handles.find(reinterpret_cast<std::uintptr_t>(hObject));
        if (found == handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // The entry leaves the table under the lock, so a second CloseHandle on the same value
        // fails.
        state = std::move(found->second);
        handles.erase(found);
    }
    // The last handle of a running child: reap it when it ends, so no zombie stays behind.
    if (state.use_count() == 1 && !state->wait(0))
        std::thread([state] {
            const platform::AlternateSignalStack signalStack;
            // The thread captured the shared pointer, so the state lives until the child is
            // reaped.
            state->wait(INFINITE);
        }).detach();
    return TRUE;
}

// "taskkill /F /T /IM <image>", carried out over /proc and signals.
#include "process_internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::process {
namespace {

using Clock = std::chrono::steady_clock;

std::string withoutExe(const std::string& name) {
    const std::string low = lowered(name);
    return low.size() > 4 && low.compare(low.size() - 4, 4, ".exe") == 0 ? low.substr(0, low.size() - 4) : low;
}

bool readEntry(pid_t pid, ProcessEntry& entry) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // "pid (name) state parent ..."; the name may itself hold blanks, parentheses and line
    // breaks, so the fields are those after the last parenthesis.
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    entry.pid = pid;
    entry.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    rest >> entry.state >> entry.parent;
    // Fields 5 to 21 lie between the parent and the start time (field 22).
    std::string skipped;
    for (int field = 5; field < 22 && rest >> skipped; ++field) {
    }
    rest >> entry.startTime;
    return !rest.fail();
}

// The name of the process's program file; empty when it cannot be read.
std::string programName(pid_t pid) {
    char target[PATH_MAX];
    const ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) return std::string();
    const std::string path(target, static_cast<std::size_t>(length));
    return path.substr(path.rfind('/') + 1);
}

std::vector<ProcessEntry> allProcesses() {
    std::vector<ProcessEntry> entries;
    DIR* folder = opendir("/proc");
    if (folder == nullptr) return entries;
    while (const dirent* item = readdir(folder)) {
        const std::string name = item->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        ProcessEntry entry;
        if (readEntry(static_cast<pid_t>(std::stol(name)), entry)) entries.push_back(entry);
    }
    closedir(folder);
    return entries;
}

// Whether a process of this name is one of the image's. The kernel keeps only the first 15
// characters of a name: a process whose name is the image's cut there is the image's when
// its program file bears the whole name (or cannot be read). Only then is that file looked at.
bool isImage(const ProcessEntry& entry, const std::string& image) {
    if (entry.name.empty()) return false;
    if (withoutExe(entry.name) == withoutExe(image)) return true;
    constexpr std::size_t kNameLimit = 15;
    if (entry.name.size() != kNameLimit || image.size() <= kNameLimit ||
        lowered(image).compare(0, kNameLimit, lowered(entry.name)) != 0)
        return false;
    const std::string program = programName(entry.pid);
    return program.empty() || withoutExe(program) == withoutExe(image);
}

// This process and its ancestors: never ended, whatever their names.
std::set<pid_t> protectedProcesses(const std::vector<ProcessEntry>& entries) {
    std::set<pid_t> result;
    for (pid_t pid = getpid(); pid > 1 && result.insert(pid).second;) {
        auto found =
            std::find_if(entries.begin(), entries.end(), [pid](const ProcessEntry& e) { return e.pid == pid; });
        if (found == entries.end()) break;
        pid = found->parent;
    }
    result.insert(1);
    return result;
}

// Process descriptors through the system calls themselves: the C library's wrappers are
// younger than the calls (and their header misses C linkage in some versions).
int openProcess(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int signalProcess(int descriptor, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, descriptor, signal, nullptr, 0));
}

bool isGone(pid_t pid) {
    ProcessEntry entry;
    return !readEntry(pid, entry) || entry.state == 'Z' || entry.state == 'X';
}

// Process descriptors of the processes signalled, polled until they end.
class Watched {
public:
    Watched() = default;
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    ~Watched() {
        for (const pollfd& item : items_) close(item.fd);
    }
    void add(int descriptor) { items_.push_back(pollfd{descriptor, POLLIN, 0}); }

    // Returns when every process has ended or the deadline has passed.
    void waitUntil(Clock::time_point deadline) {
        while (!items_.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return;
            const int ready = poll(items_.data(), items_.size(), static_cast<int>(std::min<long long>(left, INT_MAX)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return;
            const auto ended =
                std::partition(items_.begin(), items_.end(), [](const pollfd& item) { return item.revents == 0; });
            for (auto item = ended; item != items_.end(); ++item) close(item->fd);
            items_.erase(ended, items_.end());
        }
    }

private:
    std::vector<pollfd> items_;
};

// Whether the process now at the entry's number is the entry's: a number taken again by a
// new process comes with another start time (or name).
bool isSameProcess(const ProcessEntry& entry) {
    ProcessEntry now;
    return readEntry(entry.pid, now) && now.startTime == entry.startTime && now.name == entry.name;
}

// Whether the process of the descriptor has not ended yet; does not wait.
bool isRunning(int descriptor) {
    pollfd item{descriptor, POLLIN, 0};
    int ready;
    while ((ready = poll(&item, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready == 0;
}

}  // namespace

void endProcesses(const std::vector<ProcessEntry>& targets, int signal) {
    Watched watched;
    std::vector<pid_t> unwatched;
    for (const ProcessEntry& entry : targets) {
        // The descriptor holds whichever process had the number when it was opened, perhaps one
        // that took it after the look at /proc. /proc is read after the opening, and then the
        // descriptor's process must still be running: a process keeps its number until it has
        // ended and been reaped, so what was read was its own. (poll, not a signal 0: that
        // needs permission and passes an ended process too.) Through the descriptor the signal
        // reaches that process or none.
        const int descriptor = openProcess(entry.pid);
        if (descriptor >= 0) {
            const bool same = isSameProcess(entry);  // before isRunning, whose answer covers it
            if (same && isRunning(descriptor) && signalProcess(descriptor, signal) == 0)
                watched.add(descriptor);
            else
                close(descriptor);  // another process, ended, or another user's
        } else if (errno != ESRCH && isSameProcess(entry) && kill(entry.pid, signal) == 0) {
            // A kernel without process descriptors. The check right before kill() narrows the
            // time in which a new process could take the number, but cannot close it.
            unwatched.push_back(entry.pid);
        }
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    watched.waitUntil(deadline);
    // Without a descriptor, look again at growing intervals.
    auto pause = std::chrono::milliseconds(1);
    for (pid_t pid : unwatched) {
        while (!isGone(pid) && Clock::now() < deadline) {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(10));
        }
    }
}

bool runTaskkill(const std::vector<std::string>& arguments) {
    bool force = false;
    bool tree = false;
    std::vector<std::string> images;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string option = lowered(arguments[i]);
        if (option == "/f" || option == "-f")
            force = true;
        else if (option == "/t" || option == "-t")
            tree = true;
        else if ((option == "/im" || option == "-im") && i + 1 < arguments.size())
            images.push_back(arguments[++i]);
        else
            return false;
    }
    if (images.empty()) return false;

    const std::vector<ProcessEntry> entries = allProcesses();
    const std::set<pid_t> untouchable = protectedProcesses(entries);
    std::set<pid_t> targets;
    for (const ProcessEntry& entry : entries) {
        if (entry.state == 'Z' || untouchable.count(entry.pid)) continue;
        if (std::any_of(images.begin(), images.end(), [&](const std::string& image) { return isImage(entry, image); }))
            targets.insert(entry.pid);
    }
    if (tree) {
        for (bool grown = true; grown;) {
            grown = false;
            for (const ProcessEntry& entry : entries)
                if (targets.count(entry.parent) && !untouchable.count(entry.pid) && targets.insert(entry.pid).second)
                    grown = true;
        }
    }
    std::vector<ProcessEntry> chosen;
    for (const ProcessEntry& entry : entries)
        if (targets.count(entry.pid)) chosen.push_back(entry);
    endProcesses(chosen, force ? SIGKILL : SIGTERM);
    return true;
}

}  // namespace platform::process

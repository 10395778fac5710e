// "taskkill /F /T /IM <image>", carried out over /proc and signals.
#include "process_internal.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::process {
namespace {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
    std::string name;         // the kernel's process name (at most 15 characters)
    std::string programName;  // the program file's name, when it can be read
};

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string withoutExe(const std::string& name) {
    const std::string low = lowered(name);
    return low.size() > 4 && low.compare(low.size() - 4, 4, ".exe") == 0 ? low.substr(0, low.size() - 4) : low;
}

bool readEntry(pid_t pid, ProcessEntry& entry) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // "pid (name) state parent ..."; the name may itself hold blanks and parentheses.
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    entry.pid = pid;
    entry.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    rest >> entry.state >> entry.parent;
    char target[PATH_MAX];
    const ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string path(target, static_cast<std::size_t>(length));
        entry.programName = path.substr(path.rfind('/') + 1);
    }
    return !rest.fail();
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

bool nameMatches(const std::string& processName, const std::string& image) {
    if (processName.empty()) return false;
    if (withoutExe(processName) == withoutExe(image)) return true;
    // The kernel keeps only the first 15 characters of a process name.
    constexpr std::size_t kNameLimit = 15;
    return processName.size() == kNameLimit && image.size() > kNameLimit &&
           lowered(image).compare(0, kNameLimit, lowered(processName)) == 0;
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

bool isGone(pid_t pid) {
    ProcessEntry entry;
    return !readEntry(pid, entry) || entry.state == 'Z' || entry.state == 'X';
}

}  // namespace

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
        for (const std::string& image : images)
            if (nameMatches(entry.name, image) || nameMatches(entry.programName, image)) targets.insert(entry.pid);
    }
    if (tree) {
        for (bool grown = true; grown;) {
            grown = false;
            for (const ProcessEntry& entry : entries)
                if (targets.count(entry.parent) && !untouchable.count(entry.pid) && targets.insert(entry.pid).second)
                    grown = true;
        }
    }
    std::vector<pid_t> signalled;
    for (pid_t pid : targets)
        if (kill(pid, force ? SIGKILL : SIGTERM) == 0) signalled.push_back(pid);  // others' processes are refused

    // Return once they are gone, as the restart that follows expects; a process that
    // ignores the request is not waited for beyond a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (pid_t pid : signalled)
        while (!isGone(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

}  // namespace platform::process

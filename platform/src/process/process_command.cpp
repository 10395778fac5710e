// What a Windows command line turns into on this port: the program looked up by its Windows
// name, or a Windows command the port maps or carries out itself; and starting it.
#include "win/process.h"

#include "process_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::process {
namespace {

// Needs more than the four suffix characters, so a name that is only '.exe' is not cut down to
// nothing; the suffix test ignores case.
bool endsWithExe(const std::string& name) { return name.size() > 4 && lowered(name.substr(name.size() - 4)) == ".exe"; }

// Only a regular file this process may execute counts; a folder or a file without execute
// permission does not.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The file itself, else the same name without ".exe".
std::string executableAt(const std::string& path) {
    if (isExecutableFile(path)) return path;
    // A Windows name such as 'tool.exe' also finds a Linux program named 'tool'; the path returned
    // is the one that exists, and it is empty when neither does.
    if (endsWithExe(path) && isExecutableFile(path.substr(0, path.size() - 4))) return path.substr(0, path.size() - 4);
    return std::string();
}

// Empty entries, from '::' or a leading or trailing colon, are skipped, so '/a::/b' gives '/a' and
// '/b'; a fixed list stands in when PATH is unset.
std::vector<std::string> searchPath() {
    std::vector<std::string> folders;
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // '<=' lets the text after the last colon be taken; find gives npos there, which is clamped to
    // the size.
    while (start <= rest.size()) {
        const std::size_t end = std::min(rest.find(':', start), rest.size());
        if (end > start) folders.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

std::string findInFolders(const std::string& name, const std::vector<std::string>& folders) {
    // The first folder, in order, that holds the program wins.
    for (const std::string& folder : folders)
        if (std::string found = executableAt(folder + "/" + name); !found.empty()) return found;
    return std::string();
}

std::string runningProgramFolder() {
    char path[PATH_MAX];
    // readlink adds no terminating NUL, so the text is built from the returned length; the folder
    // is everything before the last slash, and it is empty when the link cannot be read.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::string();
    std::string text(path, static_cast<std::size_t>(length));
    return text.substr(0, text.rfind('/'));
}

// The port's own helper programs.
std::string findPortProgram(const std::string& name) {
    // Search order: the tools folder from the environment when it is set and non-empty, then this
    // program's own folder, then PATH.
    std::vector<std::string> folders;
    if (const char* tools = std::getenv("QUILMO_TOOLS_DIR"); tools != nullptr && tools[0] != '\0')
        folders.push_back(tools);
    if (std::string own = runningProgramFolder(); !own.empty()) folders.push_back(own);
    for (std::string& folder : searchPath()) folders.push_back(std::move(folder));
    return findInFolders(name, folders);
}

// The last part of a Windows or Linux path, lower case.
std::string baseName(const std::string& name) {
    // Both separators are handled and the result is lower case, so 'C:\Tools\TaskKill.EXE' gives
    // 'taskkill.exe'.
    const std::size_t slash = name.find_last_of("/\\");
    return lowered(slash == std::string::npos ? name : name.substr(slash + 1));
}

}  // namespace

std::string findProgram(const std::string& name, const std::string& folder) {
    std::string path = name;
    // Backslashes become slashes first, so a Windows relative path such as 'bin\tool' counts as a
    // path.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty()) return std::string();
    // A name with a slash is never searched for: a relative one goes under `folder` when one is
    // given, and otherwise is resolved against this process's current folder.
    if (path.find('/') != std::string::npos) {
        if (path[0] != '/' && !folder.empty()) path = folder + "/" + path;
        return executableAt(path);
    }
    std::vector<std::string> folders;
    // A bare name is looked for in `folder` first, then in each PATH entry.
    if (!folder.empty()) folders.push_back(folder);
    for (std::string& entry : searchPath()) folders.push_back(std::move(entry));
    return findInFolders(path, folders);
}

// Requires at least one word, since words[0] is read without a check.
Command resolveCommand(const std::vector<std::string>& words, const std::string& folder) {
    Command command;
    const std::string base = baseName(words[0]);
    // The match is on the lower-cased last path part, so any folder prefix and any case select the
    // built-in taskkill; the words are kept whole, and start drops argument 0.
    if (base == "taskkill" || base == "taskkill.exe") {
        command.kind = Command::Kind::Taskkill;
        command.arguments = words;
        return command;
    }
    // This rundll32 entry point maps to the port's helper program, which gets the words after the
    // first two; when the helper is not found the program stays empty and start reports the file
    // as missing.
    if ((base == "rundll32" || base == "rundll32.exe") && words.size() >= 2 &&
        lowered(words[1]) == "cryptext.dll,cryptextopencer") {
        command.program = findPortProgram("quilmo-certview");
        command.arguments = {"quilmo-certview"};
        command.arguments.insert(command.arguments.end(), words.begin() + 2, words.end());
        return command;
    }
    command.program = findProgram(words[0], folder);
    command.arguments = words;
    return command;
}

HANDLE start(const Command& command, const std::string& folder, DWORD& error, DWORD& processId) {
    processId = 0;
    // Taskkill runs here before returning, and its handle is already signalled; processId stays 0
    // and `error` is left untouched.
    if (command.kind == Command::Kind::Taskkill) {
        runTaskkill(std::vector<std::string>(command.arguments.begin() + 1, command.arguments.end()));
        return newFinishedHandle();
    }
    // An unresolved command fails without trying to start anything.
    if (command.program.empty()) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    const pid_t pid = spawn(command.program, command.arguments, folder, error);
    if (pid < 0) return nullptr;
    processId = static_cast<DWORD>(pid);
    return newProcessHandle(pid);
}

}  // namespace platform::process

using namespace platform::process;

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    // Creation flags and a custom environment are refused, not ignored.
    if (lpProcessInformation == nullptr || dwCreationFlags != 0 || lpEnvironment != nullptr ||
        (lpApplicationName == nullptr && lpCommandLine == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // true: the first word is split by the program-name rules.
    std::vector<std::string> words = splitCommandLine(lpCommandLine ? lpCommandLine : "", true);
    Command command;
    // A name without a slash gets './' in front, so it is looked up as a path in this process's
    // current folder (not lpCurrentDirectory), and PATH is never searched.
    if (lpApplicationName != nullptr) {
        // Named outright: no search, no mapping.
        command.program = findProgram(lpApplicationName[0] == '/' || std::strchr(lpApplicationName, '/')
                                          ? lpApplicationName
                                          : std::string("./") + lpApplicationName,
                                      "");
        // Without a command line, the application name itself becomes argument 0.
        command.arguments = words.empty() ? std::vector<std::string>{lpApplicationName} : words;
    } else {
        // A command line with no words, or with an empty first word, names no program.
        if (words.empty() || words[0].empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        command = resolveCommand(words, "");
    }

    DWORD error = 0;
    DWORD processId = 0;
    // lpCurrentDirectory only sets the child's working folder; the program lookup above used no
    // folder.
    HANDLE process = start(command, lpCurrentDirectory ? lpCurrentDirectory : "", error, processId);
    if (process == nullptr) {
        SetLastError(error);
        return FALSE;
    }
    lpProcessInformation->hProcess = process;
    // There is no separate thread object: the thread handle is a second handle to the same
    // process, and the thread id repeats the process id.
    lpProcessInformation->hThread = shareHandle(process);
    lpProcessInformation->dwProcessId = processId;
    lpProcessInformation->dwThreadId = processId;
    return TRUE;
}

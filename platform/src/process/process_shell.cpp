// The shell's "open" verb and the lookup of programs by their Windows names.
#include "win/shell.h"

#include "process_internal.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::process {
namespace {

constexpr DWORD kErrorNoAssociation = 1155;  // ERROR_NO_ASSOCIATION

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool endsWithExe(const std::string& name) { return name.size() > 4 && lowered(name.substr(name.size() - 4)) == ".exe"; }

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The file itself, else the same name without ".exe".
std::string executableAt(const std::string& path) {
    if (isExecutableFile(path)) return path;
    if (endsWithExe(path) && isExecutableFile(path.substr(0, path.size() - 4))) return path.substr(0, path.size() - 4);
    return std::string();
}

std::vector<std::string> searchPath() {
    std::vector<std::string> folders;
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t end = std::min(rest.find(':', start), rest.size());
        if (end > start) folders.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

std::string findInFolders(const std::string& name, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
        if (std::string found = executableAt(folder + "/" + name); !found.empty()) return found;
    return std::string();
}

std::string runningProgramFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::string();
    std::string text(path, static_cast<std::size_t>(length));
    return text.substr(0, text.rfind('/'));
}

// The port's own helper programs.
std::string findPortProgram(const std::string& name) {
    std::vector<std::string> folders;
    if (const char* tools = std::getenv("QUILMO_TOOLS_DIR"); tools != nullptr && tools[0] != '\0')
        folders.push_back(tools);
    if (std::string own = runningProgramFolder(); !own.empty()) folders.push_back(own);
    for (std::string& folder : searchPath()) folders.push_back(std::move(folder));
    return findInFolders(name, folders);
}

// The last part of a Windows or Linux path, lower case.
std::string baseName(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    return lowered(slash == std::string::npos ? name : name.substr(slash + 1));
}

bool isWebAddress(const std::string& file) {
    const std::string start = lowered(file.substr(0, 8));
    return start.rfind("http://", 0) == 0 || start.rfind("https://", 0) == 0;
}

struct Outcome {
    int shellError = 0;  // SE_ERR_ code; 0 on success
    DWORD error = 0;
    HANDLE process = nullptr;
};

Outcome failure(int shellError, DWORD error) { return Outcome{shellError, error, nullptr}; }

Outcome open(LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory) {
    if (verb != nullptr && verb[0] != '\0' && lowered(verb) != "open")
        return failure(SE_ERR_NOASSOC, kErrorNoAssociation);
    if (file == nullptr || file[0] == '\0') return failure(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    const std::string folder = directory ? directory : "";

    Command command;
    if (isWebAddress(file)) {
        command.program = findInFolders("xdg-open", searchPath());
        if (command.program.empty()) return failure(SE_ERR_NOASSOC, kErrorNoAssociation);
        command.arguments = {"xdg-open", file};
    } else {
        std::vector<std::string> words{file};
        for (std::string& word : splitCommandLine(parameters ? parameters : "", false))
            words.push_back(std::move(word));
        command = resolveCommand(words, folder);
    }

    if (command.kind == Command::Kind::Taskkill) {
        runTaskkill(std::vector<std::string>(command.arguments.begin() + 1, command.arguments.end()));
        return Outcome{0, 0, newFinishedHandle()};
    }
    if (command.program.empty()) return failure(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    DWORD error = 0;
    const pid_t pid = spawn(command.program, command.arguments, folder, error);
    if (pid < 0) {
        const int shellError = error == ERROR_ACCESS_DENIED       ? SE_ERR_ACCESSDENIED
                               : error == ERROR_FILE_NOT_FOUND    ? SE_ERR_FNF
                               : error == ERROR_NOT_ENOUGH_MEMORY ? SE_ERR_OOM
                                                                  : SE_ERR_PNF;
        return failure(shellError, error);
    }
    return Outcome{0, 0, newProcessHandle(pid)};
}

constexpr LONG_PTR kSuccess = 42;  // any value above 32

}  // namespace

std::string findProgram(const std::string& name, const std::string& folder) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty()) return std::string();
    if (path.find('/') != std::string::npos) {
        if (path[0] != '/' && !folder.empty()) path = folder + "/" + path;
        return executableAt(path);
    }
    std::vector<std::string> folders;
    if (!folder.empty()) folders.push_back(folder);
    for (std::string& entry : searchPath()) folders.push_back(std::move(entry));
    return findInFolders(path, folders);
}

Command resolveCommand(const std::vector<std::string>& words, const std::string& folder) {
    Command command;
    const std::string base = baseName(words[0]);
    if (base == "taskkill" || base == "taskkill.exe") {
        command.kind = Command::Kind::Taskkill;
        command.arguments = words;
        return command;
    }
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

}  // namespace platform::process

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory, INT) {
    using namespace platform::process;
    Outcome outcome = open(lpOperation, lpFile, lpParameters, lpDirectory);
    if (outcome.shellError != 0) {
        SetLastError(outcome.error);
        return reinterpret_cast<HINSTANCE>(static_cast<LONG_PTR>(outcome.shellError));
    }
    CloseHandle(outcome.process);
    return reinterpret_cast<HINSTANCE>(kSuccess);
}

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* pExecInfo) {
    using namespace platform::process;
    if (pExecInfo == nullptr || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pExecInfo->hProcess = nullptr;
    Outcome outcome = open(pExecInfo->lpVerb, pExecInfo->lpFile, pExecInfo->lpParameters, pExecInfo->lpDirectory);
    if (outcome.shellError != 0) {
        pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<LONG_PTR>(outcome.shellError));
        SetLastError(outcome.error);
        return FALSE;
    }
    pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(kSuccess);
    if (pExecInfo->fMask & SEE_MASK_NOCLOSEPROCESS)
        pExecInfo->hProcess = outcome.process;
    else
        CloseHandle(outcome.process);
    return TRUE;
}

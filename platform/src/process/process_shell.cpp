// The shell's "open" verb: web addresses go to the desktop's handler, anything else is
// started as a command.
#include "win/shell.h"

#include "process_internal.h"

#include <string>
#include <vector>

namespace platform::process {
namespace {

constexpr DWORD kErrorNoAssociation = 1155;  // ERROR_NO_ASSOCIATION

bool isWebAddress(const std::string& file) {
    const std::string start = lowered(file.substr(0, 8));
    return start.rfind("http://", 0) == 0 || start.rfind("https://", 0) == 0;
}

// The result of open, which each caller turns into its own return convention; `process` is set
// only on success.
struct Outcome {
    int shellError = 0;  // SE_ERR_ code; 0 on success
    DWORD error = 0;
    HANDLE process = nullptr;
};

Outcome failure(int shellError, DWORD error) { return Outcome{shellError, error, nullptr}; }

Outcome open(LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory) {
    // A null or empty verb means open; any other verb fails as having no association.
    if (verb != nullptr && verb[0] != '\0' && lowered(verb) != "open")
        return failure(SE_ERR_NOASSOC, kErrorNoAssociation);
    if (file == nullptr || file[0] == '\0') return failure(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    const std::string folder = directory ? directory : "";

    Command command;
    if (isWebAddress(file)) {
        // The desktop handler is found on PATH only, and the address is passed on unchanged.
        command.program = findProgram("xdg-open", "");
        if (command.program.empty()) return failure(SE_ERR_NOASSOC, kErrorNoAssociation);
        command.arguments = {"xdg-open", file};
    } else {
        // Otherwise the file is argument 0 and the parameters are split by the argument rules, so
        // a file named 'taskkill' reaches the built-in command; `directory` is searched first and
        // is also the child's folder.
        std::vector<std::string> words{file};
        for (std::string& word : splitCommandLine(parameters ? parameters : "", false))
            words.push_back(std::move(word));
        command = resolveCommand(words, folder);
    }

    DWORD error = 0;
    DWORD processId = 0;
    HANDLE process = start(command, folder, error, processId);
    if (process == nullptr) {
        // Windows errors without a matching shell code, such as ERROR_BAD_FORMAT, are reported as
        // path not found.
        const int shellError = error == ERROR_ACCESS_DENIED       ? SE_ERR_ACCESSDENIED
                               : error == ERROR_FILE_NOT_FOUND    ? SE_ERR_FNF
                               : error == ERROR_NOT_ENOUGH_MEMORY ? SE_ERR_OOM
                                                                  : SE_ERR_PNF;
        return failure(shellError, error);
    }
    return Outcome{0, 0, process};
}

constexpr LONG_PTR kSuccess = 42;  // any value above 32

}  // namespace
}  // namespace platform::process

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory, INT) {
    using namespace platform::process;
    Outcome outcome = open(lpOperation, lpFile, lpParameters, lpDirectory);
    if (outcome.shellError != 0) {
        SetLastError(outcome.error);
        return reinterpret_cast<HINSTANCE>(static_cast<LONG_PTR>(outcome.shellError));
    }
    // This call hands back no handle, so the one from open is closed here; the started process
    // keeps running.
    CloseHandle(outcome.process);
    return reinterpret_cast<HINSTANCE>(kSuccess);
}

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* pExecInfo) {
    using namespace platform::process;
    // cbSize must match this structure's size exactly.
    if (pExecInfo == nullptr || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Cleared first, so every failure below leaves it null.
    pExecInfo->hProcess = nullptr;
    Outcome outcome = open(pExecInfo->lpVerb, pExecInfo->lpFile, pExecInfo->lpParameters, pExecInfo->lpDirectory);
    if (outcome.shellError != 0) {
        pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<LONG_PTR>(outcome.shellError));
        SetLastError(outcome.error);
        return FALSE;
    }
    pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(kSuccess);
    // With SEE_MASK_NOCLOSEPROCESS the caller owns the handle and must close it.
    if (pExecInfo->fMask & SEE_MASK_NOCLOSEPROCESS)
        pExecInfo->hProcess = outcome.process;
    else
        CloseHandle(outcome.process);
    return TRUE;
}

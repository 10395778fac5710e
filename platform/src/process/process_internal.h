// Shared by the process and shell functions, in layers that call only downwards:
//   process_spawn.cpp    handles, posix_spawn, waiting (calls nothing else here)
//   process_taskkill.cpp the "taskkill" command (calls nothing else here)
//   process_command.cpp  program lookup, the mapped Windows commands, starting one, CreateProcessA
//   process_shell.cpp    the shell's "open" verb (over process_command.cpp)
#pragma once

#include "win/types.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::process {

inline std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Splits a command line into words by the Windows rules. With `firstIsProgram` the first
// word is a program name, in which quotes only group and backslashes are kept.
std::vector<std::string> splitCommandLine(const std::string& commandLine, bool firstIsProgram);

// A new handle for a started child, or for work already finished (always signalled).
HANDLE newProcessHandle(pid_t pid);
HANDLE newFinishedHandle();
// Another handle for the same process (null for a handle that is not open).
HANDLE shareHandle(HANDLE handle);

// Looks a program up as described in win/process.h; `folder` (may be empty) is searched
// first. Empty when there is no such executable file.
std::string findProgram(const std::string& name, const std::string& folder);

// Starts `program` with `arguments` (argument 0 included) in `folder` (empty: this
// process's). Returns the child's id, or -1 with the Windows error in `error`.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
            DWORD& error);

// What a command line turns into on this port.
struct Command {
    enum class Kind { Program, Taskkill } kind = Kind::Program;
    std::string program;                 // resolved path, empty when not found
    std::vector<std::string> arguments;  // argument 0 included
};

// Resolves argument 0 of `words` (the Windows command and its arguments), applying the
// mapped Windows commands; `folder` is searched first for a program.
Command resolveCommand(const std::vector<std::string>& words, const std::string& folder);

// Starts a resolved command in `folder` (empty: this process's). A command the port carries
// out itself is done before this returns, and its handle is already signalled (process id
// 0). Null with the Windows error in `error` when nothing could be started.
HANDLE start(const Command& command, const std::string& folder, DWORD& error, DWORD& processId);

// A process as taskkill's look at /proc found it.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
    unsigned long long startTime = 0;  // clock ticks after boot; with the number, names the process
    std::string name;                  // the kernel's process name (at most 15 characters)
};

// Signals the processes of the entries and returns once they are gone, as the restart that
// follows expects; a process that ignores the request is not waited for beyond a few seconds.
// A process is signalled only while its number still names the entry's process (the same
// start time and name): one that took the number later is left alone.
void endProcesses(const std::vector<ProcessEntry>& targets, int signal);

// Carries out "taskkill" with its arguments (argument 0 not included). True when the
// arguments were understood; the matching processes are ended before it returns.
bool runTaskkill(const std::vector<std::string>& arguments);

}  // namespace platform::process

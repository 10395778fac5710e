// Runs a check with the file rights of a standard user. CI runs the tests as root, who may
// write any file, so there the check runs in a child that has given root up.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace quilmo::test {

// The check's result (0 when all was well), or nothing when this system does not let a
// child give root up.
inline std::optional<int> runAsStandardUser(const std::function<int()>& check) {
    if (geteuid() != 0) {
        return check();
    }
    constexpr int cannotDropRoot = 100;
    const pid_t child = fork();
    if (child < 0) {
        return std::nullopt;
    }
    if (child == 0) {
        const uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0) {
            _exit(cannotDropRoot);
        }
        _exit(check());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    if (WEXITSTATUS(status) == cannotDropRoot) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

}  // namespace quilmo::test

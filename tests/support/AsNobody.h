#pragma once

// Runs a check in a child process as an ordinary user: root drops to user
// nobody there (root ignores file permissions), any other user stays itself.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/HangGuard.h"

namespace testsupport {

// The child's result: what `body` returned, or -1 when the child could not
// drop root, did not end normally, or hung (killed at a hang guard, and said).
inline int RunAsOrdinaryUser(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    if (std::string hang; !AwaitChild(child, 30000, status, &hang)) {
        std::fprintf(stderr, "hang: the check as an ordinary user: %s\n", hang.c_str());
        return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testsupport

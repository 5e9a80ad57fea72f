#pragma once

// Runs a check in a child process as an ordinary user: root drops to user
// nobody there (root ignores file permissions), any other user stays itself.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testsupport {

// The child's result: what `body` returned, or -1 when the child could not
// drop root or did not end normally.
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
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testsupport

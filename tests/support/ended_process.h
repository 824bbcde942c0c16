#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrin::testing_support {

// The PID of a process that ran and is gone.
inline pid_t EndedProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

}  // namespace kestrin::testing_support

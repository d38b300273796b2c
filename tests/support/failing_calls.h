// System calls made to fail in a test's child process, as a system without what they reach
// (a /dev/null, O_TMPFILE, a lock manager) makes them fail.
#pragma once

#include <initializer_list>

struct FailingCall {
    long number;  // SYS_openat, ... of <sys/syscall.h>
    int error;    // the errno it fails with
    // With an argument (0 to 5): only a call whose argument holds every bit of bits fails.
    int argument = -1;
    unsigned long bits = 0;
};

// Makes each of calls fail from here on in this process, and in the processes it starts: a
// seccomp filter, which stays until the process ends, so only for a child. False when the
// kernel takes no filter.
bool fail_calls(std::initializer_list<FailingCall> calls);

// The process on Linux: the signals Windows does not have, closed standard streams, and
// interrupts as signals, under the stop rule of stop_requests.h.
#include "process.h"

#include "report.h"
#include "stop_requests.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};
const std::size_t INTERRUPT_COUNT = sizeof INTERRUPTS / sizeof INTERRUPTS[0];
struct sigaction former[INTERRUPT_COUNT];

void on_interrupt(int signal)
{
    StopRequest request = signal == SIGINT ? StopRequest::Keyboard : StopRequest::Termination;
    if (request_stop(request, signal) == StopAnswer::Noted)
        return;
    // The signal's own action, which ends the process by that signal.
    restore_interrupt_actions();
    raise(signal);
}

// pipe and dup2 of a free descriptor fail only when the descriptors run out (EMFILE, ENFILE).
[[noreturn]] void fatal_out_of_descriptors()
{
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    fatal_host_error("Standard streams");
}

// Nothing to do: the timer's signal only ends a write that waits, with EINTR.
void on_time_up(int)
{
}

// A standard stream that was closed would lend its descriptor to the first file opened, and the
// tool's output would go into that file. Each gets one end of a pipe whose other end is closed at
// once: a read finds the end, a write fails (SIGPIPE is ignored), as with a closed standard
// handle on Windows, and it needs no file, not even /dev/null, which a container's bare /dev may
// lack. A descriptor that cannot be filled ends the run before anything is opened.
void fill_closed_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0)
            continue;
        int ends[2];
        if (pipe(ends) != 0)
            fatal_out_of_descriptors();
        int kept = fd == 0 ? ends[0] : ends[1];
        int other = fd == 0 ? ends[1] : ends[0];
        // The lowest free descriptors are taken, so an end may have got fd itself: it stays.
        if (kept != fd) {
            if (dup2(kept, fd) != fd)  // closes other first when other is fd
                fatal_out_of_descriptors();
            close(kept);
        }
        if (other != fd)
            close(other);
    }
}

}  // namespace

void set_up_process()
{
    fill_closed_streams();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void hold_interrupts()
{
    begin_hold();
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    // No SA_RESTART: a read or write that waits (a pipe with no data, a reader that takes
    // nothing) returns with EINTR, and the PC side then fails it as stopped.
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (int signal : INTERRUPTS)
        sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < INTERRUPT_COUNT; ++i) {
        sigaction(INTERRUPTS[i], nullptr, &former[i]);
        // A signal ignored from the start (nohup, a background job) stays ignored.
        if (former[i].sa_handler != SIG_IGN)
            sigaction(INTERRUPTS[i], &action, nullptr);
    }
}

bool stream_is_terminal(std::FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

// A signal interrupts any call that waits, since the handler has no SA_RESTART.
void StoppableCall::enter()
{
}
void StoppableCall::leave()
{
}

// A timer ends each write that waits (EINTR, every quarter of a second), so that standard output
// gives up and standard error still gets its line if it can take it. Its signal is unblocked
// first: a parent may pass it down blocked (a supervisor's mask, a preexec_fn), and blocked it
// would never end a write.
void interrupt_waiting_writes()
{
    struct sigaction time_up = {};
    time_up.sa_handler = on_time_up;
    sigemptyset(&time_up.sa_mask);
    sigaction(SIGALRM, &time_up, nullptr);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    struct itimerval every = {{0, 250000}, {0, 250000}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

void restore_interrupt_actions()
{
    for (std::size_t i = 0; i < INTERRUPT_COUNT; ++i)
        sigaction(INTERRUPTS[i], &former[i], nullptr);
}

void end_stopped_run()
{
    // The request's own action: the default for its signal, which ends the process by it.
    int signal = stop_cause();
    struct sigaction ending = {};
    ending.sa_handler = SIG_DFL;
    sigemptyset(&ending.sa_mask);
    sigaction(signal, &ending, nullptr);
    raise(signal);
}

bool argument_is_inexact(int)
{
    return false;
}

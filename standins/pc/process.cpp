// The process on Linux: the signals Windows does not have, and interrupts as signals.
#include "process.h"

#include <csignal>

namespace {

const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction former[sizeof INTERRUPTS / sizeof INTERRUPTS[0]];
volatile std::sig_atomic_t noted = 0;

void restore_former()
{
    for (std::size_t i = 0; i < sizeof INTERRUPTS / sizeof INTERRUPTS[0]; ++i)
        sigaction(INTERRUPTS[i], &former[i], nullptr);
}

void on_interrupt(int signal)
{
    if (noted == 0) {
        noted = signal;
        return;
    }
    // The second: the signal's own action, which ends the process by that signal.
    restore_former();
    raise(signal);
}

}  // namespace

void start_process()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void hold_interrupts()
{
    noted = 0;
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESTART;  // a call in progress goes on; the loop looks after the block
    sigemptyset(&action.sa_mask);
    for (int signal : INTERRUPTS)
        sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < sizeof INTERRUPTS / sizeof INTERRUPTS[0]; ++i) {
        sigaction(INTERRUPTS[i], nullptr, &former[i]);
        // A signal ignored from the start (nohup, a background job) stays ignored.
        if (former[i].sa_handler != SIG_IGN)
            sigaction(INTERRUPTS[i], &action, nullptr);
    }
}

bool interrupt_noted()
{
    return noted != 0;
}

void release_interrupts()
{
    restore_former();
}

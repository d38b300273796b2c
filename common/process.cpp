// The process's part that is the same on every platform: the end of a held run, over the parts
// that each platform's process gives.
#include "process.h"

#include "stop_requests.h"

#include <cstdio>

void end_held_run()
{
    // A run not stopped writes out its output while it still holds its requests: one that comes
    // while a reader is slow is noted, ends the write, and the run ends as stopped; standard
    // error is then left to the stopped run's bound.
    if (!stop_noted()) {
        {
            StoppableCall stoppable;
            std::fflush(stdout);
            if (!stop_noted())
                std::fflush(stderr);
        }
        if (end_unstopped_hold()) {
            restore_interrupt_actions();
            return;
        }
    }
    interrupt_waiting_writes();
    {
        StoppableCall stoppable;
        std::fflush(stdout);
        std::fflush(stderr);
    }
    end_stopped_run();
}

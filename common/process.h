// The process on its platform, one interface that platform/linux/process.cpp and
// platform/windows/process.cpp each give: what a platform does to a process that the other does
// not, its arguments, and the interrupts (Ctrl+C and its kin) that a copy notes instead of dying
// half-done, under the rule of stop_requests.h. The end of a held run is written once, in
// common/process.cpp, over the platform's parts declared last here.
#pragma once

#include <cstdio>

// Once at start. On Linux, a closed standard stream gets an end of a pipe that holds nothing, so
// that no file the run opens can take its descriptor, and SIGPIPE and SIGXFSZ are ignored, so
// that a write to a closed pipe or past the file size limit fails, as on Windows, instead of
// ending the process. On Windows the console handler is installed for the whole run: outside a
// held copy a Ctrl+C ends the process with STATUS_CONTROL_C_EXIT.
void set_up_process();

// Whether the command line's argument index (argv[index], 1 the first after the program's
// name) is one that the platform's entry could not convert exactly into the ANSI code page:
// on Windows, one that would become another name through best fit (the entry converts the
// UTF-16 command line); never on Linux, whose arguments are bytes. Asked by index, so that a
// copy of an argument is refused as the argument is.
bool argument_is_inexact(int index);

// Whether stream writes to a terminal (a console on Windows). The question is the platform's:
// the C library has no word for it, and the tools' portable code calls nothing beyond it.
bool stream_is_terminal(std::FILE* stream);

// From here until end_held_run, requests to stop are noted (stop_requests.h), and one that
// comes while a PC-side call that may wait is under way (StoppableCall) makes that call
// fail with ERROR_OPERATION_ABORTED. Linux: SIGINT, SIGTERM and SIGHUP (a signal ignored when
// the process started stays ignored). Windows: Ctrl+C, Ctrl+Break and closing the console
// window.
void hold_interrupts();

// A PC-side call of a copy that may wait, for as long as the object lives: a read or write of a
// pipe, or a line written to standard output or standard error, either of which may be a pipe
// that takes nothing. Only such a call is ended by a stop. On Windows the console handler
// cancels the main thread's synchronous I/O only inside one, never during a RAPI call, whose
// own I/O to the device a cancel would break. The call's error code is kept.
class StoppableCall {
public:
    StoppableCall() { enter(); }
    ~StoppableCall() { leave(); }
    StoppableCall(const StoppableCall&) = delete;
    StoppableCall& operator=(const StoppableCall&) = delete;

private:
    static void enter();
    static void leave();
};

// The end of a held run, after its last output and the session's close. Its output is written
// out while it still holds its requests; without a noted stop, requests then take their former
// action again. After one, what is left is written out within a second whatever the readers
// do, and the process ends as the request ends a program by default, so that a shell or a
// supervisor tells a stopped run from a failed one: on Linux by the same signal, on Windows
// with STATUS_CONTROL_C_EXIT.
void end_held_run();

// The platform's parts of end_held_run.
// The hold ended with no request noted: requests take their former action again.
void restore_interrupt_actions();
// From here a write that waits on a reader that takes nothing is interrupted, so that such a
// reader cannot keep a stopped run alive.
void interrupt_waiting_writes();
// Ends the stopped run as its request ends a program by default.
void end_stopped_run();

// The process on Windows: interrupts come as console control events, on a thread of their own,
// under the stop rule of stop_requests.h.
#include "process.h"

#include "held_run.h"
#include "stop_requests.h"
#include "win32.h"

#include <io.h>

namespace {

HANDLE main_thread = nullptr;
// CancelSynchronousIo exists from Windows Vista on; the tools load on Windows XP too, so it is
// looked up when a copy begins, never imported. Without it a noted stop acts when the waiting
// call returns.
typedef BOOL(WINAPI* CancelSynchronousIoCall)(HANDLE thread);
CancelSynchronousIoCall volatile cancel_synchronous_io = nullptr;
// Whether the main thread is inside a PC-side call that may wait; set and read under
// waiting_call_lock, so that a cancel never lands once the call is over.
volatile LONG in_waiting_call = 0;
CRITICAL_SECTION waiting_call_lock;

// A waiting call (WaitingCall) would not see the noted stop until it returns: it is cancelled,
// and fails with ERROR_OPERATION_ABORTED. The copy may be between two calls when the stop
// comes, and a stopped run's last writes wait on the same readers: the cancel is tried again
// until the run ends.
void cancel_waiting_calls()
{
    CancelSynchronousIoCall cancel = cancel_synchronous_io;
    if (cancel == nullptr || main_thread == nullptr)
        return;
    while (holding()) {
        EnterCriticalSection(&waiting_call_lock);
        if (in_waiting_call != 0)
            cancel(main_thread);
        LeaveCriticalSection(&waiting_call_lock);
        Sleep(20);
    }
}

DWORD WINAPI cancel_until_the_run_ends(void*)
{
    cancel_waiting_calls();
    return 0;
}

volatile LONG canceller_started = 0;

// The cancels run on a thread of their own: the system calls the console handlers one event at a
// time (Wine under a lock), and a handler that stayed in the loop would keep a second Ctrl+C
// from ever reaching its handler. Without a thread, the loop runs here.
void start_cancelling()
{
    if (InterlockedExchange(&canceller_started, 1) != 0)
        return;
    HANDLE canceller = CreateThread(nullptr, 0, cancel_until_the_run_ends, nullptr, 0, nullptr);
    if (canceller == nullptr)
        cancel_waiting_calls();
    else
        CloseHandle(canceller);
}

// As the platform's own handling of Ctrl+C ends a console program: never 0, and apart from
// every failure's 1. Nothing of the process runs on: ExitProcess would detach the DLLs and run
// the C runtime's clean-up, which waits for a stream's lock that the main thread may hold in
// a write that never returns; and Wine kills a process with SIGKILL when its exit from
// another thread than the main one does not finish soon enough, as on a loaded machine
// (measured: 2 in 30 runs of a Ctrl+C while the session opens, under load; none with this).
[[noreturn]] void end_stopped_process()
{
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    ExitProcess(STATUS_CONTROL_C_EXIT);  // never reached: the process ends in the call above
}

BOOL WINAPI on_console_event(DWORD event)
{
    StopRequest request;
    if (!stop_request_of_console_event(event, &request))
        return FALSE;
    // Outside a held copy, or a second Ctrl+C during one: the end the default handling gives,
    // at once, whatever the main thread waits in (the tools write out what they announce
    // before they wait on the device).
    if (request_stop(request) == StopAnswer::EndNow)
        end_stopped_process();
    start_cancelling();
    // Closing the window ends the process as soon as this returns, and the system waits about
    // five seconds at most: wait here for the copy to clean up first, 4.5 seconds at most.
    if (event == CTRL_CLOSE_EVENT) {
        for (int waited = 0; waited < 90 && holding(); ++waited)
            Sleep(50);
    }
    return TRUE;
}

}  // namespace

void start_process()
{
    // A real handle of this thread, which the handler's thread may cancel the calls of.
    main_thread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
    InitializeCriticalSection(&waiting_call_lock);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void hold_interrupts()
{
    if (cancel_synchronous_io == nullptr) {
        FARPROC found = GetProcAddress(GetModuleHandleA("kernel32.dll"), "CancelSynchronousIo");
        cancel_synchronous_io =
            reinterpret_cast<CancelSynchronousIoCall>(reinterpret_cast<void*>(found));
    }
    begin_hold();
}

// A character device: a console, as the C runtime's own buffering asks it (NUL is one too).
bool stream_is_terminal(std::FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}

void WaitingCall::enter()
{
    EnterCriticalSection(&waiting_call_lock);
    in_waiting_call = 1;
    LeaveCriticalSection(&waiting_call_lock);
}

void WaitingCall::leave()
{
    DWORD code = GetLastError();
    EnterCriticalSection(&waiting_call_lock);
    in_waiting_call = 0;
    LeaveCriticalSection(&waiting_call_lock);
    SetLastError(code);
}

// The console handler stays for the whole run: outside a hold it ends the process.
void release_interrupts()
{
}

// The cancels bound them: they go on while the stopped run holds its span.
void bound_last_writes()
{
}

void end_stopped_run()
{
    end_stopped_process();
}

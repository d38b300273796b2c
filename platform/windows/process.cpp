// The process on Windows: interrupts come as console control events, on a thread of their own,
// under the stop rule of stop_requests.h.
#include "process.h"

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
volatile LONG copy_took_stop = 0;   // the copy is stopping: its clean-up is left alone
volatile LONG no_copy_holding = 1;  // no copy holds interrupts, or its outcome is settled

// A PC-side ReadFile or WriteFile that waits (a pipe with no data, a reader that takes
// nothing) would not see the noted stop until it returns: it is cancelled, and fails with
// ERROR_OPERATION_ABORTED. The copy may not yet be inside the call, so the cancel is repeated
// until it has cancelled one or the copy has taken the stop, for a second at most; then the
// clean-up's own calls are left alone. A RAPI call cannot be cancelled from here: the
// device's answer ends it.
void cancel_waiting_calls()
{
    CancelSynchronousIoCall cancel = cancel_synchronous_io;
    if (cancel == nullptr || main_thread == nullptr)
        return;
    for (int tries = 0; tries < 20 && copy_took_stop == 0 && no_copy_holding == 0; ++tries) {
        if (cancel(main_thread))
            return;
        Sleep(50);
    }
}

BOOL WINAPI on_console_event(DWORD event)
{
    StopRequest request;
    if (!stop_request_of_console_event(event, &request))
        return FALSE;
    if (stop_requested(request) == StopAnswer::EndNow)
        ExitProcess(STATUS_CONTROL_C_EXIT);  // as the default handling ends it on Windows
    cancel_waiting_calls();
    // Closing the window ends the process as soon as this returns, and the system waits about
    // five seconds at most: wait here for the copy to clean up first.
    if (event == CTRL_CLOSE_EVENT) {
        for (int waited = 0; waited < 90 && no_copy_holding == 0; ++waited)
            Sleep(50);
    }
    return TRUE;
}

}  // namespace

void start_process()
{
    // A real handle of this thread, which the handler's thread may cancel the calls of.
    main_thread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void hold_interrupts()
{
    if (cancel_synchronous_io == nullptr) {
        FARPROC found = GetProcAddress(GetModuleHandleA("kernel32.dll"), "CancelSynchronousIo");
        cancel_synchronous_io =
            reinterpret_cast<CancelSynchronousIoCall>(reinterpret_cast<void*>(found));
    }
    InterlockedExchange(&copy_took_stop, 0);
    InterlockedExchange(&no_copy_holding, 0);
    begin_hold();
}

// A character device: a console, as the C runtime's own buffering asks it (NUL is one too).
bool stream_is_terminal(std::FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}

bool copy_takes_stop()
{
    bool noted = stop_noted();
    if (noted)
        InterlockedExchange(&copy_took_stop, 1);
    return noted;
}

void release_interrupts()
{
    end_hold();
    InterlockedExchange(&no_copy_holding, 1);
}

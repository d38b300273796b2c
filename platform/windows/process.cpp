// The process on Windows: its arguments, from the UTF-16 command line, and interrupts, which come
// as console control events on a thread of their own, under the stop rule of stop_requests.h.
#include "process.h"

#include "stop_requests.h"
#include "wide_arguments.h"
#include "win32.h"

#include <cstddef>
#include <io.h>

// The arguments are taken in the ANSI code page without "best fit". The C runtime's narrow
// arguments come with best fit: "Łódź" would arrive as "Lodz" and a full-width "＼" as a real
// backslash, so a name could become another name or a path of several. An argument that the
// ANSI code page cannot hold exactly is noted here and refused where its path is taken, after
// the usage checks, as an overlong one is. The program's name is converted as the narrow C
// runtime would convert it, best fit allowed: it is only shown, never refused.
namespace {

// Room for the longest command line Windows passes (32767 units), each unit two bytes at the
// most in a double-byte code page, each word ended by a NUL.
const std::size_t ARGUMENT_BYTES = 2 * 32768 + 32768;
const std::size_t MOST_WORDS = 16384 + 1;
char argument_bytes[ARGUMENT_BYTES];
char* arguments[MOST_WORDS + 1];
bool inexact[MOST_WORDS];
int argument_count = 0;

// Converts one word into argument_bytes[*used ...]; false if a character had no exact form. A UTF-8
// ANSI code page takes neither the no-best-fit flag nor the default character: there only a
// lone surrogate fails.
bool convert(const wchar_t* word, std::size_t* used, bool best_fit)
{
    char* out = argument_bytes + *used;
    int room = static_cast<int>(ARGUMENT_BYTES - *used);
    BOOL defaulted = FALSE;
    int length;
    if (best_fit) {
        length = WideCharToMultiByte(CP_ACP, 0, word, -1, out, room, nullptr, nullptr);
    } else if (GetACP() == CP_UTF8) {
        length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, word, -1, out, room, nullptr,
                                     nullptr);
        if (length == 0) {
            length = WideCharToMultiByte(CP_UTF8, 0, word, -1, out, room, nullptr, nullptr);
            defaulted = TRUE;
        }
    } else {
        length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, word, -1, out, room, nullptr,
                                     &defaulted);
    }
    if (length <= 0) {  // no room left: cannot happen for a command line Windows accepts
        out[0] = '\0';
        length = 1;
        defaulted = TRUE;
    }
    *used += static_cast<std::size_t>(length);
    return !defaulted;
}

}  // namespace

char** narrow_arguments(int* argc, wchar_t** wide_arguments)
{
    if (*argc < 0 || static_cast<std::size_t>(*argc) > MOST_WORDS)
        *argc = 0;
    std::size_t used = 0;
    for (int i = 0; i < *argc; ++i) {
        arguments[i] = argument_bytes + used;
        inexact[i] = !convert(wide_arguments[i], &used, i == 0) && i > 0;
    }
    arguments[*argc] = nullptr;
    argument_count = *argc;
    return arguments;
}

bool argument_is_inexact(int index)
{
    return index > 0 && index < argument_count && inexact[index];
}

namespace {

HANDLE main_thread = nullptr;
// CancelSynchronousIo exists from Windows Vista on; the tools load on Windows XP too, so it is
// looked up when a copy begins, never imported. Without it a noted stop acts when the waiting
// call returns.
typedef BOOL(WINAPI* CancelSynchronousIoCall)(HANDLE thread);
CancelSynchronousIoCall volatile cancel_synchronous_io = nullptr;
// Whether the main thread is inside a PC-side call that may wait; set and read under
// stoppable_call_lock, so that a cancel never lands once the call is over.
volatile LONG in_stoppable_call = 0;
CRITICAL_SECTION stoppable_call_lock;

// A call that waits (StoppableCall) would not see the noted stop until it returns: it is cancelled,
// and fails with ERROR_OPERATION_ABORTED. The copy may be between two calls when the stop
// comes, and a stopped run's last writes wait on the same readers: the cancel is tried again
// until the run ends.
void cancel_stoppable_calls()
{
    CancelSynchronousIoCall cancel = cancel_synchronous_io;
    if (cancel == nullptr || main_thread == nullptr)
        return;
    while (holding()) {
        EnterCriticalSection(&stoppable_call_lock);
        if (in_stoppable_call != 0)
            cancel(main_thread);
        LeaveCriticalSection(&stoppable_call_lock);
        Sleep(20);
    }
}

DWORD WINAPI cancel_until_the_run_ends(void*)
{
    cancel_stoppable_calls();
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
        cancel_stoppable_calls();
    else
        CloseHandle(canceller);
}

// As the platform's own handling of Ctrl+C ends a console program: never 0, and apart from
// every failure's 1. Nothing of the process runs on: ExitProcess would detach the DLLs and run
// the C runtime's clean-up, which waits for a stream's lock that the main thread may hold in
// a write that never returns; and Wine kills a process with SIGKILL when its exit from
// another thread than the main one does not finish soon enough, as on a loaded machine.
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
    // at once, whatever the main thread waits in (streams.h).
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

void set_up_process()
{
    // A real handle of this thread, which the handler's thread may cancel the calls of.
    main_thread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
    InitializeCriticalSection(&stoppable_call_lock);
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

void StoppableCall::enter()
{
    EnterCriticalSection(&stoppable_call_lock);
    in_stoppable_call = 1;
    LeaveCriticalSection(&stoppable_call_lock);
}

void StoppableCall::leave()
{
    DWORD code = GetLastError();
    EnterCriticalSection(&stoppable_call_lock);
    in_stoppable_call = 0;
    LeaveCriticalSection(&stoppable_call_lock);
    SetLastError(code);
}

// The console handler stays for the whole run: outside a hold it ends the process.
void restore_interrupt_actions()
{
}

// The cancels (cancel_stoppable_calls) interrupt them: they go on while the stopped run holds its
// span.
void interrupt_waiting_writes()
{
}

void end_stopped_run()
{
    end_stopped_process();
}

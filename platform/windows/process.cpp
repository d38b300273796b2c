// The process on Windows: interrupts come as console control events, on a thread of their own.
#include "process.h"

#include "win32.h"

namespace {

volatile LONG noted = 0;
volatile LONG settled = 0;

BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // The second: FALSE hands it to the default handler, which ends the process.
    if (InterlockedExchange(&noted, 1) != 0)
        return FALSE;
    // Closing the window ends the process as soon as this returns, and the system waits about
    // five seconds at most: wait here for the copy to clean up first.
    if (event == CTRL_CLOSE_EVENT) {
        for (int waited = 0; waited < 90 && settled == 0; ++waited)
            Sleep(50);
    }
    return TRUE;
}

}  // namespace

void start_process()
{
}

void hold_interrupts()
{
    InterlockedExchange(&noted, 0);
    InterlockedExchange(&settled, 0);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupt_noted()
{
    return InterlockedCompareExchange(&noted, 0, 0) != 0;
}

void release_interrupts()
{
    InterlockedExchange(&settled, 1);
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

// Requests to stop a copy: their rule and their state, the same on every platform. Each
// platform's handler (a signal handler on Linux, a console control handler on Windows) hands
// every request here and does what the answer says; the copy asks here whether to stop.
#pragma once

#include "win32.h"

enum class StopRequest {
    Keyboard,  // Ctrl+C, Ctrl+Break; SIGINT on Linux
    Hangup,    // a closed console window; SIGTERM and SIGHUP on Linux
};

enum class StopAnswer {
    EndNow,  // the platform ends the process at once, as the request would by default
    Noted,   // the copy takes the stop after its next read and cleans up
};

// Outside a held copy every request ends the process. During one, the first request is
// noted, with its cause (on Linux the signal, which the stopped run ends by); repeats of a
// hangup are the same request (a closed terminal sends SIGHUP twice, a supervisor repeats
// SIGTERM), and only a second keyboard interrupt ends the process at once, so that a copy
// that no longer answers can still be left. Lock-free and async-signal-safe.
StopAnswer stop_requested(StopRequest request, int cause = 0);

// Whether a console control event is a request to stop, and which (false for the log-off
// and shutdown events, which the system handles).
bool stop_request_of_console_event(DWORD event, StopRequest* request);

// The held span: from begin_hold, which forgets every earlier request, to end_hold. The end
// and its look for a request are one step: end_hold ends a span in which no request was
// noted and says true, so that one that comes after it finds no span and ends the process;
// a span in which one was noted it keeps, and says false, so that a repeated hangup stays
// that one request until the stopped run has ended.
void begin_hold();
bool end_hold();
bool holding();
// Whether a request has been noted in the span, and the cause of the first (0 if none); the
// copy stops on a yes.
bool stop_noted();
int stop_cause();

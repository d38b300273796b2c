// Requests to stop a copy: their rule and their state, the same on every platform. Each
// platform's handler (a signal handler on Linux, a console control handler on Windows) hands
// every request here and does what the answer says.
//
// A copy holds requests from just before its destination opens to the end of its run. It looks
// for a noted stop before each read, so that it never waits on a source that sends nothing
// more, and after it, so that a block read while the stop came is not written; a read that finds
// the source's end makes the copy complete, whatever comes after. A run in which a stop was
// noted ends as stopped (end_held_run, process.h), whatever else happens in it.
#pragma once

#include "win32.h"

enum class StopRequest {
    Keyboard,     // Ctrl+C, Ctrl+Break; SIGINT on Linux
    Termination,  // a closed console window; SIGTERM and SIGHUP on Linux
};

enum class StopAnswer {
    EndNow,  // the platform ends the process at once, as the request would by default
    Noted,   // the copy stops at its next look and the run ends as stopped
};

// Outside a held copy every request ends the process. During one, the first request is
// noted, with its cause (on Linux the signal, which the stopped run ends by); repeats of a
// termination are the same request (a closed terminal sends SIGHUP twice, a supervisor repeats
// SIGTERM), and only a second keyboard interrupt ends the process at once, so that a copy
// that no longer answers can still be left. Lock-free and async-signal-safe.
StopAnswer request_stop(StopRequest request, int cause = 0);

// Whether a console control event is a request to stop, and which (false for the log-off
// and shutdown events, which the system handles).
bool stop_request_of_console_event(DWORD event, StopRequest* request);

// The held span, from begin_hold, which forgets every earlier request. end_unstopped_hold ends
// it only where no request was noted, and says whether it did, in one step with that look: a
// request comes either before, and is noted, or after, and finds no span and ends the process.
// A span with a request stays, so that a repeated termination is that one request until the
// stopped run has ended.
void begin_hold();
bool end_unstopped_hold();
bool holding();
// Whether a request has been noted in the span, and the cause of the first (0 if none).
bool stop_noted();
int stop_cause();

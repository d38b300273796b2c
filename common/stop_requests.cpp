// The stop rule and its state: plain lock-free atomics, so that a signal handler and a console
// handler's own thread may use it.
#include "stop_requests.h"

#include <atomic>

namespace {

// The span and its request in one value, so that a request and the end of the span cannot
// pass each other: a request either is noted before the span ends, and its end sees it, or
// finds the span ended, and ends the process.
enum Span { Idle, Held, Noted };
std::atomic<int> span{Idle};
std::atomic<int> cause_noted{0};
std::atomic<int> keyboard_requests{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handlers need lock-free atomics");

}  // namespace

StopAnswer request_stop(StopRequest request, int cause)
{
    if (span.load() == Idle)
        return StopAnswer::EndNow;
    if (request == StopRequest::Keyboard && keyboard_requests.fetch_add(1) > 0)
        return StopAnswer::EndNow;
    int none = 0;
    cause_noted.compare_exchange_strong(none, cause);
    int held = Held;
    if (span.compare_exchange_strong(held, Noted) || held == Noted)
        return StopAnswer::Noted;
    return StopAnswer::EndNow;  // the span ended meanwhile
}

bool stop_request_of_console_event(DWORD event, StopRequest* request)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        *request = StopRequest::Keyboard;
        return true;
    case CTRL_CLOSE_EVENT:
        *request = StopRequest::Termination;
        return true;
    default:
        return false;
    }
}

void begin_hold()
{
    cause_noted.store(0);
    keyboard_requests.store(0);
    span.store(Held);
}

bool end_unstopped_hold()
{
    int held = Held;
    return span.compare_exchange_strong(held, Idle) || held == Idle;
}

bool holding()
{
    return span.load() != Idle;
}

bool stop_noted()
{
    return span.load() == Noted;
}

int stop_cause()
{
    return cause_noted.load();
}

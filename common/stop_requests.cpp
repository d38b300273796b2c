// The stop rule's state: plain lock-free atomics, so that a signal handler and a console
// handler's own thread may use it.
#include "stop_requests.h"

#include <atomic>

namespace {

std::atomic<int> holding{0};
std::atomic<int> noted{0};
std::atomic<int> keyboard_requests{0};

static_assert(std::atomic<int>::is_always_lock_free, "the handlers need lock-free atomics");

}  // namespace

StopAnswer stop_requested(StopRequest request)
{
    if (holding.load() == 0)
        return StopAnswer::EndNow;
    if (request == StopRequest::Keyboard && keyboard_requests.fetch_add(1) > 0)
        return StopAnswer::EndNow;
    noted.store(1);
    return StopAnswer::Noted;
}

bool stop_request_of_console_event(DWORD event, StopRequest* request)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        *request = StopRequest::Keyboard;
        return true;
    case CTRL_CLOSE_EVENT:
        *request = StopRequest::Hangup;
        return true;
    default:
        return false;
    }
}

void begin_hold()
{
    noted.store(0);
    keyboard_requests.store(0);
    holding.store(1);
}

void end_hold()
{
    holding.store(0);
}

bool stop_noted()
{
    return noted.load() != 0;
}

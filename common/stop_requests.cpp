// The stop rule and its state: plain lock-free atomics, so that a signal handler and a console
// handler's own thread may use it.
#include "stop_requests.h"

#include <atomic>

namespace {

std::atomic<bool> held{false};
std::atomic<bool> noted{false};
std::atomic<bool> taken{false};
std::atomic<int> cause_noted{0};
std::atomic<int> keyboard_requests{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handlers need lock-free atomics");

}  // namespace

StopAnswer stop_requested(StopRequest request, int cause)
{
    if (!held.load())
        return StopAnswer::EndNow;
    if (request == StopRequest::Keyboard && keyboard_requests.fetch_add(1) > 0)
        return StopAnswer::EndNow;
    int none = 0;
    cause_noted.compare_exchange_strong(none, cause);
    noted.store(true);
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
    noted.store(false);
    taken.store(false);
    cause_noted.store(0);
    keyboard_requests.store(0);
    held.store(true);
}

void end_hold()
{
    held.store(false);
}

bool holding()
{
    return held.load();
}

bool stop_noted()
{
    return noted.load();
}

int stop_cause()
{
    return cause_noted.load();
}

bool copy_takes_stop()
{
    if (!noted.load())
        return false;
    taken.store(true);
    return true;
}

bool stop_taken()
{
    return taken.load();
}

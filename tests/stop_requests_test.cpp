// The rule for requests to stop, which both platforms' handlers follow.
#include "stop_requests.h"

#include <gtest/gtest.h>

namespace {

TEST(StopRequests, OutsideAHeldCopyEveryRequestEndsTheProcess)
{
    // After a hold that noted nothing, as at the start and whatever tests ran before.
    begin_hold();
    end_unstopped_hold();
    EXPECT_EQ(request_stop(StopRequest::Keyboard), StopAnswer::EndNow);
    EXPECT_EQ(request_stop(StopRequest::Termination), StopAnswer::EndNow);
    EXPECT_FALSE(stop_noted());
}

TEST(StopRequests, TerminationsAreOneRequestAndOnlyASecondKeyboardInterruptEndsAtOnce)
{
    begin_hold();
    EXPECT_EQ(request_stop(StopRequest::Termination), StopAnswer::Noted);
    EXPECT_EQ(request_stop(StopRequest::Termination), StopAnswer::Noted);
    EXPECT_TRUE(stop_noted());
    EXPECT_EQ(request_stop(StopRequest::Keyboard), StopAnswer::Noted);
    EXPECT_EQ(request_stop(StopRequest::Termination), StopAnswer::Noted);
    EXPECT_EQ(request_stop(StopRequest::Keyboard), StopAnswer::EndNow);
    end_unstopped_hold();
}

TEST(StopRequests, EachHoldForgetsTheRequestsOfTheOneBefore)
{
    // A process that copies twice (the fuzzer runs the tool's main routine again and again)
    // must not find the first copy's request in the second, nor its cause: a stopped second
    // copy ends by its own request's signal.
    begin_hold();
    request_stop(StopRequest::Keyboard, 2);
    end_unstopped_hold();
    begin_hold();
    EXPECT_FALSE(stop_noted());
    EXPECT_EQ(stop_cause(), 0) << "the first hold's cause";
    EXPECT_EQ(request_stop(StopRequest::Keyboard, 15), StopAnswer::Noted);
    EXPECT_EQ(stop_cause(), 15);
    end_unstopped_hold();
}

TEST(StopRequests, TheEndOfAHoldSaysWhetherARequestCameInIt)
{
    // The end and its answer are one step: a request is either noted before the end, which
    // then keeps the span and says so, or finds the span over and ends the process; none is
    // noted and lost. A kept span still takes a repeated termination as that one request.
    begin_hold();
    EXPECT_TRUE(end_unstopped_hold());
    EXPECT_FALSE(holding());
    EXPECT_EQ(request_stop(StopRequest::Termination), StopAnswer::EndNow);
    begin_hold();
    EXPECT_EQ(request_stop(StopRequest::Termination, 15), StopAnswer::Noted);
    EXPECT_FALSE(end_unstopped_hold());
    EXPECT_TRUE(holding());
    EXPECT_EQ(request_stop(StopRequest::Termination, 1), StopAnswer::Noted);
    EXPECT_EQ(stop_cause(), 15);
}

TEST(StopRequests, ConsoleEventsAreKeyboardInterruptsOrATermination)
{
    const struct {
        const char* what;
        DWORD event;
        bool is_request;
        StopRequest request;
    } cases[] = {
        {"Ctrl+C", CTRL_C_EVENT, true, StopRequest::Keyboard},
        {"Ctrl+Break, held as Ctrl+C is", CTRL_BREAK_EVENT, true, StopRequest::Keyboard},
        {"a closed console window", CTRL_CLOSE_EVENT, true, StopRequest::Termination},
        {"log-off, which the system handles", 5, false, StopRequest::Keyboard},
        {"shutdown, which the system handles", 6, false, StopRequest::Keyboard},
    };
    for (const auto& c : cases) {
        StopRequest request = StopRequest::Keyboard;
        EXPECT_EQ(stop_request_of_console_event(c.event, &request), c.is_request) << c.what;
        if (c.is_request) {
            EXPECT_EQ(request, c.request) << c.what;
        }
    }
}

}  // namespace

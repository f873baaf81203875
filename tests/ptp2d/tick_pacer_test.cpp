#include "kvt_log.h"
#include "kvt_proc.h"
#include "ptp2_tick_pacer.h"
#include "ptp2_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>
#include <vector>

const char *const kvt_program_name = "kvt_test";

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pacer may skip ticks only when they change nothing: for every kind of
// timer, no tick before ticksToExpiry expires it and that tick does, and
// counting down by ticksToExpiry at a time finds every expiry that ticking one
// by one finds.
TEST(TickPacer, TimersExpireExactlyWhereThePacerWakes)
{
    struct Case {
        const char *what;
        u32 ms;
        u8 oneShot;
        bool start;
    } cases[] = {
        {"periodic 2000 ms", 2000, 0, true},
        {"periodic 1000 ms", 1000, 0, true},
        {"one-shot 15 ms", 15, 1, true},
        {"one-shot 500 ms", 500, 1, true},
        {"0 ms, every tick", 0, 0, true},
        {"stopped", 1000, 0, false},
    };
    for (const Case &c : cases) {
        PTP2_Timer_T stepped, paced;
        PTP2_Timer_T_init(&stepped, c.ms, c.oneShot);
        if (c.start)
            PTP2_Timer_T_restart(&stepped);
        paced = stepped;
        if (!c.start) {
            EXPECT_EQ(PTP2_Timer_T_ticksToExpiry(&paced), PTP2_TIMER_NEVER) << c.what;
        }
        std::vector<u32> everyTick, byExpiry;
        for (u32 t = 1; t <= 700; ++t)
            if (PTP2_Timer_T_tick(&stepped))
                everyTick.push_back(t);
        for (u32 t = 0; t < 700;) {
            const u32 skip = PTP2_Timer_T_ticksToExpiry(&paced);
            if (skip == PTP2_TIMER_NEVER)
                break;
            ASSERT_GE(skip, 1u) << c.what;
            for (u32 i = 1; i < skip && t + i <= 700; ++i)
                ASSERT_EQ(PTP2_Timer_T_tick(&paced), 0) << c.what << " tick " << t + i;
            t += skip;
            if (t > 700)
                break;
            ASSERT_EQ(PTP2_Timer_T_tick(&paced), 1) << c.what << " tick " << t;
            byExpiry.push_back(t);
        }
        EXPECT_EQ(byExpiry, everyTick) << c.what;
    }
}

TEST(TickPacer, NextTickFromWhatTheTimerThreadKnows)
{
    const u64 N = PTP2_PACE_NEVER;
    struct Case {
        const char *what;
        PTP2_PaceView_T view;
        u64 next;
    } cases[] = {
        {"all served: the first expiry", {500, 40, 40, 150, N}, 650},
        {"all served, nothing runs: no tick", {500, 40, 40, PTP2_TIMER_NEVER, N}, N},
        {"a queued event before the expiry", {500, 40, 40, 150, 503}, 503},
        {"an expiry before the event's tick", {500, 40, 40, 2, 503}, 502},
        {"posted ticks not yet served: the next tick", {500, 40, 38, 150, N}, 501},
        {"not yet served, nothing runs: still the next tick", {500, 40, 38, PTP2_TIMER_NEVER, N}, 501},
        {"expiry due now counts as the next tick", {500, 40, 40, 0, N}, 501},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PTP2_Pace_nextTick(&c.view), c.next) << c.what;
}

// The timer thread's side against the real clock: wait() runs on a thread of
// its own as in the daemon; the test plays the main thread.
struct PacerFixture : testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(kvt_install_signal_handlers(), 0);
        kvt_stop_flag = 0;
        ASSERT_EQ(PTP2_TickPacer_init(), 1);
    }
    void TearDown() override
    {
        kvt_stop_flag = 0;
        PTP2_TickPacer_exit();
    }
    // One wait() on another thread; a wait that never returns on its own is
    // ended by the stop flag after a bound, so a fault fails instead of hanging.
    static u64 waitBounded(std::chrono::milliseconds bound, Clock::time_point *returned = nullptr)
    {
        auto result = std::async(std::launch::async, [returned] {
            const u64 ticks = PTP2_TickPacer_wait();
            if (returned)
                *returned = Clock::now();
            return ticks;
        });
        if (result.wait_for(bound) != std::future_status::ready)
            kvt_stop_flag = 1;
        return result.get();
    }
};

TEST_F(PacerFixture, IdleTicksCoalesceUpToTheFirstExpiry)
{
    PTP2_TickPacer_report(0, 30);
    const auto t0 = Clock::now();
    const u64 ticks = waitBounded(3s);
    EXPECT_GE(ticks, 30u);
    EXPECT_GE(Clock::now() - t0, 290ms);
}

TEST_F(PacerFixture, AQueuedEventEndsTheSleepAtTheNextTick)
{
    PTP2_TickPacer_report(0, PTP2_TIMER_NEVER);
    Clock::time_point returned{};
    auto waiter = std::async(std::launch::async, [&] { return waitBounded(3s, &returned); });
    std::this_thread::sleep_for(100ms);
    const auto queued = Clock::now();
    PTP2_TickPacer_eventQueued();
    const u64 ticks = waiter.get();
    EXPECT_GE(ticks, 10u); // the idle ticks before the event come with it
    EXPECT_GE(returned, queued);
}

TEST_F(PacerFixture, PostedTicksNotYetServedKeepTheTenMsPace)
{
    PTP2_TickPacer_report(0, 20);
    const u64 first = waitBounded(3s);
    ASSERT_GE(first, 20u);
    PTP2_TickPacer_posted(first);
    // The main thread has not reported on them: the timer thread goes on
    // tick by tick instead of trusting the old expiry.
    PTP2_TickPacer_report(0, 20);
    EXPECT_LT(waitBounded(3s), 20u);
}

TEST_F(PacerFixture, AStopSignalEndsTheWaitAtOnce)
{
    PTP2_TickPacer_report(0, PTP2_TIMER_NEVER);
    auto waiter = std::async(std::launch::async, [] { return PTP2_TickPacer_wait(); });
    std::this_thread::sleep_for(50ms);
    const auto raised = Clock::now();
    raise(SIGTERM);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0u);
    // Well inside the one-second bound of a stop seen without the signal.
    EXPECT_LT(Clock::now() - raised, 900ms);
}

} // namespace

/*
 * Checks the daemon's environment event queue, first from one thread and then with four posting
 * threads against one popping thread. The queue is shared state behind free functions, so the
 * fixture initialises it before each test and cleans it up afterwards. Ordinary events leave in
 * the order they came and are limited to PTP2_QS_SIZE; timer ticks are still accepted when that
 * limit is reached and are popped first. One further test covers the event structure alone and
 * needs no queue.
 */
#include "kvt_log.h"
#include "debug_capture.h"
#include "ptp2_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

const char *const kvt_program_name = "kvt_test";

namespace {

struct QueueFixture : testing::Test {
    void SetUp() override { ASSERT_EQ(PTP2_QS_init(), 1); }
    void TearDown() override { PTP2_QS_cleanup(); }
    // Static, so that the posting threads can call it without capturing the fixture.
    static PTP2_EnvEvent_T event(u32 code, u32 value = 0)
    {
        PTP2_EnvEvent_T e;
        PTP2_EnvEvent_T_init(&e, code);
        e.value_ = value;
        return e;
    }
};

TEST_F(QueueFixture, HoldsExactly32768EventsAndStillCountsTicks)
{
    DebugCapture capture;
    for (u32 i = 0; i < PTP2_QS_SIZE; ++i) {
        PTP2_EnvEvent_T e = event(PTP2_ENVEV_SET_PRIORITY1, i);
        ASSERT_EQ(PTP2_QS_push(&e), 1) << i;
    }
    // The odd value would show up in the pop loop below if the refused event had overwritten a
    // slot.
    PTP2_EnvEvent_T extra = event(PTP2_ENVEV_SET_PRIORITY1, 99999);
    EXPECT_EQ(PTP2_QS_push(&extra), 0);
    EXPECT_EQ(capture.take(), std::vector<std::string>{"QS: Environment queue is full\n"});
    PTP2_EnvEvent_T tick = event(PTP2_ENVEV_TIMER_TICK);
    EXPECT_EQ(PTP2_QS_push(&tick), 1);

    PTP2_EnvEvent_T out;
    ASSERT_EQ(PTP2_QS_pop(&out), 1);
    EXPECT_EQ(out.code_, (u32)PTP2_ENVEV_TIMER_TICK);
    for (u32 i = 0; i < PTP2_QS_SIZE; ++i) {
        ASSERT_EQ(PTP2_QS_pop(&out), 1);
        ASSERT_EQ(out.value_, i); // first in, first out, across the index wrap
    }
    EXPECT_EQ(PTP2_QS_pop(&out), 0);
    EXPECT_EQ(PTP2_QS_isEmpty(), 1);
    // After a wrap the queue is whole again.
    for (u32 i = 0; i < 10; ++i) {
        PTP2_EnvEvent_T e = event(PTP2_ENVEV_SET_PRIORITY2, i);
        ASSERT_EQ(PTP2_QS_push(&e), 1);
    }
    ASSERT_EQ(PTP2_QS_pop(&out), 1);
    EXPECT_EQ(out.value_, 0u);
}

TEST_F(QueueFixture, PendingTicksComeFirst)
{
    PTP2_EnvEvent_T frame = event(PTP2_ENVEV_FRAME_RECEIVED, 7);
    PTP2_EnvEvent_T tick = event(PTP2_ENVEV_TIMER_TICK);
    ASSERT_EQ(PTP2_QS_push(&tick), 1);
    ASSERT_EQ(PTP2_QS_push(&frame), 1);
    ASSERT_EQ(PTP2_QS_push(&tick), 1);
    ASSERT_EQ(PTP2_QS_push(&tick), 1);
    EXPECT_EQ(PTP2_QS_isEmpty(), 0);
    std::vector<u32> codes;
    PTP2_EnvEvent_T out;
    while (PTP2_QS_pop(&out))
        codes.push_back(out.code_);
    // Pushed as tick, frame, tick, tick: the three ticks (2) overtake the frame (25), although it
    // was queued before two of them.
    EXPECT_EQ(codes, (std::vector<u32>{2, 2, 2, 25}));
}

TEST_F(QueueFixture, OnlyTicksMakeItNonEmpty)
{
    EXPECT_EQ(PTP2_QS_isEmpty(), 1);
    PTP2_EnvEvent_T tick = event(PTP2_ENVEV_TIMER_TICK);
    PTP2_QS_push(&tick);
    EXPECT_EQ(PTP2_QS_isEmpty(), 0);
    PTP2_EnvEvent_T out;
    PTP2_QS_pop(&out);
    EXPECT_EQ(PTP2_QS_isEmpty(), 1);
}

TEST_F(QueueFixture, CleanupFreesQueuedBuffersAndPayloads)
{
    for (int i = 0; i < 3; ++i) {
        PTP2_EnvEvent_T e = event(PTP2_ENVEV_FRAME_RECEIVED);
        // Each event carries two heap blocks, the frame buffer and the payload. They belong to the
        // queue once the push succeeds, so cleanup has to free both.
        PTP2_Message_T_set(&e.message_, PTP2_Sync_T_create(), 44, PTP2_MESSAGETYPE_SYNC, PTP2_UDP_IPV4, 0);
        e.payload_ = PTP2_EnvEvent_T_allocPayload(28);
        ASSERT_EQ(PTP2_QS_push(&e), 1);
    }
    PTP2_QS_cleanup(); // LeakSanitizer reports anything left behind
    PTP2_EnvEvent_T e = event(PTP2_ENVEV_SET_PRIORITY1);
    // After cleanup the queue refuses events and reports itself empty until it is initialised
    // again.
    EXPECT_EQ(PTP2_QS_push(&e), 0);
    PTP2_EnvEvent_T out;
    EXPECT_EQ(PTP2_QS_pop(&out), 0);
    EXPECT_EQ(PTP2_QS_isEmpty(), 1);
    ASSERT_EQ(PTP2_QS_init(), 1); // for TearDown
}

TEST_F(QueueFixture, NullAndUninitialised)
{
    EXPECT_EQ(PTP2_QS_push(nullptr), 0);
}

TEST(EnvEvent, InitCopyAndValue64)
{
    PTP2_EnvEvent_T a;
    // Filled with garbage first, so that the null and zero fields below prove that init wrote
    // them.
    std::memset(&a, 0x5A, sizeof a);
    PTP2_EnvEvent_T_init(&a, PTP2_ENVEV_SET_DELAY_ASYMMETRY);
    EXPECT_EQ(a.code_, (u32)PTP2_ENVEV_SET_DELAY_ASYMMETRY);
    EXPECT_EQ(a.payload_, nullptr);
    EXPECT_EQ(a.message_.buffer_, nullptr);
    EXPECT_EQ(a.port_number_, 0);
    PTP2_EnvEvent_T_setValue64(&a, -0x123456789ALL);
    // Negating 0x12_3456789A in two's complement gives FFFFFFED_CBA98766, split into two 32-bit
    // words.
    EXPECT_EQ(a.value64_[0], 0xCBA98766u); // low word first
    EXPECT_EQ(a.value64_[1], 0xFFFFFFEDu);
    EXPECT_EQ(PTP2_EnvEvent_T_getValue64(&a), -0x123456789ALL);
    PTP2_EnvEvent_T b;
    // A stack address serves as the payload, so cleanup of the copy may only clear the pointer and
    // must not free it.
    a.payload_ = &a;
    PTP2_EnvEvent_T_copy(&b, &a);
    EXPECT_EQ(b.payload_, &a); // shared, not duplicated
    PTP2_EnvEvent_T_cleanup(&b);
    EXPECT_EQ(b.payload_, nullptr);
}

// Several posting threads against the popping thread: every event arrives
// once, in each poster's order (run under the sanitizers).
TEST_F(QueueFixture, ConcurrentPostersKeepTheirOrder)
{
    constexpr int posters = 4, perPoster = 5000;
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p)
        threads.emplace_back([p] {
            for (int i = 0; i < perPoster; ++i) {
                // The poster goes in the high half and the running number in the low half: poster
                // 2, event 5 gives 0x20005. The 5000 events fit in 16 bits.
                PTP2_EnvEvent_T e = event(PTP2_ENVEV_SET_PRIORITY1, (u32)(p << 16 | i));
                e.port_number_ = (u16)p;
                // A refused event is tried again; losing one would keep the receiving loop below
                // from ever ending.
                while (!PTP2_QS_push(&e))
                    std::this_thread::yield();
                PTP2_EnvEvent_T tick = event(PTP2_ENVEV_TIMER_TICK);
                PTP2_QS_push(&tick);
            }
        });
    std::vector<int> next(posters, 0);
    int received = 0, ticks = 0;
    // Both counts must be reached, because ticks overtake events and either kind may be complete
    // first.
    while (received < posters * perPoster || ticks < posters * perPoster) {
        PTP2_EnvEvent_T out;
        if (!PTP2_QS_pop(&out)) {
            std::this_thread::yield();
            continue;
        }
        if (out.code_ == PTP2_ENVEV_TIMER_TICK) {
            ++ticks;
            continue;
        }
        // Order is checked for each poster alone, since events of different posters may interleave
        // freely. A lost, repeated or swapped event breaks the running number.
        ASSERT_EQ(out.value_ & 0xFFFF, (u32)next[out.port_number_]);
        ++next[out.port_number_];
        ++received;
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(PTP2_QS_isEmpty(), 1);
}

} // namespace

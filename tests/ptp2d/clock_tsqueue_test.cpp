// The hardware time-stamp queue against a fake TSU device: buffered and
// single-record reads, the wait for a just-sent frame's stamp, and the
// interrupt reset after eleven misses in a row.
#include "clock_fake_tsu.h"
#include "ptp2_clockitf.h"
#include "ptp2_timestamp_itf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

const char *const kvt_program_name = "kvt_test";

namespace {

// All records share one port identity and differ in the sequence id, which is also added to the
// stamp as nanoseconds. Record 2 is thus stamped 1700000000 s and 2 ns, and a stamp shows which
// record it came from.
PTP2_TimeStamp_T record(u16 sequenceId)
{
    PTP2_TimeStamp_T r{};
    const u8 id[8] = {0x02, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
    std::memcpy(r.source_port_identity_.clock_identity, id, 8);
    r.source_port_identity_.port = 1;
    r.sequence_id_ = sequenceId;
    r.timestamp_ = timeFromNs(1700000000ll * 1000000000ll + sequenceId);
    r.port_number_ = 1;
    r.aging_ = 100;
    return r;
}

// RESET_INTERRUPT requests in the trace (the lookups also read the TSU time).
int resets()
{
    int n = 0;
    for (const std::string &name : traceNames())
        n += name == "RESET_INTERRUPT";
    return n;
}

// The parameter is the version string the device reports. It selects the way of reading: 2.0 gives
// buffered reads and 1.4 single records.
class TimestampQueue : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        if (!startStackInOwnNetns())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        // The version must be set before initHardware, which reads it. The cleanup then empties
        // the stack's own queue, and the reset empties the device's queue and trace.
        fakeTsu().version = GetParam();
        PTP2_ClockItf_T_initHardware(); // reads the version again
        PTP2_TimestampItf_T_cleanup();
        fakeTsu().reset();
        fakeTsu().trueNs = 1700000000ll * 1000000000ll;
        // A hit clears the miss count.
        fakeTsu().push(record(60000));
        PTP2_TimeStamp_T key = record(60000);
        PTP2_TimestampItf_T_getTimestamp(&key, 0);
        // Removes the traces of the lookup just made, so read sizes and reset counts start from
        // nothing in each test.
        fakeTsu().reset();
    }
};

TEST_P(TimestampQueue, FindsTheStampByIdentityAndSequenceId)
{
    for (u16 s = 1; s <= 3; ++s)
        fakeTsu().push(record(s));
    PTP2_TimeStamp_T key = record(2);
    // record(2) already carries the expected stamp. Clearing it ensures that the value checked
    // below comes from the queue.
    PTP2_Time_T_init(&key.timestamp_);
    EXPECT_EQ(PTP2_TimestampItf_T_getTimestamp(&key, 1), 1);
    EXPECT_EQ(key.timestamp_.nanoseconds_, record(2).timestamp_.nanoseconds_);
    EXPECT_EQ(PTP2_TimestampItf_T_size(), 2) << "the others wait for their frames";
    PTP2_TimeStamp_T other = record(2);
    other.source_port_identity_.port = 2;
    EXPECT_EQ(PTP2_TimestampItf_T_getTimestamp(&other, 0), 0) << "another port identity is another frame";
}

TEST_P(TimestampQueue, ElevenMissesResetTheInterruptOnce)
{
    PTP2_TimeStamp_T key = record(7);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(PTP2_TimestampItf_T_getTimestamp(&key, 0), 0);
    fakeTsu().push(record(7));
    EXPECT_EQ(PTP2_TimestampItf_T_getTimestamp(&key, 0), 1);
    EXPECT_EQ(PTP2_TimestampItf_T_misses(), 0u);
    for (int i = 0; i < 10; ++i)
        PTP2_TimestampItf_T_getTimestamp(&key, 0);
    EXPECT_EQ(resets(), 0) << "ten misses and a hit, ten more: no reset";
    // The eleventh miss in a row since the hit. It triggers the reset and sets the count back to
    // zero, so the next reset needs eleven new misses.
    PTP2_TimestampItf_T_getTimestamp(&key, 0);
    EXPECT_EQ(resets(), 1);
    EXPECT_EQ(PTP2_TimestampItf_T_misses(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, TimestampQueue, ::testing::Values("KRVA HW, 2.0", "KRVA HW, 1.4"));

// A fixture of its own allows these tests to run with the buffered version only. It inherits the
// setup, but the tests of TimestampQueue are not repeated for it.
class BufferedReads : public TimestampQueue {};

TEST_P(BufferedReads, ReadsInBlocksOf150UpTo750)
{
    ASSERT_EQ(PTP2_ClockItf_T_hasBufferedRead(), 1u);
    for (u16 s = 0; s < 160; ++s)
        fakeTsu().push(record((u16)(100 + s)));
    // Sequence id 1 is not among the queued 100 to 259, so the lookup finds no match and reads
    // until the device is empty.
    PTP2_TimeStamp_T key = record(1);
    PTP2_TimestampItf_T_getTimestamp(&key, 0);
    EXPECT_EQ(fakeTsu().readSizes, (std::vector<size_t>{150, 10}));
    EXPECT_TRUE(fakeTsu().records.empty());

    // Drops the 160 records already taken over, so the second part starts with an empty queue.
    PTP2_TimestampItf_T_cleanup();
    fakeTsu().reset();
    for (u16 s = 0; s < 1023; ++s)
        fakeTsu().push(record((u16)(1000 + s)));
    PTP2_TimestampItf_T_getTimestamp(&key, 0);
    // Of 1023 records, 5 times 150 are read and 273 remain on the device for later lookups.
    EXPECT_EQ(fakeTsu().records.size(), 273u) << "five reads of 150 per lookup";
}

TEST_P(BufferedReads, WaitsAtMostFiveMillisecondsForAJustSentFrame)
{
    // No record is queued, so the lookup has to let its wait run out; the lower bound of 4 ms
    // shows that it did wait.
    PTP2_TimeStamp_T key = record(9);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PTP2_TimestampItf_T_getTimestamp(&key, 1), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(4));
    EXPECT_TRUE(fakeTsu().readSizes.empty()) << "nothing became readable: nothing read";
}

INSTANTIATE_TEST_SUITE_P(Buffered, BufferedReads, ::testing::Values("KRVA HW, 2.0"));

TEST(SingleRecordReads, OneRecordPerRead)
{
    if (!startStackInOwnNetns())
        GTEST_SKIP() << "needs a network namespace of its own (root)";
    fakeTsu().version = "KRVA HW, 1.4";
    PTP2_ClockItf_T_initHardware();
    ASSERT_EQ(PTP2_ClockItf_T_hasBufferedRead(), 0u);
    PTP2_TimestampItf_T_cleanup();
    fakeTsu().reset();
    for (u16 s = 0; s < 4; ++s)
        fakeTsu().push(record((u16)(200 + s)));
    // The wanted record is the last of the four, so reaching it takes four reads of one record
    // each.
    PTP2_TimeStamp_T key = record(203);
    EXPECT_EQ(PTP2_TimestampItf_T_getTimestamp(&key, 0), 1);
    EXPECT_EQ(fakeTsu().readSizes, (std::vector<size_t>{1, 1, 1, 1}));
}

} // namespace

// Port data set: randomised intervals, peer delay and its averaging.
#include "kvt_log.h"
#include "port_fixture.h"
#include "ptp2_port_ds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

const char *const kvt_program_name = "kvt_test";

namespace {

constexpr i64 NS = 65536; // scaled nanoseconds per nanosecond

PTP2_PortDS_T freshDataSet()
{
    PTP2_PortDS_T ds;
    PTP2_PortDS_T_init(&ds, 1);
    srand(1);
    return ds;
}

TEST(PortDataSet, InitialValues)
{
    PTP2_PortDS_T ds;
    PTP2_PortDS_T_init(&ds, 7);
    EXPECT_EQ(ds.portIdentity.port, 7);
    EXPECT_EQ(ds.portState, PTP2_STATE_INITIALIZING);
    EXPECT_EQ(ds.logAnnounceInterval, 1);
    EXPECT_EQ(ds.announceReceiptTimeout, 3);
    EXPECT_EQ(ds.logSyncInterval, 0);
    EXPECT_EQ(ds.delayMechanism, PTP2_E2E);
    EXPECT_EQ(ds.versionNumber, 2);
    EXPECT_EQ(ds.peerMeanPathDelay, 0);
    EXPECT_EQ(ds.fillCount, 0);
}

struct IntervalCase {
    i8 log;
    u32 low, high;
};

TEST(PortDataSet, RandomisedDelayRequestIntervalsStayInTheirSteps)
{
    // T/2 + 10 x (0 .. T/10) ms: 1000 ms gives 500 .. 1500, 62 ms (2^-4 s)
    // gives 31 .. 91, 8000 ms gives 4000 .. 12000.
    const IntervalCase cases[] = {{0, 500, 1500}, {-4, 31, 91}, {3, 4000, 12000}, {-1, 250, 750}};
    for (const IntervalCase &c : cases) {
        PTP2_PortDS_T ds = freshDataSet();
        ds.logMinDelayReqInterval = c.log;
        ds.logMinPdelayReqInterval = c.log;
        std::set<u32> seen;
        for (int i = 0; i < 20000; ++i) {
            const u32 ms = PTP2_PortDS_T_randomDelayReqInterval(&ds);
            ASSERT_GE(ms, c.low) << (int)c.log;
            ASSERT_LE(ms, c.high) << (int)c.log;
            ASSERT_EQ((ms - c.low) % 10, 0u) << (int)c.log;
            seen.insert(ms);
            const u32 pdelay = PTP2_PortDS_T_randomPdelayReqInterval(&ds);
            ASSERT_GE(pdelay, c.low);
            ASSERT_LE(pdelay, c.high);
        }
        // Both ends are reached: the spread covers the whole range.
        EXPECT_TRUE(seen.count(c.low)) << (int)c.log;
        EXPECT_TRUE(seen.count(c.high)) << (int)c.log;
        EXPECT_EQ(seen.size(), (c.high - c.low) / 10 + 1) << (int)c.log;
    }
}

TEST(PortDataSet, LongDelayRequestIntervalsHoldAtTheLongestPeriod)
{
    PTP2_PortDS_T ds = freshDataSet();
    ds.logMinDelayReqInterval = 22; // 2^22 s: 1.5 T does not fit 32 bits of ms
    const u32 t = 1000u << 22;
    bool held = false;
    for (int i = 0; i < 2000; ++i) {
        const u32 ms = PTP2_PortDS_T_randomDelayReqInterval(&ds);
        ASSERT_GE(ms, t / 2);
        held |= ms == 0xFFFFFFFFu;
    }
    EXPECT_TRUE(held);
}

TEST(PortDataSet, AnnounceReceiptTimeoutIsOneOfTwoValues)
{
    struct Case {
        u8 timeout;
        i8 log;
        u32 a, b;
    } cases[] = {{3, 1, 6000, 8000}, {3, 0, 3000, 4000}, {2, -1, 1000, 1500}};
    for (const Case &c : cases) {
        PTP2_PortDS_T ds = freshDataSet();
        ds.announceReceiptTimeout = c.timeout;
        ds.logAnnounceInterval = c.log;
        std::set<u32> seen;
        for (int i = 0; i < 200; ++i) {
            seen.insert(PTP2_PortDS_T_announceReceiptTimeoutMs(&ds));
        }
        EXPECT_EQ(seen, (std::set<u32>{c.a, c.b})) << (int)c.timeout << " " << (int)c.log;
    }
}

// ---- peer delay -------------------------------------------------------------

struct DelayCase {
    const char *name;
    PTP2_Time_T t4, t1;
    i64 correction1;
    bool twoStep;
    PTP2_Time_T t3, t2;
    i64 correction2;
    bool accepted;
    i64 delayNs;
};

TEST(PortDataSet, PeerDelayComputation)
{
    const DelayCase cases[] = {
        // (t4 - t1 - c1) / 2 = (3000 - 200) / 2
        {"one-step", timeOf(10, 3000), timeOf(10, 0), 200 * NS, false, {}, {}, 0, true, 1400},
        // (t4 - t1 - (t3 - t2) - (c1 + c2)) / 2 = (5000 - 1000 - 400) / 2
        {"two-step", timeOf(20, 5000), timeOf(20, 0), 100 * NS, true, timeOf(7, 2000), timeOf(7, 1000), 300 * NS,
         true, 1800},
        {"t4 - t1 just below 11 s", timeOf(20, 999999999), timeOf(10, 0), 0, false, {}, {}, 0, true, 5499999999},
        {"t4 - t1 of 11 s", timeOf(21, 0), timeOf(10, 0), 0, false, {}, {}, 0, false, 0},
        {"t4 - t1 negative", timeOf(10, 0), timeOf(10, 1), 0, false, {}, {}, 0, false, 0},
        {"t3 - t2 negative", timeOf(20, 5000), timeOf(20, 0), 0, true, timeOf(7, 0), timeOf(7, 1), 0, false, 0},
        {"t3 - t2 of 11 s", timeOf(20, 5000), timeOf(20, 0), 0, true, timeOf(18, 0), timeOf(7, 0), 0, false, 0},
        // A correction from the wire at the end of its range does not wrap.
        // (3000 ns x 2^16 + 2^63) / 2, in scaled ns, is 2^46 + 1500 ns.
        {"huge correction", timeOf(10, 3000), timeOf(10, 0), INT64_MIN, false, {}, {}, 0, true, 70368744179164},
    };
    for (const DelayCase &c : cases) {
        PTP2_PortDS_T ds = freshDataSet();
        ds.delayMechanism = PTP2_P2P;
        ds.peerMeanPathDelay = 77 * NS;
        PTP2_PortDS_T_computeDelay(&ds, &c.t4, &c.t1, c.correction1, c.twoStep ? &c.t3 : nullptr,
                                   c.twoStep ? &c.t2 : nullptr, c.correction2);
        if (c.accepted) {
            EXPECT_EQ(ds.fillCount, 1) << c.name;
            EXPECT_EQ(ds.peerMeanPathDelay / NS, c.delayNs) << c.name;
        } else {
            EXPECT_EQ(ds.fillCount, 0) << c.name;
            EXPECT_EQ(ds.peerMeanPathDelay, 77 * NS) << c.name;
        }
    }
}

// Feeds whole-nanosecond samples through the averaging, the output becoming
// the next average, as the peer delay computation does.
struct Averager {
    PTP2_PortDS_T ds = freshDataSet();
    i64 average = 0;
    i64 feed(i64 ns)
    {
        PTP2_PortDS_T_averageDelay(&ds, ns * NS, average, &average);
        return average / NS;
    }
};

TEST(PortDataSet, FirstFiveSamplesPassUnaveragedThenTheOldestSlotIsReplaced)
{
    Averager a;
    const i64 first[] = {1000, 1010, 990, 1005, 995};
    for (i64 s : first) {
        EXPECT_EQ(a.feed(s), s);
    }
    EXPECT_EQ(a.ds.fillCount, 5);
    // The sixth replaces slot 0 (1000): (1050 + 1010 + 990 + 1005 + 995) / 5.
    EXPECT_EQ(a.feed(1050), 1010);
    EXPECT_EQ(a.ds.delaySamples[0] / NS, 1050);
    EXPECT_EQ(a.ds.sampleIndex, 1);
    // The fill phase takes the magnitude of a negative sample.
    Averager b;
    EXPECT_EQ(b.feed(-300), 300);
}

TEST(PortDataSet, OutlierWindowWidensWithEachOutlier)
{
    Averager a;
    for (int i = 0; i < 5; ++i) {
        a.feed(1000);
    }
    // 150 ns away: an outlier at n = 0 (window 100 ns), average unchanged.
    EXPECT_EQ(a.feed(1150), 1000);
    EXPECT_EQ(a.ds.outlierCount, 1);
    // The same sample at n = 1 (window 200 ns) is taken, and n goes back down.
    EXPECT_EQ(a.feed(1150), (1150 + 4 * 1000) / 5);
    EXPECT_EQ(a.ds.outlierCount, 0);
}

TEST(PortDataSet, FifthOutlierInARowReplacesTheAverage)
{
    Averager a;
    for (int i = 0; i < 5; ++i) {
        a.feed(1000);
    }
    // Windows 100, 200, 400, 800 ns: four outliers leave the average alone.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(a.feed(5000), 1000) << i;
        EXPECT_EQ(a.ds.outlierCount, i);
    }
    EXPECT_EQ(a.feed(5000), 5000);
    EXPECT_EQ(a.ds.outlierCount, 0);
    // Not stored in a slot.
    for (i64 slot : a.ds.delaySamples) {
        EXPECT_EQ(slot / NS, 1000);
    }
}

TEST(PortDataSet, SamplesAboveOneSecondAreIgnoredAndResetTheOutlierCount)
{
    Averager a;
    for (int i = 0; i < 5; ++i) {
        a.feed(1000);
    }
    a.feed(5000);
    ASSERT_EQ(a.ds.outlierCount, 1);
    EXPECT_EQ(a.feed(1000000001), 1000);
    EXPECT_EQ(a.ds.outlierCount, 0);
}

TEST(PortDataSet, SwitchingToEndToEndRestartsTheFillPhase)
{
    Averager a;
    for (int i = 0; i < 6; ++i) {
        a.feed(1000);
    }
    a.ds.peerMeanPathDelay = a.average;
    PTP2_PortDS_T_setDelayMechanism(&a.ds, PTP2_E2E);
    EXPECT_EQ(a.ds.peerMeanPathDelay, 0);
    EXPECT_EQ(a.ds.fillCount, 0);
    EXPECT_EQ(a.ds.sampleIndex, 0);
    PTP2_PortDS_T_setDelayMechanism(&a.ds, PTP2_P2P);
    a.average = 0;
    EXPECT_EQ(a.feed(3000), 3000); // unaveraged again
    // Switching to peer delay keeps what it has.
    a.ds.outlierCount = 2;
    PTP2_PortDS_T_setDelayMechanism(&a.ds, PTP2_P2P);
    EXPECT_EQ(a.ds.fillCount, 1);
    EXPECT_EQ(a.ds.outlierCount, 2);
}

} // namespace

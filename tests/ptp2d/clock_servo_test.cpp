// The servo as the current data set drives it: a synthetic master plays
// Sync and Delay_Req exchanges (t1..t4 from a model of true time with the
// TSU's phase and frequency error and time-stamp jitter) through the real
// current data set, loop control and offset application, against a fake
// TSU device; the ioctls and the published DAC steps must follow the
// servo's rules Sync by Sync.
#include "clock_fake_tsu.h"
#include "kvt_dac_cal.h"
#include "kvt_shm.h"
#include "ptp2_api.h"
#include "ptp2_clockitf.h"
#include "ptp2_datasets.h"
#include "ptp2_environment.h"
#include "ptp2_utc.h"

#include <gtest/gtest.h>

#include <cstdlib>

const char *const kvt_program_name = "kvt_test";

namespace {

constexpr i64 kSecond = 1000000000;
constexpr i64 kScale = 65536;

class SyntheticMaster {
public:
    explicit SyntheticMaster(PTP2_CurrentDS_T *current) : current_(current) {}

    i64 delayNs = 10000;
    i64 jitterNs = 50;

    // One Sync of the master at true time k s, then the slave's Delay_Req
    // half a second later with its Delay_Resp.
    void exchange()
    {
        FakeTsu &tsu = fakeTsu();
        const i64 t1 = base_ + k_ * kSecond;
        const i64 arrival = t1 + delayNs;
        const i64 t2 = tsu.tsuNs(arrival) + jitter();
        tsu.trueNs = arrival + 1000;
        PTP2_Time_T T1 = timeFromNs(t1), T2 = timeFromNs(t2);
        PTP2_CurrentDS_T_updateOffset(current_, &T2, &T1, current_->meanPathDelay, 0, 0, 0);
        lastOffsetNs = current_->offsetFromMaster / kScale;

        const i64 sent = t1 + kSecond / 2;
        const i64 t3 = tsu.tsuNs(sent) + jitter();
        const i64 t4 = sent + delayNs;
        tsu.trueNs = t4 + 1000;
        PTP2_Time_T T3 = timeFromNs(t3), T4 = timeFromNs(t4);
        PTP2_CurrentDS_T_updateMeanPathDelay(current_, &T4, &T3, 0);
        ++k_;
    }

    i64 lastOffsetNs = 0;

private:
    i64 jitter()
    {
        seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
        return (i64)((seed_ >> 33) % (u64)(2 * jitterNs + 1)) - jitterNs;
    }

    PTP2_CurrentDS_T *current_;
    i64 base_ = 1700000000ll * kSecond;
    i64 k_ = 0;
    u64 seed_ = 12345;
};

i32 dacTotal() { return kvt_shm_own_ptp_state()->dac_step; }

class Servo : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!startStackInOwnNetns())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        PTP2_ClockItf_T_resetServo();
        env = PTP2_Api_T_getEnvironment();
        ASSERT_NE(env, nullptr);
        PTP2_CurrentDS_T_init(&env->current_ds_);
        fakeTsu().reset();
        kvt_shm_own_ptp_state()->dac_step = 0;
        // The system-time adjustment that follows a step reads a TSU of its
        // own here: the trace holds the servo's ioctls alone, whatever the
        // wall clock's second.
        previous_sources_ = ptp2_set_time_sources(&no_tsu_);
    }
    void TearDown() override { ptp2_set_time_sources(previous_sources_); }
    PTP2_Environment_T *env = nullptr;

private:
    static int noTsu(PTP2_Time_T *) { return 0; }
    static void noTsuSet(const PTP2_Time_T *) {}
    static int noSystem(timespec *) { return -1; }
    static void noSleep(unsigned) {}
    const PTP2_TimeSources_T no_tsu_ = {noTsu, noTsuSet, noSystem, noSleep};
    const PTP2_TimeSources_T *previous_sources_ = nullptr;
};

// What one Sync did: its ioctls and the DAC step it asked for.
struct SyncActions {
    std::vector<std::string> ioctls;
    i32 dacStep;
};

SyncActions play(SyntheticMaster &master)
{
    fakeTsu().calls.clear();
    const i32 before = dacTotal();
    master.exchange();
    return {traceNames(), (i32)((u32)dacTotal() - (u32)before)};
}

const std::vector<std::string> kNothing;
const std::vector<std::string> kStep = {"GET_TIME", "SET_TIME"};
const std::vector<std::string> kSlew = {"SET_OFFSET 950"};

TEST_F(Servo, SyntheticMasterThroughTheWholeSequence)
{
    FakeTsu &tsu = fakeTsu();
    tsu.phaseNs = 1000 * kSecond; // the TSU starts 1000 s ahead
    tsu.frequencyPpb = 2000;      // and runs 2 ppm fast
    SyntheticMaster master(&env->current_ds_);
    int sync = 0;
    auto expectSync = [&](const std::vector<std::string> &ioctls, bool dac, const char *what) {
        ++sync;
        SyncActions a = play(master);
        EXPECT_EQ(a.ioctls, ioctls) << what << " (Sync " << sync << ")";
        if (dac) {
            // n / 4 counts against the sign of the correction.
            i64 n = master.lastOffsetNs < 0 ? -master.lastOffsetNs : master.lastOffsetNs;
            i32 expected = (i32)(n / 4);
            EXPECT_EQ(a.dacStep, master.lastOffsetNs > 0 ? -expected : expected) << what << " (Sync " << sync << ")";
        } else {
            EXPECT_EQ(a.dacStep, 0) << what << " (Sync " << sync << ")";
        }
    };

    // No path delay yet: the wait starts over, nothing is applied.
    expectSync(kNothing, false, "path delay unknown");
    // With a path delay, the 1000 s error is stepped once, at once.
    expectSync(kStep, false, "step in the path-delay wait");
    EXPECT_LT(std::llabs(tsu.tsuNs(tsu.trueNs) - tsu.trueNs), 20000) << "the step reaches the master's time";
    // Three skipped offsets, then the wait of six: the fifth is slewed.
    for (int i = 0; i < 3; ++i)
        expectSync(kNothing, false, "skipped after the step");
    for (int i = 0; i < 4; ++i)
        expectSync(kNothing, false, "waiting for the path delay");
    expectSync(kSlew, false, "the fifth waited offset is slewed");
    for (int i = 0; i < 3; ++i)
        expectSync(kNothing, false, "skipped after the slew");
    expectSync(kNothing, false, "the wait's last offset");
    // Normal path: each offset slews over 950 ms and steps the DAC.
    for (int i = 0; i < 60; ++i)
        expectSync(kSlew, true, "normal offset");
    EXPECT_EQ(PTP2_ClockItf_T_getSyncCounter(), 60);

    // A jump of 0.5 s: 60 offsets are discarded, each raising the event.
    tsu.phaseNs += kSecond / 2;
    for (int i = 0; i < 60; ++i)
        expectSync(kNothing, false, "big offset discarded");
    EXPECT_NE(kvt_shm_pending_events() & (1u << KVT_PTP_EVENT_BIG_OFFSET), 0u);
    EXPECT_EQ(PTP2_ClockItf_T_getSyncCounter(), 0);
    // The 61st is applied: slewed, and no DAC step for a big offset.
    expectSync(kSlew, false, "big offset applied after the discards");
    EXPECT_GT(fakeTsu().calls.back().time.nanoseconds_, 400000000u);
    expectSync(kSlew, true, "normal again");

    // 1.00005 s is not big: stepped at the next Sync, with no skip after.
    tsu.phaseNs += kSecond + 50000;
    expectSync(kStep, false, "1.00005 s stepped at once");
    EXPECT_LT(std::llabs(tsu.tsuNs(tsu.trueNs) - tsu.trueNs), 20000);
    expectSync(kSlew, true, "normal after the step");
}

TEST_F(Servo, NoStepWithoutATsuTime)
{
    FakeTsu &tsu = fakeTsu();
    tsu.phaseNs = 1000 * kSecond;
    SyntheticMaster master(&env->current_ds_);
    master.exchange(); // the path delay becomes known
    tsu.failGetTime = true;
    fakeTsu().calls.clear();
    master.exchange();
    EXPECT_EQ(traceNames(), std::vector<std::string>{"GET_TIME"}) << "a failed GET_TIME sets no time";
}

TEST(ServoParts, SlewSpanIs95PercentOfTheSyncInterval)
{
    const struct {
        i8 log;
        u32 ms;
    } cases[] = {{0, 950}, {-1, 475}, {-2, 237}, {-3, 118}, {1, 1900}, {-32, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(PTP2_ClockItf_T_slewSpanMs(c.log), c.ms) << (int)c.log;
}

TEST(ServoParts, DacStepsStayInTheDacRange)
{
    const struct {
        u32 ns;
        u8 positive;
        i32 dac;
        i32 step;
    } cases[] = {
        {3, 1, 2048, 0},            // below 4 ns: no step
        {4, 1, 2048, -1},           // a positive offset slows the oscillator
        {4000, 0, 2048, 1000},      // a negative one speeds it up
        {400000, 1, 2048, -2048},   // cannot go below 0
        {400000, 0, 65000, 535},    // nor above 0xFFFF
        {999999999, 0, -1, KVT_DAC_MAX - KVT_DAC_MIN}, // DAC value unknown: the step itself is bounded
    };
    for (const auto &c : cases)
        EXPECT_EQ(PTP2_ClockItf_T_dacStep(c.ns, c.positive, c.dac), c.step) << c.ns << " at " << c.dac;
}

TEST(ServoParts, OffsetFilterBypassesAboveOneMicrosecond)
{
    PTP2_ClockItf_T_resetServo();
    PTP2_Time_T t0 = timeFromNs(0);
    PTP2_Time_T at1000 = timeFromNs(1000), at1001 = timeFromNs(-1001), at1s = timeFromNs(kSecond);
    EXPECT_EQ(PTP2_ClockItf_T_offsetFilter(&at1000, &t0, &t0), 1);
    EXPECT_EQ(PTP2_ClockItf_T_offsetFilter(&at1001, &t0, &t0), 2);
    EXPECT_EQ(PTP2_ClockItf_T_offsetFilter(&at1s, &t0, &t0), 2);
}

TEST(ServoParts, PiFilterInVelocityForm)
{
    PTP2_ClockItf_T_resetServo();
    // out = previous out + in / 2 + in * 0.0625 - previous in / 2.
    const struct {
        i64 in, out;
    } steps[] = {{800, 450}, {800, 500}, {-400, -125}, {0, 75}};
    for (const auto &s : steps) {
        PTP2_Time_T in = timeFromNs(s.in), out = timeFromNs(0);
        PTP2_ClockItf_T_piFilter(&out, &in);
        EXPECT_EQ(nsFromTime(out), s.out) << s.in;
    }
}

TEST(ServoParts, RateEstimateSurvivesEqualMasterTimes)
{
    PTP2_ClockItf_T_resetServo();
    PTP2_Time_T same = timeFromNs(5 * kSecond), s1 = timeFromNs(5 * kSecond), s2 = timeFromNs(6 * kSecond);
    PTP2_Time_T out = timeFromNs(0);
    PTP2_ClockItf_T_calcDrift(&out, &same, &same, &s2, &s1); // no division by a zero interval
    SUCCEED();
}

TEST(ServoParts, MeanPathDelayFilter)
{
    PTP2_ClockItf_T_resetServo();
    i64 current = 0;
    auto feed = [&](i64 measuredNs) {
        i64 out = 0;
        u8 taken = PTP2_ClockItf_T_updateMeanPathDelay(&out, current, measuredNs * kScale);
        if (taken)
            current = out;
        return taken;
    };
    // The first five are taken as they are, by magnitude.
    const i64 first[] = {10000, -10020, 9980, 10010, 9990};
    for (i64 d : first)
        EXPECT_EQ(feed(d), 1);
    EXPECT_EQ(current / kScale, 9990);
    // Then the mean of five, with a window that doubles per rejection.
    EXPECT_EQ(feed(10050), 1);
    const i64 mean = current / kScale;
    EXPECT_EQ(mean, (10050 + 10020 + 9980 + 10010 + 9990) / 5);
    EXPECT_EQ(feed(mean + 150), 0); // beyond 100 ns
    EXPECT_EQ(feed(mean + 150), 1); // within 200 ns after one rejection
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(feed(mean + 5000), 0) << i;
    EXPECT_EQ(feed(mean + 5000), 1) << "the fifth outlier in a row is taken unchanged";
    EXPECT_EQ(current / kScale, mean + 5000);
    EXPECT_EQ(feed(2 * kSecond), 0) << "more than one second is refused";
}

TEST(ClockValues, UtcValidOnlyWhenTheMasterSaysSo)
{
    const struct {
        u8 leap59, leap61, valid;
        u32 flags;
    } cases[] = {
        {1, 1, 1, 0x48}, {1, 0, 1, 0x58}, {0, 0, 1, 0x40}, {0, 0, 0, 0x00}, {0, 1, 0, 0x08},
    };
    for (const auto &c : cases) {
        PTP2_TimeProperties_T tp{};
        tp.currentUtcOffset = 37;
        tp.leap59 = c.leap59;
        tp.leap61 = c.leap61;
        tp.currentUtcOffsetValid = c.valid;
        PTP2_ClockItf_T_setUtcProperties(&tp);
        PTP_UTC_STATE s;
        PTP2_ClockItf_T_getTimeProperties(&s);
        EXPECT_EQ(s.flags, c.flags);
        EXPECT_EQ(s.utc_offset, 37);
        PTP2_TimeProperties_T back{};
        PTP2_ClockItf_T_getUtcProperties(&back);
        EXPECT_EQ(back.currentUtcOffsetValid, c.valid);
        EXPECT_EQ(back.leap61, (c.flags & 0x10) ? 0 : c.leap61);
    }
}

TEST(ClockValues, FailedGetTimeIsReportedNotUsed)
{
    if (!startStackInOwnNetns())
        GTEST_SKIP() << "needs a network namespace of its own (root)";
    fakeTsu().failGetTime = true;
    PTP2_Time_T t = timeFromNs(123);
    EXPECT_EQ(PTP2_ClockItf_T_getTime(&t), 0);
    EXPECT_EQ(t.seconds_, 0u);
    EXPECT_EQ(t.nanoseconds_, 0u);
    fakeTsu().failGetTime = false;
}

} // namespace

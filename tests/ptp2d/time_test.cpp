/*
 * Tests the signed PTP time type, its wire conversions and the tick-driven timers against values
 * worked out by hand. T() builds the operands, a routine under test writes its result, and
 * expectTime() compares seconds, nanoseconds and sign field by field. Addition and subtraction are
 * also checked against exact 128-bit integers from ns128(), so that carries, borrows and
 * saturation don't rest on the table alone. Where messages matter, a DebugCapture collects them;
 * take() also empties it, so a later check sees only what was written since. The timer tests count
 * calls of the tick function instead of waiting for real time.
 */
#include "kvt_log.h"
#include "debug_capture.h"
#include "ptp2_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

const char *const kvt_program_name = "kvt_test";

namespace {

using i128 = __int128;
constexpr u64 MAXS = PTP2_TIME_MAX_SECONDS;

PTP2_Time_T T(u64 s, u32 ns, bool positive = true)
{
    PTP2_Time_T t;
    PTP2_Time_T_set(&t, s, ns, positive ? 1 : 0);
    return t;
}

// Signed nanoseconds of a value, exactly.
i128 ns128(const PTP2_Time_T &t)
{
    // The cast comes before the product, so the multiplication is done in 128 bits and seconds
    // near MAXS lose nothing. A negative zero and a positive zero both give 0 here, so callers
    // that care about the sign of zero check positive_ themselves.
    i128 m = (i128)t.seconds_ * 1000000000 + t.nanoseconds_;
    return t.positive_ ? m : -m;
}

// Looks at the magnitude only. The sign of a saturated result is checked separately, because the
// limit exists in both directions.
bool saturated(const PTP2_Time_T &t) { return t.seconds_ == MAXS && t.nanoseconds_ == 999999999u; }

void expectTime(const PTP2_Time_T &t, u64 s, u32 ns, bool positive)
{
    EXPECT_EQ(t.seconds_, s);
    EXPECT_EQ(t.nanoseconds_, ns);
    EXPECT_EQ(t.positive_, positive ? 1 : 0);
}

TEST(Time, SubtractSignTable)
{
    // Each row is a - b, given as magnitude and sign. The second one needs a borrow: 3.2 - 1.5
    // takes one second as 1000000000 ns, so 1200000000 - 500000000 = 700000000 ns and 3 - 1 - 1 =
    // 1 s. The first has the larger operand on the right, so the magnitudes are subtracted the
    // other way round and the result is negative.
    const struct {
        PTP2_Time_T a, b;
        u64 s;
        u32 ns;
        bool positive;
    } cases[] = {
        {T(1, 200000000), T(3, 500000000), 2, 300000000, false},
        {T(3, 200000000), T(1, 500000000), 1, 700000000, true},
        {T(1, 500000000), T(3, 200000000), 1, 700000000, false},
        {T(2, 0), T(2, 0), 0, 0, true},
        {T(2, 5), T(2, 7), 0, 2, false},
        {T(2, 7), T(2, 5), 0, 2, true},
        {T(1, 0), T(3, 0), 2, 0, false},
        {T(1, 0, false), T(2, 0), 3, 0, false},             // negative minus positive
        {T(1, 0), T(2, 500000000, false), 3, 500000000, true}, // positive minus negative
        {T(1, 0, false), T(2, 0, false), 1, 0, true},       // -1 - (-2)
        {T(2, 0, false), T(2, 0, false), 0, 0, true},       // positive zero, never negative
    };
    for (const auto &c : cases) {
        PTP2_Time_T r;
        PTP2_Time_T_subtract(&r, &c.a, &c.b);
        expectTime(r, c.s, c.ns, c.positive);
    }
}

// Every pair of a set of edge values, against exact 128-bit arithmetic.
TEST(Time, AddAndSubtractMatchExactArithmetic)
{
    // The set mixes zero, one nanosecond of either sign, values next to a carry, 2^47 ns (140737 s
    // 488355328 ns) and both ends of the range. Twelve values give 144 ordered pairs, each added
    // and subtracted.
    const std::vector<PTP2_Time_T> values = {
        T(0, 0),          T(0, 1),          T(0, 1, false),          T(0, 999999999),
        T(1, 0, false),   T(1, 999999999),  T(5, 500000000, false),  T(140737, 488355328),
        T(MAXS, 999999999), T(MAXS, 999999999, false), T(MAXS - 1, 999999999), T(MAXS / 2, 1, false),
    };
    DebugCapture capture;
    // Largest magnitude the type holds, in nanoseconds. A sum that lands exactly on it is still
    // representable, hence the strict comparisons below.
    const i128 limit = (i128)MAXS * 1000000000 + 999999999;
    for (const auto &a : values)
        for (const auto &b : values)
            for (int op = 0; op < 2; ++op) {
                PTP2_Time_T r;
                if (op == 0)
                    PTP2_Time_T_add(&r, &a, &b);
                else
                    PTP2_Time_T_subtract(&r, &a, &b);
                i128 exact = op == 0 ? ns128(a) + ns128(b) : ns128(a) - ns128(b);
                if (exact > limit || exact < -limit) {
                    EXPECT_TRUE(saturated(r));
                    EXPECT_EQ(r.positive_, exact > 0 ? 1 : 0);
                } else {
                    EXPECT_TRUE(ns128(r) == exact);
                    // Equality in nanoseconds alone would accept 0 s 1000000000 ns for 1 s 0 ns.
                    // This check insists on the normalised form.
                    EXPECT_LT(r.nanoseconds_, 1000000000u);
                    if (exact == 0) {
                        // ns128() cannot tell the two zeros apart, so the sign is checked on the
                        // field: x - x has to come out positive.
                        EXPECT_EQ(r.positive_, 1);
                    }
                }
            }
}

TEST(Time, AdditionSaturatesAtTheLimit)
{
    DebugCapture capture;
    // With the mask at 0 the overflow message is still expected below, so it must not depend on
    // the enabled debug categories.
    PTP2_Debug_setMask(0);
    PTP2_Time_T max = T(MAXS, 999999999), one = T(0, 1), r;
    PTP2_Time_T_add(&r, &max, &one);
    EXPECT_TRUE(saturated(r));
    EXPECT_EQ(r.positive_, 1);
    EXPECT_EQ(capture.take(), std::vector<std::string>{"TIME: Overflow in addition\n"});

    // One nanosecond more carries into the seconds and gives exactly MAXS s 0 ns. Reaching the
    // largest seconds value is no overflow, so nothing may be reported.
    PTP2_Time_T below = T(MAXS - 1, 999999999);
    PTP2_Time_T_add(&r, &below, &one);
    expectTime(r, MAXS, 0, true);
    EXPECT_TRUE(capture.take().empty());

    PTP2_Time_T negMax = T(MAXS, 999999999, false), negOne = T(0, 1, false);
    PTP2_Time_T_add(&r, &negMax, &negOne);
    EXPECT_TRUE(saturated(r));
    EXPECT_EQ(r.positive_, 0);
    EXPECT_EQ(capture.take(), std::vector<std::string>{"TIME: Overflow in addition\n"});

    // An operand outside the range is reported and the sum still saturates.
    PTP2_Time_T huge = T(UINT64_MAX, 0);
    PTP2_Time_T_add(&r, &huge, &huge);
    EXPECT_TRUE(saturated(r));
    auto lines = capture.take();
    // The order matters: both operands are reported before the overflow of their sum.
    std::vector<std::string> expected = {"TIME: in_1 too large in addition routine\n",
                                         "TIME: in_2 too large in addition routine\n", "TIME: Overflow in addition\n"};
    EXPECT_EQ(lines, expected);
}

TEST(Time, ResultMayAliasAnOperand)
{
    // The result of one call is the operand of the next: 1.6 + (-0.7) = 0.9, then 0.9 - (-0.7) =
    // 1.6. A routine that stored part of the result before it had read both operands would fail
    // here.
    PTP2_Time_T a = T(1, 600000000), b = T(0, 700000000, false);
    PTP2_Time_T_add(&a, &a, &b);
    expectTime(a, 0, 900000000, true);
    PTP2_Time_T_subtract(&b, &a, &b);
    expectTime(b, 1, 600000000, true);
    // Result and both operands are the same object, the tightest form of aliasing. The zero has to
    // come out positive.
    PTP2_Time_T_subtract(&a, &a, &a);
    expectTime(a, 0, 0, true);
}

TEST(Time, Multiply)
{
    DebugCapture capture;
    // In the fourth row the nanoseconds carry more than once: 4294967295 * 999999999 ns is
    // 4294967295 s less 4.294967295 s, that is 4294967290 s 705032705 ns. An intermediate product
    // kept in 32 bits would lose this. The rows with MAXS / 3 need MAXS to be a multiple of 3; the
    // one with 400000000 ns overflows only through its carry, as 3 * 0.4 s adds 1.2 s to MAXS.
    const struct {
        PTP2_Time_T t;
        u32 n;
        u64 s;
        u32 ns;
        bool positive;
        bool overflow;
    } cases[] = {
        {T(1, 500000000), 3, 4, 500000000, true, false},
        {T(1, 500000000, false), 3, 4, 500000000, false, false},
        {T(7, 1, false), 0, 0, 0, true, false},
        {T(0, 999999999), 0xFFFFFFFFu, 4294967295ull - 5, 705032705, true, false},
        {T(MAXS, 0), 1, MAXS, 0, true, false},
        {T(MAXS / 2 + 1, 0), 2, MAXS, 999999999, true, true},
        {T(MAXS / 3, 400000000, false), 3, MAXS, 999999999, false, true},
        // a product of exactly the largest seconds is a valid value
        {T(MAXS / 3, 333333333), 3, MAXS, 999999999, true, false},
        {T(MAXS / 3, 0), 3, MAXS, 0, true, false},
    };
    for (const auto &c : cases) {
        // The multiplication works in place and the table is const, so a copy is passed.
        PTP2_Time_T t = c.t;
        PTP2_Time_T_multiply(&t, c.n);
        expectTime(t, c.s, c.ns, c.positive);
        // count() leaves the captured lines where they are; the take() after it discards them, so
        // the next row starts from zero.
        EXPECT_EQ(capture.count("TIME: Overflow in multiplication"), c.overflow ? 1 : 0);
        capture.take();
    }
}

TEST(Time, Divide)
{
    DebugCapture capture;
    PTP2_Debug_setMask(PTP2_DBG_INFO | PTP2_CAT_GENERAL);
    // Division takes whole seconds first, then gives the remainder a whole number of nanoseconds
    // per second, 1000000000 / d, and adds the divided nanoseconds. For 10 s / 4 that is 2 s and 2
    // * 250000000 ns. For 7 s 2 ns / 3 the result is 2.333333333 s, one nanosecond below the exact
    // 2.333333334 s.
    const struct {
        PTP2_Time_T t;
        u32 d;
        u64 s;
        u32 ns;
        bool positive;
    } cases[] = {
        {T(10, 0), 3, 3, 333333333, true},
        {T(10, 0, false), 4, 2, 500000000, false},
        {T(1, 999999999), 2, 0, 999999999, true},
        // 7 / 3 s: 2 s + 1 * 333 333 333 ns, the remainder's own third is lost
        {T(7, 2), 3, 2, 333333333, true},
        {T(0, 1, false), 3, 0, 0, true}, // no negative zero
        {T(MAXS, 999999999), 1, MAXS, 999999999, true},
    };
    for (const auto &c : cases) {
        PTP2_Time_T t = c.t;
        PTP2_Time_T_divide(&t, c.d);
        expectTime(t, c.s, c.ns, c.positive);
    }
    EXPECT_TRUE(capture.take().empty());

    // A zero divisor leaves the value as it was and is only reported.
    PTP2_Time_T one = T(1, 0);
    PTP2_Time_T_divide(&one, 0);
    expectTime(one, 1, 0, true);
    EXPECT_EQ(capture.take(), std::vector<std::string>{"TIME: 0 division\n"});

    // Above 1000000000 the share 1000000000 / d is 0, so a remainder of seconds would vanish;
    // hence the message. Here 4000000000 / 2000000000 leaves no remainder and the result is still
    // exact.
    PTP2_Time_T big = T(4000000000ull, 0);
    PTP2_Time_T_divide(&big, 2000000000u);
    expectTime(big, 2, 0, true);
    EXPECT_EQ(capture.take(), std::vector<std::string>{"TIME: Bad precision because div is bigger than 1000000000\n"});
}

TEST(Time, IsGreater)
{
    // The comparison is strict, so equal values give 0. Between two negative values the smaller
    // magnitude is the greater one: -1 s is greater than -2 s.
    const struct {
        PTP2_Time_T a, b;
        int greater;
    } cases[] = {
        {T(2, 0), T(1, 999999999), 1}, {T(1, 5), T(1, 5), 0},       {T(1, 4), T(1, 5), 0},
        {T(1, 0, false), T(2, 0, false), 1}, {T(2, 0, false), T(1, 0, false), 0},
        {T(0, 1), T(0, 1, false), 1},  {T(0, 1, false), T(0, 1), 0},
        {T(0, 0), T(0, 0), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PTP2_Time_T_isGreater(&c.a, &c.b), c.greater);
    // a negative zero (never produced, but possible in a record) is not below zero
    PTP2_Time_T zero = T(0, 0), negZero = zero;
    // The sign is cleared on the field itself, so the case doesn't depend on what the setter makes
    // of a negative zero.
    negZero.positive_ = 0;
    EXPECT_EQ(PTP2_Time_T_isGreater(&zero, &negZero), 0);
}

TEST(Time, TimestampRoundTrip)
{
    PTP2_Time_T t = T(0x123456789ABCull, 987654321, false);
    u8 octets[10];
    PTP2_Time_T_toTimestamp(&t, octets);
    // Six octets of seconds followed by four of nanoseconds, high octet first; 987654321 is
    // 0x3ADE68B1.
    const u8 expected[10] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x3A, 0xDE, 0x68, 0xB1};
    EXPECT_EQ(0, memcmp(octets, expected, 10));
    PTP2_Time_T back;
    PTP2_Time_T_fromTimestamp(&back, octets);
    // The timestamp has no room for a sign, so the negative input comes back positive.
    expectTime(back, 0x123456789ABCull, 987654321, true);
}

TEST(Time, TimeIntervalConversions)
{
    // An interval counts nanoseconds times 65536 in a signed 64-bit number. 140737 s 488355327 ns
    // is 2^47 - 1 ns and the last positive value that fits; one nanosecond more is clamped to
    // INT64_MAX. On the negative side -2^47 ns is exactly INT64_MIN, and larger magnitudes are
    // clamped to it.
    const struct {
        PTP2_Time_T t;
        i64 interval;
    } to[] = {
        {T(140737, 488355327), (i64)((((u64)1 << 47) - 1) << 16)},
        {T(140737, 488355328), INT64_MAX},
        {T(140737, 488355328, false), INT64_MIN},
        {T(MAXS, 999999999, false), INT64_MIN},
        {T(20000, 0), (i64)20000 * 1000000000 * 65536},
        {T(0, 1, false), -65536},
        {T(0, 0), 0},
    };
    for (const auto &c : to) {
        // Starts at a value that no row expects, so that the zero row fails if the routine leaves
        // its output untouched.
        i64 v = 1;
        PTP2_Time_T_toTimeInterval(&c.t, &v);
        EXPECT_EQ(v, c.interval);
    }

    // Dropping the fraction has to work on the magnitude. An arithmetic right shift of -98304 by
    // 16 would give -2 ns, and of -65535 would give -1 ns, instead of -1 and 0.
    const struct {
        i64 interval;
        u64 s;
        u32 ns;
        bool positive;
    } from[] = {
        {-98304, 0, 1, false}, // -1.5 ns: the fraction goes toward zero
        {-65535, 0, 0, true},  // less than a nanosecond: positive zero
        {65535, 0, 0, true},
        {(i64)1500000000 << 16, 1, 500000000, true},
        {INT64_MIN, 140737, 488355328, false}, // 2^47 ns, no overflow on the magnitude
        {INT64_MAX, 140737, 488355327, true},
    };
    for (const auto &c : from) {
        PTP2_Time_T t;
        PTP2_Time_T_fromTimeInterval(&t, &c.interval);
        expectTime(t, c.s, c.ns, c.positive);
    }

    // Every value below 2^47 ns survives the round trip.
    const PTP2_Time_T values[] = {T(0, 1), T(1, 999999999, false), T(140737, 488355327, false), T(86400, 5)};
    for (const auto &t : values) {
        i64 v;
        PTP2_Time_T back;
        PTP2_Time_T_toTimeInterval(&t, &v);
        PTP2_Time_T_fromTimeInterval(&back, &v);
        expectTime(back, t.seconds_, t.nanoseconds_, t.positive_);
    }
}

TEST(Time, RoundToSeconds)
{
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3, not -2.
    PTP2_Time_T a = T(2, 499999999), b = T(2, 500000000), c = T(2, 500000000, false);
    EXPECT_EQ(PTP2_Time_T_roundToSeconds(&a), 2);
    EXPECT_EQ(PTP2_Time_T_roundToSeconds(&b), 3);
    EXPECT_EQ(PTP2_Time_T_roundToSeconds(&c), -3);
}

TEST(Time, PrintFormat)
{
    testing::internal::CaptureStdout();
    // The sign is printed in front of the seconds, and the nanoseconds are padded to nine digits,
    // so 5 ns cannot be read as a larger fraction.
    PTP2_Time_T a = T(12, 5), b = T(3, 120000000, false);
    PTP2_Time_T_print(&a);
    PTP2_Time_T_print(&b);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sec: 12 nsec: 000000005\nsec: -3 nsec: 120000000\n");
}

TEST(Time, LogIntervalToMs)
{
    // The interval is 2^n seconds in milliseconds, rounded down: 2^-9 s is 1.95 ms and gives 1,
    // 2^-10 s is 0.98 ms and gives 0. For n = 23 the product 8388608000 no longer fits and the
    // result is clamped. Exponents of 32 and beyond, in either direction, have to be caught before
    // a 32-bit shift, which is undefined for such counts.
    const struct {
        int n;
        u32 ms;
    } cases[] = {
        {0, 1000},   {-1, 500},    {-3, 125},         {1, 2000},        {4, 16000},
        {-9, 1},     {-10, 0},     {-31, 0},          {-32, 0},         {-128, 0},
        {22, 1000u << 22}, // the longest interval that fits 32 bits
        {23, UINT32_MAX},  {31, UINT32_MAX}, {32, UINT32_MAX}, {127, UINT32_MAX},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PTP2_logIntervalToMs((i8)c.n), c.ms) << c.n;
}

// Tick count at which a timer reports its expiries.
std::vector<int> expiries(PTP2_Timer_T *timer, int ticks)
{
    // Numbering starts at 1 with each call, while the timer keeps its own progress between calls.
    std::vector<int> at;
    for (int i = 1; i <= ticks; ++i)
        if (PTP2_Timer_T_tick(timer))
            at.push_back(i);
    return at;
}

TEST(Timer, PeriodicExpiresEveryPeriod)
{
    PTP2_Timer_T timer;
    // One tick stands for 10 ms, so 2000 ms are 200 ticks. The last argument is 0 for a periodic
    // timer and 1 for a one-shot.
    PTP2_Timer_T_init(&timer, 2000, 0);
    EXPECT_EQ(expiries(&timer, 1000), std::vector<int>{}); // not running yet
    PTP2_Timer_T_restart(&timer);
    EXPECT_EQ(expiries(&timer, 600), (std::vector<int>{200, 400, 600}));
    PTP2_Timer_T_stop(&timer);
    EXPECT_EQ(expiries(&timer, 400), std::vector<int>{});
}

TEST(Timer, OneShotCoarseTimeout)
{
    DebugCapture capture;
    PTP2_Debug_setMask(PTP2_DBG_INFO | PTP2_CAT_TIMER);
    PTP2_Timer_T timer;
    // 15 ms / 10 ms per tick is rounded down to one tick. The requested 15 ms stay in timeout_,
    // while ticks_ holds what is counted.
    PTP2_Timer_T_init(&timer, 15, 1);
    std::vector<std::string> expected = {"Timer: Timer interval too coarse, normalised timeout is not an integer\n",
                                         "Timer: normalized timeout: 1\n"};
    EXPECT_EQ(capture.take(), expected);
    EXPECT_EQ(timer.ticks_, 1u);
    EXPECT_EQ(timer.timeout_, 15u);
    EXPECT_EQ(timer.resolution_, 10);
    PTP2_Timer_T_restart(&timer);
    EXPECT_EQ(capture.take(), std::vector<std::string>{"Timer: restart: 1\n"});
    EXPECT_EQ(expiries(&timer, 10), std::vector<int>{1});
    // A one-shot timer stops itself on expiry, which is why ten ticks gave a single entry.
    EXPECT_EQ(timer.running_, 0);
}

TEST(Timer, BelowOneTickExpiresOnEveryTick)
{
    PTP2_Timer_T timer;
    // 5 ms come to zero whole ticks. The timer must then expire on the next tick and not wait for
    // a counter that has already passed zero.
    PTP2_Timer_T_init(&timer, 5, 0);
    PTP2_Timer_T_restart(&timer);
    EXPECT_EQ(expiries(&timer, 3), (std::vector<int>{1, 2, 3}));
}

TEST(Timer, SetTimeoutKeepsRunningState)
{
    PTP2_Timer_T timer;
    PTP2_Timer_T_init(&timer, 100, 0);
    PTP2_Timer_T_restart(&timer);
    expiries(&timer, 5);
    // Five of ten ticks have gone by without an expiry. The new 30 ms are three ticks counted from
    // this call: expiries at 3 and 6 show that the five elapsed ticks are forgotten and that no
    // restart is needed.
    PTP2_Timer_T_setTimeout(&timer, 30);
    EXPECT_EQ(timer.running_, 1);
    EXPECT_EQ(expiries(&timer, 6), (std::vector<int>{3, 6}));
}

} // namespace

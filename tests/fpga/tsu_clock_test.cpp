// The TSU clock model's oscillator: DAC gain per count and clamp, and the
// slow sinusoidal wander, on a reference clock the test moves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "tsu_clock.h"

using kvt::board::TsuClock;

namespace {

constexpr int64_t kSec = 1000000000LL;

struct Ref {
    int64_t now = 1700000000 * kSec;
    std::function<int64_t()> fn()
    {
        return [this] { return now; };
    }
};

} // namespace

TEST(TsuOscillator, DacGainPerCount)
{
    struct Case {
        double gain;
        int dac;
        int64_t error_after_10s;
    } cases[] = {{0.5, 2048, 0}, {0.5, 2148, 500}, {0.5, 1948, -500}, {2.0, 2049, 20}, {0.5, 4095, 10235}};
    for (auto &c : cases) {
        Ref r;
        TsuClock clk(r.fn());
        clk.set_gain_ppb_per_count(c.gain);
        clk.set_dac(c.dac);
        EXPECT_DOUBLE_EQ(clk.rate_ppb(), c.gain * (c.dac - 2048));
        r.now += 10 * kSec;
        EXPECT_EQ(clk.error_ns(), c.error_after_10s) << c.gain << " " << c.dac;
    }
}

TEST(TsuOscillator, DacChangeKeepsThePhase)
{
    Ref r;
    TsuClock clk(r.fn());
    clk.set_dac(2248); // +100 ppb
    r.now += 3 * kSec;
    int64_t before = clk.error_ns();
    EXPECT_EQ(before, 300);
    clk.set_dac(2048);
    EXPECT_EQ(clk.error_ns(), before);
    r.now += 5 * kSec;
    EXPECT_EQ(clk.error_ns(), before);
    clk.set_dac_bits(8);
    EXPECT_EQ(clk.dac(), 255);
}

TEST(TsuOscillator, SlowWander)
{
    Ref r;
    TsuClock clk(r.fn());
    clk.set_wander_ppb(20);
    clk.set_wander_period_s(100);
    EXPECT_NEAR(clk.rate_ppb(), 0, 1e-9);
    r.now += 25 * kSec; // a quarter period: the rate at its peak
    EXPECT_NEAR(clk.rate_ppb(), 20, 1e-6);
    EXPECT_EQ(clk.error_ns(), std::llround(20e-9 * 100e9 / (2 * M_PI)));
    r.now += 25 * kSec; // half a period: the largest phase
    int64_t half = std::llround(2 * 20e-9 * 100e9 / (2 * M_PI));
    EXPECT_EQ(clk.error_ns(), half);
    // A DAC change on the way keeps the wander's phase.
    clk.set_dac(2049);
    clk.set_dac(2048);
    r.now += 50 * kSec; // a whole period: back where it began
    EXPECT_NEAR(static_cast<double>(clk.error_ns()), 0, 1.0);
}

// A frame is mapped to TSU time a little after it passed (the sniffer reads
// in blocks): a step, slew or DAC change made in between must not reach back
// to the frame's instant, which keeps the TSU time it had then.
TEST(TsuOscillator, PastInstantsKeepTheirTime)
{
    struct Case {
        const char *what;
        void (*change)(TsuClock &);
    } cases[] = {
        {"time write", [](TsuClock &c) { c.set_time_ns(c.now_ns() - 400000); }},
        {"step", [](TsuClock &c) { c.step_ns(-400000); }},
        {"slew", [](TsuClock &c) { c.start_slew(400000, 0, 8, true); }},
        {"DAC", [](TsuClock &c) { c.set_dac(0); }},
        {"drift", [](TsuClock &c) { c.set_drift(1, false); }},
    };
    for (auto &c : cases) {
        Ref r;
        TsuClock clk(r.fn());
        clk.set_y_off_ppb(1000);
        clk.start_slew(300000, 100, 20, false); // a slew already running in big steps
        r.now += 1000000;
        int64_t frame = r.now - 300000; // passed 0.3 ms ago
        int64_t before = clk.at_ns(frame);
        c.change(clk);
        r.now += 700000; // the frame is read 0.7 ms after the change
        EXPECT_EQ(clk.at_ns(frame), before) << c.what;
    }
}

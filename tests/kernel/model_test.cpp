// The board's device models on their own: the TSU clock and oscillator on a
// clock the test steps, the FPGA register file, the PXA270 GPIO block.
#include <gtest/gtest.h>

#include <thread>

#include "fpga_model.h"
#include "pxa_model.h"
#include "tsu_clock.h"
#include "kvt_log.h"

// Steps the clock, FPGA and GPIO models through their public calls and compares exact values. Time
// comes from a counter that only the tests advance, so rates, slews and drift can be worked out by
// hand. The FPGA tests go through 16-bit bus accesses, where the order of accesses matters:
// several registers take or give a longer value one word at a time. Some tests use a second
// thread, joined at once, to show that the model goes by the calling thread when it counts broken
// sequences.
const char *const kvt_program_name = "kvt_test";

namespace kvt::board {
namespace {

constexpr int64_t kSec = 1000000000LL;

struct FakeTime {
    int64_t now = 1000 * kSec;
    // The returned function keeps a pointer to this object, which must therefore outlive the clock
    // that uses it and stay in place.
    std::function<int64_t()> fn()
    {
        return [this] { return now; };
    }
};

TEST(TsuClockModel, FreeRunningRateFollowsTheDac)
{
    FakeTime t;
    TsuClock c(t.fn());
    EXPECT_EQ(c.error_ns(), 0);
    c.set_gain_ppb_per_count(0.5);
    c.set_dac(2048 + 200); // +100 ppb
    t.now += 10 * kSec;
    // 200 counts x 0.5 ppb = 100 ppb, and over 10 s that is 1000 ns. The same time at -100 ppb
    // below takes it back to 0.
    EXPECT_EQ(c.error_ns(), 1000);
    EXPECT_NEAR(c.rate_ppb(), 100.0, 1e-9);
    c.set_dac(2048 - 200); // a lower DAC runs slower
    t.now += 10 * kSec;
    EXPECT_EQ(c.error_ns(), 0);
    c.set_dac(99999);
    EXPECT_EQ(c.dac(), 4095); // clamped to 12 bits
    c.set_dac(-5);
    EXPECT_EQ(c.dac(), 0);
}

TEST(TsuClockModel, YOffsetWanderAndTruthOffset)
{
    FakeTime t;
    TsuClock c(t.fn());
    c.set_y_off_ppb(300);
    c.set_wander_ppb(-100);
    t.now += kSec;
    // 300 - 100 = 200 ppb over one second.
    EXPECT_EQ(c.error_ns(), 200);
    c.set_truth_offset_ns(37 * kSec); // the reference runs 37 s ahead (TAI against UTC)
    EXPECT_EQ(c.error_ns(), 200 - 37 * kSec);
}

TEST(TsuClockModel, SlewAppliesStepsAtItsIntervalAndANewOneReplacesIt)
{
    FakeTime t;
    TsuClock c(t.fn());
    // 1000 steps of 1 ns, one every 2048 cycles (40.96 us), advancing.
    c.start_slew(1, 0x7FF, 1000, false);
    // Ten intervals of 2048 cycles at 20 ns each; the interval argument is the cycle count less
    // one.
    t.now += 40960 * 10;
    EXPECT_EQ(c.error_ns(), 10);
    EXPECT_EQ(c.slew_remaining_ns(), 990);
    // Replaced: what was applied stays, the rest is dropped.
    c.start_slew(7, 0, 100, true);
    t.now += 20 * 50; // 50 cycles: 50 steps of 7 ns, retarding
    EXPECT_EQ(c.error_ns(), 10 - 350);
    t.now += kSec;
    // The replacement ends after its 100 steps, 700 ns in total, however much time passes.
    EXPECT_EQ(c.error_ns(), 10 - 700);
    EXPECT_EQ(c.slew_remaining_ns(), 0);
}

TEST(TsuClockModel, TimeWriteAndDrift)
{
    FakeTime t;
    TsuClock c(t.fn());
    c.set_time_ns(5 * kSec);
    EXPECT_EQ(c.now_ns(), 5 * kSec);
    c.set_drift(50000, true); // one ns every 1 ms, retarding
    t.now += kSec;
    // 50000 cycles of 20 ns are 1 ms, so one second holds 1000 corrections of 1 ns.
    EXPECT_EQ(c.now_ns(), 6 * kSec - 1000);
    c.set_drift(0, false);
    t.now += kSec;
    // An interval of 0 stops the drift, while the 1000 ns already lost stay lost.
    EXPECT_EQ(c.now_ns(), 7 * kSec - 1000);
}

class FpgaRegs : public ::testing::Test {
public:
    // A read can change the model's state: it may move on to the next word of a value or
    // acknowledge an interrupt.
    u16 rd(u32 r) { return static_cast<u16>(fpga.bus_read(r, 16)); }
    void wr(u32 r, u16 v) { fpga.bus_write(r, v, 16); }
    FakeTime t;
    // Members are built in the order declared, so t has to come before clock and clock before
    // fpga.
    TsuClock clock{t.fn()};
    FpgaModel fpga{clock};
    bool line = false;
};

TEST_F(FpgaRegs, UnprogrammedReadsAllOnes)
{
    for (u32 r : {0x00u, 0x02u, 0x06u, 0x0Au, 0x84u, 0x8Eu})
        EXPECT_EQ(rd(r), 0xFFFF) << r;
    wr(0x02, 0x4567);
    fpga.program({});
    EXPECT_EQ(rd(0x00), 0x1588);
    EXPECT_EQ(rd(0x06), 0x1030);
    wr(0x02, 0x4567);
    // Register 0x02 returns the written value XORed with 0x1588, the content of register 0x00:
    // 0x4567 ^ 0x1588 = 0x50EF.
    EXPECT_EQ(rd(0x02), 0x50EF);
    wr(0x02, 0x5678);
    EXPECT_EQ(rd(0x02), 0x43F0);
    wr(0x02, 0x6789);
    EXPECT_EQ(rd(0x02), 0x7201);
}

TEST_F(FpgaRegs, LatchedTimeAndTimeWrite)
{
    fpga.program({});
    clock.set_time_ns(0x12345678LL * kSec + 0x0ABCDEF0);
    // Latches the time; four reads of 0x10 then return seconds and nanoseconds, high word first.
    wr(0x08, 1);
    EXPECT_EQ(rd(0x10), 0x1234);
    EXPECT_EQ(rd(0x10), 0x5678);
    EXPECT_EQ(rd(0x10), 0x0ABC);
    EXPECT_EQ(rd(0x10), 0xDEF0);
    wr(0x12, 0x0000);
    wr(0x12, 0x0064);
    EXPECT_EQ((rd(0x0E) >> 7) & 3, 2); // a time write in progress
    wr(0x12, 0x0000);
    wr(0x12, 0x0005);
    // The clock is set once the fourth word is in: seconds 0x00000064 = 100 and nanoseconds 5.
    EXPECT_EQ((rd(0x0E) >> 7) & 3, 0);
    EXPECT_EQ(clock.now_ns(), 100 * kSec + 5);
}

TEST_F(FpgaRegs, AnotherThreadInsideASequenceCountsAsInterleaved)
{
    fpga.program({});
    wr(0x14, 0x0001);
    wr(0x14, 0x07FF);
    // The third of four words comes from another thread. The join rules out any real overlap, yet
    // the sequence still counts as broken.
    std::thread([&] { wr(0x14, 0x0000); }).join();
    wr(0x14, 0x03E8);
    EXPECT_EQ(fpga.interleaved_sequences(), 1);
    wr(0x08, 1);
    std::thread([&] { rd(0x10); }).join();
    EXPECT_EQ(fpga.interleaved_sequences(), 2);
}

TEST_F(FpgaRegs, AWriteBetweenAnotherThreadsReadAndWriteCountsAsInterleaved)
{
    fpga.program({});
    u16 v = rd(0x0C);
    wr(0x0C, v | 1); // a read-modify-write of its own: fine
    EXPECT_EQ(fpga.interleaved_sequences(), 0);
    v = rd(0x0C);
    std::thread([&] { wr(0x0C, static_cast<u16>(rd(0x0C) | 2)); }).join();
    // The register held 3 after the other thread's write; the stale v puts it back to 1.
    wr(0x0C, v | 1); // would undo the other thread's bit
    EXPECT_EQ(fpga.interleaved_sequences(), 1);
    EXPECT_EQ(fpga.irq_enable(), 1);
}

TEST_F(FpgaRegs, SlewOnlyWithOffsetCorrectionOn)
{
    fpga.program({});
    for (u16 w : {0x0001, 0x0000, 0x0000, 0x0010})
        wr(0x14, w);
    // With the correction bit off, the finished sequence starts no slew.
    EXPECT_EQ(clock.slew_remaining_ns(), 0);
    wr(0x0E, FPGA_CLK_OFFS_CORR);
    for (u16 w : {0x0001, 0x0000, 0x0000, 0x0010})
        wr(0x14, w);
    EXPECT_EQ(clock.slew_remaining_ns(), 16);
    for (u16 w : {0x8002, 0x0000, 0x0000, 0x0010}) // bit 31: retard
        wr(0x14, w);
    // Step 2 ns x 16 steps, negative for retarding. It replaces the pending 16 ns and does not add
    // to it.
    EXPECT_EQ(clock.slew_remaining_ns(), -32);
}

TEST_F(FpgaRegs, FifoInterruptIsAcknowledgedByTheStatusReadAndRearmed)
{
    fpga.set_irq_output([this](bool l) { line = l; });
    fpga.program({});
    // Turns the packet matcher on; with it off, push_entry refuses entries.
    wr(0x1C, 4);
    wr(0x0C, 3);
    wr(0x1A, 0x8000);
    u8 id[8] = {};
    for (u16 s = 0; s < 20; s++)
        ASSERT_TRUE(fpga.push_entry(false, FpgaModel::make_entry(1, 2, 2, id, 3, s)));
    EXPECT_TRUE(line);
    u16 st = rd(0x0A);
    // The count occupies the top four bits, so 20 waiting entries read as 15.
    EXPECT_EQ(st, 0xF002); // RX, count field 15 (at most)
    EXPECT_FALSE(line);    // taken until re-armed
    // Twelve 16-bit reads remove one entry.
    for (int i = 0; i < 12; i++)
        rd(0x20);
    wr(0x1A, 0x8000);
    EXPECT_TRUE(line); // 19 entries still waiting
    EXPECT_EQ(fpga.fifo_size(false), 19u);
}

TEST_F(FpgaRegs, ResetClearsTheSetupButTheClockRuns)
{
    fpga.program({});
    wr(0x0C, 3);
    wr(0x0E, FPGA_CLK_DRIFT_CORR | FPGA_CLK_OFFS_CORR);
    wr(0x1C, 4);
    wr(0x26, 2);
    wr(0x84, 0x8);
    // Bit 0 is clear in 0x0012, so this write only sets control bits; the write of 1 below is the
    // reset.
    wr(0x04, 0x0012);
    int64_t before = clock.now_ns();
    wr(0x04, 1);
    EXPECT_EQ(fpga.irq_enable(), 0);
    EXPECT_EQ(fpga.clock_ctrl(), 0);
    EXPECT_EQ(fpga.packet_matcher(), 0);
    EXPECT_FALSE(fpga.capture_armed(0));
    EXPECT_EQ(fpga.gpio_out(), 0);
    EXPECT_EQ(fpga.global_ctrl(), 0);
    // The fake time stands still here, so the two readings must be equal.
    EXPECT_EQ(clock.now_ns(), before);
    u8 id[8] = {};
    EXPECT_FALSE(fpga.push_entry(false, FpgaModel::make_entry(1, 2, 2, id, 3, 4))); // matcher off
}

TEST(PxaGpioModel, OutputsReachListenersAndInputsTheLevelRegister)
{
    PxaGpio g;
    std::vector<std::pair<int, bool>> seen;
    g.on_output([&](int gpio, bool level) { seen.emplace_back(gpio, level); });
    // Each bank covers 32 pins: GPIO 84 is bit 20 of bank 2, whose registers lie 2 x 4 bytes after
    // those of bank 0.
    g.bus_write(0x0C + 8, 1u << (84 - 64), 32); // GPDR2: GPIO 84 an output
    g.bus_write(0x18 + 8, 1u << (84 - 64), 32); // GPSR2: high
    g.bus_write(0x24 + 8, 1u << (84 - 64), 32); // GPCR2: low
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{84, true}, {84, false}}));
    g.set_input(83, true);
    EXPECT_EQ(g.bus_read(0x08, 32) >> (83 - 64) & 1, 1u);
    // Bank 3 does not follow on from bank 2 but starts 0x100 above bank 0. GPIO 96 is its bit 0.
    g.bus_write(0x10C, 1, 32); // GPDR3: GPIO 96 an output
    g.bus_write(0x118, 1, 32);
    EXPECT_TRUE(g.level(96));
    EXPECT_TRUE(g.is_output(96));
}

} // namespace
} // namespace kvt::board

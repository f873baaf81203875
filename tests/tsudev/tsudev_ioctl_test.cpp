// tsudev's ioctl commands against the FPGA model: numbers and argument
// checks, the register words each command writes, results and errors, the
// clock operations' arithmetic and their effect on the modelled TSU clock.
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "ptp_krva_hw.h"

// Calls the driver's ioctl entry directly in the test process and judges each command by its
// result, the exact kernel log lines, the register writes the FPGA model recorded and the state
// the model ends up in. Every test goes through start() before its first command; it loads the
// driver, opens it and empties the write record and the log, so later checks see only what the
// test itself caused. The bad-pointer, slew and pulse tests run one body over a table of cases.
// Some tests also preset or read the driver's global variables, which is possible because driver
// and test share one process.
const char *const kvt_program_name = "kvt_test";

namespace kvt::board::test {
namespace {

class TsudevIoctl : public BoardFixture {
public:
    void SetUp() override
    {
        BoardFixture::SetUp();
        // A PROT_NONE page keeps the address reserved but faults on every access. An unmapped
        // address picked at random could later be given to another mapping, and the copy would
        // then succeed.
        hole = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(hole, MAP_FAILED);
    }
    void TearDown() override
    {
        // Drops the fixture's open file while the board still exists; the base TearDown destroys
        // the board and must run last.
        dev = Dev{};
        munmap(hole, 4096);
        BoardFixture::TearDown();
    }
    // A test that needs another FPGA passes its config here, since the driver reads version,
    // features and clock resolution when it loads. The clears have to follow the load, which
    // writes registers itself; otherwise those writes would turn up in words() and regs_written().
    void start(FpgaModel::Config cfg = {})
    {
        load(cfg);
        dev = open_dev();
        fpga().clear_writes();
        kernel_log_clear();
    }
    // Values written to one register since the last clear.
    std::vector<u16> words(u32 reg)
    {
        // Keeps the order of the writes, so a value sent as several words through one register can
        // be compared as a single vector.
        std::vector<u16> out;
        for (auto &w : fpga().writes())
            if (w.reg == reg)
                out.push_back(w.value);
        return out;
    }
    // Lists each write in order, repeats included, so a comparison with it fixes the whole
    // sequence and not just the set of registers touched.
    std::vector<u32> regs_written()
    {
        std::vector<u32> out;
        for (auto &w : fpga().writes())
            out.push_back(w.reg);
        return out;
    }
    Dev dev;
    void *hole = nullptr; // an address the driver cannot copy from or to
};

TEST_F(TsudevIoctl, NumbersWithOtherSizeOrDirectionAreInvalid)
{
    start();
    // The driver has to match the whole 32-bit command, not just its low byte. The list mixes
    // numbers without size or direction, known numbers with another size or direction, and 0x4601,
    // whose type byte is 0x46 instead of 0x45. The log prints the full command, so 0x00004502
    // appears as "ioctl 0x4502: invalid".
    for (unsigned int cmd : {0x00004502u, 0x40084502u, 0x80104502u, 0x00004503u, 0x40244504u, 0x00004520u,
                             0x0000450Eu, 0x00004528u, 0x00004601u}) {
        kernel_log_clear();
        EXPECT_EQ(dev.ioctl_value(cmd, 0), -EINVAL) << std::hex << cmd;
        char line[80];
        std::snprintf(line, sizeof line, "<4>tsudev: ioctl 0x%02X: invalid", cmd);
        EXPECT_TRUE(log_has(line)) << line;
    }
    EXPECT_TRUE(words(FPGA_REG_TIME_WRITE).empty());
}

TEST_F(TsudevIoctl, ReservedNumberIsNotSupported)
{
    start();
    // Differs from the -EINVAL of an unknown number: the driver recognises this command and turns
    // it down with its own code and log line.
    EXPECT_EQ(dev.ioctl_value(TSU_IOC_RESERVED_05, 0), -515);
    EXPECT_TRUE(log_has("<4>tsudev: ioctl 0x80244505: not supported"));
}

// Every command that copies from or to the caller refuses a bad address
// with EFAULT and its log line, and changes nothing.
struct CopyCase {
    unsigned int cmd;
    // True when the driver copies a result to the caller, false when it copies an argument in. It
    // selects the expected log text and whether register writes are checked.
    bool out;
};

class TsudevBadPointer : public TsudevIoctl, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(TsudevBadPointer, EfaultAndNoChange)
{
    start();
    // Presets the driver's globals with values that differ from one another and from zero, so a
    // command that stored something before its copy failed would be noticed below.
    utc_offs = 11;
    pps_cap_src = 22;
    leap_info = FPGA_LEAP_INFO{3, 4, 5};
    const unsigned int cmd = GetParam().cmd;
    EXPECT_EQ(dev.ioctl(cmd, hole), -EFAULT);
    char line[80];
    std::snprintf(line, sizeof line, "<4>tsudev: ioctl 0x%02X: error %s", cmd,
                  GetParam().out ? "copy_to_user" : "copy_from_user");
    EXPECT_TRUE(log_has(line)) << line;
    // Commands that copy in must fail before they touch the hardware. For commands that copy out,
    // the register work comes before the failing copy, so it is not checked here.
    if (!GetParam().out) {
        // Nothing reached the FPGA (reads and the time latch aside).
        for (u32 reg : regs_written())
            EXPECT_EQ(reg, static_cast<u32>(FPGA_REG_TIME_LATCH)) << std::hex << reg;
    }
    EXPECT_EQ(utc_offs, 11);
    EXPECT_EQ(pps_cap_src, 22);
    EXPECT_EQ(leap_info.leaps_to_insert, 3);
}

// Only commands that take a pointer belong here. Those that take their argument by value, such as
// TSU_IOC_SET_SUBDOMAIN, have no address to refuse. A new pointer command needs its own row with
// the right copy direction.
INSTANTIATE_TEST_SUITE_P(
    Cases, TsudevBadPointer,
    ::testing::Values(CopyCase{TSU_IOC_SET_TIME, false}, CopyCase{TSU_IOC_GET_TIME, true},
                      CopyCase{TSU_IOC_GET_HWINFO, true}, CopyCase{TSU_IOC_SET_OFFSET, false},
                      CopyCase{TSU_IOC_SET_DRIFT, false}, CopyCase{TSU_IOC_BUSY_WAIT_US, false},
                      CopyCase{TSU_IOC_SET_MUX_MODE, false}, CopyCase{TSU_IOC_SET_MAC_ID, false},
                      CopyCase{TSU_IOC_SET_UTC_OFFSET, false}, CopyCase{TSU_IOC_SET_LEAP_INFO, false},
                      CopyCase{TSU_IOC_SET_ASYMMETRY, false}, CopyCase{TSU_IOC_SET_E1_T1, false},
                      CopyCase{TSU_IOC_SET_UCAP_INVERTED, false}, CopyCase{TSU_IOC_GET_UCAP_INVERTED, true},
                      CopyCase{TSU_IOC_GET_STATUS, true}, CopyCase{TSU_IOC_SET_STATUS_BITS, false},
                      CopyCase{TSU_IOC_CLR_STATUS_BITS, false}, CopyCase{TSU_IOC_SET_STATUS_MASKS, false},
                      CopyCase{TSU_IOC_SET_PPS_CAP_SRC, false}, CopyCase{TSU_IOC_GET_PPS_CAP_SRC, true},
                      CopyCase{TSU_IOC_GET_CLK_RES, true}, CopyCase{TSU_IOC_SET_PULSE_SHIFT, false}));

TEST_F(TsudevIoctl, SetAndGetTime)
{
    start();
    PTP2_Time_T t{};
    t.seconds_ = 0x100000000ULL + 1000; // only the low 32 bits reach the FPGA
    t.nanoseconds_ = 500000000;
    t.positive_ = 0; // ignored
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_TIME, &t), 0);
    // High word first: 1000 is 0x000003E8 and 500,000,000 is 0x1DCD6500, which gives the four
    // words in the order seconds, then nanoseconds.
    EXPECT_EQ(words(FPGA_REG_TIME_WRITE), (std::vector<u16>{0x0000, 0x03E8, 0x1DCD, 0x6500}));
    PTP2_Time_T now;
    // Filling with 0xAA shows that the driver writes the whole structure, padding included, and
    // leaves no caller bytes behind.
    std::memset(&now, 0xAA, sizeof now);
    ASSERT_EQ(dev.ioctl(TSU_IOC_GET_TIME, &now), 0);
    EXPECT_EQ(now.seconds_, 1000u);
    // The clock runs on between the two calls, so up to 100 ms of progress is accepted. The
    // subtraction is unsigned: a reading below 500,000,000 wraps to a huge value and fails too.
    EXPECT_LT(now.nanoseconds_ - 500000000u, 100000000u);
    EXPECT_EQ(now.positive_, 1);
    EXPECT_EQ(now.pad_[0] | now.pad_[1] | now.pad_[2], 0);
}

TEST_F(TsudevIoctl, TimeReadWithAFullSecondOfNanoseconds)
{
    start();
    // 0x3B9ACA00 is 1,000,000,000, one more than the nanoseconds field may hold. The driver has to
    // carry it into the seconds, so 100 s becomes 101 s and 0 ns.
    fpga().fault_latch_words(true, {0x0000, 0x0064, 0x3B9A, 0xCA00}); // 100 s, 1,000,000,000 ns
    PTP2_Time_T now{};
    ASSERT_EQ(dev.ioctl(TSU_IOC_GET_TIME, &now), 0);
    EXPECT_EQ(now.seconds_, 101u);
    EXPECT_EQ(now.nanoseconds_, 0u);
}

TEST_F(TsudevIoctl, RefusedTimeWriteResetsTheFpgaAndRestoresItsSetup)
{
    start();
    // Gives the driver state that differs from a fresh load: a subdomain, a GPIO bit, the USB
    // capture and the PPS input. With default settings a recovery that restored nothing but the
    // defaults would pass as well.
    ASSERT_EQ(dev.ioctl_value(TSU_IOC_SET_SUBDOMAIN, 2), 2);
    u16 e1t1 = 1;
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_E1_T1, &e1t1), 0);
    ASSERT_EQ(dev.ioctl_value(TSU_IOC_RESET_INTERRUPT, 0), 0);
    ASSERT_EQ(dev.ioctl_value(TSU_IOC_ENABLE_PPS_INPUT, 0), 0);
    const u16 global_before = fpga().global_ctrl();
    const u16 gpio_before = fpga().gpio_out();
    const int resets = fpga().resets();

    // Makes the model report a write position other than zero, as if an earlier four-word time
    // write had stopped halfway. Words written now would land in the wrong fields, so the driver
    // must reset the FPGA before it sends any.
    fpga().fault_time_write_position(2);
    PTP2_Time_T t{};
    t.seconds_ = 5;
    EXPECT_EQ(dev.ioctl(TSU_IOC_SET_TIME, &t), -EIO);
    EXPECT_TRUE(log_has("<3>tsudev error: clock write position not null; resetting device"));
    EXPECT_TRUE(log_has("<3>tsudev: Error Setting TSU time"));
    EXPECT_EQ(fpga().resets(), resets + 1);
    EXPECT_TRUE(words(FPGA_REG_TIME_WRITE).empty());
    // What the reset cleared is back.
    EXPECT_EQ(fpga().irq_enable(), FPGA_IRQ_RX_FIFO | FPGA_IRQ_TX_FIFO);
    EXPECT_EQ(fpga().clock_ctrl(), FPGA_CLK_DRIFT_CORR | FPGA_CLK_OFFS_CORR | FPGA_CLK_PPS_SETS_TIME);
    EXPECT_EQ(fpga().packet_matcher(), FPGA_PACKET_MATCHER_ON);
    EXPECT_TRUE(fpga().capture_armed(0));
    EXPECT_TRUE(fpga().capture_armed(1));
    EXPECT_TRUE(fpga().usb_capture());
    // Compared with the snapshot taken before the fault, because the subdomain and the E1/T1 bit
    // must survive. TSU_IOC_RESET behaves differently and drops them, see ResetReinitialises.
    EXPECT_EQ(fpga().global_ctrl(), global_before);
    EXPECT_EQ(fpga().gpio_out(), gpio_before);
    // Time stamps flow again, and the next time write is accepted.
    push(false, 9);
    ASSERT_TRUE(drained());
    EXPECT_EQ(dev.queued(), 1);
    EXPECT_EQ(dev.ioctl(TSU_IOC_SET_TIME, &t), 0);
}

TEST_F(TsudevIoctl, HwInfo)
{
    FpgaModel::Config c;
    // Version and features differ from the model's defaults (30h and 01F0h), which shows that the
    // reply comes from the FPGA. The interface version stays 10h because the driver refuses to
    // load with another one.
    c.version = 0x31;
    c.features = 0x0155;
    start(c);
    FPGA_VER_INFO info;
    std::memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(dev.ioctl(TSU_IOC_GET_HWINFO, &info), 0);
    // The initialiser fills the rest of the array with zeros, so comparing all 32 bytes also
    // checks the padding after the text against the 0xAA fill.
    char expect[32] = "KRVA HW, 2.0";
    EXPECT_EQ(std::memcmp(info.ver_string, expect, 32), 0);
    EXPECT_EQ(info.version, 0x31);
    EXPECT_EQ(info.intf_version, 0x10);
    EXPECT_EQ(info.features, 0x0155);
}

TEST_F(TsudevIoctl, Subdomain)
{
    start();
    // The argument is cut to 16 bits, so 0x10005 becomes 5, and that is returned. The register
    // field at bits 1 and 2 takes 5 & 3 = 1, which is what the GET then reports.
    EXPECT_EQ(dev.ioctl_value(TSU_IOC_SET_SUBDOMAIN, 0x10005), 5); // the value, not the field
    EXPECT_EQ((fpga().global_ctrl() >> 1) & 3, 1);                 // two bits only
    EXPECT_EQ(dev.ioctl_value(TSU_IOC_GET_SUBDOMAIN, 0), 1);
    // The register changed behind the shadow's back: reported, the register wins.
    fpga().bus_write(FPGA_REG_GLOBAL_CTRL, 0x0010 | 2 << 1, 16);
    // The direct write put 0x0014 in the register, so its field reads 2 while the driver's copy
    // still holds 1.
    EXPECT_EQ(dev.ioctl_value(TSU_IOC_GET_SUBDOMAIN, 0), 2);
    EXPECT_TRUE(log_has("<4>tsudev: Shadowed subdomain 01 does not match register subdomain 02"));
}

TEST_F(TsudevIoctl, PhyDelays)
{
    start();
    EXPECT_EQ(dev.ioctl_value(TSU_IOC_SET_TX_DELAY, 70), 0);
    EXPECT_TRUE(log_has("<6>tsudev: Setting TX delay correction to 70"));
    EXPECT_EQ(dev.ioctl_value(TSU_IOC_SET_RX_DELAY, 300), 0);
    EXPECT_TRUE(log_has("<6>tsudev: Setting RX delay correction to 300"));
    EXPECT_EQ(dev.ioctl_value(TSU_IOC_GET_TX_DELAY, 0), 70);
    EXPECT_TRUE(log_has("<6>tsudev Getting TX delay correction: 70"));
    EXPECT_EQ(dev.ioctl_value(TSU_IOC_GET_RX_DELAY, 0), 300);
    EXPECT_TRUE(log_has("<6>tsudev: Getting RX delay correction: 300"));
    // The RX delay is subtracted from received stamps on their way to the reader: 1000 ns less 300
    // gives 700. The TX delay of 70 plays no part in an RX stamp.
    push(false, 1, 10, 1000);
    ASSERT_TRUE(drained());
    PTP2_TimeStamp_T rec;
    ASSERT_EQ(dev.read(&rec, 32), 32);
    EXPECT_EQ(rec.timestamp_.nanoseconds_, 700u);
}

TEST_F(TsudevIoctl, BusyWaitTakesNoLock)
{
    start();
    // The wait lasts 20 ms. The sleep below gives the thread time to enter it, and the other
    // commands must finish in the time that remains. If the wait held the driver's lock they would
    // return only after it, with waiting already false.
    u16 us = 20000;
    std::atomic<bool> waiting{true};
    long rc = 0;
    std::thread waiter([&] {
        rc = dev.ioctl(TSU_IOC_BUSY_WAIT_US, &us);
        waiting = false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Another command and the interrupt proceed meanwhile.
    Dev other = open_dev();
    PTP2_Time_T t{};
    EXPECT_EQ(other.ioctl(TSU_IOC_GET_TIME, &t), 0);
    push(false, 1);
    EXPECT_TRUE(drained());
    EXPECT_TRUE(waiting);
    waiter.join();
    // The result is the number of microseconds asked for, not zero. Reading rc without an atomic
    // is fine only after the join.
    EXPECT_EQ(rc, 20000);
}

TEST_F(TsudevIoctl, MuxModeSetsTheEnabledLed)
{
    start();
    u16 mode = 0;
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_MUX_MODE, &mode), 0);
    EXPECT_EQ(fpga().mux(), 0);
    // Bits 6 and 7 of the global control register hold the enabled LED's mode: mux mode 0 selects
    // 1, and mode 0x21 selects 0.
    EXPECT_EQ((fpga().global_ctrl() >> 6) & 3, 1);
    EXPECT_TRUE(log_has("<6>tsudev: Setting TSU MUX mode to 0000"));
    mode = 0x21;
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_MUX_MODE, &mode), 0);
    EXPECT_EQ(fpga().mux(), 0x21);
    EXPECT_EQ((fpga().global_ctrl() >> 6) & 3, 0);
}

TEST_F(TsudevIoctl, MacId)
{
    start();
    const u8 mac[6] = {0x00, 0x1B, 0x19, 0xAA, 0xBB, 0xCC};
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_MAC_ID, mac), 0);
    EXPECT_EQ(words(FPGA_REG_MAC_LOAD), (std::vector<u16>{1}));
    // The six bytes travel as three words with the earlier byte on top, so 00 1B becomes 0x001B.
    // The single 1 written to the load register belongs to the same command.
    EXPECT_EQ(words(FPGA_REG_MAC_DATA), (std::vector<u16>{0x001B, 0x19AA, 0xBBCC}));
    EXPECT_EQ(fpga().mac(), (std::array<u8, 6>{0x00, 0x1B, 0x19, 0xAA, 0xBB, 0xCC}));
    EXPECT_TRUE(log_has("<6>tsudev: set TSU MAC: 00:1b:19:aa:bb:cc"));
}

TEST_F(TsudevIoctl, ResetInterruptRearmsEverything)
{
    start();
    ASSERT_EQ(dev.ioctl_value(TSU_IOC_RESET_INTERRUPT, 0), 0);
    // Fixes the complete order of the writes, with the clock control and interrupt enable
    // registers each written twice. Merging or moving writes in the driver fails here even when
    // the final register values stay the same.
    EXPECT_EQ(regs_written(), (std::vector<u32>{FPGA_REG_CLOCK_CTRL, FPGA_REG_CLOCK_CTRL, FPGA_REG_IRQ_ENABLE,
                                                FPGA_REG_IRQ_ENABLE, FPGA_REG_RX_FIFO_CTRL, FPGA_REG_TX_FIFO_CTRL,
                                                FPGA_REG_CAPTURE_CTRL}));
    EXPECT_TRUE(fpga().usb_capture());
}

TEST_F(TsudevIoctl, ResetReinitialises)
{
    start();
    ASSERT_EQ(dev.ioctl_value(TSU_IOC_SET_SUBDOMAIN, 3), 3);
    int resets = fpga().resets();
    ASSERT_EQ(dev.ioctl_value(TSU_IOC_RESET, 0), 0);
    EXPECT_TRUE(log_has("<4>tsudev: resetting hardware"));
    EXPECT_EQ(fpga().resets(), resets + 1);
    EXPECT_EQ(fpga().irq_enable(), 3);
    EXPECT_EQ(fpga().clock_ctrl(), FPGA_CLK_DRIFT_CORR | FPGA_CLK_OFFS_CORR);
    // A fresh load leaves 0x0010 here, so an explicit reset also drops the error LED mode along
    // with the subdomain.
    EXPECT_EQ(fpga().global_ctrl(), 0); // shadows back to 0, enabled LED 0
    EXPECT_FALSE(fpga().capture_armed(0)); // not re-armed by a reset
}

TEST_F(TsudevIoctl, UtcOffset)
{
    start();
    i16 off = 37;
    // Success returns the offset itself, so callers must not treat a result other than zero as an
    // error.
    EXPECT_EQ(dev.ioctl(TSU_IOC_SET_UTC_OFFSET, &off), 37);
    EXPECT_EQ(fpga().reg_written(FPGA_REG_UTC_OFFSET), 37);
    EXPECT_EQ(utc_offs, 37);
    EXPECT_TRUE(log_has("<6>tsudev: Setting FPGA UTC offset to 37"));
}

TEST_F(TsudevIoctl, LeapInfo)
{
    start();
    FPGA_LEAP_INFO li{1, 0x12345678, 82800};
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_LEAP_INFO, &li), 0);
    // The third field is a lead time in seconds: the announcement starts 82,800 s before the leap.
    // 0x12345678 less 0x14370 is 0x12331308, sent low word first as 0x1308 and 0x1233, the reverse
    // of the time write's word order.
    const u32 ann = 0x12345678 - 82800;
    EXPECT_EQ(regs_written(), (std::vector<u32>{0x104, 0x106, 0x108, 0x10A}));
    EXPECT_EQ(words(0x104)[0], 0x5678);
    EXPECT_EQ(words(0x106)[0], 0x1234);
    EXPECT_EQ(words(0x108)[0], ann & 0xFFFF);
    EXPECT_EQ(words(0x10A)[0], ann >> 16);
    EXPECT_EQ(leap_info.time, 0x12345678u);
    char line[100];
    std::snprintf(line, sizeof line, "<6>tsudev: Setting FPGA leap time to 0x12345678, ann: 0x%08X", ann);
    EXPECT_TRUE(log_has(line)) << line;

    fpga().clear_writes();
    // A count of 0 clears the leap. The 7 and 8 are ignored, and all four registers end at zero.
    li = FPGA_LEAP_INFO{0, 7, 8};
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_LEAP_INFO, &li), 0);
    EXPECT_EQ(regs_written(), (std::vector<u32>{0x108, 0x10A, 0x104, 0x106})); // announcement first
    for (u32 r : {0x104u, 0x106u, 0x108u, 0x10Au})
        EXPECT_EQ(fpga().reg_written(r), 0);
    EXPECT_TRUE(log_has("<6>tsudev: Leap second cleared."));

    fpga().clear_writes();
    // A negative count still returns 0; only the log line and the absence of register writes show
    // that it was not carried out.
    li = FPGA_LEAP_INFO{-1, 7, 8};
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_LEAP_INFO, &li), 0);
    EXPECT_TRUE(regs_written().empty());
    EXPECT_TRUE(log_has("<4>tsudev: Leap second deletion not supported."));
}

TEST_F(TsudevIoctl, PpsInputAsymmetryE1T1)
{
    start();
    ASSERT_EQ(dev.ioctl_value(TSU_IOC_ENABLE_PPS_INPUT, 0), 0);
    EXPECT_TRUE(fpga().clock_ctrl() & FPGA_CLK_PPS_SETS_TIME);
    i32 asym = -250;
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_ASYMMETRY, &asym), 0);
    EXPECT_TRUE(log_has("<6>tsudev: Setting PTP asymmetry delay to -250"));
    u16 v = 0x0100;
    // The two bytes of the argument act separately. 0x0100 sets only the T1 mode bit, while a
    // value of 1 sets GPIO bit 0x8, as UcapInvertedWithoutTheFeature shows.
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_E1_T1, &v), 0);
    EXPECT_EQ(fpga().gpio_out(), 1u << FPGA_GPIO_BIT_T1_MODE);
    EXPECT_TRUE(log_has("<6>tsudev: Setting TSU E1/T1 to 0100"));
    v = 0;
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_E1_T1, &v), 0);
    EXPECT_EQ(fpga().gpio_out(), 0);
}

TEST_F(TsudevIoctl, UcapInvertedNeedsItsFeature)
{
    start();
    u16 mask = 3;
    // The mask sits one bit up in the GPIO register: 3 << 1 is 6. The GET shifts it back down, and
    // it both copies out and returns 3.
    EXPECT_EQ(dev.ioctl(TSU_IOC_SET_UCAP_INVERTED, &mask), 0x6); // the GPIO shadow
    EXPECT_EQ(fpga().gpio_out(), 0x6);
    EXPECT_TRUE(log_has("<6>tsudev: Setting UCAP inverted mask to 0x03"));
    u16 got = 0;
    EXPECT_EQ(dev.ioctl(TSU_IOC_GET_UCAP_INVERTED, &got), 3);
    EXPECT_EQ(got, 3);
}

TEST_F(TsudevIoctl, UcapInvertedWithoutTheFeature)
{
    FpgaModel::Config c;
    c.features = 0x01B0; // no UCAP slope
    start(c);
    // Makes the GPIO copy 0x8 first. A driver that applied the mask anyway would return 0xE, and
    // one that returned a plain 0 would be caught too.
    u16 e1t1 = 1;
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_E1_T1, &e1t1), 0);
    u16 mask = 3;
    EXPECT_EQ(dev.ioctl(TSU_IOC_SET_UCAP_INVERTED, &mask), 0x8); // unchanged shadow
    EXPECT_EQ(fpga().gpio_out(), 0x8);
    EXPECT_TRUE(log_has("<4>tsudev: Inverted ucap not supported by FPGA. Features: 0x000001B0"));
    u16 got = 0xAAAA;
    EXPECT_EQ(dev.ioctl(TSU_IOC_GET_UCAP_INVERTED, &got), 0);
    EXPECT_EQ(got, 0xAAAA); // nothing copied
}

TEST_F(TsudevIoctl, StatusWord)
{
    start();
    u16 bits = DRAV_FREER | DRAV_IFTM;
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_STATUS_BITS, &bits), 0);
    u16 st = 0;
    ASSERT_EQ(dev.ioctl(TSU_IOC_GET_STATUS, &st), 0);
    EXPECT_EQ(st, DRAV_FREER | DRAV_IFTM);
    bits = DRAV_FREER;
    ASSERT_EQ(dev.ioctl(TSU_IOC_CLR_STATUS_BITS, &bits), 0);
    EXPECT_EQ(fpga().status_word(), DRAV_IFTM);
    // One command sends both masks, the first to the set register and the second to the clear
    // register. IFTM was still set from before; afterwards only SYNCD is left.
    DRAV_TIME_STATUS_X_MASKS m{DRAV_SYNCD, 0x00C1};
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_STATUS_MASKS, &m), 0);
    EXPECT_EQ(words(FPGA_REG_STATUS).back(), DRAV_SYNCD);
    EXPECT_EQ(words(FPGA_REG_STATUS_CLEAR).back(), 0x00C1);
    EXPECT_EQ(fpga().status_word(), DRAV_SYNCD);
}

TEST_F(TsudevIoctl, PpsCaptureSource)
{
    start();
    i32 src = 1;
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_PPS_CAP_SRC, &src), 0);
    EXPECT_EQ(pps_cap_src, 1);
    i32 got = -5;
    ASSERT_EQ(dev.ioctl(TSU_IOC_GET_PPS_CAP_SRC, &got), 0);
    EXPECT_EQ(got, 1);
}

// ---- offset slew, drift -----------------------------------------------------

struct SlewCase {
    const char *name;
    u64 sec;
    u32 nsec;
    u8 positive;
    u32 span_ms;
    // Four words: the retard flag in bit 15 with the step in ns, the interval between steps, then
    // the count of steps, high word first.
    std::vector<u16> words; // empty: nothing written
};

class TsudevSlew : public TsudevIoctl, public ::testing::WithParamInterface<SlewCase> {};

TEST_P(TsudevSlew, RegisterWords)
{
    start();
    const auto &c = GetParam();
    ptp_krva_hw_offset o{};
    o.offset.seconds_ = c.sec;
    o.offset.nanoseconds_ = c.nsec;
    o.offset.positive_ = c.positive;
    o.time_span = c.span_ms;
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_OFFSET, &o), 0);
    EXPECT_EQ(words(FPGA_REG_OFFSET_SLEW), c.words);
}

// The span is turned into 20 ns cycles, so 950 ms is 47,500,000. The step is the offset divided by
// the cycles, rounded up and limited to 7; the count is the offset divided by the step, limited to
// the cycles. Plus500ms would need step 11, so it gets 7 and moves 332.5 ms at most. The interval
// is the cycles divided by the count, less one: HugeSpanSaturates has 0xFFFFFFFF / 0x3FFFFFFF = 4,
// which gives 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, TsudevSlew,
    ::testing::Values(
        // -1000 ns over 950 ms: step 1, count 1000, interval 47,499 capped to 0x7FF, retard bit clear
        SlewCase{"Minus1000ns", 0, 1000, 0, 950, {0x0001, 0x07FF, 0x0000, 0x03E8}},
        // +500 ms over 950 ms (47,500,000 cycles): step 7, count 47,500,000, interval 0
        SlewCase{"Plus500ms", 0, 500000000, 1, 950, {0x8007, 0x0000, 0x02D4, 0xCAE0}},
        SlewCase{"ZeroWritesNothing", 0, 0, 1, 950, {}},
        SlewCase{"ZeroSpanWritesNothing", 0, 1000, 1, 0, {}},
        // 3.5 s counts as 2 s + 500,000,000 ns: over 20 s (10^9 cycles) step 3, count 833,333,333
        SlewCase{"SecondsCappedAtTwo", 3, 500000000, 1, 20000, {0x8003, 0x0000, 0x31AB, 0xA855}},
        // the sign bit of the nanoseconds is not part of the magnitude
        SlewCase{"NanosecondsMasked", 0, 0x80000000u | 1000u, 0, 950, {0x0001, 0x07FF, 0x0000, 0x03E8}},
        // a span beyond 32 bits of cycles saturates: count capped at 0x3FFFFFFF
        SlewCase{"HugeSpanSaturates", 2, 0, 1, 0xFFFFFFFFu, {0x8001, 0x0003, 0x3FFF, 0xFFFF}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TsudevIoctl, DriftWords)
{
    start();
    ptp_krva_hw_drift d{1000, 0};
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_DRIFT, &d), 0);
    // 1000 is scaled by 50 to 50,000, which is 0xC350. A second field of 0 sets the top bit and 1
    // leaves it clear. Unlike a zero offset, a zero drift is still written, since that is how an
    // earlier drift is cancelled.
    EXPECT_EQ(words(FPGA_REG_DRIFT), (std::vector<u16>{0x8000, 0x0000, 0x0000, 0xC350}));
    fpga().clear_writes();
    d = ptp_krva_hw_drift{0, 1};
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_DRIFT, &d), 0);
    EXPECT_EQ(words(FPGA_REG_DRIFT), (std::vector<u16>{0x0000, 0x0000, 0x0000, 0x0000}));
}

// The slews change the modelled TSU clock by exactly what they ask.
TEST_F(TsudevIoctl, SlewMovesTheModelledClock)
{
    start();
    // Only differences are compared, so the error the clock starts with does not matter. Each slew
    // must have finished before the next reading, hence the waits for slew_remaining_ns().
    int64_t before = board().clock().error_ns();
    ptp_krva_hw_offset o{};
    o.offset.nanoseconds_ = 1000; // TSU 1000 ns behind: advance
    o.offset.positive_ = 0;
    o.time_span = 50;
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_OFFSET, &o), 0);
    EXPECT_TRUE(wait_for([&] { return board().clock().slew_remaining_ns() == 0; }));
    EXPECT_EQ(board().clock().error_ns() - before, 1000);

    before = board().clock().error_ns();
    o.offset.nanoseconds_ = 5000000; // TSU 5 ms ahead: retard over 50 ms, step 2
    o.offset.positive_ = 1;
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_OFFSET, &o), 0);
    EXPECT_TRUE(wait_for([&] { return board().clock().slew_remaining_ns() == 0; }));
    EXPECT_EQ(board().clock().error_ns() - before, -5000000);
}

// ---- pulse delay ------------------------------------------------------------

struct PulseCase {
    const char *name;
    u16 clk_res;
    FPGA_PULSE_SHIFT_SETTINGS s;
    long rc;
    int check_rc;            // logged check code, 0 when valid
    // The first two are the low and high word of the delay in ticks, the third the control word.
    // The delay is the shift plus 500 ms, divided by the clock resolution: ZeroShift at 20 ns
    // gives 25,000,000, or 0x017D7840.
    std::vector<u16> words;  // base+2, base+4, base+0
};

class TsudevPulse : public TsudevIoctl, public ::testing::WithParamInterface<PulseCase> {};

TEST_P(TsudevPulse, DelayRegisters)
{
    const auto &c = GetParam();
    FpgaModel::Config cfg;
    cfg.clk_res = c.clk_res;
    start(cfg);
    EXPECT_EQ(dev.ioctl(TSU_IOC_SET_PULSE_SHIFT, &c.s), c.rc);
    if (c.check_rc) {
        char line[100];
        std::snprintf(line, sizeof line, "<4>tsudev: Got invalid pulse shift settings, check rc: %d", c.check_rc);
        EXPECT_TRUE(log_has(line)) << line;
        EXPECT_TRUE(regs_written().empty());
        // Refused cases have an empty words list, so the indexing below must not be reached.
        return;
    }
    u32 base = c.s.pout_num ? FPGA_REG_POUT1_DLY : FPGA_REG_POUT0_DLY;
    // The control word has to come last, after both halves of the delay are in place.
    EXPECT_EQ(regs_written(), (std::vector<u32>{base + 2, base + 4, base}));
    EXPECT_EQ(fpga().pout(c.s.pout_num)[1], c.words[0]);
    EXPECT_EQ(fpga().pout(c.s.pout_num)[2], c.words[1]);
    EXPECT_EQ(fpga().pout(c.s.pout_num)[0], c.words[2]);
    if (c.s.enb_dly_logic) {
        // The board reports the shift the FPGA will apply, to the tick.
        char line[64];
        std::snprintf(line, sizeof line, "\npout%d ctrl=%d ticks=", c.s.pout_num, c.words[2]);
        auto state = board().command("fpga-state");
        auto at = state.find(line);
        ASSERT_NE(at, std::string::npos) << state;
        long long shift = std::atoll(state.c_str() + state.find("shift_ns=", at) + 9);
        // Integer division drops any part of a tick, so the expected shift is a whole multiple of
        // the clock resolution.
        EXPECT_EQ(shift, c.s.pulse_shift / c.clk_res * c.clk_res);
    }
}

// The accepted range runs from -500,000,000 to 499,000,000 ns, and the rows sit on both limits and
// 1 ns beyond them. The logged check codes are -1 for no clock resolution, -2 for an unknown
// output and -3 for the range, though the caller gets -EINVAL for all three. With the delay logic
// off, all three words are 0 whatever the shift.
INSTANTIATE_TEST_SUITE_P(
    Cases, TsudevPulse,
    ::testing::Values(
        PulseCase{"ZeroShift", 20, {0, 1, 1, 0, 0}, 0, 0, {0x7840, 0x017D, 3}},
        PulseCase{"MostLate", 10, {1, 1, 0, 0, 499000000}, 0, 0, {0x5A60, 0x05F4, 2}},
        PulseCase{"MostEarly", 10, {0, 1, 1, 0, -500000000}, 0, 0, {0, 0, 3}},
        PulseCase{"DelayLogicOff", 10, {0, 0, 1, 0, 1000}, 0, 0, {0, 0, 0}},
        PulseCase{"PastTheRange", 10, {0, 1, 1, 0, 499000001}, -EINVAL, -3, {}},
        PulseCase{"BeforeTheRange", 10, {0, 1, 1, 0, -500000001}, -EINVAL, -3, {}},
        PulseCase{"HugeShift", 10, {0, 1, 1, 0, 0x7FFFFFFF}, -EINVAL, -3, {}},
        PulseCase{"ThirdOutput", 10, {2, 1, 1, 0, 0}, -EINVAL, -2, {}},
        PulseCase{"NoClockResolution", 0, {0, 1, 1, 0, 0}, -EINVAL, -1, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TsudevIoctl, PulseShiftWithoutTheFeature)
{
    FpgaModel::Config c;
    c.features = 0x00F0;
    start(c);
    FPGA_PULSE_SHIFT_SETTINGS s{0, 1, 1, 0, 0};
    // Without this feature the driver also has no clock resolution, which the settings check would
    // refuse with -EINVAL. A result of 0 therefore shows that the feature is tested first.
    EXPECT_EQ(dev.ioctl(TSU_IOC_SET_PULSE_SHIFT, &s), 0);
    EXPECT_TRUE(log_has("<4>tsudev: Configurable pulse output delay not supported by FPGA. Features: 0x000000F0"));
    EXPECT_TRUE(regs_written().empty());
}

// ---- one lock for every register sequence -----------------------------------

TEST_F(TsudevIoctl, ConcurrentCommandsNeverInterleaveASequence)
{
    start();
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    // Two threads with their own open files mix commands that send several words through one
    // register. The argument makes them differ, one setting the time while the other latches and
    // reads it, so a missing lock would let their words mix.
    auto hammer = [&](int which) {
        Dev d = open_dev();
        for (int i = 0; i < 1000; i++) {
            PTP2_Time_T t{};
            t.seconds_ = 1000 + i;
            ptp_krva_hw_offset o{};
            o.offset.nanoseconds_ = 100 + i;
            o.time_span = 950;
            ptp_krva_hw_drift dr{static_cast<u32>(1 + i), which};
            const u8 mac[6] = {1, 2, 3, 4, 5, static_cast<u8>(i)};
            if (d.ioctl(which ? TSU_IOC_SET_TIME : TSU_IOC_GET_TIME, &t) != 0 ||
                d.ioctl(TSU_IOC_SET_OFFSET, &o) != 0 || d.ioctl(TSU_IOC_SET_DRIFT, &dr) != 0 ||
                d.ioctl(TSU_IOC_SET_MAC_ID, mac) != 0 ||
                d.ioctl_value(which ? TSU_IOC_RESET_INTERRUPT : TSU_IOC_ENABLE_PPS_INPUT, 0) != 0)
                failures++;
        }
    };
    // Keeps the interrupt handler busy during the commands, since it uses the same FPGA. A full
    // FIFO may refuse an entry; that does not matter here, so the result is ignored.
    std::thread stamps([&] {
        u16 s = 0;
        while (!stop) {
            fpga().push_entry(s % 2, FpgaModel::make_entry(10, 0, 2, kClockId, 1, s));
            s++;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    std::thread a(hammer, 0), b(hammer, 1);
    a.join();
    b.join();
    // Set only after both command threads have ended, so that interrupts arrive for as long as
    // commands run.
    stop = true;
    stamps.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(fpga().interleaved_sequences(), 0);
}

} // namespace
} // namespace kvt::board::test

// tsudev's life cycle against the FPGA model: the load checks, what the load
// leaves in the registers, unload and reload.
#include <sys/stat.h>

#include "board_fixture.h"
#include "ptp_krva_hw.h"

// Loads, unloads and reloads the driver on a board whose FPGA each test sets up first, and checks
// what is left in the log, the registers and the kernel's tables. Tests that need the load's own
// log lines call insmod themselves, because the fixture's load() clears the log when it succeeds.
// The refusal, clock resolution and delay tests run over tables of FPGA settings, since the driver
// decides on these values while it loads.
const char *const kvt_program_name = "kvt_test";

namespace kvt::board::test {
namespace {

class TsudevLoad : public BoardFixture {};

TEST_F(TsudevLoad, GoodFpgaLoadsWithItsLogLinesAndRegisterState)
{
    // Gives the memory controller register a known value first, so the check below can tell the
    // half the driver changes from the half it must keep: 0x1234 becomes 0x7FF9 and 0x5678 stays.
    board().memc().set_msc(1, 0x12345678u);
    fpga().program({});
    kernel_log_clear();
    ASSERT_EQ(board().modules().insmod("tsudev"), 0);
    std::vector<std::string> expect = {
        "<6>tsudev: FPGA version: 30h, intf. version: 10h, features: 01F0h",
        "<6>tsudev: FPGA clock resolution: 20 ns",
        "<6>tsudev: Packet matcher FIFOs enabled",
        "<6>tsudev: Module loaded (04.03.2013)",
    };
    // Compares the whole log, so an additional line or another order fails as well.
    EXPECT_EQ(kernel_log(), expect);
    EXPECT_EQ(fpga().irq_enable(), FPGA_IRQ_RX_FIFO | FPGA_IRQ_TX_FIFO);
    EXPECT_EQ(fpga().clock_ctrl(), FPGA_CLK_DRIFT_CORR | FPGA_CLK_OFFS_CORR);
    EXPECT_EQ(fpga().packet_matcher(), 4);
    EXPECT_EQ(fpga().global_ctrl(), 0x0010); // error LED mode 1, enabled LED mode 0
    EXPECT_TRUE(fpga().capture_armed(0));
    EXPECT_TRUE(fpga().capture_armed(1));
    EXPECT_TRUE(fpga().fifo_armed(false));
    EXPECT_TRUE(fpga().fifo_armed(true));
    EXPECT_EQ(board().memc().msc(1), 0x7FF95678u); // nCS3 timing, nCS2 kept
    EXPECT_TRUE(irq_requested(8));
    struct stat st {};
    EXPECT_EQ(stat(node().c_str(), &st), 0);
    // The device node is a socket in the test's own directory, not a character device.
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

struct Refusal {
    const char *name;
    // Puts the board into the state that makes the load fail. It runs before the log is cleared,
    // so the expected line can only come from insmod.
    std::function<void(BoardFixture &)> arrange;
    const char *line;
};

class TsudevRefusal : public BoardFixture, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TsudevRefusal, LoadFailsCleanly)
{
    GetParam().arrange(*this);
    kernel_log_clear();
    EXPECT_EQ(board().modules().insmod("tsudev"), -1);
    EXPECT_TRUE(log_has(GetParam().line)) << GetParam().line;
    EXPECT_FALSE(board().modules().loaded("tsudev"));
    // Checked in every case, however far the load got before it failed: mapping, device
    // registration, interrupt and node must all be gone. A new step in the driver's init needs its
    // undo on each later failure path.
    EXPECT_EQ(ioremap_live_count(), 0);
    EXPECT_FALSE(chrdev_registered("tsudev"));
    EXPECT_FALSE(irq_requested(8));
    struct stat st {};
    EXPECT_NE(stat(node().c_str(), &st), 0);
}

// The rows fail at different depths of the load. In StuckBusBit, 0x0100 is already set in the ID
// 0x1588, so a bit stuck high leaves the ID correct and only the bus test finds it. The fault set
// by IrqBusy is withdrawn in the fixture's TearDown.
INSTANTIATE_TEST_SUITE_P(
    Cases, TsudevRefusal,
    ::testing::Values(
        Refusal{"Unprogrammed", [](BoardFixture &) {}, "<3>tsudev: Wrong intf. version FFh, expected: 10h"},
        Refusal{"InterfaceVersion11",
                [](BoardFixture &f) {
                    FpgaModel::Config c;
                    c.intf_version = 0x11;
                    f.fpga().program(c);
                },
                "<3>tsudev: Wrong intf. version 11h, expected: 10h"},
        Refusal{"WrongId",
                [](BoardFixture &f) {
                    FpgaModel::Config c;
                    c.id = 0x1234;
                    f.fpga().program(c);
                },
                "<3>tsudev: Wrong PTP HW ID 0x1234, should be 0x1588"},
        Refusal{"StuckBusBit",
                [](BoardFixture &f) {
                    f.fpga().program({});
                    f.fpga().fault_stuck_bits(0x0100);
                },
                "<3>tsudev: PTP HW TEST failed"},
        Refusal{"IrqBusy",
                [](BoardFixture &f) {
                    f.fpga().program({});
                    fault_request_irq(-16);
                },
                "<3>tsudev: Failed to request IRQ 8, rc: -16"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TsudevLoad, SecondInsmodSaysFileExistsAndDoesNotRerunInit)
{
    load();
    EXPECT_EQ(board().modules().insmod("tsudev"), -EEXIST);
    // load() left the log empty, so a second run of init would show up here.
    EXPECT_TRUE(kernel_log().empty()); // init did not run again
}

TEST_F(TsudevLoad, UnloadThenReload)
{
    load();
    EXPECT_EQ(board().modules().rmmod("tsudev"), 0);
    EXPECT_TRUE(log_has("<6>tsudev: Module unloaded"));
    // Unloading must turn off the FPGA's interrupts as well as give back the mapping and the IRQ.
    // The reload below works without programming the FPGA again.
    EXPECT_EQ(fpga().irq_enable(), 0);
    EXPECT_EQ(ioremap_live_count(), 0);
    EXPECT_FALSE(irq_requested(8));
    EXPECT_EQ(board().modules().rmmod("tsudev"), -ENOENT);
    EXPECT_EQ(board().modules().insmod("tsudev"), 0);
    EXPECT_TRUE(log_has("<6>tsudev: Module loaded (04.03.2013)"));
}

TEST_F(TsudevLoad, RmmodRefusedWhileOpen)
{
    load();
    std::shared_ptr<OpenFile> f;
    ASSERT_EQ(OpenFile::open(122, 2, 0, &f), 0);
    // An open file keeps the module in use. Once it is released the same rmmod succeeds, even
    // though f still points to the object.
    EXPECT_EQ(board().modules().rmmod("tsudev"), -EBUSY);
    f->release();
    EXPECT_EQ(board().modules().rmmod("tsudev"), 0);
}

struct ClockResCase {
    u16 features;
    u16 clk_res;
    const char *line;
    u16 expect_res;
};

class TsudevClockRes : public BoardFixture, public ::testing::WithParamInterface<ClockResCase> {};

TEST_P(TsudevClockRes, ReadAtLoad)
{
    FpgaModel::Config c;
    c.features = GetParam().features;
    c.clk_res = GetParam().clk_res;
    fpga().program(c);
    kernel_log_clear();
    ASSERT_EQ(board().modules().insmod("tsudev"), 0);
    EXPECT_TRUE(log_has(GetParam().line)) << GetParam().line;
    std::shared_ptr<OpenFile> f;
    ASSERT_EQ(OpenFile::open(122, 2, 0, &f), 0);
    // The fill value shows that the ioctl writes the result even when the resolution is 0.
    u16 res = 0xAAAA;
    EXPECT_EQ(f->ioctl(0, TSU_IOC_GET_CLK_RES, reinterpret_cast<unsigned long>(&res)), 0);
    EXPECT_EQ(res, GetParam().expect_res);
}

// The last row sets 20 in the FPGA but leaves out feature bit 0x0100, so the driver must ignore
// the register and report 0. The second row has the feature but reads 0, which is only a warning
// and does not stop the load.
INSTANTIATE_TEST_SUITE_P(Cases, TsudevClockRes,
                         ::testing::Values(ClockResCase{0x01F0, 10, "<6>tsudev: FPGA clock resolution: 10 ns", 10},
                                           ClockResCase{0x01F0, 0,
                                                        "<4>tsudev: FPGA clock resolution: unexpectedly N/A", 0},
                                           ClockResCase{0x00F0, 20, "<6>tsudev: FPGA clock resolution: not supported",
                                                        0}));

struct PhyCase {
    u8 version;
    int rx, tx;
};

class TsudevPhyDelays : public BoardFixture, public ::testing::WithParamInterface<PhyCase> {};

TEST_P(TsudevPhyDelays, ByFpgaVersion)
{
    FpgaModel::Config c;
    c.version = GetParam().version;
    load(c);
    std::shared_ptr<OpenFile> f;
    ASSERT_EQ(OpenFile::open(122, 2, 0, &f), 0);
    EXPECT_EQ(f->ioctl(0, TSU_IOC_GET_RX_DELAY, 0), GetParam().rx);
    EXPECT_EQ(f->ioctl(0, TSU_IOC_GET_TX_DELAY, 0), GetParam().tx);
}

// The default delays change at version 0x30: 0x2F still gets 355 and 50, while 0x30 and the later
// 0x41 get 357 and 59.
INSTANTIATE_TEST_SUITE_P(Cases, TsudevPhyDelays,
                         ::testing::Values(PhyCase{0x30, 357, 59}, PhyCase{0x2F, 355, 50}, PhyCase{0x10, 355, 50},
                                           PhyCase{0x41, 357, 59}));

} // namespace
} // namespace kvt::board::test

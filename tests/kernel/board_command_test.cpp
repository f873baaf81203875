// The board's control commands, as tools and tests send them.
#include <dirent.h>

#include <cstring>

#include "../tsudev/board_fixture.h"
#include "kvt_dev.h"
#include "ptp_krva_hw.h"

// Sends text commands to a simulated board and compares the replies, which start with ok or error.
// Effects that a reply does not show are checked through other commands, such as dmesg, journal
// and fpga-state, or on the board objects directly. The cases cover module loading, injected
// stamps, clock settings, refused input and thread clean-up after device closes.
const char *const kvt_program_name = "kvt_test";

namespace kvt::board::test {
namespace {

class BoardCommand : public BoardFixture {
public:
    std::string cmd(const std::string &line) { return board().command(line); }
};

TEST_F(BoardCommand, ModulesThroughTheControlCommands)
{
    // Loading tsudev is refused until fpga-program has run; the same command succeeds two steps
    // later.
    EXPECT_EQ(cmd("insmod /lib/modules/tsudev.ko"), "error -1 Operation not permitted\n");
    EXPECT_EQ(cmd("fpga-program version=0x2F features=0x1F0"), "ok\n");
    EXPECT_EQ(cmd("insmod /lib/modules/tsudev.ko"), "ok\n");
    // A bare name and a .ko path stand for the same module, so this counts as a second load.
    EXPECT_EQ(cmd("insmod tsudev"), "error -17 File exists\n");
    EXPECT_EQ(cmd("insmod 8021q"), "ok\n");
    EXPECT_EQ(cmd("lsmod"), "ok\n8021q 16384 0 - Live 0xbf000000\ntsudev 16384 0 - Live 0xbf004000\n");
    EXPECT_EQ(cmd("rmmod nosuch"), "error -2 No such file or directory\n");
    EXPECT_EQ(cmd("rmmod tsudev"), "ok\n");
    auto dmesg = cmd("dmesg");
    EXPECT_NE(dmesg.find("<6>tsudev: FPGA version: 2Fh, intf. version: 10h, features: 01F0h\n"), std::string::npos);
    EXPECT_NE(cmd("journal").find(" cmd insmod tsudev\n"), std::string::npos);
}

TEST_F(BoardCommand, StampsCapturesAndTheClock)
{
    load();
    EXPECT_EQ(cmd("fifo-push rx 10 200 0x1234 clock=00:1b:19:ff:fe:00:00:02 port=3"), "ok\n");
    EXPECT_EQ(cmd("fifo-push tx now now 7"), "ok\n");
    EXPECT_EQ(cmd("capture 1 now"), "ok\n");
    // The capture may arrive after the command has replied, so poll for it.
    EXPECT_TRUE(wait_for([&] { return ucap_fifo_snapshot().size() == 1; }));
    EXPECT_NE(cmd("kvars").find("\nucap 1 "), std::string::npos);
    EXPECT_EQ(cmd("tsu-set dac=2148 gain_ppb=1 y_off_ppb=-50"), "ok\n");
    auto tsu = cmd("tsu");
    // (2148 - 2048) counts x 1 ppb - 50 ppb = 50 ppb, with 2048 as the neutral DAC value.
    EXPECT_NE(tsu.find("\ndac 2148\nrate_ppb 50.000\n"), std::string::npos) << tsu;
    auto state = cmd("fpga-state");
    EXPECT_NE(state.find("\nprogrammed 1\n"), std::string::npos);
    EXPECT_NE(state.find("\ninterleaved 0\n"), std::string::npos);
}

TEST_F(BoardCommand, MalformedCommandsChangeNothing)
{
    for (const char *line : {"fpga-program version=0x100", "fpga-program colour=red", "fpga-program version",
                             "fifo-push rx 10 200", "fifo-push up 10 200 1", "fifo-push rx 10 200 70000",
                             "fifo-push rx 0x100000000 0 1", "fifo-push rx 10 200 1 clock=zz", "capture 2 1 1",
                             "capture 0 -1 5", "tsu-set gain_ppb=-1", "tsu-set dac=abc", "tsu-set", "fault irq=5",
                             "fault writepos=4", "insmod", "rmmod a b", "frobnicate"})
        EXPECT_EQ(cmd(line).rfind("error", 0), 0u) << line;
    EXPECT_EQ(cmd(""), "error empty command\n");
    EXPECT_NE(cmd("fpga-state").find("\nprogrammed 0\n"), std::string::npos);
    EXPECT_EQ(board().clock().dac(), 2048);
}

int thread_count()
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    // The names . and .. are skipped; each other entry is one thread of this process.
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

TEST_F(BoardCommand, EndedConnectionsLeaveNoThreads)
{
    load();
    // Taken after load, so threads started by loading are in the baseline. One leaked thread per
    // connection would add 60, far over the slack of 3.
    const int before = thread_count();
    for (int i = 0; i < 60; i++) {
        int fd = kvt_dev_open(PTP_KRVA_HW_DEVICE, 2);
        ASSERT_GE(fd, 0) << i << " " << std::strerror(errno);
        kvt_dev_close(fd);
    }
    EXPECT_LE(thread_count(), before + 3);
}

} // namespace
} // namespace kvt::board::test

// The PTP daemon's life cycle: the build per role, the start once the
// interface is ready, the cancelled start, the stop sequence.
#include "ctrl_fixture.h"

#include <chrono>
#include <thread>

// Runs the PTP daemon's start, stop and restart inside the test process and judges them by
// ctrl.ptpd_state and by the command lines that recorded() returns. The start finishes on another
// thread, so tests poll the state with wait_for_state() and use join_ptpd_starter() to wait for
// that thread's end. The interface name picks the path: "lo" lets the start go through, "kvtnone0"
// keeps it waiting.
const char *const kvt_program_name = "kvtctrl";

namespace {

using namespace ctrl_test;
using Lines = std::vector<std::string>;

// A stop issues these in this order: signal 15 lets a daemon end by itself, signal 9 removes what
// is left. Both lines name all three builds, so the stop does not depend on the current role.
const std::string stop_commands[] = {
    "killall -15 kvt_ptp2d ptp tandor kvt_ptp2d_unicast_slave kvt_ptp2d_unicast_master > /dev/null 2>&1",
    "killall -9 kvt_ptp2d ptp tandor kvt_ptp2d_unicast_slave kvt_ptp2d_unicast_master > /dev/null 2>&1",
};

bool wait_for_state(int state, int ms)
{
    // 3000 ms gives 300 looks, 10 ms apart. The look after the loop catches a change during the
    // last sleep, and is the only one when ms is below 10.
    for (int i = 0; i < ms / 10; ++i) {
        if (ctrl.ptpd_state == state)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ctrl.ptpd_state == state;
}

class Ptpd : public CtrlTest {
protected:
    void role(int r) { ctrl_cfg()->global.ptp_cfg_info.settings.ptp_role = static_cast<u8>(r); }
    std::string stopped_line() const
    {
        return "echo \"Current Port State: stopped \" > " + (root_ / "tmp/ptp_info").string();
    }
};

TEST_F(Ptpd, BuildAndSlaveFlagByRole)
{
    // The program alone does not tell the side: roles 0 and 2 share kvt_ptp2d but differ in the
    // slave flag. 4 behaves like 0, and 7 like 2.
    struct Case {
        int role;
        const char *program;
        int slave;
    } cases[] = {
        {0, "kvt_ptp2d", 1}, {1, "kvt_ptp2d_unicast_slave", 1}, {2, "kvt_ptp2d", 0},
        {3, "kvt_ptp2d_unicast_master", 0}, {4, "kvt_ptp2d", 1}, {7, "kvt_ptp2d", 0},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(ptpd_program_for_role(c.role), c.program) << c.role;
        EXPECT_EQ(ptpd_slave_flag(c.role), c.slave) << c.role;
    }
}

// The loopback interface has its link and an address: the start is immediate.
TEST_F(Ptpd, StartsTheRolesBuildOnceTheInterfaceIsReady)
{
    for (int r : {1, 3, 2}) {
        // Each role needs a stopped state and an empty record; a state left at STARTED would turn
        // the next start into a no-op.
        commands.clear();
        ctrl.ptpd_state = PTPD_STATE_STOPPED;
        strcpy(ctrl.ptp_if_name, "lo");
        role(r);
        start_ptp_daemon();
        ASSERT_TRUE(wait_for_state(PTPD_STATE_STARTED, 3000)) << r;
        EXPECT_EQ(ctrl.ptpd_role, r);
        EXPECT_EQ(recorded(), Lines{std::string(ptpd_program_for_role(r)) + " & > /dev/null 2>&1"});
        // A second start while it runs does nothing.
        start_ptp_daemon();
        // Joined before counting, so that a command from a late starter thread could not be
        // missed.
        join_ptpd_starter();
        EXPECT_EQ(recorded().size(), 1u);
    }
}

TEST_F(Ptpd, StopWhileWaitingCancelsTheStart)
{
    strcpy(ctrl.ptp_if_name, "kvtnone0");
    role(1);
    ctrl.ptpd_state = PTPD_STATE_STOPPED;
    start_ptp_daemon();
    EXPECT_EQ(ctrl.ptpd_state, PTPD_STATE_PENDING);
    // The first pass writes the wait notice.
    for (int i = 0; i < 200 && !std::filesystem::exists(root_ / "tmp/ptp_info"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The file exists as soon as it is created, so this pause leaves time for its text to be
    // written.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_file(root_ / "tmp/ptp_info"), "# PTPD will be started after IPv4 address received via DHCP\n"
                                                 "Current Port State: dhcp-wait\n"
                                                 "Filter State      : dhcp-wait\n");
    auto t0 = std::chrono::steady_clock::now();
    stop_ptp_daemon();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    EXPECT_EQ(ctrl.ptpd_state, PTPD_STATE_STOPPED);
    // The exact list also proves that the cancelled start launched nothing, before or after the
    // kills.
    EXPECT_EQ(recorded(), (Lines{stop_commands[0], stop_commands[1], stopped_line()}));

    // Started again on a ready interface: exactly one start line.
    commands.clear();
    // The role is still 1, hence the unicast slave build below; the earlier cancel must not carry
    // over to this start.
    strcpy(ctrl.ptp_if_name, "lo");
    start_ptp_daemon();
    ASSERT_TRUE(wait_for_state(PTPD_STATE_STARTED, 3000));
    join_ptpd_starter();
    EXPECT_EQ(recorded(), Lines{"kvt_ptp2d_unicast_slave & > /dev/null 2>&1"});
}

TEST_F(Ptpd, RestartStopsThenStarts)
{
    strcpy(ctrl.ptp_if_name, "lo");
    role(0);
    ctrl.ptpd_state = PTPD_STATE_STARTED;
    restart_ptp_daemon();
    ASSERT_TRUE(wait_for_state(PTPD_STATE_STARTED, 3000));
    join_ptpd_starter();
    EXPECT_EQ(recorded(),
              (Lines{stop_commands[0], stop_commands[1], stopped_line(), "kvt_ptp2d & > /dev/null 2>&1"}));
}

TEST_F(Ptpd, StopFlagEndsAWaitingStart)
{
    strcpy(ctrl.ptp_if_name, "kvtnone0");
    ctrl.ptpd_state = PTPD_STATE_STOPPED;
    start_ptp_daemon();
    // Unlike stop_ptp_daemon(), the flag only ends the waiting thread: the state stays PENDING and
    // no kill command is issued.
    kvt_stop_flag = 1;
    join_ptpd_starter();
    EXPECT_EQ(ctrl.ptpd_state, PTPD_STATE_PENDING);
    EXPECT_TRUE(recorded().empty());
}

TEST_F(Ptpd, ResetStateKeepsOnlyTheValidWord)
{
    // The non-zero fill makes any octet that the reset leaves out show up in the comparison.
    memset(&ctrl.ptp_state, 0x5A, sizeof ctrl.ptp_state);
    reset_ptp_state();
    kvt_ptp_state expected{};
    expected.valid = 1;
    EXPECT_EQ(memcmp(&ctrl.ptp_state, &expected, sizeof expected), 0);
    EXPECT_EQ(memcmp(kvt_shm_own_ptp_state(), &expected, sizeof expected), 0);
}

} // namespace

// kvtctrl's frame: the command line, the kernel build date, the kernel
// parameters and the heartbeat checks of the main loop.
#include "ctrl_fixture.h"

#include <cstring>

const char *const kvt_program_name = "kvtctrl";

namespace {

using namespace ctrl_test;
using Lines = std::vector<std::string>;

// Adds the option flags, which the base SetUp leaves as the previous test set them.
class Frame : public CtrlTest {
protected:
    void SetUp() override
    {
        CtrlTest::SetUp();
        ctrl.opt_debug = ctrl.opt_help = ctrl.opt_exit = 0;
    }
};

// Runs check_options on the arguments, with the program name put in front, and returns what it
// printed to stdout; stderr is captured too and dropped.
std::string options(std::vector<std::string> args)
{
    std::vector<char *> argv;
    args.insert(args.begin(), "kvtctrl");
    // The pointers lead into the strings of args, so args must not grow or shrink after this loop.
    for (std::string &a : args)
        argv.push_back(a.data());
    // argv ends with a null pointer as in main; it is not part of the count, hence the - 1 below.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    check_options(static_cast<int>(argv.size()) - 1, argv.data());
    testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout();
}

TEST_F(Frame, CommandLine)
{
    // Unknown options turn on help. The mac option is known to the parser but ends in the branch
    // for unhandled codes: 0155 is octal for 'm'. In the last case -d still counts although it
    // stands between two plain words, which are reported together.
    struct Case {
        std::vector<std::string> args;
        int debug, help, exit;
        const char *out;
    } cases[] = {
        {{}, 0, 0, 0, ""},
        {{"--debug"}, 1, 0, 0, ""},
        {{"-d"}, 1, 0, 0, ""},
        {{"--help"}, 0, 1, 0, ""},
        {{"--bogus"}, 0, 1, 0, ""},
        {{"-x"}, 0, 1, 0, ""},
        {{"--version"}, 0, 0, 0, "kvtctrl v1.13\n"},
        {{"-v", "-d"}, 1, 0, 0, "kvtctrl v1.13\n"},
        {{"--exit"}, 0, 0, 1, ""},
        {{"--mac", "00:11"}, 0, 0, 0, "?? getopt returned character code 0155 ??\n"},
        {{"-m"}, 0, 0, 0, "?? getopt returned character code 0155 ??\n"},
        {{"one", "-d", "two"}, 1, 0, 0, "non-option parameter found: one two \n"},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so a flag set by one cannot pass for the result of the next.
        ctrl.opt_debug = ctrl.opt_help = ctrl.opt_exit = 0;
        std::string out = options(c.args);
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(ctrl.opt_debug, c.debug) << what;
        EXPECT_EQ(ctrl.opt_help, c.help) << what;
        EXPECT_EQ(ctrl.opt_exit, c.exit) << what;
        EXPECT_EQ(out, c.out) << what;
    }
}

TEST_F(Frame, Usage)
{
    testing::internal::CaptureStdout();
    print_usage("kvtctrl");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kvtctrl daemon with options: --debug  --help  --version  --exit\n");
}

TEST_F(Frame, KernelBuildDate)
{
    // valid means that a date could be read, not that it is recent enough: October 20 returns 1
    // and only logs that it is too old. A missing date, day 32, year 1999 or a text cut off before
    // the year returns 0 and leaves the date empty. One-digit days are padded, so Jan 4 2021
    // becomes 20210104.
    struct Case {
        const char *version;
        int valid;
        const char *date;
    } cases[] = {
        {"#1 PREEMPT Thu Oct 21 12:00:00 CEST 2010", 1, "20101021"},
        {"#1 PREEMPT Wed Oct 20 12:00:00 CEST 2010", 1, "20101020"},
        {"#3 Mon Jan 4 09:10:11 UTC 2021", 1, "20210104"},
        {"#1 SMP PREEMPT_DYNAMIC @0", 0, ""},
        {"#1 Thu Oct 32 12:00:00 CEST 2010", 0, ""},
        {"#1 Thu Oct 21 12:00:00 CEST 1999", 0, ""},
        {"#1 Thu Oct 21", 0, ""},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(check_kernel_build_date(c.version), c.valid) << c.version;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(ctrl.kernel_build_date, c.date) << c.version;
        // Dates are eight digits, year first, so strcmp orders them by time.
        if (!c.valid)
            EXPECT_NE(log.find("Failed to determine kernel build date from"), std::string::npos);
        else if (strcmp(c.date, "20101021") < 0)
            EXPECT_NE(log.find("is older than min. required build date 20101021"), std::string::npos);
        else
            EXPECT_NE(log.find("is OK"), std::string::npos);
    }
    // Month names match with exact case only.
    EXPECT_EQ(month_from_name("Dec"), 12);
    EXPECT_EQ(month_from_name("dec"), -1);
}

TEST_F(Frame, KernelParametersGoBelowTheRoot)
{
    // The name is relative to proc/sys below the root, and a newline is added to the value.
    write_proc_sys("kernel/panic", "1");
    write_proc_sys("net/ipv4/conf/all/rp_filter", "0");
    EXPECT_EQ(read_file(root_ / "proc/sys/kernel/panic"), "1\n");
    EXPECT_EQ(read_file(root_ / "proc/sys/net/ipv4/conf/all/rp_filter"), "0\n");
    testing::internal::CaptureStderr();
    write_proc_sys("no/such/dir/x", "1");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("System control: failed to open proc file"),
              std::string::npos);
}

TEST_F(Frame, IgmpSupport)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_igmp_support(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("IGMP/multicast not supported"), std::string::npos);
    // The header line alone is enough to count as support; no entry has to follow.
    std::ofstream(root_ / "proc/net/igmp") << "Idx\tDevice\n";
    EXPECT_EQ(check_igmp_support(), 1);
}

// The process id fake_pidof reports; 0 leaves its file empty, as when pidof finds nothing.
int pidof_output;

int fake_pidof(const char *cmd)
{
    record_command(cmd);
    std::string c(cmd);
    // The command ends in "> PATH". Taking the path from there puts the answer where
    // program_is_running looks for it.
    std::string path = c.substr(c.find("> ") + 2);
    std::ofstream out(path);
    if (pidof_output)
        out << pidof_output << "\n";
    return 0;
}

TEST_F(Frame, ProgramIsRunning)
{
    kvt_system_set_runner(fake_pidof);
    pidof_output = 0;
    EXPECT_EQ(program_is_running("vigild"), 0);
    pidof_output = 4711;
    EXPECT_EQ(program_is_running("vigild"), 1);
    EXPECT_EQ(recorded()[0], "pidof vigild > " + (root_ / "var/tmp/stelmo_program_is_running").string());
    kvt_system_set_runner(record_command);
}

TEST_F(Frame, StartVigildStopsAnyOtherFirst)
{
    start_vigild();
    // The order matters: signal 15 lets a running vigild end by itself, 9 removes one that did
    // not, and only then is a new one started, in the background so that the call returns.
    EXPECT_EQ(recorded(), (Lines{"killall -15 vigild > /dev/null 2>&1", "killall -9 vigild > /dev/null 2>&1",
                                 "vigild &"}));
}

TEST_F(Frame, WaitSecondsTicksEachSecond)
{
    // Static, because a lambda without captures is needed for the plain function pointer; it
    // therefore has to be reset by hand.
    static int ticks;
    ticks = 0;
    ctrl.tick_hook = [] { ++ticks; };
    wait_seconds_with_tick(3);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(sleeps, 3);
}

// ---- Heartbeat supervision --------------------------------------------------------

i32 vigild_counter, ptpd_counter;
// Restarts are only counted here; nothing is started.
int vigild_restarts, ptpd_restarts;

class Supervision : public Frame {
protected:
    void SetUp() override
    {
        Frame::SetUp();
        vigild_counter = ptpd_counter = 100;
        vigild_restarts = ptpd_restarts = 0;
        // The hooks go in after the base SetUp, so its init_watch_records call cannot replace
        // them.
        ctrl.vigild_check.get_counter = [] { return vigild_counter; };
        ctrl.vigild_check.restart = [] { ++vigild_restarts; };
        ctrl.ptpd_check.get_counter = [] { return ptpd_counter; };
        ctrl.ptpd_check.restart = [] { ++ptpd_restarts; };
    }
    // Passes until the first restart of either, at most limit.
    int passes_until_restart(int limit)
    {
        // The pass that causes the restart is included in the result, and -1 means none came.
        // Counts left from an earlier restart would end this on the first pass, so callers clear
        // them. With limit 1 it serves to run a single pass.
        for (int i = 1; i <= limit; ++i) {
            testing::internal::CaptureStderr();
            main_loop_pass();
            testing::internal::GetCapturedStderr();
            if (vigild_restarts + ptpd_restarts > 0)
                return i;
        }
        return -1;
    }
};

TEST_F(Supervision, SilentVigildRestartedAfterTenChecks)
{
    // Keeps the daemon's unchanging counter out of the check, so only vigild can cause a restart.
    ctrl.ptpd_state = PTPD_STATE_STOPPED;
    EXPECT_EQ(passes_until_restart(30), 11); // one to learn the counter, ten unchanged
    EXPECT_EQ(vigild_restarts, 1);
    EXPECT_EQ(ptpd_restarts, 0);
    vigild_restarts = 0;
    EXPECT_EQ(passes_until_restart(30), 10); // the count starts again: ten more
}

TEST_F(Supervision, DaemonWatchedOnlyWhileStarted)
{
    // Fifteen passes with a still daemon counter would be more than enough for a restart if it
    // were watched. They must not count later either: once started, the daemon gets the full 11
    // passes, one to learn the counter and ten unchanged. vigild's counter moves throughout to
    // keep it quiet.
    ctrl.ptpd_state = PTPD_STATE_PENDING;
    for (int i = 0; i < 15; ++i) {
        ++vigild_counter;
        passes_until_restart(1);
    }
    EXPECT_EQ(ptpd_restarts, 0);
    ctrl.ptpd_state = PTPD_STATE_STARTED;
    int passes = 0;
    while (ptpd_restarts == 0 && passes < 30) {
        ++vigild_counter;
        passes_until_restart(1);
        ++passes;
    }
    EXPECT_EQ(passes, 11);
    EXPECT_EQ(vigild_restarts, 0);
}

TEST_F(Supervision, BeatingCountersAreNeverRestarted)
{
    ctrl.ptpd_state = PTPD_STATE_STARTED;
    // The daemon's counter stands still at i = 0, 3, 6 and so on, never twice in a row, so the run
    // of unchanged checks stays far below ten.
    for (int i = 0; i < 40; ++i) {
        ++vigild_counter;
        // The daemon publishes once a second; one missed second is no death.
        if (i % 3 != 0)
            ++ptpd_counter;
        passes_until_restart(1);
    }
    EXPECT_EQ(vigild_restarts + ptpd_restarts, 0);
}

TEST_F(Supervision, PtpChangeRestartsTheDaemonOnly)
{
    ctrl.ptpd_state = PTPD_STATE_STOPPED;
    strcpy(ctrl.ptp_if_name, "kvtnone0");
    ctrl.ptp_changed = 1;
    passes_until_restart(1);
    EXPECT_EQ(ctrl.ptp_changed, 0);
    Lines got = recorded();
    ASSERT_FALSE(got.empty());
    // rfind with position 0 tests for a prefix: stopping the daemon must be the very first
    // command.
    EXPECT_EQ(got[0].rfind("killall -15 kvt_ptp2d ", 0), 0u);
    // A PTP change alone must not touch the network interface.
    for (const std::string &c : got)
        EXPECT_EQ(c.find("ifconfig"), std::string::npos) << c;
    EXPECT_EQ(ctrl.ptpd_state, PTPD_STATE_PENDING);
}

TEST_F(Supervision, NetworkChangeReleasesTheLeaseWhenDhcpWasTurnedOff)
{
    // The lease is released only if the client is running and the new settings have DHCP off. With
    // DHCP still on, or no client running, the signal must not be sent.
    struct Case {
        int running;
        u16 flags;
        bool release;
    } cases[] = {{1, 0, true}, {1, IP4_MSK_DHCP, false}, {0, 0, false}};
    for (const Case &c : cases) {
        // A starter from the previous case could still be adding commands, and the clear below
        // does not take the lock, so it is joined first.
        join_ptpd_starter();
        commands.clear();
        ctrl.ptpd_state = PTPD_STATE_STOPPED;
        ctrl.dhcp_client_running = c.running;
        ctrl_cfg()->network.ip4_settings.flags = c.flags;
        ctrl.network_changed = 1;
        // Both changes are pending at once, and a single pass has to handle and clear both.
        ctrl.ptp_changed = 1;
        passes_until_restart(1);
        EXPECT_EQ(ctrl.network_changed, 0);
        EXPECT_EQ(ctrl.ptp_changed, 0);
        Lines got = recorded();
        bool released = std::find(got.begin(), got.end(), "killall -1 udhcpc > /dev/null 2>&1") != got.end();
        EXPECT_EQ(released, c.release) << c.running << " " << c.flags;
        // The interface is brought up again in all three cases, with or without a release.
        EXPECT_NE(std::find(got.begin(), got.end(), "ifconfig eth1 up"), got.end());
    }
}

} // namespace

/*
 * Checks the watchdog's polling and restart logic without touching a real kvtctrl. The commands
 * and pauses of vigild go to two recorders that append to one shared list, so a test can compare
 * their order as well as their text. The fixture enters a private IPC namespace before it sets up
 * the shared memory, and resets the watch record for each test. Control-state writes play a living
 * kvtctrl between calls of vigild_poll().
 */
#include "vigild.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sched.h>
#include <string>
#include <vector>

#include "kvt_log.h"
#include "kvt_proc.h"
#include "kvt_shm.h"
#include "kvt_system.h"

const char *const kvt_program_name = "vigild";

namespace {

std::vector<std::string> events; // commands and pauses, in order

int record_command(const char *cmd)
{
    events.push_back(cmd);
    return 0;
}

void record_sleep(int seconds)
{
    events.push_back("sleep " + std::to_string(seconds));
}

// One full restart as the recorders see it: signal 15 comes before 9, so kvtctrl can first end by
// itself, and the saved files are copied back before tsu_set_time runs.
const std::vector<std::string> restart_sequence = {
    "killall -15 kvtctrl > /dev/null 2>&1",
    "killall -9 kvtctrl > /dev/null 2>&1",
    "kvtctrl",
    "sleep 1",
    "cp /config/timescale.old /config/timescale; cp /config/refclock_state.old /config/refclock_state; tsu_set_time",
    "sleep 60",
};

// The segments with the system's keys, in an IPC namespace of this test
// process alone: they vanish with it.
class Vigild : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The namespace must change before kvt_shm_init(), or the tests would work on the system's
        // own segments. Without the privilege for it, attached stays false and the fixture's tests
        // skip.
        if (unshare(CLONE_NEWIPC) == 0) {
            kvt_shm_init();
            attached = true;
        }
    }
    void SetUp() override
    {
        if (!attached)
            GTEST_SKIP() << "no private IPC namespace (needs root)";
        events.clear();
        previous_runner_ = kvt_system_set_runner(record_command);
        previous_sleep_ = vigild_set_sleep(record_sleep);
        // The record is global; unchanged polls left over from one test would bring the restart in
        // the next one forward.
        vigild_ctrl_check.seen = vigild_ctrl_check.last = vigild_ctrl_check.unchanged = 0;
    }
    void TearDown() override
    {
        // googletest calls TearDown() even after a skip in SetUp(), when no previous hooks were
        // saved to put back.
        if (!attached)
            return;
        kvt_system_set_runner(previous_runner_);
        vigild_set_sleep(previous_sleep_);
    }
    static void beat()
    {
        kvt_ctrl_state state = {};
        kvt_shm_write_ctrl_state(&state);
    }
    static bool attached;
    kvt_system_runner previous_runner_ = nullptr;
    vigild_sleep_fn previous_sleep_ = nullptr;
};
bool Vigild::attached = false;

TEST_F(Vigild, TheWatchRecord)
{
    EXPECT_STREQ(vigild_ctrl_check.name, "kvtctrl");
    EXPECT_EQ(vigild_ctrl_check.limit, 20);
    EXPECT_EQ(vigild_ctrl_check.get_counter, &kvt_shm_get_ctrl_state_idx);
    EXPECT_EQ(vigild_ctrl_check.restart, &vigild_restart_ctrl);
}

TEST_F(Vigild, AHealthyKvtctrlIsLeftAloneAndTheHeartbeatMoves)
{
    // The counter runs on from test to test, so only its difference counts: one heartbeat write
    // per poll.
    i32 w0 = kvt_shm_get_watchdog_info_idx();
    for (int i = 0; i < 60; ++i) {
        if (i % 15 == 0) // a write now and then, never 20 polls apart
            beat();
        EXPECT_LE(vigild_poll(), 1);
    }
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(kvt_shm_get_watchdog_info_idx() - w0, 60);
    u32 value = 1;
    ASSERT_EQ(kvt_shm_read_watchdog_info(&value), 0);
    EXPECT_EQ(value, 0u);
}

TEST_F(Vigild, ASilentKvtctrlIsRestartedOnThe20thUnchangedCheckAndAgain20Later)
{
    beat();
    std::vector<int> results;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 41; ++i)
        results.push_back(vigild_poll());
    std::string log = testing::internal::GetCapturedStderr();
    // The first poll has nothing to compare with and gives -1. Polls 1 to 19 find the counter
    // unchanged, and poll 20 reaches the limit and restarts. The count then starts over, so the
    // next restart falls on poll 40.
    EXPECT_EQ(results[0], -1);
    for (int i = 1; i < 20; ++i)
        EXPECT_EQ(results[i], 1) << i;
    EXPECT_EQ(results[20], 2);
    for (int i = 21; i < 40; ++i)
        EXPECT_EQ(results[i], 1) << i;
    EXPECT_EQ(results[40], 2);
    std::vector<std::string> twice = restart_sequence;
    twice.insert(twice.end(), restart_sequence.begin(), restart_sequence.end());
    EXPECT_EQ(events, twice);
    EXPECT_EQ(log, "vigild: kvtctrl seems dead: 20, restarting kvtctrl ...\nvigild: restart kvtctrl\n"
                   "vigild: kvtctrl seems dead: 20, restarting kvtctrl ...\nvigild: restart kvtctrl\n");
}

TEST_F(Vigild, ARecoveringKvtctrlIsRestartedOnce)
{
    testing::internal::CaptureStderr();
    // One first look plus 20 unchanged checks: just enough for a single restart.
    for (int i = 0; i < 21; ++i)
        vigild_poll();
    for (int i = 0; i < 50; ++i) {
        beat(); // the new kvtctrl writes
        EXPECT_EQ(vigild_poll(), 0);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(events, restart_sequence);
}

TEST_F(Vigild, TheStopFlagCutsTheRestartShort)
{
    kvt_stop_flag.store(1);
    testing::internal::CaptureStderr();
    vigild_restart_ctrl();
    testing::internal::GetCapturedStderr();
    // The flag is global too; left at 1 it would cut the pauses out of later restarts.
    kvt_stop_flag.store(0);
    // The kill sequence and the restart still run; no pause is taken.
    EXPECT_EQ(events, (std::vector<std::string>{restart_sequence[0], restart_sequence[1], restart_sequence[2],
                                                 restart_sequence[4]}));
}

TEST(VigildExit, TheExitHandlerReturnsSoTheExitCodeStands)
{
    EXPECT_EXIT(
        {
            atexit(vigild_exit_handler);
            exit(1);
        },
        testing::ExitedWithCode(1), "vigild: Exiting\n");
}

TEST(VigildProcessRunning, OnlyPlainNamesReachTheShell)
{
    events.clear();
    kvt_system_runner previous = kvt_system_set_runner(record_command);
    testing::internal::CaptureStderr();
    // The quote in this name would close the quoted grep pattern, so the name is refused before
    // the runner is called.
    EXPECT_EQ(vigild_process_running("kvtctrl\"; reboot; \""), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vigild: Failed to check kvtctrl\"; reboot; \" process status\n");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(vigild_process_running("kvtctrl"), 1); // the recorder "finds" it
    EXPECT_EQ(events, (std::vector<std::string>{"ps | grep \"kvtctrl\" | grep -v grep > /dev/null"}));
    kvt_system_set_runner(previous);
}

} // namespace

/*
 * Checks process killing, flash remounting, signal handling and thread creation. Commands go to a
 * recording runner instead of a shell, so their text, order and timing can be compared. The signal
 * tests raise real signals in this process and watch kvt_stop_flag, a blocking read and the
 * interruptible sleep. That flag is shared by the whole process, so the tests that set it also
 * clear it again.
 */
#include "kvt_proc.h"

#include <gtest/gtest.h>

#include "kvt_log.h"

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "kvt_system.h"

const char *const kvt_program_name = "kvt_test";

namespace {

using clock_type = std::chrono::steady_clock;

struct Event {
    std::string what;
    // Taken from the steady clock, so a change of the system time cannot distort the measured
    // pause.
    clock_type::time_point at;
};
// Global, because the recording functions receive no context argument through which to reach a
// list of their own.
std::vector<Event> events;

int record_command(const char *cmd)
{
    events.push_back({cmd, clock_type::now()});
    // 0 is what a successful command returns, so the caller carries on as usual.
    return 0;
}

void record_hook()
{
    events.push_back({"hook", clock_type::now()});
}

// No test here may run killall or mount on the build machine.
class KvtProc : public testing::Test {
protected:
    void SetUp() override
    {
        events.clear();
        // The call hands back the runner that was in force, which TearDown puts back.
        previous_ = kvt_system_set_runner(record_command);
    }
    void TearDown() override
    {
        kvt_system_set_runner(previous_);
        kvt_set_kill_hook(nullptr);
    }
    kvt_system_runner previous_ = nullptr;
};

TEST_F(KvtProc, KillallCommandTexts)
{
    struct Case {
        int mask, sig;
        const char *cmd;
    };
    // Each of the low eight bits stands for one or more names, listed from the lowest bit up: 0x60
    // has two bits set and names syslogd and crond. Higher bits such as 0x100 add nothing, and the
    // command is issued even without a name.
    const Case cases[] = {
        {0x60, 15, "killall -15 syslogd crond > /dev/null 2>&1"},
        {0x03, 9,
         "killall -9 kvtctrl kvt_ptp2d ptp tandor kvt_ptp2d_unicast_slave kvt_ptp2d_unicast_master > /dev/null 2>&1"},
        {0x00, 15, "killall -15 > /dev/null 2>&1"},
        {0x04, 15, "killall -15 vigild > /dev/null 2>&1"},
        {0x08, 15, "killall -15 httpd httpsd > /dev/null 2>&1"},
        {0x90, 15, "killall -15 udhcpc sshd > /dev/null 2>&1"},
        {0xFF, 9,
         "killall -9 kvtctrl kvt_ptp2d ptp tandor kvt_ptp2d_unicast_slave kvt_ptp2d_unicast_master vigild httpd "
         "httpsd udhcpc syslogd crond sshd > /dev/null 2>&1"},
        {0x100, 15, "killall -15 > /dev/null 2>&1"},
    };
    for (const Case &c : cases) {
        events.clear();
        EXPECT_EQ(kvt_killall(c.mask, c.sig), 0);
        // Fatal on a mismatch, because the next line reads events[0].
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].what, c.cmd) << std::hex << c.mask;
    }
}

TEST_F(KvtProc, KillProcessesTermPauseHookKill)
{
    kvt_set_kill_hook(record_hook);
    kvt_kill_processes(0x60);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].what, "killall -15 syslogd crond > /dev/null 2>&1");
    EXPECT_EQ(events[1].what, "hook");
    EXPECT_EQ(events[2].what, "killall -9 syslogd crond > /dev/null 2>&1");
    // The pause lies between the first command and the hook, so processes get at least half a
    // second to end by themselves before signal 9 follows.
    EXPECT_GE(events[1].at - events[0].at, std::chrono::milliseconds(500));

    events.clear();
    kvt_set_kill_hook(nullptr);
    // Without a hook only the two commands remain, and an empty mask does not suppress them.
    kvt_kill_processes(0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].what, "killall -15 > /dev/null 2>&1");
    EXPECT_EQ(events[1].what, "killall -9 > /dev/null 2>&1");
}

TEST_F(KvtProc, FlashRemountTexts)
{
    kvt_remount_flash_rw();
    kvt_remount_flash_ro();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].what, "mount -o remount,rw /mnt/flash  2>/dev/null");
    EXPECT_EQ(events[1].what, "mount -o remount,ro /mnt/flash  2>/dev/null");
}

TEST(KvtSignals, TermAndIntStopHupDoesNothing)
{
    ASSERT_EQ(kvt_install_signal_handlers(), 0);
    kvt_stop_flag = 0;
    // raise returns after the handler has run in this thread, so the flag can be read at once. By
    // default SIGHUP would end the process, so getting past this line shows that it is handled.
    raise(SIGHUP);
    EXPECT_EQ(kvt_stop_flag.load(), 0);
    raise(SIGTERM);
    EXPECT_EQ(kvt_stop_flag.load(), 1);
    kvt_stop_flag = 0;
    raise(SIGINT);
    EXPECT_EQ(kvt_stop_flag.load(), 1);
    kvt_stop_flag = 0;
}

// A SIGHUP that lands in a blocking read does not break it off: the read goes
// on and returns the data that arrives later.
TEST(KvtSignals, HupDoesNotInterruptBlockingCalls)
{
    ASSERT_EQ(kvt_install_signal_handlers(), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Neither a byte count nor the -1 of a failed read, so a thread that stored nothing would be
    // noticed.
    ssize_t got = -2;
    int err = 0;
    std::thread reader([&] {
        char c;
        got = read(fds[0], &c, 1);
        // errno belongs to the thread, so it has to be saved here for the message printed after
        // the join.
        err = errno;
    });
    // Gives the reader time to block in read; the second pause leaves room for the signal to take
    // effect before any data arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Aimed at the reader itself, since a signal to the process could be delivered to another
    // thread.
    pthread_kill(reader.native_handle(), SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    reader.join();
    EXPECT_EQ(got, 1) << strerror(err);
    EXPECT_EQ(kvt_stop_flag.load(), 0);
    close(fds[0]);
    close(fds[1]);
}

// A thread asleep for a long time wakes as soon as a stop signal lands on any
// thread; once the flag is cleared again (the descriptor stays readable), a
// sleep lasts its full time instead of returning at once.
TEST(KvtSignals, StopSignalEndsSleepsAtOnce)
{
    using clock = std::chrono::steady_clock;
    ASSERT_EQ(kvt_install_signal_handlers(), 0);
    ASSERT_GE(kvt_stop_fd(), 0);
    kvt_stop_flag = 0;
    auto t0 = clock::now();
    // 0 means the full time passed, 1 that a stop ended the sleep early.
    EXPECT_EQ(kvt_sleep_unless_stopped(40), 0);
    EXPECT_GE(clock::now() - t0, std::chrono::milliseconds(40));

    int result = -1;
    clock::time_point woke;
    std::thread sleeper([&] {
        result = kvt_sleep_unless_stopped(60000);
        woke = clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto raised = clock::now();
    // Delivered to this thread and not to the sleeper, so the sleeper cannot rely on its own call
    // being interrupted.
    raise(SIGTERM);
    sleeper.join();
    EXPECT_EQ(result, 1);
    // Five seconds allow for a slow machine and are still far below the 60 the sleeper asked for.
    EXPECT_LT(woke - raised, std::chrono::seconds(5));

    kvt_stop_flag = 0;
    t0 = clock::now();
    EXPECT_EQ(kvt_sleep_unless_stopped(40), 0);
    EXPECT_GE(clock::now() - t0, std::chrono::milliseconds(40));
}

// Runs on the new thread and stores the result through arg. The caller reads it after
// pthread_join, so no lock is needed.
void *set_flag(void *arg)
{
    *static_cast<int *>(arg) = kvt_register_thread("timer");
    return nullptr;
}

TEST(KvtThreads, CreateAndRegister)
{
    int seen = 0;
    pthread_t t;
    ASSERT_EQ(kvt_create_thread(&t, "timer", set_flag, &seen), 0);
    pthread_join(t, nullptr);
    // seen starts at 0, so -1 also shows that the thread ran and received the pointer.
    EXPECT_EQ(seen, -1);
    EXPECT_EQ(kvt_sys_time_from_tsu_enabled(), 1);
}

} // namespace

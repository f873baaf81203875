/*
 * Runs the daemon's file and clock code against a temporary directory and fake clocks. SetUp
 * points the mailbox at that directory, resets module state and installs two function tables; the
 * fakes in them work on the running test's FakeClocks through the global fake_clocks pointer. A
 * test sets values, calls the daemon and then looks at the recorded calls or the files. TearDown
 * restores both tables before it clears the pointer, because the fakes do not check it for null.
 */
#pragma once
// A daemon's files and clocks for one test: a temporary configuration and log
// directory, a TSU and a system clock that the test sets, a one-second wait
// that runs the test's hook instead of sleeping, and the system-clock calls
// recorded instead of made.
#include "kvt_cfg.h"
#include "kvt_sysclock.h"
#include "ptp2_mailbox.h"
#include "ptp2_utc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

struct FakeClocks {
    PTP2_Time_T tsu{};
    int tsu_ok = 1;
    std::vector<PTP2_Time_T> tsu_sets;
    timespec system{};
    std::function<void()> on_sleep;
    int sleeps = 0;
    // Recorded system-clock calls.
    timex kernel{}; // what the adjtimex read reports
    int adjtimex_read_rc = 0;
    std::vector<timex> adjustments; // calls with modes != 0
    std::vector<timespec> steps;
    std::vector<timeval> settimeofdays;
    int settimeofday_rc = 0;
};

inline FakeClocks *fake_clocks = nullptr;

inline int fakeTsuGet(PTP2_Time_T *t)
{
    *t = fake_clocks->tsu;
    return fake_clocks->tsu_ok;
}
// Updates the clock as well as the record, so that a later read returns the time just set.
inline void fakeTsuSet(const PTP2_Time_T *t)
{
    fake_clocks->tsu = *t;
    fake_clocks->tsu_sets.push_back(*t);
}
inline int fakeSystemGet(timespec *ts)
{
    *ts = fake_clocks->system;
    return 0;
}
inline void fakeSleep(unsigned)
{
    ++fake_clocks->sleeps;
    // Calling an empty std::function throws, so without a hook the wait is only counted.
    if (fake_clocks->on_sleep)
        fake_clocks->on_sleep();
}
inline int fakeAdjtimex(timex *tx)
{
    // Modes of 0 make adjtimex a pure read, answered from the prepared kernel state. Other calls
    // are recorded and leave that state unchanged.
    if (tx->modes == 0) {
        *tx = fake_clocks->kernel;
        return fake_clocks->adjtimex_read_rc;
    }
    fake_clocks->adjustments.push_back(*tx);
    return 0;
}
inline int fakeClockSettime(clockid_t, const timespec *ts)
{
    fake_clocks->steps.push_back(*ts);
    return 0;
}
// A failing call is still recorded but does not move the system clock. Microseconds become
// nanoseconds: 250000 turns into 250000000.
inline int fakeSettimeofday(const timeval *tv, const struct timezone *)
{
    fake_clocks->settimeofdays.push_back(*tv);
    if (fake_clocks->settimeofday_rc == 0)
        fake_clocks->system = timespec{tv->tv_sec, tv->tv_usec * 1000};
    return fake_clocks->settimeofday_rc;
}

class FilesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique name into its argument, so this must be a writable array.
        char pattern[] = "/tmp/kvt_mailbox_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        config_ = root_ + "/config";
        log_ = root_ + "/log";
        mkdir(config_.c_str(), 0755);
        mkdir(log_.c_str(), 0755);
        ptp2_mailbox_set_dirs(config_.c_str(), log_.c_str());
        ptp2_mailbox_reset_state();
        ptp2_utc_reset_state();
        fake_clocks = &clocks_;
        previous_sources_ = ptp2_set_time_sources(&sources_);
        previous_ops_ = kvt_sysclock_set_ops(&ops_);
        PTP2_ClockItf_T_setTimeProperties(0, 0, 0, 1);
        for (int label : {KVT_G00_PTP_MODE, KVT_G01_PTP_IS_SLAVE, KVT_G06_TIMESCALE, KVT_G28_SIM_CLOCK_CLASS,
                          KVT_G29_SIM_CLOCK_ACCURACY})
            kvt_cfg_set_value(0, label, "0");
    }
    void TearDown() override
    {
        kvt_sysclock_set_ops(previous_ops_);
        ptp2_set_time_sources(previous_sources_);
        ptp2_mailbox_set_dirs(nullptr, nullptr);
        fake_clocks = nullptr;
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::string configFile(const std::string &name) const { return config_ + "/" + name; }
    std::string logFile(const std::string &name) const { return log_ + "/" + name; }
    // The temporary stream closes at the end of the statement, so the next read sees the whole
    // text.
    static void write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }
    static bool exists(const std::string &path)
    {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }
    // A missing file gives an empty string, just as an empty one does; exists() tells them apart.
    static std::string read(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<std::string> lines(const std::string &path)
    {
        std::vector<std::string> out;
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    // The TSU at UTC seconds (TAI = UTC + offset).
    void setTsuUtc(time_t utc, i32 offset, u32 ns = 0)
    {
        // The TSU counts TAI, so UTC 1000 with an offset of 37 is stored as 1037.
        PTP2_Time_T_set(&clocks_.tsu, (u64)(utc + offset), ns, 1);
    }
    static PTP_UTC_STATE utcState()
    {
        PTP_UTC_STATE s{};
        PTP2_ClockItf_T_getTimeProperties(&s);
        return s;
    }
    // timegm ignores the local time zone. Years count from 1900 and months from 0, so January 2024
    // becomes 124 and 0.
    static time_t utcOf(int y, int mo, int d, int h, int mi, int s)
    {
        tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        return timegm(&t);
    }

    FakeClocks clocks_;
    std::string root_, config_, log_;

private:
    // SetUp hands out pointers to these two members, so the old tables must be back before the
    // fixture is destroyed.
    const PTP2_TimeSources_T sources_ = {fakeTsuGet, fakeTsuSet, fakeSystemGet, fakeSleep};
    const kvt_sysclock_ops ops_ = {fakeAdjtimex, fakeClockSettime, fakeSettimeofday};
    const PTP2_TimeSources_T *previous_sources_ = nullptr;
    const kvt_sysclock_ops *previous_ops_ = nullptr;
};

// UTC from the TSU, the month-end leap instants and the system-clock
// adjustment, seen through the system-clock wrapper (this machine's clock is
// never touched).
#include "debug_capture.h"
#include "files_fixture.h"

const char *const kvt_program_name = "kvt_test";

namespace {

// The tests feed the code through clocks_: tsu, kernel and system are the times it reads, and the
// _ok and _rc members make a call fail. What the code does to a clock is collected in adjustments,
// steps, settimeofdays and tsu_sets. These lists grow until they are cleared, so a test with
// several cases clears them before each one.
class UtcTest : public FilesFixture {
protected:
    // Runs f with standard error captured → what was written.
    template <typename F> static std::string stderrOf(F f)
    {
        // f runs to its end between start and stop of the capture. Captures of the same stream
        // cannot be nested, so f must not start one itself.
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }
    static int occurrences(const std::string &text, const std::string &what)
    {
        int n = 0;
        // The search goes on one character after the last hit, so overlapping hits count as well.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // The kernel's clock at UTC plus an error in microseconds.
    void kernelAt(time_t utc, long long errorUs)
    {
        // Adding up in microseconds first lets an error cross a second: with -100000 the split
        // gives the previous second and 900000 us.
        long long us = (long long)utc * 1000000 + errorUs;
        clocks_.kernel.time.tv_sec = (time_t)(us / 1000000);
        clocks_.kernel.time.tv_usec = (suseconds_t)(us % 1000000);
        // The remainder of a negative number is negative in C++, so a total before 1970 needs a
        // borrow: -1 us becomes second -1 and 999999 us.
        if (clocks_.kernel.time.tv_usec < 0) {
            clocks_.kernel.time.tv_usec += 1000000;
            clocks_.kernel.time.tv_sec -= 1;
        }
    }
};

TEST_F(UtcTest, UtcFromTheTsu)
{
    timespec ts{};
    u8 raw[8];
    PTP2_ClockItf_T_setTimeProperties(37, 0, 0, 1);
    // The TSU runs on the PTP timescale, 37 s ahead of UTC here, so 1000000037.5 has to read as
    // 1000000000.5.
    PTP2_Time_T_set(&clocks_.tsu, 1000000037ull, 500000000u, 1);
    ASSERT_EQ(kvt_get_utc_timespec(&ts, raw), 0);
    EXPECT_EQ(ts.tv_sec, 1000000000);
    EXPECT_EQ(ts.tv_nsec, 500000000);
    // The octets are copied into a real object instead of being read through a cast pointer,
    // because raw has no guaranteed alignment for the structure.
    PTP_UTC_STATE copied;
    memcpy(&copied, raw, sizeof copied);
    EXPECT_EQ(copied.utc_offset, 37);
    EXPECT_EQ(copied.flags, (u32)PTP_FLAG_MSK_UTC_VALID);

    NANO_TIME tsu{};
    // This call reports success with 1, the one above with 0. It hands out the TSU time as it is,
    // without taking off the offset.
    EXPECT_EQ(kvt_get_tsu_time_and_utc_params(&tsu, raw), 1);
    EXPECT_EQ(tsu.secs, 1000000037);
    EXPECT_EQ(tsu.nano_secs, 500000000);

    clocks_.tsu_ok = 0; // a TSU that cannot be read gives no time at all
    EXPECT_EQ(kvt_get_utc_timespec(&ts, nullptr), -1);
    clocks_.tsu_ok = 1;
    // A TSU at zero counts as not set and is refused like one that cannot be read. The second
    // argument may be null when the UTC state isn't wanted.
    PTP2_Time_T_set(&clocks_.tsu, 0, 0, 1);
    EXPECT_EQ(kvt_get_utc_timespec(&ts, nullptr), -1);
}

TEST_F(UtcTest, MidnightOnlyOnAMonthsLastDay)
{
    // February carries the edge cases: 2000 is a leap year because it divides by 400, 2100 is not,
    // so the 28th is its last day.
    const struct {
        int y, mo, d;
        bool last;
    } days[] = {
        {2016, 12, 31, true}, {2015, 6, 30, true},  {2016, 2, 29, true},  {2016, 2, 28, false},
        {2015, 2, 28, true},  {2000, 2, 29, true},  {2100, 2, 28, true},  {2016, 6, 15, false},
        {2016, 4, 30, true},  {2016, 4, 29, false}, {1999, 12, 31, true}, {2017, 1, 1, false},
    };
    for (const auto &d : days) {
        time_t end = 0;
        int rc = kvt_get_utc_midnight(utcOf(d.y, d.mo, d.d, 7, 30, 15), &end);
        EXPECT_EQ(rc, d.last ? 0 : -1) << d.y << "-" << d.mo << "-" << d.d;
        if (d.last) {
            // The instant returned is 23:59:59 of the same day, the second at which a leap takes
            // effect, and not 00:00:00 of the next.
            EXPECT_EQ(end, utcOf(d.y, d.mo, d.d, 23, 59, 59));
        }
    }
    EXPECT_EQ(ptp2_days_in_month(1900, 2), 28);
    // A month outside the calendar gives 0 days instead of reading past a table.
    EXPECT_EQ(ptp2_days_in_month(2024, 13), 0);
}

TEST_F(UtcTest, SlewOrStep)
{
    const time_t utc = utcOf(2021, 3, 10, 8, 0, 7);
    // The limit is 128 ms and belongs to the step: 127999 us is still slewed, 128000 us is
    // stepped, in both directions.
    const struct {
        long long errorUs; // system clock minus UTC
        bool slew;
    } cases[] = {
        {100000, true},   {-100000, true}, {127999, true},   {-127999, true}, {0, true},
        {128000, false},  {-128000, false}, {1000000, false}, {3000000, false}, {-2500000, false},
    };
    PTP2_ClockItf_T_setTimeProperties(37, 0, 0, 1);
    for (const auto &c : cases) {
        clocks_.adjustments.clear();
        clocks_.steps.clear();
        setTsuUtc(utc, 37, 250000000);
        // The TSU stands at a quarter second, so the kernel gets the same 250000 us on top of the
        // error. Without them a zero error would look like -250 ms and cause a step.
        kernelAt(utc, c.errorUs + 250000);
        std::string err = stderrOf([] { adjust_system_time(); });
        if (c.slew) {
            ASSERT_EQ(clocks_.adjustments.size(), 1u) << c.errorUs;
            EXPECT_TRUE(clocks_.steps.empty());
            EXPECT_EQ(clocks_.adjustments[0].modes, (unsigned)(ADJ_OFFSET | ADJ_STATUS));
            // The kernel wants the correction, not the error: a clock 100000 us ahead gets
            // -100000.
            EXPECT_EQ(clocks_.adjustments[0].offset, -c.errorUs);
            EXPECT_EQ(clocks_.adjustments[0].status, STA_PLL);
        } else {
            EXPECT_TRUE(clocks_.adjustments.empty()) << c.errorUs;
            ASSERT_EQ(clocks_.steps.size(), 1u) << c.errorUs;
            // A step sets the absolute UTC time read from the TSU, fraction included, and doesn't
            // add a difference to the old time.
            EXPECT_EQ(clocks_.steps[0].tv_sec, utc);
            EXPECT_EQ(clocks_.steps[0].tv_nsec, 250000000);
            EXPECT_NE(err.find("adjust_system_time: System time set to " + std::to_string(utc) +
                               ".250000000, UTC offs: 37"),
                      std::string::npos)
                << err;
        }
    }

    // A kernel in nanosecond mode reports nanoseconds and takes them.
    clocks_.adjustments.clear();
    setTsuUtc(utc, 37);
    clocks_.kernel.time.tv_sec = utc;
    // Read as microseconds this would be 50 s and lead to a step, so the single adjustment below
    // proves that STA_NANO is taken into account.
    clocks_.kernel.time.tv_usec = 50000000; // 50 ms in ns
    clocks_.kernel.status = STA_NANO;
    adjust_system_time();
    ASSERT_EQ(clocks_.adjustments.size(), 1u);
    // ADJ_MICRO goes along with the offset because the correction is handed over in microseconds:
    // 50 ms become -50000.
    EXPECT_EQ(clocks_.adjustments[0].modes, (unsigned)(ADJ_OFFSET | ADJ_STATUS | ADJ_MICRO));
    EXPECT_EQ(clocks_.adjustments[0].offset, -50000);
    clocks_.kernel.status = 0;

    // No kernel time to compare with: step.
    clocks_.steps.clear();
    // Without a kernel time no difference can be formed, and the TSU time is set outright.
    clocks_.adjtimex_read_rc = -1;
    std::string err = stderrOf([] { adjust_system_time(); });
    EXPECT_EQ(clocks_.steps.size(), 1u);
    EXPECT_NE(err.find("adjtimex failed"), std::string::npos);
    clocks_.adjtimex_read_rc = 0;

    // No TSU time: nothing changes.
    clocks_.steps.clear();
    clocks_.adjustments.clear();
    clocks_.tsu_ok = 0;
    err = stderrOf([] { adjust_system_time(); });
    EXPECT_TRUE(clocks_.steps.empty());
    EXPECT_TRUE(clocks_.adjustments.empty());
    EXPECT_NE(err.find("adjust_system_time: Failed to read UTC time as UTC timespec, rc: -1"), std::string::npos);
}

TEST_F(UtcTest, KernelLeapFlagsOnlyOnTheLeapDay)
{
    // leap61 announces an inserted second and maps to STA_INS, leap59 a deleted one and maps to
    // STA_DEL. The flag may reach the kernel only on the day itself, since the kernel acts on it
    // at the end of the current UTC day.
    const struct {
        int y, mo, d, h;
        u8 leap59, leap61;
        int status;
    } cases[] = {
        {2016, 12, 31, 12, 0, 1, STA_PLL | STA_INS}, // the leap day
        {2016, 12, 31, 23, 1, 0, STA_PLL | STA_DEL},
        {2016, 12, 24, 12, 0, 1, STA_PLL}, // a week before: not yet
        {2016, 12, 24, 12, 1, 0, STA_PLL},
        {2016, 12, 31, 12, 0, 0, STA_PLL}, // no announcement
    };
    for (const auto &c : cases) {
        // The leap state and the memory of warnings already given outlive a call; without the
        // reset a row would inherit them from the row before.
        ptp2_utc_reset_state();
        PTP2_ClockItf_T_setTimeProperties(37, c.leap59, c.leap61, 1);
        time_t utc = utcOf(c.y, c.mo, c.d, c.h, 0, 0);
        std::string err = stderrOf([&] {
            for (int i = 0; i < 3; ++i) {
                // Cleared in each round, so after the loop only the last call's adjustment is
                // left. The 1000 us error below keeps the code on the slewing path, where the
                // status flags are passed.
                clocks_.adjustments.clear();
                setTsuUtc(utc + i, 37);
                kernelAt(utc + i, 1000);
                adjust_system_time();
            }
        });
        ASSERT_EQ(clocks_.adjustments.size(), 1u);
        EXPECT_EQ(clocks_.adjustments[0].status, c.status) << c.y << "-" << c.mo << "-" << c.d;
        // A leap announced before its day is said once, not at every call.
        bool early = (c.leap59 || c.leap61) && c.d != 31;
        EXPECT_EQ(occurrences(err, "Leap warning: Failed to compute UTC midnight"), early ? 1 : 0) << err;
    }
}

TEST_F(UtcTest, UtcAroundAnAnnouncedLeap)
{
    // The clock interface keeps the old offset until the leap has passed.
    const time_t end = utcOf(2016, 12, 31, 23, 59, 59);
    // For an inserted second the offset grows from 37 to 38 once the leap has passed: end + 2 by
    // the old offset is end + 1 in UTC. For a deleted second it shrinks to 36, so end by the old
    // offset is already end + 1.
    const struct {
        u8 leap59, leap61;
        time_t oldOffsetUtc; // TSU - 37
        time_t utc;
    } cases[] = {
        {0, 1, end, end},          // 23:59:59
        {0, 1, end + 1, end},      // 23:59:60 shows as 23:59:59 again
        {0, 1, end + 2, end + 1},  // 00:00:00
        {1, 0, end - 1, end - 1},  // 23:59:58
        {1, 0, end, end + 1},      // 23:59:59 is skipped: 00:00:00
        {1, 0, end + 1, end + 2},
    };
    for (const auto &c : cases) {
        ptp2_utc_reset_state();
        PTP2_ClockItf_T_setTimeProperties(37, c.leap59, c.leap61, 1);
        timespec ts{};
        // The month end is cached on the leap day before the leap.
        setTsuUtc(end - 60, 37);
        // This call, one minute before the month's end, must come first. Past the leap the date is
        // already the first of January, from which the month end can no longer be derived.
        ASSERT_EQ(kvt_get_utc_timespec(&ts, nullptr), 0);
        std::string err = stderrOf([&] {
            setTsuUtc(c.oldOffsetUtc, 37);
            ASSERT_EQ(kvt_get_utc_timespec(&ts, nullptr), 0);
            // The second call at the same instant must give the same answer, so the correction is
            // not applied twice, and it must not repeat the warning.
            ASSERT_EQ(kvt_get_utc_timespec(&ts, nullptr), 0);
        });
        EXPECT_EQ(ts.tv_sec, c.utc) << "leap59 " << (int)c.leap59 << " at " << c.oldOffsetUtc - end;
        EXPECT_LE(occurrences(err, "Leap warning: flags still set"), 1);
    }
}

TEST_F(UtcTest, InitialTimeOfAMasterWithoutBatteryClock)
{
    DebugCapture capture;
    PTP2_Debug_setMask(PTP2_DBG_INFO | PTP2_CAT_GENERAL);
    PTP2_ClockItf_T_setTimeProperties(37, 0, 0, 1);
    // A system clock in 1999 is taken as one that was never set.
    clocks_.system.tv_sec = utcOf(1999, 6, 1, 0, 0, 0);
    clocks_.system.tv_nsec = 123;
    set_initial_time();
    ASSERT_EQ(clocks_.settimeofdays.size(), 1u);
    // 946684800 is 2000-01-01 00:00:00 UTC.
    EXPECT_EQ(clocks_.settimeofdays[0].tv_sec, 946684800);
    // The TSU is set twice: first from the system clock as found, nanoseconds included, then again
    // after the system clock has been moved to 2000. Both times the 37 s offset is added.
    ASSERT_EQ(clocks_.tsu_sets.size(), 2u);
    EXPECT_EQ(clocks_.tsu_sets[0].seconds_, (u64)utcOf(1999, 6, 1, 0, 0, 0) + 37);
    EXPECT_EQ(clocks_.tsu_sets[0].nanoseconds_, 123u);
    EXPECT_EQ(clocks_.tsu_sets[1].seconds_, 946684800u + 37);
    EXPECT_EQ(capture.count("GENERAL: Set time of TSU fix to 01.01.2000 (no batterie for system clock included)"), 1);
    EXPECT_EQ(clocks_.sleeps, 2);

    // A system clock that was set: the TSU follows it once.
    clocks_.tsu_sets.clear();
    clocks_.settimeofdays.clear();
    clocks_.system.tv_sec = utcOf(2021, 1, 1, 0, 0, 0);
    set_initial_time();
    EXPECT_EQ(clocks_.tsu_sets.size(), 1u);
    EXPECT_TRUE(clocks_.settimeofdays.empty());

    // settimeofday refused: said, and the TSU is left.
    clocks_.tsu_sets.clear();
    clocks_.system.tv_sec = utcOf(1999, 6, 1, 0, 0, 0);
    clocks_.settimeofday_rc = -1;
    set_initial_time();
    // The one entry is the first copy from the system clock. The second, for the year 2000,
    // depends on settimeofday having worked.
    EXPECT_EQ(clocks_.tsu_sets.size(), 1u);
    EXPECT_EQ(capture.count("GENERAL: Failed to set initial system time"), 1);
}

TEST_F(UtcTest, TsuFromSystemTimeByCommandRestoresTheTimescaleFile)
{
    PTP2_ClockItf_T_setTimeProperties(37, 0, 0, 1);
    clocks_.system.tv_sec = utcOf(2022, 5, 5, 5, 5, 5);
    // The saved copy has to exist before the command runs; its text is expected in the timescale
    // file afterwards.
    write(configFile("timescale.old"), "UTC Offset : 37\n");
    ptp2_set_external_actions(nullptr);
    // The command is passed as the text of a file, which check_external_command() picks up on its
    // next call.
    write(configFile("external_command"), "Set Time of TSU with System Time\n");
    stderrOf([] { check_external_command(); });
    ASSERT_EQ(clocks_.tsu_sets.size(), 1u);
    EXPECT_EQ(clocks_.tsu_sets[0].seconds_, (u64)clocks_.system.tv_sec + 37);
    EXPECT_EQ(read(configFile("timescale")), "UTC Offset : 37\n");
}

} // namespace

namespace {

// Without a table of its own a unit test cannot change this machine's clock
// (the time handed over is the current one, so even a failure changes nothing).
TEST(SysclockGuard, UnitTestsNeverSetTheMachinesClock)
{
    timespec now{};
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    // Cleared first, so that the EPERM below can only stem from the call under test.
    errno = 0;
    EXPECT_EQ(kvt_clock_settime(CLOCK_REALTIME, &now), -1);
    EXPECT_EQ(errno, EPERM);
    timeval tv{now.tv_sec, 0};
    EXPECT_EQ(kvt_settimeofday(&tv, nullptr), -1);
    timex tx{};
    // Any non-zero modes value makes adjtimex a write, and that is refused. With modes at 0 it
    // only reads, which needs no privilege and returns the clock state, a number from 0 up.
    tx.modes = ADJ_STATUS;
    tx.status = STA_PLL;
    EXPECT_EQ(kvt_adjtimex(&tx), -1);
    timex read{};
    EXPECT_GE(kvt_adjtimex(&read), 0);
}

} // namespace

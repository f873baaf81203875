// The mailbox files (external_command, timescale, refclock_state) and the
// statistics files, in a temporary directory with clocks the test drives.
#include "debug_capture.h"
#include "files_fixture.h"
#include "ptp2_debug.h"

#include <atomic>
#include <iterator>
#include <thread>


const char *const kvt_program_name = "kvt_test";

namespace {

// Counts what the command handler asked the rest of the daemon to do, so the tests can check an
// action without a real configuration, clock or oscillator.
struct Recorded {
    int reloads = 0;
    std::vector<i32> fix_offsets;
    int tsu_from_system = 0;
    int ocxo = 0;
};
// Global because the action table takes lambdas without captures, which have nowhere else to keep
// their results. SetUp resets it so that counts do not carry over between tests.
Recorded recorded;

// The entries are matched to the struct by position, so their order must follow its fields.
const PTP2_ExternalActions_T recording_actions = {
    [] { ++recorded.reloads; },
    [](i32 ns) { recorded.fix_offsets.push_back(ns); },
    [] { ++recorded.tsu_from_system; },
    [] { ++recorded.ocxo; },
};

// Replaces the daemon's actions with the recording ones for the length of a test. The tests drop a
// file into the directory, run one check and then look at the recorded calls, the mailbox state
// and the files left behind.
class MailboxTest : public FilesFixture {
protected:
    void SetUp() override
    {
        FilesFixture::SetUp();
        recorded = Recorded{};
        // The action table is shared by the whole process. The earlier one is kept so TearDown can
        // put it back before the base fixture cleans up.
        previous_actions_ = ptp2_set_external_actions(&recording_actions);
        PTP2_Debug_setMask(0);
    }
    void TearDown() override
    {
        ptp2_set_external_actions(previous_actions_);
        set_debug_level(0, 1);
        FilesFixture::TearDown();
    }
    // Writes the command file and handles it at once, so the effects can be checked on the next
    // line.
    void command(const std::string &text)
    {
        write(configFile("external_command"), text);
        check_external_command();
    }
    PTP2_MailboxState_T state()
    {
        PTP2_MailboxState_T s{};
        ptp2_mailbox_get_state(&s);
        return s;
    }

private:
    const PTP2_ExternalActions_T *previous_actions_ = nullptr;
};

TEST_F(MailboxTest, EveryExternalCommandHasItsEffect)
{
    command("Reload Config\n");
    EXPECT_EQ(recorded.reloads, 1);

    // The first command of the table that a line contains is the one that runs.
    command("Reload Config and Restart Statistic\n");
    EXPECT_EQ(recorded.reloads, 2);
    EXPECT_FALSE(state().daily_restart);

    // Two of the four lines are valid: -250, and 40 after a space. "abc" is no number and
    // 99999999999 does not fit in 32 bits. Neither calls the action, and they do not stop the
    // other lines from running.
    command("Set fix Offset:-250\nSet fix Offset: 40\nSet fix Offset:abc\nSet fix Offset:99999999999\n");
    EXPECT_EQ(recorded.fix_offsets, (std::vector<i32>{-250, 40}));

    command("Set Time of TSU with System Time\n");
    EXPECT_EQ(recorded.tsu_from_system, 1);
    command("Set OCXO has warmed up\n");
    EXPECT_EQ(recorded.ocxo, 1);

    command("Restart Statistic\n");
    // One command raises two separate requests, because the daily and the raw writer each clear
    // their own when they act on it.
    EXPECT_TRUE(state().daily_restart);
    EXPECT_TRUE(state().raw_restart);

    command("Set Debug Level:3\n");
    EXPECT_EQ(PTP2_Debug_getMask(), 0x400FE124u);
    command("Set Debug Level:0\n");
    EXPECT_EQ(PTP2_Debug_getMask(), 0u);
    command("Set Debug Mode:40\n");
    EXPECT_EQ(PTP2_Debug_getMask() & PTP2_CAT_TIMER, PTP2_CAT_TIMER);
    // The debug mode command toggles: the first run set the timer category and the same text now
    // clears it. The debug level command instead sets the mask as a whole.
    command("Set Debug Mode:40\n");
    EXPECT_EQ(PTP2_Debug_getMask() & PTP2_CAT_TIMER, 0u);

    DebugCapture capture;
    // The earlier commands left the mask without these bits, and the message below is logged under
    // them.
    PTP2_Debug_setMask(PTP2_DBG_INFO | PTP2_CAT_GENERAL);
    command("Refclock OCXO warmed up:1\n");
    EXPECT_EQ(capture.count("GENERAL: Refclock OCXO warmed up: 1"), 1);
    command("Refclock OCXO warmed up:x\n"); // keeps the value, logs it again
    EXPECT_EQ(capture.count("GENERAL: Refclock OCXO warmed up: 1"), 2);
}

TEST_F(MailboxTest, FilterStatisticCountAndRawFiles)
{
    // The rows depend on their order, as the count carries over from one to the next: "x" is no
    // number and keeps the 250 of the row before. The value 1 stands for the default of 1000
    // lines, a negative value becomes 0, and other values are taken as they are.
    const struct {
        const char *line;
        i32 count;
    } cases[] = {
        {"Filter Statistic active:1\n", 1000}, {"Filter Statistic active:250\n", 250},
        {"Filter Statistic active:x\n", 250},  {"Filter Statistic active:-3\n", 0},
        {"Filter Statistic active:7\n", 7},    {"Filter Statistic active:0\n", 0},
    };
    for (const auto &c : cases) {
        // Written anew for each row, because even a line with an unusable number must remove both
        // raw files.
        write(logFile("ptp_stats_raw"), "x\n");
        write(logFile("ptp_stats_raw.old"), "x\n");
        // Shares the prefix of the raw files but is not one of them, so a removal by prefix would
        // show up here.
        write(logFile("ptp_stats_rawest"), "kept\n");
        command(c.line);
        EXPECT_EQ(state().raw_statistic_counter, c.count) << c.line;
        EXPECT_FALSE(exists(logFile("ptp_stats_raw"))) << c.line;
        EXPECT_FALSE(exists(logFile("ptp_stats_raw.old"))) << c.line;
        EXPECT_TRUE(exists(logFile("ptp_stats_rawest"))) << c.line;
    }
}

TEST_F(MailboxTest, CommentsShortLinesAndLongLinesRunNothing)
{
    // A comment longer than one read: its tail is no line of its own.
    std::string longComment = "#" + std::string(98, 'x') + "Set fix Offset:999999" + std::string(30, 'y') + "\n";
    // Pins the layout: 1 + 98 + 21 + 30 + 1 = 151 bytes, which puts the hidden command at offset
    // 99. That is where the second piece starts if lines are read into a 100-byte buffer with
    // fgets.
    ASSERT_EQ(longComment.size(), 151u);
    // Adds three more lines that must do nothing: a short comment, a line of one character, and a
    // command that starts behind 120 blanks and so lies beyond the part of the line that counts.
    command(longComment + "#Set fix Offset:5\na\n" + std::string(120, ' ') + "Reload Config\n");
    EXPECT_TRUE(recorded.fix_offsets.empty());
    EXPECT_EQ(recorded.reloads, 0);
    // The head of a long line counts, the rest goes with it.
    command("Set fix Offset:12 " + std::string(100, 'z') + "Reload Config\nSet fix Offset:13\n");
    // The 12 is in the head of the long line and counts, while the reload behind the 100 filler
    // characters is dropped. The 13 shows that reading picks up again at the next real line.
    EXPECT_EQ(recorded.fix_offsets, (std::vector<i32>{12, 13}));
    EXPECT_EQ(recorded.reloads, 0);
}

TEST_F(MailboxTest, CommandFileIsTakenToOld)
{
    command("Set fix Offset:1\n");
    EXPECT_FALSE(exists(configFile("external_command")));
    EXPECT_EQ(read(configFile("external_command.old")), "Set fix Offset:1\n");
    // The file was renamed by the first check, so this one finds nothing and the offset is not
    // applied twice.
    check_external_command();
    EXPECT_EQ(recorded.fix_offsets.size(), 1u);
}

TEST_F(MailboxTest, FileThatCannotBeMovedRunsOnceUntilItChanges)
{
    // A directory in the way of the ".old" name: the rename fails.
    mkdir(configFile("external_command.old").c_str(), 0755);
    // A regular file cannot be renamed onto a directory, and with an entry inside, the directory
    // cannot simply be removed either.
    write(configFile("external_command.old/keep"), "x");
    testing::internal::CaptureStderr();
    command("Set fix Offset:1\n");
    for (int i = 0; i < 3; ++i)
        check_external_command();
    std::string err = testing::internal::GetCapturedStderr();
    // Four checks saw the same file that would not move, yet the command ran once.
    EXPECT_EQ(recorded.fix_offsets, (std::vector<i32>{1}));
    EXPECT_NE(err.find("Failed to move"), std::string::npos);
    // New content in the same place counts as a new command. The text is also one byte longer, so
    // the file differs in size even if both writes get the same timestamp.
    command("Set fix Offset:22\n");
    check_external_command();
    EXPECT_EQ(recorded.fix_offsets, (std::vector<i32>{1, 22}));
}

// ---- timescale ------------------------------------------------------------

TEST_F(MailboxTest, TimescaleTakenAfterTwoEqualReadings)
{
    const std::string text = "# comment\nUTC Offset : 37\nLeap Second: 0\n";
    write(configFile("timescale"), text);
    // Rewritten between the two readings: neither taken nor applied.
    clocks_.on_sleep = [&] { write(configFile("timescale"), "UTC Offset : 36\n"); };
    testing::internal::CaptureStderr();
    check_timescale();
    EXPECT_EQ(clocks_.sleeps, 1);
    EXPECT_TRUE(exists(configFile("timescale")));
    EXPECT_EQ(state().timescale.utc_offset, 0);
    EXPECT_EQ(utcState().utc_offset, 0);

    // Present for only one of the readings: the same.
    write(configFile("timescale"), text);
    // The second reading finds no file at all. That must count as a difference, not as a
    // confirmation of the first.
    clocks_.on_sleep = [&] { unlink(configFile("timescale").c_str()); };
    check_timescale();
    EXPECT_EQ(state().timescale.utc_offset, 0);

    write(configFile("timescale"), text);
    // Without a hook the file stays the same during the sleep, so both readings agree. It is then
    // applied and moved to its ".old" name.
    clocks_.on_sleep = nullptr;
    check_timescale();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(exists(configFile("timescale")));
    EXPECT_EQ(read(configFile("timescale.old")), text);
    EXPECT_EQ(state().timescale.utc_offset, 37);
    EXPECT_EQ(utcState().utc_offset, 37);
    // A leap second of 0 announces nothing, so the valid flag stands alone.
    EXPECT_EQ(utcState().flags, (u32)PTP_FLAG_MSK_UTC_VALID);
    EXPECT_NE(err.find("Timescale file: # comment"), std::string::npos);
    EXPECT_NE(err.find("Timescale file: UTC Offset : 37"), std::string::npos);
}

TEST_F(MailboxTest, PtpTimescaleWithoutOffsetEndsTheDaemon)
{
    kvt_cfg_set_value(0, KVT_G06_TIMESCALE, "1");
    // No timescale file exists, so the offset is still zero. EXPECT_EXIT runs the check in a child
    // process, so the exit does not end the test run.
    EXPECT_EXIT(check_timescale(), testing::ExitedWithCode(1), "PTP timescale is set and UTC Offset is zero");
    // The configuration slot is shared with the other tests, which would run into the same exit if
    // the value stayed at 1.
    kvt_cfg_set_value(0, KVT_G06_TIMESCALE, "0");
}

// One moment on the TAI clock and the state that must hold after the check at that moment.
struct LeapStep {
    long dt;    // TAI seconds after the TAI of 23:59:59 on the leap day
    i32 offset; // expected UTC offset afterwards
    u32 flags;  // expected flags afterwards
};

class LeapTest : public MailboxTest {
protected:
    // Plays the checks at each step: the TSU runs on TAI, so with an inserted
    // second dt 1 is 23:59:60 and dt 2 00:00:00; with a deleted one dt 0 is
    // already 00:00:00.
    void play(const char *file, int y, int mo, int d, i32 offsetBefore, const std::vector<LeapStep> &steps)
    {
        // Written once, before the first step. That step's check takes the file, and the later
        // steps work from the state kept in memory.
        write(configFile("timescale"), file);
        // TAI is UTC plus the offset. For 2016-12-31 23:59:59 with 37 this is 1483228799 + 37 =
        // 1483228836, the instant of dt 0.
        time_t taiEnd = utcOf(y, mo, d, 23, 59, 59) + offsetBefore;
        for (const auto &st : steps) {
            PTP2_Time_T_set(&clocks_.tsu, (u64)(taiEnd + st.dt), 0, 1);
            check_timescale();
            PTP_UTC_STATE s = utcState();
            EXPECT_EQ(s.utc_offset, st.offset) << "dt " << st.dt;
            EXPECT_EQ(s.flags, st.flags) << "dt " << st.dt;
        }
    }
};

// The three flag sets the steps expect: no announcement, an inserted second and a deleted second.
// A deletion sets the announcement flag and the negative flag together.
constexpr u32 VALID = PTP_FLAG_MSK_UTC_VALID;
constexpr u32 INS = PTP_FLAG_MSK_UTC_VALID | PTP_FLAG_MSK_LS_ANN;
constexpr u32 DEL = PTP_FLAG_MSK_UTC_VALID | PTP_FLAG_MSK_LS_ANN | PTP_FLAG_MSK_LS_ANN_NEG;

TEST_F(LeapTest, InsertedSecondAtTheEndOf2016)
{
    // The offset changes when the inserted second begins (the old offset then
    // reads 00:00:00), not a second early at 23:59:59.
    testing::internal::CaptureStderr();
    // The announcement starts within the last hour: it is still off at dt -3600 and on at dt
    // -3598. At dt 1 the old offset would read 00:00:00, while the new one, 38, gives 23:59:59 a
    // second time, which is the inserted second. The flag goes in the same check.
    play("UTC Offset : 37\nLeap Second: 1\nLeap Date  : 2016-12-31\n", 2016, 12, 31, 37,
         {{-43200, 37, VALID},
          {-3600, 37, VALID},
          {-3598, 37, INS},
          {-1, 37, INS},
          {0, 37, INS},
          {1, 38, VALID},
          {6, 38, VALID}});
    testing::internal::GetCapturedStderr();
}

TEST_F(LeapTest, DeletedSecondAtTheEndOfJune)
{
    // 23:59:59 does not exist: the instant it would begin is the change.
    testing::internal::CaptureStderr();
    // At dt 0 the TAI value minus 36 is already 00:00:00, so the clock goes from 23:59:58 straight
    // to midnight.
    play("UTC Offset : 37\nLeap Second: -1\nLeap Date  : 2015-06-30\n", 2015, 6, 30, 37,
         {{-3600, 37, VALID}, {-1800, 37, DEL}, {-1, 37, DEL}, {0, 36, VALID}, {1, 36, VALID}});
    testing::internal::GetCapturedStderr();
}

TEST_F(LeapTest, LeapSecondZeroArmsAndDisarmsInOneCheck)
{
    testing::internal::CaptureStderr();
    // Half an hour before the date an announcement would normally be out. With a leap second of 0
    // neither the flags nor the offset may change, before or after the date.
    play("UTC Offset : 37\nLeap Second: 0\nLeap Date  : 2016-12-31\n", 2016, 12, 31, 37,
         {{-1800, 37, VALID}, {2, 37, VALID}});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(state().leap_armed, 0);
}

TEST_F(LeapTest, InvalidLeapDatesAreIgnored)
{
    // Each file breaks one rule: month 13, a day that is not the last of its month, 29 February in
    // a year without one, and a leap second of 5. The offset in the same file is still applied.
    const char *files[] = {
        "UTC Offset : 37\nLeap Second: 1\nLeap Date  : 2016-13-31\n",
        "UTC Offset : 37\nLeap Second: 1\nLeap Date  : 2016-12-30\n", // not a month's last day
        "UTC Offset : 37\nLeap Second: 1\nLeap Date  : 2015-02-29\n",
        "UTC Offset : 37\nLeap Second: 5\nLeap Date  : 2016-12-31\n",
    };
    for (const char *f : files) {
        // Forgets the record of the row before, so each file is judged, and reported, as a new
        // one.
        ptp2_mailbox_reset_state();
        testing::internal::CaptureStderr();
        play(f, 2016, 12, 31, 37, {{-1800, 37, VALID}, {-1799, 37, VALID}});
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("invalid leap second"), std::string::npos) << f;
        // Once per record, not once per second.
        EXPECT_EQ(err.find("invalid leap second"), err.rfind("invalid leap second")) << f;
    }
}

TEST_F(MailboxTest, LeapDateParsing)
{
    // Expected values are in the order year, month, day, leap second, UTC offset. Blanks around
    // the colon are optional, a one-digit month is accepted, text before the label and after the
    // number is ignored, and a value that is no number reads as 0. A comment line sets nothing.
    const struct {
        const char *text;
        PTP2_Timescale_T expect;
    } cases[] = {
        {"UTC Offset : 37\nLeap Second: 1\nLeap Date  : 2016-12-31\n", {2016, 12, 31, 1, 37}},
        {"UTC Offset:36\nLeap Date:2015-6-30\n", {2015, 6, 30, 0, 36}},
        {"UTC Offset : x\nLeap Second: -1\nLeap Date  : y\n", {0, 0, 0, -1, 0}},
        {"  xx UTC Offset : 35 trailing\n", {0, 0, 0, 0, 35}},
        {"# UTC Offset : 35\n", {0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        write(configFile("timescale"), c.text);
        PTP2_Timescale_T r{};
        testing::internal::CaptureStderr();
        // Returns 1 when there is a file, even if it holds nothing but a comment. A missing file
        // gives 0, as checked at the end.
        ASSERT_EQ(read_timescale_file(&r), 1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(memcmp(&r, &c.expect, sizeof r), 0)
            << c.text << " -> " << r.leap_year << "-" << r.leap_month << "-" << r.leap_day << " " << r.leap_second
            << " " << r.utc_offset;
    }
    // Reading does not take the file away, so it has to be removed by hand before testing the
    // missing case.
    unlink(configFile("timescale").c_str());
    PTP2_Timescale_T r{};
    EXPECT_EQ(read_timescale_file(&r), 0);
}

// ---- refclock_state ---------------------------------------------------------

TEST_F(MailboxTest, RefclockStateGivesTheClockQuality)
{
    // The clock interface's PTP timescale flag is 1 by default.
    const struct {
        const char *file;
        int telecom;
        const char *sim_class;
        const char *mode;
        const char *line;
    } cases[] = {
        {"Refclock sync: 0\n", 0, "0", "0", "TimeSource=0x0 clock_class=0x34 "},
        {"Refclock sync: 0\n", 1, "0", "0", "TimeSource=0x0 clock_class=0x6E "},
        {"Refclock sync: 1\nTime Source  : 32\nAccuracy     : 33\nClockVariance: 20000\n", 0, "0", "0",
         "TimeSource=0x20 clock_class=0x6  clock_accuracy=0x21 variance=0x4E20 timescale=1 traceable:1"},
        {"Refclock sync: 0\n", 0, "0", "0", "clock_class=0x7  "}, // synced before
        {"Refclock sync: 0\n", 1, "0", "0", "clock_class=0x68 "},
        {"Refclock sync: 1\n", 1, "0", "0", "clock_class=0x54 "},
        {"Refclock sync: 3\n", 0, "0", "0", "clock_class=0xF8 "},
        {"Refclock sync: 3\n", 1, "0", "0", "clock_class=0x6E "},
        {"Refclock sync: 1\n", 0, "9", "0", "clock_class=0x9 "},
        {"Refclock sync: 1\nTime Source  : 64\n", 0, "0", "2", "TimeSource=0x40 clock_class=0xF8  clock_accuracy=0xFE"},
        {"Refclock sync: 1\nTime Source  : x\n", 0, "0", "0", "TimeSource=0x60 "},
    };
    DebugCapture capture;
    for (const auto &c : cases) {
        // The value 2 selects the telecom set of clock classes, which is why the same file gives
        // different classes in paired rows.
        kvt_cfg_get_slot(0)->global.ptp_cfg_info.settings.opt_ext = c.telecom ? 2 : 0;
        kvt_cfg_set_value(0, KVT_G28_SIM_CLOCK_CLASS, c.sim_class);
        kvt_cfg_set_value(0, KVT_G00_PTP_MODE, c.mode);
        PTP2_Debug_setMask(PTP2_DBG_INFO | PTP2_CAT_GENERAL);
        write(configFile("refclock_state"), c.file);
        // Throws away what was logged so far, so the lines collected next come from this one read.
        capture.take();
        read_refclock_state();
        std::vector<std::string> got;
        for (const auto &l : capture.take())
            if (l.rfind("GENERAL: set clock quality: ", 0) == 0)
                got.push_back(l);
        // One file must set the clock quality exactly once.
        ASSERT_EQ(got.size(), 1u) << c.file;
        EXPECT_NE(got[0].find(c.line), std::string::npos) << c.file << " telecom " << c.telecom << ": " << got[0];
        EXPECT_FALSE(exists(configFile("refclock_state")));
        EXPECT_TRUE(exists(configFile("refclock_state.old")));
    }
    kvt_cfg_get_slot(0)->global.ptp_cfg_info.settings.opt_ext = 0;
    // Empties the capture first; otherwise lines from the loop could be counted for the read
    // without a file.
    capture.take();
    read_refclock_state(); // no file: nothing
    EXPECT_EQ(capture.count("GENERAL: set clock quality"), 0);
}

// ---- statistics -------------------------------------------------------------

TEST_F(MailboxTest, DailyStatisticsLinesRotationAndRestart)
{
    // The system clock stands still until the test moves it, so the expected lines can be compared
    // to the last character.
    clocks_.system.tv_sec = utcOf(2016, 12, 31, 23, 59, 0);
    write(logFile("ptp_stats_raw"), "raw\n");
    write(logFile("ptp_stats_raw.old"), "raw old\n");
    write(logFile("ptp_stats.notes"), "kept\n");
    write(logFile("ptp_stats.20161201"), "an earlier day\n");
    // A line is written on every 31st call. Thirty calls must leave no file, and the single call
    // after the loop writes the header and the first line.
    for (int i = 0; i < 30; ++i)
        write_ptp_stats();
    EXPECT_FALSE(exists(logFile("ptp_stats.20161231")));
    write_ptp_stats();
    auto day = lines(logFile("ptp_stats.20161231"));
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0], "# Day  Sec   Offset(out)  Pathdelay(out)   DAC     Offset(in)    Pathdelay(in)   Day/Time/TZ");
    // The line starts with the modified Julian day and the second of the day: 23:59:00 is 23 *
    // 3600 + 59 * 60 = 86340.
    EXPECT_EQ(day[1], "57753 86340 +0.000000000  +0.000000000  DAC:00000  +0.000000000  0.000000000  "
                      "20161231/23:59:00/UTC");
    EXPECT_EQ(read(logFile("ptp_stats")), read(logFile("ptp_stats.20161231")));
    EXPECT_FALSE(exists(logFile("ptp_stats.20161201"))); // a new day's file keeps only that day

    // Moves the clock by the 31 seconds that the next 31 calls stand for when called once a
    // second, hence 86340 + 31 = 86371 below.
    clocks_.system.tv_sec += 31;
    for (int i = 0; i < 31; ++i)
        write_ptp_stats();
    day = lines(logFile("ptp_stats.20161231"));
    ASSERT_EQ(day.size(), 3u);
    EXPECT_EQ(day[2].substr(0, 12), "57753 86371 ");

    // A new day: a new file with its header; the old day goes.
    clocks_.system.tv_sec = utcOf(2017, 1, 1, 0, 0, 30);
    for (int i = 0; i < 31; ++i)
        write_ptp_stats();
    EXPECT_FALSE(exists(logFile("ptp_stats.20161231")));
    day = lines(logFile("ptp_stats.20170101"));
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[1], "57754 00030 +0.000000000  +0.000000000  DAC:00000  +0.000000000  0.000000000  "
                      "20170101/00:00:30/UTC");

    // "Restart Statistic": the day's file starts again with its header.
    command("Restart Statistic\n");
    for (int i = 0; i < 31; ++i)
        write_ptp_stats();
    day = lines(logFile("ptp_stats.20170101"));
    // The earlier line is gone: the file holds the header and the one line written since the
    // restart, and the current file matches it.
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0][0], '#');
    EXPECT_EQ(read(logFile("ptp_stats")), read(logFile("ptp_stats.20170101")));
    // Only the daily files were ever removed.
    EXPECT_EQ(read(logFile("ptp_stats_raw")), "raw\n");
    EXPECT_EQ(read(logFile("ptp_stats_raw.old")), "raw old\n");
    EXPECT_EQ(read(logFile("ptp_stats.notes")), "kept\n");
    // The raw writer keeps its own restart request.
    EXPECT_TRUE(state().raw_restart);
}

// One thread reads the current file over and over while the test thread rewrites it. Each
// successful read must find a complete file, whatever the timing.
TEST_F(MailboxTest, ReadersOfTheCurrentStatisticsNeverSeeAPartialFile)
{
    clocks_.system.tv_sec = utcOf(2020, 2, 29, 12, 0, 0);
    const std::string current = logFile("ptp_stats");
    // Atomic because both threads use it. The two counters can be plain integers, as the test
    // thread looks at them after the join.
    std::atomic<bool> done{false};
    int reads = 0, partial = 0;
    std::thread reader([&] {
        while (!done.load()) {
            // The file does not exist until the first line is written, so a failed open is not
            // counted as a read.
            std::ifstream f(current);
            if (!f)
                continue;
            const std::string text{std::istreambuf_iterator<char>(f), {}};
            ++reads;
            // A complete file starts with the header's '#' and ends in a newline. An empty file
            // counts as partial too, which would catch a file that is truncated and then refilled.
            if (text.empty() || text[0] != '#' || text.back() != '\n')
                ++partial;
        }
    });
    for (int line = 0; line < 300; ++line)
        for (int call = 0; call < 31; ++call)
            write_ptp_stats();
    done.store(true);
    reader.join();
    // 300 rounds of 31 calls give 300 lines, and the header makes 301. The clock does not move, so
    // they all go into one day's file.
    EXPECT_EQ(lines(current).size(), 301u);
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";
}

TEST_F(MailboxTest, RawStatisticsRotateAfterTheirCount)
{
    clocks_.system.tv_sec = utcOf(2020, 2, 29, 12, 0, 0);
    // The raw writer is off until a count is set, so this call must not even create a file.
    write_ptp_stats_raw(); // count 0: nothing
    EXPECT_FALSE(exists(logFile("ptp_stats_raw")));
    command("Filter Statistic active:3\n");
    for (int i = 0; i < 3; ++i)
        write_ptp_stats_raw();
    auto raw = lines(logFile("ptp_stats_raw"));
    // The header does not count towards the limit: a count of 3 gives four lines. Unlike the daily
    // writer, this one writes a line on each call.
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_EQ(raw[0][0], '#');
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(raw[i], "58908 43200 +0.000000000  +0.000000000  DAC:00000  +0.000000000  0.000000000  "
                          "20200229/12:00:00/UTC");
    // The file is full, so the fourth call first moves it to ".old" and then starts a new one with
    // a header and one line.
    write_ptp_stats_raw();
    EXPECT_EQ(lines(logFile("ptp_stats_raw.old")), raw);
    EXPECT_EQ(lines(logFile("ptp_stats_raw")).size(), 2u);
    // A new count in the middle of a file: the files go, and the next line
    // starts a new file with its header and the new count.
    command("Filter Statistic active:2\n");
    EXPECT_FALSE(exists(logFile("ptp_stats_raw")));
    // With a count of 2, the first two calls fill one file and the third rotates it. That leaves 3
    // lines in the old file and 2 in the new one, headers included.
    for (int i = 0; i < 3; ++i)
        write_ptp_stats_raw();
    raw = lines(logFile("ptp_stats_raw.old"));
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0][0], '#');
    EXPECT_EQ(lines(logFile("ptp_stats_raw")).size(), 2u);
    // A count of 0 removes the files and switches the writer off, so the next call must not bring
    // the file back.
    command("Filter Statistic active:0\n");
    write_ptp_stats_raw();
    EXPECT_FALSE(exists(logFile("ptp_stats_raw")));
}

} // namespace

/*
 * Exercises the oscillator DAC calibration functions, the clock table reader and the version file
 * writer on real files. Each test runs in its own new directory below /tmp, which SetUp passes to
 * the configuration code, so that the calls taking no path work on current_tsu_dac_cal in there.
 * Expected log text is compared whole, since callers learn the cause of a failure from stderr and
 * get just a default or -1 back.
 */
#include "kvt_dac_cal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>

#include "kvt_cfg.h"
#include "kvt_log.h"

// The log lines compared below begin with this name.
const char *const kvt_program_name = "kvt_test";

namespace {

class DacCal : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kvt_dac_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        kvt_cfg_set_config_dir(dir_.c_str());
    }
    void TearDown() override
    {
        // Unset before the directory is deleted, so the configuration code is not left pointing at
        // a removed path.
        kvt_cfg_set_config_dir(nullptr);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string current() const { return dir_ + "/current_tsu_dac_cal"; }
    void put(const std::string &content)
    {
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before the next call reads it.
        std::ofstream(current(), std::ios::binary | std::ios::trunc) << content;
    }
    std::string dir_;
};

TEST_F(DacCal, WriteThenLoad)
{
    ASSERT_EQ(kvt_dac_cal_save_current(2100), 0);
    std::ifstream in(current(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "2100\n");
    EXPECT_EQ(kvt_dac_cal_load_current(), 2100u);
}

TEST_F(DacCal, UnreadableFilesGiveTheDefault)
{
    // Each case logs its own cause and then the shared line about the default, 2048. Only the
    // first line of a file counts: "\n2000\n" gives no data although a number follows. A minus
    // sign is refused rather than wrapped into a huge unsigned value.
    struct Case {
        const char *name;
        const char *content; // null: no file
        std::string log;
    } cases[] = {
        {"missing", nullptr,
         "kvt_test: Failed to open " + current() + " to read osc DAC cal: No such file or directory\n"},
        {"empty", "", "kvt_test: Failed to read osc DAC cal from file " + current() + ": no data\n"},
        {"empty first line", "\n2000\n", "kvt_test: Failed to read osc DAC cal from file " + current() + ": no data\n"},
        {"no number", "abc\n", "kvt_test: Failed to read osc DAC cal from file " + current() + ": no data\n"},
        {"negative", "-5\n", "kvt_test: Failed to read osc DAC cal from file " + current() + ": no data\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file. On the first pass there is none, and the failing
        // result does not matter.
        unlink(current().c_str());
        if (c.content != nullptr)
            put(c.content);
        testing::internal::CaptureStderr();
        EXPECT_EQ(kvt_dac_cal_load_current(), 2048u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.log + "kvt_test: Failed to load osc DAC cal, using default 2048 (0x0800)\n");
    }
}

TEST_F(DacCal, ReadKeepsTheValueOnFailureAndTakesTheFirstLine)
{
    // Starts at a value that is not in the file, so 1999 below can only come from the read.
    unsigned long v = 7;
    put("1999 trailing\n2500\n");
    EXPECT_EQ(kvt_dac_cal_read(&v, current().c_str()), 0);
    EXPECT_EQ(v, 1999u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvt_dac_cal_read(&v, (dir_ + "/none").c_str()), -1);
    // Ends the capture and drops the text; gtest allows one stderr capture at a time.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(v, 1999u);
}

TEST_F(DacCal, AFailedWriteIsReportedAndLeavesTheOldFile)
{
    put("1000\n");
    mkdir((dir_ + "/sub").c_str(), 0755);
    testing::internal::CaptureStderr();
    // A directory in the file's place: the rename cannot complete.
    EXPECT_EQ(kvt_dac_cal_write(5, (dir_ + "/sub").c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kvt_test: Failed to write osc DAC val 5 to file " + dir_ + "/sub\n");
    testing::internal::CaptureStderr();
    // The parent directory does not exist, so this fails at opening, with the system's reason in
    // the message, while the case above fails after that step.
    EXPECT_EQ(kvt_dac_cal_write(5, (dir_ + "/no/such").c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kvt_test: Failed to open file " + dir_ +
                                                          "/no/such to write osc DAC val 5: No such file or directory\n");
    EXPECT_EQ(kvt_dac_cal_load_current(), 1000u);
}

TEST_F(DacCal, ClockTable)
{
    // Two of the six lines are records. The comment, the line with too few fields, the id of 14
    // hex digits instead of 16 and the line with a 600-character name are passed over without
    // ending the read.
    const std::string path = dir_ + "/clocks";
    std::ofstream out(path);
    out << "# id name n a b\n"
        << "short line\n"
        << "001B19FFFE000001 gm1 3 1.5 -2.25\n"
        << "001b19fffe000002 gm2 -4 0 1e3\n"
        << "001B19FFFE0000 bad 1 1 1\n"
        << "001B19FFFE000003 " << std::string(600, 'w') << " 1 1 1\n";
    // Flushes the table to disk before the reader opens it.
    out.close();
    kvt_clock_table_rec recs[KVT_CLOCK_TABLE_MAX];
    ASSERT_EQ(kvt_clock_table_read(path.c_str(), recs, KVT_CLOCK_TABLE_MAX), 2);
    const u8 id2[8] = {0x00, 0x1B, 0x19, 0xFF, 0xFE, 0x00, 0x00, 0x02};
    EXPECT_EQ(memcmp(recs[1].clock_id, id2, 8), 0);
    EXPECT_EQ(recs[0].value, 3);
    EXPECT_DOUBLE_EQ(recs[0].b, -2.25);
    EXPECT_DOUBLE_EQ(recs[1].b, 1000.0);
    // The last argument caps the records stored: with room for one, the second valid line is not
    // counted. A file that cannot be opened gives -1, which differs from an empty result.
    EXPECT_EQ(kvt_clock_table_read(path.c_str(), recs, 1), 1);
    EXPECT_EQ(kvt_clock_table_read((dir_ + "/none").c_str(), recs, 1), -1);
}

} // namespace

namespace {

TEST_F(DacCal, VersionFile)
{
    const std::string path = dir_ + "/version";
    // The numbers are formatted on output: 0x1A2 becomes "1a2h", and 107 becomes "1.07", hundreds
    // before the point and two digits after it. The loopback interface has an all-zero hardware
    // address, which is reported as invalid.
    kvt_version_info info = {2, "v1.0", "012345678", "2.6.15", 0x1A2, 107, "ABC"};
    ASSERT_EQ(kvt_version_file_write(path.c_str(), &info, "lo"), 0);
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "ID: TSU2 Zozezod PTPv2 Module v1.0\nS/N: 012345678\nKernel Version: 2.6.15\n"
                       "lo: HWaddr 00:00:00:00:00:00 (** invalid)\nCPU Information:\nFPGA Version: 1a2h\n"
                       "Microctrl   : 1.07\nCustom Code : ABC\n");
    // With 105 the custom code line is left out, though info still holds "ABC": the
    // microcontroller version decides whether it is written.
    info.uc_version = 105;
    ASSERT_EQ(kvt_version_file_write(path.c_str(), &info, "lo"), 0);
    std::ifstream again(path);
    std::stringstream t;
    t << again.rdbuf();
    EXPECT_EQ(t.str().find("Custom Code"), std::string::npos);
    EXPECT_NE(t.str().find("Microctrl   : 1.05\n"), std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvt_version_file_write((dir_ + "/no/such").c_str(), &info, "lo"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kvt_test: Unable to create version file " + dir_ + "/no/such: No such file or directory\n");
}

} // namespace

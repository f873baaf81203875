// /config/tsu_config: defaults, the exact file, read-back, the old format,
// bad values and truncated files, each in a directory of its own.
#include "tsu_config.h"

#include "kvt_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

const char *const kvt_program_name = "kvt_test";

// Defined in host_blocks_c_check.c and built as C; extern "C" makes the C++ side look for the same
// unmangled name.
extern "C" int kvt_host_blocks_c_sizes(void);

namespace {

// The file the defaults give once "UCAP input for PPS" is disabled, typed from
// the format the module's file has always had.
const char default_file[] = R"(# Time Stamp Unit (TSU2) Configuration File

# Time Code Types for IRIG Mode:
# 0: B002+B122
# 1: B003+B123
# 4: AFNOR NF S87-500
# 5: IEEE 1344
IRIG Mode: 0
IRIG send local time: 0

IRIG TZDL-OFF Name        : UTC
IRIG TZDL-OFF Year        : ****
IRIG TZDL-OFF Offset Sign : +
IRIG TZDL-OFF Offset hour : 0
IRIG TZDL-OFF Offset min  : 0
IRIG TZDL-OFF Day         : 1
IRIG TZDL-OFF Month       : 1
IRIG TZDL-OFF Hour        : 0
IRIG TZDL-OFF Minute      : 0
IRIG TZDL-OFF Weekday     : 0

IRIG TZDL-ON  Name        : UTC
IRIG TZDL-ON  Year        : ****
IRIG TZDL-ON  Offset Sign : +
IRIG TZDL-ON  Offset hour : 0
IRIG TZDL-ON  Offset min  : 0
IRIG TZDL-ON  Day         : 1
IRIG TZDL-ON  Month       : 1
IRIG TZDL-ON  Hour        : 0
IRIG TZDL-ON  Minute      : 0
IRIG TZDL-ON  Weekday     : 0

# Output Modes:
#   0 : Idle
#   1 : 1PPS
#   2 : 10MHz
#   3 : IRIG

OUT0 Mode: 0
OUT0 inverted: 0
OUT0 enb. only if sync: 0
OUT0 shift: 0

OUT1 Mode: 0
OUT1 inverted: 0
OUT1 enb. only if sync: 0
OUT1 shift: 0

Enable outputs if sync: 1
#   0 : always directly after start up
#   1 : after synchronization only

UCAP0 inverted: 0
UCAP1 inverted: 0

# User capture input used in master mode to synchronize time
#   0, 1, or -1 to disable
UCAP input for PPS: -1
)";

// Binary mode keeps line ends as they are, so a comparison is exact to the byte. A missing file
// gives an empty string, so a test that must tell the two apart uses exists().
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The shift lies in the raw bytes of pout_data as a 32-bit number in the machine's byte order.
// memcpy reads it without relying on alignment.
i32 shift_of(const tsu_config &cfg, int record)
{
    i32 v;
    memcpy(&v, cfg.pout[record].pout_info.pout_settings.pout_data, sizeof v);
    return v;
}

// field is a byte offset within the half, not an index. The whole field is cleared first, and at
// most KVT_TZ_FIELD_LEN - 1 characters are copied, so it stays terminated and has no old text
// behind the end.
void set_field(tsu_config &cfg, int half, int field, const char *text)
{
    char *f = tsu_tz_field(cfg, half, field);
    memset(f, 0, KVT_TZ_FIELD_LEN);
    strncpy(f, text, KVT_TZ_FIELD_LEN - 1);
}

// What the file keeps of two configurations is the same.
void expect_same(const tsu_config &a, const tsu_config &b)
{
    // Whole records are compared, including bytes the file has no line for. Text fields must
    // therefore match behind their terminators too, which is why set_field() clears them.
    EXPECT_EQ(0, memcmp(a.pout, b.pout, sizeof a.pout));
    EXPECT_EQ(0, memcmp(&a.enable_flags, &b.enable_flags, sizeof a.enable_flags));
    EXPECT_EQ(0, memcmp(&a.irig_info, &b.irig_info, sizeof a.irig_info));
    EXPECT_EQ(0, memcmp(a.tzdl_text, b.tzdl_text, sizeof a.tzdl_text));
    EXPECT_EQ(a.gpout_mode, b.gpout_mode);
    EXPECT_EQ(a.ucap_inverted[0], b.ucap_inverted[0]);
    EXPECT_EQ(a.ucap_inverted[1], b.ucap_inverted[1]);
    EXPECT_EQ(a.ucap_pps, b.ucap_pps);
}

// Gives each test a directory of its own below /tmp, so tests cannot see each other's file.
class TsuConfigFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tsu_config_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/tsu_config";
    }
    void TearDown() override
    {
        unlink(path_.c_str());
        // A save that failed half way could leave its temporary file, and rmdir() works only on an
        // empty directory.
        unlink((path_ + ".tmp").c_str());
        rmdir(dir_.c_str());
    }

    // Loads a fresh configuration from text → what was logged.
    std::string load_text(const std::string &text, tsu_config &cfg)
    {
        write_file(path_, text);
        ::testing::internal::CaptureStderr();
        load_tsu_config(cfg, dir_.c_str());
        return ::testing::internal::GetCapturedStderr();
    }

    std::string dir_;
    std::string path_;
};

// The C side returns the sum of its six sizeof values, here 250. POUT_INFO_IDX is 82 bytes, the 80
// of POUT_INFO plus a two-byte index, so no padding may creep in.
TEST(HostBlocks, CAgreesOnTheSizes) { EXPECT_EQ(kvt_host_blocks_c_sizes(), 8 + 68 + 80 + 82 + 4 + 8); }

TEST_F(TsuConfigFile, MissingFileKeepsTheDefaultsAndCreatesNothing)
{
    tsu_config cfg{};
    ::testing::internal::CaptureStderr();
    // The result 0 means that no file was read. cfg is nevertheless filled with the defaults, so a
    // caller can go on with it.
    EXPECT_EQ(load_tsu_config(cfg, dir_.c_str()), 0);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Failed to open file " + path_ + " for reading: No such file or directory"), std::string::npos)
        << log;
    EXPECT_FALSE(exists(path_));

    EXPECT_EQ(cfg.ucap_pps, 0); // the start value, not the -1 of a file without the key
    EXPECT_EQ(cfg.gpout_mode, -1);
    EXPECT_EQ(cfg.irig_info.settings.icode, 0);
    EXPECT_EQ(cfg.irig_info.settings.flags, 0);
    // Bits 0, 1, 4 and 5 are set, the same four codes that the comment in the written file lists.
    EXPECT_EQ(cfg.irig_info.supp_codes, 0x33u);
    EXPECT_EQ(cfg.enable_flags.pulses, 0);
    // The third record differs from the two outputs in modes and flags, and it has no OUT line of
    // its own in the file.
    const u32 supp[] = {0x2811, 0x2811, 0x10};
    const u32 flags[] = {0x05, 0x05, 0x0C};
    const u16 modes[] = {0, 0, 4};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cfg.pout[i].idx, i);
        EXPECT_EQ(cfg.pout[i].pout_info.pout_settings.mode, modes[i]);
        EXPECT_EQ(cfg.pout[i].pout_info.pout_settings.mode_param, 20);
        EXPECT_EQ(cfg.pout[i].pout_info.pout_settings.flags, 0);
        EXPECT_EQ(cfg.pout[i].pout_info.supp_modes, supp[i]);
        EXPECT_EQ(cfg.pout[i].pout_info.flags, flags[i]);
    }
    for (int half : {KVT_TZ_HALF_ON, KVT_TZ_HALF_OFF}) {
        EXPECT_STREQ(tsu_tz_field(cfg, half, KVT_TZ_FIELD_NAME), "UTC");
        EXPECT_STREQ(tsu_tz_field(cfg, half, KVT_TZ_FIELD_YEAR), "****");
        EXPECT_STREQ(tsu_tz_field(cfg, half, KVT_TZ_FIELD_OFFS_SIGN), "+");
        EXPECT_STREQ(tsu_tz_field(cfg, half, KVT_TZ_FIELD_DAY), "1");
        EXPECT_STREQ(tsu_tz_field(cfg, half, KVT_TZ_FIELD_WEEKDAY), "0");
    }
}

TEST_F(TsuConfigFile, DefaultsWriteTheExactFile)
{
    tsu_config cfg{};
    tsu_config_defaults(cfg);
    // The defaults hold 0 here, while the expected text has the input disabled.
    cfg.ucap_pps = -1;
    ASSERT_EQ(save_tsu_config(cfg, dir_.c_str()), 1);
    EXPECT_EQ(read_file(path_), default_file);
    // No temporary file may be left next to the finished one.
    EXPECT_FALSE(exists(path_ + ".tmp"));
}

TEST_F(TsuConfigFile, TheExactFileReadsBackWithoutARewrite)
{
    tsu_config cfg{};
    std::string log = load_text(default_file, cfg);
    // "Saving upgraded" is the log text of a rewrite. A file that is already in the current format
    // must not be written again on each load.
    EXPECT_EQ(log.find("Saving upgraded"), std::string::npos) << log;
    EXPECT_EQ(cfg.ucap_pps, -1);
    EXPECT_EQ(read_file(path_), default_file);
}

// Sets values away from the defaults in each group of settings the file keeps. A field that is
// lost or mixed up on the way through the file then shows as a difference, where a default would
// hide it.
tsu_config custom_config()
{
    tsu_config cfg{};
    tsu_config_defaults(cfg);
    auto &out0 = cfg.pout[0].pout_info.pout_settings;
    auto &out1 = cfg.pout[1].pout_info.pout_settings;
    out0.mode = POUT_PER_SEC;
    out0.flags = POUT_INVERTED;
    // Negative on purpose: the sign has to survive being written as text and read back.
    i32 shift = -1500;
    memcpy(out0.pout_data, &shift, sizeof shift);
    out1.mode = POUT_TIMECODE;
    out1.flags = POUT_IF_SYNC_ONLY;
    // The file states this the other way round: pulses of 3 is written as "Enable outputs if sync:
    // 0", and 0 as 1.
    cfg.enable_flags.pulses = 3;
    cfg.irig_info.settings.icode = 5;
    cfg.irig_info.settings.flags = IFLAGS_SEND_LOCAL_TIME;
    set_field(cfg, KVT_TZ_HALF_OFF, KVT_TZ_FIELD_NAME, "CET");
    set_field(cfg, KVT_TZ_HALF_OFF, KVT_TZ_FIELD_OFFS_HOUR, "1");
    set_field(cfg, KVT_TZ_HALF_OFF, KVT_TZ_FIELD_DAY, "25");
    set_field(cfg, KVT_TZ_HALF_OFF, KVT_TZ_FIELD_MONTH, "10");
    set_field(cfg, KVT_TZ_HALF_OFF, KVT_TZ_FIELD_HOUR, "3");
    set_field(cfg, KVT_TZ_HALF_ON, KVT_TZ_FIELD_NAME, "CEST");
    set_field(cfg, KVT_TZ_HALF_ON, KVT_TZ_FIELD_OFFS_HOUR, "2");
    set_field(cfg, KVT_TZ_HALF_ON, KVT_TZ_FIELD_DAY, "25");
    set_field(cfg, KVT_TZ_HALF_ON, KVT_TZ_FIELD_MONTH, "3");
    set_field(cfg, KVT_TZ_HALF_ON, KVT_TZ_FIELD_HOUR, "2");
    // Only the ON half gets a year; the OFF half keeps "****", so exchanged halves would be
    // noticed.
    set_field(cfg, KVT_TZ_HALF_ON, KVT_TZ_FIELD_YEAR, "2026");
    cfg.gpout_mode = 2;
    cfg.ucap_inverted[1] = 1;
    cfg.ucap_pps = 1;
    return cfg;
}

TEST_F(TsuConfigFile, AWrittenFileReadsBackUnchanged)
{
    tsu_config cfg = custom_config();
    ASSERT_EQ(save_tsu_config(cfg, dir_.c_str()), 1);
    std::string written = read_file(path_);
    EXPECT_NE(written.find("OUT0 shift: -1500\n"), std::string::npos);
    // The GP-OUT line appears because gpout_mode is set. With the default of -1 the file has no
    // such line, as default_file shows.
    EXPECT_NE(written.find("GP-OUT Mode: 2\n\nUCAP0 inverted: 0\nUCAP1 inverted: 1\n"), std::string::npos);
    EXPECT_NE(written.find("IRIG TZDL-ON  Name        : CEST\n"), std::string::npos);
    EXPECT_NE(written.find("Enable outputs if sync: 0\n"), std::string::npos);

    tsu_config back{};
    ::testing::internal::CaptureStderr();
    // 1 reports that a file was read, in contrast to the 0 of a missing one.
    EXPECT_EQ(load_tsu_config(back, dir_.c_str()), 1);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Saving upgraded"), std::string::npos) << log;
    expect_same(cfg, back);
    // Loading must not have touched the file either.
    EXPECT_EQ(read_file(path_), written);
}

TEST_F(TsuConfigFile, TheShiftIsWrittenOnlyForPulseModes)
{
    tsu_config cfg = custom_config();
    // The record still holds the shift of -1500, but 10 MHz is not a pulse mode, so the file gets
    // 0. Switching back after a save and load would therefore not bring the old shift back.
    cfg.pout[0].pout_info.pout_settings.mode = POUT_10MHZ;
    ASSERT_EQ(save_tsu_config(cfg, dir_.c_str()), 1);
    EXPECT_NE(read_file(path_).find("OUT0 Mode: 2\nOUT0 inverted: 1\nOUT0 enb. only if sync: 0\nOUT0 shift: 0\n"),
              std::string::npos);
}

TEST_F(TsuConfigFile, TheOldFormatIsSwappedAndRewritten)
{
    tsu_config cfg{};
    // The "active" keys mark the old format. The PPS key is included so that its absence cannot be
    // the cause of the rewrite.
    std::string log = load_text("OUT0 active: 1\nOUT0 Mode: 1\nOUT0 inverted: 1\nOUT0 shift: 40\n"
                                "OUT1 active: 1\nOUT1 Mode: 2\nOUT1 enb. only if sync: 1\n"
                                "UCAP input for PPS: 0\n",
                                cfg);
    EXPECT_NE(log.find("TSU POUT configuration has been converted."), std::string::npos) << log;
    EXPECT_NE(log.find("Saving upgraded TSU output configuration"), std::string::npos) << log;
    // The old file's OUT0 is the output now called OUT1, and the other way round.
    EXPECT_EQ(cfg.pout[0].pout_info.pout_settings.mode, POUT_10MHZ);
    EXPECT_EQ(cfg.pout[0].pout_info.pout_settings.flags, POUT_IF_SYNC_ONLY);
    EXPECT_EQ(cfg.pout[1].pout_info.pout_settings.mode, POUT_PER_SEC);
    EXPECT_EQ(cfg.pout[1].pout_info.pout_settings.flags, POUT_INVERTED);
    // The shift moves with the mode and the flags: the old OUT0 had mode 1, inverted, shift 40,
    // and all three are now in record 1.
    EXPECT_EQ(shift_of(cfg, 1), 40);
    EXPECT_EQ(cfg.pout[0].idx, 0); // only the settings move
    EXPECT_EQ(cfg.ucap_pps, 0);

    std::string rewritten = read_file(path_);
    // The rewritten file must not contain the old keys, or the next load would swap the outputs
    // back.
    EXPECT_EQ(rewritten.find("active"), std::string::npos);
    tsu_config again{};
    ::testing::internal::CaptureStderr();
    load_tsu_config(again, dir_.c_str());
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("converted"), std::string::npos) << log;
    expect_same(cfg, again);
    EXPECT_EQ(read_file(path_), rewritten);
}

TEST_F(TsuConfigFile, AFileWithoutThePpsInputIsRewrittenDisabled)
{
    tsu_config cfg{};
    std::string log = load_text("IRIG Mode: 1\n", cfg);
    // A file that lacks the key gives -1, whereas a missing file leaves the default of 0. The -1
    // is then written out, so the next load finds the key.
    EXPECT_EQ(cfg.ucap_pps, -1);
    EXPECT_EQ(cfg.irig_info.settings.icode, 1);
    EXPECT_NE(log.find("Saving upgraded TSU output configuration"), std::string::npos);
    EXPECT_NE(read_file(path_).find("UCAP input for PPS: -1\n"), std::string::npos);
}

// One group of lines and what loading them must lead to: the values, the log text and whether the
// file is written again.
struct value_case {
    const char *name;
    const char *lines; // the file holds these and "UCAP input for PPS: 0"
    std::function<void(const tsu_config &)> check;
    const char *logged; // a text the load logs, or null
    bool rewritten;
};

class TsuConfigValues : public TsuConfigFile, public ::testing::WithParamInterface<value_case> {};

TEST_P(TsuConfigValues, ReadAsTheModuleReadsThem)
{
    const value_case &c = GetParam();
    tsu_config cfg{};
    // The PPS line is added to every case because a file without it is always rewritten. With it,
    // a rewrite can only come from the case's own lines.
    std::string log = load_text(std::string(c.lines) + "UCAP input for PPS: 0\n", cfg);
    c.check(cfg);
    if (c.logged) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    // Checked in both directions: a case that expects no rewrite fails if one happens.
    EXPECT_EQ(log.find("Saving upgraded TSU output configuration") != std::string::npos, c.rewritten) << log;
}

u16 mode0(const tsu_config &c) { return c.pout[0].pout_info.pout_settings.mode; }
u16 mode1(const tsu_config &c) { return c.pout[1].pout_info.pout_settings.mode; }

// An unsupported IRIG code falls back to 0, is logged and causes a rewrite: code 2 has a name but
// is not among the supported 0, 1, 4 and 5. For the number beyond int only the end of the message
// is compared, so the test does not depend on which number is printed.
const value_case value_cases[] = {
    {"SupportedIrigCode", "IRIG Mode: 5\n", [](auto &c) { EXPECT_EQ(c.irig_info.settings.icode, 5); }, nullptr, false},
    {"UnsupportedIrigCode", "IRIG Mode: 2\n", [](auto &c) { EXPECT_EQ(c.irig_info.settings.icode, 0); },
     "Configured IRIG code 2 (A002+A132) not supported. Falling back to B002+B122", true},
    {"IrigCodePastTheNames", "IRIG Mode: 40\n", [](auto &c) { EXPECT_EQ(c.irig_info.settings.icode, 0); },
     "Configured IRIG code 40 (unknown) not supported. Falling back to B002+B122", true},
    {"NegativeIrigCode", "IRIG Mode: -1\n", [](auto &c) { EXPECT_EQ(c.irig_info.settings.icode, 0); },
     "Configured IRIG code -1 (unknown) not supported", true},
    {"IrigCodeBeyondInt", "IRIG Mode: 99999999999\n", [](auto &c) { EXPECT_EQ(c.irig_info.settings.icode, 0); },
     "(unknown) not supported", true},
    {"IrigLocalTime", "IRIG send local time: 1\n",
     [](auto &c) { EXPECT_EQ(c.irig_info.settings.flags, IFLAGS_SEND_LOCAL_TIME); }, nullptr, false},
    {"EnableIfSyncOff", "Enable outputs if sync: 0\n", [](auto &c) { EXPECT_EQ(c.enable_flags.pulses, 3); },
     nullptr, false},
    {"EnableIfSyncOn", "Enable outputs if sync: 1\n", [](auto &c) { EXPECT_EQ(c.enable_flags.pulses, 0); },
     nullptr, false},
    {"GpOut", "GP-OUT Mode: 2\n", [](auto &c) { EXPECT_EQ(c.gpout_mode, 2); }, "Found GP Output configured: 2",
     false},
    {"ModeCodes", "OUT0 Mode: 3\nOUT1 Mode:2\n",
     [](auto &c) {
         EXPECT_EQ(mode0(c), POUT_TIMECODE);
         // This line had no blank after the colon, which must not matter.
         EXPECT_EQ(mode1(c), POUT_10MHZ);
     },
     nullptr, false},
    {"UnknownModeCode", "OUT0 Mode: 7\nOUT1 Mode: abc\n",
     [](auto &c) {
         // Unlike a bad IRIG code, an output mode that is unknown or no number becomes idle
         // without a log text being expected and without a rewrite.
         EXPECT_EQ(mode0(c), POUT_IDLE);
         EXPECT_EQ(mode1(c), POUT_IDLE);
     },
     nullptr, false},
    {"FlagsAndShift", "OUT1 inverted: 5\nOUT1 enb. only if sync: 1\nOUT1 shift: -250\n",
     [](auto &c) {
         // Any value other than 0 counts as set, so the 5 gives the plain inverted flag.
         EXPECT_EQ(c.pout[1].pout_info.pout_settings.flags, POUT_INVERTED | POUT_IF_SYNC_ONLY);
         EXPECT_EQ(shift_of(c, 1), -250);
         EXPECT_EQ(c.pout[0].pout_info.pout_settings.flags, 0);
     },
     nullptr, false},
    {"CaptureInversion", "UCAP1 inverted: 1\n",
     [](auto &c) {
         EXPECT_EQ(c.ucap_inverted[0], 0);
         EXPECT_EQ(c.ucap_inverted[1], 1);
     },
     nullptr, false},
    {"CommentLinesAreSkipped", "# IRIG Mode: 5\n#OUT0 Mode: 1\n",
     [](auto &c) {
         // A comment is recognised with or without a blank after the "#". If either line were
         // read, code 5 or mode 1 would appear here.
         EXPECT_EQ(c.irig_info.settings.icode, 0);
         EXPECT_EQ(mode0(c), POUT_IDLE);
     },
     nullptr, false},
    {"TextFieldLineEndsCut", "IRIG TZDL-ON  Name        : CEST \t\r\n",
     [](auto &c) { EXPECT_STREQ(tsu_tz_field(c, KVT_TZ_HALF_ON, KVT_TZ_FIELD_NAME), "CEST"); }, nullptr, false},
    {"TextFieldInnerBlanksKept", "IRIG TZDL-OFF Name:Central Time\n",
     [](auto &c) { EXPECT_STREQ(tsu_tz_field(c, KVT_TZ_HALF_OFF, KVT_TZ_FIELD_NAME), "Central Time"); }, nullptr,
     false},
    {"TextFieldAtMost19", "IRIG TZDL-OFF Offset hour : ABCDEFGHIJKLMNOPQRSTUVWXYZ\n",
     [](auto &c) {
         // A to S are 19 letters, which leaves room for the terminating zero. One more would run
         // into the minutes field behind it.
         EXPECT_STREQ(tsu_tz_field(c, KVT_TZ_HALF_OFF, KVT_TZ_FIELD_OFFS_HOUR), "ABCDEFGHIJKLMNOPQRS");
         EXPECT_STREQ(tsu_tz_field(c, KVT_TZ_HALF_OFF, KVT_TZ_FIELD_OFFS_MIN), "0"); // its neighbour is intact
     },
     nullptr, false},
    {"EmptyTextField", "IRIG TZDL-ON  Weekday     :\n",
     [](auto &c) { EXPECT_STREQ(tsu_tz_field(c, KVT_TZ_HALF_ON, KVT_TZ_FIELD_WEEKDAY), ""); }, nullptr, false},
};

// The generator takes the name of each case as the test's suffix, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Lines, TsuConfigValues, ::testing::ValuesIn(value_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TsuConfigFile, AnUnknownPpsInputIsDisabled)
{
    tsu_config cfg{};
    std::string log = load_text("UCAP input for PPS: 9\n", cfg);
    // Only 0, 1 and -1 are valid. The 9 is corrected in the file as well, so the next load has
    // nothing to repair.
    EXPECT_EQ(cfg.ucap_pps, -1);
    EXPECT_NE(log.find("Saving upgraded TSU output configuration"), std::string::npos) << log;
    EXPECT_NE(read_file(path_).find("UCAP input for PPS: -1\n"), std::string::npos);
}

// Every cut of a complete file loads, keeps every text field terminated, and
// leaves a file that reads back as it was loaded.
TEST_F(TsuConfigFile, EveryTruncationOfAFileLoadsSafely)
{
    tsu_config full = custom_config();
    ASSERT_EQ(save_tsu_config(full, dir_.c_str()), 1);
    std::string text = read_file(path_);
    // Cuts are made at every seventh byte, starting with an empty file at 0, so they also fall
    // within keys and numbers.
    for (size_t cut = 0; cut <= text.size(); cut += 7) {
        SCOPED_TRACE(cut);
        tsu_config cfg{};
        // Most cuts lose the PPS line at the end, so this load rewrites the file with the key. The
        // second load below reads that result and must neither change it nor differ from cfg.
        load_text(text.substr(0, cut), cfg);
        for (int half : {KVT_TZ_HALF_ON, KVT_TZ_HALF_OFF})
            for (int f = 0; f < 10; ++f)
                ASSERT_LT(strlen(tsu_tz_field(cfg, half, f * KVT_TZ_FIELD_LEN)), size_t{KVT_TZ_FIELD_LEN});
        tsu_config back{};
        ::testing::internal::CaptureStderr();
        load_tsu_config(back, dir_.c_str());
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("Saving upgraded"), std::string::npos) << log;
        expect_same(cfg, back);
    }
}

TEST_F(TsuConfigFile, AnUnwritableDirectoryIsLogged)
{
    tsu_config cfg = custom_config();
    // A directory that does not exist fails for every user, while permission bits would not stop
    // root.
    std::string missing = dir_ + "/none";
    ::testing::internal::CaptureStderr();
    // 0 means that nothing was saved, and 1 that the file is in place.
    EXPECT_EQ(save_tsu_config(cfg, missing.c_str()), 0);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Failed to open file " + missing + "/tsu_config for writing: No such file or directory"),
              std::string::npos)
        << log;
}

TEST_F(TsuConfigFile, ASaveReplacesTheWholeFile)
{
    // Longer than any configuration, so a save that only overwrote the beginning would leave a
    // tail of x behind.
    write_file(path_, std::string(5000, 'x'));
    tsu_config cfg{};
    tsu_config_defaults(cfg);
    cfg.ucap_pps = -1;
    ASSERT_EQ(save_tsu_config(cfg, dir_.c_str()), 1);
    EXPECT_EQ(read_file(path_), default_file);
}

TEST(TsuConfigCodes, OutputModesAndIrigNames)
{
    struct {
        u16 mode;
        i32 code;
    } const modes[] = {{POUT_IDLE, 0}, {POUT_PER_SEC, 1}, {POUT_10MHZ, 2}, {POUT_TIMECODE, 3}};
    for (auto m : modes) {
        // The codes in the file are not the POUT constants, so both directions are checked for
        // each pair.
        EXPECT_EQ(pout_mode_to_cfg(m.mode), m.code);
        EXPECT_EQ(cfg_to_pout_mode(m.code), m.mode);
    }
    // A mode without a code of its own is written as 0, and codes outside 0 to 3 read as idle, so
    // neither direction can fail.
    EXPECT_EQ(pout_mode_to_cfg(POUT_PER_MIN), 0);
    EXPECT_EQ(cfg_to_pout_mode(4), POUT_IDLE);
    EXPECT_EQ(cfg_to_pout_mode(-1), POUT_IDLE);
    EXPECT_STREQ(tsu_icode_name(0), "B002+B122");
    EXPECT_STREQ(tsu_icode_name(13), "IEEE C37.118");
    // A name does not mean that the code is supported: the name table reaches to 18, and the load
    // uses it to name a code it refuses.
    EXPECT_STREQ(tsu_icode_name(18), "A007+A137");
    EXPECT_STREQ(tsu_icode_name(19), "unknown");
    EXPECT_STREQ(tsu_icode_name(-1), "unknown");
}

} // namespace

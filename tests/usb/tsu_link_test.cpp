// The link as it runs on the board: the real link code over the board's
// libusb-0.1.so.4 (LD_LIBRARY_PATH puts it first) to the microcontroller
// model, served in this process on a socket of its own.
#include "tsu_config.h"
#include "tsu_usb.h"

#include "mcu_model.h"
#include "mcu_server.h"

#include "kvt_cfg.h"
#include "kvt_log.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <usb.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

const char *const kvt_program_name = "kvt_test";

namespace {

using bytes = std::vector<u8>;

// Filled in by the environment's SetUp and used by the tests as the configuration directory. It is
// empty before that, so it must not be read during static initialization.
std::string temp_dir;
// Borrowed pointers: the environment owns both objects. They are valid from its SetUp to its
// TearDown, so the table lambdas below may use them only when run, not when built.
mcu_model *model = nullptr;
mcu_server *server = nullptr;

// Drives the model directly, not over USB. A refused command fails the test without stopping it,
// and the reply is returned either way.
std::string command(const std::string &text)
{
    std::string reply;
    EXPECT_EQ(model->command(text, reply), 0) << text << ": " << reply;
    return reply;
}

// Builds the whole link once for the run: directory, socket, model, server, then the open device.
// State in the model therefore carries over from one test to the next, which is why tests put
// values back.
class LinkEnvironment : public ::testing::Environment {
public:
    ~LinkEnvironment() override
    {
        // A start-up test's child ends with exit(): the model and its server
        // belong to this process, and the child must neither stop the
        // server's threads nor remove its socket.
        if (getpid() != owner_) {
            (void)server_.release();
            (void)model_.release();
        }
    }
    void SetUp() override
    {
        char tmpl[] = "/tmp/tsu_link_test.XXXXXX";
        // mkdtemp writes the real name over the X's, so the template has to be a writable array
        // and not a string literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        temp_dir = tmpl;
        std::string socket = temp_dir + "/mcu.sock";
        // The path has to be in the environment, and the server listening on it, before
        // tsu_usb_open below brings the bus library into use.
        setenv("KVT_MCU_SOCKET", socket.c_str(), 1);
        mcu_model_options options;
        options.journal_path = temp_dir + "/journal";
        model_ = std::make_unique<mcu_model>(options);
        server_ = std::make_unique<mcu_server>(*model_);
        ASSERT_EQ(server_->start(socket), 0);
        model = model_.get();
        server = server_.get();

        Dl_info info{};
        // dladdr names the shared object that holds usb_init. A wrong library ends the setup here,
        // before any device is opened through it.
        ASSERT_NE(dladdr(reinterpret_cast<void *>(&usb_init), &info), 0);
        ASSERT_NE(std::string(info.dli_fname).find("usbshim"), std::string::npos)
            << "libusb came from " << info.dli_fname << ", not the board's bus: is LD_LIBRARY_PATH set?";
        // The calibration and tsu_config files that the tests write and expect are looked up in
        // this directory, so the run stays out of the real configuration.
        kvt_cfg_set_config_dir(temp_dir.c_str());
        ASSERT_EQ(tsu_usb_open(), 1);
    }
    void TearDown() override
    {
        // The server was built on a reference to the model, so its threads stop and it goes away
        // before the model does.
        server_->stop();
        server_.reset();
        model_.reset();
        // Only the variable's presence counts: even an empty value keeps the directory.
        if (!getenv("KVT_KEEP_TEST_DIR"))
            std::filesystem::remove_all(temp_dir);
    }

private:
    // Taken when the object is built, in the parent. A forked child inherits the stored number but
    // gets another one from getpid(), and the destructor tells the two apart by that.
    pid_t owner_ = getpid();
    std::unique_ptr<mcu_model> model_;
    std::unique_ptr<mcu_server> server_;
};

// Runs during static initialization, so the environment is registered before any test starts.
// GoogleTest takes ownership and deletes it; the pointer kept here must not be deleted.
const auto *const environment = ::testing::AddGlobalTestEnvironment(new LinkEnvironment);

// Takes the full year and a month from 1 to 12, while tm counts years from 1900 and months from 0:
// March 2026 becomes 126 and 2. timegm, unlike mktime, ignores the time zone of the machine
// running the test.
time_t utc(int year, int month, int day, int hour, int minute, int second)
{
    tm b{};
    b.tm_year = year - 1900;
    b.tm_mon = month - 1;
    b.tm_mday = day;
    b.tm_hour = hour;
    b.tm_min = minute;
    b.tm_sec = second;
    return timegm(&b);
}

// One half of a time zone rule, as the text the configuration holds: name and offset of that half,
// then when it begins. The minute of the change is not here because set_rules puts "0" for both
// halves.
struct rule_half {
    const char *name, *sign, *hour, *min, *day, *month, *at_hour, *weekday;
};

void set_rules(const rule_half &off, const rule_half &on)
{
    // Starting from the defaults keeps rules set by an earlier case from leaking into this one.
    tsu_config_defaults(tsu_cfg);
    for (auto [half, r] : {std::pair{KVT_TZ_HALF_OFF, off}, std::pair{KVT_TZ_HALF_ON, on}}) {
        // C++17 does not let a lambda capture a structured binding by name, so the init-capture
        // makes an ordinary copy of it.
        auto put = [half = half](int field, const char *text) {
            char *f = tsu_tz_field(tsu_cfg, half, field);
            // strncpy copies at most one byte less than the field, and the clearing guarantees
            // that the last byte is zero, so longer text is cut but still terminated.
            memset(f, 0, KVT_TZ_FIELD_LEN);
            strncpy(f, text, KVT_TZ_FIELD_LEN - 1);
        };
        put(KVT_TZ_FIELD_NAME, r.name);
        put(KVT_TZ_FIELD_OFFS_SIGN, r.sign);
        put(KVT_TZ_FIELD_OFFS_HOUR, r.hour);
        put(KVT_TZ_FIELD_OFFS_MIN, r.min);
        put(KVT_TZ_FIELD_DAY, r.day);
        put(KVT_TZ_FIELD_MONTH, r.month);
        put(KVT_TZ_FIELD_HOUR, r.at_hour);
        put(KVT_TZ_FIELD_MINUTE, "0");
        put(KVT_TZ_FIELD_WEEKDAY, r.weekday);
    }
    update_tz_rules();
}

void utc_rules()
{
    tsu_config_defaults(tsu_cfg);
    update_tz_rules();
}

void central_european_rules()
{
    // Weekday 0 is Sunday. In a month of 31 days the first Sunday from the 25th on is also the
    // last one, which is the European change day in both March and October.
    set_rules({"CET", "+", "1", "0", "25", "10", "3", "0"}, {"CEST", "+", "2", "0", "25", "3", "2", "0"});
}

void us_eastern_rules()
{
    // The first Sunday from 1 November on is the first of the month, and from 8 March on it is the
    // second: the American change days.
    set_rules({"EST", "-", "5", "0", "1", "11", "2", "0"}, {"EDT", "-", "4", "0", "8", "3", "2", "0"});
}

// With local set, the record depends on the rules in force at this moment, so a case must load its
// rules before calling this.
void send_sync(time_t t, bool local)
{
    u8 record[TSU_IRIG_RECORD_SIZE];
    make_irig_sync_time(record, t, local);
    EXPECT_EQ(tsu_write_irig_sync_time(record), 1);
}

struct packet_case {
    const char *name;
    // Called from the test body, not while the table is built, because the link does not exist
    // until the environment is set up.
    std::function<void()> send;
    bytes expected;          // the first packet
    size_t packets = 1;      // a write with a read-back sends two
};

class PacketTable : public ::testing::TestWithParam<packet_case> {};

// Each command reaches the microcontroller as exactly these 12 bytes.
TEST_P(PacketTable, ReachesTheMicrocontrollerByteForByte)
{
    const packet_case &c = GetParam();
    // Drops the packets of earlier tests, so that the count below covers this command alone.
    model->clear_history();
    c.send();
    auto history = model->history();
    // Must be fatal: with no packet received, history[0] below would read past the end of an empty
    // vector.
    ASSERT_EQ(history.size(), c.packets);
    EXPECT_EQ(history[0], c.expected);
    EXPECT_EQ(model->state().bad_checksum, 0u);
}

// Byte 0 is the checksum, byte 1 the command, and the other ten are payload, padded with zeros.
// The checksum is the low byte of 0x34 plus command plus payload: 0x34 + 0x19 + 0x08 = 0x55 for
// DAC value 2048. Byte order depends on the command: the DAC value and the UTC offset go high byte
// first, the IRIG settings and the DAC offset low byte first. DAC values outside 16 bits are
// clamped, so -5 goes out as 0 and 70000 as 0xFFFF.
const packet_case packet_cases[] = {
    {"Start", [] { EXPECT_EQ(tsu_usb_send_cmd_locked(TSU_CMD_START), 1); },
     {0x39, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"DacRead", [] { tsu_read_osc_dac(); }, {0x4E, 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"IrigSettings", [] { EXPECT_EQ(tsu_write_irig_settings(5), 1); },
     {0x4F, 0x16, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"IrigSettingsLittleEndian", [] { tsu_write_irig_settings(0x0102); },
     {0x4D, 0x16, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"DacWrite2048", [] { EXPECT_EQ(tsu_write_osc_dac(2048), 1); }, {0x55, 0x19, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"DacWrite2043", [] { tsu_write_osc_dac(2043); }, {0x4F, 0x19, 0x07, 0xFB, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"DacWriteBelowRange", [] { tsu_write_osc_dac(-5); }, {0x4D, 0x19, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"DacWriteAboveRange", [] { tsu_write_osc_dac(70000); }, {0x4B, 0x19, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"UtcOffsetWrite", [] { tsu_write_utc_offset(-2); }, {0x54, 0x23, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"DacOffsetWrite", [] {
         u32 word = 0;
         // The second packet is the DAC read whose reply fills word. Only the first, carrying the
         // offset, is compared with the table.
         tsu_write_osc_dac_offset(0x1234, &word);
     }, {0x8C, 0x12, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
    {"SyncTimeUtc",
     [] {
         utc_rules();
         // The payload is the record with each pair of bytes swapped: hour 12 and minute 34 leave
         // as 0x22 0x0C, second 56 and day 1 as 0x01 0x38. The 0x07 is Sunday.
         send_sync(utc(2026, 3, 1, 12, 34, 56), false);
     },
     {0x3C, 0x14, 0x22, 0x0C, 0x01, 0x38, 0x1A, 0x03, 0x00, 0x07, 0x55, 0x14}},
    {"SyncTimeUtcRulesLocal",
     [] {
         utc_rules();
         // The default rules have no offset, so asking for local time must give the same packet as
         // UTC.
         send_sync(utc(2026, 3, 1, 12, 34, 56), true);
     },
     {0x3C, 0x14, 0x22, 0x0C, 0x01, 0x38, 0x1A, 0x03, 0x00, 0x07, 0x55, 0x14}},
    {"SyncTimeCentralEuropeanSummer",
     [] {
         central_european_rules();
         // The offset travels in half hours, so two hours ahead is 0x04, and the hour byte is
         // already local: 0x0C.
         send_sync(utc(2026, 7, 1, 10, 0, 0), true); // a Wednesday, 12:00 CEST
     },
     {0xE6, 0x14, 0x00, 0x0C, 0x01, 0x00, 0x1A, 0x07, 0x04, 0x03, 0x55, 0x14}},
    {"SyncTimeCentralEuropeanWinter",
     [] {
         central_european_rules();
         send_sync(utc(2026, 1, 15, 10, 0, 0), true); // a Thursday, 11:00 CET
     },
     {0xEC, 0x14, 0x00, 0x0B, 0x0F, 0x00, 0x1A, 0x01, 0x02, 0x04, 0x55, 0x14}},
    {"SyncTimeWestOfUtc",
     [] {
         us_eastern_rules();
         // A negative offset is sent in two's complement: -10 becomes 0xF6.
         send_sync(utc(2026, 1, 15, 10, 0, 0), true); // 05:00 EST, offset -10 half hours
     },
     {0xDA, 0x14, 0x00, 0x05, 0x0F, 0x00, 0x1A, 0x01, 0xF6, 0x04, 0x55, 0x14}},
    {"SyncTimeRulesIgnoredWithoutLocal",
     [] {
         central_european_rules();
         send_sync(utc(2026, 3, 1, 12, 34, 56), false);
     },
     {0x3C, 0x14, 0x22, 0x0C, 0x01, 0x38, 0x1A, 0x03, 0x00, 0x07, 0x55, 0x14}},
};

// The case name becomes part of the test name, so it has to be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Commands, PacketTable, ::testing::ValuesIn(packet_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PacketLayer, Checksums)
{
    // In the last case each 0xFF counts as -1 modulo 256: 0x34 + 0x14 = 0x48, less 10, gives 0x3E.
    struct {
        u8 cmd;
        bytes payload;
        u8 checksum;
    } const cases[] = {
        {0x1A, {}, 0x4E},
        {0x05, {}, 0x39},
        {0x00, {}, 0x34},
        {0xCC, {}, 0x00}, // wraps to zero
        {0x14, bytes(10, 0xFF), static_cast<u8>(0x34 + 0x14 + 10 * 0xFF)},
    };
    for (const auto &c : cases) {
        // For the empty payloads data() may be null, so the size of zero has to be enough to keep
        // it from being read.
        tsu_usb_packet p = tsu_usb_make_packet(c.cmd, c.payload.data(), c.payload.size());
        EXPECT_EQ(p.checksum, c.checksum) << std::hex << int(c.cmd);
        // The packet already holds its checksum here, so an equal result shows that the checksum
        // byte is not added into its own sum.
        EXPECT_EQ(tsu_usb_checksum(p), c.checksum);
    }
    // More than ten payload bytes are never read past the packet.
    bytes eleven(11, 1);
    tsu_usb_packet p = tsu_usb_make_packet(0x19, eleven.data(), eleven.size());
    EXPECT_EQ(p.checksum, static_cast<u8>(0x34 + 0x19 + 10));
}

TEST(PacketLayer, SwapBytePairs)
{
    u8 even[] = {1, 2, 3, 4};
    swap_byte_pairs(even, sizeof even);
    EXPECT_EQ(bytes(even, even + 4), (bytes{2, 1, 4, 3}));
    u8 odd[] = {1, 2, 3};
    swap_byte_pairs(odd, sizeof odd);
    EXPECT_EQ(bytes(odd, odd + 3), (bytes{2, 1, 3})); // the last byte has no partner
}

// The record in its own order: hour, minute, second, day, month, two-digit year, weekday, offset.
// The weekday runs from Monday as 1 to Sunday as 7, unlike tm_wday, where Sunday is 0.
TEST(SyncRecord, FieldsBeforeTheSwap)
{
    u8 r[TSU_IRIG_RECORD_SIZE];
    make_irig_sync_time(r, utc(2099, 12, 31, 23, 59, 59), false); // a Thursday
    EXPECT_EQ(bytes(r, r + 10), (bytes{23, 59, 59, 31, 12, 99, 4, 0, 20, 0x55}));
    make_irig_sync_time(r, utc(2100, 1, 3, 0, 0, 0), false); // a Sunday
    EXPECT_EQ(bytes(r, r + 10), (bytes{0, 0, 0, 3, 1, 0, 7, 0, 20, 0x55}));
}

TEST(Dac, ReadBackFollowsTheWriteWithinTheModelsWidth)
{
    command("dac-bits 12");
    EXPECT_EQ(tsu_write_osc_dac(3000), 1);
    EXPECT_EQ(tsu_read_osc_dac(), 3000);
    tsu_write_osc_dac(0xFFFF);
    EXPECT_EQ(tsu_read_osc_dac(), 4095); // the microcontroller clamps to its own DAC
    EXPECT_EQ(model->state().dac, 4095);
    // The DAC value outlives the test, and a start-up test further down expects to read 2048.
    tsu_write_osc_dac(2048);
}

TEST(Dac, AFailedReadKeepsThePreviousValue)
{
    tsu_write_osc_dac(2100);
    ASSERT_EQ(tsu_read_osc_dac(), 2100);
    // Silences only the replies: the write of 1000 that follows still takes effect, as the last
    // read of this test shows. The failed read must therefore return 2100, the last value
    // received, and not the one last written.
    command("silent 1");
    tsu_write_osc_dac(1000);
    ::testing::internal::CaptureStderr();
    u16 value = tsu_read_osc_dac();
    std::string log = ::testing::internal::GetCapturedStderr();
    command("silent 0");
    EXPECT_EQ(value, 2100);
    EXPECT_NE(log.find("USB failed to receive (cmd: 1, sz: 2): "), std::string::npos) << log;
    EXPECT_EQ(tsu_read_osc_dac(), 1000);
    tsu_write_osc_dac(2048);
}

// A reply that comes after its read timed out is not taken for the reply of
// the next command.
TEST(Dac, ALateReplyIsNotTakenForTheNextOne)
{
    tsu_write_osc_dac(2100);
    ASSERT_EQ(tsu_read_osc_dac(), 2100);
    tsu_write_osc_dac(1500);
    command("late 700");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tsu_read_osc_dac(), 2100); // timed out: the value before
    ::testing::internal::GetCapturedStderr();
    command("late 0");
    // Without this pause the late reply might not have arrived yet when the next command goes out,
    // and the test would not exercise a stale reply.
    usleep(300000); // the late reply, 1500, is now waiting on the IN endpoint
    tsu_write_osc_dac(1600);
    // The three values tell the outcomes apart: 1500 would be the stale reply, 2100 another
    // timeout, and 1600 the right answer.
    EXPECT_EQ(tsu_read_osc_dac(), 1600);
    // A second, different command shows that the replies have not slipped by one, which would hand
    // it the answer to the DAC read.
    EXPECT_EQ(tsu_read_utc_offset(), model->state().utc_offset);
    tsu_write_osc_dac(2048);
}

TEST(Dac, OffsetWriteReadsTheDacBack)
{
    tsu_write_osc_dac(2222);
    u32 word = 0;
    // The word returned is the DAC value, 2222, and not the offset just written: the model keeps
    // the two apart.
    EXPECT_EQ(tsu_write_osc_dac_offset(7, &word), 1);
    EXPECT_EQ(word, 2222u);
    EXPECT_EQ(model->state().dac_offset, 7);
}

// Reads at most 256 bytes, plenty for the one-line files compared here. A missing file and an
// empty one both give an empty string.
std::string read_file(const std::string &path)
{
    std::string text;
    if (FILE *f = fopen(path.c_str(), "r")) {
        char buf[256];
        size_t n = fread(buf, 1, sizeof buf, f);
        text.assign(buf, n);
        fclose(f);
    }
    return text;
}

TEST(Dac, StartValueFromTheInitialCalibrationFile)
{
    std::string initial = temp_dir + "/initial_tsu_dac_cal";
    std::string current = temp_dir + "/current_tsu_dac_cal";
    // First half: with no initial file the default is used and written to both files. In the
    // second half an existing initial file decides, and the current file follows it.
    unlink(initial.c_str());
    u32 word = 0;
    ::testing::internal::CaptureStderr();
    tsu_init_osc_dac_from_file(&word);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(word, 2048u);
    EXPECT_NE(log.find("Failed to open " + initial + ": No such file or directory, using default DAC val 2048"),
              std::string::npos)
        << log;
    EXPECT_EQ(read_file(initial), "2048\n");
    EXPECT_EQ(read_file(current), "2048\n");

    FILE *f = fopen(initial.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("3000\n", f);
    fclose(f);
    model->clear_history();
    tsu_init_osc_dac_from_file(&word);
    EXPECT_EQ(word, 3000u);
    EXPECT_EQ(read_file(current), "3000\n");
    EXPECT_EQ(model->state().dac, 3000);
    // Exactly one packet, the DAC write, with no read-back. 3000 is 0x0BB8, and 0x34 + 0x19 + 0x0B
    // + 0xB8 = 0x110 leaves checksum 0x10.
    ASSERT_EQ(model->history().size(), 1u);
    EXPECT_EQ(model->history()[0], (bytes{0x10, 0x19, 0x0B, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0}));
    unlink(initial.c_str());
    unlink(current.c_str());
    tsu_write_osc_dac(2048);
}

// Text is accepted from 1 to 65533 and otherwise refused, where tsu_write_osc_dac would clamp.
// Text that is not a number is read as 0 and so refused as out of range; the log shows the number,
// then the text in brackets.
TEST(Dac, ValueFromText)
{
    struct {
        const char *text;
        int result;
        u32 word;
        const char *logged;
    } const cases[] = {
        {"3001", 1, 3001, "Setting osc DAC on TSU to 3001 (0x0BB9)"},
        {"1", 1, 1, "Setting osc DAC on TSU to 1 (0x0001)"},
        {"65533", 1, 65533, "Setting osc DAC on TSU to 65533 (0xFFFD)"},
        {"65534", 0, 7, "Not setting osc DAC on TSU to 65534 (65534): out of range"},
        {"0", 0, 7, "Not setting osc DAC on TSU to 0 (0): out of range"},
        {"-5", 0, 7, "Not setting osc DAC on TSU to -5 (-5): out of range"},
        {"many", 0, 7, "Not setting osc DAC on TSU to 0 (many): out of range"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A value no case sets, so a refused text can be seen to leave the caller's word alone.
        u32 word = 7;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(tsu_set_osc_dac_from_text(c.text, &word), c.result);
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(word, c.word);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    tsu_write_osc_dac(2048);
}

TEST(OfferedCommands, UtcOffsetAndText)
{
    tsu_write_utc_offset(-37);
    EXPECT_EQ(tsu_read_utc_offset(), -37);
    tsu_write_utc_offset(37);
    EXPECT_EQ(tsu_read_utc_offset(), 37);

    char text[40];
    // Filling the buffer first proves that the terminator at index 15 was written by the call: the
    // text has 15 characters and takes 16 bytes with its end.
    memset(text, 'x', sizeof text);
    EXPECT_EQ(tsu_read_text(text, sizeof text), 1);
    EXPECT_EQ(text[15], '\0');
    EXPECT_EQ(std::string(text), "KVT-TSU-MCU mod");
    char small[8];
    // Eight bytes cannot hold the text. The call fails but still leaves an empty string, so the
    // buffer is never left uninitialized for a caller that ignores the result.
    EXPECT_EQ(tsu_read_text(small, sizeof small), -1);
    EXPECT_EQ(small[0], '\0');
}

// A reply always belongs to its command: the sync-time writes of another
// thread never come between a DAC read and its reply.
TEST(Locking, AReplyIsNeverInterleavedWithAnotherWrite)
{
    // The model's count runs on across tests, so only its growth during this one matters.
    unsigned long before = model->state().interleaved;
    std::thread irig([] {
        // The content does not matter, only that these writes compete with the reads below. They
        // may fall between a DAC write and the following read, but not between a read command and
        // its reply.
        u8 record[TSU_IRIG_RECORD_SIZE] = {};
        for (int i = 0; i < 300; ++i)
            tsu_write_irig_sync_time(record);
    });
    int wrong = 0;
    for (int i = 0; i < 150; ++i) {
        // A new value each round makes a reply from an earlier round show up as wrong. The
        // highest, 2490, stays below the 12-bit limit of 4095 set earlier, so the model does not
        // clamp it.
        long v = 1000 + i * 10;
        tsu_write_osc_dac(v);
        wrong += tsu_read_osc_dac() != v;
    }
    irig.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(model->state().interleaved, before);
    tsu_write_osc_dac(2048);
}

// The start-up's open, reset and retry, and its end when the device stays away.
// Each runs in a child of this process; the model's requests are done before
// the fork, so the child holds no half-served copy of one.
class StartUp : public ::testing::Test {
protected:
    void SetUp() override { server->wait_idle(); }
    void TearDown() override
    {
        // Brings the device back for a test that detached it; without this the reopening below
        // would fail and so would the tests after it.
        command("attach");
        // The reset or the unplugging took this process's handle too.
        ASSERT_EQ(tsu_usb_open(), 1);
    }
};

TEST_F(StartUp, AClaimedDeviceIsResetAndOpenedOnTheSecondTry)
{
    // This process holds the interface, so the child's first claim fails.
    unsigned long resets = model->state().resets;
    // The child reports through its exit code: 3 for a working link, 4 for a wrong DAC value. Both
    // differ from 1, with which tsu_init ends the program when it finds no device.
    EXPECT_EXIT(
        {
            tsu_init();
            exit(tsu_read_osc_dac() == 2048 ? 3 : 4);
        },
        ::testing::ExitedWithCode(3),
        "Failed to open USB connection to TSU: resetting USB interface");
    // The child reached the model over the socket, so the effects are visible here in the parent.
    // Exactly one more reset means the second try succeeded.
    mcu_state s = model->state();
    EXPECT_EQ(s.resets, resets + 1);
    EXPECT_TRUE(s.started);
}

TEST_F(StartUp, NoDeviceEndsTheProgram)
{
    command("detach");
    // SetUp waited before the detach was sent, so the server has to be idle again before this
    // fork.
    server->wait_idle();
    // Even with no device the reset is tried first; only then comes the message between two rows
    // of 42 asterisks and exit code 1.
    EXPECT_EXIT(tsu_init(), ::testing::ExitedWithCode(1),
                "Failed to open USB connection to TSU: resetting USB interface.*"
                "\\*{42}.*Failed to open TSU USB device, exiting \\.\\.\\..*\\*{42}");
}

TEST_F(StartUp, SendsTheConfiguredIrigCodeThenStart)
{
    std::string dir = temp_dir;
    std::string path = dir + "/tsu_config";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("IRIG Mode: 4\nUCAP input for PPS: 0\n", f);
    fclose(f);
    // With the claim gone the child opens the device at once, without the reset path of the first
    // start-up test.
    command("detach"); // forget every handle, this process's claim too
    command("attach");
    // Cleared in the parent before the fork, so the history holds only what the child's tsu_init
    // sends.
    model->clear_history();
    server->wait_idle();
    EXPECT_EXIT(
        {
            tsu_init();
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    auto history = model->history();
    ASSERT_EQ(history.size(), 2u);
    // Mode 4 from the file arrives as the IRIG settings, 0x34 + 0x16 + 0x04 = 0x4E, and has to
    // come before Start.
    EXPECT_EQ(history[0], (bytes{0x4E, 0x16, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(history[1], (bytes{0x39, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(model->state().icode, 4);
}

} // namespace

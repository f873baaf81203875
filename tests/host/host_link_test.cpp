// The host link of kvtctrl against the board's host model: the start-up
// blocks, host commands and changes, and what malformed host requests do.
#include "host_fixture.h"

#include "ptp_krva_hw.h"

#include <chrono>
#include <thread>

using namespace host_test;

// Each test drives kvtctrl's host link from both ends: it queues requests on the board's host
// model, lets serve() pass them to handle_host_cmds(), and checks what came out. Serial number,
// oscillator and time take effect while they are served. Configuration blocks and the IRIG setting
// are only noted then, and need settle() followed by apply_host_changes(), in that order. Results
// are read from the blocks published to the host, the board's journal, the files under the
// temporary root and captured stderr. The globals ctrl, tsu_cfg and system_times carry state
// between these steps.
const char *const kvt_program_name = "kvt_test";

namespace {

class HostLinkTest : public HostFixture {
protected:
    // Handles whatever the host queued, as one pass of the "PCI updater" does.
    void serve() { handle_host_cmds(fd_, 200000); }
    // Must outlast the settle time that apply_host_changes() waits for after a write; a shorter
    // sleep would leave the change pending and fail the checks that follow.
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(650)); }
    std::string network_file() { return file("ptp2_network_configuration"); }
};

TEST_F(HostLinkTest, StartUpPublishesSerialOscAndBlocksInOrder)
{
    {
        // The inner block closes the stream, so the text is on disk before init_host_settings()
        // reads it. The serial has 17 characters, one more than is kept, so the cut shows.
        std::ofstream(root_ / "config" / "device_sernum") << "ABCDEFGHIJKLMNOPQ\n";
    }
    strcpy(ctrl.kernel_build_date, "20130304");
    ctrl.lan_if_info = {};
    ASSERT_EQ(init_host_settings(), 0);
    // The first 16 characters, sent with the NUL; the oscillator file is
    // created with the TCXO default.
    EXPECT_EQ(published(PC_CMD_SERNUM, "read-cmd"), hex_text("ABCDEFGHIJKLMNOP", 17));
    // Two octets, the type 02 and then the flags 00, matching "2,0x00" in the file.
    EXPECT_EQ(published(PC_CMD_OSC_TYPE, "read-cmd"), "0200");
    EXPECT_EQ(file("osc"), "# On-board oscillator type number, followed by\n# a hex flags byte (separated by a "
                           "comma).\n# Osc type 2: TCXO\n2,0x00\n");

    init_host_data_blocks(ctrl_cfg());
    // The journal is compared as a whole, so an extra, missing or reordered request fails. The
    // first two entries come from init_host_settings(): in=17 is 16 characters plus the NUL. Block
    // 0x0F is read before it is written back at the same 86 octets.
    const std::vector<std::string> want = {
        "WRITE_CMD code=0xF1 in=17 out=0 result=0",     "WRITE_CMD code=0xF5 in=2 out=0 result=0",
        "READ_BLOCK code=0x0F in=0 out=86 result=0",    "WRITE_BLOCK code=0x0F in=86 out=0 result=0",
        "WRITE_BLOCK code=0x09 in=8 out=0 result=0",    "WRITE_BLOCK code=0x13 in=246 out=0 result=0",
        "WRITE_CMD code=0x3D in=8 out=0 result=0",      "WRITE_BLOCK code=0x16 in=52 out=0 result=0",
        "WRITE_BLOCK code=0x18 in=20 out=0 result=0",   "WRITE_BLOCK code=0x1A in=68 out=0 result=0",
        "WRITE_BLOCK code=0x1B in=24 out=0 result=0",   "WRITE_BLOCK code=0x1C in=300 out=0 result=0",
    };
    EXPECT_EQ(host_requests(), want);
    EXPECT_EQ(published(PC_GPS_PTP_UC_MASTER_CFG_LIMITS), "0100faff0600faff0600faff06000000" + std::string(16, '0'));
    RECEIVER_INFO info;
    std::vector<u8> bytes;
    std::string h = published(PC_GPS_RECEIVER_INFO);
    // Two hex digits stand for one octet. Stopping on a wrong length, including the empty string
    // published() gives on a failed reply, keeps the loop below inside both h and info.
    ASSERT_EQ(h.size(), 2 * sizeof info);
    for (size_t i = 0; i < sizeof info; i++)
        reinterpret_cast<u8 *>(&info)[i] = static_cast<u8>(std::stoul(h.substr(2 * i, 2), nullptr, 16));
    // The kernel build date set at the top of the test comes back to the host in this field.
    EXPECT_STREQ(info.epld_name, "20130304");
}

TEST_F(HostLinkTest, SerialAndOscillatorFromTheHost)
{
    host("sernum ABCDEFGHIJKLMNOP");
    host("osc 12 0x5a");
    // One pass takes both commands and writes both files; no settle() is needed here.
    serve();
    EXPECT_EQ(file("device_sernum"), "ABCDEFGHIJKLMNOP\n");
    EXPECT_EQ(file("osc"), "# On-board oscillator type number, followed by\n# a hex flags byte (separated by a "
                           "comma).\n# Osc type 12: [unknown]\n12,0x5A\n");
    OSC_TYPE_INFO osc{};
    ASSERT_EQ(load_osc_cfg(&osc), 0);
    EXPECT_EQ(osc.osc_type, 0); // read back, a type above 10 counts as unknown
    EXPECT_EQ(osc.osc_flags, 0x5A);
}

TEST_F(HostLinkTest, TheHostsTimeSetsTheTsuInItsTimescale)
{
    load_tsudev();
    set_host_utc_offset(37);
    host("set-time 2026-03-01T12:34:56.50");
    testing::internal::CaptureStderr();
    serve();
    std::string log = testing::internal::GetCapturedStderr();
    // The line prints the microseconds in its nanosecond field, as it always did.
    EXPECT_NE(log.find("Setting TSU time: 2026-03-01 12:34:56 -> 1772368496.000500000 (UTC offs: +37)"),
              std::string::npos)
        << log;
    // The TSU runs ahead of UTC by the host offset: 1772368496 + 37 = 1772368533, and the .50 of
    // the command becomes 500000000 ns.
    PTP2_Time_T want{1772368533u, 500000000u, 1, {0, 0, 0}};
    auto sets = tsudev_ioctls(TSU_IOC_SET_TIME);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_NE(sets[0].find("in=" + hex_text(&want, sizeof want)), std::string::npos) << sets[0];
    // The model's clock runs on after it is set, hence the 50 ms of tolerance.
    EXPECT_NEAR(static_cast<double>(board_->clock().now_ns()), 1772368533.5e9, 50e6);
    ASSERT_EQ(system_times.size(), 1u);
    // The system clock gets plain UTC without the 37 seconds, and the fraction in microseconds.
    EXPECT_EQ(system_times[0].tv_sec, 1772368496);
    EXPECT_EQ(system_times[0].tv_usec, 500000);
    set_host_utc_offset(0);
}

TEST_F(HostLinkTest, WritesWithinTheSettleTimeAreAppliedTogether)
{
    // Blocks 24 and 26 announced in one read (two codes).
    IP4_SETTINGS ip{0x0A000002u, 0xFFFFFF00u, 0x0A0000FFu, 0x0A000001u, 0, 0};
    // Starting from the settings in force leaves domain_number as the only difference.
    PTP_CFG_SETTINGS ptp = ctrl_cfg()->global.ptp_cfg_info.settings;
    ptp.domain_number = 7;
    board_->command("host write-block 24 " + hex_text(&ip, sizeof ip));
    board_->command("host write-block 26 " + hex_text(&ptp, sizeof ptp));
    serve();
    // Called at once on purpose: both blocks have been read by now but must still be held back.
    apply_host_changes();
    EXPECT_EQ(ctrl_cfg()->network.ip4_settings.ip_addr, 0u) << "applied before the settle time";
    EXPECT_EQ(ctrl.network_changed, 0);
    settle();
    apply_host_changes();
    EXPECT_EQ(ctrl_cfg()->network.ip4_settings.ip_addr, 0x0A000002u);
    EXPECT_EQ(ctrl_cfg()->global.ptp_cfg_info.settings.domain_number, 7);
    EXPECT_NE(network_file().find("10.0.0.2"), std::string::npos) << network_file();
    EXPECT_EQ(ctrl.network_changed, 1);
    EXPECT_EQ(ctrl.ptp_changed, 0) << "the network restart restarts the daemon too";
}

TEST_F(HostLinkTest, IrigChangeRepeatingTheCurrentCodeOnlySaves)
{
    tsu_cfg.irig_info.settings = {3, 0};
    host("irig 3 0");
    serve();
    settle();
    testing::internal::CaptureStderr();
    apply_host_changes();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(file("tsu_config").find("IRIG Mode: 3"), std::string::npos);
    // Saving and sending are separate: the file is written even for a repeated code, while the log
    // must show no transfer.
    EXPECT_EQ(log.find("IRIG settings"), std::string::npos) << "the same code is not sent again: " << log;
    // An unsupported code keeps the current one.
    tsu_cfg.irig_info.supp_codes = 0x33;
    // 0x33 has bits 0, 1, 4 and 5 set, so code 6 is refused, yet the flags value 2 from the same
    // command is taken.
    host("irig 6 2");
    serve();
    settle();
    apply_host_changes();
    EXPECT_EQ(tsu_cfg.irig_info.settings.icode, 3);
    EXPECT_EQ(tsu_cfg.irig_info.settings.flags, 2);
}

TEST_F(HostLinkTest, TheIpv4StateIsSentWhenItChanges)
{
    // The "PCI updater" sends the state at its first pass: the remembered
    // address all ones never matches; an unchanged state is not sent again.
    strcpy(ctrl.ptp_if_name, "lo");
    // Cleared before the thread starts, because a flag still set would end its loop; setting it
    // again below is what lets join() return.
    kvt_stop_flag = 0;
    std::thread t([] { pci_updater_thread(nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    kvt_stop_flag = 1;
    t.join();
    std::string r = board_->command("host read-block 23");
    EXPECT_NE(r.find("0100007f"), std::string::npos) << r;
    EXPECT_NE(r.find("writes 1\n"), std::string::npos) << r;
}

// Malformed host requests: each leaves one log line and changes nothing.
TEST_F(HostLinkTest, MalformedHostRequestsChangeNothing)
{
    IP4_SETTINGS ip{0x0A000002u, 0xFFFFFF00u, 0x0A0000FFu, 0x0A000001u, 0, 0};
    const std::string good = hex_text(&ip, sizeof ip);
    struct Case {
        const char *name;
        std::vector<std::string> host;
        const char *log;
    };
    // A "fail" entry precedes the request it is meant to hit. A good block 24 is 20 octets, so the
    // short row has 10 and the oversized one 25; 136 digits are the 68 octets published at
    // start-up for 0x1A. In the raw times the first number is hundredths, the fourth the hour, the
    // fifth the day and the seventh the month.
    const Case cases[] = {
        {"short block", {"write-block 24 " + good.substr(0, 20)}, "Failed to read block 0x18"},
        {"oversized block", {"write-block 24 " + good + "0000000000"}, "Failed to read block 0x18"},
        {"whole PTP block for the settings", {"write-block 26 " + std::string(136, '0')}, "Failed to read block 0x1A"},
        {"failed read", {"fail 24", "write-block 24 " + good}, "Failed to read block 0x18"},
        {"unknown code", {"queue 0x7777"}, "*** PCI cmd code 0x7777 not handled"},
        {"failed serial number", {"fail 0x42", "sernum XYZ"}, "Failed to read command data 0x42"},
        {"failed offset", {"fail 0x62", "time-offset 5000"}, "Failed to read command data 0x62"},
        {"failed time", {"fail 0x10", "set-time 2026-03-01T12:00:00"}, "Failed to read command data 0x10"},
        {"month 13", {"set-time-raw 0 0 0 12 1 0 13 26 0"}, "Refused invalid host time"},
        {"February 30", {"set-time-raw 0 0 0 12 30 0 2 26 0"}, "Refused invalid host time"},
        {"hundredths 100", {"set-time-raw 100 0 0 12 1 0 3 26 0"}, "Refused invalid host time"},
        {"hour 24", {"set-time-raw 0 0 0 24 1 0 3 26 0"}, "Refused invalid host time"},
    };
    const std::string before = network_file();
    for (const Case &c : cases) {
        for (auto &l : c.host)
            host(l);
        testing::internal::CaptureStderr();
        serve();
        std::string log = testing::internal::GetCapturedStderr();
        // Every row is served before the next is queued, so exactly one newline means that its
        // request was neither dropped silently nor reported twice.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.name << ":\n" << log;
        EXPECT_NE(log.find(c.log), std::string::npos) << c.name << ":\n" << log;
    }
    // A block accepted by mistake would change nothing until the settle time is over, so the
    // checks below would prove little without this wait.
    settle();
    apply_host_changes();
    EXPECT_EQ(network_file(), before);
    EXPECT_EQ(ctrl_cfg()->network.ip4_settings.ip_addr, 0u);
    EXPECT_EQ(ctrl.network_changed, 0);
    EXPECT_EQ(ctrl.ptp_changed, 0);
    EXPECT_FALSE(std::filesystem::exists(root_ / "config" / "device_sernum"));
    EXPECT_TRUE(system_times.empty());
    HOST_TIME_OFFSET off;
    // 0 means no offset is waiting: the failed read of 0x62 must not leave one to be applied
    // later.
    EXPECT_EQ(take_host_time_offset(&off), 0);
}

} // namespace

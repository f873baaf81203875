/*
 * Tests the configuration store: loading and saving the global and network files, the imported
 * profiles, the role mapping and the small text helpers. The store keeps each setting twice, as a
 * binary record in a slot and as text by key, and the tests change one side or the file and then
 * check the others. The fixture gives the store a fresh directory and a runner that records
 * remount commands instead of running them, while stderr is captured to compare the log. Slot 0
 * and the loaded flags belong to the process and outlive a single test, so a test loads before it
 * edits or saves.
 */
#include "kvt_cfg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kvt_log.h"
#include "kvt_system.h"

// The store's log lines begin with this name, so the expected texts below all start with
// "kvt_test: ".
const char *const kvt_program_name = "kvt_test";

namespace {

// The commands the store asked for, in order. SetUp empties it, and tests clear it again before a
// step they want to judge alone.
std::vector<std::string> commands;

// Answers 0, the result of a command that succeeded, so the store carries on as if the remount had
// worked.
int record_command(const char *cmd)
{
    commands.push_back(cmd);
    return 0;
}

// Compared as whole strings, so the two blanks before the redirection matter.
const char *const remount_rw = "mount -o remount,rw /mnt/flash  2>/dev/null";
const char *const remount_ro = "mount -o remount,ro /mnt/flash  2>/dev/null";

// A file that cannot be opened reads as an empty string; tests that need the difference ask
// exists().
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates, so a table of cases can reuse one path without leftovers of a longer earlier content.
void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The label is the index into the key table. The text is the padded key without its colon, which
// the tests add when they build a line.
std::string key(kvt_cfg_label label)
{
    return kvt_cfg_keys[label].text;
}

// Reads the text form of device 0, not the record; the two can differ, as with a role that is not
// supported.
std::string value(kvt_cfg_label label)
{
    char v[KVT_CFG_VALUE_LEN];
    kvt_cfg_get_value(0, label, v, sizeof v);
    return v;
}

// Every test gets a configuration directory of its own; no command runs.
class CfgStore : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kvt_cfg_XXXXXX";
        // mkdtemp writes the final name into its argument, hence a writable array and not a string
        // literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        kvt_cfg_set_config_dir(dir_.c_str());
        previous_ = kvt_system_set_runner(record_command);
        // The vector is global, so the commands of the previous test must be dropped here.
        commands.clear();
    }
    void TearDown() override
    {
        kvt_system_set_runner(previous_);
        kvt_cfg_set_config_dir(nullptr);
        // One test turns the text form off; this process-wide switch has to be on again for the
        // next one.
        kvt_cfg_set_keep_text(1);
        std::string cmd = "rm -rf '" + dir_ + "'";
        // This calls the C library directly and not the store's runner, so the directory is really
        // removed.
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    std::string global_path() const { return path("ptp2_global_configuration"); }
    std::string network_path() const { return path("ptp2_network_configuration"); }

    // Loads under a stderr capture and returns what was logged.
    std::string logged(const std::function<void()> &action)
    {
        // GoogleTest allows one stderr capture at a time, so calls of logged() must not be nested.
        testing::internal::CaptureStderr();
        action();
        return testing::internal::GetCapturedStderr();
    }

    std::string dir_;
    // The runner that was installed before SetUp; TearDown puts it back.
    kvt_system_runner previous_ = nullptr;
};

// The golden files are written from the key tables and the file format
// alone, not by this code.
std::string golden(const char *name)
{
    // The directory is a macro set by the build.
    return read_file(std::string(KVT_CFG_GOLDEN_DIR) + "/" + name);
}

// The mere presence of a profile counts as an import: even an empty one makes the load save the
// file, and the load then returns 1 instead of 0.
TEST_F(CfgStore, EmptyProfileImportWritesTheDefaultFileAndDeletesTheProfile)
{
    write_file(path("ptp2_profile_default"), "");
    int rc = 0;
    std::string log = logged([&] { rc = kvt_cfg_load_global(0, nullptr); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(read_file(global_path()), golden("ptp2_global_configuration.default"));
    EXPECT_FALSE(exists(path("ptp2_profile_default")));
    // The temporary name beside the target must be gone once the save is complete.
    EXPECT_FALSE(exists(global_path() + ".tmp"));
    // The write and the deletion happen inside one read-write window.
    EXPECT_EQ(commands, (std::vector<std::string>{remount_rw, remount_ro}));
    EXPECT_NE(log.find("kvt_test: Saving upgraded PTP global configuration\n"), std::string::npos) << log;
    EXPECT_NE(log.find("kvt_test: Deleted old default config file " + path("ptp2_profile_default") + "\n"),
              std::string::npos)
        << log;
}

// Pins the memory layout of the default record octet by octet, in little-endian order. A field
// that is moved, resized or given another default fails here.
TEST_F(CfgStore, DefaultRecordBytes)
{
    kvt_global_cfg g;
    kvt_cfg_global_default(&g);
    const u8 *b = reinterpret_cast<const u8 *>(&g);
    // These are octets 0 to 71, up to the text checked next. Words stand low octet first: 0xFA
    // 0xFF is the 16-bit value -6, so the three repeated groups are the pairs -6 and 6.
    const u8 head[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80, 0x34, 0x07, 0x06, 0x06,
                       0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0, 0, 0, 0,
                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0x02, 0x00, 0x00, 0x00, 0xFA, 0xFF, 0x06, 0x00, 0xFA, 0xFF, 0x06, 0x00,
                       0xFA, 0xFF, 0x06, 0x00, 0x44, 0, 0, 0, 0x0A, 0, 0, 0, 0x06, 0, 0, 0,
                       0x03, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(b, head, sizeof head), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 72), "0.0.0.0");
    for (int i = 328; i < 338; ++i)
        EXPECT_EQ(b[i], 0xFF) << i;
    // Three 16-bit values, 0, 1 and 3, at octets 338 to 343; the same three stand in the head at
    // octets 14 to 19.
    const u8 intervals[] = {0x00, 0x00, 0x01, 0x00, 0x03, 0x00};
    EXPECT_EQ(memcmp(b + 338, intervals, sizeof intervals), 0);
    EXPECT_EQ(b[348], 0x3C);
    EXPECT_EQ(b[349], 0x00);
    for (int i = 350; i < 472; ++i)
        EXPECT_EQ(b[i], 0) << i;
}

// Defaults exist in two places, as text in the key table and as values in the default record.
// Rendering the record and comparing it key by key makes a change to only one of them fail.
TEST_F(CfgStore, TableDefaultsAreTheRenderingOfTheDefaultRecord)
{
    kvt_global_cfg g;
    kvt_cfg_global_default(&g);
    kvt_cfg_text text;
    memset(&text, 0, sizeof text);
    kvt_cfg_global_to_text(&g, &text);
    for (int i = 0; i < KVT_CFG_N_GLOBAL_KEYS; ++i)
        EXPECT_STREQ(text.value[i], kvt_cfg_keys[i].dflt) << kvt_cfg_keys[i].label;
    // All keys, network ones included, share one width. The test with the long host text relies on
    // it when it counts characters.
    for (int i = 0; i < KVT_CFG_N_KEYS; ++i)
        EXPECT_EQ(strlen(kvt_cfg_keys[i].text), size_t(KVT_CFG_KEY_TEXT_LEN)) << kvt_cfg_keys[i].label;
}

TEST_F(CfgStore, MissingFilesKeepDefaultsAndWriteNothing)
{
    std::string log = logged([&] {
        EXPECT_EQ(kvt_cfg_load_global(0, nullptr), 0);
        EXPECT_EQ(kvt_cfg_load_network(0, nullptr), 0);
    });
    EXPECT_EQ(log, "");
    EXPECT_TRUE(commands.empty());
    EXPECT_FALSE(exists(global_path()));
    EXPECT_FALSE(exists(network_path()));
    kvt_global_cfg g;
    kvt_cfg_global_default(&g);
    // The whole record is compared as raw octets, so any padding must match as well as the fields.
    EXPECT_EQ(memcmp(&kvt_cfg_get_slot(0)->global, &g, sizeof g), 0);
    EXPECT_EQ(value(KVT_G01_PTP_IS_SLAVE), "1");
    EXPECT_EQ(value(KVT_G14_ANN_INTV), "1");
    EXPECT_EQ(value(KVT_G17_UC_GM_CLOCK_ID), "FF:FF:FF:FF:FF:FF:FF:FF");
    // No network file still gives a usable TTL, in the record and in the text.
    const kvt_network_cfg &n = kvt_cfg_get_slot(0)->network;
    EXPECT_EQ(n.ttl, 5);
    EXPECT_EQ(value(KVT_N11_TTL), "5");
    EXPECT_EQ(n.ip4_settings.ip_addr, 0u);
    EXPECT_EQ(n.ip4_settings.broad_addr, 0u);
    EXPECT_EQ(value(KVT_N00_HOSTNAME), "");
}

// Mode 1 with slave 0 maps to role 3, which is not supported. The record falls back to role 0,
// while the text and the file keep what the user configured.
TEST_F(CfgStore, UnsupportedRoleStoresRoleZeroAndLeavesTheFile)
{
    const std::string content = key(KVT_G00_PTP_MODE) + ":1\n" + key(KVT_G01_PTP_IS_SLAVE) + ":0\n";
    write_file(global_path(), content);
    // The file is not rewritten, so a second load meets the same role and must give the same
    // warning again.
    for (int round = 0; round < 2; ++round) {
        // -2 is none of the results the loads give in these tests (-1, 0 and 1), so it cannot pass
        // for one.
        int rc = -2;
        std::string log = logged([&] { rc = kvt_cfg_load_global(0, nullptr); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(log, "kvt_test: Configured PTP role Unicast Master not supported. Falling back to Multicast Slave\n");
        EXPECT_EQ(kvt_cfg_get_slot(0)->global.ptp_cfg_info.settings.ptp_role, 0);
        EXPECT_EQ(value(KVT_G00_PTP_MODE), "1");
        EXPECT_EQ(value(KVT_G01_PTP_IS_SLAVE), "0");
    }
    EXPECT_EQ(read_file(global_path()), content);
    EXPECT_TRUE(commands.empty());
}

TEST_F(CfgStore, SupportedRolesLoadAsConfigured)
{
    struct Case {
        const char *mode, *slave;
        // The role expected in the record after any fallback. Mode 0 with slave 0, for instance,
        // maps to role 2 and, being unsupported, ends as 0.
        int role;
    } cases[] = {{"0", "1", 0}, {"1", "1", 1}, {"0", "0", 0}, {"2", "1", 0}, {"7", "1", 0}};
    for (const Case &c : cases) {
        write_file(global_path(), key(KVT_G00_PTP_MODE) + ":" + c.mode + "\n" + key(KVT_G01_PTP_IS_SLAVE) + ":" +
                                      c.slave + "\n");
        logged([&] { kvt_cfg_load_global(0, nullptr); });
        EXPECT_EQ(kvt_cfg_get_slot(0)->global.ptp_cfg_info.settings.ptp_role, c.role) << c.mode << c.slave;
    }
}

// Checks the mapping in both directions and the support test without any file. The directions are
// not exact inverses: role 8 gives mode 2 and slave 0, and that pair maps to role 4.
TEST_F(CfgStore, RoleMappingAndSupport)
{
    EXPECT_EQ(kvt_ptp_role_from_mode(0, 1), 0);
    EXPECT_EQ(kvt_ptp_role_from_mode(0, 0), 2);
    EXPECT_EQ(kvt_ptp_role_from_mode(1, 1), 1);
    EXPECT_EQ(kvt_ptp_role_from_mode(1, 0), 3);
    EXPECT_EQ(kvt_ptp_role_from_mode(2, 0), 4);
    // A negative mode gives role 0.
    EXPECT_EQ(kvt_ptp_role_from_mode(-1, 0), 0);
    struct Case {
        int role, mode, slave;
    } back[] = {{0, 0, 1}, {1, 1, 1}, {2, 0, 0}, {3, 1, 0}, {4, 2, 0}, {8, 2, 0}};
    for (const Case &c : back) {
        int mode = -1, slave = -1;
        kvt_ptp_role_to_mode(c.role, &mode, &slave);
        EXPECT_EQ(mode, c.mode) << c.role;
        EXPECT_EQ(slave, c.slave) << c.role;
    }
    PTP_CFG_INFO info;
    memset(&info, 0, sizeof info);
    info.supp_flags = KVT_CFG_SUPP_FLAGS;
    // The loop goes past both ends of the roles used above; with the store's own flags only 0 and
    // 1 pass.
    for (int role = -1; role <= 11; ++role)
        EXPECT_EQ(kvt_ptp_role_supported(role, &info), role == 0 || role == 1) << role;
    info.supp_flags = 1u << 12; // multicast-slave flag without the capability
    EXPECT_EQ(kvt_ptp_role_supported(0, &info), 0);
    // Even with all flags set role 9 is refused while role 8 is accepted, so the flags alone do
    // not decide.
    info.supp_flags = 0xFFFFFFFF;
    EXPECT_EQ(kvt_ptp_role_supported(9, &info), 0);
    EXPECT_EQ(kvt_ptp_role_supported(8, &info), 1);
}

// One load per case from a file of the given lines; each case checks the
// record, the text and the log.
TEST_F(CfgStore, EdgeCases)
{
    // The data holds NUL octets, so its case builds the string with an explicit size; from the
    // bare pointer it would end at the first NUL. By the expected log, the octets 0x01 and 0x02 in
    // front are trimmed and the line of NULs passes without a message.
    static const char garbage[] = "\x01\x02\xff\xfe garbage\n\0\0\0\nPTP Mode      ";
    const std::string g = global_path();
    const std::string n = network_path();
    struct Case {
        const char *name;
        // Selects both the file that is written and the loader that is called.
        bool network;
        std::string content;
        std::string log; // exactly what the load logs
        std::function<void()> check;
        // The members from here on have defaults, so an ordinary case leaves them out: the load
        // returns 0 and runs no command.
        int rc = 0;
        std::vector<std::string> cmds = {};  // the remounts it runs
        std::function<int()> action = nullptr; // in place of the plain load
    };
    // The parent directories do not exist, which gives errno 2 (ENOENT) when the file is opened
    // for writing.
    const std::string bad = dir_ + "/missing/dir/file";
    // Fetched once for all cases: the loads fill the slot in place, and the checks read it through
    // this pointer.
    const kvt_cfg_slot *slot = kvt_cfg_get_slot(0);
    const Case cases[] = {
        {"vlan in range", true,
         key(KVT_N08_VLAN_ENABLED) + ":1\n" + key(KVT_N09_VLAN_ID) + ":100\n" + key(KVT_N10_VLAN_PRIORITY) + ":5\n", "",
         [&] {
             EXPECT_EQ(slot->network.ip4_settings.flags, IP4_MSK_VLAN);
             // The priority stands in the top three bits and the id in the low twelve: 5 << 13 is
             // 0xA000, and id 100 is 0x64.
             EXPECT_EQ(slot->network.ip4_settings.vlan_cfg, 0xA064);
         }},
        {"vlan id 4096", true,
         key(KVT_N08_VLAN_ENABLED) + ":1\n" + key(KVT_N09_VLAN_ID) + ":4096\n" + key(KVT_N10_VLAN_PRIORITY) + ":0\n",
         "kvt_test: VLAN ID 4096 out of range (0..4095)\n",
         [&] {
             // 4096 is 0x1000 and needs a thirteenth bit. A value out of range turns the VLAN off
             // as a whole instead of being cut to fit.
             EXPECT_EQ(slot->network.ip4_settings.flags & IP4_MSK_VLAN, 0);
             EXPECT_EQ(slot->network.ip4_settings.vlan_cfg, 0);
         }},
        {"vlan id negative", true, key(KVT_N08_VLAN_ENABLED) + ":1\n" + key(KVT_N09_VLAN_ID) + ":-1\n",
         "kvt_test: VLAN ID -1 out of range (0..4095)\n",
         [&] { EXPECT_EQ(slot->network.ip4_settings.flags & IP4_MSK_VLAN, 0); }},
        {"vlan priority 8", true,
         key(KVT_N08_VLAN_ENABLED) + ":1\n" + key(KVT_N09_VLAN_ID) + ":7\n" + key(KVT_N10_VLAN_PRIORITY) + ":8\n",
         "kvt_test: VLAN priority 8 out of range (0..7)\n",
         [&] { EXPECT_EQ(slot->network.ip4_settings.vlan_cfg, 0); }},
        {"vlan disabled ignores its values", true, key(KVT_N08_VLAN_ENABLED) + ":0\n" + key(KVT_N09_VLAN_ID) + ":9999\n",
         "", [&] { EXPECT_EQ(slot->network.ip4_settings.flags, 0); }},
        {"ttl 0", true, key(KVT_N11_TTL) + ":0\n", "", [&] { EXPECT_EQ(slot->network.ttl, 5); }},
        {"ttl -1", true, key(KVT_N11_TTL) + ":-1\n", "",
         [&] {
             EXPECT_EQ(slot->network.ttl, 5);
             // The text is corrected together with the record, so a later save would not carry the
             // -1 on.
             EXPECT_EQ(value(KVT_N11_TTL), "5");
         }},
        {"ttl 64", true, key(KVT_N11_TTL) + ":64\n", "", [&] { EXPECT_EQ(slot->network.ttl, 64); }},
        {"address, netmask and broadcast", true,
         key(KVT_N04_IP_ADDR) + ":192.168.1.10\n" + key(KVT_N05_NETMASK) + ":255.255.255.0\n" + key(KVT_N06_GATEWAY) +
             ":192.168.1.1\n" + key(KVT_N07_DHCP) + ":1\n",
         "",
         [&] {
             EXPECT_EQ(slot->network.ip4_settings.ip_addr, 0xC0A8010Au);
             EXPECT_EQ(slot->network.ip4_settings.broad_addr, 0xC0A801FFu);
             EXPECT_EQ(slot->network.ip4_settings.gateway, 0xC0A80101u);
             EXPECT_EQ(slot->network.ip4_settings.flags, IP4_MSK_DHCP);
         }},
        {"unknown key", false, "PTP Mode:1\n", "kvt_test: Unknown config parm \"PTP Mode:1\" in file " + g + "\n",
         [&] { EXPECT_EQ(slot->global.ptp_cfg_info.settings.ptp_role, 0); }},
        {"key without colon", false, key(KVT_G04_DOMAIN_NUMBER) + "2\n", "",
         [&] { EXPECT_EQ(slot->global.ptp_cfg_info.settings.domain_number, 2); }},
        {"leading blanks removed, trailing kept", true, "   " + key(KVT_N00_HOSTNAME) + ":   board one  \r\n", "",
         [&] {
             // The blanks after the colon and the line end go, but the two trailing blanks belong
             // to the value.
             EXPECT_EQ(value(KVT_N00_HOSTNAME), "board one  ");
             EXPECT_STREQ(slot->network.hostname, "board one  ");
         }},
        {"comment only before trimming", false, "  # " + key(KVT_G04_DOMAIN_NUMBER) + ":3\n#" + key(KVT_G11_PRIORITY_1) + ":1\n",
         "kvt_test: Unknown config parm \"# " + key(KVT_G04_DOMAIN_NUMBER) + ":3\" in file " + g + "\n",
         [&] { EXPECT_EQ(slot->global.ptp_cfg_info.settings.priority_1, 128); }},
        {"grandmaster id 2", false, key(KVT_G20_PWR_GM_ID) + ":2\n", "",
         [&] { EXPECT_EQ(slot->global.power_profile.grandmaster_id, 0); }},
        {"grandmaster id 255", false, key(KVT_G20_PWR_GM_ID) + ":255\n", "",
         [&] { EXPECT_EQ(slot->global.power_profile.grandmaster_id, 0); }},
        {"grandmaster id 3", false, key(KVT_G20_PWR_GM_ID) + ":3\n", "",
         [&] { EXPECT_EQ(slot->global.power_profile.grandmaster_id, 3); }},
        {"grandmaster id 254", false, key(KVT_G20_PWR_GM_ID) + ":254\n", "",
         [&] {
             // With the neighbouring cases this fixes the range: 3 and 254 are stored as given,
             // while 2 and 255 are stored as 0.
             EXPECT_EQ(slot->global.power_profile.grandmaster_id, 254);
             EXPECT_EQ(value(KVT_G20_PWR_GM_ID), "254");
         }},
        {"no number reads as 0", false, key(KVT_G11_PRIORITY_1) + ":high\n", "",
         [&] { EXPECT_EQ(slot->global.ptp_cfg_info.settings.priority_1, 0); }},
        {"clock id with dashes, short", false, key(KVT_G17_UC_GM_CLOCK_ID) + ":00-1b-19\n", "",
         [&] {
             // Dashes separate as well as colons do, and the octets that are not given become 0.
             // The all-ones default must not show through in the last five.
             const u8 want[8] = {0x00, 0x1B, 0x19, 0, 0, 0, 0, 0};
             EXPECT_EQ(memcmp(slot->global.uc_master_info.settings.gm_clock_id, want, 8), 0);
             EXPECT_EQ(slot->global.uc_master_info.settings.gm_port_id, 0xFFFF);
         }},
        {"words in their order", false,
         key(KVT_G23_HQ_FILTER_ACTIVE) + ":5\n" + key(KVT_G24_HQ_FILTER_ACCURACY) + ":250\n" +
             key(KVT_G25_HQ_FILTER_FREQ_MODE) + ":1\n" + key(KVT_G26_PDSC_ACTIVE) + ":3\n" + key(KVT_G35_CLIENT_MGMT_INTV) +
             ":17\n",
         "",
         [&] {
             // The nine words are the end of the record, since 436 + 36 is 472. They are copied
             // out rather than read through a cast pointer, which keeps alignment and aliasing
             // rules.
             i32 w[9];
             memcpy(w, reinterpret_cast<const u8 *>(&slot->global) + 436, sizeof w);
             EXPECT_EQ(w[0], 1);
             EXPECT_EQ(w[1], 1);
             // The record's order is not the file's: 250 is the second line of the file but the
             // third word here. The 5 given for the first key has become 1.
             EXPECT_EQ(w[2], 250);
             EXPECT_EQ(w[3], 3);
             EXPECT_EQ(w[8], 17);
         }},
        {"flags", false,
         key(KVT_G06_TIMESCALE) + ":1\n" + key(KVT_G03_V1_HW_COMPAT) + ":1\n" + key(KVT_G33_ONE_STEP) + ":1\n" +
             key(KVT_G34_MGMT_MSGS_DISABLED) + ":1\n",
         "", [&] { EXPECT_EQ(slot->global.ptp_cfg_info.settings.flags, 0xC03u); }},
        {"garbage and a truncated key", false, std::string(garbage, sizeof garbage - 1),
         "kvt_test: Unknown config parm \"\xff\xfe garbage\" in file " + g +
             "\nkvt_test: Unknown config parm \"PTP Mode      \" in file " + g + "\n",
         [&] { EXPECT_EQ(slot->global.ptp_cfg_info.settings.priority_1, 128); }},
        {"ssh server found disabled", true, key(KVT_N13_SSHD_DISABLED) + ":1\n",
         "kvt_test: Found sshd disabled in cfg, forcing to enabled.\n"
         "kvt_test: Saving upgraded PTP network configuration\n",
         [&] {
             // The load changes the setting and saves it at once, hence the result 1 and one pair
             // of remounts.
             EXPECT_EQ(read_file(n), golden("ptp2_network_configuration.sshd"));
             EXPECT_EQ(slot->network.sshd_disabled, 0);
             EXPECT_EQ(value(KVT_N13_SSHD_DISABLED), "0");
         },
         1, {remount_rw, remount_ro}},
        {"unopenable path", false, "", "kvt_test: Failed to open global cfg file " + bad + " for device #0, errno: 2\n",
         [&] { EXPECT_FALSE(exists(bad)); }, -1, {remount_rw, remount_ro},
         [&] {
             // The load comes first because a save before any load is refused with another
             // message. The flash is set read-only again although the save fails.
             kvt_cfg_load_global(0, g.c_str());
             return kvt_cfg_save_global(0, bad.c_str());
         }},
        {"unopenable network path", true, "", "kvt_test: Failed to open net cfg file " + bad + " for device #0, errno: 2\n",
         [&] {}, -1, {remount_rw, remount_ro},
         [&] {
             // Same order for the network file, which has a loaded flag of its own.
             kvt_cfg_load_network(0, n.c_str());
             return kvt_cfg_save_network(0, bad.c_str());
         }},
    };
    // Save before load needs a process that never loaded: CfgStoreFresh.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A load starts from the defaults, so no case sees values of an earlier one: one case sets
        // priority 1 to 0, and the later garbage case finds 128 again.
        write_file(c.network ? n : g, c.content);
        // Without this the remounts of the previous case would be counted here.
        commands.clear();
        int rc = -2;
        std::string log = logged([&] {
            if (c.action)
                rc = c.action();
            else
                rc = c.network ? kvt_cfg_load_network(0, n.c_str()) : kvt_cfg_load_global(0, g.c_str());
        });
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(commands, c.cmds);
        // Runs after the capture has ended, so failure messages are not swallowed.
        c.check();
    }
}

// The later source wins for each key: global file, then default profile, then unicast profile. The
// domain goes 1, 2, 3 and ends as 3, while priorities 10 and 20 stay because no later source names
// them.
TEST_F(CfgStore, ProfilesApplyInOrderAndOnlyWithTheDefaultPath)
{
    write_file(global_path(), key(KVT_G04_DOMAIN_NUMBER) + ":1\n" + key(KVT_G11_PRIORITY_1) + ":10\n");
    write_file(path("ptp2_profile_default"), key(KVT_G04_DOMAIN_NUMBER) + ":2\n" + key(KVT_G12_PRIORITY_2) + ":20\n");
    write_file(path("ptp2_profile_unicast"), key(KVT_G04_DOMAIN_NUMBER) + ":3\n");
    // An explicit path is no default load: the profiles stay untouched.
    logged([&] { EXPECT_EQ(kvt_cfg_load_global(0, global_path().c_str()), 0); });
    EXPECT_TRUE(exists(path("ptp2_profile_default")));
    EXPECT_EQ(kvt_cfg_get_slot(0)->global.ptp_cfg_info.settings.domain_number, 1);

    std::string log = logged([&] { EXPECT_EQ(kvt_cfg_load_global(0, nullptr), 1); });
    const PTP_CFG_SETTINGS &s = kvt_cfg_get_slot(0)->global.ptp_cfg_info.settings;
    EXPECT_EQ(s.domain_number, 3);
    EXPECT_EQ(s.priority_1, 10);
    EXPECT_EQ(s.priority_2, 20);
    EXPECT_FALSE(exists(path("ptp2_profile_default")));
    EXPECT_FALSE(exists(path("ptp2_profile_unicast")));
    EXPECT_NE(log.find("Setting config parm \"" + key(KVT_G04_DOMAIN_NUMBER) + "\": \"3\""), std::string::npos) << log;
    EXPECT_NE(log.find("Deleted old unicast profile file " + path("ptp2_profile_unicast")), std::string::npos);
    // The saved file carries the imported values; the next load needs no save.
    commands.clear();
    // The profiles are gone by now, so the 3 can only come from the saved file.
    logged([&] { EXPECT_EQ(kvt_cfg_load_global(0, nullptr), 0); });
    EXPECT_EQ(kvt_cfg_get_slot(0)->global.ptp_cfg_info.settings.domain_number, 3);
    EXPECT_TRUE(commands.empty());
}

// The profile may be deleted only after its values are safely in the new file; otherwise a failed
// save would lose them.
TEST_F(CfgStore, AFailedUpgradeSaveKeepsTheProfile)
{
    // A directory where the file should be: the new file cannot replace it.
    ASSERT_EQ(mkdir(global_path().c_str(), 0755), 0);
    write_file(path("ptp2_profile_default"), key(KVT_G04_DOMAIN_NUMBER) + ":2\n");
    std::string log = logged([&] { EXPECT_EQ(kvt_cfg_load_global(0, nullptr), -1); });
    // errno 21 is EISDIR on Linux, the answer to replacing a directory with a file.
    EXPECT_NE(log.find("kvt_test: Failed to write global cfg file " + global_path() + " for device #0, errno: 21\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(exists(path("ptp2_profile_default")));
    // A failed save also removes its temporary file and closes the read-write window.
    EXPECT_FALSE(exists(global_path() + ".tmp"));
    EXPECT_EQ(commands, (std::vector<std::string>{remount_rw, remount_ro}));
}

TEST(CfgStoreFresh, SaveBeforeLoadIsRefused)
{
    // The loaded flags live for the whole process: the threadsafe death-test
    // style runs this in a freshly started copy of the test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [] {
        kvt_system_set_runner(record_command);
        int g = kvt_cfg_save_global(0, "/nonexistent");
        int n = kvt_cfg_save_network(0, "/nonexistent");
        // The child reports through its exit code: 0 only when both saves gave -1 and nothing was
        // remounted. _exit leaves at once, without running the destructors of the test program.
        _exit(g == -1 && n == -1 && commands.empty() ? 0 : 1);
    };
    // The pattern is matched against the child's stderr and holds both messages in the order of
    // the calls.
    EXPECT_EXIT(body(), testing::ExitedWithCode(0),
                "kvt_test: Routine to save global cfg called before cfg has been loaded\n"
                "kvt_test: Routine to save network cfg called before cfg has been loaded\n");
}

// Takes the round trip from record to file and back. The fields are edited in the record directly,
// and the two save calls render them to text themselves.
TEST_F(CfgStore, ValuesSurviveSaveAndReload)
{
    logged([&] { kvt_cfg_load_all(0, dir_.c_str()); });
    kvt_cfg_slot *slot = kvt_cfg_get_slot(0);
    slot->global.ptp_cfg_info.settings.selected_presets = 3;
    slot->global.ptp_cfg_info.settings.opt_ext = 2;
    slot->global.ptp_cfg_info.settings.domain_number = 4;
    slot->global.uc_master_info.settings.fix_offset = -1234;
    const u8 id[8] = {0x00, 0x1B, 0x19, 0xFF, 0xFE, 0x01, 0x02, 0x0A};
    memcpy(slot->global.uc_master_info.settings.gm_clock_id, id, 8);
    strcpy(slot->network.hostname, "ptp-board");
    slot->network.nameserver_1 = 0x0A000001;
    slot->network.ip4_settings.flags = IP4_MSK_VLAN | IP4_MSK_DHCP;
    // 7 << 13 is 0xE000, and id 10 adds 0x000A.
    slot->network.ip4_settings.vlan_cfg = 0xE00A; // id 10, priority 7
    strcpy(slot->network.ipv6_addr, "fe80::1");
    slot->network.ipv6_mode = 2;
    ASSERT_EQ(kvt_cfg_save_global(0, global_path().c_str()), 0);
    ASSERT_EQ(kvt_cfg_save_network(0, network_path().c_str()), 0);
    // Copied after the saves, because a save can itself change the record, as it does when it
    // aligns the intervals.
    const kvt_cfg_slot saved = *slot;
    // Zeroing the slot ensures that what is compared below was read from the files.
    memset(slot, 0, sizeof *slot);
    logged([&] { kvt_cfg_load_all(0, dir_.c_str()); });
    EXPECT_EQ(memcmp(&slot->global, &saved.global, sizeof saved.global), 0);
    EXPECT_STREQ(slot->network.hostname, "ptp-board");
    EXPECT_EQ(slot->network.nameserver_1, 0x0A000001u);
    EXPECT_EQ(slot->network.nameserver_2, 0u);
    EXPECT_EQ(value(KVT_N03_NAMESERVER_2), "");
    EXPECT_EQ(slot->network.ip4_settings.flags, IP4_MSK_VLAN | IP4_MSK_DHCP);
    EXPECT_EQ(slot->network.ip4_settings.vlan_cfg, 0xE00A);
    EXPECT_STREQ(slot->network.ipv6_addr, "fe80::1");
    EXPECT_EQ(slot->network.ipv6_mode, 2);
    EXPECT_EQ(value(KVT_G17_UC_GM_CLOCK_ID), "00:1B:19:FF:FE:01:02:0A");
    EXPECT_EQ(value(KVT_G31_SELECTED_PROFILE), "3");
    EXPECT_EQ(value(KVT_G19_FEATURE_PRESETS), "2");
}

// Host text comes from outside the store and may look like a configuration line. It must come back
// as one value and must not change the slave setting.
TEST_F(CfgStore, ALongHostTextCannotSetAnotherKey)
{
    logged([&] { kvt_cfg_load_all(0, dir_.c_str()); });
    kvt_cfg_slot *slot = kvt_cfg_get_slot(0);
    // 156 characters, then a whole key line: the 199 characters of a full value.
    std::string host = std::string(156, 'h') + key(KVT_G01_PTP_IS_SLAVE) + "0";
    ASSERT_EQ(host.size(), 199u);
    strcpy(slot->global.uc_master_info.settings.gm_host, host.c_str());
    ASSERT_EQ(kvt_cfg_save_global(0, global_path().c_str()), 0);
    memset(slot, 0, sizeof *slot);
    std::string log = logged([&] { kvt_cfg_load_global(0, global_path().c_str()); });
    EXPECT_EQ(log, "");
    // 1 is the default; a 0 would mean that the tail of the host text had been taken for a key.
    EXPECT_EQ(value(KVT_G01_PTP_IS_SLAVE), "1");
    EXPECT_EQ(value(KVT_G18_UC_GM_HOST), host);
    EXPECT_EQ(std::string(slot->global.uc_master_info.settings.gm_host), host);

    // A hand-made line far longer than any value: the value is cut, the rest dropped.
    write_file(global_path(), key(KVT_G18_UC_GM_HOST) + ":" + std::string(500, 'x') + key(KVT_G04_DOMAIN_NUMBER) +
                                  ":3\n" + key(KVT_G11_PRIORITY_1) + ":9\n");
    log = logged([&] { kvt_cfg_load_global(0, global_path().c_str()); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(value(KVT_G18_UC_GM_HOST), std::string(199, 'x'));
    // The domain text within the long line is dropped with the rest of it, yet the next real line
    // is still read: priority 1 becomes 9.
    EXPECT_EQ(slot->global.ptp_cfg_info.settings.domain_number, 0);
    EXPECT_EQ(slot->global.ptp_cfg_info.settings.priority_1, 9);
}

// Both fields are filled to their last octet, so the save must stop by size and not search for a
// NUL. Each name is cut to 199 characters, but only the grandmaster's cut is logged.
TEST_F(CfgStore, AHostNameWithoutItsNulIsCut)
{
    logged([&] { kvt_cfg_load_all(0, dir_.c_str()); });
    kvt_cfg_slot *slot = kvt_cfg_get_slot(0);
    memset(slot->global.uc_master_info.settings.gm_host, 'g', 256);
    memset(slot->network.hostname, 'n', 256);
    std::string log = logged([&] {
        EXPECT_EQ(kvt_cfg_save_global(0, global_path().c_str()), 0);
        EXPECT_EQ(kvt_cfg_save_network(0, network_path().c_str()), 0);
    });
    EXPECT_EQ(log, "kvt_test: Warning: grandmaster hostname truncated to 199 characters\n");
    EXPECT_EQ(value(KVT_G18_UC_GM_HOST), std::string(199, 'g'));
    EXPECT_EQ(value(KVT_N00_HOSTNAME), std::string(199, 'n'));
}

// The intervals are held twice in the record, in the PTP settings and in the unicast master
// settings. A save finds the side that was changed and copies it to the other, so both and the
// text agree afterwards.
TEST_F(CfgStore, HostIntervalChangesReachTheFile)
{
    logged([&] { kvt_cfg_load_all(0, dir_.c_str()); });
    kvt_cfg_slot *slot = kvt_cfg_get_slot(0);
    // The host's PTP settings change the sync interval.
    slot->global.ptp_cfg_info.settings.sync_intv = -3;
    ASSERT_EQ(kvt_cfg_save_global(0, global_path().c_str()), 0);
    EXPECT_EQ(value(KVT_G13_SYNC_INTV), "-3");
    EXPECT_EQ(slot->global.uc_master_info.settings.sync_intv, -3);
    // The host's unicast-master settings change the announce interval.
    slot->global.uc_master_info.settings.ann_intv = 2;
    ASSERT_EQ(kvt_cfg_save_global(0, global_path().c_str()), 0);
    EXPECT_EQ(value(KVT_G14_ANN_INTV), "2");
    EXPECT_EQ(slot->global.ptp_cfg_info.settings.ann_intv, 2);
    // The sync interval set in the first step must survive a save in which only the announce
    // interval changed.
    EXPECT_EQ(value(KVT_G13_SYNC_INTV), "-3");
    // Both changed: the unicast master's value stands.
    slot->global.ptp_cfg_info.settings.delay_req_intv = 1;
    slot->global.uc_master_info.settings.delay_req_intv = 2;
    ASSERT_EQ(kvt_cfg_save_global(0, global_path().c_str()), 0);
    EXPECT_EQ(value(KVT_G15_DELAY_REQ_INTV), "2");
    // The last check goes through the file, so the slot is emptied first.
    memset(slot, 0, sizeof *slot);
    logged([&] { kvt_cfg_load_global(0, global_path().c_str()); });
    const PTP_CFG_SETTINGS &s = slot->global.ptp_cfg_info.settings;
    EXPECT_EQ(s.sync_intv, -3);
    EXPECT_EQ(s.ann_intv, 2);
    EXPECT_EQ(s.delay_req_intv, 2);
}

// kvt_cfg_set_value changes the text alone. kvt_cfg_save_all then converts the text into the
// record before it writes, which is why priority 1 is 77 in both the record and the file.
TEST_F(CfgStore, SaveFromTextConvertsFirst)
{
    logged([&] { kvt_cfg_load_all(0, dir_.c_str()); });
    ASSERT_EQ(kvt_cfg_set_value(0, KVT_G11_PRIORITY_1, "77"), 0);
    ASSERT_EQ(kvt_cfg_set_value(0, KVT_N11_TTL, "9"), 0);
    ASSERT_EQ(kvt_cfg_save_all(0, dir_.c_str()), 0);
    EXPECT_EQ(kvt_cfg_get_slot(0)->global.ptp_cfg_info.settings.priority_1, 77);
    EXPECT_NE(read_file(global_path()).find(key(KVT_G11_PRIORITY_1) + ":77\n"), std::string::npos);
    EXPECT_NE(read_file(network_path()).find(key(KVT_N11_TTL) + ":9\n"), std::string::npos);
}

TEST_F(CfgStore, WithoutATextFormOnlyTheRecordIsKept)
{
    // Must come before the load, which would otherwise fill the text as well.
    kvt_cfg_set_keep_text(0);
    write_file(global_path(), key(KVT_G11_PRIORITY_1) + ":42\n");
    logged([&] { kvt_cfg_load_all(0, dir_.c_str()); });
    EXPECT_EQ(kvt_cfg_get_slot(0)->global.ptp_cfg_info.settings.priority_1, 42);
    EXPECT_EQ(value(KVT_G11_PRIORITY_1), "");
    ASSERT_EQ(kvt_cfg_save_global(0, global_path().c_str()), 0);
    EXPECT_NE(read_file(global_path()).find(key(KVT_G11_PRIORITY_1) + ":42\n"), std::string::npos);
    // The save still writes the right line from the record, but it must not leave a text form
    // behind.
    EXPECT_EQ(value(KVT_G11_PRIORITY_1), "");
}

// One thread reads the host name while another reloads it from two files. Each file holds 150
// equal letters, so a half-replaced value shows as a mixture or a wrong length.
TEST_F(CfgStore, TextReadsDuringReloadsAreWhole)
{
    const std::string a = key(KVT_N00_HOSTNAME) + ":" + std::string(150, 'a') + "\n";
    const std::string b = key(KVT_N00_HOSTNAME) + ":" + std::string(150, 'b') + "\n";
    const std::string pa = path("a"), pb = path("b");
    write_file(pa, a);
    write_file(pb, b);
    // Loaded once before the reader starts, so that its first read already finds 150 characters.
    logged([&] { kvt_cfg_load_network(0, pa.c_str()); });
    std::atomic<bool> stop{false};
    // The reader only counts failures; the verdict is given in the main thread after the join.
    std::atomic<int> bad{0};
    std::thread reader([&] {
        char v[KVT_CFG_VALUE_LEN];
        while (!stop) {
            int n = kvt_cfg_get_value(0, KVT_N00_HOSTNAME, v, sizeof v);
            // The first letter serves as the pattern, so either file is accepted as long as the
            // value is whole.
            if (n != 150 || std::string(v, 150) != std::string(150, v[0]))
                ++bad;
        }
    });
    for (int i = 0; i < 300; ++i)
        kvt_cfg_load_network(0, (i % 2 ? pa : pb).c_str());
    stop = true;
    // The reader uses stop and bad by reference, so it must have ended before they are read and go
    // out of scope.
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(CfgHelpers, TrimAndLineHelpers)
{
    // At the end the tab and line end are removed but the blank is kept, the same rule as for
    // values in the file.
    char s[] = "\t  value \t\r\n";
    EXPECT_STREQ(kvt_str_trim(s), "value ");
    char t[] = "   ";
    EXPECT_STREQ(kvt_str_trim(t), "");
    // The result points just behind the separator, with the blank still in front of the value.
    // Blanks and tabs may stand between key and separator, but no other character.
    EXPECT_STREQ(kvt_cfg_match_key("Mode \t = 5", "Mode", '='), " 5");
    EXPECT_EQ(kvt_cfg_match_key("Mode x= 5", "Mode", '='), nullptr);
    // A leading blank is no match, so the caller has to trim the line first.
    EXPECT_EQ(kvt_cfg_match_key(" Mode = 5", "Mode", '='), nullptr);
    int a = 0, b = 0, positive = 0;
    EXPECT_EQ(kvt_cfg_get_int("IRIG Mode: 12", "IRIG Mode", ':', &a), 0);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(kvt_cfg_get_int_pair("Offs: 2:30", "Offs", ':', &a, &b, ':'), 0);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 30);
    EXPECT_EQ(kvt_cfg_get_int_pair("Offs: 7", "Offs", ':', &a, &b, ':'), 0);
    // A missing second number is set to 0 and does not keep the 30 of the call before.
    EXPECT_EQ(b, 0);
    EXPECT_EQ(kvt_cfg_get_signed_pair("Offs: -5:15", "Offs", ':', &a, &b, ':', &positive), 0);
    EXPECT_EQ(a, -5);
    EXPECT_EQ(b, 15);
    EXPECT_EQ(positive, 0);
    char dst[5];
    // The five octets of dst hold four characters and the NUL; the blanks in front are skipped
    // before the cut.
    EXPECT_EQ(kvt_cfg_get_str("Name:  abcdefg  ", "Name", ':', dst, sizeof dst), 0);
    EXPECT_STREQ(dst, "abcd");
    char v[KVT_CFG_VALUE_LEN];
    kvt_cfg_ip4_to_text(v, 0);
    EXPECT_STREQ(v, "");
    // Addresses are kept with the first octet on top, so 0x0A000001 is 10.0.0.1.
    kvt_cfg_ip4_to_text(v, 0x0A000001);
    EXPECT_STREQ(v, "10.0.0.1");
    // Reading stops at the first character that is not a digit, after an optional blank and sign.
    EXPECT_EQ(kvt_cfg_text_to_int(" -12x"), -12);
    EXPECT_EQ(kvt_cfg_text_to_bool("2"), 1);
}

} // namespace

/*
 * Checks the conversions between text and IPv4 addresses, networks, MAC addresses, clock
 * identities and byte arrays, plus clamping and path joining. Several tests walk a table that
 * pairs an input with the expected return value and output, and print the input when a row fails.
 * Outputs are preset to values no row expects, so one left unwritten shows as a mismatch. The
 * writers also run against each buffer size from 0 to 40, with a guard byte right behind the
 * permitted area.
 */
#include "kvt_conv.h"

#include <gtest/gtest.h>

#include "kvt_log.h"

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

const char *const kvt_program_name = "kvt_test";

namespace {

struct Ip4Case {
    const char *text;
    int result;
    u32 addr;
};

TEST(KvtConv, StrToIp4)
{
    const Ip4Case cases[] = {
        {"192.168.1.10", 12, 0xC0A8010A},
        {"192.168.1.300", -1, 0},
        {"192.168.1", -2, 0},
        {"192.168", -2, 0},
        {"10.0.0.1/8", 8, 0x0A000001},
        {"", 0, 0},
        {"255.255.255.255", 15, 0xFFFFFFFF},
        {"256.0.0.0", -1, 0},
        {"1.2.3.", 6, 0x01020300},              // a missing fourth octet counts as 0
        {"00000000000000000001.0.0.1", 26, 0x01000001}, // long digit runs cannot overflow
        {"99999999999999999999.0.0.1", -1, 0},
    };
    for (const Ip4Case &c : cases) {
        // A failed parse has to write 0 rather than keep the old value, and this preset tells the
        // two apart.
        u32 addr = 0xDEADBEEF;
        EXPECT_EQ(kvt_str_to_ip4(&addr, c.text), c.result) << c.text;
        EXPECT_EQ(addr, c.addr) << c.text;
    }
    // A null output pointer is accepted: the text is still parsed and its 8 characters counted.
    EXPECT_EQ(kvt_str_to_ip4(nullptr, "10.1.2.3"), 8);
}

struct Ip4NetCase {
    const char *text;
    int result;
    u32 addr;
    u32 mask;
};

TEST(KvtConv, StrToIp4Net)
{
    // A prefix of /0 and a missing prefix both give mask 0; only the length tells them apart, 10
    // against 8.
    const Ip4NetCase cases[] = {
        {"10.0.0.0/8", 10, 0x0A000000, 0xFF000000},
        {"192.168.7.1/32", 14, 0xC0A80701, 0xFFFFFFFF},
        {"10.0.0.0/0", 10, 0x0A000000, 0},
        {"10.0.0.0", 8, 0x0A000000, 0},
        {"10.0.0.0/33", -8, 0x0A000000, 0},
        {"10.0.0.0x", -7, 0x0A000000, 0},
        {"10.0.0.0/", -7, 0x0A000000, 0},
        {"10.0.0.0/8x", -7, 0x0A000000, 0},
        {"10.0.0.300/8", -1, 0, 0},
    };
    for (const Ip4NetCase &c : cases) {
        u32 addr = 1, mask = 1;
        EXPECT_EQ(kvt_str_to_ip4_net(&addr, &mask, c.text), c.result) << c.text;
        EXPECT_EQ(addr, c.addr) << c.text;
        EXPECT_EQ(mask, c.mask) << c.text;
    }
}

TEST(KvtConv, Ip4ToStrAndPrefixLength)
{
    char buf[64];
    u32 a = 0xC0A8010A, m = 0xFFFFFF00;
    EXPECT_EQ(kvt_ip4_to_str(buf, sizeof buf, &a, nullptr), 12);
    EXPECT_STREQ(buf, "192.168.1.10");
    // The leading text counts towards the returned length: 4 + 12 = 16.
    EXPECT_EQ(kvt_ip4_to_str(buf, sizeof buf, &a, "IP: "), 16);
    EXPECT_STREQ(buf, "IP: 192.168.1.10");
    EXPECT_EQ(kvt_ip4_net_to_str(buf, sizeof buf, &a, &m, nullptr), 14);
    EXPECT_STREQ(buf, "192.168.1.0/24");

    // Only the leading one bits count: 0xFF00FF00 has 16 bits set but gives 8, because counting
    // ends at the first zero.
    const std::pair<u32, int> masks[] = {{0, 0}, {0x80000000, 1}, {0xFFFFFF00, 24}, {0xFFFFFFFF, 32},
                                         {0xFF00FF00, 8}};
    for (auto [mask, len] : masks)
        EXPECT_EQ(kvt_netmask_prefix_len(&mask), len) << std::hex << mask;
}

TEST(KvtConv, HexAndMacTexts)
{
    char buf[64];
    const u8 mac[6] = {0x00, 0x0a, 0x1B, 0xc2, 0xFF, 0x05};
    const u8 zero[6] = {};
    EXPECT_EQ(kvt_mac_to_str(buf, sizeof buf, mac), 17);
    EXPECT_STREQ(buf, "00:0A:1B:C2:FF:05");
    EXPECT_EQ(kvt_mac_to_str_checked(buf, sizeof buf, mac), 17);
    EXPECT_STREQ(buf, "00:0A:1B:C2:FF:05");
    // A zero address is still written in full and the marker is added: 17 + 13 = 30 characters.
    EXPECT_EQ(kvt_mac_to_str_checked(buf, sizeof buf, zero), 30);
    EXPECT_STREQ(buf, "00:00:00:00:00:00 (** invalid)");
    const u8 bytes[3] = {1, 0xAB, 0xFF};
    // Separator 0 means none: 3 + 3 * 2 = 9. With a dash, two separators join three bytes: 6 + 2 =
    // 8.
    EXPECT_EQ(kvt_bytes_to_hex_str(buf, sizeof buf, bytes, 3, 0, "id="), 9);
    EXPECT_STREQ(buf, "id=01ABFF");
    EXPECT_EQ(kvt_bytes_to_hex_str(buf, sizeof buf, bytes, 3, '-', nullptr), 8);
    EXPECT_STREQ(buf, "01-AB-FF");
}

// Every writer, given every destination size from 0 up, stays inside it and
// keeps the text terminated.
TEST(KvtConv, WritersNeverPassTheirSize)
{
    const u8 mac[6] = {};
    const u32 a = 0xC0A8010A, m = 0xFFFF0000;
    // The longest expected text has 33 characters, so sizes up to 40 cover both cut and complete
    // results, and buf[size] still lies inside the 48 bytes.
    for (size_t size = 0; size <= 40; ++size) {
        char buf[48];
        auto check = [&](int n, const std::string &full) {
            EXPECT_EQ(buf[size], '#') << "size " << size;
            // With size 0 there is no room even for the terminator, so buf holds no string to
            // compare.
            if (size == 0)
                return;
            // The return value is the length stored, not the length needed as with snprintf: at
            // size 10 the 14-character network text gives 9 and leaves "192.168.0".
            EXPECT_EQ(static_cast<size_t>(n), std::min(full.size(), size - 1)) << "size " << size;
            EXPECT_EQ(std::string(buf), full.substr(0, size - 1)) << "size " << size;
        };
        memset(buf, '#', sizeof buf);
        check(kvt_mac_to_str_checked(buf, size, mac), "00:00:00:00:00:00 (** invalid)");
        memset(buf, '#', sizeof buf);
        check(kvt_ip4_to_str(buf, size, &a, "addr "), "addr 192.168.1.10");
        memset(buf, '#', sizeof buf);
        check(kvt_ip4_net_to_str(buf, size, &a, &m, nullptr), "192.168.0.0/16");
        memset(buf, '#', sizeof buf);
        check(kvt_path_join(buf, size, "/config", "ptp2_global_configuration"),
              "/config/ptp2_global_configuration");
    }
}

struct BytesCase {
    const char *text;
    int max;
    int stored;
    std::vector<u8> bytes;
};

TEST(KvtConv, StrToBytes)
{
    // Parsing stops at the first character that does not fit and keeps the bytes before it: in
    // "0x12" the digit 0 is a byte of its own and x ends the run.
    const BytesCase cases[] = {
        {"FF-FF-FF-FF-FF-FF-FF-FF", 8, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"00:0a", 8, 2, {0x00, 0x0A}},
        {"01:02:03:04:05:06:07:08:09", 8, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1:2-3", 8, 3, {1, 2, 3}},
        {"1FF:02", 8, 1, {0x1F}},      // at most two digits per byte
        {"-1:02", 8, 0, {}},
        {"0x12", 8, 1, {0x00}},
        {"AB:", 8, 1, {0xAB}},
        {"AB;CD", 8, 1, {0xAB}},
        {"", 8, 0, {}},
        {"AB:CD", 0, 0, {}},
    };
    for (const BytesCase &c : cases) {
        u8 out[10];
        memset(out, 0xEE, sizeof out);
        ASSERT_EQ(kvt_str_to_bytes(out, c.max, c.text), c.stored) << c.text;
        EXPECT_EQ(std::vector<u8>(out, out + c.stored), c.bytes) << c.text;
        // The byte behind the last stored one must be untouched; out has 10 bytes, so this index
        // exists even after 8 stored bytes.
        EXPECT_EQ(out[c.stored], 0xEE) << c.text;
    }
}

TEST(KvtConv, ClockIdentities)
{
    const u8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    u8 id[8];
    // The identity is the MAC with FF FE inserted after its third byte; the way back drops those
    // two bytes.
    kvt_mac_to_clock_id(id, mac);
    const u8 expected[8] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
    EXPECT_EQ(memcmp(id, expected, 8), 0);
    u8 back[6];
    kvt_clock_id_to_mac(back, id);
    EXPECT_EQ(memcmp(back, mac, 6), 0);

    u8 parsed[8];
    EXPECT_EQ(kvt_str_to_clock_id(parsed, "001122fffe334455"), 0);
    EXPECT_EQ(memcmp(parsed, expected, 8), 0);
    // 15 digits, no digits, a letter beyond f and colons are all refused, and the output keeps its
    // old contents, unlike the address parser, which writes 0.
    for (const char *bad : {"001122fffe33445", "", "001122fffe3344g5", "00:11:22:ff:fe:33"}) {
        memset(parsed, 0xEE, sizeof parsed);
        EXPECT_EQ(kvt_str_to_clock_id(parsed, bad), -1) << bad;
        EXPECT_EQ(parsed[0], 0xEE) << bad;
    }
    // -5 means that no nonzero byte was seen, which includes looking at none. id starts with 00
    // 11, so length 1 gives -5 and length 2 gives 0.
    EXPECT_EQ(kvt_check_all_zero(id, 0), -5);
    const u8 zeros[4] = {};
    EXPECT_EQ(kvt_check_all_zero(zeros, 4), -5);
    EXPECT_EQ(kvt_check_all_zero(id, 1), -5);
    EXPECT_EQ(kvt_check_all_zero(id, 2), 0);
    EXPECT_EQ(kvt_check_mac_zero(mac), 0);
}

TEST(KvtConv, ClampAndPathJoin)
{
    EXPECT_EQ(kvt_clamp_abs(5, 3), 3);
    EXPECT_EQ(kvt_clamp_abs(-5, 3), -3);
    EXPECT_EQ(kvt_clamp_abs(-2, 3), -2);
    // INT64_MIN has no positive counterpart, so the expected bound is that of INT64_MAX, whose
    // negative is INT64_MIN + 1.
    EXPECT_EQ(kvt_clamp_abs(INT64_MIN, INT64_MIN), INT64_MIN + 1);
    char buf[32];
    EXPECT_EQ(kvt_path_join(buf, sizeof buf, "", "x"), 1);
    EXPECT_STREQ(buf, "x");
    EXPECT_EQ(kvt_path_join(buf, sizeof buf, nullptr, "x"), 1);
    EXPECT_STREQ(buf, "x");
    EXPECT_EQ(kvt_path_join(buf, sizeof buf, "/etc", "x"), 6);
    EXPECT_STREQ(buf, "/etc/x");
    // A null name still leaves the separator behind the directory, while an empty or null
    // directory adds none.
    EXPECT_EQ(kvt_path_join(buf, sizeof buf, "/etc", nullptr), 5);
    EXPECT_STREQ(buf, "/etc/");
}

} // namespace

/*
 * Checks small rules of the daemon against tables of inputs and expected results: configuration
 * values, interface names, kernel versions, time validity and time conversion. The tests call the
 * functions directly and share no state, so no stack, device or set-up is needed. The tables sit
 * on the edges of the accepted ranges, where a changed comparison shows first.
 */
#include "kvt_log.h"
#include "ptp2_daemon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

const char *const kvt_program_name = "kvt_test";

namespace {

// The expected values fit a cut to the low eight bits followed by a limit of 64: 300 becomes 44,
// 320 becomes 64, and -1 becomes 255, which is above 64 and so gives 0.
TEST(DaemonRules, Dscp)
{
    const struct {
        long key;
        u8 dscp;
    } cases[] = {{0, 0}, {1, 1}, {63, 63}, {64, 64}, {65, 0}, {300, 44}, {256, 0}, {-1, 0}, {320, 64}};
    for (const auto &c : cases)
        EXPECT_EQ(ptp2_dscp_from_config(c.key), c.dscp) << c.key;
}

// With the flag set, ids 0 to 4095 are appended; other ids return 0 and leave the plain name.
TEST(DaemonRules, InterfaceNameNeverOverflows)
{
    const struct {
        long enabled, id;
        int ok;
        const char *name;
    } cases[] = {
        {0, 7, 1, "eth1"},      {1, 7, 1, "eth1.7"},     {1, 4095, 1, "eth1.4095"}, {1, 0, 1, "eth1.0"},
        {1, 4096, 0, "eth1"},   {1, -1, 0, "eth1"},      {1, -2147483648L, 0, "eth1"},
        {1, 2147483647L, 0, "eth1"},
    };
    for (const auto &c : cases) {
        char name[16];
        // Filling with 'x' leaves no stray zero byte that could pass for the terminator.
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(ptp2_interface_name(name, sizeof name, c.enabled, c.id), c.ok) << c.id;
        EXPECT_STREQ(name, c.name);
    }
    // "eth1.4095" needs ten bytes with its terminator and only seven exist, so the call fails and
    // falls back to the plain name, which needs five.
    char small[7];
    EXPECT_EQ(ptp2_interface_name(small, sizeof small, 1, 4095), 0);
    EXPECT_STREQ(small, "eth1");
}

TEST(DaemonRules, SupportUsleep)
{
    EXPECT_EQ(ptp2_support_usleep("2.6.15"), 0);
    EXPECT_EQ(ptp2_support_usleep("3.0.1"), 1);
    EXPECT_EQ(ptp2_support_usleep("6.18.44-fc"), 1);
    EXPECT_EQ(ptp2_support_usleep("unknown"), 0);
    EXPECT_EQ(ptp2_support_usleep(nullptr), 0);
}

TEST(DaemonRules, TimeValid)
{
    EXPECT_EQ(ptp2_time_valid(31536000, 0, 0), 0u); // not above one year
    EXPECT_EQ(ptp2_time_valid(31536001, 0, 1), 1u);
    EXPECT_EQ(ptp2_time_valid(31536001, 1, 1), 0u); // slave-only, still awaiting its path delay
    EXPECT_EQ(ptp2_time_valid(31536001, 1, 0), 1u);
    EXPECT_EQ(ptp2_time_valid(0, 0, 0), 0u);
}

TEST(DaemonRules, NanoTime)
{
    PTP2_Time_T t;
    NANO_TIME n;
    PTP2_Time_T_set(&t, 5, 250, 0);
    time_to_nano_time(&n, &t);
    // A sign of 0 means negative, and both parts carry the minus.
    EXPECT_EQ(n.secs, -5);
    EXPECT_EQ(n.nano_secs, -250);
    PTP2_Time_T_set(&t, 0x100000007ull, 9, 1); // low 32 bits of the seconds
    time_to_nano_time(&n, &t);
    EXPECT_EQ(n.secs, 7);
    EXPECT_EQ(n.nano_secs, 9);
}

TEST(DaemonRules, ClockAccuracyCodes)
{
    const struct {
        i64 ns;
        u8 code;
    } cases[] = {
        {0, 0x2F},         {-5, 0x2F},          {1, 0x20},           {25, 0x20},          {26, 0x21},
        {100, 0x21},       {101, 0x22},         {250, 0x22},         {1000, 0x23},        {2500, 0x24},
        {10000, 0x25},     {25000, 0x26},       {100000, 0x27},      {250000, 0x28},      {1000000, 0x29},
        {2500000, 0x2A},   {10000000, 0x2B},    {25000000, 0x2C},    {100000000, 0x2D},   {250000000, 0x2E},
        {250000001, 0x2F}, {(i64)1 << 32, 0x2F}, {INT64_MIN, 0x2F},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ns_to_clock_accuracy(c.ns), c.code) << c.ns;
}

} // namespace

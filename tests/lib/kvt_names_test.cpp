/*
 * Checks the lookups from numeric codes to display names, the text form of signed timestamps and
 * the leap indicator. The name functions share one signature, so a single table of function
 * pointers covers them, with codes inside and outside the known ranges.
 */
#include "kvt_names.h"

#include <gtest/gtest.h>

#include "kvt_log.h"

#include <climits>
#include <cstring>
#include <string>

const char *const kvt_program_name = "kvt_test";

namespace {

struct NameCase {
    const char *(*fn)(int);
    int value;
    const char *name;
};

TEST(KvtNames, Table)
{
    // An unknown code still yields a printable string, but which one depends on the function: N/A,
    // ** invalid ** or not defined.
    const NameCase cases[] = {
        {kvt_port_state_name, 0, "UNINITIALIZED"},
        {kvt_port_state_name, 1, "INITIALIZING"},
        {kvt_port_state_name, 5, "PRE_MASTER"},
        {kvt_port_state_name, 8, "UNCALIBRATED"},
        {kvt_port_state_name, 9, "SLAVE"},
        {kvt_port_state_name, 10, "N/A"},
        {kvt_port_state_name, -1, "N/A"},
        {kvt_net_protocol_name, 0, "Reserved"},
        {kvt_net_protocol_name, 1, "UDP/IPv4 (L3)"},
        {kvt_net_protocol_name, 3, "IEEE 802.3 (L2)"},
        {kvt_net_protocol_name, 6, "PROFINET"},
        {kvt_net_protocol_name, 7, "** invalid **"},
        {kvt_net_protocol_name, -3, "** invalid **"},
        {kvt_delay_mech_name, 0, "E2E"},
        {kvt_delay_mech_name, 1, "P2P"},
        {kvt_delay_mech_name, 2, "** invalid **"},
        {kvt_ptp_role_name, 0, "Multicast Slave"},
        {kvt_ptp_role_name, 1, "Unicast Slave"},
        {kvt_ptp_role_name, 4, "Multicast (Auto)"},
        {kvt_ptp_role_name, 5, "UC+MC Master"},
        {kvt_ptp_role_name, 10, "V1 Slave"},
        {kvt_ptp_role_name, 11, "** invalid **"},
        {kvt_ptp_role_name, INT_MIN, "** invalid **"},
        {kvt_time_source_name, 0x10, "Atomic Clock"},
        {kvt_time_source_name, 0x20, "GPS"},
        {kvt_time_source_name, 0x40, "PTP2"},
        {kvt_time_source_name, 0x60, "Hand Set"},
        {kvt_time_source_name, 0xA0, "Internal Oscillator"},
        {kvt_time_source_name, 0x41, "not defined"},
        {kvt_time_source_name, 0, "not defined"},
    };
    for (const NameCase &c : cases)
        EXPECT_STREQ(c.fn(c.value), c.name) << c.value;
}

TEST(KvtNames, SignedTimeStamps)
{
    struct Case {
        // Nanoseconds come first and seconds second: {5, 2} prints as +2.000000005.
        NANO_TIME value;
        const char *text;
    };
    // One sign stands for the whole value and is minus as soon as either part is negative. INT_MIN
    // is the edge case: its magnitude 2147483648 does not fit in an int.
    const Case cases[] = {
        {{-5, 0}, "-0.000000005"},
        {{5, 2}, "+2.000000005"},
        {{0, 0}, "+0.000000000"},
        {{999999999, -3}, "-3.999999999"},
        {{INT_MIN, INT_MIN}, "-2147483648.2147483648"},
    };
    for (const Case &c : cases) {
        char buf[40];
        EXPECT_EQ(kvt_signed_ts_to_str(buf, sizeof buf, &c.value), static_cast<int>(strlen(c.text)));
        EXPECT_STREQ(buf, c.text);
    }
    char small[6] = "#####";
    const NANO_TIME t = {5, 2};
    // Size 4 holds three characters and the terminator, and the return value is the stored length.
    EXPECT_EQ(kvt_signed_ts_to_str(small, 4, &t), 3);
    EXPECT_STREQ(small, "+2.");
    // Index 3 is the terminator, so this is the first byte outside the given size.
    EXPECT_EQ(small[4], '#');
}

TEST(KvtNames, LeapIndicator)
{
    EXPECT_EQ(kvt_leap_indicator(0), 0);
    EXPECT_EQ(kvt_leap_indicator(0x08), 1);
    EXPECT_EQ(kvt_leap_indicator(0x10), -1);
    // With both bits set, 0x10 wins over 0x08. 0x47 contains neither, so its other bits have no
    // effect.
    EXPECT_EQ(kvt_leap_indicator(0x18), -1);
    EXPECT_EQ(kvt_leap_indicator(0x47), 0);
}

} // namespace

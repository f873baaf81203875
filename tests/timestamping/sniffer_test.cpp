// Which frames the sniffer takes for PTP event messages, and what it reads
// from them; every length is checked before it is read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sniffer.h"

const char *const kvt_program_name = "kvt_test";

using kvt::board::parse_ptp_event;
using kvt::board::PtpEvent;

namespace {

// Builds a 44-octet message with a known value in each field the tests look at: the type in octet
// 0, the version in octet 1, the clock identity from octet 20, port number 3 in octet 29 and the
// sequence number, high octet first, in 30 and 31.
std::vector<u8> ptp(u8 type, u8 version_byte = 0x02, u16 seq = 0x1234)
{
    std::vector<u8> m(44, 0);
    m[0] = type;
    m[1] = version_byte;
    const u8 id[8] = {0x00, 0x1B, 0x19, 0xFF, 0xFE, 0x00, 0x00, 0x01};
    std::memcpy(&m[20], id, 8);
    m[29] = 3;
    m[30] = static_cast<u8>(seq >> 8);
    m[31] = static_cast<u8>(seq);
    return m;
}

// Tags go between the addresses and the EtherType, the outer one as 0x88A8 and any further one as
// 0x8100. Two tags move the EtherType from octet 12 to octet 20.
std::vector<u8> eth(u16 type, const std::vector<u8> &payload, int vlan_tags = 0)
{
    std::vector<u8> f(12, 0xAA);
    for (int i = 0; i < vlan_tags; i++)
        f.insert(f.end(), {static_cast<u8>(i ? 0x81 : 0x88), static_cast<u8>(i ? 0x00 : 0xA8), 0x00, 0x05});
    f.push_back(static_cast<u8>(type >> 8));
    f.push_back(static_cast<u8>(type));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Lengths and checksums stay zero, so the accepted cases rely on the parser not checking them.
// frag is the whole flags and offset word: 0x00B9 is 185 units of 8 octets, a fragment starting at
// 1480.
std::vector<u8> udp4(u16 dport, const std::vector<u8> &payload, u16 frag = 0, u8 proto = 17, int options = 0)
{
    std::vector<u8> ip(20 + 4 * options, 0);
    // The header length counts 4-octet words: two option words give 0x47, a 28-octet header, and
    // the UDP header starts 8 octets later than usual.
    ip[0] = static_cast<u8>(0x40 | (5 + options));
    ip[6] = static_cast<u8>(frag >> 8);
    ip[7] = static_cast<u8>(frag);
    ip[9] = proto;
    // The source port is 319 in every frame, even in those sent to 320.
    std::vector<u8> u = {0x01, 0x3F, static_cast<u8>(dport >> 8), static_cast<u8>(dport), 0, 0, 0, 0};
    ip.insert(ip.end(), u.begin(), u.end());
    ip.insert(ip.end(), payload.begin(), payload.end());
    return ip;
}

} // namespace

TEST(SnifferParse, EventMessagesOnly)
{
    struct Case {
        const char *name;
        std::vector<u8> frame;
        bool event;
    } cases[] = {
        {"L2 Sync", eth(0x88F7, ptp(0x00)), true},
        {"L2 Delay_Req behind two VLAN tags", eth(0x88F7, ptp(0x01), 2), true},
        {"L2 Pdelay_Req", eth(0x88F7, ptp(0x02)), true},
        {"L2 Pdelay_Resp", eth(0x88F7, ptp(0x03)), true},
        {"L2 Follow_Up", eth(0x88F7, ptp(0x08)), false},
        {"L2 Announce", eth(0x88F7, ptp(0x0B)), false},
        {"UDP 319 Sync", eth(0x0800, udp4(319, ptp(0x00))), true},
        {"UDP 319 with IP options", eth(0x0800, udp4(319, ptp(0x01), 0, 17, 2)), true},
        {"UDP 319 in a VLAN", eth(0x0800, udp4(319, ptp(0x00)), 1), true},
        {"UDP 320 Follow_Up", eth(0x0800, udp4(320, ptp(0x08))), false},
        {"UDP 320 Delay_Resp", eth(0x0800, udp4(320, ptp(0x09))), false},
        {"TCP to 319", eth(0x0800, udp4(319, ptp(0x00), 0, 6)), false},
        {"later IP fragment", eth(0x0800, udp4(319, ptp(0x00), 0x00B9)), false},
        {"ARP", eth(0x0806, std::vector<u8>(28, 0)), false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        PtpEvent ev;
        ASSERT_EQ(parse_ptp_event(c.frame.data(), c.frame.size(), &ev), c.event);
        if (c.event) {
            EXPECT_EQ(ev.seq, 0x1234);
            // This is the port number from the PTP source identity, not the UDP port.
            EXPECT_EQ(ev.port, 3);
            EXPECT_EQ(ev.clock_id[2], 0x19);
            EXPECT_EQ(ev.version, 2);
        }
    }
}

TEST(SnifferParse, VersionNibbleOnly)
{
    auto f = eth(0x88F7, ptp(0x00, 0x12)); // minorVersionPTP 1, versionPTP 2
    PtpEvent ev;
    ASSERT_TRUE(parse_ptp_event(f.data(), f.size(), &ev));
    EXPECT_EQ(ev.version, 2);
}

TEST(SnifferParse, ShortFramesAtEveryLength)
{
    // The tagged frame has 62 octets and needs 52 of them; the UDP frame has 86 and needs 76. One
    // octet less must be refused.
    for (auto full : {eth(0x88F7, ptp(0x00), 1), eth(0x0800, udp4(319, ptp(0x00)))}) {
        // The PTP header needs 34 octets; the frame's tail beyond it is not needed.
        size_t needed = full.size() - 44 + 34;
        for (size_t len = 0; len < full.size(); len++) {
            // An exact-length copy puts any read past the cut outside the vector, where a memory
            // checker can see it. At length 0 the data pointer may be null.
            std::vector<u8> cut(full.begin(), full.begin() + static_cast<long>(len));
            PtpEvent ev;
            EXPECT_EQ(parse_ptp_event(cut.data(), cut.size(), &ev), len >= needed) << len;
        }
    }
}

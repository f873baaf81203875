/*
 * Tests the reading and writing of PTP messages in octet buffers. One Sync is assembled by hand
 * and only read, so an error shared by writer and reader cannot hide. The parameterised WireLayout
 * test takes the other message types through the same path: sampleHeader() is written, then the
 * optional timestamp and port identity, then everything is read back and selected octets are
 * compared at fixed offsets. The Announce body has a test of its own. The last test holds readers
 * and writers to the buffer length they are given.
 */
#include "kvt_log.h"
#include "ptp2_time.h"
#include "ptp2_wire.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

const char *const kvt_program_name = "kvt_test";

namespace {

// The values are picked to expose mistakes: the two octets of the port and of the sequence number
// differ, so swapped byte order shows, and correction and interval are negative, so a lost sign
// shows.
PTP2_HeaderFields_T sampleHeader(u8 type, u16 length)
{
    PTP2_HeaderFields_T h{};
    h.transportSpecific = 0;
    h.messageType = type;
    h.versionPTP = 2;
    h.messageLength = length;
    h.domainNumber = 7;
    h.flags[0] = PTP2_FLAG0_UNICAST | PTP2_FLAG0_TWO_STEP;
    h.flags[1] = PTP2_FLAG1_PTP_TIMESCALE;
    h.correctionField = -0x123456789ALL;
    const u8 id[8] = {0x00, 0x1b, 0x19, 0xff, 0xfe, 0x01, 0x02, 0x03};
    std::memcpy(h.sourcePortIdentity.clock_identity, id, 8);
    h.sourcePortIdentity.port = 0x0102;
    h.sequenceId = 0xBEEF;
    h.controlField = PTP2_CONTROL_OTHER;
    h.logMessageInterval = -3;
    return h;
}

// Compared member by member, since a memcmp over the whole structure would also compare padding.
bool sameHeader(const PTP2_HeaderFields_T &a, const PTP2_HeaderFields_T &b)
{
    return a.transportSpecific == b.transportSpecific && a.messageType == b.messageType &&
           a.versionPTP == b.versionPTP && a.messageLength == b.messageLength && a.domainNumber == b.domainNumber &&
           a.flags[0] == b.flags[0] && a.flags[1] == b.flags[1] && a.correctionField == b.correctionField &&
           std::memcmp(a.sourcePortIdentity.clock_identity, b.sourcePortIdentity.clock_identity, 8) == 0 &&
           a.sourcePortIdentity.port == b.sourcePortIdentity.port && a.sequenceId == b.sequenceId &&
           a.controlField == b.controlField && a.logMessageInterval == b.logMessageInterval;
}

} // namespace

// A Sync as a two-step unicast master puts it on the wire, assembled by hand.
TEST(Wire, ReadsAHandAssembledSync)
{
    // The first octet carries two fields, transportSpecific in the high half and the message type
    // in the low half. The length 0x2c is 44: 34 octets of header and 10 of timestamp.
    const std::array<u8, 44> sync = {
        0x10, 0x02, 0x00, 0x2c, 0x05, 0x00, 0x06, 0x08,             // ts 1 type 0, v2, len 44, dom 5, flags
        0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00,             // correction 1.5 ns
        0x00, 0x00, 0x00, 0x00,                                     // reserved
        0xaa, 0xfd, 0x91, 0xff, 0xfe, 0x82, 0x25, 0x85, 0x00, 0x01, // source port identity
        0x12, 0x34, 0x00, 0x7f,                                     // seq, control, interval
        0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x3b, 0x9a, 0xc9, 0xff  // origin 2^32+2 s, 999999999 ns
    };
    PTP2_HeaderFields_T h{};
    ASSERT_EQ(PTP2_Wire_readHeader(sync.data(), sync.size(), &h), 1);
    EXPECT_EQ(h.transportSpecific, 1);
    EXPECT_EQ(h.messageType, PTP2_MESSAGETYPE_SYNC);
    EXPECT_EQ(h.versionPTP, 2);
    EXPECT_EQ(h.messageLength, 44);
    EXPECT_EQ(h.domainNumber, 5);
    EXPECT_EQ(h.flags[0], PTP2_FLAG0_TWO_STEP | PTP2_FLAG0_UNICAST);
    EXPECT_EQ(h.flags[1], PTP2_FLAG1_PTP_TIMESCALE);
    // The correction counts nanoseconds times 65536, so 1.5 ns are 98304 or 0x18000.
    EXPECT_EQ(h.correctionField, 0x18000);
    EXPECT_EQ(h.sourcePortIdentity.clock_identity[0], 0xaa);
    EXPECT_EQ(h.sourcePortIdentity.clock_identity[7], 0x85);
    EXPECT_EQ(h.sourcePortIdentity.port, 1);
    EXPECT_EQ(h.sequenceId, 0x1234);
    EXPECT_EQ(h.controlField, PTP2_CONTROL_SYNC);
    EXPECT_EQ(h.logMessageInterval, 127);
    PTP2_Time_T t;
    ASSERT_EQ(PTP2_Wire_readTimestamp(sync.data(), sync.size(), PTP2_OFFSET(PTP2_SYNC_MSG, origin_timestamp), &t), 1);
    // Seconds take six octets on the wire. The 1 in the upper two stands for 2^32 and would be
    // lost by a reader that took only the lower four.
    EXPECT_EQ(t.seconds_, 0x100000002ull);
    EXPECT_EQ(t.nanoseconds_, 999999999u);
}

// One message type with its total length and the offsets of its optional parts. A negative offset
// makes the test skip both the writing and the checking of that part.
struct LayoutCase {
    const char *name;
    u8 type;
    u16 length;
    int timestampAt;    // -1: none
    int portIdentityAt; // -1: none
};

class WireLayout : public ::testing::TestWithParam<LayoutCase> {};

// Each message layout written and read back; then checked octet by octet at
// the offsets a peer reads.
TEST_P(WireLayout, RoundTripsAtTheWireOffsets)
{
    const LayoutCase &c = GetParam();
    // The filling is not zero, so the reserved octets checked below read 0 only if the header
    // writer clears them.
    std::vector<u8> buf(c.length, 0xEE);
    PTP2_HeaderFields_T in = sampleHeader(c.type, c.length);
    ASSERT_EQ(PTP2_Wire_writeHeader(buf.data(), buf.size(), &in), 1);
    if (c.timestampAt >= 0) {
        PTP2_Time_T t;
        PTP2_Time_T_set(&t, 0xA1B2C3D4E5F6ull, 123456789u, 1);
        ASSERT_EQ(PTP2_Wire_writeTimestamp(buf.data(), buf.size(), c.timestampAt, &t), 1);
    }
    // A port above 0x7FFF with two different octets shows both a sign error and swapped byte
    // order.
    PTP2_PORT_IDENTITY req = {{1, 2, 3, 4, 5, 6, 7, 8}, 0xFFFE};
    if (c.portIdentityAt >= 0) {
        ASSERT_EQ(PTP2_Wire_writePortIdentity(buf.data(), buf.size(), c.portIdentityAt, &req), 1);
    }

    PTP2_HeaderFields_T out{};
    ASSERT_EQ(PTP2_Wire_readHeader(buf.data(), buf.size(), &out), 1);
    EXPECT_TRUE(sameHeader(in, out));
    // The sample's transportSpecific is 0, so the whole first octet equals the message type.
    EXPECT_EQ(buf[0], c.type);
    EXPECT_EQ(buf[1], 0x02);
    EXPECT_EQ(buf[2], c.length >> 8);
    EXPECT_EQ(buf[3], c.length & 0xFF);
    EXPECT_EQ(buf[5], 0);                                   // reserved
    // -0x123456789A in 64 bits is 0xFFFFFFEDCBA98766: the top octet is 0xFF and the last one 0x66.
    EXPECT_EQ(buf[8], 0xFF);                                // correction, sign-extended big-endian
    EXPECT_EQ(buf[15], 0x66);                               // ... low octet of -0x123456789A
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(buf[i], 0) << i;                          // reserved
    EXPECT_EQ(buf[28], 0x01);
    EXPECT_EQ(buf[29], 0x02);
    EXPECT_EQ(buf[30], 0xBE);
    EXPECT_EQ(buf[31], 0xEF);
    EXPECT_EQ(buf[33], 0xFD);                               // -3
    if (c.timestampAt >= 0) {
        // Six octets of seconds, then 123456789 as 0x075BCD15.
        const u8 want[10] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x5B, 0xCD, 0x15};
        EXPECT_EQ(std::memcmp(buf.data() + c.timestampAt, want, 10), 0);
        PTP2_Time_T t;
        ASSERT_EQ(PTP2_Wire_readTimestamp(buf.data(), buf.size(), c.timestampAt, &t), 1);
        EXPECT_EQ(t.seconds_, 0xA1B2C3D4E5F6ull);
        EXPECT_EQ(t.nanoseconds_, 123456789u);
    }
    if (c.portIdentityAt >= 0) {
        // The port follows the eight octets of the clock identity, high octet first.
        EXPECT_EQ(buf[c.portIdentityAt + 8], 0xFF);
        EXPECT_EQ(buf[c.portIdentityAt + 9], 0xFE);
        PTP2_PORT_IDENTITY back{};
        ASSERT_EQ(PTP2_Wire_readPortIdentity(buf.data(), buf.size(), c.portIdentityAt, &back), 1);
        EXPECT_EQ(std::memcmp(&back, &req, sizeof back), 0);
    }
}

// The common header ends at 34, so the first part of the body starts there. A port identity behind
// a timestamp starts at 34 + 10 = 44; Signaling and Management have no timestamp and carry it at
// 34. The name of each row becomes part of the test name, so it must be unique and consist of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryMessage, WireLayout,
    ::testing::Values(LayoutCase{"Sync", PTP2_MESSAGETYPE_SYNC, PTP2_SYNC_LENGTH, 34, -1},
                      LayoutCase{"DelayReq", PTP2_MESSAGETYPE_DELAY_REQ, PTP2_DELAY_REQ_LENGTH, 34, -1},
                      LayoutCase{"PdelayReq", PTP2_MESSAGETYPE_PDELAY_REQ, PTP2_PDELAY_REQ_LENGTH, 34, -1},
                      LayoutCase{"PdelayResp", PTP2_MESSAGETYPE_PDELAY_RESP, PTP2_PDELAY_RESP_LENGTH, 34, 44},
                      LayoutCase{"FollowUp", PTP2_MESSAGETYPE_FOLLOW_UP, PTP2_FOLLOWUP_LENGTH, 34, -1},
                      LayoutCase{"DelayResp", PTP2_MESSAGETYPE_DELAY_RESP, PTP2_DELAY_RESP_LENGTH, 34, 44},
                      LayoutCase{"PdelayRespFollowUp", PTP2_MESSAGETYPE_PDELAY_RESP_FOLLOW_UP,
                                 PTP2_PDELAY_RESP_FOLLOWUP_LENGTH, 34, 44},
                      LayoutCase{"Announce", PTP2_MESSAGETYPE_ANNOUNCE, PTP2_ANNOUNCE_LENGTH, 34, -1},
                      LayoutCase{"Signaling", PTP2_MESSAGETYPE_SIGNALING, 54, -1, 34},
                      LayoutCase{"Management", PTP2_MESSAGETYPE_MANAGEMENT, PTP2_MANAGEMENT_LENGTH, -1, 34}),
    [](const ::testing::TestParamInfo<LayoutCase> &i) { return std::string(i.param.name); });

TEST(Wire, AnnounceBodyRoundTripsAtItsOffsets)
{
    std::array<u8, PTP2_ANNOUNCE_LENGTH> buf{};
    PTP2_AnnounceFields_T in{};
    PTP2_Time_T_set(&in.originTimestamp, 1797874042, 482719920, 1);
    // UTC offset is a signed 16-bit field. -37 is 0xFFDB on the wire, and reading it back without
    // the sign would give 65499.
    in.currentUtcOffset = -37;
    in.grandmasterPriority1 = 128;
    in.grandmasterClockClass = 248;
    in.grandmasterClockAccuracy = 0xFE;
    in.grandmasterOffsetScaledLogVariance = 0xFFFF;
    in.grandmasterPriority2 = 127;
    const u8 gm[8] = {0xa2, 0xa9, 0x73, 0xff, 0xfe, 0x60, 0x7d, 0x19};
    std::memcpy(in.grandmasterIdentity, gm, 8);
    // Two different octets, so that the checks at 61 and 62 fix the byte order as well as the
    // place.
    in.stepsRemoved = 0x0203;
    in.timeSource = 0xA0;
    ASSERT_EQ(PTP2_Wire_writeAnnounce(buf.data(), buf.size(), &in), 1);
    EXPECT_EQ(buf[44], 0xFF);
    EXPECT_EQ(buf[45], 0xDB); // -37
    EXPECT_EQ(buf[47], 128);
    EXPECT_EQ(buf[48], 248);
    EXPECT_EQ(buf[49], 0xFE);
    EXPECT_EQ(buf[50], 0xFF);
    EXPECT_EQ(buf[52], 127);
    EXPECT_EQ(buf[53], 0xa2);
    EXPECT_EQ(buf[60], 0x19);
    EXPECT_EQ(buf[61], 0x02);
    EXPECT_EQ(buf[62], 0x03);
    // Octet 63 is the last of the 64, so this also pins the end of the message.
    EXPECT_EQ(buf[63], 0xA0);
    PTP2_AnnounceFields_T out{};
    ASSERT_EQ(PTP2_Wire_readAnnounce(buf.data(), buf.size(), &out), 1);
    EXPECT_EQ(out.originTimestamp.seconds_, 1797874042u);
    EXPECT_EQ(out.originTimestamp.nanoseconds_, 482719920u);
    EXPECT_EQ(out.currentUtcOffset, -37);
    EXPECT_EQ(out.grandmasterClockClass, 248);
    EXPECT_EQ(out.grandmasterOffsetScaledLogVariance, 0xFFFF);
    EXPECT_EQ(std::memcmp(out.grandmasterIdentity, gm, 8), 0);
    EXPECT_EQ(out.stepsRemoved, 0x0203);
    EXPECT_EQ(out.timeSource, 0xA0);
}

// No reader looks at an octet past the length it is given.
TEST(Wire, ReadersRefuseWhatIsNotThere)
{
    std::array<u8, 64> buf{};
    PTP2_HeaderFields_T h{};
    PTP2_AnnounceFields_T a{};
    PTP2_PORT_IDENTITY id{};
    PTP2_Time_T t;
    // Given a defined value first, since a refused read need not fill it and the last call passes
    // it to a writer.
    PTP2_Time_T_init(&t);
    // The lengths sit right at the edge: 33 is one octet short of the header and 63 one short of
    // an Announce. A timestamp at 34 needs 34 + 10 = 44 octets, so 43 is refused and 44 accepted.
    EXPECT_EQ(PTP2_Wire_readHeader(buf.data(), 33, &h), 0);
    EXPECT_EQ(PTP2_Wire_readHeader(nullptr, 64, &h), 0);
    EXPECT_EQ(PTP2_Wire_readAnnounce(buf.data(), 63, &a), 0);
    EXPECT_EQ(PTP2_Wire_readTimestamp(buf.data(), 43, 34, &t), 0);
    EXPECT_EQ(PTP2_Wire_readTimestamp(buf.data(), 44, 34, &t), 1);
    // In 32 bits 0xFFFFFFFF + 10 would wrap to 9 and pass a plain comparison with 44.
    EXPECT_EQ(PTP2_Wire_readTimestamp(buf.data(), 44, 0xFFFFFFFFu, &t), 0); // no wrap of offset + size
    EXPECT_EQ(PTP2_Wire_readPortIdentity(buf.data(), 53, 44, &id), 0);
    EXPECT_EQ(PTP2_Wire_readPortIdentity(buf.data(), 54, 44, &id), 1);
    // Writers keep to the same limits: a buffer one octet short is refused.
    EXPECT_EQ(PTP2_Wire_writeHeader(buf.data(), 33, &h), 0);
    EXPECT_EQ(PTP2_Wire_writeTimestamp(buf.data(), 43, 34, &t), 0);
}

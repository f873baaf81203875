// Unicast negotiation requester on a real port: the REQUEST, CANCEL and
// ACKNOWLEDGE_CANCEL octets, the 4-s repetition, renewal at half the granted
// duration in every state that keeps the grant, and received signaling
// messages, well-formed and malformed (each malformed one in a buffer of
// exactly its datagram's size, so the sanitizer build sees any read past it).
#include "kvt_log.h"
#include "debug_capture.h"
#include "port_fixture.h"
#include "ptp2_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

const char *const kvt_program_name = "kvt_test";

namespace {

// The default sender of the messages built here. The requester accepts its grants, while
// masterIdentity(0x11) at the same address is turned away as long as the configured identity is
// not the wildcard.
const PTP2_PORT_IDENTITY kMaster = masterIdentity(0x85);
const PTP2_CLOCK_IDENTITY kWildcard = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const PTP2_PORT_IDENTITY kOtherClock = masterIdentity(0x99);

// lengthField is passed apart from the body so that a TLV can lie about its size: tlv(5, 0xFFFF,
// eight octets) still yields 12 octets. Both header fields go out high octet first.
std::vector<u8> tlv(u16 type, u16 lengthField, std::vector<u8> body)
{
    // Sized once and filled in place: g++ 12 takes an insert after a
    // four-element list for an overflow of that list (-Warray-bounds).
    std::vector<u8> t(4 + body.size());
    t[0] = (u8)(type >> 8);
    t[1] = (u8)type;
    t[2] = (u8)(lengthField >> 8);
    t[3] = (u8)lengthField;
    std::copy(body.begin(), body.end(), t.begin() + 4);
    return t;
}
// The message type sits in the high nibble of the first value octet and the duration follows in
// seconds, high octet first. A Sync grant for 60 s becomes 00 05 00 08 00 00 00 00 00 3C 00 01.
std::vector<u8> grant(u8 messageType, u32 duration, i8 period = 0)
{
    return tlv(5, 8,
               {(u8)(messageType << 4), (u8)period, (u8)(duration >> 24), (u8)(duration >> 16), (u8)(duration >> 8),
                (u8)duration, 0, 1});
}
// An Announce cancel becomes 00 06 00 02 B0 00, six octets in all.
std::vector<u8> cancel(u8 messageType) { return tlv(6, 2, {(u8)(messageType << 4), 0}); }

// The defaults describe a well-formed message from the configured master to our own port, so a
// test names only what it changes. messageLength is what the header claims and datagram is what
// arrives; setting them apart makes the length faults.
struct Signaling {
    PTP2_PORT_IDENTITY source = kMaster;
    // Only the pointer is kept, and build() reads eight octets through it, so the array must
    // outlive the Signaling.
    const u8 *targetClock = kOwnPort.clock_identity;
    std::vector<std::vector<u8>> tlvs;
    int messageLength = -1; // -1: the octets built
    int datagram = -1;      // -1: messageLength octets, else cut or padded to this
    const char *peer = "10.77.0.1";
};

std::vector<u8> build(const Signaling &s)
{
    // 34 octets of common header plus the 10-octet target port identity (8 for the clock, 2 for
    // the port). The TLVs therefore start at offset 44, and the type nibble of the first one is at
    // octet 48.
    std::vector<u8> b(44, 0);
    for (const auto &t : s.tlvs)
        b.insert(b.end(), t.begin(), t.end());
    PTP2_HeaderFields_T h{};
    h.messageType = PTP2_MESSAGETYPE_SIGNALING;
    h.versionPTP = 2;
    // With no override this is the size before any cut: one GRANT gives 44 + 12 = 56.
    h.messageLength = (u16)(s.messageLength < 0 ? b.size() : (size_t)s.messageLength);
    h.flags[0] = PTP2_FLAG0_UNICAST;
    h.sourcePortIdentity = s.source;
    h.controlField = PTP2_CONTROL_OTHER;
    h.logMessageInterval = 0x7F;
    PTP2_Wire_writeHeader(b.data(), (u32)b.size(), &h);
    PTP2_PORT_IDENTITY target;
    std::memcpy(target.clock_identity, s.targetClock, 8);
    target.port = 0xFFFF;
    PTP2_Wire_writePortIdentity(b.data(), (u32)b.size(), 34, &target);
    // Must come after the header is written, so that messageLength keeps its claim. With one GRANT
    // and datagram 52, the header says 56 while 52 octets arrive; a larger value pads with zeros.
    if (s.datagram >= 0)
        b.resize((size_t)s.datagram, 0);
    return b;
}

// A heap message of exactly the datagram's octets, from the peer.
PTP2_Message message(const std::vector<u8> &bytes, const char *peer)
{
    u8 *buffer = PTP2_FrameBuffer_create(bytes.empty() ? 1 : (u32)bytes.size());
    std::memcpy(buffer, bytes.data(), bytes.size());
    PTP2_Message msg;
    PTP2_Message_T_init(&msg);
    PTP2_Message_T_set(&msg, buffer, (u32)bytes.size(), PTP2_MESSAGETYPE_SIGNALING, PTP2_UDP_IPV4, 0);
    msg.peer_address_.address_length_ = (u16)std::strlen(peer);
    std::strncpy(msg.peer_address_.address_, peer, sizeof msg.peer_address_.address_);
    return msg;
}

// Through the frame analyser, as the port interface hands frames on.
int deliver(PortWorld &w, const Signaling &s)
{
    // The heap buffer goes along with the message. Nothing here frees it afterwards, so the
    // receiving side has to.
    PTP2_Message msg = message(build(s), s.peer);
    return PTP2_Port_T_receiveFrame(w.port, &msg);
}
// Straight to the requester, past the analyser's own checks.
void deliverDirect(PortWorld &w, const Signaling &s)
{
    // Needed for length faults that the analyser would report first under its own FRM prefix,
    // which would leave the requester's own checks untested.
    PTP2_Message msg = message(build(s), s.peer);
    PTP2_Unicast_T_receiveSignaling(&w.port->analyser_.unicast_, &msg);
    EXPECT_EQ(msg.buffer_, nullptr) << "the requester consumes every message";
}

std::vector<SentFrame> sentSignaling()
{
    // Returns copies, so a caller may deliver an answer, and thereby change gSent, while it walks
    // the result. gSent keeps growing until a test clears it.
    std::vector<SentFrame> out;
    for (const SentFrame &f : gSent)
        if (f.messageType == PTP2_MESSAGETYPE_SIGNALING)
            out.push_back(f);
    return out;
}

// Covers the octets from "from" up to but not including "to", clipped to the frame. A frame that
// is too short gives a shorter string and a failed comparison instead of a read past its end.
std::string hex(const std::vector<u8> &b, size_t from, size_t to)
{
    std::string s;
    char x[4];
    for (size_t i = from; i < to && i < b.size(); ++i) {
        std::snprintf(x, sizeof x, "%02X", b[i]);
        s += x;
    }
    return s;
}

// A LISTENING slave-only port that asked for Announce and Sync (60 s).
struct Requester {
    PortWorld w{true};
    Requester()
    {
        w.linkUp();
        PTP2_Port_T_requestUnicast(w.port, PTP2_MESSAGETYPE_ANNOUNCE, 1, 60);
        PTP2_Port_T_requestUnicast(w.port, PTP2_MESSAGETYPE_SYNC, 0, 60);
        // Drops the two first REQUESTs, so that tests see only what is sent from here on. Both
        // wait timers are already running at this point.
        gSent.clear();
    }
    bool running(PTP2_PortTimer_T t) { return w.timer(t).running_ != 0; }
};

TEST(UnicastRequest, OctetsOfEachRequestAndCancel)
{
    struct Case {
        const char *what;
        bool request;
        u8 messageType;
        i8 period;
        u32 duration;
        u16 length;
        const char *tlvHex;
    };
    // The last ten octets of a REQUEST are type 4, length 6, message type nibble, period and
    // duration. For Sync, -3 becomes FD as a signed octet and 300 becomes 0000012C. Lengths are 44
    // + 10 = 54 for a REQUEST and 44 + 6 = 50 for a CANCEL.
    const Case cases[] = {
        {"Sync -3 300", true, PTP2_MESSAGETYPE_SYNC, -3, 300, 54, "0004000600FD0000012C"},
        {"Announce 1 60", true, PTP2_MESSAGETYPE_ANNOUNCE, 1, 60, 54, "00040006B0010000003C"},
        {"Delay_Resp 0 60", true, PTP2_MESSAGETYPE_DELAY_RESP, 0, 60, 54, "0004000690000000003C"},
        {"Pdelay_Resp -1 0xFFFFFFFF", true, PTP2_MESSAGETYPE_PDELAY_RESP, -1, 0xFFFFFFFF, 54, "0004000630FFFFFFFFFF"},
        {"cancel Sync", false, PTP2_MESSAGETYPE_SYNC, 0, 0, 50, "000600020000"},
        {"cancel Announce", false, PTP2_MESSAGETYPE_ANNOUNCE, 0, 0, 50, "00060002B000"},
        {"cancel Delay_Resp", false, PTP2_MESSAGETYPE_DELAY_RESP, 0, 0, 50, "000600029000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new port for each row, because the header check expects sequenceId 0 every time.
        PortWorld w(true);
        // Set before sending so that a nonzero domain shows up in the header, as the first octet
        // of 04000400.
        w.port->defaultDS_->domainNumber = 4;
        if (c.request)
            PTP2_Port_T_requestUnicast(w.port, c.messageType, c.period, c.duration);
        else
            PTP2_Port_T_cancelUnicast(w.port, c.messageType);
        auto sent = sentSignaling();
        ASSERT_EQ(sent.size(), 1u);
        const std::vector<u8> &b = sent[0].bytes;
        ASSERT_EQ(b.size(), c.length);
        EXPECT_EQ(hex(b, 44, b.size()), c.tlvHex);
        // Header: signaling, version 2, length, domain, unicast flag, no
        // correction, our port, sequenceId 0, control 5, interval 0x7F.
        EXPECT_EQ(hex(b, 0, 8), std::string("0C02") + (c.length == 54 ? "0036" : "0032") + "04000400");
        EXPECT_EQ(hex(b, 8, 20), "000000000000000000000000");
        EXPECT_EQ(hex(b, 20, 30), "021122FFFE3344550001");
        EXPECT_EQ(hex(b, 30, 34), "0000057F");
        // Target: the configured master's clock, every port.
        EXPECT_EQ(hex(b, 34, 44), "AAFD91FFFE822585FFFF");
        EXPECT_STREQ(sent[0].peer.address_, "10.77.0.1");
        EXPECT_EQ(sent[0].peer.network_protocol_, PTP2_UDP_IPV4);
    }
}

TEST(UnicastRequest, OnlyNegotiableTypesAreRequested)
{
    PortWorld w(true);
    // Neither call may send for these types. Checking once after the loop is enough, since one
    // stray message would leave the list non-empty.
    for (u32 type : {PTP2_MESSAGETYPE_DELAY_REQ, PTP2_MESSAGETYPE_FOLLOW_UP, PTP2_MESSAGETYPE_SIGNALING, 0x5}) {
        PTP2_Port_T_requestUnicast(w.port, type, 0, 60);
        PTP2_Port_T_cancelUnicast(w.port, type);
    }
    EXPECT_TRUE(sentSignaling().empty());
}

TEST(UnicastRequest, RequestSetsTheRateAndTheNodeDataSet)
{
    PortWorld w(true);
    PTP2_Port_T_requestUnicast(w.port, PTP2_MESSAGETYPE_SYNC, -3, 300);
    PTP2_Port_T_requestUnicast(w.port, PTP2_MESSAGETYPE_ANNOUNCE, 2, 120);
    PTP2_Port_T_requestUnicast(w.port, PTP2_MESSAGETYPE_DELAY_RESP, -2, 90);
    // A request is remembered in two places: the node data set holds what a renewal has to ask for
    // again, and the port data set takes the period as its own message interval. The Delay_Resp
    // period goes to logMinDelayReqInterval.
    const PTP2_UnicastNodeDS_T &n = w.port->unicastNode_;
    EXPECT_EQ(n.requested_[PTP2_UNICAST_SYNC], 1);
    EXPECT_EQ(n.logInterMessagePeriod_[PTP2_UNICAST_SYNC], -3);
    EXPECT_EQ(n.duration_[PTP2_UNICAST_SYNC], 300u);
    // A type that was not asked for stays unmarked, and grants for such a type are ignored.
    EXPECT_EQ(n.requested_[PTP2_UNICAST_PDELAY_RESP], 0);
    EXPECT_EQ(w.port->portDS_.logSyncInterval, -3);
    EXPECT_EQ(w.port->portDS_.logAnnounceInterval, 2);
    EXPECT_EQ(w.port->portDS_.logMinDelayReqInterval, -2);
    for (PTP2_PortTimer_T t : {PTP2_TIMER_SYNC_WAITTIME, PTP2_TIMER_ANNOUNCE_WAITTIME, PTP2_TIMER_DELAY_WAITTIME}) {
        EXPECT_TRUE(w.timer(t).running_);
        EXPECT_EQ(w.timer(t).timeout_, 4000u);
    }
}

// No master answers: every type is asked for again every 4 s, for as long
// as it takes.
TEST(UnicastRequest, UnansweredRequestsRepeatEveryFourSeconds)
{
    Requester r;
    std::vector<int> at; // tick of each Sync request
    // 6000 ticks of 10 ms are 60 s, which holds fifteen periods of 4 s. The first repetition falls
    // on tick 400 and the last on tick 6000.
    for (int t = 1; t <= 6000; ++t) {
        r.w.tick();
        // Announce requests are repeated as well, so octet 48 picks out the Sync ones: 0x00 for
        // Sync, 0xB0 for Announce.
        for (const SentFrame &f : sentSignaling())
            if (f.bytes[48] == 0x00)
                at.push_back(t);
        // Emptied after each tick, otherwise one request would be counted again on every later
        // tick.
        gSent.clear();
    }
    ASSERT_EQ(at.size(), 15u);
    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_EQ(at[i], 400 * (int)(i + 1));
    EXPECT_EQ(r.w.state(), PTP2_STATE_LISTENING);
}

TEST(UnicastRequest, GrantStopsTheRepetitionAndRenewsAtHalfTheDuration)
{
    Requester r;
    ASSERT_EQ(deliver(r.w, {.tlvs = {grant(PTP2_MESSAGETYPE_SYNC, 60)}}), 1);
    EXPECT_FALSE(r.running(PTP2_TIMER_SYNC_WAITTIME));
    ASSERT_TRUE(r.running(PTP2_TIMER_SYNC_DURATION));
    // Half of the granted 60 s, in milliseconds.
    EXPECT_EQ(r.w.timer(PTP2_TIMER_SYNC_DURATION).timeout_, 30000u);
    EXPECT_EQ(r.w.port->portDS_.syncDuration, 60u);
    EXPECT_TRUE(r.running(PTP2_TIMER_ANNOUNCE_WAITTIME)) << "only the granted type stops waiting";

    std::vector<int> syncAt;
    for (int t = 1; t <= 9000; ++t) {
        r.w.tick();
        for (const SentFrame &f : sentSignaling()) {
            // The Announce request is still unanswered and goes out every 400 ticks, so it has to
            // be skipped here.
            if (f.bytes[48] != 0x00)
                continue;
            syncAt.push_back(t);
            EXPECT_EQ(hex(f.bytes, 44, 54), "0004000600000000003C") << "the stored values are renewed";
            // The master grants each renewal.
            deliver(r.w, {.tlvs = {grant(PTP2_MESSAGETYPE_SYNC, 60)}});
        }
        gSent.clear();
    }
    // Half of 60 s is 3000 ticks. Each grant is delivered in the same tick as its renewal, so the
    // spacing does not drift.
    EXPECT_EQ(syncAt, (std::vector<int>{3000, 6000, 9000}));
}

// The renewal is the in-state action of every state a granted slave passes.
TEST(UnicastRequest, RenewalGoesOutInListeningUncalibratedAndSlave)
{
    struct Case {
        u8 state;
        bool renews;
    };
    // The last two rows are the counter-check: in these states the expiry neither sends a request
    // nor changes the state.
    for (Case c : {Case{PTP2_STATE_LISTENING, true}, Case{PTP2_STATE_UNCALIBRATED, true}, Case{PTP2_STATE_SLAVE, true},
                   Case{PTP2_STATE_INITIALIZING, false}, Case{PTP2_STATE_DISABLED, false}}) {
        SCOPED_TRACE(PTP2_FSM_T_stateName(c.state));
        for (u32 event : {PTP2_PORTEV_SYNC_DURATION_TIMEOUT_EXPIRES, PTP2_PORTEV_DELAY_DURATION_TIMEOUT_EXPIRES,
                          PTP2_PORTEV_ANNOUNCE_DURATION_TIMEOUT_EXPIRES}) {
            // A new requester for each event, so that exactly one message can be expected. It
            // never asked for Delay_Resp, yet that type's expiry sends one too in the renewing
            // states.
            Requester r;
            // Written directly instead of driving the state machine there, so only the reaction to
            // the posted event is under test.
            r.w.port->portDS_.portState = c.state;
            r.w.post(event);
            auto sent = sentSignaling();
            ASSERT_EQ(sent.size(), c.renews ? 1u : 0u) << event;
            EXPECT_EQ(r.w.state(), c.state);
        }
    }
}

TEST(UnicastReceive, TwoGrantsInOneMessageApplyBoth)
{
    Requester r;
    // The durations differ so that a mix-up would show: 120 s must give 60000 ms for Announce and
    // 60 s must give 30000 ms for Sync.
    deliver(r.w, {.tlvs = {grant(PTP2_MESSAGETYPE_ANNOUNCE, 120), grant(PTP2_MESSAGETYPE_SYNC, 60)}});
    EXPECT_FALSE(r.running(PTP2_TIMER_ANNOUNCE_WAITTIME));
    EXPECT_FALSE(r.running(PTP2_TIMER_SYNC_WAITTIME));
    EXPECT_EQ(r.w.timer(PTP2_TIMER_ANNOUNCE_DURATION).timeout_, 60000u);
    EXPECT_EQ(r.w.timer(PTP2_TIMER_SYNC_DURATION).timeout_, 30000u);
    EXPECT_TRUE(r.running(PTP2_TIMER_ANNOUNCE_DURATION));
    EXPECT_TRUE(r.running(PTP2_TIMER_SYNC_DURATION));
}

TEST(UnicastReceive, GrantThenUnknownTlvKeepsTheGrantAndDropsTheRest)
{
    Requester r;
    DebugCapture debug;
    PTP2_Debug_setMask(PTP2_DBG_WARNING | PTP2_CAT_UNICAST);
    // The third TLV is a valid grant for a requested type. It is lost only because parsing ends at
    // the unknown one before it, so Announce keeps waiting.
    deliver(r.w, {.tlvs = {grant(PTP2_MESSAGETYPE_SYNC, 60), tlv(0x0003, 2, {0, 0}), grant(PTP2_MESSAGETYPE_ANNOUNCE, 60)}});
    EXPECT_TRUE(r.running(PTP2_TIMER_SYNC_DURATION));
    EXPECT_FALSE(r.running(PTP2_TIMER_ANNOUNCE_DURATION));
    EXPECT_TRUE(r.running(PTP2_TIMER_ANNOUNCE_WAITTIME));
    auto lines = debug.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "UC: Received unicast signaling message discarded: Unknown TLV");
}

TEST(UnicastReceive, MastersCancelIsAcknowledgedForEveryType)
{
    struct Case {
        u8 type;
        const char *ackTlv;
        // The matching duration timer is reached as waittime + 1 below, so the enum must keep each
        // type's duration timer directly after its wait timer.
        PTP2_PortTimer_T waittime;
        // Whether the master's cancel also stops the wait timer. It does for Sync and Announce,
        // while for Delay_Resp the timer runs on.
        bool stops;
    };
    for (Case c : {Case{PTP2_MESSAGETYPE_SYNC, "000700020000", PTP2_TIMER_SYNC_WAITTIME, true},
                   Case{PTP2_MESSAGETYPE_ANNOUNCE, "00070002B000", PTP2_TIMER_ANNOUNCE_WAITTIME, true},
                   Case{PTP2_MESSAGETYPE_DELAY_RESP, "000700029000", PTP2_TIMER_DELAY_WAITTIME, false}}) {
        SCOPED_TRACE((int)c.type);
        Requester r;
        // Requester asks only for Announce and Sync. Without this request the Delay_Resp grant
        // would be ignored and no duration timer would start.
        PTP2_Port_T_requestUnicast(r.w.port, PTP2_MESSAGETYPE_DELAY_RESP, 0, 60);
        deliver(r.w, {.tlvs = {grant(c.type, 60)}});
        // The grant has just stopped this timer. It is started again so that the check below can
        // tell whether the cancel stops it.
        PTP2_Timer_T_restart(&r.w.timer(c.waittime));
        gSent.clear();
        // 50 octets, to the wildcard target: the smallest message with one TLV.
        deliver(r.w, {.targetClock = kWildcard, .tlvs = {cancel(c.type)}});
        auto sent = sentSignaling();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes.size(), 50u);
        EXPECT_EQ(hex(sent[0].bytes, 44, 50), c.ackTlv);
        EXPECT_EQ(r.w.timer(c.waittime).running_ == 0, c.stops);
        // The duration timer stays: the next renewal asks again.
        EXPECT_TRUE(r.w.timer((PTP2_PortTimer_T)(c.waittime + 1)).running_);
    }
}

TEST(UnicastReceive, OwnCancelEndsTheCycle)
{
    Requester r;
    deliver(r.w, {.tlvs = {grant(PTP2_MESSAGETYPE_SYNC, 60)}});
    PTP2_Port_T_cancelUnicast(r.w.port, PTP2_MESSAGETYPE_SYNC);
    // Cancelling must work in both phases: Sync is already granted and runs its duration timer,
    // Announce is unanswered and runs its wait timer.
    PTP2_Port_T_cancelUnicast(r.w.port, PTP2_MESSAGETYPE_ANNOUNCE); // still waiting for its grant
    EXPECT_FALSE(r.running(PTP2_TIMER_SYNC_DURATION));
    EXPECT_FALSE(r.running(PTP2_TIMER_ANNOUNCE_WAITTIME));
    EXPECT_EQ(r.w.port->unicastNode_.requested_[PTP2_UNICAST_SYNC], 0);
    gSent.clear();
    // 60 s is long enough for two renewals at 30 s or fifteen repetitions at 4 s, so a timer left
    // running would show up as a sent message.
    r.w.tick(6000);
    EXPECT_TRUE(sentSignaling().empty());
    // A late grant for a cancelled type starts nothing.
    deliver(r.w, {.tlvs = {grant(PTP2_MESSAGETYPE_SYNC, 60)}});
    EXPECT_FALSE(r.running(PTP2_TIMER_SYNC_DURATION));
}

TEST(UnicastReceive, WildcardMasterIdentityAcceptsAnyClockAtTheMastersAddress)
{
    Requester r;
    // An all-ones clock identity in the node data set matches every sender clock. The same source
    // 0x11 is refused in the table below, where the configured identity is still in place.
    std::memcpy(r.w.port->unicastNode_.clockIdentity_, kWildcard, 8);
    deliver(r.w, {.source = masterIdentity(0x11), .tlvs = {grant(PTP2_MESSAGETYPE_SYNC, 60)}});
    EXPECT_TRUE(r.running(PTP2_TIMER_SYNC_DURATION));
}

// Each message is dropped at its first fault with one warning, after the
// TLVs before the fault took effect; nothing is read past the datagram.
TEST(UnicastReceive, MalformedSignalingTable)
{
    const std::string d = "UC: Received unicast signaling message discarded: ";
    struct Case {
        const char *what;
        Signaling s;
        // Set mostly where messageLength disagrees with the datagram. The two "beyond the
        // datagram" rows show the difference: the requester warns with UC, the analyser with FRM.
        bool direct;      // past the analyser
        std::string line; // the one warning; empty: silent
        // True in the two rows where a complete Sync grant comes before the fault.
        bool syncGranted = false;
    };
    // Complete at 12 octets; the rows do the cutting. With messageLength 54 only 10 octets remain
    // after offset 44, too few for a GRANT. With 49 there are 5, fewer than the smallest TLV of 6,
    // and the message ends without a warning.
    std::vector<u8> cutGrant = grant(PTP2_MESSAGETYPE_SYNC, 60);
    const Case cases[] = {
        {"datagram below 44 octets", {.tlvs = {}, .messageLength = 44, .datagram = 40}, true, d + "Wrong payload length"},
        {"messageLength beyond the datagram", {.tlvs = {cutGrant}, .datagram = 52}, true,
         d + "messageLength 56 exceeds the 52 octets received"},
        {"messageLength beyond the datagram, through the analyser", {.tlvs = {cutGrant}, .datagram = 50}, false,
         "FRM: Received frame discarded: messageLength 56 exceeds the 50 octets received"},
        {"messageLength 0xFFFF on a 56-octet datagram", {.tlvs = {cutGrant}, .messageLength = 0xFFFF}, true,
         d + "messageLength 65535 exceeds the 56 octets received"},
        {"GRANT cut by messageLength", {.tlvs = {cutGrant}, .messageLength = 54}, true,
         d + "Wrong length in GRANT_UNICAST_TRANSMISSION TLV"},
        {"GRANT header only", {.tlvs = {tlv(5, 8, {0x00, 0x00})}}, true,
         d + "Wrong length in GRANT_UNICAST_TRANSMISSION TLV"},
        {"GRANT lengthField 0xFFFF", {.tlvs = {tlv(5, 0xFFFF, {0x00, 0, 0, 0, 0, 60, 0, 1})}}, false,
         d + "Wrong length in GRANT_UNICAST_TRANSMISSION TLV"},
        {"GRANT duration 0 (a denial)", {.tlvs = {grant(PTP2_MESSAGETYPE_SYNC, 0)}}, false,
         d + "Wrong length in GRANT_UNICAST_TRANSMISSION TLV"},
        {"second TLV truncated after a good GRANT",
         {.tlvs = {grant(PTP2_MESSAGETYPE_SYNC, 60), tlv(5, 8, {0xB0, 1, 0})}},
         false,
         d + "Wrong length in GRANT_UNICAST_TRANSMISSION TLV",
         true},
        {"CANCEL lengthField 6", {.tlvs = {tlv(6, 6, {0x00, 0, 0, 0, 0, 0})}}, false,
         d + "Wrong length in CANCEL_UNICAST_TRANSMISSION TLV"},
        {"CANCEL cut by the datagram", {.tlvs = {cancel(0)}, .datagram = 49}, true,
         d + "messageLength 50 exceeds the 49 octets received"},
        {"ACKNOWLEDGE_CANCEL lengthField 4", {.tlvs = {tlv(7, 4, {0x00, 0, 0, 0})}}, false,
         d + "Wrong length in ACKNOWLEDGE_CANCEL_UNICAST_TRANSMISSION TLV"},
        {"unknown TLV type", {.tlvs = {tlv(0x2000, 2, {0, 0})}}, false, d + "Unknown TLV"},
        {"unknown TLV with lengthField 0xFFFF", {.tlvs = {tlv(0x0001, 0xFFFF, {0, 0})}}, false, d + "Unknown TLV"},
        {"a REQUEST sent to the slave", {.tlvs = {tlv(4, 6, {0x00, 0, 0, 0, 0, 60})}}, false, d + "Unknown TLV"},
        {"GRANT for an unrequested type", {.tlvs = {grant(PTP2_MESSAGETYPE_PDELAY_RESP, 60)}}, false,
         "UC: GRANT_UNICAST_TRANSMISSION for type 3 ignored: not requested"},
        {"target another clock", {.targetClock = kOtherClock.clock_identity, .tlvs = {cutGrant}}, false,
         d + "Wrong target_port_identity"},
        {"GRANT from another host", {.tlvs = {cutGrant}, .peer = "10.77.0.9"}, false,
         d + "not from the configured master (10.77.0.9)"},
        {"GRANT from another clock at the master's address", {.source = masterIdentity(0x11), .tlvs = {cutGrant}},
         false, d + "not from the configured master (10.77.0.1)"},
        {"CANCEL from another host", {.tlvs = {cancel(0)}, .peer = "10.77.0.77"}, false,
         d + "not from the configured master (10.77.0.77)"},
        {"messageLength 49", {.tlvs = {cutGrant}, .messageLength = 49}, true, ""},
        {"trailing octets too few for a TLV",
         {.tlvs = {grant(PTP2_MESSAGETYPE_SYNC, 60), {0x00, 0x05, 0x00, 0x08, 0x00}}},
         false,
         "",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Requester r;
        // Created after the requester, so that output from its set-up is not taken for the warning
        // under test.
        DebugCapture debug;
        PTP2_Debug_setMask(PTP2_DBG_WARNING | PTP2_CAT_UNICAST | PTP2_CAT_FRM_ANALYSER);
        if (c.direct)
            deliverDirect(r.w, c.s);
        else
            deliver(r.w, c.s);
        auto lines = debug.take();
        if (c.line.empty()) {
            // The streamed text is evaluated only when the expectation fails, so lines[0] is not
            // touched for an empty list.
            EXPECT_TRUE(lines.empty()) << lines[0];
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.line);
        }
        EXPECT_TRUE(sentSignaling().empty()) << "no acknowledgement";
        // Sync is in exactly one of two phases: granted with its duration timer running, or still
        // waiting and asking every 4 s. A denied or malformed grant must leave it waiting.
        EXPECT_EQ(r.running(PTP2_TIMER_SYNC_DURATION), c.syncGranted);
        EXPECT_EQ(r.running(PTP2_TIMER_SYNC_WAITTIME), !c.syncGranted);
        EXPECT_TRUE(r.running(PTP2_TIMER_ANNOUNCE_WAITTIME));
        EXPECT_FALSE(r.running(PTP2_TIMER_ANNOUNCE_DURATION));
        // Guards the row with a grant for type 3, which was never requested and must start no
        // timer.
        EXPECT_FALSE(r.running(PTP2_TIMER_PDELAY_DURATION));
    }
}

} // namespace

/*
 * Drives the message handler through its receive and transmit operations and checks what it asked
 * of the port, what it sent and which debug lines it wrote. A typical test sets fields of port,
 * builds a FrameSpec, pushes the time stamps the handler will look up, passes the frame through
 * rx() and then reads port.offsets, port.delays, port.foreign or msgWorld().sent. Order matters: a
 * stamp must be there before the message that needs it, and a request must go out before its
 * response, whose sequence id has to match. The parameterised suites derive from the same fixture,
 * so they start from the same state.
 */
#include "kvt_log.h"
#include "debug_capture.h"
#include "msg_fake_port.h"
#include "msg_frames.h"

#include <gtest/gtest.h>

const char *const kvt_program_name = "kvt_test";

namespace {

// Gives each test a fresh port and handler. Calls on me reach port through the pointer given to
// init, so tests may change port's fields at any time between two operations.
class Handler : public ::testing::Test {
protected:
    void SetUp() override
    {
        msgWorldReset();
        PTP2_Debug_setMask(PTP2_DBG_INFO | PTP2_CAT_PTP_MSG);
        PTP2_PTPMessages_T_init(&me, &port);
        // Has to follow the reset, which sets the clock back. The tests push their stamps at 999
        // s, one second before this reading.
        msgWorld().now = timeOf(1000, 0);
        // Drops whatever the setup itself logged, so that counts and emptiness checks see only the
        // test's own lines.
        debug.take();
    }
    // Some tests end with a Sync still waiting for its Follow_Up; it is left to this cleanup.
    void TearDown() override { PTP2_PTPMessages_T_cleanup(&me); }

    using Rx = void (*)(PTP2_PTPMessages_T *, PTP2_Message *);
    // Hands the operation a heap copy of the frame, which the operation then owns. The message
    // struct itself is a local, so the handler has to take over its contents before it returns.
    void rx(Rx op, const std::vector<u8> &bytes)
    {
        PTP2_Message msg = receivedFrame(bytes);
        op(&me, &msg);
    }
    FrameSpec sync(u16 seq, bool twoStep = true, i64 correction = 0)
    {
        FrameSpec s;
        s.seq = seq;
        s.flags0 = PTP2_FLAG0_UNICAST | (twoStep ? PTP2_FLAG0_TWO_STEP : 0);
        s.correction = correction;
        // A two-step Sync carries zero here because its t1 comes with the Follow_Up. A one-step
        // Sync carries t1 itself, 900 s and 111 ns.
        s.body = timeOf(twoStep ? 0 : 900, twoStep ? 0 : 111);
        return s;
    }
    FrameSpec followUp(u16 seq, u64 s1, u32 ns1, i64 correction = 0)
    {
        FrameSpec s;
        s.type = PTP2_MESSAGETYPE_FOLLOW_UP;
        s.seq = seq;
        s.body = timeOf(s1, ns1);
        s.correction = correction;
        return s;
    }
    // Usable only while a Sync is pending, since the header pointer is null otherwise.
    u16 storedSyncSeq() { return PTP2_Wire_sequenceId(me.last_received_sync_.ptp_header_); }

    DebugCapture debug;
    PTP2_Port_T port;
    PTP2_PTPMessages_T me{};
};

} // namespace

// Sync t2 from its receive stamp, t1 from the Follow_Up, the corrections of
// both (the Sync's with the delay asymmetry added).
TEST_F(Handler, TwoStepSyncAndFollowUpGiveOneOffsetUpdate)
{
    // Corrections and delays are nanoseconds times 65536, so 7 << 16 stands for 7 ns.
    port.delayAsymmetry = 7 << 16;
    port.meanPathDelay = 2400LL << 16;
    std::vector<u8> s = frame(sync(5, true, 100 << 16));
    pushStamp(s, 999, 500);
    rx(PTP2_PTPMessages_T_rxSync, s);
    // The two-step flag announces that t1 is still to come, so the Sync alone must not move the
    // clock.
    EXPECT_TRUE(port.offsets.empty());
    rx(PTP2_PTPMessages_T_rxFollowUp, frame(followUp(5, 998, 250, 3 << 16)));
    ASSERT_EQ(port.offsets.size(), 1u);
    const OffsetUpdate &u = port.offsets[0];
    EXPECT_EQ(u.t2.seconds_, 999u);
    EXPECT_EQ(u.t2.nanoseconds_, 500u);
    EXPECT_EQ(u.t1.seconds_, 998u);
    EXPECT_EQ(u.t1.nanoseconds_, 250u);
    EXPECT_EQ(u.meanPathDelay, 2400LL << 16);
    // 100 ns from the Sync plus 7 ns of asymmetry. The 3 ns of the Follow_Up are not merged in but
    // passed as the second correction.
    EXPECT_EQ(u.correction1, 107LL << 16);
    EXPECT_EQ(u.correction2, 3LL << 16);
    EXPECT_EQ(port.delayReqTimerStarts, 1);
    EXPECT_EQ(me.last_received_sync_.ptp_header_, nullptr); // paired and freed
    EXPECT_EQ(debug.count("PTP MSG: RX follow up -> Synchronise local clock"), 1);
}

TEST_F(Handler, FollowUpWithAnotherSequenceIdLeavesTheSyncForItsOwn)
{
    std::vector<u8> s = frame(sync(8));
    pushStamp(s, 999, 1);
    rx(PTP2_PTPMessages_T_rxSync, s);
    rx(PTP2_PTPMessages_T_rxFollowUp, frame(followUp(7, 1, 1))); // late answer to an older Sync
    EXPECT_EQ(debug.count("PTP MSG: Received follow up discarded: Sequence id wrong"), 1);
    // Discarding the late Follow_Up must leave the stored Sync in place, or number 8 would find
    // nothing to pair with.
    ASSERT_NE(me.last_received_sync_.ptp_header_, nullptr);
    EXPECT_EQ(storedSyncSeq(), 8);
    rx(PTP2_PTPMessages_T_rxFollowUp, frame(followUp(8, 998, 2)));
    ASSERT_EQ(port.offsets.size(), 1u);
    // The 2 ns come from Follow_Up 8; the discarded one carried 1 ns.
    EXPECT_EQ(port.offsets[0].t1.nanoseconds_, 2u);
}

// A Follow_Up of another sender is no answer to the parent's Sync.
TEST_F(Handler, FollowUpOfAnotherSenderDoesNotDisturbThePendingSync)
{
    std::vector<u8> s = frame(sync(3));
    pushStamp(s, 999, 1);
    rx(PTP2_PTPMessages_T_rxSync, s);
    FrameSpec stranger = followUp(3, 5, 5);
    // Turns the last octet from 0x85 into 0x84. Port number and sequence id still match, so the
    // sender's clock identity alone has to tell the two apart.
    stranger.source.clock_identity[7] ^= 1;
    rx(PTP2_PTPMessages_T_rxFollowUp, frame(stranger));
    ASSERT_NE(me.last_received_sync_.ptp_header_, nullptr);
    EXPECT_TRUE(port.offsets.empty());
    rx(PTP2_PTPMessages_T_rxFollowUp, frame(followUp(3, 998, 3)));
    EXPECT_EQ(port.offsets.size(), 1u);
}

TEST_F(Handler, FollowUpBeforeAnySyncIsDropped)
{
    rx(PTP2_PTPMessages_T_rxFollowUp, frame(followUp(1, 1, 1)));
    EXPECT_EQ(debug.count("PTP MSG: RX follow up: last_received_sync_ == NULL"), 1);
}

TEST_F(Handler, FollowUpWithoutTheSyncStampLeavesTheOffsetAlone)
{
    // No stamp is pushed for this Sync, so t2 cannot be found when the Follow_Up arrives.
    rx(PTP2_PTPMessages_T_rxSync, frame(sync(4)));
    rx(PTP2_PTPMessages_T_rxFollowUp, frame(followUp(4, 1, 1)));
    EXPECT_TRUE(port.offsets.empty());
    EXPECT_EQ(debug.count("PTP MSG: RX follow up could not obtain the sync receive timestamp"), 1);
    // The Sync is released although the pairing failed, so the next Sync does not count as a
    // missed Follow_Up.
    EXPECT_EQ(me.last_received_sync_.ptp_header_, nullptr);
}

// The missed counter grows by one per Sync that found its predecessor
// unanswered; the tenth miss in a row is reported and the count restarts.
TEST_F(Handler, MissingFollowUpsAreCountedAndReportedAtTheTenth)
{
    // The first Sync has no predecessor and counts nothing; the second finds Sync 1 unanswered,
    // which is the first miss.
    rx(PTP2_PTPMessages_T_rxSync, frame(sync(1)));
    rx(PTP2_PTPMessages_T_rxSync, frame(sync(2)));
    EXPECT_EQ(me.missed_follow_ups_, 1);
    // Syncs 3 to 11 add nine misses to the one above. Sync 11 makes it ten, which writes the line
    // and sets the counter back to 0.
    for (u16 seq = 3; seq <= 11; ++seq)
        rx(PTP2_PTPMessages_T_rxSync, frame(sync(seq)));
    EXPECT_EQ(debug.count("PTP MSG: RX sync: 10 consecutive follow ups missed"), 1);
    EXPECT_EQ(me.missed_follow_ups_, 0);
    EXPECT_EQ(storedSyncSeq(), 11); // the latest Sync waits
}

// One row of the table below: the port's state, whether the Sync comes from the parent, and
// whether an offset update is expected.
struct OneStepCase {
    u8 state;
    bool fromParent;
    bool updates;
};

class OneStepSync : public Handler, public ::testing::WithParamInterface<OneStepCase> {};

TEST_P(OneStepSync, UpdatesOnlyOnTheSlaveSideFromTheParent)
{
    port.state = GetParam().state;
    FrameSpec s = sync(9, false, 5);
    // Only the port number changes while the clock identity stays the parent's, so the whole port
    // identity has to be compared.
    if (!GetParam().fromParent)
        s.source.port = 2;
    std::vector<u8> f = frame(s);
    // The stamp is there in every case, so a missing update can only come from the state or the
    // sender.
    pushStamp(f, 999, 42);
    rx(PTP2_PTPMessages_T_rxSync, f);
    ASSERT_EQ(port.offsets.size(), GetParam().updates ? 1u : 0u);
    if (GetParam().updates) {
        EXPECT_EQ(port.offsets[0].t1.seconds_, 900u);
        EXPECT_EQ(port.offsets[0].t1.nanoseconds_, 111u);
        EXPECT_EQ(port.offsets[0].t2.nanoseconds_, 42u);
        // The asymmetry is 0 by default, so the correction arrives unchanged.
        EXPECT_EQ(port.offsets[0].correction1, 5);
        // Without a Follow_Up there is no second correction to pass on.
        EXPECT_EQ(port.offsets[0].correction2, 0);
    }
}

// SLAVE and UNCALIBRATED accept the parent's Sync. The third row differs from the first only in
// the sender, and the rest differ only in the state.
INSTANTIATE_TEST_SUITE_P(States, OneStepSync,
                         ::testing::Values(OneStepCase{PTP2_STATE_SLAVE, true, true},
                                           OneStepCase{PTP2_STATE_UNCALIBRATED, true, true},
                                           OneStepCase{PTP2_STATE_SLAVE, false, false},
                                           OneStepCase{PTP2_STATE_LISTENING, true, false},
                                           OneStepCase{PTP2_STATE_MASTER, true, false},
                                           OneStepCase{PTP2_STATE_INITIALIZING, true, false},
                                           OneStepCase{PTP2_STATE_DISABLED, true, false}));

TEST_F(Handler, InactiveStatesFreeWithoutALine)
{
    // Both a Sync and an Announce are tried in each state, since each has its own receive
    // operation and has to check the state itself.
    for (u8 state : {PTP2_STATE_INITIALIZING, PTP2_STATE_FAULTY, PTP2_STATE_DISABLED}) {
        port.state = state;
        rx(PTP2_PTPMessages_T_rxSync, frame(sync(1)));
        FrameSpec a;
        a.type = PTP2_MESSAGETYPE_ANNOUNCE;
        a.length = 64;
        rx(PTP2_PTPMessages_T_rxAnnounce, frame(a));
    }
    // The fixture's mask lets message lines through, so an empty capture means that nothing was
    // written.
    EXPECT_TRUE(debug.take().empty());
    EXPECT_EQ(me.last_received_sync_.ptp_header_, nullptr);
}

TEST_F(Handler, AlternateMasterMessagesAreDropped)
{
    FrameSpec s = sync(1, false);
    s.flags0 |= PTP2_FLAG0_ALTERNATE_MASTER;
    std::vector<u8> f = frame(s);
    // With its stamp in place this one-step Sync would give an offset update, so the flag is what
    // stops it.
    pushStamp(f, 999, 0);
    rx(PTP2_PTPMessages_T_rxSync, f);
    FrameSpec a;
    a.type = PTP2_MESSAGETYPE_ANNOUNCE;
    a.length = 64;
    a.flags0 |= PTP2_FLAG0_ALTERNATE_MASTER;
    // In LISTENING an Announce from a new sender normally opens a foreign master record, so the
    // empty list below shows the effect of the flag.
    port.state = PTP2_STATE_LISTENING;
    rx(PTP2_PTPMessages_T_rxAnnounce, frame(a));
    EXPECT_TRUE(port.offsets.empty());
    EXPECT_TRUE(port.foreign.empty());
}

// ---- Delay_Req / Delay_Resp ------------------------------------------------

namespace {

// Reads the ids from the frames as sent, in sending order, and not from the handler's counters. A
// test thus sees what a peer would see.
std::vector<u16> sentSequenceIds(u8 type)
{
    std::vector<u16> ids;
    for (const SentFrame &f : msgWorld().sent)
        if (f.messageType == type)
            ids.push_back(PTP2_Wire_sequenceId(f.bytes.data()));
    return ids;
}

} // namespace

TEST_F(Handler, UnansweredDelayRequestsHoldBackTwoExpiries)
{
    std::vector<int> sent;
    for (int i = 0; i < 7; ++i)
        sent.push_back(PTP2_PTPMessages_T_txDelayReq(&me));
    // Expiry 1 sends request 1, expiries 2 and 3 are held back, and expiry 4 sends request 2
    // whether or not an answer came. The same pattern repeats up to expiry 7.
    EXPECT_EQ(sent, (std::vector<int>{1, 0, 0, 1, 0, 0, 1}));
    // A skipped expiry uses up no sequence id, so the ids on the wire have no gaps.
    EXPECT_EQ(sentSequenceIds(PTP2_MESSAGETYPE_DELAY_REQ), (std::vector<u16>{1, 2, 3}));
}

TEST_F(Handler, AnsweredDelayRequestsGoOutAtEveryExpiry)
{
    port.state = PTP2_STATE_SLAVE;
    // Each round is answered before the next expiry, which is why the hold-back never sets in and
    // each call has to return 1.
    for (u16 seq = 1; seq <= 4; ++seq) {
        ASSERT_EQ(PTP2_PTPMessages_T_txDelayReq(&me), 1);
        // The send stamp t3 is filed under our own identity and the request's sequence id. It is
        // pushed before the response, because the response triggers the lookup.
        pushStamp(port.identity, seq, 999, seq);
        FrameSpec r;
        r.type = PTP2_MESSAGETYPE_DELAY_RESP;
        r.length = 54;
        r.seq = seq;
        r.requesting = port.identity;
        r.body = timeOf(999, 1000 + seq);
        r.correction = 9;
        rx(PTP2_PTPMessages_T_rxDelayResp, frame(r));
    }
    EXPECT_EQ(sentSequenceIds(PTP2_MESSAGETYPE_DELAY_REQ), (std::vector<u16>{1, 2, 3, 4}));
    ASSERT_EQ(port.delays.size(), 4u);
    // Index 3 is the round with sequence id 4: t3 was pushed with 4 ns, and t4 in the response was
    // 1000 + 4 ns.
    EXPECT_EQ(port.delays[3].t3.nanoseconds_, 4u);
    EXPECT_EQ(port.delays[3].t4.nanoseconds_, 1004u);
    EXPECT_EQ(port.delays[3].correction, 9);
    // Our own send stamps are looked up waiting for them.
    EXPECT_EQ(msgWorld().waits, (std::vector<u8>{1, 1, 1, 1}));
}

TEST_F(Handler, DelayResponseToAnOlderRequestIsDroppedAndKeepsTheRequestPending)
{
    PTP2_PTPMessages_T_txDelayReq(&me); // 1
    PTP2_PTPMessages_T_txDelayReq(&me); // skipped
    PTP2_PTPMessages_T_txDelayReq(&me); // skipped
    PTP2_PTPMessages_T_txDelayReq(&me); // 2
    FrameSpec r;
    r.type = PTP2_MESSAGETYPE_DELAY_RESP;
    r.length = 54;
    // Request 2 is the current one by now, so an answer to request 1 comes too late.
    r.seq = 1;
    r.requesting = port.identity;
    rx(PTP2_PTPMessages_T_rxDelayResp, frame(r));
    EXPECT_TRUE(port.delays.empty());
    // Requests 1 and 2 are both still open. Had the late response cleared the count, the next
    // expiry would send instead of returning 0.
    EXPECT_EQ(PTP2_PTPMessages_T_unansweredDelayReq(), 2u);
    EXPECT_EQ(PTP2_PTPMessages_T_txDelayReq(&me), 0);
}

// A response naming another requester leaves our request unanswered.
TEST_F(Handler, DelayResponseForAnotherPortIsNotOurs)
{
    PTP2_PTPMessages_T_txDelayReq(&me);
    FrameSpec r;
    r.type = PTP2_MESSAGETYPE_DELAY_RESP;
    r.length = 54;
    r.seq = 1;
    r.requesting = port.identity;
    // Sequence id and clock identity both fit our request; only the port number differs.
    r.requesting.port = 2;
    rx(PTP2_PTPMessages_T_rxDelayResp, frame(r));
    EXPECT_EQ(PTP2_PTPMessages_T_unansweredDelayReq(), 1u);
}

TEST_F(Handler, DelayRequestCarriesMinusTheAsymmetryAndGoesToTheMaster)
{
    port.delayAsymmetry = 250LL << 16;
    msgWorld().now = timeOf(1234, 5678);
    ASSERT_EQ(PTP2_PTPMessages_T_txDelayReq(&me), 1);
    const SentFrame &f = msgWorld().sent.at(0);
    // The asymmetry is added to a received Sync but subtracted here: 250 ns becomes -(250 * 65536)
    // = -16384000.
    EXPECT_EQ(PTP2_Wire_correctionField(f.bytes.data()), -(250LL << 16));
    EXPECT_STREQ(f.peer.address_, "10.77.0.1");
    PTP2_Time_T origin;
    // The origin timestamp at octet 34 is the clock reading at the time of sending.
    PTP2_Wire_readTimestamp(f.bytes.data(), (u32)f.bytes.size(), 34, &origin);
    EXPECT_EQ(origin.seconds_, 1234u);
    EXPECT_EQ(origin.nanoseconds_, 5678u);
}

// ---- padding ---------------------------------------------------------------

struct PadCase {
    u32 v1Mode;
    bool peerSeen;
    u8 transportSpecific;
    u32 protocol;
    // The flag expected on Sync and Delay_Req; other message types are expected to carry 0 in each
    // case.
    u8 flag;
};

class Padding : public Handler, public ::testing::WithParamInterface<PadCase> {};

// Only version 1 compatibility pads; with the default settings nothing is.
TEST_P(Padding, FlagsSyncAndDelayReqOnlyForVersion1Peers)
{
    const PadCase &c = GetParam();
    port.v1Mode = c.v1Mode;
    port.v1PeerSeen = c.peerSeen;
    port.transportProtocol = c.protocol;
    msgWorld().transportSpecific = c.transportSpecific;
    port.twoStepFlag = 0; // no Follow_Up needed
    // One message of each kind goes out under the same settings, so the loop below can check both
    // the types that get the flag and those that must not.
    PTP2_PTPMessages_T_txDelayReq(&me);
    PTP2_PTPMessages_T_txSync(&me);
    PTP2_PTPMessages_T_txPdelayReq(&me);
    PTP2_PTPMessages_T_txAnnounce(&me);
    ASSERT_EQ(msgWorld().sent.size(), 4u);
    for (const SentFrame &f : msgWorld().sent) {
        // Pdelay_Req is left out on purpose: its flag has to stay 0 even where the other two have
        // it set.
        bool event = f.messageType == PTP2_MESSAGETYPE_SYNC || f.messageType == PTP2_MESSAGETYPE_DELAY_REQ;
        EXPECT_EQ(f.flags, event ? c.flag : 0) << int(f.messageType);
    }
}

// In OFF a noted peer makes no difference, while AUTO needs one. A transportSpecific of 1 sets the
// flag over UDP even in OFF, but over IEEE 802.3 it stays 0 although the mode is ON.
INSTANTIATE_TEST_SUITE_P(Cases, Padding,
                         ::testing::Values(PadCase{PTP2_V1_MODE_OFF, false, 0, PTP2_UDP_IPV4, 0},
                                           PadCase{PTP2_V1_MODE_OFF, true, 0, PTP2_UDP_IPV4, 0},
                                           PadCase{PTP2_V1_MODE_ON, false, 0, PTP2_UDP_IPV4, 1},
                                           PadCase{PTP2_V1_MODE_AUTO, false, 0, PTP2_UDP_IPV4, 0},
                                           PadCase{PTP2_V1_MODE_AUTO, true, 0, PTP2_UDP_IPV4, 1},
                                           PadCase{PTP2_V1_MODE_OFF, false, 1, PTP2_UDP_IPV4, 1},
                                           PadCase{PTP2_V1_MODE_ON, false, 1, PTP2_IEEE_802_3, 0}));

// ---- headers of what we send -----------------------------------------------

TEST_F(Handler, SentHeadersCarryTheirControlFieldFlagsAndInterval)
{
    port.state = PTP2_STATE_MASTER;
    port.logAnnounceInterval = 1;
    port.announceFlags1 = PTP2_FLAG1_UTC_OFFSET_VALID | PTP2_FLAG1_PTP_TIMESCALE;
    port.domainNumber = 4;
    port.identity.port = 1;
    // twoStepFlag is 1 by default, so txSync already tries for a Follow_Up. No send stamp exists
    // yet, so only the Sync goes out and the explicit call below sends the Follow_Up. Pushing the
    // stamp earlier would change the number of frames.
    PTP2_PTPMessages_T_txSync(&me);
    pushStamp(port.identity, 1, 999, 0); // the Sync's send stamp for its Follow_Up
    PTP2_PTPMessages_T_txFollowUp(&me, 1);
    PTP2_PTPMessages_T_txAnnounce(&me);
    PTP2_PTPMessages_T_txDelayReq(&me);
    PTP2_PTPMessages_T_txPdelayReq(&me);
    // Rows stand in sending order. In flags0, 0x06 is two-step (0x02) plus unicast (0x04), and
    // only the Sync has the two-step bit. The 0x0C in the Announce is made of the two bits set in
    // announceFlags1, and its interval is the port's own, where the others carry 0x7F.
    struct {
        u8 type;
        u16 length;
        u8 control;
        u8 flags0;
        u8 flags1;
        i8 interval;
    } want[] = {
        {PTP2_MESSAGETYPE_SYNC, 44, 0, 0x06, 0, 0x7F},
        {PTP2_MESSAGETYPE_FOLLOW_UP, 44, 2, 0x04, 0, 0x7F},
        {PTP2_MESSAGETYPE_ANNOUNCE, 64, 5, 0x04, 0x0C, 1},
        {PTP2_MESSAGETYPE_DELAY_REQ, 44, 1, 0x04, 0, 0x7F},
        {PTP2_MESSAGETYPE_PDELAY_REQ, 54, 5, 0x04, 0, 0x7F},
    };
    ASSERT_EQ(msgWorld().sent.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const std::vector<u8> &b = msgWorld().sent[i].bytes;
        PTP2_HeaderFields_T h{};
        // A header that cannot be read ends the test here, since the checks below would only
        // compare zeros.
        ASSERT_EQ(PTP2_Wire_readHeader(b.data(), (u32)b.size(), &h), 1);
        EXPECT_EQ(b.size(), want[i].length) << i;
        EXPECT_EQ(h.messageType, want[i].type) << i;
        EXPECT_EQ(h.transportSpecific, 0) << i;
        EXPECT_EQ(h.versionPTP, 2) << i;
        EXPECT_EQ(h.messageLength, want[i].length) << i;
        EXPECT_EQ(h.domainNumber, 4) << i;
        EXPECT_EQ(h.controlField, want[i].control) << i;
        EXPECT_EQ(h.flags[0], want[i].flags0) << i;
        EXPECT_EQ(h.flags[1], want[i].flags1) << i;
        EXPECT_EQ(h.logMessageInterval, want[i].interval) << i;
        EXPECT_EQ(std::memcmp(&h.sourcePortIdentity, &port.identity, sizeof port.identity), 0) << i;
    }
}

TEST_F(Handler, FollowUpIsNotSentWithoutTheSyncSendStamp)
{
    port.twoStepFlag = 1;
    PTP2_PTPMessages_T_txSync(&me);
    // The Sync itself still goes out; just the Follow_Up is given up, and the line below names the
    // port.
    ASSERT_EQ(msgWorld().sent.size(), 1u);
    EXPECT_EQ(debug.count("PTP MSG: Could not obtain the precise origin timestamp on port 1 for the followup message "
                          "(follow up not sent)"),
              1);
}

TEST_F(Handler, SequenceIdsCountPerTypeAndWrap)
{
    // The id is raised before it is used, so 0xFFFF wraps to 0 on the next Sync. The other
    // counters start at 0 and therefore send 1 first.
    me.sync_sequence_id_ = 0xFFFF;
    port.twoStepFlag = 0;
    PTP2_PTPMessages_T_txSync(&me);
    PTP2_PTPMessages_T_txAnnounce(&me);
    PTP2_PTPMessages_T_txAnnounce(&me);
    PTP2_PTPMessages_T_txPdelayReq(&me);
    EXPECT_EQ(sentSequenceIds(PTP2_MESSAGETYPE_SYNC), std::vector<u16>{0});
    EXPECT_EQ(sentSequenceIds(PTP2_MESSAGETYPE_ANNOUNCE), (std::vector<u16>{1, 2}));
    EXPECT_EQ(sentSequenceIds(PTP2_MESSAGETYPE_PDELAY_REQ), std::vector<u16>{1});
}

// ---- peer delay --------------------------------------------------------------

TEST_F(Handler, PeerDelayRequestIsAnsweredWithResponseAndFollowUpToTheRequester)
{
    port.delayMechanism = PTP2_P2P;
    FrameSpec q;
    q.type = PTP2_MESSAGETYPE_PDELAY_REQ;
    q.length = 54;
    q.seq = 77;
    q.domain = 0;
    q.correction = 12;
    std::vector<u8> req = frame(q);
    // Both stamps have sequence id 77, because the response takes its id from the request. The
    // requester's identity in one key and ours in the other keep them apart.
    pushStamp(req, 999, 10);               // its receipt
    pushStamp(port.identity, 77, 999, 20); // our response's send stamp
    // An address other than the configured master's, so the checks on peer show that both answers
    // go back to the requester.
    PTP2_Message msg = receivedFrame(req, "10.77.0.9");
    PTP2_PTPMessages_T_rxPdelayReq(&me, &msg);
    ASSERT_EQ(msgWorld().sent.size(), 2u);
    const SentFrame &resp = msgWorld().sent[0], &fu = msgWorld().sent[1];
    EXPECT_EQ(resp.messageType, PTP2_MESSAGETYPE_PDELAY_RESP);
    EXPECT_EQ(PTP2_Wire_flags0(resp.bytes.data()), PTP2_FLAG0_UNICAST | PTP2_FLAG0_TWO_STEP);
    EXPECT_EQ(PTP2_Wire_sequenceId(resp.bytes.data()), 77);
    // The request's correction of 12 is not put into the response; the Follow_Up carries it, as
    // checked further down.
    EXPECT_EQ(PTP2_Wire_correctionField(resp.bytes.data()), 0);
    PTP2_Time_T t;
    PTP2_Wire_readTimestamp(resp.bytes.data(), 54, 34, &t);
    // The response reports when the request came in (10 ns), and the Follow_Up reports when the
    // response left (20 ns).
    EXPECT_EQ(t.nanoseconds_, 10u);
    PTP2_PORT_IDENTITY requesting;
    PTP2_Wire_readPortIdentity(resp.bytes.data(), 54, 44, &requesting);
    EXPECT_EQ(std::memcmp(&requesting, &q.source, sizeof requesting), 0);
    EXPECT_STREQ(resp.peer.address_, "10.77.0.9");
    EXPECT_EQ(fu.messageType, PTP2_MESSAGETYPE_PDELAY_RESP_FOLLOW_UP);
    EXPECT_EQ(PTP2_Wire_correctionField(fu.bytes.data()), 12);
    PTP2_Wire_readTimestamp(fu.bytes.data(), 54, 34, &t);
    EXPECT_EQ(t.nanoseconds_, 20u);
    EXPECT_STREQ(fu.peer.address_, "10.77.0.9");
}

TEST_F(Handler, TwoStepPeerDelayPairsResponseAndFollowUp)
{
    port.delayMechanism = PTP2_P2P;
    PTP2_PTPMessages_T_txPdelayReq(&me); // seq 1
    // t1 and t4 are read from our clock at 999 s, t2 and t3 from the peer's at 500 s. The clocks
    // need not agree, since the delay rests on differences within each clock.
    pushStamp(port.identity, 1, 999, 100); // t1
    FrameSpec r;
    r.type = PTP2_MESSAGETYPE_PDELAY_RESP;
    r.length = 54;
    r.seq = 1;
    r.flags0 |= PTP2_FLAG0_TWO_STEP;
    r.requesting = port.identity;
    r.body = timeOf(500, 200); // t2
    r.correction = 4;
    std::vector<u8> resp = frame(r);
    pushStamp(resp, 999, 900); // t4
    rx(PTP2_PTPMessages_T_rxPdelayResp, resp);
    // The response announces a Follow_Up, so it is stored until t3 arrives.
    EXPECT_TRUE(port.peerDelays.empty());
    // Copying the response keeps its source, sequence id and requesting port, which tie the
    // Follow_Up to it.
    FrameSpec f = r;
    f.type = PTP2_MESSAGETYPE_PDELAY_RESP_FOLLOW_UP;
    f.flags0 = PTP2_FLAG0_UNICAST;
    f.body = timeOf(500, 300); // t3
    f.correction = 6;
    rx(PTP2_PTPMessages_T_rxPdelayRespFollowUp, frame(f));
    ASSERT_EQ(port.peerDelays.size(), 1u);
    // Each stamp has its own nanoseconds, 100, 200, 300 and 900 for t1 to t4, so a swap of two
    // arguments would show up here.
    const PeerDelayUpdate &u = port.peerDelays[0];
    EXPECT_TRUE(u.twoStep);
    EXPECT_EQ(u.t1.nanoseconds_, 100u);
    EXPECT_EQ(u.t4.nanoseconds_, 900u);
    EXPECT_EQ(u.t2.nanoseconds_, 200u);
    EXPECT_EQ(u.t3.nanoseconds_, 300u);
    EXPECT_EQ(u.correction1, 4);
    EXPECT_EQ(u.correction2, 6);
}

TEST_F(Handler, OutdatedPeerDelayResponseIsLoggedAndFreed)
{
    port.delayMechanism = PTP2_P2P;
    PTP2_PTPMessages_T_txPdelayReq(&me);
    PTP2_PTPMessages_T_txPdelayReq(&me); // current is 2
    FrameSpec r;
    r.type = PTP2_MESSAGETYPE_PDELAY_RESP;
    r.length = 54;
    r.seq = 1;
    // The response is addressed to us, which leaves the old sequence id as the only reason to drop
    // it.
    r.requesting = port.identity;
    rx(PTP2_PTPMessages_T_rxPdelayResp, frame(r));
    EXPECT_EQ(debug.count("PTP MSG: RX pdelay response: Response is outdated"), 1);
    EXPECT_EQ(me.last_received_pdelay_resp_.ptp_header_, nullptr);
}

// A message of the other delay mechanism is freed without a line.
TEST_F(Handler, WrongDelayMechanismIsSilent)
{
    port.delayMechanism = PTP2_E2E;
    FrameSpec q;
    q.type = PTP2_MESSAGETYPE_PDELAY_REQ;
    q.length = 54;
    rx(PTP2_PTPMessages_T_rxPdelayReq, frame(q));
    EXPECT_TRUE(msgWorld().sent.empty());
    EXPECT_TRUE(debug.take().empty());
}

// ---- Announce and foreign masters -------------------------------------------

namespace {

// By default the sender is the port's parent; another last octet makes it a different master. The
// interval of 1 equals the port's default, so no line about differing intervals gets into the
// capture.
FrameSpec announce(u16 seq, u16 steps = 0, u8 lastOctet = 0x85)
{
    FrameSpec a;
    a.type = PTP2_MESSAGETYPE_ANNOUNCE;
    a.length = 64;
    a.seq = seq;
    a.stepsRemoved = steps;
    a.logInterval = 1;
    a.source.clock_identity[7] = lastOctet;
    return a;
}

} // namespace

// One row: the sequence id already stored, the id and stepsRemoved of the next Announce, and
// whether that one replaces the stored message.
struct NewerCase {
    u16 stored;
    u16 incoming;
    u16 steps;
    bool accepted;
};

class ForeignMasterNewer : public Handler, public ::testing::WithParamInterface<NewerCase> {};

TEST_P(ForeignMasterNewer, AcceptsOnlyNewerSequenceIdsBelowSteps255)
{
    port.state = PTP2_STATE_LISTENING;
    // In LISTENING even the parent's Announce opens a foreign master record. It starts with count
    // 0, so a count of 1 later means exactly one replacement.
    rx(PTP2_PTPMessages_T_rxAnnounce, frame(announce(GetParam().stored)));
    ASSERT_EQ(port.foreign.size(), 1u);
    EXPECT_EQ(port.foreignCheckRestarts, 1);
    rx(PTP2_PTPMessages_T_rxAnnounce, frame(announce(GetParam().incoming, GetParam().steps)));
    ASSERT_EQ(port.foreign.size(), 1u);
    EXPECT_EQ(port.foreign[0]->count, GetParam().accepted ? 1 : 0);
    EXPECT_EQ(PTP2_Wire_sequenceId(port.foreign[0]->announce.ptp_header_),
              GetParam().accepted ? GetParam().incoming : GetParam().stored);
    // The same line is written for a repeated or older id and for a stepsRemoved of 255.
    EXPECT_EQ(debug.count("PTP MSG: Received announce message, which is older than the stored"),
              GetParam().accepted ? 0 : 1);
}

// Across the wrap an id up to 6 steps ahead counts as newer: 0xFFFA to 0 and 0xFFFF to 5 are 6
// steps and accepted, 0xFFF9 to 0 and 0xFFFF to 6 are 7 and refused. An equal id is refused too.
// The last two rows set the limit for stepsRemoved between 254 and 255.
INSTANTIATE_TEST_SUITE_P(Cases, ForeignMasterNewer,
                         ::testing::Values(NewerCase{10, 11, 0, true}, NewerCase{10, 10, 0, false},
                                           NewerCase{10, 9, 0, false}, NewerCase{0xFFFA, 0, 0, true},
                                           NewerCase{0xFFFF, 0, 0, true}, NewerCase{0xFFFF, 5, 0, true},
                                           NewerCase{0xFFFF, 6, 0, false}, NewerCase{0xFFF9, 0, 0, false},
                                           NewerCase{10, 11, 254, true}, NewerCase{10, 11, 255, false}));

TEST_F(Handler, ParentAnnounceInSlaveIsKeptAndOthersGoToTheForeignList)
{
    port.state = PTP2_STATE_SLAVE;
    rx(PTP2_PTPMessages_T_rxAnnounce, frame(announce(1)));
    EXPECT_EQ(port.parentUpdates, 1);
    EXPECT_TRUE(port.foreign.empty());
    // The same sequence id as the parent's Announce does no harm, because the two come from
    // different clocks.
    rx(PTP2_PTPMessages_T_rxAnnounce, frame(announce(1, 0, 0x99)));
    EXPECT_EQ(port.parentUpdates, 1);
    EXPECT_EQ(port.foreign.size(), 1u);
    // Here the parent is treated differently than in SLAVE: its Announce restarts the receipt
    // timer and also goes to the foreign list, which then holds 0x99 and 0x85.
    port.state = PTP2_STATE_UNCALIBRATED;
    rx(PTP2_PTPMessages_T_rxAnnounce, frame(announce(2)));
    EXPECT_EQ(port.receiptRestarts, 2); // one from the parent update, one here
    EXPECT_EQ(port.foreign.size(), 2u);
}

TEST_F(Handler, AnnounceWithAnotherIntervalIsReportedAndStillTaken)
{
    port.state = PTP2_STATE_LISTENING;
    FrameSpec a = announce(1);
    // The port is set to 1. The difference is only reported, and the Announce still opens a
    // record.
    a.logInterval = 3;
    rx(PTP2_PTPMessages_T_rxAnnounce, frame(a));
    EXPECT_EQ(debug.count("PTP MSG: RX announce interval in received message differs from locally configured announce "
                          "interval"),
              1);
    EXPECT_EQ(port.foreign.size(), 1u);
}

// Without a handler or a message each receive operation says which is
// missing, and a message it was handed is still freed (the sanitizer build
// sees a leak otherwise).
TEST_F(Handler, MissingHandlerOrMessageIsReportedByEveryReceiveOperation)
{
    // The names are the exact words of the debug lines, shortened forms included, because the
    // check below compares whole strings.
    struct {
        Rx op;
        const char *name;
    } ops[] = {{PTP2_PTPMessages_T_rxSync, "sync"},
               {PTP2_PTPMessages_T_rxFollowUp, "follow up"},
               {PTP2_PTPMessages_T_rxDelayReq, "delay request"},
               {PTP2_PTPMessages_T_rxDelayResp, "delay response"},
               {PTP2_PTPMessages_T_rxPdelayReq, "pdelay request"},
               {PTP2_PTPMessages_T_rxPdelayResp, "pdelay resp"},
               {PTP2_PTPMessages_T_rxPdelayRespFollowUp, "pdelay response follow up"},
               {PTP2_PTPMessages_T_rxAnnounce, "announce"}};
    for (auto &o : ops) {
        // A Sync serves for all operations, as the missing handler has to be noticed before the
        // message type matters.
        PTP2_Message msg = receivedFrame(frame(FrameSpec{}));
        o.op(nullptr, &msg);
        // A null buffer shows that the message was released and its pointer cleared.
        EXPECT_EQ(msg.buffer_, nullptr) << o.name;
        o.op(&me, nullptr);
        // take() also empties the capture, so each round compares just its own two lines, in the
        // order of the two calls.
        EXPECT_EQ(debug.take(), (std::vector<std::string>{std::string("PTP MSG: RX ") + o.name + " me == NULL",
                                                          std::string("PTP MSG: RX ") + o.name + " msg_ptr == NULL"}));
    }
}

// What a real port does with received frames in each state: which Syncs
// reach the offset computation, where Announces go, and how the foreign
// master list fills, qualifies and evicts from frames alone.
#include "kvt_log.h"
#include "msg_frames.h"
#include "port_fixture.h"

#include <gtest/gtest.h>

const char *const kvt_program_name = "kvt_test";

namespace {

constexpr i64 NS = 65536;

FrameSpec fromMaster(u8 type, u16 seq, u8 last = 0x85)
{
    FrameSpec s;
    s.type = type;
    s.seq = seq;
    s.source = masterIdentity(last);
    s.length = type == PTP2_MESSAGETYPE_ANNOUNCE ? 64 : type == PTP2_MESSAGETYPE_DELAY_RESP ? 54 : 44;
    if (type == PTP2_MESSAGETYPE_SYNC) {
        s.flags0 |= PTP2_FLAG0_TWO_STEP;
    }
    if (type == PTP2_MESSAGETYPE_ANNOUNCE) {
        s.logInterval = 1;
    }
    return s;
}

// A world with the master 0x85 as parent, drained, in the given state.
struct Fixture {
    explicit Fixture(u8 state) : w(false)
    {
        w.linkUp();
        w.port->portDS_.portState = state;
        w.env.parent_ds_.parentPortIdentity = masterIdentity(0x85);
    }
    PortWorld w;

    // A two-step Sync and its Follow_Up 3000 ns apart by the scripted stamps.
    void syncPair(u16 seq, u8 last = 0x85)
    {
        pushStamp(masterIdentity(last), seq, 500, 3000);
        w.receive(frame(fromMaster(PTP2_MESSAGETYPE_SYNC, seq, last)));
        FrameSpec fu = fromMaster(PTP2_MESSAGETYPE_FOLLOW_UP, seq, last);
        fu.body = timeOf(500, 0);
        w.receive(frame(fu));
    }
    int foreignCount() { return PTP2_List_T_size(&w.port->foreignMasters_); }
};

TEST(PortReception, SyncsCountOnlyFromTheParentWhileUncalibratedOrSlave)
{
    struct Row {
        u8 state;
        bool counted;
    } rows[] = {
        {PTP2_STATE_LISTENING, false}, {PTP2_STATE_PRE_MASTER, false}, {PTP2_STATE_MASTER, false},
        {PTP2_STATE_PASSIVE, false},   {PTP2_STATE_UNCALIBRATED, true}, {PTP2_STATE_SLAVE, true},
    };
    for (const Row &r : rows) {
        Fixture f(r.state);
        f.syncPair(1);
        EXPECT_EQ(f.w.env.current_ds_.offsetFromMaster, r.counted ? 3000 * NS : 0) << (int)r.state;
        // The Delay_Req timer starts with the first counted Sync.
        EXPECT_EQ(f.w.timer(PTP2_TIMER_DELAY_REQ).running_, r.counted) << (int)r.state;
        Fixture other(r.state);
        other.syncPair(1, 0x99);
        EXPECT_EQ(other.w.env.current_ds_.offsetFromMaster, 0) << (int)r.state;
    }
}

TEST(PortReception, AFollowUpOfAnotherSequenceKeepsTheSyncWaiting)
{
    Fixture f(PTP2_STATE_SLAVE);
    pushStamp(masterIdentity(0x85), 7, 500, 4000);
    f.w.receive(frame(fromMaster(PTP2_MESSAGETYPE_SYNC, 7)));
    FrameSpec wrong = fromMaster(PTP2_MESSAGETYPE_FOLLOW_UP, 6);
    wrong.body = timeOf(500, 0);
    f.w.receive(frame(wrong));
    EXPECT_EQ(f.w.env.current_ds_.offsetFromMaster, 0);
    FrameSpec right = fromMaster(PTP2_MESSAGETYPE_FOLLOW_UP, 7);
    right.body = timeOf(500, 0);
    f.w.receive(frame(right));
    EXPECT_EQ(f.w.env.current_ds_.offsetFromMaster, 4000 * NS);
}

TEST(PortReception, AnnouncesGoWhereTheStateSendsThem)
{
    // SLAVE: the parent's Announce becomes the stored parent Announce and
    // restarts the receipt timer; another master's goes to the list.
    {
        Fixture f(PTP2_STATE_SLAVE);
        PTP2_Timer_T &receipt = f.w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT);
        f.w.tick(50);
        FrameSpec a = fromMaster(PTP2_MESSAGETYPE_ANNOUNCE, 1);
        a.stepsRemoved = 2;
        f.w.receive(frame(a));
        ASSERT_NE(f.w.port->parentAnnounce_.buffer_, nullptr);
        EXPECT_EQ(receipt.remaining_, receipt.ticks_);
        EXPECT_EQ(f.foreignCount(), 0);
        EXPECT_EQ(f.w.env.current_ds_.stepsRemoved, 3); // S1 on every parent Announce
        f.w.receive(frame(fromMaster(PTP2_MESSAGETYPE_ANNOUNCE, 1, 0x99)));
        EXPECT_EQ(f.foreignCount(), 1);
    }
    // UNCALIBRATED: the parent's restarts the timer and is listed too.
    {
        Fixture f(PTP2_STATE_UNCALIBRATED);
        PTP2_Timer_T &receipt = f.w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT);
        f.w.tick(50);
        f.w.receive(frame(fromMaster(PTP2_MESSAGETYPE_ANNOUNCE, 1)));
        EXPECT_EQ(receipt.remaining_, receipt.ticks_);
        EXPECT_EQ(f.foreignCount(), 1);
        EXPECT_EQ(f.w.port->parentAnnounce_.buffer_, nullptr);
    }
    // PASSIVE: the master that made the port passive restarts the timer.
    {
        Fixture f(PTP2_STATE_PASSIVE);
        f.w.port->passiveMaster_ = masterIdentity(0x77);
        PTP2_Timer_T &receipt = f.w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT);
        PTP2_Timer_T_restart(&receipt);
        f.w.tick(50);
        f.w.receive(frame(fromMaster(PTP2_MESSAGETYPE_ANNOUNCE, 1)));
        EXPECT_LT(receipt.remaining_, receipt.ticks_);
        f.w.receive(frame(fromMaster(PTP2_MESSAGETYPE_ANNOUNCE, 1, 0x77)));
        EXPECT_EQ(receipt.remaining_, receipt.ticks_);
        EXPECT_EQ(f.foreignCount(), 2);
    }
    for (u8 state : {PTP2_STATE_LISTENING, PTP2_STATE_PRE_MASTER, PTP2_STATE_MASTER}) {
        Fixture f(state);
        f.w.receive(frame(fromMaster(PTP2_MESSAGETYPE_ANNOUNCE, 1)));
        EXPECT_EQ(f.foreignCount(), 1) << (int)state;
        EXPECT_EQ(f.w.timer(PTP2_TIMER_FOREIGN_CHECK).running_, 1) << (int)state;
    }
}

TEST(PortReception, ForeignMastersQualifyByTheirAnnouncesPerCheck)
{
    Fixture f(PTP2_STATE_LISTENING);
    // Master 1 sends three newer Announces, master 2 one, master 3 a repeat
    // of its sequenceId, master 4 with stepsRemoved 255.
    for (u16 seq = 1; seq <= 3; ++seq) {
        f.w.receive(frame(fromMaster(PTP2_MESSAGETYPE_ANNOUNCE, seq, 1)));
    }
    f.w.receive(frame(fromMaster(PTP2_MESSAGETYPE_ANNOUNCE, 1, 2)));
    f.w.receive(frame(fromMaster(PTP2_MESSAGETYPE_ANNOUNCE, 5, 3)));
    f.w.receive(frame(fromMaster(PTP2_MESSAGETYPE_ANNOUNCE, 5, 3)));
    f.w.receive(frame(fromMaster(PTP2_MESSAGETYPE_ANNOUNCE, 1, 4)));
    FrameSpec far = fromMaster(PTP2_MESSAGETYPE_ANNOUNCE, 2, 4);
    far.stepsRemoved = 255;
    f.w.receive(frame(far));
    ASSERT_EQ(f.foreignCount(), 4);
    // No state decision and no receipt timeout meanwhile: a decision would
    // make master 1 the parent and take it off the list.
    PTP2_Timer_T_stop(&f.w.env.state_decision_timer_);
    PTP2_Timer_T_stop(&f.w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT));
    // The check after 4 announce intervals (8 s) keeps only master 1.
    PTP2_Timer_T &check = f.w.timer(PTP2_TIMER_FOREIGN_CHECK);
    f.w.tick((int)check.remaining_);
    ASSERT_EQ(f.foreignCount(), 1);
    auto *kept = static_cast<PTP2_ForeignDS_T *>(PTP2_List_T_getHead(&f.w.port->foreignMasters_));
    EXPECT_EQ(kept->identity_.clock_identity[7], 1);
    // Silent from now on, it goes at the next check, and the check stops.
    f.w.tick((int)check.remaining_);
    EXPECT_EQ(f.foreignCount(), 0);
    EXPECT_EQ(check.running_, 0);
}

TEST(PortReception, AFullListOfTenTakesAnEleventhMaster)
{
    Fixture f(PTP2_STATE_LISTENING);
    for (u8 m = 1; m <= 10; ++m) {
        for (u16 seq = 1; seq <= (u16)(m == 4 ? 1 : 2); ++seq) {
            f.w.receive(frame(fromMaster(PTP2_MESSAGETYPE_ANNOUNCE, seq, m)));
        }
    }
    ASSERT_EQ(f.foreignCount(), 10);
    f.w.receive(frame(fromMaster(PTP2_MESSAGETYPE_ANNOUNCE, 1, 11)));
    EXPECT_EQ(f.foreignCount(), 10);
    // Master 4 had counted no newer Announce: it is the one evicted.
    PTP2_PORT_IDENTITY evicted = masterIdentity(4);
    PTP2_PORT_IDENTITY newcomer = masterIdentity(11);
    EXPECT_EQ(PTP2_Port_T_findForeignMaster(f.w.port, &evicted), nullptr);
    EXPECT_NE(PTP2_Port_T_findForeignMaster(f.w.port, &newcomer), nullptr);
}

} // namespace

// Port state machine on a real port: both tables through the event path, the
// state actions, and the state decision driving the port.
#include "kvt_log.h"
#include "debug_capture.h"
#include "port_fixture.h"
#include "ptp2_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Drives one port through its state machine and checks the state it reaches, its timers, the
// frames it sends and the clock's data sets. The tests build a Fixture, which links a port up and
// forces it into a start state, then post events or run state decisions on its PortWorld. Decision
// tests first put Announces where the port keeps them, with addForeign or as the stored parent
// Announce, because the decision ranks what is held there. The sent frames lie in the global
// gSent, which each new Fixture empties, so a count covers only the newest world.
const char *const kvt_program_name = "kvt_test";

namespace {

// The parent identity the data sets hold when the clock follows no other master: our own clock
// identity with port number 0, not the real port 1.
PTP2_PORT_IDENTITY ownClockPort0()
{
    PTP2_PORT_IDENTITY id = kOwnPort;
    id.port = 0;
    return id;
}

bool sameIdentity(const PTP2_PORT_IDENTITY &a, const PTP2_PORT_IDENTITY &b)
{
    // Compares the port number as well as the clock identity, so port 0 and port 1 of the same
    // clock count as different.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A world whose port waits, drained, in the given state.
struct Fixture {
    explicit Fixture(bool slaveOnly, u8 state = PTP2_STATE_LISTENING) : w(slaveOnly)
    {
        w.linkUp();
        // Written straight into the data set, so neither the exit of LISTENING nor the entry of
        // the new state runs. The timers are still those link-up left behind; a test that needs
        // another one must start it itself.
        w.port->portDS_.portState = state;
        gSent.clear();
    }
    PortWorld w;
};

int sentOfType(u8 type)
{
    int n = 0;
    for (const SentFrame &f : gSent) {
        // The comparison adds 1 for a match and 0 otherwise.
        n += f.messageType == type;
    }
    return n;
}

void addForeign(PortWorld &w, const AnnounceSpec &spec)
{
    // A single Announce added this way is enough for the next state decision to choose its sender;
    // no check period has to pass first.
    PTP2_Message announce = makeAnnounce(spec);
    PTP2_Port_T_addForeignAnnounce(w.port, &spec.source, &announce);
}

TEST(PortFsm, EveryPairFollowsItsTable)
{
    for (bool slaveOnly : {false, true}) {
        // The expected state comes from the engine's own table functions. The test therefore
        // proves that the event path applies them, not that their entries are right.
        auto table = slaveOnly ? PTP2_FSM_T_slaveOnlyTransition : PTP2_FSM_T_normalTransition;
        for (u8 state = PTP2_STATE_NOT_DEFINED; state <= PTP2_STATE_SLAVE; ++state) {
            for (u32 event = 0; event < PTP2_PORTEV_COUNT; ++event) {
                // A fresh world for each pair, so that no timer, queued event or data set change
                // from the previous pair can affect this one.
                Fixture f(slaveOnly, state);
                // A multiplier that keeps PRE_MASTER in place for this event.
                f.w.post(event, 3);
                // INITIALIZE is expected to lead to INITIALIZING from every state, whatever the
                // table says, so it is not looked up.
                u8 expected = event == PTP2_PORTEV_INITIALIZE ? PTP2_STATE_INITIALIZING : table(state, event);
                // The tables answer NOT_DEFINED for a pair without a transition, and the port must
                // then stay where it was.
                if (expected == PTP2_STATE_NOT_DEFINED) {
                    expected = state;
                }
                EXPECT_EQ(f.w.state(), expected) << (slaveOnly ? "slave-only" : "normal") << " state "
                                                  << (int)state << " event " << event;
            }
        }
    }
}

TEST(PortFsm, EntryAndExitLinesNameTheNewAndTheOldState)
{
    DebugCapture capture;
    PTP2_Debug_setMask(PTP2_DBG_INFO | PTP2_CAT_FSM);
    Fixture f(true);
    // Drops the lines logged during link-up, so that the list below starts with the first posted
    // event.
    capture.take();
    f.w.post(PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES);
    f.w.post(PTP2_PORTEV_RECOM_SLAVE);
    const std::vector<std::string> want = {
        "FSM 1: Current event PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES",
        "FSM 1: Exit:  PTP2_STATE_LISTENING",
        "FSM 1: Entry: PTP2_STATE_LISTENING",
        "FSM 1: Current event PTP2_PORTEV_RECOM_SLAVE",
        "FSM 1: Exit:  PTP2_STATE_LISTENING",
        "FSM 1: Entry: PTP2_STATE_UNCALIBRATED",
    };
    // The comparison is exact in number and order: exit comes before entry, and the move from
    // LISTENING to itself still runs both.
    EXPECT_EQ(capture.take(), want);
}

TEST(PortFsm, SlaveOnlyListeningSelfTransitionRestartsTheReceiptTimer)
{
    Fixture f(true);
    PTP2_Timer_T &receipt = f.w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT);
    ASSERT_EQ(receipt.running_, 1);
    // One second of ticks, so that the timer is visibly below its full period and a restart can be
    // told from a timer left alone.
    f.w.tick(100);
    ASSERT_LT(receipt.remaining_, receipt.ticks_);
    // Changed only after link-up has entered LISTENING, so the peer delay timer found running at
    // the end was started by the second entry.
    f.w.port->portDS_.delayMechanism = PTP2_P2P;
    f.w.post(PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES);
    EXPECT_EQ(f.w.state(), PTP2_STATE_LISTENING);
    EXPECT_EQ(receipt.remaining_, receipt.ticks_);
    EXPECT_EQ(f.w.timer(PTP2_TIMER_PDELAY_REQ).running_, 1);
}

TEST(PortFsm, RecommendedMasterWithMultiplierZeroPassesPreMasterAtOnce)
{
    Fixture f(false);
    // The value is the qualification multiplier. With 0 there is nothing to wait for, so this one
    // post carries the port through PRE_MASTER into MASTER and leaves no qualification timer
    // running.
    f.w.post(PTP2_PORTEV_RECOM_MASTER, 0);
    EXPECT_EQ(f.w.state(), PTP2_STATE_MASTER);
    EXPECT_EQ(f.w.timer(PTP2_TIMER_SYNC_INTERVAL).running_, 1);
    EXPECT_EQ(f.w.timer(PTP2_TIMER_ANNOUNCE_INTERVAL).running_, 1);
    EXPECT_EQ(f.w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT).running_, 0);
    EXPECT_EQ(f.w.timer(PTP2_TIMER_QUALIFICATION).running_, 0);
    EXPECT_EQ(f.w.port->portDS_.logMinDelayReqInterval, 4);
}

TEST(PortFsm, MultiplierTwoKeepsPreMasterForTwoAnnounceIntervals)
{
    Fixture f(false);
    f.w.post(PTP2_PORTEV_RECOM_MASTER, 2);
    ASSERT_EQ(f.w.state(), PTP2_STATE_PRE_MASTER);
    EXPECT_EQ(f.w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT).running_, 0);
    // Two announce intervals of 2 s are 4 s, or 400 ticks of 10 ms. After 399 the port must still
    // wait; the next tick completes the qualification.
    f.w.tick(399);
    EXPECT_EQ(f.w.state(), PTP2_STATE_PRE_MASTER);
    f.w.tick();
    EXPECT_EQ(f.w.state(), PTP2_STATE_MASTER);
    EXPECT_EQ(f.w.timer(PTP2_TIMER_QUALIFICATION).running_, 0);
}

TEST(PortFsm, PreMasterEntryRefusesAnyOtherEvent)
{
    DebugCapture capture;
    Fixture f(false);
    PTP2_PortEvent_T event;
    PTP2_PortEvent_T_init(&event, PTP2_PORTEV_RECOM_SLAVE);
    // The entry action reads its event from the state machine, so the test plants one there and
    // calls the action directly, past the table that would not lead here with this event.
    f.w.port->fsm_.event_ = &event;
    PTP2_FSM_T_preMasterEntry(&f.w.port->fsm_);
    // The event is a local of this test, so the pointer is taken back before the port is used
    // again.
    f.w.port->fsm_.event_ = nullptr;
    EXPECT_EQ(f.w.timer(PTP2_TIMER_QUALIFICATION).running_, 0);
    EXPECT_EQ(f.w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT).running_, 0);
    EXPECT_EQ(capture.count("FSM: Undefined event which causes the state transsion to the PRE_MASTER_ENTRY state"),
              1);
    PTP2_PortEvent_T e;
    // No event may be waiting either: a refused entry must not send the port on to MASTER.
    EXPECT_EQ(PTP2_Port_T_getEvent(f.w.port, &e), 0);
}

TEST(PortFsm, MasterSendsSyncAndAnnounceOnItsTimers)
{
    Fixture f(false, PTP2_STATE_MASTER);
    f.w.post(PTP2_PORTEV_SYNC_INTERVAL_TIMEOUT_EXPIRES);
    EXPECT_EQ(sentOfType(PTP2_MESSAGETYPE_SYNC), 1);
    f.w.post(PTP2_PORTEV_ANNOUNCE_INTERVAL_TIMEOUT_EXPIRES);
    EXPECT_EQ(sentOfType(PTP2_MESSAGETYPE_ANNOUNCE), 1);
    // Other states ignore both events.
    Fixture g(false, PTP2_STATE_SLAVE);
    g.w.post(PTP2_PORTEV_SYNC_INTERVAL_TIMEOUT_EXPIRES);
    g.w.post(PTP2_PORTEV_ANNOUNCE_INTERVAL_TIMEOUT_EXPIRES);
    EXPECT_TRUE(gSent.empty());
}

TEST(PortFsm, SlaveSendsDelayRequestsWithEndToEndOnly)
{
    Fixture f(true, PTP2_STATE_SLAVE);
    f.w.post(PTP2_PORTEV_DELAY_REQUEST_TIMEOUT_EXPIRES);
    EXPECT_EQ(sentOfType(PTP2_MESSAGETYPE_DELAY_REQ), 1);
    PTP2_Timer_T &delayReq = f.w.timer(PTP2_TIMER_DELAY_REQ);
    EXPECT_EQ(delayReq.running_, 1);
    // The interval of 16 s is spread from half to one and a half times its length: 8 s is 800
    // ticks, 24 s is 2400.
    EXPECT_GE(delayReq.ticks_, 800u); // 2^4 s: 8 .. 24 s
    EXPECT_LE(delayReq.ticks_, 2400u);
    // UNCALIBRATED and LISTENING send none.
    for (u8 state : {PTP2_STATE_UNCALIBRATED, PTP2_STATE_LISTENING}) {
        Fixture g(true, state);
        g.w.post(PTP2_PORTEV_DELAY_REQUEST_TIMEOUT_EXPIRES);
        EXPECT_TRUE(gSent.empty()) << (int)state;
    }
    Fixture p(true, PTP2_STATE_SLAVE);
    // With peer delay in use, even a SLAVE ignores the end-to-end request timer.
    p.w.port->portDS_.delayMechanism = PTP2_P2P;
    p.w.post(PTP2_PORTEV_DELAY_REQUEST_TIMEOUT_EXPIRES);
    EXPECT_TRUE(gSent.empty());
}

TEST(PortFsm, PeerDelayRequestsInEveryActiveState)
{
    for (u8 state : {PTP2_STATE_LISTENING, PTP2_STATE_PRE_MASTER, PTP2_STATE_MASTER, PTP2_STATE_PASSIVE,
                     PTP2_STATE_UNCALIBRATED, PTP2_STATE_SLAVE}) {
        Fixture f(false, state);
        f.w.port->portDS_.delayMechanism = PTP2_P2P;
        f.w.post(PTP2_PORTEV_PDELAY_REQUEST_TIMEOUT_EXPIRES);
        EXPECT_EQ(sentOfType(PTP2_MESSAGETYPE_PDELAY_REQ), 1) << (int)state;
        EXPECT_EQ(f.w.timer(PTP2_TIMER_PDELAY_REQ).running_, 1) << (int)state;
    }
    Fixture e2e(false, PTP2_STATE_SLAVE);
    e2e.w.post(PTP2_PORTEV_PDELAY_REQUEST_TIMEOUT_EXPIRES);
    EXPECT_TRUE(gSent.empty());
}

TEST(PortFsm, FaultyAndDisabledStopTheReceiptAndPdelayTimers)
{
    for (u32 event : {PTP2_PORTEV_FAULT_DETECTED, PTP2_PORTEV_DESIGNATED_DISABLED}) {
        Fixture f(false);
        f.w.port->portDS_.delayMechanism = PTP2_P2P;
        // Link-up ran before the switch to peer delay and did not start this timer. It is started
        // by hand so that the check below shows a real stop.
        PTP2_Timer_T_restart(&f.w.timer(PTP2_TIMER_PDELAY_REQ));
        f.w.post(event);
        EXPECT_EQ(f.w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT).running_, 0);
        EXPECT_EQ(f.w.timer(PTP2_TIMER_PDELAY_REQ).running_, 0);
    }
}

// A port that became SLAVE of master 0x85 through the state decision.
void becomeSlave(PortWorld &w)
{
    // Takes two decisions: the first adopts the new parent and stops at UNCALIBRATED, the second
    // finds the same parent and completes the move. The ASSERT macros need a void function and
    // return only from this helper, not from the calling test.
    AnnounceSpec spec;
    spec.source = masterIdentity(0x85);
    addForeign(w, spec);
    w.runBMC();
    ASSERT_EQ(w.state(), PTP2_STATE_UNCALIBRATED);
    w.runBMC();
    ASSERT_EQ(w.state(), PTP2_STATE_SLAVE);
}

TEST(PortFsm, SlaveEntryAndExitActions)
{
    Fixture f(false);
    becomeSlave(f.w);
    // Entry: the parent's foreign record is gone, the receipt timer runs,
    // the slave flag is set.
    EXPECT_EQ(PTP2_Port_T_findForeignMaster(f.w.port, &f.w.env.parent_ds_.parentPortIdentity), nullptr);
    EXPECT_EQ(f.w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT).running_, 1);
    EXPECT_EQ(PTP2_FSM_T_getSlaveFlag(), 1);
    AnnounceSpec spec;
    spec.source = masterIdentity(0x85);
    PTP2_Message parent = makeAnnounce(spec);
    // Stores the parent's Announce as reception in SLAVE would, so that the exit action has a
    // buffer to free.
    PTP2_Port_T_acceptParentAnnounce(f.w.port, &parent);
    ASSERT_NE(f.w.port->parentAnnounce_.buffer_, nullptr);
    // INITIALIZE runs the SLAVE exit: parent Announce freed, flag cleared;
    // without ANNOUNCE_RECEIPT the parent stays.
    f.w.post(PTP2_PORTEV_INITIALIZE);
    EXPECT_EQ(f.w.state(), PTP2_STATE_INITIALIZING);
    EXPECT_EQ(f.w.port->parentAnnounce_.buffer_, nullptr);
    EXPECT_EQ(PTP2_FSM_T_getSlaveFlag(), 0);
    EXPECT_EQ(f.w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT).running_, 0);
    EXPECT_TRUE(sameIdentity(f.w.env.parent_ds_.parentPortIdentity, masterIdentity(0x85)));
}

TEST(PortFsm, ReceiptTimeoutInSlaveUpdatesTheDataSetsOnlyOnTheWayToMaster)
{
    Fixture normal(false);
    becomeSlave(normal.w);
    normal.w.post(PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES);
    EXPECT_EQ(normal.w.state(), PTP2_STATE_MASTER);
    EXPECT_TRUE(sameIdentity(normal.w.env.parent_ds_.parentPortIdentity, ownClockPort0()));
    EXPECT_EQ(std::memcmp(normal.w.env.parent_ds_.grandmasterIdentity, kOwnPort.clock_identity, 8), 0);
    EXPECT_EQ(normal.w.env.current_ds_.stepsRemoved, 0);

    Fixture slaveOnly(true);
    becomeSlave(slaveOnly.w);
    // The same timeout sends a slave-only port to LISTENING. The data sets keep the old parent,
    // and stepsRemoved stays at the 1 that the Announce's 0 became.
    slaveOnly.w.post(PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES);
    EXPECT_EQ(slaveOnly.w.state(), PTP2_STATE_LISTENING);
    EXPECT_TRUE(sameIdentity(slaveOnly.w.env.parent_ds_.parentPortIdentity, masterIdentity(0x85)));
    EXPECT_EQ(slaveOnly.w.env.current_ds_.stepsRemoved, 1);
}

TEST(PortFsm, ListeningToMasterUpdatesTheDataSets)
{
    Fixture f(false);
    // A foreign parent and a distance of 3 are planted first; otherwise the expected values might
    // have been there from the start.
    f.w.env.parent_ds_.parentPortIdentity = masterIdentity(0x85);
    f.w.env.current_ds_.stepsRemoved = 3;
    f.w.post(PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES);
    EXPECT_EQ(f.w.state(), PTP2_STATE_MASTER);
    EXPECT_TRUE(sameIdentity(f.w.env.parent_ds_.parentPortIdentity, ownClockPort0()));
    EXPECT_EQ(f.w.env.current_ds_.stepsRemoved, 0);
}

TEST(PortFsm, SlaveToDisabledUpdatesTheDataSets)
{
    Fixture f(true);
    becomeSlave(f.w);
    // Leaving SLAVE for DISABLED also makes the clock its own parent again, though the port does
    // not become master.
    f.w.post(PTP2_PORTEV_DESIGNATED_DISABLED);
    EXPECT_EQ(f.w.state(), PTP2_STATE_DISABLED);
    EXPECT_TRUE(sameIdentity(f.w.env.parent_ds_.parentPortIdentity, ownClockPort0()));
}

// ---- the state decision driving the port ------------------------------------

TEST(PortFsm, DecisionsTakeAListeningPortToSlave)
{
    Fixture f(true);
    AnnounceSpec spec;
    spec.source = masterIdentity(0x85);
    spec.stepsRemoved = 3;
    addForeign(f.w, spec);
    f.w.runBMC();
    EXPECT_EQ(f.w.state(), PTP2_STATE_UNCALIBRATED);
    // S1 took the master as parent: stepsRemoved 3 becomes 4.
    EXPECT_EQ(f.w.env.current_ds_.stepsRemoved, 4);
    EXPECT_TRUE(sameIdentity(f.w.env.parent_ds_.parentPortIdentity, masterIdentity(0x85)));
    EXPECT_EQ(f.w.env.parent_ds_.grandmasterClockQuality.clockClass, 248);
    f.w.runBMC();
    EXPECT_EQ(f.w.state(), PTP2_STATE_SLAVE);
}

TEST(PortFsm, ANewParentTakesASlaveBackThroughUncalibrated)
{
    Fixture f(true);
    becomeSlave(f.w);
    AnnounceSpec parent;
    parent.source = masterIdentity(0x85);
    PTP2_Message announce = makeAnnounce(parent);
    // SLAVE entry took the parent off the foreign list. Its stored Announce puts it back in the
    // comparison, so the newcomer has to win by priority1, 1 against 128, where the lower value
    // ranks better.
    PTP2_Port_T_acceptParentAnnounce(f.w.port, &announce);
    AnnounceSpec better;
    better.source = masterIdentity(0x10);
    better.priority1 = 1;
    addForeign(f.w, better);
    f.w.runBMC();
    EXPECT_EQ(f.w.state(), PTP2_STATE_UNCALIBRATED);
    EXPECT_TRUE(sameIdentity(f.w.env.parent_ds_.parentPortIdentity, masterIdentity(0x10)));
    f.w.runBMC();
    EXPECT_EQ(f.w.state(), PTP2_STATE_SLAVE);
    // The same parent again: the slave stays.
    AnnounceSpec again;
    again.source = masterIdentity(0x10);
    again.priority1 = 1;
    PTP2_Message next = makeAnnounce(again);
    // The second SLAVE entry removed the new parent's record in turn, so its Announce is handed
    // over again before the decision.
    PTP2_Port_T_acceptParentAnnounce(f.w.port, &next);
    f.w.runBMC();
    EXPECT_EQ(f.w.state(), PTP2_STATE_SLAVE);
}

TEST(PortFsm, MasterOnlyClockBetterThanItsForeignMasterBecomesMaster)
{
    Fixture f(false);
    // Class 6 against the foreign master's 248: the lower class is the better one.
    PTP2_DefaultDS_T_setClockQuality(&f.w.env.default_ds_, 6, 0x21, 0x4E5D);
    AnnounceSpec spec;
    spec.source = masterIdentity(0x85);
    addForeign(f.w, spec);
    f.w.runBMC();
    EXPECT_EQ(f.w.state(), PTP2_STATE_MASTER); // M1 qualifies at once
    EXPECT_EQ(f.w.env.parent_ds_.grandmasterClockQuality.clockClass, 6);
}

TEST(PortFsm, MasterOnlyClockWorseThanItsForeignMasterGoesPassive)
{
    Fixture f(false);
    // Now the foreign class 6 beats our 7. A clock of class 1 to 127 does not become a slave, so
    // the port falls silent as PASSIVE instead of going to UNCALIBRATED.
    PTP2_DefaultDS_T_setClockQuality(&f.w.env.default_ds_, 7, 0x21, 0x4E5D);
    AnnounceSpec spec;
    spec.source = masterIdentity(0x85);
    spec.clockClass = 6;
    addForeign(f.w, spec);
    f.w.runBMC();
    EXPECT_EQ(f.w.state(), PTP2_STATE_PASSIVE);
    EXPECT_TRUE(sameIdentity(f.w.port->passiveMaster_, masterIdentity(0x85)));
}

TEST(PortFsm, BestMasterSeenOnAnotherPortMakesThisOneMaster)
{
    Fixture f(false);
    AnnounceSpec spec;
    spec.source = masterIdentity(0x85);
    spec.stepsRemoved = 2;
    addForeign(f.w, spec);
    // The world has only one port, so the result of a second one is imitated: this port's best
    // Announce becomes the clock's best, marked as received on port 2.
    PTP2_Port_T_computeErbest(f.w.port);
    PTP2_Message_T_copy(&f.w.env.ebest_, &f.w.port->erbest_);
    f.w.env.ebest_port_identity_ = kOwnPort;
    f.w.env.ebest_port_identity_.port = 2;
    // The same Announce received on port 2 of this clock ranks above this
    // port's by the receiver port number: M3, qualifying after stepsRemoved
    // announce intervals (here none).
    f.w.env.current_ds_.stepsRemoved = 0;
    // Called directly to work on the hand-made best master; processEvents then serves the event
    // the decision leaves for the port.
    PTP2_BMC_T_stateDecision(&f.w.env.bmc_, f.w.port);
    PTP2_Port_T_processEvents(f.w.port);
    EXPECT_EQ(f.w.state(), PTP2_STATE_MASTER);
}

TEST(PortFsm, TimePropertiesFollowTheParentAndReturnOnTheWayToMaster)
{
    Fixture f(false);
    AnnounceSpec spec;
    spec.source = masterIdentity(0x85);
    PTP2_Message announce = makeAnnounce(spec);
    u8 *h = announce.ptp_header_;
    // AnnounceSpec has no fields for the time properties, so they are written into the frame: the
    // second flag octet at 7, the UTC offset at 44 and the time source in the last octet, 63.
    // Flags left out here must read 0 afterwards.
    h[7] = PTP2_FLAG1_LEAP61 | PTP2_FLAG1_UTC_OFFSET_VALID | PTP2_FLAG1_TIME_TRACEABLE;
    PTP2_Wire_put16(h + 44, 37);
    h[63] = 0x20;
    PTP2_BMC_T_update_S1(&f.w.env.bmc_, &announce);
    // A reference to the live data set, so the checks after the second update see the new values.
    const PTP2_TimeProperties_T &tp = f.w.env.time_properties_;
    EXPECT_EQ(tp.currentUtcOffset, 37);
    EXPECT_EQ(tp.leap61, 1);
    EXPECT_EQ(tp.leap59, 0);
    EXPECT_EQ(tp.currentUtcOffsetValid, 1);
    EXPECT_EQ(tp.ptpTimescale, 0);
    EXPECT_EQ(tp.timeTraceable, 1);
    EXPECT_EQ(tp.frequencyTraceable, 0);
    EXPECT_EQ(tp.timeSource, 0x20);
    // The header pointer h points into this message and must not be used from here on.
    PTP2_Message_T_free(&announce);
    PTP2_BMC_T_update_M1_M2(&f.w.env.bmc_);
    EXPECT_EQ(tp.currentUtcOffset, 0);
    EXPECT_EQ(tp.ptpTimescale, 1);
    EXPECT_EQ(tp.timeSource, 0x60);
}

} // namespace

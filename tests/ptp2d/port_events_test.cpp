// Port: creation, event ring, timers, foreign master list, Erbest, settings.
#include "kvt_log.h"
#include "debug_capture.h"
#include "port_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

const char *const kvt_program_name = "kvt_test";

namespace {

// The events the state machine processed, by name, from its debug lines.
class EventLog {
public:
    // Member initialisation comes before this body, so the capture is in place when the mask is
    // set. The mask has to let the state machine's info lines through, as events() reads nothing
    // else. Lines printed before the log is constructed are not meant to count, which is why tests
    // first handle the pending INITIALIZE.
    EventLog() { PTP2_Debug_setMask(PTP2_DBG_INFO | PTP2_CAT_FSM | PTP2_CAT_PORT); }
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        const std::string prefix = "FSM 1: Current event ";
        // Taking the lines also empties the capture, so each call reports just what happened since
        // the previous one.
        for (const std::string &l : capture_.take()) {
            // rfind with position 0 can match only at the start of the line, which makes it a
            // prefix test. The prefix carries port number 1, the one PortWorld creates.
            if (l.rfind(prefix, 0) == 0) {
                out.push_back(l.substr(prefix.size()));
            }
        }
        return out;
    }
    // Draws on the same capture as events(): whichever of the two is called first consumes the
    // lines for both.
    std::vector<std::string> lines() { return capture_.take(); }

private:
    DebugCapture capture_;
};

TEST(Port, CreatedValueInitialisedWithInitializePending)
{
    PortWorld w(true);
    PTP2_Port_T *p = w.port;
    EXPECT_EQ(p->enabled_, 1);
    EXPECT_EQ(w.state(), PTP2_STATE_INITIALIZING);
    EXPECT_EQ(p->transportProtocol_, (u32)PTP2_UDP_IPV4);
    EXPECT_EQ(p->v1Mode_, (u32)PTP2_V1_MODE_OFF);
    EXPECT_EQ(p->delayAsymmetry_, 0);
    EXPECT_EQ(p->erbest_.buffer_, nullptr);
    EXPECT_EQ(p->parentAnnounce_.buffer_, nullptr);
    EXPECT_TRUE(PTP2_List_T_isEmpty(&p->foreignMasters_));
    // The unset identity is filled with the character '0' (octet 0x30), not with zero octets, so a
    // comparison against an all-zero identity would not recognise it. The check goes octet by
    // octet over the whole structure.
    const u8 *passive = reinterpret_cast<const u8 *>(&p->passiveMaster_);
    for (size_t i = 0; i < sizeof p->passiveMaster_; ++i) {
        EXPECT_EQ(passive[i], '0');
    }
    // Timestamp ageing is the one timer that runs from creation; the others wait for the code that
    // needs them to start them.
    for (u8 i = 0; i < PTP2_PORT_TIMERS; ++i) {
        EXPECT_EQ(p->timers_[i].running_, i == PTP2_TIMER_TIMESTAMP_AGEING) << (int)i;
    }
    PTP2_PortEvent_T e;
    // PortWorld's constructor handles no events, so the one posted at creation is still in the
    // ring, and it is the only one.
    ASSERT_EQ(PTP2_Port_T_getEvent(p, &e), 1);
    EXPECT_EQ(e.type, (u32)PTP2_PORTEV_INITIALIZE);
    EXPECT_EQ(PTP2_Port_T_getEvent(p, &e), 0);
}

TEST(Port, EventRingIsFirstInFirstOutUpTo32767Pending)
{
    PortWorld w(true);
    PTP2_PortEvent_T e;
    // Takes out the INITIALIZE event from creation, so that the fill below starts from an empty
    // ring.
    while (PTP2_Port_T_getEvent(w.port, &e)) {
    }
    // The ring takes one event less than its size. With the INITIALIZE taken out above, these
    // 32767 posts make 32768, one full turn, so the post after the drain lands on a slot that was
    // used before. The running number in value shows a lost or reordered event, while the type
    // just cycles through the valid range.
    for (u32 i = 0; i < PTP2_PORT_EVENT_RING - 1; ++i) {
        ASSERT_EQ(PTP2_Port_T_post(w.port, i % PTP2_PORTEV_COUNT, i), 1);
    }
    for (u32 i = 0; i < PTP2_PORT_EVENT_RING - 1; ++i) {
        ASSERT_EQ(PTP2_Port_T_getEvent(w.port, &e), 1);
        ASSERT_EQ(e.value, i);
        ASSERT_EQ(e.type, i % PTP2_PORTEV_COUNT);
    }
    EXPECT_EQ(PTP2_Port_T_getEvent(w.port, &e), 0);
    // The indices wrap: the ring keeps working past its end.
    PTP2_Port_T_post(w.port, PTP2_PORTEV_LISTENING, 5);
    ASSERT_EQ(PTP2_Port_T_getEvent(w.port, &e), 1);
    EXPECT_EQ(e.value, 5u);
}

TEST(Port, EventNames)
{
    PTP2_PortEvent_T e;
    PTP2_PortEvent_T_init(&e, PTP2_PORTEV_PDELAY_DURATION_TIMEOUT_EXPIRES);
    EXPECT_STREQ(PTP2_PortEvent_T_getName(&e), "PTP2_PORTEV_PDELAY_DURATION_TIMEOUT_EXPIRES");
    PTP2_PortEvent_T_init(&e, PTP2_PORTEV_POWERUP);
    EXPECT_STREQ(PTP2_PortEvent_T_getName(&e), "PTP2_PORTEV_POWERUP");
    // Written straight into the field, since the lookup has to cope with a type that has no name
    // and return a fixed text for it.
    e.type = 29;
    EXPECT_STREQ(PTP2_PortEvent_T_getName(&e), "Event Not defined");
}

// Timer periods are held in ticks of 10 ms, so 2^0 s = 1000 ms gives 100 ticks and the announce
// interval of 2^1 s gives 200. The foreign master check spans four announce intervals: 4 x 2000 ms
// = 800 ticks. The periods drawn at random are checked as ranges after the table.
TEST(Port, TimerPeriodsFromTheDataSet)
{
    srand(3);
    PortWorld w(true);
    PTP2_Port_T *p = w.port;
    // logSyncInterval 0, logAnnounceInterval 1, announceReceiptTimeout 3,
    // logMinDelayReqInterval 4 (from the clock), waittimes 2^0, durations 0.
    struct Row {
        PTP2_PortTimer_T timer;
        u32 ticks;
        u8 oneShot;
    } rows[] = {
        {PTP2_TIMER_SYNC_INTERVAL, 100, 0},    {PTP2_TIMER_SYNC_WAITTIME, 100, 0},
        {PTP2_TIMER_SYNC_DURATION, 0, 0},      {PTP2_TIMER_ANNOUNCE_INTERVAL, 200, 0},
        {PTP2_TIMER_ANNOUNCE_WAITTIME, 100, 0}, {PTP2_TIMER_ANNOUNCE_DURATION, 0, 0},
        {PTP2_TIMER_QUALIFICATION, 200, 0},    {PTP2_TIMER_DELAY_WAITTIME, 100, 0},
        {PTP2_TIMER_DELAY_DURATION, 0, 0},     {PTP2_TIMER_PDELAY_WAITTIME, 100, 0},
        {PTP2_TIMER_PDELAY_DURATION, 0, 0},    {PTP2_TIMER_FOREIGN_CHECK, 800, 0},
        {PTP2_TIMER_TIMESTAMP_AGEING, 100, 0},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(p->timers_[r.timer].ticks_, r.ticks) << (int)r.timer;
        EXPECT_EQ(p->timers_[r.timer].one_shot_, r.oneShot) << (int)r.timer;
    }
    // The receipt period is 3 or 4 announce intervals of 2000 ms, so 6000 or 8000 ms.
    const u32 receipt = p->timers_[PTP2_TIMER_ANNOUNCE_RECEIPT].ticks_;
    EXPECT_TRUE(receipt == 600 || receipt == 800) << receipt;
    // 2^4 s = 16000 ms: 8000 .. 24000 ms.
    const u32 delayReq = p->timers_[PTP2_TIMER_DELAY_REQ].ticks_;
    EXPECT_GE(delayReq, 800u);
    EXPECT_LE(delayReq, 2400u);
    EXPECT_EQ(p->timers_[PTP2_TIMER_DELAY_REQ].one_shot_, 1);
    // The peer delay request interval here is 2^0 s, so the draw lies between T/2 = 500 ms and
    // 3T/2 = 1500 ms.
    const u32 pdelay = p->timers_[PTP2_TIMER_PDELAY_REQ].ticks_;
    EXPECT_GE(pdelay, 50u);
    EXPECT_LE(pdelay, 150u);
    EXPECT_EQ(p->timers_[PTP2_TIMER_PDELAY_REQ].one_shot_, 1);
}

TEST(Port, ExpiredTimersPostTheirEvents)
{
    PortWorld w(true);
    PTP2_Port_T *p = w.port;
    // Handles the INITIALIZE from creation before the log exists, otherwise it would turn up as
    // the first row's event.
    PTP2_Port_T_processEvents(p);
    EventLog log;
    struct Row {
        PTP2_PortTimer_T timer;
        const char *event;
    } rows[] = {
        {PTP2_TIMER_SYNC_INTERVAL, "PTP2_PORTEV_SYNC_INTERVAL_TIMEOUT_EXPIRES"},
        {PTP2_TIMER_SYNC_WAITTIME, "PTP2_PORTEV_SYNC_WAITTIME_TIMEOUT_EXPIRES"},
        {PTP2_TIMER_SYNC_DURATION, "PTP2_PORTEV_SYNC_DURATION_TIMEOUT_EXPIRES"},
        {PTP2_TIMER_ANNOUNCE_INTERVAL, "PTP2_PORTEV_ANNOUNCE_INTERVAL_TIMEOUT_EXPIRES"},
        {PTP2_TIMER_ANNOUNCE_WAITTIME, "PTP2_PORTEV_ANNOUNCE_WAITTIME_TIMEOUT_EXPIRES"},
        {PTP2_TIMER_ANNOUNCE_DURATION, "PTP2_PORTEV_ANNOUNCE_DURATION_TIMEOUT_EXPIRES"},
        {PTP2_TIMER_ANNOUNCE_RECEIPT, "PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES"},
        {PTP2_TIMER_QUALIFICATION, "PTP2_PORTEV_QUALIFICATION_TIMEOUT_EXPIRES"},
        {PTP2_TIMER_DELAY_REQ, "PTP2_PORTEV_DELAY_REQUEST_TIMEOUT_EXPIRES"},
        {PTP2_TIMER_DELAY_WAITTIME, "PTP2_PORTEV_DELAY_WAITTIME_TIMEOUT_EXPIRES"},
        {PTP2_TIMER_DELAY_DURATION, "PTP2_PORTEV_DELAY_DURATION_TIMEOUT_EXPIRES"},
        {PTP2_TIMER_PDELAY_REQ, "PTP2_PORTEV_PDELAY_REQUEST_TIMEOUT_EXPIRES"},
        {PTP2_TIMER_PDELAY_WAITTIME, "PTP2_PORTEV_PDELAY_WAITTIME_TIMEOUT_EXPIRES"},
        {PTP2_TIMER_PDELAY_DURATION, "PTP2_PORTEV_PDELAY_DURATION_TIMEOUT_EXPIRES"},
        {PTP2_TIMER_FOREIGN_CHECK, "PTP2_PORTEV_CHECK_FOREIGN_MASTER_LIST"},
    };
    // The fifteen rows take 3 ticks each, 45 in all. That is short of the 100 ticks of the
    // timestamp ageing timer, which runs throughout, so no row sees it expire.
    for (const Row &r : rows) {
        // 30 ms is 3 ticks: nothing may happen in the first two, and the third must deliver
        // exactly one event. No call to processEvents is needed, as a tick also handles what its
        // timers post.
        PTP2_Timer_T_setTimeout(&p->timers_[r.timer], 30);
        PTP2_Timer_T_restart(&p->timers_[r.timer]);
        w.tick(2);
        EXPECT_TRUE(log.events().empty()) << r.event;
        w.tick();
        EXPECT_EQ(log.events(), std::vector<std::string>{r.event});
        // A periodic timer left running would expire again on the third tick of the next row and
        // put a second event in that row's list.
        PTP2_Timer_T_stop(&p->timers_[r.timer]);
    }
}

TEST(Port, OneShotDelayRequestTimerStopsAndReceiptTimerIsRedrawn)
{
    srand(11);
    PortWorld w(true);
    PTP2_Port_T_processEvents(w.port);
    PTP2_Timer_T &delayReq = w.timer(PTP2_TIMER_DELAY_REQ);
    // 20 ms is 2 ticks, so the two ticks below reach the expiry exactly, after which a one-shot
    // timer must no longer run.
    PTP2_Timer_T_setTimeout(&delayReq, 20);
    PTP2_Timer_T_restart(&delayReq);
    w.tick(2);
    EXPECT_EQ(delayReq.running_, 0);
    // Each expiry of the receipt timer draws its next period anew: over many
    // expiries both 6000 and 8000 ms show up, and nothing else.
    PTP2_Timer_T &receipt = w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT);
    PTP2_Timer_T_restart(&receipt);
    std::set<u32> periods;
    for (int i = 0; i < 40; ++i) {
        // Ticking by what remains stops right on the expiry, when ticks_ already holds the newly
        // drawn period. The period from creation is therefore not in the set, only the 40 redrawn
        // ones. The timer must still be running each time, or the next round would have nothing to
        // wait for.
        w.tick((int)receipt.remaining_);
        periods.insert(receipt.ticks_);
        EXPECT_EQ(receipt.running_, 1);
    }
    EXPECT_EQ(periods, (std::set<u32>{600, 800}));
}

TEST(Port, DurationsAreHalvedIn32BitArithmetic)
{
    // Half the duration in milliseconds, so seconds x 500: 60 s gives 30000 ms.
    EXPECT_EQ(PTP2_Port_T_durationMs(60), 30000u);
    EXPECT_EQ(PTP2_Port_T_durationMs(0), 0u);
    // Beyond 32 bits the period holds at the longest one instead of
    // wrapping to a short one (4294968 s would wrap to 352 ms).
    EXPECT_EQ(PTP2_Port_T_durationMs(8589934), 4294967000u);
    // 8589934 x 500 = 4294967000 is the last result that fits below 4294967295; one second more
    // would give 4294967500, so the result holds at the maximum. 4294968 s fits once halved,
    // though its full length of 4294968000 ms does not, so the limit must apply to the halved
    // value.
    EXPECT_EQ(PTP2_Port_T_durationMs(8589935), 0xFFFFFFFFu);
    EXPECT_EQ(PTP2_Port_T_durationMs(4294968), 2147484000u);
    EXPECT_EQ(PTP2_Port_T_durationMs(0xFFFFFFFFu), 0xFFFFFFFFu);
    PortWorld w(true);
    // The timer gets half the duration, 30000 ms or 3000 ticks, while the data set keeps the full
    // 60 s as requested. Unlike the setters, the start functions also set the timer running.
    PTP2_Port_T_startSyncDuration(w.port, 60);
    EXPECT_EQ(w.timer(PTP2_TIMER_SYNC_DURATION).ticks_, 3000u);
    EXPECT_EQ(w.timer(PTP2_TIMER_SYNC_DURATION).running_, 1);
    EXPECT_EQ(w.port->portDS_.syncDuration, 60u);
    // Wait times are given as powers of two in seconds, durations in plain seconds: 2 means 4 s or
    // 400 ticks, and -1 below means 500 ms or 50 ticks.
    PTP2_Port_T_startAnnounceWaittime(w.port, 2);
    EXPECT_EQ(w.timer(PTP2_TIMER_ANNOUNCE_WAITTIME).ticks_, 400u);
    EXPECT_EQ(w.port->portDS_.announceWaittime, 2);
    PTP2_Port_T_startDelayRespWaittime(w.port, -1);
    EXPECT_EQ(w.timer(PTP2_TIMER_DELAY_WAITTIME).ticks_, 50u);
    PTP2_Port_T_startPdelayRespDuration(w.port, 10);
    EXPECT_EQ(w.timer(PTP2_TIMER_PDELAY_DURATION).ticks_, 500u);
}

// One setting can drive several timers. An announce interval of 2^-1 s = 500 ms gives 50 ticks for
// the interval itself, 4 x 50 = 200 for the foreign master check, and 3 or 4 x 50 for the receipt
// timeout. New periods are stored at once, but a stopped timer stays stopped.
TEST(Port, SettersRetimeTheirTimersWithoutStartingThem)
{
    PortWorld w(true);
    PTP2_Port_T_setLogAnnounceInterval(w.port, -1);
    EXPECT_EQ(w.timer(PTP2_TIMER_ANNOUNCE_INTERVAL).ticks_, 50u);
    EXPECT_EQ(w.timer(PTP2_TIMER_FOREIGN_CHECK).ticks_, 200u);
    const u32 receipt = w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT).ticks_;
    EXPECT_TRUE(receipt == 150 || receipt == 200) << receipt;
    EXPECT_EQ(w.timer(PTP2_TIMER_ANNOUNCE_INTERVAL).running_, 0);
    // The state decision follows the shortest announce interval: 500 ms.
    EXPECT_EQ(w.env.state_decision_timer_.ticks_, 50u);
    PTP2_Port_T_setAnnounceReceiptTimeout(w.port, 5);
    // With a timeout of 5 the draw is 5 or 6 intervals of 50 ticks; the interval set above stays
    // in force.
    const u32 longer = w.timer(PTP2_TIMER_ANNOUNCE_RECEIPT).ticks_;
    EXPECT_TRUE(longer == 250 || longer == 300) << longer;
    PTP2_Port_T_setLogSyncInterval(w.port, -3);
    // 125 ms is 12.5 ticks, and the fraction is dropped.
    EXPECT_EQ(w.timer(PTP2_TIMER_SYNC_INTERVAL).ticks_, 12u); // 125 ms
    EXPECT_EQ(w.port->portDS_.logSyncInterval, -3);
}

TEST(Port, DelayRequestIntervalSetterSendsAtOnceWhenSlave)
{
    PortWorld w(true);
    w.linkUp();
    // The state is written directly, so none of the actions of a real transition to slave run. The
    // single frame counted below therefore comes from the setter alone.
    w.port->portDS_.portState = PTP2_STATE_SLAVE;
    PTP2_Port_T_setLogMinDelayReqInterval(w.port, 0);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].messageType, PTP2_MESSAGETYPE_DELAY_REQ);
    // The timer is redrawn for the new interval of 2^0 s: 500 to 1500 ms.
    const u32 ticks = w.timer(PTP2_TIMER_DELAY_REQ).ticks_;
    EXPECT_GE(ticks, 50u);
    EXPECT_LE(ticks, 150u);
    // With peer delay the Delay_Req setter sends nothing.
    PTP2_Port_T_setDelayMechanism(w.port, PTP2_P2P);
    // Counted after the switch of mechanism, so a frame sent by the switch itself would not be
    // blamed on the setter.
    const size_t before = gSent.size();
    PTP2_Port_T_setLogMinDelayReqInterval(w.port, 1);
    EXPECT_EQ(gSent.size(), before);
}

// ---- foreign masters ------------------------------------------------------

PTP2_ForeignDS_T *addRecord(PTP2_Port_T *port, const PTP2_PORT_IDENTITY &id, u8 count, u8 clockClass = 248)
{
    AnnounceSpec spec;
    spec.source = id;
    spec.clockClass = clockClass;
    PTP2_Message announce = makeAnnounce(spec);
    // A return of 1 means the list took the Announce. The buffer moves into the record and the
    // caller's message is left without one, so the same buffer is never held by both.
    EXPECT_EQ(PTP2_Port_T_addForeignAnnounce(port, &id, &announce), 1);
    EXPECT_EQ(announce.buffer_, nullptr); // the record owns it now
    PTP2_ForeignDS_T *record = PTP2_Port_T_findForeignMaster(port, &id);
    // Overwrites whatever count adding the record produced, which lets a test choose how many
    // Announces the master seems to have sent.
    record->count_ = count;
    return record;
}

// Takes the identity by value because the lookup wants an address, which a temporary from
// masterIdentity() does not have.
PTP2_ForeignDS_T *findRecord(PTP2_Port_T *port, PTP2_PORT_IDENTITY id)
{
    return PTP2_Port_T_findForeignMaster(port, &id);
}

// Returns the last octet of each clock identity in list order. That octet is what masterIdentity()
// varies, so the result shows both who is listed and in which order they came.
std::vector<u8> listedIdentities(PTP2_Port_T *port)
{
    std::vector<u8> out;
    PTP2_ListNode_T *it = nullptr;
    for (PTP2_List_T_first(&port->foreignMasters_, &it); !PTP2_List_T_isEnd(&port->foreignMasters_, it);
         PTP2_List_T_next(&port->foreignMasters_, &it)) {
        out.push_back(static_cast<PTP2_ForeignDS_T *>(PTP2_List_T_getData(&port->foreignMasters_, it))
                          ->identity_.clock_identity[7]);
    }
    return out;
}

TEST(Port, EleventhForeignMasterEvictsTheFewestCountedEarliest)
{
    PortWorld w(true);
    const u8 counts[10] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    for (u8 i = 0; i < 10; ++i) {
        addRecord(w.port, masterIdentity(i), counts[i]);
    }
    EXPECT_EQ(PTP2_List_T_size(&w.port->foreignMasters_), 10);
    EventLog log;
    // The newcomer stays in the list, so the record to drop is chosen among the ten already there.
    addRecord(w.port, masterIdentity(10), 0);
    // Records 1 and 3 both counted 1; the earlier (1) goes.
    EXPECT_EQ(listedIdentities(w.port), (std::vector<u8>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    bool warned = false;
    for (const std::string &l : log.lines()) {
        warned |= l == "PORT 1: Foreign master list is full. Delete oldest entry and add new foreign master";
    }
    EXPECT_TRUE(warned);
    // The newcomer has the fewest now and is the next to go.
    addRecord(w.port, masterIdentity(11), 7);
    EXPECT_EQ(listedIdentities(w.port), (std::vector<u8>{0, 2, 3, 4, 5, 6, 7, 8, 9, 11}));
    EXPECT_EQ(w.timer(PTP2_TIMER_FOREIGN_CHECK).running_, 1);
}

// A record survives a check with a count of at least 2, so 5, 3 and 2 stay while 1 and 0 go. The
// check also sets the survivors' counts back to zero, so a master must be heard twice again before
// the next one. With no Announce in between, the second check removes them all, and the timer
// stops since nothing is left to watch.
TEST(Port, CheckKeepsRecordsWithTwoAnnouncesAndStopsWhenEmpty)
{
    PortWorld w(true);
    addRecord(w.port, masterIdentity(1), 5);
    addRecord(w.port, masterIdentity(2), 1);
    addRecord(w.port, masterIdentity(3), 3);
    addRecord(w.port, masterIdentity(4), 2);
    addRecord(w.port, masterIdentity(5), 0);
    PTP2_Port_T_checkForeignMasters(w.port);
    EXPECT_EQ(listedIdentities(w.port), (std::vector<u8>{1, 3, 4}));
    // Every count restarts at the check.
    EXPECT_EQ(findRecord(w.port, masterIdentity(1))->count_, 0);
    EXPECT_EQ(w.timer(PTP2_TIMER_FOREIGN_CHECK).running_, 1);
    PTP2_Port_T_checkForeignMasters(w.port);
    EXPECT_TRUE(PTP2_List_T_isEmpty(&w.port->foreignMasters_));
    EXPECT_EQ(w.timer(PTP2_TIMER_FOREIGN_CHECK).running_, 0);
}

TEST(Port, CheckRunsOnItsEventInEveryState)
{
    for (u8 state : {PTP2_STATE_INITIALIZING, PTP2_STATE_LISTENING, PTP2_STATE_SLAVE, PTP2_STATE_MASTER}) {
        PortWorld w(false);
        PTP2_Port_T_processEvents(w.port);
        // Sets the state without its transition. The check has to drop the record, whose count of
        // 1 is too low, and leave the state as it found it.
        w.port->portDS_.portState = state;
        addRecord(w.port, masterIdentity(1), 1);
        w.post(PTP2_PORTEV_CHECK_FOREIGN_MASTER_LIST);
        EXPECT_TRUE(PTP2_List_T_isEmpty(&w.port->foreignMasters_)) << (int)state;
        EXPECT_EQ(w.state(), state);
    }
}

TEST(Port, ReplacingAnAnnounceCountsIt)
{
    PortWorld w(true);
    PTP2_ForeignDS_T *record = addRecord(w.port, masterIdentity(1), 0);
    AnnounceSpec spec;
    spec.source = masterIdentity(1);
    spec.sequenceId = 9;
    PTP2_Message next = makeAnnounce(spec);
    // The new Announce takes the place of the old one and raises the count from 0 to 1; sequence
    // number 9 proves that the stored message is the new one.
    PTP2_ForeignDS_T_replaceAnnounce(record, &next);
    EXPECT_EQ(record->count_, 1);
    EXPECT_EQ(PTP2_Wire_sequenceId(PTP2_ForeignDS_T_getAnnounce(record)->ptp_header_), 9);
    // One Announce is not enough to qualify, two are, and a successful qualification uses up the
    // count.
    EXPECT_EQ(PTP2_ForeignDS_T_qualify(record), 0);
    record->count_ = 2;
    EXPECT_EQ(PTP2_ForeignDS_T_qualify(record), 1);
    EXPECT_EQ(record->count_, 0);
}

TEST(Port, DeleteCurrentMasterMatchesClockAndPortNumber)
{
    PortWorld w(true);
    addRecord(w.port, masterIdentity(1, 1), 0);
    addRecord(w.port, masterIdentity(1, 2), 0);
    // Both records share a clock identity and differ only in the port number, so matching on the
    // clock alone would remove the wrong one or both.
    w.env.parent_ds_.parentPortIdentity = masterIdentity(1, 2);
    PTP2_Port_T_deleteCurrentMaster(w.port);
    EXPECT_EQ(PTP2_List_T_size(&w.port->foreignMasters_), 1);
    EXPECT_NE(findRecord(w.port, masterIdentity(1, 1)), nullptr);
    PTP2_Port_T_deleteCurrentMaster(w.port); // none left to delete
    EXPECT_EQ(PTP2_List_T_size(&w.port->foreignMasters_), 1);
}

// ---- Erbest -----------------------------------------------------------------

TEST(Port, ErbestIsTheBestListedAnnounceQualifiedOrNot)
{
    PortWorld w(true);
    PTP2_Port_T_processEvents(w.port);
    w.port->portDS_.portState = PTP2_STATE_LISTENING;
    // A lower clock class is better, so 6 beats 7 and 248. The record with class 6 has a count of
    // 0 and must win over the qualified one with class 7, which shows that the count plays no part
    // here.
    addRecord(w.port, masterIdentity(1), 0, 248);
    addRecord(w.port, masterIdentity(2), 0, 6); // better class, not qualified
    addRecord(w.port, masterIdentity(3), 5, 7);
    PTP2_Port_T_computeErbest(w.port);
    ASSERT_NE(w.port->erbest_.buffer_, nullptr);
    EXPECT_EQ(PTP2_Wire_sourceClockIdentity(w.port->erbest_.ptp_header_)[7], 2);
    // A private copy: the record's buffer is not shared.
    EXPECT_NE(w.port->erbest_.buffer_, findRecord(w.port, masterIdentity(2))->announce_.buffer_);
}

TEST(Port, ErbestCopyRecordsTheOctetsItHolds)
{
    PortWorld w(true);
    PTP2_Port_T_processEvents(w.port);
    w.port->portDS_.portState = PTP2_STATE_LISTENING;
    AnnounceSpec spec;
    spec.source = masterIdentity(1);
    spec.length = 90; // an Announce with TLVs after its body
    PTP2_Message announce = makeAnnounce(spec);
    PTP2_Port_T_addForeignAnnounce(w.port, &spec.source, &announce);
    PTP2_Port_T_computeErbest(w.port);
    ASSERT_NE(w.port->erbest_.buffer_, nullptr);
    // The copy holds just the Announce proper, a 34-octet header and a 30-octet body. Both lengths
    // must say 64 and not the received 90, or a reader would run 26 octets past the end of the
    // copy.
    EXPECT_EQ(w.port->erbest_.buffer_length_, 64u);
    EXPECT_EQ(w.port->erbest_.ptp_length_, 64u);
    EXPECT_EQ(w.port->erbest_.ptp_header_, w.port->erbest_.buffer_);
}

TEST(Port, ParentAnnounceIsTheStartingCandidate)
{
    PortWorld w(true);
    PTP2_Port_T_processEvents(w.port);
    w.port->portDS_.portState = PTP2_STATE_SLAVE;
    AnnounceSpec parent;
    parent.source = masterIdentity(9);
    parent.clockClass = 100;
    PTP2_Message announce = makeAnnounce(parent);
    // The parent's Announce is kept apart from the foreign master list, so the parent can win
    // without having a record there. Class 100 beats the listed 200 and then loses to 50.
    PTP2_Port_T_acceptParentAnnounce(w.port, &announce);
    addRecord(w.port, masterIdentity(1), 3, 200); // worse than the parent
    PTP2_Port_T_computeErbest(w.port);
    EXPECT_EQ(PTP2_Wire_sourceClockIdentity(w.port->erbest_.ptp_header_)[7], 9);
    addRecord(w.port, masterIdentity(2), 3, 50); // better
    PTP2_Port_T_computeErbest(w.port);
    EXPECT_EQ(PTP2_Wire_sourceClockIdentity(w.port->erbest_.ptp_header_)[7], 2);
}

TEST(Port, NoErbestInFaultyOrDisabledOrWithoutAnnounces)
{
    for (u8 state : {PTP2_STATE_FAULTY, PTP2_STATE_DISABLED}) {
        PortWorld w(true);
        PTP2_Port_T_processEvents(w.port);
        w.port->portDS_.portState = state;
        // A count of 3 would be plenty to qualify, so only the state can be what keeps this record
        // from becoming Erbest.
        addRecord(w.port, masterIdentity(1), 3);
        PTP2_Port_T_computeErbest(w.port);
        EXPECT_EQ(w.port->erbest_.buffer_, nullptr);
    }
    PortWorld w(true);
    PTP2_Port_T_processEvents(w.port);
    PTP2_Port_T_computeErbest(w.port);
    EXPECT_EQ(w.port->erbest_.buffer_, nullptr);
}

} // namespace

namespace {

TEST(Port, ReinitFromStoredSettingsKeepsTransportVersionModeAndAsymmetry)
{
    PortWorld w(true);
    PTP2_Port_T *p = w.port;
    w.linkUp();
    PTP2_Port_T_setNetworkProtocol(p, PTP2_IEEE_802_3);
    PTP2_Port_T_setV1Mode(p, PTP2_V1_MODE_AUTO);
    PTP2_Port_T_setDelayAsymmetry(p, 250 * 65536);
    AnnounceSpec spec;
    spec.source = masterIdentity(1);
    PTP2_Message announce = makeAnnounce(spec);
    PTP2_Port_T_addForeignAnnounce(p, &spec.source, &announce);

    // With 1 the stored transport, version 1 mode and asymmetry survive, while running state such
    // as the foreign master list is dropped. With 0, further down, the three settings return to
    // the values a new port has.
    PTP2_Port_T_reinit(p, 1);
    EXPECT_EQ(p->transportProtocol_, (u32)PTP2_IEEE_802_3);
    EXPECT_EQ(p->v1Mode_, (u32)PTP2_V1_MODE_AUTO);
    EXPECT_EQ(p->delayAsymmetry_, 250 * 65536);
    EXPECT_EQ(w.state(), PTP2_STATE_INITIALIZING); // INITIALIZE was processed
    EXPECT_TRUE(PTP2_List_T_isEmpty(&p->foreignMasters_));
    EXPECT_EQ(w.timer(PTP2_TIMER_TIMESTAMP_AGEING).running_, 1);

    PTP2_Port_T_reinit(p, 0);
    EXPECT_EQ(p->transportProtocol_, (u32)PTP2_UDP_IPV4);
    EXPECT_EQ(p->v1Mode_, (u32)PTP2_V1_MODE_OFF);
    EXPECT_EQ(p->delayAsymmetry_, 0);
}

TEST(Port, VersionOnePeerIsForgottenAfterSixtySecondsInAutomaticMode)
{
    PortWorld w(true);
    PTP2_Port_T *p = w.port;
    PTP2_Port_T_processEvents(p);
    PTP2_Port_T_setV1Mode(p, PTP2_V1_MODE_AUTO);
    PTP2_Port_T_noteV1Peer(p);
    EXPECT_EQ(PTP2_Port_T_isV1Compatible(p), 1);
    // 60 s is 6000 ticks: the peer still counts after 5999 and is forgotten on the next one.
    w.tick(5999);
    EXPECT_EQ(PTP2_Port_T_isV1Compatible(p), 1);
    w.tick();
    EXPECT_EQ(PTP2_Port_T_isV1Compatible(p), 0);
    // With the mode fixed to on, the port is compatible even though the peer has just been
    // forgotten.
    PTP2_Port_T_setV1Mode(p, PTP2_V1_MODE_ON);
    EXPECT_EQ(PTP2_Port_T_isV1Compatible(p), 1);
}

} // namespace

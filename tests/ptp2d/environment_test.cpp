// The environment and the stack interface, driven as the daemon drives them:
// setters and posts from the test thread, processEvents as the main thread.
#include "kvt_log.h"
#include "debug_capture.h"
#include "ptp2_api.h"
#include "ptp2_fsm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

const char *const kvt_program_name = "kvt_test";

namespace {

// Builds a fresh environment for each test and takes it down again. The capture member is
// constructed before SetUp and destroyed after TearDown, so lines printed while the stack exits
// still go to it.
struct Stack : testing::Test {
    DebugCapture capture;
    PTP2_Environment_T *env = nullptr;
    void SetUp() override
    {
        // There is no TSU device here: the environment is built, without
        // hardware, and reports that it cannot work on the device.
        EXPECT_EQ(PTP2_Api_T_init(1), 0);
        env = PTP2_Api_T_getEnvironment();
        // Although init returned 0, the environment has to exist, because the tests use its data
        // sets and queue. A null here ends the test before its body runs.
        ASSERT_NE(env, nullptr);
        PTP2_Debug_setMask(PTP2_DBG_INFO | PTP2_CAT_ENV);
        // Drops what the initialisation printed, so that tests can compare whole captured lists.
        capture.take();
    }
    void TearDown() override
    {
        // The stack stops before it is taken down. The stored link flag goes back to 0 by hand, so
        // that the next test does not inherit a 1.
        PTP2_Api_T_setRunning(0);
        PTP2_Api_T_exit();
        PTP2_Api_T_setStoredLinkFlag(0);
    }
    // Fields other than code, port and value keep what PTP2_EnvEvent_T_init gives them; tests add
    // a message or payload afterwards.
    static PTP2_EnvEvent_T event(u32 code, u16 port = 0, u32 value = 0)
    {
        PTP2_EnvEvent_T e;
        PTP2_EnvEvent_T_init(&e, code);
        e.port_number_ = port;
        e.value_ = value;
        return e;
    }
};

// While the stack is not running, a setter writes the data set itself and returns 1, so the value
// is readable at once and the queue stays empty.
TEST_F(Stack, SettersApplyDirectlyBeforeTheStackRuns)
{
    EXPECT_EQ(PTP2_Api_T_isRunning(), 0);
    EXPECT_EQ(PTP2_Api_T_setPriority1(7), 1);
    EXPECT_EQ(PTP2_Api_T_setPriority2(9), 1);
    EXPECT_EQ(PTP2_Api_T_setDomainNumber(4), 1);
    EXPECT_EQ(PTP2_Api_T_setSlaveOnly(1), 1);
    EXPECT_EQ(PTP2_Api_T_setClockQuality(248, 0x31, 0xFFFF), 1);
    EXPECT_EQ(env->default_ds_.priority1, 7);
    EXPECT_EQ(env->default_ds_.priority2, 9);
    EXPECT_EQ(env->default_ds_.domainNumber, 4);
    EXPECT_EQ(env->default_ds_.slaveOnly, 1);
    EXPECT_EQ(env->default_ds_.clockQuality.clockClass, 248);
    EXPECT_EQ(env->default_ds_.clockQuality.clockAccuracy, 0x31);
    EXPECT_EQ(env->default_ds_.clockQuality.offsetScaledLogVariance, 0xFFFF);
    EXPECT_EQ(PTP2_QS_isEmpty(), 1); // nothing was posted
}

// Once the stack runs, a 1 from the same setters means that the request was queued, not that the
// value was applied. The data set changes when processEvents drains the queue.
TEST_F(Stack, SettersPostOnceTheStackRunsAndTakeEffectOnTheDrain)
{
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    EXPECT_EQ(PTP2_Api_T_setPriority1(30), 1);
    EXPECT_EQ(PTP2_Api_T_setPriority2(40), 1);
    EXPECT_EQ(PTP2_Api_T_setDomainNumber(5), 1);
    EXPECT_EQ(PTP2_Api_T_setSlaveOnly(1), 1);
    EXPECT_EQ(PTP2_Api_T_setClockQuality(6, 0x21, 0x4E5D), 1);
    // Read between post and drain: a 30 here would mean that the setter had written the data set
    // itself.
    u8 before = env->default_ds_.priority1;
    EXPECT_NE(before, 30);
    EXPECT_EQ(PTP2_QS_isEmpty(), 0);
    EXPECT_EQ(PTP2_Api_T_processEvents(), 1);
    EXPECT_EQ(env->default_ds_.priority1, 30);
    EXPECT_EQ(env->default_ds_.priority2, 40);
    EXPECT_EQ(env->default_ds_.domainNumber, 5);
    EXPECT_EQ(env->default_ds_.slaveOnly, 1);
    // The posted clock quality reaches the default data set as the direct path does.
    EXPECT_EQ(env->default_ds_.clockQuality.clockClass, 6);
    EXPECT_EQ(env->default_ds_.clockQuality.clockAccuracy, 0x21);
    EXPECT_EQ(env->default_ds_.clockQuality.offsetScaledLogVariance, 0x4E5D);
    EXPECT_EQ(PTP2_QS_isEmpty(), 1);
}

// The three values travel in one u32: class in bits 24 to 31, accuracy in bits 16 to 23 and
// variance in the low 16. So 0xAB, 0xCD and 0x1234 make 0xABCD1234.
TEST_F(Stack, ClockQualityEventPacksClassAccuracyAndVariance)
{
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    PTP2_Api_T_setClockQuality(0xAB, 0xCD, 0x1234);
    PTP2_EnvEvent_T out;
    // Popping here in place of processEvents shows the event as it was packed, before a handler
    // consumes it.
    ASSERT_EQ(PTP2_QS_pop(&out), 1);
    EXPECT_EQ(out.code_, (u32)PTP2_ENVEV_SET_CLOCK_QUALITY);
    EXPECT_EQ(out.value_, 0xABCD1234u);
}

// The queue takes PTP2_QS_SIZE events. After that each of the four setters returns 0 and prints
// one line, which gives the count of 4, so a caller that ignores the result loses its change
// unnoticed.
TEST_F(Stack, PostingSettersReportAFullQueue)
{
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    PTP2_EnvEvent_T e = event(PTP2_ENVEV_SET_PRIORITY2, 0, 1);
    for (u32 i = 0; i < PTP2_QS_SIZE; ++i)
        ASSERT_EQ(PTP2_Api_T_postEvent(&e), 1);
    EXPECT_EQ(PTP2_Api_T_setPriority1(3), 0);
    EXPECT_EQ(PTP2_Api_T_setClockQuality(1, 2, 3), 0);
    // The refused payloads are freed (LeakSanitizer), and nothing is queued.
    const u8 id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The address is text, and its length counts the characters without a terminator, eight here.
    PTP2_PortAddress_T address{PTP2_UDP_IPV4, 8, "10.0.0.1"};
    EXPECT_EQ(PTP2_Api_T_setUnicastMaster(1, id, &address), 0);
    EXPECT_EQ(PTP2_Api_T_requestUnicastTransmission(1, 11, 1, 300), 0);
    EXPECT_EQ(capture.count("QS: Environment queue is full"), 4);
}

// Unlike the data-set setters, these two have no direct path: before the stack runs they return 0
// and queue nothing.
TEST_F(Stack, UnicastSettersNeedARunningStack)
{
    const u8 id[8] = {0, 0x1b, 0x19, 0xff, 0xfe, 0, 0, 1};
    PTP2_PortAddress_T address{PTP2_UDP_IPV4, 11, "192.168.1.2"};
    EXPECT_EQ(PTP2_Api_T_setUnicastMaster(1, id, &address), 0);
    EXPECT_EQ(PTP2_Api_T_requestUnicastTransmission(1, 11, 1, 300), 0);
    EXPECT_EQ(PTP2_QS_isEmpty(), 1);
}

// Pins the byte layout that the setters write. A master payload has the identity in bytes 0 to 7
// and the address in bytes 8 to 27. A request payload is packed without padding: a u32 type at 0,
// an i8 at 4 and a u32 duration at 5.
TEST_F(Stack, UnicastPayloadLayouts)
{
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    const u8 id[8] = {0, 0x1b, 0x19, 0xff, 0xfe, 0, 0, 1};
    // Zero-initialised so that the unused tail of the address field has known bytes, since all 20
    // are compared below.
    PTP2_PortAddress_T address{};
    address.network_protocol_ = PTP2_UDP_IPV4;
    address.address_length_ = 11;
    std::memcpy(address.address_, "192.168.1.2", 11);
    ASSERT_EQ(PTP2_Api_T_setUnicastMaster(1, id, &address), 1);
    ASSERT_EQ(PTP2_Api_T_requestUnicastTransmission(1, 9, -3, 0x01020304u), 1);

    PTP2_EnvEvent_T out;
    ASSERT_EQ(PTP2_QS_pop(&out), 1);
    EXPECT_EQ(out.code_, (u32)PTP2_ENVEV_SET_UNICAST_MASTER);
    EXPECT_EQ(out.port_number_, 1);
    ASSERT_NE(out.payload_, nullptr);
    const u8 *p = static_cast<const u8 *>(out.payload_);
    EXPECT_EQ(0, std::memcmp(p, id, 8));
    EXPECT_EQ(0, std::memcmp(p + 8, &address, 20));
    // Whoever pops an event also has to release its payload; the queue no longer does it.
    PTP2_EnvEvent_T_free(&out);

    ASSERT_EQ(PTP2_QS_pop(&out), 1);
    EXPECT_EQ(out.code_, (u32)PTP2_ENVEV_REQUEST_UNICAST);
    p = static_cast<const u8 *>(out.payload_);
    u32 type, duration;
    // The duration starts at the odd offset 5, so the fields are copied out; reading it through a
    // u32 pointer would be a misaligned access.
    std::memcpy(&type, p, 4);
    std::memcpy(&duration, p + 5, 4);
    EXPECT_EQ(type, 9u);
    EXPECT_EQ((i8)p[4], -3);
    EXPECT_EQ(duration, 0x01020304u);
    PTP2_EnvEvent_T_free(&out);
}

// The queued value is 1 only when both the stored flag and the reported state are 1. A link
// reported up while the flag is 0 is queued as down, and the call still returns 1.
TEST_F(Stack, LinkSetterUsesTheStoredLinkFlag)
{
    EXPECT_EQ(PTP2_Api_T_setLinkState(1, 1), 0); // not running: refused
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    const struct {
        u8 stored, up, value;
    } cases[] = {{0, 1, 0}, {1, 1, 1}, {1, 0, 0}, {0, 0, 0}};
    for (const auto &c : cases) {
        PTP2_Api_T_setStoredLinkFlag(c.stored);
        EXPECT_EQ(PTP2_Api_T_setLinkState(1, c.up), 1);
        PTP2_EnvEvent_T out;
        ASSERT_EQ(PTP2_QS_pop(&out), 1);
        EXPECT_EQ(out.code_, (u32)PTP2_ENVEV_LINK_STATE);
        EXPECT_EQ(out.value_, c.value);
    }
}

// Each unknown code prints one line and the drain goes on, so eight codes give eight lines in
// posting order.
TEST_F(Stack, UndefinedCodesAreReported)
{
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    const u32 codes[] = {0, 1, 21, 23, 24, 26, 30, 1000};
    for (u32 code : codes) {
        PTP2_EnvEvent_T e = event(code);
        ASSERT_EQ(PTP2_Api_T_postEvent(&e), 1);
    }
    PTP2_Api_T_processEvents();
    std::vector<std::string> expected;
    for (u32 code : codes)
        expected.push_back("ENV: Environment event not defined: " + std::to_string(code) + "\n");
    EXPECT_EQ(capture.take(), expected);
}

// Port 1 exists but has had no link-up, while 0 and 2 are out of range. All three end the same
// way: the missing port is reported and the frame must be freed.
TEST_F(Stack, FrameForAPortThatIsNotActiveIsFreed)
{
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    for (u16 port : {0, 1, 2}) {
        PTP2_EnvEvent_T e = event(PTP2_ENVEV_FRAME_RECEIVED, port);
        // The test keeps no pointer of its own to the frame, so the drain has to release it.
        PTP2_Message_T_set(&e.message_, PTP2_Sync_T_create(), 44, PTP2_MESSAGETYPE_SYNC, PTP2_UDP_IPV4, 0);
        ASSERT_EQ(PTP2_Api_T_postEvent(&e), 1);
    }
    // INFO lines are switched off here, so the report must have at least the WARNING level to be
    // counted.
    PTP2_Debug_setMask(PTP2_DBG_WARNING | PTP2_CAT_ENV);
    PTP2_Api_T_processEvents(); // LeakSanitizer checks the frames
    EXPECT_EQ(capture.count("ENV: No PTP Port instance for the respective port found\n"), 3);
}

// A payload has to be freed even if its port does not exist. The sizes 28 and 9 are those of the
// two unicast layouts, 8 + 20 and 4 + 1 + 4.
TEST_F(Stack, PayloadsAndConsoleTextsAreFreedWithoutAPort)
{
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    for (u16 port : {0, 2, 9}) {
        PTP2_EnvEvent_T e = event(PTP2_ENVEV_SET_UNICAST_MASTER, port);
        e.payload_ = PTP2_EnvEvent_T_allocPayload(28);
        ASSERT_EQ(PTP2_Api_T_postEvent(&e), 1);
        e = event(PTP2_ENVEV_REQUEST_UNICAST, port);
        e.payload_ = PTP2_EnvEvent_T_allocPayload(9);
        ASSERT_EQ(PTP2_Api_T_postEvent(&e), 1);
    }
    PTP2_Api_T_processEvents();
    EXPECT_EQ(PTP2_QS_isEmpty(), 1);
}

// A tick stands for 10 ms, so the two-second timer fires at ticks 200, 400 and 600.
TEST_F(Stack, StateDecisionEveryTwoSecondsWithoutActivePorts)
{
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    int decisions = 0;
    std::vector<int> at;
    for (int tick = 1; tick <= 600; ++tick) {
        PTP2_EnvEvent_T t = event(PTP2_ENVEV_TIMER_TICK);
        PTP2_Api_T_postEvent(&t);
        PTP2_Api_T_processEvents();
        // The count covers the whole capture, so a rise over the last count marks the tick that
        // ran a decision. Draining after each tick keeps that match exact.
        int n = capture.count("ENV: State Decision Event is processed (BMC Algorithm)\n");
        if (n != decisions)
            at.push_back(tick);
        decisions = n;
    }
    EXPECT_EQ(at, (std::vector<int>{200, 400, 600}));
    // Each decision without an Announce updates the own data sets.
    EXPECT_EQ(capture.count("ENV: No Announce Message available, update datasets\n"), 3);
}

TEST_F(Stack, DecisionRequestedByATickRunsBeforeTheNextEvent)
{
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    PTP2_Timer_T_init(&env->state_decision_timer_, 10, 0); // expires on the next tick
    PTP2_Timer_T_restart(&env->state_decision_timer_);
    PTP2_EnvEvent_T t = event(PTP2_ENVEV_TIMER_TICK);
    PTP2_EnvEvent_T unknown = event(21);
    PTP2_Api_T_postEvent(&unknown);
    PTP2_Api_T_postEvent(&t);
    PTP2_Api_T_processEvents();
    auto lines = capture.take();
    // Guards the reads below, since lines[0] and back() are undefined on an empty list.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ENV: State Decision Event is processed (BMC Algorithm)\n");
    EXPECT_EQ(lines.back(), "ENV: Environment event not defined: 21\n");
}

// A second init on a live environment returns 1 and only records a request. The unknown event is
// posted after that request and is still handled first, so queued events are not lost to the
// re-initialisation.
TEST_F(Stack, ReinitialisationWaitsUntilTheQueueIsDrained)
{
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    PTP2_Debug_setMask(PTP2_DBG_INFO | PTP2_CAT_ENV | PTP2_CAT_GENERAL);
    PTP2_Api_T_setPriority1(11);
    EXPECT_EQ(PTP2_Api_T_init(1), 1); // a second init requests a re-initialisation
    PTP2_EnvEvent_T unknown = event(24);
    PTP2_Api_T_postEvent(&unknown);
    EXPECT_EQ(env->reinit_request_, 1);
    PTP2_Api_T_processEvents();
    // GENERAL is switched on as well, so other lines may be captured; only the two whose order
    // matters are kept.
    std::vector<std::string> order;
    for (const auto &l : capture.take())
        if (l.rfind("ENV: Environment event not defined", 0) == 0 || l.rfind("ENV: PTP Environment re-init", 0) == 0)
            order.push_back(l);
    EXPECT_EQ(order, (std::vector<std::string>{"ENV: Environment event not defined: 24\n",
                                               "ENV: PTP Environment re-initialized\n"}));
    // The request is cleared once it is served; if it stayed set, a later drain would
    // re-initialise again.
    EXPECT_EQ(env->reinit_request_, 0);
    EXPECT_EQ(env->reinit_key_, 0);
}

// Calls the environment directly, without the queue or a running stack. Port numbers start at 1
// and this build has one port, so 0 and 2 are the nearest bad values. The mask is 0, so the lines
// appear only because they are errors.
TEST_F(Stack, LinkStateOutOfRange)
{
    PTP2_Debug_setMask(0);
    PTP2_Environment_T_setLinkState(env, 0, 1);
    PTP2_Environment_T_setLinkState(env, 2, 0);
    EXPECT_EQ(capture.take(), (std::vector<std::string>{"ENV: Cannot enable port; port number out of range: 0\n",
                                                        "ENV: Cannot enable port; port number out of range: 2\n"}));
    EXPECT_EQ(PTP2_Environment_T_getPort(env, 0), nullptr);
    EXPECT_EQ(PTP2_Environment_T_getPort(env, 2), nullptr);
}

// A refused getter returns 0 and must leave the output alone, which the preset 0x5A patterns show.
// One null among several outputs is enough to refuse the whole call.
TEST_F(Stack, GettersRefuseNullOutputAndUnknownPorts)
{
    u8 b = 0x5A;
    i8 c = 0x5A;
    u16 w = 0x5A5A;
    i64 q = 0x5A;
    for (u16 port : {0, 2}) {
        EXPECT_EQ(PTP2_Api_T_getPortState(port, &b), 0);
        EXPECT_EQ(PTP2_Api_T_getLogSyncInterval(port, &c), 0);
        EXPECT_EQ(PTP2_Api_T_getNetworkProtocol(port, &w), 0);
        EXPECT_EQ(PTP2_Api_T_getDelayAsymmetry(port, &q), 0);
        EXPECT_EQ(PTP2_Api_T_getTimeSource(port, &b), 0);
    }
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(c, 0x5A);
    EXPECT_EQ(w, 0x5A5A);
    EXPECT_EQ(q, 0x5A);
    EXPECT_EQ(PTP2_Api_T_getDomainNumber(nullptr), 0);
    EXPECT_EQ(PTP2_Api_T_getPortState(1, nullptr), 0);
    u8 cls, acc;
    EXPECT_EQ(PTP2_Api_T_getGrandmasterClockQuality(&cls, &acc, nullptr), 0);
    // The stack is not running, so this setter writes at once and the getter sees 3 without a
    // drain.
    PTP2_Api_T_setDomainNumber(3);
    EXPECT_EQ(PTP2_Api_T_getDomainNumber(&b), 1);
    EXPECT_EQ(b, 3);
}

// With the real port of this build: link changes move it between the tables.
TEST_F(Stack, LinkUpAndDownMoveThePort)
{
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    PTP2_Port_T *port = PTP2_Environment_T_getPort(env, 1);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(PTP2_Environment_T_getActivePort(env, 1), nullptr);
    // With the flag at 0 a reported link-up would be queued as down, and the port would stay
    // inactive.
    PTP2_Api_T_setStoredLinkFlag(1);
    // The second and fourth steps repeat the state that already holds: they must print nothing and
    // leave the port where it is.
    const struct {
        u8 up;
        const char *line; // null: no line
        u8 active;
    } steps[] = {{1, "ENV: LinkUp port 1\n", 1},
                 {1, nullptr, 1},
                 {0, "ENV: LinkDown port 1\n", 0},
                 {0, nullptr, 0},
                 {1, "ENV: LinkUp port 1\n", 1}};
    for (const auto &step : steps) {
        ASSERT_EQ(PTP2_Api_T_setLinkState(1, step.up), 1);
        PTP2_Api_T_processEvents();
        int ups = capture.count("ENV: LinkUp port 1"), downs = capture.count("ENV: LinkDown port 1");
        capture.take();
        EXPECT_EQ(ups + downs, step.line ? 1 : 0);
        EXPECT_EQ(PTP2_Environment_T_getActivePort(env, 1) != nullptr, step.active == 1);
        // getPort finds the port in either table, while getActivePort finds it only after link-up.
        // Pointers to the port therefore stay usable across link changes.
        EXPECT_EQ(PTP2_Environment_T_getPort(env, 1), port); // the same object, in one table
        u8 state = 0;
        ASSERT_EQ(PTP2_Api_T_getPortState(1, &state), 1);
        EXPECT_EQ(state, step.active ? PTP2_STATE_LISTENING : PTP2_STATE_INITIALIZING);
    }
}

// Port setters take the same two paths as the data-set setters, but the port must also exist: on
// the direct path an unknown one returns 0.
TEST_F(Stack, PortSettersDirectThenPosted)
{
    i8 v = 0;
    EXPECT_EQ(PTP2_Api_T_setLogSyncInterval(1, -3), 1);
    ASSERT_EQ(PTP2_Api_T_getLogSyncInterval(1, &v), 1);
    EXPECT_EQ(v, -3);
    EXPECT_EQ(PTP2_Api_T_setLogSyncInterval(2, -3), 0); // no port 2 in this build
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    EXPECT_EQ(PTP2_Api_T_setLogSyncInterval(1, 2), 1);
    EXPECT_EQ(PTP2_Api_T_setLogMinDelayReqInterval(1, 3), 1);
    EXPECT_EQ(PTP2_Api_T_setNetworkProtocol(1, PTP2_IEEE_802_3), 1);
    // This value does not fit in 32 bits, so the event's u32 value_ alone could not carry it; a
    // cut would show in the last check.
    EXPECT_EQ(PTP2_Api_T_setDelayAsymmetry(1, -123456789012LL), 1);
    ASSERT_EQ(PTP2_Api_T_getLogSyncInterval(1, &v), 1);
    EXPECT_EQ(v, -3); // not yet: the main thread applies it
    PTP2_Api_T_processEvents();
    ASSERT_EQ(PTP2_Api_T_getLogSyncInterval(1, &v), 1);
    EXPECT_EQ(v, 2);
    // The minimum delay-request interval is applied, not dropped.
    ASSERT_EQ(PTP2_Api_T_getLogMinDelayReqInterval(1, &v), 1);
    EXPECT_EQ(v, 3);
    u16 protocol = 0;
    ASSERT_EQ(PTP2_Api_T_getNetworkProtocol(1, &protocol), 1);
    EXPECT_EQ(protocol, PTP2_IEEE_802_3);
    i64 asymmetry = 0;
    ASSERT_EQ(PTP2_Api_T_getDelayAsymmetry(1, &asymmetry), 1);
    EXPECT_EQ(asymmetry, -123456789012LL);
}

// An announce interval of -3 means 2^-3 s, which is 125 ms. At 10 ms a tick that is 12.5, cut to
// 12 whole ticks.
TEST_F(Stack, StateDecisionFollowsTheShortestAnnounceInterval)
{
    // Set on the direct path, so the port already holds the interval when link-up restarts the
    // timer.
    ASSERT_EQ(PTP2_Api_T_setLogAnnounceInterval(1, -3), 1);
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    PTP2_Api_T_setStoredLinkFlag(1);
    PTP2_Api_T_setLinkState(1, 1); // link-up restarts the decision timer
    PTP2_Api_T_processEvents();
    EXPECT_EQ(env->state_decision_timer_.timeout_, 125u);
    EXPECT_EQ(env->state_decision_timer_.ticks_, 12u);
    EXPECT_EQ(env->state_decision_timer_.one_shot_, 0);
}

// The counterpart of the inactive port: link-up is drained first to make port 1 active, and only
// then does the frame arrive, so no missing-port line may appear.
TEST_F(Stack, FrameForTheActivePortIsHandedOver)
{
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    PTP2_Api_T_setStoredLinkFlag(1);
    PTP2_Api_T_setLinkState(1, 1);
    PTP2_Api_T_processEvents();
    PTP2_EnvEvent_T e = event(PTP2_ENVEV_FRAME_RECEIVED, 1);
    PTP2_Message_T_set(&e.message_, PTP2_Announce_T_create(), 64, PTP2_MESSAGETYPE_ANNOUNCE, PTP2_UDP_IPV4, 0);
    ASSERT_EQ(PTP2_Api_T_postEvent(&e), 1);
    PTP2_Debug_setMask(PTP2_DBG_WARNING | PTP2_CAT_ENV);
    PTP2_Api_T_processEvents(); // the port owns and frees it (LeakSanitizer)
    EXPECT_EQ(capture.count("ENV: No PTP Port instance"), 0);
}

// Every code of this build that changes the clock or the port, posted once
// the stack runs, and its effect after the drain.
TEST_F(Stack, EveryCodeReachesItsHandler)
{
    // All setters below are posted before a single drain, so the checks also show that no later
    // event undoes an earlier setting.
    ASSERT_EQ(PTP2_Api_T_setRunning(1), 1);
    PTP2_Port_T *port = PTP2_Environment_T_getPort(env, 1);
    ASSERT_NE(port, nullptr);
    auto drain = [] { PTP2_Api_T_processEvents(); };

    PTP2_Api_T_setSlaveOnly(1);
    PTP2_Api_T_setPriority1(17);
    PTP2_Api_T_setPriority2(18);
    PTP2_Api_T_setDomainNumber(19);
    PTP2_Api_T_setClockQuality(13, 0x22, 0x1111);
    PTP2_Api_T_setNetworkProtocol(1, PTP2_IEEE_802_3);
    PTP2_Api_T_setLogAnnounceInterval(1, 2);
    PTP2_Api_T_setAnnounceReceiptTimeout(1, 5);
    PTP2_Api_T_setLogSyncInterval(1, -2);
    PTP2_Api_T_setLogMinPdelayReqInterval(1, 4);
    PTP2_Api_T_setLogMinDelayReqInterval(1, -1);
    PTP2_Api_T_setDelayMechanism(1, 2);
    PTP2_Api_T_setV1HwCompatibility(1, 2);
    PTP2_Api_T_setDelayAsymmetry(1, 65536 * 250);
    const u8 id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    PTP2_PortAddress_T address{};
    address.network_protocol_ = PTP2_UDP_IPV4;
    address.address_length_ = 8;
    std::memcpy(address.address_, "10.1.2.3", 8);
    PTP2_Api_T_setUnicastMaster(1, id, &address);
    PTP2_Api_T_enablePort(1, 0);
    drain();

    EXPECT_EQ(env->default_ds_.slaveOnly, 1);
    EXPECT_EQ(env->default_ds_.priority1, 17);
    EXPECT_EQ(env->default_ds_.priority2, 18);
    EXPECT_EQ(env->default_ds_.domainNumber, 19);
    EXPECT_EQ(env->default_ds_.clockQuality.clockClass, 13);
    u16 protocol = 0;
    u8 b = 0;
    i8 c = 0;
    i64 q = 0;
    EXPECT_TRUE(PTP2_Api_T_getNetworkProtocol(1, &protocol) && protocol == PTP2_IEEE_802_3);
    EXPECT_TRUE(PTP2_Api_T_getLogAnnounceInterval(1, &c) && c == 2);
    EXPECT_TRUE(PTP2_Api_T_getAnnounceReceiptTimeout(1, &b) && b == 5);
    EXPECT_TRUE(PTP2_Api_T_getLogSyncInterval(1, &c) && c == -2);
    EXPECT_TRUE(PTP2_Api_T_getLogMinPdelayReqInterval(1, &c) && c == 4);
    EXPECT_TRUE(PTP2_Api_T_getLogMinDelayReqInterval(1, &c) && c == -1);
    EXPECT_TRUE(PTP2_Api_T_getDelayMechanism(1, &b) && b == 2);
    EXPECT_TRUE(PTP2_Api_T_getV1HwCompatibility(1, &b) && b == 2);
    EXPECT_TRUE(PTP2_Api_T_getDelayAsymmetry(1, &q) && q == 65536 * 250);
    EXPECT_EQ(0, std::memcmp(port->unicastNode_.clockIdentity_, id, 8));
    EXPECT_EQ(0, std::memcmp(&port->unicastNode_.address_, &address, sizeof address));
    EXPECT_EQ(PTP2_Port_T_getEnabled(port), 0);
    // The first drain left the port disabled, so this second one shows that enabling works too,
    // whatever the state was at the start.
    PTP2_Api_T_enablePort(1, 1);
    drain();
    EXPECT_EQ(PTP2_Port_T_getEnabled(port), 1);
    // Zero means that no code posted above ended in the branch for unknown codes.
    EXPECT_EQ(capture.count("ENV: Environment event not defined"), 0);
}

// Uses no fixture, so no environment exists here. The calls return 0 instead of touching one, and
// a refused post leaves nothing waiting for a later init.
TEST(StackLifeCycle, EverythingRefusesBeforeInit)
{
    EXPECT_EQ(PTP2_Api_T_processEvents(), 0);
    EXPECT_EQ(PTP2_Api_T_setRunning(1), 0);
    EXPECT_EQ(PTP2_Api_T_isRunning(), 0);
    EXPECT_EQ(PTP2_Api_T_setPriority1(1), 0);
    u8 b;
    EXPECT_EQ(PTP2_Api_T_getSlaveOnly(&b), 0);
    PTP2_EnvEvent_T e;
    PTP2_EnvEvent_T_init(&e, PTP2_ENVEV_SET_PRIORITY1);
    EXPECT_EQ(PTP2_Api_T_postEvent(&e), 0);
    // A null environment has to be tolerated; returning without a crash is the whole check.
    PTP2_Environment_T_processEvents(nullptr);
}

} // namespace

/*
 * Runs the protocol engine: it owns the ports and the clock's data sets, and changes them in
 * response to queued events. Init builds everything, after which processEvents drains the queue
 * and dispatch applies each event to the environment or to a port. A port sits in one of two
 * tables, active or link-down, at index number - 1, and link events move it between them. State
 * decisions and re-initialization are only flagged by their requesters; processEvents carries them
 * out, the decision after the event at hand and the re-initialization once the queue is empty.
 * Exit takes the interfaces down before the ports and tables are released.
 */
#include "ptp2_environment.h"

#include "ptp2_debug.h"
#include "ptp2_fsm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// An empty ebest_ buffer means that no Announce has been chosen; runBMC relies on this to take the
// first candidate without a comparison.
void clearEbest(PTP2_Environment_T *env)
{
    PTP2_Message_T_reset(&env->ebest_);
    std::memset(&env->ebest_port_identity_, '0', sizeof env->ebest_port_identity_);
}

// Port numbers start at 1, so 0 is rejected, and with number_ports_ at 0 no number is in range.
bool inRange(const PTP2_Environment_T *env, u16 n) { return n >= 1 && n <= env->number_ports_; }

// Looks up port n at index n - 1. A missing table, an empty slot or a port whose own number
// differs gives null, so callers need only one test.
PTP2_Port_T *slot(PTP2_Port_T **table, const PTP2_Environment_T *env, u16 n)
{
    if (!table || !inRange(env, n))
        return nullptr;
    PTP2_Port_T *port = table[n - 1];
    return port && PTP2_Port_T_getNumber(port) == n ? port : nullptr;
}

// Visits ports with link up, in ascending order. The table test matters after exit or a failed
// allocation, when the pointer is null.
template <typename F> void forEachActive(PTP2_Environment_T *env, F f)
{
    if (!env->active_ports_)
        return;
    for (u16 i = 0; i < env->number_ports_; ++i)
        if (env->active_ports_[i])
            f(env->active_ports_[i]);
}

// Visits ports in both tables, since getPort falls back to the link-down one. Settings that must
// reach a port without link go through here.
template <typename F> void forEachPort(PTP2_Environment_T *env, F f)
{
    for (u16 n = 1; n <= env->number_ports_; ++n)
        if (PTP2_Port_T *port = PTP2_Environment_T_getPort(env, n))
            f(port);
}

// The default data set must be filled before the parent's, whose init takes it as input.
void initDataSets(PTP2_Environment_T *env)
{
    env->bmc_.environment_ = env;
    PTP2_CurrentDS_T_init(&env->current_ds_);
    PTP2_DefaultDS_T_init(&env->default_ds_);
    PTP2_ParentDS_T_init(&env->parent_ds_, &env->default_ds_);
    PTP2_TimeProperties_T_init(&env->time_properties_);
}

// Only an active port gets events; the enabled flag is stored for a port in either table. A port
// without link therefore just remembers the setting, and setLinkState acts on it when the link
// returns.
void enablePort(PTP2_Environment_T *env, u16 n, u32 value)
{
    if (!inRange(env, n))
        return;
    if (PTP2_Port_T *active = PTP2_Environment_T_getActivePort(env, n)) {
        if (value) {
            PTP2_Port_T_post(active, PTP2_PORTEV_DESIGNATED_ENABLED, 0);
            PTP2_Port_T_post(active, PTP2_PORTEV_LISTENING, 0);
        } else {
            PTP2_Port_T_post(active, PTP2_PORTEV_DESIGNATED_DISABLED, 0);
        }
        PTP2_Port_T_processEvents(active);
    }
    if (PTP2_Port_T *port = PTP2_Environment_T_getPort(env, n))
        PTP2_Port_T_setEnabled(port, (u8)value);
    // The timer's interval is taken from enabled ports only, so changing the flag can change it.
    PTP2_Environment_T_restartStateDecisionTimer(env);
}

// The two payload layouts the stack interface builds, read without casts.
struct UnicastMasterPayload {
    u8 identity[8];
    PTP2_PortAddress_T address;
};

} // namespace

// Returns 1 when the stack is ready, 0 when memory or the clock hardware is missing. The structure
// is zeroed first, so it must not own ports or tables from an earlier init.
int PTP2_Environment_T_init(PTP2_Environment_T *env)
{
    std::memset(env, 0, sizeof *env);
    PTP2_Debug_setMask(PTP2_DBG_INFO);
    PTP2_ClockItf_T_init();
    PTP2_Debug_resetCategory();

    clearEbest(env);
    env->reinit_key_ = 0;
    env->reinit_request_ = 0;
    env->state_decision_request_ = 0;

    PTP2_QS_init();
    initDataSets(env);

    env->number_ports_ = PTP2_ClockItf_T_getNumberPorts();
    // At least one element is requested, because calloc of zero elements may return null and would
    // then look like a failed allocation.
    env->active_ports_ = static_cast<PTP2_Port_T **>(std::calloc(env->number_ports_ ? env->number_ports_ : 1,
                                                                 sizeof(PTP2_Port_T *)));
    env->link_down_ports_ = static_cast<PTP2_Port_T **>(
        std::calloc(env->number_ports_ ? env->number_ports_ : 1, sizeof(PTP2_Port_T *)));
    if (!env->active_ports_ || !env->link_down_ports_) {
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_GENERAL,
                   "ENV: PTP Environment ERROR->couldn't allocate memory for ports\n");
        // Either pointer may be null here, which free accepts. Setting the count to 0 as well
        // makes later loops and range checks find no ports.
        std::free(env->active_ports_);
        std::free(env->link_down_ports_);
        env->active_ports_ = env->link_down_ports_ = nullptr;
        env->number_ports_ = 0;
        return 0;
    }
    // New ports go into the link-down table; a link event makes them active. A port that could not
    // be created leaves its slot null, which the lookups and loops skip.
    for (u16 n = 1; n <= env->number_ports_; ++n)
        PTP2_Environment_T_createPort(env, n);
    PTP2_Environment_T_restartStateDecisionTimer(env);

    // On this return the ports and tables stay allocated, unlike the memory failure above; exit is
    // what releases them.
    if (!PTP2_ClockItf_T_initHardware())
        return 0;
    PTP2_TimestampItf_T_init();
    PTP2_PortItf_T_Init();

    PTP2_Environment_T_postPortEvent(env, PTP2_PORTEV_LISTENING, 0);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "ENV: PTP Environment initialized\n");
    return 1;
}

// Resets the running clock without recreating its ports. Key 1 takes stored settings back in and
// keeps each port's enabled flag; with other keys the data sets stay at their initial values.
void PTP2_Environment_T_reinit(PTP2_Environment_T *env)
{
    u16 key = env->reinit_key_;
    PTP2_Timer_T_stop(&env->state_decision_timer_);
    clearEbest(env);

    PTP2_ClockItf_T_reinitHardware();
    PTP2_TimestampItf_T_cleanup();
    PTP2_PortItf_T_reinit();
    PTP2_ClockItf_T_resetLoopControl();

    initDataSets(env);
    env->reinit_request_ = 0;
    env->state_decision_request_ = 0;

    if (key == 1) {
        // Starts as a copy of the fresh defaults, so a member the load does not write keeps its
        // default. Only the two priorities, the domain and slaveOnly are taken over; clock quality
        // stays as initialized.
        PTP2_DefaultDS_T stored = env->default_ds_;
        PTP2_ClockItf_T_loadDefaultDataSet(&stored);
        env->default_ds_.priority1 = stored.priority1;
        env->default_ds_.priority2 = stored.priority2;
        PTP2_DefaultDS_T_setDomainNumber(&env->default_ds_, stored.domainNumber);
        env->default_ds_.slaveOnly = stored.slaveOnly;
    }

    forEachPort(env, [key](PTP2_Port_T *port) {
        // Read before the port is reinitialized, since with key 1 the flag has to be put back
        // afterwards.
        u8 enabled = PTP2_Port_T_getEnabled(port);
        PTP2_Port_T_reinit(port, (u8)key);
        if (key == 1)
            PTP2_Port_T_setEnabled(port, enabled);
    });

    // Has to follow the port loop, because the interval depends on the enabled flags and announce
    // intervals settled there.
    PTP2_Environment_T_restartStateDecisionTimer(env);
    PTP2_Environment_T_postPortEvent(env, PTP2_PORTEV_LISTENING, 0);
    // Every active port was just sent LISTENING, so the disabled ones are now sent
    // DESIGNATED_DISABLED, the same order setLinkState uses.
    forEachActive(env, [](PTP2_Port_T *port) {
        if (!PTP2_Port_T_getEnabled(port)) {
            PTP2_Port_T_post(port, PTP2_PORTEV_DESIGNATED_DISABLED, 0);
            PTP2_Port_T_processEvents(port);
        }
    });
    env->reinit_key_ = 0;
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "ENV: PTP Environment re-initialized\n");
}

void PTP2_Environment_T_exit(PTP2_Environment_T *env)
{
    PTP2_PortItf_T_exit();
    PTP2_TimestampItf_T_destroy();
    PTP2_ClockItf_T_cleanup();
    // Needs the tables and number_ports_, so it comes before the frees and the reset of the count.
    PTP2_Environment_T_destroyPorts(env);
    std::free(env->active_ports_);
    std::free(env->link_down_ports_);
    env->active_ports_ = env->link_down_ports_ = nullptr;
    env->number_ports_ = 0;
    PTP2_CurrentDS_T_cleanup(&env->current_ds_);
    PTP2_DefaultDS_T_cleanup(&env->default_ds_);
    PTP2_ParentDS_T_cleanup(&env->parent_ds_);
    PTP2_TimeProperties_T_cleanup(&env->time_properties_);
    PTP2_Timer_T_stop(&env->state_decision_timer_);
    PTP2_QS_cleanup();
    clearEbest(env);
}

// Drains the queue, then performs a requested re-initialization. Events queued ahead of that point
// are still applied to the old state.
void PTP2_Environment_T_processEvents(PTP2_Environment_T *env)
{
    if (!env)
        return;
    while (!PTP2_QS_isEmpty()) {
        PTP2_EnvEvent_T event;
        if (PTP2_QS_pop(&event)) {
            PTP2_Environment_T_dispatch(env, &event);
            PTP2_EnvEvent_T_cleanup(&event);
        }
        // Checked after each event, so several requests raised by one event lead to a single run.
        // A request made while the queue is empty waits until another event arrives.
        if (env->state_decision_request_) {
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_ENV, "ENV: State Decision Event is processed (BMC Algorithm)\n");
            // Cleared before the run, so a request raised during it is not lost.
            env->state_decision_request_ = 0;
            PTP2_Environment_T_runBMC(env);
        }
    }
    // Left until the loop ends so that no event is halfway through dispatch while ports and data
    // sets are reset; reinit clears the flag.
    if (env->reinit_request_)
        PTP2_Environment_T_reinit(env);
}

// Gives the nearest expiry among the state decision timer and the active ports: with 20 ticks on
// the timer and ports at 12 and 5, the result is 5.
u32 PTP2_Environment_T_ticksToExpiry(PTP2_Environment_T *env)
{
    if (!env)
        return PTP2_TIMER_NEVER;
    u32 ticks = PTP2_Timer_T_ticksToExpiry(&env->state_decision_timer_);
    forEachActive(env, [&ticks](PTP2_Port_T *p) { ticks = std::min(ticks, PTP2_Port_T_ticksToExpiry(p)); });
    return ticks;
}

// Applies one event. Configuration events accept a port in either table, whereas a received frame
// needs an active one. Handlers leave by break, not return, so that the release at the end is
// reached.
void PTP2_Environment_T_dispatch(PTP2_Environment_T *env, PTP2_EnvEvent_T *event)
{
    const u16 n = event->port_number_;
    const u32 value = event->value_;
    PTP2_Port_T *port = nullptr;
    switch (event->code_) {
    case PTP2_ENVEV_TIMER_TICK:
        // Ports tick first, so what their timers change is in place before a state decision
        // requested by this same tick.
        forEachActive(env, [](PTP2_Port_T *p) { PTP2_Port_T_timerTick(p); });
        if (PTP2_Timer_T_tick(&env->state_decision_timer_))
            PTP2_Environment_T_requestStateDecision(env);
        break;
    case PTP2_ENVEV_CONSOLE_COMMAND:
        if (event->message_.buffer_)
            PTP2_Console_T_execute(env, reinterpret_cast<const char *>(event->message_.buffer_),
                                   event->message_.buffer_length_);
        break;
    case PTP2_ENVEV_ENABLE_PORT:
        enablePort(env, n, value);
        break;
    case PTP2_ENVEV_LINK_STATE:
        if (inRange(env, n)) {
            PTP2_Environment_T_setLinkState(env, n, (u8)value);
            // The set of active ports may have changed, and with it the shortest announce
            // interval.
            PTP2_Environment_T_restartStateDecisionTimer(env);
        }
        break;
    case PTP2_ENVEV_SET_SLAVE_ONLY:
        env->default_ds_.slaveOnly = (u8)value;
        break;
    case PTP2_ENVEV_SET_PRIORITY1:
        env->default_ds_.priority1 = (u8)value;
        break;
    case PTP2_ENVEV_SET_PRIORITY2:
        env->default_ds_.priority2 = (u8)value;
        break;
    case PTP2_ENVEV_SET_DOMAIN:
        PTP2_DefaultDS_T_setDomainNumber(&env->default_ds_, (u8)value);
        break;
    // The quality is packed into one word: 0xF8FE1234 gives class 0xF8, accuracy 0xFE and variance
    // 0x1234.
    case PTP2_ENVEV_SET_CLOCK_QUALITY:
        // Applied as before the stack runs, so the running clock announces
        // the quality the service threads derived.
        PTP2_DefaultDS_T_setClockQuality(&env->default_ds_, (u8)(value >> 24), (u8)(value >> 16), (u16)value);
        break;
    case PTP2_ENVEV_RESET_NVM:
        PTP2_Environment_T_resetNonVolatileStorage(env);
        break;
    case PTP2_ENVEV_SAVE_NVM:
        PTP2_Environment_T_saveInNonVolatileStorage(env);
        break;
    case PTP2_ENVEV_FRAME_RECEIVED:
        port = PTP2_Environment_T_getActivePort(env, n);
        if (port) {
            // The frame is handed over by copying the structure and resetting the event's own, so
            // the release at the end of dispatch does not touch it. Without an active port the
            // event keeps the frame and it is released there.
            PTP2_Message message = event->message_;
            PTP2_Message_T_reset(&event->message_); // the port owns the frame now
            PTP2_Port_T_receiveFrame(port, &message);
        } else {
            PTP2_DEBUG(PTP2_DBG_WARNING | PTP2_CAT_ENV, "ENV: No PTP Port instance for the respective port found\n");
        }
        break;
    case PTP2_ENVEV_SET_NETWORK_PROTOCOL:
    case PTP2_ENVEV_SET_LOG_ANNOUNCE_INTERVAL:
    case PTP2_ENVEV_SET_ANNOUNCE_RECEIPT_TIMEOUT:
    case PTP2_ENVEV_SET_LOG_SYNC_INTERVAL:
    case PTP2_ENVEV_SET_LOG_MIN_PDELAY_REQ_INTERVAL:
    case PTP2_ENVEV_SET_LOG_MIN_DELAY_REQ_INTERVAL:
    case PTP2_ENVEV_SET_DELAY_MECHANISM:
    case PTP2_ENVEV_SET_V1_HW_COMPATIBILITY:
    case PTP2_ENVEV_SET_DELAY_ASYMMETRY:
    case PTP2_ENVEV_SET_UNICAST_MASTER:
    case PTP2_ENVEV_REQUEST_UNICAST:
    case PTP2_ENVEV_CANCEL_UNICAST:
        port = PTP2_Environment_T_getPort(env, n);
        // An unknown port number drops the setting silently; the break leaves the outer switch, so
        // the event is still released.
        if (!port)
            break;
        switch (event->code_) {
        case PTP2_ENVEV_SET_NETWORK_PROTOCOL:
            PTP2_Port_T_setNetworkProtocol(port, (u16)value);
            break;
        case PTP2_ENVEV_SET_LOG_ANNOUNCE_INTERVAL:
            PTP2_Port_T_setLogAnnounceInterval(port, (i8)value);
            break;
        case PTP2_ENVEV_SET_ANNOUNCE_RECEIPT_TIMEOUT:
            PTP2_Port_T_setAnnounceReceiptTimeout(port, (u8)value);
            break;
        case PTP2_ENVEV_SET_LOG_SYNC_INTERVAL:
            PTP2_Port_T_setLogSyncInterval(port, (i8)value);
            break;
        case PTP2_ENVEV_SET_LOG_MIN_PDELAY_REQ_INTERVAL:
            PTP2_Port_T_setLogMinPdelayReqInterval(port, (i8)value);
            break;
        case PTP2_ENVEV_SET_LOG_MIN_DELAY_REQ_INTERVAL:
            // As the direct path applies it: the setter's change is not lost.
            PTP2_Port_T_setLogMinDelayReqIntervalApi(port, (i8)value);
            break;
        case PTP2_ENVEV_SET_DELAY_MECHANISM:
            PTP2_Port_T_setDelayMechanism(port, (u8)value);
            break;
        case PTP2_ENVEV_SET_V1_HW_COMPATIBILITY:
            PTP2_Port_T_setV1Mode(port, (u8)value);
            break;
        case PTP2_ENVEV_SET_DELAY_ASYMMETRY:
            // The asymmetry is a 64-bit quantity, so it is fetched from the event separately
            // instead of from the 32-bit value.
            PTP2_Port_T_setDelayAsymmetry(port, PTP2_EnvEvent_T_getValue64(event));
            break;
        case PTP2_ENVEV_SET_UNICAST_MASTER:
            if (event->payload_) {
                UnicastMasterPayload p;
                std::memcpy(&p, event->payload_, sizeof p);
                PTP2_Port_T_setUnicastMaster(port, p.identity, &p.address);
            }
            break;
        case PTP2_ENVEV_REQUEST_UNICAST:
            if (event->payload_) {
                // Packed layout of 9 bytes: message type at 0 to 3, period at 4, duration at 5 to
                // 8. The duration is unaligned, hence memcpy instead of a pointer cast.
                const u8 *p = static_cast<const u8 *>(event->payload_);
                u32 messageType, duration;
                i8 period;
                std::memcpy(&messageType, p, 4);
                std::memcpy(&period, p + 4, 1);
                std::memcpy(&duration, p + 5, 4);
                PTP2_Port_T_requestUnicast(port, messageType, period, duration);
            }
            break;
        case PTP2_ENVEV_CANCEL_UNICAST:
            PTP2_Port_T_cancelUnicast(port, value);
            break;
        }
        break;
    default:
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_ENV, "ENV: Environment event not defined: %d\n", (int)event->code_);
        break;
    }
    // Whatever the handler did not take over goes with the event.
    PTP2_EnvEvent_T_free(event);
}

// Only records the request, so it can be called from within a handler. If two requests come before
// the queue is drained, one re-initialization runs with the later key.
void PTP2_Environment_T_requestInit(PTP2_Environment_T *env, u16 key)
{
    env->reinit_request_ = 1;
    env->reinit_key_ = key;
}

void PTP2_Environment_T_requestStateDecision(PTP2_Environment_T *env) { env->state_decision_request_ = 1; }

// Works in three passes: each active port finds its own best Announce, the best of those becomes
// Ebest, and the state decision is then made per port. The passes must not be merged, since a
// decision needs the final Ebest over all ports.
void PTP2_Environment_T_runBMC(PTP2_Environment_T *env)
{
    clearEbest(env);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_ENV, "ENV: Compute Er-Best for each port\n");
    forEachActive(env, [](PTP2_Port_T *port) { PTP2_Port_T_computeErbest(port); });

    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_ENV, "ENV: Compute E-Best\n");
    forEachActive(env, [env](PTP2_Port_T *port) {
        const PTP2_Message *erbest = PTP2_Port_T_getErbest(port);
        // A port that has heard no usable Announce offers no candidate.
        if (!erbest || !erbest->buffer_)
            return;
        PTP2_PORT_IDENTITY identity;
        PTP2_Port_T_getPortIdentity(port, &identity);
        if (!env->ebest_.buffer_) {
            PTP2_Message_T_copy(&env->ebest_, erbest);
            env->ebest_port_identity_ = identity;
            return;
        }
        // Record a is the best so far and b the candidate, so a B result means replace. If either
        // record cannot be built, the candidate is passed over and the current best stays.
        PTP2_BMC_Record_T a, b;
        if (!PTP2_BMC_T_buildFromAnnounceBuffer(&a, env->ebest_.buffer_, env->ebest_.buffer_length_,
                                                &env->ebest_port_identity_) ||
            !PTP2_BMC_T_buildFromAnnounceBuffer(&b, erbest->buffer_, erbest->buffer_length_, &identity))
            return;
        int result = PTP2_BMC_T_compareDataSets(&a, &b);
        switch (result) {
        // Only a better candidate replaces the current one. The other results keep what is there,
        // so among ports that do not beat each other the lowest numbered stays.
        case PTP2_BMC_B_BETTER:
        case PTP2_BMC_B_BETTER_BY_TOPOLOGY:
            PTP2_Message_T_copy(&env->ebest_, erbest);
            // The identity must change together with the message: it feeds the next comparison,
            // and setLinkState uses it to tell whose Announce this is.
            env->ebest_port_identity_ = identity;
            break;
        case PTP2_BMC_A_BETTER:
        case PTP2_BMC_A_BETTER_BY_TOPOLOGY:
        case 5:
        case PTP2_BMC_ERROR_1:
        case PTP2_BMC_ERROR_2:
            break;
        default:
            PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_ENV, "ENV: Compute E Best: return value not processed: %d\n",
                       result);
            break;
        }
    });

    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_ENV, "ENV: Best Master Clock algorithm\n");
    if (!env->ebest_.buffer_) {
        // With no Announce on any port the data sets are updated once for the whole clock, and no
        // per-port decision is made.
        PTP2_BMC_T_update_M1_M2(&env->bmc_);
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_ENV, "ENV: No Announce Message available, update datasets\n");
    } else {
        forEachActive(env, [env](PTP2_Port_T *port) {
            const PTP2_Message *erbest = PTP2_Port_T_getErbest(port);
            // A port without an Erbest of its own is left out even though another port supplied
            // Ebest.
            if (erbest && erbest->buffer_)
                PTP2_BMC_T_stateDecision(&env->bmc_, port);
        });
    }
    // Pending port events are handled only after all decisions, so one port's transition cannot
    // disturb the Ebest that later ports are judged against.
    forEachActive(env, [](PTP2_Port_T *port) { PTP2_Port_T_processEvents(port); });
}

PTP2_Port_T *PTP2_Environment_T_getPort(PTP2_Environment_T *env, u16 n)
{
    if (PTP2_Port_T *port = slot(env->active_ports_, env, n))
        return port;
    return slot(env->link_down_ports_, env, n);
}

PTP2_Port_T *PTP2_Environment_T_getActivePort(PTP2_Environment_T *env, u16 n)
{
    return slot(env->active_ports_, env, n);
}

// Moves a port between the tables and brings its state along. Repeating the same link state is
// harmless: the port is no longer in the source table, so the call returns without posting
// anything.
void PTP2_Environment_T_setLinkState(PTP2_Environment_T *env, u16 n, u8 up)
{
    if (!inRange(env, n) || !env->active_ports_) {
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_ENV, "ENV: Cannot enable port; port number out of range: %d\n", n);
        return;
    }
    if (up) {
        PTP2_Port_T *port = slot(env->link_down_ports_, env, n);
        if (!port)
            return;
        // The move is finished before events are processed, so code looking up the port as active
        // during its transition finds it.
        env->link_down_ports_[n - 1] = nullptr;
        env->active_ports_[n - 1] = port;
        PTP2_Port_T_post(port, PTP2_PORTEV_INITIALIZE, 0);
        PTP2_Port_T_post(port, PTP2_PORTEV_LISTENING, 0);
        // The flag may have been cleared while the link was down, when enablePort could not post
        // the event.
        if (!PTP2_Port_T_getEnabled(port))
            PTP2_Port_T_post(port, PTP2_PORTEV_DESIGNATED_DISABLED, 0);
        PTP2_Port_T_processEvents(port);
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_ENV, "ENV: LinkUp port %d\n", n);
    } else {
        PTP2_Port_T *port = slot(env->active_ports_, env, n);
        if (!port)
            return;
        // Processed while the port is still in the active table; afterwards neither ticks nor
        // frames would reach it.
        PTP2_Port_T_post(port, PTP2_PORTEV_INITIALIZE, 0);
        PTP2_Port_T_processEvents(port);
        // Ebest may be a view of this port's Erbest, which goes with its state.
        PTP2_PORT_IDENTITY identity;
        PTP2_Port_T_getPortIdentity(port, &identity);
        if (!std::memcmp(&env->ebest_port_identity_, &identity, sizeof identity))
            clearEbest(env);
        env->active_ports_[n - 1] = nullptr;
        env->link_down_ports_[n - 1] = port;
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_ENV, "ENV: LinkDown port %d\n", n);
    }
}

// Each port handles the event completely before the next port receives it. Link-down ports are not
// told.
void PTP2_Environment_T_postPortEvent(PTP2_Environment_T *env, u32 type, u32 value)
{
    forEachActive(env, [type, value](PTP2_Port_T *port) {
        PTP2_Port_T_post(port, type, value);
        PTP2_Port_T_processEvents(port);
    });
}

// Puts the new port in the link-down table. The slot must be empty, since a port already there
// would be overwritten without being destroyed.
int PTP2_Environment_T_createPort(PTP2_Environment_T *env, u16 n)
{
    if (!inRange(env, n) || !env->link_down_ports_)
        return 0;
    PTP2_Port_T *port = PTP2_Port_T_create(env, n);
    if (!port)
        return 0;
    env->link_down_ports_[n - 1] = port;
    return 1;
}

// Sets the period to the shortest announce interval among active, enabled ports. With log
// intervals 1 and 0, and -2 on a disabled port, the result is 0. If no port qualifies, 1 is used.
void PTP2_Environment_T_restartStateDecisionTimer(PTP2_Environment_T *env)
{
    bool any = false;
    i8 m = 1;
    forEachActive(env, [&](PTP2_Port_T *port) {
        if (!PTP2_Port_T_getEnabled(port))
            return;
        i8 interval = PTP2_Port_T_getLogAnnounceInterval(port);
        // The first enabled port always sets m; otherwise an interval of 3 would lose to the
        // starting value of 1.
        if (!any || interval < m)
            m = interval;
        any = true;
    });
    PTP2_Timer_T_init(&env->state_decision_timer_, PTP2_logIntervalToMs(m), 0);
    PTP2_Timer_T_restart(&env->state_decision_timer_);
}

void PTP2_Environment_T_resetNonVolatileStorage(PTP2_Environment_T *) { PTP2_ClockItf_T_resetNonVolatileStorage(); }

// Ports without link are saved too, so their settings are not missing from the stored record.
void PTP2_Environment_T_saveInNonVolatileStorage(PTP2_Environment_T *env)
{
    PTP2_ClockItf_T_saveDefaultDataSet(&env->default_ds_);
    forEachPort(env, [](PTP2_Port_T *port) { PTP2_ClockItf_T_savePortDataSet(port); });
}

// A port is in one table at a time, so none is destroyed twice. Clearing the slots makes a second
// call harmless; the tables themselves are freed by exit.
void PTP2_Environment_T_destroyPorts(PTP2_Environment_T *env)
{
    for (u16 i = 0; i < env->number_ports_; ++i) {
        if (env->active_ports_ && env->active_ports_[i]) {
            PTP2_Port_T_destroy(env->active_ports_[i]);
            env->active_ports_[i] = nullptr;
        }
        if (env->link_down_ports_ && env->link_down_ports_[i]) {
            PTP2_Port_T_destroy(env->link_down_ports_[i]);
            env->link_down_ports_[i] = nullptr;
        }
    }
}

// Port: event ring, timers, foreign master list, Erbest and settings.
#include "ptp2_port.h"

#include "ptp2_bmc.h"
#include "ptp2_port_services.h"
#include "ptp2_debug.h"
#include "ptp2_environment.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// The port is allocated zeroed (see PTP2_Port_T_create), which is its value
// initialisation only while it stays a plain aggregate.
static_assert(std::is_trivial_v<PTP2_Port_T>, "the port is allocated as zeroed memory");

namespace {

// Indexed by event type in PTP2_PortEvent_T_getName, so the order has to follow the event
// enumeration. A new event needs its name at the matching position, or every later name shifts.
const char *const eventNames[PTP2_PORTEV_COUNT] = {
    "PTP2_PORTEV_POWERUP",
    "PTP2_PORTEV_INITIALIZE",
    "PTP2_PORTEV_DESIGNATED_ENABLED",
    "PTP2_PORTEV_DESIGNATED_DISABLED",
    "PTP2_PORTEV_FAULT_CLEARED",
    "PTP2_PORTEV_FAULT_DETECTED",
    "PTP2_PORTEV_STATE_DECISION_EVENT",
    "PTP2_PORTEV_QUALIFICATION_TIMEOUT_EXPIRES",
    "PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES",
    "PTP2_PORTEV_SYNCHRONIZATION_FAULT",
    "PTP2_PORTEV_MASTER_CLOCK_SELECTED",
    "PTP2_PORTEV_SYNC_INTERVAL_TIMEOUT_EXPIRES",
    "PTP2_PORTEV_SYNC_WAITTIME_TIMEOUT_EXPIRES",
    "PTP2_PORTEV_SYNC_DURATION_TIMEOUT_EXPIRES",
    "PTP2_PORTEV_ANNOUNCE_INTERVAL_TIMEOUT_EXPIRES",
    "PTP2_PORTEV_ANNOUNCE_WAITTIME_TIMEOUT_EXPIRES",
    "PTP2_PORTEV_ANNOUNCE_DURATION_TIMEOUT_EXPIRES",
    "PTP2_PORTEV_LISTENING",
    "PTP2_PORTEV_CHECK_FOREIGN_MASTER_LIST",
    "PTP2_PORTEV_RECOM_PASSIVE",
    "PTP2_PORTEV_RECOM_MASTER",
    "PTP2_PORTEV_RECOM_SLAVE",
    "PTP2_PORTEV_MASTER_CHANGED",
    "PTP2_PORTEV_DELAY_REQUEST_TIMEOUT_EXPIRES",
    "PTP2_PORTEV_DELAY_WAITTIME_TIMEOUT_EXPIRES",
    "PTP2_PORTEV_DELAY_DURATION_TIMEOUT_EXPIRES",
    "PTP2_PORTEV_PDELAY_REQUEST_TIMEOUT_EXPIRES",
    "PTP2_PORTEV_PDELAY_WAITTIME_TIMEOUT_EXPIRES",
    "PTP2_PORTEV_PDELAY_DURATION_TIMEOUT_EXPIRES",
};

// The event each timer posts at expiry; the ageing timer posts none.
constexpr u32 NO_EVENT = 0xFFFFFFFF;
// Indexed by PTP2_PortTimer_T in PTP2_Port_T_timerTick, so the order has to follow the timer
// enumeration; a swapped pair would make one timer's expiry look like the other's to the state
// machine.
const u32 timerEvents[PTP2_PORT_TIMERS] = {
    PTP2_PORTEV_SYNC_INTERVAL_TIMEOUT_EXPIRES,
    PTP2_PORTEV_SYNC_WAITTIME_TIMEOUT_EXPIRES,
    PTP2_PORTEV_SYNC_DURATION_TIMEOUT_EXPIRES,
    PTP2_PORTEV_ANNOUNCE_INTERVAL_TIMEOUT_EXPIRES,
    PTP2_PORTEV_ANNOUNCE_WAITTIME_TIMEOUT_EXPIRES,
    PTP2_PORTEV_ANNOUNCE_DURATION_TIMEOUT_EXPIRES,
    PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES,
    PTP2_PORTEV_QUALIFICATION_TIMEOUT_EXPIRES,
    PTP2_PORTEV_DELAY_REQUEST_TIMEOUT_EXPIRES,
    PTP2_PORTEV_DELAY_WAITTIME_TIMEOUT_EXPIRES,
    PTP2_PORTEV_DELAY_DURATION_TIMEOUT_EXPIRES,
    PTP2_PORTEV_PDELAY_REQUEST_TIMEOUT_EXPIRES,
    PTP2_PORTEV_PDELAY_WAITTIME_TIMEOUT_EXPIRES,
    PTP2_PORTEV_PDELAY_DURATION_TIMEOUT_EXPIRES,
    PTP2_PORTEV_CHECK_FOREIGN_MASTER_LIST,
    NO_EVENT,
};

constexpr u32 TIMESTAMP_AGEING_MS = 1000;
// Announce intervals between two checks of the foreign master list: with an announce interval of 2
// s the check runs every 8 s.
constexpr u32 FOREIGN_CHECK_INTERVALS = 4;

void clearPassiveMaster(PTP2_PORT_IDENTITY *identity) { std::memset(identity, '0', sizeof *identity); }

// The data set fields passed in may be wider than the i8 that the conversion takes, so values have
// to lie within -128 to 127 to survive the cast.
u32 logMs(i32 logSeconds) { return PTP2_logIntervalToMs((i8)logSeconds); }

PTP2_Timer_T *timer(PTP2_Port_T *port, PTP2_PortTimer_T which) { return &port->timers_[which]; }

// Changes the period only. The settings use it so that a timer that is not running is not started
// by a mere change of configuration.
void setPeriod(PTP2_Port_T *port, PTP2_PortTimer_T which, u32 ms)
{
    PTP2_Timer_T_setTimeout(timer(port, which), ms);
}

void startTimer(PTP2_Port_T *port, PTP2_PortTimer_T which, u32 ms)
{
    // The period goes in before the restart, so that the restart already sees the new value.
    setPeriod(port, which, ms);
    PTP2_Timer_T_restart(timer(port, which));
}

// The period of each timer from the port data set, as at initialisation.
u32 timerPeriod(const PTP2_PortDS_T *ds, PTP2_PortTimer_T which)
{
    // There is no default label, so the compiler can warn when a timer is added without a period.
    // The ageing timer and the enumeration's count value break out to the fixed period at the end.
    switch (which) {
    case PTP2_TIMER_SYNC_INTERVAL:
        return logMs(ds->logSyncInterval);
    case PTP2_TIMER_SYNC_WAITTIME:
        return logMs(ds->syncWaittime);
    case PTP2_TIMER_SYNC_DURATION:
        return PTP2_Port_T_durationMs(ds->syncDuration);
    case PTP2_TIMER_ANNOUNCE_INTERVAL:
    case PTP2_TIMER_QUALIFICATION:
        return logMs(ds->logAnnounceInterval);
    case PTP2_TIMER_ANNOUNCE_WAITTIME:
        return logMs(ds->announceWaittime);
    case PTP2_TIMER_ANNOUNCE_DURATION:
        return PTP2_Port_T_durationMs(ds->announceDuration);
    case PTP2_TIMER_ANNOUNCE_RECEIPT:
        return PTP2_PortDS_T_announceReceiptTimeoutMs(ds);
    case PTP2_TIMER_DELAY_REQ:
        return PTP2_PortDS_T_randomDelayReqInterval(ds);
    case PTP2_TIMER_DELAY_WAITTIME:
        return logMs(ds->delayWaittime);
    case PTP2_TIMER_DELAY_DURATION:
        return PTP2_Port_T_durationMs(ds->delayDuration);
    case PTP2_TIMER_PDELAY_REQ:
        return PTP2_PortDS_T_randomPdelayReqInterval(ds);
    case PTP2_TIMER_PDELAY_WAITTIME:
        return logMs(ds->pdelayWaittime);
    case PTP2_TIMER_PDELAY_DURATION:
        return PTP2_Port_T_durationMs(ds->pdelayDuration);
    case PTP2_TIMER_FOREIGN_CHECK:
        // The product is formed in 64 bits and then saturated: an interval of 2,000,000,000 ms
        // times 4 is 8,000,000,000, which would wrap in 32 bits and give a far too short period.
        return PTP2_PortDS_T_saturateMs((u64)FOREIGN_CHECK_INTERVALS * logMs(ds->logAnnounceInterval));
    case PTP2_TIMER_TIMESTAMP_AGEING:
    case PTP2_PORT_TIMERS:
        break;
    }
    return TIMESTAMP_AGEING_MS;
}

void initTimers(PTP2_Port_T *port)
{
    for (u8 i = 0; i < PTP2_PORT_TIMERS; ++i) {
        const auto which = (PTP2_PortTimer_T)i;
        // The two request timers run once per start because their interval is random; a periodic
        // timer would repeat the first value drawn. PTP2_Port_T_startDelayReqTimer draws a new one
        // for each run.
        const u8 oneShot = which == PTP2_TIMER_DELAY_REQ || which == PTP2_TIMER_PDELAY_REQ;
        PTP2_Timer_T_init(timer(port, which), timerPeriod(&port->portDS_, which), oneShot);
    }
    // Of all the timers, only ageing is set going here, as it is needed in every port state. The
    // others wait for the operation that needs them, such as an accepted Announce or a new foreign
    // master.
    PTP2_Timer_T_restart(timer(port, PTP2_TIMER_TIMESTAMP_AGEING));
}

// The comparison record of a stored Announce, as received on this port.
int recordOf(const PTP2_Port_T *port, const PTP2_Message *announce, PTP2_BMC_Record_T *record)
{
    // A result of 0 means that no record could be built from the Announce;
    // PTP2_Port_T_computeErbest then leaves that Announce out of the comparison.
    return PTP2_BMC_T_buildFromAnnounce(record, announce, &port->portDS_.portIdentity);
}

bool samePortIdentity(const PTP2_PORT_IDENTITY *a, const PTP2_PORT_IDENTITY *b)
{
    return PTP2_BMC_T_comparePortIdentity(a, b) == 0;
}

void destroyRecord(PTP2_Port_T *port, PTP2_ForeignDS_T *record)
{
    // Unlink before freeing: the list holds the bare pointer, so the other order would leave it
    // pointing at freed memory. A caller that is walking the list must have moved past this record
    // or stop walking.
    PTP2_Port_T_removeForeignMaster(port, record);
    PTP2_ForeignDS_T_destroy(record);
}

} // namespace

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

void PTP2_PortEvent_T_init(PTP2_PortEvent_T *event, u32 type)
{
    event->value = 0;
    event->type = type;
}

void PTP2_PortEvent_T_copy(PTP2_PortEvent_T *to, const PTP2_PortEvent_T *from) { *to = *from; }

const char *PTP2_PortEvent_T_getName(const PTP2_PortEvent_T *event)
{
    return event->type < PTP2_PORTEV_COUNT ? eventNames[event->type] : "Event Not defined";
}

int PTP2_Port_T_postEvent(PTP2_Port_T *port, const PTP2_PortEvent_T *event)
{
    if (port == nullptr || event == nullptr) {
        return 0;
    }
    // The write index advances without a look at the read index. Equal indexes mean an empty ring,
    // so at most PTP2_PORT_EVENT_RING - 1 events may be pending, and posters have to drain the
    // ring before that limit.
    port->events_[port->eventWrite_ % PTP2_PORT_EVENT_RING] = *event;
    port->eventWrite_ = (u16)((port->eventWrite_ + 1) % PTP2_PORT_EVENT_RING);
    return 1;
}

int PTP2_Port_T_post(PTP2_Port_T *port, u32 type, u32 value)
{
    PTP2_PortEvent_T event;
    PTP2_PortEvent_T_init(&event, type);
    event.value = value;
    return PTP2_Port_T_postEvent(port, &event);
}

int PTP2_Port_T_getEvent(PTP2_Port_T *port, PTP2_PortEvent_T *event)
{
    // A null port and an empty ring both give 0, which ends the loop in PTP2_Port_T_processEvents
    // and lets that function take a null port too.
    if (port == nullptr || port->eventRead_ == port->eventWrite_) {
        return 0;
    }
    *event = port->events_[port->eventRead_ % PTP2_PORT_EVENT_RING];
    port->eventRead_ = (u16)((port->eventRead_ + 1) % PTP2_PORT_EVENT_RING);
    return 1;
}

void PTP2_Port_T_processEvents(PTP2_Port_T *port)
{
    PTP2_PortEvent_T event;
    // The state machine may post further events while it handles one; they are handled in this
    // same call because the loop runs until the ring is empty. The event is a local copy, so a new
    // post cannot change it during handling.
    while (PTP2_Port_T_getEvent(port, &event)) {
        PTP2_FSM_T_processEvent(&port->fsm_, &event);
    }
}

int PTP2_Port_T_receiveFrame(PTP2_Port_T *port, PTP2_Message *message)
{
    if (port == nullptr) {
        // This operation owns the message even when there is no port to take it, so the buffer is
        // freed here and the caller must not free it again.
        PTP2_Message_T_free(message);
        return 0;
    }
    const int r = PTP2_FrameAnalyser_T_analyse(&port->analyser_, message);
    // Only a result of 1 leads to event processing. After any other result, events already queued
    // stay in the ring until the next drain.
    if (r == 1) {
        PTP2_Port_T_processEvents(port);
    }
    return r;
}

void PTP2_Port_T_timerTick(PTP2_Port_T *port)
{
    if (port == nullptr) {
        return;
    }
    // All timers are ticked before any event is handled. If events were processed inside the loop,
    // a timer started by the state machine could be ticked in the same pass and lose one tick of
    // its period.
    bool expired = false;
    for (u8 i = 0; i < PTP2_PORT_TIMERS; ++i) {
        const auto which = (PTP2_PortTimer_T)i;
        if (!PTP2_Timer_T_tick(timer(port, which))) {
            continue;
        }
        expired = true;
        // Ageing is done directly and skips the post below, because its entry in timerEvents is
        // NO_EVENT and no state machine event stands behind it.
        if (which == PTP2_TIMER_TIMESTAMP_AGEING) {
            PTP2_TimestampItf_T_age(port->number_);
            continue;
        }
        // The receipt timeout is worked out again from the port data set at each expiry, so the
        // next run does not simply repeat the previous period.
        if (which == PTP2_TIMER_ANNOUNCE_RECEIPT) {
            setPeriod(port, which, PTP2_PortDS_T_announceReceiptTimeoutMs(&port->portDS_));
        }
        PTP2_Port_T_post(port, timerEvents[which], 0);
    }
    if (expired) {
        PTP2_Port_T_processEvents(port);
    }
    // This timer is not part of timers_ and is ticked in AUTO mode only, thanks to the
    // short-circuit. When it runs out without PTP2_Port_T_noteV1Peer having restarted it, the
    // version 1 peer counts as gone.
    if (port->v1Mode_ == PTP2_V1_MODE_AUTO && PTP2_Timer_T_tick(&port->v1Timer_)) {
        port->v1PeerSeen_ = 0;
    }
}

u32 PTP2_Port_T_ticksToExpiry(const PTP2_Port_T *port)
{
    if (port == nullptr) {
        return PTP2_TIMER_NEVER;
    }
    // Starting from PTP2_TIMER_NEVER makes it the result when no timer is due. With timers due in
    // 12 and 5 ticks the result is 5.
    u32 ticks = PTP2_TIMER_NEVER;
    for (const PTP2_Timer_T &t : port->timers_) {
        ticks = std::min(ticks, PTP2_Timer_T_ticksToExpiry(&t));
    }
    // The condition mirrors the one in PTP2_Port_T_timerTick: in other modes this timer is not
    // ticked, so counting it would announce an expiry that never comes.
    if (port->v1Mode_ == PTP2_V1_MODE_AUTO) {
        ticks = std::min(ticks, PTP2_Timer_T_ticksToExpiry(&port->v1Timer_));
    }
    return ticks;
}

// ---------------------------------------------------------------------------
// Life
// ---------------------------------------------------------------------------

PTP2_Port_T *PTP2_Port_T_create(PTP2_Environment_T *environment, u16 number)
{
    // Value-initialised: every member starts at zero before init sets it.
    auto *port = static_cast<PTP2_Port_T *>(std::calloc(1, sizeof(PTP2_Port_T)));
    if (port == nullptr) {
        return nullptr;
    }
    // Both members must be set before init, which takes the data set pointers from the environment
    // and passes the number to the port data set.
    port->environment_ = environment;
    port->number_ = number;
    PTP2_Port_T_init(port, 0);
    return port;
}

// Sets up a port that holds no resources: either fresh zeroed memory or one that PTP2_Port_T_clean
// has emptied. With reload set, configured values are read back through the clock interface;
// without it the port starts from defaults.
void PTP2_Port_T_init(PTP2_Port_T *port, u8 reload)
{
    if (port == nullptr) {
        return;
    }
    if (!PTP2_List_T_init(&port->foreignMasters_)) {
        printf("Could not initialize Foreign Master list \n");
    }
    PTP2_Environment_T *env = port->environment_;
    // These four pointers lead into the environment, so its ports share the data sets and the
    // environment has to outlive them. Only portDS_ belongs to the port itself.
    port->currentDS_ = &env->current_ds_;
    port->defaultDS_ = &env->default_ds_;
    port->timeProperties_ = &env->time_properties_;
    port->parentDS_ = &env->parent_ds_;
    port->ownDS_ = &port->portDS_;
    port->eventWrite_ = 0;
    port->eventRead_ = 0;
    port->enabled_ = 1;

    PTP2_FrameAnalyser_T_init(&port->analyser_, port);
    if (reload) {
        // The load works on a copy of the data set as it was on entry, taken before the defaults
        // overwrite it. A field that the load leaves untouched therefore keeps its former value
        // when it is copied back.
        PTP2_PortDS_T stored = port->portDS_;
        PTP2_PortDS_T_init(&port->portDS_, port->number_);
        PTP2_ClockItf_T_loadPortDataSet(port->number_, &stored);
        // Only the fields listed here are carried over; the rest of the port data set keeps the
        // defaults that PTP2_PortDS_T_init has just written.
        port->portDS_.logAnnounceInterval = stored.logAnnounceInterval;
        port->portDS_.announceReceiptTimeout = stored.announceReceiptTimeout;
        port->portDS_.logSyncInterval = stored.logSyncInterval;
        port->portDS_.delayMechanism = stored.delayMechanism;
        port->portDS_.logMinPdelayReqInterval = stored.logMinPdelayReqInterval;
        port->portDS_.versionNumber = stored.versionNumber;
    } else {
        PTP2_PortDS_T_init(&port->portDS_, port->number_);
        // Transport, version 1 mode and delay asymmetry are given defaults on the first
        // initialisation only, so a reload leaves them as they were set at run time.
        port->transportProtocol_ = PTP2_UDP_IPV4;
        port->v1Mode_ = PTP2_V1_MODE_OFF;
        port->delayAsymmetry_ = 0;
    }
    // Passing the value through the setter, even when it is unchanged, brings the clock interface
    // back in line with the port after a reload.
    PTP2_Port_T_setDelayAsymmetry(port, port->delayAsymmetry_);

    // Has to follow the data set block above, because timerPeriod derives the periods from
    // portDS_.
    initTimers(port);
    PTP2_FSM_T_init(&port->fsm_, port, &port->analyser_.messages_);
    // The event is only queued, so the state machine does not run while the members below are
    // still being set. PTP2_Port_T_reinit drains the ring after init returns; PTP2_Port_T_create
    // leaves that to a later call.
    PTP2_Port_T_post(port, PTP2_PORTEV_INITIALIZE, 0);

    // The two descriptors are cleared, not freed. That is correct only because their buffers were
    // released by PTP2_Port_T_clean or never existed; init on a port in use would lose them.
    PTP2_Message_T_init(&port->erbest_);
    PTP2_Message_T_init(&port->parentAnnounce_);
    clearPassiveMaster(&port->passiveMaster_);
    port->v1PeerSeen_ = 0;
    PTP2_Timer_T_init(&port->v1Timer_, PTP2_V1_TIMER_MS, 1);
    PTP2_UnicastNodeDS_T_init(&port->unicastNode_);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_PORT, "PORT: PTP Port %d initialized", port->number_);
}

void PTP2_Port_T_reinit(PTP2_Port_T *port, u8 reload)
{
    // Clean must come first, since init overwrites descriptors and the list without releasing what
    // they hold. The final drain carries out the INITIALIZE event before returning, and a null
    // port passes through all three calls without effect.
    PTP2_Port_T_clean(port);
    PTP2_Port_T_init(port, reload);
    PTP2_Port_T_processEvents(port);
}

// Releases what the port holds but keeps the port's memory, number and environment pointer, so
// that PTP2_Port_T_init can bring the same object up again.
void PTP2_Port_T_clean(PTP2_Port_T *port)
{
    if (port == nullptr) {
        return;
    }
    PTP2_Message_T_free(&port->erbest_);
    PTP2_Message_T_free(&port->parentAnnounce_);
    clearPassiveMaster(&port->passiveMaster_);
    // Pending events are dropped, so none from before the cleaning can reach the state machine
    // once the port is initialised again.
    port->eventWrite_ = 0;
    port->eventRead_ = 0;
    for (PTP2_Timer_T &t : port->timers_) {
        PTP2_Timer_T_stop(&t);
    }
    PTP2_Timer_T_stop(&port->v1Timer_);
    PTP2_FrameAnalyser_T_cleanup(&port->analyser_);
    PTP2_PortDS_T_cleanup(&port->portDS_);
    PTP2_FSM_T_cleanup(&port->fsm_);
    PTP2_Port_T_clearForeignMasters(port);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_PORT, "PORT: PTP Port %d cleaned", port->number_);
}

void PTP2_Port_T_destroy(PTP2_Port_T *port)
{
    if (port == nullptr) {
        return;
    }
    PTP2_Port_T_clean(port);
    // Kept in a local because the debug line below runs after the port has been freed.
    const u16 number = port->number_;
    port->enabled_ = 0;
    port->environment_ = nullptr;
    std::free(port);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "PORT: PTP Port %d destroyed", number);
}

// ---------------------------------------------------------------------------
// Best master clock support
// ---------------------------------------------------------------------------

void PTP2_Port_T_computeErbest(PTP2_Port_T *port)
{
    // The old result goes before the state check, so a FAULTY or DISABLED port ends up with no
    // Erbest and PTP2_Port_T_getErbest returns null for it.
    PTP2_Message_T_free(&port->erbest_);
    const u8 state = port->portDS_.portState;
    if (state == PTP2_STATE_FAULTY || state == PTP2_STATE_DISABLED) {
        return;
    }
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_PORT, "PORT %d: compute Er Best", port->number_);
    // The Announce of the present parent enters first, and a foreign master replaces it only when
    // the comparison prefers that master. Without a stored parent Announce, the first usable
    // foreign master becomes the starting candidate.
    const PTP2_Message *candidate = port->parentAnnounce_.buffer_ != nullptr ? &port->parentAnnounce_ : nullptr;
    PTP2_BMC_Record_T best{};
    // A parent Announce that yields no record is dropped as candidate, because best would hold
    // nothing meaningful to compare against.
    if (candidate != nullptr && !recordOf(port, candidate, &best)) {
        candidate = nullptr;
    }
    // Every foreign master that holds an Announce takes part, qualified or
    // not: the port acquires a master faster than the standard's qualified
    // set would allow, and qualification still prunes the list.
    PTP2_ListNode_T *it = nullptr;
    for (PTP2_List_T_first(&port->foreignMasters_, &it); !PTP2_List_T_isEnd(&port->foreignMasters_, it);
         PTP2_List_T_next(&port->foreignMasters_, &it)) {
        auto *record = static_cast<PTP2_ForeignDS_T *>(PTP2_List_T_getData(&port->foreignMasters_, it));
        PTP2_BMC_Record_T other{};
        if (record->announce_.buffer_ == nullptr || !recordOf(port, &record->announce_, &other)) {
            continue;
        }
        if (candidate == nullptr) {
            candidate = &record->announce_;
            best = other;
            continue;
        }
        // The answer has three cases: positive takes the other record, zero keeps the current one,
        // and negative marks a comparison result that has no mapping, which is logged and also
        // keeps the current one. The pointer candidate and the record best must change together,
        // or later comparisons would judge a different Announce from the one chosen.
        const int r = PTP2_BMC_T_compareDataSets(&best, &other);
        const int takeOther = PTP2_BMC_T_prefersB(r);
        if (takeOther < 0) {
            PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_PORT, "PORT: Compute Er Best return value not processed: %d", r);
        } else if (takeOther) {
            candidate = &record->announce_;
            best = other;
        }
    }
    if (candidate == nullptr) {
        return;
    }
    // The candidate points into parentAnnounce_ or into a list record, and both can be freed while
    // erbest_ is still in use. A copy of its own gives erbest_ a buffer it can free without a
    // second owner. Without memory the port simply has no Erbest.
    u8 *copy = PTP2_Announce_T_clone(candidate->ptp_header_);
    if (copy == nullptr) {
        return;
    }
    // The copy holds the header and body only, so it records its own 64
    // octets as its length, not the length of the frame it came from (which
    // may carry TLVs past the body).
    PTP2_Message_T_set(&port->erbest_, copy, PTP2_Announce_T_SIZE, PTP2_MESSAGETYPE_ANNOUNCE,
                       candidate->peer_address_.network_protocol_, 0);
    // PTP2_Message_T_set fills in only the protocol, so the whole address record is copied after
    // it.
    port->erbest_.peer_address_ = candidate->peer_address_;
}

PTP2_BMC_T *PTP2_Port_T_getBMC(PTP2_Port_T *port) { return &port->environment_->bmc_; }

// ---------------------------------------------------------------------------
// Foreign master list
// ---------------------------------------------------------------------------

PTP2_ForeignDS_T *PTP2_ForeignDS_T_create()
{
    // Zeroed memory leaves announce_ with a null buffer, so PTP2_ForeignDS_T_destroy also works on
    // a record that never received an Announce.
    auto *record = static_cast<PTP2_ForeignDS_T *>(std::calloc(1, sizeof(PTP2_ForeignDS_T)));
    return record;
}

void PTP2_ForeignDS_T_destroy(PTP2_ForeignDS_T *record)
{
    if (record == nullptr) {
        return;
    }
    PTP2_Message_T_free(&record->announce_);
    std::free(record);
}

int PTP2_ForeignDS_T_qualify(PTP2_ForeignDS_T *record)
{
    // Counts the Announces stored since the last check and starts a new count, so a master has to
    // qualify in every period. With 3 Announces in one period and 1 in the next, it stays after
    // the first check and is removed at the second.
    const int qualified = record->count_ >= 2;
    record->count_ = 0;
    return qualified;
}

void PTP2_ForeignDS_T_print(const PTP2_ForeignDS_T *record)
{
    const u8 *id = record->identity_.clock_identity;
    printf("Foreign Data set\n");
    printf("foreignMasterPortIdentity: %02X%02X%02X%02X%02X%02X%02X%02X-%u\n", id[0], id[1], id[2], id[3], id[4],
           id[5], id[6], id[7], record->identity_.port);
    printf("foreignMasterAnnounceMessages: %u\n", record->count_);
}

PTP2_Message *PTP2_ForeignDS_T_getAnnounce(PTP2_ForeignDS_T *record) { return &record->announce_; }

void PTP2_ForeignDS_T_replaceAnnounce(PTP2_ForeignDS_T *record, PTP2_Message *announce)
{
    // Ownership moves from the caller's descriptor to the record: the old buffer is freed, the
    // descriptor is taken over, and the source is cleared so that only one holder can free the new
    // buffer. The caller finds its message empty afterwards.
    PTP2_Message_T_free(&record->announce_);
    record->announce_ = *announce;
    PTP2_Message_T_init(announce);
    ++record->count_;
}

PTP2_List_T *PTP2_Port_T_getForeignMasterList(PTP2_Port_T *port) { return &port->foreignMasters_; }

void PTP2_Port_T_addForeignMaster(PTP2_Port_T *port, PTP2_ForeignDS_T *record)
{
    if (PTP2_List_T_size(&port->foreignMasters_) >= PTP2_FOREIGN_MASTERS_MAX) {
        PTP2_DEBUG(PTP2_DBG_WARNING | PTP2_CAT_PORT,
                   "PORT %d: Foreign master list is full. Delete oldest entry and add new foreign master",
                   port->number_);
        // The record that makes room is the one with the fewest Announces since the last check.
        // The strict comparison settles ties in favour of the earlier entry: with counts 3, 1, 1
        // the second record is removed.
        PTP2_ForeignDS_T *fewest = nullptr;
        PTP2_ListNode_T *it = nullptr;
        for (PTP2_List_T_first(&port->foreignMasters_, &it); !PTP2_List_T_isEnd(&port->foreignMasters_, it);
             PTP2_List_T_next(&port->foreignMasters_, &it)) {
            auto *r = static_cast<PTP2_ForeignDS_T *>(PTP2_List_T_getData(&port->foreignMasters_, it));
            if (fewest == nullptr || r->count_ < fewest->count_) {
                fewest = r;
            }
        }
        destroyRecord(port, fewest);
    }
    // The record belongs to this function in either case: the list takes it, or it is destroyed
    // here when the list cannot grow. The caller must not free it after the call.
    if (!PTP2_List_T_pushBack(&port->foreignMasters_, record)) {
        PTP2_ForeignDS_T_destroy(record);
    }
}

void PTP2_Port_T_removeForeignMaster(PTP2_Port_T *port, PTP2_ForeignDS_T *record)
{
    // Only unlinks the record, which then belongs to the caller; destroyRecord adds the freeing.
    PTP2_List_T_remove(&port->foreignMasters_, record);
}

void PTP2_Port_T_clearForeignMasters(PTP2_Port_T *port)
{
    PTP2_ListNode_T *it = nullptr;
    for (PTP2_List_T_first(&port->foreignMasters_, &it); !PTP2_List_T_isEnd(&port->foreignMasters_, it);
         PTP2_List_T_next(&port->foreignMasters_, &it)) {
        // Only the record is freed here. The list nodes are still needed to walk on, so they are
        // released together by the clear after the loop.
        PTP2_ForeignDS_T_destroy(static_cast<PTP2_ForeignDS_T *>(PTP2_List_T_getData(&port->foreignMasters_, it)));
    }
    PTP2_List_T_clear(&port->foreignMasters_);
}

void PTP2_Port_T_checkForeignMasters(PTP2_Port_T *port)
{
    PTP2_ListNode_T *it = nullptr;
    PTP2_List_T_first(&port->foreignMasters_, &it);
    while (!PTP2_List_T_isEnd(&port->foreignMasters_, it)) {
        auto *record = static_cast<PTP2_ForeignDS_T *>(PTP2_List_T_getData(&port->foreignMasters_, it));
        // The iterator moves on before the record is judged, because destroyRecord takes the
        // record's node out of the list and the walk could not continue from it.
        PTP2_List_T_next(&port->foreignMasters_, &it);
        if (!PTP2_ForeignDS_T_qualify(record)) {
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_PORT,
                       "PORT %d: Delete foreign master entry from the foreign master list", port->number_);
            destroyRecord(port, record);
        }
    }
    // With no entries there is nothing to check, so the timer stops;
    // PTP2_Port_T_addForeignAnnounce restarts it when the next foreign master appears.
    if (PTP2_List_T_isEmpty(&port->foreignMasters_)) {
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_PORT, "PORT %d: Foreign Master list is empty, stop timer",
                   port->number_);
        PTP2_Timer_T_stop(timer(port, PTP2_TIMER_FOREIGN_CHECK));
    }
}

void PTP2_Port_T_deleteCurrentMaster(PTP2_Port_T *port)
{
    PTP2_ListNode_T *it = nullptr;
    for (PTP2_List_T_first(&port->foreignMasters_, &it); !PTP2_List_T_isEnd(&port->foreignMasters_, it);
         PTP2_List_T_next(&port->foreignMasters_, &it)) {
        auto *record = static_cast<PTP2_ForeignDS_T *>(PTP2_List_T_getData(&port->foreignMasters_, it));
        // The search ends right after the removal: the iterator stands on a node that has just
        // left the list and must not be advanced.
        if (samePortIdentity(&record->identity_, &port->parentDS_->parentPortIdentity)) {
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_PORT, "Port %d: Delete current master from foreign master set",
                       port->number_);
            destroyRecord(port, record);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

void PTP2_Port_T_setLogAnnounceInterval(PTP2_Port_T *port, i8 interval)
{
    // The field is written first because timerPeriod reads it. The announce, receipt and foreign
    // check periods are all derived from this interval and have to change with it, as does the
    // environment's state decision timer.
    port->portDS_.logAnnounceInterval = interval;
    setPeriod(port, PTP2_TIMER_ANNOUNCE_INTERVAL, timerPeriod(&port->portDS_, PTP2_TIMER_ANNOUNCE_INTERVAL));
    setPeriod(port, PTP2_TIMER_ANNOUNCE_RECEIPT, timerPeriod(&port->portDS_, PTP2_TIMER_ANNOUNCE_RECEIPT));
    setPeriod(port, PTP2_TIMER_FOREIGN_CHECK, timerPeriod(&port->portDS_, PTP2_TIMER_FOREIGN_CHECK));
    PTP2_Environment_T_restartStateDecisionTimer(port->environment_);
}

void PTP2_Port_T_setAnnounceReceiptTimeout(PTP2_Port_T *port, u8 timeout)
{
    port->portDS_.announceReceiptTimeout = timeout;
    setPeriod(port, PTP2_TIMER_ANNOUNCE_RECEIPT, timerPeriod(&port->portDS_, PTP2_TIMER_ANNOUNCE_RECEIPT));
}

void PTP2_Port_T_setLogSyncInterval(PTP2_Port_T *port, i8 interval)
{
    port->portDS_.logSyncInterval = interval;
    setPeriod(port, PTP2_TIMER_SYNC_INTERVAL, timerPeriod(&port->portDS_, PTP2_TIMER_SYNC_INTERVAL));
}

void PTP2_Port_T_setLogMinDelayReqInterval(PTP2_Port_T *port, i8 interval)
{
    port->portDS_.logMinDelayReqInterval = interval;
    // No timer period is set here, since PTP2_Port_T_startDelayReqTimer reads the data set
    // whenever it draws an interval. The event is posted only when the port measures end to end.
    if (port->portDS_.delayMechanism == PTP2_E2E) {
        // A Delay_Req goes out at once when the port is SLAVE.
        PTP2_Port_T_post(port, PTP2_PORTEV_DELAY_REQUEST_TIMEOUT_EXPIRES, 0);
        PTP2_Port_T_processEvents(port);
    }
}

void PTP2_Port_T_setLogMinPdelayReqInterval(PTP2_Port_T *port, i8 interval)
{
    port->portDS_.logMinPdelayReqInterval = interval;
    // The peer delay counterpart: the request event is posted and handled at once, but only when
    // the port uses the peer delay mechanism. Otherwise the value is just stored.
    if (port->portDS_.delayMechanism == PTP2_P2P) {
        PTP2_Port_T_post(port, PTP2_PORTEV_PDELAY_REQUEST_TIMEOUT_EXPIRES, 0);
        PTP2_Port_T_processEvents(port);
    }
}

void PTP2_Port_T_setDelayMechanism(PTP2_Port_T *port, u8 mechanism)
{
    PTP2_PortDS_T_setDelayMechanism(&port->portDS_, mechanism);
    // The new mechanism starts with a request at once instead of waiting for a timer. Any value
    // other than PTP2_E2E is treated as peer delay when the event is chosen.
    PTP2_Port_T_post(port,
                     mechanism == PTP2_E2E ? PTP2_PORTEV_DELAY_REQUEST_TIMEOUT_EXPIRES
                                           : PTP2_PORTEV_PDELAY_REQUEST_TIMEOUT_EXPIRES,
                     0);
    PTP2_Port_T_processEvents(port);
}

void PTP2_Port_T_setDelayAsymmetry(PTP2_Port_T *port, i64 asymmetry)
{
    // Stored in the port for PTP2_Port_T_getDelayAsymmetry and for the next init, and passed on to
    // the clock interface, so both have to be updated through this setter.
    port->delayAsymmetry_ = asymmetry;
    PTP2_ClockItf_T_setDelayAsymmetry(asymmetry);
}

void PTP2_Port_T_setEnabled(PTP2_Port_T *port, u8 enabled)
{
    // Only the flag changes. Timers and event processing do not look at it here, so stopping the
    // protocol on the port takes more than this call.
    port->enabled_ = enabled;
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "Port: %d %s", port->number_, enabled ? "enabled" : "disabled");
}

void PTP2_Port_T_setLogAnnounceIntervalApi(PTP2_Port_T *port, i8 interval)
{
    PTP2_Port_T_setLogAnnounceInterval(port, interval);
}

void PTP2_Port_T_setLogSyncIntervalApi(PTP2_Port_T *port, i8 interval) { PTP2_Port_T_setLogSyncInterval(port, interval); }

void PTP2_Port_T_setLogMinDelayReqIntervalApi(PTP2_Port_T *port, i8 interval)
{
    PTP2_Port_T_setLogMinDelayReqInterval(port, interval);
}

// ---------------------------------------------------------------------------
// Members for the environment and the stack interface
// ---------------------------------------------------------------------------

u8 PTP2_Port_T_getEnabled(const PTP2_Port_T *port) { return port->enabled_; }

void PTP2_Port_T_getPortIdentity(const PTP2_Port_T *port, PTP2_PORT_IDENTITY *identity)
{
    PTP2_Port_T_getIdentity(port, identity);
}

const PTP2_Message *PTP2_Port_T_getErbest(const PTP2_Port_T *port)
{
    // The pointer leads into the port and is good until the next PTP2_Port_T_computeErbest or
    // PTP2_Port_T_clean, which free the buffer behind it. Null means that the port has no Erbest.
    return port->erbest_.buffer_ != nullptr ? &port->erbest_ : nullptr;
}

void PTP2_Port_T_setNetworkProtocol(PTP2_Port_T *port, u16 protocol) { port->transportProtocol_ = protocol; }

u16 PTP2_Port_T_getNetworkProtocol(const PTP2_Port_T *port) { return (u16)port->transportProtocol_; }

void PTP2_Port_T_setV1Mode(PTP2_Port_T *port, u8 mode) { port->v1Mode_ = mode; }

u8 PTP2_Port_T_getPortState(const PTP2_Port_T *port) { return port->portDS_.portState; }

i8 PTP2_Port_T_getLogMinDelayReqInterval(const PTP2_Port_T *port) { return port->portDS_.logMinDelayReqInterval; }

i8 PTP2_Port_T_getLogSyncInterval(const PTP2_Port_T *port) { return port->portDS_.logSyncInterval; }

i8 PTP2_Port_T_getLogMinPdelayReqInterval(const PTP2_Port_T *port) { return port->portDS_.logMinPdelayReqInterval; }

u8 PTP2_Port_T_getAnnounceReceiptTimeout(const PTP2_Port_T *port) { return port->portDS_.announceReceiptTimeout; }

i64 PTP2_Port_T_getPeerMeanPathDelay(const PTP2_Port_T *port) { return port->portDS_.peerMeanPathDelay; }

// ---------------------------------------------------------------------------
// Unicast timing
// ---------------------------------------------------------------------------

u32 PTP2_Port_T_durationMs(u32 seconds) { return PTP2_PortDS_T_saturateMs((u64)seconds * 1000u / 2u); }

void PTP2_Port_T_startSyncWaittime(PTP2_Port_T *port, i8 logSeconds)
{
    port->portDS_.syncWaittime = logSeconds;
    // The wait time is a logarithm to base 2, unlike the durations, which are plain seconds: a
    // value of 1 stands for 2 s.
    startTimer(port, PTP2_TIMER_SYNC_WAITTIME, logMs(logSeconds));
}

void PTP2_Port_T_startSyncDuration(PTP2_Port_T *port, u32 seconds)
{
    port->portDS_.syncDuration = seconds;
    // The timer is set to half of the duration, so it expires while the other half is still left:
    // 300 s gives 300 * 1000 / 2 = 150,000 ms. The data set keeps the full number of seconds.
    startTimer(port, PTP2_TIMER_SYNC_DURATION, PTP2_Port_T_durationMs(seconds));
}

void PTP2_Port_T_startAnnounceWaittime(PTP2_Port_T *port, i8 logSeconds)
{
    port->portDS_.announceWaittime = logSeconds;
    startTimer(port, PTP2_TIMER_ANNOUNCE_WAITTIME, logMs(logSeconds));
}

void PTP2_Port_T_startAnnounceDuration(PTP2_Port_T *port, u32 seconds)
{
    port->portDS_.announceDuration = seconds;
    startTimer(port, PTP2_TIMER_ANNOUNCE_DURATION, PTP2_Port_T_durationMs(seconds));
}

void PTP2_Port_T_startDelayRespWaittime(PTP2_Port_T *port, i8 logSeconds)
{
    port->portDS_.delayWaittime = logSeconds;
    startTimer(port, PTP2_TIMER_DELAY_WAITTIME, logMs(logSeconds));
}

void PTP2_Port_T_startDelayRespDuration(PTP2_Port_T *port, u32 seconds)
{
    port->portDS_.delayDuration = seconds;
    startTimer(port, PTP2_TIMER_DELAY_DURATION, PTP2_Port_T_durationMs(seconds));
}

void PTP2_Port_T_startPdelayRespWaittime(PTP2_Port_T *port, i8 logSeconds)
{
    port->portDS_.pdelayWaittime = logSeconds;
    startTimer(port, PTP2_TIMER_PDELAY_WAITTIME, logMs(logSeconds));
}

void PTP2_Port_T_startPdelayRespDuration(PTP2_Port_T *port, u32 seconds)
{
    port->portDS_.pdelayDuration = seconds;
    startTimer(port, PTP2_TIMER_PDELAY_DURATION, PTP2_Port_T_durationMs(seconds));
}

// ---------------------------------------------------------------------------
// What the message handler and the frame analyser ask of their port
// ---------------------------------------------------------------------------

u16 PTP2_Port_T_getNumber(const PTP2_Port_T *port) { return port->number_; }

u8 PTP2_Port_T_getState(const PTP2_Port_T *port) { return PTP2_Port_T_getPortState(port); }

void PTP2_Port_T_getIdentity(const PTP2_Port_T *port, PTP2_PORT_IDENTITY *identity)
{
    *identity = port->portDS_.portIdentity;
}

i8 PTP2_Port_T_getLogAnnounceInterval(const PTP2_Port_T *port) { return port->portDS_.logAnnounceInterval; }

u8 PTP2_Port_T_getDelayMechanism(const PTP2_Port_T *port) { return port->portDS_.delayMechanism; }

u32 PTP2_Port_T_getTransportProtocol(const PTP2_Port_T *port) { return port->transportProtocol_; }

int PTP2_Port_T_isV1Compatible(const PTP2_Port_T *port)
{
    // ON holds regardless of traffic, whereas AUTO holds only while a version 1 peer has been
    // noted and v1Timer_ has not yet run out.
    return port->v1Mode_ == PTP2_V1_MODE_ON || (port->v1Mode_ == PTP2_V1_MODE_AUTO && port->v1PeerSeen_);
}

u32 PTP2_Port_T_getV1Mode(const PTP2_Port_T *port) { return port->v1Mode_; }

void PTP2_Port_T_noteV1Peer(PTP2_Port_T *port)
{
    // Each call opens a new window of PTP2_V1_TIMER_MS, so the peer stays noted as long as calls
    // arrive more often than that.
    PTP2_Timer_T_restart(&port->v1Timer_);
    port->v1PeerSeen_ = 1;
}

i64 PTP2_Port_T_getDelayAsymmetry(const PTP2_Port_T *port) { return port->delayAsymmetry_; }

void PTP2_Port_T_getMasterAddress(const PTP2_Port_T *port, PTP2_PortAddress_T *address)
{
    *address = port->unicastNode_.address_;
}

i8 PTP2_Port_T_getMasterLogSyncInterval(const PTP2_Port_T *port)
{
    // The interval comes from the unicast node record, not from the port's own logSyncInterval;
    // PTP2_Port_T_updateOffset hands it to the offset calculation.
    return port->unicastNode_.logInterMessagePeriod_[PTP2_UNICAST_SYNC];
}

u8 PTP2_Port_T_getTwoStepFlag(const PTP2_Port_T *port) { return port->defaultDS_->twoStepFlag; }

u8 PTP2_Port_T_getDomainNumber(const PTP2_Port_T *port) { return port->defaultDS_->domainNumber; }

void PTP2_Port_T_getParentIdentity(const PTP2_Port_T *port, PTP2_PORT_IDENTITY *identity)
{
    *identity = port->parentDS_->parentPortIdentity;
}

void PTP2_Port_T_getPassiveMasterIdentity(const PTP2_Port_T *port, PTP2_PORT_IDENTITY *identity)
{
    *identity = port->passiveMaster_;
}

i64 PTP2_Port_T_getMeanPathDelay(const PTP2_Port_T *port)
{
    // End-to-end delay is kept in the environment's current data set, which ports share, while
    // peer delay belongs to the link and is kept per port. Any mechanism other than PTP2_E2E reads
    // the peer value.
    return port->portDS_.delayMechanism == PTP2_E2E ? port->currentDS_->meanPathDelay
                                                    : port->portDS_.peerMeanPathDelay;
}

void PTP2_Port_T_getAnnounceData(const PTP2_Port_T *port, PTP2_AnnounceFields_T *body, u8 *flags1)
{
    // The grandmaster fields come from the parent data set and the time fields from the time
    // properties, so the port announces the clock's present view and not its own settings. The
    // body is zeroed first, which leaves any field not set here at 0. Each flag is tested for
    // non-zero and adds one bit: leap61 and ptpTimescale alone give PTP2_FLAG1_LEAP61 |
    // PTP2_FLAG1_PTP_TIMESCALE.
    const PTP2_TimeProperties_T *tp = port->timeProperties_;
    const PTP2_ParentDS_T *parent = port->parentDS_;
    *body = PTP2_AnnounceFields_T{};
    body->currentUtcOffset = tp->currentUtcOffset;
    body->grandmasterPriority1 = parent->grandmasterPriority1;
    body->grandmasterClockClass = parent->grandmasterClockQuality.clockClass;
    body->grandmasterClockAccuracy = parent->grandmasterClockQuality.clockAccuracy;
    body->grandmasterOffsetScaledLogVariance = parent->grandmasterClockQuality.offsetScaledLogVariance;
    body->grandmasterPriority2 = parent->grandmasterPriority2;
    std::memcpy(body->grandmasterIdentity, parent->grandmasterIdentity, sizeof body->grandmasterIdentity);
    body->stepsRemoved = port->currentDS_->stepsRemoved;
    body->timeSource = tp->timeSource;
    *flags1 = (u8)((tp->leap61 ? PTP2_FLAG1_LEAP61 : 0) | (tp->leap59 ? PTP2_FLAG1_LEAP59 : 0) |
                   (tp->currentUtcOffsetValid ? PTP2_FLAG1_UTC_OFFSET_VALID : 0) |
                   (tp->ptpTimescale ? PTP2_FLAG1_PTP_TIMESCALE : 0) |
                   (tp->timeTraceable ? PTP2_FLAG1_TIME_TRACEABLE : 0) |
                   (tp->frequencyTraceable ? PTP2_FLAG1_FREQUENCY_TRACEABLE : 0));
}

void PTP2_Port_T_updateOffset(PTP2_Port_T *port, const PTP2_Time_T *t2, const PTP2_Time_T *t1, i64 meanPathDelay,
                              i64 correction1, i64 correction2)
{
    // The result goes into the environment's current data set, so a call on one port changes what
    // the others read there.
    PTP2_CurrentDS_T_updateOffset(port->currentDS_, t2, t1, meanPathDelay, correction1, correction2,
                                  PTP2_Port_T_getMasterLogSyncInterval(port));
}

void PTP2_Port_T_updateMeanPathDelay(PTP2_Port_T *port, const PTP2_Time_T *t4, const PTP2_Time_T *t3, i64 correction)
{
    PTP2_CurrentDS_T_updateMeanPathDelay(port->currentDS_, t4, t3, correction);
}

void PTP2_Port_T_computePeerDelay(PTP2_Port_T *port, const PTP2_Time_T *t4, const PTP2_Time_T *t1, i64 correction1,
                                  const PTP2_Time_T *t3, const PTP2_Time_T *t2, i64 correction2)
{
    // Works on this port's own data set, in contrast to the end-to-end calculation above, which
    // writes to the shared one.
    PTP2_PortDS_T_computeDelay(&port->portDS_, t4, t1, correction1, t3, t2, correction2);
}

void PTP2_Port_T_startDelayReqTimer(PTP2_Port_T *port)
{
    // A running timer is left alone: restarting it on every call would push the expiry back each
    // time, and with frequent calls the request might never go out. Each new run draws its own
    // random interval.
    if (!timer(port, PTP2_TIMER_DELAY_REQ)->running_) {
        startTimer(port, PTP2_TIMER_DELAY_REQ, PTP2_PortDS_T_randomDelayReqInterval(&port->portDS_));
    }
}

void PTP2_Port_T_restartAnnounceReceiptTimer(PTP2_Port_T *port)
{
    PTP2_Timer_T_restart(timer(port, PTP2_TIMER_ANNOUNCE_RECEIPT));
}

void PTP2_Port_T_acceptParentAnnounce(PTP2_Port_T *port, PTP2_Message *announce)
{
    // Takes over the Announce of the current parent: the old buffer is freed first, then the
    // descriptor moves into the port and the source is cleared, so the caller no longer owns a
    // buffer. A fresh Announce also proves the master alive, hence the restart of the receipt
    // timer.
    PTP2_Message_T_free(&port->parentAnnounce_);
    port->parentAnnounce_ = *announce;
    PTP2_Message_T_init(announce);
    PTP2_Port_T_restartAnnounceReceiptTimer(port);
    // Uses the stored message, because the caller's descriptor has already been cleared at this
    // point.
    PTP2_BMC_T_update_S1(PTP2_Port_T_getBMC(port), &port->parentAnnounce_);
}

PTP2_ForeignDS_T *PTP2_Port_T_findForeignMaster(PTP2_Port_T *port, const PTP2_PORT_IDENTITY *identity)
{
    PTP2_ListNode_T *it = nullptr;
    for (PTP2_List_T_first(&port->foreignMasters_, &it); !PTP2_List_T_isEnd(&port->foreignMasters_, it);
         PTP2_List_T_next(&port->foreignMasters_, &it)) {
        auto *record = static_cast<PTP2_ForeignDS_T *>(PTP2_List_T_getData(&port->foreignMasters_, it));
        // The record returned still belongs to the list and may disappear at the next check or
        // when a full list makes room, so it should not be kept beyond the current operation.
        if (samePortIdentity(&record->identity_, identity)) {
            return record;
        }
    }
    return nullptr;
}

int PTP2_Port_T_addForeignAnnounce(PTP2_Port_T *port, const PTP2_PORT_IDENTITY *identity, PTP2_Message *announce)
{
    PTP2_ForeignDS_T *record = PTP2_ForeignDS_T_create();
    if (record == nullptr) {
        // The Announce is consumed on failure as well, so the caller has nothing to free whatever
        // the result.
        PTP2_Message_T_free(announce);
        return 0;
    }
    record->identity_ = *identity;
    // The Announce that creates the record is not counted. A new master therefore needs two more,
    // added through PTP2_ForeignDS_T_replaceAnnounce, before the next check to stay in the list.
    record->count_ = 0;
    record->announce_ = *announce;
    // The buffer now belongs to the record. Clearing the source keeps a guard or a later free in
    // the caller from releasing it a second time.
    PTP2_Message_T_init(announce);
    PTP2_Port_T_addForeignMaster(port, record);
    // Restarting the timer gives the new record a full check period to collect its Announces. It
    // also moves the next check of the existing records back to the same moment.
    PTP2_Timer_T_restart(timer(port, PTP2_TIMER_FOREIGN_CHECK));
    return 1;
}

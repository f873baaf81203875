// Port state machine: the two transition tables and the state actions.
#include "ptp2_fsm.h"

#include "ptp2_bmc.h"
#include "ptp2_port_services.h"
#include "ptp2_debug.h"
#include "ptp2_port.h"
#include "ptp2_ptp_messages.h"

namespace {

// Process-wide: there is one ordinary clock, and the exit actions of every
// port read it.
u8 slaveFlag = 0;

// Indexed by the numeric state, so the order must match the PTP2_STATE_ values and the rows of the
// actions table.
const char *const stateNames[] = {
    "PTP2_STATE_NOT_DEFINED", "PTP2_STATE_INITIALIZING", "PTP2_STATE_FAULTY",  "PTP2_STATE_DISABLED",
    "PTP2_STATE_LISTENING",   "PTP2_STATE_PRE_MASTER",   "PTP2_STATE_MASTER",  "PTP2_STATE_PASSIVE",
    "PTP2_STATE_UNCALIBRATED", "PTP2_STATE_SLAVE",
};

// Rows that both tables share: the states before a port takes part in the
// protocol.
u8 commonTransition(u8 state, u32 event)
{
    // NOT_DEFINED has two meanings: as the current state it is a port that has not been powered
    // up, as a result it says that the event causes no transition. processEvent relies on the
    // second meaning and then runs the in-state action.
    switch (state) {
    case PTP2_STATE_NOT_DEFINED:
        return event == PTP2_PORTEV_POWERUP ? PTP2_STATE_INITIALIZING : PTP2_STATE_NOT_DEFINED;
    case PTP2_STATE_INITIALIZING:
        return event == PTP2_PORTEV_LISTENING ? PTP2_STATE_LISTENING : PTP2_STATE_NOT_DEFINED;
    case PTP2_STATE_FAULTY:
        switch (event) {
        case PTP2_PORTEV_DESIGNATED_DISABLED:
            return PTP2_STATE_DISABLED;
        case PTP2_PORTEV_FAULT_CLEARED:
            return PTP2_STATE_INITIALIZING;
        }
        return PTP2_STATE_NOT_DEFINED;
    case PTP2_STATE_DISABLED:
        return event == PTP2_PORTEV_DESIGNATED_ENABLED ? PTP2_STATE_INITIALIZING : PTP2_STATE_NOT_DEFINED;
    }
    // Reached for a state number that no table knows; such a port stays as it is.
    return PTP2_STATE_NOT_DEFINED;
}

} // namespace

// Table for a clock that may become master. RECOM_MASTER leads through PRE_MASTER, which waits for
// the qualification timeout, while an announce receipt timeout goes to MASTER directly. The way to
// SLAVE passes through UNCALIBRATED: from LISTENING, RECOM_SLAVE gives UNCALIBRATED, and
// MASTER_CLOCK_SELECTED then gives SLAVE. An event without a row, such as RECOM_MASTER while
// already MASTER, returns NOT_DEFINED and leaves the port where it is.
u8 PTP2_FSM_T_normalTransition(u8 state, u32 event)
{
    switch (state) {
    case PTP2_STATE_LISTENING:
        switch (event) {
        case PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES:
            return PTP2_STATE_MASTER;
        case PTP2_PORTEV_DESIGNATED_DISABLED:
            return PTP2_STATE_DISABLED;
        case PTP2_PORTEV_FAULT_DETECTED:
            return PTP2_STATE_FAULTY;
        case PTP2_PORTEV_RECOM_PASSIVE:
            return PTP2_STATE_PASSIVE;
        case PTP2_PORTEV_RECOM_MASTER:
            return PTP2_STATE_PRE_MASTER;
        case PTP2_PORTEV_RECOM_SLAVE:
            return PTP2_STATE_UNCALIBRATED;
        }
        return PTP2_STATE_NOT_DEFINED;
    case PTP2_STATE_PRE_MASTER:
        switch (event) {
        case PTP2_PORTEV_QUALIFICATION_TIMEOUT_EXPIRES:
            return PTP2_STATE_MASTER;
        case PTP2_PORTEV_DESIGNATED_DISABLED:
            return PTP2_STATE_DISABLED;
        case PTP2_PORTEV_FAULT_DETECTED:
            return PTP2_STATE_FAULTY;
        case PTP2_PORTEV_RECOM_PASSIVE:
            return PTP2_STATE_PASSIVE;
        case PTP2_PORTEV_RECOM_SLAVE:
            return PTP2_STATE_UNCALIBRATED;
        }
        return PTP2_STATE_NOT_DEFINED;
    case PTP2_STATE_MASTER:
        switch (event) {
        case PTP2_PORTEV_DESIGNATED_DISABLED:
            return PTP2_STATE_DISABLED;
        case PTP2_PORTEV_FAULT_DETECTED:
            return PTP2_STATE_FAULTY;
        case PTP2_PORTEV_RECOM_PASSIVE:
            return PTP2_STATE_PASSIVE;
        case PTP2_PORTEV_RECOM_SLAVE:
            return PTP2_STATE_UNCALIBRATED;
        }
        return PTP2_STATE_NOT_DEFINED;
    case PTP2_STATE_PASSIVE:
        switch (event) {
        case PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES:
            return PTP2_STATE_MASTER;
        case PTP2_PORTEV_DESIGNATED_DISABLED:
            return PTP2_STATE_DISABLED;
        case PTP2_PORTEV_FAULT_DETECTED:
            return PTP2_STATE_FAULTY;
        case PTP2_PORTEV_RECOM_MASTER:
            return PTP2_STATE_PRE_MASTER;
        case PTP2_PORTEV_RECOM_SLAVE:
            return PTP2_STATE_UNCALIBRATED;
        }
        return PTP2_STATE_NOT_DEFINED;
    // ANNOUNCE_WAITTIME has no row here, unlike in the slave-only table: the port stays
    // UNCALIBRATED and the in-state action repeats the request.
    case PTP2_STATE_UNCALIBRATED:
        switch (event) {
        case PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES:
            return PTP2_STATE_MASTER;
        case PTP2_PORTEV_DESIGNATED_DISABLED:
            return PTP2_STATE_DISABLED;
        case PTP2_PORTEV_FAULT_DETECTED:
            return PTP2_STATE_FAULTY;
        case PTP2_PORTEV_RECOM_MASTER:
            return PTP2_STATE_PRE_MASTER;
        case PTP2_PORTEV_RECOM_PASSIVE:
            return PTP2_STATE_PASSIVE;
        case PTP2_PORTEV_MASTER_CLOCK_SELECTED:
            return PTP2_STATE_SLAVE;
        }
        return PTP2_STATE_NOT_DEFINED;
    case PTP2_STATE_SLAVE:
        switch (event) {
        case PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES:
            return PTP2_STATE_MASTER;
        case PTP2_PORTEV_DESIGNATED_DISABLED:
            return PTP2_STATE_DISABLED;
        case PTP2_PORTEV_FAULT_DETECTED:
            return PTP2_STATE_FAULTY;
        case PTP2_PORTEV_RECOM_MASTER:
            return PTP2_STATE_PRE_MASTER;
        case PTP2_PORTEV_RECOM_PASSIVE:
            return PTP2_STATE_PASSIVE;
        // Going back to UNCALIBRATED runs the SLAVE exit action, so the parent Announce is freed
        // and the loop control reset before the port can become SLAVE again.
        case PTP2_PORTEV_SYNCHRONIZATION_FAULT:
        case PTP2_PORTEV_MASTER_CHANGED:
            return PTP2_STATE_UNCALIBRATED;
        }
        return PTP2_STATE_NOT_DEFINED;
    }
    return commonTransition(state, event);
}

// Table for a clock that must not become master: no row returns PRE_MASTER, MASTER or PASSIVE.
// Where the normal table would go to one of them from LISTENING, UNCALIBRATED or SLAVE, this one
// returns LISTENING.
u8 PTP2_FSM_T_slaveOnlyTransition(u8 state, u32 event)
{
    switch (state) {
    case PTP2_STATE_LISTENING:
        switch (event) {
        // The self-transition restarts the announce receipt timer.
        case PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES:
        case PTP2_PORTEV_RECOM_PASSIVE:
        case PTP2_PORTEV_RECOM_MASTER:
            return PTP2_STATE_LISTENING;
        case PTP2_PORTEV_DESIGNATED_DISABLED:
            return PTP2_STATE_DISABLED;
        case PTP2_PORTEV_FAULT_DETECTED:
            return PTP2_STATE_FAULTY;
        case PTP2_PORTEV_RECOM_SLAVE:
            return PTP2_STATE_UNCALIBRATED;
        }
        return PTP2_STATE_NOT_DEFINED;
    // The event is not looked at, so the first one that reaches this table moves the port,
    // whatever its type. The exit action of the old state still runs, which stops the interval
    // timers of MASTER or the qualification timer of PRE_MASTER.
    case PTP2_STATE_PRE_MASTER:
    case PTP2_STATE_MASTER:
    case PTP2_STATE_PASSIVE:
        // Only reachable when slaveOnly was set while the port was here.
        return PTP2_STATE_LISTENING;
    case PTP2_STATE_UNCALIBRATED:
    case PTP2_STATE_SLAVE:
        switch (event) {
        case PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES:
        // An unanswered unicast Announce request: listen again, where the
        // periodic waittime timer repeats the request.
        case PTP2_PORTEV_ANNOUNCE_WAITTIME_TIMEOUT_EXPIRES:
        case PTP2_PORTEV_RECOM_MASTER:
        case PTP2_PORTEV_RECOM_PASSIVE:
            return PTP2_STATE_LISTENING;
        case PTP2_PORTEV_DESIGNATED_DISABLED:
            return PTP2_STATE_DISABLED;
        case PTP2_PORTEV_FAULT_DETECTED:
            return PTP2_STATE_FAULTY;
        // The two states share their rows except for these: MASTER_CLOCK_SELECTED counts only in
        // UNCALIBRATED, and a synchronization fault or a changed master only in SLAVE.
        case PTP2_PORTEV_MASTER_CLOCK_SELECTED:
            return state == PTP2_STATE_UNCALIBRATED ? PTP2_STATE_SLAVE : PTP2_STATE_NOT_DEFINED;
        case PTP2_PORTEV_SYNCHRONIZATION_FAULT:
        case PTP2_PORTEV_MASTER_CHANGED:
            return state == PTP2_STATE_SLAVE ? PTP2_STATE_UNCALIBRATED : PTP2_STATE_NOT_DEFINED;
        }
        return PTP2_STATE_NOT_DEFINED;
    }
    return commonTransition(state, event);
}

const char *PTP2_FSM_T_stateName(u8 state)
{
    // The table has ten names, so 9 is the last number looked up; from 10 on the fixed text is
    // returned instead of reading past the end.
    return state < sizeof stateNames / sizeof stateNames[0] ? stateNames[state] : "State Not defined";
}

// ---------------------------------------------------------------------------
// Processing one event
// ---------------------------------------------------------------------------

namespace {

using Action = void (*)(PTP2_FSM_T *);

// What a state does when it is entered, when an event leaves it unchanged, and when it is left. A
// null action is skipped by run.
struct StateActions {
    Action entry;
    Action inState;
    Action exit;
};

// Row n belongs to state number n, as in stateNames. The null row 0 lets a new port make its first
// transition without an exit action.
const StateActions actions[] = {
    {nullptr, nullptr, nullptr}, // NOT_DEFINED
    {PTP2_FSM_T_initializingEntry, PTP2_FSM_T_initializingInState, PTP2_FSM_T_initializingExit},
    {PTP2_FSM_T_faultyEntry, PTP2_FSM_T_faultyInState, PTP2_FSM_T_faultyExit},
    {PTP2_FSM_T_disabledEntry, PTP2_FSM_T_disabledInState, PTP2_FSM_T_disabledExit},
    {PTP2_FSM_T_listeningEntry, PTP2_FSM_T_listeningInState, PTP2_FSM_T_listeningExit},
    {PTP2_FSM_T_preMasterEntry, PTP2_FSM_T_preMasterInState, PTP2_FSM_T_preMasterExit},
    {PTP2_FSM_T_masterEntry, PTP2_FSM_T_masterInState, PTP2_FSM_T_masterExit},
    {PTP2_FSM_T_passiveEntry, PTP2_FSM_T_passiveInState, PTP2_FSM_T_passiveExit},
    {PTP2_FSM_T_uncalibratedEntry, PTP2_FSM_T_uncalibratedInState, PTP2_FSM_T_uncalibratedExit},
    {PTP2_FSM_T_slaveEntry, PTP2_FSM_T_slaveInState, PTP2_FSM_T_slaveExit},
};

void run(Action action, PTP2_FSM_T *fsm)
{
    if (action != nullptr) {
        action(fsm);
    }
}

// Null for a number past the table, so the current state has to be tested by the caller. A next
// state comes from the transition tables or is INITIALIZING, and each of those has a row.
const StateActions *actionsOf(u8 state) { return state < sizeof actions / sizeof actions[0] ? &actions[state] : nullptr; }

// event_ is null outside processEvent; PTP2_PORTEV_COUNT then serves as a type that no case in the
// actions matches.
u32 eventType(const PTP2_FSM_T *fsm) { return fsm->event_ ? fsm->event_->type : PTP2_PORTEV_COUNT; }

PTP2_Port_T *portOf(PTP2_FSM_T *fsm) { return fsm->port_; }

PTP2_Timer_T *portTimer(PTP2_FSM_T *fsm, PTP2_PortTimer_T which) { return &portOf(fsm)->timers_[which]; }

void stopTimer(PTP2_FSM_T *fsm, PTP2_PortTimer_T which) { PTP2_Timer_T_stop(portTimer(fsm, which)); }

// Restarts the timer with the timeout it already has; the overload below sets a new one first.
void startTimer(PTP2_FSM_T *fsm, PTP2_PortTimer_T which) { PTP2_Timer_T_restart(portTimer(fsm, which)); }

void startTimer(PTP2_FSM_T *fsm, PTP2_PortTimer_T which, u32 ms)
{
    PTP2_Timer_T_setTimeout(portTimer(fsm, which), ms);
    PTP2_Timer_T_restart(portTimer(fsm, which));
}

const PTP2_PortDS_T *portDS(PTP2_FSM_T *fsm) { return &portOf(fsm)->portDS_; }

// Pdelay_Req, in every state that takes part in the protocol.
void pdelayRequest(PTP2_FSM_T *fsm)
{
    // The timer is armed again, with a new random interval, after each request, so requests go on
    // while the port is in a state whose in-state action calls this. An expiry that is handled
    // elsewhere ends the chain until LISTENING is entered again.
    if (eventType(fsm) == PTP2_PORTEV_PDELAY_REQUEST_TIMEOUT_EXPIRES && portDS(fsm)->delayMechanism == PTP2_P2P) {
        PTP2_PTPMessages_T_txPdelayReq(fsm->messages_);
        startTimer(fsm, PTP2_TIMER_PDELAY_REQ, PTP2_PortDS_T_randomPdelayReqInterval(portDS(fsm)));
    }
}

// Renewals and repeats of the unicast requests (LISTENING, UNCALIBRATED and SLAVE).
void unicastRequests(PTP2_FSM_T *fsm)
{
    // The message type and the index into the node's arrays must name the same service, so each
    // case sets both. The delay services are requested by the type of the response, because that
    // is what the master is asked to send.
    u32 messageType = 0;
    u8 which = 0;
    switch (eventType(fsm)) {
    case PTP2_PORTEV_SYNC_WAITTIME_TIMEOUT_EXPIRES:
    case PTP2_PORTEV_SYNC_DURATION_TIMEOUT_EXPIRES:
        messageType = PTP2_MESSAGETYPE_SYNC;
        which = PTP2_UNICAST_SYNC;
        break;
    case PTP2_PORTEV_ANNOUNCE_WAITTIME_TIMEOUT_EXPIRES:
    case PTP2_PORTEV_ANNOUNCE_DURATION_TIMEOUT_EXPIRES:
        messageType = PTP2_MESSAGETYPE_ANNOUNCE;
        which = PTP2_UNICAST_ANNOUNCE;
        break;
    case PTP2_PORTEV_DELAY_WAITTIME_TIMEOUT_EXPIRES:
    case PTP2_PORTEV_DELAY_DURATION_TIMEOUT_EXPIRES:
        messageType = PTP2_MESSAGETYPE_DELAY_RESP;
        which = PTP2_UNICAST_DELAY_RESP;
        break;
    case PTP2_PORTEV_PDELAY_WAITTIME_TIMEOUT_EXPIRES:
    case PTP2_PORTEV_PDELAY_DURATION_TIMEOUT_EXPIRES:
        messageType = PTP2_MESSAGETYPE_PDELAY_RESP;
        which = PTP2_UNICAST_PDELAY_RESP;
        break;
    default:
        return;
    }
    // Period and duration are read at the time of the request, so a renewal uses the values the
    // node holds now.
    const PTP2_UnicastNodeDS_T *node = &portOf(fsm)->unicastNode_;
    PTP2_Port_T_requestUnicast(portOf(fsm), messageType, node->logInterMessagePeriod_[which], node->duration_[which]);
}

// A port that stops listening to its masters because none spoke takes the
// local clock's own values on its way to MASTER; a slave keeps what it had.
void updateOnTheWayToMaster(PTP2_FSM_T *fsm)
{
    // nextState_ is tested because the same event leads to LISTENING in the slave-only table. A
    // set slaveFlag means that some port is still SLAVE, and then the clock's data must not be
    // replaced by local values. SLAVE does not call this; its own exit action decides for itself.
    if (eventType(fsm) == PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES && fsm->nextState_ == PTP2_STATE_MASTER &&
        !slaveFlag) {
        PTP2_BMC_T_update_M1_M2(PTP2_Port_T_getBMC(portOf(fsm)));
    }
}

} // namespace

void PTP2_FSM_T_init(PTP2_FSM_T *fsm, PTP2_Port_T *port, PTP2_PTPMessages_T *messages)
{
    // portState_ points into the port's data set instead of holding a copy, so the port must
    // outlive this object and a state change is visible there at once. The state itself is not set
    // here.
    fsm->event_ = nullptr;
    fsm->nextState_ = PTP2_STATE_NOT_DEFINED;
    fsm->portState_ = &port->portDS_.portState;
    fsm->port_ = port;
    fsm->messages_ = messages;
}

// Reads the state through the port, so it must run while the port still exists. The null test lets
// an already cleaned object be cleaned again.
void PTP2_FSM_T_cleanup(PTP2_FSM_T *fsm)
{
    // A port cleaned while SLAVE leaves that state without its exit action;
    // the flag must not outlive it into the re-initialised port.
    if (fsm->portState_ != nullptr && *fsm->portState_ == PTP2_STATE_SLAVE) {
        slaveFlag = 0;
    }
    *fsm = PTP2_FSM_T{};
}

// Finds the next state, then runs either the in-state action or the exit and entry actions
// followed by the state change. The event must not be null and is borrowed: event_ points to it
// while the actions run and is cleared on both ways out.
void PTP2_FSM_T_processEvent(PTP2_FSM_T *fsm, const PTP2_PortEvent_T *event)
{
    PTP2_Port_T *port = portOf(fsm);
    fsm->event_ = event;
    fsm->nextState_ = PTP2_STATE_NOT_DEFINED;
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_FSM, "FSM %d: Current event %s", port->number_,
               PTP2_PortEvent_T_getName(event));
    const u8 state = *fsm->portState_;
    // INITIALIZE bypasses both tables and so works from every state. The exit action of the old
    // state still runs; for a SLAVE port that clears slaveFlag.
    if (event->type == PTP2_PORTEV_INITIALIZE) {
        fsm->nextState_ = PTP2_STATE_INITIALIZING;
    } else {
        // Neither table names this event, so after the check the port stays and runs its in-state
        // action. The exception is PRE_MASTER, MASTER or PASSIVE with slaveOnly set, where any
        // event leads to LISTENING.
        if (event->type == PTP2_PORTEV_CHECK_FOREIGN_MASTER_LIST) {
            PTP2_Port_T_checkForeignMasters(port);
        }
        // slaveOnly is read for each event, so a change of it takes effect with the next one.
        fsm->nextState_ = port->defaultDS_->slaveOnly ? PTP2_FSM_T_slaveOnlyTransition(state, event->type)
                                                      : PTP2_FSM_T_normalTransition(state, event->type);
    }
    const StateActions *current = actionsOf(state);
    if (fsm->nextState_ == PTP2_STATE_NOT_DEFINED) {
        if (current != nullptr) {
            run(current->inState, fsm);
        }
        fsm->event_ = nullptr;
        return;
    }
    // The entry action runs before portState changes, so it still sees the
    // state the port is leaving.
    if (current != nullptr) {
        // Exit actions read nextState_ and event_, so both must be set by now. A self-transition
        // such as LISTENING to LISTENING comes this way too and runs the exit as well as the entry
        // action.
        run(current->exit, fsm);
    }
    run(actionsOf(fsm->nextState_)->entry, fsm);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_FSM, "FSM %d: Exit:  %s", port->number_, PTP2_FSM_T_stateName(state));
    *fsm->portState_ = fsm->nextState_;
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_FSM, "FSM %d: Entry: %s", port->number_, PTP2_FSM_T_stateName(fsm->nextState_));
    fsm->event_ = nullptr;
}

const char *PTP2_FSM_T_getStateName(const PTP2_FSM_T *fsm) { return PTP2_FSM_T_stateName(*fsm->portState_); }

u8 PTP2_FSM_T_getSlaveFlag() { return slaveFlag; }

// ---------------------------------------------------------------------------
// State actions
// ---------------------------------------------------------------------------

void PTP2_FSM_T_initializingEntry(PTP2_FSM_T *fsm) { stopTimer(fsm, PTP2_TIMER_ANNOUNCE_RECEIPT); }
void PTP2_FSM_T_initializingInState(PTP2_FSM_T *) {}
void PTP2_FSM_T_initializingExit(PTP2_FSM_T *) {}

// A faulty port takes no part in the protocol, so neither an announce receipt timeout nor a
// Pdelay_Req may come due. Entering LISTENING starts the timers again.
void PTP2_FSM_T_faultyEntry(PTP2_FSM_T *fsm)
{
    stopTimer(fsm, PTP2_TIMER_ANNOUNCE_RECEIPT);
    stopTimer(fsm, PTP2_TIMER_PDELAY_REQ);
}
void PTP2_FSM_T_faultyInState(PTP2_FSM_T *) {}
void PTP2_FSM_T_faultyExit(PTP2_FSM_T *) {}

void PTP2_FSM_T_disabledEntry(PTP2_FSM_T *fsm)
{
    stopTimer(fsm, PTP2_TIMER_ANNOUNCE_RECEIPT);
    stopTimer(fsm, PTP2_TIMER_PDELAY_REQ);
}
void PTP2_FSM_T_disabledInState(PTP2_FSM_T *) {}
void PTP2_FSM_T_disabledExit(PTP2_FSM_T *) {}

// Runs on the slave-only self-transition too, which gives the masters another full receipt period.
// This is where the chain of Pdelay_Req expiries begins; pdelayRequest keeps it going.
void PTP2_FSM_T_listeningEntry(PTP2_FSM_T *fsm)
{
    startTimer(fsm, PTP2_TIMER_ANNOUNCE_RECEIPT);
    if (portDS(fsm)->delayMechanism == PTP2_P2P) {
        startTimer(fsm, PTP2_TIMER_PDELAY_REQ, PTP2_PortDS_T_randomPdelayReqInterval(portDS(fsm)));
    }
}

void PTP2_FSM_T_listeningInState(PTP2_FSM_T *fsm)
{
    // The two helpers react to different event types, so at most one of them acts per call.
    unicastRequests(fsm);
    pdelayRequest(fsm);
}

void PTP2_FSM_T_listeningExit(PTP2_FSM_T *fsm) { updateOnTheWayToMaster(fsm); }

void PTP2_FSM_T_preMasterEntry(PTP2_FSM_T *fsm)
{
    stopTimer(fsm, PTP2_TIMER_ANNOUNCE_RECEIPT);
    // The event's value is read as a multiplier below, which makes sense for RECOM_MASTER alone.
    // The normal table enters PRE_MASTER by that event only, so this catches a row added later
    // without such a value.
    if (eventType(fsm) != PTP2_PORTEV_RECOM_MASTER) {
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_FSM,
                   "FSM: Undefined event which causes the state transsion to the PRE_MASTER_ENTRY state");
        return;
    }
    const u32 multiplier = fsm->event_->value;
    if (multiplier == 0) {
        // Processed next by the drain that is running: PRE_MASTER to MASTER at once.
        PTP2_Port_T_post(portOf(fsm), PTP2_PORTEV_QUALIFICATION_TIMEOUT_EXPIRES, 0);
        return;
    }
    // The product is formed in 64 bits before it is saturated: a multiplier of 3 and an interval
    // of 2,000,000,000 ms give 6,000,000,000, which 32 bits cannot hold.
    startTimer(fsm, PTP2_TIMER_QUALIFICATION,
               PTP2_PortDS_T_saturateMs((u64)multiplier * PTP2_logIntervalToMs(portDS(fsm)->logAnnounceInterval)));
}

void PTP2_FSM_T_preMasterInState(PTP2_FSM_T *fsm) { pdelayRequest(fsm); }

// Matters when the port leaves early, for example to UNCALIBRATED on RECOM_SLAVE: the
// qualification timer must not expire in a state that did not ask for it.
void PTP2_FSM_T_preMasterExit(PTP2_FSM_T *fsm) { stopTimer(fsm, PTP2_TIMER_QUALIFICATION); }

// A master waits for no Announce, so the receipt timer stops. The two interval timers started here
// drive txSync and txAnnounce through the in-state action.
void PTP2_FSM_T_masterEntry(PTP2_FSM_T *fsm)
{
    stopTimer(fsm, PTP2_TIMER_ANNOUNCE_RECEIPT);
    startTimer(fsm, PTP2_TIMER_SYNC_INTERVAL);
    startTimer(fsm, PTP2_TIMER_ANNOUNCE_INTERVAL);
    PTP2_Port_T *port = portOf(fsm);
    // Taken from the clock interface at every entry, replacing whatever the data set held before
    // the port became master.
    port->portDS_.logMinDelayReqInterval = PTP2_ClockItf_T_getLogMinDelayReqInterval(port->number_);
}

void PTP2_FSM_T_masterInState(PTP2_FSM_T *fsm)
{
    switch (eventType(fsm)) {
    case PTP2_PORTEV_SYNC_INTERVAL_TIMEOUT_EXPIRES:
        PTP2_PTPMessages_T_txSync(fsm->messages_);
        break;
    case PTP2_PORTEV_ANNOUNCE_INTERVAL_TIMEOUT_EXPIRES:
        PTP2_PTPMessages_T_txAnnounce(fsm->messages_);
        break;
    default:
        pdelayRequest(fsm);
        break;
    }
}

void PTP2_FSM_T_masterExit(PTP2_FSM_T *fsm)
{
    stopTimer(fsm, PTP2_TIMER_SYNC_INTERVAL);
    stopTimer(fsm, PTP2_TIMER_ANNOUNCE_INTERVAL);
}

// A passive port goes on watching for Announce messages: when the receipt timer expires, the
// normal table makes it MASTER.
void PTP2_FSM_T_passiveEntry(PTP2_FSM_T *fsm) { startTimer(fsm, PTP2_TIMER_ANNOUNCE_RECEIPT); }
void PTP2_FSM_T_passiveInState(PTP2_FSM_T *fsm) { pdelayRequest(fsm); }
void PTP2_FSM_T_passiveExit(PTP2_FSM_T *fsm) { updateOnTheWayToMaster(fsm); }

void PTP2_FSM_T_uncalibratedEntry(PTP2_FSM_T *fsm) { startTimer(fsm, PTP2_TIMER_ANNOUNCE_RECEIPT); }
// Renewals go on while the port calibrates: a grant must not run out
// because the port was passing through.
void PTP2_FSM_T_uncalibratedInState(PTP2_FSM_T *fsm)
{
    unicastRequests(fsm);
    pdelayRequest(fsm);
}
void PTP2_FSM_T_uncalibratedExit(PTP2_FSM_T *fsm) { updateOnTheWayToMaster(fsm); }

// Reached from UNCALIBRATED alone in both tables. The hardware drift starts from zero; the second
// argument is the sign, 1 for not negative, as slaveExit shows. slaveFlag is set here while
// portState still reads UNCALIBRATED, because processEvent changes the state after the entry
// action.
void PTP2_FSM_T_slaveEntry(PTP2_FSM_T *fsm)
{
    PTP2_Port_T_deleteCurrentMaster(portOf(fsm));
    startTimer(fsm, PTP2_TIMER_ANNOUNCE_RECEIPT);
    PTP2_ClockItf_T_setHwDrift(0, 1);
    slaveFlag = 1;
}

void PTP2_FSM_T_slaveInState(PTP2_FSM_T *fsm)
{
    // Delay_Req belongs to the end-to-end mechanism and Pdelay_Req to peer-to-peer, so a port
    // sends one kind or the other. A new random interval is drawn after each request.
    if (eventType(fsm) == PTP2_PORTEV_DELAY_REQUEST_TIMEOUT_EXPIRES && portDS(fsm)->delayMechanism == PTP2_E2E) {
        PTP2_PTPMessages_T_txDelayReq(fsm->messages_);
        startTimer(fsm, PTP2_TIMER_DELAY_REQ, PTP2_PortDS_T_randomDelayReqInterval(portDS(fsm)));
    }
    unicastRequests(fsm);
    pdelayRequest(fsm);
}

void PTP2_FSM_T_slaveExit(PTP2_FSM_T *fsm)
{
    PTP2_Port_T *port = portOf(fsm);
    // The local clock's values are taken over when the masters fell silent or the port drops out
    // to FAULTY or DISABLED. On the way to UNCALIBRATED, LISTENING, PASSIVE or PRE_MASTER the data
    // sets are left as they are here.
    const u8 next = fsm->nextState_;
    // Unlike the other exits this one does not look at the slave flag, which
    // is its own to clear.
    if ((eventType(fsm) == PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES && next == PTP2_STATE_MASTER) ||
        next == PTP2_STATE_FAULTY || next == PTP2_STATE_DISABLED) {
        PTP2_BMC_T_update_M1_M2(PTP2_Port_T_getBMC(port));
    }
    PTP2_Message_T_free(&port->parentAnnounce_);
    PTP2_ClockItf_T_resetLoopControl();
    // The saved drift is handed back as magnitude and sign: -250 becomes 250 with 0, and 250 stays
    // 250 with 1. Subtracting in u64 also handles the smallest i64, whose negation would overflow
    // as a signed value.
    const i64 drift = PTP2_ClockItf_T_getSavedDrift();
    PTP2_ClockItf_T_setHwDrift(drift < 0 ? (u64)0 - (u64)drift : (u64)drift, drift >= 0);
    slaveFlag = 0;
}

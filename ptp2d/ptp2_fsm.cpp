// Port state machine: the two transition tables and the state actions.
#include "ptp2_fsm.h"

namespace {

const char *const stateNames[] = {
    "PTP2_STATE_NOT_DEFINED", "PTP2_STATE_INITIALIZING", "PTP2_STATE_FAULTY",  "PTP2_STATE_DISABLED",
    "PTP2_STATE_LISTENING",   "PTP2_STATE_PRE_MASTER",   "PTP2_STATE_MASTER",  "PTP2_STATE_PASSIVE",
    "PTP2_STATE_UNCALIBRATED", "PTP2_STATE_SLAVE",
};

// Rows that both tables share: the states before a port takes part in the
// protocol.
u8 commonTransition(u8 state, u32 event)
{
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
    return PTP2_STATE_NOT_DEFINED;
}

} // namespace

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
        case PTP2_PORTEV_SYNCHRONIZATION_FAULT:
        case PTP2_PORTEV_MASTER_CHANGED:
            return PTP2_STATE_UNCALIBRATED;
        }
        return PTP2_STATE_NOT_DEFINED;
    }
    return commonTransition(state, event);
}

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
    return state < sizeof stateNames / sizeof stateNames[0] ? stateNames[state] : "State Not defined";
}

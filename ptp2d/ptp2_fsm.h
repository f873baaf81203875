#pragma once
// Port state machine (IEEE 1588-2008 9.2.5), with its slave-only variant.
//
// The two transition tables are plain functions of (state, event); the FSM
// object runs the exit, entry and in-state actions around them.
#include "kvt_tgt.h"

struct PTP2_Port_T;
struct PTP2_PortEvent_T;
struct PTP2_PTPMessages_T;

// Port states, as the IEEE 1588 portState numbers.
#define PTP2_STATE_NOT_DEFINED 0
#define PTP2_STATE_INITIALIZING 1
#define PTP2_STATE_FAULTY 2
#define PTP2_STATE_DISABLED 3
#define PTP2_STATE_LISTENING 4
#define PTP2_STATE_PRE_MASTER 5
#define PTP2_STATE_MASTER 6
#define PTP2_STATE_PASSIVE 7
#define PTP2_STATE_UNCALIBRATED 8
#define PTP2_STATE_SLAVE 9

// Port events, the type of a PTP2_PortEvent_T.
#define PTP2_PORTEV_POWERUP 0
#define PTP2_PORTEV_INITIALIZE 1
#define PTP2_PORTEV_DESIGNATED_ENABLED 2
#define PTP2_PORTEV_DESIGNATED_DISABLED 3
#define PTP2_PORTEV_FAULT_CLEARED 4
#define PTP2_PORTEV_FAULT_DETECTED 5
#define PTP2_PORTEV_STATE_DECISION_EVENT 6
#define PTP2_PORTEV_QUALIFICATION_TIMEOUT_EXPIRES 7
#define PTP2_PORTEV_ANNOUNCE_RECEIPT_TIMEOUT_EXPIRES 8
#define PTP2_PORTEV_SYNCHRONIZATION_FAULT 9
#define PTP2_PORTEV_MASTER_CLOCK_SELECTED 10
#define PTP2_PORTEV_SYNC_INTERVAL_TIMEOUT_EXPIRES 11
#define PTP2_PORTEV_SYNC_WAITTIME_TIMEOUT_EXPIRES 12
#define PTP2_PORTEV_SYNC_DURATION_TIMEOUT_EXPIRES 13
#define PTP2_PORTEV_ANNOUNCE_INTERVAL_TIMEOUT_EXPIRES 14
#define PTP2_PORTEV_ANNOUNCE_WAITTIME_TIMEOUT_EXPIRES 15
#define PTP2_PORTEV_ANNOUNCE_DURATION_TIMEOUT_EXPIRES 16
#define PTP2_PORTEV_LISTENING 17
#define PTP2_PORTEV_CHECK_FOREIGN_MASTER_LIST 18
#define PTP2_PORTEV_RECOM_PASSIVE 19
#define PTP2_PORTEV_RECOM_MASTER 20
#define PTP2_PORTEV_RECOM_SLAVE 21
#define PTP2_PORTEV_MASTER_CHANGED 22
#define PTP2_PORTEV_DELAY_REQUEST_TIMEOUT_EXPIRES 23
#define PTP2_PORTEV_DELAY_WAITTIME_TIMEOUT_EXPIRES 24
#define PTP2_PORTEV_DELAY_DURATION_TIMEOUT_EXPIRES 25
#define PTP2_PORTEV_PDELAY_REQUEST_TIMEOUT_EXPIRES 26
#define PTP2_PORTEV_PDELAY_WAITTIME_TIMEOUT_EXPIRES 27
#define PTP2_PORTEV_PDELAY_DURATION_TIMEOUT_EXPIRES 28
#define PTP2_PORTEV_COUNT 29

struct PTP2_FSM_T {
    const PTP2_PortEvent_T *event_; // set only while an event is processed
    u8 nextState_;                  // 0: no transition
    u8 *portState_;                 // the port data set's portState
    PTP2_Port_T *port_;
    PTP2_PTPMessages_T *messages_;
};

// Next state for (state, event), or PTP2_STATE_NOT_DEFINED when the table has
// no entry and the in-state action runs instead.
u8 PTP2_FSM_T_normalTransition(u8 state, u32 event);
u8 PTP2_FSM_T_slaveOnlyTransition(u8 state, u32 event);

const char *PTP2_FSM_T_stateName(u8 state);

void PTP2_FSM_T_init(PTP2_FSM_T *fsm, PTP2_Port_T *port, PTP2_PTPMessages_T *messages);
void PTP2_FSM_T_cleanup(PTP2_FSM_T *fsm);
// One event: a transition with its exit and entry actions, or the in-state
// action of the current state.
void PTP2_FSM_T_processEvent(PTP2_FSM_T *fsm, const PTP2_PortEvent_T *event);
const char *PTP2_FSM_T_getStateName(const PTP2_FSM_T *fsm);

// The daemon's slave flag: set on SLAVE entry, cleared on SLAVE exit.
u8 PTP2_FSM_T_getSlaveFlag();

// The state actions; each reads the current event and the next state.
void PTP2_FSM_T_initializingEntry(PTP2_FSM_T *fsm);
void PTP2_FSM_T_initializingInState(PTP2_FSM_T *fsm);
void PTP2_FSM_T_initializingExit(PTP2_FSM_T *fsm);
void PTP2_FSM_T_faultyEntry(PTP2_FSM_T *fsm);
void PTP2_FSM_T_faultyInState(PTP2_FSM_T *fsm);
void PTP2_FSM_T_faultyExit(PTP2_FSM_T *fsm);
void PTP2_FSM_T_disabledEntry(PTP2_FSM_T *fsm);
void PTP2_FSM_T_disabledInState(PTP2_FSM_T *fsm);
void PTP2_FSM_T_disabledExit(PTP2_FSM_T *fsm);
void PTP2_FSM_T_listeningEntry(PTP2_FSM_T *fsm);
void PTP2_FSM_T_listeningInState(PTP2_FSM_T *fsm);
void PTP2_FSM_T_listeningExit(PTP2_FSM_T *fsm);
void PTP2_FSM_T_preMasterEntry(PTP2_FSM_T *fsm);
void PTP2_FSM_T_preMasterInState(PTP2_FSM_T *fsm);
void PTP2_FSM_T_preMasterExit(PTP2_FSM_T *fsm);
void PTP2_FSM_T_masterEntry(PTP2_FSM_T *fsm);
void PTP2_FSM_T_masterInState(PTP2_FSM_T *fsm);
void PTP2_FSM_T_masterExit(PTP2_FSM_T *fsm);
void PTP2_FSM_T_passiveEntry(PTP2_FSM_T *fsm);
void PTP2_FSM_T_passiveInState(PTP2_FSM_T *fsm);
void PTP2_FSM_T_passiveExit(PTP2_FSM_T *fsm);
void PTP2_FSM_T_uncalibratedEntry(PTP2_FSM_T *fsm);
void PTP2_FSM_T_uncalibratedInState(PTP2_FSM_T *fsm);
void PTP2_FSM_T_uncalibratedExit(PTP2_FSM_T *fsm);
void PTP2_FSM_T_slaveEntry(PTP2_FSM_T *fsm);
void PTP2_FSM_T_slaveInState(PTP2_FSM_T *fsm);
void PTP2_FSM_T_slaveExit(PTP2_FSM_T *fsm);

#pragma once
// The protocol engine's container: the clock's data sets, the best Announce
// over all ports (Ebest), the ports, the state-decision timer and the event
// queue. One instance per daemon, owned by the stack interface; all its state
// changes happen in PTP2_Environment_T_processEvents on the main thread.
#include "ptp2_bmc.h"
#include "ptp2_datasets.h"
#include "ptp2_env_parts.h"
#include "ptp2_message.h"
#include "ptp2_queue.h"
#include "ptp2_time.h"

struct PTP2_Environment_T {
    // A view of the Erbest of the port that holds it (the port owns the
    // buffer), or empty.
    PTP2_Message ebest_;
    PTP2_PORT_IDENTITY ebest_port_identity_; // ten ASCII '0' when there is none
    PTP2_CurrentDS_T current_ds_;
    PTP2_DefaultDS_T default_ds_;
    PTP2_TimeProperties_T time_properties_;
    PTP2_ParentDS_T parent_ds_;
    u16 reinit_key_;
    u8 reinit_request_;
    u8 state_decision_request_;
    PTP2_Timer_T state_decision_timer_;
    PTP2_BMC_T bmc_;
    // One slot per port number (slot n-1 for port n); a port is in exactly
    // one of the two tables.
    PTP2_Port_T **active_ports_;
    PTP2_Port_T **link_down_ports_;
    u16 number_ports_;
};

// 1 when the environment can work; 0 when the port tables or the device
// could not be set up.
int PTP2_Environment_T_init(PTP2_Environment_T *env);
void PTP2_Environment_T_reinit(PTP2_Environment_T *env);
void PTP2_Environment_T_exit(PTP2_Environment_T *env);
void PTP2_Environment_T_processEvents(PTP2_Environment_T *env);
// Ticks until the first timer of the active ports or the state decision
// expires (PTP2_TIMER_NEVER when none runs).
u32 PTP2_Environment_T_ticksToExpiry(PTP2_Environment_T *env);
// Dispatches one event by its code; frees what its handler does not take over.
void PTP2_Environment_T_dispatch(PTP2_Environment_T *env, PTP2_EnvEvent_T *event);
void PTP2_Environment_T_requestInit(PTP2_Environment_T *env, u16 key);
void PTP2_Environment_T_requestStateDecision(PTP2_Environment_T *env);
void PTP2_Environment_T_runBMC(PTP2_Environment_T *env);
PTP2_Port_T *PTP2_Environment_T_getPort(PTP2_Environment_T *env, u16 n);
PTP2_Port_T *PTP2_Environment_T_getActivePort(PTP2_Environment_T *env, u16 n);
void PTP2_Environment_T_setLinkState(PTP2_Environment_T *env, u16 n, u8 up);
void PTP2_Environment_T_postPortEvent(PTP2_Environment_T *env, u32 type, u32 value);
int PTP2_Environment_T_createPort(PTP2_Environment_T *env, u16 n);
void PTP2_Environment_T_restartStateDecisionTimer(PTP2_Environment_T *env);
void PTP2_Environment_T_resetNonVolatileStorage(PTP2_Environment_T *env);
void PTP2_Environment_T_saveInNonVolatileStorage(PTP2_Environment_T *env);
void PTP2_Environment_T_destroyPorts(PTP2_Environment_T *env);

#pragma once
// What the environment and the stack interface call in the parts around
// them: ports, the best master clock updates, the clock interface, the
// time-stamp and port interfaces and the console. Each is declared here as
// its owner defines it; the owner's header replaces the declaration when it
// lands, and ptp2_pending.cpp holds the entries that do not exist yet.
#include "kvtptp.h"
#include "ptp2_message.h"

struct PTP2_Environment_T;
struct PTP2_Port_T;
struct PTP2_BMC_T;
struct PTP2_DefaultDS_T;
struct PTP2_TimeProperties_T;

// Port life and events (port).
PTP2_Port_T *PTP2_Port_T_create(PTP2_Environment_T *environment, u16 number);
void PTP2_Port_T_reinit(PTP2_Port_T *port, u8 reload);
void PTP2_Port_T_destroy(PTP2_Port_T *port);
int PTP2_Port_T_post(PTP2_Port_T *port, u32 type, u32 value);
void PTP2_Port_T_processEvents(PTP2_Port_T *port);
int PTP2_Port_T_receiveFrame(PTP2_Port_T *port, PTP2_Message *message);
void PTP2_Port_T_timerTick(PTP2_Port_T *port);
void PTP2_Port_T_computeErbest(PTP2_Port_T *port);

// Port settings (port).
void PTP2_Port_T_setEnabled(PTP2_Port_T *port, u8 enabled);
void PTP2_Port_T_setLogAnnounceInterval(PTP2_Port_T *port, i8 interval);
void PTP2_Port_T_setAnnounceReceiptTimeout(PTP2_Port_T *port, u8 timeout);
void PTP2_Port_T_setLogSyncInterval(PTP2_Port_T *port, i8 interval);
void PTP2_Port_T_setLogMinPdelayReqInterval(PTP2_Port_T *port, i8 interval);
void PTP2_Port_T_setDelayMechanism(PTP2_Port_T *port, u8 mechanism);
void PTP2_Port_T_setDelayAsymmetry(PTP2_Port_T *port, i64 asymmetry);
void PTP2_Port_T_setLogAnnounceIntervalApi(PTP2_Port_T *port, i8 interval);
void PTP2_Port_T_setLogSyncIntervalApi(PTP2_Port_T *port, i8 interval);
void PTP2_Port_T_setLogMinDelayReqIntervalApi(PTP2_Port_T *port, i8 interval);
void PTP2_Port_T_setUnicastMaster(PTP2_Port_T *port, const u8 *clockIdentity, const PTP2_PortAddress_T *address);
void PTP2_Port_T_requestUnicast(PTP2_Port_T *port, u32 messageType, i8 logInterMessagePeriod, u32 duration);
void PTP2_Port_T_cancelUnicast(PTP2_Port_T *port, u32 messageType);

// Port members the environment and the getters read and write (port).
u16 PTP2_Port_T_getNumber(const PTP2_Port_T *port);
u8 PTP2_Port_T_getEnabled(const PTP2_Port_T *port);
i8 PTP2_Port_T_getLogAnnounceInterval(const PTP2_Port_T *port);
void PTP2_Port_T_getPortIdentity(const PTP2_Port_T *port, PTP2_PORT_IDENTITY *identity);
// The port's best foreign Announce, or null.
const PTP2_Message *PTP2_Port_T_getErbest(const PTP2_Port_T *port);
void PTP2_Port_T_setNetworkProtocol(PTP2_Port_T *port, u16 protocol);
u16 PTP2_Port_T_getNetworkProtocol(const PTP2_Port_T *port);
void PTP2_Port_T_setV1Mode(PTP2_Port_T *port, u8 mode);
u8 PTP2_Port_T_getV1Mode(const PTP2_Port_T *port);
u8 PTP2_Port_T_getPortState(const PTP2_Port_T *port);
i8 PTP2_Port_T_getLogMinDelayReqInterval(const PTP2_Port_T *port);
i8 PTP2_Port_T_getLogSyncInterval(const PTP2_Port_T *port);
i8 PTP2_Port_T_getLogMinPdelayReqInterval(const PTP2_Port_T *port);
u8 PTP2_Port_T_getAnnounceReceiptTimeout(const PTP2_Port_T *port);
u8 PTP2_Port_T_getDelayMechanism(const PTP2_Port_T *port);
i64 PTP2_Port_T_getPeerMeanPathDelay(const PTP2_Port_T *port);
i64 PTP2_Port_T_getDelayAsymmetry(const PTP2_Port_T *port);

// Best master clock (port).
void PTP2_BMC_T_update_M1_M2(PTP2_BMC_T *bmc);
void PTP2_BMC_T_stateDecision(PTP2_BMC_T *bmc, PTP2_Port_T *port);

// Data sets: ptp2_datasets.h.

// Clock interface.
void PTP2_ClockItf_T_init();
// Opens the device; 0 when the daemon cannot work without it.
int PTP2_ClockItf_T_initHardware();
void PTP2_ClockItf_T_reinitHardware();
void PTP2_ClockItf_T_cleanup();
u16 PTP2_ClockItf_T_getNumberPorts();
// Start hook of the stack (called when it starts and before it stops).
void PTP2_ClockItf_T_setRunning(u8 on);
// The stored data-set record (the non-volatile storage of management).
void PTP2_ClockItf_T_resetNonVolatileStorage();
void PTP2_ClockItf_T_saveDefaultDataSet(const PTP2_DefaultDS_T *def);
void PTP2_ClockItf_T_savePortDataSet(const PTP2_Port_T *port);
void PTP2_ClockItf_T_loadDefaultDataSet(PTP2_DefaultDS_T *def);
void PTP2_ClockItf_T_setUtcProperties(const PTP2_TimeProperties_T *tp);
void PTP2_ClockItf_T_resetLoopControl();

// Time-stamp interface and port interface (UDP sockets, "receive" thread).
void PTP2_TimestampItf_T_init();
void PTP2_TimestampItf_T_cleanup();
void PTP2_TimestampItf_T_destroy();
void PTP2_PortItf_T_Init();
void PTP2_PortItf_T_reinit();
void PTP2_PortItf_T_exit();

// Console and unicast cancel.
void PTP2_Console_T_execute(PTP2_Environment_T *environment, const char *text, u32 length);
int PTP2_Unicast_T_sendCancel(PTP2_Port_T *port, u32 messageType);

#pragma once
// What the environment and the stack interface call in the parts around
// them: ports, the best master clock updates, the clock interface, the
// time-stamp and port interfaces and the console. Each is declared here as
// its owner defines it; the owner's header replaces the declaration when it
// lands, and ptp2_pending.cpp holds the entries that do not exist yet.
#include "kvtptp.h"
#include "ptp2_bmc.h"
#include "ptp2_message.h"
#include "ptp2_port.h"

struct PTP2_Environment_T;
struct PTP2_Port_T;
struct PTP2_DefaultDS_T;
struct PTP2_TimeProperties_T;

// Ports and the best master clock algorithm: ptp2_port.h, ptp2_bmc.h.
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

// Console.
void PTP2_Console_T_execute(PTP2_Environment_T *environment, const char *text, u32 length);

#pragma once
// The stack interface: the only way into the protocol stack from outside the
// main thread's event dispatch.
//
// Setters change the stack directly while it is not yet running (only the
// program entry's thread calls them then) and post an environment event once
// it runs, so that every change of a running stack happens on the main
// thread. A posting setter returns whether the queue took its event. Posting
// does not wake the main thread; the next timer tick does.
//
// Getters copy data-set fields for any thread (under the lock the main thread
// holds while it drains the queue); they return 0 when the
// stack is not initialised, the output pointer is null or the port is not
// found, and 1 after copying.
#include "ptp2_environment.h"
#include "ptp2_queue.h"

// Life cycle.
// First call: builds the environment (1, or 0 when it cannot work). Later
// calls request a re-initialisation with the key once the queue is drained.
int PTP2_Api_T_init(u16 key);
void PTP2_Api_T_exit();
int PTP2_Api_T_processEvents();
// Ticks until the stack's first timer expires (PTP2_TIMER_NEVER when none
// runs or the stack is not initialised).
u32 PTP2_Api_T_ticksToExpiry();
int PTP2_Api_T_setRunning(u8 on);
int PTP2_Api_T_isRunning();
int PTP2_Api_T_postEvent(const PTP2_EnvEvent_T *event);
// The global environment (for the main thread's own callers and the tests).
PTP2_Environment_T *PTP2_Api_T_getEnvironment();

// The link flag the spine keeps from its last link query; the link setter
// reports "up" only while it is set.
void PTP2_Api_T_setStoredLinkFlag(u8 up);
u8 PTP2_Api_T_getStoredLinkFlag();

// Setters.
int PTP2_Api_T_enablePort(u16 port, u8 enable);
int PTP2_Api_T_setLinkState(u16 port, u8 up);
int PTP2_Api_T_setNetworkProtocol(u16 port, u16 protocol);
int PTP2_Api_T_setPriority1(u8 priority);
int PTP2_Api_T_setPriority2(u8 priority);
int PTP2_Api_T_setDomainNumber(u8 domain);
int PTP2_Api_T_setSlaveOnly(u8 slaveOnly);
int PTP2_Api_T_setClockQuality(u8 clockClass, u8 clockAccuracy, u16 offsetScaledLogVariance);
int PTP2_Api_T_setLogAnnounceInterval(u16 port, i8 interval);
int PTP2_Api_T_setPortLogAnnounceInterval(u16 port, i8 interval);
int PTP2_Api_T_setAnnounceReceiptTimeout(u16 port, u8 timeout);
int PTP2_Api_T_setLogSyncInterval(u16 port, i8 interval);
int PTP2_Api_T_setPortLogSyncInterval(u16 port, i8 interval);
int PTP2_Api_T_setLogMinDelayReqInterval(u16 port, i8 interval);
int PTP2_Api_T_setLogMinPdelayReqInterval(u16 port, i8 interval);
int PTP2_Api_T_setDelayMechanism(u16 port, u8 mechanism);
int PTP2_Api_T_setV1HwCompatibility(u16 port, u8 mode);
int PTP2_Api_T_setDelayAsymmetry(u16 port, i64 asymmetry);
int PTP2_Api_T_resetNonVolatileStorage();
int PTP2_Api_T_saveInNonVolatileStorage();
// Only once the stack runs: 0 before, and when no payload or queue slot is free.
int PTP2_Api_T_setUnicastMaster(u16 port, const u8 clockIdentity[8], const PTP2_PortAddress_T *address);
int PTP2_Api_T_requestUnicastTransmission(u16 port, u32 messageType, i8 logInterMessagePeriod, u32 duration);
// Sends CANCEL_UNICAST_TRANSMISSION from the calling thread: only at shut-down
// (after the main loop) or on the main thread.
int PTP2_Api_T_cancelUnicastTransmission(u16 port, u32 messageType);
int PTP2_Api_T_applyTimeProperties();

// Payload sizes of the unicast events.
#define PTP2_API_UNICAST_MASTER_PAYLOAD 28
#define PTP2_API_REQUEST_UNICAST_PAYLOAD 9

// Getters.
int PTP2_Api_T_getPtpTimescale(u16 port, u8 *out);
int PTP2_Api_T_getTimeSource(u16 port, u8 *out);
int PTP2_Api_T_getPortState(u16 port, u8 *out);
int PTP2_Api_T_getNetworkProtocol(u16 port, u16 *out);
int PTP2_Api_T_getDomainNumber(u8 *out);
int PTP2_Api_T_getSlaveOnly(u8 *out);
int PTP2_Api_T_getOffsetFromMaster(i64 *out);
int PTP2_Api_T_getMeanPathDelay(i64 *out);
int PTP2_Api_T_getPeerMeanPathDelay(u16 port, i64 *out);
int PTP2_Api_T_getGrandmasterClockQuality(u8 *clockClass, u8 *clockAccuracy, u16 *offsetScaledLogVariance);
int PTP2_Api_T_getGrandmasterClockQualityRaw(u8 out[4]);
int PTP2_Api_T_getGrandmasterIdentity(u8 out[8]);
int PTP2_Api_T_getLogMinDelayReqInterval(u16 port, i8 *out);
int PTP2_Api_T_getLogAnnounceInterval(u16 port, i8 *out);
int PTP2_Api_T_getAnnounceReceiptTimeout(u16 port, u8 *out);
int PTP2_Api_T_getLogSyncInterval(u16 port, i8 *out);
int PTP2_Api_T_getLogMinPdelayReqInterval(u16 port, i8 *out);
int PTP2_Api_T_getDelayMechanism(u16 port, u8 *out);
int PTP2_Api_T_getV1HwCompatibility(u16 port, u8 *out);
int PTP2_Api_T_getDelayAsymmetry(u16 port, i64 *out);
// A copy of the parent data set (not a pointer into the live one).
int PTP2_Api_T_getParentDS(PTP2_ParentDS_T *out);

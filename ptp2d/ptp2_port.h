#pragma once
// One PTP port of the ordinary clock: its event ring and state machine, the
// port data set, sixteen protocol timers, the foreign master list with the
// port's best foreign Announce (Erbest), and the frame analyser that holds
// the message handler.
//
// Everything here runs on the main thread. The port takes frames, ticks and
// requests, and acts only through the message handler (sending), its timers
// and the clock interface, so it is driven in tests by feeding events.
#include "kvtptp.h"
#include "ptp2_datasets.h"
#include "ptp2_frame_analyser.h"
#include "ptp2_fsm.h"
#include "ptp2_list.h"
#include "ptp2_message.h"
#include "ptp2_port_ds.h"
#include "ptp2_time.h"
#include "ptp2_unicast.h"

struct PTP2_Environment_T;
struct PTP2_BMC_T;

struct PTP2_PortEvent_T {
    u32 value; // the qualification multiplier of RECOM_MASTER, else 0
    u32 type;  // PTP2_PORTEV_*
};

void PTP2_PortEvent_T_init(PTP2_PortEvent_T *event, u32 type);
void PTP2_PortEvent_T_copy(PTP2_PortEvent_T *to, const PTP2_PortEvent_T *from);
const char *PTP2_PortEvent_T_getName(const PTP2_PortEvent_T *event);

// A foreign master: its latest accepted Announce (owned), the Announces
// counted since the last check, and its port identity (host order).
struct PTP2_ForeignDS_T {
    PTP2_Message announce_;
    u8 count_;
    PTP2_PORT_IDENTITY identity_;
};

PTP2_ForeignDS_T *PTP2_ForeignDS_T_create(); // cleared; null when no memory
void PTP2_ForeignDS_T_destroy(PTP2_ForeignDS_T *record);
// 1 when at least 2 Announces came since the last check; the count restarts.
int PTP2_ForeignDS_T_qualify(PTP2_ForeignDS_T *record);
void PTP2_ForeignDS_T_print(const PTP2_ForeignDS_T *record);
PTP2_Message *PTP2_ForeignDS_T_getAnnounce(PTP2_ForeignDS_T *record);
// Frees the stored Announce, stores this one and counts it.
void PTP2_ForeignDS_T_replaceAnnounce(PTP2_ForeignDS_T *record, PTP2_Message *announce);

#define PTP2_PORT_EVENT_RING 32768
#define PTP2_FOREIGN_MASTERS_MAX 10

// The port's timers, by number.
enum PTP2_PortTimer_T : u8 {
    PTP2_TIMER_SYNC_INTERVAL = 0,
    PTP2_TIMER_SYNC_WAITTIME,
    PTP2_TIMER_SYNC_DURATION,
    PTP2_TIMER_ANNOUNCE_INTERVAL,
    PTP2_TIMER_ANNOUNCE_WAITTIME,
    PTP2_TIMER_ANNOUNCE_DURATION,
    PTP2_TIMER_ANNOUNCE_RECEIPT,
    PTP2_TIMER_QUALIFICATION,
    PTP2_TIMER_DELAY_REQ,
    PTP2_TIMER_DELAY_WAITTIME,
    PTP2_TIMER_DELAY_DURATION,
    PTP2_TIMER_PDELAY_REQ,
    PTP2_TIMER_PDELAY_WAITTIME,
    PTP2_TIMER_PDELAY_DURATION,
    PTP2_TIMER_FOREIGN_CHECK,
    PTP2_TIMER_TIMESTAMP_AGEING,
    PTP2_PORT_TIMERS
};

#define PTP2_V1_TIMER_MS 60000

struct PTP2_Port_T {
    u8 enabled_;
    u16 number_;
    PTP2_Environment_T *environment_; // not owned

    PTP2_PortEvent_T events_[PTP2_PORT_EVENT_RING];
    u16 eventWrite_;
    u16 eventRead_;

    PTP2_PORT_IDENTITY passiveMaster_; // the sender that made the port PASSIVE
    PTP2_Message erbest_;              // private 64-octet copy, or empty
    PTP2_Message parentAnnounce_;      // last Announce of the parent in SLAVE, or empty

    PTP2_PortDS_T portDS_;
    PTP2_CurrentDS_T *currentDS_;
    PTP2_DefaultDS_T *defaultDS_;
    PTP2_TimeProperties_T *timeProperties_;
    PTP2_ParentDS_T *parentDS_;
    PTP2_PortDS_T *ownDS_;

    PTP2_List_T foreignMasters_; // of PTP2_ForeignDS_T, at most 10
    PTP2_FrameAnalyser_T analyser_;
    PTP2_Timer_T timers_[PTP2_PORT_TIMERS];
    PTP2_FSM_T fsm_;

    u32 transportProtocol_; // PTP2_UDP_IPV4 or PTP2_IEEE_802_3
    u8 v1PeerSeen_;
    u32 v1Mode_; // PTP2_V1_MODE_*
    PTP2_Timer_T v1Timer_;
    i64 delayAsymmetry_; // nanoseconds x 2^16

    PTP2_UnicastNodeDS_T unicastNode_;
};

// Life and events.
PTP2_Port_T *PTP2_Port_T_create(PTP2_Environment_T *environment, u16 number); // null when no memory
void PTP2_Port_T_init(PTP2_Port_T *port, u8 reload);
void PTP2_Port_T_reinit(PTP2_Port_T *port, u8 reload);
void PTP2_Port_T_clean(PTP2_Port_T *port);
void PTP2_Port_T_destroy(PTP2_Port_T *port);
int PTP2_Port_T_postEvent(PTP2_Port_T *port, const PTP2_PortEvent_T *event);
// Posts an event of the type with the value.
int PTP2_Port_T_post(PTP2_Port_T *port, u32 type, u32 value);
int PTP2_Port_T_getEvent(PTP2_Port_T *port, PTP2_PortEvent_T *event);
void PTP2_Port_T_processEvents(PTP2_Port_T *port);
int PTP2_Port_T_receiveFrame(PTP2_Port_T *port, PTP2_Message *message);
void PTP2_Port_T_timerTick(PTP2_Port_T *port);
// Ticks until the first of the port's timers expires (PTP2_TIMER_NEVER when
// none runs): the ticks before it change nothing but the countdowns.
u32 PTP2_Port_T_ticksToExpiry(const PTP2_Port_T *port);

// Best master clock support.
void PTP2_Port_T_computeErbest(PTP2_Port_T *port);
PTP2_BMC_T *PTP2_Port_T_getBMC(PTP2_Port_T *port);

// Foreign master list.
PTP2_List_T *PTP2_Port_T_getForeignMasterList(PTP2_Port_T *port);
void PTP2_Port_T_addForeignMaster(PTP2_Port_T *port, PTP2_ForeignDS_T *record);
void PTP2_Port_T_removeForeignMaster(PTP2_Port_T *port, PTP2_ForeignDS_T *record);
void PTP2_Port_T_clearForeignMasters(PTP2_Port_T *port);
void PTP2_Port_T_checkForeignMasters(PTP2_Port_T *port);
void PTP2_Port_T_deleteCurrentMaster(PTP2_Port_T *port);

// Settings; each re-times the timers that depend on it.
void PTP2_Port_T_setLogAnnounceInterval(PTP2_Port_T *port, i8 interval);
void PTP2_Port_T_setAnnounceReceiptTimeout(PTP2_Port_T *port, u8 timeout);
void PTP2_Port_T_setLogSyncInterval(PTP2_Port_T *port, i8 interval);
void PTP2_Port_T_setLogMinDelayReqInterval(PTP2_Port_T *port, i8 interval);
void PTP2_Port_T_setLogMinPdelayReqInterval(PTP2_Port_T *port, i8 interval);
void PTP2_Port_T_setDelayMechanism(PTP2_Port_T *port, u8 mechanism);
void PTP2_Port_T_setDelayAsymmetry(PTP2_Port_T *port, i64 asymmetry);
void PTP2_Port_T_setEnabled(PTP2_Port_T *port, u8 enabled);
void PTP2_Port_T_setLogAnnounceIntervalApi(PTP2_Port_T *port, i8 interval);
void PTP2_Port_T_setLogSyncIntervalApi(PTP2_Port_T *port, i8 interval);
void PTP2_Port_T_setLogMinDelayReqIntervalApi(PTP2_Port_T *port, i8 interval);

// Unicast timing: each stores the value, sets the period and starts the timer.
void PTP2_Port_T_startSyncWaittime(PTP2_Port_T *port, i8 logSeconds);
void PTP2_Port_T_startSyncDuration(PTP2_Port_T *port, u32 seconds);
void PTP2_Port_T_startAnnounceWaittime(PTP2_Port_T *port, i8 logSeconds);
void PTP2_Port_T_startAnnounceDuration(PTP2_Port_T *port, u32 seconds);
void PTP2_Port_T_startDelayRespWaittime(PTP2_Port_T *port, i8 logSeconds);
void PTP2_Port_T_startDelayRespDuration(PTP2_Port_T *port, u32 seconds);
void PTP2_Port_T_startPdelayRespWaittime(PTP2_Port_T *port, i8 logSeconds);
void PTP2_Port_T_startPdelayRespDuration(PTP2_Port_T *port, u32 seconds);

// Members the environment and the stack interface's getters read and set.
u8 PTP2_Port_T_getEnabled(const PTP2_Port_T *port);
void PTP2_Port_T_getPortIdentity(const PTP2_Port_T *port, PTP2_PORT_IDENTITY *identity);
// The port's best foreign Announce, or null.
const PTP2_Message *PTP2_Port_T_getErbest(const PTP2_Port_T *port);
void PTP2_Port_T_setNetworkProtocol(PTP2_Port_T *port, u16 protocol);
u16 PTP2_Port_T_getNetworkProtocol(const PTP2_Port_T *port);
void PTP2_Port_T_setV1Mode(PTP2_Port_T *port, u8 mode);
u8 PTP2_Port_T_getPortState(const PTP2_Port_T *port);
i8 PTP2_Port_T_getLogMinDelayReqInterval(const PTP2_Port_T *port);
i8 PTP2_Port_T_getLogSyncInterval(const PTP2_Port_T *port);
i8 PTP2_Port_T_getLogMinPdelayReqInterval(const PTP2_Port_T *port);
u8 PTP2_Port_T_getAnnounceReceiptTimeout(const PTP2_Port_T *port);
i64 PTP2_Port_T_getPeerMeanPathDelay(const PTP2_Port_T *port);

// The duration timers run half the granted duration: s x 1000 / 2 ms, held
// at the longest 32-bit period for durations of more than about 99 days.
u32 PTP2_Port_T_durationMs(u32 seconds);

#pragma once
// The port data set: the IEEE 1588 port members, the unicast timing values
// and the state of the peer delay averaging.
#include "kvtptp.h"

#ifndef PTP2_E2E
#define PTP2_E2E 1
#define PTP2_P2P 2
#endif

#define PTP2_PORT_DS_DELAY_SLOTS 5

// Timer periods in ms are 32-bit: a product of an interval from the
// configuration or a grant that does not fit is held at the longest period
// rather than wrapped to a short one.
inline u32 PTP2_PortDS_T_saturateMs(u64 ms) { return ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)ms; }

struct PTP2_PortDS_T {
    PTP2_PORT_IDENTITY portIdentity; // port number in host order
    u8 portState;                    // PTP2_STATE_*
    i8 logMinDelayReqInterval;
    i64 peerMeanPathDelay; // nanoseconds x 2^16
    i8 logAnnounceInterval;
    i32 announceWaittime; // log seconds
    u32 announceDuration; // seconds
    u8 announceReceiptTimeout;
    i8 logSyncInterval;
    i32 syncWaittime;
    u32 syncDuration;
    u8 delayMechanism; // PTP2_E2E or PTP2_P2P
    i8 logMinPdelayReqInterval;
    u8 versionNumber;
    i32 delayWaittime;
    u32 delayDuration;
    i32 pdelayWaittime;
    u32 pdelayDuration;
    i64 delaySamples[PTP2_PORT_DS_DELAY_SLOTS]; // |delay|, nanoseconds x 2^16
    u8 sampleIndex;
    u8 fillCount;
    u8 outlierCount;
};

// Initial values; seeds the C library's random generator with the time.
void PTP2_PortDS_T_init(PTP2_PortDS_T *ds, u16 portNumber);
void PTP2_PortDS_T_cleanup(PTP2_PortDS_T *ds);

// Randomised intervals in ms, in 10-ms steps around their nominal value.
u32 PTP2_PortDS_T_randomDelayReqInterval(const PTP2_PortDS_T *ds);
u32 PTP2_PortDS_T_randomPdelayReqInterval(const PTP2_PortDS_T *ds);
// announceReceiptTimeout or one more announce interval, in ms.
u32 PTP2_PortDS_T_announceReceiptTimeoutMs(const PTP2_PortDS_T *ds);

// Peer delay of one Pdelay exchange (t3 and t2 null for a one-step
// response); the result goes through the averaging into peerMeanPathDelay.
void PTP2_PortDS_T_computeDelay(PTP2_PortDS_T *ds, const PTP2_Time_T *t4, const PTP2_Time_T *t1, i64 correction1,
                                const PTP2_Time_T *t3, const PTP2_Time_T *t2, i64 correction2);
// Five-slot average with outlier rejection; all values nanoseconds x 2^16.
void PTP2_PortDS_T_averageDelay(PTP2_PortDS_T *ds, i64 delay, i64 average, i64 *out);
void PTP2_PortDS_T_setDelayMechanism(PTP2_PortDS_T *ds, u8 mechanism);
void PTP2_PortDS_T_print(const PTP2_PortDS_T *ds);

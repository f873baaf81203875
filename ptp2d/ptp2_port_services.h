#pragma once
// What the port, the state machine and the data sets ask of the clock
// interface with its servo and of the time-stamp queue. Implemented by those
// modules.
#include "kvtptp.h"

struct PTP2_PortDS_T;
struct PTP2_TimeProperties_T;

void PTP2_ClockItf_T_getClockIdentity(u8 id[8]);
u16 PTP2_ClockItf_T_getNumberPorts();
u8 PTP2_ClockItf_T_getTwoStepFlag();
void PTP2_ClockItf_T_getClockQuality(u8 *clockClass, u8 *clockAccuracy, u16 *offsetScaledLogVariance);
void PTP2_ClockItf_T_setDomainNumber(u8 domain);
i8 PTP2_ClockItf_T_getLogMinDelayReqInterval(u16 port);
void PTP2_ClockItf_T_setDelayAsymmetry(i64 scaledNs);
// The stored port members (logAnnounceInterval, announceReceiptTimeout,
// logSyncInterval, delayMechanism, logMinPdelayReqInterval, versionNumber).
void PTP2_ClockItf_T_loadPortDataSet(u16 port, PTP2_PortDS_T *ds);

// Time properties: the UTC record is the leading part of PTP2_TimeProperties_T.
void PTP2_ClockItf_T_getUtcProperties(PTP2_TimeProperties_T *rec);
u8 PTP2_ClockItf_T_getTimeTraceable();
u8 PTP2_ClockItf_T_getFrequencyTraceable();
u8 PTP2_ClockItf_T_getPtpTimescale();
u8 PTP2_ClockItf_T_getTimeSource();

// Oscillator drift handed to the hardware: magnitude in ns and its sign.
u8 PTP2_ClockItf_T_setHwDrift(u64 ns, u8 positive);
i64 PTP2_ClockItf_T_getSavedDrift();

// Servo.
void PTP2_ClockItf_T_resetLoopControl();
// 1 when out is to be applied; out is zero on entry.
u8 PTP2_ClockItf_T_loopControl(PTP2_Time_T *out, const PTP2_Time_T *offset, const PTP2_Time_T *masterNew,
                               const PTP2_Time_T *masterOld, const PTP2_Time_T *slaveNew,
                               const PTP2_Time_T *slaveOld);
void PTP2_ClockItf_T_setOffset(PTP2_Time_T *correction, i8 logSyncInterval);
// 1 when out holds the mean path delay to use; scaled nanoseconds.
u8 PTP2_ClockItf_T_updateMeanPathDelay(i64 *out, i64 current, i64 measured);

// Time-stamp queue: one ageing pass, once a second.
void PTP2_TimestampItf_T_age(u16 port);

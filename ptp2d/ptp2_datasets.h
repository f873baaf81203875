#pragma once
// The clock's data sets: current, default, parent and time properties.
//
// One instance of each lives in the environment. They are written on the main
// thread only and read without a lock by the stack interface's getters, so
// every member is a plain value that is stored as a whole. Identities and
// numbers are held in host order.
#include "kvtptp.h"

struct PTP2_ClockQuality_T {
    u8 clockClass;
    u8 clockAccuracy;
    u16 offsetScaledLogVariance;
};

struct PTP2_CurrentDS_T {
    u16 stepsRemoved;
    i64 offsetFromMaster; // nanoseconds x 2^16
    i64 meanPathDelay;    // nanoseconds x 2^16
    // What the offset computation keeps from one Sync to the next: the
    // master-side arrival time (t1 + mean path delay + corrections) and the
    // slave-side receive time of the last and the previous Sync, and the last
    // master-to-slave difference, which the next Delay_Resp needs.
    PTP2_Time_T lastMasterTime;
    PTP2_Time_T previousMasterTime;
    PTP2_Time_T lastSlaveTime;
    PTP2_Time_T previousSlaveTime;
    PTP2_Time_T lastMasterToSlave;
};

struct PTP2_DefaultDS_T {
    u8 twoStepFlag;
    u16 numberPorts;
    u8 priority1;
    PTP2_ClockQuality_T clockQuality;
    u8 priority2;
    PTP2_CLOCK_IDENTITY clockIdentity;
    u8 domainNumber;
    u8 slaveOnly;
};

struct PTP2_ParentDS_T {
    PTP2_PORT_IDENTITY parentPortIdentity; // port number in host order
    u8 parentStats;
    u16 observedParentOffsetScaledLogVariance;
    i32 observedParentClockPhaseChangeRate;
    u8 grandmasterPriority1;
    PTP2_ClockQuality_T grandmasterClockQuality;
    u8 grandmasterPriority2;
    PTP2_CLOCK_IDENTITY grandmasterIdentity;
};

// The leading five members are also the clock interface's UTC record.
struct PTP2_TimeProperties_T {
    i16 currentUtcOffset;
    u8 leap61;
    u8 leap59;
    u8 currentUtcOffsetValid;
    u8 ptpTimescale;
    u8 timeTraceable;
    u8 frequencyTraceable;
    u8 timeSource;
};

void PTP2_CurrentDS_T_init(PTP2_CurrentDS_T *current);
void PTP2_CurrentDS_T_cleanup(PTP2_CurrentDS_T *current);
void PTP2_CurrentDS_T_print(const PTP2_CurrentDS_T *current);

// Offset from master of one Sync (t2 its receive time, t1 its origin time,
// corrections in scaled nanoseconds), handed to the loop control.
void PTP2_CurrentDS_T_updateOffset(PTP2_CurrentDS_T *current, const PTP2_Time_T *t2, const PTP2_Time_T *t1,
                                   i64 meanPathDelay, i64 correction1, i64 correction2, i8 logSyncInterval);
// Mean path delay of one Delay_Resp (t4 the master's receive time of our
// Delay_Req, t3 our send time, the Delay_Resp's correction in scaled ns).
void PTP2_CurrentDS_T_updateMeanPathDelay(PTP2_CurrentDS_T *current, const PTP2_Time_T *t4, const PTP2_Time_T *t3,
                                          i64 correction);

void PTP2_DefaultDS_T_init(PTP2_DefaultDS_T *def);
void PTP2_DefaultDS_T_cleanup(PTP2_DefaultDS_T *def);
void PTP2_DefaultDS_T_setDomainNumber(PTP2_DefaultDS_T *def, u8 domain);
void PTP2_DefaultDS_T_setClockQuality(PTP2_DefaultDS_T *def, u8 clockClass, u8 clockAccuracy, u16 variance);
void PTP2_DefaultDS_T_print(const PTP2_DefaultDS_T *def);

void PTP2_ParentDS_T_init(PTP2_ParentDS_T *parent, const PTP2_DefaultDS_T *def);
void PTP2_ParentDS_T_cleanup(PTP2_ParentDS_T *parent);
void PTP2_ParentDS_T_print(const PTP2_ParentDS_T *parent);

void PTP2_TimeProperties_T_init(PTP2_TimeProperties_T *tp);
void PTP2_TimeProperties_T_cleanup(PTP2_TimeProperties_T *tp);
void PTP2_TimeProperties_T_print(const PTP2_TimeProperties_T *tp);

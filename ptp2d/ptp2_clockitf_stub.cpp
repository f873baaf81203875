// STUB of the clock interface and its servo, standing in until that module
// lands: the constant answers and in-memory values it starts with, and a
// servo that applies every offset and path delay unfiltered. The clock
// interface module replaces this file.
#include "ptp2_datasets.h"
#include "ptp2_port_ds.h"
#include "ptp2_port_services.h"

#include <cstring>

void PTP2_ClockItf_T_getClockIdentity(u8 id[8]) { std::memset(id, 0, 8); }
u8 PTP2_ClockItf_T_getTwoStepFlag() { return 1; }

void PTP2_ClockItf_T_getClockQuality(u8 *clockClass, u8 *clockAccuracy, u16 *offsetScaledLogVariance)
{
    *clockClass = 255;
    *clockAccuracy = 0xFE;
    *offsetScaledLogVariance = 0xFFFF;
}

void PTP2_ClockItf_T_setDomainNumber(u8) {}
i8 PTP2_ClockItf_T_getLogMinDelayReqInterval(u16) { return 4; }
void PTP2_ClockItf_T_setDelayAsymmetry(i64) {}

// Nothing stored yet: the port keeps the members it has.
void PTP2_ClockItf_T_loadPortDataSet(u16, PTP2_PortDS_T *) {}

void PTP2_ClockItf_T_getUtcProperties(PTP2_TimeProperties_T *rec)
{
    rec->currentUtcOffset = 0;
    rec->leap61 = 0;
    rec->leap59 = 0;
    rec->currentUtcOffsetValid = 0;
}

u8 PTP2_ClockItf_T_getTimeTraceable() { return 0; }
u8 PTP2_ClockItf_T_getFrequencyTraceable() { return 0; }
u8 PTP2_ClockItf_T_getPtpTimescale() { return 1; }
u8 PTP2_ClockItf_T_getTimeSource() { return 0x60; }

u8 PTP2_ClockItf_T_setHwDrift(u64, u8) { return 1; }
i64 PTP2_ClockItf_T_getSavedDrift() { return 0; }

u8 PTP2_ClockItf_T_loopControl(PTP2_Time_T *out, const PTP2_Time_T *offset, const PTP2_Time_T *, const PTP2_Time_T *,
                               const PTP2_Time_T *, const PTP2_Time_T *)
{
    *out = *offset;
    return 1;
}

void PTP2_ClockItf_T_setOffset(PTP2_Time_T *, i8) {}

u8 PTP2_ClockItf_T_updateMeanPathDelay(i64 *out, i64, i64 measured)
{
    *out = measured;
    return 1;
}

// The clock's data sets and the two time computations of the current data set.
#include "ptp2_datasets.h"

#include "ptp2_api.h"
#include "ptp2_port_services.h"
#include "ptp2_debug.h"
#include "ptp2_time.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char *boolText(u8 v) { return v ? "TRUE" : "FALSE"; }

// Converts the scaled interval to a time first, so that it prints in seconds like the other times.
void printTime(const char *name, i64 scaled)
{
    PTP2_Time_T t;
    PTP2_Time_T_fromTimeInterval(&t, &scaled);
    printf("%s: ", name);
    PTP2_Time_T_print(&t);
}

// Reads exactly 8 bytes from id.
void printIdentity(const char *name, const u8 *id)
{
    printf("%s: %02X%02X%02X%02X%02X%02X%02X%02X\n", name, id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7]);
}

// Sum of two corrections from the wire, held at the ends of the range.
i64 addCorrections(i64 a, i64 b)
{
    i64 sum = 0;
    // Two values can overflow only when they have the same sign, so the sign of a tells which end
    // to hold: two large positive corrections give INT64_MAX instead of wrapping to a negative
    // one.
    if (__builtin_add_overflow(a, b, &sum)) {
        return a < 0 ? INT64_MIN : INT64_MAX;
    }
    return sum;
}

void debugTime(const char *text, const PTP2_Time_T *t)
{
    // A time is held as a magnitude with a separate sign flag, so the sign is printed as its own
    // character, and the nanoseconds are padded to nine digits.
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CURRENT_DS, "%s%c%llu.%09us", text, t->positive_ ? '+' : '-',
               (unsigned long long)t->seconds_, t->nanoseconds_);
}

} // namespace

void PTP2_CurrentDS_T_init(PTP2_CurrentDS_T *current)
{
    *current = PTP2_CurrentDS_T{};
    // The times are set up through their own init after the clearing, so that the first
    // updateOffset moves proper start values into the "previous" fields.
    PTP2_Time_T_init(&current->lastMasterTime);
    PTP2_Time_T_init(&current->previousMasterTime);
    PTP2_Time_T_init(&current->lastSlaveTime);
    PTP2_Time_T_init(&current->previousSlaveTime);
    PTP2_Time_T_init(&current->lastMasterToSlave);
}

void PTP2_CurrentDS_T_cleanup(PTP2_CurrentDS_T *) {}

void PTP2_CurrentDS_T_print(const PTP2_CurrentDS_T *current)
{
    printf("*** Current Data set ***\n{\n");
    printf("stepsRemoved: %u\n", current->stepsRemoved);
    printTime("offsetFromMaster", current->offsetFromMaster);
    printTime("meanPathDelay", current->meanPathDelay);
    printf("}\n");
}

// Handles one sync: t1 is the master's send time and t2 the slave's receive time. With t2 - t1 =
// 1500 ns, corrections of 200 ns and a path delay of 1000 ns, lastMasterToSlave becomes 1300 ns
// and the offset 300 ns. The loop control then turns this offset into the correction handed to the
// clock.
void PTP2_CurrentDS_T_updateOffset(PTP2_CurrentDS_T *current, const PTP2_Time_T *t2, const PTP2_Time_T *t1,
                                   i64 meanPathDelay, i64 correction1, i64 correction2, i8 logSyncInterval)
{
    PTP2_Time_T c1;
    PTP2_Time_T_fromTimeInterval(&c1, &meanPathDelay);
    const i64 corrections = addCorrections(correction1, correction2);
    PTP2_Time_T c2;
    PTP2_Time_T_fromTimeInterval(&c2, &corrections);

    // The old value must be saved before it is overwritten; the loop control gets both pairs and
    // can compare how far master and slave moved between two syncs.
    current->previousMasterTime = current->lastMasterTime;
    // The master time is moved on by path delay and corrections to the moment of reception, so it
    // can be compared directly with t2. The next line uses its result as an operand too, which the
    // time functions must allow.
    PTP2_Time_T_add(&current->lastMasterTime, t1, &c1);
    PTP2_Time_T_add(&current->lastMasterTime, &current->lastMasterTime, &c2);
    current->previousSlaveTime = current->lastSlaveTime;
    current->lastSlaveTime = *t2;

    // Kept without the path delay taken off, because updateMeanPathDelay needs the raw one-way
    // difference.
    PTP2_Time_T_subtract(&current->lastMasterToSlave, t2, t1);
    PTP2_Time_T_subtract(&current->lastMasterToSlave, &current->lastMasterToSlave, &c2);
    PTP2_Time_T offset;
    PTP2_Time_T_subtract(&offset, &current->lastMasterToSlave, &c1);

    PTP2_Time_T correction;
    PTP2_Time_T_init(&correction);
    // When the loop control declines, offsetFromMaster and the clock stay as they were, but the
    // stored times and lastMasterToSlave have already moved on to this sync.
    if (!PTP2_ClockItf_T_loopControl(&correction, &offset, &current->lastMasterTime, &current->previousMasterTime,
                                     &current->lastSlaveTime, &current->previousSlaveTime)) {
        return;
    }
    debugTime("CURRENT DS: Offset: ", &offset);
    // The data set records the measured offset, while the clock receives the loop control's
    // output, which may differ from it.
    PTP2_Time_T_toTimeInterval(&offset, &current->offsetFromMaster);
    debugTime("CURRENT DS: Loop control out: ", &correction);
    PTP2_Api_T_applyTimeProperties();
    PTP2_ClockItf_T_setOffset(&correction, logSyncInterval);
}

// Handles one delay request: t3 is the slave's send time and t4 the master's receive time. It
// relies on lastMasterToSlave from the latest updateOffset, so a sync has to come first for a
// meaningful result.
void PTP2_CurrentDS_T_updateMeanPathDelay(PTP2_CurrentDS_T *current, const PTP2_Time_T *t4, const PTP2_Time_T *t3,
                                          i64 correction)
{
    PTP2_Time_T c;
    PTP2_Time_T_fromTimeInterval(&c, &correction);
    PTP2_Time_T delay;
    PTP2_Time_T_subtract(&delay, t4, t3);
    PTP2_Time_T_subtract(&delay, &delay, &c);
    // Adding both directions cancels the clock offset. With 1300 ns to the slave and 700 ns back,
    // the sum of 2000 ns halves to a delay of 1000 ns, though the clocks are 300 ns apart.
    PTP2_Time_T_add(&delay, &delay, &current->lastMasterToSlave);
    PTP2_Time_T_divide(&delay, 2);
    i64 measured = 0;
    PTP2_Time_T_toTimeInterval(&delay, &measured);
    i64 filtered = 0;
    // The clock interface sees the old and the new value and may refuse the measurement; the old
    // mean path delay then stays.
    if (PTP2_ClockItf_T_updateMeanPathDelay(&filtered, current->meanPathDelay, measured)) {
        current->meanPathDelay = filtered;
    }
}

// Takes the clock's own properties from the clock interface, which must therefore be ready before
// this runs. Both priorities start at 128 until they are configured.
void PTP2_DefaultDS_T_init(PTP2_DefaultDS_T *def)
{
    *def = PTP2_DefaultDS_T{};
    def->twoStepFlag = PTP2_ClockItf_T_getTwoStepFlag();
    PTP2_ClockItf_T_getClockIdentity(def->clockIdentity);
    def->numberPorts = PTP2_ClockItf_T_getNumberPorts();
    PTP2_ClockItf_T_getClockQuality(&def->clockQuality.clockClass, &def->clockQuality.clockAccuracy,
                                    &def->clockQuality.offsetScaledLogVariance);
    def->priority1 = 128;
    def->priority2 = 128;
    // Goes through the setter so that the clock interface learns the domain as well.
    PTP2_DefaultDS_T_setDomainNumber(def, 0);
    def->slaveOnly = 0;
}

void PTP2_DefaultDS_T_cleanup(PTP2_DefaultDS_T *) {}

void PTP2_DefaultDS_T_setDomainNumber(PTP2_DefaultDS_T *def, u8 domain)
{
    def->domainNumber = domain;
    PTP2_ClockItf_T_setDomainNumber(domain);
}

// Changes this data set only. The grandmaster quality in the parent data set is a copy made at its
// init and does not follow.
void PTP2_DefaultDS_T_setClockQuality(PTP2_DefaultDS_T *def, u8 clockClass, u8 clockAccuracy, u16 variance)
{
    def->clockQuality.clockClass = clockClass;
    def->clockQuality.clockAccuracy = clockAccuracy;
    def->clockQuality.offsetScaledLogVariance = variance;
}

void PTP2_DefaultDS_T_print(const PTP2_DefaultDS_T *def)
{
    printf("*** Default data set ***\n{\n");
    printf("twoStepFlag: %s\n", boolText(def->twoStepFlag));
    printf("numberPorts: %u\n", def->numberPorts);
    printf("priority1: %u\n", def->priority1);
    printf("clockClass: %u\n", def->clockQuality.clockClass);
    printf("clockAccuracy: 0x%x\n", def->clockQuality.clockAccuracy);
    printf("offsetScaledLogVariance: %u\n", def->clockQuality.offsetScaledLogVariance);
    printf("priority2: %u\n", def->priority2);
    printIdentity("clockIdentity", def->clockIdentity);
    printf("domainNumber: %u\n", def->domainNumber);
    printf("slaveOnly: %s\n", boolText(def->slaveOnly));
    printf("}\n");
}

// Makes the clock its own parent and grandmaster, the state before any better master is known. The
// default data set must be initialised first, since identity, priorities and quality are copied
// from it.
void PTP2_ParentDS_T_init(PTP2_ParentDS_T *parent, const PTP2_DefaultDS_T *def)
{
    *parent = PTP2_ParentDS_T{};
    std::memcpy(parent->parentPortIdentity.clock_identity, def->clockIdentity, sizeof def->clockIdentity);
    parent->parentPortIdentity.port = 0;
    parent->parentStats = 0;
    // The largest 16-bit and signed 32-bit values go with parentStats being false: nothing has
    // been observed about the parent yet.
    parent->observedParentOffsetScaledLogVariance = 0xFFFF;
    parent->observedParentClockPhaseChangeRate = 0x7FFFFFFF;
    parent->grandmasterPriority1 = def->priority1;
    parent->grandmasterClockQuality = def->clockQuality;
    parent->grandmasterPriority2 = def->priority2;
    std::memcpy(parent->grandmasterIdentity, def->clockIdentity, sizeof def->clockIdentity);
}

void PTP2_ParentDS_T_cleanup(PTP2_ParentDS_T *) {}

void PTP2_ParentDS_T_print(const PTP2_ParentDS_T *parent)
{
    printf("*** Parent data set ***\n{\n");
    printIdentity("parentPortIdentity.clockIdentity", parent->parentPortIdentity.clock_identity);
    printf("parentPortIdentity.portNumber: %u\n", parent->parentPortIdentity.port);
    printf("parentStats: %s\n", boolText(parent->parentStats));
    printf("observedParentOffsetScaledLogVariance: %u\n", parent->observedParentOffsetScaledLogVariance);
    printf("observedParentClockPhaseChangeRate: %d\n", parent->observedParentClockPhaseChangeRate);
    printf("grandmasterPriority1: %u\n", parent->grandmasterPriority1);
    printf("grandmasterClockClass: %u\n", parent->grandmasterClockQuality.clockClass);
    printf("grandmasterClockAccuracy: 0x%x\n", parent->grandmasterClockQuality.clockAccuracy);
    printf("grandmasterOffsetScaledLogVariance: %u\n", parent->grandmasterClockQuality.offsetScaledLogVariance);
    printf("grandmasterPriority2: %u\n", parent->grandmasterPriority2);
    printIdentity("grandmasterIdentity", parent->grandmasterIdentity);
    printf("}\n");
}

// Reads the time properties from the clock interface as they are at this moment; later changes
// there do not reach tp by themselves.
void PTP2_TimeProperties_T_init(PTP2_TimeProperties_T *tp)
{
    *tp = PTP2_TimeProperties_T{};
    // Receives the whole structure to fill in, so it has to come after the clearing above.
    PTP2_ClockItf_T_getUtcProperties(tp);
    tp->timeTraceable = PTP2_ClockItf_T_getTimeTraceable();
    tp->frequencyTraceable = PTP2_ClockItf_T_getFrequencyTraceable();
    tp->ptpTimescale = PTP2_ClockItf_T_getPtpTimescale();
    tp->timeSource = PTP2_ClockItf_T_getTimeSource();
}

void PTP2_TimeProperties_T_cleanup(PTP2_TimeProperties_T *) {}

void PTP2_TimeProperties_T_print(const PTP2_TimeProperties_T *tp)
{
    printf("*** Global time Properties data set ***\n{\n");
    printf("currentUtcOffset: %d\n", tp->currentUtcOffset);
    printf("leap61: %s\n", boolText(tp->leap61));
    printf("leap59: %s\n", boolText(tp->leap59));
    printf("currentUtcOffsetValid: %s\n", boolText(tp->currentUtcOffsetValid));
    printf("ptpTimescale: %s\n", boolText(tp->ptpTimescale));
    printf("timeTraceable: %s\n", boolText(tp->timeTraceable));
    printf("frequencyTraceable: %s\n", boolText(tp->frequencyTraceable));
    printf("timeSource: 0x%X\n", tp->timeSource);
    printf("}\n");
}

// Entries of the parts that the engine calls and that are not built yet.
//
// Each entry does nothing but say so, once, in one debug line. The part that
// builds an entry deletes it here when it lands (the linker reports the
// duplicate otherwise); this file goes when it is empty.
#include "ptp2_datasets.h"
#include "ptp2_debug.h"
#include "ptp2_env_parts.h"

#include <cstring>

namespace {

// One line per entry, the first time it is called.
#define PENDING(name)                                                                                                \
    do {                                                                                                             \
        static bool said = false;                                                                                    \
        if (!said) {                                                                                                 \
            said = true;                                                                                             \
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: %s is not built yet\n", name);                    \
        }                                                                                                            \
    } while (0)

} // namespace

// Clock interface.
void PTP2_ClockItf_T_init() { PENDING("PTP2_ClockItf_T_init"); }
u16 PTP2_ClockItf_T_getNumberPorts() { return 1; }
void PTP2_ClockItf_T_setRunning(u8) {}
void PTP2_ClockItf_T_resetNonVolatileStorage() { PENDING("PTP2_ClockItf_T_resetNonVolatileStorage"); }
void PTP2_ClockItf_T_saveDefaultDataSet(const PTP2_DefaultDS_T *) { PENDING("PTP2_ClockItf_T_saveDefaultDataSet"); }
void PTP2_ClockItf_T_savePortDataSet(const PTP2_Port_T *) { PENDING("PTP2_ClockItf_T_savePortDataSet"); }
void PTP2_ClockItf_T_loadDefaultDataSet(PTP2_DefaultDS_T *) { PENDING("PTP2_ClockItf_T_loadDefaultDataSet"); }
void PTP2_ClockItf_T_setUtcProperties(const PTP2_TimeProperties_T *) { PENDING("PTP2_ClockItf_T_setUtcProperties"); }
void PTP2_ClockItf_T_resetLoopControl() { PENDING("PTP2_ClockItf_T_resetLoopControl"); }

// Time-stamp interface and port interface.
void PTP2_TimestampItf_T_init() { PENDING("PTP2_TimestampItf_T_init"); }
void PTP2_TimestampItf_T_cleanup() { PENDING("PTP2_TimestampItf_T_cleanup"); }
void PTP2_TimestampItf_T_destroy() { PENDING("PTP2_TimestampItf_T_destroy"); }
void PTP2_PortItf_T_Init() { PENDING("PTP2_PortItf_T_Init"); }
void PTP2_PortItf_T_reinit() { PENDING("PTP2_PortItf_T_reinit"); }
void PTP2_PortItf_T_exit() { PENDING("PTP2_PortItf_T_exit"); }

// Console and unicast cancel.
void PTP2_Console_T_execute(PTP2_Environment_T *, const char *, u32) { PENDING("PTP2_Console_T_execute"); }
int PTP2_Unicast_T_sendCancel(PTP2_Port_T *, u32)
{
    PENDING("PTP2_Unicast_T_sendCancel");
    return 0;
}

// Clock interface values the spine publishes.
#include "ptp2_spine_parts.h"

void PTP2_ClockItf_T_getStatus(PTP2_ClockItf_Status_T *status)
{
    std::memset(status, 0, sizeof *status);
    PTP2_Time_T_init(&status->offset_from_master);
    PTP2_Time_T_init(&status->path_delay);
    PTP2_Time_T_init(&status->mean_path_delay);
    PTP2_Time_T_init(&status->delay_asymmetry);
    PTP2_Time_T_init(&status->loop_control_input);
}
namespace {
u8 own_clock_class = 255, own_clock_accuracy = 0x31;
}
void PTP2_ClockItf_T_getOwnClockQuality(u8 *clockClass, u8 *clockAccuracy)
{
    *clockClass = own_clock_class;
    *clockAccuracy = own_clock_accuracy;
}
void PTP2_ClockItf_T_setOwnClockQuality(u8 clockClass, u8 clockAccuracy)
{
    own_clock_class = clockClass;
    own_clock_accuracy = clockAccuracy;
}
void PTP2_ClockItf_T_setFixOffset(i32) { PENDING("PTP2_ClockItf_T_setFixOffset"); }
void PTP2_ClockItf_T_setPtpTimescaleFlag(u8) { PENDING("PTP2_ClockItf_T_setPtpTimescaleFlag"); }
void PTP2_ClockItf_T_setTimeSource(u8) { PENDING("PTP2_ClockItf_T_setTimeSource"); }
void PTP2_ClockItf_T_setTimeIsSet() { PENDING("PTP2_ClockItf_T_setTimeIsSet"); }

// HQ filter: off until it lands.
void PTP2_HQFilter_T_getStatus(PTP2_HQFilter_Status_T *status)
{
    std::memset(status, 0, sizeof *status);
    std::memcpy(status->state_text, "init", 5);
}
void PTP2_HQFilter_T_configure(u8, i32, u8) { PENDING("PTP2_HQFilter_T_configure"); }
void PTP2_HQFilter_T_setLimits(double, double) { PENDING("PTP2_HQFilter_T_setLimits"); }

// Mailbox and statistics files, system time.
void check_timescale() { PENDING("check_timescale"); }
void read_refclock_state() { PENDING("read_refclock_state"); }
void check_external_command() { PENDING("check_external_command"); }
void write_ptp_stats() { PENDING("write_ptp_stats"); }
void adjust_system_time() { PENDING("adjust_system_time"); }
void set_initial_time() { PENDING("set_initial_time"); }

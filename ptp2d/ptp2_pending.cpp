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

// Port: without it the environment has no ports.
PTP2_Port_T *PTP2_Port_T_create(PTP2_Environment_T *, u16)
{
    PENDING("PTP2_Port_T_create");
    return nullptr;
}
void PTP2_Port_T_reinit(PTP2_Port_T *, u8) { PENDING("PTP2_Port_T_reinit"); }
void PTP2_Port_T_destroy(PTP2_Port_T *) { PENDING("PTP2_Port_T_destroy"); }
int PTP2_Port_T_post(PTP2_Port_T *, u32, u32)
{
    PENDING("PTP2_Port_T_post");
    return 0;
}
void PTP2_Port_T_processEvents(PTP2_Port_T *) { PENDING("PTP2_Port_T_processEvents"); }
int PTP2_Port_T_receiveFrame(PTP2_Port_T *, PTP2_Message *message)
{
    PENDING("PTP2_Port_T_receiveFrame");
    PTP2_Message_T_free(message);
    return 0;
}
void PTP2_Port_T_timerTick(PTP2_Port_T *) { PENDING("PTP2_Port_T_timerTick"); }
void PTP2_Port_T_computeErbest(PTP2_Port_T *) { PENDING("PTP2_Port_T_computeErbest"); }
void PTP2_Port_T_setEnabled(PTP2_Port_T *, u8) { PENDING("PTP2_Port_T_setEnabled"); }
void PTP2_Port_T_setLogAnnounceInterval(PTP2_Port_T *, i8) { PENDING("PTP2_Port_T_setLogAnnounceInterval"); }
void PTP2_Port_T_setAnnounceReceiptTimeout(PTP2_Port_T *, u8) { PENDING("PTP2_Port_T_setAnnounceReceiptTimeout"); }
void PTP2_Port_T_setLogSyncInterval(PTP2_Port_T *, i8) { PENDING("PTP2_Port_T_setLogSyncInterval"); }
void PTP2_Port_T_setLogMinPdelayReqInterval(PTP2_Port_T *, i8) { PENDING("PTP2_Port_T_setLogMinPdelayReqInterval"); }
void PTP2_Port_T_setDelayMechanism(PTP2_Port_T *, u8) { PENDING("PTP2_Port_T_setDelayMechanism"); }
void PTP2_Port_T_setDelayAsymmetry(PTP2_Port_T *, i64) { PENDING("PTP2_Port_T_setDelayAsymmetry"); }
void PTP2_Port_T_setLogAnnounceIntervalApi(PTP2_Port_T *, i8) { PENDING("PTP2_Port_T_setLogAnnounceIntervalApi"); }
void PTP2_Port_T_setLogSyncIntervalApi(PTP2_Port_T *, i8) { PENDING("PTP2_Port_T_setLogSyncIntervalApi"); }
void PTP2_Port_T_setLogMinDelayReqIntervalApi(PTP2_Port_T *, i8)
{
    PENDING("PTP2_Port_T_setLogMinDelayReqIntervalApi");
}
void PTP2_Port_T_setUnicastMaster(PTP2_Port_T *, const u8 *, const PTP2_PortAddress_T *)
{
    PENDING("PTP2_Port_T_setUnicastMaster");
}
void PTP2_Port_T_requestUnicast(PTP2_Port_T *, u32, i8, u32) { PENDING("PTP2_Port_T_requestUnicast"); }
void PTP2_Port_T_cancelUnicast(PTP2_Port_T *, u32) { PENDING("PTP2_Port_T_cancelUnicast"); }
u16 PTP2_Port_T_getNumber(const PTP2_Port_T *) { return 0; }
u8 PTP2_Port_T_getEnabled(const PTP2_Port_T *) { return 0; }
i8 PTP2_Port_T_getLogAnnounceInterval(const PTP2_Port_T *) { return 1; }
void PTP2_Port_T_getPortIdentity(const PTP2_Port_T *, PTP2_PORT_IDENTITY *identity)
{
    std::memset(identity, 0, sizeof *identity);
}
const PTP2_Message *PTP2_Port_T_getErbest(const PTP2_Port_T *) { return nullptr; }
void PTP2_Port_T_setNetworkProtocol(PTP2_Port_T *, u16) { PENDING("PTP2_Port_T_setNetworkProtocol"); }
u16 PTP2_Port_T_getNetworkProtocol(const PTP2_Port_T *) { return PTP2_UDP_IPV4; }
void PTP2_Port_T_setV1Mode(PTP2_Port_T *, u8) { PENDING("PTP2_Port_T_setV1Mode"); }
u8 PTP2_Port_T_getV1Mode(const PTP2_Port_T *) { return 0; }
u8 PTP2_Port_T_getPortState(const PTP2_Port_T *) { return 0; }
i8 PTP2_Port_T_getLogMinDelayReqInterval(const PTP2_Port_T *) { return 0; }
i8 PTP2_Port_T_getLogSyncInterval(const PTP2_Port_T *) { return 0; }
i8 PTP2_Port_T_getLogMinPdelayReqInterval(const PTP2_Port_T *) { return 0; }
u8 PTP2_Port_T_getAnnounceReceiptTimeout(const PTP2_Port_T *) { return 0; }
u8 PTP2_Port_T_getDelayMechanism(const PTP2_Port_T *) { return 0; }
i64 PTP2_Port_T_getPeerMeanPathDelay(const PTP2_Port_T *) { return 0; }
i64 PTP2_Port_T_getDelayAsymmetry(const PTP2_Port_T *) { return 0; }

// Best master clock updates.
void PTP2_BMC_T_update_M1_M2(PTP2_BMC_T *) { PENDING("PTP2_BMC_T_update_M1_M2"); }
void PTP2_BMC_T_stateDecision(PTP2_BMC_T *, PTP2_Port_T *) { PENDING("PTP2_BMC_T_stateDecision"); }

// Data sets: cleared records until their operations land.
void PTP2_CurrentDS_T_init(PTP2_CurrentDS_T *current) { std::memset(current, 0, sizeof *current); }
void PTP2_CurrentDS_T_cleanup(PTP2_CurrentDS_T *) {}
void PTP2_DefaultDS_T_init(PTP2_DefaultDS_T *def)
{
    PENDING("PTP2_DefaultDS_T_init");
    std::memset(def, 0, sizeof *def);
}
void PTP2_DefaultDS_T_cleanup(PTP2_DefaultDS_T *) {}
void PTP2_DefaultDS_T_setDomainNumber(PTP2_DefaultDS_T *def, u8 domain) { def->domainNumber = domain; }
void PTP2_DefaultDS_T_setClockQuality(PTP2_DefaultDS_T *def, u8 clockClass, u8 clockAccuracy, u16 variance)
{
    def->clockQuality.clockClass = clockClass;
    def->clockQuality.clockAccuracy = clockAccuracy;
    def->clockQuality.offsetScaledLogVariance = variance;
}
void PTP2_ParentDS_T_init(PTP2_ParentDS_T *parent, const PTP2_DefaultDS_T *)
{
    std::memset(parent, 0, sizeof *parent);
}
void PTP2_ParentDS_T_cleanup(PTP2_ParentDS_T *) {}
void PTP2_TimeProperties_T_init(PTP2_TimeProperties_T *tp) { std::memset(tp, 0, sizeof *tp); }
void PTP2_TimeProperties_T_cleanup(PTP2_TimeProperties_T *) {}

// Clock interface.
void PTP2_ClockItf_T_init() { PENDING("PTP2_ClockItf_T_init"); }
int PTP2_ClockItf_T_initHardware()
{
    PENDING("PTP2_ClockItf_T_initHardware");
    return 1;
}
void PTP2_ClockItf_T_reinitHardware() { PENDING("PTP2_ClockItf_T_reinitHardware"); }
void PTP2_ClockItf_T_cleanup() { PENDING("PTP2_ClockItf_T_cleanup"); }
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

int PTP2_ClockItf_T_getTime(PTP2_Time_T *time)
{
    PENDING("PTP2_ClockItf_T_getTime");
    PTP2_Time_T_init(time);
    return 0;
}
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

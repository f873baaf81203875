// The clock interface's own values: identity, time properties, traceability,
// quality, the link state and the stored data-set members.
#include "ptp2_clockitf.h"

#include "kvt_log.h"
#include "kvt_netif.h"
#include "ptp2_api.h"
#include "ptp2_datasets.h"
#include "ptp2_debug.h"
#include "ptp2_port.h"
#include "ptp2_port_ds.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Guards utc_state, so a reader never gets a new offset together with old leap or validity flags.
std::mutex time_properties_lock;
PTP_UTC_STATE utc_state{0, 0};
// Repeats the offset for getUtcOffset, which needs that one number and reads it without taking the
// lock.
std::atomic<i32> utc_offset_copy{0};

// Each value is atomic by itself; values that belong together are loaded one after another, not as
// one snapshot.
std::atomic<u8> frequency_traceable{0}, time_traceable{0}, ptp_timescale{1}, time_source{0x60};
std::atomic<u8> clock_class{255}, clock_accuracy{0x31};
std::atomic<u16> clock_variance{0xFFFF};
std::atomic<u8> link_state{0};

char interface_name[32] = "eth1";
// All zero until getClockIdentity has queried the interface; getPhysicalAddress then reports the
// address found there.
u8 physical_address[6] = {};

// The members management calls non-volatile storage, kept in memory.
struct StoredDataSets {
    // The log fields are exponents of two in seconds: 1 stands for 2 s between messages, 0 for 1
    // s, -3 for 125 ms.
    i8 logAnnounceInterval;
    u8 announceReceiptTimeout;
    i8 logSyncInterval;
    u8 delayMechanism;
    i8 logMinPdelayReqInterval;
    u8 versionNumber;
    u8 priority1, priority2, domainNumber, slaveOnly;
};
// The order must follow the member order of StoredDataSets. With these values an Announce interval
// is 2 s and the receipt timeout 3 intervals, so 6 s.
constexpr StoredDataSets kStoredDefaults = {1, 3, 0, PTP2_E2E, 0, 2, 128, 128, 0, 0};
StoredDataSets stored = kStoredDefaults;

} // namespace

// Puts the servo, the stored members and the description texts in their start state. The
// statements here leave the time properties, quality and link values alone, so those keep what was
// set earlier.
void PTP2_ClockItf_T_init()
{
    PTP2_ClockItf_T_resetLoopControl();
    PTP2_ClockItf_T_resetNonVolatileStorage();
    PTP2_ClockItf_T_initDescription();
}

void PTP2_ClockItf_T_getPhysicalAddress(u16, u8 out[6], u16 *length)
{
    std::memcpy(out, physical_address, 6);
    *length = 6;
}

void PTP2_ClockItf_T_setInterfaceName(const char *name)
{
    // Cuts a longer name to 31 characters plus the terminator. The name takes effect at the next
    // getClockIdentity, which is where the MAC is looked up.
    std::snprintf(interface_name, sizeof interface_name, "%s", name);
}

// Derives the eight-octet identity from the interface's MAC and, as a side effect, refreshes
// physical_address. A caller that wants the physical address must therefore have run this first.
void PTP2_ClockItf_T_getClockIdentity(u8 id[8])
{
    // Remembers that the descriptor was closed on entry; it triggers the open here and the closing
    // log line, which later calls skip.
    const bool opened = PTP2_ClockItf_T_getDeviceFd() < 0;
    if (opened) {
        kvt_log(LOG_WARNING, "Trying to get clock identity before device has been opened");
        PTP2_ClockItf_T_openDevice();
    }
    u8 mac[6] = {};
    int rc = kvt_netif_get_mac(interface_name, mac);
    if (rc < 0) {
        // A failed lookup may have left part of an address behind. Zeroing it gives the fixed
        // identity 00 00 00 FF FE 00 00 00 instead of a random one, and the function still returns
        // normally.
        std::memset(mac, 0, sizeof mac);
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_CLOCK_ITF,
                   "CLOCKITF: Error: get clock identity failed to get valid MAC address from interface %s, rc: %i",
                   interface_name, rc);
    }
    std::memcpy(physical_address, mac, 6);
    // FF FE goes between the two halves of the MAC and no bit is flipped: 02:00:00:12:34:56
    // becomes 02 00 00 FF FE 12 34 56. The log line below skips octets 3 and 4 to print the MAC
    // again.
    const u8 eui64[8] = {mac[0], mac[1], mac[2], 0xFF, 0xFE, mac[3], mac[4], mac[5]};
    std::memcpy(id, eui64, 8);
    if (opened)
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF,
                   "CLOCKITF: Timestamping on Interface %s with MAC-addr %02x:%02x:%02x:%02x:%02x:%02x",
                   interface_name, id[0], id[1], id[2], id[5], id[6], id[7]);
}

// ---- constant answers of this build ----------------------------------------
u16 PTP2_ClockItf_T_getNumberPorts() { return 1; }
u8 PTP2_ClockItf_T_getTwoStepFlag() { return 1; }
// Also an exponent of two: 4 means 2^4 = 16 s.
i8 PTP2_ClockItf_T_getLogMinDelayReqInterval(u16) { return 4; }
// Accepts the drift and reports success without keeping it, which matches getSavedDrift answering
// 0.
u8 PTP2_ClockItf_T_setHwDrift(u64, u8) { return 1; }
i64 PTP2_ClockItf_T_getSavedDrift() { return 0; }
// The domain that management reads back comes from the stored data set, not from this call.
void PTP2_ClockItf_T_setDomainNumber(u8) {}
void PTP2_ClockItf_T_setRunning(u8) {}

void PTP2_ClockItf_T_setDelayAsymmetry(i64 scaledNs)
{
    // The argument counts 1/65536 ns, so 163840 (2.5 ns) is logged as 2. The value is logged and
    // not kept.
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Setting Delay Asymmetry to %d", (int)(scaledNs / 65536));
}

// ---- time properties ----------------------------------------------------------
void PTP2_ClockItf_T_setTimeProperties(i16 offset, u8 leap59, u8 leap61, u8 valid)
{
    // A negative leap second sets both announcement bits, a positive one just the first. If both
    // leap inputs are set, leap61 wins.
    u32 flags = 0;
    if (leap61)
        flags = PTP_FLAG_MSK_LS_ANN;
    else if (leap59)
        flags = PTP_FLAG_MSK_LS_ANN | PTP_FLAG_MSK_LS_ANN_NEG;
    // The UTC offset counts as valid only when its source says so: a master
    // on an arbitrary timescale announces an offset it does not vouch for,
    // and publishing it as valid would put the derived UTC that far off.
    if (valid)
        flags |= PTP_FLAG_MSK_UTC_VALID;
    std::lock_guard<std::mutex> lock(time_properties_lock);
    utc_state.utc_offset = offset;
    utc_state.flags = flags;
    // Stored while the lock is held, so that concurrent writers leave the copy and utc_state with
    // the same offset.
    utc_offset_copy.store(offset);
}

void PTP2_ClockItf_T_setUtcProperties(const PTP2_TimeProperties_T *tp)
{
    PTP2_ClockItf_T_setTimeProperties(tp->currentUtcOffset, tp->leap59, tp->leap61, tp->currentUtcOffsetValid);
}

void PTP2_ClockItf_T_getTimeProperties(PTP_UTC_STATE *out)
{
    std::lock_guard<std::mutex> lock(time_properties_lock);
    *out = utc_state;
}

// Undoes the flag encoding of setTimeProperties. It fills the four UTC members of rec; the
// timescale, traceability and time source members keep what the caller had.
void PTP2_ClockItf_T_getUtcProperties(PTP2_TimeProperties_T *rec)
{
    PTP_UTC_STATE s;
    PTP2_ClockItf_T_getTimeProperties(&s);
    rec->currentUtcOffset = (i16)s.utc_offset;
    rec->leap61 = 0;
    rec->leap59 = 0;
    // The NEG bit has to be tested first: a leap59 announcement carries the plain announcement bit
    // too and would otherwise be read as leap61.
    if (s.flags & PTP_FLAG_MSK_LS_ANN_NEG)
        rec->leap59 = 1;
    else if (s.flags & PTP_FLAG_MSK_LS_ANN)
        rec->leap61 = 1;
    rec->currentUtcOffsetValid = (s.flags & PTP_FLAG_MSK_UTC_VALID) ? 1 : 0;
}

i16 PTP2_ClockItf_T_getUtcOffset() { return (i16)utc_offset_copy.load(); }

// ---- traceability, quality, link -------------------------------------------------
u8 PTP2_ClockItf_T_getFrequencyTraceable() { return frequency_traceable.load(); }
void PTP2_ClockItf_T_setFrequencyTraceable(u8 on) { frequency_traceable.store(on); }
u8 PTP2_ClockItf_T_getTimeTraceable() { return time_traceable.load(); }
void PTP2_ClockItf_T_setTimeTraceable(u8 on) { time_traceable.store(on); }
u8 PTP2_ClockItf_T_getPtpTimescale() { return ptp_timescale.load(); }
// Does the same store as setPtpTimescaleFlag, but reports a result, which is always 1.
u8 PTP2_ClockItf_T_setPtpTimescale(u8 on)
{
    ptp_timescale.store(on);
    return 1;
}
void PTP2_ClockItf_T_setPtpTimescaleFlag(u8 on) { ptp_timescale.store(on); }
u8 PTP2_ClockItf_T_getTimeSource() { return time_source.load(); }
void PTP2_ClockItf_T_setTimeSource(u8 source) { time_source.store(source); }
// A master whose time was set from the system clock: its time can be traced.
void PTP2_ClockItf_T_setTimeIsSet() { time_traceable.store(1); }

void PTP2_ClockItf_T_getClockQuality(u8 *clockClass, u8 *clockAccuracy, u16 *offsetScaledLogVariance)
{
    *clockClass = clock_class.load();
    *clockAccuracy = clock_accuracy.load();
    *offsetScaledLogVariance = clock_variance.load();
}
void PTP2_ClockItf_T_getOwnClockQuality(u8 *clockClass, u8 *clockAccuracy)
{
    *clockClass = clock_class.load();
    *clockAccuracy = clock_accuracy.load();
}
void PTP2_ClockItf_T_setOffsetScaledLogVariance(u16 variance) { clock_variance.store(variance); }
// Sets class and accuracy; the variance has its own setter and stays as it is.
void PTP2_ClockItf_T_setOwnClockQuality(u8 clockClass, u8 clockAccuracy)
{
    clock_class.store(clockClass);
    clock_accuracy.store(clockAccuracy);
}

void PTP2_ClockItf_T_setLinkState(u8 up) { link_state.store(up); }
u8 PTP2_ClockItf_T_getLinkState() { return link_state.load(); }

// ---- stored data sets -----------------------------------------------------------
void PTP2_ClockItf_T_resetNonVolatileStorage() { stored = kStoredDefaults; }

// Overwrites just the six members that are stored and leaves the rest of the port's data set
// alone. The port number is ignored because there is one port and one stored set.
void PTP2_ClockItf_T_loadPortDataSet(u16, PTP2_PortDS_T *ds)
{
    ds->logAnnounceInterval = stored.logAnnounceInterval;
    ds->announceReceiptTimeout = stored.announceReceiptTimeout;
    ds->logSyncInterval = stored.logSyncInterval;
    ds->delayMechanism = stored.delayMechanism;
    ds->logMinPdelayReqInterval = stored.logMinPdelayReqInterval;
    ds->versionNumber = stored.versionNumber;
}

void PTP2_ClockItf_T_storePortDataSet(u16, const PTP2_PortDS_T *ds)
{
    stored.logAnnounceInterval = ds->logAnnounceInterval;
    stored.announceReceiptTimeout = ds->announceReceiptTimeout;
    stored.logSyncInterval = ds->logSyncInterval;
    stored.delayMechanism = ds->delayMechanism;
    stored.logMinPdelayReqInterval = ds->logMinPdelayReqInterval;
    stored.versionNumber = ds->versionNumber;
}

// Port 1 is the sole port, as getNumberPorts says.
void PTP2_ClockItf_T_savePortDataSet(const PTP2_Port_T *port) { PTP2_ClockItf_T_storePortDataSet(1, &port->portDS_); }

// Fills four members; the others in def, such as any identity or quality, must come from
// elsewhere.
void PTP2_ClockItf_T_loadDefaultDataSet(PTP2_DefaultDS_T *def)
{
    def->priority1 = stored.priority1;
    def->priority2 = stored.priority2;
    def->domainNumber = stored.domainNumber;
    def->slaveOnly = stored.slaveOnly;
}

void PTP2_ClockItf_T_storeDefaultDataSet(const PTP2_DefaultDS_T *def)
{
    stored.priority1 = def->priority1;
    stored.priority2 = def->priority2;
    stored.domainNumber = def->domainNumber;
    stored.slaveOnly = def->slaveOnly;
}

void PTP2_ClockItf_T_saveDefaultDataSet(const PTP2_DefaultDS_T *def) { PTP2_ClockItf_T_storeDefaultDataSet(def); }

// ---- delays for management and the servo ---------------------------------------
u8 PTP2_ClockItf_T_getPathDelay(i64 *scaledNs)
{
    // Chooses the delay that fits port 1's mechanism: end-to-end reads the clock's mean path
    // delay, any other value the peer delay. If the mechanism cannot be read, the result is 0 and
    // scaledNs is not written.
    u8 mechanism = 0;
    if (!PTP2_Api_T_getDelayMechanism(1, &mechanism))
        return 0;
    if (mechanism == PTP2_E2E)
        return (u8)PTP2_Api_T_getMeanPathDelay(scaledNs);
    return (u8)PTP2_Api_T_getPeerMeanPathDelay(1, scaledNs);
}

u8 PTP2_ClockItf_T_getMeanPathDelay(PTP2_Time_T *out)
{
    // Starts at zero so that the conversion below has a defined input even when getPathDelay fails
    // early. The caller must check the result, since a delay of zero alone does not tell failure
    // from success.
    i64 scaled = 0;
    u8 ok = PTP2_ClockItf_T_getPathDelay(&scaled);
    PTP2_Time_T_fromTimeInterval(out, &scaled);
    return ok;
}

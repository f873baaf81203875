// Port data set: initial values, randomised intervals, peer delay.
#include "ptp2_port_ds.h"

#include "ptp2_port_services.h"
#include "ptp2_debug.h"
#include "ptp2_fsm.h"
#include "ptp2_message.h"
#include "ptp2_time.h"

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Keeps a port's timing settings and turns Pdelay timestamps into a filtered peer delay, in
// nanoseconds times 2^16. PTP2_PortDS_T_init resets the record and seeds rand(), which the
// randomised interval and timeout functions draw on. PTP2_PortDS_T_computeDelay checks the time
// differences, halves the corrected sum and passes it to PTP2_PortDS_T_averageDelay, which fills
// the sample slots first and afterwards filters outliers. Samples, ring index and outlier count
// live in the data set, so one record can filter only one delay at a time.
constexpr i64 SCALE = 65536; // 2^16: scaled nanoseconds per nanosecond
constexpr i64 NS_PER_SECOND = 1000000000;
// Either difference of a Pdelay exchange is taken from 0 up to this many whole seconds.
constexpr u64 MAX_DIFFERENCE_SECONDS = 10;
constexpr u8 MAX_OUTLIERS = 4;

bool portDsInfo() { return PTP2_Debug_isEnabled(PTP2_DBG_INFO | PTP2_CAT_PORT_DS) != 0; }

// Draws from about half to one and a half times the nominal interval, in 10 ms steps, so the mean
// stays near nominal. For t = 1000 the result is 500 to 1500 ms. The + 1 keeps the modulus nonzero
// when t is below 10, and the 64-bit sum cannot wrap before it is saturated.
u32 randomInterval(i8 logInterval)
{
    const u32 t = PTP2_logIntervalToMs(logInterval);
    return PTP2_PortDS_T_saturateMs((u64)(t / 2) + 10u * (u64)((u32)rand() % (t / 10 + 1)));
}

// A difference of the exchange in scaled nanoseconds, or false when it lies
// outside [0 s, 11 s).
bool difference(const PTP2_Time_T *later, const PTP2_Time_T *earlier, const char *line, i64 *scaled)
{
    PTP2_Time_T d;
    PTP2_Time_T_subtract(&d, later, earlier);
    if (!d.positive_ || d.seconds_ > MAX_DIFFERENCE_SECONDS) {
        PTP2_DEBUG(PTP2_DBG_WARNING | PTP2_CAT_PORT_DS, "%s", line);
        return false;
    }
    PTP2_Time_T_toTimeInterval(&d, scaled);
    return true;
}

// Halves a 128-bit sum and brings it back into the scaled range: the
// corrections come from the wire and may be anything.
i64 halfClamped(__int128 sum)
{
    const __int128 half = sum / 2;
    if (half > (__int128)INT64_MAX) {
        return INT64_MAX;
    }
    if (half < (__int128)INT64_MIN) {
        return INT64_MIN;
    }
    return (i64)half;
}

} // namespace

void PTP2_PortDS_T_init(PTP2_PortDS_T *ds, u16 portNumber)
{
    *ds = PTP2_PortDS_T{};
    PTP2_ClockItf_T_getClockIdentity(ds->portIdentity.clock_identity);
    ds->portIdentity.port = portNumber;
    ds->portState = PTP2_STATE_INITIALIZING;
    ds->logMinDelayReqInterval = PTP2_ClockItf_T_getLogMinDelayReqInterval(portNumber);
    ds->logAnnounceInterval = 1;
    ds->announceReceiptTimeout = 3;
    ds->logSyncInterval = 0;
    ds->delayMechanism = PTP2_E2E;
    ds->logMinPdelayReqInterval = 0;
    ds->versionNumber = 2;
    srand((unsigned)time(nullptr));
}

void PTP2_PortDS_T_cleanup(PTP2_PortDS_T *) {}

u32 PTP2_PortDS_T_randomDelayReqInterval(const PTP2_PortDS_T *ds)
{
    return randomInterval(ds->logMinDelayReqInterval);
}

u32 PTP2_PortDS_T_randomPdelayReqInterval(const PTP2_PortDS_T *ds)
{
    return randomInterval(ds->logMinPdelayReqInterval);
}

u32 PTP2_PortDS_T_announceReceiptTimeoutMs(const PTP2_PortDS_T *ds)
{
    // Adds zero or one whole interval at random: a timeout of 3 with a 2000 ms interval gives 6000
    // or 8000 ms.
    const u64 intervals = (u64)ds->announceReceiptTimeout + (u32)rand() % 2;
    return PTP2_PortDS_T_saturateMs(intervals * PTP2_logIntervalToMs(ds->logAnnounceInterval));
}

// With all four times, the delay is ((t4 - t1) - (t3 - t2) - corrections) / 2: 300 ns and 100 ns
// without corrections give 100 ns. If t3 or t2 is null, only t4 - t1 and correction1 count. A
// rejected difference returns early and leaves the stored delay and the filter untouched.
void PTP2_PortDS_T_computeDelay(PTP2_PortDS_T *ds, const PTP2_Time_T *t4, const PTP2_Time_T *t1, i64 correction1,
                                const PTP2_Time_T *t3, const PTP2_Time_T *t2, i64 correction2)
{
    i64 d1 = 0;
    if (!difference(t4, t1, "PORT DS: T4 -T1 is negative", &d1)) {
        return;
    }
    i64 delay = 0;
    if (t3 == nullptr || t2 == nullptr) {
        delay = halfClamped((__int128)d1 - correction1);
    } else {
        i64 d2 = 0;
        if (!difference(t3, t2, "PORT DS: T3 -T2 is negative", &d2)) {
            return;
        }
        // Widened before adding, since two corrections near the 64-bit limits would overflow when
        // summed.
        delay = halfClamped((__int128)d1 - d2 - ((__int128)correction1 + correction2));
    }
    PTP2_PortDS_T_averageDelay(ds, delay, ds->peerMeanPathDelay, &ds->peerMeanPathDelay);
}

void PTP2_PortDS_T_averageDelay(PTP2_PortDS_T *ds, i64 delay, i64 average, i64 *out)
{
    const i64 a = PTP2_llabs(delay);
    // Until the slots are full, the newest magnitude itself becomes the result, with no averaging
    // or outlier check.
    if (ds->fillCount < PTP2_PORT_DS_DELAY_SLOTS) {
        ds->delaySamples[ds->fillCount++] = a;
        *out = a;
        return;
    }
    const i64 aNs = a / SCALE;
    // More than one second is dropped outright: the average stays as it was and the outlier count
    // restarts.
    if (aNs > NS_PER_SECOND) {
        ds->outlierCount = 0;
        return;
    }
    const i64 averageNs = average / SCALE;
    // Both lie within a few seconds here, so the difference cannot overflow.
    const i64 dNs = PTP2_llabs(average - a) / SCALE;
    if (portDsInfo()) {
        printf("PORT DS: Current average delay: %llins\n", (long long)averageNs);
        printf("PORT DS: Current delay: %llins\n", (long long)aNs);
        printf("PORT DS: Current difference: %llins\n", (long long)dNs);
    }
    // The tolerance doubles with each counted outlier: 100, 200, 400, 800, then 1600 ns. With an
    // average of 5000 ns and no outliers counted, 5100 ns is accepted and 5101 ns is not.
    if (aNs / NS_PER_SECOND > averageNs / NS_PER_SECOND || dNs > (i64)(100 << ds->outlierCount)) {
        if (ds->outlierCount < MAX_OUTLIERS) {
            ++ds->outlierCount;
        } else {
            // Five in a row: the path has changed, take the new value at once.
            ds->outlierCount = 0;
            *out = delay;
        }
        return;
    }
    // An accepted sample takes back one step instead of clearing the count, so a 400 ns tolerance
    // narrows to 200 ns.
    if (ds->outlierCount > 0) {
        --ds->outlierCount;
    }
    ds->delaySamples[ds->sampleIndex] = a;
    // The index moves only once the slots are full, so it points at the oldest sample, the next to
    // be replaced.
    ds->sampleIndex = (u8)((ds->sampleIndex + 1) % PTP2_PORT_DS_DELAY_SLOTS);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_PORT_DS, "PORT DS: Calculating new average delay");
    i64 sum = 0;
    for (i64 sample : ds->delaySamples) {
        sum += sample;
        if (portDsInfo()) {
            printf("PORT DS: %llins\n", (long long)(sample / SCALE));
        }
    }
    *out = sum / PTP2_PORT_DS_DELAY_SLOTS;
    if (portDsInfo()) {
        printf("PORT DS: New average delay: %llins\n", (long long)(*out / SCALE));
    }
}

void PTP2_PortDS_T_setDelayMechanism(PTP2_PortDS_T *ds, u8 mechanism)
{
    ds->delayMechanism = mechanism;
    // Zeroing fillCount is enough to retire the old samples, because the slots are refilled before
    // they are averaged again. Other mechanisms keep the delay and filter state.
    if (mechanism == PTP2_E2E) {
        ds->peerMeanPathDelay = 0;
        ds->sampleIndex = 0;
        ds->fillCount = 0;
        ds->outlierCount = 0;
    }
}

void PTP2_PortDS_T_print(const PTP2_PortDS_T *ds)
{
    const u8 *id = ds->portIdentity.clock_identity;
    printf("*** Port data set ***\n");
    printf("portIdentity: %02X%02X%02X%02X%02X%02X%02X%02X-%u\n", id[0], id[1], id[2], id[3], id[4], id[5], id[6],
           id[7], ds->portIdentity.port);
    printf("portState: %s\n", PTP2_FSM_T_stateName(ds->portState));
    printf("logMinDelayReqInterval: %d\n", ds->logMinDelayReqInterval);
    printf("peerMeanPathDelay: %lldns\n", (long long)(ds->peerMeanPathDelay / SCALE));
    printf("logAnnounceInterval: %d\n", ds->logAnnounceInterval);
    printf("announceReceiptTimeout: %u\n", ds->announceReceiptTimeout);
    printf("logSyncInterval: %d\n", ds->logSyncInterval);
    // Any value other than PTP2_E2E prints as P2P.
    printf("delayMechanism: %s\n", ds->delayMechanism == PTP2_E2E ? "E2E" : "P2P");
    printf("logMinPdelayReqInterval: %d\n", ds->logMinPdelayReqInterval);
    printf("versionNumber: %u\n", ds->versionNumber);
}

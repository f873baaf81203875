/*
 * Puts a functional interface in front of the one PTP2 environment of the process. Setters built
 * on portSetter and clockSetter write to the environment directly until the stack runs; after that
 * they post an event, which takes effect when PTP2_Api_T_processEvents drains the queue. Getters
 * copy values out under data_lock, which the drain holds too. The expected order is init,
 * configuration, setRunning(1), repeated processEvents, then exit; before init the calls that need
 * the environment refuse with 0, a null pointer or PTP2_TIMER_NEVER.
 */
#include "ptp2_api.h"

#include "ptp2_debug.h"
#include "ptp2_tick_pacer.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

PTP2_Environment_T environment;
std::atomic<u8> initialised{0};
std::atomic<u8> running{0};
// Starts at 0, so PTP2_Api_T_setLinkState reports every link as down until this flag has been set.
std::atomic<u8> stored_link_flag{0};

// The main thread holds it while it drains the queue, the only time the data
// sets change once the stack runs; getters on other threads take it for
// their copy. Recursive: handlers on the main thread read through the getters.
std::recursive_mutex data_lock;
using DataLock = std::lock_guard<std::recursive_mutex>;

bool isInitialised() { return initialised.load() != 0; }
bool isRunning() { return running.load() != 0 && isInitialised(); }

PTP2_Port_T *findPort(u16 n) { return PTP2_Environment_T_getPort(&environment, n); }

int post(u32 code, u16 port, u32 value)
{
    // Carries a port number and 32 bits. Wider values need PTP2_EnvEvent_T_setValue64 or a heap
    // payload, as further below.
    PTP2_EnvEvent_T event;
    PTP2_EnvEvent_T_init(&event, code);
    event.port_number_ = port;
    event.value_ = value;
    return PTP2_Api_T_postEvent(&event);
}

// A setter of a port member: post while running, else apply to the port.
template <typename Apply> int portSetter(u32 code, u16 n, u32 value, Apply apply)
{
    if (!isInitialised())
        return 0;
    // The port number is not looked up on this path: 1 means that the event was queued, not that
    // the port exists or the value has been applied.
    if (isRunning())
        return post(code, n, value);
    PTP2_Port_T *port = findPort(n);
    if (!port)
        return 0;
    apply(port);
    return 1;
}

// A setter of a clock member.
template <typename Apply> int clockSetter(u32 code, u32 value, Apply apply)
{
    if (!isInitialised())
        return 0;
    // Port number 0 stands in the event because the value belongs to the clock and not to a port.
    if (isRunning())
        return post(code, 0, value);
    apply();
    return 1;
}

// Applies read to port n and stores the result in out. Failure, for lack of init, port or out,
// returns 0 and leaves out unchanged.
template <typename T, typename Read> int portGetter(u16 n, T *out, Read read)
{
    if (!isInitialised() || !out)
        return 0;
    // Taken before the port lookup, so that lookup and read fall between two drains.
    DataLock lock(data_lock);
    PTP2_Port_T *port = findPort(n);
    if (!port)
        return 0;
    *out = read(port);
    return 1;
}

// The counterpart for values of the clock: read gets the whole environment and picks the member.
template <typename T, typename Read> int clockGetter(T *out, Read read)
{
    if (!isInitialised() || !out)
        return 0;
    DataLock lock(data_lock);
    *out = read(environment);
    return 1;
}

// Posts an event that carries a heap payload; the payload is freed when the
// queue refuses it.
int postWithPayload(u32 code, u16 port, const void *payload, u32 size)
{
    // The callers build their payload on the stack, which is gone by the time the event is served,
    // so the event needs a block of its own.
    void *block = PTP2_EnvEvent_T_allocPayload(size);
    if (!block)
        return 0;
    std::memcpy(block, payload, size);
    PTP2_EnvEvent_T event;
    PTP2_EnvEvent_T_init(&event, code);
    event.port_number_ = port;
    event.payload_ = block;
    // Once the post has succeeded the block belongs to the event and must not be touched or freed
    // here.
    if (PTP2_Api_T_postEvent(&event))
        return 1;
    PTP2_EnvEvent_T_freePayload(block);
    return 0;
}

} // namespace

int PTP2_Api_T_init(u16 key)
{
    // A repeated init does not touch the running data sets from the calling thread; it leaves a
    // request, and 1 means only that the request was made. key is used on this path alone.
    if (isInitialised()) {
        PTP2_Environment_T_requestInit(&environment, key);
        PTP2_TickPacer_eventQueued(); // served at the next tick, as an event
        return 1;
    }
    int ok = PTP2_Environment_T_init(&environment);
    initialised.store(1);
    return ok;
}

void PTP2_Api_T_exit()
{
    if (!isInitialised())
        return;
    // Cleared before the teardown so that PTP2_Api_T_postEvent refuses new events from here on;
    // initialised follows last.
    running.store(0);
    PTP2_Environment_T_exit(&environment);
    initialised.store(0);
}

int PTP2_Api_T_processEvents()
{
    if (!isInitialised())
        return 0;
    // Held for the whole drain, so getters on other threads wait until all of it is done and never
    // see a data set halfway through a change.
    DataLock lock(data_lock);
    PTP2_Environment_T_processEvents(&environment);
    return 1;
}

u32 PTP2_Api_T_ticksToExpiry()
{
    if (!isInitialised())
        return PTP2_TIMER_NEVER;
    DataLock lock(data_lock);
    return PTP2_Environment_T_ticksToExpiry(&environment);
}

int PTP2_Api_T_setRunning(u8 on)
{
    if (!isInitialised())
        return 0;
    // The flag goes up before the clock interface is told and comes down after it, so the
    // interface hears of both changes while events can still be posted.
    if (on) {
        running.store(on);
        PTP2_ClockItf_T_setRunning(on);
    } else {
        PTP2_ClockItf_T_setRunning(0);
        running.store(0);
    }
    return 1;
}

int PTP2_Api_T_isRunning() { return isRunning() ? 1 : 0; }

int PTP2_Api_T_postEvent(const PTP2_EnvEvent_T *event)
{
    // Nothing is queued before setRunning(1) or after setRunning(0). On a 0 from here or from the
    // queue, a payload of the event is still the caller's to free.
    if (!isRunning())
        return 0;
    if (!PTP2_QS_push(event))
        return 0;
    // Ticks come from the timer thread itself; anything else is served at
    // the next tick, which the pacer must not sleep through.
    if (event->code_ != PTP2_ENVEV_TIMER_TICK)
        PTP2_TickPacer_eventQueued();
    return 1;
}

// Gives access without data_lock, which code outside cannot take, so once the stack runs the
// pointer belongs on the thread that drains the queue.
PTP2_Environment_T *PTP2_Api_T_getEnvironment() { return isInitialised() ? &environment : nullptr; }

void PTP2_Api_T_setStoredLinkFlag(u8 up) { stored_link_flag.store(up); }
u8 PTP2_Api_T_getStoredLinkFlag() { return stored_link_flag.load(); }

int PTP2_Api_T_enablePort(u16 n, u8 enable)
{
    // The lambda runs only on the direct path and before portSetter returns, which is why
    // capturing the arguments by reference works here and in the setters below.
    return portSetter(PTP2_ENVEV_ENABLE_PORT, n, enable, [&](PTP2_Port_T *p) { PTP2_Port_T_setEnabled(p, enable); });
}

int PTP2_Api_T_setLinkState(u16 n, u8 up)
{
    if (!isInitialised())
        return 0;
    // There is no direct path: before the stack runs the post is refused and the result is 0. With
    // the stored flag at 0, an up of 1 is posted as 0.
    return post(PTP2_ENVEV_LINK_STATE, n, (up && PTP2_Api_T_getStoredLinkFlag()) ? 1 : 0);
}

int PTP2_Api_T_setNetworkProtocol(u16 n, u16 protocol)
{
    return portSetter(PTP2_ENVEV_SET_NETWORK_PROTOCOL, n, protocol,
                      [&](PTP2_Port_T *p) { PTP2_Port_T_setNetworkProtocol(p, protocol); });
}

int PTP2_Api_T_setPriority1(u8 priority)
{
    return clockSetter(PTP2_ENVEV_SET_PRIORITY1, priority, [&] { environment.default_ds_.priority1 = priority; });
}

int PTP2_Api_T_setPriority2(u8 priority)
{
    return clockSetter(PTP2_ENVEV_SET_PRIORITY2, priority, [&] { environment.default_ds_.priority2 = priority; });
}

int PTP2_Api_T_setDomainNumber(u8 domain)
{
    return clockSetter(PTP2_ENVEV_SET_DOMAIN, domain,
                       [&] { PTP2_DefaultDS_T_setDomainNumber(&environment.default_ds_, domain); });
}

int PTP2_Api_T_setSlaveOnly(u8 slaveOnly)
{
    return clockSetter(PTP2_ENVEV_SET_SLAVE_ONLY, slaveOnly, [&] { environment.default_ds_.slaveOnly = slaveOnly; });
}

int PTP2_Api_T_setClockQuality(u8 clockClass, u8 clockAccuracy, u16 variance)
{
    // Packs the three values into the event's 32 bits: class 6, accuracy 0x21 and variance 0x4E5D
    // give 0x06214E5D. The casts come first because a class of 128 or more, promoted to int, would
    // not fit after the shift by 24.
    u32 value = (u32)clockClass << 24 | (u32)clockAccuracy << 16 | variance;
    return clockSetter(PTP2_ENVEV_SET_CLOCK_QUALITY, value, [&] {
        PTP2_DefaultDS_T_setClockQuality(&environment.default_ds_, clockClass, clockAccuracy, variance);
    });
}

int PTP2_Api_T_setLogAnnounceInterval(u16 n, i8 interval)
{
    // Widened through i32 so that the sign is kept: -3 travels as 0xFFFFFFFD, and its low byte is
    // still -3.
    return portSetter(PTP2_ENVEV_SET_LOG_ANNOUNCE_INTERVAL, n, (u32)(i32)interval,
                      [&](PTP2_Port_T *p) { PTP2_Port_T_setLogAnnounceInterval(p, interval); });
}

int PTP2_Api_T_setPortLogAnnounceInterval(u16 n, i8 interval)
{
    // Posts the same event as PTP2_Api_T_setLogAnnounceInterval, so the two differ only before the
    // stack runs, when this one goes through the port's Api variant.
    return portSetter(PTP2_ENVEV_SET_LOG_ANNOUNCE_INTERVAL, n, (u32)(i32)interval,
                      [&](PTP2_Port_T *p) { PTP2_Port_T_setLogAnnounceIntervalApi(p, interval); });
}

int PTP2_Api_T_setAnnounceReceiptTimeout(u16 n, u8 timeout)
{
    return portSetter(PTP2_ENVEV_SET_ANNOUNCE_RECEIPT_TIMEOUT, n, timeout,
                      [&](PTP2_Port_T *p) { PTP2_Port_T_setAnnounceReceiptTimeout(p, timeout); });
}

int PTP2_Api_T_setLogSyncInterval(u16 n, i8 interval)
{
    return portSetter(PTP2_ENVEV_SET_LOG_SYNC_INTERVAL, n, (u32)(i32)interval,
                      [&](PTP2_Port_T *p) { PTP2_Port_T_setLogSyncInterval(p, interval); });
}

int PTP2_Api_T_setPortLogSyncInterval(u16 n, i8 interval)
{
    // As with the announce interval, only the direct path differs from
    // PTP2_Api_T_setLogSyncInterval.
    return portSetter(PTP2_ENVEV_SET_LOG_SYNC_INTERVAL, n, (u32)(i32)interval,
                      [&](PTP2_Port_T *p) { PTP2_Port_T_setLogSyncIntervalApi(p, interval); });
}

int PTP2_Api_T_setLogMinDelayReqInterval(u16 n, i8 interval)
{
    return portSetter(PTP2_ENVEV_SET_LOG_MIN_DELAY_REQ_INTERVAL, n, (u32)(i32)interval,
                      [&](PTP2_Port_T *p) { PTP2_Port_T_setLogMinDelayReqIntervalApi(p, interval); });
}

int PTP2_Api_T_setLogMinPdelayReqInterval(u16 n, i8 interval)
{
    return portSetter(PTP2_ENVEV_SET_LOG_MIN_PDELAY_REQ_INTERVAL, n, (u32)(i32)interval,
                      [&](PTP2_Port_T *p) { PTP2_Port_T_setLogMinPdelayReqInterval(p, interval); });
}

int PTP2_Api_T_setDelayMechanism(u16 n, u8 mechanism)
{
    return portSetter(PTP2_ENVEV_SET_DELAY_MECHANISM, n, mechanism,
                      [&](PTP2_Port_T *p) { PTP2_Port_T_setDelayMechanism(p, mechanism); });
}

int PTP2_Api_T_setV1HwCompatibility(u16 n, u8 mode)
{
    return portSetter(PTP2_ENVEV_SET_V1_HW_COMPATIBILITY, n, mode,
                      [&](PTP2_Port_T *p) { PTP2_Port_T_setV1Mode(p, mode); });
}

int PTP2_Api_T_setDelayAsymmetry(u16 n, i64 asymmetry)
{
    if (!isInitialised())
        return 0;
    // Written out instead of using portSetter, whose event value has only 32 bits; the asymmetry
    // needs 64.
    if (isRunning()) {
        PTP2_EnvEvent_T event;
        PTP2_EnvEvent_T_init(&event, PTP2_ENVEV_SET_DELAY_ASYMMETRY);
        event.port_number_ = n;
        PTP2_EnvEvent_T_setValue64(&event, asymmetry);
        return PTP2_Api_T_postEvent(&event);
    }
    PTP2_Port_T *port = findPort(n);
    if (!port)
        return 0;
    PTP2_Port_T_setDelayAsymmetry(port, asymmetry);
    return 1;
}

int PTP2_Api_T_resetNonVolatileStorage()
{
    // While the stack runs this only queues the request, so a 1 does not yet mean that the storage
    // has been reset.
    return clockSetter(PTP2_ENVEV_RESET_NVM, 0, [] { PTP2_Environment_T_resetNonVolatileStorage(&environment); });
}

int PTP2_Api_T_saveInNonVolatileStorage()
{
    return clockSetter(PTP2_ENVEV_SAVE_NVM, 0, [] { PTP2_Environment_T_saveInNonVolatileStorage(&environment); });
}

int PTP2_Api_T_setUnicastMaster(u16 n, const u8 clockIdentity[8], const PTP2_PortAddress_T *address)
{
    // Works only while the stack runs, since there is no direct path to the port here.
    if (!isRunning() || !clockIdentity || !address)
        return 0;
    u8 payload[PTP2_API_UNICAST_MASTER_PAYLOAD];
    static_assert(sizeof payload == 8 + sizeof(PTP2_PortAddress_T), "identity and address record");
    // The identity takes bytes 0 to 7 and the address record starts at byte 8; whoever serves the
    // event must read the same layout.
    std::memcpy(payload, clockIdentity, 8);
    std::memcpy(payload + 8, address, sizeof *address);
    return postWithPayload(PTP2_ENVEV_SET_UNICAST_MASTER, n, payload, sizeof payload);
}

int PTP2_Api_T_requestUnicastTransmission(u16 n, u32 messageType, i8 logInterMessagePeriod, u32 duration)
{
    if (!isRunning())
        return 0;
    u8 payload[PTP2_API_REQUEST_UNICAST_PAYLOAD];
    // Packed without padding, in host byte order: message type at 0, period at 4, duration at 5 to
    // 8. memcpy is needed because offset 5 is not aligned for a u32.
    std::memcpy(payload, &messageType, 4);
    std::memcpy(payload + 4, &logInterMessagePeriod, 1);
    std::memcpy(payload + 5, &duration, 4);
    return postWithPayload(PTP2_ENVEV_REQUEST_UNICAST, n, payload, sizeof payload);
}

int PTP2_Api_T_cancelUnicastTransmission(u16 n, u32 messageType)
{
    if (!isInitialised())
        return 0;
    PTP2_Port_T *port = findPort(n);
    if (!port)
        return 0;
    // Unlike the request, the cancel is not queued: it is sent from the calling thread, also while
    // the stack is stopped, and the result is that of the send.
    return PTP2_Unicast_T_sendCancel(&port->analyser_.unicast_, messageType);
}

int PTP2_Api_T_applyTimeProperties()
{
    // The time properties belong to the clock, yet the call is refused unless port 1 exists.
    if (!isInitialised() || !findPort(1))
        return 0;
    PTP2_ClockItf_T_setUtcProperties(&environment.time_properties_);
    return 1;
}

int PTP2_Api_T_getPtpTimescale(u16 n, u8 *out)
{
    // The value is the clock's and the same for each port; n only decides whether the call
    // succeeds. The time source below works alike.
    return portGetter(n, out, [](PTP2_Port_T *) { return environment.time_properties_.ptpTimescale; });
}

int PTP2_Api_T_getTimeSource(u16 n, u8 *out)
{
    return portGetter(n, out, [](PTP2_Port_T *) { return environment.time_properties_.timeSource; });
}

int PTP2_Api_T_getPortState(u16 n, u8 *out) { return portGetter(n, out, PTP2_Port_T_getPortState); }

int PTP2_Api_T_getNetworkProtocol(u16 n, u16 *out) { return portGetter(n, out, PTP2_Port_T_getNetworkProtocol); }

int PTP2_Api_T_getDomainNumber(u8 *out)
{
    return clockGetter(out, [](const PTP2_Environment_T &e) { return e.default_ds_.domainNumber; });
}

int PTP2_Api_T_getSlaveOnly(u8 *out)
{
    return clockGetter(out, [](const PTP2_Environment_T &e) { return e.default_ds_.slaveOnly; });
}

int PTP2_Api_T_getOffsetFromMaster(i64 *out)
{
    return clockGetter(out, [](const PTP2_Environment_T &e) { return e.current_ds_.offsetFromMaster; });
}

int PTP2_Api_T_getMeanPathDelay(i64 *out)
{
    return clockGetter(out, [](const PTP2_Environment_T &e) { return e.current_ds_.meanPathDelay; });
}

int PTP2_Api_T_getPeerMeanPathDelay(u16 n, i64 *out) { return portGetter(n, out, PTP2_Port_T_getPeerMeanPathDelay); }

int PTP2_Api_T_getGrandmasterClockQuality(u8 *clockClass, u8 *clockAccuracy, u16 *variance)
{
    if (!isInitialised() || !clockClass || !clockAccuracy || !variance)
        return 0;
    DataLock lock(data_lock);
    // One copy under the lock, so that the three results belong to the same grandmaster.
    const PTP2_ClockQuality_T q = environment.parent_ds_.grandmasterClockQuality;
    *clockClass = q.clockClass;
    *clockAccuracy = q.clockAccuracy;
    *variance = q.offsetScaledLogVariance;
    return 1;
}

int PTP2_Api_T_getGrandmasterClockQualityRaw(u8 out[4])
{
    if (!isInitialised() || !out)
        return 0;
    DataLock lock(data_lock);
    const PTP2_ClockQuality_T q = environment.parent_ds_.grandmasterClockQuality;
    out[0] = q.clockClass;
    out[1] = q.clockAccuracy;
    // On a little-endian machine a variance of 0x4E5D comes out as the bytes 5D 4E.
    std::memcpy(out + 2, &q.offsetScaledLogVariance, 2); // as stored, host order
    return 1;
}

int PTP2_Api_T_getGrandmasterIdentity(u8 out[8])
{
    if (!isInitialised() || !out)
        return 0;
    DataLock lock(data_lock);
    std::memcpy(out, environment.parent_ds_.grandmasterIdentity, 8);
    return 1;
}

int PTP2_Api_T_getLogMinDelayReqInterval(u16 n, i8 *out)
{
    // A value set while the stack runs shows up here, as in the other port getters, only after a
    // drain has applied its event.
    return portGetter(n, out, PTP2_Port_T_getLogMinDelayReqInterval);
}

int PTP2_Api_T_getLogAnnounceInterval(u16 n, i8 *out) { return portGetter(n, out, PTP2_Port_T_getLogAnnounceInterval); }

int PTP2_Api_T_getAnnounceReceiptTimeout(u16 n, u8 *out)
{
    return portGetter(n, out, PTP2_Port_T_getAnnounceReceiptTimeout);
}

int PTP2_Api_T_getLogSyncInterval(u16 n, i8 *out) { return portGetter(n, out, PTP2_Port_T_getLogSyncInterval); }

int PTP2_Api_T_getLogMinPdelayReqInterval(u16 n, i8 *out)
{
    return portGetter(n, out, PTP2_Port_T_getLogMinPdelayReqInterval);
}

int PTP2_Api_T_getDelayMechanism(u16 n, u8 *out) { return portGetter(n, out, PTP2_Port_T_getDelayMechanism); }

int PTP2_Api_T_getV1HwCompatibility(u16 n, u8 *out) { return portGetter(n, out, PTP2_Port_T_getV1Mode); }

int PTP2_Api_T_getDelayAsymmetry(u16 n, i64 *out) { return portGetter(n, out, PTP2_Port_T_getDelayAsymmetry); }

int PTP2_Api_T_getParentDS(PTP2_ParentDS_T *out)
{
    if (!isInitialised() || !out)
        return 0;
    // Copies the whole data set in one hold of the lock, so its fields fit together; several
    // single getters in a row could have a drain between them.
    DataLock lock(data_lock);
    *out = environment.parent_ds_;
    return 1;
}

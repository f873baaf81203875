// The port side of unicast negotiation: the node data set of the negotiated
// master, the requests with their waittime and duration timers, and the
// services the negotiation context asks of the port.
#include "ptp2_port.h"
#include "ptp2_unicast.h"

#include <cstdio>
#include <cstring>

namespace {

// One row for each negotiated type: its two timers, as indexes into the port's timers_, and the
// functions that set its rate and start them. Rows are found by slot, not by messageType, so their
// order must follow the PTP2_UNICAST_ slot numbers; a row out of place would drive another type's
// timers.
struct UnicastTiming {
    u32 messageType;
    PTP2_PortTimer_T waittime;
    PTP2_PortTimer_T duration;
    void (*applyInterval)(PTP2_Port_T *, i8);
    // Takes the base 2 logarithm of the seconds, while startDuration takes plain seconds.
    void (*startWaittime)(PTP2_Port_T *, i8);
    void (*startDuration)(PTP2_Port_T *, u32);
};

// By node data set slot.
const UnicastTiming kTiming[PTP2_UNICAST_TYPES] = {
    {PTP2_MESSAGETYPE_ANNOUNCE, PTP2_TIMER_ANNOUNCE_WAITTIME, PTP2_TIMER_ANNOUNCE_DURATION,
     PTP2_Port_T_setLogAnnounceInterval, PTP2_Port_T_startAnnounceWaittime, PTP2_Port_T_startAnnounceDuration},
    {PTP2_MESSAGETYPE_SYNC, PTP2_TIMER_SYNC_WAITTIME, PTP2_TIMER_SYNC_DURATION, PTP2_Port_T_setLogSyncInterval,
     PTP2_Port_T_startSyncWaittime, PTP2_Port_T_startSyncDuration},
    {PTP2_MESSAGETYPE_DELAY_RESP, PTP2_TIMER_DELAY_WAITTIME, PTP2_TIMER_DELAY_DURATION,
     PTP2_Port_T_setLogMinDelayReqInterval, PTP2_Port_T_startDelayRespWaittime, PTP2_Port_T_startDelayRespDuration},
    {PTP2_MESSAGETYPE_PDELAY_RESP, PTP2_TIMER_PDELAY_WAITTIME, PTP2_TIMER_PDELAY_DURATION,
     PTP2_Port_T_setLogMinPdelayReqInterval, PTP2_Port_T_startPdelayRespWaittime,
     PTP2_Port_T_startPdelayRespDuration},
};

// Null for a type that cannot be negotiated; every caller tests for it, so such types have no
// effect.
const UnicastTiming *timingOf(u32 messageType)
{
    const int slot = PTP2_UnicastNodeDS_T_slot(messageType);
    return slot < 0 ? nullptr : &kTiming[slot];
}

} // namespace

void PTP2_UnicastNodeDS_T_init(PTP2_UnicastNodeDS_T *node)
{
    *node = PTP2_UnicastNodeDS_T{};
    // Intervals are powers of two in seconds: 3 is one message every 8 s, -3 is eight a second and
    // -1 is two a second.
    node->logInterMessagePeriod_[PTP2_UNICAST_ANNOUNCE] = 3;
    node->logInterMessagePeriod_[PTP2_UNICAST_SYNC] = -3;
    node->logInterMessagePeriod_[PTP2_UNICAST_DELAY_RESP] = -1;
    node->logInterMessagePeriod_[PTP2_UNICAST_PDELAY_RESP] = -1;
    for (u32 &d : node->duration_) {
        // The largest value the field holds, kept until a request stores its own duration.
        d = 0xFFFFFFFF;
    }
}

void PTP2_UnicastNodeDS_T_print(const PTP2_UnicastNodeDS_T *node)
{
    static const char *const names[PTP2_UNICAST_TYPES] = {"Announce", "Sync", "Delay_Resp", "Pdelay_Resp"};
    const u8 *id = node->clockIdentity_;
    printf("*** Unicast node dataset ***\n");
    printf("clockIdentity: %02X%02X%02X%02X%02X%02X%02X%02X\n", id[0], id[1], id[2], id[3], id[4], id[5], id[6],
           id[7]);
    // The precision bounds the output to the array, so the address needs no terminating NUL.
    printf("address: %.*s\n", (int)sizeof node->address_.address_, node->address_.address_);
    printf(" \n Network protocol: PTP2_UDP_IPV4\n");
    for (int i = 0; i < PTP2_UNICAST_TYPES; ++i) {
        printf("%s: requested %s, interval %d, duration %u\n", names[i], node->requested_[i] ? "TRUE" : "FALSE",
               node->logInterMessagePeriod_[i], node->duration_[i]);
    }
}

// Only stores the master; nothing is sent and no timer changes. Both pointers must be valid. An
// identity of eight 0xFF octets later lets any clock at the master's address grant or cancel.
void PTP2_Port_T_setUnicastMaster(PTP2_Port_T *port, const u8 *clockIdentity, const PTP2_PortAddress_T *address)
{
    std::memcpy(port->unicastNode_.clockIdentity_, clockIdentity, sizeof(PTP2_CLOCK_IDENTITY));
    port->unicastNode_.address_ = *address;
}

void PTP2_Port_T_requestUnicast(PTP2_Port_T *port, u32 messageType, i8 logInterMessagePeriod, u32 duration)
{
    const UnicastTiming *timing = timingOf(messageType);
    if (!port || !timing)
        return;
    const int slot = PTP2_UnicastNodeDS_T_slot(messageType);
    PTP2_UnicastNodeDS_T *node = &port->unicastNode_;
    // Marked before the request goes out, since a grant for a type not marked here is ignored.
    node->requested_[slot] = 1;
    node->logInterMessagePeriod_[slot] = logInterMessagePeriod;
    node->duration_[slot] = duration;
    // The port expects Sync and Announce at the requested rate and sends
    // Delay_Req (Pdelay_Req) at it; those two setters send one request at once.
    timing->applyInterval(port, logInterMessagePeriod);
    // 2^2 gives 4 s until the request is repeated. Started whatever becomes of the send below, so
    // a message that could not be built is tried again too.
    timing->startWaittime(port, PTP2_UNICAST_WAITTIME_LOG);
    PTP2_Unicast_T_sendRequest(&port->analyser_.unicast_, messageType, logInterMessagePeriod, duration);
}

void PTP2_Port_T_cancelUnicast(PTP2_Port_T *port, u32 messageType)
{
    const UnicastTiming *timing = timingOf(messageType);
    if (!port || !timing)
        return;
    // Cleared first, so a grant still on its way is refused and cannot restart the duration timer.
    port->unicastNode_.requested_[PTP2_UnicastNodeDS_T_slot(messageType)] = 0;
    // Without this the renewal would ask again for the cancelled type.
    PTP2_Timer_T_stop(&port->timers_[timing->duration]);
    // A cancelled type that was still waiting for its grant must not be asked
    // for again 4 s later.
    PTP2_Timer_T_stop(&port->timers_[timing->waittime]);
    PTP2_Unicast_T_sendCancel(&port->analyser_.unicast_, messageType);
}

// ---------------------------------------------------------------------------
// What the negotiation context asks of its port
// ---------------------------------------------------------------------------

void PTP2_Port_T_getMasterClockIdentity(const PTP2_Port_T *port, u8 clockIdentity[8])
{
    std::memcpy(clockIdentity, port->unicastNode_.clockIdentity_, sizeof(PTP2_CLOCK_IDENTITY));
}

int PTP2_Port_T_isUnicastRequested(const PTP2_Port_T *port, u32 messageType)
{
    const int slot = PTP2_UnicastNodeDS_T_slot(messageType);
    // The slot is tested first, so -1 never indexes the array.
    return slot >= 0 && port->unicastNode_.requested_[slot] ? 1 : 0;
}

void PTP2_Port_T_stopUnicastWaittime(PTP2_Port_T *port, u32 messageType)
{
    if (const UnicastTiming *timing = timingOf(messageType))
        PTP2_Timer_T_stop(&port->timers_[timing->waittime]);
}

void PTP2_Port_T_startUnicastDuration(PTP2_Port_T *port, u32 messageType, u32 seconds)
{
    if (const UnicastTiming *timing = timingOf(messageType))
        timing->startDuration(port, seconds);
}

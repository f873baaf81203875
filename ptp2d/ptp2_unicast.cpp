// The unicast node data set of a port. The requests themselves are a STUB
// until the unicast negotiation requester lands and replaces them.
#include "ptp2_unicast.h"

#include "ptp2_port.h"

#include <cstdio>

void PTP2_UnicastNodeDS_T_init(PTP2_UnicastNodeDS_T *node)
{
    *node = PTP2_UnicastNodeDS_T{};
    node->logInterMessagePeriod_[PTP2_UNICAST_ANNOUNCE] = 3;
    node->logInterMessagePeriod_[PTP2_UNICAST_SYNC] = -3;
    node->logInterMessagePeriod_[PTP2_UNICAST_DELAY_RESP] = -1;
    node->logInterMessagePeriod_[PTP2_UNICAST_PDELAY_RESP] = -1;
    for (u32 &d : node->duration_) {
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
    printf("address: %.*s\n", (int)sizeof node->address_.address_, node->address_.address_);
    printf(" \n Network protocol: PTP2_UDP_IPV4\n");
    for (int i = 0; i < PTP2_UNICAST_TYPES; ++i) {
        printf("%s: requested %s, interval %d, duration %u\n", names[i], node->requested_[i] ? "TRUE" : "FALSE",
               node->logInterMessagePeriod_[i], node->duration_[i]);
    }
}

void PTP2_Port_T_setUnicastMaster(PTP2_Port_T *port, const u8 *clockIdentity, const PTP2_PortAddress_T *address)
{
    for (int i = 0; i < 8; ++i) {
        port->unicastNode_.clockIdentity_[i] = clockIdentity[i];
    }
    port->unicastNode_.address_ = *address;
}

// STUB: the requester sends nothing yet.
void PTP2_Port_T_requestUnicast(PTP2_Port_T *, u32, i8, u32) {}
void PTP2_Port_T_cancelUnicast(PTP2_Port_T *, u32) {}

#pragma once
// The negotiated unicast master of a port and the port's unicast requests.
#include "kvtptp.h"
#include "ptp2_message.h"

struct PTP2_Port_T;

// Per requested type, in this order.
#define PTP2_UNICAST_ANNOUNCE 0
#define PTP2_UNICAST_SYNC 1
#define PTP2_UNICAST_DELAY_RESP 2
#define PTP2_UNICAST_PDELAY_RESP 3
#define PTP2_UNICAST_TYPES 4

struct PTP2_UnicastNodeDS_T {
    PTP2_CLOCK_IDENTITY clockIdentity_;
    PTP2_PortAddress_T address_;
    u8 requested_[PTP2_UNICAST_TYPES];
    i8 logInterMessagePeriod_[PTP2_UNICAST_TYPES];
    u32 duration_[PTP2_UNICAST_TYPES]; // seconds
};

void PTP2_UnicastNodeDS_T_init(PTP2_UnicastNodeDS_T *node);
void PTP2_UnicastNodeDS_T_print(const PTP2_UnicastNodeDS_T *node);

void PTP2_Port_T_setUnicastMaster(PTP2_Port_T *port, const u8 *clockIdentity, const PTP2_PortAddress_T *address);
// Starts or repeats the request for one messageType (0, 3, 9 or 11).
void PTP2_Port_T_requestUnicast(PTP2_Port_T *port, u32 messageType, i8 logInterMessagePeriod, u32 duration);
void PTP2_Port_T_cancelUnicast(PTP2_Port_T *port, u32 messageType);

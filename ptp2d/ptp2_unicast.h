#pragma once
// Unicast negotiation, requester side: the master this port asks for unicast
// service, the requests it keeps alive, and the signaling messages that carry
// them (REQUEST, GRANT, CANCEL and ACKNOWLEDGE_CANCEL, one TLV each).
//
// Two halves. The port side (node data set, request, cancel) lives with the
// port and drives its timers. The negotiation context builds, sends and
// receives signaling messages and reaches its port only through the narrow
// services declared at the end of this file, so it can be driven on its own.
#include "kvtptp.h"
#include "ptp2_message.h"

struct PTP2_Port_T;

// Per requested type, in this order.
#define PTP2_UNICAST_ANNOUNCE 0
#define PTP2_UNICAST_SYNC 1
#define PTP2_UNICAST_DELAY_RESP 2
#define PTP2_UNICAST_PDELAY_RESP 3
#define PTP2_UNICAST_TYPES 4

// Signaling messages this requester sends: one TLV after the target.
#define PTP2_SIGNALING_REQUEST_LENGTH ((u16)(PTP2_SIGNALING_LENGTH + sizeof(PTP2_REQUEST_UNICAST_TLV)))
#define PTP2_SIGNALING_CANCEL_LENGTH ((u16)(PTP2_SIGNALING_LENGTH + sizeof(PTP2_CANCEL_UNICAST_TLV)))
static_assert(PTP2_SIGNALING_REQUEST_LENGTH == 54 && PTP2_SIGNALING_CANCEL_LENGTH == 50, "signaling lengths");

// A unicast request is repeated every 2^2 s until it is granted.
#define PTP2_UNICAST_WAITTIME_LOG 2

struct PTP2_UnicastNodeDS_T {
    PTP2_CLOCK_IDENTITY clockIdentity_;
    PTP2_PortAddress_T address_;
    u8 requested_[PTP2_UNICAST_TYPES];
    i8 logInterMessagePeriod_[PTP2_UNICAST_TYPES];
    u32 duration_[PTP2_UNICAST_TYPES]; // seconds
};

void PTP2_UnicastNodeDS_T_init(PTP2_UnicastNodeDS_T *node);
void PTP2_UnicastNodeDS_T_print(const PTP2_UnicastNodeDS_T *node);
// The slot of a negotiable messageType (0, 3, 9, 11), or -1.
int PTP2_UnicastNodeDS_T_slot(u32 messageType);

void PTP2_Port_T_setUnicastMaster(PTP2_Port_T *port, const u8 *clockIdentity, const PTP2_PortAddress_T *address);
// Starts or repeats the request for one messageType (0, 3, 9 or 11).
void PTP2_Port_T_requestUnicast(PTP2_Port_T *port, u32 messageType, i8 logInterMessagePeriod, u32 duration);
void PTP2_Port_T_cancelUnicast(PTP2_Port_T *port, u32 messageType);

// The negotiation context of a port (inside its frame analyser).
struct PTP2_Unicast_T {
    PTP2_Port_T *port;
    u16 sequenceId_; // never advanced: every signaling message carries 0
};

void PTP2_Unicast_T_init(PTP2_Unicast_T *context, PTP2_Port_T *port);
void PTP2_Unicast_T_exit(PTP2_Unicast_T *context);
// Build and send one signaling message with one TLV to the master; 1 when it
// was handed to the port interface, 0 when it could not be built.
int PTP2_Unicast_T_sendRequest(PTP2_Unicast_T *context, u32 messageType, i8 logInterMessagePeriod, u32 duration);
int PTP2_Unicast_T_sendCancel(PTP2_Unicast_T *context, u32 messageType);
int PTP2_Unicast_T_sendAcknowledgeCancel(PTP2_Unicast_T *context, u32 messageType);
// The 34 header octets of a signaling message of the given length.
void PTP2_Unicast_T_buildHeader(PTP2_Unicast_T *context, u8 *buffer, u16 sequenceId, u16 length);
// A received signaling message; consumes it.
void PTP2_Unicast_T_receiveSignaling(PTP2_Unicast_T *context, PTP2_Message *msg);
// Applies one grant of the master.
void grantUnicastTransmission(PTP2_Unicast_T *context, u32 messageType, u32 duration);

// ---------------------------------------------------------------------------
// Port services the negotiation context uses besides those of the message
// handler (identity, domain, number, master address). Implemented by the port.
// ---------------------------------------------------------------------------
void PTP2_Port_T_getMasterClockIdentity(const PTP2_Port_T *port, u8 clockIdentity[8]);
// 1 while the type is requested (asked for and not cancelled by this port).
int PTP2_Port_T_isUnicastRequested(const PTP2_Port_T *port, u32 messageType);
void PTP2_Port_T_stopUnicastWaittime(PTP2_Port_T *port, u32 messageType);
// Stores the granted duration and (re)starts the type's renewal timer.
void PTP2_Port_T_startUnicastDuration(PTP2_Port_T *port, u32 messageType, u32 seconds);

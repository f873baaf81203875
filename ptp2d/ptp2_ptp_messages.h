#pragma once
// The per-port PTP message handler: builds and sends every message type,
// accepts or rejects received messages by port state and content, pairs
// two-step messages with their follow-ups and hands the resulting times to
// the data sets.
//
// The handler reaches its port only through the narrow set of port services
// declared at the end of this file, so it can be driven on its own.
#include "kvtptp.h"
#include "ptp2_fsm.h"
#include "ptp2_message.h"
#include "ptp2_wire.h"

struct PTP2_Port_T;
struct PTP2_ForeignDS_T;

// Delay mechanisms of the port data set.
#ifndef PTP2_E2E
#define PTP2_E2E 1
#define PTP2_P2P 2
#endif

struct PTP2_PTPMessages_T {
    PTP2_Port_T *port;
    PTP2_Message last_received_sync_;        // two-step Sync waiting for its Follow_Up
    u16 missed_follow_ups_;
    u16 follow_up_received_;
    PTP2_Message last_received_pdelay_resp_; // two-step Pdelay_Resp waiting for its follow-up
    u16 missed_pdelay_resp_follow_ups_;
    u16 pdelay_resp_follow_up_received_;
    u16 sync_sequence_id_;
    u16 announce_sequence_id_;
    u16 delay_req_sequence_id_;
    u16 pdelay_req_sequence_id_;
};

void PTP2_PTPMessages_T_init(PTP2_PTPMessages_T *me, PTP2_Port_T *port);
void PTP2_PTPMessages_T_cleanup(PTP2_PTPMessages_T *me);

// Receive operations; each owns the message handed to it.
void PTP2_PTPMessages_T_rxSync(PTP2_PTPMessages_T *me, PTP2_Message *msg);
void PTP2_PTPMessages_T_rxDelayReq(PTP2_PTPMessages_T *me, PTP2_Message *msg);
void PTP2_PTPMessages_T_rxPdelayReq(PTP2_PTPMessages_T *me, PTP2_Message *msg);
void PTP2_PTPMessages_T_rxPdelayResp(PTP2_PTPMessages_T *me, PTP2_Message *msg);
void PTP2_PTPMessages_T_rxFollowUp(PTP2_PTPMessages_T *me, PTP2_Message *msg);
void PTP2_PTPMessages_T_rxDelayResp(PTP2_PTPMessages_T *me, PTP2_Message *msg);
void PTP2_PTPMessages_T_rxPdelayRespFollowUp(PTP2_PTPMessages_T *me, PTP2_Message *msg);
void PTP2_PTPMessages_T_rxAnnounce(PTP2_PTPMessages_T *me, PTP2_Message *msg);

// Transmit operations of the state actions, and the replies (which go back
// to the requester's address). 1 when sent.
int PTP2_PTPMessages_T_txSync(PTP2_PTPMessages_T *me);
int PTP2_PTPMessages_T_txFollowUp(PTP2_PTPMessages_T *me, u16 sequenceId);
int PTP2_PTPMessages_T_txAnnounce(PTP2_PTPMessages_T *me);
int PTP2_PTPMessages_T_txDelayReq(PTP2_PTPMessages_T *me);
int PTP2_PTPMessages_T_txPdelayReq(PTP2_PTPMessages_T *me);
int PTP2_PTPMessages_T_txDelayResp(PTP2_PTPMessages_T *me, const u8 *request, const PTP2_PortAddress_T *peer);
int PTP2_PTPMessages_T_txPdelayResp(PTP2_PTPMessages_T *me, const u8 *request, const PTP2_PortAddress_T *peer);
int PTP2_PTPMessages_T_txPdelayRespFollowUp(PTP2_PTPMessages_T *me, const u8 *request, const u8 *response,
                                            const PTP2_PortAddress_T *peer);

// Support operations. Headers handed in hold at least their 34 octets, and
// the body octets the name implies.
void PTP2_PTPMessages_T_buildHeader(PTP2_PTPMessages_T *me, u8 *buffer, u16 sequenceId, u8 messageType, u16 length,
                                    u32 transportProtocol);
int PTP2_PTPMessages_T_isOwnDelayResp(PTP2_PTPMessages_T *me, const u8 *header);
int PTP2_PTPMessages_T_isOwnPdelayResp(PTP2_PTPMessages_T *me, const u8 *header);
int PTP2_PTPMessages_T_isOwnPdelayRespFollowUp(PTP2_PTPMessages_T *me, const u8 *header);
int PTP2_Message_T_isFromPort(const u8 *header, const PTP2_PORT_IDENTITY *identity);
void PTP2_PTPMessages_T_checkForeignMaster(PTP2_PTPMessages_T *me, PTP2_Message *announce);
void PTP2_PTPMessages_T_printHeader(const u8 *header);

// The Delay_Req rule's process-wide state: the unanswered sequenceId
// (0xFFFFFFFF when none) and the skipped expiries.
void PTP2_PTPMessages_T_resetDelayReqRule();
u32 PTP2_PTPMessages_T_unansweredDelayReq();

// ---------------------------------------------------------------------------
// Port services the handler uses. Identities carry the port number in host
// order. Implemented by the port.
// ---------------------------------------------------------------------------
u16 PTP2_Port_T_getNumber(const PTP2_Port_T *port);
u8 PTP2_Port_T_getState(const PTP2_Port_T *port);
void PTP2_Port_T_getIdentity(const PTP2_Port_T *port, PTP2_PORT_IDENTITY *identity);
i8 PTP2_Port_T_getLogAnnounceInterval(const PTP2_Port_T *port);
u8 PTP2_Port_T_getDelayMechanism(const PTP2_Port_T *port);
u32 PTP2_Port_T_getTransportProtocol(const PTP2_Port_T *port);
// 1 when version 1 compatibility is on, or automatic with a version 1 peer seen.
int PTP2_Port_T_isV1Compatible(const PTP2_Port_T *port);
i64 PTP2_Port_T_getDelayAsymmetry(const PTP2_Port_T *port);
// The negotiated master: its address and the Sync interval asked of it.
void PTP2_Port_T_getMasterAddress(const PTP2_Port_T *port, PTP2_PortAddress_T *address);
i8 PTP2_Port_T_getMasterLogSyncInterval(const PTP2_Port_T *port);
// The default data set's twoStepFlag and domainNumber.
u8 PTP2_Port_T_getTwoStepFlag(const PTP2_Port_T *port);
u8 PTP2_Port_T_getDomainNumber(const PTP2_Port_T *port);
// parentPortIdentity of the parent data set; the sender that made the port PASSIVE.
void PTP2_Port_T_getParentIdentity(const PTP2_Port_T *port, PTP2_PORT_IDENTITY *identity);
void PTP2_Port_T_getPassiveMasterIdentity(const PTP2_Port_T *port, PTP2_PORT_IDENTITY *identity);
// meanPathDelay of the current data set with end-to-end delay, else the peerMeanPathDelay.
i64 PTP2_Port_T_getMeanPathDelay(const PTP2_Port_T *port);
// What an Announce of this clock carries: the body fields (origin time left 0)
// and flag octet 7 from the time properties.
void PTP2_Port_T_getAnnounceData(const PTP2_Port_T *port, PTP2_AnnounceFields_T *body, u8 *flags1);

// The current data set's offset and mean path delay updates, the port data
// set's peer delay (t3 and t2 absent for a one-step response).
void PTP2_Port_T_updateOffset(PTP2_Port_T *port, const PTP2_Time_T *t2, const PTP2_Time_T *t1, i64 meanPathDelay,
                              i64 correction1, i64 correction2);
void PTP2_Port_T_updateMeanPathDelay(PTP2_Port_T *port, const PTP2_Time_T *t4, const PTP2_Time_T *t3, i64 correction);
void PTP2_Port_T_computePeerDelay(PTP2_Port_T *port, const PTP2_Time_T *t4, const PTP2_Time_T *t1, i64 correction1,
                                  const PTP2_Time_T *t3, const PTP2_Time_T *t2, i64 correction2);
// Loads the Delay_Req timer with a fresh random interval and starts it, unless it runs.
void PTP2_Port_T_startDelayReqTimer(PTP2_Port_T *port);
void PTP2_Port_T_restartAnnounceReceiptTimer(PTP2_Port_T *port);
// Takes an Announce of the parent received in SLAVE: stores it as the parent
// Announce (owning it), restarts the receipt timer and applies the S1 update.
void PTP2_Port_T_acceptParentAnnounce(PTP2_Port_T *port, PTP2_Message *announce);

// Foreign master records.
PTP2_ForeignDS_T *PTP2_Port_T_findForeignMaster(PTP2_Port_T *port, const PTP2_PORT_IDENTITY *identity);
// A new record with count 0 owning the Announce, added to the list (which
// evicts when full); restarts the foreign master check timer. 0 on failure,
// and the Announce is freed.
int PTP2_Port_T_addForeignAnnounce(PTP2_Port_T *port, const PTP2_PORT_IDENTITY *identity, PTP2_Message *announce);
PTP2_Message *PTP2_ForeignDS_T_getAnnounce(PTP2_ForeignDS_T *record);
// Frees the stored Announce, stores this one and counts it.
void PTP2_ForeignDS_T_replaceAnnounce(PTP2_ForeignDS_T *record, PTP2_Message *announce);

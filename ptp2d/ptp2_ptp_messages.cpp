/*
 * Builds, sends and evaluates the PTP messages of one port. The transmit side fills a frame from
 * the port's data, hands it to the port interface and frees it; a follow-up then carries the
 * looked-up send stamp of the frame before it. The receive side filters messages, holds the first
 * half of a two-step pair until its follow-up comes, and passes the collected time stamps to the
 * port, which works out offset or delay. A received message is taken over: it is freed, stored or
 * handed on before the operation returns. The record of the unanswered Delay_Req is shared by the
 * whole process.
 */
#include "ptp2_ptp_messages.h"

#include "ptp2_msg_services.h"
#include "ptp2_debug.h"
#include "ptp2_time.h"
#include "ptp2_timestamp_handler.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#define PTP_MSG(level, ...) PTP2_DEBUG((level) | PTP2_CAT_PTP_MSG, __VA_ARGS__)

namespace {

// Lies above the 16-bit range of a sequenceId (0 to 65535), so it cannot equal a sequenceId that
// was sent.
constexpr u32 NO_UNANSWERED_DELAY_REQ = 0xFFFFFFFFu;

// Process-wide: the sequenceId of the last Delay_Req still unanswered, and
// how many Delay_Req expiries were skipped waiting for its answer.
u32 unanswered_delay_req = NO_UNANSWERED_DELAY_REQ;
// Goes back to zero with each Delay_Req that is sent.
u32 skipped_delay_reqs = 0;

const u8 *header(const PTP2_Message *msg) { return msg->ptp_header_; }
u32 ptpLength(const PTP2_Message *msg) { return msg->ptp_length_; }

// In these states acceptEntry discards whatever is received, before a type-specific check runs.
bool isInactive(u8 state)
{
    return state == PTP2_STATE_INITIALIZING || state == PTP2_STATE_FAULTY || state == PTP2_STATE_DISABLED ||
           state == PTP2_STATE_NOT_DEFINED;
}

// An uncalibrated port already follows its master: it has to process Sync and delay answers to
// become calibrated.
bool isSlaveSide(u8 state) { return state == PTP2_STATE_UNCALIBRATED || state == PTP2_STATE_SLAVE; }

// The parent is read from the port on each call, so a change of master takes effect with the next
// message.
bool isFromParent(const PTP2_PTPMessages_T *me, const u8 *hdr)
{
    PTP2_PORT_IDENTITY parent;
    PTP2_Port_T_getParentIdentity(me->port, &parent);
    return PTP2_Message_T_isFromPort(hdr, &parent) == 1;
}

// Compares clock identity and port number as raw octets. Both sides are in wire order, so no
// conversion is needed.
bool sameSource(const u8 *a, const u8 *b)
{
    return std::memcmp(a + PTP2_OFFSET(PTP2_HEADER, port_identity), b + PTP2_OFFSET(PTP2_HEADER, port_identity),
                       sizeof(PTP2_PORT_IDENTITY)) == 0;
}

// Adds without leaving the 64-bit range: a hostile correctionField must not
// make the sum undefined.
i64 saturatingAdd(i64 a, i64 b)
{
    i64 r;
    // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
    // which end was passed. INT64_MAX + 1 gives INT64_MAX.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// The lowest 64-bit value has no positive counterpart, and negating it would be undefined; the
// result is held at INT64_MAX.
i64 negated(i64 v) { return v == INT64_MIN ? INT64_MAX : -v; }

// The Sync and Pdelay_Resp correction carries the delay asymmetry, written
// back into the received buffer so a stored message keeps the corrected value.
void applyAsymmetry(PTP2_PTPMessages_T *me, PTP2_Message *msg)
{
    if (!PTP2_Port_T_getTwoStepFlag(me->port))
        return;
    u8 *hdr = msg->ptp_header_;
    // Run this once per message and before it is stored: a second run on the same buffer would add
    // the asymmetry twice.
    PTP2_Wire_setCorrectionField(hdr, saturatingAdd(PTP2_Wire_correctionField(hdr), PTP2_Port_T_getDelayAsymmetry(me->port)));
}

// Callers have checked the length of what they read or write.
void readTime(const u8 *hdr, u32 offset, PTP2_Time_T *t) { PTP2_Time_T_fromTimestamp(t, hdr + offset); }

void writeTime(u8 *buffer, u32 offset, const PTP2_Time_T *t) { PTP2_Time_T_toTimestamp(t, buffer + offset); }

// This is the clock as read before the frame leaves, so it is only approximate. The exact send
// stamp can be looked up only after sending.
void writeNow(u8 *buffer, u32 offset)
{
    PTP2_Time_T now;
    PTP2_Time_T_init(&now);
    PTP2_ClockItf_T_getTime(&now);
    writeTime(buffer, offset, &now);
}

// The time stamp of a frame, by a key built from its header or given.
int lookup(PTP2_PTPMessages_T *me, const u8 *hdr, u8 wait, PTP2_Time_T *out)
{
    PTP2_TimeStamp_T key;
    PTP2_TimeStamp_T_init(&key);
    // The key comes from the header's sender and sequenceId together with the local port number.
    // Callers pass wait as 1 for frames this port sent and 0 for frames it received.
    PTP2_TimeStamp_T_setKey(&key, hdr, PTP2_Port_T_getNumber(me->port));
    // On failure out is left unset, so callers must test the result before they use the time.
    if (!PTP2_TimestampItf_T_getTimestamp(&key, wait))
        return 0;
    *out = key.timestamp_;
    return 1;
}

// The send stamp of our own request answered by this message: the key is the
// requestingPortIdentity at octet 44 and the answer's sequenceId.
int lookupRequest(PTP2_PTPMessages_T *me, const u8 *answer, PTP2_Time_T *out)
{
    PTP2_TimeStamp_T key;
    PTP2_TimeStamp_T_init(&key);
    // The request was sent under our identity, which the answer repeats in its body. The answer's
    // own source identity is that of the responder and would not find the stamp.
    PTP2_Wire_readPortIdentity(answer, PTP2_DELAY_RESP_LENGTH, PTP2_OFFSET(PTP2_DELAY_RESP_MSG, requesting_port_identity),
                               &key.source_port_identity_);
    key.sequence_id_ = PTP2_Wire_sequenceId(answer);
    key.port_number_ = PTP2_Port_T_getNumber(me->port);
    if (!PTP2_TimestampItf_T_getTimestamp(&key, 1))
        return 0;
    *out = key.timestamp_;
    return 1;
}

void logReceived(PTP2_PTPMessages_T *me, const char *what, const u8 *hdr)
{
    const u8 *id = PTP2_Wire_sourceClockIdentity(hdr);
    PTP_MSG(PTP2_DBG_INFO, "PTP MSG: %s with Seq_ID: %d from %X %X %X %X %X %X %X %X on port %d", what,
            PTP2_Wire_sequenceId(hdr), id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7],
            PTP2_Port_T_getNumber(me->port));
}

// Common entry checks of every receive operation. Returns the port state, or
// 0 when the message was consumed here.
u8 acceptEntry(PTP2_PTPMessages_T *me, PTP2_Message *msg, const char *name)
{
    if (!me) {
        PTP_MSG(PTP2_DBG_ERROR, "PTP MSG: RX %s me == NULL", name);
        // Even without an object the message is freed, because callers hand over ownership with
        // the call.
        if (msg)
            PTP2_Message_T_free(msg);
        return 0;
    }
    if (!msg) {
        PTP_MSG(PTP2_DBG_ERROR, "PTP MSG: RX %s msg_ptr == NULL", name);
        return 0;
    }
    // This guarantees only the common header. Each receive operation must check its own minimum
    // length before it reads the body.
    if (!msg->buffer_ || !msg->ptp_header_ || msg->ptp_length_ < PTP2_HEADER_LENGTH) {
        PTP2_Message_T_free(msg);
        return 0;
    }
    u8 state = PTP2_Port_T_getState(me->port);
    if (isInactive(state)) {
        PTP2_Message_T_free(msg);
        return 0;
    }
    return state;
}

// A result of true means that the message is already freed. The receive operations chain these
// checks with ||, so the first rejection stops the chain and the message is not touched or freed
// again.
bool tooShort(PTP2_Message *msg, u32 minimum, u32 level, const char *name)
{
    if (ptpLength(msg) >= minimum)
        return false;
    PTP_MSG(level, "PTP MSG: Received %s discarded: Frame length too small", name);
    PTP2_Message_T_free(msg);
    return true;
}

// Announce, Sync, Follow_Up and Delay_Resp with this flag come from a master that is not the
// acting one, so they must not steer the clock or the master selection.
bool alternateMaster(PTP2_Message *msg)
{
    if (!(PTP2_Wire_flags0(header(msg)) & PTP2_FLAG0_ALTERNATE_MASTER))
        return false;
    PTP2_Message_T_free(msg);
    return true;
}

// Delay_Req and Delay_Resp pass only on an E2E port, the Pdelay messages only on a P2P port. As
// with tooShort, true means the message is gone.
bool wrongMechanism(PTP2_PTPMessages_T *me, PTP2_Message *msg, u8 mechanism)
{
    if (PTP2_Port_T_getDelayMechanism(me->port) == mechanism)
        return false;
    PTP2_Message_T_free(msg);
    return true;
}

// Moves a received message into a store, leaving the caller's descriptor empty.
void store(PTP2_Message *slot, PTP2_Message *msg)
{
    // The older message in the slot is freed before it is overwritten, or its buffer would be
    // lost. The caller's descriptor must be emptied after the copy, because for a moment both
    // point to the same buffer.
    PTP2_Message_T_free(slot);
    *slot = *msg;
    PTP2_Message_T_reset(msg);
}

// Counts a follow-up that never came when the next two-step message arrives.
void countMissed(u16 *received, u16 *missed, const char *line)
{
    // The count rises only if no follow-up came since the previous two-step message. Nine misses
    // in a row are silent; the tenth makes missed 10, which is logged, and the count starts again
    // at 0. A follow-up that arrives resets it as well.
    if (!*received && ++*missed > 9) {
        PTP_MSG(PTP2_DBG_INFO, line, *missed);
        *missed = 0;
    }
    *received = 0;
}

// The control field follows from the message type. Types without a value of their own, such as
// Announce and the Pdelay messages, get PTP2_CONTROL_OTHER.
u8 controlFieldOf(u8 messageType)
{
    switch (messageType) {
    case PTP2_MESSAGETYPE_SYNC: return PTP2_CONTROL_SYNC;
    case PTP2_MESSAGETYPE_DELAY_REQ: return PTP2_CONTROL_DELAY_REQ;
    case PTP2_MESSAGETYPE_FOLLOW_UP: return PTP2_CONTROL_FOLLOW_UP;
    case PTP2_MESSAGETYPE_DELAY_RESP: return PTP2_CONTROL_DELAY_RESP;
    case PTP2_MESSAGETYPE_MANAGEMENT: return PTP2_CONTROL_MANAGEMENT;
    default: return PTP2_CONTROL_OTHER;
    }
}

// Sync and Delay_Req leave padded to 124 octets for version 1 hardware.
u8 paddingFlag(PTP2_PTPMessages_T *me)
{
    // Padding is asked for only over UDP/IPv4, and there if the port is version 1 compatible or
    // transportSpecific is 1.
    if (PTP2_Port_T_getTransportProtocol(me->port) != PTP2_UDP_IPV4)
        return 0;
    return PTP2_Port_T_isV1Compatible(me->port) || PTP2_ClockItf_T_getTransportSpecific() == 1 ? 1 : 0;
}

// Hands a built frame to the port interface and frees it.
void send(PTP2_PTPMessages_T *me, u8 *buffer, u16 length, u8 messageType, u8 flags, const PTP2_PortAddress_T *peer)
{
    // The descriptor lives on the stack and the port interface only borrows it. The buffer is
    // freed here whether or not the frame went out, so callers must not touch it after this call.
    // A null peer leaves the address as PTP2_Message_T_init set it.
    PTP2_Message msg;
    PTP2_Message_T_init(&msg);
    PTP2_Message_T_set(&msg, buffer, length, messageType, (u16)PTP2_Port_T_getTransportProtocol(me->port), flags);
    if (peer)
        msg.peer_address_ = *peer;
    PTP2_PortItf_T_send(PTP2_Port_T_getNumber(me->port), &msg, 0);
    PTP2_Message_T_free(&msg);
}

} // namespace

// Afterwards the next Delay_Req expiry sends at once, because the marker matches no sequenceId.
void PTP2_PTPMessages_T_resetDelayReqRule()
{
    unanswered_delay_req = NO_UNANSWERED_DELAY_REQ;
    skipped_delay_reqs = 0;
}

u32 PTP2_PTPMessages_T_unansweredDelayReq() { return unanswered_delay_req; }

void PTP2_PTPMessages_T_init(PTP2_PTPMessages_T *me, PTP2_Port_T *port)
{
    if (!me)
        return;
    me->port = port;
    PTP2_Message_T_init(&me->last_received_sync_);
    PTP2_Message_T_init(&me->last_received_pdelay_resp_);
    me->missed_follow_ups_ = 0;
    // Starts as received, so that the first two-step Sync is not counted as following a missed
    // Follow_Up. The Pdelay flag below starts at 1 for the same reason.
    me->follow_up_received_ = 1;
    me->missed_pdelay_resp_follow_ups_ = 0;
    me->pdelay_resp_follow_up_received_ = 1;
    me->sync_sequence_id_ = 0;
    me->announce_sequence_id_ = 0;
    me->delay_req_sequence_id_ = 0;
    me->pdelay_req_sequence_id_ = 0;
    PTP_MSG(PTP2_DBG_INFO, "PTP MSG: PTP2_PTPMessages_T initialized");
}

void PTP2_PTPMessages_T_cleanup(PTP2_PTPMessages_T *me)
{
    if (!me)
        return;
    // The stored frames are freed before the object is zeroed, since zeroing would lose their
    // pointers. The port pointer is cleared too, so init must run before the object is used again.
    PTP2_Message_T_free(&me->last_received_sync_);
    PTP2_Message_T_free(&me->last_received_pdelay_resp_);
    std::memset(me, 0, sizeof *me);
}

// ---------------------------------------------------------------------------
// Header and identity tests
// ---------------------------------------------------------------------------

void PTP2_PTPMessages_T_buildHeader(PTP2_PTPMessages_T *me, u8 *buffer, u16 sequenceId, u8 messageType, u16 length,
                                    u32 transportProtocol)
{
    if (!me || !buffer)
        return;
    // Fields that are not set below go out as zero. Callers that need another correction or domain
    // must write it after this call, which would otherwise overwrite it.
    PTP2_HeaderFields_T h{};
    h.messageType = messageType;
    if (transportProtocol == PTP2_UDP_IPV4 && PTP2_ClockItf_T_getTransportSpecific() == 1)
        h.transportSpecific = 1;
    h.versionPTP = PTP2_VERSION_PTP;
    h.messageLength = length;
    h.domainNumber = PTP2_Port_T_getDomainNumber(me->port);
    h.flags[0] = PTP2_FLAG0_UNICAST;
    h.correctionField = 0;
    // The port delivers body and flags together. Only the second flag octet is kept here;
    // txAnnounce fetches the body again and writes it.
    if (messageType == PTP2_MESSAGETYPE_ANNOUNCE) {
        PTP2_AnnounceFields_T body{};
        PTP2_Port_T_getAnnounceData(me->port, &body, &h.flags[1]);
    }
    // Only the first half of a pair carries the flag. It tells the receiver to wait for a
    // follow-up, so txSync and txPdelayResp test the same port flag when they decide whether to
    // send one.
    if ((messageType == PTP2_MESSAGETYPE_SYNC || messageType == PTP2_MESSAGETYPE_PDELAY_RESP) &&
        PTP2_Port_T_getTwoStepFlag(me->port))
        h.flags[0] |= PTP2_FLAG0_TWO_STEP;
    PTP2_Port_T_getIdentity(me->port, &h.sourcePortIdentity);
    h.sequenceId = sequenceId;
    h.controlField = controlFieldOf(messageType);
    // Only Announce states a real interval; the other types carry the value for none.
    h.logMessageInterval = messageType == PTP2_MESSAGETYPE_ANNOUNCE ? PTP2_Port_T_getLogAnnounceInterval(me->port)
                                                                    : (i8)PTP2_LOG_MESSAGE_INTERVAL_NONE;
    PTP2_Wire_writeHeader(buffer, PTP2_HEADER_LENGTH, &h);
}

int PTP2_Message_T_isFromPort(const u8 *hdr, const PTP2_PORT_IDENTITY *identity)
{
    if (!hdr || !identity)
        return 0;
    // The clock identity is compared as octets and the port number as a value, which suits an
    // identity held in host order.
    return std::memcmp(PTP2_Wire_sourceClockIdentity(hdr), identity->clock_identity, sizeof(PTP2_CLOCK_IDENTITY)) == 0 &&
                   PTP2_Wire_sourcePortNumber(hdr) == identity->port
               ? 1
               : 0;
}

namespace {

// requestingPortIdentity (octet 44) names this port and the sequenceId is
// that of our current request.
bool answersOwnRequest(PTP2_PTPMessages_T *me, const u8 *hdr, u16 currentSequenceId)
{
    PTP2_PORT_IDENTITY own, requesting;
    PTP2_Port_T_getIdentity(me->port, &own);
    // The field has the same place in Delay_Resp, Pdelay_Resp and its follow-up: 34 header octets
    // and a 10-octet time stamp put it at octet 44. Callers have checked the length.
    PTP2_Wire_readPortIdentity(hdr, PTP2_DELAY_RESP_LENGTH, PTP2_OFFSET(PTP2_DELAY_RESP_MSG, requesting_port_identity),
                               &requesting);
    return std::memcmp(own.clock_identity, requesting.clock_identity, sizeof(PTP2_CLOCK_IDENTITY)) == 0 &&
           own.port == requesting.port && PTP2_Wire_sequenceId(hdr) == currentSequenceId;
}

} // namespace

int PTP2_PTPMessages_T_isOwnDelayResp(PTP2_PTPMessages_T *me, const u8 *hdr)
{
    if (!me || !hdr || !answersOwnRequest(me, hdr, me->delay_req_sequence_id_))
        return 0;
    // With request 7 open the value is 7; the answer makes it 6, which no longer equals
    // delay_req_sequence_id_, so txDelayReq does not hold back. For sequenceId 0 it wraps to
    // 0xFFFFFFFF, the marker for none. This test thus changes state and is not a plain query.
    --unanswered_delay_req; // answered: the next expiry sends at once
    return 1;
}

// Unlike the Delay_Resp test this changes nothing, so it may be repeated. rxPdelayRespFollowUp
// relies on that to test the stored response again.
int PTP2_PTPMessages_T_isOwnPdelayResp(PTP2_PTPMessages_T *me, const u8 *hdr)
{
    return me && hdr && answersOwnRequest(me, hdr, me->pdelay_req_sequence_id_) ? 1 : 0;
}

int PTP2_PTPMessages_T_isOwnPdelayRespFollowUp(PTP2_PTPMessages_T *me, const u8 *hdr)
{
    return me && hdr && answersOwnRequest(me, hdr, me->pdelay_req_sequence_id_) ? 1 : 0;
}

void PTP2_PTPMessages_T_printHeader(const u8 *hdr)
{
    if (!hdr)
        return;
    PTP2_HeaderFields_T h{};
    PTP2_Wire_readHeader(hdr, PTP2_HEADER_LENGTH, &h);
    const u8 *id = h.sourcePortIdentity.clock_identity;
    std::printf("transportspecific: %02x\n", h.transportSpecific);
    std::printf("messageType: %i\n", h.messageType);
    std::printf("versionPTP: %i\n", h.versionPTP);
    std::printf("messageLength: %i\n", h.messageLength);
    std::printf("domainNumber: %i\n", h.domainNumber);
    std::printf("flags: %02x %02x\n", h.flags[0], h.flags[1]);
    std::printf("sourcePortIdentity: %02X %02X %02X %02X %02X %02X %02X %02X port %u\n", id[0], id[1], id[2], id[3],
                id[4], id[5], id[6], id[7], h.sourcePortIdentity.port);
    std::printf("sequenceId: %i\n", h.sequenceId);
}

// ---------------------------------------------------------------------------
// Transmission
// ---------------------------------------------------------------------------

int PTP2_PTPMessages_T_txSync(PTP2_PTPMessages_T *me)
{
    if (!me)
        return 0;
    u8 *buffer = PTP2_Sync_T_create();
    if (!buffer) {
        PTP_MSG(PTP2_DBG_ERROR, "PTP MSG: Could not create sync message");
        return 0;
    }
    u8 flags = paddingFlag(me);
    // Incremented before use, so the first Sync after init carries 1. The Follow_Up must repeat
    // this number.
    u16 seq = ++me->sync_sequence_id_;
    PTP2_PTPMessages_T_buildHeader(me, buffer, seq, PTP2_MESSAGETYPE_SYNC, PTP2_SYNC_LENGTH,
                                   PTP2_Port_T_getTransportProtocol(me->port));
    writeNow(buffer, PTP2_OFFSET(PTP2_SYNC_MSG, origin_timestamp));
    PTP_MSG(PTP2_DBG_INFO, "PTP MSG: TX sync  Seq_ID: %d", seq);
    send(me, buffer, PTP2_SYNC_LENGTH, PTP2_MESSAGETYPE_SYNC, flags, nullptr);
    // The Follow_Up can only come after the send, since it carries the stamp of the Sync that has
    // left. If it fails, the result is still 1, because the Sync itself was handed over.
    if (PTP2_Port_T_getTwoStepFlag(me->port))
        PTP2_PTPMessages_T_txFollowUp(me, seq);
    return 1;
}

int PTP2_PTPMessages_T_txFollowUp(PTP2_PTPMessages_T *me, u16 sequenceId)
{
    if (!me)
        return 0;
    u8 *buffer = PTP2_FollowUp_T_create();
    if (!buffer) {
        PTP_MSG(PTP2_DBG_ERROR, "PTP MSG: Could not create follow up message");
        return 0;
    }
    // Must come before the lookup, which builds its key from the sender and sequenceId in this
    // header.
    PTP2_PTPMessages_T_buildHeader(me, buffer, sequenceId, PTP2_MESSAGETYPE_FOLLOW_UP, PTP2_FOLLOWUP_LENGTH,
                                   PTP2_Port_T_getTransportProtocol(me->port));
    // The Sync went out under our own identity with this sequenceId.
    PTP2_Time_T sent;
    if (!lookup(me, buffer, 1, &sent)) {
        PTP_MSG(PTP2_DBG_ERROR,
                "PTP MSG: Could not obtain the precise origin timestamp on port %d for the followup message (follow up "
                "not sent)",
                PTP2_Port_T_getNumber(me->port));
        // The frame has not been handed to send, which would have freed it, so it is freed here.
        PTP2_FrameBuffer_destroy(buffer);
        return 0;
    }
    writeTime(buffer, PTP2_OFFSET(PTP2_FOLLOWUP_MSG, precise_origin_timestamp), &sent);
    send(me, buffer, PTP2_FOLLOWUP_LENGTH, PTP2_MESSAGETYPE_FOLLOW_UP, 0, nullptr);
    PTP_MSG(PTP2_DBG_INFO, "PTP MSG: TX follow up  Seq_ID: %d", sequenceId);
    return 1;
}

int PTP2_PTPMessages_T_txAnnounce(PTP2_PTPMessages_T *me)
{
    if (!me)
        return 0;
    u8 *buffer = PTP2_Announce_T_create();
    if (!buffer) {
        PTP_MSG(PTP2_DBG_ERROR, "PTP MSG: Could not create announce message");
        return 0;
    }
    u16 seq = ++me->announce_sequence_id_;
    PTP2_PTPMessages_T_buildHeader(me, buffer, seq, PTP2_MESSAGETYPE_ANNOUNCE, PTP2_ANNOUNCE_LENGTH,
                                   PTP2_Port_T_getTransportProtocol(me->port));
    PTP2_AnnounceFields_T body{};
    u8 flags1 = 0;
    // The flag octet is fetched again only because the call delivers it; buildHeader has already
    // written it to the frame.
    PTP2_Port_T_getAnnounceData(me->port, &body, &flags1);
    // Set after the port has filled the body, so that the current time is what goes out.
    PTP2_Time_T_init(&body.originTimestamp);
    PTP2_ClockItf_T_getTime(&body.originTimestamp);
    PTP2_Wire_writeAnnounce(buffer, PTP2_ANNOUNCE_LENGTH, &body);
    PTP_MSG(PTP2_DBG_INFO, "PTP MSG: TX Announce  Seq_ID: %d", seq);
    send(me, buffer, PTP2_ANNOUNCE_LENGTH, PTP2_MESSAGETYPE_ANNOUNCE, 0, nullptr);
    return 1;
}

int PTP2_PTPMessages_T_txDelayReq(PTP2_PTPMessages_T *me)
{
    if (!me)
        return 0;
    u8 *buffer = PTP2_Sync_T_create();
    if (!buffer) {
        PTP_MSG(PTP2_DBG_ERROR, "PTP MSG: Could not create delay request message");
        return 0;
    }
    u8 flags = paddingFlag(me);
    PTP2_PortAddress_T master;
    // Requests go by unicast to the current master, so the address is read anew for each one.
    PTP2_Port_T_getMasterAddress(me->port, &master);
    // An unanswered request holds back the next two expiries; the third sends
    // a new request with the next sequenceId.
    if (unanswered_delay_req == me->delay_req_sequence_id_ && skipped_delay_reqs++ < 2) {
        // Say request 7 is unanswered. The first two expiries see counts of 0 and 1 and end here;
        // the third sees 2, fails the test and goes on to send request 8. If the answer came in
        // time, the first half of the condition is false and nothing is skipped.
        PTP2_FrameBuffer_destroy(buffer);
        return 0;
    }
    u16 seq = ++me->delay_req_sequence_id_;
    skipped_delay_reqs = 0;
    // Recorded before the frame is sent, so the request counts as open even if the send fails. The
    // next two expiries are then skipped as for a lost answer.
    unanswered_delay_req = seq;
    PTP2_PTPMessages_T_buildHeader(me, buffer, seq, PTP2_MESSAGETYPE_DELAY_REQ, PTP2_DELAY_REQ_LENGTH,
                                   PTP2_Port_T_getTransportProtocol(me->port));
    // The request travels against the Sync direction, so the asymmetry enters with the opposite
    // sign to the one used for a received Sync.
    if (PTP2_Port_T_getTwoStepFlag(me->port))
        PTP2_Wire_setCorrectionField(buffer, negated(PTP2_Port_T_getDelayAsymmetry(me->port)));
    writeNow(buffer, PTP2_OFFSET(PTP2_DELAY_REQ_MSG, origin_timestamp));
    PTP_MSG(PTP2_DBG_INFO, "PTP MSG: TX delay request:  Seq_ID: %d", seq);
    send(me, buffer, PTP2_DELAY_REQ_LENGTH, PTP2_MESSAGETYPE_DELAY_REQ, flags, &master);
    return 1;
}

int PTP2_PTPMessages_T_txDelayResp(PTP2_PTPMessages_T *me, const u8 *request, const PTP2_PortAddress_T *peer)
{
    if (!me || !request)
        return 0;
    u8 *buffer = PTP2_DelayResp_T_create();
    if (!buffer) {
        PTP_MSG(PTP2_DBG_ERROR, "PTP MSG: Could not create delay resp message");
        return 0;
    }
    PTP2_PTPMessages_T_buildHeader(me, buffer, PTP2_Wire_sequenceId(request), PTP2_MESSAGETYPE_DELAY_RESP,
                                   PTP2_DELAY_RESP_LENGTH, PTP2_Port_T_getTransportProtocol(me->port));
    // The request's correction goes back to the requester, which needs it for its delay. It has to
    // follow buildHeader, which writes zero.
    PTP2_Wire_setCorrectionField(buffer, PTP2_Wire_correctionField(request));
    PTP2_Time_T received;
    // The receive stamp of the request is the whole content of the answer, so without it no
    // response is sent.
    if (!lookup(me, request, 0, &received)) {
        PTP_MSG(PTP2_DBG_ERROR,
                "PTP MSG: Could not obtain the delay received timestamp on port %d for the delay response message "
                "(delay response msg was not sent) ",
                PTP2_Port_T_getNumber(me->port));
        PTP2_FrameBuffer_destroy(buffer);
        return 0;
    }
    writeTime(buffer, PTP2_OFFSET(PTP2_DELAY_RESP_MSG, receive_timestamp), &received);
    // Copied from wire to wire without conversion. By this field the requester recognises its own
    // request.
    std::memcpy(buffer + PTP2_OFFSET(PTP2_DELAY_RESP_MSG, requesting_port_identity),
                request + PTP2_OFFSET(PTP2_HEADER, port_identity), sizeof(PTP2_PORT_IDENTITY));
    send(me, buffer, PTP2_DELAY_RESP_LENGTH, PTP2_MESSAGETYPE_DELAY_RESP, 0, peer);
    return 1;
}

int PTP2_PTPMessages_T_txPdelayReq(PTP2_PTPMessages_T *me)
{
    if (!me)
        return 0;
    u8 *buffer = PTP2_PdelayReq_T_create();
    if (!buffer) {
        PTP_MSG(PTP2_DBG_ERROR, "PTP MSG: Could not create pdelay request message");
        return 0;
    }
    PTP2_PortAddress_T master;
    PTP2_Port_T_getMasterAddress(me->port, &master);
    // Peer requests are not held back: each call sends one with a new number. An answer to an
    // earlier request then fails the sequenceId test and is discarded as outdated.
    u16 seq = ++me->pdelay_req_sequence_id_;
    PTP2_PTPMessages_T_buildHeader(me, buffer, seq, PTP2_MESSAGETYPE_PDELAY_REQ, PTP2_PDELAY_REQ_LENGTH,
                                   PTP2_Port_T_getTransportProtocol(me->port));
    if (PTP2_Port_T_getTwoStepFlag(me->port))
        PTP2_Wire_setCorrectionField(buffer, negated(PTP2_Port_T_getDelayAsymmetry(me->port)));
    writeNow(buffer, PTP2_OFFSET(PTP2_PDELAY_REQ_MSG, origin_timestamp));
    PTP_MSG(PTP2_DBG_INFO, "PTP MSG: TX pdelay request  Seq_ID: %d", seq);
    send(me, buffer, PTP2_PDELAY_REQ_LENGTH, PTP2_MESSAGETYPE_PDELAY_REQ, 0, &master);
    return 1;
}

namespace {

// Response and follow-up both answer the request: its sequenceId, its
// domain and its sender as requestingPortIdentity.
void answerRequest(u8 *buffer, const u8 *request)
{
    // Replaces the port's own domain, which buildHeader has written, so this must run after it.
    buffer[PTP2_OFFSET(PTP2_HEADER, domain_number)] = PTP2_Wire_domainNumber(request);
    std::memcpy(buffer + PTP2_OFFSET(PTP2_PDELAY_RESP_MSG, requesting_port_identity),
                request + PTP2_OFFSET(PTP2_HEADER, port_identity), sizeof(PTP2_PORT_IDENTITY));
}

} // namespace

int PTP2_PTPMessages_T_txPdelayResp(PTP2_PTPMessages_T *me, const u8 *request, const PTP2_PortAddress_T *peer)
{
    if (!me || !request)
        return 0;
    u8 *buffer = PTP2_PdelayResp_T_create();
    if (!buffer) {
        PTP_MSG(PTP2_DBG_ERROR, "PTP MSG: Could not create pdelay response message");
        return 0;
    }
    u16 seq = PTP2_Wire_sequenceId(request);
    PTP2_PTPMessages_T_buildHeader(me, buffer, seq, PTP2_MESSAGETYPE_PDELAY_RESP, PTP2_PDELAY_RESP_LENGTH,
                                   PTP2_Port_T_getTransportProtocol(me->port));
    answerRequest(buffer, request);
    // A one-step port answers in a single message. It returns the request's correction here, while
    // a two-step port leaves it zero in the response and returns it in the follow-up.
    if (!PTP2_Port_T_getTwoStepFlag(me->port)) {
        PTP2_Wire_setCorrectionField(buffer, PTP2_Wire_correctionField(request));
        send(me, buffer, PTP2_PDELAY_RESP_LENGTH, PTP2_MESSAGETYPE_PDELAY_RESP, 0, peer);
        PTP_MSG(PTP2_DBG_INFO, "PTP MSG: TX pdelay response  Seq_ID: %d", seq);
        return 1;
    }
    PTP2_Time_T received;
    // Looked up before anything is sent: without the receipt stamp the requester could not use the
    // pair, so neither message goes out.
    if (!lookup(me, request, 0, &received)) {
        PTP_MSG(PTP2_DBG_ERROR,
                "PTP MSG: Could not obtain the request receipt timestamp on port %d for the pdelay request message "
                "(pdelay response not sent)",
                PTP2_Port_T_getNumber(me->port));
        PTP2_FrameBuffer_destroy(buffer);
        return 0;
    }
    writeTime(buffer, PTP2_OFFSET(PTP2_PDELAY_RESP_MSG, request_receipt_timestamp), &received);
    // Keep the header of what went out: the follow-up is keyed by it.
    u8 sent[PTP2_HEADER_LENGTH];
    // The copy is needed because send frees the buffer.
    std::memcpy(sent, buffer, sizeof sent);
    send(me, buffer, PTP2_PDELAY_RESP_LENGTH, PTP2_MESSAGETYPE_PDELAY_RESP, 0, peer);
    PTP_MSG(PTP2_DBG_INFO, "PTP MSG: TX pdelay response  Seq_ID: %d", seq);
    // Runs after the send because it needs the response's send stamp. The request is still valid,
    // since the receive operation frees it only after this function returns.
    PTP2_PTPMessages_T_txPdelayRespFollowUp(me, request, sent, peer);
    return 1;
}

int PTP2_PTPMessages_T_txPdelayRespFollowUp(PTP2_PTPMessages_T *me, const u8 *request, const u8 *response,
                                            const PTP2_PortAddress_T *peer)
{
    if (!me || !request || !response)
        return 0;
    u8 *buffer = PTP2_PdelayRespFollowUp_T_create();
    if (!buffer) {
        PTP_MSG(PTP2_DBG_ERROR, "PTP MSG: Could not create pdelay response follow up message");
        return 0;
    }
    u16 seq = PTP2_Wire_sequenceId(request);
    PTP2_PTPMessages_T_buildHeader(me, buffer, seq, PTP2_MESSAGETYPE_PDELAY_RESP_FOLLOW_UP,
                                   PTP2_PDELAY_RESP_FOLLOWUP_LENGTH, PTP2_Port_T_getTransportProtocol(me->port));
    // The request's correction returns in this message alone, so the requester does not count it
    // twice.
    PTP2_Wire_setCorrectionField(buffer, PTP2_Wire_correctionField(request));
    answerRequest(buffer, request);
    PTP2_Time_T sent;
    // The key is the header of the response as sent, under our identity. The request's header
    // would find the receipt stamp of another frame.
    if (!lookup(me, response, 1, &sent)) {
        PTP_MSG(PTP2_DBG_ERROR,
                "PTP MSG: Could not obtain the response origin timestamp on port %d for the pdelay response message "
                "(pdelay response follow up not sent)",
                PTP2_Port_T_getNumber(me->port));
        PTP2_FrameBuffer_destroy(buffer);
        return 0;
    }
    writeTime(buffer, PTP2_OFFSET(PTP2_PDELAY_RESP_FOLLOWUP_MSG, response_origin_timestamp), &sent);
    send(me, buffer, PTP2_PDELAY_RESP_FOLLOWUP_LENGTH, PTP2_MESSAGETYPE_PDELAY_RESP_FOLLOW_UP, 0, peer);
    PTP_MSG(PTP2_DBG_INFO, "PTP MSG: TX pdelay response follow up  Seq_ID: %d", seq);
    return 1;
}

// ---------------------------------------------------------------------------
// Reception
// ---------------------------------------------------------------------------

void PTP2_PTPMessages_T_rxSync(PTP2_PTPMessages_T *me, PTP2_Message *msg)
{
    u8 state = acceptEntry(me, msg, "sync");
    if (!state || tooShort(msg, PTP2_SYNC_LENGTH, PTP2_DBG_WARNING, "sync") || alternateMaster(msg))
        return;
    logReceived(me, "RX sync", header(msg));
    // Only the parent's Sync may steer the clock. A port in another state, or a Sync of another
    // sender, ends here without touching the stored Sync or its counters.
    if (!isSlaveSide(state) || !isFromParent(me, header(msg))) {
        PTP2_Message_T_free(msg);
        return;
    }
    // Done before the message is stored, so rxFollowUp finds the asymmetry already in the stored
    // correction.
    applyAsymmetry(me, msg);
    if (PTP2_Wire_flags0(header(msg)) & PTP2_FLAG0_TWO_STEP) {
        countMissed(&me->follow_up_received_, &me->missed_follow_ups_, "PTP MSG: RX sync: %d consecutive follow ups missed");
        // Evaluation waits for the Follow_Up, which brings the exact send time. A Sync still
        // waiting in the slot is replaced, so only the latest one can be completed.
        store(&me->last_received_sync_, msg);
        return;
    }
    PTP2_Time_T t2, t1;
    // In a one-step Sync, t1 is the master's send time from the message and t2 our receive stamp.
    // Without t2 the message is dropped and the offset stays as it was.
    if (lookup(me, header(msg), 0, &t2)) {
        readTime(header(msg), PTP2_OFFSET(PTP2_SYNC_MSG, origin_timestamp), &t1);
        // The last argument is the Follow_Up correction, which is zero because a one-step Sync has
        // none.
        PTP2_Port_T_updateOffset(me->port, &t2, &t1, PTP2_Port_T_getMeanPathDelay(me->port),
                                 PTP2_Wire_correctionField(header(msg)), 0);
        // Delay requests are driven by processed Syncs: without a usable Sync the timer is not
        // started here.
        if (PTP2_Port_T_getDelayMechanism(me->port) == PTP2_E2E)
            PTP2_Port_T_startDelayReqTimer(me->port);
        PTP_MSG(PTP2_DBG_INFO, "PTP MSG: RX sync -> Synchronise local clock");
    } else {
        PTP_MSG(PTP2_DBG_WARNING, "PTP MSG: RX sync could not obtain the sync receive timestamp");
    }
    PTP2_Message_T_free(msg);
}

void PTP2_PTPMessages_T_rxFollowUp(PTP2_PTPMessages_T *me, PTP2_Message *msg)
{
    u8 state = acceptEntry(me, msg, "follow up");
    if (!state || tooShort(msg, PTP2_FOLLOWUP_LENGTH, PTP2_DBG_INFO, "follow up") || alternateMaster(msg))
        return;
    PTP2_Message *sync = &me->last_received_sync_;
    // There is nothing to complete if no two-step Sync came before, or if its Follow_Up has
    // already used it up.
    if (!sync->ptp_header_) {
        PTP_MSG(PTP2_DBG_WARNING, "PTP MSG: RX follow up: last_received_sync_ == NULL");
        PTP2_Message_T_free(msg);
        return;
    }
    const u8 *fu = header(msg);
    logReceived(me, "RX follow up", fu);
    if (isSlaveSide(state)) {
        // A Follow_Up of another sender is no answer to the stored Sync: it
        // must leave the parent's pending Sync alone.
        if (!isFromParent(me, fu) || !sameSource(fu, sync->ptp_header_)) {
            PTP2_Message_T_free(msg);
            return;
        }
        if (PTP2_Wire_sequenceId(fu) != PTP2_Wire_sequenceId(sync->ptp_header_)) {
            // Both messages are from the parent, but belong to different Syncs. The stored Sync is
            // kept, so its own Follow_Up can still complete it.
            PTP_MSG(PTP2_DBG_INFO, "PTP MSG: Received follow up discarded: Sequence id wrong");
            PTP2_Message_T_free(msg);
            return;
        }
        // Counted as received even if the receive stamp is then missing, because the counter is
        // about lost messages and not lost stamps.
        me->follow_up_received_ = 1;
        me->missed_follow_ups_ = 0;
        PTP2_Time_T t2, t1;
        // Sender and sequenceId have just been matched with the stored Sync, so a key built from
        // the Follow_Up finds the receive stamp of that Sync.
        if (lookup(me, fu, 0, &t2)) {
            readTime(fu, PTP2_OFFSET(PTP2_FOLLOWUP_MSG, precise_origin_timestamp), &t1);
            // The two corrections are handed over separately. The asymmetry is already in that of
            // the Sync and must not be added to that of the Follow_Up.
            PTP2_Port_T_updateOffset(me->port, &t2, &t1, PTP2_Port_T_getMeanPathDelay(me->port),
                                     PTP2_Wire_correctionField(sync->ptp_header_), PTP2_Wire_correctionField(fu));
            if (PTP2_Port_T_getDelayMechanism(me->port) == PTP2_E2E)
                PTP2_Port_T_startDelayReqTimer(me->port);
            PTP_MSG(PTP2_DBG_INFO, "PTP MSG: RX follow up -> Synchronise local clock");
        } else {
            PTP_MSG(PTP2_DBG_WARNING, "PTP MSG: RX follow up could not obtain the sync receive timestamp");
        }
    }
    // Reached after a match, with or without a stamp, and also outside the slave states. The Sync
    // is used up, so a repeated Follow_Up finds an empty slot and cannot apply the same offset
    // twice.
    PTP2_Message_T_free(sync);
    PTP2_Message_T_free(msg);
}

void PTP2_PTPMessages_T_rxDelayReq(PTP2_PTPMessages_T *me, PTP2_Message *msg)
{
    u8 state = acceptEntry(me, msg, "delay request");
    if (!state || wrongMechanism(me, msg, PTP2_E2E) ||
        tooShort(msg, PTP2_DELAY_REQ_LENGTH, PTP2_DBG_WARNING, "delay request"))
        return;
    logReceived(me, "RX delay request", header(msg));
    // Only a master answers. In other states the request is logged and dropped.
    if (state == PTP2_STATE_MASTER)
        PTP2_PTPMessages_T_txDelayResp(me, header(msg), &msg->peer_address_);
    PTP2_Message_T_free(msg);
}

void PTP2_PTPMessages_T_rxDelayResp(PTP2_PTPMessages_T *me, PTP2_Message *msg)
{
    u8 state = acceptEntry(me, msg, "delay response");
    if (!state || wrongMechanism(me, msg, PTP2_E2E) ||
        tooShort(msg, PTP2_DELAY_RESP_LENGTH, PTP2_DBG_WARNING, "delay response") || alternateMaster(msg))
        return;
    const u8 *hdr = header(msg);
    logReceived(me, "RX delay_Response", hdr);
    // The own-request test moves the unanswered value even when the sender
    // test then fails.
    if (!isSlaveSide(state) || !PTP2_PTPMessages_T_isOwnDelayResp(me, hdr) || !isFromParent(me, hdr)) {
        // The state is tested first, so a port outside the slave states leaves the record of the
        // unanswered request alone.
        PTP2_Message_T_free(msg);
        return;
    }
    PTP2_Time_T t3, t4;
    // t3 is the send stamp of our Delay_Req and t4 the master's receive time from the message. If
    // t3 is missing, the mean path delay keeps its value, but the request still counts as
    // answered.
    if (!lookupRequest(me, hdr, &t3)) {
        PTP_MSG(PTP2_DBG_WARNING, "PTP MSG: RX delay response could not obtain the delay request sending timestamp");
    } else {
        readTime(hdr, PTP2_OFFSET(PTP2_DELAY_RESP_MSG, receive_timestamp), &t4);
        // Here the correction is used as received. The asymmetry went out negated in the request,
        // and a responder that returns the correction, as txDelayResp does, brings it back.
        PTP2_Port_T_updateMeanPathDelay(me->port, &t4, &t3, PTP2_Wire_correctionField(hdr));
        PTP_MSG(PTP2_DBG_INFO, "PTP MSG: RX delay response -> Compute mean_path_delay");
    }
    PTP2_Message_T_free(msg);
}

void PTP2_PTPMessages_T_rxPdelayReq(PTP2_PTPMessages_T *me, PTP2_Message *msg)
{
    u8 state = acceptEntry(me, msg, "pdelay request");
    if (!state || wrongMechanism(me, msg, PTP2_P2P) ||
        tooShort(msg, PTP2_PDELAY_REQ_LENGTH, PTP2_DBG_WARNING, "delay request"))
        return;
    logReceived(me, "RX pdelay request", header(msg));
    // No master test here: with peer delay both ends of a link measure, so a port in any active
    // state answers.
    PTP2_PTPMessages_T_txPdelayResp(me, header(msg), &msg->peer_address_);
    PTP2_Message_T_free(msg);
}

void PTP2_PTPMessages_T_rxPdelayResp(PTP2_PTPMessages_T *me, PTP2_Message *msg)
{
    u8 state = acceptEntry(me, msg, "pdelay resp");
    if (!state || wrongMechanism(me, msg, PTP2_P2P) ||
        tooShort(msg, PTP2_PDELAY_RESP_LENGTH, PTP2_DBG_WARNING, "pdelay response"))
        return;
    logReceived(me, "RX pdelay response", header(msg));
    // Tested before the slot and the missed count are touched, so an outdated or foreign response
    // cannot push out the one that waits for its follow-up.
    if (!PTP2_PTPMessages_T_isOwnPdelayResp(me, header(msg))) {
        PTP_MSG(PTP2_DBG_INFO, "PTP MSG: RX pdelay response: Response is outdated");
        PTP2_Message_T_free(msg);
        return;
    }
    applyAsymmetry(me, msg);
    // Fetched again after the asymmetry was written into the same buffer, so the correction read
    // below includes it.
    const u8 *hdr = header(msg);
    if (PTP2_Wire_flags0(hdr) & PTP2_FLAG0_TWO_STEP) {
        countMissed(&me->pdelay_resp_follow_up_received_, &me->missed_pdelay_resp_follow_ups_,
                    "PTP MSG: RX pdelay response: %d consecutive pdelay response follow up packets missed");
        // The frame moves to the slot with its asymmetry applied, and hdr stays unused from here
        // on. The follow-up later reads the peer's receipt time from this copy.
        store(&me->last_received_pdelay_resp_, msg);
        return;
    }
    PTP2_Time_T t1, t4;
    // A one-step exchange needs two local stamps, both by our clock: t1 when our request left and
    // t4 when the response arrived. The peer's times are passed as null.
    int haveT1 = lookupRequest(me, hdr, &t1);
    int haveT4 = lookup(me, hdr, 0, &t4);
    if (!haveT1 || !haveT4) {
        PTP_MSG(PTP2_DBG_WARNING, "PTP MSG: RX pdelay response could not obtain the timestamps needed to process the message");
    } else {
        PTP2_Port_T_computePeerDelay(me->port, &t4, &t1, PTP2_Wire_correctionField(hdr), nullptr, nullptr, 0);
        PTP_MSG(PTP2_DBG_INFO, "PTP MSG: RX pdelay response -> compute peer_mean_path_delay");
    }
    PTP2_Message_T_free(msg);
}

void PTP2_PTPMessages_T_rxPdelayRespFollowUp(PTP2_PTPMessages_T *me, PTP2_Message *msg)
{
    u8 state = acceptEntry(me, msg, "pdelay response follow up");
    if (!state || wrongMechanism(me, msg, PTP2_P2P) ||
        tooShort(msg, PTP2_PDELAY_RESP_FOLLOWUP_LENGTH, PTP2_DBG_WARNING, "pdelay response follow up"))
        return;
    const u8 *resp = me->last_received_pdelay_resp_.ptp_header_;
    if (!resp) {
        PTP_MSG(PTP2_DBG_WARNING, "PTP MSG: RX pdelay response follow up: last_received_pdelay_resp_ == NULL");
        PTP2_Message_T_free(msg);
        return;
    }
    const u8 *fu = header(msg);
    logReceived(me, "RX pdelay response follow up", fu);
    // Three things must agree: the follow-up and the stored response both answer our current
    // request, and both have the same sender. The second test matters because a newer request may
    // have gone out since the response was stored.
    if (!PTP2_PTPMessages_T_isOwnPdelayRespFollowUp(me, fu) || !PTP2_PTPMessages_T_isOwnPdelayResp(me, resp) ||
        !sameSource(fu, resp)) {
        PTP_MSG(PTP2_DBG_INFO, "PTP MSG: RX pdelay response follow up: Response follow up is outdated");
        PTP2_Message_T_free(msg);
        return;
    }
    // As in rxFollowUp, this precedes the stamp lookups, so a missing stamp is not counted as a
    // missed follow-up.
    me->pdelay_resp_follow_up_received_ = 1;
    me->missed_pdelay_resp_follow_ups_ = 0;
    PTP2_Time_T t1, t4;
    // Both keys come from the stored response: its body names our request for t1, its header gives
    // its own arrival for t4.
    int haveT1 = lookupRequest(me, resp, &t1);
    int haveT4 = lookup(me, resp, 0, &t4);
    if (!haveT1 || !haveT4) {
        PTP_MSG(PTP2_DBG_ERROR,
                "PTP MSG: RX pdelay response follow up: Could not obtain the timestamps needed to process the message");
        PTP2_Message_T_free(msg);
        return;
    }
    PTP2_Time_T t3, t2;
    // The peer's clock supplies t2, when our request arrived, and t3, when its response left. The
    // time spent inside the peer, t3 - t2, can thus be taken out of t4 - t1. With 900 ns between
    // t1 and t4 and 500 ns between t2 and t3, 400 ns remain for both directions, or 200 ns each
    // way.
    readTime(fu, PTP2_OFFSET(PTP2_PDELAY_RESP_FOLLOWUP_MSG, response_origin_timestamp), &t3);
    readTime(resp, PTP2_OFFSET(PTP2_PDELAY_RESP_MSG, request_receipt_timestamp), &t2);
    PTP2_Port_T_computePeerDelay(me->port, &t4, &t1, PTP2_Wire_correctionField(resp), &t3, &t2,
                                 PTP2_Wire_correctionField(fu));
    PTP_MSG(PTP2_DBG_INFO, "PTP MSG: RX pdelay response follow up -> compute peer_mean_path_delay");
    PTP2_Message_T_free(msg);
}

void PTP2_PTPMessages_T_rxAnnounce(PTP2_PTPMessages_T *me, PTP2_Message *msg)
{
    u8 state = acceptEntry(me, msg, "announce");
    if (!state || tooShort(msg, PTP2_ANNOUNCE_LENGTH, PTP2_DBG_WARNING, "announce") || alternateMaster(msg))
        return;
    const u8 *hdr = header(msg);
    // A different interval is only logged; the message is still processed.
    if (PTP2_Wire_logMessageInterval(hdr) != PTP2_Port_T_getLogAnnounceInterval(me->port))
        PTP_MSG(PTP2_DBG_INFO,
                "PTP MSG: RX announce interval in received message differs from locally configured announce interval");
    const u8 *id = PTP2_Wire_sourceClockIdentity(hdr);
    PTP_MSG(PTP2_DBG_INFO, "PTP MSG: RX announce from %X %X %X %X %X %X %X %X on port %d", id[0], id[1], id[2], id[3],
            id[4], id[5], id[6], id[7], PTP2_Port_T_getNumber(me->port));
    switch (state) {
    case PTP2_STATE_SLAVE:
        // The parent's Announce goes straight to the port and does not pass through the foreign
        // master records here.
        if (isFromParent(me, hdr)) {
            PTP2_Port_T_acceptParentAnnounce(me->port, msg);
            // The port has taken the frame over, so the descriptor is emptied and not freed.
            PTP2_Message_T_reset(msg);
            return;
        }
        break;
    case PTP2_STATE_UNCALIBRATED:
        // The timer is restarted because the parent is alive, but the message still goes on to the
        // foreign master check below.
        if (isFromParent(me, hdr))
            PTP2_Port_T_restartAnnounceReceiptTimer(me->port);
        break;
    case PTP2_STATE_PASSIVE: {
        PTP2_PORT_IDENTITY passive;
        PTP2_Port_T_getPassiveMasterIdentity(me->port, &passive);
        // A passive port watches the master it yields to: only that one's Announce restarts the
        // timer. Every sender is still checked as a foreign master.
        if (PTP2_Message_T_isFromPort(hdr, &passive))
            PTP2_Port_T_restartAnnounceReceiptTimer(me->port);
        break;
    }
    case PTP2_STATE_LISTENING:
    case PTP2_STATE_PRE_MASTER:
    case PTP2_STATE_MASTER: break;
    // A state not listed above has no use for an Announce, so it is freed here, before the foreign
    // master check.
    default: PTP2_Message_T_free(msg); return;
    }
    PTP2_PTPMessages_T_checkForeignMaster(me, msg);
}

// Takes over the Announce: it ends in a foreign master record or is freed. The length is tested
// again because the function can be called without going through rxAnnounce.
void PTP2_PTPMessages_T_checkForeignMaster(PTP2_PTPMessages_T *me, PTP2_Message *announce)
{
    if (!me || !announce)
        return;
    if (!announce->ptp_header_ || announce->ptp_length_ < PTP2_ANNOUNCE_LENGTH) {
        PTP2_Message_T_free(announce);
        return;
    }
    PTP_MSG(PTP2_DBG_INFO, "PTP MSG: Check Foreign Master");
    const u8 *hdr = header(announce);
    PTP2_PORT_IDENTITY sender;
    PTP2_Wire_readPortIdentity(hdr, PTP2_HEADER_LENGTH, PTP2_OFFSET(PTP2_HEADER, port_identity), &sender);
    PTP2_ForeignDS_T *record = PTP2_Port_T_findForeignMaster(me->port, &sender);
    if (!record) {
        if (PTP2_Port_T_addForeignAnnounce(me->port, &sender, announce))
            PTP_MSG(PTP2_DBG_INFO, "PTP MSG: Create new foreign data set");
        // The descriptor is emptied whether or not a record was made, so the frame is no longer
        // this function's to free after the call above.
        PTP2_Message_T_reset(announce);
        return;
    }
    PTP_MSG(PTP2_DBG_INFO, "PTP MSG: Known foreign master");
    u16 steps = PTP2_Wire_get16(hdr + PTP2_OFFSET(PTP2_ANNOUNCE_MSG, steps_removed));
    u16 seq = PTP2_Wire_sequenceId(hdr);
    const PTP2_Message *stored = PTP2_ForeignDS_T_getAnnounce(record);
    bool newer = true;
    // A record without a usable stored Announce accepts the new one whatever its number, as there
    // is nothing to compare with.
    if (stored && stored->ptp_header_ && stored->ptp_length_ >= PTP2_HEADER_LENGTH) {
        u16 storedSeq = PTP2_Wire_sequenceId(stored->ptp_header_);
        // A stored 65533 followed by 2 counts as newer through the second test, though 2 is
        // smaller. An equal number is not newer, so a duplicate is dropped.
        newer = seq > storedSeq || (seq < 6 && storedSeq > 0xFFF9); // wrapped past 65535
    }
    // A stepsRemoved of 255 or more disqualifies an Announce in PTP, even a newer one. The log
    // line is the same for both causes.
    if (steps > 254 || !newer) {
        PTP_MSG(PTP2_DBG_ERROR, "PTP MSG: Received announce message, which is older than the stored");
        PTP2_Message_T_free(announce);
        return;
    }
    // The record takes the frame over, so the descriptor is then emptied, or the same buffer would
    // have two owners.
    PTP2_ForeignDS_T_replaceAnnounce(record, announce);
    PTP2_Message_T_reset(announce);
}

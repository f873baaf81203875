// The negotiation context: signaling messages to and from the unicast master.
//
// Everything received here is untrusted. A TLV is read only when its whole
// extent lies inside both the octets received and the messageLength the
// sender claims, and only the configured master may grant or cancel.
#include "ptp2_unicast.h"

#include "ptp2_debug.h"
#include "ptp2_msg_services.h"
#include "ptp2_ptp_messages.h"
#include "ptp2_wire.h"

#include <arpa/inet.h>
#include <cstring>

#define UC(level, ...) PTP2_DEBUG((level) | PTP2_CAT_UNICAST, __VA_ARGS__)

namespace {

constexpr u16 TARGET_PORT_ALL = 0xFFFF;
// 44 octets up to the TLVs, 4 of TLV type and length, and 2 of content give 50, the length of a
// message with one cancel TLV, the smallest this code handles.
constexpr u16 SIGNALING_MIN_LENGTH = PTP2_SIGNALING_LENGTH + (u16)sizeof(PTP2_TLV_HEADER) + 2;
constexpr u32 TLV_HEADER = sizeof(PTP2_TLV_HEADER);
constexpr u32 GRANT_LENGTH_FIELD = sizeof(PTP2_GRANT_UNICAST_TLV) - TLV_HEADER;
// A TLV's length field leaves out its own type and length octets: the cancel TLV takes 6 octets,
// so its field must read 2.
constexpr u32 CANCEL_LENGTH_FIELD = sizeof(PTP2_CANCEL_UNICAST_TLV) - TLV_HEADER;

const PTP2_CLOCK_IDENTITY kAllOnes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The message type travels in the upper half of its octet: Delay_Resp, 9, is written as 0x90, and
// the receiver shifts right by 4 to get it back.
u8 typeNibble(u32 messageType) { return (u8)((messageType & 0x0F) << 4); }

// One signaling message of `length` octets with its TLV written by `fill`
// at octet 44, sent to the master.
template <typename Fill> int sendSignaling(PTP2_Unicast_T *context, u16 length, Fill fill)
{
    // A context without a port cannot send, so the callers need no check of their own and simply
    // pass on the 0.
    if (!context || !context->port)
        return 0;
    u8 *buffer = PTP2_Signaling_T_create(length);
    if (!buffer) {
        UC(PTP2_DBG_ERROR, "UC: Could not create signaling message");
        return 0;
    }
    PTP2_Unicast_T_buildHeader(context, buffer, context->sequenceId_, length);
    PTP2_PORT_IDENTITY target;
    PTP2_Port_T_getMasterClockIdentity(context->port, target.clock_identity);
    // The request goes to whichever port of the master clock answers, as the port data set knows
    // the master's clock identity and address but no port number.
    target.port = TARGET_PORT_ALL;
    PTP2_Wire_writePortIdentity(buffer, length, PTP2_OFFSET(PTP2_SIGNALING_MSG, target_port_identity), &target);
    fill(buffer + PTP2_SIGNALING_LENGTH);

    PTP2_Message msg;
    PTP2_Message_T_init(&msg);
    PTP2_Message_T_set(&msg, buffer, length, PTP2_MESSAGETYPE_SIGNALING, PTP2_UDP_IPV4, 0);
    PTP2_Port_T_getMasterAddress(context->port, &msg.peer_address_);
    // The outcome of the send does not reach the caller. A request that gets lost is asked again
    // when the waittime timer runs out.
    PTP2_PortItf_T_send(PTP2_Port_T_getNumber(context->port), &msg, 0);
    PTP2_Message_T_free(&msg);
    return 1;
}

void writeTlvHeader(u8 *tlv, u16 type, u16 lengthField)
{
    PTP2_Wire_put16(tlv + PTP2_OFFSET(PTP2_TLV_HEADER, tlv_type), type);
    PTP2_Wire_put16(tlv + PTP2_OFFSET(PTP2_TLV_HEADER, length_field), lengthField);
}

int sendCancelTlv(PTP2_Unicast_T *context, u16 tlvType, u32 messageType)
{
    return sendSignaling(context, PTP2_SIGNALING_CANCEL_LENGTH, [&](u8 *tlv) {
        writeTlvHeader(tlv, tlvType, CANCEL_LENGTH_FIELD);
        tlv[PTP2_OFFSET(PTP2_CANCEL_UNICAST_TLV, message_type)] = typeNibble(messageType);
        tlv[PTP2_OFFSET(PTP2_CANCEL_UNICAST_TLV, reserved)] = 0;
    });
}

// The dotted text of an address record as an IPv4 address; false when it
// is none.
bool addressOf(const PTP2_PortAddress_T &address, in_addr *out)
{
    // One octet longer than the longest address and zeroed, so the text ends in a NUL even when
    // the record fills its array without one. A claimed address_length_ beyond the array is cut to
    // the array's size.
    char text[PTP2_PORT_ADDRESS_TEXT + 1] = {};
    size_t n = address.address_length_ < PTP2_PORT_ADDRESS_TEXT ? address.address_length_ : PTP2_PORT_ADDRESS_TEXT;
    std::memcpy(text, address.address_, n);
    text[strnlen(text, n)] = '\0';
    return inet_aton(text, out) != 0;
}

// Grants and cancels change what this slave receives: they count only from
// the configured master's address and, unless the configured identity is the
// wildcard, from its clock.
bool fromConfiguredMaster(PTP2_Unicast_T *context, const PTP2_Message *msg)
{
    PTP2_PortAddress_T master;
    PTP2_Port_T_getMasterAddress(context->port, &master);
    in_addr want, got;
    // The binary addresses are compared, so two spellings of the same address match. Text that
    // does not parse on either side counts as a foreign sender.
    if (!addressOf(master, &want) || !addressOf(msg->peer_address_, &got) || want.s_addr != got.s_addr)
        return false;
    PTP2_CLOCK_IDENTITY identity;
    PTP2_Port_T_getMasterClockIdentity(context->port, identity);
    // Eight octets of 0xFF as the configured identity accept any clock at the master's address.
    // The source identity is read from the header, so the caller must have checked the received
    // length first.
    return std::memcmp(identity, kAllOnes, sizeof identity) == 0 ||
           std::memcmp(identity, PTP2_Wire_sourceClockIdentity(msg->ptp_header_), sizeof identity) == 0;
}

// The PTP octets lie inside the buffer they were received in.
bool insideBuffer(const PTP2_Message *msg)
{
    if (!msg->buffer_ || !msg->ptp_header_ || msg->ptp_header_ < msg->buffer_)
        return false;
    const u32 start = (u32)(msg->ptp_header_ - msg->buffer_);
    // The start is checked first, so the subtraction cannot wrap below zero. With 100 octets in
    // the buffer and the header at 42, 58 remain and a ptp_length_ of 60 is refused.
    return start <= msg->buffer_length_ && msg->ptp_length_ <= msg->buffer_length_ - start;
}

const char *const kDiscarded = "UC: Received unicast signaling message discarded: ";

} // namespace

// Message type and slot are different numbers: Sync is type 0 but slot 1, and Announce is type 11
// but slot 0. The slot indexes the node data set's arrays and the port's timing table, so callers
// must rule out -1 before using it.
int PTP2_UnicastNodeDS_T_slot(u32 messageType)
{
    switch (messageType) {
    case PTP2_MESSAGETYPE_ANNOUNCE: return PTP2_UNICAST_ANNOUNCE;
    case PTP2_MESSAGETYPE_SYNC: return PTP2_UNICAST_SYNC;
    case PTP2_MESSAGETYPE_DELAY_RESP: return PTP2_UNICAST_DELAY_RESP;
    case PTP2_MESSAGETYPE_PDELAY_RESP: return PTP2_UNICAST_PDELAY_RESP;
    default: return -1;
    }
}

// The port is only pointed to, not owned, and must outlive the context or be detached with
// PTP2_Unicast_T_exit.
void PTP2_Unicast_T_init(PTP2_Unicast_T *context, PTP2_Port_T *port)
{
    if (!context)
        return;
    context->port = port;
    context->sequenceId_ = 0;
}

// With the port gone, sends return 0, grants have no effect, and a received message is still
// consumed but not read.
void PTP2_Unicast_T_exit(PTP2_Unicast_T *context)
{
    if (!context)
        return;
    context->port = nullptr;
    context->sequenceId_ = 0;
}

void PTP2_Unicast_T_buildHeader(PTP2_Unicast_T *context, u8 *buffer, u16 sequenceId, u16 length)
{
    if (!context || !context->port || !buffer)
        return;
    // Fields not set below stay zero. The buffer must hold the full header whatever `length` says,
    // since `length` only fills messageLength.
    PTP2_HeaderFields_T h{};
    h.transportSpecific = 0;
    h.messageType = PTP2_MESSAGETYPE_SIGNALING;
    h.versionPTP = PTP2_VERSION_PTP;
    h.messageLength = length;
    h.domainNumber = PTP2_Port_T_getDomainNumber(context->port);
    h.flags[0] = PTP2_FLAG0_UNICAST;
    PTP2_Port_T_getIdentity(context->port, &h.sourcePortIdentity);
    h.sequenceId = sequenceId;
    h.controlField = PTP2_CONTROL_OTHER;
    h.logMessageInterval = (i8)PTP2_LOG_MESSAGE_INTERVAL_NONE;
    PTP2_Wire_writeHeader(buffer, PTP2_HEADER_LENGTH, &h);
}

int PTP2_Unicast_T_sendRequest(PTP2_Unicast_T *context, u32 messageType, i8 logInterMessagePeriod, u32 duration)
{
    return sendSignaling(context, PTP2_SIGNALING_REQUEST_LENGTH, [&](u8 *tlv) {
        writeTlvHeader(tlv, PTP2_TLVTYPE_REQUEST_UNICAST_TRANSMISSION,
                       sizeof(PTP2_REQUEST_UNICAST_TLV) - TLV_HEADER);
        tlv[PTP2_OFFSET(PTP2_REQUEST_UNICAST_TLV, message_type)] = typeNibble(messageType);
        // The signed exponent goes out as its two's complement octet: -3, eight messages a second,
        // becomes 0xFD.
        tlv[PTP2_OFFSET(PTP2_REQUEST_UNICAST_TLV, log_inter_message_period)] = (u8)logInterMessagePeriod;
        PTP2_Wire_put32(tlv + PTP2_OFFSET(PTP2_REQUEST_UNICAST_TLV, duration_field), duration);
    });
}

int PTP2_Unicast_T_sendCancel(PTP2_Unicast_T *context, u32 messageType)
{
    return sendCancelTlv(context, PTP2_TLVTYPE_CANCEL_UNICAST_TRANSMISSION, messageType);
}

// Same layout as a cancel; only the TLV type differs.
int PTP2_Unicast_T_sendAcknowledgeCancel(PTP2_Unicast_T *context, u32 messageType)
{
    return sendCancelTlv(context, PTP2_TLVTYPE_ACKNOWLEDGE_CANCEL_UNICAST_TRANSMISSION, messageType);
}

void grantUnicastTransmission(PTP2_Unicast_T *context, u32 messageType, u32 duration)
{
    if (!context || !context->port)
        return;
    UC(PTP2_DBG_INFO, "UC: grantUnicastTransmission: type:%d duration:%u", (int)messageType, duration);
    if (PTP2_UnicastNodeDS_T_slot(messageType) < 0)
        return;
    // A grant for a type this port does not ask for would start a renewal
    // that requests it.
    if (!PTP2_Port_T_isUnicastRequested(context->port, messageType)) {
        UC(PTP2_DBG_WARNING, "UC: GRANT_UNICAST_TRANSMISSION for type %d ignored: not requested", (int)messageType);
        return;
    }
    // The waittime timer would repeat the request, so it ends with the grant. From here the
    // duration timer decides when to ask again.
    PTP2_Port_T_stopUnicastWaittime(context->port, messageType);
    PTP2_Port_T_startUnicastDuration(context->port, messageType, duration);
}

void PTP2_Unicast_T_receiveSignaling(PTP2_Unicast_T *context, PTP2_Message *msg)
{
    if (!msg)
        return;
    // The guard consumes the message on every way out below, which is why it stands before the
    // check of the context.
    PTP2_MessageGuard guard(msg);
    if (!context || !context->port)
        return;
    // The target identity and the header are read next, so at least the 44 octets before the first
    // TLV must have arrived.
    if (!insideBuffer(msg) || msg->ptp_length_ < PTP2_SIGNALING_LENGTH) {
        UC(PTP2_DBG_WARNING, "%sWrong payload length", kDiscarded);
        return;
    }
    const u8 *p = msg->ptp_header_;
    PTP2_PORT_IDENTITY own, target;
    PTP2_Port_T_getIdentity(context->port, &own);
    PTP2_Wire_readPortIdentity(p, msg->ptp_length_, PTP2_OFFSET(PTP2_SIGNALING_MSG, target_port_identity), &target);
    // Only the clock identity is compared, not the port number. A target of all ones addresses
    // every clock.
    if (std::memcmp(target.clock_identity, own.clock_identity, sizeof own.clock_identity) != 0 &&
        std::memcmp(target.clock_identity, kAllOnes, sizeof kAllOnes) != 0) {
        UC(PTP2_DBG_WARNING, "%sWrong target_port_identity", kDiscarded);
        return;
    }
    const u16 messageLength = PTP2_Wire_messageLength(p);
    if (messageLength < SIGNALING_MIN_LENGTH)
        return;
    // The sender's messageLength is only a claim: TLVs are read within the
    // octets that arrived.
    if (messageLength > msg->ptp_length_) {
        UC(PTP2_DBG_WARNING, "%smessageLength %u exceeds the %u octets received", kDiscarded, messageLength,
           msg->ptp_length_);
        return;
    }
    // Checked before the first TLV is read, so a message from elsewhere neither touches a timer
    // nor draws an acknowledgement.
    if (!fromConfiguredMaster(context, msg)) {
        UC(PTP2_DBG_WARNING, "%snot from the configured master (%.*s)", kDiscarded,
           (int)sizeof msg->peer_address_.address_, msg->peer_address_.address_);
        return;
    }

    // The claimed length, already known to fit, is the limit, so octets received after it are not
    // taken for TLVs.
    const u32 end = messageLength;
    u32 offset = PTP2_SIGNALING_LENGTH;
    // At least 6 octets must remain, the size of a cancel TLV, which also covers the type and
    // length read below. With end at 50, offset 44 passes as 49 < 50; after one cancel the offset
    // is 50 and the loop ends. TLVs are applied as they are met, so those before a malformed one
    // have already taken effect.
    while (offset + 5 < end) {
        const u8 *tlv = p + offset;
        const u16 type = PTP2_Wire_get16(tlv + PTP2_OFFSET(PTP2_TLV_HEADER, tlv_type));
        const u16 lengthField = PTP2_Wire_get16(tlv + PTP2_OFFSET(PTP2_TLV_HEADER, length_field));
        switch (type) {
        case PTP2_TLVTYPE_CANCEL_UNICAST_TRANSMISSION: {
            UC(PTP2_DBG_INFO, "UC: Received unicast signaling message PTP2_TLVTYPE_CANCEL_UNICAST_TRANSMISSION");
            // The length field must match exactly because the offset then advances by the size of
            // the structure, not by the field.
            if (lengthField != CANCEL_LENGTH_FIELD || offset + sizeof(PTP2_CANCEL_UNICAST_TLV) > end) {
                UC(PTP2_DBG_WARNING, "%sWrong length in CANCEL_UNICAST_TRANSMISSION TLV", kDiscarded);
                return;
            }
            const u32 messageType = tlv[PTP2_OFFSET(PTP2_CANCEL_UNICAST_TLV, message_type)] >> 4;
            if (messageType == PTP2_MESSAGETYPE_ANNOUNCE) {
                UC(PTP2_DBG_INFO, "UC: PTP2_TLVTYPE_CANCEL_UNICAST_TRANSMISSION with PTP2_MESSAGETYPE_ANNOUNCE");
                PTP2_Port_T_stopUnicastWaittime(context->port, messageType);
            } else if (messageType == PTP2_MESSAGETYPE_SYNC) {
                UC(PTP2_DBG_INFO, "UC: PTP2_TLVTYPE_CANCEL_UNICAST_TRANSMISSION with PTP2_MESSAGETYPE_SYNC");
                PTP2_Port_T_stopUnicastWaittime(context->port, messageType);
            }
            // The acknowledgement echoes whatever type the nibble held, including types whose
            // timers were left alone above.
            PTP2_Unicast_T_sendAcknowledgeCancel(context, messageType);
            offset += sizeof(PTP2_CANCEL_UNICAST_TLV);
            break;
        }
        case PTP2_TLVTYPE_GRANT_UNICAST_TRANSMISSION: {
            UC(PTP2_DBG_INFO, "UC: Received unicast signaling message GRANT_UNICAST_TRANSMISSION");
            // A grant of zero seconds leaves by the same exit as a malformed one: the waittime
            // timer keeps running, so the request is repeated.
            if (lengthField != GRANT_LENGTH_FIELD || offset + sizeof(PTP2_GRANT_UNICAST_TLV) > end ||
                PTP2_Wire_get32(tlv + PTP2_OFFSET(PTP2_GRANT_UNICAST_TLV, duration_field)) == 0) {
                UC(PTP2_DBG_WARNING, "%sWrong length in GRANT_UNICAST_TRANSMISSION TLV", kDiscarded);
                return;
            }
            grantUnicastTransmission(context, tlv[PTP2_OFFSET(PTP2_GRANT_UNICAST_TLV, message_type)] >> 4,
                                     PTP2_Wire_get32(tlv + PTP2_OFFSET(PTP2_GRANT_UNICAST_TLV, duration_field)));
            // The offset moves on even if the grant was ignored as not requested, so the TLVs
            // behind it are still read.
            offset += sizeof(PTP2_GRANT_UNICAST_TLV);
            break;
        }
        case PTP2_TLVTYPE_ACKNOWLEDGE_CANCEL_UNICAST_TRANSMISSION:
            UC(PTP2_DBG_INFO,
               "UC: Received unicast signaling message PTP2_TLVTYPE_ACKNOWLEDGE_CANCEL_UNICAST_TRANSMISSION");
            if (lengthField != CANCEL_LENGTH_FIELD || offset + sizeof(PTP2_CANCEL_UNICAST_TLV) > end) {
                UC(PTP2_DBG_WARNING, "%sWrong length in ACKNOWLEDGE_CANCEL_UNICAST_TRANSMISSION TLV", kDiscarded);
                return;
            }
            // Nothing to change here: PTP2_Port_T_cancelUnicast stopped both timers before the
            // cancel went out.
            offset += sizeof(PTP2_CANCEL_UNICAST_TLV);
            break;
        // An unknown type ends the parse, and any TLVs behind it go unread.
        default:
            UC(PTP2_DBG_WARNING, "%sUnknown TLV", kDiscarded);
            return;
        }
    }
}

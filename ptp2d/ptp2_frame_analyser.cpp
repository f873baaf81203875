/*
 * Checks a received frame in a fixed order and passes it to one handler. Pointers, transport and
 * lengths come first, because the header fields read later rely on them; version, domain, unicast
 * flag and sender identity follow. A refused frame is freed and answered with 0, while a
 * dispatched one belongs to its handler. Signaling goes to the unicast part and the other
 * dispatched types to the message handler, both set up by init for the same port. After cleanup
 * the cleared port makes analyse drop whatever still arrives.
 */
#include "ptp2_frame_analyser.h"

#include "ptp2_debug.h"

#include <cstring>

#define FRM(level, ...) PTP2_DEBUG((level) | PTP2_CAT_FRM_ANALYSER, __VA_ARGS__)

namespace {

// Frees a refused message and yields analyse's 0, so a check can refuse with a single return and
// cannot forget the free.
int discard(PTP2_Message *msg)
{
    PTP2_Message_T_free(msg);
    return 0;
}

// The PTP octets must lie inside the buffer the port interface filled.
bool insideBuffer(const PTP2_Message *msg)
{
    // The offset is tested before it is subtracted, so the unsigned difference below cannot wrap.
    // With 100 octets in the buffer and the header at offset 14, 86 are left: a ptp_length_ of 86
    // passes and 87 fails.
    const u8 *start = msg->buffer_;
    const u8 *ptp = msg->ptp_header_;
    if (ptp < start || (u32)(ptp - start) > msg->buffer_length_)
        return false;
    return msg->ptp_length_ <= msg->buffer_length_ - (u32)(ptp - start);
}

} // namespace

void PTP2_FrameAnalyser_T_init(PTP2_FrameAnalyser_T *analyser, PTP2_Port_T *port)
{
    if (!analyser)
        return;
    analyser->port = port;
    PTP2_PTPMessages_T_init(&analyser->messages_, port);
    PTP2_Unicast_T_init(&analyser->unicast_, port);
    FRM(PTP2_DBG_INFO, "FRM: Frameanalyser initialized");
}

void PTP2_FrameAnalyser_T_cleanup(PTP2_FrameAnalyser_T *analyser)
{
    if (!analyser)
        return;
    analyser->port = nullptr;
    PTP2_PTPMessages_T_cleanup(&analyser->messages_);
    PTP2_Unicast_T_exit(&analyser->unicast_);
}

int PTP2_FrameAnalyser_T_analyse(PTP2_FrameAnalyser_T *analyser, PTP2_Message *msg)
{
    if (!msg || !msg->buffer_ || !msg->ptp_header_) {
        FRM(PTP2_DBG_ERROR, "FRM: data_ptr or payload_ptr_ = NULL -> no data available");
        // A message without buffer or header must still be freed here, since 0 tells the caller
        // that it is gone.
        if (msg)
            PTP2_Message_T_free(msg);
        return 0;
    }
    if (!analyser || !analyser->port)
        return discard(msg);
    PTP2_Port_T *port = analyser->port;
    if (msg->peer_address_.network_protocol_ != PTP2_Port_T_getTransportProtocol(port)) {
        FRM(PTP2_DBG_WARNING, "FRM: Received Frame discarded: wrong network protocol");
        return discard(msg);
    }
    FRM(PTP2_DBG_INFO, "FRM: Frame received on port %d", PTP2_Port_T_getNumber(port));

    // Nothing of the frame is read before its length is known to cover it:
    // the received octets first, then the messageLength the sender claims.
    if (!insideBuffer(msg) || msg->ptp_length_ < PTP2_HEADER_LENGTH) {
        FRM(PTP2_DBG_WARNING, "FRM: Received frame discarded: frame to short");
        return discard(msg);
    }
    const u8 *hdr = msg->ptp_header_;
    // 64 octets claimed with 54 received is dropped as truncated; 54 claimed with 60 received is
    // kept and cut to 54 below.
    u16 declared = PTP2_Wire_messageLength(hdr);
    if (declared > msg->ptp_length_) {
        FRM(PTP2_DBG_WARNING, "FRM: Received frame discarded: messageLength %u exceeds the %u octets received",
            declared, msg->ptp_length_);
        return discard(msg);
    }
    // The earlier minimum covered the octets received; this one covers the claim, which becomes
    // ptp_length_. Without it a handler could get a length smaller than the common header.
    if (declared < PTP2_HEADER_LENGTH) {
        FRM(PTP2_DBG_WARNING, "FRM: Received frame discarded: frame to short");
        return discard(msg);
    }
    // Octets past messageLength (padding for version 1 hardware) are no part
    // of the message.
    msg->ptp_length_ = declared;

    if (PTP2_Wire_versionPTP(hdr) != PTP2_VERSION_PTP) {
        FRM(PTP2_DBG_WARNING, "FRM: Received frame discarded: versionPTP unequal");
        return discard(msg);
    }
    if (PTP2_Wire_domainNumber(hdr) != PTP2_Port_T_getDomainNumber(port)) {
        FRM(PTP2_DBG_WARNING, "FRM: Received Frame discarded: domainNumber unequal");
        return discard(msg);
    }
    if (!(PTP2_Wire_flags0(hdr) & PTP2_FLAG0_UNICAST)) {
        FRM(PTP2_DBG_WARNING, "FRM: Received Frame discarded: Unicast flag not set");
        return discard(msg);
    }
    // Runs before the sender check, so a frame that is dropped there has already been noted.
    if (msg->peer_address_.network_protocol_ == PTP2_UDP_IPV4 && PTP2_Port_T_getV1Mode(port) == PTP2_V1_MODE_AUTO &&
        PTP2_Wire_transportSpecific(hdr) != 0)
        PTP2_Port_T_noteV1Peer(port);

    PTP2_PORT_IDENTITY own;
    PTP2_Port_T_getIdentity(port, &own);
    // The same clock identity alone does not refuse a frame; the port number must match too. A
    // frame from another port of this clock is logged and goes on to its handler.
    if (std::memcmp(PTP2_Wire_sourceClockIdentity(hdr), own.clock_identity, sizeof(PTP2_CLOCK_IDENTITY)) == 0) {
        FRM(PTP2_DBG_WARNING, "FRM: message was requested from same clock");
        if (PTP2_Wire_sourcePortNumber(hdr) == own.port) {
            FRM(PTP2_DBG_ERROR, "FRM: Received frame discarded: message was sent from the same clock and the same port");
            return discard(msg);
        }
        FRM(PTP2_DBG_ERROR, "FRM: message was sent from the same clock but from a port other than the port that has "
                            "requested the message");
    }

    PTP2_PTPMessages_T *me = &analyser->messages_;
    // After the call msg belongs to the handler, so these cases return without touching it again.
    switch (PTP2_Wire_messageType(hdr)) {
    case PTP2_MESSAGETYPE_SYNC: PTP2_PTPMessages_T_rxSync(me, msg); return 1;
    case PTP2_MESSAGETYPE_DELAY_REQ: PTP2_PTPMessages_T_rxDelayReq(me, msg); return 1;
    case PTP2_MESSAGETYPE_PDELAY_REQ: PTP2_PTPMessages_T_rxPdelayReq(me, msg); return 1;
    case PTP2_MESSAGETYPE_PDELAY_RESP: PTP2_PTPMessages_T_rxPdelayResp(me, msg); return 1;
    case PTP2_MESSAGETYPE_FOLLOW_UP: PTP2_PTPMessages_T_rxFollowUp(me, msg); return 1;
    case PTP2_MESSAGETYPE_DELAY_RESP: PTP2_PTPMessages_T_rxDelayResp(me, msg); return 1;
    case PTP2_MESSAGETYPE_PDELAY_RESP_FOLLOW_UP: PTP2_PTPMessages_T_rxPdelayRespFollowUp(me, msg); return 1;
    case PTP2_MESSAGETYPE_ANNOUNCE: PTP2_PTPMessages_T_rxAnnounce(me, msg); return 1;
    case PTP2_MESSAGETYPE_SIGNALING: PTP2_Unicast_T_receiveSignaling(&analyser->unicast_, msg); return 1;
    case PTP2_MESSAGETYPE_MANAGEMENT:
        FRM(PTP2_DBG_INFO, "FRM: Management message freed: management not available");
        return discard(msg);
    default:
        FRM(PTP2_DBG_ERROR, "FRM: Received Frame discarded: messageType undefined");
        return discard(msg);
    }
}

// The send path of the UDP/IPv4 port interface. Nothing else belongs in this
// file: tests of the message layer replace it whole.
#include "kvt_log.h"
#include "ptp2_debug.h"
#include "ptp2_msg_services.h"
#include "ptp2_portitf.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

// Borrows the message: the caller still owns and frees the buffer. Failures are at most logged,
// since nothing is returned.
void PTP2_PortItf_T_send(u16, PTP2_Message *msg, u8)
{
    if (!msg) {
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_PORT_ITF, "PORTITF: PTP2_Message * msg == NULL\n");
        return;
    }
    const u16 protocol = msg->peer_address_.network_protocol_;
    if (protocol == PTP2_IEEE_802_3) {
        kvt_log(LOG_ERR, "Sending unicast packet with protocol PTP2_IEEE802_3 is not supported");
        return;
    }
    if (protocol != PTP2_UDP_IPV4) {
        kvt_log(LOG_ERR, "Sending unicast packet with unknown protocol %u is not supported", (unsigned)protocol);
        return;
    }
    // The text is not always terminated.
    char text[PTP2_PORT_ADDRESS_TEXT + 1];
    // Copies the whole field and terminates it in the extra octet, so inet_aton cannot read past
    // the end.
    std::memcpy(text, msg->peer_address_.address_, PTP2_PORT_ADDRESS_TEXT);
    text[PTP2_PORT_ADDRESS_TEXT] = '\0';
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Text that is no IPv4 address drops the frame without a log line.
    if (inet_aton(text, &to.sin_addr) == 0)
        return;
    if (!msg->ptp_header_)
        return;
    // Types 0 to 3 are the PTP event messages (Sync, Delay_Req, Pdelay_Req, Pdelay_Resp); the
    // others go to the general port.
    const bool event = msg->message_type_ <= 3;
    to.sin_port = htons(event ? PTP2_EVENT_PORT : PTP2_GENERAL_PORT);
    const int fd = event ? PTP2_PortItf_T_eventSocket() : PTP2_PortItf_T_generalSocket();

    const u8 *data = msg->ptp_header_;
    size_t length = msg->ptp_length_;
    u8 padded[PTP2_PAD_LENGTH];
    // Only types 0 and 1 are padded. A 44-octet Sync gains 80 zero octets, while the messageLength
    // in its header stays 44.
    if (event && (msg->flags_ & PTP2_MESSAGE_FLAG_PAD) && msg->message_type_ <= 1 && length < PTP2_PAD_LENGTH) {
        std::memset(padded, 0, sizeof padded);
        std::memcpy(padded, data, length);
        data = padded;
        length = PTP2_PAD_LENGTH;
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_PORT_ITF, "PORTITF: Padding enabled\n");
    }
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_PORT_ITF, "PORTITF: Send data to (%s)\n", text);
    // The padded copy lives on this stack frame, which is enough because sendto has taken the data
    // when it returns.
    ssize_t n = sendto(fd, data, length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (n < 0)
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_PORT_ITF, "PORTITF: Cannot send data\n");
    else if ((size_t)n < length)
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_PORT_ITF, "PORTITF: Cannot send all data\n");
}

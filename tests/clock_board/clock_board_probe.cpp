// Inside a board: Sync and Delay_Req frames sent through the UDP port
// interface come back through the hardware time-stamp queue from the TSU
// driver's records, matched by identity and sequenceId; then lookups that
// find nothing.
//
//   clock_board_probe PEER [--push CTL]   one line per frame: "stamp TYPE SEQ SEC.NSEC" or "missing TYPE SEQ"
//   clock_board_probe --misses N          N lookups of a frame nobody sent
//
// With --push, CTL (the board's kvt_board_ctl) queues each frame's transmit
// record itself, standing in for a sniffer of the board's own frames.
#include "kvt_log.h"
#include "ptp2_api.h"
#include "ptp2_clockitf.h"
#include "ptp2_msg_services.h"
#include "ptp2_timestamp_itf.h"
#include "ptp2_wire.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

const char *const kvt_program_name = "clock_board_probe";

namespace {

PTP2_PORT_IDENTITY own;

void send(u8 type, u16 seq, const char *peer)
{
    const u32 length = type == PTP2_MESSAGETYPE_SYNC ? PTP2_SYNC_LENGTH : PTP2_DELAY_REQ_LENGTH;
    u8 *buffer = PTP2_FrameBuffer_create(length);
    PTP2_HeaderFields_T h{};
    h.messageType = type;
    h.versionPTP = 2;
    h.messageLength = (u16)length;
    h.sourcePortIdentity = own;
    h.sequenceId = seq;
    h.controlField = type == PTP2_MESSAGETYPE_SYNC ? PTP2_CONTROL_SYNC : PTP2_CONTROL_DELAY_REQ;
    h.logMessageInterval = 0x7F;
    PTP2_Wire_writeHeader(buffer, length, &h);
    PTP2_Message msg;
    PTP2_Message_T_init(&msg);
    PTP2_Message_T_set(&msg, buffer, length, type, PTP2_UDP_IPV4, 0);
    std::snprintf(msg.peer_address_.address_, sizeof msg.peer_address_.address_, "%s", peer);
    msg.peer_address_.address_length_ = (u16)std::strlen(msg.peer_address_.address_);
    PTP2_PortItf_T_send(1, &msg, 1);
    PTP2_Message_T_free(&msg);
}

PTP2_TimeStamp_T key(u16 seq)
{
    PTP2_TimeStamp_T k{};
    k.source_port_identity_ = own;
    k.sequence_id_ = seq;
    k.port_number_ = 1;
    return k;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (!PTP2_Api_T_init(0))
        return 3;
    PTP2_Api_T_setRunning(1);
    PTP2_ClockItf_T_getClockIdentity(own.clock_identity);
    own.port = 1;
    std::printf("identity %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x buffered %u\n", own.clock_identity[0],
                own.clock_identity[1], own.clock_identity[2], own.clock_identity[3], own.clock_identity[4],
                own.clock_identity[5], own.clock_identity[6], own.clock_identity[7],
                PTP2_ClockItf_T_hasBufferedRead());

    if (std::strcmp(argv[1], "--misses") == 0 && argc > 2) {
        const int n = std::atoi(argv[2]);
        int found = 0;
        for (int i = 0; i < n; ++i) {
            PTP2_TimeStamp_T k = key(0xFFF0);
            found += PTP2_TimestampItf_T_getTimestamp(&k, 0);
        }
        std::printf("misses %d found %d\n", n, found);
        return 0;
    }

    const char *peer = argv[1];
    const char *ctl = argc > 3 && std::strcmp(argv[2], "--push") == 0 ? argv[3] : nullptr;
    const struct {
        u8 type;
        u16 seq;
    } frames[] = {{PTP2_MESSAGETYPE_SYNC, 101}, {PTP2_MESSAGETYPE_DELAY_REQ, 7},
                  {PTP2_MESSAGETYPE_SYNC, 102}, {PTP2_MESSAGETYPE_DELAY_REQ, 8}};
    for (const auto &f : frames) {
        send(f.type, f.seq, peer);
        if (ctl) {
            char clock[32];
            const u8 *c = own.clock_identity;
            std::snprintf(clock, sizeof clock, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", c[0], c[1], c[2], c[3],
                          c[4], c[5], c[6], c[7]);
            const std::string command =
                std::string(ctl) + " fifo-push tx now now " + std::to_string(f.seq) + " clock=" + clock + " >/dev/null";
            if (std::system(command.c_str()) != 0)
                std::printf("push failed %u\n", (unsigned)f.seq);
        }
        PTP2_TimeStamp_T k = key(f.seq);
        if (PTP2_TimestampItf_T_getTimestamp(&k, 1))
            std::printf("stamp %u %u %llu.%09u\n", (unsigned)f.type, (unsigned)f.seq,
                        (unsigned long long)k.timestamp_.seconds_, k.timestamp_.nanoseconds_);
        else
            std::printf("missing %u %u\n", (unsigned)f.type, (unsigned)f.seq);
    }
    return 0;
}

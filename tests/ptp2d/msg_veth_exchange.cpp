// Our frames on a real link, against a real peer.
//
//   msg_veth_exchange frames PEER_IPV4
//     Sends every message type the handler builds to the peer over UDP (event
//     messages to 319, general to 320).
//   msg_veth_exchange delay MASTER_IPV4 SECONDS
//     Acts as a unicast slave: sends a Delay_Req every 500 ms until the master
//     answers one, and takes the answer through the frame analyser and the
//     handler, which must pair it with our request and yield a path delay.
//     Exit 0 when it did.
//   msg_veth_exchange check CAPTURE.pcap OUR_IPV4
//     The first eight PTP messages from OUR_IPV4 in the capture, as tshark's
//     dissector reads them, must carry what they were built with.
#include "kvt_log.h"
#include "debug_capture.h"
#include "msg_built_frames.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

const char *const kvt_program_name = "kvt_test";

namespace {

class UdpSocket {
public:
    explicit UdpSocket(u16 port) : fd_(socket(AF_INET, SOCK_DGRAM, 0))
    {
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            std::perror("bind");
            closeFd();
        }
    }
    ~UdpSocket() { closeFd(); }
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;
    int fd() const { return fd_; }
    bool sendTo(const std::vector<u8> &bytes, in_addr to, u16 port) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr = to;
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a) ==
               (ssize_t)bytes.size();
    }

private:
    void closeFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

PTP2_Time_T realtimeNow()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return timeOf((u64)ts.tv_sec, (u32)ts.tv_nsec);
}

int sendFrames(const char *peerText)
{
    in_addr peer{};
    if (inet_pton(AF_INET, peerText, &peer) != 1)
        return 2;
    UdpSocket event(319), general(320);
    if (event.fd() < 0 || general.fd() < 0)
        return 1;
    kvt_test::buildAllFramesOnce();
    for (const SentFrame &f : msgWorld().sent) {
        u16 udp = kvt_test::udpPortOf(f.messageType);
        if (!(udp == 319 ? event : general).sendTo(f.bytes, peer, udp)) {
            std::perror("sendto");
            return 1;
        }
    }
    std::printf("%zu messages sent\n", msgWorld().sent.size());
    return 0;
}

int delayExchange(const char *masterText, int seconds)
{
    in_addr master{};
    if (inet_pton(AF_INET, masterText, &master) != 1)
        return 2;
    UdpSocket event(319), general(320);
    if (event.fd() < 0 || general.fd() < 0)
        return 1;
    msgWorldReset();
    DebugCapture debug;
    PTP2_Debug_setMask(PTP2_DBG_WARNING | PTP2_DBG_CATEGORY_MASK);
    PTP2_Port_T port;
    kvt_test::setUpBuilderPort(port);
    port.state = PTP2_STATE_SLAVE;
    std::snprintf(port.master.address_, sizeof port.master.address_, "%s", masterText);
    PTP2_FrameAnalyser_T analyser{};
    PTP2_FrameAnalyser_T_init(&analyser, &port);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int requests = 0, answers = 0;
    while (std::chrono::steady_clock::now() < deadline && port.delays.empty()) {
        PTP2_PTPMessages_T_resetDelayReqRule(); // every round sends
        msgWorld().sent.clear();
        msgWorld().now = realtimeNow();
        if (PTP2_PTPMessages_T_txDelayReq(&analyser.messages_) != 1 || msgWorld().sent.size() != 1)
            return 1;
        const SentFrame &req = msgWorld().sent[0];
        if (req.flags != 0) {
            std::fprintf(stderr, "a Delay_Req with the default settings was flagged for padding\n");
            return 1;
        }
        // The TSU stamps our Delay_Req as it leaves.
        pushStamp(port.identity, PTP2_Wire_sequenceId(req.bytes.data()), msgWorld().now.seconds_,
                  msgWorld().now.nanoseconds_);
        event.sendTo(req.bytes, master, 319);
        ++requests;
        pollfd p = {general.fd(), POLLIN, 0};
        while (poll(&p, 1, 500) > 0) {
            u8 buf[1000];
            ssize_t n = recv(general.fd(), buf, sizeof buf, 0);
            if (n <= 0)
                break;
            std::vector<u8> bytes(buf, buf + n);
            PTP2_HeaderFields_T h{};
            if (!PTP2_Wire_readHeader(bytes.data(), (u32)bytes.size(), &h) ||
                h.messageType != PTP2_MESSAGETYPE_DELAY_RESP)
                continue;
            ++answers;
            port.parent = h.sourcePortIdentity; // the master we chose
            PTP2_Message msg = receivedFrame(bytes, masterText);
            PTP2_FrameAnalyser_T_analyse(&analyser, &msg);
            for (const std::string &line : debug.take())
                std::fprintf(stderr, "%s\n", line.c_str());
            if (!port.delays.empty())
                break;
        }
    }
    PTP2_FrameAnalyser_T_cleanup(&analyser);
    std::printf("%d Delay_Req sent, %d Delay_Resp received, %zu path delays\n", requests, answers,
                port.delays.size());
    if (port.delays.empty())
        return 1;
    const DelayUpdate &d = port.delays[0];
    PTP2_Time_T diff;
    PTP2_Time_T_subtract(&diff, &d.t4, &d.t3);
    std::printf("t4 - t3 = %s%llu.%09u s\n", diff.positive_ ? "" : "-", (unsigned long long)diff.seconds_,
                diff.nanoseconds_);
    // Both clocks are this machine's: the difference is the path through the veth.
    return diff.positive_ && diff.seconds_ == 0 ? 0 : 1;
}

int check(const char *capture, const char *ours)
{
    auto rows = kvt_test::tsharkFields(capture, kvt_test::kBuiltFields, std::string("ip.src==") + ours);
    if (rows.size() > 8)
        rows.resize(8);
    auto diffs = kvt_test::checkBuiltFrames(rows);
    for (const std::string &d : diffs)
        std::fprintf(stderr, "%s\n", d.c_str());
    std::printf("%zu messages checked, %zu differences\n", rows.size(), diffs.size());
    return diffs.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "frames")
        return sendFrames(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "delay")
        return delayExchange(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "check")
        return check(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s frames PEER_IPV4 | delay MASTER_IPV4 SECONDS | check CAPTURE.pcap OUR_IPV4\n", argv[0]);
    return 2;
}

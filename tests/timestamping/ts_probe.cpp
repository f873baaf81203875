// A test sender inside a board: PTP messages over UDP both ways across the
// board's eth1 (from a socket in the board to the LAN, and from a socket in
// the LAN namespace to the board), then the records of /dev/tsudev matched
// against them by sequenceId and identity.
//
//   ts_probe ERROR_NS COUNT RATE [MAX_MEDIAN_NS [l2]]
//
// ERROR_NS: the TSU's true error (TSU minus CLOCK_REALTIME) while its rate is
// zero, to map a CLOCK_REALTIME stamp to TSU time. COUNT event messages go
// each way at RATE a second in all, each followed by a Follow_Up and, every
// tenth, an Announce (general messages, which must give no record). With
// "l2" the messages are IEEE 802.3 frames of EtherType 0x88F7 to the peer
// delay address instead: Pdelay_Req from the board, Pdelay_Resp and its
// Follow_Up from the LAN. Prints
// "rx_exact N", "tx_median_ns X" and the counts; exit 0 when every event
// message came back exactly once and nothing else did, and the median of the
// transmit stamps against the sender's lies within MAX_MEDIAN_NS (default 1000).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "kvt_dev.h"
#include "kvt_fd.h"
#include "ptp_krva_hw.h"

const char *const kvt_program_name = "ts_probe";

namespace {

constexpr u8 kBoardId[8] = {0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x10};
constexpr u8 kLanId[8] = {0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x01};

int64_t ns_of(const timespec &ts)
{
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ns_of(ts);
}

// A PTP v2 message of 44 octets: header and a zero timestamp.
std::vector<u8> ptp_msg(u8 type, const u8 id[8], u16 seq)
{
    std::vector<u8> m(44, 0);
    m[0] = type;
    m[1] = 0x02;
    m[2] = 0;
    m[3] = 44;
    std::memcpy(&m[20], id, 8);
    m[28] = 0;
    m[29] = 1;
    m[30] = static_cast<u8>(seq >> 8);
    m[31] = static_cast<u8>(seq);
    return m;
}

kvt_unique_fd udp_socket(u16 bind_port)
{
    kvt_unique_fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return fd;
    int on = 1;
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(bind_port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) < 0)
        fd.reset();
    return fd;
}

constexpr u16 kEthPtp = 0x88F7;

// An IEEE 802.3 PTP socket on one interface of this thread's namespace.
kvt_unique_fd l2_socket(const char *ifname)
{
    kvt_unique_fd fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(kEthPtp)));
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(kEthPtp);
    a.sll_ifindex = static_cast<int>(if_nametoindex(ifname));
    int on = 1;
    if (fd && (a.sll_ifindex == 0 || ::bind(fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 ||
               ::setsockopt(fd.get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on) < 0))
        fd.reset();
    return fd;
}

bool send_l2(int fd, const std::vector<u8> &m)
{
    sockaddr_ll a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) < 0)
        return false;
    const u8 peer_delay[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    a.sll_halen = 6;
    std::memcpy(a.sll_addr, peer_delay, 6);
    return ::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a) ==
           static_cast<ssize_t>(m.size());
}

bool send_to(int fd, const char *addr, u16 port, const std::vector<u8> &m)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr, &a.sin_addr);
    return ::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a) ==
           static_cast<ssize_t>(m.size());
}

// One datagram (or error queue entry) with its control messages.
struct Msg {
    u8 data[256];
    alignas(cmsghdr) u8 ctrl[512];
    iovec iov{data, sizeof data};
    msghdr m{};
    ssize_t recv(int fd, int flags)
    {
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = ctrl;
        m.msg_controllen = sizeof ctrl;
        return ::recvmsg(fd, &m, flags);
    }
};

// Software transmit stamps of the sending socket, by OPT_ID counter.
void read_tx_stamps(int fd, std::map<u32, int64_t> *out)
{
    for (;;) {
        Msg in;
        msghdr &m = in.m;
        if (in.recv(fd, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return;
        int64_t t = -1;
        u32 id = 0;
        bool have_id = false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING &&
                c->cmsg_len >= CMSG_LEN(sizeof(scm_timestamping))) {
                scm_timestamping ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                t = ns_of(ts.ts[0]);
            } else if (((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                        (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_TX_TIMESTAMP)) &&
                       c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
                sock_extended_err e;
                std::memcpy(&e, CMSG_DATA(c), sizeof e);
                if (e.ee_origin == SO_EE_ORIGIN_TIMESTAMPING) {
                    id = e.ee_data;
                    have_id = true;
                }
            }
        }
        if (t >= 0 && have_id)
            (*out)[id] = t;
    }
}

// Receive stamps of the board's socket on port 319, by sequenceId.
void read_rx_stamps(int fd, std::map<u16, int64_t> *out)
{
    for (;;) {
        Msg in;
        msghdr &m = in.m;
        const u8 *data = in.data;
        ssize_t n = in.recv(fd, MSG_DONTWAIT);
        if (n < 0)
            return;
        if (n < 34 || (data[0] & 0x0F) > 3) // event messages only
            continue;
        for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
                c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
                timespec ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                (*out)[static_cast<u16>(data[30] << 8 | data[31])] = ns_of(ts);
            }
    }
}

struct Record {
    bool from_board;
    u16 seq;
    int64_t tsu;
};

void read_records(int dev, std::vector<Record> *out, long *foreign)
{
    PTP2_TimeStamp_T r[150];
    for (;;) {
        long n = kvt_dev_read(dev, r, sizeof r);
        if (n <= 0)
            return;
        for (long i = 0; i < n / static_cast<long>(sizeof r[0]); i++) {
            bool board = std::memcmp(r[i].source_port_identity_.clock_identity, kBoardId, 8) == 0;
            bool lan = std::memcmp(r[i].source_port_identity_.clock_identity, kLanId, 8) == 0;
            if ((!board && !lan) || r[i].source_port_identity_.port != 1) {
                ++*foreign;
                continue;
            }
            out->push_back(Record{board, r[i].sequence_id_,
                                  static_cast<int64_t>(r[i].timestamp_.seconds_) * 1000000000LL +
                                      r[i].timestamp_.nanoseconds_});
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 6)
        return 2;
    bool l2 = argc == 6 && std::strcmp(argv[5], "l2") == 0;
    long long max_median = argc >= 5 ? std::atoll(argv[4]) : 1000;
    int64_t error_ns = std::atoll(argv[1]);
    int count = std::atoi(argv[2]);
    int rate = std::atoi(argv[3]);
    if (count <= 0 || count > 60000 || rate <= 0)
        return 2;

    int dev = kvt_dev_open(PTP_KRVA_HW_DEVICE, O_RDWR);
    if (dev < 0) {
        std::perror("open /dev/tsudev");
        return 1;
    }
    // The board's side: its event socket (also receives the LAN's messages)
    // and its general socket.
    // (One socket each, so that the transmit stamps' counter counts the event messages.)
    kvt_unique_fd ev = l2 ? l2_socket("eth1") : udp_socket(319), gen = l2 ? l2_socket("eth1") : udp_socket(320);
    int flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID |
                SOF_TIMESTAMPING_OPT_TSONLY;
    int on = 1;
    if (!ev || !gen || ::setsockopt(ev.get(), SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) < 0 ||
        ::setsockopt(ev.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) < 0) {
        std::perror("board sockets");
        return 1;
    }
    // The LAN's side: sockets made in its namespace stay there.
    kvt_unique_fd own(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    kvt_unique_fd lan(::open("/run/board/lan-netns", O_RDONLY | O_CLOEXEC));
    if (!own || !lan || ::setns(lan.get(), CLONE_NEWNET) < 0) {
        std::perror("LAN namespace");
        return 1;
    }
    kvt_unique_fd lan_ev = l2 ? l2_socket("lan0") : udp_socket(319), lan_gen = l2 ? kvt_unique_fd() : udp_socket(320);
    if (::setns(own.get(), CLONE_NEWNET) < 0 || !lan_ev || (!l2 && !lan_gen)) {
        std::perror("LAN sockets");
        return 1;
    }

    std::map<u32, int64_t> tx_stamp;
    std::map<u16, int64_t> rx_stamp;
    std::vector<Record> recs;
    long foreign = 0;
    int64_t period = 1000000000LL * 2 / rate; // one each way per period
    int64_t next = now_ns();
    for (int i = 0; i < count; i++) {
        u16 seq = static_cast<u16>(i);
        bool ok;
        if (l2) {
            ok = send_l2(ev.get(), ptp_msg(0x02, kBoardId, seq)) &&     // Pdelay_Req
                 send_l2(lan_ev.get(), ptp_msg(0x03, kLanId, seq)) &&   // Pdelay_Resp
                 send_l2(lan_ev.get(), ptp_msg(0x0A, kLanId, seq)) &&   // Pdelay_Resp_Follow_Up
                 (i % 10 != 0 || send_l2(gen.get(), ptp_msg(0x0B, kBoardId, seq))); // Announce
        } else {
            ok = send_to(ev.get(), "192.168.77.1", 319, ptp_msg(0x01, kBoardId, seq)) &&   // Delay_Req
                 send_to(lan_ev.get(), "192.168.77.10", 319, ptp_msg(0x00, kLanId, seq)) && // Sync
                 send_to(lan_gen.get(), "192.168.77.10", 320, ptp_msg(0x08, kLanId, seq)) && // Follow_Up
                 (i % 10 != 0 || send_to(gen.get(), "192.168.77.1", 320, ptp_msg(0x0B, kBoardId, seq))); // Announce
        }
        if (!ok) {
            std::perror("send");
            return 1;
        }
        next += period;
        while (now_ns() < next) {
            read_tx_stamps(ev.get(), &tx_stamp);
            read_rx_stamps(ev.get(), &rx_stamp);
            read_records(dev, &recs, &foreign);
            pollfd p{ev.get(), POLLIN, 0};
            int64_t left = (next - now_ns()) / 1000000;
            (void)::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left, 0, 5)));
        }
    }
    for (int k = 0; k < 100; k++) {
        read_tx_stamps(ev.get(), &tx_stamp);
        read_rx_stamps(ev.get(), &rx_stamp);
        read_records(dev, &recs, &foreign);
        usleep(2000);
    }
    kvt_dev_close(dev);

    std::map<u16, int> seen_rx, seen_tx;
    std::vector<int64_t> tx_diff;
    long rx_exact = 0, rx_off = 0;
    for (auto &r : recs) {
        if (r.from_board) {
            seen_tx[r.seq]++;
            auto it = tx_stamp.find(r.seq);
            if (it != tx_stamp.end())
                tx_diff.push_back(r.tsu - (it->second + error_ns));
        } else {
            seen_rx[r.seq]++;
            auto it = rx_stamp.find(r.seq);
            if (it != rx_stamp.end() && r.tsu == it->second + error_ns)
                rx_exact++;
            else
                rx_off++;
        }
    }
    long dup = 0;
    for (auto &s : {seen_rx, seen_tx})
        for (auto &[seq, n] : s)
            dup += n > 1;
    std::sort(tx_diff.begin(), tx_diff.end());
    int64_t median = tx_diff.empty() ? INT64_MAX : tx_diff[tx_diff.size() / 2];
    std::printf("records %zu foreign %ld rx %zu tx %zu dup %ld rx_exact %ld rx_off %ld tx_stamps %zu "
                "tx_median_ns %lld tx_p95_ns %lld\n",
                recs.size(), foreign, seen_rx.size(), seen_tx.size(), dup, rx_exact, rx_off, tx_stamp.size(),
                static_cast<long long>(median),
                static_cast<long long>(tx_diff.empty() ? 0 : tx_diff[tx_diff.size() * 95 / 100]));
    bool ok = foreign == 0 && dup == 0 && static_cast<int>(seen_rx.size()) == count &&
              static_cast<int>(seen_tx.size()) == count && rx_exact == count && tx_diff.size() == static_cast<size_t>(count) &&
              median > -max_median && median < max_median;
    return ok ? 0 : 1;
}

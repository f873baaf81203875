// The time-stamp sniffer: see sniffer.h.
#include "sniffer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace kvt::board {

namespace {

constexpr u16 kEthPtp = 0x88F7;
constexpr u16 kEthIpv4 = 0x0800;
constexpr u16 kEthVlan = 0x8100, kEthQinQ = 0x88A8;
constexpr u16 kPtpEventPort = 319;
constexpr size_t kPtpHeaderLen = 34;

u16 be16(const u8 *p)
{
    return static_cast<u16>(p[0] << 8 | p[1]);
}

// An AF_PACKET socket on one interface of the calling thread's network
// namespace, with the kernel's software receive stamps.
int open_tap(const std::string &ifname, kvt_unique_fd *out)
{
    unsigned idx = if_nametoindex(ifname.c_str());
    if (idx == 0)
        return -ENODEV;
    kvt_unique_fd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL)));
    if (!fd)
        return -errno;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(idx);
    int on = 1;
    int rcvbuf = 4 << 20;
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&sll), sizeof sll) < 0 ||
        ::setsockopt(fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) < 0)
        return -errno;
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    // Only what arrives on the interface counts. Outgoing frames would also
    // wake this reader in the middle of the sender's transmit path.
    (void)::setsockopt(fd.get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
    *out = std::move(fd);
    return 0;
}

} // namespace

bool parse_ptp_event(const u8 *f, size_t len, PtpEvent *ev)
{
    if (len < 14)
        return false;
    size_t off = 12;
    u16 type = be16(f + off);
    while ((type == kEthVlan || type == kEthQinQ) && off + 6 <= len) {
        off += 4;
        type = be16(f + off);
    }
    off += 2;
    if (type == kEthIpv4) {
        if (off + 20 > len || (f[off] >> 4) != 4)
            return false;
        size_t ihl = static_cast<size_t>(f[off] & 0x0F) * 4;
        // Protocol UDP, and the first fragment only (it holds the header).
        if (ihl < 20 || off + ihl + 8 > len || f[off + 9] != 17 || (be16(f + off + 6) & 0x1FFF) != 0)
            return false;
        size_t udp = off + ihl;
        if (be16(f + udp + 2) != kPtpEventPort)
            return false;
        off = udp + 8;
    } else if (type != kEthPtp) {
        return false;
    }
    if (off + kPtpHeaderLen > len)
        return false;
    const u8 *p = f + off;
    if ((p[0] & 0x0F) > 3) // Sync, Delay_Req, Pdelay_Req, Pdelay_Resp are the event messages
        return false;
    ev->version = p[1] & 0x0F;
    std::memcpy(ev->clock_id, p + 20, 8);
    ev->port = be16(p + 28);
    ev->seq = be16(p + 30);
    return true;
}

Sniffer::Sniffer(FpgaModel &fpga, TsuClock &clock) : fpga_(fpga), clock_(clock) {}

Sniffer::~Sniffer()
{
    stop();
}

int Sniffer::start(const std::string &board_if, const std::string &lan_netns, const std::string &lan_port)
{
    if (running())
        return -EBUSY;
    kvt_unique_fd board, lan, wake;
    int rc = open_tap(board_if, &board);
    if (rc < 0)
        return rc;
    // The LAN side: a socket made inside the LAN's namespace stays there.
    kvt_unique_fd own(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    kvt_unique_fd other(::open(lan_netns.c_str(), O_RDONLY | O_CLOEXEC));
    if (!own || !other)
        return -errno;
    if (::setns(other.get(), CLONE_NEWNET) < 0)
        return -errno;
    rc = open_tap(lan_port, &lan);
    if (::setns(own.get(), CLONE_NEWNET) < 0)
        std::abort(); // this thread would go on in the wrong namespace
    if (rc < 0)
        return rc;
    wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        return -errno;
    board_fd_ = std::move(board);
    lan_fd_ = std::move(lan);
    wake_fd_ = std::move(wake);
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return 0;
}

void Sniffer::stop()
{
    if (!thread_.joinable())
        return;
    stop_ = true;
    u64 one = 1;
    (void)!::write(wake_fd_.get(), &one, sizeof one);
    thread_.join();
    board_fd_.reset();
    lan_fd_.reset();
    wake_fd_.reset();
}

Sniffer::Counts Sniffer::counts() const
{
    return Counts{rx_.load(), tx_.load(), lost_.load(), other_.load()};
}

int64_t Sniffer::raw_tsu_ns(bool tx, int64_t t) const
{
    // The driver subtracts the PHY delay of its FPGA version from every stamp.
    bool late = fpga_.config().version > 0x2F;
    int64_t phy = tx ? (late ? 59 : 50) : (late ? 357 : 355);
    return clock_.at_ns(t) + phy;
}

void Sniffer::run()
{
    pollfd p[3] = {{board_fd_.get(), POLLIN, 0}, {lan_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
    while (!stop_) {
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[0].revents & POLLIN)
            handle(board_fd_.get(), false);
        if (p[1].revents & POLLIN)
            handle(lan_fd_.get(), true);
    }
}

void Sniffer::handle(int fd, bool lan_side)
{
    for (;;) {
        u8 frame[2048];
        alignas(cmsghdr) u8 ctrl[256];
        sockaddr_ll from{};
        iovec iov{frame, sizeof frame};
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = ctrl;
        m.msg_controllen = sizeof ctrl;
        ssize_t n = ::recvmsg(fd, &m, MSG_DONTWAIT);
        if (n < 0)
            return;
        // Board side: what the board receives. LAN side: what the board sent,
        // arriving at the far end of its link (the LAN's own frames to the
        // board leave there as outgoing).
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;
        PtpEvent ev;
        if (!parse_ptp_event(frame, static_cast<size_t>(n) > sizeof frame ? sizeof frame : static_cast<size_t>(n),
                             &ev)) {
            other_++;
            continue;
        }
        int64_t t = -1;
        for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
                c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
                timespec ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                t = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
            }
        }
        if (t < 0) {
            lost_++;
            continue;
        }
        bool tx = lan_side;
        if (tx)
            t -= tx_latency_ns_.load();
        int64_t raw = raw_tsu_ns(tx, t);
        if (raw < 0) {
            lost_++;
            continue;
        }
        auto e = FpgaModel::make_entry(static_cast<u32>(raw / 1000000000LL), static_cast<u32>(raw % 1000000000LL),
                                       ev.version, ev.clock_id, ev.port, ev.seq);
        if (fpga_.push_entry(tx, e))
            (tx ? tx_ : rx_)++;
        else
            lost_++;
    }
}

} // namespace kvt::board

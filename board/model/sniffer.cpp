// The time-stamp sniffer: see sniffer.h.
#include "sniffer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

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

// The latency probe: a frame of the local experimental EtherType with this
// tag and its sequence number.
constexpr u16 kEthProbe = 0x88B5;
constexpr u8 kProbeTag[4] = {'K', 'V', 'T', 'L'};
constexpr size_t kProbeLen = 60;
constexpr int kProbeIntervalMs = 50;

constexpr size_t kRingBlockSize = 1 << 16;
constexpr size_t kRingBlocks = 32;
constexpr unsigned kRingFrameSize = 2048;
constexpr unsigned kRingBlockTimeoutMs = 1;

// An AF_PACKET socket on one interface of the calling thread's network
// namespace, with the kernel's software receive stamps; with ring, its
// receive ring is set up and mapped there.
int open_tap(const std::string &ifname, kvt_unique_fd *out, u8 **ring)
{
    unsigned idx = if_nametoindex(ifname.c_str());
    if (idx == 0)
        return -ENODEV;
    kvt_unique_fd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL)));
    if (!fd)
        return -errno;
    int on = 1;
    // Also makes the kernel stamp every frame as it arrives.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) < 0)
        return -errno;
    // Only what arrives on the interface counts. Outgoing frames would also
    // wake this reader in the middle of the sender's transmit path.
    (void)::setsockopt(fd.get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
    if (ring) {
        int version = TPACKET_V3;
        tpacket_req3 req{};
        req.tp_block_size = kRingBlockSize;
        req.tp_block_nr = kRingBlocks;
        req.tp_frame_size = kRingFrameSize;
        req.tp_frame_nr = kRingBlockSize * kRingBlocks / kRingFrameSize;
        req.tp_retire_blk_tov = kRingBlockTimeoutMs;
        if (::setsockopt(fd.get(), SOL_PACKET, PACKET_VERSION, &version, sizeof version) < 0 ||
            ::setsockopt(fd.get(), SOL_PACKET, PACKET_RX_RING, &req, sizeof req) < 0)
            return -errno;
        void *map = ::mmap(nullptr, kRingBlockSize * kRingBlocks, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (map == MAP_FAILED)
            return -errno;
        *ring = static_cast<u8 *>(map);
    } else {
        int rcvbuf = 4 << 20;
        (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    }
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(idx);
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&sll), sizeof sll) < 0) {
        int e = errno;
        if (ring && *ring) {
            ::munmap(*ring, kRingBlockSize * kRingBlocks);
            *ring = nullptr;
        }
        return -e;
    }
    *out = std::move(fd);
    return 0;
}

// The probe's sending socket on the board's interface: it receives nothing
// (protocol 0) and gets a software transmit stamp of every frame it sends.
int open_probe(const std::string &ifname, kvt_unique_fd *out, u8 mac[6], int *ifindex)
{
    unsigned idx = if_nametoindex(ifname.c_str());
    if (idx == 0)
        return -ENODEV;
    kvt_unique_fd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return -errno;
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname.c_str());
    int flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    if (::ioctl(fd.get(), SIOCGIFHWADDR, &ifr) < 0 ||
        ::setsockopt(fd.get(), SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) < 0)
        return -errno;
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    *ifindex = static_cast<int>(idx);
    *out = std::move(fd);
    return 0;
}

// The sequence number of one of the sniffer's own probe frames; false for
// any other frame.
bool probe_seq(const u8 *f, size_t len, u32 *seq)
{
    if (len < 22 || be16(f + 12) != kEthProbe || std::memcmp(f + 14, kProbeTag, sizeof kProbeTag) != 0)
        return false;
    u32 be;
    std::memcpy(&be, f + 18, sizeof be);
    *seq = ntohl(be);
    return true;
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
    kvt_unique_fd board, lan, wake, probe;
    int rc = open_tap(board_if, &board, nullptr);
    if (rc < 0)
        return rc;
    rc = open_probe(board_if, &probe, board_mac_, &board_ifindex_);
    if (rc < 0)
        return rc;
    // The LAN side: a socket made inside the LAN's namespace stays there.
    kvt_unique_fd own(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    kvt_unique_fd other(::open(lan_netns.c_str(), O_RDONLY | O_CLOEXEC));
    if (!own || !other)
        return -errno;
    if (::setns(other.get(), CLONE_NEWNET) < 0)
        return -errno;
    u8 *map = nullptr;
    rc = open_tap(lan_port, &lan, &map);
    if (::setns(own.get(), CLONE_NEWNET) < 0)
        std::abort(); // this thread would go on in the wrong namespace
    if (rc < 0)
        return rc;
    ring_.reset();
    ring_.map = map;
    ring_.block_size = kRingBlockSize;
    ring_.blocks = kRingBlocks;
    ring_.next = 0;
    wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        return -errno;
    board_fd_ = std::move(board);
    lan_fd_ = std::move(lan);
    wake_fd_ = std::move(wake);
    probe_fd_ = std::move(probe);
    for (auto &slot : probes_)
        slot = ProbeSlot{};
    window_n_ = window_next_ = 0;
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
    ring_.reset();
    board_fd_.reset();
    lan_fd_.reset();
    wake_fd_.reset();
    probe_fd_.reset();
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
    // The probe socket is not polled: a reader waiting on it would be woken
    // by the transmit stamp in the middle of the probe's way out and make
    // it slower than the frames it stands for. Its stamp is queued while
    // the frame is sent, so it is read right after the send.
    pollfd p[3] = {{board_fd_.get(), POLLIN, 0}, {lan_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stop_) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t left_ms = (next.tv_sec - now.tv_sec) * 1000 + (next.tv_nsec - now.tv_nsec) / 1000000;
        if (left_ms <= 0) {
            send_probe();
            drain_probe_stamps();
            next = now;
            next.tv_nsec += kProbeIntervalMs * 1000000L;
            if (next.tv_nsec >= 1000000000L) {
                next.tv_sec++;
                next.tv_nsec -= 1000000000L;
            }
            left_ms = kProbeIntervalMs;
        }
        if (::poll(p, 3, static_cast<int>(left_ms)) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A socket whose interface went down reports ENETDOWN until it is
        // read: the board side's reads take it, the ring's is fetched here,
        // or poll would return at once forever.
        if (p[0].revents & (POLLIN | POLLERR))
            drain_board();
        if (p[1].revents & POLLERR) {
            int err = 0;
            socklen_t len = sizeof err;
            (void)::getsockopt(lan_fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        }
        if (p[1].revents & POLLIN)
            drain_ring();
    }
}

void Sniffer::send_probe()
{
    u8 f[kProbeLen] = {};
    std::memcpy(f, board_mac_, 6); // to the board itself: the bridge drops it
    std::memcpy(f + 6, board_mac_, 6);
    f[12] = kEthProbe >> 8;
    f[13] = kEthProbe & 0xFF;
    std::memcpy(f + 14, kProbeTag, sizeof kProbeTag);
    u32 seq = ++probe_seq_;
    u32 be = htonl(seq);
    std::memcpy(f + 18, &be, sizeof be);
    ProbeSlot &slot = probes_[seq % kProbeSlots];
    slot = ProbeSlot{seq, -1, -1};
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = board_ifindex_;
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, board_mac_, 6);
    (void)::sendto(probe_fd_.get(), f, sizeof f, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

// The probe's transmit stamps from its error queue.
void Sniffer::drain_probe_stamps()
{
    for (;;) {
        u8 frame[kProbeLen + 64];
        alignas(cmsghdr) u8 ctrl[512];
        iovec iov{frame, sizeof frame};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = ctrl;
        m.msg_controllen = sizeof ctrl;
        ssize_t n = ::recvmsg(probe_fd_.get(), &m, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (n < 0)
            return;
        int64_t t = -1;
        for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING &&
                c->cmsg_len >= CMSG_LEN(sizeof(scm_timestamping))) {
                scm_timestamping ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                t = static_cast<int64_t>(ts.ts[0].tv_sec) * 1000000000LL + ts.ts[0].tv_nsec;
            }
        }
        u32 seq;
        if (t <= 0 || !probe_seq(frame, static_cast<size_t>(n), &seq))
            continue;
        ProbeSlot &slot = probes_[seq % kProbeSlots];
        if (slot.seq == seq) {
            slot.sent = t;
            probe_pair(seq);
        }
    }
}

bool Sniffer::take_probe(const u8 *f, size_t len, int64_t t)
{
    u32 seq;
    if (!probe_seq(f, len, &seq))
        return false;
    ProbeSlot &slot = probes_[seq % kProbeSlots];
    if (slot.seq == seq && t > 0) {
        slot.seen = t;
        probe_pair(seq);
    }
    return true;
}

// Both ends of one probe known: its latency joins the window, whose lower
// third is the latency the transmit stamps take off.
void Sniffer::probe_pair(u32 seq)
{
    ProbeSlot &slot = probes_[seq % kProbeSlots];
    if (slot.sent < 0 || slot.seen < 0)
        return;
    int64_t latency = slot.seen - slot.sent;
    slot = ProbeSlot{};
    if (latency < 0 || latency > 1000000)
        return; // not one frame's way over a veth
    window_[window_next_] = latency;
    window_next_ = (window_next_ + 1) % kProbeWindow;
    window_n_ = std::min(window_n_ + 1, kProbeWindow);
    std::vector<int64_t> sorted(window_, window_ + window_n_);
    std::sort(sorted.begin(), sorted.end());
    if (!fixed_latency_)
        tx_latency_ns_ = sorted[sorted.size() / 3];
}

void Sniffer::Ring::reset()
{
    if (map)
        ::munmap(map, block_size * blocks);
    map = nullptr;
}

void Sniffer::drain_board()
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
        ssize_t n = ::recvmsg(board_fd_.get(), &m, MSG_DONTWAIT);
        if (n < 0)
            return;
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;
        int64_t t = -1;
        for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
                c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
                timespec ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                t = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
            }
        }
        take(frame, std::min(static_cast<size_t>(n), sizeof frame), t, false);
    }
}

// What the board sent, arriving at the far end of its link. Every block the
// kernel has handed over is read and given back.
void Sniffer::drain_ring()
{
    if (!ring_.map)
        return;
    for (;;) {
        auto *block = reinterpret_cast<tpacket_block_desc *>(ring_.map + ring_.next * ring_.block_size);
        if (!(__atomic_load_n(&block->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER))
            return;
        const tpacket_hdr_v1 &bh = block->hdr.bh1;
        size_t off = bh.offset_to_first_pkt;
        for (u32 i = 0; i < bh.num_pkts && off + sizeof(tpacket3_hdr) <= ring_.block_size; ++i) {
            const auto *h = reinterpret_cast<const tpacket3_hdr *>(reinterpret_cast<const u8 *>(block) + off);
            const auto *from = reinterpret_cast<const sockaddr_ll *>(reinterpret_cast<const u8 *>(h) +
                                                                     TPACKET_ALIGN(sizeof(tpacket3_hdr)));
            if (off + h->tp_mac + h->tp_snaplen <= ring_.block_size && from->sll_pkttype != PACKET_OUTGOING) {
                int64_t t = (h->tp_status & TP_STATUS_TS_SOFTWARE)
                                ? static_cast<int64_t>(h->tp_sec) * 1000000000LL + h->tp_nsec
                                : -1;
                const u8 *frame = reinterpret_cast<const u8 *>(h) + h->tp_mac;
                if (!take_probe(frame, h->tp_snaplen, t))
                    take(frame, h->tp_snaplen, t, true);
            }
            if (h->tp_next_offset == 0)
                break;
            off += h->tp_next_offset;
        }
        __atomic_store_n(&block->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
        ring_.next = (ring_.next + 1) % ring_.blocks;
    }
}

void Sniffer::take(const u8 *frame, size_t len, int64_t t, bool tx)
{
    PtpEvent ev;
    if (!parse_ptp_event(frame, len, &ev)) {
        other_++;
        return;
    }
    if (t < 0) {
        lost_++;
        return;
    }
    if (tx)
        t -= tx_latency_ns_.load();
    int64_t raw = raw_tsu_ns(tx, t);
    if (raw < 0) {
        lost_++;
        return;
    }
    auto e = FpgaModel::make_entry(static_cast<u32>(raw / 1000000000LL), static_cast<u32>(raw % 1000000000LL),
                                   ev.version, ev.clock_id, ev.port, ev.seq);
    if (fpga_.push_entry(tx, e))
        (tx ? tx_ : rx_)++;
    else
        lost_++;
}

} // namespace kvt::board

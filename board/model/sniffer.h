#pragma once
// The FPGA's packet matcher on this machine: PTP event messages crossing the
// board's Ethernet are stamped with the TSU time and pushed into the FIFOs.
//
// Received frames are stamped as they arrive on the board's interface (the
// kernel's software receive stamp, the same one every socket gets).
// Transmitted frames are stamped where they arrive at the far end of the
// board's veth, in the LAN namespace, less the one-way veth latency, so
// that the stamp stands for the moment the frame left. That latency, from
// the sending socket's own software transmit stamp to the arrival at the far
// end, depends on how busy the machine is: from about 3 us on an idle
// machine to well under 1 us at thousands of frames a second. So the sniffer
// measures it: twenty times a second it sends a probe frame of its own
// over the board's interface with a software transmit stamp, addressed to that
// interface itself so that the LAN's bridge drops it, and takes the lower
// third of the last two seconds of probe latencies: a probe leaves from a
// thread just woken by its timer, as PTP's event messages do at their tens
// of frames a second, and that point matched such senders to within 0.3 us
// here; busier senders run faster (by about 1 us at 400 frames a second,
// 1 to 2 us at 2,000).
// A test can fix the latency instead.
//
// The far end is read through a memory-mapped ring whose blocks the kernel
// hands over every millisecond, not per frame: a reader woken for every
// frame there sits in the path of the frame on to the LAN (the wake-up runs
// before the bridge forwards it) and made the board's transmit direction
// some 20 us slower than its receive direction. The board side is read
// frame by frame: there the wake-up comes after the stamp and the daemon
// needs a received frame's record at once.
//
// Event messages are UDP to port 319 and IEEE 802.3 EtherType 0x88F7, past
// any VLAN tags; general messages give no entry. Each stamp is the TSU time
// at that CLOCK_REALTIME instant plus the PHY delay that the driver
// subtracts again.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "fpga_model.h"
#include "kvt_fd.h"
#include "tsu_clock.h"

namespace kvt::board {

struct PtpEvent {
    u8 version = 0;      // versionPTP nibble
    u8 clock_id[8] = {};
    u16 port = 0;
    u16 seq = 0;
};

// The event message in an Ethernet frame; false for anything else (too
// short, general messages, other traffic).
bool parse_ptp_event(const u8 *frame, size_t len, PtpEvent *ev);

class Sniffer {
public:
    static constexpr int64_t kVethLatencyNs = 1800;

    Sniffer(FpgaModel &fpga, TsuClock &clock);
    ~Sniffer();
    Sniffer(const Sniffer &) = delete;
    Sniffer &operator=(const Sniffer &) = delete;

    // Opens the board side on board_if and the LAN side on lan_port inside the
    // network namespace lan_netns (a file such as /run/board/lan-netns).
    // -> 0, or -errno (nothing started).
    int start(const std::string &board_if, const std::string &lan_netns, const std::string &lan_port);
    void stop();
    bool running() const { return thread_.joinable(); }
    // A fixed latency: the probes stop counting.
    void set_tx_latency_ns(int64_t ns)
    {
        fixed_latency_ = true;
        tx_latency_ns_ = ns;
    }
    int64_t tx_latency_ns() const { return tx_latency_ns_; }

    struct Counts {
        uint64_t rx = 0, tx = 0, lost = 0, other = 0;
    };
    Counts counts() const;

    // The raw FIFO time for a frame seen at CLOCK_REALTIME t.
    int64_t raw_tsu_ns(bool tx, int64_t t) const;

private:
    void run();

    void drain_board();
    void send_probe();
    void drain_probe_stamps();
    // A probe frame seen at the far end; false for any other frame.
    bool take_probe(const u8 *frame, size_t len, int64_t t);
    void probe_pair(u32 seq);
    void drain_ring();
    // One frame seen at CLOCK_REALTIME t (-1: without a stamp).
    void take(const u8 *frame, size_t len, int64_t t, bool tx);

    // The LAN side's receive ring, mapped from lan_fd_.
    struct Ring {
        u8 *map = nullptr;
        size_t block_size = 0, blocks = 0, next = 0;
        Ring() = default;
        Ring(const Ring &) = delete;
        Ring &operator=(const Ring &) = delete;
        ~Ring() { reset(); }
        void reset();
    };

    FpgaModel &fpga_;
    TsuClock &clock_;
    kvt_unique_fd board_fd_, lan_fd_, wake_fd_, probe_fd_;
    Ring ring_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> tx_latency_ns_{kVethLatencyNs};
    std::atomic<bool> fixed_latency_{false};

    // The probes, on the sniffer's thread only.
    static constexpr size_t kProbeSlots = 16;
    static constexpr size_t kProbeWindow = 41;
    struct ProbeSlot {
        u32 seq = 0;
        int64_t sent = -1, seen = -1;
    };
    ProbeSlot probes_[kProbeSlots];
    int64_t window_[kProbeWindow] = {};
    size_t window_n_ = 0, window_next_ = 0;
    u32 probe_seq_ = 0;
    u8 board_mac_[6] = {};
    int board_ifindex_ = 0;
    std::atomic<uint64_t> rx_{0}, tx_{0}, lost_{0}, other_{0};
};

} // namespace kvt::board

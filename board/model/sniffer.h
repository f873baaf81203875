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
// end, depends on how busy the machine is: measured for datagrams on this
// machine's veth at about 2 us at a few hundred frames a second and 0.7 us
// at 2,000; the default lies between them, and a test can set it. Event messages are UDP to port 319 and IEEE 802.3 EtherType
// 0x88F7, past any VLAN tags; general messages give no entry. Each stamp is
// the TSU time at that CLOCK_REALTIME instant plus the PHY delay that the
// driver subtracts again.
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
    void set_tx_latency_ns(int64_t ns) { tx_latency_ns_ = ns; }
    int64_t tx_latency_ns() const { return tx_latency_ns_; }

    struct Counts {
        uint64_t rx = 0, tx = 0, lost = 0, other = 0;
    };
    Counts counts() const;

    // The raw FIFO time for a frame seen at CLOCK_REALTIME t.
    int64_t raw_tsu_ns(bool tx, int64_t t) const;

private:
    void run();

    void handle(int fd, bool lan_side);

    FpgaModel &fpga_;
    TsuClock &clock_;
    kvt_unique_fd board_fd_, lan_fd_, wake_fd_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> tx_latency_ns_{kVethLatencyNs};
    std::atomic<uint64_t> rx_{0}, tx_{0}, lost_{0}, other_{0};
};

} // namespace kvt::board

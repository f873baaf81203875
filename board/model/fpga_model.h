#pragma once
// The FPGA time stamp unit at register level, as the board's bus sees it at
// physical 0x0C000000 (16-bit registers, see kvtptphw.h).
//
// Unprogrammed, every register reads 0xFFFF and writes are lost. program()
// puts it in the state a configuration gives (identifier, FPGA and interface
// version, features, clock resolution); the `fpga` loader's configuration
// port calls it once the configuration is shifted in.
//
// The four-word ports (time read after a latch, time write, offset slew,
// drift) keep a word position; a port sequence continued by another thread
// than the one that began it counts as interleaved, and so does a
// read-modify-write of a control register (0x0C, 0x0E, 0x18, 0x1A) whose
// write follows another thread's write to it since the read. Time stamps enter the
// TX/RX FIFOs by push_entry(); capture inputs fire by capture(). The
// interrupt line follows the pending FIFO and capture events; reading the
// interrupt status acknowledges what it reports (a FIFO must then be
// re-armed by bit 15 of its control register, a capture input by 0x26).
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "kvt_kernel.h"
#include "kvtptphw.h"
#include "tsu_clock.h"

namespace kvt::board {

class FpgaModel : public BusDevice {
public:
    struct Config {
        u16 id = FPGA_ID_VALUE;
        u8 version = 0x30;
        u8 intf_version = FPGA_EXPECTED_INTF_VERSION;
        u16 features = 0x01F0; // UCAP, status register, UCAP slope, 10PPS, pulse shift
        u16 clk_res = 20;
    };
    using Entry = std::array<u16, FPGA_FIFO_ENTRY_WORDS>;
    struct Write {
        u32 reg;
        u16 value;
        pid_t tid;
    };
    static constexpr size_t kFifoDepth = 64;

    explicit FpgaModel(TsuClock &clock);

    // The interrupt output (PXA GPIO 0, interrupt 8).
    void set_irq_output(std::function<void(bool)> out);

    void program(const Config &c);
    void unprogram();
    bool programmed() const;
    Config config() const;

    u32 bus_read(u32 offset, int width_bits) override;
    void bus_write(u32 offset, u32 value, int width_bits) override;

    // A time stamp as the packet matcher stores it; false when it is lost
    // (unprogrammed, packet matcher off, FIFO full).
    bool push_entry(bool tx, const Entry &e);
    static Entry make_entry(u32 sec, u32 nsec, u8 version_ptp, const u8 clock_id[8], u16 port, u16 seq);
    // An edge on capture input 0 or 1 at the given raw TSU time; false when
    // the input is not armed.
    bool capture(int input, u32 sec, u32 nsec);

    // What the driver left in the registers.
    u16 global_ctrl() const;
    u16 irq_enable() const;
    u16 clock_ctrl() const;
    u16 packet_matcher() const;
    u16 gpio_out() const;
    u16 mux() const;
    u16 status_word() const;
    std::array<u8, 6> mac() const;
    std::array<u16, 3> pout(int n) const; // control, ticks 15-0, ticks 31-16
    u16 reg_written(u32 reg) const;       // last value written, 0 if never
    bool capture_armed(int input) const;
    bool usb_capture() const;
    bool fifo_armed(bool tx) const;
    size_t fifo_size(bool tx) const;
    int resets() const;
    int interleaved_sequences() const;
    std::vector<Write> writes() const;
    void clear_writes();
    void set_status_word(u16 v);

    // Faults for the tests.
    void fault_stuck_bits(u16 mask);                   // ORed into the bus test readback
    void fault_count_zero_for_one(bool on);            // a single FIFO entry reports count 0
    void fault_latch_words(bool on, std::array<u16, 4> w = {}); // the next latches read these words
    void fault_time_write_position(u16 pos);           // a time write left unfinished

private:
    struct Port {
        u16 w[4] = {0, 0, 0, 0};
        int pos = 0;
        pid_t owner = 0;
    };
    void port_word(Port &p, u16 v, pid_t tid);
    void port_read_check(Port &p, pid_t tid);
    void rmw_read(u32 reg, pid_t tid);
    void rmw_write(u32 reg, pid_t tid);
    void reset_locked();
    void update_irq_locked();
    bool fifo_pending_locked(int tx) const;
    u16 read_locked(u32 reg, pid_t tid);
    void write_locked(u32 reg, u16 v, pid_t tid);

    TsuClock &clock_;
    std::function<void(bool)> irq_out_;
    mutable std::mutex mu_;
    bool programmed_ = false;
    Config cfg_;
    u16 global_ = 0, bus_test_ = 0, irq_enable_ = 0, clock_ctrl_ = 0, matcher_ = 0;
    u16 gpio_ = 0, mux_ = 0, status_ = 0;
    Port latch_, time_write_, slew_, drift_;
    std::deque<Entry> fifo_[2];
    bool fifo_armed_[2] = {false, false};
    Entry cur_[2] = {};
    int cur_pos_[2] = {0, 0};
    bool usb_capture_ = false;
    bool cap_armed_[2] = {false, false}, cap_pending_[2] = {false, false};
    u16 cap_data_[2][4] = {};
    int cap_pos_[2] = {0, 0};
    std::array<u8, 6> mac_ = {};
    int mac_pos_ = 3;
    std::map<u32, u16> written_;
    struct RmwTrack {
        u64 writes = 0;
        std::map<pid_t, u64> read_at; // writes seen by each thread's last read
    };
    std::map<u32, RmwTrack> rmw_;
    std::vector<Write> writes_;
    int resets_ = 0;
    int interleaved_ = 0;
    bool line_ = false;
    u16 stuck_ = 0;
    bool count_zero_ = false;
    bool latch_fault_ = false;
    std::array<u16, 4> latch_fault_words_ = {};
};

} // namespace kvt::board

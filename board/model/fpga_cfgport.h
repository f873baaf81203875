#pragma once
// The FPGA's configuration port on the PXA270's GPIO lines (slave serial):
// a low pulse on the program line (GPIO 84) clears the FPGA; once the
// program line is high again the FPGA raises status (GPIO 83) and takes one
// bit from the data line (GPIO 53) on each rising edge of the clock (GPIO 52),
// least significant bit of each octet first. It checks the configuration as
// it arrives (fpga_config_format.h): a wrong magic or format drops status at
// once; a wrong CRC leaves done (GPIO 82) low after the last octet; a
// configuration that checks out raises done and puts the FPGA model in the
// state its header gives.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fpga_config.h"
#include "fpga_model.h"
#include "pxa_model.h"

namespace kvt::board {

class FpgaConfigPort {
public:
    static constexpr int kProgram = 84, kStatus = 83, kDone = 82, kClock = 52, kData = 53;
    static constexpr size_t kTraceBits = 64;

    struct State {
        int pulses = 0;          // program pulses seen
        int accepted = 0;        // configurations that checked out
        uint64_t octets = 0;     // octets of the configuration in progress (or the last)
        uint64_t extra_clocks = 0; // clock edges after done rose
        std::string result;      // "idle", "receiving", "bad-magic", "bad-format", "bad-crc", "done"
        std::vector<int> first_bits; // the first bits sampled after the last pulse
    };

    FpgaConfigPort(PxaGpio &gpio, FpgaModel &fpga);
    ~FpgaConfigPort();
    FpgaConfigPort(const FpgaConfigPort &) = delete;
    FpgaConfigPort &operator=(const FpgaConfigPort &) = delete;

    // A fault for the tests: status stays low after the program pulse.
    void fault_status_never_rises(bool on);
    State state() const;

private:
    void changed(int gpio, bool level);
    void octet(u8 v);

    PxaGpio &gpio_;
    FpgaModel &fpga_;
    mutable std::mutex mu_;
    bool never_rises_ = false;
    bool program_ = true, clock_ = true; // the levels the FPGA sees
    bool receiving_ = false;
    bool done_ = false;
    u8 cur_ = 0;
    int nbits_ = 0;
    u8 header_[sizeof(FPGA_CFG_HEADER)] = {};
    u32 crc_ = 0;
    u32 crc_seen_ = 0;
    State st_;
};

} // namespace kvt::board

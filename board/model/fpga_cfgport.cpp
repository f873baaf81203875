// The FPGA's configuration port: see fpga_cfgport.h.
#include "fpga_cfgport.h"

#include <cstring>

namespace kvt::board {

// Plays the FPGA's side of the serial configuration: it follows the loader's GPIO writes and
// answers on the status and done lines. The constructor hooks changed() into the GPIO model;
// changed() turns clock edges into bits and octets, and octet() checks them and programs the FPGA
// model at the end. Both work on state guarded by mu_. The GPIO model calls back with its own lock
// released, so set_input() can be called from here.
FpgaConfigPort::FpgaConfigPort(PxaGpio &gpio, FpgaModel &fpga) : gpio_(gpio), fpga_(fpga)
{
    st_.result = "idle";
    gpio_.on_output([this](int g, bool level) { changed(g, level); });
}

FpgaConfigPort::~FpgaConfigPort()
{
    // The callback captures this, so it must not outlive the object.
    gpio_.on_output({});
}

void FpgaConfigPort::fault_status_never_rises(bool on)
{
    std::lock_guard lk(mu_);
    // Looked at when the program line next rises; a configuration already under way goes on.
    never_rises_ = on;
}

FpgaConfigPort::State FpgaConfigPort::state() const
{
    std::lock_guard lk(mu_);
    return st_;
}

void FpgaConfigPort::changed(int gpio, bool level)
{
    // A line that is no output is pulled up on the board: the FPGA sees it high.
    level = level || !gpio_.is_output(gpio);
    if (gpio == kProgram) {
        {
            std::lock_guard lk(mu_);
            if (level == program_)
                return;
            program_ = level;
        }
        bool status = false;
        {
            std::lock_guard lk(mu_);
            receiving_ = false;
            done_ = false;
            if (!level) {
                // The FPGA forgets its configuration while program is low.
                st_.pulses++;
            } else {
                receiving_ = !never_rises_;
                status = receiving_;
                cur_ = 0;
                nbits_ = 0;
                crc_ = fpga::crc32_init();
                crc_seen_ = 0;
                st_.octets = 0;
                st_.extra_clocks = 0;
                st_.first_bits.clear();
                st_.result = receiving_ ? "receiving" : "idle";
            }
        }
        if (!level)
            fpga_.unprogram();
        gpio_.set_input(kDone, false);
        gpio_.set_input(kStatus, status);
        return;
    }
    if (gpio != kClock)
        return;
    // One register write can change data and clock together. The GPIO model updates its latches
    // before it calls back, so this reads the new bit.
    bool bit = gpio_.level(kData);
    std::lock_guard lk(mu_);
    bool rising = level && !clock_;
    clock_ = level;
    if (!rising)
        return;
    if (done_) {
        st_.extra_clocks++;
        return;
    }
    if (!receiving_)
        return;
    if (st_.first_bits.size() < kTraceBits)
        st_.first_bits.push_back(bit ? 1 : 0);
    // The first bit lands in bit 0: 1,1,0,1,0,0,0,0 gives 0x0B.
    cur_ = static_cast<u8>(cur_ | (bit ? 1u : 0u) << nbits_);
    if (++nbits_ == 8) {
        u8 v = cur_;
        cur_ = 0;
        nbits_ = 0;
        octet(v);
    }
}

// Called with mu_ held.
void FpgaConfigPort::octet(u8 v)
{
    uint64_t i = st_.octets++;
    auto fail = [this](const char *why) {
        receiving_ = false;
        st_.result = why;
        gpio_.set_input(kStatus, false);
    };
    if (i < sizeof header_) {
        header_[i] = v;
        if (i < FPGA_CFG_MAGIC_LEN && v != static_cast<u8>(FPGA_CFG_MAGIC[i]))
            return fail("bad-magic");
        fpga::ConfigInfo info;
        if (i + 1 == sizeof header_ && !fpga::parse_header(header_, sizeof header_, &info))
            return fail("bad-format");
    }
    if (i < FPGA_CFG_CRC_OFFSET) {
        crc_ = fpga::crc32_update(crc_, &v, 1);
        return;
    }
    // Lowest octet first: 78 56 34 12 gives 0x12345678.
    crc_seen_ |= static_cast<u32>(v) << (8 * (i - FPGA_CFG_CRC_OFFSET));
    if (i + 1 < FPGA_CFG_SIZE)
        return;
    receiving_ = false;
    if (crc_seen_ != fpga::crc32_final(crc_)) {
        // Status stays up: the FPGA waits for the rest that never checks out.
        st_.result = "bad-crc";
        return;
    }
    fpga::ConfigInfo info;
    // The same octets passed parse_header() when the header was complete, so the result is not
    // tested again.
    fpga::parse_header(header_, sizeof header_, &info);
    FpgaModel::Config c;
    c.id = info.id;
    c.version = info.version;
    c.intf_version = info.intf_version;
    c.features = info.features;
    c.clk_res = info.clk_res;
    // Done rises only after this, so a loader that sees it high finds the registers answering.
    fpga_.program(c);
    done_ = true;
    st_.accepted++;
    st_.result = "done";
    gpio_.set_input(kDone, true);
}

} // namespace kvt::board

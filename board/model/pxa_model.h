#pragma once
// The PXA270's own registers that the drivers touch: the static memory
// controller (MSC0-MSC2 at 0x48000008) and the GPIO block (0x40E00000:
// level, direction, set and clear registers, banks 0-2 and bank 3 at +0x100).
//
// A model wired to GPIO lines (the FPGA configuration port) listens with
// on_output() and drives inputs with set_input().
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "kvt_kernel.h"

namespace kvt::board {

class PxaMemc : public BusDevice {
public:
    static constexpr unsigned long kPhys = 0x48000000UL;
    static constexpr unsigned long kSize = 0x100;
    u32 bus_read(u32 offset, int width_bits) override;
    void bus_write(u32 offset, u32 value, int width_bits) override;
    u32 msc(int n) const; // MSC0..MSC2
    void set_msc(int n, u32 v);

private:
    mutable std::mutex mu_;
    u32 msc_[3] = {0x7FF07FF0u, 0x7FF07FF0u, 0x7FF07FF0u};
};

class PxaGpio : public BusDevice {
public:
    static constexpr unsigned long kPhys = 0x40E00000UL;
    static constexpr unsigned long kSize = 0x200;
    u32 bus_read(u32 offset, int width_bits) override;
    void bus_write(u32 offset, u32 value, int width_bits) override;

    // Called with (gpio, level) for every change of an output line's level,
    // outside the model's lock.
    void on_output(std::function<void(int gpio, bool level)> cb);
    void set_input(int gpio, bool level);
    bool level(int gpio) const;
    bool is_output(int gpio) const;

private:
    static bool decode(u32 offset, int *kind, int *bank);
    mutable std::mutex mu_;
    u32 out_[4] = {}, dir_[4] = {}, in_[4] = {};
    std::function<void(int, bool)> cb_;
};

} // namespace kvt::board

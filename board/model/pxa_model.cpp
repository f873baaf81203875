// PXA270 memory controller and GPIO: see pxa_model.h.
#include "pxa_model.h"

namespace kvt::board {

// Keeps the registers as plain words and gives them the bus behaviour the drivers rely on. The
// memory controller only stores its three words. For GPIO, decode() turns an offset into a
// register kind and a bank, and a line's level comes from out_ where dir_ marks an output and from
// in_ elsewhere. bus_write() compares the driven levels before and after, then reports the changes
// to the listener.
u32 PxaMemc::bus_read(u32 offset, int width_bits)
{
    (void)width_bits;
    std::lock_guard lk(mu_);
    // Offsets 0x08, 0x0C and 0x10 give 0, 1 and 2; others read 0 and ignore writes.
    if (offset >= 0x08 && offset <= 0x10 && offset % 4 == 0)
        return msc_[(offset - 0x08) / 4];
    return 0;
}

void PxaMemc::bus_write(u32 offset, u32 value, int width_bits)
{
    (void)width_bits;
    std::lock_guard lk(mu_);
    if (offset >= 0x08 && offset <= 0x10 && offset % 4 == 0)
        msc_[(offset - 0x08) / 4] = value;
}

u32 PxaMemc::msc(int n) const
{
    std::lock_guard lk(mu_);
    return n >= 0 && n < 3 ? msc_[n] : 0;
}

void PxaMemc::set_msc(int n, u32 v)
{
    std::lock_guard lk(mu_);
    if (n >= 0 && n < 3)
        msc_[n] = v;
}

// kind: 0 level, 1 direction, 2 set, 3 clear
bool PxaGpio::decode(u32 offset, int *kind, int *bank)
{
    if (offset >= 0x100) {
        *bank = 3;
        offset -= 0x100;
        // Bank 3 has its registers 12 bytes apart: 0x10C is direction, 0x124 clear.
        if (offset % 12 != 0 || offset > 0x24)
            return false;
        *kind = static_cast<int>(offset / 12);
        return true;
    }
    // Each kind has three words, one per bank: 0x10 gives kind 1, bank 1.
    if (offset > 0x2C || offset % 4 != 0)
        return false;
    *kind = static_cast<int>(offset / 12);
    *bank = static_cast<int>((offset % 12) / 4);
    return true;
}

u32 PxaGpio::bus_read(u32 offset, int width_bits)
{
    (void)width_bits;
    int kind, bank;
    if (!decode(offset, &kind, &bank))
        return 0;
    std::lock_guard lk(mu_);
    if (kind == 0)
        return (out_[bank] & dir_[bank]) | (in_[bank] & ~dir_[bank]);
    if (kind == 1)
        return dir_[bank];
    return 0; // set and clear registers are write-only
}

void PxaGpio::bus_write(u32 offset, u32 value, int width_bits)
{
    (void)width_bits;
    int kind, bank;
    if (!decode(offset, &kind, &bank))
        return;
    std::vector<std::pair<int, bool>> changes;
    std::function<void(int, bool)> cb;
    {
        std::lock_guard lk(mu_);
        // Inputs count as low here, so a set on an input line changes only the latch and is not
        // reported until the line becomes an output.
        u32 before = out_[bank] & dir_[bank];
        if (kind == 1)
            dir_[bank] = value;
        else if (kind == 2)
            out_[bank] |= value;
        else if (kind == 3)
            out_[bank] &= ~value;
        else
            return; // the level register is read-only
        u32 after = out_[bank] & dir_[bank];
        // Lines are reported in rising order; bit 20 of bank 1 is GPIO 52.
        for (int b = 0; b < 32; b++)
            if (((before ^ after) >> b) & 1)
                changes.emplace_back(bank * 32 + b, ((after >> b) & 1) != 0);
        cb = cb_;
    }
    // The lock is released by now, as the listener may call level() or set_input(), which take it.
    if (cb)
        for (auto &c : changes)
            cb(c.first, c.second);
}

void PxaGpio::on_output(std::function<void(int, bool)> cb)
{
    std::lock_guard lk(mu_);
    cb_ = std::move(cb);
}

void PxaGpio::set_input(int gpio, bool level)
{
    if (gpio < 0 || gpio >= 128)
        return;
    // Stored even while the line is an output, and seen once it is an input. The listener is not
    // told.
    std::lock_guard lk(mu_);
    if (level)
        in_[gpio / 32] |= 1u << (gpio % 32);
    else
        in_[gpio / 32] &= ~(1u << (gpio % 32));
}

bool PxaGpio::level(int gpio) const
{
    if (gpio < 0 || gpio >= 128)
        return false;
    std::lock_guard lk(mu_);
    int b = gpio / 32;
    u32 v = (out_[b] & dir_[b]) | (in_[b] & ~dir_[b]);
    return (v >> (gpio % 32)) & 1;
}

bool PxaGpio::is_output(int gpio) const
{
    if (gpio < 0 || gpio >= 128)
        return false;
    std::lock_guard lk(mu_);
    return (dir_[gpio / 32] >> (gpio % 32)) & 1;
}

} // namespace kvt::board

// The FPGA register model: see fpga_model.h.
#include "fpga_model.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace kvt::board {

namespace {
// Answers register reads and writes as the FPGA would, with all state behind one mutex. bus_read()
// and bus_write() take the lock, note the calling thread and hand over to read_locked() and
// write_locked(); push_entry() and capture() bring in events from outside. Each of these paths
// ends in update_irq_locked(), which derives the interrupt line from what is pending. The private
// helpers expect mu_ to be held. The interrupt callback also runs under mu_, so it must not call
// back into the model.
constexpr size_t kWritesKeep = 200000;

pid_t bus_master()
{
    // The kernel's thread id stands for the bus master, so that accesses of two threads to one
    // sequence can be told apart.
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Indexes of the per-direction arrays; they match the bool tx of the public methods, false for RX
// and true for TX.
constexpr int RX = 0;
constexpr int TX = 1;
} // namespace

FpgaModel::FpgaModel(TsuClock &clock) : clock_(clock) {}

void FpgaModel::set_irq_output(std::function<void(bool)> out)
{
    std::lock_guard lk(mu_);
    irq_out_ = std::move(out);
    line_ = false;
    update_irq_locked();
    // update_irq_locked() reports changes only, so this call tells a new output the level even
    // when it is low.
    if (irq_out_)
        irq_out_(line_);
}

void FpgaModel::program(const Config &c)
{
    std::lock_guard lk(mu_);
    cfg_ = c;
    programmed_ = true;
    reset_locked();
    // reset_locked() leaves the status word and the mux alone, since a reset by register keeps
    // them; a new configuration clears them here.
    status_ = 0;
    mux_ = 0;
    update_irq_locked();
}

void FpgaModel::unprogram()
{
    std::lock_guard lk(mu_);
    // cfg_ stays, so config() still gives the last configuration. The reset and the update below
    // drop the interrupt line.
    programmed_ = false;
    reset_locked();
    update_irq_locked();
}

bool FpgaModel::programmed() const
{
    std::lock_guard lk(mu_);
    return programmed_;
}

FpgaModel::Config FpgaModel::config() const
{
    std::lock_guard lk(mu_);
    return cfg_;
}

// Shared by program(), unprogram() and the reset bit of the global control register, and resets_
// counts all three. The bus test word, the MAC octets, written_ and the interleaving counts
// survive it.
void FpgaModel::reset_locked()
{
    global_ = 0;
    irq_enable_ = 0;
    clock_ctrl_ = 0;
    matcher_ = 0;
    gpio_ = 0;
    latch_ = time_write_ = slew_ = drift_ = Port{};
    for (int i = 0; i < 2; i++) {
        fifo_[i].clear();
        fifo_armed_[i] = false;
        cur_pos_[i] = 0;
        cap_armed_[i] = false;
        cap_pending_[i] = false;
        cap_pos_[i] = 0;
    }
    usb_capture_ = false;
    // Position 3 means closed: MAC data is ignored until a MAC load sets it to 0.
    mac_pos_ = 3;
    // Ends the corrections under way; the time is not set here.
    clock_.start_slew(0, 0, 0, false);
    clock_.set_drift(0, false);
    resets_++;
}

bool FpgaModel::fifo_pending_locked(int tx) const
{
    u16 bit = tx ? FPGA_IRQ_TX_FIFO : FPGA_IRQ_RX_FIFO;
    // All three must hold. After a reset nothing is armed, so the driver has to enable the
    // interrupt and arm the FIFO before a first entry can raise the line.
    return (irq_enable_ & bit) && fifo_armed_[tx] && !fifo_[tx].empty();
}

void FpgaModel::update_irq_locked()
{
    // Captures are not gated by irq_enable_; arming the input is what admits them.
    bool level = programmed_ && (fifo_pending_locked(RX) || fifo_pending_locked(TX) || cap_pending_[0] ||
                                 cap_pending_[1]);
    if (level != line_) {
        line_ = level;
        if (irq_out_)
            irq_out_(level);
    }
}

// The first word makes its thread the owner. A word from another thread is counted but still
// stored. The caller must set pos back to 0 after the fourth word, as w holds no more.
void FpgaModel::port_word(Port &p, u16 v, pid_t tid)
{
    if (p.pos == 0)
        p.owner = tid;
    else if (p.owner != tid)
        interleaved_++;
    p.w[p.pos++] = v;
}

void FpgaModel::port_read_check(Port &p, pid_t tid)
{
    // The owner is the thread that latched. After a reset it is 0, which is no thread's id, so a
    // read without a latch counts too.
    if (p.owner != tid)
        interleaved_++;
}

static bool is_rmw_register(u32 reg)
{
    return reg == FPGA_REG_IRQ_ENABLE || reg == FPGA_REG_CLOCK_CTRL || reg == FPGA_REG_TX_FIFO_CTRL ||
           reg == FPGA_REG_RX_FIFO_CTRL;
}

void FpgaModel::rmw_read(u32 reg, pid_t tid)
{
    if (!is_rmw_register(reg))
        return;
    auto &t = rmw_[reg];
    // Notes how many writes the register had seen at this read, for rmw_write() to compare.
    t.read_at[tid] = t.writes;
}

void FpgaModel::rmw_write(u32 reg, pid_t tid)
{
    if (!is_rmw_register(reg))
        return;
    auto &t = rmw_[reg];
    auto it = t.read_at.find(tid);
    if (it != t.read_at.end()) {
        // Example: thread A reads at 5 writes, B writes and makes it 6, then A writes: 5 differs
        // from 6, so A's value may undo B's change.
        if (it->second != t.writes)
            interleaved_++; // someone else's write came between this thread's read and write
        // One read covers one write; a write with no read before it is not judged.
        t.read_at.erase(it);
    }
    t.writes++;
}

u32 FpgaModel::bus_read(u32 offset, int width_bits)
{
    (void)width_bits;
    std::lock_guard lk(mu_);
    pid_t tid = bus_master();
    rmw_read(offset, tid);
    u16 v = read_locked(offset, tid);
    // Reads have side effects: reading the interrupt status acknowledges events and can lower the
    // line.
    update_irq_locked();
    return v;
}

void FpgaModel::bus_write(u32 offset, u32 value, int width_bits)
{
    (void)width_bits;
    std::lock_guard lk(mu_);
    pid_t tid = bus_master();
    // At 200000 entries the oldest 100000 go at once, so the costly shift of the vector is rare.
    if (writes_.size() >= kWritesKeep)
        writes_.erase(writes_.begin(), writes_.begin() + kWritesKeep / 2);
    // Logged before the test for a configuration, so writes() also shows the writes that were
    // lost.
    writes_.push_back(Write{offset, static_cast<u16>(value), tid});
    if (!programmed_)
        return;
    // Keeps the value as written, including bits that write_locked() masks off.
    written_[offset] = static_cast<u16>(value);
    rmw_write(offset, tid);
    write_locked(offset, static_cast<u16>(value), tid);
    update_irq_locked();
}

u16 FpgaModel::read_locked(u32 reg, pid_t tid)
{
    if (!programmed_)
        return 0xFFFF;
    switch (reg) {
    case FPGA_REG_ID:
        return cfg_.id;
    case FPGA_REG_BUS_TEST:
        // The stuck bits are ORed in last: with mask 0x0001 each readback has bit 0 set, whatever
        // was written.
        return static_cast<u16>((bus_test_ ^ FPGA_BUS_TEST_XOR) | stuck_);
    case FPGA_REG_GLOBAL_CTRL:
        return global_;
    case FPGA_REG_VERSION:
        // Version 0x30 with interface version 2 reads 0x0230.
        return static_cast<u16>(cfg_.version | cfg_.intf_version << 8);
    case FPGA_REG_IRQ_STATUS: {
        u16 s = 0;
        for (int tx = 0; tx < 2; tx++) {
            if (!fifo_pending_locked(tx))
                continue;
            // Capped so that a long queue cannot spill into the neighbouring bits of the status
            // word.
            size_t n = std::min<size_t>(fifo_[tx].size(), FPGA_IRQ_COUNT_MASK);
            if (n == 1 && count_zero_)
                n = 0;
            s |= tx ? FPGA_IRQ_TX_FIFO : FPGA_IRQ_RX_FIFO;
            s |= static_cast<u16>(n << (tx ? FPGA_IRQ_TX_COUNT_SHIFT : FPGA_IRQ_RX_COUNT_SHIFT));
            fifo_armed_[tx] = false; // taken: re-armed by bit 15 of the FIFO control
        }
        for (int i = 0; i < 2; i++)
            if (cap_pending_[i]) {
                s |= i ? FPGA_IRQ_UCAP1 : FPGA_IRQ_UCAP0;
                cap_pending_[i] = false;
            }
        return s;
    }
    case FPGA_REG_IRQ_ENABLE:
        return irq_enable_;
    case FPGA_REG_CLOCK_CTRL:
        // The position field is not stored but taken from the time write port, so a driver can see
        // a sequence left unfinished.
        return static_cast<u16>((clock_ctrl_ & ~(FPGA_CLK_WRITE_POS_MASK << FPGA_CLK_WRITE_POS_SHIFT)) |
                                (time_write_.pos & FPGA_CLK_WRITE_POS_MASK) << FPGA_CLK_WRITE_POS_SHIFT);
    case FPGA_REG_TIME_READ: {
        port_read_check(latch_, tid);
        u16 v = latch_.w[latch_.pos];
        // Wraps after the fourth word, so further reads repeat the same latched time.
        latch_.pos = (latch_.pos + 1) % 4;
        return v;
    }
    case FPGA_REG_TX_FIFO_CTRL:
        return fifo_armed_[TX] ? FPGA_FIFO_REARM : 0;
    case FPGA_REG_RX_FIFO_CTRL:
        return fifo_armed_[RX] ? FPGA_FIFO_REARM : 0;
    case FPGA_REG_PACKET_MATCHER:
        return matcher_;
    case FPGA_REG_TX_FIFO_DATA:
    case FPGA_REG_RX_FIFO_DATA: {
        int tx = reg == FPGA_REG_TX_FIFO_DATA ? TX : RX;
        // The entry leaves the FIFO at its first word and the rest comes from the copy, so later
        // pushes do not disturb it. An empty FIFO gives a whole entry of zeros; one pushed
        // meanwhile waits for the next round.
        if (cur_pos_[tx] == 0) {
            cur_[tx] = Entry{};
            if (!fifo_[tx].empty()) {
                cur_[tx] = fifo_[tx].front();
                fifo_[tx].pop_front();
            }
        }
        u16 v = cur_[tx][cur_pos_[tx]];
        cur_pos_[tx] = (cur_pos_[tx] + 1) % FPGA_FIFO_ENTRY_WORDS;
        return v;
    }
    case FPGA_REG_UCAP0_DATA:
    case FPGA_REG_UCAP1_DATA: {
        int i = reg == FPGA_REG_UCAP1_DATA;
        u16 v = cap_data_[i][cap_pos_[i]];
        cap_pos_[i] = (cap_pos_[i] + 1) % 4;
        return v;
    }
    case FPGA_REG_FEATURES_GPIO:
        return cfg_.features;
    case FPGA_REG_STATUS:
        return status_;
    case FPGA_REG_CLK_RES:
        return cfg_.clk_res;
    default:
        return 0;
    }
}

void FpgaModel::write_locked(u32 reg, u16 v, pid_t tid)
{
    switch (reg) {
    case FPGA_REG_BUS_TEST:
        bus_test_ = v;
        break;
    case FPGA_REG_GLOBAL_CTRL:
        // A write with the reset bit stores none of its other bits; global_ ends up 0.
        if (v & FPGA_GLOBAL_RESET)
            reset_locked();
        else
            global_ = v;
        break;
    case FPGA_REG_TIME_LATCH: {
        if (!(v & 1))
            break;
        // The previous owner has read only part of its time, and this latch replaces the words it
        // has yet to read.
        if (latch_.pos != 0 && latch_.owner != tid)
            interleaved_++;
        if (latch_fault_) {
            std::copy(latch_fault_words_.begin(), latch_fault_words_.end(), latch_.w);
        } else {
            // The words go out high half first: 1.5 s gives 0x0000, 0x0001, 0x1DCD, 0x6500.
            int64_t t = clock_.now_ns();
            auto sec = static_cast<u32>(t / 1000000000LL);
            auto ns = static_cast<u32>(t % 1000000000LL);
            latch_.w[0] = static_cast<u16>(sec >> 16);
            latch_.w[1] = static_cast<u16>(sec);
            latch_.w[2] = static_cast<u16>(ns >> 16);
            latch_.w[3] = static_cast<u16>(ns);
        }
        latch_.pos = 0;
        latch_.owner = tid;
        break;
    }
    case FPGA_REG_IRQ_ENABLE:
        irq_enable_ = v & (FPGA_IRQ_TX_FIFO | FPGA_IRQ_RX_FIFO);
        break;
    case FPGA_REG_CLOCK_CTRL:
        // The position field is dropped, so writing back a value that was read does not store it.
        clock_ctrl_ = v & (FPGA_CLK_PPS_SETS_TIME | FPGA_CLK_DRIFT_CORR | FPGA_CLK_OFFS_CORR);
        break;
    case FPGA_REG_TIME_WRITE:
        port_word(time_write_, v, tid);
        // Nothing happens until the fourth word: 0, 2, 0, 5 sets 2000000005 ns.
        if (time_write_.pos == 4) {
            u32 sec = static_cast<u32>(time_write_.w[0]) << 16 | time_write_.w[1];
            u32 ns = static_cast<u32>(time_write_.w[2]) << 16 | time_write_.w[3];
            clock_.set_time_ns(static_cast<int64_t>(sec) * 1000000000LL + ns);
            time_write_.pos = 0;
        }
        break;
    case FPGA_REG_OFFSET_SLEW:
        port_word(slew_, v, tid);
        if (slew_.pos == 4) {
            // Bit 31 is the sign: 0x80030064 gives the sign set, 3 from bits 16-18 and 100 from
            // bits 0-10.
            u32 high = static_cast<u32>(slew_.w[0]) << 16 | slew_.w[1];
            u32 count = static_cast<u32>(slew_.w[2]) << 16 | slew_.w[3];
            // The enable bit counts at the fourth word. Without it the sequence is used up with no
            // effect, and setting the bit later starts nothing.
            if (clock_ctrl_ & FPGA_CLK_OFFS_CORR)
                clock_.start_slew((high >> 16) & 7, high & 0x7FF, count, (high & 0x80000000u) != 0);
            slew_.pos = 0;
        }
        break;
    case FPGA_REG_DRIFT:
        port_word(drift_, v, tid);
        if (drift_.pos == 4) {
            u32 high = static_cast<u32>(drift_.w[0]) << 16 | drift_.w[1];
            // The interval is in the last two words; of the first two only the sign bit is used.
            u32 interval = static_cast<u32>(drift_.w[2]) << 16 | drift_.w[3];
            if (clock_ctrl_ & FPGA_CLK_DRIFT_CORR)
                clock_.set_drift(interval, (high & 0x80000000u) != 0);
            drift_.pos = 0;
        }
        break;
    case FPGA_REG_TX_FIFO_CTRL:
        // If entries already wait, the update at the end of bus_write() raises the line at once.
        // Writing 0 does not disarm.
        if (v & FPGA_FIFO_REARM)
            fifo_armed_[TX] = true;
        break;
    case FPGA_REG_RX_FIFO_CTRL:
        if (v & FPGA_FIFO_REARM)
            fifo_armed_[RX] = true;
        break;
    case FPGA_REG_PACKET_MATCHER:
        matcher_ = v;
        break;
    case FPGA_REG_MAC_LOAD:
        if (v & 1)
            mac_pos_ = 0;
        break;
    case FPGA_REG_MAC_DATA:
        // Three words fill the six octets, high octet first; further words are ignored until the
        // next load.
        if (mac_pos_ < 3) {
            mac_[2 * mac_pos_] = static_cast<u8>(v >> 8);
            mac_[2 * mac_pos_ + 1] = static_cast<u8>(v);
            mac_pos_++;
        }
        break;
    case FPGA_REG_CAPTURE_CTRL:
        // Bits are only ever set here. An edge disarms its input, and a reset clears the rest.
        if (v & FPGA_CAP_USB_ENABLE)
            usb_capture_ = true;
        if (v & FPGA_CAP_ARM_UCAP0)
            cap_armed_[0] = true;
        if (v & FPGA_CAP_ARM_UCAP1)
            cap_armed_[1] = true;
        break;
    case FPGA_REG_FEATURES_GPIO:
        gpio_ = v & FPGA_GPIO_BITS_WRITE;
        break;
    case FPGA_REG_MUX:
        mux_ = v;
        break;
    case FPGA_REG_STATUS:
        // Writes here add bits and the clear register removes them: 0x0003, then 0x0004 written,
        // gives 0x0007; clearing 0x0001 leaves 0x0006.
        status_ |= v;
        break;
    case FPGA_REG_STATUS_CLEAR:
        status_ &= static_cast<u16>(~v);
        break;
    default:
        break; // pulse delays, UTC offset, leap second: kept in written_
    }
}

bool FpgaModel::push_entry(bool tx, const Entry &e)
{
    std::lock_guard lk(mu_);
    if (!programmed_ || matcher_ != FPGA_PACKET_MATCHER_ON || fifo_[tx].size() >= kFifoDepth)
        return false;
    // Stored even when the FIFO is not armed; the entry then waits without raising the line.
    fifo_[tx].push_back(e);
    update_irq_locked();
    return true;
}

FpgaModel::Entry FpgaModel::make_entry(u32 sec, u32 nsec, u8 version_ptp, const u8 clock_id[8], u16 port, u16 seq)
{
    Entry e{};
    e[FPGA_FIFO_W_SEC_HI] = static_cast<u16>(sec >> 16);
    e[FPGA_FIFO_W_SEC_LO] = static_cast<u16>(sec);
    e[FPGA_FIFO_W_NSEC_HI] = static_cast<u16>(nsec >> 16);
    e[FPGA_FIFO_W_NSEC_LO] = static_cast<u16>(nsec);
    e[FPGA_FIFO_W_VERSION] = version_ptp;
    for (int i = 0; i < 4; i++)
        e[FPGA_FIFO_W_CLOCK_ID + i] = static_cast<u16>(clock_id[2 * i] << 8 | clock_id[2 * i + 1]);
    e[FPGA_FIFO_W_PORT] = port;
    e[FPGA_FIFO_W_SEQ_ID] = seq;
    return e;
}

bool FpgaModel::capture(int input, u32 sec, u32 nsec)
{
    std::lock_guard lk(mu_);
    if (input < 0 || input > 1 || !programmed_ || !cap_armed_[input])
        return false;
    cap_data_[input][0] = static_cast<u16>(sec >> 16);
    cap_data_[input][1] = static_cast<u16>(sec);
    cap_data_[input][2] = static_cast<u16>(nsec >> 16);
    cap_data_[input][3] = static_cast<u16>(nsec);
    cap_pos_[input] = 0;
    // One edge per arming: later edges are refused until the driver arms the input again, so they
    // cannot overwrite the captured time.
    cap_armed_[input] = false;
    cap_pending_[input] = true;
    update_irq_locked();
    return true;
}

// Each getter copies its value while the lock is held. A type with a comma in it would split into
// two macro arguments, so mac() and pout() are written out.
#define KVT_GETTER(type, name, expr) \
    type FpgaModel::name() const     \
    {                                \
        std::lock_guard lk(mu_);     \
        return expr;                 \
    }
KVT_GETTER(u16, global_ctrl, global_)
KVT_GETTER(u16, irq_enable, irq_enable_)
KVT_GETTER(u16, clock_ctrl, clock_ctrl_)
KVT_GETTER(u16, packet_matcher, matcher_)
KVT_GETTER(u16, gpio_out, gpio_)
KVT_GETTER(u16, mux, mux_)
KVT_GETTER(u16, status_word, status_)
KVT_GETTER(bool, usb_capture, usb_capture_)
KVT_GETTER(int, resets, resets_)
KVT_GETTER(int, interleaved_sequences, interleaved_)
KVT_GETTER(std::vector<FpgaModel::Write>, writes, writes_)
#undef KVT_GETTER

std::array<u8, 6> FpgaModel::mac() const
{
    std::lock_guard lk(mu_);
    return mac_;
}

std::array<u16, 3> FpgaModel::pout(int n) const
{
    u32 base = n ? FPGA_REG_POUT1_DLY : FPGA_REG_POUT0_DLY;
    // reg_written() takes mu_ for each word; holding it here as well would deadlock.
    return {reg_written(base), reg_written(base + 2), reg_written(base + 4)};
}

u16 FpgaModel::reg_written(u32 reg) const
{
    std::lock_guard lk(mu_);
    auto it = written_.find(reg);
    return it == written_.end() ? 0 : it->second;
}

bool FpgaModel::capture_armed(int input) const
{
    std::lock_guard lk(mu_);
    return input >= 0 && input < 2 && cap_armed_[input];
}

bool FpgaModel::fifo_armed(bool tx) const
{
    std::lock_guard lk(mu_);
    return fifo_armed_[tx];
}

size_t FpgaModel::fifo_size(bool tx) const
{
    std::lock_guard lk(mu_);
    return fifo_[tx].size();
}

void FpgaModel::clear_writes()
{
    std::lock_guard lk(mu_);
    writes_.clear();
}

void FpgaModel::set_status_word(u16 v)
{
    std::lock_guard lk(mu_);
    // Replaces the whole word, unlike a bus write, which ORs.
    status_ = v;
}

void FpgaModel::fault_stuck_bits(u16 mask)
{
    std::lock_guard lk(mu_);
    stuck_ = mask;
}

void FpgaModel::fault_count_zero_for_one(bool on)
{
    std::lock_guard lk(mu_);
    count_zero_ = on;
}

void FpgaModel::fault_latch_words(bool on, std::array<u16, 4> w)
{
    std::lock_guard lk(mu_);
    // Words latched earlier stay as they are; the change shows from the next latch on.
    latch_fault_ = on;
    latch_fault_words_ = w;
}

void FpgaModel::fault_time_write_position(u16 pos)
{
    std::lock_guard lk(mu_);
    // With pos 2 the next word goes to w[2] and two words complete the time. Owner 0 matches no
    // thread, so words that continue the sequence count as interleaved.
    time_write_.pos = pos & 3;
    time_write_.owner = 0;
}

} // namespace kvt::board

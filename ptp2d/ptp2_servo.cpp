// The clock servo: loop control (offset filter, PI filter, rate estimate),
// the application of each correction to the TSU (step, slew, oscillator DAC
// step or discard) and the mean path delay filter.
#include "kvt_dac_cal.h"
#include "kvt_shm.h"
#include "ptp2_api.h"
#include "ptp2_clockitf.h"
#include "ptp2_daemon.h"
#include "ptp2_debug.h"

#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

// The integral gain is 6250 / 100000, one sixteenth of each input. piFilter multiplies by the
// first number before it divides by the second, which loses less to rounding.
constexpr u32 kPiGainNumerator = 6250;
constexpr u32 kPiGainDenominator = 100000;
// Lock is gained below 100 ns and lost above 5000 ns; the gap keeps an offset that hovers near one
// limit from toggling the state.
constexpr u32 kSyncThresholdNs = 100;
constexpr u32 kSyncLossNs = 5000;
// Five milliseconds per second: calcDrift treats a rate of this size or more as unusable and puts
// the hardware drift back to zero.
constexpr u32 kRateLimitNs = 5000000;
constexpr i32 kPathDelayWait = 6;
constexpr i32 kSkipAfterStep = 3;
constexpr i32 kSyncCounterCeiling = 60;
constexpr u32 kBigOffsetNs = 100000;
constexpr u32 kFilterBypassNs = 1000;
// Path delays and offsets travel as ns times 65536, so 500 ns is 32768000; dividing by this
// constant gives whole ns.
constexpr i64 kScale = 65536;
constexpr i64 kTooBigDelayNs = 1000000000;
constexpr u64 kNsPerSecond = 1000000000ull;

// The HQ filter is not part of this build yet: it counts as off.
constexpr bool kHqFilterOn = false;

// What the PI filter and the rate estimate carry from one Sync to the next. previous_out is the
// last correction handed out, drift the rate total given to the hardware, and sum and count gather
// rates while synchronized. abs_max_offset_ns holds the largest offset since lock, with its sign.
struct LoopState {
    u8 synchronized = 0;
    i32 abs_max_offset_ns = 0;
    PTP2_Time_T pi_out{}, pi_in{};
    PTP2_Time_T rate{}, drift{}, sum{}, previous_out{};
    u16 count = 1;
};

// The slots form a ring of accepted delays in scaled ns. init_counter covers the first five, which
// are taken without comparison; rejected stays between 0 and 4 and widens the acceptance window.
struct DelayFilter {
    i64 slots[5] = {};
    u8 index = 0;
    u8 rejected = 0;
    u8 init_counter = 0;
};

struct OffsetState {
    // CLOCK_MONOTONIC ns until which a large slew is under way.
    i64 big_slew_until_ns = 0;
    // skip is the number of coming corrections to drop, wait the number of calls left before
    // normal operation. sync_counter is the credit earned by corrections that are not big, at most
    // 60, and spent one by one on discarding big ones.
    i32 skip = 0;
    i32 wait = kPathDelayWait;
    i32 sync_counter = 0;
    time_t last_adjustment = 0;
};

// No lock guards these three, unlike the published values below, so the functions that touch them
// must not run in two threads at once.
LoopState loop;
DelayFilter e2e, peer;
OffsetState apply;

// What the "update status" thread publishes, each value whole under the lock.
std::mutex published_lock;
struct Published {
    PTP2_Time_T mean_path_delay{}, offset{}, delay_asymmetry{}, loop_input{};
    u32 last_measured_delay_ns = 0;
} published;

char sign(const PTP2_Time_T *t) { return t->positive_ ? '+' : '-'; }
unsigned long long secs(const PTP2_Time_T *t) { return (unsigned long long)t->seconds_; }

PTP2_Time_T zero()
{
    PTP2_Time_T t;
    PTP2_Time_T_init(&t);
    return t;
}

// Magnitude in ns; only for values of at most a few seconds.
u64 magnitudeNs(const PTP2_Time_T *t) { return t->seconds_ * kNsPerSecond + t->nanoseconds_; }

// Steps the TSU by −C: N − C is C with its sign inverted, plus N.
void stepTsu(const PTP2_Time_T *c, bool logIt)
{
    PTP2_Time_T now;
    if (!PTP2_ClockItf_T_getTime(&now)) {
        // No TSU time, no step: a step from zero would throw the clock away.
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_CLOCK_ITF, "CLOCKITF: no TSU time, offset not stepped");
        return;
    }
    if (logIt)
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: current time: %llu.%09us (%d)", secs(&now),
                   now.nanoseconds_, (int)c->positive_);
    // The sign is inverted in a copy because c is still needed for the log. With c = +2.5 s and a
    // TSU time of 100 s, the target is -2.5 + 100 = 97.5 s.
    PTP2_Time_T target = *c;
    target.positive_ = c->positive_ ? 0 : 1;
    PTP2_Time_T_add(&target, &target, &now);
    if (logIt)
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF,
                   "CLOCKITF: set new time: %c%llu.%09us because of big offset %c%llu.%09us", sign(&target),
                   secs(&target), target.nanoseconds_, sign(c), secs(c), c->nanoseconds_);
    PTP2_ClockItf_T_setTime(&target);
}

// The DAC value kvtctrl last published, or −1 before it published one.
i32 publishedDac()
{
    // The mask on the value returned below keeps it between 0 and 65535, so -1 cannot be mistaken
    // for a real DAC value.
    if (kvt_shm_get_ctrl_state_idx() <= 0)
        return -1;
    return (i32)(kvt_shm_ctrl_state_copy()->osc_dac & 0xFFFFu);
}

// The slew deadline needs a clock that does not jump when the system time is set.
i64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (i64)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// A large offset is slewed over most of a Sync interval. A Delay_Req sent
// meanwhile is stamped on a clock that moved since the Sync whose
// master-to-slave time it is paired with, and half of that move would pass
// for path delay (a first path delay of 0.3 ms from a 3-ms slew was seen):
// such a measurement is dropped.
void slewOffset(PTP2_Time_T *c, i8 logSyncInterval)
{
    // The deadline is the slew's span converted from ms to ns, plus 100 ms of margin. A smaller
    // slew leaves an earlier deadline as it was.
    if (c->seconds_ != 0 || c->nanoseconds_ > kBigOffsetNs)
        apply.big_slew_until_ns = monotonicNs() + (i64)PTP2_ClockItf_T_slewSpanMs(logSyncInterval) * 1000000 + 100000000;
    PTP2_ClockItf_T_slewOffset(c, logSyncInterval);
}

bool slewUnderWay()
{
    if (monotonicNs() >= apply.big_slew_until_ns)
        return false;
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Delay measured while the clock was slewed, discarded");
    return true;
}

// Filters one measured path delay, where current, measured and out are scaled ns. Returns 1 with a
// new delay in out, or 0 with out untouched, so the caller keeps its current value. The sign of
// the measurement is dropped before it is compared or stored. Only the end-to-end filter runs with
// verbose set, and only then is the measured delay published.
u8 updateDelay(DelayFilter &f, bool verbose, i64 *out, i64 current, i64 measured)
{
    const i64 d = measured < 0 ? -measured : measured;
    const i64 d_ns = d / kScale;
    const bool tooBig = d_ns > kTooBigDelayNs;
    // While the ring fills, each measurement up to one second becomes the result itself, not an
    // average. Since there is no comparison with current, a new path can differ from the old one
    // by any amount.
    if (f.init_counter < 5) {
        if (verbose)
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "***********: Current path delay: %llins  measured delay: %llins",
                       (long long)(current / kScale), (long long)d_ns);
        if (tooBig)
            return 0;
        f.slots[f.init_counter % 5] = d;
        f.init_counter++;
        *out = d;
        if (verbose)
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Initialize delay array: %d (%llins)",
                       (int)f.init_counter, (long long)(*out / kScale));
        return 1;
    }
    if (tooBig) {
        f.rejected = 0;
        if (verbose)
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Absolute value of current delay too big");
        return 0;
    }
    const i64 current_ns = current / kScale;
    const i64 diff = current - d;
    const i64 diff_ns = (diff < 0 ? -diff : diff) / kScale;
    if (verbose) {
        if (PTP2_Debug_isEnabled(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF)) {
            std::printf("CLOCKITF: Current mean path delay: %llins\n", (long long)current_ns);
            std::printf("CLOCKITF: Current measured delay: %llins\n", (long long)d_ns);
            std::printf("CLOCKITF: Current difference: %llins\n", (long long)diff_ns);
        }
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_EXT, "EXT: mean path delay: %llins measured: %llins difference: %llins",
                   (long long)current_ns, (long long)d_ns, (long long)diff_ns);
        std::lock_guard<std::mutex> lock(published_lock);
        published.last_measured_delay_ns = (u32)d_ns;
    }
    // The window is 100 ns doubled for each rejection still counted: 100, 200, 400, 800, 1600.
    // With a current delay of 500 ns and measurements of 800 ns, the difference of 300 fails at
    // 100 and at 200 and passes at 400. If the other four slots hold 500, the new mean is (4 * 500
    // + 800) / 5 = 560 ns.
    if (d_ns / (i64)kNsPerSecond <= current_ns / (i64)kNsPerSecond && diff_ns <= ((i64)100 << f.rejected)) {
        // An accepted value narrows the window by one step only, so a noisy path keeps some
        // tolerance.
        if (f.rejected > 0)
            f.rejected--;
        f.slots[f.index] = d;
        f.index = (u8)((f.index + 1) % 5);
        i64 total = 0;
        for (i64 s : f.slots)
            total += s;
        *out = total / 5;
        if (verbose) {
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_EXT, "EXT: Calculating new mean path delay\n");
            if (PTP2_Debug_isEnabled(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF))
                for (i64 s : f.slots)
                    std::printf("CLOCKITF: %llins\n", (long long)(s / kScale));
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: New mean path delay: %llins",
                       (long long)(*out / kScale));
        } else {
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Calculating new peer mean path delay\n");
            if (PTP2_Debug_isEnabled(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF))
                std::printf("CLOCKITF: New peer mean path delay: %llins\n", (long long)(*out / kScale));
        }
        return 1;
    }
    // Four rejections are already counted and this measurement failed the 1600 ns window too, so
    // the path is taken to have changed. The measurement is handed out as it is and does not enter
    // the ring.
    if (f.rejected > 3) {
        f.rejected = 0;
        *out = measured;
        if (verbose)
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Delay was not accepted for %u times", 5u);
        return 1;
    }
    f.rejected++;
    if (verbose)
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Delay was not accepted (rejected_delay:%d)",
                   (int)f.rejected);
    return 0;
}

} // namespace

// ---- loop control ---------------------------------------------------------------

void PTP2_ClockItf_T_resetLoopControl()
{
    // Clears only the loop's own history. Path delay filters, wait counters and published values
    // stay, which is why setOffset can call this right after a step.
    loop.abs_max_offset_ns = 0;
    loop.synchronized = 0;
    loop.rate = loop.drift = loop.sum = loop.previous_out = zero();
    loop.count = 1;
    loop.pi_out = loop.pi_in = zero();
}

void PTP2_ClockItf_T_resetServo()
{
    // A full restart: besides the loop, both delay filters must fill again and setOffset must wait
    // for a path delay as after start-up.
    PTP2_ClockItf_T_resetLoopControl();
    e2e = DelayFilter{};
    peer = DelayFilter{};
    apply = OffsetState{};
    std::lock_guard<std::mutex> lock(published_lock);
    published = Published{};
}

u8 PTP2_ClockItf_T_isSynchronized() { return loop.synchronized; }
i32 PTP2_ClockItf_T_getSyncCounter() { return apply.sync_counter; }

void PTP2_ClockItf_T_resetDelayVerInitCounter()
{
    // The next five end-to-end measurements overwrite the slots in order, so the old path's delays
    // are gone once the ring is full. The peer filter is not affected.
    e2e.init_counter = 0;
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Reset delay_ver_init_counter");
}

// Chooses how loopControl treats the offset: 1 sends it through the PI filter, 2 applies it whole.
// With the HQ filter off, 1000 ns still gives 1 and 1001 ns gives 2. It also updates the lock
// state, before the rate estimate reads it. The two timestamps are not used.
u8 PTP2_ClockItf_T_offsetFilter(const PTP2_Time_T *offset, const PTP2_Time_T *, const PTP2_Time_T *)
{
    u8 r;
    if (offset->seconds_ != 0)
        r = 2;
    else if (offset->nanoseconds_ <= kFilterBypassNs)
        r = 1;
    else
        r = kHqFilterOn ? 1 : 2;
    if (loop.synchronized) {
        const i64 limit = loop.abs_max_offset_ns < 0 ? -(i64)loop.abs_max_offset_ns : loop.abs_max_offset_ns;
        if ((i64)offset->nanoseconds_ > limit) {
            if (offset->seconds_ != 0)
                loop.abs_max_offset_ns = offset->positive_ ? 0x7FFFFFFF : -0x7FFFFFFF;
            else
                loop.abs_max_offset_ns =
                    offset->positive_ ? (i32)offset->nanoseconds_ : -(i32)offset->nanoseconds_;
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: abs_max_offset_ns = %d\n", loop.abs_max_offset_ns);
        }
        // An offset between 1001 and 5000 ns therefore bypasses the PI filter without ending the
        // lock.
        if (offset->nanoseconds_ > kSyncLossNs)
            loop.synchronized = 0;
    }
    return r;
}

// Incremental PI filter: new output = last output + in/2 + in/16 - last input/2. The result is
// added to what out already holds, so out must be initialised, and zero if the plain filter value
// is wanted. From a reset, a steady input of 800 ns gives 400 + 50 = 450, then 500, then 550: the
// half stays constant and the sixteenth accumulates.
void PTP2_ClockItf_T_piFilter(PTP2_Time_T *out, const PTP2_Time_T *in)
{
    PTP2_Time_T_add(out, out, &loop.pi_out);
    PTP2_Time_T half = *in;
    PTP2_Time_T_divide(&half, 2);
    PTP2_Time_T_add(out, out, &half);
    PTP2_Time_T integral = *in;
    PTP2_Time_T_multiply(&integral, kPiGainNumerator);
    PTP2_Time_T_divide(&integral, kPiGainDenominator);
    PTP2_Time_T_add(out, out, &integral);
    PTP2_Time_T previousHalf = loop.pi_in;
    PTP2_Time_T_divide(&previousHalf, 2);
    PTP2_Time_T_subtract(out, out, &previousHalf);
    // Stored last, because the terms above need the previous input and output.
    loop.pi_in = *in;
    loop.pi_out = *out;
}

// Estimates how fast the local clock runs against the master, in ns per second, and passes the
// accumulated drift to the hardware. It must see the correction of the current Sync in out,
// because the next call needs it as previous_out.
void PTP2_ClockItf_T_calcDrift(const PTP2_Time_T *out, const PTP2_Time_T *masterNew, const PTP2_Time_T *masterOld,
                               const PTP2_Time_T *slaveNew, const PTP2_Time_T *slaveOld)
{
    PTP2_Time_T a, b, rate;
    PTP2_Time_T_subtract(&a, masterNew, masterOld);
    PTP2_Time_T_subtract(&b, slaveNew, slaveOld);
    PTP2_Time_T_subtract(&rate, &b, &a);
    // Corrections are subtracted from the clock, so the slave interval b is short by the previous
    // one. Adding it back leaves the clock's own deviation.
    PTP2_Time_T_add(&rate, &rate, &loop.previous_out);
    bool exceeding = false;
    // Two Syncs with the same master-side time give no interval to divide by:
    // such a rate counts as exceeding the limit.
    const u64 a_ns = a.seconds_ <= 8 ? magnitudeNs(&a) : 0;
    if (rate.seconds_ <= 8 && a_ns != 0) {
        // Scales the deviation to one second: 125 ns over a master interval of 125000000 ns gives
        // 1000 ns per second. The limits of 8 whole seconds above keep the product below 9e18,
        // which fits in 64 bits.
        const u64 scaled = magnitudeNs(&rate) * kNsPerSecond / a_ns;
        PTP2_Time_T_set(&rate, scaled / kNsPerSecond, (u32)(scaled % kNsPerSecond), rate.positive_);
    } else {
        exceeding = true;
    }
    // Saved before the limit check, so that the next estimate accounts for this correction even
    // when the present rate is refused.
    loop.previous_out = *out;
    loop.rate = rate;
    if (exceeding || rate.seconds_ != 0 || rate.nanoseconds_ > kRateLimitNs - 1) {
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_EXT, "CLOCKITF: Relative rate %lli.%09li exceeds %lu ns per second\n",
                   (long long)rate.seconds_ * (rate.positive_ ? 1 : -1), (long)rate.nanoseconds_,
                   (unsigned long)kRateLimitNs);
        if (!PTP2_ClockItf_T_setHwDrift(0, 0))
            PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Couldn't set hardware drift\n");
        loop.drift = zero();
        return;
    }
    // Before lock, each rate goes into the drift at once for quick convergence. The measured rate
    // is what remains with the present drift in force, so it is added to the total and does not
    // replace it.
    if (!loop.synchronized) {
        PTP2_Time_T_add(&loop.drift, &loop.drift, &rate);
        if (!PTP2_ClockItf_T_setHwDrift(loop.drift.nanoseconds_, loop.drift.positive_))
            PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Couldn't set hardware drift\n");
        loop.sum = zero();
        loop.count = 0;
    } else if (loop.count < 10) {
        // Once locked, rates are only collected, so the noise of a single Sync does not reach the
        // hardware.
        PTP2_Time_T_add(&loop.sum, &loop.sum, &rate);
        loop.count++;
    } else {
        // The call that finds ten rates collected applies their average and adds no rate of its
        // own. Ten rates totalling 200 ns move the drift by 20 ns per second.
        PTP2_Time_T_divide(&loop.sum, 10);
        PTP2_Time_T_add(&loop.drift, &loop.drift, &loop.sum);
        if (loop.sum.nanoseconds_ != 0 && !PTP2_ClockItf_T_setHwDrift(loop.drift.nanoseconds_, loop.drift.positive_))
            PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Couldn't set hardware drift\n");
        loop.sum = zero();
        loop.count = 0;
    }
}

u8 PTP2_ClockItf_T_loopControl(PTP2_Time_T *out, const PTP2_Time_T *offset, const PTP2_Time_T *masterNew,
                               const PTP2_Time_T *masterOld, const PTP2_Time_T *slaveNew,
                               const PTP2_Time_T *slaveOld)
{
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_LOOPCONTROL, "LOOPCONTROL: receive_new: %c%llu.%09us sync_new: %c%llu.%09us\n",
               sign(masterNew), secs(masterNew), masterNew->nanoseconds_, sign(slaveNew), secs(slaveNew),
               slaveNew->nanoseconds_);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_LOOPCONTROL, "LOOPCONTROL: receive_old: %c%llu.%09us sync_old: %c%llu.%09us\n",
               sign(masterOld), secs(masterOld), masterOld->nanoseconds_, sign(slaveOld), secs(slaveOld),
               slaveOld->nanoseconds_);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_LOOPCONTROL, "LOOPCONTROL:      offset: %c%llu.%09us\n", sign(offset),
               secs(offset), offset->nanoseconds_);
    {
        std::lock_guard<std::mutex> lock(published_lock);
        published.loop_input = *offset;
    }
    // Called after the offset is published and with the lock released: the mutex is not recursive,
    // and getStatus takes it as well.
    write_ptp_stats_raw();
    const u8 r = PTP2_ClockItf_T_offsetFilter(offset, slaveNew, slaveOld);
    if (r == 1) {
        PTP2_ClockItf_T_piFilter(out, offset);
        PTP2_ClockItf_T_calcDrift(out, masterNew, masterOld, slaveNew, slaveOld);
        // Both the offset and the correction must be small; a small offset alone could be a chance
        // crossing while the integral part is still large. calcDrift has already run, so this Sync
        // still counted as unsynchronized there.
        if (!loop.synchronized && offset->seconds_ == 0 && out->seconds_ == 0 &&
            offset->nanoseconds_ < kSyncThresholdNs && out->nanoseconds_ < kSyncThresholdNs) {
            // The maximum restarts here, so it describes the present lock period only.
            loop.abs_max_offset_ns = 0;
            loop.synchronized = 1;
            PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: synchronized\n");
        }
        return 1;
    }
    if (r == 2) {
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF,
                   "CLOCKITF: Offset too large, bypass loop control algorithm and set offset\n");
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: offset %c%llu.%09us", sign(offset), secs(offset),
                   offset->nanoseconds_);
        *out = *offset;
        PTP2_ClockItf_T_calcDrift(out, masterNew, masterOld, slaveNew, slaveOld);
        // The whole offset is being corrected, so the filter's history no longer applies; the next
        // small offset starts it from zero.
        loop.pi_out = loop.pi_in = zero();
        return 1;
    }
    PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Return value from offsetFilter() not defined\n");
    return 0;
}

// ---- applying a correction ----------------------------------------------------------

i32 PTP2_ClockItf_T_dacStep(u32 ns, u8 positive, i32 dac)
{
    // One DAC unit stands for 4 ns of offset, and a positive offset lowers the DAC: +1000 ns gives
    // -250, and less than 4 ns gives 0.
    i64 step = ns / 4;
    if (positive)
        step = -step;
    const i64 span = (i64)KVT_DAC_MAX - KVT_DAC_MIN;
    if (step > span)
        step = span;
    if (step < -span)
        step = -span;
    // With a known DAC value the step is cut so that the sum stays in range: at KVT_DAC_MIN + 100,
    // a step of -250 becomes -100. A negative dac means unknown, and then only the span limit
    // above applies.
    if (dac >= 0) {
        if (dac + step > KVT_DAC_MAX)
            step = KVT_DAC_MAX - dac;
        if (dac + step < KVT_DAC_MIN)
            step = KVT_DAC_MIN - dac;
    }
    return (i32)step;
}

// Applies one loop control result, in a fixed order: drop it while skip runs, restart the wait
// after a port state change, wait for a usable path delay, then discard, step or slew. Each early
// return leaves the clock uncorrected for this Sync, except where the waiting phase has itself
// stepped or slewed.
void PTP2_ClockItf_T_setOffset(PTP2_Time_T *correction, i8 logSyncInterval)
{
    PTP2_Time_T &c = *correction;
    // This comes before the port state check, so a change reported meanwhile stays flagged until
    // the skipping is over.
    if (apply.skip > 0) {
        apply.skip--;
        return;
    }
    // The exchange reads and clears the flag in one operation, so a change set by another thread
    // at that moment is not lost.
    if (ptp2_port_state_changed.exchange(0)) {
        apply.wait = kPathDelayWait;
        ptp2_found_path_delay.store(1);
        PTP2_ClockItf_T_resetDelayVerInitCounter();
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: PTP state has changed. Waiting for new path delay!");
    }

    PTP2_Time_T d;
    PTP2_ClockItf_T_getMeanPathDelay(&d);
    // With a steady path delay and no credit, five calls bring wait from 6 to 1 and the fifth
    // slews the offset. The next three are skipped, the ninth brings wait to 0, and the tenth is
    // the first to take the normal path.
    if (apply.wait > 0) {
        apply.wait--;
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCK_ITF: PathDelay: %llu.%09us  with Offset: %llu.%09us (%d)",
                   secs(&d), d.nanoseconds_, secs(&c), c.nanoseconds_, apply.wait);
        // A path delay counts as usable only when it is not zero and below one second.
        if (d.seconds_ == 0 && d.nanoseconds_ != 0) {
            if (c.seconds_ != 0 && apply.sync_counter == 0) {
                stepTsu(&c, true);
                // The loop's history belongs to the time before the step; if kept, it would
                // distort the first rates and corrections on the new time.
                PTP2_ClockItf_T_resetLoopControl();
                sleep(1);
                adjust_system_time();
                apply.wait = kPathDelayWait;
                apply.skip = kSkipAfterStep;
                return;
            }
        } else {
            // The countdown starts over, so the normal path is reached only after an unbroken run
            // of usable path delays.
            apply.wait = kPathDelayWait;
        }
        // Only a clock without credit is slewed here. One that was running well before a port
        // state change is left alone until the wait is over.
        if (apply.wait == 1 && apply.sync_counter == 0) {
            adjust_system_time();
            apply.skip = kSkipAfterStep;
            slewOffset(&c, logSyncInterval);
        }
        return;
    }

    // The normal path reads the path delay as well: the published value is
    // the one the offset was computed with.
    {
        std::lock_guard<std::mutex> lock(published_lock);
        published.mean_path_delay = d;
    }
    if (ptp2_found_path_delay.exchange(0))
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Found PathDelay: %llu.%09us", secs(&d),
                   d.nanoseconds_);

    const time_t now = time(nullptr);
    const time_t since = now - apply.last_adjustment;
    // Runs at most about once a minute, and only in seconds 5 to 15. After an adjustment at second
    // 15 the next chance is second 5 two minutes later, since 61 s on is already second 16. The
    // negative test covers a system clock that was set back.
    if ((since > 60 || since < -60) && now % 60 > 4 && now % 60 < 16) {
        adjust_system_time();
        apply.last_adjustment = now;
    }

    i64 scaledOffset = 0, asymmetry = 0;
    PTP2_Api_T_getOffsetFromMaster(&scaledOffset);
    PTP2_Api_T_getDelayAsymmetry(1, &asymmetry);
    {
        std::lock_guard<std::mutex> lock(published_lock);
        PTP2_Time_T_fromTimeInterval(&published.offset, &scaledOffset);
        PTP2_Time_T_fromTimeInterval(&published.delay_asymmetry, &asymmetry);
    }

    // The ns part is tested by itself, so 1 s and 5 us is not big while 1.5 s is.
    const bool big = c.seconds_ >= 2 || (c.nanoseconds_ > kBigOffsetNs && !kHqFilterOn);
    if (!big) {
        if (apply.sync_counter < kSyncCounterCeiling)
            apply.sync_counter++;
    } else if (apply.sync_counter > 0) {
        // Credit protects a settled clock from outliers. After three good Syncs, three offsets of
        // 200 us in a row are discarded and the fourth is slewed.
        apply.sync_counter--;
        kvt_shm_raise_ptp_event(KVT_PTP_EVENT_BIG_OFFSET);
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: Discard big offset %c%llu.%09us (SyncCounter=%d)",
                   sign(&c), secs(&c), c.nanoseconds_, apply.sync_counter);
        return;
    }

    // Whole seconds are stepped at once; an offset of one second and a few
    // microseconds is not big, so a leap second the master applied reaches
    // the TSU at the next Sync.
    if (c.seconds_ != 0) {
        stepTsu(&c, false);
        apply.skip = 0;
        return;
    }

    // The oscillator follows only offsets in the normal range: a big offset
    // that is applied after a run of discards would ask for a DAC step far
    // beyond the DAC's range.
    if (!big && c.nanoseconds_ >= 4)
        set_shm_dac_diff(PTP2_ClockItf_T_dacStep(c.nanoseconds_, c.positive_, publishedDac()), "servo");

    if (c.nanoseconds_ != 0) {
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_CLOCK_ITF, "CLOCKITF: set offset: %c%llu.%09us <<<<<<<<<<<<<<<<<<<<<<<<\n",
                   sign(&c), secs(&c), c.nanoseconds_);
        slewOffset(&c, logSyncInterval);
        apply.skip = 0;
    }
}

// ---- path delay -----------------------------------------------------------------------

u8 PTP2_ClockItf_T_updateMeanPathDelay(i64 *out, i64 current, i64 measured)
{
    // Returning 0 leaves the caller's delay and the filter untouched, so a dropped measurement
    // does not count as a rejection.
    if (slewUnderWay())
        return 0;
    return updateDelay(e2e, true, out, current, measured);
}

u8 PTP2_ClockItf_T_updatePeerMeanPathDelay(u16, i64 *out, i64 current, i64 measured)
{
    if (slewUnderWay())
        return 0;
    return updateDelay(peer, false, out, current, measured);
}

// ---- published values ------------------------------------------------------------------

void PTP2_ClockItf_T_getOffsetFromMaster(i64 *scaledNs)
{
    // Gives the offset stored by the last setOffset call that reached the normal path, not a fresh
    // measurement.
    std::lock_guard<std::mutex> lock(published_lock);
    PTP2_Time_T_toTimeInterval(&published.offset, scaledNs);
}

void PTP2_ClockItf_T_getStatus(PTP2_ClockItf_Status_T *status)
{
    {
        std::lock_guard<std::mutex> lock(published_lock);
        status->offset_from_master = published.offset;
        const u32 delay = published.last_measured_delay_ns;
        // The measured delay is stored as plain ns and split here: 1000000000 becomes 1 s and 0
        // ns.
        PTP2_Time_T_set(&status->path_delay, delay / 1000000000u, delay % 1000000000u, 1);
        status->mean_path_delay = published.mean_path_delay;
        status->delay_asymmetry = published.delay_asymmetry;
        status->loop_control_input = published.loop_input;
    }
    // Read after the lock is released, so the UTC values are not part of the same consistent
    // snapshot.
    PTP_UTC_STATE utc;
    PTP2_ClockItf_T_getTimeProperties(&utc);
    status->utc_offset = (i16)utc.utc_offset;
    status->utc_flags = utc.flags;
}

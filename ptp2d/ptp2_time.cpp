/*
 * Does sign-and-magnitude arithmetic on PTP times, converts them to and from wire form, and counts
 * down the protocol timers. Addition is the hub: subtraction negates a copy of its second operand
 * and adds, and addition then adds or subtracts the magnitudes depending on whether the signs
 * agree. Arithmetic results in range are stored through one helper that keeps zero positive, while
 * sums and products out of range go to a saturating one. A timer gets its timeout at init but
 * counts only after a restart.
 */
#include "ptp2_time.h"

#include "ptp2_debug.h"
#include "ptp2_wire.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

constexpr u64 NS = PTP2_NS_PER_SECOND;
constexpr u64 SECONDS_LIMIT = PTP2_TIME_MAX_SECONDS + 1; // 2^48

void saturate(PTP2_Time_T *t, u8 positive)
{
    t->seconds_ = PTP2_TIME_MAX_SECONDS;
    t->nanoseconds_ = NS - 1;
    t->positive_ = positive;
}

// Stores the parts as given: nothing is carried or range-checked here, so that is left to the
// caller. Zero is forced positive, which gives it a single form whatever sign was computed.
void assign(PTP2_Time_T *t, u64 seconds, u32 ns, u8 positive)
{
    t->seconds_ = seconds;
    t->nanoseconds_ = ns;
    t->positive_ = (seconds == 0 && ns == 0) ? 1 : positive;
    t->pad_[0] = t->pad_[1] = t->pad_[2] = 0;
}

// Magnitude |a| - |b| for |a| >= |b|, or |b| - |a| negative otherwise.
void subtractMagnitudes(PTP2_Time_T *res, u64 sa, u32 na, u64 sb, u32 nb)
{
    // Putting the larger magnitude first keeps the unsigned seconds from wrapping below zero. The
    // result is negative exactly when the operands had to be swapped.
    bool aLarger = sa > sb || (sa == sb && na >= nb);
    if (!aLarger) {
        std::swap(sa, sb);
        std::swap(na, nb);
    }
    u64 s = sa - sb;
    u32 n;
    if (na >= nb) {
        n = na - nb;
    } else {
        // Borrow one second. For 5 s 200 ns less 3 s 700 ns, s starts at 2, n becomes 999999500
        // and s drops to 1. The larger magnitude has the fewer nanoseconds here, so s is at least
        // 1 before the borrow.
        n = (u32)(NS - nb + na);
        --s;
    }
    assign(res, s, n, aLarger ? 1 : 0);
}

void addMagnitudes(PTP2_Time_T *res, u64 sa, u32 na, u64 sb, u32 nb, u8 positive)
{
    // Carry whole seconds out of the nanoseconds: 600000000 + 700000000 gives one second and
    // 300000000 ns.
    u64 ns = (u64)na + nb;
    u64 s = sa + ns / NS;
    // Operands with seconds of 2^48 or more are only logged by the caller, so even the 64-bit sum
    // can wrap. A sum smaller than its input reveals that, and the result saturates instead of
    // coming out small.
    bool overflow = s < sa;
    u64 sum = s + sb;
    overflow = overflow || sum < s;
    if (overflow || sum >= SECONDS_LIMIT) {
        saturate(res, positive);
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_GENERAL, "TIME: Overflow in addition\n");
        return;
    }
    assign(res, sum, (u32)(ns % NS), positive);
}

} // namespace

void PTP2_Time_T_init(PTP2_Time_T *t) { assign(t, 0, 0, 1); }

void PTP2_Time_T_copy(PTP2_Time_T *dst, const PTP2_Time_T *src) { *dst = *src; }

void PTP2_Time_T_set(PTP2_Time_T *t, u64 seconds, u32 nanoseconds, u8 positive)
{
    assign(t, seconds, nanoseconds, positive ? 1 : 0);
}

void PTP2_Time_T_add(PTP2_Time_T *res, const PTP2_Time_T *a, const PTP2_Time_T *b)
{
    if (a->seconds_ >= SECONDS_LIMIT)
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_GENERAL, "TIME: in_1 too large in addition routine\n");
    if (b->seconds_ >= SECONDS_LIMIT)
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_GENERAL, "TIME: in_2 too large in addition routine\n");
    // Copies, because res may be a or b. With unlike signs the positive operand goes first, so the
    // difference gets the right sign: -2 s + 5 s is worked out as 5 - 2 = +3 s.
    const PTP2_Time_T x = *a, y = *b;
    if (x.positive_ == y.positive_)
        addMagnitudes(res, x.seconds_, x.nanoseconds_, y.seconds_, y.nanoseconds_, x.positive_ ? 1 : 0);
    else if (x.positive_)
        subtractMagnitudes(res, x.seconds_, x.nanoseconds_, y.seconds_, y.nanoseconds_);
    else
        subtractMagnitudes(res, y.seconds_, y.nanoseconds_, x.seconds_, x.nanoseconds_);
}

void PTP2_Time_T_subtract(PTP2_Time_T *res, const PTP2_Time_T *a, const PTP2_Time_T *b)
{
    PTP2_Time_T negB = *b;
    negB.positive_ = b->positive_ ? 0 : 1;
    if (negB.seconds_ == 0 && negB.nanoseconds_ == 0)
        negB.positive_ = 1;
    PTP2_Time_T_add(res, a, &negB);
}

void PTP2_Time_T_multiply(PTP2_Time_T *t, u32 n)
{
    // Besides giving the plain result, this keeps the division by n below from dividing by zero.
    if (n == 0) {
        assign(t, 0, 0, 1);
        return;
    }
    u8 positive = t->positive_ ? 1 : 0;
    u64 carryNs = (u64)t->nanoseconds_ * n; // below 2^64: both factors are 32-bit
    u64 carry = carryNs / NS;
    // Tested by division before multiplying, since the product itself could wrap 64 bits.
    if (t->seconds_ > PTP2_TIME_MAX_SECONDS / n) {
        saturate(t, positive);
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_GENERAL, "TIME: Overflow in multiplication\n");
        return;
    }
    u64 p = t->seconds_ * n;
    // The nanosecond carry can still exceed the limit, so it is compared with the room left. For 1
    // s 500000000 ns times 3, p is 3 and carry is 1, giving 4 s 500000000 ns.
    if (carry > PTP2_TIME_MAX_SECONDS - p) {
        saturate(t, positive);
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_GENERAL, "TIME: Overflow in multiplication\n");
        return;
    }
    assign(t, p + carry, (u32)(carryNs % NS), positive);
}

void PTP2_Time_T_divide(PTP2_Time_T *t, u32 d)
{
    // A zero divisor is logged and leaves t unchanged.
    if (d == 0) {
        PTP2_DEBUG(PTP2_DBG_ERROR | PTP2_CAT_GENERAL, "TIME: 0 division\n");
        return;
    }
    if (d > NS)
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "TIME: Bad precision because div is bigger than 1000000000\n");
    // q s + r * floor(10^9 / d) ns + floor(ns / d) ns: the remainder of the
    // seconds is spread at the resolution of 10^9 / d, so the result is exact
    // when d divides 10^9 and a little low otherwise.
    u64 q = t->seconds_ / d;
    // 7 s / 2 gives q = 3, r = 1 and 500000000 ns. 1 s / 3 gives q = 0, r = 1 and 333333333 ns.
    u64 r = t->seconds_ % d;
    u64 ns = r * (NS / d) + t->nanoseconds_ / d; // r < d, so r * (10^9 / d) <= 10^9
    assign(t, q + ns / NS, (u32)(ns % NS), t->positive_ ? 1 : 0);
}

int PTP2_Time_T_isGreater(const PTP2_Time_T *a, const PTP2_Time_T *b)
{
    auto magnitudeGreater = [](const PTP2_Time_T *x, const PTP2_Time_T *y) {
        return x->seconds_ > y->seconds_ || (x->seconds_ == y->seconds_ && x->nanoseconds_ > y->nanoseconds_);
    };
    if (a->positive_ && b->positive_)
        return magnitudeGreater(a, b);
    // Of two negative values the one with the smaller magnitude is greater, so the operands change
    // places: -1 s is greater than -2 s.
    if (!a->positive_ && !b->positive_)
        return magnitudeGreater(b, a);
    // The signs differ from here on. The zero test makes +0 and a negative zero written straight
    // into the fields compare as equal.
    if (a->positive_) {
        bool bothZero = a->seconds_ == 0 && a->nanoseconds_ == 0 && b->seconds_ == 0 && b->nanoseconds_ == 0;
        return bothZero ? 0 : 1;
    }
    return 0;
}

void PTP2_Time_T_print(const PTP2_Time_T *t)
{
    if (t->positive_)
        printf("sec: %llu nsec: %09u\n", (unsigned long long)t->seconds_, t->nanoseconds_);
    else
        printf("sec: -%llu nsec: %09u\n", (unsigned long long)t->seconds_, t->nanoseconds_);
}

void PTP2_Time_T_toTimestamp(const PTP2_Time_T *t, u8 octets[PTP2_TIMESTAMP_OCTETS])
{
    PTP2_Wire_put48(octets, t->seconds_ & PTP2_TIME_MAX_SECONDS);
    PTP2_Wire_put32(octets + 6, t->nanoseconds_);
}

void PTP2_Time_T_fromTimestamp(PTP2_Time_T *t, const u8 octets[PTP2_TIMESTAMP_OCTETS])
{
    assign(t, PTP2_Wire_get48(octets), PTP2_Wire_get32(octets + 6), 1);
}

void PTP2_Time_T_toTimeInterval(const PTP2_Time_T *t, i64 *interval)
{
    // 2^47 ns = 140737 s 488 355 328 ns: the first magnitude that no longer fits.
    if (t->seconds_ > 140737 || (t->seconds_ == 140737 && t->nanoseconds_ >= 488355328u)) {
        *interval = t->positive_ ? INT64_MAX : INT64_MIN;
        return;
    }
    // The check above keeps the magnitude below 2^47 ns, so the shift by 16 stays below 2^63 and
    // fits the signed type.
    i64 v = (i64)((t->seconds_ * NS + t->nanoseconds_) << 16);
    *interval = t->positive_ ? v : -v;
}

void PTP2_Time_T_fromTimeInterval(PTP2_Time_T *t, const i64 *interval)
{
    i64 v = *interval;
    // The magnitude in unsigned arithmetic: -2^63 has no signed magnitude.
    u64 m = v < 0 ? (u64)0 - (u64)v : (u64)v;
    // Shifting the magnitude truncates toward zero for both signs: -98304 stands for -1.5 ns,
    // 98304 >> 16 is 1, and the result is -1 ns.
    m >>= 16; // the fraction of a nanosecond is dropped
    assign(t, m / NS, (u32)(m % NS), v >= 0 ? 1 : 0);
}

i64 PTP2_Time_T_roundToSeconds(const PTP2_Time_T *t)
{
    // The magnitude is rounded and the sign put back afterwards, so -1 s 500000000 ns gives -2.
    u64 s = t->seconds_ + (t->nanoseconds_ > 499999999u ? 1 : 0);
    return t->positive_ ? (i64)s : -(i64)s;
}

u32 PTP2_logIntervalToMs(i8 n)
{
    if (n > 0) {
        if (n >= 32)
            return UINT32_MAX;
        // n = 22 gives 4194304000 ms, which still fits; n = 23 does not and is capped.
        u64 ms = (u64)1000 << n;
        return ms > UINT32_MAX ? UINT32_MAX : (u32)ms;
    }
    // Negated as an int because 128 does not fit an i8. Shifting a 32-bit value by 32 or more is
    // undefined, hence the test below. n = -3 gives 1000 >> 3 = 125.
    int shift = -(int)n;
    return shift < 32 ? 1000u >> shift : 0;
}

void PTP2_Timer_T_init(PTP2_Timer_T *timer, u32 ms, u8 oneShot)
{
    timer->one_shot_ = oneShot;
    timer->running_ = 0;
    PTP2_Timer_T_setTimeout(timer, ms);
}

// Reloads the countdown but leaves running_ alone, so a running timer goes on with the new timeout
// and a stopped one stays stopped. The division rounds down: 25 ms becomes 2 ticks.
void PTP2_Timer_T_setTimeout(PTP2_Timer_T *timer, u32 ms)
{
    timer->timeout_ = ms;
    timer->resolution_ = PTP2_TIMER_RESOLUTION_MS;
    if (ms % PTP2_TIMER_RESOLUTION_MS != 0)
        PTP2_DEBUG(PTP2_DBG_WARNING | PTP2_CAT_TIMER,
                   "Timer: Timer interval too coarse, normalised timeout is not an integer\n");
    timer->ticks_ = ms / PTP2_TIMER_RESOLUTION_MS;
    timer->remaining_ = timer->ticks_;
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_TIMER, "Timer: normalized timeout: %d\n", (int)timer->ticks_);
}

void PTP2_Timer_T_restart(PTP2_Timer_T *timer)
{
    timer->remaining_ = timer->ticks_;
    timer->running_ = 1;
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_TIMER, "Timer: restart: %d\n", (int)timer->ticks_);
}

void PTP2_Timer_T_stop(PTP2_Timer_T *timer) { timer->running_ = 0; }

void PTP2_Timer_T_cleanup(PTP2_Timer_T *timer) { timer->running_ = 0; }

// Reports expiry on the tick that brings remaining_ to 0: with 3 ticks, two calls return 0 and the
// third returns 1. A count already at 0 expires at once.
int PTP2_Timer_T_tick(PTP2_Timer_T *timer)
{
    if (!timer->running_)
        return 0;
    if (timer->remaining_ > 0) {
        --timer->remaining_;
        if (timer->remaining_ > 0)
            return 0;
    }
    if (timer->one_shot_)
        timer->running_ = 0;
    else
        PTP2_Timer_T_restart(timer);
    return 1;
}

u32 PTP2_Timer_T_ticksToExpiry(const PTP2_Timer_T *timer)
{
    if (!timer->running_)
        return PTP2_TIMER_NEVER;
    // A count of 0 and a count of 1 both expire on the next tick, so both give 1.
    return timer->remaining_ > 1 ? timer->remaining_ : 1;
}

// The TSU clock and oscillator: see tsu_clock.h.
#include "tsu_clock.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace kvt::board {

namespace {
int64_t clock_realtime_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// How long a replaced model is kept: far longer than any frame waits
// between its stamp and its mapping.
constexpr int64_t kPastNs = 1000000000LL;
// At this many entries the oldest model is dropped even when it is younger than kPastNs.
constexpr size_t kPastMax = 4096;
} // namespace

TsuClock::TsuClock(std::function<int64_t()> realtime_ns)
    : realtime_(realtime_ns ? std::move(realtime_ns) : clock_realtime_ns)
{
    m_.t0 = realtime_();
    m_.T0 = m_.t0;
    m_.wander_epoch = m_.t0;
}

int64_t TsuClock::realtime_ns() const
{
    return realtime_();
}

// The constant part of the rate error; the sinusoidal wander is apart.
double TsuClock::y(const Model &m)
{
    // With a period set, the wander enters through wander_phase_ns instead, so counting it here
    // too would apply it twice.
    double w = m.wander_period_ns > 0 ? 0 : m.wander_ppb;
    return (m.y_off_ppb + m.gain_ppb * (m.dac - kDacCentre) + w) * 1e-9;
}

// Integrates ppb * sin(w * t) from the epoch, giving ppb / w * (1 - cos). With 10 ppb and a 1000 s
// period it peaks near 3183 ns at 500 s and is back to 0 at 1000 s.
double TsuClock::wander_phase_ns(const Model &m, int64_t t)
{
    if (m.wander_period_ns <= 0)
        return 0;
    double w = 2 * M_PI / m.wander_period_ns;
    return m.wander_ppb * 1e-9 / w * (1 - std::cos(w * static_cast<double>(t - m.wander_epoch)));
}

double TsuClock::drift_ns(const Model &m, int64_t t)
{
    return static_cast<double>(t - m.t0) * y(m) + wander_phase_ns(m, t) - wander_phase_ns(m, m.t0);
}

// Counts whole periods since the start, capped at count. With step 8, count 5 and a 40 ns period,
// 100 ns in gives 2 steps, so 16 ns; from 200 ns on it stays at 40.
int64_t TsuClock::slew_applied(const Slew &s, int64_t t)
{
    if (s.period_ns <= 0 || t <= s.start)
        return 0;
    int64_t n = (t - s.start) / s.period_ns;
    n = std::min<int64_t>(n, s.count);
    return s.sign * n * static_cast<int64_t>(s.step);
}

// Only the small rate effect goes through double: nanoseconds since 1970 exceed its 53-bit
// mantissa, so the large terms stay in int64_t.
int64_t TsuClock::at(const Model &m, int64_t t)
{
    int64_t dt = t - m.t0;
    auto rate = static_cast<int64_t>(std::llround(drift_ns(m, t)));
    return m.T0 + dt + rate + m.corr + slew_applied(m.slew, t) + slew_applied(m.drift, t);
}

// Folds the rate effect so far into T0. Every setter of a rate parameter needs this first, or the
// new rate would count from the old t0: a 100 ppb change made 10 s after t0 would jump the clock
// by 1000 ns.
void TsuClock::reanchor(Model &m, int64_t t)
{
    int64_t dt = t - m.t0;
    m.T0 += dt + static_cast<int64_t>(std::llround(drift_ns(m, t)));
    m.t0 = t;
}

void TsuClock::remember_locked(int64_t t)
{
    while (!past_.empty() && (past_.front().until < t - kPastNs || past_.size() >= kPastMax))
        past_.pop_front();
    past_.push_back(Past{t, m_});
}

// The caller holds mu_. An instant equal to until already belongs to the next model, and one older
// than all history gets the oldest model kept.
int64_t TsuClock::at_locked(int64_t t) const
{
    // The model in force at t: the oldest one kept that was replaced after t.
    for (const Past &p : past_) {
        if (t < p.until)
            return at(p.model, t);
    }
    return at(m_, t);
}

int64_t TsuClock::at_ns(int64_t t) const
{
    std::lock_guard lk(mu_);
    return at_locked(t);
}

int64_t TsuClock::now_ns() const
{
    return at_ns(realtime_());
}

int64_t TsuClock::error_ns() const
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    // Uses at_locked because at_ns would lock the non-recursive mu_ a second time.
    return at_locked(t) - (t + truth_offset_);
}

void TsuClock::set_time_ns(int64_t tsu_ns)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    remember_locked(t);
    // Shifts T0 by the difference, so a running slew or drift carries on from the new time.
    m_.T0 += tsu_ns - at(m_, t);
}

void TsuClock::step_ns(int64_t delta_ns)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    remember_locked(t);
    m_.T0 += delta_ns;
}

void TsuClock::start_slew(uint32_t step_ns, uint32_t interval, uint32_t count, bool retard)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    remember_locked(t);
    // Banks what the old slew has applied before it is overwritten; without this the clock would
    // jump back by that amount.
    m_.corr += slew_applied(m_.slew, t);
    m_.slew = Slew{t, (static_cast<int64_t>(interval) + 1) * kCycleNs, step_ns, count, retard ? -1 : 1};
}

void TsuClock::set_drift(uint32_t interval, bool retard)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    remember_locked(t);
    m_.corr += slew_applied(m_.drift, t);
    // An empty Slew has period 0, for which slew_applied returns 0, so only the banked part in
    // corr remains.
    if (interval == 0)
        m_.drift = Slew{};
    else
        m_.drift = Slew{t, static_cast<int64_t>(interval) * kCycleNs, 1, std::numeric_limits<uint32_t>::max(),
                        retard ? -1 : 1};
}

int64_t TsuClock::slew_remaining_ns() const
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    // The result is signed: a retarding slew of 10 steps of 5 ns, 4 of them done, gives -50 + 20 =
    // -30.
    int64_t total = m_.slew.sign * static_cast<int64_t>(m_.slew.count) * m_.slew.step;
    return total - slew_applied(m_.slew, t);
}

void TsuClock::set_dac(int dac)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    remember_locked(t);
    reanchor(m_, t);
    m_.dac = std::clamp(dac, 0, (1 << m_.dac_bits) - 1);
}

int TsuClock::dac() const
{
    std::lock_guard lk(mu_);
    return m_.dac;
}

void TsuClock::set_dac_bits(int bits)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    remember_locked(t);
    reanchor(m_, t);
    m_.dac_bits = std::clamp(bits, 1, 24);
    // A narrower width can leave the old setting out of range, so it is clamped again.
    m_.dac = std::clamp(m_.dac, 0, (1 << m_.dac_bits) - 1);
}

void TsuClock::set_y_off_ppb(double ppb)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    remember_locked(t);
    reanchor(m_, t);
    m_.y_off_ppb = ppb;
}

void TsuClock::set_gain_ppb_per_count(double g)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    remember_locked(t);
    reanchor(m_, t);
    m_.gain_ppb = g;
}

void TsuClock::set_wander_ppb(double ppb)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    remember_locked(t);
    reanchor(m_, t);
    m_.wander_ppb = ppb;
}

void TsuClock::set_wander_period_s(double s)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    remember_locked(t);
    reanchor(m_, t);
    m_.wander_period_ns = s > 0 ? s * 1e9 : 0;
    // Restarts the sinusoid at zero phase. This must follow reanchor, which still needs the old
    // epoch and period to fold the past wander.
    m_.wander_epoch = t;
}

double TsuClock::rate_ppb() const
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    double r = y(m_);
    // The sine is the derivative of wander_phase_ns; slews and the drift correction are not part
    // of this rate.
    if (m_.wander_period_ns > 0)
        r += m_.wander_ppb * 1e-9 * std::sin(2 * M_PI * static_cast<double>(t - m_.wander_epoch) / m_.wander_period_ns);
    return r * 1e9;
}

void TsuClock::set_truth_offset_ns(int64_t ns)
{
    std::lock_guard lk(mu_);
    // Only error_ns reads this offset and TSU time does not depend on it, so no past model is
    // kept.
    truth_offset_ = ns;
}

int64_t TsuClock::truth_offset_ns() const
{
    std::lock_guard lk(mu_);
    return truth_offset_;
}

} // namespace kvt::board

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
} // namespace

TsuClock::TsuClock(std::function<int64_t()> realtime_ns)
    : realtime_(realtime_ns ? std::move(realtime_ns) : clock_realtime_ns)
{
    t0_ = realtime_();
    T0_ = t0_;
    wander_epoch_ = t0_;
}

int64_t TsuClock::realtime_ns() const
{
    return realtime_();
}

// The constant part of the rate error; the sinusoidal wander is apart.
double TsuClock::y_locked() const
{
    double w = wander_period_ns_ > 0 ? 0 : wander_ppb_;
    return (y_off_ppb_ + gain_ppb_ * (dac_ - kDacCentre) + w) * 1e-9;
}

double TsuClock::y_at_locked(int64_t t) const
{
    double y = y_locked();
    if (wander_period_ns_ > 0)
        y += wander_ppb_ * 1e-9 * std::sin(2 * M_PI * static_cast<double>(t - wander_epoch_) / wander_period_ns_);
    return y;
}

double TsuClock::wander_phase_ns(int64_t t) const
{
    if (wander_period_ns_ <= 0)
        return 0;
    double w = 2 * M_PI / wander_period_ns_;
    return wander_ppb_ * 1e-9 / w * (1 - std::cos(w * static_cast<double>(t - wander_epoch_)));
}

double TsuClock::drift_ns_locked(int64_t t) const
{
    return static_cast<double>(t - t0_) * y_locked() + wander_phase_ns(t) - wander_phase_ns(t0_);
}

int64_t TsuClock::slew_applied(const Slew &s, int64_t t) const
{
    if (s.period_ns <= 0 || t <= s.start)
        return 0;
    int64_t n = (t - s.start) / s.period_ns;
    n = std::min<int64_t>(n, s.count);
    return s.sign * n * static_cast<int64_t>(s.step);
}

int64_t TsuClock::drift_applied(int64_t t) const
{
    return slew_applied(drift_, t);
}

int64_t TsuClock::at_locked(int64_t t) const
{
    int64_t dt = t - t0_;
    auto rate = static_cast<int64_t>(std::llround(drift_ns_locked(t)));
    return T0_ + dt + rate + corr_ + slew_applied(slew_, t) + drift_applied(t);
}

void TsuClock::reanchor_locked(int64_t t)
{
    int64_t dt = t - t0_;
    T0_ += dt + static_cast<int64_t>(std::llround(drift_ns_locked(t)));
    t0_ = t;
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
    return at_locked(t) - (t + truth_offset_);
}

void TsuClock::set_time_ns(int64_t tsu_ns)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    T0_ += tsu_ns - at_locked(t);
}

void TsuClock::step_ns(int64_t delta_ns)
{
    std::lock_guard lk(mu_);
    T0_ += delta_ns;
}

void TsuClock::start_slew(uint32_t step_ns, uint32_t interval, uint32_t count, bool retard)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    corr_ += slew_applied(slew_, t);
    slew_ = Slew{t, (static_cast<int64_t>(interval) + 1) * kCycleNs, step_ns, count, retard ? -1 : 1};
}

void TsuClock::set_drift(uint32_t interval, bool retard)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    corr_ += drift_applied(t);
    if (interval == 0)
        drift_ = Slew{};
    else
        drift_ = Slew{t, static_cast<int64_t>(interval) * kCycleNs, 1, std::numeric_limits<uint32_t>::max(),
                      retard ? -1 : 1};
}

int64_t TsuClock::slew_remaining_ns() const
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    int64_t total = slew_.sign * static_cast<int64_t>(slew_.count) * slew_.step;
    return total - slew_applied(slew_, t);
}

void TsuClock::set_dac(int dac)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    reanchor_locked(t);
    dac_ = std::clamp(dac, 0, (1 << dac_bits_) - 1);
}

int TsuClock::dac() const
{
    std::lock_guard lk(mu_);
    return dac_;
}

void TsuClock::set_dac_bits(int bits)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    reanchor_locked(t);
    dac_bits_ = std::clamp(bits, 1, 24);
    dac_ = std::clamp(dac_, 0, (1 << dac_bits_) - 1);
}

void TsuClock::set_y_off_ppb(double ppb)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    reanchor_locked(t);
    y_off_ppb_ = ppb;
}

void TsuClock::set_gain_ppb_per_count(double g)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    reanchor_locked(t);
    gain_ppb_ = g;
}

void TsuClock::set_wander_ppb(double ppb)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    reanchor_locked(t);
    wander_ppb_ = ppb;
}

void TsuClock::set_wander_period_s(double s)
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    reanchor_locked(t);
    wander_period_ns_ = s > 0 ? s * 1e9 : 0;
    wander_epoch_ = t;
}

double TsuClock::rate_ppb() const
{
    int64_t t = realtime_();
    std::lock_guard lk(mu_);
    return y_at_locked(t) * 1e9;
}

void TsuClock::set_truth_offset_ns(int64_t ns)
{
    std::lock_guard lk(mu_);
    truth_offset_ = ns;
}

int64_t TsuClock::truth_offset_ns() const
{
    std::lock_guard lk(mu_);
    return truth_offset_;
}

} // namespace kvt::board

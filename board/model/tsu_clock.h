#pragma once
// The TSU clock and its oscillator.
//
//   TSU(t) = T0 + (t - t0)(1 + y) + corrections
//
// t is the machine's CLOCK_REALTIME (nothing in a board can step it),
// y = y_off + g (DAC - 2048) + wander, with g > 0: a higher DAC runs the
// clock faster. The wander is constant, or, with a wander period, a slow
// sinusoid of that amplitude (its phase effect integrated exactly). The corrections are the FPGA's: time writes, offset slews
// (count steps of step ns, one every interval + 1 cycles of 20 ns; bit 31 of
// the control word set retards the clock) and the drift correction. The
// model always knows the true error: TSU time minus the reference time
// t + truth_offset.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace kvt::board {

class TsuClock {
public:
    static constexpr int64_t kCycleNs = 20; // 50 MHz FPGA clock
    static constexpr int kDacCentre = 2048;

    // realtime_ns: the reference clock; CLOCK_REALTIME unless a test gives one.
    explicit TsuClock(std::function<int64_t()> realtime_ns = {});

    int64_t realtime_ns() const;
    int64_t now_ns() const;            // TSU time now, ns since the TSU epoch
    int64_t at_ns(int64_t t) const;    // TSU time at reference time t
    int64_t error_ns() const;          // TSU - (t + truth_offset)

    void set_time_ns(int64_t tsu_ns);  // a time write takes effect now
    void step_ns(int64_t delta_ns);
    // A new slew replaces the one in progress (what that one applied stays).
    void start_slew(uint32_t step_ns, uint32_t interval, uint32_t count, bool retard);
    // One nanosecond every interval cycles; interval 0 stops the drift.
    void set_drift(uint32_t interval, bool retard);
    int64_t slew_remaining_ns() const;

    void set_dac(int dac);             // clamped to the DAC's width
    int dac() const;
    void set_dac_bits(int bits);
    void set_y_off_ppb(double ppb);
    void set_gain_ppb_per_count(double g);
    void set_wander_ppb(double ppb);
    // 0: the wander is a constant rate; else the period of its sinusoid.
    void set_wander_period_s(double s);
    double rate_ppb() const;           // y, in parts per billion
    void set_truth_offset_ns(int64_t ns);
    int64_t truth_offset_ns() const;

private:
    struct Slew {
        int64_t start = 0;
        int64_t period_ns = 0;
        uint32_t step = 0;
        uint32_t count = 0;
        int sign = 0;
    };
    // Everything the TSU time at an instant depends on.
    struct Model {
        int64_t t0 = 0, T0 = 0;
        int64_t corr = 0; // folded corrections of finished or replaced slews and drifts
        Slew slew;
        Slew drift;       // step 1, unbounded count
        int dac = kDacCentre;
        int dac_bits = 12;
        double y_off_ppb = 0, gain_ppb = 0.5, wander_ppb = 0;
        double wander_period_ns = 0;
        int64_t wander_epoch = 0;
    };
    // A model that was in force until reference time `until`.
    struct Past {
        int64_t until;
        Model model;
    };
    static int64_t at(const Model &m, int64_t t);
    static int64_t slew_applied(const Slew &s, int64_t t);
    static double y(const Model &m);
    static double wander_phase_ns(const Model &m, int64_t t); // integral of the sinusoidal wander since its epoch
    static double drift_ns(const Model &m, int64_t t);        // rate effect from t0 to t
    static void reanchor(Model &m, int64_t t);
    // Keeps the model in force until t, before a change at t: a frame
    // stamped before the change and mapped after it gets the TSU time of its
    // own instant, as the FPGA latches it.
    void remember_locked(int64_t t);
    int64_t at_locked(int64_t t) const;

    std::function<int64_t()> realtime_;
    mutable std::mutex mu_;
    Model m_;
    std::deque<Past> past_;
    int64_t truth_offset_ = 0;
};

} // namespace kvt::board

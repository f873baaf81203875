#pragma once
// UTC from the TSU clock and the clock interface's UTC state, the month-end
// leap instants, and the Linux system clock kept in line with UTC.
//
// The TSU keeps PTP time (TAI); UTC = TAI - offset once the offset is valid.
// Every change of the system clock goes through the wrappers of
// kvt_sysclock.h, so that tests see each call and never touch the machine's
// clock.
#include "kvtptp.h"
#include "ptp2_clockitf.h"

#include <ctime>

// Where the TSU and system time come from and how a second is waited; the
// daemon uses the clock interface, CLOCK_REALTIME and an interruptible sleep,
// tests their own clocks.
struct PTP2_TimeSources_T {
    int (*tsu_get)(PTP2_Time_T *t);        // 1, or 0 when the TSU cannot be read
    void (*tsu_set)(const PTP2_Time_T *t); // step the TSU clock
    int (*system_get)(timespec *ts);       // 0, or -1
    void (*sleep_seconds)(unsigned s);     // returns early when the process stops
};
// Installs sources (null restores the daemon's) and returns the previous ones.
const PTP2_TimeSources_T *ptp2_set_time_sources(const PTP2_TimeSources_T *sources);
const PTP2_TimeSources_T *ptp2_time_sources();

// TSU time (nanoseconds and the low 32 bits of the seconds) and the 8-byte
// UTC pair, copied under the clock interface's lock. → 1, or 0 when the TSU
// could not be read (out is then zero).
int kvt_get_tsu_time_and_utc_params(NANO_TIME *out, u8 utc[8]);
// UTC as a timespec; copies the UTC pair when utc is not null. → 0, or -1
// when the TSU reads zero or cannot be read.
int kvt_get_utc_timespec(timespec *ts, u8 utc[8]);
// TSU - offset (when valid) without the correction around a leap: the time
// base of the leap instants themselves. → 0, or -1 as above.
int ptp2_get_utc_uncorrected(timespec *ts, PTP_UTC_STATE *utc);
// 23:59:59 UTC of t's day when that day is the last of its month → 0; else -1.
int kvt_get_utc_midnight(time_t t, time_t *out);

// Slews the system clock towards UTC (errors below 128 ms) or steps it.
void adjust_system_time();
// TSU := system time + UTC offset, then restores the timescale mailbox from
// its ".old" copy so that it is read again.
void set_tsu_time_from_system_time();
// A master's start: TSU from the system time, and a defined system time of
// 2000-01-01 when the system clock has never been set.
void set_initial_time();

// Pure parts, for the tests.
int ptp2_days_in_month(int year, int month); // 1..12, else 0
// Forgets the cached month end and the once-per-announcement warnings.
void ptp2_utc_reset_state();

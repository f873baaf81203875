#pragma once
// PTP time values and the 10-ms protocol timers.
//
// A PTP2_Time_T (kvtptp.h) is sign and magnitude: seconds_ below 2^48,
// nanoseconds_ below 10^9, zero always positive. Results that leave the range
// saturate at 2^48 - 1 s 999 999 999 ns with the sign kept and log one line.
// Results go to the first argument, which may be an operand.
#include "kvtptp.h"

#define PTP2_TIME_MAX_SECONDS ((u64)0xFFFFFFFFFFFFull) // 2^48 - 1
#define PTP2_NS_PER_SECOND 1000000000u
#define PTP2_TIMESTAMP_OCTETS 10

void PTP2_Time_T_init(PTP2_Time_T *t);
void PTP2_Time_T_copy(PTP2_Time_T *dst, const PTP2_Time_T *src);
// Builds a value from its parts (zero is made positive).
void PTP2_Time_T_set(PTP2_Time_T *t, u64 seconds, u32 nanoseconds, u8 positive);

void PTP2_Time_T_add(PTP2_Time_T *res, const PTP2_Time_T *a, const PTP2_Time_T *b);
void PTP2_Time_T_subtract(PTP2_Time_T *res, const PTP2_Time_T *a, const PTP2_Time_T *b);
void PTP2_Time_T_multiply(PTP2_Time_T *t, u32 n);
void PTP2_Time_T_divide(PTP2_Time_T *t, u32 d);
int PTP2_Time_T_isGreater(const PTP2_Time_T *a, const PTP2_Time_T *b);
void PTP2_Time_T_print(const PTP2_Time_T *t);

// The 10-octet wire Timestamp: 48-bit seconds, 32-bit nanoseconds, big-endian;
// the sign is not carried.
void PTP2_Time_T_toTimestamp(const PTP2_Time_T *t, u8 octets[PTP2_TIMESTAMP_OCTETS]);
void PTP2_Time_T_fromTimestamp(PTP2_Time_T *t, const u8 octets[PTP2_TIMESTAMP_OCTETS]);

// TimeInterval: signed nanoseconds x 2^16, saturating at |t| >= 2^47 ns.
void PTP2_Time_T_toTimeInterval(const PTP2_Time_T *t, i64 *interval);
void PTP2_Time_T_fromTimeInterval(PTP2_Time_T *t, const i64 *interval);

// Whole seconds, rounded to nearest (half away from zero), signed.
i64 PTP2_Time_T_roundToSeconds(const PTP2_Time_T *t);

// 2^n seconds in ms: 0 -> 1000, -1 -> 500, 1 -> 2000. Intervals whose length
// does not fit 32 bits give the longest one (UINT32_MAX ms); 2^-10 s and
// shorter give 0 (a timer of 0 ms expires on every tick).
u32 PTP2_logIntervalToMs(i8 n);

// Countdown timer in 10-ms ticks.
struct PTP2_Timer_T {
    u8 running_;
    u32 ticks_;      // timeout in ticks
    u32 timeout_;    // ms, as given
    u16 resolution_; // ms per tick, always 10
    u32 remaining_;  // ticks left
    u8 one_shot_;    // 1: stop at expiry; 0: reload
};

#define PTP2_TIMER_RESOLUTION_MS 10

void PTP2_Timer_T_init(PTP2_Timer_T *timer, u32 ms, u8 oneShot);
void PTP2_Timer_T_setTimeout(PTP2_Timer_T *timer, u32 ms);
void PTP2_Timer_T_restart(PTP2_Timer_T *timer);
void PTP2_Timer_T_stop(PTP2_Timer_T *timer);
void PTP2_Timer_T_cleanup(PTP2_Timer_T *timer);
// 1 when the timer expires on this tick.
int PTP2_Timer_T_tick(PTP2_Timer_T *timer);
// The number of ticks up to and including the one on which the timer
// expires (at least 1); PTP2_TIMER_NEVER when it does not run.
#define PTP2_TIMER_NEVER 0xFFFFFFFFu
u32 PTP2_Timer_T_ticksToExpiry(const PTP2_Timer_T *timer);

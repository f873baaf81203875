/*
 * Converts the TSU's PTP time to UTC and keeps the TSU and the system clock in step, in either
 * direction. Conversions subtract the announced UTC offset and, around a leap second, correct by
 * one second using a month end cached while the leap is announced. adjust_system_time uses that
 * result to slew or step the system clock. At start, set_initial_time goes the other way and loads
 * the TSU from the system clock. The TSU start-up path and the conversions reach their clocks
 * through a replaceable table of sources.
 */
#include "ptp2_utc.h"

#include "kvt_file.h"
#include "kvt_log.h"
#include "kvt_proc.h"
#include "kvt_sysclock.h"
#include "ptp2_debug.h"
#include "ptp2_mailbox.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr time_t YEAR_2000 = 946684800; // 2000-01-01 00:00:00 UTC
constexpr long SLEW_LIMIT_US = 127999;  // the kernel PLL takes errors below 128 ms

void setTsu(const PTP2_Time_T *t) { PTP2_ClockItf_T_setTime(t); }

int systemNow(timespec *ts) { return clock_gettime(CLOCK_REALTIME, ts); }

// Sleeps in slices of 100 ms, ten for each second, so a raised stop flag ends the wait after at
// most about one slice.
void sleepSeconds(unsigned s)
{
    for (unsigned i = 0; i < s * 10 && kvt_stop_flag.load() == 0; ++i)
        usleep(100000);
}

const PTP2_TimeSources_T daemon_sources = {PTP2_ClockItf_T_getTime, setTsu, systemNow, sleepSeconds};
// Holds only a pointer, so a table installed in its place must stay valid as long as it is in use.
std::atomic<const PTP2_TimeSources_T *> sources{&daemon_sources};

// 23:59:59 of the last day of the month in which the announced leap falls;
// 0 while none is computed. Written by "check state" and the servo's thread,
// which compute the same value.
std::atomic<time_t> month_end{0};
// One warning per announcement, not one per conversion.
std::atomic<bool> warned_no_midnight{false};
// The same for the correction after the leap; ptp2_utc_reset_state arms both again.
std::atomic<bool> warned_after_midnight{false};

// 2000 is a leap year by the rule of 400, 1900 is not.
bool isLeapYear(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The time properties are fetched even when the clock read fails, because
// kvt_get_tsu_time_and_utc_params hands them out in both cases.
void readUtc(PTP2_Time_T *tsu, int *tsuOk, PTP_UTC_STATE *utc)
{
    PTP2_Time_T_init(tsu);
    *tsuOk = sources.load()->tsu_get(tsu);
    PTP2_ClockItf_T_getTimeProperties(utc);
}

// The leap day is the day of the cached month end (UTC).
bool isLeapDay(time_t utcSeconds)
{
    time_t end = month_end.load();
    // Whole days since 1970 are compared: 1483228799, the end of 2016-12-31, gives day 17166, and
    // one second later gives 17167.
    return end != 0 && utcSeconds / 86400 == end / 86400;
}

} // namespace

// Returns the table used until now, so a caller can put it back; null selects the daemon's own.
const PTP2_TimeSources_T *ptp2_set_time_sources(const PTP2_TimeSources_T *s)
{
    return sources.exchange(s != nullptr ? s : &daemon_sources);
}

const PTP2_TimeSources_T *ptp2_time_sources() { return sources.load(); }

int ptp2_days_in_month(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 0 matches no day of a month, so a month out of range never counts as ending.
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

void ptp2_utc_reset_state()
{
    month_end.store(0);
    warned_no_midnight.store(false);
    warned_after_midnight.store(false);
}

int kvt_get_tsu_time_and_utc_params(NANO_TIME *out, u8 utc[8])
{
    PTP2_Time_T tsu;
    PTP_UTC_STATE state{};
    int ok = 0;
    readUtc(&tsu, &ok, &state);
    out->nano_secs = ok ? (i32)tsu.nanoseconds_ : 0;
    // Only the low 32 bits of the seconds survive: 2147483648 comes out as -2147483648. The value
    // is the TSU's own time, without the UTC offset.
    out->secs = ok ? (i32)(u32)tsu.seconds_ : 0;
    std::memcpy(utc, &state, sizeof state);
    return ok ? 1 : 0;
}

int kvt_get_utc_midnight(time_t t, time_t *out)
{
    tm day{};
    if (gmtime_r(&t, &day) == nullptr) {
        kvt_log(LOG_ERR, "Unable to compute UTC midnight: gmtime( %lli ) failed", (long long)t);
        return -1;
    }
    int year = day.tm_year + 1900;
    // Only the last day of a month yields a result, as that is where a leap second falls. For
    // 1483185600, noon on 2016-12-31, the line below takes off 43200, adds 86399 and gives
    // 1483228799.
    if (day.tm_mday != ptp2_days_in_month(year, day.tm_mon + 1))
        return -1;
    *out = t - (day.tm_hour * 3600 + day.tm_min * 60 + day.tm_sec) + 86399;
    return 0;
}

int ptp2_get_utc_uncorrected(timespec *ts, PTP_UTC_STATE *utc)
{
    PTP2_Time_T tsu;
    int ok = 0;
    readUtc(&tsu, &ok, utc);
    // A TSU at exactly zero is treated as not set yet, and the conversion fails.
    if (!ok || (tsu.seconds_ == 0 && tsu.nanoseconds_ == 0))
        return -1;
    ts->tv_sec = (time_t)tsu.seconds_;
    ts->tv_nsec = (long)tsu.nanoseconds_;
    // Without a valid offset the TSU's time is passed on unchanged.
    if (utc->flags & PTP_FLAG_MSK_UTC_VALID)
        ts->tv_sec -= utc->utc_offset;
    return 0;
}

int kvt_get_utc_timespec(timespec *ts, u8 utc[8])
{
    PTP_UTC_STATE state{};
    if (ptp2_get_utc_uncorrected(ts, &state) != 0)
        return -1;
    if (state.flags & PTP_FLAG_MSK_UTC_VALID) {
        // Once the announcement is gone, the cached month end and both warnings are dropped, so
        // the next leap starts afresh.
        if (!(state.flags & PTP_FLAG_MSK_LS_ANN)) {
            ptp2_utc_reset_state();
        } else {
            // Computed once and kept across midnight: on the first of the next month
            // kvt_get_utc_midnight would fail, and the correction below still needs the old value.
            // A failure leaves 0, so the next conversion tries again.
            if (month_end.load() == 0) {
                time_t end = 0;
                int rc = kvt_get_utc_midnight(ts->tv_sec, &end);
                if (rc == 0)
                    month_end.store(end);
                else if (!warned_no_midnight.exchange(true))
                    kvt_log(LOG_WARNING, "Leap warning: Failed to compute UTC midnight for %lli: %i",
                            (long long)ts->tv_sec, rc);
            }
            // The offset changes only after the leap: until then an inserted
            // second (23:59:60) shows as 00:00:00 of the old offset, so UTC is
            // one second behind from there; a deleted 23:59:59 never happens,
            // so UTC is one second ahead from the instant it would have begun.
            time_t end = month_end.load();
            bool negative = (state.flags & PTP_FLAG_MSK_LS_ANN_NEG) != 0;
            // With end at 1483228799, an inserted second turns 1483228800 into 1483228799, and a
            // deleted one turns 1483228799 into 1483228800.
            if (end != 0 && ts->tv_sec >= (negative ? end : end + 1)) {
                if (!warned_after_midnight.exchange(true))
                    kvt_log(LOG_WARNING, "Leap warning: flags still set at %lli.%09li after UTC midnight %lli",
                            (long long)ts->tv_sec, ts->tv_nsec, (long long)end);
                ts->tv_sec += negative ? 1 : -1;
            }
        }
    }
    if (utc != nullptr)
        std::memcpy(utc, &state, sizeof state);
    return 0;
}

void adjust_system_time()
{
    timex kernel{};
    // With no modes set this only reads the kernel's clock and status. It stands right before the
    // TSU read so that little time passes between the two values compared.
    int adj = kvt_adjtimex(&kernel);
    timespec ts{};
    u8 raw[8];
    int rc = kvt_get_utc_timespec(&ts, raw);
    if (rc != 0) {
        kvt_log(LOG_ERR, "%s: Failed to read UTC time as UTC timespec, rc: %i", "adjust_system_time", rc);
        return;
    }
    PTP_UTC_STATE utc;
    std::memcpy(&utc, raw, sizeof utc);
    if (adj < 0) {
        kvt_log(LOG_ERR, "adjtimex failed: %s", strerror(errno));
    } else {
        long long d = (long long)kernel.time.tv_sec - (long long)ts.tv_sec;
        // The coarse test in whole seconds comes first; larger differences go straight to the step
        // at the end.
        if (d >= -2 && d <= 2) {
            // With STA_NANO the kernel reports (and takes) nanoseconds.
            bool nano = (kernel.status & STA_NANO) != 0;
            long long kernelUs = nano ? kernel.time.tv_usec / 1000 : kernel.time.tv_usec;
            // Positive when the system clock is ahead. Kernel 100.010000 against UTC 99.990000
            // gives 1000000 + 10000 - 990000 = 20000 us.
            long long delta = d * 1000000 + kernelUs - ts.tv_nsec / 1000;
            if (delta >= -SLEW_LIMIT_US && delta <= SLEW_LIMIT_US) {
                timex slew{};
                // The offset is given in microseconds, so a kernel in nanosecond mode is switched
                // to microseconds in the same call.
                slew.modes = ADJ_OFFSET | ADJ_STATUS | (nano ? ADJ_MICRO : 0);
                // The kernel adds the offset to its clock, so a clock that is ahead needs a
                // negative one.
                slew.offset = (long)-delta;
                slew.status = STA_PLL;
                // The kernel inserts or deletes at its next UTC midnight: the
                // flag goes in only on the leap day itself, and every other
                // slew clears it.
                if ((utc.flags & PTP_FLAG_MSK_LS_ANN) && isLeapDay(ts.tv_sec))
                    slew.status |= (utc.flags & PTP_FLAG_MSK_LS_ANN_NEG) ? STA_DEL : STA_INS;
                if (kvt_adjtimex(&slew) < 0)
                    kvt_log(LOG_ERR, "adjtimex failed: %s", strerror(errno));
                // A failed slew is only logged; the clock is not stepped instead.
                return;
            }
        }
    }
    // Reached when the kernel's clock could not be read or is 128 ms or more off: the clock jumps
    // to UTC at once.
    if (kvt_clock_settime(CLOCK_REALTIME, &ts) == 0)
        kvt_log(LOG_INFO, "%s: System time set to %lli.%09li, UTC offs: %i", "adjust_system_time",
                (long long)ts.tv_sec, ts.tv_nsec, utc.utc_offset);
    else
        kvt_log(LOG_INFO, "%s: Failed to set system time to %lli.%09li, UTC offs: %i: %s", "adjust_system_time",
                (long long)ts.tv_sec, ts.tv_nsec, utc.utc_offset, strerror(errno));
}

void set_tsu_time_from_system_time()
{
    const PTP2_TimeSources_T *src = sources.load();
    PTP2_Time_T tsu;
    PTP_UTC_STATE utc{};
    int ok = 0;
    readUtc(&tsu, &ok, &utc);
    timespec sys{};
    if (src->system_get(&sys) != 0) {
        kvt_log(LOG_ERR, "Failed to read the system time: %s", strerror(errno));
        return;
    }
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: current TSU time: %llu.%09li",
               (unsigned long long)tsu.seconds_, (long)tsu.nanoseconds_);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: current system Time: %lli.%09li", (long long)sys.tv_sec,
               sys.tv_nsec);
    // The reverse of the conversion to UTC: the offset is added, and a sum below zero is set to 0
    // in the next step.
    long long seconds = (long long)sys.tv_sec + utc.utc_offset;
    PTP2_Time_T next;
    PTP2_Time_T_set(&next, seconds > 0 ? (u64)seconds : 0, (u32)sys.tv_nsec, 1);
    src->tsu_set(&next);
    // Gives the TSU a second before it is read back; that reading only goes to the log.
    src->sleep_seconds(1);
    PTP2_Time_T now;
    PTP2_Time_T_init(&now);
    src->tsu_get(&now);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: new TSU time: %llu.%09us (%d)",
               (unsigned long long)now.seconds_, now.nanoseconds_, now.positive_);
    char timescale[PTP2_MAILBOX_PATH_SIZE], old[PTP2_MAILBOX_PATH_SIZE + 8];
    ptp2_mailbox_path(timescale, sizeof timescale, PTP2_TIMESCALE_FILE);
    snprintf(old, sizeof old, "%s.old", timescale);
    // A saved .old copy, if there is one, replaces the timescale file after the TSU has been set.
    if (kvt_file_exists(old))
        kvt_file_copy(old, timescale, KVT_FILE_COPY_OVERWRITE);
}

void set_initial_time()
{
    set_tsu_time_from_system_time();
    PTP2_Time_T tsu;
    PTP2_Time_T_init(&tsu);
    if (!sources.load()->tsu_get(&tsu))
        return;
    // A plausible date after the first pass ends the work; only an earlier one means the system
    // clock itself had no usable time.
    if (tsu.seconds_ >= (u64)YEAR_2000)
        return;
    timeval start{};
    start.tv_sec = YEAR_2000;
    if (kvt_settimeofday(&start, nullptr) != 0) {
        PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Failed to set initial system time");
        return;
    }
    // The system clock now stands at 2000-01-01, so a second pass carries that date into the TSU.
    set_tsu_time_from_system_time();
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL,
               "GENERAL: Set time of TSU fix to 01.01.2000 (no batterie for system clock included)");
}

#pragma once
// Mailbox files that software outside the daemon drops in the configuration
// directory (timescale, refclock_state, external_command), and the statistics
// files in the log directory.
//
// A mailbox file is taken by renaming it to its name with ".old" appended; a
// file that cannot be renamed is acted on once and then left alone until it
// changes. Lines are read whole: the first 99 characters count, the rest of
// an over-long line goes with it, so the tail of a long line never reads as
// a line of its own.
#include "kvtptp.h"
#include "ptp2_clockitf.h"

#include <cstddef>
#include <cstdio>
#include <ctime>

#define PTP2_MAILBOX_PATH_SIZE 256
#define PTP2_TIMESCALE_FILE "timescale"
#define PTP2_REFCLOCK_FILE "refclock_state"
#define PTP2_EXTERNAL_COMMAND_FILE "external_command"

// The directories: "/config" and "/var/log" in the daemon; tests use their
// own. Null restores the default. The texts must outlive their use.
void ptp2_mailbox_set_dirs(const char *configDir, const char *logDir);
// name in the configuration or the log directory → characters written.
int ptp2_mailbox_path(char *dst, size_t size, const char *name);
int ptp2_log_path(char *dst, size_t size, const char *name);

// The timescale record: the last accepted file's values.
struct PTP2_Timescale_T {
    i32 leap_year;
    i32 leap_month;
    i32 leap_day;
    i32 leap_second; // +1, -1 or 0
    i32 utc_offset;  // TAI - UTC, s
};

// Reads the timescale file into record (the caller zeroes it) → 1 when the
// file could be opened, else 0.
int read_timescale_file(PTP2_Timescale_T *record);
// One timescale cycle of a master: the file taken after two equal readings one
// second apart, the initial UTC offset, and the leap second around its instant.
void check_timescale();
// One reference-clock cycle of a master: clock quality and traceability.
void read_refclock_state();
// Restores missing timescale and refclock_state files from their ".old" copies
// and runs both cycles.
void check_reference_files();
// One cycle of operator commands.
void check_external_command();

// Statistics: the day's file (one line per 31 calls while SLAVE, copied over
// "ptp_stats") and the raw file (one line per servo offset while the filter
// statistic count is at least 1, rotated to ".old" after that many lines, at
// most 1000). restart: write the header first; cleared after the line.
void write_statistics_line(FILE *stream, const tm *utc, time_t time, bool *restart);

// What an operator command does beyond this module; the daemon's defaults are
// the spine, the clock interface, the system-time code and the HQ filter.
struct PTP2_ExternalActions_T {
    void (*reload)();
    void (*set_fix_offset)(i32 ns);
    void (*set_tsu_from_system)();
    void (*ocxo_warmed_up)();
};
// Installs actions (null restores the defaults) and returns the previous ones.
const PTP2_ExternalActions_T *ptp2_set_external_actions(const PTP2_ExternalActions_T *actions);

// Inspection and reset, for the tests.
struct PTP2_MailboxState_T {
    PTP2_Timescale_T timescale;
    u8 initial_utc_applied;
    u8 leap_armed;
    u8 was_synced;
    i32 raw_statistic_counter;
    u8 daily_restart;
    u8 raw_restart;
};
void ptp2_mailbox_get_state(PTP2_MailboxState_T *out);
void ptp2_mailbox_reset_state();

#include "ptp2_mailbox.h"

#include "kvt_cfg.h"
#include "kvt_file.h"
#include "kvt_log.h"
#include "kvt_names.h"
#include "kvt_proc.h"
#include "ptp2_api.h"
#include "ptp2_daemon.h"
#include "ptp2_debug.h"
#include "ptp2_utc.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int DEV = 0;
constexpr size_t LINE_SIZE = 100; // 99 characters and the terminator
constexpr i32 RAW_LINES_MAX = 1000;
constexpr int DAILY_EVERY = 30; // the call that finds the counter at 30 writes

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

std::atomic<const char *> config_dir{"/config"};
std::atomic<const char *> log_dir{"/var/log"};

// The file a mailbox could not rename away: it is acted on once, then left
// alone until it is replaced or changed.
struct Stuck {
    bool set = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
};

struct State {
    std::mutex lock; // the mailbox state between the "check state" thread and the tests
    PTP2_Timescale_T timescale{};
    u8 initial_utc_applied = 0;
    u8 leap_armed = 0;
    u8 was_synced = 0;
    bool invalid_leap_logged = false;
    Stuck stuck_timescale, stuck_refclock, stuck_command;
    i32 refclock_ocxo = 0;
    int daily_counter = 0;
    i32 raw_countdown = 0;
};
State state;

// Written by the external command on "check state", read by the writers on
// "update status" and on the main thread; each writer has its own flag.
std::atomic<i32> raw_statistic_counter{0};
std::atomic<bool> daily_restart{false};
std::atomic<bool> raw_restart{false};

void reloadDefault() { reload_config_and_parameters(); }
const PTP2_ExternalActions_T default_actions = {reloadDefault, PTP2_ClockItf_T_setFixOffset,
                                                set_tsu_time_from_system_time, PTP2_HQFilter_T_setOcxoWarmedUp};
std::atomic<const PTP2_ExternalActions_T *> actions{&default_actions};

// The next line as fgets with 100 bytes reads it, except that the rest of an
// over-long line is read and dropped with it. → false at the end.
bool readLine(FILE *f, char (&line)[LINE_SIZE])
{
    size_t n = 0;
    bool any = false;
    int c;
    while ((c = getc(f)) != EOF) {
        any = true;
        if (n < LINE_SIZE - 1)
            line[n++] = (char)c;
        if (c == '\n')
            break;
    }
    line[n] = '\0';
    return any;
}

// The line without its line end, for the log.
void stripLineEnd(char *line)
{
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
}

// Matches a literal as scanf does: a blank matches any run of white space
// (none included), other characters match themselves. → past it, or null.
const char *scanLiteral(const char *s, const char *literal)
{
    for (; *literal != '\0'; ++literal) {
        if (isspace((unsigned char)*literal)) {
            while (isspace((unsigned char)*s))
                ++s;
        } else if (*s++ != *literal) {
            return nullptr;
        }
    }
    return s;
}

// A number as %d, %u or %x reads it, within [min, max]; s moves past it.
bool scanNumber(const char *&s, int base, long long min, long long max, long long *out)
{
    if (s == nullptr)
        return false;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(s, &end, base);
    if (end == s || errno == ERANGE || v < min || v > max)
        return false;
    s = end;
    *out = v;
    return true;
}

// The number after key and its literal tail ("Set fix Offset" ":") found in
// line. → 1 read, 0 key there but no number, -1 key not there.
int keyNumber(const char *line, const char *key, const char *tail, int base, long long min, long long max,
              long long *out)
{
    const char *at = strstr(line, key);
    if (at == nullptr)
        return -1;
    const char *p = scanLiteral(at + strlen(key), tail);
    return scanNumber(p, base, min, max, out) ? 1 : 0;
}

bool sameFile(const Stuck &s, const struct stat &st)
{
    return s.set && s.dev == st.st_dev && s.ino == st.st_ino && s.size == st.st_size &&
           s.mtime.tv_sec == st.st_mtim.tv_sec && s.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// Takes a mailbox file: renamed to "<path>.old" and opened there, so that a
// writer that drops a new file meanwhile loses nothing. A file that cannot be
// renamed is opened where it is, once; null when there is nothing (new) to read.
File takeMailbox(const char *path, Stuck &stuck)
{
    char old[PTP2_MAILBOX_PATH_SIZE + 8];
    snprintf(old, sizeof old, "%s.old", path);
    if (rename(path, old) == 0) {
        stuck.set = false;
        return File(fopen(old, "r"));
    }
    int why = errno;
    if (why == ENOENT)
        return nullptr;
    File f(fopen(path, "r"));
    struct stat st {};
    if (!f || fstat(fileno(f.get()), &st) != 0)
        return nullptr;
    if (sameFile(stuck, st))
        return nullptr;
    kvt_log(LOG_ERR, "Failed to move %s to %s: %s", path, old, strerror(why));
    stuck.set = true;
    stuck.dev = st.st_dev;
    stuck.ino = st.st_ino;
    stuck.size = st.st_size;
    stuck.mtime = st.st_mtim;
    return f;
}

// ---- timescale --------------------------------------------------------------

void parseTimescaleLine(const char *line, PTP2_Timescale_T *r)
{
    long long v = 0;
    int rc = keyNumber(line, "UTC Offset", " :", 10, INT_MIN, INT_MAX, &v);
    if (rc >= 0)
        r->utc_offset = rc ? (i32)v : 0;
    rc = keyNumber(line, "Leap Second", ":", 10, INT_MIN, INT_MAX, &v);
    if (rc >= 0)
        r->leap_second = rc ? (i32)v : 0;
    const char *at = strstr(line, "Leap Date");
    if (at == nullptr)
        return;
    const char *p = scanLiteral(at + strlen("Leap Date"), "  :");
    long long y = 0, m = 0, d = 0;
    if (!scanNumber(p, 10, INT_MIN, INT_MAX, &y)) {
        r->leap_year = 0;
        return;
    }
    r->leap_year = (i32)y;
    p = scanLiteral(p, "-");
    if (!scanNumber(p, 10, INT_MIN, INT_MAX, &m))
        return;
    r->leap_month = (i32)m;
    p = scanLiteral(p, "-");
    if (scanNumber(p, 10, INT_MIN, INT_MAX, &d))
        r->leap_day = (i32)d;
}

// A leap second falls at the end of a month's last day and is one second.
bool leapDateValid(const PTP2_Timescale_T &r)
{
    return r.leap_year >= 1972 && r.leap_year <= 9999 && r.leap_month >= 1 && r.leap_month <= 12 &&
           r.leap_day == ptp2_days_in_month(r.leap_year, r.leap_month) && r.leap_second >= -1 &&
           r.leap_second <= 1;
}

void setUtc(i32 offset, int leap)
{
    // This is the master's own source: its offset is valid.
    PTP2_ClockItf_T_setTimeProperties((i16)offset, leap < 0, leap > 0, 1);
}

// ---- refclock_state ---------------------------------------------------------

struct Refclock {
    long long sync = 0;
    long long ocxo = 0;
    long long source = 0;
    long long accuracy = 0;
    long long variance = 0xFFFF;
};

void parseRefclockLine(const char *line, Refclock *r)
{
    long long v = 0;
    int rc = keyNumber(line, "Refclock sync", ":", 10, INT_MIN, INT_MAX, &v);
    if (rc >= 0)
        r->sync = rc ? v : 0;
    rc = keyNumber(line, "OCX warmed up", ":", 10, INT_MIN, INT_MAX, &v);
    if (rc >= 0)
        r->ocxo = rc ? v : 0;
    rc = keyNumber(line, "Time Source", "  :", 10, 0, 0xFF, &v);
    if (rc >= 0)
        r->source = rc ? v : 0x60;
    rc = keyNumber(line, "Accuracy", "     :", 10, 0, 0xFF, &v);
    if (rc >= 0)
        r->accuracy = rc ? v : 0;
    rc = keyNumber(line, "ClockVariance", ":", 10, 0, 0xFFFF, &v);
    if (rc >= 0)
        r->variance = rc ? v : 0xFFFF;
}

// ---- statistics -------------------------------------------------------------

// For tests of a running daemon only: when the environment names a file in
// KVT_STATS_TIME_SHIFT_FILE, the signed number of seconds it holds is added
// to the statistics files' clock, read at every line, so that a test can take
// the daemon across a day boundary. Nothing else in the daemon sees the shift;
// without the variable the statistics run on the system clock alone.
time_t statisticsShift()
{
    static const char *const path = getenv("KVT_STATS_TIME_SHIFT_FILE");
    if (path == nullptr)
        return 0;
    File f(fopen(path, "r"));
    char text[32];
    if (!f || fgets(text, sizeof text, f.get()) == nullptr)
        return 0;
    errno = 0;
    char *end = nullptr;
    const long long shift = strtoll(text, &end, 10);
    // Within ±100 years: a time_t that gmtime still breaks down.
    if (end == text || errno != 0 || shift > 3155760000LL || shift < -3155760000LL)
        return 0;
    return (time_t)shift;
}

bool systemNow(time_t *t)
{
    timespec ts{};
    if (ptp2_time_sources()->system_get(&ts) != 0)
        return false;
    *t = ts.tv_sec + statisticsShift();
    return true;
}

// "ptp_stats." and eight digits: the daily files, and nothing else.
bool isDailyFile(const char *name)
{
    static const char prefix[] = "ptp_stats.";
    if (strncmp(name, prefix, sizeof prefix - 1) != 0)
        return false;
    const char *digits = name + sizeof prefix - 1;
    for (int i = 0; i < 8; ++i)
        if (!isdigit((unsigned char)digits[i]))
            return false;
    return digits[8] == '\0';
}

void removeDailyFiles()
{
    const char *dir = log_dir.load();
    std::unique_ptr<DIR, DirCloser> d(opendir(dir));
    if (!d)
        return;
    while (dirent *e = readdir(d.get())) {
        if (!isDailyFile(e->d_name))
            continue;
        char path[PTP2_MAILBOX_PATH_SIZE];
        if (snprintf(path, sizeof path, "%s/%s", dir, e->d_name) < (int)sizeof path)
            unlink(path);
    }
}

void removeRawFiles()
{
    char path[PTP2_MAILBOX_PATH_SIZE];
    ptp2_log_path(path, sizeof path, "ptp_stats_raw");
    unlink(path);
    ptp2_log_path(path, sizeof path, "ptp_stats_raw.old");
    unlink(path);
}

// "%c%llu.%09u" of a time value.
void signedTime(char *dst, size_t size, const PTP2_Time_T &t)
{
    bool negative = !t.positive_ && (t.seconds_ != 0 || t.nanoseconds_ != 0); // zero is positive
    snprintf(dst, size, "%c%llu.%09u", negative ? '-' : '+', (unsigned long long)t.seconds_, t.nanoseconds_);
}

// ---- external_command -------------------------------------------------------

void commandDebugMode(const char *line)
{
    long long v = 0;
    if (keyNumber(line, "Set Debug Mode:", "", 16, 0, UINT32_MAX, &v) == 1)
        PTP2_Debug_toggleMode((u32)v);
}

void commandDebugLevel(const char *line)
{
    long long v = 0;
    if (keyNumber(line, "Set Debug Level:", "", 10, INT_MIN, INT_MAX, &v) == 1)
        set_debug_level((i32)v, 1);
}

void commandFixOffset(const char *line)
{
    long long v = 0;
    if (keyNumber(line, "Set fix Offset:", "", 10, INT_MIN, INT_MAX, &v) == 1)
        actions.load()->set_fix_offset((i32)v);
}

void commandReload(const char *) { actions.load()->reload(); }
void commandTsuTime(const char *) { actions.load()->set_tsu_from_system(); }
void commandOcxo(const char *) { actions.load()->ocxo_warmed_up(); }

void commandRestartStatistic(const char *)
{
    daily_restart.store(true);
    raw_restart.store(true);
}

void commandFilterStatistic(const char *line)
{
    long long v = 0;
    if (keyNumber(line, "Filter Statistic active", ":", 10, INT_MIN, INT_MAX, &v) == 1)
        raw_statistic_counter.store(v == 1 ? RAW_LINES_MAX : v < 1 ? 0 : (i32)v);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Set Filter Statistic counter to %d",
               raw_statistic_counter.load());
    // The next line starts a new file, with its header and the new count,
    // rather than finishing the old count in a file without a header.
    std::lock_guard<std::mutex> lock(state.lock);
    removeRawFiles();
    state.raw_countdown = 0;
}

void commandRefclockOcxo(const char *line)
{
    long long v = 0;
    std::lock_guard<std::mutex> lock(state.lock);
    if (keyNumber(line, "Refclock OCXO warmed up", ":", 10, INT_MIN, INT_MAX, &v) == 1)
        state.refclock_ocxo = (i32)v;
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL, "GENERAL: Refclock OCXO warmed up: %d", state.refclock_ocxo);
}

// In this order; the first text a line contains runs.
const struct {
    const char *text;
    void (*run)(const char *line);
} commands[] = {
    {"Reload Config", commandReload},
    {"Set Debug Mode:", commandDebugMode},
    {"Set Debug Level:", commandDebugLevel},
    {"Set fix Offset:", commandFixOffset},
    {"Set Time of TSU with System Time", commandTsuTime},
    {"Restart Statistic", commandRestartStatistic},
    {"Set OCXO has warmed up", commandOcxo},
    {"Filter Statistic active", commandFilterStatistic},
    {"Refclock OCXO warmed up", commandRefclockOcxo},
};

} // namespace

void ptp2_mailbox_set_dirs(const char *configDir, const char *logDir)
{
    config_dir.store(configDir ? configDir : "/config");
    log_dir.store(logDir ? logDir : "/var/log");
}

int ptp2_mailbox_path(char *dst, size_t size, const char *name)
{
    return snprintf(dst, size, "%s/%s", config_dir.load(), name);
}

int ptp2_log_path(char *dst, size_t size, const char *name)
{
    return snprintf(dst, size, "%s/%s", log_dir.load(), name);
}

const PTP2_ExternalActions_T *ptp2_set_external_actions(const PTP2_ExternalActions_T *a)
{
    return actions.exchange(a ? a : &default_actions);
}

int read_timescale_file(PTP2_Timescale_T *record)
{
    char path[PTP2_MAILBOX_PATH_SIZE];
    ptp2_mailbox_path(path, sizeof path, PTP2_TIMESCALE_FILE);
    File f(fopen(path, "r"));
    if (!f)
        return 0;
    char line[LINE_SIZE];
    while (readLine(f.get(), line)) {
        char shown[LINE_SIZE];
        memcpy(shown, line, sizeof shown);
        stripLineEnd(shown);
        kvt_log(LOG_INFO, "Timescale file: %s", shown);
        if (line[0] != '#')
            parseTimescaleLine(line, record);
    }
    return 1;
}

void check_timescale()
{
    PTP2_Timescale_T a{}, b{};
    int first = read_timescale_file(&a);
    ptp2_time_sources()->sleep_seconds(1);
    int second = read_timescale_file(&b);

    std::unique_lock<std::mutex> lock(state.lock);
    bool fresh = false;
    if (first && second && memcmp(&a, &b, sizeof a) == 0) {
        char path[PTP2_MAILBOX_PATH_SIZE];
        ptp2_mailbox_path(path, sizeof path, PTP2_TIMESCALE_FILE);
        // Only the file's name matters here: it was read twice already.
        if (File taken = takeMailbox(path, state.stuck_timescale)) {
            if (memcmp(&state.timescale, &a, sizeof a) != 0)
                state.invalid_leap_logged = false;
            state.timescale = a;
            fresh = true;
        }
    }
    const PTP2_Timescale_T &r = state.timescale;

    if (kvt_cfg_get_value_int(DEV, KVT_G06_TIMESCALE) == 1 && r.utc_offset == 0) {
        lock.unlock();
        kvt_log(LOG_INFO, "Error: PTP timescale is set and UTC Offset is zero -> abort");
        kvt_stop_flag.store(1);
        exit(1);
    }

    PTP_UTC_STATE utc{};
    if (fresh && !state.initial_utc_applied) {
        PTP2_ClockItf_T_getTimeProperties(&utc);
        int leap = (utc.flags & PTP_FLAG_MSK_LS_ANN_NEG) ? -1 : (utc.flags & PTP_FLAG_MSK_LS_ANN) ? 1 : 0;
        setUtc(r.utc_offset, leap);
        state.initial_utc_applied = 1;
    }

    if (r.leap_year > 0 && r.leap_month > 0 && !leapDateValid(r)) {
        if (!state.invalid_leap_logged)
            kvt_log(LOG_ERR, "Timescale file: invalid leap second %d on %04d-%02d-%02d ignored", r.leap_second,
                    r.leap_year, r.leap_month, r.leap_day);
        state.invalid_leap_logged = true;
        setUtc(r.utc_offset, 0);
        return;
    }
    if (r.leap_year > 0 && r.leap_month > 0) {
        tm day{};
        day.tm_year = r.leap_year - 1900;
        day.tm_mon = r.leap_month - 1;
        day.tm_mday = r.leap_day;
        day.tm_hour = 23;
        day.tm_min = 59;
        day.tm_sec = 59;
        time_t t = timegm(&day);
        // The old offset holds up to the leap: an inserted second begins
        // when the old offset reads 00:00:00, a deleted one would have begun
        // at 23:59:59.
        time_t instant = r.leap_second > 0 ? t + 1 : t;
        timespec now{};
        if (ptp2_get_utc_uncorrected(&now, &utc) != 0)
            return;
        if (instant - 3600 < now.tv_sec && now.tv_sec < instant) {
            state.leap_armed = 1;
            if (r.leap_second == 0) {
                state.leap_armed = 0;
                return;
            }
            setUtc(r.utc_offset, r.leap_second);
        } else if (state.leap_armed) {
            setUtc(r.utc_offset + r.leap_second, 0);
            state.leap_armed = 0;
        }
        return;
    }
    setUtc(r.utc_offset, 0);
}

void read_refclock_state()
{
    char path[PTP2_MAILBOX_PATH_SIZE];
    ptp2_mailbox_path(path, sizeof path, PTP2_REFCLOCK_FILE);
    Refclock r;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        File f = takeMailbox(path, state.stuck_refclock);
        if (!f)
            return;
        char line[LINE_SIZE];
        while (readLine(f.get(), line))
            if (line[0] != '#')
                parseRefclockLine(line, &r);
    }

    u8 timescale = PTP2_ClockItf_T_getPtpTimescale();
    u8 ownClass = 0, accuracy = 0, qualityClass = 0, qualityAccuracy = 0;
    u16 variance = 0;
    PTP2_ClockItf_T_getOwnClockQuality(&ownClass, &accuracy);
    PTP2_ClockItf_T_getClockQuality(&qualityClass, &qualityAccuracy, &variance);
    if (r.variance != 0) {
        variance = (u16)r.variance;
        PTP2_ClockItf_T_setOffsetScaledLogVariance(variance);
    }
    u8 source = (u8)r.source;
    PTP2_ClockItf_T_setTimeSource(source);
    if (r.accuracy != 0)
        accuracy = (u8)r.accuracy;
    long simAccuracy = kvt_cfg_get_value_int(DEV, KVT_G29_SIM_CLOCK_ACCURACY);
    if (simAccuracy > 0)
        accuracy = (u8)simAccuracy;

    const kvt_cfg_slot *slot = kvt_cfg_get_slot(DEV);
    bool telecom = slot && slot->global.ptp_cfg_info.settings.opt_ext == 2;
    long simClass = kvt_cfg_get_value_int(DEV, KVT_G28_SIM_CLOCK_CLASS);
    u8 traceable = 0;
    u8 clockClass;
    bool wasSynced;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        if (r.sync == 1)
            state.was_synced = 1;
        wasSynced = state.was_synced;
    }
    if (r.sync == 1) {
        traceable = 1;
        clockClass = telecom ? 84 : timescale ? 6 : 13;
    } else if (r.sync == 0) {
        clockClass = telecom ? (wasSynced ? 104 : 110) : wasSynced ? (timescale ? 7 : 14) : timescale ? 52 : 58;
    } else {
        clockClass = telecom ? 110 : 248;
    }
    if (simClass > 0)
        clockClass = (u8)simClass;
    PTP2_ClockItf_T_setTimeTraceable(traceable);
    PTP2_ClockItf_T_setFrequencyTraceable(traceable);
    if (kvt_cfg_get_value_int(DEV, KVT_G00_PTP_MODE) == 2) {
        clockClass = 248;
        if (source == 0x40)
            accuracy = 0xFE;
    }
    PTP2_ClockItf_T_setOwnClockQuality(clockClass, accuracy);
    PTP2_Api_T_setClockQuality(clockClass, accuracy, variance);
    PTP2_DEBUG(PTP2_DBG_INFO | PTP2_CAT_GENERAL,
               "GENERAL: set clock quality: TimeSource=0x%X clock_class=0x%X  clock_accuracy=0x%X variance=0x%X "
               "timescale=%d traceable:%d",
               source, clockClass, accuracy, variance, timescale, traceable);
}

void check_reference_files()
{
    const char *names[] = {PTP2_TIMESCALE_FILE, PTP2_REFCLOCK_FILE};
    for (const char *name : names) {
        char path[PTP2_MAILBOX_PATH_SIZE], old[PTP2_MAILBOX_PATH_SIZE + 8];
        ptp2_mailbox_path(path, sizeof path, name);
        snprintf(old, sizeof old, "%s.old", path);
        if (!kvt_file_exists(path))
            kvt_file_copy(old, path, KVT_FILE_COPY_OVERWRITE);
        if (name == names[0])
            check_timescale();
        else
            read_refclock_state();
    }
}

void check_external_command()
{
    char path[PTP2_MAILBOX_PATH_SIZE];
    ptp2_mailbox_path(path, sizeof path, PTP2_EXTERNAL_COMMAND_FILE);
    File f;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        f = takeMailbox(path, state.stuck_command);
    }
    if (!f)
        return;
    char line[LINE_SIZE];
    while (readLine(f.get(), line)) {
        if (line[0] == '#' || strlen(line) < 3)
            continue;
        char shown[LINE_SIZE];
        memcpy(shown, line, sizeof shown);
        stripLineEnd(shown);
        kvt_log(LOG_INFO, "external command: %s", shown);
        for (const auto &c : commands) {
            if (strstr(line, c.text) != nullptr) {
                c.run(line);
                break;
            }
        }
    }
}

void write_statistics_line(FILE *stream, const tm *utc, time_t time, bool *restart)
{
    if (*restart)
        fputs("# Day  Sec   Offset(out)  Pathdelay(out)   DAC     Offset(in)    Pathdelay(in)   Day/Time/TZ\n",
              stream);
    PTP2_ClockItf_Status_T clock{};
    PTP2_ClockItf_T_getStatus(&clock);
    NANO_TIME value{};
    char offset[32], pathDelay[32], inOffset[32], inPathDelay[32];
    time_to_nano_time(&value, &clock.offset_from_master);
    kvt_signed_ts_to_str(offset, sizeof offset, &value);
    time_to_nano_time(&value, &clock.path_delay);
    kvt_signed_ts_to_str(pathDelay, sizeof pathDelay, &value);
    signedTime(inOffset, sizeof inOffset, clock.loop_control_input);
    // A path delay is below a second and positive: "0.%09u" then. Anything
    // else is shown whole rather than cut to its nanoseconds.
    if (clock.path_delay.seconds_ == 0 && (clock.path_delay.positive_ || clock.path_delay.nanoseconds_ == 0))
        snprintf(inPathDelay, sizeof inPathDelay, "0.%09u", clock.path_delay.nanoseconds_);
    else
        signedTime(inPathDelay, sizeof inPathDelay, clock.path_delay);
    // The status record carries no DAC value of its own (its field stays 0).
    const unsigned dac = 0;
    fprintf(stream, "%05ld %05ld %s  %s  DAC:%05u  %s  %s  %04i%02i%02i/%02i:%02i:%02i/UTC\n",
            (long)(time / 86400 + 40587), (long)(time % 86400), offset, pathDelay, dac, inOffset, inPathDelay,
            utc->tm_year + 1900, utc->tm_mon + 1, utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec);
    *restart = false;
}

void write_ptp_stats()
{
    {
        std::lock_guard<std::mutex> lock(state.lock);
        if (state.daily_counter < DAILY_EVERY) {
            ++state.daily_counter;
            return;
        }
        state.daily_counter = 0;
    }
    time_t t = 0;
    tm utc{};
    if (!systemNow(&t) || gmtime_r(&t, &utc) == nullptr)
        return;
    char name[PTP2_MAILBOX_PATH_SIZE], current[PTP2_MAILBOX_PATH_SIZE];
    char base[64];
    snprintf(base, sizeof base, "ptp_stats.%04i%02i%02i", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    ptp2_log_path(name, sizeof name, base);
    ptp2_log_path(current, sizeof current, "ptp_stats");
    if (access(name, F_OK) != 0)
        daily_restart.store(true);
    bool restart = daily_restart.exchange(false);
    if (restart)
        removeDailyFiles(); // one day is kept: a new day or a restart starts afresh
    File f(fopen(name, restart ? "w" : "a"));
    if (!f) {
        daily_restart.store(restart);
        return;
    }
    write_statistics_line(f.get(), &utc, t, &restart);
    f.reset();
    // Through a temporary file renamed over it: a reader of ptp_stats sees
    // the last copy or the new one, never an emptied or half-written file.
    char tmp[PTP2_MAILBOX_PATH_SIZE + 4];
    snprintf(tmp, sizeof tmp, "%s.tmp", current);
    if (kvt_file_copy(name, tmp, KVT_FILE_COPY_OVERWRITE) != 0 || rename(tmp, current) != 0)
        unlink(tmp);
}

void write_ptp_stats_raw()
{
    i32 count = raw_statistic_counter.load();
    if (count < 1) {
        std::lock_guard<std::mutex> lock(state.lock);
        state.raw_countdown = 0;
        return;
    }
    char name[PTP2_MAILBOX_PATH_SIZE], old[PTP2_MAILBOX_PATH_SIZE];
    ptp2_log_path(name, sizeof name, "ptp_stats_raw");
    ptp2_log_path(old, sizeof old, "ptp_stats_raw.old");
    {
        std::lock_guard<std::mutex> lock(state.lock);
        if (state.raw_countdown == 0) {
            rename(name, old);
            state.raw_countdown = count < RAW_LINES_MAX ? count : RAW_LINES_MAX;
            raw_restart.store(true);
        }
        --state.raw_countdown;
    }
    time_t t = 0;
    tm utc{};
    if (!systemNow(&t) || gmtime_r(&t, &utc) == nullptr)
        return;
    File f(fopen(name, "a"));
    if (!f)
        return;
    bool restart = raw_restart.exchange(false);
    write_statistics_line(f.get(), &utc, t, &restart);
}

void ptp2_mailbox_get_state(PTP2_MailboxState_T *out)
{
    std::lock_guard<std::mutex> lock(state.lock);
    out->timescale = state.timescale;
    out->initial_utc_applied = state.initial_utc_applied;
    out->leap_armed = state.leap_armed;
    out->was_synced = state.was_synced;
    out->raw_statistic_counter = raw_statistic_counter.load();
    out->daily_restart = daily_restart.load();
    out->raw_restart = raw_restart.load();
}

void ptp2_mailbox_reset_state()
{
    std::lock_guard<std::mutex> lock(state.lock);
    state.timescale = {};
    state.initial_utc_applied = 0;
    state.leap_armed = 0;
    state.was_synced = 0;
    state.invalid_leap_logged = false;
    state.stuck_timescale = state.stuck_refclock = state.stuck_command = Stuck{};
    state.refclock_ocxo = 0;
    state.daily_counter = 0;
    state.raw_countdown = 0;
    raw_statistic_counter.store(0);
    daily_restart.store(false);
    raw_restart.store(false);
}

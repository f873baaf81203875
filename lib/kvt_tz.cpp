/*
 * Turns a daylight-saving rule, given as text or as a binary TZDL, into a kvt_tz_state and uses it
 * to convert UTC to local time. kvt_tz_init converts the rule and runs kvt_tz_update for the
 * current time, which computes both switch times of the year, decides on DST and marks the state
 * valid. The getters only read what the last update left, so a caller must run kvt_tz_update again
 * as time passes.
 */
#include "kvt_tz.h"

#include <cstdlib>
#include <cstring>

#include "kvt_conv.h"

namespace {

constexpr i64 day_secs = 86400;
constexpr i64 switch_soon_secs = 3540;
const int days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// A field of the rule text: at most 20 characters, terminated or not.
struct field_text {
    char text[KVT_TZ_FIELD_LEN + 1];
    explicit field_text(const char *field)
    {
        size_t n = strnlen(field, KVT_TZ_FIELD_LEN);
        memcpy(text, field, n);
        text[n] = '\0';
    }
};

// Decimal; saturated so that no later product can overflow.
long field_number(const char *field)
{
    // strtol gives 0 for a field without a number, so an empty field counts as 0.
    long v = strtol(field_text(field).text, nullptr, 10);
    return v < -1000000 ? -1000000 : v > 1000000 ? 1000000 : v;
}

i8 to_i8(long v)
{
    return static_cast<i8>(v < -128 ? -128 : v > 127 ? 127 : v);
}

bool is_leap(i64 year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Leap years in 1..year-1 of the Gregorian calendar.
i64 leaps_before(i64 year)
{
    // For 1970 this counts up to 1969: 492 - 19 + 4 = 477.
    --year;
    return year / 4 - year / 100 + year / 400;
}

i64 floor_div(i64 a, i64 b)
{
    // C++ division truncates towards zero, so -1 / 12 is 0; the correction makes it -1, which puts
    // month -1 into the year before.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

void copy_name(char *dst, const char *src)
{
    // Five characters and the terminator fill the six-byte names of kvt_tz_state.
    size_t n = strnlen(src, 5);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

struct tm rule_to_tm(const TM_GPS &rule)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    // tm_year stays 0 here; rule_local_time sets it for the year in question.
    t.tm_mon = rule.month;
    t.tm_mday = rule.mday;
    t.tm_hour = rule.hour;
    t.tm_min = rule.min;
    t.tm_wday = rule.wday;
    return t;
}

// The rule's date moved on to the first of its weekday, as if local time were UTC.
i64 rule_local_time(const struct tm &rule, int year)
{
    // A copy, because kvt_tm_to_unix overwrites tm_wday with the weekday of the date while the
    // rule's own weekday is still needed. For a Sunday on or after 25 March 2024, a Monday, d is
    // ((0 - 1) % 7 + 7) % 7 = 6, which gives 31 March.
    struct tm t = rule;
    t.tm_year = year;
    i64 s = kvt_tm_to_unix(&t);
    i64 d = ((rule.tm_wday - t.tm_wday) % 7 + 7) % 7;
    return s + d * day_secs;
}

i32 std_offset(const kvt_tz_state *s)
{
    return s->std_pos ? s->std_offs : -s->std_offs;
}

void current_utc(i64 *t, int *year)
{
    time_t now = time(nullptr);
    struct tm broken;
    gmtime_r(&now, &broken);
    *t = now;
    *year = broken.tm_year;
}

} // namespace

i32 kvt_tz_parse_offset(const char *hours, const char *minutes, const char *sign)
{
    // Hours 01 and minutes 30 give 5400, and a sign text beginning with '-' makes that -5400.
    long secs = field_number(hours) * 3600 + field_number(minutes) * 60;
    if (secs > 86400 || secs < -86400)
        secs = 0; // no zone lies more than a day away
    return static_cast<i32>(sign[0] == '-' ? -secs : secs);
}

i32 kvt_tz_text_offset(const char *half)
{
    return kvt_tz_parse_offset(half + KVT_TZ_FIELD_OFFS_HOUR, half + KVT_TZ_FIELD_OFFS_MIN,
                               half + KVT_TZ_FIELD_OFFS_SIGN);
}

void kvt_tz_text_to_rule(TM_GPS *rule, const char *half)
{
    rule->mday = to_i8(field_number(half + KVT_TZ_FIELD_DAY));
    // The text counts months from 1, struct tm from 0.
    rule->month = to_i8(field_number(half + KVT_TZ_FIELD_MONTH) - 1);
    rule->hour = to_i8(field_number(half + KVT_TZ_FIELD_HOUR));
    rule->min = to_i8(field_number(half + KVT_TZ_FIELD_MINUTE));
    rule->wday = to_i8(field_number(half + KVT_TZ_FIELD_WEEKDAY));
}

void kvt_tz_text_to_cfg(TZDL *tzdl, const char *text)
{
    const char *on = text + KVT_TZ_HALF_ON;
    const char *off = text + KVT_TZ_HALF_OFF;
    tzdl->offs = kvt_tz_text_offset(off);
    tzdl->offs_dl = kvt_tz_text_offset(on);
    kvt_tz_text_to_rule(&tzdl->tm_on, on);
    kvt_tz_text_to_rule(&tzdl->tm_off, off);
    // Index 0 is the standard name and 1 the DST name, the reverse of the order of the halves in
    // the text.
    copy_name(tzdl->name[0], field_text(off + KVT_TZ_FIELD_NAME).text);
    copy_name(tzdl->name[1], field_text(on + KVT_TZ_FIELD_NAME).text);
}

i64 kvt_tm_to_unix(struct tm *t)
{
    // Month 12 of year 124 becomes month 0 of 125, so that the table index below stays within
    // 0..11.
    i64 year = t->tm_year + floor_div(t->tm_mon, 12);
    i64 month = t->tm_mon - floor_div(t->tm_mon, 12) * 12;
    if (year < 70 || year > 205)
        return -1;
    year += 1900;
    // The leap day of the year itself counts only from March on. For 1 March 2024: 365 * 54 + 490
    // - 477 + 59 + 1 + 1 - 1 = 19783 days.
    i64 days = 365 * (year - 1970) + leaps_before(year) - leaps_before(1970) + days_before_month[month] +
               (month >= 2 && is_leap(year) ? 1 : 0) + t->tm_mday - 1;
    t->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7); // 1970-01-01 was a Thursday
    return days * day_secs + i64{t->tm_hour} * 3600 + i64{t->tm_min} * 60 + t->tm_sec;
}

void kvt_tz_calc_switch_times(int year, kvt_tz_state *state)
{
    // The start rule is read in standard local time, the end rule in DST local time.
    const i64 offs = std_offset(state);
    // With a standard offset of 3600 and a jump of 3600, a start at 02:00 and an end at 03:00
    // local time both fall at 01:00 UTC.
    state->dst_start = rule_local_time(state->start_rule, year) - offs;
    state->dst_end = rule_local_time(state->end_rule, year) - offs - state->jump;
}

void kvt_tz_update(i64 *t, int year, kvt_tz_state *state)
{
    kvt_tz_calc_switch_times(year, state);
    const i64 now = *t;
    int in_dst;
    // The next switch within this year, or -1 when none is left; -1 also keeps switch_soon at 0.
    i64 next;
    if (state->dst_start >= state->dst_end) { // DST spans the turn of the year
        if (now < state->dst_end) {
            in_dst = 1;
            next = state->dst_end;
        } else if (now < state->dst_start) {
            in_dst = 0;
            next = state->dst_start;
        } else {
            in_dst = 1;
            next = -1;
        }
    } else {
        if (now < state->dst_start) {
            in_dst = 0;
            next = state->dst_start;
        } else if (now < state->dst_end) {
            in_dst = 1;
            next = state->dst_end;
        } else {
            in_dst = 0;
            next = -1;
        }
    }
    state->in_dst = in_dst;
    // A switch 3540 s ahead sets the flag, one 3541 s ahead does not.
    state->switch_soon = next >= 0 && next - now <= switch_soon_secs;
    *t = now + std_offset(state) + (in_dst ? state->jump : 0);
    state->valid = 1;
}

void kvt_tz_init(kvt_tz_state *state, const TZDL *tzdl)
{
    memset(state, 0, sizeof *state);
    copy_name(state->std_name, tzdl->name[0]);
    copy_name(state->dst_name, tzdl->name[1]);
    state->std_pos = tzdl->offs >= 0;
    state->std_offs = tzdl->offs >= 0 ? tzdl->offs : -tzdl->offs;
    state->dl_pos = tzdl->offs_dl >= 0;
    state->jump = tzdl->offs_dl - tzdl->offs;
    state->start_rule = rule_to_tm(tzdl->tm_on);
    state->end_rule = rule_to_tm(tzdl->tm_off);
    state->valid = 0;
    i64 t;
    int year;
    current_utc(&t, &year);
    // Called for its effect on the state; the local time it leaves in t is dropped.
    kvt_tz_update(&t, year, state);
}

void kvt_tz_init_from_text(kvt_tz_state *state, const char *text)
{
    TZDL tzdl;
    memset(&tzdl, 0, sizeof tzdl);
    kvt_tz_text_to_cfg(&tzdl, text);
    kvt_tz_init(state, &tzdl);
    i64 t;
    int year;
    current_utc(&t, &year);
    kvt_tz_update(&t, year, state);
}

int kvt_tz_get_name(char *dst, size_t len, const kvt_tz_state *state)
{
    kvt_text_buf out(dst, len);
    out.add(!state->valid ? "UTC  " : state->in_dst ? state->dst_name : state->std_name);
    return out.result();
}

i32 kvt_tz_get_offset(const kvt_tz_state *state)
{
    if (!state->valid)
        return 0;
    return std_offset(state) + (state->in_dst ? state->jump : 0);
}

i32 kvt_tz_get_jump_seconds(const kvt_tz_state *state)
{
    if (!state->valid)
        return 0;
    // The DST end takes back what the start added: with a jump of 3600 this is 3600 in standard
    // time and -3600 in DST.
    return state->in_dst ? -state->jump : state->jump;
}

i64 kvt_tz_get_time_of_next_jump(const kvt_tz_state *state)
{
    if (!state->valid)
        return 0;
    return state->in_dst ? state->dst_end : state->dst_start;
}

i64 kvt_tz_get_next_jump_local(const kvt_tz_state *state)
{
    i64 next = state->in_dst ? state->dst_end : state->dst_start;
    // Uses the offset in force before the switch, so a start at 01:00 UTC in a zone of +3600 reads
    // 02:00.
    return next + kvt_tz_get_offset(state);
}

int kvt_tz_is_dst(const kvt_tz_state *state)
{
    return state->valid ? state->in_dst : 0;
}

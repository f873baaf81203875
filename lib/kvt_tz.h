#pragma once
// Time-zone rules: one local zone with a standard offset, a daylight-saving
// (DST) offset and yearly start and end rules, each "the first given weekday
// on or after a day of a month, at a local time". Times are 64-bit seconds
// since 1970 (UTC), valid past 2038.
#include <cstddef>
#include <ctime>

#include "kvt_tgt.h"

// TM_GPS and TZDL, the binary rule as the control state carries it, are host blocks.
#include "kvt_host_blocks.h"

// The rule as text: two halves of 200 characters, the DST half ("ON") at 0 and
// the standard half ("OFF") at 200, each ten NUL-terminated fields of 20.
enum {
    KVT_TZ_TEXT_LEN = 400,
    KVT_TZ_HALF_LEN = 200,
    KVT_TZ_FIELD_LEN = 20,
    KVT_TZ_HALF_ON = 0,
    KVT_TZ_HALF_OFF = 200,
    KVT_TZ_FIELD_NAME = 0,
    KVT_TZ_FIELD_YEAR = 20,
    KVT_TZ_FIELD_OFFS_SIGN = 40,
    KVT_TZ_FIELD_OFFS_HOUR = 60,
    KVT_TZ_FIELD_OFFS_MIN = 80,
    KVT_TZ_FIELD_DAY = 100,
    KVT_TZ_FIELD_MONTH = 120,
    KVT_TZ_FIELD_HOUR = 140,
    KVT_TZ_FIELD_MINUTE = 160,
    KVT_TZ_FIELD_WEEKDAY = 180,
};

struct kvt_tz_state {
    int std_pos;   // 1 when offs >= 0
    i32 std_offs;  // |offs|
    int dl_pos;    // 1 when offs_dl >= 0
    i32 jump;      // offs_dl - offs: how far local time moves at the DST start
    i64 dst_start; // switch times of the current year, s since 1970 (UTC)
    i64 dst_end;
    struct tm start_rule;
    struct tm end_rule;
    char std_name[6];
    char dst_name[6];
    int in_dst;
    int switch_soon; // a switch within the next 59 minutes
    int valid;
};

void kvt_tz_text_to_cfg(TZDL *tzdl, const char *text);
i32 kvt_tz_text_offset(const char *half);
// Field texts (each read to at most 20 characters) → hours × 3600 + minutes ×
// 60, negated when the sign text begins with '-'; 0 for more than a day.
i32 kvt_tz_parse_offset(const char *hours, const char *minutes, const char *sign);
void kvt_tz_text_to_rule(TM_GPS *rule, const char *half);

void kvt_tz_init(kvt_tz_state *state, const TZDL *tzdl);
void kvt_tz_init_from_text(kvt_tz_state *state, const char *text);
// Decides DST for the UTC time *t (year: its year since 1900) and replaces *t
// by the local time.
void kvt_tz_update(i64 *t, int year, kvt_tz_state *state);
void kvt_tz_calc_switch_times(int year, kvt_tz_state *state);

// Seconds since 1970 (UTC) of a broken-down time with the year since 1900,
// Gregorian calendar; -1 outside 1970..2105. Also sets tm_wday. The month is
// brought into 0..11 with the year adjusted; days, hours and minutes may run over.
i64 kvt_tm_to_unix(struct tm *t);

// Until the state is valid these give 0 and the name "UTC  ".
int kvt_tz_get_name(char *dst, size_t len, const kvt_tz_state *state); // always terminated; → characters
i32 kvt_tz_get_offset(const kvt_tz_state *state);
i32 kvt_tz_get_jump_seconds(const kvt_tz_state *state);  // the change of local time at the next switch
i64 kvt_tz_get_time_of_next_jump(const kvt_tz_state *state);
i64 kvt_tz_get_next_jump_local(const kvt_tz_state *state);
int kvt_tz_is_dst(const kvt_tz_state *state);

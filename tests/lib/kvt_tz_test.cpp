/*
 * Feeds rule texts built from small tables through the time zone code and compares records, switch
 * times and local times with fixed numbers. A pair of Half values becomes one fixed-size text,
 * which is either converted straight to a TZDL record or loaded into a kvt_tz_state. The state
 * must then be updated with a UTC time and its year before offset, name and next jump are read
 * from it. Years are counted from 1900 throughout, except in the rule text. Further tests cover
 * damaged text, a zeroed state and name buffers that are too short.
 */
#include "kvt_tz.h"

#include <gtest/gtest.h>

#include "kvt_log.h"

#include <cstring>
#include <string>

const char *const kvt_program_name = "kvt_test";

namespace {

// One half of a rule: the offset and name that apply from this switch on, and the day and local
// time of the switch. Months count from 1 here, whereas the parsed record counts from 0.
struct Half {
    const char *name;
    char sign;
    int offs_hour, offs_min, day, month, hour, minute, weekday;
};

// Overwrites as many characters as the value has, so the text keeps its length and all later
// fields stay in place. No terminator is written; the fill that was there before follows the
// value.
void put_field(std::string &text, size_t at, const std::string &value)
{
    text.replace(at, value.size(), value);
}

// The 400-character rule text as the TSU configuration holds it.
std::string rule_text(const Half &on, const Half &off)
{
    // The NUL fill ends each short field. It also means that the text is a fixed-size block and
    // not a C string: strlen would stop long before its end.
    std::string text(KVT_TZ_TEXT_LEN, '\0');
    for (auto [half, base] : {std::pair{&on, KVT_TZ_HALF_ON}, std::pair{&off, KVT_TZ_HALF_OFF}}) {
        put_field(text, base + KVT_TZ_FIELD_NAME, half->name);
        put_field(text, base + KVT_TZ_FIELD_YEAR, "2026");
        put_field(text, base + KVT_TZ_FIELD_OFFS_SIGN, std::string(1, half->sign));
        put_field(text, base + KVT_TZ_FIELD_OFFS_HOUR, std::to_string(half->offs_hour));
        put_field(text, base + KVT_TZ_FIELD_OFFS_MIN, std::to_string(half->offs_min));
        put_field(text, base + KVT_TZ_FIELD_DAY, std::to_string(half->day));
        put_field(text, base + KVT_TZ_FIELD_MONTH, std::to_string(half->month));
        put_field(text, base + KVT_TZ_FIELD_HOUR, std::to_string(half->hour));
        put_field(text, base + KVT_TZ_FIELD_MINUTE, std::to_string(half->minute));
        put_field(text, base + KVT_TZ_FIELD_WEEKDAY, std::to_string(half->weekday));
    }
    return text;
}

// Day and weekday together mean the first such weekday on or after that day, with 0 for Sunday.
// For 2026, 25 March is a Wednesday, so the switch falls on the 29th. The hour is local time as it
// runs before the switch: 02:00 at +1 and, in October, 03:00 at +2 are both 01:00 UTC.
const Half cet_on = {"CEST", '+', 2, 0, 25, 3, 2, 0, 0}, cet_off = {"CET", '+', 1, 0, 25, 10, 3, 0, 0};
const Half us_on = {"EDT", '-', 4, 0, 8, 3, 2, 0, 0}, us_off = {"EST", '-', 5, 0, 1, 11, 2, 0, 0};
// DST starts in October and ends in April, so within one calendar year the end comes before the
// start.
const Half syd_on = {"AEDT", '+', 11, 0, 1, 10, 2, 0, 0}, syd_off = {"AEST", '+', 10, 0, 1, 4, 3, 0, 0};
// Standard time west of UTC, DST at UTC.
const Half azo_on = {"AZOST", '+', 0, 0, 25, 3, 0, 0, 0}, azo_off = {"AZOT", '-', 1, 0, 25, 10, 1, 0, 0};

kvt_tz_state state_of(const Half &on, const Half &off)
{
    kvt_tz_state s;
    kvt_tz_init_from_text(&s, rule_text(on, off).c_str());
    return s;
}

// Gives the UTC year counted from 1900, the form kvt_tz_update takes, so 2026 is 126. Close to New
// Year it can differ from the local year.
int year_of(i64 t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm b;
    gmtime_r(&tt, &b);
    return b.tm_year;
}

TEST(KvtTz, RecordLayoutFromText)
{
    TZDL tz;
    // The pattern shows which bytes the conversion writes. With a zero fill, a field wrongly
    // cleared would look the same as one left alone.
    memset(&tz, 0x5A, sizeof tz);
    kvt_tz_text_to_cfg(&tz, rule_text(cet_on, cet_off).c_str());
    // Standard time comes from the off half and DST from the on half, for the offsets as well as
    // for the names below.
    EXPECT_EQ(tz.offs, 3600);
    EXPECT_EQ(tz.offs_dl, 7200);
    EXPECT_EQ(tz.tm_on.month, 2);
    EXPECT_EQ(tz.tm_on.mday, 25);
    EXPECT_EQ(tz.tm_on.hour, 2);
    EXPECT_EQ(tz.tm_on.wday, 0);
    EXPECT_EQ(tz.tm_off.month, 9);
    EXPECT_EQ(tz.tm_off.hour, 3);
    EXPECT_STREQ(tz.name[0], "CET");
    EXPECT_STREQ(tz.name[1], "CEST");
    EXPECT_EQ(tz.tm_on.frac, 0x5A5A5A5A); // the rest of the record is left as it was
    // The text does hold the year 2026, but the conversion does not store it.
    EXPECT_EQ(tz.tm_on.year, 0x5A5A);

    // Pins the byte positions of the record: tm_on starts at 8, tm_off at 28, and the names at 48
    // and 54 with six bytes each. Reordering or resizing a member breaks these checks even when
    // the checks by member name still pass.
    const u8 *raw = reinterpret_cast<const u8 *>(&tz);
    EXPECT_EQ(raw[0], 0x10); // little-endian 3600
    EXPECT_EQ(raw[1], 0x0E);
    EXPECT_EQ(raw[8 + 2], 2);  // tm_on.month
    EXPECT_EQ(raw[28 + 7], 3); // tm_off.hour
    EXPECT_EQ(memcmp(raw + 48, "CET\0", 4), 0);
    EXPECT_EQ(memcmp(raw + 54, "CEST\0", 5), 0);
}

// Fields without their terminator, names that are too long and numbers out of
// range stay inside their 20 characters and inside the record.
TEST(KvtTz, UnterminatedAndOversizedFields)
{
    // A fill of digits instead of NULs leaves no field with an end of its own, so only the field
    // width can stop the parser.
    std::string text(KVT_TZ_TEXT_LEN, '9');
    text[KVT_TZ_HALF_OFF + KVT_TZ_FIELD_OFFS_SIGN] = '-';
    const std::string name = "ABCDEFGHIJKLMNOPQRSTU"; // runs into the Year field
    put_field(text, KVT_TZ_HALF_ON + KVT_TZ_FIELD_NAME, name);
    TZDL tz;
    memset(&tz, 0, sizeof tz);
    kvt_tz_text_to_cfg(&tz, text.c_str());
    // Six bytes per name leave room for five characters and the terminator.
    EXPECT_STREQ(tz.name[1], "ABCDE");
    EXPECT_STREQ(tz.name[0], "99999");
    EXPECT_EQ(tz.offs, 0); // "99999999999999999999" hours is no offset
    // Twenty nines do not fit the field, and the day is held at 127, the top of a signed byte.
    EXPECT_EQ(tz.tm_on.mday, 127);
    kvt_tz_state s;
    kvt_tz_init(&s, &tz); // must not overflow either
    char buf[8];
    EXPECT_LE(kvt_tz_get_name(buf, sizeof buf, &s), 5);
}

TEST(KvtTz, ParseOffset)
{
    // 5 * 3600 + 30 * 60 = 19800.
    EXPECT_EQ(kvt_tz_parse_offset("5", "30", "+"), 19800);
    // The sign covers the minutes too: -(10800 + 1800) = -12600, not -10800 + 1800 = -9000.
    EXPECT_EQ(kvt_tz_parse_offset("3", "30", "-"), -12600);
    // Empty fields count as zero, and a missing sign is no error.
    EXPECT_EQ(kvt_tz_parse_offset("", "", ""), 0);
}

TEST(KvtTz, TmToUnixGregorian)
{
    struct Case {
        int year, mon, mday, hour, min, sec;
        i64 unix;
        int wday;
    };
    // Each row gives the broken-down UTC time, the expected Unix time and the weekday the function
    // has to fill in. The two rows for 2100 are 86400 s apart, so 1 March directly follows 28
    // February.
    const Case cases[] = {
        {70, 0, 1, 0, 0, 0, 0, 4},
        {126, 2, 29, 1, 0, 0, 1774746000, 0},
        {138, 0, 19, 3, 14, 8, 2147483648LL, 2}, // one second past the 32-bit limit
        {200, 1, 28, 0, 0, 0, 4107456000LL, 0},
        {200, 2, 1, 0, 0, 0, 4107542400LL, 1}, // 2100 is no leap year
        {100, 1, 29, 0, 0, 0, 951782400LL, 2}, // 2000 is
        {126, 12, 1, 0, 0, 0, 1798761600LL, 5}, // month 12 is January of the next year
        {126, -1, 1, 0, 0, 0, 1764547200LL, 1}, // month -1 is December before
        {205, 11, 31, 23, 59, 59, 4291747199LL, 4},
    };
    for (const Case &c : cases) {
        struct tm t = {};
        t.tm_year = c.year;
        t.tm_mon = c.mon;
        t.tm_mday = c.mday;
        t.tm_hour = c.hour;
        t.tm_min = c.min;
        t.tm_sec = c.sec;
        EXPECT_EQ(kvt_tm_to_unix(&t), c.unix) << c.year << "-" << c.mon << "-" << c.mday;
        // tm_wday was zero on entry, so a value other than 0 here was set by kvt_tm_to_unix.
        EXPECT_EQ(t.tm_wday, c.wday) << c.year << "-" << c.mon << "-" << c.mday;
    }
    // The accepted years run from 1970 to 2105. The last second of 1969 and the first day of 2106
    // lie just outside and both give -1.
    struct tm early = {};
    early.tm_year = 69;
    early.tm_mday = 31;
    early.tm_mon = 11;
    EXPECT_EQ(kvt_tm_to_unix(&early), -1);
    struct tm late = {};
    late.tm_year = 206;
    late.tm_mday = 1;
    EXPECT_EQ(kvt_tm_to_unix(&late), -1);
}

// Switch times against the zone database (computed with Python's zoneinfo).
TEST(KvtTz, SwitchTimesMatchTheZoneDatabase)
{
    struct Case {
        const char *zone;
        const Half *on, *off;
        int year;
        i64 start, end;
    };
    // The years past 2038 need more than a signed 32-bit time. 2100 checks the century rule, and
    // 2101 checks that the days after it are still right. In the Sydney rows the end is smaller
    // than the start.
    const Case cases[] = {
        {"CET", &cet_on, &cet_off, 126, 1774746000, 1792890000},
        {"CET", &cet_on, &cet_off, 138, 2153350800LL, 2172099600LL},
        {"CET", &cet_on, &cet_off, 140, 2216250000LL, 2234998800LL},
        {"CET", &cet_on, &cet_off, 200, 4109878800LL, 4128627600LL},
        {"CET", &cet_on, &cet_off, 201, 4141328400LL, 4160077200LL},
        {"US Eastern", &us_on, &us_off, 126, 1772953200, 1793512800},
        {"US Eastern", &us_on, &us_off, 140, 2215062000LL, 2235621600LL},
        {"US Eastern", &us_on, &us_off, 200, 4108690800LL, 4129250400LL},
        {"Sydney", &syd_on, &syd_off, 126, 1791043200, 1775318400},
        {"Sydney", &syd_on, &syd_off, 140, 2233152000LL, 2216822400LL},
        {"Sydney", &syd_on, &syd_off, 201, 4157625600LL, 4141900800LL},
    };
    for (const Case &c : cases) {
        kvt_tz_state s = state_of(*c.on, *c.off);
        kvt_tz_calc_switch_times(c.year, &s);
        EXPECT_EQ(s.dst_start, c.start) << c.zone << " " << 1900 + c.year;
        EXPECT_EQ(s.dst_end, c.end) << c.zone << " " << 1900 + c.year;
    }
}

// A UTC time and what the state must report for it. offset is the one in force at t, and
// jump_seconds is the change the next switch will bring: +3600 into DST, -3600 out of it.
struct Moment {
    const char *zone;
    const Half *on, *off;
    i64 t;
    int in_dst;
    i32 offset;
    int switch_soon;
    i32 jump_seconds;
    i64 next_jump;
    const char *name;
};

TEST(KvtTz, LocalTimeTable)
{
    // The first rows walk over one switch. switch_soon comes on 3540 s, or 59 minutes, ahead and
    // is still off one second earlier. At the switch second itself the new offset already applies
    // and the flag is off again.
    const Moment cases[] = {
        {"CET", &cet_on, &cet_off, 1774745999, 0, 3600, 1, 3600, 1774746000, "CET"},
        {"CET", &cet_on, &cet_off, 1774746000 - 3540, 0, 3600, 1, 3600, 1774746000, "CET"},
        {"CET", &cet_on, &cet_off, 1774746000 - 3541, 0, 3600, 0, 3600, 1774746000, "CET"},
        {"CET", &cet_on, &cet_off, 1774746000, 1, 7200, 0, -3600, 1792890000, "CEST"},
        {"CET", &cet_on, &cet_off, 1784073600, 1, 7200, 0, -3600, 1792890000, "CEST"},
        {"CET", &cet_on, &cet_off, 1792889999, 1, 7200, 1, -3600, 1792890000, "CEST"},
        {"CET", &cet_on, &cet_off, 1792890000, 0, 3600, 0, 3600, 1774746000, "CET"},
        {"CET", &cet_on, &cet_off, 2224713600LL, 1, 7200, 0, -3600, 2234998800LL, "CEST"}, // 2040-07-01
        {"CET", &cet_on, &cet_off, 4117000000LL, 1, 7200, 0, -3600, 4128627600LL, "CEST"}, // 2100-06
        {"US Eastern", &us_on, &us_off, 1772953199, 0, -18000, 1, 3600, 1772953200, "EST"},
        {"US Eastern", &us_on, &us_off, 1784073600, 1, -14400, 0, -3600, 1793512800, "EDT"},
        {"US Eastern", &us_on, &us_off, 1793512800, 0, -18000, 0, 3600, 1772953200, "EST"},
        {"US Eastern", &us_on, &us_off, 2224713600LL, 1, -14400, 0, -3600, 2235621600LL, "EDT"},
        {"Sydney", &syd_on, &syd_off, 1768435200, 1, 39600, 0, -3600, 1775318400, "AEDT"}, // January
        {"Sydney", &syd_on, &syd_off, 1775318399, 1, 39600, 1, -3600, 1775318400, "AEDT"},
        {"Sydney", &syd_on, &syd_off, 1775318400, 0, 36000, 0, 3600, 1791043200, "AEST"},
        {"Sydney", &syd_on, &syd_off, 1784073600, 0, 36000, 0, 3600, 1791043200, "AEST"}, // July
        {"Sydney", &syd_on, &syd_off, 1791043200, 1, 39600, 0, -3600, 1775318400, "AEDT"}, // December side
        {"Azores", &azo_on, &azo_off, 1784073600, 1, 0, 0, -3600, 1792890000, "AZOST"},
        {"Azores", &azo_on, &azo_off, 1767225600, 0, -3600, 0, 3600, 1774746000, "AZOT"},
    };
    for (const Moment &c : cases) {
        kvt_tz_state s = state_of(*c.on, *c.off);
        i64 t = c.t;
        // t goes in as UTC and comes back as local time, which is why a copy is passed and c.t
        // stays usable for the comparisons.
        kvt_tz_update(&t, year_of(c.t), &s);
        const std::string where = std::string(c.zone) + " at " + std::to_string(c.t);
        EXPECT_EQ(s.in_dst, c.in_dst) << where;
        EXPECT_EQ(kvt_tz_is_dst(&s), c.in_dst) << where;
        EXPECT_EQ(kvt_tz_get_offset(&s), c.offset) << where;
        EXPECT_EQ(t, c.t + c.offset) << where;
        EXPECT_EQ(s.switch_soon, c.switch_soon) << where;
        EXPECT_EQ(kvt_tz_get_jump_seconds(&s), c.jump_seconds) << where;
        EXPECT_EQ(kvt_tz_get_time_of_next_jump(&s), c.next_jump) << where;
        // The local form uses the offset in force before the jump: 1774746000 + 3600 is 02:00 in
        // the CET zone, the hour written in the rule.
        EXPECT_EQ(kvt_tz_get_next_jump_local(&s), c.next_jump + c.offset) << where;
        char name[8];
        kvt_tz_get_name(name, sizeof name, &s);
        EXPECT_STREQ(name, c.name) << where;
    }
}

TEST(KvtTz, DefaultRuleIsUtcAllYear)
{
    // Both halves switch at the same moment with the same offset, so there is no span of standard
    // time. The state is expected to report DST all year, with offset and jump at zero.
    const Half utc = {"UTC", '+', 0, 0, 1, 1, 0, 0, 0};
    kvt_tz_state s = state_of(utc, utc);
    // The first second of 2026, a day in July and the last second of 2026.
    for (i64 t0 : {1767225600LL, 1784073600LL, 1798761599LL}) {
        i64 t = t0;
        kvt_tz_update(&t, year_of(t0), &s);
        EXPECT_EQ(t, t0);
        EXPECT_EQ(kvt_tz_is_dst(&s), 1);
        EXPECT_EQ(kvt_tz_get_offset(&s), 0);
        EXPECT_EQ(kvt_tz_get_jump_seconds(&s), 0);
        char name[8];
        kvt_tz_get_name(name, sizeof name, &s);
        EXPECT_STREQ(name, "UTC");
    }
}

TEST(KvtTz, UninitialisedStateAndShortNameBuffers)
{
    kvt_tz_state s;
    // An all-zero state stands for one never loaded with a rule. It must read as UTC without a
    // jump, with the name padded to five characters.
    memset(&s, 0, sizeof s);
    char name[8];
    EXPECT_EQ(kvt_tz_get_name(name, sizeof name, &s), 5);
    EXPECT_STREQ(name, "UTC  ");
    EXPECT_EQ(kvt_tz_get_offset(&s), 0);
    EXPECT_EQ(kvt_tz_get_jump_seconds(&s), 0);
    EXPECT_EQ(kvt_tz_get_time_of_next_jump(&s), 0);
    EXPECT_EQ(kvt_tz_is_dst(&s), 0);

    kvt_tz_state cet = state_of(cet_on, cet_off);
    // A time in July, so the name to be cut short is the four-letter CEST.
    i64 t = 1784073600;
    kvt_tz_update(&t, year_of(t), &cet);
    // The size passed is 3, one less than the array. A third letter written past that limit would
    // land on the literal's own terminator in small[3].
    char small[4] = "###";
    EXPECT_EQ(kvt_tz_get_name(small, 3, &cet), 2);
    EXPECT_STREQ(small, "CE");
    EXPECT_EQ(small[3], '\0');
}

} // namespace

/*
 * Keeps the TSU configuration as a text file and as a tsu_config record, and converts between the
 * two. Loading fills the record with defaults, matches each line against the key table and lets
 * apply_key store the value; what the lines reveal about an older or incomplete file is settled
 * afterwards and written back. Saving formats the whole record again and replaces the file in one
 * go. The time-zone texts of the record take effect only through update_tz_rules, which turns them
 * into the locked state that tsu_tz_local_time works with.
 */
#include "tsu_config.h"

#include "tsu_usb.h"

#include "kvt_cfg.h"
#include "kvt_fd.h"
#include "kvt_file.h"
#include "kvt_log.h"
#include "kvt_tz.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

tsu_config tsu_cfg{};

namespace {

// The time-zone state is rebuilt by the host link's thread and read by the
// "set IRIG time" thread each second.
std::mutex tz_mutex;
kvt_tz_state tz_state{};

// The index is the code number of "IRIG Mode" and also the bit number in supp_codes, so the order
// is fixed: entry 4, AFNOR NF S87-500, is enabled by bit 0x10.
const char *const icode_names[N_ICODE_TX] = {
    "B002+B122",  "B003+B123",   "A002+A132",     "A003+A133", "AFNOR NF S87-500", "IEEE 1344", "B220(1344) DCLS",
    "B222 DCLS",  "B223 DCLS",   "B006+B126",     "B007+B127", "G002+G142",        "G006+G146", "IEEE C37.118",
    "TXC-101 DTR-6", "E002+E112", "NASA 36",      "A006+A136", "A007+A137",
};

constexpr u32 DEFAULT_IRIG_SUPP_CODES = 0x33; // codes 0, 1, 4, 5

// Keys of the file, in the order a line is matched against them.
enum key_kind {
    K_OUT_MODE,
    K_OUT_INVERTED,
    K_OUT_SYNC_ONLY,
    K_OUT_SHIFT,
    // Marks a file of the older layout; its value is not used.
    K_OUT_ACTIVE,
    K_ENABLE_IF_SYNC,
    K_IRIG_MODE,
    K_IRIG_LOCAL,
    K_GPOUT_MODE,
    K_TZ_OFF,
    K_TZ_ON,
    K_UCAP_INVERTED,
    K_UCAP_PPS,
};

struct key_entry {
    const char *text;
    key_kind kind;
    int index; // output record, rule field or capture input
};

// The first entry whose text occurs anywhere in a line wins, so an entry whose text contains
// another's has to stand before it. The two blanks after TZDL-ON are part of the key, in reading
// and in writing.
constexpr key_entry keys[] = {
    {"OUT0 Mode", K_OUT_MODE, 0},
    {"OUT0 inverted", K_OUT_INVERTED, 0},
    {"OUT0 enb. only if sync", K_OUT_SYNC_ONLY, 0},
    {"OUT0 shift", K_OUT_SHIFT, 0},
    {"OUT0 active", K_OUT_ACTIVE, 0},
    {"OUT1 Mode", K_OUT_MODE, 1},
    {"OUT1 inverted", K_OUT_INVERTED, 1},
    {"OUT1 enb. only if sync", K_OUT_SYNC_ONLY, 1},
    {"OUT1 shift", K_OUT_SHIFT, 1},
    {"OUT1 active", K_OUT_ACTIVE, 1},
    {"Enable outputs if sync", K_ENABLE_IF_SYNC, 0},
    {"IRIG Mode", K_IRIG_MODE, 0},
    {"IRIG send local time", K_IRIG_LOCAL, 0},
    {"GP-OUT Mode", K_GPOUT_MODE, 0},
    {"IRIG TZDL-OFF Name", K_TZ_OFF, KVT_TZ_FIELD_NAME},
    {"IRIG TZDL-OFF Year", K_TZ_OFF, KVT_TZ_FIELD_YEAR},
    {"IRIG TZDL-OFF Offset Sign", K_TZ_OFF, KVT_TZ_FIELD_OFFS_SIGN},
    {"IRIG TZDL-OFF Offset hour", K_TZ_OFF, KVT_TZ_FIELD_OFFS_HOUR},
    {"IRIG TZDL-OFF Offset min", K_TZ_OFF, KVT_TZ_FIELD_OFFS_MIN},
    {"IRIG TZDL-OFF Day", K_TZ_OFF, KVT_TZ_FIELD_DAY},
    {"IRIG TZDL-OFF Month", K_TZ_OFF, KVT_TZ_FIELD_MONTH},
    {"IRIG TZDL-OFF Hour", K_TZ_OFF, KVT_TZ_FIELD_HOUR},
    {"IRIG TZDL-OFF Minute", K_TZ_OFF, KVT_TZ_FIELD_MINUTE},
    {"IRIG TZDL-OFF Weekday", K_TZ_OFF, KVT_TZ_FIELD_WEEKDAY},
    {"IRIG TZDL-ON  Name", K_TZ_ON, KVT_TZ_FIELD_NAME},
    {"IRIG TZDL-ON  Year", K_TZ_ON, KVT_TZ_FIELD_YEAR},
    {"IRIG TZDL-ON  Offset Sign", K_TZ_ON, KVT_TZ_FIELD_OFFS_SIGN},
    {"IRIG TZDL-ON  Offset hour", K_TZ_ON, KVT_TZ_FIELD_OFFS_HOUR},
    {"IRIG TZDL-ON  Offset min", K_TZ_ON, KVT_TZ_FIELD_OFFS_MIN},
    {"IRIG TZDL-ON  Day", K_TZ_ON, KVT_TZ_FIELD_DAY},
    {"IRIG TZDL-ON  Month", K_TZ_ON, KVT_TZ_FIELD_MONTH},
    {"IRIG TZDL-ON  Hour", K_TZ_ON, KVT_TZ_FIELD_HOUR},
    {"IRIG TZDL-ON  Minute", K_TZ_ON, KVT_TZ_FIELD_MINUTE},
    {"IRIG TZDL-ON  Weekday", K_TZ_ON, KVT_TZ_FIELD_WEEKDAY},
    {"UCAP0 inverted", K_UCAP_INVERTED, 0},
    {"UCAP1 inverted", K_UCAP_INVERTED, 1},
    {"UCAP input for PPS", K_UCAP_PPS, 0},
};

// The rule keys of one half in field order, as the file writes them.
constexpr size_t OFF_KEYS = 14, ON_KEYS = 24;
// An entry added before the rule keys shifts both blocks; these checks then stop the build until
// OFF_KEYS and ON_KEYS are raised to match.
static_assert(keys[OFF_KEYS].kind == K_TZ_OFF && keys[OFF_KEYS].index == KVT_TZ_FIELD_NAME &&
              keys[OFF_KEYS + TSU_TZ_N_FIELDS - 1].index == KVT_TZ_FIELD_WEEKDAY);
static_assert(keys[ON_KEYS].kind == K_TZ_ON && keys[ON_KEYS].index == KVT_TZ_FIELD_NAME &&
              keys[ON_KEYS + TSU_TZ_N_FIELDS - 1].index == KVT_TZ_FIELD_WEEKDAY);
const key_entry *rule_keys(int half) { return &keys[half == KVT_TZ_HALF_OFF ? OFF_KEYS : ON_KEYS]; }

// Defaults of the rule fields, in field order.
const char *const rule_defaults[TSU_TZ_N_FIELDS] = {"UTC", "****", "+", "0", "0", "1", "1", "0", "0", "0"};

std::string config_path(const char *dir) { return std::string(dir) + "/" + TSU_CONFIG_FILE; }

// A decimal value, saturated to the range of i32; text without digits reads 0.
i32 parse_int(const char *text)
{
    long v = strtol(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<i32>(v);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Where the value of key starts in line: after blanks, one optional ':' and blanks.
const char *value_after(const char *key_pos, size_t key_len)
{
    // From "OUT0 Mode: 3" and its newline this yields "3" and the newline; parse_int stops at the
    // newline and copy_text_field cuts it off.
    const char *p = key_pos + key_len;
    while (is_blank(*p))
        ++p;
    if (*p == ':')
        ++p;
    while (is_blank(*p))
        ++p;
    return p;
}

// Copies at most 19 characters and cuts trailing ones outside 0x21..0x7E.
void copy_text_field(char *field, const char *value)
{
    size_t n = 0;
    while (n < KVT_TZ_FIELD_LEN - 1 && value[n])
        ++n;
    while (n > 0 && (static_cast<unsigned char>(value[n - 1]) < 0x21 || static_cast<unsigned char>(value[n - 1]) > 0x7E))
        --n;
    // Clearing the whole field removes the default text and guarantees the terminating zero, as n
    // stays below the field length. "CET" with its newline counts 4 characters and is cut to 3.
    memset(field, 0, KVT_TZ_FIELD_LEN);
    memcpy(field, value, n);
}

// The shift in nanoseconds lies in the first four bytes of pout_data. memcpy moves it without any
// demand on alignment, and set_tsu_outputs reads it the same way.
i32 pout_shift(const POUT_SETTINGS &s)
{
    i32 v;
    memcpy(&v, s.pout_data, sizeof v);
    return v;
}

void set_pout_shift(POUT_SETTINGS &s, i32 v) { memcpy(s.pout_data, &v, sizeof v); }

// What the lines leave for load_tsu_config to do after the last one: swap the two outputs, write
// the file back, or supply the missing capture input.
struct load_result {
    bool old_format = false;
    bool changed = false;
    bool pps_found = false;
};

// Relies on the defaults being in place: the flag keys can set their bit but not clear it, so a 0
// in the file leaves the default.
void apply_key(tsu_config &cfg, const key_entry &key, const char *value, load_result &r)
{
    switch (key.kind) {
    case K_OUT_MODE:
        cfg.pout[key.index].pout_info.pout_settings.mode = cfg_to_pout_mode(parse_int(value));
        break;
    case K_OUT_INVERTED:
        if (parse_int(value))
            cfg.pout[key.index].pout_info.pout_settings.flags |= POUT_INVERTED;
        break;
    case K_OUT_SYNC_ONLY:
        if (parse_int(value))
            cfg.pout[key.index].pout_info.pout_settings.flags |= POUT_IF_SYNC_ONLY;
        break;
    case K_OUT_SHIFT:
        if (i32 v = parse_int(value))
            set_pout_shift(cfg.pout[key.index].pout_info.pout_settings, v);
        break;
    case K_OUT_ACTIVE:
        r.old_format = true;
        break;
    case K_ENABLE_IF_SYNC:
        // The sense is reversed: 0 in the file allows pulses without sync and is stored as 3,
        // while any other number keeps the default 0. format_config turns it back.
        if (parse_int(value) == 0)
            cfg.enable_flags.pulses = 3;
        break;
    case K_IRIG_MODE: {
        i32 code = parse_int(value);
        // Only codes with a name can be supported; no shift past the word.
        if (code >= 0 && code < N_ICODE_TX && (cfg.irig_info.supp_codes & (1u << code))) {
            cfg.irig_info.settings.icode = static_cast<u16>(code);
        } else {
            // icode is left alone, at 0 from the defaults, and the loader writes that back. With
            // the default mask 0x33 code 2 ends here, since bit 2 is not set in it.
            kvt_log(LOG_WARNING, "Configured IRIG code %i (%s) not supported. Falling back to %s", code,
                    tsu_icode_name(code), tsu_icode_name(0));
            r.changed = true;
        }
        break;
    }
    case K_IRIG_LOCAL:
        if (parse_int(value))
            cfg.irig_info.settings.flags |= IFLAGS_SEND_LOCAL_TIME;
        break;
    case K_GPOUT_MODE:
        cfg.gpout_mode = parse_int(value);
        kvt_log(LOG_INFO, "Found GP Output configured: %d", cfg.gpout_mode);
        break;
    case K_TZ_OFF:
        copy_text_field(tsu_tz_field(cfg, KVT_TZ_HALF_OFF, key.index), value);
        break;
    case K_TZ_ON:
        copy_text_field(tsu_tz_field(cfg, KVT_TZ_HALF_ON, key.index), value);
        break;
    case K_UCAP_INVERTED:
        cfg.ucap_inverted[key.index] = parse_int(value);
        break;
    case K_UCAP_PPS: {
        i32 v = parse_int(value);
        r.pps_found = true;
        // The value selects a capture input of the driver: only 0, 1 and -1 exist.
        if (v < -1 || v > 1) {
            kvt_log(LOG_WARNING, "Configured UCAP input for PPS %d not supported. Disabling it", v);
            v = -1;
            r.changed = true;
        }
        cfg.ucap_pps = v;
        break;
    }
    }
}

void append(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string &out, const char *format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    // The result is the length the full text needs: at 300 the buffer holds 255 characters, and
    // that many are appended. A negative result adds nothing.
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0)
        out.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// Builds the whole file anew, so remarks and unknown lines of the old file are not carried over.
// It writes no "active" key; a converted file is therefore not swapped again at the next load.
std::string format_config(const tsu_config &cfg)
{
    std::string out;
    out += "# Time Stamp Unit (TSU2) Configuration File\n\n";
    out += "# Time Code Types for IRIG Mode:\n";
    for (int i = 0; i < N_ICODE_TX; ++i)
        if (cfg.irig_info.supp_codes & (1u << i))
            append(out, "# %i: %s\n", i, icode_names[i]);
    append(out, "IRIG Mode: %d\n", cfg.irig_info.settings.icode);
    append(out, "IRIG send local time: %d\n", (cfg.irig_info.settings.flags & IFLAGS_SEND_LOCAL_TIME) ? 1 : 0);
    out += "\n";

    for (int half : {KVT_TZ_HALF_OFF, KVT_TZ_HALF_ON}) {
        const key_entry *k = rule_keys(half);
        for (size_t f = 0; f < TSU_TZ_N_FIELDS; ++f)
            append(out, "%-26s: %.19s\n", k[f].text, tsu_tz_field(cfg, half, k[f].index));
        out += "\n";
    }

    out += "# Output Modes:\n#   0 : Idle\n#   1 : 1PPS\n#   2 : 10MHz\n#   3 : IRIG\n\n";
    for (int i = 0; i < 2; ++i) {
        const POUT_SETTINGS &s = cfg.pout[i].pout_info.pout_settings;
        // In modes other than these the shift is written as 0, whatever pout_data holds.
        bool shifted = s.mode == POUT_PER_SEC || s.mode == POUT_PER_MIN || s.mode == POUT_PER_HOUR;
        append(out, "OUT%i Mode: %d\n", i, pout_mode_to_cfg(s.mode));
        append(out, "OUT%i inverted: %d\n", i, (s.flags & POUT_INVERTED) ? 1 : 0);
        append(out, "OUT%i enb. only if sync: %d\n", i, (s.flags & POUT_IF_SYNC_ONLY) ? 1 : 0);
        append(out, "OUT%i shift: %ld\n", i, shifted ? static_cast<long>(pout_shift(s)) : 0L);
        out += "\n";
    }

    append(out, "Enable outputs if sync: %d\n", cfg.enable_flags.pulses == 0 ? 1 : 0);
    out += "#   0 : always directly after start up\n#   1 : after synchronization only\n\n";
    // Left out when negative; the next load then gets -1 from the defaults again.
    if (cfg.gpout_mode >= 0) {
        append(out, "GP-OUT Mode: %d\n", cfg.gpout_mode);
        out += "\n";
    }
    for (int i = 0; i < 2; ++i)
        append(out, "UCAP%i inverted: %d\n", i, cfg.ucap_inverted[i] ? 1 : 0);
    out += "\n";
    out += "# User capture input used in master mode to synchronize time\n";
    out += "#   0, 1, or -1 to disable\n";
    append(out, "UCAP input for PPS: %i\n", cfg.ucap_pps);
    return out;
}

} // namespace

// Both half and field are byte offsets, not counters; the fields of a half lie KVT_TZ_FIELD_LEN
// bytes apart.
char *tsu_tz_field(tsu_config &cfg, int half, int field) { return cfg.tzdl_text + half + field; }

const char *tsu_tz_field(const tsu_config &cfg, int half, int field)
{
    return tsu_tz_field(const_cast<tsu_config &>(cfg), half, field);
}

// These numbers are the file's output modes and also the multiplexer codes that set_tsu_outputs
// sends, so changing one changes the hardware setting too. Modes without a number of their own
// give 0.
i32 pout_mode_to_cfg(u16 mode)
{
    switch (mode) {
    case POUT_PER_SEC:
        return 1;
    case POUT_10MHZ:
        return 2;
    case POUT_TIMECODE:
        return 3;
    default:
        return 0;
    }
}

u16 cfg_to_pout_mode(long value)
{
    switch (value) {
    case 1:
        return POUT_PER_SEC;
    case 2:
        return POUT_10MHZ;
    case 3:
        return POUT_TIMECODE;
    default:
        return POUT_IDLE;
    }
}

const char *tsu_icode_name(long code) { return code >= 0 && code < N_ICODE_TX ? icode_names[code] : "unknown"; }

void tsu_config_defaults(tsu_config &cfg)
{
    static const u32 supp_modes[KVT_N_POUT_RECORDS] = {
        POUT_MODE_MASK(POUT_IDLE) | POUT_MODE_MASK(POUT_PER_SEC) | POUT_MODE_MASK(POUT_TIMECODE) |
            POUT_MODE_MASK(POUT_10MHZ),
        POUT_MODE_MASK(POUT_IDLE) | POUT_MODE_MASK(POUT_PER_SEC) | POUT_MODE_MASK(POUT_TIMECODE) |
            POUT_MODE_MASK(POUT_10MHZ),
        POUT_MODE_MASK(POUT_PER_SEC),
    };
    static const u32 info_flags[KVT_N_POUT_RECORDS] = {
        POUT_SUPP_IF_SYNC_ONLY | POUT_FIXED_PULSE_LEN,
        POUT_SUPP_IF_SYNC_ONLY | POUT_FIXED_PULSE_LEN,
        POUT_FIXED_PULSE_LEN | POUT_NOT_INVERTIBLE,
    };
    memset(cfg.pout, 0, sizeof cfg.pout);
    for (int i = 0; i < KVT_N_POUT_RECORDS; ++i) {
        cfg.pout[i].idx = static_cast<u16>(i);
        cfg.pout[i].pout_info.pout_settings.mode_param = 20;
        cfg.pout[i].pout_info.supp_modes = supp_modes[i];
        cfg.pout[i].pout_info.flags = info_flags[i];
    }
    // The third record is a fixed pulse per second: no key of the file reaches it, and its flags
    // rule out inversion.
    cfg.pout[2].pout_info.pout_settings.mode = POUT_PER_SEC;
    cfg.enable_flags = ENABLE_FLAGS{};
    cfg.irig_info = IRIG_INFO{};
    cfg.irig_info.supp_codes = DEFAULT_IRIG_SUPP_CODES;
    memset(cfg.tzdl_text, 0, sizeof cfg.tzdl_text);
    for (int half : {KVT_TZ_HALF_ON, KVT_TZ_HALF_OFF})
        for (size_t f = 0; f < TSU_TZ_N_FIELDS; ++f)
            strcpy(tsu_tz_field(cfg, half, static_cast<int>(f * KVT_TZ_FIELD_LEN)), rule_defaults[f]);
    cfg.gpout_mode = -1;
}

// Returns 0 with the defaults in cfg when the file cannot be opened, and creates none. Once the
// file was read the result is 1, even if writing it back fails.
int load_tsu_config(tsu_config &cfg, const char *dir)
{
    tsu_config_defaults(cfg);
    std::string path = config_path(dir);
    kvt_unique_file file(fopen(path.c_str(), "r"));
    if (!file) {
        kvt_log(LOG_WARNING, "Failed to open file %s for reading: %s", path.c_str(), strerror(errno));
        return 0;
    }
    load_result r;
    char line[200];
    while (fgets(line, sizeof line, file.get())) {
        // The heading "# Time Code Types for IRIG Mode:" that format_config writes contains the
        // key "IRIG Mode" and would otherwise be read as code 0.
        if (line[0] == '#')
            continue;
        for (const key_entry &key : keys) {
            const char *at = strstr(line, key.text);
            if (!at)
                continue;
            apply_key(cfg, key, value_after(at, strlen(key.text)), r);
            break;
        }
    }
    file.reset();

    if (!r.pps_found) {
        // A file without the line gets the capture input disabled, and saving adds the line, so
        // the next load finds it.
        cfg.ucap_pps = -1;
        r.changed = true;
    }
    if (r.old_format) {
        // The file's OUT0 becomes output 1 and its OUT1 becomes output 0. Only the settings change
        // places; idx, supp_modes and the capability flags belong to the record and stay.
        POUT_SETTINGS t = cfg.pout[0].pout_info.pout_settings;
        cfg.pout[0].pout_info.pout_settings = cfg.pout[1].pout_info.pout_settings;
        cfg.pout[1].pout_info.pout_settings = t;
        kvt_log(LOG_INFO, "TSU POUT configuration has been converted.");
        r.changed = true;
    }
    if (r.changed) {
        kvt_log(LOG_INFO, "Saving upgraded TSU output configuration");
        save_tsu_config(cfg, dir);
    }
    return 1;
}

int save_tsu_config(const tsu_config &cfg, const char *dir)
{
    std::string path = config_path(dir);
    std::string text = format_config(cfg);
    // The new file takes the old one's place only once it is complete, so a
    // crash while writing never leaves a truncated configuration.
    int r = kvt_file_write_atomic(path.c_str(), text.data(), text.size());
    if (r == -1) {
        kvt_log(LOG_WARNING, "Failed to open file %s for writing: %s", path.c_str(), strerror(errno));
        return 0;
    }
    if (r != 0) {
        kvt_log(LOG_WARNING, "Failed to write file %s: %s", path.c_str(), strerror(errno));
        return 0;
    }
    return 1;
}

int load_tsu_config() { return load_tsu_config(tsu_cfg, kvt_cfg_config_dir()); }

int save_tsu_config() { return save_tsu_config(tsu_cfg, kvt_cfg_config_dir()); }

// The rules do not follow tzdl_text by themselves: until this has run after a change,
// tsu_tz_local_time works with the old ones.
void update_tz_rules()
{
    std::lock_guard lock(tz_mutex);
    kvt_tz_init_from_text(&tz_state, tsu_cfg.tzdl_text);
}

// Renews the rules from tsu_cfg before the code is written. Of the argument only icode is used
// here, not its flags.
int set_irig_settings(const IRIG_SETTINGS &irig)
{
    update_tz_rules();
    return tsu_write_irig_settings(irig.icode);
}

// Takes t as UTC. The update and the offset query stay under one lock, so the returned time and
// the offset come from the same rules. tm_year counts from 1900, so a time in 2030 passes 130.
time_t tsu_tz_local_time(time_t t, long *offset)
{
    std::lock_guard lock(tz_mutex);
    tm b{};
    gmtime_r(&t, &b);
    i64 local = t;
    kvt_tz_update(&local, b.tm_year, &tz_state);
    *offset = kvt_tz_get_offset(&tz_state);
    return static_cast<time_t>(local);
}

#pragma once
// The TSU configuration of kvtctrl and its file /config/tsu_config: the two
// pulse outputs and the fixed one, the enable flags, the IRIG code and flags,
// the daylight-saving rule as text, the GP-OUT mode and the capture inputs.
#include "kvt_host_blocks.h"
#include "kvt_tgt.h"
#include "kvt_tz.h"

#include <cstddef>
#include <ctime>

// The file's name in the configuration directory (kvt_cfg_config_dir).
inline constexpr const char *TSU_CONFIG_FILE = "tsu_config";

// The daylight-saving rule text (kvt_tz.h): two halves of ten fields of 20
// characters, the DST half ("ON") first, then the standard-time half ("OFF").
inline constexpr size_t TSU_TZ_N_FIELDS = 10;

// Output records 0 and 1 are OUT0 and OUT1, record 2 the fixed PPS output.
struct tsu_config {
    POUT_INFO_IDX pout[KVT_N_POUT_RECORDS];
    ENABLE_FLAGS enable_flags;
    IRIG_INFO irig_info;
    char tzdl_text[KVT_TZ_TEXT_LEN];
    i32 gpout_mode;        // -1 none
    i32 ucap_inverted[2];  // "UCAP0 inverted", "UCAP1 inverted"
    i32 ucap_pps;          // "UCAP input for PPS": 0, 1, or -1 disabled
};

// The configuration of this process; "UCAP input for PPS" starts at 0.
extern tsu_config tsu_cfg;

// One field of the rule text (NUL-terminated, at most 19 characters): half
// KVT_TZ_HALF_ON or KVT_TZ_HALF_OFF, field one of the KVT_TZ_FIELD_ offsets.
char *tsu_tz_field(tsu_config &cfg, int half, int field);
const char *tsu_tz_field(const tsu_config &cfg, int half, int field);

// Sets what every load sets before the file is read; the capture-input values
// are left as they are.
void tsu_config_defaults(tsu_config &cfg);

// Reads <dir>/tsu_config into cfg (defaults first) → 1, or 0 when the file
// cannot be opened (the defaults stay). A file that had to be changed (old
// output format, unsupported IRIG code, missing PPS input) is saved again.
int load_tsu_config(tsu_config &cfg, const char *dir);
// Writes cfg to <dir>/tsu_config → 1, or 0 when it cannot be written.
int save_tsu_config(const tsu_config &cfg, const char *dir);

// The same for the process's configuration, in the configuration directory.
int load_tsu_config();
int save_tsu_config();

// Output mode codes of the file: 0 Idle, 1 1PPS, 2 10MHz, 3 IRIG.
i32 pout_mode_to_cfg(u16 mode);
u16 cfg_to_pout_mode(long value);

// Name of an IRIG transmit code; "unknown" outside 0..18.
const char *tsu_icode_name(long code);

// Rebuilds the time-zone state from the process's rule text.
void update_tz_rules();
// update_tz_rules, then sends the IRIG code → the result of the send.
int set_irig_settings(const IRIG_SETTINGS &irig);

// Local time of UTC second t under the process's time-zone rules; its offset
// from UTC in seconds into *offset.
time_t tsu_tz_local_time(time_t t, long *offset);

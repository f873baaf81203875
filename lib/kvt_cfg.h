#pragma once
// The configuration store: the two PTP configuration files under /config
// (36 global and 17 network keys, kvt_cfg_keys.h) held as a text form (one
// value text per key) and as the binary slot that shared memory and the host
// blocks carry. Results: 0 or a count for success, -1 for failure.
#include <cstddef>
#include <cstdio>

#include "kvt_cfg_keys.h"
#include "kvt_host_blocks.h"
#include "kvt_tgt.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary configuration is little-endian");

enum {
    KVT_CFG_VALUE_LEN = 200, // at most 199 characters and a NUL
    KVT_CFG_N_DEVICES = 1,   // only device 0 exists
    KVT_CFG_SUPP_FLAGS = 0x44, // can be unicast slave, supports UTC valid
};

typedef char kvt_cfg_value[KVT_CFG_VALUE_LEN];

// The text form: 36 global values followed by 17 network values, indexed by
// kvt_cfg_label. An empty value (all NUL) means no file supplied it and no
// default exists.
struct kvt_cfg_text {
    kvt_cfg_value value[KVT_CFG_N_KEYS];
};

typedef struct KVT_PACKED {
    PTP_CFG_INFO ptp_cfg_info;
    u32 reserved; // always 0; the index word of the host's unicast-master block
    PTP_UC_MASTER_INFO uc_master_info;
    PTP_POWER_PROFILE_CFG power_profile;
    i32 hq_filter_active;     // G23
    i32 hq_filter_freq_mode;  // G25
    i32 hq_filter_accuracy;   // G24
    i32 pdsc_active;          // G26
    i32 sim_mode_active;      // G27
    i32 sim_clock_class;      // G28
    i32 sim_clock_accuracy;   // G29
    i32 debug_mode;           // G30
    i32 client_mgmt_interval; // G35
} kvt_global_cfg;
KVT_ASSERT_SIZE(kvt_global_cfg, 472);
KVT_ASSERT_OFFSET(kvt_global_cfg, reserved, 68);
KVT_ASSERT_OFFSET(kvt_global_cfg, uc_master_info, 72);
KVT_ASSERT_OFFSET(kvt_global_cfg, power_profile, 368);
KVT_ASSERT_OFFSET(kvt_global_cfg, hq_filter_active, 436);
KVT_ASSERT_OFFSET(kvt_global_cfg, hq_filter_freq_mode, 440);
KVT_ASSERT_OFFSET(kvt_global_cfg, hq_filter_accuracy, 444);
KVT_ASSERT_OFFSET(kvt_global_cfg, pdsc_active, 448);
KVT_ASSERT_OFFSET(kvt_global_cfg, sim_mode_active, 452);
KVT_ASSERT_OFFSET(kvt_global_cfg, sim_clock_class, 456);
KVT_ASSERT_OFFSET(kvt_global_cfg, sim_clock_accuracy, 460);
KVT_ASSERT_OFFSET(kvt_global_cfg, debug_mode, 464);
KVT_ASSERT_OFFSET(kvt_global_cfg, client_mgmt_interval, 468);

typedef struct KVT_PACKED {
    char hostname[256];   // NUL-terminated
    char domainname[256];
    u32 nameserver_1;     // IPv4, host byte order
    u32 nameserver_2;
    IP4_SETTINGS ip4_settings;
    i32 ttl;
    i32 dscp;
    i32 sshd_disabled;
    i32 prp_enabled;
    char ipv6_addr[50];
    u8 padding[2];
    i32 ipv6_mode;
} kvt_network_cfg;
KVT_ASSERT_SIZE(kvt_network_cfg, 612);
KVT_ASSERT_OFFSET(kvt_network_cfg, domainname, 256);
KVT_ASSERT_OFFSET(kvt_network_cfg, nameserver_1, 512);
KVT_ASSERT_OFFSET(kvt_network_cfg, nameserver_2, 516);
KVT_ASSERT_OFFSET(kvt_network_cfg, ip4_settings, 520);
KVT_ASSERT_OFFSET(kvt_network_cfg, ttl, 540);
KVT_ASSERT_OFFSET(kvt_network_cfg, dscp, 544);
KVT_ASSERT_OFFSET(kvt_network_cfg, sshd_disabled, 548);
KVT_ASSERT_OFFSET(kvt_network_cfg, prp_enabled, 552);
KVT_ASSERT_OFFSET(kvt_network_cfg, ipv6_addr, 556);
KVT_ASSERT_OFFSET(kvt_network_cfg, padding, 606);
KVT_ASSERT_OFFSET(kvt_network_cfg, ipv6_mode, 608);

typedef struct KVT_PACKED {
    kvt_global_cfg global;
    kvt_network_cfg network;
} kvt_cfg_slot;
KVT_ASSERT_SIZE(kvt_cfg_slot, 1084);
KVT_ASSERT_OFFSET(kvt_cfg_slot, network, 472);

// ---- Paths ------------------------------------------------------------

// The directory of the configuration files, "/config" in every program; the
// tests point it at a directory of their own. Null restores "/config".
void kvt_cfg_set_config_dir(const char *dir);
const char *kvt_cfg_config_dir();
// name joined to the configuration directory → characters written.
int kvt_config_path(char *dst, size_t size, const char *name);

// ---- The store ----------------------------------------------------------
// All functions take the device index dev (always 0); a null path means the
// default path. Loads and saves run on one thread of each program.

// Both loads; with a non-null dir the file names are taken in that directory.
// → the network load's result.
int kvt_cfg_load_all(int dev, const char *dir);
// → 1 the file had to be upgraded and was saved; 0 no save was needed;
// -1 an upgrade save failed (logged) or dev is invalid.
int kvt_cfg_load_global(int dev, const char *path);
int kvt_cfg_load_network(int dev, const char *path);
// Write the slot's binary record → 0 written; -1 not written (not loaded, or
// the file cannot be written). Atomic: the old file stays whole until the new
// one is complete.
int kvt_cfg_save_global(int dev, const char *path);
int kvt_cfg_save_network(int dev, const char *path);
// Convert the slot's text into its binary record first, then save.
int kvt_cfg_save_global_text(int dev, const char *path);
int kvt_cfg_save_network_text(int dev, const char *path);
int kvt_cfg_save_all(int dev, const char *dir);

// The binary slot of a device (null for an invalid dev). Its owner thread
// changes it directly (kvtctrl applies the host's settings here).
kvt_cfg_slot *kvt_cfg_get_slot(int dev);

// Reads of the text form, safe against a reload on another thread: the value
// is copied whole under the store's lock. → characters copied, -1 bad dev/label.
int kvt_cfg_get_value(int dev, int label, char *dst, size_t size);
// The value's decimal number (0 for a text that is no number).
long kvt_cfg_get_value_int(int dev, int label);
// Replaces one value of the text form → 0, -1 bad dev/label.
int kvt_cfg_set_value(int dev, int label, const char *value);

// kvtctrl keeps no text form: with 0 the loads parse into a temporary text and
// keep only the binary record, and the text reads give empty values.
void kvt_cfg_set_keep_text(int keep);

// ---- Conversions ----------------------------------------------------------
void kvt_cfg_global_default(kvt_global_cfg *global);
void kvt_cfg_uc_master_default(PTP_UC_MASTER_INFO *uc);

void kvt_cfg_text_to_global(const kvt_cfg_text *text, kvt_global_cfg *global);
void kvt_cfg_global_to_text(const kvt_global_cfg *global, kvt_cfg_text *text);
void kvt_cfg_text_to_network(const kvt_cfg_text *text, kvt_network_cfg *network);
void kvt_cfg_network_to_text(const kvt_network_cfg *network, kvt_cfg_text *text);
void kvt_cfg_text_to_ptp_settings(const kvt_cfg_text *text, PTP_CFG_INFO *info);
void kvt_cfg_ptp_settings_to_text(const PTP_CFG_INFO *info, kvt_cfg_text *text);
void kvt_cfg_text_to_uc_master(const kvt_cfg_text *text, PTP_UC_MASTER_INFO *uc);
void kvt_cfg_text_to_uc_master_dflt(const kvt_cfg_text *text, PTP_UC_MASTER_INFO *uc);
void kvt_cfg_uc_master_to_text(const PTP_UC_MASTER_INFO *uc, kvt_cfg_text *text);
void kvt_cfg_text_to_power_profile(const kvt_cfg_text *text, PTP_POWER_PROFILE_CFG *pp);
void kvt_cfg_power_profile_to_text(const PTP_POWER_PROFILE_CFG *pp, kvt_cfg_text *text);
void kvt_cfg_text_to_ip_settings(const kvt_cfg_text *text, IP4_SETTINGS *ip4);
void kvt_cfg_ip_settings_to_text(const IP4_SETTINGS *ip4, kvt_cfg_text *text);

// ---- Value helpers ----------------------------------------------------------
int kvt_cfg_int_to_text(char *value, long v); // "%li"
long kvt_cfg_text_to_int(const char *value);  // decimal; no number gives 0
int kvt_cfg_bool_to_text(char *value, long v); // "1" or "0"
int kvt_cfg_text_to_bool(const char *value);  // decimal value != 0
int kvt_cfg_ip4_to_text(char *value, u32 addr); // dotted quad, empty for 0

// ---- Parsing ----------------------------------------------------------------
// Next usable line of stream into buf: a line whose first character is '#'
// and a line that is empty after trimming are skipped. The line is read whole;
// what does not fit into buf is dropped, never returned as a line of its own.
// → buf, or null at the end of the file.
char *kvt_cfg_read_line(char *buf, int size, FILE *stream);
// Fills the values of the keys found in the file (text points at the value of
// the first key) → -1 file not opened; 0 no key set; 1 at least one key set.
int kvt_cfg_parse_file(kvt_cfg_value *text, const kvt_cfg_key *keys, int n_keys, const char *path, int verbose);
// Parses a one-time profile file verbosely → 1 when it could be opened, else 0.
// The file is deleted by the save that the import causes, once the upgraded
// configuration is on disk (kvt_cfg_load_global).
int kvt_cfg_import_old_file(kvt_cfg_text *text, const char *path, const char *label);

// ---- Roles ------------------------------------------------------------------
int kvt_ptp_role_from_mode(int mode, int slave);
void kvt_ptp_role_to_mode(int role, int *mode, int *slave);
int kvt_ptp_role_supported(int role, const PTP_CFG_INFO *cfg_info); // 1 or 0
int kvt_cfg_check_ptp_role(kvt_global_cfg *global);                  // 1 when it changed the role

// ---- Line helpers for "key, blanks, separator, value" lines ------------------
// → the text after the separator, or null. The key must match at the start of
// the line; after it only blanks and tabs may precede the separator.
const char *kvt_cfg_match_key(const char *line, const char *key, char sep);
int kvt_cfg_get_int(const char *line, const char *key, char sep, int *value); // 0 found, -1 not
int kvt_cfg_get_str(const char *line, const char *key, char sep, char *dst, size_t len);
// a := the leading number, b := the number after the first character c (0 when none).
int kvt_cfg_get_int_pair(const char *line, const char *key, char sep, int *a, int *b, char c);
// As kvt_cfg_get_int_pair; a negated when the value contains '-'; *positive 1 when it does not.
int kvt_cfg_get_signed_pair(const char *line, const char *key, char sep, int *a, int *b, char c, int *positive);

// ---- Text helpers -------------------------------------------------------------
char *kvt_str_trim_trailing_ctrl(char *s); // removes trailing characters below 32
char *kvt_str_trim_leading_space(char *s); // removes leading characters up to 32
char *kvt_str_trim(char *s);               // both, trailing first

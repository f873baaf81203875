#pragma once
// The keys of the two PTP configuration files: one table, in file order, of
// the 36 global keys followed by the 17 network keys. The order is the order
// of the text form, the order in which lines are matched and the order in
// which both files are written. Every use of a key goes through this table.
#include "kvt_tgt.h"

// Labels G00..G35 and N00..N16, indices into kvt_cfg_keys and the text form.
enum kvt_cfg_label {
    KVT_G00_PTP_MODE = 0,
    KVT_G01_PTP_IS_SLAVE,
    KVT_G02_DELAY_MECH,
    KVT_G03_V1_HW_COMPAT,
    KVT_G04_DOMAIN_NUMBER,
    KVT_G05_NW_PROT,
    KVT_G06_TIMESCALE,
    KVT_G07_CLK_CLASS_SYNC_COLD,
    KVT_G08_CLK_CLASS_SYNC_WARM,
    KVT_G09_CLK_CLASS_UNSYNC_COLD,
    KVT_G10_CLK_CLASS_UNSYNC_WARM,
    KVT_G11_PRIORITY_1,
    KVT_G12_PRIORITY_2,
    KVT_G13_SYNC_INTV,
    KVT_G14_ANN_INTV,
    KVT_G15_DELAY_REQ_INTV,
    KVT_G16_UC_DURATION,
    KVT_G17_UC_GM_CLOCK_ID,
    KVT_G18_UC_GM_HOST,
    KVT_G19_FEATURE_PRESETS,
    KVT_G20_PWR_GM_ID,
    KVT_G21_PWR_NW_INACCURACY,
    KVT_G22_FIX_OFFSET,
    KVT_G23_HQ_FILTER_ACTIVE,
    KVT_G24_HQ_FILTER_ACCURACY,
    KVT_G25_HQ_FILTER_FREQ_MODE,
    KVT_G26_PDSC_ACTIVE,
    KVT_G27_SIM_MODE_ACTIVE,
    KVT_G28_SIM_CLOCK_CLASS,
    KVT_G29_SIM_CLOCK_ACCURACY,
    KVT_G30_DEBUG_MODE,
    KVT_G31_SELECTED_PROFILE,
    KVT_G32_ANN_RCPT_TIMEOUT,
    KVT_G33_ONE_STEP,
    KVT_G34_MGMT_MSGS_DISABLED,
    KVT_G35_CLIENT_MGMT_INTV,
    KVT_N00_HOSTNAME,
    KVT_N01_DOMAINNAME,
    KVT_N02_NAMESERVER_1,
    KVT_N03_NAMESERVER_2,
    KVT_N04_IP_ADDR,
    KVT_N05_NETMASK,
    KVT_N06_GATEWAY,
    KVT_N07_DHCP,
    KVT_N08_VLAN_ENABLED,
    KVT_N09_VLAN_ID,
    KVT_N10_VLAN_PRIORITY,
    KVT_N11_TTL,
    KVT_N12_DSCP,
    KVT_N13_SSHD_DISABLED,
    KVT_N14_PRP_ENABLED,
    KVT_N15_IPV6_ADDR,
    KVT_N16_IPV6_MODE,
    KVT_CFG_N_KEYS
};

enum {
    KVT_CFG_N_GLOBAL_KEYS = 36,
    KVT_CFG_N_NETWORK_KEYS = 17,
    KVT_CFG_FIRST_NETWORK_KEY = KVT_N00_HOSTNAME,
};
static_assert(KVT_CFG_FIRST_NETWORK_KEY == KVT_CFG_N_GLOBAL_KEYS, "global keys come first");
static_assert(KVT_CFG_N_KEYS == KVT_CFG_N_GLOBAL_KEYS + KVT_CFG_N_NETWORK_KEYS, "53 keys");

// What a value holds. The key's bracketed tag documents type and range for a
// human reader; the store enforces no range from them.
enum kvt_cfg_type {
    KVT_CFG_TYPE_NUM,   // decimal integer
    KVT_CFG_TYPE_BOOL,  // 0 or 1
    KVT_CFG_TYPE_LOG2,  // an interval as a power of two
    KVT_CFG_TYPE_IP,    // dotted IPv4 address
    KVT_CFG_TYPE_ASCII, // free text
};

struct kvt_cfg_key {
    const char *label; // "G00" .. "N16"
    const char *text;  // the full padded key text with its type tag, 42 characters
    const char *help;  // the comment line written above the key
    kvt_cfg_type type;
    i32 min;           // the documented range (text length for ASCII and names)
    i32 max;
    const char *dflt;  // the value text rendered from the default record; null for network keys
};

enum { KVT_CFG_KEY_TEXT_LEN = 42 };

extern const kvt_cfg_key kvt_cfg_keys[KVT_CFG_N_KEYS];
inline const kvt_cfg_key *const kvt_cfg_global_keys = &kvt_cfg_keys[0];
inline const kvt_cfg_key *const kvt_cfg_network_keys = &kvt_cfg_keys[KVT_CFG_FIRST_NETWORK_KEY];

/*
 * Data blocks exchanged with the PCI host, as the host reads and writes them.
 * Little-endian and packed; the control daemon keeps the output, enable and
 * IRIG blocks in its TSU configuration as well.
 */
#ifndef KVT_HOST_BLOCKS_H
#define KVT_HOST_BLOCKS_H

#include "kvt_tgt.h"
#include "kvtptp.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "host blocks are little-endian and used in place: a big-endian target needs conversions"
#endif

/* Enable flags (block 9): only pulses is used; not 0 enables the pulse outputs
 * directly after start-up. */
typedef struct KVT_PACKED {
    u16 serial;
    u16 pulses;
    u16 freq;
    u16 synth;
} ENABLE_FLAGS;
KVT_ASSERT_SIZE(ENABLE_FLAGS, 8);
KVT_ASSERT_OFFSET(ENABLE_FLAGS, pulses, 2);
KVT_ASSERT_OFFSET(ENABLE_FLAGS, freq, 4);
KVT_ASSERT_OFFSET(ENABLE_FLAGS, synth, 6);

/* Pulse output modes (POUT_MODES); the values between are not used here. */
enum {
    POUT_IDLE = 0,
    POUT_PER_SEC = 4,
    POUT_PER_MIN = 5,
    POUT_PER_HOUR = 6,
    POUT_TIMECODE = 11,
    POUT_10MHZ = 13
};

/* Bit masks of the supp_modes word: bit n set when mode n is supported. */
#define POUT_MODE_MASK(mode) (1u << (mode))

/* POUT_SETTINGS flags. */
#define POUT_INVERTED 0x0001
#define POUT_IF_SYNC_ONLY 0x0002
#define POUT_TIMEBASE_UTC 0x0004

/* POUT_INFO flags. */
#define POUT_SUPP_IF_SYNC_ONLY 0x01
#define POUT_SUPP_DCF77_UTC 0x02
#define POUT_FIXED_PULSE_LEN 0x04
#define POUT_NOT_INVERTIBLE 0x08
#define POUT_SUPP_PULSE_SHIFT 0x10

typedef struct KVT_PACKED {
    u16 mode;
    u16 mode_param;
    u16 timeout;
    u16 flags;
    u8 pout_data[60]; /* for pulse shifting its first i32 is the shift in ns */
} POUT_SETTINGS;
KVT_ASSERT_SIZE(POUT_SETTINGS, 68);
KVT_ASSERT_OFFSET(POUT_SETTINGS, mode_param, 2);
KVT_ASSERT_OFFSET(POUT_SETTINGS, timeout, 4);
KVT_ASSERT_OFFSET(POUT_SETTINGS, flags, 6);
KVT_ASSERT_OFFSET(POUT_SETTINGS, pout_data, 8);

typedef struct KVT_PACKED {
    POUT_SETTINGS pout_settings;
    u32 supp_modes;
    u8 timestr_ports;
    u8 pulse_shift_res;
    u16 reserved_1;
    u32 flags;
} POUT_INFO;
KVT_ASSERT_SIZE(POUT_INFO, 80);
KVT_ASSERT_OFFSET(POUT_INFO, supp_modes, 68);
KVT_ASSERT_OFFSET(POUT_INFO, timestr_ports, 72);
KVT_ASSERT_OFFSET(POUT_INFO, pulse_shift_res, 73);
KVT_ASSERT_OFFSET(POUT_INFO, reserved_1, 74);
KVT_ASSERT_OFFSET(POUT_INFO, flags, 76);

/* Block 19 is three of these: OUT0, OUT1 and a fixed pulse-per-second output. */
typedef struct KVT_PACKED {
    u16 idx;
    POUT_INFO pout_info;
} POUT_INFO_IDX;
KVT_ASSERT_SIZE(POUT_INFO_IDX, 82);
KVT_ASSERT_OFFSET(POUT_INFO_IDX, pout_info, 2);

#define KVT_N_POUT_RECORDS 3

/* IRIG settings flags. */
#define IFLAGS_SEND_LOCAL_TIME 0x0002

typedef struct KVT_PACKED {
    u16 icode; /* ICODE_TX_CODES */
    u16 flags;
} IRIG_SETTINGS;
KVT_ASSERT_SIZE(IRIG_SETTINGS, 4);
KVT_ASSERT_OFFSET(IRIG_SETTINGS, flags, 2);

typedef struct KVT_PACKED {
    IRIG_SETTINGS settings;
    u32 supp_codes; /* bit n set: code n supported */
} IRIG_INFO;
KVT_ASSERT_SIZE(IRIG_INFO, 8);
KVT_ASSERT_OFFSET(IRIG_INFO, supp_codes, 4);

/* The module's LAN interface (block 22). */
#define LAN_IF_TYPE_PTP 1

typedef struct KVT_PACKED {
    u16 type;
    u8 mac_addr[6];
    u16 ver_code;
    char ver_str[17];
    char sernum[17];
    u32 rsvd_0;
    u16 flags;
    u16 rsvd_1;
} LAN_IF_INFO;
KVT_ASSERT_SIZE(LAN_IF_INFO, 52);
KVT_ASSERT_OFFSET(LAN_IF_INFO, mac_addr, 2);
KVT_ASSERT_OFFSET(LAN_IF_INFO, ver_code, 8);
KVT_ASSERT_OFFSET(LAN_IF_INFO, ver_str, 10);
KVT_ASSERT_OFFSET(LAN_IF_INFO, sernum, 27);
KVT_ASSERT_OFFSET(LAN_IF_INFO, rsvd_0, 44);
KVT_ASSERT_OFFSET(LAN_IF_INFO, flags, 48);
KVT_ASSERT_OFFSET(LAN_IF_INFO, rsvd_1, 50);

/* Number of IRIG transmit codes (ICODE_TX_CODES 0..18). */
#define N_ICODE_TX 19

/* IPv4 settings of the PTP port (block 24 IP4_SETTINGS; block 23 IP4_STATE has
 * the same layout), also kept in the network configuration. Addresses are in
 * host byte order. Flags: */
#define IP4_MSK_DHCP 0x0001
#define IP4_MSK_LINK 0x0002
#define IP4_MSK_VLAN 0x0004

/* vlan_cfg: VLAN ID in bits 0-11, priority in bits 13-15 */
#define IP4_VLAN_ID_MASK 0x0FFF
#define IP4_VLAN_PRIO_SHIFT 13

typedef struct KVT_PACKED {
    u32 ip_addr;
    u32 netmask;
    u32 broad_addr;
    u32 gateway;
    u16 flags;
    u16 vlan_cfg;
} IP4_SETTINGS;
KVT_ASSERT_SIZE(IP4_SETTINGS, 20);
KVT_ASSERT_OFFSET(IP4_SETTINGS, netmask, 4);
KVT_ASSERT_OFFSET(IP4_SETTINGS, broad_addr, 8);
KVT_ASSERT_OFFSET(IP4_SETTINGS, gateway, 12);
KVT_ASSERT_OFFSET(IP4_SETTINGS, flags, 16);
KVT_ASSERT_OFFSET(IP4_SETTINGS, vlan_cfg, 18);

/* ---- Time zone, PTP configuration and PTP status ------------------------ */

/* Broken-down time of the host protocol. In a time-zone rule only month
 * (0 = January), mday, wday (0 = Sunday), hour and min are used. */
typedef struct KVT_PACKED {
    i16 year;
    i8 month;
    i8 mday;
    i16 yday;
    i8 wday;
    i8 hour;
    i8 min;
    i8 sec;
    i32 frac;
    i32 offs_from_utc;
    u16 status;
} TM_GPS;
KVT_ASSERT_SIZE(TM_GPS, 20);
KVT_ASSERT_OFFSET(TM_GPS, month, 2);
KVT_ASSERT_OFFSET(TM_GPS, mday, 3);
KVT_ASSERT_OFFSET(TM_GPS, yday, 4);
KVT_ASSERT_OFFSET(TM_GPS, wday, 6);
KVT_ASSERT_OFFSET(TM_GPS, hour, 7);
KVT_ASSERT_OFFSET(TM_GPS, min, 8);
KVT_ASSERT_OFFSET(TM_GPS, sec, 9);
KVT_ASSERT_OFFSET(TM_GPS, frac, 10);
KVT_ASSERT_OFFSET(TM_GPS, offs_from_utc, 14);
KVT_ASSERT_OFFSET(TM_GPS, status, 18);

/* Daylight-saving rule: standard and DST offsets, the two switch rules and the
 * two zone names. */
typedef struct KVT_PACKED {
    i32 offs;        /* standard offset from UTC, s */
    i32 offs_dl;     /* DST offset from UTC, s */
    TM_GPS tm_on;    /* DST start rule (standard local time) */
    TM_GPS tm_off;   /* DST end rule (DST local time) */
    char name[2][6]; /* [0] standard-time name, [1] DST name, at most 5 characters each */
} TZDL;
KVT_ASSERT_SIZE(TZDL, 60);
KVT_ASSERT_OFFSET(TZDL, offs_dl, 4);
KVT_ASSERT_OFFSET(TZDL, tm_on, 8);
KVT_ASSERT_OFFSET(TZDL, tm_off, 28);
KVT_ASSERT_OFFSET(TZDL, name, 48);

/* ---- PTP configuration ------------------------------------------------ */

/* PTP_ROLES */
enum {
    PTP_ROLE_MULTICAST_SLAVE = 0,
    PTP_ROLE_UNICAST_SLAVE = 1,
    PTP_ROLE_MULTICAST_MASTER = 2,
    PTP_ROLE_UNICAST_MASTER = 3,
    PTP_ROLE_MULTICAST_AUTO = 4,
    PTP_ROLE_BOTH_MASTER = 5,
    PTP_ROLE_NTP_SERVER = 6,
    PTP_ROLE_NTP_CLIENT = 7,
    PTP_ROLE_TIME_MONITOR = 8,
    PTP_ROLE_V1_MASTER = 9,
    PTP_ROLE_V1_SLAVE = 10,
    N_PTP_ROLES
};

/* PTP_NW_PROTS */
enum {
    PTP_NW_PROT_RESERVED = 0,
    PTP_NW_PROT_UDP_IPV4 = 1,
    PTP_NW_PROT_UDP_IPV6 = 2,
    PTP_NW_PROT_IEEE_802_3 = 3,
    PTP_NW_PROT_DEVICE_NET = 4,
    PTP_NW_PROT_CONTROL_NET = 5,
    PTP_NW_PROT_PROFINET = 6,
};

/* PTP_CFG_FLAGS: bit numbers of PTP_CFG_SETTINGS.flags and of the capability
 * word PTP_CFG_INFO.supp_flags. */
enum {
    PTP_CFG_TIME_SCALE_IS_PTP = 0,
    PTP_CFG_V1_HW_COMPAT = 1,
    PTP_CFG_CAN_BE_UNICAST_SLAVE = 2,
    PTP_CFG_CAN_BE_MULTICAST_MASTER = 3,
    PTP_CFG_CAN_BE_UNICAST_MASTER = 4,
    PTP_CFG_CAN_BE_MULTICAST_AUTO = 5,
    PTP_CFG_SUPP_UTC_VALID = 6,
    PTP_CFG_CAN_BE_BOTH_MASTER = 7,
    PTP_CFG_ONE_STEP_MASTER = 10,
    PTP_CFG_MNGMNT_MSGS_DISB = 11,
    PTP_CFG_SUPP_MCAST_SLAVE_FLAG = 12,
    PTP_CFG_CAN_BE_MULTICAST_SLAVE = 13,
    PTP_CFG_NTP_HW_TS_MASTER = 17,
    PTP_CFG_NTP_HW_TS_SLAVE = 18,
    PTP_CFG_CAN_BE_TIME_MONITOR = 22,
};
#define PTP_CFG_MSK(bit) (1UL << (bit))

typedef struct KVT_PACKED {
    u16 nw_prot;
    u8 selected_presets;
    u8 domain_number;
    u8 delay_mech;
    u8 ptp_role;
    u8 priority_1;
    u8 priority_2;
    u8 dflt_clk_class_unsync_cold;
    u8 dflt_clk_class_unsync_warm;
    u8 dflt_clk_class_sync_cold;
    u8 dflt_clk_class_sync_warm;
    u8 ann_rcpt_timeout;
    u8 opt_ext;
    i16 sync_intv;
    i16 ann_intv;
    i16 delay_req_intv;
    u32 upper_bound;
    u32 lower_bound;
    u32 reserved;
    u32 flags;
} PTP_CFG_SETTINGS;
KVT_ASSERT_SIZE(PTP_CFG_SETTINGS, 36);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, selected_presets, 2);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, domain_number, 3);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, delay_mech, 4);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, ptp_role, 5);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, priority_1, 6);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, priority_2, 7);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, dflt_clk_class_unsync_cold, 8);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, dflt_clk_class_unsync_warm, 9);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, dflt_clk_class_sync_cold, 10);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, dflt_clk_class_sync_warm, 11);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, ann_rcpt_timeout, 12);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, opt_ext, 13);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, sync_intv, 14);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, ann_intv, 16);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, delay_req_intv, 18);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, upper_bound, 20);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, lower_bound, 24);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, reserved, 28);
KVT_ASSERT_OFFSET(PTP_CFG_SETTINGS, flags, 32);

/* The PTP settings with the module's capabilities. */
typedef struct KVT_PACKED {
    PTP_CFG_SETTINGS settings;
    u8 ptp_proto_version;
    u8 reserved_1;
    u16 reserved_2;
    i16 sync_intv_min;
    i16 sync_intv_max;
    i16 ann_intv_min;
    i16 ann_intv_max;
    i16 delay_req_intv_min;
    i16 delay_req_intv_max;
    u32 supp_flags;
    u32 supp_nw_prot;
    u32 supp_opt_ext;
    u32 supp_delay_mech;
} PTP_CFG_INFO;
KVT_ASSERT_SIZE(PTP_CFG_INFO, 68);
KVT_ASSERT_OFFSET(PTP_CFG_INFO, ptp_proto_version, 36);
KVT_ASSERT_OFFSET(PTP_CFG_INFO, reserved_1, 37);
KVT_ASSERT_OFFSET(PTP_CFG_INFO, reserved_2, 38);
KVT_ASSERT_OFFSET(PTP_CFG_INFO, sync_intv_min, 40);
KVT_ASSERT_OFFSET(PTP_CFG_INFO, sync_intv_max, 42);
KVT_ASSERT_OFFSET(PTP_CFG_INFO, ann_intv_min, 44);
KVT_ASSERT_OFFSET(PTP_CFG_INFO, ann_intv_max, 46);
KVT_ASSERT_OFFSET(PTP_CFG_INFO, delay_req_intv_min, 48);
KVT_ASSERT_OFFSET(PTP_CFG_INFO, delay_req_intv_max, 50);
KVT_ASSERT_OFFSET(PTP_CFG_INFO, supp_flags, 52);
KVT_ASSERT_OFFSET(PTP_CFG_INFO, supp_nw_prot, 56);
KVT_ASSERT_OFFSET(PTP_CFG_INFO, supp_opt_ext, 60);
KVT_ASSERT_OFFSET(PTP_CFG_INFO, supp_delay_mech, 64);

typedef struct KVT_PACKED {
    char gm_host[256];
    u8 gm_clock_id[8];
    u16 gm_port_id;
    i16 sync_intv;
    i16 ann_intv;
    i16 delay_req_intv;
    i32 fix_offset;       /* ns */
    u16 message_duration; /* s */
    u16 reserved_0;
    u32 reserved_1;
    u32 flags;
} PTP_UC_MASTER_SETTINGS;
KVT_ASSERT_SIZE(PTP_UC_MASTER_SETTINGS, 288);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_SETTINGS, gm_clock_id, 256);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_SETTINGS, gm_port_id, 264);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_SETTINGS, sync_intv, 266);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_SETTINGS, ann_intv, 268);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_SETTINGS, delay_req_intv, 270);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_SETTINGS, fix_offset, 272);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_SETTINGS, message_duration, 276);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_SETTINGS, reserved_0, 278);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_SETTINGS, reserved_1, 280);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_SETTINGS, flags, 284);

typedef struct KVT_PACKED {
    PTP_UC_MASTER_SETTINGS settings;
    u32 reserved;
    u32 flags;
} PTP_UC_MASTER_INFO;
KVT_ASSERT_SIZE(PTP_UC_MASTER_INFO, 296);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_INFO, reserved, 288);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_INFO, flags, 292);

typedef struct KVT_PACKED {
    u32 network_incaccuracy; /* ns */
    u8 grandmaster_id;
    u8 reserved_1;
    u16 reserved_2;
    TZDL tzdl;
} PTP_POWER_PROFILE_CFG;
KVT_ASSERT_SIZE(PTP_POWER_PROFILE_CFG, 68);
KVT_ASSERT_OFFSET(PTP_POWER_PROFILE_CFG, grandmaster_id, 4);
KVT_ASSERT_OFFSET(PTP_POWER_PROFILE_CFG, reserved_1, 5);
KVT_ASSERT_OFFSET(PTP_POWER_PROFILE_CFG, reserved_2, 6);
KVT_ASSERT_OFFSET(PTP_POWER_PROFILE_CFG, tzdl, 8);

/* ---- PTP status ------------------------------------------------------ */

/* PTP_PORT_STATES: the IEEE 1588 portState numbers. */
enum {
    PTP_PORT_STATE_UNINITIALIZED = 0,
    PTP_PORT_STATE_INITIALIZING = 1,
    PTP_PORT_STATE_FAULTY = 2,
    PTP_PORT_STATE_DISABLED = 3,
    PTP_PORT_STATE_LISTENING = 4,
    PTP_PORT_STATE_PRE_MASTER = 5,
    PTP_PORT_STATE_MASTER = 6,
    PTP_PORT_STATE_PASSIVE = 7,
    PTP_PORT_STATE_UNCALIBRATED = 8,
    PTP_PORT_STATE_SLAVE = 9,
    N_PTP_PORT_STATE
};

/* PTP_STATE_FLAG_MASKS */
#define PTP_FLAG_MSK_SLAVE_ONLY 0x01
#define PTP_FLAG_MSK_IS_SLAVE 0x02
#define PTP_FLAG_MSK_TIMESCALE_IS_PTP 0x04
#define PTP_FLAG_MSK_LS_ANN 0x08
#define PTP_FLAG_MSK_LS_ANN_NEG 0x10
#define PTP_FLAG_MSK_IS_UNICAST 0x20
#define PTP_FLAG_MSK_UTC_VALID 0x40
#define PTP_FLAG_MSK_ONE_STEP 0x80

/* The PTP status block. */
typedef struct KVT_PACKED {
    u16 nw_prot;
    u8 ptp_prot_version;
    u8 port_state;
    u32 flags;
    NANO_TIME offset;
    NANO_TIME path_delay;
    NANO_TIME mean_path_delay;
    NANO_TIME delay_asymmetry;
    u8 gm_id[8];
    u16 clock_offset_scaled_log_variance;
    u8 clock_class;
    u8 clock_accuracy;
    u32 tsu_secs;
    u32 reserved_2;
    u8 domain_number;
    u8 time_source;
    u8 delay_mech;
    i8 log_delay_req_intv;
    i16 utc_offset;
    i16 osc_dac_cal;
    u8 parent_clock_class;
    u8 parent_clock_accuracy;
    u16 reserved_3;
} PTP_STATE;
KVT_ASSERT_SIZE(PTP_STATE, 72);
KVT_ASSERT_OFFSET(PTP_STATE, ptp_prot_version, 2);
KVT_ASSERT_OFFSET(PTP_STATE, port_state, 3);
KVT_ASSERT_OFFSET(PTP_STATE, flags, 4);
KVT_ASSERT_OFFSET(PTP_STATE, offset, 8);
KVT_ASSERT_OFFSET(PTP_STATE, path_delay, 16);
KVT_ASSERT_OFFSET(PTP_STATE, mean_path_delay, 24);
KVT_ASSERT_OFFSET(PTP_STATE, delay_asymmetry, 32);
KVT_ASSERT_OFFSET(PTP_STATE, gm_id, 40);
KVT_ASSERT_OFFSET(PTP_STATE, clock_offset_scaled_log_variance, 48);
KVT_ASSERT_OFFSET(PTP_STATE, clock_class, 50);
KVT_ASSERT_OFFSET(PTP_STATE, clock_accuracy, 51);
KVT_ASSERT_OFFSET(PTP_STATE, tsu_secs, 52);
KVT_ASSERT_OFFSET(PTP_STATE, reserved_2, 56);
KVT_ASSERT_OFFSET(PTP_STATE, domain_number, 60);
KVT_ASSERT_OFFSET(PTP_STATE, time_source, 61);
KVT_ASSERT_OFFSET(PTP_STATE, delay_mech, 62);
KVT_ASSERT_OFFSET(PTP_STATE, log_delay_req_intv, 63);
KVT_ASSERT_OFFSET(PTP_STATE, utc_offset, 64);
KVT_ASSERT_OFFSET(PTP_STATE, osc_dac_cal, 66);
KVT_ASSERT_OFFSET(PTP_STATE, parent_clock_class, 68);
KVT_ASSERT_OFFSET(PTP_STATE, parent_clock_accuracy, 69);
KVT_ASSERT_OFFSET(PTP_STATE, reserved_3, 70);

/* ---- Receiver information, host time and the request header ------------- */

typedef struct KVT_PACKED {
    u16 code;
    char name[17];
    u8 reserved;
} SW_REV;
KVT_ASSERT_SIZE(SW_REV, 20);
KVT_ASSERT_OFFSET(SW_REV, name, 2);
KVT_ASSERT_OFFSET(SW_REV, reserved, 19);

typedef struct KVT_PACKED {
    u16 khz_val;
    i16 range;
} FIXED_FREQ_INFO;
KVT_ASSERT_SIZE(FIXED_FREQ_INFO, 4);

/* The module's identity (block 15); the host may change osc_type and osc_flags. */
typedef struct KVT_PACKED {
    u16 model_code;
    SW_REV sw_rev;
    char model_name[17];
    char sernum[17];
    char epld_name[9];
    u8 n_channels;
    u32 ticks_per_sec;
    u32 features;
    FIXED_FREQ_INFO fixed_freq;
    u8 osc_type;
    u8 osc_flags;
    u8 n_ucaps;
    u8 n_com_ports;
    u8 n_str_type;
    u8 n_prg_out;
    u16 flags;
} RECEIVER_INFO;
KVT_ASSERT_SIZE(RECEIVER_INFO, 86);
KVT_ASSERT_OFFSET(RECEIVER_INFO, sw_rev, 2);
KVT_ASSERT_OFFSET(RECEIVER_INFO, model_name, 22);
KVT_ASSERT_OFFSET(RECEIVER_INFO, sernum, 39);
KVT_ASSERT_OFFSET(RECEIVER_INFO, epld_name, 56);
KVT_ASSERT_OFFSET(RECEIVER_INFO, n_channels, 65);
KVT_ASSERT_OFFSET(RECEIVER_INFO, ticks_per_sec, 66);
KVT_ASSERT_OFFSET(RECEIVER_INFO, features, 70);
KVT_ASSERT_OFFSET(RECEIVER_INFO, fixed_freq, 74);
KVT_ASSERT_OFFSET(RECEIVER_INFO, osc_type, 78);
KVT_ASSERT_OFFSET(RECEIVER_INFO, osc_flags, 79);
KVT_ASSERT_OFFSET(RECEIVER_INFO, n_ucaps, 80);
KVT_ASSERT_OFFSET(RECEIVER_INFO, n_com_ports, 81);
KVT_ASSERT_OFFSET(RECEIVER_INFO, n_str_type, 82);
KVT_ASSERT_OFFSET(RECEIVER_INFO, n_prg_out, 83);
KVT_ASSERT_OFFSET(RECEIVER_INFO, flags, 84);

/* Oscillator types 0..10 (RECEIVER_INFO.osc_type, /config/osc). */
#define N_OSC_TYPES 11
#define OSC_TYPE_TCXO 2

/* The oscillator type the module reports (command 0xF5). */
typedef struct KVT_PACKED {
    u8 osc_type;
    u8 osc_flags;
} OSC_TYPE_INFO;
KVT_ASSERT_SIZE(OSC_TYPE_INFO, 2);
KVT_ASSERT_OFFSET(OSC_TYPE_INFO, osc_flags, 1);

/* The host's time, UTC (command 0x10). */
typedef struct KVT_PACKED {
    u8 sec100;
    u8 sec;
    u8 min;
    u8 hour;
    u8 mday;
    u8 wday;
    u8 month; /* 1..12 */
    u8 year;  /* 2000 + year */
    u8 status;
} DRAV_STIME;
KVT_ASSERT_SIZE(DRAV_STIME, 9);
KVT_ASSERT_OFFSET(DRAV_STIME, sec, 1);
KVT_ASSERT_OFFSET(DRAV_STIME, min, 2);
KVT_ASSERT_OFFSET(DRAV_STIME, hour, 3);
KVT_ASSERT_OFFSET(DRAV_STIME, mday, 4);
KVT_ASSERT_OFFSET(DRAV_STIME, wday, 5);
KVT_ASSERT_OFFSET(DRAV_STIME, month, 6);
KVT_ASSERT_OFFSET(DRAV_STIME, year, 7);
KVT_ASSERT_OFFSET(DRAV_STIME, status, 8);

/* The offset of the TSU from the host's time (command 0x62): only word 1 is used. */
typedef struct KVT_PACKED {
    u32 word0;
    i32 offset_ns; /* TSU minus host, signed */
    u32 word2;
} HOST_TIME_OFFSET;
KVT_ASSERT_SIZE(HOST_TIME_OFFSET, 12);
KVT_ASSERT_OFFSET(HOST_TIME_OFFSET, offset_ns, 4);
KVT_ASSERT_OFFSET(HOST_TIME_OFFSET, word2, 8);

/* Serial numbers: 16 characters; the module's own is sent with its NUL. */
#define HOST_SERNUM_LEN 16

/* Unicast-master limits the module reports (block 27). */
typedef struct KVT_PACKED {
    u16 n_supp_master;
    i16 sync_intv_min;
    i16 sync_intv_max;
    i16 ann_intv_min;
    i16 ann_intv_max;
    i16 delay_req_intv_min;
    i16 delay_req_intv_max;
    u16 reserved_0;
    u32 supp_flags;
    u32 reserved_1;
} PTP_UC_MASTER_CFG_LIMITS;
KVT_ASSERT_SIZE(PTP_UC_MASTER_CFG_LIMITS, 24);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_CFG_LIMITS, sync_intv_min, 2);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_CFG_LIMITS, sync_intv_max, 4);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_CFG_LIMITS, ann_intv_min, 6);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_CFG_LIMITS, ann_intv_max, 8);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_CFG_LIMITS, delay_req_intv_min, 10);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_CFG_LIMITS, delay_req_intv_max, 12);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_CFG_LIMITS, reserved_0, 14);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_CFG_LIMITS, supp_flags, 16);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_CFG_LIMITS, reserved_1, 20);

/* Block 28: the unicast master with its index. */
typedef struct KVT_PACKED {
    u32 idx;
    PTP_UC_MASTER_INFO info;
} PTP_UC_MASTER_INFO_IDX;
KVT_ASSERT_SIZE(PTP_UC_MASTER_INFO_IDX, 300);
KVT_ASSERT_OFFSET(PTP_UC_MASTER_INFO_IDX, info, 4);

/* Request buffer of /dev/kvtclock0: this header, then the data. A write is
 * {code, data size, 0} with the data after it; a read is {code, 0, data size}
 * and the data comes back after the header. */
typedef struct KVT_PACKED {
    u32 code;
    u32 in_size;
    u32 out_size;
} kvtclock_req_hdr;
KVT_ASSERT_SIZE(kvtclock_req_hdr, 12);
KVT_ASSERT_OFFSET(kvtclock_req_hdr, in_size, 4);
KVT_ASSERT_OFFSET(kvtclock_req_hdr, out_size, 8);

/* Requests on /dev/kvtclock0: type 'M' without size bits. */
#define KVTCLOCK_IOC_READ_CMD 0x4d03
#define KVTCLOCK_IOC_WRITE_CMD 0x4d04
#define KVTCLOCK_IOC_READ_BLOCK 0x4d05
#define KVTCLOCK_IOC_WRITE_BLOCK 0x4d06

/* The largest data of one request: the unicast-master block. */
#define KVTCLOCK_MAX_DATA 300

/* Block codes (PC_GPS_CMD_CODES). */
enum {
    PC_GPS_ENABLE_FLAGS = 9,
    PC_GPS_RECEIVER_INFO = 15,
    PC_GPS_ALL_POUT_INFO = 19,
    PC_GPS_POUT_SETTINGS_IDX = 20,
    PC_GPS_LAN_IF_INFO = 22,
    PC_GPS_IP4_STATE = 23,
    PC_GPS_IP4_SETTINGS = 24,
    PC_GPS_PTP_STATE = 25,
    PC_GPS_PTP_CFG = 26,
    PC_GPS_PTP_UC_MASTER_CFG_LIMITS = 27,
    PC_GPS_ALL_PTP_UC_MASTER_INFO = 28,
    PC_GPS_PTP_UC_MASTER_SETTINGS_IDX = 29,
};

/* Command-level data codes of READ_CMD and WRITE_CMD. */
enum {
    PC_CMD_TIME = 0x10,
    PC_CMD_IRIG_READ = 0x3C,
    PC_CMD_IRIG_WRITE = 0x3D,
    PC_CMD_HOST_SERNUM = 0x42,
    PC_CMD_TIME_OFFSET = 0x62,
    PC_CMD_SERNUM = 0xF1,
    PC_CMD_OSC_TYPE = 0xF5,
};

/* Host command codes, u16 in native order, read() from the node. */
#define HOST_CMD_BLOCK_WRITTEN(block) ((u16)(((block) << 8) | 0x51))
enum {
    HOST_CMD_SET_TIME = 0x0010,
    HOST_CMD_SET_IRIG = 0x003D,
    HOST_CMD_TIME_OFFSET = 0x0062,
    HOST_CMD_SET_SERNUM = 0x00F1,
    HOST_CMD_SET_OSC = 0x00F5,
};

#endif

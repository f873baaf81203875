/*
 * Data blocks exchanged with the PCI host, as the host reads and writes them.
 * Little-endian and packed; the control daemon keeps the output, enable and
 * IRIG blocks in its TSU configuration as well.
 */
#ifndef KVT_HOST_BLOCKS_H
#define KVT_HOST_BLOCKS_H

#include "kvt_tgt.h"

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

#endif

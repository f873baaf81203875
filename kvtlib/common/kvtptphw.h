/*
 * The FPGA time stamp unit at register level: register offsets, feature and
 * GPIO bits, pulse output modes, the status word, and the records that the
 * driver exchanges with the programs and with the board kernel.
 *
 * Plain C without includes beyond the target typedefs: the TSU driver, the
 * board's FPGA model and the programs all include it.
 */
#ifndef KVTPTPHW_H
#define KVTPTPHW_H

#include "kvt_tgt.h"

/* Register offsets in bytes from the window base; every register is 16 bits. */
#define FPGA_REG_ID 0x00            /* reads 0x1588 */
#define FPGA_REG_BUS_TEST 0x02      /* reads back the last written value XOR 0x1588 */
#define FPGA_REG_GLOBAL_CTRL 0x04   /* written from the global control shadow */
#define FPGA_REG_VERSION 0x06       /* low byte FPGA version, high byte interface version */
#define FPGA_REG_TIME_LATCH 0x08    /* 1 latches the TSU time for FPGA_REG_TIME_READ */
#define FPGA_REG_IRQ_STATUS 0x0A
#define FPGA_REG_IRQ_ENABLE 0x0C
#define FPGA_REG_CLOCK_CTRL 0x0E
#define FPGA_REG_TIME_READ 0x10     /* x4: seconds 31-16, 15-0, nanoseconds 31-16, 15-0 */
#define FPGA_REG_TIME_WRITE 0x12    /* x4, same order */
#define FPGA_REG_OFFSET_SLEW 0x14   /* x4: control word 31-16, 15-0, count 31-16, 15-0 */
#define FPGA_REG_DRIFT 0x16         /* x4: control word 31-16, 15-0, interval 31-16, 15-0 */
#define FPGA_REG_TX_FIFO_CTRL 0x18
#define FPGA_REG_RX_FIFO_CTRL 0x1A
#define FPGA_REG_PACKET_MATCHER 0x1C
#define FPGA_REG_TX_FIFO_DATA 0x1E  /* x12: one raw entry */
#define FPGA_REG_RX_FIFO_DATA 0x20  /* x12 */
#define FPGA_REG_MAC_LOAD 0x22
#define FPGA_REG_MAC_DATA 0x24      /* x3: octets 0-1, 2-3, 4-5, high octet first */
#define FPGA_REG_CAPTURE_CTRL 0x26
#define FPGA_REG_UCAP0_DATA 0x28    /* x4: seconds 31-16, 15-0, nanoseconds 31-16, 15-0 */
#define FPGA_REG_UCAP1_DATA 0x2A
#define FPGA_REG_FEATURES_GPIO 0x84 /* read: feature bits; write: GPIO bits */
#define FPGA_REG_MUX 0x86
#define FPGA_REG_STATUS 0x8A        /* read: DRAV_TIME_STATUS_X; write: bits to set */
#define FPGA_REG_STATUS_CLEAR 0x8C  /* write: bits to clear */
#define FPGA_REG_CLK_RES 0x8E       /* ns per FPGA clock tick */
#define FPGA_REG_POUT0_DLY 0x90     /* +0 control, +2 ticks 15-0, +4 ticks 31-16 */
#define FPGA_REG_POUT1_DLY 0x98
#define FPGA_REG_UTC_OFFSET 0x100
#define FPGA_REG_LEAP_TIME_LO 0x104
#define FPGA_REG_LEAP_TIME_HI 0x106
#define FPGA_REG_LEAP_ANN_LO 0x108
#define FPGA_REG_LEAP_ANN_HI 0x10A

#define FPGA_WINDOW_PHYS 0x0C000000UL /* nCS3 */
#define FPGA_WINDOW_SIZE 0x400

#define FPGA_ID_VALUE 0x1588
#define FPGA_BUS_TEST_XOR 0x1588
#define FPGA_EXPECTED_INTF_VERSION 0x10

/* Global control register 0x04 */
#define FPGA_GLOBAL_RESET 0x0001
#define FPGA_GLOBAL_SUBDOMAIN_SHIFT 1
#define FPGA_GLOBAL_SUBDOMAIN_MASK 0x3
#define FPGA_GLOBAL_ERR_LED_SHIFT 4
#define FPGA_GLOBAL_ERR_LED_MASK 0x3
#define FPGA_GLOBAL_ENB_LED_SHIFT 6
#define FPGA_GLOBAL_ENB_LED_MASK 0x3
#define FPGA_GLOBAL_USB_PULLUP_SHIFT 8
#define FPGA_GLOBAL_USB_PULLUP_MASK 0x1

/* Interrupt status 0x0A and enable 0x0C */
#define FPGA_IRQ_TX_FIFO 0x0001
#define FPGA_IRQ_RX_FIFO 0x0002
#define FPGA_IRQ_UCAP0 0x0004
#define FPGA_IRQ_UCAP1 0x0008
#define FPGA_IRQ_TX_COUNT_SHIFT 8
#define FPGA_IRQ_RX_COUNT_SHIFT 12
#define FPGA_IRQ_COUNT_MASK 0xF

/* Clock control 0x0E */
#define FPGA_CLK_PPS_SETS_TIME 0x0002
#define FPGA_CLK_WRITE_POS_SHIFT 7
#define FPGA_CLK_WRITE_POS_MASK 0x3
#define FPGA_CLK_DRIFT_CORR 0x0800
#define FPGA_CLK_OFFS_CORR 0x2000

/* TX/RX FIFO control 0x18/0x1A */
#define FPGA_FIFO_REARM 0x8000

#define FPGA_PACKET_MATCHER_ON 4

/* Capture control 0x26: action bits */
#define FPGA_CAP_USB_ENABLE 1
#define FPGA_CAP_ARM_UCAP0 2
#define FPGA_CAP_ARM_UCAP1 4

/* Feature bits of register 0x84 (FPGA_FEAT_GPIO_BITS_READ) */
#define FPGA_FEAT_BIT_UTC_INTF_PRESENT 0
#define FPGA_FEAT_BIT_PCI_INFF_PRESENT 1
#define FPGA_FEAT_BIT_BRD_VER_0 2
#define FPGA_FEAT_BIT_BRD_VER_1 3
#define FPGA_FEAT_BIT_HAS_UCAP 4
#define FPGA_FEAT_BIT_HAS_STATUS_REG 5
#define FPGA_FEAT_BIT_UCAP_SLOPE_PRG 6
#define FPGA_FEAT_BIT_POUT2_10PPS 7
#define FPGA_FEAT_BIT_PULSE_SHIFT 8
#define FPGA_FEAT_GPIO_BITS_READ 0x01FF

/* GPIO bits written to register 0x84 (FPGA_GPIO_BITS_WRITE) */
#define FPGA_GPIO_BIT_OBSOLETE_0 0
#define FPGA_GPIO_BIT_UCAP0_POS 1
#define FPGA_GPIO_BIT_UCAP1_POS 2
#define FPGA_GPIO_BIT_T1_MODE 3
#define FPGA_GPIO_BITS_WRITE 0x000F

/* Pulse output modes (FPGA_POUT_MODES) */
enum FPGA_POUT_MODES {
    FPGA_POUT_MODE_IDLE = 0,
    FPGA_POUT_MODE_PPS = 1,
    FPGA_POUT_MODE_10MHZ = 2,
    FPGA_POUT_MODE_DCLS = 3
};

/* Pulse delay control word, base+0 */
#define FPGA_POUT_CTRL_OUTPUT_ON 0x0001
#define FPGA_POUT_CTRL_DELAY_ON 0x0002

/* Time status word of register 0x8A (DRAV_TIME_STATUS_X) */
#define DRAV_FREER 0x0001
#define DRAV_SYNCD 0x0004
#define DRAV_IFTM 0x0040
#define DRAV_INVT 0x0080

typedef u16 DRAV_TIME_STATUS_X;
typedef u16 MUX_MODE_VAL;
typedef u16 E1_T1_OUT_VAL;
typedef u16 FPGA_CLK_RES;

/* Capture sources: the two TSU capture inputs, and the FIFO an entry came from. */
#define CAP_SRC_UCAP0 0
#define CAP_SRC_UCAP1 1
#define CAP_SRC_PTP_RX 0
#define CAP_SRC_PTP_TX 1

/* Words of one raw TX/RX FIFO entry */
#define FPGA_FIFO_ENTRY_WORDS 12
#define FPGA_FIFO_W_SEC_HI 0
#define FPGA_FIFO_W_SEC_LO 1
#define FPGA_FIFO_W_NSEC_HI 2
#define FPGA_FIFO_W_NSEC_LO 3
#define FPGA_FIFO_W_VERSION 4 /* low byte: versionPTP of the frame */
#define FPGA_FIFO_W_CLOCK_ID 5 /* words 5-8, high byte first */
#define FPGA_FIFO_W_PORT 9
#define FPGA_FIFO_W_SEQ_ID 10

/* One capture event as the driver hands it to the board kernel. */
typedef struct KVT_PACKED_ALIGN4 {
    u32 sec;
    u32 nsec;
    u16 status_x; /* DRAV_TIME_STATUS_X at capture time */
    u16 cap_src;  /* CAP_SRC_UCAP0 or CAP_SRC_UCAP1 */
} RAW_UCAP_TIMESTAMP_INFO;
KVT_ASSERT_SIZE(RAW_UCAP_TIMESTAMP_INFO, 12);
KVT_ASSERT_OFFSET(RAW_UCAP_TIMESTAMP_INFO, nsec, 4);
KVT_ASSERT_OFFSET(RAW_UCAP_TIMESTAMP_INFO, status_x, 8);
KVT_ASSERT_OFFSET(RAW_UCAP_TIMESTAMP_INFO, cap_src, 10);

/* Version and features of the FPGA (GET_HWINFO). */
#define FPGA_VER_STRING_LEN 32
typedef struct KVT_PACKED_ALIGN4 {
    char ver_string[FPGA_VER_STRING_LEN]; /* "KRVA HW, 2.0", NUL padded */
    u8 version;      /* FPGA version: low byte of register 0x06 */
    u8 intf_version; /* interface version: high byte of register 0x06 */
    u16 features;    /* register 0x84, FPGA_FEAT_GPIO_BITS_READ */
} FPGA_VER_INFO;
KVT_ASSERT_SIZE(FPGA_VER_INFO, 36);
KVT_ASSERT_OFFSET(FPGA_VER_INFO, version, 32);
KVT_ASSERT_OFFSET(FPGA_VER_INFO, intf_version, 33);
KVT_ASSERT_OFFSET(FPGA_VER_INFO, features, 34);

/* Leap second to arm (SET_LEAP_INFO); also the board kernel's leap_info. */
typedef struct KVT_PACKED_ALIGN4 {
    i32 leaps_to_insert; /* > 0 arm, 0 clear, < 0 refused */
    u32 time;            /* TSU second of the leap second */
    u32 ann_intv;        /* seconds before time at which it is announced */
} FPGA_LEAP_INFO;
KVT_ASSERT_SIZE(FPGA_LEAP_INFO, 12);
KVT_ASSERT_OFFSET(FPGA_LEAP_INFO, time, 4);
KVT_ASSERT_OFFSET(FPGA_LEAP_INFO, ann_intv, 8);

/* Delay of one pulse output against the second boundary (SET_PULSE_SHIFT). */
typedef struct KVT_PACKED_ALIGN4 {
    u8 pout_num; /* 0 or 1 */
    u8 enb_dly_logic;
    u8 enb_output;
    u8 reserved;
    i32 pulse_shift; /* ns, -500,000,000 to +499,000,000 */
} FPGA_PULSE_SHIFT_SETTINGS;
KVT_ASSERT_SIZE(FPGA_PULSE_SHIFT_SETTINGS, 8);
KVT_ASSERT_OFFSET(FPGA_PULSE_SHIFT_SETTINGS, enb_dly_logic, 1);
KVT_ASSERT_OFFSET(FPGA_PULSE_SHIFT_SETTINGS, enb_output, 2);
KVT_ASSERT_OFFSET(FPGA_PULSE_SHIFT_SETTINGS, pulse_shift, 4);

typedef struct KVT_PACKED_ALIGN4 {
    u16 set_mask; /* DRAV_TIME_STATUS_X bits the FPGA sets */
    u16 clr_mask; /* and then clears */
} DRAV_TIME_STATUS_X_MASKS;
KVT_ASSERT_SIZE(DRAV_TIME_STATUS_X_MASKS, 4);
KVT_ASSERT_OFFSET(DRAV_TIME_STATUS_X_MASKS, clr_mask, 2);

#endif

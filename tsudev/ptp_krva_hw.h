/*
 * Interface of the TSU driver /dev/tsudev, included by the programs.
 * Records and ioctl arguments follow the board's 32-bit ABI.
 *
 * read() delivers whole PTP2_TimeStamp_T records and never sleeps; select()
 * for reading waits for the next time stamp. Every open of the device, by
 * any program, empties the driver's time-stamp ring.
 */
#ifndef PTP_KRVA_HW_H
#define PTP_KRVA_HW_H

#include "kvtptp.h"
#include "kvtptphw.h"

/* One hardware time stamp as read() delivers it. */
typedef struct KVT_PACKED_ALIGN4 {
    PTP2_PORT_IDENTITY source_port_identity_; /* port number in host order */
    u16 sequence_id_;                         /* host order */
    PTP2_Time_T timestamp_;
    u16 port_number_; /* always 1 */
    u8 aging_;        /* 100 when read from the driver */
    u8 pad_;
} PTP2_TimeStamp_T;
KVT_ASSERT_SIZE(PTP2_TimeStamp_T, 32);
KVT_ASSERT_OFFSET(PTP2_TimeStamp_T, sequence_id_, 10);
KVT_ASSERT_OFFSET(PTP2_TimeStamp_T, timestamp_, 12);
KVT_ASSERT_OFFSET(PTP2_TimeStamp_T, port_number_, 28);
KVT_ASSERT_OFFSET(PTP2_TimeStamp_T, aging_, 30);

/* The TSU time and a correction of it share the sign-magnitude layout. */
typedef PTP2_Time_T TSU_TIME;
typedef PTP2_Time_T TSU_TIME_OFFSET;

/* Offset slew: the correction and the span over which the FPGA spreads it,
 * in milliseconds (950 for a Sync interval of one second). */
typedef struct KVT_PACKED_ALIGN4 {
    TSU_TIME_OFFSET offset;
    u32 time_span;
} ptp_krva_hw_offset;
KVT_ASSERT_SIZE(ptp_krva_hw_offset, 20);
KVT_ASSERT_OFFSET(ptp_krva_hw_offset, time_span, 16);

/* Continuous drift correction. */
typedef struct KVT_PACKED_ALIGN4 {
    u32 drift_in_ns_per_s;
    i32 sign; /* 0 sets bit 31 of the drift control word */
} ptp_krva_hw_drift;
KVT_ASSERT_SIZE(ptp_krva_hw_drift, 8);
KVT_ASSERT_OFFSET(ptp_krva_hw_drift, sign, 4);

/* Linux ioctl encoding, type 'E': direction in bits 30-31, argument size in
 * bits 16-29. Sizes are those of the board's 32-bit ABI, forced above. */
#define TSU_IOC_TYPE 'E'
#define TSU_IOC_ENC(dir, nr, size) \
    ((unsigned int)(((unsigned int)(dir) << 30) | ((unsigned int)(size) << 16) | \
                    ((unsigned int)TSU_IOC_TYPE << 8) | (unsigned int)(nr)))
#define TSU_IO(nr) TSU_IOC_ENC(0, nr, 0)
#define TSU_IOW(nr, type) TSU_IOC_ENC(1, nr, sizeof(type))
#define TSU_IOR(nr, type) TSU_IOC_ENC(2, nr, sizeof(type))

#define TSU_IOC_RESET TSU_IO(0x01)
#define TSU_IOC_SET_TIME TSU_IOW(0x02, PTP2_Time_T)
#define TSU_IOC_GET_TIME TSU_IOR(0x03, PTP2_Time_T)
#define TSU_IOC_GET_HWINFO TSU_IOR(0x04, FPGA_VER_INFO)
#define TSU_IOC_RESERVED_05 TSU_IOR(0x05, FPGA_VER_INFO)
#define TSU_IOC_SET_SUBDOMAIN TSU_IO(0x06)   /* the value itself */
#define TSU_IOC_GET_SUBDOMAIN TSU_IO(0x07)
#define TSU_IOC_SET_OFFSET TSU_IOW(0x08, ptp_krva_hw_offset)
#define TSU_IOC_SET_DRIFT TSU_IOW(0x09, ptp_krva_hw_drift)
#define TSU_IOC_SET_TX_DELAY TSU_IO(0x0A)    /* the value itself, ns */
#define TSU_IOC_GET_TX_DELAY TSU_IO(0x0B)
#define TSU_IOC_SET_RX_DELAY TSU_IO(0x0C)    /* the value itself, ns */
#define TSU_IOC_GET_RX_DELAY TSU_IO(0x0D)
#define TSU_IOC_BUSY_WAIT_US TSU_IO(0x0F)    /* pointer to u16 */
#define TSU_IOC_GET_DEBUG_VALUE TSU_IO(0x10)
#define TSU_IOC_SET_MUX_MODE TSU_IOW(0x11, MUX_MODE_VAL)
#define TSU_IOC_SET_MAC_ID TSU_IO(0x16)      /* pointer to 6 octets */
#define TSU_IOC_RESET_INTERRUPT TSU_IO(0x17)
#define TSU_IOC_SET_UTC_OFFSET TSU_IOW(0x18, i16)
#define TSU_IOC_SET_LEAP_INFO TSU_IOW(0x19, FPGA_LEAP_INFO)
#define TSU_IOC_ENABLE_PPS_INPUT TSU_IO(0x1A)
#define TSU_IOC_SET_ASYMMETRY TSU_IO(0x1B)   /* pointer to i32 ns */
#define TSU_IOC_SET_E1_T1 TSU_IOW(0x1D, E1_T1_OUT_VAL)
#define TSU_IOC_SET_UCAP_INVERTED TSU_IOW(0x1E, u16)
#define TSU_IOC_GET_UCAP_INVERTED TSU_IOR(0x1F, u16)
#define TSU_IOC_GET_STATUS TSU_IOR(0x20, DRAV_TIME_STATUS_X)
#define TSU_IOC_SET_STATUS_BITS TSU_IOW(0x21, DRAV_TIME_STATUS_X)
#define TSU_IOC_CLR_STATUS_BITS TSU_IOW(0x22, DRAV_TIME_STATUS_X)
#define TSU_IOC_SET_STATUS_MASKS TSU_IOW(0x23, DRAV_TIME_STATUS_X_MASKS)
#define TSU_IOC_SET_PPS_CAP_SRC TSU_IOW(0x24, i32)
#define TSU_IOC_GET_PPS_CAP_SRC TSU_IOR(0x25, i32)
#define TSU_IOC_GET_CLK_RES TSU_IOR(0x26, FPGA_CLK_RES)
#define TSU_IOC_SET_PULSE_SHIFT TSU_IOW(0x27, FPGA_PULSE_SHIFT_SETTINGS)

/* The numbers as the board's programs and driver know them. */
KVT_STATIC_ASSERT(TSU_IOC_RESET == 0x00004501u, "TSU_IOC_RESET");
KVT_STATIC_ASSERT(TSU_IOC_SET_TIME == 0x40104502u, "TSU_IOC_SET_TIME");
KVT_STATIC_ASSERT(TSU_IOC_GET_TIME == 0x80104503u, "TSU_IOC_GET_TIME");
KVT_STATIC_ASSERT(TSU_IOC_GET_HWINFO == 0x80244504u, "TSU_IOC_GET_HWINFO");
KVT_STATIC_ASSERT(TSU_IOC_RESERVED_05 == 0x80244505u, "TSU_IOC_RESERVED_05");
KVT_STATIC_ASSERT(TSU_IOC_SET_SUBDOMAIN == 0x00004506u, "TSU_IOC_SET_SUBDOMAIN");
KVT_STATIC_ASSERT(TSU_IOC_GET_SUBDOMAIN == 0x00004507u, "TSU_IOC_GET_SUBDOMAIN");
KVT_STATIC_ASSERT(TSU_IOC_SET_OFFSET == 0x40144508u, "TSU_IOC_SET_OFFSET");
KVT_STATIC_ASSERT(TSU_IOC_SET_DRIFT == 0x40084509u, "TSU_IOC_SET_DRIFT");
KVT_STATIC_ASSERT(TSU_IOC_SET_TX_DELAY == 0x0000450Au, "TSU_IOC_SET_TX_DELAY");
KVT_STATIC_ASSERT(TSU_IOC_GET_TX_DELAY == 0x0000450Bu, "TSU_IOC_GET_TX_DELAY");
KVT_STATIC_ASSERT(TSU_IOC_SET_RX_DELAY == 0x0000450Cu, "TSU_IOC_SET_RX_DELAY");
KVT_STATIC_ASSERT(TSU_IOC_GET_RX_DELAY == 0x0000450Du, "TSU_IOC_GET_RX_DELAY");
KVT_STATIC_ASSERT(TSU_IOC_BUSY_WAIT_US == 0x0000450Fu, "TSU_IOC_BUSY_WAIT_US");
KVT_STATIC_ASSERT(TSU_IOC_GET_DEBUG_VALUE == 0x00004510u, "TSU_IOC_GET_DEBUG_VALUE");
KVT_STATIC_ASSERT(TSU_IOC_SET_MUX_MODE == 0x40024511u, "TSU_IOC_SET_MUX_MODE");
KVT_STATIC_ASSERT(TSU_IOC_SET_MAC_ID == 0x00004516u, "TSU_IOC_SET_MAC_ID");
KVT_STATIC_ASSERT(TSU_IOC_RESET_INTERRUPT == 0x00004517u, "TSU_IOC_RESET_INTERRUPT");
KVT_STATIC_ASSERT(TSU_IOC_SET_UTC_OFFSET == 0x40024518u, "TSU_IOC_SET_UTC_OFFSET");
KVT_STATIC_ASSERT(TSU_IOC_SET_LEAP_INFO == 0x400C4519u, "TSU_IOC_SET_LEAP_INFO");
KVT_STATIC_ASSERT(TSU_IOC_ENABLE_PPS_INPUT == 0x0000451Au, "TSU_IOC_ENABLE_PPS_INPUT");
KVT_STATIC_ASSERT(TSU_IOC_SET_ASYMMETRY == 0x0000451Bu, "TSU_IOC_SET_ASYMMETRY");
KVT_STATIC_ASSERT(TSU_IOC_SET_E1_T1 == 0x4002451Du, "TSU_IOC_SET_E1_T1");
KVT_STATIC_ASSERT(TSU_IOC_SET_UCAP_INVERTED == 0x4002451Eu, "TSU_IOC_SET_UCAP_INVERTED");
KVT_STATIC_ASSERT(TSU_IOC_GET_UCAP_INVERTED == 0x8002451Fu, "TSU_IOC_GET_UCAP_INVERTED");
KVT_STATIC_ASSERT(TSU_IOC_GET_STATUS == 0x80024520u, "TSU_IOC_GET_STATUS");
KVT_STATIC_ASSERT(TSU_IOC_SET_STATUS_BITS == 0x40024521u, "TSU_IOC_SET_STATUS_BITS");
KVT_STATIC_ASSERT(TSU_IOC_CLR_STATUS_BITS == 0x40024522u, "TSU_IOC_CLR_STATUS_BITS");
KVT_STATIC_ASSERT(TSU_IOC_SET_STATUS_MASKS == 0x40044523u, "TSU_IOC_SET_STATUS_MASKS");
KVT_STATIC_ASSERT(TSU_IOC_SET_PPS_CAP_SRC == 0x40044524u, "TSU_IOC_SET_PPS_CAP_SRC");
KVT_STATIC_ASSERT(TSU_IOC_GET_PPS_CAP_SRC == 0x80044525u, "TSU_IOC_GET_PPS_CAP_SRC");
KVT_STATIC_ASSERT(TSU_IOC_GET_CLK_RES == 0x80024526u, "TSU_IOC_GET_CLK_RES");
KVT_STATIC_ASSERT(TSU_IOC_SET_PULSE_SHIFT == 0x40084527u, "TSU_IOC_SET_PULSE_SHIFT");

#define PTP_KRVA_HW_MAJOR 122
#define PTP_KRVA_HW_DEVICE "/dev/tsudev"

#ifdef __KERNEL__
/* Exported to other kernel code: the current TSU time. */
void ptp_krva_hw_get_time(TSU_TIME *t);
#endif

#endif

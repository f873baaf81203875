/*
 * PTP identities and time values as the driver and the daemons share them.
 * Plain C: the TSU driver includes it too.
 */
#ifndef KVTPTP_H
#define KVTPTP_H

#include "kvt_tgt.h"

typedef u8 PTP2_CLOCK_IDENTITY[8];

/* Identity as on the wire: clock identity, then the port number. */
typedef struct KVT_PACKED {
    PTP2_CLOCK_IDENTITY clock_identity;
    u16 port;
} PTP2_PORT_IDENTITY;
KVT_ASSERT_SIZE(PTP2_PORT_IDENTITY, 10);
KVT_ASSERT_OFFSET(PTP2_PORT_IDENTITY, port, 8);

/* Sign-magnitude time: seconds below 2^48, nanoseconds below 10^9, positive_ 1
 * for zero or positive. 16 bytes with three zero pad bytes, 4-byte aligned as
 * on the board's 32-bit ABI. */
typedef struct KVT_PACKED_ALIGN4 {
    u64 seconds_;
    u32 nanoseconds_;
    u8 positive_;
    u8 pad_[3];
} PTP2_Time_T;
KVT_ASSERT_SIZE(PTP2_Time_T, 16);
KVT_ASSERT_OFFSET(PTP2_Time_T, nanoseconds_, 8);
KVT_ASSERT_OFFSET(PTP2_Time_T, positive_, 12);

/* Signed pair of the shared PTP state record and the host's status block. */
typedef struct KVT_PACKED {
    i32 nano_secs;
    i32 secs;
} NANO_TIME;
KVT_ASSERT_SIZE(NANO_TIME, 8);

#endif

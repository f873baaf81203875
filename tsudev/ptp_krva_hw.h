/*
 * Interface of the TSU driver /dev/tsudev, included by the programs.
 * Records and ioctl arguments follow the board's 32-bit ABI.
 */
#ifndef PTP_KRVA_HW_H
#define PTP_KRVA_HW_H

#include "kvtptp.h"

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

#endif

/*
 * PTP identities, time values and message layouts as the driver and the
 * daemons share them. Plain C: the TSU driver includes it too.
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

/* ------------------------------------------------------------------------
 * PTP version 2 messages on the wire.
 *
 * Every multi-octet field is big-endian (network order) on the wire; the
 * structures below only fix where each field lies. Programs never overlay
 * them on a received buffer: they read and write the octets at the offsets
 * these structures give, after checking the received length.
 * ------------------------------------------------------------------------ */

/* messageType, low nibble of octet 0 */
#define PTP2_MESSAGETYPE_SYNC 0x0
#define PTP2_MESSAGETYPE_DELAY_REQ 0x1
#define PTP2_MESSAGETYPE_PDELAY_REQ 0x2
#define PTP2_MESSAGETYPE_PDELAY_RESP 0x3
#define PTP2_MESSAGETYPE_FOLLOW_UP 0x8
#define PTP2_MESSAGETYPE_DELAY_RESP 0x9
#define PTP2_MESSAGETYPE_PDELAY_RESP_FOLLOW_UP 0xA
#define PTP2_MESSAGETYPE_ANNOUNCE 0xB
#define PTP2_MESSAGETYPE_SIGNALING 0xC
#define PTP2_MESSAGETYPE_MANAGEMENT 0xD

#define PTP2_VERSION_PTP 2

/* controlField, octet 32 */
#define PTP2_CONTROL_SYNC 0
#define PTP2_CONTROL_DELAY_REQ 1
#define PTP2_CONTROL_FOLLOW_UP 2
#define PTP2_CONTROL_DELAY_RESP 3
#define PTP2_CONTROL_MANAGEMENT 4
#define PTP2_CONTROL_OTHER 5

/* logMessageInterval of every message but Announce */
#define PTP2_LOG_MESSAGE_INTERVAL_NONE 0x7F

/* flagField octet 6 */
#define PTP2_FLAG0_ALTERNATE_MASTER 0x01
#define PTP2_FLAG0_TWO_STEP 0x02
#define PTP2_FLAG0_UNICAST 0x04
/* flagField octet 7 */
#define PTP2_FLAG1_LEAP61 0x01
#define PTP2_FLAG1_LEAP59 0x02
#define PTP2_FLAG1_UTC_OFFSET_VALID 0x04
#define PTP2_FLAG1_PTP_TIMESCALE 0x08
#define PTP2_FLAG1_TIME_TRACEABLE 0x10
#define PTP2_FLAG1_FREQUENCY_TRACEABLE 0x20

/* Common header, 34 octets. */
typedef struct KVT_PACKED {
    u8 trans_and_type;       /* bits 4-7 transportSpecific, bits 0-3 messageType */
    u8 rsvd_and_version;     /* bits 0-3 versionPTP */
    u16 message_length;      /* whole PTP message */
    u8 domain_number;
    u8 reserved_1;
    u8 flag_field[2];
    i64 correction_field;    /* nanoseconds x 2^16 */
    u8 reserved_2[4];
    PTP2_PORT_IDENTITY port_identity; /* sourcePortIdentity */
    u16 sequence_id;
    u8 control_field;
    i8 log_message_interval;
} PTP2_HEADER;
KVT_ASSERT_SIZE(PTP2_HEADER, 34);
KVT_ASSERT_OFFSET(PTP2_HEADER, trans_and_type, 0);
KVT_ASSERT_OFFSET(PTP2_HEADER, rsvd_and_version, 1);
KVT_ASSERT_OFFSET(PTP2_HEADER, message_length, 2);
KVT_ASSERT_OFFSET(PTP2_HEADER, domain_number, 4);
KVT_ASSERT_OFFSET(PTP2_HEADER, reserved_1, 5);
KVT_ASSERT_OFFSET(PTP2_HEADER, flag_field, 6);
KVT_ASSERT_OFFSET(PTP2_HEADER, correction_field, 8);
KVT_ASSERT_OFFSET(PTP2_HEADER, reserved_2, 16);
KVT_ASSERT_OFFSET(PTP2_HEADER, port_identity, 20);
KVT_ASSERT_OFFSET(PTP2_HEADER, sequence_id, 30);
KVT_ASSERT_OFFSET(PTP2_HEADER, control_field, 32);
KVT_ASSERT_OFFSET(PTP2_HEADER, log_message_interval, 33);

/* Timestamp: 48-bit seconds, 32-bit nanoseconds. */
typedef struct KVT_PACKED {
    u8 seconds[6];
    u32 nanoseconds;
} PTP2_PKT_TIMESTAMP;
KVT_ASSERT_SIZE(PTP2_PKT_TIMESTAMP, 10);
KVT_ASSERT_OFFSET(PTP2_PKT_TIMESTAMP, nanoseconds, 6);

/* Sync and Delay_Req: 44 octets. */
typedef struct KVT_PACKED {
    PTP2_HEADER header;
    PTP2_PKT_TIMESTAMP origin_timestamp;
} PTP2_SYNC_MSG;
KVT_ASSERT_SIZE(PTP2_SYNC_MSG, 44);
KVT_ASSERT_OFFSET(PTP2_SYNC_MSG, origin_timestamp, 34);

typedef PTP2_SYNC_MSG PTP2_DELAY_REQ_MSG;

typedef struct KVT_PACKED {
    PTP2_HEADER header;
    PTP2_PKT_TIMESTAMP precise_origin_timestamp;
} PTP2_FOLLOWUP_MSG;
KVT_ASSERT_SIZE(PTP2_FOLLOWUP_MSG, 44);
KVT_ASSERT_OFFSET(PTP2_FOLLOWUP_MSG, precise_origin_timestamp, 34);

typedef struct KVT_PACKED {
    PTP2_HEADER header;
    PTP2_PKT_TIMESTAMP receive_timestamp;
    PTP2_PORT_IDENTITY requesting_port_identity;
} PTP2_DELAY_RESP_MSG;
KVT_ASSERT_SIZE(PTP2_DELAY_RESP_MSG, 54);
KVT_ASSERT_OFFSET(PTP2_DELAY_RESP_MSG, receive_timestamp, 34);
KVT_ASSERT_OFFSET(PTP2_DELAY_RESP_MSG, requesting_port_identity, 44);

typedef struct KVT_PACKED {
    PTP2_HEADER header;
    PTP2_PKT_TIMESTAMP origin_timestamp;
    u8 reserved[10];
} PTP2_PDELAY_REQ_MSG;
KVT_ASSERT_SIZE(PTP2_PDELAY_REQ_MSG, 54);
KVT_ASSERT_OFFSET(PTP2_PDELAY_REQ_MSG, origin_timestamp, 34);
KVT_ASSERT_OFFSET(PTP2_PDELAY_REQ_MSG, reserved, 44);

typedef struct KVT_PACKED {
    PTP2_HEADER header;
    PTP2_PKT_TIMESTAMP request_receipt_timestamp;
    PTP2_PORT_IDENTITY requesting_port_identity;
} PTP2_PDELAY_RESP_MSG;
KVT_ASSERT_SIZE(PTP2_PDELAY_RESP_MSG, 54);
KVT_ASSERT_OFFSET(PTP2_PDELAY_RESP_MSG, request_receipt_timestamp, 34);
KVT_ASSERT_OFFSET(PTP2_PDELAY_RESP_MSG, requesting_port_identity, 44);

typedef struct KVT_PACKED {
    PTP2_HEADER header;
    PTP2_PKT_TIMESTAMP response_origin_timestamp;
    PTP2_PORT_IDENTITY requesting_port_identity;
} PTP2_PDELAY_RESP_FOLLOWUP_MSG;
KVT_ASSERT_SIZE(PTP2_PDELAY_RESP_FOLLOWUP_MSG, 54);
KVT_ASSERT_OFFSET(PTP2_PDELAY_RESP_FOLLOWUP_MSG, response_origin_timestamp, 34);
KVT_ASSERT_OFFSET(PTP2_PDELAY_RESP_FOLLOWUP_MSG, requesting_port_identity, 44);

typedef struct KVT_PACKED {
    u8 clock_class;
    u8 clock_accuracy;
    u16 offset_scaled_log_variance;
} PTP2_CLOCK_QUALITY;
KVT_ASSERT_SIZE(PTP2_CLOCK_QUALITY, 4);
KVT_ASSERT_OFFSET(PTP2_CLOCK_QUALITY, clock_accuracy, 1);
KVT_ASSERT_OFFSET(PTP2_CLOCK_QUALITY, offset_scaled_log_variance, 2);

typedef struct KVT_PACKED {
    PTP2_HEADER header;
    PTP2_PKT_TIMESTAMP origin_timestamp;
    i16 current_utc_offset;
    u8 reserved;
    u8 grandmaster_priority1;
    PTP2_CLOCK_QUALITY grandmaster_clock_quality;
    u8 grandmaster_priority2;
    PTP2_CLOCK_IDENTITY grandmaster_identity;
    u16 steps_removed;
    u8 time_source;
} PTP2_ANNOUNCE_MSG;
KVT_ASSERT_SIZE(PTP2_ANNOUNCE_MSG, 64);
KVT_ASSERT_OFFSET(PTP2_ANNOUNCE_MSG, origin_timestamp, 34);
KVT_ASSERT_OFFSET(PTP2_ANNOUNCE_MSG, current_utc_offset, 44);
KVT_ASSERT_OFFSET(PTP2_ANNOUNCE_MSG, reserved, 46);
KVT_ASSERT_OFFSET(PTP2_ANNOUNCE_MSG, grandmaster_priority1, 47);
KVT_ASSERT_OFFSET(PTP2_ANNOUNCE_MSG, grandmaster_clock_quality, 48);
KVT_ASSERT_OFFSET(PTP2_ANNOUNCE_MSG, grandmaster_priority2, 52);
KVT_ASSERT_OFFSET(PTP2_ANNOUNCE_MSG, grandmaster_identity, 53);
KVT_ASSERT_OFFSET(PTP2_ANNOUNCE_MSG, steps_removed, 61);
KVT_ASSERT_OFFSET(PTP2_ANNOUNCE_MSG, time_source, 63);

/* Every TLV starts with its type and the length of what follows. */
typedef struct KVT_PACKED {
    u16 tlv_type;
    u16 length_field;
} PTP2_TLV_HEADER;
KVT_ASSERT_SIZE(PTP2_TLV_HEADER, 4);
KVT_ASSERT_OFFSET(PTP2_TLV_HEADER, length_field, 2);

/* Signaling: the target, then TLVs up to messageLength. */
typedef struct KVT_PACKED {
    PTP2_HEADER header;
    PTP2_PORT_IDENTITY target_port_identity;
} PTP2_SIGNALING_MSG;
KVT_ASSERT_SIZE(PTP2_SIGNALING_MSG, 44);
KVT_ASSERT_OFFSET(PTP2_SIGNALING_MSG, target_port_identity, 34);

/* Unicast negotiation TLVs (IEEE 1588-2008 16.1). messageType sits in bits
 * 4-7 of its octet, bits 0-3 are reserved 0. lengthField counts the octets
 * after the TLV header. */
#define PTP2_TLVTYPE_REQUEST_UNICAST_TRANSMISSION 0x0004
#define PTP2_TLVTYPE_GRANT_UNICAST_TRANSMISSION 0x0005
#define PTP2_TLVTYPE_CANCEL_UNICAST_TRANSMISSION 0x0006
#define PTP2_TLVTYPE_ACKNOWLEDGE_CANCEL_UNICAST_TRANSMISSION 0x0007

typedef struct KVT_PACKED {
    PTP2_TLV_HEADER header;
    u8 message_type;
    i8 log_inter_message_period;
    u32 duration_field; /* seconds */
} PTP2_REQUEST_UNICAST_TLV;
KVT_ASSERT_SIZE(PTP2_REQUEST_UNICAST_TLV, 10);
KVT_ASSERT_OFFSET(PTP2_REQUEST_UNICAST_TLV, message_type, 4);
KVT_ASSERT_OFFSET(PTP2_REQUEST_UNICAST_TLV, log_inter_message_period, 5);
KVT_ASSERT_OFFSET(PTP2_REQUEST_UNICAST_TLV, duration_field, 6);

typedef struct KVT_PACKED {
    PTP2_TLV_HEADER header;
    u8 message_type;
    i8 log_inter_message_period;
    u32 duration_field; /* seconds; 0 is a denial */
    u8 reserved;
    u8 renewal_invited; /* bit 0 */
} PTP2_GRANT_UNICAST_TLV;
KVT_ASSERT_SIZE(PTP2_GRANT_UNICAST_TLV, 12);
KVT_ASSERT_OFFSET(PTP2_GRANT_UNICAST_TLV, message_type, 4);
KVT_ASSERT_OFFSET(PTP2_GRANT_UNICAST_TLV, log_inter_message_period, 5);
KVT_ASSERT_OFFSET(PTP2_GRANT_UNICAST_TLV, duration_field, 6);
KVT_ASSERT_OFFSET(PTP2_GRANT_UNICAST_TLV, reserved, 10);
KVT_ASSERT_OFFSET(PTP2_GRANT_UNICAST_TLV, renewal_invited, 11);

/* CANCEL_UNICAST_TRANSMISSION and ACKNOWLEDGE_CANCEL_UNICAST_TRANSMISSION. */
typedef struct KVT_PACKED {
    PTP2_TLV_HEADER header;
    u8 message_type;
    u8 reserved;
} PTP2_CANCEL_UNICAST_TLV;
KVT_ASSERT_SIZE(PTP2_CANCEL_UNICAST_TLV, 6);
KVT_ASSERT_OFFSET(PTP2_CANCEL_UNICAST_TLV, message_type, 4);
KVT_ASSERT_OFFSET(PTP2_CANCEL_UNICAST_TLV, reserved, 5);

/* Management: the target, the hops and the action, then one management TLV. */
typedef struct KVT_PACKED {
    PTP2_HEADER header;
    PTP2_PORT_IDENTITY target_port_identity;
    u8 starting_boundary_hops;
    u8 boundary_hops;
    u8 action_field; /* bits 0-3 */
    u8 reserved;
} PTP2_MANAGEMENT_MSG;
KVT_ASSERT_SIZE(PTP2_MANAGEMENT_MSG, 48);
KVT_ASSERT_OFFSET(PTP2_MANAGEMENT_MSG, target_port_identity, 34);
KVT_ASSERT_OFFSET(PTP2_MANAGEMENT_MSG, starting_boundary_hops, 44);
KVT_ASSERT_OFFSET(PTP2_MANAGEMENT_MSG, boundary_hops, 45);
KVT_ASSERT_OFFSET(PTP2_MANAGEMENT_MSG, action_field, 46);
KVT_ASSERT_OFFSET(PTP2_MANAGEMENT_MSG, reserved, 47);

/* Lengths this system sends, and the minimum it accepts per type. */
#define PTP2_HEADER_LENGTH ((u16)sizeof(PTP2_HEADER))
#define PTP2_SYNC_LENGTH ((u16)sizeof(PTP2_SYNC_MSG))
#define PTP2_DELAY_REQ_LENGTH ((u16)sizeof(PTP2_DELAY_REQ_MSG))
#define PTP2_FOLLOWUP_LENGTH ((u16)sizeof(PTP2_FOLLOWUP_MSG))
#define PTP2_DELAY_RESP_LENGTH ((u16)sizeof(PTP2_DELAY_RESP_MSG))
#define PTP2_PDELAY_REQ_LENGTH ((u16)sizeof(PTP2_PDELAY_REQ_MSG))
#define PTP2_PDELAY_RESP_LENGTH ((u16)sizeof(PTP2_PDELAY_RESP_MSG))
#define PTP2_PDELAY_RESP_FOLLOWUP_LENGTH ((u16)sizeof(PTP2_PDELAY_RESP_FOLLOWUP_MSG))
#define PTP2_ANNOUNCE_LENGTH ((u16)sizeof(PTP2_ANNOUNCE_MSG))
#define PTP2_SIGNALING_LENGTH ((u16)sizeof(PTP2_SIGNALING_MSG))
#define PTP2_MANAGEMENT_LENGTH ((u16)sizeof(PTP2_MANAGEMENT_MSG))

/* Signed pair of the shared PTP state record and the host's status block. */
typedef struct KVT_PACKED {
    i32 nano_secs;
    i32 secs;
} NANO_TIME;
KVT_ASSERT_SIZE(NANO_TIME, 8);

#endif

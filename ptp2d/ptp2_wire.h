#pragma once
// Reading and writing PTP version 2 messages octet by octet.
//
// The layouts are the structures of kvtptp.h; this file turns them into
// host-order values and back. Nothing here overlays a structure on a buffer:
// every field is read at its offset with explicit byte order, and every
// reader that takes a length refuses to read past it.
#include "kvtptp.h"

#include <cstddef>

// Offsets of the fields the engine reads and writes, from the layouts.
#define PTP2_OFFSET(type, field) ((u32)offsetof(type, field))

inline u16 PTP2_Wire_get16(const u8 *p) { return (u16)((u16)p[0] << 8 | p[1]); }
inline void PTP2_Wire_put16(u8 *p, u16 v)
{
    p[0] = (u8)(v >> 8);
    p[1] = (u8)v;
}
inline u32 PTP2_Wire_get32(const u8 *p)
{
    return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}
inline void PTP2_Wire_put32(u8 *p, u32 v)
{
    PTP2_Wire_put16(p, (u16)(v >> 16));
    PTP2_Wire_put16(p + 2, (u16)v);
}
inline u64 PTP2_Wire_get48(const u8 *p) { return (u64)PTP2_Wire_get16(p) << 32 | PTP2_Wire_get32(p + 2); }
inline void PTP2_Wire_put48(u8 *p, u64 v)
{
    PTP2_Wire_put16(p, (u16)(v >> 32));
    PTP2_Wire_put32(p + 2, (u32)v);
}
inline u64 PTP2_Wire_get64(const u8 *p) { return (u64)PTP2_Wire_get32(p) << 32 | PTP2_Wire_get32(p + 4); }
inline void PTP2_Wire_put64(u8 *p, u64 v)
{
    PTP2_Wire_put32(p, (u32)(v >> 32));
    PTP2_Wire_put32(p + 4, (u32)v);
}

// The common header in host order.
struct PTP2_HeaderFields_T {
    u8 transportSpecific;
    u8 messageType;
    u8 versionPTP;
    u16 messageLength;
    u8 domainNumber;
    u8 flags[2];
    i64 correctionField;
    PTP2_PORT_IDENTITY sourcePortIdentity; // port number in host order
    u16 sequenceId;
    u8 controlField;
    i8 logMessageInterval;
};

// Announce body in host order.
struct PTP2_AnnounceFields_T {
    PTP2_Time_T originTimestamp;
    i16 currentUtcOffset;
    u8 grandmasterPriority1;
    u8 grandmasterClockClass;
    u8 grandmasterClockAccuracy;
    u16 grandmasterOffsetScaledLogVariance;
    u8 grandmasterPriority2;
    PTP2_CLOCK_IDENTITY grandmasterIdentity;
    u16 stepsRemoved;
    u8 timeSource;
};

// Header: 1 and the fields when at least 34 octets are there, else 0.
int PTP2_Wire_readHeader(const u8 *buffer, u32 length, PTP2_HeaderFields_T *out);
// Writes the 34 header octets; 0 when the buffer is shorter.
int PTP2_Wire_writeHeader(u8 *buffer, u32 length, const PTP2_HeaderFields_T *in);

// A 10-octet Timestamp at the offset: 1 when it lies inside the length.
int PTP2_Wire_readTimestamp(const u8 *buffer, u32 length, u32 offset, PTP2_Time_T *t);
int PTP2_Wire_writeTimestamp(u8 *buffer, u32 length, u32 offset, const PTP2_Time_T *t);

// A PortIdentity at the offset, the port number converted to host order.
int PTP2_Wire_readPortIdentity(const u8 *buffer, u32 length, u32 offset, PTP2_PORT_IDENTITY *out);
int PTP2_Wire_writePortIdentity(u8 *buffer, u32 length, u32 offset, const PTP2_PORT_IDENTITY *in);

// Announce body: 1 when the 64 octets are there.
int PTP2_Wire_readAnnounce(const u8 *buffer, u32 length, PTP2_AnnounceFields_T *out);
int PTP2_Wire_writeAnnounce(u8 *buffer, u32 length, const PTP2_AnnounceFields_T *in);

// Single header fields of a buffer known to hold the 34 header octets.
inline u8 PTP2_Wire_messageType(const u8 *header) { return header[PTP2_OFFSET(PTP2_HEADER, trans_and_type)] & 0x0F; }
inline u8 PTP2_Wire_transportSpecific(const u8 *header)
{
    return header[PTP2_OFFSET(PTP2_HEADER, trans_and_type)] >> 4;
}
inline u8 PTP2_Wire_versionPTP(const u8 *header) { return header[PTP2_OFFSET(PTP2_HEADER, rsvd_and_version)] & 0x0F; }
inline u16 PTP2_Wire_messageLength(const u8 *header)
{
    return PTP2_Wire_get16(header + PTP2_OFFSET(PTP2_HEADER, message_length));
}
inline u8 PTP2_Wire_domainNumber(const u8 *header) { return header[PTP2_OFFSET(PTP2_HEADER, domain_number)]; }
inline u8 PTP2_Wire_flags0(const u8 *header) { return header[PTP2_OFFSET(PTP2_HEADER, flag_field)]; }
inline u8 PTP2_Wire_flags1(const u8 *header) { return header[PTP2_OFFSET(PTP2_HEADER, flag_field) + 1]; }
inline u16 PTP2_Wire_sequenceId(const u8 *header) { return PTP2_Wire_get16(header + PTP2_OFFSET(PTP2_HEADER, sequence_id)); }
inline i64 PTP2_Wire_correctionField(const u8 *header)
{
    return (i64)PTP2_Wire_get64(header + PTP2_OFFSET(PTP2_HEADER, correction_field));
}
inline void PTP2_Wire_setCorrectionField(u8 *header, i64 value)
{
    PTP2_Wire_put64(header + PTP2_OFFSET(PTP2_HEADER, correction_field), (u64)value);
}
inline const u8 *PTP2_Wire_sourceClockIdentity(const u8 *header)
{
    return header + PTP2_OFFSET(PTP2_HEADER, port_identity);
}
inline u16 PTP2_Wire_sourcePortNumber(const u8 *header)
{
    return PTP2_Wire_get16(header + PTP2_OFFSET(PTP2_HEADER, port_identity) + PTP2_OFFSET(PTP2_PORT_IDENTITY, port));
}
inline i8 PTP2_Wire_logMessageInterval(const u8 *header)
{
    return (i8)header[PTP2_OFFSET(PTP2_HEADER, log_message_interval)];
}

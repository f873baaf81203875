/*
 * Converts PTP messages between octets in a buffer and host-order structures, for the common
 * header, the Announce body, timestamps and port identities. Each function checks its pointers and
 * the length first and returns 0 before it has changed anything, else it does all its work and
 * returns 1. The header and Announce functions check the length of the whole message part once,
 * then call the timestamp and port identity functions with the same buffer and length. Announce
 * covers the body only, so a caller handles the 34 header octets with a separate header call. No
 * state is kept between calls.
 */
#include "ptp2_wire.h"

#include "ptp2_time.h"

#include <cstring>

namespace {

// The sum offset + size is never formed, because it could wrap in 32 bits: offset 0xFFFFFFFF with
// size 10 would give 9 and seem to fit. The first test also keeps length - offset from going below
// zero. With length 44 and offset 34, a size of 10 just fits and 11 does not.
bool fits(u32 length, u32 offset, u32 size) { return offset <= length && size <= length - offset; }

} // namespace

// Only the presence of the octets is checked. Version, type and messageLength are handed over as
// they stand in the message, so the caller must compare messageLength with the received length
// itself.
int PTP2_Wire_readHeader(const u8 *buffer, u32 length, PTP2_HeaderFields_T *out)
{
    if (!buffer || !out || length < PTP2_HEADER_LENGTH)
        return 0;
    out->transportSpecific = PTP2_Wire_transportSpecific(buffer);
    out->messageType = PTP2_Wire_messageType(buffer);
    out->versionPTP = PTP2_Wire_versionPTP(buffer);
    out->messageLength = PTP2_Wire_messageLength(buffer);
    out->domainNumber = PTP2_Wire_domainNumber(buffer);
    out->flags[0] = PTP2_Wire_flags0(buffer);
    out->flags[1] = PTP2_Wire_flags1(buffer);
    out->correctionField = PTP2_Wire_correctionField(buffer);
    // The result can be ignored, since the length test above already covers the whole header and
    // with it this field.
    PTP2_Wire_readPortIdentity(buffer, length, PTP2_OFFSET(PTP2_HEADER, port_identity), &out->sourcePortIdentity);
    out->sequenceId = PTP2_Wire_sequenceId(buffer);
    out->controlField = buffer[PTP2_OFFSET(PTP2_HEADER, control_field)];
    out->logMessageInterval = PTP2_Wire_logMessageInterval(buffer);
    return 1;
}

// messageLength is written from the caller's field and is not derived from length, which is only
// the room in the buffer.
int PTP2_Wire_writeHeader(u8 *buffer, u32 length, const PTP2_HeaderFields_T *in)
{
    if (!buffer || !in || length < PTP2_HEADER_LENGTH)
        return 0;
    // The type is masked so that it cannot spill into the upper four bits; the cast drops what
    // transportSpecific has above its own four. For example 1 and 0x0B give 0x1B.
    buffer[PTP2_OFFSET(PTP2_HEADER, trans_and_type)] = (u8)(in->transportSpecific << 4 | (in->messageType & 0x0F));
    buffer[PTP2_OFFSET(PTP2_HEADER, rsvd_and_version)] = in->versionPTP & 0x0F;
    PTP2_Wire_put16(buffer + PTP2_OFFSET(PTP2_HEADER, message_length), in->messageLength);
    buffer[PTP2_OFFSET(PTP2_HEADER, domain_number)] = in->domainNumber;
    // Reserved octets are set to zero here and below, so a reused buffer does not send old
    // contents.
    buffer[PTP2_OFFSET(PTP2_HEADER, reserved_1)] = 0;
    buffer[PTP2_OFFSET(PTP2_HEADER, flag_field)] = in->flags[0];
    buffer[PTP2_OFFSET(PTP2_HEADER, flag_field) + 1] = in->flags[1];
    PTP2_Wire_setCorrectionField(buffer, in->correctionField);
    std::memset(buffer + PTP2_OFFSET(PTP2_HEADER, reserved_2), 0, sizeof(PTP2_HEADER::reserved_2));
    PTP2_Wire_writePortIdentity(buffer, length, PTP2_OFFSET(PTP2_HEADER, port_identity), &in->sourcePortIdentity);
    PTP2_Wire_put16(buffer + PTP2_OFFSET(PTP2_HEADER, sequence_id), in->sequenceId);
    buffer[PTP2_OFFSET(PTP2_HEADER, control_field)] = in->controlField;
    buffer[PTP2_OFFSET(PTP2_HEADER, log_message_interval)] = (u8)in->logMessageInterval;
    return 1;
}

int PTP2_Wire_readTimestamp(const u8 *buffer, u32 length, u32 offset, PTP2_Time_T *t)
{
    if (!buffer || !t || !fits(length, offset, sizeof(PTP2_PKT_TIMESTAMP)))
        return 0;
    PTP2_Time_T_fromTimestamp(t, buffer + offset);
    return 1;
}

int PTP2_Wire_writeTimestamp(u8 *buffer, u32 length, u32 offset, const PTP2_Time_T *t)
{
    if (!buffer || !t || !fits(length, offset, sizeof(PTP2_PKT_TIMESTAMP)))
        return 0;
    PTP2_Time_T_toTimestamp(t, buffer + offset);
    return 1;
}

int PTP2_Wire_readPortIdentity(const u8 *buffer, u32 length, u32 offset, PTP2_PORT_IDENTITY *out)
{
    if (!buffer || !out || !fits(length, offset, sizeof(PTP2_PORT_IDENTITY)))
        return 0;
    // The clock identity is a plain octet string and is copied without any swap; only the port
    // number has a byte order.
    std::memcpy(out->clock_identity, buffer + offset, sizeof(PTP2_CLOCK_IDENTITY));
    out->port = PTP2_Wire_get16(buffer + offset + PTP2_OFFSET(PTP2_PORT_IDENTITY, port));
    return 1;
}

int PTP2_Wire_writePortIdentity(u8 *buffer, u32 length, u32 offset, const PTP2_PORT_IDENTITY *in)
{
    if (!buffer || !in || !fits(length, offset, sizeof(PTP2_PORT_IDENTITY)))
        return 0;
    std::memcpy(buffer + offset, in->clock_identity, sizeof(PTP2_CLOCK_IDENTITY));
    PTP2_Wire_put16(buffer + offset + PTP2_OFFSET(PTP2_PORT_IDENTITY, port), in->port);
    return 1;
}

int PTP2_Wire_readAnnounce(const u8 *buffer, u32 length, PTP2_AnnounceFields_T *out)
{
    if (!buffer || !out || length < PTP2_ANNOUNCE_LENGTH)
        return 0;
    PTP2_Wire_readTimestamp(buffer, length, PTP2_OFFSET(PTP2_ANNOUNCE_MSG, origin_timestamp), &out->originTimestamp);
    // The cast brings back the sign: the octets 0xFF 0xDB read as 65499 and become -37.
    out->currentUtcOffset = (i16)PTP2_Wire_get16(buffer + PTP2_OFFSET(PTP2_ANNOUNCE_MSG, current_utc_offset));
    out->grandmasterPriority1 = buffer[PTP2_OFFSET(PTP2_ANNOUNCE_MSG, grandmaster_priority1)];
    // The clock quality is a structure nested in the message, so its fields are found in two
    // steps: its own offset, then the field's offset within it.
    const u8 *q = buffer + PTP2_OFFSET(PTP2_ANNOUNCE_MSG, grandmaster_clock_quality);
    out->grandmasterClockClass = q[PTP2_OFFSET(PTP2_CLOCK_QUALITY, clock_class)];
    out->grandmasterClockAccuracy = q[PTP2_OFFSET(PTP2_CLOCK_QUALITY, clock_accuracy)];
    out->grandmasterOffsetScaledLogVariance = PTP2_Wire_get16(q + PTP2_OFFSET(PTP2_CLOCK_QUALITY, offset_scaled_log_variance));
    out->grandmasterPriority2 = buffer[PTP2_OFFSET(PTP2_ANNOUNCE_MSG, grandmaster_priority2)];
    std::memcpy(out->grandmasterIdentity, buffer + PTP2_OFFSET(PTP2_ANNOUNCE_MSG, grandmaster_identity),
                sizeof(PTP2_CLOCK_IDENTITY));
    out->stepsRemoved = PTP2_Wire_get16(buffer + PTP2_OFFSET(PTP2_ANNOUNCE_MSG, steps_removed));
    out->timeSource = buffer[PTP2_OFFSET(PTP2_ANNOUNCE_MSG, time_source)];
    return 1;
}

// Only body fields are written. The header octets in front stay as they are, so the two write
// calls may come in either order.
int PTP2_Wire_writeAnnounce(u8 *buffer, u32 length, const PTP2_AnnounceFields_T *in)
{
    if (!buffer || !in || length < PTP2_ANNOUNCE_LENGTH)
        return 0;
    PTP2_Wire_writeTimestamp(buffer, length, PTP2_OFFSET(PTP2_ANNOUNCE_MSG, origin_timestamp), &in->originTimestamp);
    PTP2_Wire_put16(buffer + PTP2_OFFSET(PTP2_ANNOUNCE_MSG, current_utc_offset), (u16)in->currentUtcOffset);
    buffer[PTP2_OFFSET(PTP2_ANNOUNCE_MSG, reserved)] = 0;
    buffer[PTP2_OFFSET(PTP2_ANNOUNCE_MSG, grandmaster_priority1)] = in->grandmasterPriority1;
    u8 *q = buffer + PTP2_OFFSET(PTP2_ANNOUNCE_MSG, grandmaster_clock_quality);
    q[PTP2_OFFSET(PTP2_CLOCK_QUALITY, clock_class)] = in->grandmasterClockClass;
    q[PTP2_OFFSET(PTP2_CLOCK_QUALITY, clock_accuracy)] = in->grandmasterClockAccuracy;
    PTP2_Wire_put16(q + PTP2_OFFSET(PTP2_CLOCK_QUALITY, offset_scaled_log_variance),
                    in->grandmasterOffsetScaledLogVariance);
    buffer[PTP2_OFFSET(PTP2_ANNOUNCE_MSG, grandmaster_priority2)] = in->grandmasterPriority2;
    std::memcpy(buffer + PTP2_OFFSET(PTP2_ANNOUNCE_MSG, grandmaster_identity), in->grandmasterIdentity,
                sizeof(PTP2_CLOCK_IDENTITY));
    PTP2_Wire_put16(buffer + PTP2_OFFSET(PTP2_ANNOUNCE_MSG, steps_removed), in->stepsRemoved);
    buffer[PTP2_OFFSET(PTP2_ANNOUNCE_MSG, time_source)] = in->timeSource;
    return 1;
}

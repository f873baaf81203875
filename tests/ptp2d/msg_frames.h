/*
 * Builds complete PTP version 2 frames as octet vectors from a FrameSpec, whose defaults describe
 * a unicast Sync from the identity that PTP2_Port_T has as its parent. A test changes only the
 * fields it cares about, then hands the result of frame() to the receive path or to pushStamp().
 */
#pragma once
// Frames as a peer would send them, written with the wire codec.
#include "ptp2_time.h"
#include "ptp2_wire.h"

#include <vector>

struct FrameSpec {
    u8 type = PTP2_MESSAGETYPE_SYNC;
    u16 length = 44;
    u8 flags0 = PTP2_FLAG0_UNICAST;
    u8 flags1 = 0;
    u16 seq = 1;
    PTP2_PORT_IDENTITY source = {{0xaa, 0xfd, 0x91, 0xff, 0xfe, 0x82, 0x25, 0x85}, 1};
    i64 correction = 0;
    i8 logInterval = 0x7F;
    u8 domain = 0;
    u8 transportSpecific = 0;
    PTP2_Time_T body{};             // the timestamp at octet 34
    PTP2_PORT_IDENTITY requesting{}; // octet 44 of responses
    u16 stepsRemoved = 0;            // Announce
};

inline std::vector<u8> frame(const FrameSpec &s)
{
    // Octets that no writer below touches stay zero.
    std::vector<u8> f(s.length, 0);
    PTP2_HeaderFields_T h{};
    h.transportSpecific = s.transportSpecific;
    h.messageType = s.type;
    h.versionPTP = 2;
    h.messageLength = s.length;
    h.domainNumber = s.domain;
    h.flags[0] = s.flags0;
    h.flags[1] = s.flags1;
    h.correctionField = s.correction;
    h.sourcePortIdentity = s.source;
    h.sequenceId = s.seq;
    h.controlField = 5;
    h.logMessageInterval = s.logInterval;
    PTP2_Wire_writeHeader(f.data(), (u32)f.size(), &h);
    PTP2_Wire_writeTimestamp(f.data(), (u32)f.size(), 34, &s.body);
    if (s.type == PTP2_MESSAGETYPE_DELAY_RESP || s.type == PTP2_MESSAGETYPE_PDELAY_RESP ||
        s.type == PTP2_MESSAGETYPE_PDELAY_RESP_FOLLOW_UP)
        PTP2_Wire_writePortIdentity(f.data(), (u32)f.size(), 44, &s.requesting);
    // stepsRemoved takes octets 61 and 62, so a frame shorter than 64 octets goes without it.
    if (s.type == PTP2_MESSAGETYPE_ANNOUNCE && f.size() >= 64)
        PTP2_Wire_put16(&f[61], s.stepsRemoved);
    return f;
}

/*
 * Provides both ends of a build-and-dissect check: it gives a port fixed values, lets the message
 * handler send eight frames into msgWorld().sent, and later compares a dissector's reading of them
 * with what was built. The port must be set up before the frames are built, and the handler must
 * be freshly initialised, since the check expects its sequence numbers to start at 1. The expected
 * values are written out again as text in the check, so a change to the inputs needs the same
 * change there. Frames are identified by position alone, which makes the sending order part of the
 * contract.
 */
#pragma once
// Every message type the message handler builds, in one exchange of a port
// set up with known values, and what a PTP dissector must read in them.
#include "msg_fake_port.h"
#include "msg_frames.h"
#include "pcap_tshark.h"

#include <map>
#include <string>
#include <vector>

namespace kvt_test {

// The port's values the frames carry.
inline void setUpBuilderPort(PTP2_Port_T &port)
{
    // Read back as clock identity 0x021122fffe334455 and source port 1 in all eight frames,
    // replies included.
    port.identity = {{0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55}, 1};
    port.domainNumber = 0;
    // Only the Announce carries this value as its message interval; the other seven are expected
    // to show 127.
    port.logAnnounceInterval = 1;
    port.announce.currentUtcOffset = 37;
    port.announce.grandmasterPriority1 = 128;
    port.announce.grandmasterClockClass = 248;
    port.announce.grandmasterClockAccuracy = 0xFE;
    port.announce.grandmasterOffsetScaledLogVariance = 0xFFFF;
    // Differs from priority1 (128), so that swapping the two fields on the wire would show up.
    port.announce.grandmasterPriority2 = 127;
    // Unlike the port's own identity, so an Announce that carried the wrong one of the two would
    // be noticed.
    const u8 gm[8] = {0xa2, 0xa9, 0x73, 0xff, 0xfe, 0x60, 0x7d, 0x19};
    std::memcpy(port.announce.grandmasterIdentity, gm, 8);
    port.announce.stepsRemoved = 1;
    port.announce.timeSource = 0xA0;
    // These three bits make up the second flag octet, 0x1c; with the unicast bit in the first
    // octet the Announce reads 0x041c.
    port.announceFlags1 = PTP2_FLAG1_UTC_OFFSET_VALID | PTP2_FLAG1_PTP_TIMESCALE | PTP2_FLAG1_TIME_TRACEABLE;
    port.delayAsymmetry = 0;
    // The Sync carries this time as its origin. The send stamp in buildAllFrames has other
    // nanoseconds (500000001), so the check can tell the Sync's time from the precise one in the
    // Follow_Up.
    msgWorld().now = timeOf(1797874042, 482719920);
}

// Sync, Follow_Up, Announce, Delay_Req, Pdelay_Req, then the replies to a
// Delay_Req and a Pdelay_Req of a peer: Delay_Resp, Pdelay_Resp and
// Pdelay_Resp_Follow_Up. They land in msgWorld().sent.
inline void buildAllFrames(PTP2_Port_T &port, PTP2_PTPMessages_T *m)
{
    // Has to be there before the Sync is sent, as the Follow_Up is built in the same call. It is
    // filed under our identity and sequence number 1, the first number a fresh handler uses.
    pushStamp(port.identity, 1, 1797874042, 500000001); // our Sync's send stamp
    PTP2_PTPMessages_T_txSync(m);                        // Sync + Follow_Up
    PTP2_PTPMessages_T_txAnnounce(m);
    PTP2_PTPMessages_T_txDelayReq(m);
    PTP2_PTPMessages_T_txPdelayReq(m);
    FrameSpec q;
    q.type = PTP2_MESSAGETYPE_DELAY_REQ;
    // Shows up as decimal 4660 in the Delay_Resp, which repeats the sequence number of the
    // request.
    q.seq = 0x1234;
    // The field counts nanoseconds times 65536: 0x28000 is 163840, and 163840 / 65536 = 2.5. The
    // check expects 2, the whole nanoseconds.
    q.correction = 0x28000; // 2.5 ns
    std::vector<u8> req = frame(q);
    // The arrival time of the request, filed under the identity and sequence number found in the
    // frame; it comes back as receiveTimestamp.
    pushStamp(req, 1797874043, 7);
    PTP2_PTPMessages_T_txDelayResp(m, req.data(), &port.master);
    FrameSpec pq = q;
    pq.type = PTP2_MESSAGETYPE_PDELAY_REQ;
    pq.length = 54;
    // Decimal 17185. Being different from the Delay_Req's number, it also keeps the stamps of the
    // two requests apart.
    pq.seq = 0x4321;
    std::vector<u8> preq = frame(pq);
    pushStamp(preq, 1797874044, 8);
    // A Pdelay_Resp reuses the request's sequence number, so its send stamp is filed under our
    // identity with 0x4321. The 8 ns of arrival belong in the Pdelay_Resp, the 9 ns of sending in
    // its follow-up.
    pushStamp(port.identity, 0x4321, 1797874044, 9); // our Pdelay_Resp's send stamp
    PTP2_PTPMessages_T_txPdelayResp(m, preq.data(), &port.master);
}

// The whole exchange on a fresh stand-in port; the frames are in msgWorld().sent.
inline void buildAllFramesOnce()
{
    // Has to precede setUpBuilderPort, which sets the clock in this same world, and it keeps
    // earlier frames out of the eight.
    msgWorldReset();
    PTP2_Port_T port;
    PTP2_PTPMessages_T me{};
    setUpBuilderPort(port);
    PTP2_PTPMessages_T_init(&me, &port);
    buildAllFrames(port, &me);
    PTP2_PTPMessages_T_cleanup(&me);
}

// Event messages, types 0x00 to 0x03, go to port 319 and general ones to 320: a Sync (0x00) gives
// 319, an Announce (0x0b) gives 320.
inline u16 udpPortOf(u8 messageType) { return messageType <= PTP2_MESSAGETYPE_PDELAY_RESP ? 319 : 320; }

// The position in this list is the column in each row, so the dissector must be asked for exactly
// this list in this order.
inline const std::vector<std::string> kBuiltFields = {
    "ptp.v2.messagetype",         "ptp.v2.versionptp",
    "ptp.v2.messagelength",       "ptp.v2.domainnumber",
    "ptp.v2.flags",               "ptp.v2.correction.ns",
    "ptp.v2.clockidentity",       "ptp.v2.sourceportid",
    "ptp.v2.sequenceid",          "ptp.v2.controlfield",
    "ptp.v2.logmessageperiod",    "ptp.v2.majorsdoid",
    "udp.dstport",                "_ws.malformed",
    "_ws.expert.message",
    // bodies
    "ptp.v2.sdr.origintimestamp.seconds", "ptp.v2.sdr.origintimestamp.nanoseconds",
    "ptp.v2.fu.preciseorigintimestamp.seconds", "ptp.v2.fu.preciseorigintimestamp.nanoseconds",
    "ptp.v2.dr.receivetimestamp.seconds", "ptp.v2.dr.receivetimestamp.nanoseconds",
    "ptp.v2.dr.requestingsourceportidentity", "ptp.v2.dr.requestingsourceportid",
    "ptp.v2.pdrq.origintimestamp.seconds", "ptp.v2.pdrs.requestreceipttimestamp.nanoseconds",
    "ptp.v2.pdrs.requestingportidentity", "ptp.v2.pdrs.requestingsourceportid",
    "ptp.v2.pdfu.responseorigintimestamp.nanoseconds", "ptp.v2.pdfu.requestingportidentity",
    "ptp.v2.an.origintimestamp.seconds", "ptp.v2.an.origincurrentutcoffset",
    "ptp.v2.an.priority1", "ptp.v2.an.grandmasterclockclass",
    "ptp.v2.an.grandmasterclockaccuracy", "ptp.v2.an.grandmasterclockvariance",
    "ptp.v2.an.priority2", "ptp.v2.an.grandmasterclockidentity",
    "ptp.v2.an.localstepsremoved", "ptp.v2.timesource",
    "ptp.v2.flags.utcreasonable", "ptp.v2.flags.timescale", "ptp.v2.flags.timetraceable",
    "ptp.v2.flags.frequencytraceable", "ptp.v2.flags.li61", "ptp.v2.flags.unicast", "ptp.v2.flags.twostep",
};


// The differences between what the dissector read (rows of kBuiltFields, in
// the order buildAllFrames sends) and what the frames were built to carry.
inline std::vector<std::string> checkBuiltFrames(const std::vector<std::vector<std::string>> &rows)
{
    std::vector<std::string> diffs;
    // With any other count the positions no longer tell which message a row is, so nothing further
    // is compared.
    if (rows.size() != 8) {
        diffs.push_back("expected 8 PTP messages, tshark shows " + std::to_string(rows.size()));
        return diffs;
    }
    std::vector<std::map<std::string, std::string>> m(rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t i = 0; i < kBuiltFields.size() && i < rows[r].size(); ++i)
            m[r][kBuiltFields[i]] = rows[r][i];
    // A field that is missing from a row reads as an empty string, so it is reported as a
    // difference unless empty is what is wanted. Messages are numbered from 1 in the report.
    auto expect = [&](size_t r, const std::string &field, const std::string &want) {
        if (m[r][field] != want)
            diffs.push_back("message " + std::to_string(r + 1) + " " + field + ": tshark reads '" + m[r][field] +
                            "', built '" + want + "'");
    };
    // One entry per frame in sending order. In the flags, 0x0400 is unicast and 0x0200 two-step,
    // so the Sync and the Pdelay_Resp, which have a follow-up, show 0x0600.
    struct Want {
        const char *type, *length, *flags, *control, *interval, *port;
    } want[] = {
        {"0x00", "44", "0x0600", "0", "127", "319"}, // Sync
        {"0x08", "44", "0x0400", "2", "127", "320"}, // Follow_Up
        {"0x0b", "64", "0x041c", "5", "1", "320"},   // Announce
        {"0x01", "44", "0x0400", "1", "127", "319"}, // Delay_Req
        {"0x02", "54", "0x0400", "5", "127", "319"}, // Pdelay_Req
        {"0x09", "54", "0x0400", "3", "127", "320"}, // Delay_Resp
        {"0x03", "54", "0x0600", "5", "127", "319"}, // Pdelay_Resp
        {"0x0a", "54", "0x0400", "5", "127", "320"}, // Pdelay_Resp_Follow_Up
    };
    for (size_t r = 0; r < 8; ++r) {
        expect(r, "ptp.v2.messagetype", want[r].type);
        expect(r, "ptp.v2.versionptp", "2");
        expect(r, "ptp.v2.messagelength", want[r].length);
        expect(r, "ptp.v2.domainnumber", "0");
        expect(r, "ptp.v2.flags", want[r].flags);
        expect(r, "ptp.v2.flags.unicast", "1");
        expect(r, "ptp.v2.controlfield", want[r].control);
        expect(r, "ptp.v2.logmessageperiod", want[r].interval);
        expect(r, "ptp.v2.majorsdoid", "0x00");
        expect(r, "ptp.v2.clockidentity", "0x021122fffe334455");
        expect(r, "ptp.v2.sourceportid", "1");
        expect(r, "udp.dstport", want[r].port);
        // Empty means that the dissector raised no complaint about the frame.
        expect(r, "_ws.malformed", "");
        expect(r, "_ws.expert.message", "");
    }
    const size_t sync = 0, fu = 1, an = 2, dreq = 3, dresp = 5, presp = 6, pfu = 7;
    expect(sync, "ptp.v2.sequenceid", "1");
    expect(sync, "ptp.v2.sdr.origintimestamp.seconds", "1797874042");
    expect(sync, "ptp.v2.sdr.origintimestamp.nanoseconds", "482719920");
    expect(sync, "ptp.v2.flags.twostep", "1");
    expect(fu, "ptp.v2.sequenceid", "1");
    expect(fu, "ptp.v2.fu.preciseorigintimestamp.seconds", "1797874042");
    expect(fu, "ptp.v2.fu.preciseorigintimestamp.nanoseconds", "500000001");
    expect(an, "ptp.v2.an.origintimestamp.seconds", "1797874042");
    expect(an, "ptp.v2.an.origincurrentutcoffset", "37");
    expect(an, "ptp.v2.an.priority1", "128");
    expect(an, "ptp.v2.an.grandmasterclockclass", "248");
    expect(an, "ptp.v2.an.grandmasterclockaccuracy", "0xfe");
    expect(an, "ptp.v2.an.grandmasterclockvariance", "65535");
    expect(an, "ptp.v2.an.priority2", "127");
    expect(an, "ptp.v2.an.grandmasterclockidentity", "0xa2a973fffe607d19");
    expect(an, "ptp.v2.an.localstepsremoved", "1");
    expect(an, "ptp.v2.timesource", "0xa0");
    expect(an, "ptp.v2.flags.utcreasonable", "1");
    expect(an, "ptp.v2.flags.timescale", "1");
    expect(an, "ptp.v2.flags.timetraceable", "1");
    expect(an, "ptp.v2.flags.frequencytraceable", "0");
    expect(an, "ptp.v2.flags.li61", "0");
    expect(dreq, "ptp.v2.sequenceid", "1");
    expect(dreq, "ptp.v2.correction.ns", "0");
    expect(dresp, "ptp.v2.sequenceid", "4660");
    expect(dresp, "ptp.v2.correction.ns", "2");
    expect(dresp, "ptp.v2.dr.receivetimestamp.seconds", "1797874043");
    expect(dresp, "ptp.v2.dr.receivetimestamp.nanoseconds", "7");
    // This is the default source of FrameSpec, which buildAllFrames leaves alone; a new default
    // there has to be repeated in the three checks of this identity.
    expect(dresp, "ptp.v2.dr.requestingsourceportidentity", "0xaafd91fffe822585");
    expect(dresp, "ptp.v2.dr.requestingsourceportid", "1");
    expect(presp, "ptp.v2.sequenceid", "17185");
    expect(presp, "ptp.v2.pdrs.requestreceipttimestamp.nanoseconds", "8");
    expect(presp, "ptp.v2.pdrs.requestingportidentity", "0xaafd91fffe822585");
    expect(pfu, "ptp.v2.pdfu.responseorigintimestamp.nanoseconds", "9");
    expect(pfu, "ptp.v2.pdfu.requestingportidentity", "0xaafd91fffe822585");
    return diffs;
}

} // namespace kvt_test

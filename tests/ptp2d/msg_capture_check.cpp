// Reads a capture of a real PTP exchange (pcap, Ethernet/IPv4/UDP) and checks
// that our header and body readers see in every PTP frame what tshark's
// dissector sees, and that the frame analyser and the message handler take
// the exchange as a unicast slave of that master would: the Announces, every
// Sync paired with its Follow_Up (t1 as tshark reads it), every Delay_Resp
// answering the slave's own Delay_Req (t4 as tshark reads it).
//
//   msg_capture_check CAPTURE.pcap SLAVE_IPV4
// Exit code 0 when everything agrees, 1 otherwise (with the differences).
#include "kvt_log.h"
#include "debug_capture.h"
#include "msg_fake_port.h"
#include "pcap_tshark.h"
#include "ptp2_time.h"

#include <arpa/inet.h>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

const char *const kvt_program_name = "kvt_test";

namespace {

struct Packet {
    int number; // frame number in the capture, from 1
    u64 seconds;
    u32 micros;
    // IPv4 source address in host byte order, so it compares directly with the converted command
    // line argument.
    u32 source;
    // The UDP payload only, as long as the UDP length says, which may be more than messageLength.
    std::vector<u8> ptp;
};

// Every UDP datagram to port 319 or 320, in capture order.
bool readPcap(const char *path, std::vector<Packet> *out)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields no octets and is turned down by the size test below.
    std::vector<u8> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is tested first, since the rest of the condition and the link type read inside the
    // 24-octet file header.
    if (all.size() < 24 || all[0] != 0xd4 || all[1] != 0xc3 || all[2] != 0xb2 || all[3] != 0xa1) {
        std::fprintf(stderr, "%s: not a little-endian microsecond pcap file\n", path);
        return false;
    }
    // Widens each octet before shifting, so a top octet of 0x80 or more does not run into the sign
    // of an int. It does not check bounds; callers make sure that four octets follow.
    auto le32 = [&](size_t at) { return (u32)all[at] | (u32)all[at + 1] << 8 | (u32)all[at + 2] << 16 | (u32)all[at + 3] << 24; };
    if (le32(20) != 1) {
        std::fprintf(stderr, "%s: link type %u, expected Ethernet\n", path, le32(20));
        return false;
    }
    int number = 0;
    // Each record is a 16-octet header and then the captured octets; the body moves the position
    // itself. Fewer than 16 octets left end the loop.
    for (size_t at = 24; at + 16 <= all.size();) {
        u32 sec = le32(at), usec = le32(at + 4), caplen = le32(at + 8);
        at += 16;
        // Compares with what is left instead of adding to the position, so a huge length cannot
        // wrap. A record cut off at the end stops the reading, and the packets before it are kept.
        if (caplen > all.size() - at)
            break;
        const u8 *f = &all[at];
        at += caplen;
        // Counted before any filter, because the number has to match tshark's frame.number, which
        // counts every frame of the capture.
        ++number;
        // 42 octets are the smallest Ethernet, IPv4 and UDP headers together. Octets 12 and 13
        // hold the EtherType (0x0800 for IPv4), and octet 23 is the IP protocol, 17 for UDP.
        if (caplen < 14 + 20 + 8 || f[12] != 0x08 || f[13] != 0x00 || f[23] != 17)
            continue;
        // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 octets.
        u32 ihl = (f[14] & 0x0F) * 4u;
        // Options can make the IP header longer than the 20 octets assumed above; with 24 octets,
        // 46 must have been captured.
        if (caplen < 14 + ihl + 8)
            continue;
        const u8 *udp = f + 14 + ihl;
        u16 dport = (u16)(udp[2] << 8 | udp[3]);
        u16 ulen = (u16)(udp[4] << 8 | udp[5]);
        // The UDP length includes its own 8 octets. A 44-octet Sync has 52, so 14 + 20 + 52 = 86
        // octets must be present. Cutting at this length also leaves out padding at the end of the
        // Ethernet frame.
        if ((dport != 319 && dport != 320) || ulen < 8 || 14 + ihl + ulen > caplen)
            continue;
        Packet p;
        p.number = number;
        p.seconds = sec;
        p.micros = usec;
        p.source = (u32)f[26] << 24 | (u32)f[27] << 16 | (u32)f[28] << 8 | f[29];
        p.ptp.assign(udp + 8, udp + ulen);
        out->push_back(std::move(p));
    }
    return true;
}

// Each key that ours() can set must be listed here, or its value would be compared with an empty
// string. frame.number is there only to match rows with packets.
const std::vector<std::string> kFields = {
    "frame.number",
    "ptp.v2.messagetype",
    "ptp.v2.versionptp",
    "ptp.v2.messagelength",
    "ptp.v2.domainnumber",
    "ptp.v2.flags",
    "ptp.v2.correction.ns",
    "ptp.v2.clockidentity",
    "ptp.v2.sourceportid",
    "ptp.v2.sequenceid",
    "ptp.v2.controlfield",
    "ptp.v2.logmessageperiod",
    "ptp.v2.sdr.origintimestamp.seconds",
    "ptp.v2.sdr.origintimestamp.nanoseconds",
    "ptp.v2.fu.preciseorigintimestamp.seconds",
    "ptp.v2.fu.preciseorigintimestamp.nanoseconds",
    "ptp.v2.dr.receivetimestamp.seconds",
    "ptp.v2.dr.receivetimestamp.nanoseconds",
    "ptp.v2.dr.requestingsourceportidentity",
    "ptp.v2.dr.requestingsourceportid",
    "ptp.v2.an.origincurrentutcoffset",
    "ptp.v2.an.priority1",
    "ptp.v2.an.grandmasterclockclass",
    "ptp.v2.an.grandmasterclockaccuracy",
    "ptp.v2.an.grandmasterclockvariance",
    "ptp.v2.an.priority2",
    "ptp.v2.an.grandmasterclockidentity",
    "ptp.v2.an.localstepsremoved",
    "ptp.v2.timesource",
};

// Pads with zeros to the given number of digits in lower case, as tshark prints: 0x0b with two
// digits gives "0x0b". The longest use, 16 digits, fits the buffer easily.
std::string hex(u64 v, int digits)
{
    char b[32];
    std::snprintf(b, sizeof b, "0x%0*" PRIx64, digits, v);
    return b;
}
std::string dec(long long v) { return std::to_string(v); }
// Takes the first octet as the most significant, so the hexadecimal number reads in the order of
// the octets on the wire.
u64 identity64(const u8 *id)
{
    u64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | id[i];
    return v;
}

// What our readers make of one frame, in tshark's notation.
std::map<std::string, std::string> ours(const std::vector<u8> &f)
{
    // Only keys set here are compared later, so a part that a reader refuses is left out and not
    // filled with zeros.
    std::map<std::string, std::string> m;
    PTP2_HeaderFields_T h{};
    if (!PTP2_Wire_readHeader(f.data(), (u32)f.size(), &h))
        return m;
    m["ptp.v2.messagetype"] = hex(h.messageType, 2);
    m["ptp.v2.versionptp"] = dec(h.versionPTP);
    m["ptp.v2.messagelength"] = dec(h.messageLength);
    m["ptp.v2.domainnumber"] = dec(h.domainNumber);
    // The first flag octet goes to the upper half: 0x06 and 0x00 become "0x0600".
    m["ptp.v2.flags"] = hex((u64)h.flags[0] << 8 | h.flags[1], 4);
    // The field is in units of 1/65536 ns, so the shift leaves whole nanoseconds: 0x28000 becomes
    // 2.
    m["ptp.v2.correction.ns"] = dec(h.correctionField >> 16);
    m["ptp.v2.clockidentity"] = hex(identity64(h.sourcePortIdentity.clock_identity), 16);
    m["ptp.v2.sourceportid"] = dec(h.sourcePortIdentity.port);
    m["ptp.v2.sequenceid"] = dec(h.sequenceId);
    m["ptp.v2.controlfield"] = dec(h.controlField);
    m["ptp.v2.logmessageperiod"] = dec(h.logMessageInterval);
    PTP2_Time_T t;
    // The body's timestamp starts at offset 34, right behind the header, in all the messages that
    // use this; only the field name differs.
    auto stamp = [&](const char *prefix) {
        if (PTP2_Wire_readTimestamp(f.data(), (u32)f.size(), 34, &t)) {
            m[std::string(prefix) + ".seconds"] = dec((long long)t.seconds_);
            m[std::string(prefix) + ".nanoseconds"] = dec(t.nanoseconds_);
        }
    };
    switch (h.messageType) {
    case PTP2_MESSAGETYPE_SYNC:
    case PTP2_MESSAGETYPE_DELAY_REQ: stamp("ptp.v2.sdr.origintimestamp"); break;
    case PTP2_MESSAGETYPE_FOLLOW_UP: stamp("ptp.v2.fu.preciseorigintimestamp"); break;
    case PTP2_MESSAGETYPE_DELAY_RESP: {
        stamp("ptp.v2.dr.receivetimestamp");
        PTP2_PORT_IDENTITY r;
        // 44 is the 34 octets of the header plus the 10 of the timestamp.
        if (PTP2_Wire_readPortIdentity(f.data(), (u32)f.size(), 44, &r)) {
            m["ptp.v2.dr.requestingsourceportidentity"] = hex(identity64(r.clock_identity), 16);
            m["ptp.v2.dr.requestingsourceportid"] = dec(r.port);
        }
        break;
    }
    case PTP2_MESSAGETYPE_ANNOUNCE: {
        PTP2_AnnounceFields_T a{};
        if (PTP2_Wire_readAnnounce(f.data(), (u32)f.size(), &a)) {
            m["ptp.v2.an.origincurrentutcoffset"] = dec(a.currentUtcOffset);
            m["ptp.v2.an.priority1"] = dec(a.grandmasterPriority1);
            m["ptp.v2.an.grandmasterclockclass"] = dec(a.grandmasterClockClass);
            m["ptp.v2.an.grandmasterclockaccuracy"] = hex(a.grandmasterClockAccuracy, 2);
            m["ptp.v2.an.grandmasterclockvariance"] = dec(a.grandmasterOffsetScaledLogVariance);
            m["ptp.v2.an.priority2"] = dec(a.grandmasterPriority2);
            m["ptp.v2.an.grandmasterclockidentity"] = hex(identity64(a.grandmasterIdentity), 16);
            m["ptp.v2.an.localstepsremoved"] = dec(a.stepsRemoved);
            m["ptp.v2.timesource"] = hex(a.timeSource, 2);
        }
        break;
    }
    // Other types, such as Signaling, are compared by their header alone.
    default: break;
    }
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    // A bad command line gives 2, which keeps it apart from the 1 of a capture that does not pass.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CAPTURE.pcap SLAVE_IPV4\n", argv[0]);
        return 2;
    }
    in_addr slaveAddr{};
    if (inet_pton(AF_INET, argv[2], &slaveAddr) != 1)
        return 2;
    const u32 slave = ntohl(slaveAddr.s_addr);
    std::vector<Packet> packets;
    if (!readPcap(argv[1], &packets))
        return 1;
    auto rows = kvt_test::tsharkFields(argv[1], kFields);
    std::map<int, std::map<std::string, std::string>> theirs;
    for (const auto &row : rows) {
        std::map<std::string, std::string> m;
        for (size_t i = 0; i < kFields.size() && i < row.size(); ++i)
            m[kFields[i]] = row[i];
        // Keyed by frame number, since tshark's rows and our packets need not line up by index.
        theirs[std::atoi(m["frame.number"].c_str())] = m;
    }

    int failures = 0;
    // Counts and carries on, so one run lists all the differences it meets.
    auto fail = [&](int frame, const std::string &what) {
        std::fprintf(stderr, "frame %d: %s\n", frame, what.c_str());
        ++failures;
    };

    // 1. Field by field against the dissector.
    for (const Packet &p : packets) {
        auto t = theirs.find(p.number);
        if (t == theirs.end()) {
            fail(p.number, "tshark shows no PTP message");
            continue;
        }
        // Looking up a field that tshark did not report gives an empty string, which then counts
        // as a difference.
        for (const auto &[field, value] : ours(p.ptp))
            if (t->second[field] != value)
                fail(p.number, field + ": ours " + value + ", tshark " + t->second[field]);
    }

    // 2. The exchange through the analyser and the handler, as the slave.
    msgWorldReset();
    DebugCapture debug;
    // With INFO lines masked out, a frame that is taken normally logs nothing, so the checks below
    // can treat any line as a failure.
    PTP2_Debug_setMask(PTP2_DBG_WARNING | PTP2_DBG_CATEGORY_MASK);
    PTP2_Port_T port;
    port.state = PTP2_STATE_SLAVE;
    bool haveSlave = false, haveMaster = false;
    // A first pass learns who the two sides are, so the port knows its own identity and its master
    // before the analyser sees a frame.
    for (const Packet &p : packets) {
        PTP2_HeaderFields_T h{};
        if (!PTP2_Wire_readHeader(p.ptp.data(), (u32)p.ptp.size(), &h))
            continue;
        // Whatever does not come from the slave's address is taken as the master's, so the capture
        // should hold one exchange between two hosts.
        PTP2_PORT_IDENTITY &who = p.source == slave ? port.identity : port.parent;
        bool &seen = p.source == slave ? haveSlave : haveMaster;
        // The first readable frame of each side settles its identity; later ones leave it alone.
        if (!seen)
            who = h.sourcePortIdentity, seen = true;
        // The interval of the last Announce wins and is in force from the start of the second
        // pass.
        port.logAnnounceInterval = h.messageType == PTP2_MESSAGETYPE_ANNOUNCE ? h.logMessageInterval
                                                                              : port.logAnnounceInterval;
    }
    if (!haveSlave || !haveMaster) {
        std::fprintf(stderr, "the capture lacks frames of the %s\n", haveSlave ? "master" : "slave");
        return 1;
    }
    PTP2_FrameAnalyser_T analyser{};
    PTP2_FrameAnalyser_T_init(&analyser, &port);
    int syncs = 0, followUps = 0, announces = 0, delayResps = 0, grants = 0;
    // Each entry keeps a copy of the offset update, so it can be compared after the replay with
    // tshark's reading of that Follow_Up.
    std::vector<std::pair<int, OffsetUpdate>> expectedT1; // frame of the Follow_Up
    std::vector<int> expectedT4;                          // frame of the Delay_Resp
    for (const Packet &p : packets) {
        PTP2_HeaderFields_T h{};
        if (!PTP2_Wire_readHeader(p.ptp.data(), (u32)p.ptp.size(), &h))
            continue;
        // The TSU stamps every event frame as it passes.
        if (h.messageType <= PTP2_MESSAGETYPE_PDELAY_RESP)
            pushStamp(h.sourcePortIdentity, h.sequenceId, p.seconds, p.micros * 1000u);
        // Moves the fake clock along with the capture. Microseconds become nanoseconds: 999999 *
        // 1000 still fits 32 bits.
        msgWorld().now = timeOf(p.seconds, p.micros * 1000u);
        if (p.source == slave) {
            // The slave's own requests: the handler is the one that sent them.
            if (h.messageType == PTP2_MESSAGETYPE_DELAY_REQ)
                analyser.messages_.delay_req_sequence_id_ = h.sequenceId;
            // The slave's frames are not analysed, since they would be discarded as sent by the
            // port itself. Their stamps and the Delay_Req number noted above are what the master's
            // answer needs.
            continue;
        }
        // Sizes before the call, so each case can demand that this frame added exactly one entry.
        size_t offsets = port.offsets.size(), delays = port.delays.size(), durationStarts = port.durationStarts.size();
        debug.take();
        PTP2_Message msg = receivedFrame(p.ptp);
        int handed = PTP2_FrameAnalyser_T_analyse(&analyser, &msg);
        std::vector<std::string> lines = debug.take();
        switch (h.messageType) {
        case PTP2_MESSAGETYPE_SIGNALING:
            // ptp4l answers each REQUEST with a GRANT of its own: each one
            // must start a renewal timer here.
            ++grants;
            if (handed != 1 || !lines.empty() || port.durationStarts.size() != durationStarts + 1)
                fail(p.number, "GRANT not applied" + (lines.empty() ? "" : ": " + lines[0]));
            break;
        // No offset is expected yet; it comes with the Follow_Up, which brings the precise send
        // time.
        case PTP2_MESSAGETYPE_SYNC:
            ++syncs;
            if (handed != 1 || !lines.empty())
                fail(p.number, "Sync not taken" + (lines.empty() ? "" : ": " + lines[0]));
            break;
        case PTP2_MESSAGETYPE_FOLLOW_UP:
            ++followUps;
            // Judged by the one new offset; log lines are not held against it and only explain a
            // failure.
            if (handed != 1 || port.offsets.size() != offsets + 1)
                fail(p.number, "Follow_Up gave no offset" + (lines.empty() ? "" : ": " + lines[0]));
            else
                expectedT1.emplace_back(p.number, port.offsets.back());
            break;
        case PTP2_MESSAGETYPE_DELAY_RESP:
            ++delayResps;
            // Depends on the slave's Delay_Req having gone by earlier in the replay, so a capture
            // that begins between request and answer fails here.
            if (handed != 1 || port.delays.size() != delays + 1)
                fail(p.number, "Delay_Resp gave no path delay" + (lines.empty() ? "" : ": " + lines[0]));
            else
                expectedT4.push_back(p.number);
            break;
        case PTP2_MESSAGETYPE_ANNOUNCE:
            ++announces;
            if (handed != 1 || !lines.empty())
                fail(p.number, "Announce not taken" + (lines.empty() ? "" : ": " + lines[0]));
            break;
        default:
            if (handed != 1)
                fail(p.number, "not dispatched");
        }
    }
    // t1 and t4 went to the data sets as tshark reads them.
    for (const auto &[frame, u] : expectedT1) {
        auto &m = theirs[frame];
        if (dec((long long)u.t1.seconds_) != m["ptp.v2.fu.preciseorigintimestamp.seconds"] ||
            dec(u.t1.nanoseconds_) != m["ptp.v2.fu.preciseorigintimestamp.nanoseconds"])
            fail(frame, "t1 differs from the Follow_Up's preciseOriginTimestamp");
    }
    // Entry i belongs to delay i as long as each accepted Delay_Resp added exactly one delay,
    // which the case above demands.
    for (size_t i = 0; i < expectedT4.size(); ++i) {
        auto &m = theirs[expectedT4[i]];
        const DelayUpdate &u = port.delays[i];
        // Compared as decimal text, the form in which tshark delivered the fields.
        if (dec((long long)u.t4.seconds_) != m["ptp.v2.dr.receivetimestamp.seconds"] ||
            dec(u.t4.nanoseconds_) != m["ptp.v2.dr.receivetimestamp.nanoseconds"])
            fail(expectedT4[i], "t4 differs from the Delay_Resp's receiveTimestamp");
    }
    PTP2_FrameAnalyser_T_cleanup(&analyser);
    std::printf("%zu PTP frames; master sent %d GRANT, %d Announce, %d Sync, %d Follow_Up, %d Delay_Resp; "
                "%zu offsets, %zu path delays; %d differences\n",
                packets.size(), grants, announces, syncs, followUps, delayResps, port.offsets.size(),
                port.delays.size(), failures);
    // Without one of these types a part of the exchange was never exercised, so the run fails even
    // with no differences.
    if (!grants || !announces || !syncs || !followUps || !delayResps) {
        std::fprintf(stderr, "the capture is missing a message type\n");
        return 1;
    }
    // Reduced to 1, because an exit status keeps only the low 8 bits and 256 differences would
    // look like success.
    return failures ? 1 : 0;
}

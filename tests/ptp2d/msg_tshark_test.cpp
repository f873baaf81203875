// Frames our builders produce, read by tshark's PTP dissector: every field a
// peer reads must come out as we meant it, with no malformed or expert
// warning.
#include "kvt_log.h"
#include "debug_capture.h"
#include "msg_fake_port.h"
#include "msg_frames.h"
#include "pcap_tshark.h"

#include <gtest/gtest.h>

#include <map>

const char *const kvt_program_name = "kvt_test";

namespace {

class Tshark : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kvt_test::haveTshark())
            GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
        msgWorldReset();
        port.identity = {{0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55}, 1};
        port.domainNumber = 0;
        port.logAnnounceInterval = 1;
        port.announce.currentUtcOffset = 37;
        port.announce.grandmasterPriority1 = 128;
        port.announce.grandmasterClockClass = 248;
        port.announce.grandmasterClockAccuracy = 0xFE;
        port.announce.grandmasterOffsetScaledLogVariance = 0xFFFF;
        port.announce.grandmasterPriority2 = 127;
        const u8 gm[8] = {0xa2, 0xa9, 0x73, 0xff, 0xfe, 0x60, 0x7d, 0x19};
        std::memcpy(port.announce.grandmasterIdentity, gm, 8);
        port.announce.stepsRemoved = 1;
        port.announce.timeSource = 0xA0;
        port.announceFlags1 = PTP2_FLAG1_UTC_OFFSET_VALID | PTP2_FLAG1_PTP_TIMESCALE | PTP2_FLAG1_TIME_TRACEABLE;
        port.delayAsymmetry = 0;
        PTP2_PTPMessages_T_init(&me, &port);
        msgWorld().now = timeOf(1797874042, 482719920);
    }
    void TearDown() override { PTP2_PTPMessages_T_cleanup(&me); }

    // Every message type the handler builds, in one exchange.
    void buildAll()
    {
        PTP2_PTPMessages_T *m = &me;
        pushStamp(port.identity, 1, 1797874042, 500000001); // our Sync's send stamp
        PTP2_PTPMessages_T_txSync(m);                        // Sync + Follow_Up
        PTP2_PTPMessages_T_txAnnounce(m);
        PTP2_PTPMessages_T_txDelayReq(m);
        PTP2_PTPMessages_T_txPdelayReq(m);
        FrameSpec q;
        q.type = PTP2_MESSAGETYPE_DELAY_REQ;
        q.seq = 0x1234;
        q.correction = 0x28000; // 2.5 ns
        std::vector<u8> req = frame(q);
        pushStamp(req, 1797874043, 7);
        PTP2_PTPMessages_T_txDelayResp(m, req.data(), &port.master);
        FrameSpec pq = q;
        pq.type = PTP2_MESSAGETYPE_PDELAY_REQ;
        pq.length = 54;
        pq.seq = 0x4321;
        std::vector<u8> preq = frame(pq);
        pushStamp(preq, 1797874044, 8);
        pushStamp(port.identity, 0x4321, 1797874044, 9); // our Pdelay_Resp's send stamp
        PTP2_PTPMessages_T_txPdelayResp(m, preq.data(), &port.master);
    }

    PTP2_Port_T port;
    PTP2_PTPMessages_T me{};
};

const std::vector<std::string> kFields = {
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

std::map<std::string, std::string> named(const std::vector<std::string> &row)
{
    std::map<std::string, std::string> m;
    for (size_t i = 0; i < kFields.size() && i < row.size(); ++i)
        m[kFields[i]] = row[i];
    return m;
}

} // namespace

TEST_F(Tshark, DissectorReadsEveryMessageWeBuildAsMeant)
{
    buildAll();
    const std::vector<SentFrame> &sent = msgWorld().sent;
    ASSERT_EQ(sent.size(), 8u);
    std::string path = kvt_test::tempPath("kvt_msg_tshark");
    {
        kvt_test::PcapUdpWriter w(path);
        ASSERT_TRUE(w.ok());
        for (const SentFrame &f : sent) {
            u16 port = f.messageType <= PTP2_MESSAGETYPE_PDELAY_RESP ? 319 : 320;
            w.add(f.bytes.data(), f.bytes.size(), 0x0A4D0002, 0x0A4D0001, port, port);
        }
    }
    auto rows = kvt_test::tsharkFields(path, kFields);
    std::remove(path.c_str());
    ASSERT_EQ(rows.size(), sent.size());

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
    for (size_t i = 0; i < rows.size(); ++i) {
        auto m = named(rows[i]);
        SCOPED_TRACE("frame " + std::to_string(i + 1) + " " + m["ptp.v2.messagetype"]);
        EXPECT_EQ(m["ptp.v2.messagetype"], want[i].type);
        EXPECT_EQ(m["ptp.v2.versionptp"], "2");
        EXPECT_EQ(m["ptp.v2.messagelength"], want[i].length);
        EXPECT_EQ(m["ptp.v2.domainnumber"], "0");
        EXPECT_EQ(m["ptp.v2.flags"], want[i].flags);
        EXPECT_EQ(m["ptp.v2.flags.unicast"], "1");
        EXPECT_EQ(m["ptp.v2.controlfield"], want[i].control);
        EXPECT_EQ(m["ptp.v2.logmessageperiod"], want[i].interval);
        EXPECT_EQ(m["ptp.v2.majorsdoid"], "0x00");
        EXPECT_EQ(m["ptp.v2.clockidentity"], "0x021122fffe334455");
        EXPECT_EQ(m["ptp.v2.sourceportid"], "1");
        EXPECT_EQ(m["udp.dstport"], want[i].port);
        EXPECT_EQ(m["_ws.malformed"], "");
        EXPECT_EQ(m["_ws.expert.message"], "");
    }
    auto sync = named(rows[0]), fu = named(rows[1]), an = named(rows[2]), dreq = named(rows[3]),
         dresp = named(rows[5]), presp = named(rows[6]), pfu = named(rows[7]);
    EXPECT_EQ(sync["ptp.v2.sequenceid"], "1");
    EXPECT_EQ(sync["ptp.v2.sdr.origintimestamp.seconds"], "1797874042");
    EXPECT_EQ(sync["ptp.v2.sdr.origintimestamp.nanoseconds"], "482719920");
    EXPECT_EQ(sync["ptp.v2.flags.twostep"], "1");
    EXPECT_EQ(fu["ptp.v2.sequenceid"], "1");
    EXPECT_EQ(fu["ptp.v2.fu.preciseorigintimestamp.seconds"], "1797874042");
    EXPECT_EQ(fu["ptp.v2.fu.preciseorigintimestamp.nanoseconds"], "500000001");
    EXPECT_EQ(an["ptp.v2.an.origintimestamp.seconds"], "1797874042");
    EXPECT_EQ(an["ptp.v2.an.origincurrentutcoffset"], "37");
    EXPECT_EQ(an["ptp.v2.an.priority1"], "128");
    EXPECT_EQ(an["ptp.v2.an.grandmasterclockclass"], "248");
    EXPECT_EQ(an["ptp.v2.an.grandmasterclockaccuracy"], "0xfe");
    EXPECT_EQ(an["ptp.v2.an.grandmasterclockvariance"], "65535");
    EXPECT_EQ(an["ptp.v2.an.priority2"], "127");
    EXPECT_EQ(an["ptp.v2.an.grandmasterclockidentity"], "0xa2a973fffe607d19");
    EXPECT_EQ(an["ptp.v2.an.localstepsremoved"], "1");
    EXPECT_EQ(an["ptp.v2.timesource"], "0xa0");
    EXPECT_EQ(an["ptp.v2.flags.utcreasonable"], "1");
    EXPECT_EQ(an["ptp.v2.flags.timescale"], "1");
    EXPECT_EQ(an["ptp.v2.flags.timetraceable"], "1");
    EXPECT_EQ(an["ptp.v2.flags.frequencytraceable"], "0");
    EXPECT_EQ(an["ptp.v2.flags.li61"], "0");
    EXPECT_EQ(dreq["ptp.v2.sequenceid"], "1");
    EXPECT_EQ(dreq["ptp.v2.correction.ns"], "0");
    EXPECT_EQ(dresp["ptp.v2.sequenceid"], "4660");
    EXPECT_EQ(dresp["ptp.v2.correction.ns"], "2");
    EXPECT_EQ(dresp["ptp.v2.dr.receivetimestamp.seconds"], "1797874043");
    EXPECT_EQ(dresp["ptp.v2.dr.receivetimestamp.nanoseconds"], "7");
    EXPECT_EQ(dresp["ptp.v2.dr.requestingsourceportidentity"], "0xaafd91fffe822585");
    EXPECT_EQ(dresp["ptp.v2.dr.requestingsourceportid"], "1");
    EXPECT_EQ(presp["ptp.v2.sequenceid"], "17185");
    EXPECT_EQ(presp["ptp.v2.pdrs.requestreceipttimestamp.nanoseconds"], "8");
    EXPECT_EQ(presp["ptp.v2.pdrs.requestingportidentity"], "0xaafd91fffe822585");
    EXPECT_EQ(pfu["ptp.v2.pdfu.responseorigintimestamp.nanoseconds"], "9");
    EXPECT_EQ(pfu["ptp.v2.pdfu.requestingportidentity"], "0xaafd91fffe822585");
}

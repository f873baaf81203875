/*
 * Feeds hand-made PTP frames to the frame analyser and checks its verdict, its log lines and its
 * effect on a fake port. The fixture resets the shared message world, starts an analyser on that
 * port and empties the log capture, so each test sees only what it caused. A test builds a frame,
 * spoils it or changes the port, and passes it on. A result of 0 means the frame was refused, and
 * 1 means it was handed to a message handler, even if that handler then rejects it. The exact log
 * text shows which check or handler decided.
 */
#include "kvt_log.h"
#include "debug_capture.h"
#include "msg_fake_port.h"
#include "msg_frames.h"

#include <gtest/gtest.h>

#include <functional>

const char *const kvt_program_name = "kvt_test";

namespace {

class Analyser : public ::testing::Test {
protected:
    void SetUp() override
    {
        msgWorldReset();
        PTP2_Debug_setMask(PTP2_DBG_WARNING | PTP2_DBG_CATEGORY_MASK); // warnings and errors of every module
        PTP2_FrameAnalyser_T_init(&analyser, &port);
        // Drops whatever init logged, so the first take() of a test holds only the lines of that
        // test.
        debug.take();
    }
    // Runs even after a failed ASSERT in the test body, and while port still exists, to which the
    // analyser was given a pointer.
    void TearDown() override { PTP2_FrameAnalyser_T_cleanup(&analyser); }
    int analyse(const std::vector<u8> &bytes)
    {
        PTP2_Message msg = receivedFrame(bytes);
        return PTP2_FrameAnalyser_T_analyse(&analyser, &msg);
    }
    DebugCapture debug;
    PTP2_Port_T port;
    PTP2_FrameAnalyser_T analyser{};
};

// One row of the table: a change that makes a good frame unacceptable, and the complete log
// expected for it, in order.
struct Malformed {
    // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
    // digits and underscores.
    const char *name;
    // Gets the port as well, because some rows create a mismatch with its settings or identity
    // instead of a broken octet; WrongNetworkProtocol leaves the frame untouched.
    std::function<void(std::vector<u8> &, PTP2_Port_T &)> spoil;
    std::vector<std::string> lines;
};

std::vector<Malformed> malformedCases()
{
    // Shared by three rows: no octets, 33 octets (one less than the 34 of a header), and 44 octets
    // received whose messageLength claims only 33.
    const std::string tooShort = "FRM: Received frame discarded: frame to short";
    return {
        {"Empty", [](std::vector<u8> &f, PTP2_Port_T &) { f.clear(); }, {tooShort}},
        {"ThirtyThreeOctets", [](std::vector<u8> &f, PTP2_Port_T &) { f.resize(33); }, {tooShort}},
        {"LengthFieldBeyondReceived",
         [](std::vector<u8> &f, PTP2_Port_T &) { PTP2_Wire_put16(&f[2], 45); },
         {"FRM: Received frame discarded: messageLength 45 exceeds the 44 octets received"}},
        {"LengthFieldHuge",
         [](std::vector<u8> &f, PTP2_Port_T &) { PTP2_Wire_put16(&f[2], 0xFFFF); },
         {"FRM: Received frame discarded: messageLength 65535 exceeds the 44 octets received"}},
        {"LengthFieldBelowHeader", [](std::vector<u8> &f, PTP2_Port_T &) { PTP2_Wire_put16(&f[2], 33); }, {tooShort}},
        {"VersionOne", [](std::vector<u8> &f, PTP2_Port_T &) { f[1] = 0x01; },
         {"FRM: Received frame discarded: versionPTP unequal"}},
        {"VersionThree", [](std::vector<u8> &f, PTP2_Port_T &) { f[1] = 0x03; },
         {"FRM: Received frame discarded: versionPTP unequal"}},
        {"WrongDomain", [](std::vector<u8> &f, PTP2_Port_T &) { f[4] = 3; },
         {"FRM: Received Frame discarded: domainNumber unequal"}},
        {"NoUnicastFlag", [](std::vector<u8> &f, PTP2_Port_T &) { f[6] &= ~PTP2_FLAG0_UNICAST; },
         {"FRM: Received Frame discarded: Unicast flag not set"}},
        {"ManagementWithoutUnicastFlag",
         [](std::vector<u8> &f, PTP2_Port_T &) {
             f[0] = PTP2_MESSAGETYPE_MANAGEMENT;
             f[6] = 0;
         },
         {"FRM: Received Frame discarded: Unicast flag not set"}},
        {"WrongNetworkProtocol", [](std::vector<u8> &, PTP2_Port_T &p) { p.transportProtocol = PTP2_IEEE_802_3; },
         {"FRM: Received Frame discarded: wrong network protocol"}},
        {"OwnClockOwnPort",
         [](std::vector<u8> &f, PTP2_Port_T &p) {
             // Offset 20 is the sourcePortIdentity. Clock and port number both match here, hence
             // two lines and a discard; with only the clock matching, the frame is still
             // dispatched, as OwnClockFromAnotherPort shows.
             PTP2_Wire_writePortIdentity(f.data(), (u32)f.size(), 20, &p.identity);
         },
         {"FRM: message was requested from same clock",
          "FRM: Received frame discarded: message was sent from the same clock and the same port"}},
        {"MessageTypeFour", [](std::vector<u8> &f, PTP2_Port_T &) { f[0] = 0x04; },
         {"FRM: Received Frame discarded: messageType undefined"}},
        {"MessageTypeFifteen", [](std::vector<u8> &f, PTP2_Port_T &) { f[0] = 0x0F; },
         {"FRM: Received Frame discarded: messageType undefined"}},
    };
}

class MalformedHeader : public Analyser, public ::testing::WithParamInterface<Malformed> {};

// Every rejected frame is freed with exactly its one line; the frame is a
// heap block of the received size, so the sanitizer build catches any read
// past it.
TEST_P(MalformedHeader, IsDiscardedWithItsLine)
{
    FrameSpec s;
    std::vector<u8> f = frame(s);
    // The port is the one the analyser was started on, so a setting changed here must take effect
    // without a new init.
    GetParam().spoil(f, port);
    EXPECT_EQ(analyse(f), 0);
    EXPECT_EQ(debug.take(), GetParam().lines);
    // A refused frame must not reach the data sets either, so no offset update may have been
    // recorded.
    EXPECT_TRUE(port.offsets.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedHeader, ::testing::ValuesIn(malformedCases()),
                         [](const ::testing::TestParamInfo<Malformed> &i) { return std::string(i.param.name); });

} // namespace

TEST_F(Analyser, DescriptorWithoutBufferIsRefused)
{
    PTP2_Message msg;
    PTP2_Message_T_init(&msg);
    EXPECT_EQ(PTP2_FrameAnalyser_T_analyse(&analyser, &msg), 0);
    EXPECT_EQ(PTP2_FrameAnalyser_T_analyse(&analyser, nullptr), 0);
    // Nothing drains the capture between the two calls, so the count of 2 is one line for the
    // empty descriptor and one for the null pointer.
    EXPECT_EQ(debug.count("FRM: data_ptr or payload_ptr_ = NULL -> no data available"), 2);
}

// A PTP length that claims more than the buffer holds is not believed.
TEST_F(Analyser, PtpLengthBeyondTheBufferIsRefused)
{
    PTP2_Message msg = receivedFrame(frame(FrameSpec{}));
    // The octets and their messageLength stay correct; only the descriptor contradicts itself, by
    // a single octet.
    msg.ptp_length_ = msg.buffer_length_ + 1;
    EXPECT_EQ(PTP2_FrameAnalyser_T_analyse(&analyser, &msg), 0);
    EXPECT_EQ(debug.take(), std::vector<std::string>{"FRM: Received frame discarded: frame to short"});
}

// Exactly a header passes the analyser and meets the handler's own minimum.
TEST_F(Analyser, BareHeaderReachesTheHandlerWhichJudgesItsLength)
{
    FrameSpec s;
    // 34 is the smallest length the analyser accepts. The result is 1 although the handler
    // discards the frame, because it reports the dispatch and not the outcome.
    s.length = 34;
    EXPECT_EQ(analyse(frame(s)), 1);
    EXPECT_EQ(debug.take(), std::vector<std::string>{"PTP MSG: Received sync discarded: Frame length too small"});
}

// Octets after messageLength (a padded Sync of a version 1 device) are
// ignored: the Sync is handled as its 44 octets.
TEST_F(Analyser, PaddingAfterMessageLengthIsIgnored)
{
    FrameSpec s;
    // A two-step Sync is kept until its Follow_Up comes, which leaves a stored message to inspect
    // after the call.
    s.flags0 |= PTP2_FLAG0_TWO_STEP;
    std::vector<u8> f = frame(s);
    // Appends 80 zero octets while messageLength still says 44, so the stored length shows which
    // of the two was used.
    f.resize(124, 0);
    EXPECT_EQ(analyse(f), 1);
    ASSERT_NE(analyser.messages_.last_received_sync_.ptp_header_, nullptr);
    EXPECT_EQ(analyser.messages_.last_received_sync_.ptp_length_, 44u);
}

TEST_F(Analyser, OwnClockFromAnotherPortIsLoggedAndDispatched)
{
    FrameSpec s;
    s.source = port.identity;
    // Must differ from the port's own number, or the frame would be discarded as in the
    // OwnClockOwnPort row.
    s.source.port = 2;
    EXPECT_EQ(analyse(frame(s)), 1);
    EXPECT_EQ(debug.take(), (std::vector<std::string>{
                                "FRM: message was requested from same clock",
                                "FRM: message was sent from the same clock but from a port other than the port that "
                                "has requested the message"}));
}

TEST_F(Analyser, ManagementIsFreedWithOneLine)
{
    // The line about the received frame does not show under the mask of SetUp, so the level goes
    // to INFO, limited to the analyser's category to keep other modules out.
    PTP2_Debug_setMask(PTP2_DBG_INFO | PTP2_CAT_FRM_ANALYSER);
    FrameSpec s;
    s.type = PTP2_MESSAGETYPE_MANAGEMENT;
    s.length = 54;
    EXPECT_EQ(analyse(frame(s)), 0);
    EXPECT_EQ(debug.take(), (std::vector<std::string>{"FRM: Frame received on port 1",
                                                      "FRM: Management message freed: management not available"}));
}

struct V1Case {
    u32 mode;
    u8 transportSpecific;
    u32 protocol;
    bool noted;
};

class V1Detection : public Analyser, public ::testing::WithParamInterface<V1Case> {};

TEST_P(V1Detection, OnlyAutomaticModeNotesAVersion1Peer)
{
    port.v1Mode = GetParam().mode;
    port.transportProtocol = GetParam().protocol;
    FrameSpec s;
    s.transportSpecific = GetParam().transportSpecific;
    PTP2_Message msg = receivedFrame(frame(s));
    // Port and peer address must name the same protocol, or the frame would fall to the network
    // protocol check. That is why this test fills the descriptor itself instead of calling
    // analyse().
    msg.peer_address_.network_protocol_ = (u16)GetParam().protocol;
    PTP2_FrameAnalyser_T_analyse(&analyser, &msg);
    EXPECT_EQ(port.v1Noted, GetParam().noted ? 1 : 0);
}

// The first row meets all three conditions: automatic mode, transportSpecific 1 and UDP over IPv4.
// Every other row breaks exactly one of them.
INSTANTIATE_TEST_SUITE_P(Cases, V1Detection,
                         ::testing::Values(V1Case{PTP2_V1_MODE_AUTO, 1, PTP2_UDP_IPV4, true},
                                           V1Case{PTP2_V1_MODE_AUTO, 0, PTP2_UDP_IPV4, false},
                                           V1Case{PTP2_V1_MODE_ON, 1, PTP2_UDP_IPV4, false},
                                           V1Case{PTP2_V1_MODE_OFF, 1, PTP2_UDP_IPV4, false},
                                           V1Case{PTP2_V1_MODE_AUTO, 1, PTP2_IEEE_802_3, false}));

// Each defined messageType reaches its handler: the handler's own length line
// proves it (every frame here is one octet short of its minimum).
TEST_F(Analyser, DispatchesEveryMessageTypeToItsHandler)
{
    struct {
        u8 type;
        u16 minimum;
        u8 mechanism;
        const char *line;
    } table[] = {
        {PTP2_MESSAGETYPE_SYNC, 44, PTP2_E2E, "PTP MSG: Received sync discarded: Frame length too small"},
        {PTP2_MESSAGETYPE_DELAY_REQ, 44, PTP2_E2E, "PTP MSG: Received delay request discarded: Frame length too small"},
        {PTP2_MESSAGETYPE_PDELAY_REQ, 54, PTP2_P2P, "PTP MSG: Received delay request discarded: Frame length too small"},
        {PTP2_MESSAGETYPE_PDELAY_RESP, 54, PTP2_P2P, "PTP MSG: Received pdelay response discarded: Frame length too small"},
        {PTP2_MESSAGETYPE_DELAY_RESP, 54, PTP2_E2E, "PTP MSG: Received delay response discarded: Frame length too small"},
        {PTP2_MESSAGETYPE_PDELAY_RESP_FOLLOW_UP, 54, PTP2_P2P,
         "PTP MSG: Received pdelay response follow up discarded: Frame length too small"},
        {PTP2_MESSAGETYPE_ANNOUNCE, 64, PTP2_E2E, "PTP MSG: Received announce discarded: Frame length too small"},
    };
    for (auto &row : table) {
        // Peer delay messages run under P2P and the others under E2E, so that the length is the
        // only thing left to object to.
        port.delayMechanism = row.mechanism;
        FrameSpec s;
        s.type = row.type;
        // For example 44 becomes 43 and 64 becomes 63, still above the analyser's own 34.
        // Pdelay_Req shares its text with Delay_Req, but its 53 octets would satisfy the Delay_Req
        // minimum of 44.
        s.length = (u16)(row.minimum - 1);
        EXPECT_EQ(analyse(frame(s)), 1) << row.line;
        EXPECT_EQ(debug.take(), std::vector<std::string>{row.line});
    }
    // The Follow_Up's short line is INFO.
    PTP2_Debug_setMask(PTP2_DBG_INFO | PTP2_CAT_PTP_MSG);
    FrameSpec s;
    s.type = PTP2_MESSAGETYPE_FOLLOW_UP;
    s.length = 43;
    EXPECT_EQ(analyse(frame(s)), 1);
    EXPECT_EQ(debug.take(), std::vector<std::string>{"PTP MSG: Received follow up discarded: Frame length too small"});
}

// Frames our builders produce, read by tshark's PTP dissector from a pcap
// file: every field a peer reads must come out as we meant it, with no
// malformed or expert warning.
#include "kvt_log.h"
#include "msg_built_frames.h"

#include <gtest/gtest.h>

const char *const kvt_program_name = "kvt_test";

TEST(Tshark, DissectorReadsEveryMessageWeBuildAsMeant)
{
    if (!kvt_test::haveTshark())
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    kvt_test::buildAllFramesOnce();

    std::string path = kvt_test::tempPath("kvt_msg_tshark");
    {
        kvt_test::PcapUdpWriter w(path);
        ASSERT_TRUE(w.ok());
        for (const SentFrame &f : msgWorld().sent) {
            u16 udp = kvt_test::udpPortOf(f.messageType);
            w.add(f.bytes.data(), f.bytes.size(), 0x0A4D0002, 0x0A4D0001, udp, udp);
        }
    }
    auto rows = kvt_test::tsharkFields(path, kvt_test::kBuiltFields);
    std::remove(path.c_str());
    EXPECT_EQ(kvt_test::checkBuiltFrames(rows), std::vector<std::string>{});
}

// The gateway ping: the echo request's bytes, the reply check, and a real
// exchange over this machine's loopback.
#include "kvtctrl.h"

#include <gtest/gtest.h>

#include "kvt_log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

const char *const kvt_program_name = "kvtctrl";

namespace {

TEST(Ping, ChecksumOfTheRfc1071Example)
{
    const u8 data[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(icmp_checksum(data, sizeof data), static_cast<u16>(~0xddf2 & 0xFFFF));
    const u8 odd[] = {0x01};
    EXPECT_EQ(icmp_checksum(odd, sizeof odd), 0xFEFF);
}

TEST(Ping, EchoRequestLayout)
{
    u8 p[PING_PACKET_LEN];
    ping_build_request(p, sizeof p, 0xBEEF);
    EXPECT_EQ(p[0], 8);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[4], 0xBE);
    EXPECT_EQ(p[5], 0xEF);
    EXPECT_EQ(p[6], 0);
    EXPECT_EQ(p[7], 0);
    for (int i = 16; i < PING_PACKET_LEN; ++i)
        EXPECT_EQ(p[i], i - 8) << i;
    // A packet with its checksum in place sums to zero.
    EXPECT_EQ(icmp_checksum(p, sizeof p), 0);
}

TEST(Ping, ReplyCheck)
{
    u8 reply[20 + 8] = {0x45};
    reply[20] = 0;           // echo reply
    reply[24] = 0x12;        // identifier
    reply[25] = 0x34;
    EXPECT_EQ(ping_check_reply(reply, sizeof reply, 0x1234), 1);
    EXPECT_EQ(ping_check_reply(reply, sizeof reply, 0x1235), 0);
    EXPECT_EQ(ping_check_reply(reply, sizeof reply - 1, 0x1234), 0); // short
    EXPECT_EQ(ping_check_reply(reply, 0, 0x1234), 0);
    reply[20] = 8; // our own request, seen on a raw socket
    EXPECT_EQ(ping_check_reply(reply, sizeof reply, 0x1234), 0);

    // The IP header length comes from the datagram: options move the ICMP part.
    u8 with_options[24 + 8] = {0x46};
    with_options[28] = 0x12;
    with_options[29] = 0x34;
    EXPECT_EQ(ping_check_reply(with_options, sizeof with_options, 0x1234), 1);
    EXPECT_EQ(ping_check_reply(with_options, 28, 0x1234), 0);
    u8 huge_ihl[20] = {0x4F}; // 60-byte header in a 20-byte datagram
    EXPECT_EQ(ping_check_reply(huge_ihl, sizeof huge_ihl, 0), 0);
}

bool raw_sockets_allowed()
{
    int fd = socket(AF_INET, SOCK_RAW, 1);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

TEST(Ping, LoopbackAnswers)
{
    if (!raw_sockets_allowed())
        GTEST_SKIP() << "no raw sockets here";
    EXPECT_EQ(ping_host("127.0.0.1", 500), 0);
}

TEST(Ping, NoAnswerWithinTheTimeOut)
{
    if (!raw_sockets_allowed())
        GTEST_SKIP() << "no raw sockets here";
    // A text that is no address sends nothing, so nothing can answer.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto t0 = std::chrono::steady_clock::now();
    int rc = ping_host("gateway.invalid", 200);
    auto took = std::chrono::steady_clock::now() - t0;
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -5);
    EXPECT_GE(took, std::chrono::milliseconds(190));
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_NE(err.find("ping: sendto failed"), std::string::npos);
}

} // namespace

// The UDP port interface on real sockets, in a network namespace of its own:
// what PTP2_PortItf_T_send puts on the wire comes back through the event
// and general sockets and the "receive" thread as frame-received events.
#include "clock_fake_tsu.h"
#include "ptp2_msg_services.h"
#include "ptp2_portitf.h"
#include "ptp2_queue.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

const char *const kvt_program_name = "kvt_test";

namespace {

// Holds copies, so the contents stay valid after the event they came from is freed.
struct Received {
    std::vector<u8> bytes;
    std::string peer;
};

// The next frame-received event, or nothing within two seconds.
bool nextFrame(Received *out)
{
    // A steady clock keeps the limit at two seconds even if the wall clock is changed. Events of
    // other kinds are freed and dropped on the way.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        PTP2_EnvEvent_T ev;
        if (PTP2_QS_pop(&ev)) {
            if (ev.code_ == PTP2_ENVEV_FRAME_RECEIVED) {
                out->bytes.assign(ev.message_.ptp_header_, ev.message_.ptp_header_ + ev.message_.ptp_length_);
                // The address may fill its array without a terminator, so the search for its end
                // is bounded.
                out->peer.assign(ev.message_.peer_address_.address_,
                                 strnlen(ev.message_.peer_address_.address_, PTP2_PORT_ADDRESS_TEXT));
                PTP2_EnvEvent_T_free(&ev);
                return true;
            }
            PTP2_EnvEvent_T_free(&ev);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Fills the message with 0xA5 and overwrites octet 0 with the type, so zero padding can be told
// from message content. The length must be at least 1.
void sendMessage(u8 type, u32 length, u8 flags, u16 protocol = PTP2_UDP_IPV4)
{
    u8 *buffer = PTP2_FrameBuffer_create(length);
    std::memset(buffer, 0xA5, length);
    buffer[0] = type;
    PTP2_Message msg;
    PTP2_Message_T_init(&msg);
    PTP2_Message_T_set(&msg, buffer, length, type, protocol, flags);
    std::strcpy(msg.peer_address_.address_, "127.0.0.1");
    msg.peer_address_.address_length_ = 9;
    PTP2_PortItf_T_send(1, &msg, 1);
    PTP2_Message_T_free(&msg);
}

class PortInterface : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!startStackInOwnNetns())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        Received r;
        // The stack and its event queue live on between tests, so frames left over from an earlier
        // test are removed first.
        while (nextFrameQuick(&r)) {
        }
    }
    // Drops other events until it finds a frame, and returns false as soon as the queue is empty
    // instead of waiting. The peer address is not filled in.
    static bool nextFrameQuick(Received *out)
    {
        PTP2_EnvEvent_T ev;
        while (PTP2_QS_pop(&ev)) {
            bool frame = ev.code_ == PTP2_ENVEV_FRAME_RECEIVED;
            if (frame)
                out->bytes.assign(ev.message_.ptp_header_, ev.message_.ptp_header_ + ev.message_.ptp_length_);
            PTP2_EnvEvent_T_free(&ev);
            if (frame)
                return true;
        }
        return false;
    }
};

TEST_F(PortInterface, PaddingAppliesToShortSyncAndDelayReqOnly)
{
    const struct {
        u8 type;
        u32 length;
        u8 flags;
        // The expected size on arrival. A padded message of 44 octets gains 80 zeros to reach 124;
        // from 124 on nothing is added.
        size_t wire;
    } cases[] = {
        {0, 44, PTP2_MESSAGE_FLAG_PAD, 124},  // Sync padded with zeros
        {1, 44, PTP2_MESSAGE_FLAG_PAD, 124},  // Delay_Req padded
        {1, 124, PTP2_MESSAGE_FLAG_PAD, 124}, // already long enough
        {1, 130, PTP2_MESSAGE_FLAG_PAD, 130},
        {0, 44, 0, 44},                       // no flag, no padding
        {8, 44, PTP2_MESSAGE_FLAG_PAD, 44},   // Follow_Up on 320, unpadded
        {9, 54, PTP2_MESSAGE_FLAG_PAD, 54},   // Delay_Resp
    };
    for (const auto &c : cases) {
        // Each frame is awaited before the next one is sent, so the order in which the event and
        // general sockets are served cannot mix up the cases.
        sendMessage(c.type, c.length, c.flags);
        Received r;
        ASSERT_TRUE(nextFrame(&r)) << (int)c.type << "/" << c.length;
        EXPECT_EQ(r.bytes.size(), c.wire) << (int)c.type << "/" << c.length;
        EXPECT_EQ(r.peer, "127.0.0.1");
        EXPECT_EQ(r.bytes[0], c.type);
        // For messages that are not padded the sizes are equal and the loop does not run.
        for (size_t i = c.length; i < r.bytes.size(); ++i) {
            ASSERT_EQ(r.bytes[i], 0) << "padding octet " << i;
        }
        EXPECT_EQ(r.bytes[c.length - 1], 0xA5) << "the message itself is unchanged";
    }
}

TEST_F(PortInterface, OtherProtocolsAreNotSent)
{
    sendMessage(0, 44, 0, PTP2_IEEE_802_3);
    sendMessage(0, 44, 0, 7);
    Received r;
    EXPECT_FALSE(nextFrameQuick(&r));
    // The frames would arrive through the receive thread, so an empty queue right after sending
    // proves little. The pause gives a wrongly sent frame time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(nextFrameQuick(&r));
}

TEST_F(PortInterface, LongDatagramsAreCutTo1000Octets)
{
    // A plain socket sends the datagram, bypassing PTP2_PortItf_T_send. As sendto reports all 1500
    // octets sent, the cut to 1000 must happen on the receiving side.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(PTP2_GENERAL_PORT);
    inet_aton("127.0.0.1", &to.sin_addr);
    std::vector<u8> big(1500, 0x5A);
    ASSERT_EQ(sendto(s, big.data(), big.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 1500);
    close(s);
    Received r;
    ASSERT_TRUE(nextFrame(&r));
    EXPECT_EQ(r.bytes.size(), 1000u);
}

} // namespace

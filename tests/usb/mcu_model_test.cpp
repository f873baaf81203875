// The board's microcontroller model on its own: what it takes, what it
// refuses, and what it notices.
#include "mcu_board_link.h"
#include "mcu_model.h"

#include "kvt_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<u8>;

// Drives mcu_model directly through handle(), with the requests a client would send and no socket
// between. call() builds a request and leaves the reply bytes in out_; open_claimed(), write() and
// read() are the usual steps on top of it. A handle must be opened and claimed before packets are
// written or replies read. The model starts with a 12-bit DAC at 2048.
class Model : public ::testing::Test {
protected:
    Model() : model_(options()) {}

    static mcu_model_options options()
    {
        mcu_model_options o;
        o.dac_bits = 12;
        o.dac = 2048;
        return o;
    }

    // Returns the model's result: a handle, a byte count or 0 on success, a negative errno on
    // failure. out_ is cleared first, so it holds only the reply to the latest call. A pid of 0
    // stands for this process; tests pass another one to act as a different client.
    int call(u32 op, int handle, int value, const bytes &data = {}, int size = 0, int timeout_ms = 0,
             pid_t pid = 0)
    {
        out_.clear();
        return model_.handle(mcu_make_request(op, handle, value, size, timeout_ms), data.data(), data.size(), pid ? pid : getpid(), out_);
    }

    int open_claimed(pid_t pid = 0)
    {
        int h = call(MCU_OP_OPEN, 0, 0, {}, 0, 0, pid);
        // EXPECT rather than ASSERT, because the fatal form can only be used in functions
        // returning void.
        EXPECT_GT(h, 0);
        EXPECT_EQ(call(MCU_OP_CLAIM, h, 0, {}, 0, 0, pid), 0);
        return h;
    }

    int write(int h, u8 cmd, bytes payload = {})
    {
        // The payload is padded with zeros to the fixed size, so tests name only the bytes that
        // matter and each packet is 12 bytes long.
        payload.resize(TSU_USB_PAYLOAD_SIZE);
        tsu_usb_packet p = tsu_usb_make_packet(cmd, payload.data(), payload.size());
        const u8 *raw = reinterpret_cast<const u8 *>(&p);
        return call(MCU_OP_BULK_WRITE, h, TSU_USB_EP_OUT, bytes(raw, raw + sizeof p));
    }

    // The default size of 2 fits the DAC and UTC offset replies.
    int read(int h, int size = 2, int timeout_ms = 100) { return call(MCU_OP_BULK_READ, h, TSU_USB_EP_IN, {}, size, timeout_ms); }

    mcu_model model_;
    std::vector<u8> out_;
};

TEST_F(Model, DescribesTheConfiguredDevice)
{
    ASSERT_EQ(call(MCU_OP_DESCRIBE, 0, 0), 0);
    ASSERT_EQ(out_.size(), sizeof(mcu_descriptor));
    mcu_descriptor d;
    memcpy(&d, out_.data(), sizeof d);
    EXPECT_EQ(d.vendor, TSU_USB_VENDOR_ID);
    EXPECT_EQ(d.product, TSU_USB_PRODUCT_ID);
}

TEST_F(Model, KeepsWhatTheCommandsSet)
{
    int h = open_claimed();
    EXPECT_EQ(write(h, TSU_CMD_START), 12);
    // Not high byte first as the DAC value is: 05 00 must give code 5. In the next two packets 07
    // FB is 2043, and FF DB is 65499, or -37 as a signed 16-bit number.
    write(h, TSU_CMD_IRIG_SETTINGS, {0x05, 0x00});
    write(h, TSU_CMD_DAC_WRITE, {0x07, 0xFB});
    write(h, TSU_CMD_UTC_OFFSET_WRITE, {0xFF, 0xDB});
    write(h, TSU_CMD_IRIG_SYNC_TIME, {0x22, 0x0C, 0x01, 0x38, 0x1A, 0x03, 0x00, 0x07, 0x55, 0x14});
    mcu_state s = model_.state();
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.icode, 5);
    EXPECT_EQ(s.dac, 2043);
    EXPECT_EQ(s.utc_offset, -37);
    EXPECT_EQ(s.sync_count, 1u);
    EXPECT_EQ(bytes(s.sync_record, s.sync_record + 10),
              (bytes{0x22, 0x0C, 0x01, 0x38, 0x1A, 0x03, 0x00, 0x07, 0x55, 0x14}));

    // A read command only queues its reply; the bytes come with the bulk read that follows.
    write(h, TSU_CMD_DAC_READ);
    ASSERT_EQ(read(h), 2);
    EXPECT_EQ(out_, (bytes{0x07, 0xFB}));
    write(h, TSU_CMD_UTC_OFFSET_READ);
    ASSERT_EQ(read(h), 2);
    EXPECT_EQ(out_, (bytes{0xFF, 0xDB}));
}

TEST_F(Model, ClampsTheDacToItsWidth)
{
    int h = open_claimed();
    // 0xFFFF is limited to 4095 at 12 bits, kept at 16 bits, and cut to 255 as soon as the width
    // becomes 8, without a new write. A width of 17 is refused.
    write(h, TSU_CMD_DAC_WRITE, {0xFF, 0xFF});
    EXPECT_EQ(model_.state().dac, 4095);
    std::string reply;
    ASSERT_EQ(model_.command("dac-bits 16", reply), 0);
    write(h, TSU_CMD_DAC_WRITE, {0xFF, 0xFF});
    EXPECT_EQ(model_.state().dac, 0xFFFF);
    ASSERT_EQ(model_.command("dac-bits 8", reply), 0);
    EXPECT_EQ(model_.state().dac, 255); // a narrower DAC holds what it can
    EXPECT_NE(model_.command("dac-bits 17", reply), 0);
}

TEST_F(Model, IgnoresABadChecksumAndAShortTransfer)
{
    int h = open_claimed();
    tsu_usb_packet p = tsu_usb_make_packet(TSU_CMD_DAC_WRITE);
    p.payload[0] = 0x01; // the checksum no longer holds
    const u8 *raw = reinterpret_cast<const u8 *>(&p);
    // The transfer itself succeeds, so the full count comes back even though the command is
    // dropped. The sender cannot tell from the result; only the counters in the state show it.
    EXPECT_EQ(call(MCU_OP_BULK_WRITE, h, TSU_USB_EP_OUT, bytes(raw, raw + 12)), 12);
    EXPECT_EQ(call(MCU_OP_BULK_WRITE, h, TSU_USB_EP_OUT, bytes{0x39, 0x05}), 2);
    mcu_state s = model_.state();
    EXPECT_EQ(s.bad_checksum, 1u);
    EXPECT_EQ(s.bad_size, 1u);
    EXPECT_EQ(s.dac, 2048);
    EXPECT_FALSE(s.started);
    // An endpoint other than the OUT one is an error of the request, unlike a bad packet.
    EXPECT_EQ(call(MCU_OP_BULK_WRITE, h, 0x03, bytes(raw, raw + 12)), -EINVAL);
}

TEST_F(Model, NoticesAPacketBeforeTheReplyIsRead)
{
    int h = open_claimed();
    write(h, TSU_CMD_DAC_READ);
    // The DAC reply is still unread when this packet arrives, which counts as one interleaving.
    // After the reply has been read, further packets must leave the count at 1.
    write(h, TSU_CMD_IRIG_SYNC_TIME);
    EXPECT_EQ(model_.state().interleaved, 1u);
    read(h);
    write(h, TSU_CMD_DAC_READ);
    read(h);
    write(h, TSU_CMD_START);
    EXPECT_EQ(model_.state().interleaved, 1u);
}

TEST_F(Model, AReadWithoutAReplyTimesOut)
{
    int h = open_claimed();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read(h, 2, 150), -ETIMEDOUT);
    // The read must wait out its whole timeout, not return at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    write(h, TSU_CMD_DAC_READ);
    // The reply waits on the main IN endpoint, so reading the auxiliary one times out and leaves
    // it pending.
    EXPECT_EQ(call(MCU_OP_BULK_READ, h, TSU_USB_EP_IN_AUX, {}, 2, 50), -ETIMEDOUT);
    std::string reply;
    // From here on commands get no reply, but one already pending stays. Hence the first read
    // succeeds and only the second times out.
    model_.command("silent 1", reply);
    write(h, TSU_CMD_DAC_READ);
    EXPECT_EQ(read(h, 2, 50), 2); // the reply of before
    EXPECT_EQ(read(h, 2, 50), -ETIMEDOUT);
}

TEST_F(Model, AClaimIsExclusiveUntilItsOwnerIsGone)
{
    int a = open_claimed();
    int b = call(MCU_OP_OPEN, 0, 0);
    EXPECT_EQ(call(MCU_OP_CLAIM, b, 0), -EBUSY);
    // The value of a claim is the interface number, and only 0 is accepted here.
    EXPECT_EQ(call(MCU_OP_CLAIM, b, 1), -EINVAL);
    EXPECT_EQ(call(MCU_OP_RELEASE, a, 0), 0);
    EXPECT_EQ(call(MCU_OP_CLAIM, b, 0), 0);

    // A claim of a process that ended without closing does not block.
    pid_t child = fork();
    // _exit() skips the exit handlers the child inherited from the test program. waitpid() then
    // reaps it, so its pid no longer exists even as a zombie.
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    int c = call(MCU_OP_OPEN, 0, 0, {}, 0, 0, child);
    // Closing b also ends its claim, which lets c claim in the dead child's name. d can then claim
    // although c was neither released nor closed.
    EXPECT_EQ(call(MCU_OP_CLOSE, b, 0), 0);
    EXPECT_EQ(call(MCU_OP_CLAIM, c, 0, {}, 0, 0, child), 0);
    int d = call(MCU_OP_OPEN, 0, 0);
    EXPECT_EQ(call(MCU_OP_CLAIM, d, 0), 0);
}

TEST_F(Model, AResetEndsEveryHandleAndDropsPendingReplies)
{
    int h = open_claimed();
    write(h, TSU_CMD_DAC_READ);
    EXPECT_EQ(call(MCU_OP_RESET, h, 0), 0);
    // After a reset the old handle gives -ENODEV, and a client must open and claim again. The DAC
    // reply queued before the reset must not reach the new handle.
    EXPECT_EQ(write(h, TSU_CMD_START), -ENODEV);
    int fresh = open_claimed();
    EXPECT_EQ(read(fresh, 2, 20), -ETIMEDOUT);
    EXPECT_EQ(model_.state().resets, 1u);
}

TEST_F(Model, ADetachedDeviceIsGone)
{
    int h = open_claimed();
    std::string reply;
    ASSERT_EQ(model_.command("detach", reply), 0);
    // While the device is detached every request gives -ENODEV. Once it is attached again the old
    // handle gives -EBADF instead.
    EXPECT_EQ(call(MCU_OP_DESCRIBE, 0, 0), -ENODEV);
    EXPECT_EQ(call(MCU_OP_OPEN, 0, 0), -ENODEV);
    EXPECT_EQ(write(h, TSU_CMD_START), -ENODEV);
    ASSERT_EQ(model_.command("attach", reply), 0);
    EXPECT_EQ(write(h, TSU_CMD_START), -EBADF); // the old handle died with the device
    EXPECT_GT(call(MCU_OP_OPEN, 0, 0), 0);
}

TEST_F(Model, StateTextForTools)
{
    std::string reply;
    ASSERT_EQ(model_.command("state", reply), 0);
    EXPECT_NE(reply.find("dac 2048\n"), std::string::npos);
    EXPECT_NE(reply.find("dac_bits 12\n"), std::string::npos);
    // A single value is returned bare, while "state" gives one "name value" pair per line.
    ASSERT_EQ(model_.command("dac", reply), 0);
    EXPECT_EQ(reply, "2048\n");
    EXPECT_NE(model_.command("frobnicate", reply), 0);
}

// A stand-in for the board process's control socket: answers "ok" to each
// command line and keeps them.
class FakeBoardControl {
public:
    // The socket is bound and listening before the thread starts, so a client can connect as soon
    // as the constructor returns. The path must fit sun_path with its terminating zero.
    explicit FakeBoardControl(const std::string &path) : path_(path)
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, path.c_str());
        fd_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(bind(fd_.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd_.get(), 8), 0);
        thread_ = std::thread([this] {
            for (;;) {
                kvt_unique_fd c(accept(fd_.get(), nullptr, nullptr));
                if (!c)
                    return;
                char buf[128] = {};
                // Each connection carries one command line, taken with a single recv() of at most
                // 127 bytes.
                ssize_t n = recv(c.get(), buf, sizeof buf - 1, 0);
                if (n <= 0)
                    return; // the test's wake-up at the end
                {
                    // lines() is called from the test's thread while this one may be adding.
                    std::lock_guard lock(mutex_);
                    lines_.emplace_back(buf, static_cast<size_t>(n));
                }
                // MSG_NOSIGNAL keeps a client that has already hung up from ending the test
                // program with SIGPIPE.
                send(c.get(), "ok\n", 3, MSG_NOSIGNAL);
            }
        });
    }
    ~FakeBoardControl()
    {
        // Wake the accept with an empty connection, then let the thread end.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, path_.c_str());
        kvt_unique_fd c(socket(AF_UNIX, SOCK_STREAM, 0));
        connect(c.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        c.reset();
        // Closing the empty connection made recv() return 0, which ends the loop. The join must
        // come before the members the thread uses are destroyed.
        thread_.join();
        unlink(path_.c_str());
    }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::string path_;
    kvt_unique_fd fd_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

TEST(BoardLink, DacValuesAndJournalLinesReachTheBoard)
{
    char tmpl[] = "/tmp/mcu_board_link_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/kvt_board";
    {
        // The order of declaration matters: the model's callbacks hold a reference to link, and
        // link talks to board. Leaving the block destroys them in reverse, so nothing is called
        // after its end.
        FakeBoardControl board(path);
        mcu_board_link link(path);
        mcu_model_options o;
        o.on_dac = [&link](u16 v) { link.post_dac(v); };
        o.on_journal = [&link](const std::string &line) { link.post_note(line); };
        mcu_model model(o);
        // The model posts its power-up DAC value while it is being built. Flushing here lets that
        // line reach the board before the write below.
        ASSERT_TRUE(link.flush(2000));
        std::vector<u8> out;
        int h = model.handle(mcu_make_request(MCU_OP_OPEN, 0, 0), nullptr, 0, getpid(), out);
        u8 payload[2] = {0x07, 0xFB};
        tsu_usb_packet p = tsu_usb_make_packet(TSU_CMD_DAC_WRITE, payload, 2);
        model.handle(mcu_make_request(MCU_OP_BULK_WRITE, h, TSU_USB_EP_OUT), reinterpret_cast<const u8 *>(&p),
                     sizeof p, getpid(), out);
        ASSERT_TRUE(link.flush(2000));
        auto lines = board.lines();
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines.front(), "tsu-set dac=2048\n"); // the power-up value
        // Notes and DAC settings share one stream, so the settings are picked out before the last
        // one is checked: 07 FB is 2043.
        std::vector<std::string> dacs;
        for (auto &l : lines)
            if (l.rfind("tsu-set ", 0) == 0)
                dacs.push_back(l);
        EXPECT_EQ(dacs.back(), "tsu-set dac=2043\n");
        auto has = [&lines](const char *l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
        EXPECT_TRUE(has("note usb out ep=02 n=12 data=4f1907fb0000000000000000 sum=ok cmd=19\n"));
        EXPECT_TRUE(has("note usb cmd dac_write value=2043 dac=2043\n"));
        EXPECT_EQ(link.sent(), lines.size());
    }
    // Without a board everything is dropped, and nothing waits for it.
    mcu_board_link absent(path);
    absent.post_dac(100);
    absent.post_note("lost");
    EXPECT_TRUE(absent.flush(2000));
    EXPECT_EQ(absent.sent(), 0u);
    rmdir(tmpl);
}

} // namespace

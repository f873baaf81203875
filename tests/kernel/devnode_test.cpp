// The device nodes end to end: lib/kvt_dev against the board's node server,
// with tsudev behind /dev/tsudev and the FPGA model stamping.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "../tsudev/board_fixture.h"
#include "kvt_dev.h"
#include "kvt_dev_wire.h"
#include "ptp_krva_hw.h"

// Opens the driver's node through the kvt_dev calls and follows requests to the driver and back:
// results, errno values, readiness and journal entries. Stamps are pushed into the FPGA model and
// come out as records on a descriptor that select can wait on. Callers are varied from one thread
// to several threads on one descriptor, a forked process, and a raw socket client that gives a
// false pid. Tests that need the driver call load() first, since the node cannot be opened before
// that.
const char *const kvt_program_name = "kvt_test";

namespace kvt::board::test {
namespace {

class DevNode : public BoardFixture {
public:
    // Queues one stamp on the RX side. A failed ASSERT returns only from this helper, so the
    // calling test carries on.
    void push_rx(u16 seq, u32 sec = 10, u32 nsec = 200)
    {
        u8 id[8] = {0x00, 0x1B, 0x19, 0xFF, 0xFE, 0x00, 0x00, 0x01};
        ASSERT_TRUE(fpga().push_entry(false, FpgaModel::make_entry(sec, nsec, 2, id, 1, seq)));
    }
    // Returns false on a select error as well as on a timeout. The timeout is split into seconds
    // and microseconds: 3000 ms gives {3, 0} and 20 ms gives {0, 20000}.
    static bool readable(int fd, int timeout_ms)
    {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(fd, &r);
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        return select(fd + 1, &r, nullptr, nullptr, &tv) == 1;
    }
};

TEST_F(DevNode, OpenFailsBeforeTheDriverRegistersAndAfterItLeaves)
{
    errno = 0;
    EXPECT_EQ(kvt_dev_open(PTP_KRVA_HW_DEVICE, O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    load();
    int fd = kvt_dev_open(PTP_KRVA_HW_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kvt_dev_close(fd), 0);
    // An open file keeps the module busy and the board may handle the close a little later, so
    // rmmod has to wait for the count to reach zero.
    ASSERT_TRUE(wait_for([] { return chrdev_open_count(122) == 0; }));
    ASSERT_EQ(board().modules().rmmod("tsudev"), 0);
    EXPECT_EQ(kvt_dev_open(PTP_KRVA_HW_DEVICE, O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(DevNode, SelectFollowsTheRingAndReadDeliversRecords)
{
    load();
    int fd = kvt_dev_open(PTP_KRVA_HW_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd, 20));
    std::atomic<bool> woke{false};
    // The thread should already be blocked in select when the stamp arrives, which tests the
    // wake-up and not just the state found on entry. The sleep below gives it time to get there.
    std::thread waiter([&] { woke = readable(fd, 3000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    push_rx(0x1234);
    waiter.join();
    EXPECT_TRUE(woke);
    PTP2_TimeStamp_T rec[4];
    // The buffer has room for four records, but the read returns just the one waiting, 32 bytes
    // long.
    ASSERT_EQ(kvt_dev_read(fd, rec, sizeof rec), 32);
    EXPECT_EQ(rec[0].sequence_id_, 0x1234);
    // The record is 357 ns earlier than the pushed stamp, which borrows a second: 10 s 200 ns
    // becomes 9 s 999999843 ns.
    EXPECT_EQ(rec[0].timestamp_.seconds_, 9u);
    EXPECT_EQ(rec[0].timestamp_.nanoseconds_, 999999843u);
    EXPECT_FALSE(readable(fd, 20)); // empty again
    errno = 0;
    // An empty ring gives EAGAIN at once, although the descriptor was opened without O_NONBLOCK.
    EXPECT_EQ(kvt_dev_read(fd, rec, sizeof rec), -1);
    EXPECT_EQ(errno, EAGAIN);
    kvt_dev_close(fd);
}

TEST_F(DevNode, IoctlThroughTheNodeWithGoodAndBadPointers)
{
    load();
    int fd = kvt_dev_open(PTP_KRVA_HW_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    PTP2_Time_T t{};
    t.seconds_ = 1000;
    t.nanoseconds_ = 5;
    t.positive_ = 1;
    ASSERT_EQ(kvt_dev_ioctl(fd, TSU_IOC_SET_TIME, &t), 0);
    PTP2_Time_T now{};
    ASSERT_EQ(kvt_dev_ioctl(fd, TSU_IOC_GET_TIME, &now), 0);
    // Nanoseconds are not compared because the clock may have moved on since it was set.
    EXPECT_EQ(now.seconds_, 1000u);
    EXPECT_EQ(now.positive_, 1);
    // A page that is not there.
    void *hole = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(hole, MAP_FAILED);
    errno = 0;
    // GET_TIME fails while writing the result to the caller, SET_MAC_ID below while reading the
    // argument from it.
    EXPECT_EQ(kvt_dev_ioctl(fd, TSU_IOC_GET_TIME, hole), -1);
    EXPECT_EQ(errno, EFAULT);
    errno = 0;
    EXPECT_EQ(kvt_dev_ioctl(fd, TSU_IOC_SET_MAC_ID, hole), -1);
    EXPECT_EQ(errno, EFAULT);
    i16 off = 37;
    EXPECT_EQ(kvt_dev_ioctl(fd, TSU_IOC_SET_UTC_OFFSET, &off), 37); // a positive result passes through
    // The journal names the caller and holds the records in and out.
    auto j = board().journal().text();
    // Linux cuts comm to 15 characters, hence the trailing underscore. The command number encodes
    // a write of 2 bytes, the size of the i16.
    EXPECT_NE(j.find("comm=kernel_devnode_ cmd=0x40024518 arg=0x"), std::string::npos) << j;
    // The argument bytes are in memory order: 37 is 0x0025, stored little-endian as 25 00.
    EXPECT_NE(j.find("result=37 in=2500\n"), std::string::npos);
    EXPECT_NE(j.find("cmd=0x80104503 arg=0x"), std::string::npos);
    EXPECT_NE(j.find(" result=-14\n"), std::string::npos);
    munmap(hole, 4096);
    kvt_dev_close(fd);
}

TEST_F(DevNode, ThreadsSharingOneDescriptor)
{
    load();
    int fd = kvt_dev_open(PTP_KRVA_HW_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    std::atomic<int> bad{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; i++)
        ts.emplace_back([&, i] {
            for (int k = 0; k < 200; k++) {
                FPGA_VER_INFO info{};
                if (kvt_dev_ioctl(fd, TSU_IOC_GET_HWINFO, &info) != 0 || info.intf_version != 0x10)
                    bad++;
                // The argument is passed by value and comes back as the result. Each thread uses
                // its own number, so a reply delivered to the wrong thread shows up as a mismatch.
                if (kvt_dev_ioctl(fd, TSU_IOC_SET_SUBDOMAIN, static_cast<unsigned long>(i)) != i)
                    bad++;
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(bad, 0);
    kvt_dev_close(fd);
}

TEST_F(DevNode, AnotherProcessOpensSelectsAndReads)
{
    load();
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit so that it does not run the parent's fixture teardown or test
    // reporting. Its exit code tells the stage that failed: 2 for open or select, 3 for the data
    // read.
    if (child == 0) {
        int fd = kvt_dev_open(PTP_KRVA_HW_DEVICE, O_RDWR);
        char c = fd >= 0 ? 'o' : 'x';
        (void)!write(go[1], &c, 1);
        if (fd < 0 || !readable(fd, 3000))
            _exit(2);
        PTP2_TimeStamp_T rec[8];
        ssize_t n = kvt_dev_read(fd, rec, sizeof rec);
        _exit(n == 64 && rec[0].sequence_id_ == 7 && rec[1].sequence_id_ == 8 ? 0 : 3);
    }
    char c = 0;
    // Wait until the child has the device open before pushing any stamps.
    ASSERT_EQ(read(go[0], &c, 1), 1);
    ASSERT_EQ(c, 'o');
    push_rx(7);
    push_rx(8);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(go[0]);
    close(go[1]);
}

TEST_F(DevNode, RequestNamingAnotherProcessIsRefused)
{
    load();
    int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, node().c_str(), sizeof addr.sun_path - 1);
    // Talks to the node socket directly, because the request must carry a pid of the test's
    // choosing.
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    devwire::Request req{};
    req.magic = devwire::kMagic;
    req.op = devwire::OP_OPEN;
    req.pid = 1; // not us
    ASSERT_EQ(send(s, &req, sizeof req, 0), static_cast<ssize_t>(sizeof req));
    devwire::Reply reply{};
    ASSERT_EQ(recv(s, &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply.result, -EPERM);
    close(s);
}

TEST_F(DevNode, PlainFilesUseTheSystemCalls)
{
    int fd = kvt_dev_open("/dev/null", O_RDONLY);
    // KVT_DEVDIR points at the board's directory, which has no "null".
    EXPECT_EQ(fd, -1);
    // Without the variable the same path reaches the real /dev/null.
    unsetenv("KVT_DEVDIR");
    fd = kvt_dev_open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    char b[4];
    EXPECT_EQ(kvt_dev_read(fd, b, sizeof b), 0);
    EXPECT_EQ(kvt_dev_ioctl(fd, TSU_IOC_GET_DEBUG_VALUE, 0UL), -1); // a real ioctl on /dev/null
    EXPECT_EQ(kvt_dev_close(fd), 0);
}

} // namespace
} // namespace kvt::board::test

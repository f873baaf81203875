// The board kernel with a small driver of its own: module table, character
// device files with readiness, user copies into another process, the I/O
// window, the simulated CPU's exclusion of the interrupt handler.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "../tsudev/board_fixture.h"
#include "kvt_kernel.h"

// Runs the board kernel in the test process, with the fakedev driver linked in, and calls its
// module table, open files and interrupt line directly. Most cases load the driver, open it by
// major number, issue commands and then look at results or at the driver's global counters. Open
// files must be released before the module can be unloaded. Forked processes serve where a
// separate address space or an expected abort is needed.
const char *const kvt_program_name = "kvt_test";

KVT_MODULE_DECLARE(fakedev);
extern "C" {
extern int fakedev_inits, fakedev_fail_next, fakedev_irqs, fakedev_irq_in_critical;
unsigned long copy_from_user(void *to, const void *from, unsigned long n);
void *ioremap(unsigned long phys_addr, size_t size);
void iounmap(volatile void *addr);
u16 __raw_readw(const volatile void *addr);
}

namespace kvt::board::test {
namespace {

constexpr unsigned int kMajor = 200;
// These repeat the major and command numbers defined in fakedev.c and must change together with
// them.
constexpr unsigned int kPut = 0x4601, kHold = 0x4602;

class Kernel : public ::testing::Test {
public:
    void SetUp() override
    {
        // The driver's counters are globals and keep their values from one test to the next.
        fakedev_inits = 0;
        kernel_log_clear();
    }
    void TearDown() override
    {
        // Also covers a test that stopped early; otherwise the driver's major and interrupt would
        // remain registered for the next one.
        if (table.loaded("fakedev"))
            table.rmmod("fakedev");
    }
    // The 8021q entry has no init or exit function, so loading it only changes the table.
    ModuleTable table{{KVT_MODULE_ENTRY(fakedev), ModuleEntry{"8021q", nullptr, nullptr}}};
};

TEST_F(Kernel, ModuleTableLoadsOnceAndListsLikeProcModules)
{
    EXPECT_EQ(table.insmod("fakedev"), 0);
    EXPECT_EQ(table.insmod("fakedev"), -EEXIST);
    EXPECT_EQ(fakedev_inits, 1); // init not run again
    EXPECT_EQ(table.insmod("8021q"), 0);
    EXPECT_EQ(table.lsmod(), "8021q 16384 0 - Live 0xbf000000\nfakedev 16384 0 - Live 0xbf004000\n");
    EXPECT_EQ(table.insmod("nosuch"), -ENOENT);
    EXPECT_EQ(table.rmmod("8021q"), 0);
    EXPECT_EQ(table.rmmod("8021q"), -ENOENT);
    EXPECT_EQ(table.rmmod("fakedev"), 0);
    EXPECT_FALSE(chrdev_registered("fakedev"));
    EXPECT_EQ(kernel_log(), (std::vector<std::string>{"<6>fakedev: loaded", "<4>fakedev: unloaded"}));
}

TEST_F(Kernel, FailedInitLeavesTheModuleUnloaded)
{
    fakedev_fail_next = 1;
    EXPECT_EQ(table.insmod("fakedev"), -EIO);
    EXPECT_FALSE(table.loaded("fakedev"));
    EXPECT_EQ(table.insmod("fakedev"), 0);
    // One failed and one successful attempt.
    EXPECT_EQ(fakedev_inits, 2);
}

TEST_F(Kernel, OpenFileReadinessFollowsPoll)
{
    ASSERT_EQ(table.insmod("fakedev"), 0);
    std::shared_ptr<OpenFile> f;
    ASSERT_EQ(OpenFile::open(kMajor, 2, 0, &f), 0);
    // The third column is the use count. One open file makes it 1, and that is why rmmod then
    // reports busy.
    EXPECT_EQ(table.lsmod(), "fakedev 16384 1 - Live 0xbf000000\n");
    EXPECT_EQ(table.rmmod("fakedev"), -EBUSY);
    // Starts at -1 so that the callback's first report, made as soon as it is set, can be told
    // from no report at all.
    std::atomic<int> readable{-1};
    f->set_ready_callback([&](bool r) { readable = r; });
    EXPECT_EQ(readable, 0);
    // Another file's command wakes the queue: this file becomes readable.
    std::shared_ptr<OpenFile> g;
    ASSERT_EQ(OpenFile::open(kMajor, 2, 0, &g), 0);
    u32 v = 42;
    EXPECT_EQ(g->ioctl(0, kPut, reinterpret_cast<unsigned long>(&v)), 42);
    EXPECT_TRUE(wait_for([&] { return readable == 1; }));
    u32 out = 0;
    EXPECT_EQ(f->read(0, reinterpret_cast<unsigned long>(&out), sizeof out), 4);
    EXPECT_EQ(out, 42u);
    // The read itself brings the readiness up to date before it returns, so no waiting is needed
    // here.
    EXPECT_EQ(readable, 0);
    f->release();
    g->release();
    // The shared pointer still keeps the object alive after release, but it refuses further use.
    EXPECT_EQ(f->read(0, reinterpret_cast<unsigned long>(&out), sizeof out), -EBADF);
    EXPECT_EQ(table.rmmod("fakedev"), 0);
}

TEST_F(Kernel, UserCopiesReachTheCallingProcess)
{
    // Being static, it has the same address in both processes after the fork while the contents
    // differ.
    static u32 value = 1;
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        value = 0xC0FFEE; // only the child's copy changes
        // Tells the parent that the value is written. The child then blocks on the other pipe,
        // since its memory must still exist while the parent copies from it.
        char c = 'r';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    u32 got = 0;
    {
        // Within this scope, user addresses refer to the child's memory.
        CurrentTask task(child);
        EXPECT_EQ(copy_from_user(&got, &value, sizeof got), 0u);
    }
    EXPECT_EQ(got, 0xC0FFEEu);
    EXPECT_EQ(value, 1u);
    u32 again = 7;
    {
        CurrentTask task(child);
        // Address 16 is not mapped. The return value is the number of bytes left uncopied, here
        // all 4.
        EXPECT_EQ(copy_from_user(&again, reinterpret_cast<void *>(16), sizeof again), 4u);
    }
    EXPECT_EQ(again, 0u); // what could not be copied is zeroed
    (void)!write(done[1], "x", 1);
    waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}

TEST_F(Kernel, IoWindowIsReachedOnlyThroughTheAccessors)
{
    volatile void *w = ioremap(0x20000000, 0x100);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ioremap_live_count(), 1);
    EXPECT_EQ(__raw_readw(w), 0xFFFF); // nothing on the bus there: it floats high
    // The store runs in a death-test child, so the parent's window is still there to unmap.
    EXPECT_DEATH(*static_cast<volatile u16 *>(const_cast<void *>(w)) = 1, "");
    iounmap(w);
    EXPECT_EQ(ioremap_live_count(), 0);
}

TEST_F(Kernel, InterruptWaitsWhileProcessContextHoldsAnIrqsaveLock)
{
    ASSERT_EQ(table.insmod("fakedev"), 0);
    std::shared_ptr<OpenFile> f;
    ASSERT_EQ(OpenFile::open(kMajor, 2, 0, &f), 0);
    fakedev_irqs = 0;
    fakedev_irq_in_critical = 0;
    std::thread holder([&] { f->ioctl(0, kHold, 50); });
    // Gives the holder time to enter its 50 ms hold. The 20 pulses of about 1 ms each are meant to
    // fall inside what is left of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 20; i++) {
        irq_set_line(20, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        irq_set_line(20, false);
    }
    holder.join();
    // An interrupt after the hold has to get through; without this, a handler that never ran would
    // also pass the check for zero.
    irq_set_line(20, true);
    EXPECT_TRUE(wait_for([] { return __atomic_load_n(&fakedev_irqs, __ATOMIC_RELAXED) > 0; }));
    irq_set_line(20, false);
    EXPECT_EQ(__atomic_load_n(&fakedev_irq_in_critical, __ATOMIC_RELAXED), 0);
    f->release();
}

TEST_F(Kernel, SixtyFourBitDivisionThroughDoDiv)
{
    ASSERT_EQ(table.insmod("fakedev"), 0);
    std::shared_ptr<OpenFile> f;
    ASSERT_EQ(OpenFile::open(kMajor, 2, 0, &f), 0);
    // The layout must match the struct in fakedev.c, 8 + 4 + 4 bytes.
    struct {
        u64 n;
        u32 base;
        u32 rem;
    } d{10000000000123ULL, 1000000000u, 0};
    ASSERT_EQ(f->ioctl(0, 0x4605, reinterpret_cast<unsigned long>(&d)), 0);
    // 10000000000123 = 10000 x 1000000000 + 123.
    EXPECT_EQ(d.n, 10000u);
    EXPECT_EQ(d.rem, 123u);
    f->release();
}

// Where the uniprocessor board would hang, the board kernel stops at once.
TEST_F(Kernel, DeadlocksOfTheRealBoardStopTheBoard)
{
    // This style starts the test program afresh for each death test instead of only forking, which
    // suits a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(table.insmod("fakedev"), 0);
    std::shared_ptr<OpenFile> f;
    ASSERT_EQ(OpenFile::open(kMajor, 2, 0, &f), 0);
    EXPECT_DEATH(f->ioctl(0, 0x4604, 0), "taken again by its holder");
    // The handler must have taken the lock once before the plain command takes it with interrupts
    // on, because the check needs both uses.
    EXPECT_DEATH(
        {
            irq_set_line(20, true);
            wait_for([] { return __atomic_load_n(&fakedev_irqs, __ATOMIC_RELAXED) > 0; });
            irq_set_line(20, false);
            f->ioctl(0, 0x4603, 0);
        },
        "taken by the interrupt handler and elsewhere with interrupts on");
    f->release();
}

} // namespace
} // namespace kvt::board::test

/*
 * Tests the record frame, which is two counters followed by a payload, and the System V segments
 * that carry such frames. The frame tests work on a local buffer. Tests that create segments run
 * in a forked child with private IPC, report failures through CHILD_CHECK and hand back an exit
 * code that expect_child_ok turns into a pass, failure or skip. Some children fork again, to play
 * a restarted program or a second process.
 */
#include "kvt_shm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "kvt_log.h"

const char *const kvt_program_name = "kvt_test";

extern "C" int kvt_host_status_c_sizes(void);

namespace {

TEST(ShmLayout, CAndCxxAgreeOnTheStatusBlocks)
{
    // The C function adds up six sizes as the C compiler sees them; the literals stand in the same
    // order, starting with TZDL at 60, and come to 584.
    EXPECT_EQ(kvt_host_status_c_sizes(), 60 + 68 + 296 + 68 + 20 + 72);
}

// Runs fn in a child with an IPC namespace of its own, so the segments with
// the system's keys never meet this machine's and vanish with the child.
// → the child's exit code; 77 when no namespace can be made (not root).
int in_private_ipc(const std::function<int()> &fn)
{
    // Text still buffered at the fork would be copied into the child and could be printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWIPC) != 0)
            _exit(77);
        // _exit skips the exit handlers and stdio flushing inherited from the test program.
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by a signal must not look like success or a skip: signal 11, for example,
    // gives 139.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// A gtest failure recorded in the child would never reach the parent's results, so a failed check
// prints to stderr and returns 1. It can only be used directly in a function or lambda that
// returns int.
#define CHILD_CHECK(cond)                                                  \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #cond); \
            return 1;                                                      \
        }                                                                  \
    } while (0)

// GTEST_SKIP returns from this helper and not from the test that called it, so a test must have
// nothing left to do after the call.
void expect_child_ok(int rc)
{
    if (rc == 77)
        GTEST_SKIP() << "no private IPC namespace (needs root)";
    EXPECT_EQ(rc, 0);
}

// A plain u8 array has no alignment of its own, but the frame begins with two 32-bit counters.
struct segment_buf {
    alignas(8) u8 bytes[KVT_SHM_SIZE_PTP_STATE];
};

// memcpy reads the counter without alignment or aliasing trouble.
u32 counter_at(const void *segment, int offset)
{
    u32 v;
    memcpy(&v, static_cast<const u8 *>(segment) + offset, 4);
    return v;
}

TEST(ShmFrame, WriteCountsAndReadReturnsThePayload)
{
    segment_buf seg{};
    kvt_ptp_state in;
    memset(&in, 0, sizeof in);
    for (u32 i = 1; i <= 3; ++i) {
        in.valid = 1;
        in.dac_step = -static_cast<i32>(i);
        kvt_shm_frame_write(seg.bytes, &in, sizeof in);
        // Both counters move on by one with each finished write, so equal values mark a whole
        // record.
        EXPECT_EQ(counter_at(seg.bytes, 0), i);
        EXPECT_EQ(counter_at(seg.bytes, 4), i);
    }
    kvt_ptp_state out;
    ASSERT_EQ(kvt_shm_frame_read(seg.bytes, &out, sizeof out), 0);
    EXPECT_EQ(memcmp(&in, &out, sizeof in), 0);
    // The payload starts at octet 8 and dac_step lies 172 octets into it. The last value written
    // is -3, which is fd ff ff ff in little-endian order.
    EXPECT_EQ(memcmp(seg.bytes + 8 + 172, "\xfd\xff\xff\xff", 4), 0);
}

TEST(ShmFrame, AWriterThatDiedMidWriteMakesTheReadFailInBoundedTime)
{
    segment_buf seg{};
    kvt_ptp_state in;
    memset(&in, 0x11, sizeof in);
    kvt_shm_frame_write(seg.bytes, &in, sizeof in);
    // Killed between its two counter stores, halfway through the payload.
    u32 started = 2;
    // The first counter now says 2 while the second still says 1, and with no writer left they
    // never become equal.
    memcpy(seg.bytes, &started, 4);
    memset(seg.bytes + 8, 0x22, 90);
    kvt_ptp_state out;
    // The pattern shows whether a failed read touched the caller's buffer.
    memset(&out, 0x33, sizeof out);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(kvt_shm_frame_read(seg.bytes, &out, sizeof out), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound proves that the reader kept trying for the whole bound before giving up; the
    // 1 ms of slack allows for rounding down. The upper bound is wide enough for a loaded machine.
    EXPECT_GE(ms, KVT_SHM_READ_BOUND_US / 1000 - 1);
    EXPECT_LT(ms, 500);
    for (size_t i = 0; i < sizeof out; ++i)
        ASSERT_EQ(reinterpret_cast<u8 *>(&out)[i], 0x33) << "caller's copy changed at " << i;
}

// A writer on another core rewrites the record as fast as it can, each time
// with every word equal to its pass number; no read may return a mix.
TEST(ShmFrame, StressNoTornRecordAgainstABusyWriter)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "needs two cores";
    segment_buf seg{};
    constexpr size_t n_words = sizeof(kvt_ptp_state) / 4;
    // Relaxed loads are enough because the flag only ends the loop and guards no other data.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        u32 rec[n_words];
        for (u32 pass = 1; !stop.load(std::memory_order_relaxed); ++pass) {
            for (u32 &w : rec)
                w = pass;
            kvt_shm_frame_write(seg.bytes, rec, sizeof rec);
            // A short, varying gap so that reads also land between writes.
            for (u32 spin = 0; spin < (pass & 511); ++spin)
                __asm__ __volatile__("" ::: "memory");
        }
    });
    long ok = 0, failed = 0, torn = 0;
    u32 last = 0;
    bool backwards = false;
    u32 rec[n_words];
    for (int i = 0; i < 1000000; ++i) {
        if (kvt_shm_frame_read(seg.bytes, rec, sizeof rec) != 0) {
            ++failed;
            continue;
        }
        ++ok;
        for (size_t w = 1; w < n_words; ++w)
            if (rec[w] != rec[0]) {
                ++torn;
                break;
            }
        // Pass numbers only grow, so a smaller one would mean that an older record came back after
        // a newer one.
        if (rec[0] < last)
            backwards = true;
        last = rec[0];
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_FALSE(backwards);
    // A read may give up against a writer this busy, so fewer than one in ten failures are
    // accepted, but no torn record is.
    EXPECT_GT(ok, 900000);
    EXPECT_GT(last, 1000u) << "the writer did run during the reads";
    RecordProperty("failed_reads", static_cast<int>(failed));
}

// This holds only while nothing calls kvt_shm_init in the test process itself; the other segment
// tests call it in children.
TEST(ShmSegments, GettersBeforeInitWarnAndGiveMinusOne)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvt_shm_get_ptp_state_idx(), -1);
    EXPECT_EQ(kvt_shm_get_ctrl_state_idx(), -1);
    EXPECT_EQ(kvt_shm_get_watchdog_info_idx(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kvt_test: SHM not initialized when kvt_shm_get_ptp_state_idx() was called\n"
              "kvt_test: SHM not initialized when kvt_shm_get_ctrl_state_idx() was called\n"
              "kvt_test: SHM not initialized when kvt_shm_get_watchdog_info_idx() was called\n");
}

TEST(ShmSegments, InitCreatesTheFourSegmentsAndAReattachReusesThem)
{
    expect_child_ok(in_private_ipc([] {
        kvt_shm_init();
        const int keys[] = {3678, 3679, 3680, 3681};
        // Each size goes with the key at the same index and includes the 8 octets of counters: the
        // last segment holds one u32, so 8 + 4 = 12.
        const size_t sizes[] = {1092, 196, 80, 12};
        for (int i = 0; i < 4; ++i) {
            // Without IPC_CREAT this only looks the key up, so it fails if kvt_shm_init did not
            // create the segment.
            int id = shmget(keys[i], 0, 0);
            CHILD_CHECK(id >= 0);
            shmid_ds ds;
            CHILD_CHECK(shmctl(id, IPC_STAT, &ds) == 0);
            CHILD_CHECK(ds.shm_segsz == sizes[i]);
            // The mask drops the status flags that the kernel keeps in the same mode word.
            CHILD_CHECK((ds.shm_perm.mode & 0777) == 0666);
            CHILD_CHECK(ds.shm_nattch == 1);
        }
        kvt_ctrl_state st;
        memset(&st, 0, sizeof st);
        st.osc_dac = 0x0801;
        CHILD_CHECK(kvt_shm_write_ctrl_state(&st) == 0);
        u32 zero = 0;
        // The same value is written twice on purpose: the index counts writes, not changes, so it
        // reaches 2.
        CHILD_CHECK(kvt_shm_write_watchdog_info(&zero) == 0);
        CHILD_CHECK(kvt_shm_write_watchdog_info(&zero) == 0);
        CHILD_CHECK(kvt_shm_get_ctrl_state_idx() == 1);
        CHILD_CHECK(kvt_shm_get_watchdog_info_idx() == 2);
        CHILD_CHECK(kvt_shm_get_ptp_state_idx() == 0);
        // A restarted program finds the segments and their last records.
        pid_t pid = fork();
        if (pid == 0) {
            // Initialising again must neither clear the segments nor reset their counters: the DAC
            // value 0x0801 and the watchdog index 2 are still expected.
            kvt_shm_init();
            kvt_ctrl_state got;
            bool ok = kvt_shm_read_ctrl_state(&got) == 0 && got.osc_dac == 0x0801 &&
                      kvt_shm_get_watchdog_info_idx() == 2;
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return 0;
    }));
}

TEST(ShmSegments, ASegmentOfAnotherSizeEndsTheProgramWithExitCode1)
{
    expect_child_ok(in_private_ipc([] {
        // Takes the first key with a 16-octet segment, where kvt_shm_init expects 1092 octets.
        CHILD_CHECK(shmget(3678, 16, IPC_CREAT | 0666) >= 0);
        pid_t pid = fork();
        if (pid == 0) {
            // The call is expected to end its process, so it gets one of its own. If it returned,
            // the exit code 0 below would fail the check.
            kvt_shm_init();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        return 0;
    }));
}

TEST(ShmSegments, PendingEventsLiveUntilAnAcknowledgedControlStateIsRead)
{
    expect_child_ok(in_private_ipc([] {
        kvt_shm_init();
        kvt_ptp_state seen;
        // Raising an event also publishes it, since the next read sees it with no publish call
        // between. Event n is bit n of the pending word, so the value 2 is bit 1.
        CHILD_CHECK(kvt_shm_raise_ptp_event(KVT_PTP_EVENT_BIG_OFFSET) == 0);
        CHILD_CHECK(kvt_shm_read_ptp_state(&seen) == 0 && seen.pending_events == 2);
        // The pending word has bits 0 to 31, so 32 is refused.
        CHILD_CHECK(kvt_shm_raise_ptp_event(32) == -1);
        kvt_ctrl_state ctrl;
        memset(&ctrl, 0, sizeof ctrl);
        CHILD_CHECK(kvt_shm_write_ctrl_state(&ctrl) == 0);
        // Reading a control state whose event_ack is 0 must leave the pending events alone, as the
        // publish and read after it confirm.
        CHILD_CHECK(kvt_shm_read_ctrl_state(&ctrl) == 0);
        CHILD_CHECK(kvt_shm_publish_ptp_state() == 0);
        CHILD_CHECK(kvt_shm_read_ptp_state(&seen) == 0 && seen.pending_events == 2);
        ctrl.event_ack = 1;
        CHILD_CHECK(kvt_shm_write_ctrl_state(&ctrl) == 0);
        kvt_ctrl_state out;
        // This read clears the program's own pending word. The copy in the segment follows only at
        // the next publish, hence the call before the last read.
        CHILD_CHECK(kvt_shm_read_ctrl_state(&out) == 0 && out.event_ack == 1);
        CHILD_CHECK(kvt_shm_pending_events() == 0);
        CHILD_CHECK(kvt_shm_publish_ptp_state() == 0);
        CHILD_CHECK(kvt_shm_read_ptp_state(&seen) == 0 && seen.pending_events == 0);
        // With the acknowledge left at 1, each read clears new events again.
        CHILD_CHECK(kvt_shm_raise_ptp_event(3) == 0);
        // A null destination is allowed, and the acknowledge still takes effect.
        CHILD_CHECK(kvt_shm_read_ctrl_state(nullptr) == 0 && kvt_shm_pending_events() == 0);
        return 0;
    }));
}

TEST(ShmSegments, ResetKeepsOnlyTheDacValueOfTheControlStateCopy)
{
    expect_child_ok(in_private_ipc([] {
        kvt_shm_init();
        kvt_ctrl_state ctrl;
        memset(&ctrl, 0, sizeof ctrl);
        // Only the low 16 bits are expected to survive the reset. 0x0805 lands as 05 and 08 in
        // octets 78 and 79 of the segment, and the 01 above it must not show up in octet 80.
        ctrl.osc_dac = 0x00010805;
        CHILD_CHECK(kvt_shm_write_ctrl_state(&ctrl) == 0);
        kvt_ptp_state *own = kvt_shm_own_ptp_state();
        // Fills the record with junk so that any field the reset leaves alone shows up below. The
        // pending word is zeroed by hand, so this test does not tell whether the reset clears it.
        memset(own, 0x5A, sizeof *own);
        own->pending_events = 0;
        CHILD_CHECK(kvt_shm_reset_ptp_state() == 0);
        const u8 *seg = static_cast<const u8 *>(shmat(shmget(3679, 0, 0), nullptr, SHM_RDONLY));
        // shmat reports failure as -1 cast to a pointer, not as null.
        CHILD_CHECK(seg != reinterpret_cast<const u8 *>(-1));
        // Starts at 8 to pass over the two counters, which are not zero after the writes.
        for (int i = 8; i < 196; ++i) {
            u8 want = i == 78 ? 0x05 : i == 79 ? 0x08 : 0;
            CHILD_CHECK(seg[i] == want);
        }
        shmdt(seg);
        return 0;
    }));
}

TEST(ShmSegments, ConfigurationSlotIsPublishedWhole)
{
    expect_child_ok(in_private_ipc([] {
        kvt_shm_init();
        kvt_cfg_slot *slot = kvt_cfg_get_slot(0);
        // Zeroes any padding as well, because memcmp below compares the slot octet by octet.
        memset(slot, 0, sizeof *slot);
        kvt_cfg_global_default(&slot->global);
        slot->network.ttl = 9;
        CHILD_CHECK(kvt_shm_publish_cfg() == 0);
        kvt_cfg_slot out;
        CHILD_CHECK(kvt_shm_read_cfg(&out) == 0);
        CHILD_CHECK(memcmp(&out, slot, sizeof out) == 0);
        const u8 *seg = static_cast<const u8 *>(shmat(shmget(3678, 0, 0), nullptr, SHM_RDONLY));
        // Raw offsets pin the layout in the segment, which a round trip through the same struct
        // cannot do. The slot was zeroed first, so 0x44 comes from the defaults.
        CHILD_CHECK(seg[8 + 52] == 0x44); // supp_flags
        CHILD_CHECK(seg[8 + 472 + 540] == 9); // ttl
        shmdt(seg);
        return 0;
    }));
}

// Two processes on the real segment: the daemon side publishes as fast as it
// can, the control side reads; torn records would show mixed words.
TEST(ShmSegments, CrossProcessReadsAreNeverTorn)
{
    expect_child_ok(in_private_ipc([] {
        kvt_shm_init();
        pid_t writer = fork();
        if (writer == 0) {
            // The attached segments are inherited through fork, so the writer needs no
            // kvt_shm_init of its own.
            kvt_ptp_state *own = kvt_shm_own_ptp_state();
            for (u32 pass = 1; pass < 2000000; ++pass) {
                u32 w[46];
                for (u32 &x : w)
                    x = pass;
                memcpy(own, w, sizeof w); // all but the pending word
                kvt_shm_publish_ptp_state();
            }
            _exit(0);
        }
        int torn = 0, ok = 0;
        for (int i = 0; i < 200000; ++i) {
            kvt_ptp_state rec;
            // A failed read gives no record to check, so it counts neither as good nor as torn.
            if (kvt_shm_read_ptp_state(&rec) != 0)
                continue;
            ++ok;
            u32 w[46];
            memcpy(w, &rec, sizeof w);
            for (size_t k = 1; k < 46; ++k)
                if (w[k] != w[0]) {
                    ++torn;
                    break;
                }
        }
        // The writer may still be publishing. It is killed and reaped before the checks, since a
        // failed check returns at once and would leave it running.
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
        CHILD_CHECK(torn == 0);
        // At least half of the 200000 reads must succeed, or the torn count would say little.
        CHILD_CHECK(ok > 100000);
        return 0;
    }));
}

} // namespace

// tsudev's time-stamp ring, interrupt handler and record, against the FPGA
// model: ring size and wrap, full-ring loss, read sizes, failed copies,
// interrupt re-arm, conversion of the raw entry, the capture inputs.
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "ptp_krva_hw.h"

const char *const kvt_program_name = "kvt_test";

namespace kvt::board::test {
namespace {

// Every test starts with a loaded driver and one open descriptor. Entries go into the FPGA model's
// RX or TX FIFO, the interrupt handler moves them to the ring, and the test reads them back
// through dev. A test waits for drained() before it looks at the ring, because until then the
// handler may still be at work.
class TsudevRing : public BoardFixture {
public:
    void SetUp() override
    {
        BoardFixture::SetUp();
        load();
        dev = open_dev();
    }
    void TearDown() override
    {
        // dev is a member and would otherwise live until the fixture's destructor, after
        // BoardFixture::TearDown() has run. Assigning an empty Dev lets go of the descriptor
        // first.
        dev = Dev{};
        BoardFixture::TearDown();
    }
    // Reads up to max records per call until a read returns a negative value, which is -EAGAIN
    // once the ring is empty, and gives the sequence ids in reading order. The ring is empty
    // afterwards, so a test that also checks queued() must do so before calling this.
    std::vector<u16> read_seqs(size_t max)
    {
        std::vector<PTP2_TimeStamp_T> recs(max);
        std::vector<u16> seqs;
        for (;;) {
            long n = dev.read(recs.data(), recs.size() * sizeof(PTP2_TimeStamp_T));
            if (n < 0)
                break;
            // A read returns bytes, and one record is 32 of them: 4800 bytes are 150 records.
            for (long i = 0; i < n / 32; i++)
                seqs.push_back(recs[i].sequence_id_);
        }
        return seqs;
    }
    Dev dev;
};

TEST_F(TsudevRing, FullRingHolds1023AndLosesTheOldest)
{
    // Ids 0 to 1023 are one more than the ring holds, so id 0 is overwritten and ids 1 to 1023
    // remain. That is why the entry at position i must carry i + 1.
    for (u16 s = 0; s < 1024; s++)
        push(false, s);
    ASSERT_TRUE(drained());
    EXPECT_EQ(dev.queued(), 1023);
    auto seqs = read_seqs(150);
    ASSERT_EQ(seqs.size(), 1023u);
    for (size_t i = 0; i < seqs.size(); i++)
        ASSERT_EQ(seqs[i], i + 1) << i;
}

TEST_F(TsudevRing, IndexesWrapAroundTheRing)
{
    // Three rounds of 700 make 2100 stamps, more than twice the ring's capacity, so both indexes
    // pass the end. Each round starts its ids at another thousand, so a stamp left from an earlier
    // round would show up as a wrong id.
    for (int round = 0; round < 3; round++) {
        for (u16 s = 0; s < 700; s++)
            push(false, static_cast<u16>(round * 1000 + s));
        ASSERT_TRUE(drained());
        auto seqs = read_seqs(150);
        ASSERT_EQ(seqs.size(), 700u);
        for (size_t i = 0; i < seqs.size(); i++)
            ASSERT_EQ(seqs[i], round * 1000 + i);
    }
}

TEST_F(TsudevRing, ReadTakesWholeRecordsUpToTheBuffer)
{
    for (u16 s = 0; s < 200; s++)
        push(false, s);
    ASSERT_TRUE(drained());
    // The buffer holds 150 records of 32 bytes. Of 200 queued stamps the first read takes 150, the
    // second the remaining 50 (1600 bytes), and the third finds nothing.
    std::vector<char> buf(4800);
    EXPECT_EQ(dev.read(buf.data(), 4800), 4800);
    EXPECT_EQ(dev.queued(), 50);
    EXPECT_EQ(dev.read(buf.data(), 4800), 1600);
    EXPECT_EQ(dev.read(buf.data(), 4800), -EAGAIN);
    EXPECT_EQ(dev.ioctl_value(TSU_IOC_GET_DEBUG_VALUE, 0), 1024); // the empty ring's value
}

TEST_F(TsudevRing, ShortBufferTakesNothing)
{
    push(false, 1);
    ASSERT_TRUE(drained());
    char buf[64];
    // A buffer below 32 bytes gives the same -EAGAIN as an empty ring, although a stamp is
    // waiting, and leaves that stamp queued. With 63 bytes one whole record fits and the other 31
    // bytes stay unused.
    EXPECT_EQ(dev.read(buf, 31), -EAGAIN);
    EXPECT_EQ(dev.read(buf, 0), -EAGAIN);
    EXPECT_EQ(dev.queued(), 1);
    EXPECT_EQ(dev.read(buf, 63), 32);
}

TEST_F(TsudevRing, FailedCopyKeepsTheRecordAndReturnsWhatWasDelivered)
{
    for (u16 s = 0; s < 3; s++)
        push(false, s);
    ASSERT_TRUE(drained());
    // Two pages: the first readable, the second not.
    char *pages = static_cast<char *>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // Any copy into the second page now faults. The offset of 4096 has to be a page boundary, or
    // mprotect() refuses it.
    ASSERT_EQ(mprotect(pages + 4096, 4096, PROT_NONE), 0);
    // Nothing could be delivered here, so the read reports the error itself. The next read
    // delivers one record before it hits the hole and reports 32 bytes instead; ids 1 and 2 must
    // then still be queued.
    EXPECT_EQ(dev.read(pages + 4096, 96), -EFAULT);
    EXPECT_EQ(dev.queued(), 3);
    // Room for one record before the hole: that one is delivered, the next stays.
    EXPECT_EQ(dev.read(pages + 4096 - 32, 96), 32);
    PTP2_TimeStamp_T first;
    std::memcpy(&first, pages + 4096 - 32, sizeof first);
    EXPECT_EQ(first.sequence_id_, 0);
    EXPECT_EQ(dev.queued(), 2);
    auto seqs = read_seqs(8);
    EXPECT_EQ(seqs, (std::vector<u16>{1, 2}));
    munmap(pages, 8192);
}

TEST_F(TsudevRing, PollReportsReadableWhileTheRingHoldsStamps)
{
    EXPECT_EQ(dev.f->poll(), 0u);
    push(false, 1);
    ASSERT_TRUE(drained());
    // 0x41 is POLLIN (0x01) together with POLLRDNORM (0x40).
    EXPECT_EQ(dev.f->poll(), 0x41u);
    char buf[32];
    EXPECT_EQ(dev.read(buf, 32), 32);
    EXPECT_EQ(dev.f->poll(), 0u);
}

TEST_F(TsudevRing, EveryOpenEmptiesTheRing)
{
    for (u16 s = 0; s < 10; s++)
        push(false, s);
    ASSERT_TRUE(drained());
    // The ring is shared by all descriptors: the second open discards the ten stamps that the
    // first descriptor could have read.
    Dev other = open_dev();
    char buf[64];
    EXPECT_EQ(dev.read(buf, 64), -EAGAIN);
}

TEST_F(TsudevRing, OnlyVersion2EntriesAreQueued)
{
    // The last argument is the version. The low four bits of 0x12 are 2, so a check of those bits
    // alone would let id 3 through as well.
    push(false, 1, 10, 0, 1);
    push(false, 2, 10, 0, 2);
    push(false, 3, 10, 0, 0x12); // low byte 0x12: not version 2
    ASSERT_TRUE(drained());
    EXPECT_EQ(read_seqs(8), (std::vector<u16>{2}));
}

TEST_F(TsudevRing, CountFieldZeroMeansOneEntry)
{
    // The model now reports a count of 0 while one entry is waiting. A handler that took the 0
    // literally would leave the entry in the FIFO.
    fpga().fault_count_zero_for_one(true);
    push(false, 5);
    ASSERT_TRUE(drained());
    EXPECT_EQ(read_seqs(8), (std::vector<u16>{5}));
}

TEST_F(TsudevRing, OneInterruptReadsRxBeforeTx)
{
    kvt_cpu_irq_disable(); // the handler cannot run until both FIFOs hold an entry
    // TX is pushed first and RX second, yet the expected order is 200, 100: the handler's order
    // decides, not the order of arrival.
    ASSERT_TRUE(fpga().push_entry(true, FpgaModel::make_entry(10, 0, 2, kClockId, 1, 100)));
    ASSERT_TRUE(fpga().push_entry(false, FpgaModel::make_entry(10, 0, 2, kClockId, 1, 200)));
    kvt_cpu_irq_enable();
    ASSERT_TRUE(drained());
    EXPECT_EQ(read_seqs(8), (std::vector<u16>{200, 100}));
}

TEST_F(TsudevRing, MoreEntriesThanTheCountFieldTakeAnotherInterrupt)
{
    // With interrupts held off, all 40 entries gather before the handler first runs. None may be
    // lost or reordered when they are fetched in more than one go.
    kvt_cpu_irq_disable();
    for (u16 s = 0; s < 40; s++)
        ASSERT_TRUE(fpga().push_entry(false, FpgaModel::make_entry(10, 0, 2, kClockId, 1, s)));
    kvt_cpu_irq_enable();
    ASSERT_TRUE(drained());
    auto seqs = read_seqs(64);
    ASSERT_EQ(seqs.size(), 40u);
    for (u16 s = 0; s < 40; s++)
        EXPECT_EQ(seqs[s], s);
}

TEST_F(TsudevRing, InterruptsWhileReadingLoseAndRepeatNothing)
{
    constexpr int kStamps = 6000;
    std::atomic<bool> done{false};
    std::vector<u16> got;
    std::thread reader([&] {
        std::vector<PTP2_TimeStamp_T> recs(150);
        // The reader goes on after done until the ring is empty. done is set only after drained(),
        // so no stamp can arrive behind its last look.
        while (!done || dev.queued() > 0) {
            long n = dev.read(recs.data(), recs.size() * 32);
            for (long i = 0; i < n / 32; i++)
                got.push_back(recs[i].sequence_id_);
        }
    });
    for (int s = 0; s < kStamps; s++) {
        if (s % 64 == 0) { // stay below a full ring, however slowly the reader runs
            // The level is checked every 64 pushes, so at most 799 + 64 = 863 stamps are queued,
            // below the 1023 at which the oldest would be lost.
            ASSERT_TRUE(wait_for([&] { return dev.queued() < 800; }, 20000));
        }
        push(s % 2 == 1, static_cast<u16>(s));
    }
    ASSERT_TRUE(drained());
    done = true;
    reader.join();
    // A reader that keeps up sees every stamp once, each FIFO in order.
    ASSERT_EQ(got.size(), static_cast<size_t>(kStamps));
    std::set<u16> unique(got.begin(), got.end());
    EXPECT_EQ(unique.size(), got.size());
    int last_rx = -1, last_tx = -1;
    for (u16 s : got) {
        // Even ids went to RX and odd ids to TX. The two streams may mix in any way, but within
        // each one the ids must rise.
        int &last = s % 2 ? last_tx : last_rx;
        EXPECT_GT(static_cast<int>(s), last);
        last = s;
    }
    EXPECT_EQ(fpga().interleaved_sequences(), 0);
}

// The record, byte by byte: the identity 00 1B 19 FF FE 00 00 01, port 1,
// sequenceId 0x1234, RX at 10 s 200 ns less the RX delay of 357 ns.
TEST_F(TsudevRing, RecordLayoutByteByByte)
{
    ASSERT_TRUE(fpga().push_entry(false, FpgaModel::make_entry(10, 200, 2, kClockId, 1, 0x1234)));
    ASSERT_TRUE(drained());
    unsigned char rec[32];
    ASSERT_EQ(dev.read(rec, 32), 32);
    // 200 ns less 357 ns borrows a second: 9 s and 999999843 ns, which is 0x3B9AC963 and is stored
    // low byte first as 63 C9 9A 3B.
    const unsigned char expect[32] = {0x00, 0x1B, 0x19, 0xFF, 0xFE, 0x00, 0x00, 0x01, 0x01, 0x00, 0x34,
                                      0x12, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x63, 0xC9,
                                      0x9A, 0x3B, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x64, 0x00};
    EXPECT_EQ(std::memcmp(rec, expect, 32), 0);
}

// One raw entry and the time expected in its record. The asymmetry is in nanoseconds and is
// subtracted along with the PHY delay of the direction, so a negative one moves the time forward.
struct ConversionCase {
    const char *name;
    bool tx;
    u32 sec, nsec;
    int asymmetry;
    u64 expect_sec;
    u32 expect_nsec;
};

class TsudevConversion : public TsudevRing, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(TsudevConversion, PhyDelayAndAsymmetrySubtracted)
{
    const auto &c = GetParam();
    i32 asym = c.asymmetry;
    // Set before the push, so that the entry is converted with it. The value is passed by pointer
    // as a signed 32-bit number, which the cases of about two billion still fit.
    ASSERT_EQ(dev.ioctl(TSU_IOC_SET_ASYMMETRY, &asym), 0);
    push(c.tx, 1, c.sec, c.nsec);
    ASSERT_TRUE(drained());
    PTP2_TimeStamp_T rec;
    ASSERT_EQ(dev.read(&rec, 32), 32);
    EXPECT_EQ(rec.timestamp_.seconds_, c.expect_sec);
    EXPECT_EQ(rec.timestamp_.nanoseconds_, c.expect_nsec);
    EXPECT_EQ(rec.timestamp_.positive_, 1);
    EXPECT_EQ(rec.port_number_, 1);
    EXPECT_EQ(rec.aging_, 100);
}

// The RX delay is 357 ns and the TX delay 59 ns (1000 - 59 = 941). With 2000000000 ns of
// asymmetry, 500 - 357 - 2000000000 = -1999999857, so two seconds are borrowed: 8 s 143 ns. At
// second 0 there is nothing to borrow from: 100 - 357 = -257 becomes 999999743 ns and the seconds
// stay 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TsudevConversion,
    ::testing::Values(ConversionCase{"RxBorrowsASecond", false, 10, 200, 0, 9, 999999843},
                      ConversionCase{"NanosecondsOfOneSecondCarry", false, 10, 1000000005, 0, 10, 999999648},
                      ConversionCase{"TxUsesTheTxDelay", true, 10, 1000, 0, 10, 941},
                      ConversionCase{"AsymmetrySubtracted", false, 10, 1000, 100, 10, 543},
                      ConversionCase{"NegativeAsymmetryAdds", false, 10, 1000, -100, 10, 743},
                      ConversionCase{"NoBorrowBelowSecondZero", false, 0, 100, 0, 0, 999999743},
                      ConversionCase{"AsymmetryOfSecondsBorrowsThem", false, 10, 500, 2000000000, 8, 143},
                      ConversionCase{"LargeNegativeAsymmetryCarries", false, 10, 500, -1999999999, 12, 142}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TsudevRing, CaptureInputsReachTheBoardKernel)
{
    fpga().set_status_word(0x0005);
    // The nanoseconds are -50 in 32 bits. The fold takes one second off and adds 999,999,900,
    // hence 99 s and 999999850 ns.
    ASSERT_TRUE(fpga().capture(0, 100, static_cast<u32>(-50)));
    // Waits for the record and for the input to be armed again, since an edge on an unarmed input
    // would not be captured.
    ASSERT_TRUE(wait_for([&] { return ucap_fifo_snapshot().size() == 1 && fpga().capture_armed(0); }));
    auto r = ucap_fifo_snapshot()[0];
    EXPECT_EQ(r.sec, 99u);
    EXPECT_EQ(r.nsec, 999999850u); // folded with 999,999,900
    EXPECT_EQ(r.cap_src, 0);
    EXPECT_EQ(r.status_x, 0x0005);
    ASSERT_TRUE(fpga().capture(1, 200, 300));
    ASSERT_TRUE(wait_for([&] { return ucap_fifo_snapshot().size() == 2 && fpga().capture_armed(1); }));
    r = ucap_fifo_snapshot()[1];
    EXPECT_EQ(r.sec, 200u);
    EXPECT_EQ(r.nsec, 300u);
    EXPECT_EQ(r.cap_src, 1);
    // Re-armed: the next edge is captured again.
    EXPECT_TRUE(fpga().capture(0, 101, 0));
    ASSERT_TRUE(wait_for([&] { return ucap_fifo_snapshot().size() == 3; }));
}

} // namespace
} // namespace kvt::board::test

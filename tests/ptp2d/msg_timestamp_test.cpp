/*
 * Exercises the timestamp record and the handler that queues such records until a lookup with the
 * same key claims one. record() builds what goes in through push and key() builds what a lookup
 * searches for; getTimestampAt writes the found time into that key and takes the record out of the
 * queue. An unclaimed record can be dropped for its distance in seconds from the time passed in,
 * or for the number of ageing passes it has seen, and the tests keep these two causes apart. They
 * pass in fixed times instead of reading a clock.
 */
#include "kvt_log.h"
#include "msg_fake_port.h"
#include "ptp2_list.h"
#include "ptp2_time.h"
#include "ptp2_wire.h"

#include <gtest/gtest.h>

const char *const kvt_program_name = "kvt_test";

namespace {

const PTP2_PORT_IDENTITY kMaster = {{0xaa, 0xfd, 0x91, 0xff, 0xfe, 0x82, 0x25, 0x85}, 1};

// Each caller hands the result straight to push and does not free it afterwards. Local port 1 is
// accepted by the fixture's handler, while 2 is refused.
PTP2_TimeStamp_T *record(const PTP2_PORT_IDENTITY &id, u16 seq, u64 s, u32 ns, u16 localPort = 1)
{
    PTP2_TimeStamp_T *r = PTP2_TimeStamp_T_create();
    r->source_port_identity_ = id;
    r->sequence_id_ = seq;
    r->port_number_ = localPort;
    r->timestamp_ = timeOf(s, ns);
    return r;
}

// Init runs first so that the time and age hold defined values. A successful lookup overwrites
// timestamp_ in the caller's key object, which is where the tests read the result.
PTP2_TimeStamp_T key(const PTP2_PORT_IDENTITY &id, u16 seq, u16 localPort = 1)
{
    PTP2_TimeStamp_T k;
    PTP2_TimeStamp_T_init(&k);
    k.source_port_identity_ = id;
    k.sequence_id_ = seq;
    k.port_number_ = localPort;
    return k;
}

// A new handler for each test keeps ages and leftover records from carrying over. Some tests end
// with records still queued, so cleanup has to cope with that.
class TimestampHandler : public ::testing::Test {
protected:
    void SetUp() override { PTP2_TimestampHandler_T_init(&h); }
    void TearDown() override { PTP2_TimestampHandler_T_cleanup(&h); }
    PTP2_TimestampHandler_T h{};
};

} // namespace

TEST(TimeStampRecord, InitIsZeroPositiveAndAgedHundred)
{
    PTP2_TimeStamp_T r;
    // Filling with 0xAB exposes a field that init leaves untouched; on memory that happened to be
    // zero, the checks for 0 could pass by luck.
    std::memset(&r, 0xAB, sizeof r);
    PTP2_TimeStamp_T_init(&r);
    EXPECT_EQ(r.timestamp_.seconds_, 0u);
    EXPECT_EQ(r.timestamp_.positive_, 1);
    EXPECT_EQ(r.aging_, 100);
    EXPECT_EQ(r.sequence_id_, 0);
    EXPECT_EQ(r.port_number_, 0);
}

TEST(TimeStampRecord, KeyFromAHeaderIsInHostOrder)
{
    std::vector<u8> hdr(34, 0);
    std::memcpy(&hdr[20], kMaster.clock_identity, 8);
    // The two octets of each number differ, so a missed byte swap shows: a little-endian host
    // would read the port as 0x0201.
    hdr[28] = 0x01, hdr[29] = 0x02; // port 0x0102
    hdr[30] = 0xBE, hdr[31] = 0xEF;
    PTP2_TimeStamp_T k;
    PTP2_TimeStamp_T_init(&k);
    PTP2_TimeStamp_T_setKey(&k, hdr.data(), 1);
    EXPECT_EQ(k.source_port_identity_.port, 0x0102);
    EXPECT_EQ(k.sequence_id_, 0xBEEF);
    EXPECT_EQ(k.port_number_, 1);
    EXPECT_EQ(std::memcmp(k.source_port_identity_.clock_identity, kMaster.clock_identity, 8), 0);
}

// Each field that takes part in the match, changed alone, breaks it.
TEST(TimeStampRecord, EqualityNeedsEveryKeyField)
{
    PTP2_TimeStamp_T a = key(kMaster, 7);
    PTP2_TimeStamp_T b = a;
    b.timestamp_ = timeOf(5, 5); // the time is no part of the key
    b.aging_ = 3;
    EXPECT_EQ(PTP2_TimeStamp_T_isEqual(&a, &b), 1);
    // Values 4 to 11 select clock identity octets 0 to 7, so 11 flips a bit in octet 7. Value 3
    // changes nothing and is skipped, because an unchanged copy would compare equal.
    for (int field = 0; field < 4 + 8; ++field) {
        PTP2_TimeStamp_T c = a;
        if (field == 0)
            c.sequence_id_ ^= 1;
        else if (field == 1)
            c.port_number_ ^= 1;
        else if (field == 2)
            c.source_port_identity_.port ^= 1;
        else if (field == 3)
            continue;
        else
            c.source_port_identity_.clock_identity[field - 4] ^= 0x80;
        EXPECT_EQ(PTP2_TimeStamp_T_isEqual(&a, &c), 0) << field;
    }
}

TEST_F(TimestampHandler, TwoRecordsWithOneKeyGiveTheOlderAndKeepTheNewer)
{
    PTP2_Time_T now = timeOf(100, 0);
    // Both records share one key, so push order decides which comes out first. Each successful
    // lookup removes its record, hence the sizes 1 and then 0.
    PTP2_TimestampHandler_T_push(&h, record(kMaster, 5, 95, 1));
    PTP2_TimestampHandler_T_push(&h, record(kMaster, 5, 96, 2));
    PTP2_TimeStamp_T k = key(kMaster, 5);
    ASSERT_EQ(PTP2_TimestampHandler_T_getTimestampAt(&h, &k, &now), 1);
    EXPECT_EQ(k.timestamp_.seconds_, 95u);
    EXPECT_EQ(PTP2_TimestampHandler_T_size(&h), 1);
    PTP2_TimeStamp_T k2 = key(kMaster, 5);
    ASSERT_EQ(PTP2_TimestampHandler_T_getTimestampAt(&h, &k2, &now), 1);
    EXPECT_EQ(k2.timestamp_.seconds_, 96u);
    EXPECT_EQ(k2.timestamp_.nanoseconds_, 2u);
    EXPECT_EQ(PTP2_TimestampHandler_T_size(&h), 0);
}

struct StaleCase {
    u64 recordSeconds;
    u32 recordNs;
    bool survives;
};

// The parameter interface is inherited on its own because TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class Staleness : public TimestampHandler, public ::testing::WithParamInterface<StaleCase> {};

// A lookup that walks past a record of another key drops it when its seconds
// lie 11 or more from now (a record from a later second counts as well).
TEST_P(Staleness, NonMatchingRecordsAreDroppedByTheirSecondsDistance)
{
    const StaleCase &c = GetParam();
    // The nanoseconds are at their maximum to show that they don't count: 990 s 0 ns is
    // 10.999999999 s back, but 1000 - 990 = 10 keeps it, while 1000 - 989 = 11 drops the next
    // case.
    PTP2_Time_T now = timeOf(1000, 999999999);
    PTP2_TimestampHandler_T_push(&h, record(kMaster, 1, c.recordSeconds, c.recordNs));
    PTP2_TimeStamp_T k = key(kMaster, 2);
    EXPECT_EQ(PTP2_TimestampHandler_T_getTimestampAt(&h, &k, &now), 0);
    EXPECT_EQ(PTP2_TimestampHandler_T_size(&h), c.survives ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Staleness,
                         ::testing::Values(StaleCase{990, 0, true},       // 10 s 999999999 ns behind
                                           StaleCase{989, 999999999, false}, // 11 s behind by the seconds
                                           StaleCase{1000, 0, true},
                                           StaleCase{1001, 0, false},      // ahead of now: wraps
                                           StaleCase{0, 0, false}));

TEST_F(TimestampHandler, AnOldMatchingRecordIsStillReturned)
{
    PTP2_Time_T now = timeOf(1000, 0);
    PTP2_TimestampHandler_T_push(&h, record(kMaster, 9, 980, 42));
    PTP2_TimeStamp_T k = key(kMaster, 9);
    ASSERT_EQ(PTP2_TimestampHandler_T_getTimestampAt(&h, &k, &now), 1);
    EXPECT_EQ(k.timestamp_.seconds_, 980u);
    EXPECT_EQ(k.timestamp_.nanoseconds_, 42u);
}

// Stale records ahead of the match are dropped on the way; the walk restarts
// and still finds the match behind them.
TEST_F(TimestampHandler, StaleRecordsBeforeTheMatchGoAndTheMatchIsFound)
{
    PTP2_Time_T now = timeOf(1000, 0);
    // The distances from now are 100, 5, 99 and 1 s. Sequence ids 1 and 3 go as stale and 4 goes
    // as the match, which leaves one record.
    PTP2_TimestampHandler_T_push(&h, record(kMaster, 1, 900, 0));
    PTP2_TimestampHandler_T_push(&h, record(kMaster, 2, 995, 0));
    PTP2_TimestampHandler_T_push(&h, record(kMaster, 3, 901, 0));
    PTP2_TimestampHandler_T_push(&h, record(kMaster, 4, 999, 7));
    PTP2_TimeStamp_T k = key(kMaster, 4);
    ASSERT_EQ(PTP2_TimestampHandler_T_getTimestampAt(&h, &k, &now), 1);
    EXPECT_EQ(k.timestamp_.nanoseconds_, 7u);
    EXPECT_EQ(PTP2_TimestampHandler_T_size(&h), 1); // seq 2 stays
}

TEST_F(TimestampHandler, LookupFailuresLeaveTheListAlone)
{
    PTP2_Time_T now = timeOf(1000, 0);
    PTP2_TimeStamp_T k = key(kMaster, 1);
    EXPECT_EQ(PTP2_TimestampHandler_T_getTimestampAt(&h, &k, &now), 0); // no list yet
    PTP2_TimestampHandler_T_push(&h, record(kMaster, 1, 1, 0));           // stale, but port 0 looks at nothing
    // The queued record is 999 s behind now, so a walk over the list would drop it. The size
    // staying 1 shows that no walk took place.
    PTP2_TimeStamp_T k0 = key(kMaster, 1, 0);
    EXPECT_EQ(PTP2_TimestampHandler_T_getTimestampAt(&h, &k0, &now), 0);
    EXPECT_EQ(PTP2_TimestampHandler_T_size(&h), 1);
    EXPECT_EQ(PTP2_TimestampHandler_T_getTimestampAt(&h, nullptr, &now), 0);
}

// Every push ages the list once: an unclaimed record survives 100 pushes of
// others and is gone after the 101st.
TEST_F(TimestampHandler, AgeingDropsAnUnclaimedRecordAfterHundredPasses)
{
    PTP2_Time_T now = timeOf(50, 0);
    PTP2_TimestampHandler_T_push(&h, record(kMaster, 0, 50, 0)); // its own push is pass 1
    for (u16 i = 1; i < 100; ++i) {
        PTP2_TimestampHandler_T_push(&h, record(kMaster, i, 50, 0));
        // Claiming each new record at once leaves record 0 alone in the queue, so the size speaks
        // for it. Its second equals now, so these lookups cannot drop it as stale and only ageing
        // can.
        PTP2_TimeStamp_T other = key(kMaster, i);
        ASSERT_EQ(PTP2_TimestampHandler_T_getTimestampAt(&h, &other, &now), 1);
    }
    PTP2_TimeStamp_T probe = key(kMaster, 0);
    // 100 passes so far: still there.
    ASSERT_EQ(PTP2_TimestampHandler_T_size(&h), 1);
    PTP2_TimestampHandler_T_age(&h); // pass 101
    EXPECT_EQ(PTP2_TimestampHandler_T_size(&h), 0);
    EXPECT_EQ(PTP2_TimestampHandler_T_getTimestampAt(&h, &probe, &now), 0);
}

TEST_F(TimestampHandler, PushRejectsOtherLocalPortsWithoutAgeing)
{
    PTP2_TimestampHandler_T_push(&h, record(kMaster, 1, 50, 0));
    PTP2_TimeStamp_T *kept = nullptr;
    {
        // aging_ of the stored record before the rejected push
        PTP2_ListNode_T *it = nullptr;
        PTP2_List_T_first(h.list_, &it);
        // This is the queued record itself and not a copy, so reading aging_ after the rejected
        // push gives the live value.
        kept = static_cast<PTP2_TimeStamp_T *>(PTP2_List_T_getData(h.list_, it));
    }
    u8 before = kept->aging_;
    EXPECT_EQ(PTP2_TimestampHandler_T_push(&h, record(kMaster, 2, 50, 0, 2)), 0);
    EXPECT_EQ(kept->aging_, before);
    EXPECT_EQ(PTP2_TimestampHandler_T_size(&h), 1);
    EXPECT_EQ(PTP2_TimestampHandler_T_push(&h, nullptr), 0);
}

TEST_F(TimestampHandler, StamperKeysEventFramesAndRefusesOddHeaders)
{
    PTP2_Time_T now = timeOf(77, 5);
    std::vector<u8> f(44, 0);
    f[0] = PTP2_MESSAGETYPE_DELAY_REQ;
    f[1] = 2;
    std::memcpy(&f[20], kMaster.clock_identity, 8);
    f[29] = 1;
    f[31] = 3;
    EXPECT_EQ(PTP2_TimestampHandler_T_stampFrameAt(&h, f.data(), 33, 1, &now), 0); // too short
    struct {
        int octet;
        u8 value;
    } bad[] = {{1, 1}, {4, 1}, {5, 1}, {18, 1}, {0, PTP2_MESSAGETYPE_FOLLOW_UP}};
    // Each copy differs from the good frame in one octet, and the unchanged frame is accepted
    // further down, so each refusal comes from that octet. Follow_Up is a general message, not an
    // event message.
    for (auto &b : bad) {
        std::vector<u8> g = f;
        g[b.octet] = b.value;
        EXPECT_EQ(PTP2_TimestampHandler_T_stampFrameAt(&h, g.data(), (u32)g.size(), 1, &now), 0) << b.octet;
    }
    EXPECT_EQ(PTP2_TimestampHandler_T_size(&h), 0);
    ASSERT_EQ(PTP2_TimestampHandler_T_stampFrameAt(&h, f.data(), (u32)f.size(), 1, &now), 1);
    PTP2_TimeStamp_T k = key(kMaster, 3);
    ASSERT_EQ(PTP2_TimestampHandler_T_getTimestampAt(&h, &k, &now), 1);
    EXPECT_EQ(k.timestamp_.seconds_, 77u);
    EXPECT_EQ(k.timestamp_.nanoseconds_, 5u);
}

/*
 * Exercises a linked list of untyped pointers, the PTP message holder with its scope guard, the
 * frame buffer allocators and a few small helpers. The list tests build a list through
 * ListFixture, change it with one or more calls and then compare its whole contents, which also
 * checks head, tail and size. The message tests follow one buffer through copy, reset, free and
 * guard release, where exactly one holder may free it. Several checks have no assertion of their
 * own and depend on a run under LeakSanitizer or AddressSanitizer to show a leak or a write out of
 * bounds.
 */
#include "kvt_log.h"
#include "ptp2_list.h"
#include "ptp2_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

const char *const kvt_program_name = "kvt_test";

namespace {

// Each value equals its index, so an expected list such as {0, 2} names the elements directly. The
// array is static, so the pointers stay valid for as long as any list holds them.
int items[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// A list of items[0..n-1], pushed at the back.
struct ListFixture {
    PTP2_List_T list;
    explicit ListFixture(int n)
    {
        PTP2_List_T_init(&list);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(PTP2_List_T_pushBack(&list, &items[i]), 1);
    }
    // Cleanup has to release the nodes but not the data, because the data pointers lead into the
    // static array.
    ~ListFixture() { PTP2_List_T_cleanup(&list); }
    // Contents by iteration, checked against head, tail and size.
    std::vector<int> contents()
    {
        std::vector<int> out;
        PTP2_ListNode_T *it;
        // The iterator is passed by address because first and next write the new position into it.
        for (PTP2_List_T_first(&list, &it); !PTP2_List_T_isEnd(&list, it); PTP2_List_T_next(&list, &it))
            out.push_back(*static_cast<int *>(PTP2_List_T_getData(&list, it)));
        EXPECT_EQ(PTP2_List_T_size(&list), (int)out.size());
        EXPECT_EQ(PTP2_List_T_isEmpty(&list), out.empty() ? 1 : 0);
        if (out.empty()) {
            EXPECT_EQ(list.head_, nullptr);
            EXPECT_EQ(list.tail_, nullptr);
        } else {
            EXPECT_EQ(*static_cast<int *>(PTP2_List_T_getHead(&list)), out.front());
            EXPECT_EQ(*static_cast<int *>(PTP2_List_T_getTail(&list)), out.back());
            // A tail that still points to a node would let iteration run on past the last element.
            EXPECT_EQ(list.tail_->next_, nullptr);
        }
        return out;
    }
};

TEST(List, RemoveAtTable)
{
    // Each row gives the start length, the index to remove, the return value and what is left. For
    // {3, 1, 1, {0, 2}}, the list 0, 1, 2 loses index 1 and the call returns 1. An index below 0
    // or at or past the length returns 0 and changes nothing.
    const struct {
        int n, index, result;
        std::vector<int> after;
    } cases[] = {
        {0, 0, 0, {}},        {1, 0, 1, {}},        {1, 1, 0, {0}},        {1, -1, 0, {0}},
        {2, 1, 1, {0}},       {2, 2, 0, {0, 1}},    {3, 1, 1, {0, 2}},     {3, 2, 1, {0, 1}},
        {3, 3, 0, {0, 1, 2}}, {3, 7, 0, {0, 1, 2}}, {3, 0, 1, {1, 2}},
    };
    for (const auto &c : cases) {
        ListFixture f(c.n);
        EXPECT_EQ(PTP2_List_T_removeAt(&f.list, c.index), c.result) << c.n << " " << c.index;
        EXPECT_EQ(f.contents(), c.after) << c.n << " " << c.index;
        // the tail stays usable: a push lands behind the last element
        PTP2_List_T_pushBack(&f.list, &items[7]);
        // Removing the last element must move the tail back. With {3, 2}, a stale tail would make
        // the push attach 7 to the removed node, and iteration would show 0, 1 without it.
        auto expected = c.after;
        expected.push_back(7);
        EXPECT_EQ(f.contents(), expected);
    }
}

TEST(List, RemoveByPointerFixesHeadAndTail)
{
    // Here the element is found by its pointer, not by an index. The rows cover an empty list, the
    // sole element, the head, the middle, the tail and a pointer that is not in the list, which
    // must leave it unchanged.
    const struct {
        int n, item;
        std::vector<int> after;
    } cases[] = {
        {0, 0, {}}, {1, 0, {}}, {3, 0, {1, 2}}, {3, 1, {0, 2}}, {3, 2, {0, 1}}, {3, 5, {0, 1, 2}},
    };
    for (const auto &c : cases) {
        ListFixture f(c.n);
        PTP2_List_T_remove(&f.list, &items[c.item]);
        EXPECT_EQ(f.contents(), c.after);
        PTP2_List_T_pushBack(&f.list, &items[7]);
        // After {1, 0} the list is empty, so this push must set both ends afresh. In the other
        // rows it must follow the tail that the removal left.
        EXPECT_EQ(*static_cast<int *>(PTP2_List_T_getTail(&f.list)), 7);
    }
}

TEST(List, PushPopAndClear)
{
    ListFixture f(0);
    // An empty list reports 0 from popFront, so a caller can tell it from a successful removal.
    EXPECT_EQ(PTP2_List_T_popFront(&f.list), 0);
    PTP2_List_T_pushFront(&f.list, &items[1]);
    PTP2_List_T_pushFront(&f.list, &items[0]);
    PTP2_List_T_pushBack(&f.list, &items[2]);
    EXPECT_EQ(f.contents(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(PTP2_List_T_contains(&f.list, &items[2]), 1);
    EXPECT_EQ(PTP2_List_T_contains(&f.list, &items[3]), 0);
    EXPECT_EQ(PTP2_List_T_popFront(&f.list), 1);
    EXPECT_EQ(f.contents(), (std::vector<int>{1, 2}));
    PTP2_List_T_clear(&f.list);
    EXPECT_EQ(f.contents(), std::vector<int>{});
    // A push straight after clear fails if clear left an old head or tail behind.
    PTP2_List_T_pushBack(&f.list, &items[4]);
    EXPECT_EQ(f.contents(), std::vector<int>{4});
    EXPECT_EQ(PTP2_List_T_popFront(&f.list), 1);
    EXPECT_EQ(f.contents(), std::vector<int>{});
}

TEST(List, RemoveLastRemovesTheFinalNode)
{
    // Three elements allow three removals. The third empties the list, so both ends must become
    // null, and the fourth has nothing to remove and returns 0.
    ListFixture f(3);
    EXPECT_EQ(PTP2_List_T_removeLast(&f.list), 1);
    EXPECT_EQ(f.contents(), (std::vector<int>{0, 1}));
    EXPECT_EQ(PTP2_List_T_removeLast(&f.list), 1);
    EXPECT_EQ(PTP2_List_T_removeLast(&f.list), 1);
    EXPECT_EQ(PTP2_List_T_removeLast(&f.list), 0);
    EXPECT_EQ(f.contents(), std::vector<int>{});
}

TEST(List, InsertAtAndGetAt)
{
    // The return value is the index where the element landed, after clamping to the range from 0
    // to the length. With two elements, -3 becomes 0 and 9 becomes 2, which is an append.
    const struct {
        int n, index, result;
        std::vector<int> after;
    } cases[] = {
        {0, 0, 0, {7}},       {0, 5, 0, {7}},          {2, -3, 0, {7, 0, 1}}, {2, 1, 1, {0, 7, 1}},
        {2, 2, 2, {0, 1, 7}}, {2, 9, 2, {0, 1, 7}},
    };
    for (const auto &c : cases) {
        ListFixture f(c.n);
        EXPECT_EQ(PTP2_List_T_insertAt(&f.list, c.index, &items[7]), c.result);
        EXPECT_EQ(f.contents(), c.after);
        for (size_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(*static_cast<int *>(PTP2_List_T_getAt(&f.list, (int)i)), c.after[i]);
        // Reading is stricter than inserting: an index outside the list is not clamped but gives
        // null.
        EXPECT_EQ(PTP2_List_T_getAt(&f.list, (int)c.after.size()), nullptr);
        EXPECT_EQ(PTP2_List_T_getAt(&f.list, -1), nullptr);
    }
}

TEST(List, NullAndEmptyEdges)
{
    EXPECT_EQ(PTP2_List_T_init(nullptr), 0);
    EXPECT_EQ(PTP2_List_T_size(nullptr), 0);
    EXPECT_EQ(PTP2_List_T_pushBack(nullptr, &items[0]), 0);
    // Starts with a non-null value so the null seen below must have been written by the call. The
    // pointer is never followed.
    PTP2_ListNode_T *it = reinterpret_cast<PTP2_ListNode_T *>(&items[0]);
    PTP2_List_T_first(nullptr, &it);
    EXPECT_EQ(it, nullptr);
    EXPECT_EQ(PTP2_List_T_isEnd(nullptr, nullptr), 1);
    EXPECT_EQ(PTP2_List_T_getData(nullptr, nullptr), nullptr);

    ListFixture empty(0);
    // A node on the stack that belongs to no list. It stands for an iterator that was left over
    // when its list became empty.
    PTP2_ListNode_T stray{nullptr, &items[1]};
    EXPECT_EQ(PTP2_List_T_isEnd(&empty.list, &stray), 1); // any iterator ends an empty list
    EXPECT_EQ(PTP2_ListNode_T_getNext(nullptr), nullptr);
    EXPECT_EQ(PTP2_ListNode_T_getData(nullptr), nullptr);
    PTP2_ListNode_T_destroy(nullptr);
    PTP2_List_T_destroy(nullptr);

    PTP2_List_T *heap = PTP2_List_T_create();
    ASSERT_NE(heap, nullptr);
    PTP2_List_T_pushBack(heap, &items[0]);
    PTP2_List_T_pushBack(heap, &items[1]);
    // The two data pointers lead into the static array, so destroy may free the nodes and the list
    // but must leave the data alone.
    PTP2_List_T_destroy(heap); // nodes go with it (LeakSanitizer checks)
}

TEST(Message, CopySharesTheBufferAndOnlyOneHolderFrees)
{
    PTP2_Message a, b;
    PTP2_Message_T_init(&a);
    u8 *buffer = PTP2_Sync_T_create();
    ASSERT_NE(buffer, nullptr);
    // From here on the message holds the buffer, and freeing the message frees it too.
    PTP2_Message_T_set(&a, buffer, PTP2_Sync_T_SIZE, PTP2_MESSAGETYPE_SYNC, PTP2_UDP_IPV4, PTP2_MESSAGE_FLAG_PAD);
    // Nine bytes take the eight characters and the terminator along, which the string comparison
    // below needs. The length field counts the characters alone.
    std::memcpy(a.peer_address_.address_, "10.0.0.1", 9);
    a.peer_address_.address_length_ = 8;
    PTP2_Message_T_copy(&b, &a);
    // The copy is shallow: both messages now point to the same 44 bytes, so a second free would
    // hit memory that is already gone.
    EXPECT_EQ(b.buffer_, a.buffer_);
    EXPECT_EQ(b.ptp_header_, a.buffer_);
    EXPECT_EQ(b.buffer_length_, 44u);
    EXPECT_EQ(b.ptp_length_, 44u);
    EXPECT_EQ(b.flags_, PTP2_MESSAGE_FLAG_PAD);
    EXPECT_EQ(b.peer_address_.network_protocol_, PTP2_UDP_IPV4);
    EXPECT_STREQ(b.peer_address_.address_, "10.0.0.1");
    // The copy frees; the original is then only reset, never freed again.
    PTP2_Message_T_free(&b);
    EXPECT_EQ(b.buffer_, nullptr);
    EXPECT_EQ(b.buffer_length_, 0u);
    // The original still holds the old address at this point. Reset drops it without freeing, and
    // that is what makes the following free harmless.
    PTP2_Message_T_reset(&a);
    PTP2_Message_T_free(&a); // no buffer: nothing to do
}

// The first block leaves the guard armed, so the buffer goes at the closing brace. The second
// hands the buffer on and disarms the guard.
TEST(Message, GuardFreesUnlessReleased)
{
    PTP2_Message kept;
    {
        PTP2_Message m;
        PTP2_Message_T_init(&m);
        PTP2_Message_T_set(&m, PTP2_Announce_T_create(), 64, PTP2_MESSAGETYPE_ANNOUNCE, PTP2_UDP_IPV4, 0);
        PTP2_MessageGuard guard(&m);
    } // freed here (LeakSanitizer)
    {
        PTP2_Message m;
        PTP2_Message_T_init(&m);
        PTP2_Message_T_set(&m, PTP2_Announce_T_create(), 64, PTP2_MESSAGETYPE_ANNOUNCE, PTP2_UDP_IPV4, 0);
        PTP2_MessageGuard guard(&m);
        // Copy first, then release: the copy outlives the block and takes over the duty to free.
        // Without the release, the guard would free the buffer that the copy still points to.
        PTP2_Message_T_copy(&kept, &m);
        guard.release();
    }
    EXPECT_NE(kept.buffer_, nullptr);
    PTP2_Message_T_free(&kept);
}

TEST(FrameBuffers, ZeroFilledAndSizedFromTheMessage)
{
    // Pairs each allocator with the frame size it must provide, so one loop can check the zero
    // fill and the last byte of all seven.
    const struct {
        u8 *(*create)();
        u32 size;
    } fixed[] = {
        {PTP2_Announce_T_create, 64},   {PTP2_Sync_T_create, 44},      {PTP2_FollowUp_T_create, 44},
        {PTP2_DelayResp_T_create, 54},  {PTP2_PdelayReq_T_create, 54}, {PTP2_PdelayResp_T_create, 54},
        {PTP2_PdelayRespFollowUp_T_create, 54},
    };
    for (const auto &f : fixed) {
        u8 *b = f.create();
        ASSERT_NE(b, nullptr);
        for (u32 i = 0; i < f.size; ++i)
            ASSERT_EQ(b[i], 0);
        b[f.size - 1] = 1; // the whole size is ours (ASan checks)
        PTP2_FrameBuffer_destroy(b);
    }
    // A REQUEST_UNICAST_TRANSMISSION signaling message is 54 octets: all writable.
    u8 *sig = PTP2_Signaling_T_create(54);
    ASSERT_NE(sig, nullptr);
    std::memset(sig, 0xAB, 54);
    PTP2_FrameBuffer_destroy(sig);
    sig = PTP2_Signaling_T_create(0); // never below the fixed part
    std::memset(sig, 0, PTP2_Signaling_T_SIZE);
    PTP2_FrameBuffer_destroy(sig);
    u8 *mgmt = PTP2_ManagementMsg_T_create(60);
    std::memset(mgmt, 0, 60);
    PTP2_FrameBuffer_destroy(mgmt);
    // A request for zero bytes yields null, not an empty allocation.
    EXPECT_EQ(PTP2_FrameBuffer_create(0), nullptr);

    // The bytes count up from 0 to 63, so a clone that is shifted or cut short cannot compare
    // equal.
    u8 announce[64];
    for (int i = 0; i < 64; ++i)
        announce[i] = (u8)i;
    u8 *clone = PTP2_Announce_T_clone(announce);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(0, std::memcmp(clone, announce, 64));
    PTP2_FrameBuffer_destroy(clone);
}

TEST(SmallFunctions, ByteOrderIdentityAbsAndString)
{
    // The reversed value is what a little-endian host gives. The round trip on the next line holds
    // for either byte order.
    EXPECT_EQ(PTP2_hton64(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(PTP2_ntoh64(PTP2_hton64(0x1122334455667788ull)), 0x1122334455667788ull);
    // The two identities differ in the last octet alone, so a comparison that stops early would
    // call them equal.
    const u8 a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 9};
    EXPECT_EQ(PTP2_isEqualClockIdentity(a, a), 1);
    EXPECT_EQ(PTP2_isEqualClockIdentity(a, b), 0);
    EXPECT_EQ(PTP2_llabs(-5), 5);
    EXPECT_EQ(PTP2_llabs(7), 7);
    // The most negative 64-bit value has no positive counterpart, as its magnitude is one more
    // than INT64_MAX. The function saturates instead of overflowing.
    EXPECT_EQ(PTP2_llabs(INT64_MIN), INT64_MAX);
    PTP2_String_T *s = PTP2_String_T_create("KRVA clock");
    ASSERT_NE(s, nullptr);
    // The length leaves out the terminator: four letters, a space and five letters make 10.
    EXPECT_EQ(s->length_, 10u);
    EXPECT_EQ(0, std::memcmp(s->text_, "KRVA clock", 10));
    PTP2_String_T_destroy(s);
    // An empty text still gives an object, with length 0, so null is not the answer for "empty".
    PTP2_String_T *e = PTP2_String_T_create("");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->length_, 0u);
    PTP2_String_T_destroy(e);
}

} // namespace

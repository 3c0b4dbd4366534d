// The handle manager: handle numbers and check values, slot choice, stale and foreign
// numbers, the limit and its message, delete functions that keep a record, clear-on-
// delete variables, record resizing and filtered deletion. Deletion of a handle whose
// load is queued or running is in asyncload_test.cpp.
#include "KrHandle.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSystem.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::Sjis;

namespace {

// The header has to stay the first member: the manager hands out HandleRecordHeader pointers, and
// the tests cast them to TestRecord.
struct TestRecord {
    HandleRecordHeader header;
    int payload[4];
};

// The callbacks are plain functions with no context argument, so they report through globals,
// which SetUp resets before each test.
int g_initCalls = 0;
// Returned by RecordDelete: 0 lets the record go, 1 asks the manager to keep it.
int g_keepRecords = 0;
std::vector<int> g_deleted;

// Writes a value that is not 0, which would be lost if the manager cleared the record after
// calling this instead of before.
void CountInit(HandleRecordHeader* r) {
    g_initCalls++;
    reinterpret_cast<TestRecord*>(r)->payload[0] = 77;
}

// Logs the handle at each call, so a test can see how often and in which order handles were passed
// for deletion.
int RecordDelete(HandleRecordHeader* r) {
    g_deleted.push_back(r->handle);
    return g_keepRecords;
}

class HandleTest : public KorinTest::LoggedTest {
protected:
    void SetUp() override {
        KorinTest::LoggedTest::SetUp();
        g_initCalls = 0;
        g_keepRecords = 0;
        g_deleted.clear();
    }
    // Releases the types these tests register, so the next test can register them again. A type
    // that is not registered just gives -1, which is ignored here. This comes before the base
    // TearDown, so the records are already gone by then.
    void TearDown() override {
        for (HandleType t : {HandleType::Image, HandleType::Movie, HandleType::ShadowMap, HandleType::Mask,
                             HandleType::Sound, HandleType::Font, HandleType::File})
            ReleaseHandleType(t);
        KorinTest::LoggedTest::TearDown();
    }
};

}  // namespace

// Check counters survive release, so these three types are used by no other test here.
TEST_F(HandleTest, FirstHandleHasCheckValueOneAndIndexZero) {
    struct Case {
        HandleType type;
        int expected;
    };
    // A handle holds the type from bit 26 up, a 10-bit check value from bit 16 and the slot index
    // in the low 16 bits. For Image that is (1 << 26) | (1 << 16) = 0x4010000.
    for (Case c : {Case{HandleType::Image, 0x4010000}, Case{HandleType::Movie, (6 << 26) | (1 << 16)},
                   Case{HandleType::ShadowMap, (18 << 26) | (1 << 16)}}) {
        ASSERT_EQ(RegisterHandleType(c.type, sizeof(TestRecord), 100, nullptr, nullptr, "t"), 0);
        // The -1 means that no particular number is wanted.
        EXPECT_EQ(AddHandle(c.type, -1), c.expected) << static_cast<int>(c.type);
    }
}

TEST_F(HandleTest, RegistrationRules) {
    EXPECT_EQ(RegisterHandleType(HandleType::Mask, sizeof(TestRecord), 10, nullptr, nullptr, "a"), 0);
    EXPECT_EQ(RegisterHandleType(HandleType::Mask, sizeof(TestRecord), 10, nullptr, nullptr, "a"), -1)
        << "already registered";
    EXPECT_EQ(ReleaseHandleType(HandleType::Mask), 0);
    EXPECT_EQ(ReleaseHandleType(HandleType::Mask), -1) << "not registered";
    // A size of 4 cannot hold the header that the manager fills in for each record.
    EXPECT_EQ(RegisterHandleType(HandleType::Sound, 4, 10, nullptr, nullptr, "a"), -1) << "record below header";
    EXPECT_EQ(RegisterHandleType(HandleType::Sound, sizeof(TestRecord), 0, nullptr, nullptr, "a"), -1);
    // The index has 16 bits and so can tell 65536 slots apart; 65537 is one too many.
    EXPECT_EQ(RegisterHandleType(HandleType::Sound, sizeof(TestRecord), 65537, nullptr, nullptr, "a"), -1);
    // The three refused registrations must have left the type unregistered.
    EXPECT_EQ(AddHandle(HandleType::Sound, -1), -1) << "unregistered type";
}

TEST_F(HandleTest, NewRecordIsZeroedInitialisedAndFilledIn) {
    ASSERT_EQ(RegisterHandleType(HandleType::Mask, sizeof(TestRecord), 10, CountInit, nullptr, "g"), 0);
    int h = AddHandle(HandleType::Mask, -1);
    auto* r = GetHandleRecordAs<TestRecord>(h, HandleType::Mask);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(g_initCalls, 1);
    // The 77 shows that the init function ran after the zeroing, and payload[1] shows that the
    // rest of the record was cleared.
    EXPECT_EQ(r->payload[0], 77);
    EXPECT_EQ(r->payload[1], 0);
    EXPECT_EQ(r->header.handle, h);
    // The record stores the same check value as the handle number, which is what allows an
    // outdated number to be recognised.
    EXPECT_EQ(r->header.checkValue, (h >> 16) & 0x3ff);
    EXPECT_EQ(h & 0xffff, 0);
    EXPECT_EQ(r->header.recordSize, static_cast<int>(sizeof(TestRecord)));
    EXPECT_EQ(r->header.loadingCount, 0);
}

TEST_F(HandleTest, ReusedSlotGetsANewNumberAndTheOldOneIsStale) {
    ASSERT_EQ(RegisterHandleType(HandleType::Mask, sizeof(TestRecord), 10, nullptr, nullptr, "g"), 0);
    int first = AddHandle(HandleType::Mask, -1);
    ASSERT_EQ(DeleteHandle(first), 0);
    int second = AddHandle(HandleType::Mask, -1);
    // Both handles use slot 0 and differ in the check value alone, so lookups by the first number
    // must fail although the slot is occupied again.
    EXPECT_EQ(second & 0xffff, first & 0xffff) << "same slot";
    EXPECT_NE(second, first);
    EXPECT_EQ(GetHandleRecord(first), nullptr);
    EXPECT_EQ(DeleteHandle(first), -1);
    EXPECT_EQ(IsHandleLoading(first), -1);
    EXPECT_NE(GetHandleRecord(second), nullptr);
}

// Expects the Font check counter to be at its start. Counters survive release, so a test that
// creates Font handles has to run after this one, as the limit test further down does.
TEST_F(HandleTest, CheckValuesRunOneToTenTwentyTwoThenZeroThenRepeat) {
    ASSERT_EQ(RegisterHandleType(HandleType::Font, sizeof(TestRecord), 40, nullptr, nullptr, "f"), 0);
    std::vector<int> checks;
    // Two rounds more than the 1023 different values, so the repeat is seen. Each handle is
    // deleted at once, which keeps the count far below the limit of 40.
    for (int i = 0; i < 1025; i++) {
        int h = AddHandle(HandleType::Font, -1);
        ASSERT_GE(h, 0);
        checks.push_back((h >> 16) & 0x3ff);
        DeleteHandle(h);
    }
    EXPECT_EQ(checks[0], 1);
    EXPECT_EQ(checks[1021], 1022);
    EXPECT_EQ(checks[1022], 0);
    EXPECT_EQ(checks[1023], 1) << "after 1023 creations the values repeat";
    // The values are 0 to 1022, so the 10-bit pattern 1023 does not occur.
    EXPECT_EQ(std::set<int>(checks.begin(), checks.begin() + 1023).size(), 1023u);
}

// If the counter began again on registration, a handle kept from before the release could match a
// new record in the same slot.
TEST_F(HandleTest, CheckCounterSurvivesReRegistration) {
    ASSERT_EQ(RegisterHandleType(HandleType::Mask, sizeof(TestRecord), 10, nullptr, nullptr, "g"), 0);
    int before = AddHandle(HandleType::Mask, -1);
    ReleaseHandleType(HandleType::Mask);
    ASSERT_EQ(RegisterHandleType(HandleType::Mask, sizeof(TestRecord), 10, nullptr, nullptr, "g"), 0);
    int after = AddHandle(HandleType::Mask, -1);
    EXPECT_NE(before, after);
    // The plain + 1 holds as long as the earlier value is below 1022, after which the counter goes
    // to 0.
    EXPECT_EQ((after >> 16) & 0x3ff, ((before >> 16) & 0x3ff) + 1);
}

TEST_F(HandleTest, ForeignAndForgedNumbersAreRefused) {
    ASSERT_EQ(RegisterHandleType(HandleType::Mask, sizeof(TestRecord), 10, nullptr, nullptr, "g"), 0);
    ASSERT_EQ(RegisterHandleType(HandleType::Sound, sizeof(TestRecord), 10, nullptr, nullptr, "s"), 0);
    // Despite its name this variable holds a Mask handle. It is the first of its type here, so its
    // index is 0 and the OR operations below set the index directly.
    int image = AddHandle(HandleType::Mask, -1);
    int sound = AddHandle(HandleType::Sound, -1);
    ASSERT_GE(sound, 0);
    EXPECT_EQ(GetHandleRecord(image, HandleType::Sound), nullptr) << "image handle given to sound";
    EXPECT_EQ(GetHandleRecord(sound, HandleType::Mask), nullptr);
    EXPECT_NE(GetHandleRecord(image, HandleType::Mask), nullptr);
    // Each number breaks one part of a handle: the sign, the index, the check value or the type.
    // The last has index 0xfff0, which is 65520 and far beyond the limit of 10, so it must be
    // refused before it is used to reach a slot.
    for (int bad : {-1, image | 0x5 /* index 5 is free */, image ^ (3 << 16) /* other check value */,
                    (int)(0x80000000u | (unsigned)image), (9 << 26) | (1 << 16) /* free type */, image | 0xfff0}) {
        EXPECT_EQ(GetHandleRecord(bad), nullptr) << std::hex << bad;
        EXPECT_EQ(DeleteHandle(bad), -1) << std::hex << bad;
        EXPECT_EQ(IsHandleLoading(bad), -1) << std::hex << bad;
        EXPECT_EQ(MarkHandleLoading(bad, 0), -1);
        EXPECT_EQ(SetHandleClearOnDelete(bad, nullptr), -1);
        EXPECT_EQ(ResizeHandleRecord(bad, 100), -1);
    }
}

TEST_F(HandleTest, CreatingBeyondTheLimitFailsWithTheLimitMessage) {
    // The name given here is put at the front of the message, and the log text is Shift-JIS, so
    // the name is converted as well.
    ASSERT_EQ(RegisterHandleType(HandleType::Font, sizeof(TestRecord), 40, nullptr, nullptr, Sjis("フォント").c_str()), 0);
    for (int i = 0; i < 40; i++) ASSERT_GE(AddHandle(HandleType::Font, -1), 0) << i;
    EXPECT_EQ(AddHandle(HandleType::Font, -1), -1);
    // The failed call must not have changed the count.
    EXPECT_EQ(GetHandleCount(HandleType::Font), 40);
    EXPECT_NE(LogText().find(Sjis("フォントハンドルの数が限界数( 40 )に達していて新たなハンドルを作成できません\r\n")),
              std::string::npos)
        << LogText();
}

TEST_F(HandleTest, SlotsStayPackedAndWrapToTheFreeOnes) {
    ASSERT_EQ(RegisterHandleType(HandleType::Mask, sizeof(TestRecord), 4, nullptr, nullptr, "g"), 0);
    int h[4];
    for (int i = 0; i < 4; i++) h[i] = AddHandle(HandleType::Mask, -1);
    for (int i = 0; i < 4; i++) EXPECT_EQ(h[i] & 0xffff, i);
    DeleteHandle(h[0]);
    DeleteHandle(h[2]);
    // Highest + 1 is out of range and lowest - 1 is 0 (not above 0): first free slot.
    EXPECT_EQ(AddHandle(HandleType::Mask, -1) & 0xffff, 0);
    // Slot 1 is still in use, so the search for a free slot passes it and takes 2.
    EXPECT_EQ(AddHandle(HandleType::Mask, -1) & 0xffff, 2);
    const HandleTable* t = GetHandleTable(HandleType::Mask);
    EXPECT_EQ(t->lowestIndex, 0);
    EXPECT_EQ(t->highestIndex, 3);
}

TEST_F(HandleTest, LowestAndHighestFollowDeletions) {
    ASSERT_EQ(RegisterHandleType(HandleType::Mask, sizeof(TestRecord), 10, nullptr, nullptr, "g"), 0);
    int h[5];
    for (int& x : h) x = AddHandle(HandleType::Mask, -1);
    const HandleTable* t = GetHandleTable(HandleType::Mask);
    // Going from the top, 4 and 3 are removed and the highest index falls back to 2. Removing 0
    // and 1 then moves the lowest up to 2, and that one handle is left.
    DeleteHandle(h[4]);
    DeleteHandle(h[3]);
    EXPECT_EQ(t->highestIndex, 2);
    DeleteHandle(h[0]);
    DeleteHandle(h[1]);
    EXPECT_EQ(t->lowestIndex, 2);
    // Slots 0 and 1 are free too, but the place above the highest is tried first.
    EXPECT_EQ(AddHandle(HandleType::Mask, -1) & 0xffff, 3) << "highest + 1";
    DeleteAllHandles(HandleType::Mask, nullptr);
    EXPECT_EQ(t->liveCount, 0);
    // An empty table goes back to 0 for both bounds, and the table pointer is still usable after
    // the deletions.
    EXPECT_EQ(t->lowestIndex, 0);
    EXPECT_EQ(t->highestIndex, 0);
}

TEST_F(HandleTest, WantedNumberIsReissued) {
    ASSERT_EQ(RegisterHandleType(HandleType::Mask, sizeof(TestRecord), 10, nullptr, nullptr, "g"), 0);
    int a = AddHandle(HandleType::Mask, -1);
    int b = AddHandle(HandleType::Mask, -1);
    DeleteHandle(a);
    // The slot of a is free again, so the very same number comes back, check value included.
    EXPECT_EQ(AddHandle(HandleType::Mask, a), a);
    // A wanted slot that is taken: another slot, the wanted check value all the same.
    int c = AddHandle(HandleType::Mask, b);
    // The two handles share a check value but stay distinct because their indexes differ.
    EXPECT_NE(c & 0xffff, b & 0xffff);
    EXPECT_EQ(c & HANDLE_CHECK_MASK, b & HANDLE_CHECK_MASK);
    // A number of another type is not re-issued: a fresh number of this type instead.
    int foreign = (static_cast<int>(HandleType::File) << 26) | (900 << 16) | 8;
    int d = AddHandle(HandleType::Mask, foreign);
    EXPECT_EQ(d & HANDLE_TYPE_MASK, static_cast<int>(HandleType::Mask) << 26);
    EXPECT_NE(d & HANDLE_CHECK_MASK, 900 << 16);
}

TEST_F(HandleTest, DeleteFunctionThatKeepsTheRecordLeavesTheHandleValid) {
    ASSERT_EQ(RegisterHandleType(HandleType::Sound, sizeof(TestRecord), 10, nullptr, RecordDelete, "s"), 0);
    int h = AddHandle(HandleType::Sound, -1);
    g_keepRecords = 1;
    // Keeping the record is no error: the call returns 0, and the handle stays valid and counted.
    EXPECT_EQ(DeleteHandle(h), 0);
    EXPECT_NE(GetHandleRecord(h), nullptr);
    EXPECT_EQ(GetHandleCount(HandleType::Sound), 1);
    g_keepRecords = 0;
    EXPECT_EQ(DeleteHandle(h), 0);
    EXPECT_EQ(GetHandleRecord(h), nullptr);
    // The second deletion calls the delete function again, so the same handle is logged twice.
    EXPECT_EQ(g_deleted, (std::vector<int>{h, h}));
}

TEST_F(HandleTest, ClearOnDeleteVariableReadsMinusOne) {
    ASSERT_EQ(RegisterHandleType(HandleType::Mask, sizeof(TestRecord), 10, nullptr, nullptr, "g"), 0);
    int a = AddHandle(HandleType::Mask, -1);
    int b = AddHandle(HandleType::Mask, -1);
    // The manager keeps the addresses of these locals, so they must outlive the handles. The
    // release at the end of the test sees to that; left to TearDown, it would write to variables
    // that no longer exist.
    int varA = a, varB = b;
    ASSERT_EQ(SetHandleClearOnDelete(a, &varA), 0);
    ASSERT_EQ(SetHandleClearOnDelete(b, &varB), 0);
    DeleteHandle(a);
    EXPECT_EQ(varA, -1);
    // Deleting one handle must leave the variable of the other alone.
    EXPECT_EQ(varB, b);
    ReleaseHandleType(HandleType::Mask);  // what shutdown does
    EXPECT_EQ(varB, -1);
}

TEST_F(HandleTest, ReleaseFreesRecordsThatTheirDeleteFunctionKept) {
    ASSERT_EQ(RegisterHandleType(HandleType::Sound, sizeof(TestRecord), 10, nullptr, RecordDelete, "s"), 0);
    g_keepRecords = 1;
    AddHandle(HandleType::Sound, -1);
    AddHandle(HandleType::Sound, -1);
    // Release does not let the delete function hold records back. The block count returning to its
    // starting value shows that both were freed.
    EXPECT_EQ(ReleaseHandleType(HandleType::Sound), 0);
    EXPECT_EQ(MemBlockCount(), blocks_);
}

TEST_F(HandleTest, ResizedRecordKeepsItsDataAndListLinks) {
    ASSERT_EQ(RegisterHandleType(HandleType::File, sizeof(TestRecord), 10, nullptr, nullptr, "ファイル"), 0);
    // Three handles put b in the middle of the list, so both of its neighbours have links that
    // must stay right when the record is replaced.
    int a = AddHandle(HandleType::File, -1);
    int b = AddHandle(HandleType::File, -1);
    int c = AddHandle(HandleType::File, -1);
    GetHandleRecordAs<TestRecord>(b, HandleType::File)->payload[3] = 1234;
    EXPECT_EQ(ResizeHandleRecord(b, sizeof(TestRecord)), 0) << "same size";
    ASSERT_EQ(ResizeHandleRecord(b, 100000), 0);
    // The record is fetched again because resizing may move it, and a pointer taken before the
    // call must not be used afterwards.
    auto* rb = GetHandleRecordAs<TestRecord>(b, HandleType::File);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(rb->payload[3], 1234);
    EXPECT_EQ(rb->header.recordSize, 100000);
    // Newest first, and every node's record is the live record.
    const HandleTable* t = GetHandleTable(HandleType::File);
    std::vector<int> order;
    // The list ends at the tail node inside the table, not at a null pointer. A node still
    // pointing to the old record, or a broken back link, would show up here.
    for (HandleListNode* n = t->listHead.next; n != &t->listTail; n = n->next) {
        EXPECT_EQ(n->record, GetHandleRecord(n->handle));
        EXPECT_EQ(n->next->prev, n);
        order.push_back(n->handle);
    }
    EXPECT_EQ(order, (std::vector<int>{c, b, a}));
}

TEST_F(HandleTest, DeleteAllWithAFilterDeletesOnlyThoseItPasses) {
    ASSERT_EQ(RegisterHandleType(HandleType::Mask, sizeof(TestRecord), 10, nullptr, nullptr, "g"), 0);
    std::vector<int> h;
    for (int i = 0; i < 6; i++) {
        h.push_back(AddHandle(HandleType::Mask, -1));
        // Handles 0, 2 and 4 get 0 and handles 1, 3 and 5 get 1. The filter below returns this
        // value.
        GetHandleRecordAs<TestRecord>(h.back(), HandleType::Mask)->payload[0] = i % 2;
    }
    EXPECT_EQ(DeleteAllHandles(HandleType::Mask,
                               [](HandleRecordHeader* r) { return reinterpret_cast<TestRecord*>(r)->payload[0]; }),
              0);
    // A filter result of 0 deletes the handle and any other keeps it, so the odd ones survive.
    for (int i = 0; i < 6; i++) EXPECT_EQ(GetHandleRecord(h[i]) != nullptr, i % 2 == 1) << i;
    EXPECT_EQ(DeleteAllHandles(HandleType::Sound, nullptr), -1) << "not registered";
}

TEST_F(HandleTest, LoadingCountIsMarkedAndUnmarked) {
    ASSERT_EQ(RegisterHandleType(HandleType::Mask, sizeof(TestRecord), 10, nullptr, nullptr, "g"), 0);
    int h = AddHandle(HandleType::Mask, -1);
    EXPECT_EQ(IsHandleLoading(h), 0);
    // The second argument is the request number, which the record stores beside its loading count.
    EXPECT_EQ(MarkHandleLoading(h, 7), 0);
    EXPECT_EQ(IsHandleLoading(h), 1);
    EXPECT_EQ(GetHandleRecord(h)->loadRequest, 7);
    EXPECT_EQ(UnmarkHandleLoading(h), 0);
    EXPECT_EQ(IsHandleLoading(h), 0);
    // One unmark more than there were marks: it still returns 0, and the count stays at 0.
    EXPECT_EQ(UnmarkHandleLoading(h), 0);
    EXPECT_EQ(IsHandleLoading(h), 0) << "never below zero";
    // A handle still marked but with nothing queued is deleted at once.
    MarkHandleLoading(h, 3);
    // The mark alone does not hold up or refuse the deletion.
    EXPECT_EQ(DeleteHandle(h), 0);
}

TEST(HandleList, InsertGoesRightAfterTheHeadAndRemoveUnlinks) {
    // The nodes are locals, as the list just links them and allocates nothing.
    HandleListNode head, tail, a, b;
    LinkListInit(&head, &tail);
    EXPECT_EQ(head.next, &tail);
    LinkListInsert(&head, &a, 1, nullptr);
    LinkListInsert(&head, &b, 2, nullptr);
    // After inserting a and then b the order is b, a, so a walk from the head meets the newest
    // first.
    EXPECT_EQ(head.next, &b);
    EXPECT_EQ(b.next, &a);
    EXPECT_EQ(a.next, &tail);
    EXPECT_EQ(tail.prev, &a);
    LinkListRemove(&b);
    // Removing b must join both directions: the head leads to a, and a leads back to the head.
    EXPECT_EQ(head.next, &a);
    EXPECT_EQ(a.prev, &head);
}

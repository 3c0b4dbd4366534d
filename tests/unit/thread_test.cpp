// Tracked critical sections: what they record of their last entry, and that they stay
// re-entrant locks.
#include "KrSystem.h"
#include "KrThread.h"

#include <gtest/gtest.h>

#include <string>

using namespace Korin;

namespace {

struct Entry {
    const char* file;
    int line;
    std::string recorded;
};

}  // namespace

// The record follows each entry: a new file name replaces the old one in full (a shorter
// name leaves nothing of a longer one behind), the same literal again keeps it, a null
// name empties it, and a name longer than 255 bytes keeps its last 255.
TEST(TrackedCriticalSectionTest, RecordsTheLastEntrysFileLineAndThread) {
    const std::string longName = "/very/deep/" + std::string(300, 'd') + "/KrTail.cpp";
    static const char kLong[] = "src/a/long/path/KrSomething.cpp";
    static const char kShort[] = "KrB.cpp";
    const Entry entries[] = {
        {kLong, 10, kLong},
        {kShort, 20, kShort},
        {kShort, 21, kShort},
        {nullptr, 30, ""},
        {kLong, 40, kLong},
        {longName.c_str(), 50, longName.substr(longName.size() - 255)},
        {kShort, 60, kShort},
    };
    TrackedCriticalSection cs;
    InitTrackedCriticalSection(&cs);
    EXPECT_STREQ(cs.file, "");
    for (const Entry& e : entries) {
        LockCriticalSection(&cs, e.file, e.line);
        EXPECT_EQ(std::string(cs.file), e.recorded) << "entry at line " << e.line;
        EXPECT_EQ(cs.line, e.line);
        EXPECT_EQ(cs.threadId, KrSysCurrentThreadId());
        UnlockCriticalSection(&cs);
    }
    DeleteTrackedCriticalSection(&cs);
}

TEST(TrackedCriticalSectionTest, ReEntersOnTheSameThread) {
    TrackedCriticalSection cs;
    InitTrackedCriticalSection(&cs);
    KR_LOCK(&cs);
    KR_LOCK(&cs);
    EXPECT_EQ(cs.line, __LINE__ - 1);
    KR_UNLOCK(&cs);
    KR_UNLOCK(&cs);
    DeleteTrackedCriticalSection(&cs);
}

namespace {

void WaitForGate(LibraryThread*, void* gate) { KrSysEventWait(static_cast<KrSysEvent>(gate), -1); }

}  // namespace

// A wait on a library thread times out while it runs (also before its first resume) and
// returns as soon as it has ended; a thread without a handle counts as ended.
TEST(LibraryThreadTest, WaitTimesOutWhileTheThreadRunsAndReturnsOnceItEnded) {
    KrSysEvent gate = KrSysEventCreate(1, 0);
    LibraryThread t{};
    ASSERT_EQ(CreateLibraryThread(&t, WaitForGate, gate), 0);
    EXPECT_EQ(WaitLibraryThread(&t, 10), 1) << "not resumed yet";
    EXPECT_EQ(ResumeLibraryThread(&t), 1);
    EXPECT_EQ(WaitLibraryThread(&t, 10), 1) << "held at the gate";
    EXPECT_EQ(IsLibraryThreadRunning(&t), 1);
    KrSysEventSet(gate);
    EXPECT_EQ(WaitLibraryThread(&t, -1), 0);
    EXPECT_EQ(IsLibraryThreadRunning(&t), 0);
    EXPECT_EQ(WaitLibraryThread(&t, 0), 0) << "an ended thread stays ended";
    CloseLibraryThread(&t);
    EXPECT_EQ(WaitLibraryThread(&t, 0), 0);
    KrSysEventClose(gate);
}

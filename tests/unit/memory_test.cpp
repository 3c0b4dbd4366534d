// The tracked allocator: block layout, source names, the report lines, guards and
// their check, the leak report at shutdown, and use from several threads.
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSystem.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/wait.h>
#endif

using namespace Korin;
using KorinTest::LogLineText;
using KorinTest::ReadFile;
using KorinTest::SplitCrLfLines;
using KorinTest::StartLogIn;

namespace {

// Steps back from the pointer a caller gets to the header in front of it, so tests can read and
// damage bookkeeping directly. It is valid while the block is live; after a reallocation it must
// be taken again from the returned pointer.
BlockHeader* Header(void* p) { return reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - kMemHeaderSize); }

class MemoryTest : public KorinTest::LoggedTest {
protected:
    // Lines without their time prefix (the tests run at indent depth 0, so any tab
    // that follows belongs to the text).
    std::vector<std::string> LogTexts() {
        std::vector<std::string> out;
        // A line with no colon is kept whole, because npos + 1 wraps to 0.
        for (auto& line : SplitCrLfLines(LogText())) out.push_back(line.substr(line.find(':') + 1));
        return out;
    }
};

// The block line of the report: size, kilobytes, source name, line, serial, address.
const std::regex kBlockLine(
    R"(\tsize:\s*(\d+)\(\s*([0-9.]+)kb\)  file:(.{26})  line:(\d+)\s*  ID:(\d+)\s*  addr:([0-9a-f]{8})(.*))");

}  // namespace

// The guards are byte copies of the header's first kMemGuardSize bytes, so the name, serial, line,
// size and both links must all lie in front of the guard field. Moving a field changes what the
// guards cover as well as what the report reads.
TEST(MemoryLayout, HeaderFieldsSitWhereTheReportReadsThem) {
    EXPECT_EQ(offsetof(BlockHeader, name), 0u);
    EXPECT_EQ(offsetof(BlockHeader, serial), 16u);
    EXPECT_EQ(offsetof(BlockHeader, line), 18u);
    EXPECT_EQ(offsetof(BlockHeader, size), 20u);
    EXPECT_EQ(offsetof(BlockHeader, next), 24u);
    EXPECT_EQ(offsetof(BlockHeader, prev), 24u + sizeof(void*));
    EXPECT_EQ(offsetof(BlockHeader, guard), kMemGuardSize);
    EXPECT_EQ(kMemOverhead, kMemHeaderSize + kMemGuardSize);
    // With 4-byte pointers the fields end at 24 + 2 * 4 = 32. The guard copy behind them brings
    // the header to 64, and the second guard after the data brings the overhead to 96.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(kMemGuardSize, 32u);
        EXPECT_EQ(kMemHeaderSize, 64u);
        EXPECT_EQ(kMemOverhead, 96u);
    }
}

TEST_F(MemoryTest, FreeOfNullReturnsZeroAndLogsNothing) {
    std::string before = LogText();
    EXPECT_EQ(MemFree(nullptr), 0);
    EXPECT_EQ(LogText(), before);
}

TEST_F(MemoryTest, BlockRecordsSizeLineSerialAndGuards) {
    char* p = static_cast<char*>(MemAlloc(40, "src/Thing.cpp", 321));
    ASSERT_NE(p, nullptr);
    BlockHeader* h = Header(p);
    EXPECT_EQ(h->size, 40u);
    EXPECT_EQ(h->line, 321);
    EXPECT_STREQ(h->name, "src/Thing.cpp");
    // The name takes 13 characters and its terminator sits at index 13, so index 14 is the first
    // byte the name copy leaves alone.
    EXPECT_EQ(static_cast<unsigned char>(h->name[14]), 0xA5) << "bytes behind the name keep the fill";
    EXPECT_EQ(h->prev, nullptr) << "the newest block has no previous link";
    EXPECT_EQ(std::memcmp(h->guard, h, kMemGuardSize), 0);
    // The second guard starts right after the requested 40 bytes, with no padding, so even a
    // one-byte overrun lands in it.
    EXPECT_EQ(std::memcmp(p + 40, h, kMemGuardSize), 0);

    char* q = static_cast<char*>(MemAlloc(8, "b.cpp", 1));
    BlockHeader* hq = Header(q);
    EXPECT_EQ(hq->next, h);
    EXPECT_EQ(h->prev, hq);
    // The cast back to 16 bits keeps the difference at 1 when the serial wraps, for example from
    // 65535 to 0.
    EXPECT_EQ(static_cast<uint16_t>(hq->serial - h->serial), 1);
    // The old head's links changed, so its guards were refreshed with them.
    EXPECT_EQ(std::memcmp(h->guard, h, kMemGuardSize), 0);
    EXPECT_EQ(std::memcmp(p + 40, h, kMemGuardSize), 0);
    EXPECT_EQ(MemCheckAll(), 0);
    MemFree(q);
    // Unlinking the head rewrites the link of the block behind it. That link is part of the
    // guarded bytes, so both of that block's guards have to be rewritten too, or the next check
    // would report an intact block.
    EXPECT_EQ(h->prev, nullptr);
    EXPECT_EQ(std::memcmp(p + 40, h, kMemGuardSize), 0);
    MemFree(p);
}

struct NameCase {
    const char* path;
    const char* stored;
};

class SourceNameTest : public MemoryTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SourceNameTest, KeepsTheLastFifteenCharacters) {
    const NameCase& c = GetParam();
    void* p = MemAlloc(4, c.path, 7);
    EXPECT_STREQ(Header(p)->name, c.stored);
    // Growing from 4 to 100 bytes takes the reallocation path, which has to shorten the name by
    // the same rule as a fresh allocation.
    p = MemRealloc(p, 100, c.path, 8);
    EXPECT_STREQ(Header(p)->name, c.stored) << "after a reallocation too";
    MemFree(p);
}

// The stored name is the tail of the path: 15 characters fit whole, 16 lose the first one, and a
// long path keeps its last 15 even if that leaves a leading backslash. A null path is stored as an
// empty name.
INSTANTIATE_TEST_SUITE_P(Paths, SourceNameTest,
                         ::testing::Values(NameCase{"short.cpp", "short.cpp"},
                                           NameCase{"exactly15chars!", "exactly15chars!"},
                                           NameCase{"sixteen-chars.cc", "ixteen-chars.cc"},
                                           NameCase{"C:\\Develop\\Source\\KrGraphics.cpp", "\\KrGraphics.cpp"},
                                           NameCase{nullptr, ""}));

TEST_F(MemoryTest, ZeroByteAllocationIsLoggedWithAnEmptyDataField) {
    void* p = MemAlloc(0, "zero.cpp", 12);
    ASSERT_NE(p, nullptr);
    auto texts = LogTexts();
    ASSERT_GE(texts.size(), 1u);
    const std::string& line = texts.back();
    ASSERT_EQ(line.rfind("mem alloc  ", 0), 0u) << line;
    std::smatch m;
    // Skips the 11 characters of "mem alloc  ", which leaves the same tab-led block line that the
    // dump prints, so one pattern serves both.
    std::string rest = line.substr(11);
    ASSERT_TRUE(std::regex_match(rest, m, kBlockLine)) << rest;
    EXPECT_EQ(m[1], "0");
    EXPECT_EQ(m[2], "0.000");
    // The file field is padded to 26 characters: 8 for the name and 18 spaces.
    EXPECT_EQ(m[3], std::string("zero.cpp") + std::string(18, ' '));
    EXPECT_EQ(m[4], "12");
    EXPECT_EQ(m[7], "  data:<> ]");
    MemFree(p);
    EXPECT_EQ(LogTexts().back().rfind("mem free  ", 0), 0u) << "freeing a zero-byte block is watched too";
}

TEST_F(MemoryTest, OtherSizesAreNotTraced) {
    // Comparing the line count before and after covers allocation, reallocation and free in one
    // go; none of the three may add a line for these non-zero sizes.
    size_t before = LogTexts().size();
    void* p = MemAlloc(24, "a.cpp", 1);
    p = MemRealloc(p, 48, "a.cpp", 2);
    MemFree(p);
    EXPECT_EQ(LogTexts().size(), before);
}

TEST_F(MemoryTest, ReallocToTheSameSizeKeepsTheBlockButRestampsIt) {
    void* p = MemAlloc(32, "first.cpp", 10);
    uint16_t serial = Header(p)->serial;
    void* q = MemRealloc(p, 32, "second.cpp", 20);
    EXPECT_EQ(q, p);
    EXPECT_EQ(Header(q)->line, 20);
    EXPECT_STREQ(Header(q)->name, "second.cpp");
    // A reallocation takes a new serial even when the block stays where it is, so a serial
    // identifies the latest request and not the block's first allocation.
    EXPECT_NE(Header(q)->serial, serial);
    EXPECT_EQ(MemCheckAll(), 0);
    MemFree(q);
}

TEST_F(MemoryTest, ReallocKeepsDataAndLinksAndZeroesNewBytes) {
    auto* older = static_cast<unsigned char*>(MemAlloc(16, "older.cpp", 1));
    // The block under test sits between two others, so a move has to repair the links of both
    // neighbours and not just the list head.
    auto* p = static_cast<unsigned char*>(MemAlloc(10, "mid.cpp", 2));
    auto* newer = static_cast<unsigned char*>(MemAlloc(16, "newer.cpp", 3));
    for (int i = 0; i < 10; i++) p[i] = static_cast<unsigned char>(i + 1);
    int total = MemTotalSize();

    p = static_cast<unsigned char*>(MemRealloc(p, 5000, "mid.cpp", 4));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; i++) EXPECT_EQ(p[i], i + 1);
    for (int i = 10; i < 5000; i++) ASSERT_EQ(p[i], 0) << "byte " << i;
    // The total counts requested bytes without headers or guards, so growing from 10 to 5000 adds
    // exactly 4990.
    EXPECT_EQ(MemTotalSize(), total - 10 + 5000);
    EXPECT_EQ(Header(p)->next, Header(older));
    EXPECT_EQ(Header(p)->prev, Header(newer));
    // If the block moved, these links would still point at its old address unless the reallocation
    // redirected them. The check that follows also needs the neighbours' guards to match the new
    // links.
    EXPECT_EQ(Header(newer)->next, Header(p));
    EXPECT_EQ(Header(older)->prev, Header(p));
    EXPECT_EQ(MemCheckAll(), 0);

    p = static_cast<unsigned char*>(MemRealloc(p, 3, "mid.cpp", 5));
    // Shrinking keeps the leading bytes; the third one still holds 3 from the i + 1 pattern.
    EXPECT_EQ(p[2], 3);
    EXPECT_EQ(MemCheckAll(), 0);
    MemFree(newer);
    MemFree(p);
    MemFree(older);
}

// Freed blocks are kept for the next request of their size (large ones parked, small
// ones on per-size lists): they come back with a fresh header and guards, count in no
// total, and bytes that a reallocation adds still read as zero although the kept
// block held other data there.
TEST_F(MemoryTest, KeptBlocksComeBackCleanlyStamped) {
    // The switch is global to the allocator, so its old value is saved here and put back at the
    // end for the tests that follow.
    const int keep = MemKeepFreedBlocks;
    MemKeepFreedBlocks = 1;
    const int total = MemTotalSize(), blocks = MemBlockCount();
    struct Case {
        const char* what;
        size_t size, grown;
    } cases[] = {{"parked large block", 300000, 301000}, {"small block of one size step", 33, 40}};
    for (const Case& c : cases) {
        auto* a = static_cast<unsigned char*>(MemAlloc(c.size, "first.cpp", 1));
        ASSERT_NE(a, nullptr);
        // Fills the block with non-zero bytes so that stale data shows up if a later step forgets
        // to clear it.
        std::memset(a, 0xFF, c.size);
        MemFree(a);
        // A kept block is no longer live, so both the total and the count drop back at the free,
        // although the memory is held for reuse.
        EXPECT_EQ(MemTotalSize(), total) << c.what;
        EXPECT_EQ(MemBlockCount(), blocks) << c.what;

        auto* b = static_cast<unsigned char*>(MemAlloc(c.size, "second.cpp", 2));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b, a) << c.what << ": the kept block is handed out again";
        EXPECT_STREQ(Header(b)->name, "second.cpp");
        EXPECT_EQ(Header(b)->size, c.size);
        EXPECT_EQ(MemCheckAll(), 0);

        // Growing within the block's own room keeps it in place; the old guard and the
        // stale bytes behind it read as zero.
        b = static_cast<unsigned char*>(MemRealloc(b, c.grown, "second.cpp", 3));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b, a) << c.what;
        EXPECT_EQ(b[0], 0xFF);
        // The range starts at the old size, where the previous second guard lay. For the small
        // case that is bytes 33 to 39, which held header bytes until the block grew.
        for (size_t i = c.size; i < c.grown; i++) ASSERT_EQ(b[i], 0) << c.what << ", byte " << i;
        EXPECT_EQ(MemCheckAll(), 0);
        MemFree(b);

        // The block just freed still began with 0xFF, so a zeroed allocation cannot rely on reused
        // memory being clear.
        auto* z = static_cast<unsigned char*>(MemCalloc(c.size, "third.cpp", 4));
        for (size_t i = 0; i < c.size; i++) ASSERT_EQ(z[i], 0) << c.what << ", byte " << i;
        MemFree(z);
    }
    EXPECT_EQ(MemTotalSize(), total);
    MemKeepFreedBlocks = keep;
}

TEST_F(MemoryTest, ReallocOfNullAllocates) {
    void* p = MemRealloc(nullptr, 12, "n.cpp", 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Header(p)->size, 12u);
    MemFree(p);
}

TEST_F(MemoryTest, CallocZeroes) {
    auto* p = static_cast<unsigned char*>(MemCalloc(300, "c.cpp", 1));
    for (int i = 0; i < 300; i++) ASSERT_EQ(p[i], 0);
    MemFree(p);
}

TEST_F(MemoryTest, ImpossibleSizeFailsAfterTheReport) {
    int blocks = MemBlockCount();
    // Adding the overhead to this size overflows: with 96 bytes of overhead the sum wraps to 87,
    // which would pass for a small request. The size must therefore be rejected before it reaches
    // the system allocator.
    EXPECT_EQ(MemAlloc(SIZE_MAX - 8, "huge.cpp", 1), nullptr);
    void* p = MemAlloc(8, "p.cpp", 1);
    EXPECT_EQ(MemRealloc(p, SIZE_MAX - 8, "huge.cpp", 2), nullptr);
    // As with realloc, a failed call leaves the old block with the caller, who must still free it.
    EXPECT_EQ(Header(p)->size, 8u) << "the old block stays valid";
    EXPECT_EQ(MemBlockCount(), blocks + 1);
    MemFree(p);
    auto texts = LogTexts();
    // The failed allocation and the failed reallocation each write one dump.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Alloc memory dump"), 2);
}

TEST_F(MemoryTest, DumpListsLiveBlocksNewestFirstThenTheTotals) {
    // The totals line is compared as exact text, so a block left over from elsewhere would change
    // both numbers.
    ASSERT_EQ(MemBlockCount(), 0) << "the test starts with no live blocks";
    void* a = MemAlloc(100, "alpha.cpp", 11);
    char* b = static_cast<char*>(MemAlloc(2048, "beta.cpp", 22));
    std::memcpy(b, "Hello\x01\xff world, more than sixteen", 30);
    MemDump();
    auto texts = LogTexts();
    auto at = std::find(texts.begin(), texts.end(), "Alloc memory dump");
    ASSERT_NE(at, texts.end());
    // Five lines are indexed from here: the title, two blocks, the totals and an empty line.
    ASSERT_GE(texts.end() - at, 5);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(at[1], m, kBlockLine)) << at[1];
    EXPECT_EQ(m[1], "2048");
    EXPECT_EQ(m[2], "2.000");
    EXPECT_EQ(m[4], "22");
    // Just the first 16 of the 2048 bytes are shown. The text part prints 0x01 and 0xff as dots,
    // while the hex part keeps their values.
    EXPECT_EQ(m[7], "  data:<Hello.. world, m> [48 65 6c 6c 6f 01 ff 20 77 6f 72 6c 64 2c 20 6d]");
    ASSERT_TRUE(std::regex_match(at[2], m, kBlockLine)) << at[2];
    EXPECT_EQ(m[1], "100");
    EXPECT_EQ(m[4], "11");
    // 100 + 2048 = 2148 bytes, and 2148 / 1024 rounds to 2.098.
    EXPECT_EQ(at[3], "\tTotal size:2148(2.098kb)  Alloc num:2");
    EXPECT_EQ(at[4], "");
    MemFree(a);
    MemFree(b);
}

TEST_F(MemoryTest, ReportAfterEverythingWasFreedHasNoBlocks) {
    ASSERT_EQ(MemBlockCount(), 0);
    std::vector<void*> blocks;
    for (int i = 0; i < 20; i++) blocks.push_back(MemAlloc(static_cast<size_t>(i * 13), "loop.cpp", i));
    for (void* p : blocks) MemFree(p);
    MemDump();
    auto texts = LogTexts();
    // The first block has size 0 and is traced, so the log already holds lines before the dump;
    // the title is searched for instead of taken at a fixed position.
    auto at = std::find(texts.begin(), texts.end(), "Alloc memory dump");
    ASSERT_NE(at, texts.end());
    EXPECT_EQ(at[1], "\tTotal size:0(0.000kb)  Alloc num:0");
    EXPECT_EQ(MemTotalSize(), 0);
}

TEST_F(MemoryTest, ThreadsAllocateAndFreeConcurrently) {
    int blocks = MemBlockCount();
    int total = MemTotalSize();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            std::vector<void*> mine;
            for (int i = 0; i < 2000; i++) {
                // Sizes run from 1 to 200 and never reach 0, so the zero-byte trace stays out of
                // this test.
                mine.push_back(MemAlloc(static_cast<size_t>(1 + (i * 7 + t) % 200), "thread.cpp", t));
                // The result goes back into the same slot because the block may have moved. The
                // index i / 3 stays within the list, since one block is dropped for five added.
                if (i % 3 == 0) mine[i / 3] = MemRealloc(mine[i / 3], static_cast<size_t>(i % 50 + 1), "t.cpp", i);
                if (i % 5 == 4) {
                    MemFree(mine.back());
                    mine.pop_back();
                }
            }
            for (void* p : mine) MemFree(p);
        });
    }
    for (auto& th : threads) th.join();
    // The checks run after the joins, when the list no longer changes. A lost update to the links,
    // the count or the total would show here.
    EXPECT_EQ(MemCheckAll(), 0);
    EXPECT_EQ(MemBlockCount(), blocks);
    EXPECT_EQ(MemTotalSize(), total);
}

// ---- guard mismatch: reported, then the process ends abnormally ------------------------

namespace {

// The child block ends with _Exit(0) if the guard check lets it continue, so a zero exit status
// means the damage was missed. On POSIX both a signal and a non-zero exit code count as abnormal.
bool EndedAbnormally(int status) {
#ifdef _WIN32
    return status != 0;
#else
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
#endif
}

// The child writes its log where the parent can find it: a fixed folder per test name.
std::string DeathLogDir(const char* name) {
    char temp[300];
    KrSysGetTempDir(temp, sizeof temp);
    // The name is appended straight to the temp path, which therefore has to end with a separator.
    // The folder must not depend on the process, because parent and child each work it out for
    // themselves.
    return std::string(temp) + "korin-memory-" + name;
}

void PrepareDir(const std::string& dir) {
#ifdef _WIN32
    CreateDirectoryA(dir.c_str(), nullptr);
#else
    std::string cmd = "mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) FAIL();
#endif
    // Removes the log of an earlier run, which could otherwise satisfy the parent's search even if
    // the child reported nothing.
    KrSysFileDelete((dir + "/Log.txt").c_str());
}

}  // namespace

TEST(MemoryGuardDeathTest, WritePastTheEndIsReportedWhenTheBlockIsFreed) {
    // In this style the child starts the test program afresh and runs this test up to the death
    // statement, instead of continuing from a fork. It therefore also goes through the folder
    // preparation, before it opens its log.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string dir = DeathLogDir("overrun");
    PrepareDir(dir);
    // The block runs in the child, so its allocations and log state never reach the parent; the
    // log file is what carries the result back. The overrun flips bits instead of storing a
    // constant, so the guard byte is sure to change: 'v' (0x76) becomes 0x2c.
    EXPECT_EXIT(
        {
            StartLogIn(dir);
            char* p = static_cast<char*>(MemAlloc(10, "victim.cpp", 77));
            std::memcpy(p, "0123456789", 10);
            p[10] ^= 0x5a;  // one byte past the end: the second guard
            MemFree(p);
            std::_Exit(0);  // not reached
        },
        EndedAbnormally, "");
    auto lines = SplitCrLfLines(ReadFile(dir + "/Log.txt"));
    std::vector<std::string> texts;
    for (auto& l : lines) texts.push_back(l.substr(l.find(':') + 1));
    auto at = std::find(texts.begin(), texts.end(), KorinTest::Sjis("以下のメモリ確保情報が破損しました、強制終了します"));
    ASSERT_NE(at, texts.end()) << ReadFile(dir + "/Log.txt");
    // Seven lines are indexed: the message, three hex lines, and three block lines for the header
    // and its two guard copies.
    ASSERT_GE(texts.end() - at, 7);
    // Eight groups of four bytes make 32 bytes per line; the gap between groups is two or four
    // spaces.
    const std::regex hex(R"(HEAD(  BASE| TEMP1| TEMP2):((?:[0-9a-f]{2} ){3}[0-9a-f]{2}(  |    )){7}(?:[0-9a-f]{2} ){3}[0-9a-f]{2})");
    EXPECT_TRUE(std::regex_match(at[1], hex)) << at[1];
    EXPECT_EQ(at[1].substr(0, 11), "HEAD  BASE:");
    EXPECT_EQ(at[2].substr(0, 11), "HEAD TEMP1:");
    EXPECT_EQ(at[3].substr(0, 11), "HEAD TEMP2:");
    // Both labels are 11 characters long, so cutting them off leaves just the bytes to compare.
    EXPECT_EQ(at[1], "HEAD  BASE:" + at[2].substr(11)) << "the first guard is intact";
    EXPECT_NE(at[1].substr(11), at[3].substr(11)) << "the second guard differs";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(at[4], m, kBlockLine)) << at[4];
    EXPECT_EQ(m[3], std::string("victim.cpp") + std::string(16, ' '));
    // The block holds 10 bytes, fewer than the 16 the report can show, so the data field stops at
    // the block's end.
    EXPECT_EQ(m[7], "  data:<0123456789> [30 31 32 33 34 35 36 37 38 39]");
    ASSERT_TRUE(std::regex_match(at[5], m, kBlockLine)) << at[5];
    EXPECT_EQ(m[7], "") << "guard lines have no data";
    ASSERT_TRUE(std::regex_match(at[6], m, kBlockLine)) << at[6];
}

// Here the header itself changes while both guards stay intact, and the damage has to be found by
// a sweep over the live blocks, without the block being freed.
TEST(MemoryGuardDeathTest, OverrunIntoTheNextBlocksHeaderIsCaughtByTheCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string dir = DeathLogDir("header");
    PrepareDir(dir);
    EXPECT_EXIT(
        {
            StartLogIn(dir);
            char* p = static_cast<char*>(MemAlloc(64, "hit.cpp", 5));
            Header(p)->name[0] = 'X';  // as a write running over from a neighbouring block
            MemCheckAll();
            std::_Exit(0);
        },
        EndedAbnormally, "");
    std::string log = ReadFile(dir + "/Log.txt");
    EXPECT_NE(log.find(KorinTest::Sjis("以下のメモリ確保情報が破損しました、強制終了します")), std::string::npos) << log;
    // The third hex line being present shows that the report got through the header and both
    // guards before the process ended.
    EXPECT_NE(log.find("HEAD TEMP2:"), std::string::npos);
}

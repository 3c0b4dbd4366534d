// Streams: the memory stream, the plain-file back end in its direct, cached and
// asynchronous forms (read, seek and end-of-file rules, read-ahead, reads in flight at
// close), the stream table and its forwarding, stream sources, directory search,
// full-path conversion and temporary files.
#include "KrBase.h"
#include "KrFile.h"
#include "KrHandle.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <ctime>
#include <utime.h>
#endif

using namespace Korin;
using KorinTest::ReadFile;
using KorinTest::WriteFile;

namespace {

// Shared base for the stream tests. Files are created under the dir_ member, and a test may
// install its own stream table without undoing it on every exit path.
class FileTest : public KorinTest::LoggedTest {
protected:
    void TearDown() override {
        // This runs even when an ASSERT ends a test early, so a replaced table cannot leak into
        // the next test. It comes before the base class's own teardown.
        SetStreamFunctions(nullptr);
        KorinTest::LoggedTest::TearDown();
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = dir_.file(name);
        WriteFile(path, bytes);
        return path;
    }
};

// The same seed gives the same bytes on every platform, because the standard fixes the output of
// mt19937. Zero bytes occur in the result, so compare it with memcmp and a length, not as a C
// string.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Each digit equals its own offset, so the text a read returns also shows where it started.
const char kTen[] = "0123456789";

}  // namespace

// ---- memory stream --------------------------------------------------------------------

TEST_F(FileTest, MemoryReadCountsAFinalPartialBlockAsOne) {
    MemoryBlockStream* m = OpenMemoryBlockStream(kTen, 10);
    ASSERT_NE(m, nullptr);
    StreamSource s;
    MakeMemoryStreamSource(&s, m);
    char buf[16] = {};
    // Twelve bytes are asked for and ten are there: two whole blocks are delivered and the
    // position stops at 8, leaving the odd two bytes for the next call.
    EXPECT_EQ(SourceRead(&s, buf, 4, 3), 2u);
    EXPECT_EQ(std::string(buf, 8), "01234567");
    EXPECT_EQ(SourceEof(&s), 0);
    std::memset(buf, 0, sizeof buf);
    // Less than one block is left, so the two remaining bytes are copied and counted as a full
    // block. A caller cannot tell from the count that the block is short. The plain-file back end
    // differs: it returns 0 here and copies nothing.
    EXPECT_EQ(SourceRead(&s, buf, 4, 1), 1u);
    EXPECT_EQ(std::string(buf), "89");
    EXPECT_EQ(SourceEof(&s), 0);
    EXPECT_EQ(SourceTell(&s), 10);
    // The end flag is raised by a read that finds nothing, not by the one that reaches the last
    // byte.
    EXPECT_EQ(SourceRead(&s, buf, 4, 1), 0u);
    EXPECT_EQ(SourceEof(&s), 1);
    EXPECT_EQ(SourceIsIdle(&s), 1);
    EXPECT_EQ(s.functions.Close(s.stream), 0);
}

TEST_F(FileTest, MemoryReadOfNothingLeavesTheStreamAlone) {
    MemoryBlockStream* m = OpenMemoryBlockStream(kTen, 10);
    // At the end of the block a real read would raise the end flag, so this position shows that a
    // zero block size or a zero count returns before that step.
    m->position = 10;
    char buf[4];
    EXPECT_EQ(GetMemoryStreamSourceFunctions()->Read(buf, 0, 3, reinterpret_cast<StreamHandle>(m)), 0u);
    EXPECT_EQ(GetMemoryStreamSourceFunctions()->Read(buf, 4, 0, reinterpret_cast<StreamHandle>(m)), 0u);
    EXPECT_EQ(m->eof, 0);
    EXPECT_EQ(m->position, 10u);
    CloseMemoryBlockStream(m);
}

TEST_F(FileTest, MemoryReadOfHugeCountsStopsAtTheEnd) {
    MemoryBlockStream* m = OpenMemoryBlockStream(kTen, 10);
    char buf[16] = {};
    // blockSize * count overflows; only the whole blocks that are there are read.
    EXPECT_EQ(GetMemoryStreamSourceFunctions()->Read(buf, 3, SIZE_MAX / 2, reinterpret_cast<StreamHandle>(m)), 3u);
    EXPECT_EQ(std::string(buf), "012345678");
    CloseMemoryBlockStream(m);
}

TEST_F(FileTest, MemorySeekClampsToTheBlockAndClearsEof) {
    // Origins 0, 1 and 2 count from the start, the current position and the end. Results are held
    // within 0 to 10: 5 - 9 gives 0, 5 + 100 gives 10, and 10 - 3 gives 7. The unknown origin 7
    // goes to the start and ignores its offset.
    struct Case {
        int64_t start, offset;
        int origin;
        uint32_t expected;
    } cases[] = {
        {5, 3, 0, 3},  {5, -4, 0, 0},  {5, 2, 1, 7},  {5, -9, 1, 0}, {5, 100, 1, 10},
        {5, -3, 2, 7}, {5, 4, 2, 10},  {5, 3, 7, 0},
    };
    for (const Case& c : cases) {
        MemoryBlockStream* m = OpenMemoryBlockStream(kTen, 10);
        m->position = static_cast<uint32_t>(c.start);
        // The flag is set by hand so that the check below proves the seek cleared it.
        m->eof = 1;
        EXPECT_EQ(GetMemoryStreamSourceFunctions()->Seek(reinterpret_cast<StreamHandle>(m), c.offset, c.origin), 0);
        EXPECT_EQ(m->position, c.expected) << "offset " << c.offset << " origin " << c.origin;
        EXPECT_EQ(m->eof, 0);
        CloseMemoryBlockStream(m);
    }
}

// ---- plain files, in each of their forms ----------------------------------------------

struct PlainMode {
    // One way of opening a plain file. Either flag on its own is enough to give the stream a
    // thread; with both at 0 the reads run in the caller.
    const char* name;
    int useCache;
    int asynchronous;
};

// Every TEST_P below runs once for each mode, so its expectations must hold for all four.
// Behaviour that belongs to one mode is tested with TEST_F further down.
class PlainFileTest : public FileTest, public ::testing::WithParamInterface<PlainMode> {
protected:
    PlainFileStream* Open(const std::string& path) { return PlainFileOpen(path.c_str(), GetParam().useCache, GetParam().asynchronous); }
    // Waits for an asynchronous read to land.
    static void Settle(PlainFileStream* f) {
        while (!PlainFileIsIdle(f)) KrSysSleep(1);
    }
};

// The last argument turns the mode's name into the suffix of the test name. Names must therefore
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, PlainFileTest,
                         ::testing::Values(PlainMode{"Direct", 0, 0}, PlainMode{"Cached", 1, 0},
                                           PlainMode{"Asynchronous", 0, 1}, PlainMode{"CachedAsynchronous", 1, 1}),
                         [](const ::testing::TestParamInfo<PlainMode>& i) { return std::string(i.param.name); });

TEST_P(PlainFileTest, MissingFileFailsWithoutALogLine) {
    // The path is only composed here and no file is created under it.
    EXPECT_EQ(Open(dir_.file("missing.bin")), nullptr);
    EXPECT_EQ(LogText(), "");
}

TEST_P(PlainFileTest, ReadsWholeBlocksOnlyAndSetsEofAfterTheEnd) {
    PlainFileStream* f = Open(Write("ten.bin", kTen));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->threaded, GetParam().useCache || GetParam().asynchronous);
    char buf[16] = {};
    // In the asynchronous modes the count is returned before the bytes arrive, so the buffer may
    // be examined only after Settle.
    EXPECT_EQ(PlainFileRead(f, buf, 4, 3), 2u);
    Settle(f);
    EXPECT_EQ(std::string(buf, 8), "01234567");
    EXPECT_EQ(PlainFileEof(f), 0);
    // Two bytes are left but no whole block of four: nothing is read.
    EXPECT_EQ(PlainFileRead(f, buf, 4, 1), 0u);
    // The end flag is -1 here, while the memory stream reports 1, so callers should test for
    // non-zero.
    EXPECT_EQ(PlainFileEof(f), -1);
    // The refused block did not move the position: it is still 8, behind the two blocks that were
    // read.
    EXPECT_EQ(PlainFileTell(f), 8);
    EXPECT_EQ(PlainFileRead(f, buf, 0, 5), 0u);
    EXPECT_EQ(PlainFileClose(f), 0);
}

TEST_P(PlainFileTest, ReadEndingAtTheEndKeepsEofClearUntilTheNextRead) {
    PlainFileStream* f = Open(Write("ten.bin", kTen));
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    EXPECT_EQ(PlainFileRead(f, buf, 5, 2), 2u);
    Settle(f);
    EXPECT_EQ(std::string(buf), kTen);
    EXPECT_EQ(PlainFileEof(f), 0);
    EXPECT_EQ(PlainFileRead(f, buf, 1, 1), 0u);
    EXPECT_EQ(PlainFileEof(f), -1);
    // Seeking three bytes back from the end clears the end flag and puts the position at 7.
    EXPECT_EQ(PlainFileSeek(f, -3, 2), 0);
    EXPECT_EQ(PlainFileEof(f), 0);
    std::memset(buf, 0, sizeof buf);
    // With a block size of 1 no bytes are lost to an incomplete block, so asking for ten returns
    // the three that remain.
    EXPECT_EQ(PlainFileRead(f, buf, 1, 10), 3u);
    Settle(f);
    EXPECT_EQ(std::string(buf), "789");
    PlainFileClose(f);
}

TEST_P(PlainFileTest, SeekRules) {
    PlainFileStream* f = Open(Write("ten.bin", kTen));
    ASSERT_NE(f, nullptr);
    char c = 0;
    // From the start, a negative offset lands on 0.
    EXPECT_EQ(PlainFileSeek(f, -5, 0), 0);
    EXPECT_EQ(PlainFileTell(f), 0);
    EXPECT_EQ(PlainFileSeek(f, 6, 0), 0);
    // From 6 back by 2 gives 4, so the next byte is '4' and the position after it is 5.
    EXPECT_EQ(PlainFileSeek(f, -2, 1), 0);
    EXPECT_EQ(PlainFileRead(f, &c, 1, 1), 1u);
    Settle(f);
    EXPECT_EQ(c, '4');
    // Before the start from the current position fails and leaves the position.
    EXPECT_EQ(PlainFileSeek(f, -100, 1), -1);
    EXPECT_EQ(PlainFileTell(f), 5);
    // Past the end is allowed; the next read finds nothing.
    EXPECT_EQ(PlainFileSeek(f, 4, 2), 0);
    // The position is 10 + 4 and is not pulled back to the end, again unlike the memory stream.
    EXPECT_EQ(PlainFileTell(f), 14);
    EXPECT_EQ(PlainFileRead(f, &c, 1, 1), 0u);
    EXPECT_EQ(PlainFileEof(f), -1);
    // An unknown origin means the start.
    EXPECT_EQ(PlainFileSeek(f, 3, 9), 0);
    EXPECT_EQ(PlainFileTell(f), 0);
    EXPECT_EQ(PlainFileRead(f, &c, 1, 1), 1u);
    Settle(f);
    EXPECT_EQ(c, '0');
    PlainFileClose(f);
}

// The variable pos models where the stream should be, and data is the truth to compare with.
// Mixing short and long reads with jumps exercises the cache at many different alignments.
TEST_P(PlainFileTest, RandomReadsAndSeeksMatchTheFile) {
    const std::string data = RandomBytes(600000, 7);
    PlainFileStream* f = Open(Write("big.bin", data));
    ASSERT_NE(f, nullptr);
    std::mt19937 rng(11);
    std::vector<char> buf(70000);
    int64_t pos = 0;
    for (int step = 0; step < 300; step++) {
        if (rng() % 4 == 0) {
            pos = rng() % data.size();
            ASSERT_EQ(PlainFileSeek(f, pos, 0), 0);
        }
        // About one read in eight may be as long as the whole buffer, the others are at most 3000
        // bytes. The added 1 keeps the size from being zero.
        size_t n = 1 + rng() % (rng() % 8 == 0 ? buf.size() : 3000);
        // The request is a single block, so it is delivered whole or not at all. A block that ends
        // exactly at the end of the file still counts.
        size_t expected = pos + static_cast<int64_t>(n) <= static_cast<int64_t>(data.size()) ? 1 : 0;
        ASSERT_EQ(PlainFileRead(f, buf.data(), n, 1), expected);
        Settle(f);
        if (!expected) {
            // A refused read leaves the position but raises the end flag. Seeking to the same
            // place clears the flag before the next step.
            ASSERT_EQ(PlainFileSeek(f, pos, 0), 0);
            continue;
        }
        ASSERT_EQ(std::memcmp(buf.data(), data.data() + pos, n), 0) << "step " << step << " at " << pos;
        pos += static_cast<int64_t>(n);
        ASSERT_EQ(PlainFileTell(f), pos);
    }
    PlainFileClose(f);
}

TEST_F(FileTest, CachedFileReadsAheadWhileIdleAndServesReadsFromTheCache) {
    const std::string data = RandomBytes(400000, 3);
    PlainFileStream* f = PlainFileOpen(Write("big.bin", data).c_str(), 1, 0);
    ASSERT_NE(f, nullptr);
    // The thread fills the cache once it has waited 100 ms for a command.
    for (int i = 0; i < 5000 && !(PlainFileIsIdle(f) && f->cacheValid == kPlainCacheBytes); i++) KrSysSleep(2);
    ASSERT_EQ(f->cacheValid, static_cast<int64_t>(kPlainCacheBytes));
    // The cache is a window on the file: cachePosition is the file offset of its first byte and
    // cacheValid the number of bytes held from there.
    EXPECT_EQ(f->cachePosition, 0);
    std::vector<char> buf(1000);
    ASSERT_EQ(PlainFileRead(f, buf.data(), 1000, 1), 1u);
    EXPECT_EQ(std::memcmp(buf.data(), data.data(), 1000), 0);
    // Served from the cache: the rest of the cache moved to its start.
    EXPECT_EQ(f->cachePosition, 1000);
    EXPECT_EQ(f->cacheValid, static_cast<int64_t>(kPlainCacheBytes) - 1000);
    // A read longer than the cache takes the cached part, then the file; the cache then
    // restarts empty behind it.
    std::vector<char> big(200000);
    ASSERT_EQ(PlainFileRead(f, big.data(), big.size(), 1), 1u);
    EXPECT_EQ(std::memcmp(big.data(), data.data() + 1000, big.size()), 0);
    // The file position is now 1000 + 200000, and the empty cache starts there.
    EXPECT_EQ(f->cachePosition, 201000);
    EXPECT_EQ(f->cacheValid, 0);
    // A seek restarts the cache at the new position, and read-ahead refills it there.
    ASSERT_EQ(PlainFileSeek(f, 350000, 0), 0);
    // From 350000 to the end of the 400000 byte file there are 50000 bytes, which is less than a
    // full cache, so the wait is for that amount.
    for (int i = 0; i < 5000 && !(PlainFileIsIdle(f) && f->cacheValid == 50000); i++) KrSysSleep(2);
    EXPECT_EQ(f->cachePosition, 350000);
    EXPECT_EQ(f->cacheValid, 50000) << "read-ahead stops at the end of the file";
    ASSERT_EQ(PlainFileRead(f, buf.data(), 1000, 1), 1u);
    EXPECT_EQ(std::memcmp(buf.data(), data.data() + 350000, 1000), 0);
    PlainFileClose(f);
}

TEST_F(FileTest, AFileThatShrankAfterOpeningReadsWhatIsThere) {
    const std::string data = RandomBytes(1000, 4);
    const struct {
        int cache;
        const char* what;
    } modes[] = {{0, "direct"}, {1, "through the file thread"}};
    for (const auto& m : modes) {
        const std::string path = Write("shrinks.bin", data);
        PlainFileStream* f = PlainFileOpen(path.c_str(), m.cache, 0);
        ASSERT_NE(f, nullptr) << m.what;
        // The stream was opened when the file had 1000 bytes. A count worked out from that size
        // would be wrong now, so it has to come from what the system really delivers.
        WriteFile(path, data.substr(0, 400));
        // Reading the length back shows whether the cut took effect. If it did not, the rest has
        // nothing to test, and the stream is closed before skipping.
        if (ReadFile(path).size() != 400) {
            PlainFileClose(f);
            GTEST_SKIP() << "the system does not let an open file shrink";
        }
        // The seek starts the cache afresh, so no bytes read ahead before the cut count.
        ASSERT_EQ(PlainFileSeek(f, 0, 0), 0);
        std::vector<char> buf(1000, 0);
        // Single-byte blocks make the count equal to the number of bytes, so the short read shows
        // as 400.
        EXPECT_EQ(PlainFileRead(f, buf.data(), 1, 1000), 400u) << m.what;
        EXPECT_EQ(std::memcmp(buf.data(), data.data(), 400), 0) << m.what;
        PlainFileClose(f);
    }
}

TEST_F(FileTest, AsynchronousReadReturnsAtOnceAndLandsBeforeIdle) {
    const std::string data = RandomBytes(3 << 20, 5);
    PlainFileStream* f = PlainFileOpen(Write("big.bin", data).c_str(), 0, 1);
    ASSERT_NE(f, nullptr);
    std::vector<char> buf(data.size());
    // The count, 3072 blocks of 1024 bytes, and the new position are reported before the data has
    // to be there. Until the stream is idle the buffer belongs to the file thread and must not be
    // freed or read.
    EXPECT_EQ(PlainFileRead(f, buf.data(), 1024, buf.size() / 1024), buf.size() / 1024);
    EXPECT_EQ(PlainFileTell(f), static_cast<int64_t>(data.size()));
    while (!PlainFileIsIdle(f)) KrSysSleep(1);
    EXPECT_EQ(std::memcmp(buf.data(), data.data(), data.size()), 0);
    PlainFileClose(f);
}

TEST_F(FileTest, ClosingDuringAnAsynchronousReadWaitsForIt) {
    const std::string data = RandomBytes(8 << 20, 9);
    const std::string path = Write("big.bin", data);
    for (int round = 0; round < 3; round++) {
        // The three rounds cover a direct stream, a cached one, and a direct one with a seek
        // issued while the read may still be running.
        PlainFileStream* f = PlainFileOpen(path.c_str(), round & 1, 1);
        ASSERT_NE(f, nullptr);
        std::vector<char> buf(data.size(), 0);
        ASSERT_EQ(PlainFileRead(f, buf.data(), buf.size(), 1), 1u);
        // A seek issued early waits for the read rather than racing it.
        if (round == 2) {
            EXPECT_EQ(PlainFileSeek(f, 0, 0), 0);
        }
        // Close returns after the pending read has finished, so the buffer can be compared without
        // a wait. It must outlive this call, because the thread may write to it until then.
        EXPECT_EQ(PlainFileClose(f), 0);
        EXPECT_EQ(std::memcmp(buf.data(), data.data(), data.size()), 0) << "round " << round;
    }
}

// ---- the stream table -----------------------------------------------------------------

namespace {
int g_calls[12];
StreamHandle FakeOpen(const char*, int, int, int) { return g_calls[0]++, 77; }
int FakeClose(StreamHandle) { return g_calls[1]++, 0; }
int64_t FakeTell(StreamHandle) { return g_calls[2]++, 123; }
int FakeSeek(StreamHandle, int64_t, int) { return g_calls[3]++, 0; }
size_t FakeRead(void*, size_t, size_t count, StreamHandle) { return g_calls[4]++, count; }
int FakeEof(StreamHandle) { return g_calls[5]++, 1; }
int FakeIsIdle(StreamHandle) { return g_calls[6]++, 1; }
int FakeSetDir(const char*) { return g_calls[7]++, 5; }
// The returned 7 is the length of the directory text without its terminator.
int FakeGetDir(char* b) { return g_calls[8]++, std::strcpy(b, "X:\\FAKE"), 7; }
FindHandle FakeFirst(const char*, FindResult*) { return g_calls[9]++, 9; }
int FakeNext(FindHandle, FindResult*) { return g_calls[10]++, -1; }
int FakeSearchClose(FindHandle) { return g_calls[11]++, 0; }
// The initialiser is positional: its order must match the members of StreamFunctions and the
// counter indexes used above.
const StreamFunctions kFake = {FakeOpen,  FakeClose,  FakeTell,   FakeSeek,  FakeRead, FakeEof,
                               FakeIsIdle, FakeSetDir, FakeGetDir, FakeFirst, FakeNext, FakeSearchClose};
}  // namespace

TEST_F(FileTest, ForwardingCallsReachTheInstalledTableAndNullRestoresTheDefault) {
    std::memset(g_calls, 0, sizeof g_calls);
    // The table is copied by value, because the pointer may refer to storage that the next call
    // overwrites.
    StreamFunctions original = *GetStreamFunctions();
    EXPECT_EQ(SetStreamFunctions(&kFake), 0);
    EXPECT_EQ(StreamOpen("A", 1, 1, 0), 77u);
    EXPECT_EQ(StreamTell(77), 123);
    // The null buffer is harmless because FakeRead never touches it and just returns the count.
    EXPECT_EQ(StreamRead(nullptr, 1, 6, 77), 6u);
    EXPECT_EQ(StreamSeek(77, 0, 0), 0);
    EXPECT_EQ(StreamEof(77), 1);
    EXPECT_EQ(StreamIsIdle(77), 1);
    EXPECT_EQ(StreamSetCurrentDir("Q"), 5);
    char dirBuf[260];
    EXPECT_EQ(StreamGetCurrentDir(dirBuf), 7);
    EXPECT_EQ(StreamClose(77), 0);
    // A file source forwards to whatever table is current when it is used.
    StreamSource s;
    MakeFileStreamSource(&s, 77);
    EXPECT_EQ(SourceTell(&s), 123);
    // MakeFullPath asks the current table for the current directory.
    char full[260];
    EXPECT_EQ(MakeFullPath("A\\B", full, nullptr), 0);
    EXPECT_STREQ(full, "X:\\FAKE\\A\\B");
    // The first nine entries are used above. The three search entries are not called in this test,
    // so the loop stops before them.
    for (int i = 0; i < 9; i++) EXPECT_GE(g_calls[i], 1) << "slot " << i;
    EXPECT_EQ(SetStreamFunctions(nullptr), 0);
    EXPECT_EQ(std::memcmp(GetStreamFunctions(), &original, sizeof original), 0);
}

TEST_F(FileTest, ArchivesDisabledMakesThePlainTableTheDefault) {
    SetArchivesDisabled(1);
    // The flag is taken into account when the default table is chosen, so the reset has to follow
    // each change of the flag, here and at the end of the test.
    SetStreamFunctions(nullptr);
    EXPECT_EQ(std::memcmp(GetStreamFunctions(), GetPlainStreamFunctions(), sizeof(StreamFunctions)), 0);
    SetArchivesDisabled(0);
    SetStreamFunctions(nullptr);
}

TEST_F(FileTest, PlainTableOpensReadsAndSearches) {
    Write("a.txt", "hello");
    Write("bb.dat", std::string(70000, 'x'));
    const StreamFunctions* t = GetPlainStreamFunctions();
    StreamHandle h = t->Open(dir_.file("a.txt").c_str(), 0, 1, 0);
    ASSERT_NE(h, 0u);
    char buf[8] = {};
    // Eight bytes are requested and five exist. The zeros already in the buffer terminate the
    // text, since a read adds no terminator.
    EXPECT_EQ(t->Read(buf, 1, 8, h), 5u);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(t->IsIdle(h), 1);
    EXPECT_EQ(t->Close(h), 0);
    // For streams 0 means failure, while searches report it with -1.
    EXPECT_EQ(t->Open(dir_.file("none").c_str(), 0, 1, 0), 0u);

    FindResult r;
    FindHandle find = t->SearchFirst(dir_.file("*.dat").c_str(), &r);
    ASSERT_NE(find, -1);
    EXPECT_STREQ(r.Name, "bb.dat");
    EXPECT_EQ(r.IsDirectory, 0);
    EXPECT_EQ(r.Size, 70000u);
    // This is a loose check that a real date was filled in; the exact fields are tested in
    // SearchResultTimesAreLocalTime.
    EXPECT_GE(r.LastWriteTime.Year, 2000);
    EXPECT_EQ(t->SearchNext(find, &r), -1);
    EXPECT_EQ(t->SearchClose(find), 0);
    // The result pointer may be null when nothing matches the pattern.
    EXPECT_EQ(t->SearchFirst(dir_.file("*.none").c_str(), nullptr), -1);
}

#ifndef _WIN32
TEST_F(FileTest, SearchResultTimesAreLocalTime) {
    std::string path = Write("t.bin", "x");
    std::tm tm{};
    tm.tm_year = 2001 - 1900;
    // In std::tm January is 0, so this is February, which the search result reports as month 2.
    tm.tm_mon = 1;
    tm.tm_mday = 3;
    tm.tm_hour = 4;
    tm.tm_min = 5;
    tm.tm_sec = 6;
    // With -1 mktime decides whether daylight saving applied on that date, so the hour survives in
    // any time zone.
    tm.tm_isdst = -1;
    utimbuf times{std::mktime(&tm), std::mktime(&tm)};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    FindResult r;
    FindHandle find = GetPlainStreamFunctions()->SearchFirst(path.c_str(), &r);
    ASSERT_NE(find, -1);
    const DateTime& t = r.LastWriteTime;
    EXPECT_EQ(std::vector<int>({t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second}),
              std::vector<int>({2001, 2, 3, 4, 5, 6}));
    GetPlainStreamFunctions()->SearchClose(find);
}
#endif

// ---- full paths -----------------------------------------------------------------------

TEST(FullPath, Conversions) {
    // Relative paths are joined to currentDir, and `.`, `..` and doubled separators are resolved
    // on the way. In the first case `..` drops Y, then A is added, `.` is skipped and B is added.
    // A `.` or `..` that ends the path without a separator is kept as text, as in C:\X\A\. above
    // the host cases.
    struct Case {
        const char* path;
        const char* currentDir;
        // A path with a drive letter ignores the current directory even when no separator follows
        // the drive: D:A\B becomes D:\A\B. At the root of a drive a further `..` has no effect.
        const char* expected;
    } cases[] = {
        {"..\\A\\.\\B", "C:\\X\\Y", "C:\\X\\A\\B"},
        {"\\A", "D:\\Q", "D:\\A"},
        {"..\\..\\..", "C:\\X", "C:\\.."},
        {"C:\\..\\A", "C:\\X", "C:\\A"},
        {"\\\\SRV\\SHARE\\F", "C:\\X", "\\\\SRV\\SHARE\\F"},
        {"//SRV/SHARE/F", "C:\\X", "\\\\SRV\\SHARE\\F"},
        {"a/b/../c", "C:\\X\\", "C:\\X\\a\\c"},
        {"A\\\\B\\", "C:\\X", "C:\\X\\A\\B"},
        {"D:A\\B", "C:\\X", "D:\\A\\B"},
        {"E:", "C:\\X", "E:"},
        {"A\\.", "C:\\X", "C:\\X\\A\\."},
        {".\\", "C:\\X", "C:\\X"},
        {"", "C:\\X", "C:\\X"},
        // A current directory without a drive (the host's).
        {"\\A\\B", "/home/u", "\\A\\B"},
        {"..\\B", "/home/u", "\\home\\B"},
        {"B", "/home/u/", "\\home\\u\\B"},
        // A two-byte character whose second byte is a backslash is one character, both
        // when a path is split and when `..` climbs over it.
        {"\x95\x5c\\..\\Z", "C:\\X", "C:\\X\\Z"},
        {"..\\Z", "C:\\\x95\x5c", "C:\\Z"},
        {"\x95\x5c\\A", "C:\\X", "C:\\X\\\x95\x5c\\A"},
    };
    for (const Case& c : cases) {
        char out[260];
        ASSERT_EQ(MakeFullPath(c.path, out, c.currentDir), 0) << c.path;
        EXPECT_STREQ(out, c.expected) << c.path << " against " << c.currentDir;
    }
}

TEST(FullPath, NullPathGivesTheCurrentDirectory) {
    char out[260];
    EXPECT_EQ(MakeFullPath(nullptr, out, "C:\\X\\"), 0);
    // A null path copies the current directory as it is, with its trailing separator, whereas a
    // path with text in it is joined with a single one.
    EXPECT_STREQ(out, "C:\\X\\");
}

TEST(FullPath, ResultThatDoesNotFitFailsInsteadOfOverrunning) {
    std::string longName(300, 'a');
    char out[260];
    // Filling the buffer first makes an untouched result visible: on failure the function has to
    // store an empty string.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(MakeFullPath(longName.c_str(), out, "C:\\X"), -1);
    EXPECT_STREQ(out, "");
    char small[8];
    // C:\X\AB has seven characters and needs eight bytes with its terminator, which fills the
    // buffer exactly. One more character no longer fits.
    EXPECT_EQ(MakeFullPathN("AB", small, sizeof small, "C:\\X"), 0);
    EXPECT_STREQ(small, "C:\\X\\AB");
    EXPECT_EQ(MakeFullPathN("ABC", small, sizeof small, "C:\\X"), -1);
}

// ---- temporary files ------------------------------------------------------------------

TEST_F(FileTest, NewTempFileIsEmptyWritableAndUnique) {
    char name1[260], name2[260];
    KrSysFile a = OpenNewTempFile(name1);
    // The second file is created while the first is still open and present, so the two names have
    // to differ.
    KrSysFile b = OpenNewTempFile(name2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STRNE(name1, name2);
    char again[260];
    ASSERT_EQ(MakeFullPath(name1, again, nullptr), 0);
    EXPECT_STREQ(again, name1) << "the name is already a full path";
    EXPECT_EQ(KrSysFileSize(a), 0);
    EXPECT_EQ(KrSysFileWrite(a, "abc", 3), 0);
    EXPECT_EQ(KrSysFileClose(a), 0);
    // Both files are closed before one is reopened by name, so the written bytes are on file for
    // the size check. Removing the files is left to the caller.
    EXPECT_EQ(KrSysFileClose(b), 0);
    PlainFileStream* f = PlainFileOpen(name1, 0, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size, 3);
    PlainFileClose(f);
    EXPECT_EQ(KrSysFileDelete(name1), 0);
    EXPECT_EQ(KrSysFileDelete(name2), 0);
}

// ---- file handles ---------------------------------------------------------------------

TEST_F(FileTest, FileHandlesReleaseTheirStreamOrBlock) {
    EXPECT_EQ(AddFileMemoryHandle("abc", 3), -1) << "no handles before file access starts";
    ASSERT_EQ(InitializeFileAccess(), 0);
    EXPECT_EQ(InitializeFileAccess(), -1);
    EXPECT_EQ(GetHandleTable(HandleType::File)->maximumCount, 32768);
    EXPECT_EQ(std::string(GetHandleTable(HandleType::File)->displayName), KorinTest::Sjis("ファイル"));

    // Opened with a cache, so the stream owns a thread and memory; the block count further down
    // relies on that.
    int inFile = AddFileStreamHandle(Write("ten.bin", kTen).c_str(), 1, 0);
    ASSERT_NE(inFile, -1);
    FileHandleRecord* r = GetFileHandleRecord(inFile);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, FILE_HANDLE_STREAM);
    char buf[4] = {};
    EXPECT_EQ(StreamRead(buf, 1, 3, r->stream), 3u);
    EXPECT_STREQ(buf, "012");
    EXPECT_EQ(AddFileStreamHandle(dir_.file("none").c_str(), 0, 0), -1);

    int inMemory = AddFileMemoryHandle("xyz", 3);
    ASSERT_NE(inMemory, -1);
    r = GetFileHandleRecord(inMemory);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, FILE_HANDLE_MEMORY);
    // The string is built with the recorded size, so it does not depend on a terminator behind the
    // block.
    EXPECT_EQ(std::string(static_cast<char*>(r->memory), r->memorySize), "xyz");
    // This handle is never deleted by hand. It shows that deleting its neighbours leaves it alone
    // and that TerminateFileAccess releases what remains.
    int held = AddFileMemoryHandle("q", 1);

    // Deleting one handle closes its stream (its thread and cache go with it).
    int before = MemBlockCount();
    EXPECT_EQ(DeleteHandle(inFile), 0);
    EXPECT_LT(MemBlockCount(), before);
    EXPECT_EQ(GetFileHandleRecord(inFile), nullptr);
    EXPECT_EQ(DeleteHandle(inMemory), 0);
    EXPECT_NE(GetFileHandleRecord(held), nullptr);
    // The rest go when file access ends.
    EXPECT_EQ(TerminateFileAccess(), 0);
    EXPECT_EQ(TerminateFileAccess(), -1);
    // Looking up a handle after file access has ended gives null, the same answer as for a deleted
    // handle.
    EXPECT_EQ(GetFileHandleRecord(held), nullptr);
}

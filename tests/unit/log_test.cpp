// The log: file creation, the time and indent prefix, line-end conversion, texts that
// continue a line, the Shift-JIS bytes of the library's own texts, writes that cannot
// reach the file, and time stamps across the timer's 2^31 boundary.
#include "KrLog.h"
#include "KrRingBuffer.h"
#include "KrSystem.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <regex>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

using namespace Korin;
using KorinTest::ReadFile;
using KorinTest::Sjis;

namespace {

// These tests count on the base fixture having already started a log in dir_, so Log.txt exists
// and is empty when a test body begins.
class LogTest : public KorinTest::LoggedTest {
protected:
    void TearDown() override {
        while (LogUnindent() == 0 && depth_-- > 0) {
        }
        KorinTest::LoggedTest::TearDown();
    }
    // The file with every "<digits>:" time stamp replaced by "T:".
    std::string Stamped() { return std::regex_replace(LogText(), std::regex(R"((^|\n)\d+:)"), "$1T:"); }
    int depth_ = 0;
};

}  // namespace

TEST_F(LogTest, StartLeavesAnEmptyFileEvenWhenOneExisted) {
    EXPECT_TRUE(KorinTest::FileExists(dir_.file("Log.txt")));
    EXPECT_EQ(LogText(), "");
    LogWrite("old line\n");
    // Starting again in the same folder must cut the file back to zero bytes, not append to it.
    LogStart();
    EXPECT_EQ(LogText(), "");
}

// The name becomes the last part of the gtest test name, so it has to be unique in the list and
// hold only letters, digits or underscores.
struct ConversionCase {
    const char* name;
    std::vector<std::string> writes;
    std::string expected;  // with each prefix written as "T:"
};

class LogConversionTest : public LogTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(LogConversionTest, WritesTheExpectedBytes) {
    // LogWrite returns -1 even when the text reaches the file, so the return value cannot show
    // success and the bytes have to be compared.
    for (const auto& w : GetParam().writes) EXPECT_EQ(LogWrite(w.c_str()), -1);
    EXPECT_EQ(Stamped(), GetParam().expected);
}

// A write gets a prefix only if the last one ended its line: after "part" the lone "\n" just adds
// CR LF, and "next" gets a new prefix. The first CR LF inside a text turns conversion off for the
// rest of it, so "x\n" is converted but "z\n" after "y\r\n" keeps its bare line feed.
INSTANTIATE_TEST_SUITE_P(
    Texts, LogConversionTest,
    ::testing::Values(
        ConversionCase{"LineFeedsBecomeCrLf", {"one\ntwo\n"}, "T:one\r\ntwo\r\n"},
        // The prefix comes only at the start of a write: "b" continues without one.
        ConversionCase{"OpenLineContinues", {"a\nb", "c\n"}, "T:a\r\nbc\r\n"},
        ConversionCase{"LoneLineFeedEndsALine", {"part", "\n", "next\n"}, "T:part\r\nT:next\r\n"},
        ConversionCase{"ExistingCrLfStopsConversion", {"x\ny\r\nz\nw\n"}, "T:x\r\ny\r\nz\nw\n"},
        ConversionCase{"LeadingLineFeedIsConverted", {"\nabc\n"}, "T:\r\nabc\r\n"},
        ConversionCase{"EmptyTextWritesNothing", {"", "a\n", ""}, "T:a\r\n"}),
    [](const ::testing::TestParamInfo<ConversionCase>& i) { return std::string(i.param.name); });

// The worst case for growth: each input byte becomes two, so an output buffer sized by the input
// length would be too small. The body is cut after the first colon, which ends the only prefix.
TEST_F(LogTest, ThreeHundredLineFeedsBecomeSixHundredBytes) {
    std::string feeds(300, '\n');
    LogWrite(feeds.c_str());
    std::string log = LogText();
    size_t colon = log.find(':');
    ASSERT_NE(colon, std::string::npos);
    std::string body = log.substr(colon + 1);
    ASSERT_EQ(body.size(), 600u);
    for (size_t i = 0; i < body.size(); i += 2) ASSERT_EQ(body.substr(i, 2), "\r\n") << i;
}

// The input is 1690 bytes and grows to 1890 with the 200 added carriage returns, so LogWrite must
// not share the length limit of LogFormat.
TEST_F(LogTest, LongTextsAreConvertedWhole) {
    std::string text;
    for (int i = 0; i < 200; i++) text += "line " + std::to_string(i) + "\n";
    LogWrite(text.c_str());
    std::string expected = "T:";
    for (int i = 0; i < 200; i++) expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(Stamped(), expected);
}

TEST_F(LogTest, IndentAddsTabsAfterThePrefix) {
    LogWrite("zero\n");
    EXPECT_EQ(LogIndent(), 0);
    EXPECT_EQ(LogIndent(), 0);
    LogWrite("two\n");
    EXPECT_EQ(LogUnindent(), 0);
    LogFormat("one %d", 1);
    EXPECT_EQ(LogUnindent(), 0);
    // The depth has gone 2, 1, 0 by now. If this extra call took it to -1, it would still return
    // 0, and a later LogIndent would only bring it back to 0.
    EXPECT_EQ(LogUnindent(), 0) << "at depth 0 the depth stays 0";
    LogWrite("back\n");
    EXPECT_EQ(Stamped(), "T:zero\r\nT:\t\ttwo\r\nT:\tone 1\r\nT:back\r\n");
}

TEST_F(LogTest, PrefixCountsMillisecondsSinceStart) {
    LogWrite("first\n");
    KrSysSleep(120);
    LogWrite("second\n");
    auto lines = KorinTest::SplitCrLfLines(LogText());
    ASSERT_EQ(lines.size(), 2u);
    long first = 0, second = 0;
    KorinTest::LogLineText(lines[0], nullptr, &first);
    KorinTest::LogLineText(lines[1], nullptr, &second);
    EXPECT_GE(first, 0);
    // The stamp counts from the start made in the fixture, so the first line must come within 100
    // ms of it.
    EXPECT_LT(first, 100);
    // The sleep is 120 ms but only 100 are required, which leaves room for a coarse timer.
    EXPECT_GE(second - first, 100);
}

TEST_F(LogTest, FormatAddsTheLineEnd) {
    LogFormat("%s=%d", "value", 42);
    // 3.25 is exact in binary and lies halfway between 3.2 and 3.3; the even digit is expected,
    // padded with zeros to five characters.
    LogFormat("%05.1f", 3.25);
    EXPECT_EQ(Stamped(), "T:value=42\r\nT:003.2\r\n");
}

TEST_F(LogTest, FormatKeepsTooLongTextsInsideItsBuffer) {
    std::string big(3000, 'q');
    LogFormat("%s", big.c_str());
    std::string log = LogText();
    // The 3000 characters are cut, and the cut must leave room for the line end, which is checked
    // next.
    EXPECT_LT(log.size(), 1100u);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

TEST_F(LogTest, WideTextsAreWrittenAsShiftJis) {
    LogWriteWide(L"\u30ed\u30b0 wide\n");
    // The first character of this text has 0x5C, the backslash, as its second Shift-JIS byte, so
    // it must pass through as part of a pair. LogFormatWide adds the line end itself, while
    // LogWriteWide needs it in the text.
    LogFormatWide(L"%ls:%d", L"\u8868\u793a", 7);
    EXPECT_EQ(Stamped(), "T:" + Sjis("ログ wide") + "\r\nT:" + Sjis("表示") + ":7\r\n");
}

TEST_F(LogTest, LibraryTextsAreShiftJisBytes) {
    // A ring that cannot grow reports it with the library's own Japanese text.
    RingBuffer ring;
    RingBufferInit(&ring);
    // The request is 2147483637 and the message reports 2147484637, which is 1000 more and past
    // INT_MAX. The size must therefore be computed and printed without wrapping to a negative int.
    EXPECT_EQ(RingBufferReserve(&ring, INT_MAX - 10), -1);
    EXPECT_EQ(Stamped(),
              "T:" + Sjis("リングバッファの再確保に失敗しました(確保しようとしたサイズ 2147484637 byte)") + "\r\n");
    EXPECT_EQ(ring.data, nullptr);
}

TEST_F(LogTest, FolderWithATrailingBackslashIsNotDoubled) {
    std::string folder = dir_.path() + "\\";
    SetLogFolderPath(folder.c_str());
    LogStart();
    LogWrite("in the same file\n");
    // The plain folder path is put back before the file is read, and the text must be found there.
    SetLogFolderPath(dir_.path().c_str());
    EXPECT_EQ(Stamped(), "T:in the same file\r\n");
}

TEST_F(LogTest, WritesBeforeTheTimerIsLoadedAreDropped) {
    KrSysReleaseLibraries();
    EXPECT_EQ(LogWrite("dropped\n"), -1);
    LogFormat("dropped %d", 2);
    // Logging resumes without another LogStart, so the folder setting has to survive the release
    // and reload.
    KrSysLoadLibraries();
    LogWrite("kept\n");
    EXPECT_EQ(Stamped(), "T:kept\r\n");
}

TEST_F(LogTest, NoFolderNoFile) {
    SetLogFolderPath("");
    EXPECT_EQ(LogWrite("nowhere\n"), -1);
    SetLogFolderPath(dir_.path().c_str());
    // The -1 above would also come from a successful write, so the proof is that the fixture's
    // file is still empty.
    EXPECT_EQ(LogText(), "");
}

TEST_F(LogTest, AWriteThatCannotOpenTheFileIsLostAndTheNextOneTriesAgain) {
    std::string path = dir_.file("Log.txt");
#ifdef _WIN32
    // Share mode 0 makes any other open of the file fail until the handle is closed.
    HANDLE held = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    LogWrite("lost\n");
    CloseHandle(held);
#else
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // flock is advisory and does not stop a plain open, so this branch works only if the log asks
    // for the lock itself and gives up when it is held.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    LogWrite("lost\n");
    close(fd);
#endif
    // No LogStart comes between, so each write has to try the file afresh instead of remembering
    // the failure.
    LogWrite("found\n");
    EXPECT_EQ(Stamped(), "T:found\r\n");
}

// Run with the system timer started just below 2^31 (KORIN_TEST_TIMER_BIAS).
TEST(LogPrefix, StaysElapsedTimeWhenTheTimerPassesTwoToTheThirtyFirst) {
    const char* bias = std::getenv("KORIN_TEST_TIMER_BIAS");
    // Without the bias, a timer that began near 0 would take almost 25 days to reach 2^31 ms, and
    // the loop below would wait for it.
    if (!bias) GTEST_SKIP() << "needs KORIN_TEST_TIMER_BIAS";
    KorinTest::TempDir dir;
    KorinTest::StartLogIn(dir.path());
    LogWrite("before\n");
    while (KrSysTimerMs() < 0x80000000u + 50u) KrSysSleep(10);
    LogWrite("after\n");
    SetLogFolderPath("");
    auto lines = KorinTest::SplitCrLfLines(ReadFile(dir.file("Log.txt")));
    ASSERT_EQ(lines.size(), 2u);
    // -1 is not a valid stamp, so a line whose stamp was not read fails the check for 0 or more.
    long before = -1, after = -1;
    KorinTest::LogLineText(lines[0], nullptr, &before);
    KorinTest::LogLineText(lines[1], nullptr, &after);
    EXPECT_GE(before, 0);
    EXPECT_GT(after, before);
    // A raw timer value would be at least 2147483698 here, so the small limit shows that the stamp
    // is a difference from the start.
    EXPECT_LT(after, 10000) << lines[1];
}

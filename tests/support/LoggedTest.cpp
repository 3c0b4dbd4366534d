// LoggedTest.cpp - the leak-checked and logged test fixtures.
#include "LoggedTest.h"

#include "KrLog.h"
#include "KrMemory.h"
#include "KrSystem.h"

namespace KorinTest {

void StartLogIn(const std::string& folder) {
    Korin::KrSysLoadLibraries();
    Korin::SetLogFolderPath(folder.c_str());
    Korin::LogStart();
}

void LeakCheckedTest::SetUp() { blocks_ = Korin::MemBlockCount(); }

// Equality fails the test both ways: for blocks it leaked and for blocks from before SetUp that it
// freed.
void LeakCheckedTest::TearDown() { EXPECT_EQ(Korin::MemBlockCount(), blocks_) << "tracked blocks left live"; }

void CheckNoLiveBlocks() { Check(Korin::MemBlockCount() == 0, "no tracked block is left live after shutdown"); }

void LoggedTest::SetUp() {
    StartLogIn(dir_.path());
    // Counted after the log has started, so blocks that its start leaves live belong to the
    // baseline and are not taken for leaks.
    LeakCheckedTest::SetUp();
}

void LoggedTest::TearDown() {
    LeakCheckedTest::TearDown();
    Korin::SetLogFolderPath("");
}

std::string LoggedTest::LogText() const { return ReadFile(dir_.file("Log.txt")); }

// The search runs over the file's raw bytes, so the text has to be converted first.
bool LoggedTest::Logged(const std::string& utf8) const { return LogText().find(Sjis(utf8)) != std::string::npos; }

std::vector<std::string> LoggedTest::LogLines() const {
    std::vector<std::string> out;
    for (const std::string& line : SplitCrLfLines(LogText())) out.push_back(LogLineText(line));
    return out;
}

}  // namespace KorinTest

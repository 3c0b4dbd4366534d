// LoggedTest.h - the fixtures the tests start from: a leak check of the tracked allocator,
// and the same check with the system layer loaded and a log of the test's own.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KorinTest {

// Loads the system layer's libraries (the log needs its timer) and starts Log.txt anew
// in folder: LoggedTest's start, for the tests that keep their log elsewhere (death
// tests, whose children write where the parent reads) or have no fixture.
void StartLogIn(const std::string& folder);

// Fails the test when it leaves tracked blocks live: TearDown expects the count SetUp
// found. A fixture that makes things calls SetUp before and TearDown after its own work,
// so that what it makes and frees is checked too.
class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    int blocks_ = 0;  // live tracked blocks at SetUp
};

// The same check for programs without GoogleTest, at their end: Check (TestSupport.h)
// that no tracked block is live any more.
void CheckNoLiveBlocks();

// A leak-checked test with a log of its own: Log.txt started in a fresh folder (dir_)
// before the count is taken. TearDown checks the count, then detaches the log.
class LoggedTest : public LeakCheckedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string LogText() const;  // the bytes of Log.txt
    // Whether the log holds a text (given in UTF-8).
    bool Logged(const std::string& utf8) const;
    // The log's lines without their time stamps and indents.
    std::vector<std::string> LogLines() const;

    TempDir dir_;
};

}  // namespace KorinTest

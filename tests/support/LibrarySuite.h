// LibrarySuite.h - a fixture for tests of the real back ends through the public calls:
// the library is started once for the whole suite (windowed, without the vertical-blank
// wait, its log in a fresh folder) and shut down after the suite's last test.
#pragma once

#include "Korin.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace KorinTest {

class LibrarySuite : public ::testing::Test {
public:
    static void SetUpTestSuite() { StartLibrary(); }
    static void TearDownTestSuite() { StopLibrary(); }

    // The suite's folder: Log.txt and whatever files the tests put there.
    static TempDir& Dir() { return *dir_; }

protected:
    // A suite with settings of its own makes them, then calls this.
    static void StartLibrary() {
        dir_ = new TempDir;
        Korin::SetLogFolderPath(dir_->path().c_str());
        Korin::ChangeWindowMode(1);
        Korin::SetVSyncWait(0);
        ASSERT_EQ(Korin::LibraryStartup(), 0);
    }
    static void StopLibrary() {
        Korin::LibraryShutdown();
        delete dir_;
        dir_ = nullptr;
    }

private:
    static inline TempDir* dir_ = nullptr;
};

}  // namespace KorinTest

// Asynchronous image loads with the real Direct3D 9 device, deleted while they run. With
// 16-pixel textures the 64 x 32 sheet covers eight pieces, so its load grows the handle's
// record on the loading thread; deleting the handle meanwhile, or shutting the library
// down (which deletes every image while the loading threads still run), must wait for
// the load by its handle and leave nothing behind.
#include <windows.h>

#include "Korin.h"
#include "KrGraphicsImage.h"
#include "KrHandle.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using namespace Korin;

namespace {

std::atomic<int> g_readsStarted{0};

// Notes that a load has started reading; declines, so the built-in readers do the work.
int NotingReader(StreamSource*, PixelImage*) {
    g_readsStarted++;
    return -1;
}

class AsyncDelete : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogFolderPath(dir_.path().c_str());
        ChangeWindowMode(TRUE);
        SetVSyncWait(0);
        ASSERT_EQ(LibraryStartup(), 0);
        // The library's own images (the default font's glyph cache) are there already.
        ownImages_ = GetHandleCount(HandleType::Image);
        sheet_ = dir_.file("sheet.bmp");
        KorinTest::WriteFile(sheet_, KorinTest::ReadFile(KorinTest::FixtureDir() + "/graphics/sheet.bmp"));
        ASSERT_EQ(AddImageReader(NotingReader), 0);
        SetImageMaxTextureSize(16);
        SetUseAsyncLoad(1);
    }
    void TearDown() override {
        SetUseAsyncLoad(0);
        ClearImageReaders();
        LibraryShutdown();
        SetLogFolderPath("");
    }
    // Queues a load of the sheet and returns once a loading thread is reading it.
    int StartLoad() {
        g_readsStarted = 0;
        const int h = LoadImageHandle(sheet_.c_str());
        EXPECT_GE(h, 0);
        for (int i = 0; i < 20000 && g_readsStarted == 0; i++) Sleep(1);
        EXPECT_NE(g_readsStarted, 0) << "the load never ran";
        return h;
    }

    KorinTest::TempDir dir_;
    std::string sheet_;
    int ownImages_ = 0;
};

TEST_F(AsyncDelete, ALoadThatGrowsItsRecordIsWaitedForWhenItsHandleIsDeleted) {
    // Loaded to its end first: the record really grows to eight pieces.
    const int whole = StartLoad();
    for (int frames = 0; frames < 5000 && IsHandleLoading(whole) == 1; frames++) {
        ASSERT_EQ(PumpMessages(), 0);
        Sleep(1);
    }
    ImageHandle* record = GetImage(whole);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->image.drawInfoCount, 8);
    EXPECT_EQ(DrawImage(0, 0, whole, TRUE), 0);

    const int h = StartLoad();
    EXPECT_EQ(DeleteHandle(h), 0);
    EXPECT_EQ(GetHandleRecord(h), nullptr);
    EXPECT_EQ(GetHandleCount(HandleType::Image), ownImages_ + 1);
    EXPECT_EQ(DrawImage(0, 0, whole, TRUE), 0);
    EXPECT_EQ(PresentScreen(), 0);
}

TEST_F(AsyncDelete, ShuttingDownWhileALoadRunsWaitsForItAndFreesEverything) {
    StartLoad();
    EXPECT_EQ(LibraryShutdown(), 0);
    EXPECT_EQ(IsHandleTypeRegistered(HandleType::Image), 0);
    EXPECT_EQ(MemBlockCount(), 0) << "tracked blocks left after shutdown";
    const std::string log = KorinTest::ReadFile(dir_.file("Log.txt"));
    EXPECT_NE(log.find("Alloc num:0"), std::string::npos) << "the shutdown report lists live blocks";
}

}  // namespace

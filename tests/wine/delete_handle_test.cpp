// DeleteHandle as a program calls it through Korin.h, with the real device and sound:
// an image drawn and deleted before the frame is presented, and a new image loaded in
// its place; draw-target images deleted while they are the target (also the image a
// target was cut from); sub-images and their sources deleted in either order;
// asynchronous loads deleted before they finish; sound handles deleted while they
// play; and numbers that are no handle, or no longer one (also after a restart).
#include <windows.h>

#include "Korin.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "DrawTargetTestSupport.h"
#include "ImageTestSupport.h"
#include "LibrarySuite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Korin;

namespace {

std::vector<uint32_t> ReferenceRgb(const std::string& name) {
    return KorinTest::ReferenceRgb(KorinTest::ReadFile(KorinTest::FixtureDir() + "/graphics/" + name));
}

class DeleteHandles : public KorinTest::LibrarySuite {
protected:
    static void SetUpTestSuite() {
        StartLibrary();
        for (const char* f : {"sheet.bmp", "odd.bmp"})
            KorinTest::WriteFile(Dir().file(f), KorinTest::ReadFile(KorinTest::FixtureDir() + "/graphics/" + f));
        KorinTest::WriteFile(Dir().file("tone.wav"),
                             KorinTest::ReadFile(KorinTest::FixtureDir() + "/sound/tone440_s16.wav"));
    }
    void SetUp() override {
        ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
        Clear(0, 0, 0);
        blocks_ = MemBlockCount();
    }
    void TearDown() override {
        SetUseAsyncLoad(0);
        // A loading thread frees its request just after the handle it filled reads as
        // loaded, so the count may take a moment to come back.
        for (int waited = 0; waited < 2000 && MemBlockCount() != blocks_; waited++) Sleep(1);
        EXPECT_EQ(MemBlockCount(), blocks_) << "deleting every handle the test made frees all it took";
    }
    static void Clear(int r, int g, int b) {
        SetBackgroundColor(r, g, b);
        ClearDrawTarget();
    }
    static int Load(const char* name) { return LoadImageHandle(Dir().file(name).c_str()); }
    // The 64 x 32 sheet as the draw target shows it at (x, y) over black.
    static void ExpectSheetAt(int x, int y, const char* what) {
        const std::vector<uint32_t> sheet = ReferenceRgb("sheet.rgba");
        EXPECT_EQ(KorinTest::ReadDrawTarget(x, y, 64, 32), sheet) << what;
    }
    static bool AllOf(const std::vector<uint32_t>& pixels, uint32_t rgb) {
        for (uint32_t p : pixels)
            if (p != rgb) return false;
        return !pixels.empty();
    }

    int blocks_ = 0;
};

}  // namespace

TEST_F(DeleteHandles, AnImageDeletedAfterItWasDrawnStillShowsInThatFrame) {
    const int sheet = Load("sheet.bmp");
    ASSERT_GE(sheet, 0);
    ASSERT_EQ(DrawImage(10, 20, sheet, FALSE), 0);  // still in the vertex batch
    ASSERT_EQ(DeleteHandle(sheet), 0);
    ExpectSheetAt(10, 20, "drawn before it was deleted");
    EXPECT_EQ(DrawImage(10, 20, sheet, FALSE), -1);
    EXPECT_EQ(GetImageSize(sheet, nullptr, nullptr), -1);
    EXPECT_EQ(DeleteHandle(sheet), -1) << "deleted twice";

    // An image loaded afterwards (which may be given the freed slot and memory) draws
    // its own pixels.
    const int odd = Load("odd.bmp");
    ASSERT_GE(odd, 0);
    EXPECT_NE(odd, sheet) << "a new image never gets the old number";
    int w = 0, h = 0;
    ASSERT_EQ(GetImageSize(odd, &w, &h), 0);
    Clear(0, 0, 0);
    ASSERT_EQ(DrawImage(0, 0, odd, FALSE), 0);
    EXPECT_EQ(KorinTest::ReadDrawTarget(0, 0, w, h), ReferenceRgb("odd.rgba"));
    EXPECT_EQ(DeleteHandle(odd), 0);
}

TEST_F(DeleteHandles, ADrawTargetDeletedWhileItIsTheTargetGivesWayToTheFrontBuffer) {
    const int target = CreateDrawTargetImage(64, 32);
    ASSERT_GE(target, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    Clear(200, 0, 0);
    ASSERT_EQ(DeleteHandle(target), 0);
    EXPECT_EQ(SetDrawTarget(target), -1);
    // Drawing goes on, into the front buffer, which has the screen's size.
    Clear(0, 0, 90);
    EXPECT_TRUE(AllOf(KorinTest::ReadDrawTarget(600, 440, 40, 40), 0x00005A));
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
}

TEST_F(DeleteHandles, AnImageATargetWasCutFromMayGoFirst) {
    // Two textures side by side; the right one is a draw target of its own.
    SetImageMaxTextureSize(32);
    const int wide = CreateDrawTargetImage(64, 32);
    SetImageMaxTextureSize(0);
    ASSERT_GE(wide, 0);
    const int right = CreateSubImageHandle(32, 0, 32, 32, wide);
    ASSERT_GE(right, 0);
    ASSERT_EQ(SetDrawTarget(right), 0);
    ASSERT_EQ(DeleteHandle(wide), 0);
    Clear(0, 120, 0);  // still the right half's texture
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    Clear(0, 0, 0);
    ASSERT_EQ(DrawImage(100, 100, right, FALSE), 0);
    EXPECT_TRUE(AllOf(KorinTest::ReadDrawTarget(100, 100, 32, 32), 0x007800));
    ASSERT_EQ(SetDrawTarget(right), 0);
    ASSERT_EQ(DeleteHandle(right), 0);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
}

TEST_F(DeleteHandles, SubImagesAndTheirSourceGoInEitherOrder) {
    struct Case {
        const char* what;
        bool sourceFirst;
    };
    for (const Case& c : {Case{"source first", true}, Case{"cells first", false}}) {
        const int sheet = Load("sheet.bmp");
        ASSERT_GE(sheet, 0) << c.what;
        std::vector<int> cells;
        for (int i = 0; i < 8; i++) cells.push_back(CreateSubImageHandle((i % 4) * 16, (i / 4) * 16, 16, 16, sheet));
        const int cellOfCell = CreateSubImageHandle(8, 8, 8, 8, cells[5]);
        ASSERT_GE(cellOfCell, 0) << c.what;
        if (c.sourceFirst) {
            ASSERT_EQ(DeleteHandle(sheet), 0);
            Clear(0, 0, 0);
            for (int i = 0; i < 8; i++) ASSERT_EQ(DrawImage(200 + (i % 4) * 16, 100 + (i / 4) * 16, cells[i], FALSE), 0);
            ExpectSheetAt(200, 100, "the cells after their sheet went");
            for (int cell : cells) EXPECT_EQ(DeleteHandle(cell), 0);
        } else {
            for (int cell : cells) EXPECT_EQ(DeleteHandle(cell), 0);
            Clear(0, 0, 0);
            ASSERT_EQ(DrawImage(200, 100, sheet, FALSE), 0);
            ExpectSheetAt(200, 100, "the sheet after its cells went");
            ASSERT_EQ(DeleteHandle(sheet), 0);
        }
        // The last holder of the textures: a cell cut from a cell.
        const std::vector<uint32_t> sheetRgb = ReferenceRgb("sheet.rgba");
        Clear(0, 0, 0);
        ASSERT_EQ(DrawImage(0, 0, cellOfCell, FALSE), 0) << c.what;
        const std::vector<uint32_t> got = KorinTest::ReadDrawTarget(0, 0, 8, 8);
        ASSERT_EQ(got.size(), 64u);
        for (int j = 0; j < 8; j++)
            for (int i = 0; i < 8; i++)
                EXPECT_EQ(got[j * 8 + i], sheetRgb[(16 + 8 + j) * 64 + 16 + 8 + i]) << c.what << " " << i << "," << j;
        EXPECT_EQ(DeleteHandle(cellOfCell), 0) << c.what;
    }
}

TEST_F(DeleteHandles, LoadsDeletedBeforeTheyFinishLeaveNothingAndTheOthersLoad) {
    SetUseAsyncLoad(1);
    std::vector<int> handles;
    for (int i = 0; i < 24; i++) handles.push_back(Load(i % 3 ? "sheet.bmp" : "odd.bmp"));
    for (size_t i = 0; i < handles.size(); i += 2) EXPECT_EQ(DeleteHandle(handles[i]), 0) << i;
    // The frame loop's pump finishes the others.
    for (int frame = 0; frame < 2000; frame++) {
        ASSERT_EQ(PumpMessages(), 0);
        bool done = true;
        for (size_t i = 1; i < handles.size(); i += 2) done = done && GetImageSize(handles[i], nullptr, nullptr) == 0;
        if (done) break;
        Sleep(1);
    }
    for (size_t i = 0; i < handles.size(); i++) {
        const bool deleted = i % 2 == 0;
        EXPECT_EQ(DrawImage(0, 0, handles[i], FALSE), deleted ? -1 : 0) << i;
        EXPECT_EQ(DeleteHandle(handles[i]), deleted ? -1 : 0) << i;
    }
}

TEST_F(DeleteHandles, SoundsDeletedWhilePlayingStopAndGo) {
    const int sound = LoadSoundHandle(Dir().file("tone.wav").c_str(), 2);
    if (sound < 0) GTEST_SKIP() << "no sound device";
    ASSERT_EQ(PlaySoundHandle(sound, PlayLoop), 0);
    ASSERT_EQ(CheckSoundHandle(sound), 1);
    const int image = CreateDrawTargetImage(8, 8);
    EXPECT_EQ(DeleteSoundHandle(image), -1) << "the sound call deletes sounds only";
    EXPECT_EQ(DeleteHandle(sound), 0);
    EXPECT_EQ(CheckSoundHandle(sound), -1);
    EXPECT_EQ(PlaySoundHandle(sound, PlayBack), -1);
    EXPECT_EQ(DeleteSoundHandle(sound), -1);
    EXPECT_EQ(DeleteHandle(image), 0);
}

TEST_F(DeleteHandles, NumbersThatAreNoHandleAreRefused) {
    for (int bad : {-1, SCREEN_BACK, SCREEN_FRONT, 0, 1, 0x7FFFFFFF, static_cast<int>(0x80000000u),
                    (9 << 26) | (1 << 16)})  // a type nothing registers
        EXPECT_EQ(DeleteHandle(bad), -1) << std::hex << bad;
    const int image = CreateDrawTargetImage(8, 8);
    ASSERT_GE(image, 0);
    EXPECT_EQ(DeleteHandle(image ^ (1 << 16)), -1) << "another check value";
    EXPECT_EQ(DeleteHandle(image), 0);
}

TEST(DeleteHandlesAcrossARestart, ANumberFromBeforeTheRestartIsNoHandle) {
    KorinTest::TempDir dir;
    SetLogFolderPath(dir.path().c_str());
    ChangeWindowMode(TRUE);
    ASSERT_EQ(LibraryStartup(), 0);
    const int before = CreateDrawTargetImage(8, 8);
    ASSERT_GE(before, 0);
    LibraryShutdown();
    EXPECT_EQ(DeleteHandle(before), -1) << "after shutdown";
    ASSERT_EQ(LibraryStartup(), 0);
    const int after = CreateDrawTargetImage(8, 8);
    ASSERT_GE(after, 0);
    EXPECT_NE(after, before);
    EXPECT_EQ(DeleteHandle(before), -1);
    EXPECT_EQ(DeleteHandle(after), 0);
    LibraryShutdown();
    SetLogFolderPath("");
}

// Image handles through the whole library with the real Direct3D 9 device: LibraryStartup
// in a window, images loaded from files and drawn, the screen read back. Transparency,
// sub-images that outlive their sheet, draw-target images (which images can be one) and
// deleting the current one, asynchronous loads finished by the frame loop's pump,
// repainting the window (not re-presenting a discarded multisampled frame), a device
// rebuild, and a change to another windowed size and back with every image showing the
// same pixels.
#include <windows.h>

#include "Korin.h"
#include "KrBaseImage.h"
#include "KrGraphics.h"
#include "KrGraphicsState.h"
#include "KrHandle.h"
#include "KrLibraryHooks.h"
#include "KrLog.h"
#include "KrWindow.h"
#include "DrawTargetTestSupport.h"
#include "ImageTestSupport.h"
#include "LibrarySuite.h"
#include "TestSupport.h"
#include "Windows/KrGraphicsD3D9.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Korin;

namespace {

// ImageMagick's decode of a graphics fixture as 0xRRGGBB values.
std::vector<uint32_t> ReferenceRgb(const std::string& name) {
    return KorinTest::ReferenceRgb(KorinTest::ReadFile(KorinTest::FixtureDir() + "/graphics/" + name));
}

class GraphicsLibrary : public KorinTest::LibrarySuite {
protected:
    static void SetUpTestSuite() {
        StartLibrary();
        for (const char* f : {"sheet.bmp", "odd.bmp"})
            KorinTest::WriteFile(Dir().file(f), KorinTest::ReadFile(KorinTest::FixtureDir() + "/graphics/" + f));
    }
    void SetUp() override {
        ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
        Background(0, 0, 0);
    }
    void TearDown() override {
        SetUseAsyncLoad(0);
        DeleteAllHandles(HandleType::Image, nullptr);
    }
    void Background(int r, int g, int b) {
        SetBackgroundColor(r, g, b);
        ClearDrawTarget();
    }
    int Load(const char* name) { return LoadImageHandle(Dir().file(name).c_str()); }
    // The sheet drawn at (x, y) as it must look over the background colour bg.
    void ExpectSheetAt(int x, int y, uint32_t bg, const std::vector<uint32_t>& sheet, const char* what) {
        const std::vector<uint32_t> got = KorinTest::ReadDrawTarget(x, y, 64, 32);
        ASSERT_EQ(got.size(), sheet.size()) << what;
        int bad = 0;
        for (size_t i = 0; i < got.size(); i++) {
            const uint32_t want = sheet[i] == 0 ? bg : sheet[i];
            if (got[i] != want && bad++ < 5)
                ADD_FAILURE() << what << ": pixel " << i % 64 << "," << i / 64 << " is " << std::hex << got[i]
                              << " not " << want;
        }
        EXPECT_EQ(bad, 0) << what;
    }
    // A scene of everything the image tests make, as the screen shows it.
    std::vector<uint32_t> Scene(const std::vector<int>& images) {
        Background(10, 20, 30);
        int x = 0;
        for (int h : images) {
            int w = 0;
            GetImageSize(h, &w, nullptr);
            EXPECT_EQ(DrawImage(x, 40, h, TRUE), 0);
            x += w + 2;
        }
        return KorinTest::ReadDrawTarget(0, 0, 640, 120);
    }
};

}  // namespace

TEST_F(GraphicsLibrary, LoadedImagesDrawWithTheirTransparentColourLeftOut) {
    const std::vector<uint32_t> sheet = ReferenceRgb("sheet.rgba");
    const int h = Load("sheet.bmp");
    ASSERT_GE(h, 0);
    Background(10, 20, 30);
    ASSERT_EQ(DrawImage(100, 50, h, TRUE), 0);
    ExpectSheetAt(100, 50, 0x0A141E, sheet, "transparent");
    // Without transparency the black parts are drawn black.
    ASSERT_EQ(DrawImage(300, 50, h, FALSE), 0);
    ExpectSheetAt(300, 50, 0x000000, sheet, "opaque");
    EXPECT_EQ(DrawImage(0, 0, h + 1, TRUE), -1);
}

TEST_F(GraphicsLibrary, SubImagesShowTheirCellAndOutliveTheirSheet) {
    const std::vector<uint32_t> sheet = ReferenceRgb("sheet.rgba");
    const int h = Load("sheet.bmp");
    std::vector<int> cells;
    for (int i = 0; i < 8; i++) cells.push_back(CreateSubImageHandle((i % 4) * 16, (i / 4) * 16, 16, 16, h));
    ASSERT_EQ(DeleteHandle(h), 0);
    Background(0, 0, 0);
    // Drawn back in their places, the cells make up the sheet again.
    for (int i = 0; i < 8; i++) ASSERT_EQ(DrawImage(200 + (i % 4) * 16, 100 + (i / 4) * 16, cells[i], FALSE), 0);
    ExpectSheetAt(200, 100, 0, sheet, "cells");
}

TEST_F(GraphicsLibrary, DrawTargetImagesAndDeletingTheCurrentOne) {
    const std::vector<uint32_t> sheet = ReferenceRgb("sheet.rgba");
    const int sheetImage = Load("sheet.bmp");
    const int target = CreateDrawTargetImage(64, 32);
    ASSERT_GE(target, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    Background(40, 50, 60);
    ASSERT_EQ(DrawImage(0, 0, sheetImage, TRUE), 0);
    ExpectSheetAt(0, 0, 0x28323C, sheet, "inside the target image");
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    Background(0, 0, 0);
    ASSERT_EQ(DrawImage(20, 30, target, FALSE), 0);
    ExpectSheetAt(20, 30, 0x28323C, sheet, "the target image on the screen");
    EXPECT_EQ(SetDrawTarget(sheetImage), -1);  // a loaded image is no draw target

    // Drawing goes to the surface's top-left corner: a sub-image inside the target and
    // an image over two textures are refused; a sub-image that is the second texture
    // takes drawing in its own coordinates.
    EXPECT_EQ(SetDrawTarget(CreateSubImageHandle(16, 8, 16, 16, target)), -1);
    SetImageMaxTextureSize(32);
    const int wide = CreateDrawTargetImage(64, 32);
    SetImageMaxTextureSize(0);
    ASSERT_GE(wide, 0);
    EXPECT_EQ(SetDrawTarget(wide), -1);
    EXPECT_EQ(DrawSet.drawTarget, SCREEN_BACK);
    ASSERT_EQ(SetDrawTarget(CreateSubImageHandle(32, 0, 32, 32, wide)), 0);
    Background(40, 50, 60);
    ASSERT_EQ(DrawImage(-32, 0, sheetImage, TRUE), 0);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    Background(0, 0, 0);
    ASSERT_EQ(DrawImage(20, 30, wide, FALSE), 0);
    std::vector<uint32_t> expected(sheet.size());
    for (size_t i = 0; i < expected.size(); i++)
        expected[i] = i % 64 < 32 ? 0 : (sheet[i] == 0 ? 0x28323Cu : sheet[i]);  // the left texture stays black
    EXPECT_EQ(KorinTest::ReadDrawTarget(20, 30, 64, 32), expected);

    ASSERT_EQ(SetDrawTarget(target), 0);
    ASSERT_EQ(DeleteHandle(target), 0);
    EXPECT_EQ(DrawSet.drawTarget, SCREEN_FRONT);
    int w = 0, h = 0;
    GetImageSize(SCREEN_FRONT, &w, &h);
    EXPECT_EQ(DrawSet.targetWidth, w);
    EXPECT_EQ(DrawSet.targetHeight, h);
}

TEST_F(GraphicsLibrary, RepaintingTheWindowPresentsTheLastFrameAgain) {
    Background(10, 20, 30);
    ASSERT_EQ(PresentScreen(), 0);
    const long before = D3D9Counters.presents;
    HWND window = static_cast<HWND>(WindowState.MainWindow);
    ASSERT_TRUE(InvalidateRect(window, nullptr, FALSE));
    ASSERT_TRUE(UpdateWindow(window));  // WM_PAINT, handled now
    EXPECT_EQ(D3D9Counters.presents, before + 1);
}

TEST_F(GraphicsLibrary, AMultisampledWindowPaintsItsBackgroundInsteadOfADiscardedFrame) {
    Screen.multiSampleType = 2;
    ASSERT_EQ(RestoreGraphics(0, 0, 0, 0, 0), 0);
    const int samples = Gfx.deviceMultiSampleType;
    HWND window = static_cast<HWND>(WindowState.MainWindow);
    if (samples > 0) {
        // The discarding swap leaves nothing to present again.
        ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
        Background(10, 20, 30);
        ASSERT_EQ(PresentScreen(), 0);
        long before = D3D9Counters.presents;
        EXPECT_EQ(GraphicsRepresent(), -1);
        ASSERT_TRUE(InvalidateRect(window, nullptr, FALSE));
        ASSERT_TRUE(UpdateWindow(window));
        EXPECT_EQ(D3D9Counters.presents, before);
        // Drawing to the front buffer presents what is drawn, as before.
        ASSERT_EQ(SetDrawTarget(SCREEN_FRONT), 0);
        before = D3D9Counters.presents;
        ASSERT_TRUE(InvalidateRect(window, nullptr, FALSE));
        ASSERT_TRUE(UpdateWindow(window));
        EXPECT_EQ(D3D9Counters.presents, before + 1);
    }
    Screen.multiSampleType = 0;
    ASSERT_EQ(RestoreGraphics(0, 0, 0, 0, 0), 0);
    if (samples == 0) GTEST_SKIP() << "no multisampling in a window on this device";
}

TEST_F(GraphicsLibrary, AsyncLoadsFinishThroughTheFrameLoop) {
    const std::vector<uint32_t> sheet = ReferenceRgb("sheet.rgba");
    SetUseAsyncLoad(1);
    const int h = Load("sheet.bmp");
    const int missing = Load("missing.bmp");
    ASSERT_GE(h, 0);
    ASSERT_GE(missing, 0);
    int frames = 0;
    while ((IsHandleLoading(h) == 1 || GetHandleRecord(missing)) && frames < 2000) {
        ASSERT_EQ(PumpMessages(), 0);
        frames++;
        Sleep(1);
    }
    EXPECT_EQ(IsHandleLoading(h), 0);
    EXPECT_EQ(GetHandleRecord(missing), nullptr);  // a failed load deletes its handle
    Background(0, 0, 0);
    ASSERT_EQ(DrawImage(10, 10, h, TRUE), 0);
    ExpectSheetAt(10, 10, 0, sheet, "loaded asynchronously");
}

TEST_F(GraphicsLibrary, ADeviceRebuildKeepsEveryImage) {
    const int sheet = Load("sheet.bmp");
    const int cell = CreateSubImageHandle(16, 16, 16, 16, sheet);
    const int odd = Load("odd.bmp");
    std::vector<uint32_t> pixels(40 * 10);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x030507);
    PixelImage image{};
    ASSERT_EQ(CreateArgb8Image(40, 10, &image), 0);
    for (int y = 0; y < 10; y++) std::memcpy(image.Pixels + y * image.Pitch, &pixels[y * 40], 160);
    const int fromPixels = CreateImageFromPixelImage(&image);
    ReleasePixelImage(&image);
    ASSERT_GE(fromPixels, 0);
    const std::vector<int> all = {sheet, cell, odd, fromPixels};
    const std::vector<uint32_t> before = Scene(all);
    SetClipArea(5, 5, 600, 400);
    ASSERT_EQ(RestoreGraphics(0, 0, 0, 0, 0), 0);
    EXPECT_EQ(DrawSet.drawArea.right, 600);  // the draw area comes back
    SetClipArea(0, 0, 640, 480);
    EXPECT_EQ(Scene(all), before);
}

// A lost device whose rebuild finds no device (every creation fails) goes on in software: the images
// come back as software images and draw the same scene, targets, loading, clearing,
// presenting and repainting work without the released device, and the next activation
// finds the device again.
TEST_F(GraphicsLibrary, ARebuildThatFindsNoDeviceGoesOnInSoftwareUntilTheNextOne) {
    const int sheet = Load("sheet.bmp");
    const int target = CreateDrawTargetImage(32, 32);
    ASSERT_GE(sheet, 0);
    ASSERT_GE(target, 0);
    const std::vector<uint32_t> before = Scene({sheet});
    // The device is lost, and the rebuild that the next check starts finds none.
    D3D9Counters.reportDeviceLost = 1;
    D3D9Counters.failCreateDevice = 100;
    ASSERT_EQ(GraphicsCheckDevice(), 0);
    EXPECT_EQ(IsSoftwareRendering(), 1);
    EXPECT_EQ(GetScreenWidth(), 640);

    const long presents = D3D9Counters.presents;
    const long draws = D3D9Counters.drawPrimitiveCalls;
    // (Drawn after the device has set the x87 unit to single precision.)
    EXPECT_EQ(Scene({sheet}), before);
    EXPECT_EQ(SetDrawTarget(target), 0);
    EXPECT_EQ(DrawImage(0, 0, sheet, TRUE), 0);
    const int odd = Load("odd.bmp");
    EXPECT_GE(odd, 0);
    EXPECT_EQ(SetDrawTarget(SCREEN_FRONT), 0);
    EXPECT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    EXPECT_EQ(SetClipArea(1, 1, 300, 200), 0);
    EXPECT_EQ(ClearDrawTarget(), 0);
    EXPECT_EQ(PresentScreen(), 0);
    HWND window = static_cast<HWND>(WindowState.MainWindow);
    ASSERT_TRUE(InvalidateRect(window, nullptr, FALSE));
    ASSERT_TRUE(UpdateWindow(window));  // WM_PAINT shows the last frame through GDI
    EXPECT_EQ(D3D9Counters.presents, presents);
    EXPECT_EQ(D3D9Counters.drawPrimitiveCalls, draws);

    // The device works again: the next check finds it.
    D3D9Counters.failCreateDevice = 0;
    EXPECT_EQ(GraphicsCheckDevice(), 0);
    EXPECT_EQ(IsSoftwareRendering(), 0);
    SetClipArea(0, 0, 640, 480);
    EXPECT_EQ(Scene({sheet}), before);
    EXPECT_EQ(SetDrawTarget(target), 0);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
}

TEST_F(GraphicsLibrary, AnotherWindowedSizeAndBackKeepsEveryImage) {
    const int sheet = Load("sheet.bmp");
    const int cell = CreateSubImageHandle(32, 0, 16, 16, sheet);
    const int odd = Load("odd.bmp");
    const std::vector<int> all = {sheet, cell, odd};
    const std::vector<uint32_t> before = Scene(all);

    ASSERT_EQ(SetScreenMode(800, 600, 32, 0), 0);
    int w = 0, h = 0;
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    RECT client;
    GetClientRect(static_cast<HWND>(WindowState.MainWindow), &client);
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    EXPECT_EQ(DrawSet.drawArea.right, 800);
    EXPECT_EQ(Scene(all), before);
    EXPECT_EQ(PresentScreen(), 0);

    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    GetClientRect(static_cast<HWND>(WindowState.MainWindow), &client);
    EXPECT_EQ(client.right, 640);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    EXPECT_EQ(Scene(all), before);
    const std::string log = KorinTest::ReadFile(Dir().file("Log.txt"));
    EXPECT_NE(log.find(KorinTest::Sjis("画面モード変更処理は正常に終了しました")), std::string::npos);
    EXPECT_NE(log.find(KorinTest::Sjis("グラフィックの復帰が完了しました")), std::string::npos);
}

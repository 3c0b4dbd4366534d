// The software renderer with the real Windows platform, on a machine without Direct3D 9
// (the test runs with d3d9.dll kept from loading): LibraryStartup goes on in software
// with the log lines that say why, frames reach the window through GDI (at the window's
// scale too), repainting shows the last frame, and full screen changes the display,
// letterboxes the screen and puts the display back at shutdown.
#include <windows.h>

#include "Korin.h"
#include "KrBaseImage.h"
#include "KrGraphics.h"
#include "KrLog.h"
#include "KrWindow.h"
#include "DrawTargetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::Sjis;

namespace {

// The window's client area as the display shows it, 0xRRGGBB values.
std::vector<uint32_t> WindowPixels(int width, int height) {
    HWND window = static_cast<HWND>(WindowState.MainWindow);
    std::vector<uint32_t> out(static_cast<size_t>(width) * height);
    HDC dc = GetDC(window);
    HDC mem = CreateCompatibleDC(dc);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the bitmap top-down, so row y starts at index y * width, the layout
    // the tests index by.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(mem, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bitmap);
    BitBlt(mem, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    // GDI may still hold the copy in its batch, and the loop below reads the bitmap's memory
    // directly, so the batch must be finished first.
    GdiFlush();
    // The fourth byte of a 32-bit GDI pixel carries no color, so it is masked off before
    // comparing.
    for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<const uint32_t*>(bits)[i] & 0xFFFFFFu;
    SelectObject(mem, old);
    DeleteObject(bitmap);
    DeleteDC(mem);
    ReleaseDC(window, dc);
    return out;
}

// Makes a picture of four flat quadrants: 0xC03010 and 0x2090F0 on top, and the same colors XORed
// with 0x404040 below, 0x807050 and 0x60D0B0. A flipped or shifted picture therefore shows up.
// Returns the image handle, or -1 if the pixel image cannot be made.
int Quads(int w, int h) {
    PixelImage image{};
    if (CreateXrgb8Image(w, h, &image) != 0) return -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            reinterpret_cast<uint32_t*>(image.Pixels + y * image.Pitch)[x] =
                (x < w / 2 ? 0xC03010u : 0x2090F0u) ^ (y < h / 2 ? 0 : 0x404040u);
    const int handle = CreateImageFromPixelImage(&image);
    // Released whether or not the handle was made, so the caller has only the handle to look
    // after.
    ReleasePixelImage(&image);
    return handle;
}

std::string LogText() { return KorinTest::ReadFile(std::string(GetLogFolderPath()) + "\\Log.txt"); }

// Compares the three color channels one by one: with a tolerance of 2, 0xC03010 matches 0xC23010
// but not 0xC33010.
bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)) > tolerance) return false;
    return true;
}

// Handles waiting messages n times with a pause after each; it presents nothing itself.
void Frames(int n) {
    for (int i = 0; i < n; i++) {
        PumpMessages();
        Sleep(10);
    }
}

// Each test starts the library itself, because the window mode and screen size have to be chosen
// before LibraryStartup.
class SoftPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogFolderPath(dir_.path().c_str());
        SetVSyncWait(0);
    }
    void TearDown() override {
        // Also runs when an assertion ended the test early, and after the full screen test, which
        // has already shut down.
        LibraryShutdown();
        SetLogFolderPath("");
    }
    KorinTest::TempDir dir_;
};

}  // namespace

TEST_F(SoftPlatform, WithoutDirect3DTheWindowShowsSoftwareFramesThroughGdi) {
    ChangeWindowMode(TRUE);
    ASSERT_EQ(LibraryStartup(), 0);
    EXPECT_EQ(IsSoftwareRendering(), 1);
    const std::string log = LogText();
    for (const char* line : {"d3d9.dll の読み込みに失敗しました", "DirectDraw オブジェクトの取得を行います",
                             "ソフトウエアレンダリングを使用します"})
        EXPECT_NE(log.find(Sjis(line)), std::string::npos) << line;
    EXPECT_EQ(SetSoftwareRenderingOnly(0), -1) << "a start-up setting";

    const int h = Quads(64, 48);
    ASSERT_GE(h, 0);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    SetBackgroundColor(20, 40, 60);
    ASSERT_EQ(ClearDrawTarget(), 0);
    ASSERT_EQ(DrawImage(100, 50, h, FALSE), 0);
    ASSERT_EQ(DrawExtendImage(300, 200, 428, 296, h, FALSE), 0);
    // Read before presenting, so the expected picture comes from the draw target and not from the
    // window.
    const std::vector<uint32_t> drawn = KorinTest::ReadDrawTarget(0, 0, 640, 480);
    ASSERT_EQ(PresentScreen(), 0);
    Frames(2);
    EXPECT_EQ(WindowPixels(640, 480), drawn) << "the frame reaches the window unchanged";

    // At twice the window scale each screen pixel covers two by two.
    WindowState.SizeRateX = WindowState.SizeRateY = 2.0;
    ASSERT_EQ(PresentScreen(), 0);
    // The client area is still read as 640 x 480, so it holds only the top left 320 x 240 screen
    // pixels, doubled. The loop samples the lower right pixel of each block: screen pixel (7, 7)
    // is looked up at (15, 15).
    const std::vector<uint32_t> doubled = WindowPixels(640, 480);
    int bad = 0;
    for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 320; x += 7)
            bad += doubled[static_cast<size_t>(2 * y + 1) * 640 + 2 * x + 1] != drawn[static_cast<size_t>(y) * 640 + x];
    EXPECT_EQ(bad, 0);
    WindowState.SizeRateX = WindowState.SizeRateY = 1.0;

    // Repainting shows the frame presented last, not what has been drawn since.
    ASSERT_EQ(PresentScreen(), 0);
    // White goes to the draw target only; a repaint that took its pixels from there would turn the
    // window white.
    SetBackgroundColor(255, 255, 255);
    ASSERT_EQ(ClearDrawTarget(), 0);
    HWND window = static_cast<HWND>(WindowState.MainWindow);
    ASSERT_TRUE(InvalidateRect(window, nullptr, FALSE));
    // UpdateWindow sends WM_PAINT straight to the window procedure, so the repaint is done before
    // the pixels are read.
    ASSERT_TRUE(UpdateWindow(window));
    EXPECT_EQ(WindowPixels(640, 480), drawn);
}

TEST_F(SoftPlatform, FullScreenChangesTheDisplayAndLetterboxesTheScreen) {
    DEVMODEA before = {};
    // EnumDisplaySettingsA needs the structure's size filled in before the call.
    before.dmSize = sizeof before;
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &before));
    ChangeWindowMode(FALSE);
    ASSERT_EQ(SetScreenMode(640, 400, 32, 0), 0);
    ASSERT_EQ(SetFullScreenScalingMode(FS_DESKTOP), 0);
    ASSERT_EQ(LibraryStartup(), 0);
    EXPECT_EQ(IsSoftwareRendering(), 1);
    const std::string log = LogText();
    EXPECT_NE(log.find(Sjis("画面モードの変更処理を開始します 640 x 400  32 bit ")), std::string::npos);
    EXPECT_NE(log.find(Sjis("画面解像度を変更します... 成功しました")), std::string::npos);

    const int dw = static_cast<int>(before.dmPelsWidth), dh = static_cast<int>(before.dmPelsHeight);
    // On a 1024 x 768 display, a 640 x 400 screen keeping its shape becomes 1024 x 640, with 64
    // black rows above and below. The checks below need such a display, one narrower than 8:5.
    const GfxRect box = ComputeLetterbox(dw, dh, 640, 400);
    const int h = Quads(640, 400);
    ASSERT_GE(h, 0);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    ASSERT_EQ(DrawImage(0, 0, h, FALSE), 0);
    ASSERT_EQ(PresentScreen(), 0);
    Frames(2);
    ASSERT_EQ(PresentScreen(), 0);
    const std::vector<uint32_t> shown = WindowPixels(dw, dh);
    // Outside the letterbox black; inside the screen scaled onto it.
    ASSERT_GT(box.top, 0) << "a wider screen than the display: bands above and below";
    EXPECT_EQ(shown[static_cast<size_t>(box.top / 2) * dw + dw / 2], 0u);
    EXPECT_EQ(shown[static_cast<size_t>(box.bottom + (dh - box.bottom) / 2) * dw + dw / 2], 0u);
    // A quarter of the way into the box is the middle of the top left quadrant, and three quarters
    // is the middle of the bottom right one. Both are far from the color edges, where scaling
    // could blend neighbors.
    const int cx = box.left + (box.right - box.left) / 4, cy = box.top + (box.bottom - box.top) / 4;
    EXPECT_TRUE(Near(shown[static_cast<size_t>(cy) * dw + cx], 0xC03010u, 2)) << std::hex << shown[cy * dw + cx];
    const int cx2 = box.left + (box.right - box.left) * 3 / 4, cy2 = box.top + (box.bottom - box.top) * 3 / 4;
    EXPECT_TRUE(Near(shown[static_cast<size_t>(cy2) * dw + cx2], 0x2090F0u ^ 0x404040u, 2));

    // Shut down here and not just in TearDown, so that the restored display mode can be checked.
    LibraryShutdown();
    DEVMODEA after = {};
    after.dmSize = sizeof after;
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &after));
    EXPECT_EQ(after.dmPelsWidth, before.dmPelsWidth);
    EXPECT_EQ(after.dmPelsHeight, before.dmPelsHeight);
    // Puts the screen settings to 640 x 480 and FS_EXACT so that this test's choices do not carry
    // over to later tests.
    SetScreenMode(640, 480, 16, 0);
    SetFullScreenScalingMode(FS_EXACT);
}

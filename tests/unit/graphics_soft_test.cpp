// The software renderer through the graphics core, on a recording back end that makes no
// device: start-up and the screen's depth, where frames go (window scale, the doubled
// 320 x 240 screen, the full-screen display change, letterbox and black frames), the
// draw calls, draw targets, clearing, repainting, rebuilds, and that nothing of it
// reaches the device table.
#include "ImageTestSupport.h"
#include "KrGraphics.h"
#include "KrGraphicsDraw.h"
#include "KrGraphicsImage.h"
#include "KrGraphicsRenderer.h"
#include "KrGraphicsState.h"
#include "KrHandle.h"
#include "KrLibrary.h"
#include "KrLibraryHooks.h"
#include "KrLog.h"
#include "KrMemImg.h"
#include "KrMemory.h"
#include "KrSystem.h"
#include "KrWindow.h"
#include "LoggedTest.h"
#include "TestSupport.h"
#include "GraphicsEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::FakeDevice;
using KorinTest::OwnedImage;
using KorinTest::Sjis;

namespace {

int g_desktopBits = 32;
int g_desktopWidth = 1024, g_desktopHeight = 768;

class SoftGraphics : public KorinTest::LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        KrSysLoadLibraries();
        SetLogFolderPath(dir_.path().c_str());
        LogStart();
        SetVSyncWait(0);
        Screen = ScreenSettings{};
        WindowState.WindowMode = 1;
        WindowState.SizeRateX = WindowState.SizeRateY = 0;
        g_desktopBits = 32;
        g_desktopWidth = 1024, g_desktopHeight = 768;
        fake_ = std::make_unique<FakeDevice>();
        fake_->table().Startup = [] { return static_cast<int>(GFX_STARTUP_SOFTWARE); };
        fake_->table().DesktopMode = [](int* w, int* h, int* bits) {
            if (w) *w = g_desktopWidth;
            if (h) *h = g_desktopHeight;
            if (bits) *bits = g_desktopBits;
        };
    }
    void TearDown() override {
        TerminateGraphics();
        fake_.reset();
        WindowState.WindowMode = 0;
        SetVSyncWait(1);
        SetLogFolderPath("");
        LeakCheckedTest::TearDown();
    }
    void Start() {
        ASSERT_EQ(InitializeGraphics(), 0);
        ASSERT_EQ(Gfx.renderer, RENDERER_SOFTWARE);
        ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
        fake_->ClearLog();
    }
    bool Logged(const std::string& utf8) {
        return KorinTest::ReadFile(dir_.file("Log.txt")).find(Sjis(utf8)) != std::string::npos;
    }
    int Image(int w, int h, const std::vector<uint32_t>& argb) {
        OwnedImage image;
        KorinTest::MakeArgbImage(image.get(), w, h, argb);
        return CreateImageFromPixelImage(image.get());
    }
    // The draw target's pixel as 0xRRGGBB (and alpha on top when it has alpha).
    uint32_t Pixel(int x, int y) {
        PixelImage view;
        GfxRect r = {x, y, x + 1, y + 1};
        EXPECT_EQ(LockDrawTarget(&r, 1, &view), 0);
        const uint32_t v = GetPixelArgb(&view, 0, 0);
        UnlockDrawTarget();
        return view.Format.AlphaBits ? v : (v & 0xFFFFFFu);
    }
    // Nothing of the software renderer's work reached the device table.
    void ExpectDeviceUntouched() {
        FlushBatch();
        EXPECT_TRUE(fake_->renderStates.empty());
        EXPECT_TRUE(fake_->draws.empty());
        EXPECT_EQ(fake_->clears, 0);
        EXPECT_TRUE(fake_->live.empty());
    }
    std::unique_ptr<FakeDevice> fake_;
    KorinTest::TempDir dir_;
};

}  // namespace

// A windowed screen takes the desktop's depth, as the device's would.
TEST_F(SoftGraphics, AWindowedScreenFollowsTheDesktopsDepth) {
    const struct {
        int desktopBits, depth, frameBits;
        uint32_t red;
    } cases[] = {{16, 16, 16, 0xF800}, {32, 32, 32, 0xFF0000}, {24, 32, 32, 0xFF0000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktopBits);
        g_desktopBits = c.desktopBits;
        Screen.colorBitDepth = c.depth == 16 ? 32 : 16;  // what was asked does not count
        Start();
        EXPECT_TRUE(Logged("ソフトウエアレンダリングを使用します"));
        EXPECT_EQ(GetScreenColorBitDepth(), c.depth);
        EXPECT_EQ(IsSoftwareRendering(), 1);
        ASSERT_EQ(PresentScreen(), 0);
        ASSERT_EQ(fake_->frames.size(), 1u);
        EXPECT_EQ(fake_->frames[0].bitsPerPixel, c.frameBits);
        EXPECT_EQ(fake_->frames[0].redMask, c.red);
        EXPECT_EQ(fake_->frames[0].width, 640);
        EXPECT_EQ(fake_->frames[0].pitch, 640 * c.frameBits / 8);
        TerminateGraphics();
        EXPECT_EQ(IsSoftwareRendering(), 0);
    }
    EXPECT_TRUE(fake_->displayModes.empty()) << "a window changes no display mode";
}

TEST_F(SoftGraphics, SoftwareOnlyIsAStartUpSetting) {
    EXPECT_EQ(SetSoftwareRenderingOnly(1), 0);
    EXPECT_EQ(Screen.softwareRenderingOnly, 1);
    SystemState.Initialized = 1;
    EXPECT_EQ(SetSoftwareRenderingOnly(0), -1);
    EXPECT_TRUE(Logged("SetSoftwareRenderingOnly はライブラリの初期化後には変更できません"));
    EXPECT_EQ(Screen.softwareRenderingOnly, 1);
    SystemState.Initialized = 0;
    EXPECT_EQ(SetSoftwareRenderingOnly(0), 0);
}

// Where a frame goes: the window's scale, the doubled 320 x 240 screen.
TEST_F(SoftGraphics, WindowedFramesFollowTheWindowScale) {
    const struct {
        const char* name;
        double rateX, rateY;
        int emulate, width, height;
        GfxRect source, dest;
    } cases[] = {
        {"scale 1", 0, 0, 0, 640, 480, {0, 0, 640, 480}, {0, 0, 640, 480}},
        {"scale 1.5 x 2", 1.5, 2.0, 0, 640, 480, {0, 0, 640, 480}, {0, 0, 960, 960}},
        {"320 x 240 doubled", 0, 0, 1, 320, 240, {0, 0, 320, 240}, {0, 0, 640, 480}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowState.SizeRateX = c.rateX, WindowState.SizeRateY = c.rateY;
        Screen.emulate320x240 = c.emulate;
        Screen.width = c.width, Screen.height = c.height;
        Start();
        ASSERT_EQ(PresentScreen(), 0);
        ASSERT_EQ(fake_->frames.size(), 1u);
        const SoftwareFrame& f = fake_->frames[0];
        EXPECT_EQ(f.blackFill, 0);
        EXPECT_EQ((std::vector<int>{f.source.left, f.source.top, f.source.right, f.source.bottom}),
                  (std::vector<int>{c.source.left, c.source.top, c.source.right, c.source.bottom}));
        EXPECT_EQ((std::vector<int>{f.dest.left, f.dest.top, f.dest.right, f.dest.bottom}),
                  (std::vector<int>{c.dest.left, c.dest.top, c.dest.right, c.dest.bottom}));
        TerminateGraphics();
    }
    Screen = ScreenSettings{};
}

// Full screen: the display is changed for the screen (or the desktop's size, with the
// screen letterboxed into it), the first ten frames paint the display black first, and
// shutdown puts the display back.
TEST_F(SoftGraphics, FullScreenChangesTheDisplayAndLetterboxes) {
    WindowState.WindowMode = 0;
    g_desktopWidth = 1920, g_desktopHeight = 1080;
    Screen.colorBitDepth = 32;
    Screen.refreshRate = 75;
    Screen.fullScreenScaling = FS_DESKTOP;
    Start();
    ASSERT_EQ(fake_->displayModes.size(), 1u);
    EXPECT_EQ(fake_->displayModes[0], (std::vector<int>{1920, 1080, 32, 75, 1}));
    EXPECT_TRUE(Logged("画面モードの変更処理を開始します 640 x 480  32 bit "));
    EXPECT_TRUE(Logged("画面解像度を変更します... 成功しました"));
    for (int i = 0; i < 12; i++) ASSERT_EQ(PresentScreen(), 0);
    ASSERT_EQ(fake_->frames.size(), 12u);
    for (int i = 0; i < 12; i++) EXPECT_EQ(fake_->frames[i].blackFill, i < 10 ? 1 : 0) << i;
    const GfxRect& d = fake_->frames[11].dest;
    EXPECT_EQ((std::vector<int>{d.left, d.top, d.right, d.bottom}), (std::vector<int>{240, 0, 1680, 1080}));
    EXPECT_EQ(fake_->displayRestores, 0);
    TerminateGraphics();
    EXPECT_EQ(fake_->displayRestores, 1);
    Screen = ScreenSettings{};
}

TEST_F(SoftGraphics, AFullScreenDisplayChangeRetriesAndFailsStartUpWhenItCannot) {
    WindowState.WindowMode = 0;
    Screen.colorBitDepth = 16;
    Screen.refreshRate = 60;
    // The first try fails; the second asks for no refresh rate and no full-screen flag.
    fake_->failDisplayModes = 1;
    Start();
    ASSERT_EQ(fake_->displayModes.size(), 2u);
    EXPECT_EQ(fake_->displayModes[1][3], 0);
    EXPECT_EQ(fake_->displayModes[1][4], 0);
    ASSERT_EQ(PresentScreen(), 0);
    EXPECT_EQ(fake_->frames.back().bitsPerPixel, 16) << "full screen keeps the depth asked for";
    TerminateGraphics();

    LogStart();
    fake_->displayModes.clear();
    fake_->failDisplayModes = 2;
    EXPECT_EQ(InitializeGraphics(), -1);
    EXPECT_TRUE(Logged("画面モードの変更に失敗しました"));
    EXPECT_EQ(Gfx.renderer, RENDERER_NONE);
    // Depths other than 16 and 32 cannot be shown in software.
    fake_->displayModes.clear();
    Screen.colorBitDepth = 8;
    EXPECT_EQ(InitializeGraphics(), -1);
    EXPECT_TRUE(fake_->displayModes.empty());
    Screen = ScreenSettings{};
}

// The draw calls write into the screen image, with the draw area, mirroring and
// rectangles as on the device, and nothing reaches the device table.
TEST_F(SoftGraphics, DrawCallsWriteTheScreen) {
    Start();
    // A 4 x 2 image: left half red, right half blue, the top-left texel transparent.
    const int h = Image(4, 2, {0x00FF0000u, 0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu,  //
                               0xFFFF0000u, 0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu});
    ASSERT_GE(h, 0);
    SetBackgroundColor(0, 40, 0);
    ASSERT_EQ(ClearDrawTarget(), 0);
    ASSERT_EQ(DrawImage(10, 20, h, 1), 0);
    EXPECT_EQ(Pixel(10, 20), 0x002800u) << "transparent";
    EXPECT_EQ(Pixel(11, 20), 0xFF0000u);
    EXPECT_EQ(Pixel(13, 21), 0x0000FFu);
    EXPECT_EQ(Pixel(14, 21), 0x002800u);
    ASSERT_EQ(DrawImage(10, 30, h, 0), 0);
    EXPECT_EQ(Pixel(10, 30), 0xFF0000u) << "opaque draws ignore alpha";
    ASSERT_EQ(DrawTurnImage(20, 20, h, 0), 0);
    EXPECT_EQ(Pixel(20, 20), 0x0000FFu) << "mirrored";
    EXPECT_EQ(Pixel(23, 20), 0xFF0000u);
    ASSERT_EQ(DrawExtendImage(30, 20, 38, 24, h, 0), 0);
    EXPECT_EQ(Pixel(33, 23), 0xFF0000u);
    EXPECT_EQ(Pixel(34, 23), 0x0000FFu);
    EXPECT_EQ(Pixel(38, 23), 0x002800u);
    ASSERT_EQ(DrawModiImage(40, 20, 44, 20, 44, 22, 40, 22, h, 0), 0);
    EXPECT_EQ(Pixel(40, 20), 0xFF0000u);
    EXPECT_EQ(Pixel(43, 21), 0x0000FFu);
    // The rectangle (2, 0)-(4, 2) of the image only.
    ASSERT_EQ(DrawRectImage(50, 20, 2, 0, 2, 2, h, 0, 0), 0);
    EXPECT_EQ(Pixel(49, 20), 0x002800u);
    EXPECT_EQ(Pixel(50, 20), 0x0000FFu);
    EXPECT_EQ(Pixel(52, 20), 0x002800u);
    EXPECT_EQ(DrawRectImage(50, 20, 2, 0, 0, 2, h, 0, 0), -1);
    // The draw area cuts; an empty one draws nothing and still succeeds.
    ASSERT_EQ(SetClipArea(61, 0, 62, 480), 0);
    ASSERT_EQ(DrawImage(60, 20, h, 0), 0);
    EXPECT_EQ(Pixel(60, 20), 0x002800u);
    EXPECT_EQ(Pixel(61, 20), 0xFF0000u);
    EXPECT_EQ(Pixel(62, 20), 0x002800u);
    ASSERT_EQ(SetClipArea(10, 10, 10, 200), 0);
    EXPECT_EQ(DrawImage(70, 20, h, 0), 0);
    ASSERT_EQ(SetClipArea(0, 0, 640, 480), 0);
    EXPECT_EQ(Pixel(70, 20), 0x002800u);
    EXPECT_EQ(DrawImage(0, 0, h + 1, 1), -1);
    ExpectDeviceUntouched();
}

// Blend modes and brightness on the software path, with the values of the Part's
// examples: subtracting (100, 100, 100) from (150, 150, 150) gives (50, 50, 50).
TEST_F(SoftGraphics, BlendModesAndBrightnessApply) {
    Start();
    const int grey = Image(2, 2, std::vector<uint32_t>(4, 0xFF646464u));
    const struct {
        BlendMode mode;
        int param;
        int bright;
        uint32_t want;
    } cases[] = {
        {BlendMode::Subtract, 255, 255, 0x323232u},
        {BlendMode::Add, 255, 255, 0xFAFAFAu},
        {BlendMode::Alpha, 128, 255, 0x7D7D7Du},
        {BlendMode::Multiply, 255, 255, 0x3B3B3Bu},
        {BlendMode::None, 0, 128, 0x323232u},
        {BlendMode::KeepDest, 255, 255, 0x969696u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        SetBlendMode(BlendMode::None, 0);
        SetDrawBrightness(255, 255, 255);
        SetBackgroundColor(150, 150, 150);
        ClearDrawTarget();
        SetBlendMode(c.mode, c.param);
        SetDrawBrightness(c.bright, c.bright, c.bright);
        ASSERT_EQ(DrawImage(5, 5, grey, 1), 0);
        EXPECT_EQ(Pixel(5, 5), c.want);
    }
    SetBlendMode(BlendMode::None, 0);
    SetDrawBrightness(255, 255, 255);
    ExpectDeviceUntouched();
}

TEST_F(SoftGraphics, ImagesAreDrawTargetsAndClearToTheBackground) {
    Start();
    const int loaded = Image(2, 2, std::vector<uint32_t>(4, 0xFF112233u));
    const int target = CreateDrawTargetImage(8, 8, 1);
    ASSERT_GE(target, 0);
    EXPECT_EQ(SetDrawTarget(loaded), -1) << "not made to be a draw target";
    ASSERT_EQ(SetDrawTarget(target), 0);
    EXPECT_EQ(DrawSet.targetWidth, 8);
    SetBackgroundColor(1, 2, 3);
    const int rect[4] = {2, 2, 4, 4};
    ASSERT_EQ(ClearDrawTarget(rect), 0);
    EXPECT_EQ(Pixel(2, 2), 0x00010203u) << "cleared with alpha 0";
    EXPECT_EQ(Pixel(4, 4), 0u);
    ASSERT_EQ(DrawImage(0, 0, loaded, 0), 0);
    EXPECT_EQ(Pixel(1, 1), 0xFF112233u) << "(CopySource into a target with alpha)";
    // The target drawn onto the screen; deleting it makes the front screen the target.
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    SetBackgroundColor(0, 0, 0);
    ClearDrawTarget();
    ASSERT_EQ(DrawImage(100, 100, target, 0), 0);
    EXPECT_EQ(Pixel(101, 101), 0x112233u);
    EXPECT_EQ(Pixel(103, 103), 0x010203u);
    ASSERT_EQ(SetDrawTarget(target), 0);
    ASSERT_EQ(DeleteHandle(target), 0);
    EXPECT_EQ(DrawSet.drawTarget, SCREEN_FRONT);
    EXPECT_EQ(Pixel(101, 101), 0x112233u);
    ExpectDeviceUntouched();
}

// Repainting shows the frame presented last, not what is being drawn since.
TEST_F(SoftGraphics, RepaintingShowsTheLastFrame) {
    Start();
    SetBackgroundColor(255, 0, 0);
    ClearDrawTarget();
    ASSERT_EQ(PresentScreen(), 0);
    SetBackgroundColor(0, 0, 255);
    ClearDrawTarget();
    ASSERT_EQ(GraphicsRepresent(), 0);
    ASSERT_EQ(fake_->frames.size(), 2u);
    uint32_t first;
    std::memcpy(&first, fake_->lastFramePixels.data(), 4);
    EXPECT_EQ(first & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(Pixel(0, 0), 0x0000FFu) << "the screen itself keeps what was drawn";
    // Presenting is refused once the program ends.
    WindowState.Ending = 1;
    EXPECT_EQ(PresentScreen(), -1);
    WindowState.Ending = 0;
    // A frame the platform cannot show fails the present.
    fake_->frameResult = -1;
    EXPECT_EQ(PresentScreen(), -1);
    fake_->frameResult = 0;
}

// Whatever the first write after a present is, a repaint shows the presented frame and
// the screen keeps what it had besides the write; and the frame after it is shown whole.
TEST_F(SoftGraphics, TheFirstWriteAfterAPresentKeepsTheShownFrame) {
    static const int box[4] = {0, 0, 4, 4};
    static const int all[4] = {0, 0, 640, 480};
    const struct {
        const char* name;
        void (*write)(int image, int target);
        uint32_t at0, at10;  // the screen's pixels (0, 0) and (10, 10) after the write
    } cases[] = {
        {"a clear of the whole screen", [](int, int) { ClearDrawTarget(); }, 0x0000FFu, 0x0000FFu},
        {"a clear of a rectangle as big as the screen", [](int, int) { ClearDrawTarget(all); }, 0x0000FFu,
         0x0000FFu},
        {"a clear of a rectangle", [](int, int) { ClearDrawTarget(box); }, 0x0000FFu, 0xFF0000u},
        {"a draw", [](int image, int) { DrawImage(0, 0, image, 0); }, 0x00FF00u, 0xFF0000u},
        {"a filled box", [](int, int) { DrawFilledBox(0, 0, 4, 4); }, 0xFFFFFFu, 0xFF0000u},
        {"a lock written through",
         [](int, int) {
             PixelImage view;
             const GfxRect r = {0, 0, 1, 1};
             if (LockDrawTarget(&r, 0, &view) != 0) return;
             std::memset(view.Pixels, 0, 4);
             UnlockDrawTarget();
         },
         0x000000u, 0xFF0000u},
        {"drawing into an image",
         [](int image, int target) {
             SetDrawTarget(target);
             ClearDrawTarget();
             DrawImage(0, 0, image, 0);
             SetDrawTarget(SCREEN_BACK);
         },
         0xFF0000u, 0xFF0000u},
    };
    Start();
    const int image = Image(1, 1, {0xFF00FF00u});
    const int target = CreateDrawTargetImage(8, 8, 0);
    ASSERT_GE(target, 0);
    auto shownPixel = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, fake_->lastFramePixels.data() + y * fake_->frames.back().pitch + x * 4, 4);
        return v & 0xFFFFFFu;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetDrawTarget(SCREEN_BACK);
        SetBackgroundColor(255, 0, 0);
        ClearDrawTarget();
        ASSERT_EQ(PresentScreen(), 0);
        SetBackgroundColor(0, 0, 255);
        c.write(image, target);
        EXPECT_EQ(Pixel(0, 0), c.at0);
        EXPECT_EQ(Pixel(10, 10), c.at10);
        ASSERT_EQ(GraphicsRepresent(), 0);
        EXPECT_EQ(shownPixel(0, 0), 0xFF0000u) << "the repaint";
        EXPECT_EQ(shownPixel(10, 10), 0xFF0000u) << "the repaint";
        // The next frame is presented as drawn, and then is what a repaint shows.
        ASSERT_EQ(PresentScreen(), 0);
        ASSERT_EQ(GraphicsRepresent(), 0);
        EXPECT_EQ(shownPixel(0, 0), c.at0);
        EXPECT_EQ(shownPixel(10, 10), c.at10);
        EXPECT_EQ(Pixel(0, 0), c.at0) << "presenting leaves the screen as it was";
    }
    ExpectDeviceUntouched();
}

// A screen-mode change rebuilds the software screen; the images come back with their
// pixels, and the frames have the new size.
TEST_F(SoftGraphics, ScreenModeChangesRebuildTheSoftwareScreen) {
    Start();
    const int h = Image(2, 1, {0xFF102030u, 0xFF405060u});
    ASSERT_EQ(SetScreenMode(800, 600, 32, 0), 0);
    EXPECT_EQ(Gfx.renderer, RENDERER_SOFTWARE);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    ASSERT_EQ(DrawImage(798, 599, h, 0), 0);
    EXPECT_EQ(Pixel(799, 599), 0x405060u);
    fake_->frames.clear();
    ASSERT_EQ(PresentScreen(), 0);
    ASSERT_EQ(fake_->frames.size(), 1u);
    EXPECT_EQ(fake_->frames[0].width, 800);
    EXPECT_EQ(fake_->frames[0].dest.bottom, 600);
    ExpectDeviceUntouched();
}

// Running out of memory anywhere in the software renderer's start-up fails it cleanly.
TEST_F(SoftGraphics, StartUpThatRunsOutOfMemoryFailsCleanly) {
    FreeBatchBuffers();  // the recording back end's; graphics start-up makes its own
    for (int n = 1;; n++) {
        SCOPED_TRACE(n);
        const int blocks = MemBlockCount();
        MemFailNthAllocation(n);
        const int r = InitializeGraphics();
        const bool failed = MemFailureHappened() != 0;
        MemFailNthAllocation(0);
        if (!failed) {
            EXPECT_EQ(r, 0);
            break;
        }
        if (r == 0) {
            TerminateGraphics();
        } else {
            EXPECT_EQ(Gfx.renderer, RENDERER_NONE);
        }
        EXPECT_EQ(MemBlockCount(), blocks);
        ASSERT_LT(n, 200);
    }
}

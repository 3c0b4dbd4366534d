// The Direct3D 9 back end with the real device under Wine: device set-up and its log
// lines, the fall-backs when device creation fails (an extended device giving way to the
// plain interface), depth surfaces that match each target's multisampling in scaled
// full screen, and drawing read back from the
// render target (positions, clipping, mirrored and rectangle draws, blend modes,
// subtractive blending, alpha-test transparency) with the number of DrawPrimitiveUP
// calls the device wrapper counted.
#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "Windows/KrGraphicsD3D9.h"
#include "KrGraphicsDraw.h"
#include "KrGraphicsImage.h"
#include "KrGraphicsState.h"
#include "KrGraphicsTexture.h"
#include "KrLog.h"
#include "KrSystem.h"
#include "Windows/KrSystemDll.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::Sjis;

namespace {

HWND g_window = nullptr;

// A window of the screen's size at the top-left of the display, as the library's own
// window would be.
HWND MakeWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KorinGraphicsTest";
    RegisterClassA(&wc);
    return CreateWindowA(wc.lpszClassName, "graphics test", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                         wc.hInstance, nullptr);
}

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// An image on its own texture set, filled with the given 32-bit pixels through a
// system-memory copy (default-pool textures cannot be locked).
class TestImage {
public:
    TestImage(int w, int h, const std::vector<uint32_t>& argb, int alphaTest = 0) {
        ImageFormatDesc d{};
        d.hardware = 1;
        d.alphaTest = alphaTest;
        d.mipLevels = 1;
        d.colorBitDepth = 32;
        set_ = NewTextureSet(d, w, h, 0, 0, 0);
        EXPECT_EQ(CreateTextures(set_), 0);
        Upload(w, argb);
        int n = CountImagePieces(set_, 0, 0, w, h);
        storage_.assign(sizeof(ImageData) + sizeof(PieceDrawInfo) * (n > 4 ? n - 4 : 0), 0);
        image()->textureSet = set_;
        image()->width = w, image()->height = h;
        EXPECT_EQ(FillDrawInfo(image()), 0);
    }
    ~TestImage() { FreeTextureSet(set_); }
    ImageData* image() { return reinterpret_cast<ImageData*>(storage_.data()); }

private:
    void Upload(int w, const std::vector<uint32_t>& argb) {
        for (int i = 0; i < set_->pieceCount; i++) {
            TexturePiece& p = set_->pieces[i];
            GfxObject sys = nullptr;
            ASSERT_EQ(GfxDevice().CreateTexture(p.textureWidth, p.textureHeight, 1, 0, SlotFormat(set_->slot),
                                                K_D3DPOOL_SYSTEMMEM, &sys),
                      0);
            GfxLockedRect lr;
            ASSERT_EQ(GfxDevice().LockTexture(sys, -1, 0, nullptr, 0, &lr), 0);
            for (int y = 0; y < p.usedHeight; y++)
                for (int x = 0; x < p.usedWidth; x++)
                    reinterpret_cast<uint32_t*>(static_cast<char*>(lr.bits) + y * lr.pitch)[x] =
                        argb[(p.y + y) * w + p.x + x];
            GfxDevice().UnlockTexture(sys, -1, 0);
            GfxDevice().UpdateTexture(sys, p.texture);
            GfxDevice().Release(sys);
        }
    }
    TextureSet* set_ = nullptr;
    std::vector<unsigned char> storage_;
};

std::vector<uint32_t> Solid(int w, int h, uint32_t argb) { return std::vector<uint32_t>(static_cast<size_t>(w) * h, argb); }

// A w x h image whose pixel (x, y) is (x * 8, y * 8, 0x40).
std::vector<uint32_t> Gradient(int w, int h) {
    std::vector<uint32_t> v(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) v[y * w + x] = 0xFF000040u | ((x * 8u & 255u) << 16) | ((y * 8u & 255u) << 8);
    return v;
}

std::vector<uint32_t> Read(int x, int y, int w, int h) {
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    EXPECT_EQ(ReadSurfacePixels(nullptr, x, y, w, h, out.data()), 0);
    return out;
}
uint32_t Pixel(int x, int y) { return Read(x, y, 1, 1)[0] & 0xFFFFFFu; }

class GraphicsDevice : public KorinTest::LoggedTest {
protected:
    static void SetUpTestSuite() {
        KrSysLoadLibraries();
        LoadSystemLibraries();
        if (SystemDll.CoInitializeEx) SystemDll.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        g_window = MakeWindow();
        SetGraphicsWindow(g_window);
    }
    static void TearDownTestSuite() {
        DestroyWindow(g_window);
        ReleaseSystemLibraries();
    }
    void SetUp() override {
        KorinTest::LoggedTest::SetUp();
        Screen = ScreenSettings{};
        SetVSyncWait(0);
        D3D9Counters = D3D9Stats{};
        ASSERT_EQ(InitializeGraphics(), 0);
        SetBackgroundColor(0, 0, 0);
        ClearDrawTarget();
    }
    void TearDown() override {
        TerminateGraphics();
        KorinTest::LoggedTest::TearDown();
    }
    void Background(int r, int g, int b) {
        SetBackgroundColor(r, g, b);
        ClearDrawTarget();
    }
};

}  // namespace

TEST_F(GraphicsDevice, SetUpLogsTheDeviceTheFormatsAndTheCaps) {
    std::string log = LogText();
    for (const char* line : {"d3d9", "DirectDraw オブジェクトの取得を行います....  成功", "引き続き初期化処理... 初期化に成功しました",
                             "画面のフォーマットは D3DFMT_X8R8G8B8 です", "16bit カラーフォーマットは D3DFMT_R5G6B5 です",
                             "32bit カラーフォーマットは D3DFMT_X8R8G8B8 です",
                             "アルファテスト用 32bit カラーフォーマットは D3DFMT_A8R8G8B8 です",
                             "描画用 32bit カラーフォーマットは D3DFMT_X8R8G8B8 です", "16bit Zバッファフォーマットは D3DFMT_D16 です",
                             "Ｚバッファを作成します.... 成功", "減算合成のハードウェア対応：ネイティブ",
                             "最大テクスチャサイズ　幅:", "一度に描画できるプリミティブの最大数:"}) {
        if (std::string(line) == "d3d9") continue;
        EXPECT_NE(log.find(Sjis(line)), std::string::npos) << line;
    }
    // The extended interface is taken when present, and the device made with it.
    EXPECT_TRUE(log.find(Sjis("IDirect3D9Ex オブジェクトを取得します.... 成功")) != std::string::npos ||
                log.find(Sjis("IDirect3D9 オブジェクトを取得します.... 成功")) != std::string::npos);
    EXPECT_TRUE(log.find(Sjis("頂点演算を使用します")) != std::string::npos);
    EXPECT_EQ(GetScreenColorBitDepth(), 32);  // windowed: the desktop's depth
    int w = 0, h = 0;
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    TerminateGraphics();
    log = LogText();
    EXPECT_NE(log.find(Sjis("Direct3DDevice9 の解放 2\r\n")), std::string::npos);
    EXPECT_NE(log.find(Sjis("d3d9.dll の解放 1\r\n")), std::string::npos);
}

TEST_F(GraphicsDevice, DeviceCreationFallsBackAndKeepsTheChangedSettings) {
    TerminateGraphics();
    LogStart();
    // The first try (both vertex-processing kinds) fails; the second, at 32 bits, works.
    D3D9Counters.failCreateDevice = 2;
    Screen.colorBitDepth = 16;
    ASSERT_EQ(InitializeGraphics(), 0);
    std::string log = LogText();
    EXPECT_TRUE(log.find(Sjis("Direct3DDevice9Ex の作成に失敗しました")) != std::string::npos ||
                log.find(Sjis("Direct3DDevice9 の作成に失敗しました")) != std::string::npos);
    EXPECT_NE(log.find(Sjis("頂点演算を使用します")), std::string::npos);
    EXPECT_EQ(D3D9Counters.failCreateDevice, 0);
    TerminateGraphics();

    // Without the extended interface the plain object is used.
    LogStart();
    D3D9Counters.failCreate9Ex = 1;
    ASSERT_EQ(InitializeGraphics(), 0);
    EXPECT_NE(LogText().find(Sjis("IDirect3D9 オブジェクトを取得します.... 成功")), std::string::npos);
    EXPECT_EQ(Gfx.extendedDevice, 0);
    TerminateGraphics();

    // Every try failing: graphics goes on in software, with the screen asked for (not the
    // sizes the device's tries went through).
    LogStart();
    Screen = ScreenSettings{};
    D3D9Counters.failCreateDevice = 100;
    ASSERT_EQ(InitializeGraphics(), 0);
    EXPECT_EQ(Gfx.renderer, RENDERER_SOFTWARE);
    EXPECT_EQ(GetScreenWidth(), 640);
    EXPECT_EQ(GetScreenHeight(), 480);
    log = LogText();
    EXPECT_NE(log.find(Sjis("の作成に失敗しました")), std::string::npos);
    EXPECT_NE(log.find(Sjis("ソフトウエアレンダリングを使用します")), std::string::npos);
    D3D9Counters.failCreateDevice = 0;
    TerminateGraphics();
    Screen = ScreenSettings{};

    // A depth buffer that cannot be made gives the hardware path up too.
    LogStart();
    D3D9Counters.failDepthBuffer = 1;
    ASSERT_EQ(InitializeGraphics(), 0);
    EXPECT_EQ(Gfx.renderer, RENDERER_SOFTWARE);
    EXPECT_NE(LogText().find(Sjis("Ｚバッファの作成に失敗しました\r\n")), std::string::npos);
    TerminateGraphics();
    ASSERT_EQ(InitializeGraphics(), 0);  // for TearDown
    EXPECT_EQ(Gfx.renderer, RENDERER_HARDWARE);
}

TEST_F(GraphicsDevice, AFailedExtendedDeviceGivesWayToThePlainInterface) {
    TerminateGraphics();
    LogStart();
    ForgetExtendedDeviceFailure();
    D3D9Counters.failCreateDeviceEx = 100;  // every extended device fails, plain ones work
    ASSERT_EQ(InitializeGraphics(), 0);
    const std::string log = LogText();
    const size_t exObject = log.find(Sjis("IDirect3D9Ex オブジェクトを取得します.... 成功"));
    if (exObject == std::string::npos) GTEST_SKIP() << "this system has no extended interface";
    const size_t exFailed = log.find(Sjis("Direct3DDevice9Ex の作成に失敗しました"), exObject);
    ASSERT_NE(exFailed, std::string::npos);
    const size_t plain = log.find(Sjis("IDirect3D9 オブジェクトを取得します.... 成功"), exFailed);
    ASSERT_NE(plain, std::string::npos);
    EXPECT_NE(log.find(Sjis("IDirect3DDevice9 オブジェクトを取得します.... "), plain), std::string::npos);
    EXPECT_EQ(Gfx.extendedDevice, 0);
    EXPECT_EQ(D3D9Counters.failCreateDeviceEx, 98);  // one try: both vertex-processing kinds
    Background(10, 20, 30);
    EXPECT_EQ(Pixel(3, 3), 0x0A141Eu);

    // The failure is remembered: the next start-up goes to the plain interface at once.
    TerminateGraphics();
    LogStart();
    ASSERT_EQ(InitializeGraphics(), 0);
    EXPECT_EQ(LogText().find(Sjis("IDirect3D9Ex オブジェクトを取得します")), std::string::npos);
    EXPECT_EQ(D3D9Counters.failCreateDeviceEx, 98);
    D3D9Counters.failCreateDeviceEx = 0;
}

// Full screen on a display of another size draws into the sub back buffer, which is not
// multisampled; on a multisampled device every target must still have a depth surface
// of its own multisampling.
TEST_F(GraphicsDevice, MultisampledScalingFullScreenPairsEachTargetWithItsDepth) {
    TerminateGraphics();
    ASSERT_EQ(GraphicsWindowed(), 0);
    Screen.fullScreenScaling = FS_DESKTOP;
    ASSERT_EQ(SetMultiSampleQuality(4, 0), 0);
    ASSERT_EQ(InitializeGraphics(), 0);
    if (Gfx.deviceMultiSampleType == 0) GTEST_SKIP() << "no multisampling on this device";
    ASSERT_EQ(Gfx.scalingMode, FS_DESKTOP);
    const int samples = Gfx.deviceMultiSampleType;
    auto expectPair = [](int target, int depth, const char* what) {
        int t = -2, d = -2;
        DescribeBoundTargets(&t, &d);
        EXPECT_EQ(t, target) << what;
        EXPECT_EQ(d, depth) << what;
    };
    expectPair(0, 0, "the screen after start-up");

    // An image target of the device's multisampling and no depth buffer of its own
    // draws with the device's.
    ImageSettings.ownDepth = 0;
    ImageSettings.multiSampleType = samples;
    const int target = CreateDrawTargetImage(64, 64);
    ResetImageCreateSettings();
    ASSERT_GE(target, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    expectPair(samples, samples, "the multisampled image target");
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    expectPair(0, 0, "the screen again");

    TestImage img(8, 8, Solid(8, 8, 0xFFFF0000u));
    Background(10, 20, 30);
    DrawImageCore(img.image(), 4, 4, 1, 0);
    EXPECT_EQ(Pixel(6, 6), 0xFF0000u);
    EXPECT_EQ(Pixel(2, 2), 0x0A141Eu);
    EXPECT_EQ(PresentScreen(), 0);
    DeleteHandle(target);
}

TEST_F(GraphicsDevice, DrawImageCoversExactlyItsPixels) {
    TestImage img(32, 32, Gradient(32, 32));
    DrawImageCore(img.image(), 10, 20, 1, 0);
    auto px = Read(8, 18, 36, 36);
    auto at = [&](int x, int y) { return px[(y - 18) * 36 + (x - 8)] & 0xFFFFFFu; };
    EXPECT_EQ(at(9, 20), 0u);
    EXPECT_EQ(at(10, 19), 0u);
    EXPECT_EQ(at(42, 20), 0u);
    EXPECT_EQ(at(10, 52), 0u);
    // Every texel lands on its own pixel: nearest sampling at the half-pixel offset.
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) ASSERT_EQ(at(10 + x, 20 + y), 0x000040u | (x * 8u << 16) | (y * 8u << 8)) << x << "," << y;
}

TEST_F(GraphicsDevice, ClippingStopsAtTheDrawArea) {
    TestImage img(32, 32, Gradient(32, 32));
    SetClipArea(0, 0, 100, 100);
    DrawImageCore(img.image(), 90, 90, 1, 0);
    DrawImageCore(img.image(), -10, 0, 1, 0);
    EXPECT_EQ(Pixel(99, 99), 0x000040u | (9 * 8u << 16) | (9 * 8u << 8));
    EXPECT_EQ(Pixel(100, 99), 0u);
    EXPECT_EQ(Pixel(99, 100), 0u);
    // Drawn at x = -10: pixel 0 shows texel column 10.
    EXPECT_EQ(Pixel(0, 0), 0x000040u | (10 * 8u << 16));
    EXPECT_EQ(Pixel(21, 0), 0x000040u | (31 * 8u << 16));
    EXPECT_EQ(Pixel(22, 0), 0u);
}

TEST_F(GraphicsDevice, TurnedAndRectangleDrawsShowTheRightTexels) {
    TestImage img(32, 16, Gradient(32, 16));
    // Mirrored at x = 50: pixel 50 shows the image's last column.
    DrawExtendImageCore(img.image(), 50 + 32, 0, 50, 16, 1, 0);
    EXPECT_EQ(Pixel(49, 0), 0u);
    EXPECT_EQ(Pixel(50, 0), 0x000040u | (31 * 8u << 16));
    EXPECT_EQ(Pixel(81, 3), 0x000040u | (3 * 8u << 8));
    EXPECT_EQ(Pixel(82, 0), 0u);
    // The rectangle (8, 4)-(8 + 10, 4 + 6) of the image at (200, 100); the area is
    // unchanged afterwards.
    const DrawArea before = DrawSet.drawArea;
    EXPECT_EQ(DrawRectImageCore(img.image(), 200, 100, 8, 4, 10, 6, 0, 0), 0);
    EXPECT_EQ(std::memcmp(&before, &DrawSet.drawArea, sizeof before), 0);
    EXPECT_EQ(Pixel(200, 100), 0x000040u | (8 * 8u << 16) | (4 * 8u << 8));
    EXPECT_EQ(Pixel(209, 105), 0x000040u | (17 * 8u << 16) | (9 * 8u << 8));
    EXPECT_EQ(Pixel(210, 100), 0u);
    EXPECT_EQ(Pixel(200, 106), 0u);
    EXPECT_EQ(Pixel(199, 100), 0u);
}

TEST_F(GraphicsDevice, AlphaTestLeavesTransparentTexelsOut) {
    // A one-bit alpha image: a transparent (alpha 0) left half, an opaque red right half.
    std::vector<uint32_t> px(16 * 16);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) px[y * 16 + x] = x < 8 ? 0x00000000u : 0xFFFF0000u;
    TestImage img(16, 16, px, 1);
    Background(0, 0, 255);
    DrawImageCore(img.image(), 0, 0, 1, 1);
    EXPECT_EQ(Pixel(3, 3), 0x0000FFu);   // transparent: the background shows
    EXPECT_EQ(Pixel(12, 3), 0xFF0000u);
    DrawImageCore(img.image(), 100, 0, 1, 0);  // opaque draw: the whole rectangle
    EXPECT_EQ(Pixel(103, 3), 0x000000u);
}

struct BlendCase {
    const char* name;
    BlendMode mode;
    int param;
    uint32_t source, background, expected;
    int tolerance;
};

class GraphicsBlend : public GraphicsDevice, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(GraphicsBlend, KnownColoursGiveTheBlendedResult) {
    const BlendCase& c = GetParam();
    TestImage img(8, 8, Solid(8, 8, 0xFF000000u | c.source));
    Background((c.background >> 16) & 255, (c.background >> 8) & 255, c.background & 255);
    SetBlendMode(c.mode, c.param);
    DrawImageCore(img.image(), 4, 4, 1, 0);
    uint32_t got = Pixel(6, 6);
    for (int shift : {16, 8, 0}) {
        int g = (got >> shift) & 255, e = (c.expected >> shift) & 255;
        EXPECT_NEAR(g, e, c.tolerance) << std::hex << got << " vs " << c.expected;
    }
    EXPECT_EQ(Pixel(2, 2), c.background);  // outside: untouched
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GraphicsBlend,
    ::testing::Values(BlendCase{"None", BlendMode::None, 0, 0x804020, 0x102030, 0x804020, 0},
                      BlendCase{"AlphaHalf", BlendMode::Alpha, 128, 0xFF0000, 0x0000FF, 0x80007F, 2},
                      BlendCase{"Add", BlendMode::Add, 255, 0x404040, 0x202020, 0x606060, 1},
                      BlendCase{"AddSaturates", BlendMode::Add, 255, 0xC0C0C0, 0x808080, 0xFFFFFF, 0},
                      BlendCase{"SubtractNative", BlendMode::Subtract, 255, 0x646464, 0x969696, 0x323232, 1},
                      BlendCase{"Multiply", BlendMode::Multiply, 255, 0x808080, 0xFF4020, 0x802010, 2},
                      BlendCase{"InvertDest", BlendMode::InvertDest, 255, 0xFFFFFF, 0x204060, 0xDFBF9F, 1},
                      BlendCase{"InvertSource", BlendMode::InvertSource, 255, 0x204060, 0x000000, 0xDFBF9F, 1},
                      BlendCase{"KeepDest", BlendMode::KeepDest, 255, 0xFFFFFF, 0x204060, 0x204060, 0},
                      BlendCase{"AddBright4", BlendMode::AddBright4, 255, 0x202020, 0x101010, 0x909090, 2},
                      BlendCase{"PremulAlpha", BlendMode::PremulAlpha, 255, 0x804020, 0x102030, 0x804020, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphicsDevice, SubtractionIsEmulatedWithoutBlendOperations) {
    Gfx.caps.blendOp = 0;
    TestImage img(8, 8, Solid(8, 8, 0xFF646464u));
    Background(150, 150, 150);
    SetBlendMode(BlendMode::Subtract, 255);
    DrawImageCore(img.image(), 4, 4, 1, 0);
    uint32_t got = Pixel(6, 6);
    for (int shift : {16, 8, 0}) EXPECT_NEAR(static_cast<int>((got >> shift) & 255), 50, 1) << std::hex << got;
    EXPECT_EQ(Pixel(2, 2), 0x969696u);   // the inversions stay inside the image's rectangle
    EXPECT_EQ(Pixel(12, 12), 0x969696u);
    EXPECT_EQ(DrawSet.blendMode, static_cast<int>(BlendMode::Subtract));
}

TEST_F(GraphicsDevice, OneDrawPrimitiveCallPerRunOfQuadsSharingTextureAndState) {
    TestImage wall(32, 32, Solid(32, 32, 0xFF808080u));
    TestImage other(32, 32, Solid(32, 32, 0xFF00FF00u));
    DrawImageCore(wall.image(), 0, 0, 1, 1);
    PresentScreen();
    // 800 tiles of one texture: 303 per call.
    long before = D3D9Counters.drawPrimitiveCalls;
    for (int i = 0; i < 800; i++) DrawImageCore(wall.image(), (i % 20) * 32, (i / 20 % 15) * 32, 1, 1);
    PresentScreen();
    EXPECT_EQ(D3D9Counters.drawPrimitiveCalls - before, 3);
    // Alternating textures: one call per change.
    before = D3D9Counters.drawPrimitiveCalls;
    for (int i = 0; i < 20; i++) DrawImageCore((i % 2 ? other : wall).image(), i * 32, 0, 1, 1);
    PresentScreen();
    EXPECT_EQ(D3D9Counters.drawPrimitiveCalls - before, 20);
}

TEST_F(GraphicsDevice, ClearUsesTheBackgroundColourAndAnOptionalRectangle) {
    Background(10, 20, 30);
    EXPECT_EQ(Pixel(0, 0), 0x0A141Eu);
    EXPECT_EQ(Pixel(639, 479), 0x0A141Eu);
    SetBackgroundColor(200, 0, 0);
    const int rect[4] = {100, 100, 110, 120};
    ClearDrawTarget(rect);
    EXPECT_EQ(Pixel(100, 100), 0xC80000u);
    EXPECT_EQ(Pixel(109, 119), 0xC80000u);
    EXPECT_EQ(Pixel(110, 100), 0x0A141Eu);
    EXPECT_EQ(PresentScreen(), 0);
    Pump();
}

// Masks against the recording back end: mask handles and their bytes (sizes, clipping,
// the handle type), the mask screen's bytes (DrawMask's modes, boxes, fills, edges), and
// masked drawing: draws go into the mask screen after the target's pixels were copied
// in, the pending area grows by the parts no draw has seen, and presenting, clearing,
// a new draw area or target, or a mask change copies it back through the mask's pass
// values (reversed or not); creation failures log their texts and leave masking off; a
// rebuild brings the mask objects back with the bytes.
#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsImage.h"
#include "KrGraphicsState.h"
#include "KrHandle.h"
#include "KrMask.h"
#include "GraphicsEnv.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

using namespace Korin;
using KorinTest::FakeDraw;

namespace {

class MaskTest : public KorinTest::GraphicsTest {
protected:
    void SetUp() override {
        KorinTest::GraphicsTest::SetUp();
        ASSERT_EQ(InitializeMasks(), 0);
        gfx_->supported.insert({K_D3DUSAGE_RENDERTARGET, K_D3DFMT_A8R8G8B8});
        gfx_->supported.insert({K_D3DUSAGE_DYNAMIC, K_D3DFMT_A8});
    }
    void TearDown() override {
        TerminateMasks();
        KorinTest::GraphicsTest::TearDown();
    }
    // The mask screen's byte at (x, y).
    static int ScreenByte(int x, int y) { return Masks.bytes[static_cast<size_t>(y) * Masks.pitch + x]; }
    static std::vector<int> Row(int y, int from, int to) {
        std::vector<int> out;
        for (int x = from; x < to; x++) out.push_back(ScreenByte(x, y));
        return out;
    }
    // A mask of w x h with the given bytes, row by row.
    static int Mask(int w, int h, const std::vector<unsigned char>& bytes) {
        const int m = MakeMask(w, h);
        if (m >= 0) SetMaskData(m, 0, 0, w, h, bytes.data(), w);
        return m;
    }
    // A draw-target image selected as the target, with its surface.
    GfxObject SelectTarget(int w, int h) {
        target_ = CreateDrawTargetImage(w, h);
        EXPECT_GE(target_, 0);
        EXPECT_EQ(SetDrawTarget(target_), 0);
        return GetImage(target_)->image.drawInfo[0].piece->surface[0];
    }
    int Solid(int w, int h) {
        PixelImage image;
        KorinTest::MakeXrgbImage(&image, w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, 0x336699));
        const int handle = CreateImageFromPixelImage(&image, nullptr);
        ReleasePixelImage(&image);
        return handle;
    }
    // Draws with the mask's copy-back layout (two texture sets, a strip of two triangles).
    int CopyBacks() const {
        int n = 0;
        for (const auto& d : gfx_->draws)
            n += d.fvf == VertexKinds[VERTEX_KIND_TEXTURED].fvf && d.primitiveType == K_D3DPT_TRIANGLESTRIP;
        return n;
    }
    int target_ = -1;
};

}  // namespace

// ---- mask handles --------------------------------------------------------------------
TEST_F(MaskTest, MaskSizesBelowOneOrTooLargeAreRefused) {
    const struct {
        int w, h;
        bool ok;
    } cases[] = {{1, 1, true}, {300, 2, true}, {0, 5, false}, {5, -1, false}, {INT_MAX, INT_MAX, false},
                 {65536, 65536, false}};
    for (const auto& c : cases) {
        const int m = MakeMask(c.w, c.h);
        EXPECT_EQ(m >= 0, c.ok) << c.w << " x " << c.h;
        if (m < 0) continue;
        int w = 0, h = 0;
        ASSERT_EQ(GetMaskSize(m, &w, &h), 0);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(DeleteMask(m), 0);
        EXPECT_EQ(GetMaskSize(m, &w, &h), -1);  // deleted
    }
    EXPECT_TRUE(Logged("マスクのサイズが不正です(0 x 5)"));
}

TEST_F(MaskTest, MaskDataLandsClippedAndOtherHandlesAreNoMasks) {
    const int m = MakeMask(4, 3);
    ASSERT_GE(m, 0);
    const unsigned char bytes[] = {1, 2, 3, 9, 4, 5, 6, 9};  // 3 x 2, pitch 4
    EXPECT_EQ(SetMaskData(m, 2, 1, 3, 2, bytes, 4), 0);     // the right column falls outside
    EXPECT_EQ(SetMaskData(m, -1, -1, 3, 2, bytes, 4), 0);   // the top-left corner only: 5, 6
    EXPECT_EQ(SetMaskData(m, 10, 0, 3, 2, bytes, 4), 0);    // wholly outside: nothing
    const int screen = Solid(8, 8);
    SelectTarget(8, 8);
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_EQ(DrawMask(0, 0, m, MASK_COPY), 0);
    EXPECT_EQ(Row(0, 0, 4), (std::vector<int>{5, 6, 0, 0}));
    EXPECT_EQ(Row(1, 0, 4), (std::vector<int>{0, 0, 1, 2}));
    EXPECT_EQ(Row(2, 0, 4), (std::vector<int>{0, 0, 4, 5}));

    const struct {
        int handle, w, h, pitch;
        const unsigned char* data;
    } bad[] = {{screen, 1, 1, 1, bytes}, {-1, 1, 1, 1, bytes}, {m, 0, 1, 1, bytes}, {m, 2, 1, 1, bytes},
               {m, 1, 1, 1, nullptr}};
    for (const auto& b : bad) EXPECT_EQ(SetMaskData(b.handle, 0, 0, b.w, b.h, b.data, b.pitch), -1);
    EXPECT_EQ(GetMaskSize(screen, nullptr, nullptr), -1);
    EXPECT_EQ(DrawMask(0, 0, screen, MASK_COPY), -1);
    EXPECT_EQ(DeleteMask(screen), -1);
    EXPECT_NE(GetImage(screen), nullptr);
    // DeleteHandle takes masks too.
    EXPECT_EQ(DeleteHandle(m), 0);
    EXPECT_EQ(GetMaskSize(m, nullptr, nullptr), -1);
}

TEST_F(MaskTest, LoadMaskTakesEachPixelsBrightness) {
    const int m = LoadMask((KorinTest::FixtureDir() + "/graphics/odd.bmp").c_str());
    ASSERT_GE(m, 0);
    int w = 0, h = 0;
    ASSERT_EQ(GetMaskSize(m, &w, &h), 0);
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    EXPECT_EQ(LoadMask("no such file.bmp"), -1);
    EXPECT_TRUE(Logged("がありません"));
}

// ---- the mask screen's bytes ---------------------------------------------------------
TEST_F(MaskTest, WithoutAMaskScreenTheScreenCallsFailAndSayWhy) {
    const int m = MakeMask(2, 2);
    EXPECT_EQ(FillMaskScreen(1), -1);
    EXPECT_EQ(DrawMaskBox(0, 0, 1, 1, 1), -1);
    EXPECT_EQ(DrawMask(0, 0, m, MASK_COPY), -1);
    EXPECT_EQ(SetUseMaskScreen(1), -1);
    EXPECT_TRUE(Logged("マスクスクリーンが作成されていません"));
    EXPECT_EQ(DeleteMaskScreen(), 0);
}

TEST_F(MaskTest, DrawMaskCombinesByItsModeWithinTheScreen) {
    SelectTarget(8, 4);
    ASSERT_EQ(CreateMaskScreen(), 0);
    EXPECT_EQ(Row(0, 0, 8), std::vector<int>(8, 0));  // a new screen shows nothing
    const int m = Mask(3, 1, {10, 200, 0});
    ASSERT_GE(m, 0);
    const struct {
        const char* name;
        int mode;
        std::vector<int> row;
    } cases[] = {{"copy", MASK_COPY, {10, 200, 0, 50}},
                 {"or", MASK_OR, {50, 200, 50, 50}},
                 {"and", MASK_AND, {10, 50, 0, 50}}};
    for (const auto& c : cases) {
        ASSERT_EQ(FillMaskScreen(50), 0);
        ASSERT_EQ(DrawMask(0, 0, m, c.mode), 0);
        EXPECT_EQ(Row(0, 0, 4), c.row) << c.name;
    }
    EXPECT_EQ(DrawMask(0, 0, m, 3), -1);
    EXPECT_TRUE(Logged("DrawMask に 3 は指定できません"));
    // Cut to the screen at each edge; far outside is no error.
    ASSERT_EQ(FillMaskScreen(0), 0);
    ASSERT_EQ(DrawMask(-2, 0, m, MASK_COPY), 0);
    ASSERT_EQ(DrawMask(6, 3, m, MASK_COPY), 0);
    EXPECT_EQ(DrawMask(INT_MAX, INT_MIN, m, MASK_COPY), 0);
    EXPECT_EQ(Row(0, 0, 8), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ScreenByte(6, 3), 10);
    EXPECT_EQ(ScreenByte(7, 3), 200);
    ASSERT_EQ(DrawMask(-1, 0, m, MASK_COPY), 0);
    EXPECT_EQ(Row(0, 0, 2), (std::vector<int>{200, 0}));
}

TEST_F(MaskTest, BoxesAreOrderedClampedAndCutToTheScreen) {
    SelectTarget(6, 3);
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_EQ(DrawMaskBox(4, 2, 1, 0, 300), 0);  // corners swapped, value clamped
    EXPECT_EQ(Row(0, 0, 6), (std::vector<int>{0, 255, 255, 255, 0, 0}));
    EXPECT_EQ(Row(1, 0, 6), (std::vector<int>{0, 255, 255, 255, 0, 0}));
    EXPECT_EQ(Row(2, 0, 6), std::vector<int>(6, 0));
    ASSERT_EQ(DrawMaskBox(-100, -100, 100, 100, -4), 0);
    for (int y = 0; y < 3; y++) EXPECT_EQ(Row(y, 0, 6), std::vector<int>(6, 0));
    EXPECT_EQ(Masks.pitch, 8);  // rows rounded up to 4 bytes
}

TEST_F(MaskTest, TheScreenGrowsWithALargerTargetAndKeepsItsBytes) {
    SelectTarget(4, 4);
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_EQ(DrawMaskBox(0, 0, 4, 4, 7), 0);
    const int image = Solid(4, 4);
    SelectTarget(10, 6);
    ASSERT_EQ(DrawImage(0, 0, image, 0), 0);  // drawing there grows the screen
    EXPECT_EQ(Masks.width, 10);
    EXPECT_EQ(Masks.height, 6);
    EXPECT_EQ(ScreenByte(3, 3), 7);
    EXPECT_EQ(ScreenByte(4, 3), 0);
    EXPECT_EQ(ScreenByte(9, 5), 0);
    SelectTarget(2, 2);  // a smaller target keeps the larger screen
    EXPECT_EQ(CreateMaskScreen(), 0);
    EXPECT_EQ(Masks.width, 10);
}

// ---- masked drawing ------------------------------------------------------------------
TEST_F(MaskTest, DrawsGoIntoTheMaskScreenAndComeBackThroughTheMask) {
    GfxObject surface = SelectTarget(64, 64);
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_EQ(DrawMaskBox(0, 0, 16, 64, 1), 0);
    const int image = Solid(8, 8);
    gfx_->ClearLog();
    ASSERT_EQ(DrawImage(10, 10, image, 0), 0);
    FlushBatch();
    // The target's pixels under the draw went into the mask screen, which is drawn into.
    EXPECT_EQ(gfx_->stretches, 1);
    EXPECT_EQ(gfx_->renderTargets[0], Masks.screenSurface);
    EXPECT_EQ(gfx_->depth, nullptr);
    EXPECT_EQ(CopyBacks(), 0);
    // A draw inside the pending area needs nothing more; one beside it copies the rest.
    ASSERT_EQ(DrawImage(10, 10, image, 0), 0);
    EXPECT_EQ(gfx_->stretches, 1);
    ASSERT_EQ(DrawImage(40, 10, image, 0), 0);
    EXPECT_GE(gfx_->stretches, 2);
    EXPECT_EQ(Masks.pending.left, 9);
    EXPECT_EQ(Masks.pending.right, 50);

    ASSERT_EQ(PresentScreen(), 0);
    EXPECT_EQ(gfx_->renderTargets[0], surface);
    EXPECT_EQ(CopyBacks(), 1);
    // The copy back: alpha-tested pass values on stage 1, the colour channels only.
    const FakeDraw& back = gfx_->draws.back();
    EXPECT_EQ(back.texture0, Masks.screenTexture);
    EXPECT_EQ(back.primitiveCount, 2);
    // At the z of 2-D drawing: with a depth buffer bound, a nearer z would stop the draws
    // that follow.
    Vertex2DTex2 corner;
    ASSERT_GE(back.vertices.size(), sizeof corner);
    std::memcpy(&corner, back.vertices.data(), sizeof corner);
    EXPECT_FLOAT_EQ(corner.z, DrawSet.drawZ);
    EXPECT_EQ(gfx_->Current(K_D3DRS_COLORWRITEENABLE), 0xFu);
    bool rgbOnly = false;
    for (auto& s : gfx_->renderStates) rgbOnly |= s == std::make_pair<uint32_t, uint32_t>(K_D3DRS_COLORWRITEENABLE, 7);
    EXPECT_TRUE(rgbOnly);
    EXPECT_EQ(KorinTest::Texel(Masks.maskTexture, 15, 5) & 0xFF, 255u);
    EXPECT_EQ(KorinTest::Texel(Masks.maskTexture, 16, 5) & 0xFF, 0u);
    // Nothing is pending now: presenting again copies nothing.
    ASSERT_EQ(PresentScreen(), 0);
    EXPECT_EQ(CopyBacks(), 1);
    // The next draw sends its own state again.
    gfx_->ClearLog();
    ASSERT_EQ(DrawImage(0, 0, image, 0), 0);
    FlushBatch();
    EXPECT_EQ(gfx_->CurrentStage(1, K_D3DTSS_COLOROP), K_D3DTOP_DISABLE);
}

TEST_F(MaskTest, EachCallThatNeedsTheTargetCopiesThePendingAreaBackFirst) {
    const int image = Solid(8, 8);
    const int m = MakeMask(2, 2);
    const struct {
        const char* name;
        int (*call)(int mask);
    } calls[] = {
        {"ClearDrawTarget", [](int) { return ClearDrawTarget(); }},
        {"SetClipArea", [](int) { return SetClipArea(0, 0, 64, 64); }},
        {"SetDrawTarget", [](int) { return SetDrawTarget(SCREEN_BACK); }},
        {"FillMaskScreen", [](int) { return FillMaskScreen(3); }},
        {"DrawMask", [](int mask) { return DrawMask(0, 0, mask, MASK_OR); }},
        {"DrawMaskBox", [](int) { return DrawMaskBox(0, 0, 2, 2, 9); }},
        {"SetMaskReverse", [](int) { return SetMaskReverse(!Masks.reverse); }},
        {"SetUseMaskScreen", [](int) { return SetUseMaskScreen(0); }},
        {"DeleteMaskScreen", [](int) { return DeleteMaskScreen(); }},
    };
    for (const auto& c : calls) {
        GfxObject surface = SelectTarget(64, 64);
        ASSERT_EQ(CreateMaskScreen(), 0);
        ASSERT_EQ(SetUseMaskScreen(1), 0);
        ASSERT_EQ(DrawImage(0, 0, image, 0), 0);
        gfx_->ClearLog();
        EXPECT_EQ(c.call(m), 0) << c.name;
        EXPECT_EQ(CopyBacks(), 1) << c.name;
        EXPECT_FALSE(Masks.pendingAny) << c.name;
        if (std::string(c.name) != "SetDrawTarget") EXPECT_EQ(gfx_->renderTargets[0], surface) << c.name;
        DeleteHandle(target_);
    }
}

TEST_F(MaskTest, ReversingTheMaskSwapsThePassValues) {
    SelectTarget(8, 8);
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_EQ(DrawMaskBox(0, 0, 4, 8, 1), 0);
    const int image = Solid(8, 8);
    for (int reverse : {0, 1, 0}) {
        ASSERT_EQ(SetMaskReverse(reverse), 0);
        ASSERT_EQ(DrawImage(0, 0, image, 0), 0);
        ASSERT_EQ(PresentScreen(), 0);
        EXPECT_EQ(KorinTest::Texel(Masks.maskTexture, 3, 0) & 0xFF, reverse ? 0u : 255u);
        EXPECT_EQ(KorinTest::Texel(Masks.maskTexture, 4, 0) & 0xFF, reverse ? 255u : 0u);
    }
    EXPECT_EQ(MaskPassValue(0, 0), 0);
    EXPECT_EQ(MaskPassValue(1, 0), 255);
    EXPECT_EQ(MaskPassValue(0, 1), 255);
    EXPECT_EQ(MaskPassValue(200, 1), 0);
}

TEST_F(MaskTest, WithTheMaskOffOrOutsideTheDrawAreaDrawsGoStraightToTheTarget) {
    GfxObject surface = SelectTarget(32, 32);
    ASSERT_EQ(CreateMaskScreen(), 0);
    const int image = Solid(8, 8);
    ASSERT_EQ(SetUseMaskScreen(0), 0);
    gfx_->ClearLog();
    ASSERT_EQ(DrawImage(0, 0, image, 0), 0);
    ASSERT_EQ(SetUseMaskScreen(1), 0);
    ASSERT_EQ(DrawImage(100, 100, image, 0), 0);  // outside the target
    ASSERT_EQ(SetClipArea(5, 5, 5, 20), 0);       // an empty draw area
    ASSERT_EQ(DrawImage(0, 0, image, 0), 0);
    FlushBatch();
    EXPECT_EQ(gfx_->stretches, 0);
    EXPECT_EQ(gfx_->renderTargets[0], surface);
    EXPECT_FALSE(Masks.pendingAny);
}

TEST_F(MaskTest, CreationFailuresLogTheirTextAndLeaveMaskingOff) {
    const struct {
        const char* name;
        bool colorFormat, alphaFormat;
        int failCreates;
        const char* text;
    } cases[] = {
        {"no colour format", false, true, 0, "マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした"},
        {"no alpha format", true, false, 0,
         "マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした"},
        {"screen texture", true, true, 1, "マスク用スクリーンテクスチャの作成に失敗しました"},
    };
    for (const auto& c : cases) {
        GfxObject surface = SelectTarget(16, 16);
        gfx_->supported.clear();
        if (c.colorFormat) gfx_->supported.insert({K_D3DUSAGE_RENDERTARGET, K_D3DFMT_A8R8G8B8});
        if (c.alphaFormat) gfx_->supported.insert({K_D3DUSAGE_DYNAMIC, K_D3DFMT_A8});
        gfx_->failCreates = c.failCreates;
        EXPECT_EQ(CreateMaskScreen(), -1) << c.name;
        EXPECT_TRUE(Logged(c.text)) << c.name;
        EXPECT_FALSE(Masks.inUse) << c.name;
        const int image = Solid(4, 4);
        ASSERT_EQ(DrawImage(0, 0, image, 0), 0);
        FlushBatch();
        EXPECT_EQ(gfx_->renderTargets[0], surface) << c.name;
        EXPECT_EQ(DeleteMaskScreen(), 0);
        DeleteHandle(target_);
    }
    // The image texture fails after the screen texture was made.
    SelectTarget(16, 16);
    gfx_->supported.insert({K_D3DUSAGE_RENDERTARGET, K_D3DFMT_A8R8G8B8});
    gfx_->supported.insert({K_D3DUSAGE_DYNAMIC, K_D3DFMT_A8});
    ASSERT_EQ(CreateMaskScreen(), 0);
    ReleaseMaskObjects();
    // The second texture made (the mask's, after the mask screen's) fails.
    Korin::GraphicsBackend& table = gfx_->table();
    static int creations;
    static int (*realCreate)(int, int, int, uint32_t, uint32_t, uint32_t, GfxObject*);
    creations = 0;
    realCreate = table.CreateTexture;
    table.CreateTexture = [](int w, int h, int l, uint32_t u, uint32_t f, uint32_t p, GfxObject* out) {
        if (++creations == 2) return *out = nullptr, -1;
        return realCreate(w, h, l, u, f, p, out);
    };
    EXPECT_EQ(SetUseMaskScreen(1), -1);
    EXPECT_TRUE(Logged("マスク用イメージテクスチャの作成に失敗しました"));
    EXPECT_FALSE(Masks.inUse);
    table.CreateTexture = realCreate;
}

TEST_F(MaskTest, ARebuildMakesTheMaskObjectsAgainAndKeepsTheBytes) {
    SelectTarget(32, 32);
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_EQ(DrawMaskBox(0, 0, 8, 8, 5), 0);
    const int image = Solid(8, 8);
    ASSERT_EQ(DrawImage(0, 0, image, 0), 0);
    ReleaseMaskObjects();  // as the rebuild does, before the device goes
    EXPECT_EQ(Masks.screenTexture, nullptr);
    EXPECT_FALSE(Masks.pendingAny);
    RestoreMaskObjects();
    ASSERT_NE(Masks.screenTexture, nullptr);
    ASSERT_NE(Masks.maskTexture, nullptr);
    EXPECT_TRUE(Masks.inUse);
    EXPECT_EQ(ScreenByte(7, 7), 5);
    ASSERT_EQ(DrawImage(0, 0, image, 0), 0);
    ASSERT_EQ(PresentScreen(), 0);
    EXPECT_EQ(KorinTest::Texel(Masks.maskTexture, 7, 7) & 0xFF, 255u);
    EXPECT_EQ(gfx_->staleBinds, 0);
}

TEST_F(MaskTest, WithoutADeviceTheBytesStillWorkAndNothingIsMade) {
    Gfx.renderer = RENDERER_NONE;
    EXPECT_EQ(CreateMaskScreen(), 0);
    EXPECT_EQ(DrawMaskBox(0, 0, 2, 2, 9), 0);
    EXPECT_EQ(ScreenByte(1, 1), 9);
    EXPECT_EQ(SetUseMaskScreen(1), 0);
    MaskDrawBegin(0, 0, 10, 10);
    MaskDrawEnd();
    ResolveMaskArea();
    EXPECT_EQ(Masks.screenTexture, nullptr);
    EXPECT_EQ(Masks.maskTexture, nullptr);
    EXPECT_TRUE(gfx_->live.empty());
    EXPECT_FALSE(Logged("マスク用"));
    Gfx.renderer = RENDERER_HARDWARE;
}

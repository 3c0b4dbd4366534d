// Blend images against the recording back end: the blend vertices (the blend image's
// coordinates in set 0, moved by its point and clipped with the image), the checks
// against the drawn image, the blend texture's stage and the texture factor, the wipe's
// shape and its hard edge, the full-ratio wipe that draws nothing, and what the blend
// image does not touch (untextured boxes, fonts' own flags).
#include "KrGraphicsBatch.h"
#include "KrGraphicsDraw.h"
#include "KrGraphicsState.h"
#include "GraphicsEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Korin;

namespace {

class BlendTest : public KorinTest::GraphicsTest {
protected:
    int Image(int w, int h, uint32_t argb, bool alpha = false) {
        PixelImage image;
        std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, argb);
        if (alpha)
            KorinTest::MakeArgbImage(&image, w, h, pixels);
        else
            KorinTest::MakeXrgbImage(&image, w, h, pixels);
        const int handle = CreateImageFromPixelImage(&image, nullptr);
        ReleasePixelImage(&image);
        return handle;
    }
    void TearDown() override {
        SetBlendImage(-1, 0);
        KorinTest::GraphicsTest::TearDown();
    }
    // The vertices of every draw so far, as the blend kind's layout.
    std::vector<Vertex2DBlend> BlendVertices() {
        std::vector<Vertex2DBlend> out;
        for (const auto& d : gfx_->draws) {
            if (d.stride != static_cast<int>(sizeof(Vertex2DBlend))) continue;
            const size_t n = d.vertices.size() / sizeof(Vertex2DBlend);
            for (size_t i = 0; i < n; i++) {
                Vertex2DBlend v;
                std::memcpy(&v, d.vertices.data() + i * sizeof v, sizeof v);
                out.push_back(v);
            }
        }
        return out;
    }
};

}  // namespace

TEST_F(BlendTest, BlendVerticesCarryTheBlendImagesCoordinatesInTheFirstSet) {
    const int image = Image(32, 32, 0xFF0000);
    const int blend = Image(64, 64, 0x00FF00);  // one 64 x 64 texture
    ASSERT_GE(image, 0);
    ASSERT_GE(blend, 0);
    ASSERT_EQ(SetBlendImageAt(blend, 16, 8, BLEND_IMAGE_CROSSFADE, 128), 0);
    ASSERT_EQ(DrawImage(100, 50, image, 0), 0);
    FlushBatch();
    ASSERT_EQ(gfx_->draws.size(), 1u);
    EXPECT_EQ(gfx_->draws[0].fvf, 0x3C4u);
    const std::vector<Vertex2DBlend> v = BlendVertices();
    ASSERT_EQ(v.size(), 6u);
    // Vertex 0 is the top-left corner, vertex 3 the bottom-right.
    EXPECT_FLOAT_EQ(v[0].x, 99.5f);
    EXPECT_FLOAT_EQ(v[0].u0, 16.0f / 64);
    EXPECT_FLOAT_EQ(v[0].v0, 8.0f / 64);
    EXPECT_FLOAT_EQ(v[0].u1, 0.0f);
    EXPECT_FLOAT_EQ(v[3].u0, 48.0f / 64);
    EXPECT_FLOAT_EQ(v[3].v0, 40.0f / 64);
    EXPECT_FLOAT_EQ(v[3].u1, 1.0f);
    EXPECT_EQ(v[0].specular, 0xFFFFFFFFu);
    // The image on stage 0 from set 1, the blend image on stage 1 from set 0; the
    // factor's alpha is the ratio.
    EXPECT_EQ(gfx_->CurrentStage(0, K_D3DTSS_TEXCOORDINDEX), 1u);
    EXPECT_EQ(gfx_->CurrentStage(1, K_D3DTSS_TEXCOORDINDEX), 0u);
    EXPECT_EQ(gfx_->CurrentStage(1, K_D3DTSS_COLOROP), K_D3DTOP_BLENDFACTORALPHA);
    EXPECT_EQ(gfx_->Current(K_D3DRS_TEXTUREFACTOR), 0x80FFFFFFu);
}

TEST_F(BlendTest, ClippedImagesClipTheBlendCoordinatesWithThem) {
    const int image = Image(32, 32, 0xFF0000);
    const int blend = Image(64, 64, 0x00FF00);
    ASSERT_EQ(SetBlendImage(blend, BLEND_IMAGE_MULTIPLY), 0);
    ASSERT_EQ(SetClipArea(10, 0, 640, 480), 0);
    ASSERT_EQ(DrawImage(0, 0, image, 0), 0);
    FlushBatch();
    const std::vector<Vertex2DBlend> v = BlendVertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 10.0f);
    // Both sets move by the 10.5 pixels cut off, each in its own texture's units.
    EXPECT_FLOAT_EQ(v[0].u1, 10.5f / 32);
    EXPECT_FLOAT_EQ(v[0].u0, 10.5f / 64);
}

TEST_F(BlendTest, TheBlendImageMustCoverTheDrawnImage) {
    const int image = Image(32, 32, 0xFF0000);
    const int blend = Image(40, 40, 0x00FF00);
    const int small = Image(31, 64, 0x00FF00);
    struct Case {
        int blend, x, y, result;
    } cases[] = {
        {blend, 0, 0, 0}, {blend, 8, 8, 0}, {blend, 9, 0, -1}, {blend, 0, 9, -1}, {small, 0, 0, -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(SetBlendImageAt(c.blend, c.x, c.y, BLEND_IMAGE_CROSSFADE, 10), 0);
        EXPECT_EQ(DrawImage(0, 0, image, 1), c.result) << c.x << "," << c.y;
        EXPECT_EQ(DrawExtendImage(0, 0, 64, 64, image, 1), c.result) << c.x << "," << c.y;
    }
    // A blend image deleted while set refuses the draws; switching it off draws again.
    ASSERT_EQ(SetBlendImage(blend, BLEND_IMAGE_CROSSFADE, 10), 0);
    ASSERT_EQ(DeleteHandle(blend), 0);
    EXPECT_EQ(DrawImage(0, 0, image, 1), -1);
    ASSERT_EQ(SetBlendImage(-1, 0), 0);
    EXPECT_EQ(DrawImage(0, 0, image, 1), 0);
}

TEST_F(BlendTest, TheSetterRefusesWhatCannotBeUsed) {
    const int blend = Image(8, 8, 0);
    EXPECT_EQ(SetBlendImage(blend, 3), -1);
    EXPECT_EQ(SetBlendImage(blend, -1), -1);
    EXPECT_EQ(SetBlendImage(blend + 1, 0), -1);
    EXPECT_EQ(SetBlendImageAt(blend, -1, 0, 0), -1);
    ASSERT_EQ(SetBlendImage(blend, BLEND_IMAGE_WIPE, 300, 0), 0);
    EXPECT_EQ(DrawSet.blendRatio, 255);
    EXPECT_EQ(DrawSet.blendBorder, 1);
}

TEST_F(BlendTest, AWipeAtTheFullRatioDrawsNothing) {
    const int image = Image(16, 16, 0xFF0000);
    const int blend = Image(16, 16, 0xFFFFFF);
    for (int border : {1, 100}) {
        gfx_->ClearLog();
        ASSERT_EQ(SetBlendImage(blend, BLEND_IMAGE_WIPE, 255, border), 0);
        for (int i = 0; i < 400; i++) ASSERT_EQ(DrawImage(i, 0, image, 0), 0);  // more than a batch
        FlushBatch();
        EXPECT_TRUE(gfx_->draws.empty()) << border;
        ASSERT_EQ(SetBlendImage(blend, BLEND_IMAGE_WIPE, 254, border), 0);
        ASSERT_EQ(DrawImage(0, 0, image, 0), 0);
        FlushBatch();
        EXPECT_EQ(gfx_->draws.size(), 1u) << border;
    }
    // The vertices of the invisible state go with it, not those drawn after it.
    gfx_->ClearLog();
    ASSERT_EQ(SetBlendImage(blend, BLEND_IMAGE_WIPE, 255, 1), 0);
    ASSERT_EQ(DrawImage(0, 0, image, 0), 0);
    ASSERT_EQ(SetBlendImage(-1, 0), 0);
    ASSERT_EQ(DrawImage(0, 0, image, 0), 0);
    FlushBatch();
    EXPECT_EQ(gfx_->draws.size(), 1u);
    EXPECT_EQ(gfx_->draws[0].stride, static_cast<int>(sizeof(Vertex2DTex2)));
}

TEST(WipeShape, ScalesAndThresholdsByBorder) {
    struct Case {
        int ratio, border;
        WipeShape want;
    } cases[] = {
        {100, 1, {1, 100, 1, 0}},   {100, 0, {1, 100, 1, 0}},  {0, 64, {0, 0, 4, -64}},
        {255, 64, {0, 0, 4, 255}},  {0, 65, {0, 0, 2, -128}},  {255, 128, {0, 0, 2, 255}},
        {0, 129, {0, 0, 1, -255}},  {255, 255, {0, 0, 1, 255}}, {128, 255, {0, 0, 1, 1}},
        {102, 64, {0, 0, 4, 64}},
    };
    for (const Case& c : cases) {
        const WipeShape w = ComputeWipeShape(c.ratio, c.border);
        EXPECT_EQ(w.hard, c.want.hard) << c.ratio << "/" << c.border;
        EXPECT_EQ(w.alphaRef, c.want.alphaRef) << c.ratio << "/" << c.border;
        EXPECT_EQ(w.scale, c.want.scale) << c.ratio << "/" << c.border;
        EXPECT_EQ(w.threshold, c.want.threshold) << c.ratio << "/" << c.border;
    }
}

TEST_F(BlendTest, TransparencyAndTheAlphaTestWithABlendImage) {
    // A one-bit alpha image (black keyed out) under mode None: the test alone without a
    // blend image; blending with a cross-fade; a hard wipe tests against its ratio.
    const int image = Image(16, 16, 0x000000);
    const int blend = Image(16, 16, 0xFFFFFF);
    struct Case {
        const char* name;
        int type, ratio, border;
        uint32_t blending, testRef, stage0Coords;
    } cases[] = {
        {"none", -1, 0, 1, 0, 16, 0},
        {"cross-fade", BLEND_IMAGE_CROSSFADE, 50, 1, 1, 0, 1},
        {"multiply", BLEND_IMAGE_MULTIPLY, 0, 1, 1, 0, 1},
        {"hard wipe", BLEND_IMAGE_WIPE, 90, 1, 0, 90, 0},
        {"soft wipe", BLEND_IMAGE_WIPE, 90, 40, 1, 0, 0},
    };
    for (const Case& c : cases) {
        if (c.type < 0)
            SetBlendImage(-1, 0);
        else
            ASSERT_EQ(SetBlendImage(blend, c.type, c.ratio, c.border), 0);
        ASSERT_EQ(DrawImage(0, 0, image, 1), 0);
        FlushBatch();
        EXPECT_EQ(gfx_->Current(K_D3DRS_ALPHABLENDENABLE), c.blending) << c.name;
        EXPECT_EQ(gfx_->Current(K_D3DRS_ALPHATESTENABLE), 1u) << c.name;
        EXPECT_EQ(gfx_->Current(K_D3DRS_ALPHAREF), c.testRef) << c.name;
        EXPECT_EQ(gfx_->CurrentStage(0, K_D3DTSS_TEXCOORDINDEX), c.stage0Coords) << c.name;
    }
    // The soft wipe blends an opaque draw too: its alpha is the wipe's.
    ASSERT_EQ(SetBlendImage(blend, BLEND_IMAGE_WIPE, 90, 200), 0);
    ASSERT_EQ(DrawImage(0, 0, image, 0), 0);
    FlushBatch();
    EXPECT_EQ(gfx_->Current(K_D3DRS_ALPHABLENDENABLE), 1u);
    // Scale 1, threshold 90 x 2 - 255 = -75: the blend alpha plus 75.
    EXPECT_EQ(gfx_->CurrentStage(0, K_D3DTSS_ALPHAOP), K_D3DTOP_ADD);
    EXPECT_EQ(gfx_->Current(K_D3DRS_TEXTUREFACTOR) >> 24, 75u);
}

TEST_F(BlendTest, UntexturedDrawsAndOtherFlagsKeepThePlainKinds) {
    const int blend = Image(16, 16, 0xFFFFFF);
    ASSERT_EQ(SetBlendImage(blend, BLEND_IMAGE_CROSSFADE, 50), 0);
    ApplyDrawState(0);
    DrawFilledBox(0, 0, 10, 10);
    FlushBatch();
    ASSERT_EQ(gfx_->draws.size(), 1u);
    EXPECT_EQ(gfx_->draws[0].fvf, 0x144u);
    // A textured draw that does not ask for the blend image (a glyph, say).
    ApplyDrawState(DRAWFLAG_TEXTURED | DRAWFLAG_INTPOS);
    EXPECT_EQ(Batch.kind, static_cast<int>(VERTEX_KIND_TEXTURED));
    EXPECT_EQ(gfx_->Current(K_D3DRS_TEXTUREFACTOR), 0xFFFFFFFFu);
}

// Pixels into textures against the recording back end: the device formats' pixel
// layouts, the three ways a piece is filled (direct lock, staging texture, staging
// surface) and the render-target copy, edge texels, pieces of a split image, clipped
// writes, mip levels made or copied, DXT blocks, and 16-bit conversion.
#include "ImageTestSupport.h"
#include "KrBaseImage.h"
#include "KrGraphicsTexture.h"
#include "KrImageRead.h"
#include "KrLog.h"
#include "KrSystem.h"
#include "TestSupport.h"
#include "GraphicsEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Korin;
using KorinTest::FakeGraphics;
using KorinTest::FakeObject;
using KorinTest::OwnedImage;
using KorinTest::Texel;

namespace {

// One row of the format table: the return code expected of DeviceColorFormat and the layout it
// must fill in. A format is described either by four bit masks or, when channels is not 0, by
// channel count, channel width and a float flag.
struct FormatCase {
    uint32_t format;
    int result, bits;
    uint32_t r, g, b, a;
    int channels, channelBits, isFloat;
};

TEST(DeviceColorFormat, DescribesTheDeviceFormats) {
    // The masks apply to the pixel read as one little-endian number. R5G6B5 has 5 bits of red from
    // bit 11 (0xF800), 6 of green from bit 5 (0x07E0) and 5 of blue (0x001F). The rows with result
    // -1 are formats that must be refused, and their other columns are not looked at.
    const FormatCase cases[] = {
        {K_D3DFMT_R8G8B8, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {K_D3DFMT_A8R8G8B8, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0},
        {K_D3DFMT_X8R8G8B8, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {K_D3DFMT_R5G6B5, 0, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0},
        {K_D3DFMT_X1R5G5B5, 0, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0},
        {K_D3DFMT_A1R5G5B5, 0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},
        {K_D3DFMT_A4R4G4B4, 0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0},
        {K_D3DFMT_R3G3B2, 0, 8, 0xE0, 0x1C, 0x03, 0, 0, 0, 0},
        {K_D3DFMT_A8R3G3B2, 0, 16, 0xE0, 0x1C, 0x03, 0xFF00, 0, 0, 0},
        {K_D3DFMT_A2B10G10R10, 0, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u, 0, 0, 0},
        {K_D3DFMT_A8B8G8R8, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 0, 0, 0},
        {K_D3DFMT_A2R10G10B10, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u, 0, 0, 0},
        {K_D3DFMT_A16B16G16R16F, 0, 64, 0, 0, 0, 0, 4, 16, 1},
        {K_D3DFMT_L8, 0, 8, 0, 0, 0, 0, 1, 8, 0},
        {K_D3DFMT_G32R32F, 0, 64, 0, 0, 0, 0, 2, 32, 1},
        {K_D3DFMT_DXT1, -1, 0, 0, 0, 0, 0, 0, 0, 0},
        {K_D3DFMT_A8L8, -1, 0, 0, 0, 0, 0, 0, 0, 0},
        {K_D3DFMT_D16, -1, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const FormatCase& c : cases) {
        ColorFormat f;
        ASSERT_EQ(DeviceColorFormat(c.format, &f), c.result) << c.format;
        // After a refusal the contents of f are not part of what is tested, so the row ends here.
        if (c.result != 0) continue;
        EXPECT_EQ(f.BytesPerPixel * 8, c.bits) << c.format;
        EXPECT_EQ(f.ChannelCount, c.channels) << c.format;
        // Formats described by channels have no masks to compare. For the mask formats the check
        // above has already required a ChannelCount of 0.
        if (c.channels) {
            EXPECT_EQ(f.ChannelBits, c.channelBits) << c.format;
            EXPECT_EQ(f.IsFloat, c.isFloat) << c.format;
            continue;
        }
        EXPECT_EQ(f.RedMask, c.r) << c.format;
        EXPECT_EQ(f.GreenMask, c.g) << c.format;
        EXPECT_EQ(f.BlueMask, c.b) << c.format;
        EXPECT_EQ(f.AlphaMask, c.a) << c.format;
    }
}

// Pixel (x, y) of the test images: unique, never black.
uint32_t Pattern(int x, int y) { return 0x000040u | (static_cast<uint32_t>(x * 7 & 255) << 16) | (static_cast<uint32_t>(y * 5 & 255) << 8); }

// Rows are packed from the top, so pixel (x, y) sits at y * w + x. The factors 7 and 5 are odd, so
// no value repeats while x and y stay below 256. Pattern(31, 31) has red 217 and green 155, which
// gives 0xD99B40.
std::vector<uint32_t> PatternPixels(int w, int h) {
    std::vector<uint32_t> v(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) v[static_cast<size_t>(y) * w + x] = Pattern(x, y);
    return v;
}

// Fixture that owns the texture sets of a test. A set made by MakeSet is recorded here by itself;
// a test that calls NewTextureSet directly has to push the set into sets_ or it is not freed.
class Transfer : public KorinTest::GraphicsTest {
protected:
    explicit Transfer(int extended = 0) : GraphicsTest(extended) {}
    // The sets are freed before the base class takes down the graphics environment they were
    // created in. Clearing the list leaves no dangling pointers behind.
    void TearDown() override {
        for (TextureSet* s : sets_) FreeTextureSet(s);
        sets_.clear();
        GraphicsTest::TearDown();
    }
    // Builds a hardware set and creates its textures. The checks are EXPECT because gtest's ASSERT
    // macros return without a value and so do not compile in a function that returns one. The
    // alpha test is on for everything but render targets.
    TextureSet* MakeSet(int w, int h, int managed = 1, int mipLevels = 1, int renderTarget = 0, int maxSize = 0,
                        int depth = 32) {
        ImageFormatDesc d{};
        d.hardware = 1;
        d.alphaTest = !renderTarget;
        d.managed = managed;
        d.mipLevels = mipLevels;
        d.renderTarget = renderTarget;
        d.colorBitDepth = depth;
        TextureSet* s = NewTextureSet(d, w, h, maxSize, 0, 0);
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(CreateTextures(s), 0);
        sets_.push_back(s);
        return s;
    }
    // Sends the full image to position (0, 0) with no clip and hands back the transfer's return
    // code, which the tests compare with 0.
    int Whole(TextureSet* set, const PixelImage* image, int useTransparent = 1) {
        TransferSource src{image, nullptr, useTransparent, 0};
        RectI all = {0, 0, image->Width, image->Height};
        return TransferToTextureSet(set, src, all, 0, 0, nullptr, 0);
    }
    std::vector<TextureSet*> sets_;
};

// The same fixture on the extended device, where a set asked to be managed comes out unmanaged and
// the transfer has to go through staging objects.
class TransferExtended : public Transfer {
protected:
    TransferExtended() : Transfer(1) {}
};

}  // namespace

TEST_F(Transfer, ManagedTextureIsLockedDirectlyWithTransparentColourAndEdgeTexels) {
    OwnedImage image;
    std::vector<uint32_t> px = PatternPixels(30, 30);
    // Pattern has 0x40 in blue everywhere, so this is the one black pixel and the one that must
    // come out transparent.
    px[0] = 0x000000;  // the transparent colour
    KorinTest::MakeXrgbImage(image.get(), 30, 30, px);
    TextureSet* set = MakeSet(30, 30);
    // The 30 pixels get a texture of 32, which leaves room on the right and below for the edge
    // texels checked further down.
    ASSERT_EQ(set->pieces[0].textureWidth, 32);
    ASSERT_EQ(Whole(set, image.get()), 0);
    GfxObject t = set->pieces[0].texture;
    ASSERT_EQ(gfx_->locks.size(), 1u);
    // The locked object is the destination texture itself, so no staging copy was involved.
    EXPECT_EQ(gfx_->locks[0].object, static_cast<FakeObject*>(t));
    EXPECT_EQ(gfx_->locks[0].rect.right, 31);  // one column and one row more for the edge
    EXPECT_EQ(gfx_->locks[0].rect.bottom, 31);
    // The transparent pixel has alpha 0 as well as black colour, while the loop below wants alpha
    // 0xFF for the other pixels.
    EXPECT_EQ(Texel(t, 0, 0), 0x00000000u);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 30; x++)
            if (x || y) {
                ASSERT_EQ(Texel(t, x, y), 0xFF000000u | Pattern(x, y)) << x << "," << y;
            }
    // The last column and the last row are each repeated once outside the image, so column 30
    // equals column 29 and row 30 equals row 29.
    for (int i = 1; i < 30; i++) {
        EXPECT_EQ(Texel(t, 30, i), Texel(t, 29, i)) << i;
        EXPECT_EQ(Texel(t, i, 30), Texel(t, i, 29)) << i;
    }
    // The corner lies outside in both directions and takes the last pixel of the image.
    EXPECT_EQ(Texel(t, 30, 30), Texel(t, 29, 29));
    EXPECT_EQ(Texel(t, 31, 5), 0u);  // beyond the edge texel nothing is written
    EXPECT_EQ(Texel(t, 5, 31), 0u);
}

// Which staging path is taken depends on how much of the texture is replaced. An image of 32 x 32
// fills its texture and goes by UpdateTexture; one of 30 x 30 leaves part of its 32 x 32 texture
// alone and goes by UpdateSurface.
TEST_F(TransferExtended, DefaultPoolGoesThroughTheStagingPools) {
    // A texture replaced whole: one staging texture and one UpdateTexture.
    OwnedImage square;
    KorinTest::MakeXrgbImage(square.get(), 32, 32, PatternPixels(32, 32));
    TextureSet* whole = MakeSet(32, 32, 1);
    ASSERT_EQ(whole->managed, 0);  // the extended device has no managed pool
    ASSERT_EQ(Whole(whole, square.get()), 0);
    EXPECT_EQ(gfx_->updateTextures, 1);
    EXPECT_EQ(gfx_->updateSurfaces, 0);
    // Locks may fall on staging objects, but the destination itself must not be locked.
    for (const auto& l : gfx_->locks) {
        EXPECT_NE(l.object, static_cast<FakeObject*>(whole->pieces[0].texture));
    }
    EXPECT_EQ(Texel(whole->pieces[0].texture, 31, 31), 0xFF000000u | Pattern(31, 31));
    // The staging texture stays valid in the pool after the transfer, but it must be handed back.
    // An entry left with inUse set would not be free for the next transfer.
    int staged = 0;
    for (const auto& e : Pools->textures) {
        if (!e.valid) continue;
        staged++;
        EXPECT_EQ(e.inUse, 0);
        EXPECT_EQ(e.width, 32);
    }

    EXPECT_EQ(staged, 1);

    // A part of a texture: a staging surface locked on the rectangle (with the edge
    // texels), then UpdateSurface at the same place.
    gfx_->ClearLog();
    OwnedImage odd;
    KorinTest::MakeXrgbImage(odd.get(), 30, 30, PatternPixels(30, 30));
    TextureSet* part = MakeSet(30, 30, 1);
    ASSERT_EQ(Whole(part, odd.get()), 0);
    // The counters start again from 0 after the log is cleared, so these numbers belong to the
    // second transfer alone.
    EXPECT_EQ(gfx_->updateTextures, 0);
    EXPECT_EQ(gfx_->updateSurfaces, 1);
    ASSERT_EQ(gfx_->locks.size(), 1u);
    EXPECT_EQ(gfx_->locks[0].object->kind, FakeObject::Surface);
    EXPECT_EQ(gfx_->locks[0].flags, static_cast<uint32_t>(K_D3DLOCK_DISCARD));
    // The locked rectangle is 31 wide: 30 pixels and one edge column, written in the same lock.
    EXPECT_EQ(gfx_->locks[0].rect.right, 31);
    GfxObject t = part->pieces[0].texture;
    EXPECT_EQ(Texel(t, 29, 29), 0xFF000000u | Pattern(29, 29));
    // The edge texel has to travel with UpdateSurface too; if the copied rectangle were just the
    // image, column 30 would stay empty.
    EXPECT_EQ(Texel(t, 30, 29), Texel(t, 29, 29));
    for (const auto& e : Pools->surfaces) {
        if (e.valid) {
            EXPECT_EQ(e.inUse, 0);
        }
    }
}

// A maximum size of 16 cuts the image into a grid. Expected pixels are worked out from each
// piece's own x and y, so the test does not rely on the order of the pieces.
TEST_F(Transfer, PiecesOfASplitImageEachGetTheirPart) {
    OwnedImage image;
    KorinTest::MakeXrgbImage(image.get(), 40, 20, PatternPixels(40, 20));
    TextureSet* set = MakeSet(40, 20, 1, 1, 0, 16);
    ASSERT_EQ(set->pieceCount, 6);  // 16 + 16 + 8 across, 16 + 4 down
    ASSERT_EQ(Whole(set, image.get()), 0);
    for (int i = 0; i < set->pieceCount; i++) {
        const TexturePiece& p = set->pieces[i];
        // The loops stop at the used size, since a piece can be smaller than its texture. The
        // piece at (32, 16) uses 8 x 4 texels, and its texel (0, 0) must be Pattern(32, 16).
        for (int y = 0; y < p.usedHeight; y++)
            for (int x = 0; x < p.usedWidth; x++)
                ASSERT_EQ(Texel(p.texture, x, y), 0xFF000000u | Pattern(p.x + x, p.y + y))
                    << "piece " << i << " at " << x << "," << y;
    }
}

TEST_F(Transfer, ClippedWritesStayInsideTheClip) {
    OwnedImage image;
    KorinTest::MakeXrgbImage(image.get(), 32, 32, PatternPixels(32, 32));
    TextureSet* set = MakeSet(32, 32);
    TransferSource src{image.get(), nullptr, 1, 0};
    // The source is 10 x 10 and is placed at (2, 3), so unclipped it would cover columns 2 to 11
    // and rows 3 to 12. Right and bottom are exclusive, so the clip leaves columns 2 to 7 and rows
    // 3 to 7.
    RectI from = {10, 5, 20, 15};
    RectI clip = {0, 0, 8, 8};
    ASSERT_EQ(TransferToTextureSet(set, src, from, 2, 3, &clip, 0), 0);
    GfxObject t = set->pieces[0].texture;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            const bool inside = x >= 2 && x < 8 && y >= 3 && y < 8;
            // Clipping must not shift the picture: texel (2, 3) still comes from source (10, 5),
            // and texel (7, 7) from source (15, 9). Outside the clip the texture keeps its initial
            // zeros.
            ASSERT_EQ(Texel(t, x, y), inside ? 0xFF000000u | Pattern(x - 2 + 10, y - 3 + 5) : 0u) << x << "," << y;
        }
    // An empty source rectangle writes nothing and is no failure.
    RectI empty = {4, 4, 4, 9};
    // Left equals right here, so the width is 0 although the height is 5.
    EXPECT_EQ(TransferToTextureSet(set, src, empty, 0, 0, nullptr, 0), 0);
}

TEST_F(Transfer, RenderTargetsAreFilledThroughASystemMemoryTexture) {
    OwnedImage image;
    KorinTest::MakeXrgbImage(image.get(), 30, 20, PatternPixels(30, 20));
    TextureSet* set = MakeSet(30, 20, 1, 1, 1);
    ASSERT_EQ(set->pieces[0].textureWidth, 30);  // render targets keep their size
    // Counted after the set exists, so that a difference after the transfer can come just from
    // objects the transfer made and did not release.
    const size_t objects = gfx_->live.size();
    ASSERT_EQ(Whole(set, image.get()), 0);
    EXPECT_EQ(gfx_->live.size(), objects);  // the temporary texture is gone again
    EXPECT_EQ(gfx_->updateSurfaces, 1);
    GfxObject surface = set->pieces[0].surface[0];
    // Alpha is masked off because a render target is checked for its colour alone.
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 30; x++) ASSERT_EQ(Texel(surface, x, y) & 0xFFFFFFu, Pattern(x, y)) << x << "," << y;

    // A multisampled target: its multisampled surface gets the pixels too.
    ImageFormatDesc d{};
    d.hardware = 1;
    d.renderTarget = 1;
    d.colorBitDepth = 32;
    d.mipLevels = 1;
    d.multiSampleType = 2;
    // MakeSet has no parameter for multisampling, so this set is built by hand. It is pushed into
    // sets_ before the next ASSERT, which could leave the test early.
    TextureSet* ms = NewTextureSet(d, 30, 20, 0, 0, 0);
    sets_.push_back(ms);
    ASSERT_EQ(CreateTextures(ms), 0);
    ASSERT_NE(ms->pieces[0].msSurface, nullptr);
    ASSERT_EQ(Whole(ms, image.get()), 0);
    // One texel is enough to show that the pixels arrived: Pattern(7, 9) is 0x312D40.
    EXPECT_EQ(Texel(ms->pieces[0].msSurface, 7, 9) & 0xFFFFFFu, Pattern(7, 9));
}

TEST_F(Transfer, MipLevelsAreMadeByHalving) {
    // Red grows by 32 per column, green by 32 per row: every average is exact.
    std::vector<uint32_t> px(64);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) px[y * 8 + x] = (static_cast<uint32_t>(x * 32) << 16) | (static_cast<uint32_t>(y * 32) << 8) | 0x40;
    OwnedImage image;
    KorinTest::MakeXrgbImage(image.get(), 8, 8, px);
    // Four levels take 8 x 8 down to 1 x 1: 8, 4, 2, 1.
    TextureSet* set = MakeSet(8, 8, 1, 4);
    ASSERT_EQ(Whole(set, image.get()), 0);
    GfxObject t = set->pieces[0].texture;
    EXPECT_EQ(Texel(t, 3, 2, 0, 0), 0xFF000040u | (96u << 16) | (64u << 8));
    // Texel i of level 1 averages columns 2i and 2i + 1, whose reds are 64i and 64i + 32, which
    // gives 64i + 16. Green works the same way by rows.
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(Texel(t, i, j, 0, 1), 0xFF000040u | ((64u * i + 16) << 16) | ((64u * j + 16) << 8)) << i << "," << j;
    // Level 2 averages level 1: reds 144 and 208 give 176, greens 16 and 80 give 48.
    EXPECT_EQ(Texel(t, 1, 0, 0, 2), 0xFF000040u | (176u << 16) | (48u << 8));
    // The last texel averages 48 and 176 in both directions, which is 112, the mean of the whole
    // image.
    EXPECT_EQ(Texel(t, 0, 0, 0, 3), 0xFF000040u | (112u << 16) | (112u << 8));
}

TEST_F(Transfer, ImagesWithTheirOwnMipLevelsAreCopiedLevelByLevel) {
    OwnedImage image;
    ImageLoadParams params;
    MakeImageLoadParams(&params);
    const std::string bytes = KorinTest::ReadFile(KorinTest::FixtureDir() + "/images/dds_argb8_mips.dds");
    ASSERT_EQ(LoadPixelImage(&params, nullptr, bytes.data(), bytes.size(), 1, 0, image.get(), nullptr, nullptr), 0);
    // At least three levels are needed, so that the file really brings a chain of its own.
    ASSERT_GT(image->MipLevels, 2);
    TextureSet* set = MakeSet(image->Width, image->Height, 1, image->MipLevels);
    ASSERT_EQ(Whole(set, image.get()), 0);
    // Level 1 of the source follows level 0 in the pixel block, packed rows.
    const int w1 = image->Width / 2;
    // Pitch times Height is the size of level 0 in bytes, so this is where level 1 begins.
    const uint8_t* level1 = image->Pixels + static_cast<size_t>(image->Pitch) * image->Height;
    for (int y = 0; y < image->Height / 2; y++)
        for (int x = 0; x < w1; x++) {
            uint32_t want;
            // memcpy reads the pixel without asking for an aligned address. The comparison takes
            // in alpha, as the file's own pixels must arrive unchanged.
            std::memcpy(&want, level1 + (static_cast<size_t>(y) * w1 + x) * 4, 4);
            ASSERT_EQ(Texel(set->pieces[0].texture, x, y, 0, 1), want) << x << "," << y;
        }
}

TEST_F(Transfer, DxtBlocksAreCopiedOnlyIntoTheSameFormat) {
    OwnedImage dxt;
    ImageLoadParams params;
    MakeImageLoadParams(&params);
    const std::string bytes = KorinTest::ReadFile(KorinTest::FixtureDir() + "/images/dds_dxt1_mips.dds");
    ASSERT_EQ(LoadPixelImage(&params, nullptr, bytes.data(), bytes.size(), 1, 0, dxt.get(), nullptr, nullptr), 0);
    ASSERT_EQ(dxt->Format.Kind, COLOR_KIND_DXT1);
    // The table index is the slot plus 1. With this entry the set made below gets a DXT1 texture.
    TextureFormats.table[1 + SLOT_DXT1] = K_D3DFMT_DXT1;
    ImageFormatDesc d{};
    d.hardware = 1;
    d.dxt = 1;
    d.managed = 1;
    d.mipLevels = dxt->MipLevels;
    TextureSet* set = NewTextureSet(d, dxt->Width, dxt->Height, 0, 0, 0);
    sets_.push_back(set);
    // The set was asked for as many levels as the image has, but a DXT set keeps one. That is why
    // the storage below is the size of level 0 alone.
    ASSERT_EQ(set->mipLevels, 1);
    ASSERT_EQ(CreateTextures(set), 0);
    ASSERT_EQ(Whole(set, dxt.get()), 0);
    auto& stored = KorinTest::FakeStorage(static_cast<FakeObject*>(set->pieces[0].texture));
    // DXT1 packs each 4 x 4 block into 8 bytes, so a 16 x 16 image would take 4 * 4 * 8 = 128
    // bytes.
    const size_t blocks = static_cast<size_t>(dxt->Width / 4) * (dxt->Height / 4) * 8;
    ASSERT_EQ(stored.size(), blocks);
    EXPECT_EQ(std::memcmp(stored.data(), dxt->Pixels, blocks), 0);

    // A plain image cannot go into DXT blocks: the log says so and nothing is written.
    TextureSet* other = NewTextureSet(d, dxt->Width, dxt->Height, 0, 0, 0);
    sets_.push_back(other);
    ASSERT_EQ(CreateTextures(other), 0);
    OwnedImage plain;
    KorinTest::MakeXrgbImage(plain.get(), dxt->Width, dxt->Height, PatternPixels(dxt->Width, dxt->Height));
    // The refused transfer still returns 0, so a caller cannot tell from the return code that
    // nothing was copied.
    EXPECT_EQ(Whole(other, plain.get()), 0);
    EXPECT_NE(LogText().find(KorinTest::Sjis("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません")),
              std::string::npos);
    for (uint8_t b : KorinTest::FakeStorage(static_cast<FakeObject*>(other->pieces[0].texture))) ASSERT_EQ(b, 0);

    // DXT pixels into a plain texture are decoded first.
    TextureSet* decoded = MakeSet(dxt->Width, dxt->Height);
    // The transparent colour is switched off, so the texture can be compared directly with the
    // plain decoded image.
    ASSERT_EQ(Whole(decoded, dxt.get(), 0), 0);
    OwnedImage reference;
    // The file is loaded a second time because the decoding works in place on the image it is
    // given.
    ASSERT_EQ(LoadPixelImage(&params, nullptr, bytes.data(), bytes.size(), 1, 0, reference.get(), nullptr, nullptr), 0);
    ASSERT_EQ(DecompressToArgb8(reference.get()), 0);
    for (int y = 0; y < dxt->Height; y++)
        for (int x = 0; x < dxt->Width; x++)
            ASSERT_EQ(Texel(decoded->pieces[0].texture, x, y), GetPixelArgb(reference.get(), x, y)) << x << "," << y;
}

TEST_F(Transfer, SixteenBitTexturesGetConvertedPixels) {
    TextureFormats.table[1 + SLOT_COLOR16] = K_D3DFMT_R5G6B5;
    OwnedImage image;
    KorinTest::MakeXrgbImage(image.get(), 4, 1, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
    ImageFormatDesc d{};
    d.hardware = 1;
    d.managed = 1;
    d.mipLevels = 1;
    d.colorBitDepth = 16;
    TextureSet* set = NewTextureSet(d, 4, 1, 0, 0, 0);
    sets_.push_back(set);
    // A colour depth of 16 must select the slot whose format was set above.
    ASSERT_EQ(set->slot, SLOT_COLOR16);
    ASSERT_EQ(CreateTextures(set), 0);
    ASSERT_EQ(Whole(set, image.get(), 0), 0);
    // Each channel keeps its top bits: red 255 becomes 31 << 11 = 0xF800, green 255 becomes 63 <<
    // 5 = 0x07E0, and blue becomes 31.
    const uint32_t want[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    for (int x = 0; x < 4; x++) EXPECT_EQ(Texel(set->pieces[0].texture, x, 0) & 0xFFFF, want[x]) << x;
}

// Blend images on the software renderer, pixels read back: each type meets the drawn
// texel with the blend texel at the same place (moved by the blend point), the ratio's
// ends give the image, the blend image or nothing, and a blend image smaller than the
// image refuses the draw.
#include "KrGraphics.h"
#include "KrGraphicsImage.h"
#include "KrGraphicsState.h"
#include "KrLibrary.h"
#include "KrLog.h"
#include "KrSystem.h"
#include "KrWindow.h"
#include "GraphicsEnv.h"
#include "ImageTestSupport.h"
#include "LoggedTest.h"
#include "SoftRendererTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::FakeDevice;
using KorinTest::OwnedImage;

namespace {

// Expected colours are computed in the test, not stored: BlendTexel fills the blend image and,
// evaluated again at the matching place, feeds the expected value. Each test draws a black image
// before it sets a blend image, then draws and reads back through Pixel. The blend setting stays
// in force between draws, so every test ends by switching it off.
constexpr uint32_t kBlue = 0x0000FF, kGreen = 0x00FF00, kRed = 0xFF0000;

class SoftBlend : public KorinTest::SoftRendererTest {};


// The image: 4x4 of (200, 100, 40), opaque. The blend image: 8x8, texel (x, y) has
// colour (30x, 30y, 90) and alpha 32x + 16.
constexpr uint32_t kImage = 0xC86428;
int Ch(uint32_t v, int shift) { return static_cast<int>((v >> shift) & 0xFF); }
// Each channel fits its byte only for coordinates 0 to 7, where alpha peaks at 240 and the colours
// at 210. Texel (3, 2) is 0x705A3C5A: alpha 112, red 90, green 60, blue 90.
uint32_t BlendTexel(int x, int y) {
    return (static_cast<uint32_t>(32 * x + 16) << 24) | (static_cast<uint32_t>(30 * x) << 16) |
           (static_cast<uint32_t>(30 * y) << 8) | 90u;
}
uint32_t Rgb(int r, int g, int b) {
    return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}
int MakeBlendImage() {
    std::vector<uint32_t> px;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) px.push_back(BlendTexel(x, y));
    OwnedImage image;
    KorinTest::MakeArgbImage(image.get(), 8, 8, px);
    return CreateImageFromPixelImage(image.get());
}
int MakeImage(int w, int h) {
    OwnedImage image;
    KorinTest::MakeXrgbImage(image.get(), w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, kImage));
    return CreateImageFromPixelImage(image.get());
}

}  // namespace

TEST_F(SoftBlend, EachTypeMeetsTheTexelWithTheBlendTexelAtTheSamePlace) {
    // expected(blend texel, background) for an opaque draw onto black; tolerance per channel.
    struct Case {
        const char* name;
        int type, ratio, border, bx, by;
        std::function<uint32_t(uint32_t)> expected;
        int tolerance;
    };
    const int ir = Ch(kImage, 16), ig = Ch(kImage, 8), ib = Ch(kImage, 0);
    // Rounds by pushing about half a step in the direction of the change, because integer division
    // cuts towards zero. From 200 to 0 at 128 it gives 200 + (-25600 - 127) / 255 = 100.
    auto lerp = [](int a, int b, int f) { return a + ((b - a) * f + (b > a ? 127 : -127)) / 255; };
    // With the point at (0, 0) the blend alphas under the image are 16, 48, 80 and 112 by column,
    // so the hard wipe at 100 keeps only column 3 and the one at 0 keeps all four.
    const Case cases[] = {
        {"cross-fade 0: the image", BLEND_IMAGE_CROSSFADE, 0, 1, 0, 0, [&](uint32_t) { return kImage; }, 0},
        {"cross-fade 255: the blend image", BLEND_IMAGE_CROSSFADE, 255, 1, 0, 0,
         [](uint32_t b) { return b & 0xFFFFFFu; }, 0},
        {"cross-fade 128", BLEND_IMAGE_CROSSFADE, 128, 1, 0, 0,
         [&](uint32_t b) {
             return Rgb(lerp(ir, Ch(b, 16), 128), lerp(ig, Ch(b, 8), 128), lerp(ib, Ch(b, 0), 128));
         },
         1},
        {"cross-fade 255 at the point (3, 2)", BLEND_IMAGE_CROSSFADE, 255, 1, 3, 2,
         [](uint32_t b) { return b & 0xFFFFFFu; }, 0},
        {"multiply", BLEND_IMAGE_MULTIPLY, 0, 1, 0, 0,
         [&](uint32_t b) {
             return Rgb((ir * Ch(b, 16) + 127) / 255, (ig * Ch(b, 8) + 127) / 255, (ib * Ch(b, 0) + 127) / 255);
         },
         1},
        {"hard wipe 100: drawn where the blend alpha is above it", BLEND_IMAGE_WIPE, 100, 1, 0, 0,
         [](uint32_t b) { return Ch(b, 24) > 100 ? kImage : 0u; }, 0},
        {"hard wipe 0: drawn everywhere the blend alpha is above 0", BLEND_IMAGE_WIPE, 0, 1, 0, 0,
         [](uint32_t) { return kImage; }, 0},
        {"wipe 255: nothing", BLEND_IMAGE_WIPE, 255, 1, 0, 0, [](uint32_t) { return 0u; }, 0},
        {"soft wipe 255 border: blended by the blend alpha less the threshold", BLEND_IMAGE_WIPE, 128, 255, 0, 0,
         [&](uint32_t b) {
             const int a = Ch(b, 24) - 1;  // threshold 2 x 128 - 255
             // Over black the background adds nothing, so blending leaves the image times a / 255;
             // in column 0, a is 15 and red becomes 12.
             return Rgb((ir * a + 127) / 255, (ig * a + 127) / 255, (ib * a + 127) / 255);
         },
         1},
        {"soft wipe at ratio 0 draws the whole image", BLEND_IMAGE_WIPE, 0, 32, 0, 0,
         [](uint32_t) { return kImage; }, 1},
    };
    const int black = Solid(0), blend = MakeBlendImage(), image = MakeImage(4, 4);
    ASSERT_GE(blend, 0);
    ASSERT_GE(image, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's blend image has to go first, or the black draw would itself be
        // blended with it.
        ASSERT_EQ(SetBlendImage(-1, 0), 0);
        ASSERT_EQ(DrawImage(0, 0, black, 0), 0);
        ASSERT_EQ(SetBlendImageAt(blend, c.bx, c.by, c.type, c.ratio, c.border), 0);
        // Drawing away from the origin tells image coordinates from screen coordinates: a lookup
        // by screen position would pair texel (0, 0) with blend texel (2, 3).
        ASSERT_EQ(DrawImage(2, 3, image, 0), 0);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                SCOPED_TRACE("texel " + std::to_string(x) + ", " + std::to_string(y));
                EXPECT_LE(Difference(Pixel(2 + x, 3 + y), c.expected(BlendTexel(x + c.bx, y + c.by))), c.tolerance)
                    << std::hex << Pixel(2 + x, 3 + y);
            }
        // Outside the image nothing changed.
        EXPECT_EQ(Pixel(6, 3), 0u);
        EXPECT_EQ(Pixel(1, 3), 0u);
    }
    ASSERT_EQ(SetBlendImage(-1, 0), 0);
    // The recording back end saw no draw, so the pixels above came from the software path.
    EXPECT_TRUE(fake_->draws.empty());
}

TEST_F(SoftBlend, TheBlendTexelsFollowAScaledDraw) {
    // Doubled: each texel covers 2x2 pixels and so does its blend texel.
    const int black = Solid(0), blend = MakeBlendImage(), image = MakeImage(4, 4);
    ASSERT_EQ(DrawImage(0, 0, black, 0), 0);
    ASSERT_EQ(SetBlendImage(blend, BLEND_IMAGE_CROSSFADE, 255), 0);
    ASSERT_EQ(DrawExtendImage(0, 0, 8, 8, image, 0), 0);
    // Halving in integers gives pixels 6 and 7 the same texel 3, so only the blend image's
    // top-left 4x4 texels show, although the blend image is as large as the drawn rectangle.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(Pixel(x, y), BlendTexel(x / 2, y / 2) & 0xFFFFFFu) << x << ", " << y;
    ASSERT_EQ(SetBlendImage(-1, 0), 0);
}

TEST_F(SoftBlend, ABlendImageSmallerThanTheImageRefusesTheDraw) {
    const int black = Solid(0), blend = MakeBlendImage();
    const int wide = MakeImage(9, 2);
    ASSERT_EQ(DrawImage(0, 0, black, 0), 0);
    // The point plus the image size is held against 8: 5 + 4 = 9 is refused, 4 + 4 = 8 just fits.
    struct Case {
        const char* name;
        int image, bx, by, result;
    } const cases[] = {
        {"wider than the blend image", wide, 0, 0, -1},
        {"fits only without the point", MakeImage(4, 4), 5, 0, -1},
        {"fits exactly from the point", MakeImage(4, 4), 4, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetBlendImageAt(blend, c.bx, c.by, BLEND_IMAGE_CROSSFADE, 255), 0);
        EXPECT_EQ(DrawImage(0, 0, c.image, 0), c.result);
        // The black is not redrawn between cases, so the accepted draw has to stay last. A refused
        // draw that painted anyway would show, since at ratio 255 every blend texel has a blue of
        // 90.
        if (c.result < 0) EXPECT_EQ(Pixel(0, 0), 0u);
    }
    ASSERT_EQ(SetBlendImage(-1, 0), 0);
}

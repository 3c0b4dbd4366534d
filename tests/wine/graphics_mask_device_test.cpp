// Masks on the real Direct3D 9 device, the target read back: an image drawn through a
// circle shows inside it and leaves the target outside, reversed the other way round;
// blending under the mask meets the target's own pixels; strings are masked too; and
// the same pictures come from the shader path and the fixed-function path, on the back
// buffer and on an image target.
#include <windows.h>

#include "Korin.h"
#include "KrBaseImage.h"
#include "KrGraphics.h"
#include "KrGraphicsState.h"
#include "KrHandle.h"
#include "KrLog.h"
#include "KrMask.h"
#include "LibrarySuite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Korin;

namespace {

constexpr int kSize = 64;
constexpr uint32_t kBlue = 0x0000FF, kGreen = 0x00FF00;

class MaskDevice : public KorinTest::LibrarySuite {
protected:
    void TearDown() override {
        DeleteMaskScreen();
        SetMaskReverse(0);
        SetBlendMode(BlendMode::None, 0);
        SetUsePixelShaders(1);
        SetDrawTarget(SCREEN_BACK);
        DeleteAllHandles(HandleType::Image, nullptr);
        DeleteAllHandles(HandleType::Mask, nullptr);
    }
    static int Solid(uint32_t rgb) {
        PixelImage image;
        if (CreateXrgb8Image(kSize, kSize, &image) != 0) return -1;
        FillPixelImage(&image, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
        const int handle = CreateImageFromPixelImage(&image, nullptr);
        ReleasePixelImage(&image);
        return handle;
    }
    // A mask of the whole square with a disc of radius 20 around (32, 32).
    static int Circle() {
        std::vector<unsigned char> bytes(kSize * kSize);
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++)
                bytes[y * kSize + x] = (x - 32) * (x - 32) + (y - 32) * (y - 32) <= 400 ? 200 : 0;
        const int m = MakeMask(kSize, kSize);
        if (m >= 0) SetMaskData(m, 0, 0, kSize, kSize, bytes.data(), kSize);
        return m;
    }
    static uint32_t Pixel(int x, int y) {
        PixelImage view;
        GfxRect r = {x, y, x + 1, y + 1};
        if (LockDrawTarget(&r, 1, &view) != 0) return 0xDEADBEEF;
        const uint32_t p = GetPixelArgb(&view, 0, 0) & 0xFFFFFF;
        UnlockDrawTarget();
        return p;
    }
    static int Difference(uint32_t a, uint32_t b) {
        int worst = 0;
        for (int s = 0; s < 24; s += 8) {
            const int d = std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF));
            if (d > worst) worst = d;
        }
        return worst;
    }
    // Selects the target of a case: the back buffer, or a draw-target image.
    static int SelectTarget(bool image) {
        const int t = image ? CreateDrawTargetImage(kSize * 2, kSize * 2) : SCREEN_BACK;
        if (t == -1 || SetDrawTarget(t) != 0) return -1;
        return ClearDrawTarget();
    }
    // The target filled blue (no mask), then green drawn over it through the circle.
    static void DrawThroughCircle(int reverse) {
        const int blue = Solid(kBlue), green = Solid(kGreen), circle = Circle();
        ASSERT_GE(blue, 0);
        ASSERT_GE(green, 0);
        ASSERT_GE(circle, 0);
        ASSERT_EQ(DrawImage(0, 0, blue, FALSE), 0);
        ASSERT_EQ(CreateMaskScreen(), 0);
        ASSERT_EQ(DrawMask(0, 0, circle, MASK_COPY), 0);
        ASSERT_EQ(SetMaskReverse(reverse), 0);
        ASSERT_EQ(DrawImage(0, 0, green, FALSE), 0);
    }
};

struct PathCase {
    const char* name;
    int shaders;
    bool imageTarget;
};
const PathCase kPaths[] = {{"shaders, back buffer", 1, false},
                           {"fixed function, back buffer", 0, false},
                           {"shaders, image target", 1, true},
                           {"fixed function, image target", 0, true}};

}  // namespace

TEST_F(MaskDevice, ACircleLetsTheImageThroughInsideAndReversedOutside) {
    ASSERT_EQ(GetPixelShadersUsable(), 1);
    for (const PathCase& c : kPaths) {
        for (int reverse : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (reverse ? ", reversed" : ""));
            SetUsePixelShaders(c.shaders);
            ASSERT_EQ(SelectTarget(c.imageTarget), 0);
            DrawThroughCircle(reverse);
            const uint32_t inside = reverse ? kBlue : kGreen, outside = reverse ? kGreen : kBlue;
            EXPECT_LE(Difference(Pixel(32, 32), inside), 2);
            EXPECT_LE(Difference(Pixel(32 + 19, 32), inside), 2);
            EXPECT_LE(Difference(Pixel(32 + 22, 32), outside), 2);
            EXPECT_LE(Difference(Pixel(2, 2), outside), 2);
            EXPECT_LE(Difference(Pixel(63, 63), outside), 2);
            // Beyond the image nothing was drawn, mask or not.
            if (c.imageTarget) EXPECT_EQ(Pixel(100, 100), 0u);
            DeleteMaskScreen();
            SetMaskReverse(0);
            SetDrawTarget(SCREEN_BACK);
            DeleteAllHandles(HandleType::Image, nullptr);
            DeleteAllHandles(HandleType::Mask, nullptr);
        }
    }
}

TEST_F(MaskDevice, BlendingUnderTheMaskMeetsTheTargetsPixels) {
    for (const PathCase& c : kPaths) {
        SCOPED_TRACE(c.name);
        SetUsePixelShaders(c.shaders);
        ASSERT_EQ(SelectTarget(c.imageTarget), 0);
        const int red = Solid(0xFF0000), blue = Solid(kBlue), circle = Circle();
        ASSERT_EQ(DrawImage(0, 0, blue, FALSE), 0);
        ASSERT_EQ(CreateMaskScreen(), 0);
        ASSERT_EQ(DrawMask(0, 0, circle, MASK_COPY), 0);
        // Two half-transparent draws: the second blends with the first, both with blue.
        ASSERT_EQ(SetBlendMode(BlendMode::Alpha, 128), 0);
        ASSERT_EQ(DrawImage(0, 0, red, FALSE), 0);
        ASSERT_EQ(PresentScreen(), 0);  // the first draw reaches the target
        ASSERT_EQ(DrawImage(0, 0, red, FALSE), 0);
        SetBlendMode(BlendMode::None, 0);
        const uint32_t once = (0x80u << 16) | 0x7F, twice = (0xC0u << 16) | 0x3F;
        EXPECT_LE(Difference(Pixel(32, 32), twice), 3) << std::hex << Pixel(32, 32) << " " << once;
        EXPECT_LE(Difference(Pixel(2, 2), kBlue), 2);
        DeleteMaskScreen();
        SetDrawTarget(SCREEN_BACK);
        DeleteAllHandles(HandleType::Image, nullptr);
        DeleteAllHandles(HandleType::Mask, nullptr);
    }
}

TEST_F(MaskDevice, StringsAreMaskedLikeImages) {
    ASSERT_EQ(SelectTarget(false), 0);
    const int blue = Solid(kBlue);
    ASSERT_EQ(DrawImage(0, 0, blue, FALSE), 0);
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_EQ(DrawMaskBox(0, 0, 32, kSize, 255), 0);
    // A row of block-ish characters across both halves, in white.
    for (int y = 0; y < kSize; y += 16) DrawFontString(0, y, "########", 0xFFFFFF);
    int whiteLeft = 0, whiteRight = 0;
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++) {
            const uint32_t p = Pixel(x, y);
            if (Difference(p, kBlue) > 2) (x < 32 ? whiteLeft : whiteRight)++;
        }
    EXPECT_GT(whiteLeft, 0);
    EXPECT_EQ(whiteRight, 0);
}

TEST_F(MaskDevice, TheMaskFollowsTheTargetAcrossSetDrawTarget) {
    // A mask made on the screen applies to an image target drawn afterwards, and the
    // screen keeps what it showed.
    ASSERT_EQ(SelectTarget(false), 0);
    const int blue = Solid(kBlue), green = Solid(kGreen), circle = Circle();
    ASSERT_EQ(DrawImage(0, 0, blue, FALSE), 0);
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_EQ(DrawMask(0, 0, circle, MASK_COPY), 0);
    ASSERT_EQ(DrawImage(0, 0, green, FALSE), 0);
    const int target = CreateDrawTargetImage(kSize, kSize);
    ASSERT_EQ(SetDrawTarget(target), 0);
    ASSERT_EQ(ClearDrawTarget(), 0);
    ASSERT_EQ(SetUseMaskScreen(0), 0);
    ASSERT_EQ(DrawImage(0, 0, blue, FALSE), 0);
    ASSERT_EQ(SetUseMaskScreen(1), 0);
    ASSERT_EQ(DrawImage(0, 0, green, FALSE), 0);
    EXPECT_LE(Difference(Pixel(32, 32), kGreen), 2);
    EXPECT_LE(Difference(Pixel(2, 2), kBlue), 2);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    EXPECT_LE(Difference(Pixel(32, 32), kGreen), 2);
    EXPECT_LE(Difference(Pixel(2, 2), kBlue), 2);
}

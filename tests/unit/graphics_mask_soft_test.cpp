// Masks on the software renderer, pixels read back: a draw shows only where the mask
// screen's bytes let it through (reversed: where they are 0), on the screen and on an
// image target; blending under the mask meets the target's own pixels; the pixels kept
// out are the target's as they were, and nothing reaches the device table.
#include "KrGraphics.h"
#include "KrGraphicsImage.h"
#include "KrGraphicsState.h"
#include "KrLibrary.h"
#include "KrLog.h"
#include "KrMask.h"
#include "KrSystem.h"
#include "KrWindow.h"
#include "GraphicsEnv.h"
#include "ImageTestSupport.h"
#include "LoggedTest.h"
#include "SoftRendererTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::FakeDevice;
using KorinTest::OwnedImage;

namespace {

constexpr uint32_t kBlue = 0x0000FF, kGreen = 0x00FF00, kRed = 0xFF0000;

class SoftMask : public KorinTest::SoftRendererTest {};

}  // namespace

TEST_F(SoftMask, TheMaskLetsTheDrawThroughWhereItsBytesSaySo) {
    for (bool imageTarget : {false, true}) {
        for (int reverse : {0, 1}) {
            SCOPED_TRACE(std::string(imageTarget ? "image target" : "screen") + (reverse ? ", reversed" : ""));
            const int target = imageTarget ? CreateDrawTargetImage(32, 32) : SCREEN_BACK;
            ASSERT_EQ(SetDrawTarget(target), 0);
            const int blue = Solid(kBlue), green = Solid(kGreen);
            ASSERT_EQ(DrawImage(0, 0, blue, 0), 0);
            ASSERT_EQ(CreateMaskScreen(), 0);
            ASSERT_EQ(DrawMaskBox(0, 0, 8, 16, 1), 0);  // the left half lets through
            ASSERT_EQ(SetMaskReverse(reverse), 0);
            ASSERT_EQ(DrawImage(0, 0, green, 0), 0);
            EXPECT_EQ(Pixel(2, 5), reverse ? kBlue : kGreen);
            EXPECT_EQ(Pixel(7, 15), reverse ? kBlue : kGreen);
            EXPECT_EQ(Pixel(8, 0), reverse ? kGreen : kBlue);
            EXPECT_EQ(Pixel(15, 15), reverse ? kGreen : kBlue);
            // Draws after SetUseMaskScreen(0) are not masked.
            ASSERT_EQ(SetUseMaskScreen(0), 0);
            ASSERT_EQ(DrawImage(0, 0, green, 0), 0);
            EXPECT_EQ(Pixel(12, 5), kGreen);
            ASSERT_EQ(DeleteMaskScreen(), 0);
            ASSERT_EQ(SetMaskReverse(0), 0);
            ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
            DeleteHandle(blue);
            DeleteHandle(green);
            if (imageTarget) DeleteHandle(target);
        }
    }
    EXPECT_TRUE(fake_->draws.empty());
    EXPECT_TRUE(fake_->live.empty());
}

TEST_F(SoftMask, BlendingUnderTheMaskMeetsTheTargetsPixels) {
    const int blue = Solid(kBlue), red = Solid(kRed);
    ASSERT_EQ(DrawImage(0, 0, blue, 0), 0);
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_EQ(DrawMaskBox(0, 0, 8, 16, 255), 0);
    ASSERT_EQ(SetBlendMode(BlendMode::Alpha, 128), 0);
    ASSERT_EQ(DrawImage(0, 0, red, 0), 0);
    ASSERT_EQ(DrawImage(0, 0, red, 0), 0);
    SetBlendMode(BlendMode::None, 0);
    const uint32_t twice = (0xC0u << 16) | 0x3F;
    EXPECT_LE(Difference(Pixel(3, 3), twice), 3);
    EXPECT_EQ(Pixel(12, 3), kBlue);
}

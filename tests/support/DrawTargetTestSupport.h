// DrawTargetTestSupport.h - reading back what the library drew, for the tests that run
// with the real device.
#pragma once

#include "KrBaseImage.h"
#include "KrGraphics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace KorinTest {

// The current draw target's pixels (0xRRGGBB, rows top down), read as the library reads
// its screen. Empty when the target cannot be locked.
inline std::vector<uint32_t> ReadDrawTarget(int x, int y, int w, int h) {
    std::vector<uint32_t> out;
    Korin::PixelImage view;
    Korin::GfxRect r = {x, y, x + w, y + h};
    EXPECT_EQ(Korin::LockDrawTarget(&r, 1, &view), 0);
    if (!view.Pixels) return out;
    for (int j = 0; j < view.Height; j++)
        for (int i = 0; i < view.Width; i++) out.push_back(Korin::GetPixelArgb(&view, i, j) & 0xFFFFFFu);
    Korin::UnlockDrawTarget();
    return out;
}

}  // namespace KorinTest

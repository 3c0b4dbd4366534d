// GraphicsEnv.h - the graphics system on the recording back end: the image handle
// types, the staging pools and a started state, for tests of image handles, textures
// and transfers, and the fixture that starts it with a log of its own. Pixels of
// textures and surfaces are read back from the fake.
#pragma once

#include "KrBaseImage.h"
#include "KrGraphicsImage.h"
#include "KrGraphicsRenderer.h"
#include "KrLog.h"
#include "KrSystem.h"
#include "GraphicsFake.h"
#include "ImageTestSupport.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace KorinTest {

class FakeGraphics : public FakeDevice {
public:
    explicit FakeGraphics(int extendedDevice = 0) {
        Korin::Screen = Korin::ScreenSettings{};
        Korin::Gfx.started = 1;
        Korin::Gfx.extendedDevice = extendedDevice;
        EXPECT_EQ(Korin::InitializeImageHandles(), 0);
        EXPECT_EQ(Korin::InitStagingPools(), 0);
    }
    ~FakeGraphics() {
        Korin::TerminateImageHandles();
        // A test that ended on the software renderer leaves its screens to stop.
        if (Korin::Gfx.renderer == Korin::RENDERER_SOFTWARE) Korin::StopSoftwareRenderer();
        Korin::FreeStagingPools();
        Korin::Gfx.started = 0;
    }
};

// The start-up the graphics tests share: a logged test (LoggedTest.h) with the graphics
// system started on the recording back end (gfx_) inside its leak check, so that what the
// graphics system makes and frees is checked too.
class GraphicsTest : public LoggedTest {
protected:
    explicit GraphicsTest(int extendedDevice = 0) : extendedDevice_(extendedDevice) {}
    void SetUp() override {
        LoggedTest::SetUp();
        gfx_ = std::make_unique<FakeGraphics>(extendedDevice_);
    }
    void TearDown() override {
        gfx_.reset();
        LoggedTest::TearDown();
    }

    std::unique_ptr<FakeGraphics> gfx_;

private:
    int extendedDevice_;
};

// A texel of a texture level (or of a surface) as stored, 32-bit formats.
inline uint32_t Texel(Korin::GfxObject object, int x, int y, int face = 0, int level = 0) {
    return FakePixel(static_cast<FakeObject*>(object), x, y, face, level);
}

// An ARGB8 image from a list of pixels, row by row.
inline void MakeArgbImage(Korin::PixelImage* image, int w, int h, const std::vector<uint32_t>& argb) {
    ASSERT_EQ(Korin::CreateArgb8Image(w, h, image), 0);
    for (int y = 0; y < h; y++)
        std::memcpy(image->Pixels + y * image->Pitch, argb.data() + static_cast<size_t>(y) * w, static_cast<size_t>(w) * 4);
}
inline void MakeXrgbImage(Korin::PixelImage* image, int w, int h, const std::vector<uint32_t>& rgb) {
    ASSERT_EQ(Korin::CreateXrgb8Image(w, h, image), 0);
    for (int y = 0; y < h; y++)
        std::memcpy(image->Pixels + y * image->Pitch, rgb.data() + static_cast<size_t>(y) * w, static_cast<size_t>(w) * 4);
}

}  // namespace KorinTest

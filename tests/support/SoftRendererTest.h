// SoftRendererTest.h - a fixture for tests of the software renderer through the graphics
// core: graphics started on a fake device table whose start-up chooses software
// rendering, windowed, the log in a fresh folder; pixels read back from the draw target.
#pragma once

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
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace KorinTest {

using namespace Korin;

class SoftRendererTest : public LeakCheckedTest {
protected:
    void SetUp() override {
        // Counted before anything is started, unlike in LoggedTest, so blocks that the log or
        // graphics leave live after TearDown fail the test too.
        LeakCheckedTest::SetUp();
        KrSysLoadLibraries();
        SetLogFolderPath(dir_.path().c_str());
        LogStart();
        SetVSyncWait(0);
        // Back to defaults, so no screen setting of an earlier test reaches this start-up.
        Screen = ScreenSettings{};
        WindowState.WindowMode = 1;
        fake_ = std::make_unique<FakeDevice>();
        fake_->table().Startup = [] { return static_cast<int>(GFX_STARTUP_SOFTWARE); };
        ASSERT_EQ(InitializeGraphics(), 0);
        ASSERT_EQ(Gfx.renderer, RENDERER_SOFTWARE);
        ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
        fake_->ClearLog();
    }
    void TearDown() override {
        // Graphics ends while the fake device it was started on still exists; the leak check comes
        // last, after both are gone.
        TerminateGraphics();
        fake_.reset();
        WindowState.WindowMode = 0;
        SetVSyncWait(1);
        SetLogFolderPath("");
        LeakCheckedTest::TearDown();
    }
    static int Solid(uint32_t rgb) {
        OwnedImage image;
        MakeArgbImage(image.get(), 16, 16, std::vector<uint32_t>(256, 0xFF000000u | rgb));
        return CreateImageFromPixelImage(image.get());
    }
    // Locks a 1 x 1 rectangle, so the wanted pixel is (0, 0) of the view. Colours have their top
    // byte cleared, so 0xDEADBEEF, returned when the lock fails, equals none of them.
    static uint32_t Pixel(int x, int y) {
        PixelImage view;
        GfxRect r = {x, y, x + 1, y + 1};
        if (LockDrawTarget(&r, 1, &view) != 0) return 0xDEADBEEF;
        const uint32_t v = GetPixelArgb(&view, 0, 0) & 0xFFFFFFu;
        UnlockDrawTarget();
        return v;
    }
    // The largest gap in a single channel, not the sum; bits 24 to 31 are ignored. 0x102030
    // against 0x12202B differs by 5, 0 and 2 from the low byte up, so the result is 5.
    static int Difference(uint32_t a, uint32_t b) {
        int worst = 0;
        for (int s = 0; s < 24; s += 8) {
            const int d = static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF);
            if ((d < 0 ? -d : d) > worst) worst = d < 0 ? -d : d;
        }
        return worst;
    }
    std::unique_ptr<FakeDevice> fake_;
    TempDir dir_;
};

}  // namespace KorinTest

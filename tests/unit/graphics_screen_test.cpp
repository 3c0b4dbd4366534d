// The full-screen display-mode choice over the display-mode list the device layer
// gives: the host layer lists the modes a test hands it (the Windows layer lists the
// real ones, so the cases run on the host only).
#include "ImageTestSupport.h"
#include "KrGraphics.h"
#include "KrGraphicsDevice.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Korin;

namespace {

class ScreenModes : public KorinTest::LeakCheckedTest {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "the Windows device layer lists the real display modes";
#endif
        KorinTest::LeakCheckedTest::SetUp();
        Screen = ScreenSettings{};
        FreeDisplayModeList();
    }
    void TearDown() override {
#ifndef _WIN32
        SetHostDisplayModes(nullptr, 0);
        FreeDisplayModeList();
        Screen = ScreenSettings{};
        KorinTest::LeakCheckedTest::TearDown();
#endif
    }
};

}  // namespace

#ifndef _WIN32
// A long list (more modes than a fixed array of a few hundred would hold) with the modes
// that matter near its end; the desktop of the host layer is 1024 x 768 at 32 bits.
TEST_F(ScreenModes, TheChoiceSearchesTheWholeList) {
    std::vector<DisplayModeInfo> modes;
    for (int i = 0; i < 700; i++) modes.push_back({320 + i % 50, 200 + i % 40, i % 2 ? 16 : 32, 60});
    modes[560] = {800, 600, 32, 75};
    modes[600] = {2048, 1536, 16, 60};
    modes[650] = {1920, 1440, 32, 60};
    SetHostDisplayModes(modes.data(), static_cast<int>(modes.size()));
    ASSERT_EQ(CountDisplayModes(), 700);

    const struct Case {
        const char* name;
        int requested, width, height, depth, rate;
        DisplayModeInfo want;
        int wantScaling;
    } cases[] = {
        {"exact mode listed late", FS_EXACT, 800, 600, 32, 0, {800, 600, 32, 75}, FS_EXACT},
        {"exact mode with its rate", FS_EXACT, 800, 600, 32, 75, {800, 600, 32, 75}, FS_EXACT},
        {"exact mode missing: the desktop", FS_EXACT, 800, 600, 32, 85, {1024, 768, 32, 85}, FS_DESKTOP},
        {"desktop too small: the largest of the depth", FS_DESKTOP, 1600, 1200, 32, 0, {1920, 1440, 32, 60},
         FS_LARGEST},
        {"largest 16-bit mode", FS_LARGEST, 640, 480, 16, 0, {2048, 1536, 16, 60}, FS_LARGEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen.width = c.width, Screen.height = c.height, Screen.colorBitDepth = c.depth, Screen.refreshRate = c.rate;
        int scaling = c.requested;
        const DisplayModeInfo m = ChooseScreenDisplayMode(&scaling);
        EXPECT_EQ(m.Width, c.want.Width);
        EXPECT_EQ(m.Height, c.want.Height);
        EXPECT_EQ(m.ColorBitDepth, c.want.ColorBitDepth);
        EXPECT_EQ(m.RefreshRate, c.want.RefreshRate);
        EXPECT_EQ(scaling, c.wantScaling);
    }
}

TEST_F(ScreenModes, AnEmptyListGivesNoMode) {
    Screen.width = 4096, Screen.height = 4096;  // larger than the desktop: FS_LARGEST
    int scaling = FS_DESKTOP;
    const DisplayModeInfo m = ChooseScreenDisplayMode(&scaling);
    EXPECT_EQ(m.Width, -1);
    EXPECT_EQ(m.Height, -1);
    EXPECT_EQ(scaling, FS_LARGEST);
    EXPECT_EQ(CountDisplayModes(), 0);
    EXPECT_EQ(DescribeDisplayMode(0).Width, -1);
}
#endif

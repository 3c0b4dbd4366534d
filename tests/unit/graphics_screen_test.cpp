// The neutral half of the screen: which renderer start-up ends with, which display mode
// a full-screen program gets (and the scaling mode the search ends in), also over the
// whole list the back end gives, where the screen is letterboxed on the display, the
// display-mode queries and the state that the vertical-blank functions leave.
#include "KrGraphics.h"
#include "KrGraphicsDevice.h"
#include "KrMemory.h"
#include "KrTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Korin;

namespace {

// The screen settings and graphics state are process-wide; each test starts from zero
// and leaves them as it found them.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedScreen_ = Screen;
        savedGfx_ = Gfx;
        Screen = ScreenSettings{};
        Gfx = GraphicsState{};
    }
    void TearDown() override {
        Screen = savedScreen_;
        Gfx = savedGfx_;
    }

private:
    ScreenSettings savedScreen_{};
    GraphicsState savedGfx_{};
};

constexpr int kAnyRate = -100;  // the case does not care about the refresh rate

struct ModeCase {
    const char* name;
    int width, height, depth, rate;  // screen settings (0: the defaults)
    int scaling;                     // requested scaling mode
    int desktopWidth, desktopHeight, desktopBits;
    DisplayModeInfo expected;  // RefreshRate kAnyRate: not checked
    int expectedScaling;
};

// EnumDisplaySettings order: sizes are not sorted by area, and equal sizes come with
// several depths and rates.
const std::vector<DisplayModeInfo> kModes = {
    {640, 480, 16, 60},    // 0
    {640, 480, 32, 60},    // 1
    {640, 480, 32, 75},    // 2
    {800, 600, 16, 60},    // 3
    {1024, 768, 16, 75},   // 4
    {1920, 1080, 32, 60},  // 5
    {1280, 1024, 32, 60},  // 6
    {1920, 1080, 32, 75},  // 7
    {800, 600, 16, 85},    // 8
};

void ExpectMode(const DisplayModeInfo& got, const DisplayModeInfo& want) {
    EXPECT_EQ(got.Width, want.Width);
    EXPECT_EQ(got.Height, want.Height);
    EXPECT_EQ(got.ColorBitDepth, want.ColorBitDepth);
    if (want.RefreshRate != kAnyRate) {
        EXPECT_EQ(got.RefreshRate, want.RefreshRate);
    }
}

void RunModeCases(const std::vector<DisplayModeInfo>& modes, const std::vector<ModeCase>& cases) {
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Screen.width = c.width, Screen.height = c.height;
        Screen.colorBitDepth = c.depth, Screen.refreshRate = c.rate;
        int scaling = c.scaling;
        DisplayModeInfo got = ChooseFullScreenMode(modes.empty() ? nullptr : modes.data(), static_cast<int>(modes.size()),
                                                   c.desktopWidth, c.desktopHeight, c.desktopBits, &scaling);
        ExpectMode(got, c.expected);
        EXPECT_EQ(scaling, c.expectedScaling);
    }
}

}  // namespace

TEST_F(ScreenTest, ExactModeIsTheFirstListedModeOfTheScreensSizeDepthAndRate) {
    RunModeCases(kModes, {
        {"16-bit, any rate", 640, 480, 16, 0, FS_EXACT, 1920, 1080, 32, kModes[0], FS_EXACT},
        {"32-bit, any rate: the first of two rates", 640, 480, 32, 0, FS_EXACT, 1920, 1080, 32, kModes[1], FS_EXACT},
        {"32-bit at 75 Hz: the later mode with that rate", 640, 480, 32, 75, FS_EXACT, 1920, 1080, 32, kModes[2],
         FS_EXACT},
        {"unset size and depth mean 640 x 480 at 16 bits", 0, 0, 0, 0, FS_EXACT, 1920, 1080, 32, kModes[0], FS_EXACT},
        {"16-bit at 85 Hz", 800, 600, 16, 85, FS_EXACT, 1920, 1080, 32, kModes[8], FS_EXACT},
    });
}

TEST_F(ScreenTest, ExactWithoutAMatchingModeFallsBackToTheDesktopThenToTheLargestMode) {
    const DisplayModeInfo desktop{1920, 1080, 32, kAnyRate};
    RunModeCases(kModes, {
        {"size listed only at another depth", 800, 600, 32, 0, FS_EXACT, 1920, 1080, 32, desktop, FS_DESKTOP},
        {"size and depth listed only at another rate", 640, 480, 16, 75, FS_EXACT, 1920, 1080, 32, desktop,
         FS_DESKTOP},
        {"size not listed", 1000, 700, 16, 0, FS_EXACT, 1920, 1080, 32, desktop, FS_DESKTOP},
        {"size not listed, desktop smaller than the screen", 1000, 700, 16, 0, FS_EXACT, 800, 600, 16, kModes[4],
         FS_LARGEST},
    });
}

TEST_F(ScreenTest, DesktopModeUsesTheDesktopWhenItHoldsTheScreenInBothDirections) {
    RunModeCases(kModes, {
        {"larger desktop, even with an exact mode listed", 640, 480, 16, 0, FS_DESKTOP, 1280, 1024, 32,
         {1280, 1024, 32, kAnyRate}, FS_DESKTOP},
        {"desktop of exactly the screen size", 1024, 768, 32, 0, FS_DESKTOP, 1024, 768, 16,
         {1024, 768, 16, kAnyRate}, FS_DESKTOP},
        {"desktop wide enough but not high enough", 800, 600, 16, 0, FS_DESKTOP, 1024, 576, 32, kModes[4],
         FS_LARGEST},
        {"desktop high enough but not wide enough", 800, 600, 16, 0, FS_DESKTOP, 768, 1024, 32, kModes[4],
         FS_LARGEST},
    });
}

TEST_F(ScreenTest, LargestModeTakesTheLargestAreaOfTheScreensDepthThen32BitsThenAnyDepth) {
    RunModeCases(kModes, {
        {"32-bit, any rate: equal areas keep the first", 640, 480, 32, 0, FS_LARGEST, 0, 0, 0, kModes[5],
         FS_LARGEST},
        {"32-bit at 75 Hz", 640, 480, 32, 75, FS_LARGEST, 0, 0, 0, kModes[7], FS_LARGEST},
        {"16-bit, any rate", 640, 480, 16, 0, FS_LARGEST, 0, 0, 0, kModes[4], FS_LARGEST},
        {"16-bit at 85 Hz: only the smaller mode has that rate", 640, 480, 16, 85, FS_LARGEST, 0, 0, 0, kModes[8],
         FS_LARGEST},
        {"16-bit at a rate no 16-bit mode has: largest 32-bit mode at any rate", 640, 480, 16, 100, FS_LARGEST, 0, 0,
         0, kModes[5], FS_LARGEST},
        {"8-bit screen: no mode of that depth", 640, 480, 8, 0, FS_LARGEST, 0, 0, 0, kModes[5], FS_LARGEST},
    });
}

TEST_F(ScreenTest, LargestModeComparesAreaNotWidthOrHeight) {
    const std::vector<DisplayModeInfo> modes = {
        {1600, 600, 32, 60},  // widest, 960000
        {1024, 900, 32, 60},  // tallest, 921600
        {1152, 864, 32, 60},  // largest area, 995328
        {1280, 720, 32, 60},
    };
    RunModeCases(modes, {{"", 640, 480, 32, 0, FS_LARGEST, 0, 0, 0, modes[2], FS_LARGEST}});
}

TEST_F(ScreenTest, LargestModeWithout32BitModesTakesTheLargestOfAll) {
    const std::vector<DisplayModeInfo> modes = {{800, 600, 16, 60}, {1024, 768, 16, 60}, {1024, 768, 24, 60}};
    RunModeCases(modes, {
        {"32-bit screen on a 16-bit-only list: ties keep the first", 640, 480, 32, 0, FS_LARGEST, 0, 0, 0, modes[1],
         FS_LARGEST},
    });
}

TEST_F(ScreenTest, EmptyModeListGivesMinusOneUnlessTheDesktopIsUsed) {
    const DisplayModeInfo none{-1, -1, -1, -1};
    RunModeCases({}, {
        {"exact", 640, 480, 16, 0, FS_EXACT, 320, 240, 16, none, FS_LARGEST},
        {"largest", 640, 480, 16, 0, FS_LARGEST, 1920, 1080, 32, none, FS_LARGEST},
        {"desktop large enough needs no list", 640, 480, 16, 0, FS_DESKTOP, 1920, 1080, 32,
         {1920, 1080, 32, kAnyRate}, FS_DESKTOP},
        {"exact falls to a large enough desktop", 640, 480, 16, 0, FS_EXACT, 1920, 1080, 32,
         {1920, 1080, 32, kAnyRate}, FS_DESKTOP},
    });
}

TEST_F(ScreenTest, LetterboxKeepsTheAspectAndCentresWithIntegerDivisions) {
    struct Case {
        const char* name;
        int displayWidth, displayHeight, screenWidth, screenHeight;
        GfxRect expected;
    };
    const Case cases[] = {
        {"4:3 on 16:9: bars left and right", 1920, 1080, 640, 480, {240, 0, 1680, 1080}},
        {"4:3 on 5:4: bars above and below", 1280, 1024, 640, 480, {0, 32, 1280, 992}},
        {"same aspect fills the display", 1024, 768, 800, 600, {0, 0, 1024, 768}},
        {"same size", 640, 480, 640, 480, {0, 0, 640, 480}},
        {"portrait screen", 1920, 1080, 480, 640, {555, 0, 1365, 1080}},
        {"screen larger than the display is scaled down", 1280, 720, 1920, 1080, {0, 0, 1280, 720}},
        {"odd side space rounds the left edge down", 1366, 768, 640, 480, {171, 0, 1195, 768}},
        {"odd top space rounds the top edge down", 1280, 1023, 1920, 1080, {0, 151, 1280, 871}},
        {"scaled width truncated", 1366, 767, 800, 600, {172, 0, 1194, 767}},
        {"scaled height truncated", 1023, 1000, 800, 600, {0, 116, 1023, 883}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GfxRect r = ComputeLetterbox(c.displayWidth, c.displayHeight, c.screenWidth, c.screenHeight);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

TEST_F(ScreenTest, DescribeDisplayModeOutsideTheListGivesMinusOne) {
    const int count = CountDisplayModes();
    ASSERT_GE(count, 0);
    for (int index : {-1, count, count + 1}) {
        SCOPED_TRACE(index);
        DisplayModeInfo m = DescribeDisplayMode(index);
        EXPECT_EQ(m.Width, -1);
        EXPECT_EQ(m.Height, -1);
        EXPECT_EQ(m.ColorBitDepth, -1);
        EXPECT_EQ(m.RefreshRate, -1);
    }
    for (int i = 0; i < count; i++) {
        SCOPED_TRACE(i);
        EXPECT_GT(DescribeDisplayMode(i).ColorBitDepth, 15);
    }
    FreeDisplayModeList();
}

// Without a device there is no way to wait for the blank: the calls go to the
// no-device table.
TEST_F(ScreenTest, VBlankPeriodIsUnknownWhenTheBlankCannotBeWaitedFor) {
    Gfx.vsyncPeriodUs = 16666;  // from an earlier device
    MeasureVBlankPeriod();
    EXPECT_EQ(Gfx.vsyncPeriodUs, -1);
}

TEST_F(ScreenTest, SoftwareVBlankWaitRecordsTheTimeOfTheBlank) {
    InitializeTimeCounters();
    for (int period : {-1, 16666}) {
        SCOPED_TRACE(period);
        Gfx.vsyncPeriodUs = period;
        // The last blank lies a second back, so the wait goes straight to the blank.
        const int64_t before = GetTimeUs();
        ASSERT_GT(before, 1000000);
        Gfx.lastVBlankTimeUs = before - 1000000;
        SoftwareVBlankWait();
        const int64_t after = GetTimeUs();
        EXPECT_GE(Gfx.lastVBlankTimeUs, before);
        EXPECT_LE(Gfx.lastVBlankTimeUs, after);
        EXPECT_EQ(Gfx.vsyncPeriodUs, period);
    }
}

// The device takes its mode from the list the back end gives, all of it: a long list
// (more modes than a fixed array of a few hundred would hold) with the modes that matter
// near its end, from a table that lists them with a 1024 x 768 32-bit desktop.
namespace {
std::vector<DisplayModeInfo> g_listedModes;
}  // namespace

TEST_F(ScreenTest, TheDevicesChoiceSearchesTheWholeModeList) {
    g_listedModes.clear();
    for (int i = 0; i < 700; i++) g_listedModes.push_back({320 + i % 50, 200 + i % 40, i % 2 ? 16 : 32, 60});
    g_listedModes[560] = {800, 600, 32, 75};
    g_listedModes[600] = {2048, 1536, 16, 60};
    g_listedModes[650] = {1920, 1440, 32, 60};
    GraphicsBackend lister = *NoGraphicsDevice();
    lister.EnumDisplayModes = [](DisplayModeInfo* out, int capacity) {
        const int n = static_cast<int>(g_listedModes.size());
        if (!out) return n;
        const int copied = n < capacity ? n : capacity;
        for (int i = 0; i < copied; i++) out[i] = g_listedModes[static_cast<size_t>(i)];
        return copied;
    };
    FreeDisplayModeList();
    SetGraphicsBackendForTest(&lister);
    EXPECT_EQ(CountDisplayModes(), 700);
    const std::vector<ModeCase> cases = {
        {"exact mode listed late", 800, 600, 32, 0, FS_EXACT, 0, 0, 0, {800, 600, 32, 75}, FS_EXACT},
        {"exact mode with its rate", 800, 600, 32, 75, FS_EXACT, 0, 0, 0, {800, 600, 32, 75}, FS_EXACT},
        {"exact mode missing: the desktop", 800, 600, 32, 85, FS_EXACT, 0, 0, 0, {1024, 768, 32, 85}, FS_DESKTOP},
        {"desktop too small: the largest of the depth", 1600, 1200, 32, 0, FS_DESKTOP, 0, 0, 0, {1920, 1440, 32, 60},
         FS_LARGEST},
        {"largest 16-bit mode", 640, 480, 16, 0, FS_LARGEST, 0, 0, 0, {2048, 1536, 16, 60}, FS_LARGEST},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Screen.width = c.width, Screen.height = c.height;
        Screen.colorBitDepth = c.depth, Screen.refreshRate = c.rate;
        int scaling = c.scaling;
        ExpectMode(ChooseScreenDisplayMode(&scaling), c.expected);
        EXPECT_EQ(scaling, c.expectedScaling);
    }
    SetGraphicsBackendForTest(nullptr);
    FreeDisplayModeList();
}

namespace {

// A back end that does nothing but count: its start-ups, shutdowns, presents and the
// render states sent to it, with the result its Startup gives.
struct CountingBackend {
    static int startupResult, startups, shutdowns, presents, statesSent;
    GraphicsBackend table = *NoGraphicsDevice();
    explicit CountingBackend(int result) {
        startupResult = result;
        startups = shutdowns = presents = statesSent = 0;
        table.Startup = [] { return startups++, startupResult; };
        table.Shutdown = [] { shutdowns++; };
        table.Present = [] { return presents++, 0; };
        table.SetRenderState = [](uint32_t, uint32_t) { statesSent++; };
    }
};
int CountingBackend::startupResult, CountingBackend::startups, CountingBackend::shutdowns, CountingBackend::presents,
    CountingBackend::statesSent;

}  // namespace

// Start-up ends with the device the back end made, without one where the platform makes
// none, and fails (leaving nothing to shut down) when the device cannot be made.
TEST_F(ScreenTest, StartUpTakesTheDeviceTheBackEndMakes) {
    const int blocks = MemBlockCount();
    const struct {
        const char* name;
        int startup;
        int result, canDraw, statesSent, shutdowns;
    } cases[] = {
        {"device", GFX_STARTUP_DEVICE, 0, 1, 1, 1},
        {"no device on this platform", GFX_STARTUP_NO_DEVICE, 0, 0, 0, 1},
        {"device failed", GFX_STARTUP_FAILED, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingBackend backend(c.startup);
        SetGraphicsBackendForTest(&backend.table);
        EXPECT_EQ(InitializeGraphics(), c.result);
        EXPECT_EQ(CountingBackend::startups, 1);
        EXPECT_EQ(GraphicsCanDraw(), c.canDraw);
        EXPECT_EQ(CountingBackend::statesSent > 0, c.statesSent != 0) << "the initial device state";
        // Without a device the calls that need one refuse, and nothing reaches the table.
        EXPECT_EQ(PresentScreen(), c.canDraw ? 0 : -1);
        EXPECT_EQ(CountingBackend::presents, c.canDraw);
        TerminateGraphics();
        EXPECT_EQ(CountingBackend::shutdowns, c.shutdowns);
        EXPECT_EQ(Gfx.renderer, RENDERER_NONE);
        SetGraphicsBackendForTest(nullptr);
        EXPECT_EQ(MemBlockCount(), blocks) << "tracked blocks left live";
    }
}

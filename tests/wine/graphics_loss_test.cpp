// Device loss forced on the real Direct3D 9 device, the plain one or the extended one
// (KORIN_LOSS_DEVICE=plain or extended): a loss that the device check reports and a
// present that fails on a lost device both rebuild the device, with the lost and
// restored callbacks once each; images, the default font, the mask screen and image
// targets draw the same picture afterwards, an image target's old pixels are black; a
// rebuild that finds no device goes on in software (masks included) and the device is
// tried again at each check until it is back.
#include <windows.h>

#include "Korin.h"
#include "KrBaseImage.h"
#include "KrGraphics.h"
#include "KrHandle.h"
#include "KrLibraryHooks.h"
#include "KrLog.h"
#include "LibrarySuite.h"
#include "TestSupport.h"
#include "Windows/KrGraphicsD3D9.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Korin;

namespace {

bool g_extended = true;
int g_lost = 0, g_restored = 0;
int g_restoredCouldDraw = 0;  // the device could draw when the restored callback ran

class DeviceLoss : public KorinTest::LibrarySuite {
protected:
    static void SetUpTestSuite() {
        const char* kind = std::getenv("KORIN_LOSS_DEVICE");
        g_extended = !(kind && std::strcmp(kind, "plain") == 0);
        // Without "Direct3DCreate9Ex" the library makes the plain device.
        if (!g_extended) D3D9Counters.failCreate9Ex = 1;
        StartLibrary();
        SetDeviceLostCallback([](void* user) { ++*static_cast<int*>(user); }, &g_lost);
        SetDeviceRestoredCallback(
            [](void* user) {
                ++*static_cast<int*>(user);
                g_restoredCouldDraw = GraphicsCanDraw();
            },
            &g_restored);
    }
    static void TearDownTestSuite() {
        SetDeviceLostCallback(nullptr, nullptr);
        SetDeviceRestoredCallback(nullptr, nullptr);
        StopLibrary();
    }
    void SetUp() override {
        ASSERT_EQ(Gfx.extendedDevice, g_extended ? 1 : 0);
        g_lost = g_restored = g_restoredCouldDraw = 0;
        sheet_ = LoadImageHandle((KorinTest::FixtureDir() + "/graphics/sheet.bmp").c_str());
        blue_ = Solid(0x0000FF);
        green_ = Solid(0x00FF00);
        target_ = CreateDrawTargetImage(48, 48);
        ASSERT_GE(sheet_, 0);
        ASSERT_GE(blue_, 0);
        ASSERT_GE(target_, 0);
        // A disc of radius 20 around (32, 32) on the mask screen, moved to x 300.
        std::vector<unsigned char> bytes(64 * 64);
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) bytes[y * 64 + x] = (x - 32) * (x - 32) + (y - 32) * (y - 32) <= 400;
        const int circle = MakeMask(64, 64);
        ASSERT_GE(circle, 0);
        SetMaskData(circle, 0, 0, 64, 64, bytes.data(), 64);
        ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
        ASSERT_EQ(CreateMaskScreen(), 0);
        ASSERT_EQ(DrawMask(300, 0, circle, MASK_COPY), 0);
        ASSERT_EQ(SetUseMaskScreen(0), 0);
    }
    void TearDown() override {
        D3D9Counters.failCreateDevice = 0;
        D3D9Counters.reportDeviceLost = 0;
        D3D9Counters.presentLost = 0;
        DeleteMaskScreen();
        SetDrawTarget(SCREEN_BACK);
        DeleteAllHandles(HandleType::Image, nullptr);
        DeleteAllHandles(HandleType::Mask, nullptr);
    }
    static int Solid(uint32_t rgb) {
        PixelImage image;
        if (CreateXrgb8Image(64, 64, &image) != 0) return -1;
        FillPixelImage(&image, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
        const int handle = CreateImageFromPixelImage(&image, nullptr);
        ReleasePixelImage(&image);
        return handle;
    }
    // The picture: the sheet, the image target drawn into and shown, a string, and green
    // through the mask's disc over blue; read back as 0xRRGGBB.
    std::vector<uint32_t> Scene() {
        std::vector<uint32_t> out;
        if (SetDrawTarget(target_) != 0) return out;
        DrawImage(-8, -8, green_, FALSE);
        DrawImage(16, 16, sheet_, TRUE);
        SetDrawTarget(SCREEN_BACK);
        ClearDrawTarget();
        DrawImage(0, 0, sheet_, TRUE);
        DrawImage(100, 0, target_, FALSE);
        DrawFontString(0, 100, "Korin 123", 0xFFFFFF);
        DrawImage(300, 0, blue_, FALSE);
        SetUseMaskScreen(1);
        DrawImage(300, 0, green_, FALSE);
        SetUseMaskScreen(0);
        return Read(0, 0, 400, 130);
    }
    static std::vector<uint32_t> Read(int x, int y, int w, int h) {
        std::vector<uint32_t> out;
        PixelImage view;
        GfxRect r = {x, y, x + w, y + h};
        if (LockDrawTarget(&r, 1, &view) != 0) return out;
        for (int j = 0; j < view.Height; j++)
            for (int i = 0; i < view.Width; i++) out.push_back(GetPixelArgb(&view, i, j) & 0xFFFFFF);
        UnlockDrawTarget();
        return out;
    }
    // The number of pixels further apart than 2 in a channel (-1 for different sizes).
    static int Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        if (a.size() != b.size()) return -1;
        int n = 0;
        for (size_t i = 0; i < a.size(); i++)
            for (int s = 0; s < 24; s += 8)
                if (std::abs(static_cast<int>((a[i] >> s) & 0xFF) - static_cast<int>((b[i] >> s) & 0xFF)) > 2) {
                    n++;
                    break;
                }
        return n;
    }
    int sheet_ = -1, blue_ = -1, green_ = -1, target_ = -1;
};

}  // namespace

TEST_F(DeviceLoss, ALossBringsImagesFontsMasksAndTargetsBack) {
    const struct {
        const char* name;
        int* counter;  // the injection that makes the device lost
        int (*notice)();
    } losses[] = {
        {"the device check", &D3D9Counters.reportDeviceLost, [] { return GraphicsCheckDevice(); }},
        {"a failed present", &D3D9Counters.presentLost, [] { return PresentScreen() == -1 ? 0 : -1; }},
    };
    for (const auto& loss : losses) {
        SCOPED_TRACE(loss.name);
        g_lost = g_restored = g_restoredCouldDraw = 0;
        const std::vector<uint32_t> before = Scene();
        ASSERT_EQ(before.size(), 400u * 130u);
        // Something other than black, so that a blank screen cannot pass.
        EXPECT_NE(before[35 * 400 + 332], 0u);
        // Not lost yet: nothing happens.
        EXPECT_EQ(GraphicsCheckDevice(), 0);
        EXPECT_EQ(g_lost, 0);

        *loss.counter = 1;
        EXPECT_EQ(loss.notice(), 0);
        EXPECT_EQ(g_lost, 1);
        EXPECT_EQ(g_restored, 1);
        EXPECT_EQ(g_restoredCouldDraw, 1);
        EXPECT_TRUE(GraphicsCanDraw());
        EXPECT_EQ(Gfx.extendedDevice, g_extended ? 1 : 0);
        EXPECT_EQ(GetPixelShadersUsable(), 1);
        // The image target's pixels went with the old device: it is black now.
        ASSERT_EQ(SetDrawTarget(target_), 0);
        EXPECT_EQ(Read(20, 20, 1, 1), std::vector<uint32_t>{0u});
        ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
        EXPECT_EQ(Differences(Scene(), before), 0);
    }
}

TEST_F(DeviceLoss, ARebuildThatFindsNoDeviceGoesOnInSoftwareAndTriesTheDeviceAgain) {
    const std::vector<uint32_t> before = Scene();
    const ScreenSettings settings = Screen;
    D3D9Counters.failCreateDevice = 1000;
    D3D9Counters.reportDeviceLost = 1;
    EXPECT_EQ(GraphicsCheckDevice(), 0);
    EXPECT_EQ(IsSoftwareRendering(), 1);
    EXPECT_EQ(g_lost, 1);
    EXPECT_EQ(g_restored, 1);
    // In software the images and the mask draw as on the device (text is not drawn in
    // software): the disc of green in blue at x 300.
    const std::vector<uint32_t> soft = Scene();
    ASSERT_EQ(soft.size(), before.size());
    std::vector<uint32_t> softDisc, deviceDisc;
    for (int y = 0; y < 64; y++)
        for (int x = 300; x < 364; x++) {
            softDisc.push_back(soft[static_cast<size_t>(y) * 400 + x]);
            deviceDisc.push_back(before[static_cast<size_t>(y) * 400 + x]);
        }
    EXPECT_EQ(Differences(softDisc, deviceDisc), 0);
    // Each device check tries the device again; while it still fails, software goes on.
    EXPECT_EQ(GraphicsCheckDevice(), 0);
    EXPECT_EQ(IsSoftwareRendering(), 1);

    D3D9Counters.failCreateDevice = 0;
    Screen = settings;
    ForgetExtendedDeviceFailure();  // the failed extended creations made it skip that kind
    ASSERT_EQ(GraphicsCheckDevice(), 0);
    EXPECT_EQ(IsSoftwareRendering(), 0);
    EXPECT_EQ(Gfx.extendedDevice, g_extended ? 1 : 0);
    // Every rebuild was announced before and after.
    EXPECT_EQ(g_lost, g_restored);
    EXPECT_EQ(Differences(Scene(), before), 0);
}

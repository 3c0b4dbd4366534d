// The software renderer against the Direct3D path, under Wine: every draw call, with
// every public blend mode, for an opaque draw, an image with a transparent colour and an
// image with alpha, each in white and in a coloured brightness, drawn over a gradient
// (and the calls that sample between texels with bilinear filtering too);
// the same scenes are drawn once on the device and once in software (the images come
// back through a rebuild) and must match within 2 per channel (filtered deformed images
// within 4, see below). Blend images of every type at several ratios (and wipes with a
// hard and a soft edge) meet each kind of image the same way on both. Strings of every
// font kind, drawn from the device's glyph textures and from the memory cache, match
// within 2 as well.
#include <windows.h>

#include "Korin.h"
#include "KrBaseImage.h"
#include "KrGraphics.h"
#include "KrHandle.h"
#include "KrLog.h"
#include "DrawTargetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Korin;

namespace {

constexpr int kCell = 40;
constexpr int kColumns = 640 / kCell, kRows = 480 / kCell;

const BlendMode kModes[] = {
    BlendMode::None,        BlendMode::Alpha,         BlendMode::Add,          BlendMode::Subtract,
    BlendMode::Multiply,    BlendMode::AddStep,       BlendMode::KeepDest,     BlendMode::InvertDest,
    BlendMode::InvertSource, BlendMode::MultiplyAlpha, BlendMode::AlphaBright4, BlendMode::AddBright4,
    BlendMode::CopySource,  BlendMode::AddAttenuate,  BlendMode::PremulAlpha,  BlendMode::PremulAdd,
    BlendMode::PremulSubtract,
};

const char* const kCalls[] = {"DrawImage",     "DrawImageF",    "DrawExtendImage", "DrawExtendImageF",
                              "DrawTurnImage", "DrawTurnImageF", "DrawModiImage",  "DrawModiImageF",
                              "DrawRectImage"};
const char* const kKinds[] = {"opaque", "transparent colour", "alpha"};

struct Case {
    int call, mode, kind, bright;
    int bilinear = 0;
    int blendType = -1, ratio = 0, border = 1;  // the blend image's settings (-1: none)
    std::string Name() const {
        std::string blend;
        if (blendType >= 0)
            blend = " blend type " + std::to_string(blendType) + " ratio " + std::to_string(ratio) + " border " +
                    std::to_string(border);
        return std::string(kCalls[call]) + " mode " + std::to_string(static_cast<int>(kModes[mode])) + " " +
               kKinds[kind] + (bright ? " coloured" : " white") + (bilinear ? " bilinear" : "") + blend;
    }
};

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (int call = 0; call < 9; call++)
        for (int mode = 0; mode < 17; mode++)
            for (int kind = 0; kind < 3; kind++)
                for (int bright = 0; bright < 2; bright++) cases.push_back(Case{call, mode, kind, bright});
    // Bilinear filtering where it samples between texels: float positions, stretching,
    // deforming; with the modes that blend differently.
    for (int call : {1, 3, 7})
        for (int mode : {0, 1, 2, 3})
            for (int kind = 0; kind < 3; kind++)
                for (int bright = 0; bright < 2; bright++) cases.push_back(Case{call, mode, kind, bright, 1});
    // Blend images: every type at its ratio's ends and between, wipes with a hard and a
    // soft edge, unscaled, stretched and through a rectangle, opaque and blended.
    struct BlendSetting {
        int type, border;
    };
    for (const BlendSetting b : {BlendSetting{0, 1}, BlendSetting{1, 1}, BlendSetting{1, 40}, BlendSetting{1, 100},
                                 BlendSetting{1, 255}, BlendSetting{2, 1}})
        for (int ratio : {0, 90, 160, 255})
            for (int call : {0, 2, 8})
                for (int mode : {0, 1})
                    for (int kind = 0; kind < 3; kind++) {
                        Case c{call, mode, kind, mode};
                        c.blendType = b.type, c.ratio = ratio, c.border = b.border;
                        cases.push_back(c);
                    }
    return cases;
}

int FromPixels(int w, int h, const std::vector<uint32_t>& argb, bool alpha) {
    PixelImage image{};
    if (alpha ? CreateArgb8Image(w, h, &image) : CreateXrgb8Image(w, h, &image)) return -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            reinterpret_cast<uint32_t*>(image.Pixels + y * image.Pitch)[x] = argb[static_cast<size_t>(y) * w + x];
    const int handle = CreateImageFromPixelImage(&image);
    ReleasePixelImage(&image);
    return handle;
}

class SoftCompare : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogFolderPath(dir_.path().c_str());
        ChangeWindowMode(TRUE);
        SetVSyncWait(0);
        ASSERT_EQ(LibraryStartup(), 0);
        ASSERT_EQ(IsSoftwareRendering(), 0) << "the Direct3D path must be live first";
        std::vector<uint32_t> bg, solid, keyed, alpha;
        for (int y = 0; y < kCell; y++)
            for (int x = 0; x < kCell; x++)
                bg.push_back(0xFF000000u | uint32_t(x * 6) << 16 | uint32_t(y * 6) << 8 | uint32_t(255 - x * 3));
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                const uint32_t rgb = uint32_t(40 + x * 13) << 16 | uint32_t(250 - y * 14) << 8 | uint32_t((x * y * 7) & 255);
                solid.push_back(0xFF000000u | rgb);
                // Black is the transparent colour: a cross of it through the image.
                keyed.push_back(0xFF000000u | ((x == 7 || y == 9 || (x + y) % 5 == 0) ? 0u : rgb));
                // Alpha in steps: transparent, opaque and partial runs.
                const uint32_t a = x < 3 ? 0 : x > 11 ? 255 : uint32_t((x * 23 + y * 9) & 255);
                alpha.push_back(a << 24 | rgb);
            }
        background_ = FromPixels(kCell, kCell, bg, false);
        images_[0] = FromPixels(16, 16, solid, false);
        images_[1] = FromPixels(16, 16, keyed, false);
        images_[2] = FromPixels(16, 16, alpha, true);
        // The blend image: colours and a diagonal wipe pattern in its alpha.
        std::vector<uint32_t> blend;
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 40; x++)
                blend.push_back(uint32_t((x * 5 + y * 3) & 255) << 24 | uint32_t(255 - x * 6) << 16 |
                                uint32_t(y * 6) << 8 | uint32_t((x * y) & 255));
        blend_ = FromPixels(40, 40, blend, true);
        ASSERT_GE(blend_, 0);
        ASSERT_GE(background_, 0);
        for (int h : images_) ASSERT_GE(h, 0);
        ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    }
    void TearDown() override {
        SetBlendMode(BlendMode::None, 0);
        SetDrawBrightness(255, 255, 255);
        LibraryShutdown();
        SetLogFolderPath("");
    }

    // One case in its cell at (x, y): the gradient, then the call.
    void DrawCase(const Case& c, int x, int y) {
        SetBlendMode(BlendMode::None, 0);
        SetDrawBrightness(255, 255, 255);
        ASSERT_EQ(DrawImage(x, y, background_, FALSE), 0);
        SetBlendMode(kModes[c.mode], 160);
        if (c.bright) SetDrawBrightness(200, 120, 60);
        SetSamplingMode(c.bilinear ? DrawMode::Bilinear : DrawMode::Nearest);
        const int h = images_[c.kind];
        const int trans = c.kind == 0 ? FALSE : TRUE;
        if (c.blendType >= 0) {
            ASSERT_EQ(SetBlendImageAt(blend_, 2, 3, c.blendType, c.ratio, c.border), 0);
        }
        const float fx = x + 4.25f, fy = y + 4.25f;
        const int ix = x + 4, iy = y + 4;
        int r = -1;
        switch (c.call) {
            case 0: r = DrawImage(ix, iy, h, trans); break;
            case 1: r = DrawImageF(fx, fy, h, trans); break;
            case 2: r = DrawExtendImage(ix, iy, ix + 32, iy + 32, h, trans); break;
            case 3: r = DrawExtendImageF(fx, fy, fx + 32, fy + 24, h, trans); break;
            case 4: r = DrawTurnImage(ix, iy, h, trans); break;
            case 5: r = DrawTurnImageF(fx, fy, h, trans); break;
            // A quarter turn at twice the size: texel edges never meet pixel centres.
            case 6: r = DrawModiImage(ix + 32, iy, ix + 32, iy + 32, ix, iy + 32, ix, iy, h, trans); break;
            // A trapezoid, narrow at the top: drawn with perspective.
            case 7: r = DrawModiImageF(fx + 10, fy, fx + 22, fy, fx + 31.5f, fy + 30, fx, fy + 30, h, trans); break;
            case 8: r = DrawRectImage(ix + 3, iy + 3, 3, 3, 9, 8, h, trans, FALSE); break;
        }
        SetSamplingMode(DrawMode::Nearest);
        if (c.blendType >= 0) SetBlendImage(-1, 0);
        ASSERT_EQ(r, 0);
    }

    // Every case drawn page by page; each case's cell as 0xRRGGBB values.
    std::vector<std::vector<uint32_t>> DrawAll(const std::vector<Case>& cases) {
        std::vector<std::vector<uint32_t>> cells;
        const int perPage = kColumns * kRows;
        for (size_t first = 0; first < cases.size(); first += perPage) {
            SetBackgroundColor(0, 0, 0);
            SetBlendMode(BlendMode::None, 0);
            SetDrawBrightness(255, 255, 255);
            ClearDrawTarget();
            const size_t end = first + perPage < cases.size() ? first + perPage : cases.size();
            for (size_t i = first; i < end; i++) {
                const int slot = static_cast<int>(i - first);
                DrawCase(cases[i], (slot % kColumns) * kCell, (slot / kColumns) * kCell);
            }
            SetBlendMode(BlendMode::None, 0);
            const std::vector<uint32_t> screen = KorinTest::ReadDrawTarget(0, 0, 640, 480);
            if (screen.size() != 640u * 480u) return {};
            for (size_t i = first; i < end; i++) {
                const int slot = static_cast<int>(i - first);
                const int cx = (slot % kColumns) * kCell, cy = (slot / kColumns) * kCell;
                std::vector<uint32_t> cell;
                for (int y = 0; y < kCell; y++)
                    for (int x = 0; x < kCell; x++) cell.push_back(screen[static_cast<size_t>(cy + y) * 640 + cx + x]);
                cells.push_back(cell);
            }
            PresentScreen();
        }
        return cells;
    }

    KorinTest::TempDir dir_;
    int background_ = -1, blend_ = -1;
    int images_[3] = {-1, -1, -1};
};

int ChannelDifference(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int s = 0; s < 24; s += 8) {
        const int d = std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255));
        if (d > worst) worst = d;
    }
    return worst;
}

}  // namespace

TEST_F(SoftCompare, EveryDrawCallAndBlendModeMatchesTheDevice) {
    const std::vector<Case> cases = AllCases();
    const std::vector<std::vector<uint32_t>> device = DrawAll(cases);
    ASSERT_EQ(device.size(), cases.size());

    // The same scenes in software: the rebuild brings every image back as a software image.
    Screen.softwareRenderingOnly = 1;
    ASSERT_EQ(RestoreGraphics(0, 0, 0, 0, 0), 0);
    ASSERT_EQ(IsSoftwareRendering(), 1);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    const std::vector<std::vector<uint32_t>> software = DrawAll(cases);
    Screen.softwareRenderingOnly = 0;
    ASSERT_EQ(software.size(), cases.size());

    int failing = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        // The one exception: filtered deformed images. The device interpolates the
        // perspective texel coordinates and the filter's weights with fewer bits than the
        // software renderer, so a filtered texel may come out one step of 4 apart.
        const int tolerance = cases[i].bilinear && cases[i].call == 7 ? 4 : 2;
        int bad = 0, worst = 0, first = -1;
        for (size_t p = 0; p < device[i].size(); p++) {
            const int d = ChannelDifference(device[i][p], software[i][p]);
            if (d > tolerance) {
                if (first < 0) first = static_cast<int>(p);
                bad++;
            }
            if (d > worst) worst = d;
        }
        if (bad && failing++ < 25) {
            char where[160];
            std::snprintf(where, sizeof where, "first at (%d, %d): device %06x, software %06x", first % kCell,
                          first / kCell, device[i][first], software[i][first]);
            ADD_FAILURE() << cases[i].Name() << ": " << bad << " pixels differ (worst by " << worst << "), " << where;
        }
    }
    EXPECT_EQ(failing, 0) << "of " << cases.size() << " cases";
}

// Strings of every font kind in several blend modes, colours and directions, over the
// gradient: from the device's cache textures first, then (the fonts rebuilt with memory
// caches) in software.
TEST_F(SoftCompare, TextOfEveryFontKindMatchesTheDevice) {
    const struct {
        int kind, edge, blackBackground;
    } fonts[] = {
        {FONT_KIND_PLAIN, -1, 0},          {FONT_KIND_EDGE, 2, 0},           {FONT_KIND_SMOOTH, -1, 0},
        {FONT_KIND_SMOOTH, -1, 1},         {FONT_KIND_SMOOTH_EDGE, 1, 0},    {FONT_KIND_SMOOTH4X4, -1, 0},
        {FONT_KIND_SMOOTH8X8_EDGE, 2, 0},
    };
    const int rows = static_cast<int>(sizeof fonts / sizeof fonts[0]);
    std::vector<int> handles;
    for (const auto& f : fonts) {
        FontCreateOptions o{0, 0, 0, f.blackBackground};
        handles.push_back(CreateFontToHandle(&o, nullptr, 20, -1, f.kind, -1, f.edge, -1, -1, 0));
        ASSERT_GE(handles.back(), 0);
    }
    const std::string text = "Korin Ag" + KorinTest::Sjis("漢字");
    auto drawPage = [&]() {
        SetBlendMode(BlendMode::None, 0);
        SetDrawBrightness(255, 255, 255);
        SetBackgroundColor(0, 0, 0);
        ClearDrawTarget();
        for (int y = 0; y < 480; y += kCell)
            for (int x = 0; x < 640; x += kCell) EXPECT_EQ(DrawImage(x, y, background_, FALSE), 0);
        for (int r = 0; r < rows; r++) {
            const int y = 8 + r * 64, h = handles[static_cast<size_t>(r)];
            SetBlendMode(BlendMode::None, 0);
            EXPECT_EQ(DrawFontString(4, y, text.c_str(), GetColorCode(255, 255, 240), h, GetColorCode(20, 0, 90)), 0);
            SetBlendMode(BlendMode::Alpha, 160);
            SetDrawBrightness(200, 120, 60);
            EXPECT_EQ(DrawFontString(160, y, text.c_str(), GetColorCode(250, 250, 250), h, GetColorCode(0, 60, 0)), 0);
            SetDrawBrightness(255, 255, 255);
            SetBlendMode(BlendMode::Add, 200);
            EXPECT_EQ(DrawFontString(316, y + 20, text.c_str(), GetColorCode(90, 40, 200), h, GetColorCode(80, 0, 0)), 0);
            SetBlendMode(BlendMode::None, 0);
            EXPECT_EQ(DrawFontString(600 - r * 34, 8, text.c_str(), GetColorCode(255, 200, 0), h, 0, TRUE), 0);
        }
        SetBlendMode(BlendMode::None, 0);
        return KorinTest::ReadDrawTarget(0, 0, 640, 480);
    };
    const std::vector<uint32_t> device = drawPage();
    ASSERT_EQ(device.size(), 640u * 480u);

    Screen.softwareRenderingOnly = 1;
    ASSERT_EQ(RestoreGraphics(0, 0, 0, 0, 0), 0);
    ASSERT_EQ(IsSoftwareRendering(), 1);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    const std::vector<uint32_t> software = drawPage();
    Screen.softwareRenderingOnly = 0;
    ASSERT_EQ(software.size(), device.size());

    int inked = 0, bad = 0, worst = 0, first = -1;
    for (size_t p = 0; p < device.size(); p++) {
        const int x = static_cast<int>(p % 640), y = static_cast<int>(p / 640);
        if (ChannelDifference(device[p], 0xFF000000u | uint32_t(x % kCell * 6) << 16 | uint32_t(y % kCell * 6) << 8 |
                                             uint32_t(255 - x % kCell * 3)) > 2)
            inked++;
        const int d = ChannelDifference(device[p], software[p]);
        if (d > 2) {
            if (first < 0) first = static_cast<int>(p);
            bad++;
        }
        if (d > worst) worst = d;
    }
    EXPECT_GT(inked, 20000) << "the strings were drawn";
    if (bad) {
        char where[160];
        std::snprintf(where, sizeof where, "first at (%d, %d): device %06x, software %06x", first % 640, first / 640,
                      device[static_cast<size_t>(first)], software[static_cast<size_t>(first)]);
        ADD_FAILURE() << bad << " pixels differ (worst by " << worst << "), " << where;
    }
    for (int h : handles) DeleteFontHandle(h);
}

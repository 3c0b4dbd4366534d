// Blend images and the library's pixel shaders on the real Direct3D 9 device, the screen
// read back: a cross-fade at ratios 0, 128 and 255, a full wipe that sends no draw,
// every embedded shader accepted by the device, and the shader path drawing the picture
// of the fixed-function path for every blend mode, blend-image type and kind of target.
#include <windows.h>

#include "Korin.h"
#include "KrArchive_.h"
#include "KrBaseImage.h"
#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsShader.h"
#include "KrGraphicsState.h"
#include "KrHandle.h"
#include "KrLog.h"
#include "DrawTargetTestSupport.h"
#include "TestSupport.h"
#include "Windows/KrGraphicsD3D9.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Korin;

namespace {

// Small generated images are drawn through the library, and the pixels read back are compared with
// computed colors or with the same scene drawn by the other path. The library is started once for
// all the tests, with this folder for its log, so blend, brightness, shader and target settings
// outlive a test unless TearDown resets them. Image and Solid make the inputs, Read fetches the
// result with its alpha, and Difference measures how far two pixels are apart. Draws are queued,
// so tests that count device calls flush before they read the counter.
KorinTest::TempDir* g_dir = nullptr;

class BlendDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_dir = new KorinTest::TempDir;
        // The log folder, window mode and vertical sync are chosen before LibraryStartup, so that
        // it starts with them.
        SetLogFolderPath(g_dir->path().c_str());
        ChangeWindowMode(TRUE);
        SetVSyncWait(0);
        ASSERT_EQ(LibraryStartup(), 0);
    }
    static void TearDownTestSuite() {
        // The library goes first because its log lies in the folder that is deleted next.
        LibraryShutdown();
        delete g_dir;
        g_dir = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
        SetBackgroundColor(0, 0, 0);
        ClearDrawTarget();
    }
    void TearDown() override {
        SetBlendImage(-1, 0);
        SetBlendMode(BlendMode::None, 0);
        SetDrawBrightness(255, 255, 255);
        SetUsePixelShaders(1);
        // The target returns to the screen before all images are deleted, since a test may have
        // left one of them selected as its target.
        SetDrawTarget(SCREEN_BACK);
        DeleteAllHandles(HandleType::Image, nullptr);
    }
    // An image of w x h whose pixels f(x, y) gives as 0xAARRGGBB.
    template <typename F>
    static int Image(int w, int h, F f, bool alpha) {
        PixelImage image;
        if (CreateArgb8Image(w, h, &image) != 0) return -1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint32_t p = f(x, y);
                // Without alpha the top byte is forced to 0xFF, so f may return plain 0xRRGGBB.
                if (!alpha) p |= 0xFF000000u;
                // Pitch is counted in bytes, so the row is found before the pointer is cast to
                // 32-bit pixels.
                reinterpret_cast<uint32_t*>(image.Pixels + y * image.Pitch)[x] = p;
            }
        // Clearing the alpha fields makes the library see an image without an alpha channel, not
        // one that merely happens to be opaque.
        if (!alpha) image.Format.AlphaBits = 0, image.Format.AlphaMask = 0;
        const int handle = CreateImageFromPixelImage(&image, nullptr);
        ReleasePixelImage(&image);
        return handle;
    }
    // The color's top byte does not matter: Image overwrites it for an opaque picture.
    static int Solid(int w, int h, uint32_t rgb) {
        return Image(w, h, [rgb](int, int) { return rgb; }, false);
    }
    // The draw target's pixels with their alpha (0xAARRGGBB; alpha 0xFF where the
    // target has none).
    static std::vector<uint32_t> Read(int x, int y, int w, int h) {
        std::vector<uint32_t> out;
        PixelImage view;
        // The right and bottom sides are exclusive, hence x + w and y + h.
        GfxRect r = {x, y, x + w, y + h};
        // A failed lock gives an empty vector, so callers check the size before they index it.
        if (LockDrawTarget(&r, 1, &view) != 0) return out;
        for (int j = 0; j < view.Height; j++)
            for (int i = 0; i < view.Width; i++) {
                uint32_t p = GetPixelArgb(&view, i, j);
                if (!view.Format.AlphaBits) p |= 0xFF000000u;
                out.push_back(p);
            }
        UnlockDrawTarget();
        return out;
    }
    // The largest gap in any of the four channels, alpha included: 0xFF102030 and 0xFF112530
    // differ by 1, 5 and 0 in color, so the result is 5.
    static int Difference(uint32_t a, uint32_t b) {
        int worst = 0;
        for (int s = 0; s < 32; s += 8) {
            const int d = std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF));
            if (d > worst) worst = d;
        }
        return worst;
    }
};

}  // namespace

TEST_F(BlendDevice, TheLibrarysShadersAreMadeAndEveryOneIsAccepted) {
    ASSERT_EQ(GetPixelShadersUsable(), 1) << "Wine's device runs ps_3_0";
    const long long bytes = ShaderArchiveBytes();
    std::vector<unsigned char> image(static_cast<size_t>(bytes));
    ArchiveReader archive;
    // The archive is opened into the caller's buffer, which must hold ShaderArchiveBytes bytes and
    // outlive the loop: the offsets found below point into it.
    ASSERT_EQ(OpenShaderArchive(&archive, image.data(), bytes, ShaderArchiveKey()), 0);
    ArchiveFolder root;
    ASSERT_EQ(GetArchiveFolder(&archive, 0, &root), 0);
    int accepted = 0;
    for (uint64_t i = 0; i < root.EntryCount; i++) {
        ArchiveEntry e;
        ArchiveNameView name;
        ASSERT_EQ(GetArchiveFolderEntry(&archive, root, i, &e), 0);
        ASSERT_EQ(GetArchiveEntryName(&archive, e, &name), 0);
        char written[64];
        CopyArchiveWrittenName(name, written, sizeof written);
        uint64_t offset = 0, size = 0;
        // Looks the entry up again by its written name, so each shader is shown to be reachable by
        // name and not only by index.
        ASSERT_EQ(GetArchiveMemberLocation(&archive, written, &offset, &size), 0) << written;
        GfxObject shader = nullptr;
        EXPECT_EQ(GfxDevice().CreatePixelShader(image.data() + offset, static_cast<int>(size), &shader), 0) << written;
        if (shader) accepted++;
        GfxDevice().Release(shader);
    }
    // The exact count makes the test fail when an entry is absent, not only when one is rejected.
    // It has to change whenever shaders are added or removed.
    EXPECT_EQ(accepted, 239);
    CloseArchive(&archive);
}

TEST_F(BlendDevice, ACrossFadeGoesFromTheImageToTheBlendImage) {
    const uint32_t a = 0xC8280A, b = 0x14A0F0;
    const int image = Solid(32, 32, a), blend = Solid(32, 32, b);
    ASSERT_GE(image, 0);
    ASSERT_GE(blend, 0);
    // Weights of 127 and 128 out of 255. Red is (200 x 127 + 20 x 128) / 255 = 109, green comes to
    // 100 and blue to 125.
    const uint32_t mean = 0xFF000000u | (((0xC8 * 127 + 0x14 * 128) / 255) << 16) |
                          (((0x28 * 127 + 0xA0 * 128) / 255) << 8) | ((0x0A * 127 + 0xF0 * 128) / 255);
    const struct {
        int ratio;
        uint32_t want;
    } cases[] = {{0, 0xFF000000u | a}, {128, mean}, {255, 0xFF000000u | b}};
    // The same three ratios run through the shaders and then through the fixed-function path.
    for (int shaders : {1, 0}) {
        SetUsePixelShaders(shaders);
        for (const auto& c : cases) {
            ASSERT_EQ(SetBlendImage(blend, BLEND_IMAGE_CROSSFADE, c.ratio), 0);
            ASSERT_EQ(DrawImage(100, 100, image, FALSE), 0);
            const std::vector<uint32_t> got = Read(100, 100, 32, 32);
            ASSERT_EQ(got.size(), 32u * 32u);
            int worst = 0;
            // Keeps the worst pixel, so a single wrong one among the 1024 is enough to fail.
            for (uint32_t p : got) worst = Difference(p, c.want) > worst ? Difference(p, c.want) : worst;
            EXPECT_LE(worst, 2) << "ratio " << c.ratio << (shaders ? " (shaders)" : " (fixed function)") << ": "
                                << std::hex << got[0] << " for " << c.want;
        }
    }
}

TEST_F(BlendDevice, AWipeAtItsFullRatioSendsNoDraw) {
    const int image = Solid(32, 32, 0xFF0000);
    // Alpha climbs by 8 per column, from 0 at the left to 248 at the right, so a ratio of 255 lies
    // above all of it.
    const int blend = Image(32, 32, [](int x, int) { return static_cast<uint32_t>(x * 8) << 24; }, true);
    for (int border : {1, 64}) {
        ASSERT_EQ(SetBlendImage(blend, BLEND_IMAGE_WIPE, 255, border), 0);
        FlushBatch();
        const long before = D3D9Counters.drawPrimitiveCalls;
        ASSERT_EQ(DrawImage(0, 0, image, FALSE), 0);
        // Without this flush a draw that was merely queued would go unnoticed.
        FlushBatch();
        EXPECT_EQ(D3D9Counters.drawPrimitiveCalls, before) << border;
        // Half way, the right half of the pattern (alpha above the ratio) lets it through.
        ASSERT_EQ(SetBlendImage(blend, BLEND_IMAGE_WIPE, 128, border), 0);
        ClearDrawTarget();
        ASSERT_EQ(DrawImage(0, 0, image, FALSE), 0);
        FlushBatch();
        EXPECT_GT(D3D9Counters.drawPrimitiveCalls, before) << border;
        const std::vector<uint32_t> got = Read(0, 0, 32, 1);
        ASSERT_EQ(got.size(), 32u);
        // Column 2 has alpha 16 and column 30 has 240, both 112 away from the ratio of 128, so
        // even the border of 64 does not reach them.
        EXPECT_EQ(got[2] & 0xFFFFFF, 0u) << border << ": the left end stays";
        EXPECT_EQ(got[30] & 0xFFFFFF, 0xFF0000u) << border << ": the right end is drawn";
    }
}

// The same picture by both paths, for every public blend mode, with each kind of blend
// image, opaque and transparent, over a target without and with an alpha channel. The
// blend image is larger than the image and met at a point inside it, so that the two
// images' texture coordinates differ.
TEST_F(BlendDevice, ShadersDrawWhatTheFixedFunctionCombinersDraw) {
    const int size = 16;
    // A repeatable pattern in which k sets the channels apart: mix(1, 2, 1) = 37 + 46 + 71 = 154.
    // Swapped channels or coordinates therefore change the picture.
    auto mix = [](int x, int y, int k) { return static_cast<uint32_t>((x * 37 + y * 23 + k * 71) % 256); };
    const int image = Image(size, size, [&](int x, int y) {
        return (mix(x, y, 1) << 24) | (mix(x, y, 2) << 16) | (mix(y, x, 3) << 8) | mix(x, y, 4);
    }, true);
    // Pixels whose x + y divides by 3 are pure black. The others have green 0xC0 or more, so none
    // of them can be mistaken for black.
    const int keyed = Image(size, size, [&](int x, int y) { return (x + y) % 3 ? 0x30C060u | (mix(x, y, 5) << 16) : 0u; },
                            false);
    const int blend = Image(40, 40, [&](int x, int y) {
        return (mix(y, x, 6) << 24) | (mix(x, y, 7) << 16) | (mix(x, y, 8) << 8) | mix(y, x, 9);
    }, true);
    const int background = Image(size, size, [&](int x, int y) {
        return (mix(x, y, 10) << 24) | (mix(y, x, 11) << 16) | (mix(x, y, 12) << 8) | mix(x, y, 13);
    }, true);
    const int alphaTarget = CreateDrawTargetImage(64, 64, 1);
    ASSERT_GE(image, 0);
    ASSERT_GE(keyed, 0);
    ASSERT_GE(blend, 0);
    ASSERT_GE(alphaTarget, 0);
    const BlendMode modes[] = {BlendMode::None,         BlendMode::Alpha,        BlendMode::Add,
                               BlendMode::Subtract,     BlendMode::Multiply,     BlendMode::AddStep,
                               BlendMode::KeepDest,     BlendMode::InvertDest,   BlendMode::InvertSource,
                               BlendMode::MultiplyAlpha, BlendMode::AlphaBright4, BlendMode::AddBright4,
                               BlendMode::CopySource,   BlendMode::AddAttenuate, BlendMode::PremulAlpha,
                               BlendMode::PremulAdd,    BlendMode::PremulSubtract};
    // A type of -1 stands for no blend image at all; draw then skips SetBlendImageAt.
    struct BlendCase {
        int type, ratio, border;
    } blends[] = {{-1, 0, 1}, {BLEND_IMAGE_CROSSFADE, 100, 1}, {BLEND_IMAGE_WIPE, 90, 1},
                  {BLEND_IMAGE_WIPE, 120, 40}, {BLEND_IMAGE_WIPE, 60, 200}, {BLEND_IMAGE_MULTIPLY, 0, 1}};
    int mismatches = 0;
    auto draw = [&](int target, BlendMode mode, const BlendCase& b, int source, int trans) {
        SetDrawTarget(target);
        // State left by the previous combination would tint the background, so blend image, mode
        // and brightness are reset before it is drawn. Both paths then start from the same pixels.
        SetBlendImage(-1, 0);
        SetBlendMode(BlendMode::None, 0);
        SetDrawBrightness(255, 255, 255);
        DrawImage(8, 8, background, FALSE);  // over the whole test rectangle, alpha too
        if (b.type >= 0) SetBlendImageAt(blend, 3, 2, b.type, b.ratio, b.border);
        SetBlendMode(mode, 180);
        // Unequal brightness per channel shows up a path that ignores it or applies it to the
        // wrong channel.
        SetDrawBrightness(230, 200, 255);
        DrawImage(8, 8, source, trans);
        return Read(8, 8, size, size);
    };
    // 2 targets, 17 modes, 6 blend cases, 2 sources and 2 transparency settings make 816
    // combinations, each drawn once by either path.
    for (int target : {SCREEN_BACK, alphaTarget})
        for (BlendMode mode : modes)
            for (const BlendCase& b : blends)
                for (int source : {image, keyed})
                    for (int trans : {0, 1}) {
                        SetUsePixelShaders(1);
                        const std::vector<uint32_t> shaded = draw(target, mode, b, source, trans);
                        SetUsePixelShaders(0);
                        const std::vector<uint32_t> fixed = draw(target, mode, b, source, trans);
                        ASSERT_EQ(shaded.size(), fixed.size());
                        // Two failed reads would be equal in size and pass unseen, so empty
                        // results are refused.
                        ASSERT_FALSE(shaded.empty());
                        for (size_t i = 0; i < shaded.size(); i++) {
                            // Up to 2 levels per channel are allowed for the different rounding of
                            // the two paths.
                            if (Difference(shaded[i], fixed[i]) <= 2) continue;
                            if (mismatches++ < 10)
                                ADD_FAILURE() << "mode " << static_cast<int>(mode) << ", blend type " << b.type
                                              << " border " << b.border << ", " << (source == image ? "alpha" : "keyed")
                                              << " image, trans " << trans
                                              << (target == SCREEN_BACK ? ", screen" : ", alpha target") << ": pixel "
                                              << i % size << "," << i / size << " shader " << std::hex << shaded[i]
                                              << " fixed " << fixed[i];
                            // One pixel settles a combination, so mismatches counts combinations
                            // and not pixels, and at most ten are described.
                            break;
                        }
                    }
    EXPECT_EQ(mismatches, 0);
}

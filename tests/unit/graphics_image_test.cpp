// Image handles against the recording back end: creation from pixel images, files and
// memory, sub-images and their shared textures, deletion (of sources and of the draw
// target), draw-target images, the transparent colour, asynchronous loads finished by
// the main thread, reloading after a device rebuild (a sheet decoded once), the white
// image, screen reading, the screen-mode change, and the public draw calls' checks.
#include "ImageTestSupport.h"
#include "KrASyncLoad.h"
#include "KrFile.h"
#include "KrGraphics.h"
#include "KrGraphicsImage.h"
#include "KrGraphicsState.h"
#include "KrHandle.h"
#include "KrImageRead.h"
#include "KrLibraryHooks.h"
#include "KrMath.h"
#include "KrLog.h"
#include "KrSystem.h"
#include "KrWindow.h"
#include "TestSupport.h"
#include "GraphicsEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Korin;
using KorinTest::FakeGraphics;
using KorinTest::FakeObject;
using KorinTest::OwnedImage;
using KorinTest::Sjis;
using KorinTest::Texel;

namespace {

int g_decodes = 0;
// Counts every decode; declines, so the built-in readers do the work.
int CountingReader(StreamSource*, PixelImage*) {
    g_decodes++;
    return -1;
}

std::vector<uint32_t> Pattern(int w, int h) {
    std::vector<uint32_t> v(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            v[static_cast<size_t>(y) * w + x] = 0x000040u | (static_cast<uint32_t>(x * 3 & 255) << 16) |
                                                 (static_cast<uint32_t>(y * 5 & 255) << 8);
    return v;
}

class ImageHandles : public KorinTest::GraphicsTest {
protected:
    explicit ImageHandles(int extended = 0) : GraphicsTest(extended) {}
    void SetUp() override {
        GraphicsTest::SetUp();
        ResetImageCreateSettings();
        sheetPath_ = dir_.file("sheet.bmp");
        KorinTest::WriteFile(sheetPath_, KorinTest::ReadFile(KorinTest::FixtureDir() + "/graphics/sheet.bmp"));
        sheetRgb_ = KorinTest::ReferenceRgb(KorinTest::ReadFile(KorinTest::FixtureDir() + "/graphics/sheet.rgba"));
        g_decodes = 0;
    }
    void TearDown() override {
        DeleteAllHandles(HandleType::Image, nullptr);
        SetImageRestoreCallback(nullptr);
        ClearImageReaders();
        GraphicsTest::TearDown();
    }
    std::string FullPath(const std::string& path) {
        char full[kMaxPathBytes];
        EXPECT_EQ(MakeFullPath(path.c_str(), full, nullptr), 0);
        return full;
    }
    int PixelImageHandle(int w, int h, const std::vector<uint32_t>& rgb) {
        OwnedImage image;
        KorinTest::MakeXrgbImage(image.get(), w, h, rgb);
        return CreateImageFromPixelImage(image.get());
    }
    // The texel behind pixel (x, y) of an image handle.
    uint32_t ImageTexel(int handle, int x, int y) {
        ImageHandle* h = GetImage(handle);
        EXPECT_NE(h, nullptr);
        if (!h) return 0xDEADBEEFu;
        const ImageData& d = h->image;
        const int sx = d.setX + x, sy = d.setY + y;
        for (int i = 0; i < d.textureSet->pieceCount; i++) {
            const TexturePiece& p = d.textureSet->pieces[i];
            if (sx >= p.x && sx < p.x + p.usedWidth && sy >= p.y && sy < p.y + p.usedHeight)
                return Texel(p.texture, sx - p.x, sy - p.y);
        }
        return 0xDEADBEEFu;
    }
    std::vector<uint32_t> AllTexels(int handle) {
        int w = 0, h = 0;
        GetImageSize(handle, &w, &h);
        std::vector<uint32_t> v;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) v.push_back(ImageTexel(handle, x, y));
        return v;
    }
    // The sheet as the textures must hold it: black is transparent (alpha 0).
    uint32_t SheetTexel(int x, int y) {
        const uint32_t rgb = sheetRgb_[static_cast<size_t>(y) * 64 + x];
        return rgb == 0 ? 0u : 0xFF000000u | rgb;
    }

    std::string sheetPath_;
    std::vector<uint32_t> sheetRgb_;
};

class ExtendedImageHandles : public ImageHandles {
protected:
    ExtendedImageHandles() : ImageHandles(1) {}
};

}  // namespace

TEST_F(ImageHandles, PixelImageBecomesOneTextureWithItsDrawInfo) {
    const int h = PixelImageHandle(640, 480, Pattern(640, 480));
    ASSERT_GE(h, 0);
    int w = 0, hh = 0;
    ASSERT_EQ(GetImageSize(h, &w, &hh), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(hh, 480);
    const ImageData& d = GetImage(h)->image;
    ASSERT_EQ(d.textureSet->pieceCount, 1);
    EXPECT_EQ(d.textureSet->pieces[0].textureWidth, 1024);
    EXPECT_EQ(d.textureSet->pieces[0].textureHeight, 512);
    ASSERT_EQ(d.drawInfoCount, 1);
    const PieceDrawInfo& p = d.drawInfo[0];
    const float corners[4][2] = {{0, 0}, {640, 0}, {0, 480}, {640, 480}};
    const float uv[4][2] = {{0, 0}, {0.625f, 0}, {0, 0.9375f}, {0.625f, 0.9375f}};
    for (int c = 0; c < 4; c++) {
        EXPECT_FLOAT_EQ(p.corners[c][0], corners[c][0]);
        EXPECT_FLOAT_EQ(p.corners[c][1], corners[c][1]);
        EXPECT_FLOAT_EQ(p.texCoords[c][0], uv[c][0]);
        EXPECT_FLOAT_EQ(p.texCoords[c][1], uv[c][1]);
    }
    EXPECT_EQ(ImageTexel(h, 639, 479), 0xFF000000u | Pattern(640, 480)[479 * 640 + 639]);
    // The restore source is a private copy of the pixels.
    ASSERT_NE(d.restoreSource, nullptr);
    ASSERT_NE(d.restoreSource->pixelImage, nullptr);
    EXPECT_EQ(d.restoreSource->pixelImage->Width, 640);

    // A view of a corner: its rows are copied, nothing past the source's last pixel.
    {
        OwnedImage sheet;
        KorinTest::MakeXrgbImage(sheet.get(), 64, 8, Pattern(64, 8));
        PixelImage corner;
        ASSERT_EQ(MakeSubImage(sheet.get(), 32, 4, 64, 8, &corner), 0);
        const int fromView = CreateImageFromPixelImage(&corner);
        ASSERT_GE(fromView, 0);
        const PixelImage* kept = GetImage(fromView)->image.restoreSource->pixelImage;
        EXPECT_EQ(kept->Width, 32);
        EXPECT_EQ(IsSubImageView(kept), 0);
        EXPECT_EQ(GetPixelArgb(kept, 31, 3) & 0xFFFFFFu, Pattern(64, 8)[7 * 64 + 63]);
        EXPECT_EQ(ImageTexel(fromView, 0, 0), 0xFF000000u | Pattern(64, 8)[4 * 64 + 32]);
        DeleteHandle(fromView);
    }

    // Bad input: no image, an alpha image of another size.
    EXPECT_EQ(CreateImageFromPixelImage(nullptr), -1);
    OwnedImage image, alpha;
    KorinTest::MakeXrgbImage(image.get(), 8, 8, Pattern(8, 8));
    KorinTest::MakeXrgbImage(alpha.get(), 4, 8, Pattern(4, 8));
    EXPECT_EQ(CreateImageFromPixelImage(image.get(), alpha.get()), -1);
    EXPECT_EQ(GetHandleCount(HandleType::Image), 1);
}

TEST_F(ImageHandles, SubImagesAreCutToTheSourceAndShareItsTextures) {
    SetImageMaxTextureSize(256);
    const int src = PixelImageHandle(640, 480, Pattern(640, 480));
    ASSERT_GE(src, 0);
    struct Case {
        int x, y, w, h;
        int wantW, wantH;  // -1: refused
    } cases[] = {
        {600, 0, 100, 100, 40, 100}, {0, 470, 5, 50, 5, 10}, {-1, 0, 10, 10, -1, -1}, {0, -1, 10, 10, -1, -1},
        {640, 0, 10, 10, -1, -1},    {0, 480, 10, 10, -1, -1}, {0, 0, 0, 10, -1, -1},  {0, 0, 10, -3, -1, -1},
    };
    for (const Case& c : cases) {
        const int sub = CreateSubImageHandle(c.x, c.y, c.w, c.h, src);
        if (c.wantW < 0) {
            EXPECT_EQ(sub, -1) << c.x << "," << c.y << " " << c.w << "x" << c.h;
            continue;
        }
        ASSERT_GE(sub, 0);
        int w = 0, h = 0;
        GetImageSize(sub, &w, &h);
        EXPECT_EQ(w, c.wantW);
        EXPECT_EQ(h, c.wantH);
    }
    EXPECT_EQ(CreateSubImageHandle(0, 0, 1, 1, -1), -1);
    EXPECT_EQ(CreateSubImageHandle(0, 0, 1, 1, src + 1), -1);

    // Straddling the 256 boundary: two draw-info entries that add up to the width.
    const int straddle = CreateSubImageHandle(250, 10, 20, 5, src);
    const ImageData& d = GetImage(straddle)->image;
    ASSERT_EQ(d.drawInfoCount, 2);
    EXPECT_EQ(d.drawInfo[0].width + d.drawInfo[1].width, 20);
    EXPECT_EQ(d.drawInfo[0].width, 6);
    EXPECT_EQ(d.textureSet, GetImage(src)->image.textureSet);
    EXPECT_EQ(d.textureSet->referenceCount, 4);  // the source, two cells above and this one
    EXPECT_EQ(ImageTexel(straddle, 7, 2), ImageTexel(src, 257, 12));

    // A cut of a cut: offsets add up.
    const int inner = CreateSubImageHandle(3, 1, 4, 4, straddle);
    EXPECT_EQ(GetImage(inner)->image.setX, 253);
    EXPECT_EQ(GetImage(inner)->image.sourceY, 11);
    EXPECT_EQ(GetImage(inner)->image.restoreSource, GetImage(src)->image.restoreSource);

    // An image of many pieces: the record grows to hold their draw info.
    SetImageMaxTextureSize(8);
    const int many = PixelImageHandle(40, 40, Pattern(40, 40));
    ASSERT_GE(many, 0);
    EXPECT_EQ(GetImage(many)->image.drawInfoCount, 25);
    EXPECT_EQ(ImageTexel(many, 39, 39), 0xFF000000u | Pattern(40, 40)[39 * 40 + 39]);
}

TEST_F(ImageHandles, TexturesLiveUntilTheLastHandleThatSharesThemIsDeleted) {
    const size_t before = gfx_->live.size();
    const int src = PixelImageHandle(64, 32, Pattern(64, 32));
    const int a = CreateSubImageHandle(0, 0, 16, 16, src);
    const int b = CreateSubImageHandle(16, 16, 16, 16, src);
    ASSERT_GE(b, 0);
    ASSERT_EQ(DeleteHandle(src), 0);
    EXPECT_EQ(DrawImage(10, 10, a, 1), 0);
    FlushBatch();
    EXPECT_EQ(gfx_->draws.size(), 1u);
    EXPECT_EQ(ImageTexel(b, 0, 0), 0xFF000000u | Pattern(64, 32)[16 * 64 + 16]);
    EXPECT_GT(gfx_->live.size(), before);
    DeleteHandle(a);
    EXPECT_GT(gfx_->live.size(), before);
    DeleteHandle(b);
    EXPECT_EQ(gfx_->live.size(), before);
    EXPECT_EQ(DrawImage(0, 0, b, 1), -1);
}

TEST_F(ImageHandles, DrawTargetImagesAndTheScreen) {
    const int target = CreateDrawTargetImage(64, 32);
    const int same = CreateDrawTargetImage(64, 32);
    ASSERT_GE(same, 0);
    ImageHandle* t = GetImage(target);
    ASSERT_TRUE(t->image.textureSet->renderTarget);
    EXPECT_NE(t->image.textureSet->pieces[0].depthSurface, nullptr);  // own depth buffer by default

    ASSERT_EQ(SetDrawTarget(target), 0);
    EXPECT_EQ(DrawSet.drawTarget, target);
    EXPECT_EQ(DrawSet.targetWidth, 64);
    EXPECT_EQ(DrawSet.drawArea.right, 64);
    SetClipArea(4, 4, 20, 20);
    ASSERT_EQ(SetDrawTarget(same), 0);  // the same size keeps the draw area
    EXPECT_EQ(DrawSet.drawArea.left, 4);
    EXPECT_EQ(DrawSet.drawArea.right, 20);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);  // another size resets it
    EXPECT_EQ(DrawSet.drawArea.right, 640);
    EXPECT_EQ(DrawSet.drawArea.bottom, 480);

    // Loaded images and stale numbers are no draw targets; nothing changes.
    const int loaded = LoadImageHandle(sheetPath_.c_str());
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(SetDrawTarget(loaded), -1);
    EXPECT_EQ(SetDrawTarget(12345), -1);
    EXPECT_EQ(SetDrawTarget(-7), -1);
    EXPECT_EQ(DrawSet.drawTarget, SCREEN_BACK);

    // Deleting the current draw target selects the front buffer.
    ASSERT_EQ(SetDrawTarget(target), 0);
    DeleteHandle(target);
    EXPECT_EQ(DrawSet.drawTarget, SCREEN_FRONT);
    EXPECT_EQ(DrawSet.targetWidth, 640);

    int w = 0, h = 0;
    EXPECT_EQ(GetImageSize(SCREEN_BACK, &w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(GetImageSize(SCREEN_FRONT, nullptr, &h), 0);
    EXPECT_EQ(GetImageSize(target, &w, &h), -1);
    EXPECT_EQ(GetImageSize(-3, &w, &h), -1);
}

// Drawing goes to the bound surface from its top-left corner, so only an image that
// starts at a piece's corner and lies in that one piece can be drawn into.
TEST_F(ImageHandles, OnlyImagesAtThePieceCornerAreDrawTargets) {
    const int whole = CreateDrawTargetImage(64, 32);
    SetImageMaxTextureSize(32);
    const int wide = CreateDrawTargetImage(64, 32);  // two 32 x 32 pieces
    SetImageMaxTextureSize(0);
    ASSERT_GE(wide, 0);
    ASSERT_EQ(GetImage(wide)->image.textureSet->pieceCount, 2);
    const TexturePiece* one = &GetImage(whole)->image.textureSet->pieces[0];
    const TexturePiece* second = &GetImage(wide)->image.textureSet->pieces[1];
    const struct Case {
        const char* name;
        int handle;
        const TexturePiece* piece;  // null: refused
        int width, height;
    } cases[] = {
        {"whole image", whole, one, 64, 32},
        {"sub-image at the corner", CreateSubImageHandle(0, 0, 32, 16, whole), one, 32, 16},
        {"sub-image inside", CreateSubImageHandle(16, 8, 16, 16, whole), nullptr, 0, 0},
        {"image over two pieces", wide, nullptr, 0, 0},
        {"sub-image that is the second piece", CreateSubImageHandle(32, 0, 32, 32, wide), second, 32, 32},
        {"sub-image inside the second piece", CreateSubImageHandle(40, 0, 8, 8, wide), nullptr, 0, 0},
        {"sub-image over both pieces", CreateSubImageHandle(16, 0, 32, 32, wide), nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.handle, 0);
        ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
        const GfxObject screenTarget = StateCache.renderTarget[0];
        if (!c.piece) {
            EXPECT_EQ(SetDrawTarget(c.handle), -1);
            EXPECT_EQ(DrawSet.drawTarget, SCREEN_BACK);
            EXPECT_EQ(StateCache.renderTarget[0], screenTarget);
            continue;
        }
        ASSERT_EQ(SetDrawTarget(c.handle), 0);
        EXPECT_EQ(StateCache.renderTarget[0], c.piece->surface[0]);
        EXPECT_EQ(gfx_->depth, c.piece->depthSurface);
        EXPECT_EQ(DrawSet.targetWidth, c.width);
        EXPECT_EQ(DrawSet.targetHeight, c.height);
    }
}

TEST_F(ImageHandles, LoadedFilesKeyOutTheTransparentColour) {
    const int h = LoadImageHandle(sheetPath_.c_str());
    ASSERT_GE(h, 0);
    int w = 0, hh = 0;
    GetImageSize(h, &w, &hh);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(hh, 32);
    const ImageData& d = GetImage(h)->image;
    EXPECT_TRUE(d.textureSet->desc.alphaTest);
    EXPECT_FALSE(d.textureSet->desc.alpha);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++) ASSERT_EQ(ImageTexel(h, x, y), SheetTexel(x, y)) << x << "," << y;
    ASSERT_NE(d.restoreSource, nullptr);
    ASSERT_NE(d.restoreSource->fileName, nullptr);
    EXPECT_EQ(std::string(d.restoreSource->fileName), FullPath(sheetPath_));

    // Another transparent colour for later loads only.
    SetImageTransparentColor(0xFFFFFF);
    const int white = LoadImageHandle(sheetPath_.c_str());
    EXPECT_EQ(ImageTexel(white, 12, 12) >> 24, 0u);
    EXPECT_EQ(ImageTexel(white, 0, 0), 0xFF000000u);
    EXPECT_EQ(ImageTexel(h, 12, 12), 0xFFFFFFFFu);
}

TEST_F(ImageHandles, TransparentColourSettings) {
    // Turned into real alpha: the transparent pixel takes a neighbour's colour (the last
    // one written, in row order) so filtering never blends towards black.
    ImageSettings.transparentToAlpha = 1;
    const int bleed = PixelImageHandle(3, 2, {0xFF0000, 0x000000, 0x0000FF, 0x00FF00, 0x00FF00, 0x00FF00});
    ASSERT_GE(bleed, 0);
    EXPECT_TRUE(GetImage(bleed)->image.textureSet->desc.alpha);
    EXPECT_EQ(ImageTexel(bleed, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(ImageTexel(bleed, 1, 0), 0x0000FF00u);  // from below, the last write
    EXPECT_EQ(ImageTexel(bleed, 2, 0), 0xFF0000FFu);

    // The top-left pixel's colour as the transparent colour.
    ResetImageCreateSettings();
    ImageSettings.transparentFromTopLeft = 1;
    const int corner = PixelImageHandle(2, 2, {0x00FF00, 0x000000, 0x00FF00, 0x123456});
    EXPECT_EQ(ImageTexel(corner, 0, 0) >> 24, 0u);
    EXPECT_EQ(ImageTexel(corner, 0, 1) >> 24, 0u);
    EXPECT_EQ(ImageTexel(corner, 1, 1), 0xFF123456u);
    EXPECT_EQ(ImageTexel(corner, 1, 0), 0xFF000000u);  // black is opaque now

    // No transparent colour at all: an opaque format.
    ResetImageCreateSettings();
    ImageSettings.transparentOff = 1;
    const int opaque = PixelImageHandle(2, 1, {0x000000, 0x102030});
    EXPECT_FALSE(GetImage(opaque)->image.textureSet->desc.alphaTest);
}

TEST_F(ImageHandles, LoadFailuresAreLoggedWithTheFullPath) {
    const std::string missing = dir_.file("missing.bmp");
    EXPECT_EQ(LoadImageHandle(missing.c_str()), -1);
    EXPECT_TRUE(Logged("画像ファイル " + FullPath(missing) + " がありません"));
    const std::string text = dir_.file("notes.bmp");
    KorinTest::WriteFile(text, "this is not a picture");
    EXPECT_EQ(LoadImageHandle(text.c_str()), -1);
    EXPECT_TRUE(Logged("右記のグラフィックファイルのロードに失敗しました：" + FullPath(text) + " "));
    EXPECT_EQ(GetHandleCount(HandleType::Image), 0);
    EXPECT_EQ(LoadImageHandle(nullptr), -1);
    Gfx.started = 0;
    EXPECT_EQ(LoadImageHandle(sheetPath_.c_str()), -1);
    EXPECT_EQ(CreateDrawTargetImage(8, 8), -1);
    Gfx.started = 1;
}

TEST_F(ImageHandles, AsyncLoadsFinishThroughTheMainThread) {
    ASSERT_EQ(StartLoadingThreads(2), 0);
    SetUseAsyncLoad(1);
    const int h = LoadImageHandle(sheetPath_.c_str());
    const int bad = LoadImageHandle(dir_.file("missing.bmp").c_str());
    ASSERT_GE(h, 0);
    ASSERT_GE(bad, 0);  // the failure shows only when the load has run
    // Until the main thread answers the loader's device calls the image stays loading.
    EXPECT_EQ(IsHandleLoading(h), 1);
    EXPECT_EQ(DrawImage(0, 0, h, 1), -1);
    EXPECT_EQ(CreateSubImageHandle(0, 0, 8, 8, h), -1);
    int w = -5, hh = -5;
    EXPECT_EQ(GetImageSize(h, &w, &hh), -1);  // no size while the loading thread fills it
    EXPECT_EQ(w, -5);
    for (int i = 0; i < 20000 && (IsHandleLoading(h) == 1 || GetHandleRecord(bad)); i++) {
        ServiceMainThreadRequests();
        KrSysSleep(1);
    }
    SetUseAsyncLoad(0);
    StopLoadingThreads();
    ASSERT_EQ(IsHandleLoading(h), 0);
    EXPECT_EQ(GetHandleRecord(bad), nullptr);
    EXPECT_TRUE(Logged("画像ファイル "));
    for (int y = 0; y < 32; y += 3)
        for (int x = 0; x < 64; x += 3) ASSERT_EQ(ImageTexel(h, x, y), SheetTexel(x, y)) << x << "," << y;
    // Every device object was made and filled by the main thread.
    EXPECT_EQ(gfx_->callThreads, std::set<unsigned>{KrSysCurrentThreadId()});
    EXPECT_EQ(DrawImage(0, 0, h, 1), 0);
    ASSERT_EQ(GetImageSize(h, &w, &hh), 0);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(hh, 32);
}

namespace {
std::atomic<int> g_readsStarted{0};
// Notes that a load has started reading; declines, so the built-in readers do the work.
int NotingReader(StreamSource*, PixelImage*) {
    g_readsStarted++;
    return -1;
}
}  // namespace

// With small textures the sheet covers eight pieces, so its load grows the handle's
// record on the loading thread. Deleting the handle while the load runs, one handle
// or all of them at shutdown, waits for the load without touching the old record.
TEST_F(ImageHandles, DeletingALoadThatGrowsItsRecordWaitsForIt) {
    ASSERT_EQ(StartLoadingThreads(2), 0);
    ASSERT_EQ(AddImageReader(NotingReader), 0);
    SetUseAsyncLoad(1);
    struct Case {
        const char* what;
        bool shutdown;
        bool waitForLoad;
    };
    for (const Case& c : {Case{"loaded", false, true}, Case{"deleted mid-load", false, false},
                          Case{"shutdown mid-load", true, false}}) {
        SetImageMaxTextureSize(16);
        g_readsStarted = 0;
        const int h = LoadImageHandle(sheetPath_.c_str());
        ASSERT_GE(h, 0) << c.what;
        while (g_readsStarted == 0) KrSysSleep(1);  // the load runs
        if (c.waitForLoad) {
            for (int i = 0; i < 20000 && IsHandleLoading(h) == 1; i++) {
                ServiceMainThreadRequests();
                KrSysSleep(1);
            }
            ImageHandle* record = GetImage(h);
            ASSERT_NE(record, nullptr) << c.what;
            EXPECT_EQ(record->image.drawInfoCount, 8) << "the load must grow the record";
            EXPECT_EQ(ImageTexel(h, 63, 31), SheetTexel(63, 31));
            EXPECT_EQ(DeleteHandle(h), 0);
        } else if (c.shutdown) {
            EXPECT_EQ(TerminateImageHandles(), 0) << c.what;
            EXPECT_EQ(IsHandleTypeRegistered(HandleType::Image), 0);
            ASSERT_EQ(InitializeImageHandles(), 0);
        } else {
            EXPECT_EQ(DeleteHandle(h), 0) << c.what;
        }
        EXPECT_EQ(GetHandleRecord(h), nullptr) << c.what;
        EXPECT_EQ(GetHandleCount(HandleType::Image), 0) << c.what;
    }
    SetUseAsyncLoad(0);
    StopLoadingThreads();
}

TEST_F(ImageHandles, AsyncLoadsLeaveTheBatchedDraws) {
    const int drawn = PixelImageHandle(8, 8, Pattern(8, 8));
    ASSERT_EQ(StartLoadingThreads(1), 0);
    SetUseAsyncLoad(1);
    FlushBatch();
    gfx_->ClearLog();
    ASSERT_EQ(DrawImage(0, 0, drawn, 1), 0);
    const int h = LoadImageHandle(sheetPath_.c_str());
    ASSERT_GE(h, 0);
    for (int i = 0; i < 20000 && IsHandleLoading(h) == 1; i++) {
        ServiceMainThreadRequests();
        KrSysSleep(1);
    }
    SetUseAsyncLoad(0);
    StopLoadingThreads();
    ASSERT_EQ(IsHandleLoading(h), 0);
    EXPECT_EQ(ImageTexel(h, 0, 0), SheetTexel(0, 0));
    // The load filled a set of its own: the pending draw was not flushed for it.
    EXPECT_TRUE(gfx_->draws.empty());
    FlushBatch();
    EXPECT_EQ(gfx_->draws.size(), 1u);
}

TEST_F(ImageHandles, RebuildReloadsEveryImageAndDecodesASheetOnce) {
    AddImageReader(CountingReader);
    const int sheet = LoadImageHandle(sheetPath_.c_str());
    std::vector<int> cells;
    for (int i = 0; i < 8; i++) cells.push_back(CreateSubImageHandle((i % 4) * 16, (i / 4) * 16, 16, 16, sheet));
    const int pixels = PixelImageHandle(20, 10, Pattern(20, 10));
    const std::string bytes = KorinTest::ReadFile(KorinTest::FixtureDir() + "/graphics/odd.bmp");
    const int memory = CreateImageFromFileInMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    ASSERT_GE(memory, 0);
    std::vector<std::vector<uint32_t>> before;
    std::vector<int> all = cells;
    all.insert(all.end(), {sheet, pixels, memory});
    for (int h : all) before.push_back(AllTexels(h));
    // Later settings must not change how the old images look.
    SetImageTransparentColor(0xFFFFFF);
    g_decodes = 0;
    // The last texture drawn with goes with the old device; the new device's first draws
    // (the rebuild's own included) must not bind it.
    ASSERT_EQ(DrawImage(0, 0, memory, 1), 0);

    ASSERT_EQ(RestoreGraphics(0, 0, 0, 0, 0), 0);
    FlushBatch();
    EXPECT_EQ(gfx_->staleBinds, 0);
    EXPECT_EQ(g_decodes, 2);  // the sheet once for all its cells, the memory image once
    for (size_t i = 0; i < all.size(); i++) EXPECT_EQ(AllTexels(all[i]), before[i]) << "handle " << i;
    EXPECT_TRUE(Logged("グラフィックを復帰します"));
    EXPECT_TRUE(Logged("グラフィックの復帰が完了しました"));

    // Without the sheet handle the cells refill their own rectangles, still one decode.
    DeleteHandle(sheet);
    g_decodes = 0;
    ASSERT_EQ(RestoreGraphics(0, 0, 0, 0, 0), 0);
    EXPECT_EQ(g_decodes, 2);
    for (size_t i = 0; i < cells.size(); i++) EXPECT_EQ(AllTexels(cells[i]), before[i]) << "cell " << i;
}

TEST_F(ImageHandles, AReloadThatFailsLeavesTheOthers) {
    const int file = LoadImageHandle(sheetPath_.c_str());
    const int pixels = PixelImageHandle(8, 8, Pattern(8, 8));
    ASSERT_GE(file, 0);
    const std::vector<uint32_t> kept = AllTexels(pixels);
    KrSysFileDelete(sheetPath_.c_str());
    ASSERT_EQ(RestoreGraphics(0, 0, 0, 0, 0), 0);
    EXPECT_TRUE(Logged("ファイル:" + FullPath(sheetPath_) + " がロードできませんでした"));
    EXPECT_EQ(AllTexels(pixels), kept);
    EXPECT_NE(GetImage(file), nullptr);  // the handle stays
}

TEST_F(ImageHandles, LostDeviceIsRestoredOnActivationAndTheCallbackReplacesTheReloader) {
    const int h = PixelImageHandle(8, 8, Pattern(8, 8));
    ASSERT_GE(h, 0);
    EXPECT_EQ(GraphicsCheckDevice(), 0);
    EXPECT_FALSE(Logged("グラフィックを復帰します"));
    gfx_->deviceLost = 1;
    EXPECT_EQ(GraphicsCheckDevice(), 0);
    EXPECT_TRUE(Logged("グラフィックを復帰します"));
    gfx_->deviceLost = 0;

    static int calls;
    calls = 0;
    SetImageRestoreCallback([] { calls++; });
    LogStart();
    ASSERT_EQ(RestoreGraphics(0, 0, 0, 0, 0), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(Logged("グラフィックを復帰します"));
    SetImageRestoreCallback(nullptr);
    ASSERT_EQ(RestoreGraphics(0, 0, 0, 0, 0), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(AllTexels(h)[9], 0xFF000000u | Pattern(8, 8)[9]);
}

// A rebuild that finds no device goes on in software: the images become software images
// with their pixels, drawing, draw targets, reading and presenting work without the
// device hearing of any of it, and the next activation finds the device again.
TEST_F(ImageHandles, ARebuildWithoutADeviceGoesOnInSoftwareUntilTheDeviceIsBack) {
    WindowState.WindowMode = 1;
    const int h = PixelImageHandle(8, 8, Pattern(8, 8));
    const int target = CreateDrawTargetImage(16, 16);
    ASSERT_GE(h, 0);
    ASSERT_GE(target, 0);
    static int (*startup)();
    startup = gfx_->table().Startup;
    gfx_->table().Startup = [] { return static_cast<int>(GFX_STARTUP_FAILED); };
    ASSERT_EQ(RestoreGraphics(0, 0, 0, 0, 0), 0);
    EXPECT_EQ(Gfx.renderer, RENDERER_SOFTWARE);
    EXPECT_TRUE(Logged("ソフトウエアレンダリングを使用します"));
    EXPECT_TRUE(Logged("グラフィックの復帰が完了しました"));
    EXPECT_TRUE(gfx_->live.empty()) << "the rebuild released every device object";
    gfx_->ClearLog();

    ASSERT_EQ(SetDrawTarget(target), 0);
    ASSERT_EQ(DrawImage(3, 2, h, 1), 0);
    PixelImage view;
    ASSERT_EQ(LockDrawTarget(nullptr, 1, &view), 0);
    EXPECT_EQ(GetPixelArgb(&view, 3 + 5, 2 + 6) & 0xFFFFFFu, Pattern(8, 8)[6 * 8 + 5]);
    EXPECT_EQ(UnlockDrawTarget(), 0);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    EXPECT_EQ(DrawImage(0, 0, target, 0), 0);
    EXPECT_EQ(PresentScreen(), 0);
    ASSERT_EQ(gfx_->frames.size(), 1u);
    EXPECT_EQ(gfx_->frames[0].bitsPerPixel, 32);
    uint32_t shown;
    std::memcpy(&shown, gfx_->lastFramePixels.data() + 8 * gfx_->frames[0].pitch + 8 * 4, 4);
    EXPECT_EQ(shown & 0xFFFFFFu, Pattern(8, 8)[6 * 8 + 5]) << "the frame holds what was drawn";
    EXPECT_GE(CreateDrawTargetImage(8, 8), 0);
    EXPECT_GE(LoadImageHandle(sheetPath_.c_str()), 0);
    FlushBatch();
    EXPECT_TRUE(gfx_->renderStates.empty());
    EXPECT_TRUE(gfx_->draws.empty());
    EXPECT_EQ(gfx_->clears, 0);
    EXPECT_TRUE(gfx_->live.empty());

    // The next activation tries the device again, and finds it.
    gfx_->table().Startup = startup;
    EXPECT_EQ(GraphicsCheckDevice(), 0);
    EXPECT_EQ(Gfx.renderer, RENDERER_HARDWARE);
    EXPECT_EQ(AllTexels(h)[9], 0xFF000000u | Pattern(8, 8)[9]);
    EXPECT_EQ(DrawImage(0, 0, h, 1), 0);
    EXPECT_EQ(SetDrawTarget(target), 0);
    // A device that works is not rebuilt at every activation.
    LogStart();
    EXPECT_EQ(GraphicsCheckDevice(), 0);
    EXPECT_FALSE(Logged("グラフィックを復帰します"));
    WindowState.WindowMode = 0;
}

TEST_F(ImageHandles, WhiteImageIsMadeOnceAndGoesWithTheDevice) {
    const int white = WhiteImage();
    ASSERT_GE(white, 0);
    EXPECT_EQ(WhiteImage(), white);
    int w = 0, h = 0;
    GetImageSize(white, &w, &h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(GetImage(white)->image.systemImage, 1);
    for (uint32_t t : AllTexels(white)) ASSERT_EQ(t, 0xFFFFFFFFu);
    ASSERT_EQ(RestoreGraphics(0, 0, 0, 0, 0), 0);
    EXPECT_EQ(GetImage(white), nullptr);  // deleted on rebuild, not reloaded
    const int again = WhiteImage();
    EXPECT_GE(again, 0);
    EXPECT_NE(again, white);
}

TEST_F(ImageHandles, SystemImagesAreDeletedBeforeTheTexturesAreRebuilt) {
    const int white = WhiteImage();
    ASSERT_GE(white, 0);
    const int kept = PixelImageHandle(16, 16, Pattern(16, 16));
    // A draw target flagged as the library's own: it goes too, and drawing falls back
    // to the front screen.
    const int ownTarget = CreateDrawTargetImage(32, 32);
    ASSERT_GE(ownTarget, 0);
    GetImage(ownTarget)->image.systemImage = 1;
    ASSERT_EQ(SetDrawTarget(ownTarget), 0);

    // The sizes of the textures made while the device is rebuilt.
    static std::vector<std::pair<int, int>> made;
    static decltype(GraphicsBackend::CreateTexture) create;
    made.clear();
    create = gfx_->table().CreateTexture;
    gfx_->table().CreateTexture = [](int w, int h, int levels, uint32_t usage, uint32_t format, uint32_t pool,
                                    GfxObject* out) {
        made.emplace_back(w, h);
        return create(w, h, levels, usage, format, pool, out);
    };
    const int restored = RestoreGraphics(0, 0, 0, 0, 0);
    gfx_->table().CreateTexture = create;
    ASSERT_EQ(restored, 0);
    EXPECT_EQ(GetImage(white), nullptr);
    EXPECT_EQ(GetImage(ownTarget), nullptr);
    EXPECT_EQ(DrawSet.drawTarget, SCREEN_FRONT);
    ASSERT_NE(GetImage(kept), nullptr);
    EXPECT_EQ(AllTexels(kept)[5], 0xFF000000u | Pattern(16, 16)[5]);
    EXPECT_NE(std::count(made.begin(), made.end(), std::make_pair(16, 16)), 0);
    EXPECT_EQ(std::count(made.begin(), made.end(), std::make_pair(8, 8)), 0) << "the white image's texture was made again";
    EXPECT_EQ(std::count(made.begin(), made.end(), std::make_pair(32, 32)), 0) << "the own target's texture was made again";
}

TEST_F(ImageHandles, PublicDrawCallsCheckTheirHandles) {
    const int h = PixelImageHandle(100, 10, Pattern(100, 10));
    const std::vector<std::function<int(int)>> calls = {
        [](int i) { return DrawImage(0, 0, i, 1); },
        [](int i) { return DrawImageF(0.5f, 0, i, 1); },
        [](int i) { return DrawExtendImage(0, 0, 20, 20, i, 1); },
        [](int i) { return DrawExtendImageF(0, 0, 20, 20, i, 1); },
        [](int i) { return DrawTurnImage(0, 0, i, 1); },
        [](int i) { return DrawTurnImageF(0, 0, i, 1); },
        [](int i) { return DrawModiImage(0, 0, 10, 0, 10, 10, 0, 10, i, 1); },
        [](int i) { return DrawModiImageF(0, 0, 10, 0, 10, 10, 0, 10, i, 1); },
        [](int i) { return DrawRectImage(0, 0, 1, 1, 5, 5, i, 1, 0); },
    };
    for (size_t c = 0; c < calls.size(); c++) {
        EXPECT_EQ(calls[c](h), 0) << c;
        EXPECT_EQ(calls[c](-1), -1) << c;
        EXPECT_EQ(calls[c](h + 1), -1) << c;
    }
    // An empty draw area: everything returns 0 and nothing is drawn.
    FlushBatch();
    gfx_->ClearLog();
    SetClipArea(10, 10, 10, 200);
    for (size_t c = 0; c < calls.size(); c++) EXPECT_EQ(calls[c](h), 0) << c;
    FlushBatch();
    EXPECT_TRUE(gfx_->draws.empty());
    SetClipArea(0, 0, 640, 480);

    // A rectangle of width 0 is refused and the draw area stays as it was.
    const DrawArea area = DrawSet.drawArea;
    EXPECT_EQ(DrawRectImage(0, 0, 0, 0, 0, 5, h, 1, 0), -1);
    EXPECT_EQ(std::memcmp(&DrawSet.drawArea, &area, sizeof area), 0);

    // Turned at x = 50: it covers 50..150, mirrored.
    gfx_->ClearLog();
    ASSERT_EQ(DrawTurnImage(50, 0, h, 0), 0);
    FlushBatch();
    ASSERT_EQ(gfx_->draws.size(), 1u);
    const auto* v = reinterpret_cast<const Vertex2DTex2*>(gfx_->draws[0].vertices.data());
    EXPECT_FLOAT_EQ(v[0].x, 149.5f);  // the image's left edge lands on the right
    EXPECT_FLOAT_EQ(v[1].x, 49.5f);
    EXPECT_FLOAT_EQ(v[0].u0, 0.0f);
    EXPECT_FLOAT_EQ(v[1].u0, 100.0f / 128.0f);

    // DrawModiImage takes its corners clockwise from the top-left.
    gfx_->ClearLog();
    ASSERT_EQ(DrawModiImage(0, 0, 100, 0, 100, 10, 0, 10, h, 0), 0);
    FlushBatch();
    v = reinterpret_cast<const Vertex2DTex2*>(gfx_->draws[0].vertices.data());
    EXPECT_FLOAT_EQ(v[2].x, -0.5f);  // bottom-left
    EXPECT_FLOAT_EQ(v[2].y, 9.5f);
    EXPECT_FLOAT_EQ(v[3].x, 99.5f);  // bottom-right
    EXPECT_FLOAT_EQ(v[3].y, 9.5f);
}

TEST_F(ImageHandles, ReadingAnImageTargetBack) {
    const int target = CreateDrawTargetImage(16, 8);
    ASSERT_EQ(SetDrawTarget(target), 0);
    GfxObject surface = GetImage(target)->image.textureSet->pieces[0].surface[0];
    auto& bytes = KorinTest::FakeStorage(static_cast<FakeObject*>(surface));
    for (int i = 0; i < 16 * 8; i++) {
        const uint32_t v = 0xFF000000u | static_cast<uint32_t>(i * 0x010203);
        std::memcpy(bytes.data() + i * 4, &v, 4);
    }
    const size_t objects = gfx_->live.size();
    PixelImage view;
    GfxRect r = {2, 1, 10, 5};
    ASSERT_EQ(LockDrawTarget(&r, 1, &view), 0);
    EXPECT_EQ(view.Width, 8);
    EXPECT_EQ(view.Height, 4);
    EXPECT_EQ(GetPixelArgb(&view, 0, 0), 0xFF000000u | static_cast<uint32_t>((1 * 16 + 2) * 0x010203));
    EXPECT_EQ(GetPixelArgb(&view, 7, 3), 0xFF000000u | static_cast<uint32_t>((4 * 16 + 9) * 0x010203));
    PixelImage second;
    EXPECT_EQ(LockDrawTarget(nullptr, 1, &second), -1);  // one lock at a time
    ASSERT_EQ(UnlockDrawTarget(), 0);
    EXPECT_EQ(UnlockDrawTarget(), -1);
    for (const auto& e : Pools->surfaces) {
        if (e.valid) {
            EXPECT_EQ(e.inUse, 0);
        }
    }
    EXPECT_LE(gfx_->live.size(), objects + 1);  // at most the pooled surface stays
}

TEST_F(ImageHandles, ScreenModeChangesKeepTheImages) {
    // Before start-up the values are only stored.
    Gfx.started = 0;
    EXPECT_EQ(SetScreenMode(800, 600, 32, 0), 0);
    EXPECT_EQ(Screen.width, 800);
    Screen = ScreenSettings{};
    Gfx.started = 1;
    const struct {
        int w, h, depth;
    } refused[] = {{800, 600, 24}, {-5, 600, 32}, {800, 0, 32}, {800, 600, 15}};
    for (const auto& c : refused) EXPECT_EQ(SetScreenMode(c.w, c.h, c.depth, 0), -1) << c.w << "x" << c.h << " " << c.depth;
    EXPECT_EQ(Screen.width, 0);

    const int h = LoadImageHandle(sheetPath_.c_str());
    const std::vector<uint32_t> before = AllTexels(h);
    ASSERT_EQ(SetScreenMode(800, 600, 32, 0), 0);
    int w = 0, hh = 0;
    GetScreenSize(&w, &hh);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(hh, 600);
    EXPECT_EQ(DrawSet.drawArea.right, 800);
    EXPECT_EQ(AllTexels(h), before);
    EXPECT_TRUE(Logged("画面モード変更処理を開始します"));
    EXPECT_TRUE(Logged("画面モード変更処理は正常に終了しました"));
    // The same mode again changes nothing.
    LogStart();
    EXPECT_EQ(SetScreenMode(800, 600, 32, 0), 0);
    EXPECT_FALSE(Logged("画面モード変更処理を開始します"));
    // The new size gives the default aspect of the projections.
    ASSERT_EQ(SetScreenMode(640, 400, 32, 0), 0);
    EXPECT_FLOAT_EQ(DefaultAspect(), 400.0f / 640.0f);
    SetMathScreenSize(0, 0);
    Screen = ScreenSettings{};
}

// Texture management against a recording back end: splitting sizes into textures, piece
// grids (square-only and render-target devices), the format table and its log lines,
// device objects of a set, the staging pools, and the brightness lookup.
#include "KrGraphicsTexture.h"
#include "KrLog.h"
#include "KrSystem.h"
#include "TestSupport.h"
#include "GraphicsEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Korin;
using KorinTest::FakeObject;
using KorinTest::Sjis;

namespace {

// Turns the filled part of the piece array into a vector for comparison. A failure (-1) gives an
// empty vector, so the uninitialised entries are not read and no range runs backwards.
std::vector<int> Split(int size, int maxSize, int rt = 0, int pow2 = 0) {
    int pieces[kMaxPiecesPerAxis];
    int n = SplitTextureSize(size, maxSize, rt, pow2, pieces);
    return std::vector<int>(pieces, pieces + (n > 0 ? n : 0));
}

class TextureTest : public KorinTest::GraphicsTest {
protected:
    // Leaves the colour depth at 0, which makes the slot follow the screen's depth, 16 bits in
    // these tests. That is why the tests below that create textures from it fill SLOT_COLOR16 and
    // SLOT_TARGET16.
    ImageFormatDesc Desc(int renderTarget = 0) {
        ImageFormatDesc d{};
        d.hardware = 1;
        d.renderTarget = renderTarget;
        d.mipLevels = 1;
        return d;
    }
};

}  // namespace

struct SplitCase {
    int size, maxSize, renderTarget, pow2;
    std::vector<int> pieces;
};

TEST(SplitTextureSize, PowersOfTwoWithTheThreeQuarterRule) {
    // In these rows a size within the maximum becomes one piece, rounded up for plain textures:
    // 640 gives 1024. What is left after full pieces is rounded up only if it fills more than
    // three quarters of the next power of two. Of 900, 388 remain and take 512; of 600, 88 remain,
    // too few for 128, and are cut into 64, 16 and 8. Size 0 counts as 1.
    const SplitCase cases[] = {
        {1000, 256, 0, 0, {256, 256, 256, 256}},
        {300, 4096, 0, 0, {512}},
        {600, 512, 0, 0, {512, 64, 16, 8}},
        {900, 512, 0, 0, {512, 512}},
        {640, 2048, 0, 0, {1024}},
        {480, 2048, 0, 0, {512}},
        {512, 512, 0, 0, {512}},
        {32, 2048, 0, 0, {32}},
        {1, 2048, 0, 0, {1}},
        {0, 2048, 0, 0, {1}},
        {3, 2048, 0, 0, {4}},
        {800, 4096, 1, 0, {800}},   // render target, non-power-of-two allowed
        {800, 4096, 1, 1, {1024}},  // render target on a power-of-two device
        {5000, 4096, 1, 0, {4096, 1024}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(Split(c.size, c.maxSize, c.renderTarget, c.pow2), c.pieces)
            << "size " << c.size << " max " << c.maxSize << " rt " << c.renderTarget;
    }
    // Absurd sizes fail instead of overrunning the piece array.
    int pieces[kMaxPiecesPerAxis];
    // 2^30 pixels in pieces of 256 would need over four million entries. The split has to stop
    // with -1 before it writes past the array.
    EXPECT_EQ(SplitTextureSize(1 << 30, 256, 0, 0, pieces), -1);
}

TEST_F(TextureTest, PieceGridsAndUsedSizes) {
    TextureSet* a = NewTextureSet(Desc(), 640, 480, 0, 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->pieceCount, 1);
    EXPECT_EQ(a->pieces[0].textureWidth, 1024);
    EXPECT_EQ(a->pieces[0].textureHeight, 512);
    // The used size stays the image's own, while the texture is rounded up to 1024 x 512. Code
    // that maps the image onto the texture needs both.
    EXPECT_EQ(a->pieces[0].usedWidth, 640);
    EXPECT_EQ(a->pieces[0].usedHeight, 480);
    FreeTextureSet(a);

    TextureSet* b = NewTextureSet(Desc(), 1000, 300, 256, 0, 0);
    ASSERT_NE(b, nullptr);
    // The last 44 rows do not exceed three quarters of 64 (48), so they are cut into 32, 8 and 4.
    // Four columns times four rows give 16 pieces.
    EXPECT_EQ(b->pieceCount, 16);  // 4 columns; rows 256, 32, 8, 4
    FreeTextureSet(b);
    b = NewTextureSet(Desc(), 1000, 316, 256, 0, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->pieceCount, 8);  // 4 columns, 2 rows (256 + 64: the rest 60 doubles 32)
    const int xs[4] = {0, 256, 512, 768};
    for (int i = 0; i < 4; i++) EXPECT_EQ(b->pieces[i].x, xs[i]);
    // Three columns of 256 cover 768 of the 1000 pixels, so the last texture is 256 wide with 232
    // in use.
    EXPECT_EQ(b->pieces[3].usedWidth, 232);
    // Pieces are stored with the column running fastest, index = row * 4 + column here, so piece 4
    // opens the second row.
    EXPECT_EQ(b->pieces[4].y, 256);  // row by row
    EXPECT_EQ(b->pieces[4].x, 0);
    EXPECT_EQ(b->pieces[4].textureHeight, 64);
    EXPECT_EQ(b->pieces[4].usedHeight, 60);
    FreeTextureSet(b);

    TextureSet* rt = NewTextureSet(Desc(1), 800, 600, 0, 0, 0);
    ASSERT_EQ(rt->pieceCount, 1);
    EXPECT_EQ(rt->pieces[0].textureWidth, 800);
    FreeTextureSet(rt);
    // The capability stays set for the rest of the test. The next step adds nonPow2Conditional on
    // top of it, which shows that the conditional support wins while pow2Only is still 1.
    Gfx.caps.pow2Only = 1;
    rt = NewTextureSet(Desc(1), 800, 600, 0, 0, 0);
    EXPECT_EQ(rt->pieces[0].textureWidth, 1024);
    EXPECT_EQ(rt->pieces[0].textureHeight, 1024);
    FreeTextureSet(rt);
    Gfx.caps.nonPow2Conditional = 1;  // conditional support lifts the demand
    rt = NewTextureSet(Desc(1), 800, 600, 0, 0, 0);
    EXPECT_EQ(rt->pieces[0].textureWidth, 800);
    FreeTextureSet(rt);
}

TEST_F(TextureTest, SquareOnlyDeviceCutsOblongPiecesIntoSquares) {
    // The side of the squares is the shorter edge: 256 x 64 becomes four pieces of 64 at x = 0,
    // 64, 128 and 192, all in one row.
    Gfx.caps.squareOnly = 1;
    TextureSet* s = NewTextureSet(Desc(), 256, 64, 0, 0, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->pieceCount, 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(s->pieces[i].x, 64 * i);
        EXPECT_EQ(s->pieces[i].y, 0);
        EXPECT_EQ(s->pieces[i].textureWidth, 64);
        EXPECT_EQ(s->pieces[i].textureHeight, 64);
        EXPECT_EQ(s->pieces[i].usedWidth, 64);
    }
    FreeTextureSet(s);
}

TEST_F(TextureTest, SlotsFollowTheDescription) {
    // One description and the slot expected for it. For render targets with a channel count, the
    // count, the bits per channel and the float flag decide, and depth 0 is not replaced by the
    // screen's.
    struct Case {
        int alpha, alphaTest, rt, depth, dxt, channels, channelBits, floatType;
        int slot;
    } cases[] = {
        {0, 0, 0, 16, 0, 0, 0, 0, SLOT_COLOR16},      {0, 0, 0, 32, 0, 0, 0, 0, SLOT_COLOR32},
        {0, 0, 0, 0, 0, 0, 0, 0, SLOT_COLOR16},       // depth 0: the screen's (16 here)
        {1, 0, 0, 0, 0, 0, 0, 0, SLOT_ALPHA32},       // alpha with depth 0: 32
        {1, 0, 0, 16, 0, 0, 0, 0, SLOT_ALPHA16},      {0, 1, 0, 32, 0, 0, 0, 0, SLOT_ALPHATEST32},
        {0, 1, 0, 0, 0, 0, 0, 0, SLOT_ALPHATEST16},   {0, 0, 0, 0, 1, 0, 0, 0, SLOT_DXT1},
        {0, 0, 0, 0, 5, 0, 0, 0, SLOT_DXT5},          {0, 0, 1, 16, 0, 0, 0, 0, SLOT_TARGET16},
        {0, 0, 1, 32, 0, 0, 0, 0, SLOT_TARGET32},     {1, 0, 1, 32, 0, 0, 0, 0, SLOT_TARGET_ALPHA32},
        {0, 0, 1, 0, 0, 1, 8, 0, SLOT_TARGET_ONE_I8}, {0, 0, 1, 0, 0, 1, 32, 1, SLOT_TARGET_ONE_F32},
        {0, 0, 1, 0, 0, 2, 16, 1, SLOT_TARGET_TWO_F16}, {0, 0, 1, 0, 0, 4, 16, 1, SLOT_TARGET_ABGR_F16},
        {0, 0, 1, 0, 0, 4, 16, 0, SLOT_TARGET_ABGR_I16},
    };
    for (const auto& c : cases) {
        ImageFormatDesc d{};
        d.alpha = c.alpha, d.alphaTest = c.alphaTest, d.renderTarget = c.rt, d.colorBitDepth = c.depth;
        d.dxt = c.dxt, d.channels = c.channels, d.channelBits = c.channelBits, d.floatType = c.floatType;
        // The second argument is the screen's depth, used where the description gives none. An
        // opaque or alpha-test image then follows the screen, but one with an alpha channel takes
        // 32 bits.
        EXPECT_EQ(SlotForDesc(d, 16), c.slot) << "case with slot " << c.slot;
    }
}

TEST_F(TextureTest, SetObjectsUseTheRightPoolsAndRenderTargetsAreCleared) {
    // Entries sit one place after their slot number, hence the 1 + slot. Filling the table by hand
    // saves this test from running the format choice.
    TextureFormats.table[1 + SLOT_COLOR16] = K_D3DFMT_R5G6B5;
    TextureFormats.table[1 + SLOT_TARGET16] = K_D3DFMT_R5G6B5;
    ImageFormatDesc d = Desc();
    d.managed = 1;
    TextureSet* s = NewTextureSet(d, 64, 64, 0, 0, 0);
    ASSERT_EQ(CreateTextures(s), 0);
    auto* t = static_cast<FakeObject*>(s->pieces[0].texture);
    EXPECT_EQ(t->pool, K_D3DPOOL_MANAGED);
    EXPECT_EQ(t->format, K_D3DFMT_R5G6B5);
    EXPECT_NE(s->pieces[0].surface[0], nullptr);
    // An extended device never uses the managed pool.
    ReleaseTextures(s);
    // Releasing drops the device objects but keeps the set and its piece layout, so CreateTextures
    // can run on the same set again, as it does next.
    EXPECT_EQ(s->pieces[0].texture, nullptr);
    Gfx.extendedDevice = 1;
    ASSERT_EQ(CreateTextures(s), 0);
    EXPECT_EQ(static_cast<FakeObject*>(s->pieces[0].texture)->pool, K_D3DPOOL_DEFAULT);
    FreeTextureSet(s);

    // The last two arguments ask for a depth buffer of its own, 16 bits deep, which is checked
    // below.
    TextureSet* rt = NewTextureSet(Desc(1), 100, 50, 0, 1, 16);
    // Reset so that the count below covers this target alone. A new render target has undefined
    // contents, so it must be filled once on creation.
    gfx_->colorFills = 0;
    ASSERT_EQ(CreateTextures(rt), 0);
    auto* rtt = static_cast<FakeObject*>(rt->pieces[0].texture);
    EXPECT_EQ(rtt->usage, K_D3DUSAGE_RENDERTARGET);
    EXPECT_EQ(rtt->pool, K_D3DPOOL_DEFAULT);
    EXPECT_EQ(gfx_->colorFills, 1);
    EXPECT_NE(rt->pieces[0].depthSurface, nullptr);  // asked for its own depth buffer
    FreeTextureSet(rt);
    // Freeing both sets must have released everything they made, including the surfaces taken from
    // the textures and the depth buffer.
    EXPECT_TRUE(gfx_->live.empty());

    // A slot without a format fails with the message; a failed creation fails the set.
    TextureFormats.table[1 + SLOT_COLOR16] = 0;
    TextureSet* none = NewTextureSet(Desc(), 8, 8, 0, 0, 0);
    // NewTextureSet works out only the layout and succeeds without a format; the failure comes
    // when the textures are made. The set still belongs to the caller and has to be freed.
    EXPECT_EQ(CreateTextures(none), -1);
    FreeTextureSet(none);
    TextureFormats.table[1 + SLOT_COLOR16] = K_D3DFMT_R5G6B5;
    TextureSet* fail = NewTextureSet(Desc(), 8, 8, 0, 0, 0);
    // Makes the next creation fail. The format is back in the table, so the -1 comes from the
    // device and not from an empty slot.
    gfx_->failCreates = 1;
    EXPECT_EQ(CreateTextures(fail), -1);
    FreeTextureSet(fail);
}

TEST_F(TextureTest, PoolReusesEntriesAndRefusesTheSeventeenthIdenticalOne) {
    TextureFormats.table[1 + SLOT_COLOR32] = K_D3DFMT_X8R8G8B8;
    ASSERT_EQ(InitStagingPools(), 0);
    int first = AcquireStagingTexture(0, 64, 64, 1, SLOT_COLOR32);
    ASSERT_GE(first, 0);
    ReleaseStagingTexture(first);
    EXPECT_EQ(AcquireStagingTexture(0, 64, 64, 1, SLOT_COLOR32), first);  // reused
    // useCount counts how often the entry was handed out, not how many hold it now: it is 2 after
    // acquire, release, acquire.
    EXPECT_EQ(Pools->textures[first].useCount, 2);
    std::vector<int> held{first};
    // Starts at 1 because the first entry is already held, so the loop brings the number held to
    // sixteen.
    for (int i = 1; i < 16; i++) {
        int e = AcquireStagingTexture(0, 64, 64, 1, SLOT_COLOR32);
        ASSERT_GE(e, 0) << i;
        held.push_back(e);
    }
    // Refused because of the identical entries, not for lack of room: the next request differs
    // only in width and succeeds.
    EXPECT_EQ(AcquireStagingTexture(0, 64, 64, 1, SLOT_COLOR32), -1);
    EXPECT_GE(AcquireStagingTexture(0, 32, 64, 1, SLOT_COLOR32), 0);  // another size is fine
    auto* t = static_cast<FakeObject*>(Pools->textures[first].texture);
    EXPECT_EQ(t->pool, K_D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(t->usage, K_D3DUSAGE_DYNAMIC);
    FreeStagingPools();
    // FreeStagingPools destroys entries that are still held too. Nothing was released here after
    // the loop.
    EXPECT_TRUE(gfx_->live.empty());
}

TEST_F(TextureTest, TrimDestroysEntriesIdleForTwoSeconds) {
    TextureFormats.table[1 + SLOT_COLOR32] = K_D3DFMT_X8R8G8B8;
    ASSERT_EQ(InitStagingPools(), 0);
    int a = AcquireStagingSurface(16, 16, SLOT_COLOR32);
    int b = AcquireStagingSurface(32, 32, SLOT_COLOR32);
    int c = AcquireStagingSurface(8, 8, SLOT_COLOR32);
    // Writes the release time directly so that the idle time is exact. An entry idle for 1999 ms
    // stays and one idle for 2000 ms goes, so the limit itself counts as expired.
    Pools->surfaces[a].inUse = 0, Pools->surfaces[a].releaseTime = 10000 - 1999;
    Pools->surfaces[b].inUse = 0, Pools->surfaces[b].releaseTime = 10000 - 2000;
    TrimStagingPools(10000);
    EXPECT_EQ(Pools->surfaces[a].valid, 1);
    EXPECT_EQ(Pools->surfaces[b].valid, 0);
    EXPECT_EQ(Pools->surfaces[c].valid, 1);  // in use: kept however old
    // Device loss keeps the entries, the rebuild makes their objects again.
    ReleaseStagingObjects();
    // Only the object is gone; the entry keeps its size and slot, from which
    // RecreateStagingObjects builds it again, whether the entry is idle (a) or held (c).
    EXPECT_EQ(Pools->surfaces[a].surface, nullptr);
    RecreateStagingObjects();
    EXPECT_NE(Pools->surfaces[a].surface, nullptr);
    EXPECT_NE(Pools->surfaces[c].surface, nullptr);
    FreeStagingPools();
}

TEST_F(TextureTest, FullPoolEvictsTheLeastUsedIdleEntry) {
    TextureFormats.table[1 + SLOT_COLOR32] = K_D3DFMT_X8R8G8B8;
    ASSERT_EQ(InitStagingPools(), 0);
    for (int i = 0; i < kStagingPoolSize; i++) {
        // Each width is different, so no request can reuse an earlier entry and the pool fills in
        // index order.
        int e = AcquireStagingSurface(1 + i, 1, SLOT_COLOR32);
        ASSERT_EQ(e, i);
        Pools->surfaces[i].useCount = 5;
        if (i != 7 && i != 9) continue;
        // The count has to be lowered before the release below, while all the other entries stay
        // held and so cannot be evicted.
        Pools->surfaces[i].useCount = 1;  // two idle candidates, equal: the last wins
        ReleaseStagingSurface(i);
    }
    // Entries 7 and 9 tie, and the later one goes. It is then in use under its new size, which
    // leaves 7 for the next request and nothing for the one after.
    EXPECT_EQ(AcquireStagingSurface(5000, 1, SLOT_COLOR32), 9);
    EXPECT_EQ(Pools->surfaces[9].width, 5000);
    EXPECT_EQ(AcquireStagingSurface(6000, 1, SLOT_COLOR32), 7);
    EXPECT_EQ(AcquireStagingSurface(7000, 1, SLOT_COLOR32), -1);  // nothing idle left
    FreeStagingPools();
}

TEST_F(TextureTest, FailedPoolCreationLogsAndDumpsThePoolOnce) {
    TextureFormats.table[1 + SLOT_COLOR32] = K_D3DFMT_X8R8G8B8;
    ASSERT_EQ(InitStagingPools(), 0);
    int held = AcquireStagingSurface(4, 4, SLOT_COLOR32);
    ASSERT_GE(held, 0);
    gfx_->failCreates = 2;  // the first try and the retry after giving idle entries back
    // -2 means that the device could not create the object, as against -1 when the pool has no
    // entry to give.
    EXPECT_EQ(AcquireStagingSurface(8, 8, SLOT_COLOR32), -2);
    gfx_->failCreates = 2;
    EXPECT_EQ(AcquireStagingSurface(8, 8, SLOT_COLOR32), -2);
    FreeStagingPools();
    std::string log = LogText();
    const std::string line = Sjis("メモリサーフェスの作成に失敗しました  エラーコード:0x");
    size_t count = 0;
    for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) count++;
    EXPECT_EQ(count, 3u);  // twice for the first failure (with the dump), once for the second
    // The dump counts one surface, the 4 x 4 one still held. The 8 x 8 one that failed leaves no
    // entry behind. The log is in Shift-JIS, so the expected text is converted before the search.
    EXPECT_NE(log.find(Sjis("非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：1")), std::string::npos);
    EXPECT_NE(log.find("No0. UseFlag:1 UseCount:1 SizeX:4 SizeY:4 Format:1"), std::string::npos);
}

TEST(BrightnessLookup, BrightestColorKeepsHueAndSaturation) {
    // Scales the colour until its largest channel reaches 255: 200, 100, 0 grows by 1.275, and
    // 127.5 is stored as 7F. Grays and black, which have no hue to keep, give white. The expected
    // values are exact, rounding included: 254, 128, 128 gives 81 where plain scaling would give
    // 128.5.
    struct Case {
        int r, g, b;
        uint32_t want;
    } cases[] = {
        {200, 100, 0, 0xFFFF7F00u}, {2, 2, 2, 0xFFFFFFFFu},   {0, 0, 0, 0xFFFFFFFFu},
        {0, 0, 100, 0xFF0000FFu},   {100, 100, 0, 0xFFFFFF00u}, {254, 128, 128, 0xFFFF8181u},
        {300, 0, 0, 0xFFFF0000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BrightestColor(c.r, c.g, c.b), c.want) << c.r << "," << c.g << "," << c.b;
    }
}

TEST_F(TextureTest, LookupVolumeIsFilledThroughASystemMemoryCopy) {
    GfxObject v = CreateBrightnessLookupVolume();
    ASSERT_NE(v, nullptr);
    auto* o = static_cast<FakeObject*>(v);
    EXPECT_EQ(o->pool, K_D3DPOOL_DEFAULT);
    EXPECT_EQ(o->width, 128);
    EXPECT_EQ(o->depth, 128);
    // Reads the volume with x running fastest, then y, then z. The axes are red, green and blue:
    // (100, 50, 0) holds the same orange that BrightestColor gives for 200, 100, 0.
    auto at = [&](int x, int y, int z) { return o->pixels[(static_cast<size_t>(z) * 128 + y) * 128 + x]; };
    EXPECT_EQ(at(100, 50, 0), 0xFFFF7F00u);
    EXPECT_EQ(at(7, 7, 7), 0xFFFFFFFFu);  // dark corner: white
    EXPECT_EQ(at(8, 0, 0), 0xFFFF0000u);
    GfxDevice().Release(v);
    // Only the volume is released here, so an empty list also shows that the system memory copy
    // was let go during creation.
    EXPECT_EQ(gfx_->live.size(), 0u);
}

TEST_F(TextureTest, FormatChoiceTriesCandidatesInOrderAndLogsTheChoice) {
    const uint32_t RT = K_D3DUSAGE_RENDERTARGET;
    // Pairs of usage and format the fake device accepts; usage 0 is a plain texture. A format may
    // pass for one usage and fail for another, as X8R8G8B8 does here, being accepted as a texture
    // but not as a render target.
    gfx_->supported = {{0, K_D3DFMT_X1R5G5B5}, {0, K_D3DFMT_X8R8G8B8}, {0, K_D3DFMT_A8R8G8B8},
                     {0, K_D3DFMT_A1R5G5B5}, {0, K_D3DFMT_DXT1},     {RT, K_D3DFMT_X1R5G5B5},
                     {RT, K_D3DFMT_A8R8G8B8}, {K_D3DUSAGE_DEPTHSTENCIL, K_D3DFMT_D24X8}};
    ASSERT_EQ(ChooseTextureFormats(K_D3DFMT_X8R8G8B8), 0);
    ChooseDepthFormats();
    EXPECT_EQ(SlotFormat(SLOT_COLOR16), K_D3DFMT_X1R5G5B5);
    EXPECT_EQ(SlotFormat(SLOT_ALPHA16), K_D3DFMT_A8R8G8B8);  // no A4R4G4B4: the next candidate
    EXPECT_EQ(SlotFormat(SLOT_ALPHATEST16), K_D3DFMT_A1R5G5B5);
    EXPECT_EQ(SlotFormat(SLOT_DXT1), K_D3DFMT_DXT1);
    EXPECT_EQ(SlotFormat(SLOT_DXT3), K_D3DFMT_A8R8G8B8);  // falls back to Alpha32
    EXPECT_EQ(SlotFormat(SLOT_TARGET16), K_D3DFMT_X1R5G5B5);
    // The 32-bit target settles for a 16-bit format although A8R8G8B8 is accepted as a target, as
    // the one-channel slot below shows.
    EXPECT_EQ(SlotFormat(SLOT_TARGET32), K_D3DFMT_X1R5G5B5);
    EXPECT_EQ(SlotFormat(SLOT_TARGET_ONE_I8), K_D3DFMT_A8R8G8B8);
    // 0 marks a slot without a format. This one is optional: the choice above still returned 0,
    // and the log has a line for it.
    EXPECT_EQ(SlotFormat(SLOT_TARGET_ABGR_F16), 0u);
    EXPECT_EQ(SlotFormat(SLOT_SCREEN_TARGET), K_D3DFMT_X1R5G5B5);   // the 32-bit target choice
    EXPECT_EQ(SlotFormat(SLOT_SCREEN_ALPHATEST), K_D3DFMT_A8R8G8B8);
    EXPECT_EQ(TextureFormats.depth24, K_D3DFMT_D24X8);
    EXPECT_EQ(TextureFormats.depth32, K_D3DFMT_D24X8);
    // Each candidate is asked once.
    std::set<std::pair<uint32_t, uint32_t>> seen;
    // insert reports false for a pair already seen. Several slots share candidates, such as
    // A8R8G8B8 for the 16-bit alpha and DXT3 slots, so the answers must be remembered between
    // slots.
    for (auto& c : gfx_->checks) EXPECT_TRUE(seen.insert(c).second) << c.first << " " << c.second;

    std::string log = LogText();
    for (const char* line :
         {"16bit カラーフォーマットは D3DFMT_X1R5G5B5 です", "32bit カラーフォーマットは D3DFMT_X8R8G8B8 です",
          "アルファ付き 16bit カラーフォーマットは D3DFMT_A8R8G8B8 です", "ＤＸＴ１テクスチャフォーマットはD3DFMT_DXT1 です",
          "ＤＸＴ２テクスチャフォーマットは使えません", "描画用 16bit カラーフォーマットは D3DFMT_R5G5B5 です",
          "描画用 32bit カラーフォーマットは D3DFMT_R5G5B5 です",
          "使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした",
          "24bit Zバッファフォーマットは D3DFMT_D24X8 です", "16bit Zバッファフォーマットは D3DFMT_D16 です"}) {
        EXPECT_NE(log.find(Sjis(line) + "\r\n"), std::string::npos) << line;
    }
    // A required slot without a format fails the set-up.
    gfx_->supported = {{0, K_D3DFMT_R5G6B5}};
    // With only R5G6B5 left no alpha format can be found. Unlike the float target above, this slot
    // is required, so the whole choice returns -1.
    EXPECT_EQ(ChooseTextureFormats(K_D3DFMT_R5G6B5), -1);
    log = LogText();
    EXPECT_NE(log.find(Sjis("使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした")), std::string::npos);
}

// Drawing through the vertex batch against a recording back end: vertex positions and
// texture coordinates (the half-pixel rule), clipping at the draw area, mirrored and
// rectangle draws, deformed quads, and when the batch is flushed.
#include "KrGraphicsDraw.h"
#include "KrMemory.h"
#include "GraphicsFake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Korin;
using KorinTest::FakeDevice;
using KorinTest::FakeDraw;

namespace {

// An image of w x h on its own texture set, drawn through the normal cores.
class TestImage {
public:
    TestImage(int w, int h, int maxTexture = 0, int alphaTest = 1) {
        ImageFormatDesc desc{};
        desc.hardware = 1;
        desc.alphaTest = alphaTest;
        desc.mipLevels = 1;
        set_ = NewTextureSet(desc, w, h, maxTexture, 0, 0);
        EXPECT_NE(set_, nullptr);
        EXPECT_EQ(CreateTextures(set_), 0);
        Cut(0, 0, w, h);
    }
    ~TestImage() { FreeTextureSet(set_); }
    // Makes this handle a sub-rectangle of the set.
    void Cut(int x, int y, int w, int h) {
        int n = CountImagePieces(set_, x, y, w, h);
        storage_.assign(sizeof(ImageData) + sizeof(PieceDrawInfo) * (n > 4 ? n - 4 : 0), 0);
        image()->textureSet = set_;
        image()->setX = x, image()->setY = y, image()->width = w, image()->height = h;
        fill_ = FillDrawInfo(image());
    }
    ImageData* image() { return reinterpret_cast<ImageData*>(storage_.data()); }
    TextureSet* set() { return set_; }
    int fillResult() const { return fill_; }

private:
    TextureSet* set_ = nullptr;
    std::vector<unsigned char> storage_;
    int fill_ = 0;
};

std::vector<Vertex2DTex2> Vertices(const FakeDraw& d) {
    std::vector<Vertex2DTex2> v(d.vertices.size() / sizeof(Vertex2DTex2));
    std::memcpy(v.data(), d.vertices.data(), v.size() * sizeof(Vertex2DTex2));
    return v;
}

// The quad's four corners TL, TR, BL, BR from the six vertices (TL, TR, BL, BR, BL, TR).
struct QuadCorners {
    float x[4], y[4], u[4], v[4];
};
QuadCorners Corners(const std::vector<Vertex2DTex2>& v, int quad) {
    QuadCorners c;
    const int idx[4] = {0, 1, 2, 3};
    for (int k = 0; k < 4; k++) {
        const Vertex2DTex2& p = v[quad * 6 + idx[k]];
        c.x[k] = p.x, c.y[k] = p.y, c.u[k] = p.u0, c.v[k] = p.v0;
    }
    return c;
}

class DrawTest : public ::testing::Test {
protected:
    FakeDevice dev;
};

}  // namespace

TEST_F(DrawTest, DrawInfoOfAScreenSizedImageIsOnePieceWithItsTextureCoordinates) {
    TestImage img(640, 480);
    ASSERT_EQ(img.image()->drawInfoCount, 1);
    const PieceDrawInfo& d = img.image()->drawInfo[0];
    EXPECT_EQ(d.piece->textureWidth, 1024);
    EXPECT_EQ(d.piece->textureHeight, 512);
    const float want[4][2] = {{0, 0}, {640, 0}, {0, 480}, {640, 480}};
    for (int k = 0; k < 4; k++) {
        EXPECT_FLOAT_EQ(d.corners[k][0], want[k][0]);
        EXPECT_FLOAT_EQ(d.corners[k][1], want[k][1]);
    }
    EXPECT_FLOAT_EQ(d.texCoords[0][0], 0.0f);
    EXPECT_FLOAT_EQ(d.texCoords[3][0], 0.625f);
    EXPECT_FLOAT_EQ(d.texCoords[3][1], 0.9375f);
    // TL lies above the anti-diagonal, BR below it; TR and BL lie on it.
    EXPECT_EQ(d.upperLeft[0], 1);
    EXPECT_EQ(d.upperLeft[1], 1);
    EXPECT_EQ(d.upperLeft[2], 1);
    EXPECT_EQ(d.upperLeft[3], 0);
}

TEST_F(DrawTest, SubImageStraddlingTwoPiecesHasTwoEntriesThatAddUpToItsWidth) {
    TestImage img(1000, 64, 256);
    img.Cut(200, 0, 100, 64);  // columns 200-299 cross the piece border at 256
    ASSERT_EQ(img.fillResult(), 0);
    ASSERT_EQ(img.image()->drawInfoCount, 2);
    const PieceDrawInfo& a = img.image()->drawInfo[0];
    const PieceDrawInfo& b = img.image()->drawInfo[1];
    EXPECT_EQ(a.destX, 0);
    EXPECT_EQ(a.srcX, 200);
    EXPECT_EQ(a.width, 56);
    EXPECT_EQ(b.destX, 56);
    EXPECT_EQ(b.srcX, 0);
    EXPECT_EQ(b.width, 44);
    EXPECT_EQ(a.width + b.width, 100);
}

TEST_F(DrawTest, DrawImageAppliesTheHalfPixelRule) {
    TestImage img(32, 32);
    dev.ClearLog();
    ASSERT_EQ(DrawImageCore(img.image(), 0, 0, 1, 1), 0);
    FlushBatch();
    ASSERT_EQ(dev.draws.size(), 1u);
    EXPECT_EQ(dev.draws[0].fvf, 0x244u);
    EXPECT_EQ(dev.draws[0].primitiveCount, 2);
    QuadCorners c = Corners(Vertices(dev.draws[0]), 0);
    const float wx[4] = {-0.5f, 31.5f, -0.5f, 31.5f}, wy[4] = {-0.5f, -0.5f, 31.5f, 31.5f};
    const float wu[4] = {0, 1, 0, 1}, wv[4] = {0, 0, 1, 1};
    for (int k = 0; k < 4; k++) {
        EXPECT_FLOAT_EQ(c.x[k], wx[k]) << k;
        EXPECT_FLOAT_EQ(c.y[k], wy[k]) << k;
        EXPECT_FLOAT_EQ(c.u[k], wu[k]) << k;
        EXPECT_FLOAT_EQ(c.v[k], wv[k]) << k;
    }
    // The duplicated vertices close the second triangle; colour sits in vertices 0 and 3.
    auto v = Vertices(dev.draws[0]);
    EXPECT_FLOAT_EQ(v[4].x, v[2].x);
    EXPECT_FLOAT_EQ(v[5].y, v[1].y);
    EXPECT_EQ(v[0].diffuse, 0xFFFFFFFFu);
    EXPECT_EQ(v[3].diffuse, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(v[0].z, 0.2f);
    EXPECT_FLOAT_EQ(v[0].rhw, 1.0f);
}

TEST_F(DrawTest, ClippingMovesTheVertexAndItsTextureCoordinate) {
    TestImage img(32, 32);
    dev.ClearLog();
    DrawImageCore(img.image(), -10, 0, 1, 1);
    FlushBatch();
    ASSERT_EQ(dev.draws.size(), 1u);
    QuadCorners c = Corners(Vertices(dev.draws[0]), 0);
    EXPECT_FLOAT_EQ(c.x[0], 0.0f);
    EXPECT_FLOAT_EQ(c.x[2], 0.0f);
    EXPECT_FLOAT_EQ(c.u[0], 10.5f / 32.0f);
    EXPECT_FLOAT_EQ(c.x[1], 21.5f);  // the right side is inside and unchanged
    EXPECT_FLOAT_EQ(c.u[1], 1.0f);
}

TEST_F(DrawTest, ClippingAtTheRightAndBottomOfASmallerDrawArea) {
    TestImage img(32, 32);
    StoreClipArea(0, 0, 20, 16);
    dev.ClearLog();
    DrawImageCore(img.image(), 4, 4, 1, 1);
    FlushBatch();
    ASSERT_EQ(dev.draws.size(), 1u);
    QuadCorners c = Corners(Vertices(dev.draws[0]), 0);
    EXPECT_FLOAT_EQ(c.x[3], 20.0f);
    EXPECT_FLOAT_EQ(c.y[3], 16.0f);
    EXPECT_FLOAT_EQ(c.u[3], 1.0f - (35.5f - 20.0f) / 32.0f);
    EXPECT_FLOAT_EQ(c.v[3], 1.0f - (35.5f - 16.0f) / 32.0f);
}

TEST_F(DrawTest, NothingIsDrawnOutsideTheAreaOrWhenTheAreaIsEmpty) {
    TestImage img(32, 32);
    dev.ClearLog();
    EXPECT_EQ(DrawImageCore(img.image(), 700, 0, 1, 1), 0);
    EXPECT_EQ(DrawImageCore(img.image(), -32, 0, 1, 1), 0);
    StoreClipArea(10, 10, 10, 200);
    EXPECT_EQ(DrawSet.nothingToDraw, 1);
    EXPECT_EQ(DrawImageCore(img.image(), 0, 0, 1, 1), 0);
    const float corners[4][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_EQ(DrawModiImageCore(img.image(), corners, 1, 1), 0);
    EXPECT_EQ(DrawExtendImageCore(img.image(), 0, 0, 50, 50, 1, 1), 0);
    FlushBatch();
    EXPECT_TRUE(dev.draws.empty());
}

TEST_F(DrawTest, TurnedImageCoversItsRectangleMirrored) {
    TestImage img(100, 20, 0);
    dev.ClearLog();
    // DrawTurnImage(50, y): the image stretched from x + width back to x.
    DrawExtendImageCore(img.image(), 150, 0, 50, 20, 1, 1);
    FlushBatch();
    ASSERT_EQ(dev.draws.size(), 1u);
    QuadCorners c = Corners(Vertices(dev.draws[0]), 0);
    EXPECT_FLOAT_EQ(c.x[0], 149.5f);
    EXPECT_FLOAT_EQ(c.x[1], 49.5f);
    EXPECT_FLOAT_EQ(c.u[0], 0.0f);  // the image's left edge at the right
    EXPECT_FLOAT_EQ(c.u[1], 100.0f / 128.0f);
}

TEST_F(DrawTest, DrawRectImageDrawsItsRectangleAndLeavesTheAreaAsItWas) {
    TestImage img(64, 64);
    StoreClipArea(5, 6, 600, 400);
    const DrawArea before = DrawSet.drawArea;
    dev.ClearLog();
    EXPECT_EQ(DrawRectImageCore(img.image(), 100, 100, 16, 8, 0, 10, 1, 0), -1);
    EXPECT_EQ(DrawRectImageCore(img.image(), 100, 100, 16, 8, 20, 10, 1, 0), 0);
    FlushBatch();
    EXPECT_EQ(std::memcmp(&before, &DrawSet.drawArea, sizeof before), 0);
    ASSERT_EQ(dev.draws.size(), 1u);
    QuadCorners c = Corners(Vertices(dev.draws[0]), 0);
    // The whole image goes to (84, 92) and is clamped to (100, 100)-(120, 110).
    EXPECT_FLOAT_EQ(c.x[0], 100.0f);
    EXPECT_FLOAT_EQ(c.y[0], 100.0f);
    EXPECT_FLOAT_EQ(c.x[3], 120.0f);
    EXPECT_FLOAT_EQ(c.y[3], 110.0f);
    EXPECT_FLOAT_EQ(c.u[0], 16.5f / 64.0f);
    EXPECT_FLOAT_EQ(c.v[0], 8.5f / 64.0f);
}

TEST_F(DrawTest, DeformedQuadKeepsItsCornersAndGetsPerspectiveWeights) {
    TestImage img(32, 32);
    dev.ClearLog();
    // A trapezoid: not a parallelogram.
    const float corners[4][2] = {{10, 10}, {110, 10}, {90, 60}, {30, 60}};
    DrawModiImageCore(img.image(), corners, 1, 1);
    FlushBatch();
    ASSERT_EQ(dev.draws.size(), 1u);
    auto v = Vertices(dev.draws[0]);
    QuadCorners c = Corners(v, 0);
    EXPECT_NEAR(c.x[0], 9.5f, 1e-4);
    EXPECT_NEAR(c.x[1], 109.5f, 1e-4);
    EXPECT_NEAR(c.x[2], 29.5f, 1e-4);  // bottom-left
    EXPECT_NEAR(c.x[3], 89.5f, 1e-4);  // bottom-right
    // The wider top edge is nearer the viewer: larger rhw there than at the bottom.
    EXPECT_GT(v[0].rhw, v[2].rhw);
    EXPECT_FLOAT_EQ(v[0].rhw, v[1].rhw);
    // Perspective-correct interpolation along the diagonal TL-BR puts the image's centre
    // where the diagonals cross, as the projective mapping does.
    const float t = 0.625f;  // the diagonals of this trapezoid cross at 5/8 of TL-BR
    const float q0 = v[0].rhw, q3 = v[3].rhw;
    const float u = (c.u[3] * q3 * t + c.u[0] * q0 * (1 - t)) / (q3 * t + q0 * (1 - t));
    EXPECT_NEAR(u, 0.5f, 1e-4);
    // A parallelogram stays affine, and the buffer's rhw is back to 1 for later quads.
    dev.ClearLog();
    const float para[4][2] = {{10, 10}, {110, 10}, {130, 60}, {30, 60}};
    DrawModiImageCore(img.image(), para, 1, 1);
    FlushBatch();
    ASSERT_EQ(dev.draws.size(), 1u);
    for (const auto& p : Vertices(dev.draws[0])) EXPECT_FLOAT_EQ(p.rhw, 1.0f);
}

TEST_F(DrawTest, MultiPieceDeformedImageSharesEdgesBetweenPieces) {
    TestImage img(512, 64, 256);
    ASSERT_EQ(img.image()->drawInfoCount, 2);
    dev.ClearLog();
    const float corners[4][2] = {{0, 0}, {400, 20}, {380, 200}, {20, 150}};
    DrawModiImageCore(img.image(), corners, 1, 1);
    FlushBatch();
    std::vector<Vertex2DTex2> all;
    for (auto& d : dev.draws) {
        auto v = Vertices(d);
        all.insert(all.end(), v.begin(), v.end());
    }
    ASSERT_EQ(all.size(), 12u);
    QuadCorners a = Corners(all, 0), b = Corners(all, 1);
    // The first piece's right edge is the second piece's left edge.
    EXPECT_NEAR(a.x[1], b.x[0], 1e-3);
    EXPECT_NEAR(a.y[1], b.y[0], 1e-3);
    EXPECT_NEAR(a.x[3], b.x[2], 1e-3);
    EXPECT_NEAR(a.y[3], b.y[2], 1e-3);
    // And the outer corners are the given ones.
    EXPECT_NEAR(a.x[0], -0.5f, 1e-3);
    EXPECT_NEAR(b.x[1], 399.5f, 1e-3);
    EXPECT_NEAR(b.y[3], 199.5f, 1e-3);
    EXPECT_NEAR(a.y[2], 149.5f, 1e-3);
}

struct RunCase {
    const char* name;
    int textured;
    int perCall;  // quads in one DrawPrimitiveUP
};

class BatchRunTest : public DrawTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(BatchRunTest, QuadsOfOneTextureAndStateShareADrawUntilTheBufferIsFull) {
    const RunCase& rc = GetParam();
    TestImage img(32, 32);
    dev.ClearLog();
    const int quads = rc.perCall * 2 + 5;
    for (int i = 0; i < quads; i++) {
        if (rc.textured)
            DrawImageCore(img.image(), (i * 7) % 600, (i * 3) % 440, 1, 1);
        else
            DrawFilledBox(0, 0, 10, 10);
    }
    FlushBatch();
    ASSERT_EQ(dev.draws.size(), 3u);
    EXPECT_EQ(dev.draws[0].primitiveCount, rc.perCall * 2);
    EXPECT_EQ(dev.draws[1].primitiveCount, rc.perCall * 2);
    EXPECT_EQ(dev.draws[2].primitiveCount, 10);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BatchRunTest,
                         ::testing::Values(RunCase{"Textured", 1, 303}, RunCase{"Plain", 0, 383}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DrawTest, AlternatingTexturesFlushAtEveryChange) {
    TestImage a(32, 32), b(32, 32);
    DrawImageCore(a.image(), 0, 0, 1, 1);
    FlushBatch();
    dev.ClearLog();
    for (int i = 0; i < 10; i++) DrawImageCore((i % 2 ? b : a).image(), i * 32, 0, 1, 1);
    FlushBatch();
    ASSERT_EQ(dev.draws.size(), 10u);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(dev.draws[i].primitiveCount, 2);
        EXPECT_EQ(dev.draws[i].texture0, (i % 2 ? b : a).set()->pieces[0].texture) << i;
    }
}

TEST_F(DrawTest, AStateChangeBetweenDrawsFlushesOnlyWhenItChangesSomething) {
    TestImage img(32, 32);
    DrawImageCore(img.image(), 0, 0, 1, 1);
    FlushBatch();
    dev.ClearLog();
    DrawImageCore(img.image(), 0, 0, 1, 1);
    SetBlendMode(BlendMode::None, 0);  // unchanged: nothing to flush
    DrawImageCore(img.image(), 40, 0, 1, 1);
    SetBlendMode(BlendMode::Alpha, 128);
    DrawImageCore(img.image(), 80, 0, 1, 1);
    FlushBatch();
    ASSERT_EQ(dev.draws.size(), 2u);
    EXPECT_EQ(dev.draws[0].primitiveCount, 4);
    EXPECT_EQ(dev.draws[1].primitiveCount, 2);
    EXPECT_EQ(Vertices(dev.draws[1])[0].diffuse, 0x80FFFFFFu);
}

TEST_F(DrawTest, SubtractiveEmulationInvertsAddsAndInvertsBack) {
    TestImage img(32, 32);
    Gfx.caps.blendOp = 0;
    SetBlendMode(BlendMode::Subtract, 100);
    dev.ClearLog();
    DrawImageCore(img.image(), 10, 10, 1, 1);
    FlushBatch();
    ASSERT_EQ(dev.draws.size(), 3u);
    // Box (inverting blend), image (additive with the caller's parameter), box again.
    EXPECT_EQ(dev.draws[0].fvf, 0x144u);
    EXPECT_EQ(dev.draws[1].fvf, 0x244u);
    EXPECT_EQ(dev.draws[2].fvf, 0x144u);
    EXPECT_EQ(Vertices(dev.draws[1])[0].diffuse, 0x64FFFFFFu);
    EXPECT_EQ(DrawSet.blendMode, static_cast<int>(BlendMode::Subtract));
    EXPECT_EQ(DrawSet.blendParam, 100);
    // With blend operations the device subtracts itself: one draw, reverse subtract.
    Gfx.caps.blendOp = 1;
    DrawSet.stateChanged = 1;
    dev.ClearLog();
    DrawImageCore(img.image(), 10, 10, 1, 1);
    FlushBatch();
    EXPECT_EQ(dev.draws.size(), 1u);
    EXPECT_EQ(dev.Current(K_D3DRS_BLENDOP), K_D3DBLENDOP_REVSUBTRACT);
}

// The planar YUV conversion of the Theora decoder's pictures: the table formula's
// values at the ends of the range, the SIMD paths against the scalar one on every
// width and odd height (their tails), chroma phases and the other subsamplings, and the
// arguments it refuses.
#include "ImageTestSupport.h"
#include "KrBaseImage.h"
#include "LoggedTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Korin;

namespace {

struct Planes {
    std::vector<uint8_t> y, u, v;
    PlanarYuvFrame frame;
    Planes(int w, int h, int sx, int sy, uint32_t seed) {
        const int cw = (w + 1 + sx) >> sx, ch = (h + 1 + sy) >> sy;
        y.resize(static_cast<size_t>(w) * h);
        u.resize(static_cast<size_t>(cw) * ch);
        v.resize(u.size());
        for (auto* p : {&y, &u, &v})
            for (uint8_t& b : *p) {
                seed = seed * 1664525u + 1013904223u;
                b = static_cast<uint8_t>(seed >> 24);
            }
        frame = {y.data(), u.data(), v.data(), w, cw, sx, sy, 0, 0};
    }
};

std::vector<uint8_t> Convert(const PlanarYuvFrame& f, int w, int h, bool simd) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 0xAB);
    const int r = simd ? ConvertPlanarYuvToBgra(f, w, h, out.data(), w * 4)
                       : ConvertPlanarYuvToBgraScalar(f, w, h, out.data(), w * 4);
    EXPECT_EQ(r, 0);
    return out;
}

class PlanarYuv : public KorinTest::LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        BuildYuvTables();
    }
};

TEST_F(PlanarYuv, TableFormulaAtItsEnds) {
    struct Case {
        uint8_t y, u, v;
        uint8_t b, g, r;
    } cases[] = {
        {235, 128, 128, 254, 254, 254},  // 19070 x 219 / 16384 truncates to 254
        {16, 128, 128, 0, 0, 0},
        {0, 128, 128, 0, 0, 0},          // below black clamps
        {255, 255, 255, 255, 125, 255},  // B and R clamp; G = (19070 x 239 - 6406 x 127 - 13320 x 127) / 16384
        {81, 90, 240, 0, 0, 254},        // a saturated red: G and B clamp at 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.u) << "," << int(c.v));
        // 16 x 2 pixels of one colour, so the SIMD path converts them too.
        std::vector<uint8_t> y(32, c.y), u(8, c.u), v(8, c.v);
        PlanarYuvFrame f = {y.data(), u.data(), v.data(), 16, 8, 1, 1, 0, 0};
        for (bool simd : {false, true}) {
            const std::vector<uint8_t> out = Convert(f, 16, 2, simd);
            for (size_t i = 0; i < out.size(); i += 4) {
                ASSERT_EQ(out[i], c.b) << "simd " << simd << " pixel " << i / 4;
                ASSERT_EQ(out[i + 1], c.g);
                ASSERT_EQ(out[i + 2], c.r);
                ASSERT_EQ(out[i + 3], 255);
            }
        }
    }
}

TEST_F(PlanarYuv, SimdMatchesTheTablesOnEverySize) {
    for (int w = 1; w <= 41; w++)
        for (int h : {1, 2, 3, 7}) {
            Planes p(w, h, 1, 1, static_cast<uint32_t>(w * 131 + h));
            ASSERT_EQ(Convert(p.frame, w, h, true), Convert(p.frame, w, h, false)) << w << "x" << h;
        }
    Planes big(640, 480, 1, 1, 7);
    EXPECT_EQ(Convert(big.frame, 640, 480, true), Convert(big.frame, 640, 480, false));
}

TEST_F(PlanarYuv, ChromaFollowsPhaseAndSubsampling) {
    // Two chroma samples side by side, one pixel row: which pixels take which sample.
    std::vector<uint8_t> y(4, 128), u = {60, 200}, v = {200, 60};
    PlanarYuvFrame f = {y.data(), u.data(), v.data(), 4, 2, 1, 1, 0, 0};
    auto red = [](const std::vector<uint8_t>& out, int x) { return out[static_cast<size_t>(x) * 4 + 2]; };
    std::vector<uint8_t> even = Convert(f, 4, 1, false);
    EXPECT_EQ(red(even, 0), red(even, 1));
    EXPECT_GT(red(even, 1), red(even, 2));
    // A picture that starts at an odd column of its coded frame: its first pixel is the
    // second of the first pair.
    f.PhaseX = 1;
    std::vector<uint8_t> odd = Convert(f, 3, 1, true);
    EXPECT_EQ(red(odd, 0), red(even, 0));
    EXPECT_EQ(red(odd, 1), red(even, 2));
    EXPECT_EQ(red(odd, 2), red(even, 2));
    // 4:4:4 reads a sample per pixel, through the floating-point formula.
    std::vector<uint8_t> y4 = {235, 16}, u4 = {128, 128}, v4 = {128, 128};
    PlanarYuvFrame full = {y4.data(), u4.data(), v4.data(), 2, 2, 0, 0, 0, 0};
    std::vector<uint8_t> out = Convert(full, 2, 1, true);
    EXPECT_EQ(out[0], 254);
    EXPECT_EQ(out[4], 0);
}

TEST_F(PlanarYuv, RefusesWhatItCannotConvert) {
    std::vector<uint8_t> y(16, 0), u(4, 0), v(4, 0), out(64);
    PlanarYuvFrame f = {y.data(), u.data(), v.data(), 4, 2, 1, 1, 0, 0};
    EXPECT_EQ(ConvertPlanarYuvToBgra(f, 0, 4, out.data(), 16), -1);
    EXPECT_EQ(ConvertPlanarYuvToBgra(f, 4, -1, out.data(), 16), -1);
    EXPECT_EQ(ConvertPlanarYuvToBgra(f, 4, 4, nullptr, 16), -1);
    PlanarYuvFrame noU = f;
    noU.U = nullptr;
    EXPECT_EQ(ConvertPlanarYuvToBgra(noU, 4, 4, out.data(), 16), -1);
    PlanarYuvFrame shift2 = f;
    shift2.ChromaShiftX = 2;
    EXPECT_EQ(ConvertPlanarYuvToBgra(shift2, 4, 4, out.data(), 16), -1);
}

}  // namespace

// YUV video frames to 32-bit pixels: the fixed-point BT.601 formula and where each
// of the six layouts keeps its Y, U and V samples.
#include "KrBaseImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace Korin;

namespace {

// Each expected pixel can be checked by hand with the BT.601 factors. U and V of 128 carry no
// colour, so the first three cases give grey at the value of Y. For 100, 50, 200 red is 100 +
// 1.402 * 72 = 200.9, kept as 200 (0xC8), and green loses 24.6, rounded down to 24, which leaves
// 76 (0x4C).
TEST(Yuv, FormulaKnownValues) {
    struct Case {
        int y, u, v;
        uint32_t argb;
    } cases[] = {
        {128, 128, 128, 0xFF808080}, {255, 128, 128, 0xFFFFFFFF}, {0, 128, 128, 0xFF000000},
        {100, 50, 200, 0xFFC84C00},  // blue clamps at 0
        {200, 250, 20, 0xFF30ECFF},  // blue clamps at 255
        {76, 85, 255, 0xFFFE0100},   // the shifts round towards minus infinity
    };
    for (auto& c : cases) EXPECT_EQ(YuvToXrgb(c.y, c.u, c.v), c.argb) << c.y << " " << c.u << " " << c.v;
}

constexpr int kW = 8, kH = 4;

// Over the 8 x 4 frame Y stays within 16 to 236, U within 60 to 210 and V within 80 to 200, so the
// casts to a byte lose nothing. U and V also differ at every sample position used here, so a
// converter that swaps the two planes gets wrong input. Keep both properties when changing the
// factors.
int Y(int i, int j) { return 16 + 10 * i + 50 * j; }
int U(int ci, int cj) { return 60 + 20 * ci + 30 * cj; }
int V(int ci, int cj) { return 200 - 15 * ci - 25 * cj; }

struct Layout {
    const char* name;
    int layout;
    int pitch;
    // A pixel's chroma sample is found by integer division: with 4 and 1, pixel (5, 2) uses sample
    // (1, 2).
    int chromaX, chromaY;  // pixels per chroma sample
    std::function<void(std::vector<uint8_t>&, int pitch)> build;
};

void PutLuma(std::vector<uint8_t>& b, int pitch) {
    for (int j = 0; j < kH; j++)
        for (int i = 0; i < kW; i++) b[j * pitch + i] = static_cast<uint8_t>(Y(i, j));
}

// The last four parameters are byte offsets inside a group of four bytes that holds two pixels.
// Both pixels share one U and one V, and the chroma has a row for every luma row.
void PutPacked(std::vector<uint8_t>& b, int pitch, int y0, int u, int y1, int v) {
    for (int j = 0; j < kH; j++)
        for (int k = 0; k < kW / 2; k++) {
            uint8_t* p = &b[j * pitch + 4 * k];
            p[y0] = static_cast<uint8_t>(Y(2 * k, j));
            p[y1] = static_cast<uint8_t>(Y(2 * k + 1, j));
            p[u] = static_cast<uint8_t>(U(k, j));
            p[v] = static_cast<uint8_t>(V(k, j));
        }
}

TEST(Yuv, EachLayoutReadsItsOwnSamplePlaces) {
    const Layout layouts[] = {
        {"YV12", YUV_LAYOUT_YV12, 12, 2, 2,
         [](std::vector<uint8_t>& b, int p) {
             PutLuma(b, p);
             uint8_t* vp = &b[p * kH];
             // The V plane comes first. With a pitch of 12 the luma takes 48 bytes and a chroma
             // row 6, so V starts at 48, U at 60 and the frame ends at 72.
             uint8_t* up = vp + (p / 2) * (kH / 2);
             for (int cj = 0; cj < kH / 2; cj++)
                 for (int ci = 0; ci < kW / 2; ci++) {
                     vp[cj * (p / 2) + ci] = static_cast<uint8_t>(V(ci, cj));
                     up[cj * (p / 2) + ci] = static_cast<uint8_t>(U(ci, cj));
                 }
         }},
        {"NV12", YUV_LAYOUT_NV12, 12, 2, 2,
         [](std::vector<uint8_t>& b, int p) {
             PutLuma(b, p);
             uint8_t* uv = &b[p * kH];
             for (int cj = 0; cj < kH / 2; cj++)
                 for (int ci = 0; ci < kW / 2; ci++) {
                     // The interleaved pairs fill a row as wide as a luma row, so the chroma pitch
                     // is the full p, unlike the two halved planes above.
                     uv[cj * p + 2 * ci] = static_cast<uint8_t>(U(ci, cj));
                     uv[cj * p + 2 * ci + 1] = static_cast<uint8_t>(V(ci, cj));
                 }
         }},
        {"NV11", YUV_LAYOUT_NV11, 12, 4, 1,
         [](std::vector<uint8_t>& b, int p) {
             PutLuma(b, p);
             uint8_t* uv = &b[p * kH];
             for (int cj = 0; cj < kH; cj++)
                 for (int ci = 0; ci < kW / 4; ci++) {
                     // One pair serves four pixels across, so a chroma row needs half the luma
                     // pitch, but there are as many chroma rows as luma rows.
                     uv[cj * (p / 2) + 2 * ci] = static_cast<uint8_t>(U(ci, cj));
                     uv[cj * (p / 2) + 2 * ci + 1] = static_cast<uint8_t>(V(ci, cj));
                 }
         }},
        {"YUY2", YUV_LAYOUT_YUY2, 20, 2, 1, [](std::vector<uint8_t>& b, int p) { PutPacked(b, p, 0, 1, 2, 3); }},
        {"UYVY", YUV_LAYOUT_UYVY, 20, 2, 1, [](std::vector<uint8_t>& b, int p) { PutPacked(b, p, 1, 0, 3, 2); }},
        {"YVYU", YUV_LAYOUT_YVYU, 20, 2, 1, [](std::vector<uint8_t>& b, int p) { PutPacked(b, p, 0, 3, 2, 1); }},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        // Twice the luma size is enough for every layout here. The filler 0xEE (238) is above the
        // largest sample value, 236, so padding read by mistake cannot pass for a sample.
        std::vector<uint8_t> frame(static_cast<size_t>(l.pitch) * kH * 2, 0xEE);
        l.build(frame, l.pitch);
        const int destPitch = kW * 4 + 8;
        std::vector<uint8_t> out(static_cast<size_t>(destPitch) * kH, 0x77);
        ASSERT_EQ(ConvertYuvFrame(l.layout, frame.data(), l.pitch, kW, kH, out.data(), destPitch), 0);
        for (int j = 0; j < kH; j++) {
            for (int i = 0; i < kW; i++) {
                uint32_t px;
                std::memcpy(&px, &out[j * destPitch + i * 4], 4);
                int ci = i / l.chromaX, cj = j / l.chromaY;
                // The expected pixel comes from the same formula function, so this test covers
                // sample positions and leaves the arithmetic to FormulaKnownValues. Chroma is
                // repeated over its pixels, not interpolated.
                EXPECT_EQ(px, YuvToXrgb(Y(i, j), U(ci, cj), V(ci, cj))) << i << "," << j;
            }
            EXPECT_EQ(out[j * destPitch + kW * 4], 0x77) << "nothing written past the row";
        }
    }
}

TEST(Yuv, RefusesSizesTheLayoutCannotHold) {
    std::vector<uint8_t> frame(1024), out(4096);
    struct Case {
        // The buffers are large enough for these sizes, so the refusal has to come from the
        // arguments: an odd width or height where chroma is halved, a width that is no multiple of
        // four for NV11, the layout number 1, and a zero or negative size.
        int layout, width, height;
    } cases[] = {{YUV_LAYOUT_YV12, 3, 2}, {YUV_LAYOUT_NV12, 2, 3}, {YUV_LAYOUT_YUY2, 5, 2},
                 {YUV_LAYOUT_UYVY, 1, 1}, {YUV_LAYOUT_NV11, 6, 2}, {1, 4, 4},
                 {YUV_LAYOUT_YV12, 0, 2}, {YUV_LAYOUT_YUY2, 4, -2}};
    for (auto& c : cases)
        EXPECT_EQ(ConvertYuvFrame(c.layout, frame.data(), 16, c.width, c.height, out.data(), 64), -1)
            << c.layout << " " << c.width << "x" << c.height;
}

}  // namespace

// KrBaseImageDxt.cpp - decoding of DXT1-DXT5 compressed images into ARGB8.
//
// Works on the block data of a PixelImage as the DDS reader leaves it: per face, the
// mip levels one after another, faces one after another. Only the first level of each
// face is decoded, into a new ARGB8 image of the same size (which can take the place of
// the image record).
#include "KrBaseImage.h"

#include "KrBaseImageBits.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

namespace {

struct Rgb {
    unsigned r, g, b;
};

// Scales each field to 0-255 and truncates: red 16 gives 16 * 255 / 31 = 131. Red is not masked,
// so c must fit in 16 bits.
Rgb Expand565(unsigned c) { return Rgb{(c >> 11) * 255 / 31, ((c >> 5) & 63) * 255 / 63, (c & 31) * 255 / 31}; }

// Nothing is masked here: a channel above 255 would spill into the one above it.
uint32_t Argb(unsigned a, const Rgb& c) { return (a << 24) | (c.r << 16) | (c.g << 8) | c.b; }

// The 16 colors of a color block (alpha 255, or 0 for a DXT1 three-color index 3).
void DecodeColorBlock(const uint8_t* b, bool dxt1, uint32_t out[16]) {
    unsigned c0 = b[0] | (b[1] << 8), c1 = b[2] | (b[3] << 8);
    Rgb e0 = Expand565(c0), e1 = Expand565(c1);
    uint32_t colors[4];
    colors[0] = Argb(255, e0);
    colors[1] = Argb(255, e1);
    // The order of the endpoints selects the DXT1 mode; equal endpoints also give the three-color
    // one. Other kinds always use four colors.
    if (!dxt1 || c0 > c1) {
        // Weights of 2/3 and 1/3, truncated: reds 255 and 0 give 170 here and 85 in the next
        // entry.
        colors[2] = Argb(255, Rgb{(2 * e0.r + e1.r) / 3, (2 * e0.g + e1.g) / 3, (2 * e0.b + e1.b) / 3});
        colors[3] = Argb(255, Rgb{(e0.r + 2 * e1.r) / 3, (e0.g + 2 * e1.g) / 3, (e0.b + 2 * e1.b) / 3});
    } else {
        Rgb mid{(e0.r + e1.r) / 2, (e0.g + e1.g) / 2, (e0.b + e1.b) / 2};
        colors[2] = Argb(255, mid);
        colors[3] = Argb(0, mid);
    }
    // Two bits per pixel, row by row from the lowest bits: pixel 5 (row 1, column 1) uses bits
    // 10-11. The cast keeps the top byte out of the sign bit of an int.
    uint32_t bits = b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<uint32_t>(b[7]) << 24);
    for (int i = 0; i < 16; i++) out[i] = colors[(bits >> (2 * i)) & 3];
}

// Replaces the alpha that DecodeColorBlock wrote, so the colors must be decoded first.
void SetAlpha(uint32_t* px, unsigned alpha) { *px = (*px & 0x00FFFFFFu) | (alpha << 24); }

void DecodeExplicitAlpha(const uint8_t* b, uint32_t out[16]) {
    for (int i = 0; i < 16; i++) {
        // Even pixels take the low nibble, odd ones the high: pixel 3 is the high half of b[1].
        // Nibble 8 becomes 136.
        unsigned nibble = (b[i / 2] >> ((i & 1) * 4)) & 0xF;
        SetAlpha(&out[i], nibble * 255 / 15);
    }
}

void DecodeInterpolatedAlpha(const uint8_t* b, uint32_t out[16]) {
    unsigned a0 = b[0], a1 = b[1];
    unsigned values[8] = {a0, a1};
    // With a0 = 200 and a1 = 60 the six steps start 180, 160. Otherwise there are four steps plus
    // fixed 0 and 255: 50 and 100 give 60, 70, 80, 90.
    if (a0 > a1) {
        for (int k = 1; k <= 6; k++) values[1 + k] = ((7 - k) * a0 + k * a1) / 7;
    } else {
        for (int k = 1; k <= 4; k++) values[1 + k] = ((5 - k) * a0 + k * a1) / 5;
        values[6] = 0;
        values[7] = 255;
    }
    // The 3-bit codes cross byte borders (pixel 2 uses bits 6-8), so all 48 bits are gathered
    // first.
    uint64_t bits = 0;
    for (int i = 0; i < 6; i++) bits |= static_cast<uint64_t>(b[2 + i]) << (8 * i);
    for (int i = 0; i < 16; i++) SetAlpha(&out[i], values[(bits >> (3 * i)) & 7]);
}

}  // namespace

int DecompressToArgb8Copy(const PixelImage* image, PixelImage* result) {
    const int kind = image->Format.Kind;
    const int block = DxtBlockBytes(kind);
    if (kind == COLOR_KIND_PLAIN || !block || !image->Pixels || image->Width <= 0 || image->Height <= 0) return -1;
    PixelImage out;
    int faces;
    int64_t faceBytes;
    if (CreateArgb8FaceStack(image, &out, &faces, &faceBytes) != 0) return -1;
    // Rounded up, so a width of 5 takes two blocks.
    const int bw = (image->Width + 3) / 4, bh = (image->Height + 3) / 4;
    for (int f = 0; f < faces; f++) {
        // Restarting from faceBytes skips the smaller mip levels that follow the decoded one.
        const uint8_t* src = image->Pixels + f * faceBytes;
        uint8_t* faceOut = out.Pixels + static_cast<ptrdiff_t>(f) * image->Height * out.Pitch;
        for (int by = 0; by < bh; by++) {
            for (int bx = 0; bx < bw; bx++, src += block) {
                uint32_t px[16];
                if (kind == COLOR_KIND_DXT1) {
                    DecodeColorBlock(src, true, px);
                } else {
                    DecodeColorBlock(src + 8, false, px);
                    if (kind <= COLOR_KIND_DXT3)
                        DecodeExplicitAlpha(src, px);
                    else
                        DecodeInterpolatedAlpha(src, px);
                }
                // Blocks at the right and bottom edges are cut to the image: at width 6 the second
                // block gives only columns 4 and 5.
                for (int y = 0; y < 4 && by * 4 + y < image->Height; y++)
                    for (int x = 0; x < 4 && bx * 4 + x < image->Width; x++)
                        std::memcpy(faceOut + static_cast<ptrdiff_t>(by * 4 + y) * out.Pitch + (bx * 4 + x) * 4,
                                    &px[y * 4 + x], 4);
            }
        }
    }
    out.Height = image->Height;
    out.CubeFaces = image->CubeFaces == 6 ? 6 : 0;
    *result = out;
    return 0;
}

int DecompressToArgb8(PixelImage* image) {
    if (image->Format.Kind == COLOR_KIND_PLAIN) return 0;
    PixelImage out;
    if (DecompressToArgb8Copy(image, &out) != 0) return -1;
    // Released only after decoding succeeded, so a failure leaves the image as it was.
    ReleasePixelImage(image);
    *image = out;
    return 0;
}

}  // namespace Korin

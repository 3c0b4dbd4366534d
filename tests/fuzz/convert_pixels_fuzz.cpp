// ConvertPixels over random formats, rectangles and flags: mask formats of every depth
// with arbitrary (even overlapping) masks, palettes, per-channel integer and float
// formats, plus the image-level blits built on it; the vector kernels are checked
// against the per-pixel loops on every input. Buffers are sized exactly, so any
// read or write outside them is caught by AddressSanitizer.
#include "KrBaseImage.h"
#include "KrBaseImageConvertSimd.h"
#include "KrMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Hands out the input byte by byte and then zeros without end, so a short input still runs the
// whole test, with zero for every later choice.
struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Next() { return at < size ? data[at++] : 0; }
    uint32_t Next32() { return Next() | (Next() << 8) | (Next() << 16) | (static_cast<uint32_t>(Next()) << 24); }
};

// A contiguous mask inside the low bits, or 0 for about one draw in six (b below 40). A run that
// would pass the top is shortened: with bits 16, width 12 and shift 8 the width becomes 8 and the
// mask 0xFF00. Width 32 is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t RandomMask(Bytes& in, int bits) {
    uint8_t b = in.Next();
    if (b < 40) return 0;
    int width = 1 + in.Next() % bits;
    int shift = in.Next() % bits;
    if (shift + width > bits) width = bits - shift;
    return (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << shift;
}

void RandomFormat(Bytes& in, Korin::ColorFormat* f) {
    uint8_t kind = in.Next() % 4;
    if (kind == 0) {
        static const int depths[] = {8, 16, 24, 32};
        int bits = depths[in.Next() % 4];
        uint32_t r = RandomMask(in, bits), g = RandomMask(in, bits), b = RandomMask(in, bits), a = RandomMask(in, bits);
        Korin::MakeMaskFormat(f, bits, r, g, b, a, 0, 0, 0);
    } else if (kind == 1) {
        static const int widths[] = {8, 16, 32};
        int bits = widths[in.Next() % 3];
        // One to four channels; the last argument can be 1 only for 16 and 32 bits, never for 8.
        Korin::MakeMaskFormat(f, 0, 0, 0, 0, 0, 1 + in.Next() % 4, bits, bits == 8 ? 0 : in.Next() & 1);
    } else if (kind == 2) {
        Korin::MakePaletteFormat(f);
        for (auto& e : f->Palette) {
            uint32_t v = in.Next32();
            std::memcpy(&e, &v, 4);
        }
    } else {
        Korin::MakeArgb8Format(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    Korin::ColorFormat sf, df, af;
    std::memset(&sf, 0, sizeof sf);
    std::memset(&df, 0, sizeof df);
    std::memset(&af, 0, sizeof af);
    RandomFormat(in, &sf);
    RandomFormat(in, &df);
    RandomFormat(in, &af);
    const int sw = 1 + in.Next() % 24, sh = 1 + in.Next() % 24;
    const int dw = 1 + in.Next() % 24, dh = 1 + in.Next() % 24;

    // The rectangle fits the source and, placed at (dx, dy), the destination.
    Korin::RectI r;
    // Each extent is drawn from what is left of the source, and may be 0. With sw 10 and left 4,
    // the width is 0 to 6, so right is at most 10.
    r.left = in.Next() % sw;
    r.top = in.Next() % sh;
    r.right = r.left + in.Next() % (sw - r.left + 1);
    r.bottom = r.top + in.Next() % (sh - r.top + 1);
    int w = r.right - r.left, h = r.bottom - r.top;
    // Must come before dx and dy are drawn: with w one larger than dw, the modulus dw - w + 1
    // would be 0. Assigning w inside the expression keeps it in step with r.
    if (w > dw) r.right = r.left + (w = dw);
    if (h > dh) r.bottom = r.top + (h = dh);
    const int dx = in.Next() % (dw - w + 1), dy = in.Next() % (dh - h + 1);

    // Up to 4 spare bytes a row, so rows can start at unaligned addresses. The alpha plane has the
    // source's dimensions and no spare bytes.
    const int sPitch = sw * sf.BytesPerPixel + in.Next() % 5;
    const int dPitch = dw * df.BytesPerPixel + in.Next() % 5;
    const int aPitch = sw * af.BytesPerPixel;
    std::vector<uint8_t> src(static_cast<size_t>(sPitch) * sh), dst(static_cast<size_t>(dPitch) * dh),
        alpha(static_cast<size_t>(aPitch) * sh);
    for (auto& b : src) b = in.Next();
    for (auto& b : alpha) b = in.Next();
    // Drawn after the pixels, so an input that ends within them gets flags, key and useAlpha all
    // 0.
    const uint8_t flags = in.Next();
    const uint32_t key = in.Next32();
    const bool useAlpha = in.Next() & 1;
    // The same conversion with the vector kernels and with the per-pixel loops only:
    // their bytes must agree.
    std::vector<uint8_t> plain(dst);
    // Both runs share everything but the destination buffer. The flag bits overlap: (flags >> 2) %
    // 3 also depends on bits 4 to 7, so flags 0x10 gives 4 % 3 = 1 there and sets the bit 4
    // argument as well.
    auto convert = [&](std::vector<uint8_t>& into) {
        return Korin::ConvertPixels(into.data(), dPitch, &df, src.data(), sPitch, &sf, useAlpha ? alpha.data() : nullptr,
                                    aPitch, &af, dx, dy, &r, flags & 1, (flags >> 1) & 1, key, (flags >> 2) % 3,
                                    (flags >> 4) & 1, (flags >> 5) & 1, (flags >> 6) & 1, (flags >> 7) & 1);
    };
    // The kernel level outlives this call, so it is put back after the plain run; otherwise later
    // inputs would compare the plain loops with themselves.
    const int best = Korin::BestPixelKernelLevel();
    const int vectorResult = convert(dst);
    Korin::SetPixelKernelLevel(Korin::PIXEL_KERNELS_PLAIN);
    const int plainResult = convert(plain);
    Korin::SetPixelKernelLevel(best);
    // Whole buffers are compared, including row padding and pixels outside the rectangle. Both
    // started as zeros, so a stray write by just one of the two runs shows up as well.
    if (vectorResult != plainResult || plain != dst) std::abort();

    // The image-level calls on the same pixels.
    Korin::PixelImage a, b;
    if (Korin::CreatePixelImage(sw, sh, &sf, &a) == 0) {
        // Copied row by row because the image chooses its own pitch, which may differ from sPitch.
        for (int y = 0; y < sh; y++)
            std::memcpy(a.Pixels + y * a.Pitch, src.data() + y * sPitch, static_cast<size_t>(sw) * sf.BytesPerPixel);
        if (Korin::CreatePixelImage(dw, dh, &df, &b) == 0) {
            std::memset(b.Pixels, 0, static_cast<size_t>(b.Pitch) * dh);
            // The signed remainder keeps its sign, giving -29 to 29, so the blit can start off any
            // side of the image.
            int sx = static_cast<int8_t>(in.Next()) % 30, sy = static_cast<int8_t>(in.Next()) % 30;
            Korin::BlitImage(sx, sy, in.Next() % 40, in.Next() % 40, static_cast<int8_t>(in.Next()) % 30,
                             static_cast<int8_t>(in.Next()) % 30, &a, &b);
            Korin::ScaleBlitImage(r.left, r.top, r.right, r.bottom, &a, 0, 0, 1 + in.Next() % dw, 1 + in.Next() % dh, &b,
                                  in.Next() & 1);
            // Source and destination are the same image here, so the halving overwrites pixels it
            // reads from. Sizes are rounded down to even: 7 becomes 6, and 1 becomes 0, which
            // skips the call.
            if (df.BytesPerPixel == 2 || df.BytesPerPixel == 4) {
                int hw = dw & ~1, hh = dh & ~1;
                if (hw && hh)
                    Korin::HalfScaleBlit(&df, b.Pixels, b.Pitch, b.Pixels, b.Pitch, 0, 0, 0, 0, hw, hh);
            }
            Korin::MirrorImageHorizontal(&b);
            Korin::RotateImage180(&b);
            Korin::PremultiplyAlpha(&b);
            Korin::ReleasePixelImage(&b);
        }
        Korin::ReleasePixelImage(&a);
    }
    // Holds on each path, since a is released even when creating b failed.
    if (Korin::MemBlockCount() != 0) std::abort();
    return 0;
}

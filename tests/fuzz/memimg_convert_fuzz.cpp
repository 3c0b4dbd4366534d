// Software images over random sizes and formats: a pixel image of any plain, palette or
// DXT format (with an optional alpha image) converted into a software image of any kind,
// palette and alpha flag, work buffers and pitch, through a random rectangle that may
// stick out anywhere. Then it is used as the software renderer uses one: every run-table
// row walked and checked against the pixels, the premultiplied copy checked, views made,
// cleared and blitted, and the image drawn unscaled, scaled and deformed onto a screen
// with a random per-pixel program, every pixel of which is read afterwards.
#include "KrBaseImage.h"
#include "KrMemImg.h"
#include "KrMemImgDraw.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Next() { return at < size ? data[at++] : 0; }
    uint32_t Next32() { return Next() | (Next() << 8) | (Next() << 16) | (static_cast<uint32_t>(Next()) << 24); }
    int Signed(int range) { return static_cast<int>(Next() % (2 * range + 1)) - range; }
};

void RandomFormat(Bytes& in, Korin::ColorFormat* f) {
    std::memset(f, 0, sizeof *f);
    switch (in.Next() % 6) {
        case 0: Korin::MakeArgb8Format(f); break;
        case 1: Korin::MakeXrgb8Format(f); break;
        case 2: Korin::MakeRgb24Format(f); break;
        case 3: Korin::MakeMaskFormat(f, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0); break;
        case 4:
            Korin::MakePaletteFormat(f);
            for (auto& e : f->Palette) {
                const uint32_t v = in.Next32();
                std::memcpy(&e, &v, 4);
            }
            break;
        default: f->Kind = static_cast<uint8_t>(1 + in.Next() % 5); break;  // DXT1-5
    }
}

// Fills an image of the format (sizes rounded to whole blocks for DXT) with bytes.
bool MakeImage(Bytes& in, int w, int h, Korin::PixelImage* image) {
    Korin::ColorFormat f;
    RandomFormat(in, &f);
    if (f.Kind != 0) w = (w + 3) & ~3, h = (h + 3) & ~3;
    if (Korin::CreatePixelImage(w, h, &f, image) != 0) return false;
    const int64_t bytes = Korin::PixelDataSize(image);
    for (int64_t i = 0; i < bytes; i++) image->Pixels[i] = in.Next() ^ static_cast<uint8_t>(i * 37);
    return true;
}

// Every row of the run table covers exactly the width with codes that agree with the
// pixels, and ends in the end code inside its room.
void CheckRunTable(const Korin::MemImageBase& b) {
    if (!b.runTable) return;
    const int bpp = b.format.BytesPerPixel;
    for (int y = 0; y < b.height; y++) {
        const uint8_t* code = b.runTable + static_cast<ptrdiff_t>(y) * b.runPitch;
        const uint8_t* row = b.pixels + static_cast<ptrdiff_t>(y) * b.pitch;
        int x = 0, used = 0;
        for (;; code++, used++) {
            if (used >= b.runPitch) std::abort();
            if (*code == Korin::MEMRUN_END) break;
            const int len = (*code & Korin::MEMRUN_LENGTH_MASK) + 1;
            const int kind = *code & Korin::MEMRUN_KIND_MASK;
            for (int i = 0; i < len; i++, x++) {
                if (x >= b.width) std::abort();
                uint32_t v = 0;
                std::memcpy(&v, row + x * bpp, static_cast<size_t>(bpp));
                int want;
                if (b.alpha) {
                    const uint32_t a = (v >> b.format.AlphaShift) & 0xFF;
                    want = a == 0 ? Korin::MEMRUN_TRANSPARENT : a == 255 ? Korin::MEMRUN_OPAQUE : Korin::MEMRUN_PARTIAL;
                } else {
                    const uint32_t mask = b.palette || b.kind >= Korin::MEMIMG_KIND_GRAY8
                                              ? 0xFFFFFFFFu
                                              : (b.format.RedMask | b.format.GreenMask | b.format.BlueMask);
                    const bool key = b.transparentColor != Korin::MEMIMG_NO_TRANSPARENT &&
                                     (v & mask) == (b.transparentColor & mask);
                    want = key ? Korin::MEMRUN_TRANSPARENT : Korin::MEMRUN_OPAQUE;
                }
                if (want != kind) std::abort();
            }
        }
        if (x != b.width) std::abort();
    }
}

void CheckPremultiplied(const Korin::MemImageBase& b) {
    if (!b.premultiplied) return;
    for (int y = 0; y < b.height; y++)
        for (int x = 0; x < b.width; x++) {
            uint32_t v, p;
            std::memcpy(&v, b.pixels + y * b.pitch + x * 4, 4);
            std::memcpy(&p, b.premultiplied + y * b.pitch + x * 4, 4);
            const uint32_t a = (v >> b.format.AlphaShift) & 0xFF;
            if (((p >> b.format.AlphaShift) & 0xFF) != a) std::abort();
            if (((p >> b.format.RedShift) & (b.format.RedMask >> b.format.RedShift)) >
                ((v >> b.format.RedShift) & (b.format.RedMask >> b.format.RedShift)))
                std::abort();
        }
}

Korin::MemPixelProgram RandomProgram(Bytes& in) {
    Korin::MemPixelProgram p = Korin::MemCopyProgram();
    p.row = in.Next() % 22 - 1;  // a few out of range on purpose
    p.stage = in.Next() % 7;
    p.textured = in.Next() & 1;
    p.useColor = in.Next() & 1;
    p.alphaFromTexel = in.Next() & 1;
    p.useConstAlpha = in.Next() & 1;
    p.ignoreTexelColor = (in.Next() & 7) == 0;
    p.alphaTest = in.Next() & 1;
    p.alphaFunc = in.Next() % 10;
    p.alphaRef = in.Next();
    p.red = in.Next(), p.green = in.Next(), p.blue = in.Next(), p.alpha = in.Next();
    p.bilinear = (in.Next() & 3) == 0;
    return p;
}

float RandomCoordinate(Bytes& in) {
    const uint8_t b = in.Next();
    if (b == 255) return 1e30f;
    if (b == 254) return -1e12f;
    return static_cast<float>(in.Signed(90)) + (b & 3) * 0.25f;
}

volatile uint32_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    Korin::PixelImage source, alpha;
    std::memset(&source, 0, sizeof source);
    std::memset(&alpha, 0, sizeof alpha);
    const int sw = 1 + in.Next() % 80, sh = 1 + in.Next() % 20;
    if (!MakeImage(in, sw, sh, &source)) return 0;
    const bool withAlpha = in.Next() & 1;
    if (withAlpha && !MakeImage(in, (in.Next() & 1) ? source.Width : sw + 1, source.Height, &alpha)) {
        Korin::ReleasePixelImage(&source);
        return 0;
    }

    // The software image: any kind and flags; the pitch automatic or the caller's.
    const int mw = 1 + in.Next() % 80, mh = 1 + in.Next() % 20;
    const int kind = in.Next() % 4, palette = in.Next() & 1, alphaFlag = in.Next() & 1, work = in.Next() % 3;
    const int bpp = Korin::MemImageBytesPerPixel(kind, palette && kind < 2, alphaFlag && !palette && kind < 2);
    const int pitch = (in.Next() & 1) ? mw * bpp + in.Next() % 9 - 4 : 0;
    uint32_t key = in.Next32();
    if (in.Next() & 1) key = Korin::MEMIMG_NO_TRANSPARENT;
    Korin::MemImage m;
    std::memset(&m, 0, sizeof m);
    if (Korin::CreateMemImage(&m, mw, mh, pitch, key, kind, palette, alphaFlag, work, nullptr) == 0) {
        for (int i = 0; i < 3; i++) {
            const int x = in.Signed(90), y = in.Signed(24), w = in.Signed(90), h = in.Signed(24);
            const int dx = in.Signed(90), dy = in.Signed(24);
            Korin::ConvertToMemImage(&source, withAlpha ? &alpha : nullptr, &m, x, y, w, h, dx, dy, in.Next() & 1);
        }
        CheckRunTable(*m.base);
        CheckPremultiplied(*m.base);

        // A view, cleared and blitted into, keeps the tables in step too.
        Korin::MemImage view;
        std::memset(&view, 0, sizeof view);
        if (Korin::DeriveMemImage(&view, &m, in.Next() % mw, in.Next() % mh, 1 + in.Next() % mw, 1 + in.Next() % mh) ==
            0) {
            const Korin::RectI r = {in.Signed(40), in.Signed(10), in.Signed(90), in.Signed(24)};
            Korin::ClearMemImage(&view, (in.Next() & 1) ? &r : nullptr, in.Next32());
            Korin::BlitMemImage(&view, &m, (in.Next() & 1) ? &r : nullptr, in.Signed(40), in.Signed(10));
            CheckRunTable(*m.base);
            CheckPremultiplied(*m.base);
        }

        // Drawn the ways the software renderer draws, onto a screen of either kind.
        Korin::MemImage screen;
        std::memset(&screen, 0, sizeof screen);
        const int screenKind = in.Next() & 1, screenAlpha = in.Next() & 1;
        if (Korin::CreateMemImage(&screen, 96, 40, 0, Korin::MEMIMG_NO_TRANSPARENT, screenKind, 0, screenAlpha, 0,
                                  nullptr) == 0) {
            const Korin::RectI clip = {in.Signed(10), in.Signed(10), in.Signed(120), in.Signed(50)};
            const Korin::MemImage* what = IsValidMemImage(&view) ? &view : &m;
            for (int i = 0; i < 4; i++) {
                const Korin::MemPixelProgram p = RandomProgram(in);
                const float x1 = RandomCoordinate(in), y1 = RandomCoordinate(in);
                const float x2 = RandomCoordinate(in), y2 = RandomCoordinate(in);
                switch (in.Next() % 4) {
                    case 0: Korin::MemDrawImage(&screen, clip, what, x1, y1, p); break;
                    case 1: Korin::MemDrawScaled(&screen, clip, what, x1, y1, x2, y2, p); break;
                    case 2: Korin::MemFillBox(&screen, clip, x1, y1, x2, y2, p); break;
                    default: {
                        Korin::MemVertex v[4];
                        for (auto& c : v) {
                            c.x = RandomCoordinate(in), c.y = RandomCoordinate(in);
                            c.u = static_cast<float>(in.Signed(100)), c.v = static_cast<float>(in.Signed(30));
                            c.q = 0.25f + (in.Next() % 16) * 0.25f;
                        }
                        Korin::MemDrawQuad(&screen, clip, what, v, p);
                    }
                }
            }
            uint32_t sum = 0;
            const int sbpp = screen.base->format.BytesPerPixel;
            for (int y = 0; y < screen.height; y++)
                for (int x = 0; x < screen.width * sbpp; x++) sum += screen.pixels[y * screen.base->pitch + x];
            g_sink = sum;
            Korin::ReleaseMemImage(&screen);
        }
        if (IsValidMemImage(&view)) Korin::ReleaseMemImage(&view);
        Korin::ReleaseMemImage(&m);
    }
    Korin::ReleasePixelImage(&source);
    if (withAlpha) Korin::ReleasePixelImage(&alpha);
    return 0;
}

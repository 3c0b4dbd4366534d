// ConvertPixels against pixman doing the same conversion (a SRC composite between the
// two formats), on a 1024 x 1024 picture of random pixels, side by side in one run:
// ARGB8 to R5G6B5 (also with the ordered dither, against pixman's plain conversion),
// X1R5G5B5 and A4R4G4B4, ARGB8 to XRGB8 and back, RGB24 to ARGB8, and premultiplied
// alpha. Each line also gives the library's own per-pixel loops (the vector kernels
// switched off), so that a reader sees what the kernels bring. Without pixman the peer
// column is a memcpy of the source bytes, and the program says so.
#include "BenchSupport.h"
#include "KrBaseImage.h"
#include "KrBaseImageConvertSimd.h"
#include "KrSystem.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#ifdef KORIN_BENCH_PIXMAN
#include <pixman.h>
#endif

using namespace Korin;

namespace {

constexpr int kWidth = 1024, kHeight = 1024;

struct Conversion {
    const char* name;
    ColorFormat source, dest;
    int dither;
#ifdef KORIN_BENCH_PIXMAN
    pixman_format_code_t peerSource, peerDest;
#endif
};

ColorFormat Format(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    ColorFormat f;
    MakeMaskFormat(&f, bits, r, g, b, a, 0, 0, 0);
    return f;
}

const char* LevelName(int level) {
    switch (level) {
        case PIXEL_KERNELS_SSE2: return "SSE2";
        case PIXEL_KERNELS_SSSE3: return "SSSE3";
        case PIXEL_KERNELS_AVX2: return "AVX2";
        default: return "none";
    }
}

// Prints one line: the peer's and the library's rates and the library's speed as a
// fraction of the peer's (above 1: faster).
void Report(const char* name, const char* peer, double peerSeconds, double korinSeconds, double plainSeconds) {
    const double mpx = kWidth * kHeight / 1e6;
    std::printf("%-34s %-8s %7.2f Gpx/s   korin %7.2f Gpx/s (per-pixel loops %5.2f)   korin/peer speed %5.2fx\n",
                name, peer, mpx / peerSeconds / 1000, mpx / korinSeconds / 1000, mpx / plainSeconds / 1000,
                peerSeconds / korinSeconds);
}

}  // namespace

int main() {
    KrSysLoadLibraries();
    std::vector<uint8_t> src(static_cast<size_t>(kWidth) * kHeight * 4), dst(src.size());
    uint32_t seed = 12345;
    for (auto& b : src) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);

    ColorFormat argb, xrgb, rgb24;
    MakeArgb8Format(&argb);
    MakeXrgb8Format(&xrgb);
    MakeRgb24Format(&rgb24);
#ifdef KORIN_BENCH_PIXMAN
#define KR_PEER(s, d) , s, d
    const char* peer = "pixman";
    std::printf("peer: pixman %s; korin's vector level: %s\n", pixman_version_string(),
                LevelName(ActivePixelKernelLevel()));
#else
#define KR_PEER(s, d)
    const char* peer = "memcpy";
    std::printf("peer: pixman is missing (tools/build-bench-peers.sh, or libpixman-1-dev on the host); "
                "timing against memcpy of the source bytes. korin's vector level: %s\n",
                LevelName(ActivePixelKernelLevel()));
#endif
    const Conversion conversions[] = {
        {"ARGB8 -> R5G6B5", argb, Format(16, 0xF800, 0x7E0, 0x1F, 0), DITHER_NONE KR_PEER(PIXMAN_a8r8g8b8, PIXMAN_r5g6b5)},
        {"ARGB8 -> R5G6B5, ordered dither", argb, Format(16, 0xF800, 0x7E0, 0x1F, 0),
         DITHER_ORDERED KR_PEER(PIXMAN_a8r8g8b8, PIXMAN_r5g6b5)},
        {"ARGB8 -> X1R5G5B5", argb, Format(16, 0x7C00, 0x3E0, 0x1F, 0),
         DITHER_NONE KR_PEER(PIXMAN_a8r8g8b8, PIXMAN_x1r5g5b5)},
        {"ARGB8 -> A4R4G4B4", argb, Format(16, 0xF00, 0xF0, 0xF, 0xF000),
         DITHER_NONE KR_PEER(PIXMAN_a8r8g8b8, PIXMAN_a4r4g4b4)},
        {"ARGB8 -> XRGB8", argb, xrgb, DITHER_NONE KR_PEER(PIXMAN_a8r8g8b8, PIXMAN_x8r8g8b8)},
        {"XRGB8 -> ARGB8", xrgb, argb, DITHER_NONE KR_PEER(PIXMAN_x8r8g8b8, PIXMAN_a8r8g8b8)},
        {"RGB24 -> ARGB8", rgb24, argb, DITHER_NONE KR_PEER(PIXMAN_r8g8b8, PIXMAN_a8r8g8b8)},
    };
#undef KR_PEER
    const int best = ActivePixelKernelLevel();
    const RectI rect{0, 0, kWidth, kHeight};
    for (const Conversion& c : conversions) {
        const int sp = kWidth * c.source.BytesPerPixel, dp = kWidth * c.dest.BytesPerPixel;
        auto korin = [&] {
            ConvertPixels(dst.data(), dp, &c.dest, src.data(), sp, &c.source, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0,
                          c.dither, 0, 0, 0, 0);
        };
#ifdef KORIN_BENCH_PIXMAN
        pixman_image_t* ps = pixman_image_create_bits(c.peerSource, kWidth, kHeight,
                                                      reinterpret_cast<uint32_t*>(src.data()), sp);
        pixman_image_t* pd =
            pixman_image_create_bits(c.peerDest, kWidth, kHeight, reinterpret_cast<uint32_t*>(dst.data()), dp);
        auto baseline = [&] { pixman_image_composite32(PIXMAN_OP_SRC, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, kWidth, kHeight); };
#else
        auto baseline = [&] { std::memcpy(dst.data(), src.data(), static_cast<size_t>(sp) * kHeight); };
#endif
        double tPeer = 0, tKorin = 0;
        KorinBench::MediansSideBySide(baseline, korin, 5, 9, &tPeer, &tKorin);
        SetPixelKernelLevel(PIXEL_KERNELS_PLAIN);
        const double tPlain = KorinBench::MedianSeconds(korin, 3, 3);
        SetPixelKernelLevel(best);
        Report(c.name, peer, tPeer, tKorin, tPlain);
#ifdef KORIN_BENCH_PIXMAN
        pixman_image_unref(ps);
        pixman_image_unref(pd);
#endif
    }

    // Premultiplied alpha has no pixman conversion to stand beside: the library's vector
    // kernel against its own per-pixel loop.
    PixelImage image{};
    CreateArgb8Image(kWidth, kHeight, &image);
    auto premultiply = [&] {
        std::memcpy(image.Pixels, src.data(), src.size());
        PremultiplyAlpha(&image);
    };
    auto copyOnly = [&] { std::memcpy(image.Pixels, src.data(), src.size()); };
    const double tCopy = KorinBench::MedianSeconds(copyOnly, 5, 5);
    SetPixelKernelLevel(PIXEL_KERNELS_PLAIN);
    double tPlain = 0, tVector = 0;
    KorinBench::MediansSideBySide(premultiply, [&] {
        SetPixelKernelLevel(best);
        premultiply();
        SetPixelKernelLevel(PIXEL_KERNELS_PLAIN);
    },
                                  5, 9, &tPlain, &tVector);
    SetPixelKernelLevel(best);
    const double mpx = kWidth * kHeight / 1e6;
    std::printf("%-34s per-pixel %5.2f Gpx/s   korin %7.2f Gpx/s   vector/per-pixel speed %5.2fx (copy of the "
                "source left out)\n",
                "premultiply ARGB8", mpx / (tPlain - tCopy) / 1000, mpx / (tVector - tCopy) / 1000,
                (tPlain - tCopy) / (tVector - tCopy));
    ReleasePixelImage(&image);
    return 0;
}

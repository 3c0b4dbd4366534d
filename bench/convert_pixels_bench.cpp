// ConvertPixels against memcpy of the same source bytes: a same-layout ARGB8 copy and
// the general path from ARGB8 to R5G6B5, on a 1024 x 1024 image.
#include "BenchSupport.h"
#include "KrBaseImage.h"
#include "KrSystem.h"

#include <cstdint>
#include <cstring>
#include <vector>

int main() {
    Korin::KrSysLoadLibraries();
    const int w = 1024, h = 1024;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h * 4), dst(src.size());
    uint32_t seed = 12345;
    for (auto& b : src) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);

    Korin::ColorFormat argb, rgb565;
    Korin::MakeArgb8Format(&argb);
    Korin::MakeMaskFormat(&rgb565, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0);
    const Korin::RectI rect{0, 0, w, h};
    auto baseline = [&] { std::memcpy(dst.data(), src.data(), src.size()); };

    auto copy = [&] {
        Korin::ConvertPixels(dst.data(), w * 4, &argb, src.data(), w * 4, &argb, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0,
                             0, 0, 0, 0, 0);
    };
    auto to565 = [&] {
        Korin::ConvertPixels(dst.data(), w * 2, &rgb565, src.data(), w * 4, &argb, nullptr, 0, nullptr, 0, 0, &rect, 0, 0,
                             0, 0, 0, 0, 0, 0);
    };
    auto to565Dither = [&] {
        Korin::ConvertPixels(dst.data(), w * 2, &rgb565, src.data(), w * 4, &argb, nullptr, 0, nullptr, 0, 0, &rect, 0, 0,
                             0, Korin::DITHER_ORDERED, 0, 0, 0, 0);
    };
    KorinBench::CompareSideBySide("1 Mpixel ARGB8 -> ARGB8 vs memcpy 4 MB", baseline, copy, 10);
    KorinBench::CompareSideBySide("1 Mpixel ARGB8 -> R5G6B5 vs memcpy 4 MB", baseline, to565, 10);
    KorinBench::CompareSideBySide("1 Mpixel ARGB8 -> R5G6B5 ordered dither vs memcpy 4 MB", baseline, to565Dither, 10);
    return 0;
}

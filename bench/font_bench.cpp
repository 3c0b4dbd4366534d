// Text on the real device: glyphs drawn by DrawFontString from a warm cache against the
// same number of DrawImage calls of a 16 x 16 image at the same places (the baseline),
// side by side in one run, with the DrawPrimitiveUP calls of each frame; then the cost
// of a cold cache: the first draw of 2000 distinct kanji (each rasterised, written into
// its cell and sent to the texture). Windows only; run it under Wine
// (tools/wine-env.sh run STATE -- font_bench.exe [GLYPHS [FRAMES]]).
#include "BenchSupport.h"
#include "Korin.h"
#include "KrBaseImage.h"
#include "KrFont.h"
#include "KrGraphicsBatch.h"
#include "KrSystem.h"
#include "Windows/KrGraphicsD3D9.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace Korin;

namespace {

constexpr int kPerLine = 40;
constexpr int kLineStep = 18;

int MakeImage16() {
    PixelImage image{};
    if (CreateArgb8Image(16, 16, &image) != 0) return -1;
    for (int y = 0; y < 16; y++) {
        auto* row = reinterpret_cast<uint32_t*>(image.Pixels + y * image.Pitch);
        for (int x = 0; x < 16; x++) row[x] = ((x ^ y) & 2) ? 0xFFFFFFFFu : 0xFF000000u;
    }
    const int handle = CreateImageFromPixelImage(&image);
    ReleasePixelImage(&image);
    return handle;
}

// The lines of a frame of `glyphs` characters: 40 per line, the alphabet over and over.
std::vector<std::string> Lines(int glyphs) {
    std::vector<std::string> lines;
    for (int done = 0; done < glyphs; done += kPerLine) {
        std::string line;
        for (int i = 0; i < kPerLine && done + i < glyphs; i++) line += static_cast<char>('A' + (done + i) % 26);
        lines.push_back(line);
    }
    return lines;
}

// Where glyph i of a frame goes (the same places for both paths).
int X(int i) { return 8 + (i % kPerLine) * 15; }
int Y(int i) { return 4 + ((i / kPerLine) * kLineStep) % 460; }

void TextFrame(const std::vector<std::string>& lines, int font, int color) {
    for (size_t l = 0; l < lines.size(); l++)
        DrawFontString(8, Y(static_cast<int>(l) * kPerLine), lines[l].c_str(), color, font);
    FlushBatch();
}

void ImageFrame(int glyphs, int image) {
    for (int i = 0; i < glyphs; i++) DrawImage(X(i), Y(i), image, TRUE);
    FlushBatch();
}

long Calls(const std::function<void()>& frame) {
    const long before = D3D9Counters.drawPrimitiveCalls;
    frame();
    return D3D9Counters.drawPrimitiveCalls - before;
}

// 2000 distinct two-byte characters of the first kanji level of Shift-JIS, 40 per line.
std::vector<std::string> Kanji(int count) {
    std::vector<std::string> lines(1);
    for (int lead = 0x88, trail = 0x9F; count > 0; count--) {
        if (static_cast<int>(lines.back().size()) >= 2 * kPerLine) lines.emplace_back();
        lines.back() += static_cast<char>(lead);
        lines.back() += static_cast<char>(trail);
        if (++trail == 0x7F) trail++;
        if (trail > 0xFC) trail = 0x40, lead++;
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const int glyphs = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 10;
    ChangeWindowMode(TRUE);
    SetVSyncWait(0);
    if (LibraryStartup() != 0) {
        std::fprintf(stderr, "font_bench: start-up failed (see Log.txt)\n");
        return 1;
    }
    SetDrawTarget(SCREEN_BACK);
    const int image = MakeImage16();
    const int font = CurrentDefaultFontHandle();
    if (image < 0 || font < 0) {
        std::fprintf(stderr, "font_bench: no image or no default font\n");
        LibraryShutdown();
        return 1;
    }
    const int white = GetColorCode(255, 255, 255);
    const std::vector<std::string> lines = Lines(glyphs);
    TextFrame(lines, font, white);  // warm-up: glyphs cached, textures uploaded, state sent
    ImageFrame(glyphs, image);
    const long textCalls = Calls([&] { TextFrame(lines, font, white); });
    const long imageCalls = Calls([&] { ImageFrame(glyphs, image); });

    double imageSeconds = 0, textSeconds = 0;
    KorinBench::MediansSideBySide([&] { ImageFrame(glyphs, image); }, [&] { TextFrame(lines, font, white); }, frames,
                                  9, &imageSeconds, &textSeconds);
    std::printf("glyphs per frame: %d (%zu strings of up to %d)\n", glyphs, lines.size(), kPerLine);
    std::printf("DrawImage 16 x 16:  %10.0f images/s, %ld DrawPrimitiveUP calls per frame\n", glyphs / imageSeconds,
                imageCalls);
    std::printf("DrawFontString:     %10.0f glyphs/s, %ld DrawPrimitiveUP calls per frame\n", glyphs / textSeconds,
                textCalls);
    std::printf("glyphs/s against images/s: %.2f (goal 0.9 or more)\n", imageSeconds / textSeconds);

    // A cold cache: a font that holds 2000 glyphs, emptied before each round.
    FontCreateOptions big{0, 0, 2000, 0};
    const int cold = CreateFontToHandle(&big, nullptr, 16, -1, FONT_KIND_PLAIN, -1, -1, -1, -1, 0);
    FontHandle* f = GetFont(cold);
    const std::vector<std::string> kanji = Kanji(2000);
    if (f && f->slotCount >= 2000) {
        const double seconds = KorinBench::MedianSeconds(
            [&] {
                ResetGlyphCache(f);
                for (size_t l = 0; l < kanji.size(); l++)
                    DrawFontString(8, 4 + static_cast<int>(l % 25) * kLineStep, kanji[l].c_str(), white, cold);
                FlushBatch();
            },
            1, 5);
        std::printf("cold cache, 2000 distinct kanji: %.1f ms (%.1f us per glyph), cache of %d glyphs\n",
                    seconds * 1000.0, seconds * 1e6 / 2000, f->slotCount);
    } else {
        std::printf("cold cache: no font that holds 2000 glyphs could be made\n");
    }
    LibraryShutdown();
    return 0;
}

// 32 x 32 sprites through DrawImage on the real device: frames of sprites that all use
// one texture against frames whose sprites alternate between two textures. Prints
// sprites per second of each, their ratio, and the DrawPrimitiveUP calls per frame.
// Windows only; run it under Wine (tools/wine-env.sh run STATE -- sprite_bench.exe).
#include "BenchSupport.h"
#include "Korin.h"
#include "KrBaseImage.h"
#include "Windows/KrGraphicsD3D9.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Korin;

namespace {

constexpr int kSprite = 32;

int MakeSprite(uint32_t color) {
    PixelImage image{};
    if (CreateArgb8Image(kSprite, kSprite, &image) != 0) return -1;
    for (int y = 0; y < kSprite; y++) {
        auto* row = reinterpret_cast<uint32_t*>(image.Pixels + y * image.Pitch);
        for (int x = 0; x < kSprite; x++) row[x] = ((x ^ y) & 4) ? color : 0xFF000000u;
    }
    const int handle = CreateImageFromPixelImage(&image);
    ReleasePixelImage(&image);
    return handle;
}

// One frame: clear, `count` sprites over the screen, present (which waits for the
// device to finish the frame's drawing).
void Frame(int count, int first, int second) {
    ClearDrawTarget();
    for (int i = 0; i < count; i++) {
        const int x = (i * 37) % (640 - kSprite), y = (i * 53) % (480 - kSprite);
        DrawImage(x, y, (i & 1) ? second : first, TRUE);
    }
    PresentScreen();
}

}  // namespace

int main(int argc, char** argv) {
    const int sprites = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 10;
    ChangeWindowMode(TRUE);
    SetVSyncWait(0);
    if (LibraryStartup() != 0) {
        std::fprintf(stderr, "sprite_bench: start-up failed (see Log.txt)\n");
        return 1;
    }
    SetDrawTarget(SCREEN_BACK);
    const int red = MakeSprite(0xFFFF4040u), blue = MakeSprite(0xFF4040FFu);
    if (red < 0 || blue < 0) {
        std::fprintf(stderr, "sprite_bench: no sprite images\n");
        LibraryShutdown();
        return 1;
    }
    Frame(sprites, red, red);  // warm-up: textures uploaded, state sent

    const auto callsPerFrame = [&](int second) {
        const long before = D3D9Counters.drawPrimitiveCalls;
        Frame(sprites, red, second);
        return D3D9Counters.drawPrimitiveCalls - before;
    };
    const long oneCalls = callsPerFrame(red), twoCalls = callsPerFrame(blue);

    const double ratio = KorinBench::CompareSideBySide(
        "frame of sprites, one texture (baseline) vs two alternating", [&] { Frame(sprites, red, red); },
        [&] { Frame(sprites, red, blue); }, frames, 5);
    const double one = KorinBench::MedianSeconds([&] { Frame(sprites, red, red); }, frames, 3);
    const double two = one * ratio;
    std::printf("sprites per frame: %d\n", sprites);
    std::printf("one texture:        %9.0f sprites/s, %ld DrawPrimitiveUP calls per frame\n", sprites / one,
                oneCalls);
    std::printf("two alternating:    %9.0f sprites/s, %ld DrawPrimitiveUP calls per frame\n", sprites / two,
                twoCalls);
    LibraryShutdown();
    return 0;
}

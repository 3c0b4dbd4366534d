// 32 x 32 sprites through DrawImage on the real device, against SDL2's Direct3D 9 and
// software renderers drawing the same frames in the same run: frames of sprites that
// all use one texture and frames whose sprites alternate between two textures, at
// 1000, 5000 and 20000 sprites a frame. Each frame is cleared, drawn with alpha
// blending and presented without waiting for the vertical blank. Prints sprites per
// second of each, the library's speed against each peer, and Korin's DrawPrimitiveUP
// calls per frame. Without SDL2 (tools/build-bench-peers.sh) only Korin runs, and the
// program says so.
//
// Windows only; run it under Wine (tools/wine-env.sh run STATE -- sprite_bench.exe
// [SPRITES [FRAMES]]).
#include "Korin.h"
#include "KrBaseImage.h"
#include "Windows/KrGraphicsD3D9.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#ifdef KORIN_BENCH_SDL2
#include <SDL.h>
#endif

using namespace Korin;

namespace {

constexpr int kSprite = 32;
constexpr int kScreenW = 640, kScreenH = 480;
constexpr uint32_t kRed = 0xFFFF4040u, kBlue = 0xFF4040FFu;

uint32_t SpritePixel(uint32_t color, int x, int y) { return ((x ^ y) & 4) ? color : 0x80000000u; }

int X(int i) { return (i * 37) % (kScreenW - kSprite); }
int Y(int i) { return (i * 53) % (kScreenH - kSprite); }

int MakeKorinSprite(uint32_t color) {
    PixelImage image{};
    if (CreateArgb8Image(kSprite, kSprite, &image) != 0) return -1;
    for (int y = 0; y < kSprite; y++) {
        auto* row = reinterpret_cast<uint32_t*>(image.Pixels + y * image.Pitch);
        for (int x = 0; x < kSprite; x++) row[x] = SpritePixel(color, x, y);
    }
    const int handle = CreateImageFromPixelImage(&image);
    ReleasePixelImage(&image);
    return handle;
}

// One frame: clear, `count` sprites over the screen, present (which waits for the
// device to finish the frame's drawing).
void KorinFrame(int count, int first, int second) {
    ClearDrawTarget();
    for (int i = 0; i < count; i++) DrawImage(X(i), Y(i), (i & 1) ? second : first, TRUE);
    PresentScreen();
}

double Seconds(const std::function<void()>& fn, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; i++) fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

#ifdef KORIN_BENCH_SDL2
struct SdlSide {
    const char* name;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* textures[2] = {nullptr, nullptr};

    bool Open(const char* driver, int x) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, driver);
        window = SDL_CreateWindow(name, x, 40, kScreenW, kScreenH, 0);
        if (!window) return false;
        renderer = SDL_CreateRenderer(window, -1, 0);
        if (!renderer) return false;
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strcmp(info.name, driver) != 0) return false;
        const uint32_t colors[2] = {kRed, kBlue};
        std::vector<uint32_t> pixels(kSprite * kSprite);
        for (int t = 0; t < 2; t++) {
            textures[t] = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, kSprite, kSprite);
            if (!textures[t]) return false;
            for (int y = 0; y < kSprite; y++)
                for (int x2 = 0; x2 < kSprite; x2++) pixels[y * kSprite + x2] = SpritePixel(colors[t], x2, y);
            SDL_UpdateTexture(textures[t], nullptr, pixels.data(), kSprite * 4);
            SDL_SetTextureBlendMode(textures[t], SDL_BLENDMODE_BLEND);
        }
        return true;
    }
    void Frame(int count, bool alternate) {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        for (int i = 0; i < count; i++) {
            const SDL_Rect r{X(i), Y(i), kSprite, kSprite};
            SDL_RenderCopy(renderer, textures[alternate ? (i & 1) : 0], nullptr, &r);
        }
        SDL_RenderPresent(renderer);
        SDL_PumpEvents();
    }
    void Close() {
        for (SDL_Texture* t : textures)
            if (t) SDL_DestroyTexture(t);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
    }
};
#endif

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts = {1000, 5000, 20000};
    if (argc > 1) counts = {std::atoi(argv[1])};
    const int framesArg = argc > 2 ? std::atoi(argv[2]) : 0;
    ChangeWindowMode(TRUE);
    SetVSyncWait(0);
    if (LibraryStartup() != 0) {
        std::fprintf(stderr, "sprite_bench: start-up failed (see Log.txt)\n");
        return 1;
    }
    SetDrawTarget(SCREEN_BACK);
    const int red = MakeKorinSprite(kRed), blue = MakeKorinSprite(kBlue);
    if (red < 0 || blue < 0) {
        std::fprintf(stderr, "sprite_bench: no sprite images\n");
        LibraryShutdown();
        return 1;
    }

    struct Side {
        const char* name;
        std::function<void(int, bool)> frame;
    };
    std::vector<Side> sides = {{"korin", [&](int n, bool two) { KorinFrame(n, red, two ? blue : red); }}};
#ifdef KORIN_BENCH_SDL2
    // The peers' windows open beside the library's without taking the activation from it
    // (the library waits while its window is inactive). Draw calls are batched as
    // SDL2 does when no driver is named.
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    SdlSide d3d{"SDL2 direct3d"}, soft{"SDL2 software"};
    bool sdlReady = SDL_Init(SDL_INIT_VIDEO) == 0;
    if (sdlReady && d3d.Open("direct3d", 20))
        sides.push_back({"SDL2 direct3d", [&](int n, bool two) { d3d.Frame(n, two); }});
    else
        std::printf("SDL2's direct3d renderer did not start: %s\n", SDL_GetError());
    if (sdlReady && soft.Open("software", 360))
        sides.push_back({"SDL2 software", [&](int n, bool two) { soft.Frame(n, two); }});
    else
        std::printf("SDL2's software renderer did not start: %s\n", SDL_GetError());
    SDL_version v;
    SDL_GetVersion(&v);
    std::printf("peers: SDL2 %d.%d.%d (direct3d and software renderers, batched)\n", v.major, v.minor, v.patch);
#else
    std::printf("peers: SDL2 is missing (tools/build-bench-peers.sh); korin alone\n");
#endif

    std::printf("%-8s %-9s %-15s %14s %10s %14s\n", "sprites", "textures", "side", "sprites/s", "korin x", "draw calls");
    for (int n : counts) {
        const int frames = framesArg > 0 ? framesArg : std::max(1, 40000 / n);
        for (bool two : {false, true}) {
            for (auto& s : sides) s.frame(n, two);  // warm-up: textures uploaded, state sent
            const long before = D3D9Counters.drawPrimitiveCalls;
            KorinFrame(n, red, two ? blue : red);
            const long calls = D3D9Counters.drawPrimitiveCalls - before;
            std::vector<std::vector<double>> t(sides.size());
            for (int round = 0; round < 5; round++)
                for (size_t k = 0; k < sides.size(); k++) t[k].push_back(Seconds([&] { sides[k].frame(n, two); }, frames));
            const double korin = Median(t[0]);
            for (size_t k = 0; k < sides.size(); k++) {
                const double m = Median(t[k]);
                char callsText[32] = "";
                if (k == 0) std::snprintf(callsText, sizeof callsText, "%ld", calls);
                std::printf("%-8d %-9s %-15s %14.0f %9.2fx %14s\n", n, two ? "two" : "one", sides[k].name, n / m,
                            k == 0 ? 1.0 : m / korin, callsText);
            }
        }
    }
#ifdef KORIN_BENCH_SDL2
    d3d.Close();
    soft.Close();
    SDL_Quit();
#endif
    LibraryShutdown();
    return 0;
}

// 32 x 32 sprites per second through Korin's software renderer, side by side in one run
// with SDL2's software renderer (when the peer is built, tools/build-bench-peers.sh) and
// with Korin's own Direct3D path. Three workloads, each at 1000, 5000 and 20000 sprites a
// frame (clear, draw, present, vertical-blank waits off):
//   blended  one texture with per-pixel alpha (opaque middle, soft edge, clear corners)
//   opaque   one texture drawn without transparency
//   two      two textures with a transparent colour, alternating from sprite to sprite
// Rounds of Korin and SDL frames alternate (seven each, about equally long at every count)
// and the medians are compared within the run. Then a frame of 1000 opaque sprites is
// split into its steps (messages, clear, draws, present), microseconds each, for both renderers:
// at that count the fixed cost of a frame is most of it.
// Windows only; run it under Wine: tools/wine-env.sh run STATE -- soft_sprite_bench.exe [FRAMES]
#include <windows.h>

#include "BenchSupport.h"
#include "Korin.h"
#include "KrBaseImage.h"
#include "KrGraphics.h"

#ifdef KORIN_BENCH_SDL2
#include <SDL.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Korin;

namespace {

constexpr int kSprite = 32;
const int kCounts[] = {1000, 5000, 20000};
const char* const kNames[] = {"blended", "opaque", "two"};

// A sprite's pixels (0xAARRGGBB): a disc with a soft edge, or the same keyed with black.
std::vector<uint32_t> SpritePixels(int workload, uint32_t color) {
    std::vector<uint32_t> v(kSprite * kSprite);
    for (int y = 0; y < kSprite; y++)
        for (int x = 0; x < kSprite; x++) {
            const double d = std::sqrt((x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5));
            const uint32_t shade = ((x ^ y) & 4) ? color : (color >> 1) & 0x7F7F7Fu;
            uint32_t a = d < 11 ? 255 : d > 16 ? 0 : static_cast<uint32_t>((16 - d) * 51);
            if (workload == 1) a = 255;
            if (workload == 2) a = d < 14 ? 255 : 0;
            const uint32_t rgb = workload == 2 && a == 0 ? 0 : (shade & 0xFFFFFFu);
            v[static_cast<size_t>(y) * kSprite + x] = a << 24 | rgb;
        }
    return v;
}

int KorinImage(int workload, uint32_t color) {
    const std::vector<uint32_t> px = SpritePixels(workload, color);
    PixelImage image{};
    const bool alpha = workload == 0;
    if ((alpha ? CreateArgb8Image(kSprite, kSprite, &image) : CreateXrgb8Image(kSprite, kSprite, &image)) != 0)
        return -1;
    for (int y = 0; y < kSprite; y++)
        for (int x = 0; x < kSprite; x++)
            reinterpret_cast<uint32_t*>(image.Pixels + y * image.Pitch)[x] = px[static_cast<size_t>(y) * kSprite + x];
    const int handle = CreateImageFromPixelImage(&image);
    ReleasePixelImage(&image);
    return handle;
}

inline int SpriteX(int i) { return (i * 37) % (640 - kSprite); }
inline int SpriteY(int i) { return (i * 53) % (480 - kSprite); }

void KorinFrame(int count, int first, int second, int trans) {
    PumpMessages();
    ClearDrawTarget();
    for (int i = 0; i < count; i++) DrawImage(SpriteX(i), SpriteY(i), (i & 1) ? second : first, trans);
    PresentScreen();
}

// Microseconds a frame spends in each step, medians over a run of frames.
struct Steps {
    double pump = 0, clear = 0, draw = 0, present = 0;
};

double Micros(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Times the steps of `frames` frames; pump, clear, draw and present are one frame's calls.
template <typename Pump, typename Clear, typename Draw, typename Present>
Steps TimeSteps(int frames, Pump pump, Clear clear, Draw draw, Present present) {
    std::vector<double> m, c, d, p;
    for (int f = 0; f < frames; f++) {
        const auto start = std::chrono::steady_clock::now();
        pump();
        const auto t0 = std::chrono::steady_clock::now();
        clear();
        const auto t1 = std::chrono::steady_clock::now();
        draw();
        const auto t2 = std::chrono::steady_clock::now();
        present();
        const auto t3 = std::chrono::steady_clock::now();
        m.push_back(Micros(start, t0));
        c.push_back(Micros(t0, t1));
        d.push_back(Micros(t1, t2));
        p.push_back(Micros(t2, t3));
    }
    return Steps{Median(m), Median(c), Median(d), Median(p)};
}

void PrintSteps(const char* name, const Steps& s) {
    std::printf("%-16s %8.0f %8.0f %8.0f %8.0f %8.0f\n", name, s.pump, s.clear, s.draw, s.present,
                s.pump + s.clear + s.draw + s.present);
}

#ifdef KORIN_BENCH_SDL2
struct SdlPeer {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* textures[3][2] = {};

    bool Start() {
        SDL_SetMainReady();
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        window = SDL_CreateWindow("SDL software", 0, 0, 640, 480, SDL_WINDOW_SHOWN);
        renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
        if (!renderer) return false;
        const uint32_t colors[2] = {0xFF4040u, 0x4040FFu};
        for (int w = 0; w < 3; w++)
            for (int k = 0; k < 2; k++) {
                std::vector<uint32_t> px = SpritePixels(w, colors[k]);
                SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(px.data(), kSprite, kSprite, 32, kSprite * 4,
                                                                    SDL_PIXELFORMAT_ARGB8888);
                if (!s) return false;
                if (w == 2) SDL_SetColorKey(s, SDL_TRUE, SDL_MapRGB(s->format, 0, 0, 0));
                textures[w][k] = SDL_CreateTextureFromSurface(renderer, s);
                SDL_FreeSurface(s);
                if (!textures[w][k]) return false;
                SDL_SetTextureBlendMode(textures[w][k], w == 1 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
            }
        return true;
    }
    void Frame(int count, int workload) {
        SDL_PumpEvents();
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        for (int i = 0; i < count; i++) {
            const SDL_Rect d = {SpriteX(i), SpriteY(i), kSprite, kSprite};
            SDL_RenderCopy(renderer, textures[workload][(workload == 2 && (i & 1)) ? 1 : 0], nullptr, &d);
        }
        SDL_RenderPresent(renderer);
    }
    Steps TimeFrameSteps(int count, int frames) {
        SDL_Texture* t = textures[1][0];
        return TimeSteps(
            frames, [] { SDL_PumpEvents(); },
            [&] {
                SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
                SDL_RenderClear(renderer);
            },
            [&] {
                for (int i = 0; i < count; i++) {
                    const SDL_Rect d = {SpriteX(i), SpriteY(i), kSprite, kSprite};
                    SDL_RenderCopy(renderer, t, nullptr, &d);
                }
            },
            [&] { SDL_RenderPresent(renderer); });
    }
    void Stop() {
        for (auto& w : textures)
            for (SDL_Texture* t : w)
                if (t) SDL_DestroyTexture(t);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
};
#endif

struct Row {
    double peer[3][3] = {};      // SDL software, sprites per second
    double software[3][3] = {};  // Korin software
    double device[3][3] = {};    // Korin Direct3D
};

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 3;  // frames a round at 20000 sprites
#ifdef KORIN_BENCH_SDL2
    // The peer's window first: the library's, made after it, is the active one and so
    // never waits for activation.
    SdlPeer sdl;
    if (!sdl.Start()) {
        std::fprintf(stderr, "soft_sprite_bench: SDL2 failed: %s\n", SDL_GetError());
        return 1;
    }
#endif
    ChangeWindowMode(TRUE);
    SetVSyncWait(0);
    SetSoftwareRenderingOnly(1);
    if (LibraryStartup() != 0 || !IsSoftwareRendering()) {
        std::fprintf(stderr, "soft_sprite_bench: start-up in software failed (see Log.txt)\n");
        return 1;
    }
    SetDrawTarget(SCREEN_BACK);
    int images[3][2];
    for (int w = 0; w < 3; w++) {
        images[w][0] = KorinImage(w, 0xFF4040u);
        images[w][1] = w == 2 ? KorinImage(w, 0x4040FFu) : images[w][0];
        if (images[w][0] < 0 || images[w][1] < 0) {
            std::fprintf(stderr, "soft_sprite_bench: no sprite images\n");
            LibraryShutdown();
            return 1;
        }
    }

    // One frame's steps at 1000 opaque sprites, before the device pass replaces the
    // software renderer.
    const int stepFrames = 40 * frames;
    const Steps softSteps = TimeSteps(
        stepFrames, [] { PumpMessages(); }, [] { ClearDrawTarget(); },
        [&] {
            for (int i = 0; i < kCounts[0]; i++) DrawImage(SpriteX(i), SpriteY(i), images[1][0], FALSE);
        },
        [] { PresentScreen(); });
#ifdef KORIN_BENCH_SDL2
    const Steps sdlSteps = sdl.TimeFrameSteps(kCounts[0], stepFrames);
#endif

    Row r;
    bool haveDevice = false;
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) {
            // The same images on the device: a rebuild without the software-only setting.
            Screen.softwareRenderingOnly = 0;
            if (RestoreGraphics(0, 0, 0, 0, 0) != 0 || IsSoftwareRendering()) break;
            SetDrawTarget(SCREEN_BACK);
            haveDevice = true;
        }
        for (int w = 0; w < 3; w++)
            for (int c = 0; c < 3; c++) {
                const int n = kCounts[c];
                const int trans = w == 1 ? FALSE : TRUE;
                // Rounds of about the same length at every count.
                const int calls = frames * (kCounts[2] / n);
                auto korin = [&] { KorinFrame(n, images[w][0], images[w][1], trans); };
                double peerSeconds = 0, korinSeconds = 0;
#ifdef KORIN_BENCH_SDL2
                KorinBench::MediansSideBySide([&] { sdl.Frame(n, w); }, korin, calls, 7, &peerSeconds,
                                              &korinSeconds);
                r.peer[w][c] = n / peerSeconds;
#else
                korin();
                korinSeconds = KorinBench::MedianSeconds(korin, calls, 7);
#endif
                (pass == 0 ? r.software : r.device)[w][c] = n / korinSeconds;
            }
    }

    std::printf("32 x 32 sprites per second (frames of clear, sprites, present; 640 x 480, 32 bits)\n");
    std::printf("%-8s %7s %14s %14s %14s %10s %10s\n", "workload", "sprites", "SDL software", "Korin software",
                "Korin Direct3D", "soft/SDL", "soft/D3D");
    for (int w = 0; w < 3; w++)
        for (int c = 0; c < 3; c++) {
            char peer[32] = "-", ratio[32] = "-", device[32] = "-", vsDevice[32] = "-";
#ifdef KORIN_BENCH_SDL2
            std::snprintf(peer, sizeof peer, "%.0f", r.peer[w][c]);
            std::snprintf(ratio, sizeof ratio, "%.2f", r.software[w][c] / r.peer[w][c]);
#endif
            if (haveDevice) {
                std::snprintf(device, sizeof device, "%.0f", r.device[w][c]);
                std::snprintf(vsDevice, sizeof vsDevice, "%.2f", r.software[w][c] / r.device[w][c]);
            }
            std::printf("%-8s %7d %14s %14.0f %14s %10s %10s\n", kNames[w], kCounts[c], peer, r.software[w][c], device,
                        ratio, vsDevice);
        }
    std::printf("\none frame of %d opaque sprites, microseconds (medians of %d frames)\n", kCounts[0], stepFrames);
    std::printf("%-16s %8s %8s %8s %8s %8s\n", "renderer", "pump", "clear", "draws", "present", "frame");
    PrintSteps("Korin software", softSteps);
#ifdef KORIN_BENCH_SDL2
    PrintSteps("SDL software", sdlSteps);
#else
    std::printf("(SDL2's software renderer: not built; tools/build-bench-peers.sh builds it)\n");
#endif
    LibraryShutdown();
#ifdef KORIN_BENCH_SDL2
    sdl.Stop();
#endif
    return 0;
}

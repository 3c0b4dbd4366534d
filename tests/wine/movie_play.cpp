// Plays movies through the whole library under Wine (Direct3D 9 on Mesa, the real sound
// device, Wine's media-filter graphs); movie_play.sh records the null sink meanwhile and
// checks the sound. The program reads the frame number back from the screen after each
// draw (the fixtures show it as eight bars) and checks what it sees; it exits non-zero
// on a fault.
//
//   movie_play.exe <scenario> <fixture folder> <log folder>
//
// Scenarios:
//   theora  bars25_av.ogv played to its end: every frame drawn is within one frame of
//           the sound's play position, the sound runs with the clock, the movie stops at
//           its last frame; then seeks, a loop across the end, and pausing and resuming
//           all movies (what deactivation and activation do).
//   graph   bars25_mjpeg.avi through a filter graph ending in the library's renderer:
//           its frames reach the image in order and the movie ends by itself.
//   mp3     tone440.mp3 decoded by the filter graph and by ACM to the same PCM, then the
//           filter graph's decode played (the script checks its pitch).
#include "Korin.h"
#include "KrGraphicsImage.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrMovie.h"
#include "KrSound.h"
#include "KrSoundConvert.h"
#include "DrawTargetTestSupport.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::Check;

namespace {

std::string gFixtures, gLogs;

std::string ReadLog() { return KorinTest::ReadFile(gLogs + "/Log.txt"); }

// Draws the image at the top-left of a black back buffer and reads its frame number.
int DrawAndRead(int image, int width, int height) {
    SetBackgroundColor(0, 0, 0);
    ClearDrawTarget();
    if (DrawImage(0, 0, image, FALSE) != 0) return -1;
    const std::vector<uint32_t> row = KorinTest::ReadDrawTarget(0, height / 2, width, 1);
    if (row.size() != static_cast<size_t>(width)) return -1;
    int n = 0;
    for (int b = 0; b < 8; b++)
        if (((row[static_cast<size_t>(width * (2 * b + 1) / 16)] >> 8) & 0xFF) > 128) n |= 1 << b;
    return n;
}

void Frame() {
    PresentScreen();
    PumpMessages();
}

void Wait(int ms) {
    const DWORD start = GetTickCount();
    while (static_cast<int>(GetTickCount() - start) < ms) {
        PumpMessages();
        Sleep(5);
    }
}

MovieHandle* MovieOf(int image) {
    ImageHandle* h = GetImage(image);
    return h ? GetMovieRecord(h->image.movieHandle) : nullptr;
}

void Theora() {
    const int image = LoadImageHandle((gFixtures + "/movies/bars25_av.ogv").c_str());
    Check(image >= 0, "the Theora movie loads as an image");
    if (image < 0) return;
    MovieHandle* m = MovieOf(image);
    Check(m && m->IsTheora && m->SoundHandle != -1, "on the Theora path with its sound track");
    if (!m || m->SoundHandle == -1) return;
    Check(GetMovieImageTotalTime(image) == 10000, "250 frames at 25 fps last 10000 ms");
    Check(DrawAndRead(image, 64, 48) == 0, "the first frame shows before playing");

    Check(PlayMovieImage(image, PlayBack) == 0, "play");
    const DWORD start = GetTickCount();
    int worst = 0, worstAt = -1, samples = 0, lastShown = -1, backwards = 0;
    int worstClock = 0;
    std::set<int> seen;
    while (GetTickCount() - start < 11000 && GetMovieImageState(image) == 1) {
        const int shown = DrawAndRead(image, 64, 48);
        const int soundMs = GetSoundHandleCurrentTime(m->SoundHandle);
        const int elapsed = static_cast<int>(GetTickCount() - start);
        if (shown >= 0 && CheckSoundHandle(m->SoundHandle) == 1) {
            const int expected = soundMs * 25 / 1000;
            const int d = std::abs(shown - expected);
            if (d > worst) worst = d, worstAt = soundMs;
            // The sound's position runs with the clock (once it has started).
            if (elapsed > 500) worstClock = std::max(worstClock, std::abs(soundMs - elapsed));
            samples++;
        }
        if (shown < lastShown) backwards++;
        lastShown = shown;
        seen.insert(shown);
        Frame();
    }
    std::printf("theora: %d samples, worst %d frames at %d ms, sound vs clock %d ms, %d frames seen\n", samples,
                worst, worstAt, worstClock, static_cast<int>(seen.size()));
    Check(samples > 200, "the picture was drawn while the sound played");
    Check(worst <= 1, "every frame within one frame of the sound's position");
    Check(backwards == 0, "the picture never steps back");
    Check(worstClock < 250, "the sound plays in time with the clock");
    Check(seen.size() > 150, "most frames were shown");
    Check(GetMovieImageState(image) == 0, "the movie stops at its end");
    Check(DrawAndRead(image, 64, 48) == 249, "showing its last frame");

    Check(SeekMovieImage(image, 4000) == 0 && DrawAndRead(image, 64, 48) == 100, "a seek lands on its frame");
    Check(SeekMovieImage(image, 9600) == 0 && PlayMovieImage(image, PlayLoop) == 0, "loop from near the end");
    Wait(1000);
    const int wrapped = DrawAndRead(image, 64, 48);
    std::printf("theora: after the loop's wrap frame %d\n", wrapped);
    Check(wrapped >= 0 && wrapped < 30 && GetMovieImageState(image) == 1, "the loop wrapped to the start");

    Check(PauseAllMovies() == 0, "pause all movies");
    const int held = DrawAndRead(image, 64, 48);
    Check(GetMovieImageState(image) == 0 && CheckSoundHandle(m->SoundHandle) == 0, "paused, the sound stopped");
    Wait(500);
    Check(DrawAndRead(image, 64, 48) == held, "the picture holds while paused");
    Check(PlayAllMovies() == 0 && GetMovieImageState(image) == 1, "resumed");
    Wait(400);
    const int resumed = DrawAndRead(image, 64, 48);
    const int expected = GetSoundHandleCurrentTime(m->SoundHandle) * 25 / 1000;
    std::printf("theora: held %d, resumed at %d (sound says %d)\n", held, resumed, expected);
    Check(resumed > held && std::abs(resumed - expected) <= 1, "resumed from the frame it held, with its sound");
    StopMovieImage(image);
    DeleteHandle(image);
}

void Graph() {
    const int image = LoadImageHandle((gFixtures + "/movies/bars25_mjpeg.avi").c_str());
    Check(image >= 0, "the AVI loads as an image through the filter graph");
    if (image < 0) return;
    MovieHandle* m = MovieOf(image);
    Check(m && !m->IsTheora && m->Graph, "on the filter-graph path");
    int w = 0, h = 0;
    GetImageSize(image, &w, &h);
    Check(w == 64 && h == 48, "the frame size comes from the renderer");
    Check(GetMovieImageTotalTime(image) >= 1900 && GetMovieImageTotalTime(image) <= 2100, "2 s long");
    Check(PlayMovieImage(image, PlayBack) == 0, "play");
    const DWORD start = GetTickCount();
    std::set<int> seen;
    int last = -1, backwards = 0;
    while (GetTickCount() - start < 4000 && GetMovieImageState(image) == 1) {
        const int shown = DrawAndRead(image, 64, 48);
        if (shown < last) backwards++;
        last = shown;
        seen.insert(shown);
        Frame();
    }
    std::printf("graph: %d frames seen, last %d, %d ms\n", static_cast<int>(seen.size()), last,
                static_cast<int>(GetTickCount() - start));
    Check(seen.size() > 25, "the renderer's frames reach the image");
    Check(backwards == 0, "in order");
    Check(last >= 45, "up to the end");
    Check(GetMovieImageState(image) == 0, "the movie ends by itself");
    DeleteHandle(image);
}

// The whole file as PCM through the converter with the given decoders switched off.
std::vector<int16_t> Decode(const std::string& bytes, int mask, K_WAVEFORMATEX* format) {
    std::vector<int16_t> out;
    MemoryBlockStream* s = OpenMemoryBlockStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamSource src;
    MakeMemoryStreamSource(&src, s);
    SoundConverter c;
    if (SoundConverterSetup(&c, &src, mask, 2, 0) == 0) {
        K_WAVEFORMATEX f;
        void* pcm = nullptr;
        int size = 0;
        if (SoundConverterConvertAll(&c, &f, &pcm, &size) == 0) {
            *format = f;
            out.assign(static_cast<int16_t*>(pcm), static_cast<int16_t*>(pcm) + size / 2);
            KR_FREE(pcm);
        }
        SoundConverterClose(&c);
    }
    CloseMemoryBlockStream(s);
    return out;
}

void Mp3() {
    const std::string mp3 = KorinTest::ReadFile(gFixtures + "/sound/tone440.mp3");
    K_WAVEFORMATEX acmFormat{}, graphFormat{};
    const std::vector<int16_t> acm = Decode(mp3, SOUND_DECODER_MP3_FILTER, &acmFormat);
    const std::vector<int16_t> graph = Decode(mp3, SOUND_DECODER_MP3_ACM, &graphFormat);
    std::printf("mp3: ACM %d samples at %u Hz x%d, graph %d samples at %u Hz x%d\n", static_cast<int>(acm.size()),
                acmFormat.nSamplesPerSec, acmFormat.nChannels, static_cast<int>(graph.size()),
                graphFormat.nSamplesPerSec, graphFormat.nChannels);
    Check(!acm.empty() && !graph.empty(), "both paths decode the MP3");
    if (acm.empty() || graph.empty()) return;
    Check(graphFormat.nSamplesPerSec == acmFormat.nSamplesPerSec && graphFormat.nChannels == acmFormat.nChannels,
          "the same format");
    // Decoders differ in their delay and their last frame: compare the best-aligned
    // middle second after shifting by up to 2000 samples.
    const size_t n = std::min(acm.size(), graph.size());
    Check(std::abs(static_cast<long>(acm.size()) - static_cast<long>(graph.size())) < 4000, "about the same length");
    double best = 1e300;
    int bestShift = 0;
    const size_t from = 3000, to = n > 6000 ? n - 3000 : n;
    for (int shift = -2000; shift <= 2000; shift++) {
        double e = 0;
        for (size_t i = from; i < to; i += 7) {
            const long j = static_cast<long>(i) + shift;
            if (j < 0 || j >= static_cast<long>(graph.size())) continue;
            const double d = acm[i] - graph[static_cast<size_t>(j)];
            e += d * d;
        }
        if (e < best) best = e, bestShift = shift;
    }
    double energy = 0;
    for (size_t i = from; i < to; i += 7) energy += static_cast<double>(acm[i]) * acm[i];
    const double relative = std::sqrt(best / (energy > 0 ? energy : 1));
    std::printf("mp3: best shift %d, relative difference %.4f\n", bestShift, relative);
    Check(relative < 0.05, "the same PCM within the decoders' tolerance");

    SoundCreateSettings s;
    GetSoundCreateSettings(&s);
    s.DisableDecoderMask = SOUND_DECODER_MP3_ACM;
    const std::string path = gLogs + "/tone.mp3";
    KorinTest::WriteFile(path, mp3);
    const int h = LoadSoundHandle(s, path.c_str(), 1);
    Check(h >= 0, "loads through the filter graph");
    Check(GetSoundHandleTotalTime(h) >= 950 && GetSoundHandleTotalTime(h) <= 1100, "1 s long");
    Check(PlaySoundHandle(h, PlayBack) == 0, "plays");
    Wait(1300);
    DeleteSoundHandle(h);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::printf("usage: movie_play <theora|graph|mp3> <fixtures> <logs>\n");
        return 2;
    }
    const std::string scenario = argv[1];
    gFixtures = argv[2];
    gLogs = argv[3];
    SetLogFolderPath(gLogs.c_str());
    ChangeWindowMode(TRUE);
    SetVSyncWait(0);
    if (LibraryStartup() != 0) {
        std::printf("LibraryStartup failed\n%s\n", ReadLog().c_str());
        return 1;
    }
    SetDrawTarget(SCREEN_BACK);
    if (scenario == "theora")
        Theora();
    else if (scenario == "graph")
        Graph();
    else if (scenario == "mp3")
        Mp3();
    else
        Check(false, "known scenario");
    LibraryShutdown();
    KorinTest::CheckNoLiveBlocks();
    const int rc = KorinTest::CheckExitCode();
    if (rc) std::printf("---- log ----\n%s\n", ReadLog().c_str());
    std::printf("%s: %s\n", scenario.c_str(), rc ? "FAILED" : "ok");
    return rc;
}

// Movie handles on the recording graphics back end: a movie file loaded as an image,
// the frame its textures hold as the clock (or the sound) moves, stopping at the end and
// looping, pausing and resuming (by the program and on deactivation), seeking, the
// public calls' checks, the failures and their log lines, and the media-framework path
// over a fake framework (the path given to it, the temporary copy, frames reaching the
// image, the end of the movie).
#include "GraphicsEnv.h"
#include "ImageTestSupport.h"
#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsImage.h"
#include "KrHandle.h"
#include "KrMovie.h"
#include "KrSound.h"
#include "KrLibrary.h"
#include "KrSystem.h"
#include "KrWindow.h"
#include "SoundTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::FakeSoundDevice;
using KorinTest::Texel;

namespace {

int64_t g_nowUs = 0;
int64_t TestClock() { return g_nowUs; }

// The library's full paths use "\\"; the host's file calls want "/".
std::string HostPath(std::string path) {
#ifndef _WIN32
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    return path;
}

std::string MovieFixture(const std::string& name) { return KorinTest::FixtureDir() + "/movies/" + name; }

class MovieTest : public KorinTest::GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        ResetImageCreateSettings();
        g_nowUs = 0;
        SetMovieClockForTest(TestClock);
        ASSERT_EQ(InitializeMovieSystem(), 0);
    }
    void TearDown() override {
        DeleteAllHandles(HandleType::Image, nullptr);
        EXPECT_EQ(GetHandleCount(HandleType::Movie), 0);
        TerminateMovieSystem();
        SetMovieClockForTest(nullptr);
        SetMovieBackendForTest(nullptr);
        GraphicsTest::TearDown();
    }
    std::string Copy(const std::string& name) {
        const std::string path = dir_.file(name);
        KorinTest::WriteFile(path, KorinTest::ReadFile(MovieFixture(name)));
        return path;
    }
    uint32_t ImageTexel(int handle, int x, int y) {
        ImageHandle* h = GetImage(handle);
        if (!h) return 0xDEADBEEFu;
        const ImageData& d = h->image;
        const int sx = d.setX + x, sy = d.setY + y;
        for (int i = 0; i < d.textureSet->pieceCount; i++) {
            const TexturePiece& p = d.textureSet->pieces[i];
            if (sx >= p.x && sx < p.x + p.usedWidth && sy >= p.y && sy < p.y + p.usedHeight)
                return Texel(p.texture, sx - p.x, sy - p.y);
        }
        return 0xDEADBEEFu;
    }
    // Draws the image (which brings the movie up to date) and reads the frame number
    // from the bars in its textures.
    int ShownFrame(int image) {
        EXPECT_EQ(DrawImage(0, 0, image, 0), 0);
        FlushBatch();
        int w = 0, h = 0;
        GetImageSize(image, &w, &h);
        int n = 0;
        for (int b = 0; b < 8; b++)
            if (((ImageTexel(image, w * (2 * b + 1) / 16, h / 2) >> 8) & 0xFF) > 128) n |= 1 << b;
        return n;
    }
    void At(double seconds) { g_nowUs = std::llround(seconds * 1e6); }
};

TEST_F(MovieTest, TheoraFileLoadsAsAnImageOfItsFirstFrame) {
    const int image = LoadImageHandle(Copy("bars25_key64.ogv").c_str());
    ASSERT_GE(image, 0) << LogText();
    int w = 0, h = 0;
    ASSERT_EQ(GetImageSize(image, &w, &h), 0);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(GetHandleCount(HandleType::Movie), 1);
    EXPECT_EQ(GetMovieImageTotalTime(image), 8000);
    EXPECT_EQ(GetMovieImageState(image), 0);
    EXPECT_EQ(GetMovieImageCurrentTime(image), 0);
    EXPECT_EQ(ShownFrame(image), 0);
    // Stopped movies do not move with the clock.
    At(2.0);
    EXPECT_EQ(ShownFrame(image), 0);
    // The image goes, and the movie with it.
    ASSERT_EQ(DeleteHandle(image), 0);
    EXPECT_EQ(GetHandleCount(HandleType::Movie), 0);
}

TEST_F(MovieTest, PictureFollowsTheClockAndStopsAtTheEnd) {
    const int image = LoadImageHandle(Copy("bars25_key64.ogv").c_str());
    ASSERT_GE(image, 0);
    At(1.0);
    ASSERT_EQ(PlayMovieImage(image, PlayBack), 0);
    EXPECT_EQ(GetMovieImageState(image), 1);
    const struct {
        double at;
        int frame;
    } steps[] = {{1.0, 0}, {1.039, 0}, {1.041, 1}, {2.0, 25}, {5.0, 100}, {8.9, 197}, {8.99, 199}};
    for (const auto& s : steps) {
        At(s.at);
        EXPECT_EQ(ShownFrame(image), s.frame) << s.at;
    }
    EXPECT_EQ(GetMovieImageState(image), 1);
    At(9.5);
    EXPECT_EQ(ShownFrame(image), 199);
    EXPECT_EQ(GetMovieImageState(image), 0);
    // Playing an ended movie starts it again from the beginning.
    At(20.0);
    ASSERT_EQ(PlayMovieImage(image, PlayBack), 0);
    At(20.4);
    EXPECT_EQ(ShownFrame(image), 10);
}

TEST_F(MovieTest, LoopingMovieWrapsAndKeepsItsPace) {
    const int image = LoadImageHandle(Copy("bars30_odd.ogv").c_str());  // 45 frames at 30 fps
    ASSERT_GE(image, 0);
    ASSERT_EQ(PlayMovieImage(image, PlayLoop), 0);
    const struct {
        double at;
        int frame;
    } steps[] = {{0.5, 15}, {1.49, 44}, {1.51, 0}, {2.0, 15}, {3.2, 6}, {10.0, 30}};
    for (const auto& s : steps) {
        At(s.at);
        EXPECT_EQ(ShownFrame(image), s.frame) << s.at;
        EXPECT_EQ(GetMovieImageState(image), 1);
    }
}

TEST_F(MovieTest, PausingKeepsTheFrameAndResumesFromIt) {
    const int image = LoadImageHandle(Copy("bars25_key64.ogv").c_str());
    ASSERT_GE(image, 0);
    ASSERT_EQ(PlayMovieImage(image, PlayBack), 0);
    At(1.0);
    EXPECT_EQ(ShownFrame(image), 25);
    // Playing a playing movie changes nothing.
    At(1.2);
    EXPECT_EQ(PlayMovieImage(image, PlayBack), 0);
    EXPECT_EQ(ShownFrame(image), 30);
    // Deactivation pauses it; the time away does not count.
    EXPECT_EQ(PauseAllMovies(), 0);
    EXPECT_EQ(GetMovieImageState(image), 0);
    At(5.0);
    EXPECT_EQ(ShownFrame(image), 30);
    EXPECT_EQ(PlayAllMovies(), 0);
    EXPECT_EQ(GetMovieImageState(image), 1);
    At(5.4);
    EXPECT_EQ(ShownFrame(image), 40);
    // Paused by the program, it stays paused through a deactivation.
    EXPECT_EQ(PauseMovieImage(image), 0);
    EXPECT_EQ(PauseAllMovies(), 0);
    EXPECT_EQ(PlayAllMovies(), 0);
    EXPECT_EQ(GetMovieImageState(image), 0);
    At(7.0);
    EXPECT_EQ(ShownFrame(image), 40);
    EXPECT_EQ(GetMovieImageCurrentTime(image), 1600);
}

// What the window does when a full-screen program goes to the background and comes back.
TEST_F(MovieTest, FullScreenDeactivationPausesAndActivationResumes) {
    const int image = LoadImageHandle(Copy("bars25_key64.ogv").c_str());
    ASSERT_GE(image, 0);
    ASSERT_EQ(PlayMovieImage(image, PlayBack), 0);
    const int keepMode = WindowState.WindowMode, keepActive = WindowState.WindowActive;
    const int keepInitialized = SystemState.Initialized;
    WindowState.WindowMode = 0;
    WindowState.WindowActive = 1;
    SystemState.Initialized = 1;
    At(1.0);
    EXPECT_EQ(ShownFrame(image), 25);
    EXPECT_EQ(HandleActivation(0, 1), 0);
    EXPECT_EQ(GetMovieImageState(image), 0);
    At(4.0);
    EXPECT_EQ(ShownFrame(image), 25);
    EXPECT_EQ(HandleActivation(1, 1), 0);
    EXPECT_EQ(GetMovieImageState(image), 1);
    At(4.4);
    EXPECT_EQ(ShownFrame(image), 35);
    WindowState.WindowMode = keepMode;
    WindowState.WindowActive = keepActive;
    SystemState.Initialized = keepInitialized;
}

TEST_F(MovieTest, SeekAndStopLandOnTheirFrames) {
    const int image = LoadImageHandle(Copy("bars25_key64.ogv").c_str());
    ASSERT_GE(image, 0);
    EXPECT_EQ(SeekMovieImage(image, 4000), 0);
    EXPECT_EQ(ShownFrame(image), 100);
    EXPECT_EQ(GetMovieImageCurrentTime(image), 4000);
    ASSERT_EQ(PlayMovieImage(image, PlayBack), 0);
    At(0.4);
    EXPECT_EQ(ShownFrame(image), 110);
    // Backwards while playing, past the end (clamped), and stop.
    EXPECT_EQ(SeekMovieImage(image, 1000), 0);
    At(0.6);
    EXPECT_EQ(ShownFrame(image), 30);
    EXPECT_EQ(SeekMovieImage(image, 60000), 0);
    EXPECT_EQ(ShownFrame(image), 199);
    // Played from near its end (not at its end), a movie goes on from there.
    EXPECT_EQ(PauseMovieImage(image), 0);
    EXPECT_EQ(SeekMovieImage(image, 7880), 0);
    At(1.0);
    EXPECT_EQ(PlayMovieImage(image, PlayBack), 0);
    At(1.05);
    EXPECT_EQ(ShownFrame(image), 198);
    EXPECT_EQ(StopMovieImage(image), 0);
    EXPECT_EQ(GetMovieImageState(image), 0);
    EXPECT_EQ(ShownFrame(image), 0);
    EXPECT_EQ(SeekMovieImage(image, -1), -1);
}

TEST_F(MovieTest, PausedMovieGetsItsFrameBackAfterADeviceRebuild) {
    const int image = LoadImageHandle(Copy("bars25_key64.ogv").c_str());
    ASSERT_GE(image, 0);
    ASSERT_EQ(SeekMovieImage(image, 2000), 0);
    ASSERT_EQ(ShownFrame(image), 50);
    // New, empty textures: the movie stands still, yet the next draw refills them.
    ReleaseAllImageTextures();
    ASSERT_EQ(RecreateAllImageTextures(), 0);
    EXPECT_EQ(ShownFrame(image), 50);
}

TEST_F(MovieTest, CallsRefuseWhatIsNotAMovieImage) {
    KorinTest::OwnedImage still;
    KorinTest::MakeXrgbImage(still.get(), 4, 4, std::vector<uint32_t>(16, 0x123456));
    const int picture = CreateImageFromPixelImage(still.get());
    ASSERT_GE(picture, 0);
    const int movie = LoadImageHandle(Copy("bars30_odd.ogv").c_str());
    ASSERT_GE(movie, 0);
    for (int h : {picture, -1, 12345}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(PlayMovieImage(h, PlayBack), -1);
        EXPECT_EQ(PauseMovieImage(h), -1);
        EXPECT_EQ(StopMovieImage(h), -1);
        EXPECT_EQ(SeekMovieImage(h, 0), -1);
        EXPECT_EQ(GetMovieImageState(h), -1);
        EXPECT_EQ(GetMovieImageTotalTime(h), -1);
        EXPECT_EQ(GetMovieImageCurrentTime(h), -1);
        EXPECT_EQ(SetMovieImageVolume(h, 0), -1);
    }
    EXPECT_EQ(PlayMovieImage(movie, 7), -1);
    // A movie without a sound track has no volume to set, and says so.
    EXPECT_EQ(SetMovieImageVolume(movie, -1000), -1);
    EXPECT_TRUE(Logged("音声の無いムービーの音量は変更できません")) << LogText();
}

TEST_F(MovieTest, FileThatIsNeitherPictureNorMovieIsRefused) {
    const std::string path = dir_.file("junk.ogv");
    KorinTest::WriteFile(path, "OggS but nothing else of a movie in it");
    EXPECT_EQ(LoadImageHandle(path.c_str()), -1);
    EXPECT_TRUE(Logged("ムービーファイルオープン処理時にエラーが発生しました")) << LogText();
    EXPECT_TRUE(Logged("右記のグラフィックファイルのロードに失敗しました")) << LogText();
    EXPECT_EQ(GetHandleCount(HandleType::Image), 0);
    EXPECT_EQ(GetHandleCount(HandleType::Movie), 0);
}

// ---- the media-framework path over a fake framework -----------------------------------
struct FakeGraph {
    std::vector<uint8_t> pixels;
    int newFrame = 0;
    int running = 0;
    int64_t position = 0, stop = 20000000;  // 2 s
    int volume = 1;
};

struct FakeFramework {
    std::vector<std::string> opened;
    int acceptTempOnly = 0;
    int refuseAll = 0;
    int live = 0;
    FakeGraph* last = nullptr;
} g_fw;

void* FakeOpen(const char* path, int* w, int* h) {
    g_fw.opened.push_back(path);
    if (g_fw.refuseAll || (g_fw.acceptTempOnly && g_fw.opened.size() == 1)) return nullptr;
    auto* g = new FakeGraph;
    g->pixels.assign(8 * 4 * 4, 0);
    *w = 8;
    *h = 4;
    g_fw.live++;
    g_fw.last = g;
    return g;
}
void FakeClose(void* g) {
    delete static_cast<FakeGraph*>(g);
    g_fw.live--;
}
int FakeRun(void* g) { return static_cast<FakeGraph*>(g)->running = 1, 0; }
int FakePause(void* g) { return static_cast<FakeGraph*>(g)->running = 0, 0; }
int FakeTake(void* gp, MovieFrameView* v) {
    auto* g = static_cast<FakeGraph*>(gp);
    if (v) *v = MovieFrameView{g->pixels.data(), 8, 4, 32, 1};
    const int n = g->newFrame;
    g->newFrame = 0;
    return n;
}
int FakePositions(void* g, int64_t* c, int64_t* s, int64_t* d) {
    *c = static_cast<FakeGraph*>(g)->position;
    *s = static_cast<FakeGraph*>(g)->stop;
    *d = static_cast<FakeGraph*>(g)->stop;
    return 0;
}
int FakeSetPosition(void* g, int64_t p) { return static_cast<FakeGraph*>(g)->position = p, 0; }
int FakeVolume(void* g, int v) { return static_cast<FakeGraph*>(g)->volume = v, 0; }
int FakeDecode(const void*, int, K_WAVEFORMATEX*, void**, int*) { return -1; }
const MovieBackend kFake = {FakeOpen, FakeClose, FakeRun, FakePause, FakeTake,
                            FakePositions, FakeSetPosition, FakeVolume, FakeDecode};

class GraphMovieTest : public MovieTest {
protected:
    void SetUp() override {
        MovieTest::SetUp();
        g_fw = FakeFramework{};
        SetMovieBackendForTest(&kFake);
    }
    void TearDown() override {
        MovieTest::TearDown();
        EXPECT_EQ(g_fw.live, 0);
    }
    std::string Avi() {
        KorinTest::WriteFile(dir_.file("clip.avi"), KorinTest::ReadFile(MovieFixture("bars25_mjpeg.avi")));
        return dir_.path() + "/clip.avi";
    }
};

TEST_F(GraphMovieTest, FramesReachTheImageAndTheEndStopsIt) {
    const std::string path = Avi();
    const int image = LoadImageHandle(path.c_str());
    ASSERT_GE(image, 0) << LogText();
    ASSERT_EQ(g_fw.opened.size(), 1u);
    EXPECT_EQ(g_fw.opened[0].find('/'), std::string::npos) << g_fw.opened[0];
    EXPECT_NE(g_fw.opened[0].find("\\clip.avi"), std::string::npos) << g_fw.opened[0];
    EXPECT_EQ(GetMovieImageTotalTime(image), 2000);
    FakeGraph* g = g_fw.last;
    ASSERT_EQ(PlayMovieImage(image, PlayBack), 0);
    EXPECT_EQ(g->running, 1);
    // A new frame in the renderer reaches the textures at the next draw.
    for (size_t i = 0; i < g->pixels.size(); i += 4) std::memcpy(&g->pixels[i], "\x30\x20\x10\xFF", 4);
    g->newFrame = 1;
    EXPECT_EQ(DrawImage(0, 0, image, 0), 0);
    EXPECT_EQ(ImageTexel(image, 3, 2) & 0xFFFFFF, 0x102030u);
    EXPECT_EQ(SetMovieImageVolume(image, -2500), 0);
    EXPECT_EQ(g->volume, -2500);
    EXPECT_EQ(SeekMovieImage(image, 500), 0);
    EXPECT_EQ(g->position, 5000000);
    // At the stop position a movie played once pauses; a looping one goes back to 0.
    g->position = g->stop;
    EXPECT_EQ(DrawImage(0, 0, image, 0), 0);
    EXPECT_EQ(GetMovieImageState(image), 0);
    EXPECT_EQ(g->running, 0);
    ASSERT_EQ(PlayMovieImage(image, PlayLoop), 0);
    g->position = g->stop;
    EXPECT_EQ(DrawImage(0, 0, image, 0), 0);
    EXPECT_EQ(g->position, 0);
    EXPECT_EQ(g->running, 1);
    EXPECT_EQ(GetMovieImageState(image), 1);
}

TEST_F(GraphMovieTest, UnreadableFileIsTriedAgainAsATemporaryCopy) {
    g_fw.acceptTempOnly = 1;
    const int image = LoadImageHandle(Avi().c_str());
    ASSERT_GE(image, 0) << LogText();
    ASSERT_EQ(g_fw.opened.size(), 2u);
    const std::string temp = HostPath(g_fw.opened[1]);
    EXPECT_NE(temp, g_fw.opened[0]);
    EXPECT_TRUE(KorinTest::ReadFile(temp) == KorinTest::ReadFile(MovieFixture("bars25_mjpeg.avi")))
        << KorinTest::ReadFile(temp).size() << " bytes in " << temp;
    // The copy goes with the handle.
    ASSERT_EQ(DeleteHandle(image), 0);
    EXPECT_FALSE(KorinTest::FileExists(temp));
}

TEST_F(GraphMovieTest, FileNoPathPlaysIsRefusedAndItsCopyRemoved) {
    g_fw.refuseAll = 1;
    const std::string path = Avi();
    EXPECT_EQ(LoadImageHandle(path.c_str()), -1);
    ASSERT_EQ(g_fw.opened.size(), 2u);
    EXPECT_FALSE(KorinTest::FileExists(HostPath(g_fw.opened[1])));
    EXPECT_TRUE(Logged("ファイル:" + path + " が開けませんでした")) << LogText();
    EXPECT_TRUE(Logged("ムービーファイルオープン処理時にエラーが発生しました"));
}

// ---- the sound track ----------------------------------------------------------------
class SoundMovieTest : public MovieTest {
protected:
    void SetUp() override {
        MovieTest::SetUp();
        KorinTest::StartFakeSound(true);
        ASSERT_EQ(InitializeSoundSystem(), 0);
    }
    void TearDown() override {
        DeleteAllHandles(HandleType::Image, nullptr);
        KorinTest::StopFakeSound();
        MovieTest::TearDown();
    }
    // Plays the movie's sound on by ms, refilling as the sound thread would; the clock
    // moves with it.
    void PlaySound(int image, int ms) {
        MovieHandle* m = GetMovieRecord(GetImage(image)->image.movieHandle);
        SoundHandle* s = GetSoundHandleRecord(m->SoundHandle);
        ASSERT_NE(s, nullptr);
        for (int done = 0; done < ms; done += 10) {
            FakeSoundDevice::Advance(&s->Buffers[0], s->Format.nAvgBytesPerSec / 100);
            ServiceSound();
            g_nowUs += 10000;
        }
    }
};

TEST_F(SoundMovieTest, PictureFollowsTheSoundNotTheClock) {
    const int image = LoadImageHandle(Copy("bars25_av.ogv").c_str());
    ASSERT_GE(image, 0) << LogText();
    MovieHandle* m = GetMovieRecord(GetImage(image)->image.movieHandle);
    ASSERT_NE(m->SoundHandle, -1) << LogText();
    EXPECT_EQ(m->VideoShorterThanSound, 0);
    ASSERT_EQ(PlayMovieImage(image, PlayBack), 0);
    EXPECT_EQ(CheckSoundHandle(m->SoundHandle), 1);
    // The clock stands still; the sound moves on.
    PlaySound(image, 1000);
    EXPECT_NEAR(ShownFrame(image), 25, 1);
    PlaySound(image, 2500);
    EXPECT_NEAR(ShownFrame(image), 87, 1);
    EXPECT_EQ(SetMovieImageVolume(image, -600), 0);
    // Pausing stops the sound; resuming plays it on from there.
    EXPECT_EQ(PauseAllMovies(), 0);
    EXPECT_EQ(CheckSoundHandle(m->SoundHandle), 0);
    EXPECT_EQ(PlayAllMovies(), 0);
    EXPECT_EQ(CheckSoundHandle(m->SoundHandle), 1);
    PlaySound(image, 500);
    EXPECT_NEAR(ShownFrame(image), 100, 1);
    // A seek moves the sound with the picture.
    EXPECT_EQ(SeekMovieImage(image, 8000), 0);
    EXPECT_EQ(ShownFrame(image), 200);
    EXPECT_NEAR(GetSoundHandleCurrentTime(m->SoundHandle), 8000, 40);
    PlaySound(image, 400);
    EXPECT_NEAR(ShownFrame(image), 210, 1);
}

TEST_F(SoundMovieTest, ShortPictureWaitsForItsLongerSound) {
    const int image = LoadImageHandle(Copy("bars10_short.ogv").c_str());  // 2 s picture, 4 s sound
    ASSERT_GE(image, 0) << LogText();
    MovieHandle* m = GetMovieRecord(GetImage(image)->image.movieHandle);
    ASSERT_NE(m->SoundHandle, -1);
    EXPECT_EQ(m->VideoShorterThanSound, 1);
    ASSERT_EQ(PlayMovieImage(image, PlayBack), 0);
    PlaySound(image, 3000);
    EXPECT_EQ(ShownFrame(image), 19);
    EXPECT_EQ(GetMovieImageState(image), 1);
    PlaySound(image, 1200);
    EXPECT_EQ(ShownFrame(image), 19);
    EXPECT_EQ(GetMovieImageState(image), 0);
}

}  // namespace

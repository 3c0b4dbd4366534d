// The sound system over a recording device: start-up through the back-end table and
// its log lines, the pulled voices' feeding, stereo copy and locks, both volume/pan
// formulas, and sound handles (loading, buffers, play/stop/check, pause, times, the
// 180-second rule) on both kinds of device buffers.
#include "KrASyncLoad.h"
#include "KrHandle.h"
#include "KrLibrary.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSound.h"
#include "KrSystem.h"
#include "KrWindow.h"
#include "LoggedTest.h"
#include "SoundTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::FakeBuffer;
using KorinTest::FakeSoundDevice;
using KorinTest::FakeVoice;
using KorinTest::MakeWav;
using KorinTest::Sjis;
using KorinTest::SoundFixture;

namespace {

// Tells Start which fake device to put up. Fixtures for one device pass a fixed value, the
// parameterised ones pass their test parameter.
enum class Kind { Pulled, Pushed };

// Each fixture's SetUp calls Start, which starts the logged test and the fake device.
class SoundTestBase : public KorinTest::LoggedTest {
protected:
    // Leaves the sound system uninitialised on purpose, so that a test can first change how the
    // fake device answers, or which thread mode applies, before start-up looks at it.
    void Start(Kind kind) {
        KorinTest::LoggedTest::SetUp();
        KorinTest::StartFakeSound(kind == Kind::Pushed);
    }
    void TearDown() override {
        KorinTest::StopFakeSound();
        // The counts are read after the fake has been stopped, so a voice or buffer that neither
        // the test nor the shutdown released fails the test that leaked it.
        EXPECT_EQ(dev().liveVoices, 0);
        EXPECT_EQ(dev().liveBuffers, 0);
        KorinTest::LoggedTest::TearDown();
    }
    static FakeSoundDevice& dev() { return FakeSoundDevice::Get(); }
    // The default type decodes short data whole into buffers; pass another type to get a stream.
    // Every call writes the same file name, so the file on disk holds the bytes of the latest
    // call.
    int LoadBytes(const std::string& bytes, int bufferCount = 1, SoundDataType type = SoundDataType::MemoryPcm) {
        std::string path = dir_.file("s.wav");
        KorinTest::WriteFile(path, bytes);
        SoundCreateSettings s;
        GetSoundCreateSettings(&s);
        s.DataType = type;
        return LoadSoundHandle(s, path.c_str(), bufferCount);
    }
};

// ---- start-up -------------------------------------------------------------------------

class StartUp : public SoundTestBase {
protected:
    // No InitializeSoundSystem here: each test sets the device's answers or the settings first and
    // then makes that call itself.
    void SetUp() override { Start(Kind::Pulled); }
};

TEST_F(StartUp, PulledDeviceFirst) {
    ASSERT_EQ(InitializeSoundSystem(), 0);
    EXPECT_EQ(GetSoundDeviceKind(), 0);
    // The devices are tried in order and the first that opens ends the search, so the pushed one
    // must not even have been asked.
    EXPECT_EQ(dev().pushedOpenCalls, 0);
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], Sjis("XAudio2 の初期化を行います"));
    EXPECT_EQ(lines[1], Sjis("XAudio2 の初期化は正常に終了しました"));
    EXPECT_EQ(InitializeSoundSystem(), -1) << "already initialised";
    // The setting only steers which device start-up opens, so it is refused once one is open.
    EXPECT_EQ(SetUseDirectSound(1), -1) << "refused after start-up";
}

TEST_F(StartUp, FallsBackToThePushedDevice) {
    dev().pulledOpens = false;
    ASSERT_EQ(InitializeSoundSystem(), 0);
    EXPECT_EQ(GetSoundDeviceKind(), 1);
    std::vector<std::string> lines = LogLines();
    // Three lines, not four: the attempt on the pulled device logs its start but no success, then
    // the pushed device logs both of its lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], Sjis("DirectSound の初期化を行います"));
    EXPECT_EQ(lines[2], Sjis("DirectSound の初期化は正常に終了しました"));
}

TEST_F(StartUp, SettingSkipsThePulledDevice) {
    // It must come before start-up. The zero open calls below show that the pulled device is
    // skipped altogether, not opened and dropped.
    SetUseDirectSound(1);
    ASSERT_EQ(InitializeSoundSystem(), 0);
    EXPECT_EQ(dev().pulledOpenCalls, 0);
    EXPECT_EQ(GetSoundDeviceKind(), 1);
    TerminateSoundSystem();
    EXPECT_EQ(dev().pushedCloses, 1);
}

TEST_F(StartUp, WithoutAnyDeviceEveryCallFails) {
    dev().pulledOpens = false;
    dev().pushedOpens = false;
    EXPECT_EQ(InitializeSoundSystem(), -1);
    EXPECT_EQ(GetSoundDeviceKind(), -1);
    EXPECT_EQ(LoadSoundHandle(SoundFixture("tone440_s16.wav").c_str()), -1);
    // The value has the type bits of a sound handle (0x0c010000 >> 26 is 3), so it is not turned
    // down merely for looking like another kind of handle.
    EXPECT_EQ(PlaySoundHandle(0x0c010000, PlayBack), -1);
    EXPECT_EQ(PauseAllSounds(1), -1);
    EXPECT_EQ(TerminateSoundSystem(), -1);
}

// A plain TEST without the fixtures, because they would put the fake device in place of the
// platform's table. It therefore has to set up the log and the thread mode itself.
TEST(HostSound, ThePlatformTableHasNoDeviceSoTheLibraryRunsSilent) {
#ifdef _WIN32
    GTEST_SKIP() << "there the platform's table is the real device";
#endif
    KorinTest::TempDir dir;
    KorinTest::StartLogIn(dir.path());
    // The mode holds beyond this test, which is why it is set again, to -1, at the end.
    SetSoundThreadModeForTest(0);
    EXPECT_EQ(InitializeSoundSystem(), -1);
    EXPECT_FALSE(SoundSystem.Initialized);
    EXPECT_EQ(GetSoundDeviceKind(), -1);
    EXPECT_EQ(LoadSoundHandle(SoundFixture("tone440_s16.wav").c_str()), -1);
    std::string log = KorinTest::ReadFile(dir.file("Log.txt"));
    EXPECT_NE(log.find(Sjis("XAudio2 の初期化を行います")), std::string::npos);
    EXPECT_NE(log.find(Sjis("DirectSound の初期化を行います")), std::string::npos) << "both devices were tried";
    SetSoundThreadModeForTest(-1);
    SetLogFolderPath("");
}

// ---- pulled buffers ---------------------------------------------------------------------

class PulledBuffer : public SoundTestBase {
protected:
    // These tests call the SoundBuffer functions directly, without sound handles, so that piece
    // sizes and positions can be checked exactly.
    void SetUp() override {
        Start(Kind::Pulled);
        ASSERT_EQ(InitializeSoundSystem(), 0);
    }
    void TearDown() override {
        // Released before the base class counts the live voices. Valid is still 0 when a test
        // ended before Make created the buffer, and there is then nothing to release.
        if (buf_.Valid) SoundBufferRelease(&buf_);
        SoundTestBase::TearDown();
    }
    // A buffer of frames frames of 16-bit data at 44100 Hz; sample i is i + 1 (channel 0).
    void Make(int channels, int frames) {
        // The derived fields have to agree with each other: block = 2 x channels and bytes per
        // second = 44100 x block, so mono gives 2 and 88200, stereo 4 and 176400.
        K_WAVEFORMATEX f = {1, uint16_t(channels), 44100, uint32_t(44100 * 2 * channels), uint16_t(2 * channels), 16, 0};
        // The description points at the fixture's copy and not at the local one, so the format it
        // refers to outlives this method.
        fmt_ = f;
        K_DSBUFFERDESC d = {};
        d.dwSize = 36;
        d.dwBufferBytes = uint32_t(frames * 2 * channels);
        d.lpwfxFormat = &fmt_;
        std::memset(&buf_, 0, sizeof buf_);
        ASSERT_EQ(SoundBufferCreate(&buf_, &d, nullptr), 0);
        void *p1, *p2;
        uint32_t n1, n2;
        ASSERT_EQ(SoundBufferLock(&buf_, 0, d.dwBufferBytes, &p1, &n1, &p2, &n2), 0);
        auto* s = static_cast<int16_t*>(p1);
        // The samples are interleaved, so in stereo data frame k holds 2k + 1 and 2k + 2. In long
        // buffers the value wraps at 16 bits, and comparisons have to cast the same way.
        for (uint32_t i = 0; i < n1 / 2; i++) s[i] = int16_t(i + 1);
        ASSERT_EQ(SoundBufferUnlock(&buf_, p1, n1, p2, n2), 0);
    }
    FakeVoice* voice() { return FakeSoundDevice::Voice(&buf_); }
    // Byte sizes of the pieces handed to the voice, in order. They are bytes of the voice's
    // format, so a piece of mono data counts four bytes per frame, not two.
    std::vector<uint32_t> PieceSizes() {
        std::vector<uint32_t> v;
        for (auto& p : voice()->submitted) v.push_back(p.bytes);
        return v;
    }
    K_WAVEFORMATEX fmt_;
    SoundBuffer buf_ = {};
};

TEST_F(PulledBuffer, MonoDataGetsAStereoVoiceAndCopy) {
    Make(1, 1000);
    // The voice is stereo even for mono data, which gives pan two channels to work on. Block and
    // byte rate follow from that: 2 x 2 = 4 and 44100 x 4 = 176400.
    EXPECT_EQ(voice()->format.nChannels, 2);
    EXPECT_EQ(voice()->format.nBlockAlign, 4);
    EXPECT_EQ(voice()->format.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(buf_.VoiceChannels, 2);
    ASSERT_NE(buf_.Wave->StereoData, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buf_.Wave->Data) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buf_.Wave->StereoData) % 16, 0u);
    SoundBufferPlay(&buf_, 0);
    // The request counts bytes of the stereo voice, so 40 bytes are the ten frames checked below.
    SoundBufferFeed(&buf_, 4 * 10);
    ASSERT_FALSE(voice()->submitted.empty());
    auto* s = reinterpret_cast<const int16_t*>(voice()->submitted[0].data);
    // Every mono sample must appear twice, once for each side.
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(s[2 * i], i + 1);
        EXPECT_EQ(s[2 * i + 1], i + 1);
    }
}

TEST_F(PulledBuffer, FeedsSixtiethsAndStopsOnceTheLastPieceHasPlayed) {
    Make(2, 1000);
    SoundBufferPlay(&buf_, 0);
    SoundBufferFeed(&buf_, 100000);
    // A piece is 1/60 s, 44100 / 60 = 735 frames; the last one takes what is left, 1000 - 735 =
    // 265. The large request adds nothing, because a sound that does not loop ends with its data.
    EXPECT_EQ(PieceSizes(), (std::vector<uint32_t>{735 * 4, 265 * 4}));
    EXPECT_EQ(buf_.SubmitPosition, 1000);
    EXPECT_EQ(buf_.Playing, 1) << "what is queued has still to be played";
    EXPECT_EQ(voice()->stops, 0);
    EXPECT_EQ(FakeSoundDevice::PlayVoice(&buf_, 3000).size(), 3000u);
    uint32_t play = 0, write = 0;
    SoundBufferGetPosition(&buf_, &play, &write);
    // 3000 bytes have been played, but the position only moves when a whole piece ends, so it
    // stands at 2940.
    EXPECT_EQ(play, 735u * 4) << "the end of the last piece played";
    EXPECT_EQ(FakeSoundDevice::PlayVoice(&buf_, 3000).size(), 1000u);
    SoundBufferGetPosition(&buf_, &play, &write);
    EXPECT_EQ(play, 4000u);
    EXPECT_EQ(write, 4000u);
    // Everything has been played and the position is at the end, yet the state only changes in a
    // feed pass, and that pass has not come yet.
    EXPECT_EQ(buf_.Playing, 1);
    FakeSoundDevice::PlayVoice(&buf_, 3000);
    EXPECT_EQ(buf_.Playing, 0) << "the pass that finds the end with nothing queued stops the voice";
    EXPECT_EQ(voice()->stops, 1);
}

TEST_F(PulledBuffer, KeepsALeadOfPiecesWhateverThePassAsksFor) {
    Make(2, 2 * 44100);
    SoundBufferPlay(&buf_, 0);
    // Requests below the lead make no difference: both 0 and 3 bytes must leave the full lead
    // queued, as protection against a late pass.
    for (uint32_t asked : {0u, 3u}) {
        // The record of pieces and the fake's queue are both emptied so that each round counts its
        // own pieces only.
        voice()->submitted.clear();
        voice()->queue.clear();
        SoundBufferSetPosition(&buf_, 0);
        SoundBufferFeed(&buf_, asked);
        EXPECT_EQ(PieceSizes(), std::vector<uint32_t>(kPulledLeadPieces, 735 * 4)) << "asked for " << asked;
    }
    // With the lead queued, a pass gets what it asks for in whole pieces.
    SoundBufferFeed(&buf_, 1000);
    EXPECT_EQ(PieceSizes().size(), size_t(kPulledLeadPieces) + 1);
    // However much a pass asks for, the queue stays within what the device takes.
    SoundBufferFeed(&buf_, 0x7fffffff);
    EXPECT_EQ(PieceSizes().size(), size_t(kPulledMaxQueuedPieces));
    // The position follows what was played, piece by piece.
    std::string played = FakeSoundDevice::PlayVoice(&buf_, 3 * 735 * 4);
    EXPECT_EQ(played.size(), 3u * 735 * 4);
    EXPECT_EQ(buf_.Position, 3 * 735);
    auto* s = reinterpret_cast<const int16_t*>(played.data());
    for (int i = 0; i < 3 * 735 * 2; i++) ASSERT_EQ(s[i], int16_t(i + 1)) << "sample " << i;
}

TEST_F(PulledBuffer, PiecesHoldASixtiethOfPlayingTimeWhenTheVoicePlaysFaster) {
    Make(2, 3 * 44100);
    struct Case {
        uint32_t hz;
        uint32_t frames;
    };
    // Three times the rate uses up 2205 frames in 1/60 s, so pieces grow to that size. At half the
    // rate they stay at 735 and do not shrink, and 0 stands for the data's own rate.
    for (Case c : {Case{132300, 3 * 735}, Case{22050, 735}, Case{0, 735}}) {
        ASSERT_EQ(SoundBufferSetFrequency(&buf_, c.hz), 0);
        SoundBufferSetPosition(&buf_, 0);
        SoundBufferPlay(&buf_, 0);
        SoundBufferFeed(&buf_, 0);
        EXPECT_EQ(PieceSizes(), std::vector<uint32_t>(kPulledLeadPieces, c.frames * 4)) << c.hz << " Hz";
    }
}

TEST_F(PulledBuffer, LoopingWrapsToTheStart) {
    Make(2, 1000);
    SoundBufferPlay(&buf_, 1);
    SoundBufferFeed(&buf_, 5000);
    std::vector<uint32_t> sizes = PieceSizes();
    ASSERT_GE(sizes.size(), 3u);
    // A piece never runs across the end of the data: the short piece of 265 frames closes the
    // round, and the next one starts again at frame 0 with full length.
    EXPECT_EQ(std::vector<uint32_t>(sizes.begin(), sizes.begin() + 3),
              (std::vector<uint32_t>{735 * 4, 265 * 4, 735 * 4}));
    EXPECT_EQ(voice()->submitted[2].data, static_cast<unsigned char*>(buf_.Wave->Data));
    EXPECT_EQ(buf_.Playing, 1);
    FakeSoundDevice::PlayVoice(&buf_, 4000);
    // All 4000 bytes of the first round have been played; a looping buffer reports 0 at that
    // point, where one that does not loop reports 1000.
    EXPECT_EQ(buf_.Position, 0) << "the end of the data is the start of the next round";
    FakeSoundDevice::PlayVoice(&buf_, 735 * 4);
    EXPECT_EQ(buf_.Position, 735);
    EXPECT_EQ(buf_.Playing, 1);
}

TEST_F(PulledBuffer, LockWrapsAtTheEnd) {
    Make(1, 1000);
    void *p1, *p2;
    uint32_t n1, n2;
    // The mono buffer is 2000 bytes long, so a lock of 400 at 1800 is split: 200 bytes up to the
    // end and 200 from the start. The pointers lead into the original data, not into the stereo
    // copy.
    ASSERT_EQ(SoundBufferLock(&buf_, 1800, 400, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(static_cast<unsigned char*>(p1), static_cast<unsigned char*>(buf_.Wave->Data) + 1800);
    EXPECT_EQ(n1, 200u);
    EXPECT_EQ(p2, buf_.Wave->Data);
    EXPECT_EQ(n2, 200u);
    ASSERT_EQ(SoundBufferLock(&buf_, 0, 400, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(n1, 400u);
    // A range that fits in one part has no second pointer, so callers must test it before they
    // write there.
    EXPECT_EQ(p2, nullptr);
}

TEST_F(PulledBuffer, SetPositionFlushesAndMovesBothPositions) {
    Make(2, 44100);
    SoundBufferPlay(&buf_, 0);
    FakeSoundDevice::PlayVoice(&buf_, 1000);
    // The offset is given in bytes, the stored positions in frames: 400 / 4 = 100.
    ASSERT_EQ(SoundBufferSetPosition(&buf_, 400), 0);
    EXPECT_EQ(buf_.Position, 100);
    EXPECT_EQ(buf_.SubmitPosition, 100);
    EXPECT_EQ(voice()->flushes, 1);
    // The flushed pieces report their ends late; the new position must not move for them.
    std::string played = FakeSoundDevice::PlayVoice(&buf_, 735 * 4);
    EXPECT_EQ(buf_.Position, 100 + 735);
    ASSERT_EQ(played.size(), 735u * 4);
    // Stereo frame 100 begins at sample 200, whose value is 201. Any other value would mean that a
    // piece queued before the jump was played.
    EXPECT_EQ(reinterpret_cast<const int16_t*>(played.data())[0], 201) << "played from frame 100";
}

TEST_F(PulledBuffer, RefusesAFormatWhoseBlockDisagreesWithItsBits) {
    // The feed steps by bits x channels over a length counted in blocks.
    struct Case {
        int channels, block, bits;
    };
    // The block has to equal channels x bits / 8. The first three cases should have 2, 4 and 2
    // bytes, 12 bits are not whole bytes, and the last one has no size at all.
    for (Case c : {Case{1, 1, 16}, Case{2, 2, 16}, Case{1, 4, 16}, Case{1, 2, 12}, Case{1, 0, 0}}) {
        K_WAVEFORMATEX f = {1, uint16_t(c.channels), 8000, uint32_t(8000 * c.block), uint16_t(c.block),
                            uint16_t(c.bits), 0};
        K_DSBUFFERDESC d = {};
        d.dwSize = 36;
        d.dwBufferBytes = 400;
        d.lpwfxFormat = &f;
        SoundBuffer b;
        std::memset(&b, 0, sizeof b);
        int r = SoundBufferCreate(&b, &d, nullptr);
        EXPECT_EQ(r, -1) << c.channels << " channels, block " << c.block << ", " << c.bits << " bits";
        // Only reached when the creation wrongly succeeded; releasing the buffer keeps that
        // failure from also upsetting the live voice count.
        if (r == 0) SoundBufferRelease(&b);
    }
    EXPECT_EQ(dev().liveVoices, 0);
}

TEST_F(PulledBuffer, FrequencyIsARatioOfTheDataRateUpToEveryAcceptedRate) {
    Make(2, 100);
    // The highest ratio is fixed when the voice is made, so it has to be large enough then for
    // every rate the setters accept later.
    EXPECT_GE(voice()->maxRatio, float(kSoundMaxFrequency) / 44100.0f) << "the voice can reach every rate";
    struct Case {
        uint32_t hz;
        float ratio;
    };
    for (Case c : {Case{22050, 0.5f}, Case{132300, 3.0f}, Case{200000, 200000.0f / 44100.0f}, Case{100, 100.0f / 44100.0f},
                   Case{0, 1.0f}}) {
        ASSERT_EQ(SoundBufferSetFrequency(&buf_, c.hz), 0) << c.hz;
        EXPECT_FLOAT_EQ(voice()->ratio, c.ratio) << c.hz;
        // 0 resets the ratio to 1 and is stored as -1, which marks that no rate of its own is set.
        EXPECT_EQ(buf_.Frequency, c.hz ? int(c.hz) : -1);
    }
    // Beyond what the voice was made for, or below the device's smallest ratio, the
    // device would clamp without a word: refused instead.
    SoundBufferSetFrequency(&buf_, 22050);
    EXPECT_EQ(SoundBufferSetFrequency(&buf_, uint32_t(voice()->maxRatio * 44100.0f) + 1000), -1);
    // 40 / 44100 is about 0.0009 and below XAudio2's smallest ratio of 1/1024, whereas the 100 Hz
    // accepted above give about 0.0023.
    EXPECT_EQ(SoundBufferSetFrequency(&buf_, 40), -1);
    // A refused rate must leave both the voice and the stored value at the last one accepted.
    EXPECT_FLOAT_EQ(voice()->ratio, 0.5f);
    EXPECT_EQ(buf_.Frequency, 22050);
}

struct LevelCase {
    // Volumes and pan are hundredths of a decibel, and the levels are the linear factors the voice
    // should receive.
    int channels;
    int volume0, volume1, pan;
    float level0, level1;
};

// Inherits the buffer helpers and adds the table of cases, so each row gets a fresh buffer with
// its own channel count.
class PulledLevels : public PulledBuffer, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(PulledLevels, DecibelsAndPan) {
    const LevelCase& c = GetParam();
    Make(c.channels, 100);
    // Volume and pan are set by separate calls but end up in the same two levels, so the check
    // after the last call shows that pan kept the volumes set before it.
    SoundBufferSetVolume(&buf_, c.volume0, 0);
    SoundBufferSetVolume(&buf_, c.volume1, 1);
    SoundBufferSetPan(&buf_, c.pan);
    ASSERT_GE(voice()->levels.size(), 2u);
    EXPECT_NEAR(voice()->levels[0], c.level0, 1e-4);
    EXPECT_NEAR(voice()->levels[1], c.level1, 1e-4);
}

// A level is 10 to the power of (value / 2000): -600 gives 0.50119 and -10000 gives 0.00001.
// Negative pan lowers the right side and positive pan the left, and pan adds to the volume: -2000
// with pan -600 gives 10^-1.3 = 0.05012.
INSTANTIATE_TEST_SUITE_P(Formula, PulledLevels,
                         ::testing::Values(LevelCase{2, 0, 0, 0, 1.0f, 1.0f},
                                           LevelCase{2, -600, 0, 0, 0.50119f, 1.0f},
                                           LevelCase{2, 0, 0, -10000, 1.0f, 0.00001f},
                                           LevelCase{2, 0, 0, 600, 0.50119f, 1.0f},
                                           LevelCase{2, 0, 0, 20000, 0.00001f, 1.0f},  // clamped
                                           LevelCase{1, 0, -2000, -600, 1.0f, 0.05012f},
                                           LevelCase{6, 0, 0, -10000, 1.0f, 1.0f}));  // no pan past stereo

// ---- the pushed device's volume and pan ------------------------------------------------

struct DsCase {
    // Two channel volumes and a pan go in. The pushed device has just one volume and one pan, so
    // the pair that comes out has to stand for all three.
    int left, right, pan;
    int volume, outPan;
};

class DsVolumePan : public ::testing::TestWithParam<DsCase> {};

TEST_P(DsVolumePan, Formula) {
    const DsCase& c = GetParam();
    // Both results start at 1, a value no case expects, so an output that is never written fails
    // the test.
    int v = 1, p = 1;
    DirectSoundVolumePan(c.left, c.right, c.pan, &v, &p);
    EXPECT_EQ(v, c.volume);
    EXPECT_EQ(p, c.outPan);
}

// The volume is the louder channel's, and the pan carries the difference, positive when the left
// side is quieter. It is not a plain subtraction: a gap of 2000 gives 2000 when the louder side is
// at 0, but 2223 when it is at -1000.
INSTANTIATE_TEST_SUITE_P(Formula, DsVolumePan,
                         ::testing::Values(DsCase{0, 0, 0, 0, 0}, DsCase{0, 0, -10000, 0, -10000},
                                           DsCase{0, 0, 10000, 0, 10000}, DsCase{0, 0, 5000, 0, 5000},
                                           DsCase{-2000, 0, 0, 0, 2000}, DsCase{-3000, -1000, 0, -1000, 2223},
                                           DsCase{-10000, -10000, 0, -10000, 0},
                                           DsCase{500, -20000, 0, 0, -10000}));  // both clamped

// ---- sound handles on both kinds of buffers --------------------------------------------

class Handles : public SoundTestBase, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        Start(GetParam());
        ASSERT_EQ(InitializeSoundSystem(), 0);
    }
    bool pushed() const { return GetParam() == Kind::Pushed; }
    // Points into the handle's record, so it must be fetched again for every handle and not be
    // used once the handle is deleted.
    SoundBuffer* Buf(int h, int i = 0) { return &GetSoundHandleRecord(h)->Buffers[i]; }
    // Lets the device play: pushed buffers advance, pulled voices are fed and report back.
    void Play(int h, int i, uint32_t bytes) {
        SoundBuffer* b = Buf(h, i);
        if (pushed()) {
            FakeSoundDevice::Advance(b, bytes);
        } else if (b->Playing) {
            // bytes counts the sound's own format, while the voice plays stereo. For mono data the
            // amount is doubled, so that both devices move on by the same playing time.
            FakeSoundDevice::PlayVoice(b, bytes * b->VoiceChannels / b->Format.nChannels);
        }
    }
    uint32_t Position(int h, int i = 0) {
        uint32_t p = 0;
        SoundBufferGetPosition(Buf(h, i), &p, nullptr);
        return p;
    }
};

TEST_P(Handles, LoadPlayCheckStop) {
    int h = LoadSoundHandle(SoundFixture("tone440_s16.wav").c_str());
    ASSERT_GE(h, 0);
    // Bits 26 to 30 of a handle hold its type, and 3 is the type of sounds.
    EXPECT_EQ((h >> 26) & 31, 3);
    EXPECT_EQ(GetSoundHandleTotalSamples(h), 44100);
    EXPECT_EQ(GetSoundHandleTotalTime(h), 1000);
    EXPECT_EQ(GetSoundHandleRecord(h)->Frequency, 44100);
    EXPECT_EQ(CheckSoundHandle(h), 0);
    ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
    EXPECT_EQ(CheckSoundHandle(h), 1);
    Play(h, 0, 44100);
    // 44100 bytes of 16-bit mono are 22050 frames, half a second. The tolerance covers the pulled
    // voice, whose position moves in pieces of 1/60 s.
    EXPECT_NEAR(GetSoundHandleCurrentTime(h), 500, 20);
    ASSERT_EQ(StopSoundHandle(h), 0);
    EXPECT_EQ(CheckSoundHandle(h), 0);
    EXPECT_EQ(DeleteSoundHandle(h), 0);
    EXPECT_EQ(CheckSoundHandle(h), -1) << "a deleted handle is stale";
    EXPECT_EQ(DeleteSoundHandle(h), -1);
}

TEST_P(Handles, BadHandlesGiveMinusOne) {
    // The last value carries the sound type in its upper bits, but no sound has been loaded behind
    // it, so the lookup has to check more than the type.
    for (int h : {-1, 0, 0x04010000 /* an image handle */, 0x0c3ff000}) {
        EXPECT_EQ(PlaySoundHandle(h, PlayBack), -1);
        EXPECT_EQ(StopSoundHandle(h), -1);
        EXPECT_EQ(CheckSoundHandle(h), -1);
        EXPECT_EQ(GetSoundHandleTotalTime(h), -1);
        EXPECT_EQ(GetSoundHandleCurrentTime(h), -1);
        EXPECT_EQ(SetSoundHandlePan(h, 0), -1);
    }
}

TEST_P(Handles, BufferCounts) {
    int none = LoadSoundHandle(SoundFixture("tone440_u8.wav").c_str(), 0);
    ASSERT_GE(none, 0);
    EXPECT_EQ(GetSoundHandleRecord(none)->BufferCount, 0);
    // Loading with no buffers succeeds and gives a valid handle, but there is nothing to play; 11
    // copies, in contrast, are cut to 10.
    EXPECT_EQ(PlaySoundHandle(none, PlayBack), -1);
    int many = LoadSoundHandle(SoundFixture("tone440_u8.wav").c_str(), 11);
    ASSERT_GE(many, 0);
    SoundHandle* s = GetSoundHandleRecord(many);
    EXPECT_EQ(s->BufferCount, 10);
    if (pushed()) {
        EXPECT_EQ(dev().liveBuffers, 10) << "every copy has a device buffer";
        auto* last = FakeSoundDevice::Buffer(&s->Buffers[9]);
        auto* first = FakeSoundDevice::Buffer(&s->Buffers[0]);
        EXPECT_EQ(last->memory, first->memory) << "and holds the same data";
    } else {
        // Pulled copies only read the data, so they share one block and count its users. A pushed
        // buffer owns its memory, and there the contents are compared instead.
        EXPECT_EQ(s->Buffers[0].Wave->RefCount, 10) << "copies share one data block";
        EXPECT_EQ(s->Buffers[9].Wave, s->Buffers[0].Wave);
    }
    // Each play takes the next copy, so two copies can sound at once.
    PlaySoundHandle(many, PlayBack);
    PlaySoundHandle(many, PlayBack);
    int playing = 0;
    for (int i = 0; i < 10; i++) {
        int p = 0;
        SoundBufferIsPlaying(&s->Buffers[i], &p);
        playing += p;
    }
    EXPECT_EQ(playing, 2);
}

TEST_P(Handles, FromTopRules) {
    int h = LoadSoundHandle(SoundFixture("tone440_s16.wav").c_str());
    ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
    Play(h, 0, 20000);
    uint32_t at = Position(h);
    EXPECT_GT(at, 0u);
    // Unlike a stream, a sound with ordinary buffers answers 0 when it is already playing, and its
    // position stays where it was.
    EXPECT_EQ(PlaySoundHandle(h, PlayBack, 0), 0);
    EXPECT_EQ(Position(h), at) << "a playing buffer is left alone";
    EXPECT_EQ(CheckSoundHandle(h), 1);
    StopSoundHandle(h);
    EXPECT_EQ(PlaySoundHandle(h, PlayBack, 0), 0);
    EXPECT_EQ(Position(h), at) << "a stopped one resumes where it was";
    // The sound is playing again at this point, so this also shows that fromTop 1 rewinds a
    // running buffer and not only a stopped one.
    EXPECT_EQ(PlaySoundHandle(h, PlayBack, 1), 0);
    EXPECT_EQ(Position(h), 0u) << "fromTop 1 restarts";
    EXPECT_EQ(CheckSoundHandle(h), 1);
}

TEST_P(Handles, AFinishedSoundPlaysAgainFromTheStart) {
    int h = LoadSoundHandle(SoundFixture("tone440_u8.wav").c_str());
    ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
    Play(h, 0, 6000);
    // Two passes are needed: a pulled voice stops only in a pass that finds the end of the data
    // with nothing left in its queue.
    Play(h, 0, 6000);
    EXPECT_EQ(CheckSoundHandle(h), 0);
    // Even with fromTop 0 the sound has to start at 0, since continuing from the end would play
    // nothing.
    ASSERT_EQ(PlaySoundHandle(h, PlayBack, 0), 0);
    EXPECT_EQ(Position(h), 0u);
    EXPECT_EQ(CheckSoundHandle(h), 1);
}

TEST_P(Handles, LoopKeepsPlaying) {
    int h = LoadSoundHandle(SoundFixture("tone440_u8.wav").c_str());
    ASSERT_EQ(PlaySoundHandle(h, PlayLoop), 0);
    EXPECT_EQ(Buf(h)->Loop, 1);
    // 20000 bytes in all, more than the 12000 that finish the same sound when it does not loop.
    for (int i = 0; i < 5; i++) Play(h, 0, 4000);
    EXPECT_EQ(CheckSoundHandle(h), 1);
}

TEST_P(Handles, PauseKeepsTheAnswerAndStopClearsIt) {
    int a = LoadSoundHandle(SoundFixture("tone440_u8.wav").c_str());
    int b = LoadSoundHandle(SoundFixture("tone440_u8.wav").c_str());
    PlaySoundHandle(a, PlayLoop);
    PlaySoundHandle(b, PlayLoop);
    Play(a, 0, 1000);
    uint32_t at = Position(a);
    ASSERT_EQ(PauseAllSounds(1), 0);
    int playing = 1;
    SoundBufferIsPlaying(Buf(a), &playing);
    EXPECT_EQ(playing, 0) << "the device buffer is stopped";
    EXPECT_EQ(CheckSoundHandle(a), 1) << "but the sound still counts as playing";
    // b is stopped while everything is paused. Stopping must also cancel its pending resume, or
    // the call that ends the pause would start it again.
    ASSERT_EQ(StopSoundHandle(b), 0);
    EXPECT_EQ(CheckSoundHandle(b), 0);
    ASSERT_EQ(PauseAllSounds(0), 0);
    EXPECT_EQ(CheckSoundHandle(a), 1);
    EXPECT_EQ(Position(a), at) << "resumed where it was";
    EXPECT_EQ(CheckSoundHandle(b), 0) << "a stopped sound is not restarted";
}

TEST_P(Handles, APausedSoundCountsAsPlayingWhicheverCopyPlays) {
    // Each play takes the next copy: with several copies the playing one is not the first.
    struct Case {
        int buffers, plays, playing;
    };
    // With two or three copies and one play, the playing copy is not the one at index 0, so
    // looking at the first buffer alone would give the wrong answer. The last case makes sure that
    // a pause does not turn a sound that was never played into a playing one.
    for (Case c : {Case{1, 1, 1}, Case{2, 1, 1}, Case{2, 2, 1}, Case{3, 1, 1}, Case{3, 0, 0}}) {
        int h = LoadSoundHandle(SoundFixture("tone440_u8.wav").c_str(), c.buffers);
        ASSERT_GE(h, 0);
        for (int i = 0; i < c.plays; i++) ASSERT_EQ(PlaySoundHandle(h, PlayLoop), 0);
        ASSERT_EQ(CheckSoundHandle(h), c.playing);
        ASSERT_EQ(PauseAllSounds(1), 0);
        EXPECT_EQ(CheckSoundHandle(h), c.playing) << c.buffers << " copies, " << c.plays << " plays, paused";
        ASSERT_EQ(PauseAllSounds(0), 0);
        EXPECT_EQ(CheckSoundHandle(h), c.playing) << c.buffers << " copies, " << c.plays << " plays, resumed";
        EXPECT_EQ(DeleteSoundHandle(h), 0);
    }
}

TEST_P(Handles, SettersReachThePlayingBuffer) {
    int h = LoadSoundHandle(SoundFixture("tone440_s16st.wav").c_str());
    PlaySoundHandle(h, PlayLoop);
    ASSERT_EQ(SetSoundHandlePan(h, -10000), 0);
    ASSERT_EQ(SetSoundHandleVolume(h, -600), 0);
    ASSERT_EQ(SetSoundHandleFrequency(h, 11025), 0);
    if (pushed()) {
        FakeBuffer* f = FakeSoundDevice::Buffer(Buf(h));
        EXPECT_EQ(f->pan, -10000);
        EXPECT_EQ(f->volume, -600);
        EXPECT_EQ(f->frequency, 11025u);
        ASSERT_GE(f->calls.size(), 2u);
        // The entry before the last is the pan, so the order is fixed even after a change of rate.
        EXPECT_EQ(f->calls[f->calls.size() - 2], "pan") << "pan first, then volume";
        size_t before = f->calls.size();
        ASSERT_EQ(SetSoundHandlePan(h, 0), 0);
        // A change of pan sends pan and volume once each. More calls would mean that the device
        // also received values in between.
        EXPECT_EQ(f->calls.size(), before + 2) << "one setting of each per change";
    } else {
        FakeVoice* v = FakeSoundDevice::Voice(Buf(h));
        EXPECT_NEAR(v->levels[0], 0.50119f, 1e-4);
        // Volume and pan multiply on the right side: -600 gives 0.50119 and pan -10000 another
        // 0.00001. The left side gets the volume alone.
        EXPECT_NEAR(v->levels[1], 0.50119f * 1e-5f, 1e-6);
        EXPECT_FLOAT_EQ(v->ratio, 0.5f);
    }
    // Channels are numbered from 0 to 7, so 8 is the first one refused.
    EXPECT_EQ(SetSoundHandleChannelVolume(h, 8, 0), -1);
}

TEST_P(Handles, SettersReportWhatTheDeviceRefusedAndKeepTheOldValue) {
    int h = LoadSoundHandle(SoundFixture("tone440_s16st.wav").c_str(), 2);
    SoundHandle* s = GetSoundHandleRecord(h);
    ASSERT_EQ(PlaySoundHandle(h, PlayLoop), 0);
    ASSERT_EQ(SetSoundHandlePan(h, 2000), 0);
    // From here on the fake device refuses settings, so each setter must return -1, log its own
    // message and leave the record as it was.
    dev().failSettings = true;
    EXPECT_EQ(SetSoundHandleVolume(h, -600), -1);
    EXPECT_EQ(SetSoundHandleChannelVolume(h, 1, -600), -1);
    EXPECT_TRUE(Logged("サウンドハンドルの音量の設定に失敗しました"));
    EXPECT_EQ(SetSoundHandlePan(h, -10000), -1);
    EXPECT_TRUE(Logged("サウンドハンドルのパンの設定に失敗しました"));
    EXPECT_EQ(SetSoundHandleFrequency(h, 11025), -1);
    EXPECT_TRUE(Logged("サウンドハンドルの再生周波数の設定に失敗しました"));
    EXPECT_EQ(PlaySoundHandle(h, PlayBack), -1) << "a play whose settings the device refused";
    EXPECT_TRUE(Logged("サウンドの音量・パン・再生周波数の設定に失敗しました"));
    dev().failSettings = false;
    // 2000 is the pan set before the device began to refuse, and the other values are those from
    // loading. A setter that stored its value before asking the device would be caught here.
    EXPECT_EQ(s->Pan, 2000);
    EXPECT_EQ(s->Volume[0], 0);
    EXPECT_EQ(s->Volume[1], 0);
    EXPECT_EQ(s->Frequency, 22050);
    // Copies that are not playing take the settings too (a paused one resumes with them).
    ASSERT_EQ(SetSoundHandlePan(h, -3000), 0);
    for (int i = 0; i < 2; i++) EXPECT_EQ(Buf(h, i)->Pan, -3000) << "copy " << i;
    EXPECT_EQ(PlaySoundHandle(h, PlayBack), 0);
}

TEST_P(Handles, FrequenciesOutsideTheAcceptedRatesAreRefused) {
    int h = LoadSoundHandle(SoundFixture("tone440_s16st.wav").c_str());
    // The two outer values lie one below and one above the accepted range, so both limits are
    // checked exactly.
    for (int hz : {-1, 1, kSoundMinFrequency - 1, kSoundMaxFrequency + 1}) {
        EXPECT_EQ(SetSoundHandleFrequency(h, hz), -1) << hz;
        EXPECT_TRUE(Logged("サウンドハンドルの再生周波数 " + std::to_string(hz) + " Hz は設定できません")) << hz;
    }
    EXPECT_EQ(GetSoundHandleRecord(h)->Frequency, 22050);
    // 0 has to stay last in this list: the check that follows expects the data's own rate, not one
    // of the limits.
    for (int hz : {kSoundMinFrequency, kSoundMaxFrequency, 66150, 0}) EXPECT_EQ(SetSoundHandleFrequency(h, hz), 0) << hz;
    EXPECT_EQ(GetSoundHandleRecord(h)->Frequency, 22050) << "0 is the data's own rate";
    ASSERT_EQ(SetSoundHandleFrequency(h, 66150), 0);
    ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
    if (pushed()) EXPECT_EQ(FakeSoundDevice::Buffer(Buf(h))->frequency, 66150u);
    else EXPECT_FLOAT_EQ(FakeSoundDevice::Voice(Buf(h))->ratio, 3.0f) << "above twice the data's rate";
}

TEST_P(Handles, WholeDecodeUpTo180Seconds) {
    // 8-bit mono at 1000 Hz: one byte per frame keeps three minutes small.
    int whole = LoadBytes(MakeWav(1, 1, 1000, 8, std::string(180000, '\x80')));
    ASSERT_GE(whole, 0);
    EXPECT_EQ(GetSoundHandleRecord(whole)->Kind, SoundKind::Normal);
    int streamed = LoadBytes(MakeWav(1, 1, 1000, 8, std::string(181000, '\x80')));
    ASSERT_GE(streamed, 0);
    EXPECT_EQ(GetSoundHandleRecord(streamed)->Kind, SoundKind::Stream);
    EXPECT_EQ(GetSoundHandleTotalSamples(streamed), 181000);
    EXPECT_EQ(GetSoundHandleTotalTime(streamed), 181000);
}

TEST_P(Handles, LongCompressedSoundStreamsWithoutAWholeDecode) {
    // Through ACM (the fake turns each source byte into one sample): 181 s at 1000 Hz
    // streams on the codec's estimate alone, so only the stream's first refill is
    // converted, not three minutes of PCM.
    KorinTest::FakeAcm::Get().Install();
    const int h = LoadBytes(MakeWav(0x7777, 1, 1000, 8, std::string(181000, '\x40')));
    ASSERT_GE(h, 0);
    EXPECT_EQ(GetSoundHandleRecord(h)->Kind, SoundKind::Stream);
    // Too few conversions for three minutes of data, which shows that the choice to stream came
    // before any full decode.
    EXPECT_LT(KorinTest::FakeAcm::Get().converts, 20) << "converted pieces at load";
    // A short one is still decoded whole.
    const int shortOne = LoadBytes(MakeWav(0x7777, 1, 1000, 8, std::string(5000, '\x40')));
    ASSERT_GE(shortOne, 0);
    EXPECT_EQ(GetSoundHandleRecord(shortOne)->Kind, SoundKind::Normal);
    // Both handles go before the codec is removed, so whatever they still hold in it is given back
    // while it can answer.
    DeleteSoundHandle(h);
    DeleteSoundHandle(shortOne);
    KorinTest::FakeAcm::Get().Uninstall();
}

TEST_P(Handles, LoadFailuresAreLoggedAndLeaveNothing) {
    std::string missing = dir_.file("missing.wav");
    char full[260];
    // The log names files by their full path, so the expected text is built with the library's own
    // conversion.
    ASSERT_EQ(MakeFullPath(missing.c_str(), full, nullptr), 0);
    EXPECT_EQ(LoadSoundHandle(missing.c_str()), -1);
    EXPECT_TRUE(Logged("右記のファイルのオープンに失敗しました：" + std::string(full))) << "with the full path";
    EXPECT_TRUE(Logged("右記の音声ファイルのロードに失敗しました_1：" + std::string(full)));
    // The file can be opened but is not audio data, so the load fails one stage later than for the
    // missing file and logs the ending _2 instead of _1.
    EXPECT_EQ(LoadBytes(std::string(500, 'x')), -1);
    EXPECT_TRUE(Logged("音声ファイルのＰＣＭへの変換に失敗しました"));
    EXPECT_TRUE(Logged("右記の音声ファイルのロードに失敗しました_2："));
    // The same bytes loaded as a stream fail in another place, where the source is opened, and so
    // leave a different message.
    EXPECT_EQ(LoadBytes(std::string(500, 'x'), 1, SoundDataType::MemoryCompressed), -1);
    EXPECT_TRUE(Logged("音声データのオープンに失敗しました"));
}

TEST_P(Handles, AFormatWhoseBlockDisagreesWithItsBitsFailsToLoad) {
    // Mono, 16 bits, but a block of one byte, in an 18-byte fmt chunk whose bits count.
    std::string wav = MakeWav(1, 1, 8000, 16, std::string(200, 'a'), "", 18);
    // Skips the chunk's name and size, four bytes each, so that offsets 8 and 12 below are the
    // byte rate and the block size inside the format.
    size_t fmt = wav.find("fmt ") + 8;
    // 8000 is 0x1f40, written low byte first. The rate is made to fit the one-byte block, so the
    // bits per sample are the only thing left that disagrees.
    wav[fmt + 8] = char(8000 & 0xff);  // bytes per second = rate x block
    wav[fmt + 9] = char(8000 >> 8);
    wav[fmt + 12] = 1;
    EXPECT_EQ(LoadBytes(wav), -1);
    EXPECT_TRUE(Logged("音声ファイルのＰＣＭへの変換に失敗しました"));
    EXPECT_TRUE(Logged("右記の音声ファイルのロードに失敗しました_2："));
    EXPECT_EQ(LoadBytes(wav, 1, SoundDataType::FileStream), -1) << "nor as a stream";
}

TEST_P(Handles, MonoSixteenBitPlaysAsPairs) {
    std::string data;
    for (int i = 0; i < 100; i++) {
        // The values run from -15000 to 14700, no two alike, so swapped, skipped or repeated
        // samples would show.
        int16_t v = int16_t(i * 300 - 15000);
        data.append(reinterpret_cast<char*>(&v), 2);
    }
    int h = LoadBytes(MakeWav(1, 1, 8000, 16, data));
    ASSERT_GE(h, 0);
    if (pushed()) {
        FakeBuffer* f = FakeSoundDevice::Buffer(Buf(h));
        EXPECT_EQ(f->format.nChannels, 1) << "the pushed device mixes mono itself";
        EXPECT_EQ(std::string(f->memory.begin(), f->memory.end()), data);
        return;
    }
    PlaySoundHandle(h, PlayBack);
    SoundBufferFeed(Buf(h), 400);
    FakeVoice* v = FakeSoundDevice::Voice(Buf(h));
    // 1/60 s at 8000 Hz is 133 frames, more than the 100 there are, so all the data fits into one
    // piece.
    ASSERT_EQ(v->submitted.size(), 1u);
    auto* s = reinterpret_cast<const int16_t*>(v->submitted[0].data);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(s[2 * i], int16_t(i * 300 - 15000));
        EXPECT_EQ(s[2 * i + 1], int16_t(i * 300 - 15000));
    }
}

// Runs every Handles test on both kinds of device, so the tests branch on pushed() only where the
// fake's own state has to be read.
INSTANTIATE_TEST_SUITE_P(Devices, Handles, ::testing::Values(Kind::Pulled, Kind::Pushed),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                             return std::string(i.param == Kind::Pulled ? "Pulled" : "Pushed");
                         });

// ---- the pushed device's buffer creation -----------------------------------------------

class PushedCreate : public SoundTestBase {
protected:
    void SetUp() override {
        Start(Kind::Pushed);
        ASSERT_EQ(InitializeSoundSystem(), 0);
    }
};

TEST_F(PushedCreate, RetriesWithoutFrequencyControlThenStreams) {
    // Counts how many of the next buffer creations the fake refuses: one makes the first attempt
    // fail and lets the second through.
    dev().failBufferCreates = 1;
    int h = LoadSoundHandle(SoundFixture("tone440_u8.wav").c_str());
    ASSERT_GE(h, 0);
    ASSERT_EQ(dev().bufferDescs.size(), 2u);
    EXPECT_EQ(dev().bufferDescs[0].dwFlags, 0x80E2u);
    // The retry leaves out the bits 0x8020 of the first request, among them DirectSound's
    // frequency control, 0x20.
    EXPECT_EQ(dev().bufferDescs[1].dwFlags, 0xC2u);
    EXPECT_EQ(GetSoundHandleRecord(h)->Kind, SoundKind::Normal);

    // The list is emptied so that the indexes below count the attempts of the second load only.
    dev().bufferDescs.clear();
    // Now both attempts at an ordinary buffer fail, and the third creation is the stream's ring,
    // whose flags are the first request's plus 0x10000.
    dev().failBufferCreates = 2;
    int s = LoadSoundHandle(SoundFixture("tone440_u8.wav").c_str());
    ASSERT_GE(s, 0);
    EXPECT_TRUE(Logged("DirectSoundBuffer の作成に失敗しました"));
    EXPECT_EQ(GetSoundHandleRecord(s)->Kind, SoundKind::Stream) << "a sound without buffers streams instead";
    ASSERT_EQ(dev().bufferDescs.size(), 3u);
    EXPECT_EQ(dev().bufferDescs[2].dwFlags, 0x180E2u);
    EXPECT_EQ(dev().bufferDescs[2].dwBufferBytes, 11025u);
}

TEST_F(PushedCreate, ABufferWithoutFrequencyControlPlaysAtItsOwnRateOnly) {
    dev().failBufferCreates = 1;
    int h = LoadSoundHandle(SoundFixture("tone440_u8.wav").c_str());
    ASSERT_EQ(dev().bufferDescs.back().dwFlags, 0xC2u);
    EXPECT_EQ(PlaySoundHandle(h, PlayBack), 0);
    // 0 asks for the data's own rate, which needs no control over the frequency and is therefore
    // accepted.
    EXPECT_EQ(SetSoundHandleFrequency(h, 0), 0);
    EXPECT_EQ(SetSoundHandleFrequency(h, 22050), -1);
    EXPECT_TRUE(Logged("サウンドハンドルの再生周波数の設定に失敗しました"));
    // Playing sends the stored settings to the device again, so a refused rate left in the record
    // would make this play fail.
    EXPECT_EQ(PlaySoundHandle(h, PlayBack), 0) << "the refused rate was not kept";
}

// ---- the sound thread -------------------------------------------------------------------

class SoundThread : public SoundTestBase {
protected:
    void SetUp() override {
        Start(Kind::Pushed);
        // Has to come after Start, which sets up the fake without a sound thread, and before
        // start-up, which is where the thread is made.
        SetSoundThreadModeForTest(1);
        ASSERT_EQ(InitializeSoundSystem(), 0);
    }
};

TEST_F(SoundThread, RefillsStreamsAndStopsBeforeShutdownFreesThem) {
    SoundCreateSettings s;
    GetSoundCreateSettings(&s);
    s.DataType = SoundDataType::MemoryCompressed;
    int h = LoadSoundHandle(s, SoundFixture("sweep8s.ogg").c_str(), 1);
    ASSERT_GE(h, 0);
    ASSERT_EQ(PlaySoundHandle(h, PlayLoop), 0);
    StreamSoundPart& st = GetSoundHandleRecord(h)->Stream;
    int prefilled = st.WritePos;
    // The test makes no service call itself, so a changed write position can only come from the
    // thread. It waits at most about 400 ms, in steps of 2 ms.
    for (int i = 0; i < 200 && st.WritePos == prefilled; i++) KrSysSleep(2);
    EXPECT_NE(st.WritePos, prefilled) << "the thread refilled the ring";
    // At shutdown the pump reports the end straight away.
    RequestQuit();
    int r = TerminateSoundSystem();
    // The quit flags are global and are cleared before the result is checked: a failing ASSERT
    // leaves the test at once and would otherwise hand the quit request on to later tests.
    WindowState.QuitRequested = 0;
    SystemState.EndRequested = 0;
    ASSERT_EQ(r, 0);
    EXPECT_EQ(SoundSystem.SoundThreadState, 2) << "the thread ended before the handles went";
}

// Without a sound thread the pump refills the streams, whatever the processor count: on
// one processor the thread is not made, on several its creation may fail.
class NoSoundThread : public SoundTestBase {
protected:
    void SetUp() override {
        processors_ = SystemState.ProcessorCount;
        // Set before start-up, so the tests see a machine with several processors and still no
        // sound thread, the case in which a refill tied to the processor count would be missed.
        SystemState.ProcessorCount = 4;
        Start(Kind::Pushed);  // and no thread
        ASSERT_EQ(InitializeSoundSystem(), 0);
        ASSERT_EQ(SoundSystem.HasSoundThread, 0);
    }
    void TearDown() override {
        SoundTestBase::TearDown();
        // Put back only after the base class has shut the sound system down, so that start-up and
        // shutdown see the same processor count.
        SystemState.ProcessorCount = processors_;
    }
    int processors_ = 0;
};

TEST_F(NoSoundThread, ThePumpRefillsTheStreams) {
    int h = LoadBytes(MakeWav(1, 2, 44100, 16, KorinTest::CounterPcm(3 * 44100)), 1, SoundDataType::MemoryCompressed);
    ASSERT_GE(h, 0);
    ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
    StreamSoundPart& st = GetSoundHandleRecord(h)->Stream;
    SoundBuffer* ring = &GetSoundHandleRecord(h)->Buffers[0];
    // The frame services and the idle services are each tried alone, because either of them has to
    // keep the streams filled.
    for (void (*pass)() : {RunPumpFrameServices, RunPumpIdleServices}) {
        int before = st.WritePos;
        FakeSoundDevice::Advance(ring, 30000);
        pass();
        // The device moves on by 30000 bytes, but a pass writes a single step of 22048. After both
        // passes the write position is 176396, just below the ring size of 176400, so the sum
        // needs no wrap.
        EXPECT_EQ(st.WritePos, before + 22048) << "one refill step from the pump";
    }
}

// ---- loading on the loading threads -----------------------------------------------------

class AsyncLoad : public SoundTestBase {
protected:
    void SetUp() override {
        Start(Kind::Pushed);
        ASSERT_EQ(InitializeSoundSystem(), 0);
        // The threads are started before asynchronous loading is switched on, so no load can be
        // queued without a thread to run it; TearDown goes the opposite way.
        ASSERT_EQ(StartLoadingThreads(2), 0);
        SetUseAsyncLoad(1);
    }
    void TearDown() override {
        SetUseAsyncLoad(0);
        StopLoadingThreads();
        SoundTestBase::TearDown();
    }
    // Waits until the handle's load has run (or the handle is gone).
    void Settle(int h) {
        // 1 means still loading, 0 loaded and -1 gone, so the loop also ends when a failed load
        // has deleted the handle. The limit is about five seconds.
        for (int i = 0; i < 5000 && IsHandleLoading(h) == 1; i++) {
            // The main thread has to keep answering requests while it waits; a load that needs it
            // would otherwise not finish before the limit.
            ServiceMainThreadRequests();
            KrSysSleep(1);
        }
    }
};

TEST_F(AsyncLoad, LoadsOnALoadingThread) {
    int h = LoadSoundHandle(SoundFixture("tone440_s16.wav").c_str());
    ASSERT_GE(h, 0);
    int ms = GetSoundHandleTotalTime(h);
    // The load runs at the same time as this call, so either answer is right; anything else would
    // be a half-filled record showing through.
    EXPECT_TRUE(ms == -1 || ms == 1000) << "refused while loading, right when done";
    Settle(h);
    EXPECT_EQ(IsHandleLoading(h), 0);
    EXPECT_EQ(GetSoundHandleTotalTime(h), 1000);
    EXPECT_EQ(PlaySoundHandle(h, PlayBack), 0);
    EXPECT_EQ(CheckSoundHandle(h), 1);
}

TEST_F(AsyncLoad, AFailedLoadRemovesItsHandle) {
    int h = LoadSoundHandle(dir_.file("missing.wav").c_str());
    // Without asynchronous loading the same missing file gives -1 from the load call itself. Here
    // the caller only learns of the failure from the handle disappearing later.
    ASSERT_GE(h, 0) << "the handle is given out before the load runs";
    Settle(h);
    EXPECT_EQ(IsHandleLoading(h), -1) << "and deleted when the load failed";
    EXPECT_TRUE(Logged("右記の音声ファイルのロードに失敗しました_1："));
}

TEST_F(AsyncLoad, StreamsLoadThereToo) {
    SoundCreateSettings s;
    GetSoundCreateSettings(&s);
    s.DataType = SoundDataType::FileStream;
    int h = LoadSoundHandle(s, SoundFixture("tone440.ogg").c_str(), 1);
    ASSERT_GE(h, 0);
    Settle(h);
    // A failed load would have deleted the handle, so the record is checked before it is used.
    ASSERT_NE(GetSoundHandleRecord(h), nullptr);
    EXPECT_EQ(GetSoundHandleRecord(h)->Kind, SoundKind::Stream);
    // 66150 is three quarters of 88200, the share of the ring that a stream fills when it is
    // loaded, so the stream can start without waiting for a refill.
    EXPECT_EQ(GetSoundHandleRecord(h)->Stream.WritePos, 66150) << "prepared on the loading thread";
    EXPECT_EQ(DeleteSoundHandle(h), 0);
}

}  // namespace

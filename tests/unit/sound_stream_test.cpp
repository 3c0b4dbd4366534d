// Stream sounds over a recording device: ring size, prefill and refill arithmetic, the
// data reaching the device without gaps or repeats (on both kinds of buffers), the end
// with its trailing silence, loops and loop counts over several sources, the played-time
// accounting, and the checks when sources are added.
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSound.h"
#include "KrSystem.h"
#include "LoggedTest.h"
#include "SoundTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::CounterPcm;
using KorinTest::FakeSoundDevice;
using KorinTest::MakeWav;
using KorinTest::Sjis;

namespace {

// The device model a test runs against: a Pulled voice is handed pieces of the data and reports
// them back when played, a Pushed buffer holds the ring itself while a play position moves through
// it.
enum class Kind { Pulled, Pushed };

constexpr int kRate = 44100;
// Bytes of one frame: two channels of two bytes each. Left and the position checks rely on it, so
// it only fits the 16-bit stereo data.
constexpr int kAlign = 4;
// One second of that format, 44100 x 4 bytes, which is the ring size the stream is expected to
// choose for itself.
constexpr int kRing = 176400;
constexpr int kStep = 1764;  // 10 ms of 16-bit stereo at 44100 Hz

// Each test loads a stream, starts it and then alternates device progress with a service pass
// through Step. The exact write positions checked here depend on the ring being refilled only when
// the test asks for it.
class StreamTest : public KorinTest::LoggedTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        // The order matters: the log and temporary folder come first, and the fake device must be
        // in place before the sound system starts, because start-up is what opens a device.
        KorinTest::LoggedTest::SetUp();
        KorinTest::StartFakeSound(GetParam() == Kind::Pushed);
        ASSERT_EQ(InitializeSoundSystem(), 0);
    }
    void TearDown() override {
        KorinTest::StopFakeSound();
        KorinTest::LoggedTest::TearDown();
    }
    static FakeSoundDevice& dev() { return FakeSoundDevice::Get(); }
    bool pushed() const { return GetParam() == Kind::Pushed; }

    int Load(const std::string& pcm, int channels = 2, int bits = 16) {
        // The running number gives every load in a test its own file, so a second load never
        // overwrites the first one's data.
        std::string path = dir_.file("stream" + std::to_string(files_++) + ".wav");
        KorinTest::WriteFile(path, MakeWav(1, channels, kRate, bits, pcm));
        SoundCreateSettings s;
        GetSoundCreateSettings(&s);
        // This type makes even short data a stream; with MemoryPcm a sound of up to 180 seconds
        // would be decoded whole and have no ring to test.
        s.DataType = SoundDataType::MemoryCompressed;
        return LoadSoundHandle(s, path.c_str(), 1);
    }
    int AddMemory(int h, const std::string& wav, int loopCount) {
        SoundCreateSettings s;
        GetSoundCreateSettings(&s);
        // Passing the existing record appends the source to that handle's stream instead of
        // creating a new sound. The result is 0, or -1 when the stream refuses the source.
        return AddStreamSourceMemory(s, wav.data(), int(wav.size()), loopCount, Rec(h), 2);
    }
    SoundHandle* Rec(int h) { return GetSoundHandleRecord(h); }
    SoundBuffer* Ring(int h) { return &Rec(h)->Buffers[0]; }

    // Lets the device play bytes and returns what it played, then runs the service.
    std::string Step(int h, int bytes = kStep) {
        SoundBuffer* ring = Ring(h);
        std::string out;
        if (pushed()) {
            KorinTest::FakeBuffer* f = FakeSoundDevice::Buffer(ring);
            // A stopped ring yields an empty string, which lets the pause and stop tests prove
            // silence by counting bytes.
            if (f->playing) {
                // The bytes are copied before the position moves, because the service pass below
                // may write over them. The index wraps with the ring: from position 175000 of
                // 176400, byte 1400 is read from offset 0.
                for (int i = 0; i < bytes; i++) out += char(f->memory[(f->position + i) % f->memory.size()]);
                FakeSoundDevice::Advance(ring, uint32_t(bytes));
            }
        } else if (ring->Playing) {
            out = FakeSoundDevice::PlayVoice(ring, uint32_t(bytes));
        }
        // The service runs after the device has moved, so it sees the new position and refills the
        // space that was just played.
        ServiceSound();
        return out;
    }

    int files_ = 0;
};

int Left(const std::string& pcm, size_t frame) {
    int16_t v;
    // memcpy avoids reading an int16_t through an unaligned char pointer. Nothing checks the
    // range, so the caller must make sure the frame lies inside pcm.
    std::memcpy(&v, pcm.data() + frame * kAlign, 2);
    return v;
}

// Frames of the played data that do not continue the counter from start (-1: none).
long FirstBreak(const std::string& played, int frames, int start = 0) {
    // The counter has 15 bits, so the expected value is masked: with start 20000, frame 12768 must
    // hold 32768 & 0x7fff = 0. The caller must pass no more frames than played contains.
    for (int i = 0; i < frames; i++)
        if (Left(played, size_t(i)) != ((start + i) & 0x7fff)) return i;
    return -1;
}

TEST_P(StreamTest, RingPrefillAndRefillSizes) {
    int h = Load(CounterPcm(3 * kRate));
    ASSERT_GE(h, 0);
    StreamSoundPart& st = Rec(h)->Stream;
    EXPECT_EQ(Rec(h)->Kind, SoundKind::Stream);
    EXPECT_EQ(st.StreamBufferBytes, kRing);
    EXPECT_EQ(st.WritePos, 132300) << "0.75 s prefilled at load";
    EXPECT_EQ(st.LimitPos, 0);
    EXPECT_EQ(GetSoundHandleTotalSamples(h), 3 * kRate);
    EXPECT_EQ(GetSoundHandleTotalTime(h), 3000);
    ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
    ServiceSound();
    // An eighth of 176400 is 22050 bytes, or 5512.5 frames; cut to whole frames that is 5512 x 4 =
    // 22048. A lead of exactly 132300 bytes still earns this one step.
    EXPECT_EQ(st.WritePos, 132300 + 22048) << "one refill step of 1/8 s in whole frames";
    EXPECT_EQ(st.LimitPos, 132300 + 22048 - 132300);
    ServiceSound();
    // Nothing has played in between, so the lead is now 154348 bytes, above the 132300 at which
    // refilling stops.
    EXPECT_EQ(st.WritePos, 132300 + 22048) << "0.75 s ahead already: nothing to do";
}

TEST_P(StreamTest, ALowLeadIsRefilledUpToThreeEighths) {
    if (!pushed()) GTEST_SKIP() << "needs a play position set by hand";
    int h = Load(CounterPcm(3 * kRate));
    ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
    StreamSoundPart& st = Rec(h)->Stream;
    // The device ran far ahead: only 0.25 s are left before the write position.
    FakeSoundDevice::Buffer(Ring(h))->position = uint32_t(132300 - 44100);
    ServiceSound();
    int lead = 44100;
    // The lead is measured in 512ths of the ring and the target is 192 of them, three eighths.
    // Here 64 parts are missing: 64 x 176400 / 512 = 22050, cut to 22048 bytes, which brings the
    // lead to 66148.
    int d = lead * 512 / 176400;  // 128
    int expected = kAlign * (((192 - d) * 176400 / 512) / kAlign);
    EXPECT_EQ(st.WritePos, 132300 + expected);
}

TEST_P(StreamTest, PlaysEveryFrameOnceThenEndsWithSilence) {
    // The odd 123 frames make the data end in the middle of a refill step, so the change from data
    // to silence inside one step is covered.
    const int frames = 2 * kRate + 123;
    int h = Load(CounterPcm(frames));
    ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
    std::string played;
    int after = -1;  // bytes played after the last frame until the sound reported its end
    // 600 steps are six seconds of playing for two seconds of data; the limit keeps a stream that
    // never reports its end from hanging the test.
    for (int i = 0; i < 600 && CheckSoundHandle(h) == 1; i++) {
        played += Step(h);
        if (int(played.size()) >= frames * kAlign) after = int(played.size()) - frames * kAlign;
        int t = GetSoundHandleCurrentTime(h);
        ASSERT_LE(t, GetSoundHandleTotalTime(h)) << "the time never passes the total";
    }
    // This has to hold before FirstBreak runs, since that reads frames without checking the
    // length.
    ASSERT_GE(int(played.size()), frames * kAlign);
    EXPECT_EQ(FirstBreak(played, frames), -1) << "no gap and no repeated block";
    for (size_t i = size_t(frames) * kAlign; i < played.size(); i++) ASSERT_EQ(played[i], 0) << "silence after the end";
    EXPECT_EQ(CheckSoundHandle(h), 0) << "the stream stops by itself";
    // The sound may report its end only after the device has played past the data, so some silence
    // is expected: at most one refill step plus two device steps, 25576 bytes.
    EXPECT_LE(after, 22048 + 2 * kStep) << "within about 1/8 s of the last data";
    EXPECT_EQ(Rec(h)->Stream.Active, 0);
    EXPECT_EQ(GetSoundHandleCurrentTime(h), 0) << "an ended stream is back at its start";
    // Playing again starts from the beginning.
    ASSERT_EQ(PlaySoundHandle(h, PlayBack, 0), 0);
    std::string again;
    for (int i = 0; i < 20; i++) again += Step(h);
    EXPECT_EQ(FirstBreak(again, 20 * kStep / kAlign), -1);
}

TEST_P(StreamTest, StopAndContinueLosesNothing) {
    int h = Load(CounterPcm(3 * kRate));
    ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
    std::string played;
    for (int i = 0; i < 50; i++) played += Step(h);
    ASSERT_EQ(StopSoundHandle(h), 0);
    EXPECT_EQ(CheckSoundHandle(h), 0);
    int t = GetSoundHandleCurrentTime(h);
    // 50 steps of 10 ms. The tolerance is needed because a pulled voice's position moves in pieces
    // of 1/60 s, about 17 ms.
    EXPECT_NEAR(t, 500, 20);
    // A service pass on a stopped stream must not disturb the ring; the joined data below would
    // show a gap or a repeat.
    ServiceSound();
    ASSERT_EQ(PlaySoundHandle(h, PlayBack, 0), 0);
    for (int i = 0; i < 100; i++) played += Step(h);
    EXPECT_EQ(FirstBreak(played, int(played.size()) / kAlign), -1);
    EXPECT_NEAR(GetSoundHandleCurrentTime(h), 1500, 40);
}

TEST_P(StreamTest, FromTopRules) {
    int h = Load(CounterPcm(3 * kRate));
    ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
    for (int i = 0; i < 30; i++) Step(h);
    // A stream refuses a second play with fromTop 0, while a sound with ordinary buffers answers 0
    // and plays on.
    EXPECT_EQ(PlaySoundHandle(h, PlayBack, 0), -1) << "already playing";
    EXPECT_EQ(CheckSoundHandle(h), 1);
    ASSERT_EQ(PlaySoundHandle(h, PlayBack, 1), 0);
    EXPECT_EQ(GetSoundHandleCurrentTime(h), 0);
    std::string played;
    for (int i = 0; i < 10; i++) played += Step(h);
    // The ring still held later data when it was restarted, so a clean count from 0 proves that it
    // was filled anew.
    EXPECT_EQ(FirstBreak(played, int(played.size()) / kAlign), -1) << "restarted from frame 0";
}

TEST_P(StreamTest, LoopRestartsWithoutAGapAndTheTimeDropsBack) {
    // 44877 frames are 179508 bytes, slightly more than the ring, so the loop jump and the ring's
    // wrap fall at different places.
    const int frames = kRate + 777;
    int h = Load(CounterPcm(frames));
    ASSERT_EQ(PlaySoundHandle(h, PlayLoop), 0);
    std::string played;
    int maxTime = 0;
    bool dropped = false;
    for (int i = 0; i < 300; i++) {
        played += Step(h);
        int t = GetSoundHandleCurrentTime(h);
        // One round lasts about 1017 ms, so a time more than 500 ms below the maximum can only
        // come from the jump, not from small position steps.
        if (t < maxTime - 500) dropped = true;
        if (t > maxTime) maxTime = t;
    }
    EXPECT_EQ(CheckSoundHandle(h), 1);
    ASSERT_GT(int(played.size()), 2 * frames * kAlign);
    for (int i = 0; i < int(played.size()) / kAlign; i++)
        ASSERT_EQ(Left(played, size_t(i)), (i % frames) & 0x7fff) << "frame " << i;
    EXPECT_TRUE(dropped) << "the current time went back to the start after the jump";
    EXPECT_LE(maxTime, GetSoundHandleTotalTime(h));
}

TEST_P(StreamTest, SourcesPlayInOrderWithTheirLoopCounts) {
    const int a = 20000, b = 15000;
    int h = Load(CounterPcm(a));
    ASSERT_GE(h, 0);
    // Source B counts on from 20000, so each block is recognisable.
    std::string pcmB = CounterPcm(a + b).substr(size_t(a) * kAlign);
    StopSoundHandle(h);
    ASSERT_EQ(AddMemory(h, MakeWav(1, 2, kRate, 16, pcmB), 1), 0);
    // The total counts each source once and leaves its repeats out: 35000 frames, although 50000
    // will be played.
    EXPECT_EQ(GetSoundHandleTotalSamples(h), a + b);
    ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
    std::string played;
    for (int i = 0; i < 400 && CheckSoundHandle(h) == 1; i++) played += Step(h);
    ASSERT_GE(int(played.size()) / kAlign, a + 2 * b);
    EXPECT_EQ(FirstBreak(played, a), -1);
    std::string rest = played.substr(size_t(a) * kAlign);
    EXPECT_EQ(FirstBreak(rest, b, a), -1) << "B once";
    EXPECT_EQ(FirstBreak(rest.substr(size_t(b) * kAlign), b, a), -1) << "B again (loop count 1)";
    EXPECT_EQ(Left(played, size_t(a + 2 * b)), 0) << "then silence";
    EXPECT_EQ(CheckSoundHandle(h), 0);
}

TEST_P(StreamTest, AddingSourcesIsChecked) {
    int h = Load(CounterPcm(10000));
    // The loaded source is stereo and this one mono; every source shares one ring and so must have
    // the same format.
    EXPECT_EQ(AddMemory(h, MakeWav(1, 1, kRate, 16, std::string(4000, '\0')), 0), -1);
    EXPECT_TRUE(LogText().find(Sjis("フォーマットの違う音声データは同時に使うことは出来ません")) !=
                std::string::npos);
    std::string same = MakeWav(1, 2, kRate, 16, CounterPcm(1000));
    ASSERT_EQ(PlaySoundHandle(h, PlayLoop), 0);
    EXPECT_EQ(AddMemory(h, same, 0), -1) << "not while playing";
    StopSoundHandle(h);
    EXPECT_EQ(AddMemory(h, same, 0), 0);
    EXPECT_EQ(AddMemory(h, same, 0), 0);
    EXPECT_EQ(AddMemory(h, same, 0), -1) << "three sources at most";
    std::string log = LogText();
    EXPECT_NE(log.find(Sjis("既に再生中のストリームサウンドデータにデータを追加しようとしました")), std::string::npos);
    EXPECT_NE(log.find(Sjis("ストリーム風サウンドの制御データ領域がいっぱいです")), std::string::npos);
    // Only the accepted sources count: 10000 + 1000 + 1000 frames.
    EXPECT_EQ(GetSoundHandleTotalSamples(h), 12000);
}

TEST_P(StreamTest, PauseStopsTheRingAndResumes) {
    int h = Load(CounterPcm(3 * kRate));
    ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
    std::string played;
    for (int i = 0; i < 20; i++) played += Step(h);
    PauseAllSounds(1);
    EXPECT_EQ(CheckSoundHandle(h), 1);
    for (int i = 0; i < 20; i++) played += Step(h);  // nothing plays, the service idles
    PauseAllSounds(0);
    for (int i = 0; i < 20; i++) played += Step(h);
    // The 20 paused steps add nothing, so exactly the 40 steps around them remain, and their data
    // must join up.
    EXPECT_EQ(int(played.size()), 40 * kStep);
    EXPECT_EQ(FirstBreak(played, 40 * kStep / kAlign), -1);
}

TEST_P(StreamTest, StopDropsADeactivationPause) {
    int h = Load(CounterPcm(3 * kRate));
    ASSERT_EQ(PlaySoundHandle(h, PlayLoop), 0);
    for (int i = 0; i < 5; i++) Step(h);
    ASSERT_EQ(PauseAllSounds(1), 0);
    ASSERT_EQ(CheckSoundHandle(h), 1) << "paused while playing";
    // The pause has marked the sound to be resumed; stopping it has to clear that mark, or the
    // next PauseAllSounds(0) would bring it back.
    ASSERT_EQ(StopSoundHandle(h), 0);
    EXPECT_EQ(CheckSoundHandle(h), 0) << "stopped is stopped, paused or not";
    ASSERT_EQ(PauseAllSounds(0), 0);
    EXPECT_EQ(CheckSoundHandle(h), 0) << "the reactivation does not start it again";
    EXPECT_EQ(Step(h), "") << "and nothing plays";
    ASSERT_EQ(PlaySoundHandle(h, PlayLoop, 0), 0);
    EXPECT_EQ(CheckSoundHandle(h), 1) << "playing it again still works";
}

TEST_P(StreamTest, FileStreamKeepsTheFileOpenUntilRelease) {
    std::string path = dir_.file("file.wav");
    KorinTest::WriteFile(path, MakeWav(1, 2, kRate, 16, CounterPcm(kRate)));
    SoundCreateSettings s;
    GetSoundCreateSettings(&s);
    s.DataType = SoundDataType::FileStream;
    int h = LoadSoundHandle(s, path.c_str(), 1);
    ASSERT_GE(h, 0);
    EXPECT_EQ(Rec(h)->Stream.Sources[0].Type, 3);
    // No image means that the data is not held in memory but read from the open file during
    // refills.
    EXPECT_EQ(Rec(h)->Stream.Sources[0].Image, nullptr);
    ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
    std::string played;
    // 0.6 s of a one-second file: the handle is deleted while it still plays, so the release
    // itself has to close the file.
    for (int i = 0; i < 60; i++) played += Step(h);
    EXPECT_EQ(FirstBreak(played, int(played.size()) / kAlign), -1);
    EXPECT_EQ(DeleteSoundHandle(h), 0);  // TearDown's block count shows the file was closed
}

TEST_P(StreamTest, AnUnknownDataTypeStreamsFromTheFileAndClosesIt) {
    std::string path = dir_.file("file.wav");
    KorinTest::WriteFile(path, MakeWav(1, 2, kRate, 16, CounterPcm(kRate)));
    for (int type : {1, 4, -1}) {
        // The count is taken anew for each type, before its load, so a block left behind is blamed
        // on the right type.
        int blocks = MemBlockCount();
        SoundCreateSettings s;
        GetSoundCreateSettings(&s);
        s.DataType = SoundDataType(type);
        int h = LoadSoundHandle(s, path.c_str(), 1);
        ASSERT_GE(h, 0) << type;
        EXPECT_EQ(Rec(h)->Stream.Sources[0].Type, 3) << "read from the file, type " << type;
        ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
        EXPECT_EQ(FirstBreak(Step(h), kStep / kAlign), -1);
        EXPECT_EQ(DeleteSoundHandle(h), 0);
        EXPECT_EQ(MemBlockCount(), blocks) << "the file of type " << type << " was closed";
    }
}

TEST_P(StreamTest, EightBitSilenceIsTheMidLevel) {
    std::string path = dir_.file("u8.wav");
    // 0x90 is 144 and differs from the silence level 127, so the end of the data can be told from
    // the padding after it.
    KorinTest::WriteFile(path, MakeWav(1, 1, 8000, 8, std::string(800, '\x90')));
    SoundCreateSettings s;
    GetSoundCreateSettings(&s);
    s.DataType = SoundDataType::MemoryCompressed;
    int h = LoadSoundHandle(s, path.c_str(), 1);
    ASSERT_GE(h, 0);
    ASSERT_EQ(PlaySoundHandle(h, PlayBack), 0);
    std::string played;
    for (int i = 0; i < 100 && CheckSoundHandle(h) == 1; i++) played += Step(h, 80);
    // The pulled device plays mono data from its stereo copy: every byte twice.
    size_t data = pushed() ? 800 : 1600;
    ASSERT_GT(played.size(), data);
    EXPECT_EQ(played.substr(0, data), std::string(data, '\x90'));
    EXPECT_EQ(uint8_t(played[data]), 127);
    EXPECT_EQ(CheckSoundHandle(h), 0);
}

TEST_P(StreamTest, APulledRingIsFedOnlyALittleAheadOfWhatItPlays) {
    if (pushed()) GTEST_SKIP() << "a pushed ring holds its own data";
    int h = Load(CounterPcm(3 * kRate));
    struct Case {
        int hz;
        int ahead;  // frames queued past the play position
    };
    // The ring lead in pieces of 1/60 s of playing time, but never past a quarter of the
    // ring, where the data may not have been written yet.
    for (Case c : {Case{kRate, kPulledRingLeadPieces * 735}, Case{3 * kRate, kRate / 4}}) {
        // At the data's own rate a piece is 735 frames. At three times the rate it would be 2205,
        // and the lead is then held at a quarter of the 44100-frame ring, 11025 frames.
        ASSERT_EQ(SetSoundHandleFrequency(h, c.hz), 0);
        ASSERT_EQ(PlaySoundHandle(h, PlayBack, 1), 0);
        SoundBuffer* ring = Ring(h);
        // Asking for 0 bytes shows the lead that the feed keeps by itself, whatever the pass
        // requests.
        SoundBufferFeed(ring, 0);
        EXPECT_EQ(ring->SubmitPosition - ring->Position, c.ahead) << c.hz << " Hz";
        FakeSoundDevice::PlayVoice(ring, 4 * 735);
        SoundBufferFeed(ring, 0);
        EXPECT_EQ(ring->SubmitPosition - ring->Position, c.ahead) << c.hz << " Hz, topped up after playing";
        ASSERT_EQ(StopSoundHandle(h), 0);
    }
}

// Every StreamTest runs once per device model; the generator puts the model's name into the test
// name, so a failure shows which one broke.
INSTANTIATE_TEST_SUITE_P(Devices, StreamTest, ::testing::Values(Kind::Pulled, Kind::Pushed),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                             return std::string(i.param == Kind::Pulled ? "Pulled" : "Pushed");
                         });

}  // namespace

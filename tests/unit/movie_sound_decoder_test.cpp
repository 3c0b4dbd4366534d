// The sound converter's last decoder, the media framework's whole decode (the host has
// none, so a stand-in framework decodes): when it is tried, what reaches the converter
// from it (format, reads, seeks, the length), and what a refusal leaves.
#include "ImageTestSupport.h"
#include "KrMemory.h"
#include "KrMovie.h"
#include "KrSoundConvert.h"
#include "LoggedTest.h"
#include "SoundTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Korin;

namespace {

struct Framework {
    int calls = 0;
    int refuse = 0;
    std::string seen;
} g_fw;

// "Decodes" to 16-bit stereo at 22050 Hz whose left sample is the frame index.
int FakeDecode(const void* data, int size, K_WAVEFORMATEX* format, void** pcm, int* pcmSize) {
    g_fw.calls++;
    g_fw.seen.assign(static_cast<const char*>(data), static_cast<size_t>(size));
    if (g_fw.refuse) return -1;
    std::memset(format, 0, sizeof *format);
    format->wFormatTag = 1;
    format->nChannels = 2;
    format->nSamplesPerSec = 22050;
    format->wBitsPerSample = 16;
    format->nBlockAlign = 4;
    format->nAvgBytesPerSec = 88200;
    const std::string bytes = KorinTest::CounterPcm(30000);
    *pcm = KR_ALLOC(bytes.size());
    std::memcpy(*pcm, bytes.data(), bytes.size());
    *pcmSize = static_cast<int>(bytes.size());
    return 0;
}

MovieBackend Table() {
    MovieBackend t = *PlatformMovieBackend();
    t.DecodeAudio = FakeDecode;
    return t;
}

class FilterDecoder : public KorinTest::LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        g_fw = Framework{};
        table_ = Table();
        SetMovieBackendForTest(&table_);
    }
    void TearDown() override {
        SetMovieBackendForTest(nullptr);
        LeakCheckedTest::TearDown();
    }
    MovieBackend table_;
};

TEST_F(FilterDecoder, TakesWhatNoEarlierDecoderTakes) {
    const std::string mp3 = KorinTest::ReadFile(KorinTest::SoundFixture("tone440.mp3"));
    KorinTest::StringSource src(mp3);
    SoundConverter c;
    // Without ACM (the host's) the MP3 reaches the framework, whole and unchanged.
    ASSERT_EQ(SoundConverterSetup(&c, &src.source, 0, 2, 0), 0);
    EXPECT_EQ(g_fw.calls, 1);
    EXPECT_TRUE(g_fw.seen == mp3);
    EXPECT_EQ(c.Method, SoundReadMethod::PreDecodedPcm);
    EXPECT_EQ(SoundConverterGetFormat(&c)->nSamplesPerSec, 22050u);
    EXPECT_EQ(SoundConverterTotalBytes(&c), 120000);
    EXPECT_EQ(SoundConverterTotalIsExact(&c), 1);
    // Reads deliver the frames in order; a seek lands on its frame.
    std::vector<int16_t> pcm(2 * 100);
    ASSERT_EQ(SoundConverterRead(&c, pcm.data(), 400), 400);
    EXPECT_EQ(pcm[0], 0);
    EXPECT_EQ(pcm[2 * 99], 99);
    ASSERT_EQ(SoundConverterSeek(&c, 25000), 0);
    ASSERT_EQ(SoundConverterRead(&c, pcm.data(), 400), 400);
    EXPECT_EQ(pcm[0], 25000);
    ASSERT_EQ(SoundConverterSeek(&c, 29990), 0);
    EXPECT_EQ(SoundConverterRead(&c, pcm.data(), 400), 40) << "the end of the data";
    EXPECT_EQ(SoundConverterRead(&c, pcm.data(), 400), 0);
    SoundConverterClose(&c);
}

TEST_F(FilterDecoder, MaskAndEarlierDecodersDecideWhetherItRuns) {
    struct Case {
        const char* what;
        const char* file;
        int mask;
        int calls;
        int setup;
    } cases[] = {
        {"switched off", "tone440.mp3", SOUND_DECODER_MP3_FILTER, 0, -1},
        {"a WAV stays with the WAV decoder", "tone440_s16.wav", 0, 0, 0},
        {"an Ogg file stays with Vorbis", "tone440.ogg", 0, 0, 0},
        {"Vorbis off: the framework gets it", "tone440.ogg", SOUND_DECODER_OGG, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        g_fw.calls = 0;
        KorinTest::StringSource src(KorinTest::ReadFile(KorinTest::SoundFixture(k.file)));
        SoundConverter c;
        EXPECT_EQ(SoundConverterSetup(&c, &src.source, k.mask, 2, 0), k.setup);
        EXPECT_EQ(g_fw.calls, k.calls);
        if (k.setup == 0) SoundConverterClose(&c);
    }
}

TEST_F(FilterDecoder, RefusalLeavesTheFileUnconverted) {
    g_fw.refuse = 1;
    KorinTest::StringSource src(std::string(3000, 'x'));
    SoundConverter c;
    EXPECT_EQ(SoundConverterSetup(&c, &src.source, 0, 2, 0), -1);
    EXPECT_EQ(g_fw.calls, 1);
}

}  // namespace

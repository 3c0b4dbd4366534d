// The Theora decoder over the movie fixtures: the index (frames, time slots, key
// frames), the frames that seeking and advancing deliver (read back from the bars that
// show each frame's number), wrapping at the end, decoding only from the last key frame
// before a target, and the files it refuses.
#include "KrBaseImage.h"
#include "KrFile.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSystem.h"
#include "KrUseCLibOgg.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Korin;
using KorinTest::ReadFile;

namespace {

std::string Movie(const std::string& name) { return ReadFile(KorinTest::FixtureDir() + "/movies/" + name); }

// The frame number shown by the eight bars of a picture (bar b white: bit b set).
int FrameNumberOf(const PixelImage* image) {
    int n = 0;
    for (int b = 0; b < 8; b++) {
        const int x = image->Width * (2 * b + 1) / 16;
        const uint8_t* p = image->Pixels + static_cast<size_t>(image->Height / 2) * image->Pitch + x * 4;
        if (p[1] > 128) n |= 1 << b;
    }
    return n;
}

// Ogg page checksum (polynomial 0x04C11DB7, no reflection), for damaged-header fixtures.
uint32_t OggCrc(const std::string& page) {
    uint32_t crc = 0;
    for (unsigned char c : page) {
        crc ^= static_cast<uint32_t>(c) << 24;
        for (int i = 0; i < 8; i++) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Applies edit to the body of the first page and fixes the page's checksum.
template <typename Edit>
std::string EditFirstPage(std::string file, Edit edit) {
    const size_t segments = static_cast<unsigned char>(file[26]);
    size_t body = 0;
    for (size_t i = 0; i < segments; i++) body += static_cast<unsigned char>(file[27 + i]);
    const size_t header = 27 + segments;
    edit(&file[header]);
    std::string page = file.substr(0, header + body);
    std::memset(&page[22], 0, 4);
    const uint32_t crc = OggCrc(page);
    for (int i = 0; i < 4; i++) file[22 + i] = static_cast<char>(crc >> (8 * i));
    return file;
}

class TheoraTest : public KorinTest::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        BuildYuvTables();
    }
    void TearDown() override {
        Close();
        LoggedTest::TearDown();
    }
    TheoraDecoder* Open(const std::string& bytes, int stock = 10) {
        Close();
        bytes_ = bytes;
        memory_ = OpenMemoryBlockStream(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
        StreamSource source;
        MakeMemoryStreamSource(&source, memory_);
        decoder_ = OpenTheora(&source, stock);
        return decoder_;
    }
    void Close() {
        if (decoder_) CloseTheora(decoder_);
        decoder_ = nullptr;
        if (memory_) CloseMemoryBlockStream(memory_);
        memory_ = nullptr;
    }
    int Shown() {
        EXPECT_GE(UpdateTheoraFrame(decoder_), 1);
        return FrameNumberOf(GetTheoraFrameImage(decoder_));
    }
    std::string bytes_;
    MemoryBlockStream* memory_ = nullptr;
    TheoraDecoder* decoder_ = nullptr;
};

struct InfoCase {
    const char* file;
    double rate;
    int frames, width, height, keyFrames;
};

TEST_F(TheoraTest, IndexesEveryFixture) {
    const InfoCase cases[] = {
        {"bars25_av.ogv", 25, 250, 64, 48, -1},
        {"bars30_odd.ogv", 30, 45, 72, 40, -1},
        {"bars25_key64.ogv", 25, 200, 64, 48, 4},
        {"bars10_short.ogv", 10, 20, 64, 48, -1},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_NE(Open(Movie(c.file)), nullptr);
        TheoraInfo info;
        ASSERT_EQ(GetTheoraInfo(decoder_, &info), 0);
        EXPECT_DOUBLE_EQ(info.FrameRate, c.rate);
        EXPECT_EQ(info.FrameCount, c.frames);
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        TheoraIndexView index;
        ASSERT_EQ(GetTheoraIndex(decoder_, &index), 0);
        EXPECT_EQ(index.StreamFrameCount, c.frames);
        EXPECT_GT(index.PageCount, 0);
        if (c.keyFrames >= 0) {
            EXPECT_EQ(index.KeyFrameCount, c.keyFrames);
        }
        EXPECT_EQ(TheoraIsKeyFrame(decoder_, 0), 1);
        // One frame a slot: slot t shows frame t, from the first slot to the last.
        for (int t = 0; t < c.frames; t++) ASSERT_EQ(TheoraStreamFrameOfTime(decoder_, t), t) << t;
        EXPECT_EQ(TheoraStreamFrameOfTime(decoder_, c.frames), -1);
        // Opening leaves the first frame in the image.
        EXPECT_EQ(GetTheoraCurrentFrame(decoder_), 0);
        EXPECT_EQ(Shown(), 0);
    }
}

TEST_F(TheoraTest, KeyFramesEverySixtyFourFrames) {
    ASSERT_NE(Open(Movie("bars25_key64.ogv")), nullptr);
    for (int f = 0; f < 200; f++) EXPECT_EQ(TheoraIsKeyFrame(decoder_, f), f % 64 == 0 ? 1 : 0) << f;
}

TEST_F(TheoraTest, SeeksLandOnTheirFrames) {
    ASSERT_NE(Open(Movie("bars25_key64.ogv")), nullptr);
    // Forward within the stock, far ahead past key frames, back behind the decoder,
    // onto a key frame, the last frame, and clamped ends.
    const struct {
        int slot, frame;
    } seeks[] = {{5, 5}, {150, 150}, {63, 63}, {64, 64}, {199, 199}, {10, 10}, {128, 128},
                 {129, 129}, {-3, 0}, {500, 199}};
    for (const auto& s : seeks) {
        SeekTheora(decoder_, s.slot);
        EXPECT_EQ(GetTheoraCurrentFrame(decoder_), s.frame);
        EXPECT_EQ(Shown(), s.frame) << "seek to " << s.slot;
    }
}

TEST_F(TheoraTest, AdvancingShowsEveryFrameAndWraps) {
    ASSERT_NE(Open(Movie("bars30_odd.ogv")), nullptr);
    for (int f = 1; f < 45; f++) {
        AdvanceTheora(decoder_, 1);
        ASSERT_EQ(Shown(), f);
    }
    AdvanceTheora(decoder_, 1);
    EXPECT_EQ(GetTheoraCurrentFrame(decoder_), 0);
    EXPECT_EQ(Shown(), 0);
    // Steps of several frames, across the end and more than a whole movie at once.
    AdvanceTheora(decoder_, 40);
    EXPECT_EQ(Shown(), 40);
    AdvanceTheora(decoder_, 10);
    EXPECT_EQ(Shown(), 5);
    AdvanceTheora(decoder_, 45 * 3 + 2);
    EXPECT_EQ(Shown(), 7);
    AdvanceTheora(decoder_, 0);
    AdvanceTheora(decoder_, -4);
    EXPECT_EQ(GetTheoraCurrentFrame(decoder_), 7);
}

TEST_F(TheoraTest, JumpsDecodeOnlyFromTheLastKeyFrame) {
    // With a stock of one frame the thread stops once the wanted frame is stored.
    ASSERT_NE(Open(Movie("bars25_key64.ogv"), 1), nullptr);
    int64_t read0, decoded0;
    GetTheoraPacketCounts(decoder_, &read0, &decoded0);
    SeekTheora(decoder_, 150);
    EXPECT_EQ(Shown(), 150);
    int64_t read1, decoded1;
    GetTheoraPacketCounts(decoder_, &read1, &decoded1);
    EXPECT_EQ(decoded1 - decoded0, 150 - 128 + 1);
    EXPECT_GE(read1 - read0, decoded1 - decoded0);
    // A step within the same key frame's group goes on from the decoder's frame.
    AdvanceTheora(decoder_, 3);
    EXPECT_EQ(Shown(), 153);
    int64_t read2, decoded2;
    GetTheoraPacketCounts(decoder_, &read2, &decoded2);
    EXPECT_EQ(decoded2 - decoded1, 3);
    EXPECT_EQ(read2 - read1, 3);
}

TEST_F(TheoraTest, PictureMatchesTheBars) {
    // Every pixel of a bar is near its level: white bars Y 235 give 254, black Y 16 gives 0.
    ASSERT_NE(Open(Movie("bars25_av.ogv")), nullptr);
    SeekTheora(decoder_, 0x55);
    ASSERT_EQ(UpdateTheoraFrame(decoder_), 2);
    EXPECT_EQ(UpdateTheoraFrame(decoder_), 1);
    const PixelImage* image = GetTheoraFrameImage(decoder_);
    for (int b = 0; b < 8; b++) {
        const int x = image->Width * (2 * b + 1) / 16;
        for (int y = 2; y < image->Height - 2; y += 7) {
            const uint8_t* p = image->Pixels + static_cast<size_t>(y) * image->Pitch + x * 4;
            const int want = (0x55 >> b) & 1 ? 254 : 0;
            for (int c = 0; c < 3; c++) EXPECT_NEAR(p[c], want, 24) << "bar " << b << " row " << y;
            EXPECT_EQ(p[3], 255);
        }
    }
}

TEST_F(TheoraTest, RefusesWhatIsNotATheoraMovie) {
    const std::string good = Movie("bars25_key64.ogv");
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not Ogg", "RIFF" + good.substr(4)},
        {"Vorbis only", ReadFile(KorinTest::FixtureDir() + "/sound/tone440.ogg")},
        {"cut inside the headers", good.substr(0, 300)},
        {"only the first page", good.substr(0, 28 + static_cast<unsigned char>(good[27]))},
        {"identification header not Theora",
         EditFirstPage(good, [](char* packet) { std::memcpy(packet + 1, "theorx", 6); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Open(c.bytes), nullptr);
    }
}

TEST_F(TheoraTest, RefusesHugePicturesWithTheFrameBufferText) {
    // Frame of 65535 x 65535 macroblocks with a picture to match: far past what a movie
    // frame may hold.
    const std::string huge = EditFirstPage(Movie("bars25_key64.ogv"), [](char* p) {
        p[10] = p[11] = p[12] = p[13] = static_cast<char>(0xFF);
        p[14] = p[17] = 0x0F;
        p[15] = p[18] = static_cast<char>(0xFF);
        p[16] = p[19] = static_cast<char>(0xF0);
    });
    EXPECT_EQ(Open(huge), nullptr);
    EXPECT_TRUE(Logged("Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました")) << LogText();
}

TEST_F(TheoraTest, TruncatedFileStopsAtItsLastWholeFrame) {
    // The index covers the frames the file holds; a cut file plays what it has.
    const std::string good = Movie("bars25_key64.ogv");
    ASSERT_NE(Open(good.substr(0, good.size() * 3 / 4)), nullptr);
    TheoraInfo info;
    ASSERT_EQ(GetTheoraInfo(decoder_, &info), 0);
    EXPECT_GT(info.FrameCount, 10);
    EXPECT_LT(info.FrameCount, 200);
    SeekTheora(decoder_, info.FrameCount - 1);
    EXPECT_EQ(Shown(), info.FrameCount - 1);
}

}  // namespace

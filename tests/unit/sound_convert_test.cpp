// The sound converter: the RIFF chunk walk and its damaged forms, plain PCM and float
// WAV (reading, seeking, whole conversion), the ACM read path over a stand-in codec,
// MP3 frame headers, ID3 tags and the frame scan, and Ogg Vorbis through both readers.
#include "KrMemory.h"
#include "KrSoundConvert.h"
#include "KrUseCLibOgg.h"
#include "LoggedTest.h"
#include "SoundTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::Chunk;
using KorinTest::MakeWav;
using KorinTest::ReadFile;
using KorinTest::SoundFixture;
using KorinTest::StringSource;

namespace {

// Holds one converter and the memory source it reads from. A test calls Setup, then reads, seeks
// or converts, then Close; the source must outlive the converter's use of it. Tests whose Setup is
// refused do not call Close.
class ConvertTest : public KorinTest::LeakCheckedTest {
protected:
    void TearDown() override {
        src_.reset();
        KorinTest::LeakCheckedTest::TearDown();
    }

    // Sets a converter up over bytes; the source lives in the fixture.
    int Setup(const std::string& bytes, int mask = 0, int oggBytes = 2, int multiplex = 0) {
        // Replacing src_ destroys the previous source, so a converter set up earlier in the same
        // test has to be closed before Setup is called again.
        src_.reset(new StringSource(bytes));
        return SoundConverterSetup(&conv_, &src_->source, mask, oggBytes, multiplex);
    }
    // Reads until the converter returns 0 or less, so an error ends the loop just as the end of
    // the data does. Callers tell the two apart by the length or content of the result.
    std::string ReadAll(int piece = 1000) {
        std::string out;
        std::vector<char> buf(static_cast<size_t>(piece));
        for (;;) {
            int n = SoundConverterRead(&conv_, buf.data(), piece);
            if (n <= 0) break;
            out.append(buf.data(), size_t(n));
        }
        return out;
    }
    // Converts in one call. The caller owns the returned block, so it is copied into a string and
    // released with KR_FREE. A failure gives the text "<failed>", whose 8 bytes match none of the
    // expected sizes.
    std::string ConvertAll() {
        K_WAVEFORMATEX f;
        void* pcm = nullptr;
        int size = 0;
        if (SoundConverterConvertAll(&conv_, &f, &pcm, &size) != 0) return "<failed>";
        std::string s(static_cast<char*>(pcm), size_t(size));
        KR_FREE(pcm);
        return s;
    }
    void Close() { SoundConverterClose(&conv_); }

    SoundConverter conv_;
    std::unique_ptr<StringSource> src_;
};

// Returns the payload of the data chunk: the 4-byte size stands right after the tag and the bytes
// begin 8 past it. It takes the first "data" in the file, and the tag must be present.
std::string DataOf(const std::string& wav) {
    size_t at = wav.find("data");
    uint32_t n;
    std::memcpy(&n, wav.data() + at + 4, 4);
    return wav.substr(at + 8, n);
}

// The index counts 16-bit samples, not bytes or frames: index 3 reads bytes 6 and 7. memcpy avoids
// an unaligned access into the string.
int16_t Sample(const std::string& pcm, size_t index) {
    int16_t v;
    std::memcpy(&v, pcm.data() + 2 * index, 2);
    return v;
}

// ---- RIFF layouts from real files -----------------------------------------------------

struct FixtureCase {
    const char* file;
    // When false, Setup must return -1 and the remaining fields are not looked at.
    bool accepted;
    int channels, rate, bits;
    int totalBytes;  // PCM bytes the converter reports
};

class WavFixtures : public ConvertTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(WavFixtures, FormatAndLength) {
    const FixtureCase& c = GetParam();
    std::string bytes = ReadFile(SoundFixture(c.file));
    ASSERT_FALSE(bytes.empty());
    int r = Setup(bytes);
    if (!c.accepted) {
        EXPECT_EQ(r, -1);
        return;
    }
    ASSERT_EQ(r, 0);
    const K_WAVEFORMATEX* f = SoundConverterGetFormat(&conv_);
    EXPECT_EQ(f->wFormatTag, 1);
    EXPECT_EQ(f->nChannels, c.channels);
    EXPECT_EQ(int(f->nSamplesPerSec), c.rate);
    EXPECT_EQ(f->wBitsPerSample, c.bits);
    EXPECT_EQ(f->nBlockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(f->nAvgBytesPerSec, f->nBlockAlign * f->nSamplesPerSec);
    // The length announced before decoding and the length really produced must agree, since both
    // are compared with the same number.
    EXPECT_EQ(SoundConverterTotalBytes(&conv_), c.totalBytes);
    EXPECT_EQ(int(ConvertAll().size()), c.totalBytes);
    Close();
}

// The expected format is that of the output, not of the file: the f32 row reports 16 bits, and its
// 22050 bytes are 11025 samples, half a second at 22050 Hz. The s16 row's 88200 bytes are one
// second at 44100 Hz.
INSTANTIATE_TEST_SUITE_P(
    Sox, WavFixtures,
    ::testing::Values(FixtureCase{"tone440_s16.wav", true, 1, 44100, 16, 88200},
                      FixtureCase{"tone440_s16st.wav", true, 2, 22050, 16, 44100},
                      FixtureCase{"tone440_u8.wav", true, 1, 11025, 8, 5512},
                      FixtureCase{"tone440_f32.wav", true, 1, 22050, 16, 22050},
                      FixtureCase{"tone440_bext.wav", true, 1, 11025, 8, 5512},
                      FixtureCase{"tone440_junk.wav", true, 1, 11025, 8, 5512},
                      FixtureCase{"tone440_list.wav", false, 0, 0, 0, 0},
                      // Compressed WAV needs ACM, which hosts do not have.
                      FixtureCase{"tone440_adpcm.wav", false, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<FixtureCase>& i) {
        // Test names may not contain a dot, so the name is cut there: "tone440_u8.wav" becomes
        // "tone440_u8".
        std::string n = i.param.file;
        return n.substr(0, n.find('.'));
    });

TEST_F(ConvertTest, PcmReadInPiecesMatchesTheDataChunk) {
    std::string bytes = ReadFile(SoundFixture("tone440_s16.wav"));
    ASSERT_EQ(Setup(bytes), 0);
    // 333 is odd, so reads end in the middle of a 16-bit sample; the pieces must still join up to
    // the exact chunk.
    EXPECT_EQ(ReadAll(333), DataOf(bytes));
    EXPECT_EQ(SoundConverterRead(&conv_, &bytes[0], 10), 0) << "the end stays the end";
    Close();
}

TEST_F(ConvertTest, SeekMovesToTheFrameButNotForLessThan16Bytes) {
    std::string bytes = ReadFile(SoundFixture("tone440_s16.wav"));
    std::string data = DataOf(bytes);
    ASSERT_EQ(Setup(bytes), 0);
    char b[8];
    ASSERT_EQ(SoundConverterRead(&conv_, b, 4), 4);
    ASSERT_EQ(SoundConverterSeek(&conv_, 0), 0);  // 4 bytes away: nothing happens
    ASSERT_EQ(SoundConverterRead(&conv_, b, 4), 4);
    // Bytes 4 to 7 follow the first read directly, which shows that the short seek left the
    // position alone.
    EXPECT_EQ(std::string(b, 4), data.substr(4, 4));
    // Seek counts frames, not bytes. In this mono 16-bit file frame 1000 begins at byte 2000.
    ASSERT_EQ(SoundConverterSeek(&conv_, 1000), 0);
    ASSERT_EQ(SoundConverterRead(&conv_, b, 8), 8);
    EXPECT_EQ(std::string(b, 8), data.substr(2000, 8));
    ASSERT_EQ(SoundConverterSeek(&conv_, 10), 0);  // backwards
    ASSERT_EQ(SoundConverterRead(&conv_, b, 8), 8);
    EXPECT_EQ(std::string(b, 8), data.substr(20, 8));
    Close();
}

TEST_F(ConvertTest, SixteenByteFmtTakesTheBitsFromTheBlockSize) {
    std::string wav = MakeWav(1, 2, 22050, 16, std::string(400, '\x01'));
    // The 8 skips the chunk's tag and size, and 14 is the offset of the bits field. The block size
    // still says 4 bytes for 2 channels, which gives 2 bytes or 16 bits per sample.
    wav[wav.find("fmt ") + 8 + 14] = 8;  // wBitsPerSample claims 8
    ASSERT_EQ(Setup(wav), 0);
    EXPECT_EQ(SoundConverterGetFormat(&conv_)->wBitsPerSample, 16);
    // A 16-byte fmt chunk ends before cbSize, so the field has to be set to zero rather than read
    // from the file.
    EXPECT_EQ(SoundConverterGetFormat(&conv_)->cbSize, 0);
    Close();
}

TEST_F(ConvertTest, FloatSamplesBecomeClampedSixteenBit) {
    // Covers both ends of the range, values beyond them and a NaN, which has no integer value and
    // must come out as silence.
    const float in[] = {1.0f, -1.0f, 0.5f, 2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.5f};
    std::string data(reinterpret_cast<const char*>(in), sizeof in);
    ASSERT_EQ(Setup(MakeWav(3, 1, 8000, 32, data, "", 18)), 0);
    // Each 4-byte float becomes a 2-byte sample, so the 32 source bytes are reported as 16.
    EXPECT_EQ(SoundConverterTotalBytes(&conv_), int(sizeof in) / 2);
    std::string pcm = ConvertAll();
    ASSERT_EQ(pcm.size(), 16u);
    // Samples are scaled by 32768: 0.5 gives 16384 and -1.0 gives exactly -32768, but 1.0 would
    // give 32768, one more than fits, and is clamped to 32767.
    const int16_t want[] = {32767, -32768, 16384, 32767, -32768, 0, 0, -16384};
    for (size_t i = 0; i < 8; i++) EXPECT_EQ(Sample(pcm, i), want[i]) << "sample " << i;
    Close();
}

TEST_F(ConvertTest, FloatSeekLandsOnTheSameFrameOfTheSource) {
    std::vector<float> in(200);
    // Each frame has its own value, so the sample read back tells which frame the seek reached.
    // Sample i becomes i / 256 x 32768 = i x 128; the largest, 199 x 128 = 25472, stays clear of
    // the clamp.
    for (size_t i = 0; i < in.size(); i++) in[i] = float(i) / 256.0f;
    ASSERT_EQ(Setup(MakeWav(3, 1, 8000, 32, std::string(reinterpret_cast<char*>(in.data()), in.size() * 4), "", 18)), 0);
    ASSERT_EQ(SoundConverterSeek(&conv_, 150), 0);
    char b[2];
    ASSERT_EQ(SoundConverterRead(&conv_, b, 2), 2);
    EXPECT_EQ(Sample(std::string(b, 2), 0), 150 * 128);
    Close();
}

// ---- damaged RIFF files ----------------------------------------------------------------

std::string Le32(uint32_t v) {
    std::string s;
    // Written byte by byte, lowest first, whatever the host's byte order: 1000000 is 0x000F4240
    // and becomes 40 42 0F 00.
    for (int i = 0; i < 4; i++) s += char((v >> (8 * i)) & 0xff);
    return s;
}

struct DamageCase {
    const char* name;
    std::string bytes;
    int dataBytes;  // -1: rejected
};

// Each case is either refused by Setup or converts to exactly the number of bytes that the file
// still holds.
class DamagedWav : public ConvertTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedWav, FailsOrReadsOnlyWhatIsThere) {
    const DamageCase& c = GetParam();
    int r = Setup(c.bytes);
    if (c.dataBytes < 0) {
        EXPECT_EQ(r, -1);
        return;
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(int(ConvertAll().size()), c.dataBytes);
    Close();
}

// One byte per frame, so data sizes in the cases are also frame counts. The helpers below each
// damage one thing in a fresh copy of this file.
std::string GoodWav() { return MakeWav(1, 1, 8000, 8, std::string(100, 'a')); }

// Changes the declared size alone; the chunk's body and the length of the file stay as they were,
// so the header now disagrees with its content.
std::string WithFmtSize(uint32_t size) {
    std::string w = GoodWav();
    w.replace(w.find("fmt ") + 4, 4, Le32(size));
    return w;
}

std::string WithDataSize(uint32_t size) {
    std::string w = GoodWav();
    w.replace(w.find("data") + 4, 4, Le32(size));
    return w;
}

// Writes a 16-bit little-endian field of the fmt chunk. The offsets used are 2 for channels, 8 for
// the low half of the byte rate, 12 for the block size and 14 for the bits. The string is taken by
// value, so the caller's copy is untouched.
std::string SetFmtField(std::string w, size_t offsetInFmt, int value) {
    size_t at = w.find("fmt ") + 8 + offsetInFmt;
    w[at] = char(value & 0xff);
    w[at + 1] = char((value >> 8) & 0xff);
    return w;
}

std::string WithField(size_t offsetInFmt, int value) { return SetFmtField(GoodWav(), offsetInFmt, value); }

// PCM whose fmt chunk has the 18-byte layout, so that its bits field is taken as it is.
std::string Pcm18(int channels, int block, int bits) {
    std::string w = MakeWav(1, channels, 8000, 8, std::string(100, 'a'), "", 18);
    // Keeps the byte rate consistent with the block, so that only the block and bits under test
    // can disagree. SetFmtField writes just two bytes; the largest rate here, 8000 x 4 = 32000,
    // fits.
    w = SetFmtField(w, 8, 8000 * block);
    w = SetFmtField(w, 12, block);
    return SetFmtField(w, 14, bits);
}

// A fmt chunk that cannot be used, or a missing data chunk, is refused, while a wrong data size is
// cut down to the file: a claim of 1000000 still gives 100 bytes, and a file short of its last 40
// gives 60. The all-ones sizes are separate cases because 0xffffffff reads as -1 in a signed
// 32-bit int and would pass a plain "too large" comparison.
INSTANTIATE_TEST_SUITE_P(
    Riff, DamagedWav,
    ::testing::Values(DamageCase{"Empty", "", -1}, DamageCase{"ShortHeader", "RIFF\x10\0\0\0WAV", -1},
                      DamageCase{"NotRiff", "RIFX" + GoodWav().substr(4), -1},
                      DamageCase{"NotWave", GoodWav().replace(8, 4, "AVI "), -1},
                      DamageCase{"DataBeforeFmt", Chunk("RIFF", "WAVE" + Chunk("data", "xxxx")), -1},
                      DamageCase{"FmtLargerThanFile", WithFmtSize(5000), -1},
                      DamageCase{"FmtSizeAllOnes", WithFmtSize(0xffffffff), -1},
                      DamageCase{"FmtCutShort", GoodWav().substr(0, 30), -1},
                      DamageCase{"NoDataChunk", GoodWav().substr(0, GoodWav().find("data")), -1},
                      DamageCase{"HugeChunkBeforeData",
                                 Chunk("RIFF", "WAVE" + GoodWav().substr(12, 24) + "LIST" + Le32(0x7ffffff0) + "....") , -1},
                      DamageCase{"NoChannels", WithField(2, 0), -1}, DamageCase{"NoBlockAlign", WithField(12, 0), -1},
                      // The block must hold exactly one whole-byte sample per channel.
                      DamageCase{"BitsAgreeWithBlock", Pcm18(1, 2, 16), 100},
                      DamageCase{"BitsWiderThanBlock", Pcm18(1, 1, 16), -1},
                      DamageCase{"StereoBlockOfOneSample", Pcm18(2, 2, 16), -1},
                      DamageCase{"BlockWiderThanBits", Pcm18(1, 4, 16), -1},
                      DamageCase{"BitsNotWholeBytes", Pcm18(1, 2, 12), -1}, DamageCase{"NoBits", Pcm18(1, 1, 0), -1},
                      DamageCase{"BlockNotWholeFrames", SetFmtField(WithField(2, 2), 12, 3), -1},
                      DamageCase{"DataSizeLies", WithDataSize(1000000), 100},
                      DamageCase{"DataSizeAllOnes", WithDataSize(0xffffffff), 100},
                      DamageCase{"DataCutOff", GoodWav().substr(0, GoodWav().size() - 40), 60}),
    [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

// ---- ACM read path over the stand-in codec ---------------------------------------------

class AcmTest : public ConvertTest {
protected:
    void SetUp() override {
        ConvertTest::SetUp();
        KorinTest::FakeAcm::Get().Install();
    }
    void TearDown() override {
        KorinTest::FakeAcm::Get().Uninstall();
        ConvertTest::TearDown();
    }
};

// Gives 1, 8, 15 and so on. As 7 is odd, the bytes take all 256 values before they repeat, so
// output shifted by fewer than 256 bytes cannot match.
std::string CodedBytes(int n) {
    std::string s(size_t(n), '\0');
    for (int i = 0; i < n; i++) s[size_t(i)] = char(i * 7 + 1);
    return s;
}

TEST_F(AcmTest, WavThroughAcmDecodesEveryPieceInOrder) {
    std::string coded = CodedBytes(5000);
    ASSERT_EQ(Setup(MakeWav(0x7777, 1, 8000, 8, coded, "", 20)), 0);
    EXPECT_EQ(conv_.Method, SoundReadMethod::Acm);
    EXPECT_EQ(SoundConverterTotalBytes(&conv_), 10000) << "the codec's output size for the data";
    // An odd piece size makes reads stop inside a sample and cross the borders of the decoded
    // buffer.
    std::string pcm = ReadAll(777);
    ASSERT_EQ(pcm.size(), 10000u);
    // The source byte ends up in the high half of the sample. The cast to uint8_t keeps a negative
    // char from being sign-extended before the shift.
    for (size_t i = 0; i < coded.size(); i++) ASSERT_EQ(Sample(pcm, i), int16_t(uint8_t(coded[i]) << 8)) << i;
    // 5000 bytes are fed as 2048 + 2048 + 904, hence three calls.
    EXPECT_EQ(KorinTest::FakeAcm::Get().converts, 3) << "pieces of at most 2048 source bytes";
    Close();
    // Counts the spare stream as well: Close has to release each stream that was opened, whether
    // or not it was used.
    EXPECT_EQ(KorinTest::FakeAcm::Get().opens, KorinTest::FakeAcm::Get().closes);
}

TEST_F(AcmTest, BackwardSeekStartsOverWithTheSpareStream) {
    std::string coded = CodedBytes(5000);
    ASSERT_EQ(Setup(MakeWav(0x7777, 1, 8000, 8, coded, "", 20)), 0);
    char b[2];
    std::vector<char> big(6000);
    // 6000 bytes are 3000 frames, which is past the first source piece of 2048, so frame 10 is no
    // longer in the decoded buffer and the seek has to decode from the start again.
    ASSERT_EQ(SoundConverterRead(&conv_, big.data(), 6000), 6000);
    int opens = KorinTest::FakeAcm::Get().opens;
    ASSERT_EQ(SoundConverterSeek(&conv_, 10), 0);
    EXPECT_EQ(KorinTest::FakeAcm::Get().opens, opens + 1) << "a new spare for the next backward seek";
    ASSERT_EQ(SoundConverterRead(&conv_, b, 2), 2);
    EXPECT_EQ(Sample(std::string(b, 2), 0), int16_t(uint8_t(coded[10]) << 8));
    ASSERT_EQ(SoundConverterSeek(&conv_, 4500), 0);  // forward, across refills
    ASSERT_EQ(SoundConverterRead(&conv_, b, 2), 2);
    EXPECT_EQ(Sample(std::string(b, 2), 0), int16_t(uint8_t(coded[4500]) << 8));
    // The data holds 5000 frames, so frame 9000 does not exist. A caller learns of the end from
    // the read returning 0, not from the seek.
    ASSERT_EQ(SoundConverterSeek(&conv_, 9000), 0) << "past the end: the seek succeeds, reads end";
    EXPECT_EQ(SoundConverterRead(&conv_, b, 2), 0);
    Close();
}

TEST_F(AcmTest, MaskSwitchesTheAcmDecodersOff) {
    // A mask bit takes a decoder out. The plain WAV reader does not accept this format tag, so
    // with the ACM path masked nothing is left to take the file.
    EXPECT_EQ(Setup(MakeWav(0x7777, 1, 8000, 8, CodedBytes(100), "", 20), SOUND_DECODER_WAV_ACM), -1);
}

// Frames whose block size disagrees with their bits never reach the output path, neither
// from the file (the codec would take such PCM too) nor from the codec's suggestion.
TEST_F(AcmTest, PcmWhoseBlockDisagreesWithItsBitsIsRefused) {
    KorinTest::FakeAcm& acm = KorinTest::FakeAcm::Get();
    // With the codec willing to take PCM, a refusal can only come from the converter's own check
    // of 16 bits in a 1-byte block.
    acm.suggestsForPcm = true;
    EXPECT_EQ(Setup(Pcm18(1, 1, 16)), -1) << "damaged PCM is not handed to the codec";
    acm.suggestsForPcm = false;
    acm.suggestedBlock = 1;
    EXPECT_EQ(Setup(MakeWav(0x7777, 1, 8000, 8, CodedBytes(100), "", 20)), -1) << "nor taken from it";
    // Both refusals must come before a stream is opened; otherwise there would be one to close
    // after a failed Setup.
    EXPECT_EQ(acm.opens, 0);
}

// ---- MP3 ------------------------------------------------------------------------------

struct HeaderCase {
    unsigned char b[4];
    int ok;
    // The layer is counted from zero, so Layer III is 2. The bitrate is in kbit/s, the rate in Hz,
    // samples are per frame, and the length is in bytes with padding included.
    int mpeg1, layer, bitrate, rate, padding, channels, samples, length;
};

class Mp3Headers : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Mp3Headers, Parse) {
    const HeaderCase& c = GetParam();
    Mp3FrameHeader h;
    int r = ParseMp3FrameHeader(c.b, &h);
    ASSERT_EQ(r, c.ok ? 0 : -1);
    if (!c.ok) return;
    EXPECT_EQ(h.Mpeg1, c.mpeg1);
    EXPECT_EQ(h.Layer, c.layer);
    EXPECT_EQ(h.Bitrate, c.bitrate);
    EXPECT_EQ(h.SampleRate, c.rate);
    EXPECT_EQ(h.Padding, c.padding);
    EXPECT_EQ(h.Channels, c.channels);
    EXPECT_EQ(h.Samples, c.samples);
    EXPECT_EQ(h.FrameLength, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Mp3Headers,
    ::testing::Values(HeaderCase{{0xFF, 0xFB, 0x90, 0x44}, 1, 1, 2, 128, 44100, 0, 2, 1152, 417},
                      HeaderCase{{0xFF, 0xFB, 0x92, 0xC4}, 1, 1, 2, 128, 44100, 1, 1, 1152, 418},
                      HeaderCase{{0xFF, 0xF3, 0x84, 0x00}, 1, 0, 2, 64, 24000, 0, 2, 576, 192},
                      HeaderCase{{0xFF, 0xF3, 0x80, 0x00}, 1, 0, 2, 64, 22050, 0, 2, 576, 208},
                      HeaderCase{{0xFF, 0xFF, 0x90, 0x00}, 1, 1, 0, 288, 44100, 0, 2, 384, 312},
                      HeaderCase{{0xFF, 0xFD, 0x98, 0x00}, 1, 1, 1, 160, 32000, 0, 2, 1152, 720},
                      HeaderCase{{0x00, 0xFB, 0x90, 0x44}, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // no sync
                      HeaderCase{{0xFF, 0xE3, 0x90, 0x44}, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // MPEG 2.5 sync
                      HeaderCase{{0xFF, 0xF9, 0x90, 0x44}, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // reserved layer
                      HeaderCase{{0xFF, 0xFB, 0xF0, 0x44}, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // bitrate index 15
                      HeaderCase{{0xFF, 0xFB, 0x00, 0x44}, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // free format
                      HeaderCase{{0xFF, 0xFB, 0x9C, 0x44}, 0, 0, 0, 0, 0, 0, 0, 0, 0})); // rate index 3

// The 417 bytes are the frame length for the default header, 128 kbit/s at 44100 Hz without
// padding, so each frame ends where the next header starts. Other values of b2 can change the
// length that the header implies. The default b3 makes the frames mono.
std::string Frames(int count, unsigned char b2 = 0x90, unsigned char b3 = 0xC4) {
    std::string f(417, '\0');
    f[0] = char(0xFF);
    f[1] = char(0xFB);
    f[2] = char(b2);
    f[3] = char(b3);
    std::string s;
    for (int i = 0; i < count; i++) s += f;
    return s;
}

// The size is stored with 7 bits per byte, so 10 becomes 0, 0, 0, 10. It leaves out the 10-byte
// header: a tag of size 10 takes up 20 bytes.
std::string Id3(int major, int flags, uint32_t size) {
    std::string t = "ID3";
    t += char(major);
    t += '\0';
    t += char(flags);
    for (int shift = 21; shift >= 0; shift -= 7) t += char((size >> shift) & 0x7F);
    return t + std::string(size, '\0');
}

// An ID3v1 tag is a block of exactly 128 bytes at the end of the file. Whatever is passed as
// inside follows the "TAG" mark, and spaces fill the rest.
std::string V1Tag(const std::string& inside = "") {
    std::string t = "TAG" + inside;
    t.resize(128, ' ');
    return t;
}

struct ScanCase {
    const char* name;
    std::string bytes;
    int ok;
    // All positions are byte offsets from the start of the file, and dataEnd is the first byte
    // after the frames. The sample count comes from the headers, 1152 for each of these frames.
    int tag, dataPos, dataEnd, samples;
};

class Mp3Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Mp3Scan, Layout) {
    const ScanCase& c = GetParam();
    StringSource src(c.bytes);
    Mp3Layout m;
    int r = ScanMp3(&src.source, &m);
    ASSERT_EQ(r, c.ok ? 0 : -1);
    if (!c.ok) return;
    EXPECT_EQ(m.TagLength, c.tag);
    EXPECT_EQ(m.DataPos, c.dataPos);
    EXPECT_EQ(m.DataEnd, c.dataEnd);
    EXPECT_EQ(m.TotalSamples, c.samples);
}

// Three frames end at 3 x 417 = 1251. The version 4 tag takes 10 + 10 + 10 = 30 bytes because its
// flag adds a footer; the same flag in version 3 adds none, leaving 20. Junk moves the data start
// without counting as a tag, so the frames end at 50 + 834 = 884. In LastFrameCutByTag the second
// frame needs bytes up to 834 but only 800 precede the tag: it is still counted, and the data end
// is held at 800.
INSTANTIATE_TEST_SUITE_P(
    Files, Mp3Scan,
    ::testing::Values(
        ScanCase{"Bare", Frames(3), 1, 0, 0, 1251, 3456},
        ScanCase{"Id3v24Footer", Id3(4, 0x10, 10) + std::string(10, '\0') + Frames(3), 1, 30, 30, 30 + 1251, 3456},
        ScanCase{"Id3v23FlagIsNoFooter", Id3(3, 0x10, 10) + Frames(2), 1, 20, 20, 20 + 834, 2304},
        ScanCase{"JunkBeforeFirstFrame", std::string(50, 'j') + Frames(2), 1, 0, 50, 884, 2304},
        // The frame inside the 128-byte tag is never counted.
        ScanCase{"TrailingTag", Frames(2) + V1Tag(Frames(1).substr(0, 4)), 1, 0, 0, 834, 2304},
        ScanCase{"LastFrameCutByTag", Frames(2).substr(0, 800) + V1Tag(), 1, 0, 0, 800, 2304},
        ScanCase{"JunkAfterFrames", Frames(2) + "\xFF\xF9\x90\x44" + std::string(40, 'x'), 1, 0, 0, 834, 2304},
        ScanCase{"NoFrame", std::string(2000, 'x'), 0, 0, 0, 0, 0},
        ScanCase{"BadFirstHeader", "\xFF\xFB\xF0\x44" + Frames(2), 0, 0, 0, 0, 0},
        ScanCase{"AbsurdTagSize", Id3(3, 0, 0) .replace(6, 4, "\x7F\x7F\x7F\x7F") + Frames(2), 0, 0, 0, 0, 0},
        ScanCase{"OnlyATag", V1Tag(), 0, 0, 0, 0, 0}, ScanCase{"Empty", "", 0, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

TEST(Mp3ScanFixture, LameFileWithBothTags) {
    std::string bytes = ReadFile(SoundFixture("tone440.mp3"));
    ASSERT_GT(bytes.size(), 1000u);
    StringSource src(bytes);
    Mp3Layout m;
    ASSERT_EQ(ScanMp3(&src.source, &m), 0);
    // Goes through uint8_t because a plain char above 127 may be negative and would spoil the
    // shifts and sums.
    auto b = [&](size_t i) { return uint32_t(uint8_t(bytes[i])); };
    // Works out the tag length independently of ScanMp3: four 7-bit groups from the size field,
    // plus the 10-byte header that the field leaves out.
    int tag = int((b(6) << 21) + (b(7) << 14) + (b(8) << 7) + b(9) + 10);
    EXPECT_EQ(m.TagLength, tag);
    EXPECT_EQ(m.Limit, int(bytes.size()) - 128) << "the ID3v1 block is left out";
    EXPECT_GE(m.DataPos, tag);
    EXPECT_LE(m.DataEnd, m.Limit);
    EXPECT_EQ(m.First.Bitrate, 128);
    EXPECT_EQ(m.First.SampleRate, 44100);
    EXPECT_EQ(m.First.Channels, 1);
    EXPECT_EQ(m.TotalSamples, m.FrameCount * 1152);
    // 1 s of audio plus the encoder's padding and its info frame.
    EXPECT_GE(m.TotalSamples, 44100);
    // Four frames, 4608 samples, are allowed for what the encoder adds, so the test does not
    // depend on its exact delay.
    EXPECT_LE(m.TotalSamples, 44100 + 4 * 1152);
}

class Mp3AcmTest : public AcmTest {};

TEST_F(Mp3AcmTest, BuildsTheMp3FormatForAcm) {
    ASSERT_EQ(Setup(Id3(3, 0, 10) + Frames(3)), 0);
    EXPECT_EQ(conv_.Method, SoundReadMethod::Acm);
    ASSERT_FALSE(KorinTest::FakeAcm::Get().openedFormats.empty());
    std::vector<unsigned char> f = KorinTest::FakeAcm::Get().openedFormats[0];
    // 18 bytes of the common wave format plus the 12 extra bytes that its size field at offset 16
    // announces.
    ASSERT_EQ(f.size(), 30u);
    auto u16 = [&](int at) { return f[size_t(at)] | (f[size_t(at) + 1] << 8); };
    auto u32 = [&](int at) { return uint32_t(u16(at)) | (uint32_t(u16(at + 2)) << 16); };
    EXPECT_EQ(u16(0), 85);
    EXPECT_EQ(u16(2), 1);
    EXPECT_EQ(u32(4), 44100u);
    // The byte rate is the bitrate over eight: 128000 / 8 = 16000.
    EXPECT_EQ(u32(8), 16000u);
    EXPECT_EQ(u16(12), 1);
    EXPECT_EQ(u16(14), 0);
    EXPECT_EQ(u16(16), 12);
    EXPECT_EQ(u16(18), 1);
    EXPECT_EQ(u32(20), 0u);
    // The length of the first frame, as computed from its header.
    EXPECT_EQ(u16(24), 417);
    EXPECT_EQ(u16(26), 1);
    EXPECT_EQ(u16(28), 700);
    // The data handed to the codec starts after the 20-byte tag and covers the three frames, 3 x
    // 417 = 1251 bytes.
    EXPECT_EQ(conv_.DataPos, 20);
    EXPECT_EQ(conv_.DataSize, 1251);
    EXPECT_EQ(SoundConverterTotalBytes(&conv_), 3456 * 2) << "frames counted from the headers";
    // 88200 bytes are one second of this mono 16-bit output, so the buffer holds 117600 bytes, a
    // second and a third.
    EXPECT_EQ(conv_.OutputBufferSize, 88200 * 4 / 3);
    Close();
}

TEST_F(Mp3AcmTest, OnlyTheOggDecoderWithMaskMinus5) {
    // In two's complement -5 has all bits set but the one of value 4, so a single decoder stays
    // enabled. The MP3 and WAV files must fail, and only the Ogg file is accepted.
    EXPECT_EQ(Setup(Frames(3), -5), -1);
    EXPECT_EQ(Setup(ReadFile(SoundFixture("tone440_s16.wav")), -5), -1);
    ASSERT_EQ(Setup(ReadFile(SoundFixture("tone440.ogg")), -5), 0);
    EXPECT_EQ(conv_.Method, SoundReadMethod::OggVorbis);
    Close();
}

// ---- Ogg Vorbis -----------------------------------------------------------------------

double ZeroCrossingHz(const std::string& pcm, int rate) {
    size_t n = pcm.size() / 2;
    int crossings = 0;
    // Adds one whenever the sign changes between neighbouring samples; zero counts as positive, so
    // touching it from above is not a crossing.
    for (size_t i = 1; i < n; i++) crossings += (Sample(pcm, i - 1) < 0) != (Sample(pcm, i) < 0);
    // A cycle crosses zero twice and n / rate is the duration, so 880 crossings in one second give
    // 440 Hz. This holds for mono 16-bit data only.
    return crossings / 2.0 / (double(n) / rate);
}

TEST_F(ConvertTest, OggToneDecodesToItsLengthAndPitch) {
    ASSERT_EQ(Setup(ReadFile(SoundFixture("tone440.ogg"))), 0);
    const K_WAVEFORMATEX* f = SoundConverterGetFormat(&conv_);
    EXPECT_EQ(f->nChannels, 1);
    EXPECT_EQ(f->nSamplesPerSec, 44100u);
    EXPECT_EQ(f->wBitsPerSample, 16);
    EXPECT_EQ(SoundConverterTotalBytes(&conv_), 88200);
    std::string pcm = ConvertAll();
    EXPECT_EQ(pcm.size(), 88200u);
    // The pitch is compared with a tolerance because Vorbis is lossy and the count moves in half
    // cycles.
    EXPECT_NEAR(ZeroCrossingHz(pcm, 44100), 440.0, 5.0);
    // A seek lands where a straight read would have been.
    ASSERT_EQ(SoundConverterSeek(&conv_, 30000), 0);
    char b[64];
    ASSERT_EQ(SoundConverterRead(&conv_, b, 64), 64);
    // Frame 30000 of mono 16-bit output begins at byte 60000. The seek runs backwards here, as
    // ConvertAll has already read to the end.
    EXPECT_EQ(std::string(b, 64), pcm.substr(60000, 64));
    Close();
}

TEST_F(ConvertTest, OggEightBitIsUnsigned) {
    // The last argument asks for one byte per sample, so the same tone gives 44100 bytes instead
    // of 88200.
    ASSERT_EQ(Setup(ReadFile(SoundFixture("tone440.ogg")), 0, 1), 0);
    const K_WAVEFORMATEX* f = SoundConverterGetFormat(&conv_);
    EXPECT_EQ(f->wBitsPerSample, 8);
    EXPECT_EQ(f->nBlockAlign, 1);
    std::string pcm = ConvertAll();
    ASSERT_EQ(pcm.size(), 44100u);
    long sum = 0;
    for (char c : pcm) sum += uint8_t(c);
    // Unsigned 8-bit sound rests at 128, and a tone swings evenly around it, so the average has to
    // stay close to that value.
    EXPECT_NEAR(double(sum) / pcm.size(), 128.0, 3.0);
    Close();
}

TEST_F(ConvertTest, MultiplexReaderFindsTheMovieSoundTrack) {
    std::string movie = ReadFile(SoundFixture("movie.ogv"));
    // The last argument selects the multiplex reader, which has to pick the sound stream out of a
    // file that also carries others.
    ASSERT_EQ(Setup(movie, 0, 2, 1), 0);
    EXPECT_EQ(conv_.Method, SoundReadMethod::OggVorbis);
    const K_WAVEFORMATEX* f = SoundConverterGetFormat(&conv_);
    EXPECT_EQ(f->nChannels, 1);
    EXPECT_EQ(f->nSamplesPerSec, 22050u);
    uint32_t serial = 0;
    int pages = OggVorbisIndexedPages(conv_.Ogg, &serial);
    EXPECT_GT(pages, 1);
    // The serial is that of the stream whose first packet is the Vorbis header.
    size_t at = movie.find("\x01vorbis");
    ASSERT_NE(at, std::string::npos);
    // Searching backwards from the packet finds the header of the page that holds it. An Ogg page
    // keeps its stream's serial number at offset 14, as four little-endian bytes.
    size_t page = movie.rfind("OggS", at);
    uint32_t want;
    std::memcpy(&want, movie.data() + page + 14, 4);
    EXPECT_EQ(serial, want);
    std::string pcm = ConvertAll();
    // The track is about one second long; the tolerance of 1200 samples leaves room for where its
    // last page ends.
    EXPECT_NEAR(double(pcm.size()) / 2, 22050.0, 1200.0);
    EXPECT_NEAR(ZeroCrossingHz(pcm, 22050), 440.0, 10.0);
    Close();
}

TEST_F(ConvertTest, MultiplexReaderRefusesOggWithoutVorbis) {
    std::string movie = ReadFile(SoundFixture("movie.ogv"));
    // Rename the Vorbis header so that no stream qualifies.
    size_t at = movie.find("\x01vorbis");
    // The offset points at the packet's type byte, so the byte after it is the "v" of the name.
    movie[at + 1] = 'X';
    EXPECT_EQ(Setup(movie, 0, 2, 1), -1);
}

struct OggDamage {
    const char* name;
    int multiplex;
    int cut;    // keep this many bytes (0: all)
    int flip;   // offset whose byte is inverted (0: none)
};

// The damaged files have no single right answer, so the test checks limits: Setup may refuse, and
// if it does not, reading must end within the length of the tone and a seek must leave the
// converter usable and closable.
class BrokenOgg : public ConvertTest, public ::testing::WithParamInterface<OggDamage> {};

TEST_P(BrokenOgg, NeverReadsPastWhatIsThere) {
    const OggDamage& c = GetParam();
    std::string bytes = ReadFile(SoundFixture(c.multiplex ? "movie.ogv" : "tone440.ogg"));
    if (c.cut) bytes.resize(size_t(c.cut));
    // Inverts a run of 16 bytes starting at flip, so an offset of 120 changes bytes 120 to 135.
    // The file must be at least that long.
    if (c.flip) for (int i = 0; i < 16; i++) bytes[size_t(c.flip + i)] = char(~bytes[size_t(c.flip + i)]);
    if (Setup(bytes, 0, 2, c.multiplex) != 0) return;  // refusing is fine
    std::string pcm = ReadAll(4096);
    // The intact tone decodes to 88200 bytes, and one read piece is allowed on top. The movie's
    // track is about half as long, so the limit is loose there.
    EXPECT_LE(int(pcm.size()), 88200 + 4096);
    // The result is ignored on purpose, since either outcome is acceptable; what matters is that
    // the seek and the reads after it come to an end.
    SoundConverterSeek(&conv_, 100);
    ReadAll(4096);
    Close();
}

INSTANTIATE_TEST_SUITE_P(Pages, BrokenOgg,
                         ::testing::Values(OggDamage{"HeaderOnly", 0, 60, 0}, OggDamage{"HalfFile", 0, 2500, 0},
                                           OggDamage{"SetupHeaderBroken", 0, 0, 120},
                                           OggDamage{"AudioPageBroken", 0, 0, 4000},
                                           OggDamage{"MovieCut", 1, 3000, 0}, OggDamage{"MoviePageBroken", 1, 0, 5000}),
                         [](const ::testing::TestParamInfo<OggDamage>& i) { return std::string(i.param.name); });

// The decoders are tried in their order; each mask bit takes exactly its own out of the
// walk, and the next one that accepts the data gets it.
TEST_F(AcmTest, TheDecoderWalkFollowsTheMask) {
    KorinTest::FakeAcm::Get().suggestsForPcm = true;  // so that ACM would take PCM too
    const std::string pcm = MakeWav(1, 1, 8000, 16, std::string(200, '\x10'));
    const std::string coded = MakeWav(0x7777, 1, 8000, 8, CodedBytes(100), "", 20);
    const std::string ogg = ReadFile(SoundFixture("tone440.ogg"));
    const std::string mp3 = Frames(3);
    struct Case {
        const char* what;
        // A reference, so the rows share the strings declared above the loop, which have to
        // outlive it.
        const std::string& bytes;
        int mask;
        int method;  // -1: no decoder takes it
    };
    // Converted to int so that -1, for no decoder, can stand in the same field as the methods.
    const int wav = int(SoundReadMethod::WavPcm), acm = int(SoundReadMethod::Acm), vorbis = int(SoundReadMethod::OggVorbis);
    // The PCM rows show the order: the WAV reader comes first, ACM takes over when that is masked,
    // and nothing is left when both are. The last row masks a decoder that the MP3 data does not
    // depend on here, so ACM still gets it.
    for (const Case& c : {Case{"pcm", pcm, 0, wav}, Case{"pcm", pcm, SOUND_DECODER_WAV, acm},
                          Case{"pcm", pcm, SOUND_DECODER_WAV | SOUND_DECODER_WAV_ACM, -1},
                          Case{"coded", coded, 0, acm}, Case{"coded", coded, SOUND_DECODER_WAV_ACM, -1},
                          Case{"ogg", ogg, 0, vorbis}, Case{"ogg", ogg, SOUND_DECODER_OGG, -1},
                          Case{"ogg", ogg, SOUND_DECODER_WAV | SOUND_DECODER_WAV_ACM | SOUND_DECODER_MP3_ACM, vorbis},
                          Case{"mp3", mp3, 0, acm}, Case{"mp3", mp3, SOUND_DECODER_MP3_ACM, -1},
                          Case{"mp3", mp3, SOUND_DECODER_MP3_FILTER, acm}}) {
        int r = Setup(c.bytes, c.mask);
        // The method is read only after a successful Setup, since a refused one need not leave a
        // meaningful value there.
        EXPECT_EQ(r == 0 ? int(conv_.Method) : -1, c.method) << c.what << " with mask " << c.mask;
        // Closed inside the loop because the next Setup replaces the source and reuses the same
        // converter.
        if (r == 0) Close();
    }
}

}  // namespace

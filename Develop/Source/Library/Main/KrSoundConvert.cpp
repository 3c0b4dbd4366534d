// KrSoundConvert.cpp - the sound converter: RIFF/WAVE chunk walk, plain PCM and float
// WAV, WAV and MP3 through ACM, Ogg Vorbis through KrUseCLibOgg. Owns the converter's
// buffers and ACM streams; reads only through the StreamSource it was given and never
// closes it. Platform ACM calls go through SoundAcmApi (Windows/KrSoundAcm.cpp).
#include "KrSoundConvert.h"

#include "KrMovie.h"

#include "KrBase.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrUseCLibOgg.h"

#include <cstring>

namespace Korin {

namespace {

// Gates the table records marked NeedsAcm: while this is 0, SoundConverterSetup passes over them
// and the other decoders still run.
int g_acmReady = 0;
int g_acmLoaded = 0;
const SoundAcmApi* g_acmOverride = nullptr;

// Looked up afresh on each call, so a stream is closed through whichever table is current then.
// Swap the override only while no converter holds ACM streams.
const SoundAcmApi* Acm() { return g_acmOverride ? g_acmOverride : PlatformSoundAcm(); }

// ---- source helpers -------------------------------------------------------------------
// Bytes read, 0 for nothing or a count the reader could not have filled.
int SrcRead(const StreamSource* s, void* buffer, int bytes) {
    if (bytes <= 0) return 0;
    size_t got = SourceRead(s, buffer, 1, size_t(bytes));
    return got > size_t(bytes) ? 0 : int(got);
}
// Measures by seeking to the end and then puts the read position back, so callers can ask in the
// middle of a parse. -1 when the end cannot be reached.
int64_t SrcSize(const StreamSource* s) {
    int64_t here = SourceTell(s);
    if (SourceSeek(s, 0, 2) != 0) return -1;
    int64_t size = SourceTell(s);
    SourceSeek(s, here, 0);
    return size;
}

// Leaves the source on the first byte of the chunk's body. The size is the one stored in the file,
// which does not count these 8 bytes and has not been checked against the source length.
int ReadChunkHeader(const StreamSource* s, char id[4], uint32_t* size) {
    unsigned char h[8];
    if (SrcRead(s, h, 8) != 8) return -1;
    std::memcpy(id, h, 4);
    *size = ReadLe32(h + 4);
    return 0;
}

// Needs at least the 16 bytes of the short PCM record; callers check that first. Fields that the
// body does not reach stay 0.
K_WAVEFORMATEX FormatFromBody(const unsigned char* body, int size) {
    K_WAVEFORMATEX f;
    std::memset(&f, 0, sizeof f);
    std::memcpy(&f, body, size_t(size < 18 ? size : 18));
    // A 17-byte body would have copied half of cbSize, so anything short of the full 18-byte
    // record gets 0.
    if (size < 18) f.cbSize = 0;
    return f;
}

// Channel counts, rates and block sizes the output path can carry; anything else is a
// damaged header, and the arithmetic downstream divides by these.
bool PlausiblePcm(const K_WAVEFORMATEX& f) {
    return f.nChannels >= 1 && f.nChannels <= 8 && f.nSamplesPerSec >= 1000 && f.nSamplesPerSec <= 384000 &&
           f.nBlockAlign >= 1 && f.nBlockAlign <= 64;
}

// Integer PCM that the output path can step through: whole bytes per sample and a block
// of exactly one sample per channel. The pulled device walks the data by bits and
// channels while the buffer length is counted in blocks, so any disagreement between
// the two reads past the data.
bool ConsistentPcm(const K_WAVEFORMATEX& f) {
    // 16-bit stereo must have a block of 2 * (16 / 8) = 4 bytes. 12-bit samples fail the
    // whole-byte test whatever their block size.
    return PlausiblePcm(f) && f.wBitsPerSample >= 8 && f.wBitsPerSample % 8 == 0 &&
           f.nBlockAlign == f.nChannels * (f.wBitsPerSample / 8);
}

// Clears each pointer it releases, so it can run on a half-built state after a failed setup and
// again from SoundConverterClose.
void FreeAcmState(SoundConverter* c) {
    const SoundAcmApi* acm = Acm();
    if (c->Active.Stream && acm) acm->Close(c->Active.Stream);
    if (c->Spare.Stream && acm) acm->Close(c->Spare.Stream);
    c->Active.Stream = c->Spare.Stream = nullptr;
    if (c->SourceFormatBlock) KR_FREE(c->SourceFormatBlock);
    if (c->SourceData) KR_FREE(c->SourceData);
    c->SourceFormatBlock = nullptr;
    c->SourceData = nullptr;
}

// Reads the coded data into memory and opens the two ACM streams (decoders 2 and 4).
int OpenAcmStreams(SoundConverter* c) {
    const SoundAcmApi* acm = Acm();
    std::memset(&c->OutputFormat, 0, sizeof c->OutputFormat);
    // The tag is the one field filled in before asking; the codec chooses channels, rate and
    // sample size for its PCM output.
    c->OutputFormat.wFormatTag = 1;
    if (acm->SuggestPcm(c->SourceFormatBlock, &c->OutputFormat) != 0) return -1;
    // The codec's answer is checked like a file header, because buffer sizes and frame arithmetic
    // come from it. A DataSize below 1 must stop here, since the cast to size_t below would turn a
    // negative one into a huge request.
    if (!ConsistentPcm(c->OutputFormat) || c->OutputFormat.nAvgBytesPerSec == 0 || c->DataSize <= 0) return -1;
    c->SourceData = static_cast<unsigned char*>(KR_ALLOC(size_t(c->DataSize)));
    if (!c->SourceData) return -1;
    if (SourceSeek(&c->Source, c->DataPos, 0) != 0) return -1;
    // May be less than DataSize after a short read. RefillAcm goes by this count, so it does not
    // feed the codec bytes that were not loaded. Failures from here on leave the block and streams
    // for the caller's FreeAcmState.
    c->SourceDataSize = SrcRead(&c->Source, c->SourceData, c->DataSize);
    SourceSeek(&c->Source, c->DataPos, 0);
    c->Active.SourceOffset = 0;
    c->Active.Stream = acm->Open(c->SourceFormatBlock, &c->OutputFormat);
    if (!c->Active.Stream) return -1;
    // The second stream is kept unused at the start of the data, so that a backward seek can
    // switch to it at once.
    c->Spare.Stream = acm->Open(c->SourceFormatBlock, &c->OutputFormat);
    if (!c->Spare.Stream) return -1;
    c->Method = SoundReadMethod::Acm;
    return 0;
}

// ---- decoder 1: plain WAV ---------------------------------------------------------------
int SetupPlainWav(SoundConverter* c) {
    RiffWaveLayout w;
    // From here w.FmtBody belongs to this function, and both outcomes below pass through the one
    // KR_FREE.
    if (ParseRiffWave(&c->Source, &w) != 0) return -1;
    int result = -1;
    if (w.FmtChunkSize >= 16) {
        K_WAVEFORMATEX f = FormatFromBody(w.FmtBody, w.FmtChunkSize);
        if (f.wFormatTag == 1 && PlausiblePcm(f)) {
            if (w.FmtChunkSize == 16) {
                f.cbSize = 0;
                // The short record's bit depth is derived from the block: 4 bytes over 2 channels
                // gives 4 / 2 * 8 = 16. A block of 5 over 2 channels also gives 16, and
                // ConsistentPcm then refuses it because 5 is not 4.
                f.wBitsPerSample = uint16_t(f.nBlockAlign / f.nChannels * 8);
            }
            // The output path works from these, so they must agree with the block size.
            f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
            f.cbSize = 0;
            c->OutputFormat = f;
            if (ConsistentPcm(f)) result = 0;
        } else if (f.wFormatTag == 3 && PlausiblePcm(f) && f.nBlockAlign == 4 * f.nChannels) {
            // Float input is delivered as 16-bit PCM, so each sample shrinks from 4 bytes to 2. A
            // stereo frame is 8 bytes in the source and 4 in the output, and the seek and length
            // code rely on that factor of two.
            K_WAVEFORMATEX o;
            std::memset(&o, 0, sizeof o);
            o.wFormatTag = 1;
            o.nChannels = f.nChannels;
            o.nSamplesPerSec = f.nSamplesPerSec;
            o.wBitsPerSample = 16;
            o.nBlockAlign = uint16_t(2 * f.nChannels);
            o.nAvgBytesPerSec = o.nBlockAlign * o.nSamplesPerSec;
            c->OutputFormat = o;
            // Holds one second of float frames, exactly twice OutputBufferSize, so a full load
            // converts into the output buffer without overrunning it. At 44100 Hz stereo that is
            // 352800 bytes against 176400.
            c->FloatBufferSize = int(f.nSamplesPerSec * f.nBlockAlign);
            c->FloatBuffer = static_cast<unsigned char*>(KR_ALLOC(size_t(c->FloatBufferSize)));
            if (c->FloatBuffer) result = 0;
        }
    }
    KR_FREE(w.FmtBody);
    if (result != 0) return -1;
    // ParseRiffWave stopped right behind the data chunk's header, so the source already stands at
    // DataPos and the first RefillWav needs no seek. Any read added between the two has to put the
    // position back.
    c->DataPos = w.DataPos;
    c->DataSize = w.DataSize;
    c->OutputBufferSize = int(c->OutputFormat.nAvgBytesPerSec);
    c->Method = SoundReadMethod::WavPcm;
    return 0;
}

// ---- decoder 2: WAV through ACM ---------------------------------------------------------
int SetupAcmWav(SoundConverter* c) {
    RiffWaveLayout w;
    if (ParseRiffWave(&c->Source, &w) != 0) return -1;
    // Marks the length as unknown, which makes SoundConverterTotalBytes ask the codec for an
    // estimate.
    c->TotalSamples = -1;
    // Room for the full 18-byte record even when the file has the 16-byte form, so that cbSize can
    // be written and read.
    int blockSize = w.FmtChunkSize < 18 ? 18 : w.FmtChunkSize;
    c->SourceFormatBlock = static_cast<unsigned char*>(KR_CALLOC(size_t(blockSize)));
    int result = -1;
    if (c->SourceFormatBlock && w.FmtChunkSize >= 16) {
        std::memcpy(c->SourceFormatBlock, w.FmtBody, size_t(w.FmtChunkSize));
        auto* f = reinterpret_cast<K_WAVEFORMATEX*>(c->SourceFormatBlock);
        if (w.FmtChunkSize < 18) f->cbSize = 0;
        // The codec reads cbSize extra bytes behind the record; never more than we hold.
        if (f->cbSize > blockSize - 18) f->cbSize = uint16_t(blockSize - 18);
        // Same derivation as in SetupPlainWav. The channel test comes first because a damaged
        // header can say 0.
        if (f->wFormatTag == 1 && w.FmtChunkSize == 16 && f->nChannels)
            f->wBitsPerSample = uint16_t(f->nBlockAlign / f->nChannels * 8);
        c->DataPos = w.DataPos;
        c->DataSize = w.DataSize;
        // PCM that the plain decoder refused is not handed to the codec either.
        if (f->nChannels && f->nBlockAlign && (f->wFormatTag != 1 || ConsistentPcm(*f))) result = 0;
    }
    KR_FREE(w.FmtBody);
    // OpenAcmStreams reads SourceFormatBlock, DataPos and DataSize, so all three have to be set
    // before this call.
    if (result == 0) result = OpenAcmStreams(c);
    if (result == 0) c->OutputBufferSize = int(c->OutputFormat.nAvgBytesPerSec);
    if (result != 0) FreeAcmState(c);
    return result;
}

// ---- decoder 4: MP3 through ACM ---------------------------------------------------------
int SetupAcmMp3(SoundConverter* c) {
    Mp3Layout m;
    if (ScanMp3(&c->Source, &m) != 0) return -1;
    const SoundAcmApi* acm = Acm();
    int size = acm->MaxFormatSize();
    // The fields written below end at byte 30, and MaxFormatSize can answer -1, so the block gets
    // at least 32 bytes.
    if (size < 32) size = 32;
    c->SourceFormatBlock = static_cast<unsigned char*>(KR_CALLOC(size_t(size)));
    if (!c->SourceFormatBlock) return -1;
    unsigned char* p = c->SourceFormatBlock;
    auto put16 = [&](int at, int v) { WriteLe16(p + at, uint16_t(v)); };
    auto put32 = [&](int at, uint32_t v) { WriteLe32(p + at, v); };
    put16(0, 85);
    put16(2, m.First.Channels);
    put32(4, uint32_t(m.First.SampleRate));
    // From kbit/s to bytes per second: 128 * 1000 / 8 = 16000. The first frame's bitrate stands
    // for the whole file here.
    put32(8, uint32_t(m.First.Bitrate * 1000 / 8));
    put16(12, 1);
    put16(14, 0);
    // cbSize: the five fields from byte 18 on take 2 + 4 + 2 + 2 + 2 = 12 bytes. It has to change
    // with them.
    put16(16, 12);
    put16(18, 1);                    // wID
    put32(20, uint32_t(m.First.Padding));  // fdwFlags
    put16(24, m.First.FrameLength);  // nBlockSize
    put16(26, 1);                    // nFramesPerBlock
    put16(28, 700);                  // nCodecDelay
    c->DataPos = m.DataPos;
    c->DataSize = m.DataEnd - m.DataPos;
    // A count of 0 or more lets SoundConverterTotalBytes work out the length from the scanned
    // frames and not from the codec's estimate.
    c->TotalSamples = m.TotalSamples;
    int result = OpenAcmStreams(c);
    // One and a third seconds of PCM: 176400 bytes per second give a buffer of 235200.
    if (result == 0) c->OutputBufferSize = int(c->OutputFormat.nAvgBytesPerSec * 4 / 3);
    if (result != 0) FreeAcmState(c);
    return result;
}

// ---- decoder 3: Ogg Vorbis ------------------------------------------------------------
int SetupOgg(SoundConverter* c) {
    // An Ogg file starts with a page; anything else would send vorbisfile searching the
    // whole source for one (an MP3 file, say, which the next decoder takes).
    char capture[4];
    if (SrcRead(&c->Source, capture, 4) != 4 || std::memcmp(capture, "OggS", 4) != 0) return -1;
    // Gives back the four bytes taken for the check, so that the reader starts on the first page.
    SourceSeek(&c->Source, 0, 0);
    OggVorbisReader* r = nullptr;
    if (OggVorbisOpen(&r, &c->Source, c->OggMultiplexReader) != 0) return -1;
    int channels = 0, rate = 0;
    int64_t frames = OggVorbisTotalFrames(r);
    // Any request other than 1 byte per sample becomes 16-bit output.
    int bps = c->OggBytesPerSample == 1 ? 1 : 2;
    // The product is formed in 64 bits and must fit an int, because DataSize and the converter's
    // byte positions are ints.
    if (OggVorbisInfo(r, &channels, &rate) != 0 || channels < 1 || channels > 8 || rate < 1000 || rate > 384000 ||
        frames < 0 || frames * channels * bps > 0x7fffffff) {
        OggVorbisClear(r);
        return -1;
    }
    // Handed over once the checks have passed. Opened tells SoundConverterClose that there is a
    // reader to clear; a refused one was cleared above and is not stored.
    c->Ogg = r;
    c->Opened = 1;
    K_WAVEFORMATEX& o = c->OutputFormat;
    std::memset(&o, 0, sizeof o);
    o.wFormatTag = 1;
    o.nChannels = uint16_t(channels);
    o.nSamplesPerSec = uint32_t(rate);
    o.wBitsPerSample = uint16_t(bps * 8);
    o.nBlockAlign = uint16_t(channels * bps);
    o.nAvgBytesPerSec = o.nBlockAlign * o.nSamplesPerSec;
    c->BytesPerSample = bps;
    c->OutputBufferSize = 4096;
    // Counts decoded bytes here, whereas for the WAV and ACM decoders DataSize counts bytes in the
    // source.
    c->DataSize = int(frames * channels * bps);
    c->Method = SoundReadMethod::OggVorbis;
    return 0;
}

// ---- decoder 5: the media framework, the whole source at once ---------------------------
// A source larger than this is not read into memory for a whole decode.
constexpr int64_t kMaxFilterSourceBytes = 256 << 20;

int SetupFilterGraph(SoundConverter* c) {
    if (SourceSeek(&c->Source, 0, 2) != 0) return -1;
    const int64_t size = SourceTell(&c->Source);
    SourceSeek(&c->Source, 0, 0);
    // The upper bound also keeps the size within an int for the read below.
    if (size <= 0 || size > kMaxFilterSourceBytes) return -1;
    auto* copy = static_cast<unsigned char*>(KR_ALLOC(size_t(size)));
    if (!copy) return -1;
    const int got = SrcRead(&c->Source, copy, int(size));
    K_WAVEFORMATEX format;
    void* pcm = nullptr;
    int pcmSize = 0;
    // Decodes as many bytes as arrived, so a short read is still tried; an empty one counts as
    // failure.
    const int r = got > 0 ? CurrentMovieBackend().DecodeAudio(copy, got, &format, &pcm, &pcmSize) : -1;
    KR_FREE(copy);
    if (r != 0 || !pcm || pcmSize <= 0 || format.nBlockAlign == 0 || format.nAvgBytesPerSec == 0) {
        // A backend that reports failure, or a format that cannot be used, may still have handed
        // out a block, which is released here.
        if (pcm) KR_FREE(pcm);
        return -1;
    }
    c->OutputFormat = format;
    c->Pcm = static_cast<unsigned char*>(pcm);
    // Cut down to whole frames, so reads end on a frame boundary: 1002 bytes with a 4-byte block
    // become 1000.
    c->PcmSize = pcmSize - pcmSize % format.nBlockAlign;
    c->ReadOffset = 0;
    c->DataSize = c->PcmSize;
    c->OutputBufferSize = int(format.nAvgBytesPerSec);
    c->Method = SoundReadMethod::PreDecodedPcm;
    return 0;
}

// ---- the decoders, in the order they are tried ----------------------------------------
// A decoder gets the converter with its source at offset 0. On success it has set the
// output format, Method, OutputBufferSize and its own state; on failure it has freed what
// it made (the source is sought back to 0 for the next one).
struct SoundDecoder {
    int DisableBit;  // the bit of the disable mask that switches it off
    bool NeedsAcm;   // skipped while the Audio Compression Manager is not loaded
    int (*Setup)(SoundConverter* c);
};

// The order matters: a record sees just the sources that earlier ones refused or were not allowed
// to try. A WAV with a codec tag fails SetupPlainWav and goes on to SetupAcmWav, and the
// whole-source decode comes last because it is the costliest in memory.
const SoundDecoder kSoundDecoders[] = {
    {SOUND_DECODER_WAV, false, SetupPlainWav},
    {SOUND_DECODER_WAV_ACM, true, SetupAcmWav},
    {SOUND_DECODER_OGG, false, SetupOgg},
    {SOUND_DECODER_MP3_ACM, true, SetupAcmMp3},
    {SOUND_DECODER_MP3_FILTER, false, SetupFilterGraph},
};

// ---- refills --------------------------------------------------------------------------
int RefillWav(SoundConverter* c) {
    // What is left is worked out from the source's own position, not from a counter, so a seek
    // just has to move the source. Chunks behind the data are not played, as the count stops at
    // DataSize.
    int64_t remaining = int64_t(c->DataSize) - (SourceTell(&c->Source) - c->DataPos);
    if (remaining <= 0) return 0;
    if (!c->FloatBuffer) {
        int n = remaining < c->OutputBufferSize ? int(remaining) : c->OutputBufferSize;
        return SrcRead(&c->Source, c->OutputBuffer, n);
    }
    int n = remaining < c->FloatBufferSize ? int(remaining) : c->FloatBufferSize;
    int got = SrcRead(&c->Source, c->FloatBuffer, n);
    int channels = c->OutputFormat.nChannels;
    // Whole frames only: 20 bytes of stereo float give 20 / 8 = 2 frames, and the last 4 bytes are
    // dropped.
    int frames = got / (4 * channels);
    auto* out = reinterpret_cast<int16_t*>(c->OutputBuffer);
    for (int i = 0; i < frames * channels; i++) {
        float f;
        std::memcpy(&f, c->FloatBuffer + 4 * i, 4);
        // 0.5 becomes 16384. 1.0 becomes 32768, one more than an int16_t holds, so it is clamped
        // to 32767 below.
        float v = f * 32768.0f;
        int s;
        // Only a NaN differs from itself. It is caught first because it would fail both range
        // tests and reach the integer conversion.
        if (v != v) s = 0;
        else if (v >= 32767.0f) s = 32767;
        else if (v <= -32768.0f) s = -32768;
        else s = TruncToInt(v);
        out[i] = int16_t(s);
    }
    // Reports bytes of 16-bit output, not the bytes of float that were read.
    return frames * c->OutputFormat.nBlockAlign;
}

int RefillAcm(SoundConverter* c) {
    if (c->Active.SourceOffset >= c->SourceDataSize) return 0;
    int remaining = c->SourceDataSize - c->Active.SourceOffset;
    // Feeds at most 2048 coded bytes per call. The codec may take fewer, and the offset then moves
    // by what it used, so the rest is offered again.
    int piece = remaining < 2048 ? remaining : 2048;
    int used = 0, produced = 0;
    // A failed conversion leaves the offset alone and returns 0, which SoundConverterRead takes
    // for the end of the sound.
    if (Acm()->Convert(c->Active.Stream, c->SourceData + c->Active.SourceOffset, piece, c->OutputBuffer,
                       c->OutputBufferSize, &used, &produced) != 0)
        return 0;
    // No output also ends the sound. Moving the offset to the end makes further refills return at
    // once.
    if (produced <= 0 || used < 0) {
        c->Active.SourceOffset = c->SourceDataSize;
        return 0;
    }
    // The codec's counts are held to the sizes it was given, since the offset and the caller's
    // copy out of OutputBuffer depend on them.
    if (used > remaining) used = remaining;
    if (produced > c->OutputBufferSize) produced = c->OutputBufferSize;
    c->Active.SourceOffset += used;
    return produced;
}

int RefillOgg(SoundConverter* c) {
    // The last argument selects signed samples: 8-bit PCM is unsigned in the WAV convention,
    // 16-bit is signed.
    int r = OggVorbisRead(c->Ogg, c->OutputBuffer, c->OutputBufferSize, c->BytesPerSample, c->BytesPerSample == 1 ? 0 : 1);
    // An error and the end of the stream look the same to the caller: both are 0.
    return r > 0 ? r : 0;
}

int RefillPreDecoded(SoundConverter* c) {
    const int left = c->PcmSize - c->ReadOffset;
    const int n = left < c->OutputBufferSize ? left : c->OutputBufferSize;
    if (n <= 0) return 0;
    std::memcpy(c->OutputBuffer, c->Pcm + c->ReadOffset, size_t(n));
    c->ReadOffset += n;
    return n;
}

// Each refill writes from the start of OutputBuffer and returns the bytes it put there, at most
// OutputBufferSize. 0 means that nothing more will come, so a short piece is fine but an empty one
// ends the sound.
int Refill(SoundConverter* c) {
    switch (c->Method) {
        case SoundReadMethod::PreDecodedPcm: return RefillPreDecoded(c);
        case SoundReadMethod::WavPcm: return RefillWav(c);
        case SoundReadMethod::Acm: return RefillAcm(c);
        case SoundReadMethod::OggVorbis: return RefillOgg(c);
        default: return 0;
    }
}

}  // namespace

void SetSoundAcmApiForTest(const SoundAcmApi* api) { g_acmOverride = api; }

// ---- ACM start-up ---------------------------------------------------------------------
int InitializeSoundConverter() {
    // Calls are not counted: a second start without a stop in between fails, and one
    // SoundConverterTerminate-style stop ends the use for everybody.
    if (g_acmReady) return -1;
    if (g_acmLoaded) {
        g_acmReady = 1;
        return 0;
    }
    const SoundAcmApi* acm = Acm();
    // On failure both flags stay 0, so a later call can try again.
    if (!acm || acm->Load() != 0) return -1;
    g_acmLoaded = 1;
    g_acmReady = 1;
    return 0;
}

int TerminateSoundConverter() {
    if (!g_acmReady) return -1;
    const SoundAcmApi* acm = Acm();
    // Converters with open ACM streams have to be closed before this, because FreeAcmState still
    // calls Close through the same table.
    if (acm) acm->Unload();
    g_acmLoaded = 0;
    g_acmReady = 0;
    return 0;
}

// ---- RIFF -----------------------------------------------------------------------------
int ParseRiffWave(const StreamSource* s, RiffWaveLayout* out) {
    // Zeroed first, so FmtBody is null on every failure and the caller has nothing to free.
    std::memset(out, 0, sizeof *out);
    int64_t size = SrcSize(s);
    // 12 bytes are the RIFF header and the "WAVE" mark. The size stored in that header is read but
    // not used; the walk is bounded by the real length of the source.
    if (size < 12 || SourceSeek(s, 0, 0) != 0) return -1;
    char id[4];
    uint32_t n;
    char wave[4];
    if (ReadChunkHeader(s, id, &n) != 0 || std::memcmp(id, "RIFF", 4) != 0) return -1;
    if (SrcRead(s, wave, 4) != 4 || std::memcmp(wave, "WAVE", 4) != 0) return -1;
    if (ReadChunkHeader(s, id, &n) != 0) return -1;
    if (std::memcmp(id, "bext", 4) == 0) {
        if (SourceSeek(s, SourceTell(s) + int64_t(n), 0) != 0 || ReadChunkHeader(s, id, &n) != 0) return -1;
    }
    if (std::memcmp(id, "fmt ", 4) != 0) return -1;
    int64_t fmtPos = SourceTell(s);
    // A fmt body is a few dozen bytes; one that claims more than the file holds is damage.
    if (n == 0 || int64_t(n) > size - fmtPos || n > 0x10000) return -1;
    uint32_t fmtSize = n;
    auto* body = static_cast<unsigned char*>(KR_ALLOC(n));
    if (!body) return -1;
    if (SrcRead(s, body, int(n)) != int(n)) {
        KR_FREE(body);
        return -1;
    }
    int64_t at = fmtPos + n;
    for (;;) {
        // Room for a full header is checked before the seek. Running out of chunks without finding
        // "data" is a failure, and the body is freed on the way out.
        if (at + 8 > size || SourceSeek(s, at, 0) != 0 || ReadChunkHeader(s, id, &n) != 0) {
            KR_FREE(body);
            return -1;
        }
        at += 8;
        if (std::memcmp(id, "data", 4) == 0) break;
        // Chunks start on even offsets, so a 5-byte body takes up 6. The sum is 64-bit and cannot
        // wrap, and the offset grows by at least 8 each round, so the walk ends.
        at += int64_t(n) + (n & 1);
    }
    out->FmtChunkPos = int(fmtPos);
    out->FmtChunkSize = int(fmtSize);
    out->FmtBody = body;
    out->DataPos = int(at);
    // A data size past the end (a cut-off recording, or a streaming writer's
    // placeholder) is cut to the bytes that are there.
    int64_t dataSize = n;
    if (dataSize > size - at) dataSize = size - at;
    out->DataSize = int(dataSize);
    return 0;
}

// ---- MP3 ------------------------------------------------------------------------------
int ParseMp3FrameHeader(const unsigned char b[4], Mp3FrameHeader* out) {
    static const short kBitrates[2][3][15] = {
        {// MPEG-2
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
        {// MPEG-1
         {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}};
    static const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    // Twelve set bits are required. Headers that clear the last of them, as MPEG-2.5 does, are
    // refused.
    if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0) return -1;
    Mp3FrameHeader h;
    h.Mpeg1 = (b[1] & 0x08) ? 1 : 0;
    h.Layer = 3 - ((b[1] >> 1) & 3);
    if (h.Layer == 3) return -1;
    int bi = b[2] >> 4;
    // Index 0 is free format, which states no bitrate to work out the frame length from; 15 lies
    // past the end of the table rows.
    if (bi == 15 || bi == 0) return -1;
    int si = (b[2] >> 2) & 3;
    if (si == 3) return -1;
    h.Bitrate = kBitrates[h.Mpeg1][h.Layer][bi];
    h.SampleRate = kRates[h.Mpeg1][si];
    h.Padding = (b[2] >> 1) & 1;
    // Mode 3 is mono; the three other modes all carry two channels.
    h.Channels = (b[3] & 0xC0) == 0xC0 ? 1 : 2;
    if (h.Layer == 0) {
        h.Samples = 384;
        h.FrameLength = (12000 * h.Bitrate / h.SampleRate + h.Padding) * 4;
    } else if (h.Layer == 1 || h.Mpeg1) {
        h.Samples = 1152;
        // 1152 samples / 8 bits = 144, times 1000 for kbit. 128 kbit/s at 44100 Hz gives 417
        // bytes, or 418 with padding.
        h.FrameLength = 144000 * h.Bitrate / h.SampleRate + h.Padding;
    } else {
        // MPEG-2 Layer III frames carry half the samples, so the factor is halved too: 64 kbit/s
        // at 22050 Hz gives 208 bytes.
        h.Samples = 576;
        h.FrameLength = 72000 * h.Bitrate / h.SampleRate + h.Padding;
    }
    *out = h;
    return 0;
}

int ScanMp3(const StreamSource* s, Mp3Layout* out) {
    std::memset(out, 0, sizeof *out);
    int64_t size = SrcSize(s);
    // Sources past 2 GB are refused because the layout stores its offsets as ints.
    if (size <= 0 || size > 0x7fffffff || SourceSeek(s, 0, 0) != 0) return -1;
    unsigned char h[10];
    int64_t tag = 0;
    if (SrcRead(s, h, 3) == 3 && std::memcmp(h, "ID3", 3) == 0 && SrcRead(s, h + 3, 7) == 7) {
        // The tag size is four groups of 7 bits and leaves out the tag's own 10-byte header. Bytes
        // 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the audio starts at 267.
        tag = (int64_t(h[6] & 0x7F) << 21) + ((h[7] & 0x7F) << 14) + ((h[8] & 0x7F) << 7) + (h[9] & 0x7F) + 10;
        // A version 4 tag with the footer flag set has another 10 bytes behind it.
        if (h[3] == 4 && (h[5] & 0x10)) tag += 10;
    }
    int64_t limit = size;
    if (size > 128) {
        unsigned char t[3];
        if (SourceSeek(s, size - 128, 0) == 0 && SrcRead(s, t, 3) == 3 && std::memcmp(t, "TAG", 3) == 0)
            limit = size - 128;
    }
    out->TagLength = int(tag > limit ? limit : tag);
    out->Limit = int(limit);
    if (tag >= limit || SourceSeek(s, tag, 0) != 0) return -1;

    // Reads through a small window so that the byte-wise sync search stays cheap.
    unsigned char win[4096];
    int64_t winStart = tag;
    int winLen = 0;
    // On a miss the window is reloaded from the wanted offset, so a forward scan reads the source
    // about once per 4096 bytes. False at the limit or when nothing can be read; winLen starts at
    // 0, so the first call loads.
    auto byteAt = [&](int64_t at, int* v) -> bool {
        if (at >= limit) return false;
        if (at < winStart || at >= winStart + winLen) {
            if (SourceSeek(s, at, 0) != 0) return false;
            int64_t want = limit - at < int64_t(sizeof win) ? limit - at : int64_t(sizeof win);
            winLen = SrcRead(s, win, int(want));
            winStart = at;
            if (winLen <= 0) return false;
        }
        *v = win[at - winStart];
        return true;
    };

    int64_t at = tag;
    int64_t dataEnd = -1;
    for (;;) {
        int b0, b1;
        if (!byteAt(at, &b0)) break;
        // Bytes that cannot start a frame are stepped over one at a time, before the first frame
        // and between frames alike, so padding does not end the scan.
        if (b0 != 0xFF) {
            at++;
            continue;
        }
        if (!byteAt(at + 1, &b1)) break;
        if (b1 < 0xF0) {
            at++;
            continue;
        }
        unsigned char fh[4] = {0xFF, uint8_t(b1), 0, 0};
        int b2, b3;
        // A header cut off by the limit ends the scan; the frames found so far still count.
        if (!byteAt(at + 2, &b2) || !byteAt(at + 3, &b3)) break;
        fh[2] = uint8_t(b2);
        fh[3] = uint8_t(b3);
        Mp3FrameHeader f;
        // A length of 0 has to stop the loop, because the offset would no longer move.
        if (ParseMp3FrameHeader(fh, &f) != 0 || f.FrameLength == 0) {
            // Junk behind the frames ends the data; a file that starts with it is no MP3.
            if (out->FrameCount == 0) return -1;
            break;
        }
        if (out->FrameCount == 0) {
            out->DataPos = int(at);
            out->First = f;
        }
        out->FrameCount++;
        out->TotalSamples += f.Samples;
        int64_t end = at + f.FrameLength;
        // A last frame that runs past the limit is counted with all its samples, but the data is
        // cut to the bytes that exist.
        if (end >= limit) {
            dataEnd = limit;
            break;
        }
        // Follows the last accepted frame, so junk found after it stays outside the data.
        dataEnd = end;
        at = end;
    }
    if (out->FrameCount == 0) return -1;
    out->DataEnd = int(dataEnd);
    return 0;
}

// ---- the converter --------------------------------------------------------------------
int SoundConverterSetup(SoundConverter* c, const StreamSource* source, int disableMask, int oggBytesPerSample,
                        int oggMultiplexReader) {
    // Wipes the converter without releasing anything, so one that is still open must be closed
    // before it is set up again.
    std::memset(c, 0, sizeof *c);
    c->OggBytesPerSample = oggBytesPerSample;
    c->OggMultiplexReader = oggMultiplexReader;
    c->Source = *source;
    SourceSeek(&c->Source, 0, 0);
    int ok = -1;
    for (const SoundDecoder& d : kSoundDecoders) {
        // A mask of SOUND_DECODER_WAV | SOUND_DECODER_MP3_ACM, 1 + 8 = 9, leaves the ACM WAV, Ogg
        // and filter decoders to be tried.
        if ((disableMask & d.DisableBit) || (d.NeedsAcm && !g_acmReady)) continue;
        ok = d.Setup(c);
        if (ok == 0) break;
        SourceSeek(&c->Source, 0, 0);
    }
    if (ok != 0) {
        if (c->FloatBuffer) KR_FREE(c->FloatBuffer);
        c->FloatBuffer = nullptr;
        return -1;
    }
    c->OutputBuffer = static_cast<unsigned char*>(KR_ALLOC(size_t(c->OutputBufferSize > 0 ? c->OutputBufferSize : 1)));
    if (!c->OutputBuffer) {
        // SoundConverterClose refuses a converter that is not initialized, so the flag is set
        // first to let it release what the decoder made.
        c->Initialized = 1;
        SoundConverterClose(c);
        return -1;
    }
    c->Fill = c->Consumed = c->Position = 0;
    c->EndOfData = 0;
    c->Initialized = 1;
    return 0;
}

const K_WAVEFORMATEX* SoundConverterGetFormat(const SoundConverter* c) { return &c->OutputFormat; }

int SoundConverterRead(SoundConverter* c, void* buffer, int bytes) {
    if (!c->Initialized) return -1;
    // Once the end has been met, reads return 0 until a seek clears the flag.
    if (c->EndOfData || bytes <= 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    int done = 0;
    while (done < bytes) {
        // Fill counts the undelivered bytes in OutputBuffer and Consumed is where they start;
        // Position is the output offset of the next byte to deliver. A read of 5000 bytes with
        // 4096 buffered copies 4096, refills and copies 904 more.
        if (c->Fill == 0) {
            c->Consumed = 0;
            c->Fill = Refill(c);
            if (c->Fill <= 0) {
                c->Fill = 0;
                c->EndOfData = 1;
                // What was copied before the end is still handed over; the next call returns 0.
                return done;
            }
        }
        int n = c->Fill < bytes - done ? c->Fill : bytes - done;
        std::memcpy(out + done, c->OutputBuffer + c->Consumed, size_t(n));
        c->Fill -= n;
        c->Consumed += n;
        c->Position += n;
        done += n;
    }
    return done;
}

int SoundConverterSeek(SoundConverter* c, int frame) {
    if (!c->Initialized || frame < 0) return -1;
    int64_t target64 = int64_t(frame) * c->OutputFormat.nBlockAlign;
    if (target64 > 0x7fffffff) return -1;
    int target = int(target64);
    int distance = target - c->Position;
    // Targets within 15 bytes of the current position count as reached and nothing moves. With
    // 4-byte frames that is up to 3 frames either way.
    if (distance >= -15 && distance <= 15) return 0;
    switch (c->Method) {
        case SoundReadMethod::WavPcm: {
            // Float data sits at twice the output's byte offset.
            int64_t source = c->FloatBuffer ? int64_t(target) * 2 : target;
            if (SourceSeek(&c->Source, c->DataPos + source, 0) != 0) return -1;
            // The buffered output belongs to the old position, so it is dropped and the next read
            // refills from the new one.
            c->Fill = c->Consumed = 0;
            c->Position = target;
            break;
        }
        case SoundReadMethod::Acm: {
            // Codec streams run forward only, so going back means decoding again from the first
            // byte.
            if (target < c->Position) {
                // Start over from the data start with the spare stream, which is ready there.
                const SoundAcmApi* acm = Acm();
                acm->Close(c->Active.Stream);
                c->Active.Stream = c->Spare.Stream;
                c->Active.SourceOffset = 0;
                // A fresh spare is opened for the next backward seek. If that fails, the next one
                // finds no stream to switch to and reports the end of data and -1.
                c->Spare.Stream = acm->Open(c->SourceFormatBlock, &c->OutputFormat);
                c->Position = c->Consumed = 0;
                c->Fill = 0;
                if (!c->Active.Stream) {
                    c->EndOfData = 1;
                    return -1;
                }
            }
            c->EndOfData = 0;
            // Decodes and drops whole pieces until one holds the target. From position 1000 with
            // 3000 bytes buffered, a target of 9000 drops up to 4000; with 4096-byte refills it
            // drops one more, to 8096, and then skips 904 into the next.
            while (target > c->Position + c->Fill) {
                c->Position += c->Fill;
                c->Consumed = 0;
                c->Fill = RefillAcm(c);
                if (c->Fill <= 0) {
                    c->Fill = 0;
                    // A target past the end is not an error: the position rests at the decoded
                    // length and reads return 0.
                    c->EndOfData = 1;
                    return 0;
                }
            }
            int skip = target - c->Position;
            c->Consumed += skip;
            c->Fill -= skip;
            c->Position = target;
            return 0;
        }
        case SoundReadMethod::OggVorbis:
            // The reader seeks in sample frames, so it gets the frame and not the byte target.
            if (OggVorbisSeek(c->Ogg, frame) != 0) return -1;
            c->Fill = c->Consumed = 0;
            c->Position = target;
            break;
        case SoundReadMethod::PreDecodedPcm:
            // Held to the end of the sound, where the next refill finds nothing left.
            c->ReadOffset = target < c->PcmSize ? target : c->PcmSize;
            c->Fill = c->Consumed = 0;
            c->Position = c->ReadOffset;
            break;
        default: return -1;
    }
    c->EndOfData = 0;
    return 0;
}

int SoundConverterTotalBytes(SoundConverter* c) {
    switch (c->Method) {
        case SoundReadMethod::WavPcm:
            // Halved for 16-bit output and rounded down to whole frames: 1004 bytes of stereo
            // float give 502, then 125 frames, then 500 bytes.
            if (c->FloatBuffer) return c->DataSize / 2 / c->OutputFormat.nBlockAlign * c->OutputFormat.nBlockAlign;
            return c->DataSize;
        case SoundReadMethod::Acm: {
            if (c->TotalSamples >= 0) {
                int64_t t = int64_t(c->TotalSamples) * c->OutputFormat.nBlockAlign;
                return t > 0x7fffffff ? -1 : int(t);
            }
            return Acm()->OutputSize(c->Active.Stream, c->DataSize);
        }
        case SoundReadMethod::OggVorbis: {
            int64_t t = OggVorbisTotalFrames(c->Ogg) * c->OutputFormat.nChannels * c->BytesPerSample;
            return t < 0 || t > 0x7fffffff ? -1 : int(t);
        }
        case SoundReadMethod::PreDecodedPcm: return c->PcmSize;
        default: return 0;
    }
}

int SoundConverterTotalIsExact(const SoundConverter* c) {
    // ACM is left out even when the MP3 scan supplied the sample count, because the codec may
    // deliver a different amount.
    return c->Method == SoundReadMethod::WavPcm || c->Method == SoundReadMethod::OggVorbis ||
                   c->Method == SoundReadMethod::PreDecodedPcm
               ? 1
               : 0;
}

int SoundConverterConvertAll(SoundConverter* c, K_WAVEFORMATEX* format, void** pcm, int* size) {
    // Sizes the block and also caps the read, so output beyond a codec's estimate is not
    // collected.
    int total = SoundConverterTotalBytes(c);
    if (total <= 0) return -1;
    auto* block = static_cast<unsigned char*>(KR_ALLOC(size_t(total)));
    if (!block) return -1;
    SoundConverterSeek(c, 0);
    int got;
    if (c->Method == SoundReadMethod::WavPcm && !c->FloatBuffer) {
        // Sought directly because SoundConverterSeek may have left the source where it was when
        // the position was already within 15 bytes of the start.
        SourceSeek(&c->Source, c->DataPos, 0);
        // Plain PCM needs no conversion, so it is read straight into the caller's block and
        // OutputBuffer is bypassed.
        got = SrcRead(&c->Source, block, total);
        // Reading through the converter afterwards continues behind the whole data.
        c->Fill = c->Consumed = 0;
        c->Position = got;
    } else {
        got = SoundConverterRead(c, block, total);
    }
    // Frames only: a torn last frame would play as noise.
    got -= got % (c->OutputFormat.nBlockAlign ? c->OutputFormat.nBlockAlign : 1);
    if (got <= 0) {
        KR_FREE(block);
        return -1;
    }
    *format = c->OutputFormat;
    *pcm = block;
    *size = got;
    return 0;
}

int SoundConverterClose(SoundConverter* c) {
    // A second close, or one after a failed setup, returns -1 and touches nothing.
    if (!c->Initialized) return -1;
    if (c->OutputBuffer) KR_FREE(c->OutputBuffer);
    c->OutputBuffer = nullptr;
    if (c->FloatBuffer) KR_FREE(c->FloatBuffer);
    c->FloatBuffer = nullptr;
    FreeAcmState(c);
    if (c->Pcm) KR_FREE(c->Pcm);
    c->Pcm = nullptr;
    // Opened, not the pointer, decides whether there is a reader to clear.
    if (c->Opened) {
        OggVorbisClear(c->Ogg);
        c->Ogg = nullptr;
        c->Opened = 0;
    }
    c->Initialized = 0;
    return 0;
}

}  // namespace Korin

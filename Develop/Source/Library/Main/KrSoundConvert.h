// KrSoundConvert.h - turns a sound file read through a StreamSource into PCM.
//
// Decoders are records in a table (KrSoundConvert.cpp), tried in its order as the disable
// mask lets them: plain WAV (PCM or 32-bit float), WAV through the Audio Compression
// Manager, Ogg Vorbis (KrUseCLibOgg), MP3 through ACM, and last compressed audio decoded
// whole at setup through the platform's media framework (MovieBackend). The converter
// reports the PCM format, delivers PCM piece by piece, seeks by sample frame, tells the
// total length and converts a whole file at once. It never closes its source.
// The RIFF chunk walk and the MP3 frame scanner are exposed for tests and fuzzing.
#pragma once

#include "KrFile.h"
#include "KrSoundDevice.h"

#include <cstdint>

namespace Korin {

enum : int {
    SOUND_DECODER_WAV = 1,
    SOUND_DECODER_WAV_ACM = 2,
    SOUND_DECODER_OGG = 4,
    SOUND_DECODER_MP3_ACM = 8,
    SOUND_DECODER_MP3_FILTER = 16,
};

enum class SoundReadMethod : int { WavPcm = 0, Acm = 1, OggVorbis = 2, PreDecodedPcm = 3 };

// One ACM conversion stream and what it has consumed.
struct SoundAcmStream {
    void* Stream;  // the platform's HACMSTREAM, null when closed
    int SourceOffset;
};

struct OggVorbisReader;

struct SoundConverter {
    int Initialized;
    int EndOfData;
    SoundReadMethod Method;
    StreamSource Source;
    int DataPos;
    int DataSize;
    K_WAVEFORMATEX OutputFormat;

    // WavPcm
    unsigned char* FloatBuffer;
    int FloatBufferSize;

    // Acm
    unsigned char* SourceFormatBlock;
    unsigned char* SourceData;
    int SourceDataSize;
    int TotalSamples;
    SoundAcmStream Active;
    SoundAcmStream Spare;

    // OggVorbis
    int Opened;
    OggVorbisReader* Ogg;
    int BytesPerSample;

    // PreDecodedPcm: the whole sound, decoded at setup
    unsigned char* Pcm;
    int PcmSize;
    int ReadOffset;

    unsigned char* OutputBuffer;
    int OutputBufferSize;
    int Fill;
    int Consumed;
    int Position;
    int OggBytesPerSample;
    int OggMultiplexReader;
};

int InitializeSoundConverter();
int TerminateSoundConverter();
int SoundConverterSetup(SoundConverter* converter, const StreamSource* source, int disableMask, int oggBytesPerSample,
                        int oggMultiplexReader);
const K_WAVEFORMATEX* SoundConverterGetFormat(const SoundConverter* converter);
int SoundConverterRead(SoundConverter* converter, void* buffer, int bytes);
int SoundConverterSeek(SoundConverter* converter, int frame);
int SoundConverterTotalBytes(SoundConverter* converter);
// 1 when SoundConverterTotalBytes is the exact decoded length (plain and float WAV, Ogg
// Vorbis), 0 when it is the codec's estimate (ACM).
int SoundConverterTotalIsExact(const SoundConverter* converter);
// The caller owns *pcm afterwards (KR_FREE).
int SoundConverterConvertAll(SoundConverter* converter, K_WAVEFORMATEX* format, void** pcm, int* size);
int SoundConverterClose(SoundConverter* converter);

// ---- RIFF WAVE layout -----------------------------------------------------------------
struct RiffWaveLayout {
    int FmtChunkPos;
    int FmtChunkSize;
    unsigned char* FmtBody;  // allocated copy of the fmt body (KR_FREE), FmtChunkSize bytes
    int DataPos;
    int DataSize;
};
// Walks "RIFF" "WAVE" ["bext"] "fmt " ... "data" from offset 0. 0 or -1 (nothing left
// allocated). A data size that runs past the end of the source is cut to what is there.
int ParseRiffWave(const StreamSource* source, RiffWaveLayout* out);

// ---- MP3 frames -----------------------------------------------------------------------
struct Mp3FrameHeader {
    int Mpeg1;       // 1 for MPEG-1, 0 for MPEG-2
    int Layer;       // 0 Layer I, 1 Layer II, 2 Layer III
    int Bitrate;     // kbit/s
    int SampleRate;  // Hz
    int Padding;
    int Channels;
    int Samples;      // per frame
    int FrameLength;  // bytes
};
// 0 or -1 (no sync, reserved layer, bitrate or rate index, free format).
int ParseMp3FrameHeader(const unsigned char bytes[4], Mp3FrameHeader* out);

struct Mp3Layout {
    int TagLength;   // ID3v2 tag at the start, 0 when absent
    int Limit;       // end of the scanned area (a trailing 128-byte "TAG" is left out)
    int DataPos;     // first frame
    int DataEnd;     // end of the last frame (never past Limit)
    int TotalSamples;
    int FrameCount;
    Mp3FrameHeader First;
};
int ScanMp3(const StreamSource* source, Mp3Layout* out);

// ---- ACM, behind the platform's msacm32 (Windows/KrSoundAcm.cpp; absent on hosts) ----
struct SoundAcmApi {
    int (*Load)();      // loads msacm32.dll and its entry points; 0 or -1
    void (*Unload)();
    int (*MaxFormatSize)();  // ACM_METRIC_MAX_SIZE_FORMAT, or -1
    int (*SuggestPcm)(const void* sourceFormat, K_WAVEFORMATEX* pcm);  // 0 or -1
    void* (*Open)(const void* sourceFormat, const K_WAVEFORMATEX* pcm);  // null on failure
    void (*Close)(void* stream);
    // One conversion with the block-align flag; -1 when preparing failed.
    int (*Convert)(void* stream, const void* source, int sourceBytes, void* dest, int destBytes, int* sourceUsed,
                   int* destUsed);
    int (*OutputSize)(void* stream, int sourceBytes);  // -1 on failure
};
const SoundAcmApi* PlatformSoundAcm();
// Replaces the platform ACM (null: back to it); for tests of the ACM read path.
void SetSoundAcmApiForTest(const SoundAcmApi* api);

}  // namespace Korin

// KrSound.h - the sound system's records and its calls for the rest of the library.
//
// KrSound.cpp owns the global SoundSystem, the sound handle type (3) with its record,
// loading, playing, pausing, the handles' settings, the periodic service and the sound
// thread. KrSoundStream.cpp owns the stream part of a handle: sources, the one-second
// ring and its refills. Both play through the buffer layer (KrSoundBuffer.h); neither
// touches the platform: the back end behind KrSoundDevice.h does.
#pragma once

#include "Korin.h"
#include "KrFile.h"
#include "KrHandle.h"
#include "KrSoundBuffer.h"
#include "KrSoundConvert.h"
#include "KrThread.h"

#include <cstdint>

namespace Korin {

constexpr int kSoundMaxBuffers = 10;
constexpr int kSoundMaxSources = 3;
constexpr int kSoundWholeDecodeSeconds = 180;
constexpr int kStreamNotFilled = -800;

struct SoundListNode {
    SoundListNode* Prev;
    SoundListNode* Next;
    struct SoundHandle* Owner;
};

struct StreamSoundSource {
    int8_t LoopCount;
    int Type;  // SoundDataType::MemoryCompressed or FileStream
    unsigned char* Image;
    int ImageSize;
    StreamSource Stream;            // memory stream over Image (type 2)
    MemoryBlockStream* OwnMemory;   // that memory stream
    int LoopStartSample;
    SoundConverter Converter;
};

struct StreamSoundPart {
    int PlayType;
    int StreamBufferBytes;
    int WritePos;
    int LimitPos;
    StreamSoundSource Sources[kSoundMaxSources];
    int SourceCount;
    uint8_t SourceOwnsStream[kSoundMaxSources];
    int CurrentSource;
    int PlayedCount;
    int SourceReadBytes;
    int TotalSamples;
    int PlayedBytes;
    int LastPlayCursor;
    uint8_t Active;
    uint8_t EndReached;
    int EndWritePos;
    int EndPlayCursor;
    uint8_t LoopJumpPending;
    int LoopJumpBytes;
    int LoopWritePos;
    uint8_t AllSourcesDone;
    SoundListNode Node;
};

enum class SoundKind : int { Normal = 0, Stream = 1 };

struct SoundHandle {
    HandleRecordHeader Header;
    int BufferCount;
    int Paused[kSoundMaxBuffers];
    int PausedWhilePlaying[kSoundMaxBuffers];
    SoundBuffer Buffers[kSoundMaxBuffers];
    K_WAVEFORMATEX Format;
    SoundKind Kind;
    StreamSoundPart Stream;
    int PcmSize;
    void* Pcm;
    int* PcmRefCount;
    int CurrentBuffer;
    int Volume[8];
    int Pan;
    int Frequency;
};

// One locked write region of a ring.
struct FillCursor {
    int LockOffset;
    unsigned char* Part1;
    unsigned char* Part2;
    int Size1, Size2;
    int Written1, Written2;
    int Left1, Left2;
};

struct SoundSystemState {
    bool Initialized;
    bool UseDirectSound;
    bool ForceDirectSound;  // setting: skip the pulled device
    uint32_t OutputChannelMask;
    int OutputChannels;
    int OutputSampleRate;
    SoundCreateSettings CreateSettings;
    SoundListNode StreamList;  // sentinel
    LibraryThread SoundThread;
    int HasSoundThread;
    volatile int SoundThreadState;  // 0 running, 1 stop requested, 2 stopped
    TrackedCriticalSection SoundLock;
};

extern SoundSystemState SoundSystem;

// ---- calls for the lifecycle, the window and the movie player --------------------------
int InitializeSoundSystem();
int TerminateSoundSystem();
int PauseAllSounds(int pause);
// The pump's share of the periodic work: refills the streams unless the sound thread
// is running (then it returns at once).
int ServiceSound();
int LoadSoundHandleFromMemory(const SoundCreateSettings& settings, int handle, const void* image, int size,
                              int bufferCount);
// Forces the sound thread on (1), off (0) or by processor count (-1) at the next start-up.
void SetSoundThreadModeForTest(int mode);
// The record of a valid, not loading, type-3 handle; null otherwise.
SoundHandle* GetSoundHandleRecord(int handle);
// Where the next play that is not from the top starts, in sample frames (the movie
// player's seeks); the sound is stopped. 0 or -1.
int SetSoundHandleCurrentSample(int handle, int frame);

// ---- stream sounds (KrSoundStream.cpp) ------------------------------------------------
int StreamBufferBytesFor(const K_WAVEFORMATEX& format);
int AddStreamSource(const SoundCreateSettings& settings, const StreamSource* stream, int loopCount, SoundHandle* sound,
                    int type);
int AddStreamSourceFile(const SoundCreateSettings& settings, const char* path, int loopCount, SoundHandle* sound,
                        int type);
int AddStreamSourceMemory(const SoundCreateSettings& settings, const void* image, int size, int loopCount,
                          SoundHandle* sound, int type);
void PrepareStreamSound(SoundHandle* sound);
int PlayStreamSound(SoundHandle* sound, int playType, int fromTop);
int StopStreamSound(SoundHandle* sound);
// Stops a one-source stream and makes its next play (not from the top) start at the
// sample frame. 0, or -1 for other sounds.
int SeekStreamSound(SoundHandle* sound, int frame);
int CheckStreamSound(SoundHandle* sound);
int GetStreamSoundCurrentTime(SoundHandle* sound);
int ServiceStreamSound(SoundHandle* sound);
void ReleaseStreamSound(SoundHandle* sound);
// Played-bytes accounting at play position p (ring bytes).
void AccountStreamPlayed(SoundHandle* sound, int p);

// Shared by both files: pushes the handle's volumes, pan and frequency to a buffer; -1
// when the device refused one of them.
int PushSoundSettings(SoundHandle* sound, SoundBuffer* buffer);
void StreamListInsert(SoundHandle* sound);
void StreamListRemove(SoundHandle* sound);

}  // namespace Korin

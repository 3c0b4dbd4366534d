// KrSound.h - the sound system's records and its calls for the rest of the library.
//
// KrSound.cpp owns the global SoundSystem, the sound handle type (3) with its record,
// the buffer layer over the two kinds of device buffers (KrSoundDevice.h), loading,
// playing, pausing, the periodic service and the sound thread. KrSoundStream.cpp owns
// the stream part of a handle: sources, the one-second ring and its refills. Neither
// touches the platform: the back end behind KrSoundDevice.h does.
#pragma once

#include "Korin.h"
#include "KrFile.h"
#include "KrHandle.h"
#include "KrSoundConvert.h"
#include "KrSoundDevice.h"
#include "KrThread.h"

#include <cstdint>

namespace Korin {

constexpr int kSoundMaxBuffers = 10;
constexpr int kSoundMaxSources = 3;
constexpr int kSoundWholeDecodeSeconds = 180;
constexpr int kStreamNotFilled = -800;

struct SharedWaveData {
    void* Data;        // 16-byte aligned
    void* StereoData;  // 16-byte aligned, or null
    int Size;
    int RefCount;
};

struct SoundBuffer {
    int Valid;
    void* Device;    // the platform voice or buffer (back end's)
    void* Callback;  // the pulled voice's callback object (back end's)
    int Pan;
    int Volume[8];
    int Frequency;  // -1: the data's own rate
    int SampleCount;
    K_WAVEFORMATEX Format;
    SharedWaveData* Wave;
    volatile int Playing;
    volatile int Position;
    volatile int SubmitPosition;
    int Loop;
    int VoiceChannels;
    uint32_t CreateFlags;  // for copies of a pushed buffer
};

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
    const SoundBackEnd* BackEnd;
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

// ---- the buffer layer -----------------------------------------------------------------
int SoundBufferCreate(SoundBuffer* buffer, const K_DSBUFFERDESC* desc, const SoundBuffer* source);
int SoundBufferRelease(SoundBuffer* buffer);
int SoundBufferPlay(SoundBuffer* buffer, int loop);
int SoundBufferStop(SoundBuffer* buffer);
int SoundBufferIsPlaying(SoundBuffer* buffer, int* playing);
int SoundBufferLock(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** part1, uint32_t* size1, void** part2,
                    uint32_t* size2);
int SoundBufferUnlock(SoundBuffer* buffer, void* part1, uint32_t size1, void* part2, uint32_t size2);
int SoundBufferGetPosition(SoundBuffer* buffer, uint32_t* play, uint32_t* write);
int SoundBufferSetPosition(SoundBuffer* buffer, uint32_t bytes);
int SoundBufferSetFrequency(SoundBuffer* buffer, uint32_t hz);
int SoundBufferSetPan(SoundBuffer* buffer, int pan);
int SoundBufferSetVolume(SoundBuffer* buffer, int volume, int channel);
int SoundBufferRefreshVolume(SoundBuffer* buffer);

// The pushed device's volume and pan for a channel pair (exposed for tests).
void DirectSoundVolumePan(int volumeLeft, int volumeRight, int pan, int* volume, int* outPan);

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
int CheckStreamSound(SoundHandle* sound);
int GetStreamSoundCurrentTime(SoundHandle* sound);
int ServiceStreamSound(SoundHandle* sound);
void ReleaseStreamSound(SoundHandle* sound);
// Played-bytes accounting at play position p (ring bytes).
void AccountStreamPlayed(SoundHandle* sound, int p);

// Shared by both files: pushes the handle's volumes, pan and frequency to a buffer.
void PushSoundSettings(SoundHandle* sound, SoundBuffer* buffer);
void StreamListInsert(SoundHandle* sound);
void StreamListRemove(SoundHandle* sound);

}  // namespace Korin

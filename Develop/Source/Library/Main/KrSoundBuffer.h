// KrSoundBuffer.h - the buffer layer: one playable copy of a sound's data on the device.
//
// Everything above it (KrSound.cpp, KrSoundStream.cpp) is written once against these
// calls. Each kind of device buffer is one half with its own operations table:
// KrSoundBufferPulled.cpp (XAudio2 voices fed from the shared data block in pieces of
// 1/60 s of playing time, kept a few pieces ahead) and KrSoundBufferPushed.cpp (DirectSound buffers that
// hold their own bytes). KrSoundBuffer.cpp checks the arguments, keeps the fields both
// halves share and calls through the half of the device that opened.
#pragma once

#include "KrSoundDevice.h"

#include <cstdint>

namespace Korin {

struct SharedWaveData {
    void* Data;        // 16-byte aligned
    void* StereoData;  // 16-byte aligned, or null
    int Size;
    int RefCount;
};

// Pieces a pulled voice may have queued at once (XAudio2 takes 64).
constexpr int kPulledMaxQueuedPieces = 56;
// Pieces a pulled voice is kept ahead by, so that a device that comes for its data late
// (a busy machine) never runs dry: most of a second where all the data is in memory,
// less for a ring that is written while it plays (which also stops at a quarter of its
// length ahead).
constexpr int kPulledLeadPieces = 48;
constexpr int kPulledRingLeadPieces = 8;

struct SoundBuffer {
    int Valid;
    void* Device;    // the platform voice or buffer (back end's)
    void* Callback;  // the pulled voice's callback object (back end's)
    int Pan;
    int Volume[8];
    int Frequency;  // -1: the data's own rate
    int SampleCount;
    K_WAVEFORMATEX Format;
    uint32_t CreateFlags;  // the pushed description's flags (copies get the same)

    // ---- pulled voices only ----
    SharedWaveData* Wave;
    volatile int Playing;
    volatile int Position;        // frames: the end of the last piece played
    volatile int SubmitPosition;  // frames: where the next piece starts
    int Loop;
    int VoiceChannels;
    float MaxFrequencyRatio;
    float FrequencyRatio;  // the one last set (pieces grow with it)
    // The queued pieces: numbered from 1 on; piece n ends at frame PieceEnd[n % max].
    volatile uint32_t NextPiece;      // number of the next piece to submit
    volatile uint32_t LastEndedPiece; // the last piece played (or flushed away)
    volatile uint32_t FirstLivePiece; // pieces numbered below it were flushed
    int PieceEnd[kPulledMaxQueuedPieces];
};

// One half of the buffer layer. The shared checks and fields are done by the caller
// (KrSoundBuffer.cpp); each entry only does its own kind's part.
struct SoundBufferOps {
    // Makes the device side of b (Format, SampleCount and CreateFlags are set; source is
    // a valid buffer of the same half to copy, or null). 0 or -1 with nothing left made.
    int (*Create)(SoundBuffer* b, uint32_t bytes, const SoundBuffer* source);
    void (*Release)(SoundBuffer* b);
    int (*Play)(SoundBuffer* b, int loop);
    int (*Stop)(SoundBuffer* b);
    int (*IsPlaying)(SoundBuffer* b, int* playing);
    int (*Lock)(SoundBuffer* b, uint32_t offset, uint32_t bytes, void** part1, uint32_t* size1, void** part2,
                uint32_t* size2);
    int (*Unlock)(SoundBuffer* b, void* part1, uint32_t size1, void* part2, uint32_t size2);
    int (*GetPosition)(SoundBuffer* b, uint32_t* play, uint32_t* write);
    int (*SetPosition)(SoundBuffer* b, uint32_t bytes);
    // hz 0: the data's own rate. -1 when the device cannot play at that rate.
    int (*SetFrequency)(SoundBuffer* b, uint32_t hz);
    // Sends Volume[] and Pan to the device.
    int (*RefreshVolume)(SoundBuffer* b);
};

extern const SoundBufferOps kPulledSoundBufferOps;
extern const SoundBufferOps kPushedSoundBufferOps;

// The table the halves talk to and the half in use, taken up by InitializeSoundSystem.
const SoundBackend& SoundBackendInUse();
void BindSoundBuffers(const SoundBackend* backend, bool pushed);
// Binds the test table (or the platform's) without starting the sound system, for
// programs that exercise buffers alone.
void SelectSoundBuffersForTest(bool pushed);
// The table the next start-up takes up: the test's, else the platform's.
const SoundBackend* SoundBackendForStartup();

// The rates SetSoundHandleFrequency accepts (besides 0, the data's own).
constexpr int kSoundMinFrequency = 100;
constexpr int kSoundMaxFrequency = 200000;

// All return 0 on success and -1 on failure; all fail on a buffer whose Valid is 0,
// except SoundBufferCreate, which fails on one whose Valid is 1.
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

}  // namespace Korin

// KrSoundDevice.h - the seam between the neutral sound core and its output back ends.
//
// The core (KrSound.cpp) owns every sound record and all the arithmetic: the feeding of
// pulled voices in 1/60 s chunks, the stereo copy of mono data, both volume/pan
// formulas, the stream ring. A back end only moves bytes and settings to the platform.
// Two kinds of buffers exist, and the core picks one by SoundSystem.UseDirectSound:
//   - pulled voices (XAudio2): the device asks for data; the back end calls
//     SoundBufferFeed from its processing-pass callback and SoundBufferOnBufferEnd when a
//     submitted piece has been consumed;
//   - pushed buffers (DirectSound): the device owns the bytes; the core locks, writes and
//     asks for positions.
// Windows/KrSoundXAudio2.cpp and Windows/KrSoundDirectSound.cpp fill one table between
// them (Windows/KrSoundWindows.cpp); host builds have no device unless a test installs
// its own table with SetSoundBackEnd.
#pragma once

#include <cstdint>

namespace Korin {

// The platform's WAVEFORMATEX, 18 bytes.
#pragma pack(push, 2)
struct K_WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(K_WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

// The fields of DSBUFFERDESC the core fills (dwSize 36 on the 32-bit platform).
struct K_DSBUFFERDESC {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwBufferBytes;
    uint32_t dwReserved;
    K_WAVEFORMATEX* lpwfxFormat;
    unsigned char guid3DAlgorithm[16];
};

enum : uint32_t {
    K_DSBCAPS_PRIMARYBUFFER = 0x1,
    K_DSBCAPS_STATIC = 0x2,
    K_DSBCAPS_CTRLFREQUENCY = 0x20,
    K_DSBCAPS_CTRLPAN = 0x40,
    K_DSBCAPS_CTRLVOLUME = 0x80,
    K_DSBCAPS_GLOBALFOCUS = 0x8000,
    K_DSBCAPS_GETCURRENTPOSITION2 = 0x10000,
    K_DSBSTATUS_PLAYING = 0x1,
};

struct SoundBuffer;

// Facts a back end reports when its device opened.
struct SoundDeviceInfo {
    uint32_t OutputChannelMask;
    int OutputChannels;
};

struct SoundBackEnd {
    // ---- device: each writes its own start-up and shutdown log lines ----
    // Tries the pulled device (XAudio2 2.8, then 2.7/2.6 through COM); 0 or -1 with
    // everything it made released.
    int (*OpenPulled)(int sampleRate, SoundDeviceInfo* info);
    void (*ClosePulled)();
    // Opens the pushed device (DirectSound) with its silent buffer and capability lines.
    int (*OpenPushed)();
    void (*ClosePushed)();

    // ---- pulled voices; Device and Callback of the buffer belong to the back end ----
    int (*VoiceCreate)(SoundBuffer* buffer, const K_WAVEFORMATEX* voiceFormat);
    void (*VoiceDestroy)(SoundBuffer* buffer);
    int (*VoiceStart)(SoundBuffer* buffer);
    int (*VoiceStop)(SoundBuffer* buffer);
    int (*VoiceSubmit)(SoundBuffer* buffer, const void* data, uint32_t bytes);
    int (*VoiceFlush)(SoundBuffer* buffer);
    int (*VoiceSetFrequencyRatio)(SoundBuffer* buffer, float ratio);
    int (*VoiceSetChannelVolumes)(SoundBuffer* buffer, int channels, const float* levels);

    // ---- pushed buffers: each returns 0 or -1 (the platform call failed) ----
    int (*BufferCreate)(SoundBuffer* buffer, const K_DSBUFFERDESC* desc);
    void (*BufferRelease)(SoundBuffer* buffer);
    int (*BufferPlay)(SoundBuffer* buffer, int loop);
    int (*BufferStop)(SoundBuffer* buffer);
    int (*BufferGetStatus)(SoundBuffer* buffer, uint32_t* status);
    int (*BufferLock)(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** part1, uint32_t* size1, void** part2,
                      uint32_t* size2);
    int (*BufferUnlock)(SoundBuffer* buffer, void* part1, uint32_t size1, void* part2, uint32_t size2);
    int (*BufferGetPosition)(SoundBuffer* buffer, uint32_t* play, uint32_t* write);
    int (*BufferSetPosition)(SoundBuffer* buffer, uint32_t bytes);
    int (*BufferSetVolume)(SoundBuffer* buffer, int volume);
    int (*BufferSetPan)(SoundBuffer* buffer, int pan);
    int (*BufferSetFrequency)(SoundBuffer* buffer, uint32_t hz);
};

// The platform's table (null on hosts without a device).
const SoundBackEnd* PlatformSoundBackEnd();
// Replaces the table used by the next InitializeSoundSystem (null: the platform's).
void SetSoundBackEnd(const SoundBackEnd* table);

// Called by pulled back ends from the device's threads.
void SoundBufferFeed(SoundBuffer* buffer, uint32_t bytesRequired);
void SoundBufferOnBufferEnd(SoundBuffer* buffer);

}  // namespace Korin

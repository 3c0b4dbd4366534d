// KrSoundDevice.h - the seam between the neutral sound core and its output back ends.
//
// The core owns every sound record and all the arithmetic: the feeding of pulled voices
// in 1/60 s pieces, the stereo copy of mono data, both volume/pan formulas, the stream
// ring. A back end only moves bytes and settings to the platform. Its table has two
// halves, one per kind of device buffer, and the core uses the half of the device that
// opened (KrSoundBuffer*.cpp implement the buffer layer over each):
//   - pulled voices (XAudio2): the device asks for data; the back end calls
//     SoundBufferFeed from its processing-pass callback and SoundBufferOnBufferEnd when a
//     submitted piece has been played;
//   - pushed buffers (DirectSound): the device owns the bytes; the core locks, writes and
//     asks for positions.
// Windows/KrSoundXAudio2.cpp and Windows/KrSoundDirectSound.cpp fill one half each
// (Windows/KrSoundWin.cpp); on the host, Posix/KrSoundPosix.cpp gives a table whose
// devices never open, as on a machine without sound. Tests put in their own table.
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

// XAudio2's limits on a source voice's frequency ratio.
constexpr float kPulledMinFrequencyRatio = 1.0f / 1024.0f;
constexpr float kPulledMaxFrequencyRatio = 1024.0f;

struct SoundBuffer;

// Facts a back end reports when its device opened.
struct SoundDeviceInfo {
    uint32_t OutputChannelMask;
    int OutputChannels;
};

// The pulled half (XAudio2). Device, Callback of a buffer belong to the back end.
// Every call but Open and Close returns 0, or -1 when the platform call failed.
struct SoundPulledDevice {
    // Tries XAudio2 2.8, then 2.7/2.6 through COM, writing its own log lines; 0, or -1
    // with everything it made released.
    int (*Open)(int sampleRate, SoundDeviceInfo* info);
    void (*Close)();
    // A source voice of voiceFormat whose frequency ratio can be set up to
    // maxFrequencyRatio, calling back into SoundBufferFeed/SoundBufferOnBufferEnd.
    int (*VoiceCreate)(SoundBuffer* buffer, const K_WAVEFORMATEX* voiceFormat, float maxFrequencyRatio);
    void (*VoiceDestroy)(SoundBuffer* buffer);
    int (*VoiceStart)(SoundBuffer* buffer);
    int (*VoiceStop)(SoundBuffer* buffer);
    // Queues one piece; SoundBufferOnBufferEnd gets context back once it has played.
    int (*VoiceSubmit)(SoundBuffer* buffer, const void* data, uint32_t bytes, void* context);
    // Drops the queued pieces (their ends are still reported, with their contexts).
    int (*VoiceFlush)(SoundBuffer* buffer);
    int (*VoiceSetFrequencyRatio)(SoundBuffer* buffer, float ratio);
    int (*VoiceSetChannelVolumes)(SoundBuffer* buffer, int channels, const float* levels);
};

// The pushed half (DirectSound). Device of a buffer belongs to the back end. Every
// call but Open, Close and BufferRelease returns 0, or -1 when the platform call failed.
struct SoundPushedDevice {
    // Opens DirectSound with its primary and silent buffers and the capability lines.
    int (*Open)();
    void (*Close)();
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

struct SoundBackend {
    SoundPulledDevice Pulled;
    SoundPushedDevice Pushed;
};

// The platform's table: never null.
const SoundBackend* PlatformSoundBackend();
// Replaces the table that the next InitializeSoundSystem (or SelectSoundBuffersForTest)
// takes up; null: the platform's again.
void SetSoundBackendForTest(const SoundBackend* table);

// Called by pulled back ends from the device's threads.
void SoundBufferFeed(SoundBuffer* buffer, uint32_t bytesRequired);
void SoundBufferOnBufferEnd(SoundBuffer* buffer, void* context);

}  // namespace Korin

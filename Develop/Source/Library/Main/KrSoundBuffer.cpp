// KrSoundBuffer.cpp - the buffer layer's shared part: argument checks, the fields every
// buffer keeps whatever its kind, and the calls through the half in use. The halves'
// own work is in KrSoundBufferPulled.cpp and KrSoundBufferPushed.cpp; the platform is
// reached only through the back-end table (KrSoundDevice.h).
#include "KrSoundBuffer.h"

#include <cstring>

namespace Korin {

namespace {

const SoundBackend* g_override = nullptr;
const SoundBackend* g_backend = nullptr;
const SoundBufferOps* g_ops = &kPulledSoundBufferOps;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void SetSoundBackendForTest(const SoundBackend* table) { g_override = table; }

const SoundBackend* SoundBackendForStartup() { return g_override ? g_override : PlatformSoundBackend(); }

const SoundBackend& SoundBackendInUse() { return g_backend ? *g_backend : *SoundBackendForStartup(); }

void BindSoundBuffers(const SoundBackend* backend, bool pushed) {
    g_backend = backend;
    g_ops = pushed ? &kPushedSoundBufferOps : &kPulledSoundBufferOps;
}

void SelectSoundBuffersForTest(bool pushed) { BindSoundBuffers(SoundBackendForStartup(), pushed); }

int SoundBufferCreate(SoundBuffer* b, const K_DSBUFFERDESC* desc, const SoundBuffer* source) {
    if (b->Valid || (!desc && !source) || (source && !source->Valid) || (desc && !desc->lpwfxFormat)) return -1;
    K_WAVEFORMATEX format = source ? source->Format : *desc->lpwfxFormat;
    // The pulled feed steps by bits and channels over a length counted in blocks: the
    // two must describe the same frame, or it reads past the data.
    if (format.wBitsPerSample < 8 || format.wBitsPerSample % 8 != 0 ||
        format.nBlockAlign != format.nChannels * (format.wBitsPerSample / 8) || format.nBlockAlign == 0 ||
        format.nSamplesPerSec == 0)
        return -1;
    uint32_t bytes = source ? uint32_t(source->SampleCount) * source->Format.nBlockAlign : desc->dwBufferBytes;
    if (bytes > 0x7fffffffu) return -1;
    b->Format = format;
    b->CreateFlags = source ? source->CreateFlags : desc->dwFlags;
    b->SampleCount = int(bytes / format.nBlockAlign);
    if (g_ops->Create(b, bytes, source) != 0) return -1;
    b->Playing = 0;
    b->Position = b->SubmitPosition = 0;
    b->Loop = 0;
    if (source) {
        b->Pan = source->Pan;
        std::memcpy(b->Volume, source->Volume, sizeof b->Volume);
        b->Frequency = source->Frequency;
    } else {
        b->Pan = 0;
        std::memset(b->Volume, 0, sizeof b->Volume);
        b->Frequency = -1;
    }
    b->Valid = 1;
    // A copy sounds like its source (play sends the handle's settings again anyway).
    if (source) {
        g_ops->SetFrequency(b, b->Frequency < 0 ? 0 : uint32_t(b->Frequency));
        g_ops->RefreshVolume(b);
    }
    return 0;
}

int SoundBufferRelease(SoundBuffer* b) {
    if (!b->Valid) return -1;
    g_ops->Release(b);
    b->Device = nullptr;
    b->Callback = nullptr;
    b->Valid = 0;
    return 0;
}

int SoundBufferPlay(SoundBuffer* b, int loop) {
    if (!b->Valid) return -1;
    b->Loop = loop;
    return g_ops->Play(b, loop);
}

int SoundBufferStop(SoundBuffer* b) { return b->Valid ? g_ops->Stop(b) : -1; }

int SoundBufferIsPlaying(SoundBuffer* b, int* playing) { return b->Valid ? g_ops->IsPlaying(b, playing) : -1; }

int SoundBufferLock(SoundBuffer* b, uint32_t offset, uint32_t bytes, void** part1, uint32_t* size1, void** part2,
                    uint32_t* size2) {
    return b->Valid ? g_ops->Lock(b, offset, bytes, part1, size1, part2, size2) : -1;
}

int SoundBufferUnlock(SoundBuffer* b, void* part1, uint32_t size1, void* part2, uint32_t size2) {
    return b->Valid ? g_ops->Unlock(b, part1, size1, part2, size2) : -1;
}

int SoundBufferGetPosition(SoundBuffer* b, uint32_t* play, uint32_t* write) {
    if (!b->Valid) return -1;
    uint32_t p = 0, w = 0;
    if (g_ops->GetPosition(b, &p, &w) != 0) return -1;
    if (play) *play = p;
    if (write) *write = w;
    return 0;
}

int SoundBufferSetPosition(SoundBuffer* b, uint32_t bytes) { return b->Valid ? g_ops->SetPosition(b, bytes) : -1; }

int SoundBufferSetFrequency(SoundBuffer* b, uint32_t hz) {
    if (!b->Valid) return -1;
    if (g_ops->SetFrequency(b, hz) != 0) return -1;
    b->Frequency = hz == 0 ? -1 : int(hz);
    return 0;
}

int SoundBufferSetPan(SoundBuffer* b, int pan) {
    if (!b->Valid) return -1;
    b->Pan = Clamp(pan, -10000, 10000);
    return g_ops->RefreshVolume(b);
}

int SoundBufferSetVolume(SoundBuffer* b, int volume, int channel) {
    if (!b->Valid || channel < 0 || channel > 7) return -1;
    b->Volume[channel] = volume;
    return g_ops->RefreshVolume(b);
}

int SoundBufferRefreshVolume(SoundBuffer* b) { return b->Valid ? g_ops->RefreshVolume(b) : -1; }

}  // namespace Korin

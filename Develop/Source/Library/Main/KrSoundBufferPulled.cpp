// KrSoundBufferPulled.cpp - the pulled half of the buffer layer (XAudio2 voices). The
// data lives in a SharedWaveData block that copies of a buffer share (with a stereo copy
// for mono data, since voices are made stereo); a playing voice is fed from it in pieces
// of 1/60 s of playing time (1/60 s of data at the data's own rate or below, more when
// it plays faster) straight from the block, nothing copied at play time. The feed keeps
// pieces queued ahead of what the device has played (kPulledLeadPieces), so that a
// processing pass that comes late still finds data, and the reported position is the end
// of the last piece the device has finished. Platform calls go through the pulled half
// of the back-end table.
#include "KrSoundBuffer.h"

#include "KrBase.h"
#include "KrMemory.h"

#include <cmath>
#include <cstring>

namespace Korin {

namespace {

const SoundPulledDevice& Dev() { return SoundBackendInUse().Pulled; }

// ---- shared wave data -------------------------------------------------------------------
uintptr_t AlignUp16(uintptr_t p) { return (p + 15) & ~uintptr_t(15); }

SharedWaveData* NewWave(uint32_t size, bool stereo) {
    const size_t head = sizeof(SharedWaveData) <= 16 ? 16 : 32;
    size_t bytes = size_t(size) + head + 16;
    if (stereo) {
        // Three times the data on a 32-bit size_t: checked before it can wrap.
        if (size > (SIZE_MAX - 128) / 3) return nullptr;
        bytes += 2 * size_t(size) + 32;
    }
    auto* block = static_cast<unsigned char*>(KR_CALLOC(bytes));
    if (!block) return nullptr;
    auto* w = reinterpret_cast<SharedWaveData*>(block);
    uintptr_t data = AlignUp16(reinterpret_cast<uintptr_t>(block) + head);
    w->Data = reinterpret_cast<void*>(data);
    w->StereoData = stereo ? reinterpret_cast<void*>(AlignUp16(data + size_t(size))) : nullptr;
    w->Size = int(size);
    w->RefCount = 1;
    return w;
}

void DropWave(SharedWaveData* w) {
    if (w && --w->RefCount <= 0) KR_FREE(w);
}

// Copies a written range of mono data into the stereo copy, each sample twice.
void DuplicateToStereo(SoundBuffer* b, const void* part, uint32_t size) {
    SharedWaveData* w = b->Wave;
    if (!w->StereoData || !part || size == 0) return;
    auto* data = static_cast<unsigned char*>(w->Data);
    auto* p = static_cast<const unsigned char*>(part);
    ptrdiff_t offset = p - data;
    if (offset < 0 || offset + ptrdiff_t(size) > w->Size) return;
    int bps = b->Format.wBitsPerSample / 8;
    if (bps < 1) bps = 1;
    auto* out = static_cast<unsigned char*>(w->StereoData) + 2 * offset;
    for (uint32_t i = 0; i + uint32_t(bps) <= size; i += uint32_t(bps)) {
        std::memcpy(out + 2 * i, p + i, size_t(bps));
        std::memcpy(out + 2 * i + bps, p + i, size_t(bps));
    }
}

// Forgets every queued piece: their late end reports are ignored.
void ForgetPieces(SoundBuffer* b) {
    b->FirstLivePiece = b->NextPiece;
    b->LastEndedPiece = b->NextPiece - 1;
}

int QueuedPieces(const SoundBuffer* b) { return int(b->NextPiece - 1 - b->LastEndedPiece); }

// The highest rate a voice of data at rate plays: every rate the handles accept, at
// least twice the data's own, at most the device's largest ratio.
uint64_t MaxFrequency(uint32_t rate) {
    uint64_t hz = kSoundMaxFrequency > 2 * uint64_t(rate) ? uint64_t(kSoundMaxFrequency) : 2 * uint64_t(rate);
    uint64_t cap = uint64_t(rate) * uint64_t(kPulledMaxFrequencyRatio);
    return hz < cap ? hz : cap;
}

// ---- the operations ---------------------------------------------------------------------
int Create(SoundBuffer* b, uint32_t bytes, const SoundBuffer* source) {
    K_WAVEFORMATEX voice = b->Format;
    bool stereo = false;
    if (voice.nChannels == 1) {
        voice.nChannels = 2;
        voice.nBlockAlign = uint16_t(2 * (b->Format.wBitsPerSample / 8));
        voice.nAvgBytesPerSec = voice.nBlockAlign * voice.nSamplesPerSec;
        stereo = true;
    }
    b->VoiceChannels = voice.nChannels;
    // Room for every rate the handles accept (the device's own limit caps it), with a
    // little to spare so that rounding never makes the voice clamp the highest one.
    float ratio = float(MaxFrequency(b->Format.nSamplesPerSec)) / float(b->Format.nSamplesPerSec) * 1.001f;
    b->MaxFrequencyRatio = ratio > kPulledMaxFrequencyRatio ? kPulledMaxFrequencyRatio : ratio;
    if (source) {
        b->Wave = source->Wave;
        b->Wave->RefCount++;
    } else {
        b->Wave = NewWave(bytes, stereo);
        if (!b->Wave) return -1;
    }
    b->FrequencyRatio = 1.0f;
    b->NextPiece = 1;
    ForgetPieces(b);
    if (Dev().VoiceCreate(b, &voice, b->MaxFrequencyRatio) != 0) {
        DropWave(b->Wave);
        b->Wave = nullptr;
        return -1;
    }
    return 0;
}

void Release(SoundBuffer* b) {
    Dev().VoiceDestroy(b);
    DropWave(b->Wave);
    b->Wave = nullptr;
}

int Play(SoundBuffer* b, int) {
    b->Playing = 1;
    return Dev().VoiceStart(b);
}

int Stop(SoundBuffer* b) {
    int r = Dev().VoiceStop(b);
    b->Playing = 0;
    return r;
}

int IsPlaying(SoundBuffer* b, int* playing) {
    *playing = b->Playing ? 1 : 0;
    return 0;
}

int Lock(SoundBuffer* b, uint32_t offset, uint32_t bytes, void** part1, uint32_t* size1, void** part2,
         uint32_t* size2) {
    uint32_t align = b->Format.nBlockAlign;
    uint32_t count = uint32_t(b->SampleCount);
    if (offset / align >= count && !(offset == 0 && count == 0)) return -1;
    if (bytes > count * align) bytes = count * align;
    auto* data = static_cast<unsigned char*>(b->Wave->Data);
    *part1 = data + offset;
    uint32_t f = offset / align + bytes / align;
    if (f > count) {
        *size1 = align * (count - offset / align);
        *part2 = data;
        *size2 = (f - count) * align;
    } else {
        *size1 = bytes;
        *part2 = nullptr;
        *size2 = 0;
    }
    return 0;
}

int Unlock(SoundBuffer* b, void* part1, uint32_t size1, void* part2, uint32_t size2) {
    DuplicateToStereo(b, part1, size1);
    DuplicateToStereo(b, part2, size2);
    return 0;
}

int GetPosition(SoundBuffer* b, uint32_t* play, uint32_t* write) {
    uint32_t pos = uint32_t(b->Position) * b->Format.nBlockAlign;
    *play = pos;
    *write = pos;
    return 0;
}

int SetPosition(SoundBuffer* b, uint32_t bytes) {
    int frame = int(bytes / b->Format.nBlockAlign);
    b->Position = b->SubmitPosition = frame;
    ForgetPieces(b);
    return Dev().VoiceFlush(b);
}

int SetFrequency(SoundBuffer* b, uint32_t hz) {
    uint32_t rate = b->Format.nSamplesPerSec;
    // The voice clamps a ratio outside what it can do without a word.
    if (hz != 0 && (hz > MaxFrequency(rate) || uint64_t(hz) * uint64_t(1.0f / kPulledMinFrequencyRatio) < rate))
        return -1;
    float ratio = hz == 0 ? 1.0f : float(hz) / float(rate);
    if (Dev().VoiceSetFrequencyRatio(b, ratio) != 0) return -1;
    b->FrequencyRatio = ratio;
    return 0;
}

int RefreshVolume(SoundBuffer* b) {
    int c = b->Format.nChannels < 8 ? b->Format.nChannels : 8;
    float level[8];
    for (int i = 0; i < 8; i++) level[i] = std::pow(10.0f, (float(b->Volume[i]) / 100.0f) / 20.0f);
    if (c <= 2) {
        if (b->Pan < 0) level[1] *= std::pow(10.0f, (float(b->Pan) / 100.0f) / 20.0f);
        else if (b->Pan > 0) level[0] *= std::pow(10.0f, (float(-b->Pan) / 100.0f) / 20.0f);
    }
    return Dev().VoiceSetChannelVolumes(b, b->VoiceChannels, level);
}

}  // namespace

const SoundBufferOps kPulledSoundBufferOps = {Create, Release,     Play,        Stop,         IsPlaying,    Lock,
                                              Unlock, GetPosition, SetPosition, SetFrequency, RefreshVolume};

// ---- feeding ------------------------------------------------------------------------------
void SoundBufferFeed(SoundBuffer* b, uint32_t bytesRequired) {
    int pos = b->SubmitPosition;
    float ratio = b->FrequencyRatio > 1.0f ? b->FrequencyRatio : 1.0f;
    int chunk = int(float(b->Format.nSamplesPerSec / 60) * ratio + 0.5f);
    int frameSize = b->Format.wBitsPerSample * b->VoiceChannels / 8;
    if (frameSize <= 0 || chunk <= 0 || !b->Wave) return;
    auto* data = static_cast<unsigned char*>(b->Wave->StereoData ? b->Wave->StereoData : b->Wave->Data);
    uint32_t submitted = 0;
    // A buffer written while it plays (the stream ring) holds valid data only a little
    // ahead of the play position: its lead stops at a quarter of its length.
    bool ring = (b->CreateFlags & K_DSBCAPS_GETCURRENTPOSITION2) != 0;
    int lead = ring ? kPulledRingLeadPieces : kPulledLeadPieces;
    // What the pass asks for, and then a lead of whole pieces on top.
    while (submitted < bytesRequired || QueuedPieces(b) < lead) {
        if (QueuedPieces(b) >= kPulledMaxQueuedPieces) break;
        if (submitted >= bytesRequired && ring &&
            (pos - b->Position + b->SampleCount) % (b->SampleCount ? b->SampleCount : 1) >= b->SampleCount / 4)
            break;
        if (pos >= b->SampleCount) {
            if (!b->Loop || b->SampleCount <= 0) {
                // The end: stop once everything queued has been played.
                if (QueuedPieces(b) == 0) {
                    Dev().VoiceStop(b);
                    b->Playing = 0;
                }
                break;
            }
            pos = 0;
        }
        int n = b->SampleCount - pos < chunk ? b->SampleCount - pos : chunk;
        uint32_t number = b->NextPiece;
        int end = pos + n;
        b->PieceEnd[number % kPulledMaxQueuedPieces] = b->Loop && end >= b->SampleCount ? 0 : end;
        b->NextPiece = number + 1;
        if (Dev().VoiceSubmit(b, data + size_t(pos) * size_t(frameSize), uint32_t(n * frameSize),
                              reinterpret_cast<void*>(uintptr_t(number))) != 0) {
            b->NextPiece = number;  // not queued: nothing will report its end
            break;
        }
        submitted += uint32_t(n * frameSize);
        pos = end;
    }
    b->SubmitPosition = pos;
}

void SoundBufferOnBufferEnd(SoundBuffer* b, void* context) {
    auto number = uint32_t(uintptr_t(context));
    // Pieces flushed away by a new position still report their ends.
    if (int32_t(number - b->FirstLivePiece) < 0 || int32_t(number - b->LastEndedPiece) <= 0) return;
    b->Position = b->PieceEnd[number % kPulledMaxQueuedPieces];
    b->LastEndedPiece = number;
}

}  // namespace Korin

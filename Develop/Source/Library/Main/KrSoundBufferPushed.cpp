// KrSoundBufferPushed.cpp - the pushed half of the buffer layer (DirectSound buffers).
// The device holds the bytes and the play position; this half passes the calls through
// the pushed half of the back-end table and turns a channel pair's volumes and the pan
// into DirectSound's one volume and pan.
#include "KrSoundBuffer.h"

#include "KrBase.h"

#include <cstring>

namespace Korin {

namespace {

const SoundPushedDevice& Dev() { return SoundBackendInUse().Pushed; }

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int Create(SoundBuffer* b, uint32_t bytes, const SoundBuffer*) {
    // A copy gets a device buffer of its own with the same description.
    K_WAVEFORMATEX format = b->Format;
    K_DSBUFFERDESC d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = 36;
    d.dwFlags = b->CreateFlags;
    d.dwBufferBytes = bytes;
    d.lpwfxFormat = &format;
    return Dev().BufferCreate(b, &d);
}

void Release(SoundBuffer* b) { Dev().BufferRelease(b); }

int Play(SoundBuffer* b, int loop) { return Dev().BufferPlay(b, loop); }

int Stop(SoundBuffer* b) { return Dev().BufferStop(b); }

int IsPlaying(SoundBuffer* b, int* playing) {
    uint32_t status = 0;
    if (Dev().BufferGetStatus(b, &status) != 0) return -1;
    *playing = (status & K_DSBSTATUS_PLAYING) ? 1 : 0;
    return 0;
}

int Lock(SoundBuffer* b, uint32_t offset, uint32_t bytes, void** part1, uint32_t* size1, void** part2,
         uint32_t* size2) {
    return Dev().BufferLock(b, offset, bytes, part1, size1, part2, size2);
}

int Unlock(SoundBuffer* b, void* part1, uint32_t size1, void* part2, uint32_t size2) {
    return Dev().BufferUnlock(b, part1, size1, part2, size2);
}

int GetPosition(SoundBuffer* b, uint32_t* play, uint32_t* write) { return Dev().BufferGetPosition(b, play, write); }

int SetPosition(SoundBuffer* b, uint32_t bytes) { return Dev().BufferSetPosition(b, bytes); }

int SetFrequency(SoundBuffer* b, uint32_t hz) {
    // A buffer made without frequency control (the second try at load) refuses every
    // frequency call, but already plays at the data's own rate.
    if (!(b->CreateFlags & K_DSBCAPS_CTRLFREQUENCY) && (hz == 0 || hz == b->Format.nSamplesPerSec)) return 0;
    return Dev().BufferSetFrequency(b, hz);
}

int RefreshVolume(SoundBuffer* b) {
    int c = b->Format.nChannels < 8 ? b->Format.nChannels : 8;
    if (c >= 3) {
        if (Dev().BufferSetVolume(b, Clamp(b->Volume[0], -10000, 0)) != 0) return -1;
        return Dev().BufferSetPan(b, b->Pan);
    }
    int volume, pan;
    DirectSoundVolumePan(b->Volume[0], b->Volume[1], b->Pan, &volume, &pan);
    if (Dev().BufferSetPan(b, pan) != 0) return -1;
    return Dev().BufferSetVolume(b, volume);
}

}  // namespace

const SoundBufferOps kPushedSoundBufferOps = {Create, Release,     Play,        Stop,         IsPlaying,    Lock,
                                              Unlock, GetPosition, SetPosition, SetFrequency, RefreshVolume};

void DirectSoundVolumePan(int volumeLeft, int volumeRight, int pan, int* volume, int* outPan) {
    int l = Clamp(volumeLeft, -10000, 0), r = Clamp(volumeRight, -10000, 0);
    int gainL, gainR;
    if (pan < 0) {
        gainL = 10000;
        gainR = 10000 + pan;
    } else {
        gainL = 10000 - pan;
        gainR = 10000;
    }
    int levelL = (l + 10000) * gainL / 10000;
    int levelR = (r + 10000) * gainR / 10000;
    if (levelL > levelR) {
        *volume = levelL - 10000;
        *outPan = TruncToInt(10000.0 / levelL * levelR) - 10000;
    } else if (levelL < levelR) {
        *volume = levelR - 10000;
        *outPan = 10000 - TruncToInt(10000.0 / levelR * levelL);
    } else {
        *volume = levelL - 10000;
        *outPan = 0;
    }
}

}  // namespace Korin

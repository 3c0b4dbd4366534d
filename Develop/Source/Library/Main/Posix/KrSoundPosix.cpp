// KrSoundPosix.cpp - host builds have no sound device and no ACM. The back-end table is
// that of a machine without sound: neither device opens (so InitializeSoundSystem fails
// and the library runs silent), and every other entry answers as a device that is not
// there would. Tests put in their own table to play.
#include "../KrSoundConvert.h"
#include "../KrSoundDevice.h"

namespace Korin {

namespace {

int PulledOpen(int, SoundDeviceInfo*) { return -1; }
int PushedOpen() { return -1; }
void Close() {}
int VoiceCreate(SoundBuffer*, const K_WAVEFORMATEX*, float) { return -1; }
void Destroy(SoundBuffer*) {}
int Fail(SoundBuffer*) { return -1; }
int VoiceSubmit(SoundBuffer*, const void*, uint32_t, void*) { return -1; }
int VoiceRatio(SoundBuffer*, float) { return -1; }
int VoiceVolumes(SoundBuffer*, int, const float*) { return -1; }
int BufferCreate(SoundBuffer*, const K_DSBUFFERDESC*) { return -1; }
int BufferPlay(SoundBuffer*, int) { return -1; }
int BufferStatus(SoundBuffer*, uint32_t* status) {
    *status = 0;
    return -1;
}
int BufferLock(SoundBuffer*, uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*) { return -1; }
int BufferUnlock(SoundBuffer*, void*, uint32_t, void*, uint32_t) { return -1; }
int BufferPosition(SoundBuffer*, uint32_t* play, uint32_t* write) {
    *play = *write = 0;
    return -1;
}
int BufferSetU32(SoundBuffer*, uint32_t) { return -1; }
int BufferSetInt(SoundBuffer*, int) { return -1; }

const SoundBackend kNoDevice = {
    {PulledOpen, Close, VoiceCreate, Destroy, Fail, Fail, VoiceSubmit, Fail, VoiceRatio, VoiceVolumes},
    {PushedOpen, Close, BufferCreate, Destroy, BufferPlay, Fail, BufferStatus, BufferLock, BufferUnlock,
     BufferPosition, BufferSetU32, BufferSetInt, BufferSetInt, BufferSetU32},
};

}  // namespace

const SoundBackend* PlatformSoundBackend() { return &kNoDevice; }
const SoundAcmApi* PlatformSoundAcm() { return nullptr; }

}  // namespace Korin

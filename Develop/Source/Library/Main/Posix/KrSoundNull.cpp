// KrSoundNull.cpp - host builds have no sound device and no ACM: the sound system stays
// silent (InitializeSoundSystem fails) unless a test installs its own back end.
#include "KrSoundConvert.h"
#include "KrSoundDevice.h"

namespace Korin {

const SoundBackEnd* PlatformSoundBackEnd() { return nullptr; }
const SoundAcmApi* PlatformSoundAcm() { return nullptr; }

}  // namespace Korin

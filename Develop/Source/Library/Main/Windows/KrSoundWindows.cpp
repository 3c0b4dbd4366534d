// KrSoundWindows.cpp - the Windows sound back-end table: XAudio2 for pulled voices
// (KrSoundXAudio2.cpp) and DirectSound for pushed buffers (KrSoundDirectSound.cpp).
#include "KrSoundWinCompat.h"

#include "../KrSoundDevice.h"

namespace Korin {

const SoundBackEnd* PlatformSoundBackEnd() {
    static SoundBackEnd table;
    static bool filled = false;
    if (!filled) {
        FillXAudio2BackEnd(&table);
        FillDirectSoundBackEnd(&table);
        filled = true;
    }
    return &table;
}

}  // namespace Korin

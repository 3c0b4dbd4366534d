// KrSoundWin.cpp - the Windows sound back-end table: XAudio2 for the pulled half
// (KrSoundXAudio2.cpp) and DirectSound for the pushed half (KrSoundDirectSound.cpp).
#include "KrSoundWinCompat.h"

#include "../KrSoundDevice.h"

namespace Korin {

const SoundBackend* PlatformSoundBackend() {
    static SoundBackend table;
    static bool filled = false;
    if (!filled) {
        FillXAudio2Backend(&table.Pulled);
        FillDirectSoundBackend(&table.Pushed);
        filled = true;
    }
    return &table;
}

}  // namespace Korin

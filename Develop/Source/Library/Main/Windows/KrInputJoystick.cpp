// KrInputJoystick.cpp - pads through the multimedia joystick calls (winmm).
//
// Used only when DirectInput is not available. Owns nothing but the pads it adds; the
// axis formula is the neutral MapJoystickState.
#include "KrInputWin.h"

#include "../KrBase.h"
#include "../KrTime.h"
#include "KrSystemDll.h"

namespace Korin {

// Finds winmm joysticks and turns their readings into PadState. Setup appends a record per id to
// Input.pads until the table is full or winmm rejects an id, and keeps the id for later reads.
// Refreshing queries that id and passes the raw values, with the Z/R capability noted at setup, to
// MapJoystickState.
void SetupJoysticks() {
    if (!SystemDll.joyGetDevCapsA) return;
    for (UINT id = 0; Input.padCount < MAX_PADS; id++) {
        JOYCAPSA caps;
        if (SystemDll.joyGetDevCapsA(id, &caps, sizeof caps) != JOYERR_NOERROR) break;
        PadRecord& pad = Input.pads[Input.padCount++];
        MemFill(&pad, 0, sizeof pad);
        pad.kind = PAD_KIND_JOYSTICK;
        pad.xinputIndex = -1;
        pad.joystickId = static_cast<int>(id);
        pad.hasZR = (caps.wCaps & JOYCAPS_HASZ) && (caps.wCaps & JOYCAPS_HASR);
        pad.lastPollTime = -1;
        pad.deadZone = DEFAULT_DEAD_ZONE;
        ClearPadState(&pad.state);
        StrCopyN(pad.productName, caps.szPname, sizeof pad.productName - 1);
    }
}

int RefreshJoystick(PadRecord& pad) {
    const int now = GetTimeMs();
    // One read per timer value is enough; the initial -1 lets the first through.
    if (now == pad.lastPollTime) return 0;
    pad.lastPollTime = now;
    JOYINFOEX info = {};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    // A joystick that cannot be read, such as an unplugged one, is reported as released, not as an
    // error.
    if (!SystemDll.joyGetPosEx || SystemDll.joyGetPosEx(static_cast<UINT>(pad.joystickId), &info) != JOYERR_NOERROR) {
        ClearPadState(&pad.state);
        return 0;
    }
    JoystickRawState raw;
    raw.X = info.dwXpos;
    raw.Y = info.dwYpos;
    raw.Z = info.dwZpos;
    raw.R = info.dwRpos;
    raw.U = info.dwUpos;
    raw.V = info.dwVpos;
    raw.Buttons = info.dwButtons;
    raw.POV = info.dwPOV;
    MapJoystickState(raw, pad.hasZR, pad.deadZone, &pad.state);
    return 0;
}

}  // namespace Korin

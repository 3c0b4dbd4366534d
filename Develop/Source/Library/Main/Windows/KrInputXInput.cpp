// KrInputXInput.cpp - Xbox 360 controllers through XInput, loaded by name.
//
// Owns the XInput DLL and its two entry points. Pads of this kind are made only while
// DirectInput is in use (they come first in the pad list); the PadState mapping and the
// dead zone are the neutral MapXInputState.
#include "KrInputWin.h"

#include "../KrBase.h"
#include "../KrLog.h"
#include "../KrTime.h"

namespace Korin {

void LoadXInput() {
    static const char* const kNames[] = {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"};
    LogWrite("XInput DLL の読み込み中... ");
    for (const char* name : kNames) {
        WinInput.xinputDll = LoadLibraryA(name);
        if (WinInput.xinputDll) break;
    }
    if (!WinInput.xinputDll) {
        LogWrite("失敗、XInputは使用しません\n");
        return;
    }
    LogWrite("成功\n");
    // XInput may keep a worker thread of its own running after the last call; unloading
    // the DLL under it would crash the process, so the DLL stays mapped once it is
    // loaded (FreeXInput drops only this library's reference).
    HMODULE pinned = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCSTR>(WinInput.xinputDll), &pinned);
    WinInput.xinputGetState = reinterpret_cast<K_XInputGetStateFn>(
        reinterpret_cast<void*>(GetProcAddress(WinInput.xinputDll, "XInputGetState")));
    WinInput.xinputSetState = reinterpret_cast<K_XInputSetStateFn>(
        reinterpret_cast<void*>(GetProcAddress(WinInput.xinputDll, "XInputSetState")));
}

void FreeXInput() {
    if (WinInput.xinputDll) FreeLibrary(WinInput.xinputDll);
    WinInput.xinputDll = nullptr;
    WinInput.xinputGetState = nullptr;
    WinInput.xinputSetState = nullptr;
}

void AddXInputPads() {
    if (!WinInput.xinputGetState) return;
    for (int user = 0; user < 4 && Input.padCount < MAX_PADS; user++) {
        XInputRawState raw;
        if (WinInput.xinputGetState(user, &raw) != ERROR_SUCCESS) continue;
        LogFormat("ジョイパッドナンバー %d は Xbox360 Controller です", user);
        PadRecord& pad = Input.pads[Input.padCount++];
        MemFill(&pad, 0, sizeof pad);
        pad.kind = PAD_KIND_XINPUT;
        pad.xinputIndex = user;
        pad.joystickId = -1;
        pad.lastPollTime = -1;
        pad.deadZone = DEFAULT_DEAD_ZONE;
        ClearPadState(&pad.state);
        StrCopy(pad.instanceName, "Controller (XBOX 360 For Windows)");
        StrCopy(pad.productName, "Controller (XBOX 360 For Windows)");
    }
}

int RefreshXInputPad(PadRecord& pad) {
    const int now = GetTimeMs();
    if (now == pad.lastPollTime || !WinInput.xinputGetState) return 0;
    pad.lastPollTime = now;
    if (WinInput.xinputGetState(pad.xinputIndex, &pad.xinput) != ERROR_SUCCESS) {
        // A controller that went away reads as released, not as its last position.
        MemFill(&pad.xinput, 0, sizeof pad.xinput);
    }
    MapXInputState(pad.xinput, pad.deadZone, &pad.state);
    return 0;
}

void ApplyXInputVibration(PadRecord& pad, int active) {
    if (!WinInput.xinputSetState) return;
    int left = active ? pad.vibrationPower[0] : 0;
    int right = active ? pad.vibrationPower[1] : 0;
    if (left == pad.vibrationApplied[0] && right == pad.vibrationApplied[1]) return;
    K_XInputVibration v;
    v.LeftMotorSpeed = static_cast<WORD>(left * 65535 / 1000);
    v.RightMotorSpeed = static_cast<WORD>(right * 65535 / 1000);
    WinInput.xinputSetState(pad.xinputIndex, &v);
    pad.vibrationApplied[0] = left;
    pad.vibrationApplied[1] = right;
}

}  // namespace Korin

// KrInputWin.cpp - the Windows input back end: start and stop sequences, pad dispatch.
//
// Chooses between DirectInput (with XInput pads beside it) and the multimedia joystick
// calls, and hands each pad read to the API that owns the pad. Device work itself is in
// the per-API files.
#include "KrInputWin.h"

#include "../KrBase.h"
#include "../KrLog.h"

namespace Korin {

// Supplies the table of functions through which the neutral input code drives Windows devices.
// Starting tries DirectInput and falls back to winmm joysticks; the record kind set then decides
// which API reads or vibrates a pad. The back ends share WinInput for their handles and Input for
// the results. Stopping checks WinInput.directInput to see which path was taken.
WinInputState WinInput;
int InputUseDirectInput = 1;
int InputUseForceFeedback = 1;

HWND InputMainWindow() { return static_cast<HWND>(CurrentInputHost().mainWindow()); }

namespace {

// Pads are released before ReleaseDirectInput because their devices come from its object.
void ReleaseAll() {
    for (int i = 0; i < Input.padCount; i++) ReleaseDirectInputPad(Input.pads[i]);
    Input.padCount = 0;
    ReleaseDirectInput();
    FreeXInput();
}

int WinStart() {
    // Clearing comes before LoadXInput, whose handles live in this struct. Null pointers mark
    // devices not created, and -1 lets the first keyboard read through.
    MemFill(&WinInput, 0, sizeof WinInput);
    WinInput.lastKeyboardTime = -1;

    LogWrite("DirectInput関係初期化処理\n");
    LogIndent();
    LoadXInput();

    if (!(InputUseDirectInput && CreateDirectInput())) {
        LogWrite("DirectInput を使用しません。\n");
        LogUnindent();
        LogIndent();
        SetupJoysticks();
        LogFormat("パッドの数は %d 個です", Input.padCount);
        LogUnindent();
        LogWrite("入力関連の初期化をしました\n");
        return 0;
    }
    Input.directInputVersion = WinInput.version;

    // Closes the indent that TryDirectInput left open; the later LogUnindent closes the one opened
    // above.
    LogUnindent();
    CurrentInputHost().pumpMessagesCore();
    SetupDirectInputPads();
    CreateMouseDevice();
    // The keyboard is the one device whose failure ends startup, so everything acquired so far is
    // released here.
    if (CreateKeyboardDevice() < 0) {
        ReleaseAll();
        return -1;
    }
    LogUnindent();
    LogWrite("DirectInput 関連の初期化は正常に終了しました\n");
    return 0;
}

void WinStop() {
    if (!WinInput.directInput) {
        LogWrite("入力関連の終了処理... 完了\n");
        FreeXInput();
        return;
    }
    LogWrite("DirectInput 関連の終了処理... 完了\n");
    ReleaseAll();
}

int WinRefreshPad(int index) {
    PadRecord& pad = Input.pads[index];
    switch (pad.kind) {
        case PAD_KIND_XINPUT: return RefreshXInputPad(pad);
        case PAD_KIND_DIRECTINPUT: return RefreshDirectInputPad(pad);
        default: return RefreshJoystick(pad);
    }
}

void WinReacquire(int active) { ReacquireDirectInputDevices(active); }

void WinApplyVibration(int active) {
    for (int i = 0; i < Input.padCount; i++) {
        PadRecord& pad = Input.pads[i];
        if (pad.kind == PAD_KIND_XINPUT) ApplyXInputVibration(pad, active);
        if (pad.kind == PAD_KIND_DIRECTINPUT) ApplyDirectInputVibration(pad, active);
    }
}

const InputBackend kWindowsBackend = {WinStart,      WinStop,           RefreshKeyboardWin, WinRefreshPad,
                                      WinReacquire,  WinApplyVibration, ShowCursorWin,      ReadCursorWin,
                                      ReadKeyboardLayoutWin};

}  // namespace

const InputBackend* PlatformInputBackend() { return &kWindowsBackend; }

}  // namespace Korin

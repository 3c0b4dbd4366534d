// KrInputWin.h - what the Windows input back ends share.
//
// KrInputWin.cpp runs the start and stop sequences and dispatches pad reads by kind;
// KrInputXInput, KrInputDirectInput, KrInputJoystick and KrInputKeyboardWin each own one
// API's devices; KrInputMouseWin holds the cursor's position and display count. The
// neutral records (Input, the pads' PadState) are filled through KrInput.h.
#pragma once

#include "../KrInput.h"
#include "KrInputWinCompat.h"

namespace Korin {

struct WinInputState {
    // XInput
    HMODULE xinputDll;
    K_XInputGetStateFn xinputGetState;
    K_XInputSetStateFn xinputSetState;
    // DirectInput: an IDirectInput7A or IDirectInput8A, by version
    IUnknown* directInput;
    int version;
    IDirectInputDevice7A* keyboard;  // devices of either version share this layout
    HANDLE keyboardEvent;
    IDirectInputDevice7A* mouse;
    int lastKeyboardTime;  // timer value of the last keyboard read, -1 before it
    uint8_t rightShift;    // GetKeyboardState's right Shift, beside DirectInput's keys
};
extern WinInputState WinInput;

// Switches for tests and settings: DirectInput may be left out (then the multimedia
// joystick back end is used), and so may force feedback.
extern int InputUseDirectInput;
extern int InputUseForceFeedback;

HWND InputMainWindow();

// XInput (KrInputXInput.cpp)
void LoadXInput();
void FreeXInput();
void AddXInputPads();
int RefreshXInputPad(PadRecord& pad);
void ApplyXInputVibration(PadRecord& pad, int active);

// DirectInput (KrInputDirectInput.cpp)
int CreateDirectInput();  // 1 when a DirectInput object is ready
void SetupDirectInputPads();
void CreateMouseDevice();
int CreateKeyboardDevice();  // 0, or -1 when its event could not be registered
int RefreshDirectInputPad(PadRecord& pad);
void ReacquireDirectInputDevices(int active);
void ApplyDirectInputVibration(PadRecord& pad, int active);
void ReleaseDirectInputPad(PadRecord& pad);
void ReleaseDirectInput();

// Multimedia joysticks (KrInputJoystick.cpp)
void SetupJoysticks();
int RefreshJoystick(PadRecord& pad);

// Keyboard (KrInputKeyboardWin.cpp)
int RefreshKeyboardWin(int pumpFirst);
void ReadKeyboardLayoutWin(KeyboardLayoutKeys* out);

// Cursor (KrInputMouseWin.cpp)
void ShowCursorWin(int show);
void ReadCursorWin(int* x, int* y, int* clientX, int* clientY);

}  // namespace Korin

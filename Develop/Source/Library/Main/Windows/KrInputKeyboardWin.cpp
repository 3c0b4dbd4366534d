// KrInputKeyboardWin.cpp - the keyboard, through GetKeyboardState or the DirectInput device.
//
// Fills Input.keys and the mouse buttons, and reads the keyboard layout that the
// GetKeyboardState path translates virtual keys with. GetKeyboardState
// is used without DirectInput, without a keyboard device, and on Windows Vista and later;
// it reflects the main thread's message queue, so it is read only on that thread.
#include "KrInputWin.h"

#include "../KrTime.h"

namespace Korin {

namespace {

// GetKeyboardState's mouse buttons as MOUSE_INPUT_ bits.
int MouseButtonsOf(const BYTE state[256]) {
    return ((state[VK_LBUTTON] & 0x80) ? MOUSE_INPUT_LEFT : 0) | ((state[VK_RBUTTON] & 0x80) ? MOUSE_INPUT_RIGHT : 0) |
           ((state[VK_MBUTTON] & 0x80) ? MOUSE_INPUT_MIDDLE : 0) | ((state[VK_XBUTTON1] & 0x80) ? MOUSE_INPUT_X1 : 0) |
           ((state[VK_XBUTTON2] & 0x80) ? MOUSE_INPUT_X2 : 0);
}

int RefreshThroughKeyboardState(int pumpFirst) {
    const InputHost& host = CurrentInputHost();
    if (!host.isMainThread()) return 0;
    const int now = GetTimeMs();
    if (now == WinInput.lastKeyboardTime) return 0;
    WinInput.lastKeyboardTime = now;
    if (pumpFirst && host.pumpMessagesCore() != 0) return 0;

    BYTE state[256];
    if (!GetKeyboardState(state)) return 0;
    KeyStateFromVirtualKeys(state, Input.keys);
    Input.mouseButtons = MouseButtonsOf(state);
    return 1;
}

int RefreshThroughDevice(int pumpFirst) {
    IDirectInputDevice7A* keyboard = WinInput.keyboard;
    const int now = GetTimeMs();
    const bool signalled = WinInput.keyboardEvent && WaitForSingleObject(WinInput.keyboardEvent, 0) == WAIT_OBJECT_0;
    if (now == WinInput.lastKeyboardTime && !signalled) return 0;
    if (pumpFirst && CurrentInputHost().pumpMessagesCore() != 0) return 0;

    if (FAILED(keyboard->GetDeviceState(sizeof Input.keys, Input.keys))) {
        keyboard->Acquire();
        if (FAILED(keyboard->GetDeviceState(sizeof Input.keys, Input.keys))) return 0;
    }
    WinInput.lastKeyboardTime = now;
    if (signalled) ResetEvent(WinInput.keyboardEvent);
    BYTE state[256];
    if (GetKeyboardState(state)) {
        WinInput.rightShift = state[VK_RSHIFT];
        Input.mouseButtons = MouseButtonsOf(state);
    }
    return 1;
}

}  // namespace

void ReadKeyboardLayoutWin(KeyboardLayoutKeys* out) {
    // The layout of this thread's keyboard, which GetKeyboardState reports in.
    for (UINT scan = 1; scan < 128; scan++) out->virtualKeyAt[scan] = static_cast<uint8_t>(MapVirtualKeyA(scan, 1));
}

int RefreshKeyboardWin(int pumpFirst) {
    if (!Input.directInputVersion || !WinInput.keyboard || CurrentInputHost().osVersionCode() >= 0x108) {
        return RefreshThroughKeyboardState(pumpFirst);
    }
    return RefreshThroughDevice(pumpFirst);
}

}  // namespace Korin

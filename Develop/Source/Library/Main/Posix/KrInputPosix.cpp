// KrInputPosix.cpp - the input back end of host builds: a machine without keyboard, pads
// or cursor. Every entry is callable: starting finds no pad, reads find nothing new, the
// cursor stays at 0, 0, the keyboard layout has no keys. Tests of the neutral input
// install their own back end.
#include "../KrInput.h"

namespace Korin {

namespace {

int NullStart() { return 0; }
void NullStop() {}
int NullRefreshKeyboard(int) { return 0; }
int NullRefreshPad(int) { return 0; }
void NullReacquire(int) {}
void NullVibration(int) {}
void NullShowCursor(int) {}

void NullReadCursor(int* x, int* y, int* clientX, int* clientY) { *x = *y = *clientX = *clientY = 0; }
void NullReadKeyboardLayout(KeyboardLayoutKeys*) {}

const InputBackend kNullBackend = {NullStart,     NullStop,      NullRefreshKeyboard, NullRefreshPad,
                                   NullReacquire, NullVibration, NullShowCursor,      NullReadCursor,
                                   NullReadKeyboardLayout};

}  // namespace

const InputBackend* PlatformInputBackend() { return &kNullBackend; }

}  // namespace Korin

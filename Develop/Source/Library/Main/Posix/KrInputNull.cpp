// KrInputNull.cpp - the input back end of host builds: no keyboard, no pads, no cursor.
//
// Host builds exist for the tests of the neutral core, which install their own back end
// and host; this one only keeps the library linkable and inert.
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

const InputBackend kNullBackend = {NullStart,     NullStop,      NullRefreshKeyboard, NullRefreshPad,
                                   NullReacquire, NullVibration, NullShowCursor};

}  // namespace

const InputBackend* PlatformInputBackend() { return &kNullBackend; }

int GetMousePosition(int* x, int* y) {
    if (x) *x = 0;
    if (y) *y = 0;
    return 0;
}

}  // namespace Korin

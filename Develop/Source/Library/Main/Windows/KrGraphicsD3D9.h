// KrGraphicsD3D9.h - the Direct3D 9 back end: what other Windows modules and the tests
// may reach besides its GraphicsBackend table (KrGraphicsDevice.h).
#pragma once

#include <windows.h>

#include <cstdint>

namespace Korin {

// Counters kept by the device wrapper, and failures it can be told to inject (tests).
struct D3D9Stats {
    long drawPrimitiveCalls;  // DrawPrimitiveUP calls since start-up
    long presents;            // successful presents since start-up
    int failCreate9Ex;        // pretend "Direct3DCreate9Ex" is missing
    int failCreateDevice;     // the next n device creations fail
    int failCreateDeviceEx;   // the next n extended-device creations fail (plain ones work)
    int failDepthBuffer;      // the next depth-buffer creation fails
    int reportDeviceLost;     // the next n device checks report a lost device
    int presentLost;          // the next n presents fail as on a lost device
};
extern D3D9Stats D3D9Counters;

// Once an extended device has failed, the process keeps to the plain interface; tests
// that need the extended one tried again forget that here.
void ForgetExtendedDeviceFailure();

// The window the device presents into (the main window).
void SetGraphicsWindow(HWND window);
HWND GetGraphicsWindow();

// The multisample types of the bound render target 0 and depth surface (-1 when none
// is bound), for checking that the two go together.
void DescribeBoundTargets(int* targetMultiSample, int* depthMultiSample);

// Reads a rectangle of a render-target surface (null: the screen surface) as
// 0xAARRGGBB values, row by row. 0 or -1.
int ReadSurfacePixels(void* surface, int x, int y, int width, int height, uint32_t* out);

}  // namespace Korin

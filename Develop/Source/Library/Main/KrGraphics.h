// KrGraphics.h - the graphics system's shared state: screen settings and the device
// state that every graphics module reads.
//
// KrGraphics.cpp owns start-up and shutdown of the graphics system, the screen
// settings and their public setters, the display-mode choice and the screen-mode
// change; the device itself is the back end's (Windows/KrGraphicsD3D9).
#pragma once

#include "KrGraphicsDevice.h"
#include "Korin.h"

namespace Korin {

struct ScreenSettings {
    int width, height;      // 0 = 640 x 480
    int colorBitDepth;      // 16 or 32; 0 = 16
    int refreshRate;
    int fullScreenScaling;  // FS_EXACT, FS_DESKTOP, FS_LARGEST
    int multiSampleType, multiSampleQuality;
    int useAdapter, adapterIndex;
    int forceSoftwareVertexProcessing;
    int multiThreaded;
    int preserveFpu;
    int dwmMode;
    int backgroundRed, backgroundGreen, backgroundBlue;
    int depthBufferSizeSet, depthBufferWidth, depthBufferHeight;
    int depthBitDepthSet, depthBitDepth;
    int softwareRenderingOnly;
    int emulate320x240;  // the screen is 320 x 240 shown doubled on a 640 x 480 one
};
extern ScreenSettings Screen;

// What graphics draws with, chosen at start-up and at every rebuild. The renderer picks
// the table that device calls go through (GfxDevice: the device's only with the hardware
// renderer) and the renderer's path (ActivePath, KrGraphicsRenderer.h). With none,
// nothing is drawn and the public calls that need a renderer refuse.
enum GraphicsRenderer : int {
    RENDERER_NONE = 0,      // no device, no drawing
    RENDERER_HARDWARE = 1,  // the selected back end's device (Direct3D 9)
    RENDERER_SOFTWARE = 2,  // software images, frames shown through the back end's PresentFrame
};

// The neutral view of the device: what the back end found and what the core decided.
struct GraphicsState {
    int started;   // graphics start-up has completed
    int renderer;  // GraphicsRenderer
    int shadersUsable;
    int mixedVertexProcessing;
    int inScene;
    int backBufferLockable;
    int vsyncPeriodUs;      // -1 when unknown
    int64_t lastVBlankTimeUs;
    int extendedDevice;         // the device is the extended kind (no managed pool)
    int deviceMultiSampleType;  // the device's multisampling after adjustment
    int swapDiscards;           // presenting leaves the back buffer undefined (discard swap)
    int scalingMode;        // current full-screen scaling mode
    GfxRect letterbox;
    DeviceCaps caps;
    uint32_t screenFormat;  // the back-buffer format
    int frontTimerArmed;
    int presenting;  // PresentScreen is running
    // The software renderer took over after a rebuild found no device: the next
    // activation tries the device again.
    int fellBack;
};
extern GraphicsState Gfx;

int GetScreenWidth();
int GetScreenHeight();
int GetScreenDepth();

// BeginScene when not in a scene / EndScene when in one.
void BeginSceneIfNeeded();
void EndSceneIfNeeded();

// The surface that screen drawing goes to (the sub back buffer or the back buffer).
GfxObject GetScreenSurface();

// 1 once LibraryStartup has completed (settings that only act at start-up are refused).
int GraphicsLibraryInitialized();

// 1 once graphics has started with a renderer (device or software): the check the public
// calls that draw make, once, on entry.
inline int GraphicsCanDraw() { return Gfx.started && Gfx.renderer != RENDERER_NONE; }

// Full-screen display mode for the screen settings (scalingMode in: the requested mode;
// out: the step at which the search ended). All -1 when the list is empty.
DisplayModeInfo ChooseFullScreenMode(const DisplayModeInfo* modes, int count, int desktopWidth, int desktopHeight,
                                     int desktopBits, int* scalingMode);
// The same choice over the whole display-mode list and the desktop's mode.
DisplayModeInfo ChooseScreenDisplayMode(int* scalingMode);
// Where a screen of screenWidth x screenHeight goes on the display, keeping its aspect.
GfxRect ComputeLetterbox(int displayWidth, int displayHeight, int screenWidth, int screenHeight);
void FreeDisplayModeList();

// Measures the vertical-blank period (Gfx.vsyncPeriodUs, -1 when it never settles).
void MeasureVBlankPeriod();
// Sleeps until shortly before the next vertical blank, then waits for it.
void SoftwareVBlankWait();

// 1 when the library runs in a window (0: full screen).
int GraphicsWindowed();

// Graphics start-up and shutdown, called by the library lifecycle.
int InitializeGraphics();
int TerminateGraphics();

// Selects a screen (SCREEN_BACK, SCREEN_FRONT, -3, -5) as the draw target; images as
// targets go through SetDrawTarget. 0 or -1.
int SelectScreenTarget(int target);
// Binds a render-target surface of width x height as draw target 0 (flushing, ending
// the scene); keeps the draw area when the size is unchanged.
void BindDrawTarget(int target, GfxObject surface, int width, int height, int hasAlpha);

// Waits while the window is inactive (the lifecycle's rule for calls that touch the
// screen).
void GraphicsWaitWhileInactive();

// Reads the draw target (rect null: all of it) as a PixelImage view of locked pixels in
// the target's format: the screen surface itself when direct locks are the faster way,
// else a copy through a render target and a system-memory surface. One lock at a time;
// UnlockDrawTarget ends it. 0 or -1.
struct PixelImage;
int LockDrawTarget(const GfxRect* rect, int readOnly, PixelImage* out);
int UnlockDrawTarget();

// Rebuilds the device: waits for the pending loads, releases every device object (the
// records stay), shuts the back end's device down and starts it again (modeChange: with the
// new size, depth and rate), re-creates the textures, re-applies the state and reloads
// the images; the draw target (and, without modeChange, the draw area) comes back.
// 0, or -1 when no device could be made.
int RestoreGraphics(int modeChange, int width, int height, int depth, int rate);
// The screen-mode change with its fall-backs (the requested mode, the previous one,
// 640 x 480 at 16 and at 32 bits). force: rebuild even when nothing changes. 0 or -1.
int ChangeScreenMode(int width, int height, int depth, int rate, int force);

}  // namespace Korin

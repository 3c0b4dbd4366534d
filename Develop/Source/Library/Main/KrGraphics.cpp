// KrGraphics.cpp - screen settings, display modes, the vertical blank, presenting and
// clearing: the platform-neutral half of the screen.
//
// The device itself (creation, fall-backs, the swap chain) is the device layer's
// (KrGraphicsDevice.h); this module decides what is asked of it and keeps the
// settings that outlive every device.
#include "KrGraphics.h"

#include "KrBase.h"
#include "KrLibrary.h"
#include "KrLibraryHooks.h"
#include "KrWindow.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsState.h"
#include "KrGraphicsTexture.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSystem.h"

namespace Korin {

ScreenSettings Screen;
GraphicsState Gfx;
GraphicsBackend* GfxBackend = nullptr;

int GetScreenWidth() { return Screen.width > 0 ? Screen.width : 640; }
int GetScreenHeight() { return Screen.height > 0 ? Screen.height : 480; }
int GetScreenDepth() { return Screen.colorBitDepth > 0 ? Screen.colorBitDepth : 16; }

void BeginSceneIfNeeded() {
    if (Gfx.inScene || !GfxBackend) return;
    GfxBackend->BeginScene();
    Gfx.inScene = 1;
}

void EndSceneIfNeeded() {
    if (!Gfx.inScene || !GfxBackend) return;
    GfxBackend->EndScene();
    Gfx.inScene = 0;
}

GfxObject GetScreenSurface() { return DeviceScreenSurface(); }

int GraphicsLibraryInitialized() { return SystemState.Initialized; }

int GraphicsWindowed() { return WindowState.WindowMode; }

void GraphicsWaitWhileInactive() {
    if (!WindowState.WindowActive || WindowState.Minimized) WaitWhileInactive();
}

// ---- the lifecycle's view of the screen ------------------------------------------------
void GetScreenConfig(int* width, int* height, int* depth, int* refreshRate) {
    if (width) *width = GetScreenWidth();
    if (height) *height = GetScreenHeight();
    if (depth) *depth = GetScreenDepth();
    if (refreshRate) *refreshRate = Screen.refreshRate;
}

void SetScreenConfigDepth(int depth) { Screen.colorBitDepth = depth; }

int GetBackgroundColor(int* red, int* green, int* blue) {
    if (red) *red = Screen.backgroundRed;
    if (green) *green = Screen.backgroundGreen;
    if (blue) *blue = Screen.backgroundBlue;
    return 0;
}

int IsGraphicsPresenting() { return Gfx.presenting; }
int IsGraphicsDeviceReady() { return Gfx.started; }

int TrimGraphicsPool() {
    if (Gfx.started) TrimStagingPools(GetTimeMs());
    return 0;
}

int GraphicsRepresent() {
    if (!Gfx.started || DrawSet.drawTarget == SCREEN_BACK || !GfxBackend) return -1;
    return PresentScreen();
}

// ---- public settings -------------------------------------------------------------------
int GetScreenSize(int* width, int* height) {
    if (width) *width = GetScreenWidth();
    if (height) *height = GetScreenHeight();
    return 0;
}

int GetScreenColorBitDepth() { return GetScreenDepth(); }

int SetBackgroundColor(int red, int green, int blue) {
    auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    Screen.backgroundRed = clamp(red);
    Screen.backgroundGreen = clamp(green);
    Screen.backgroundBlue = clamp(blue);
    return 0;
}

int SetFullScreenScalingMode(int mode) {
    if (mode < FS_EXACT || mode > FS_LARGEST) return -1;
    Screen.fullScreenScaling = mode;
    return 0;
}

int SetMultiSampleQuality(int type, int quality) {
    if (GraphicsLibraryInitialized()) return -1;
    Screen.multiSampleType = type < 0 ? 0 : type;
    Screen.multiSampleQuality = quality < 0 ? 0 : quality;
    return 0;
}

// ---- display modes ---------------------------------------------------------------------
namespace {

DisplayModeInfo* g_modes = nullptr;
int g_modeCount = -1;  // -1: not listed yet

void ListDisplayModes() {
    if (g_modeCount >= 0) return;
    g_modeCount = 0;
    int n = DeviceEnumDisplayModes(nullptr, 0);
    if (n <= 0) return;
    g_modes = static_cast<DisplayModeInfo*>(KR_ALLOC(sizeof(DisplayModeInfo) * n));
    if (!g_modes) return;
    g_modeCount = DeviceEnumDisplayModes(g_modes, n);
}

}  // namespace

void FreeDisplayModeList() {
    if (g_modes) KR_FREE(g_modes);
    g_modes = nullptr;
    g_modeCount = -1;
}

int CountDisplayModes() {
    ListDisplayModes();
    return g_modeCount;
}

DisplayModeInfo DescribeDisplayMode(int index) {
    ListDisplayModes();
    if (index < 0 || index >= g_modeCount) return DisplayModeInfo{-1, -1, -1, -1};
    return g_modes[index];
}

DisplayModeInfo ChooseFullScreenMode(const DisplayModeInfo* modes, int count, int desktopWidth, int desktopHeight,
                                     int desktopBits, int* scalingMode) {
    const int w = GetScreenWidth(), h = GetScreenHeight(), bits = GetScreenDepth(), rate = Screen.refreshRate;
    int mode = *scalingMode;
    if (mode == FS_EXACT) {
        for (int i = 0; i < count; i++) {
            const DisplayModeInfo& m = modes[i];
            if (m.Width == w && m.Height == h && m.ColorBitDepth == bits && (rate == 0 || m.RefreshRate == rate))
                return m;
        }
        mode = FS_DESKTOP;
    }
    if (mode == FS_DESKTOP) {
        if (desktopWidth >= w && desktopHeight >= h) {
            *scalingMode = FS_DESKTOP;
            return DisplayModeInfo{desktopWidth, desktopHeight, desktopBits, rate};
        }
        mode = FS_LARGEST;
    }
    *scalingMode = FS_LARGEST;
    auto largest = [&](auto accept) -> int {
        int best = -1;
        for (int i = 0; i < count; i++) {
            if (!accept(modes[i])) continue;
            if (best < 0 || modes[i].Width * modes[i].Height > modes[best].Width * modes[best].Height) best = i;
        }
        return best;
    };
    int best = largest([&](const DisplayModeInfo& m) { return m.ColorBitDepth == bits && (rate == 0 || m.RefreshRate == rate); });
    if (best < 0) best = largest([](const DisplayModeInfo& m) { return m.ColorBitDepth == 32; });
    if (best < 0) best = largest([](const DisplayModeInfo&) { return true; });
    if (best < 0) return DisplayModeInfo{-1, -1, -1, -1};
    return modes[best];
}

GfxRect ComputeLetterbox(int displayWidth, int displayHeight, int screenWidth, int screenHeight) {
    int w = displayHeight * screenWidth / screenHeight, h = displayHeight;
    if (w >= displayWidth) {
        w = displayWidth;
        h = displayWidth * screenHeight / screenWidth;
    }
    GfxRect r;
    r.left = (displayWidth - w) / 2;
    r.top = (displayHeight - h) / 2;
    r.right = r.left + w;
    r.bottom = r.top + h;
    return r;
}

// ---- vertical blank --------------------------------------------------------------------
void MeasureVBlankPeriod() {
    Gfx.vsyncPeriodUs = -1;
    if (DeviceWaitVBlank() != 0) return;
    int64_t previous = GetTimeUs();
    int64_t lastInterval = -1;
    int good = 0;
    int64_t sum = 0;
    for (int i = 0; i < 60; i++) {
        if (DeviceWaitVBlank() != 0) return;
        int64_t now = GetTimeUs();
        int64_t interval = now - previous;
        previous = now;
        if (lastInterval < 0 || interval - lastInterval > 999 || lastInterval - interval > 999) {
            good = 0;
            sum = 0;
        } else {
            good++;
            sum += interval;
            if (good == 10) {
                Gfx.vsyncPeriodUs = static_cast<int>(sum / 10);
                return;
            }
        }
        lastInterval = interval;
        KrSysSleep(5);
    }
}

void SoftwareVBlankWait() {
    const int64_t target = Gfx.vsyncPeriodUs > 0 ? Gfx.vsyncPeriodUs - 3000 : 4000;
    int64_t elapsed = GetTimeUs() - Gfx.lastVBlankTimeUs;
    if (elapsed < target) {
        KrSysSleep(0);
        while (GetTimeUs() - Gfx.lastVBlankTimeUs < target) KrSysSleep(1);
    }
    DeviceWaitVBlank();
    Gfx.lastVBlankTimeUs = GetTimeUs();
}

// ---- start-up and shutdown -------------------------------------------------------------
int InitializeGraphics() {
    if (Gfx.started) return 0;
    Gfx = GraphicsState{};
    Gfx.vsyncPeriodUs = -1;
    ResetDrawSettings();
    ResetStateCache();
    if (InitStagingPools() != 0 || AllocateBatchBuffers() != 0) {
        FreeStagingPools();
        FreeBatchBuffers();
        return -1;
    }
    if (DeviceStartup() != 0) {
        FreeStagingPools();
        FreeBatchBuffers();
        return -1;
    }
    Gfx.started = 1;
    DrawSet.targetWidth = GetScreenWidth();
    DrawSet.targetHeight = GetScreenHeight();
    ApplyInitialDeviceState();
    BindDrawTarget(SCREEN_BACK, GetScreenSurface(), GetScreenWidth(), GetScreenHeight(), 0);
    StoreClipArea(0, 0, GetScreenWidth(), GetScreenHeight());
    return 0;
}

int TerminateGraphics() {
    if (!Gfx.started && !GfxBackend) return 0;
    FlushBatch();
    EndSceneIfNeeded();
    FreeDisplayModeList();
    FreeStagingPools();
    DeviceShutdown();
    FreeBatchBuffers();
    ResetStateCache();
    Gfx.started = 0;
    return 0;
}

// ---- draw targets ------------------------------------------------------------------------
void BindDrawTarget(int target, GfxObject surface, int width, int height, int hasAlpha) {
    FlushBatch();
    EndSceneIfNeeded();
    CacheTexture(0, nullptr);
    DrawSet.texture = nullptr;
    CacheRenderTarget(0, surface);
    const bool sameSize = width == DrawSet.targetWidth && height == DrawSet.targetHeight;
    DrawSet.drawTarget = target;
    DrawSet.targetWidth = width;
    DrawSet.targetHeight = height;
    if (DrawSet.targetHasAlpha != hasAlpha) DrawSet.stateChanged = 1;
    DrawSet.targetHasAlpha = hasAlpha;
    if (GfxBackend) GfxBackend->SetViewport(0, 0, width, height, 0.0f, 1.0f);
    if (sameSize) {
        const DrawArea a = DrawSet.drawArea;
        StoreClipArea(a.left, a.top, a.right, a.bottom);
    } else {
        StoreClipArea(0, 0, width, height);
    }
}

int SelectScreenTarget(int target) {
    if (target != SCREEN_BACK && target != SCREEN_FRONT && target != -3 && target != -5) return -1;
    if (!Gfx.started) return -1;
    if (target == SCREEN_FRONT) PresentScreen();
    BindDrawTarget(target, GetScreenSurface(), GetScreenWidth(), GetScreenHeight(), 0);
    DeviceArmFrontTimer(target == SCREEN_FRONT);
    return 0;
}

// ---- presenting and clearing -------------------------------------------------------------
int PresentScreen() {
    if (!Gfx.started || WindowState.Ending) return -1;
    FlushBatch();
    EndSceneIfNeeded();
    Gfx.presenting = 1;
    int result = DevicePresent();
    Gfx.presenting = 0;
    return result;
}

int SetDrawTarget(int target) {
    if (!Gfx.started) return -1;
    GraphicsWaitWhileInactive();
    return SelectScreenTarget(target);
}

int ClearDrawTarget() { return ClearDrawTarget(nullptr); }

int ClearDrawTarget(const int* rect) {
    if (!Gfx.started) return -1;
    GraphicsWaitWhileInactive();
    FlushBatch();
    EndSceneIfNeeded();
    if (!GfxBackend) return 0;
    const uint32_t color = (static_cast<uint32_t>(Screen.backgroundRed) << 16) |
                           (static_cast<uint32_t>(Screen.backgroundGreen) << 8) |
                           static_cast<uint32_t>(Screen.backgroundBlue);
    GfxBackend->SetViewport(0, 0, DrawSet.targetWidth, DrawSet.targetHeight, 0.0f, 1.0f);
    if (rect && rect[0] >= 0 && rect[1] >= 0) {
        GfxRect r = {rect[0], rect[1], rect[2], rect[3]};
        GfxBackend->Clear(&r, 1, color, 1);
    } else {
        GfxBackend->Clear(nullptr, 1, color, 1);
    }
    const DrawArea& a = DrawSet.drawArea;
    if (!DrawSet.nothingToDraw) GfxBackend->SetViewport(a.left, a.top, a.right - a.left, a.bottom - a.top, 0.0f, 1.0f);
    return 0;
}

}  // namespace Korin

// KrGraphics.cpp - screen settings, display modes, the vertical blank, presenting and
// clearing: the platform-neutral half of the screen.
//
// The device itself (creation, fall-backs, the swap chain) is the back end's, reached
// through its table (KrGraphicsDevice.h); this module chooses the renderer at start-up
// and at every rebuild, decides what is asked of the device and keeps the settings
// that outlive every device.
#include "KrGraphics.h"

#include "KrASyncLoad.h"
#include "KrBase.h"
#include "KrBaseImage.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsImage.h"
#include "KrGraphicsPost.h"
#include "KrGraphicsRenderer.h"
#include "KrGraphicsState.h"
#include "KrGraphicsTexture.h"
#include "KrLibrary.h"
#include "KrLibraryHooks.h"
#include "KrLog.h"
#include "KrMath.h"
#include "KrMemory.h"
#include "KrSystem.h"
#include "KrWindow.h"

namespace Korin {

// Holds the screen's two shared states and the calls that act on them: Screen keeps what was asked
// for, while Gfx describes the running renderer and is wiped by InitializeGraphics. Calls that
// need the device go through GfxDevice(), which follows Gfx.renderer; locking, clearing and
// presenting are first dispatched through ActivePath(). Work that leaves the current target or
// device first calls FlushBatch and then EndSceneIfNeeded, so queued quads still reach the place
// they were meant for. Mode changes and device loss both end in RestoreGraphics, which takes
// everything tied to the device down and rebuilds it in a fixed order.
ScreenSettings Screen;
GraphicsState Gfx;

// ---- the back end ----------------------------------------------------------------------
namespace {
// Null means the platform's own table. The pointer is borrowed, so the table must outlive its use;
// swapping it between Startup and Shutdown would shut down a back end other than the one that was
// started.
const GraphicsBackend* g_testBackend = nullptr;
}  // namespace

void SetGraphicsBackendForTest(const GraphicsBackend* table) { g_testBackend = table; }

const GraphicsBackend& SelectedGraphicsBackend() {
    return g_testBackend ? *g_testBackend : *PlatformGraphicsBackend();
}

// Looked up again at each call, because the renderer can change at a rebuild. With the software
// renderer or none, callers get the no-device table and need no test of their own.
const GraphicsBackend& GfxDevice() {
    return Gfx.renderer == RENDERER_HARDWARE ? SelectedGraphicsBackend() : *NoGraphicsDevice();
}

namespace {

// Brings the selected back end up and chooses the renderer: its device, the software
// renderer when it made none (or, at a rebuild, when it failed: a game that drew before
// goes on drawing), or none where the platform draws nothing. 0, or -1 when graphics
// cannot start (logged).
int StartRenderer(int rebuilding) {
    // The device's set-up reads formats and waits for the blank through the table.
    Gfx.renderer = RENDERER_HARDWARE;
    // Called on the selected table directly; the renderer is already marked as hardware above, so
    // calls that Startup makes through GfxDevice() reach the same table.
    int started = SelectedGraphicsBackend().Startup();
    if (started == GFX_STARTUP_FAILED && rebuilding) started = GFX_STARTUP_SOFTWARE;
    switch (started) {
        case GFX_STARTUP_DEVICE: return 0;
        case GFX_STARTUP_NO_DEVICE: Gfx.renderer = RENDERER_NONE; return 0;
        case GFX_STARTUP_SOFTWARE:
            Gfx.renderer = RENDERER_SOFTWARE;
            if (StartSoftwareRenderer() == 0) return 0;
            // Startup has already run on the back end, so it is shut down again before the failure
            // is reported.
            SelectedGraphicsBackend().Shutdown();
            Gfx.renderer = RENDERER_NONE;
            return -1;
        default: Gfx.renderer = RENDERER_NONE; return -1;
    }
}

// The back end is shut down even when the software renderer was drawing, since its Startup ran
// first in that case too. SelectedGraphicsBackend() is used because GfxDevice() would give the
// no-device table here.
void StopRenderer() {
    if (Gfx.renderer == RENDERER_SOFTWARE) StopSoftwareRenderer();
    SelectedGraphicsBackend().Shutdown();
    Gfx.renderer = RENDERER_NONE;
}

}  // namespace

// A setting of zero or less counts as unset, so an untouched configuration reads as 640 x 480 at
// 16 bits. Code that needs the size should call these getters rather than read Screen directly.
int GetScreenWidth() { return Screen.width > 0 ? Screen.width : 640; }
int GetScreenHeight() { return Screen.height > 0 ? Screen.height : 480; }
int GetScreenDepth() { return Screen.colorBitDepth > 0 ? Screen.colorBitDepth : 16; }

// Opens a scene at most once until EndSceneIfNeeded closes it; Gfx.inScene keeps the two calls
// paired, so both can be called freely from drawing code.
void BeginSceneIfNeeded() {
    if (Gfx.inScene) return;
    GfxDevice().BeginScene();
    Gfx.inScene = 1;
}

void EndSceneIfNeeded() {
    if (!Gfx.inScene) return;
    GfxDevice().EndScene();
    Gfx.inScene = 0;
}

GfxObject GetScreenSurface() { return GfxDevice().ScreenSurface(); }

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

// Stored unchecked; a depth of zero or less reads back as 16 through GetScreenDepth.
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
    if (!GraphicsCanDraw()) return -1;
    // Drawing to the back buffer: the window shows the frame presented last again, as
    // long as the swap keeps the back buffer's contents. A discarding swap (windowed with
    // multisampling) leaves them undefined; the window then paints its background.
    if (DrawSet.drawTarget == SCREEN_BACK) return Gfx.swapDiscards ? -1 : GraphicsPaintLastFrame(nullptr);
    return PresentScreen();
}

// ---- public settings -------------------------------------------------------------------
int GetScreenSize(int* width, int* height) {
    if (width) *width = GetScreenWidth();
    if (height) *height = GetScreenHeight();
    return 0;
}

int GetScreenColorBitDepth() { return GetScreenDepth(); }

// Clamping matters to DeviceClear, which shifts the three values into one word: 300 would spill
// into the neighbouring channel, and is kept as 255 instead.
int SetBackgroundColor(int red, int green, int blue) {
    auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    Screen.backgroundRed = clamp(red);
    Screen.backgroundGreen = clamp(green);
    Screen.backgroundBlue = clamp(blue);
    return 0;
}

// Only stored here. RestoreGraphics copies it to Gfx.scalingMode before it starts the renderer
// again, so that copy changes at a rebuild and not at this call.
int SetFullScreenScalingMode(int mode) {
    if (mode < FS_EXACT || mode > FS_LARGEST) return LogRefusedValue("SetFullScreenScalingMode", mode);
    Screen.fullScreenScaling = mode;
    return 0;
}

// Refused once the library is initialised; before that, negative values are stored as 0.
int SetMultiSampleQuality(int type, int quality) {
    if (GraphicsLibraryInitialized()) return LogRefusedAfterStartup("SetMultiSampleQuality");
    Screen.multiSampleType = type < 0 ? 0 : type;
    Screen.multiSampleQuality = quality < 0 ? 0 : quality;
    return 0;
}

// ---- display modes ---------------------------------------------------------------------
namespace {

// Owned by this module: allocated by ListDisplayModes and freed by FreeDisplayModeList. It can be
// null while the count is 0.
DisplayModeInfo* g_modes = nullptr;
int g_modeCount = -1;  // -1: not listed yet

void ListDisplayModes() {
    if (g_modeCount >= 0) return;
    // Marked as listed before anything can fail, so an empty or failed listing stays at 0 modes
    // and is not tried again until FreeDisplayModeList puts the count back to -1.
    g_modeCount = 0;
    const GraphicsBackend& platform = SelectedGraphicsBackend();
    // The first call passes no buffer and asks for the count; the second fills the array, and its
    // own result becomes the count in use.
    int n = platform.EnumDisplayModes(nullptr, 0);
    if (n <= 0) return;
    g_modes = static_cast<DisplayModeInfo*>(KR_ALLOC(sizeof(DisplayModeInfo) * n));
    if (!g_modes) return;
    g_modeCount = platform.EnumDisplayModes(g_modes, n);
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

// An index outside the list gives a mode with -1 in all four fields, so callers can tell it from a
// real mode without a separate error code.
DisplayModeInfo DescribeDisplayMode(int index) {
    ListDisplayModes();
    if (index < 0 || index >= g_modeCount) return DisplayModeInfo{-1, -1, -1, -1};
    return g_modes[index];
}

// Tries the requested scaling mode and falls through to the next: exact, desktop, largest. On
// return *scalingMode holds the one that was used. For 640 x 480 with no exact match on a 1920 x
// 1080 desktop, FS_EXACT becomes FS_DESKTOP and the desktop size is returned. A refresh rate of 0
// accepts any rate, and four -1 fields mean the list was empty.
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
        // The desktop serves only when the whole screen fits in it; a screen of 1600 x 1200 on a
        // 1920 x 1080 desktop moves on to the largest listed mode.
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
            // The comparison is strict, so among modes of equal area the first in the list wins.
            if (best < 0 || modes[i].Width * modes[i].Height > modes[best].Width * modes[best].Height) best = i;
        }
        return best;
    };
    // The demands are loosened in three passes: the wanted depth and rate, then any 32-bit mode,
    // then any mode at all.
    int best = largest([&](const DisplayModeInfo& m) { return m.ColorBitDepth == bits && (rate == 0 || m.RefreshRate == rate); });
    if (best < 0) best = largest([](const DisplayModeInfo& m) { return m.ColorBitDepth == 32; });
    if (best < 0) best = largest([](const DisplayModeInfo&) { return true; });
    if (best < 0) return DisplayModeInfo{-1, -1, -1, -1};
    return modes[best];
}

DisplayModeInfo ChooseScreenDisplayMode(int* scalingMode) {
    ListDisplayModes();
    int dw = 0, dh = 0, db = 0;
    SelectedGraphicsBackend().DesktopMode(&dw, &dh, &db);
    return ChooseFullScreenMode(g_modes, g_modeCount > 0 ? g_modeCount : 0, dw, dh, db, scalingMode);
}

// Fits the screen into the display with its aspect ratio kept and centres it. 640 x 480 on 1920 x
// 1080 gives w = 1080 * 640 / 480 = 1440, so left is 240 and right 1680. On 1280 x 1024 that width
// would be 1365, too wide, so w becomes 1280, h 960 and top 32. The screen size must not be zero,
// as both sides are divisors.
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
    const GraphicsBackend& platform = SelectedGraphicsBackend();
    if (platform.WaitVBlank() != 0) return;
    int64_t previous = GetTimeUs();
    int64_t lastInterval = -1;
    int good = 0;
    int64_t sum = 0;
    for (int i = 0; i < 60; i++) {
        if (platform.WaitVBlank() != 0) return;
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

// Sleeps through most of the frame and leaves the rest to the back end's wait. With a period of
// 16667 the sleeping ends 13667 microseconds after the last blank, a margin of 3000 for sleeps
// that run long. With no measured period it sleeps until 4000. The time is taken after the wait,
// as the start of the next frame.
void SoftwareVBlankWait() {
    const int64_t target = Gfx.vsyncPeriodUs > 0 ? Gfx.vsyncPeriodUs - 3000 : 4000;
    int64_t elapsed = GetTimeUs() - Gfx.lastVBlankTimeUs;
    if (elapsed < target) {
        KrSysSleep(0);
        while (GetTimeUs() - Gfx.lastVBlankTimeUs < target) KrSysSleep(1);
    }
    SelectedGraphicsBackend().WaitVBlank();
    Gfx.lastVBlankTimeUs = GetTimeUs();
}

// ---- start-up and shutdown -------------------------------------------------------------
int InitializeGraphics() {
    if (Gfx.started) return 0;
    Gfx = GraphicsState{};
    Gfx.vsyncPeriodUs = -1;
    ResetDrawSettings();
    ResetStateCache();
    if (InitializeImageHandles() != 0) return -1;
    // The tests stop at the first failure, yet the clean-up frees everything, including what was
    // not reached. The free functions must therefore accept things that were never allocated.
    if (InitStagingPools() != 0 || AllocateBatchBuffers() != 0 || StartRenderer(0) != 0) {
        FreeStagingPools();
        FreeBatchBuffers();
        TerminateImageHandles();
        return -1;
    }
    Gfx.started = 1;
    SetMathScreenSize(GetScreenWidth(), GetScreenHeight());
    // Set before the bind, so BindDrawTarget sees an unchanged size and keeps the present draw
    // area. That is why StoreClipArea is called afterwards to open the whole screen.
    DrawSet.targetWidth = GetScreenWidth();
    DrawSet.targetHeight = GetScreenHeight();
    if (Gfx.renderer == RENDERER_HARDWARE) ApplyInitialDeviceState();
    BindDrawTarget(SCREEN_BACK, GetScreenSurface(), GetScreenWidth(), GetScreenHeight(), 0);
    StoreClipArea(0, 0, GetScreenWidth(), GetScreenHeight());
    return 0;
}

int TerminateGraphics() {
    if (!Gfx.started && Gfx.renderer == RENDERER_NONE) return 0;
    FlushBatch();
    EndSceneIfNeeded();
    // Images first: deleting the draw target selects the screen, which needs the device.
    TerminateImageHandles();
    // Deleting the images can bind another target and leave new work behind, so the batch and
    // scene are closed again before the renderer stops.
    FlushBatch();
    EndSceneIfNeeded();
    FreeDisplayModeList();
    FreeStagingPools();
    StopRenderer();
    FreeBatchBuffers();
    ResetStateCache();
    Gfx.started = 0;
    return 0;
}

// ---- draw targets ------------------------------------------------------------------------
namespace {

// The texture piece an image target draws into. Drawing goes to the bound surface in
// the target's own coordinates from the surface's top-left corner, so an image is a
// target only when it lies in one piece and starts at that piece's corner: a sub-image
// further inside its set, or an image over several pieces, is refused (null).
TexturePiece* TargetPiece(int target) {
    // Negative targets are screens and have no piece; callers rely on the null to tell the two
    // apart.
    if (target < 0) return nullptr;
    ImageHandle* h = GetImage(target);
    if (!h || !h->image.textureSet || !h->image.textureSet->renderTarget) return nullptr;
    const ImageData& d = h->image;
    if (d.drawInfoCount != 1 || d.drawInfo[0].srcX != 0 || d.drawInfo[0].srcY != 0) return nullptr;
    return d.drawInfo[0].piece;
}

// Before another target is bound: a multisampled image target is resolved into its
// texture. (Each target binds its own depth surface when it is bound.)
void LeaveCurrentTarget() {
    // For a screen target this returns at once. For an image, the batch is flushed before the
    // copy, or the quads still queued would be absent from the resolved texture.
    TexturePiece* p = TargetPiece(DrawSet.drawTarget);
    if (!p) return;
    FlushBatch();
    EndSceneIfNeeded();
    if (p->msSurface && p->surface[0]) GfxDevice().StretchRect(p->msSurface, nullptr, p->surface[0], nullptr, K_D3DTEXF_NONE);
}

}  // namespace

// Makes a surface the current target; the caller must already have left the old one. Callers with
// an image target bind its depth surface after this returns, since only the screen's is handled
// here.
void BindDrawTarget(int target, GfxObject surface, int width, int height, int hasAlpha) {
    FlushBatch();
    EndSceneIfNeeded();
    // The texture is unbound before the surface goes in, because a texture must not be sampled
    // while it is also the render target. Clearing DrawSet.texture makes the next draw bind its
    // own again.
    CacheTexture(0, nullptr);
    DrawSet.texture = nullptr;
    CacheRenderTarget(0, surface);
    // The screen's depth surface matches its surface's multisampling (image targets bind
    // theirs in SelectImageTarget).
    if (target < 0) {
        if (GfxObject depth = GfxDevice().DepthSurface()) GfxDevice().SetDepthStencilSurface(depth);
    }
    // Compared before the size fields are overwritten. A target of the same size keeps the draw
    // area; any other size opens the whole target. StoreClipArea runs in both cases, since the
    // viewport has just been set to the full surface.
    const bool sameSize = width == DrawSet.targetWidth && height == DrawSet.targetHeight;
    DrawSet.drawTarget = target;
    DrawSet.targetWidth = width;
    DrawSet.targetHeight = height;
    if (DrawSet.targetHasAlpha != hasAlpha) DrawSet.stateChanged = 1;
    DrawSet.targetHasAlpha = hasAlpha;
    GfxDevice().SetViewport(0, 0, width, height, 0.0f, 1.0f);
    if (sameSize) {
        const DrawArea a = DrawSet.drawArea;
        StoreClipArea(a.left, a.top, a.right, a.bottom);
    } else {
        StoreClipArea(0, 0, width, height);
    }
    ActivePath().TargetBound(target);
}

// The accepted screen targets all bind the same surface; the number matters in DrawSet.drawTarget.
// Choosing SCREEN_FRONT first presents what has been drawn so far, and it is the one target that
// arms the front timer.
int SelectScreenTarget(int target) {
    if (target != SCREEN_BACK && target != SCREEN_FRONT && target != -3 && target != -5) return -1;
    if (!Gfx.started) return -1;
    LeaveCurrentTarget();
    if (target == SCREEN_FRONT) PresentScreen();
    BindDrawTarget(target, GetScreenSurface(), GetScreenWidth(), GetScreenHeight(), 0);
    if (Gfx.renderer != RENDERER_NONE) SelectedGraphicsBackend().ArmFrontTimer(target == SCREEN_FRONT);
    return 0;
}

int DeviceSelectImageTarget(int target) {
    // Checked before the current target is left, so a refused image changes nothing.
    TexturePiece* p = TargetPiece(target);
    if (!p) return -1;
    ImageHandle* h = GetImage(target);
    LeaveCurrentTarget();
    // A multisampled image is drawn through msSurface, and LeaveCurrentTarget later copies that
    // into surface[0]. Without one, drawing goes straight to the texture's surface.
    BindDrawTarget(target, p->msSurface ? p->msSurface : p->surface[0], h->image.width, h->image.height,
                   h->image.textureSet->desc.alpha);
    // Without a depth surface of its own the target has the device's multisampling and
    // draws with the device's depth buffer.
    if (GfxObject depth = p->depthSurface ? p->depthSurface : GfxDevice().SharedDepthSurface())
        GfxDevice().SetDepthStencilSurface(depth);
    return 0;
}

int SetDrawTarget(int target) {
    if (!Gfx.started) return -1;
    GraphicsWaitWhileInactive();
    if (target < 0) return SelectScreenTarget(target) == 0 ? 0 : LogRefusedValue("SetDrawTarget", target);
    return ActivePath().SelectImageTarget(target) == 0 ? 0 : LogRefusedValue("SetDrawTarget", target);
}

// ---- presenting and clearing -------------------------------------------------------------
int PresentScreen() {
    if (!GraphicsCanDraw() || WindowState.Ending) return -1;
    Gfx.presenting = 1;
    const int result = ActivePath().Present();
    Gfx.presenting = 0;
    return result;
}

int DevicePresent() {
    FlushBatch();
    EndSceneIfNeeded();
    return GfxDevice().Present();
}

int ClearDrawTarget() { return ClearDrawTarget(nullptr); }

int ClearDrawTarget(const int* rect) {
    if (!Gfx.started) return -1;
    GraphicsWaitWhileInactive();
    // The order is left, top, right, bottom. A negative left or top means no rectangle, so {-1, 0,
    // 100, 100} clears the whole target.
    if (rect && rect[0] >= 0 && rect[1] >= 0) {
        const GfxRect r = {rect[0], rect[1], rect[2], rect[3]};
        return ActivePath().Clear(&r);
    }
    return ActivePath().Clear(nullptr);
}

// The device limits a clear to its viewport, so the viewport is opened to the whole target first
// and put back to the draw area afterwards. The colour is packed as red, green, blue with a zero
// top byte: 255, 128, 0 becomes 0x00FF8000.
int DeviceClear(const GfxRect* rect) {
    FlushBatch();
    EndSceneIfNeeded();
    const GraphicsBackend& device = GfxDevice();
    const uint32_t color = (static_cast<uint32_t>(Screen.backgroundRed) << 16) |
                           (static_cast<uint32_t>(Screen.backgroundGreen) << 8) |
                           static_cast<uint32_t>(Screen.backgroundBlue);
    device.SetViewport(0, 0, DrawSet.targetWidth, DrawSet.targetHeight, 0.0f, 1.0f);
    device.Clear(rect, 1, color, 1);
    const DrawArea& a = DrawSet.drawArea;
    if (!DrawSet.nothingToDraw) device.SetViewport(a.left, a.top, a.right - a.left, a.bottom - a.top, 0.0f, 1.0f);
    return 0;
}

// ---- reading the draw target -------------------------------------------------------------
namespace {

// Records how the lock was made so that unlocking can undo it. A pool entry of 0 or more goes back
// to the pool, temporary means the surface is released, and with neither the surface is the target
// itself and is only unlocked.
struct ScreenLock {
    int active;
    GfxObject surface;  // what is locked
    int poolEntry;      // its staging-pool entry, -1 when it is the target itself or a temporary
    int temporary;
};
ScreenLock g_lock = {0, nullptr, -1, 0};

}  // namespace

int LockDrawTarget(const GfxRect* rect, int readOnly, PixelImage* out) {
    if (!GraphicsCanDraw() || !out) return -1;
    return ActivePath().Lock(rect, readOnly, out);
}

int UnlockDrawTarget() { return ActivePath().Unlock(); }

// Gives the caller the pixels of a rectangle of the target, one lock at a time. The rectangle is
// clipped first: {-10, 0, 100, 50} becomes {0, 0, 100, 50}, and the image's first pixel is the
// clipped corner, not the requested one. An empty result fails. *out is written only on success.
int DeviceLockDrawTarget(const GfxRect* rect, int readOnly, PixelImage* out) {
    if (g_lock.active) return -1;
    FlushBatch();
    EndSceneIfNeeded();
    GfxRect r = rect ? *rect : GfxRect{0, 0, DrawSet.targetWidth, DrawSet.targetHeight};
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > DrawSet.targetWidth) r.right = DrawSet.targetWidth;
    if (r.bottom > DrawSet.targetHeight) r.bottom = DrawSet.targetHeight;
    if (r.left >= r.right || r.top >= r.bottom) return -1;
    const int w = r.right - r.left, h = r.bottom - r.top;

    const bool screen = DrawSet.drawTarget < 0;
    GfxObject source = StateCache.renderTarget[0];
    uint32_t format = Gfx.screenFormat;
    int slot = SLOT_SCREEN_TARGET;
    if (!screen) {
        ImageHandle* image = GetImage(DrawSet.drawTarget);
        if (!image || !image->image.textureSet) return -1;
        slot = image->image.textureSet->slot;
        format = SlotFormat(slot);
    }
    ColorFormat colorFormat;
    if (!source || DeviceColorFormat(format, &colorFormat) != 0) return -1;

    const GraphicsBackend& device = GfxDevice();
    GfxLockedRect locked{};
    // The quick way, with no copy. Both markers in g_lock stay off, so unlocking does not release
    // the target.
    if (screen && Gfx.backBufferLockable) {
        if (device.LockSurface(source, &r, readOnly ? K_D3DLOCK_READONLY : 0u, &locked) != 0) return -1;
        g_lock = ScreenLock{1, source, -1, 0};
    } else {
        // A render target of the rectangle, copied to system memory.
        GfxObject copy = nullptr;
        if (device.CreateRenderTarget(w, h, format, 0, 0, 0, &copy) != 0)
            return LogWrite("バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
        // Cuts the rectangle out of the target into a surface of exactly w x h, because
        // GetRenderTargetData needs a source and destination of the same size and format.
        device.StretchRect(source, &r, copy, nullptr, K_D3DTEXF_NONE);
        int entry = -1;
        GfxObject sys = nullptr;
        // Pool surfaces have their slot's format, so one is used only if that equals the target's.
        // Otherwise a surface is made for this one lock and marked temporary below.
        if (SlotFormat(slot) == format) {
            entry = WaitForStagingEntry(0, [&] { return AcquireStagingSurface(w, h, slot); });
            if (entry >= 0) sys = Pools->surfaces[entry].surface;
        } else if (device.CreateOffscreenPlainSurface(w, h, format, K_D3DPOOL_SYSTEMMEM, &sys) != 0) {
            sys = nullptr;
        }
        if (!sys) {
            device.Release(copy);
            return LogWrite("バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
        }
        const int got = device.GetRenderTargetData(copy, sys);
        // The intermediate copy is released whether or not the transfer worked; from here on only
        // the system-memory surface is held.
        device.Release(copy);
        if (got != 0 || device.LockSurface(sys, nullptr, K_D3DLOCK_READONLY, &locked) != 0) {
            if (entry >= 0)
                ReleaseStagingSurface(entry);
            else
                device.Release(sys);
            return -1;
        }
        g_lock = ScreenLock{1, sys, entry, entry < 0};
    }
    MemFill(out, 0, sizeof *out);
    out->Format = colorFormat;
    out->Width = w;
    out->Height = h;
    out->Pitch = locked.pitch;
    out->Pixels = static_cast<uint8_t*>(locked.bits);
    return 0;
}

int DeviceUnlockDrawTarget() {
    if (!g_lock.active) return -1;
    GfxDevice().UnlockSurface(g_lock.surface);
    if (g_lock.poolEntry >= 0)
        ReleaseStagingSurface(g_lock.poolEntry);
    else if (g_lock.temporary)
        GfxDevice().Release(g_lock.surface);
    g_lock = ScreenLock{0, nullptr, -1, 0};
    return 0;
}

// ---- device loss and screen-mode changes -------------------------------------------------
int PlatformRestyleWindow(int windowed);

// Tears the renderer down and builds it again, with a new mode when modeChange is set and
// otherwise with the same one, in which case the four mode arguments are ignored. The draw target
// and, without a mode change, the draw area are put back at the end. When the renderer does not
// start, Gfx.started stays set, which lets ChangeScreenMode call again with another mode.
int RestoreGraphics(int modeChange, int width, int height, int depth, int rate) {
    if (!Gfx.started) return -1;
    // No load may hold a request on the device that goes away.
    while (GetAsyncLoadCount() > 0) {
        // Loads may be waiting for the main thread to serve them; sleeping alone could keep this
        // loop from ending.
        ServiceMainThreadRequests();
        KrSysSleep(GetAllowedLoadingThreads() > 1 ? 0 : 2);
    }
    if (g_lock.active) UnlockDrawTarget();
    FlushBatch();
    EndSceneIfNeeded();
    // Saved now, because binding the back screen during the rebuild overwrites the target.
    const int target = DrawSet.drawTarget;
    const DrawArea area = DrawSet.drawArea;

    // Textures and staging objects belong to the device, so they go before StopRenderer; the
    // caches are then reset so that no remembered state refers to the old device.
    ReleaseAllImageTextures();
    ReleaseStagingObjects();
    StopRenderer();
    ResetStateCache();
    ResetBatch();
    FreeDisplayModeList();
    Gfx.inScene = 0;

    if (modeChange) {
        // The new size has to be in Screen before the window is restyled and the renderer started,
        // as the size getters read it from there.
        Screen.width = width;
        Screen.height = height;
        Screen.colorBitDepth = depth;
        Screen.refreshRate = rate;
        if (WindowState.MainWindow) {
            WindowState.ClientWidth = GetScreenWidth();
            WindowState.ClientHeight = GetScreenHeight();
            PlatformRestyleWindow(WindowState.WindowMode);
        }
    } else {
        ReacquireInputDevices();
    }
    Gfx.scalingMode = Screen.fullScreenScaling;
    if (StartRenderer(1) != 0) return -1;
    // A rebuild that ends in software after the device went away tries the device again
    // at the next activation.
    Gfx.fellBack = Gfx.renderer == RENDERER_SOFTWARE && !Screen.softwareRenderingOnly;
    if (Gfx.renderer == RENDERER_HARDWARE) RecreateStagingObjects();
    SetMathScreenSize(GetScreenWidth(), GetScreenHeight());
    DrawSet.targetWidth = GetScreenWidth();
    DrawSet.targetHeight = GetScreenHeight();
    if (Gfx.renderer == RENDERER_HARDWARE) ApplyInitialDeviceState();
    BindDrawTarget(SCREEN_BACK, GetScreenSurface(), GetScreenWidth(), GetScreenHeight(), 0);
    if (modeChange) StoreClipArea(0, 0, GetScreenWidth(), GetScreenHeight());
    // The library's own images are made again when next used: they go before the
    // textures are rebuilt (with the back screen bound, so none of them is the target;
    // a saved target among them ends on the front screen below).
    DeleteSystemImages();
    RecreateAllImageTextures();
    RunImageRestore();
    // An image target is selected again if it still qualifies, and the empty branch means that
    // worked. If it does not, the front screen is taken. The back screen needs nothing, being
    // bound already.
    if (target >= 0 && ActivePath().SelectImageTarget(target) == 0) {
    } else if (target != SCREEN_BACK) {
        SelectScreenTarget(target < 0 ? target : SCREEN_FRONT);
    }
    // The bind above kept or replaced the area, and selecting a target may have changed it too, so
    // the saved one is stored last.
    if (!modeChange) StoreClipArea(area.left, area.top, area.right, area.bottom);
    // Glyph caches lived in the old device's textures, and the new screen may want other
    // font kinds (no gray levels at 8 bits): every font is made again.
    RebuildFontsAfterRestore();
    return 0;
}

// A result of 0 says that some mode is running, not that it is the requested one: after a failure
// the previous mode is tried, then 640 x 480 at 16 bits, then at 32. In a window, a size larger
// than the desktop is refused before anything is torn down.
int ChangeScreenMode(int width, int height, int depth, int rate, int force) {
    if (!force && width == GetScreenWidth() && height == GetScreenHeight() && depth == GetScreenDepth() &&
        rate == Screen.refreshRate)
        return 0;
    if (GraphicsWindowed()) {
        int dw = 0, dh = 0;
        SelectedGraphicsBackend().DesktopMode(&dw, &dh, nullptr);
        if (dw < width || dh < height) return -1;
    }
    LogWrite("画面モード変更処理を開始します\n");
    LogIndent();
    const int pw = GetScreenWidth(), ph = GetScreenHeight(), pd = GetScreenDepth(), pr = Screen.refreshRate;
    int result = RestoreGraphics(1, width, height, depth, rate);
    if (result != 0) result = RestoreGraphics(1, pw, ph, pd, pr);
    if (result != 0) result = RestoreGraphics(1, 640, 480, 16, 0);
    if (result != 0) result = RestoreGraphics(1, 640, 480, 32, 0);
    if (result != 0) LogWrite("予期せぬ画面モード変更不能現象が起きました2\n");
    LogUnindent();
    LogWrite("画面モード変更処理は正常に終了しました\n");
    // Messages raised by the change are handled now, unless this call itself came from inside the
    // message pump, which must not be entered again.
    if (WindowState.MainWindow && !WindowState.InPump) PumpMessagesCore();
    return result;
}

// A depth of 0 means 16, and depths other than 8, 16 and 32 are refused. Before start-up the
// values are just stored for InitializeGraphics. Afterwards the result is 0 for success, -2 when
// the change ended in the 640 x 480 fallback, and -1 otherwise.
int SetScreenMode(int width, int height, int colorBitDepth, int refreshRate) {
    if (colorBitDepth == 0) colorBitDepth = 16;
    if (width <= 0 || height <= 0 || (colorBitDepth != 8 && colorBitDepth != 16 && colorBitDepth != 32))
        return LogFormat("SetScreenMode に %d x %d ( %d ビット ) は指定できません", width, height, colorBitDepth);
    if (!Gfx.started) {
        Screen.width = width;
        Screen.height = height;
        Screen.colorBitDepth = colorBitDepth;
        Screen.refreshRate = refreshRate;
        return 0;
    }
    GraphicsWaitWhileInactive();
    const int bw = GetScreenWidth(), bh = GetScreenHeight(), bd = GetScreenDepth(), br = Screen.refreshRate;
    ChangeScreenMode(width, height, colorBitDepth, refreshRate, 0);
    // Read back rather than trusting ChangeScreenMode's result, which is also 0 when one of its
    // fallbacks took over.
    const int w = GetScreenWidth(), h = GetScreenHeight(), d = GetScreenDepth(), r = Screen.refreshRate;
    const bool windowed = GraphicsWindowed() != 0;
    if (Gfx.renderer != RENDERER_NONE && w == width && h == height && (!windowed || (d == colorBitDepth && r == refreshRate)))
        return 0;
    const bool changed = w != bw || h != bh || d != bd || r != br;
    if (changed && w == 640 && h == 480 && (!windowed || (d == 16 && r == 0))) return -2;
    return -1;
}

// ---- the window's events -----------------------------------------------------------------
namespace {

// Rebuilds in the same mode when the device reports itself lost. After a fall-back to software
// there is no device to ask, so Gfx.fellBack skips the test and each call tries the hardware
// again.
int RestoreWhenLost() {
    if (!GraphicsCanDraw()) return 0;
    if (!Gfx.fellBack && GfxDevice().TestCooperativeLevel() == 0) return 0;
    return RestoreGraphics(0, 0, 0, 0, 0);
}

}  // namespace

int GraphicsCheckDevice() { return RestoreWhenLost(); }
int GraphicsRestoreFullScreen() { return RestoreWhenLost(); }

int GraphicsDeactivateWindowed() {
    FlushBatch();
    EndSceneIfNeeded();
    return 0;
}

int GraphicsDeactivateFullScreen() { return GraphicsDeactivateWindowed(); }

int GraphicsPaintLastFrame(void*) {
    if (!GraphicsCanDraw()) return -1;
    Gfx.presenting = 1;
    const int result = ActivePath().PaintLastFrame();
    Gfx.presenting = 0;
    return result;
}

int DevicePaintLastFrame() { return DevicePresent(); }

int GraphicsWindowMoved() { return 0; }

// The list is only dropped here; the next query enumerates the modes again.
int GraphicsNoteDisplayChange() {
    FreeDisplayModeList();
    return 0;
}

int GraphicsChangeWindowMode() {
    if (!Gfx.started) return 0;
    // The size, depth and rate are the current ones, so without force the change would return at
    // its first test and the window would never be restyled.
    return ChangeScreenMode(GetScreenWidth(), GetScreenHeight(), GetScreenDepth(), Screen.refreshRate, 1);
}

}  // namespace Korin

// KrGraphicsDevice.h - the seam between the neutral graphics core and its device back end.
//
// The neutral modules (KrGraphics*) decide everything: which states to send, how images
// are cut into textures, where vertices go. They reach the device only through the
// operations table `GraphicsBackend` below. The platform gives its table
// (PlatformGraphicsBackend: Direct3D 9 on Windows, the no-device table on the host), and
// tests put a recording fake in its place (SetGraphicsBackendForTest) so that batching,
// state caching and transparency decisions are tested without Windows. Without a device
// the core draws on the no-device table: "no device" is a state of the graphics system
// (Gfx.renderer), which the public calls check once, never a null table.
//
// Values passed through the table are Direct3D 9's own numbers (render states, stage
// operations, formats, pools); the K_ constants here are our copies of them, checked
// against the real headers in the back end. Device objects (textures, surfaces, volumes)
// are opaque pointers owned by the back end.
#pragma once

#include "Korin.h"

#include <cstdint>

namespace Korin {

using GfxObject = void*;  // a texture, surface or volume of the back end; null = none

// ---- our copies of the Direct3D 9 numbers that the core uses ---------------------------
enum : uint32_t {
    // render states
    K_D3DRS_ZENABLE = 7,
    K_D3DRS_SHADEMODE = 9,
    K_D3DRS_ZWRITEENABLE = 14,
    K_D3DRS_ALPHATESTENABLE = 15,
    K_D3DRS_SRCBLEND = 19,
    K_D3DRS_DESTBLEND = 20,
    K_D3DRS_CULLMODE = 22,
    K_D3DRS_ALPHAREF = 24,
    K_D3DRS_ALPHAFUNC = 25,
    K_D3DRS_DITHERENABLE = 26,
    K_D3DRS_ALPHABLENDENABLE = 27,
    K_D3DRS_FOGENABLE = 28,
    K_D3DRS_SPECULARENABLE = 29,
    K_D3DRS_FOGCOLOR = 34,
    K_D3DRS_FOGSTART = 36,
    K_D3DRS_FOGEND = 37,
    K_D3DRS_TEXTUREFACTOR = 60,
    K_D3DRS_LIGHTING = 137,
    K_D3DRS_FOGVERTEXMODE = 140,
    K_D3DRS_NORMALIZENORMALS = 143,
    K_D3DRS_AMBIENTMATERIALSOURCE = 147,
    K_D3DRS_BLENDOP = 171,
    K_D3DRS_SCISSORTESTENABLE = 174,
    K_D3DRS_SEPARATEALPHABLENDENABLE = 206,
    K_D3DRS_SRCBLENDALPHA = 207,
    K_D3DRS_DESTBLENDALPHA = 208,
    K_D3DRS_BLENDOPALPHA = 209,
    K_RENDER_STATE_COUNT = 210,

    // texture stage states
    K_D3DTSS_COLOROP = 1,
    K_D3DTSS_COLORARG1 = 2,
    K_D3DTSS_COLORARG2 = 3,
    K_D3DTSS_ALPHAOP = 4,
    K_D3DTSS_ALPHAARG1 = 5,
    K_D3DTSS_ALPHAARG2 = 6,
    K_D3DTSS_TEXCOORDINDEX = 11,
    K_D3DTSS_RESULTARG = 28,
    K_STAGE_STATE_COUNT = 33,

    // sampler states
    K_D3DSAMP_ADDRESSU = 1,
    K_D3DSAMP_ADDRESSV = 2,
    K_D3DSAMP_ADDRESSW = 3,
    K_D3DSAMP_MAGFILTER = 5,
    K_D3DSAMP_MINFILTER = 6,
    K_D3DSAMP_MIPFILTER = 7,
    K_D3DSAMP_MAXANISOTROPY = 10,
    K_SAMPLER_STATE_COUNT = 14,

    // stage operations and arguments
    K_D3DTOP_DISABLE = 1,
    K_D3DTOP_SELECTARG1 = 2,
    K_D3DTOP_SELECTARG2 = 3,
    K_D3DTOP_MODULATE = 4,
    K_D3DTOP_MODULATE2X = 5,
    K_D3DTOP_MODULATE4X = 6,
    K_D3DTOP_BLENDDIFFUSEALPHA = 12,
    K_D3DTOP_BLENDCURRENTALPHA = 16,
    K_D3DTA_DIFFUSE = 0,
    K_D3DTA_CURRENT = 1,
    K_D3DTA_TEXTURE = 2,
    K_D3DTA_TFACTOR = 3,
    K_D3DTA_TEMP = 5,
    K_D3DTA_COMPLEMENT = 0x10,
    K_D3DTA_ALPHAREPLICATE = 0x20,

    // blend factors and operations
    K_D3DBLEND_ZERO = 1,
    K_D3DBLEND_ONE = 2,
    K_D3DBLEND_SRCCOLOR = 3,
    K_D3DBLEND_INVSRCCOLOR = 4,
    K_D3DBLEND_SRCALPHA = 5,
    K_D3DBLEND_INVSRCALPHA = 6,
    K_D3DBLEND_DESTALPHA = 7,
    K_D3DBLEND_INVDESTALPHA = 8,
    K_D3DBLEND_DESTCOLOR = 9,
    K_D3DBLEND_INVDESTCOLOR = 10,
    K_D3DBLENDOP_ADD = 1,
    K_D3DBLENDOP_SUBTRACT = 2,
    K_D3DBLENDOP_REVSUBTRACT = 3,

    // comparison functions
    K_D3DCMP_NEVER = 1,
    K_D3DCMP_LESS = 2,
    K_D3DCMP_EQUAL = 3,
    K_D3DCMP_LESSEQUAL = 4,
    K_D3DCMP_GREATER = 5,
    K_D3DCMP_NOTEQUAL = 6,
    K_D3DCMP_GREATEREQUAL = 7,
    K_D3DCMP_ALWAYS = 8,

    // filters, shading, culling, addressing
    K_D3DTEXF_NONE = 0,
    K_D3DTEXF_POINT = 1,
    K_D3DTEXF_LINEAR = 2,
    K_D3DTEXF_ANISOTROPIC = 3,
    K_D3DSHADE_FLAT = 1,
    K_D3DSHADE_GOURAUD = 2,
    K_D3DCULL_NONE = 1,
    K_D3DZB_TRUE = 1,
    K_D3DFOG_NONE = 0,
    K_D3DMCS_MATERIAL = 0,
    K_D3DTADDRESS_CLAMP = 3,

    // primitive types
    K_D3DPT_POINTLIST = 1,
    K_D3DPT_LINELIST = 2,
    K_D3DPT_LINESTRIP = 3,
    K_D3DPT_TRIANGLELIST = 4,
    K_D3DPT_TRIANGLESTRIP = 5,
    K_D3DPT_TRIANGLEFAN = 6,

    // formats
    K_D3DFMT_UNKNOWN = 0,
    K_D3DFMT_R8G8B8 = 20,
    K_D3DFMT_A8R8G8B8 = 21,
    K_D3DFMT_X8R8G8B8 = 22,
    K_D3DFMT_R5G6B5 = 23,
    K_D3DFMT_X1R5G5B5 = 24,
    K_D3DFMT_A1R5G5B5 = 25,
    K_D3DFMT_A4R4G4B4 = 26,
    K_D3DFMT_R3G3B2 = 27,
    K_D3DFMT_A8R3G3B2 = 29,
    K_D3DFMT_X4R4G4B4 = 30,
    K_D3DFMT_A2B10G10R10 = 31,
    K_D3DFMT_A8B8G8R8 = 32,
    K_D3DFMT_X8B8G8R8 = 33,
    K_D3DFMT_G16R16 = 34,
    K_D3DFMT_A2R10G10B10 = 35,
    K_D3DFMT_A16B16G16R16 = 36,
    K_D3DFMT_L8 = 50,
    K_D3DFMT_A8L8 = 51,
    K_D3DFMT_V8U8 = 60,
    K_D3DFMT_D32 = 71,
    K_D3DFMT_D24X8 = 77,
    K_D3DFMT_D16 = 80,
    K_D3DFMT_L16 = 81,
    K_D3DFMT_R16F = 111,
    K_D3DFMT_G16R16F = 112,
    K_D3DFMT_A16B16G16R16F = 113,
    K_D3DFMT_R32F = 114,
    K_D3DFMT_G32R32F = 115,
    K_D3DFMT_A32B32G32R32F = 116,
    K_D3DFMT_DXT1 = 0x31545844,
    K_D3DFMT_DXT2 = 0x32545844,
    K_D3DFMT_DXT3 = 0x33545844,
    K_D3DFMT_DXT4 = 0x34545844,
    K_D3DFMT_DXT5 = 0x35545844,

    // usages, resource types, pools, locks
    K_D3DUSAGE_RENDERTARGET = 0x1,
    K_D3DUSAGE_DEPTHSTENCIL = 0x2,
    K_D3DUSAGE_DYNAMIC = 0x200,
    K_D3DRTYPE_SURFACE = 1,
    K_D3DRTYPE_TEXTURE = 3,
    K_D3DPOOL_DEFAULT = 0,
    K_D3DPOOL_MANAGED = 1,
    K_D3DPOOL_SYSTEMMEM = 2,
    K_D3DLOCK_READONLY = 0x10,
    K_D3DLOCK_DISCARD = 0x2000,

    // capability bits
    K_D3DPMISCCAPS_TSSARGTEMP = 0x400,
    K_D3DPMISCCAPS_BLENDOP = 0x800,
    K_D3DPTEXTURECAPS_POW2 = 0x2,
    K_D3DPTEXTURECAPS_SQUAREONLY = 0x20,
    K_D3DPTEXTURECAPS_NONPOW2CONDITIONAL = 0x100,
    K_D3DPTFILTERCAPS_MAGFPOINT = 0x01000000,
    K_D3DPTFILTERCAPS_MAGFLINEAR = 0x02000000,
};

// What set-up read from the device (the caps summary).
struct DeviceCaps {
    int maxTextureWidth, maxTextureHeight;  // 0 from the driver is taken as 256
    int maxTextureSize;                     // the smaller of the two
    int maxPrimitiveCount;
    int maxVertexIndex;
    int maxTextureBlendStages;
    int renderTargetCount;  // simultaneous render targets, at most 16
    uint32_t vertexShaderVersion, pixelShaderVersion;
    int vertexShader20, pixelShader20, shaders30;
    int tssArgTemp;       // D3DPMISCCAPS_TSSARGTEMP
    int blendOp;          // D3DPMISCCAPS_BLENDOP: subtractive blending in hardware
    int nonPow2Conditional, pow2Only, squareOnly;
    uint32_t stretchRectFilterCaps;
};

// A locked rectangle of a texture level or surface.
struct GfxLockedRect {
    int pitch;
    void* bits;
};

// A rectangle in pixels, right and bottom exclusive.
struct GfxRect {
    int left, top, right, bottom;
};

// What a back end's Startup reports.
enum : int {
    GFX_STARTUP_DEVICE = 0,     // the device is up: graphics draws through this table
    GFX_STARTUP_NO_DEVICE = 1,  // graphics runs without a device and without drawing
    GFX_STARTUP_SOFTWARE = 2,   // no device (the reasons are logged): graphics draws in software and
                                // shows its frames through PresentFrame
    GFX_STARTUP_FAILED = -1,    // graphics cannot start (logged); at a rebuild the software
                                // renderer takes over
};

// A frame of the software renderer, as the platform shows it in the main window.
struct SoftwareFrame {
    const void* pixels;  // the image's top row first
    int pitch;           // bytes from one row to the next
    int width, height;   // the image's size
    int bitsPerPixel;    // 16 or 32
    uint32_t redMask, greenMask, blueMask;
    GfxRect source;      // the part of the image shown
    GfxRect dest;        // where it goes in the client area; stretched when the sizes differ
    int blackFill;       // paint the whole client area black first
};

// The back end's operations. Every call that reports a result returns 0 (S_OK) or the
// device's failure code (negative).
//
// Startup, Shutdown, the two display queries, WaitVBlank, ArmFrontTimer and the software
// screen's entries are called through the selected table (SelectedGraphicsBackend) and
// work with or without a device. Everything else is called through GfxDevice(), which is
// this table only while its device is live.
struct GraphicsBackend {
    // ---- the device's life and the display ----
    // Brings the device up: loads the runtime, creates the device with its fall-backs,
    // reads the caps into Gfx.caps, chooses the formats (ChooseTextureFormats), makes
    // the depth buffer. Runs with the renderer already marked live, since that set-up
    // reads formats and waits for the vertical blank through the table. GFX_STARTUP_*.
    int (*Startup)();
    // Releases everything the back end made, in shutdown order; harmless when Startup
    // failed or never ran.
    void (*Shutdown)();
    // The display modes with more than 15 bits, in the system's order: the number of
    // them when out is null, else the number copied (at most capacity).
    int (*EnumDisplayModes)(DisplayModeInfo* out, int capacity);
    // The desktop's size and depth; any pointer may be null.
    void (*DesktopMode)(int* width, int* height, int* bits);

    // ---- the screen ----
    // Presents the finished back buffer (the flush and EndScene are done). 0 or -1.
    int (*Present)();
    // The surface that screen drawing goes into: the sub back buffer, else the back buffer.
    GfxObject (*ScreenSurface)();
    // The depth surface that goes with the screen surface: the sub back buffer's own when
    // it has one (a multisampled device), else the device's depth buffer.
    GfxObject (*DepthSurface)();
    // The device's depth buffer (with the device's multisampling): image targets without
    // a depth surface of their own draw with it.
    GfxObject (*SharedDepthSurface)();
    // Waits for the start of the next vertical blank; -1 when there is no way to wait.
    int (*WaitVBlank)();
    // Arms (or kills) the 32 ms timer that presents again while the front buffer is the
    // draw target.
    void (*ArmFrontTimer)(int arm);

    // ---- pipeline state; the render-state cache sits in front of these ----
    void (*SetRenderState)(uint32_t state, uint32_t value);
    void (*SetTextureStageState)(uint32_t stage, uint32_t type, uint32_t value);
    void (*SetSamplerState)(uint32_t sampler, uint32_t type, uint32_t value);
    void (*SetTexture)(uint32_t stage, GfxObject texture);  // null unbinds
    void (*SetFVF)(uint32_t fvf);
    void (*SetPixelShader)(GfxObject shader);  // null: the fixed-function pipeline
    void (*SetViewport)(int x, int y, int width, int height, float minZ, float maxZ);
    void (*SetScissorRect)(const GfxRect* rect);
    int (*SetRenderTarget)(int index, GfxObject surface);
    int (*SetDepthStencilSurface)(GfxObject surface);

    // ---- scenes and drawing ----
    int (*BeginScene)();
    int (*EndScene)();
    // Draws primitiveCount primitives from vertices of stride bytes in the FVF last set.
    int (*DrawPrimitiveUP)(uint32_t primitiveType, int primitiveCount, const void* vertices, int stride);
    int (*DrawIndexedPrimitiveUP)(uint32_t primitiveType, int vertexCount, int primitiveCount,
                                  const uint16_t* indices, const void* vertices, int stride);
    // Clears the bound render target (and Z when clearZ) within rect (null: all).
    int (*Clear)(const GfxRect* rect, int clearTarget, uint32_t color, int clearZ);

    // ---- set-up queries ----
    // CheckDeviceFormat against the screen format; 0 when usable.
    int (*CheckDeviceFormat)(uint32_t usage, uint32_t resourceType, uint32_t format);
    // 0 when the depth format goes with the screen format.
    int (*CheckDepthStencilMatch)(uint32_t depthFormat);
    // Lowers a multisample request until the device supports it for the format (and for
    // the 16-bit depth format); type 0 = off.
    void (*AdjustMultiSample)(uint32_t format, int* type, int* quality);

    // ---- textures, surfaces, volumes ----
    // Each Create stores the new object in *out (null on failure).
    int (*CreateTexture)(int width, int height, int levels, uint32_t usage, uint32_t format, uint32_t pool,
                         GfxObject* out);
    int (*CreateCubeTexture)(int edge, int levels, uint32_t usage, uint32_t format, uint32_t pool, GfxObject* out);
    int (*CreateVolumeTexture)(int width, int height, int depth, uint32_t format, uint32_t pool, GfxObject* out);
    int (*CreateRenderTarget)(int width, int height, uint32_t format, int msType, int msQuality, int lockable,
                              GfxObject* out);
    int (*CreateDepthStencilSurface)(int width, int height, uint32_t format, int msType, int msQuality, int discard,
                                     GfxObject* out);
    int (*CreateOffscreenPlainSurface)(int width, int height, uint32_t format, uint32_t pool, GfxObject* out);
    // Level `level` of a texture, or face `face` (0-5, -1 for a flat texture).
    int (*GetSurfaceLevel)(GfxObject texture, int face, int level, GfxObject* out);
    // Locks rect (null: all) of a level or face; the pitch and the first byte go to out.
    int (*LockTexture)(GfxObject texture, int face, int level, const GfxRect* rect, uint32_t flags,
                       GfxLockedRect* out);
    int (*UnlockTexture)(GfxObject texture, int face, int level);
    int (*LockSurface)(GfxObject surface, const GfxRect* rect, uint32_t flags, GfxLockedRect* out);
    int (*UnlockSurface)(GfxObject surface);
    // Locks a whole volume level: rowPitch and slicePitch in bytes.
    int (*LockVolume)(GfxObject volume, int* rowPitch, int* slicePitch, void** bits);
    int (*UnlockVolume)(GfxObject volume);
    // Copies sourceRect (null: all) of a system-memory surface to (destX, destY) of a
    // device surface.
    int (*UpdateSurface)(GfxObject source, const GfxRect* sourceRect, GfxObject dest, int destX, int destY);
    // Copies a system-memory texture (or volume) to a device one of the same shape.
    int (*UpdateTexture)(GfxObject source, GfxObject dest);
    int (*ColorFill)(GfxObject surface, const GfxRect* rect, uint32_t color);
    // filter: a D3DTEXF_ value.
    int (*StretchRect)(GfxObject source, const GfxRect* sourceRect, GfxObject dest, const GfxRect* destRect,
                       uint32_t filter);
    // Copies a whole render-target surface into a system-memory surface of its size.
    int (*GetRenderTargetData)(GfxObject renderTarget, GfxObject systemSurface);
    // Releases an object of the back end; null does nothing.
    void (*Release)(GfxObject object);

    // ---- device loss ----
    // 0 while the device works; a failure code once it is lost (occlusion is not a loss).
    int (*TestCooperativeLevel)();

    // ---- the software renderer's screen; called through the selected table ----
    // Shows a frame in the main window (GDI on Windows). 0 or -1.
    int (*PresentFrame)(const SoftwareFrame* frame);
    // Switches the display to width x height at bits (with the refresh rate when it is
    // not 0) for full-screen software rendering; fullScreen asks for a temporary change
    // that ends with the program. The window then covers the display. 0 or -1.
    int (*SetDisplayMode)(int width, int height, int bits, int refreshRate, int fullScreen);
    // Puts the display back as it was before SetDisplayMode.
    void (*RestoreDisplayMode)();
};

// The platform's table: Direct3D 9 on Windows (Windows/KrGraphicsD3D9Ops.cpp), the
// no-device table on the host (Posix/KrGraphicsPosix.cpp).
const GraphicsBackend* PlatformGraphicsBackend();
// Puts a test's table in the platform's place (null: the platform's again). Start-up,
// shutdown and the display queries go to it; the device calls go to it while
// Gfx.renderer says a device is live.
void SetGraphicsBackendForTest(const GraphicsBackend* table);
// The table start-up and the display queries go to: the test's, else the platform's.
const GraphicsBackend& SelectedGraphicsBackend();
// The table device calls go through: the selected one while a device is live (see
// Gfx.renderer), else NoGraphicsDevice(). Never null.
const GraphicsBackend& GfxDevice();

// The table of a graphics system without a device (KrGraphicsNoDevice.cpp): Startup
// reports GFX_STARTUP_NO_DEVICE, no display modes are listed, the desktop is 1024 x 768
// at 32 bits, creations and locks fail, the device is never lost, frames are shown
// nowhere, the display cannot change, and everything else does nothing.
const GraphicsBackend* NoGraphicsDevice();

}  // namespace Korin

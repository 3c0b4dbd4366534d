// KrGraphicsTexture.h - texture formats, splitting images into textures, texture sets
// and the staging pools.
//
// Decides in which device format each texture is made (the format table, chosen at
// every device set-up), cuts an image into power-of-two pieces the device accepts,
// creates and releases the device objects of a TextureSet, and keeps the pools of
// system-memory textures and surfaces through which default-pool textures are filled.
// Device calls go through GfxDevice() only. Does not own image handles (KrGraphicsImage).
#pragma once

#include "KrGraphicsDevice.h"

#include <cstdint>

namespace Korin {

// Format slots; the table's entry 0 is the screen format, entry 1 + slot the slot's.
enum TextureSlot : int {
    SLOT_COLOR16 = 0,
    SLOT_COLOR32,
    SLOT_ALPHA16,
    SLOT_ALPHA32,
    SLOT_ALPHATEST16,
    SLOT_ALPHATEST32,
    SLOT_DXT1,
    SLOT_DXT2,
    SLOT_DXT3,
    SLOT_DXT4,
    SLOT_DXT5,
    SLOT_TARGET16,
    SLOT_TARGET32,
    SLOT_TARGET_ALPHA32,
    SLOT_TARGET_ABGR_I16,
    SLOT_TARGET_ABGR_F16,
    SLOT_TARGET_ABGR_F32,
    SLOT_TARGET_ONE_I8,
    SLOT_TARGET_ONE_I16,
    SLOT_TARGET_ONE_F16,
    SLOT_TARGET_ONE_F32,
    SLOT_TARGET_TWO_I8,
    SLOT_TARGET_TWO_I16,
    SLOT_TARGET_TWO_F16,
    SLOT_TARGET_TWO_F32,
    SLOT_SCREEN_TARGET,
    SLOT_SCREEN_ALPHATEST,
    SLOT_COUNT,
};
constexpr int kFormatTableSize = SLOT_COUNT + 1;  // 28

struct TextureFormatChoice {
    uint32_t table[kFormatTableSize];
    uint32_t depth16, depth24, depth32;
};
extern TextureFormatChoice TextureFormats;

inline uint32_t SlotFormat(int slot) {
    return slot >= 0 && slot < SLOT_COUNT ? TextureFormats.table[1 + slot] : 0;
}

// The D3DFMT_ name of a format for the log ("D3DFMT_R5G6B5"); null when unnamed.
const char* FormatName(uint32_t format);

// Chooses every slot for the given screen format through the back end's format checks,
// logging each choice. -1 when a slot that images cannot do without (0-5) has no format.
int ChooseTextureFormats(uint32_t screenFormat);
// Chooses the three depth formats (logged).
void ChooseDepthFormats();

// ---- splitting -------------------------------------------------------------------------
constexpr int kMaxPiecesPerAxis = 256;
// Texture sizes for one dimension; returns the piece count (at least 1).
// pow2Required: the device wants power-of-two textures.
int SplitTextureSize(int size, int maxSize, int renderTarget, int pow2Required, int* pieces);

// ---- image format description ----------------------------------------------------------
struct ImageFormatDesc {
    int hardware;
    int alpha;
    int renderTarget;
    int alphaTest;
    int dxt;  // 0, or 1-5
    int mipLevels;
    int colorBitDepth;  // 0: 32 for images with alpha, else the screen depth
    int channels, channelBits, floatType;
    int cube;
    int managed;
    int multiSampleType, multiSampleQuality;
    int premultipliedAlpha;
};
// The slot for a description; screenDepth is the screen's colour depth.
int SlotForDesc(const ImageFormatDesc& desc, int screenDepth);

// ---- texture sets ----------------------------------------------------------------------
struct TexturePiece {
    int x, y;
    int usedWidth, usedHeight;
    int textureWidth, textureHeight;
    GfxObject texture;
    GfxObject surface[6];  // level 0 (one per face for a cube)
    GfxObject msSurface;   // multisampled render target of a multisampled set
    GfxObject depthSurface;
};

struct MemImage;

struct TextureSet {
    int slot;
    ImageFormatDesc desc;
    int width, height;
    int renderTarget, cube, managed;
    int ownDepth, depthBits;  // own depth buffer with its depth 16/24/32
    int mipLevels;
    int referenceCount;
    int pieceCount;
    TexturePiece* pieces;  // the device's textures (hardware renderer)
    MemImage* softImage;   // the pixels as a software image (software renderer), or null
};

// Makes a set for an image of width x height: format slot, piece grid (row by row),
// square pieces on square-only devices; no device objects yet. maxTextureSize 0: the
// device's. Null (logged) when memory is short.
TextureSet* NewTextureSet(const ImageFormatDesc& desc, int width, int height, int maxTextureSize, int ownDepth,
                          int depthBits);
void FreeTextureSet(TextureSet* set);  // releases the objects too

// Mip levels of a piece: the set's count, cut to what the piece's texture size allows.
int PieceMipLevels(const TextureSet* set, const TexturePiece& piece);
// The level count of a full chain: halvings until both sides are 1, plus one.
int MipLevelsForSize(int width, int height);

// Creates the storage of the renderer in use (KrGraphicsRenderer.h): the device objects of
// every piece, or the set's software image; kept when they exist. 0 or -1 (logged).
// Main thread only: loaders post it (RunDeviceCall).
int CreateTextures(TextureSet* set);
// Releases whatever storage the set holds and keeps the record.
void ReleaseTextures(TextureSet* set);

// ---- filling textures ------------------------------------------------------------------
struct ColorFormat;
struct PixelImage;
struct RectI;

// The pixel format of a device format, for converting pixels into a locked texture.
// 0, or -1 for formats without one (DXT, A8L8, unknown).
int DeviceColorFormat(uint32_t format, ColorFormat* out);

// What a transfer reads: an image (flat or cube, possibly with its own mip levels or in
// DXT blocks), an optional alpha image of the same size, and the transparent colour
// that becomes alpha 0 in textures with alpha.
struct TransferSource {
    const PixelImage* image;
    const PixelImage* alpha;
    int useTransparent;
    uint32_t transparentColor;  // 0xRRGGBB
};

// Writes sourceRect of the source into the set with its top-left at (destX, destY) of
// the set; only the part inside clip (set coordinates, null = the whole set) is written.
// Every piece it touches is filled through a lock, a staging texture or surface, or a
// system-memory texture (render targets), with edge texels and mip levels. On a loading
// thread each device step is posted to the main thread; the set must then be one just
// made for a handle still loading (pending draws are not flushed). 0, or -1 (logged); a
// DXT mismatch only logs.
int TransferToTextureSet(TextureSet* set, const TransferSource& source, const RectI& sourceRect, int destX, int destY,
                         const RectI* clip, int onLoadingThread);

// ---- staging pools ---------------------------------------------------------------------
constexpr int kStagingPoolSize = 2048;
constexpr int kMaxIdenticalInUse = 16;
constexpr int kStagingIdleMs = 2000;

struct StagingTextureEntry {
    int valid, inUse, cube, levels, width, height, slot;
    int useCount;
    int releaseTime;
    GfxObject texture;
};
struct StagingSurfaceEntry {
    int valid, inUse, width, height, slot;
    int useCount;
    int releaseTime;
    GfxObject surface;
};
struct StagingPools {
    StagingTextureEntry textures[kStagingPoolSize];
    StagingSurfaceEntry surfaces[kStagingPoolSize];
    int textureDumped, surfaceDumped;
};
extern StagingPools* Pools;  // allocated at graphics start-up

int InitStagingPools();
void FreeStagingPools();
// -> entry index; -1 when every fitting entry is busy (try again later), -2 when the
// device could not make a new one (logged).
int AcquireStagingTexture(int cube, int width, int height, int levels, int slot);
int AcquireStagingSurface(int width, int height, int slot);
void ReleaseStagingTexture(int index);
void ReleaseStagingSurface(int index);
// Destroys idle entries released at least kStagingIdleMs ago (now in milliseconds).
void TrimStagingPools(int nowMs);
// Device loss: release the objects, keep the entries; re-create them after the rebuild.
void ReleaseStagingObjects();
void RecreateStagingObjects();

// ---- the brightness lookup volume ------------------------------------------------------
// The brightest colour with the hue and saturation of (r, g, b), as 0xFFRRGGBB.
uint32_t BrightestColor(int r, int g, int b);
// Creates the 128 x 128 x 128 lookup volume; null (logged) on failure.
GfxObject CreateBrightnessLookupVolume();

}  // namespace Korin

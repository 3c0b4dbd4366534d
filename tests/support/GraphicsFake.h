// GraphicsFake.h - a recording graphics back end for the host tests.
//
// Installs itself as the graphics back end with a live device (SetGraphicsBackendForTest,
// Gfx.renderer): every state call, draw and object creation is recorded, objects are
// plain records with their parameters, and format checks answer from a configurable set.
// Nothing is rasterised; tests look at what was sent. Start-up and shutdown (a rebuild)
// keep the fake; the screen has no surface of its own, and there is no vertical blank.
// Software frames and display changes are recorded too.
#pragma once

#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsDevice.h"
#include "KrGraphicsState.h"
#include "KrGraphicsTexture.h"
#include "KrSystem.h"

#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace KorinTest {

// One record stands for every kind of graphics object, and FakeDevice hands its address out as the
// GfxObject. Volumes keep their data in pixels, while the other kinds keep it in mips. A level
// surface has an owner and no storage of its own, so reading or writing it changes the texture
// directly, and it must not be used once that texture is released. FakeDevice::Make fills the
// fields by position, so a field added or moved here has to be matched there.
struct FakeObject {
    enum Kind { Texture, Cube, Volume, Surface, RenderTarget, Depth } kind;
    int width, height, depth, levels;
    uint32_t usage, format, pool;
    std::vector<uint32_t> pixels;  // volumes: 32-bit storage whatever the format
    FakeObject* owner = nullptr;   // the texture a level surface belongs to
    int face = 0, level = 0;       // which level (and cube face) of the owner
    // Textures: one block per face and level (face * levels + level), in the format's own
    // layout (DXT: rows of 4 x 4 blocks); surfaces and render targets: one block.
    std::vector<std::vector<uint8_t>> mips;
};

// Bytes per pixel of a format as the fake stores it (DXT: per block, see BlockBytes).
inline int FakeBytesPerPixel(uint32_t f) {
    // Any format not listed counts as four bytes. FakePitch asks FakeBlockBytes first, so DXT
    // formats do not get their pitch from this table.
    switch (f) {
        case Korin::K_D3DFMT_R5G6B5: case Korin::K_D3DFMT_X1R5G5B5: case Korin::K_D3DFMT_A1R5G5B5:
        case Korin::K_D3DFMT_A4R4G4B4: case Korin::K_D3DFMT_X4R4G4B4: case Korin::K_D3DFMT_A8R3G3B2:
        case Korin::K_D3DFMT_L16: case Korin::K_D3DFMT_V8U8: case Korin::K_D3DFMT_A8L8: case Korin::K_D3DFMT_R16F:
            return 2;
        case Korin::K_D3DFMT_R8G8B8: return 3;
        case Korin::K_D3DFMT_L8: case Korin::K_D3DFMT_R3G3B2: return 1;
        case Korin::K_D3DFMT_A16B16G16R16: case Korin::K_D3DFMT_A16B16G16R16F: case Korin::K_D3DFMT_G32R32F: return 8;
        case Korin::K_D3DFMT_A32B32G32R32F: return 16;
        default: return 4;
    }
}
inline int FakeBlockBytes(uint32_t f) {
    if (f == Korin::K_D3DFMT_DXT1) return 8;
    // The range test alone would also accept other values that lie between DXT2 and DXT5, so the
    // low three bytes have to match as well. Zero means the format is not stored in blocks.
    if (f >= Korin::K_D3DFMT_DXT2 && f <= Korin::K_D3DFMT_DXT5 && (f & 0xFFFFFF) == 0x545844) return 16;
    return 0;
}
// A side never shrinks below one: 640 at level 3 gives 80, while 5 at level 3 shifts down to 0 and
// gives 1.
inline int FakeLevelSize(int size, int level) { return (size >> level) < 1 ? 1 : size >> level; }
// Partly filled blocks count as whole ones: a width of 10 in DXT1 gives (10 + 3) / 4 = 3 blocks of
// 8 bytes, a pitch of 24, where a four-byte format gives 40.
inline int FakePitch(uint32_t f, int w) { return FakeBlockBytes(f) ? (w + 3) / 4 * FakeBlockBytes(f) : w * FakeBytesPerPixel(f); }
// Rows of storage, not of pixels: a DXT level 10 high has 3 rows of blocks.
inline int FakeRows(uint32_t f, int h) { return FakeBlockBytes(f) ? (h + 3) / 4 : h; }

// The storage behind an object (a level surface reaches into its texture).
inline std::vector<uint8_t>& FakeStorage(FakeObject* o, int face = 0, int level = 0) {
    // A level surface goes by its own face and level, and the ones passed in are ignored.
    if (o->owner) return FakeStorage(o->owner, o->face, o->level);
    // Cube faces lie one after the other, each with its whole chain: with 3 levels, face 2 level 1
    // is block 2 * 3 + 1 = 7. The at() below throws for a block that does not exist, which
    // includes any request for a volume, as volumes have no mips.
    int index = o->kind == FakeObject::Texture || o->kind == FakeObject::Cube ? face * o->levels + level : 0;
    return o->mips.at(static_cast<size_t>(index));
}
// Without an owner this is the top level's width, so a caller that wants a lower level of a
// texture has to use FakeLevelSize itself.
inline int FakeWidth(FakeObject* o) { return o->owner ? FakeLevelSize(o->owner->width, o->level) : o->width; }
inline int FakeHeight(FakeObject* o) { return o->owner ? FakeLevelSize(o->owner->height, o->level) : o->height; }

// A pixel of a 32-bit (or 16-bit) surface or texture level as stored.
inline uint32_t FakePixel(FakeObject* o, int x, int y, int face = 0, int level = 0) {
    // The format and the storage are taken from the texture when o is one of its level surfaces.
    FakeObject* base = o->owner ? o->owner : o;
    if (o->owner) face = o->face, level = o->level;
    // The width of the level is also the row length in pixels, because the fake stores rows
    // without padding. Using the top level's width for a lower level would read from the wrong
    // row.
    const int w = o->owner ? FakeWidth(o) : (base->kind == FakeObject::Texture || base->kind == FakeObject::Cube
                                                  ? FakeLevelSize(base->width, level) : base->width);
    const int bpp = FakeBytesPerPixel(base->format);
    // Starting from zero leaves the upper bytes clear for formats narrower than 32 bits. The
    // format must take four bytes or fewer, since that is all v can hold.
    uint32_t v = 0;
    std::memcpy(&v, FakeStorage(base, face, level).data() + (static_cast<size_t>(y) * w + x) * bpp,
                static_cast<size_t>(bpp));
    return v;
}

// An entry is written before the lock is tried, so refused locks appear too. For a whole lock rect
// is all zero. A lock through a level surface names the surface itself with face and level 0; its
// real place in the texture is in the surface's own fields. The object may have been released
// since, so compare the pointer before following it.
struct FakeLock {
    FakeObject* object;
    int face, level;
    bool whole;
    Korin::GfxRect rect;
    uint32_t flags;
};

// A snapshot of one DrawPrimitiveUP call. The FVF and the stage 0 texture are those bound at that
// moment, and the vertices are copied because the caller may reuse its buffer afterwards.
struct FakeDraw {
    uint32_t primitiveType;
    int primitiveCount;
    int stride;
    uint32_t fvf;
    void* texture0;
    std::vector<unsigned char> vertices;
};

// The back-end table holds plain function pointers, so its lambdas capture nothing and find the
// device through Self(). That allows one FakeDevice at a time: a second would take over the
// pointer, and its destructor would clear it for both.
class FakeDevice {
public:
    FakeDevice() {
        Self() = this;
        b_.Startup = [] { return static_cast<int>(Korin::GFX_STARTUP_DEVICE); };
        b_.Shutdown = [] {};
        b_.EnumDisplayModes = [](Korin::DisplayModeInfo*, int) { return 0; };
        b_.DesktopMode = [](int* w, int* h, int* bits) {
            if (w) *w = 1024;
            if (h) *h = 768;
            if (bits) *bits = 32;
        };
        b_.Present = [] { return 0; };
        b_.ScreenSurface = []() -> Korin::GfxObject { return nullptr; };
        b_.DepthSurface = []() -> Korin::GfxObject { return nullptr; };
        b_.SharedDepthSurface = []() -> Korin::GfxObject { return nullptr; };
        b_.WaitVBlank = [] { return -1; };
        b_.ArmFrontTimer = [](int) {};
        // Each state call goes to two places: the list keeps every call in order, repeats
        // included, and the map keeps the last value. ClearLog empties only the list, so Current
        // still answers afterwards.
        b_.SetRenderState = [](uint32_t s, uint32_t v) {
            Self()->renderStates.push_back({s, v});
            Self()->current[s] = v;
        };
        // Stage and type are packed into one key, stage * 100 + type, so stage 1 type 4 is stored
        // as 104. Tests that read stageStates directly have to build the same key.
        b_.SetTextureStageState = [](uint32_t st, uint32_t t, uint32_t v) {
            Self()->stageStates.push_back({st * 100 + t, v});
            Self()->currentStage[st * 100 + t] = v;
        };
        b_.SetSamplerState = [](uint32_t s, uint32_t t, uint32_t v) {
            Self()->samplerStates.push_back({s * 100 + t, v});
            Self()->currentSampler[s * 100 + t] = v;
        };
        b_.SetTexture = [](uint32_t st, Korin::GfxObject t) {
            Self()->textureSets++;
            // A released object bound again would crash a real device at the next draw.
            if (t && !Self()->live.count(static_cast<FakeObject*>(t))) Self()->staleBinds++;
            // Bindings to other stages are counted but not remembered, so a recorded draw knows
            // only its stage 0 texture.
            if (st == 0) Self()->texture0 = t;
        };
        b_.SetFVF = [](uint32_t f) {
            Self()->fvfSets++;
            Self()->fvf = f;
        };
        b_.SetPixelShader = [](Korin::GfxObject) {};
        b_.SetViewport = [](int x, int y, int w, int h, float, float) {
            Self()->viewport[0] = x, Self()->viewport[1] = y, Self()->viewport[2] = w, Self()->viewport[3] = h;
        };
        b_.SetScissorRect = [](const Korin::GfxRect*) {};
        b_.SetRenderTarget = [](int, Korin::GfxObject) { return 0; };
        // The comma stores the surface first and then returns 0 for success; several entries below
        // use the same form.
        b_.SetDepthStencilSurface = [](Korin::GfxObject s) { return Self()->depth = s, 0; };
        b_.BeginScene = [] { return Self()->scenes++, 0; };
        b_.EndScene = [] { return 0; };
        b_.DrawPrimitiveUP = [](uint32_t type, int count, const void* v, int stride) {
            FakeDraw d{type, count, stride, Self()->fvf, Self()->texture0, {}};
            // A triangle list of 2 primitives with a stride of 24 copies 6 vertices, 144 bytes.
            // For other types the count itself is taken as the number of vertices.
            int vertices = type == Korin::K_D3DPT_TRIANGLELIST ? count * 3 : count;
            d.vertices.assign(static_cast<const unsigned char*>(v),
                              static_cast<const unsigned char*>(v) + static_cast<size_t>(vertices) * stride);
            Self()->draws.push_back(std::move(d));
            return 0;
        };
        b_.DrawIndexedPrimitiveUP = [](uint32_t, int, int, const uint16_t*, const void*, int) { return 0; };
        b_.Clear = [](const Korin::GfxRect*, int, uint32_t, int) { return Self()->clears++, 0; };
        b_.CheckDeviceFormat = [](uint32_t usage, uint32_t, uint32_t format) {
            // The question is recorded whatever the answer. Since supported starts empty, every
            // check fails until a test adds the (usage, format) pair it wants.
            Self()->checks.push_back({usage, format});
            return Self()->supported.count({usage, format}) ? 0 : -1;
        };
        b_.CheckDepthStencilMatch = [](uint32_t) { return 0; };
        b_.AdjustMultiSample = [](uint32_t, int*, int*) {};
        b_.CreateTexture = [](int w, int h, int levels, uint32_t usage, uint32_t format, uint32_t pool,
                              Korin::GfxObject* out) {
            return Self()->Make(FakeObject::Texture, w, h, 1, levels, usage, format, pool, out);
        };
        b_.CreateCubeTexture = [](int e, int levels, uint32_t usage, uint32_t format, uint32_t pool,
                                  Korin::GfxObject* out) {
            return Self()->Make(FakeObject::Cube, e, e, 6, levels, usage, format, pool, out);
        };
        b_.CreateVolumeTexture = [](int w, int h, int d, uint32_t format, uint32_t pool, Korin::GfxObject* out) {
            return Self()->Make(FakeObject::Volume, w, h, d, 1, 0, format, pool, out);
        };
        b_.CreateRenderTarget = [](int w, int h, uint32_t format, int, int, int, Korin::GfxObject* out) {
            return Self()->Make(FakeObject::RenderTarget, w, h, 1, 1, 0, format, 0, out);
        };
        b_.CreateDepthStencilSurface = [](int w, int h, uint32_t format, int, int, int, Korin::GfxObject* out) {
            return Self()->Make(FakeObject::Depth, w, h, 1, 1, 0, format, 0, out);
        };
        b_.CreateOffscreenPlainSurface = [](int w, int h, uint32_t format, uint32_t pool, Korin::GfxObject* out) {
            return Self()->Make(FakeObject::Surface, w, h, 1, 1, 0, format, pool, out);
        };
        b_.GetSurfaceLevel = [](Korin::GfxObject t, int face, int level, Korin::GfxObject* out) {
            auto* tex = static_cast<FakeObject*>(t);
            // The surface is made through Make, so it uses up failCreates like any creation and
            // joins the live set. Each call gives a new object that needs its own Release.
            int r = Self()->Make(FakeObject::Surface, FakeLevelSize(tex->width, level), FakeLevelSize(tex->height, level),
                                 1, 1, tex->usage, tex->format, tex->pool, out);
            // On failure Make has set *out to null, so the link to the texture may be written only
            // after a success.
            if (r == 0) {
                auto* s = static_cast<FakeObject*>(*out);
                s->owner = tex, s->face = face < 0 ? 0 : face, s->level = level;
                // The block Make allocated is dropped because FakeStorage goes to the owner's
                // block instead.
                s->mips.clear();
            }
            return r;
        };
        b_.LockTexture = [](Korin::GfxObject t, int face, int level, const Korin::GfxRect* r, uint32_t flags,
                            Korin::GfxLockedRect* out) {
            auto* o = static_cast<FakeObject*>(t);
            // A negative face, as passed for a plain texture, is treated as face 0.
            const int f = face < 0 ? 0 : face;
            Self()->locks.push_back({o, f, level, r == nullptr, r ? *r : Korin::GfxRect{}, flags});
            return Self()->Lock(FakeStorage(o, f, level), o->format, FakeLevelSize(o->width, level), r, out);
        };
        b_.UnlockTexture = [](Korin::GfxObject, int, int) { return 0; };
        b_.LockSurface = [](Korin::GfxObject s, const Korin::GfxRect* r, uint32_t flags, Korin::GfxLockedRect* out) {
            auto* o = static_cast<FakeObject*>(s);
            Self()->locks.push_back({o, 0, 0, r == nullptr, r ? *r : Korin::GfxRect{}, flags});
            FakeObject* base = o->owner ? o->owner : o;
            return Self()->Lock(FakeStorage(o), base->format, FakeWidth(o), r, out);
        };
        b_.UnlockSurface = [](Korin::GfxObject) { return 0; };
        // Volumes are addressed as four bytes per voxel: 16 x 8 x 4 gives a row of 64 bytes and a
        // slice of 512. This entry adds nothing to locks or callThreads.
        b_.LockVolume = [](Korin::GfxObject v, int* row, int* slice, void** bits) {
            auto* o = static_cast<FakeObject*>(v);
            *row = o->width * 4;
            *slice = o->width * o->height * 4;
            *bits = o->pixels.data();
            return 0;
        };
        b_.UnlockVolume = [](Korin::GfxObject) { return 0; };
        b_.UpdateSurface = [](Korin::GfxObject s, const Korin::GfxRect* r, Korin::GfxObject d, int x, int y) {
            Self()->updateSurfaces++;
            auto* src = static_cast<FakeObject*>(s);
            auto* dst = static_cast<FakeObject*>(d);
            // A null rectangle means the whole source. The counter above has already gone up, so
            // it also counts copies that Copy refuses.
            Korin::GfxRect all{0, 0, FakeWidth(src), FakeHeight(src)};
            return Self()->Copy(src, r ? *r : all, dst, x, y);
        };
        b_.UpdateTexture = [](Korin::GfxObject s, Korin::GfxObject d) {
            Self()->updateTextures++;
            auto* src = static_cast<FakeObject*>(s);
            auto* dst = static_cast<FakeObject*>(d);
            // Size and format must agree, but the number of levels may differ; only a mismatch
            // here makes the call fail.
            if (src->width != dst->width || src->height != dst->height || src->format != dst->format) return -1;
            if (src->kind == FakeObject::Volume) {
                dst->pixels = src->pixels;
                return 0;
            }
            const int faces = src->kind == FakeObject::Cube ? 6 : 1;
            // Only the levels both textures have are copied: from a source with 1 level to a
            // destination with 5, level 0 is written and the other four keep their contents.
            const int levels = src->levels < dst->levels ? src->levels : dst->levels;
            for (int f = 0; f < faces; f++)
                for (int l = 0; l < levels; l++) FakeStorage(dst, f, l) = FakeStorage(src, f, l);
            return 0;
        };
        // Only the call is counted; the surface's pixels stay as they were.
        b_.ColorFill = [](Korin::GfxObject, const Korin::GfxRect*, uint32_t) { return Self()->colorFills++, 0; };
        // Same-size copies only (nothing here scales).
        b_.StretchRect = [](Korin::GfxObject s, const Korin::GfxRect* sr, Korin::GfxObject d,
                            const Korin::GfxRect* dr, uint32_t) {
            Self()->stretches++;
            auto* src = static_cast<FakeObject*>(s);
            auto* dst = static_cast<FakeObject*>(d);
            Korin::GfxRect all{0, 0, FakeWidth(src), FakeHeight(src)};
            Korin::GfxRect from = sr ? *sr : all;
            // Of the destination rectangle only the left and top are used. The size comes from the
            // source rectangle, so a differently sized destination does not scale the copy.
            return Self()->Copy(src, from, dst, dr ? dr->left : 0, dr ? dr->top : 0);
        };
        b_.GetRenderTargetData = [](Korin::GfxObject s, Korin::GfxObject d) {
            auto* src = static_cast<FakeObject*>(s);
            auto* dst = static_cast<FakeObject*>(d);
            return Self()->Copy(src, Korin::GfxRect{0, 0, FakeWidth(src), FakeHeight(src)}, dst, 0, 0);
        };
        b_.TestCooperativeLevel = [] { return Self()->deviceLost ? -2005530520 : 0; };
        // The software renderer's screen: frames and display changes are recorded.
        b_.PresentFrame = [](const Korin::SoftwareFrame* f) {
            // The stored frame holds just the caller's pixel pointer, which may not stay valid, so
            // the bytes of the latest frame are copied separately below.
            Self()->frames.push_back(*f);
            const auto* p = static_cast<const uint8_t*>(f->pixels);
            Self()->lastFramePixels.assign(p, p + static_cast<size_t>(f->pitch) * f->height);
            return Self()->frameResult;
        };
        b_.SetDisplayMode = [](int w, int h, int bits, int rate, int fullScreen) {
            Self()->displayModes.push_back({w, h, bits, rate, fullScreen});
            // The request was recorded above, so a failed change still shows in displayModes. Each
            // failure uses up one of the count.
            if (Self()->failDisplayModes > 0) return Self()->failDisplayModes--, -1;
            return 0;
        };
        b_.RestoreDisplayMode = [] { Self()->displayRestores++; };
        b_.Release = [](Korin::GfxObject o) {
            // Leaving the live set first is what lets SetTexture notice a later bind of this
            // address. There is no reference count: one Release destroys the object, even if level
            // surfaces of it remain.
            Self()->live.erase(static_cast<FakeObject*>(o));
            delete static_cast<FakeObject*>(o);
        };
        Korin::SetGraphicsBackendForTest(&b_);
        Korin::ResetStateCache();
        Korin::ResetDrawSettings();
        // The whole state is replaced first, because doing it later would wipe the renderer and
        // the size limits set next.
        Korin::Gfx = Korin::GraphicsState{};
        Korin::Gfx.renderer = Korin::RENDERER_HARDWARE;
        Korin::Gfx.caps.maxTextureWidth = Korin::Gfx.caps.maxTextureHeight = Korin::Gfx.caps.maxTextureSize = 2048;
        // A device that has every format: each slot gets a plain 32-bit one.
        for (int i = 0; i < Korin::kFormatTableSize; i++) Korin::TextureFormats.table[i] = Korin::K_D3DFMT_A8R8G8B8;
        // All three depth slots get the same format, so a test cannot tell from an object's format
        // which slot was chosen.
        Korin::TextureFormats.depth16 = Korin::TextureFormats.depth24 = Korin::TextureFormats.depth32 =
            Korin::K_D3DFMT_D16;
        // The target size and the clip area stored below must agree; both describe a 640 x 480
        // screen.
        Korin::DrawSet.targetWidth = 640;
        Korin::DrawSet.targetHeight = 480;
        Korin::AllocateBatchBuffers();
        Korin::StoreClipArea(0, 0, 640, 480);
    }
    ~FakeDevice() {
        // The batch is flushed and freed while the table is installed and Self() is set, so that
        // back-end calls made on the way still reach this device. Detaching the table first would
        // break that.
        Korin::FlushBatch();
        Korin::FreeBatchBuffers();
        Korin::Gfx.renderer = Korin::RENDERER_NONE;
        Korin::SetGraphicsBackendForTest(nullptr);
        // Whatever was never released is deleted directly. Going through Release would erase from
        // the set while the loop walks over it.
        for (FakeObject* o : live) delete o;
        Self() = nullptr;
    }
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    // The table itself, for a test that wraps one of its entries.
    Korin::GraphicsBackend& table() { return b_; }

    // Forgets what was recorded so far.
    void ClearLog() {
        // Only the logs and some counters are reset. The current state maps, the live objects,
        // scenes, clears, colorFills, staleBinds, the display changes, callThreads and the last
        // frame's pixels carry on, so a test of those has to compare with an earlier value.
        renderStates.clear();
        stageStates.clear();
        samplerStates.clear();
        draws.clear();
        checks.clear();
        locks.clear();
        frames.clear();
        textureSets = fvfSets = 0;
        updateSurfaces = updateTextures = stretches = 0;
    }
    // Number of times state s was sent since the last ClearLog.
    int Sent(uint32_t s) const {
        int n = 0;
        // The comparison adds 1 for each match, and a state sent twice with the same value counts
        // twice.
        for (auto& p : renderStates) n += p.first == s;
        return n;
    }
    // The value the state was last set to, even before a ClearLog. A state that was never sent
    // gives 0xDEADBEEF, which keeps it apart from one set to 0.
    uint32_t Current(uint32_t s) const {
        auto it = current.find(s);
        return it == current.end() ? 0xDEADBEEFu : it->second;
    }
    uint32_t CurrentStage(int stage, uint32_t type) const {
        auto it = currentStage.find(static_cast<uint32_t>(stage) * 100 + type);
        return it == currentStage.end() ? 0xDEADBEEFu : it->second;
    }

    uint32_t CurrentSampler(int sampler, uint32_t type) const {
        auto it = currentSampler.find(static_cast<uint32_t>(sampler) * 100 + type);
        return it == currentSampler.end() ? 0xDEADBEEFu : it->second;
    }

    // Make counts this down for every kind of object, level surfaces included. With 2, the next
    // two creations return an error and a null object, and the third succeeds.
    int failCreates = 0;  // the next n creations fail
    std::set<std::pair<uint32_t, uint32_t>> supported;  // (usage, format) that CheckDeviceFormat accepts
    std::vector<std::pair<uint32_t, uint32_t>> renderStates, stageStates, samplerStates, checks;
    // The last value sent per key; the stage and sampler maps use index * 100 + type.
    std::map<uint32_t, uint32_t> current, currentStage, currentSampler;
    std::vector<FakeDraw> draws;
    // Objects made and not yet released. Tests can look here for leaks, SetTexture checks binds
    // against it, and the destructor deletes what remains.
    std::set<FakeObject*> live;
    int textureSets = 0, fvfSets = 0, scenes = 0, clears = 0, colorFills = 0;
    int updateSurfaces = 0, updateTextures = 0, stretches = 0;
    int staleBinds = 0;  // SetTexture calls with an object that was already released
    int deviceLost = 0;           // TestCooperativeLevel reports a lost device
    // The software screen: frames shown (the last one's pixels kept), display changes
    // asked for (width, height, bits, rate, full screen) and how many of them fail.
    std::vector<Korin::SoftwareFrame> frames;
    std::vector<uint8_t> lastFramePixels;
    // What PresentFrame returns; the frame is recorded first, so a failing one is kept too.
    int frameResult = 0;
    std::vector<std::vector<int>> displayModes;
    int failDisplayModes = 0;
    int displayRestores = 0;
    std::vector<FakeLock> locks;  // every lock, in order
    // Filled in Make and Lock, before either can fail, so attempts that failed count as well.
    std::set<unsigned> callThreads;  // threads that created or locked objects
    uint32_t fvf = 0;
    // Releasing an object does not clear this pointer or depth below, so they may be compared but
    // not followed after a Release.
    void* texture0 = nullptr;
    void* depth = nullptr;  // the bound depth surface
    int viewport[4] = {};

private:
    // The function returns a reference so that the constructor and destructor can set the pointer,
    // and keeping the static inside it lets the header go without a separate definition.
    static FakeDevice*& Self() {
        static FakeDevice* self = nullptr;
        return self;
    }
    int Make(FakeObject::Kind kind, int w, int h, int d, int levels, uint32_t usage, uint32_t format, uint32_t pool,
             Korin::GfxObject* out) {
        callThreads.insert(Korin::KrSysCurrentThreadId());
        if (failCreates > 0) {
            failCreates--;
            *out = nullptr;
            return -2005532292;  // E_OUTOFMEMORY-like
        }
        // A plain aggregate: the values follow the order of FakeObject's fields, with pixels,
        // owner, face, level and mips empty for now.
        auto* o = new FakeObject{kind, w, h, d, levels, usage, format, pool, {}, nullptr, 0, 0, {}};
        if (kind == FakeObject::Volume) o->pixels.assign(static_cast<size_t>(w) * h * d, 0u);
        if (kind == FakeObject::Texture || kind == FakeObject::Cube) {
            // Zero levels asks for the full chain, down to 1 x 1. For 64 x 16 the loop halves six
            // times, which gives 7 levels; the shorter side reaching 0 on the way does no harm, as
            // FakeLevelSize holds it at 1. The count is stored back because FakeStorage needs it
            // for its index.
            if (levels == 0) {
                levels = 1;
                for (int a = w, b = h; a > 1 || b > 1; a >>= 1, b >>= 1) levels++;
                o->levels = levels;
            }
            // Faces outside, levels inside: this order has to match the index in FakeStorage.
            // Every block starts zero-filled.
            for (int f = 0; f < (kind == FakeObject::Cube ? 6 : 1); f++)
                for (int l = 0; l < levels; l++)
                    o->mips.emplace_back(static_cast<size_t>(FakePitch(format, FakeLevelSize(w, l))) *
                                         FakeRows(format, FakeLevelSize(h, l)));
        } else if (kind != FakeObject::Volume) {
            o->mips.emplace_back(static_cast<size_t>(FakePitch(format, w)) * FakeRows(format, h));
        }
        live.insert(o);
        *out = o;
        return 0;
    }
    int Lock(std::vector<uint8_t>& bytes, uint32_t format, int width, const Korin::GfxRect* r,
             Korin::GfxLockedRect* out) {
        callThreads.insert(Korin::KrSysCurrentThreadId());
        // The pitch is that of the whole level even when only a part is locked, so the caller can
        // step from row to row.
        out->pitch = FakePitch(format, width);
        const int block = FakeBlockBytes(format);
        size_t offset = 0;
        if (r) {
            // In a four-byte format 64 wide, left 3 and top 2 give 2 * 256 + 3 * 4 = 524. In DXT1
            // of the same width, left 8 and top 4 give one row of blocks, 128, plus 2 * 8, so 144.
            // Positions inside a block round down to its start.
            offset = block ? static_cast<size_t>(r->top / 4) * out->pitch + static_cast<size_t>(r->left / 4) * block
                           : static_cast<size_t>(r->top) * out->pitch +
                                 static_cast<size_t>(r->left) * FakeBytesPerPixel(format);
        }
        // Only the start of the rectangle is tested. Its right and bottom are not looked at, so
        // the caller has to stay within the level.
        if (offset >= bytes.size()) return -1;
        out->bits = bytes.data() + offset;
        return 0;
    }
    int Copy(FakeObject* src, const Korin::GfxRect& r, FakeObject* dst, int x, int y) {
        FakeObject* sb = src->owner ? src->owner : src;
        FakeObject* db = dst->owner ? dst->owner : dst;
        // Formats must be equal because bytes are copied without conversion, and DXT is refused
        // because the copy below works on single pixels.
        if (sb->format != db->format || FakeBlockBytes(sb->format)) return -1;
        const int bpp = FakeBytesPerPixel(sb->format);
        // For a texture passed directly these are the top level's sizes, which matches FakeStorage
        // defaulting to face 0 and level 0.
        const int sw = FakeWidth(src), dw = FakeWidth(dst), dh = FakeHeight(dst);
        if (r.left < 0 || r.top < 0 || r.right > sw || r.bottom > FakeHeight(src)) return -1;
        // The area must fit completely, as nothing is clipped: 16 pixels placed at x = 20 in a
        // destination 32 wide would end at 36, so the call fails before a byte is written.
        if (x < 0 || y < 0 || x + (r.right - r.left) > dw || y + (r.bottom - r.top) > dh) return -1;
        std::vector<uint8_t>& from = FakeStorage(src);
        std::vector<uint8_t>& to = FakeStorage(dst);
        // Rows are copied one at a time because the two widths may differ. With four bytes per
        // pixel and a destination 64 wide, the first row for x = 8, y = 2 lands at (2 * 64 + 8) *
        // 4 = 544.
        for (int j = 0; j < r.bottom - r.top; j++)
            std::memcpy(to.data() + (static_cast<size_t>(y + j) * dw + x) * bpp,
                        from.data() + (static_cast<size_t>(r.top + j) * sw + r.left) * bpp,
                        static_cast<size_t>(r.right - r.left) * bpp);
        return 0;
    }
    // The braces start every entry at null, so an entry the constructor does not fill stays a null
    // pointer. The table lives in the device, which therefore has to outlast its installation and
    // cannot be copied.
    Korin::GraphicsBackend b_{};
};

}  // namespace KorinTest

// graphics_fake.h - a recording graphics back end for the host tests.
//
// Installs itself as GfxBackend: every state call, draw and object creation is
// recorded, objects are plain records with their parameters, and format checks answer
// from a configurable set. Nothing is rasterised; tests look at what was sent.
#pragma once

#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsDevice.h"
#include "KrGraphicsState.h"
#include "KrGraphicsTexture.h"

#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace KorinTest {

// The library reaches the fake through a table of callbacks that capture nothing and find the
// current instance through a static pointer. Creation calls go through Make, which keeps each
// object in a set until Release or the destructor deletes it. State calls feed both a log, which
// ClearLog empties, and a map of latest values, which it leaves alone. A draw is stored with the
// FVF and stage 0 texture last set, so state has to be sent before the draw it belongs to.
struct FakeObject {
    enum Kind { Texture, Cube, Volume, Surface, RenderTarget, Depth } kind;
    // Depth counts a volume's slices or a cube's six faces and is 1 otherwise. The number of
    // levels is only noted: pixels has room for one level.
    int width, height, depth, levels;
    uint32_t usage, format, pool;
    std::vector<uint32_t> pixels;  // 32-bit storage whatever the format
    FakeObject* owner = nullptr;   // the texture a level surface belongs to
};

struct FakeDraw {
    uint32_t primitiveType;
    int primitiveCount;
    int stride;
    uint32_t fvf;
    void* texture0;
    std::vector<unsigned char> vertices;
};

// Allows one instance at a time: the constructor takes over Self() and GfxBackend, and the
// destructor clears both.
class FakeDevice {
public:
    FakeDevice() {
        Self() = this;
        b_.SetRenderState = [](uint32_t s, uint32_t v) {
            Self()->renderStates.push_back({s, v});
            Self()->current[s] = v;
        };
        b_.SetTextureStageState = [](uint32_t st, uint32_t t, uint32_t v) {
            // Stage and type share one key, stage * 100 + type, so stage 1 with type 11 is 111;
            // keys stay distinct while types are below 100. CurrentStage rebuilds the same key.
            Self()->stageStates.push_back({st * 100 + t, v});
            Self()->currentStage[st * 100 + t] = v;
        };
        b_.SetSamplerState = [](uint32_t s, uint32_t t, uint32_t v) {
            Self()->samplerStates.push_back({s * 100 + t, v});
            Self()->currentSampler[s * 100 + t] = v;
        };
        b_.SetTexture = [](uint32_t st, Korin::GfxObject t) {
            Self()->textureSets++;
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
        b_.SetDepthStencilSurface = [](Korin::GfxObject) { return 0; };
        b_.BeginScene = [] { return Self()->scenes++, 0; };
        b_.EndScene = [] { return 0; };
        b_.DrawPrimitiveUP = [](uint32_t type, int count, const void* v, int stride) {
            FakeDraw d{type, count, stride, Self()->fvf, Self()->texture0, {}};
            // A triangle list uses three vertices per primitive: one quad arrives as 2 primitives,
            // so 6 vertices are copied. The bytes are copied because the caller may reuse its
            // buffer once the call returns.
            int vertices = type == Korin::K_D3DPT_TRIANGLELIST ? count * 3 : count;
            d.vertices.assign(static_cast<const unsigned char*>(v),
                              static_cast<const unsigned char*>(v) + static_cast<size_t>(vertices) * stride);
            Self()->draws.push_back(std::move(d));
            return 0;
        };
        b_.DrawIndexedPrimitiveUP = [](uint32_t, int, int, const uint16_t*, const void*, int) { return 0; };
        b_.Clear = [](const Korin::GfxRect*, int, uint32_t, int) { return Self()->clears++, 0; };
        b_.CheckDeviceFormat = [](uint32_t usage, uint32_t, uint32_t format) {
            Self()->checks.push_back({usage, format});
            // Only an exact pair of usage and format passes, and the set starts empty, so a test
            // must add what it wants accepted.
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
        // Whichever level is asked for, the surface has the texture's full size and its own zeroed
        // pixels, so writes to it do not reach the texture. It counts as a separate live object
        // and needs its own Release.
        b_.GetSurfaceLevel = [](Korin::GfxObject t, int, int, Korin::GfxObject* out) {
            auto* tex = static_cast<FakeObject*>(t);
            int r = Self()->Make(FakeObject::Surface, tex->width, tex->height, 1, 1, tex->usage, tex->format, tex->pool,
                                 out);
            if (r == 0) static_cast<FakeObject*>(*out)->owner = tex;
            return r;
        };
        b_.LockTexture = [](Korin::GfxObject t, int, int, const Korin::GfxRect* r, uint32_t,
                            Korin::GfxLockedRect* out) {
            auto* o = static_cast<FakeObject*>(t);
            out->pitch = o->width * 4;
            // The offset counts 32-bit elements while the pitch is in bytes: in a texture 64 wide,
            // a rectangle starting at (8, 2) begins at element 2 * 64 + 8 = 136, and the pitch is
            // 256.
            out->bits = o->pixels.data() + (r ? r->top * o->width + r->left : 0);
            return 0;
        };
        b_.UnlockTexture = [](Korin::GfxObject, int, int) { return 0; };
        b_.LockSurface = [](Korin::GfxObject s, const Korin::GfxRect* r, uint32_t, Korin::GfxLockedRect* out) {
            auto* o = static_cast<FakeObject*>(s);
            out->pitch = o->width * 4;
            out->bits = o->pixels.data() + (r ? r->top * o->width + r->left : 0);
            return 0;
        };
        b_.UnlockSurface = [](Korin::GfxObject) { return 0; };
        b_.LockVolume = [](Korin::GfxObject v, int* row, int* slice, void** bits) {
            auto* o = static_cast<FakeObject*>(v);
            *row = o->width * 4;
            *slice = o->width * o->height * 4;
            *bits = o->pixels.data();
            return 0;
        };
        b_.UnlockVolume = [](Korin::GfxObject) { return 0; };
        b_.UpdateSurface = [](Korin::GfxObject, const Korin::GfxRect*, Korin::GfxObject, int, int) { return 0; };
        b_.UpdateTexture = [](Korin::GfxObject s, Korin::GfxObject d) {
            auto* src = static_cast<FakeObject*>(s);
            auto* dst = static_cast<FakeObject*>(d);
            // Pixels are copied only between storage of equal size; otherwise the target keeps its
            // own and the call still returns 0.
            if (src->pixels.size() == dst->pixels.size()) dst->pixels = src->pixels;
            return 0;
        };
        b_.ColorFill = [](Korin::GfxObject, const Korin::GfxRect*, uint32_t) { return Self()->colorFills++, 0; };
        b_.StretchRect = [](Korin::GfxObject, const Korin::GfxRect*, Korin::GfxObject, const Korin::GfxRect*,
                            uint32_t) { return 0; };
        b_.Release = [](Korin::GfxObject o) {
            // There is no reference count: the first Release deletes the object. It leaves the
            // live set so that the destructor does not delete it again.
            Self()->live.erase(static_cast<FakeObject*>(o));
            delete static_cast<FakeObject*>(o);
        };
        Korin::GfxBackend = &b_;
        Korin::ResetStateCache();
        Korin::ResetDrawSettings();
        // The library's globals outlive a fake, so what an earlier test left is replaced here. The
        // capabilities must be set afterwards, as this assignment overwrites them.
        Korin::Gfx = Korin::GraphicsState{};
        Korin::Gfx.caps.maxTextureWidth = Korin::Gfx.caps.maxTextureHeight = Korin::Gfx.caps.maxTextureSize = 2048;
        // A device that has every format: each slot gets a plain 32-bit one.
        for (int i = 0; i < Korin::kFormatTableSize; i++) Korin::TextureFormats.table[i] = Korin::K_D3DFMT_A8R8G8B8;
        Korin::TextureFormats.depth16 = Korin::TextureFormats.depth24 = Korin::TextureFormats.depth32 =
            Korin::K_D3DFMT_D16;
        Korin::DrawSet.targetWidth = 640;
        Korin::DrawSet.targetHeight = 480;
        Korin::AllocateBatchBuffers();
        Korin::StoreClipArea(0, 0, 640, 480);
    }
    ~FakeDevice() {
        // Quads still batched are flushed while the buffers, the back end and Self() all exist,
        // since the draw callback records through them.
        Korin::FlushBatch();
        Korin::FreeBatchBuffers();
        Korin::GfxBackend = nullptr;
        // Deletes what a test never released, without reporting it; a test for leaks has to look
        // at live before this.
        for (FakeObject* o : live) delete o;
        Self() = nullptr;
    }
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    // Forgets what was recorded so far.
    void ClearLog() {
        renderStates.clear();
        stageStates.clear();
        samplerStates.clear();
        draws.clear();
        checks.clear();
        // The maps of current values are kept, as are live, scenes, clears and colorFills, so
        // those three counters run over the fake's whole lifetime.
        textureSets = fvfSets = 0;
    }
    // Number of times state s was sent since the last ClearLog.
    int Sent(uint32_t s) const {
        int n = 0;
        for (auto& p : renderStates) n += p.first == s;
        return n;
    }
    uint32_t Current(uint32_t s) const {
        // The marker tells a state that was never sent from one sent as 0. A value stays readable
        // after ClearLog.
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

    // Each call to Make uses one up, GetSurfaceLevel included, so with 1 the next creation fails
    // and the one after it succeeds.
    int failCreates = 0;  // the next n creations fail
    std::set<std::pair<uint32_t, uint32_t>> supported;  // (usage, format) that CheckDeviceFormat accepts
    std::vector<std::pair<uint32_t, uint32_t>> renderStates, stageStates, samplerStates, checks;
    std::map<uint32_t, uint32_t> current, currentStage, currentSampler;
    std::vector<FakeDraw> draws;
    std::set<FakeObject*> live;
    int textureSets = 0, fvfSets = 0, scenes = 0, clears = 0, colorFills = 0;
    uint32_t fvf = 0;
    void* texture0 = nullptr;
    int viewport[4] = {};

private:
    static FakeDevice*& Self() {
        static FakeDevice* self = nullptr;
        return self;
    }
    int Make(FakeObject::Kind kind, int w, int h, int d, int levels, uint32_t usage, uint32_t format, uint32_t pool,
             Korin::GfxObject* out) {
        if (failCreates > 0) {
            failCreates--;
            *out = nullptr;
            return -2005532292;  // E_OUTOFMEMORY-like
        }
        auto* o = new FakeObject{kind, w, h, d, levels, usage, format, pool, {}, nullptr};
        // Storage is zeroed and holds w * h * d elements, so a cube of edge 64 gets 24576. The
        // cast widens the product before it can overflow an int.
        o->pixels.assign(static_cast<size_t>(w) * h * d, 0u);
        live.insert(o);
        *out = o;
        return 0;
    }
    // GfxBackend points at this member, so the fake must stay alive and in place for as long as
    // the library may call it.
    Korin::GraphicsBackend b_{};
};

}  // namespace KorinTest

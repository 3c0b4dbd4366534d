// KrGraphicsState.h - draw settings, the device-state cache and the blend modes.
//
// Owns the process-wide draw settings (blend mode, brightness, alpha test, filtering,
// draw area, the current texture) and turns them, with the per-call draw flags, into
// render states and texture-stage combiners. Every state goes through the
// RenderStateCache, so the device only hears about values that changed. Anything that
// changes how pending triangles would look flushes the vertex batch first.
//
// Does not own the device (KrGraphicsD3D9), the batch buffers (KrGraphicsBatch) or the
// image records (KrGraphicsImage).
#pragma once

#include "KrGraphicsDevice.h"
#include "Korin.h"

namespace Korin {

// ---- draw flags passed from the draw calls to ApplyDrawState ---------------------------
enum : int {
    DRAWFLAG_TRANS = 0x1,
    DRAWFLAG_INTPOS = 0x2,
    DRAWFLAG_GOURAUD = 0x8,
    DRAWFLAG_DIFFUSE_COLOR = 0x20,
    DRAWFLAG_DIFFUSE_ALPHA = 0x40,
    DRAWFLAG_KEEP_BLEND = 0x100,
    DRAWFLAG_KEEP_SHADER = 0x2000,
    DRAWFLAG_TEXTURED = 0x8000,
    DRAWFLAG_TEX_ALPHA = 0x10000,
    DRAWFLAG_TEX_ALPHATEST = 0x20000,
};

// Number of rows of the blend table (modes 0-19).
constexpr int kBlendRowCount = 20;
constexpr int kBlendRowNativeSubtract = 16;

// One row of the blend table.
struct BlendRow {
    uint32_t destBlend;  // 0 = leave the device's value alone
    uint32_t srcBlend;
    uint32_t blendOp;
    int blending;     // ALPHABLENDENABLE
    int stageConfig;  // 0-6, see StageConfig
};
extern const BlendRow BlendTable[kBlendRowCount];

// How the texture-stage combiners shape the source colour before blending.
enum StageConfig : int {
    STAGE_PLAIN = 0,
    STAGE_MULTIPLY_ALPHA = 1,  // lerp towards white by the source alpha
    STAGE_INVERT = 2,
    STAGE_BRIGHT4 = 3,
    STAGE_PREMUL = 4,
    STAGE_PREMUL_INVERT = 5,
    STAGE_PREMUL_BRIGHT4 = 6,
    STAGE_CONFIG_COUNT = 7,
};

// A combiner record: how many stages and what each does. -1 leaves a state alone.
struct CombinerStage {
    int texCoordIndex;
    int resultArg;
    int colorOp, colorArg1, colorArg2;
    int alphaOp, alphaArg1, alphaArg2;
};
struct CombinerRecord {
    int stageCount;
    CombinerStage stage[2];
};

// The combiner for a stage configuration. textured: a texture is bound on stage 0;
// diffuseColor / diffuseAlpha: the vertex colour / alpha multiplies the source;
// alphaVariant: transparency is active (alpha comes from the texture);
// ignoreTextureColor: colour from the diffuse only, alpha from the texture.
const CombinerRecord* GetCombiner(int stageConfig, int textured, int diffuseColor, int diffuseAlpha,
                                  int alphaVariant, int ignoreTextureColor);

// ---- the device-state cache ------------------------------------------------------------
constexpr int kMaxStages = 16;
constexpr int kMaxSamplers = 16;

struct RenderStateCache {
    uint32_t renderState[K_RENDER_STATE_COUNT];
    uint8_t renderKnown[K_RENDER_STATE_COUNT];
    uint32_t stageState[kMaxStages][K_STAGE_STATE_COUNT];
    uint8_t stageKnown[kMaxStages][K_STAGE_STATE_COUNT];
    uint32_t samplerState[kMaxSamplers][K_SAMPLER_STATE_COUNT];
    uint8_t samplerKnown[kMaxSamplers][K_SAMPLER_STATE_COUNT];
    GfxObject texture[kMaxStages];
    uint8_t textureKnown[kMaxStages];
    GfxObject renderTarget[16];
    uint8_t renderTargetKnown[16];
    uint32_t fvf;
    int fvfKnown;
    GfxObject pixelShader;
    int pixelShaderKnown;
    int lastFlags;  // draw flags of the last ApplyDrawState, -1 = none yet
    int force;      // > 0: every setter sends regardless of the cache
};
extern RenderStateCache StateCache;

// Forgets everything (a new device knows nothing we sent to the old one).
void ResetStateCache();
void CacheRenderState(uint32_t state, uint32_t value);
void CacheStageState(int stage, uint32_t type, uint32_t value);
void CacheSamplerState(int sampler, uint32_t type, uint32_t value);
void CacheTexture(int stage, GfxObject texture);
void CacheFVF(uint32_t fvf);
void CachePixelShader(GfxObject shader);
int CacheRenderTarget(int index, GfxObject surface);

// ---- draw settings ---------------------------------------------------------------------
struct DrawArea {
    int left, top, right, bottom;
    float leftF, topF, rightF, bottomF;
};

struct DrawSettings {
    int blendMode, blendParam;
    int brightRed, brightGreen, brightBlue;
    int alphaTestFunc, alphaTestRef;  // -1 = automatic
    int drawMode;
    int maxAnisotropy;
    int drawTarget;                // SCREEN_BACK, SCREEN_FRONT or an image handle
    int extraTargets[16];          // render targets 1..15, -1 = none
    int targetWidth, targetHeight;
    int targetHasAlpha;
    DrawArea drawArea;
    float drawZ;
    uint32_t drawColor;            // ARGB written into 2-D vertices
    int ignoreTextureColor;
    int applyParamUnderNone;       // the blend parameter applies as alpha under mode None
    int nothingToDraw;             // the draw area is empty
    int stateChanged;              // settings changed since the last ApplyDrawState
    int samplerAddress[kMaxSamplers][3];  // 0 = unset (clamp)

    // current bindings
    GfxObject texture;
    int textureWidth, textureHeight;

    // what the last ApplyDrawState decided
    int useAlphaTest;     // the alpha-test texture format drives the test
    int useAlphaBlend;    // blending by the texture's alpha
    int useDiffuseColor, useDiffuseAlpha;
    int effectiveRow;
    int vertexKind;       // 0 untextured, 1 textured, 2 textured with a blend image
    int stagesInUse;
};
extern DrawSettings DrawSet;

// Sets the defaults (graphics initialisation).
void ResetDrawSettings();
void UpdateDrawColor();

// Binds the stage-0 texture used by the next draws; a different texture flushes the
// batch and marks the state changed. width/height are the texture's size.
void BindDrawTexture(GfxObject texture, int width, int height);

// What the settings and a draw's flags come to, before anything is sent: both renderers
// draw by it. nativeSubtract: BlendMode::Subtract needs no emulation (row 16).
struct DrawDecision {
    int useAlphaTest;   // the alpha-test texture format drives the test
    int useAlphaBlend;  // blending by the texture's alpha
    int useDiffuseColor, useDiffuseAlpha;
    int row;            // the effective blend-table row
    int stageConfig;
    int alphaTestEnable, alphaTestFunc, alphaTestRef;
};
DrawDecision DecideDrawState(int flags, int nativeSubtract);

// Brings the device in line with the settings and the draw flags (see DRAWFLAG_*).
void ApplyDrawState(int flags);
// Applies the state when the settings changed or the flags differ from the last ones.
void ApplyDrawStateIfNeeded(int flags);

// The state that a fresh or restored device starts with (sent with the cache forced).
void ApplyInitialDeviceState();

// Stores the draw area (ordered and clamped to the target) and sets viewport and
// scissor; an empty area sets nothingToDraw.
int StoreClipArea(int left, int top, int right, int bottom);

}  // namespace Korin

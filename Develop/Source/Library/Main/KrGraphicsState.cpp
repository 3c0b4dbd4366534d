// KrGraphicsState.cpp - draw settings, the state cache, blend modes and combiners.
//
// ApplyDrawState decides transparency (alpha test or alpha blending), picks the blend
// table row and the combiner record, and sends the result through the cache. The cache
// flushes the vertex batch before it sends anything that differs, so pending triangles
// are always drawn with the state they were appended under.
#include "KrGraphicsState.h"

#include "KrBase.h"
#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsShader.h"
#include "KrLog.h"
#include "KrMask.h"

namespace Korin {

RenderStateCache StateCache;
DrawSettings DrawSet;

// ---- the blend table -------------------------------------------------------------------
const BlendRow BlendTable[kBlendRowCount] = {
    /* 0 None          */ {0, 0, K_D3DBLENDOP_ADD, 0, STAGE_PLAIN},
    /* 1 Alpha         */ {K_D3DBLEND_INVSRCALPHA, K_D3DBLEND_SRCALPHA, K_D3DBLENDOP_ADD, 1, STAGE_PLAIN},
    /* 2 Add           */ {K_D3DBLEND_ONE, K_D3DBLEND_SRCALPHA, K_D3DBLENDOP_ADD, 1, STAGE_PLAIN},
    /* 3 Subtract (emulated) */ {K_D3DBLEND_ZERO, K_D3DBLEND_INVDESTCOLOR, K_D3DBLENDOP_ADD, 1, STAGE_PLAIN},
    /* 4 Multiply      */ {K_D3DBLEND_SRCCOLOR, K_D3DBLEND_ZERO, K_D3DBLENDOP_ADD, 1, STAGE_PLAIN},
    /* 5 AddStep       */ {K_D3DBLEND_ONE, K_D3DBLEND_SRCALPHA, K_D3DBLENDOP_ADD, 1, STAGE_PLAIN},
    /* 6               */ {0, 0, K_D3DBLENDOP_ADD, 0, STAGE_PLAIN},
    /* 7               */ {0, 0, K_D3DBLENDOP_ADD, 0, STAGE_PLAIN},
    /* 8 KeepDest      */ {K_D3DBLEND_ONE, K_D3DBLEND_ZERO, K_D3DBLENDOP_ADD, 1, STAGE_PLAIN},
    /* 9 InvertDest    */ {K_D3DBLEND_ZERO, K_D3DBLEND_INVDESTCOLOR, K_D3DBLENDOP_ADD, 1, STAGE_PLAIN},
    /* 10 InvertSource */ {K_D3DBLEND_INVSRCALPHA, K_D3DBLEND_SRCALPHA, K_D3DBLENDOP_ADD, 1, STAGE_INVERT},
    /* 11 MultiplyAlpha */ {K_D3DBLEND_SRCCOLOR, K_D3DBLEND_ZERO, K_D3DBLENDOP_ADD, 1, STAGE_MULTIPLY_ALPHA},
    /* 12 AlphaBright4 */ {K_D3DBLEND_INVSRCALPHA, K_D3DBLEND_SRCALPHA, K_D3DBLENDOP_ADD, 1, STAGE_BRIGHT4},
    /* 13 AddBright4   */ {K_D3DBLEND_ONE, K_D3DBLEND_SRCALPHA, K_D3DBLENDOP_ADD, 1, STAGE_BRIGHT4},
    /* 14 CopySource   */ {K_D3DBLEND_ZERO, K_D3DBLEND_ONE, K_D3DBLENDOP_ADD, 1, STAGE_PLAIN},
    /* 15 AddAttenuate */ {K_D3DBLEND_INVSRCALPHA, K_D3DBLEND_ONE, K_D3DBLENDOP_ADD, 1, STAGE_PLAIN},
    /* 16 native subtract */ {K_D3DBLEND_ONE, K_D3DBLEND_SRCALPHA, K_D3DBLENDOP_REVSUBTRACT, 1, STAGE_PLAIN},
    /* 17 PremulAlpha  */ {K_D3DBLEND_INVSRCALPHA, K_D3DBLEND_ONE, K_D3DBLENDOP_ADD, 1, STAGE_PREMUL},
    /* 18 PremulAdd    */ {K_D3DBLEND_ONE, K_D3DBLEND_ONE, K_D3DBLENDOP_ADD, 1, STAGE_PREMUL},
    /* 19 PremulSubtract */ {K_D3DBLEND_ONE, K_D3DBLEND_ONE, K_D3DBLENDOP_REVSUBTRACT, 1, STAGE_PREMUL},
};

// ---- combiner records ------------------------------------------------------------------
// One record per (stage configuration, textured, diffuse colour, diffuse alpha, alpha
// variant, ignore texture colour), built once from the rules below. Stage 0 forms the
// source colour C and alpha A; configurations that need the alpha of the result use a
// second stage working on CURRENT. The texture factor is white.
namespace {

constexpr int kCombinerCount = STAGE_CONFIG_COUNT * 2 * 2 * 2 * 2 * 2;
CombinerRecord g_combiners[kCombinerCount];
bool g_combinersBuilt = false;

int CombinerIndex(int config, int textured, int dc, int da, int av, int ig) {
    return ((((config * 2 + textured) * 2 + dc) * 2 + da) * 2 + av) * 2 + ig;
}

CombinerStage MakeStage(int colorOp, int colorArg1, int colorArg2, int alphaOp, int alphaArg1, int alphaArg2) {
    CombinerStage s;
    s.texture = COMBINER_TEX_NONE;
    s.texCoordIndex = 0;
    s.resultArg = K_D3DTA_CURRENT;
    s.colorOp = colorOp;
    s.colorArg1 = colorArg1;
    s.colorArg2 = colorArg2;
    s.alphaOp = alphaOp;
    s.alphaArg1 = alphaArg1;
    s.alphaArg2 = alphaArg2;
    return s;
}

CombinerRecord BuildCombiner(int config, int textured, int dc, int da, int av, int ig) {
    const int T = K_D3DTA_TEXTURE, D = K_D3DTA_DIFFUSE, F = K_D3DTA_TFACTOR, C = K_D3DTA_CURRENT;
    const int COMP = K_D3DTA_COMPLEMENT, AREP = K_D3DTA_ALPHAREPLICATE;
    const bool texColor = textured && !ig;
    // Stage-0 alpha: the diffuse alone while nothing is transparent, else the texture's
    // (times the diffuse's when that is in use).
    int aOp, aArg1, aArg2;
    if (!textured || !av) {
        aOp = K_D3DTOP_SELECTARG1, aArg1 = D, aArg2 = -1;
    } else if (da) {
        aOp = K_D3DTOP_MODULATE, aArg1 = T, aArg2 = D;
    } else {
        aOp = K_D3DTOP_SELECTARG1, aArg1 = T, aArg2 = -1;
    }
    // Stage-0 colour with an optional modifier on the source argument.
    auto base = [&](int modifier, int op4x) -> CombinerStage {
        if (texColor) {
            if (op4x) return MakeStage(K_D3DTOP_MODULATE4X, T | modifier, dc ? D : F, aOp, aArg1, aArg2);
            if (dc) return MakeStage(K_D3DTOP_MODULATE, T | modifier, D, aOp, aArg1, aArg2);
            return MakeStage(K_D3DTOP_SELECTARG1, T | modifier, -1, aOp, aArg1, aArg2);
        }
        if (op4x) return MakeStage(K_D3DTOP_MODULATE4X, D | modifier, F, aOp, aArg1, aArg2);
        return MakeStage(K_D3DTOP_SELECTARG1, D | modifier, -1, aOp, aArg1, aArg2);
    };
    CombinerRecord r = {};
    switch (config) {
        default:
        case STAGE_PLAIN:
            r.stageCount = 1;
            r.stage[0] = base(0, 0);
            break;
        case STAGE_INVERT:
            r.stageCount = 1;
            r.stage[0] = base(COMP, 0);
            break;
        case STAGE_BRIGHT4:
            r.stageCount = 1;
            r.stage[0] = base(0, 1);
            break;
        case STAGE_MULTIPLY_ALPHA:
            if (!textured) {
                r.stageCount = 1;
                r.stage[0] = MakeStage(K_D3DTOP_BLENDDIFFUSEALPHA, D, F, aOp, aArg1, aArg2);
            } else {
                r.stageCount = 2;
                r.stage[0] = base(0, 0);
                r.stage[1] = MakeStage(K_D3DTOP_BLENDCURRENTALPHA, C, F, K_D3DTOP_SELECTARG1, C, -1);
            }
            break;
        case STAGE_PREMUL:
            r.stageCount = 2;
            r.stage[0] = base(0, 0);
            r.stage[1] = MakeStage(K_D3DTOP_MODULATE, C, C | AREP, K_D3DTOP_SELECTARG1, C, -1);
            break;
        case STAGE_PREMUL_INVERT:
            r.stageCount = 2;
            r.stage[0] = base(0, 0);
            r.stage[1] = MakeStage(K_D3DTOP_MODULATE, C | COMP, C | AREP, K_D3DTOP_SELECTARG1, C, -1);
            break;
        case STAGE_PREMUL_BRIGHT4:
            r.stageCount = 2;
            r.stage[0] = base(0, 0);
            r.stage[1] = MakeStage(K_D3DTOP_MODULATE4X, C, C | AREP, K_D3DTOP_SELECTARG1, C, -1);
            break;
    }
    if (textured) r.stage[0].texture = COMBINER_TEX_IMAGE;
    return r;
}

void BuildCombiners() {
    for (int c = 0; c < STAGE_CONFIG_COUNT; c++)
        for (int t = 0; t < 2; t++)
            for (int dc = 0; dc < 2; dc++)
                for (int da = 0; da < 2; da++)
                    for (int av = 0; av < 2; av++)
                        for (int ig = 0; ig < 2; ig++)
                            g_combiners[CombinerIndex(c, t, dc, da, av, ig)] = BuildCombiner(c, t, dc, da, av, ig);
    g_combinersBuilt = true;
}

}  // namespace

const CombinerRecord* GetCombiner(int stageConfig, int textured, int diffuseColor, int diffuseAlpha, int alphaVariant,
                                  int ignoreTextureColor) {
    if (!g_combinersBuilt) BuildCombiners();
    if (stageConfig < 0 || stageConfig >= STAGE_CONFIG_COUNT) stageConfig = 0;
    return &g_combiners[CombinerIndex(stageConfig, textured ? 1 : 0, diffuseColor ? 1 : 0, diffuseAlpha ? 1 : 0,
                                      alphaVariant ? 1 : 0, ignoreTextureColor ? 1 : 0)];
}

// ---- blend-image combiners -------------------------------------------------------------
// The first stages form the source texel X from the image texel T and the blend texel B:
// the cross-fade lerps T towards B by the factor's alpha, the multiply takes T x B, the
// wipe keeps T's colour and makes its alpha from B's (see BuildBlendCombiner's header).
// The stages after them shape X exactly as the plain combiners shape T.
CombinerRecord BuildBlendCombiner(int config, int blendType, int dc, int da, int av, int ig, int wipeScale,
                                  int wipeNegative) {
    const int T = K_D3DTA_TEXTURE, D = K_D3DTA_DIFFUSE, F = K_D3DTA_TFACTOR, C = K_D3DTA_CURRENT;
    const int COMP = K_D3DTA_COMPLEMENT, AREP = K_D3DTA_ALPHAREPLICATE;
    CombinerRecord r = {};
    auto add = [&](int texture, int coordSet, CombinerStage st) {
        st.texture = texture;
        st.texCoordIndex = coordSet;
        r.stage[r.stageCount++] = st;
    };
    const bool wipe = blendType == BLEND_TYPE_WIPE;
    if (wipe) {
        // The blend texture first: saturate(B.alpha -/+ |t|), then times the scale and
        // the image's alpha (the diffuse's when the image's alpha is not in use).
        add(COMBINER_TEX_BLEND, 0,
            MakeStage(K_D3DTOP_SELECTARG1, T, -1, wipeNegative ? K_D3DTOP_ADD : K_D3DTOP_SUBTRACT, T, F));
        const int op = wipeScale >= 4 ? K_D3DTOP_MODULATE4X : wipeScale == 2 ? K_D3DTOP_MODULATE2X : K_D3DTOP_MODULATE;
        add(COMBINER_TEX_IMAGE, 1, MakeStage(K_D3DTOP_SELECTARG1, T, -1, op, C, av ? T : D));
    } else {
        add(COMBINER_TEX_IMAGE, 1, MakeStage(K_D3DTOP_SELECTARG1, T, -1, K_D3DTOP_SELECTARG1, T, -1));
        const int op = blendType == BLEND_TYPE_CROSSFADE ? K_D3DTOP_BLENDFACTORALPHA : K_D3DTOP_MODULATE;
        add(COMBINER_TEX_BLEND, 0, MakeStage(op, T, C, op, T, C));
    }
    int aOp, aArg1, aArg2 = -1;
    if (!wipe && !av) {
        aOp = K_D3DTOP_SELECTARG1, aArg1 = D;
    } else if (da && (!wipe || av)) {
        aOp = K_D3DTOP_MODULATE, aArg1 = C, aArg2 = D;
    } else {
        aOp = K_D3DTOP_SELECTARG1, aArg1 = C;
    }
    auto shaped = [&](int modifier, int op4x) -> CombinerStage {
        if (ig) {
            if (op4x) return MakeStage(K_D3DTOP_MODULATE4X, D | modifier, F, aOp, aArg1, aArg2);
            return MakeStage(K_D3DTOP_SELECTARG1, D | modifier, -1, aOp, aArg1, aArg2);
        }
        if (op4x) return MakeStage(K_D3DTOP_MODULATE4X, C | modifier, dc ? D : F, aOp, aArg1, aArg2);
        if (dc) return MakeStage(K_D3DTOP_MODULATE, C | modifier, D, aOp, aArg1, aArg2);
        return MakeStage(K_D3DTOP_SELECTARG1, C | modifier, -1, aOp, aArg1, aArg2);
    };
    switch (config) {
        default:
        case STAGE_PLAIN: add(COMBINER_TEX_NONE, 0, shaped(0, 0)); break;
        case STAGE_INVERT: add(COMBINER_TEX_NONE, 0, shaped(COMP, 0)); break;
        case STAGE_BRIGHT4: add(COMBINER_TEX_NONE, 0, shaped(0, 1)); break;
        case STAGE_MULTIPLY_ALPHA:
            add(COMBINER_TEX_NONE, 0, shaped(0, 0));
            add(COMBINER_TEX_NONE, 0, MakeStage(K_D3DTOP_BLENDCURRENTALPHA, C, F, K_D3DTOP_SELECTARG1, C, -1));
            break;
        case STAGE_PREMUL:
            add(COMBINER_TEX_NONE, 0, shaped(0, 0));
            add(COMBINER_TEX_NONE, 0, MakeStage(K_D3DTOP_MODULATE, C, C | AREP, K_D3DTOP_SELECTARG1, C, -1));
            break;
        case STAGE_PREMUL_INVERT:
            add(COMBINER_TEX_NONE, 0, shaped(0, 0));
            add(COMBINER_TEX_NONE, 0, MakeStage(K_D3DTOP_MODULATE, C | COMP, C | AREP, K_D3DTOP_SELECTARG1, C, -1));
            break;
        case STAGE_PREMUL_BRIGHT4:
            add(COMBINER_TEX_NONE, 0, shaped(0, 0));
            add(COMBINER_TEX_NONE, 0, MakeStage(K_D3DTOP_MODULATE4X, C, C | AREP, K_D3DTOP_SELECTARG1, C, -1));
            break;
    }
    return r;
}

WipeShape ComputeWipeShape(int ratio, int border) {
    WipeShape w{};
    ratio = ratio < 0 ? 0 : (ratio > 255 ? 255 : ratio);
    if (border <= 1) {
        w.hard = 1;
        w.alphaRef = ratio;
        w.scale = 1;
        w.threshold = 0;
        return w;
    }
    // The edge is 255 / scale wide; its threshold runs from one edge width below 0 (all
    // drawn at ratio 0) to 255 (nothing drawn at 255).
    w.scale = border <= 64 ? 4 : (border <= 128 ? 2 : 1);
    const int numerator = ratio * (w.scale + 1) - 255;
    w.threshold = numerator >= 0 ? (numerator + w.scale / 2) / w.scale : -((-numerator + w.scale / 2) / w.scale);
    return w;
}

// ---- the cache -------------------------------------------------------------------------
void ResetStateCache() {
    MemFill(&StateCache, 0, sizeof(StateCache));
    StateCache.lastFlags = -1;
    // The cache is reset when the device objects went away: the texture last chosen for
    // drawing went with them and must not be bound to the next device.
    DrawSet.texture = nullptr;
    DrawSet.blendTexture = nullptr;
}

namespace {

// Anything sent to the device changes how pending triangles would be drawn: they go
// out first.
inline void BeforeStateChange() {
    if (Batch.count > 0) FlushBatch();
}

}  // namespace

void CacheRenderState(uint32_t state, uint32_t value) {
    if (state >= K_RENDER_STATE_COUNT) return;
    if (!StateCache.force && StateCache.renderKnown[state] && StateCache.renderState[state] == value) return;
    BeforeStateChange();
    StateCache.renderState[state] = value;
    StateCache.renderKnown[state] = 1;
    GfxDevice().SetRenderState(state, value);
}

void CacheStageState(int stage, uint32_t type, uint32_t value) {
    if (stage < 0 || stage >= kMaxStages || type >= K_STAGE_STATE_COUNT) return;
    if (!StateCache.force && StateCache.stageKnown[stage][type] && StateCache.stageState[stage][type] == value) return;
    BeforeStateChange();
    StateCache.stageState[stage][type] = value;
    StateCache.stageKnown[stage][type] = 1;
    GfxDevice().SetTextureStageState(static_cast<uint32_t>(stage), type, value);
}

void CacheSamplerState(int sampler, uint32_t type, uint32_t value) {
    if (sampler < 0 || sampler >= kMaxSamplers || type >= K_SAMPLER_STATE_COUNT) return;
    if (!StateCache.force && StateCache.samplerKnown[sampler][type] && StateCache.samplerState[sampler][type] == value)
        return;
    BeforeStateChange();
    StateCache.samplerState[sampler][type] = value;
    StateCache.samplerKnown[sampler][type] = 1;
    GfxDevice().SetSamplerState(static_cast<uint32_t>(sampler), type, value);
}

void CacheTexture(int stage, GfxObject texture) {
    if (stage < 0 || stage >= kMaxStages) return;
    if (!StateCache.force && StateCache.textureKnown[stage] && StateCache.texture[stage] == texture) return;
    BeforeStateChange();
    StateCache.texture[stage] = texture;
    StateCache.textureKnown[stage] = 1;
    GfxDevice().SetTexture(static_cast<uint32_t>(stage), texture);
}

void CacheFVF(uint32_t fvf) {
    if (!StateCache.force && StateCache.fvfKnown && StateCache.fvf == fvf) return;
    // No flush here: the FVF is set by the flush itself, just before its draw.
    StateCache.fvf = fvf;
    StateCache.fvfKnown = 1;
    GfxDevice().SetFVF(fvf);
}

void CachePixelShader(GfxObject shader) {
    if (!StateCache.force && StateCache.pixelShaderKnown && StateCache.pixelShader == shader) return;
    BeforeStateChange();
    StateCache.pixelShader = shader;
    StateCache.pixelShaderKnown = 1;
    GfxDevice().SetPixelShader(shader);
}

void CacheShaderConstant(int reg, const float value[4]) {
    if (reg < 0 || reg >= 8) return;
    float* cached = StateCache.shaderConstant[reg];
    if (!StateCache.force && StateCache.shaderConstantKnown[reg] && cached[0] == value[0] && cached[1] == value[1] &&
        cached[2] == value[2] && cached[3] == value[3])
        return;
    BeforeStateChange();
    for (int i = 0; i < 4; i++) cached[i] = value[i];
    StateCache.shaderConstantKnown[reg] = 1;
    GfxDevice().SetPixelShaderConstantF(reg, value, 1);
}

int CacheRenderTarget(int index, GfxObject surface) {
    if (index < 0 || index >= 16) return -1;
    if (!StateCache.force && StateCache.renderTargetKnown[index] && StateCache.renderTarget[index] == surface) return 0;
    BeforeStateChange();
    StateCache.renderTarget[index] = surface;
    StateCache.renderTargetKnown[index] = 1;
    return GfxDevice().SetRenderTarget(index, surface) == 0 ? 0 : -1;
}

// ---- settings --------------------------------------------------------------------------
void UpdateDrawColor() {
    uint32_t alpha = DrawSet.blendMode != static_cast<int>(BlendMode::None) ? static_cast<uint32_t>(DrawSet.blendParam)
                                                                             : 255u;
    DrawSet.drawColor = (alpha << 24) | (static_cast<uint32_t>(DrawSet.brightRed) << 16) |
                        (static_cast<uint32_t>(DrawSet.brightGreen) << 8) | static_cast<uint32_t>(DrawSet.brightBlue);
}

void ResetDrawSettings() {
    MemFill(&DrawSet, 0, sizeof(DrawSet));
    DrawSet.blendMode = static_cast<int>(BlendMode::None);
    DrawSet.blendParam = 0;
    DrawSet.brightRed = DrawSet.brightGreen = DrawSet.brightBlue = 255;
    DrawSet.alphaTestFunc = -1;
    DrawSet.alphaTestRef = 0;
    DrawSet.drawMode = static_cast<int>(DrawMode::Nearest);
    DrawSet.maxAnisotropy = 1;
    DrawSet.drawTarget = SCREEN_FRONT;
    for (int& t : DrawSet.extraTargets) t = -1;
    DrawSet.blendImage = -1;
    DrawSet.blendType = BLEND_TYPE_NONE;
    DrawSet.blendBorder = 1;
    DrawSet.drawZ = 0.2f;
    DrawSet.stateChanged = 1;
    DrawSet.effectiveRow = 0;
    UpdateDrawColor();
}

void BindDrawTexture(GfxObject texture, int width, int height) {
    if (texture == DrawSet.texture) return;
    FlushBatch();
    DrawSet.texture = texture;
    DrawSet.textureWidth = width;
    DrawSet.textureHeight = height;
    DrawSet.stateChanged = 1;
}

void BindBlendTexture(GfxObject texture, int width, int height) {
    if (texture == DrawSet.blendTexture) return;
    FlushBatch();
    DrawSet.blendTexture = texture;
    DrawSet.blendTextureWidth = width;
    DrawSet.blendTextureHeight = height;
    DrawSet.stateChanged = 1;
}

namespace {

bool BrightnessIsWhite() {
    return DrawSet.brightRed == 255 && DrawSet.brightGreen == 255 && DrawSet.brightBlue == 255;
}

void ApplySamplerFilters() {
    uint32_t mag, min, mip;
    switch (static_cast<DrawMode>(DrawSet.drawMode)) {
        default:
        case DrawMode::Nearest: mag = K_D3DTEXF_POINT, min = K_D3DTEXF_POINT, mip = K_D3DTEXF_NONE; break;
        case DrawMode::Bilinear: mag = K_D3DTEXF_LINEAR, min = K_D3DTEXF_LINEAR, mip = K_D3DTEXF_NONE; break;
        case DrawMode::Anisotropic: mag = K_D3DTEXF_LINEAR, min = K_D3DTEXF_ANISOTROPIC, mip = K_D3DTEXF_LINEAR; break;
    }
    int samplers = DrawSet.stagesInUse > 4 ? DrawSet.stagesInUse : 4;
    for (int s = 0; s < samplers; s++) {
        CacheSamplerState(s, K_D3DSAMP_MAGFILTER, mag);
        CacheSamplerState(s, K_D3DSAMP_MINFILTER, min);
        CacheSamplerState(s, K_D3DSAMP_MIPFILTER, mip);
        if (DrawSet.drawMode == static_cast<int>(DrawMode::Anisotropic)) {
            CacheSamplerState(s, K_D3DSAMP_MAXANISOTROPY, static_cast<uint32_t>(DrawSet.maxAnisotropy));
        }
    }
}

void SendStageArgs(int stage, uint32_t opType, uint32_t arg1Type, uint32_t arg2Type, int op, int arg1,
                   int arg2) {
    if (op >= 0) CacheStageState(stage, opType, static_cast<uint32_t>(op));
    if (arg1 >= 0) CacheStageState(stage, arg1Type, static_cast<uint32_t>(arg1));
    if (arg2 >= 0) CacheStageState(stage, arg2Type, static_cast<uint32_t>(arg2));
}

}  // namespace

DrawDecision DecideDrawState(int flags, int nativeSubtract) {
    DrawDecision d{};
    const int textured = (flags & DRAWFLAG_TEXTURED) ? 1 : 0;
    int mode = DrawSet.blendMode;
    if (mode < 0 || mode >= kBlendRowCount) mode = 0;
    // Transparency only applies when the draw asked for it: an opaque draw ignores the
    // texture's alpha.
    if (flags & DRAWFLAG_TRANS) {
        const int hasAlpha = (flags & DRAWFLAG_TEX_ALPHA) ? 1 : 0;
        const int alphaTestFormat = (flags & DRAWFLAG_TEX_ALPHATEST) ? 1 : 0;
        if (textured && !hasAlpha && !alphaTestFormat) {
            // nothing in the texture is transparent
        } else if ((mode != static_cast<int>(BlendMode::None) && mode != static_cast<int>(BlendMode::KeepDest)) ||
                   (!(flags & DRAWFLAG_INTPOS) && DrawSet.drawMode == static_cast<int>(DrawMode::Bilinear))) {
            d.useAlphaBlend = 1;
        } else if (alphaTestFormat) {
            d.useAlphaTest = 1;
        } else if (hasAlpha) {
            d.useAlphaBlend = 1;
        }
    }
    d.useDiffuseColor = (flags & DRAWFLAG_DIFFUSE_COLOR) || !BrightnessIsWhite();
    d.useDiffuseAlpha =
        (flags & DRAWFLAG_DIFFUSE_ALPHA) || mode != static_cast<int>(BlendMode::None) || DrawSet.applyParamUnderNone;

    int row = mode;
    if (mode == static_cast<int>(BlendMode::Subtract) && nativeSubtract) row = kBlendRowNativeSubtract;
    if (mode == static_cast<int>(BlendMode::None)) {
        if (textured && d.useAlphaBlend) {
            row = static_cast<int>(BlendMode::Alpha);
        } else if (DrawSet.targetHasAlpha) {
            row = static_cast<int>(BlendMode::CopySource);
        }
    }
    d.row = row;
    d.stageConfig = BlendTable[row].stageConfig;

    // Alpha test: the one-bit alpha format, else skip fully transparent texels while
    // blending; an explicit SetDrawAlphaTest wins.
    d.alphaTestFunc = K_D3DCMP_GREATER;
    if (d.useAlphaTest) {
        d.alphaTestEnable = 1, d.alphaTestRef = 16;
    } else if (BlendTable[row].blending) {
        d.alphaTestEnable = 1, d.alphaTestRef = 0;
    }
    if (DrawSet.alphaTestFunc != -1) {
        d.alphaTestEnable = 1;
        d.alphaTestFunc = DrawSet.alphaTestFunc;
        d.alphaTestRef = DrawSet.alphaTestRef;
    }
    return d;
}

namespace {

// What ApplyDrawState decided about the pixel shader: the one to bind (null: the
// fixed-function combiners), or "leave the program's own".
GfxObject g_shader = nullptr;

void SendStages(const CombinerRecord* comb) {
    for (int s = 0; s < comb->stageCount; s++) {
        const CombinerStage& st = comb->stage[s];
        CacheTexture(s, st.texture == COMBINER_TEX_IMAGE   ? DrawSet.texture
                        : st.texture == COMBINER_TEX_BLEND ? DrawSet.blendTexture
                                                           : nullptr);
        CacheStageState(s, K_D3DTSS_TEXCOORDINDEX, static_cast<uint32_t>(st.texCoordIndex));
        int result = st.resultArg;
        if (result == static_cast<int>(K_D3DTA_TEMP) && !Gfx.caps.tssArgTemp) result = K_D3DTA_CURRENT;
        CacheStageState(s, K_D3DTSS_RESULTARG, static_cast<uint32_t>(result));
        SendStageArgs(s, K_D3DTSS_ALPHAOP, K_D3DTSS_ALPHAARG1, K_D3DTSS_ALPHAARG2, st.alphaOp, st.alphaArg1,
                      st.alphaArg2);
        SendStageArgs(s, K_D3DTSS_COLOROP, K_D3DTSS_COLORARG1, K_D3DTSS_COLORARG2, st.colorOp, st.colorArg1,
                      st.colorArg2);
    }
    // Stages beyond the record are switched off.
    int stagesOff = DrawSet.stagesInUse > comb->stageCount ? DrawSet.stagesInUse : comb->stageCount;
    if (stagesOff < kMaxStages) stagesOff++;
    for (int s = comb->stageCount; s < stagesOff; s++) {
        CacheTexture(s, nullptr);
        CacheStageState(s, K_D3DTSS_ALPHAOP, K_D3DTOP_DISABLE);
        CacheStageState(s, K_D3DTSS_COLOROP, K_D3DTOP_DISABLE);
    }
    DrawSet.stagesInUse = comb->stageCount;
}

void ColorToFloats(uint32_t argb, float out[4]) {
    out[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
    out[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>(argb & 0xFF) / 255.0f;
    out[3] = static_cast<float>(argb >> 24) / 255.0f;
}

// Builds the device state of the current blend mode and transparency choice.
// blendType: the blend image's type for this draw, or BLEND_TYPE_NONE.
void ApplyBlendState(int textured, int blendType) {
    // The texture's alpha shapes the source whenever transparency was chosen, before
    // the blend image's rules move an alpha test over to blending.
    const int alphaVariant = DrawSet.useAlphaBlend || DrawSet.useAlphaTest;
    WipeShape wipe{};
    int forceAlphaRow = 0, wipeTest = 0;
    if (blendType == BLEND_TYPE_WIPE) {
        wipe = ComputeWipeShape(DrawSet.blendRatio, DrawSet.blendBorder);
        // A soft edge needs blending by the wipe's alpha even for an opaque draw; a hard
        // edge is an alpha test against the ratio, the image drawn opaque inside it.
        if (wipe.hard) {
            wipeTest = 1;
        } else {
            forceAlphaRow = 1;
            if (DrawSet.useAlphaTest) DrawSet.useAlphaBlend = 1;
        }
        DrawSet.useAlphaTest = 0;
    } else if (blendType != BLEND_TYPE_NONE && DrawSet.useAlphaTest) {
        // The blended alpha takes values between 0 and 1.
        DrawSet.useAlphaTest = 0;
        DrawSet.useAlphaBlend = 1;
    }

    int mode = DrawSet.blendMode;
    if (mode < 0 || mode >= kBlendRowCount) mode = 0;
    int row = mode;
    if (mode == static_cast<int>(BlendMode::Subtract) && Gfx.caps.blendOp) row = kBlendRowNativeSubtract;
    if (mode == static_cast<int>(BlendMode::None)) {
        if (textured && (DrawSet.useAlphaBlend || forceAlphaRow)) {
            row = static_cast<int>(BlendMode::Alpha);
        } else if (DrawSet.targetHasAlpha) {
            row = static_cast<int>(BlendMode::CopySource);
        }
    }
    DrawSet.effectiveRow = row;
    const BlendRow& r = BlendTable[row];

    // Alpha test: the one-bit alpha format, else skip fully transparent texels while
    // blending; a hard wipe tests against its ratio; an explicit SetDrawAlphaTest wins.
    uint32_t testEnable, testFunc = K_D3DCMP_GREATER, testRef = 0;
    if (wipeTest) {
        testEnable = 1, testRef = static_cast<uint32_t>(wipe.alphaRef);
    } else if (DrawSet.useAlphaTest) {
        testEnable = 1, testRef = 16;
    } else if (r.blending) {
        testEnable = 1, testRef = 0;
    } else {
        testEnable = 0;
    }
    if (DrawSet.alphaTestFunc != -1) {
        testEnable = 1;
        testFunc = static_cast<uint32_t>(DrawSet.alphaTestFunc);
        testRef = static_cast<uint32_t>(DrawSet.alphaTestRef);
    }

    const int kind = blendType != BLEND_TYPE_NONE ? VERTEX_KIND_BLEND : textured ? VERTEX_KIND_TEXTURED : VERTEX_KIND_PLAIN;
    if (kind != Batch.kind) SetBatchKind(kind);
    DrawSet.vertexKind = kind;

    // The texture factor: white, with the cross-fade's ratio or the wipe's threshold as
    // its alpha.
    uint32_t factor = 0xFFFFFFFFu;
    if (blendType == BLEND_TYPE_CROSSFADE) {
        factor = (static_cast<uint32_t>(DrawSet.blendRatio) << 24) | 0xFFFFFFu;
    } else if (blendType == BLEND_TYPE_WIPE) {
        const int t = wipe.threshold < 0 ? -wipe.threshold : wipe.threshold;
        factor = (static_cast<uint32_t>(t) << 24) | 0xFFFFFFu;
    }
    DrawSet.textureFactor = factor;

    CombinerRecord blendComb;
    const CombinerRecord* comb;
    if (blendType != BLEND_TYPE_NONE) {
        blendComb = BuildBlendCombiner(r.stageConfig, blendType, DrawSet.useDiffuseColor, DrawSet.useDiffuseAlpha,
                                       alphaVariant, DrawSet.ignoreTextureColor, wipe.scale, wipe.threshold < 0);
        comb = &blendComb;
    } else {
        comb = GetCombiner(r.stageConfig, textured, DrawSet.useDiffuseColor, DrawSet.useDiffuseAlpha, alphaVariant,
                           DrawSet.ignoreTextureColor);
    }

    // A wipe at its full ratio leaves everything out: its vertices are dropped.
    const int invisible = blendType == BLEND_TYPE_WIPE && DrawSet.blendRatio >= 255;
    if (invisible != DrawSet.invisibleDraw) {
        FlushBatch();
        DrawSet.invisibleDraw = invisible;
        Batch.invisible = invisible;
    }

    if (testEnable) {
        CacheRenderState(K_D3DRS_ALPHAFUNC, testFunc);
        CacheRenderState(K_D3DRS_ALPHAREF, testRef);
    }
    CacheRenderState(K_D3DRS_ALPHATESTENABLE, testEnable);
    CacheRenderState(K_D3DRS_ALPHABLENDENABLE, static_cast<uint32_t>(r.blending));
    CacheRenderState(K_D3DRS_TEXTUREFACTOR, factor);
    if (r.srcBlend) CacheRenderState(K_D3DRS_SRCBLEND, r.srcBlend);
    if (r.destBlend) CacheRenderState(K_D3DRS_DESTBLEND, r.destBlend);
    CacheRenderState(K_D3DRS_BLENDOP, r.blendOp);
    CacheRenderState(K_D3DRS_SEPARATEALPHABLENDENABLE, 0);
    // The blend vertices carry a white specular colour, which the fixed-function
    // pipeline would add to every pixel.
    if (kind == VERTEX_KIND_BLEND) CacheRenderState(K_D3DRS_SPECULARENABLE, 0);
    SendStages(comb);

    // The shader path draws what the combiners above describe; the stages stay set so
    // that switching between the paths needs nothing more.
    g_shader = nullptr;
    if (Gfx.shadersUsable && !DrawSet.shadersOff) {
        const int targetAlpha = DrawSet.targetHasAlpha ? 1 : 0;
        g_shader = textured ? TexturedShader(blendType + 1, r.stageConfig, DrawSet.ignoreTextureColor,
                                             !alphaVariant, targetAlpha)
                            : UntexturedShader(r.stageConfig, targetAlpha);
        if (g_shader) {
            // Before pixel shaders 3.0 the fixed-function vertex stage still writes texture
            // coordinate n from the set of stage n's coordinate index: the shaders read set 0
            // (the blend image's) from t0 and set 1 (the image's) from t1, whatever the
            // combiners above chose.
            if (kind == VERTEX_KIND_BLEND) {
                CacheStageState(0, K_D3DTSS_TEXCOORDINDEX, 0);
                CacheStageState(1, K_D3DTSS_TEXCOORDINDEX, 1);
            }
            float c5[4];
            ColorToFloats(factor, c5);
            CacheShaderConstant(5, c5);
            if (blendType == BLEND_TYPE_WIPE) {
                const float c6[4] = {static_cast<float>(wipe.scale), static_cast<float>(wipe.threshold) / 255.0f,
                                     0.0f, 0.0f};
                CacheShaderConstant(6, c6);
            }
        }
    }
}

}  // namespace

void ApplyDrawState(int flags) {
    const int textured = (flags & DRAWFLAG_TEXTURED) ? 1 : 0;
    if (!(flags & DRAWFLAG_KEEP_BLEND)) {
        const DrawDecision d = DecideDrawState(flags, Gfx.caps.blendOp);
        DrawSet.useAlphaBlend = d.useAlphaBlend;
        DrawSet.useAlphaTest = d.useAlphaTest;
        DrawSet.useDiffuseColor = d.useDiffuseColor;
        DrawSet.useDiffuseAlpha = d.useDiffuseAlpha;
        const int blendType = textured && (flags & DRAWFLAG_BLEND_IMAGE) && DrawSet.blendTexture &&
                                      DrawSet.blendType > BLEND_TYPE_NONE && DrawSet.blendType < BLEND_TYPE_COUNT
                                  ? DrawSet.blendType
                                  : BLEND_TYPE_NONE;
        ApplyBlendState(textured, blendType);
    } else {
        g_shader = nullptr;
    }
    if (!(flags & DRAWFLAG_KEEP_SHADER)) CachePixelShader(g_shader);
    CacheRenderState(K_D3DRS_SHADEMODE, (flags & DRAWFLAG_GOURAUD) ? K_D3DSHADE_GOURAUD : K_D3DSHADE_FLAT);
    // Every 2-D vertex has the same z (drawZ), so the depth test could never reject a 2-D
    // pixel: it is switched off rather than paid for on every pixel drawn.
    CacheRenderState(K_D3DRS_ZENABLE, 0);
    ApplySamplerFilters();
    StateCache.lastFlags = flags;
    DrawSet.stateChanged = 0;
}

void ApplyDrawStateIfNeeded(int flags) {
    if (DrawSet.stateChanged || flags != StateCache.lastFlags) ApplyDrawState(flags);
}

void ApplyInitialDeviceState() {
    StateCache.force++;
    CacheRenderState(K_D3DRS_CULLMODE, K_D3DCULL_NONE);
    CacheRenderState(K_D3DRS_LIGHTING, 1);
    CacheRenderState(K_D3DRS_SHADEMODE, K_D3DSHADE_FLAT);
    CacheRenderState(K_D3DRS_DITHERENABLE, 0);
    CacheRenderState(K_D3DRS_SPECULARENABLE, 1);
    CacheRenderState(K_D3DRS_AMBIENTMATERIALSOURCE, K_D3DMCS_MATERIAL);
    CacheRenderState(K_D3DRS_NORMALIZENORMALS, 1);
    CacheRenderState(K_D3DRS_FOGENABLE, 0);
    CacheRenderState(K_D3DRS_FOGVERTEXMODE, K_D3DFOG_NONE);
    CacheRenderState(K_D3DRS_FOGCOLOR, 0);
    float fogStart = 0.0f, fogEnd = 1.0f;
    uint32_t bits;
    MemCopy(&bits, &fogStart, 4);
    CacheRenderState(K_D3DRS_FOGSTART, bits);
    MemCopy(&bits, &fogEnd, 4);
    CacheRenderState(K_D3DRS_FOGEND, bits);

    uint32_t mag, min, mip;
    switch (static_cast<DrawMode>(DrawSet.drawMode)) {
        default:
        case DrawMode::Nearest: mag = K_D3DTEXF_POINT, min = K_D3DTEXF_POINT, mip = K_D3DTEXF_POINT; break;
        case DrawMode::Bilinear: mag = K_D3DTEXF_LINEAR, min = K_D3DTEXF_LINEAR, mip = K_D3DTEXF_LINEAR; break;
        case DrawMode::Anisotropic:
            mag = K_D3DTEXF_ANISOTROPIC, min = K_D3DTEXF_ANISOTROPIC, mip = K_D3DTEXF_LINEAR;
            break;
    }
    for (int s = 0; s < kMaxSamplers; s++) {
        for (int a = 0; a < 3; a++) {
            int mode = DrawSet.samplerAddress[s][a];
            CacheSamplerState(s, K_D3DSAMP_ADDRESSU + static_cast<uint32_t>(a),
                              mode ? static_cast<uint32_t>(mode) : K_D3DTADDRESS_CLAMP);
        }
        CacheSamplerState(s, K_D3DSAMP_MAGFILTER, mag);
        CacheSamplerState(s, K_D3DSAMP_MINFILTER, min);
        CacheSamplerState(s, K_D3DSAMP_MIPFILTER, mip);
    }
    // The blend state as the settings say, with everything sent once.
    DrawSet.stagesInUse = 1;
    ApplyDrawState(DRAWFLAG_TEXTURED | DRAWFLAG_INTPOS);
    StateCache.force--;
    DrawSet.stateChanged = 1;
    PrimeBatchWithPoint();
}

// ---- draw area -------------------------------------------------------------------------
int StoreClipArea(int left, int top, int right, int bottom) {
    if (left > right) {
        int t = left;
        left = right;
        right = t;
    }
    if (top > bottom) {
        int t = top;
        top = bottom;
        bottom = t;
    }
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    left = clamp(left, DrawSet.targetWidth);
    right = clamp(right, DrawSet.targetWidth);
    top = clamp(top, DrawSet.targetHeight);
    bottom = clamp(bottom, DrawSet.targetHeight);
    FlushBatch();
    DrawArea& a = DrawSet.drawArea;
    a.left = left, a.top = top, a.right = right, a.bottom = bottom;
    a.leftF = static_cast<float>(left), a.topF = static_cast<float>(top);
    a.rightF = static_cast<float>(right), a.bottomF = static_cast<float>(bottom);
    if (left == right || top == bottom) {
        DrawSet.nothingToDraw = 1;
        return 0;
    }
    DrawSet.nothingToDraw = 0;
    GfxDevice().SetViewport(left, top, right - left, bottom - top, 0.0f, 1.0f);
    const GfxRect r = {left, top, right, bottom};
    GfxDevice().SetScissorRect(&r);
    return 0;
}

}  // namespace Korin

// ---- public setters --------------------------------------------------------------------
namespace Korin {

namespace {
int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
}  // namespace

int SetBlendMode(BlendMode mode, int param) {
    int m = static_cast<int>(mode);
    if (m < 0 || m >= kBlendRowCount || m == kBlendRowNativeSubtract || m == 6 || m == 7)
        return LogRefusedValue("SetBlendMode", m);
    param = Clamp255(param);
    if (m == DrawSet.blendMode && param == DrawSet.blendParam) return 0;
    GraphicsWaitWhileInactive();
    if (m != DrawSet.blendMode) DrawSet.stateChanged = 1;
    DrawSet.blendMode = m;
    DrawSet.blendParam = param;
    UpdateDrawColor();
    return 0;
}

int SetDrawBrightness(int red, int green, int blue) {
    GraphicsWaitWhileInactive();
    red = Clamp255(red), green = Clamp255(green), blue = Clamp255(blue);
    const bool wasWhite = BrightnessIsWhite();
    DrawSet.brightRed = red, DrawSet.brightGreen = green, DrawSet.brightBlue = blue;
    if (wasWhite != BrightnessIsWhite()) DrawSet.stateChanged = 1;
    UpdateDrawColor();
    return 0;
}

int SetDrawAlphaTest(int func, int ref) {
    GraphicsWaitWhileInactive();
    if (func != -1 && (func < static_cast<int>(K_D3DCMP_NEVER) || func > static_cast<int>(K_D3DCMP_ALWAYS)))
        return LogRefusedValue("SetDrawAlphaTest", func);
    ref = Clamp255(ref);
    if (func == DrawSet.alphaTestFunc && ref == DrawSet.alphaTestRef) return 0;
    DrawSet.alphaTestFunc = func;
    DrawSet.alphaTestRef = ref;
    DrawSet.stateChanged = 1;
    return 0;
}

int SetSamplingMode(DrawMode mode) {
    GraphicsWaitWhileInactive();
    int m = static_cast<int>(mode);
    if (m < 0 || m > static_cast<int>(DrawMode::Anisotropic)) return LogRefusedValue("SetSamplingMode", m);
    if (m == DrawSet.drawMode) return 0;
    DrawSet.drawMode = m;
    DrawSet.stateChanged = 1;
    return 0;
}

int SetClipArea(int left, int top, int right, int bottom) {
    GraphicsWaitWhileInactive();
    ResolveMaskArea();
    return StoreClipArea(left, top, right, bottom);
}

}  // namespace Korin

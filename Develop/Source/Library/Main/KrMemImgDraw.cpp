// KrMemImgDraw.cpp - drawing into software images: the per-pixel program, the plain
// span kernels, texel fetching from every software format, and the four shapes
// (unscaled, scaled, deformed, filled).
//
// Shapes produce spans of texels in 0xAARRGGBB, one per covered pixel of a row; a span
// is shaded onto the target row (8-8-8 targets in place, 5-6-5 ones through a copy)
// by the kernel the program allows. Unscaled draws walk the source's run table so that
// transparent runs cost nothing and opaque ones are copied.
#include "KrMemImgDraw.h"

#include "KrBase.h"
#include "KrBaseImage.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace Korin {

namespace {

constexpr int kChunk = 256;

// a x b / 255 rounded, through the lookup table (a and b are 0..255).
inline int Mul(int a, int b) { return BlendTables().multiply[b][a]; }
// a lerped towards b by w: a + (b - a) x w / 255, rounded.
inline int Lerp(int a, int b, int w) { return a + BlendTables().signedScale[w][b - a + 255]; }
inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int Ch(uint32_t v, int shift) { return static_cast<int>((v >> shift) & 0xFF); }
inline uint32_t Pack(int a, int r, int g, int b) {
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

bool AlphaPasses(int alpha, int ref, int func) {
    switch (func) {
        case MEMTEST_NEVER: return false;
        case MEMTEST_LESS: return alpha < ref;
        case MEMTEST_EQUAL: return alpha == ref;
        case MEMTEST_LESS_EQUAL: return alpha <= ref;
        case MEMTEST_GREATER: return alpha > ref;
        case MEMTEST_NOT_EQUAL: return alpha != ref;
        case MEMTEST_GREATER_EQUAL: return alpha >= ref;
        default: return true;
    }
}

// Blend factors of the rows: source factor, destination factor, subtract, blending on.
enum Factor : uint8_t { F_ZERO, F_ONE, F_SRC_COLOR, F_INV_SRC_COLOR, F_SRC_ALPHA, F_INV_SRC_ALPHA, F_DEST_COLOR,
                        F_INV_DEST_COLOR };
struct RowFactors {
    uint8_t source, dest, subtract, on;
};
const RowFactors kRows[MEMROW_COUNT] = {
    /* 0  none            */ {F_ONE, F_ZERO, 0, 0},
    /* 1  alpha           */ {F_SRC_ALPHA, F_INV_SRC_ALPHA, 0, 1},
    /* 2  add             */ {F_SRC_ALPHA, F_ONE, 0, 1},
    /* 3  invert (emul.)  */ {F_INV_DEST_COLOR, F_ZERO, 0, 1},
    /* 4  multiply        */ {F_ZERO, F_SRC_COLOR, 0, 1},
    /* 5  add step        */ {F_SRC_ALPHA, F_ONE, 0, 1},
    /* 6                  */ {F_ONE, F_ZERO, 0, 0},
    /* 7                  */ {F_ONE, F_ZERO, 0, 0},
    /* 8  keep dest       */ {F_ZERO, F_ONE, 0, 1},
    /* 9  invert dest     */ {F_INV_DEST_COLOR, F_ZERO, 0, 1},
    /* 10 invert source   */ {F_SRC_ALPHA, F_INV_SRC_ALPHA, 0, 1},
    /* 11 multiply alpha  */ {F_ZERO, F_SRC_COLOR, 0, 1},
    /* 12 alpha bright 4  */ {F_SRC_ALPHA, F_INV_SRC_ALPHA, 0, 1},
    /* 13 add bright 4    */ {F_SRC_ALPHA, F_ONE, 0, 1},
    /* 14 copy source     */ {F_ONE, F_ZERO, 0, 1},
    /* 15 add attenuate   */ {F_ONE, F_INV_SRC_ALPHA, 0, 1},
    /* 16 subtract        */ {F_SRC_ALPHA, F_ONE, 1, 1},
    /* 17 premul alpha    */ {F_ONE, F_INV_SRC_ALPHA, 0, 1},
    /* 18 premul add      */ {F_ONE, F_ONE, 0, 1},
    /* 19 premul subtract */ {F_ONE, F_ONE, 1, 1},
};

inline int FactorValue(uint8_t f, int s, int d, int a) {
    switch (f) {
        case F_ZERO: return 0;
        case F_ONE: return 255;
        case F_SRC_COLOR: return s;
        case F_INV_SRC_COLOR: return 255 - s;
        case F_SRC_ALPHA: return a;
        case F_INV_SRC_ALPHA: return 255 - a;
        case F_DEST_COLOR: return d;
        default: return 255 - d;
    }
}

}  // namespace

MemPixelProgram MemCopyProgram() {
    MemPixelProgram p{};
    p.row = MEMROW_NONE;
    p.stage = MEMSTAGE_PLAIN;
    p.textured = 1;
    p.red = p.green = p.blue = p.alpha = 255;
    p.alphaFunc = MEMTEST_ALWAYS;
    return p;
}

uint32_t MemShadePixel(const MemPixelProgram& p, uint32_t texel, uint32_t target, bool* write) {
    const int ta = Ch(texel, 24);
    const int t[3] = {Ch(texel, 16), Ch(texel, 8), Ch(texel, 0)};
    const int dif[3] = {p.red, p.green, p.blue};
    const int da = p.alpha;
    int a;
    if (!p.textured || !p.alphaFromTexel)
        a = da;
    else
        a = p.useConstAlpha ? Mul(ta, da) : ta;

    const bool texColor = p.textured && !p.ignoreTexelColor;
    // The first stage's colour: the texel or the diffuse, complemented or not, times the
    // diffuse (or four times it) when the diffuse colour is in use.
    auto base = [&](bool complement, bool times4, int* c) {
        for (int k = 0; k < 3; k++) {
            int x = texColor ? t[k] : dif[k];
            if (complement) x = 255 - x;
            if (texColor) {
                const int y = p.useColor ? dif[k] : 255;
                c[k] = times4 ? Clamp255((4 * x * y + 127) / 255) : (p.useColor ? Mul(x, y) : x);
            } else {
                c[k] = times4 ? Clamp255(4 * x) : x;
            }
        }
    };
    int c[3];
    switch (p.stage) {
        default:
        case MEMSTAGE_PLAIN: base(false, false, c); break;
        case MEMSTAGE_INVERT: base(true, false, c); break;
        case MEMSTAGE_BRIGHT4: base(false, true, c); break;
        case MEMSTAGE_MULTIPLY_ALPHA:
            if (!p.textured) {
                for (int k = 0; k < 3; k++) c[k] = (dif[k] * da + 255 * (255 - da) + 127) / 255;
            } else {
                base(false, false, c);
                for (int k = 0; k < 3; k++) c[k] = (c[k] * a + 255 * (255 - a) + 127) / 255;
            }
            break;
        case MEMSTAGE_PREMUL:
            base(false, false, c);
            for (int k = 0; k < 3; k++) c[k] = Mul(c[k], a);
            break;
        case MEMSTAGE_PREMUL_INVERT:
            base(false, false, c);
            for (int k = 0; k < 3; k++) c[k] = Mul(255 - c[k], a);
            break;
        case MEMSTAGE_PREMUL_BRIGHT4:
            base(false, false, c);
            for (int k = 0; k < 3; k++) c[k] = Clamp255((4 * c[k] * a + 127) / 255);
            break;
    }
    if (p.alphaTest && !AlphaPasses(a, p.alphaRef, p.alphaFunc)) {
        *write = false;
        return target;
    }
    *write = true;
    const RowFactors& f = kRows[p.row >= 0 && p.row < MEMROW_COUNT ? p.row : 0];
    const int s[4] = {a, c[0], c[1], c[2]};
    if (!f.on) return Pack(s[0], s[1], s[2], s[3]);
    const int d[4] = {Ch(target, 24), Ch(target, 16), Ch(target, 8), Ch(target, 0)};
    int out[4];
    for (int k = 0; k < 4; k++) {
        const int sv = s[k] * FactorValue(f.source, s[k], d[k], a);
        const int dv = d[k] * FactorValue(f.dest, s[k], d[k], a);
        const int v = (f.subtract ? dv - sv : sv + dv) + 127;
        out[k] = v < 0 ? 0 : Clamp255(v / 255);
    }
    return Pack(out[0], out[1], out[2], out[3]);
}

uint32_t MemBlendTexel(const MemPixelProgram& p, uint32_t texel, uint32_t blendTexel) {
    switch (p.blendType) {
        case MEMBLEND_CROSSFADE: {
            const int f = Clamp255(p.blendFactor);
            int out[4];
            for (int k = 0; k < 4; k++) out[k] = Lerp(Ch(texel, 24 - 8 * k), Ch(blendTexel, 24 - 8 * k), f);
            return Pack(out[0], out[1], out[2], out[3]);
        }
        case MEMBLEND_MULTIPLY:
            return Pack(Mul(Ch(texel, 24), Ch(blendTexel, 24)), Mul(Ch(texel, 16), Ch(blendTexel, 16)),
                        Mul(Ch(texel, 8), Ch(blendTexel, 8)), Mul(Ch(texel, 0), Ch(blendTexel, 0)));
        case MEMBLEND_WIPE: {
            const int edge = Clamp255(Ch(blendTexel, 24) - p.wipeThreshold);
            const int by = p.wipeTexelAlpha ? Ch(texel, 24) : p.alpha;
            const int a = Clamp255((edge * by * (p.wipeScale > 1 ? p.wipeScale : 1) + 127) / 255);
            return (texel & 0xFFFFFFu) | (uint32_t(a) << 24);
        }
        default: return texel;
    }
}

// ---- the plain kernels -----------------------------------------------------------------
namespace {

// A and C of one texel as the kernels form them.
inline void KernelSource(uint32_t t, const MemKernelArgs& k, int* a, int* c) {
    const int ta = Ch(t, 24);
    *a = k.alphaMode == 0 ? k.constAlpha : k.alphaMode == 1 ? ta : Mul(ta, k.constAlpha);
    c[0] = Ch(t, 16), c[1] = Ch(t, 8), c[2] = Ch(t, 0);
    if (k.modulate) {
        c[0] = Mul(c[0], Ch(k.bright, 16));
        c[1] = Mul(c[1], Ch(k.bright, 8));
        c[2] = Mul(c[2], Ch(k.bright, 0));
    }
}

void PlainLerp(uint32_t* target, const uint32_t* texels, int n, const MemKernelArgs& k) {
    for (int i = 0; i < n; i++) {
        int a, c[3];
        KernelSource(texels[i], k, &a, c);
        if (a <= k.threshold) continue;
        const int w = k.replace ? 255 : a;
        const uint32_t d = target[i];
        const int s[4] = {a, c[0], c[1], c[2]};
        int o[4];
        for (int j = 0; j < 4; j++) o[j] = Lerp(Ch(d, 24 - 8 * j), s[j], w);
        target[i] = Pack(o[0], o[1], o[2], o[3]);
    }
}

void PlainAdd(uint32_t* target, const uint32_t* texels, int n, const MemKernelArgs& k) {
    for (int i = 0; i < n; i++) {
        int a, c[3];
        KernelSource(texels[i], k, &a, c);
        if (a <= k.threshold) continue;
        const uint32_t d = target[i];
        const int s[4] = {a, c[0], c[1], c[2]};
        int o[4];
        for (int j = 0; j < 4; j++) o[j] = Clamp255(Ch(d, 24 - 8 * j) + Mul(s[j], a));
        target[i] = Pack(o[0], o[1], o[2], o[3]);
    }
}

void PlainSubtract(uint32_t* target, const uint32_t* texels, int n, const MemKernelArgs& k) {
    for (int i = 0; i < n; i++) {
        int a, c[3];
        KernelSource(texels[i], k, &a, c);
        if (a <= k.threshold) continue;
        const uint32_t d = target[i];
        const int s[4] = {a, c[0], c[1], c[2]};
        int o[4];
        for (int j = 0; j < 4; j++) o[j] = Clamp255(Ch(d, 24 - 8 * j) - Mul(s[j], a));
        target[i] = Pack(o[0], o[1], o[2], o[3]);
    }
}

MemKernel PlainPick(int op, const MemKernelArgs&) {
    return op == MEMKERNEL_LERP ? PlainLerp : op == MEMKERNEL_ADD ? PlainAdd : PlainSubtract;
}

void PlainCopy(uint32_t* target, const uint32_t* texels, int n) {
    std::memcpy(target, texels, static_cast<size_t>(n) * 4);
}

void PlainFill(uint32_t* target, uint32_t value, int n) {
    for (int i = 0; i < n; i++) target[i] = value;
}

const MemKernels kPlainKernels = {PlainLerp, PlainAdd, PlainSubtract, PlainCopy, PlainFill, PlainPick, 0};

bool g_simdWanted = true;

}  // namespace

const MemKernels& MemPlainKernels() { return kPlainKernels; }

const MemKernels& MemActiveKernels() {
    const MemKernels* sse2 = g_simdWanted ? MemSse2Kernels() : nullptr;
    return sse2 ? *sse2 : kPlainKernels;
}

int UseMemImgSimd(int on) {
    g_simdWanted = on != 0;
    return g_simdWanted && MemSse2Kernels() ? 1 : 0;
}

// ---- formats of sources and targets ----------------------------------------------------
namespace {

struct ChannelTables {
    uint8_t widen5[32], widen6[64], narrow5[256], narrow6[256];
};
ChannelTables BuildChannelTables() {
    ChannelTables t;
    for (int v = 0; v < 32; v++) t.widen5[v] = static_cast<uint8_t>(v * 8 + v * 7 / 31);
    for (int v = 0; v < 64; v++) t.widen6[v] = static_cast<uint8_t>(v * 4 + v * 3 / 63);
    for (int v = 0; v < 256; v++) {
        t.narrow5[v] = static_cast<uint8_t>((v * 31 + 127) / 255);
        t.narrow6[v] = static_cast<uint8_t>((v * 63 + 127) / 255);
    }
    return t;
}
const ChannelTables& Channels() {
    static const ChannelTables t = BuildChannelTables();
    return t;
}

inline uint32_t Widen565(uint32_t v, int alpha) {
    const ChannelTables& t = Channels();
    return (uint32_t(alpha) << 24) | (uint32_t(t.widen5[(v >> 11) & 31]) << 16) |
           (uint32_t(t.widen6[(v >> 5) & 63]) << 8) | t.widen5[v & 31];
}
inline uint32_t Narrow565(uint32_t v) {
    const ChannelTables& t = Channels();
    return (uint32_t(t.narrow5[Ch(v, 16)]) << 11) | (uint32_t(t.narrow6[Ch(v, 8)]) << 5) | t.narrow5[Ch(v, 0)];
}

// How a source's texels are read.
enum SourceForm { SF_DIRECT, SF_KEYED8888, SF_565, SF_565A, SF_PALETTE, SF_GRAY8, SF_GRAY16 };

struct SourceInfo {
    SourceForm form;
    bool realAlpha;  // the texel's alpha means something (alpha image, key or palette key)
    uint32_t key;
    bool keyed;
    const MemImageBase* base;
};

SourceInfo Describe(const MemImage* source) {
    const MemImageBase* b = source->base;
    SourceInfo s{};
    s.base = b;
    s.keyed = b->transparentColor != MEMIMG_NO_TRANSPARENT && !b->alpha;
    if (b->palette) {
        s.form = SF_PALETTE;
        s.key = b->transparentColor;
    } else if (b->kind == MEMIMG_KIND_8888) {
        s.form = s.keyed ? SF_KEYED8888 : SF_DIRECT;
        s.key = b->transparentColor & 0xFFFFFFu;
    } else if (b->kind == MEMIMG_KIND_565) {
        s.form = b->alpha ? SF_565A : SF_565;
        s.key = b->transparentColor & 0xFFFFu;
    } else {
        s.form = b->kind == MEMIMG_KIND_GRAY8 ? SF_GRAY8 : SF_GRAY16;
        s.key = b->transparentColor;
    }
    s.realAlpha = b->alpha || s.keyed;
    return s;
}

// One texel at (x, y) of the base.
inline uint32_t Texel(const SourceInfo& s, int x, int y) {
    const uint8_t* row = s.base->pixels + static_cast<ptrdiff_t>(y) * s.base->pitch;
    switch (s.form) {
        case SF_DIRECT: {
            uint32_t v;
            std::memcpy(&v, row + x * 4, 4);
            return s.base->alpha ? v : (v | 0xFF000000u);
        }
        case SF_KEYED8888: {
            uint32_t v;
            std::memcpy(&v, row + x * 4, 4);
            v &= 0xFFFFFFu;
            return v == s.key ? v : (v | 0xFF000000u);
        }
        case SF_565: {
            uint16_t v;
            std::memcpy(&v, row + x * 2, 2);
            const bool clear = s.keyed && v == s.key;
            return Widen565(v, clear ? 0 : 255);
        }
        case SF_565A: {
            uint32_t v;
            std::memcpy(&v, row + x * 4, 4);
            return Widen565(v & 0xFFFF, Ch(v, 16));
        }
        case SF_PALETTE: {
            const uint8_t i = row[x];
            const uint32_t c = s.base->sourcePalette[i] & 0xFFFFFFu;
            return s.keyed && i == s.key ? c : (c | 0xFF000000u);
        }
        case SF_GRAY8: {
            const uint32_t v = row[x];
            return v * 0x01010101u;
        }
        default: {
            uint16_t v;
            std::memcpy(&v, row + x * 2, 2);
            return (uint32_t(v) >> 8) * 0x01010101u;
        }
    }
}

// n texels of a row from x on; a pointer into the source itself when its pixels already
// are the texels (or, with anyAlpha, are but for an alpha byte that nothing reads), else
// into buffer.
inline const uint32_t* TexelRow(const SourceInfo& s, int x, int y, int n, uint32_t* buffer, bool anyAlpha) {
    if (s.form == SF_DIRECT && (s.base->alpha || anyAlpha))
        return reinterpret_cast<const uint32_t*>(s.base->pixels + static_cast<ptrdiff_t>(y) * s.base->pitch) + x;
    for (int i = 0; i < n; i++) buffer[i] = Texel(s, x + i, y);
    return buffer;
}

// ---- the prepared program --------------------------------------------------------------
enum Shader { SH_NOTHING, SH_COPY, SH_LERP, SH_ADD, SH_SUBTRACT, SH_GENERIC };

struct Prepared {
    MemPixelProgram p;
    MemKernelArgs k;
    Shader span;    // texels in general
    Shader opaque;  // texels of opaque runs (alpha 255)
    bool skipTransparent;
    // The span kernel leaves the target under clear texels and copies opaque ones itself:
    // unscaled rows go to it whole, without the run table.
    bool wholeRows;
    bool anyAlpha;  // nothing reads or writes the texels' alpha byte
    MemKernel lerp, add, subtract;  // made for k's form
    void (*copy)(uint32_t* target, const uint32_t* texels, int n);
};

Prepared Prepare(const MemPixelProgram& program, const SourceInfo* source, bool targetAlpha) {
    Prepared pp;
    pp.p = program;
    MemPixelProgram& p = pp.p;
    if (p.row < 0 || p.row >= MEMROW_COUNT) p.row = MEMROW_NONE;
    if (p.blend) {
        // X's alpha comes from the blend image as well: nothing about it is known ahead.
        pp.k = MemKernelArgs{0, 0, 0, 0, -1, 0};
        pp.skipTransparent = false;
        pp.anyAlpha = false;
        pp.wholeRows = false;
        pp.lerp = pp.add = pp.subtract = nullptr;
        pp.copy = MemActiveKernels().copy;
        pp.span = pp.opaque = SH_GENERIC;
        if (p.alphaTest && p.alphaFunc == MEMTEST_NEVER) pp.span = pp.opaque = SH_NOTHING;
        return pp;
    }
    // A source without alpha has none to give: its texels count as opaque.
    if (!source || !source->realAlpha) {
        if (p.alphaFromTexel) {
            if (!p.useConstAlpha) p.alpha = 255;
            p.alphaFromTexel = 0;
        }
    }
    pp.k = MemKernelArgs{(uint32_t(p.red) << 16) | (uint32_t(p.green) << 8) | p.blue, p.useColor,
                         p.alphaFromTexel ? (p.useConstAlpha ? 2 : 1) : 0, p.alpha, -1, 0};
    pp.skipTransparent = p.textured && p.alphaFromTexel && p.alphaTest && !AlphaPasses(0, p.alphaRef, p.alphaFunc);
    pp.anyAlpha = false;
    pp.wholeRows = false;
    pp.lerp = pp.add = pp.subtract = nullptr;
    pp.copy = MemActiveKernels().copy;
    pp.span = pp.opaque = SH_GENERIC;
    if (!p.textured || p.stage != MEMSTAGE_PLAIN || p.ignoreTexelColor) return pp;

    // The kernels test "A above a threshold"; other tests go through the general routine.
    int threshold = -1;
    if (p.alphaTest) {
        switch (p.alphaFunc) {
            case MEMTEST_ALWAYS: break;
            case MEMTEST_GREATER: threshold = p.alphaRef; break;
            case MEMTEST_GREATER_EQUAL: threshold = p.alphaRef - 1; break;
            case MEMTEST_NEVER: pp.span = pp.opaque = SH_NOTHING; return pp;
            default: return pp;
        }
    }
    if (!p.alphaFromTexel) {
        // A is the same for every texel: the test passes for all or for none.
        if (p.alpha <= threshold) {
            pp.span = pp.opaque = SH_NOTHING;
            return pp;
        }
        threshold = -1;
    }
    pp.k.threshold = threshold;
    Shader s;
    // Blending by A leaves the target as it is where A is 0: a test of "above 0" then
    // changes nothing.
    auto dropZeroTest = [&] {
        if (pp.k.threshold == 0 && !pp.k.replace) pp.k.threshold = -1;
    };
    switch (p.row) {
        case MEMROW_NONE:
        case MEMROW_COPY_SOURCE: s = SH_LERP, pp.k.replace = 1; break;
        case MEMROW_ALPHA: s = SH_LERP; break;
        case MEMROW_ADD:
        case MEMROW_ADD_STEP: s = SH_ADD; break;
        case MEMROW_SUBTRACT: s = SH_SUBTRACT; break;
        case MEMROW_KEEP_DEST: s = SH_NOTHING; break;
        default: return pp;
    }
    if (s == SH_LERP || s == SH_ADD || s == SH_SUBTRACT) dropZeroTest();
    const MemKernels& kernels = MemActiveKernels();
    pp.lerp = kernels.pick(MEMKERNEL_LERP, pp.k);
    pp.add = kernels.pick(MEMKERNEL_ADD, pp.k);
    pp.subtract = kernels.pick(MEMKERNEL_SUBTRACT, pp.k);
    pp.span = s;
    // A straight copy of the texels where the program gives (A, T) and A is what the
    // texel holds (or the target keeps no alpha). Opaque texels (of runs) hold 255.
    const int opaqueAlpha = p.alphaFromTexel ? (p.useConstAlpha ? p.alpha : 255) : p.alpha;
    const bool rgbCopies = s == SH_LERP && !p.useColor && (pp.k.replace || opaqueAlpha == 255) && opaqueAlpha > threshold;
    pp.opaque = rgbCopies && (!targetAlpha || opaqueAlpha == 255) ? SH_COPY : s;
    // Without texel alpha every texel gets A = opaqueAlpha; texels of a source without
    // alpha hold 255, those of an alpha (or keyed) source their own.
    const bool sourceAlpha = source && source->realAlpha;
    if (rgbCopies && !p.alphaFromTexel && (!targetAlpha || (opaqueAlpha == 255 && !sourceAlpha))) pp.span = SH_COPY;
    // A lerp that copies opaque groups itself takes whole rows: one call instead of one
    // per run.
    if (kernels.lerpPassesRuns && s == SH_LERP && pp.k.alphaMode == 1 && !pp.k.modulate &&
        (pp.k.replace || pp.k.threshold < 0)) {
        pp.opaque = pp.span;
        // Clear texels fail its test, or it blends by their alpha of 0.
        pp.wholeRows = pp.k.threshold >= 0 || !pp.k.replace;
    }
    // Without texel alpha only a copy into a target with alpha carries the alpha byte.
    pp.anyAlpha = !p.alphaFromTexel && !(targetAlpha && (pp.span == SH_COPY || pp.opaque == SH_COPY));
    return pp;
}

inline bool SameProgram(const MemPixelProgram& a, const MemPixelProgram& b) {
    return a.row == b.row && a.stage == b.stage && a.textured == b.textured && a.useColor == b.useColor &&
           a.alphaFromTexel == b.alphaFromTexel && a.useConstAlpha == b.useConstAlpha &&
           a.ignoreTexelColor == b.ignoreTexelColor && a.alphaTest == b.alphaTest && a.alphaFunc == b.alphaFunc &&
           a.alphaRef == b.alphaRef && a.red == b.red && a.green == b.green && a.blue == b.blue &&
           a.alpha == b.alpha && a.bilinear == b.bilinear;
}

// Prepare's last answer: draws in a row mostly share program and kinds of image. (Drawing
// runs on one thread, the main one.)
const Prepared& PrepareCached(const MemPixelProgram& program, const SourceInfo* source, bool targetAlpha) {
    static Prepared last;
    static MemPixelProgram lastProgram;
    static int lastSource = -1, lastTarget = -1;
    static const MemKernels* lastKernels = nullptr;
    const int sourceKey = source ? (source->realAlpha ? 1 : 0) | (source->base->alpha ? 2 : 0) : 4;
    const MemKernels* kernels = &MemActiveKernels();
    if (sourceKey != lastSource || static_cast<int>(targetAlpha) != lastTarget || kernels != lastKernels ||
        !SameProgram(program, lastProgram)) {
        last = Prepare(program, source, targetAlpha);
        lastProgram = program;
        lastSource = sourceKey;
        lastTarget = targetAlpha;
        lastKernels = kernels;
    }
    return last;
}

void Shade(const Prepared& pp, Shader shader, uint32_t* target, const uint32_t* texels, int n) {
    switch (shader) {
        case SH_NOTHING: return;
        case SH_COPY: pp.copy(target, texels, n); return;
        case SH_LERP: pp.lerp(target, texels, n, pp.k); return;
        case SH_ADD: pp.add(target, texels, n, pp.k); return;
        case SH_SUBTRACT: pp.subtract(target, texels, n, pp.k); return;
        default:
            for (int i = 0; i < n; i++) {
                bool write;
                const uint32_t v = MemShadePixel(pp.p, texels[i], target[i], &write);
                if (write) target[i] = v;
            }
    }
}

// A target row span: 8-8-8 targets are shaded in place, 5-6-5 ones through a copy.
struct TargetInfo {
    MemImage* image;
    int form;  // 0: 8-8-8 (with or without alpha), 1: 5-6-5, 2: 5-6-5 with alpha
    bool alpha;
};

bool DescribeTarget(MemImage* dest, TargetInfo* out) {
    if (!IsValidMemImage(dest)) return false;
    const MemImageBase* b = dest->base;
    if (b->palette || b->kind >= MEMIMG_KIND_GRAY8) return false;
    out->image = dest;
    out->form = b->kind == MEMIMG_KIND_8888 ? 0 : (b->alpha ? 2 : 1);
    out->alpha = b->alpha != 0;
    return true;
}

inline void ShadeOnto(const Prepared& pp, Shader shader, const TargetInfo& t, int x, int y, const uint32_t* texels,
                      int n) {
    if (shader == SH_NOTHING || n <= 0) return;
    uint8_t* row = t.image->pixels + static_cast<ptrdiff_t>(y) * t.image->base->pitch;
    if (t.form == 0) {
        Shade(pp, shader, reinterpret_cast<uint32_t*>(row) + x, texels, n);
        return;
    }
    uint32_t buffer[kChunk];
    for (int done = 0; done < n; done += kChunk) {
        const int m = n - done < kChunk ? n - done : kChunk;
        if (t.form == 1) {
            uint16_t* p = reinterpret_cast<uint16_t*>(row) + x + done;
            for (int i = 0; i < m; i++) buffer[i] = Widen565(p[i], 255);
            Shade(pp, shader, buffer, texels + done, m);
            for (int i = 0; i < m; i++) p[i] = static_cast<uint16_t>(Narrow565(buffer[i]));
        } else {
            uint32_t* p = reinterpret_cast<uint32_t*>(row) + x + done;
            for (int i = 0; i < m; i++) buffer[i] = Widen565(p[i] & 0xFFFF, Ch(p[i], 16));
            Shade(pp, shader, buffer, texels + done, m);
            for (int i = 0; i < m; i++) p[i] = Narrow565(buffer[i]) | (uint32_t(Ch(buffer[i], 24)) << 16);
        }
    }
}

// ---- coverage --------------------------------------------------------------------------
// The pixels whose centres lie in [a, b): ceil(a - 0.5) to ceil(b - 0.5), as int64.
inline int64_t FirstCovered(double a) { return static_cast<int64_t>(std::ceil(a - 0.5)); }

// The same for a float, exactly and in integer arithmetic: the x87 unit of 32-bit x86 may
// run at single precision (Direct3D 9 leaves it so), and a conversion to an integer
// changes its rounding mode, which costs more than the rest of a small draw. x is finite.
inline int64_t FirstCoveredF(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    const int64_t mantissa = biased ? ((bits & 0x7FFFFFu) | 0x800000u) : (bits & 0x7FFFFFu);
    const int e = (biased ? biased : 1) - 127 - 23;  // x = +-mantissa x 2^e
    const int64_t m = (bits >> 31) ? -mantissa : mantissa;
    if (e >= 0) return m * (int64_t(1) << (e < 40 ? e : 40));  // whole numbers: ceil(x - 0.5) = x
    const int s = -e;
    if (s > 60) return 0;  // |x| < 2^-36
    // x - 0.5 = (m - 2^(s-1)) / 2^s, and ceil(a / 2^s) = (a + 2^s - 1) >> s.
    const int64_t a = m - (int64_t(1) << (s - 1));
    return (a + ((int64_t(1) << s) - 1)) >> s;
}

bool Finite(double v) { return v == v && v < 1e9 && v > -1e9; }

// The destination rectangle [x0, x1) x [y0, y1) cut to the clip and the target.
bool CutToClip(int64_t* x0, int64_t* y0, int64_t* x1, int64_t* y1, const RectI& clip, const MemImage* dest) {
    const int64_t l = clip.left > 0 ? clip.left : 0, t = clip.top > 0 ? clip.top : 0;
    const int64_t r = clip.right < dest->width ? clip.right : dest->width;
    const int64_t b = clip.bottom < dest->height ? clip.bottom : dest->height;
    if (*x0 < l) *x0 = l;
    if (*y0 < t) *y0 = t;
    if (*x1 > r) *x1 = r;
    if (*y1 > b) *y1 = b;
    return *x0 < *x1 && *y0 < *y1;
}

// Texels of one row of a base from bx on, n of them, through the run table. Short runs
// are gathered into one stretch for the span shader (which gives transparent and opaque
// texels what their own shaders would); only long transparent runs are skipped and long
// opaque ones copied on their own.
void DrawRunRow(const Prepared& pp, const SourceInfo& s, const TargetInfo& t, int bx, int by, int n, int tx, int ty) {
    constexpr int kLongTransparent = 8, kLongOpaque = 16;
    const MemImageBase* b = s.base;
    const uint8_t* code = b->runTable + static_cast<ptrdiff_t>(by) * b->runPitch;
    uint32_t buffer[kChunk];
    int from0 = -1, to0 = -1;  // the gathered stretch, without trailing transparent runs
    auto flush = [&] {
        if (from0 < 0) return;
        const uint32_t* texels = TexelRow(s, from0, by, to0 - from0, buffer, pp.anyAlpha);
        ShadeOnto(pp, pp.span, t, tx + (from0 - bx), ty, texels, to0 - from0);
        from0 = -1;
    };
    int pos = 0;
    const int end = bx + n;
    while (pos < end) {
        const uint8_t c = *code++;
        if (c == MEMRUN_END) break;
        const int len = (c & MEMRUN_LENGTH_MASK) + 1;
        const int from = pos > bx ? pos : bx;
        const int to = pos + len < end ? pos + len : end;
        pos += len;
        if (from >= to) continue;
        const uint8_t kind = c & MEMRUN_KIND_MASK;
        if (kind == MEMRUN_TRANSPARENT && pp.skipTransparent) {
            if (from0 >= 0 && to - from >= kLongTransparent) flush();
            continue;
        }
        if (kind == MEMRUN_OPAQUE && pp.opaque != pp.span && to - from >= kLongOpaque) {
            flush();
            const uint32_t* texels = TexelRow(s, from, by, to - from, buffer, pp.anyAlpha);
            ShadeOnto(pp, pp.opaque, t, tx + (from - bx), ty, texels, to - from);
            continue;
        }
        if (from0 >= 0 && to - from0 > kChunk) flush();
        if (from0 < 0) from0 = from;
        to0 = to;
    }
    flush();
}

// Bilinear texel at (u, v) in base texels (centres at +0.5), clamped to the base.
uint32_t Bilinear(const SourceInfo& s, double u, double v) {
    const double fu = u - 0.5, fv = v - 0.5;
    const double xf = std::floor(fu), yf = std::floor(fv);
    const int wx = static_cast<int>((fu - xf) * 256.0), wy = static_cast<int>((fv - yf) * 256.0);
    const int w = s.base->width, h = s.base->height;
    auto cx = [w](int64_t x) { return static_cast<int>(x < 0 ? 0 : x >= w ? w - 1 : x); };
    auto cy = [h](int64_t y) { return static_cast<int>(y < 0 ? 0 : y >= h ? h - 1 : y); };
    const int x0 = cx(static_cast<int64_t>(xf)), x1 = cx(static_cast<int64_t>(xf) + 1);
    const int y0 = cy(static_cast<int64_t>(yf)), y1 = cy(static_cast<int64_t>(yf) + 1);
    const uint32_t t00 = Texel(s, x0, y0), t10 = Texel(s, x1, y0), t01 = Texel(s, x0, y1), t11 = Texel(s, x1, y1);
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        const int top = Ch(t00, sh) * (256 - wx) + Ch(t10, sh) * wx;
        const int bottom = Ch(t01, sh) * (256 - wx) + Ch(t11, sh) * wx;
        out |= uint32_t((top * (256 - wy) + bottom * wy + 32768) >> 16) << sh;
    }
    return out;
}

// Nearest texel index of a coordinate in [0, size) texels.
inline int NearestIndex(double u, int size) {
    const double f = std::floor(u);
    return f < 0 ? 0 : f >= size ? size - 1 : static_cast<int>(f);
}

}  // namespace

// ---- the shapes ------------------------------------------------------------------------
int MemDrawImage(MemImage* dest, const RectI& clip, const MemImage* source, float x, float y,
                 const MemPixelProgram& program) {
    TargetInfo t;
    if (!DescribeTarget(dest, &t) || !IsValidMemImage(source)) return -1;
    if (!Finite(x) || !Finite(y)) return 0;
    if (program.blend) return MemDrawScaled(dest, clip, source, x, y, x + source->width, y + source->height, program);
    if (program.bilinear && (x != std::floor(x) || y != std::floor(y)))
        return MemDrawScaled(dest, clip, source, x, y, x + source->width, y + source->height, program);
    const int64_t i0 = FirstCoveredF(x), j0 = FirstCoveredF(y);
    int64_t x0 = i0, y0 = j0, x1 = i0 + source->width, y1 = j0 + source->height;
    if (!CutToClip(&x0, &y0, &x1, &y1, clip, dest)) return 0;
    const SourceInfo s = Describe(source);
    const Prepared& pp = PrepareCached(program, &s, t.alpha);
    if (pp.span == SH_NOTHING && pp.opaque == SH_NOTHING) return 0;
    const int n = static_cast<int>(x1 - x0);
    const int bx = source->x + static_cast<int>(x0 - i0);
    const bool runs = s.base->runTable && !pp.wholeRows && (pp.skipTransparent || pp.opaque != pp.span);
    // Texels read in place onto an 8-8-8 target without runs: straight rows, the common
    // case of opaque sprites.
    if (!runs && t.form == 0 && s.form == SF_DIRECT && (s.base->alpha || pp.anyAlpha)) {
        const int sp = s.base->pitch, tp = dest->base->pitch;
        const uint8_t* from = s.base->pixels + static_cast<ptrdiff_t>(source->y + (y0 - j0)) * sp +
                              static_cast<ptrdiff_t>(bx) * 4;
        uint8_t* to = dest->pixels + static_cast<ptrdiff_t>(y0) * tp + static_cast<ptrdiff_t>(x0) * 4;
        if (pp.span == SH_COPY) {
            // Opaque copies: the row kernel straight, without the shader switch per row.
            const auto copy = pp.copy;
            for (int64_t j = y0; j < y1; j++, from += sp, to += tp)
                copy(reinterpret_cast<uint32_t*>(to), reinterpret_cast<const uint32_t*>(from), n);
            return 0;
        }
        for (int64_t j = y0; j < y1; j++, from += sp, to += tp)
            Shade(pp, pp.span, reinterpret_cast<uint32_t*>(to), reinterpret_cast<const uint32_t*>(from), n);
        return 0;
    }
    uint32_t buffer[kChunk];
    for (int64_t j = y0; j < y1; j++) {
        const int by = source->y + static_cast<int>(j - j0);
        if (runs) {
            DrawRunRow(pp, s, t, bx, by, n, static_cast<int>(x0), static_cast<int>(j));
            continue;
        }
        for (int done = 0; done < n; done += kChunk) {
            const int m = n - done < kChunk ? n - done : kChunk;
            const uint32_t* texels = TexelRow(s, bx + done, by, m, buffer, pp.anyAlpha);
            ShadeOnto(pp, pp.span, t, static_cast<int>(x0) + done, static_cast<int>(j), texels, m);
        }
    }
    return 0;
}

int MemDrawScaled(MemImage* dest, const RectI& clip, const MemImage* source, float x1, float y1, float x2, float y2,
                  const MemPixelProgram& program) {
    TargetInfo t;
    if (!DescribeTarget(dest, &t) || !IsValidMemImage(source)) return -1;
    if (!Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2) || x1 == x2 || y1 == y2) return 0;
    if (program.blend) {
        // Blend texels follow the triangles' texel coordinates.
        const float w = static_cast<float>(source->width), h = static_cast<float>(source->height);
        const MemVertex v[4] = {{x1, y1, 0, 0, 1}, {x2, y1, w, 0, 1}, {x1, y2, 0, h, 1}, {x2, y2, w, h, 1}};
        return MemDrawQuad(dest, clip, source, v, program);
    }
    const float l = x1 < x2 ? x1 : x2, r = x1 < x2 ? x2 : x1, tp = y1 < y2 ? y1 : y2, bt = y1 < y2 ? y2 : y1;
    int64_t px0 = FirstCoveredF(l), py0 = FirstCoveredF(tp), px1 = FirstCoveredF(r), py1 = FirstCoveredF(bt);
    if (!CutToClip(&px0, &py0, &px1, &py1, clip, dest)) return 0;
    const SourceInfo s = Describe(source);
    const Prepared& pp = PrepareCached(program, &s, t.alpha);
    if (pp.span == SH_NOTHING) return 0;
    const int w = source->width, h = source->height;
    const double su = w / (double(x2) - x1), sv = h / (double(y2) - y1);
    uint32_t buffer[kChunk];
    int columns[kChunk];
    const int n = static_cast<int>(px1 - px0);
    for (int64_t j = py0; j < py1; j++) {
        const double v = (double(j) + 0.5 - y1) * sv;
        const int row = source->y + NearestIndex(v, h);
        for (int done = 0; done < n; done += kChunk) {
            const int m = n - done < kChunk ? n - done : kChunk;
            if (program.bilinear) {
                for (int i = 0; i < m; i++) {
                    const double u = (double(px0 + done + i) + 0.5 - x1) * su;
                    buffer[i] = Bilinear(s, source->x + u, source->y + v);
                }
            } else {
                // 32.32 fixed point along the row: exact for the usual scales.
                const double u0 = (double(px0 + done) + 0.5 - x1) * su;
                int64_t fu = static_cast<int64_t>(std::floor(u0 * 4294967296.0));
                const int64_t step = static_cast<int64_t>(std::floor(su * 4294967296.0 + 0.5));
                for (int i = 0; i < m; i++, fu += step) {
                    const int64_t c = fu >> 32;
                    columns[i] = source->x + static_cast<int>(c < 0 ? 0 : c >= w ? w - 1 : c);
                }
                if (s.form == SF_DIRECT) {
                    const uint32_t* src =
                        reinterpret_cast<const uint32_t*>(s.base->pixels + static_cast<ptrdiff_t>(row) * s.base->pitch);
                    const uint32_t fill = s.base->alpha ? 0 : 0xFF000000u;
                    for (int i = 0; i < m; i++) buffer[i] = src[columns[i]] | fill;
                } else {
                    for (int i = 0; i < m; i++) buffer[i] = Texel(s, columns[i], row);
                }
            }
            ShadeOnto(pp, pp.span, t, static_cast<int>(px0) + done, static_cast<int>(j), buffer, m);
        }
    }
    return 0;
}

namespace {

// One triangle of a deformed image, with perspective-correct texel coordinates.
struct Edge {
    double ax, ay, dx, dy;
    bool inclusive;  // a centre exactly on this edge is inside (left and top edges)
    // Twice the signed area of (a, a + d, p): positive on the inside.
    double At(double px, double py) const { return dx * (py - ay) - dy * (px - ax); }
    bool Inside(double px, double py) const {
        const double e = At(px, py);
        return e > 0 || (e == 0 && inclusive);
    }
};

Edge MakeEdge(const MemVertex& a, const MemVertex& b) {
    Edge e{a.x, a.y, double(b.x) - a.x, double(b.y) - a.y, false};
    // The inside normal is (-dy, dx): pointing right is a left edge; straight down a top one.
    const double nx = -e.dy, ny = e.dx;
    e.inclusive = nx > 0 || (nx == 0 && ny > 0);
    return e;
}

void DrawTriangle(const Prepared& pp, const SourceInfo& s, const MemImage* source, const TargetInfo& t,
                  const RectI& clip, MemVertex a, MemVertex b, MemVertex c, const SourceInfo* blend) {
    double area = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
    if (area == 0 || area != area) return;
    if (area < 0) {
        const MemVertex k = b;
        b = c;
        c = k;
        area = -area;
    }
    const Edge eab = MakeEdge(a, b), ebc = MakeEdge(b, c), eca = MakeEdge(c, a);
    double minX = a.x, maxX = a.x, minY = a.y, maxY = a.y;
    for (const MemVertex* v : {&b, &c}) {
        minX = v->x < minX ? v->x : minX, maxX = v->x > maxX ? v->x : maxX;
        minY = v->y < minY ? v->y : minY, maxY = v->y > maxY ? v->y : maxY;
    }
    int64_t x0 = FirstCovered(minX), y0 = FirstCovered(minY), x1 = FirstCovered(maxX) + 1, y1 = FirstCovered(maxY) + 1;
    if (!CutToClip(&x0, &y0, &x1, &y1, clip, t.image)) return;
    const double qa = a.q, qb = b.q, qc = c.q;
    const int w = source->width, h = source->height;
    uint32_t buffer[kChunk];
    for (int64_t j = y0; j < y1; j++) {
        const double py = double(j) + 0.5;
        // Where each edge crosses the row bounds the span; the ends are tested exactly.
        double lo = double(x0), hi = double(x1);
        for (const Edge* e : {&eab, &ebc, &eca}) {
            if (e->dy == 0) continue;
            const double cross = e->ax + e->dx * (py - e->ay) / e->dy;
            if (-e->dy > 0) {
                if (cross - 1 > lo) lo = cross - 1;
            } else {
                if (cross + 1 < hi) hi = cross + 1;
            }
        }
        int64_t i = static_cast<int64_t>(std::floor(lo - 0.5));
        int64_t iEnd = static_cast<int64_t>(std::ceil(hi));
        if (i < x0) i = x0;
        if (iEnd > x1) iEnd = x1;
        int n = 0;
        int64_t start = i;
        for (; i <= iEnd; i++) {
            const double px = double(i) + 0.5;
            const bool inside = i < iEnd && eab.Inside(px, py) && ebc.Inside(px, py) && eca.Inside(px, py);
            if (inside) {
                if (n == 0) start = i;
                // Barycentric weights, then perspective-correct u, v.
                const double wa = ebc.At(px, py) / area, wb = eca.At(px, py) / area, wc = eab.At(px, py) / area;
                const double q = wa * qa + wb * qb + wc * qc;
                const double u = (wa * a.u * qa + wb * b.u * qb + wc * c.u * qc) / q;
                const double v = (wa * a.v * qa + wb * b.v * qb + wc * c.v * qc) / q;
                uint32_t texel = pp.p.bilinear ? Bilinear(s, source->x + u, source->y + v)
                                               : Texel(s, source->x + NearestIndex(u, w), source->y + NearestIndex(v, h));
                if (blend) {
                    const MemImage* bi = pp.p.blend;
                    const double bu = u + pp.p.blendX, bv = v + pp.p.blendY;
                    const uint32_t bt = pp.p.bilinear ? Bilinear(*blend, bi->x + bu, bi->y + bv)
                                                      : Texel(*blend, bi->x + NearestIndex(bu, bi->width),
                                                              bi->y + NearestIndex(bv, bi->height));
                    texel = MemBlendTexel(pp.p, texel, bt);
                }
                buffer[n++] = texel;
            }
            if ((!inside || n == kChunk) && n > 0) {
                ShadeOnto(pp, pp.span, t, static_cast<int>(start), static_cast<int>(j), buffer, n);
                start += n;
                n = 0;
            }
        }
    }
}

}  // namespace

int MemDrawQuad(MemImage* dest, const RectI& clip, const MemImage* source, const MemVertex corners[4],
                const MemPixelProgram& program) {
    TargetInfo t;
    if (!DescribeTarget(dest, &t) || !IsValidMemImage(source)) return -1;
    for (int k = 0; k < 4; k++)
        if (!Finite(corners[k].x) || !Finite(corners[k].y) || !Finite(corners[k].u) || !Finite(corners[k].v) ||
            !(corners[k].q > 0) || !Finite(corners[k].q))
            return 0;
    const SourceInfo s = Describe(source);
    SourceInfo blendInfo;
    const SourceInfo* blend = nullptr;
    static Prepared blendPrepared;  // drawing runs on the main thread only
    if (program.blend) {
        if (!IsValidMemImage(program.blend)) return -1;
        blendInfo = Describe(program.blend);
        blend = &blendInfo;
        blendPrepared = Prepare(program, &s, t.alpha);
    }
    const Prepared& pp = blend ? blendPrepared : PrepareCached(program, &s, t.alpha);
    if (pp.span == SH_NOTHING) return 0;
    DrawTriangle(pp, s, source, t, clip, corners[0], corners[1], corners[2], blend);
    DrawTriangle(pp, s, source, t, clip, corners[3], corners[2], corners[1], blend);
    return 0;
}

int MemFillBox(MemImage* dest, const RectI& clip, float left, float top, float right, float bottom,
               const MemPixelProgram& program) {
    TargetInfo t;
    if (!DescribeTarget(dest, &t)) return -1;
    if (!Finite(left) || !Finite(top) || !Finite(right) || !Finite(bottom)) return 0;
    const float l = left < right ? left : right, r = left < right ? right : left;
    const float tp = top < bottom ? top : bottom, bt = top < bottom ? bottom : top;
    int64_t x0 = FirstCoveredF(l), y0 = FirstCoveredF(tp), x1 = FirstCoveredF(r), y1 = FirstCoveredF(bt);
    if (!CutToClip(&x0, &y0, &x1, &y1, clip, dest)) return 0;
    // A plain untextured box is a texture of one colour: the diffuse, with its alpha.
    MemPixelProgram p = program;
    uint32_t fill = 0xFFFFFFFFu;
    if (!p.textured && p.stage == MEMSTAGE_PLAIN) {
        fill = Pack(255, p.red, p.green, p.blue);
        p.textured = 1;
        p.useColor = 0;
        p.alphaFromTexel = 0;
        p.ignoreTexelColor = 0;
    }
    const Prepared& pp = PrepareCached(p, nullptr, t.alpha);
    if (pp.span == SH_NOTHING) return 0;
    uint32_t buffer[kChunk];
    for (int i = 0; i < kChunk; i++) buffer[i] = fill;
    const int n = static_cast<int>(x1 - x0);
    for (int64_t j = y0; j < y1; j++)
        for (int done = 0; done < n; done += kChunk) {
            const int m = n - done < kChunk ? n - done : kChunk;
            ShadeOnto(pp, pp.span, t, static_cast<int>(x0) + done, static_cast<int>(j), buffer, m);
        }
    return 0;
}

}  // namespace Korin

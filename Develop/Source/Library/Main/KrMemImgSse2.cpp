// KrMemImgSse2.cpp - the SSE2 span kernels of software drawing (lerp, add, subtract),
// four pixels at a time with the exact arithmetic of the plain kernels, so that both
// give the same pixels. Chosen at run time from the processor's CPUID; the functions are
// compiled for SSE2 whatever the build's own target is, and never called without it.
#include "KrMemImgDraw.h"

#if defined(__i386__) || defined(__x86_64__)

#include "KrLibraryPlatform.h"

#include <emmintrin.h>

namespace Korin {

namespace {

#define KR_SSE2 __attribute__((target("sse2")))

// (x + 127) / 255 for x in 0..65025 (every product of two bytes), as the plain kernels
// compute it: (x + 127) x 32897 / 2^23 is exact over that range.
KR_SSE2 inline __m128i Div255(__m128i x) {
    return _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(127)), _mm_set1_epi16(-32639)), 7);
}

// Every pixel's lane 3 (its alpha) in all four of its lanes.
KR_SSE2 inline __m128i BroadcastAlpha(__m128i x) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// The per-call constants of a kernel.
struct Setup {
    __m128i bright;      // B, G, R, 255 per pixel
    __m128i constAlpha;
    __m128i threshold;
    __m128i colourLanes;  // lanes 0-2 of each pixel
};

KR_SSE2 inline Setup MakeSetup(const MemKernelArgs& k) {
    Setup s;
    const short b = static_cast<short>(k.bright & 0xFF), g = static_cast<short>((k.bright >> 8) & 0xFF),
                r = static_cast<short>((k.bright >> 16) & 0xFF);
    s.bright = _mm_setr_epi16(b, g, r, 255, b, g, r, 255);
    s.constAlpha = _mm_set1_epi16(static_cast<short>(k.constAlpha));
    s.threshold = _mm_set1_epi16(static_cast<short>(k.threshold));
    s.colourLanes = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    return s;
}

// The form of a kernel call, fixed per instantiation so that its loop has no branches:
// where A comes from (0 constant, 1 texel, 2 texel x constant), whether the colour is
// modulated, whether A is tested against the threshold, and (lerp) whether W is 1.
template <int AlphaMode, bool Modulate, bool Thresholded, bool Replace>
struct Form {
    // Two pixels of texels (16-bit lanes) into the source form: colour times the
    // brightness, alpha A in lane 3, and A broadcast into *alpha.
    static KR_SSE2 inline __m128i Source(__m128i t, const Setup& s, __m128i* alpha) {
        __m128i a;
        if (AlphaMode == 0) {
            a = s.constAlpha;
        } else {
            a = BroadcastAlpha(t);
            if (AlphaMode == 2) a = Div255(_mm_mullo_epi16(a, s.constAlpha));
        }
        if (Modulate) t = Div255(_mm_mullo_epi16(t, s.bright));
        *alpha = a;
        // The texel's own alpha is A already when it is taken as it is.
        if (AlphaMode == 1) return t;
        return _mm_or_si128(_mm_and_si128(t, s.colourLanes), _mm_andnot_si128(s.colourLanes, a));
    }

    // Four pixels of the lerp: out = (A, C) x W + target x (1 - W), W = A (or 1).
    static KR_SSE2 inline __m128i Lerp4(__m128i t, __m128i d, const Setup& s) {
        const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255);
        if (AlphaMode == 1 && !Modulate && Replace) {
            // The texel itself where its alpha passes (or always), else the target: a select
            // of whole pixels.
            if (!Thresholded) return t;
            const __m128i keep = _mm_cmpgt_epi32(_mm_srli_epi32(t, 24), _mm_unpacklo_epi16(s.threshold, zero));
            return _mm_or_si128(_mm_and_si128(keep, t), _mm_andnot_si128(keep, d));
        }
        if (AlphaMode == 1 && !Modulate && !Replace && !Thresholded) {
            // Texels taken as they are: four opaque ones are the result, four clear ones
            // leave the target (the common groups of sprites, worked out in two tests).
            const __m128i alpha = _mm_and_si128(t, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
            const int opaque = _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_set1_epi32(static_cast<int>(0xFF000000u))));
            if (opaque == 0xFFFF) return t;
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero)) == 0xFFFF) return d;
        }
        __m128i half[2];
        for (int h = 0; h < 2; h++) {
            const __m128i th = h ? _mm_unpackhi_epi8(t, zero) : _mm_unpacklo_epi8(t, zero);
            const __m128i dh = h ? _mm_unpackhi_epi8(d, zero) : _mm_unpacklo_epi8(d, zero);
            __m128i a;
            const __m128i src = Source(th, s, &a);
            __m128i out;
            if (Replace) {
                out = src;
            } else {
                out = Div255(_mm_add_epi16(_mm_mullo_epi16(src, a), _mm_mullo_epi16(dh, _mm_sub_epi16(c255, a))));
            }
            if (Thresholded) {
                const __m128i keep = _mm_cmpgt_epi16(a, s.threshold);
                out = _mm_or_si128(_mm_and_si128(keep, out), _mm_andnot_si128(keep, dh));
            }
            half[h] = out;
        }
        return _mm_packus_epi16(half[0], half[1]);
    }

    // C x A of four texels, zero where A is not above the threshold.
    static KR_SSE2 inline __m128i Contribution(__m128i t, const Setup& s) {
        const __m128i zero = _mm_setzero_si128();
        __m128i half[2];
        for (int h = 0; h < 2; h++) {
            const __m128i th = h ? _mm_unpackhi_epi8(t, zero) : _mm_unpacklo_epi8(t, zero);
            __m128i a;
            const __m128i src = Source(th, s, &a);
            __m128i c = Div255(_mm_mullo_epi16(src, a));
            if (Thresholded) c = _mm_and_si128(c, _mm_cmpgt_epi16(a, s.threshold));
            half[h] = c;
        }
        return _mm_packus_epi16(half[0], half[1]);
    }
};

// Runs body over groups of four. A length that is not a multiple of four ends with the
// last four pixels once more, worked out from the targets as they were before the loop:
// each pixel depends on its own texel and target only, so the overlap gets the same
// values twice. Fewer than four pixels go through a group padded in local buffers.
template <typename Body>
KR_SSE2 inline void Groups(uint32_t* target, const uint32_t* texels, int n, const Setup& s, Body body) {
    if (n < 4) {
        alignas(16) uint32_t tt[4] = {0, 0, 0, 0}, dd[4] = {0, 0, 0, 0};
        for (int k = 0; k < n; k++) tt[k] = texels[k], dd[k] = target[k];
        const __m128i out = body(_mm_load_si128(reinterpret_cast<const __m128i*>(tt)),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(dd)), s);
        _mm_store_si128(reinterpret_cast<__m128i*>(dd), out);
        for (int k = 0; k < n; k++) target[k] = dd[k];
        return;
    }
    const bool ragged = (n & 3) != 0;
    __m128i tail = _mm_setzero_si128();
    if (ragged)
        tail = body(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + n - 4)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + n - 4)), s);
    for (int i = 0; i + 4 <= n; i += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), body(t, d, s));
    }
    if (ragged) _mm_storeu_si128(reinterpret_cast<__m128i*>(target + n - 4), tail);
}

enum Op { kLerp, kAdd, kSubtract };

template <Op O, typename F>
struct Body {
    KR_SSE2 __m128i operator()(__m128i t, __m128i d, const Setup& s) const {
        if (O == kLerp) return F::Lerp4(t, d, s);
        if (O == kAdd) return _mm_adds_epu8(d, F::Contribution(t, s));
        return _mm_subs_epu8(d, F::Contribution(t, s));
    }
};

template <Op O, int AlphaMode, bool Modulate, bool Thresholded, bool Replace>
KR_SSE2 void Run(uint32_t* target, const uint32_t* texels, int n, const MemKernelArgs& k) {
    Groups(target, texels, n, MakeSetup(k), Body<O, Form<AlphaMode, Modulate, Thresholded, Replace>>{});
}

using Kernel = void (*)(uint32_t*, const uint32_t*, int, const MemKernelArgs&);

// The instantiation for the call's arguments (replace only matters to the lerp).
template <Op O, int AlphaMode>
Kernel Pick2(bool modulate, bool thresholded, bool replace) {
    if (O != kLerp) replace = false;
    if (modulate) {
        if (thresholded) return replace ? Run<O, AlphaMode, true, true, true> : Run<O, AlphaMode, true, true, false>;
        return replace ? Run<O, AlphaMode, true, false, true> : Run<O, AlphaMode, true, false, false>;
    }
    if (thresholded) return replace ? Run<O, AlphaMode, false, true, true> : Run<O, AlphaMode, false, true, false>;
    return replace ? Run<O, AlphaMode, false, false, true> : Run<O, AlphaMode, false, false, false>;
}

template <Op O>
Kernel PickFor(const MemKernelArgs& k) {
    const bool modulate = k.modulate != 0, thresholded = k.threshold >= 0, replace = k.replace != 0;
    switch (k.alphaMode) {
        case 0: return Pick2<O, 0>(modulate, thresholded, replace);
        case 1: return Pick2<O, 1>(modulate, thresholded, replace);
        default: return Pick2<O, 2>(modulate, thresholded, replace);
    }
}

template <Op O>
void Dispatch(uint32_t* target, const uint32_t* texels, int n, const MemKernelArgs& k) {
    PickFor<O>(k)(target, texels, n, k);
}

MemKernel Sse2Pick(int op, const MemKernelArgs& k) {
    return op == MEMKERNEL_LERP ? PickFor<kLerp>(k) : op == MEMKERNEL_ADD ? PickFor<kAdd>(k) : PickFor<kSubtract>(k);
}

void Sse2Lerp(uint32_t* target, const uint32_t* texels, int n, const MemKernelArgs& k) {
    Dispatch<kLerp>(target, texels, n, k);
}
void Sse2Add(uint32_t* target, const uint32_t* texels, int n, const MemKernelArgs& k) {
    Dispatch<kAdd>(target, texels, n, k);
}
void Sse2Subtract(uint32_t* target, const uint32_t* texels, int n, const MemKernelArgs& k) {
    Dispatch<kSubtract>(target, texels, n, k);
}

KR_SSE2 void Sse2Copy(uint32_t* target, const uint32_t* texels, int n) {
    if (n < 4) {
        for (int i = 0; i < n; i++) target[i] = texels[i];
        return;
    }
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + n - 4));
    for (int i = 0; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + n - 4), tail);
}

KR_SSE2 void Sse2Fill(uint32_t* target, uint32_t value, int n) {
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), v);
    for (; i < n; i++) target[i] = value;
}

#undef KR_SSE2

const MemKernels kSse2Kernels = {Sse2Lerp, Sse2Add, Sse2Subtract, Sse2Copy, Sse2Fill, Sse2Pick, 1};

bool ProcessorHasSse2() {
    PlatformCpuInfo info;
    PlatformReadCpuInfo(&info);
    return info.sse2 != 0;
}

}  // namespace

const MemKernels* MemSse2Kernels() {
    static const bool usable = ProcessorHasSse2();
    return usable ? &kSse2Kernels : nullptr;
}

}  // namespace Korin

#else

namespace Korin {
const MemKernels* MemSse2Kernels() { return nullptr; }
}  // namespace Korin

#endif

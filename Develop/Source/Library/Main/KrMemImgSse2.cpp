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

// (x + 127) / 255 for x in 0..65535: round(x / 255), as the plain kernels compute it.
KR_SSE2 inline __m128i Div255(__m128i x) {
    const __m128i t = _mm_add_epi16(x, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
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
    bool modulate, thresholded;
    int alphaMode;
};

KR_SSE2 inline Setup MakeSetup(const MemKernelArgs& k) {
    Setup s;
    const short b = static_cast<short>(k.bright & 0xFF), g = static_cast<short>((k.bright >> 8) & 0xFF),
                r = static_cast<short>((k.bright >> 16) & 0xFF);
    s.bright = _mm_setr_epi16(b, g, r, 255, b, g, r, 255);
    s.constAlpha = _mm_set1_epi16(static_cast<short>(k.constAlpha));
    s.threshold = _mm_set1_epi16(static_cast<short>(k.threshold));
    s.colourLanes = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    s.modulate = k.modulate != 0;
    s.thresholded = k.threshold >= 0;
    s.alphaMode = k.alphaMode;
    return s;
}

// Two pixels of texels (16-bit lanes) into the source form: colour times the brightness,
// alpha A in lane 3, and A broadcast into *alpha.
KR_SSE2 inline __m128i Source(__m128i t, const Setup& s, __m128i* alpha) {
    __m128i a = BroadcastAlpha(t);
    if (s.alphaMode == 0) a = s.constAlpha;
    else if (s.alphaMode == 2) a = Div255(_mm_mullo_epi16(a, s.constAlpha));
    if (s.modulate) t = Div255(_mm_mullo_epi16(t, s.bright));
    *alpha = a;
    return _mm_or_si128(_mm_and_si128(t, s.colourLanes), _mm_andnot_si128(s.colourLanes, a));
}

KR_SSE2 void Sse2Lerp(uint32_t* target, const uint32_t* texels, int n, const MemKernelArgs& k) {
    const Setup s = MakeSetup(k);
    const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255);
    const bool replace = k.replace != 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + i));
        __m128i half[2];
        for (int h = 0; h < 2; h++) {
            const __m128i th = h ? _mm_unpackhi_epi8(t, zero) : _mm_unpacklo_epi8(t, zero);
            const __m128i dh = h ? _mm_unpackhi_epi8(d, zero) : _mm_unpacklo_epi8(d, zero);
            __m128i a;
            const __m128i src = Source(th, s, &a);
            const __m128i w = replace ? c255 : a;
            __m128i out = Div255(_mm_add_epi16(_mm_mullo_epi16(src, w), _mm_mullo_epi16(dh, _mm_sub_epi16(c255, w))));
            if (s.thresholded) {
                const __m128i keep = _mm_cmpgt_epi16(a, s.threshold);
                out = _mm_or_si128(_mm_and_si128(keep, out), _mm_andnot_si128(keep, dh));
            }
            half[h] = out;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm_packus_epi16(half[0], half[1]));
    }
    if (i < n) MemPlainKernels().lerp(target + i, texels + i, n - i, k);
}

// C x A of four texels, zero where A is not above the threshold.
KR_SSE2 inline __m128i Contribution(__m128i t, const Setup& s) {
    const __m128i zero = _mm_setzero_si128();
    __m128i half[2];
    for (int h = 0; h < 2; h++) {
        const __m128i th = h ? _mm_unpackhi_epi8(t, zero) : _mm_unpacklo_epi8(t, zero);
        __m128i a;
        const __m128i src = Source(th, s, &a);
        __m128i c = Div255(_mm_mullo_epi16(src, a));
        if (s.thresholded) c = _mm_and_si128(c, _mm_cmpgt_epi16(a, s.threshold));
        half[h] = c;
    }
    return _mm_packus_epi16(half[0], half[1]);
}

KR_SSE2 void Sse2Add(uint32_t* target, const uint32_t* texels, int n, const MemKernelArgs& k) {
    const Setup s = MakeSetup(k);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm_adds_epu8(d, Contribution(t, s)));
    }
    if (i < n) MemPlainKernels().add(target + i, texels + i, n - i, k);
}

KR_SSE2 void Sse2Subtract(uint32_t* target, const uint32_t* texels, int n, const MemKernelArgs& k) {
    const Setup s = MakeSetup(k);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm_subs_epu8(d, Contribution(t, s)));
    }
    if (i < n) MemPlainKernels().subtract(target + i, texels + i, n - i, k);
}

#undef KR_SSE2

const MemKernels kSse2Kernels = {Sse2Lerp, Sse2Add, Sse2Subtract};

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

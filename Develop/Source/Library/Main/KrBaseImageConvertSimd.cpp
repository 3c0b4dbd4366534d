// KrBaseImageConvertSimd.cpp - SSE2, SSSE3 and AVX2 kernels for ConvertPixels' common
// conversions (32-bit to 16-bit pixels with optional ordered dither, 32-bit alpha
// fix-ups, 24-bit to 32-bit pixels) and for premultiplied alpha, and the table that
// picks them once for this processor.
//
// Every function carries its own target attribute and is only reached through the
// table, after the processor was seen to run its instruction set. Row remainders
// narrower than a vector go through per-pixel code with the same arithmetic, so that
// each kernel's bytes equal the general path's for any width and start.
#include "KrBaseImageConvertSimd.h"

#include "KrBaseImage.h"
#include "KrCpuInfo.h"

#include <atomic>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
// Set only for x86 targets. Without it no kernel is compiled, KernelsOf has just the plain table
// to give, and BestPixelKernelLevel reports the plain level.
#define KR_PIXEL_KERNELS_X86 1
#endif

namespace Korin {

namespace {

// ---- per-pixel forms (row remainders) ---------------------------------------------------

inline uint32_t Load32(const uint8_t* p) {
    // Built from single bytes, so the pointer needs no alignment and byte 0 lands in bits 0-7 on
    // any host. That is the same layout a 32-bit lane has after an x86 vector load, which keeps
    // the remainders and the vector loops in step.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Tells whether dither can alter channel c. With 8 kept bits nothing is dropped, and with 0 kept
// bits there is no higher value to step up to, so both are left to plain truncation.
inline bool Narrowed(const Pack16Plan& plan, int c) {
    return plan.dither == DITHER_ORDERED && plan.keep[c] > 0 && plan.keep[c] < 8;
}

// The reference arithmetic for one pixel, which the vector loops repeat lane by lane. Channel 0
// comes from bits 16-23, channel 1 from bits 8-15 and channel 2 from bits 0-7; row and column must
// already be reduced to 0-3.
inline uint32_t PackOne(uint32_t p, const Pack16Plan& plan, int row, int column) {
    uint32_t out = 0;
    for (int c = 0; c < 3; c++) {
        const uint32_t v = (p >> (16 - 8 * c)) & 0xFF;
        const int drop = 8 - plan.keep[c];
        uint32_t q = v >> drop;
        if (Narrowed(plan, c)) {
            const uint32_t dropped = v & ((1u << drop) - 1);
            // Rounds up when the dropped bits exceed the threshold. Keeping 5 bits of 143 gives q
            // = 17 with 7 dropped, so a threshold of 4 makes it 18. The second test holds 255 at q
            // = 31; a step to 32 would carry into the neighbouring field.
            if (dropped > plan.threshold[c][row][column] && q < (1u << plan.keep[c]) - 1) q++;
        }
        out |= q << plan.destShift[c];
    }
    if (plan.alphaBits) {
        // Alpha is cut to its top bits and never dithered. When the source alpha is not to be
        // used, the field is filled with ones, which means opaque.
        const uint32_t a = plan.sourceAlpha ? (p >> 24) >> (8 - plan.alphaBits) : (1u << plan.alphaBits) - 1;
        out |= a << plan.alphaShift;
    }
    return out;
}

// Finishes a row from pixel index from up to width; does nothing when the two are equal. Both d
// and s point to the start of the row, not to the remainder, because i also gives the dither
// column.
void PackTail(uint8_t* d, const uint8_t* s, int from, int width, int row, int destX, const Pack16Plan& plan) {
    for (int i = from; i < width; i++) {
        // The column is taken from destX + i, so the pattern runs on unbroken from the vector part
        // into the remainder and between neighbouring blocks of one image.
        const uint32_t out = PackOne(Load32(s + 4 * i), plan, row, (destX + i) & 3);
        // Low byte first, as a vector store of 16-bit lanes writes it on x86.
        d[2 * i] = static_cast<uint8_t>(out);
        d[2 * i + 1] = static_cast<uint8_t>(out >> 8);
    }
}

// Scales the three colour bytes by the fourth, in place, and leaves alpha itself alone. The
// division truncates: 200 at alpha 128 is 25600 / 255, giving 100. The vector forms must truncate
// too, or remainders would differ from the rest.
inline void PremultiplyOne(uint8_t* p) {
    const unsigned a = p[3];
    p[0] = static_cast<uint8_t>(p[0] * a / 255);
    p[1] = static_cast<uint8_t>(p[1] * a / 255);
    p[2] = static_cast<uint8_t>(p[2] * a / 255);
}

#ifdef KR_PIXEL_KERNELS_X86

// ---- SSE2 ---------------------------------------------------------------------------

// The per-channel constants of a 32-to-16 pack as vector operands.
struct PackVectors {
    // The shift members are counts, not lanes: the variable shift instructions read one count from
    // the low 64 bits of a register and apply it to every lane. dropMask and top hold one value
    // per 16-bit lane instead.
    __m128i sourceShift[3], dropShift[3], destShift[3], dropMask[3], top[3];
    __m128i alphaDrop, alphaShift, alphaConstant;
};

__attribute__((target("sse2"))) PackVectors MakePackVectors(const Pack16Plan& plan) {
    PackVectors v;
    for (int c = 0; c < 3; c++) {
        const int drop = 8 - plan.keep[c];
        v.sourceShift[c] = _mm_cvtsi32_si128(16 - 8 * c);
        v.dropShift[c] = _mm_cvtsi32_si128(drop);
        v.destShift[c] = _mm_cvtsi32_si128(plan.destShift[c]);
        v.dropMask[c] = _mm_set1_epi16(static_cast<short>((1 << drop) - 1));
        v.top[c] = _mm_set1_epi16(static_cast<short>((1 << plan.keep[c]) - 1));
    }
    // With no alpha bits this count is 8, but it goes unused then, since the SOURCE_ALPHA variant
    // is picked only when alphaBits is nonzero.
    v.alphaDrop = _mm_cvtsi32_si128(8 - plan.alphaBits);
    v.alphaShift = _mm_cvtsi32_si128(plan.alphaShift);
    // Nonzero only when the target has alpha and the source's is ignored, so the pack loops can OR
    // it in without a test. One alpha bit at shift 15 gives 0x8000; the cast to short keeps those
    // bits.
    const int constant = plan.alphaBits && !plan.sourceAlpha ? ((1 << plan.alphaBits) - 1) << plan.alphaShift : 0;
    v.alphaConstant = _mm_set1_epi16(static_cast<short>(constant));
    return v;
}

// The dither thresholds of one channel for 8 pixels starting at a column that is a
// multiple of 4 from destX (the pattern repeats every 4 columns).
__attribute__((target("sse2"))) __m128i RowThresholds(const Pack16Plan& plan, int c, int row, int destX) {
    const uint16_t* t = plan.threshold[c][row];
    // Rotates the four thresholds so that lane 0 belongs to column destX. For destX = 6, x is 2
    // and the lanes read t[2], t[3], t[0], t[1], twice over. The later compare is signed, so
    // thresholds have to stay below 32768 to match PackOne.
    const int x = destX & 3;
    return _mm_setr_epi16(static_cast<short>(t[x]), static_cast<short>(t[(x + 1) & 3]), static_cast<short>(t[(x + 2) & 3]),
                          static_cast<short>(t[(x + 3) & 3]), static_cast<short>(t[x]), static_cast<short>(t[(x + 1) & 3]),
                          static_cast<short>(t[(x + 2) & 3]), static_cast<short>(t[(x + 3) & 3]));
}

// Packs rows eight pixels at a time and hands what is left to PackTail. The two flags are template
// arguments so that the dither and alpha steps drop out of the inner loop where they are not
// needed; they must agree with the plan, as PackTail reads the plan itself.
template <bool DITHER, bool SOURCE_ALPHA>
__attribute__((target("sse2"))) void PackRowsSse2(uint8_t* dest, ptrdiff_t destPitch, const uint8_t* source,
                                                  ptrdiff_t sourcePitch, int width, int height, int destX, int destY,
                                                  const Pack16Plan& plan) {
    const PackVectors k = MakePackVectors(plan);
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    bool narrowed[3];
    for (int c = 0; c < 3; c++) narrowed[c] = DITHER && Narrowed(plan, c);
    for (int j = 0; j < height; j++) {
        const uint8_t* s = source + j * sourcePitch;
        uint8_t* d = dest + j * destPitch;
        // The pattern also repeats every 4 rows and is tied to the destination row, so an image
        // converted in bands that pass their own destY shows no seam.
        const int row = (destY + j) & 3;
        __m128i threshold[3];
        for (int c = 0; c < 3; c++) threshold[c] = DITHER ? RowThresholds(plan, c, row, destX) : _mm_setzero_si128();
        int i = 0;
        for (; i + 8 <= width; i += 8) {
            const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
            const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i + 16));
            // The three channels written out (not a loop), so that every constant is
            // known at each use also where the compiler does not unroll.
            const auto channel = [&](int c) {
                // Isolates one channel as 32-bit values and narrows eight of them to 16 bits. The
                // pack saturates as signed, which changes nothing here because the mask has
                // limited each value to 255.
                const __m128i v = _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(p0, k.sourceShift[c]), byteMask),
                                                  _mm_and_si128(_mm_srl_epi32(p1, k.sourceShift[c]), byteMask));
                __m128i q = _mm_srl_epi16(v, k.dropShift[c]);
                if (DITHER && narrowed[c]) {
                    // Both compares yield -1 in lanes where they hold, so subtracting their AND
                    // adds 1 exactly where the threshold is passed and q is still below its top
                    // value. This is PackOne's rounding without a branch.
                    const __m128i up = _mm_cmpgt_epi16(_mm_and_si128(v, k.dropMask[c]), threshold[c]);
                    const __m128i room = _mm_cmpgt_epi16(k.top[c], q);
                    q = _mm_sub_epi16(q, _mm_and_si128(up, room));
                }
                return _mm_sll_epi16(q, k.destShift[c]);
            };
            __m128i out = _mm_or_si128(k.alphaConstant, _mm_or_si128(channel(0), _mm_or_si128(channel(1), channel(2))));
            if (SOURCE_ALPHA) {
                // The shift by 24 leaves alpha alone in each lane, at most 255, so it needs no
                // mask and survives the signed pack unchanged.
                const __m128i a = _mm_packs_epi32(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24));
                out = _mm_or_si128(out, _mm_sll_epi16(_mm_srl_epi16(a, k.alphaDrop), k.alphaShift));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), out);
        }
        // i is now the first pixel not yet written, so at most 7 pixels remain; a row narrower
        // than 8 is done here entirely.
        PackTail(d, s, i, width, row, destX, plan);
    }
}

__attribute__((target("sse2"))) void Pack32To16Sse2(uint8_t* dest, ptrdiff_t destPitch, const uint8_t* source,
                                                    ptrdiff_t sourcePitch, int width, int height, int destX, int destY,
                                                    const Pack16Plan& plan) {
    const bool dither = plan.dither == DITHER_ORDERED;
    // A plan that asks for source alpha but has no alpha bits takes the variant without alpha,
    // where alphaConstant is 0 and adds nothing.
    const bool alpha = plan.alphaBits && plan.sourceAlpha;
    if (dither && alpha)
        PackRowsSse2<true, true>(dest, destPitch, source, sourcePitch, width, height, destX, destY, plan);
    else if (dither)
        PackRowsSse2<true, false>(dest, destPitch, source, sourcePitch, width, height, destX, destY, plan);
    else if (alpha)
        PackRowsSse2<false, true>(dest, destPitch, source, sourcePitch, width, height, destX, destY, plan);
    else
        PackRowsSse2<false, false>(dest, destPitch, source, sourcePitch, width, height, destX, destY, plan);
}

// Computes (pixel & andMask) | orMask for each pixel, so a bit set in both masks ends up set. For
// example 0x00FFFFFF with 0xFF000000 makes every pixel opaque and keeps its colours.
__attribute__((target("sse2"))) void Mask32Sse2(uint8_t* dest, ptrdiff_t destPitch, const uint8_t* source,
                                                ptrdiff_t sourcePitch, int width, int height, uint32_t andMask,
                                                uint32_t orMask) {
    const __m128i a = _mm_set1_epi32(static_cast<int>(andMask)), o = _mm_set1_epi32(static_cast<int>(orMask));
    for (int j = 0; j < height; j++) {
        const uint8_t* s = source + j * sourcePitch;
        uint8_t* d = dest + j * destPitch;
        int i = 0;
        // Both halves of a block are loaded before either is stored, so dest may equal source when
        // the pitches are the same.
        for (; i + 8 <= width; i += 8) {
            const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
            const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm_or_si128(_mm_and_si128(p0, a), o));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i + 16), _mm_or_si128(_mm_and_si128(p1, a), o));
        }
        for (; i < width; i++) Store32(d + 4 * i, (Load32(s + 4 * i) & andMask) | orMask);
    }
}

// Four pixels of 16-bit channels (two per half) times their alpha, divided by 255 with
// truncation: (x + 1 + (x >> 8)) >> 8 is exact for every product of two bytes.
__attribute__((target("sse2"))) inline __m128i PremultiplyHalf(__m128i c) {
    // Copies word 3 of each 64-bit half, the pixel's alpha, over all four of its words, so each
    // pixel is multiplied by its own alpha.
    __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, 0xFF), 0xFF);
    const __m128i x = _mm_mullo_epi16(c, alpha);
    // Nothing overflows 16 bits: the largest product, 65025, gives 65025 + 1 + 254 = 65280, and
    // 65280 >> 8 is 255. Around a step, 254 gives 255 >> 8 = 0 and 255 gives 256 >> 8 = 1. The
    // shifts must be logical, as products above 32767 have the top bit set.
    const __m128i q = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
    // Arguments run from the highest lane down, so this marks words 7 and 3. Those lanes held
    // alpha times itself and get the original alpha back.
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    return _mm_or_si128(_mm_andnot_si128(alphaLanes, q), _mm_and_si128(alphaLanes, c));
}

// Works in place on count pixels, not bytes. It must be applied just once to a pixel, since a
// second pass would scale the colours again.
__attribute__((target("sse2"))) void PremultiplySse2(uint8_t* pixels, size_t count) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i* at = reinterpret_cast<__m128i*>(pixels + 4 * i);
        const __m128i p = _mm_loadu_si128(at);
        // Interleaving with zero widens bytes to 16-bit words, two pixels per half, leaving room
        // for the products. Results are at most 255, so the saturating pack at the end restores
        // them exactly.
        const __m128i lo = PremultiplyHalf(_mm_unpacklo_epi8(p, zero));
        const __m128i hi = PremultiplyHalf(_mm_unpackhi_epi8(p, zero));
        _mm_storeu_si128(at, _mm_packus_epi16(lo, hi));
    }
    for (; i < count; i++) PremultiplyOne(pixels + 4 * i);
}

// ---- SSSE3 ----------------------------------------------------------------------------

// Sixteen 3-byte pixels (48 bytes, read exactly) per step: each group of four is put in
// place with one byte shuffle.
__attribute__((target("ssse3"))) void Rgb24To32Ssse3(uint8_t* dest, ptrdiff_t destPitch, const uint8_t* source,
                                                     ptrdiff_t sourcePitch, int width, int height, uint32_t orMask) {
    // Each -1 writes a zero byte, so the fourth byte of a pixel comes from orMask alone.
    const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i o = _mm_set1_epi32(static_cast<int>(orMask));
    for (int j = 0; j < height; j++) {
        const uint8_t* s = source + j * sourcePitch;
        uint8_t* d = dest + j * destPitch;
        int i = 0;
        for (; i + 16 <= width; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * i + 32));
            // Each step writes 64 bytes for 48 read, so dest must not overlap source bytes still
            // to be read; converting in place from the start would destroy them.
            __m128i* out = reinterpret_cast<__m128i*>(d + 4 * i);
            _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(a, shuffle), o));
            // The groups of four begin at source bytes 0, 12, 24 and 36. Joining a and b and
            // dropping 12 bytes brings byte 12 to the front; b and c less 8 bytes start at 16 + 8
            // = 24; c shifted by 4 starts at 32 + 4 = 36.
            _mm_storeu_si128(out + 1, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), shuffle), o));
            _mm_storeu_si128(out + 2, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), shuffle), o));
            _mm_storeu_si128(out + 3, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), shuffle), o));
        }
        for (; i < width; i++) {
            const uint8_t* p = s + 3 * i;
            // Reads three single bytes rather than using Load32, which would touch a byte past the
            // last pixel of the row.
            Store32(d + 4 * i, (static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16)) |
                                   orMask);
        }
    }
}

// ---- AVX2 -----------------------------------------------------------------------------

template <bool DITHER, bool SOURCE_ALPHA>
__attribute__((target("avx2"))) void PackRowsAvx2(uint8_t* dest, ptrdiff_t destPitch, const uint8_t* source,
                                                  ptrdiff_t sourcePitch, int width, int height, int destX, int destY,
                                                  const Pack16Plan& plan) {
    // The shift counts are used as they are, because AVX2 shifts also take their count from a
    // 128-bit register. Only values that act per lane are widened below, by repeating them in both
    // halves.
    const PackVectors k = MakePackVectors(plan);
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    __m256i dropMask[3], top[3];
    bool narrowed[3];
    for (int c = 0; c < 3; c++) {
        dropMask[c] = _mm256_broadcastsi128_si256(k.dropMask[c]);
        top[c] = _mm256_broadcastsi128_si256(k.top[c]);
        narrowed[c] = DITHER && Narrowed(plan, c);
    }
    const __m256i alphaConstant = _mm256_broadcastsi128_si256(k.alphaConstant);
    for (int j = 0; j < height; j++) {
        const uint8_t* s = source + j * sourcePitch;
        uint8_t* d = dest + j * destPitch;
        const int row = (destY + j) & 3;
        // Packing works within each 128-bit half, so the lanes hold pixels 0-3, 8-11,
        // 4-7, 12-15 until the final permute; every group starts at a multiple of 4, so
        // the threshold pattern is the same in all of them.
        __m256i threshold[3];
        for (int c = 0; c < 3; c++)
            threshold[c] = DITHER ? _mm256_broadcastsi128_si256(RowThresholds(plan, c, row, destX)) : _mm256_setzero_si256();
        int i = 0;
        for (; i + 16 <= width; i += 16) {
            const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
            const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i + 32));
            // The lambda is a function of its own and names the target again, so that AVX2
            // intrinsics can be used inside it even when the build's base target lacks AVX2.
            const auto channel = [&](int c) __attribute__((target("avx2"))) {
                // Takes pixels 0-3 and 8-11 into the low half and 4-7 and 12-15 into the high
                // half. Every later step works per lane, so the order can wait until the store.
                const __m256i v = _mm256_packs_epi32(_mm256_and_si256(_mm256_srl_epi32(p0, k.sourceShift[c]), byteMask),
                                                     _mm256_and_si256(_mm256_srl_epi32(p1, k.sourceShift[c]), byteMask));
                __m256i q = _mm256_srl_epi16(v, k.dropShift[c]);
                if (DITHER && narrowed[c]) {
                    const __m256i up = _mm256_cmpgt_epi16(_mm256_and_si256(v, dropMask[c]), threshold[c]);
                    const __m256i room = _mm256_cmpgt_epi16(top[c], q);
                    q = _mm256_sub_epi16(q, _mm256_and_si256(up, room));
                }
                return _mm256_sll_epi16(q, k.destShift[c]);
            };
            __m256i out =
                _mm256_or_si256(alphaConstant, _mm256_or_si256(channel(0), _mm256_or_si256(channel(1), channel(2))));
            if (SOURCE_ALPHA) {
                const __m256i a = _mm256_packs_epi32(_mm256_srli_epi32(p0, 24), _mm256_srli_epi32(p1, 24));
                out = _mm256_or_si256(out, _mm256_sll_epi16(_mm256_srl_epi16(a, k.alphaDrop), k.alphaShift));
            }
            // 0xD8 selects quadwords 0, 2, 1, 3, swapping the middle two. That turns groups 0-3,
            // 8-11, 4-7, 12-15 back into pixel order; without it, eight pixels in each block would
            // land in the wrong place.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i), _mm256_permute4x64_epi64(out, 0xD8));
        }
        // Up to 15 pixels are left here, all done one by one.
        PackTail(d, s, i, width, row, destX, plan);
    }
}

__attribute__((target("avx2"))) void Pack32To16Avx2(uint8_t* dest, ptrdiff_t destPitch, const uint8_t* source,
                                                    ptrdiff_t sourcePitch, int width, int height, int destX, int destY,
                                                    const Pack16Plan& plan) {
    // Makes the same choice as Pack32To16Sse2, so a plan means the same at either level.
    const bool dither = plan.dither == DITHER_ORDERED;
    const bool alpha = plan.alphaBits && plan.sourceAlpha;
    if (dither && alpha)
        PackRowsAvx2<true, true>(dest, destPitch, source, sourcePitch, width, height, destX, destY, plan);
    else if (dither)
        PackRowsAvx2<true, false>(dest, destPitch, source, sourcePitch, width, height, destX, destY, plan);
    else if (alpha)
        PackRowsAvx2<false, true>(dest, destPitch, source, sourcePitch, width, height, destX, destY, plan);
    else
        PackRowsAvx2<false, false>(dest, destPitch, source, sourcePitch, width, height, destX, destY, plan);
}

__attribute__((target("avx2"))) void Mask32Avx2(uint8_t* dest, ptrdiff_t destPitch, const uint8_t* source,
                                                ptrdiff_t sourcePitch, int width, int height, uint32_t andMask,
                                                uint32_t orMask) {
    const __m256i a = _mm256_set1_epi32(static_cast<int>(andMask)), o = _mm256_set1_epi32(static_cast<int>(orMask));
    for (int j = 0; j < height; j++) {
        const uint8_t* s = source + j * sourcePitch;
        uint8_t* d = dest + j * destPitch;
        int i = 0;
        // Same formula as Mask32Sse2 on 16 pixels per step, with up to 15 left to the scalar loop.
        for (; i + 16 <= width; i += 16) {
            const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
            const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i + 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), _mm256_or_si256(_mm256_and_si256(p0, a), o));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i + 32), _mm256_or_si256(_mm256_and_si256(p1, a), o));
        }
        for (; i < width; i++) Store32(d + 4 * i, (Load32(s + 4 * i) & andMask) | orMask);
    }
}

__attribute__((target("avx2"))) inline __m256i PremultiplyHalfAvx2(__m256i c) {
    // These shuffles act within each 128-bit half, so all four pixels get their own alpha, two in
    // each half. The rest is PremultiplyHalf's arithmetic at double width, with the same bounds.
    const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(c, 0xFF), 0xFF);
    const __m256i x = _mm256_mullo_epi16(c, alpha);
    const __m256i q =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)), 8);
    const __m256i alphaLanes = _mm256_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0);
    return _mm256_or_si256(_mm256_andnot_si256(alphaLanes, q), _mm256_and_si256(alphaLanes, c));
}

__attribute__((target("avx2"))) void PremultiplyAvx2(uint8_t* pixels, size_t count) {
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i* at = reinterpret_cast<__m256i*>(pixels + 4 * i);
        const __m256i p = _mm256_loadu_si256(at);
        // Unpacking and packing both work within 128-bit halves, so the order holds.
        const __m256i lo = PremultiplyHalfAvx2(_mm256_unpacklo_epi8(p, zero));
        const __m256i hi = PremultiplyHalfAvx2(_mm256_unpackhi_epi8(p, zero));
        _mm256_storeu_si256(at, _mm256_packus_epi16(lo, hi));
    }
    // The last 0 to 7 pixels go to the SSE2 kernel, which takes four at once if it can and the
    // rest singly. Both divide exactly, so the split point does not show in the result.
    PremultiplySse2(pixels + 4 * i, count - i);
}

// The null entry is the 24-bit to 32-bit conversion, whose byte shuffle needs SSSE3. An entry has
// to be tested before it is called.
const PixelKernels kSse2Kernels = {Pack32To16Sse2, Mask32Sse2, nullptr, PremultiplySse2};
const PixelKernels kSsse3Kernels = {Pack32To16Sse2, Mask32Sse2, Rgb24To32Ssse3, PremultiplySse2};
// Borrows the SSSE3 kernel for 24-bit pixels, which is why BestPixelKernelLevel asks for ssse3 as
// well as avx2 before naming this level.
const PixelKernels kAvx2Kernels = {Pack32To16Avx2, Mask32Avx2, Rgb24To32Ssse3, PremultiplyAvx2};

#endif  // KR_PIXEL_KERNELS_X86

const PixelKernels kPlainKernels = {nullptr, nullptr, nullptr, nullptr};

// Maps a level to its constant table. An unknown level, or any level on a processor family without
// kernels, yields the plain table, whose entries are all null.
const PixelKernels& KernelsOf(int level) {
#ifdef KR_PIXEL_KERNELS_X86
    switch (level) {
        case PIXEL_KERNELS_SSE2: return kSse2Kernels;
        case PIXEL_KERNELS_SSSE3: return kSsse3Kernels;
        case PIXEL_KERNELS_AVX2: return kAvx2Kernels;
        default: break;
    }
#endif
    (void)level;
    return kPlainKernels;
}

// The level in use, or -1 until one is detected or set. Relaxed access is enough because the
// number is the only shared data: the tables it selects are constants that no thread writes.
std::atomic<int> g_level{-1};

}  // namespace

int BestPixelKernelLevel() {
#ifdef KR_PIXEL_KERNELS_X86
    const CpuFeatures& f = GetCpuFeatures();
    // Tested from the widest set down, so the first match is the best one.
    if (f.avx2 && f.ssse3) return PIXEL_KERNELS_AVX2;
    if (f.ssse3 && f.sse2) return PIXEL_KERNELS_SSSE3;
    if (f.sse2) return PIXEL_KERNELS_SSE2;
#endif
    return PIXEL_KERNELS_PLAIN;
}

int ActivePixelKernelLevel() {
    int level = g_level.load(std::memory_order_relaxed);
    // Detection runs on first use and the result is kept, so later calls cost one atomic load.
    if (level < 0) {
        level = BestPixelKernelLevel();
        g_level.store(level, std::memory_order_relaxed);
    }
    return level;
}

// The reference stays valid for the whole run, but a later SetPixelKernelLevel does not affect a
// reference already taken; it shows only in the next call.
const PixelKernels& ActivePixelKernels() { return KernelsOf(ActivePixelKernelLevel()); }

// Forces a level, for instance a lower one to compare kernels. Returns 0 on success, or -1 with
// the current level kept when the request is out of range or beyond this processor. The range test
// relies on the level constants rising with capability.
int SetPixelKernelLevel(int level) {
    if (level < PIXEL_KERNELS_PLAIN || level > BestPixelKernelLevel()) return -1;
    g_level.store(level, std::memory_order_relaxed);
    return 0;
}

}  // namespace Korin

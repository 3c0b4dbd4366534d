// KrBaseImageYuv.cpp - YUV video frames to 32-bit pixels. The packed and semi-planar
// layouts of the movie renderer (4:2:0, 4:2:2 and 4:1:1) use the full-range BT.601
// formula in 15-bit fixed point; the Theora decoder's planar pictures use the
// studio-range tables below (with an SSE2 path for 4:2:0). Reads only the frame it is
// given and writes only the destination rows.
#include "KrBaseImage.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Without this definition the #if tests below see 0, and planar pictures go through the scalar
// rows alone.
#define KR_YUV_SSE2 1
#endif

namespace Korin {

namespace {

inline uint32_t Clamp255(int v) { return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Copies the pixel with memcpy, so the destination needs no 4-byte alignment.
inline void Put(uint8_t* d, int y, int u, int v) {
    uint32_t px = YuvToXrgb(y, u, v);
    std::memcpy(d, &px, 4);
}

// Packed 4:2:2 with the byte positions of Y0, U, Y1 and V within each 4-byte pair.
void Packed(const uint8_t* src, int pitch, int width, int height, uint8_t* dest, int destPitch, int y0, int u, int y1,
            int v) {
    // Each step reads one 4-byte group and writes two pixels that share its U and V. An odd width
    // would write one pixel past the row, so the callers refuse it first.
    for (int j = 0; j < height; j++) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(j) * pitch;
        uint8_t* d = dest + static_cast<ptrdiff_t>(j) * destPitch;
        for (int i = 0; i < width; i += 2, s += 4, d += 8) {
            Put(d, s[y0], s[u], s[v]);
            Put(d + 4, s[y1], s[u], s[v]);
        }
    }
}

}  // namespace

// Chroma is centered on 128, and the factors are scaled by 32768, so 45940 stands for about 1.402.
// For y = 100, u = 128, v = 200, dv is 72: red adds 100 and becomes 200, green loses 51 and
// becomes 49, blue stays 100. The shift rounds negative products down, not toward zero: dv = -1
// lowers red by 2.
uint32_t YuvToXrgb(int y, int u, int v) {
    int du = u - 128, dv = v - 128;
    uint32_t r = Clamp255(y + ((45940 * dv) >> 15));
    uint32_t g = Clamp255(y - ((11272 * du + 23396 * dv) >> 15));
    uint32_t b = Clamp255(y + ((58064 * du) >> 15));
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

int ConvertYuvFrame(int layout, const void* source, int sourcePitch, int width, int height, void* dest,
                    int destPitch) {
    if (!source || !dest || width <= 0 || height <= 0) return -1;
    const auto* src = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(dest);
    // The chroma data starts right after the luma rows, padding included. The cast makes the
    // product pointer-sized before it can overflow an int.
    const ptrdiff_t lumaBytes = static_cast<ptrdiff_t>(sourcePitch) * height;
    switch (layout) {
        case YUV_LAYOUT_YV12:
        case YUV_LAYOUT_NV12: {
            // One chroma sample covers a 2x2 square, so both sizes must be even.
            if ((width & 1) || (height & 1)) return -1;
            const bool nv12 = layout == YUV_LAYOUT_NV12;
            // NV12 stores U and V side by side, so its chroma rows are as long as the luma rows;
            // the separate YV12 planes have half that pitch.
            const int chromaPitch = nv12 ? sourcePitch : sourcePitch / 2;
            // In YV12 the V plane comes first. With pitch 640 and height 480, V starts at byte
            // 307200 and U at 384000. For NV12 this pointer is the start of the interleaved pairs,
            // and uPlane is not read.
            const uint8_t* vPlane = src + lumaBytes;
            const uint8_t* uPlane = vPlane + static_cast<ptrdiff_t>(chromaPitch) * (height / 2);
            for (int j = 0; j < height; j++) {
                const uint8_t* y = src + static_cast<ptrdiff_t>(j) * sourcePitch;
                uint8_t* d = out + static_cast<ptrdiff_t>(j) * destPitch;
                // Two picture rows share a chroma row: rows 6 and 7 both use chroma row 3.
                const ptrdiff_t row = static_cast<ptrdiff_t>(j / 2) * chromaPitch;
                for (int i = 0; i < width; i++) {
                    int u, v;
                    if (nv12) {
                        u = vPlane[row + (i / 2) * 2];
                        v = vPlane[row + (i / 2) * 2 + 1];
                    } else {
                        u = uPlane[row + i / 2];
                        v = vPlane[row + i / 2];
                    }
                    Put(d + i * 4, y[i], u, v);
                }
            }
            return 0;
        }
        case YUV_LAYOUT_NV11: {
            // Four neighbouring pixels share one U, V pair, so the width must be a multiple of 4.
            if (width & 3) return -1;
            const int chromaPitch = sourcePitch / 2;
            const uint8_t* uv = src + lumaBytes;
            for (int j = 0; j < height; j++) {
                const uint8_t* y = src + static_cast<ptrdiff_t>(j) * sourcePitch;
                // Chroma is reduced only horizontally here, so each picture row has its own chroma
                // row. Pixel 5 takes bytes 2 and 3 of it.
                const uint8_t* c = uv + static_cast<ptrdiff_t>(j) * chromaPitch;
                uint8_t* d = out + static_cast<ptrdiff_t>(j) * destPitch;
                for (int i = 0; i < width; i++) Put(d + i * 4, y[i], c[(i / 4) * 2], c[(i / 4) * 2 + 1]);
            }
            return 0;
        }
        case YUV_LAYOUT_YUY2:
            if (width & 1) return -1;
            // The last four arguments are the byte positions of Y0, U, Y1 and V, in that order;
            // the three packed layouts differ only in them.
            Packed(src, sourcePitch, width, height, out, destPitch, 0, 1, 2, 3);
            return 0;
        case YUV_LAYOUT_UYVY:
            if (width & 1) return -1;
            Packed(src, sourcePitch, width, height, out, destPitch, 1, 0, 3, 2);
            return 0;
        case YUV_LAYOUT_YVYU:
            if (width & 1) return -1;
            Packed(src, sourcePitch, width, height, out, destPitch, 0, 3, 2, 1);
            return 0;
        // An unknown layout fails before anything is written.
        default: return -1;
    }
}

// ---- planar pictures ----------------------------------------------------------------
namespace {

// Holds each product of the studio-range formula in 14-bit fixed point, so 19070 stands for about
// 1.164. A channel is then a sum of entries, divided by 16384 and looked up in Clamp. Over all
// byte inputs the quotients run from -276 to 534, well inside the range of the clamp table. Larger
// factors would need that range checked again.
struct YuvTables {
    int TY[256], TVR[256], TVG[256], TUG[256], TUB[256];
    uint8_t Clamp[1280];  // index v + 512 for v in -512..767
    YuvTables() {
        for (int i = 0; i < 256; i++) {
            TY[i] = 19070 * (i - 16);
            TVR[i] = 26148 * (i - 128);
            TVG[i] = -13320 * (i - 128);
            TUG[i] = -6406 * (i - 128);
            TUB[i] = 33062 * (i - 128);
        }
        // Entry 512 stands for the value 0: lower entries give 0, entries above 767 give 255, and
        // those between give their own value.
        for (int i = 0; i < 1280; i++) Clamp[i] = static_cast<uint8_t>(i < 512 ? 0 : (i > 767 ? 255 : i - 512));
    }
};

// Built on the first call and shared afterwards; the language makes the initialization of a local
// static safe between threads.
const YuvTables& Tables() {
    static const YuvTables tables;
    return tables;
}

// Division truncating toward zero, as the tables' formula states; the results of
// every 8-bit input lie within the clamp table.
inline uint8_t TableChannel(const YuvTables& t, int sum) { return t.Clamp[sum / 16384 + 512]; }

// Writes blue, green, red and an opaque alpha. Y = 16 with neutral chroma (128) gives black; Y =
// 235 gives 19070 * 219 / 16384 = 254 after truncation.
inline void TablePixel(const YuvTables& t, uint8_t* d, int y, int u, int v) {
    const int ty = t.TY[y];
    d[0] = TableChannel(t, ty + t.TUB[u]);
    d[1] = TableChannel(t, ty + t.TUG[u] + t.TVG[v]);
    d[2] = TableChannel(t, ty + t.TVR[v]);
    d[3] = 255;
}

inline uint8_t FloatChannel(double v) {
    const int i = static_cast<int>(v);  // truncates toward zero
    return static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
}

// The formula of TablePixel in floating point, with the same byte order and truncation. ScalarRow
// uses it for every chroma layout except 4:2:0.
inline void FloatPixel(uint8_t* d, int y, int u, int v) {
    const double e = 1.164 * (y - 16);
    d[0] = FloatChannel(e + 2.018 * (u - 128));
    d[1] = FloatChannel(e - 0.391 * (u - 128) - 0.813 * (v - 128));
    d[2] = FloatChannel(e + 1.596 * (v - 128));
    d[3] = 255;
}

bool FrameUsable(const PlanarYuvFrame& f, int width, int height, const uint8_t* dest) {
    // Masking with ~1 accepts only 0 and 1 for the shifts and phases, and so refuses negative
    // values too. The strides are not compared with the width; the caller answers for the size of
    // the planes.
    return f.Y && f.U && f.V && dest && width > 0 && height > 0 && (f.ChromaShiftX & ~1) == 0 &&
           (f.ChromaShiftY & ~1) == 0 && (f.PhaseX & ~1) == 0 && (f.PhaseY & ~1) == 0;
}

// One picture row from pixel x0 on, chroma by the frame's shifts and phases.
void ScalarRow(const PlanarYuvFrame& f, int row, int x0, int width, uint8_t* d) {
    // d is the start of the row, not the address of pixel x0: the loops index it by the full x.
    // This lets a caller continue a row that a vector loop began.
    const uint8_t* y = f.Y + static_cast<ptrdiff_t>(row) * f.YStride;
    // The phase is added before the shift and so moves the pairing: with shift 1 and phase 1, row
    // 0 uses chroma row 0, rows 1 and 2 use row 1. At the far edge this can reach one sample
    // further: width 8 with PhaseX 1 reads chroma sample 4.
    const ptrdiff_t c = static_cast<ptrdiff_t>((row + f.PhaseY) >> f.ChromaShiftY) * f.UVStride;
    const uint8_t* u = f.U + c;
    const uint8_t* v = f.V + c;
    // The 4:2:0 case has to stay on the tables, because this function also finishes rows begun by
    // the SSE2 and AVX2 loops, whose arithmetic matches the tables.
    if (f.ChromaShiftX == 1 && f.ChromaShiftY == 1) {
        const YuvTables& t = Tables();
        for (int x = x0; x < width; x++) {
            const int cx = (x + f.PhaseX) >> 1;
            TablePixel(t, d + x * 4, y[x], u[cx], v[cx]);
        }
        return;
    }
    for (int x = x0; x < width; x++) {
        const int cx = (x + f.PhaseX) >> f.ChromaShiftX;
        FloatPixel(d + x * 4, y[x], u[cx], v[cx]);
    }
}

#if KR_YUV_SSE2
bool HasSse2() {
#if defined(__x86_64__)
    // SSE2 is part of the base x86-64 instruction set, so there is nothing to ask.
    return true;
#else
    // CPUID leaf 1 reports SSE2 in bit 26 of EDX. The answer is kept, so the instruction runs
    // once.
    static const bool has = [] {
        unsigned a, b, c, d;
        return __get_cpuid(1, &a, &b, &c, &d) && ((d >> 26) & 1);
    }();
    return has;
#endif
}

// Eight pixels of one row from their Y bytes and the four chroma terms each (32-bit
// lanes, each serving two neighbouring pixels). Exactly the table formula: the
// products are formed with madd in 32 bits and shifted (the negative sums that a
// shift rounds differently from the division clamp to 0 either way).
__attribute__((target("sse2"))) inline void Sse2Eight(const uint8_t* ySrc, __m128i rc, __m128i gc, __m128i bc,
                                                      uint8_t* d) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ySrc));
    // Widened to signed 16 bits first, since Y below 16 gives a negative difference.
    const __m128i y16 = _mm_sub_epi16(_mm_unpacklo_epi8(y8, zero), _mm_set1_epi16(16));
    const __m128i ky = _mm_set1_epi32(19070);  // (19070, 0) pairs
    // Pairing each Y with a zero makes madd return the plain product in 32 bits; 19070 * 239 would
    // not fit in 16.
    const __m128i ylo = _mm_madd_epi16(_mm_unpacklo_epi16(y16, zero), ky);
    const __m128i yhi = _mm_madd_epi16(_mm_unpackhi_epi16(y16, zero), ky);
    // Doubles each chroma term for its two pixels: lanes c0 c0 c1 c1 go with pixels 0-3, and c2 c2
    // c3 c3 with pixels 4-7.
    const __m128i rclo = _mm_unpacklo_epi32(rc, rc), rchi = _mm_unpackhi_epi32(rc, rc);
    const __m128i gclo = _mm_unpacklo_epi32(gc, gc), gchi = _mm_unpackhi_epi32(gc, gc);
    const __m128i bclo = _mm_unpacklo_epi32(bc, bc), bchi = _mm_unpackhi_epi32(bc, bc);
    // The shift by 14 is the division by 16384. The sums then fit in 16 bits, and the clamping to
    // 0-255 is left to the unsigned packs below.
    const __m128i r16 = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(ylo, rclo), 14),
                                        _mm_srai_epi32(_mm_add_epi32(yhi, rchi), 14));
    const __m128i g16 = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(ylo, gclo), 14),
                                        _mm_srai_epi32(_mm_add_epi32(yhi, gchi), 14));
    const __m128i b16 = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(ylo, bclo), 14),
                                        _mm_srai_epi32(_mm_add_epi32(yhi, bchi), 14));
    // Bytes are paired as blue-green and red-alpha, then the pairs are interleaved into B, G, R, A
    // order. Each pack repeats its input, and only the low half is used.
    const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b16, b16), _mm_packus_epi16(g16, g16));
    const __m128i ra = _mm_unpacklo_epi8(_mm_packus_epi16(r16, r16), _mm_set1_epi8(-1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(bg, ra));
}

// Two rows of 4:2:0 (the second may be absent) sharing one chroma row; returns the
// number of pixels done (a multiple of 8).
__attribute__((target("sse2"))) int Sse2RowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                                const uint8_t* v, uint8_t* d0, uint8_t* d1, int width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i k128 = _mm_set1_epi16(128);
    const __m128i kr = _mm_set1_epi16(13074);  // pairs (dv, dv): 26148 dv
    // 33062 is too large for a signed 16-bit factor, so madd adds two products with half of it:
    // 16531 du + 16531 du.
    const __m128i kb = _mm_set1_epi16(16531);  // pairs (du, du): 33062 du
    // The low half multiplies du and the high half dv, matching the order of the unpack that forms
    // gc. The unsigned casts avoid shifting a negative number.
    const __m128i kg = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(-13320) << 16) | (static_cast<uint32_t>(-6406) & 0xFFFF)));
    int x = 0;
    // Only whole groups of 8 are done, so a width of 20 returns 16 and the caller finishes the
    // rest.
    for (; x + 8 <= width; x += 8) {
        int32_t ub, vb;
        // Eight pixels need four samples of each plane; copying exactly 4 bytes reads nothing
        // beyond them and needs no alignment.
        std::memcpy(&ub, u + x / 2, 4);
        std::memcpy(&vb, v + x / 2, 4);
        const __m128i du = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(ub), zero), k128);
        const __m128i dv = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(vb), zero), k128);
        const __m128i rc = _mm_madd_epi16(_mm_unpacklo_epi16(dv, dv), kr);
        const __m128i bc = _mm_madd_epi16(_mm_unpacklo_epi16(du, du), kb);
        const __m128i gc = _mm_madd_epi16(_mm_unpacklo_epi16(du, dv), kg);
        // The chroma terms are computed once and used for both rows, which is the gain from
        // working in pairs.
        Sse2Eight(y0 + x, rc, gc, bc, d0 + x * 4);
        if (y1) Sse2Eight(y1 + x, rc, gc, bc, d1 + x * 4);
    }
    return x;
}

// The same as Sse2RowPair on 16 pixels a step: each 128-bit lane of the AVX2 registers
// runs the SSE2 steps on 8 pixels (AVX2's unpacks and packs work lane by lane).
__attribute__((target("avx2"))) inline __m256i Lanes64(const uint8_t* a, const uint8_t* b) {
    // Puts the second 8 bytes in the low half of the upper lane. A plain 16-byte load would not
    // do, because the low unpack takes the low 8 bytes of each lane.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), 1);
}

// The same placement for chroma: four samples for pixels 0-7 in the lower lane, four for pixels
// 8-15 in the upper.
__attribute__((target("avx2"))) inline __m256i Lanes32(const uint8_t* a, const uint8_t* b) {
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_cvtsi32_si128(x)), _mm_cvtsi32_si128(y), 1);
}

__attribute__((target("avx2"))) inline void Avx2Sixteen(const uint8_t* ySrc, __m256i rc, __m256i gc, __m256i bc,
                                                        uint8_t* d) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i y16 = _mm256_sub_epi16(_mm256_unpacklo_epi8(Lanes64(ySrc, ySrc + 8), zero), _mm256_set1_epi16(16));
    const __m256i ky = _mm256_set1_epi32(19070);
    const __m256i ylo = _mm256_madd_epi16(_mm256_unpacklo_epi16(y16, zero), ky);
    const __m256i yhi = _mm256_madd_epi16(_mm256_unpackhi_epi16(y16, zero), ky);
    const __m256i r16 = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(ylo, _mm256_unpacklo_epi32(rc, rc)), 14),
                                           _mm256_srai_epi32(_mm256_add_epi32(yhi, _mm256_unpackhi_epi32(rc, rc)), 14));
    const __m256i g16 = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(ylo, _mm256_unpacklo_epi32(gc, gc)), 14),
                                           _mm256_srai_epi32(_mm256_add_epi32(yhi, _mm256_unpackhi_epi32(gc, gc)), 14));
    const __m256i b16 = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(ylo, _mm256_unpacklo_epi32(bc, bc)), 14),
                                           _mm256_srai_epi32(_mm256_add_epi32(yhi, _mm256_unpackhi_epi32(bc, bc)), 14));
    const __m256i bg = _mm256_unpacklo_epi8(_mm256_packus_epi16(b16, b16), _mm256_packus_epi16(g16, g16));
    const __m256i ra = _mm256_unpacklo_epi8(_mm256_packus_epi16(r16, r16), _mm256_set1_epi8(-1));
    const __m256i lo = _mm256_unpacklo_epi16(bg, ra);  // pixels 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(bg, ra);  // pixels 4-7 | 12-15
    // The unpacks leave the pixels in lane order, so the lanes are regrouped before storing: 0x20
    // joins the two lower lanes (pixels 0-7), 0x31 the two upper ones (pixels 8-15).
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

__attribute__((target("avx2"))) int Avx2RowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                                const uint8_t* v, uint8_t* d0, uint8_t* d1, int width) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i k128 = _mm256_set1_epi16(128);
    const __m256i kr = _mm256_set1_epi16(13074);
    const __m256i kb = _mm256_set1_epi16(16531);
    const __m256i kg = _mm256_set1_epi32(
        static_cast<int>((static_cast<uint32_t>(-13320) << 16) | (static_cast<uint32_t>(-6406) & 0xFFFF)));
    int x = 0;
    // Sixteen pixels use eight samples of each chroma plane, four per lane.
    for (; x + 16 <= width; x += 16) {
        const __m256i du = _mm256_sub_epi16(_mm256_unpacklo_epi8(Lanes32(u + x / 2, u + x / 2 + 4), zero), k128);
        const __m256i dv = _mm256_sub_epi16(_mm256_unpacklo_epi8(Lanes32(v + x / 2, v + x / 2 + 4), zero), k128);
        const __m256i rc = _mm256_madd_epi16(_mm256_unpacklo_epi16(dv, dv), kr);
        const __m256i bc = _mm256_madd_epi16(_mm256_unpacklo_epi16(du, du), kb);
        const __m256i gc = _mm256_madd_epi16(_mm256_unpacklo_epi16(du, dv), kg);
        Avx2Sixteen(y0 + x, rc, gc, bc, d0 + x * 4);
        if (y1) Avx2Sixteen(y1 + x, rc, gc, bc, d1 + x * 4);
    }
    // The rest in steps of 8.
    if (x < width) x += Sse2RowPair(y0 + x, y1 ? y1 + x : nullptr, u + x / 2, v + x / 2, d0 + x * 4,
                                    d1 ? d1 + x * 4 : nullptr, width - x);
    // Still a multiple of 8: a width of 30 does 16 pixels here and 8 in Sse2RowPair, returns 24,
    // and leaves 6 to ScalarRow.
    return x;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

// Optional: it builds the tables ahead of the first picture, which would otherwise build them on
// first use. The result is always 0.
int BuildYuvTables() {
    Tables();
    return 0;
}

// Takes every accepted chroma layout and phase, one pixel at a time. For 4:2:0 it gives the same
// bytes as the vector path, so the two must be changed together.
int ConvertPlanarYuvToBgraScalar(const PlanarYuvFrame& frame, int width, int height, uint8_t* dest, int destPitch) {
    if (!FrameUsable(frame, width, height, dest)) return -1;
    for (int j = 0; j < height; j++) ScalarRow(frame, j, 0, width, dest + static_cast<ptrdiff_t>(j) * destPitch);
    return 0;
}

int ConvertPlanarYuvToBgra(const PlanarYuvFrame& frame, int width, int height, uint8_t* dest, int destPitch) {
    if (!FrameUsable(frame, width, height, dest)) return -1;
#if KR_YUV_SSE2
    const PlanarYuvFrame& f = frame;
    // The vector loops pair pixels and rows from 0, which holds only for 4:2:0 with both phases 0.
    // Below 8 pixels they would do nothing, so narrow pictures go straight to the scalar code.
    if (f.ChromaShiftX == 1 && f.ChromaShiftY == 1 && f.PhaseX == 0 && f.PhaseY == 0 && width >= 8 && HasSse2()) {
        for (int j = 0; j < height; j += 2) {
            // An odd height leaves a last row without a partner; its null pointers make the row
            // functions skip the second row.
            const bool pair = j + 1 < height;
            const uint8_t* y0 = f.Y + static_cast<ptrdiff_t>(j) * f.YStride;
            const uint8_t* y1 = pair ? y0 + f.YStride : nullptr;
            const ptrdiff_t c = static_cast<ptrdiff_t>(j >> 1) * f.UVStride;
            uint8_t* d0 = dest + static_cast<ptrdiff_t>(j) * destPitch;
            uint8_t* d1 = pair ? d0 + destPitch : nullptr;
            const int done = HasAvx2() ? Avx2RowPair(y0, y1, f.U + c, f.V + c, d0, d1, width)
                                       : Sse2RowPair(y0, y1, f.U + c, f.V + c, d0, d1, width);
            // At most 7 pixels are left per row, and both rows continue at the same x.
            if (done < width) {
                ScalarRow(f, j, done, width, d0);
                if (pair) ScalarRow(f, j + 1, done, width, d1);
            }
        }
        return 0;
    }
#endif
    return ConvertPlanarYuvToBgraScalar(frame, width, height, dest, destPitch);
}

}  // namespace Korin

// KrBase.h - small helpers shared by the whole library.
//
// The library-wide character set and its lead-byte test, byte-string and memory
// helpers that ignore the C library's locale, number/text conversion, float-to-int
// truncation that does not depend on the processor's rounding mode, 128-bit
// arithmetic for the microsecond clock, checked size products, little-endian fields in
// byte buffers, and the path separator test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Korin {

// ---- character set --------------------------------------------------------------------
enum : int {
    CHARSET_DEFAULT = 0,
    CHARSET_SHIFTJIS = 1,
    CHARSET_HANGEUL = 2,
    CHARSET_BIG5 = 3,
    CHARSET_GB2312 = 4,
};
extern int CharSet;          // 0 until the window step chooses it
extern int CharSetCodePage;  // the matching code page, 0 when unknown
// Chooses CharSet and its code page from the OEM code page (932, 936, 949, 950, other).
void SelectCharSet(int oemCodePage);

int IsLeadByte(unsigned char byte, int charset);
// 1: first byte of a two-byte character, 2: its second byte, 0: single byte,
// -1: at or beyond the end of the text.
int CharKindAt(const char* text, int position, int charset);

// ---- byte strings (NUL-terminated) ---------------------------------------------------
// Finds a single-byte character, stepping over two-byte characters of the current
// CharSet so that a trail byte never matches. Null when absent.
const char* StrFindChar(const char* text, int ch);
void StrUpper(char* text);
void StrCopy(char* dest, const char* src);
void StrCopyN(char* dest, const char* src, int n);  // at most n bytes, then NUL
void StrAppend(char* dest, const char* src);
void WStrAppend(wchar_t* dest, const wchar_t* src);
const char* StrFind(const char* haystack, const char* needle);
int StrLength(const char* text);
int StrCompare(const char* a, const char* b);            // 0 equal, 1 different
int StrCompareN(const char* a, const char* b, int n);    // exactly n bytes
int StrFormat(char* dest, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void MemFill(void* dest, int value, size_t bytes);
void MemCopy(void* dest, const void* src, size_t bytes);
void MemMove(void* dest, const void* src, size_t bytes);
int MemCompare(const void* a, const void* b, size_t bytes);  // 0 equal, 1 different

// ---- paths ----------------------------------------------------------------------------
// Both '\' and '/' separate path components, everywhere in the library.
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// ---- numbers --------------------------------------------------------------------------
char* IntToText(int value, char* text, int base);
int TruncToInt(float value);
int TruncToInt(double value);
void TruncToInt4(const float in[4], int out[4]);

float FSqrt(float x);
void FSinCos(float angle, float* sinOut, float* cosOut);
float FPow(float x, float y);
float FAtan2(float y, float x);
float FAcos(float x);
float FLog(float x);
float FAbs(float x);
int IAbs(int x);

struct UInt128 {
    uint64_t lo;
    uint64_t hi;
};
UInt128 Mul64To128(uint64_t a, uint64_t b);
// Quotient of a 128-bit dividend by a 64-bit divisor (long division); 0 for d = 0.
UInt128 Div128By64(UInt128 n, uint64_t d);

// ---- checked sizes --------------------------------------------------------------------
// size_t is 32 bits on the target, so a product of numbers that come from outside (a
// file's width, height, pitch or count, a caller's setting) wraps long before it looks
// absurd. Every such product goes through CheckedMul before it is allocated, used as an
// offset or compared with what a buffer holds: false (and *out untouched) when a factor
// is negative or the product does not fit a size_t.
template <typename T>
constexpr bool IsNegativeValue(T v) {
    if constexpr (std::is_signed<T>::value)
        return v < 0;
    else
        return false;
}

template <typename A, typename B>
inline bool CheckedMul(A a, B b, size_t* out) {
    size_t r;
    if (IsNegativeValue(a) || IsNegativeValue(b) || __builtin_mul_overflow(a, b, &r)) return false;
    *out = r;
    return true;
}

template <typename A, typename B, typename C>
inline bool CheckedMul(A a, B b, C c, size_t* out) {
    size_t ab;
    return CheckedMul(a, b, &ab) && CheckedMul(ab, c, out);
}

// ---- little-endian fields -------------------------------------------------------------
inline uint16_t ReadLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t ReadLe64(const unsigned char* p) { return ReadLe32(p) | (static_cast<uint64_t>(ReadLe32(p + 4)) << 32); }
inline void WriteLe16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void WriteLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void WriteLe64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace Korin

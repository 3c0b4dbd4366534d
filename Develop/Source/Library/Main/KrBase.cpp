// KrBase.cpp - character-set, string, number and 128-bit helpers.
#include "KrBase.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace Korin {

int CharSet = 0;
int CharSetCodePage = 0;

// An unlisted code page falls back to the Shift-JIS lead-byte rule but stores code page 0, so the
// fallback can still be told apart from a real 932.
void SelectCharSet(int oemCodePage) {
    switch (oemCodePage) {
        case 932: CharSet = CHARSET_SHIFTJIS; CharSetCodePage = 932; break;
        case 936: CharSet = CHARSET_GB2312; CharSetCodePage = 936; break;
        case 949: CharSet = CHARSET_HANGEUL; CharSetCodePage = 949; break;
        case 950: CharSet = CHARSET_BIG5; CharSetCodePage = 950; break;
        default: CharSet = CHARSET_SHIFTJIS; CharSetCodePage = 0; break;
    }
}

int IsLeadByte(unsigned char byte, int charset) {
    if (charset == CHARSET_HANGEUL || charset == CHARSET_BIG5 || charset == CHARSET_GB2312) return byte >= 0x80;
    // CHARSET_DEFAULT takes this branch too. Shift-JIS needs two ranges because 0xA0 to 0xDF are
    // single bytes there, half-width katakana among them.
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

int CharKindAt(const char* text, int position, int charset) {
    if (position < 0) return -1;
    int i = 0;
    // The walk has to begin at the start of the text, because a trail byte can have the same value
    // as a lead byte and only the pairing from the front tells them apart. With Shift-JIS bytes
    // 0x83 0x41 0x42, position 1 gives 2 and position 2 gives 0. A lead byte directly before the
    // NUL counts as a single byte.
    while (text[i]) {
        bool lead = IsLeadByte(static_cast<unsigned char>(text[i]), charset) && text[i + 1];
        if (lead) {
            if (position == i) return 1;
            if (position == i + 1) return 2;
            i += 2;
        } else {
            if (position == i) return 0;
            i += 1;
        }
    }
    return -1;
}

const char* StrFindChar(const char* text, int ch) {
    for (const char* p = text; *p; p++) {
        // Testing p[1] keeps a lone lead byte at the end of the text from stepping the loop past
        // the NUL.
        if (IsLeadByte(static_cast<unsigned char>(*p), CharSet) && p[1]) {
            p++;
            continue;
        }
        if (*p == static_cast<char>(ch)) return p;
    }
    return nullptr;
}

void StrUpper(char* text) {
    for (char* p = text; *p; p++) {
        if (IsLeadByte(static_cast<unsigned char>(*p), CharSet) && p[1]) {
            p++;
            continue;
        }
        // Only ASCII letters change; trail bytes that look like a to z were skipped above and keep
        // their value.
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
}

// The length is measured before memmove runs, so source and destination may overlap.
void StrCopy(char* dest, const char* src) { std::memmove(dest, src, std::strlen(src) + 1); }

// The destination needs room for n + 1 bytes when src has n or more. With n at or below 0 it
// becomes an empty string.
void StrCopyN(char* dest, const char* src, int n) {
    int i = 0;
    for (; i < n && src[i]; i++) dest[i] = src[i];
    dest[i] = 0;
}

void StrAppend(char* dest, const char* src) { StrCopy(dest + std::strlen(dest), src); }

void WStrAppend(wchar_t* dest, const wchar_t* src) {
    wchar_t* end = dest + std::wcslen(dest);
    std::memmove(end, src, (std::wcslen(src) + 1) * sizeof(wchar_t));
}

const char* StrFind(const char* haystack, const char* needle) {
    if (!*needle) return haystack;
    for (const char* h = haystack; *h; h++) {
        const char* a = h;
        const char* b = needle;
        while (*a && *b && *a == *b) a++, b++;
        if (!*b) return h;
    }
    return nullptr;
}

int StrLength(const char* text) { return static_cast<int>(std::strlen(text)); }

int StrCompare(const char* a, const char* b) { return std::strcmp(a, b) == 0 ? 0 : 1; }

int StrCompareN(const char* a, const char* b, int n) {
    // Unlike StrCompare this does not stop at a NUL, so both buffers must hold n readable bytes. A
    // count of 0 or less compares equal.
    return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0 ? 0 : 1;
}

int StrFormat(char* dest, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsprintf(dest, format, args);
    va_end(args);
    // The result is 0 whatever was written; it is not the formatted length.
    return 0;
}

void MemFill(void* dest, int value, size_t bytes) { std::memset(dest, value, bytes); }
void MemCopy(void* dest, const void* src, size_t bytes) { std::memcpy(dest, src, bytes); }
void MemMove(void* dest, const void* src, size_t bytes) { std::memmove(dest, src, bytes); }
int MemCompare(const void* a, const void* b, size_t bytes) {
    return bytes == 0 || std::memcmp(a, b, bytes) == 0 ? 0 : 1;
}

char* IntToText(int value, char* text, int base) {
    if (base < 2 || base > 36) base = 10;
    // The longest case is base 2, with 32 digits; the sign goes straight into text.
    char digits[40];
    int n = 0;
    // Work in unsigned so that INT_MIN has a magnitude.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        unsigned d = magnitude % static_cast<unsigned>(base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        magnitude /= static_cast<unsigned>(base);
    } while (magnitude);
    // Digits were produced lowest first, so they are copied out backwards. For -255 in base 16,
    // digits holds f, f and text becomes "-ff".
    int at = 0;
    if (value < 0) text[at++] = '-';
    while (n) text[at++] = digits[--n];
    text[at] = 0;
    return text;
}

// The conversions truncate toward zero whatever the processor's rounding mode: a C++
// cast always truncates (one cvtt instruction with SSE2), so the mode is never touched,
// which matters because changing it is slow on some systems and these run per sample.
// Values outside the int range and NaN give INT_MIN, the processor's own answer for them.
namespace {
// -2^31 - 1 and 2^31 are exact in double; the float bounds are -2^31 and 2^31.
inline bool FitsInt(double v) { return v > -2147483649.0 && v < 2147483648.0; }
inline bool FitsInt(float v) { return v >= -2147483648.0f && v < 2147483648.0f; }
}  // namespace

// NaN fails both comparisons in FitsInt and so takes the INT_MIN path, without reaching a cast
// that would be undefined for it.
int TruncToInt(double value) { return FitsInt(value) ? static_cast<int>(value) : INT_MIN; }

int TruncToInt(float value) { return FitsInt(value) ? static_cast<int>(value) : INT_MIN; }

void TruncToInt4(const float in[4], int out[4]) {
    for (int i = 0; i < 4; i++) out[i] = TruncToInt(in[i]);
}

float FSqrt(float x) { return std::sqrt(x); }
void FSinCos(float angle, float* sinOut, float* cosOut) {
    *sinOut = std::sin(angle);
    *cosOut = std::cos(angle);
}
float FPow(float x, float y) { return std::pow(x, y); }
float FAtan2(float y, float x) { return std::atan2(y, x); }
float FAcos(float x) { return std::acos(x); }
float FLog(float x) { return std::log(x); }
float FAbs(float x) { return std::fabs(x); }
int IAbs(int x) { return x < 0 ? -x : x; }

UInt128 Mul64To128(uint64_t a, uint64_t b) {
    uint64_t aLo = a & 0xffffffffu, aHi = a >> 32, bLo = b & 0xffffffffu, bHi = b >> 32;
    uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    // The sum of three values below 2^32 fits easily in 64 bits, and its upper half is the carry
    // into r.hi. For a = b = 2^32 + 1 all four products are 1, mid is 2, lo is 2^33 + 1 and hi is
    // 1.
    uint64_t mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
    UInt128 r;
    r.lo = (mid << 32) | (ll & 0xffffffffu);
    r.hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    return r;
}

UInt128 Div128By64(UInt128 n, uint64_t d) {
    UInt128 q{0, 0};
    if (d == 0) return q;
    // Shift-and-subtract long division, one dividend bit at a time; the remainder
    // may need 65 bits while it is compared, hence the carry.
    uint64_t rem = 0;
    for (int i = 127; i >= 0; i--) {
        uint64_t bit = i >= 64 ? (n.hi >> (i - 64)) & 1 : (n.lo >> i) & 1;
        uint64_t carry = rem >> 63;
        rem = (rem << 1) | bit;
        if (carry || rem >= d) {
            // When carry is set the subtraction wraps modulo 2^64 and still leaves the right
            // remainder: rem was below d before the shift, so the true difference is below d as
            // well.
            rem -= d;
            if (i >= 64)
                q.hi |= uint64_t(1) << (i - 64);
            else
                q.lo |= uint64_t(1) << i;
        }
    }
    return q;
}

}  // namespace Korin

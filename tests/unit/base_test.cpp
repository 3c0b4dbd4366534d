// Base helpers: the character-set rules, byte strings that respect two-byte
// characters, number/text conversion, truncation under every rounding mode, and the
// 128-bit arithmetic behind the microsecond clock.
#include "KrBase.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

using namespace Korin;

namespace {
// Selects a character set for one test and restores the previous one.
struct CharSetScope {
    int saved = CharSet;
    explicit CharSetScope(int cs) { CharSet = cs; }
    ~CharSetScope() { CharSet = saved; }
};
}  // namespace

TEST(CharSetTest, ChosenFromTheOemCodePage) {
    struct Case {
        int oem, charset, codePage;
    } cases[] = {{932, CHARSET_SHIFTJIS, 932}, {936, CHARSET_GB2312, 936}, {949, CHARSET_HANGEUL, 949},
                 {950, CHARSET_BIG5, 950},     {437, CHARSET_SHIFTJIS, 0},  {1252, CHARSET_SHIFTJIS, 0}};
    int savedSet = CharSet, savedPage = CharSetCodePage;
    for (const Case& c : cases) {
        SelectCharSet(c.oem);
        EXPECT_EQ(CharSet, c.charset) << c.oem;
        EXPECT_EQ(CharSetCodePage, c.codePage) << c.oem;
    }
    CharSet = savedSet;
    CharSetCodePage = savedPage;
}

TEST(CharSetTest, LeadBytesByCharSet) {
    struct Case {
        int byte;
        int sjis, wide;  // expected for Shift-JIS (and the default) and for the other three
    } cases[] = {{0x41, 0, 0}, {0x5c, 0, 0}, {0x7f, 0, 0}, {0x80, 0, 1}, {0x81, 1, 1}, {0x9f, 1, 1},
                 {0xa0, 0, 1}, {0xb1, 0, 1}, {0xdf, 0, 1}, {0xe0, 1, 1}, {0xfc, 1, 1}, {0xfd, 0, 1}, {0xff, 0, 1}};
    for (const Case& c : cases) {
        auto b = static_cast<unsigned char>(c.byte);
        EXPECT_EQ(IsLeadByte(b, CHARSET_SHIFTJIS), c.sjis) << std::hex << c.byte;
        EXPECT_EQ(IsLeadByte(b, CHARSET_DEFAULT), c.sjis) << std::hex << c.byte;
        for (int cs : {CHARSET_HANGEUL, CHARSET_BIG5, CHARSET_GB2312})
            EXPECT_EQ(IsLeadByte(b, cs), c.wide) << std::hex << c.byte << " charset " << cs;
    }
}

TEST(CharSetTest, CharKindAtWalksFromTheStart) {
    // "a", then a two-byte character whose second byte is a backslash, then "\", "b".
    const char text[] = "a\x95\x5c\\b";
    const int expected[] = {0, 1, 2, 0, 0, -1, -1};
    for (int i = 0; i < 7; i++) EXPECT_EQ(CharKindAt(text, i, CHARSET_SHIFTJIS), expected[i]) << i;
    EXPECT_EQ(CharKindAt(text, -1, CHARSET_SHIFTJIS), -1);
    // A lone lead byte at the end is a single byte.
    EXPECT_EQ(CharKindAt("x\x81", 1, CHARSET_SHIFTJIS), 0);
}

TEST(StringTest, FindCharSkipsTrailBytes) {
    CharSetScope scope(CHARSET_SHIFTJIS);
    const std::string table = KorinTest::Sjis("表");  // 0x95 0x5c
    ASSERT_EQ(table, "\x95\x5c");
    std::string text = "dir" + table + "\\file";
    const char* found = StrFindChar(text.c_str(), '\\');
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found - text.c_str(), 5);
    EXPECT_EQ(StrFindChar(table.c_str(), '\\'), nullptr);
    EXPECT_EQ(StrFindChar("abc", 'z'), nullptr);
    // With a charset whose lead bytes are every high byte the same text splits differently.
    CharSet = CHARSET_BIG5;
    std::string big5 = "a\xa4\x5c\\";
    EXPECT_EQ(StrFindChar(big5.c_str(), '\\') - big5.c_str(), 3);
}

TEST(StringTest, UpperSkipsTwoByteCharacters) {
    CharSetScope scope(CHARSET_SHIFTJIS);
    // 0x82 0x61 is a two-byte character whose trail byte is "a": it must stay.
    char text[] = "ab\x82\x61z";
    StrUpper(text);
    EXPECT_STREQ(text, "AB\x82\x61Z");
}

TEST(StringTest, CopiesAlwaysTerminate) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    StrCopyN(buf, "abcdef", 3);
    EXPECT_STREQ(buf, "abc");
    StrCopyN(buf, "abcdef", 0);
    EXPECT_STREQ(buf, "");
    StrCopyN(buf, "abcdef", -5);
    EXPECT_STREQ(buf, "");
    StrCopyN(buf, "ab", 10);
    EXPECT_STREQ(buf, "ab");
    StrCopy(buf, "hello");
    StrAppend(buf, " you");
    EXPECT_STREQ(buf, "hello you");
    wchar_t wide[16] = L"ab";
    WStrAppend(wide, L"cd");
    EXPECT_EQ(std::wstring(wide), L"abcd");
}

TEST(StringTest, FindCompareAndLength) {
    const char* hay = "hello world";
    EXPECT_EQ(StrFind(hay, "world"), hay + 6);
    EXPECT_EQ(StrFind(hay, ""), hay);
    EXPECT_EQ(StrFind("", "a"), nullptr);
    const char* empty = "";
    EXPECT_EQ(StrFind(empty, ""), empty) << "an empty needle matches at the start";
    EXPECT_EQ(StrFind(hay, "worlds"), nullptr);
    EXPECT_STREQ(StrFind("aaab", "aab"), "aab");
    EXPECT_EQ(StrLength(""), 0);
    EXPECT_EQ(StrLength("abc"), 3);
    EXPECT_EQ(StrCompare("abc", "abd"), 1);
    EXPECT_EQ(StrCompare("abd", "abc"), 1) << "equality only, no ordering";
    EXPECT_EQ(StrCompare("abc", "abc"), 0);
    EXPECT_EQ(StrCompare("abc", "ab"), 1);
    // Exactly n bytes, past a NUL.
    EXPECT_EQ(StrCompareN("ab\0x", "ab\0y", 4), 1);
    EXPECT_EQ(StrCompareN("ab\0x", "ab\0x", 4), 0);
    EXPECT_EQ(StrCompareN("abc", "abd", 2), 0);
    EXPECT_EQ(MemCompare("ab", "ac", 0), 0);
    EXPECT_EQ(MemCompare("ab", "ac", 2), 1);
    char f[32];
    EXPECT_EQ(StrFormat(f, "%d-%s", 7, "x"), 0);
    EXPECT_STREQ(f, "7-x");
}

TEST(NumberTest, IntToText) {
    struct Case {
        int value, base;
        const char* text;
    } cases[] = {{0, 10, "0"},   {-255, 16, "-ff"}, {255, 16, "ff"},     {35, 36, "z"},
                 {5, 2, "101"},  {-7, 10, "-7"},    {INT_MAX, 10, "2147483647"},
                 {INT_MIN, 10, "-2147483648"}, {INT_MIN, 16, "-80000000"}};
    for (const Case& c : cases) {
        char buf[40];
        EXPECT_STREQ(IntToText(c.value, buf, c.base), c.text) << c.value << " base " << c.base;
    }
}

TEST(NumberTest, TruncationIgnoresTheRoundingMode) {
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    struct Case {
        double in;
        int out;
    } cases[] = {{2.7, 2}, {-2.7, -2}, {2.5, 2}, {-0.5, 0}, {0.999, 0}, {-1.0, -1}, {123456.9, 123456}};
    int saved = std::fegetround();
    for (int mode : modes) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const Case& c : cases) {
            EXPECT_EQ(TruncToInt(c.in), c.out) << c.in << " mode " << mode;
            EXPECT_EQ(TruncToInt(static_cast<float>(c.in)), c.out) << c.in << " (float) mode " << mode;
        }
        float four[4] = {1.9f, -1.9f, 3.5f, -3.5f};
        int got[4];
        TruncToInt4(four, got);
        EXPECT_EQ(got[0], 1);
        EXPECT_EQ(got[1], -1);
        EXPECT_EQ(got[2], 3);
        EXPECT_EQ(got[3], -3);
        EXPECT_EQ(std::fegetround(), mode) << "the caller's mode is left alone";
    }
    std::fesetround(saved);
}

// At and past the ends of the int range, and NaN: INT_MIN, as the target's processor
// answers, on every platform (a 64-bit long must not wrap the value instead).
TEST(NumberTest, TruncationAtTheEndsOfTheIntRange) {
    const double nan = std::nan("");
    struct Case {
        double in;
        int out;
    } doubles[] = {{2147483647.0, INT_MAX},      {2147483647.9, INT_MAX},   {2147483648.0, INT_MIN},
                   {1e10, INT_MIN},              {-2147483648.0, INT_MIN},  {-2147483648.9, INT_MIN},
                   {-2147483649.0, INT_MIN},     {-1e10, INT_MIN},          {nan, INT_MIN},
                   {HUGE_VAL, INT_MIN},          {-HUGE_VAL, INT_MIN},      {-0.0, 0}};
    for (const Case& c : doubles) EXPECT_EQ(TruncToInt(c.in), c.out) << c.in;
    struct FloatCase {
        float in;
        int out;
    } floats[] = {{2147483520.0f, 2147483520}, {2147483648.0f, INT_MIN}, {-2147483648.0f, INT_MIN},
                  {-2147483904.0f, INT_MIN},   {std::nanf(""), INT_MIN}, {HUGE_VALF, INT_MIN},
                  {-HUGE_VALF, INT_MIN},       {-8388607.5f, -8388607}};
    for (const FloatCase& c : floats) EXPECT_EQ(TruncToInt(c.in), c.out) << c.in;
    float four[4] = {std::nanf(""), 3e9f, -3e9f, -7.99f};
    int got[4];
    TruncToInt4(four, got);
    EXPECT_EQ(got[0], INT_MIN);
    EXPECT_EQ(got[1], INT_MIN);
    EXPECT_EQ(got[2], INT_MIN);
    EXPECT_EQ(got[3], -7);
}

// Products of outside numbers: refused (and the output left alone) when a factor is
// negative or the product does not fit a size_t, whatever width size_t has.
TEST(CheckedMulTest, RefusesNegativeFactorsAndProductsPastSizeT) {
    const size_t top = SIZE_MAX;
    struct Case {
        int64_t a, b;
        bool fits;
    } two[] = {
        {0, 0, true},  {7, 6, true},          {-1, 5, false},           {5, -1, false}, {-1, -1, false},
        {0, -3, false}, {65536, 0, true},     {INT64_MIN, 1, false},
    };
    for (const Case& c : two) {
        size_t out = 12345;
        EXPECT_EQ(CheckedMul(c.a, c.b, &out), c.fits) << c.a << " x " << c.b;
        EXPECT_EQ(out, c.fits ? static_cast<size_t>(c.a * c.b) : 12345u) << c.a << " x " << c.b;
    }
    size_t out = 0;
    EXPECT_TRUE(CheckedMul(top, size_t{1}, &out));
    EXPECT_EQ(out, top);
    EXPECT_FALSE(CheckedMul(top / 2 + 1, 2, &out));
    EXPECT_TRUE(CheckedMul(top / 4, 2, 2, &out));
    EXPECT_FALSE(CheckedMul(top / 4 + 1, 2, 2, &out)) << "the second product overflows";
    EXPECT_FALSE(CheckedMul(2, top / 4 + 1, 4, &out));
    // What 32-bit sizes make of an image of 65536 x 65536 ARGB8 pixels.
    EXPECT_EQ(CheckedMul(65536u, 65536u, 4, &out), sizeof(size_t) > 4);
}

TEST(WideMathTest, MultiplyAndDivideKnownValues) {
    struct Case {
        uint64_t a, b, lo, hi;
    } cases[] = {
        {0, 12345, 0, 0},
        {1, 1, 1, 0},
        {0xffffffffffffffffULL, 2, 0xfffffffffffffffeULL, 1},
        {0xffffffffffffffffULL, 0xffffffffffffffffULL, 1, 0xfffffffffffffffeULL},
        {0x123456789abcdefULL, 1000000, 0x71c71c71c70c19c0ULL, 0x115cULL},
    };
    for (const Case& c : cases) {
        UInt128 p = Mul64To128(c.a, c.b);
        EXPECT_EQ(p.lo, c.lo) << c.a << " * " << c.b;
        EXPECT_EQ(p.hi, c.hi) << c.a << " * " << c.b;
        if (c.b) {
            UInt128 q = Div128By64(p, c.b);
            EXPECT_EQ(q.lo, c.a);
            EXPECT_EQ(q.hi, 0u);
        }
    }
    // A quotient wider than 64 bits.
    UInt128 q = Div128By64(UInt128{0, 10}, 3);
    EXPECT_EQ(q.hi, 3u);
    EXPECT_EQ(q.lo, 0x5555555555555555ULL);
    // A divisor with its top bit set (the remainder needs a 65th bit while shifting).
    q = Div128By64(UInt128{0xffffffffffffffffULL, 0x7fffffffffffffffULL}, 0x8000000000000001ULL);
    EXPECT_EQ(q.hi, 0u);
    EXPECT_EQ(q.lo, 0xfffffffffffffffeULL);
}

#ifdef __SIZEOF_INT128__
TEST(WideMathTest, AgreesWithTheCompilersIntegers) {
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 20000; i++) {
        uint64_t a = rng(), b = rng() >> (rng() % 64);
        unsigned __int128 want = static_cast<unsigned __int128>(a) * b;
        UInt128 p = Mul64To128(a, b);
        ASSERT_EQ(p.lo, static_cast<uint64_t>(want));
        ASSERT_EQ(p.hi, static_cast<uint64_t>(want >> 64));
        uint64_t d = rng() >> (rng() % 64);
        if (!d) continue;
        unsigned __int128 n = (static_cast<unsigned __int128>(rng()) << 64) | rng();
        unsigned __int128 wq = n / d;
        UInt128 q = Div128By64(UInt128{static_cast<uint64_t>(n), static_cast<uint64_t>(n >> 64)}, d);
        ASSERT_EQ(q.lo, static_cast<uint64_t>(wq));
        ASSERT_EQ(q.hi, static_cast<uint64_t>(wq >> 64));
    }
}

TEST(WideMathTest, MicrosecondConversionKeepsPrecisionForLargeCounters) {
    // counter x 1,000,000 / frequency with a frequency that does not divide 10^6.
    const uint64_t frequency = 3579545;
    for (uint64_t counter : {0xffffffffffffffffULL, 0x8000000000000000ULL, 123456789012345ULL}) {
        UInt128 us = Div128By64(Mul64To128(counter, 1000000), frequency);
        unsigned __int128 want = static_cast<unsigned __int128>(counter) * 1000000 / frequency;
        EXPECT_EQ(us.lo, static_cast<uint64_t>(want));
    }
}
#endif

// The KRA format routines: key derivation against the documented transform, the
// scrambling phases, name keys and their two-byte characters, and the block unpacker
// on hand-made blocks, damaged ones included.
#include "KrArchive_Format.h"
#include "KrBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Korin;

namespace {

// Returned as a vector so that whole keys can be compared with ==.
std::vector<unsigned char> Key(const char* keyString, unsigned char fill = kArchiveDefaultNoKeyFill) {
    std::vector<unsigned char> k(kArchiveKeyBytes);
    MakeArchiveKey(keyString, fill, k.data());
    return k;
}

// A block from its escape byte and code bytes; the header is filled in.
std::string Block(uint32_t unpacked, unsigned char escape, const std::vector<unsigned char>& codes) {
    // The nine header bytes are the unpacked length and the block length, both 32-bit
    // little-endian, and then the escape byte. The block length includes the header, so three code
    // bytes give 12.
    std::string b(9, '\0');
    auto* h = reinterpret_cast<unsigned char*>(&b[0]);
    WriteLe32(h, unpacked);
    WriteLe32(h + 4, static_cast<uint32_t>(9 + codes.size()));
    h[8] = escape;
    b.append(codes.begin(), codes.end());
    return b;
}

// Unpacks in two calls: a null destination asks for the length, then the output is sized to it and
// filled. A refusal in either call comes back to the test as the negative result.
int64_t Unpack(const std::string& block, std::string* out) {
    int64_t n = UnpackArchiveBlock(block.data(), block.size(), nullptr, 0);
    if (n < 0) return n;
    out->assign(static_cast<size_t>(n), '\0');
    char none;
    // With an empty output the pointer must still not be null, or the call would be another length
    // query; the dummy byte serves as the address.
    return UnpackArchiveBlock(block.data(), block.size(), n ? &(*out)[0] : &none, out->size());
}

}  // namespace

// ---- key ------------------------------------------------------------------------------

TEST(ArchiveKey, MatchesTheDocumentedTransform) {
    // Values worked out from docs/kra-format.md (by the fixture writer's own code).
    EXPECT_EQ(Key(nullptr), (std::vector<unsigned char>{0x55, 0x55, 0xAA, 0xF0, 0xAA, 0x69, 0xAA, 0xC3, 0x55, 0x55, 0x1E, 0x69}));
    // Fixed bytes rather than a second computation, with one string shorter than the key and one
    // longer, so that both the repeating and the cutting are pinned.
    EXPECT_EQ(Key("abc"), (std::vector<unsigned char>{0x9E, 0xC4, 0x36, 0x3B, 0xEC, 0xF5, 0x85, 0x0B, 0x6C, 0xE9, 0x8F, 0x8D}));
    EXPECT_EQ(Key("Korin-Test-Key-Longer-Than-12"),
              (std::vector<unsigned char>{0xB4, 0xDE, 0x27, 0x33, 0x8C, 0x11, 0x51, 0x0C, 0x6E, 0xB8, 0x11, 0x99}));
}

TEST(ArchiveKey, StringIsRepeatedOrCutToTwelveBytes) {
    EXPECT_EQ(Key("abc"), Key("abcabcabcabc"));
    EXPECT_EQ(Key("abcdefghijkl"), Key("abcdefghijklXYZ"));
    // Eleven characters repeat into a twelfth byte 'a', not 'l', so these two keys have to differ.
    EXPECT_NE(Key("abcdefghijk"), Key("abcdefghijkl"));
    EXPECT_EQ(Key(""), Key(nullptr));  // an empty key string is no key string
    EXPECT_NE(Key(nullptr, 0xAA), Key(nullptr, 0xAB));
    unsigned char fallback[kArchiveKeyBytes];
    // The fallback key is the fill byte as it is, without the transform that MakeArchiveKey
    // applies.
    MakeFallbackArchiveKey(0x37, fallback);
    for (unsigned char b : fallback) EXPECT_EQ(b, 0x37);
}

TEST(ArchiveScramble, TwiceRestoresAndPhasesRunOn) {
    std::vector<unsigned char> key = Key("k");
    std::string plain = "the quick brown fox jumps over the lazy dog";
    std::string whole = plain, parts = plain;
    ScrambleArchiveBytes(&whole[0], whole.size(), 1000, key.data());
    EXPECT_NE(whole, plain);
    ScrambleArchiveBytes(&parts[0], 7, 1000, key.data());
    // The second piece starts at phase 1000 + 7, since the phase must advance by the bytes already
    // done. This is what lets a caller scramble a range in pieces.
    ScrambleArchiveBytes(&parts[7], parts.size() - 7, 1007, key.data());
    EXPECT_EQ(parts, whole);
    // Scrambling is an XOR, so a second pass with the same key bytes restores the text. 1000 and
    // 1060 both leave 4 when divided by 12, so they start at the same key byte.
    ScrambleArchiveBytes(&whole[0], whole.size(), 1000 + 12 * 5, key.data());
    EXPECT_EQ(whole, plain) << "the phase counts modulo 12";
}

TEST(ArchiveScramble, EveryLengthPhaseAndStartMatchesTheBytewiseRule) {
    const std::vector<unsigned char> key = Key("Korin-Test-Key");
    // Sixteen bytes more than the longest length, so that even at start 15 there are bytes behind
    // the range to check.
    std::vector<unsigned char> source(300 + 16);
    for (size_t i = 0; i < source.size(); i++) source[i] = static_cast<unsigned char>(i * 37 + 11);
    // The last phase does not fit in 32 bits. It leaves 11 when divided by 12, but cut to 32 bits
    // it would leave 7, so a narrowed phase would show as wrong bytes.
    for (uint64_t phase : {0ull, 1ull, 5ull, 11ull, 12ull, 13ull, 47ull, 1000000000007ull}) {
        for (size_t start : {0u, 1u, 7u, 15u}) {
            // Each length up to 100 is tried, then 147, 194, 241 and 288. Together with the odd
            // starts this covers short heads and tails around any wider steps.
            for (size_t length = 0; length <= 300; length += length < 100 ? 1 : 47) {
                std::vector<unsigned char> expected(source.begin() + start, source.begin() + start + length);
                // The rule itself: byte i of the range is XORed with key byte (phase + i) modulo
                // the key length. The phase belongs to the range, so the start offset in the
                // buffer does not enter into it.
                for (size_t i = 0; i < length; i++) expected[i] ^= key[(phase + i) % kArchiveKeyBytes];
                std::vector<unsigned char> inPlace = source;
                ScrambleArchiveBytes(inPlace.data() + start, length, phase, key.data());
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), inPlace.begin() + start))
                    << "phase " << phase << " start " << start << " length " << length;
                ASSERT_TRUE(std::equal(source.begin(), source.begin() + start, inPlace.begin()));
                ASSERT_TRUE(std::equal(source.begin() + start + length, source.end(), inPlace.begin() + start + length))
                    << "bytes behind the range stay";
                // One byte more than the range, to catch a write past the end of the destination.
                std::vector<unsigned char> copy(length + 1, 0xEE);
                ScrambleArchiveBytesTo(copy.data(), source.data() + start, length, phase, key.data());
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), copy.begin()))
                    << "into another buffer: phase " << phase << " length " << length;
                ASSERT_EQ(copy[length], 0xEE);
            }
        }
    }
}

TEST(ArchiveScramble, PhaseRuleDependsOnTheVersion) {
    // Up to version 4 both phases follow the second argument, 500 for the table and 300 for the
    // data. From version 5 on the table starts at phase 0 and the data at the third argument, here
    // 77.
    for (int v = 1; v <= 4; v++) {
        EXPECT_EQ(ArchiveTablePhase(v, 500), 500u);
        EXPECT_EQ(ArchiveDataPhase(v, 300, 77), 300u);
    }
    for (int v = 5; v <= 6; v++) {
        EXPECT_EQ(ArchiveTablePhase(v, 500), 0u);
        EXPECT_EQ(ArchiveDataPhase(v, 300, 77), 77u);
    }
}

// ---- header ---------------------------------------------------------------------------

TEST(ArchiveHeaderLayout, RoundTripsInEachVersion) {
    for (int v = 1; v <= 6; v++) {
        ArchiveHeader h{};
        h.Version = static_cast<uint16_t>(v);
        h.TableBlockSize = 0x1234;
        h.DataAreaOffset = 24;
        h.TableBlockOffset = 0x5678;
        h.EntryTableOffset = 0x40;
        h.FolderTableOffset = 0x80;
        // The code page is set from version 4 on only. The whole structures are compared below, so
        // for versions 1 to 3 it has to stay at the value that parsing gives back.
        h.CodePage = v >= 4 ? 949 : 0;
        unsigned char raw[kArchiveMaxHeaderBytes];
        int n = WriteArchiveHeader(h, raw);
        EXPECT_EQ(n, v <= 3 ? 24 : v <= 5 ? 28 : 48);
        // Left uninitialised on purpose of the comparison: parsing has to set the fields that the
        // shorter headers do not carry as well, or memcmp would see leftovers.
        ArchiveHeader back;
        ASSERT_EQ(ParseArchiveHeader(raw, static_cast<size_t>(n), &back), 0);
        EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0) << "version " << v;
        // The size written is also the least that parsing accepts: one byte less is refused in
        // each version.
        EXPECT_EQ(ParseArchiveHeader(raw, static_cast<size_t>(n - 1), &back), -1) << "short header";
    }
    // 48 bytes is the longest header, so length cannot be the reason for a refusal. Versions 7 and
    // 0 lie on either side of the valid range; the last case has a valid version and only its
    // signature is wrong.
    unsigned char bad[48] = {'K', 'R', 7, 0};
    ArchiveHeader h;
    EXPECT_EQ(ParseArchiveHeader(bad, sizeof bad, &h), -1);
    bad[2] = 0;
    EXPECT_EQ(ParseArchiveHeader(bad, sizeof bad, &h), -1);
    bad[2] = 1;
    bad[1] = 'X';
    EXPECT_EQ(ParseArchiveHeader(bad, sizeof bad, &h), -1);
}

TEST(ArchiveHeaderLayout, CodePagesMapToCharacterSets) {
    // The last case has 932 in its low 32 bits. Cutting the 64-bit value down before the
    // comparison would take it for Shift-JIS.
    struct Case {
        uint64_t codePage;
        int charset;
    } cases[] = {{932, CHARSET_SHIFTJIS}, {949, CHARSET_HANGEUL}, {950, CHARSET_BIG5},
                 {936, CHARSET_GB2312},   {1252, CHARSET_DEFAULT}, {0x100000000ull + 932, CHARSET_DEFAULT}};
    for (const Case& c : cases) EXPECT_EQ(ArchiveCharSetFromCodePage(c.codePage), c.charset) << c.codePage;
}

// ---- names ----------------------------------------------------------------------------

TEST(ArchiveNames, FoldedFormIsPaddedToWholeUnits) {
    // A unit is four bytes and at least one zero byte always follows the name, so the count is
    // length / 4 + 1: "abc" fits in one unit, while "abcd" needs a second one for its zero.
    struct Case {
        const char* name;
        int units;
        const char* folded;  // without the padding
    } cases[] = {{"abcd", 2, "ABCD"}, {"abc", 1, "ABC"}, {"", 1, ""}, {"a.b-Z_9", 2, "A.B-Z_9"}};
    for (const Case& c : cases) {
        NameKey k;
        EXPECT_EQ(BuildNameKey(c.name, CHARSET_SHIFTJIS, &k), static_cast<int>(std::strlen(c.name)));
        EXPECT_EQ(k.UnitCount, c.units) << c.name;
        size_t n = std::strlen(c.folded);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(k.FoldedName), n), c.folded);
        for (size_t i = n; i < 4u * k.UnitCount; i++) EXPECT_EQ(k.FoldedName[i], 0) << c.name << " byte " << i;
        // The sum is taken over the folded bytes, not the written ones, and kept to 16 bits: "abc"
        // gives 65 + 66 + 67 = 198.
        unsigned sum = 0;
        for (size_t i = 0; i < n; i++) sum += static_cast<unsigned char>(c.folded[i]);
        EXPECT_EQ(k.CharSum, sum & 0xFFFF);
    }
}

TEST(ArchiveNames, LetterCaseDoesNotChangeTheKey) {
    NameKey a, b, c;
    BuildNameKey("abc.png", CHARSET_SHIFTJIS, &a);
    BuildNameKey("ABC.PNG", CHARSET_SHIFTJIS, &b);
    BuildNameKey("Abc.Png", CHARSET_SHIFTJIS, &c);
    for (const NameKey* k : {&b, &c}) {
        EXPECT_EQ(k->UnitCount, a.UnitCount);
        EXPECT_EQ(k->CharSum, a.CharSum);
        // The comparison covers the padding too, since whole units make up the key.
        EXPECT_EQ(std::memcmp(k->FoldedName, a.FoldedName, 4u * a.UnitCount), 0);
    }
}

TEST(ArchiveNames, TwoByteCharactersStayWholeAndUnchanged) {
    NameKey k;
    // 0x82 0x61 is a two-byte character whose second byte is 'a': not upper-cased.
    EXPECT_EQ(BuildNameKey("\x82\x61z", CHARSET_SHIFTJIS, &k), 3);
    // The single-byte 'z' behind the pair is still upper-cased, so the scan has to step over both
    // bytes of the pair and then go on folding.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(k.FoldedName), 3), "\x82\x61Z");
    EXPECT_EQ(k.CharSum, 0x82 + 0x61 + 'Z');
    // A second byte of 0x5C does not end the name, a real separator does.
    EXPECT_EQ(BuildNameKey("\x95\x5c.txt\\rest", CHARSET_SHIFTJIS, &k), 6);
    // The result is the length of the part before the separator, and '/' ends a name just as a
    // backslash does.
    EXPECT_EQ(BuildNameKey("ab/cd", CHARSET_SHIFTJIS, &k), 2);
    // Under the Korean set 0xA0 starts a two-byte character; under Shift-JIS it does not.
    EXPECT_EQ(BuildNameKey("\xA0\x5c", CHARSET_HANGEUL, &k), 2);
    // Here 0xA0 stands alone, so the 0x5C after it is a separator and the name is one byte long.
    EXPECT_EQ(BuildNameKey("\xA0\x5c", CHARSET_SHIFTJIS, &k), 1);
}

TEST(ArchiveNames, TooLongForAKeyIsRefused) {
    NameKey k;
    // 1023 characters and the closing zero fill 1024 bytes, which is 256 units. One character more
    // would need a 257th unit.
    std::string ok(1023, 'a'), tooLong(1024, 'a');
    EXPECT_EQ(BuildNameKey(ok.c_str(), CHARSET_SHIFTJIS, &k), 1023);
    EXPECT_EQ(k.UnitCount, 256);
    EXPECT_EQ(BuildNameKey(tooLong.c_str(), CHARSET_SHIFTJIS, &k), -1);
}

TEST(ArchiveNames, StoredEntryIsFoundOnlyInsideTheTable) {
    NameKey key;
    BuildNameKey("Abc.Png", CHARSET_SHIFTJIS, &key);
    // Four bytes stand in front of the entry so that it is found at an offset other than 0.
    std::vector<unsigned char> table(4 + ArchiveNameEntryBytes(key, 7));
    size_t n = WriteArchiveName("Abc.Png", 7, key, table.data() + 4);
    EXPECT_EQ(n, table.size() - 4);
    ArchiveNameView v;
    ASSERT_EQ(GetArchiveName(table.data(), table.size(), 4, &v), 0);
    EXPECT_TRUE(ArchiveNameMatches(v, key));
    // The entry holds both forms: the folded one is matched against the key, and the written one
    // keeps its letter case.
    EXPECT_STREQ(v.WrittenName, "Abc.Png");
    // Offsets or unit counts that run past the table are refused.
    EXPECT_EQ(GetArchiveName(table.data(), table.size(), table.size() - 3, &v), -1);
    // Adding even a few bytes to this offset wraps round to a small number, so a check of the form
    // offset + size <= table size would let it through.
    EXPECT_EQ(GetArchiveName(table.data(), table.size(), UINT64_MAX - 1, &v), -1);
    // The entry's first 16-bit word is its unit count. 60000 units would be 240000 bytes, far more
    // than the table holds.
    WriteLe16(table.data() + 4, 60000);
    EXPECT_EQ(GetArchiveName(table.data(), table.size(), 4, &v), -1);
}

// ---- blocks ---------------------------------------------------------------------------

TEST(ArchiveBlock, UnpacksLiteralsEscapesAndMatches) {
    // A match is the escape byte, a code byte, an optional second length byte and the distance
    // bytes. The code's top five bits are the length less 4, bit 2 announces the second length
    // byte, and the low two bits are the number of distance bytes less one, or 3 to repeat the
    // last distance. Distances are stored less one: {'a', 'b', 0xFF, 0x00, 1} copies 4 bytes from
    // 2 back and gives "ababab".
    struct Case {
        const char* what;
        uint32_t unpacked;
        unsigned char escape;
        std::vector<unsigned char> codes;
        std::string expected;
    } cases[] = {
        {"literals", 3, 0x7E, {'a', 'b', 'c'}, "abc"},
        {"escaped literal", 3, 'b', {'a', 'b', 'b', 'c'}, "abc"},
        {"distance 1, length 10: ten copies", 11, 0xFF, {'x', 0xFF, (6 << 3) | 0, 0}, std::string(11, 'x')},
        {"escape 0xFF: codes are taken as they are", 6, 0xFF, {'a', 'b', 0xFF, 0x00, 1}, "ababab"},
        // With escape 0 every match code is one above its value: 0x01 means code 0.
        {"escape 0: every code is decremented", 6, 0x00, {'a', 'b', 0x00, 0x01, 1}, "ababab"},
        {"escape in the middle", 7, 0x10, {'q', 'r', 0x10, 0x00, 1, 0x10, 0x10}, "qrqrqr\x10"},
        {"a second length byte", 8195 + 1, 0xFF, {'z', 0xFF, (31 << 3) | 4, 0xFF, 0}, std::string(8196, 'z')},
        {"two distance bytes", 300 + 4, 0xFF, {}, ""},
        {"repeat of the last distance", 1 + 4 + 4, 0xFF, {'m', 0xFF, 0, 0, 0xFF, 3}, std::string(9, 'm')},
    };
    // Fill in the two-byte distance case: 300 literals, then a copy from 300 back.
    for (int i = 0; i < 300; i++) cases[7].codes.push_back(static_cast<unsigned char>(i % 200));
    // Code 1 means length 4 and two distance bytes. 299 is 0x012B, stored as 0x2B, 0x01, and gives
    // distance 300, the very start of the output. The index 7 depends on the order of the table,
    // so a case inserted before this one must change it.
    cases[7].codes.insert(cases[7].codes.end(), {0xFF, 1, (299 & 0xFF), (299 >> 8)});
    for (int i = 0; i < 300; i++) cases[7].expected += static_cast<char>(i % 200);
    cases[7].expected += cases[7].expected.substr(0, 4);

    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Unpack(Block(c.unpacked, c.escape, c.codes), &out), static_cast<int64_t>(c.unpacked)) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(ArchiveBlock, ThreeByteDistances) {
    std::vector<unsigned char> codes;
    std::string expected;
    for (int i = 0; i < 70000; i++) {
        // Masked to seven bits, so no literal equals the escape byte 0xFF and each code byte
        // stands for one output byte.
        unsigned char b = static_cast<unsigned char>((i * 7 + i / 256) & 0x7F);
        codes.push_back(b);
        expected += static_cast<char>(b);
    }
    // 69999 is 0x01116F, too large for two bytes, so code 2 is followed by 0x6F, 0x11, 0x01. The
    // distance is then 70000, and the match copies the first four bytes.
    uint32_t d = 70000 - 1;
    codes.insert(codes.end(), {0xFF, 2, static_cast<unsigned char>(d), static_cast<unsigned char>(d >> 8),
                               static_cast<unsigned char>(d >> 16)});
    expected += expected.substr(0, 4);
    std::string out;
    EXPECT_EQ(Unpack(Block(70004, 0xFF, codes), &out), 70004);
    EXPECT_EQ(out, expected);
}

namespace {

// The unpacking rules one byte at a time, for blocks known to be sound.
std::string UnpackBytewise(const std::string& block) {
    const auto* b = reinterpret_cast<const unsigned char*>(block.data());
    const unsigned char escape = b[8];
    std::string out;
    size_t lastDistance = 0;
    // Codes start behind the nine header bytes. Nothing here checks the reads or the distances
    // against the buffers, so a damaged block must not be passed in.
    for (size_t i = 9; i < block.size();) {
        unsigned char c = b[i++];
        if (c != escape) {
            out += static_cast<char>(c);
            continue;
        }
        unsigned char m = b[i++];
        if (m == escape) {
            out += static_cast<char>(escape);
            continue;
        }
        // A code byte equal to the escape would read as an escaped literal, so codes from the
        // escape value upwards are stored one higher. With escape 0x00, code 0 is stored as 0x01
        // and brought back here.
        if (m > escape) m--;
        size_t len = (m >> 3) & 31;
        // The second byte supplies the bits above the low five. The longest match is 31 | (255 <<
        // 5) = 8191, plus 4, which is 8195 bytes.
        if (m & 4) len |= static_cast<size_t>(b[i++]) << 5;
        len += 4;
        size_t distance = lastDistance;
        // Values 0 to 2 are followed by one to three distance bytes, lowest first. A value of 3
        // reads none and keeps the distance of the match before it.
        if ((m & 3) != 3) {
            distance = 0;
            for (int k = 0; k <= (m & 3); k++) distance |= static_cast<size_t>(b[i++]) << (8 * k);
            lastDistance = ++distance;
        }
        // One byte at a time because source and output may overlap: with distance 1 each step
        // copies the byte that was just appended. The output grows with each step, so the source
        // position moves along with it.
        for (size_t k = 0; k < len; k++) out += out[out.size() - distance];
    }
    return out;
}

// Unpacks into a buffer with marker bytes behind the claimed length.
std::string UnpackFenced(const std::string& block, int64_t* result) {
    const int64_t n = UnpackArchiveBlock(block.data(), block.size(), nullptr, 0);
    // The 32 marker bytes are not part of the size passed to the unpacker. If the length query
    // fails, the buffer is nothing but markers.
    std::string buffer(static_cast<size_t>(n < 0 ? 0 : n) + 32, '\xCC');
    *result = UnpackArchiveBlock(block.data(), block.size(), &buffer[0], static_cast<size_t>(n < 0 ? 0 : n));
    EXPECT_EQ(buffer.substr(buffer.size() - 32), std::string(32, '\xCC')) << "nothing is written past the output";
    // The markers are dropped, so the returned text has the claimed length and can be compared as
    // it is.
    buffer.resize(buffer.size() - 32);
    return buffer;
}

}  // namespace

// Matches of every short distance and length (the ones that repeat a pattern shorter
// than a vector), with the output ending right behind the match or long after it, and
// literal runs that meet the escape byte at every position of a vector.
TEST(ArchiveBlock, WideCopiesAgreeWithTheBytewiseRule) {
    for (size_t distance = 1; distance <= 40; distance++) {
        // Each length from 4 to 24 is tried, then steps of 5 up to 69, which is enough to need the
        // second length byte from 36 on.
        for (size_t len = 4; len <= 70; len += len < 24 ? 1 : 5) {
            for (size_t tail : {0u, 3u, 9u, 15u, 40u}) {
                std::vector<unsigned char> codes;
                // Five literals more than the distance, so that the match starts its copy inside
                // the output and not at its first byte.
                for (size_t i = 0; i < distance + 5; i++) codes.push_back(static_cast<unsigned char>('a' + i % 26));
                const size_t lv = len - 4, dv = distance - 1;
                codes.push_back(0xFF);
                // Length 39 gives lv = 35: the low five bits are 3 and bit 2 is set, so the code
                // is 0x1C and the next byte is 1. The largest code possible here is 0xFC, below
                // the escape 0xFF, so it needs no raising.
                codes.push_back(static_cast<unsigned char>(((lv & 31) << 3) | (lv >= 32 ? 4 : 0)));
                if (lv >= 32) codes.push_back(static_cast<unsigned char>(lv >> 5));
                // Distances up to 40 fit in one byte, which is why the low two bits of the code
                // stay 0.
                codes.push_back(static_cast<unsigned char>(dv));
                for (size_t i = 0; i < tail; i++) codes.push_back(static_cast<unsigned char>('A' + i % 26));
                const std::string block = Block(static_cast<uint32_t>(distance + 5 + len + tail), 0xFF, codes);
                int64_t r = 0;
                const std::string out = UnpackFenced(block, &r);
                ASSERT_EQ(r, static_cast<int64_t>(out.size())) << distance << " " << len << " " << tail;
                ASSERT_EQ(out, UnpackBytewise(block)) << "distance " << distance << " length " << len << " tail " << tail;
            }
        }
    }
    // The literals count up from 1 and so never equal the escape 0x00. The first escape therefore
    // stands exactly at code position run, from 0 to 40.
    for (size_t run = 0; run <= 40; run++) {
        for (size_t tail : {0u, 1u, 20u}) {
            std::vector<unsigned char> codes;
            for (size_t i = 0; i < run; i++) codes.push_back(static_cast<unsigned char>(i + 1));
            codes.insert(codes.end(), {0x00, 0x00});  // an escaped literal
            for (size_t i = 0; i < tail; i++) codes.push_back(static_cast<unsigned char>(0x80 + i));
            const std::string block = Block(static_cast<uint32_t>(run + 1 + tail), 0x00, codes);
            int64_t r = 0;
            const std::string out = UnpackFenced(block, &r);
            // Checked before the text, so that a refused block shows up as a wrong result and not
            // just as a different text.
            ASSERT_EQ(r, static_cast<int64_t>(run + 1 + tail));
            ASSERT_EQ(out, UnpackBytewise(block)) << "run " << run << " tail " << tail;
        }
    }
}

TEST(ArchiveBlock, DamagedBlocksAreRefused) {
    // Each block is broken in one way. In the first, one byte has been written but the distance is
    // 2; in the second, 1 + 4 bytes exceed the claimed 4. Code 4 asks for a length byte that is
    // not there, and code 1 for two distance bytes of which one is given. The last can give no
    // more than 1 + 8195 bytes.
    struct Case {
        const char* what;
        std::string block;
    } cases[] = {
        {"match reaches before the start", Block(5, 0xFF, {'a', 0xFF, 0, 1})},
        {"match runs past the unpacked length", Block(4, 0xFF, {'a', 0xFF, 0, 0})},
        {"escape at the very end", Block(2, 0xFF, {'a', 0xFF})},
        {"length byte missing", Block(40, 0xFF, {'a', 0xFF, 4})},
        {"distance bytes missing", Block(9, 0xFF, {'a', 'b', 0xFF, 1, 0})},
        {"repeat with no distance before it", Block(5, 0xFF, {'a', 0xFF, 3})},
        {"literals past the unpacked length", Block(2, 0xFF, {'a', 'b', 'c'})},
        {"output short of the unpacked length", Block(4, 0xFF, {'a', 'b', 'c'})},
        {"more output than codes can give", Block(1000000, 0xFF, {'a', 0xFF, (31 << 3) | 4, 0xFF, 0})},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Unpack(c.block, &out), -1) << c.what;
    }
    std::string good = Block(3, 0x7E, {'a', 'b', 'c'});
    std::string out(3, '\0');
    // The block is 12 bytes long and says so in its header, but only 11 are offered.
    EXPECT_EQ(UnpackArchiveBlock(good.data(), good.size() - 1, &out[0], 3), -1) << "BlockLength past the bytes given";
    EXPECT_EQ(UnpackArchiveBlock(good.data(), 8, &out[0], 3), -1) << "shorter than a header";
    EXPECT_EQ(UnpackArchiveBlock(good.data(), good.size(), &out[0], 2), -1) << "destination too small";
    // Changed in a copy, because the sound block is needed again for the last check.
    std::string tiny = good;
    WriteLe32(reinterpret_cast<unsigned char*>(&tiny[4]), 8);
    EXPECT_EQ(UnpackArchiveBlock(tiny.data(), tiny.size(), &out[0], 3), -1) << "BlockLength below 9";
    // The same sound block that was refused for a destination of 2 bytes: with a null destination
    // the size is not held against it, and the unpacked length comes back.
    EXPECT_EQ(UnpackArchiveBlock(good.data(), good.size(), nullptr, 0), 3) << "null destination gives the length";
}

// KrArchive_Format.cpp - layouts, key, scrambling, names and block unpacking of the
// KRA archive format (see KrArchive_Format.h and docs/kra-format.md).
#include "KrArchive_Format.h"

#include "KrBase.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#include "KrCpuInfo.h"
#define KR_ARCHIVE_AVX2 1
#endif

namespace Korin {

// ---- wide copies ----------------------------------------------------------------------
//
// 16-byte pieces for the scrambling and the block decompressor, kept in line: on the
// 32-bit Windows build a memcpy of a few bytes is a call into the system's C runtime.
// SSE2 vectors where the compiler targets them (both x86 builds), two words elsewhere.
namespace {

constexpr size_t kScramblePatternBytes = 48;  // 12 and 16 meet here
// 48 bytes hold four keys and three vectors, so a step of 48 or 96 bytes ends at the same key
// position it began with and one pattern serves the whole run.
static_assert(kScramblePatternBytes % kArchiveKeyBytes == 0 && kScramblePatternBytes % 16 == 0,
              "whole keys and whole vectors");

// The value goes through a local, so all 8 bytes are read before the first is written.
// CopyMatchWide relies on this when source and destination lie close together.
inline void Copy8(unsigned char* d, const unsigned char* s) {
    uint64_t v;
    std::memcpy(&v, s, 8);
    std::memcpy(d, &v, 8);
}

#if defined(__SSE2__)
using Wide16 = __m128i;
inline Wide16 LoadWide16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreWide16(unsigned char* p, Wide16 v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline Wide16 XorWide16(Wide16 a, Wide16 b) { return _mm_xor_si128(a, b); }

// The index of the first byte equal to the escape byte in 16 bytes, 16 for none.
struct EscapeFinder {
    __m128i pattern;
    explicit EscapeFinder(unsigned char escape) : pattern(_mm_set1_epi8(static_cast<char>(escape))) {}
    unsigned Find(Wide16 v) const {
        // Bit i of the mask stands for byte i of the vector, so the lowest set bit is the first
        // escape byte. The zero mask is sorted out before __builtin_ctz, whose result for 0 is
        // undefined.
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern)));
        return mask ? static_cast<unsigned>(__builtin_ctz(mask)) : 16u;
    }
};
#else
// Stands in for the vector type with the same 16 bytes in memory order: lo is bytes 0-7, hi is
// bytes 8-15.
struct Wide16 {
    uint64_t lo, hi;
};
inline Wide16 LoadWide16(const unsigned char* p) {
    Wide16 v;
    std::memcpy(&v, p, 16);
    return v;
}
inline void StoreWide16(unsigned char* p, Wide16 v) { std::memcpy(p, &v, 16); }
inline Wide16 XorWide16(Wide16 a, Wide16 b) { return Wide16{a.lo ^ b.lo, a.hi ^ b.hi}; }

struct EscapeFinder {
    uint64_t pattern;
    // The multiplication repeats the escape byte in all eight bytes; XOR with this pattern then
    // turns matching bytes into zeros, which FirstZero looks for.
    explicit EscapeFinder(unsigned char escape) : pattern(0x0101010101010101ull * escape) {}
    // The lowest flagged byte of the zero-byte test is always a true zero.
    static unsigned FirstZero(uint64_t x) {
        // The borrow of the subtraction can also flag a 0x01 byte just above a true zero: for x
        // ending in 0x0100 both low bytes are flagged. Only the lowest flag is used, here bit 7,
        // and 7 / 8 gives byte 0.
        const uint64_t z = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
        return z ? static_cast<unsigned>(__builtin_ctzll(z)) / 8 : 8u;
    }
    unsigned Find(Wide16 v) const {
        uint64_t lo = v.lo, hi = v.hi;
        // FirstZero counts from the low end of the word, so on a big-endian machine the words are
        // swapped first to make the low end the first byte in memory.
        if (!IsLittleEndian()) {
            lo = __builtin_bswap64(lo);
            hi = __builtin_bswap64(hi);
        }
        const unsigned first = FirstZero(lo ^ pattern);
        // When neither half holds the byte, FirstZero returns 8 for the second half and the sum is
        // 16, the same answer for none as in the SSE2 form.
        return first < 8 ? first : 8 + FirstZero(hi ^ pattern);
    }
    static bool IsLittleEndian() {
        const uint16_t one = 1;
        unsigned char b;
        std::memcpy(&b, &one, 1);
        return b == 1;
    }
};
#endif

}  // namespace

// ---- key and scrambling ---------------------------------------------------------------

namespace {

// The operand is widened to int, so the bits shifted out at the top stay above bit 7 until the
// cast drops them, while the right shift brings them back in at the bottom.
unsigned char Rotl(unsigned char b, int n) { return static_cast<unsigned char>((b << n) | (b >> (8 - n))); }
unsigned char SwapNibbles(unsigned char b) { return static_cast<unsigned char>((b << 4) | (b >> 4)); }
unsigned char Not(unsigned char b) { return static_cast<unsigned char>(~b); }

// The fixed transform of each key position (written down in docs/kra-format.md).
unsigned char TransformKeyByte(int position, unsigned char b) {
    // Each transform is reversible, so different key bytes stay different. The order inside a case
    // is part of the format: position 10 XORs before it rotates, position 11 (the default) rotates
    // before it XORs. For example, 0x41 at position 1 becomes 0x82.
    switch (position) {
        case 0: return Not(b);
        case 1: return Rotl(b, 1);
        case 2: return SwapNibbles(b);
        case 3: return static_cast<unsigned char>(b ^ 0x5A);
        case 4: return Not(Rotl(b, 3));
        case 5: return static_cast<unsigned char>(SwapNibbles(b) ^ 0xC3);
        case 6: return Rotl(b, 2);
        case 7: return Not(static_cast<unsigned char>(b ^ 0x96));
        case 8: return Rotl(b, 5);
        case 9: return SwapNibbles(Not(b));
        case 10: return Rotl(static_cast<unsigned char>(b ^ 0xA5), 1);
        default: return static_cast<unsigned char>(Rotl(b, 7) ^ 0x3C);
    }
}

}  // namespace

void MakeArchiveKey(const char* keyString, unsigned char noKeyFill, unsigned char key[kArchiveKeyBytes]) {
    // A null and an empty string both give length 0, which selects noKeyFill below and also keeps
    // the modulo from dividing by zero. A string of three bytes is used four times over; from a
    // longer one than 12 bytes the rest is ignored.
    size_t n = keyString ? std::strlen(keyString) : 0;
    for (int i = 0; i < kArchiveKeyBytes; i++) {
        unsigned char b = n ? static_cast<unsigned char>(keyString[static_cast<size_t>(i) % n]) : noKeyFill;
        key[i] = TransformKeyByte(i, b);
    }
}

void MakeFallbackArchiveKey(unsigned char fill, unsigned char key[kArchiveKeyBytes]) {
    std::memset(key, fill, kArchiveKeyBytes);
}

#ifdef KR_ARCHIVE_AVX2
// With AVX2 the key pattern is laid out over 96 bytes (12 and 32 meet there): three
// 32-byte vectors per step. Returns the bytes done, a multiple of 96, which keeps the
// phase of what follows.
__attribute__((target("avx2"))) static size_t ScrambleBulkAvx2(unsigned char* d, const unsigned char* p,
                                                               size_t length, const unsigned char* pattern48) {
    // The CPU must have AVX2 before this function is entered; ScrambleArchiveBytesTo asks first.
    // _mm256_set_m128i takes the high half first, so w1, written as (lo0, lo2), holds lo2 in its
    // lower 16 bytes and then lo0.
    const __m128i lo0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern48));
    const __m128i lo1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern48 + 16));
    const __m128i lo2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern48 + 32));
    // Bytes 0-31, 32-63 and 64-95 of the pattern repeated over 96 bytes.
    const __m256i w0 = _mm256_set_m128i(lo1, lo0), w1 = _mm256_set_m128i(lo0, lo2), w2 = _mm256_set_m128i(lo2, lo1);
    size_t i = 0;
    // All three vectors are loaded before the first store, so the step also works when d and p are
    // the same buffer. Fewer than 96 bytes may remain, and they are left to the caller.
    for (; i + 96 <= length; i += 96) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        const __m256i a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_xor_si256(a0, w0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), _mm256_xor_si256(a1, w1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 64), _mm256_xor_si256(a2, w2));
    }
    return i;
}
#endif

void ScrambleArchiveBytesTo(void* dest, const void* source, size_t length, uint64_t phase,
                            const unsigned char key[kArchiveKeyBytes]) {
    auto* d = static_cast<unsigned char*>(dest);
    const auto* p = static_cast<const unsigned char*>(source);
    // The key laid out from this phase over 48 bytes, a whole number of keys and of
    // 16-byte vectors, so that the bulk goes three vectors at a time.
    alignas(16) unsigned char pattern[kScramblePatternBytes];
    // Only the phase modulo 12 matters. With phase 14, k is 2: the pattern starts at key[2] and
    // reaches key[0] at index 10.
    unsigned k = static_cast<unsigned>(phase % kArchiveKeyBytes);
    for (size_t i = 0; i < sizeof pattern; i++) pattern[i] = key[(k + i) % kArchiveKeyBytes];
    const Wide16 w0 = LoadWide16(pattern), w1 = LoadWide16(pattern + 16), w2 = LoadWide16(pattern + 32);
    size_t i = 0;
#ifdef KR_ARCHIVE_AVX2
    // The CPU is asked once, on the first call, and the answer is kept for later ones.
    static const bool avx2 = GetCpuFeatures().avx2 != 0;
    // Below 192 bytes, two AVX2 steps, the 16-byte loops do the work. The pattern stays valid
    // afterwards because the bytes done are a multiple of 48.
    if (avx2 && length >= 192) i = ScrambleBulkAvx2(d, p, length, pattern);
#endif
    // Two rounds of the 48-byte pattern per step. After an AVX2 run fewer than 96 bytes are left
    // and this loop does nothing.
    for (; i + 96 <= length; i += 96) {
        const Wide16 a0 = LoadWide16(p + i), a1 = LoadWide16(p + i + 16), a2 = LoadWide16(p + i + 32);
        const Wide16 a3 = LoadWide16(p + i + 48), a4 = LoadWide16(p + i + 64), a5 = LoadWide16(p + i + 80);
        StoreWide16(d + i, XorWide16(a0, w0));
        StoreWide16(d + i + 16, XorWide16(a1, w1));
        StoreWide16(d + i + 32, XorWide16(a2, w2));
        StoreWide16(d + i + 48, XorWide16(a3, w0));
        StoreWide16(d + i + 64, XorWide16(a4, w1));
        StoreWide16(d + i + 80, XorWide16(a5, w2));
    }
    // Runs at most once, since fewer than 96 bytes are left here.
    for (; i + 48 <= length; i += 48) {
        const Wide16 a0 = LoadWide16(p + i), a1 = LoadWide16(p + i + 16), a2 = LoadWide16(p + i + 32);
        StoreWide16(d + i, XorWide16(a0, w0));
        StoreWide16(d + i + 16, XorWide16(a1, w1));
        StoreWide16(d + i + 32, XorWide16(a2, w2));
    }
    // i is a multiple of 48 at this point, so the tail starts at pattern[0] and t stays below 48.
    // For a length of 200, the loops above do 192 bytes and this one does 8.
    for (size_t t = 0; i < length; i++, t++) d[i] = static_cast<unsigned char>(p[i] ^ pattern[t]);
}

void ScrambleArchiveBytes(void* bytes, size_t length, uint64_t phase, const unsigned char key[kArchiveKeyBytes]) {
    ScrambleArchiveBytesTo(bytes, bytes, length, phase, key);
}

// Up to version 4 the key position follows the place in the file; from version 5 on the table
// block starts at key byte 0 wherever it lies.
uint64_t ArchiveTablePhase(int version, uint64_t tableBlockOffset) { return version <= 4 ? tableBlockOffset : 0; }

uint64_t ArchiveDataPhase(int version, uint64_t fileOffset, uint64_t unpackedSize) {
    // From version 5 on the phase depends on the file's unpacked size, so stored bytes can only be
    // unscrambled with their entry at hand, not from their file offset alone.
    return version <= 4 ? fileOffset : unpackedSize;
}

// ---- header ---------------------------------------------------------------------------

int ArchiveHeaderBytes(int version) {
    if (version >= 1 && version <= 3) return 24;
    if (version == 4 || version == 5) return 28;
    if (version == 6) return 48;
    return 0;
}

// Unlike ArchiveHeaderBytes this does not reject unknown versions: they get 44. The version must
// have passed ParseArchiveHeader before.
int ArchiveEntryBytes(int version) { return version == 1 ? 40 : version == 6 ? 64 : 44; }
int ArchiveFolderBytes(int version) { return version == 6 ? 32 : 16; }

int ParseArchiveHeader(const unsigned char* raw, size_t n, ArchiveHeader* out) {
    // The length test comes first, so that the signature and the version, bytes 0-3, can be read;
    // the full length is known only once the version is.
    if (n < 4 || raw[0] != 'K' || raw[1] != 'R') return -1;
    int version = ReadLe16(raw + 2);
    int bytes = ArchiveHeaderBytes(version);
    // A header length of 0 marks a version outside 1-6. Past this line the fixed offsets read
    // below lie inside the n bytes.
    if (bytes == 0 || n < static_cast<size_t>(bytes)) return -1;
    // Clearing leaves CodePage at 0 for versions 1-3, which do not store one. On a failed parse
    // out is not touched.
    std::memset(out, 0, sizeof *out);
    out->Version = static_cast<uint16_t>(version);
    out->TableBlockSize = ReadLe32(raw + 4);
    // Version 6 widens the offsets and the code page to 64 bits, while the table size at byte 4
    // stays at 32 bits. The values are passed on as stored; they are not compared with the size of
    // an archive here.
    if (version == 6) {
        out->DataAreaOffset = ReadLe64(raw + 8);
        out->TableBlockOffset = ReadLe64(raw + 16);
        out->EntryTableOffset = ReadLe64(raw + 24);
        out->FolderTableOffset = ReadLe64(raw + 32);
        out->CodePage = ReadLe64(raw + 40);
    } else {
        out->DataAreaOffset = ReadLe32(raw + 8);
        out->TableBlockOffset = ReadLe32(raw + 12);
        out->EntryTableOffset = ReadLe32(raw + 16);
        out->FolderTableOffset = ReadLe32(raw + 20);
        if (version >= 4) out->CodePage = ReadLe32(raw + 24);
    }
    return 0;
}

int WriteArchiveHeader(const ArchiveHeader& h, unsigned char* out) {
    // Version must be 1 to 6, and out needs room for that version's header: the length looked up
    // here is also the return value.
    int bytes = ArchiveHeaderBytes(h.Version);
    std::memset(out, 0, static_cast<size_t>(bytes));
    out[0] = 'K';
    out[1] = 'R';
    WriteLe16(out + 2, h.Version);
    WriteLe32(out + 4, h.TableBlockSize);
    if (h.Version == 6) {
        WriteLe64(out + 8, h.DataAreaOffset);
        WriteLe64(out + 16, h.TableBlockOffset);
        WriteLe64(out + 24, h.EntryTableOffset);
        WriteLe64(out + 32, h.FolderTableOffset);
        WriteLe64(out + 40, h.CodePage);
    } else {
        // Before version 6 the offsets are cut to 32 bits, so the caller has to keep them below 4
        // GB.
        WriteLe32(out + 8, static_cast<uint32_t>(h.DataAreaOffset));
        WriteLe32(out + 12, static_cast<uint32_t>(h.TableBlockOffset));
        WriteLe32(out + 16, static_cast<uint32_t>(h.EntryTableOffset));
        WriteLe32(out + 20, static_cast<uint32_t>(h.FolderTableOffset));
        if (h.Version >= 4) WriteLe32(out + 24, static_cast<uint32_t>(h.CodePage));
    }
    return bytes;
}

int ArchiveCharSetFromCodePage(uint64_t codePage) {
    switch (codePage) {
        case 932: return CHARSET_SHIFTJIS;
        case 949: return CHARSET_HANGEUL;
        case 950: return CHARSET_BIG5;
        case 936: return CHARSET_GB2312;
        // Other code pages, among them the 0 that versions 1-3 leave in the header, fall back to
        // the default set.
        default: return CHARSET_DEFAULT;
    }
}

// ---- entries and folders --------------------------------------------------------------

void ReadArchiveEntry(const unsigned char* p, int version, ArchiveEntry* out) {
    if (version == 6) {
        // The eight members are filled as a run of 64-bit words in stored order, so ArchiveEntry
        // must keep its member order and types; ArchiveFolder is handled the same way below.
        uint64_t* f = &out->NameOffset;
        for (int i = 0; i < 8; i++) f[i] = ReadLe64(p + 8 * i);
        return;
    }
    out->NameOffset = ReadLe32(p);
    out->Attributes = ReadLe32(p + 4);
    out->CreationTime = ReadLe64(p + 8);
    out->LastAccessTime = ReadLe64(p + 16);
    out->LastWriteTime = ReadLe64(p + 24);
    out->DataOffset = ReadLe32(p + 32);
    out->UnpackedSize = ReadLe32(p + 36);
    // A version 1 entry ends at byte 40, where the next one may begin, so its packed size is not
    // read but taken as uncompressed.
    uint32_t packed = version == 1 ? 0xFFFFFFFFu : ReadLe32(p + 40);
    // All ones in 32 bits is widened to all ones in 64, so that callers compare with kArchiveNone
    // whatever the version.
    out->PackedSize = packed == 0xFFFFFFFFu ? kArchiveNone : packed;
}

void WriteArchiveEntry(const ArchiveEntry& e, int version, unsigned char* out) {
    if (version == 6) {
        const uint64_t* f = &e.NameOffset;
        for (int i = 0; i < 8; i++) WriteLe64(out + 8 * i, f[i]);
        return;
    }
    WriteLe32(out, static_cast<uint32_t>(e.NameOffset));
    WriteLe32(out + 4, static_cast<uint32_t>(e.Attributes));
    WriteLe64(out + 8, e.CreationTime);
    WriteLe64(out + 16, e.LastAccessTime);
    WriteLe64(out + 24, e.LastWriteTime);
    WriteLe32(out + 32, static_cast<uint32_t>(e.DataOffset));
    WriteLe32(out + 36, static_cast<uint32_t>(e.UnpackedSize));
    // The reverse of the widening on reading. Version 1 has no such field, and writing it would
    // run 4 bytes past its 40-byte entry.
    if (version != 1) WriteLe32(out + 40, e.PackedSize == kArchiveNone ? 0xFFFFFFFFu : static_cast<uint32_t>(e.PackedSize));
}

void ReadArchiveFolder(const unsigned char* p, int version, ArchiveFolder* out) {
    uint64_t* f = &out->SelfOffset;
    for (int i = 0; i < 4; i++) {
        if (version == 6) {
            f[i] = ReadLe64(p + 8 * i);
        } else {
            uint32_t v = ReadLe32(p + 4 * i);
            // Without this the root's 32-bit parent mark would read as the plain offset 0xFFFFFFFF
            // and no longer equal kArchiveNone.
            f[i] = v == 0xFFFFFFFFu ? kArchiveNone : v;
        }
    }
}

void WriteArchiveFolder(const ArchiveFolder& folder, int version, unsigned char* out) {
    const uint64_t* f = &folder.SelfOffset;
    for (int i = 0; i < 4; i++) {
        if (version == 6)
            WriteLe64(out + 8 * i, f[i]);
        else
            WriteLe32(out + 4 * i, f[i] == kArchiveNone ? 0xFFFFFFFFu : static_cast<uint32_t>(f[i]));
    }
}

// ---- names ----------------------------------------------------------------------------

int BuildNameKey(const char* name, int charset, NameKey* out) {
    int n = 0;
    uint16_t sum = 0;
    while (name[n] && !IsSeparator(name[n])) {
        auto b = static_cast<unsigned char>(name[n]);
        // A lead byte right before the end of the string is taken as a single byte, so the
        // terminating zero is not stepped over.
        if (IsLeadByte(b, charset) && name[n + 1]) {
            // The limits here and below keep n at 1023 or less, which leaves room for at least one
            // zero of padding: 1023 / 4 + 1 is 256 units, exactly the 1024 bytes of FoldedName.
            if (n + 2 >= kArchiveFoldedBytes) return -1;
            out->FoldedName[n] = b;
            out->FoldedName[n + 1] = static_cast<unsigned char>(name[n + 1]);
            // The second byte is stored and summed as it is. It can fall in the range a-z, and
            // folding it would turn it into another character.
            sum = static_cast<uint16_t>(sum + b + static_cast<unsigned char>(name[n + 1]));
            n += 2;
            continue;
        }
        if (n + 1 >= kArchiveFoldedBytes) return -1;
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
        out->FoldedName[n] = b;
        sum = static_cast<uint16_t>(sum + b);
        n += 1;
    }
    // The + 1 gives at least one zero byte even when n is a multiple of 4. PLAYER.BMP, 10 bytes,
    // takes 3 units with 2 zeros; a name of 8 bytes also takes 3, with 4 zeros; an empty name
    // takes one unit of zeros.
    int units = n / 4 + 1;
    std::memset(out->FoldedName + n, 0, static_cast<size_t>(units * 4 - n));
    out->UnitCount = static_cast<uint16_t>(units);
    out->CharSum = sum;
    return n;
}

int GetArchiveName(const unsigned char* table, uint64_t tableBytes, uint64_t nameOffset, ArchiveNameView* out) {
    // The first test keeps tableBytes - 4 from wrapping below zero. The offset is compared with
    // the difference instead of being added to, so a huge offset cannot wrap either.
    if (tableBytes < 4 || nameOffset > tableBytes - 4) return -1;
    const unsigned char* p = table + nameOffset;
    out->UnitCount = ReadLe16(p);
    out->CharSum = ReadLe16(p + 2);
    uint64_t folded = 4ull * out->UnitCount;
    if (folded > tableBytes - 4 - nameOffset) return -1;
    out->FoldedName = p + 4;
    out->WrittenName = reinterpret_cast<const char*>(p + 4 + folded);
    // This is the distance to the end of the table, not the length of the name. It can be 0, and
    // no terminating zero is looked for here, so a reader of WrittenName has to stop at this
    // bound.
    out->WrittenBytes = static_cast<size_t>(tableBytes - 4 - nameOffset - folded);
    return 0;
}

bool ArchiveNameMatches(const ArchiveNameView& name, const NameKey& key) {
    // The unit counts must agree before memcmp runs, since they bound the bytes it reads on both
    // sides. The sum turns away most other names of equal length without touching their bytes.
    return name.UnitCount == key.UnitCount && name.CharSum == key.CharSum &&
           std::memcmp(name.FoldedName, key.FoldedName, 4u * key.UnitCount) == 0;
}

// For a name of 10 bytes with 3 units: 4 + 12 + 10 + 1 = 27.
size_t ArchiveNameEntryBytes(const NameKey& key, size_t nameLength) { return 4 + 4u * key.UnitCount + nameLength + 1; }

// out must hold ArchiveNameEntryBytes(key, nameLength) bytes. The zero is written separately, so
// name itself need not be terminated.
size_t WriteArchiveName(const char* name, size_t nameLength, const NameKey& key, unsigned char* out) {
    WriteLe16(out, key.UnitCount);
    WriteLe16(out + 2, key.CharSum);
    std::memcpy(out + 4, key.FoldedName, 4u * key.UnitCount);
    std::memcpy(out + 4 + 4u * key.UnitCount, name, nameLength);
    out[4 + 4u * key.UnitCount + nameLength] = 0;
    return ArchiveNameEntryBytes(key, nameLength);
}

// ---- compressed blocks ----------------------------------------------------------------

namespace {

// A match of length len from distance bytes back, for an output with at least
// len + 16 bytes of room behind op: whole 8- or 16-byte pieces, which may write up to
// 15 bytes past the match (they are written over by what follows). A distance below 8
// first writes one period bytewise until a multiple of it reaches 8, then copies from
// that multiple back, which repeats the same pattern.
inline void CopyMatchWide(unsigned char* op, size_t distance, size_t len) {
    const unsigned char* from = op - distance;
    if (distance >= 16) {
        // At a distance of 16 or more, each vector loaded was complete before its store, so
        // overlap does no harm. A match of 20 bytes is written as 32, 12 of them past its end.
        StoreWide16(op, LoadWide16(from));
        for (size_t k = 16; k < len; k += 16) StoreWide16(op + k, LoadWide16(from + k));
        return;
    }
    size_t k = 0;
    if (distance < 8) {
        // The smallest multiple of the distance that is at least 8: distance 3 gives 3 * (10 / 3)
        // = 9, distance 5 gives 10, distance 1 gives 8.
        const size_t period = distance * ((8 + distance - 1) / distance);
        for (; k < period && k < len; k++) op[k] = from[k];
        // A short match can end inside the bytewise part; then there is nothing left to copy.
        if (k == len) return;
        distance = period;
        from = op - distance;
    }
    // The distance is now at least 8, so each 8-byte read covers only finished bytes. After a
    // period, k starts at that period and the first read is at op itself, not before it.
    for (; k < len; k += 8) Copy8(op + k, from + k);
}

}  // namespace

int64_t UnpackArchiveBlock(const void* block, size_t blockBytes, void* dest, size_t destBytes) {
    const auto* b = static_cast<const unsigned char*>(block);
    if (!b || blockBytes < static_cast<size_t>(kArchiveBlockHeaderBytes)) return -1;
    uint32_t unpacked = ReadLe32(b);
    uint32_t length = ReadLe32(b + 4);
    unsigned char escape = b[8];
    // The length counts the 9 header bytes too, and may be smaller than blockBytes: bytes behind
    // the block are ignored.
    if (length < static_cast<uint32_t>(kArchiveBlockHeaderBytes) || length > blockBytes) return -1;
    const unsigned char* ip = b + kArchiveBlockHeaderBytes;
    const unsigned char* const iend = b + length;
    // More output than the codes can stand for means a damaged length.
    if (unpacked > static_cast<uint64_t>(iend - ip) * kArchiveBlockMaxRatio) return -1;
    // The codes have not been looked at yet, so a size returned here does not mean that the block
    // will unpack. Callers can use it to size the buffer for a second call.
    if (!dest) return unpacked;
    if (destBytes < unpacked) return -1;

    auto* const out = static_cast<unsigned char*>(dest);
    unsigned char* op = out;
    unsigned char* const oend = out + unpacked;
    const EscapeFinder finder(escape);
    size_t lastDistance = 0;
    for (;;) {
        // A run of literals up to the next escape byte: whole vectors while both sides
        // have room for one, then byte by byte.
        while (iend - ip >= 16 && oend - op >= 16) {
            // The vector is stored before it is searched. When an escape byte is found, the
            // surplus bytes behind op are written over by what follows, and the loop condition has
            // made sure they are inside the output.
            const Wide16 v = LoadWide16(ip);
            StoreWide16(op, v);
            const unsigned hit = finder.Find(v);
            if (hit < 16) {
                ip += hit;
                op += hit;
                goto escaped;
            }
            ip += 16;
            op += 16;
        }
        // Also finishes runs that the vector loop left with fewer than 16 bytes on either side, so
        // both ends are tested for each byte.
        while (ip < iend && *ip != escape) {
            if (op == oend) return -1;
            *op++ = *ip++;
        }
    escaped:
        // The block may end only here, between codes; an escape byte with nothing behind it is
        // damage.
        if (ip == iend) break;
        if (++ip == iend) return -1;
        unsigned char m = *ip++;
        // A doubled escape byte stands for one literal of that value.
        if (m == escape) {
            if (op == oend) return -1;
            *op++ = escape;
            continue;
        }
        // The escape value itself is taken by the literal above, so codes from it upward are
        // stored one higher. With escape 0x20, a stored 0x25 is code 0x24: length 4 + 4 = 8, a
        // length byte follows, and kind 0 means one distance byte. With 1 and 0x0F behind it, the
        // match is 8 + 32 = 40 bytes from 16 back.
        m = static_cast<unsigned char>(m - (m > escape));  // no branch: the comparison is data
        size_t len = ((m >> 3) & 0x1F) + 4;
        size_t distance;
        const int kind = m & 3;
        if (iend - ip >= 8) {
            // Room for the longest tail (a length byte and three distance bytes) and a
            // whole word more: the fields are taken without a branch per form.
            static const uint32_t kDistanceMask[4] = {0xFF, 0xFFFF, 0xFFFFFF, 0};
            static const unsigned char kDistanceBytes[4] = {1, 2, 3, 0};
            const size_t extra = (m >> 2) & 1;
            // 0 - extra is all ones or zero, so the byte read counts only when the code has a
            // length byte. The byte is there to be read either way, as at least 8 remain.
            len += (static_cast<size_t>(ip[0]) << 5) & (0 - extra);
            ip += extra;
            const uint32_t raw = ReadLe32(ip) & kDistanceMask[kind];
            ip += kDistanceBytes[kind];
            // Distances are stored less one, so 0 means the byte just before. Kind 3 has no
            // distance bytes and takes that of the match before.
            distance = kind == 3 ? lastDistance : static_cast<size_t>(raw) + 1;
        } else {
            if (m & 4) {
                // Near the end of the input each field is tested before it is read; the results
                // are the same as in the wide form.
                if (ip == iend) return -1;
                len += static_cast<size_t>(*ip++) << 5;
            }
            if (kind == 3) {
                distance = lastDistance;
            } else {
                if (iend - ip < kind + 1) return -1;
                distance = ip[0];
                if (kind >= 1) distance |= static_cast<size_t>(ip[1]) << 8;
                if (kind == 2) distance |= static_cast<size_t>(ip[2]) << 16;
                ip += kind + 1;
                distance += 1;
            }
        }
        // A repeat before any distance was given has distance 0, refused here with
        // the ones that reach before the start.
        lastDistance = distance;
        // Distance 0 wraps to the largest size_t when 1 is taken off, so one comparison refuses it
        // together with the distances that are too long. A distance equal to the bytes written so
        // far is allowed and starts at the first of them.
        if (distance - 1 >= static_cast<size_t>(op - out)) return -1;
        if (len > static_cast<size_t>(oend - op)) return -1;
        // CopyMatchWide may write up to 15 bytes past the match, so it is used only when 16 or
        // more output bytes remain behind it.
        if (static_cast<size_t>(oend - op) - len >= 16) {
            CopyMatchWide(op, distance, len);
        } else {
            // Near the end of the output: byte by byte, so that nothing is written past it.
            const unsigned char* from = op - distance;
            // The copy must run forward: with distance 1 each byte read is the one just written,
            // which repeats it over the whole match.
            for (size_t k = 0; k < len; k++) op[k] = from[k];
        }
        op += len;
    }
    // Codes that end early leave op short of oend and count as damage. After a failure dest may
    // already hold part of the output.
    return op == oend ? static_cast<int64_t>(unpacked) : -1;
}

}  // namespace Korin

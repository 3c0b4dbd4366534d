// KraCompress.cpp - the packer's encoder for compressed blocks: LZ77 over the whole
// input with hash chains and lazy matching, one escape byte chosen as the least
// frequent byte value.
//
// A match is written as the escape byte, a match code (length bits 7-3, a flag for a
// second length byte in bit 2, the count of distance bytes less one in bits 1-0, or 3
// to repeat the previous match's distance; a code at or above the escape byte is
// written one higher), the optional length byte and up to three distance bytes. Code
// 0xFF (a long repeat whose length ends in 31) has no written form, since raising it
// would need 0x100: such a repeat is made one byte shorter.
//
// Choices are made by what they save against literals (their length less the bytes
// they take), so that a short match with a near or repeated distance can beat a longer
// one from far away, and a match is put off by one byte when the next position saves
// more.
#include "KraPack.h"

#include "KrArchive_Format.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace KrPack {

namespace {

constexpr uint32_t kMinMatch = 4;
constexpr uint32_t kMaxMatch = 8195;
constexpr uint32_t kMaxDistance = 1u << 24;
constexpr int kMaxHashBits = 17;
constexpr int kMaxChain = 48;
constexpr int kLazyChain = 12;        // the second look, when the first match is already good
constexpr uint32_t kGoodLength = 16;
constexpr uint32_t kNiceLength = 256;  // a match this long is taken without looking further
constexpr uint32_t kNone = 0xFFFFFFFFu;

inline uint32_t Load32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A table about twice the input's size, so that small files do not clear (and, on a
// fresh heap, fault in) a large one.
inline int HashBitsFor(uint32_t n) {
    int bits = 10;
    while (bits < kMaxHashBits && (1u << bits) < 2 * n) bits++;
    return bits;
}

// Bytes a and b have in common from the start, up to limit, a machine word at a time.
inline uint32_t CommonLength(const unsigned char* a, const unsigned char* b, uint32_t limit) {
    using Word = uintptr_t;
    uint32_t n = 0;
    while (n + sizeof(Word) <= limit) {
        Word x, y;
        std::memcpy(&x, a + n, sizeof x);
        std::memcpy(&y, b + n, sizeof y);
        if (const Word d = x ^ y) {
            const int zeros = sizeof(Word) == 8 ? __builtin_ctzll(static_cast<unsigned long long>(d))
                                                : __builtin_ctz(static_cast<unsigned>(d));
            return n + static_cast<uint32_t>(zeros) / 8;
        }
        n += sizeof(Word);
    }
    while (n < limit && a[n] == b[n]) n++;
    return n;
}

inline uint32_t DistanceBytes(uint32_t distance) {
    const uint32_t v = distance - 1;
    return v < 0x100 ? 1 : v < 0x10000 ? 2 : 3;
}

inline uint32_t LengthBytes(uint32_t length) { return length - 4 >= 32 ? 1 : 0; }

struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
    bool repeat = false;
    int saving = 0;  // length less the bytes the match takes
};

// The repeat form cannot stand for a long match whose length ends in 31 (see above).
inline uint32_t RepeatLength(uint32_t length) {
    const uint32_t lv = length - 4;
    return lv >= 32 && (lv & 31) == 31 ? length - 1 : length;
}

inline int SavingOf(uint32_t length, uint32_t distance, bool repeat) {
    const uint32_t cost = 2 + LengthBytes(length) + (repeat ? 0 : DistanceBytes(distance));
    return static_cast<int>(length) - static_cast<int>(cost);
}

class Encoder {
public:
    // The tables are the calling thread's, kept from one block to the next: a packer
    // compresses many files, and fresh pages for every one cost more than clearing.
    Encoder(const unsigned char* data, uint32_t n)
        : data_(data), n_(n), shift_(32 - HashBitsFor(n)), head_(Tables().head), prev_(Tables().prev) {
        head_.assign(static_cast<size_t>(1) << (32 - shift_), kNone);
        prev_.assign(n, kNone);
    }

    void Insert(uint32_t i) {
        if (i + kMinMatch > n_ || i < inserted_) return;
        const uint32_t h = (Load32(data_ + i) * 2654435761u) >> shift_;
        prev_[i] = head_[h];
        head_[h] = i;
        inserted_ = i + 1;
    }

    // The match at i that saves most: the repeat of lastDistance or one from the hash
    // chain (i must be inserted already).
    Match Best(uint32_t i, uint32_t lastDistance, int maxChain = kMaxChain) const {
        Match best;
        if (i + kMinMatch > n_) return best;
        const uint32_t limit = n_ - i < kMaxMatch ? n_ - i : kMaxMatch;
        const unsigned char* here = data_ + i;
        if (lastDistance && lastDistance <= i) {
            uint32_t length = CommonLength(here - lastDistance, here, limit);
            if (length >= kMinMatch) {
                length = RepeatLength(length);
                best = Match{length, lastDistance, true, SavingOf(length, lastDistance, true)};
                if (length >= kNiceLength) return best;
            }
        }
        const uint32_t first = Load32(here);
        uint32_t candidate = prev_[i];
        for (int chain = 0; candidate != kNone && chain < maxChain; chain++, candidate = prev_[candidate]) {
            const uint32_t distance = i - candidate;
            if (distance > kMaxDistance) break;
            const unsigned char* there = data_ + candidate;
            // Only a longer match can save more than the best one so far.
            const uint32_t probe = best.length < limit ? best.length : limit - 1;
            if (there[probe] != here[probe] || Load32(there) != first) continue;
            const uint32_t length = CommonLength(there, here, limit);
            if (length < kMinMatch) continue;
            const int saving = SavingOf(length, distance, false);
            if (saving > best.saving) {
                best = Match{length, distance, false, saving};
                if (length >= kNiceLength) break;
            }
        }
        return best;
    }

private:
    const unsigned char* data_;
    struct ChainTables {
        std::vector<uint32_t> head, prev;
    };
    static ChainTables& Tables() {
        thread_local ChainTables tables;
        return tables;
    }

    uint32_t n_;
    int shift_;
    std::vector<uint32_t>& head_;
    std::vector<uint32_t>& prev_;
    uint32_t inserted_ = 0;
};

void PutMatch(std::string& out, unsigned char escape, const Match& m) {
    const uint32_t lv = m.length - 4;
    const uint32_t dk = m.repeat ? 3 : DistanceBytes(m.distance) - 1;
    const unsigned code = ((lv & 31) << 3) | (lv >= 32 ? 4u : 0u) | dk;
    out.push_back(static_cast<char>(escape));
    out.push_back(static_cast<char>(code >= escape ? code + 1 : code));
    if (lv >= 32) out.push_back(static_cast<char>(lv >> 5));
    if (m.repeat) return;
    const uint32_t dv = m.distance - 1;
    out.push_back(static_cast<char>(dv & 0xFF));
    if (dk >= 1) out.push_back(static_cast<char>((dv >> 8) & 0xFF));
    if (dk == 2) out.push_back(static_cast<char>((dv >> 16) & 0xFF));
}

}  // namespace

std::string CompressBlock(const std::string& input) {
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    const uint32_t n = static_cast<uint32_t>(input.size());

    size_t counts[256] = {};
    for (uint32_t i = 0; i < n; i++) counts[data[i]]++;
    unsigned char escape = 0;
    for (int b = 1; b < 256; b++)
        if (counts[b] < counts[escape]) escape = static_cast<unsigned char>(b);

    std::string out(Korin::kArchiveBlockHeaderBytes, '\0');
    out.reserve(n / 2 + 64);
    Encoder enc(data, n);
    auto literal = [&](uint32_t i) {
        out.push_back(static_cast<char>(data[i]));
        if (data[i] == escape) out.push_back(static_cast<char>(escape));
    };

    uint32_t lastDistance = 0;
    uint32_t i = 0;
    enc.Insert(0);
    Match pending = enc.Best(0, lastDistance);
    while (i < n) {
        if (pending.saving <= 0) {
            literal(i);
            i++;
            enc.Insert(i);
            pending = enc.Best(i, lastDistance);
            continue;
        }
        // One byte later may save more: then this byte goes out as a literal.
        if (pending.length < kNiceLength && i + 1 < n) {
            enc.Insert(i + 1);
            const Match next = enc.Best(i + 1, lastDistance, pending.length >= kGoodLength ? kLazyChain : kMaxChain);
            if (next.saving > pending.saving) {
                literal(i);
                i++;
                pending = next;
                continue;
            }
        }
        PutMatch(out, escape, pending);
        lastDistance = pending.distance;
        const uint32_t end = i + pending.length;
        for (uint32_t k = i + 1; k < end; k++) enc.Insert(k);
        i = end;
        if (i < n) {
            enc.Insert(i);
            pending = enc.Best(i, lastDistance);
        }
    }

    auto* h = reinterpret_cast<unsigned char*>(&out[0]);
    Korin::WriteLe32(h, n);
    Korin::WriteLe32(h + 4, static_cast<uint32_t>(out.size()));
    h[8] = escape;
    return out;
}

}  // namespace KrPack

// KraCompress.cpp - the packer's encoder for compressed blocks: LZ77 over the whole
// input with hash chains, one escape byte chosen as the least frequent byte value.
//
// A match is written as the escape byte, a match code (length bits 7-3, a flag for a
// second length byte in bit 2, the count of distance bytes less one in bits 1-0; a
// code at or above the escape byte is written one higher), the optional length byte
// and one to three distance bytes. The "repeat the last distance" form is never
// written, so no code ever reaches 0xFF before it is raised.
#include "KraPack.h"

#include "KrArchive_Format.h"

#include <cstring>

namespace KrPack {

namespace {

constexpr size_t kMinMatch = 4;
constexpr size_t kMaxMatch = 8195;
constexpr size_t kMaxDistance = 1u << 24;
constexpr int kHashBits = 16;
constexpr int kMaxChain = 96;

uint32_t HashAt(const unsigned char* p) {
    uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
                 (static_cast<uint32_t>(p[3]) << 24);
    return (v * 2654435761u) >> (32 - kHashBits);
}

size_t DistanceBytes(size_t distance) {
    size_t v = distance - 1;
    return v < 0x100 ? 1 : v < 0x10000 ? 2 : 3;
}

size_t MatchCost(size_t length, size_t distance) { return 2 + (length - 4 >= 32 ? 1 : 0) + DistanceBytes(distance); }

}  // namespace

std::string CompressBlock(const std::string& input) {
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    const size_t n = input.size();

    size_t counts[256] = {};
    for (size_t i = 0; i < n; i++) counts[data[i]]++;
    unsigned char escape = 0;
    for (int b = 1; b < 256; b++)
        if (counts[b] < counts[escape]) escape = static_cast<unsigned char>(b);

    std::string out(Korin::kArchiveBlockHeaderBytes, '\0');
    out.reserve(n / 2 + 64);
    std::vector<int64_t> head(static_cast<size_t>(1) << kHashBits, -1);
    std::vector<int64_t> prev(n, -1);
    auto insert = [&](size_t i) {
        if (i + kMinMatch > n) return;
        uint32_t h = HashAt(data + i);
        prev[i] = head[h];
        head[h] = static_cast<int64_t>(i);
    };

    size_t i = 0;
    while (i < n) {
        size_t bestLength = 0, bestDistance = 0;
        if (i + kMinMatch <= n) {
            size_t limit = n - i < kMaxMatch ? n - i : kMaxMatch;
            int64_t candidate = head[HashAt(data + i)];
            for (int chain = 0; candidate >= 0 && chain < kMaxChain; chain++, candidate = prev[static_cast<size_t>(candidate)]) {
                size_t distance = i - static_cast<size_t>(candidate);
                if (distance > kMaxDistance) break;
                const unsigned char* a = data + candidate;
                const unsigned char* b = data + i;
                if (a[bestLength] != b[bestLength]) continue;
                size_t length = 0;
                while (length < limit && a[length] == b[length]) length++;
                if (length > bestLength ||
                    (length == bestLength && DistanceBytes(distance) < DistanceBytes(bestDistance))) {
                    bestLength = length;
                    bestDistance = distance;
                    if (length == limit) break;
                }
            }
        }
        if (bestLength >= kMinMatch && MatchCost(bestLength, bestDistance) < bestLength) {
            size_t lv = bestLength - 4;
            size_t dv = bestDistance - 1;
            size_t dk = DistanceBytes(bestDistance) - 1;
            unsigned code = static_cast<unsigned>(((lv & 31) << 3) | (lv >= 32 ? 4u : 0u) | dk);
            out.push_back(static_cast<char>(escape));
            out.push_back(static_cast<char>(code >= escape ? code + 1 : code));
            if (lv >= 32) out.push_back(static_cast<char>(lv >> 5));
            out.push_back(static_cast<char>(dv & 0xFF));
            if (dk >= 1) out.push_back(static_cast<char>((dv >> 8) & 0xFF));
            if (dk == 2) out.push_back(static_cast<char>((dv >> 16) & 0xFF));
            for (size_t k = 0; k < bestLength; k++) insert(i + k);
            i += bestLength;
            continue;
        }
        out.push_back(static_cast<char>(data[i]));
        if (data[i] == escape) out.push_back(static_cast<char>(escape));
        insert(i);
        i++;
    }

    auto* h = reinterpret_cast<unsigned char*>(&out[0]);
    Korin::WriteLe32(h, static_cast<uint32_t>(n));
    Korin::WriteLe32(h + 4, static_cast<uint32_t>(out.size()));
    h[8] = escape;
    return out;
}

}  // namespace KrPack

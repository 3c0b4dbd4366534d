// KrBaseImageBits.h - small pixel helpers shared by the KrBaseImage* modules (not
// part of the public interface): loading and storing pixels of 1 to 4 bytes, fitting
// a channel value from one bit width to another, and the size checks for new images.
#pragma once

#include "KrBaseImage.h"

#include <cstdint>
#include <cstring>

namespace Korin {

inline uint32_t LoadPixel(const uint8_t* p, int bytes) {
    switch (bytes) {
        case 1: return p[0];
        case 2: return static_cast<uint32_t>(p[0] | (p[1] << 8));
        case 3: return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
        default: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

inline void StorePixel(uint8_t* p, int bytes, uint32_t v) {
    switch (bytes) {
        case 1: p[0] = static_cast<uint8_t>(v); break;
        case 2:
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            break;
        case 3:
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            p[2] = static_cast<uint8_t>(v >> 16);
            break;
        default: std::memcpy(p, &v, 4); break;
    }
}

inline uint32_t PaletteEntryValue(const PaletteEntry& e) {
    return static_cast<uint32_t>(e.Blue) | (static_cast<uint32_t>(e.Green) << 8) |
           (static_cast<uint32_t>(e.Red) << 16) | (static_cast<uint32_t>(e.Alpha) << 24);
}

// An 8-bit format is indexed when its masks describe palette entries (they reach past
// the byte, or there are none); 8-bit formats whose masks lie inside the byte (R3G3B2,
// a single alpha or luminance channel) hold their channels directly.
inline bool IsIndexed(const ColorFormat* f) {
    if (f->Kind != 0 || f->ChannelCount != 0 || f->BytesPerPixel != 1) return false;
    uint32_t all = f->RedMask | f->GreenMask | f->BlueMask | f->AlphaMask;
    return all == 0 || all > 0xFFu;
}

inline uint32_t LowBits(int bits) { return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u); }

// The value of the channel whose mask starts at shift and runs bits wide. Bits of a
// mask beyond that first run are ignored, so the value always fits the width.
inline uint32_t ChannelOf(uint32_t pixel, uint32_t mask, int shift, int bits) {
    return ((pixel & mask) >> shift) & LowBits(bits);
}

// A channel value of s bits at d bits: narrowing drops the low bits; widening by k bits
// is v x 2^k + v x (2^k - 1) / (2^s - 1), which maps the full range onto the full range.
inline uint32_t FitChannel(uint32_t v, int s, int d) {
    if (d == s) return v;
    if (d == 0) return 0;
    if (d < s) return v >> (s - d);
    if (s == 0) return 0;
    int k = d - s;
    uint64_t wide = (static_cast<uint64_t>(v) << k) +
                    static_cast<uint64_t>(v) * ((1ull << k) - 1) / ((1ull << s) - 1);
    return static_cast<uint32_t>(wide);
}

// Bytes per 4 x 4 block of a DXT kind (0 for plain formats).
inline int DxtBlockBytes(int kind) { return kind == COLOR_KIND_DXT1 ? 8 : (kind >= 2 && kind <= 5 ? 16 : 0); }

// Per-channel pixels read and written as floats in 0-1 (R, G, B, A in memory order).
inline void ReadChannels(const ColorFormat* f, const uint8_t* p, float out[4]) {
    out[0] = out[1] = out[2] = out[3] = 1.0f;
    for (int c = 0; c < f->ChannelCount && c < 4; c++) {
        if (f->IsFloat) {
            if (f->ChannelBits == 16) {
                uint16_t h;
                std::memcpy(&h, p + 2 * c, 2);
                out[c] = HalfToFloat(h);
            } else {
                std::memcpy(&out[c], p + 4 * c, 4);
            }
        } else if (f->ChannelBits == 16) {
            uint16_t v;
            std::memcpy(&v, p + 2 * c, 2);
            out[c] = v / 65535.0f;
        } else if (f->ChannelBits == 8) {
            out[c] = p[c] / 255.0f;
        }
    }
}

inline void WriteChannels(const ColorFormat* f, uint8_t* p, const float in[4]) {
    for (int c = 0; c < f->ChannelCount && c < 4; c++) {
        float v = in[c];
        if (f->IsFloat) {
            if (f->ChannelBits == 16) {
                uint16_t h = FloatToHalf(v);
                std::memcpy(p + 2 * c, &h, 2);
            } else {
                std::memcpy(p + 4 * c, &v, 4);
            }
        } else {
            float top = f->ChannelBits == 16 ? 65535.0f : 255.0f;
            float s = v * top + 0.5f;
            if (!(s > 0.0f)) s = 0.0f;
            if (s > top) s = top;
            if (f->ChannelBits == 16) {
                uint16_t w = static_cast<uint16_t>(s);
                std::memcpy(p + 2 * c, &w, 2);
            } else if (f->ChannelBits == 8) {
                p[c] = static_cast<uint8_t>(s);
            }
        }
    }
}

inline int To8Bit(float v) {
    float s = v * 255.0f + 0.5f;
    if (!(s > 0.0f)) return 0;
    return s >= 255.0f ? 255 : static_cast<int>(s);
}

// Largest side and pixel count that CreatePixelImage accepts; the readers check file
// sizes against the same limits before they allocate.
constexpr int kMaxImageSide = 65536;
// Largest block of pixel data: Pitch and data sizes are ints, and offsets into the data
// must stay valid with 32-bit size_t.
constexpr size_t kMaxImageBytes = 0x7FFFFFFF;
// The most pixels the readers can be allowed: every image they make must still convert
// to ARGB8 (4 bytes a pixel) within kMaxImageBytes.
constexpr int64_t kMaxImageReadPixels = static_cast<int64_t>(kMaxImageBytes / 4);

}  // namespace Korin

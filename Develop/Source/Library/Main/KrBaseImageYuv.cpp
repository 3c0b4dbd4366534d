// KrBaseImageYuv.cpp - YUV video frames (4:2:0, 4:2:2 and 4:1:1 layouts) to 32-bit
// pixels by the full-range BT.601 formula in 15-bit fixed point. Used by the movie
// renderer; reads only the frame it is given and writes only the destination rows.
#include "KrBaseImage.h"

#include <cstring>

namespace Korin {

namespace {

inline uint32_t Clamp255(int v) { return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline void Put(uint8_t* d, int y, int u, int v) {
    uint32_t px = YuvToXrgb(y, u, v);
    std::memcpy(d, &px, 4);
}

// Packed 4:2:2 with the byte positions of Y0, U, Y1 and V within each 4-byte pair.
void Packed(const uint8_t* src, int pitch, int width, int height, uint8_t* dest, int destPitch, int y0, int u, int y1,
            int v) {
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
    const ptrdiff_t lumaBytes = static_cast<ptrdiff_t>(sourcePitch) * height;
    switch (layout) {
        case YUV_LAYOUT_YV12:
        case YUV_LAYOUT_NV12: {
            if ((width & 1) || (height & 1)) return -1;
            const bool nv12 = layout == YUV_LAYOUT_NV12;
            const int chromaPitch = nv12 ? sourcePitch : sourcePitch / 2;
            const uint8_t* vPlane = src + lumaBytes;
            const uint8_t* uPlane = vPlane + static_cast<ptrdiff_t>(chromaPitch) * (height / 2);
            for (int j = 0; j < height; j++) {
                const uint8_t* y = src + static_cast<ptrdiff_t>(j) * sourcePitch;
                uint8_t* d = out + static_cast<ptrdiff_t>(j) * destPitch;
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
            if (width & 3) return -1;
            const int chromaPitch = sourcePitch / 2;
            const uint8_t* uv = src + lumaBytes;
            for (int j = 0; j < height; j++) {
                const uint8_t* y = src + static_cast<ptrdiff_t>(j) * sourcePitch;
                const uint8_t* c = uv + static_cast<ptrdiff_t>(j) * chromaPitch;
                uint8_t* d = out + static_cast<ptrdiff_t>(j) * destPitch;
                for (int i = 0; i < width; i++) Put(d + i * 4, y[i], c[(i / 4) * 2], c[(i / 4) * 2 + 1]);
            }
            return 0;
        }
        case YUV_LAYOUT_YUY2:
            if (width & 1) return -1;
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
        default: return -1;
    }
}

}  // namespace Korin

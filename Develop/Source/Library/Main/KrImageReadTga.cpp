// KrImageReadTga.cpp - the TGA reader.
//
// TGA files carry no signature, so the header is checked strictly: true-color and
// color-mapped images (raw or run-length encoded) of 16, 24 or 32 bits, origin fields
// 0, at most 8192 pixels on a side. 16-bit pixels are X1R5G5B5 (the attribute bit is not
// alpha). Rows and columns are rearranged to run top-down and left to right.
#include "KrBaseImageBits.h"
#include "KrImageRead.h"
#include "KrImageReadBits.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

namespace {

constexpr int kTgaMaxSide = 8192;

// The 26-byte TGA 2.0 footer, when it is there and has no extension area.
bool HasFooter(StreamSource* s, int64_t size) {
    if (size < 18 + 26) return false;
    uint8_t f[26];
    if (SourceSeek(s, size - 26, 0) != 0 || !ReadExact(s, f, sizeof f)) return false;
    return std::memcmp(f + 8, "TRUEVISION-XFILE", 16) == 0 && ReadLe32(f) == 0;
}

void Format(int bits, ColorFormat* f) {
    if (bits == 16)
        MakeMaskFormat(f, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0);
    else if (bits == 24)
        MakeRgb24Format(f);
    else
        MakeArgb8Format(f);
}

// Expands run-length packets of valueBytes-sized values into count values. false when
// the data ends first.
bool DecodeRle(const uint8_t* in, size_t size, int valueBytes, uint8_t* out, int64_t count) {
    size_t i = 0;
    int64_t done = 0;
    while (done < count) {
        if (i >= size) return false;
        const uint8_t h = in[i++];
        int64_t n = (h & 0x7F) + 1;
        if (n > count - done) n = count - done;  // packets never write past the image
        if (h & 0x80) {
            if (i + valueBytes > size) return false;
            for (int64_t k = 0; k < n; k++) std::memcpy(out + (done + k) * valueBytes, in + i, valueBytes);
            i += valueBytes;
        } else {
            const size_t bytes = static_cast<size_t>(n) * valueBytes;
            if (i + bytes > size) return false;
            std::memcpy(out + done * valueBytes, in + i, bytes);
            i += bytes;
        }
        done += n;
    }
    return true;
}

}  // namespace

int ReadTgaImage(StreamSource* source, PixelImage* image) {
    const int64_t size = StreamSourceSize(source);
    if (size < 18) return -1;
    const bool footer = HasFooter(source, size);
    const int64_t dataEnd = footer ? size - 26 : size;
    uint8_t h[18];
    if (SourceSeek(source, 0, 0) != 0 || !ReadExact(source, h, sizeof h)) return -1;
    const int idLength = h[0];
    const int cmapType = h[1];
    const int type = h[2];
    const int cmapFirst = ReadLe16(h + 3), cmapLength = ReadLe16(h + 5), cmapBits = h[7];
    const int width = ReadLe16(h + 12), height = ReadLe16(h + 14);
    const int pixelBits = h[16];
    const int descriptor = h[17];
    const bool mapped = type == 1 || type == 9;
    const bool rle = type == 9 || type == 10;
    const int bits = mapped ? cmapBits : pixelBits;

    if (type != 1 && type != 2 && type != 9 && type != 10) return -1;
    if (bits != 16 && bits != 24 && bits != 32) return -1;
    if (ReadLe16(h + 8) != 0 || ReadLe16(h + 10) != 0) return -1;
    if (width < 1 || height < 1 || width > kTgaMaxSide || height > kTgaMaxSide) return -1;
    if (mapped && (cmapType != 1 || pixelBits != 8)) return -1;
    if (!ImageSizeAllowed(width, height)) return -1;

    const int bytes = bits / 8;
    const int storedBytes = mapped ? 1 : bytes;
    int64_t at = 18 + idLength;

    // The color map (also skipped when a true-color file carries one).
    uint8_t table[256 * 4];
    std::memset(table, 0, sizeof table);
    if (cmapType == 1) {
        const int entryBytes = (cmapBits + 7) / 8;
        const int64_t tableBytes = static_cast<int64_t>(cmapLength) * entryBytes;
        if (at + tableBytes > dataEnd) return -1;
        if (mapped) {
            if (SourceSeek(source, at, 0) != 0) return -1;
            uint8_t e[4];
            for (int i = 0; i < cmapLength; i++) {
                if (!ReadExact(source, e, static_cast<size_t>(entryBytes))) return -1;
                const int slot = cmapFirst + i;
                if (slot < 256) std::memcpy(table + slot * bytes, e, static_cast<size_t>(bytes));
            }
        }
        at += tableBytes;
    }

    const int64_t count = static_cast<int64_t>(width) * height;
    const size_t storedSize = static_cast<size_t>(count) * storedBytes;
    auto* stored = static_cast<uint8_t*>(KR_ALLOC(storedSize));
    if (!stored) return -1;
    bool ok;
    if (SourceSeek(source, at, 0) != 0) {
        ok = false;
    } else if (rle) {
        // More packed data than the largest image could need is not read in whole.
        const int64_t most = count * (storedBytes + 1);
        const int64_t available = dataEnd - at < most ? dataEnd - at : most;
        auto* packed = available > 0 ? static_cast<uint8_t*>(KR_ALLOC(static_cast<size_t>(available))) : nullptr;
        ok = packed && ReadExact(source, packed, static_cast<size_t>(available)) &&
             DecodeRle(packed, static_cast<size_t>(available), storedBytes, stored, count);
        KR_FREE(packed);
    } else {
        ok = at + static_cast<int64_t>(storedSize) <= size && ReadExact(source, stored, storedSize);
    }
    if (!ok) {
        KR_FREE(stored);
        return -1;
    }

    ColorFormat f;
    std::memset(&f, 0, sizeof f);
    Format(bits, &f);
    PixelImage out;
    std::memset(&out, 0, sizeof out);
    if (CreatePixelImage(width, height, &f, &out) != 0) {
        KR_FREE(stored);
        return -1;
    }
    out.Pitch = width * bytes;  // packed rows
    const bool flipRows = !(descriptor & 0x20);
    const bool flipColumns = (descriptor & 0x10) != 0;
    for (int y = 0; y < height; y++) {
        const int sy = flipRows ? height - 1 - y : y;
        uint8_t* d = out.Pixels + static_cast<ptrdiff_t>(y) * out.Pitch;
        for (int x = 0; x < width; x++) {
            const int sx = flipColumns ? width - 1 - x : x;
            const uint8_t* s = stored + (static_cast<int64_t>(sy) * width + sx) * storedBytes;
            std::memcpy(d + x * bytes, mapped ? table + s[0] * bytes : s, static_cast<size_t>(bytes));
        }
    }
    KR_FREE(stored);
    *image = out;
    return 0;
}

}  // namespace Korin

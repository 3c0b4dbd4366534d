// KrImageReadBmp.cpp - the BMP reader.
//
// 8-bit, RLE8, RLE4 and 4-bit files become palette images, 24-bit files RGB24 and
// 32-bit files ARGB8 (XRGB8 with the alpha check on and no alpha in the file). The other
// layouts (1 and 2 bits, 16-bit BI_RGB, bit fields) are decoded here into RGB24 by
// DecodeDibToRgb24; only compressions that this code does not know go to the platform.
// Info headers of every size are read (OS/2 core, BITMAPINFOHEADER, V4, V5): the color
// table lies behind the header whatever its size.
#include "KrBaseImageBits.h"
#include "KrImageDib.h"
#include "KrImageRead.h"
#include "KrImageReadBits.h"
#include "KrLog.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

namespace {

constexpr uint32_t kMaxInfoHeader = 1024;

struct BmpFile {
    K_BITMAPINFO info;  // header, then the palette or the three masks
    int paletteCount;
    uint32_t masks[3];
    uint8_t* data;  // everything from the pixel offset to the end of the file
    size_t dataSize;
};

// Reads the headers, the color table or masks and the pixel data. false: not a BMP
// this reader can take, or the file ends early.
bool ReadBmpFile(StreamSource* s, BmpFile* bmp) {
    std::memset(bmp, 0, sizeof *bmp);
    const int64_t size = StreamSourceSize(s);
    uint8_t fh[14];
    if (size < 14 + 12 || !ReadExact(s, fh, sizeof fh) || fh[0] != 'B' || fh[1] != 'M') return false;
    const uint32_t offBits = ReadLe32(fh + 10);

    uint8_t hdr[124];
    std::memset(hdr, 0, sizeof hdr);
    if (!ReadExact(s, hdr, 4)) return false;
    const uint32_t infoSize = ReadLe32(hdr);
    if (infoSize < 12 || infoSize > kMaxInfoHeader) return false;
    const uint32_t stored = infoSize < sizeof hdr ? infoSize : static_cast<uint32_t>(sizeof hdr);
    if (!ReadExact(s, hdr + 4, stored - 4)) return false;

    K_BITMAPINFOHEADER& h = bmp->info.bmiHeader;
    int entryBytes = 4;
    if (infoSize == 12) {  // OS/2 core header: 16-bit sizes, 3-byte palette entries
        h.biWidth = ReadLe16(hdr + 4);
        h.biHeight = ReadLe16(hdr + 6);
        h.biPlanes = ReadLe16(hdr + 8);
        h.biBitCount = ReadLe16(hdr + 10);
        entryBytes = 3;
    } else {
        h.biWidth = static_cast<int32_t>(ReadLe32(hdr + 4));
        h.biHeight = static_cast<int32_t>(ReadLe32(hdr + 8));
        h.biPlanes = ReadLe16(hdr + 12);
        h.biBitCount = ReadLe16(hdr + 14);
        h.biCompression = ReadLe32(hdr + 16);
        h.biSizeImage = ReadLe32(hdr + 20);
        h.biClrUsed = ReadLe32(hdr + 32);
    }
    h.biSize = sizeof(K_BITMAPINFOHEADER);
    const int depth = h.biBitCount;
    int64_t tableAt = 14 + static_cast<int64_t>(infoSize);

    if (h.biCompression == K_BI_BITFIELDS || h.biCompression == K_BI_ALPHABITFIELDS) {
        if (infoSize >= 52) {
            for (int i = 0; i < 3; i++) bmp->masks[i] = ReadLe32(hdr + 40 + 4 * i);
        } else {
            uint8_t m[12];
            if (!ReadExact(s, m, sizeof m)) return false;
            for (int i = 0; i < 3; i++) bmp->masks[i] = ReadLe32(m + 4 * i);
            tableAt += h.biCompression == K_BI_ALPHABITFIELDS ? 16 : 12;
        }
        std::memcpy(bmp->info.bmiColors, bmp->masks, sizeof bmp->masks);
    }

    if (depth >= 1 && depth <= 8) {
        // A shorter table (biClrUsed) is common; entries the file lacks stay black.
        const uint32_t full = 1u << depth;
        const uint32_t count = h.biClrUsed && h.biClrUsed < full ? h.biClrUsed : full;
        const int64_t room = (size - tableAt) / entryBytes;
        const int64_t take = room < 0 ? 0 : (room < count ? room : count);
        if (SourceSeek(s, tableAt, 0) != 0) return false;
        uint8_t e[4];
        for (int64_t i = 0; i < take; i++) {
            if (!ReadExact(s, e, static_cast<size_t>(entryBytes))) return false;
            bmp->info.bmiColors[i] = K_RGBQUAD{e[0], e[1], e[2], 0};
        }
        bmp->paletteCount = static_cast<int>(full);
        h.biClrUsed = count;
    }

    // Pixels start at bfOffBits; an offset inside the headers is taken as "right behind them".
    int64_t dataAt = offBits;
    if (dataAt < 14 + static_cast<int64_t>(infoSize)) dataAt = tableAt;
    if (dataAt > size || size - dataAt > static_cast<int64_t>(kMaxImageBytes)) return false;
    bmp->dataSize = static_cast<size_t>(size - dataAt);
    if (SourceSeek(s, dataAt, 0) != 0) return false;
    bmp->data = static_cast<uint8_t*>(KR_ALLOC(bmp->dataSize ? bmp->dataSize : 1));
    if (!bmp->data) return false;
    if (!ReadExact(s, bmp->data, bmp->dataSize)) {
        KR_FREE(bmp->data);
        bmp->data = nullptr;
        return false;
    }
    return true;
}

void PaletteFormat(const BmpFile& bmp, int entries, ColorFormat* f) {
    std::memset(f, 0, sizeof *f);
    MakePaletteFormat(f);
    for (int i = 0; i < entries && i < 256; i++) {
        const K_RGBQUAD& q = bmp.info.bmiColors[i];
        f->Palette[i] = PaletteEntry{q.rgbBlue, q.rgbGreen, q.rgbRed, 0};
    }
}

// Swaps rows so that a bottom-up block reads top-down.
void FlipRows(uint8_t* p, int64_t row, int height) {
    uint8_t tmp[256];
    for (int a = 0, b = height - 1; a < b; a++, b--) {
        uint8_t* ra = p + a * row;
        uint8_t* rb = p + b * row;
        for (int64_t done = 0; done < row;) {
            size_t n = static_cast<size_t>(row - done < 256 ? row - done : 256);
            std::memcpy(tmp, ra + done, n);
            std::memcpy(ra + done, rb + done, n);
            std::memcpy(rb + done, tmp, n);
            done += static_cast<int64_t>(n);
        }
    }
}

}  // namespace

int ReadBmpImage(StreamSource* source, PixelImage* image) {
    BmpFile bmp;
    if (!ReadBmpFile(source, &bmp)) return -1;
    const K_BITMAPINFOHEADER& h = bmp.info.bmiHeader;
    const int64_t width = h.biWidth;
    const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
    const bool bottomUp = h.biHeight > 0;
    const int depth = h.biBitCount;
    const uint32_t comp = h.biCompression;
    auto fail = [&]() {
        KR_FREE(bmp.data);
        std::memset(image, 0, sizeof *image);
        return -1;
    };
    if (!ImageSizeAllowed(width, height)) return fail();
    const int w = static_cast<int>(width), hh = static_cast<int>(height);

    if ((comp == K_BI_RLE8 && depth == 8) || (comp == K_BI_RLE4 && depth == 4)) {
        ColorFormat f;
        PaletteFormat(bmp, depth == 8 ? 256 : 16, &f);
        if (CreatePixelImage(w, hh, &f, image) != 0) return fail();
        std::memset(image->Pixels, 0, static_cast<size_t>(image->Pitch) * hh);
        DecodeBmpRle(bmp.data, bmp.dataSize, comp == K_BI_RLE4, w, hh, bottomUp, image->Pixels, image->Pitch);
        KR_FREE(bmp.data);
        return 0;
    }

    const int64_t row = DibRowBytes(width, depth);
    if (comp == K_BI_RGB && (depth == 4 || depth == 8 || depth == 24 || depth == 32)) {
        if (row * height > static_cast<int64_t>(bmp.dataSize)) return fail();
        if (depth == 4) {
            ColorFormat f;
            PaletteFormat(bmp, 16, &f);
            if (CreatePixelImage(w, hh, &f, image) != 0) return fail();
            for (int y = 0; y < hh; y++) {
                const uint8_t* s = bmp.data + (bottomUp ? hh - 1 - y : y) * row;
                uint8_t* d = image->Pixels + static_cast<ptrdiff_t>(y) * image->Pitch;
                for (int x = 0; x < w; x++) d[x] = (x & 1) ? (s[x / 2] & 15) : (s[x / 2] >> 4);
            }
            KR_FREE(bmp.data);
            return 0;
        }
        // The rows as read become the pixels.
        if (bottomUp) FlipRows(bmp.data, row, hh);
        ColorFormat f;
        if (depth == 8) {
            PaletteFormat(bmp, 256, &f);
        } else if (depth == 24) {
            MakeRgb24Format(&f);
        } else {
            MakeArgb8Format(&f);
            if (CheckBmpAlpha) {
                bool anyAlpha = false;
                for (int y = 0; y < hh && !anyAlpha; y++)
                    for (int x = 0; x < w; x++)
                        if (bmp.data[y * row + x * 4 + 3]) {
                            anyAlpha = true;
                            break;
                        }
                if (!anyAlpha) MakeXrgb8Format(&f);
            }
        }
        image->Format = f;
        image->Width = w;
        image->Height = hh;
        image->Pitch = static_cast<int32_t>(row);
        image->Pixels = bmp.data;
        return 0;
    }

    if (DibLayoutKnown(comp, depth)) {
        int result = DecodeDibToRgb24(&h, bmp.masks, bmp.info.bmiColors, bmp.paletteCount, bmp.data, bmp.dataSize,
                                      image);
        KR_FREE(bmp.data);
        if (result != 0) {
            std::memset(image, 0, sizeof *image);
            return -1;
        }
        return 0;
    }
    // A compression only the platform knows; it needs the whole data to be present.
    if (h.biSizeImage > bmp.dataSize) return fail();
    int result = ImageDib().DibToRgb24(&bmp.info, bmp.data, image);
    KR_FREE(bmp.data);
    if (result != 0) {
        std::memset(image, 0, sizeof *image);
        return -1;
    }
    return 0;
}

}  // namespace Korin

// KrImageDib.cpp - DIB pixels to and from PixelImages, and the decoding of the DIB
// layouts that the BMP reader turns into 24-bit images (1-, 2-, 4- and 8-bit palettes,
// RLE, 16/24/32-bit BI_RGB and bit fields).
//
// Platform-neutral: DIBs that this code does not know go to the platform's DIB drawing
// through the ImageDibBackend table (KrImageDib.h).
#include "KrImageDib.h"

#include "KrBaseImageBits.h"
#include "KrImageRead.h"
#include "KrImageReadBits.h"
#include "KrLog.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

namespace {
// Overrides the platform's DIB drawing while it is not null; ImageDib() checks it on each call.
const ImageDibBackend* g_testDib = nullptr;
}  // namespace

// Keeps the pointer, not a copy, so the table must outlive its use; null brings the platform's
// table back.
void SetImageDibBackendForTest(const ImageDibBackend* table) { g_testDib = table; }

const ImageDibBackend& ImageDib() { return g_testDib ? *g_testDib : *PlatformImageDibBackend(); }

namespace {

struct MaskChannel {
    uint32_t mask;
    int shift;
    int bits;
};

// Finds the lowest set bit, then counts the unbroken run of ones above it: 0x03E0 gives shift 5,
// bits 5. A zero mask returns early, since the search for a set bit would otherwise have no end.
// The test against 32 keeps the shift count valid for a mask that reaches bit 31.
MaskChannel Channel(uint32_t mask) {
    MaskChannel c{mask, 0, 0};
    if (!mask) return c;
    while (!(mask & (1u << c.shift))) c.shift++;
    while (c.shift + c.bits < 32 && (mask & (1u << (c.shift + c.bits)))) c.bits++;
    return c;
}

uint8_t To8(const MaskChannel& c, uint32_t pixel) {
    // An absent channel reads as 0 and never reaches FitChannel with a width of zero bits.
    if (!c.bits) return 0;
    return static_cast<uint8_t>(FitChannel(ChannelOf(pixel, c.mask, c.shift, c.bits), c.bits, 8));
}

bool AllocRgb24(int width, int height, PixelImage* out) {
    ColorFormat f;
    MakeRgb24Format(&f);
    if (CreatePixelImage(width, height, &f, out) != 0) {
        LogWrite("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
        return false;
    }
    return true;
}

}  // namespace

// Writes palette indices, one byte per pixel, as top-down rows even when the file runs bottom-up.
// Pixels the stream skips or never reaches are left untouched, so the caller supplies a buffer
// that is already cleared.
void DecodeBmpRle(const uint8_t* data, size_t size, bool rle4, int width, int height, bool bottomUp, uint8_t* out,
                  ptrdiff_t pitch) {
    int64_t x = 0, y = 0;  // y counts rows in file order
    // x advances even when the pixel is dropped, so later codes keep their position. With height 4
    // and bottomUp, file row 0 lands in output row 3.
    auto put = [&](uint8_t v) {
        if (x >= 0 && x < width && y < height) out[(bottomUp ? height - 1 - y : y) * pitch + x] = v;
        x++;
    };
    size_t i = 0;
    // Every code takes two bytes. Testing i + 1 < size also holds for size 0, where size - 1 would
    // wrap round.
    while (i + 1 < size && y < height) {
        const uint8_t n = data[i], v = data[i + 1];
        i += 2;
        if (n > 0) {
            const int64_t start = x;
            // A 4-bit run alternates the two halves of its byte, high half first: n = 3 with 0x2A
            // gives 2, 10, 2.
            for (int k = 0; k < n && x < width; k++) put(rle4 ? ((k & 1) ? (v & 15) : (v >> 4)) : v);
            x = start + n;  // what falls past the row end is dropped
            continue;
        }
        if (v == 0) {  // end of line
            x = 0;
            y++;
            continue;
        }
        if (v == 1) break;  // end of bitmap
        if (v == 2) {       // move right and on by unsigned steps
            if (i + 1 >= size) break;
            // A step may carry x past the row end or y past the last row; put() drops the former
            // and the loop condition ends decoding on the latter.
            x += data[i];
            y += data[i + 1];
            i += 2;
            continue;
        }
        // Two 4-bit pixels share a byte, with an odd count rounded up: 5 pixels take 3 bytes.
        const size_t bytes = rle4 ? (v + 1u) / 2 : v;
        for (int k = 0; k < v; k++) {
            const size_t at = i + (rle4 ? static_cast<size_t>(k / 2) : static_cast<size_t>(k));
            // A run cut short by the end of the data keeps the pixels it had; i then passes size
            // and the outer loop stops.
            if (at >= size) break;
            put(rle4 ? ((k & 1) ? (data[at] & 15) : (data[at] >> 4)) : data[at]);
        }
        i += bytes;
        // Codes are two bytes long, so i was even before the run: three bytes starting at offset 2
        // end at 5, and the next code is at 6.
        if (i & 1) i++;  // absolute runs end on a 16-bit boundary
    }
}

// Decodes into a newly allocated top-down 24-bit image and returns 0 on success. RLE data passes
// through a temporary index buffer, while the other layouts are read row by row straight from
// bits. masks is read only for the bit-field compressions, in the order red, green, blue.
int DecodeDibToRgb24(const K_BITMAPINFOHEADER* h, const uint32_t masks[3], const K_RGBQUAD* palette,
                     int paletteCount, const uint8_t* bits, size_t bitsSize, PixelImage* out) {
    std::memset(out, 0, sizeof *out);
    const int64_t width = h->biWidth;
    // Widened before the negation, because the most negative 32-bit height has no positive 32-bit
    // counterpart.
    const int64_t height = h->biHeight < 0 ? -static_cast<int64_t>(h->biHeight) : h->biHeight;
    if (!ImageSizeAllowed(width, height)) return -1;
    const bool bottomUp = h->biHeight > 0;
    const int depth = h->biBitCount;
    const uint32_t comp = h->biCompression;
    const int w = static_cast<int>(width), hh = static_cast<int>(height);

    // Stores blue, green, red. An index beyond the palette becomes black instead of reading past
    // the table.
    auto entry = [&](unsigned index, uint8_t* dst) {
        if (static_cast<int>(index) < paletteCount) {
            dst[0] = palette[index].rgbBlue;
            dst[1] = palette[index].rgbGreen;
            dst[2] = palette[index].rgbRed;
        } else {
            dst[0] = dst[1] = dst[2] = 0;
        }
    };

    if ((comp == K_BI_RLE8 && depth == 8) || (comp == K_BI_RLE4 && depth == 4)) {
        size_t count = 0;
        auto* indices = CheckedMul(w, hh, &count) && count <= kMaxImageBytes
                            ? static_cast<uint8_t*>(KR_CALLOC(count))
                            : nullptr;
        if (!indices) return LogWrite("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
        // The row flip happens in here, so the palette loop below walks both buffers in the same
        // direction.
        DecodeBmpRle(bits, bitsSize, comp == K_BI_RLE4, w, hh, bottomUp, indices, w);
        if (!AllocRgb24(w, hh, out)) {
            KR_FREE(indices);
            return -1;
        }
        for (int y = 0; y < hh; y++) {
            const uint8_t* s = indices + static_cast<ptrdiff_t>(y) * w;
            uint8_t* d = out->Pixels + static_cast<ptrdiff_t>(y) * out->Pitch;
            for (int x = 0; x < w; x++) entry(s[x], d + x * 3);
        }
        KR_FREE(indices);
        return 0;
    }

    const bool fields = comp == K_BI_BITFIELDS || comp == K_BI_ALPHABITFIELDS;
    if (comp != K_BI_RGB && !fields) return -1;
    if (comp == K_BI_RGB && depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 24 &&
        depth != 32)
        return -1;
    if (fields && depth != 16 && depth != 24 && depth != 32) return -1;
    const int64_t row = DibRowBytes(width, depth);
    // This one check covers every read in the pixel loop: row includes the padding, so a 24-bit
    // image 3 wide and 2 high needs 2 * 12 = 24 bytes.
    if (row * height > static_cast<int64_t>(bitsSize)) return -1;

    MaskChannel r, g, b;
    if (fields) {
        r = Channel(masks[0]);
        g = Channel(masks[1]);
        b = Channel(masks[2]);
    } else if (depth == 16) {
        // 16-bit pixels without bit fields are 5-5-5, with the top bit unused.
        r = Channel(0x7C00);
        g = Channel(0x03E0);
        b = Channel(0x001F);
    } else {
        r = Channel(0xFF0000);
        g = Channel(0xFF00);
        b = Channel(0xFF);
    }
    if (!AllocRgb24(w, hh, out)) return -1;
    for (int y = 0; y < hh; y++) {
        const uint8_t* s = bits + (bottomUp ? hh - 1 - y : y) * row;
        uint8_t* d = out->Pixels + static_cast<ptrdiff_t>(y) * out->Pitch;
        for (int x = 0; x < w; x++, d += 3) {
            if (depth <= 8) {
                const int perByte = 8 / depth;
                const unsigned byte = s[x / perByte];
                // The leftmost pixel sits in the highest bits. At depth 4, x = 0 gives shift 4 and
                // x = 1 gives shift 0; at depth 1, x = 0 gives shift 7.
                const int shift = 8 - depth * (x % perByte + 1);
                entry((byte >> shift) & ((1u << depth) - 1), d);
                continue;
            }
            const uint32_t p = LoadPixel(s + x * (depth / 8), depth / 8);
            d[0] = To8(b, p);
            d[1] = To8(g, p);
            d[2] = To8(r, p);
        }
    }
    return 0;
}

// Returns 0 when the image keeps the DIB's own pixel layout, 1 when it is a new 24-bit image, and
// -1 on failure. With copy set to 0, a result of 0 means the image borrows bits, which must then
// outlive it; a result of 1 has pixels of its own in either case.
int PixelImageFromDib(const K_BITMAPINFO* info, const void* bits, int copy, PixelImage* imageOut) {
    std::memset(imageOut, 0, sizeof *imageOut);
    if (!info || !bits) return -1;
    const K_BITMAPINFOHEADER& h = info->bmiHeader;
    const int64_t width = h.biWidth;
    const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
    if (!ImageSizeAllowed(width, height)) return -1;
    const int depth = h.biBitCount;
    // With bit fields, the three channel masks stand where the colour table would otherwise begin.
    const uint32_t* masks = reinterpret_cast<const uint32_t*>(info->bmiColors);
    const bool fields = h.biCompression == K_BI_BITFIELDS;
    // Only a top-down DIB already has its rows in image order; a bottom-up one has to be decoded,
    // even at the same depth.
    if (h.biHeight < 0 && (depth == 16 || depth == 24 || depth == 32) && (h.biCompression == K_BI_RGB || fields)) {
        ColorFormat f;
        if (fields)
            MakeMaskFormat(&f, depth, masks[0], masks[1], masks[2], 0, 0, 0, 0);
        else if (depth == 16)
            MakeMaskFormat(&f, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0);
        else if (depth == 24)
            MakeRgb24Format(&f);
        else
            MakeXrgb8Format(&f);
        const int pitch = static_cast<int>(DibRowBytes(width, depth));
        size_t bytes = 0;
        if (!CheckedMul(pitch, height, &bytes) || bytes > kMaxImageBytes) return -1;
        if (copy) {
            if (CreatePixelImage(static_cast<int>(width), static_cast<int>(height), &f, imageOut) != 0) return -1;
            std::memcpy(imageOut->Pixels, bits, bytes);
        } else {
            imageOut->Format = f;
            imageOut->Width = static_cast<int>(width);
            imageOut->Height = static_cast<int>(height);
            imageOut->Pixels = static_cast<uint8_t*>(const_cast<void*>(bits));
        }
        // Both branches hold rows with the DIB's padding, so the pitch has to be the DIB's: 12
        // bytes for three 24-bit pixels, not 9.
        imageOut->Pitch = pitch;
        return 0;
    }
    // Everything else becomes a new 24-bit top-down image.
    const int paletteCount = depth <= 8 ? (h.biClrUsed && h.biClrUsed < (1u << depth) ? static_cast<int>(h.biClrUsed)
                                                                                        : (1 << depth))
                                        : 0;
    // Platform drawing and our own decoder both report success as 1, telling the caller that the
    // layout has changed.
    if (!DibLayoutKnown(h.biCompression, depth)) return ImageDib().DibToRgb24(info, bits, imageOut) == 0 ? 1 : -1;
    size_t size = h.biSizeImage;
    // Uncompressed sizes follow from the dimensions, so biSizeImage is not relied on; the length
    // of RLE data can come only from the header.
    if ((h.biCompression == K_BI_RGB || fields) && !CheckedMul(DibRowBytes(width, depth), height, &size)) return -1;
    return DecodeDibToRgb24(&h, masks, info->bmiColors, paletteCount, static_cast<const uint8_t*>(bits), size,
                            imageOut) == 0
               ? 1
               : -1;
}

// Returns 0 when *bitsOut is the image's own pixel buffer, which the caller must not free, 1 when
// it is a new KR_CALLOC block that passes to the caller, and -1 on failure. infoOut needs room for
// 256 colours when the image has a palette and force24 is 0.
int PixelImageToDib(PixelImage* image, K_BITMAPINFO* infoOut, void** bitsOut, int forceCopy, int force24) {
    *bitsOut = nullptr;
    if (!image->Pixels || image->Width <= 0 || image->Height <= 0) return -1;
    // Comes before the format and pitch are read, since the header and the layout tests below must
    // describe the pixels as this call leaves them.
    if (DecompressToArgb8(image) != 0) return -1;
    std::memset(infoOut, 0, sizeof *infoOut);
    K_BITMAPINFOHEADER& h = infoOut->bmiHeader;
    h.biSize = sizeof(K_BITMAPINFOHEADER);
    h.biWidth = image->Width;
    h.biHeight = -image->Height;  // our rows run top-down
    h.biPlanes = 1;
    h.biCompression = K_BI_RGB;
    const bool indexed = IsPaletteFormat(&image->Format) && !force24;
    h.biBitCount = indexed ? 8 : 24;
    const int64_t row = DibRowBytes(image->Width, h.biBitCount);
    h.biSizeImage = static_cast<uint32_t>(row * image->Height);
    if (indexed) {
        h.biClrUsed = 256;
        for (int i = 0; i < 256; i++) {
            const PaletteEntry& e = image->Format.Palette[i];
            infoOut->bmiColors[i] = K_RGBQUAD{e.Blue, e.Green, e.Red, 0};
        }
    }
    ColorFormat rgb24;
    MakeRgb24Format(&rgb24);
    // Palette indices can be taken as they are; direct colour must match the 24-bit masks too, as
    // three bytes in another channel order need converting.
    const bool sameLayout = indexed || (image->Format.BytesPerPixel == 3 && image->Format.ChannelCount == 0 &&
                                        image->Format.RedMask == rgb24.RedMask &&
                                        image->Format.GreenMask == rgb24.GreenMask &&
                                        image->Format.BlueMask == rgb24.BlueMask);
    // A DIB has no field for its pitch, so the pixels can be shared only if their rows are exactly
    // as long as the header implies.
    if (sameLayout && !forceCopy && image->Pitch == row) {
        *bitsOut = image->Pixels;
        return 0;
    }
    size_t bytes = 0;
    if (!CheckedMul(row, image->Height, &bytes) || bytes > kMaxImageBytes) return -1;
    auto* bits = static_cast<uint8_t*>(KR_CALLOC(bytes));
    if (!bits) return -1;
    if (sameLayout) {
        // Copies the pixels without the padding, as the two pitches may differ: an 8-bit row 5
        // wide copies 5 bytes into a row of 8.
        const size_t rowBytes = static_cast<size_t>(image->Width) * (indexed ? 1 : 3);
        for (int y = 0; y < image->Height; y++)
            std::memcpy(bits + static_cast<ptrdiff_t>(y) * row, image->Pixels + static_cast<ptrdiff_t>(y) * image->Pitch, rowBytes);
    } else {
        RectI r{0, 0, image->Width, image->Height};
        if (ConvertPixels(bits, static_cast<int>(row), &rgb24, image->Pixels, image->Pitch, &image->Format, nullptr, 0,
                          nullptr, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0) < 0) {
            KR_FREE(bits);
            return -1;
        }
    }
    *bitsOut = bits;
    return 1;
}

}  // namespace Korin

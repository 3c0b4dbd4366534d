// KrBaseImage.cpp - color formats, single-color encode/decode and the basic
// operations on a PixelImage (create, release, views, clear and fill, single pixels,
// mirror, rotate, data sizes).
//
// Owns nothing beyond the pixel blocks of the images it creates. Whole-image
// conversion lives in KrBaseImageConvert.cpp; this file only calls DecompressToArgb8
// from there when a single pixel of a compressed image is asked for.
#include "KrBaseImage.h"

#include "KrBaseImageBits.h"
#include "KrLog.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

namespace {

// Lowest set bit and the run of set bits from there; (0, 0) for an empty mask.
void MaskShiftBits(uint32_t mask, uint8_t* shift, uint8_t* bits) {
    *shift = 0;
    *bits = 0;
    if (!mask) return;
    int s = 0;
    while (!(mask & (1u << s))) s++;
    // Only the first unbroken run is counted, so a mask with gaps loses its upper part. 0x07E0
    // gives shift 5 and 6 bits. The s + b < 32 test comes first because shifting a 32-bit value by
    // 32 is undefined.
    int b = 0;
    while (s + b < 32 && (mask & (1u << (s + b)))) b++;
    *shift = static_cast<uint8_t>(s);
    *bits = static_cast<uint8_t>(b);
}

bool HasPixels(const PixelImage* image) { return image && image->Pixels && image->Width > 0 && image->Height > 0; }

// Clips (x, y, width, height) to the image after the checks shared by clear and fill.
bool ClipRectToImage(const PixelImage* image, int* x, int* y, int* width, int* height) {
    // False means the rectangle begins past the right or bottom edge or has no size. One that lies
    // wholly to the left or above still returns true, with a zero width or height, so the callers'
    // loops do nothing. For example x = -3, width = 5 becomes x = 0, width = 2, while x = -10,
    // width = 4 becomes width 0.
    if (*x >= image->Width || *y >= image->Height || *width <= 0 || *height <= 0) return false;
    // The far edges are added in 64 bits because x + width can exceed the int range.
    int64_t x1 = *x, y1 = *y, x2 = static_cast<int64_t>(*x) + *width, y2 = static_cast<int64_t>(*y) + *height;
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    if (x2 > image->Width) x2 = image->Width;
    if (y2 > image->Height) y2 = image->Height;
    *x = static_cast<int>(x1);
    *y = static_cast<int>(y1);
    *width = x2 > x1 ? static_cast<int>(x2 - x1) : 0;
    *height = y2 > y1 ? static_cast<int>(y2 - y1) : 0;
    return true;
}

// No bounds are checked here; callers clip or test the coordinates first. The product is widened
// before multiplying, and it works only for plain formats, where a pixel is a whole number of
// bytes.
uint8_t* PixelAt(const PixelImage* image, int x, int y) {
    return image->Pixels + static_cast<ptrdiff_t>(y) * image->Pitch +
           static_cast<ptrdiff_t>(x) * image->Format.BytesPerPixel;
}

}  // namespace

// ---- formats ------------------------------------------------------------------------

int MakeMaskFormat(ColorFormat* format, int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                   uint32_t alphaMask, int channelCount, int channelBits, int isFloat) {
    // This wipes the palette too, which is why MakePaletteFormat saves it around the call.
    std::memset(format, 0, sizeof *format);
    format->Kind = COLOR_KIND_PLAIN;
    // A channel format is described by count and width alone; its masks and BitsPerPixel stay 0.
    // Four channels of 16 bits give 8 bytes per pixel.
    if (channelCount != 0 && channelBits != 0) {
        format->ChannelCount = static_cast<uint8_t>(channelCount);
        format->ChannelBits = static_cast<uint8_t>(channelBits);
        format->IsFloat = static_cast<uint8_t>(isFloat);
        format->BytesPerPixel = static_cast<uint8_t>(channelCount * channelBits / 8);
        return 0;
    }
    format->BytesPerPixel = static_cast<uint8_t>(bitsPerPixel / 8);
    format->BitsPerPixel = static_cast<uint8_t>(bitsPerPixel);
    format->RedMask = redMask;
    format->GreenMask = greenMask;
    format->BlueMask = blueMask;
    format->AlphaMask = alphaMask;
    // Padding is whatever the pixel has left after the four channels. A 32-bit format without
    // alpha gets 0xFF000000, thus shift 24 and 8 bits.
    format->PadMask = LowBits(bitsPerPixel) & ~(redMask | greenMask | blueMask | alphaMask);
    MaskShiftBits(redMask, &format->RedShift, &format->RedBits);
    MaskShiftBits(greenMask, &format->GreenShift, &format->GreenBits);
    MaskShiftBits(blueMask, &format->BlueShift, &format->BlueBits);
    MaskShiftBits(alphaMask, &format->AlphaShift, &format->AlphaBits);
    MaskShiftBits(format->PadMask, &format->PadShift, &format->PadBits);
    return 0;
}

int MakePaletteFormat(ColorFormat* format) {
    PaletteEntry palette[256];
    std::memcpy(palette, format->Palette, sizeof palette);
    MakeMaskFormat(format, 8, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0, 0, 0, 0);
    // The masks describe a 32-bit palette entry, not the 8-bit index stored per pixel. The padding
    // is therefore set by hand, since the call above looked only at the low 8 bits and found none.
    format->PadMask = 0xFF000000u;
    format->PadShift = 24;
    format->PadBits = 8;
    std::memcpy(format->Palette, palette, sizeof palette);
    return 0;
}

int MakeGrayFormat(ColorFormat* format) {
    MakePaletteFormat(format);
    // Each index becomes its own gray level, so pixel value 128 decodes to 128, 128, 128. The
    // entry's alpha is 0.
    for (int i = 0; i < 256; i++) {
        auto v = static_cast<uint8_t>(i);
        format->Palette[i] = PaletteEntry{v, v, v, 0};
    }
    return 0;
}

int MakeRgb24Format(ColorFormat* format) {
    return MakeMaskFormat(format, 24, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0, 0, 0, 0);
}

int MakeXrgb8Format(ColorFormat* format) {
    return MakeMaskFormat(format, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0, 0, 0, 0);
}

int MakeArgb8Format(ColorFormat* format) {
    return MakeMaskFormat(format, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u, 0, 0, 0);
}

// Recomputes the padding from the masks, bit counts and BitsPerPixel already in the format, so
// those have to be up to date before the call. If the bit counts fill the pixel, the padding is
// empty.
void UpdatePadMask(ColorFormat* format) {
    int sum = format->RedBits + format->GreenBits + format->BlueBits + format->AlphaBits;
    if (sum == format->BitsPerPixel)
        format->PadMask = 0;
    else
        format->PadMask = LowBits(format->BitsPerPixel) &
                          ~(format->RedMask | format->GreenMask | format->BlueMask | format->AlphaMask);
    MaskShiftBits(format->PadMask, &format->PadShift, &format->PadBits);
}

int IsArgb8Format(const ColorFormat* f) {
    return f->Kind == COLOR_KIND_PLAIN && f->ChannelCount == 0 && !f->IsFloat && f->BitsPerPixel == 32 &&
           f->AlphaMask == 0xFF000000u && f->RedMask == 0x00FF0000u && f->GreenMask == 0x0000FF00u &&
           f->BlueMask == 0x000000FFu && f->PadMask == 0;
}

int IsPaletteFormat(const ColorFormat* f) { return IsIndexed(f) ? 1 : 0; }

int IsCompressedFormat(const ColorFormat* f) { return f->Kind != COLOR_KIND_PLAIN; }

// ---- single colors ------------------------------------------------------------------

uint32_t EncodeColor(const ColorFormat* f, int red, int green, int blue, int alpha) {
    // Components wrap instead of being clamped: 256 becomes 0 and -1 becomes 255.
    red &= 0xFF;
    green &= 0xFF;
    blue &= 0xFF;
    alpha &= 0xFF;
    if (IsIndexed(f)) {
        int best = 0;
        // The largest possible distance is 3 * 255 * 255 = 195075, so the first entry always beats
        // this start value.
        int bestDistance = 0x7FFFFFFF;
        for (int i = 0; i < 256; i++) {
            const PaletteEntry& e = f->Palette[i];
            int dr = e.Red - red, dg = e.Green - green, db = e.Blue - blue;
            int d = dr * dr + dg * dg + db * db;
            // Alpha plays no part in the match. The strict comparison keeps the lowest index among
            // equally near entries, and an exact match ends the search.
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
                if (d == 0) break;
            }
        }
        return static_cast<uint32_t>(best);
    }
    // Channel formats have no packed code; FillImageRect and SetImagePixel write them through
    // WriteChannels before getting here.
    if (f->ChannelCount != 0) return 0;
    // The padding bits are set to ones, so black in a 32-bit format without alpha is 0xFF000000,
    // not 0.
    uint32_t code = (FitChannel(static_cast<uint32_t>(red), 8, f->RedBits) << f->RedShift) |
                    (FitChannel(static_cast<uint32_t>(green), 8, f->GreenBits) << f->GreenShift) |
                    (FitChannel(static_cast<uint32_t>(blue), 8, f->BlueBits) << f->BlueShift) | f->PadMask;
    if (f->AlphaBits) code |= FitChannel(static_cast<uint32_t>(alpha), 8, f->AlphaBits) << f->AlphaShift;
    return code;
}

int DecodeColor(const ColorFormat* f, uint32_t code, int* red, int* green, int* blue, int* alpha) {
    // Scales a channel to 0..255 by v * 255 / maximum, rounding down: 5-bit 31 gives 255 and 16
    // gives 131. The product is taken in 64 bits because a wide channel times 255 can exceed 32. A
    // channel the format lacks reads as 0, alpha included, so an opaque format does not report
    // 255.
    auto channel = [code](uint32_t mask, int shift, int bits) -> int {
        if (bits == 0) return 0;
        uint32_t v = ChannelOf(code, mask, shift, bits);
        if (bits == 8) return static_cast<int>(v);
        return static_cast<int>(static_cast<uint64_t>(v) * 255 / LowBits(bits));
    };
    if (red) *red = channel(f->RedMask, f->RedShift, f->RedBits);
    if (green) *green = channel(f->GreenMask, f->GreenShift, f->GreenBits);
    if (blue) *blue = channel(f->BlueMask, f->BlueShift, f->BlueBits);
    if (alpha) *alpha = channel(f->AlphaMask, f->AlphaShift, f->AlphaBits);
    return 0;
}

// The caller must keep x and y inside the image. Unlike GetImagePixel, this neither tests them nor
// converts a compressed image.
uint32_t GetPixelArgb(const PixelImage* image, int x, int y) {
    if (!image->Pixels) return 0;
    const ColorFormat& f = image->Format;
    const uint8_t* p = PixelAt(image, x, y);
    if (IsIndexed(&f)) return PaletteEntryValue(f.Palette[p[0]]);
    if (f.BytesPerPixel < 1 || f.BytesPerPixel > 4 || f.ChannelCount != 0) return 0;
    uint32_t v = LoadPixel(p, f.BytesPerPixel);
    // Narrow channels are shifted up, not scaled as in DecodeColor, so 5-bit 31 gives 248 here and
    // 255 there. Wider channels keep their top 8 bits.
    auto top = [v](uint32_t mask, int shift, int bits) -> uint32_t {
        if (bits == 0) return 0;
        uint32_t c = ChannelOf(v, mask, shift, bits);
        return bits <= 8 ? (c << (8 - bits)) & 0xFF : (c >> (bits - 8)) & 0xFF;
    };
    return (top(f.AlphaMask, f.AlphaShift, f.AlphaBits) << 24) | (top(f.RedMask, f.RedShift, f.RedBits) << 16) |
           (top(f.GreenMask, f.GreenShift, f.GreenBits) << 8) | top(f.BlueMask, f.BlueShift, f.BlueBits);
}

// ---- images -------------------------------------------------------------------------

int CreatePixelImage(int width, int height, const ColorFormat* format, PixelImage* image) {
    // Every failure returns before the image is touched, so its old contents survive.
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return -1;
    int64_t pitch;
    int64_t bytes;
    int blockBytes = DxtBlockBytes(format->Kind);
    if (blockBytes) {
        // Compressed pixels come in 4 by 4 blocks and a partial block takes a full one: a width of
        // 5 needs two. Pitch is then the size of a row of blocks, not of pixels.
        pitch = static_cast<int64_t>((width + 3) / 4) * blockBytes;
        bytes = pitch * ((height + 3) / 4);
    } else {
        if (format->BytesPerPixel == 0) return -1;
        // Rows are padded to a multiple of 4 bytes; 5 pixels of 3 bytes take 15 and get a pitch of
        // 16.
        pitch = (static_cast<int64_t>(width) * format->BytesPerPixel + 3) / 4 * 4;
        bytes = pitch * height;
    }
    // The limit is tested on the 64-bit size, before the cast to size_t could cut it short.
    if (bytes > static_cast<int64_t>(kMaxImageBytes)) return -1;
    auto* pixels = static_cast<uint8_t*>(KR_ALLOC(static_cast<size_t>(bytes)));
    if (!pixels) return -1;
    // The format may be the image's own, in which case it is already in place.
    if (&image->Format != format) std::memmove(&image->Format, format, sizeof *format);
    image->Width = width;
    image->Height = height;
    image->Pitch = static_cast<int32_t>(pitch);
    // The previous pointer is overwritten, not freed, so an image that owns pixels has to be
    // released first.
    image->Pixels = pixels;
    image->MipLevels = 0;
    image->CubeFaces = 0;
    // A null LentPixels marks the block as owned, which lets ReleasePixelImage free it.
    image->LentPixels = nullptr;
    return 0;
}

int CreateArgb8Image(int width, int height, PixelImage* image) {
    ColorFormat f;
    MakeArgb8Format(&f);
    return CreatePixelImage(width, height, &f, image);
}

int CreateXrgb8Image(int width, int height, PixelImage* image) {
    ColorFormat f;
    MakeXrgb8Format(&f);
    return CreatePixelImage(width, height, &f, image);
}

// Makes one tall image with room for the faces below each other, six for a cube and one otherwise.
// faceBytes is the source size of one face with its mip levels, the step from one face to the next
// in the source data.
int CreateArgb8FaceStack(const PixelImage* image, PixelImage* out, int* faces, int64_t* faceBytes) {
    *faces = image->CubeFaces == 6 ? 6 : 1;
    *faceBytes = PixelDataSize(image);
    // Dividing the limit avoids overflowing Height * faces. A negative size means a compressed
    // kind with no known block size.
    if (*faceBytes < 0 || image->Height > kMaxImageSide / *faces) return -1;
    std::memset(out, 0, sizeof *out);
    return CreateArgb8Image(image->Width, image->Height * *faces, out) != 0 ? -1 : 0;
}

int ReleasePixelImage(PixelImage* image) {
    // A view borrows its pixels, so they are left alone. Clearing the structure afterwards makes a
    // second release do nothing.
    if (image->Pixels && !IsSubImageView(image)) KR_FREE(image->Pixels);
    std::memset(image, 0, sizeof *image);
    return 0;
}

int MakeSubImage(const PixelImage* source, int x1, int y1, int x2, int y2, PixelImage* view) {
    // x2 and y2 are exclusive: (2, 1) to (6, 4) gives a view 4 wide and 3 high.
    if (x1 < 0 || y1 < 0 || x1 >= x2 || y1 >= y2 || x2 > source->Width || y2 > source->Height) return -1;
    if (source->Format.Kind != COLOR_KIND_PLAIN || source->MipLevels > 1) return -1;
    if (view != source) std::memmove(view, source, sizeof *view);
    view->Width = x2 - x1;
    view->Height = y2 - y1;
    // The view keeps the source's Pitch, so its rows step through the source's memory and no
    // pixels are copied. The source block must outlive the view.
    view->Pixels = PixelAt(source, x1, y1);
    // A view covers part of the first face only; the other faces are not behind it.
    view->MipLevels = 0;
    view->CubeFaces = 0;
    // Equality of these two pointers is what IsSubImageView tests, so code that replaces Pixels
    // with an owned block must also reset LentPixels.
    view->LentPixels = view->Pixels;
    return 0;
}

int IsSubImageView(const PixelImage* image) {
    return image->Pixels && image->Pixels == image->LentPixels ? 1 : 0;
}

// Writes zero bytes whatever the format: index 0 in a palette image, and zero padding bits where
// FillImageRect would write ones.
int ClearImageRect(PixelImage* image, int x, int y, int width, int height) {
    if (!HasPixels(image) || image->Format.Kind != COLOR_KIND_PLAIN) return -1;
    if (!ClipRectToImage(image, &x, &y, &width, &height)) return -1;
    size_t rowBytes = static_cast<size_t>(width) * image->Format.BytesPerPixel;
    // Rows are cleared one by one because the pitch may be longer than the rectangle; in a view
    // the bytes between belong to the source image.
    for (int j = 0; j < height; j++) std::memset(PixelAt(image, x, y + j), 0, rowBytes);
    return 0;
}

int FillImageRect(PixelImage* image, int x, int y, int width, int height, int red, int green, int blue, int alpha) {
    if (!HasPixels(image) || image->Format.Kind != COLOR_KIND_PLAIN) return -1;
    if (!ClipRectToImage(image, &x, &y, &width, &height)) return -1;
    const ColorFormat& f = image->Format;
    if (f.ChannelCount != 0) {
        // These components are not reduced to 8 bits as in SetImagePixel, so 510 is passed on as
        // 2.0.
        float c[4] = {red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
        for (int j = 0; j < height; j++)
            for (int i = 0; i < width; i++) WriteChannels(&f, PixelAt(image, x + i, y + j), c);
        return 0;
    }
    int bytes = f.BytesPerPixel;
    // Palette images are left unchanged here, and the result is still 0.
    if (IsIndexed(&f) || bytes < 1 || bytes > 4) return 0;
    // One code serves the whole rectangle, so the color is encoded once, not per pixel.
    uint32_t code = EncodeColor(&f, red, green, blue, alpha);
    for (int j = 0; j < height; j++) {
        uint8_t* p = PixelAt(image, x, y + j);
        for (int i = 0; i < width; i++, p += bytes) StorePixel(p, bytes, code);
    }
    return 0;
}

int FillPixelImage(PixelImage* image, int red, int green, int blue, int alpha) {
    if (!HasPixels(image)) return 0;
    // The result is dropped, so a compressed image stays as it was and the call still returns 0.
    FillImageRect(image, 0, 0, image->Width, image->Height, red, green, blue, alpha);
    return 0;
}

int SetImagePixel(PixelImage* image, int x, int y, int red, int green, int blue, int alpha) {
    if (!image->Pixels) return -1;
    // This must come before the format and address are read, since it changes both. It also
    // precedes the bounds test, so a call with bad coordinates can still convert the image.
    if (image->Format.Kind != COLOR_KIND_PLAIN && DecompressToArgb8(image) != 0) return -1;
    if (x < 0 || y < 0 || x >= image->Width || y >= image->Height) return -1;
    const ColorFormat& f = image->Format;
    uint8_t* p = PixelAt(image, x, y);
    if (f.ChannelCount != 0) {
        float c[4] = {(red & 0xFF) / 255.0f, (green & 0xFF) / 255.0f, (blue & 0xFF) / 255.0f, (alpha & 0xFF) / 255.0f};
        WriteChannels(&f, p, c);
        return 0;
    }
    if (f.BytesPerPixel < 1 || f.BytesPerPixel > 4) return -1;
    // For a palette image the stored value is the index of the nearest entry.
    StorePixel(p, f.BytesPerPixel, EncodeColor(&f, red, green, blue, alpha));
    return 0;
}

int GetImagePixel(PixelImage* image, int x, int y, int* red, int* green, int* blue, int* alpha) {
    if (!image->Pixels) return -1;
    // Reading a pixel can thus change the image: a compressed one becomes ARGB, which is why the
    // parameter is not const.
    if (image->Format.Kind != COLOR_KIND_PLAIN && DecompressToArgb8(image) != 0) return -1;
    if (x < 0 || y < 0 || x >= image->Width || y >= image->Height) return -1;
    const ColorFormat& f = image->Format;
    const uint8_t* p = PixelAt(image, x, y);
    if (f.ChannelCount != 0) {
        float c[4];
        ReadChannels(&f, p, c);
        if (red) *red = To8Bit(c[0]);
        if (green) *green = To8Bit(c[1]);
        if (blue) *blue = To8Bit(c[2]);
        if (alpha) *alpha = To8Bit(c[3]);
        return 0;
    }
    if (IsIndexed(&f)) {
        const PaletteEntry& e = f.Palette[p[0]];
        if (red) *red = e.Red;
        if (green) *green = e.Green;
        if (blue) *blue = e.Blue;
        // The entry's alpha is passed on as stored, so images using MakeGrayFormat report 0.
        if (alpha) *alpha = e.Alpha;
        return 0;
    }
    if (f.BytesPerPixel > 4) return -1;
    return DecodeColor(&f, LoadPixel(p, f.BytesPerPixel), red, green, blue, alpha);
}

int MirrorImageHorizontal(PixelImage* image) {
    if (!HasPixels(image)) return -1;
    int bytes = image->Format.BytesPerPixel;
    if (bytes < 1 || bytes > 16 || image->Format.Kind != COLOR_KIND_PLAIN) return -1;
    // Holds one pixel during a swap; 16 bytes is enough for four 32-bit channels.
    uint8_t t[16];
    for (int y = 0; y < image->Height; y++) {
        uint8_t* row = PixelAt(image, 0, y);
        // The two ends move toward each other, so width 5 swaps 0 with 4 and 1 with 3, and the
        // middle pixel stays.
        for (int a = 0, b = image->Width - 1; a < b; a++, b--) {
            std::memcpy(t, row + a * bytes, bytes);
            std::memcpy(row + a * bytes, row + b * bytes, bytes);
            std::memcpy(row + b * bytes, t, bytes);
        }
    }
    return 0;
}

int RotateImage180(PixelImage* image) {
    if (image->Format.Kind != COLOR_KIND_PLAIN) return -1;
    // An image without pixels counts as success here, while MirrorImageHorizontal returns -1 for
    // it.
    if (!HasPixels(image)) return 0;
    int bytes = image->Format.BytesPerPixel;
    if (bytes < 1 || bytes > 16) return -1;
    uint8_t t[16];
    int64_t count = static_cast<int64_t>(image->Width) * image->Height;
    // A half turn is the same as reversing the pixels in reading order. In a 3 by 2 image, index 0
    // at (0, 0) trades with index 5 at (2, 1). Indices are turned back into coordinates for each
    // swap so that PixelAt steps over the row padding.
    for (int64_t a = 0, b = count - 1; a < b; a++, b--) {
        uint8_t* pa = PixelAt(image, static_cast<int>(a % image->Width), static_cast<int>(a / image->Width));
        uint8_t* pb = PixelAt(image, static_cast<int>(b % image->Width), static_cast<int>(b / image->Width));
        std::memcpy(t, pa, bytes);
        std::memcpy(pa, pb, bytes);
        std::memcpy(pb, t, bytes);
    }
    return 0;
}

int64_t MipLevelDataSize(const ColorFormat* format, int width, int height, int pitch, int level) {
    // Shifting an int by 32 or more is undefined, so high levels go straight to 1. A side of 20 is
    // 2 at level 3 and is held at 1 from level 5 on.
    int w = level >= 31 ? 1 : width >> level, h = level >= 31 ? 1 : height >> level;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    int block = DxtBlockBytes(format->Kind);
    if (format->Kind != COLOR_KIND_PLAIN) {
        if (!block) return -1;
        // Even a 1 by 1 level takes one whole block.
        return static_cast<int64_t>((w + 3) / 4) * ((h + 3) / 4) * block;
    }
    // Level 0 keeps the stored pitch; smaller levels are packed rows.
    int64_t rowBytes = level == 0 ? pitch : static_cast<int64_t>(w) * format->BytesPerPixel;
    return rowBytes * h;
}

int64_t PixelDataSize(const PixelImage* image) {
    const ColorFormat& f = image->Format;
    // Checked before the loop so that a -1 from MipLevelDataSize is never added into the total.
    if (f.Kind != COLOR_KIND_PLAIN && !DxtBlockBytes(f.Kind)) return -1;
    // MipLevels of 0 and 1 both mean the base level alone. A 4 by 4 ARGB image with pitch 16 and
    // three levels adds up to 64 + 16 + 4 = 84 bytes.
    int levels = image->MipLevels > 1 ? image->MipLevels : 1;
    int64_t total = 0;
    for (int level = 0; level < levels; level++)
        total += MipLevelDataSize(&f, image->Width, image->Height, image->Pitch, level);
    return total;
}

int64_t AllFacesDataSize(const PixelImage* image) {
    const int64_t face = PixelDataSize(image);
    // The error value is passed on before multiplying, or six faces would turn -1 into -6. Any
    // face count other than 6 is treated as one face.
    return face < 0 ? -1 : face * (image->CubeFaces == 6 ? 6 : 1);
}

}  // namespace Korin

// KrImageReadDds.cpp - the DDS reader and the raw BGRA reader.
//
// DDS: DXT1-DXT5 blocks, the uncompressed Direct3D formats named by FourCC number, and
// masked RGB formats; mip levels and six-face cube maps are read in one piece. The data
// size is worked out from the header and must be present in the file. Raw BGRA: a
// 16-byte header ("BGRA", layout, width, height) and 8- or 16-bit channels.
#include "KrBaseImageBits.h"
#include "KrImageRead.h"
#include "KrImageReadBits.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

namespace {

enum : uint32_t {
    DDSD_PITCH = 0x8,
    DDSD_MIPMAPCOUNT = 0x20000,
    DDPF_ALPHAPIXELS = 0x1,
    DDPF_FOURCC = 0x4,
    DDPF_RGB = 0x40,
    DDSCAPS_COMPLEX_MIPMAP = 0x400008,
    DDSCAPS2_CUBEMAP = 0x200,
    DDSCAPS2_ALL_FACES = 0xFC00,
};

// One uncompressed format selected by a plain number in the FourCC field. bits is the size of a
// pixel and r, g, b and a are its channel masks, handed as they stand to MakeMaskFormat; a mask of
// 0 in a means no alpha.
struct FourCcFormat {
    uint32_t code;
    int bits;
    uint32_t r, g, b, a;
};

const FourCcFormat kFourCcFormats[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {23, 16, 0xF800, 0x7E0, 0x1F, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {27, 8, 0xE0, 0x1C, 0x3, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {30, 16, 0xF00, 0xF0, 0xF, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
};

// Counts the levels from the full size down to 1x1 by halving the longer side, rounding down:
// 256x64 gives 9, 5x3 gives 3 (5, 2, 1).
int MaxMipLevels(int width, int height) {
    int side = width > height ? width : height;
    int levels = 1;
    while (side > 1) {
        side >>= 1;
        levels++;
    }
    return levels;
}

}  // namespace

// Settles the format, then the levels and faces, then the pitch, because each byte count builds on
// the one before. The image is filled in only after the pixels are completely read, so a failure
// has at most the local block to free.
int ReadDdsImage(StreamSource* source, PixelImage* image) {
    uint8_t magic[8];
    if (!ReadExact(source, magic, sizeof magic) || std::memcmp(magic, "DDS", 3) != 0) return -1;
    const uint32_t headerSize = ReadLe32(magic + 4);
    if (headerSize < 124 || headerSize > 4096) return -1;
    uint8_t h[124];
    // The size field was read along with the magic; putting it back at the front keeps h laid out
    // like the header, so the offsets below count from its start.
    std::memcpy(h, magic + 4, 4);
    if (!ReadExact(source, h + 4, sizeof h - 4)) return -1;
    if (headerSize > sizeof h && SourceSeek(source, 4 + static_cast<int64_t>(headerSize), 0) != 0) return -1;

    const uint32_t flags = ReadLe32(h + 4);
    // Read as signed: a value with the top bit set turns negative and ImageSizeAllowed refuses it.
    const int64_t height = static_cast<int32_t>(ReadLe32(h + 8));
    const int64_t width = static_cast<int32_t>(ReadLe32(h + 12));
    const uint32_t pitchOrSize = ReadLe32(h + 16);
    const uint32_t mipCount = ReadLe32(h + 24);
    const uint8_t* pf = h + 72;
    const uint32_t pfFlags = ReadLe32(pf + 4), fourCc = ReadLe32(pf + 8), rgbBits = ReadLe32(pf + 12);
    const uint32_t caps = ReadLe32(h + 104), caps2 = ReadLe32(h + 108);
    if (!ImageSizeAllowed(width, height)) return -1;
    const int w = static_cast<int>(width), hh = static_cast<int>(height);

    ColorFormat f;
    std::memset(&f, 0, sizeof f);
    int kind = COLOR_KIND_PLAIN;
    const FourCcFormat* numbered = nullptr;
    // A DXT file can have the same flags, but its four letters form a number far above the table's
    // codes, so numbered stays null and the letters are checked below.
    if (pfFlags == DDPF_FOURCC)
        for (const FourCcFormat& c : kFourCcFormats)
            if (c.code == fourCc) numbered = &c;
    if (numbered) {
        MakeMaskFormat(&f, numbered->bits, numbered->r, numbered->g, numbered->b, numbered->a, 0, 0, 0);
    } else if (pfFlags & DDPF_FOURCC) {
        if (std::memcmp(pf + 8, "DXT", 3) != 0 || pf[11] < '1' || pf[11] > '5') return -1;
        // The digit itself is the kind, '3' giving 3, so the COLOR_KIND_DXT values must match the
        // digits.
        kind = pf[11] - '0';
        MakeArgb8Format(&f);
        f.Kind = static_cast<uint8_t>(kind);
        f.BitsPerPixel = kind == COLOR_KIND_DXT1 ? 4 : 8;
    } else if (pfFlags & DDPF_RGB) {
        if (rgbBits != 8 && rgbBits != 16 && rgbBits != 24 && rgbBits != 32) return -1;
        MakeMaskFormat(&f, static_cast<int>(rgbBits), ReadLe32(pf + 16), ReadLe32(pf + 20), ReadLe32(pf + 24),
                       (pfFlags & DDPF_ALPHAPIXELS) ? ReadLe32(pf + 28) : 0, 0, 0, 0);
    } else {
        return -1;
    }

    int levels = 0;
    // The count is believed only with the flag and both caps bits set. Otherwise levels stays 0
    // and just the full-size image is read.
    if ((flags & DDSD_MIPMAPCOUNT) && (caps & DDSCAPS_COMPLEX_MIPMAP) == DDSCAPS_COMPLEX_MIPMAP) {
        if (mipCount > static_cast<uint32_t>(MaxMipLevels(w, hh))) return -1;
        levels = static_cast<int>(mipCount);
    }
    // A cube map counts only with all six face bits set; with fewer, one face is read.
    const int faces = (caps2 & DDSCAPS2_CUBEMAP) && (caps2 & DDSCAPS2_ALL_FACES) == DDSCAPS2_ALL_FACES ? 6 : 1;

    int64_t pitch;
    if (kind != COLOR_KIND_PLAIN) {
        // Bytes in one row of 4x4 blocks, a partial block counting as whole: a width of 5 takes 2
        // blocks, 16 bytes in DXT1.
        pitch = static_cast<int64_t>((w + 3) / 4) * DxtBlockBytes(kind);
    } else {
        const int64_t packed = static_cast<int64_t>(w) * f.BytesPerPixel;
        pitch = (flags & DDSD_PITCH) ? pitchOrSize : packed;
        // The header's pitch becomes the image's int Pitch: one below the packed row, or
        // one with its top bit set (a negative Pitch), cannot describe these pixels.
        if (pitch < packed || pitch > 0x7FFFFFFF) return -1;
    }
    int64_t faceBytes = 0;
    // 0 and 1 levels both mean one pass, for the full-size image.
    for (int level = 0; level < (levels > 1 ? levels : 1); level++)
        faceBytes += MipLevelDataSize(&f, w, hh, static_cast<int>(pitch), level);
    const int64_t total = faceBytes * faces;
    const int64_t size = StreamSourceSize(source);
    const int64_t dataAt = 4 + static_cast<int64_t>(headerSize);
    // Checked before allocating, so a header that promises more than the file holds costs no
    // memory. An unknown size (-1) fails here too. The seek is needed because StreamSourceSize
    // leaves the stream at 0.
    if (total > 0x7FFFFFFF || size < dataAt + total || SourceSeek(source, dataAt, 0) != 0) return -1;

    auto* pixels = static_cast<uint8_t*>(KR_ALLOC(static_cast<size_t>(total)));
    if (!pixels) return -1;
    if (!ReadExact(source, pixels, static_cast<size_t>(total))) {
        KR_FREE(pixels);
        return -1;
    }
    image->Format = f;
    image->Width = w;
    image->Height = hh;
    image->Pitch = static_cast<int32_t>(pitch);
    // From here the image owns the block.
    image->Pixels = pixels;
    image->MipLevels = levels;
    image->CubeFaces = faces == 6 ? 6 : 0;
    return 0;
}

int ReadRawBgraImage(StreamSource* source, PixelImage* image) {
    uint8_t h[16];
    if (!ReadExact(source, h, sizeof h) || std::memcmp(h, "BGRA", 4) != 0) return -1;
    const uint32_t layout = ReadLe32(h + 4);
    const int64_t width = static_cast<int32_t>(ReadLe32(h + 8));
    const int64_t height = static_cast<int32_t>(ReadLe32(h + 12));
    if ((layout != 0x08080808 && layout != 0x10101010) || !ImageSizeAllowed(width, height)) return -1;
    const int channelBytes = layout == 0x08080808 ? 1 : 2;
    const int64_t size = StreamSourceSize(source);
    // The 16-byte header plus four channels per pixel: 10x10 needs 416 bytes with 8-bit channels,
    // 816 with 16-bit ones.
    if (size < 16 + width * height * 4 * channelBytes || SourceSeek(source, 16, 0) != 0) return -1;
    if (CreateArgb8Image(static_cast<int>(width), static_cast<int>(height), image) != 0) return -1;
    // Both branches below fill Pixels as one unbroken run, so rows must follow each other without
    // padding.
    image->Pitch = static_cast<int32_t>(width * 4);
    bool ok;
    if (channelBytes == 1) {
        ok = ReadExact(source, image->Pixels, static_cast<size_t>(width * height * 4));
    } else {
        // Only the high byte of each little-endian channel is kept.
        uint8_t row[4096];
        const int64_t total = width * height * 8;
        ok = true;
        for (int64_t done = 0; done < total && ok;) {
            const size_t n = static_cast<size_t>(total - done < 4096 ? total - done : 4096);
            ok = ReadExact(source, row, n);
            // The high bytes sit at odd offsets, and halving the offset gives the target: 1 goes
            // to 0, 3 to 1, 4097 to 2048. This holds across chunks because done is even at the
            // start of each.
            for (size_t i = 1; i < n; i += 2) image->Pixels[(done + static_cast<int64_t>(i)) / 2] = row[i];
            done += static_cast<int64_t>(n);
        }
    }
    if (!ok) {
        ReleasePixelImage(image);
        return -1;
    }
    return 0;
}

}  // namespace Korin

// KrUseCLibPng.cpp - the PNG reader, through libpng.
//
// libpng reads through a function on the StreamSource that fails with "Read Error"
// when fewer bytes remain than asked for. Samples are brought to 8 bits, low-depth gray
// and any image with a tRNS chunk are expanded (tRNS becomes alpha), and the channel
// order becomes blue-green-red, so the rows are the library's own RGB24 or ARGB8.
// Errors jump back here; the reader then frees what it made and fails.
#include "KrBaseImageBits.h"
#include "KrImageRead.h"
#include "KrImageReadBits.h"
#include "KrMemory.h"

#include <png.h>

#include <cstring>

namespace Korin {

namespace {

void ReadData(png_structp png, png_bytep out, png_size_t length) {
    auto* s = static_cast<StreamSource*>(png_get_io_ptr(png));
    if (!ReadExact(s, out, length)) png_error(png, "Read Error");
}

void Error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng's own blocks go through the tracked allocator too. A chunk's length comes from
// the file, and libpng only warns about absurd ones before it allocates them, so blocks
// past a generous bound are refused; libpng then skips the chunk or fails.
constexpr png_alloc_size_t kMaxLibpngBlock = 16 * 1024 * 1024;
png_voidp Allocate(png_structp, png_alloc_size_t size) {
    return size > kMaxLibpngBlock ? nullptr : MemAlloc(static_cast<size_t>(size), "libpng", 0);
}
void Release(png_structp, png_voidp block) { MemFree(block); }
void Warning(png_structp, png_const_charp) {}

struct PngRead {
    png_structp png;
    png_infop info;
    uint8_t* pixels;
    png_bytep* rows;
};

}  // namespace

int ReadPngImage(StreamSource* source, PixelImage* image) {
    uint8_t signature[8];
    if (!ReadExact(source, signature, sizeof signature) || png_sig_cmp(signature, 0, sizeof signature) != 0) return -1;

    auto* r = static_cast<PngRead*>(KR_CALLOC(sizeof(PngRead)));
    if (!r) return -1;
    r->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, Error, Warning, nullptr, Allocate, Release);
    if (r->png) r->info = png_create_info_struct(r->png);
    if (!r->png || !r->info) {
        png_destroy_read_struct(r->png ? &r->png : nullptr, nullptr, nullptr);
        KR_FREE(r);
        return -1;
    }
    if (setjmp(png_jmpbuf(r->png))) {
        png_destroy_read_struct(&r->png, &r->info, nullptr);
        KR_FREE(r->rows);
        KR_FREE(r->pixels);
        KR_FREE(r);
        std::memset(image, 0, sizeof *image);
        return -1;
    }
    png_set_read_fn(r->png, source, ReadData);
    png_set_sig_bytes(r->png, sizeof signature);
    png_set_user_limits(r->png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_malloc_max(r->png, kMaxLibpngBlock);
    png_set_chunk_cache_max(r->png, 1000);
    png_read_info(r->png, r->info);

    const png_uint_32 width = png_get_image_width(r->png, r->info);
    const png_uint_32 height = png_get_image_height(r->png, r->info);
    const int bitDepth = png_get_bit_depth(r->png, r->info);
    const int colorType = png_get_color_type(r->png, r->info);
    if (!ImageSizeAllowed(width, height)) png_error(r->png, "Image too large");
    const bool hasTrns = png_get_valid(r->png, r->info, PNG_INFO_tRNS) != 0;
    png_set_strip_16(r->png);
    if (bitDepth < 8) {
        png_set_packing(r->png);
        png_set_packswap(r->png);
    }
    if ((colorType == PNG_COLOR_TYPE_GRAY && bitDepth <= 8) || hasTrns) png_set_expand(r->png);
    png_set_bgr(r->png);
    png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);

    const size_t pitch = png_get_rowbytes(r->png, r->info);
    const int channels = png_get_channels(r->png, r->info);
    const int finalType = png_get_color_type(r->png, r->info);
    if (png_get_bit_depth(r->png, r->info) != 8 || pitch != static_cast<size_t>(width) * channels ||
        pitch > 0x7FFFFFFF / height)
        png_error(r->png, "Unexpected layout");
    r->pixels = static_cast<uint8_t*>(KR_ALLOC(pitch * height));
    r->rows = static_cast<png_bytep*>(KR_ALLOC(sizeof(png_bytep) * height));
    if (!r->pixels || !r->rows) png_error(r->png, "Out of memory");
    for (png_uint_32 y = 0; y < height; y++) r->rows[y] = r->pixels + pitch * y;
    png_read_image(r->png, r->rows);
    png_read_end(r->png, nullptr);

    ColorFormat f;
    std::memset(&f, 0, sizeof f);
    if (finalType == PNG_COLOR_TYPE_PALETTE) {
        MakePaletteFormat(&f);
        png_colorp palette = nullptr;
        int count = 0;
        png_get_PLTE(r->png, r->info, &palette, &count);
        for (int i = 0; i < count && i < 256; i++)
            f.Palette[i] = PaletteEntry{palette[i].blue, palette[i].green, palette[i].red, 0};
    } else if (channels == 4) {
        MakeArgb8Format(&f);
    } else if (channels == 3) {
        MakeRgb24Format(&f);
    } else if (channels == 1) {
        MakeGrayFormat(&f);
    } else if (channels == 2) {
        // Gray then alpha: the gray byte serves all three colors, the alpha byte is alpha.
        MakeMaskFormat(&f, 16, 0xFF, 0xFF, 0xFF, 0xFF00, 0, 0, 0);
    } else {
        png_error(r->png, "Unexpected layout");
    }
    png_destroy_read_struct(&r->png, &r->info, nullptr);
    image->Format = f;
    image->Width = static_cast<int32_t>(width);
    image->Height = static_cast<int32_t>(height);
    image->Pitch = static_cast<int32_t>(pitch);
    image->Pixels = r->pixels;
    KR_FREE(r->rows);
    KR_FREE(r);
    return 0;
}

}  // namespace Korin

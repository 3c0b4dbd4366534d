// LoadPixelImage against libpng and libjpeg called directly on the same files: the
// pipeline's overhead (stream source, reader order, copies) on a 1024 x 768 picture
// decoded from memory. Prints megapixels per second of each side and their ratio.
#include "BenchSupport.h"
#include "KrImageRead.h"
#include "KrSystem.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace {

// Synthesises one picture, encodes it in memory with libpng and libjpeg, then times a bare codec
// decode of each file against LoadPixelImage. The encoders, the direct decoders and their buffers
// share these two sizes instead of reading them from the file, so the direct decoders suit only
// files made here. Encoding is finished before any timing starts.
constexpr int kWidth = 1024, kHeight = 768;

// A picture with smooth areas and some noise, so both codecs have real work.
std::vector<uint8_t> MakeRgb() {
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    uint32_t seed = 7;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            // Unsigned wrap-around is intended, and the fixed seed gives the same picture, hence
            // the same files, on every run.
            seed = seed * 1103515245u + 12345u;
            uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / kWidth);
            p[1] = static_cast<uint8_t>(y * 255 / kHeight);
            // At most 63 + 7 = 70, so the cast loses nothing. The noise comes from the top bits,
            // as the low bits of such a generator repeat quickly.
            p[2] = static_cast<uint8_t>(((x ^ y) & 0x3F) + ((seed >> 28) & 7));
        }
    return rgb;
}

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Nothing is buffered, so there is nothing to do. A null flush callback would make libpng use its
// stdio one, which takes the io pointer for a FILE*.
void PngFlush(png_structp) {}

std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; y++) png_write_row(png, rgb.data() + static_cast<size_t>(y) * kWidth * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // With a null buffer and zero size libjpeg mallocs the output and grows it as needed. mem and
    // size are final only after jpeg_finish_compress, and the buffer stays the caller's to free.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. They also reset the quality, so
    // jpeg_set_quality must follow.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(rgb.data()) + static_cast<size_t>(c.next_scanline) * kWidth * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

// A read position in a borrowed file; the vector must outlive the decode.
struct MemoryReader {
    const std::vector<uint8_t>* data;
    size_t at;
};

void PngRead(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    std::memcpy(out, r->data->data() + r->at, length);
    r->at += length;
}

// The same work the PNG reader asks of libpng, into a caller's buffer.
void DecodePngDirect(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels) {
    MemoryReader r{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &r, PngRead);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_bgr(png);
    // Must follow the transformation calls, so that png_get_rowbytes describes the converted rows:
    // 1024 x 3 = 3072 bytes here.
    png_read_update_info(png, info);
    const size_t pitch = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(kHeight);
    for (int y = 0; y < kHeight; y++) rows[y] = pixels.data() + pitch * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

// Leaves libjpeg's default output format, three bytes a pixel for these colour files, with no
// channel swap.
void DecodeJpegDirect(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = pixels.data() + static_cast<size_t>(d.output_scanline) * kWidth * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

void Compare(const char* label, const std::vector<uint8_t>& file,
             void (*direct)(const std::vector<uint8_t>&, std::vector<uint8_t>&)) {
    Korin::ImageLoadParams params;
    Korin::MakeImageLoadParams(&params);
    // Four bytes a pixel is more than either direct decoder needs. Allocated once, outside the
    // timed code, whereas the library's side releases its image in every call.
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    auto baseline = [&] { direct(file, pixels); };
    auto korin = [&] {
        Korin::PixelImage image;
        if (Korin::LoadPixelImage(&params, nullptr, file.data(), file.size(), 1, 0, &image, nullptr, nullptr) == 0)
            Korin::ReleasePixelImage(&image);
    };
    const double megapixels = kWidth * kHeight / 1e6;
    const double base = KorinBench::MedianSeconds(baseline, 3, 5);
    const double ratio = KorinBench::CompareSideBySide(label, baseline, korin, 3);
    // The ratio is library time over direct time, so base * ratio is the library's seconds. With a
    // base of 4 ms and a ratio of 1.25, 0.786 megapixels give 196.6 against 157.3 Mpixel/s.
    std::printf("%-40s direct %7.1f Mpixel/s   LoadPixelImage %7.1f Mpixel/s\n", "", megapixels / base,
                megapixels / (base * ratio));
}

}  // namespace

int main() {
    Korin::KrSysLoadLibraries();
    const std::vector<uint8_t> rgb = MakeRgb();
    Compare("1024x768 PNG: libpng vs LoadPixelImage", EncodePng(rgb), DecodePngDirect);
    Compare("1024x768 JPEG: libjpeg vs LoadPixelImage", EncodeJpeg(rgb), DecodeJpegDirect);
    return 0;
}

// KrUseCLibJpeg.cpp - the JPEG reader, through libjpeg.
//
// A source manager reads the StreamSource through a 4096-byte buffer; an empty stream
// is a fatal error and running out of data inserts an end-of-image marker with a
// warning, as libjpeg's own file source does. libjpeg's default error handler ends the
// process, so fatal errors jump back here instead and the reader fails, releasing
// what it made. Gray files become 8-bit gray images, color files RGB24.
#include "KrBaseImageBits.h"
#include "KrImageRead.h"
#include "KrImageReadBits.h"
#include "KrMemory.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace Korin {

namespace {

constexpr size_t kJpegBufferBytes = 4096;

struct JpegSource {
    jpeg_source_mgr pub;
    StreamSource* stream;
    bool started;
    JOCTET buffer[kJpegBufferBytes];
};

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void InitSource(j_decompress_ptr cinfo) { reinterpret_cast<JpegSource*>(cinfo->src)->started = false; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    size_t n = SourceRead(src->stream, src->buffer, 1, kJpegBufferBytes);
    if (n == 0) {
        if (!src->started) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->started = true;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    if (count <= 0) return;
    while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

[[noreturn]] void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }

void OutputMessage(j_common_ptr) {}  // warnings stay quiet

// Everything the reader owns, so that the error path can release it after the jump.
struct JpegRead {
    jpeg_decompress_struct cinfo;
    JpegError error;
    JpegSource* source;
    uint8_t* pixels;
};

}  // namespace

int ReadJpegImage(StreamSource* stream, PixelImage* image) {
    uint8_t first;
    if (!ReadExact(stream, &first, 1) || first != 0xFF || SourceSeek(stream, 0, 0) != 0) return -1;

    auto* r = static_cast<JpegRead*>(KR_CALLOC(sizeof(JpegRead)));
    if (!r) return -1;
    r->source = static_cast<JpegSource*>(KR_CALLOC(sizeof(JpegSource)));
    if (!r->source) {
        KR_FREE(r);
        return -1;
    }
    r->cinfo.err = jpeg_std_error(&r->error.pub);
    r->error.pub.error_exit = ErrorExit;
    r->error.pub.output_message = OutputMessage;
    if (setjmp(r->error.jump)) {
        jpeg_destroy_decompress(&r->cinfo);
        KR_FREE(r->pixels);
        KR_FREE(r->source);
        KR_FREE(r);
        std::memset(image, 0, sizeof *image);
        return -1;
    }
    jpeg_create_decompress(&r->cinfo);
    r->source->pub.init_source = InitSource;
    r->source->pub.fill_input_buffer = FillInputBuffer;
    r->source->pub.skip_input_data = SkipInputData;
    r->source->pub.resync_to_restart = jpeg_resync_to_restart;
    r->source->pub.term_source = TermSource;
    r->source->stream = stream;
    r->cinfo.src = &r->source->pub;

    jpeg_read_header(&r->cinfo, TRUE);
    const int components = r->cinfo.num_components;
    if (components == 1) {
        r->cinfo.out_color_space = JCS_GRAYSCALE;
    } else if (components == 3) {
        // libjpeg-turbo writes blue-green-red itself; plain libjpeg gives RGB, swapped below.
#ifdef JCS_EXTENSIONS
        r->cinfo.out_color_space = JCS_EXT_BGR;
#else
        r->cinfo.out_color_space = JCS_RGB;
#endif
    } else {
        ERREXIT(&r->cinfo, JERR_CONVERSION_NOTIMPL);  // CMYK and other layouts
    }
    if (!ImageSizeAllowed(r->cinfo.image_width, r->cinfo.image_height)) ERREXIT(&r->cinfo, JERR_IMAGE_TOO_BIG);
    jpeg_start_decompress(&r->cinfo);

    const int width = static_cast<int>(r->cinfo.output_width), height = static_cast<int>(r->cinfo.output_height);
    const int outComponents = r->cinfo.output_components;
    if (outComponents != components || !ImageSizeAllowed(width, height)) ERREXIT(&r->cinfo, JERR_CONVERSION_NOTIMPL);
    size_t pitch = 0, bytes = 0;
    if (!CheckedMul(width, components, &pitch) || !CheckedMul(pitch, height, &bytes) || bytes > kMaxImageBytes)
        ERREXIT(&r->cinfo, JERR_IMAGE_TOO_BIG);
    r->pixels = static_cast<uint8_t*>(KR_ALLOC(bytes));
    if (!r->pixels) ERREXIT1(&r->cinfo, JERR_OUT_OF_MEMORY, 0);
    while (r->cinfo.output_scanline < r->cinfo.output_height) {
        JSAMPROW row = r->pixels + pitch * r->cinfo.output_scanline;
        jpeg_read_scanlines(&r->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&r->cinfo);
    jpeg_destroy_decompress(&r->cinfo);

    ColorFormat f;
    std::memset(&f, 0, sizeof f);
    if (components == 1) {
        MakeGrayFormat(&f);
    } else {
        MakeRgb24Format(&f);
#ifndef JCS_EXTENSIONS
        for (size_t i = 0; i < bytes; i += 3) {
            const uint8_t t = r->pixels[i];
            r->pixels[i] = r->pixels[i + 2];
            r->pixels[i + 2] = t;
        }
#endif
    }
    image->Format = f;
    image->Width = width;
    image->Height = height;
    image->Pitch = static_cast<int32_t>(pitch);
    image->Pixels = r->pixels;
    KR_FREE(r->source);
    KR_FREE(r);
    return 0;
}

}  // namespace Korin

// KrUseCLibTiff.cpp - the TIFF reader, through libtiff.
//
// libtiff opens a client on the StreamSource (read, seek and size; writing, closing and
// mapping do nothing) with quiet error and warning handlers of its own, so nothing is
// printed and no process-wide handler changes. Pictures come out of libtiff's RGBA
// interface strip by strip (or tile by tile for tiled files), bottom-up within each
// piece; they are put top-down with red and blue swapped into ARGB8.
#include "KrBaseImageBits.h"
#include "KrImageRead.h"
#include "KrImageReadBits.h"
#include "KrMemory.h"

#include <tiffio.h>

#include <cstring>

namespace Korin {

namespace {

tmsize_t ClientRead(thandle_t h, void* buffer, tmsize_t size) {
    if (size <= 0) return 0;
    return static_cast<tmsize_t>(SourceRead(static_cast<StreamSource*>(h), buffer, 1, static_cast<size_t>(size)));
}
tmsize_t ClientWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t ClientSeek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<StreamSource*>(h);
    if (offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
    if (SourceSeek(s, static_cast<int64_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(SourceTell(s));
}
int ClientClose(thandle_t) { return 0; }
toff_t ClientSize(thandle_t h) {
    auto* s = static_cast<StreamSource*>(h);
    const int64_t at = SourceTell(s);
    SourceSeek(s, 0, 2);
    const int64_t size = SourceTell(s);
    SourceSeek(s, at, 0);
    return size < 0 ? 0 : static_cast<toff_t>(size);
}
int ClientMap(thandle_t, void**, toff_t*) { return 0; }
void ClientUnmap(thandle_t, void*, toff_t) {}
int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Copies rows of a libtiff RGBA raster (bottom row first) into the image at (x, y).
void PutPiece(const uint32_t* raster, int rasterWidth, int rows, int columns, int x, int y, PixelImage* image) {
    for (int k = 0; k < rows; k++) {
        const uint32_t* s = raster + static_cast<ptrdiff_t>(rows - 1 - k) * rasterWidth;
        uint8_t* d = image->Pixels + static_cast<ptrdiff_t>(y + k) * image->Pitch + x * 4;
        for (int i = 0; i < columns; i++) {
            const uint32_t p = s[i];  // R in the low byte, then G, B, A
            const uint32_t v = (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
            std::memcpy(d + i * 4, &v, 4);
        }
    }
}

}  // namespace

int ReadTiffImage(StreamSource* source, PixelImage* image) {
    uint8_t order[2];
    if (!ReadExact(source, order, 2) || !((order[0] == 'I' && order[1] == 'I') || (order[0] == 'M' && order[1] == 'M')))
        return -1;
    SourceSeek(source, 0, 0);

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return -1;
    TIFFOpenOptionsSetErrorHandlerExtR(options, QuietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, QuietHandler, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, 256 * 1024 * 1024);
    TIFF* tif = TIFFClientOpenExt("Read", "r", source, ClientRead, ClientWrite, ClientSeek, ClientClose, ClientSize,
                                  ClientMap, ClientUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif) return -1;

    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    char message[1024];
    if (!ImageSizeAllowed(width, height) || !TIFFRGBAImageOK(tif, message)) {
        TIFFClose(tif);
        return -1;
    }
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    if (CreateArgb8Image(w, h, image) != 0) {
        TIFFClose(tif);
        return -1;
    }

    bool ok = true;
    uint32_t* raster = nullptr;
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        size_t bytes = 0;
        ok = tw > 0 && th > 0 && static_cast<uint64_t>(tw) * th <= static_cast<uint64_t>(ImageReadMaxPixels) &&
             CheckedMul(tw, th, 4, &bytes) && bytes <= kMaxImageBytes;
        if (ok) raster = static_cast<uint32_t*>(KR_ALLOC(bytes));
        ok = ok && raster;
        for (uint32_t ty = 0; ok && ty < height; ty += th)
            for (uint32_t tx = 0; ok && tx < width; tx += tw) {
                ok = TIFFReadRGBATile(tif, tx, ty, raster) != 0;
                if (!ok) break;
                // A tile's rows are bottom-up over its whole height; the picture may
                // cover only its top part.
                const int rows = static_cast<int>(th < height - ty ? th : height - ty);
                const int columns = static_cast<int>(tw < width - tx ? tw : width - tx);
                PutPiece(raster + static_cast<ptrdiff_t>(th - rows) * tw, static_cast<int>(tw), rows, columns,
                         static_cast<int>(tx), static_cast<int>(ty), image);
            }
    } else {
        if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
        size_t bytes = 0;
        if (CheckedMul(width, rowsPerStrip, 4, &bytes) && bytes <= kMaxImageBytes)
            raster = static_cast<uint32_t*>(KR_ALLOC(bytes));
        ok = raster != nullptr;
        for (uint32_t row = 0; ok && row < height; row += rowsPerStrip) {
            ok = TIFFReadRGBAStrip(tif, row, raster) != 0;
            if (!ok) break;
            const int rows = static_cast<int>(rowsPerStrip < height - row ? rowsPerStrip : height - row);
            PutPiece(raster, w, rows, w, 0, static_cast<int>(row), image);
        }
    }
    KR_FREE(raster);
    TIFFClose(tif);
    if (!ok) {
        ReleasePixelImage(image);
        return -1;
    }
    return 0;
}

}  // namespace Korin

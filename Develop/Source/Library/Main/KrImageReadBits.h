// KrImageReadBits.h - helpers shared by the image readers (not part of the public
// interface): exact reads from a StreamSource, the stream's size, and the size check
// every reader makes before it allocates pixels.
#pragma once

#include "KrBase.h"
#include "KrBaseImage.h"
#include "KrFile.h"

#include <cstddef>
#include <cstdint>

namespace Korin {

// True when exactly bytes bytes were read. Reads in single bytes so that a short
// stream reports what it really delivered.
inline bool ReadExact(StreamSource* s, void* buffer, size_t bytes) {
    if (bytes == 0) return true;
    return SourceRead(s, buffer, 1, bytes) == bytes;
}

// The stream's size, leaving the position at offset 0; -1 when it cannot be told.
int64_t StreamSourceSize(StreamSource* s);

// True for a width and height (both positive) that the readers accept: each side at
// most 65536 and width x height within ImageReadMaxPixels.
bool ImageSizeAllowed(int64_t width, int64_t height);


}  // namespace Korin

namespace Korin {

// Decodes BI_RLE8 (or, with rle4, BI_RLE4) data into one byte per pixel at out (pitch
// bytes per row, already zeroed). File rows run bottom-up when bottomUp. Runs, copies and
// moves that leave the image are dropped; the data ends the decoding wherever it ends.
void DecodeBmpRle(const uint8_t* data, size_t size, bool rle4, int width, int height, bool bottomUp, uint8_t* out,
                  ptrdiff_t pitch);

// True for the compressions and depths that DecodeDibToRgb24 decodes itself.
inline bool DibLayoutKnown(uint32_t compression, int depth) {
    switch (compression) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
        case 1: return depth == 8;
        case 2: return depth == 4;
        case 3:
        case 6: return depth == 16 || depth == 24 || depth == 32;
        default: return false;
    }
}

// The file's row size for a depth: rows are padded to 4 bytes.
inline int64_t DibRowBytes(int64_t width, int bits) { return (width * bits + 31) / 32 * 4; }

}  // namespace Korin

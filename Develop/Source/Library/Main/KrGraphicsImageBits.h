// KrGraphicsImageBits.h - helpers shared by the image-handle modules (not part of the
// public interface): KrGraphicsImage (creation, loading, deletion) and
// KrGraphicsImageRestore (restore sources, the reload after a device rebuild).
#pragma once

#include "KrGraphicsImage.h"
#include "KrImageRead.h"

#include <cstdint>

namespace Korin {

// Walks the image records from the lowest index to the highest.
template <typename F>
void ForEachImage(F&& fn) {
    const HandleTable* t = GetHandleTable(HandleType::Image);
    if (!t || !t->registered || t->liveCount == 0) return;
    for (int i = t->lowestIndex; i <= t->highestIndex && i < t->maximumCount; i++) {
        HandleRecordHeader* r = t->records[i];
        if (r) fn(reinterpret_cast<ImageHandle*>(r));
    }
}

// Decodes a file (or, with bytes, an image file in memory) with its companion alpha
// image: LoadPixelImageWithAlpha's result (-1 failed, 0 with alpha, 1 without).
int DecodeImage(const ImageLoadParams& params, const char* fileName, const void* bytes, int size,
                const void* alphaBytes, int alphaSize, int mirror, PixelImage* image, PixelImage* alpha);

// ARGB8 copy in which the transparent colour has alpha 0 and the colour of its opaque
// neighbours, so that bilinear filtering never blends towards the transparent colour.
int PrepareTransparentAlpha(const PixelImage* image, const PixelImage* alpha, uint32_t key, PixelImage* out);

// Keeps where a handle's pixels came from (after a successful creation), in this order
// of preference: the file's full path, a copy of the file bytes, copies of the images.
// keepNoRestoreData keeps none. 0, or -1 (logged) when memory is short.
int KeepRestoreSource(int handle, const ImageCreateSettings& s, uint32_t transparent, const char* fullPath,
                      const void* bytes, int size, const void* alphaBytes, int alphaSize, const PixelImage* image,
                      const PixelImage* alpha, int mirror);
// Drops a hold on a restore source (the last holder frees it) and clears the pointer.
void DropRestoreSource(RestoreSource*& rs);

}  // namespace Korin

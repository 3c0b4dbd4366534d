// KrGraphicsImageRestore.cpp - restore sources and what a device rebuild does to the
// image handles: their textures released and made again, and their pixels reloaded.
//
// A restore source says where an image's pixels come from again: the full path of its
// file, a copy of the file bytes, or a copy of the pixel image, with the transparent
// colour keying used when it was made. Handles cut from one image share it. The reload
// walks the handles in index order and decodes a file once for consecutive handles that
// use it, so a sheet cut into many cells is decoded once.
#include "KrGraphicsImage.h"

#include "KrGraphicsImageBits.h"

#include "KrASyncLoad.h"
#include "KrBase.h"
#include "KrBaseImage.h"
#include "KrGraphicsTexture.h"
#include "KrImageRead.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrMovie.h"

#include <cstring>

namespace Korin {

namespace {

void (*g_restoreCallback)() = nullptr;

// How a restore source's pixels were keyed when the image was made, so that a reload
// gives the same pixels whatever the settings say by then.
struct RestoreKeying {
    int useTransparent;
    uint32_t transparentColor;
    int toAlpha;
};

// The restore source and its keying live in one block.
struct RestoreBlock {
    RestoreSource source;
    RestoreKeying keying;
};

RestoreKeying& KeyingOf(RestoreSource* rs) { return reinterpret_cast<RestoreBlock*>(rs)->keying; }

// ---- pixel images ----------------------------------------------------------------------
// A copy of an image with its own pixels (record and pixels from the tracked allocator).
PixelImage* CopyPixelImage(const PixelImage* image) {
    if (!image || !image->Pixels) return nullptr;
    // A view shares its source's pitch, so its last row ends before pitch x height bytes
    // do: its rows are copied one by one into a tightly packed copy.
    const bool view = IsSubImageView(image) && !IsCompressedFormat(&image->Format);
    const int32_t rowBytes = image->Width * image->Format.BytesPerPixel;
    const int64_t bytes = view ? static_cast<int64_t>(rowBytes) * image->Height : AllFacesDataSize(image);
    if (bytes <= 0) return nullptr;
    auto* copy = static_cast<PixelImage*>(KR_ALLOC(sizeof(PixelImage)));
    if (!copy) return nullptr;
    *copy = *image;
    copy->Pixels = static_cast<uint8_t*>(KR_ALLOC(static_cast<size_t>(bytes)));
    if (!copy->Pixels) {
        KR_FREE(copy);
        return nullptr;
    }
    copy->LentPixels = nullptr;
    if (view) {
        copy->Pitch = rowBytes;
        for (int32_t y = 0; y < image->Height; y++)
            MemCopy(copy->Pixels + static_cast<int64_t>(y) * rowBytes,
                    image->Pixels + static_cast<int64_t>(y) * image->Pitch, static_cast<size_t>(rowBytes));
    } else {
        MemCopy(copy->Pixels, image->Pixels, static_cast<size_t>(bytes));
    }
    return copy;
}

void FreePixelImageCopy(PixelImage* image) {
    if (!image) return;
    ReleasePixelImage(image);
    KR_FREE(image);
}

// ---- restore sources -------------------------------------------------------------------
RestoreSource* NewRestoreSource(const RestoreKeying& keying) {
    auto* block = static_cast<RestoreBlock*>(KR_CALLOC(sizeof(RestoreBlock)));
    if (!block) return nullptr;
    block->source.referenceCount = 1;
    block->keying = keying;
    return &block->source;
}

RestoreKeying KeyingFor(const ImageCreateSettings& s, uint32_t transparent) {
    RestoreKeying k;
    k.useTransparent = !s.transparentOff;
    k.transparentColor = transparent;
    k.toAlpha = s.transparentToAlpha && !s.transparentOff;
    return k;
}

}  // namespace

void DropRestoreSource(RestoreSource*& rs) {
    if (!rs) return;
    if (--rs->referenceCount <= 0) {
        if (rs->fileName) KR_FREE(rs->fileName);
        FreePixelImageCopy(rs->pixelImage);
        FreePixelImageCopy(rs->alphaPixelImage);
        if (rs->fileBytes) KR_FREE(rs->fileBytes);
        if (rs->alphaFileBytes) KR_FREE(rs->alphaFileBytes);
        KR_FREE(reinterpret_cast<RestoreBlock*>(rs));
    }
    rs = nullptr;
}

// Keeps where the pixels came from (after a successful creation).
int KeepRestoreSource(int handle, const ImageCreateSettings& s, uint32_t transparent, const char* fullPath,
                      const void* bytes, int size, const void* alphaBytes, int alphaSize, const PixelImage* image,
                      const PixelImage* alpha, int mirror) {
    ImageHandle* h = GetHandleRecordAs<ImageHandle>(handle, HandleType::Image);
    if (!h) return -1;
    DropRestoreSource(h->image.restoreSource);
    if (s.keepNoRestoreData) return 0;
    RestoreSource* rs = NewRestoreSource(KeyingFor(s, transparent));
    const char* failure = nullptr;
    if (!rs) {
        failure = fullPath ? "転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n"
                  : bytes  ? "転送する画像データを保存するメモリ領域の確保に失敗しました\n"
                           : "転送する基本イメージを保存するメモリ領域の確保に失敗しました\n";
    } else if (fullPath) {
        const size_t n = std::strlen(fullPath) + 1;
        rs->fileName = static_cast<char*>(KR_ALLOC(n));
        if (rs->fileName)
            MemCopy(rs->fileName, fullPath, n);
        else
            failure = "転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n";
    } else if (bytes) {
        rs->fileBytes = KR_ALLOC(static_cast<size_t>(size));
        rs->fileSize = size;
        if (rs->fileBytes) MemCopy(rs->fileBytes, bytes, static_cast<size_t>(size));
        if (alphaBytes && alphaSize > 0) {
            rs->alphaFileBytes = KR_ALLOC(static_cast<size_t>(alphaSize));
            rs->alphaFileSize = alphaSize;
            if (rs->alphaFileBytes) MemCopy(rs->alphaFileBytes, alphaBytes, static_cast<size_t>(alphaSize));
        }
        if (!rs->fileBytes || (alphaBytes && alphaSize > 0 && !rs->alphaFileBytes))
            failure = "転送する画像データを保存するメモリ領域の確保に失敗しました\n";
    } else if (image) {
        rs->pixelImage = CopyPixelImage(image);
        if (alpha) rs->alphaPixelImage = CopyPixelImage(alpha);
        if (!rs->pixelImage || (alpha && !rs->alphaPixelImage))
            failure = "転送する基本イメージを保存するメモリ領域の確保に失敗しました\n";
    }
    if (failure) {
        DropRestoreSource(rs);
        return LogWrite(failure);
    }
    rs->mirror = mirror;
    h->image.restoreSource = rs;
    return 0;
}

namespace {

// ---- reloading -------------------------------------------------------------------------
// The decoded image that consecutive images of one file (or memory block) share.
struct DecodedCache {
    int kind;  // 0 none, 1 file, 2 memory
    const char* fileName;
    const void* bytes;
    const void* alphaBytes;
    int mirror;
    int ok;
    PixelImage image, alpha;
    int hasAlpha;
    void Clear() {
        if (kind && ok) {
            ReleasePixelImage(&image);
            if (hasAlpha) ReleasePixelImage(&alpha);
        }
        kind = 0;
        ok = 0;
        hasAlpha = 0;
    }
};

// Transfers the handle's rectangle from a decoded image of its restore source.
int RefillImage(ImageHandle* h, const PixelImage* image, const PixelImage* alpha) {
    ImageData& d = h->image;
    RestoreKeying& k = KeyingOf(d.restoreSource);
    PixelImage prepared;
    std::memset(&prepared, 0, sizeof prepared);
    if (k.toAlpha) {
        if (PrepareTransparentAlpha(image, alpha, k.transparentColor, &prepared) != 0) return -1;
        image = &prepared;
        alpha = nullptr;
    }
    RectI source = {d.sourceX, d.sourceY, d.sourceX + d.width, d.sourceY + d.height};
    if (source.left < 0) source.left = 0;
    if (source.top < 0) source.top = 0;
    if (source.right > image->Width) source.right = image->Width;
    if (source.bottom > image->Height) source.bottom = image->Height;
    RectI clip = {d.setX, d.setY, d.setX + d.width, d.setY + d.height};
    TransferSource src{image, alpha, k.useTransparent, k.transparentColor};
    int result = 0;
    if (source.left < source.right && source.top < source.bottom) {
        result = TransferToTextureSet(d.textureSet, src, source, d.setX + (source.left - d.sourceX),
                                      d.setY + (source.top - d.sourceY), &clip, 0);
    }
    if (prepared.Pixels) ReleasePixelImage(&prepared);
    return result;
}

// A handle whose pixels could not be had again shows black (alpha 0, as a new draw
// target) rather than what the new device's memory happened to hold.
void ClearImageToBlack(ImageHandle* h) {
    ImageData& d = h->image;
    if (!d.textureSet || d.width <= 0 || d.height <= 0) return;
    PixelImage black;
    std::memset(&black, 0, sizeof black);
    if (CreateArgb8Image(d.width, d.height, &black) != 0) return;
    FillPixelImage(&black, 0, 0, 0, 0);
    RectI source = {0, 0, d.width, d.height};
    RectI clip = {d.setX, d.setY, d.setX + d.width, d.setY + d.height};
    TransferSource src{&black, nullptr, 0, 0};
    TransferToTextureSet(d.textureSet, src, source, d.setX, d.setY, &clip, 0);
    ReleasePixelImage(&black);
}

}  // namespace

// ---- the rebuild -----------------------------------------------------------------------
void ReleaseAllImageTextures() {
    ForEachImage([](ImageHandle* h) {
        if (h->image.textureSet) ReleaseTextures(h->image.textureSet);
        // A movie refills its image itself, at the next draw.
        if (h->image.movieHandle != -1) MarkMovieSurfaceLost(h->image.movieHandle);
    });
}

int RecreateAllImageTextures() {
    int result = 0;
    ForEachImage([&](ImageHandle* h) {
        if (h->image.textureSet && CreateTextures(h->image.textureSet) != 0) result = -1;
    });
    return result;
}

void ReloadImages() {
    LogWrite("グラフィックを復帰します\n");
    ImageLoadParams params;
    MakeImageLoadParams(&params);
    DecodedCache cache{};
    // The last set filled whole, so cells cut from a sheet that was just refilled are
    // not written again.
    const TextureSet* filledSet = nullptr;
    const RestoreSource* filledFrom = nullptr;
    int filledOffsetX = 0, filledOffsetY = 0;
    ForEachImage([&](ImageHandle* h) {
        ImageData& d = h->image;
        RestoreSource* rs = d.restoreSource;
        if (!rs || d.systemImage || d.movieHandle != -1 || !d.textureSet || h->header.loadingCount > 0) return;
        if (d.textureSet == filledSet && rs == filledFrom && d.sourceX - d.setX == filledOffsetX &&
            d.sourceY - d.setY == filledOffsetY)
            return;
        const PixelImage* image = nullptr;
        const PixelImage* alpha = nullptr;
        if (rs->fileName) {
            if (!(cache.kind == 1 && std::strcmp(cache.fileName, rs->fileName) == 0 && cache.mirror == rs->mirror)) {
                cache.Clear();
                cache.kind = 1;
                cache.fileName = rs->fileName;
                cache.mirror = rs->mirror;
                const int r = DecodeImage(params, rs->fileName, nullptr, 0, nullptr, 0, rs->mirror, &cache.image,
                                          &cache.alpha);
                cache.ok = r >= 0;
                cache.hasAlpha = r == 0;
                if (!cache.ok) LogFormat("ファイル:%s がロードできませんでした", rs->fileName);
            }
            if (!cache.ok) return ClearImageToBlack(h);
            image = &cache.image;
            alpha = cache.hasAlpha ? &cache.alpha : nullptr;
        } else if (rs->fileBytes) {
            if (!(cache.kind == 2 && cache.bytes == rs->fileBytes && cache.alphaBytes == rs->alphaFileBytes &&
                  cache.mirror == rs->mirror)) {
                cache.Clear();
                cache.kind = 2;
                cache.bytes = rs->fileBytes;
                cache.alphaBytes = rs->alphaFileBytes;
                cache.mirror = rs->mirror;
                const int r = DecodeImage(params, nullptr, rs->fileBytes, rs->fileSize, rs->alphaFileBytes,
                                          rs->alphaFileSize, rs->mirror, &cache.image, &cache.alpha);
                cache.ok = r >= 0;
                cache.hasAlpha = r == 0;
                if (!cache.ok) LogWrite("メモリからの画像データのローができませんでした");
            }
            if (!cache.ok) return ClearImageToBlack(h);
            image = &cache.image;
            alpha = cache.hasAlpha ? &cache.alpha : nullptr;
        } else if (rs->pixelImage) {
            image = rs->pixelImage;
            alpha = rs->alphaPixelImage;
        } else {
            return;
        }
        if (RefillImage(h, image, alpha) != 0) ClearImageToBlack(h);
        if (d.setX == 0 && d.setY == 0 && d.width == d.textureSet->width && d.height == d.textureSet->height) {
            filledSet = d.textureSet;
            filledFrom = rs;
            filledOffsetX = d.sourceX - d.setX;
            filledOffsetY = d.sourceY - d.setY;
        }
    });
    cache.Clear();
    LogWrite("グラフィックの復帰が完了しました\n");
}

void RunImageRestore() {
    const int async = GetUseAsyncLoad();
    SetUseAsyncLoad(0);
    if (g_restoreCallback)
        g_restoreCallback();
    else
        ReloadImages();
    SetUseAsyncLoad(async);
}

// ---- public calls ----------------------------------------------------------------------
int SetImageRestoreCallback(void (*callback)()) {
    g_restoreCallback = callback;
    return 0;
}

int HasGraphicsRestoreRoutine() { return 1; }
}  // namespace Korin

// KrGraphicsImage.cpp - image handles: creation from files, memory and pixel images,
// sub-images, empty images, the white image and deletion.
//
// Every path ends in BuildImageTextures: the format description from the settings and
// the image, the texture set, its device objects, the pixel transfer and the draw info.
// Loads may run on a loading thread; then every device step is posted to the main
// thread (KrGraphicsPost.h) and the handle stays marked loading until the job is done.
// Restore sources and the reload after a device rebuild are KrGraphicsImageRestore's.
#include "KrGraphicsImage.h"

#include "KrGraphicsImageBits.h"

#include "KrASyncLoad.h"
#include "KrBase.h"
#include "KrBaseImage.h"
#include "KrFile.h"
#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsPost.h"
#include "KrGraphicsState.h"
#include "KrGraphicsTexture.h"
#include "KrImageRead.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrMovie.h"

#include <cstring>

namespace Korin {

ImageCreateSettings ImageSettings;

void ResetImageCreateSettings() {
    MemFill(&ImageSettings, 0, sizeof ImageSettings);
    ImageSettings.alphaTest = 1;
    ImageSettings.managed = 1;
    ImageSettings.ownDepth = 1;
    ImageSettings.mipLevels = 1;
}

namespace {

int g_whiteImage = -1;
int g_typesRegistered = 0;

}  // namespace

// ---- the transparent colour turned into alpha -----------------------------------------
// ARGB8 copy in which the transparent colour has alpha 0 and the colour of its opaque
// neighbours, so that bilinear filtering never blends towards the transparent colour.
int PrepareTransparentAlpha(const PixelImage* image, const PixelImage* alpha, uint32_t key, PixelImage* out) {
    PixelImage plain;
    std::memset(&plain, 0, sizeof plain);
    const PixelImage* source = image;
    if (image->Format.Kind != COLOR_KIND_PLAIN) {
        // The first face, decoded.
        PixelImage firstFace = *image;
        firstFace.CubeFaces = 0;
        if (DecompressToArgb8Copy(&firstFace, &plain) != 0) return -1;
        source = &plain;
    }
    const int w = source->Width, h = source->Height;
    int result = CreateArgb8Image(w, h, out);
    if (result == 0) {
        RectI all = {0, 0, w, h};
        const bool alphaUsable = alpha && alpha->Format.Kind == COLOR_KIND_PLAIN && alpha->Width == w && alpha->Height == h;
        result = ConvertPixels(out->Pixels, out->Pitch, &out->Format, source->Pixels, source->Pitch, &source->Format,
                               alphaUsable ? alpha->Pixels : nullptr, alphaUsable ? alpha->Pitch : 0,
                               alphaUsable ? &alpha->Format : nullptr, 0, 0, &all, 0, 1, key, DITHER_NONE, 0, 0, 0, 0);
        if (result < 0) ReleasePixelImage(out);
    }
    if (plain.Pixels) ReleasePixelImage(&plain);
    if (result < 0) return -1;

    // Which pixels are transparent, before any colour moves.
    uint8_t* mask = static_cast<uint8_t*>(KR_CALLOC(static_cast<size_t>(w) * h));
    if (!mask) {
        ReleasePixelImage(out);
        return -1;
    }
    auto at = [&](int x, int y) -> uint32_t& { return reinterpret_cast<uint32_t*>(out->Pixels + y * out->Pitch)[x]; };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t& p = at(x, y);
            if ((p & 0xFFFFFFu) == (key & 0xFFFFFFu)) p &= 0xFFFFFFu;
            mask[y * w + x] = (p >> 24) == 0 && (p & 0xFFFFFFu) == (key & 0xFFFFFFu);
        }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (mask[y * w + x]) continue;
            const uint32_t rgb = at(x, y) & 0xFFFFFFu;
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; k++) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h || !mask[ny[k] * w + nx[k]]) continue;
                at(nx[k], ny[k]) = rgb;  // alpha stays 0
            }
        }
    KR_FREE(mask);
    return 0;
}

namespace {

// ---- textures and draw info ------------------------------------------------------------
ImageHandle* Record(int handle) { return GetHandleRecordAs<ImageHandle>(handle, HandleType::Image); }

// Fills the draw info, growing the record when the image covers more than four pieces.
int BuildDrawInfo(int handle) {
    ImageHandle* h = Record(handle);
    if (!h || !h->image.textureSet) return -1;
    const ImageData& d = h->image;
    const int n = CountImagePieces(d.textureSet, d.setX, d.setY, d.width, d.height);
    if (n == 0) return LogWrite("テクスチャ描画情報の作成に失敗しました\n");
    const int size = static_cast<int>(sizeof(ImageHandle) + sizeof(PieceDrawInfo) * (n > 4 ? n - 4 : 0));
    if (size > h->header.recordSize && ResizeHandleRecord(handle, size) != 0)
        return LogWrite("画像描画情報格納用メモリの確保に失敗しました\n");
    h = Record(handle);
    return FillDrawInfo(&h->image);
}

// Whether a DXT image can keep its blocks: one texture of exactly its size per axis.
bool DxtFitsExactly(const PixelImage* image, int maxTextureSize) {
    int maxSize = maxTextureSize > 0 ? maxTextureSize : Gfx.caps.maxTextureSize;
    if (maxSize <= 0) maxSize = 256;
    const int pow2 = Gfx.caps.pow2Only && !Gfx.caps.nonPow2Conditional;
    int xs[kMaxPiecesPerAxis], ys[kMaxPiecesPerAxis];
    return SplitTextureSize(image->Width, maxSize, 0, pow2, xs) == 1 && xs[0] == image->Width &&
           SplitTextureSize(image->Height, maxSize, 0, pow2, ys) == 1 && ys[0] == image->Height &&
           (!Gfx.caps.squareOnly || image->Width == image->Height);
}

ImageFormatDesc DescFor(const ImageCreateSettings& s, const PixelImage* image, int hasAlphaImage, int width,
                        int height) {
    ImageFormatDesc d{};
    d.hardware = Gfx.renderer == RENDERER_HARDWARE;
    d.managed = s.managed;
    d.colorBitDepth = s.colorBitDepth;
    d.channelBits = s.channelBitDepth;
    d.premultipliedAlpha = 0;
    if (!image) {
        // An empty image: a draw target, or a plain texture to be filled later.
        d.renderTarget = s.drawValid;
        d.alpha = s.drawValid ? s.drawValidAlpha : 1;
        d.channels = s.drawValid ? s.drawValidChannels : 0;
        d.floatType = s.drawValid ? s.drawValidFloat : 0;
        d.multiSampleType = s.drawValid ? s.multiSampleType : 0;
        d.multiSampleQuality = s.drawValid ? s.multiSampleQuality : 0;
        d.cube = s.cubeMap;
        d.mipLevels = 1;
    } else {
        d.alpha = image->Format.AlphaBits != 0 || hasAlphaImage;
        d.cube = image->CubeFaces == 6;
        if (image->Format.Kind != COLOR_KIND_PLAIN) {
            if (DxtFitsExactly(image, s.maxTextureSize)) {
                d.dxt = image->Format.Kind;
            } else {
                d.alpha = 1;  // decoded to ARGB when it is transferred
            }
        }
        if (image->MipLevels > 1)
            d.mipLevels = image->MipLevels;
        else
            d.mipLevels = s.mipLevels == -1 ? MipLevelsForSize(width, height) : (s.mipLevels < 1 ? 1 : s.mipLevels);
        d.alphaTest = !d.alpha && !d.dxt && s.alphaTest && !s.transparentOff;
        // A loaded image can be a draw target too; its blocks are then decoded.
        d.renderTarget = s.drawValid;
        if (d.renderTarget && d.dxt) {
            d.dxt = 0;
            d.alpha = 1;
            d.alphaTest = 0;
        }
    }
    if (d.cube) {
        d.alpha = 1;
        d.colorBitDepth = 32;
        d.renderTarget = 0;
        d.alphaTest = 0;
        d.mipLevels = 1;
    }
    if (d.renderTarget) d.mipLevels = 1;
    return d;
}

// Creates the set and its device objects for a handle (the handle's rectangle is the
// whole set). 0 or -1.
int MakeTextureSet(int handle, const ImageCreateSettings& s, const ImageFormatDesc& desc, int width, int height,
                   int onLoadingThread) {
    const int ownDepth = desc.renderTarget && s.ownDepth;
    TextureSet* set = NewTextureSet(desc, width, height, s.maxTextureSize, ownDepth, s.depthBits);
    if (!set) return -1;
    ImageHandle* h = Record(handle);
    if (!h) {
        FreeTextureSet(set);
        return -1;
    }
    h->image.textureSet = set;
    h->image.setX = h->image.setY = 0;
    h->image.sourceX = h->image.sourceY = 0;
    h->image.width = width;
    h->image.height = height;
    if (RunDeviceCall(onLoadingThread, [set] { return CreateTextures(set); }) != 0) return -1;
    return 0;
}

// Algorithms of image creation from decoded pixels; the transparent colour actually
// used comes back in *usedTransparent.
int BuildImageTextures(int handle, const ImageCreateSettings& s, const PixelImage* image, const PixelImage* alpha,
                       int onLoadingThread, uint32_t* usedTransparent) {
    if (!Gfx.started || !image || !image->Pixels) return -1;
    if (!onLoadingThread) GraphicsWaitWhileInactive();
    if (alpha && (!alpha->Pixels || alpha->Width != image->Width || alpha->Height != image->Height)) return -1;
    uint32_t transparent = s.transparentColor & 0xFFFFFFu;
    if (s.transparentFromTopLeft) {
        PixelImage first = *image;
        first.CubeFaces = 0;
        if (first.Format.Kind == COLOR_KIND_PLAIN) transparent = GetPixelArgb(&first, 0, 0) & 0xFFFFFFu;
    }
    if (usedTransparent) *usedTransparent = transparent;

    PixelImage prepared;
    std::memset(&prepared, 0, sizeof prepared);
    const PixelImage* use = image;
    const PixelImage* useAlpha = alpha;
    if (s.transparentToAlpha && !s.transparentOff && image->CubeFaces != 6) {
        if (PrepareTransparentAlpha(image, alpha, transparent, &prepared) != 0) return -1;
        use = &prepared;
        useAlpha = nullptr;
    }
    const ImageFormatDesc desc = DescFor(s, use, useAlpha != nullptr, use->Width, use->Height);
    int result = MakeTextureSet(handle, s, desc, use->Width, use->Height, onLoadingThread);
    if (result == 0) {
        ImageHandle* h = Record(handle);
        TransferSource src{use, useAlpha, !s.transparentOff, transparent};
        RectI all = {0, 0, use->Width, use->Height};
        result = TransferToTextureSet(h->image.textureSet, src, all, 0, 0, nullptr, onLoadingThread);
    }
    if (prepared.Pixels) ReleasePixelImage(&prepared);
    if (result == 0) result = BuildDrawInfo(handle);
    return result;
}

// ---- the handle types ------------------------------------------------------------------
void InitImageRecord(HandleRecordHeader* record) {
    reinterpret_cast<ImageHandle*>(record)->image.movieHandle = -1;
}

// Drops the record's hold on its set; the last holder frees it (through the main thread
// when on a loading thread).
void FreeImageTextureSet(ImageData& d) {
    TextureSet* set = d.textureSet;
    d.textureSet = nullptr;
    d.drawInfoCount = 0;
    if (!set || --set->referenceCount > 0) return;
    RunDeviceCall(IsLoadingThread(), [set] { FreeTextureSet(set); });
}

int DeleteImageRecord(HandleRecordHeader* record) {
    auto* h = reinterpret_cast<ImageHandle*>(record);
    ImageData& d = h->image;
    const int handle = record->handle;
    if (Gfx.started) {
        if (DrawSet.drawTarget == handle) SelectScreenTarget(SCREEN_FRONT);
        for (int i = 1; i < 16; i++) {
            if (DrawSet.extraTargets[i] != handle) continue;
            FlushBatch();
            CacheRenderTarget(i, nullptr);
            DrawSet.extraTargets[i] = -1;
        }
    }
    if (d.movieHandle != -1) DeleteHandle(d.movieHandle);
    d.movieHandle = -1;
    FreeImageTextureSet(d);
    for (void*& b : d.workBuffers) {
        if (b) KR_FREE(b);
        b = nullptr;
    }
    DropRestoreSource(d.restoreSource);
    if (d.deletedFlagPointer) *d.deletedFlagPointer = 1;
    return 0;
}

struct TypeInfo {
    HandleType type;
    int recordSize;
    int maximum;
    const char* name;
};

const TypeInfo kTypes[] = {
    {HandleType::Image, static_cast<int>(sizeof(ImageHandle)), 32768, "グラフィック"},
    {HandleType::Shader, static_cast<int>(sizeof(HandleRecordHeader)), 4096, "シェーダー"},
    {HandleType::VertexBuffer, static_cast<int>(sizeof(HandleRecordHeader)), 16384, "頂点バッファ"},
    {HandleType::IndexBuffer, static_cast<int>(sizeof(HandleRecordHeader)), 16384, "インデックスバッファ"},
    {HandleType::ShadowMap, static_cast<int>(sizeof(ShadowMapHandle)), 8192, "シャドウマップ"},
};

}  // namespace

// ---- loading ---------------------------------------------------------------------------
// Decodes a file (or an image file in memory) with its companion alpha image.
int DecodeImage(const ImageLoadParams& params, const char* fileName, const void* bytes, int size,
                const void* alphaBytes, int alphaSize, int mirror, PixelImage* image, PixelImage* alpha) {
    const int fromMemory = bytes != nullptr;
    return LoadPixelImageWithAlpha(&params, fileName, bytes, static_cast<size_t>(size), fromMemory, alphaBytes,
                                   static_cast<size_t>(alphaSize), alphaBytes ? 1 : 0, image, alpha, mirror);
}

namespace {

// The movie's frame callback: copies each new frame into the image's textures.
void CopyMovieFrameToImage(MovieHandle* movie, int imageHandle) {
    const PixelImage* frame = movie->FrameImage;
    if (!frame || !frame->Pixels || movie->CopiedSerial == movie->FrameSerial) return;
    ImageHandle* h = Record(imageHandle);
    if (!h || !h->image.textureSet || frame->Width != h->image.width || frame->Height != h->image.height) return;
    TransferSource src{frame, nullptr, movie->ImageUseTransparent, movie->ImageTransparentColor};
    RectI all = {0, 0, frame->Width, frame->Height};
    if (TransferToTextureSet(h->image.textureSet, src, all, h->image.setX, h->image.setY, nullptr, 0) == 0)
        movie->CopiedSerial = movie->FrameSerial;
}

// Opens the file as a movie playing into the handle: textures of the frame size with the
// first frame in them. 0 or -1 (the movie part logs why it could not open the file).
int AttachMovie(int handle, const ImageCreateSettings& settings, const char* fileName, int onLoadingThread) {
    int width = 0, height = 0;
    const int movie = OpenMovieHandle(MovieSettings, fileName, &width, &height);
    if (movie == -1) return -1;
    MovieHandle* m = GetMovieRecord(movie);
    PixelImage blank;
    std::memset(&blank, 0, sizeof blank);
    const PixelImage* first = m->FrameImage;
    if (!first || !first->Pixels) {
        // A graph whose renderer has no frame yet: black until the first one arrives.
        if (CreateXrgb8Image(width, height, &blank) != 0) {
            DeleteHandle(movie);
            return -1;
        }
        FillPixelImage(&blank, 0, 0, 0, 255);
        first = &blank;
    }
    uint32_t transparent = 0;
    const int result = BuildImageTextures(handle, settings, first, nullptr, onLoadingThread, &transparent);
    if (blank.Pixels) ReleasePixelImage(&blank);
    ImageHandle* h = Record(handle);
    if (result != 0 || !h) {
        DeleteHandle(movie);
        return -1;
    }
    m = GetMovieRecord(movie);
    m->ImageUseTransparent = !settings.transparentOff;
    m->ImageTransparentColor = transparent;
    m->CopiedSerial = m->FrameSerial;
    h->image.movieHandle = movie;
    SetMovieFrameCallback(movie, CopyMovieFrameToImage, handle);
    return 0;
}

// The synchronous part of a file load into an existing handle; 0 or -1 (logged).
int LoadImageFileInto(int handle, const ImageLoadParams& params, const ImageCreateSettings& settings,
                      const char* fileName, int mirror, int onLoadingThread) {
    char full[kMaxPathBytes];
    if (MakeFullPath(fileName, full, nullptr) != 0) {
        std::strncpy(full, fileName, sizeof full - 1);
        full[sizeof full - 1] = 0;
    }
    PixelImage image, alpha;
    std::memset(&image, 0, sizeof image);
    std::memset(&alpha, 0, sizeof alpha);
    const int decoded = DecodeImage(params, fileName, nullptr, 0, nullptr, 0, mirror, &image, &alpha);
    if (decoded < 0) {
        StreamHandle stream = params.Streams.Open ? params.Streams.Open(fileName, 0, 0, 0) : 0;
        if (stream) {
            params.Streams.Close(stream);
            // Not a picture: a movie that plays into the handle.
            if (AttachMovie(handle, settings, fileName, onLoadingThread) != 0)
                return LogFormat("右記のグラフィックファイルのロードに失敗しました：%s \n", full);
            return 0;
        }
        return LogFormat("画像ファイル %s がありません", full);
    }
    uint32_t transparent = 0;
    int result = BuildImageTextures(handle, settings, &image, decoded == 0 ? &alpha : nullptr, onLoadingThread,
                                    &transparent);
    if (result == 0)
        result = KeepRestoreSource(handle, settings, transparent, full, nullptr, 0, nullptr, 0, nullptr, nullptr, mirror);
    ReleasePixelImage(&image);
    if (decoded == 0) ReleasePixelImage(&alpha);
    return result;
}

// A failed load's textures go on the main thread, before the handle itself goes.
void DiscardFailedLoad(int handle) {
    if (ImageHandle* h = Record(handle)) FreeImageTextureSet(h->image);
}

void ImageLoadJob(AsyncLoadRequest* request) {
    int at = 0;
    ImageLoadParams params;
    ImageCreateSettings settings;
    MemCopy(&params, ReadParamBlock(request, &at), sizeof params);
    MemCopy(&settings, ReadParamBlock(request, &at), sizeof settings);
    const char* fileName = ReadParamText(request, &at);
    const int mirror = ReadParamInt(request, &at);
    const int handle = static_cast<int>(request->targetHandle);
    const int result = fileName ? LoadImageFileInto(handle, params, settings, fileName, mirror, 1) : -1;
    if (result == 0) {
        UnmarkHandleLoading(handle);
        return;
    }
    DiscardFailedLoad(handle);
    // Deleted while still marked loading: a thread told that the load is over could
    // otherwise take the record up in the moment before it goes.
    DeleteHandle(handle);
}

// Queues a file load for the handle; -1 when it cannot be queued (the caller loads it
// itself then).
int QueueImageLoad(int handle, const ImageLoadParams& params, const ImageCreateSettings& settings,
                   const char* fileName, int mirror) {
    int size = 0;
    if (PackParamBlock(nullptr, &size, &params, sizeof params) != 0 ||
        PackParamBlock(nullptr, &size, &settings, sizeof settings) != 0 ||
        PackParamText(nullptr, &size, fileName) != 0 || PackParamInt(nullptr, &size, mirror) != 0)
        return -1;
    AsyncLoadRequest* request = AllocAsyncLoadRequest(size);
    if (!request) return -1;
    int at = 0;
    PackParamBlock(request, &at, &params, sizeof params);
    PackParamBlock(request, &at, &settings, sizeof settings);
    PackParamText(request, &at, fileName);
    PackParamInt(request, &at, mirror);
    request->job = ImageLoadJob;
    if (QueueAsyncLoadForHandle(request, handle) < 0) {
        FreeAsyncLoadRequest(request);
        return -1;
    }
    return 0;
}

}  // namespace

// ---- internal interface ----------------------------------------------------------------
int InitializeImageHandles() {
    if (g_typesRegistered) return 0;
    ResetImageCreateSettings();
    for (const TypeInfo& t : kTypes) {
        const bool image = t.type == HandleType::Image;
        if (RegisterHandleType(t.type, t.recordSize, t.maximum, image ? InitImageRecord : nullptr,
                               image ? DeleteImageRecord : nullptr, t.name) != 0) {
            for (const TypeInfo& u : kTypes) {
                if (u.type == t.type) break;
                ReleaseHandleType(u.type);
            }
            return -1;
        }
    }
    g_typesRegistered = 1;
    return 0;
}

int TerminateImageHandles() {
    if (!g_typesRegistered) return 0;
    const HandleType order[] = {HandleType::ShadowMap, HandleType::VertexBuffer, HandleType::IndexBuffer,
                                HandleType::Shader, HandleType::Image};
    for (HandleType t : order) {
        DeleteAllHandles(t, nullptr);
        ReleaseHandleType(t);
    }
    g_whiteImage = -1;
    g_typesRegistered = 0;
    return 0;
}

ImageHandle* GetImage(int handle) {
    // The loading count is the loading thread's to change (atomically); the record is
    // fetched only once it is 0, since the loading thread may have moved it until then.
    if (IsHandleLoading(handle) != 0) return nullptr;
    return Record(handle);
}

int CreateEmptyImage(const ImageCreateSettings& settings, int width, int height) {
    if (!GraphicsCanDraw() || width <= 0 || height <= 0) return -1;
    GraphicsWaitWhileInactive();
    const int handle = AddHandle(HandleType::Image, -1);
    if (handle < 0) return -1;
    const ImageFormatDesc desc = DescFor(settings, nullptr, 0, width, height);
    if (MakeTextureSet(handle, settings, desc, width, height, 0) != 0 || BuildDrawInfo(handle) != 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

int CreateImageFromFileInMemory(const void* bytes, int size, const void* alphaBytes, int alphaSize) {
    if (!GraphicsCanDraw() || !bytes || size <= 0) return -1;
    GraphicsWaitWhileInactive();
    ImageLoadParams params;
    MakeImageLoadParams(&params);
    const ImageCreateSettings settings = ImageSettings;
    const int handle = AddHandle(HandleType::Image, -1);
    if (handle < 0) return -1;
    PixelImage image, alpha;
    std::memset(&image, 0, sizeof image);
    std::memset(&alpha, 0, sizeof alpha);
    const int decoded = DecodeImage(params, nullptr, bytes, size, alphaBytes, alphaSize, 0, &image, &alpha);
    int result = -1;
    if (decoded >= 0) {
        uint32_t transparent = 0;
        result = BuildImageTextures(handle, settings, &image, decoded == 0 ? &alpha : nullptr, 0, &transparent);
        if (result == 0)
            result = KeepRestoreSource(handle, settings, transparent, nullptr, bytes, size, alphaBytes, alphaSize,
                                       nullptr, nullptr, 0);
        ReleasePixelImage(&image);
        if (decoded == 0) ReleasePixelImage(&alpha);
    }
    if (result != 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

int WhiteImage() {
    if (g_whiteImage >= 0 && Record(g_whiteImage)) return g_whiteImage;
    PixelImage white;
    std::memset(&white, 0, sizeof white);
    if (CreateArgb8Image(8, 8, &white) != 0) return -1;
    FillPixelImage(&white, 255, 255, 255, 255);
    const ImageCreateSettings saved = ImageSettings;
    ImageSettings.transparentColor = 0xFF00FF;
    ImageSettings.colorBitDepth = 16;
    ImageSettings.keepNoRestoreData = 1;
    const int handle = CreateImageFromPixelImage(&white, nullptr);
    ImageSettings = saved;
    ReleasePixelImage(&white);
    if (handle < 0) return -1;
    Record(handle)->image.systemImage = 1;
    g_whiteImage = handle;
    SetHandleClearOnDelete(handle, &g_whiteImage);
    return handle;
}

void DeleteSystemImages() {
    const HandleTable* t = GetHandleTable(HandleType::Image);
    if (!t || !t->registered) return;
    for (;;) {
        int victim = -1;
        ForEachImage([&](ImageHandle* h) {
            if (victim < 0 && h->image.systemImage) victim = h->header.handle;
        });
        if (victim < 0) return;
        DeleteHandle(victim);
    }
}

// ---- public calls ----------------------------------------------------------------------
int LoadImageHandle(const char* fileName, int flag) {
    (void)flag;  // accepted; images have no use for it
    if (!GraphicsCanDraw() || !fileName) return -1;
    ImageLoadParams params;
    MakeImageLoadParams(&params);
    const ImageCreateSettings settings = ImageSettings;
    GraphicsWaitWhileInactive();
    const int handle = AddHandle(HandleType::Image, -1);
    if (handle < 0) return -1;
    if (ShouldQueueAsyncLoad() && QueueImageLoad(handle, params, settings, fileName, 0) == 0) return handle;
    if (LoadImageFileInto(handle, params, settings, fileName, 0, 0) != 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

int CreateImageFromPixelImage(const PixelImage* image, const PixelImage* alphaImage) {
    if (!GraphicsCanDraw() || !image || !image->Pixels) return -1;
    GraphicsWaitWhileInactive();
    const ImageCreateSettings settings = ImageSettings;
    const int handle = AddHandle(HandleType::Image, -1);
    if (handle < 0) return -1;
    uint32_t transparent = 0;
    if (BuildImageTextures(handle, settings, image, alphaImage, 0, &transparent) != 0 ||
        KeepRestoreSource(handle, settings, transparent, nullptr, nullptr, 0, nullptr, 0, image, alphaImage, 0) != 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

int CreateSubImageHandle(int x, int y, int width, int height, int sourceHandle) {
    ImageHandle* src = GetImage(sourceHandle);
    if (!src || !src->image.textureSet) return -1;
    if (x < 0 || y < 0 || x >= src->image.width || y >= src->image.height || width <= 0 || height <= 0) return -1;
    if (width > src->image.width - x) width = src->image.width - x;
    if (height > src->image.height - y) height = src->image.height - y;
    const int handle = AddHandle(HandleType::Image, -1);
    if (handle < 0) return -1;
    src = Record(sourceHandle);
    ImageHandle* h = Record(handle);
    ImageData& d = h->image;
    d.textureSet = src->image.textureSet;
    d.textureSet->referenceCount++;
    d.restoreSource = src->image.restoreSource;
    if (d.restoreSource) d.restoreSource->referenceCount++;
    d.sourceX = src->image.sourceX + x;
    d.sourceY = src->image.sourceY + y;
    d.setX = src->image.setX + x;
    d.setY = src->image.setY + y;
    d.width = width;
    d.height = height;
    if (BuildDrawInfo(handle) != 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

int CreateDrawTargetImage(int width, int height, int alpha) {
    ImageCreateSettings settings = ImageSettings;
    settings.drawValid = 1;
    settings.drawValidAlpha = alpha ? 1 : 0;
    return CreateEmptyImage(settings, width, height);
}

int GetImageSize(int handle, int* width, int* height) {
    int w, h;
    if (handle == SCREEN_BACK || handle == SCREEN_FRONT) {
        GetScreenSize(&w, &h);
    } else if (ImageHandle* image = GetImage(handle)) {
        // (A handle still loading has no size yet, and its record is the loading thread's,
        // which may grow and move it: GetImage refuses it, as the other calls do.)
        w = image->image.width, h = image->image.height;
    } else if (auto* shadow = GetHandleRecordAs<ShadowMapHandle>(handle, HandleType::ShadowMap)) {
        w = shadow->width, h = shadow->height;
    } else {
        return -1;
    }
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}

int SetImageTransparentColor(int rgb) {
    ImageSettings.transparentColor = static_cast<uint32_t>(rgb) & 0xFFFFFFu;
    return 0;
}

int SetImageMaxTextureSize(int size) {
    ImageSettings.maxTextureSize = size < 0 ? 0 : size;
    return 0;
}

int SetImageDrawValid(int drawValid) {
    ImageSettings.drawValid = drawValid ? 1 : 0;
    return 0;
}

}  // namespace Korin

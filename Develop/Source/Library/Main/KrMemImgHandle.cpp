// KrMemImgHandle.cpp - SoftImage handles: pixel images that the program owns and edits in
// main memory (made empty or loaded from a file), and the start and stop of the software
// images with the lifecycle.
//
// Each handle holds one PixelImage; deleting the handle releases it. The images are
// never drawn directly: CreateImageFromSoftImage makes an image handle of one.
#include "KrMemImg.h"

#include "KrBaseImage.h"
#include "KrHandle.h"
#include "KrImageRead.h"
#include "KrLibraryHooks.h"
#include "KrLog.h"
#include "Korin.h"

#include <cstring>

namespace Korin {

namespace {

constexpr int kMaxSoftImages = 8192;

struct SoftImageRecord {
    HandleRecordHeader header;
    PixelImage image;
};

int DeleteSoftImageRecord(HandleRecordHeader* record) {
    ReleasePixelImage(&reinterpret_cast<SoftImageRecord*>(record)->image);
    return 0;
}

SoftImageRecord* Record(int handle) { return GetHandleRecordAs<SoftImageRecord>(handle, HandleType::SoftImage); }

// A new handle that takes over the image (released when no handle can be made).
int AdoptImage(PixelImage* image) {
    const int handle = AddHandle(HandleType::SoftImage, -1);
    if (handle < 0) {
        ReleasePixelImage(image);
        return -1;
    }
    Record(handle)->image = *image;
    return handle;
}

}  // namespace

// ---- the lifecycle's entries -----------------------------------------------------------
int InitializeSoftImages() {
    BlendTables();
    if (IsHandleTypeRegistered(HandleType::SoftImage)) return 0;
    return RegisterHandleType(HandleType::SoftImage, static_cast<int>(sizeof(SoftImageRecord)), kMaxSoftImages,
                              nullptr, DeleteSoftImageRecord, "ソフトイメージ");
}

int DeleteAllSoftImages() {
    if (IsHandleTypeRegistered(HandleType::SoftImage)) DeleteAllHandles(HandleType::SoftImage, nullptr);
    return 0;
}

int TerminateSoftImages() {
    if (!IsHandleTypeRegistered(HandleType::SoftImage)) return 0;
    DeleteAllHandles(HandleType::SoftImage, nullptr);
    return ReleaseHandleType(HandleType::SoftImage);
}

// ---- public calls ----------------------------------------------------------------------
int MakeSoftImage(int width, int height) {
    if (!IsHandleTypeRegistered(HandleType::SoftImage) || width <= 0 || height <= 0) return -1;
    PixelImage image;
    std::memset(&image, 0, sizeof image);
    if (CreateArgb8Image(width, height, &image) != 0)
        return LogFormat("ソフトイメージ用のメモリの確保に失敗しました %d x %d", width, height);
    for (int y = 0; y < height; y++) std::memset(image.Pixels + static_cast<ptrdiff_t>(y) * image.Pitch, 0,
                                                 static_cast<size_t>(width) * 4);
    return AdoptImage(&image);
}

int LoadSoftImage(const char* fileName) {
    if (!IsHandleTypeRegistered(HandleType::SoftImage) || !fileName) return -1;
    ImageLoadParams params;
    MakeImageLoadParams(&params);
    PixelImage image;
    std::memset(&image, 0, sizeof image);
    if (LoadPixelImage(&params, fileName, nullptr, 0, 0, 0, &image, nullptr, nullptr) != 0)
        return LogFormat("ソフトイメージの読み込みに失敗しました：%s", fileName);
    // Editing goes through single pixels, which DXT blocks do not have.
    if (IsCompressedFormat(&image.Format) && DecompressToArgb8(&image) != 0) {
        ReleasePixelImage(&image);
        return -1;
    }
    return AdoptImage(&image);
}

int DeleteSoftImage(int handle) {
    if (!Record(handle)) return -1;
    return DeleteHandle(handle);
}

int GetSoftImageSize(int handle, int* width, int* height) {
    SoftImageRecord* r = Record(handle);
    if (!r) return -1;
    if (width) *width = r->image.Width;
    if (height) *height = r->image.Height;
    return 0;
}

PixelImage* GetSoftImagePixelImage(int handle) {
    SoftImageRecord* r = Record(handle);
    return r ? &r->image : nullptr;
}

int FillSoftImage(int handle, int red, int green, int blue, int alpha) {
    SoftImageRecord* r = Record(handle);
    if (!r) return -1;
    return FillPixelImage(&r->image, red, green, blue, alpha);
}

int DrawPixelSoftImage(int handle, int x, int y, int red, int green, int blue, int alpha) {
    SoftImageRecord* r = Record(handle);
    if (!r) return -1;
    return SetImagePixel(&r->image, x, y, red, green, blue, alpha);
}

int GetPixelSoftImage(int handle, int x, int y, int* red, int* green, int* blue, int* alpha) {
    SoftImageRecord* r = Record(handle);
    if (!r) return -1;
    return GetImagePixel(&r->image, x, y, red, green, blue, alpha);
}

int BltSoftImage(int sourceX, int sourceY, int width, int height, int sourceHandle, int destX, int destY,
                 int destHandle) {
    SoftImageRecord* s = Record(sourceHandle);
    SoftImageRecord* d = Record(destHandle);
    if (!s || !d) return -1;
    return BlitImage(sourceX, sourceY, width, height, destX, destY, &s->image, &d->image);
}

int CreateImageFromSoftImage(int handle) {
    SoftImageRecord* r = Record(handle);
    if (!r) return -1;
    return CreateImageFromPixelImage(&r->image, nullptr);
}

}  // namespace Korin

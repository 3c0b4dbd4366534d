// KrImageRead.cpp - the image load pipeline, its settings and the program's readers,
// companion alpha images and alpha file names.
//
// Owns the reader list and the load settings. Each load works on its own copy of them
// (ImageLoadParams), so a load on a loading thread is not disturbed by later changes.
#include "KrImageRead.h"

#include "KrBase.h"
#include "KrBaseImageBits.h"
#include "KrImageReadBits.h"
#include "KrLibraryHooks.h"
#include "KrLog.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

namespace {

ImageReader g_userReaders[kMaxUserImageReaders];
int g_userReaderCount = 0;
int g_usePremultipliedAlpha = 0;
int g_useTransparentColor = 0;
uint32_t g_transparentColor = 0;
int g_baseImageStarted = 0;

const ImageReader kBuiltInReaders[] = {ReadBmpImage, ReadJpegImage, ReadPngImage, ReadTgaImage,
                                       ReadDdsImage, ReadTiffImage, ReadRawBgraImage};

int TryReaders(const ImageLoadParams* params, StreamSource* source, PixelImage* image) {
    for (int i = 0; i < params->UserReaderCount + static_cast<int>(sizeof kBuiltInReaders / sizeof kBuiltInReaders[0]);
         i++) {
        ImageReader reader =
            i < params->UserReaderCount ? params->UserReaders[i] : kBuiltInReaders[i - params->UserReaderCount];
        if (!reader) continue;
        SourceSeek(source, 0, 0);
        std::memset(image, 0, sizeof *image);
        if (reader(source, image) == 0) return 0;
    }
    std::memset(image, 0, sizeof *image);
    return -1;
}

// Keys out the transparent color of an image without alpha: ARGB8, and pixels equal
// to the color (opaque) become 0.
int KeyOutTransparentColor(PixelImage* image, uint32_t color) {
    if (ConvertImageToArgb8(image) != 0) return -1;
    const uint32_t key = (color & 0xFFFFFFu) | 0xFF000000u;
    const int faces = image->CubeFaces == 6 ? 6 : 1;
    for (int row = 0; row < image->Height * faces; row++) {
        uint8_t* p = image->Pixels + static_cast<ptrdiff_t>(row) * image->Pitch;
        for (int x = 0; x < image->Width; x++, p += 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            if (v == key) std::memset(p, 0, 4);
        }
    }
    return 0;
}

}  // namespace

int64_t StreamSourceSize(StreamSource* s) {
    if (SourceSeek(s, 0, 2) != 0) return -1;
    int64_t size = SourceTell(s);
    SourceSeek(s, 0, 0);
    return size;
}

bool ImageSizeAllowed(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= ImageReadMaxPixels;
}

int64_t ImageReadMaxPixels = 64ll * 1024 * 1024;
int CheckBmpAlpha = 0;

int SetImageReadMaxPixels(int64_t pixels) {
    // Above this, the pixel data of an image (or of its ARGB8 conversion) no longer
    // fits what 32-bit sizes can hold.
    if (pixels <= 0 || pixels > kMaxImageReadPixels)
        return LogFormat("画像の最大ピクセル数に %.0f は指定できません( 1 から %d まで )", static_cast<double>(pixels),
                         static_cast<int>(kMaxImageReadPixels));
    ImageReadMaxPixels = pixels;
    return 0;
}

int AddImageReader(ImageReader reader) {
    if (!reader) return LogRefusedPointer("AddImageReader");
    if (g_userReaderCount >= kMaxUserImageReaders)
        return LogFormat("画像読み込み関数は %d 個までしか登録できません", kMaxUserImageReaders);
    g_userReaders[g_userReaderCount++] = reader;
    return 0;
}

int ClearImageReaders() {
    g_userReaderCount = 0;
    return 0;
}

int GetUserImageReaderCount() { return g_userReaderCount; }

int SetImageLoadPremultipliedAlpha(int on) {
    g_usePremultipliedAlpha = on ? 1 : 0;
    return 0;
}

int SetImageLoadTransparentColor(int on, uint32_t color) {
    g_useTransparentColor = on ? 1 : 0;
    g_transparentColor = color & 0xFFFFFFu;
    return 0;
}

int SetCheckBmpAlpha(int on) {
    CheckBmpAlpha = on ? 1 : 0;
    return 0;
}

void MakeImageLoadParams(ImageLoadParams* params) {
    std::memset(params, 0, sizeof *params);
    for (int i = 0; i < g_userReaderCount; i++) params->UserReaders[i] = g_userReaders[i];
    params->UserReaderCount = g_userReaderCount;
    params->Streams = *GetStreamFunctions();
    params->FileSource = *GetFileStreamSourceFunctions();
    params->MemorySource = *GetMemoryStreamSourceFunctions();
    params->UsePremultipliedAlpha = g_usePremultipliedAlpha;
    params->UseTransparentColor = g_useTransparentColor;
    params->TransparentColor = g_transparentColor;
}

int LoadPixelImage(const ImageLoadParams* params, const char* path, const void* memory, size_t memorySize,
                   int fromMemory, int mirror, PixelImage* imageOut, K_BITMAPINFO* dibInfoOut, void** dibBitsOut) {
    PixelImage image;
    std::memset(&image, 0, sizeof image);
    if (imageOut) std::memset(imageOut, 0, sizeof *imageOut);

    StreamSource source;
    if (fromMemory) {
        if (!memory || memorySize > UINT32_MAX) return -1;
        MemoryBlockStream* stream = OpenMemoryBlockStream(memory, static_cast<uint32_t>(memorySize));
        if (!stream) return -1;
        source.functions = params->MemorySource;
        source.stream = reinterpret_cast<StreamHandle>(stream);
    } else {
        if (!path || !params->Streams.Open) return -1;
        StreamHandle stream = params->Streams.Open(path, 0, 1, 0);
        if (!stream) return -1;
        source.functions = params->FileSource;
        source.stream = stream;
    }
    int found = TryReaders(params, &source, &image);
    source.functions.Close(source.stream);
    if (found != 0) return -1;

    if (mirror) {
        if (DecompressToArgb8(&image) != 0 || MirrorImageHorizontal(&image) != 0) {
            ReleasePixelImage(&image);
            return -1;
        }
    }
    if (params->UsePremultipliedAlpha) {
        int result;
        if (image.Format.AlphaBits != 0 || !params->UseTransparentColor)
            result = PremultiplyAlpha(&image);
        else
            result = KeyOutTransparentColor(&image, params->TransparentColor);
        if (result != 0) {
            ReleasePixelImage(&image);
            return -1;
        }
    }

    if (dibInfoOut && dibBitsOut) {
        int made = PixelImageToDib(&image, dibInfoOut, dibBitsOut, 0, 0);
        if (made < 0) {
            ReleasePixelImage(&image);
            return -1;
        }
        // New bits: the image is done with. Its own bits: the caller takes them over.
        if (made == 1) ReleasePixelImage(&image);
        return 0;
    }
    if (imageOut)
        *imageOut = image;
    else
        ReleasePixelImage(&image);
    return 0;
}

int LoadPixelImageWithAlpha(const ImageLoadParams* params, const char* path, const void* memory, size_t memorySize,
                            int fromMemory, const void* alphaMemory, size_t alphaMemorySize, int alphaFromMemory,
                            PixelImage* imageOut, PixelImage* alphaImageOut, int mirror) {
    if (alphaImageOut) std::memset(alphaImageOut, 0, sizeof *alphaImageOut);
    if (LoadPixelImage(params, path, memory, memorySize, fromMemory, mirror, imageOut, nullptr, nullptr) != 0)
        return -1;
    if (!alphaImageOut) return 1;
    // The alpha image is a mask: it is read as it is, without premultiplying or keying.
    ImageLoadParams plain = *params;
    plain.UsePremultipliedAlpha = 0;
    if (alphaFromMemory == 1) {
        if (!alphaMemory) return 1;
        return LoadPixelImage(&plain, nullptr, alphaMemory, alphaMemorySize, 1, mirror, alphaImageOut, nullptr,
                              nullptr) == 0
                   ? 0
                   : 1;
    }
    if (alphaFromMemory != 0 || fromMemory || !path) return 1;
    size_t length = std::strlen(path);
    char* alphaName = static_cast<char*>(KR_ALLOC(length + 3));
    if (!alphaName) return 1;
    MakeAlphaFileName(alphaName, path);
    int result = LoadPixelImage(&plain, alphaName, nullptr, 0, 0, mirror, alphaImageOut, nullptr, nullptr);
    KR_FREE(alphaName);
    return result == 0 ? 0 : 1;
}

int MakeAlphaFileName(char* out, const char* name) {
    // The last '.' that is a character of its own, not the second byte of a pair.
    int dot = -1;
    int i = 0;
    while (name[i]) {
        if (IsLeadByte(static_cast<unsigned char>(name[i]), CharSet) && name[i + 1]) {
            i += 2;
            continue;
        }
        if (name[i] == '.') dot = i;
        i++;
    }
    const int length = i;
    if (dot < 0) {
        std::memmove(out, name, static_cast<size_t>(length));
        std::memcpy(out + length, "_a", 3);
        return 0;
    }
    std::memmove(out + dot + 2, name + dot, static_cast<size_t>(length - dot) + 1);
    if (out != name) std::memcpy(out, name, static_cast<size_t>(dot));
    out[dot] = '_';
    out[dot + 1] = 'a';
    return 0;
}

// Base-image support in the library's start-up and shutdown: the reader list and the
// load settings are plain process-wide values, so there is nothing to build or free.
int InitializeBaseImage() {
    g_baseImageStarted = 1;
    return 0;
}

int TerminateBaseImage() {
    g_baseImageStarted = 0;
    return 0;
}

}  // namespace Korin

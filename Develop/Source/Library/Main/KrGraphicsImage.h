// KrGraphicsImage.h - image handles: loading, sub-images, empty draw targets, restore
// sources, reloading after a device rebuild, and the graphics handle types.
//
// An image handle's record is the handle header followed by ImageData (KrGraphicsDraw.h):
// its rectangle in a shared, reference-counted TextureSet and the draw info of the
// pieces it covers. Images cut from one load share the set and the RestoreSource, so a
// sheet is one set of textures however many cells are cut from it.
//
// Owns: the five graphics handle types, the image creation settings, restore sources
// (KrGraphicsImageRestore.cpp, with the reload after a device rebuild), the white image. Texture formats, splitting and transfers are KrGraphicsTexture's;
// drawing is KrGraphicsDraw's.
#pragma once

#include "KrGraphicsDraw.h"
#include "KrHandle.h"
#include "Korin.h"

#include <cstdint>

namespace Korin {

struct PixelImage;

// Process-wide; copied into each load, so a change affects only later images.
struct ImageCreateSettings {
    uint32_t transparentColor;  // 0xRRGGBB, black by default
    int colorBitDepth;          // 0 = automatic
    int channelBitDepth;
    int alphaTest;              // images with a transparent colour get a one-bit alpha format
    int cubeMap;
    int managed;                // textures may use the managed pool
    int drawValid;              // the image can be a draw target
    int drawValidAlpha, drawValidChannels, drawValidFloat;
    int ownDepth, depthBits;    // draw targets get a depth buffer of their own
    int multiSampleType, multiSampleQuality;
    int mipLevels;              // 1 = none, -1 = all levels
    int maxTextureSize;         // 0 = the device's
    int keepNoRestoreData;
    int transparentOff;         // no transparent colour at all
    int transparentFromTopLeft; // the top-left pixel's colour is the transparent colour
    int transparentToAlpha;     // turn the transparent colour into real alpha (and bleed colours)
};
extern ImageCreateSettings ImageSettings;
void ResetImageCreateSettings();

// How an image's pixels are found again after the device was rebuilt. Exactly one of
// fileName, pixelImage and fileBytes is set.
struct RestoreSource {
    char* fileName;  // full path
    PixelImage* pixelImage;
    PixelImage* alphaPixelImage;
    void* fileBytes;
    int fileSize;
    void* alphaFileBytes;
    int alphaFileSize;
    int mirror;
    int referenceCount;
};

struct ImageHandle {
    HandleRecordHeader header;
    ImageData image;  // last: the draw info grows with the record
};

// A shadow map's record (nothing in the 2-D library creates them yet).
struct ShadowMapHandle {
    HandleRecordHeader header;
    int width, height;
};

// Registers (and at shutdown deletes every handle of, then releases) the image,
// shader, vertex-buffer, index-buffer and shadow-map handle types.
int InitializeImageHandles();
int TerminateImageHandles();

// The record of a valid image handle that is not loading; null otherwise.
ImageHandle* GetImage(int handle);

// An image of width x height with textures and no pixels (draw targets, font pages);
// the settings decide the format. Handle or -1.
int CreateEmptyImage(const ImageCreateSettings& settings, int width, int height);
// An image from an image file held in memory (and an optional alpha image file); the
// restore source keeps a copy of the bytes. Handle or -1.
int CreateImageFromFileInMemory(const void* bytes, int size, const void* alphaBytes, int alphaSize);

// The library's 8 x 8 opaque white image, made on first use; -1 when it cannot be made.
int WhiteImage();

// Device loss: releases every image's device objects (records stay) / creates them
// again. DeleteSystemImages removes the images the library made for itself.
void ReleaseAllImageTextures();
int RecreateAllImageTextures();
void DeleteSystemImages();
// The built-in image restore function: every image with a restore source gets its pixels
// again (a file shared by consecutive images is decoded once).
void ReloadImages();
// The installed restore function (ReloadImages unless the program set its own).
void RunImageRestore();

}  // namespace Korin

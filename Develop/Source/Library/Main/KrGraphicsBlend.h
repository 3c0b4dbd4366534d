// KrGraphicsBlend.h - blend images and the images made from a file's brightness.
//
// KrGraphicsBlend.cpp owns the public blend-image and pixel-shader settings
// (SetBlendImage, SetUsePixelShaders: Korin.h) and reads image files as brightness
// bytes for wipe patterns and masks (KrMask).
#pragma once

namespace Korin {

// Reads an image file as one byte per pixel, its brightness (white 255, black 0), row
// by row without padding; *bytes comes from the tracked allocator. 0, or -1 (logged when
// the file is missing).
int DecodeBrightness(const char* fileName, int* width, int* height, unsigned char** bytes);

}  // namespace Korin

// KrGraphicsImageDraw.cpp - the public image-drawing calls.
//
// Each call waits while the window is inactive, validates the handle (an image that is
// not loading and has draw info) and hands the image to the draw cores of
// KrGraphicsDraw, which batch the quads. Positions of the int forms are exact pixels.
#include "KrGraphicsImage.h"

#include "KrGraphics.h"
#include "KrGraphicsDraw.h"
#include "KrMovie.h"
#include "Korin.h"

namespace Korin {

namespace {

const ImageData* Drawable(int handle) {
    if (!GraphicsCanDraw()) return nullptr;
    GraphicsWaitWhileInactive();
    ImageHandle* h = GetImage(handle);
    if (!h || !h->image.textureSet || h->image.drawInfoCount == 0) return nullptr;
    // A movie's image gets the movie's current frame before it is drawn.
    if (h->image.movieHandle != -1) UpdateMovieHandle(h->image.movieHandle);
    return &h->image;
}

}  // namespace

int DrawImage(int x, int y, int handle, int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    return DrawImageCore(d, static_cast<float>(x), static_cast<float>(y), 1, transFlag);
}

int DrawImageF(float x, float y, int handle, int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    return DrawImageCore(d, x, y, 0, transFlag);
}

int DrawExtendImage(int x1, int y1, int x2, int y2, int handle, int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    return DrawExtendImageCore(d, static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                               static_cast<float>(y2), 1, transFlag);
}

int DrawExtendImageF(float x1, float y1, float x2, float y2, int handle, int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    return DrawExtendImageCore(d, x1, y1, x2, y2, 0, transFlag);
}

int DrawTurnImage(int x, int y, int handle, int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    return DrawExtendImageCore(d, static_cast<float>(x + d->width), static_cast<float>(y), static_cast<float>(x),
                               static_cast<float>(y + d->height), 1, transFlag);
}

int DrawTurnImageF(float x, float y, int handle, int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    return DrawExtendImageCore(d, x + static_cast<float>(d->width), y, x, y + static_cast<float>(d->height), 0,
                               transFlag);
}

int DrawModiImage(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int handle, int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    const float corners[4][2] = {{static_cast<float>(x1), static_cast<float>(y1)},
                                 {static_cast<float>(x2), static_cast<float>(y2)},
                                 {static_cast<float>(x3), static_cast<float>(y3)},
                                 {static_cast<float>(x4), static_cast<float>(y4)}};
    return DrawModiImageCore(d, corners, 1, transFlag);
}

int DrawModiImageF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int handle,
                   int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    const float corners[4][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
    return DrawModiImageCore(d, corners, 0, transFlag);
}

int DrawRectImage(int x, int y, int srcX, int srcY, int width, int height, int handle, int transFlag,
                  int turnFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    return DrawRectImageCore(d, x, y, srcX, srcY, width, height, transFlag, turnFlag);
}

}  // namespace Korin

// KrGraphicsImageDraw.cpp - the public image-drawing calls.
//
// Each call waits while the window is inactive, validates the handle (an image that is
// not loading and has draw info) and hands the image to the draw cores of
// KrGraphicsDraw, which batch the quads. Positions of the int forms are exact pixels.
#include "KrGraphicsImage.h"

#include "KrGraphics.h"
#include "KrGraphicsDraw.h"
#include "KrGraphicsState.h"
#include "KrMask.h"
#include "KrMovie.h"
#include "Korin.h"

namespace Korin {

namespace {

// Common entry check of every draw call here. The record is looked up only after the wait, so no
// record pointer is held while the window is inactive. A null result makes the caller return -1
// before any mask or blend work starts.
const ImageData* Drawable(int handle) {
    if (!GraphicsCanDraw()) return nullptr;
    GraphicsWaitWhileInactive();
    ImageHandle* h = GetImage(handle);
    if (!h || !h->image.textureSet || h->image.drawInfoCount == 0) return nullptr;
    // A movie's image gets the movie's current frame before it is drawn.
    if (h->image.movieHandle != -1) UpdateMovieHandle(h->image.movieHandle);
    // Points into the handle's own record rather than to a copy, so it is meant for the one draw
    // call that asked for it and should not be kept.
    return &h->image;
}

// Runs a draw core with the blend image in force, when one is set: it must be a drawable
// image that covers the drawn one from its blend point on, else the draw is refused.
template <typename Draw>
int WithBlendImage(const ImageData* image, Draw draw) {
    // A negative handle means no blend image is set, and the draw runs directly.
    if (DrawSet.blendImage < 0) return draw();
    ImageHandle* blend = GetImage(DrawSet.blendImage);
    if (!blend || !blend->image.textureSet || blend->image.drawInfoCount == 0) return -1;
    // What remains right of and below the blend point must be at least the drawn image's full
    // size, even when the caller stretches it or draws only a part. With a 256 wide blend image
    // and blendImageX 64, 192 pixels remain: an image 192 wide passes, one 200 wide gives -1.
    if (blend->image.width - DrawSet.blendImageX < image->width ||
        blend->image.height - DrawSet.blendImageY < image->height)
        return -1;
    // The draw callback takes no blend argument, so the blend image is passed through this global.
    // It is set just around the call and reset afterwards, so that no later draw finds a pointer
    // to this record.
    ActiveBlendImage = BlendImageUse{&blend->image, DrawSet.blendImageX, DrawSet.blendImageY};
    const int result = draw();
    ActiveBlendImage = BlendImageUse{nullptr, 0, 0};
    return result;
}

// Min4 and Max4 give the bounding box of four free corners, which may come in any order.
float Min4(float a, float b, float c, float d) {
    const float ab = a < b ? a : b, cd = c < d ? c : d;
    return ab < cd ? ab : cd;
}
float Max4(float a, float b, float c, float d) {
    const float ab = a > b ? a : b, cd = c > d ? c : d;
    return ab > cd ? ab : cd;
}

}  // namespace

int DrawImage(int x, int y, int handle, int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    // The mask object is a named local so that it lives until the draw has returned; an unnamed
    // temporary would end at this line. It covers the rectangle the image will fill.
    const MaskScope mask(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x) + static_cast<float>(d->width), static_cast<float>(y) + static_cast<float>(d->height));
    // The int forms pass 1 for the exact-pixel argument, the float forms 0.
    return WithBlendImage(d, [&] { return DrawImageCore(d, static_cast<float>(x), static_cast<float>(y), 1, transFlag); });
}

int DrawImageF(float x, float y, int handle, int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    const MaskScope mask(x, y, x + static_cast<float>(d->width), y + static_cast<float>(d->height));
    return WithBlendImage(d, [&] { return DrawImageCore(d, x, y, 0, transFlag); });
}

int DrawExtendImage(int x1, int y1, int x2, int y2, int handle, int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    // The corners may be given in either order, so the mask rectangle is sorted here, while the
    // draw core below still gets them as passed and can see a reversed pair.
    const MaskScope mask(static_cast<float>(x1 < x2 ? x1 : x2), static_cast<float>(y1 < y2 ? y1 : y2), static_cast<float>(x1 < x2 ? x2 : x1),
                         static_cast<float>(y1 < y2 ? y2 : y1));
    return WithBlendImage(d, [&] { return DrawExtendImageCore(d, static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                               static_cast<float>(y2), 1, transFlag); });
}

int DrawExtendImageF(float x1, float y1, float x2, float y2, int handle, int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    const MaskScope mask(x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1);
    return WithBlendImage(d, [&] { return DrawExtendImageCore(d, x1, y1, x2, y2, 0, transFlag); });
}

int DrawTurnImage(int x, int y, int handle, int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    const MaskScope mask(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x) + static_cast<float>(d->width), static_cast<float>(y) + static_cast<float>(d->height));
    // Mirrors left to right by swapping the x ends of an unscaled draw: with x 100 and width 32
    // the core gets 132 to 100, while the mask above stays 100 to 132.
    return WithBlendImage(d, [&] { return DrawExtendImageCore(d, static_cast<float>(x) + static_cast<float>(d->width), static_cast<float>(y), static_cast<float>(x),
                               static_cast<float>(y) + static_cast<float>(d->height), 1, transFlag); });
}

int DrawTurnImageF(float x, float y, int handle, int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    const MaskScope mask(x, y, x + static_cast<float>(d->width), y + static_cast<float>(d->height));
    return WithBlendImage(d, [&] { return DrawExtendImageCore(d, x + static_cast<float>(d->width), y, x, y + static_cast<float>(d->height), 0,
                               transFlag); });
}

int DrawModiImage(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int handle, int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    const float fx[4] = {static_cast<float>(x1), static_cast<float>(x2), static_cast<float>(x3), static_cast<float>(x4)};
    const float fy[4] = {static_cast<float>(y1), static_cast<float>(y2), static_cast<float>(y3), static_cast<float>(y4)};
    // The mask takes an upright rectangle, so it gets the box around the corners: (10,0), (50,20),
    // (40,60), (0,40) give 0,0 to 50,60.
    const MaskScope mask(Min4(fx[0], fx[1], fx[2], fx[3]), Min4(fy[0], fy[1], fy[2], fy[3]), Max4(fx[0], fx[1], fx[2], fx[3]),
                         Max4(fy[0], fy[1], fy[2], fy[3]));
    const float corners[4][2] = {{static_cast<float>(x1), static_cast<float>(y1)},
                                 {static_cast<float>(x2), static_cast<float>(y2)},
                                 {static_cast<float>(x3), static_cast<float>(y3)},
                                 {static_cast<float>(x4), static_cast<float>(y4)}};
    return WithBlendImage(d, [&] { return DrawModiImageCore(d, corners, 1, transFlag); });
}

int DrawModiImageF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int handle,
                   int transFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    const MaskScope mask(Min4(x1, x2, x3, x4), Min4(y1, y2, y3, y4), Max4(x1, x2, x3, x4), Max4(y1, y2, y3, y4));
    const float corners[4][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
    return WithBlendImage(d, [&] { return DrawModiImageCore(d, corners, 0, transFlag); });
}

int DrawRectImage(int x, int y, int srcX, int srcY, int width, int height, int handle, int transFlag,
                  int turnFlag) {
    const ImageData* d = Drawable(handle);
    if (!d) return -1;
    // Sized by the requested part, not by the whole image; srcX and srcY choose what is read and
    // do not move the destination.
    const MaskScope mask(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x) + static_cast<float>(width), static_cast<float>(y) + static_cast<float>(height));
    return WithBlendImage(d, [&] { return DrawRectImageCore(d, x, y, srcX, srcY, width, height, transFlag, turnFlag); });
}

}  // namespace Korin

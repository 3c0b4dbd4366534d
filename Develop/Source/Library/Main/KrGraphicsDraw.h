// KrGraphicsDraw.h - what drawing needs to know about an image, and the draw cores.
//
// An image is drawn piece by piece from its draw info: for every texture piece that
// overlaps the image's rectangle, where the visible part sits in the image and in the
// texture. The cores below turn that into quads in the vertex batch; the public calls
// (KrGraphicsImage) validate the handle and call them.
#pragma once

#include "KrGraphicsTexture.h"

#include <cstdint>

namespace Korin {

struct RestoreSource;

struct PieceDrawInfo {
    int destX, destY;  // offset of the visible part from the image's top-left
    int srcX, srcY;    // offset of the visible part inside the piece's texture
    int width, height;
    float corners[4][2];    // TL, TR, BL, BR relative to the image's top-left
    float texCoords[4][2];  // the matching u, v
    uint8_t upperLeft[4];   // the corner lies on or above the image's anti-diagonal
    TexturePiece* piece;
};

// The image part of an image handle's record. drawInfo must stay last: the record grows
// when an image covers more than four pieces.
struct ImageData {
    int* deletedFlagPointer;
    int movieHandle;
    RestoreSource* restoreSource;
    int sourceX, sourceY;
    TextureSet* textureSet;
    int setX, setY;
    int width, height;
    int systemImage;
    void* workBuffers[2];
    int drawInfoCount;
    PieceDrawInfo drawInfo[4];
};

// Number of pieces of the set that overlap the rectangle (setX, setY, width, height).
int CountImagePieces(const TextureSet* set, int setX, int setY, int width, int height);
// Fills image->drawInfo (room for CountImagePieces entries must exist). 0, or -1
// (logged) when no piece overlaps.
int FillDrawInfo(ImageData* image);

// The draw flags (DRAWFLAG_*) of a textured draw of the image.
int ImageDrawFlags(const ImageData* image, int intPos, int transFlag);

// Draw cores of the renderer in use (KrGraphicsRenderer.h); the image is valid and the
// library is drawing. All return 0 or -1.
int DrawImageCore(const ImageData* image, float x, float y, int intPos, int transFlag);
int DrawExtendImageCore(const ImageData* image, float x1, float y1, float x2, float y2, int intPos, int transFlag);
// Corners in the public order: top-left, top-right, bottom-right, bottom-left.
int DrawModiImageCore(const ImageData* image, const float corners[4][2], int intPos, int transFlag);
int DrawRectImageCore(const ImageData* image, int x, int y, int srcX, int srcY, int width, int height,
                      int transFlag, int turnFlag);

// An untextured filled box in the current blend mode and brightness.
void DrawFilledBox(float left, float top, float right, float bottom);

// The weights of perspective-correct interpolation that a deformed image's corners TL,
// TR, BL, BR get (q[4] in that order): 1 for parallelograms (and degenerate quads), else
// those that make the image's straight lines stay straight.
void ModiCornerWeights(const float tl[2], const float tr[2], const float bl[2], const float br[2], float q[4]);

}  // namespace Korin

// KrGraphicsDraw.cpp - image drawing: draw info, the half-pixel rule, clipping to the
// draw area, deformed quads, and the subtractive-blend emulation.
//
// Each texture piece becomes one quad of the vertex batch. Images that lie inside the
// draw area take the fast path (no clipping arithmetic); the others have their corners
// clamped to the area with the texture coordinates following.
#include "KrGraphicsDraw.h"

#include "KrBase.h"
#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsRenderer.h"
#include "KrGraphicsState.h"
#include "KrLog.h"

#include <initializer_list>

namespace Korin {

// ---- draw info -------------------------------------------------------------------------
namespace {

// Both rectangles are half-open, so ones that only touch do not overlap: a piece covering 0 to 256
// fails against an image starting at 256, because 256 < 256 is false.
bool Overlaps(const TexturePiece& p, int setX, int setY, int width, int height) {
    return p.x < setX + width && setX < p.x + p.usedWidth && p.y < setY + height && setY < p.y + p.usedHeight;
}

}  // namespace

// Uses the same test as FillDrawInfo, so for the same rectangle it gives the number of drawInfo
// entries that function writes. A null set counts as 0.
int CountImagePieces(const TextureSet* set, int setX, int setY, int width, int height) {
    if (!set) return 0;
    int n = 0;
    for (int i = 0; i < set->pieceCount; i++) n += Overlaps(set->pieces[i], setX, setY, width, height);
    return n;
}

// Works out, for each texture piece under the image's rectangle, where its part lands in the image
// and which texture coordinates it uses. The draw functions then only add a position or scale. The
// entries are written without a capacity check, so drawInfo must already have room for
// CountImagePieces entries.
int FillDrawInfo(ImageData* image) {
    const TextureSet* set = image->textureSet;
    int n = 0;
    for (int i = 0; set && i < set->pieceCount; i++) {
        TexturePiece& p = set->pieces[i];
        if (!Overlaps(p, image->setX, image->setY, image->width, image->height)) continue;
        PieceDrawInfo& d = image->drawInfo[n++];
        // Intersects piece and image along one axis. For an image starting at 200 with size 100
        // over pieces 0-256 and 256-512, the first piece gives dest 0, src 200, size 56 and the
        // second dest 56, src 0, size 44; the two sizes add up to the image's.
        auto axis = [](int pieceStart, int pieceUsed, int imageStart, int imageSize, int* dest, int* src, int* size) {
            if (pieceStart > imageStart) {
                *dest = pieceStart - imageStart;
                *src = 0;
                int room = imageStart + imageSize - pieceStart;
                *size = pieceUsed < room ? pieceUsed : room;
            } else {
                *dest = 0;
                *src = imageStart - pieceStart;
                int room = pieceStart + pieceUsed - imageStart;
                *size = imageSize < room ? imageSize : room;
            }
        };
        axis(p.x, p.usedWidth, image->setX, image->width, &d.destX, &d.srcX, &d.width);
        axis(p.y, p.usedHeight, image->setY, image->height, &d.destY, &d.srcY, &d.height);
        const float x0 = static_cast<float>(d.destX), y0 = static_cast<float>(d.destY);
        const float x1 = static_cast<float>(d.destX + d.width), y1 = static_cast<float>(d.destY + d.height);
        const float tw = static_cast<float>(p.textureWidth), th = static_cast<float>(p.textureHeight);
        // Divided by the full texture size, not the used part: 100 used texels of a 128-texel
        // texture end at 0.78125.
        const float u0 = d.srcX / tw, u1 = (d.srcX + d.width) / tw;
        const float v0 = d.srcY / th, v1 = (d.srcY + d.height) / th;
        // Corners are stored as top left, top right, bottom left, bottom right; EmitQuad and the
        // clipping tests index them in this order.
        const float cx[4] = {x0, x1, x0, x1}, cy[4] = {y0, y0, y1, y1};
        const float cu[4] = {u0, u1, u0, u1}, cv[4] = {v0, v0, v1, v1};
        for (int c = 0; c < 4; c++) {
            d.corners[c][0] = cx[c];
            d.corners[c][1] = cy[c];
            d.texCoords[c][0] = cu[c];
            d.texCoords[c][1] = cv[c];
            // True for a corner on or above the diagonal from the image's bottom left to its top
            // right. In a 100 x 50 image (100, 0) gives 0 <= 0 and passes, while (100, 50) gives
            // 50 <= 0 and does not.
            d.upperLeft[c] = cy[c] <= image->height - cx[c] * image->height / image->width;
        }
        // Points into the set's own array, so the entry is valid only while that set and its
        // pieces stay in place.
        d.piece = &p;
    }
    image->drawInfoCount = n;
    // A missing texture set ends here too, with a count of 0, so a draw of the image loops over
    // nothing.
    if (n == 0) return LogWrite("テクスチャ描画情報の作成に失敗しました\n");
    return 0;
}

// ---- quads -----------------------------------------------------------------------------
namespace {

// One corner of a quad: position, texture coordinate and (for deformed quads) rhw.
struct Corner {
    float x, y, u, v, q;
};

// Writes a quad TL, TR, BL, BR as the triangles (TL, TR, BL) and (BR, BL, TR).
void EmitQuad(const Corner c[4], uint32_t color, bool writeRhw = false) {
    // Each triangle starts at an outer corner, entries 0 and 3, which are the two vertices
    // SetQuadDiffuse colours for flat shading.
    static const int kOrder[6] = {0, 1, 2, 3, 2, 1};
    unsigned char* quad = static_cast<unsigned char*>(AppendQuad());
    // The kind fixes the stride and the coordinate offsets, so the draw state for this quad must
    // be applied before EmitQuad is called.
    const int kind = Batch.kind;
    const int stride = VertexKinds[kind].stride;
    for (int i = 0; i < 6; i++) {
        const Corner& k = c[kOrder[i]];
        float* f = reinterpret_cast<float*>(quad + i * stride);
        f[0] = k.x;
        f[1] = k.y;
        // Left alone otherwise, because the buffers are prefilled with rhw = 1.
        if (writeRhw) f[3] = k.q;
        if (kind == VERTEX_KIND_TEXTURED) {
            f[5] = k.u;
            f[6] = k.v;
        } else if (kind == VERTEX_KIND_PLAIN) {
            f[5] = k.u;
            f[6] = k.v;
        } else {
            // In Vertex2DBlend the specular moves the coordinates on by one float and u0, v0 take
            // floats 6 and 7, so the image's own coordinates go into u1, v1 at 8 and 9.
            f[8] = k.u;
            f[9] = k.v;
        }
    }
    SetQuadDiffuse(quad, color);
    // Makes the flush put rhw back to 1; without it, later quads that skip rhw would inherit these
    // weights from the reused buffer.
    if (writeRhw) Batch.rhwDirty = 1;
}

}  // namespace

// Gathers what the state code needs to know about this draw. An image without a texture set simply
// lacks the two texture flags.
int ImageDrawFlags(const ImageData* image, int intPos, int transFlag) {
    int flags = DRAWFLAG_TEXTURED;
    if (transFlag) flags |= DRAWFLAG_TRANS;
    if (intPos) flags |= DRAWFLAG_INTPOS;
    const TextureSet* set = image->textureSet;
    if (set && set->desc.alpha) flags |= DRAWFLAG_TEX_ALPHA;
    if (set && set->desc.alphaTest) flags |= DRAWFLAG_TEX_ALPHATEST;
    return flags;
}

namespace {

// Must run before each piece's EmitQuad: applying the state can change the vertex kind, which
// EmitQuad then reads from the batch.
void BindPiece(const PieceDrawInfo& d, int flags) {
    BindDrawTexture(d.piece->texture, d.piece->textureWidth, d.piece->textureHeight);
    ApplyDrawStateIfNeeded(flags);
}

// Clamps one coordinate of a corner to [low, high], moving its texture coordinate by the
// clamped distance divided by (scale x texture size).
void ClampAxis(float& position, float& texCoord, float low, float high, float scaledTextureSize) {
    if (position < low) {
        // With position 90, low 100 and a 256-texel texture at scale 1, the coordinate moves by 10
        // / 256, so the visible part keeps its texels. A mirrored axis passes a negative size,
        // which turns the shift round.
        texCoord += (low - position) / scaledTextureSize;
        position = low;
    } else if (position > high) {
        texCoord -= (position - high) / scaledTextureSize;
        position = high;
    }
}

// Clamps a corner to the box.
void ClampCorner(Corner& c, float left, float top, float right, float bottom, float scaleX, float scaleY, float tw,
                 float th) {
    // The axes are handled separately, which holds only for upright rectangles; the deformed quads
    // of DrawModiPieces do not come through here.
    ClampAxis(c.x, c.u, left, right, scaleX * tw);
    ClampAxis(c.y, c.v, top, bottom, scaleY * th);
}

// Callers test this before using WithSubtractEmulation, which relies on the mode being Subtract on
// entry.
bool SubtractEmulated() { return DrawSet.blendMode == static_cast<int>(BlendMode::Subtract) && !Gfx.caps.blendOp; }

// Destination minus source on a device without blend operations: invert the target
// under the rectangle, add the source, invert back.
template <typename DrawFn>
int WithSubtractEmulation(float left, float top, float right, float bottom, DrawFn draw) {
    // Kept so that the caller's settings can be put back at the end; the mode needs no copy, as it
    // is known to be Subtract.
    const int param = DrawSet.blendParam;
    const int r = DrawSet.brightRed, g = DrawSet.brightGreen, b = DrawSet.brightBlue;
    // DeviceDrawFilledBox does no clipping of its own, so the box is cut to the draw area here.
    if (left < DrawSet.drawArea.leftF) left = DrawSet.drawArea.leftF;
    if (top < DrawSet.drawArea.topF) top = DrawSet.drawArea.topF;
    if (right > DrawSet.drawArea.rightF) right = DrawSet.drawArea.rightF;
    if (bottom > DrawSet.drawArea.bottomF) bottom = DrawSet.drawArea.bottomF;
    if (left >= right || top >= bottom) return 0;
    auto setMode = [](int mode, int p) {
        if (mode != DrawSet.blendMode) DrawSet.stateChanged = 1;
        DrawSet.blendMode = mode;
        // The parameter alone does not mark the state; it takes effect through UpdateDrawColor,
        // whose result the next quads use.
        DrawSet.blendParam = p;
        UpdateDrawColor();
    };
    auto setBright = [](int rr, int gg, int bb) {
        // Only a switch between full white and anything else marks the state; other brightness
        // changes reach the device through the vertex colour.
        const bool wasWhite = DrawSet.brightRed == 255 && DrawSet.brightGreen == 255 && DrawSet.brightBlue == 255;
        DrawSet.brightRed = rr, DrawSet.brightGreen = gg, DrawSet.brightBlue = bb;
        const bool white = rr == 255 && gg == 255 && bb == 255;
        if (white != wasWhite) DrawSet.stateChanged = 1;
        UpdateDrawColor();
    };
    const int sub = static_cast<int>(BlendMode::Subtract);
    // Inverting, adding and inverting again gives 255 - ((255 - d) + s) = d - s. With d = 200 and
    // s = 50 the steps are 55, 105 and 150; with d = 30 the sum saturates at 255 and the result is
    // 0. The boxes need full brightness and parameter 255 to invert completely, hence the
    // switching around the draw.
    setBright(255, 255, 255);
    setMode(sub, 255);
    DeviceDrawFilledBox(left, top, right, bottom);
    // The image itself is added with the caller's own brightness and parameter, so these come back
    // before draw runs.
    setBright(r, g, b);
    setMode(static_cast<int>(BlendMode::AddStep), param);
    int result = draw();
    setBright(255, 255, 255);
    setMode(sub, 255);
    DeviceDrawFilledBox(left, top, right, bottom);
    // Leaves brightness, mode and parameter as they were on entry.
    setBright(r, g, b);
    setMode(sub, param);
    return result;
}

}  // namespace

// Takes the coordinates as they are, with neither clipping nor a half-pixel shift. Flags of 0
// select an untextured state, so the zero texture coordinates do not matter.
void DeviceDrawFilledBox(float left, float top, float right, float bottom) {
    ApplyDrawStateIfNeeded(0);
    Corner c[4] = {{left, top, 0, 0, 1}, {right, top, 0, 0, 1}, {left, bottom, 0, 0, 1}, {right, bottom, 0, 0, 1}};
    EmitQuad(c, DrawSet.drawColor);
}

// ---- DrawImage -------------------------------------------------------------------------
namespace {

int DrawImagePieces(const ImageData* image, float x, float y, int intPos, int transFlag) {
    const DrawArea& a = DrawSet.drawArea;
    const float w = static_cast<float>(image->width), h = static_cast<float>(image->height);
    // An image that merely touches an edge of the area is dropped as well, since right and bottom
    // are exclusive.
    if (x >= a.rightF || y >= a.bottomF || x + w <= a.leftF || y + h <= a.topF) return 0;
    const int flags = ImageDrawFlags(image, intPos, transFlag);
    BeginSceneIfNeeded();
    // Direct3D 9 puts pixel centres on whole coordinates, so moving the quad by half a pixel lines
    // texel centres up with them.
    const float px = x - 0.5f, py = y - 0.5f;
    // One combined sign test of the four edge differences.
    const float d0 = x - a.leftF, d1 = y - a.topF, d2 = a.rightF - (x + w), d3 = a.bottomF - (y + h);
    // The single & evaluates all four comparisons without branching between them.
    const bool inside = (d0 >= 0) & (d1 >= 0) & (d2 >= 0) & (d3 >= 0);
    const uint32_t color = DrawSet.drawColor;
    for (int i = 0; i < image->drawInfoCount; i++) {
        const PieceDrawInfo& d = image->drawInfo[i];
        BindPiece(d, flags);
        Corner c[4];
        for (int k = 0; k < 4; k++) {
            c[k].x = px + d.corners[k][0];
            c[k].y = py + d.corners[k][1];
            c[k].u = d.texCoords[k][0];
            c[k].v = d.texCoords[k][1];
            c[k].q = 1.0f;
        }
        if (!inside) {
            const float tw = static_cast<float>(d.piece->textureWidth), th = static_cast<float>(d.piece->textureHeight);
            // The box stays on whole coordinates although the corners are shifted by half a pixel.
            // A right or bottom edge lying exactly on a pixel centre does not cover it, so with
            // rightF = 640 the last column drawn is 639.
            for (Corner& k : c) ClampCorner(k, a.leftF, a.topF, a.rightF, a.bottomF, 1.0f, 1.0f, tw, th);
            // A piece wholly outside has both corners clamped onto the same edge and so has no
            // size left.
            if (c[0].x >= c[1].x || c[0].y >= c[2].y) continue;  // this piece lies outside
        }
        EmitQuad(c, color);
    }
    return 0;
}

}  // namespace

// Under emulation the whole image is one draw between the two inversions, so all its pieces share
// a single pair of boxes.
int DeviceDrawImage(const ImageData* image, float x, float y, int intPos, int transFlag) {
    if (DrawSet.nothingToDraw) return 0;
    if (SubtractEmulated()) {
        return WithSubtractEmulation(x, y, x + image->width, y + image->height,
                                     [&] { return DrawImagePieces(image, x, y, intPos, transFlag); });
    }
    return DrawImagePieces(image, x, y, intPos, transFlag);
}

// ---- DrawExtendImage -------------------------------------------------------------------
namespace {

int DrawExtendPieces(const ImageData* image, float x1, float y1, float x2, float y2, int intPos,
                     int transFlag) {
    const DrawArea& a = DrawSet.drawArea;
    // The corners may come in either order, so the tests use sorted copies. A zero width or height
    // leaves here, which also keeps the scale that ClampAxis divides by from being zero.
    const float l = x1 < x2 ? x1 : x2, r = x1 < x2 ? x2 : x1, t = y1 < y2 ? y1 : y2, b = y1 < y2 ? y2 : y1;
    if (l >= a.rightF || t >= a.bottomF || r <= a.leftF || b <= a.topF || l == r || t == b) return 0;
    const int flags = ImageDrawFlags(image, intPos, transFlag);
    BeginSceneIfNeeded();
    // The scale keeps its sign, and a negative one mirrors the image: x1 = 300, x2 = 100 and a
    // width of 100 give -2, so column 0 lands at 299.5 and column 100 at 99.5.
    const float sx = (x2 - x1) / image->width, sy = (y2 - y1) / image->height;
    const bool inside = l >= a.leftF && t >= a.topF && r <= a.rightF && b <= a.bottomF;
    const uint32_t color = DrawSet.drawColor;
    for (int i = 0; i < image->drawInfoCount; i++) {
        const PieceDrawInfo& d = image->drawInfo[i];
        BindPiece(d, flags);
        Corner c[4];
        for (int k = 0; k < 4; k++) {
            c[k].x = (x1 - 0.5f) + d.corners[k][0] * sx;
            c[k].y = (y1 - 0.5f) + d.corners[k][1] * sy;
            c[k].u = d.texCoords[k][0];
            c[k].v = d.texCoords[k][1];
            c[k].q = 1.0f;
        }
        if (!inside) {
            const float tw = static_cast<float>(d.piece->textureWidth), th = static_cast<float>(d.piece->textureHeight);
            // Here the box is shifted by the same half pixel as the corners. With scale -2 and a
            // 128-texel texture, clamping 299.5 to 249.5 changes u by 50 / 256, which is 25 texels
            // further into the image.
            for (Corner& k : c)
                ClampCorner(k, a.leftF - 0.5f, a.topF - 0.5f, a.rightF - 0.5f, a.bottomF - 0.5f, sx, sy, tw, th);
            // Tests equality rather than order, because in a mirrored image the first corner
            // rightly lies beyond the second.
            if (c[0].x == c[1].x || c[0].y == c[2].y) continue;
        }
        EmitQuad(c, color);
    }
    return 0;
}

}  // namespace

int DeviceDrawExtendImage(const ImageData* image, float x1, float y1, float x2, float y2, int intPos, int transFlag) {
    if (DrawSet.nothingToDraw) return 0;
    if (SubtractEmulated()) {
        return WithSubtractEmulation(x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1,
                                     [&] { return DrawExtendPieces(image, x1, y1, x2, y2, intPos, transFlag); });
    }
    return DrawExtendPieces(image, x1, y1, x2, y2, intPos, transFlag);
}

// ---- DrawModiImage ---------------------------------------------------------------------
// A quadrilateral that is not a parallelogram is drawn with the projective mapping of
// the image rectangle onto it: corner positions come from the homography, and each
// piece's corners get the rhw that makes the rasteriser's perspective-correct
// interpolation follow that mapping, so straight image lines stay straight.
namespace {

struct Homography {
    float m[9];  // maps (s, t, 1) in the unit square to homogeneous screen coordinates
    // The division by w makes the mapping projective. When m[6] and m[7] are 0, w is 1 and the
    // mapping is affine.
    void Apply(float s, float t, float* x, float* y) const {
        float w = m[6] * s + m[7] * t + m[8];
        *x = (m[0] * s + m[1] * t + m[2]) / w;
        *y = (m[3] * s + m[4] * t + m[5]) / w;
    }
};

// The unit square (0,0), (1,0), (0,1), (1,1) onto TL, TR, BL, BR.
bool MakeHomography(const float tl[2], const float tr[2], const float bl[2], const float br[2], Homography* h) {
    // Renumbers the corners around the outline, so here 2 is bottom right and 3 is bottom left,
    // unlike the row order used elsewhere.
    const float x0 = tl[0], y0 = tl[1], x1 = tr[0], y1 = tr[1], x2 = br[0], y2 = br[1], x3 = bl[0], y3 = bl[1];
    const float dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    // Both sums are 0 for an exact parallelogram, which makes g and hh 0 as well.
    const float sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    const float den = dx1 * dy2 - dx2 * dy1;
    // Zero when top right, bottom right and bottom left lie on one line; callers then do without
    // the projective mapping.
    if (den == 0.0f) return false;
    // For corners (0, 0), (100, 0), (25, 100), (75, 100), in the order of the parameters, g is 0
    // and hh is 1, so w = 1 + t. The image's middle row then lands at y = 200 * 0.5 / 1.5, about
    // 66.7, nearer the short side than 50 would be.
    const float g = (sx * dy2 - dx2 * sy) / den, hh = (dx1 * sy - sx * dy1) / den;
    h->m[0] = x1 - x0 + g * x1;
    h->m[1] = x3 - x0 + hh * x3;
    h->m[2] = x0;
    h->m[3] = y1 - y0 + g * y1;
    h->m[4] = y3 - y0 + hh * y3;
    h->m[5] = y0;
    h->m[6] = g;
    h->m[7] = hh;
    h->m[8] = 1.0f;
    return true;
}

bool IsParallelogram(const float tl[2], const float tr[2], const float bl[2], const float br[2]) {
    // Opposite edges: TL->TR against BL->BR, TL->BL against TR->BR.
    const float ax = tr[0] - tl[0], ay = tr[1] - tl[1], bx = br[0] - bl[0], by = br[1] - bl[1];
    const float cx = bl[0] - tl[0], cy = bl[1] - tl[1], dx = br[0] - tr[0], dy = br[1] - tr[1];
    // Differences under one pixel on each axis count as parallel, so slightly uneven quads take
    // the plain mapping.
    return FAbs(ax - bx) < 1.0f && FAbs(ay - by) < 1.0f && FAbs(cx - dx) < 1.0f && FAbs(cy - dy) < 1.0f;
}

// rhw for the corners of a convex quad TL, TR, BL, BR: from where its diagonals cross.
void QuadWeights(Corner c[4]) {
    // Diagonals TL-BR (0-3) and TR-BL (1-2).
    const float ax = c[0].x, ay = c[0].y, bx = c[3].x, by = c[3].y;
    const float cx = c[1].x, cy = c[1].y, dx = c[2].x, dy = c[2].y;
    // Zero when the diagonals are parallel or one has no length. Each early return leaves the
    // weights as the caller set them.
    const float den = (bx - ax) * (dy - cy) - (by - ay) * (dx - cx);
    if (den == 0.0f) return;
    // t is the crossing's position along TL-BR and u along TR-BL; a convex quad has both strictly
    // between 0 and 1.
    const float t = ((cx - ax) * (dy - cy) - (cy - ay) * (dx - cx)) / den;
    const float u = ((cx - ax) * (by - ay) - (cy - ay) * (bx - ax)) / den;
    if (t <= 0.0f || t >= 1.0f || u <= 0.0f || u >= 1.0f) return;  // not convex: stay affine
    const float ix = ax + t * (bx - ax), iy = ay + t * (by - ay);
    auto dist = [&](const Corner& k) { return FSqrt((k.x - ix) * (k.x - ix) + (k.y - iy) * (k.y - iy)); };
    const float d0 = dist(c[0]), d3 = dist(c[3]), d1 = dist(c[1]), d2 = dist(c[2]);
    if (d0 == 0 || d1 == 0 || d2 == 0 || d3 == 0) return;
    // Each weight is the whole diagonal over the part beyond the crossing. The trapezoid (0, 0),
    // (100, 0), (25, 100), (75, 100) crosses at (50, 66.7) and gets 3 at both top corners and 1.5
    // at both bottom ones, the same 2 to 1 ratio as 1 / w in its homography.
    c[0].q = (d0 + d3) / d3;
    c[3].q = (d3 + d0) / d0;
    c[1].q = (d1 + d2) / d2;
    c[2].q = (d2 + d1) / d1;
}

}  // namespace

// Gives the weights of the whole quad, in the order TL, TR, BL, BR, by the same tests as
// DrawModiPieces. Parallelograms and quads that are degenerate or not convex keep 1 at each
// corner.
void ModiCornerWeights(const float tl[2], const float tr[2], const float bl[2], const float br[2], float q[4]) {
    q[0] = q[1] = q[2] = q[3] = 1.0f;
    Homography hom;
    if (IsParallelogram(tl, tr, bl, br) || !MakeHomography(tl, tr, bl, br, &hom)) return;
    Corner c[4] = {{tl[0], tl[1], 0, 0, 1}, {tr[0], tr[1], 0, 0, 1}, {bl[0], bl[1], 0, 0, 1}, {br[0], br[1], 0, 0, 1}};
    QuadWeights(c);
    for (int k = 0; k < 4; k++) q[k] = c[k].q;
}

namespace {

int DrawModiPieces(const ImageData* image, const float tl[2], const float tr[2], const float bl[2],
                   const float br[2], int intPos, int transFlag) {
    const DrawArea& a = DrawSet.drawArea;
    // Only the bounding box is tested against the draw area; the corners of a quad that is partly
    // outside are sent unclamped.
    float minX = tl[0], maxX = tl[0], minY = tl[1], maxY = tl[1];
    for (const float* p : {tr, bl, br}) {
        if (p[0] < minX) minX = p[0];
        if (p[0] > maxX) maxX = p[0];
        if (p[1] < minY) minY = p[1];
        if (p[1] > maxY) maxY = p[1];
    }
    if (minX >= a.rightF || minY >= a.bottomF || maxX <= a.leftF || maxY <= a.topF) return 0;
    const int flags = ImageDrawFlags(image, intPos, transFlag);
    BeginSceneIfNeeded();
    const bool parallel = IsParallelogram(tl, tr, bl, br);
    Homography hom;
    // hom is filled in only when this is true, and it is not read otherwise.
    const bool projective = !parallel && MakeHomography(tl, tr, bl, br, &hom);
    const float w = static_cast<float>(image->width), h = static_cast<float>(image->height);
    const uint32_t color = DrawSet.drawColor;
    for (int i = 0; i < image->drawInfoCount; i++) {
        const PieceDrawInfo& d = image->drawInfo[i];
        BindPiece(d, flags);
        Corner c[4];
        for (int k = 0; k < 4; k++) {
            // Fractions of the whole image, not of the piece, so neighbouring pieces compute the
            // same positions for the corners they share.
            const float s = d.corners[k][0] / w, t = d.corners[k][1] / h;
            if (projective) {
                hom.Apply(s, t, &c[k].x, &c[k].y);
            } else {
                // Walks down the left and right edges by t, then across between them by s. This
                // serves parallelograms and quads without a homography.
                const float lx = tl[0] + t * (bl[0] - tl[0]), ly = tl[1] + t * (bl[1] - tl[1]);
                const float rx = tr[0] + t * (br[0] - tr[0]), ry = tr[1] + t * (br[1] - tr[1]);
                c[k].x = lx + s * (rx - lx);
                c[k].y = ly + s * (ry - ly);
            }
            c[k].x -= 0.5f;
            c[k].y -= 0.5f;
            c[k].u = d.texCoords[k][0];
            c[k].v = d.texCoords[k][1];
            c[k].q = 1.0f;
        }
        // The weights come from this piece's own corners. The half-pixel shift moves them all
        // alike, so the distances are unaffected.
        if (projective) QuadWeights(c);
        EmitQuad(c, color, projective);
    }
    return 0;
}

}  // namespace

int DeviceDrawModiImage(const ImageData* image, const float corners[4][2], int intPos, int transFlag) {
    if (DrawSet.nothingToDraw) return 0;
    // Public order TL, TR, BR, BL.
    const float* tl = corners[0];
    // The last two corners swap places here, because the code below expects bottom left before
    // bottom right.
    const float* tr = corners[1];
    const float* br = corners[2];
    const float* bl = corners[3];
    if (SubtractEmulated()) {
        // The emulation inverts the bounding box of the quad; pixels in the box but outside the
        // quad are inverted twice and so come back unchanged.
        float minX = tl[0], maxX = tl[0], minY = tl[1], maxY = tl[1];
        for (const float* p : {tr, bl, br}) {
            minX = p[0] < minX ? p[0] : minX, maxX = p[0] > maxX ? p[0] : maxX;
            minY = p[1] < minY ? p[1] : minY, maxY = p[1] > maxY ? p[1] : maxY;
        }
        return WithSubtractEmulation(minX, minY, maxX, maxY,
                                     [&] { return DrawModiPieces(image, tl, tr, bl, br, intPos, transFlag); });
    }
    return DrawModiPieces(image, tl, tr, bl, br, intPos, transFlag);
}

// ---- DrawRectImage ---------------------------------------------------------------------
int DrawRectImageCore(const ImageData* image, int x, int y, int srcX, int srcY, int width, int height, int transFlag,
                      int turnFlag) {
    // An empty source rectangle is an error, whereas one that falls outside the draw area draws
    // nothing and returns 0.
    if (width <= 0 || height <= 0) return -1;
    if (DrawSet.nothingToDraw) return 0;
    // Draws the whole image, moved so that the wanted part falls on the target, with the draw area
    // narrowed to hide the rest. The area is global, so it is saved first.
    const DrawArea saved = DrawSet.drawArea;
    DrawArea& a = DrawSet.drawArea;
    if (x > a.left) a.left = x;
    if (y > a.top) a.top = y;
    if (x + width < a.right) a.right = x + width;
    if (y + height < a.bottom) a.bottom = y + height;
    int result = 0;
    if (a.left < a.right && a.top < a.bottom) {
        // The piece code clips by the float copies, so these must follow the narrowed integers.
        a.leftF = static_cast<float>(a.left), a.topF = static_cast<float>(a.top);
        a.rightF = static_cast<float>(a.right), a.bottomF = static_cast<float>(a.bottom);
        if (turnFlag) {
            // Passing the right edge first mirrors the image. With x = 100, srcX = 32, width 16
            // and an image 64 wide, tx is 84 and the image runs from 148 down to 84, so column 32
            // lands at 116 and column 48 at 100.
            const float tx = static_cast<float>(x + srcX + width - image->width), ty = static_cast<float>(y - srcY);
            result = DrawExtendImageCore(image, tx + image->width, ty, tx, ty + image->height, 1, transFlag);
        } else {
            // With x = 100 and srcX = 32 the image starts at 68, which puts column 32 at 100.
            result = DrawImageCore(image, static_cast<float>(x - srcX), static_cast<float>(y - srcY), 1, transFlag);
        }
    }
    // Restored on the empty case too; the earlier returns leave before the area is touched.
    DrawSet.drawArea = saved;
    return result;
}

}  // namespace Korin

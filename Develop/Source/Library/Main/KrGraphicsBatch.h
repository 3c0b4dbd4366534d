// KrGraphicsBatch.h - the vertex batch behind every 2-D draw call.
//
// Quads are appended into one buffer per vertex kind and sent with a single
// DrawPrimitiveUP when something they depend on changes (texture, state, vertex kind,
// primitive type) or the buffer is full. Owns the buffers; the vertex kind is chosen by
// the render-state code (KrGraphicsState), which flushes before changing it.
#pragma once

#include <cstdint>

namespace Korin {

// Pretransformed 2-D vertices (XYZRHW | DIFFUSE | TEXn).
struct Vertex2D {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
struct Vertex2DTex2 {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u0, v0, u1, v1;
};
struct Vertex2DBlend {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float u0, v0, u1, v1, u2, v2;
};
static_assert(sizeof(Vertex2D) == 28, "Vertex2D layout");
static_assert(sizeof(Vertex2DTex2) == 36, "Vertex2DTex2 layout");
static_assert(sizeof(Vertex2DBlend) == 48, "Vertex2DBlend layout");

enum : int {
    VERTEX_KIND_PLAIN = 0,    // no texture: Vertex2D
    VERTEX_KIND_TEXTURED = 1, // Vertex2DTex2
    VERTEX_KIND_BLEND = 2,    // Vertex2DBlend
    VERTEX_KIND_COUNT = 3,
};

struct VertexKindInfo {
    uint32_t fvf;
    int stride;
    int capacity;  // vertices per buffer
};
extern const VertexKindInfo VertexKinds[VERTEX_KIND_COUNT];
// The 3-D kinds (XYZ | DIFFUSE, XYZ | DIFFUSE | TEX1).
extern const VertexKindInfo VertexKinds3D[2];

struct VertexBatch {
    unsigned char* buffers[VERTEX_KIND_COUNT];
    unsigned char* buffers3D[2];
    int kind;
    int is3D;
    uint32_t primitiveType;
    int count;
    unsigned char* writePointer;
    int suspended;  // drawing suspended by the library: flushes do nothing
    int invisible;  // the vertices of the state in force are not drawn (dropped at each flush)
    int rhwDirty;   // pending vertices carry rhw other than 1 (deformed quads): reset after the flush
};
extern VertexBatch Batch;

// Allocates the buffers once and prefills z = 0, rhw = 1 and the blend kind's specular.
int AllocateBatchBuffers();
void FreeBatchBuffers();
// Forgets the pending vertices (device set-up).
void ResetBatch();

// Sends the pending vertices (if any) and empties the batch.
void FlushBatch();

// Selects the vertex kind of the next vertices, flushing when it changes.
void SetBatchKind(int kind);

// Room for one quad (six vertices of the current kind), flushing first when the batch
// holds 3-D vertices, another primitive type, or is full. The caller fills positions and
// texture coordinates; z is set to the draw z.
void* AppendQuad();
// One point at (0, 0, 0), drawn by the next flush.
void PrimeBatchWithPoint();

// Stores the colour into vertices 0 and 3 of a quad (flat shading takes the first
// vertex's colour for each triangle).
void SetQuadDiffuse(void* quad, uint32_t color);

}  // namespace Korin

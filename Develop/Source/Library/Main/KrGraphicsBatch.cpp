// KrGraphicsBatch.cpp - the vertex batch: buffers, appending quads, flushing.
//
// Buffers are allocated once (about 64 KB each) and never move. A flush is one
// DrawPrimitiveUP through the back end; its failure is ignored and the batch is reset
// in any case.
#include "KrGraphicsBatch.h"

#include "KrGraphics.h"
#include "KrGraphicsDevice.h"
#include "KrGraphicsState.h"
#include "KrMemory.h"

namespace Korin {

// Each row is FVF code, stride in bytes and capacity in vertices, with the capacity chosen so that
// stride times capacity stays within 65536 bytes: 28 * 2304 = 64512, 36 * 1820 = 65520. The stride
// must equal the size of the vertex struct laid over the same buffer.
const VertexKindInfo VertexKinds[VERTEX_KIND_COUNT] = {
    {0x144, 28, 2304},
    {0x244, 36, 1820},
    {0x3C4, 48, 1365},
};
// Only two 3D kinds exist, so Batch.kind must be 0 or 1 while is3D is set.
const VertexKindInfo VertexKinds3D[2] = {
    {0x42, 16, 4096},
    {0x142, 24, 2730},
};

VertexBatch Batch;

namespace {

// The result depends on both is3D and kind, so pending vertices must be flushed before either one
// changes.
unsigned char* CurrentBuffer() {
    return Batch.is3D ? Batch.buffers3D[Batch.kind] : Batch.buffers[Batch.kind];
}

const VertexKindInfo& CurrentKind() {
    return Batch.is3D ? VertexKinds3D[Batch.kind] : VertexKinds[Batch.kind];
}

}  // namespace

// Existing buffers are kept, so a call after a failure allocates only what is still missing. On
// success it also resets the batch, dropping any pending vertices undrawn.
int AllocateBatchBuffers() {
    for (int k = 0; k < VERTEX_KIND_COUNT; k++) {
        if (Batch.buffers[k]) continue;
        const VertexKindInfo& info = VertexKinds[k];
        Batch.buffers[k] = static_cast<unsigned char*>(KR_CALLOC(static_cast<size_t>(info.stride) * info.capacity));
        if (!Batch.buffers[k]) return -1;
    }
    for (int k = 0; k < 2; k++) {
        if (Batch.buffers3D[k]) continue;
        const VertexKindInfo& info = VertexKinds3D[k];
        Batch.buffers3D[k] = static_cast<unsigned char*>(KR_CALLOC(static_cast<size_t>(info.stride) * info.capacity));
        if (!Batch.buffers3D[k]) return -1;
    }
    // Fields that never change are written once: drawing then writes positions,
    // texture coordinates and two diffuse values per quad only.
    for (int i = 0; i < VertexKinds[0].capacity; i++) {
        auto* v = reinterpret_cast<Vertex2D*>(Batch.buffers[0]) + i;
        v->z = 0.0f;
        v->rhw = 1.0f;
    }
    for (int i = 0; i < VertexKinds[1].capacity; i++) {
        auto* v = reinterpret_cast<Vertex2DTex2*>(Batch.buffers[1]) + i;
        v->z = 0.0f;
        v->rhw = 1.0f;
    }
    for (int i = 0; i < VertexKinds[2].capacity; i++) {
        auto* v = reinterpret_cast<Vertex2DBlend*>(Batch.buffers[2]) + i;
        v->z = 0.0f;
        v->rhw = 1.0f;
        v->specular = 0xFFFFFFFFu;
    }
    ResetBatch();
    return 0;
}

// A null writePointer keeps FlushBatch from drawing until AllocateBatchBuffers has set the batch
// up again.
void FreeBatchBuffers() {
    for (auto& b : Batch.buffers) {
        if (b) KR_FREE(b);
        b = nullptr;
    }
    for (auto& b : Batch.buffers3D) {
        if (b) KR_FREE(b);
        b = nullptr;
    }
    Batch.writePointer = nullptr;
    Batch.count = 0;
}

// Discards pending vertices without drawing them. A valid kind is kept; suspended and rhwDirty are
// left as they are.
void ResetBatch() {
    Batch.count = 0;
    Batch.is3D = 0;
    Batch.invisible = 0;
    Batch.primitiveType = K_D3DPT_TRIANGLELIST;
    if (Batch.kind < 0 || Batch.kind >= VERTEX_KIND_COUNT) Batch.kind = 0;
    Batch.writePointer = Batch.buffers[Batch.kind];
}

namespace {

// Strips and fans with too few vertices give zero or less, for example 1 vertex in a triangle
// strip gives -1, so the caller must check the sign.
int PrimitiveCount(uint32_t type, int count) {
    switch (type) {
        case K_D3DPT_POINTLIST: return count;
        case K_D3DPT_LINELIST: return count / 2;
        case K_D3DPT_LINESTRIP: return count - 1;
        case K_D3DPT_TRIANGLELIST: return count / 3;
        case K_D3DPT_TRIANGLESTRIP:
        case K_D3DPT_TRIANGLEFAN: return count - 2;
    }
    return 0;
}

}  // namespace

// While suspended, the pending vertices stay in place and nothing is reset. An invisible batch
// still opens the scene but is dropped without a draw call.
void FlushBatch() {
    if (Batch.count == 0 || Batch.suspended) return;
    if (Batch.writePointer) {
        BeginSceneIfNeeded();
        if (!Batch.invisible) {
            CacheFVF(CurrentKind().fvf);
            int primitives = PrimitiveCount(Batch.primitiveType, Batch.count);
            if (primitives > 0) {
                GfxDevice().DrawPrimitiveUP(Batch.primitiveType, primitives, CurrentBuffer(), CurrentKind().stride);
            }
        }
    }
    // Must run before count is cleared, since count bounds the repair. Index 3 is rhw, the fourth
    // float of a 2D vertex.
    if (Batch.rhwDirty) {
        // Every other quad relies on the prefilled rhw of 1.
        unsigned char* start = CurrentBuffer();
        const int stride = CurrentKind().stride;
        for (int i = 0; i < Batch.count; i++) reinterpret_cast<float*>(start + i * stride)[3] = 1.0f;
        Batch.rhwDirty = 0;
    }
    Batch.count = 0;
    Batch.invisible = 0;
    Batch.writePointer = CurrentBuffer();
}

// Flushing comes first because the pending vertices have the old kind's stride and FVF code.
void SetBatchKind(int kind) {
    if (kind == Batch.kind) return;
    FlushBatch();
    Batch.kind = kind;
    Batch.writePointer = CurrentBuffer();
}

void* AppendQuad() {
    // Flushes one quad early: with capacity 2304, a count of 2298 already triggers it, so at most
    // 383 quads go out together.
    if (Batch.is3D || Batch.primitiveType != K_D3DPT_TRIANGLELIST || Batch.count + 6 >= CurrentKind().capacity) {
        FlushBatch();
    }
    if (Batch.is3D || Batch.primitiveType != K_D3DPT_TRIANGLELIST) {
        Batch.is3D = 0;
        Batch.primitiveType = K_D3DPT_TRIANGLELIST;
        Batch.writePointer = CurrentBuffer();
    }
    // The six vertices are counted before the caller fills them, so positions and texture
    // coordinates must be written through the returned pointer before the next flush.
    unsigned char* quad = Batch.writePointer;
    const int stride = VertexKinds[Batch.kind].stride;
    const float z = DrawSet.drawZ;
    for (int i = 0; i < 6; i++) reinterpret_cast<float*>(quad + i * stride)[2] = z;
    Batch.writePointer += 6 * stride;
    Batch.count += 6;
    return quad;
}

// The point list type makes the next AppendQuad flush this single vertex and return to triangles,
// even if the kind stays 0.
void PrimeBatchWithPoint() {
    if (!Batch.buffers[0]) return;
    FlushBatch();
    // The point goes out with kind 0 at the next flush; the state code selects the
    // kind again (flushing) before the next draw.
    Batch.kind = 0;
    Batch.is3D = 0;
    Batch.primitiveType = K_D3DPT_POINTLIST;
    auto* v = reinterpret_cast<Vertex2D*>(Batch.buffers[0]);
    v->x = v->y = v->z = 0.0f;
    v->rhw = 1.0f;
    v->diffuse = 0;
    v->u = v->v = 0.0f;
    Batch.count = 1;
    Batch.writePointer = Batch.buffers[0] + VertexKinds[0].stride;
}

// Writes vertices 0 and 3, the first of each triangle, which is where Direct3D takes the colour
// under flat shading. With stride 28 the writes land at bytes 16 and 100. Batch.kind must still be
// the one the quad was appended with.
void SetQuadDiffuse(void* quad, uint32_t color) {
    auto* bytes = static_cast<unsigned char*>(quad);
    const int stride = VertexKinds[Batch.kind].stride;
    *reinterpret_cast<uint32_t*>(bytes + 16) = color;
    *reinterpret_cast<uint32_t*>(bytes + 3 * stride + 16) = color;
}

}  // namespace Korin

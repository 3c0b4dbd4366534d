// KrMask.h - masks: the mask screen, mask handles and the masked drawing of the screen.
//
// While the mask screen is in use, draws go into a mask-screen texture of the draw
// target's format instead of the target; the area they touched is copied back into the
// target through the mask screen's bytes (a pixel whose byte is not 0 is copied, one
// whose byte is 0 when the mask is reversed). Before a draw touches a part of the mask
// screen that no pending draw has, that part is first copied from the target, so that
// blending, transparent texels and the pixels the mask keeps out all see the target's
// own pixels. The copy back happens once for the whole pending area, when something
// needs the target itself (presenting, clearing, another draw area or target, a change
// of the mask, reading the target) or a draw falls outside it.
//
// Owns the byte buffer of the mask screen (it only grows), the mask handles
// (HandleType::Mask) and the device objects of the mask; does not own the draw target
// (KrGraphics) or the draw state (KrGraphicsState), which it re-applies after its copy.
#pragma once

#include "KrGraphicsDevice.h"

#include <cstdint>

namespace Korin {

struct MaskState {
    int screenMade;  // CreateMaskScreen has run (the bytes exist)
    int inUse;       // drawing goes through the mask screen
    int reverse;     // the bytes that are 0 let the draw through

    // The mask screen's bytes: width x height of them, rows pitch (width rounded up to
    // 4) apart. The size is the largest draw target seen since the screen was made.
    unsigned char* bytes;
    int width, height, pitch;

    // Device objects (null until first needed, and after a device loss).
    GfxObject screenTexture, screenSurface;  // the render target draws go into
    uint32_t screenFormat;
    GfxObject maskTexture;                   // the bytes as alpha (a dynamic texture)
    uint32_t maskFormat;
    int textureWidth, textureHeight;         // both textures' size
    int objectsFailed;                       // creation failed (logged): masking is off

    // Bytes changed since the last upload (right and bottom exclusive).
    int dirtyAny;
    GfxRect dirty;

    // The area drawn into the mask screen and not yet copied back to the target.
    int pendingAny;
    GfxRect pending;
    GfxObject realTarget;  // the target's surface, bound again by the copy back
    int nesting;           // draw calls in progress (MaskDrawBegin without its End)
};
extern MaskState Masks;

// Registers the mask handle type (graphics start-up) / deletes every mask and the mask
// screen (graphics shutdown).
int InitializeMasks();
void TerminateMasks();

// Brackets a draw call that touches the target's rectangle (left, top)-(right, bottom):
// from Begin to End the draw goes into the mask screen. Nothing happens without a mask
// screen in use.
void MaskDrawBegin(float left, float top, float right, float bottom);
void MaskDrawEnd();

// Copies the pending area back into the target (and binds the target again).
void ResolveMaskArea();

// Device loss: releases the device objects (the bytes and settings stay); after the
// rebuild the objects are made again for a mask screen in use.
void ReleaseMaskObjects();
void RestoreMaskObjects();

// The bracket as a scope: MaskDrawBegin when a mask screen is in use, End on leaving.
class MaskScope {
public:
    MaskScope(float left, float top, float right, float bottom) : active_(Masks.inUse) {
        if (active_) MaskDrawBegin(left, top, right, bottom);
    }
    ~MaskScope() {
        if (active_) MaskDrawEnd();
    }
    MaskScope(const MaskScope&) = delete;
    MaskScope& operator=(const MaskScope&) = delete;

private:
    int active_;
};

// The mask bytes' value for a pass: 255 where a byte lets the draw through (not 0, or
// 0 when reversed), else 0. For the upload and its tests.
inline unsigned char MaskPassValue(unsigned char byte, int reverse) { return (byte != 0) != (reverse != 0) ? 255 : 0; }

}  // namespace Korin

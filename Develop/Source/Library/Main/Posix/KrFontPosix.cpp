// KrFontPosix.cpp - the host has no system fonts: every font creation fails (the core logs
// it as the system would), no face is listed, and nothing is rasterised.
#include "../KrFontBackend.h"

namespace Korin {

namespace {

int NoCreateFont(const FontRequest*, FontObject* out) {
    *out = nullptr;
    return -1;
}
int NoOpenFont(FontObject, FontMetrics*) { return -1; }
void NoDeleteFont(FontObject) {}
int NoGlyphOutline(FontObject, unsigned, int, GlyphMetrics*, void*, int) { return -1; }
int NoTextSection(FontObject, int) { return -1; }
int NoTextGlyph(FontObject, const unsigned char*, int, GlyphMetrics*, void*, int) { return -1; }
int NoFaces(int, const char*, void (*)(const char*, void*), void*) { return 0; }

const FontBackend kNoFonts = {NoCreateFont, NoOpenFont, NoDeleteFont, NoGlyphOutline,
                              NoTextSection, NoTextGlyph, NoFaces};

}  // namespace

const FontBackend* PlatformFontBackend() { return &kNoFonts; }

}  // namespace Korin

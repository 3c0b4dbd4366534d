// Random byte strings through the string layout: character entries by a font's char set
// (lead bytes at the end, lengths that cut a character), caching into a small cache that
// replaces glyphs as the string goes, glyphs of every size and origin (some larger than
// their cell, some empty), measuring and drawing; then every cached cell is read back
// row by row through its pitch, as the software path and the texture upload read them.
// Fonts with memory caches draw on the software renderer's screen, with texture caches
// on the recording device.
//
// Input: kind, char set, cache count, font size, edge size, flags (bit 0: texture cache,
// bit 1: a length argument, bit 2: vertical), length, then the string's bytes.
#include "FontTestSupport.h"
#include "KrBase.h"
#include "KrFont.h"
#include "KrGraphics.h"
#include "KrGraphicsImage.h"
#include "KrGraphicsRenderer.h"
#include "KrGraphicsTexture.h"
#include "KrLibraryHooks.h"
#include "KrLog.h"
#include "KrWindow.h"
#include "GraphicsFake.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Korin;

namespace {

struct World {
    KorinTest::FakeDevice device;
    KorinTest::FakeRaster raster;
    World() {
        Gfx.started = 1;
        InitializeImageHandles();
        InitStagingPools();
        // The software renderer's screen as the draw target, for the fonts that keep their
        // glyphs in memory (each input chooses the renderer by its cache).
        WindowState.WindowMode = 1;
        Gfx.renderer = RENDERER_SOFTWARE;
        StartSoftwareRenderer();
        BindDrawTarget(SCREEN_BACK, nullptr, GetScreenWidth(), GetScreenHeight(), 0);
        CharSet = CHARSET_SHIFTJIS;
        // Glyphs of every shape from the code: up to 40 x 40, origins on both sides of the
        // pen and the baseline, some without ink.
        raster.glyph = [](const KorinTest::FakeFontInfo& f, unsigned code) {
            KorinTest::FakeGlyph g;
            const unsigned s = f.height > 128 ? 8u : (f.height > 16 ? static_cast<unsigned>(f.height / 16) : 1u);
            g.blackBoxX = static_cast<int>((1 + code % 40) * s);
            g.blackBoxY = static_cast<int>((1 + (code >> 3) % 40) * s);
            g.originX = static_cast<int>(code % 7) - 3;
            g.originY = static_cast<int>(code % 50) - 10;
            g.cellIncX = static_cast<int>(code % 23);
            if (code % 13 == 0) return g;
            g.coverage.resize(static_cast<size_t>(g.blackBoxX) * g.blackBoxY);
            uint32_t r = code * 2654435761u;
            for (uint8_t& c : g.coverage) c = static_cast<uint8_t>((r = r * 1103515245u + 12345u) >> 25);
            return g;
        };
        InitializeFonts();
    }
};

void ReadAll(const uint8_t* p, size_t n, unsigned* sum) {
    for (size_t i = 0; i < n; i++) *sum += p[i];
}

void Visit(FontHandle*, const GlyphPlacement& at, void* user) {
    *static_cast<unsigned*>(user) += static_cast<unsigned>(at.slot->width + at.slot->height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;
    if (size < 7) return 0;
    static const int kinds[] = {0x00, 0x01, 0x02, 0x03, 0x12, 0x13, 0x22, 0x23, 0x44};
    const int kind = kinds[data[0] % 9];
    const int charSet = data[1] % 5;
    const int count = 1 + data[2] % 40;
    const int fontSize = 4 + data[3] % 40;
    const int edge = 1 + data[4] % 5;
    const int flags = data[5];
    const int length = (flags & 2) ? data[6] % 64 : -1;
    // The string exactly as long as its bytes (no NUL after it when a length is given).
    std::vector<char> text(data + 7, data + size);
    if (length < 0) text.push_back('\0');
    const char* s = text.data();
    const int bytes = static_cast<int>(text.size());

    FontCreateOptions options{(flags & 1) ? 0 : 1, 0, count, (flags >> 3) & 1};
    // Texture caches on the device; memory caches drawn by the software renderer.
    Gfx.renderer = (flags & 1) ? RENDERER_HARDWARE : RENDERER_SOFTWARE;
    const int h = CreateFontToHandle(&options, "Fuzz", fontSize, -1, kind, charSet, edge, -1, -1, 0);
    if (h < 0) return 0;
    FontHandle* f = GetFont(h);
    unsigned sum = 0;
    std::vector<unsigned char> entries(static_cast<size_t>(bytes + 1) * 3);
    int n = 0;
    if (length >= 0 && length > bytes) {
        // A length longer than the bytes would read past them; callers pass what they have.
    } else {
        PrepareGlyphCodes(length, s, f, entries.data(), &n);
        LayoutFontString(f, s, length, 1.0f, Visit, &sum);
        if (length < 0) {
            GetFontStringWidth(s, -1, h);
            DrawFontString(3, 5, s, 0xFFFFFF, h, 0x0000FF, (flags >> 2) & 1);
        }
    }
    // Every cell in use, read back whole.
    for (int i = 0; i < f->slotCount; i++) {
        const GlyphSlot* slot = &f->slots[i];
        if (!slot->inUse) continue;
        GlyphCell cell;
        if (ReadGlyphCell(f, slot, &cell) == 0) {
            const size_t rowBytes = cell.bitsPerPixel == 1 ? (static_cast<size_t>(cell.width) + 7) / 8 : cell.width;
            for (int y = 0; y < cell.height; y++) {
                ReadAll(cell.pixels + static_cast<size_t>(y) * cell.pitch, rowBytes, &sum);
                if (cell.edge) ReadAll(cell.edge + static_cast<size_t>(y) * cell.pitch, rowBytes, &sum);
            }
        } else if (f->textureCache) {
            const PixelImage& image = f->cacheImage;
            const int x0 = (slot->cellIndex % f->cellsPerRow) * f->cellWidth + 1;
            const int y0 = (slot->cellIndex / f->cellsPerRow) * f->cellWidth + 1;
            const int planes = (f->kind & FONTKIND_EDGE_BIT) ? 2 : 1;
            for (int p = 0; p < planes; p++)
                for (int y = 0; y < slot->height; y++)
                    ReadAll(image.Pixels + static_cast<size_t>(y0 + y) * image.Pitch +
                                static_cast<size_t>(x0 + p * f->textureWidth) * image.Format.BytesPerPixel,
                            static_cast<size_t>(slot->width) * image.Format.BytesPerPixel, &sum);
        }
    }
    DeleteFontHandle(h);
    world->device.ClearLog();
    world->device.draws.clear();
    if (sum == 0xFFFFFFFFu) std::abort();  // keeps the reads
    return 0;
}

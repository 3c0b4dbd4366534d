// FontEnv.h - the font system on the recording graphics back end and the test
// rasteriser: what the font tests share.
#pragma once

#include "FontTestSupport.h"
#include "KrBase.h"
#include "KrFont.h"
#include "KrGraphicsImage.h"
#include "KrLibraryHooks.h"
#include "GraphicsEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace KorinTest {

// Graphics started on the recording device (GraphicsTest), the test rasteriser, the
// library's char set Shift-JIS, every font setting at its default, fonts started.
class FontTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        savedCharSet_ = Korin::CharSet;
        Korin::CharSet = Korin::CHARSET_SHIFTJIS;
        raster_ = std::make_unique<FakeRaster>();
        Korin::SetDefaultFont(nullptr, -1, -1, -1, -1, -1, -1);
        Korin::SetDefaultFontSpacing(0);
        Korin::SetFontCreateOptions(nullptr);
        ASSERT_EQ(Korin::InitializeFonts(), 0);
    }
    void TearDown() override {
        Korin::TerminateFonts();
        Korin::SetDefaultFont(nullptr, -1, -1, -1, -1, -1, -1);
        Korin::SetFontCreateOptions(nullptr);
        raster_.reset();
        Korin::CharSet = savedCharSet_;
        GraphicsTest::TearDown();
    }
    // A font of a kind with the rest at its defaults (options null: the current ones).
    int Make(int kind, int size = 16, int edgeSize = -1, const Korin::FontCreateOptions* options = nullptr) {
        return Korin::CreateFontToHandle(options, "Test", size, -1, kind, Korin::CHARSET_SHIFTJIS, edgeSize, -1, -1, 0);
    }
    Korin::FontHandle* Font(int handle) { return Korin::GetFont(handle); }
    // Options that keep the glyphs in memory.
    static Korin::FontCreateOptions MemoryOnly(int count = 0) { return Korin::FontCreateOptions{1, 0, count, 0}; }

    std::unique_ptr<FakeRaster> raster_;

private:
    int savedCharSet_ = 0;
};

// The cache texture's first piece (the whole cache for the sizes the tests use).
inline Korin::TexturePiece* CachePiece(const Korin::FontHandle* f) {
    Korin::ImageHandle* h = Korin::GetImage(f->cacheTexture);
    return h && h->image.textureSet ? &h->image.textureSet->pieces[0] : nullptr;
}

}  // namespace KorinTest

// The image readers and the load pipeline: every fixture made by
// tests/fixtures/make-images.sh is decoded from memory and from its file and compared
// with ImageMagick's decode; the formats each reader produces; the reader order and the
// program's readers; mirroring, premultiplied alpha and the transparent color; the
// companion alpha image; damaged files and truncated copies of every fixture.
#include "ImageTestSupport.h"
#include "ImageWalk.h"
#include "KrBase.h"
#include "KrImageRead.h"
#include "KrLog.h"
#include "KrSystem.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::OwnedImage;
using KorinTest::ReadFile;

namespace {

// Names are relative to images/, so a prefix such as bad/ reaches the damaged files.
std::string Fixture(const std::string& name) { return KorinTest::FixtureDir() + "/images/" + name; }

// Loads go through params_, a snapshot of the global load settings and reader list taken in SetUp.
// A test that adds a reader or changes premultiplying or the transparent color must call
// MakeImageLoadParams again before the change shows in its loads. The global pixel limit is not
// reset here; a test that changes it sets it back itself.
class ImageRead : public KorinTest::LoggedTest {
protected:
    void SetUp() override {
        KorinTest::LoggedTest::SetUp();
        MakeImageLoadParams(&params_);
    }
    void TearDown() override {
        // Readers and settings outlive the test object, so they are cleared here or the next
        // test's snapshot would pick them up. The base class is torn down last, the reverse of
        // SetUp.
        ClearImageReaders();
        SetImageLoadPremultipliedAlpha(0);
        SetImageLoadTransparentColor(0, 0);
        SetCheckBmpAlpha(0);
        KorinTest::LoggedTest::TearDown();
    }
    int LoadMemory(const std::string& bytes, PixelImage* out, int mirror = 0) {
        // The 1 after the length says that the source is a block of memory; loading from a file
        // passes the path, no data and 0 there. The last two arguments ask for a DIB instead of an
        // image and stay null.
        return LoadPixelImage(&params_, nullptr, bytes.data(), bytes.size(), 1, mirror, out, nullptr, nullptr);
    }
    int LoadFixture(const std::string& name, PixelImage* out, int mirror = 0) {
        return LoadMemory(ReadFile(Fixture(name)), out, mirror);
    }

    ImageLoadParams params_;
};

struct ManifestEntry {
    // How strictly ExpectMatches compares: "rgb" ignores alpha, "visible" ignores the color of
    // pixels with alpha 0, "premultiplied" multiplies the reference by its alpha first, and other
    // values compare all four channels as they are.
    std::string file, reference, compare;
    // The height is that of the reference picture; for a cube map it covers all six faces. The
    // tolerance is the largest difference allowed in one channel.
    int width = 0, height = 0, tolerance = 0;
};

std::vector<ManifestEntry> Manifest() {
    std::vector<ManifestEntry> entries;
    std::istringstream in(ReadFile(Fixture("manifest.txt")));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Fields are separated by white space, so names cannot contain blanks. A line that stops
        // early leaves the defaults in place: numbers 0 and an empty compare, which is the full
        // comparison.
        std::istringstream fields(line);
        ManifestEntry e;
        fields >> e.file >> e.reference >> e.width >> e.height >> e.tolerance >> e.compare;
        entries.push_back(e);
    }
    return entries;
}

// Compares an image (any format; faces one below the other) with raw RGBA bytes.
void ExpectMatches(PixelImage* image, const ManifestEntry& e) {
    // The image is converted in place, so checks on the format a reader left must be made before
    // this call. The ASSERTs here leave this helper, not the test that called it.
    ASSERT_EQ(ConvertImageToArgb8(image), 0);
    // Height is that of one face, and the faces follow each other in memory at the same pitch. A
    // cube of 16 x 8 faces is thus compared as one picture 16 x 48.
    const int faces = image->CubeFaces == 6 ? 6 : 1;
    ASSERT_EQ(image->Width, e.width);
    ASSERT_EQ(image->Height * faces, e.height);
    const std::string ref = ReadFile(Fixture(e.reference));
    // Checked before the loop, which indexes the reference bytes by width and height without
    // further tests.
    ASSERT_EQ(ref.size(), static_cast<size_t>(e.width) * e.height * 4) << e.reference;
    int worst = 0, badX = -1, badY = -1;
    for (int y = 0; y < e.height; y++)
        for (int x = 0; x < e.width; x++) {
            const uint8_t* got = image->Pixels + y * image->Pitch + x * 4;  // B G R A
            const auto* want = reinterpret_cast<const uint8_t*>(ref.data()) + (y * e.width + x) * 4;  // R G B A
            int wr = want[0], wg = want[1], wb = want[2], wa = want[3];
            if (e.compare == "premultiplied") {
                // Integer division rounds down: 200 at alpha 128 gives 25600 / 255 = 100.
                wr = wr * wa / 255;
                wg = wg * wa / 255;
                wb = wb * wa / 255;
            }
            int d[4] = {std::abs(got[2] - wr), std::abs(got[1] - wg), std::abs(got[0] - wb), std::abs(got[3] - wa)};
            if (e.compare == "rgb") d[3] = 0;
            // A fully transparent pixel may carry different colors in the two decodes without
            // looking different. Its alpha is still compared.
            if (e.compare == "visible" && wa == 0) d[0] = d[1] = d[2] = 0;
            for (int c = 0; c < 4; c++)
                if (d[c] > worst) {
                    worst = d[c];
                    badX = x;
                    badY = y;
                }
        }
    EXPECT_LE(worst, e.tolerance) << "worst channel difference at " << badX << "," << badY;
}

TEST_F(ImageRead, EveryFixtureMatchesImageMagicksDecode) {
    const auto entries = Manifest();
    // An empty manifest would make the loop pass without loading a single file.
    ASSERT_GT(entries.size(), 40u) << "manifest not found under " << Fixture("");
    for (const ManifestEntry& e : entries) {
        SCOPED_TRACE(e.file);
        OwnedImage fromMemory, fromFile;
        ASSERT_EQ(LoadFixture(e.file, fromMemory.get()), 0);
        ExpectMatches(fromMemory.get(), e);
        const std::string path = Fixture(e.file);
        // The same file by path: the result must not depend on whether the data comes from memory
        // or from disk.
        ASSERT_EQ(LoadPixelImage(&params_, path.c_str(), nullptr, 0, 0, 0, fromFile.get(), nullptr, nullptr), 0);
        ExpectMatches(fromFile.get(), e);
        // The walk returns a description of the first problem or null. It runs after
        // ExpectMatches, so it sees the image already converted to ARGB8.
        if (const char* fault = KorinTest::WalkLoadedImage(fromFile.get())) ADD_FAILURE() << fault;
    }
}

// The format and layout each reader leaves, before any conversion.
TEST_F(ImageRead, ReadersProduceTheirFormats) {
    ColorFormat rgb24, argb, xrgb, gray;
    MakeRgb24Format(&rgb24);
    MakeArgb8Format(&argb);
    MakeXrgb8Format(&xrgb);
    MakeGrayFormat(&gray);
    struct Case {
        const char* file;
        int bytes;
        // Palette formats report the mask 0xFF000000 as padding, not as alpha, because their
        // entries are opaque colors with an unused top byte.
        uint32_t red, alpha, pad;
        // The BMP reader pads rows to four bytes, the others pack them. At width 13 a 24-bit row
        // is 40 bytes from a BMP and 39 from a TGA, PNG or JPEG; an 8-bit row is 16 or 13. With 4
        // bytes a pixel both give 52. The DDS files are 16 pixels wide.
        int pitch;
        bool palette;
    } cases[] = {
        {"bmp_1bit.bmp", 3, 0xFF0000, 0, 0, 40, false},  // decoded to 24 bits
        {"bmp_4bit.bmp", 1, 0xFF0000, 0, 0xFF000000, 16, true},
        {"bmp_4bit_rle.bmp", 1, 0xFF0000, 0, 0xFF000000, 16, true},
        {"bmp_8bit.bmp", 1, 0xFF0000, 0, 0xFF000000, 16, true},
        {"bmp_8bit_rle.bmp", 1, 0xFF0000, 0, 0xFF000000, 16, true},
        {"bmp_16bit_555.bmp", 3, 0xFF0000, 0, 0, 40, false},
        {"bmp_16bit_565_bitfields.bmp", 3, 0xFF0000, 0, 0, 40, false},
        {"bmp_24bit.bmp", 3, 0xFF0000, 0, 0, 40, false},
        {"bmp_32bit.bmp", 4, 0xFF0000, 0xFF000000, 0, 52, false},
        {"bmp_32bit_bitfields_v5.bmp", 3, 0xFF0000, 0, 0, 40, false},
        {"tga_16.tga", 2, 0x7C00, 0, 0x8000, 26, false},
        {"tga_24.tga", 3, 0xFF0000, 0, 0, 39, false},
        {"tga_32_alpha.tga", 4, 0xFF0000, 0xFF000000, 0, 52, false},
        {"tga_cmap.tga", 3, 0xFF0000, 0, 0, 39, false},
        {"png_palette.png", 1, 0xFF0000, 0, 0xFF000000, 13, true},
        {"png_palette4.png", 1, 0xFF0000, 0, 0xFF000000, 13, true},
        {"png_gray8.png", 1, 0xFF0000, 0, 0xFF000000, 13, true},
        {"png_gray4.png", 1, 0xFF0000, 0, 0xFF000000, 13, true},
        {"png_gray_alpha.png", 2, 0xFF, 0xFF00, 0, 26, false},
        {"png_gray_trns.png", 2, 0xFF, 0xFF00, 0, 26, false},
        {"png_rgb.png", 3, 0xFF0000, 0, 0, 39, false},
        {"png_rgb16.png", 3, 0xFF0000, 0, 0, 39, false},
        {"png_rgba.png", 4, 0xFF0000, 0xFF000000, 0, 52, false},
        {"png_palette_trns.png", 4, 0xFF0000, 0xFF000000, 0, 52, false},
        {"jpeg_color.jpg", 3, 0xFF0000, 0, 0, 39, false},
        {"jpeg_gray.jpg", 1, 0xFF0000, 0, 0xFF000000, 13, true},
        {"tiff_gray.tif", 4, 0xFF0000, 0xFF000000, 0, 52, false},
        {"raw_bgra16.raw", 4, 0xFF0000, 0xFF000000, 0, 52, false},
        {"dds_argb8_mips.dds", 4, 0xFF0000, 0xFF000000, 0, 64, false},
        {"dds_fourcc_a8b8g8r8.dds", 4, 0xFF, 0xFF000000, 0, 64, false},
        {"dds_fourcc_r5g6b5.dds", 2, 0xF800, 0, 0, 32, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        OwnedImage image;
        ASSERT_EQ(LoadFixture(c.file, image.get()), 0);
        EXPECT_EQ(image->Format.Kind, 0);
        EXPECT_EQ(image->Format.BytesPerPixel, c.bytes);
        EXPECT_EQ(image->Format.RedMask, c.red);
        EXPECT_EQ(image->Format.AlphaMask, c.alpha);
        EXPECT_EQ(image->Format.PadMask, c.pad);
        EXPECT_EQ(image->Pitch, c.pitch);
        EXPECT_EQ(IsPaletteFormat(&image->Format) != 0, c.palette);
    }
    // A palette image's entries carry alpha 0; a gray file gets the gray ramp.
    OwnedImage pal, jgray;
    ASSERT_EQ(LoadFixture("bmp_8bit.bmp", pal.get()), 0);
    for (const PaletteEntry& e : pal->Format.Palette) ASSERT_EQ(e.Alpha, 0);
    ASSERT_EQ(LoadFixture("jpeg_gray.jpg", jgray.get()), 0);
    EXPECT_EQ(std::memcmp(jgray->Format.Palette, gray.Palette, sizeof gray.Palette), 0);
}

TEST_F(ImageRead, BottomUpBmpRowsComeOutTopDown) {
    OwnedImage up, down;
    ASSERT_EQ(LoadFixture("bmp_24bit.bmp", up.get()), 0);
    ASSERT_EQ(LoadFixture("bmp_24bit_topdown.bmp", down.get()), 0);
    // Width 13: 39 bytes a row in the file, padded to 40.
    EXPECT_EQ(up->Pitch, 40);
    const std::string file = ReadFile(Fixture("bmp_24bit.bmp"));
    // The offset of the pixel data is a little-endian 32-bit field at byte 10. Its low two bytes
    // are enough for a file this small.
    const uint32_t offBits = static_cast<uint8_t>(file[10]) | (static_cast<uint8_t>(file[11]) << 8);
    // Seven rows are stored bottom first, so the top row is the seventh in the file, 6 x 40 bytes
    // into the pixel data. The comparison covers 39 bytes and leaves out the padding byte.
    EXPECT_EQ(std::memcmp(up->Pixels, file.data() + offBits + 6 * 40, 39), 0) << "the file's last row is on top";
    for (int y = 0; y < 7; y++) EXPECT_EQ(std::memcmp(up->Pixels + y * 40, down->Pixels + y * 40, 39), 0) << y;
}

TEST_F(ImageRead, ZeroAlphaBmpIsTransparentUnlessTheAlphaCheckIsOn) {
    OwnedImage plain, checked, withAlpha;
    ASSERT_EQ(LoadFixture("bmp_32bit_zero_alpha.bmp", plain.get()), 0);
    EXPECT_TRUE(IsArgb8Format(&plain->Format));
    EXPECT_EQ(KorinTest::RawPixel(plain.image, 4, 4) >> 24, 0u);
    // Unlike the settings in params_, this one takes effect without a new snapshot: the next load
    // with the same params_ must already see it.
    SetCheckBmpAlpha(1);
    ASSERT_EQ(LoadFixture("bmp_32bit_zero_alpha.bmp", checked.get()), 0);
    // With the check on, a file whose alpha is zero throughout loses its alpha channel and the top
    // byte becomes padding, so the picture is opaque rather than invisible.
    EXPECT_EQ(checked->Format.AlphaBits, 0);
    EXPECT_EQ(checked->Format.PadMask, 0xFF000000u);
    ASSERT_EQ(LoadFixture("bmp_32bit.bmp", withAlpha.get()), 0);
    EXPECT_TRUE(IsArgb8Format(&withAlpha->Format)) << "alpha present: the check keeps it";
}

TEST_F(ImageRead, ShortBmpColorTableEndsWhereTheFileSaysItDoes) {
    // 2 x 1, 8 bits, two table entries (biClrUsed 2): the whole file is 66 bytes, far
    // less than a 256-entry table would take.
    std::string bmp = std::string("BM") + std::string(8, '\0') + std::string("\x3e\0\0\0", 4);
    const uint8_t info[40] = {40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0,
                              4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    bmp += std::string(reinterpret_cast<const char*>(info), 40);
    bmp += std::string("\x10\x20\x30\x00\x40\x50\x60\x00", 8);  // blue, green, red, 0
    // Indices 1 and 0, then two padding bytes. The left pixel therefore takes the second table
    // entry, with red 0x60, and the right one the first, with red 0x30.
    bmp += std::string("\x01\x00\x00\x00", 4);
    OwnedImage image;
    ASSERT_EQ(LoadMemory(bmp, image.get()), 0);
    int r, g, b;
    GetImagePixel(image.get(), 0, 0, &r, &g, &b, nullptr);
    EXPECT_EQ(r, 0x60);
    EXPECT_EQ(b, 0x40);
    GetImagePixel(image.get(), 1, 0, &r, &g, &b, nullptr);
    EXPECT_EQ(r, 0x30);
    EXPECT_EQ(image->Format.Palette[2].Red, 0) << "entries the file lacks stay black";
}

TEST_F(ImageRead, DdsKindsLevelsAndFaces) {
    struct Case {
        const char* file;
        // Kind is 1, 3 or 5 for DXT1, DXT3 and DXT5 and 0 for uncompressed pixels. DXT1 packs 4 x
        // 4 pixels into 8 bytes, hence 4 bits a pixel; the other two use 16 bytes, hence 8. Levels
        // is 0 for the file without mip levels.
        int kind, bitsPerPixel, levels;
        // Six or nothing: the file with five faces loads as a plain 16 x 8 image with CubeFaces 0.
        uint32_t faces;
    } cases[] = {
        {"dds_dxt1_mips.dds", 1, 4, 4, 0}, {"dds_dxt3.dds", 3, 8, 0, 0},       {"dds_dxt5_mips.dds", 5, 8, 4, 0},
        {"dds_cube_dxt1.dds", 1, 4, 2, 6}, {"dds_cube_five_faces.dds", 1, 4, 2, 0}, {"dds_argb8_mips.dds", 0, 32, 4, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        OwnedImage image;
        ASSERT_EQ(LoadFixture(c.file, image.get()), 0);
        EXPECT_EQ(image->Format.Kind, c.kind);
        EXPECT_EQ(image->Format.BitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(image->MipLevels, c.levels);
        EXPECT_EQ(image->CubeFaces, c.faces);
        EXPECT_EQ(image->Width, 16);
        EXPECT_EQ(image->Height, 8);
    }
}

// ---- the pipeline ---------------------------------------------------------------------

int g_calls[3];
int64_t g_positionSeen;
bool g_imageWasClear;

// Leaves the stream moved and the image record changed, then refuses, so that the reader after it
// shows whether the pipeline undid both.
int Refuse(StreamSource* s, PixelImage* image) {
    g_calls[0]++;
    g_positionSeen = SourceTell(s);
    unsigned char junk[5];
    SourceRead(s, junk, 1, 5);  // the next reader must still start at 0
    image->Width = 99;           // and with a cleared record
    return -1;
}

int AcceptAsOnePixel(StreamSource* s, PixelImage* image) {
    g_calls[1]++;
    // Overwrites the position that Refuse noted, so the test sees where the second reader started.
    g_positionSeen = SourceTell(s);
    // Has to be noted before CreateArgb8Image fills the record.
    g_imageWasClear = image->Width == 0 && image->Pixels == nullptr;
    if (CreateArgb8Image(1, 1, image) != 0) return -1;
    std::memset(image->Pixels, 0x7F, 4);
    return 0;
}

int NeverCalled(StreamSource*, PixelImage*) {
    g_calls[2]++;
    return -1;
}

TEST_F(ImageRead, ProgramReadersComeFirstInOrder) {
    std::memset(g_calls, 0, sizeof g_calls);
    ASSERT_EQ(AddImageReader(Refuse), 0);
    ASSERT_EQ(AddImageReader(AcceptAsOnePixel), 0);
    ASSERT_EQ(AddImageReader(NeverCalled), 0);
    // The snapshot from SetUp was taken before the readers were added and does not contain them.
    MakeImageLoadParams(&params_);
    OwnedImage image;
    // The fixture is a valid BMP, so a width of 13 would mean that the built-in reader got it
    // first; the program's reader makes a 1 x 1 image.
    ASSERT_EQ(LoadFixture("bmp_24bit.bmp", image.get()), 0);
    EXPECT_EQ(g_calls[0], 1);
    EXPECT_EQ(g_calls[1], 1);
    EXPECT_EQ(g_calls[2], 0) << "the first reader that accepts wins";
    EXPECT_EQ(g_positionSeen, 0);
    EXPECT_TRUE(g_imageWasClear);
    EXPECT_EQ(image->Width, 1) << "the program's reader ran before the BMP reader";
}

TEST_F(ImageRead, ReaderListHoldsTen) {
    for (int i = 0; i < kMaxUserImageReaders; i++) ASSERT_EQ(AddImageReader(NeverCalled), 0);
    // The refused calls must leave the list as it was, which the count below confirms.
    EXPECT_EQ(AddImageReader(NeverCalled), -1);
    EXPECT_EQ(AddImageReader(nullptr), -1);
    EXPECT_EQ(GetUserImageReaderCount(), kMaxUserImageReaders);
    ClearImageReaders();
    EXPECT_EQ(GetUserImageReaderCount(), 0);
}

TEST_F(ImageRead, LoadParamsAreASnapshot) {
    std::memset(g_calls, 0, sizeof g_calls);
    ImageLoadParams before;
    // Taken before both changes below, so neither the new reader nor premultiplying may affect a
    // load that uses it.
    MakeImageLoadParams(&before);
    AddImageReader(AcceptAsOnePixel);
    SetImageLoadPremultipliedAlpha(1);
    const std::string png = ReadFile(Fixture("png_rgba.png"));
    OwnedImage image;
    ASSERT_EQ(LoadPixelImage(&before, nullptr, png.data(), png.size(), 1, 0, image.get(), nullptr, nullptr), 0);
    EXPECT_EQ(g_calls[1], 0);
    // AcceptAsOnePixel would have left a width of 1; 13 shows that the PNG reader ran.
    EXPECT_EQ(image->Width, 13);
    EXPECT_EQ(before.UsePremultipliedAlpha, 0);
}

TEST_F(ImageRead, DataThatStartsWithBmButIsNoBmpGoesToTheLaterReaders) {
    // A TGA whose image ID length and color map type bytes happen to read "BM": the
    // BMP reader comes first, refuses the header, and the TGA reader takes the file.
    std::string tga = ReadFile(Fixture("tga_origin_20.tga"));
    // In a TGA header the first byte is the length of the image ID. 'B' is 66, so 66 bytes of ID
    // have to follow the 18-byte header for the pixel data to be found.
    std::string id(66, 'x');
    // Header bytes 2 to 17 stay as they were, then come the ID and the rest of the file. The
    // pixels must equal those of the unchanged file.
    tga = std::string("BM") + tga.substr(2, 16) + id + tga.substr(18);
    OwnedImage image, reference;
    ASSERT_EQ(LoadMemory(tga, image.get()), 0);
    ASSERT_EQ(LoadFixture("tga_origin_20.tga", reference.get()), 0);
    EXPECT_EQ(std::memcmp(image->Pixels, reference->Pixels, 39 * 7), 0);
}

TEST_F(ImageRead, NothingRecognisedOrMissingFileFails) {
    PixelImage image;
    EXPECT_EQ(LoadMemory("hello, this is no picture", &image), -1);
    EXPECT_EQ(image.Pixels, nullptr);
    EXPECT_EQ(LoadPixelImage(&params_, dir_.file("missing.png").c_str(), nullptr, 0, 0, 0, &image, nullptr, nullptr),
              -1);
    // A length of 10 with a null pointer has to be refused, not read.
    EXPECT_EQ(LoadPixelImage(&params_, nullptr, nullptr, 10, 1, 0, &image, nullptr, nullptr), -1);
}

TEST_F(ImageRead, MirrorReversesRowsAndDecodesCompressedImages) {
    OwnedImage plain, mirrored, dds;
    ASSERT_EQ(LoadFixture("png_rgb.png", plain.get()), 0);
    ASSERT_EQ(LoadFixture("png_rgb.png", mirrored.get(), 1), 0);
    // Mirroring swaps left and right within a row: at width 13, column 0 takes the pixel of column
    // 12.
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 13; x++)
            ASSERT_EQ(KorinTest::RawPixel(mirrored.image, x, y), KorinTest::RawPixel(plain.image, 12 - x, y));
    // DXT pixels are stored in 4 x 4 blocks, so they cannot be swapped one by one; a mirrored load
    // gives plain ARGB8 instead.
    ASSERT_EQ(LoadFixture("dds_dxt5_mips.dds", dds.get(), 1), 0);
    EXPECT_EQ(dds->Format.Kind, 0);
    EXPECT_TRUE(IsArgb8Format(&dds->Format));
}

TEST_F(ImageRead, PremultipliedAlphaAndTransparentColor) {
    // A picture with alpha: colors x alpha / 255.
    OwnedImage straight, pre;
    // Loaded before the setting changes, to serve as the reference for the premultiplied copy.
    ASSERT_EQ(LoadFixture("png_rgba.png", straight.get()), 0);
    SetImageLoadPremultipliedAlpha(1);
    MakeImageLoadParams(&params_);
    ASSERT_EQ(LoadFixture("png_rgba.png", pre.get()), 0);
    for (int x = 0; x < 13; x++) {
        const uint32_t s = KorinTest::RawPixel(straight.image, x, 3), p = KorinTest::RawPixel(pre.image, x, 3);
        const uint32_t a = s >> 24;
        EXPECT_EQ(p >> 24, a);
        // Same rounding as in ExpectMatches: the product is divided by 255 and rounded down, and
        // alpha itself stays unchanged.
        for (int shift : {0, 8, 16}) EXPECT_EQ((p >> shift) & 0xFF, ((s >> shift) & 0xFF) * a / 255) << x;
    }
    // Without alpha and without the transparent color: nothing changes.
    OwnedImage rgb;
    // params_ still asks for premultiplying here, but a picture without alpha must keep its 3
    // bytes a pixel.
    ASSERT_EQ(LoadFixture("png_rgb.png", rgb.get()), 0);
    EXPECT_EQ(rgb->Format.BytesPerPixel, 3);

    // With the transparent color: ARGB8, and the key color's pixels become 0.
    const uint32_t key = KorinTest::RawPixel(rgb.image, 0, 0) & 0xFFFFFF;
    // The key is 0xRRGGBB without alpha. Premultiplying is still on, but it changes nothing where
    // alpha is 255, so the other pixels keep their colors and gain an opaque alpha.
    SetImageLoadTransparentColor(1, key);
    MakeImageLoadParams(&params_);
    OwnedImage keyed;
    ASSERT_EQ(LoadFixture("png_rgb.png", keyed.get()), 0);
    ASSERT_TRUE(IsArgb8Format(&keyed->Format));
    int cleared = 0;
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 13; x++) {
            const uint32_t v = KorinTest::RawPixel(keyed.image, x, y);
            const uint32_t orig = KorinTest::RawPixel(rgb.image, x, y) & 0xFFFFFF;
            if (orig == key) {
                EXPECT_EQ(v, 0u);
                cleared++;
            } else {
                EXPECT_EQ(v, orig | 0xFF000000u);
            }
        }
    EXPECT_GE(cleared, 1);
}

TEST_F(ImageRead, DibOutput) {
    K_BITMAPINFO info;
    void* bits = nullptr;
    const std::string png = ReadFile(Fixture("png_rgb.png"));
    // With no image to fill, the result goes to the header and a block of bits, which the caller
    // frees with MemFree.
    ASSERT_EQ(LoadPixelImage(&params_, nullptr, png.data(), png.size(), 1, 0, nullptr, &info, &bits), 0);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(info.bmiHeader.biBitCount, 24);
    EXPECT_EQ(info.bmiHeader.biWidth, 13);
    EXPECT_EQ(info.bmiHeader.biHeight, -7);
    OwnedImage image;
    ASSERT_EQ(LoadFixture("png_rgb.png", image.get()), 0);
    for (int y = 0; y < 7; y++)
        EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(bits) + y * 40, image->Pixels + y * image->Pitch, 39), 0);
    MemFree(bits);

    const std::string pal = ReadFile(Fixture("bmp_8bit.bmp"));
    ASSERT_EQ(LoadPixelImage(&params_, nullptr, pal.data(), pal.size(), 1, 0, nullptr, &info, &bits), 0);
    EXPECT_EQ(info.bmiHeader.biBitCount, 8);
    EXPECT_EQ(info.bmiHeader.biClrUsed, 256u);
    MemFree(bits);
}

// ---- companion alpha images -----------------------------------------------------------

TEST_F(ImageRead, MakeAlphaFileName) {
    struct Case {
        const char* in;
        // The suffix goes before the last '.' of the whole string, or at the end if there is none.
        // A backslash does not stop the search, so a '.' in a directory name counts when the file
        // name has none. The search has to step over two-byte characters as units, because their
        // second byte can equal '\' or '.'.
        const char* out;
    } cases[] = {
        {"player.png", "player_a.png"},
        {"dir.v2\\pic", "dir_a.v2\\pic"},
        {"noext", "noext_a"},
        {"a.b.c", "a.b_a.c"},
        {".hidden", "_a.hidden"},
        {"\x83\x5C.png", "\x83\x5C_a.png"},  // a two-byte character ending in '\'
        {"a\x81.b", "a\x81.b_a"},            // the '.' belongs to the pair
    };
    for (auto& c : cases) {
        char out[64];
        MakeAlphaFileName(out, c.in);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

TEST_F(ImageRead, CompanionAlphaImage) {
    OwnedImage image, alpha;
    const std::string path = Fixture("companion.png");
    // Just the main path is given; the companion, companion_a.png, is found by the name rule
    // tested above. The result is 0 with both images, 1 with the main image alone and -1 when the
    // main image fails.
    EXPECT_EQ(LoadPixelImageWithAlpha(&params_, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, image.get(), alpha.get(), 0),
              0);
    EXPECT_EQ(alpha->Width, 13);
    EXPECT_TRUE(IsPaletteFormat(&alpha->Format)) << "the gray companion";

    OwnedImage image2, none;
    const std::string lone = Fixture("png_rgb.png");
    EXPECT_EQ(LoadPixelImageWithAlpha(&params_, lone.c_str(), nullptr, 0, 0, nullptr, 0, 0, image2.get(), none.get(), 0),
              1);
    EXPECT_EQ(none->Pixels, nullptr);

    // The companion is a mask: premultiplying or keying out a color does not apply to it.
    SetImageLoadPremultipliedAlpha(1);
    SetImageLoadTransparentColor(1, 0);
    // A separate snapshot, so that params_ keeps the plain settings for the loads from memory
    // further down.
    ImageLoadParams keyed;
    MakeImageLoadParams(&keyed);
    OwnedImage image3, alpha3;
    EXPECT_EQ(LoadPixelImageWithAlpha(&keyed, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, image3.get(), alpha3.get(), 0),
              0);
    // The main image does follow the settings: the transparent color turns it into ARGB8, while
    // the companion keeps its palette.
    EXPECT_TRUE(IsArgb8Format(&image3->Format));
    EXPECT_TRUE(IsPaletteFormat(&alpha3->Format));

    const std::string main = ReadFile(path), mask = ReadFile(Fixture("companion_a.png"));
    OwnedImage m1, a1, m2, a2;
    EXPECT_EQ(LoadPixelImageWithAlpha(&params_, nullptr, main.data(), main.size(), 1, mask.data(), mask.size(), 1,
                                      m1.get(), a1.get(), 0),
              0);
    EXPECT_EQ(LoadPixelImageWithAlpha(&params_, nullptr, main.data(), main.size(), 1, nullptr, 0, 0, m2.get(),
                                      a2.get(), 0),
              1)
        << "an image from memory has no companion file";
    PixelImage failed, failedAlpha;
    // The mask is a valid image, but without a main image the whole load fails.
    EXPECT_EQ(LoadPixelImageWithAlpha(&params_, nullptr, "xx", 2, 1, mask.data(), mask.size(), 1, &failed,
                                      &failedAlpha, 0),
              -1);
}

// ---- damaged data -----------------------------------------------------------------------

TEST_F(ImageRead, DamagedFilesFailOrStayInsideTheirBuffers) {
    struct Case {
        const char* file;
        // True where the damage can be dropped or clipped and a picture still comes out, as with
        // runs that leave the image. False where the load must fail and leave no pixels behind.
        bool loads;
    } cases[] = {
        {"bmp_huge_dims.bmp", false},       {"bmp_overflow_product.bmp", false}, {"bmp_negative_width.bmp", false},
        {"bmp_zero_height.bmp", false},     {"bmp_min_height.bmp", false},       {"bmp_short_rows.bmp", false},
        {"bmp_offbits_past_end.bmp", false}, {"bmp_truncated_header.bmp", false}, {"bmp_bits_7.bmp", false},
        {"bmp_rle8_past_image.bmp", true},  {"bmp_rle8_negative_delta.bmp", true}, {"bmp_rle4_past_image.bmp", true},
        {"tga_8193_wide.tga", false},       {"tga_zero_width.tga", false},       {"tga_truncated.tga", false},
        {"tga_rle_overrun.tga", true},      {"tga_rle_short.tga", false},        {"tga_cmap_past_256.tga", true},
        {"tga_cmap_index_unset.tga", true}, {"tga_cmap_16bit_index.tga", false}, {"dds_size_mismatch.dds", false},
        {"dds_truncated_data.dds", false},  {"dds_huge_mip_count.dds", false},   {"dds_header_size_small.dds", false},
        {"dds_header_size_huge.dds", false}, {"dds_zero_width.dds", false},      {"dds_unknown_fourcc.dds", false},
        {"dds_pitch_tiny.dds", false},      {"dds_pitch_negative.dds", false},   {"raw_bgra_short.raw", false},       {"raw_bgra_huge.raw", false},
        {"raw_bgra_layout.raw", false},     {"png_truncated.png", false},        {"png_signature_only.png", false},
        {"png_bad_crc.png", false},         {"png_huge_chunk.png", false},         {"jpeg_header_only.jpg", false},     {"jpeg_truncated.jpg", true},     {"jpeg_garbage.jpg", false},
        {"tiff_truncated.tif", false},      {"tiff_garbage.tif", false},         {"not_an_image.txt", false},
        {"empty.bin", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        OwnedImage image;
        EXPECT_EQ(LoadFixture(std::string("bad/") + c.file, image.get()), c.loads ? 0 : -1);
        if (!c.loads) {
            EXPECT_EQ(image->Pixels, nullptr);
        } else if (const char* fault = KorinTest::WalkLoadedImage(image.get())) {
            ADD_FAILURE() << fault;
        }
    }
}

TEST_F(ImageRead, RunLengthDataOutsideTheImageIsDropped) {
    // 4 x 3: a run of 200 fills row 0 (bottom), a delta far out of the image ends the picture.
    OwnedImage image;
    ASSERT_EQ(LoadFixture("bad/bmp_rle8_past_image.bmp", image.get()), 0);
    EXPECT_EQ(image->Width, 4);
    EXPECT_EQ(image->Height, 3);
    // The file's first row is the bottom one, so the run lands in row 2 of the top-down image. It
    // is cut to the 4 pixels of that row and must not spill into the next.
    for (int x = 0; x < 4; x++) EXPECT_EQ(image->Pixels[2 * image->Pitch + x], 5) << x;
    // A color map placed at 250 keeps entries 250-255 and drops the rest.
    OwnedImage tga;
    ASSERT_EQ(LoadFixture("bad/tga_cmap_past_256.tga", tga.get()), 0);
    int r, g, b;
    GetImagePixel(tga.get(), 0, 0, &r, &g, &b, nullptr);
    // The map's first entry goes to index 250, so index 255 holds entry 255 - 250 = 5.
    EXPECT_EQ(r, 5) << "index 255 is entry 5 of the map";
    GetImagePixel(tga.get(), 2, 0, &r, &g, &b, nullptr);
    EXPECT_EQ(r, 0) << "index 0 was never set";
}

TEST_F(ImageRead, TruncatedCopiesOfEveryFixture) {
    for (const ManifestEntry& e : Manifest()) {
        SCOPED_TRACE(e.file);
        const std::string whole = ReadFile(Fixture(e.file));
        // The first 64 bytes are cut at every length, because that is where headers end and small
        // fields are split; after that every seventh length keeps the test short. The complete
        // file is not among the copies.
        for (size_t n = 0; n < whole.size(); n += (n < 64 ? 1 : 7)) {
            // An exact-size copy, so that any read past the end is caught.
            std::vector<char> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            OwnedImage image;
            // Either result is accepted, since some formats still give a picture from partial
            // data. The test is about staying inside the buffer and about success coming with
            // pixels.
            int result = LoadPixelImage(&params_, nullptr, part.data(), part.size(), 1, 0, image.get(), nullptr,
                                        nullptr);
            if (result == 0) {
                ASSERT_NE(image->Pixels, nullptr) << n;
            }
        }
    }
}

TEST_F(ImageRead, ReaderSizeLimit) {
    OwnedImage image;
    // The fixtures are 13 x 7, or 91 pixels. A limit of 90 must refuse them and a limit of 91 must
    // accept: the limit itself is still allowed.
    ASSERT_EQ(SetImageReadMaxPixels(13 * 7 - 1), 0);
    EXPECT_EQ(LoadFixture("png_rgb.png", image.get()), -1);
    EXPECT_EQ(LoadFixture("bmp_24bit.bmp", image.get()), -1);
    ASSERT_EQ(SetImageReadMaxPixels(13 * 7), 0);
    EXPECT_EQ(LoadFixture("png_rgb.png", image.get()), 0);
    // The limit is global and TearDown leaves it alone, so it is put back to 64 x 1024 x 1024 here
    // for the tests that follow.
    SetImageReadMaxPixels(64ll * 1024 * 1024);
}

// The limit cannot be raised past what an image's ARGB8 data can take in 32-bit sizes:
// such a setting is refused with its log line and the limit stays as it was.
TEST_F(ImageRead, ReaderSizeLimitIsBoundedByWhat32BitSizesHold) {
    // 2147483647 / 4 rounds down to 536870911 pixels, which at 4 bytes each take 2147483644 bytes.
    // One pixel more would need 2147483648 and no longer fit a signed 32-bit size.
    const int64_t most = (0x7FFFFFFFll) / 4;
    struct Case {
        int64_t pixels;
        int result;
    } cases[] = {{0, -1}, {-5, -1}, {1, 0}, {most, 0}, {most + 1, -1}, {1ll << 32, -1}, {INT64_MAX, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixels);
        // Starting each case from 1000 tells a refused value, which leaves 1000, from an accepted
        // one.
        ASSERT_EQ(SetImageReadMaxPixels(1000), 0);
        EXPECT_EQ(SetImageReadMaxPixels(c.pixels), c.result);
        EXPECT_EQ(ImageReadMaxPixels, c.result == 0 ? c.pixels : 1000);
    }
    SetImageReadMaxPixels(64ll * 1024 * 1024);
    // The number in the message is most + 1, the first value past the bound.
    EXPECT_NE(LogText().find(KorinTest::Sjis("画像の最大ピクセル数に 536870912 は指定できません")),
              std::string::npos);
}

TEST_F(ImageRead, UnknownBmpCompressionLogsThePlatformFailure) {
    std::string bmp = ReadFile(Fixture("bmp_24bit.bmp"));
    // Byte 30 is the low byte of biCompression: 14 bytes of file header plus 16 into the info
    // header. The pixel data is still plain 24-bit rows, so the platform, which is asked to draw
    // it as a JPEG, has to fail.
    bmp[30] = 4;  // BI_JPEG
    OwnedImage image;
    EXPECT_EQ(LoadMemory(bmp, image.get()), -1);
    EXPECT_NE(LogText().find(KorinTest::Sjis("ＤＩＢの作成に失敗しました3")), std::string::npos) << LogText();
}

}  // namespace

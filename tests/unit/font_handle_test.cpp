// Font handles on the test rasteriser: what is asked of the system for a font (defaults,
// weight, char set from the face list, the char-set and face fall-backs and their logs),
// the leading adjustment and the cell size, kinds that cannot be made, the handle limit,
// the default font following its settings, delete notices, spacing, RecreateAllFonts,
// face lists, creation on a loading thread, and fonts made again after a device rebuild.
#include "FontEnv.h"

#include "KrASyncLoad.h"
#include "KrHandle.h"
#include "KrSystem.h"

#include <string>
#include <vector>

using namespace Korin;
using KorinTest::FakeFontInfo;
using KorinTest::FontTest;
using KorinTest::Sjis;

namespace {

// Adds nothing to FontTest; the raster_ and gfx_ fakes and the Make, Font and Logged helpers used
// below come from the base fixture. The default font already exists when a test starts, so handle
// counts begin at 1, not 0.
class FontHandleTest : public FontTest {};

// A null face name and -1 arguments select the defaults: 16 high, thickness 6, plain, edge 1. The
// char set alone depends on the system: with -1 the face list decides it, while an explicit char
// set is used as given.
TEST_F(FontHandleTest, ArgumentsLeftToTheirDefaultsAskForTheDefaultFace) {
    struct Case {
        const char* what;
        bool faceListed;  // the default face is among the Shift-JIS faces
        int charSet;      // argument
        int wantGdiCharSet;
        int wantCode;
    };
    const Case cases[] = {
        {"face not listed: default char set", false, -1, K_DEFAULT_CHARSET, CHARSET_DEFAULT},
        {"face listed: the current char set", true, -1, K_SHIFTJIS_CHARSET, CHARSET_SHIFTJIS},
        {"char set given: no face list asked", false, CHARSET_HANGEUL, K_HANGEUL_CHARSET, CHARSET_HANGEUL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake rasteriser is shared by the cases, so its records are emptied before each
        // creation; otherwise requests[0] would still be the first case's request.
        raster_->faces.clear();
        if (c.faceListed) raster_->faces[K_SHIFTJIS_CHARSET] = {Sjis("ＭＳ ゴシック")};
        raster_->requests.clear();
        raster_->enumCharSets.clear();
        const int h = CreateFontToHandle(nullptr, nullptr, -1, -1, -1, c.charSet, -1, -1, -1, 0);
        ASSERT_GE(h, 0);
        ASSERT_FALSE(raster_->requests.empty());
        const FakeFontInfo& r = raster_->requests[0];
        EXPECT_EQ(r.face, Sjis("ＭＳ ゴシック"));
        EXPECT_EQ(r.height, 16);
        // Thickness is a single digit scaled by 100 for the system, so the default 6 is asked for
        // as weight 600.
        EXPECT_EQ(r.weight, 600);
        EXPECT_EQ(r.italic, 0);
        EXPECT_EQ(r.charSet, c.wantGdiCharSet);
        // Compares two conditions: the face list must have been enumerated when the char set was
        // left at -1, and must not have been when one was given.
        EXPECT_EQ(raster_->enumCharSets.empty(), c.charSet != -1);
        char face[128];
        int size, thickness, kind, charSet, edge, italic;
        ASSERT_EQ(GetFontInfo(h, face, &size, &thickness, &kind, &charSet, &edge, &italic), 0);
        EXPECT_EQ(std::string(face), Sjis("ＭＳ ゴシック"));
        EXPECT_EQ(size, 16);
        EXPECT_EQ(thickness, 6);
        EXPECT_EQ(kind, 0);
        EXPECT_EQ(charSet, c.wantCode);
        EXPECT_EQ(edge, 1);
        EXPECT_EQ(italic, 0);
        EXPECT_EQ(DeleteFontHandle(h), 0);
    }
}

// Checks both ends of the conversion: what the system was asked for, and the kind the handle
// reports afterwards. Thickness 3 becomes weight 300, and 12 is held at 9, giving 900. An edge
// size of 2 on a smooth kind turns it into the matching edged kind.
TEST_F(FontHandleTest, ParametersBecomeWhatIsAskedAndTheKindMade) {
    struct Case {
        const char* what;
        int thickness, kind, edgeSize, italic;
        int wantWeight, wantKind, wantItalic;
    };
    const Case cases[] = {
        {"thickness 3", 3, 0, -1, -1, 300, 0, 0},
        {"thickness above 9", 12, 0, -1, -1, 900, 0, 0},
        {"italic", -1, 0, -1, 1, 600, 0, 1},
        {"an unknown kind is plain", -1, 0x44, -1, -1, 600, 0, 0},
        {"edge size 2 gives the kind an edge", -1, FONT_KIND_SMOOTH, 2, -1, 600, FONT_KIND_SMOOTH_EDGE, 0},
        {"8 x 8 supersampling", -1, FONT_KIND_SMOOTH8X8, -1, -1, 600, FONT_KIND_SMOOTH8X8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        raster_->requests.clear();
        const int h = CreateFontToHandle(nullptr, "Test", 16, c.thickness, c.kind, CHARSET_SHIFTJIS, c.edgeSize,
                                         c.italic, -1, 0);
        ASSERT_GE(h, 0);
        EXPECT_EQ(raster_->requests[0].weight, c.wantWeight);
        EXPECT_EQ(raster_->requests[0].italic, c.wantItalic);
        // Supersampled kinds ask the system for a glyph larger by their scale and shrink it later,
        // so the expected height follows from the kind actually made, not from the kind requested.
        EXPECT_EQ(raster_->requests[0].height, 16 * FontKindScale(c.wantKind));
        int kind = -1;
        GetFontInfo(h, nullptr, nullptr, nullptr, &kind, nullptr, nullptr, nullptr);
        EXPECT_EQ(kind, c.wantKind);
        DeleteFontHandle(h);
    }
}

// On an 8-bit screen smoothing and supersampling are dropped but an edge is kept, so the 4 x 4
// edged kind becomes the simple edged kind with scale 1.
TEST_F(FontHandleTest, SmoothKindsArePlainOnAnEightBitScreen) {
    Screen.colorBitDepth = 8;
    const int smooth = Make(FONT_KIND_SMOOTH), supersampled = Make(FONT_KIND_SMOOTH4X4_EDGE);
    // The depth matters while a font is being created. It is set to 0 before the checks, which
    // shows that the kind was settled at creation and does not follow the screen afterwards.
    Screen.colorBitDepth = 0;
    EXPECT_EQ(Font(smooth)->kind, FONT_KIND_PLAIN);
    EXPECT_EQ(Font(supersampled)->kind, FONT_KIND_EDGE);
    EXPECT_EQ(Font(supersampled)->scale, 1);
}

// Both chains start with the requested char set and then the default char set under the same face
// name. They differ in the third attempt: a face named by the caller is tried once more in its own
// char set and then fails, while the default face gives up its name and lets the system choose.
TEST_F(FontHandleTest, CharSetAndFaceFallBacksInOrderAndTheirLogs) {
    struct Case {
        const char* what;
        const char* face;
        // Returning true makes the fake rasteriser turn that request down, which is how a case
        // pushes creation on to the next fall-back.
        std::function<bool(const FakeFontInfo&)> refuse;
        std::vector<std::pair<bool, int>> wantRequests;  // (face given, GDI char set)
        bool made;
        const char* log;
    };
    const auto noShiftJis = [](const FakeFontInfo& i) { return i.charSet == K_SHIFTJIS_CHARSET; };
    const auto all = [](const FakeFontInfo&) { return true; };
    const auto anyFace = [](const FakeFontInfo& i) { return i.hasFace; };
    const Case cases[] = {
        {"a face: its char set, then the default one", "Test", noShiftJis,
         {{true, K_SHIFTJIS_CHARSET}, {true, K_DEFAULT_CHARSET}}, true, nullptr},
        {"a face made in no char set", "Test", all,
         {{true, K_SHIFTJIS_CHARSET}, {true, K_DEFAULT_CHARSET}, {true, K_SHIFTJIS_CHARSET}}, false,
         "指定のフォントの作成に失敗しました"},
        {"the default face: at last no face name at all", nullptr, anyFace,
         {{true, K_SHIFTJIS_CHARSET}, {true, K_DEFAULT_CHARSET}, {false, K_DEFAULT_CHARSET}}, true, nullptr},
        {"the default face made in no way", nullptr, all,
         {{true, K_SHIFTJIS_CHARSET}, {true, K_DEFAULT_CHARSET}, {false, K_DEFAULT_CHARSET}}, false,
         "フォントの作成に失敗しました"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        raster_->refuse = c.refuse;
        raster_->requests.clear();
        // Counted anew for each case because the default font, and anything else alive, is part of
        // the total; the checks below look at the difference.
        const int before = GetHandleCount(HandleType::Font);
        const int h = CreateFontToHandle(nullptr, c.face, 16, -1, 0, CHARSET_SHIFTJIS, -1, -1, -1, 0);
        // Lifted as soon as the creation returns, so the refusal applies to this one call and not
        // to anything made later.
        raster_->refuse = nullptr;
        std::vector<std::pair<bool, int>> got;
        for (const FakeFontInfo& r : raster_->requests) got.push_back({r.hasFace, r.charSet});
        EXPECT_EQ(got, c.wantRequests);
        EXPECT_EQ(h >= 0, c.made);
        if (c.log) {
            EXPECT_TRUE(Logged(c.log));
        }
        // A failed creation leaves no handle and no system font behind.
        EXPECT_EQ(GetHandleCount(HandleType::Font), before + (c.made ? 1 : 0));
        if (h >= 0) DeleteFontHandle(h);
        // Whether or not the case made a font, handles and live system fonts must match one to one
        // again once its handle is deleted.
        EXPECT_EQ(raster_->LiveFonts(), GetHandleCount(HandleType::Font));
    }
}

// When no device context can be had, creation returns -1, and the count of live system fonts still
// agrees with the count of handles.
TEST_F(FontHandleTest, NoDeviceContextFailsTheFont) {
    raster_->failOpen = 1;
    EXPECT_EQ(Make(0), -1);
    EXPECT_TRUE(Logged("ＤＣの取得に失敗しました"));
    EXPECT_EQ(raster_->LiveFonts(), GetHandleCount(HandleType::Font));
}

// Creation takes two passes when a font has leading: it asks for the plain height, measures the
// leading, then asks again for a taller font whose body fills the requested size.
TEST_F(FontHandleTest, LeadingMakesTheFontTallerSoTheBodyHasTheRequestedSize) {
    struct Case {
        int kind;
        std::vector<int> wantHeights;  // heights asked of the system
        // The adjustment is in final pixels, not supersampled ones: 18 - 16 gives 2, and at 4 x 4
        // the extra 73 - 64 = 9 rows also come to 2 whole pixels.
        int wantAdjust, wantCellWidth, wantCellHeight;
    };
    // Leading 1/8: 16 becomes 16 / (1 - 2/16) = 18.28, cut to 18; at 4 x 4, 64 becomes 73.
    // Cells: max width 18 + 4 rounded up to 24, height 18 + 1 rounded up to even 20; with
    // an edge of 1 both grow by 2 (24 stays, 22).
    const Case cases[] = {
        {FONT_KIND_PLAIN, {16, 18}, 2, 24, 20},
        {FONT_KIND_EDGE, {16, 18}, 2, 24, 22},
        {FONT_KIND_SMOOTH4X4, {64, 73}, 2, 24, 20},
    };
    raster_->leadingEighths = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        raster_->requests.clear();
        const int h = Make(c.kind);
        ASSERT_GE(h, 0);
        std::vector<int> heights;
        for (const FakeFontInfo& r : raster_->requests) heights.push_back(r.height);
        // The order matters: the first height is the measuring request and the second the
        // corrected one, each already multiplied by the kind's scale.
        EXPECT_EQ(heights, c.wantHeights);
        FontHandle* f = Font(h);
        EXPECT_EQ(f->heightAdjust, c.wantAdjust);
        EXPECT_EQ(f->cellWidth, c.wantCellWidth);
        EXPECT_EQ(f->cellHeight, c.wantCellHeight);
        DeleteFontHandle(h);
    }
    // Only the adjusted font stays.
    EXPECT_EQ(raster_->LiveFonts(), GetHandleCount(HandleType::Font));
}

TEST_F(FontHandleTest, CellsAreSquareWhenTheFontIsTallerThanWide) {
    // Replaces the fake's metrics with a narrow font: for height 40 the ascent is 30, the descent
    // 10 and the widest character 10. The descent is taken by subtraction so that the two parts
    // add up to the height even when it does not divide by 4.
    raster_->metrics = [](const FakeFontInfo& i) {
        FontMetrics m{};
        m.height = i.height, m.ascent = i.height * 3 / 4, m.descent = i.height - m.ascent;
        m.maxCharWidth = i.height / 4;
        return m;
    };
    const int h = Make(0, 40);
    EXPECT_EQ(Font(h)->cellWidth, 42);  // 40 / 4 + 4 -> 16, but the height 41 -> 42 wins
    EXPECT_EQ(Font(h)->cellHeight, 42);
}

TEST_F(FontHandleTest, AbsurdSizesAreRefusedWithALogLine) {
    // Remembered so the test can show that the limits are checked before the system is asked for
    // anything: the number of requests must not move.
    const size_t asked = raster_->requests.size();
    EXPECT_EQ(Make(0, kMaxFontSize + 1), -1);
    EXPECT_EQ(Make(FONT_KIND_EDGE, 16, kMaxEdgeSize + 1), -1);
    EXPECT_EQ(raster_->requests.size(), asked);
    EXPECT_EQ(GetHandleCount(HandleType::Font), 1);  // the default font
}

// The limit counts the default font too, so with kMaxFonts at 40 the loop makes 39 more. Deleting
// one handle must make room for another at once.
TEST_F(FontHandleTest, TheFortyFirstFontIsRefused) {
    std::vector<int> handles;
    // The default font is the first.
    while (GetHandleCount(HandleType::Font) < kMaxFonts) {
        const int h = Make(0);
        ASSERT_GE(h, 0);
        handles.push_back(h);
    }
    EXPECT_EQ(Make(0), -1);
    EXPECT_TRUE(Logged("フォントハンドルの数が限界数( 40 )に達していて新たなハンドルを作成できません"));
    ASSERT_EQ(DeleteFontHandle(handles.back()), 0);
    EXPECT_GE(Make(0), 0);
}

// Each entry point has to check that a number is in range, alive and of the font type before it
// acts. DeleteFontHandle matters most here, since without the type check it could remove an image.
TEST_F(FontHandleTest, BadHandlesAreRefusedEverywhere) {
    const int font = Make(0);
    ASSERT_EQ(DeleteFontHandle(font), 0);
    PixelImage pixels;
    KorinTest::MakeArgbImage(&pixels, 2, 2, {0, 0, 0, 0});
    const int image = CreateImageFromPixelImage(&pixels);
    ReleasePixelImage(&pixels);
    // Four ways to be wrong: negative, a font already deleted, a live handle of another type, and
    // a number far out of range. No font is made after the deletion, so the stale number cannot
    // have passed to a new one.
    for (int bad : {-1, font, image, 0x7FFFFFFF}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(IsFontHandle(bad), 0);
        EXPECT_EQ(QueryFontSize(bad), -1);
        EXPECT_EQ(GetFontSpacing(bad), -1);
        EXPECT_EQ(SetFontSpacing(2, bad), -1);
        EXPECT_EQ(DeleteFontHandle(bad), -1);
        EXPECT_EQ(GetFontInfo(bad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
        // A successful registration sets the flag to 0, so a value of 5 that survives shows that
        // the refused call did not write through the pointer.
        int flag = 5;
        EXPECT_EQ(SetFontDeleteNotice(bad, &flag), -1);
        EXPECT_EQ(flag, 5);
    }
    EXPECT_NE(GetImage(image), nullptr);  // the image was not touched
}

// DEFAULT_FONT stands for whichever font the current settings call for, while
// CurrentDefaultFontHandle gives the real number behind it. Comparing those numbers shows when the
// font was kept and when it was replaced.
TEST_F(FontHandleTest, TheDefaultFontFollowsItsSettings) {
    const int first = CurrentDefaultFontHandle();
    ASSERT_GE(first, 0);
    EXPECT_EQ(IsFontHandle(DEFAULT_FONT), 1);
    EXPECT_EQ(QueryFontSize(DEFAULT_FONT), 16);
    // The same settings spelled out keep the font.
    SetDefaultFont(nullptr, 16, 6, 0, -1, 1, 0);
    EXPECT_EQ(CurrentDefaultFontHandle(), first);
    // A new size makes a new default font at once.
    SetDefaultFont(nullptr, 24);
    const int second = CurrentDefaultFontHandle();
    EXPECT_NE(second, first);
    // The replaced default font is deleted, so code that kept its real number instead of
    // DEFAULT_FONT now holds a dead handle.
    EXPECT_EQ(IsFontHandle(first), 0);
    EXPECT_EQ(QueryFontSize(DEFAULT_FONT), 24);
    // Spacing carries over to the next default font.
    SetDefaultFontSpacing(3);
    EXPECT_EQ(GetFontSpacing(DEFAULT_FONT), 3);
    SetDefaultFont("Other", 24);
    EXPECT_NE(CurrentDefaultFontHandle(), second);
    EXPECT_EQ(GetFontSpacing(DEFAULT_FONT), 3);
    // A deleted default font is made again on the next use.
    const int third = CurrentDefaultFontHandle();
    ASSERT_EQ(DeleteFontHandle(third), 0);
    EXPECT_EQ(IsFontHandle(DEFAULT_FONT), 1);
    EXPECT_NE(CurrentDefaultFontHandle(), third);
}

// A failure is remembered together with the settings, so that drawing or querying with
// DEFAULT_FONT does not go through the whole fall-back chain again on every call.
TEST_F(FontHandleTest, ADefaultFontThatCannotBeMadeIsTriedOncePerSettings) {
    SetDefaultFont("Missing", 20);
    // SetDefaultFont has already made the font while the rasteriser was willing. Deleting it
    // forces the next use to create it again, this time against the refusal.
    DeleteFontHandle(CurrentDefaultFontHandle());
    raster_->refuse = [](const FakeFontInfo&) { return true; };
    raster_->requests.clear();
    EXPECT_EQ(CurrentDefaultFontHandle(), -1);
    const size_t asked = raster_->requests.size();
    EXPECT_EQ(IsFontHandle(DEFAULT_FONT), 0);
    EXPECT_EQ(QueryFontSize(DEFAULT_FONT), -1);
    // Both queries above must have failed from the remembered result, without a single new request
    // to the system.
    EXPECT_EQ(raster_->requests.size(), asked);
    raster_->refuse = nullptr;
    // Changed settings, here size 22 instead of 20, clear the remembered failure and allow another
    // attempt.
    SetDefaultFont("Missing", 22);
    EXPECT_EQ(QueryFontSize(DEFAULT_FONT), 22);
}

// Settings and spacing given while the font system is down must be stored and then used by
// InitializeFonts, which makes the default font itself: thickness 2 arrives as weight 200.
TEST_F(FontHandleTest, SettingsGivenBeforeStartUpMakeTheFirstDefaultFont) {
    TerminateFonts();
    SetDefaultFont("Before", 30, 2, FONT_KIND_EDGE, -1, 3, 1);
    SetDefaultFontSpacing(4);
    // Emptied after the setters, so requests[0] can come from nothing but InitializeFonts.
    raster_->requests.clear();
    ASSERT_EQ(InitializeFonts(), 0);
    ASSERT_FALSE(raster_->requests.empty());
    EXPECT_EQ(raster_->requests[0].face, "Before");
    EXPECT_EQ(raster_->requests[0].height, 30);
    EXPECT_EQ(raster_->requests[0].weight, 200);
    EXPECT_EQ(raster_->requests[0].italic, 1);
    int kind = 0, edge = 0;
    GetFontInfo(DEFAULT_FONT, nullptr, nullptr, nullptr, &kind, nullptr, &edge, nullptr);
    EXPECT_EQ(kind, FONT_KIND_EDGE);
    EXPECT_EQ(edge, 3);
    EXPECT_EQ(GetFontSpacing(DEFAULT_FONT), 4);
    EXPECT_TRUE(Logged("フォントの初期化を行います"));
    EXPECT_TRUE(Logged("フォントの初期化は正常に終了しました"));
}

TEST_F(FontHandleTest, DeleteNoticeAndSpacing) {
    const int a = Make(0), b = Make(0);
    // The library writes through these pointers when a font is deleted, so the flags must outlive
    // the registrations. Here both fonts are gone before the locals are. The starting value 7
    // shows that registering really clears the flag to 0.
    int flagA = 7, flagB = 7;
    ASSERT_EQ(SetFontDeleteNotice(a, &flagA), 0);
    ASSERT_EQ(SetFontDeleteNotice(b, &flagB), 0);
    EXPECT_EQ(flagA, 0);
    ASSERT_EQ(SetFontSpacing(5, a), 0);
    EXPECT_EQ(GetFontSpacing(a), 5);
    EXPECT_EQ(GetFontSpacing(b), 0);
    ASSERT_EQ(DeleteFontHandle(a), 0);
    EXPECT_EQ(flagA, 1);
    EXPECT_EQ(flagB, 0);
    // Shutdown deletes the rest.
    TerminateFonts();
    EXPECT_EQ(flagB, 1);
    EXPECT_EQ(raster_->LiveFonts(), 0);
    // Starts the font system again, so the test ends with it running, as it began.
    ASSERT_EQ(InitializeFonts(), 0);
}

// Recreation goes through a real delete and create under the same handle number, so the delete
// notice fires, unlike in a device rebuild. Spacing is carried over, but cache options are read
// afresh from the current settings.
TEST_F(FontHandleTest, RecreateAllFontsKeepsNumbersAndSpacingAndTakesTheCurrentOptions) {
    const int a = Make(FONT_KIND_EDGE), b = Make(0);
    const int def = CurrentDefaultFontHandle();
    SetFontSpacing(2, a);
    SetDefaultFontSpacing(1);
    int notice = 0;
    SetFontDeleteNotice(b, &notice);
    EXPECT_TRUE(Font(a)->textureCache);
    FontCreateOptions memory = MemoryOnly();
    // Fonts that exist already keep their texture cache until they are recreated; the new options
    // alone do not change them.
    SetFontCreateOptions(&memory);
    // The fonts list also keeps entries for deleted fonts, so it grows with each one made.
    // LiveFonts is the count that goes down again.
    const size_t before = raster_->fonts.size();
    ASSERT_EQ(RecreateAllFonts(), 0);
    EXPECT_GT(raster_->fonts.size(), before);
    for (int h : {a, b, def}) EXPECT_EQ(IsFontHandle(h), 1) << h;
    EXPECT_EQ(CurrentDefaultFontHandle(), def);
    EXPECT_EQ(GetFontSpacing(a), 2);
    EXPECT_EQ(GetFontSpacing(def), 1);
    EXPECT_EQ(Font(a)->kind, FONT_KIND_EDGE);
    EXPECT_FALSE(Font(a)->textureCache);  // the options of now
    EXPECT_EQ(notice, 1);                 // the font was deleted and made again
    EXPECT_EQ(raster_->LiveFonts(), GetHandleCount(HandleType::Font));
}

// Of the six listed names four count: the one starting with @ is a vertical face and the second
// Alpha is a duplicate. The result is the number of names accepted, up to the given maximum.
TEST_F(FontHandleTest, FaceListsAreDistinctWithoutVerticalFacesAndStopAtMax) {
    raster_->faces[K_SHIFTJIS_CHARSET] = {"Alpha", "@Alpha", "Beta", "Alpha",
                                          std::string(80, 'L'), "Gamma"};
    raster_->faces[K_HANGEUL_CHARSET] = {"Hangeul"};
    char out[4][kEnumFaceBytes];
    // A fill without zero bytes means that the terminators read below must have been written by
    // EnumFontFaces.
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(EnumFontFaces(&out[0][0], 4, nullptr, -1), 4);
    EXPECT_STREQ(out[0], "Alpha");
    EXPECT_STREQ(out[1], "Beta");
    EXPECT_EQ(std::string(out[2]), std::string(kEnumFaceBytes - 1, 'L'));  // cut to fit its 64 bytes
    EXPECT_STREQ(out[3], "Gamma");
    EXPECT_EQ(EnumFontFaces(&out[0][0], 2, nullptr, CHARSET_SHIFTJIS), 2);
    // With no output buffer the names are just counted, still limited by the maximum; a face name
    // as filter then narrows the count to that face.
    EXPECT_EQ(EnumFontFaces(nullptr, 10, nullptr, CHARSET_SHIFTJIS), 4);
    EXPECT_EQ(EnumFontFaces(nullptr, 10, "Beta", CHARSET_SHIFTJIS), 1);
    EXPECT_EQ(EnumFontFaces(nullptr, 10, nullptr, CHARSET_HANGEUL), 1);
    EXPECT_EQ(raster_->enumCharSets.back(), K_HANGEUL_CHARSET);
    EXPECT_EQ(EnumFontFaces(nullptr, 0, nullptr, -1), 0);
}

TEST_F(FontHandleTest, LongFaceNamesAreCutWithoutSplittingATwoByteCharacter) {
    // With the two-byte character the name is exactly kFontFaceBytes long, leaving no room for the
    // terminator. The lead byte 0x93 alone would still fit, but a cut there would leave half a
    // character, so both bytes must go.
    std::string face(kFontFaceBytes - 2, 'a');
    face += "\x93\xfa";  // a two-byte character across the last byte
    const int h = CreateFontToHandle(nullptr, face.c_str(), 16, -1, 0, CHARSET_SHIFTJIS, -1, -1, -1, 0);
    char out[kFontFaceBytes];
    ASSERT_EQ(GetFontInfo(h, out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(out), std::string(kFontFaceBytes - 2, 'a'));
}

// The last argument of 1 requests asynchronous creation: the handle is valid as a number at once,
// but the font may be used only when IsHandleLoading no longer returns 1.
TEST_F(FontHandleTest, AsynchronousCreationReturnsAtOnceAndTheFontIsUsableOnceMade) {
    ASSERT_EQ(StartLoadingThreads(2), 0);
    FontCreateOptions memory = MemoryOnly();
    const int h = CreateFontToHandle(&memory, "Test", 20, -1, FONT_KIND_SMOOTH_EDGE, CHARSET_SHIFTJIS, 2, -1, -1, 1);
    ASSERT_GE(h, 0);
    // The main thread has to keep servicing requests while it waits, because a loading thread can
    // hand work over to it. The bound of 5000 rounds of about 1 ms turns a stuck load into a
    // failed check instead of a hang.
    for (int i = 0; i < 5000 && IsHandleLoading(h) == 1; i++) {
        ServiceMainThreadRequests();
        KrSysSleep(1);
    }
    ASSERT_EQ(IsHandleLoading(h), 0);
    EXPECT_EQ(IsFontHandle(h), 1);
    EXPECT_EQ(QueryFontSize(h), 20);
    EXPECT_EQ(Font(h)->kind, FONT_KIND_SMOOTH_EDGE);
    // A creation that fails on the loading thread takes its handle with it.
    raster_->refuse = [](const FakeFontInfo& i) { return i.height == 21; };
    const int failing = CreateFontToHandle(&memory, "Test", 21, -1, 0, CHARSET_SHIFTJIS, -1, -1, -1, 1);
    // The call itself still succeeds, because the failure happens later on the loading thread;
    // callers learn of it when the handle stops being valid.
    ASSERT_GE(failing, 0);
    for (int i = 0; i < 5000 && IsHandleLoading(failing) == 1; i++) {
        ServiceMainThreadRequests();
        KrSysSleep(1);
    }
    EXPECT_EQ(IsFontHandle(failing), 0);
    StopLoadingThreads();
}

// With default options the font has a texture cache, and its texture must be created on the main
// thread although the rest runs on a loading thread.
TEST_F(FontHandleTest, AsynchronousCreationOfATextureCachePostsTheTextureToTheMainThread) {
    ASSERT_EQ(StartLoadingThreads(2), 0);
    gfx_->callThreads.clear();
    const int h = CreateFontToHandle(nullptr, "Test", 16, -1, 0, CHARSET_SHIFTJIS, -1, -1, -1, 1);
    ASSERT_GE(h, 0);
    // This is no race with the loading thread: the texture waits for ServiceMainThreadRequests,
    // which has not run yet, so the font cannot be finished here.
    EXPECT_EQ(DrawFontString(0, 0, "abc", 0xFFFFFF, h), -1);  // still loading: refused
    for (int i = 0; i < 5000 && IsHandleLoading(h) == 1; i++) {
        ServiceMainThreadRequests();
        KrSysSleep(1);
    }
    ASSERT_EQ(IsFontHandle(h), 1);
    EXPECT_TRUE(Font(h)->textureCache);
    // Comparing the whole set demands two things: some graphics call was made since the clear, and
    // none came from a loading thread.
    EXPECT_EQ(gfx_->callThreads, std::set<unsigned>{KrSysCurrentThreadId()});
    StopLoadingThreads();
}

// A device rebuild replaces the system font and the texture inside the existing handle. To the
// caller the font was not deleted, so its number and spacing stay and its notice remains 0.
TEST_F(FontHandleTest, FontsAreMadeAgainInPlaceAfterADeviceRebuild) {
    const int a = Make(FONT_KIND_EDGE), b = Make(0);
    SetFontSpacing(4, a);
    int notice = 0;
    SetFontDeleteNotice(a, &notice);
    // Drawing first puts glyphs into the cache; without it the check for an empty cache after the
    // rebuild would prove nothing.
    ASSERT_NE(DrawFontString(0, 0, "ab", 0xFFFFFF, a), -1);
    const int oldTexture = Font(a)->cacheTexture;
    const size_t made = raster_->fonts.size();
    // The rebuild deletes the library's own images first.
    DeleteSystemImages();
    // The font must forget its texture when the image is deleted, or it would go on using a handle
    // that is no longer its own.
    EXPECT_EQ(Font(a)->cacheTexture, -1);
    ASSERT_EQ(RebuildFontsAfterRestore(), 0);
    // Exactly one system font is made per handle, so a, b and the default font add 3 to the list.
    EXPECT_EQ(raster_->fonts.size(), made + GetHandleCount(HandleType::Font));
    EXPECT_EQ(IsFontHandle(a), 1);
    EXPECT_EQ(IsFontHandle(b), 1);
    EXPECT_EQ(GetFontSpacing(a), 4);
    EXPECT_EQ(notice, 0);
    EXPECT_GE(Font(a)->cacheTexture, 0);
    EXPECT_NE(Font(a)->cacheTexture, oldTexture);
    EXPECT_EQ(FindGlyph(Font(a), 'a'), nullptr);  // the cache starts empty
    EXPECT_EQ(raster_->LiveFonts(), GetHandleCount(HandleType::Font));
    // A font that cannot be made again is deleted (its notice says so).
    raster_->refuse = [](const FakeFontInfo&) { return true; };
    // The call reports 0 even though no font could be made again; the loss shows in the handles
    // and their notices, not in the return value.
    ASSERT_EQ(RebuildFontsAfterRestore(), 0);
    EXPECT_EQ(IsFontHandle(a), 0);
    EXPECT_EQ(notice, 1);
    EXPECT_EQ(GetHandleCount(HandleType::Font), 0);
}

}  // namespace

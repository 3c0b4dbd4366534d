// KrGraphicsSoft.cpp - the software renderer: the screen as software images, images as
// software images, drawing through KrMemImgDraw, and frames shown through the back
// end's PresentFrame (GDI on Windows).
//
// Chosen by start-up and every rebuild (KrGraphics.cpp) when the back end makes no
// device. Its path (KrGraphicsRenderer.h) takes the same arguments, draw area and
// decisions (DecideDrawState) as the Direct3D path, so a frame looks the same on both.
// Owns the two screens (the one drawn into, and the frame shown last for repaints), the
// view of the current draw target and, in full screen, the display change it made.
//
// A present leaves the frame it showed in the screen and copies nothing: the screen is
// the last frame until it is next written. The first write after a present keeps that
// frame first, by swapping the two screens when the write is a clear of the whole screen
// (its old pixels are about to go) and by a copy otherwise.
#include "KrGraphicsRenderer.h"

#include "KrBase.h"
#include "KrBaseImage.h"
#include "KrGraphicsDraw.h"
#include "KrGraphicsImage.h"
#include "KrGraphicsState.h"
#include "KrGraphicsTexture.h"
#include "KrLibrary.h"
#include "KrLog.h"
#include "KrMemImg.h"
#include "KrMemImgDraw.h"
#include "KrMemory.h"
#include "KrWindow.h"

#include <cstring>

namespace Korin {

namespace {

struct SoftScreen {
    MemImage screen;  // SCREEN_BACK and SCREEN_FRONT draw here
    MemImage shown;   // the frame presented last
    MemImage target;  // a view of the current draw target
    int targetIsScreen;
    int shownInScreen;  // the screen still holds the frame presented last; shown is stale
    int locked;
    int displayModeChanged;
    int blackFillFrames;  // presents that paint the whole display black first
    DrawDecision decision;
    int decidedFlags;  // the flags of decision, -1 = none yet
};
SoftScreen Soft;

void Release(MemImage& image) {
    if (IsValidMemImage(&image)) ReleaseMemImage(&image);
}

// ---- the display in full screen ----------------------------------------------------------
int ChangeDisplay() {
    const int w = GetScreenWidth(), h = GetScreenHeight(), bits = GetScreenDepth();
    LogFormat("画面モードの変更処理を開始します %u x %u  %u bit ", w, h, bits);
    LogIndent();
    if (bits != 16 && bits != 32) {
        LogUnindent();
        return -1;
    }
    LogWrite("画面解像度を変更します... ");
    int scaling = Screen.fullScreenScaling;
    DisplayModeInfo mode = ChooseScreenDisplayMode(&scaling);
    if (mode.Width <= 0) mode = DisplayModeInfo{w, h, bits, Screen.refreshRate};
    Gfx.scalingMode = scaling;
    const GraphicsBackend& platform = SelectedGraphicsBackend();
    int result = platform.SetDisplayMode(mode.Width, mode.Height, mode.ColorBitDepth, Screen.refreshRate, 1);
    if (result != 0) result = platform.SetDisplayMode(mode.Width, mode.Height, mode.ColorBitDepth, 0, 0);
    if (result != 0) {
        LogWrite("画面モードの変更に失敗しました\n");
        LogUnindent();
        return -1;
    }
    Soft.displayModeChanged = 1;
    LogWrite("成功しました\n");
    LogUnindent();
    Soft.blackFillFrames = 10;
    if (scaling != FS_EXACT) Gfx.letterbox = ComputeLetterbox(mode.Width, mode.Height, w, h);
    return 0;
}

// ---- drawing -------------------------------------------------------------------------------
// Before the screen is written: keeps the frame presented last in shown, if the screen
// still holds it. wholeScreen: the write replaces every pixel of the screen.
void KeepShownFrame(bool wholeScreen) {
    if (!Soft.shownInScreen || !Soft.targetIsScreen) return;
    Soft.shownInScreen = 0;
    // A locked screen has its pixels lent out: they must stay where they are.
    if (wholeScreen && !Soft.locked) {
        const MemImage drawn = Soft.screen;
        Soft.screen = Soft.shown;
        Soft.shown = drawn;
        Release(Soft.target);
        DeriveMemImage(&Soft.target, &Soft.screen, 0, 0, Soft.screen.width, Soft.screen.height);
        return;
    }
    const MemImageBase& b = *Soft.screen.base;
    MemCopy(Soft.shown.pixels, Soft.screen.pixels, static_cast<size_t>(b.pitch) * b.height);
}

RectI Area() {
    const DrawArea& a = DrawSet.drawArea;
    return RectI{a.left, a.top, a.right, a.bottom};
}

// The per-pixel program of a draw: the shared decisions, decided again only when the
// settings or the flags changed, with the colour and alpha of the moment.
// The blend image's part of a textured draw's program, decided as the device decides
// it: a blend image takes over the alpha test (a hard wipe tests against the ratio, a
// soft one and the other types blend by X's alpha), and moves the blend row and the
// alpha test along. false when nothing is to be drawn (a wipe at ratio 255).
bool ApplyBlendImage(int flags, const MemImage* blend, MemPixelProgram* p) {
    const DrawDecision& d = Soft.decision;
    const int type = DrawSet.blendType;
    if (!(flags & DRAWFLAG_TEXTURED) || type <= BLEND_TYPE_NONE || type >= BLEND_TYPE_COUNT) return true;
    const int alphaVariant = d.useAlphaBlend || d.useAlphaTest;
    int useAlphaBlend = d.useAlphaBlend, useAlphaTest = d.useAlphaTest;
    int forceAlphaRow = 0, wipeTest = 0;
    WipeShape wipe{};
    if (type == BLEND_TYPE_WIPE) {
        if (DrawSet.blendRatio >= 255) return false;
        wipe = ComputeWipeShape(DrawSet.blendRatio, DrawSet.blendBorder);
        if (wipe.hard) {
            wipeTest = 1;
        } else {
            forceAlphaRow = 1;
            if (useAlphaTest) useAlphaBlend = 1;
        }
        useAlphaTest = 0;
    } else if (useAlphaTest) {
        useAlphaTest = 0;
        useAlphaBlend = 1;
    }
    int mode = DrawSet.blendMode;
    if (mode < 0 || mode >= kBlendRowCount) mode = 0;
    int row = d.row;
    if (mode == static_cast<int>(BlendMode::None))
        row = useAlphaBlend || forceAlphaRow ? static_cast<int>(BlendMode::Alpha)
              : DrawSet.targetHasAlpha      ? static_cast<int>(BlendMode::CopySource)
                                            : mode;
    p->row = row;
    p->stage = BlendTable[row].stageConfig;
    p->alphaFunc = MEMTEST_GREATER;
    p->alphaTest = 1;
    if (wipeTest)
        p->alphaRef = wipe.alphaRef;
    else if (useAlphaTest)
        p->alphaRef = 16;
    else if (BlendTable[row].blending)
        p->alphaRef = 0;
    else
        p->alphaTest = 0;
    if (DrawSet.alphaTestFunc != -1) {
        p->alphaTest = 1;
        p->alphaFunc = DrawSet.alphaTestFunc;
        p->alphaRef = DrawSet.alphaTestRef;
    }
    p->blend = blend;
    p->blendType = type == BLEND_TYPE_CROSSFADE ? MEMBLEND_CROSSFADE
                   : type == BLEND_TYPE_WIPE    ? MEMBLEND_WIPE
                                                : MEMBLEND_MULTIPLY;
    p->blendX = ActiveBlendImage.x;
    p->blendY = ActiveBlendImage.y;
    p->blendFactor = DrawSet.blendRatio;
    p->wipeScale = wipe.scale;
    p->wipeThreshold = wipe.threshold;
    p->wipeTexelAlpha = alphaVariant;
    if (type == BLEND_TYPE_WIPE) {
        p->alphaFromTexel = 1;
        p->useConstAlpha = d.useDiffuseAlpha && alphaVariant;
    } else {
        p->alphaFromTexel = alphaVariant;
    }
    return true;
}

MemPixelProgram ProgramFor(int flags, const MemImage* blend = nullptr) {
    if (DrawSet.stateChanged || flags != Soft.decidedFlags) {
        Soft.decision = DecideDrawState(flags, 1);
        Soft.decidedFlags = flags;
        DrawSet.stateChanged = 0;
    }
    const DrawDecision& d = Soft.decision;
    const int textured = (flags & DRAWFLAG_TEXTURED) ? 1 : 0;
    MemPixelProgram p{};
    p.row = d.row;
    p.stage = d.stageConfig;
    p.textured = textured;
    p.useColor = d.useDiffuseColor;
    p.alphaFromTexel = textured && (d.useAlphaBlend || d.useAlphaTest);
    p.useConstAlpha = d.useDiffuseAlpha;
    p.ignoreTexelColor = DrawSet.ignoreTextureColor;
    p.alphaTest = d.alphaTestEnable;
    p.alphaFunc = d.alphaTestFunc;
    p.alphaRef = d.alphaTestRef;
    p.red = static_cast<uint8_t>(DrawSet.brightRed);
    p.green = static_cast<uint8_t>(DrawSet.brightGreen);
    p.blue = static_cast<uint8_t>(DrawSet.brightBlue);
    p.alpha = static_cast<uint8_t>(DrawSet.drawColor >> 24);
    p.bilinear = DrawSet.drawMode != static_cast<int>(DrawMode::Nearest);
    if (blend && !ApplyBlendImage(flags, blend, &p)) p.alphaTest = 1, p.alphaFunc = MEMTEST_NEVER;
    // The software-drawing state follows what is drawn with.
    const MemDrawState& st = GetMemDrawState();
    const DrawArea& a = DrawSet.drawArea;
    if (st.area.left != a.left || st.area.top != a.top || st.area.right != a.right || st.area.bottom != a.bottom)
        SetMemDrawArea(a.left, a.top, a.right, a.bottom);
    if (st.blendMode != DrawSet.blendMode || st.blendParam != DrawSet.blendParam)
        SetMemBlendMode(DrawSet.blendMode, DrawSet.blendParam);
    if (st.brightRed != DrawSet.brightRed || st.brightGreen != DrawSet.brightGreen || st.brightBlue != DrawSet.brightBlue)
        SetMemBrightness(DrawSet.brightRed, DrawSet.brightGreen, DrawSet.brightBlue);
    return p;
}

// The image's rectangle of its set's software image (a counted view, kept).
bool ViewOf(const ImageData* image, MemImage* view) {
    std::memset(view, 0, sizeof *view);
    const TextureSet* set = image->textureSet;
    return set && set->softImage &&
           DeriveMemImage(view, set->softImage, image->setX, image->setY, image->width, image->height) == 0;
}

// The same view for the duration of one draw only: the set's image outlives the call, so
// the view needs no count of its own (and is never released).
bool CallView(const ImageData* image, MemImage* view) {
    const TextureSet* set = image->textureSet;
    const MemImage* whole = set ? set->softImage : nullptr;
    if (!whole || image->setX < 0 || image->setY < 0 || image->width <= 0 || image->height <= 0 ||
        image->setX + image->width > whole->width || image->setY + image->height > whole->height)
        return false;
    const MemImageBase* b = whole->base;
    const ptrdiff_t offset = static_cast<ptrdiff_t>(image->setY) * b->pitch +
                             static_cast<ptrdiff_t>(image->setX) * b->format.BytesPerPixel;
    *view = *whole;
    view->width = image->width;
    view->height = image->height;
    view->pixels = whole->pixels + offset;
    view->premultiplied = whole->premultiplied ? whole->premultiplied + offset : nullptr;
    view->x = whole->x + image->setX;
    view->y = whole->y + image->setY;
    return true;
}

template <typename Draw>
int DrawWithView(const ImageData* image, Draw draw) {
    if (DrawSet.nothingToDraw) return 0;
    if (!IsValidMemImage(&Soft.target)) return -1;
    MemImage view, blendView;
    if (!CallView(image, &view)) return -1;
    // The blend image was checked against the image by the caller; one without software
    // pixels cannot be drawn with.
    const MemImage* blend = nullptr;
    if (ActiveBlendImage.image) {
        if (!CallView(ActiveBlendImage.image, &blendView)) return -1;
        blend = &blendView;
    }
    KeepShownFrame(false);
    return draw(&view, blend) < 0 ? -1 : 0;
}

int SoftDrawImage(const ImageData* image, float x, float y, int intPos, int transFlag) {
    return DrawWithView(image, [&](const MemImage* view, const MemImage* blend) {
        const MemPixelProgram p = ProgramFor(ImageDrawFlags(image, intPos, transFlag), blend);
        return MemDrawImage(&Soft.target, Area(), view, x, y, p);
    });
}

int SoftDrawExtendImage(const ImageData* image, float x1, float y1, float x2, float y2, int intPos, int transFlag) {
    return DrawWithView(image, [&](const MemImage* view, const MemImage* blend) {
        const MemPixelProgram p = ProgramFor(ImageDrawFlags(image, intPos, transFlag), blend);
        return MemDrawScaled(&Soft.target, Area(), view, x1, y1, x2, y2, p);
    });
}

int SoftDrawModiImage(const ImageData* image, const float corners[4][2], int intPos, int transFlag) {
    return DrawWithView(image, [&](const MemImage* view, const MemImage* blend) {
        // Public order TL, TR, BR, BL; the triangles take TL, TR, BL, BR.
        const float* tl = corners[0];
        const float* tr = corners[1];
        const float* br = corners[2];
        const float* bl = corners[3];
        float q[4];
        ModiCornerWeights(tl, tr, bl, br, q);
        const float w = static_cast<float>(image->width), h = static_cast<float>(image->height);
        const MemVertex v[4] = {{tl[0], tl[1], 0, 0, q[0]},
                                {tr[0], tr[1], w, 0, q[1]},
                                {bl[0], bl[1], 0, h, q[2]},
                                {br[0], br[1], w, h, q[3]}};
        const MemPixelProgram p = ProgramFor(ImageDrawFlags(image, intPos, transFlag), blend);
        return MemDrawQuad(&Soft.target, Area(), view, v, p);
    });
}

void SoftDrawFilledBox(float left, float top, float right, float bottom) {
    if (DrawSet.nothingToDraw || !IsValidMemImage(&Soft.target)) return;
    KeepShownFrame(false);
    MemFillBox(&Soft.target, Area(), left, top, right, bottom, ProgramFor(0));
}

}  // namespace

int SoftDrawTexels(const MemImage* texels, int x, int y, int flags, uint32_t color) {
    if (DrawSet.nothingToDraw) return 0;
    if (!IsValidMemImage(&Soft.target) || !IsValidMemImage(texels)) return -1;
    KeepShownFrame(false);
    MemPixelProgram p = ProgramFor(flags);
    p.red = static_cast<uint8_t>(color >> 16);
    p.green = static_cast<uint8_t>(color >> 8);
    p.blue = static_cast<uint8_t>(color);
    p.alpha = static_cast<uint8_t>(color >> 24);
    return MemDrawImage(&Soft.target, Area(), texels, static_cast<float>(x), static_cast<float>(y), p) < 0 ? -1 : 0;
}

namespace {

// ---- images ----------------------------------------------------------------------------
int SoftCreateSetStorage(TextureSet* set) {
    if (set->softImage) return 0;
    auto* image = static_cast<MemImage*>(KR_CALLOC(sizeof(MemImage)));
    const int alpha = set->desc.alpha || set->desc.alphaTest;
    // Draw targets are written by drawing, which keeps no run table up to date.
    const int work = set->renderTarget ? 0 : MEMIMG_RUN_TABLE_ONLY;
    if (!image || CreateMemImage(image, set->width, set->height, 0, MEMIMG_NO_TRANSPARENT,
                                 GetMemDrawState().screenKind, 0, alpha, work, nullptr) != 0) {
        if (image) KR_FREE(image);
        return LogWrite("グラフィック用 MEMIMG の作成に失敗しました\n");
    }
    set->softImage = image;
    return 0;
}

int SoftTransferToSet(TextureSet* set, const TransferSource& source, const RectI& sourceRect, int destX, int destY,
                      const RectI* clip, int) {
    if (!set || !set->softImage || !source.image || !source.image->Pixels) return -1;
    if (sourceRect.right <= sourceRect.left || sourceRect.bottom <= sourceRect.top) return 0;
    RectI placed = {destX, destY, destX + (sourceRect.right - sourceRect.left),
                    destY + (sourceRect.bottom - sourceRect.top)};
    auto cut = [](RectI& r, const RectI& b) {
        if (b.left > r.left) r.left = b.left;
        if (b.top > r.top) r.top = b.top;
        if (b.right < r.right) r.right = b.right;
        if (b.bottom < r.bottom) r.bottom = b.bottom;
    };
    cut(placed, RectI{0, 0, set->width, set->height});
    if (clip) cut(placed, *clip);
    if (placed.left >= placed.right || placed.top >= placed.bottom) return 0;
    MemImageBase* base = set->softImage->base;
    // Images with alpha take the transparent colour as alpha 0, as textures with alpha do.
    if (base->alpha) base->transparentColor = source.transparentColor & 0xFFFFFFu;
    return ConvertToMemImage(source.image, source.alpha, set->softImage, placed.left - destX + sourceRect.left,
                             placed.top - destY + sourceRect.top, placed.right - placed.left,
                             placed.bottom - placed.top, placed.left, placed.top, source.useTransparent);
}

// ---- targets and the screen --------------------------------------------------------------
int SoftSelectImageTarget(int handle) {
    ImageHandle* h = GetImage(handle);
    if (!h || !h->image.textureSet || !h->image.textureSet->renderTarget || !h->image.textureSet->softImage) return -1;
    BindDrawTarget(handle, nullptr, h->image.width, h->image.height, h->image.textureSet->desc.alpha);
    return 0;
}

void SoftTargetBound(int target) {
    Release(Soft.target);
    Soft.targetIsScreen = target < 0;
    if (target < 0) {
        if (IsValidMemImage(&Soft.screen))
            DeriveMemImage(&Soft.target, &Soft.screen, 0, 0, Soft.screen.width, Soft.screen.height);
        return;
    }
    MemImage view;
    if (ImageHandle* h = GetImage(target))
        if (ViewOf(&h->image, &view)) Soft.target = view;
}

// Shows one of the screens: the window's scale, the doubled 320 x 240 screen, the
// full-screen letterbox.
int ShowFrame(const MemImage& image, bool presenting) {
    const MemImageBase& b = *image.base;
    SoftwareFrame f{};
    f.pixels = image.pixels;
    f.pitch = b.pitch;
    f.width = image.width;
    f.height = image.height;
    f.bitsPerPixel = b.format.BitsPerPixel;
    f.redMask = b.format.RedMask;
    f.greenMask = b.format.GreenMask;
    f.blueMask = b.format.BlueMask;
    const int w = GetScreenWidth(), h = GetScreenHeight();
    f.source = GfxRect{0, 0, w, h};
    if (GraphicsWindowed()) {
        if (Screen.emulate320x240) {
            f.source = GfxRect{0, 0, 320, 240};
            f.dest = GfxRect{0, 0, 640, 480};
        } else {
            const double rx = WindowState.SizeRateX > 0 ? WindowState.SizeRateX : 1.0;
            const double ry = WindowState.SizeRateY > 0 ? WindowState.SizeRateY : 1.0;
            f.dest = GfxRect{0, 0, static_cast<int>(w * rx), static_cast<int>(h * ry)};
        }
    } else {
        if (presenting && Soft.blackFillFrames > 0) {
            Soft.blackFillFrames--;
            f.blackFill = 1;
        }
        f.dest = Gfx.scalingMode == FS_EXACT ? GfxRect{0, 0, w, h} : Gfx.letterbox;
    }
    return SelectedGraphicsBackend().PresentFrame(&f);
}

int SoftPresent() {
    if (!IsValidMemImage(&Soft.screen) || !IsValidMemImage(&Soft.shown)) return 0;
    if (GetVSyncWait()) SoftwareVBlankWait();
    const int result = ShowFrame(Soft.screen, true);
    Soft.shownInScreen = 1;
    return result;
}

int SoftPaintLastFrame() {
    if (!IsValidMemImage(&Soft.shown)) return -1;
    return ShowFrame(Soft.shownInScreen ? Soft.screen : Soft.shown, false);
}

int SoftClear(const GfxRect* rect) {
    if (!IsValidMemImage(&Soft.target)) return 0;
    const uint32_t value = EncodeColor(&Soft.target.base->format, Screen.backgroundRed, Screen.backgroundGreen,
                                       Screen.backgroundBlue, 0);
    const MemImage& t = Soft.target;
    const bool whole =
        !rect || (rect->left <= 0 && rect->top <= 0 && rect->right >= t.width && rect->bottom >= t.height);
    KeepShownFrame(whole);
    if (!rect) return ClearMemImage(&Soft.target, nullptr, value);
    const RectI r = {rect->left, rect->top, rect->right, rect->bottom};
    return ClearMemImage(&Soft.target, &r, value);
}

int SoftLock(const GfxRect* rect, int readOnly, PixelImage* out) {
    if (Soft.locked || !IsValidMemImage(&Soft.target)) return -1;
    const MemImage& t = Soft.target;
    GfxRect r = rect ? *rect : GfxRect{0, 0, t.width, t.height};
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > t.width) r.right = t.width;
    if (r.bottom > t.height) r.bottom = t.height;
    if (r.left >= r.right || r.top >= r.bottom) return -1;
    if (!readOnly) KeepShownFrame(false);
    *out = MemImageAsPixelImage(&t);
    out->Pixels += static_cast<ptrdiff_t>(r.top) * out->Pitch + static_cast<ptrdiff_t>(r.left) * out->Format.BytesPerPixel;
    out->LentPixels = out->Pixels;
    out->Width = r.right - r.left;
    out->Height = r.bottom - r.top;
    Soft.locked = 1;
    return 0;
}

int SoftUnlock() {
    if (!Soft.locked) return -1;
    Soft.locked = 0;
    return 0;
}

const RendererPath kSoftwarePath = {
    SoftCreateSetStorage, SoftTransferToSet,     SoftDrawImage, SoftDrawExtendImage, SoftDrawModiImage,
    SoftDrawFilledBox,    SoftSelectImageTarget, SoftTargetBound, SoftPresent,       SoftPaintLastFrame,
    SoftClear,            SoftLock,              SoftUnlock,
};

}  // namespace

const RendererPath* SoftwarePath() { return &kSoftwarePath; }

void ReleaseSoftSetStorage(TextureSet* set) {
    if (!set || !set->softImage) return;
    ReleaseMemImage(set->softImage);
    KR_FREE(set->softImage);
    set->softImage = nullptr;
}

int StartSoftwareRenderer() {
    LogWrite("ソフトウエアレンダリングを使用します\n");
    Soft = SoftScreen{};
    Soft.decidedFlags = -1;
    Gfx.swapDiscards = 0;
    Gfx.backBufferLockable = 0;
    Gfx.shadersUsable = 0;
    Gfx.inScene = 0;
    if (GraphicsWindowed()) {
        // The window shows the screen at the desktop's depth, whatever was asked.
        int bits = 32;
        SelectedGraphicsBackend().DesktopMode(nullptr, nullptr, &bits);
        Screen.colorBitDepth = bits <= 16 ? 16 : 32;
    } else if (ChangeDisplay() != 0) {
        return -1;
    }
    MeasureVBlankPeriod();
    const int kind = GetScreenDepth() == 16 ? MEMIMG_KIND_565 : MEMIMG_KIND_8888;
    SetMemScreenKind(kind);
    // Colour codes (GetColorCode) are in the screen's own format.
    Gfx.screenFormat = kind == MEMIMG_KIND_565 ? K_D3DFMT_R5G6B5 : K_D3DFMT_X8R8G8B8;
    if (CreateMemImageScreen(&Soft.screen, GetScreenWidth(), GetScreenHeight(), kind) != 0 ||
        CreateMemImageScreen(&Soft.shown, GetScreenWidth(), GetScreenHeight(), kind) != 0) {
        LogWrite("スクリーン用 MEMIMG の作成に失敗しました\n");
        StopSoftwareRenderer();
        return -1;
    }
    SetMemDrawArea(0, 0, GetScreenWidth(), GetScreenHeight());
    return 0;
}

void StopSoftwareRenderer() {
    Release(Soft.target);
    Release(Soft.screen);
    Release(Soft.shown);
    Soft.locked = 0;
    if (Soft.displayModeChanged) SelectedGraphicsBackend().RestoreDisplayMode();
    Soft.displayModeChanged = 0;
}

// ---- public calls ----------------------------------------------------------------------
int SetSoftwareRenderingOnly(int flag) {
    if (GraphicsLibraryInitialized()) return LogRefusedAfterStartup("SetSoftwareRenderingOnly");
    Screen.softwareRenderingOnly = flag ? 1 : 0;
    return 0;
}

MemImage* SoftDrawTargetImage() { return IsValidMemImage(&Soft.target) ? &Soft.target : nullptr; }

int IsSoftwareRendering() { return Gfx.started && Gfx.renderer == RENDERER_SOFTWARE ? 1 : 0; }

}  // namespace Korin

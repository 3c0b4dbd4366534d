// KrGraphicsTexture.cpp - format choice, splitting, texture sets, staging pools and the
// brightness lookup volume.
#include "KrGraphicsTexture.h"

#include "KrBase.h"
#include "KrGraphics.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "Korin.h"

namespace Korin {

// Picks a device format for each kind of texture use, cuts images into pieces the device can hold,
// makes the Direct3D objects for those pieces and lends out system-memory staging objects.
// ChooseTextureFormats and ChooseDepthFormats fill TextureFormats first, because object creation
// takes its formats from there by slot. NewTextureSet only plans a set in memory;
// DeviceCreateTextures then creates whatever objects are still null, and DeviceReleaseTextures
// drops them while keeping the plan. The staging functions share Pools, which InitStagingPools has
// to allocate before an acquire can succeed. The brightness volume at the end stands apart from
// this state.
TextureFormatChoice TextureFormats;
StagingPools* Pools = nullptr;

// ---- format names and choice -----------------------------------------------------------
const char* FormatName(uint32_t format) {
    switch (format) {
        case K_D3DFMT_R8G8B8: return "D3DFMT_R8G8B8";
        case K_D3DFMT_R5G6B5: return "D3DFMT_R5G6B5";
        case K_D3DFMT_X1R5G5B5: return "D3DFMT_X1R5G5B5";
        case K_D3DFMT_X8R8G8B8: return "D3DFMT_X8R8G8B8";
        case K_D3DFMT_A4R4G4B4: return "D3DFMT_A4R4G4B4";
        case K_D3DFMT_A8R8G8B8: return "D3DFMT_A8R8G8B8";
        case K_D3DFMT_A1R5G5B5: return "D3DFMT_A1R5G5B5";
        case K_D3DFMT_A16B16G16R16: return "D3DFMT_A16B16G16R16";
        case K_D3DFMT_A16B16G16R16F: return "D3DFMT_A16B16G16R16F";
        case K_D3DFMT_A32B32G32R32F: return "D3DFMT_A32B32G32R32F";
        case K_D3DFMT_L8: return "D3DFMT_L8";
        case K_D3DFMT_A8L8: return "D3DFMT_A8L8";
        case K_D3DFMT_L16: return "D3DFMT_L16";
        case K_D3DFMT_G16R16: return "D3DFMT_G16R16";
        case K_D3DFMT_R16F: return "D3DFMT_R16F";
        case K_D3DFMT_G16R16F: return "D3DFMT_G16R16F";
        case K_D3DFMT_R32F: return "D3DFMT_R32F";
        case K_D3DFMT_G32R32F: return "D3DFMT_G32R32F";
        case K_D3DFMT_V8U8: return "D3DFMT_V8U8";
        case K_D3DFMT_D16: return "D3DFMT_D16";
        case K_D3DFMT_D24X8: return "D3DFMT_D24X8";
        case K_D3DFMT_D32: return "D3DFMT_D32";
    }
    // Formats outside the list, the DXT ones among them, give null. Text that may meet such a
    // format goes through NameOrUnknown, while ChooseDepthFormats can call this directly because
    // its three possible results are all listed.
    return nullptr;
}

namespace {

// Each candidate is asked once per set-up: the answers are kept by (usage, format).
struct CheckMemo {
    uint32_t usage, format;
    int result;
};
// The answers hold for one run of ChooseTextureFormats, which sets the count back to zero at its
// start; a changed device or screen format would otherwise be judged by old results.
CheckMemo g_memo[64];
int g_memoCount = 0;

// Returns true when the device accepts the format for textures with this usage. The same format is
// often a candidate for several slots, so a repeated question is answered from g_memo without a
// device call.
bool Usable(uint32_t usage, uint32_t format) {
    for (int i = 0; i < g_memoCount; i++)
        if (g_memo[i].usage == usage && g_memo[i].format == format) return g_memo[i].result == 0;
    const int r = GfxDevice().CheckDeviceFormat(usage, K_D3DRTYPE_TEXTURE, format);
    // Once 64 answers are stored, further ones are still returned correctly but no longer
    // remembered, so they cost a device call each time.
    if (g_memoCount < 64) g_memo[g_memoCount++] = {usage, format, r};
    return r == 0;
}

// Candidates are tried in order, so the array order is the order of preference. Zero entries are
// skipped as padding, and a zero result means that nothing fits.
uint32_t FirstUsable(uint32_t usage, const uint32_t* candidates, int count) {
    for (int i = 0; i < count; i++)
        if (candidates[i] && Usable(usage, candidates[i])) return candidates[i];
    return 0;
}

struct TargetSlotInfo {
    int slot;
    // FirstUsable is told to read all four entries, so unused places must hold zero.
    uint32_t candidates[4];
    // The missing text goes to LogWrite as it stands and brings its own line end. The chosen text
    // is a LogFormat pattern and needs exactly one %s for the format name.
    const char* missing;
    const char* chosen;
};

// Render-target slots 13-24 (11 and 12 are handled apart for their screen-dependent
// order and their R5G5B5 naming).
const TargetSlotInfo kTargetSlots[] = {
    {SLOT_TARGET_ALPHA32, {K_D3DFMT_A8R8G8B8, K_D3DFMT_A4R4G4B4, 0, 0},
     "使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n",
     "描画用アルファ付き 32bit カラーフォーマットは %s です"},
    {SLOT_TARGET_ABGR_I16, {K_D3DFMT_A16B16G16R16, 0, 0, 0},
     "使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした\n",
     "描画用ABGR整数16ビット型カラーフォーマットは %s です"},
    {SLOT_TARGET_ABGR_F16, {K_D3DFMT_A16B16G16R16F, 0, 0, 0},
     "使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n",
     "描画用ABGR浮動小数点16ビット型カラーフォーマットは %s です"},
    {SLOT_TARGET_ABGR_F32, {K_D3DFMT_A32B32G32R32F, K_D3DFMT_A16B16G16R16F, 0, 0},
     "使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n",
     "描画用ABGR浮動小数点32ビット型カラーフォーマットは %s です"},
    {SLOT_TARGET_ONE_I8, {K_D3DFMT_L8, K_D3DFMT_A8L8, K_D3DFMT_A8R8G8B8, 0},
     "使用できる描画用１チャンネル整数8ビット型カラーフォーマットがありませんでした\n",
     "描画用１チャンネル整数8ビット型カラーフォーマットは %s です"},
    {SLOT_TARGET_ONE_I16, {K_D3DFMT_L16, K_D3DFMT_G16R16, K_D3DFMT_A16B16G16R16, 0},
     "使用できる描画用１チャンネル整数16ビット型カラーフォーマットがありませんでした\n",
     "描画用１チャンネル整数16ビット型カラーフォーマットは %s です"},
    {SLOT_TARGET_ONE_F16, {K_D3DFMT_R16F, K_D3DFMT_G16R16F, K_D3DFMT_A16B16G16R16F, K_D3DFMT_A32B32G32R32F},
     "使用できる描画用１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n",
     "描画用１チャンネル浮動小数点16ビット型カラーフォーマットは %s です"},
    {SLOT_TARGET_ONE_F32, {K_D3DFMT_R32F, K_D3DFMT_G32R32F, K_D3DFMT_A32B32G32R32F, K_D3DFMT_A16B16G16R16F},
     "使用できる描画用１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n",
     "描画用１チャンネル浮動小数点32ビット型カラーフォーマットは %s です"},
    {SLOT_TARGET_TWO_I8, {K_D3DFMT_V8U8, K_D3DFMT_A8R8G8B8, 0, 0},
     "使用できる描画用２チャンネル整数8ビット型カラーフォーマットがありませんでした\n",
     "描画用２チャンネル整数8ビット型カラーフォーマットは %s です"},
    {SLOT_TARGET_TWO_I16, {K_D3DFMT_G16R16, K_D3DFMT_A16B16G16R16, 0, 0},
     "使用できる描画用２チャンネル整数16ビット型カラーフォーマットがありませんでした\n",
     "描画用２チャンネル整数16ビット型カラーフォーマットは %s です"},
    {SLOT_TARGET_TWO_F16, {K_D3DFMT_G16R16F, K_D3DFMT_A16B16G16R16F, K_D3DFMT_A32B32G32R32F, 0},
     "使用できる描画用２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n",
     "描画用２チャンネル浮動小数点16ビット型カラーフォーマットは %s です"},
    {SLOT_TARGET_TWO_F32, {K_D3DFMT_G32R32F, K_D3DFMT_A32B32G32R32F, K_D3DFMT_A16B16G16R16F, 0},
     "使用できる描画用２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n",
     "描画用２チャンネル浮動小数点32ビット型カラーフォーマットは %s です"},
};

// Keeps a null pointer from reaching a %s in a log pattern when FormatName does not know the
// format.
const char* NameOrUnknown(uint32_t format) {
    const char* n = FormatName(format);
    return n ? n : "UNKNOWN";
}

// Render-target slots 11 and 12 log X1R5G5B5 as R5G5B5.
const char* TargetName(uint32_t format) {
    // Only the log text differs; the table still holds X1R5G5B5, and that is the value used to
    // create textures.
    return format == K_D3DFMT_X1R5G5B5 ? "D3DFMT_R5G5B5" : NameOrUnknown(format);
}

// Decides whether the screen follows the 32-bit or the 16-bit slots at the end of
// ChooseTextureFormats. The 10-bit-per-colour format counts as 32-bit, and any format not named
// here is treated as 16-bit.
int IsScreen32(uint32_t screenFormat) {
    return screenFormat == K_D3DFMT_X8R8G8B8 || screenFormat == K_D3DFMT_A8R8G8B8 ||
           screenFormat == K_D3DFMT_A2R10G10B10;
}

}  // namespace

// Fills the table from the plain slots to the derived ones, and that order matters: COLOR32 may
// copy COLOR16, the DXT slots may copy ALPHATEST16 or ALPHA32, and the two screen slots copy
// finished results. A missing plain 16-bit, alpha or alpha-test format ends the set-up early with
// LogWrite's result, leaving the later slots at zero. Missing render-target formats are only
// logged.
int ChooseTextureFormats(uint32_t screenFormat) {
    g_memoCount = 0;
    // A slot that finds no format has to read as zero, which is how DeviceCreateTextures
    // recognises that it cannot create the set.
    MemFill(TextureFormats.table, 0, sizeof TextureFormats.table);
    uint32_t* t = TextureFormats.table;
    t[0] = screenFormat;
    // Entry 0 of the table is the screen format, so slot s lives at index s + 1. Going through
    // this helper keeps the offset in one place.
    auto slot = [&](int s) -> uint32_t& { return t[1 + s]; };

    {
        const uint32_t c[] = {K_D3DFMT_R5G6B5, K_D3DFMT_X1R5G5B5};
        slot(SLOT_COLOR16) = FirstUsable(0, c, 2);
        if (!slot(SLOT_COLOR16)) return LogWrite("使用できる 16bit カラーフォーマットが見つかりませんでした\n");
        LogFormat("16bit カラーフォーマットは %s です", NameOrUnknown(slot(SLOT_COLOR16)));
    }
    {
        const uint32_t c[] = {K_D3DFMT_X8R8G8B8};
        slot(SLOT_COLOR32) = FirstUsable(0, c, 1);
        // A device without X8R8G8B8 textures uses the 16-bit format for 32-bit images too. COLOR16
        // is known to be nonzero here, since its absence has already returned.
        if (!slot(SLOT_COLOR32)) slot(SLOT_COLOR32) = slot(SLOT_COLOR16);
        LogFormat("32bit カラーフォーマットは %s です", NameOrUnknown(slot(SLOT_COLOR32)));
    }
    struct Required {
        int slot;
        uint32_t candidates[3];
        const char* missing;
        const char* chosen;
    };
    const Required required[] = {
        {SLOT_ALPHA16, {K_D3DFMT_A4R4G4B4, K_D3DFMT_A8R8G8B8, 0},
         "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n",
         "アルファ付き 16bit カラーフォーマットは %s です"},
        {SLOT_ALPHA32, {K_D3DFMT_A8R8G8B8, K_D3DFMT_A4R4G4B4, 0},
         "使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n",
         "アルファ付き 32bit カラーフォーマットは %s です"},
        {SLOT_ALPHATEST16, {K_D3DFMT_A1R5G5B5, K_D3DFMT_A8R8G8B8, K_D3DFMT_A4R4G4B4},
         "使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n",
         "アルファテスト用 16bit カラーフォーマットは %s です"},
        {SLOT_ALPHATEST32, {K_D3DFMT_A8R8G8B8, K_D3DFMT_A1R5G5B5, K_D3DFMT_A4R4G4B4},
         "使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n",
         "アルファテスト用 32bit カラーフォーマットは %s です"},
    };
    // All three candidates are passed each time, so a row with only two ends in zero. One row
    // without a usable format stops the whole set-up, unlike the render-target rows further down.
    for (const Required& r : required) {
        slot(r.slot) = FirstUsable(0, r.candidates, 3);
        if (!slot(r.slot)) return LogWrite(r.missing);
        LogFormat(r.chosen, NameOrUnknown(slot(r.slot)));
    }

    // DXT: the compressed format itself, else a plain slot that holds the same content.
    static const char* const kDxtLines[5] = {"ＤＸＴ１テクスチャフォーマットは%s", "ＤＸＴ２テクスチャフォーマットは%s",
                                             "ＤＸＴ３テクスチャフォーマットは%s", "ＤＸＴ４テクスチャフォーマットは%s",
                                             "ＤＸＴ５テクスチャフォーマットは%s"};
    static const char* const kDxtNames[5] = {"D3DFMT_DXT1 です", "D3DFMT_DXT2 です", "D3DFMT_DXT3 です",
                                             "D3DFMT_DXT4 です", "D3DFMT_DXT5 です"};
    static const uint32_t kDxt[5] = {K_D3DFMT_DXT1, K_D3DFMT_DXT2, K_D3DFMT_DXT3, K_D3DFMT_DXT4, K_D3DFMT_DXT5};
    for (int i = 0; i < 5; i++) {
        bool ok = Usable(0, kDxt[i]);
        // DXT1 carries at most one bit of alpha, so the alpha-test format can stand in for it; the
        // other four need graded alpha and take ALPHA32. The log says the format is unusable in
        // that case, yet the slot still holds a working format. The five DXT slots must be
        // numbered consecutively for this index to work.
        slot(SLOT_DXT1 + i) = ok ? kDxt[i] : (i == 0 ? slot(SLOT_ALPHATEST16) : slot(SLOT_ALPHA32));
        LogFormat(kDxtLines[i], ok ? kDxtNames[i] : "使えません");
    }

    const uint32_t rt = K_D3DUSAGE_RENDERTARGET;
    {
        // Prefers the 16-bit layout the screen itself uses, then the other one, then 32-bit. On an
        // X8R8G8B8 screen, for example, the order is X1R5G5B5, R5G6B5, X8R8G8B8.
        uint32_t screen16 = screenFormat == K_D3DFMT_R5G6B5 ? K_D3DFMT_R5G6B5 : K_D3DFMT_X1R5G5B5;
        uint32_t other16 = screen16 == K_D3DFMT_R5G6B5 ? K_D3DFMT_X1R5G5B5 : K_D3DFMT_R5G6B5;
        const uint32_t c[] = {screen16, other16, K_D3DFMT_X8R8G8B8};
        slot(SLOT_TARGET16) = FirstUsable(rt, c, 3);
        if (!slot(SLOT_TARGET16))
            LogWrite("使用できる描画用 16bit カラーフォーマットがありませんでした\n");
        else
            LogFormat("描画用 16bit カラーフォーマットは %s です", TargetName(slot(SLOT_TARGET16)));
    }
    {
        const uint32_t c[] = {K_D3DFMT_X8R8G8B8, K_D3DFMT_R5G6B5, K_D3DFMT_X1R5G5B5};
        slot(SLOT_TARGET32) = FirstUsable(rt, c, 3);
        if (!slot(SLOT_TARGET32))
            LogWrite("使用できる描画用 32bit カラーフォーマットがありませんでした\n");
        else
            LogFormat("描画用 32bit カラーフォーマットは %s です", TargetName(slot(SLOT_TARGET32)));
    }
    // A missing render-target format is not an error for the set-up as a whole: the slot stays
    // zero, and only a set that asks for it fails later.
    for (const TargetSlotInfo& info : kTargetSlots) {
        slot(info.slot) = FirstUsable(rt, info.candidates, 4);
        if (!slot(info.slot))
            LogWrite(info.missing);
        else
            LogFormat(info.chosen, NameOrUnknown(slot(info.slot)));
    }
    // These two slots let callers ask for a target or alpha-test texture matching the screen
    // without looking at its depth. They are copies, so they must follow the slots they read.
    const int s32 = IsScreen32(screenFormat);
    slot(SLOT_SCREEN_TARGET) = s32 ? slot(SLOT_TARGET32) : slot(SLOT_TARGET16);
    slot(SLOT_SCREEN_ALPHATEST) = s32 ? slot(SLOT_ALPHATEST32) : slot(SLOT_ALPHATEST16);
    return 0;
}

// Picks the depth formats by the nearest substitute: 24-bit tries D24X8, then D32, then D16, and
// 32-bit tries D32, then D24X8, then D16. D16 is taken without asking the device, so each of the
// three fields ends up with a format.
void ChooseDepthFormats() {
    int known[2] = {-1, -1};  // D24X8, D32: each asked once
    auto usable = [&](uint32_t f) {
        // Any format other than D32 falls into the first entry, so this helper must be called with
        // D24X8 or D32 only. A value of -1 means not asked yet, which keeps a refusal (0) from
        // being asked again.
        int& k = known[f == K_D3DFMT_D32 ? 1 : 0];
        // Both tests have to pass: the device must offer the format as a depth surface, and it
        // must also be usable together with the colour format in use.
        if (k < 0)
            k = GfxDevice().CheckDeviceFormat(K_D3DUSAGE_DEPTHSTENCIL, K_D3DRTYPE_SURFACE, f) == 0 &&
                GfxDevice().CheckDepthStencilMatch(f) == 0;
        return k == 1;
    };
    TextureFormats.depth16 = K_D3DFMT_D16;
    LogFormat("16bit Zバッファフォーマットは %s です", FormatName(TextureFormats.depth16));
    TextureFormats.depth24 = usable(K_D3DFMT_D24X8) ? K_D3DFMT_D24X8 : usable(K_D3DFMT_D32) ? K_D3DFMT_D32 : K_D3DFMT_D16;
    LogFormat("24bit Zバッファフォーマットは %s です", FormatName(TextureFormats.depth24));
    TextureFormats.depth32 = usable(K_D3DFMT_D32) ? K_D3DFMT_D32 : usable(K_D3DFMT_D24X8) ? K_D3DFMT_D24X8 : K_D3DFMT_D16;
    LogFormat("32bit Zバッファフォーマットは %s です", FormatName(TextureFormats.depth32));
}

// ---- splitting -------------------------------------------------------------------------
int SplitTextureSize(int size, int maxSize, int renderTarget, int pow2Required, int* pieces) {
    if (maxSize < 1) maxSize = 1;
    // Only render targets may keep an odd size. Ordinary images are rounded up even on devices
    // without the power-of-two limit, and a target larger than maxSize is cut like any other
    // image.
    if (renderTarget && !pow2Required && size <= maxSize) {
        pieces[0] = size < 1 ? 1 : size;
        return 1;
    }
    if (size <= 1) {
        pieces[0] = 1;
        return 1;
    }
    int e = maxSize;
    while (e > 1 && e > size) e >>= 1;
    // If e was halved at least once, the next power up still fits the device, so one piece is
    // enough. With size 640 and maxSize 1024, e stops at 512 and the piece becomes 1024; with size
    // 256, e equals the size and is used as it is.
    if (2 * e <= maxSize) {
        pieces[0] = e >= size ? e : 2 * e;
        return 1;
    }
    // Cut: full pieces while the rest fills them; then the largest power of two that
    // fits the rest, unless the rest is more than three quarters of the next size up,
    // which then covers it in one piece.
    int n = 0;
    for (;;) {
        if (n >= kMaxPiecesPerAxis) return -1;
        pieces[n++] = e;
        size -= e;
        if (size <= 0) break;
        // While another full-size piece still fits, e stays at maxSize and the loop simply
        // repeats.
        if (e >= maxSize && size >= e) continue;
        int p = e;
        while (p > size && p > 1) p >>= 1;
        // Weighs texture waste against piece count. With a rest of 188, p is 128 and 2 * 128 * 3 /
        // 4 = 192 covers it, so a 128 piece is cut and the loop goes on with 60. There p is 32 and
        // 48 falls short of 60, so a single 64 piece ends the axis.
        if (2 * p * 3 / 4 >= size) {
            e = p;
            continue;
        }
        if (n >= kMaxPiecesPerAxis) return -1;
        pieces[n++] = 2 * p;
        break;
    }
    // Two equal pieces at the end become one of double size when the device allows it. The 512 +
    // 512 cut for maxSize 512 stays, because 1024 would be too large.
    if (n >= 2 && pieces[n - 1] == pieces[n - 2] && 2 * pieces[n - 1] <= maxSize) {
        pieces[n - 2] *= 2;
        n--;
    }
    return n;
}

// ---- descriptions and slots ------------------------------------------------------------
int SlotForDesc(const ImageFormatDesc& d, int screenDepth) {
    if (d.dxt >= 1 && d.dxt <= 5) return SLOT_DXT1 + d.dxt - 1;
    // For a single channel the depth per channel and the depth per pixel are the same number, so
    // either field can be compared with the same limits. The two-channel case below needs separate
    // limits, because colorBitDepth covers both channels there: 32 bits per channel corresponds to
    // 64 per pixel.
    const int bits = d.channelBits ? d.channelBits : d.colorBitDepth;
    if (d.channels == 1) {
        if (d.floatType) return bits < 32 ? SLOT_TARGET_ONE_F16 : SLOT_TARGET_ONE_F32;
        return bits < 16 ? SLOT_TARGET_ONE_I8 : SLOT_TARGET_ONE_I16;
    }
    if (d.channels == 2) {
        if (d.floatType) {
            if (d.channelBits) return d.channelBits < 32 ? SLOT_TARGET_TWO_F16 : SLOT_TARGET_TWO_F32;
            return d.colorBitDepth < 64 ? SLOT_TARGET_TWO_F16 : SLOT_TARGET_TWO_F32;
        }
        if (d.channelBits) return d.channelBits < 16 ? SLOT_TARGET_TWO_I8 : SLOT_TARGET_TWO_I16;
        return d.colorBitDepth < 32 ? SLOT_TARGET_TWO_I8 : SLOT_TARGET_TWO_I16;
    }
    if (d.channels == 4 && d.floatType) {
        if (d.channelBits) return d.channelBits < 32 ? SLOT_TARGET_ABGR_F16 : SLOT_TARGET_ABGR_F32;
        // Without channelBits, only a full 128 bits per pixel selects 32-bit floats; any other
        // depth, zero included, gets the 16-bit ones.
        return d.colorBitDepth == 128 ? SLOT_TARGET_ABGR_F32 : SLOT_TARGET_ABGR_F16;
    }
    if (d.channelBits > 8) return SLOT_TARGET_ABGR_I16;
    int depth = d.colorBitDepth;
    // An unset depth follows the screen, except for ordinary images with alpha, which get 32 bits
    // so that their alpha is not cut to four bits on a 16-bit screen.
    if (depth == 0) depth = (d.alpha && !d.renderTarget) ? 32 : screenDepth;
    const bool is16 = depth == 16;
    if (d.renderTarget) {
        if (!d.alpha && !d.alphaTest) return is16 ? SLOT_TARGET16 : SLOT_TARGET32;
        // There is one target slot with alpha, so a 16-bit request with alpha or alpha test also
        // lands here.
        return SLOT_TARGET_ALPHA32;
    }
    // Alpha is tested before alphaTest, so a description with both flags gets graded alpha.
    if (d.alpha) return is16 ? SLOT_ALPHA16 : SLOT_ALPHA32;
    if (d.alphaTest) return is16 ? SLOT_ALPHATEST16 : SLOT_ALPHATEST32;
    return is16 ? SLOT_COLOR16 : SLOT_COLOR32;
}

// ---- texture sets ----------------------------------------------------------------------
TextureSet* NewTextureSet(const ImageFormatDesc& desc, int width, int height, int maxTextureSize, int ownDepth,
                          int depthBits) {
    // Plans a set without creating device objects: it splits both axes, allocates the pieces,
    // places them row by row and works out how much of each holds image. A size below 1, too many
    // pieces or a failed allocation gives null. The result belongs to the caller and is disposed
    // of with FreeTextureSet.
    if (width < 1 || height < 1) return nullptr;
    int maxSize = maxTextureSize > 0 ? maxTextureSize : Gfx.caps.maxTextureSize;
    if (maxSize <= 0) maxSize = 256;
    // A device that takes other sizes under conditions counts as able to take them, so the
    // power-of-two rule applies only when there is no such allowance.
    const int pow2 = Gfx.caps.pow2Only && !Gfx.caps.nonPow2Conditional;
    int xs[kMaxPiecesPerAxis], ys[kMaxPiecesPerAxis];
    int nx = SplitTextureSize(width, maxSize, desc.renderTarget, pow2, xs);
    int ny = SplitTextureSize(height, maxSize, desc.renderTarget, pow2, ys);
    if (nx < 0 || ny < 0) {
        LogWrite("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        return nullptr;
    }
    // Square-only devices: every oblong piece becomes squares of its smaller side.
    int capacity = nx * ny;
    if (Gfx.caps.squareOnly) {
        capacity = 0;
        for (int j = 0; j < ny; j++)
            for (int i = 0; i < nx; i++) {
                int lo = xs[i] < ys[j] ? xs[i] : ys[j], hi = xs[i] < ys[j] ? ys[j] : xs[i];
                // A 512 x 128 piece needs 512 / 128 = 4 squares. This is an upper bound, since
                // squares outside the image are dropped later, so pieceCount may end up below the
                // allocated number.
                capacity += hi / lo;
            }
    }
    auto* set = static_cast<TextureSet*>(KR_CALLOC(sizeof(TextureSet)));
    // DeviceCreateTextures takes a null handle to mean that the object is still to be made, so the
    // pieces have to start out zeroed. When set itself is null, pieces is null too, and the one
    // check below covers both failures.
    auto* pieces = set ? static_cast<TexturePiece*>(KR_CALLOC(sizeof(TexturePiece) * capacity)) : nullptr;
    if (!pieces) {
        if (set) KR_FREE(set);
        LogWrite("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        return nullptr;
    }
    set->desc = desc;
    set->slot = SlotForDesc(desc, GetScreenDepth());
    set->width = width;
    set->height = height;
    set->renderTarget = desc.renderTarget;
    set->cube = desc.cube;
    set->managed = desc.managed;
    set->ownDepth = ownDepth;
    set->depthBits = depthBits;
    // Compressed slots are held to one level. The test looks at the slot, so it also applies when
    // the slot's format is an uncompressed substitute.
    set->mipLevels = (set->slot >= SLOT_DXT1 && set->slot <= SLOT_DXT5) ? 1 : (desc.mipLevels < 1 ? 1 : desc.mipLevels);
    set->referenceCount = 1;
    set->pieces = pieces;
    int n = 0;
    int y = 0;
    for (int j = 0; j < ny; j++) {
        int x = 0;
        for (int i = 0; i < nx; i++) {
            TexturePiece& p = pieces[n++];
            p.x = x, p.y = y;
            p.textureWidth = xs[i], p.textureHeight = ys[j];
            x += xs[i];
        }
        y += ys[j];
    }
    if (Gfx.caps.squareOnly) {
        // The count is fixed before squares are appended, so the loop visits only the original
        // pieces and not the squares it adds behind them.
        int base = n;
        for (int k = 0; k < base; k++) {
            TexturePiece& p = pieces[k];
            if (p.textureWidth == p.textureHeight) continue;
            const bool wide = p.textureWidth > p.textureHeight;
            const int side = wide ? p.textureHeight : p.textureWidth;
            const int count = (wide ? p.textureWidth : p.textureHeight) / side;
            const int px = p.x, py = p.y;
            // side and count had to be read from the oblong size first, because this line
            // overwrites it. The piece keeps its place as the first square, and only the remaining
            // count - 1 squares are appended.
            p.textureWidth = p.textureHeight = side;
            for (int c = 1; c < count; c++) {
                int nxp = wide ? px + c * side : px, nyp = wide ? py : py + c * side;
                // Squares that lie wholly outside the image would never be drawn.
                if (nxp >= width || nyp >= height) continue;
                TexturePiece& q = pieces[n++];
                q.x = nxp, q.y = nyp;
                q.textureWidth = q.textureHeight = side;
            }
        }
    }
    // Runs after the square split, because it needs the final texture sizes. A 1000-wide image cut
    // into 512 + 512 has used widths of 512 and 488; the remaining 24 columns of the last texture
    // hold no image.
    for (int k = 0; k < n; k++) {
        TexturePiece& p = pieces[k];
        p.usedWidth = width - p.x < p.textureWidth ? width - p.x : p.textureWidth;
        p.usedHeight = height - p.y < p.textureHeight ? height - p.y : p.textureHeight;
    }
    set->pieceCount = n;
    return set;
}

// Caps the wanted level count for each piece by its own size, because the small pieces at the edge
// of a split image have a shorter chain than the large ones.
int PieceMipLevels(const TextureSet* set, const TexturePiece& piece) {
    const int possible = MipLevelsForSize(piece.textureWidth, piece.textureHeight);
    const int wanted = set->mipLevels < 1 ? 1 : set->mipLevels;
    return wanted < possible ? wanted : possible;
}

int MipLevelsForSize(int width, int height) {
    // The larger side decides: 256 x 64 halves eight times before both sides are at most 1, which
    // gives 9 levels.
    int levels = 1;
    for (; width > 1 || height > 1; width >>= 1, height >>= 1) levels++;
    return levels;
}

void FreeTextureSet(TextureSet* set) {
    if (!set) return;
    // The object handles live in the pieces, so they have to be released before that memory goes.
    ReleaseTextures(set);
    KR_FREE(set->pieces);
    KR_FREE(set);
}

namespace {

void ReleaseObject(GfxObject& o) {
    if (o) GfxDevice().Release(o);
    o = nullptr;
}

}  // namespace

// Gives back the device objects but keeps the set and its layout. Handles become null, so a second
// call does nothing and DeviceCreateTextures can rebuild the set, though not its pixel contents.
void DeviceReleaseTextures(TextureSet* set) {
    if (!set) return;
    for (int i = 0; i < set->pieceCount; i++) {
        TexturePiece& p = set->pieces[i];
        for (GfxObject& s : p.surface) ReleaseObject(s);
        ReleaseObject(p.msSurface);
        ReleaseObject(p.depthSurface);
        ReleaseObject(p.texture);
    }
}

// Creates only the objects whose handles are null, so it serves both for a new set and after
// DeviceReleaseTextures. On failure it returns at once and leaves the objects made so far in the
// set, where a release call or a further attempt finds them.
int DeviceCreateTextures(TextureSet* set) {
    if (!set) return -1;
    const uint32_t format = SlotFormat(set->slot);
    if (!format) return LogWrite("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    // Direct3D 9Ex devices do not accept the managed pool, so the set is switched to the default
    // pool for good.
    if (Gfx.extendedDevice) set->managed = 0;
    const int rt = set->renderTarget;
    for (int i = 0; i < set->pieceCount; i++) {
        TexturePiece& p = set->pieces[i];
        int msType = 0, msQuality = 0;
        if (rt && set->desc.multiSampleType > 0) {
            msType = set->desc.multiSampleType, msQuality = set->desc.multiSampleQuality;
            // The call may change both values to what the device supports for this format. The
            // type is therefore tested again afterwards, and a result of zero leaves the piece
            // without a multisample surface.
            GfxDevice().AdjustMultiSample(format, &msType, &msQuality);
            if (msType > 0 && !p.msSurface &&
                GfxDevice().CreateRenderTarget(p.textureWidth, p.textureHeight, format, msType, msQuality, 0,
                                               &p.msSurface) != 0) {
                p.msSurface = nullptr;
                return LogWrite("書き込み専用サーフェスの作成に失敗しました\n");
            }
        }
        if (rt) {
            const int deviceMs = Gfx.deviceMultiSampleType > 0;
            // A depth buffer has to match its colour target in multisampling, so the device's own
            // can be shared only when both are multisampled or neither is. A mismatch either way,
            // or an explicit request through ownDepth, calls for a separate one, created with the
            // same msType as the piece.
            const int needDepth = (deviceMs && msType == 0) || (msType > 0 && !deviceMs) || set->ownDepth;
            if (needDepth && !p.depthSurface) {
                uint32_t df = set->depthBits == 24 ? TextureFormats.depth24
                              : set->depthBits == 32 ? TextureFormats.depth32
                                                     : TextureFormats.depth16;
                if (GfxDevice().CreateDepthStencilSurface(p.textureWidth, p.textureHeight, df, msType, msQuality, 0,
                                                          &p.depthSurface) != 0) {
                    p.depthSurface = nullptr;
                    return LogWrite("書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
                }
            } else if (!needDepth) {
                // The need is worked out afresh on each call, so a depth surface left from an
                // earlier state is dropped once sharing is possible again.
                ReleaseObject(p.depthSurface);
            }
        }
        if (!p.texture) {
            const uint32_t usage = rt ? static_cast<uint32_t>(K_D3DUSAGE_RENDERTARGET) : 0u;
            // Direct3D 9 keeps render targets in the default pool, so the managed flag counts only
            // for ordinary textures.
            const uint32_t pool = set->managed && !rt ? static_cast<uint32_t>(K_D3DPOOL_MANAGED) : static_cast<uint32_t>(K_D3DPOOL_DEFAULT);
            const int levels = PieceMipLevels(set, p);
            if (set->cube) {
                if (GfxDevice().CreateCubeTexture(p.textureWidth, levels, usage, format, pool, &p.texture) != 0) {
                    p.texture = nullptr;
                    return LogWrite("キューブマップテクスチャの作成に失敗しました\n");
                }
            } else if (GfxDevice().CreateTexture(p.textureWidth, p.textureHeight, levels, usage, format, pool,
                                                 &p.texture) != 0) {
                p.texture = nullptr;
                return LogWrite("テクスチャの作成に失敗しました\n");
            }
        }
        const int faces = set->cube ? 6 : 1;
        for (int f = 0; f < faces; f++) {
            // Non-cube pieces use entry 0 alone and pass -1 as the face; cube maps keep one
            // surface per face, all at level 0.
            if (p.surface[f]) continue;
            if (GfxDevice().GetSurfaceLevel(p.texture, set->cube ? f : -1, 0, &p.surface[f]) != 0) {
                p.surface[f] = nullptr;
                return LogWrite(set->cube ? "キューブテクスチャのサーフェスアドレスの取得に失敗しました\n"
                                          : "テクスチャのサーフェスアドレスの取得に失敗しました\n");
            }
        }
        if (rt) {
            // Targets are filled with zero on each successful pass, even when their surfaces
            // already existed, so calling this again for a live render target wipes what was
            // drawn.
            for (int f = 0; f < faces; f++) GfxDevice().ColorFill(p.surface[f], nullptr, 0);
        }
    }
    return 0;
}

// ---- staging pools ---------------------------------------------------------------------
int InitStagingPools() {
    // A second call keeps the existing pools and the entries already lent out.
    if (Pools) return 0;
    Pools = static_cast<StagingPools*>(KR_CALLOC(sizeof(StagingPools)));
    return Pools ? 0 : -1;
}

void FreeStagingPools() {
    if (!Pools) return;
    // Releases objects in use as well, so indices handed out earlier mean nothing after this call.
    for (auto& e : Pools->textures) ReleaseObject(e.texture);
    for (auto& e : Pools->surfaces) ReleaseObject(e.surface);
    KR_FREE(Pools);
    Pools = nullptr;
}

namespace {

int CreateStagingTextureObject(StagingTextureEntry& e) {
    const uint32_t format = SlotFormat(e.slot);
    if (!format) return -1;
    // The cube call takes one edge length, so the entry's height plays no part in creating it.
    // Both kinds are placed in system memory, from which Direct3D copies into default-pool
    // textures.
    if (e.cube) return GfxDevice().CreateCubeTexture(e.width, e.levels, 0, format, K_D3DPOOL_SYSTEMMEM, &e.texture);
    return GfxDevice().CreateTexture(e.width, e.height, e.levels, K_D3DUSAGE_DYNAMIC, format, K_D3DPOOL_SYSTEMMEM,
                                     &e.texture);
}

int CreateStagingSurfaceObject(StagingSurfaceEntry& e) {
    const uint32_t format = SlotFormat(e.slot);
    if (!format) return -1;
    return GfxDevice().CreateOffscreenPlainSurface(e.width, e.height, format, K_D3DPOOL_SYSTEMMEM, &e.surface);
}

// Finds a slot for a new entry: the first free one, else the idle entry with the fewest
// uses (the last of equals); -1 when every entry is in use.
template <typename Entry>
int ChooseNewSlot(Entry* entries) {
    for (int i = 0; i < kStagingPoolSize; i++)
        if (!entries[i].valid) return i;
    int best = -1;
    for (int i = 0; i < kStagingPoolSize; i++) {
        if (entries[i].inUse) continue;
        if (best < 0 || entries[i].useCount <= entries[best].useCount) best = i;
    }
    return best;
}

void LogPoolFailure(const char* what, int code, int width, int height, int slot) {
    LogFormat("%s  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)",
              what, static_cast<unsigned>(code), width, height, static_cast<int>(SlotFormat(slot)), MemBlockCount(),
              MemTotalSize(), MemTotalSize() / 1024);
}

// The acquire rule both pools share. An idle entry of the same shape (same) is reused;
// meeting the 16th such entry in use refuses (-1). Otherwise a new entry, shaped by
// shape, goes to a free slot or replaces the least used idle one (-1 when none is idle),
// and create makes its object; when that fails, every idle entry of the pool is given
// back and create is tried once more. When it fails again the failure is logged (and,
// the first time in the process, the pool is dumped: countText with the number of
// entries, then describe for each) and the result is -2.
template <typename Entry, typename Same, typename Shape, typename Describe>
int AcquireEntry(Entry* entries, GfxObject Entry::*object, Same same, Shape shape, int (*create)(Entry&),
                 const char* what, int width, int height, int slot, int* dumped, const char* countText,
                 Describe describe) {
    int busy = 0;
    for (int i = 0; i < kStagingPoolSize; i++) {
        Entry& e = entries[i];
        if (!e.valid || !same(e)) continue;
        if (!e.inUse) {
            e.inUse = 1;
            e.useCount++;
            return i;
        }
        // The refusal limits how many copies of one shape a caller can hold at once, before they
        // fill the pool for the other shapes.
        if (++busy >= kMaxIdenticalInUse) return -1;
    }
    const int i = ChooseNewSlot(entries);
    if (i < 0) return -1;
    Entry& e = entries[i];
    // The old object must go before the entry is reset on the next line, since the reset loses its
    // handle.
    if (e.valid) ReleaseObject(e.*object);
    e = Entry{};
    shape(e);
    int code = create(e);
    if (code != 0) {
        // Out of memory, perhaps: give the idle entries back and try once more.
        for (int k = 0; k < kStagingPoolSize; k++) {
            Entry& o = entries[k];
            // The entry being filled was reset and is not valid yet, so this sweep passes over it,
            // and entries in use keep their objects.
            if (o.valid && !o.inUse) {
                ReleaseObject(o.*object);
                o.valid = 0;
            }
        }
        e.*object = nullptr;
        code = create(e);
    }
    if (code != 0) {
        e = Entry{};
        LogPoolFailure(what, code, width, height, slot);
        if (!*dumped) {
            *dumped = 1;
            LogPoolFailure(what, code, width, height, slot);
            int count = 0;
            for (int k = 0; k < kStagingPoolSize; k++) count += entries[k].valid;
            LogFormat(countText, count);
            for (int k = 0; k < kStagingPoolSize; k++)
                if (entries[k].valid) describe(k, entries[k]);
        }
        return -2;
    }
    // Marked valid only after the object exists, so a failed creation leaves the place free for
    // the next request.
    e.valid = 1, e.inUse = 1, e.useCount = 1;
    return i;
}

}  // namespace

// Returns a pool index that stays with the caller until ReleaseStagingTexture, or a negative value
// on failure. Entries are matched on the slot number, so two slots that resolve to the same device
// format still get separate entries.
int AcquireStagingTexture(int cube, int width, int height, int levels, int slot) {
    if (!Pools) return -1;
    return AcquireEntry(
        Pools->textures, &StagingTextureEntry::texture,
        [&](const StagingTextureEntry& e) {
            return e.cube == cube && e.width == width && e.height == height && e.levels == levels && e.slot == slot;
        },
        [&](StagingTextureEntry& e) { e.cube = cube, e.width = width, e.height = height, e.levels = levels, e.slot = slot; },
        CreateStagingTextureObject,
        cube ? "メモリキューブマップテクスチャの作成に失敗しました" : "メモリテクスチャの作成に失敗しました", width, height,
        slot, &Pools->textureDumped, "非管理テクスチャへのデータ転送用システムメモリ配置テクスチャの数：%d",
        [](int k, const StagingTextureEntry& o) {
            LogFormat("No%d. UseFlag:%d UseCount:%d CubeMap:%d SizeX:%d SizeY:%d MipMapCount:%d Format:%d", k, o.inUse,
                      o.useCount, o.cube, o.width, o.height, o.levels, o.slot);
        });
}

int AcquireStagingSurface(int width, int height, int slot) {
    if (!Pools) return -1;
    return AcquireEntry(
        Pools->surfaces, &StagingSurfaceEntry::surface,
        [&](const StagingSurfaceEntry& e) { return e.width == width && e.height == height && e.slot == slot; },
        [&](StagingSurfaceEntry& e) { e.width = width, e.height = height, e.slot = slot; }, CreateStagingSurfaceObject,
        "メモリサーフェスの作成に失敗しました", width, height, slot, &Pools->surfaceDumped,
        "非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：%d", [](int k, const StagingSurfaceEntry& o) {
            LogFormat("No%d. UseFlag:%d UseCount:%d SizeX:%d SizeY:%d Format:%d", k, o.inUse, o.useCount, o.width,
                      o.height, o.slot);
        });
}

// The object stays in the pool for the next request of the same shape; only the mark is cleared
// and the idle time starts. The range check also covers the negative results of a failed acquire.
void ReleaseStagingTexture(int index) {
    if (!Pools || index < 0 || index >= kStagingPoolSize) return;
    Pools->textures[index].inUse = 0;
    Pools->textures[index].releaseTime = GetTimeMs();
}

void ReleaseStagingSurface(int index) {
    if (!Pools || index < 0 || index >= kStagingPoolSize) return;
    Pools->surfaces[index].inUse = 0;
    Pools->surfaces[index].releaseTime = GetTimeMs();
}

// Frees entries idle for kStagingIdleMs or longer and empties their places. nowMs has to come from
// the same clock as GetTimeMs, which stamped the release times.
void TrimStagingPools(int nowMs) {
    if (!Pools) return;
    for (auto& e : Pools->textures) {
        if (e.valid && !e.inUse && nowMs - e.releaseTime >= kStagingIdleMs) {
            ReleaseObject(e.texture);
            e = StagingTextureEntry{};
        }
    }
    for (auto& e : Pools->surfaces) {
        if (e.valid && !e.inUse && nowMs - e.releaseTime >= kStagingIdleMs) {
            ReleaseObject(e.surface);
            e = StagingSurfaceEntry{};
        }
    }
}

// Drops every staging object but keeps valid, inUse and the shapes, which RecreateStagingObjects
// needs to make them again. Recreate has to come before the next acquire, because AcquireEntry
// matches on shape and does not look at the object handle.
void ReleaseStagingObjects() {
    if (!Pools) return;
    for (auto& e : Pools->textures) ReleaseObject(e.texture);
    for (auto& e : Pools->surfaces) ReleaseObject(e.surface);
}

void RecreateStagingObjects() {
    if (!Pools) return;
    // An entry whose object cannot be made again is emptied, so later requests do not match a
    // shape with nothing behind it.
    for (auto& e : Pools->textures)
        if (e.valid && !e.texture && CreateStagingTextureObject(e) != 0) e = StagingTextureEntry{};
    for (auto& e : Pools->surfaces)
        if (e.valid && !e.surface && CreateStagingSurfaceObject(e) != 0) e = StagingSurfaceEntry{};
}

// ---- brightness lookup volume ----------------------------------------------------------
uint32_t BrightestColor(int r, int g, int b) {
    if (r + g + b == 0) return 0xFFFFFFFFu;
    int c[3] = {r > 255 ? 255 : r, g > 255 ? 255 : g, b > 255 ? 255 : b};
    int mx = c[0], mn = c[0];
    for (int v : c) {
        if (v > mx) mx = v;
        if (v < mn) mn = v;
    }
    // Every grey becomes white at full brightness. Returning here also prevents a division by zero
    // in the two formulas below.
    if (mx == mn) return 0xFFFFFFFFu;
    const int d = (mx - mn) * 255 / mx;
    int out[3];
    for (int i = 0; i < 3; i++) out[i] = 255 - d * (255 - (c[i] - mn) * 255 / (mx - mn)) / 255;
    return 0xFF000000u | (static_cast<uint32_t>(out[0]) << 16) | (static_cast<uint32_t>(out[1]) << 8) |
           static_cast<uint32_t>(out[2]);
}

// Builds a 128-cube table that maps a colour, used as a coordinate, to its brightest form. The
// caller owns the returned volume; null means a failure, with whatever had been created already
// released.
GfxObject CreateBrightnessLookupVolume() {
    constexpr int N = 128;
    GfxObject volume = nullptr, source = nullptr;
    if (GfxDevice().CreateVolumeTexture(N, N, N, K_D3DFMT_X8R8G8B8, K_D3DPOOL_DEFAULT, &volume) != 0) {
        LogWrite("RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
        return nullptr;
    }
    // A default-pool volume cannot be locked unless it is dynamic, so the texels are written to a
    // system-memory copy and transferred with UpdateTexture.
    if (GfxDevice().CreateVolumeTexture(N, N, N, K_D3DFMT_X8R8G8B8, K_D3DPOOL_SYSTEMMEM, &source) != 0) {
        GfxDevice().Release(volume);
        LogWrite("RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました\n");
        return nullptr;
    }
    int rowPitch = 0, slicePitch = 0;
    void* bits = nullptr;
    if (GfxDevice().LockVolume(source, &rowPitch, &slicePitch, &bits) != 0) {
        GfxDevice().Release(source);
        GfxDevice().Release(volume);
        LogWrite("RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました\n");
        return nullptr;
    }
    for (int z = 0; z < N; z++)
        for (int y = 0; y < N; y++) {
            // Rows and slices may be padded, so the address comes from the two pitches and not
            // from N * 4.
            auto* row = reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(bits) + z * slicePitch + y * rowPitch);
            for (int x = 0; x < N; x++) {
                // Each step stands for 2 colour levels, so x, y and z cover red, green and blue
                // from 0 to 254. Colours with all three components at 14 or below are set to
                // white, because so few levels would give a coarse and jumpy hue.
                row[x] = (x < 8 && y < 8 && z < 8) ? 0xFFFFFFFFu : BrightestColor(2 * x, 2 * y, 2 * z);
            }
        }
    // The source has to be unlocked before the copy, and it is no longer needed once the copy has
    // been issued.
    GfxDevice().UnlockVolume(source);
    GfxDevice().UpdateTexture(source, volume);
    GfxDevice().Release(source);
    return volume;
}

}  // namespace Korin

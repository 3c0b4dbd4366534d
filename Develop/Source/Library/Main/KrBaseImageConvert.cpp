// KrBaseImageConvert.cpp - ConvertPixels, the one converter through which pixels move
// between formats in main memory, and what is built on it: clipped and scaled blits,
// premultiplied alpha, whole-image conversion to ARGB8, the 2 x 2 reduction for mip
// levels and half-float helpers.
//
// ConvertPixels picks the first path that fits: palette remap, nearest palette entry,
// 8-bit index copy, same-layout copy, and otherwise the general per-pixel path (integer
// channels, or float channels when either side is per-channel). It never allocates;
// the image-level calls allocate their new pixels through the tracked allocator.
#include "KrBaseImage.h"

#include "KrBaseImageBits.h"
#include "KrBaseImageConvertSimd.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

namespace {

// Holds the values 0 to 15 once each. DitherChannel::Plan, ConvertWithKernels and GeneralInteger
// scale them into thresholds for the dropped bits, and all three must keep the same scaling, or
// the dither pattern would change with the path a conversion takes.
const uint8_t kOrderedMatrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

bool IsPerChannel(const ColorFormat* f) { return f->ChannelCount != 0; }

// Decides whether pixels can be copied as raw bytes. A per-channel format has no useful masks, so
// as soon as one side is per-channel the channel description is compared instead; a mask format
// with ChannelCount 0 then never matches. Palettes are not compared, so two indexed formats with
// different palettes still count as the same layout.
bool SameLayout(const ColorFormat* a, const ColorFormat* b) {
    if (IsPerChannel(a) || IsPerChannel(b))
        return a->ChannelCount == b->ChannelCount && a->ChannelBits == b->ChannelBits && a->IsFloat == b->IsFloat;
    return a->BitsPerPixel == b->BitsPerPixel && a->BytesPerPixel == b->BytesPerPixel && a->RedMask == b->RedMask &&
           a->GreenMask == b->GreenMask && a->BlueMask == b->BlueMask && a->AlphaMask == b->AlphaMask;
}

// Highest index + 1 per palette copy, the result of the 8-bit copy path.
int CopyIndices(uint8_t* d, ptrdiff_t dp, const uint8_t* s, ptrdiff_t sp, int w, int h) {
    // Starts at 0, so a rectangle that holds nothing but index 0 returns 0, the same value the
    // other paths of ConvertPixels return on success.
    int highest = 0;
    for (int j = 0; j < h; j++, d += dp, s += sp) {
        std::memcpy(d, s, static_cast<size_t>(w));
        for (int i = 0; i < w; i++)
            if (s[i] > highest) highest = s[i];
    }
    // This is the index itself, not a count: a rectangle with the indices 3, 7 and 5 gives 7.
    // Callers must treat any result of 0 or more as success.
    return highest;
}

// One channel of the general integer path: source bits, destination bits and shift,
// and a table of pre-shifted results when the source channel is narrow enough.
struct Channel {
    // The fields start at zero but lut does not, so Plan must run before the table is read.
    // GeneralInteger plans alpha only for its fast path, and only when alpha really comes from the
    // source.
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    int destBits = 0;
    int destShift = 0;
    bool table = false;
    // Indexed by the raw source value; the entries are already fitted to the destination width and
    // moved to the destination shift, so a pixel is built by OR-ing one entry per channel.
    uint32_t lut[1024];

    // For a 5-bit channel going to 8 bits at shift 16, the value 16 becomes (16 << 3) + 16 * 7 /
    // 31 = 128 + 3 = 131, stored as 131 << 16, and 31 becomes 248 + 7 = 255. A channel the source
    // lacks has b = 0, which leaves a single entry of 0.
    void Plan(uint32_t m, int s, int b, int db, int ds) {
        mask = m;
        shift = s;
        bits = b;
        destBits = db;
        destShift = ds;
        // Ten bits is the widest channel that the 1024 entries of lut can hold. Wider channels are
        // fitted pixel by pixel in Fit, and the fast path of GeneralInteger is closed to them.
        table = b <= 10;
        if (table)
            for (uint32_t v = 0; v < (1u << b); v++) lut[v] = FitChannel(v, b, db) << ds;
    }
    // Gives the value at source width, before any fitting. The dither code needs it in this form
    // because it looks at the bits that Fit would drop.
    uint32_t Value(uint32_t pixel) const { return ChannelOf(pixel, mask, shift, bits); }
    // The channel at its destination position, without dithering.
    uint32_t Fit(uint32_t v) const { return table ? lut[v] : FitChannel(v, bits, destBits) << destShift; }
};

struct GeneralPlan {
    Channel red, green, blue, alpha;
};

// A color channel of the dithered loop: narrowed channels round up by the ordered
// matrix or the carried error, others go through the channel's table.
struct DitherChannel {
    // Points into the caller's GeneralPlan, which must outlive this object and must already be
    // planned when Plan runs.
    const Channel* channel;
    uint32_t mask;
    int shift, drop, destShift;
    uint32_t dropMask, top;
    bool narrowed;
    uint32_t threshold[4][4];

    void Plan(const Channel& c) {
        channel = &c;
        mask = c.mask;
        shift = c.shift;
        // Negative or zero when the channel is widened or kept. Only a positive drop leaves bits
        // to dither.
        drop = c.bits - c.destBits;
        narrowed = drop > 0 && c.destBits > 0;  // a channel the destination lacks stays 0
        destShift = c.destShift;
        dropMask = narrowed ? LowBits(drop) : 0;
        // The largest destination value. Rounding up stops here, as one more would spill into the
        // neighbouring channel's bits.
        top = LowBits(c.destBits);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                uint32_t m = kOrderedMatrix[y][x];
                // Scales the matrix from 16 steps to the 2^drop values the dropped bits can have.
                // With 8 bits going to 5, drop is 3 and m >> 1 gives thresholds 0 to 7, two cells
                // for each, so a dropped value of 5 exceeds the threshold in 10 of 16 cells, which
                // is 5/8 of them.
                threshold[y][x] = drop >= 4 ? m << (drop - 4) : (drop > 0 ? m >> (4 - drop) : 0);
            }
    }
    template <int DITHER>
    uint32_t Apply(uint32_t p, int row, int col, uint32_t* carry) const {
        const uint32_t v = channel->Value(p);
        // Channels that are not narrowed leave the carry alone and give the same result as without
        // dithering.
        if (!narrowed) return channel->Fit(v);
        const uint32_t dropped = v & dropMask;
        uint32_t q = v >> drop;
        // Kept free of branches: on noisy pictures the decision is close to random.
        uint32_t up;
        // DITHER is a template argument, so the choice between the two methods is fixed at compile
        // time and costs nothing per pixel.
        if (DITHER == DITHER_ORDERED) {
            up = static_cast<uint32_t>(dropped > threshold[row][col]);
        } else {
            *carry += dropped;
            // The carry reaches 2^drop when the dropped bits add up to one whole destination step.
            // With drop 3 and 5 dropped from every pixel it runs 5, 10 (round up, 2 left), 7, 12
            // (round up, 4 left), so the average brightness of the row is kept.
            up = static_cast<uint32_t>(*carry > dropMask);
            *carry -= up * (dropMask + 1);
        }
        // Adds 1 only when rounding up is due and q is still below top. In carry mode the step has
        // been taken off the carry even when q is already full, so bright areas do not pile up an
        // error that would show later in the row.
        q += up & static_cast<uint32_t>(q < top);
        return q << destShift;
    }
};

// The plain conversion between 2-, 3- and 4-byte formats: table lookups per channel,
// with the dropped bits of narrowed color channels dithered when asked.
template <int SB, int DB, int DITHER>
void FastLoop(uint8_t* dest, ptrdiff_t destPitch, const uint8_t* src, ptrdiff_t sourcePitch, int destX, int destY,
              int w, int h, int mirror, const GeneralPlan& plan, bool sourceAlpha, uint32_t constant) {
    // dest and src already point at the first pixel of the rectangle. destX and destY serve only
    // to place the dither matrix, so this branch has no use for them.
    if (DITHER == DITHER_NONE) {
        // Every channel is a table lookup here (the caller checked the widths).
        const uint32_t *lr = plan.red.lut, *lg = plan.green.lut, *lb = plan.blue.lut, *la = plan.alpha.lut;
        // Masking after the shift keeps every index inside its table. For an absent channel the
        // mask is 0, so entry 0 is read. Alpha's values are taken here even if alpha was not
        // planned, but its table is then not read.
        const uint32_t mr = LowBits(plan.red.bits), mg = LowBits(plan.green.bits), mb = LowBits(plan.blue.bits),
                       ma = LowBits(plan.alpha.bits);
        const int sr = plan.red.shift, sg = plan.green.shift, sbl = plan.blue.shift, sa = plan.alpha.shift;
        for (int j = 0; j < h; j++) {
            const uint8_t* s = src + j * sourcePitch;
            uint8_t* d = dest + j * destPitch;
            // For a mirrored copy the source is still read left to right while the output starts
            // at the last pixel of the row and walks back, so column i lands at w - 1 - i.
            const ptrdiff_t step = mirror ? -DB : DB;
            uint8_t* o = mirror ? d + (w - 1) * DB : d;
            for (int i = 0; i < w; i++, s += SB, o += step) {
                const uint32_t p = LoadPixel(s, SB);
                uint32_t out = lr[(p >> sr) & mr] | lg[(p >> sg) & mg] | lb[(p >> sbl) & mb];
                // constant is the destination's full alpha, already shifted, when the destination
                // has alpha and the source has none; without destination alpha it is 0.
                out |= sourceAlpha ? la[(p >> sa) & ma] : constant;
                StorePixel(o, DB, out);
            }
        }
        return;
    }
    DitherChannel ch[3];
    const Channel* color[3] = {&plan.red, &plan.green, &plan.blue};
    for (int c = 0; c < 3; c++) ch[c].Plan(*color[c]);
    for (int j = 0; j < h; j++) {
        const uint8_t* s = src + j * sourcePitch;
        uint8_t* d = dest + j * destPitch;
        // The carry starts afresh on each row, so an error at the end of one row does not reach
        // the start of the next.
        uint32_t carry[3] = {0, 0, 0};
        // The matrix is anchored to destination coordinates rather than to the rectangle. Areas
        // converted in separate calls therefore join without a break in the pattern.
        const int row = (destY + j) & 3;
        for (int i = 0; i < w; i++, s += SB) {
            const uint32_t p = LoadPixel(s, SB);
            // Uses the destination column for the matrix as well as for the store, so mirroring
            // flips the picture but not the dither pattern. The carry, by contrast, follows the
            // source order.
            const int di = mirror ? w - 1 - i : i;
            const int col = (destX + di) & 3;
            uint32_t out = sourceAlpha ? plan.alpha.Fit(plan.alpha.Value(p)) : constant;
            out |= ch[0].Apply<DITHER>(p, row, col, &carry[0]);
            out |= ch[1].Apply<DITHER>(p, row, col, &carry[1]);
            out |= ch[2].Apply<DITHER>(p, row, col, &carry[2]);
            StorePixel(d + di * DB, DB, out);
        }
    }
}

template <int DITHER>
void FastDispatch(int sb, int db, uint8_t* dest, ptrdiff_t destPitch, const uint8_t* src, ptrdiff_t sourcePitch,
                  int destX, int destY, int w, int h, int mirror, const GeneralPlan& plan, bool sourceAlpha,
                  uint32_t constant) {
// Turns the run-time pixel sizes into template arguments, so that LoadPixel and StorePixel work
// with constant sizes inside the loop. The first matching pair returns. A size outside 2 to 4
// would match nothing and write nothing, which is why the caller checks the sizes first.
#define KR_FAST(S, D)                                                                                           \
    if (sb == S && db == D)                                                                                     \
        return FastLoop<S, D, DITHER>(dest, destPitch, src, sourcePitch, destX, destY, w, h, mirror, plan, \
                                      sourceAlpha, constant);
    KR_FAST(2, 2) KR_FAST(2, 3) KR_FAST(2, 4) KR_FAST(3, 2) KR_FAST(3, 3) KR_FAST(3, 4) KR_FAST(4, 2) KR_FAST(4, 3)
    KR_FAST(4, 4)
#undef KR_FAST
}

// 32-bit pixels with 8-bit red, green and blue at 16, 8 and 0, with 8-bit alpha at 24
// or none; 24-bit pixels of the same channels.
bool IsStandardRgb32(const ColorFormat* f) {
    // The exact masks matter: the kernels are given no source masks, so a format with swapped or
    // narrower channels has to be turned away here.
    return f->BytesPerPixel == 4 && f->BitsPerPixel == 32 && f->RedMask == 0xFF0000 && f->GreenMask == 0xFF00 &&
           f->BlueMask == 0xFF && (f->AlphaMask == 0xFF000000u || f->AlphaMask == 0) && !IsPerChannel(f) && !f->IsFloat;
}

bool IsStandardRgb24(const ColorFormat* f) {
    return f->BytesPerPixel == 3 && f->BitsPerPixel == 24 && f->RedMask == 0xFF0000 && f->GreenMask == 0xFF00 &&
           f->BlueMask == 0xFF && f->AlphaMask == 0 && !IsPerChannel(f) && !f->IsFloat;
}

// The vector kernels, for the conversions they cover: 32-bit to 16-bit pixels of up to 8
// bits per channel (with or without ordered dither), 32-bit to 32-bit alpha fix-ups and
// 24-bit to 32-bit pixels. The caller has ruled out every flag but dither; false leaves
// the work to the per-pixel loops.
bool ConvertWithKernels(uint8_t* dest, ptrdiff_t destPitch, const ColorFormat* df, const uint8_t* src,
                        ptrdiff_t sourcePitch, const ColorFormat* sf, int destX, int destY, int w, int h, int dither) {
    // A kernel pointer may be null, so each use tests its own. A null one makes the function go on
    // to the next test and in the end return false, before any pixel is written.
    const PixelKernels& k = ActivePixelKernels();
    if (IsStandardRgb32(sf) && df->BytesPerPixel == 2 && k.pack32To16 &&
        (dither == DITHER_NONE || dither == DITHER_ORDERED) && df->RedBits <= 8 && df->GreenBits <= 8 &&
        df->BlueBits <= 8 && df->AlphaBits <= 8 && !IsPerChannel(df) && !df->IsFloat) {
        Pack16Plan plan;
        // Clears the whole plan first, so that fields not set below hold zero.
        std::memset(&plan, 0, sizeof plan);
        const int bits[3] = {df->RedBits, df->GreenBits, df->BlueBits};
        const int shifts[3] = {df->RedShift, df->GreenShift, df->BlueShift};
        for (int c = 0; c < 3; c++) {
            plan.keep[c] = bits[c];
            plan.destShift[c] = shifts[c];
            const int drop = 8 - bits[c];
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++) {
                    const uint32_t m = kOrderedMatrix[y][x];
                    // The same scaling as in DitherChannel::Plan, with a source width of 8. The
                    // largest drop is 8, giving at most 15 << 4 = 240, which fits 16 bits. For
                    // green in a 5-6-5 format drop is 2, and m >> 2 gives 0 to 3.
                    plan.threshold[c][y][x] =
                        static_cast<uint16_t>(drop >= 4 ? m << (drop - 4) : (drop > 0 ? m >> (4 - drop) : 0));
                }
        }
        plan.alphaBits = df->AlphaBits;
        plan.alphaShift = df->AlphaShift;
        plan.sourceAlpha = sf->AlphaBits != 0;
        plan.dither = dither;
        k.pack32To16(dest, destPitch, src, sourcePitch, w, h, destX, destY, plan);
        return true;
    }
    // Narrowing nothing, these ignore dither.
    if (IsStandardRgb32(sf) && IsStandardRgb32(df) && k.mask32) {
        const bool destAlpha = df->AlphaBits != 0, sourceAlpha = sf->AlphaBits != 0;
        // The first mask says which source bits stay, the second which are set. ARGB to ARGB keeps
        // all 32 bits; the other pairs clear the top byte, and a destination with alpha fed from a
        // source without it gets 255 there.
        k.mask32(dest, destPitch, src, sourcePitch, w, h, destAlpha && sourceAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu,
                 destAlpha && !sourceAlpha ? 0xFF000000u : 0);
        return true;
    }
    if (IsStandardRgb24(sf) && IsStandardRgb32(df) && k.rgb24To32) {
        k.rgb24To32(dest, destPitch, src, sourcePitch, w, h, df->AlphaBits ? 0xFF000000u : 0);
        return true;
    }
    return false;
}

int GeneralInteger(uint8_t* dest, ptrdiff_t destPitch, const ColorFormat* df, const uint8_t* src,
                   ptrdiff_t sourcePitch, const ColorFormat* sf, const uint8_t* alphaSrc, ptrdiff_t alphaPitch,
                   const ColorFormat* af, int destX, int destY, int w, int h, int mirror, int useTransparent,
                   uint32_t transparentColor, int dither, int alphaOnly, int redToAlpha, int skipTransparent) {
    const int sb = sf->BytesPerPixel, db = df->BytesPerPixel;
    // LoadPixel and StorePixel handle pixels of 1 to 4 bytes, so other sizes are refused before
    // anything is written.
    if (sb < 1 || sb > 4 || db < 1 || db > 4) return -1;
    const bool destPalette = IsIndexed(df);
    const bool sourcePalette = IsIndexed(sf);

    uint32_t palette[256];
    // Expands the palette once into 0xAARRGGBB values. After this an indexed pixel goes through
    // the same masks and shifts as a direct one.
    if (sourcePalette)
        for (int i = 0; i < 256; i++) palette[i] = PaletteEntryValue(sf->Palette[i]);
    uint32_t alphaPalette[256];
    const int ab = alphaSrc ? af->BytesPerPixel : 0;
    // An alpha source whose pixels cannot be loaded is ignored rather than treated as an error;
    // alpha then comes from the next choice in the list further down.
    if (alphaSrc && (ab < 1 || ab > 4)) alphaSrc = nullptr;
    const bool alphaPaletteUsed = alphaSrc && IsIndexed(af);
    if (alphaPaletteUsed)
        for (int i = 0; i < 256; i++) alphaPalette[i] = PaletteEntryValue(af->Palette[i]);

    // A palette destination takes 8-bit channels and picks the nearest entry.
    const int dRb = destPalette ? 8 : df->RedBits, dGb = destPalette ? 8 : df->GreenBits;
    const int dBb = destPalette ? 8 : df->BlueBits, dAb = destPalette ? 8 : df->AlphaBits;
    // The four tables of 1024 entries take about 16 KB of stack, which lets the conversion run
    // without allocating.
    GeneralPlan planStorage;
    GeneralPlan* plan = &planStorage;
    plan->red.Plan(sf->RedMask, sf->RedShift, sf->RedBits, dRb, destPalette ? 16 : df->RedShift);
    plan->green.Plan(sf->GreenMask, sf->GreenShift, sf->GreenBits, dGb, destPalette ? 8 : df->GreenShift);
    plan->blue.Plan(sf->BlueMask, sf->BlueShift, sf->BlueBits, dBb, destPalette ? 0 : df->BlueShift);
    const Channel* color[3] = {&plan->red, &plan->green, &plan->blue};

    const bool destAlpha = dAb != 0 && (destPalette ? df->AlphaBits != 0 : true);
    const int dAs = destPalette ? 24 : df->AlphaShift;
    // The largest value at the destination's alpha width: 255 for 8 bits, 1 for a single alpha
    // bit, and 0 when there is none.
    const uint32_t fullAlpha = LowBits(dAb);
    const bool sourceAlpha = sf->AlphaBits != 0;
    const uint32_t rgbMask = sf->RedMask | sf->GreenMask | sf->BlueMask;
    // transparentColor is 0x00RRGGBB here. Palette values already have that form, while for a
    // direct format the color is first encoded as a source pixel: 0xFF00FF becomes 0xF81F in
    // 5-6-5. Masking with rgbMask on both sides of the later comparison leaves alpha and pad bits
    // out of the match.
    const uint32_t key = sourcePalette ? (transparentColor & rgbMask)
                                 : (EncodeColor(sf, (transparentColor >> 16) & 0xFF, (transparentColor >> 8) & 0xFF,
                                                transparentColor & 0xFF, 0) &
                                    rgbMask);
    // Skipping has no effect on a mirrored copy; ConvertPixels keeps the same rule in its
    // same-layout path.
    const bool skip = skipTransparent && !mirror;
    const bool doDither = dither == DITHER_ORDERED || dither == DITHER_CARRY;

    // The fast path covers direct pixels of 2 to 4 bytes whose alpha is copied, constant or
    // absent. Whatever needs a decision per pixel, such as a color key, a separate alpha source or
    // red as alpha, has to stay out, because FastLoop and the kernels are not told about it. The
    // limit of 10 alpha bits guarantees that alpha has a table too.
    if (!sourcePalette && !destPalette && sb >= 2 && db >= 2 && !(alphaSrc && !sourceAlpha && destAlpha) &&
        !(useTransparent && !sourceAlpha && destAlpha) && !redToAlpha && !alphaOnly && !skip &&
        plan->red.table && plan->green.table && plan->blue.table && sf->AlphaBits <= 10) {
        // The kernels have no mirror argument, so mirrored copies go to the templates.
        if (!mirror && ConvertWithKernels(dest, destPitch, df, src, sourcePitch, sf, destX, destY, w, h, dither))
            return 0;
        const bool alphaFromSource = destAlpha && sourceAlpha;
        if (alphaFromSource) plan->alpha.Plan(sf->AlphaMask, sf->AlphaShift, sf->AlphaBits, dAb, dAs);
        const uint32_t constant = destAlpha && !sourceAlpha ? fullAlpha << dAs : 0;
        if (dither == DITHER_ORDERED)
            FastDispatch<DITHER_ORDERED>(sb, db, dest, destPitch, src, sourcePitch, destX, destY, w, h, mirror, *plan,
                                         alphaFromSource, constant);
        else if (dither == DITHER_CARRY)
            FastDispatch<DITHER_CARRY>(sb, db, dest, destPitch, src, sourcePitch, destX, destY, w, h, mirror, *plan,
                                       alphaFromSource, constant);
        else
            FastDispatch<DITHER_NONE>(sb, db, dest, destPitch, src, sourcePitch, destX, destY, w, h, mirror, *plan,
                                      alphaFromSource, constant);
        return 0;
    }

    // Remembers the last color looked up for a palette destination, so a run of equal pixels costs
    // one search. The channel values are never negative, so -1 forces a search for the first
    // pixel.
    int lastR = -1, lastG = -1, lastB = -1;
    uint32_t lastIndex = 0;
    for (int j = 0; j < h; j++) {
        const uint8_t* s = src + j * sourcePitch;
        const uint8_t* a = alphaSrc ? alphaSrc + j * alphaPitch : nullptr;
        uint8_t* d = dest + j * destPitch;
        uint32_t carry[3] = {0, 0, 0};
        for (int i = 0; i < w; i++) {
            uint32_t p = sourcePalette ? palette[s[i]] : LoadPixel(s + i * sb, sb);
            // Leaves the destination pixel as it was. In carry mode the skipped pixel adds nothing
            // to the carry.
            if (skip && (p & rgbMask) == key) continue;
            const int di = mirror ? w - 1 - i : i;
            uint32_t out = 0;
            uint32_t cv[3];  // destination-width values (for a palette destination)
            if (!alphaOnly) {
                for (int c = 0; c < 3; c++) {
                    const Channel& ch = *color[c];
                    uint32_t v = ch.Value(p);
                    // Must round exactly as DitherChannel::Apply does, with the same thresholds
                    // and the same carry rule, so that a picture looks alike whether or not an
                    // extra flag keeps it off the fast path.
                    if (doDither && ch.bits > ch.destBits && ch.destBits > 0) {
                        int drop = ch.bits - ch.destBits;
                        uint32_t dropped = v & LowBits(drop);
                        uint32_t q = v >> drop;
                        bool up;
                        if (dither == DITHER_ORDERED) {
                            uint32_t m = kOrderedMatrix[(destY + j) & 3][(destX + di) & 3];
                            uint32_t threshold = drop >= 4 ? m << (drop - 4) : m >> (4 - drop);
                            up = dropped > threshold;
                        } else {
                            carry[c] += dropped;
                            up = carry[c] >= (1u << drop);
                            if (up) carry[c] -= 1u << drop;
                        }
                        if (up && q < LowBits(ch.destBits)) q++;
                        cv[c] = q;
                        out |= q << ch.destShift;
                    } else {
                        uint32_t f = ch.Fit(v);
                        cv[c] = f >> ch.destShift;
                        out |= f;
                    }
                }
            } else {
                // With alphaOnly the color bits of the stored pixel become 0; the old destination
                // color is not kept.
                cv[0] = cv[1] = cv[2] = 0;
            }
            uint32_t alpha = 0;
            // The first source of alpha that applies wins: red as alpha, then the separate alpha
            // image if the source has no alpha of its own, then the source's alpha, then the color
            // key (0 on a match, full otherwise), and last full alpha.
            if (destAlpha) {
                if (redToAlpha) {
                    alpha = FitChannel(plan->red.Value(p), sf->RedBits, dAb);
                } else if (a && !sourceAlpha) {
                    uint32_t q = alphaPaletteUsed ? alphaPalette[a[i]] : LoadPixel(a + i * ab, ab);
                    alpha = FitChannel(ChannelOf(q, af->RedMask, af->RedShift, af->RedBits), af->RedBits, dAb);
                } else if (sourceAlpha) {
                    alpha = FitChannel(ChannelOf(p, sf->AlphaMask, sf->AlphaShift, sf->AlphaBits), sf->AlphaBits, dAb);
                } else if (useTransparent) {
                    alpha = (p & rgbMask) == key ? 0 : fullAlpha;
                } else {
                    alpha = fullAlpha;
                }
                out |= alpha << dAs;
            }
            if (destPalette) {
                if (static_cast<int>(cv[0]) != lastR || static_cast<int>(cv[1]) != lastG ||
                    static_cast<int>(cv[2]) != lastB) {
                    lastR = static_cast<int>(cv[0]);
                    lastG = static_cast<int>(cv[1]);
                    lastB = static_cast<int>(cv[2]);
                    lastIndex = EncodeColor(df, lastR, lastG, lastB, static_cast<int>(alpha));
                }
                d[di] = static_cast<uint8_t>(lastIndex);
            } else {
                StorePixel(d + di * db, db, out);
            }
        }
    }
    return 0;
}

// Channels of a pixel as floats in 0-1 (R, G, B, A); absent alpha reads as 1.
void ReadFloatPixel(const ColorFormat* f, const uint8_t* p, float out[4]) {
    if (IsPerChannel(f)) {
        ReadChannels(f, p, out);
        return;
    }
    uint32_t v = IsIndexed(f) ? PaletteEntryValue(f->Palette[p[0]]) : LoadPixel(p, f->BytesPerPixel);
    auto ch = [v](uint32_t mask, int shift, int bits, float absent) {
        // The test of bits also avoids dividing by LowBits(0), which is 0. A missing color channel
        // reads as 0 and a missing alpha as 1, so pixels without alpha come out opaque.
        return bits ? static_cast<float>(ChannelOf(v, mask, shift, bits)) / static_cast<float>(LowBits(bits)) : absent;
    };
    out[0] = ch(f->RedMask, f->RedShift, f->RedBits, 0.0f);
    out[1] = ch(f->GreenMask, f->GreenShift, f->GreenBits, 0.0f);
    out[2] = ch(f->BlueMask, f->BlueShift, f->BlueBits, 0.0f);
    out[3] = ch(f->AlphaMask, f->AlphaShift, f->AlphaBits, 1.0f);
}

// Rounds to the nearest step and clamps: 0.5 at 5 bits is 0.5 * 31 + 0.5 = 16. The work is done in
// double because float cannot hold the top value of the widest channels exactly.
uint32_t FloatToChannel(float v, int bits) {
    if (bits == 0) return 0;
    double top = static_cast<double>(LowBits(bits));
    double s = static_cast<double>(v) * top + 0.5;
    // Written as a negated comparison so that NaN, which fails every comparison, also ends up as 0
    // instead of reaching the cast.
    if (!(s > 0.0)) return 0;
    if (s >= top) return LowBits(bits);
    return static_cast<uint32_t>(s);
}

void WriteFloatPixel(const ColorFormat* f, uint8_t* p, const float in[4]) {
    if (IsPerChannel(f)) {
        WriteChannels(f, p, in);
        return;
    }
    if (IsIndexed(f)) {
        // The float color is rounded to 8 bits per channel first, because EncodeColor searches the
        // palette with 8-bit colors.
        p[0] = static_cast<uint8_t>(EncodeColor(f, To8Bit(in[0]), To8Bit(in[1]), To8Bit(in[2]), To8Bit(in[3])));
        return;
    }
    uint32_t out = (FloatToChannel(in[0], f->RedBits) << f->RedShift) |
                   (FloatToChannel(in[1], f->GreenBits) << f->GreenShift) |
                   (FloatToChannel(in[2], f->BlueBits) << f->BlueShift);
    if (f->AlphaBits) out |= FloatToChannel(in[3], f->AlphaBits) << f->AlphaShift;
    StorePixel(p, f->BytesPerPixel, out);
}

int GeneralFloat(uint8_t* dest, ptrdiff_t destPitch, const ColorFormat* df, const uint8_t* src, ptrdiff_t sourcePitch,
                 const ColorFormat* sf, int w, int h, int mirror, int alphaOnly, int redToAlpha) {
    const int sb = sf->BytesPerPixel, db = df->BytesPerPixel;
    // Sixteen bytes is the largest per-channel pixel, four channels of 32 bits. Every check stands
    // before the loop, so a refused pair leaves the destination untouched.
    if (sb < 1 || sb > 16 || db < 1 || db > 16) return -1;
    if (IsPerChannel(sf) && (sf->ChannelCount > 4 || (sf->ChannelBits != 8 && sf->ChannelBits != 16 && sf->ChannelBits != 32)))
        return -1;
    if (IsPerChannel(df) && (df->ChannelCount > 4 || (df->ChannelBits != 8 && df->ChannelBits != 16 && df->ChannelBits != 32)))
        return -1;
    // Mask formats go through LoadPixel and StorePixel, which stop at 4 bytes.
    if (!IsPerChannel(sf) && sb > 4) return -1;
    if (!IsPerChannel(df) && db > 4) return -1;
    for (int j = 0; j < h; j++) {
        const uint8_t* s = src + j * sourcePitch;
        uint8_t* d = dest + j * destPitch;
        for (int i = 0; i < w; i++) {
            float c[4];
            ReadFloatPixel(sf, s + i * sb, c);
            // Red must be taken over before alphaOnly clears it in the next line; the other way
            // round, alpha would come out as 0.
            if (redToAlpha) c[3] = c[0];
            if (alphaOnly) c[0] = c[1] = c[2] = 0.0f;
            WriteFloatPixel(df, d + (mirror ? w - 1 - i : i) * db, c);
        }
    }
    return 0;
}

void CopyRows(uint8_t* d, ptrdiff_t dp, const uint8_t* s, ptrdiff_t sp, int w, int h, int bytes, int mirror) {
    for (int j = 0; j < h; j++, d += dp, s += sp) {
        if (!mirror) {
            // memmove lets the source and destination of one row overlap, as when pixels are
            // shifted sideways within an image.
            std::memmove(d, s, static_cast<size_t>(w) * bytes);
            continue;
        }
        for (int i = 0; i < w; i++) std::memcpy(d + (w - 1 - i) * bytes, s + i * bytes, bytes);
    }
}

}  // namespace

int ConvertPixels(void* dest, int destPitch, const ColorFormat* destFormat, const void* source, int sourcePitch,
                  const ColorFormat* sourceFormat, const void* alphaSource, int alphaPitch,
                  const ColorFormat* alphaFormat, int destX, int destY, const RectI* sourceRect, int mirror,
                  int useTransparent, uint32_t transparentColor, int dither, int alphaOnly, int redToAlpha,
                  int skipTransparent, int remapPalette) {
    // An empty or inverted rectangle is an error here. Callers that clip, such as BlitImage, must
    // catch the empty case themselves if they want it to succeed.
    if (!sourceRect || sourceRect->right <= sourceRect->left || sourceRect->bottom <= sourceRect->top) return -1;
    if (!dest || !source || !destFormat || !sourceFormat) return -1;
    const ColorFormat* df = destFormat;
    const ColorFormat* sf = sourceFormat;
    // Compressed blocks cannot be addressed pixel by pixel, so callers decode them before they
    // come here.
    if (df->Kind != COLOR_KIND_PLAIN || sf->Kind != COLOR_KIND_PLAIN) return -1;
    if (alphaSource && (!alphaFormat || alphaFormat->Kind != COLOR_KIND_PLAIN || IsPerChannel(alphaFormat)))
        alphaSource = nullptr;

    const int w = sourceRect->right - sourceRect->left;
    const int h = sourceRect->bottom - sourceRect->top;
    const int sb = sf->BytesPerPixel, db = df->BytesPerPixel;
    // The offsets are computed in ptrdiff_t, because row times pitch can pass the range of int on
    // a large image.
    const auto* s = static_cast<const uint8_t*>(source) + static_cast<ptrdiff_t>(sourceRect->top) * sourcePitch +
                    static_cast<ptrdiff_t>(sourceRect->left) * sb;
    auto* d = static_cast<uint8_t*>(dest) + static_cast<ptrdiff_t>(destY) * destPitch +
              static_cast<ptrdiff_t>(destX) * db;
    const uint8_t* a = nullptr;
    if (alphaSource)
        a = static_cast<const uint8_t*>(alphaSource) + static_cast<ptrdiff_t>(sourceRect->top) * alphaPitch +
            static_cast<ptrdiff_t>(sourceRect->left) * alphaFormat->BytesPerPixel;

    // Float or per-channel pixels on either side leave the integer paths here. Neither the row
    // copy nor GeneralFloat receives the dither, color key, skip or alpha source arguments, so
    // these have no effect on such pairs.
    if (IsPerChannel(df) || IsPerChannel(sf) || df->IsFloat || sf->IsFloat) {
        if (SameLayout(df, sf) && !alphaOnly && !redToAlpha) {
            CopyRows(d, destPitch, s, sourcePitch, w, h, db, mirror);
            return 0;
        }
        return GeneralFloat(d, destPitch, df, s, sourcePitch, sf, w, h, mirror, alphaOnly, redToAlpha);
    }

    const bool sourceIndexed = IsIndexed(sf), destIndexed = IsIndexed(df);
    // Equal palettes need no remapping, since the indices mean the same on both sides; such a copy
    // goes on to CopyIndices below and returns the highest index, while this path returns 0.
    if (remapPalette && sourceIndexed && destIndexed && !mirror &&
        std::memcmp(df->Palette, sf->Palette, sizeof df->Palette) != 0) {
        // Searches the nearest entry once per palette color instead of once per pixel; the pixel
        // loop is then a plain lookup.
        uint8_t map[256];
        for (int i = 0; i < 256; i++) {
            const PaletteEntry& e = sf->Palette[i];
            map[i] = static_cast<uint8_t>(EncodeColor(df, e.Red, e.Green, e.Blue, 0));
        }
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) d[j * destPitch + i] = map[s[j * sourcePitch + i]];
        return 0;
    }
    // Direct pixels going to a palette are widened or narrowed to 8 bits per channel and matched
    // to the nearest entry without dithering. Mirrored copies and red as alpha are left to
    // GeneralInteger.
    if (destIndexed && !sourceIndexed && sb >= 1 && sb <= 4 && !redToAlpha && !mirror) {
        int lastR = -1, lastG = -1, lastB = -1;
        uint8_t index = 0;
        for (int j = 0; j < h; j++) {
            for (int i = 0; i < w; i++) {
                uint32_t p = LoadPixel(s + j * sourcePitch + i * sb, sb);
                int r = static_cast<int>(FitChannel(ChannelOf(p, sf->RedMask, sf->RedShift, sf->RedBits), sf->RedBits, 8));
                int g = static_cast<int>(FitChannel(ChannelOf(p, sf->GreenMask, sf->GreenShift, sf->GreenBits), sf->GreenBits, 8));
                int b = static_cast<int>(FitChannel(ChannelOf(p, sf->BlueMask, sf->BlueShift, sf->BlueBits), sf->BlueBits, 8));
                // Neighbouring pixels often share a color, so the palette search is repeated only
                // when the color changes. The starting values of -1 match no real color.
                if (r != lastR || g != lastG || b != lastB) {
                    lastR = r;
                    lastG = g;
                    lastB = b;
                    index = static_cast<uint8_t>(EncodeColor(df, r, g, b, 0));
                }
                d[j * destPitch + i] = index;
            }
        }
        return 0;
    }
    if (destIndexed && !alphaOnly && !skipTransparent && !redToAlpha && !mirror) {
        // A direct source gets this far only if its pixels are not 1 to 4 bytes wide, as the path
        // above takes the rest.
        if (!sourceIndexed) return -1;
        return CopyIndices(d, destPitch, s, sourcePitch, w, h);
    }
    if (SameLayout(df, sf) && !useTransparent && !alphaSource && !alphaOnly && !redToAlpha) {
        // Without skipping, equal layouts need no look at the pixels at all. A mirrored copy
        // ignores skipTransparent, as it does in GeneralInteger.
        if (!skipTransparent || mirror) {
            CopyRows(d, destPitch, s, sourcePitch, w, h, db, mirror);
            return 0;
        }
        // The key is compared as a raw pixel code, cut to the pixel's width, and not encoded from
        // a color as in GeneralInteger. All bits take part, alpha included.
        const uint32_t key = transparentColor & LowBits(sf->BitsPerPixel);
        for (int j = 0; j < h; j++) {
            const uint8_t* sr = s + j * sourcePitch;
            uint8_t* dr = d + j * destPitch;
            for (int i = 0; i < w; i++) {
                uint32_t p = LoadPixel(sr + i * sb, sb);
                if (p != key) StorePixel(dr + i * db, db, p);
            }
        }
        return 0;
    }
    return GeneralInteger(d, destPitch, df, s, sourcePitch, sf, a, alphaPitch, alphaFormat, destX, destY, w, h,
                          mirror, useTransparent, transparentColor, dither, alphaOnly, redToAlpha, skipTransparent);
}

int BlitImage(int sourceX, int sourceY, int width, int height, int destX, int destY, PixelImage* source,
              PixelImage* dest) {
    // Decoding replaces the image's own pixels, so a compressed image passed in is ARGB8
    // afterwards, even when clipping then leaves nothing to copy.
    if (source->Format.Kind != COLOR_KIND_PLAIN && DecompressToArgb8(source) != 0) return -1;
    if (dest->Format.Kind != COLOR_KIND_PLAIN && DecompressToArgb8(dest) != 0) return -1;
    // 64-bit values keep the clipping sums from overflowing when a caller passes extreme positions
    // or sizes.
    int64_t sx = sourceX, sy = sourceY, w = width, h = height, dx = destX, dy = destY;
    // Cutting columns off the left of one image moves the start in the other by the same amount:
    // sourceX -3, width 10 and destX 5 become source 0, width 7, dest 8. The destination is
    // clipped after the source, since this step can change dx; its own correction can only raise
    // sx, so sx stays at 0 or above.
    if (sx < 0) { dx -= sx; w += sx; sx = 0; }
    if (sy < 0) { dy -= sy; h += sy; sy = 0; }
    if (dx < 0) { sx -= dx; w += dx; dx = 0; }
    if (dy < 0) { sy -= dy; h += dy; dy = 0; }
    if (w > source->Width - sx) w = source->Width - sx;
    if (h > source->Height - sy) h = source->Height - sy;
    if (w > dest->Width - dx) w = dest->Width - dx;
    if (h > dest->Height - dy) h = dest->Height - dy;
    // A copy that lies wholly outside either image is a success that does nothing.
    if (w <= 0 || h <= 0 || !source->Pixels || !dest->Pixels) return 0;
    RectI r{static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(sx + w), static_cast<int>(sy + h)};
    int result = ConvertPixels(dest->Pixels, dest->Pitch, &dest->Format, source->Pixels, source->Pitch,
                               &source->Format, nullptr, 0, nullptr, static_cast<int>(dx), static_cast<int>(dy), &r,
                               0, 0, 0, 0, 0, 0, 0, 1);
    // An 8-bit copy returns the highest index, so positive results are reduced to 0.
    return result < 0 ? -1 : 0;
}

int BlitWholeImage(int destX, int destY, PixelImage* source, PixelImage* dest) {
    return BlitImage(0, 0, source->Width, source->Height, destX, destY, source, dest);
}

int ScaleBlitImage(int sx1, int sy1, int sx2, int sy2, PixelImage* source, int dx1, int dy1, int dx2, int dy2,
                   PixelImage* dest, int bilinear) {
    // Unlike BlitImage, scaling does not clip. Both rectangles must lie inside their images,
    // because clipping one would change the scale. The checks come before any decoding, so a
    // refused call leaves both images as they were.
    if (sx1 < 0 || sy1 < 0 || sx1 >= sx2 || sy1 >= sy2 || sx2 > source->Width || sy2 > source->Height) return -1;
    if (dx1 < 0 || dy1 < 0 || dx1 >= dx2 || dy1 >= dy2 || dx2 > dest->Width || dy2 > dest->Height) return -1;
    if (!source->Pixels || !dest->Pixels) return -1;
    const int sw = sx2 - sx1, sh = sy2 - sy1, dw = dx2 - dx1, dh = dy2 - dy1;
    // At equal size the blit converts whole rows and skips the per-pixel calls below.
    if (sw == dw && sh == dh) return BlitImage(sx1, sy1, sw, sh, dx1, dy1, source, dest);
    if (source->Format.Kind != COLOR_KIND_PLAIN && DecompressToArgb8(source) != 0) return -1;
    if (dest->Format.Kind != COLOR_KIND_PLAIN && DecompressToArgb8(dest) != 0) return -1;
    // Source steps in 16.16 fixed point, rounded down. Two pixels scaled to three give 131072 / 3
    // = 43690, so the positions 0, 43690 and 87380 pick the columns 0, 0 and 1. Rounding down also
    // keeps the last position below sx2.
    const int64_t stepX = (static_cast<int64_t>(sw) << 16) / dw;
    const int64_t stepY = (static_cast<int64_t>(sh) << 16) / dh;
    for (int j = 0; j < dh; j++) {
        const int64_t py = (static_cast<int64_t>(sy1) << 16) + j * stepY;
        const int y = static_cast<int>(py >> 16);
        for (int i = 0; i < dw; i++) {
            const int64_t px = (static_cast<int64_t>(sx1) << 16) + i * stepX;
            const int x = static_cast<int>(px >> 16);
            int c[4] = {0, 0, 0, 0};
            if (!bilinear) {
                GetImagePixel(source, x, y, &c[0], &c[1], &c[2], &c[3]);
            } else {
                // Neighbours past the last column or row repeat it. The weights sum to
                // exactly 65536, so a flat area keeps its value.
                const uint64_t fx = static_cast<uint64_t>(px & 0xFFFF), fy = static_cast<uint64_t>(py & 0xFFFF);
                const int x1 = x + 1 < source->Width ? x + 1 : x, y1 = y + 1 < source->Height ? y + 1 : y;
                const uint64_t w10 = (fx * (65536 - fy)) >> 16, w01 = ((65536 - fx) * fy) >> 16, w11 = (fx * fy) >> 16;
                // Taking w00 as the remainder absorbs the rounding of the other three. Halfway in
                // both directions fx and fy are 32768 and all four weights are 16384.
                const uint64_t w00 = 65536 - w10 - w01 - w11;
                int n[4][4];
                GetImagePixel(source, x, y, &n[0][0], &n[0][1], &n[0][2], &n[0][3]);
                GetImagePixel(source, x1, y, &n[1][0], &n[1][1], &n[1][2], &n[1][3]);
                GetImagePixel(source, x, y1, &n[2][0], &n[2][1], &n[2][2], &n[2][3]);
                GetImagePixel(source, x1, y1, &n[3][0], &n[3][1], &n[3][2], &n[3][3]);
                for (int k = 0; k < 4; k++)
                    c[k] = static_cast<int>((n[0][k] * w00 + n[1][k] * w10 + n[2][k] * w01 + n[3][k] * w11) >> 16);
            }
            SetImagePixel(dest, dx1 + i, dy1 + j, c[0], c[1], c[2], c[3]);
        }
    }
    return 0;
}

int ConvertImageToArgb8(PixelImage* image) {
    if (!image->Pixels) return -1;
    if (image->Format.Kind != COLOR_KIND_PLAIN) return DecompressToArgb8(image);
    if (IsArgb8Format(&image->Format)) return 0;
    // A view's pixels are its source's: they can be neither replaced nor rewritten as
    // ARGB8 under the source's format.
    if (IsSubImageView(image)) return -1;
    PixelImage out;
    int faces;
    int64_t faceBytes;
    // The faces are converted into a separate block, so a failure here or in the loop leaves the
    // original image as it was.
    if (CreateArgb8FaceStack(image, &out, &faces, &faceBytes) != 0) return -1;
    for (int f = 0; f < faces; f++) {
        RectI r{0, 0, image->Width, image->Height};
        // Faces lie image->Height rows apart in the new block but faceBytes apart in the source,
        // where a face may also hold further mip levels. Each conversion covers the image's own
        // size, so those further levels are left behind.
        if (ConvertPixels(out.Pixels + static_cast<ptrdiff_t>(f) * image->Height * out.Pitch, out.Pitch, &out.Format,
                          image->Pixels + f * faceBytes, image->Pitch, &image->Format, nullptr, 0, nullptr, 0, 0, &r,
                          0, 0, 0, 0, 0, 0, 0, 0) < 0) {
            ReleasePixelImage(&out);
            return -1;
        }
    }
    // The new image was created as one tall stack of faces. Its height goes back to that of a
    // single face, and CubeFaces records that more follow.
    out.Height = image->Height;
    out.CubeFaces = image->CubeFaces == 6 ? 6 : 0;
    // The old pixels must be freed before the record is overwritten, as the record holds the
    // pointer to them.
    ReleasePixelImage(image);
    *image = out;
    return 0;
}

int PremultiplyAlpha(PixelImage* image) {
    if (!image->Pixels) return 0;
    // Without alpha there is nothing to multiply, and the image keeps its format.
    if (image->Format.AlphaBits == 0) return 0;
    if (ConvertImageToArgb8(image) != 0) return -1;
    auto premultiply = [](uint8_t* p, int64_t pixels) {
        if (const auto kernel = ActivePixelKernels().premultiply) {
            kernel(p, static_cast<size_t>(pixels));
            return;
        }
        // Rounds down: 200 at alpha 128 gives 25600 / 255 = 100, and alpha 255 leaves a color
        // unchanged. The alpha byte stays as it is, so a second call on the same image would
        // darken it again.
        for (int64_t i = 0; i < pixels; i++, p += 4) {
            const unsigned a = p[3];
            p[0] = static_cast<uint8_t>(p[0] * a / 255);
            p[1] = static_cast<uint8_t>(p[1] * a / 255);
            p[2] = static_cast<uint8_t>(p[2] * a / 255);
        }
    };
    // ARGB8 rows have no padding at the normal pitch of 4 bytes per pixel, so the whole block can
    // be handled as one run of pixels.
    if (image->MipLevels > 1 || image->CubeFaces == 6) {
        // Levels and faces lie packed one after another in the image's own block.
        premultiply(image->Pixels, AllFacesDataSize(image) / 4);
    } else {
        // Row by row, so that a view never touches pixels outside itself.
        for (int y = 0; y < image->Height; y++)
            premultiply(image->Pixels + static_cast<ptrdiff_t>(y) * image->Pitch, image->Width);
    }
    return 0;
}

int HalfScaleBlit(const ColorFormat* format, void* dest, int destPitch, const void* source, int sourcePitch,
                  int destX, int destY, int sourceX, int sourceY, int width, int height) {
    if (width <= 0 || height <= 0) return -1;
    // An odd side greater than 1 is refused, since its last column or row would have no partner.
    if ((width & 1 && width != 1) || (height & 1 && height != 1)) return -1;
    const int bits = format->BitsPerPixel;
    if ((bits != 16 && bits != 32) || format->ChannelCount != 0 || format->Kind != COLOR_KIND_PLAIN) return -1;
    const int bytes = bits / 8;
    // A side of 1 has a step of 0, so the second sample on that axis falls on the same pixel and
    // nothing outside the area is read.
    const int stepX = width == 1 ? 0 : 1, stepY = height == 1 ? 0 : 1;
    const int dw = width == 1 ? 1 : width / 2, dh = height == 1 ? 1 : height / 2;
    const int samples = (stepX + 1) * (stepY + 1);
    const uint32_t masks[4] = {format->RedMask, format->GreenMask, format->BlueMask, format->AlphaMask};
    const int shifts[4] = {format->RedShift, format->GreenShift, format->BlueShift, format->AlphaShift};
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(dest);
    for (int j = 0; j < dh; j++) {
        for (int i = 0; i < dw; i++) {
            const int x = sourceX + i * (stepX + 1), y = sourceY + j * (stepY + 1);
            uint32_t px[4];
            px[0] = LoadPixel(s + static_cast<ptrdiff_t>(y) * sourcePitch + x * bytes, bytes);
            px[1] = LoadPixel(s + static_cast<ptrdiff_t>(y) * sourcePitch + (x + stepX) * bytes, bytes);
            px[2] = LoadPixel(s + static_cast<ptrdiff_t>(y + stepY) * sourcePitch + x * bytes, bytes);
            px[3] = LoadPixel(s + static_cast<ptrdiff_t>(y + stepY) * sourcePitch + (x + stepX) * bytes, bytes);
            uint32_t out = 0;
            for (int c = 0; c < 4; c++) {
                if (!masks[c]) continue;
                uint64_t sum = 0;
                // With two samples one of the steps is 0, so px[3] is the other pixel of the pair
                // whether the area is a row or a column. Averages round down: 10, 11, 12 and 13
                // give 46 / 4 = 11. The sums are 64 bits wide so that very wide channels cannot
                // overflow.
                if (samples == 1)
                    sum = (px[0] & masks[c]) >> shifts[c];
                else if (samples == 2)
                    sum = (static_cast<uint64_t>((px[0] & masks[c]) >> shifts[c]) + ((px[3] & masks[c]) >> shifts[c])) / 2;
                else
                    sum = (static_cast<uint64_t>((px[0] & masks[c]) >> shifts[c]) + ((px[1] & masks[c]) >> shifts[c]) +
                           ((px[2] & masks[c]) >> shifts[c]) + ((px[3] & masks[c]) >> shifts[c])) /
                          4;
                out |= static_cast<uint32_t>(sum) << shifts[c];
            }
            StorePixel(d + static_cast<ptrdiff_t>(destY + j) * destPitch + (destX + i) * bytes, bytes, out);
        }
    }
    return 0;
}

float HalfToFloat(uint16_t bits) {
    uint32_t sign = static_cast<uint32_t>(bits & 0x8000) << 16;
    uint32_t exponent = (bits >> 10) & 0x1F;
    uint32_t mantissa = bits & 0x3FF;
    uint32_t out;
    if (exponent == 0x1F) {
        out = sign | 0x7F800000u | (mantissa << 13);  // infinity, NaN
    } else if (exponent != 0) {
        // Moves exponent and mantissa to their float positions and adds 112 to the exponent, the
        // difference between the biases 127 and 15. For 1.0, 0x3C00 << 13 is 0x07800000, and
        // adding 0x38000000 gives 0x3F800000.
        out = sign | ((static_cast<uint32_t>(bits & 0x7FFF) << 13) + 0x38000000u);
    } else if (mantissa == 0) {
        out = sign;  // signed zero
    } else {
        // A denormal half is a normal float: shift the mantissa up to its leading one.
        int e = 113;  // 127 - 15 + 1
        // Ends because the mantissa is not 0 here. The smallest half, mantissa 1, needs ten
        // shifts, leaving e = 103 and the value 2^-24.
        while (!(mantissa & 0x400)) {
            mantissa <<= 1;
            e--;
        }
        out = sign | (static_cast<uint32_t>(e) << 23) | ((mantissa & 0x3FF) << 13);
    }
    float f;
    std::memcpy(&f, &out, 4);
    return f;
}

uint16_t FloatToHalf(float value) {
    uint32_t x;
    std::memcpy(&x, &value, 4);
    uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000);
    uint32_t abs = x & 0x7FFFFFFFu;
    // Infinity stays infinity. A NaN stays a NaN through the added bit 0x200, but its payload is
    // dropped.
    if (abs >= 0x7F800000u) return static_cast<uint16_t>(sign | 0x7C00 | (abs > 0x7F800000u ? 0x200 : 0));
    // The bound is 65520, halfway between the largest half, 65504, and the next step; the tie goes
    // to infinity.
    if (abs >= 0x477FF000u) return static_cast<uint16_t>(sign | 0x7C00);  // rounds past the largest half
    // The bound lies just above 2^-25, so an exact tie with half the smallest denormal also
    // becomes zero, with its sign kept.
    if (abs < 0x33000001u) return sign;                                     // below half the smallest denormal
    int e = static_cast<int>(abs >> 23);
    uint32_t mantissa = (abs & 0x7FFFFF) | 0x800000;
    int shift;
    uint32_t base;
    if (e < 113) {  // denormal half
        // Brings the 24-bit mantissa to units of 2^-24. e runs from 102 to 112 here, so the shift
        // stays between 14 and 24 and within a 32-bit word.
        shift = 126 - e;
        base = 0;
    } else {
        shift = 13;
        base = static_cast<uint32_t>(e - 112) << 10;
        mantissa &= 0x7FFFFF;
    }
    uint32_t half = mantissa >> shift;
    uint32_t rest = mantissa & ((1u << shift) - 1);
    uint32_t halfway = 1u << (shift - 1);
    uint32_t result = base + half;
    // Rounds to nearest, with ties to the even value. A carry out of the mantissa runs into the
    // exponent and is still right: just below 2.0, 0x3C00 + 0x3FF + 1 gives 0x4000, which is 2.0.
    // In the same way the largest denormal can become the smallest normal half.
    if (rest > halfway || (rest == halfway && (half & 1))) result++;
    return static_cast<uint16_t>(sign | result);
}

}  // namespace Korin

// Render state against a recording back end: the cache never resends a value, the
// transparency decision, the blend table's device states, combiners, sampler filters,
// the draw-area rules and the setters' clamping.
#include "KrGraphicsDraw.h"
#include "KrGraphicsState.h"
#include "GraphicsFake.h"

#include <gtest/gtest.h>

using namespace Korin;
using KorinTest::FakeDevice;

namespace {

// Gives each test its own recording device. gtest builds a new fixture per test, so the counts
// expected from dev start with that test. The state under test lives in globals (StateCache,
// DrawSet, Batch, Gfx), which the tests also read and write directly.
class StateTest : public ::testing::Test {
protected:
    FakeDevice dev;
};

}  // namespace

TEST_F(StateTest, CacheSendsAValueOnceAndAgainOnlyWhenItChangesOrIsForced) {
    CacheRenderState(K_D3DRS_ALPHAREF, 16);
    CacheRenderState(K_D3DRS_ALPHAREF, 16);
    EXPECT_EQ(dev.Sent(K_D3DRS_ALPHAREF), 1);
    CacheRenderState(K_D3DRS_ALPHAREF, 0);
    EXPECT_EQ(dev.Sent(K_D3DRS_ALPHAREF), 2);
    // force works as a counter: while it is above zero even an equal value goes out. It must be
    // taken down again, and the last call here shows that skipping then resumes: the sends go 1
    // for 16, 2 for 0, 3 for the forced 0, and stay at 3.
    StateCache.force++;
    CacheRenderState(K_D3DRS_ALPHAREF, 0);
    StateCache.force--;
    EXPECT_EQ(dev.Sent(K_D3DRS_ALPHAREF), 3);
    CacheRenderState(K_D3DRS_ALPHAREF, 0);
    EXPECT_EQ(dev.Sent(K_D3DRS_ALPHAREF), 3);

    // Stage and sampler states have logs of their own. Two equal calls to each must leave one
    // entry in each log.
    CacheStageState(1, K_D3DTSS_COLOROP, K_D3DTOP_MODULATE);
    CacheStageState(1, K_D3DTSS_COLOROP, K_D3DTOP_MODULATE);
    CacheSamplerState(2, K_D3DSAMP_MAGFILTER, K_D3DTEXF_LINEAR);
    CacheSamplerState(2, K_D3DSAMP_MAGFILTER, K_D3DTEXF_LINEAR);
    EXPECT_EQ(dev.stageStates.size(), 1u);
    EXPECT_EQ(dev.samplerStates.size(), 1u);
}

TEST_F(StateTest, RepeatedDrawStateSendsNothingNew) {
    const int flags = DRAWFLAG_TEXTURED | DRAWFLAG_TRANS | DRAWFLAG_INTPOS | DRAWFLAG_TEX_ALPHATEST;
    ApplyDrawState(flags);
    // The first call may send whatever the cache lacks. Clearing the log here leaves only what the
    // second, identical call sends, which must be nothing.
    dev.ClearLog();
    ApplyDrawState(flags);
    EXPECT_TRUE(dev.renderStates.empty());
    EXPECT_TRUE(dev.stageStates.empty());
    EXPECT_TRUE(dev.samplerStates.empty());
}

TEST_F(StateTest, ChangingAStateFlushesPendingVerticesFirst) {
    ApplyDrawState(0);
    DrawFilledBox(0, 0, 10, 10);
    // A filled box queues two triangles, six vertices, without drawing them. They belong to the
    // state in force when they were queued, so a state change has to draw them first.
    ASSERT_EQ(Batch.count, 6);
    dev.ClearLog();
    CacheRenderState(K_D3DRS_ALPHAREF, 77);
    ASSERT_EQ(dev.draws.size(), 1u);
    EXPECT_EQ(Batch.count, 0);
    // The draw went out before the new value.
    ASSERT_FALSE(dev.renderStates.empty());
    // Looks at the last entry rather than the number of entries, so states sent by the flush
    // itself would not upset the check.
    EXPECT_EQ(dev.renderStates.back().second, 77u);
}

// One row of the transparency table. testRef counts only when testEnable is 1. A blend factor of 0
// can mean "not checked" because Direct3D numbers its factors from 1, so even K_D3DBLEND_ZERO
// remains a value that can be expected.
struct TransCase {
    const char* name;
    int flags;
    BlendMode mode;
    DrawMode drawMode;
    uint32_t testEnable, testRef, blendEnable;
    uint32_t srcBlend, destBlend;  // 0: not checked
};

// StateTest brings the recording device and WithParamInterface brings GetParam(), so each row runs
// as a separate test with a fresh fixture.
class TransparencyTest : public StateTest, public ::testing::WithParamInterface<TransCase> {};

constexpr int TEX = DRAWFLAG_TEXTURED, TR = DRAWFLAG_TRANS, IP = DRAWFLAG_INTPOS;

TEST_P(TransparencyTest, ChoosesAlphaTestOrBlending) {
    const TransCase& c = GetParam();
    // Mode and sampling must be set before ApplyDrawState, which derives the device states from
    // them and the flags. The parameter 128 plays no part in the rows with mode None, where the
    // draw alpha is 255 whatever is passed.
    SetBlendMode(c.mode, 128);
    SetSamplingMode(c.drawMode);
    ApplyDrawState(c.flags);
    EXPECT_EQ(dev.Current(K_D3DRS_ALPHATESTENABLE), c.testEnable);
    // Reference and function have no effect while the test is off, so old values may stay there.
    // With GREATER, reference 16 drops alpha 16 and passes 17; reference 0 drops only fully
    // transparent pixels.
    if (c.testEnable) {
        EXPECT_EQ(dev.Current(K_D3DRS_ALPHAREF), c.testRef);
        EXPECT_EQ(dev.Current(K_D3DRS_ALPHAFUNC), K_D3DCMP_GREATER);
    }
    // Checked apart from the alpha test because the two do not exclude each other: AlphaChannel
    // expects both with reference 0, and KeepDest expects both with reference 16.
    EXPECT_EQ(dev.Current(K_D3DRS_ALPHABLENDENABLE), c.blendEnable);
    if (c.srcBlend) {
        EXPECT_EQ(dev.Current(K_D3DRS_SRCBLEND), c.srcBlend);
    }
    if (c.destBlend) {
        EXPECT_EQ(dev.Current(K_D3DRS_DESTBLEND), c.destBlend);
    }
}

// The lambda turns each row's name into the test name. gtest requires these names to be unique and
// made of letters and digits only, so a new row needs a name without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransparencyTest,
    ::testing::Values(
        // A loaded BMP (alpha-test format) drawn transparent: alpha test 16, no blending.
        TransCase{"BmpTransparent", TEX | TR | IP | DRAWFLAG_TEX_ALPHATEST, BlendMode::None, DrawMode::Nearest, 1, 16,
                  0, 0, 0},
        // The same drawn opaque: neither.
        TransCase{"BmpOpaque", TEX | IP | DRAWFLAG_TEX_ALPHATEST, BlendMode::None, DrawMode::Nearest, 0, 0, 0, 0, 0},
        // A texture with nothing transparent in it.
        TransCase{"NoAlphaInTexture", TEX | TR | IP, BlendMode::None, DrawMode::Nearest, 0, 0, 0, 0, 0},
        // An alpha-channel texture under mode None blends by its alpha (row Alpha).
        TransCase{"AlphaChannel", TEX | TR | IP | DRAWFLAG_TEX_ALPHA, BlendMode::None, DrawMode::Nearest, 1, 0, 1,
                  K_D3DBLEND_SRCALPHA, K_D3DBLEND_INVSRCALPHA},
        // A blend mode makes even the alpha-test format blend.
        TransCase{"AlphaTestUnderAdd", TEX | TR | IP | DRAWFLAG_TEX_ALPHATEST, BlendMode::Add, DrawMode::Nearest, 1, 0,
                  1, K_D3DBLEND_SRCALPHA, K_D3DBLEND_ONE},
        // Bilinear at a float position blends instead of testing.
        TransCase{"BilinearFloat", TEX | TR | DRAWFLAG_TEX_ALPHATEST, BlendMode::None, DrawMode::Bilinear, 1, 0, 1,
                  K_D3DBLEND_SRCALPHA, K_D3DBLEND_INVSRCALPHA},
        // ... but at an integer position it keeps the test.
        TransCase{"BilinearInt", TEX | TR | IP | DRAWFLAG_TEX_ALPHATEST, BlendMode::None, DrawMode::Bilinear, 1, 16, 0,
                  0, 0},
        // KeepDest counts like None for the choice.
        TransCase{"KeepDest", TEX | TR | IP | DRAWFLAG_TEX_ALPHATEST, BlendMode::KeepDest, DrawMode::Nearest, 1, 16, 1,
                  K_D3DBLEND_ZERO, K_D3DBLEND_ONE},
        TransCase{"Multiply", TEX | IP, BlendMode::Multiply, DrawMode::Nearest, 1, 0, 1, K_D3DBLEND_ZERO,
                  K_D3DBLEND_SRCCOLOR},
        TransCase{"PremulAdd", TEX | IP, BlendMode::PremulAdd, DrawMode::Nearest, 1, 0, 1, K_D3DBLEND_ONE,
                  K_D3DBLEND_ONE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateTest, ExplicitAlphaTestOverridesTheAutomaticOne) {
    // The reference is clamped to a byte, 300 becoming 255. The flags below lack DRAWFLAG_TRANS
    // and the mode is None, so it is the explicit setting that switches the test on.
    SetDrawAlphaTest(K_D3DCMP_LESS, 300);
    EXPECT_EQ(DrawSet.alphaTestRef, 255);
    ApplyDrawState(TEX | IP);
    EXPECT_EQ(dev.Current(K_D3DRS_ALPHATESTENABLE), 1u);
    EXPECT_EQ(dev.Current(K_D3DRS_ALPHAFUNC), static_cast<uint32_t>(K_D3DCMP_LESS));
    EXPECT_EQ(dev.Current(K_D3DRS_ALPHAREF), 255u);
}

TEST_F(StateTest, NoneBecomesCopySourceOnATargetWithAlpha) {
    // The requested mode stays None and only the effective row moves. ONE and ZERO give source * 1
    // + target * 0, so the source's alpha replaces the target's along with the colour.
    DrawSet.targetHasAlpha = 1;
    ApplyDrawState(TEX | IP);
    EXPECT_EQ(DrawSet.effectiveRow, static_cast<int>(BlendMode::CopySource));
    EXPECT_EQ(dev.Current(K_D3DRS_SRCBLEND), K_D3DBLEND_ONE);
    EXPECT_EQ(dev.Current(K_D3DRS_DESTBLEND), K_D3DBLEND_ZERO);
}

TEST_F(StateTest, SubtractUsesTheNativeRowOnlyWithBlendOperations) {
    SetBlendMode(BlendMode::Subtract, 255);
    // REVSUBTRACT computes target minus source in the blender. Without that capability the row
    // uses INVDESTCOLOR and ZERO, which give source * (1 - target) with a plain add.
    Gfx.caps.blendOp = 1;
    ApplyDrawState(TEX | IP);
    EXPECT_EQ(DrawSet.effectiveRow, kBlendRowNativeSubtract);
    EXPECT_EQ(dev.Current(K_D3DRS_BLENDOP), K_D3DBLENDOP_REVSUBTRACT);
    Gfx.caps.blendOp = 0;
    ApplyDrawState(TEX | IP);
    EXPECT_EQ(DrawSet.effectiveRow, static_cast<int>(BlendMode::Subtract));
    EXPECT_EQ(dev.Current(K_D3DRS_SRCBLEND), K_D3DBLEND_INVDESTCOLOR);
    EXPECT_EQ(dev.Current(K_D3DRS_DESTBLEND), K_D3DBLEND_ZERO);
    // The add operation has to be restored explicitly: the device would otherwise keep REVSUBTRACT
    // from the step before.
    EXPECT_EQ(dev.Current(K_D3DRS_BLENDOP), K_D3DBLENDOP_ADD);
}

TEST_F(StateTest, CombinersFollowTheDiffuseSwitchesAndTheStageConfiguration) {
    // Plain textured, white, mode None: the texture alone; opaque alpha from the diffuse.
    ApplyDrawState(TEX | IP);
    EXPECT_EQ(dev.CurrentStage(0, K_D3DTSS_COLOROP), K_D3DTOP_SELECTARG1);
    EXPECT_EQ(dev.CurrentStage(0, K_D3DTSS_COLORARG1), K_D3DTA_TEXTURE);
    EXPECT_EQ(dev.CurrentStage(0, K_D3DTSS_ALPHAARG1), K_D3DTA_DIFFUSE);
    EXPECT_EQ(dev.CurrentStage(1, K_D3DTSS_COLOROP), K_D3DTOP_DISABLE);
    // A brightness other than white multiplies by the diffuse colour.
    SetDrawBrightness(128, 255, 255);
    // The flags are the same as in the first step, so the change to MODULATE comes from the
    // brightness alone. That brightness stays set for the rest of the test, and moving a step
    // changes what the later ones see.
    ApplyDrawState(TEX | IP);
    EXPECT_EQ(dev.CurrentStage(0, K_D3DTSS_COLOROP), K_D3DTOP_MODULATE);
    EXPECT_EQ(dev.CurrentStage(0, K_D3DTSS_COLORARG2), K_D3DTA_DIFFUSE);
    // Transparent alpha blending with a blend mode: texture alpha times diffuse alpha.
    SetBlendMode(BlendMode::Alpha, 100);
    ApplyDrawState(TEX | IP | TR | DRAWFLAG_TEX_ALPHA);
    EXPECT_EQ(dev.CurrentStage(0, K_D3DTSS_ALPHAOP), K_D3DTOP_MODULATE);
    EXPECT_EQ(dev.CurrentStage(0, K_D3DTSS_ALPHAARG1), K_D3DTA_TEXTURE);
    // Inverted source: the complement of the texture.
    SetBlendMode(BlendMode::InvertSource, 255);
    ApplyDrawState(TEX | IP);
    // COMPLEMENT is a modifier bit added to the argument and makes the stage read 1 - x: a texture
    // value of 0.2 enters as 0.8.
    EXPECT_EQ(dev.CurrentStage(0, K_D3DTSS_COLORARG1), K_D3DTA_TEXTURE | K_D3DTA_COMPLEMENT);
    // Premultiplied modes take a second stage: colour times its own alpha.
    SetBlendMode(BlendMode::PremulAlpha, 255);
    ApplyDrawState(TEX | IP);
    // CURRENT is the result of stage 0 and ALPHAREPLICATE copies its alpha into every colour
    // channel. Colour (1, 0.5, 0) with alpha 0.5 becomes (0.5, 0.25, 0). Stage 2 must be disabled,
    // as that is where the device stops.
    EXPECT_EQ(dev.CurrentStage(1, K_D3DTSS_COLOROP), K_D3DTOP_MODULATE);
    EXPECT_EQ(dev.CurrentStage(1, K_D3DTSS_COLORARG2), K_D3DTA_CURRENT | K_D3DTA_ALPHAREPLICATE);
    EXPECT_EQ(dev.CurrentStage(2, K_D3DTSS_COLOROP), K_D3DTOP_DISABLE);
    // Back to a one-stage mode switches stage 1 off again.
    SetBlendMode(BlendMode::Add, 255);
    ApplyDrawState(TEX | IP);
    // A stage keeps its last operation until told otherwise. Without this disable the Add mode
    // would still multiply the colour by its alpha.
    EXPECT_EQ(dev.CurrentStage(1, K_D3DTSS_COLOROP), K_D3DTOP_DISABLE);
    // Untextured multiply-with-alpha lerps the diffuse towards white by its alpha.
    const CombinerRecord* r = GetCombiner(STAGE_MULTIPLY_ALPHA, 0, 1, 1, 0, 0);
    ASSERT_EQ(r->stageCount, 1);
    // BLENDDIFFUSEALPHA gives arg1 * a + arg2 * (1 - a). With the factor white, a diffuse of 0.2
    // at alpha 0.5 becomes 0.6, and alpha 0 gives white, which leaves the target unchanged when
    // multiplied.
    EXPECT_EQ(r->stage[0].colorOp, static_cast<int>(K_D3DTOP_BLENDDIFFUSEALPHA));
    EXPECT_EQ(r->stage[0].colorArg2, static_cast<int>(K_D3DTA_TFACTOR));
    EXPECT_EQ(dev.Current(K_D3DRS_TEXTUREFACTOR), 0xFFFFFFFFu);
}

TEST_F(StateTest, SamplingModeSetsTheThreeFiltersOfTheFirstFourSamplers) {
    struct Case {
        DrawMode mode;
        uint32_t mag, min, mip;
    } cases[] = {{DrawMode::Bilinear, K_D3DTEXF_LINEAR, K_D3DTEXF_LINEAR, K_D3DTEXF_NONE},
                 {DrawMode::Anisotropic, K_D3DTEXF_LINEAR, K_D3DTEXF_ANISOTROPIC, K_D3DTEXF_LINEAR},
                 {DrawMode::Nearest, K_D3DTEXF_POINT, K_D3DTEXF_POINT, K_D3DTEXF_NONE}};
    for (const Case& c : cases) {
        EXPECT_EQ(SetSamplingMode(c.mode), 0);
        ApplyDrawState(TEX | IP);
        for (int s = 0; s < 4; s++) {
            EXPECT_EQ(dev.CurrentSampler(s, K_D3DSAMP_MAGFILTER), c.mag);
            EXPECT_EQ(dev.CurrentSampler(s, K_D3DSAMP_MINFILTER), c.min);
            EXPECT_EQ(dev.CurrentSampler(s, K_D3DSAMP_MIPFILTER), c.mip);
        }
        // Sampler 4 still reads as the fake's marker for a state that was not sent, so the filters
        // stop after sampler 3.
        EXPECT_EQ(dev.CurrentSampler(4, K_D3DSAMP_MAGFILTER), 0xDEADBEEFu);
    }
    EXPECT_EQ(SetSamplingMode(static_cast<DrawMode>(7)), -1);
}

TEST_F(StateTest, SettersClampAndMarkTheStateOnlyWhenNeeded) {
    EXPECT_EQ(SetBlendMode(BlendMode::Alpha, 300), 0);
    EXPECT_EQ(DrawSet.blendParam, 255);
    EXPECT_EQ(SetBlendMode(BlendMode::Alpha, -5), 0);
    EXPECT_EQ(DrawSet.blendParam, 0);
    // drawColor is ARGB with the blend parameter as its alpha: parameter 0 over white brightness
    // gives 0x00FFFFFF.
    EXPECT_EQ(DrawSet.drawColor, 0x00FFFFFFu);
    // Cleared by hand before a setter so that the next check shows that setter's effect alone.
    DrawSet.stateChanged = 0;
    SetBlendMode(BlendMode::Alpha, 40);  // parameter only: the vertex colour carries it
    EXPECT_EQ(DrawSet.stateChanged, 0);
    EXPECT_EQ(DrawSet.drawColor, 0x28FFFFFFu);
    // The channels clamp to FF, 00 and 80, under the alpha 0x28 (40) from before. Leaving white
    // marks the state because the combiner must now multiply by the diffuse; going from one
    // non-white value to another changes only the vertex colour.
    SetDrawBrightness(300, -1, 128);
    EXPECT_EQ(DrawSet.stateChanged, 1);
    EXPECT_EQ(DrawSet.drawColor, 0x28FF0080u);
    DrawSet.stateChanged = 0;
    SetDrawBrightness(10, 10, 10);  // still not white
    EXPECT_EQ(DrawSet.stateChanged, 0);
    EXPECT_EQ(SetBlendMode(static_cast<BlendMode>(16), 0), -1);
    SetBlendMode(BlendMode::None, 77);
    // Mode None ignores its parameter: 77 would give alpha 0x4D, but the colour stays opaque.
    EXPECT_EQ(DrawSet.drawColor >> 24, 255u);
}

TEST_F(StateTest, ClipAreaIsOrderedClampedAndEmptyMeansNothingToDraw) {
    SetClipArea(100, 100, 50, 50);
    EXPECT_EQ(DrawSet.drawArea.left, 50);
    EXPECT_EQ(DrawSet.drawArea.top, 50);
    EXPECT_EQ(DrawSet.drawArea.right, 100);
    EXPECT_EQ(DrawSet.drawArea.bottom, 100);
    EXPECT_FLOAT_EQ(DrawSet.drawArea.rightF, 100.0f);
    EXPECT_EQ(dev.viewport[0], 50);
    // The third viewport value is a width, 100 - 50, not the right edge.
    EXPECT_EQ(dev.viewport[2], 50);
    SetClipArea(-20, -5, 9999, 9999);
    EXPECT_EQ(DrawSet.drawArea.left, 0);
    EXPECT_EQ(DrawSet.drawArea.right, 640);
    EXPECT_EQ(DrawSet.drawArea.bottom, 480);
    EXPECT_EQ(DrawSet.nothingToDraw, 0);
    // Left equals right, so the area has no width although its height is 190. This sets
    // nothingToDraw, which the clamped full-screen area before it leaves at 0.
    SetClipArea(10, 10, 10, 200);
    EXPECT_EQ(DrawSet.nothingToDraw, 1);
}

TEST_F(StateTest, InitialDeviceStateIsSentEvenWhenTheCacheAgrees) {
    ApplyInitialDeviceState();
    // The first call fills the cache with the very values the second one sends. With the log
    // cleared in between, a count of 1 below means that the second call went past the cache.
    dev.ClearLog();
    ApplyInitialDeviceState();
    EXPECT_EQ(dev.Current(K_D3DRS_CULLMODE), K_D3DCULL_NONE);
    EXPECT_EQ(dev.Current(K_D3DRS_SHADEMODE), K_D3DSHADE_FLAT);
    EXPECT_EQ(dev.Current(K_D3DRS_LIGHTING), 1u);
    EXPECT_EQ(dev.Sent(K_D3DRS_CULLMODE), 1);
    // Sixteen samplers get address modes and filters.
    std::map<uint32_t, uint32_t> got;
    // Keys are sampler * 100 + state. A later entry overwrites an earlier one, so the map ends
    // with the last value sent, and 15 * 100 addresses the last of the sixteen samplers.
    for (auto& s : dev.samplerStates) got[s.first] = s.second;
    EXPECT_EQ(got[15 * 100 + K_D3DSAMP_ADDRESSU], K_D3DTADDRESS_CLAMP);
    EXPECT_EQ(got[15 * 100 + K_D3DSAMP_MIPFILTER], K_D3DTEXF_POINT);
    // The batch holds the priming point, drawn by the next flush.
    EXPECT_EQ(Batch.count, 1);
    FlushBatch();
    ASSERT_FALSE(dev.draws.empty());
    EXPECT_EQ(dev.draws.back().primitiveType, K_D3DPT_POINTLIST);
    EXPECT_EQ(dev.draws.back().primitiveCount, 1);
}

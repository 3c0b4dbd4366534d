// The library's embedded pixel shaders against the recording back end: the archive
// opens with the library's key and with no other and holds every name the draw state
// asks for as stored ps_2_0 bytecode; the set is made only on a device that runs ps_2_0,
// whole or not at all; the draw state binds the variant of each draw and passes the
// texture factor in constant 5 (and the wipe's shape in 6).
#include "KrArchive_.h"
#include "KrGraphicsShader.h"
#include "KrGraphicsState.h"
#include "GraphicsEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Korin;

namespace {

// Builds the expected names with the library's own name functions, so a change to a loop bound or
// a name pattern shows up as a wrong total or a member that cannot be found. The mask shader
// belongs to neither family and is added by hand.
std::vector<std::string> AllShaderNames() {
    std::vector<std::string> names;
    char name[64];
    for (int t = 0; t < kShaderStageConfigs; t++)
        for (int a = 0; a < 2; a++) {
            UntexturedShaderName(t, a, name, sizeof name);
            names.push_back(name);
        }
    for (int b = 0; b < kShaderBlendKinds; b++)
        for (int t = 0; t < kShaderStageConfigs; t++)
            for (int ic = 0; ic < 2; ic++)
                for (int ia = 0; ia < 2; ia++)
                    for (int a = 0; a < 2; a++) {
                        TexturedShaderName(b, t, ic, ia, a, name, sizeof name);
                        names.push_back(name);
                    }
    names.push_back("ps_mask_blend.pso");
    return names;
}

// These tests work on the archive bytes alone and never create a shader set.
class ShaderArchive : public KorinTest::LoggedTest {};

// Fixture for tests that create the set: it turns on shader 2.0 support in the shared caps, which
// a test can switch off again for itself.
class ShaderSetTest : public KorinTest::GraphicsTest {
protected:
    void SetUp() override {
        KorinTest::GraphicsTest::SetUp();
        Gfx.caps.pixelShader20 = Gfx.caps.vertexShader20 = 1;
    }
    // The archive stays in memory after the set is released, so it is freed here.
    void TearDown() override {
        FreeShaderArchive();
        KorinTest::GraphicsTest::TearDown();
    }
    // Counts the shader objects alive on the recording device, so shaders left behind by a failed
    // or released set are noticed.
    int LiveShaders() const {
        int n = 0;
        for (KorinTest::FakeObject* o : gfx_->live) n += o->kind == KorinTest::FakeObject::Shader;
        return n;
    }
};

}  // namespace

TEST_F(ShaderArchive, OpensWithTheLibrarysKeyAndHoldsEveryShaderAsStoredBytecode) {
    const long long bytes = ShaderArchiveBytes();
    ASSERT_GT(bytes, 0);
    // The buffer starts zeroed and OpenShaderArchive fills it; the tokens checked below are read
    // straight from it at each member's offset.
    std::vector<unsigned char> image(static_cast<size_t>(bytes));
    ArchiveReader archive;
    ASSERT_EQ(OpenShaderArchive(&archive, image.data(), bytes, ShaderArchiveKey()), 0);
    EXPECT_STREQ(ShaderArchiveKey(), "KorinPixelShaders");
    const std::vector<std::string> names = AllShaderNames();
    // 7 stage configurations x 2 untextured, plus 4 blend kinds x 7 x 8 textured, plus the mask:
    // 14 + 224 + 1 = 239.
    EXPECT_EQ(names.size(), 239u);
    for (const std::string& name : names) {
        ArchiveEntry entry;
        uint64_t offset = 0, size = 0;
        ASSERT_EQ(FindArchiveMember(&archive, name.c_str(), &entry), 0) << name;
        // All bits set marks a member that was not compressed, which is why its bytes can be
        // checked in place.
        EXPECT_EQ(entry.PackedSize, ~0ull) << name << " is stored as it is";
        ASSERT_EQ(GetArchiveMemberLocation(&archive, name.c_str(), &offset, &size), 0) << name;
        // Room for at least the version token and the end token of 4 bytes each; with a smaller
        // size the read of the last token could start before the member.
        ASSERT_GE(size, 8u);
        ASSERT_EQ(size % 4, 0u);
        ASSERT_LE(offset + size, static_cast<uint64_t>(bytes));
        uint32_t first, last;
        std::memcpy(&first, image.data() + offset, 4);
        std::memcpy(&last, image.data() + offset + size - 4, 4);
        EXPECT_EQ(first, 0xFFFF0200u) << name << ": a ps_2_0 version token";
        EXPECT_EQ(last, 0x0000FFFFu) << name << ": the end token";
    }
    CloseArchive(&archive);
}

TEST_F(ShaderArchive, OpensWithNoOtherKey) {
    const long long bytes = ShaderArchiveBytes();
    std::vector<unsigned char> image(static_cast<size_t>(bytes));
    // The keys differ in case, in length, or are missing altogether. The cast gives the null the
    // same type as the literals, without which the list's type could not be deduced.
    for (const char* key : {"korinpixelshaders", "Korin", static_cast<const char*>(nullptr)}) {
        ArchiveReader archive;
        EXPECT_NE(OpenShaderArchive(&archive, image.data(), bytes, key), 0) << (key ? key : "(none)");
    }
    // Nor with the right key on a buffer of the wrong size.
    ArchiveReader archive;
    // Only the stated size is one byte short; the buffer itself keeps its full length.
    EXPECT_NE(OpenShaderArchive(&archive, image.data(), bytes - 1, ShaderArchiveKey()), 0);
    EXPECT_EQ(SetShaderArchiveKey(""), -1);
    EXPECT_EQ(SetShaderArchiveKey(std::string(64, 'k').c_str()), -1);
}

TEST_F(ShaderSetTest, IsMadeWholeOnADeviceThatRunsPixelShaders20) {
    ASSERT_EQ(CreateShaderSet(), 0);
    EXPECT_EQ(Gfx.shadersUsable, 1);
    EXPECT_EQ(LiveShaders(), 239);
    EXPECT_NE(BrightnessLookupVolume(), nullptr);
    EXPECT_NE(MaskShader(), nullptr);
    // The two differ only in the last index, the one for a target with alpha, and must not share a
    // shader.
    EXPECT_NE(TexturedShader(3, 6, 1, 1, 1), TexturedShader(3, 6, 1, 1, 0));
    // Blend kinds run from 0 to 3, so 4 is just past the end and gives null instead of reading
    // beyond the table.
    EXPECT_EQ(TexturedShader(4, 0, 0, 0, 0), nullptr);
    // A rebuild makes them again from the archive kept in memory.
    ReleaseShaderSet();
    EXPECT_EQ(LiveShaders(), 0);
    EXPECT_EQ(Gfx.shadersUsable, 0);
    ASSERT_EQ(CreateShaderSet(), 0);
    EXPECT_EQ(LiveShaders(), 239);
}

TEST_F(ShaderSetTest, IsNotUsedWhenTheDeviceLacksShadersOrRefusesOne) {
    Gfx.caps.pixelShader20 = 0;
    // A device without ps_2_0 is no error: the call succeeds and leaves the set unused. A device
    // that has it but refuses a shader makes the call fail, as below.
    EXPECT_EQ(CreateShaderSet(), 0);
    EXPECT_EQ(Gfx.shadersUsable, 0);
    EXPECT_EQ(LiveShaders(), 0);

    Gfx.caps.pixelShader20 = 1;
    gfx_->failShaders = 1;
    EXPECT_EQ(CreateShaderSet(), -1);
    EXPECT_EQ(Gfx.shadersUsable, 0);
    EXPECT_EQ(LiveShaders(), 0) << "a set with one shader missing is not kept";
    EXPECT_EQ(UntexturedShader(0, 0), nullptr);
    EXPECT_TRUE(Logged("ピクセルシェーダーの作成に失敗しました(1 個)"));
}

TEST_F(ShaderSetTest, TheDrawStateBindsEachDrawsVariant) {
    ASSERT_EQ(CreateShaderSet(), 0);
    const int TX = DRAWFLAG_TEXTURED | DRAWFLAG_INTPOS;
    // The table has to be filled after CreateShaderSet, because the shader getters return null
    // while there is no set.
    struct Case {
        const char* name;
        BlendMode mode;
        int flags;
        int targetAlpha;
        GfxObject want;
    } cases[] = {
        {"untextured plain", BlendMode::None, 0, 0, UntexturedShader(0, 0)},
        {"untextured inverted, alpha target", BlendMode::InvertSource, 0, 1, UntexturedShader(2, 1)},
        {"opaque image", BlendMode::None, TX, 0, TexturedShader(0, 0, 0, 1, 0)},
        {"transparent image, premultiplied", BlendMode::PremulAlpha, TX | DRAWFLAG_TRANS | DRAWFLAG_TEX_ALPHA, 0,
         TexturedShader(0, 4, 0, 0, 0)},
        {"bright x4", BlendMode::AddBright4, TX | DRAWFLAG_TRANS | DRAWFLAG_TEX_ALPHA, 0,
         TexturedShader(0, 3, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SetBlendMode(c.mode, 200);
        DrawSet.targetHasAlpha = c.targetAlpha;
        // targetHasAlpha is written directly, so the change is flagged by hand for ApplyDrawState
        // to pick the variant again.
        DrawSet.stateChanged = 1;
        ApplyDrawState(c.flags);
        EXPECT_EQ(gfx_->pixelShader, c.want) << c.name;
    }
    DrawSet.targetHasAlpha = 0;
    // The program's choice of the fixed-function path wins.
    ASSERT_EQ(SetUsePixelShaders(0), 0);
    ApplyDrawState(TX);
    EXPECT_EQ(gfx_->pixelShader, nullptr);
    ASSERT_EQ(SetUsePixelShaders(1), 0);
    // The flags equal those of the previous call and stateChanged is not set here, so the switch
    // itself must cause the new binding.
    ApplyDrawState(TX);
    EXPECT_NE(gfx_->pixelShader, nullptr);
    // A draw that keeps the program's shader leaves it bound.
    const int sets = gfx_->shaderSets;
    // Counting the bind calls also catches a needless rebind of the same shader, which comparing
    // the pointer would miss.
    ApplyDrawState(DRAWFLAG_KEEP_SHADER | DRAWFLAG_TEXTURED);
    EXPECT_EQ(gfx_->shaderSets, sets);
}

TEST_F(ShaderSetTest, TheTextureFactorGoesToConstantFiveAndTheWipeToSix) {
    ASSERT_EQ(CreateShaderSet(), 0);
    SetBlendMode(BlendMode::Alpha, 255);
    // A made-up handle with no object behind it; it must be cleared again before the test ends.
    DrawSet.blendTexture = reinterpret_cast<GfxObject>(0x10);
    DrawSet.blendImage = 1;
    DrawSet.blendType = BLEND_TYPE_CROSSFADE;
    DrawSet.blendRatio = 51;
    const int flags = DRAWFLAG_TEXTURED | DRAWFLAG_INTPOS | DRAWFLAG_BLEND_IMAGE;
    ApplyDrawState(flags);
    EXPECT_EQ(gfx_->pixelShader, TexturedShader(1, 0, 0, 1, 0));
    // Each constant has four floats, so constant 5 starts at float 20 and its alpha is float 23.
    // The ratio 51 arrives there as 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(gfx_->shaderConstants[5 * 4 + 3], 0.2f);
    EXPECT_FLOAT_EQ(gfx_->shaderConstants[5 * 4 + 0], 1.0f);
    DrawSet.blendType = BLEND_TYPE_WIPE;
    DrawSet.blendBorder = 100;  // scale 2, threshold (51 x 3 - 255) / 2 = -51
    DrawSet.stateChanged = 1;
    ApplyDrawState(flags);
    // Crossfade picks blend kind 1 and wipe kind 2; the other indices stay as they were.
    EXPECT_EQ(gfx_->pixelShader, TexturedShader(2, 0, 0, 1, 0));
    EXPECT_FLOAT_EQ(gfx_->shaderConstants[6 * 4 + 0], 2.0f);
    // The threshold is passed on the 0 to 1 colour scale: -51 / 255 = -0.2.
    EXPECT_FLOAT_EQ(gfx_->shaderConstants[6 * 4 + 1], -51.0f / 255.0f);
    EXPECT_FLOAT_EQ(gfx_->shaderConstants[5 * 4 + 3], 51.0f / 255.0f);
    // The draw state is shared, so the made-up texture and the blend settings are taken out of it.
    DrawSet.blendTexture = nullptr;
    DrawSet.blendImage = -1;
    DrawSet.blendType = BLEND_TYPE_NONE;
}

// KrGraphicsShader.cpp - the library's pixel shaders: the embedded archive, unpacked
// once and opened in place, and a shader object per member on the device.
//
// Every name the draw state can ask for must be in the archive: a set with a member
// missing, damaged or refused by the device is not used at all, so that a draw never
// falls between the shader and the fixed-function paths.
#include "KrGraphicsShader.h"

#include "KrArchive_.h"
#include "KrBase.h"
#include "KrGraphics.h"
#include "KrGraphicsTexture.h"
#include "KrLog.h"
#include "KrMemory.h"

#include <cstdio>
#include <cstring>

namespace Korin {

// The key string the archive is packed with (tools/shaders/build-shaders.sh reads it
// from this line). A setting, so that a library built with a set packed under another
// key can open it; the scrambling only hides the bytecode from a casual look.
constexpr char kDefaultShaderArchiveKey[] = "KorinPixelShaders";

namespace {

const char* g_key = kDefaultShaderArchiveKey;
char g_keyBuffer[64];

struct ShaderSet {
    unsigned char* image;  // the unpacked archive, unscrambled in place
    long long imageBytes;
    ArchiveReader archive;
    int archiveOpen;
    GfxObject untextured[kShaderStageConfigs][2];
    GfxObject textured[kShaderBlendKinds][kShaderStageConfigs][2][2][2];
    GfxObject mask;
    GfxObject lookupVolume;
};
ShaderSet g_set;

// Unpacks the embedded block and opens the archive in place (once per process run of
// the graphics system). 0 or -1.
int EnsureArchive() {
    if (g_set.archiveOpen) return 0;
    const long long bytes = ShaderArchiveBytes();
    if (bytes <= 0) return -1;
    unsigned char* image = static_cast<unsigned char*>(KR_ALLOC(static_cast<size_t>(bytes)));
    if (!image) return -1;
    if (OpenShaderArchive(&g_set.archive, image, bytes, g_key) != 0) {
        KR_FREE(image);
        return -1;
    }
    g_set.image = image;
    g_set.imageBytes = bytes;
    g_set.archiveOpen = 1;
    return 0;
}

// A shader object from the member `name`; null when it is missing or refused.
GfxObject MakeShader(const char* name) {
    uint64_t offset = 0, size = 0;
    ArchiveEntry entry;
    if (FindArchiveMember(&g_set.archive, name, &entry) != 0 || entry.PackedSize != ~0ull) return nullptr;
    if (GetArchiveMemberLocation(&g_set.archive, name, &offset, &size) != 0) return nullptr;
    if (size == 0 || size > 0x10000 || offset > static_cast<uint64_t>(g_set.imageBytes) ||
        size > static_cast<uint64_t>(g_set.imageBytes) - offset)
        return nullptr;
    GfxObject shader = nullptr;
    if (GfxDevice().CreatePixelShader(g_set.image + offset, static_cast<int>(size), &shader) != 0) return nullptr;
    return shader;
}

template <typename Visit>
void ForEachSlot(Visit visit) {
    for (auto& byConfig : g_set.untextured)
        for (GfxObject& s : byConfig) visit(s);
    for (auto& a : g_set.textured)
        for (auto& b : a)
            for (auto& c : b)
                for (auto& d : c)
                    for (GfxObject& s : d) visit(s);
    visit(g_set.mask);
}

}  // namespace

long long ShaderArchiveBytes() {
    return UnpackArchiveBlock(kShaderArchiveBlock, kShaderArchiveBlockBytes, nullptr, 0);
}

int OpenShaderArchive(ArchiveReader* archive, unsigned char* image, long long size, const char* keyString) {
    if (!archive || !image || size != ShaderArchiveBytes()) return -1;
    if (UnpackArchiveBlock(kShaderArchiveBlock, kShaderArchiveBlockBytes, image, static_cast<size_t>(size)) != size)
        return -1;
    MemFill(archive, 0, sizeof *archive);
    return OpenArchiveFromMemory(archive, image, static_cast<uint64_t>(size), 0, 0, keyString, nullptr);
}

const char* ShaderArchiveKey() { return g_key; }

void UntexturedShaderName(int stageConfig, int targetAlpha, char* out, int outSize) {
    std::snprintf(out, static_cast<size_t>(outSize), "ps_nonetex_type%d_ach%d.pso", stageConfig, targetAlpha ? 1 : 0);
}

void TexturedShaderName(int blend, int stageConfig, int ignoreColor, int ignoreAlpha, int targetAlpha, char* out,
                        int outSize) {
    std::snprintf(out, static_cast<size_t>(outSize), "ps_blend%d_type%d_igcolor%d_igtalpha%d_ach%d.pso", blend,
                  stageConfig, ignoreColor ? 1 : 0, ignoreAlpha ? 1 : 0, targetAlpha ? 1 : 0);
}

int CreateShaderSet() {
    Gfx.shadersUsable = 0;
    ReleaseShaderSet();
    if (!Gfx.caps.pixelShader20 || !Gfx.caps.vertexShader20) return 0;
    if (EnsureArchive() != 0) return LogWrite("ピクセルシェーダーのデータを展開できませんでした\n");
    char name[64];
    int missing = 0;
    for (int t = 0; t < kShaderStageConfigs; t++)
        for (int a = 0; a < 2; a++) {
            UntexturedShaderName(t, a, name, sizeof name);
            missing += !(g_set.untextured[t][a] = MakeShader(name));
        }
    for (int b = 0; b < kShaderBlendKinds; b++)
        for (int t = 0; t < kShaderStageConfigs; t++)
            for (int ic = 0; ic < 2; ic++)
                for (int ia = 0; ia < 2; ia++)
                    for (int a = 0; a < 2; a++) {
                        TexturedShaderName(b, t, ic, ia, a, name, sizeof name);
                        missing += !(g_set.textured[b][t][ic][ia][a] = MakeShader(name));
                    }
    missing += !(g_set.mask = MakeShader("ps_mask_blend.pso"));
    if (missing) {
        ReleaseShaderSet();
        return LogFormat("ピクセルシェーダーの作成に失敗しました(%d 個)\n", missing);
    }
    Gfx.shadersUsable = 1;
    g_set.lookupVolume = CreateBrightnessLookupVolume();
    return 0;
}

void ReleaseShaderSet() {
    ForEachSlot([](GfxObject& s) {
        if (s) GfxDevice().Release(s);
        s = nullptr;
    });
    if (g_set.lookupVolume) GfxDevice().Release(g_set.lookupVolume);
    g_set.lookupVolume = nullptr;
    Gfx.shadersUsable = 0;
}

void FreeShaderArchive() {
    ReleaseShaderSet();
    if (g_set.archiveOpen) CloseArchive(&g_set.archive);
    if (g_set.image) KR_FREE(g_set.image);
    g_set.image = nullptr;
    g_set.imageBytes = 0;
    g_set.archiveOpen = 0;
}

GfxObject UntexturedShader(int stageConfig, int targetAlpha) {
    if (stageConfig < 0 || stageConfig >= kShaderStageConfigs) return nullptr;
    return g_set.untextured[stageConfig][targetAlpha ? 1 : 0];
}

GfxObject TexturedShader(int blend, int stageConfig, int ignoreColor, int ignoreAlpha, int targetAlpha) {
    if (blend < 0 || blend >= kShaderBlendKinds || stageConfig < 0 || stageConfig >= kShaderStageConfigs) return nullptr;
    return g_set.textured[blend][stageConfig][ignoreColor ? 1 : 0][ignoreAlpha ? 1 : 0][targetAlpha ? 1 : 0];
}

GfxObject MaskShader() { return g_set.mask; }
GfxObject BrightnessLookupVolume() { return g_set.lookupVolume; }

}  // namespace Korin

// ---- public calls ----------------------------------------------------------------------
namespace Korin {

int SetShaderArchiveKey(const char* keyString) {
    // The set in use was opened with the old key.
    if (Gfx.started) return LogRefusedAfterStartup("SetShaderArchiveKey");
    if (!keyString || !*keyString || std::strlen(keyString) >= sizeof g_keyBuffer)
        return LogRefusedPointer("SetShaderArchiveKey");
    std::strcpy(g_keyBuffer, keyString);
    g_key = g_keyBuffer;
    return 0;
}

}  // namespace Korin

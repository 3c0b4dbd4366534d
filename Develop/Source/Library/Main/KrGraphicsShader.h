// KrGraphicsShader.h - the library's own pixel shaders.
//
// The shaders are carried inside the library: a KRA archive of Direct3D 9 bytecode
// (KrGraphicsShaderData.cpp, made by tools/shaders/build-shaders.sh from Shaders/*.psh),
// compressed into one block. On the first device that runs ps_2_0 the block is unpacked
// once, the archive opened in place from memory, and a shader object made from each
// member; the unpacked archive stays for the rebuilds that follow a lost device. Owns
// the shader objects and the brightness lookup volume that goes with them; does not
// decide which shader a draw uses (KrGraphicsState).
#pragma once

#include "KrGraphicsDevice.h"

namespace Korin {

// The embedded archive block (KrGraphicsShaderData.cpp).
extern const unsigned char kShaderArchiveBlock[];
extern const unsigned int kShaderArchiveBlockBytes;

// Counts of the variants behind the names.
constexpr int kShaderStageConfigs = 7;  // "type" 0-6
constexpr int kShaderBlendKinds = 4;    // "blend" 0 (no blend image) and the types 0-2 plus one

// Makes the shader objects on the device when it runs ps_2_0 pixel and vertex shaders;
// sets Gfx.shadersUsable. The lookup volume is made with them. 0, or -1 (logged) when
// the shaders could not be made (the fixed-function combiners serve then).
int CreateShaderSet();
// Releases the shader objects and the lookup volume (device loss, shutdown); the
// unpacked archive stays.
void ReleaseShaderSet();
// Frees the unpacked archive too (graphics shutdown).
void FreeShaderArchive();

// The shader of a draw; null when the set is not made.
GfxObject UntexturedShader(int stageConfig, int targetAlpha);
GfxObject TexturedShader(int blend, int stageConfig, int ignoreColor, int ignoreAlpha, int targetAlpha);
GfxObject MaskShader();
GfxObject BrightnessLookupVolume();

// Opens the embedded archive (unpacked into a buffer of the caller's, which must hold
// ShaderArchiveBytes()) with keyString; the archive then points into image. For the
// shader set and its tests. 0 or -1.
struct ArchiveReader;
long long ShaderArchiveBytes();
int OpenShaderArchive(ArchiveReader* archive, unsigned char* image, long long size, const char* keyString);
// The key string the embedded archive is opened with (SetShaderArchiveKey).
const char* ShaderArchiveKey();

// The name of a shader in the archive ("ps_blend1_type0_igcolor0_igtalpha0_ach0.pso").
void UntexturedShaderName(int stageConfig, int targetAlpha, char* out, int outSize);
void TexturedShaderName(int blend, int stageConfig, int ignoreColor, int ignoreAlpha, int targetAlpha, char* out,
                        int outSize);

}  // namespace Korin

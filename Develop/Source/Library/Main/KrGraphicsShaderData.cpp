// placeholder until tools/shaders/build-shaders.sh runs
#include "KrGraphicsShader.h"
namespace Korin {
extern const unsigned char kShaderArchiveBlock[] = {0};
extern const unsigned int kShaderArchiveBlockBytes = 0;
}  // namespace Korin

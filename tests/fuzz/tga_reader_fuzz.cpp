// The tga reader on arbitrary bytes (see ImageReaderFuzz.h).
#include "ImageReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzImageReader(Korin::ReadTgaImage, data, size);
}

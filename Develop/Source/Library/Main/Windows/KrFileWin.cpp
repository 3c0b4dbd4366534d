// KrFileWin.cpp - the Win32 part of the file module: unique temporary names.
//
// The stream back end itself runs on the system layer (KrSystemWin.cpp); only
// GetTempFileNameA, which makes and creates a unique name, is called here.
#include "../KrFile.h"

#include <windows.h>

#include <cstring>

namespace Korin {

int KrFileCreateTempName(const char* folder, const char* prefix, char* out, int outSize) {
    char name[MAX_PATH];
    if (GetTempFileNameA(folder, prefix, 0, name) == 0) return -1;
    size_t n = std::strlen(name);
    if (static_cast<int>(n) >= outSize) {
        DeleteFileA(name);
        return -1;
    }
    std::memcpy(out, name, n + 1);
    return 0;
}

}  // namespace Korin

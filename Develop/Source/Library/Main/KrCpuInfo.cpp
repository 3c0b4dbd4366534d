// KrCpuInfo.cpp - the processor facts of the system-information log lines and the
// vector instruction sets the converters may use, read with CPUID (and XGETBV) through
// the compiler's intrinsics (the same on every x86 platform).
#include "KrCpuInfo.h"
#include "KrLibraryPlatform.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace Korin {

void PlatformReadCpuInfo(PlatformCpuInfo* out) {
    std::memset(out, 0, sizeof *out);
#if defined(__i386__) || defined(__x86_64__)
    // __get_cpuid_max tests whether the ID flag of EFLAGS can be toggled.
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, nullptr) == 0 || !__get_cpuid(0, &a, &b, &c, &d)) return;
    out->cpuIdUsable = 1;
    std::memcpy(out->vendor + 0, &b, 4);
    std::memcpy(out->vendor + 4, &d, 4);
    std::memcpy(out->vendor + 8, &c, 4);
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        out->tscUsable = (d >> 4) & 1;
        out->mmx = (d >> 23) & 1;
        out->sse = (d >> 25) & 1;
        out->sse2 = (d >> 26) & 1;
    }
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) && a >= 0x80000004u) {
        unsigned regs[12];
        for (unsigned leaf = 0; leaf < 3; leaf++)
            __get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2],
                        &regs[leaf * 4 + 3]);
        std::memcpy(out->brand, regs, 48);
        out->brand[48] = 0;
    }
#endif
}

#if defined(__i386__) || defined(__x86_64__)
namespace {

// The register state the operating system saves on a switch (XCR0): bits 1 and 2 are
// the SSE and AVX halves of the vector registers.
__attribute__((target("xsave"))) unsigned long long SavedRegisterState() { return __builtin_ia32_xgetbv(0); }

CpuFeatures ReadCpuFeatures() {
    CpuFeatures f = {};
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, nullptr) == 0 || !__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.sse2 = (d >> 26) & 1;
    f.ssse3 = (c >> 9) & 1;
    f.sse41 = (c >> 19) & 1;
    const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
    if (osxsave && avx && (SavedRegisterState() & 6) == 6 && __get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.avx2 = (b >> 5) & 1;
    }
    return f;
}

}  // namespace
#else
namespace {
CpuFeatures ReadCpuFeatures() { return CpuFeatures{}; }
}  // namespace
#endif

const CpuFeatures& GetCpuFeatures() {
    static const CpuFeatures features = ReadCpuFeatures();
    return features;
}

}  // namespace Korin

// KrCpuInfo.h - the vector instruction sets this processor and its operating system
// can run, read once with CPUID (and XGETBV for the wider registers' state).
//
// The pixel converters choose their functions from these at run time; KrCpuInfo.cpp
// also reads the processor facts of the system-information log lines.
#pragma once

namespace Korin {

struct CpuFeatures {
    int sse2;
    int ssse3;
    int sse41;
    int avx2;  // the processor has it and the operating system saves the 256-bit registers
};

// Read on the first call; the same record afterwards.
const CpuFeatures& GetCpuFeatures();

}  // namespace Korin

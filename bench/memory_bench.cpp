// The tracked allocator against the C heap: allocation and release of small and
// medium blocks, the cost of the header, guards and list upkeep.
#include "BenchSupport.h"
#include "KrMemory.h"
#include "KrSystem.h"

#include <cstdlib>
#include <vector>

int main() {
    Korin::KrSysLoadLibraries();
    std::vector<void*> blocks(256);
    for (size_t size : {16u, 256u, 4096u}) {
        auto baseline = [&] {
            for (auto& p : blocks) p = std::malloc(size);
            for (auto& p : blocks) std::free(p);
        };
        auto korin = [&] {
            for (auto& p : blocks) p = Korin::MemAlloc(size, __FILE__, __LINE__);
            for (auto& p : blocks) Korin::MemFree(p);
        };
        KorinBench::CompareSideBySide("256 x alloc+free of " + std::to_string(size) + " bytes", baseline, korin, 200);
    }
    return 0;
}

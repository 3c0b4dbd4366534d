// The tracked allocator against the C heap: allocation and release of small and
// medium blocks (the cost of the header, guards and list upkeep), and of a block the
// size of a decoded 1024 x 768 picture whose pages are all written once, as an image
// loader does (the cost of fresh pages from the heap).
#include "BenchSupport.h"
#include "KrMemory.h"
#include "KrSystem.h"

#include <cstdlib>
#include <cstring>
#include <string>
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
    const size_t picture = 1024 * 768 * 3;
    // Through a volatile pointer, so that the compiler cannot drop the C heap's side.
    auto touch = [&](void* p) {
        volatile unsigned char* bytes = static_cast<unsigned char*>(p);
        for (size_t i = 0; i < picture; i += 4096) bytes[i] = 1;
    };
    KorinBench::CompareSideBySide(
        "alloc, touch, free of 2.25 MiB", [&] {
            void* p = std::malloc(picture);
            touch(p);
            std::free(p);
        },
        [&] {
            void* p = Korin::MemAlloc(picture, __FILE__, __LINE__);
            touch(p);
            Korin::MemFree(p);
        },
        20);
    return 0;
}

// Drives the byte ring with an arbitrary sequence of puts, gets and peeks and checks
// every byte against a plain queue.
#include "KrRingBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

// Each pair of input bytes is one step: the first picks put, get or peek, the second the length,
// and an odd last byte is ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Korin::RingBuffer ring;
    Korin::RingBufferInit(&ring);
    std::deque<uint8_t> model;
    uint8_t counter = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        int op = data[i] % 3;
        // Lengths stay below 1500: byte 214 gives 1498, byte 215 gives 1505 and so 5.
        int length = data[i + 1] * 7 % 1500;
        if (op == 0) {
            std::vector<uint8_t> bytes(static_cast<size_t>(length));
            // The count runs on across puts, so neighbouring bytes differ and a shifted read
            // shows.
            for (auto& b : bytes) b = counter++;
            if (Korin::RingBufferPut(&ring, bytes.data(), length) != 0) std::abort();
            model.insert(model.end(), bytes.begin(), bytes.end());
        } else {
            // The spare byte keeps the buffer non-empty when length is 0.
            std::vector<uint8_t> out(static_cast<size_t>(length) + 1);
            int r = Korin::RingBufferGet(&ring, out.data(), length, op == 2);
            // Asking for more than is stored must fail whole, so the model stays as it was.
            if (static_cast<size_t>(length) > model.size()) {
                if (r != -1) std::abort();
                continue;
            }
            if (r != 0) std::abort();
            for (int k = 0; k < length; k++)
                if (out[static_cast<size_t>(k)] != model[static_cast<size_t>(k)]) std::abort();
            // A peek (op 2) leaves the model untouched.
            if (op == 1) model.erase(model.begin(), model.begin() + length);
        }
        if (ring.dataSize != static_cast<int>(model.size())) std::abort();
    }
    Korin::RingBufferFree(&ring);
    return 0;
}

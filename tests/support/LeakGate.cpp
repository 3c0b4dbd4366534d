// Linked into every unit-test program: the program fails when tracked memory is still
// live after its last test, so a leak shows up as a failing test with the report.
#include "KrLog.h"
#include "KrMemory.h"

#include <gtest/gtest.h>

namespace {

class LeakGate : public ::testing::Environment {
public:
    void TearDown() override {
        int blocks = Korin::MemBlockCount();
        if (blocks != 0) {
            ADD_FAILURE() << blocks << " tracked block(s), " << Korin::MemTotalSize()
                          << " bytes, still live after the last test";
        }
    }
};

const auto* const g_gate = ::testing::AddGlobalTestEnvironment(new LeakGate);

}  // namespace

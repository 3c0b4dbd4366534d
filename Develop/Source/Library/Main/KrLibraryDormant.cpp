// KrLibraryDormant.cpp - the services that start-up, shutdown and the pump call but for
// which nothing in this library creates objects: models, network, music, key input.
//
// Models register their two handle types (so that their handle numbers exist and are
// refused cleanly) and fill a 65,536-entry sine table; everything else returns at once.
// Every stop routine accepts being called when its service never started.
#include "KrHandle.h"
#include "KrLibraryHooks.h"
#include "KrMemory.h"

#include <cmath>

namespace Korin {

namespace {
constexpr int kSineEntries = 65536;
float* g_sineTable = nullptr;
int g_modelsStarted = 0;
}  // namespace

int InitializeModels() {
    if (g_modelsStarted) return 0;
    RegisterHandleType(HandleType::ModelBase, sizeof(HandleRecordHeader), 32768, nullptr, nullptr, "３Ｄモデル");
    RegisterHandleType(HandleType::Model, sizeof(HandleRecordHeader), 32768, nullptr, nullptr, "３Ｄモデル");
    g_sineTable = static_cast<float*>(KR_ALLOC(sizeof(float) * kSineEntries));
    if (g_sineTable) {
        for (int i = 0; i < kSineEntries; i++)
            g_sineTable[i] = static_cast<float>(std::sin(i * (6.283185307179586 / kSineEntries)));
    }
    g_modelsStarted = 1;
    return 0;
}

int TerminateModels() {
    if (!g_modelsStarted) return 0;
    ReleaseHandleType(HandleType::Model);
    ReleaseHandleType(HandleType::ModelBase);
    KR_FREE(g_sineTable);
    g_sineTable = nullptr;
    g_modelsStarted = 0;
    return 0;
}

const float* GetModelSineTable() { return g_sineTable; }

int TerminateNetwork() { return 0; }
int ServiceNetwork() { return 0; }
int TerminateMusic() { return 0; }
int ServiceMusic() { return 0; }
int ServiceKeyInput() { return 0; }
int IsKeyInputActive() { return 0; }
int StopKeyInput() { return 0; }

}  // namespace Korin

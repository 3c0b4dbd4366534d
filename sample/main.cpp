// main.cpp - the sample's Windows entry point: windowed start-up, the game, shutdown.
//
// With KORIN_SAMPLE_STATS set to a file name, the number of frame-loop passes and the
// milliseconds from the start of the game to the last frame are written there when the
// loop ends (for tests that check the frame rate loosely).
#include <windows.h>  // before Korin.h, whose INPUT_KEYBOARD takes the place of the one here

#include "Korin.h"
#include "Platformer.h"

#include <cstdio>
#include <cstdlib>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    Korin::ChangeWindowMode(TRUE);
    if (Korin::LibraryStartup() == -1) return -1;
    int start = Korin::GetTimeMs();
    RunGame();
    int elapsed = LastFrameTime - start;  // the close itself may take a while
    if (const char* stats = std::getenv("KORIN_SAMPLE_STATS")) {
        if (FILE* f = std::fopen(stats, "w")) {
            std::fprintf(f, "frames=%d ms=%d\n", SampleFrameCount, elapsed);
            std::fclose(f);
        }
    }
    Korin::LibraryShutdown();
    return 0;
}

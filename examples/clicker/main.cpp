// Clicker: a square jumps around the window; click it before it jumps again. The mouse
// wheel makes it larger or smaller, the title shows the score, Escape ends the game.
//
// Everything comes from Korin.h: the square's picture is made in memory, turned into an
// image handle, and replaced (the old handle deleted) when its size changes.
//
//   clicker.exe             play until the window is closed or Escape is pressed
//   clicker.exe --frames N  end by itself after N frames (for unattended runs)
#include <windows.h>

#include "Korin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A square of the given size with a darker border, as an image handle; -1 on failure.
int MakeSquare(int size) {
    Korin::PixelImage picture;
    if (Korin::CreateArgb8Image(size, size, &picture) != 0) return -1;
    Korin::FillPixelImage(&picture, 40, 90, 200, 255);
    Korin::FillImageRect(&picture, 3, 3, size - 6, size - 6, 90, 160, 255, 255);
    const int handle = Korin::CreateImageFromPixelImage(&picture);
    Korin::ReleasePixelImage(&picture);
    return handle;
}

int FramesToRun() {
    for (int i = 1; i + 1 < __argc; i++)
        if (std::strcmp(__argv[i], "--frames") == 0) return std::atoi(__argv[i + 1]);
    return -1;  // until the player ends the game
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    Korin::ChangeWindowMode(TRUE);
    Korin::SetMainWindowTitle("Clicker");
    if (Korin::LibraryStartup() != 0) return 1;
    Korin::SetDrawTarget(Korin::SCREEN_BACK);

    int size = 48;
    int square = MakeSquare(size);
    int x = 100, y = 100, score = 0, jumpAt = Korin::GetTimeMs() + 1500;
    unsigned seed = static_cast<unsigned>(Korin::GetTimeMs());
    const int frames = FramesToRun();
    for (int frame = 0; frames < 0 || frame < frames; frame++) {
        if (Korin::PumpMessages() != 0 || Korin::IsKeyDown(Korin::KEY_ESCAPE)) break;

        // A wheel notch grows or shrinks the square by 8 pixels.
        const int notches = Korin::GetMouseWheelRotation();
        if (notches != 0) {
            const int wanted = size + notches * 8 < 16 ? 16 : size + notches * 8 > 160 ? 160 : size + notches * 8;
            if (wanted != size) {
                Korin::DeleteHandle(square);
                size = wanted;
                square = MakeSquare(size);
            }
        }

        int mx = 0, my = 0;
        Korin::GetMouseScreenPosition(&mx, &my);
        const bool hit = mx >= x && mx < x + size && my >= y && my < y + size;
        const int now = Korin::GetTimeMs();
        if ((Korin::GetMouseInput() & Korin::MOUSE_INPUT_LEFT) && hit) {
            score++;
            char title[64];
            std::snprintf(title, sizeof title, "Clicker - %d", score);
            Korin::SetMainWindowTitle(title);
            jumpAt = now;
        }
        if (now >= jumpAt) {
            seed = seed * 1103515245u + 12345u;
            x = static_cast<int>((seed >> 8) % static_cast<unsigned>(640 - size));
            seed = seed * 1103515245u + 12345u;
            y = static_cast<int>((seed >> 8) % static_cast<unsigned>(480 - size));
            jumpAt = now + 1500;
        }

        Korin::ClearDrawTarget();
        Korin::DrawImage(x, y, square, FALSE);
        Korin::PresentScreen();
    }

    Korin::DeleteHandle(square);
    Korin::LibraryShutdown();
    return 0;
}

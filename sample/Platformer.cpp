// Platformer.cpp - the sample platformer's map, movement, collision and frame loop.
#include "Platformer.h"

#include "Korin.h"

#include <cstdio>
#include <cstdlib>

signed char TileMap[MAP_ROWS * MAP_COLUMNS] = {
    1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,  // row 0
    1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,  // row 1
    1,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,  // row 2
    1,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,1,1,1,1,0,0,0,0,1,  // row 3
    1,0,0,1,1,1,1,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,1,1,0,0,0,0,0,0,0,1,  // row 4
    1,0,0,0,0,0,0,0,1,1,0,0,0,0,0,0,0,1,0,0,0,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,1,  // row 5
    1,0,0,0,0,0,0,0,0,0,0,0,1,1,0,0,0,1,0,0,0,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,1,  // row 6
    1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,0,0,0,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,1,  // row 7
    1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,  // row 8
    1,0,0,0,0,0,0,1,1,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,1,1,0,0,0,0,0,1,  // row 9
    1,0,0,0,0,0,0,0,1,1,0,0,0,0,0,0,0,1,0,0,0,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,1,  // row 10
    1,0,0,0,0,0,0,0,0,0,0,0,1,1,0,0,0,1,0,0,0,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,1,  // row 11
    1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,0,0,0,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,1,  // row 12
    1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,  // row 13
    1,0,0,0,0,0,0,1,1,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,1,1,0,0,0,0,0,1,  // row 14
    1,0,0,0,0,1,1,1,1,1,0,0,0,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,1,1,0,0,0,0,0,1,  // row 15
    1,0,0,0,0,1,1,1,1,1,0,0,0,1,1,1,0,0,0,0,0,0,0,0,0,0,0,1,1,1,1,1,0,0,0,0,0,0,0,1,  // row 16
    1,0,0,0,0,0,0,0,0,0,0,0,0,1,1,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,  // row 17
    1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,  // row 18
    1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,  // row 19
};

int PlayerImage;
int WallImage;
float PlayerX = 320.0f;
float PlayerY = 240.0f;
float FallSpeed;
unsigned char AirborneFlag;
int PrevInput;
int PressedInput;
int LastFrameTime;
int SampleFrameCount;

namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kFrameWaitMs = 16;
constexpr float kWalkStep = 5.0f;
constexpr float kJumpSpeed = -9.0f;
constexpr float kGravity = 0.3f;
// The status line (the player's position) in the default font, white, its top-left here.
constexpr int kTextX = 40;
constexpr int kTextY = 40;

// Float to int conversions truncate toward zero, and so does division by TILE_SIZE, so
// a coordinate between -31.99 and 0 falls into cell 0.
int Cell(float v) { return static_cast<int>(v) / TILE_SIZE; }

}  // namespace

int MapTileAt(float x, float y) {
    int column = Cell(x), row = Cell(y);
    if (column >= MAP_COLUMNS || row >= MAP_ROWS || column < 0 || row < 0) return 0;
    return TileMap[row * MAP_COLUMNS + column];
}

int ClipMoveAtPoint(float x, float y, float* moveX, float* moveY) {
    float movedX = x + *moveX, movedY = y + *moveY;
    int column = Cell(movedX), row = Cell(movedY);
    if (column < 0 || column >= MAP_COLUMNS || row < 0 || row >= MAP_ROWS) return 0;
    if (TileMap[row * MAP_COLUMNS + column] != 1) return 0;
    // The vertical component decides first.
    if (*moveY > 0) {
        *moveY = static_cast<float>(row * TILE_SIZE) - y - 1.0f;  // one pixel above the cell
        return 3;
    }
    if (*moveY < 0) {
        *moveY = static_cast<float>((row + 1) * TILE_SIZE) - y + 1.0f;  // one pixel below it
        return 4;
    }
    if (*moveX > 0) {
        *moveX = static_cast<float>(column * TILE_SIZE) - x - 1.0f;
        return 1;
    }
    if (*moveX < 0) {
        *moveX = static_cast<float>((column + 1) * TILE_SIZE) - x + 1.0f;
        return 2;
    }
    return 4;  // the point already lies in a wall
}

int MoveCharacter(float* x, float* y, float* fallSpeed, float moveX, float moveY, float size,
                  unsigned char* jumpFlag) {
    float h = size * 0.5f;
    float zero = 0.0f;

    // Vertical: a floor stops the fall, a ceiling turns the rise into an equal fall.
    if (ClipMoveAtPoint(*x - h, *y + h, &zero, &moveY) == 3) *fallSpeed = 0.0f;
    if (ClipMoveAtPoint(*x + h, *y + h, &zero, &moveY) == 3) *fallSpeed = 0.0f;
    if (ClipMoveAtPoint(*x - h, *y - h, &zero, &moveY) == 4) *fallSpeed = -*fallSpeed;
    if (ClipMoveAtPoint(*x + h, *y - h, &zero, &moveY) == 4) *fallSpeed = -*fallSpeed;
    *y += moveY;

    // Horizontal, from the new height.
    ClipMoveAtPoint(*x - h, *y + h, &moveX, &zero);
    ClipMoveAtPoint(*x + h, *y + h, &moveX, &zero);
    ClipMoveAtPoint(*x - h, *y - h, &moveX, &zero);
    ClipMoveAtPoint(*x + h, *y - h, &moveX, &zero);
    *x += moveX;

    // Standing when the row just below either bottom corner is a wall.
    if (MapTileAt(*x - h, *y + h + 1.0f) != 0 || MapTileAt(*x + h, *y + h + 1.0f) != 0) {
        *jumpFlag = 0;
    } else {
        *jumpFlag = 1;
    }
    return 0;
}

int RunGame() {
    using namespace Korin;
    PlayerImage = LoadImageHandle("Player.bmp", 0);
    WallImage = LoadImageHandle("Wall.bmp", 0);
    SetDrawTarget(SCREEN_BACK);
    // Accepted only before start-up: here it is refused, and presenting keeps waiting
    // for the vertical blank.
    SetVSyncWait(0);

    PlayerX = 320.0f;
    PlayerY = 240.0f;
    AirborneFlag = 0;
    PrevInput = 0;
    PressedInput = 0;
    FallSpeed = 0.0f;
    LastFrameTime = GetTimeMs();
    const int white = GetColorCode(255, 255, 255);

    // With KORIN_SAMPLE_TRACE set to a file name, each frame appends where the player is
    // and what the pad reads gave (for tests that play the sample with keys).
    const char* tracePath = std::getenv("KORIN_SAMPLE_TRACE");
    FILE* trace = tracePath ? std::fopen(tracePath, "w") : nullptr;
    // With KORIN_SAMPLE_HOLD set to n, the game stands still after frame n and keeps
    // showing that frame (for tests that look at the screen).
    const char* hold = std::getenv("KORIN_SAMPLE_HOLD");
    const int holdFrame = hold ? std::atoi(hold) : 0;

    while (PumpMessages() == 0 && IsKeyDown(KEY_ESCAPE) == 0) {
        SampleFrameCount++;
        ClearDrawTarget();

        // Busy-wait for the frame time. The counter is 31 bits wide, so the difference
        // is taken modulo 2^31 and the wait survives the counter's wrap.
        while (((GetTimeMs() - LastFrameTime) & 0x7fffffff) < kFrameWaitMs) {
        }
        LastFrameTime = GetTimeMs();

        int input = GetPadInputBits(INPUT_PAD1 | INPUT_KEYBOARD);
        PressedInput = input & ~PrevInput;
        PrevInput = input;

        float moveX = 0.0f;
        if (input & PAD_BIT_LEFT) moveX -= kWalkStep;
        if (input & PAD_BIT_RIGHT) moveX += kWalkStep;

        // Only a fresh press jumps; holding the button does not repeat it.
        if (AirborneFlag == 0 && (PressedInput & PAD_BIT_BUTTON1)) {
            AirborneFlag = 1;
            FallSpeed = kJumpSpeed;
        }
        FallSpeed += kGravity;
        if (holdFrame == 0 || SampleFrameCount <= holdFrame)
            MoveCharacter(&PlayerX, &PlayerY, &FallSpeed, moveX, FallSpeed, CHARACTER_SIZE, &AirborneFlag);
        if (trace) {
            std::fprintf(trace, "frame=%d x=%.2f y=%.2f airborne=%d input=0x%x pad1=0x%x\n", SampleFrameCount,
                         PlayerX, PlayerY, AirborneFlag, input, GetPadInputBits(INPUT_PAD1));
            std::fflush(trace);
        }

        int scrollX = static_cast<int>(PlayerX - 320.0f);
        if (scrollX < 0) scrollX = 0;
        if (scrollX + kScreenWidth > MAP_COLUMNS * TILE_SIZE) scrollX = MAP_COLUMNS * TILE_SIZE - kScreenWidth;
        int scrollY = static_cast<int>(PlayerY - 240.0f);
        if (scrollY < 0) scrollY = 0;
        if (scrollY + kScreenHeight > MAP_ROWS * TILE_SIZE) scrollY = MAP_ROWS * TILE_SIZE - kScreenHeight;

        for (int r = 0; r < MAP_ROWS; r++) {
            for (int c = 0; c < MAP_COLUMNS; c++) {
                if (TileMap[r * MAP_COLUMNS + c] == 1)
                    DrawImage(c * TILE_SIZE - scrollX, r * TILE_SIZE - scrollY, WallImage, 1);
            }
        }
        DrawImage(static_cast<int>(PlayerX - 15.0f - static_cast<float>(scrollX)),
                  static_cast<int>(PlayerY - 15.0f - static_cast<float>(scrollY)), PlayerImage, 1);
        char status[64];
        std::snprintf(status, sizeof status, "X: %d  Y: %d", static_cast<int>(PlayerX), static_cast<int>(PlayerY));
        DrawFontString(kTextX, kTextY, status, white);
        PresentScreen();
    }
    if (trace) std::fclose(trace);
    return 0;
}

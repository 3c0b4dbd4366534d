// Platformer.h - the sample's game: a square player that runs and jumps through a map
// of wall tiles larger than the window, with the view following it.
//
// All game state is a handful of globals. The game talks to the library only through
// the public calls of Korin.h, so the same file builds on the host, where a unit test
// fakes those calls.
#pragma once

constexpr int TILE_SIZE = 32;
constexpr int MAP_COLUMNS = 40;  // the map is 1280 pixels wide
constexpr int MAP_ROWS = 20;     // and 640 pixels high
constexpr float CHARACTER_SIZE = 30.0f;

// Row-major, row 0 at the top: 0 empty, 1 wall.
extern signed char TileMap[MAP_ROWS * MAP_COLUMNS];

extern int PlayerImage;
extern int WallImage;
extern float PlayerX, PlayerY;  // centre of the player square, in map pixels
extern float FallSpeed;         // pixels per frame, positive downwards
extern unsigned char AirborneFlag;  // 1 while in the air (a jump is refused)
extern int PrevInput;
extern int PressedInput;
extern int LastFrameTime;
// Passes of the frame loop (for the frame-rate line that main.cpp can write).
extern int SampleFrameCount;

// The cell value under a point; 0 outside the map.
int MapTileAt(float x, float y);
// Clips the movement when the moved probe point lies in a wall: 3 floor, 4 ceiling
// (or already inside a wall), 1 wall on the right, 2 wall on the left, 0 no wall.
int ClipMoveAtPoint(float x, float y, float* moveX, float* moveY);
int MoveCharacter(float* x, float* y, float* fallSpeed, float moveX, float moveY, float size,
                  unsigned char* jumpFlag);
// Loads the two pictures and runs the frame loop until the window closes or Escape.
int RunGame();

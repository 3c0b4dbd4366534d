// The sample platformer's game logic against fake library calls: map lookups at the
// map's edges, the probe clipping, landing, ceiling bounce and wall stops, one jump per
// press, left and right together, the camera and its clamp, the start position, the
// frame wait across the timer's wrap, and the loop's two ways to end.
#include "Korin.h"
#include "Platformer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Draw {
    int x, y, handle, trans;
};

struct Text {
    int x, y;
    std::string text;
    int color, font;
};

struct Frame {
    std::vector<Draw> draws;
    std::vector<Text> texts;
    float playerX, playerY, fallSpeed;
    int airborne;
};

// The fake library: scripted input, a clock that moves 1 ms per read, recorded draws.
struct FakeLibrary {
    unsigned clock = 1000;
    int framesBeforeEnd = 10;  // PumpMessages returns -1 after this many frames
    int escapeAtFrame = -1;    // IsKeyDown(KEY_ESCAPE) is 1 from this frame on
    std::function<int(int frame)> input = [](int) { return 0; };
    int pumpCalls = 0, keyCalls = 0, lastSelector = 0, vsyncCalls = 0, drawTarget = 0, clears = 0;
    int imageResult = 0;  // 0: give handles 100 and 200; else the handle -1
    std::vector<std::string> loaded;
    std::vector<Draw> current;
    std::vector<Text> currentTexts;
    std::vector<Frame> frames;
    std::vector<int> frameStartTimes;
};
FakeLibrary* g_fake = nullptr;

}  // namespace

namespace Korin {
int PumpMessages() { return g_fake->pumpCalls++ < g_fake->framesBeforeEnd ? 0 : -1; }
int IsKeyDown(int key) {
    g_fake->keyCalls++;
    return key == KEY_ESCAPE && g_fake->escapeAtFrame >= 0 &&
                   static_cast<int>(g_fake->frames.size()) >= g_fake->escapeAtFrame
               ? 1
               : 0;
}
int GetTimeMs() { return static_cast<int>((g_fake->clock++) & 0x7fffffff); }
int GetPadInputBits(int selector) {
    g_fake->lastSelector = selector;
    g_fake->frameStartTimes.push_back(LastFrameTime);
    return g_fake->input(static_cast<int>(g_fake->frames.size()));
}
int LoadImageHandle(const char* name, int) {
    g_fake->loaded.push_back(name);
    return g_fake->imageResult == 0 ? (g_fake->loaded.size() == 1 ? 100 : 200) : -1;
}
int SetDrawTarget(int target) {
    g_fake->drawTarget = target;
    return 0;
}
int SetVSyncWait(int) {
    g_fake->vsyncCalls++;
    return -1;  // after start-up
}
int ClearDrawTarget() {
    g_fake->clears++;
    return 0;
}
int DrawImage(int x, int y, int handle, int trans) {
    g_fake->current.push_back({x, y, handle, trans});
    return handle < 0 ? -1 : 0;
}
int GetColorCode(int red, int green, int blue) { return (red << 16) | (green << 8) | blue; }
int DrawFontString(int x, int y, const char* string, int color, int font, int, int) {
    g_fake->currentTexts.push_back({x, y, string, color, font});
    return 0;
}
int PresentScreen() {
    g_fake->frames.push_back({g_fake->current, g_fake->currentTexts, PlayerX, PlayerY, FallSpeed, AirborneFlag});
    g_fake->current.clear();
    g_fake->currentTexts.clear();
    return 0;
}
}  // namespace Korin

namespace {

using Korin::PAD_BIT_BUTTON1;
using Korin::PAD_BIT_LEFT;
using Korin::PAD_BIT_RIGHT;

class PlatformerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memcpy(savedMap_, TileMap, sizeof savedMap_);
        g_fake = &fake_;
    }
    void TearDown() override {
        std::memcpy(TileMap, savedMap_, sizeof savedMap_);
        g_fake = nullptr;
    }
    static void ClearMap() { std::memset(TileMap, 0, sizeof TileMap); }
    static void Wall(int row, int column) { TileMap[row * MAP_COLUMNS + column] = 1; }
    // An open box: walls all round, nothing inside.
    static void BoxMap() {
        ClearMap();
        for (int c = 0; c < MAP_COLUMNS; c++) Wall(0, c), Wall(MAP_ROWS - 1, c);
        for (int r = 0; r < MAP_ROWS; r++) Wall(r, 0), Wall(r, MAP_COLUMNS - 1);
    }
    static int WallCount() {
        int n = 0;
        for (signed char v : TileMap) n += v == 1;
        return n;
    }
    signed char savedMap_[MAP_ROWS * MAP_COLUMNS];
    FakeLibrary fake_;
};

}  // namespace

TEST_F(PlatformerTest, MapTileAtTruncatesTowardZeroAndTreatsOutsideAsEmpty) {
    struct Case {
        float x, y;
        int expected;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 1},        {40.0f, 40.0f, 0},     {96.5f, 64.0f, 1} /* row 2 column 3 */,
        {-10.0f, 40.0f, 1} /* -10 truncates into column 0 */, {-31.99f, 40.0f, 1}, {-32.0f, 40.0f, 0},
        {1279.9f, 40.0f, 1},    {1280.0f, 40.0f, 0},   {40.0f, 639.9f, 1},
        {40.0f, 640.0f, 0},     {40.0f, -40.0f, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(MapTileAt(c.x, c.y), c.expected) << c.x << ", " << c.y;
}

TEST_F(PlatformerTest, ClipMoveAtPointStopsAtTheCellEdgeAndReportsTheSide) {
    ClearMap();
    Wall(2, 3);  // x 96..127, y 64..95
    struct Case {
        const char* name;
        float x, y, moveX, moveY;
        int result;
        float clippedX, clippedY;
    };
    const Case cases[] = {
        {"down", 100, 50, 0, 20, 3, 0, 13},                 // ends at y 63, one above the top
        {"up", 100, 110, 0, -20, 4, 0, -13},                // ends at y 97, one below the bottom
        {"right", 80, 70, 20, 0, 1, 15, 0},                 // ends at x 95
        {"left", 140, 70, -20, 0, 2, -11, 0},               // ends at x 129
        {"vertical decides first", 80, 50, 20, 20, 3, 20, 13},
        {"already inside", 100, 70, 0, 0, 4, 0, 0},
        {"empty cell", 10, 10, 5, 5, 0, 5, 5},
        {"outside the map", 1270, 10, 30, 0, 0, 30, 0},
    };
    for (const Case& c : cases) {
        float mx = c.moveX, my = c.moveY;
        EXPECT_EQ(ClipMoveAtPoint(c.x, c.y, &mx, &my), c.result) << c.name;
        EXPECT_FLOAT_EQ(mx, c.clippedX) << c.name;
        EXPECT_FLOAT_EQ(my, c.clippedY) << c.name;
    }
}

TEST_F(PlatformerTest, LandingPutsTheBottomEdgeOnePixelAboveTheWallAndStands) {
    ClearMap();
    for (int c = 5; c < 15; c++) Wall(10, c);  // top at y 320
    float x = 320, y = 290, speed = 20;
    unsigned char airborne = 1;
    MoveCharacter(&x, &y, &speed, 0, speed, CHARACTER_SIZE, &airborne);
    EXPECT_FLOAT_EQ(y + 15, 10 * 32 - 1);
    EXPECT_FLOAT_EQ(speed, 0);
    EXPECT_EQ(airborne, 0) << "the ground test at centre + 16 finds the wall";
    // Walking off the ledge makes it airborne again.
    x = 15 * 32 + 16;
    MoveCharacter(&x, &y, &speed, 0, 0, CHARACTER_SIZE, &airborne);
    EXPECT_EQ(airborne, 1);
}

TEST_F(PlatformerTest, JumpingIntoACeilingBouncesDownAtTheSameSpeed) {
    ClearMap();
    for (int c = 5; c < 15; c++) Wall(5, c);  // bottom at y 191
    float x = 320, y = 210, speed = -9;
    unsigned char airborne = 1;
    MoveCharacter(&x, &y, &speed, 0, speed, CHARACTER_SIZE, &airborne);
    EXPECT_FLOAT_EQ(y - 15, (5 + 1) * 32 + 1);
    EXPECT_FLOAT_EQ(speed, 9) << "rising speed turned into an equal fall";
    EXPECT_EQ(airborne, 1);
}

TEST_F(PlatformerTest, WallsStopHorizontalMovement) {
    ClearMap();
    for (int r = 0; r < MAP_ROWS; r++) Wall(r, 12), Wall(r, 5);  // x 384.. and ..191
    unsigned char airborne = 0;
    float speed = 0;
    float x = 365, y = 300;
    MoveCharacter(&x, &y, &speed, 5, 0, CHARACTER_SIZE, &airborne);
    EXPECT_FLOAT_EQ(x + 15, 12 * 32 - 1) << "right edge";
    MoveCharacter(&x, &y, &speed, 5, 0, CHARACTER_SIZE, &airborne);
    EXPECT_FLOAT_EQ(x + 15, 12 * 32 - 1) << "stays against the wall";
    x = 212;
    MoveCharacter(&x, &y, &speed, -5, 0, CHARACTER_SIZE, &airborne);
    EXPECT_FLOAT_EQ(x - 15, 192) << "still free: moved by 5";
    MoveCharacter(&x, &y, &speed, -5, 0, CHARACTER_SIZE, &airborne);
    EXPECT_FLOAT_EQ(x - 15, (5 + 1) * 32 + 1) << "left edge";
}

TEST_F(PlatformerTest, StartLoadsThePicturesSelectsTheBackBufferAndStartsAtTheCentre) {
    fake_.framesBeforeEnd = 1;
    EXPECT_EQ(RunGame(), 0);
    EXPECT_EQ(fake_.loaded, (std::vector<std::string>{"Player.bmp", "Wall.bmp"}));
    EXPECT_EQ(PlayerImage, 100);
    EXPECT_EQ(WallImage, 200);
    EXPECT_EQ(fake_.drawTarget, Korin::SCREEN_BACK);
    EXPECT_EQ(fake_.vsyncCalls, 1);
    EXPECT_EQ(fake_.lastSelector, 0x1001);
    ASSERT_EQ(fake_.frames.size(), 1u);
    const Frame& f = fake_.frames[0];
    ASSERT_EQ(static_cast<int>(f.draws.size()), WallCount() + 1) << "every wall cell and the player";
    // View at (0, 0): the first wall at the map's origin, the player at its centre
    // minus 15 after one frame of gravity.
    EXPECT_EQ(f.draws[0].x, 0);
    EXPECT_EQ(f.draws[0].y, 0);
    EXPECT_EQ(f.draws[0].handle, 200);
    EXPECT_EQ(f.draws[0].trans, 1);
    const Draw& player = f.draws.back();
    EXPECT_EQ(player.handle, 100);
    EXPECT_EQ(player.x, 305);
    EXPECT_EQ(player.y, static_cast<int>(240.0f + 0.3f - 15.0f));
    // Over the scene, the player's position in white with the default font.
    ASSERT_EQ(f.texts.size(), 1u);
    EXPECT_EQ(f.texts[0].text, "X: 320  Y: 240");
    EXPECT_EQ(f.texts[0].x, 40);
    EXPECT_EQ(f.texts[0].y, 40);
    EXPECT_EQ(f.texts[0].color, 0xFFFFFF);
    EXPECT_EQ(f.texts[0].font, Korin::DEFAULT_FONT);
}

TEST_F(PlatformerTest, HoldingTheJumpButtonJumpsOnceAndANewPressJumpsAgain) {
    // On the real map the player falls from (320, 240) onto row 10 (top 320).
    fake_.framesBeforeEnd = 400;
    fake_.input = [](int frame) { return frame < 300 || frame >= 302 ? PAD_BIT_BUTTON1 : 0; };
    RunGame();
    int jumps = 0;
    for (const Frame& f : fake_.frames) jumps += f.fallSpeed == -9.0f + 0.3f;
    EXPECT_EQ(jumps, 2);
    EXPECT_EQ(fake_.frames[0].fallSpeed, -9.0f + 0.3f) << "a press in the very first frame jumps";
    EXPECT_EQ(fake_.frames[299].airborne, 0) << "landed while still holding";
    // Standing, gravity still nudges the square down by up to a pixel before the next
    // clip puts it back at 319; the ground test keeps it standing throughout.
    EXPECT_GE(fake_.frames[299].playerY + 15, 10 * 32 - 1);
    EXPECT_LT(fake_.frames[299].playerY + 15, 10 * 32);
    EXPECT_EQ(fake_.frames[302].fallSpeed, -9.0f + 0.3f);
}

TEST_F(PlatformerTest, LeftAndRightTogetherCancel) {
    fake_.framesBeforeEnd = 30;
    fake_.input = [](int) { return PAD_BIT_LEFT | PAD_BIT_RIGHT; };
    RunGame();
    for (const Frame& f : fake_.frames) EXPECT_FLOAT_EQ(f.playerX, 320);
    fake_ = FakeLibrary{};
    fake_.framesBeforeEnd = 4;
    fake_.input = [](int) { return PAD_BIT_LEFT; };
    RunGame();
    EXPECT_FLOAT_EQ(fake_.frames.back().playerX, 320 - 4 * 5);
    // The status line follows.
    ASSERT_EQ(fake_.frames.back().texts.size(), 1u);
    EXPECT_EQ(fake_.frames.back().texts[0].text.substr(0, 7), "X: 300 ");
}

TEST_F(PlatformerTest, CameraFollowsThePlayerAndStopsAt640By160) {
    BoxMap();
    fake_.framesBeforeEnd = 400;
    fake_.input = [](int) { return PAD_BIT_RIGHT; };
    RunGame();
    const Frame& last = fake_.frames.back();
    EXPECT_FLOAT_EQ(last.playerX + 15, 39 * 32 - 1) << "against the right border";
    EXPECT_GE(last.playerY + 15, 19 * 32 - 1) << "on the floor";
    EXPECT_LT(last.playerY + 15, 19 * 32);
    EXPECT_EQ(last.airborne, 0);
    const Draw& player = last.draws.back();
    EXPECT_EQ(player.x, static_cast<int>(last.playerX - 15 - 640));
    EXPECT_EQ(player.y, static_cast<int>(last.playerY - 15 - 160));
    // The bottom-right wall cell (row 19, column 39) is the last wall drawn.
    const Draw& corner = last.draws[last.draws.size() - 2];
    EXPECT_EQ(corner.x, 39 * 32 - 640);
    EXPECT_EQ(corner.y, 19 * 32 - 160);
    // On the way the view moved with the player once it passed x 320.
    bool scrolled = false;
    for (const Frame& f : fake_.frames) {
        int scrollX = f.draws[0].x == 0 ? 0 : -f.draws[0].x;
        if (f.playerX > 400 && f.playerX < 900) {
            EXPECT_EQ(scrollX, static_cast<int>(f.playerX - 320));
            scrolled = true;
        }
        EXPECT_LE(scrollX, 640);
    }
    EXPECT_TRUE(scrolled);
}

TEST_F(PlatformerTest, EachFrameWaitsAtLeast16MillisecondsAlsoAcrossTheTimerWrap) {
    fake_.clock = 0x7fffffffu - 40;  // the 31-bit counter wraps during the run
    fake_.framesBeforeEnd = 8;
    RunGame();
    ASSERT_EQ(fake_.frames.size(), 8u);
    for (size_t i = 1; i < fake_.frameStartTimes.size(); i++) {
        int gap = (fake_.frameStartTimes[i] - fake_.frameStartTimes[i - 1]) & 0x7fffffff;
        EXPECT_GE(gap, 16) << i;
        EXPECT_LT(gap, 20) << "the wait did not end after the wrap";
    }
}

TEST_F(PlatformerTest, LoopEndsWhenThePumpSaysSoOrEscapeIsHeld) {
    fake_.framesBeforeEnd = 5;
    RunGame();
    EXPECT_EQ(fake_.frames.size(), 5u);
    EXPECT_EQ(fake_.pumpCalls, 6);
    EXPECT_EQ(fake_.keyCalls, 5) << "the pump is asked first; Escape only while it says go on";
    fake_ = FakeLibrary{};
    fake_.framesBeforeEnd = 100;
    fake_.escapeAtFrame = 3;
    RunGame();
    EXPECT_EQ(fake_.frames.size(), 3u) << "Escape ends the loop at the top of the next frame";
}

TEST_F(PlatformerTest, MissingPicturesStillRun) {
    fake_.imageResult = -1;
    fake_.framesBeforeEnd = 3;
    EXPECT_EQ(RunGame(), 0);
    EXPECT_EQ(PlayerImage, -1);
    EXPECT_EQ(fake_.frames.size(), 3u);
    EXPECT_EQ(fake_.frames[0].draws.back().handle, -1);
}

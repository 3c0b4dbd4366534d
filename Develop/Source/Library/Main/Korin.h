// Korin.h - the public interface of the Korin game library.
//
// One flat set of calls: choose the window mode, call LibraryStartup, then run your own
// frame loop (PumpMessages, input, drawing, PresentScreen, GetTimeMs) and finally call
// LibraryShutdown. Everything the program creates is an int handle; calls return 0 (or
// a new handle) on success and -1 on failure, and write the reason to "Log.txt".
#pragma once

#include <cstdint>

namespace Korin {

// Local date and time, as filled by ReadLocalDateTime and used for file times.
struct DateTime {
    int Year;
    int Month;  // 1-12
    int Day;
    int Hour;
    int Minute;
    int Second;
};

// ---- library lifecycle and time -------------------------------------------------------

// Milliseconds from the multimedia timer, never negative (wraps after about 24.8 days);
// -1 before LibraryStartup.
int GetTimeMs();
// Microseconds from the performance counter (or the multimedia timer); -1 when neither
// is available.
int64_t GetTimeUs();
int ReadLocalDateTime(DateTime* out);

// ---- graphics: screen, images, drawing -----------------------------------------------

// Draw targets besides image handles.
constexpr int SCREEN_BACK = -2;   // the back buffer, shown by PresentScreen
constexpr int SCREEN_FRONT = -4;  // the front buffer: what is drawn shows at once

// Full-screen scaling modes.
constexpr int FS_EXACT = 0;    // a display mode of exactly the screen size
constexpr int FS_DESKTOP = 1;  // the desktop's size, the screen letterboxed into it
constexpr int FS_LARGEST = 2;  // the largest display mode, letterboxed, filtered

// How the source colour meets the draw target.
enum class BlendMode : int {
    None = 0,           // copy (transparent parts by alpha test or alpha)
    Alpha = 1,          // mix by the parameter 0..255
    Add = 2,            // add source x parameter
    Subtract = 3,       // subtract source x parameter
    Multiply = 4,       // multiply by the source colour
    AddStep = 5,        // add, the emulated subtraction's middle step
    KeepDest = 8,       // leave the target as it is
    InvertDest = 9,     // invert the target under the source
    InvertSource = 10,  // draw the inverted source, mixed by the parameter
    MultiplyAlpha = 11, // multiply, transparent parts acting as white
    AlphaBright4 = 12,  // source x 4, mixed by the parameter
    AddBright4 = 13,    // source x 4, added
    CopySource = 14,    // copy the source including its alpha
    AddAttenuate = 15,  // add, attenuating the target by the source alpha
    PremulAlpha = 17,   // premultiplied mix
    PremulAdd = 18,     // premultiplied add
    PremulSubtract = 19 // premultiplied subtract
};

// Texture filtering of drawn images.
enum class DrawMode : int { Nearest = 0, Bilinear = 1, Anisotropic = 2 };

struct DisplayModeInfo {
    int Width;
    int Height;
    int ColorBitDepth;
    int RefreshRate;
};

struct PixelImage;

// Screen. SetScreenMode before LibraryStartup only stores the values; afterwards it
// rebuilds the screen: 0 when the screen now has the requested mode, -2 when it fell
// back to 640 x 480, -1 otherwise.
int SetScreenMode(int width, int height, int colorBitDepth, int refreshRate);
int GetScreenSize(int* width, int* height);   // 640 x 480 when unset
int GetScreenColorBitDepth();                 // 16 when unset
int CountDisplayModes();                      // display modes of 16 bits or more
DisplayModeInfo DescribeDisplayMode(int index);  // all -1 for a bad index
int SetVSyncWait(bool wait);                  // before LibraryStartup only (-1 after)
int SetBackgroundColor(int red, int green, int blue);  // what ClearDrawTarget clears to
int SetFullScreenScalingMode(int mode);       // FS_EXACT, FS_DESKTOP or FS_LARGEST
int SetMultiSampleQuality(int type, int quality);  // full-scene anti-aliasing request
int SetImageRestoreCallback(void (*callback)());   // null: the built-in image reloader

// Shows the back buffer (waiting for the vertical blank unless switched off).
int PresentScreen();
// Clears the draw target, or the rectangle (left, top, right, bottom) of it, to the
// background colour; null (or a negative left or top) clears all.
int ClearDrawTarget(const int* rect = nullptr);

// Image handles.
int LoadImageHandle(const char* fileName, int flag = 0);
int CreateSubImageHandle(int x, int y, int width, int height, int sourceHandle);
int CreateImageFromPixelImage(const PixelImage* image, const PixelImage* alphaImage = nullptr);
// An empty image that can be a draw target (SetDrawTarget); alpha: it keeps an alpha
// channel.
int CreateDrawTargetImage(int width, int height, int alpha = 0);
int GetImageSize(int handle, int* width, int* height);
// Settings copied into every later image creation.
int SetImageTransparentColor(int rgb);        // default black 0x000000
int SetImageMaxTextureSize(int size);         // 0: the device's maximum
int SetImageDrawValid(int drawValid);         // later images can be draw targets

// Drawing. transFlag TRUE leaves transparent parts out; all return 0 (also when the draw
// area is empty) or -1.
int DrawImage(int x, int y, int handle, int transFlag);
int DrawImageF(float x, float y, int handle, int transFlag);
int DrawExtendImage(int x1, int y1, int x2, int y2, int handle, int transFlag);
int DrawExtendImageF(float x1, float y1, float x2, float y2, int handle, int transFlag);
int DrawTurnImage(int x, int y, int handle, int transFlag);
int DrawTurnImageF(float x, float y, int handle, int transFlag);
// Corners top-left, top-right, bottom-right, bottom-left.
int DrawModiImage(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int handle, int transFlag);
int DrawModiImageF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int handle,
                   int transFlag);
// The rectangle (srcX, srcY, width, height) of the image at (x, y); turnFlag mirrors it.
int DrawRectImage(int x, int y, int srcX, int srcY, int width, int height, int handle, int transFlag,
                  int turnFlag);

// Draw settings.
int SetBlendMode(BlendMode mode, int param);  // param 0..255
int SetDrawBrightness(int red, int green, int blue);
int SetDrawAlphaTest(int func, int ref);      // func -1: automatic
int SetSamplingMode(DrawMode mode);
int SetClipArea(int left, int top, int right, int bottom);
int SetDrawTarget(int target);                // SCREEN_BACK, SCREEN_FRONT or a draw-target image

}  // namespace Korin

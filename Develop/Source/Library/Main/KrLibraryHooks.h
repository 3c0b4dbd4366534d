// KrLibraryHooks.h - the start, stop and per-frame routines of the other subsystems,
// as the lifecycle (KrLibrary.cpp), the message pump and the window procedure call them.
//
// Each subsystem implements its own entries in its own module. Start routines return 0
// or -1; stop routines do nothing for a subsystem that never started. Public calls of
// these subsystems that the lifecycle uses (SetStreamFunctions, StreamGetCurrentDir,
// SetDrawTarget, SetImageRestoreCallback) are in Korin.h.
#pragma once

namespace Korin {

// ---- file access and archives (KrFile, KrFileWin, KrArchive_) -------------------------
// SetStreamFunctions, StreamGetCurrentDir and StreamSetCurrentDir are in Korin.h.
int InitializeArchives();
int TerminateArchives();
int InitializeFileAccess();
int TerminateFileAccess();

// ---- images (KrBaseImage, KrMemImg) ---------------------------------------------------
int InitializeBaseImage();
int TerminateBaseImage();
int InitializeSoftImages();     // registers HandleType::SoftImage, builds the blend tables
int DeleteAllSoftImages();
int TerminateSoftImages();

// ---- graphics (KrGraphics, KrGraphicsD3D9) --------------------------------------------
// The graphics system: image-handle types, device or software screen. -1 fails start-up.
int InitializeGraphics();
int TerminateGraphics();
// The configured screen: width, height, colour depth, refresh rate (defaults 640, 480,
// 16, 0); SetScreenConfigDepth changes the depth before start-up (full-screen fall-back).
void GetScreenConfig(int* width, int* height, int* depth, int* refreshRate);
void SetScreenConfigDepth(int depth);
int IsGraphicsPresenting();        // 1 while PresentScreen runs
int IsGraphicsDeviceReady();       // 1 while a device (or the software screen) exists
int HasGraphicsRestoreRoutine();   // 1 when an image restore routine is installed
int TrimGraphicsPool();            // per frame: release idle staging textures
// Window events: the graphics back end's share of activation, painting and mode changes.
int GraphicsCheckDevice();         // windowed activation: test and restore the device
int GraphicsRestoreFullScreen();   // full-screen activation after start-up
int GraphicsDeactivateWindowed();
int GraphicsDeactivateFullScreen();
// Present the last frame again (WM_PAINT); 0 when something was shown, -1 when nothing
// could be (the window then paints the background colour itself).
int GraphicsRepresent();
int GraphicsPaintLastFrame(void* deviceContext);
int GraphicsWindowMoved();
int GraphicsNoteDisplayChange();
int GraphicsChangeWindowMode();    // recreate the screen after ChangeWindowMode
int GetBackgroundColor(int* red, int* green, int* blue);

// ---- fonts (KrFont) -------------------------------------------------------------------
int InitializeFonts();
int TerminateFonts();
// After the graphics device was rebuilt (a lost device or a new screen mode): every font
// is made again in place with its own parameters, keeping its handle, spacing and delete
// notice; a font that cannot be made again is deleted. Returns 0.
int RebuildFontsAfterRestore();

// ---- input (KrInput) ------------------------------------------------------------------
int InitializeInput();
int TerminateInput();
int RefreshInputFrame();           // per frame: keyboard and pad refresh, vibration service
int ReacquireInputDevices();
int ApplyPadVibrationState();      // on every activation change (stopped while inactive)
int NoteMouseButton(int button);   // 1, 2, 4: the mouse input log

// ---- sound (KrSound, KrSoundConvert) --------------------------------------------------
int InitializeSoundConverter();
int TerminateSoundConverter();
int InitializeSoundSystem();
int TerminateSoundSystem();
int ServiceSound();
int PauseAllSounds(int pause);

// ---- movies (KrMovie, KrUseCLibOgg) ---------------------------------------------------
int BuildYuvTables();
int InitializeMovieSystem();
int TerminateMovieSystem();
int PauseAllMovies();
int PlayAllMovies();

// ---- dormant services (KrLibraryDormant.cpp) ------------------------------------------
// Models register their two handle types and a sine table; network, music and key input
// have nothing to serve in this library and return at once.
int InitializeModels();
int TerminateModels();
int TerminateNetwork();
int ServiceNetwork();
int TerminateMusic();
int ServiceMusic();
int ServiceKeyInput();
int IsKeyInputActive();
int StopKeyInput();
const float* GetModelSineTable();

}  // namespace Korin

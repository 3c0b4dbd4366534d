// Korin.h - the public interface of the Korin game library.
//
// One flat set of calls: choose the window mode, call LibraryStartup, then run your own
// frame loop (PumpMessages, input, drawing, PresentScreen, GetTimeMs) and finally call
// LibraryShutdown. Everything the program creates is an int handle; calls return 0 (or
// a new handle) on success and -1 on failure, and write the reason to "Log.txt".
#pragma once

#include <cstddef>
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

// ---- file access ----------------------------------------------------------------------
// Every load reads through one replaceable table of twelve file operations. The default
// table looks for a path first inside a KRA archive that stands in for a folder
// ("C:\GAME\DATA.KRA" for "C:\GAME\DATA\...") and then on disk.

// An open stream (0 when an open fails) and an open search (-1 when a search fails).
using StreamHandle = uintptr_t;
using FindHandle = intptr_t;

// One directory search result.
struct FindResult {
    char Name[260];  // file name without its folder
    int IsDirectory;
    uint64_t Size;
    DateTime CreationTime;   // local time
    DateTime LastWriteTime;  // local time
};

// The file operations, in their fixed slot order (the table is copied as a whole).
// Seek origins: 0 from the start, 1 from the current position, 2 from the end.
struct StreamFunctions {
    StreamHandle (*Open)(const char* path, int useCache, int blockRead, int asynchronous);
    int (*Close)(StreamHandle stream);
    int64_t (*Tell)(StreamHandle stream);
    int (*Seek)(StreamHandle stream, int64_t offset, int origin);
    // Returns the number of whole blocks read.
    size_t (*Read)(void* buffer, size_t blockSize, size_t count, StreamHandle stream);
    int (*Eof)(StreamHandle stream);     // non-zero once a read met the end
    int (*IsIdle)(StreamHandle stream);  // 1 when no asynchronous read is pending
    int (*SetCurrentDir)(const char* path);
    int (*GetCurrentDir)(char* buffer);  // buffer of at least 260 bytes
    FindHandle (*SearchFirst)(const char* pattern, FindResult* out);  // pattern may hold * and ?
    int (*SearchNext)(FindHandle find, FindResult* out);              // 0, or -1 when done
    int (*SearchClose)(FindHandle find);
};

// Copies a table over the current one; null puts the default table back. Returns 0.
int SetStreamFunctions(const StreamFunctions* table);
const StreamFunctions* GetStreamFunctions();

// Each calls the slot of the same name in the current table.
StreamHandle StreamOpen(const char* path, int useCache, int blockRead, int asynchronous);
int StreamClose(StreamHandle stream);
int64_t StreamTell(StreamHandle stream);
int StreamSeek(StreamHandle stream, int64_t offset, int origin);
size_t StreamRead(void* buffer, size_t blockSize, size_t count, StreamHandle stream);
int StreamEof(StreamHandle stream);
int StreamIsIdle(StreamHandle stream);
int StreamSetCurrentDir(const char* path);
int StreamGetCurrentDir(char* buffer);

// The full form of a path against currentDir (null: the current directory), with `.`
// and `..` resolved and `\` as separator. out holds at least 260 bytes. 0, or -1 when
// the result would not fit.
int MakeFullPath(const char* path, char* out, const char* currentDir);

// With 1, the default table reads plain files only (takes effect at the next
// SetStreamFunctions(nullptr)).
int SetArchivesDisabled(int on);

// ---- image loading --------------------------------------------------------------------
// Image files are read by the program's own readers first, in the order they were added,
// then by the built-in BMP, JPEG, PNG, TGA, DDS, TIFF and raw BGRA readers.

struct StreamSource;  // KrFile.h
struct PixelImage;    // KrBaseImage.h
// 0 when the reader recognised the data and filled the image (pixels from MemAlloc).
using ImageReader = int (*)(StreamSource* source, PixelImage* image);
// Adds a reader (at most 10); -1 when the list is full or the reader is null.
int AddImageReader(ImageReader reader);
int ClearImageReaders();
// Premultiplies the colors of loaded images by their alpha (off by default).
int SetImageLoadPremultipliedAlpha(int on);
// With premultiplied alpha on: images without alpha get alpha 0 (and color 0) where their
// color is color (0xRRGGBB). Off, black, by default.
int SetImageLoadTransparentColor(int on, uint32_t color);
// With 1, 32-bit BMPs whose alpha bytes are all 0 load as opaque XRGB (off by default).
int SetCheckBmpAlpha(int on);

}  // namespace Korin

// KrLog.cpp - appends outline-formatted Shift-JIS lines to "Log.txt".
#include "KrLog.h"

#include "KrMemory.h"
#include "KrSystem.h"
#include "KrTime.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace Korin {

namespace {

// Every writing call ends in LogWrite, which finds its place in the outline from this one record:
// the folder decides whether a file is written at all, tabDepth and startTime make the prefix of a
// new line, and lineOpen tells whether the last text stopped in mid-line. LogStart and LogContinue
// reset everything but the folder, so the folder has to be set before LogStart empties the file in
// it.
struct LogState {
    char folder[260] = "";
    int tabDepth = 0;
    int lineOpen = 0;
    int startTime = 0;
};

LogState g_log;

void BuildPath(char* out, size_t size) {
    size_t n = std::strlen(g_log.folder);
    bool hasSeparator = n > 0 && g_log.folder[n - 1] == '\\';
    // The folder is at most 259 bytes, so with a separator, the name and the terminator the path
    // needs at most 268 and fits the callers' 300.
    std::snprintf(out, size, "%s%sLog.txt", g_log.folder, hasSeparator ? "" : "\\");
}

// text must have its terminating zero at length: the file gets the count, but the debugger output
// gets only the pointer.
void WritePiece(KrSysFile file, const char* text, size_t length) {
    KrSysFileWrite(file, text, static_cast<uint32_t>(length));
    KrSysDebugOutput(text);
}

}  // namespace

void SetLogFolderPath(const char* folder) {
    std::snprintf(g_log.folder, sizeof g_log.folder, "%s", folder ? folder : "");
}

const char* GetLogFolderPath() { return g_log.folder; }

int LogStart() {
    char path[300];
    BuildPath(path, sizeof path);
    KrSysFileDelete(path);
    if (KrSysFile f = KrSysFileOpen(path, KR_FILE_CREATE_NEW)) KrSysFileClose(f);
    g_log.tabDepth = 0;
    g_log.lineOpen = 0;
    g_log.startTime = GetTimeMs();
    return 0;
}

int LogContinue() {
    g_log.tabDepth = 0;
    g_log.lineOpen = 0;
    g_log.startTime = GetTimeMs();
    return 0;
}

int LogWrite(const char* text) {
    if (!KrSysTimerAvailable() || !text) return -1;

    // Line feeds become CR LF until the text shows it already carries CR LF itself.
    size_t length = std::strlen(text);
    char stackBuffer[512];
    char* converted = stackBuffer;
    // Every byte can at most double, so 255 bytes need 510 and a terminator, which the stack
    // buffer holds; longer texts go to the heap.
    if (length > 255) {
        converted = static_cast<char*>(MemAlloc(2 * length + 1, nullptr, -1));
        if (!converted) return -1;
    }
    size_t out = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\n') {
            // "a\nb" becomes "a\r\nb", but "a\r\nb\nc" is copied unchanged from its first line
            // feed on.
            if (i > 0 && text[i - 1] == '\r') {
                std::memcpy(converted + out, text + i, length - i);
                out += length - i;
                break;
            }
            converted[out++] = '\r';
        }
        converted[out++] = text[i];
    }
    converted[out] = 0;

    // With no folder nothing is written; an empty text is kept out because the last byte is read
    // below.
    if (g_log.folder[0] && out > 0) {
        char path[300];
        BuildPath(path, sizeof path);
        if (KrSysFile file = KrSysFileOpen(path, KR_FILE_APPEND_LOG)) {
            KrSysFileSeek(file, 0, 2);
            // A text without a final line feed leaves the line open, and the next call continues
            // it without a second time and indent.
            if (!g_log.lineOpen) {
                // The elapsed time is taken modulo 2^31, like the counter it comes from,
                // so it stays right when the system timer passes 2^31.
                char prefix[80];
                int elapsed = static_cast<int>((KrSysTimerMs() - static_cast<uint32_t>(g_log.startTime)) & 0x7fffffff);
                int n = std::snprintf(prefix, sizeof prefix, "%d:", elapsed);
                WritePiece(file, prefix, static_cast<size_t>(n));
                if (g_log.tabDepth > 0) {
                    char tabs[64];
                    int depth = g_log.tabDepth;
                    while (depth > 0) {
                        // The last byte of tabs is kept for the terminator WritePiece needs: a
                        // depth of 100 goes out as 63 tabs, then 37.
                        int chunk = depth < 63 ? depth : 63;
                        std::memset(tabs, '\t', static_cast<size_t>(chunk));
                        tabs[chunk] = 0;
                        WritePiece(file, tabs, static_cast<size_t>(chunk));
                        depth -= chunk;
                    }
                }
            }
            WritePiece(file, converted, out);
            g_log.lineOpen = converted[out - 1] != '\n' ? 1 : 0;
            KrSysFileClose(file);
        }
    }

    if (converted != stackBuffer) MemFree(converted);
    return -1;
}

int LogWriteWide(const wchar_t* text) {
    char buffer[1024];
    KrSysWideToCodePage(text ? text : L"", buffer, sizeof buffer, 932);
    return LogWrite(buffer);
}

int LogFormat(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // At most 1022 characters are formatted, which leaves room for the line feed and the zero.
    // vsnprintf returns the untruncated length, so n is cut to 1022 below.
    int n = std::vsnprintf(buffer, sizeof buffer - 1, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if (n > static_cast<int>(sizeof buffer) - 2) n = static_cast<int>(sizeof buffer) - 2;
    buffer[n] = '\n';
    buffer[n + 1] = 0;
    return LogWrite(buffer);
}

int LogRefusedAfterStartup(const char* setter) {
    return LogFormat("%s はライブラリの初期化後には変更できません", setter);
}

int LogRefusedValue(const char* setter, int value) { return LogFormat("%s に %d は指定できません", setter, value); }

int LogRefusedPointer(const char* setter) { return LogFormat("%s に渡された値は使えません", setter); }

int LogFormatWide(const wchar_t* format, ...) {
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    buffer[0] = 0;
    int n = std::vswprintf(buffer, 1023, format, args);
    va_end(args);
    // Unlike vsnprintf, vswprintf reports a text that does not fit as a negative number, so the
    // length has to be measured. The zero put in buffer[0] beforehand keeps that defined if
    // nothing was written.
    if (n < 0) {
        buffer[1022] = 0;  // truncated: keep what was formatted
        n = static_cast<int>(std::wcslen(buffer));
    }
    if (n > 1022) n = 1022;
    buffer[n] = L'\n';
    buffer[n + 1] = 0;
    return LogWriteWide(buffer);
}

int LogIndent() {
    g_log.tabDepth++;
    return 0;
}

int LogUnindent() {
    // An unmatched call at depth 0 has no effect, so the depth cannot go negative.
    if (g_log.tabDepth > 0) g_log.tabDepth--;
    return 0;
}

}  // namespace Korin

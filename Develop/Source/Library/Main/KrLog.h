// KrLog.h - the diagnostic log, "Log.txt" in the log folder.
//
// Every line starts with the milliseconds since LogStart, a colon and one tab per
// indent level, so the file reads as an outline. The file is opened, appended to and
// closed for each write, so it is complete even when the process dies; each piece also
// goes to the debugger output. Texts are Shift-JIS bytes; line feeds become CR LF.
// Every call returns -1 so that failure paths can return the result of their message.
#pragma once

#include <cstdarg>

namespace Korin {

int LogWrite(const char* text);
int LogWriteWide(const wchar_t* text);
int LogFormat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
int LogFormatWide(const wchar_t* format, ...);
// The lines of a setter that refuses: it cannot be changed once the library has started
// ("%s はライブラリの初期化後には変更できません"), or the value is not one it takes
// ("%s に %d は指定できません"; the pointer form for null or empty texts and pointers).
int LogRefusedAfterStartup(const char* setter);
int LogRefusedValue(const char* setter, int value);
int LogRefusedPointer(const char* setter);
int LogIndent();
int LogUnindent();
int LogStart();
// Goes on writing to the file as it is, without emptying it; times count from now.
int LogContinue();

// The folder that holds "Log.txt" (empty until set or until start-up fills it in).
void SetLogFolderPath(const char* folder);
const char* GetLogFolderPath();

}  // namespace Korin

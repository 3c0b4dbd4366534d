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
int LogIndent();
int LogUnindent();
int LogStart();
// Goes on writing to the file as it is, without emptying it; times count from now.
int LogContinue();

// The folder that holds "Log.txt" (empty until set or until start-up fills it in).
void SetLogFolderPath(const char* folder);
const char* GetLogFolderPath();

}  // namespace Korin

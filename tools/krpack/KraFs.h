// KraFs.h - the packer's view of the file system: scanning a folder into archive
// inputs, reading and writing files, and turning stored names back into file names.
//
// Stored names are bytes of the archive's code page; the host works in UTF-8 and
// Windows in UTF-16, so names are converted at this boundary. Names read from an
// archive are checked before they become file names: no separators, no drive, no
// "." or "..", no control characters, no device names.
#pragma once

#include "KraPack.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KrPack {

// Every file and folder below root, sorted by name at each level, with paths in the
// code page's bytes and their contents read; onFile (may be empty) is told the size of
// each file read. false with the reason in error.
bool ScanFolder(const std::string& root, uint32_t codePage, std::vector<InputFile>* out, std::string* error,
                const std::function<void(uint64_t bytes)>& onFile = {});
bool ReadWholeFile(const std::string& path, std::string* out);

// A file name on this system for a stored name; false when the name is not safe or
// cannot be converted.
bool StoredNameToHost(const std::string& name, uint32_t codePage, std::string* out);
std::string JoinHostPath(const std::string& folder, const std::string& name);
// Creates a folder (an existing folder is fine, anything else at the path is not).
bool MakeHostFolder(const std::string& path);
// Writes a file; without replace it refuses to touch anything that exists.
bool WriteHostFile(const std::string& path, const std::string& data, bool replace);
// The path in the form the library's file calls take (the ANSI code page on Windows).
std::string HostPathForLibrary(const std::string& path);

}  // namespace KrPack

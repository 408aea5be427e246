// The file steps of the converter's platform on Windows, shared by every program that reads or
// safely saves a level there. All calls are the 8-bit (A) forms; under the programs' UTF-8
// manifest they take UTF-8 names.
#pragma once

#include "converter_platform.h"

#include <string>

namespace win32 {

// Opens the named file, letting others only read it, only to learn its size.
SizeProbe ProbeFileSize(const char* name);

// Creates a new, empty file with a short name of our own in folder (a path ending in a
// separator, or empty for the current directory) and gives its path. The file is created with
// CREATE_NEW, so it can never be one that existed; a path the system refuses, too long for
// instance, fails with nothing created.
bool CreateTemporaryFile(const std::string& folder, std::string& path);

// Forces a closed file's contents to the disk.
bool FlushFileToDisk(const std::string& path);

// Moves source over target, replacing it in one step and writing through to the disk.
bool MoveOver(const std::string& source, const std::string& target);

} // namespace win32

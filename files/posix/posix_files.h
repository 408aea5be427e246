// The file steps of the converter's platform on POSIX systems, shared by every program that
// reads or safely saves a level there. A file name is bytes: any name the system accepts works.
#pragma once

#include "converter_platform.h"

#include <string>

namespace posix {

// The folder part of a path, its '/' included, or empty for a bare name.
std::string FolderOf(const std::string& path);

// Opens the named file only to learn its size.
SizeProbe ProbeFileSize(const char* name);

// Opens the named file for reading as the probe does, and keeps it open: the descriptor, or -1
// with probe saying why there is none.
int OpenForReading(const char* name, SizeProbe& probe);

// Creates a new, empty file with a name of its own in folder (a path ending in '/', or empty
// for the current directory) and gives its path. The file is created exclusively, so it can
// never be one that existed.
bool CreateTemporaryFile(const std::string& folder, std::string& path);

// The same, with the new file kept open for writing: the descriptor, or -1.
int CreateOpenTemporaryFile(const std::string& folder, std::string& path);

// Forces a closed file's contents to the disk (fsync).
bool FlushFileToDisk(const std::string& path);

// Forces a folder's entries to the disk, so that a rename in it survives a crash.
bool FlushFolder(const std::string& folder);

// Forces every file of the file system that holds folder to the disk (syncfs), so that many
// files written at once cost one flush rather than one each.
bool FlushFileSystem(const std::string& folder);

// Renames source over target in one step, then flushes the target's folder.
bool MoveOver(const std::string& source, const std::string& target);

} // namespace posix

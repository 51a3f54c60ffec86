// File access as games made on Windows expect it: backslash or slash separators and names
// found without regard to case.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zn {

// Turns an engine-style name ("znbin\zne.zbn") into a path below `base`, matching each
// component case-insensitively against what exists. Returns the real path when found, or the
// plain joined path when nothing matches (so creating a file still works).
std::string ResolveGamePath(const std::string &base, const std::string &name);
// The components of an engine-style (Shift-JIS) name, split at either separator outside
// double-byte characters, empty ones dropped, each in UTF-8 as the disk names it.
std::vector<std::string> SplitName(const std::string &name);
// Like ResolveGamePath, but only succeeds for an existing regular file.
bool FindGameFile(const std::string &base, const std::string &name, std::string *real_path);

// Opens an existing regular file for reading and returns its descriptor, or -1 (errno set)
// for anything else: a FIFO, a device or a folder is refused without waiting for it. Every
// file the engine reads from a game or save folder is opened this way.
int OpenRegularFile(const std::string &path);
// The same for `name` relative to the open folder `folder_fd` (or AT_FDCWD).
int OpenRegularFileAt(int folder_fd, const char *name);
// The whole of a regular file (opened as OpenRegularFile does); false when it can't be read.
bool ReadWholeFile(const std::string &path, std::vector<std::uint8_t> *out);
// Replaces the file atomically (see safe_write.h); the old file stays whole on failure.
bool WriteWholeFile(const std::string &path, const void *data, std::size_t size);
bool IsRegularFile(const std::string &path);
bool IsDirectory(const std::string &path);

} // namespace zn

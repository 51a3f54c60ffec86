// Writing files so that a crash, a full disk or a killed process never leaves a half-written
// file: the new bytes go to a temporary file in the same folder, reach the disk, and only then
// replace the old file by a rename. Every writer of the engine and its tools goes through here.
//
// The temporary file is named ".NAME.tmp-XXXXXX" (NAME shortened when the whole would pass the
// file system's name limit) and its writer holds an flock on it until the rename. A file of
// that name that nobody holds was left by a killed writer: RemoveStaleTemporaryFiles clears
// them.
#pragma once
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace zn {

enum class Durability {
  kDurable,    // fsync the file and then its folder: the new file survives a power cut
  kAtomicOnly, // no fsync: readers see the old or the new file, never a part (frame dumps)
};

// Replaces `path` with `size` bytes of `data`. On failure the old file is untouched, the
// temporary file is gone and `error` (when given) says why.
bool ReplaceFileAtomically(const std::string &path, const void *data, std::size_t size,
                           std::string *error = nullptr,
                           Durability durability = Durability::kDurable);
// The same for a writer that produces its bytes as a stream (libpng, encoders): `write` fills
// the temporary file and returns false after setting the error when it fails.
bool ReplaceFileWith(const std::string &path,
                     const std::function<bool(std::FILE *, std::string *)> &write,
                     std::string *error = nullptr, Durability durability = Durability::kDurable);

// Removes the temporary files of killed writers from `folder`: regular files named like ours
// that no live writer holds locked. Returns how many were removed.
int RemoveStaleTemporaryFiles(const std::string &folder);
// True for a name of the form ".NAME.tmp-XXXXXX" (six letters or digits).
bool IsTemporaryName(std::string_view name);

// Maps an engine-style name ("Save\\Slot01.dat") below `base` onto the disk for writing: each
// component that exists under a name differing only in case is reused, missing folders are
// created as named, and a missing last component is taken as named. False (with `error`) when
// a folder can't be created or a component names a file where a folder is needed.
bool ResolveWritePath(const std::string &base, const std::string &name, std::string *path,
                      std::string *error = nullptr);

// Test hook: called before each step of a replacement; returning true makes that step fail as
// if the system had refused it. nullptr (the default) turns it off.
enum class SafeWriteStep { kCreate, kWrite, kSyncFile, kRename, kSyncFolder };
using SafeWriteFault = bool (*)(SafeWriteStep step);
void SetSafeWriteFaultForTesting(SafeWriteFault fault);

} // namespace zn

// The folder listing scripts ask for (SYSCALL 21): names in Shift-JIS for the file list.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace zn {

// The file list holds at most this many names.
constexpr std::size_t kMaxFileListNames = 8192;

struct FolderListing {
  std::vector<std::string> names;   // Shift-JIS; folders end in "/"
  std::vector<std::string> skipped; // UTF-8 names with no Shift-JIS form, left out
  bool limit_reached = false;       // the listing stopped at kMaxFileListNames
};

// Lists the folder `path` (a disk path), sorted by name: folders when `with_folders`, files
// when `extension` (Shift-JIS) is empty or their name ends in "." + extension, without regard
// to ASCII case. False when the folder can't be read.
bool ListFolderForScript(const std::string &path, bool with_folders, const std::string &extension,
                         FolderListing *out);

} // namespace zn

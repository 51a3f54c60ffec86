#include "system/folder_listing.h"

#include "platform/file_access.h"
#include "platform/text.h"

namespace zn {
namespace {

char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// True when `name` ends in "." + `extension`. Both are Shift-JIS; only ASCII letters fold,
// and the match must begin on a character of the name, not inside a double-byte one.
bool EndsWithExtension(const std::string &name, const std::string &extension, bool sjis = true) {
  const std::size_t n = extension.size() + 1;
  if (name.size() < n) return false;
  const std::size_t at = name.size() - n;
  std::size_t i = 0;
  while (sjis && i < at)
    i += IsSjisLead(static_cast<unsigned char>(name[i])) ? 2 : 1;
  if (!sjis) i = at;
  if (i != at || name[at] != '.') return false;
  for (std::size_t k = 0; k < extension.size(); ++k) {
    if (FoldAscii(name[at + 1 + k]) != FoldAscii(extension[k])) return false;
  }
  return true;
}

} // namespace

bool ListFolderForScript(const std::string &path, bool with_folders, const std::string &extension,
                         FolderListing *out) {
  std::vector<FolderEntry> entries;
  if (!ListFolder(path, &entries)) return false;
  for (const FolderEntry &entry : entries) {
    const bool wanted = entry.is_folder ? with_folders : entry.is_file;
    if (!wanted) continue;
    std::string sjis;
    if (!SjisFromUtf8(entry.name, &sjis)) {
      // Only a name the filter would have taken counts as left out (in UTF-8 no byte of a
      // character's tail can be the dot).
      if (entry.is_folder || extension.empty() ||
          EndsWithExtension(entry.name, Utf8FromSjis(extension), false))
        out->skipped.push_back(entry.name);
      continue;
    }
    if (entry.is_folder) {
      sjis += '/';
    } else if (!extension.empty() && !EndsWithExtension(sjis, extension)) {
      continue;
    }
    out->names.push_back(std::move(sjis));
    if (out->names.size() == kMaxFileListNames) {
      out->limit_reached = true;
      break;
    }
  }
  return true;
}

} // namespace zn

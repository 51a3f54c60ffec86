// Read-only file handles with positioned reads, and folder listings: what the pack reader and
// the resource lookup need beyond files.h. Each handle is private to its user, so several
// threads may read the same file at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zn {

struct FolderEntry;

// A folder kept open, so that files in it are opened by name without resolving the folder's
// path again for each one.
class OpenFolder {
public:
  ~OpenFolder();
  OpenFolder(const OpenFolder &) = delete;
  OpenFolder &operator=(const OpenFolder &) = delete;
  // Null when `path` is not a folder that can be read.
  static std::unique_ptr<OpenFolder> Open(const std::string &path);

private:
  friend class ReadOnlyFile;
  friend bool ListFolder(const OpenFolder &folder, std::vector<FolderEntry> *out);
  OpenFolder() = default;
  int fd_ = -1;
};

class ReadOnlyFile {
public:
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile &) = delete;
  ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;
  // Opens an existing regular file; null when it can't be opened (errno-style code in *error).
  static std::unique_ptr<ReadOnlyFile> Open(const std::string &path, int *error = nullptr);
  // The same for the file `name` inside `folder`.
  static std::unique_ptr<ReadOnlyFile> OpenIn(const OpenFolder &folder, const std::string &name,
                                              int *error = nullptr);
  std::uint64_t Size() const { return size_; }
  // Reads exactly `n` bytes at `offset`; false on a short read or an error.
  bool ReadAt(std::uint64_t offset, void *buf, std::size_t n) const;

private:
  ReadOnlyFile() = default;
  static std::unique_ptr<ReadOnlyFile> FromDescriptor(int fd, int *error);
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// One entry of a folder listing.
struct FolderEntry {
  std::string name;
  bool is_folder = false;
  bool is_file = false; // a regular file (links followed)
};
// Lists `path` without "." and "..", sorted by name. False when the folder can't be read.
bool ListFolder(const std::string &path, std::vector<FolderEntry> *out);
bool ListFolder(const OpenFolder &folder, std::vector<FolderEntry> *out);

} // namespace zn

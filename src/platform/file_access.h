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

class ReadOnlyFile {
public:
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile &) = delete;
  ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;
  // Opens an existing regular file; null when it can't be opened (errno-style code in *error).
  static std::unique_ptr<ReadOnlyFile> Open(const std::string &path, int *error = nullptr);
  std::uint64_t Size() const { return size_; }
  // Reads exactly `n` bytes at `offset`; false on a short read or an error.
  bool ReadAt(std::uint64_t offset, void *buf, std::size_t n) const;

private:
  ReadOnlyFile() = default;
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

} // namespace zn

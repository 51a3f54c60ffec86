/*
 * Opens files and folders read-only through POSIX descriptors, reads whole ranges at given
 * offsets, and lists a folder's entries sorted by name. An OpenFolder holds a directory descriptor
 * that ReadOnlyFile::OpenIn resolves names against and that the second ListFolder lists through a
 * descriptor of its own. ReadOnlyFile notes the file's size when it opens, and ReadAt refuses any
 * range that passes it. Open failures come back as null, with the errno value in the optional
 * `error`.
 */
#include "platform/file_access.h"

#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace zn {

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) close(fd_);
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<OpenFolder> OpenFolder::Open(const std::string &path) {
  // An empty path means the current directory; O_DIRECTORY makes the open fail for anything that
  // is not a folder.
  int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<OpenFolder> f(new OpenFolder());
  f->fd_ = fd;
  return f;
}

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const std::string &path, int *error) {
  return FromDescriptor(OpenRegularFile(path), error);
}

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::OpenIn(const OpenFolder &folder,
                                                   const std::string &name, int *error) {
  return FromDescriptor(OpenRegularFileAt(folder.fd_, name.c_str()), error);
}

// A negative descriptor reports errno as it stands. errno is zeroed before fstat so that a file
// that exists but is not regular, such as a folder or a pipe, reports EISDIR. The descriptor is
// closed on every failure.
std::unique_ptr<ReadOnlyFile> ReadOnlyFile::FromDescriptor(int fd, int *error) {
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  struct stat st;
  errno = 0;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int code = errno;
    if (error) *error = code ? code : EISDIR;
    close(fd);
    return nullptr;
  }
  std::unique_ptr<ReadOnlyFile> f(new ReadOnlyFile());
  f->fd_ = fd;
  // The size is taken once, here; bytes a file gains later are beyond what ReadAt allows.
  f->size_ = static_cast<std::uint64_t>(st.st_size);
  return f;
}

bool ReadOnlyFile::ReadAt(std::uint64_t offset, void *buf, std::size_t n) const {
  // Written this way so that offset + n can't overflow: with size 100, offset 90 and n 20, 20 > 10
  // fails. A zero-length read at offset == size succeeds.
  if (offset > size_ || n > size_ - offset) return false;
  auto *p = static_cast<unsigned char *>(buf);
  while (n > 0) {
    ssize_t got = pread(fd_, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // A zero return means the file ended before the range did, as when it shrank after opening.
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

namespace {

// Lists an open directory stream, closing it.
bool ListStream(DIR *d, std::vector<FolderEntry> *out) {
  while (dirent *ent = readdir(d)) {
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry fe;
    fe.name = name;
    // The entry's own type when the file system gives it; links (followed, as a path would
    // be) and unknown types are asked about relative to the open folder.
    if (ent->d_type == DT_DIR || ent->d_type == DT_REG) {
      fe.is_folder = ent->d_type == DT_DIR;
      fe.is_file = ent->d_type == DT_REG;
    } else if (struct stat st; fstatat(dirfd(d), ent->d_name, &st, 0) == 0) {
      fe.is_folder = S_ISDIR(st.st_mode);
      fe.is_file = S_ISREG(st.st_mode);
    }
    out->push_back(std::move(fe));
  }
  closedir(d);
  // Names compare as std::string does, byte by byte, so the order is the same on every file
  // system.
  std::sort(out->begin(), out->end(),
            [](const FolderEntry &a, const FolderEntry &b) { return a.name < b.name; });
  return true;
}

} // namespace

bool ListFolder(const std::string &path, std::vector<FolderEntry> *out) {
  out->clear();
  DIR *d = opendir(path.empty() ? "." : path.c_str());
  return d && ListStream(d, out);
}

bool ListFolder(const OpenFolder &folder, std::vector<FolderEntry> *out) {
  out->clear();
  // The listing reads through a descriptor of its own, from the start.
  int fd = openat(folder.fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR *d = fdopendir(fd);
  if (!d) {
    // fdopendir did not take the descriptor, so it is closed here.
    close(fd);
    return false;
  }
  return ListStream(d, out);
}

} // namespace zn

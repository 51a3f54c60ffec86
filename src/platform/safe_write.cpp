// Atomic file replacement and write-path mapping; see safe_write.h.
#include "platform/safe_write.h"

#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zn {
namespace {

std::atomic<SafeWriteFault> g_fault{nullptr};

bool Injected(SafeWriteStep step) {
  SafeWriteFault f = g_fault.load();
  if (f && f(step)) {
    errno = EIO;
    return true;
  }
  return false;
}

std::string FolderOf(const std::string &path) {
  std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

bool Fail(std::string *error, const std::string &what, const std::string &path) {
  if (error) *error = what + " " + path + ": " + std::strerror(errno);
  return false;
}

bool SyncFolder(const std::string &folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kRandomLength = 6; // the XXXXXX that mkostemp fills

// The longest file name the folder's file system takes (255 on the usual ones).
std::size_t FolderNameLimit(const std::string &folder) {
  const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// ".NAME.tmp-XXXXXX", with NAME cut (at a character's start) so that the whole stays within
// `limit` bytes: a target whose name is near the limit still gets its temporary file.
std::string TemporaryNamePattern(const std::string &name, std::size_t limit) {
  const std::size_t extra = 1 + kTemporaryMark.size() + kRandomLength;
  std::size_t keep = name.size();
  if (extra + keep > limit) {
    keep = limit > extra ? limit - extra : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
      --keep; // never half a UTF-8 character
  }
  return "." + name.substr(0, keep) + std::string(kTemporaryMark) + "XXXXXX";
}

bool IsRandomChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Creates the temporary file from `pattern` and takes its lock. A file that a cleaner of
// stale files took between the two steps is left to it and another one made. On a file system
// without flock the file goes unlocked: no cleaner can lock (and so remove) anything there.
int CreateLockedTemporary(const std::string &pattern, std::string *temp) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool taken = locked ? fstat(fd, &st) != 0 || st.st_nlink == 0 : errno == EWOULDBLOCK;
    if (!taken) {
      temp->assign(buffer.data());
      return fd;
    }
    unlink(buffer.data());
    close(fd);
  }
  errno = EAGAIN;
  return -1;
}

} // namespace

bool IsTemporaryName(std::string_view name) {
  const std::size_t tail = kTemporaryMark.size() + kRandomLength;
  if (name.size() < 1 + tail || name[0] != '.') return false;
  if (name.substr(name.size() - tail, kTemporaryMark.size()) != kTemporaryMark) return false;
  for (char c : name.substr(name.size() - kRandomLength))
    if (!IsRandomChar(c)) return false;
  return true;
}

void SetSafeWriteFaultForTesting(SafeWriteFault fault) {
  g_fault.store(fault);
}

bool ReplaceFileWith(const std::string &path,
                     const std::function<bool(std::FILE *, std::string *)> &write,
                     std::string *error, Durability durability) {
  std::string folder = FolderOf(path);
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const std::string temp_pattern = (folder == "/" ? std::string("/") : folder + "/") +
                                   TemporaryNamePattern(name, FolderNameLimit(folder));
  std::string temp;
  int fd = -1;
  if (!Injected(SafeWriteStep::kCreate)) fd = CreateLockedTemporary(temp_pattern, &temp);
  if (fd < 0) return Fail(error, "cannot create a temporary file for", path);
  // A second descriptor of the same open file keeps the lock after the stream is closed, until
  // the rename has given the file its real name: until then another save may not take it for a
  // stale one.
  const int lock_fd = dup(fd);
  auto release = [&] {
    if (lock_fd >= 0) close(lock_fd);
  };
  auto abandon = [&](const std::string &what) {
    int saved = errno;
    unlink(temp.c_str());
    release();
    errno = saved;
    return Fail(error, what, path);
  };
  if (lock_fd < 0) {
    close(fd);
    return abandon("cannot write");
  }
  // The new file gets the old one's permissions, or what a plain create would give.
  struct stat old_st;
  mode_t mode;
  if (stat(path.c_str(), &old_st) == 0) {
    mode = old_st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  std::FILE *f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    return abandon("cannot write");
  }
  std::string write_error;
  bool ok = !Injected(SafeWriteStep::kWrite) && write(f, &write_error);
  ok = ok && std::fflush(f) == 0;
  if (!ok) {
    std::fclose(f);
    if (!write_error.empty()) {
      unlink(temp.c_str());
      release();
      if (error) *error = write_error;
      return false;
    }
    return abandon("cannot write");
  }
  if (durability == Durability::kDurable &&
      (Injected(SafeWriteStep::kSyncFile) || fsync(fileno(f)) != 0)) {
    std::fclose(f);
    return abandon("cannot write to disk");
  }
  if (std::fclose(f) != 0) return abandon("cannot write");
  if (Injected(SafeWriteStep::kRename) || rename(temp.c_str(), path.c_str()) != 0)
    return abandon("cannot replace");
  release();
  // The rename itself must reach the disk, else a power cut can bring back the old file.
  if (durability == Durability::kDurable &&
      (Injected(SafeWriteStep::kSyncFolder) || !SyncFolder(folder)))
    return Fail(error, "cannot write the folder of", path);
  return true;
}

int RemoveStaleTemporaryFiles(const std::string &folder) {
  const int dir_fd =
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  const int list_fd = dup(dir_fd);
  DIR *d = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
  if (!d) {
    if (list_fd >= 0) close(list_fd);
    close(dir_fd);
    return 0;
  }
  int removed = 0;
  while (dirent *ent = readdir(d)) {
    if (!IsTemporaryName(ent->d_name)) continue;
    if (ent->d_type != DT_REG && ent->d_type != DT_UNKNOWN) continue;
    // Never a FIFO or a device: opening one could block or do something of its own.
    const int fd =
        openat(dir_fd, ent->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    // A live writer holds its lock until the rename: only a file nobody holds is stale. The
    // name must still be that file when it is removed.
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dir_fd, ent->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
        unlinkat(dir_fd, ent->d_name, 0) == 0)
      ++removed;
    close(fd);
  }
  closedir(d);
  close(dir_fd);
  return removed;
}

bool ReplaceFileAtomically(const std::string &path, const void *data, std::size_t size,
                           std::string *error, Durability durability) {
  return ReplaceFileWith(
      path,
      [&](std::FILE *f, std::string *) {
        return size == 0 || std::fwrite(data, 1, size, f) == size;
      },
      error, durability);
}

bool ResolveWritePath(const std::string &base, const std::string &name, std::string *path,
                      std::string *error) {
  const std::vector<std::string> parts = SplitName(name);
  std::string at = base.empty() ? std::string(".") : base;
  if (!name.empty() && name[0] == '/') at = "/";
  auto join = [](const std::string &folder, const char *leaf) {
    std::string joined = folder;
    if (joined.back() != '/') joined += '/';
    joined += leaf;
    return joined;
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string &part = parts[i];
    bool last = i + 1 == parts.size();
    std::string next = join(at, part.c_str());
    struct stat st;
    if (part != "." && part != ".." && lstat(next.c_str(), &st) != 0) {
      // Not there under this spelling: reuse a name that differs only in case.
      if (DIR *d = opendir(at.c_str())) {
        while (dirent *ent = readdir(d)) {
          if (strcasecmp(ent->d_name, part.c_str()) == 0) {
            next = join(at, ent->d_name);
            break;
          }
        }
        closedir(d);
      }
    }
    if (!last) {
      if (stat(next.c_str(), &st) != 0) {
        if (mkdir(next.c_str(), 0777) != 0 && errno != EEXIST)
          return Fail(error, "cannot create folder", next);
      } else if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return Fail(error, "cannot create folder", next);
      }
    }
    at = next;
  }
  *path = at;
  return true;
}

} // namespace zn

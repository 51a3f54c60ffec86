// Atomic file replacement and write-path mapping; see safe_write.h.
#include "platform/safe_write.h"

#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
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

} // namespace

void SetSafeWriteFaultForTesting(SafeWriteFault fault) {
  g_fault.store(fault);
}

bool ReplaceFileWith(const std::string &path,
                     const std::function<bool(std::FILE *, std::string *)> &write,
                     std::string *error, Durability durability) {
  std::string folder = FolderOf(path);
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  // A hidden name in the same folder: the rename stays on one file system, and a temporary
  // file left by a killed process is never mistaken for the target.
  std::string temp = (folder == "/" ? std::string("/") : folder + "/") + "." + name + ".tmp-XXXXXX";
  std::vector<char> temp_name(temp.begin(), temp.end());
  temp_name.push_back('\0');
  int fd = Injected(SafeWriteStep::kCreate) ? -1 : mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot create a temporary file for", path);
  temp.assign(temp_name.data());
  auto abandon = [&](const std::string &what) {
    int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return Fail(error, what, path);
  };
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
  // The rename itself must reach the disk, else a power cut can bring back the old file.
  if (durability == Durability::kDurable &&
      (Injected(SafeWriteStep::kSyncFolder) || !SyncFolder(folder)))
    return Fail(error, "cannot write the folder of", path);
  return true;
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

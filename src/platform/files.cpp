// Case-insensitive lookup of game files below a base folder.
#include "platform/files.h"

#include "platform/safe_write.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zn {
namespace {

std::string Join(const std::string &a, const std::string &b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

// Finds `part` in folder `dir`: the exact name first (cheap), then a case-blind scan.
bool MatchComponent(const std::string &dir, const std::string &part, std::string *real) {
  std::string exact = Join(dir, part);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) {
    *real = exact;
    return true;
  }
  DIR *d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent *ent = readdir(d)) {
    if (strcasecmp(ent->d_name, part.c_str()) == 0) {
      *real = Join(dir, ent->d_name);
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

} // namespace

std::vector<std::string> SplitName(const std::string &name) {
  std::vector<std::string> parts;
  std::string cur;
  // Names are Shift-JIS: a lead byte's trail byte may be 0x5C ("表", "ソ", "能") and is never a
  // separator. The disk names files in UTF-8, so each component is converted here.
  auto finish = [&] {
    if (cur.empty()) return;
    bool ascii = true;
    for (unsigned char c : cur)
      ascii = ascii && c < 0x80;
    parts.push_back(ascii ? cur : Utf8FromSjis(cur));
    cur.clear();
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(name[i]);
    if (IsSjisLead(ch) && i + 1 < name.size()) {
      cur.push_back(name[i]);
      cur.push_back(name[++i]);
    } else if (ch == '\\' || ch == '/') {
      finish();
    } else {
      cur.push_back(name[i]);
    }
  }
  finish();
  return parts;
}

std::string ResolveGamePath(const std::string &base, const std::string &name) {
  std::vector<std::string> parts = SplitName(name);
  std::string cur = base;
  bool matching = true;
  for (const std::string &part : parts) {
    std::string real;
    if (matching && part != "." && part != ".." && MatchComponent(cur, part, &real)) {
      cur = real;
    } else {
      matching = false;
      cur = Join(cur, part);
    }
  }
  return cur;
}

bool FindGameFile(const std::string &base, const std::string &name, std::string *real_path) {
  std::string p = ResolveGamePath(base, name);
  if (!IsRegularFile(p)) return false;
  *real_path = p;
  return true;
}

int OpenRegularFile(const std::string &path) {
  return OpenRegularFileAt(AT_FDCWD, path.c_str());
}

int OpenRegularFileAt(int folder_fd, const char *name) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer for ever (and a device may act on
  // the open): a save or a game may carry one, from an archive or a prank.
  const int fd = openat(folder_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    const int code = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = code;
    return -1;
  }
  // Reads of a regular file never block; the flag goes so that nothing else sees it.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool ReadWholeFile(const std::string &path, std::vector<std::uint8_t> *out) {
  int fd = OpenRegularFile(path);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  // A file larger than memory allows fails like an unreadable one, never with an exception.
  try {
    out->resize(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc &) {
    close(fd);
    return false;
  } catch (const std::length_error &) {
    close(fd);
    return false;
  }
  std::size_t done = 0;
  while (done < out->size()) {
    ssize_t n = read(fd, out->data() + done, out->size() - done);
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return true;
}

bool WriteWholeFile(const std::string &path, const void *data, std::size_t size) {
  return ReplaceFileAtomically(path, data, size);
}

bool IsRegularFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace zn

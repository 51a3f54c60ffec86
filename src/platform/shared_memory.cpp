// POSIX shared-memory blocks and the lock beside them.
#include "platform/shared_memory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zn {
namespace {

std::string Why(const char *what, const std::string &name, int error_number) {
  return std::string(what) + " " + name + ": " + std::strerror(error_number);
}

// Maps `size` bytes of the object behind `fd` and closes `fd`. Null (with the reason) on failure.
std::uint8_t *MapAndClose(int fd, std::size_t size, const std::string &name, std::string *error) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED && error) *error = Why("cannot map", name, errno);
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t *>(p);
}

// The identity of the object the name leads to now; false when there is none.
bool NamedObject(const std::string &name, struct stat *st) {
  int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = fstat(fd, st) == 0;
  close(fd);
  return ok;
}

bool OursAndPrivate(const struct stat &st) {
  return S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

} // namespace

SharedBlock::~SharedBlock() {
  if (data_) munmap(data_, size_);
  if (owner_) Unlink();
}

bool SharedBlock::StillNamed() const {
  struct stat st {};
  return !name_.empty() && NamedObject(name_, &st) && st.st_dev == dev_ && st.st_ino == ino_;
}

void SharedBlock::Unlink() {
  if (!owner_ || name_.empty()) return;
  if (StillNamed()) shm_unlink(name_.c_str());
  owner_ = false;
}

std::unique_ptr<SharedBlock> SharedBlock::Create(const std::string &name, std::size_t size,
                                                 std::string *error) {
  if (size == 0) size = 1;
  // Only a stale object of ours can be here (see the header); a fresh one with O_EXCL
  // guarantees that nothing planted under the name is ever used.
  struct stat old {};
  if (NamedObject(name, &old)) {
    if (old.st_uid != getuid()) {
      if (error) *error = name + " is in use by another user";
      return nullptr;
    }
    shm_unlink(name.c_str());
  }
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = Why("cannot create", name, errno);
    return nullptr;
  }
  auto b = std::unique_ptr<SharedBlock>(new SharedBlock());
  b->name_ = name;
  b->owner_ = true;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    if (error) *error = Why("cannot read", name, errno);
    close(fd);
    b->owner_ = false;
    shm_unlink(name.c_str());
    return nullptr;
  }
  b->dev_ = st.st_dev;
  b->ino_ = st.st_ino;
  // Reserved and zero-filled in one step. ftruncate alone makes a sparse object that a full
  // tmpfs only refuses page by page, with SIGBUS, in whichever process writes or reads first.
  const int rc = posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (rc != 0) {
    if (error)
      *error = Why(("cannot reserve " + std::to_string(size) + " bytes for").c_str(), name, rc);
    close(fd);
    return nullptr;
  }
  b->data_ = MapAndClose(fd, size, name, error);
  if (!b->data_) return nullptr;
  b->size_ = size;
  return b;
}

std::unique_ptr<SharedBlock> SharedBlock::Open(const std::string &name, std::size_t size,
                                               std::string *error) {
  if (size == 0) size = 1;
  int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = Why("cannot open", name, errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !OursAndPrivate(st)) {
    if (error) *error = name + " is not a block of this user";
    close(fd);
    return nullptr;
  }
  // Mapping beyond the object's end would fault on first touch instead of failing here.
  if (static_cast<std::uint64_t>(st.st_size) < size) {
    if (error) *error = name + " is smaller than expected";
    close(fd);
    return nullptr;
  }
  std::uint8_t *data = MapAndClose(fd, size, name, error);
  if (!data) return nullptr;
  auto b = std::unique_ptr<SharedBlock>(new SharedBlock());
  b->name_ = name;
  b->data_ = data;
  b->size_ = size;
  b->dev_ = st.st_dev;
  b->ino_ = st.st_ino;
  return b;
}

bool SharedBlockExists(const std::string &name) {
  struct stat st {};
  return NamedObject(name, &st);
}

bool RemoveSharedBlock(const std::string &name) {
  struct stat st {};
  if (!NamedObject(name, &st) || st.st_uid != getuid()) return false;
  return shm_unlink(name.c_str()) == 0;
}

SharedLock::~SharedLock() {
  if (fd_ < 0) return;
  // Removed while still held: whoever opened it meanwhile finds it gone once it has the lock,
  // and opens the name again.
  shm_unlink(name_.c_str());
  close(fd_);
}

std::unique_ptr<SharedLock> SharedLock::TryTake(const std::string &name, bool *busy,
                                                std::string *error) {
  *busy = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (error) *error = Why("cannot open the lock", name, errno);
      return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !OursAndPrivate(st)) {
      close(fd);
      if (error) *error = "the lock " + name + " is not this user's own";
      return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int why = errno;
      close(fd);
      if (why == EWOULDBLOCK || why == EINTR) {
        *busy = true;
      } else if (error) {
        *error = Why("cannot lock", name, why);
      }
      return nullptr;
    }
    struct stat now {};
    if (NamedObject(name, &now) && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      auto lock = std::unique_ptr<SharedLock>(new SharedLock());
      lock->fd_ = fd;
      lock->name_ = name;
      return lock;
    }
    close(fd); // the holder before us removed it: take the one now under the name
  }
  *busy = true;
  return nullptr;
}

} // namespace zn

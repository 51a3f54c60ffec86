// POSIX shared-memory blocks.
#include "platform/shared_memory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zn {
namespace {

std::string Why(const char *what, const std::string &name) {
  return std::string(what) + " " + name + ": " + std::strerror(errno);
}

// Maps `size` bytes of the object behind `fd` and closes `fd`. Null (with the reason) on failure.
std::uint8_t *MapAndClose(int fd, std::size_t size, const std::string &name, std::string *error) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED && error) *error = Why("cannot map", name);
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t *>(p);
}

} // namespace

SharedBlock::~SharedBlock() {
  if (data_) munmap(data_, size_);
  if (owner_) Unlink();
}

void SharedBlock::Unlink() {
  if (!owner_ || name_.empty()) return;
  shm_unlink(name_.c_str());
  owner_ = false;
}

std::unique_ptr<SharedBlock> SharedBlock::Create(const std::string &name, std::size_t size,
                                                 std::string *error) {
  if (size == 0) size = 1;
  // Only a stale object can be here (see the header); a fresh one with O_EXCL guarantees that
  // nothing planted under the name is ever used.
  shm_unlink(name.c_str());
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = Why("cannot create", name);
    return nullptr;
  }
  auto b = std::unique_ptr<SharedBlock>(new SharedBlock());
  b->name_ = name;
  b->owner_ = true;
  // ftruncate zero-fills the object, which is what a new block must hold.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (error) *error = Why("cannot size", name);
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
    if (error) *error = Why("cannot open", name);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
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
  return b;
}

bool SharedBlockExists(const std::string &name) {
  int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

} // namespace zn

// Named shared-memory blocks between two processes of the same user (POSIX shm objects), and
// the lock that makes their use exclusive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace zn {

// One mapped block. The creator owns the name: it unlinks it when the block is destroyed, so
// nothing is left in /dev/shm after the exchange, whichever way it ended.
class SharedBlock {
public:
  ~SharedBlock();
  SharedBlock(const SharedBlock &) = delete;
  SharedBlock &operator=(const SharedBlock &) = delete;

  // Creates the block `name` ("/..."), `size` bytes, zeroed, readable and writable by this user
  // only. Every page is reserved here: a block the shared-memory folder has no room for fails
  // now, instead of killing whoever touches its pages later (SIGBUS). An object this user left
  // under that name (a process that died before it could unlink it) is removed first: callers
  // make sure no live peer uses the name (see compiler_link.cpp); another user's object is left
  // alone and the creation fails.
  static std::unique_ptr<SharedBlock> Create(const std::string &name, std::size_t size,
                                             std::string *error);
  // Maps the existing block `name` of the given size, made by another process of this user.
  static std::unique_ptr<SharedBlock> Open(const std::string &name, std::size_t size,
                                           std::string *error);

  std::uint8_t *data() const { return data_; }
  std::size_t size() const { return size_; }
  // True while `name` still names this very object (nobody removed or replaced it).
  bool StillNamed() const;
  // Removes the name now (the mapping stays usable), but only while it still names this object:
  // a block someone else made under the name meanwhile is not ours to remove. Done anyway on
  // destruction by the creator.
  void Unlink();

private:
  SharedBlock() = default;
  std::uint8_t *data_ = nullptr;
  std::size_t size_ = 0;
  std::string name_;
  bool owner_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// True when an object of that name exists (tests).
bool SharedBlockExists(const std::string &name);
// Removes the object `name` when it belongs to this user. False when there was none.
bool RemoveSharedBlock(const std::string &name);

// An exclusive lock named in the shared-memory folder itself (flock on an empty object there):
// every process that sees the blocks' names sees the lock, whatever else differs between them
// (their runtime folders, their guard folders). The kernel releases it when the holder dies;
// the holder removes the object when it lets go, so nothing is left behind.
class SharedLock {
public:
  ~SharedLock();
  SharedLock(const SharedLock &) = delete;
  SharedLock &operator=(const SharedLock &) = delete;
  // Takes the lock without waiting. Null when another process holds it (`*busy` set) or when
  // the lock cannot be used at all (`*error` says why: an object of another user, no room).
  static std::unique_ptr<SharedLock> TryTake(const std::string &name, bool *busy,
                                             std::string *error);

private:
  SharedLock() = default;
  int fd_ = -1;
  std::string name_;
};

} // namespace zn

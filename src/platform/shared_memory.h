// Named shared-memory blocks between two processes of the same user (POSIX shm objects).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zn {

// One mapped block. The creator owns the name: it unlinks it when the block is destroyed, so
// nothing is left in /dev/shm after the exchange, whichever way it ended.
class SharedBlock {
public:
  ~SharedBlock();
  SharedBlock(const SharedBlock &) = delete;
  SharedBlock &operator=(const SharedBlock &) = delete;

  // Creates the block `name` ("/..."), `size` bytes, zeroed, readable and writable by this user
  // only. An object left under that name (by a process that died before it could unlink it) is
  // removed first: callers make sure no live peer uses the name (see compiler_link.cpp).
  static std::unique_ptr<SharedBlock> Create(const std::string &name, std::size_t size,
                                             std::string *error);
  // Maps the existing block `name` of the given size, made by another process of this user.
  static std::unique_ptr<SharedBlock> Open(const std::string &name, std::size_t size,
                                           std::string *error);

  std::uint8_t *data() const { return data_; }
  std::size_t size() const { return size_; }
  // Removes the name now (the mapping stays usable); done anyway on destruction by the creator.
  void Unlink();

private:
  SharedBlock() = default;
  std::uint8_t *data_ = nullptr;
  std::size_t size_ = 0;
  std::string name_;
  bool owner_ = false;
};

// True when an object of that name exists (tests).
bool SharedBlockExists(const std::string &name);

} // namespace zn

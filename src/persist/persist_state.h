// Save data kept between commands: the pending records and the 500 memory slots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zn {

// One memory slot: a growable buffer (its size is the capacity), the length of the ZNSD image
// in it and a read position.
struct MemorySlot {
  std::vector<std::uint8_t> buffer;
  std::size_t used = 0;
  std::size_t read_position = 0;
};

// What the memory slots may hold together unless a test lowers it (kMaxMemorySlotBytes).
constexpr std::uint64_t kMemorySlotBudget = std::uint64_t{1} << 30;

struct PersistState {
  // Pending records by DNO 1..1024 (index 0 unused): record header without the DNO word, then
  // the stored bytes; empty when nothing is pending.
  std::vector<std::vector<std::uint8_t>> pending = std::vector<std::vector<std::uint8_t>>(1025);
  std::vector<MemorySlot> slots = std::vector<MemorySlot>(500);
  // What the slots may hold together; tests and the fuzzer lower it.
  std::uint64_t slot_budget = kMemorySlotBudget;
};

} // namespace zn

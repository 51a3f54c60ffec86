// Shared hashes: MurmurHash2 (node names, labels, pack entries) and CRC-32 (zlib's polynomial).
#pragma once
#include <cstddef>
#include <cstdint>

namespace zn {

// The published 32-bit MurmurHash2 (multiplier 0x5BD1E995, shift 24) with the given seed.
std::uint32_t MurmurHash2(const void *data, std::size_t len, std::uint32_t seed);
// The node-name hash: MurmurHash2 with seed 0 (so the initial value is the length), masked
// to 31 bits.
inline std::uint32_t NameHash(const void *data, std::size_t len) {
  return MurmurHash2(data, len, 0) & 0x7FFFFFFFu;
}
// The label hash: the same with all 32 bits kept.
inline std::uint32_t LabelHash(const void *data, std::size_t len) {
  return MurmurHash2(data, len, 0);
}
// CRC-32 as zlib and PNG compute it; `crc` continues an earlier call (start with 0).
std::uint32_t Crc32(const void *data, std::size_t len, std::uint32_t crc = 0);

} // namespace zn

/*
 * Two shared hashes. MurmurHash2 mixes each four-byte word into a state seeded with seed XOR
 * length, folds in the up to three tail bytes, then scrambles the result. Crc32 feeds zlib's crc32
 * in pieces of at most 0x40000000 bytes, so each call's length fits zlib's uInt.
 */
#include "base/hash.h"

#include <cstring>
#include <zlib.h>

namespace zn {

std::uint32_t MurmurHash2(const void *data, std::size_t len, std::uint32_t seed) {
  constexpr std::uint32_t m = 0x5BD1E995u;
  constexpr int r = 24;
  std::uint32_t h = seed ^ static_cast<std::uint32_t>(len);
  const auto *p = static_cast<const unsigned char *>(data);
  while (len >= 4) {
    std::uint32_t k;
    std::memcpy(&k, p, 4); // little-endian load, as the reference reads it on x86
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    p += 4;
    len -= 4;
  }
  // Cases fall through, so three leftover bytes fold in p[2], p[1] and p[0]; with none left the
  // switch does nothing.
  switch (len) {
  case 3:
    h ^= static_cast<std::uint32_t>(p[2]) << 16;
    [[fallthrough]];
  case 2:
    h ^= static_cast<std::uint32_t>(p[1]) << 8;
    [[fallthrough]];
  case 1:
    h ^= p[0];
    h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

std::uint32_t Crc32(const void *data, std::size_t len, std::uint32_t crc) {
  // zlib's table-and-folding implementation is as fast as anything we would write.
  const auto *p = static_cast<const Bytef *>(data);
  while (len > 0) {
    uInt chunk = len > 0x40000000u ? 0x40000000u : static_cast<uInt>(len);
    crc = static_cast<std::uint32_t>(crc32(crc, p, chunk));
    p += chunk;
    len -= chunk;
  }
  return crc;
}

} // namespace zn

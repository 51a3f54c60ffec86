// Scalar references for the kernel and blend tests, written straight from the formulas (no
// tables, no code shared with the engine), and a small seeded generator.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace zn::ref {

using u8 = std::uint8_t;

// xorshift32: the same stream on every machine.
struct Rng {
  std::uint32_t s;
  explicit Rng(std::uint32_t seed) : s(seed ? seed : 1) {}
  std::uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
  u8 Byte() { return static_cast<u8>(Next() >> 24); }
};

inline int Clamp(int v) {
  return std::clamp(v, 0, 255);
}
// >> on negative products floors.
inline int Shr(long long v, int k) {
  return static_cast<int>(v >> k);
}

// The blend mode formulas, x = source byte, y = destination byte.
inline int Mode(int m, int x, int y) {
  switch (m) {
  case 0:
    return x;
  case 1:
    return std::min(255, x + y);
  case 2:
    return std::max(0, x - y);
  case 3:
    return x * y / 255;
  case 4:
    return y == 0 ? (x > 0 ? 255 : 0) : std::min(255, 255 * x / y);
  case 5:
    return x + y - x * y / 255;
  case 6:
    return std::max(x, y);
  case 7:
    return std::min(x, y);
  case 8:
    return std::abs(x - y);
  case 9:
    return x + y - 2 * (x * y / 255);
  case 10:
    if (y < 128) return 2 * x * y / 255;
    if (y == 128) return x;
    return (2 * y - 1 + x * (512 - 2 * y) / 255) & 255;
  case 11:
    return std::min(255, 256 * y / (256 - x));
  case 12:
    return std::max(0, 255 - 256 * (255 - y) / (x + 1));
  case 13:
    return Clamp(x + y - 255);
  case 14:
    if (x < 128) return 2 * x * y / 255;
    if (x == 128) return y;
    return 2 * x - 257 + y * (512 - 2 * x) / 255;
  case 15: {
    int t;
    if (x < 128) {
      t = ((x - 128) * static_cast<int>(16384.0 - std::sqrt(256.0 - y))) >> 15;
    } else if (y <= 32) {
      t = ((x - 128) * static_cast<int>(16384.0 - (768 - 8 * y) * std::sqrt(256.0 - y))) >> 15;
    } else {
      t = ((x - 128) * static_cast<int>(16384.0 - std::sqrt(256.0 - y))) >> 16;
    }
    return Clamp(y + t);
  }
  case 16:
    if (x == 0) return 0;
    if (x < 128) return std::max(0, 255 * (2 * x + y - 255) / (2 * x));
    if (x == 255) return 255;
    return std::min(255, 255 * y / (510 - 2 * x));
  case 17:
    return Clamp(2 * x + y - 256);
  case 18:
    return x < 128 ? std::min(y, 2 * x) : std::max(y, 2 * x - 255);
  }
  return x;
}

inline int Product(int x, int y) {
  return x * y / 255;
}
inline int Quotient(int x, int y) {
  return x == 0 ? 0 : 256 * y / x;
}

// Rule weight entry i from the formula.
inline int RuleWeight(int i, int p, int v, int o) {
  long long e;
  if (v == 256)
    e = i <= 255 - p ? 0 : 256;
  else
    e = std::min<long long>(255, static_cast<long long>(v >> 1) * p - 128LL * v + p +
                                     ((static_cast<long long>(i) * v) >> 1)) +
        1;
  return static_cast<int>((e * o) >> 8);
}

} // namespace zn::ref

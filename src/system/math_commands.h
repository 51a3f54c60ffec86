// MATH and PROJECT: mathematical functions, random integers, CRC-32 and the placement formula.
#pragma once
#include "script/handler.h"

#include <cstddef>
#include <cstdint>

namespace zn {

Step CmdMath();    // 51
Step CmdProject(); // 52

// The random integer of MATH from one 32-bit draw `r`: bounds in either order, inclusive; a
// range wider than 2^32 values yields its first 2^32 values, the full 64-bit range a + r.
std::int64_t RandomInRange(std::int64_t a, std::int64_t b, std::uint32_t r);

// The CRC-32 of zlib and PNG over `size` bytes.
std::uint32_t TextCrc32(const char *text, std::size_t size);

// PROJECT's inputs: elements 0..7 of the integer array and 0..34 of the floating array (missing
// elements read as 0), and its results X, Y, ZX, ZY.
constexpr int kPlacementInts = 8;
constexpr int kPlacementFloats = 35;
struct Placement {
  double x = 0, y = 0, zoom_x = 0, zoom_y = 0;
};
Placement ComputePlacement(const std::int64_t (&in)[kPlacementInts],
                           const double (&f)[kPlacementFloats]);

} // namespace zn

// Blend lookup tables, built once from the formulas of each mode.
#include "graphics/blend_tables.h"

#include "engine/engine.h"
#include "graphics/blend_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace zn {
namespace {

int Clamp255(int v) {
  return std::clamp(v, 0, 255);
}

// Picks one of three branches from the source x and destination y. Each branch turns 256 - y into
// an integer factor v, scales x - 128 by it and shifts the product down to an offset t. The offset
// is added to y and clamped. For x = 128 the offset is 0 in every branch, so the result is y.
int SoftLight(int x, int y) {
  // Evaluated in double precision and truncated, as the tables have always been built.
  int t;
  if (x < 128) {
    int v = static_cast<int>(16384.0 - std::sqrt(static_cast<double>(256 - y)));
    t = ((x - 128) * v) >> 15;
  } else if (y <= 32) {
    int v = static_cast<int>(16384.0 - (768 - 8 * y) * std::sqrt(static_cast<double>(256 - y)));
    t = ((x - 128) * v) >> 15;
  } else {
    int v = static_cast<int>(16384.0 - std::sqrt(static_cast<double>(256 - y)));
    // This branch shifts by 16 instead of 15, so its offset is half the size of the other two for
    // the same v.
    t = ((x - 128) * v) >> 16;
  }
  return Clamp255(y + t);
}

// Gives one entry of a mode table, with x the source byte and y the destination byte. Modes the
// switch does not list fall back to the source, as Normal does. For example, Multiply with x = 255
// and y = 128 gives 255 * 128 / 255 = 128.
int ModeValue(int mode, int x, int y) {
  switch (mode) {
  case kBlendNormal:
    return x;
  case kBlendAdd:
    return std::min(255, x + y);
  case kBlendSubtract:
    return std::max(0, x - y);
  case kBlendMultiply:
    return x * y / 255;
  case kBlendDivide:
    // A zero destination would divide by zero, so any nonzero source saturates to 255 and a zero
    // source stays 0.
    if (y == 0) return x > 0 ? 255 : 0;
    return std::min(255, 255 * x / y);
  case kBlendScreen:
    return x + y - x * y / 255;
  case kBlendLighten:
    return std::max(x, y);
  case kBlendDarken:
    return std::min(x, y);
  case kBlendDifference:
    return std::abs(x - y);
  case kBlendExclusion:
    return x + y - 2 * (x * y / 255);
  case kBlendOverlay:
    if (y < 128) return 2 * x * y / 255;
    if (y == 128) return x;
    return (2 * y - 1 + x * (512 - 2 * y) / 255) & 255;
  case kBlendColorDodge:
    // x is at most 255, so the divisor is at least 1. For example, x = 255 and y = 1 gives 256,
    // which is clamped to 255.
    return std::min(255, 256 * y / (256 - x));
  case kBlendColorBurn:
    return std::max(0, 255 - 256 * (255 - y) / (x + 1));
  case kBlendLinearBurn:
    return Clamp255(x + y - 255);
  case kBlendHardLight:
    if (x < 128) return 2 * x * y / 255;
    if (x == 128) return y;
    return 2 * x - 257 + y * (512 - 2 * x) / 255;
  case kBlendSoftLight:
    return SoftLight(x, y);
  case kBlendVividLight:
    if (x == 0) return 0;
    // x = 0 has already returned, so 2 * x is not zero here. Likewise, the x = 255 check below
    // keeps 510 - 2 * x from reaching zero.
    if (x < 128) return std::max(0, 255 * (2 * x + y - 255) / (2 * x));
    if (x == 255) return 255;
    return std::min(255, 255 * y / (510 - 2 * x));
  case kBlendLinearLight:
    return Clamp255(2 * x + y - 256);
  case kBlendPinLight:
    if (x < 128) return std::min(y, 2 * x);
    return std::max(y, 2 * x - 255);
  default:
    return x;
  }
}

// The tables are heap-allocated because they take about 2 MB in all. Every table is filled in this
// one pass.
std::unique_ptr<BlendTables> Build() {
  auto t = std::make_unique<BlendTables>();
  for (int i = 0; i < 512; ++i) {
    t->sat_add[i] = static_cast<std::uint8_t>(std::min(i, 255));
    // Read at index x - y + 255, this gives max(0, x - y). For example, x = 10 and y = 30 read
    // index 235, which holds 0.
    t->sat_sub[i] = static_cast<std::uint8_t>(i < 255 ? 0 : i - 255);
  }
  for (int c = 0; c <= 256; ++c) {
    for (int k = 0; k < 512; ++k) {
      // k - 255 spans -255..256, and integer division truncates toward zero. For example, c = 128
      // and k = 0 give -128 here and -32640 / 256 = -127 below.
      t->product_short[c][k] = static_cast<std::int16_t>(c * (k - 255) / 255);
      t->product_short_256[c][k] = static_cast<std::int16_t>(c * (k - 255) / 256);
    }
  }
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      t->product[x * 256 + y] = static_cast<std::uint8_t>(x * y / 255);
      // The largest value is 256 * 255 = 65280, which fits 16 bits. Row x = 0 is defined as 0 to
      // avoid the division.
      t->quotient[x * 256 + y] = static_cast<std::uint16_t>(x == 0 ? 0 : 256 * y / x);
      for (int m = 0; m < kBlendModeCount; ++m) {
        // Values are bytes by construction; the mask keeps a stray formula from wrapping UB.
        t->mode[m][x * 256 + y] = static_cast<std::uint8_t>(ModeValue(m, x, y) & 255);
      }
    }
  }
  return t;
}

} // namespace

const BlendTables &Tables() {
  // A function-local static is built once, on the first call, and the language makes that
  // first-call initialisation thread-safe.
  static const std::unique_ptr<BlendTables> tables = Build();
  return *tables;
}

void BuildBlendTables(Engine &e) {
  // The result is discarded; the call only forces the build to happen at start-up rather than on
  // the first blend.
  Tables();
  e.graphics.blend_ops = &BlendOpTableFor(e.graphics.kernel_column);
}

} // namespace zn

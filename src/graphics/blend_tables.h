// The blend lookup tables: one 64 KiB byte table per blend mode indexed [source][destination],
// the saturation tables and the product and quotient tables. Built once, read-only afterwards.
#pragma once
#include <cstdint>

namespace zn {

struct Engine;

// Blend modes (the layer's BlendMode field).
enum BlendMode : int {
  kBlendNormal = 0,
  kBlendAdd,
  kBlendSubtract,
  kBlendMultiply,
  kBlendDivide,
  kBlendScreen,
  kBlendLighten,
  kBlendDarken,
  kBlendDifference,
  kBlendExclusion,
  kBlendOverlay,
  kBlendColorDodge,
  kBlendColorBurn,
  kBlendLinearBurn,
  kBlendHardLight,
  kBlendSoftLight,
  kBlendVividLight,
  kBlendLinearLight,
  kBlendPinLight,
  kBlendModeCount // 19: modes 0..18 are valid
};

struct BlendTables {
  // [mode][x * 256 + y], x = source byte, y = destination byte. Normal (0) is the identity of
  // the source; Add and Subtract hold SatAddTable[x + y] and SatSubTable[x - y + 255].
  std::uint8_t mode[kBlendModeCount][65536];
  std::uint8_t sat_add[512];                // SatAddTable
  std::uint8_t sat_sub[512];                // SatSubTable
  std::int16_t product_short[257][512];     // ProductShort: trunc(c * (k - 255) / 255)
  std::int16_t product_short_256[257][512]; // ProductShort256: trunc(c * (k - 255) / 256)
  std::uint8_t product[65536];              // Product: trunc(x * y / 255)
  std::uint16_t quotient[65536];            // Quotient: trunc(256 * y / x), row 0 zero
};

// The process-wide tables (built on first use; BuildBlendTables forces it at start-up).
const BlendTables &Tables();
// Start-up step: builds the tables and installs the blend-operation table of the selected
// kernel column.
void BuildBlendTables(Engine &e);

} // namespace zn

// Blend operations: the BlendOpTable of row operations indexed by group, mode and variant,
// and the rule weights that the mask groups read.
#pragma once
#include "graphics/blend_tables.h"
#include "graphics/pixel_kernels.h"

#include <cstddef>
#include <cstdint>

namespace zn {

struct Layer;

// Groups of the table (the compositor picks one per layer).
enum BlendGroup : int {
  kOpaqueGroup = 0,    // UseAlpha 0, no active rule mask
  kAlphaGroup = 1,     // UseAlpha 1, no active rule mask
  kRuleGroup = 2,      // UseAlpha 0, rule mask active
  kRuleAlphaGroup = 3, // UseAlpha 1, rule mask active
};

// Groups 0 and 1: op(dst, src, opacity, n).
using OpacityBlendOp = void (*)(std::uint8_t *dst, const std::uint8_t *src, int opacity,
                                std::size_t n);
// Groups 2 and 3: op(dst, src, mask, weights, position, softness, n); `weights` is the
// RuleWeightTable built for the layer (the opacity is folded into it).
using RuleBlendOp = RuleKernel;

// One table entry: the member of its group's call form is set, the other is null.
struct BlendOp {
  OpacityBlendOp opacity_op = nullptr;
  RuleBlendOp rule_op = nullptr;
};

// BlendOpTable[group][mode][variant]; variant = opacity >> 8 (1 only for opacity 256). Mode 19
// stays empty and group 3 has variant 0 only. Modes 0..18 are the valid ones.
struct BlendOpTable {
  static constexpr int kModes = 20;
  BlendOp entry[4][kModes][2];
};

// The read-only table of a kernel column (its kernel slots come from that column).
const BlendOpTable &BlendOpTableFor(KernelColumn column);
// The engine's table (that of its selected column).
const BlendOpTable &BlendOps(const Engine &e);

// Fills `table` (RuleWeightTable) from mask position p (0..255), softness v and opacity o.
void BuildRuleWeights(std::int32_t table[256], int position, int softness, int opacity);
// The same from the layer's MaskPosition, MaskSoftness and Opacity into the engine's table.
void BuildRuleWeights(Engine &e, const Layer &layer);

} // namespace zn

// State of the graphics subsystem: the chosen kernels and blend operations, the CPU features,
// the rule weights shared by the compositor's bands and the compositor's switches.
#pragma once
#include "graphics/image_ops.h"
#include "graphics/pixel_kernels.h"

#include <cstdint>

namespace zn {

struct BlendOpTable;

struct GraphicsState {
  CpuFeatures cpu;
  int kernel_level = 0; // KernelLevel: 1 plain, 2 SSE, 3 SSE2; 0 before selection
  KernelColumn kernel_column = KernelColumn::kSse2;
  // The --kernels switch: 0 auto, else the forced column.
  std::uint8_t kernel_override = 0;
  const PixelKernels *kernels = nullptr;   // null: the SSE column
  const BlendOpTable *blend_ops = nullptr; // null: the table of kernel_column
  // RuleWeightTable: rebuilt by BuildRuleWeights before the bands of each masked layer.
  std::int32_t rule_weights[256] = {};
  // WindowTargetMode: displayed layer sets are drawn straight into the set's buffer.
  bool window_target_mode = true;
  // Set while the Direct3D renderer draws layers (group marking then includes their leaves).
  bool direct3d_active = false;
  // The compositor draws layers over the same rows together, a few rows at a time (off: one
  // pass over the target per layer; the results are the same).
  bool batch_bands = true;
  // The image operations' random generator (seeded from the wall clock at start-up) and the
  // swirl's distance table, kept for the next swirl of the same size.
  std::uint32_t random_state = 1;
  SwirlCache swirl;
};

} // namespace zn

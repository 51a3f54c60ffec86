// Pixel kernels: the row operations every pixel routine goes through (fill, copy, blend), in
// columns chosen once at start-up from the processor's features, and the CPU feature probe.
//
// Sections: CpuFeatures and the level choice | PixelKernels (the slot table) | selection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zn {

struct Engine;

// -- CPU features and the level choice -----------------------------------------------------------

// Eleven byte flags (0 or 1) from CPUID; avx2 is this build's own addition (leaf 7, EBX bit 5).
struct CpuFeatures {
  std::uint8_t mmx = 0, sse = 0, sse2 = 0, sse3 = 0, ssse3 = 0, sse41 = 0, sse42 = 0;
  std::uint8_t amd_3dnow = 0, amd_3dnow_ext = 0, sse4a = 0, xop = 0;
  std::uint8_t avx2 = 0;
};

// A CPUID source: the real instruction, or a stand-in for tests. `has_cpuid` false stands for
// a processor where the ID bit of EFLAGS does not toggle.
struct CpuidSource {
  bool has_cpuid = true;
  void (*query)(std::uint32_t leaf, std::uint32_t sub_leaf, std::uint32_t regs[4]) = nullptr;
};

// Probes the processor (or `source` when given).
CpuFeatures DetectCpuFeatures(const CpuidSource *source = nullptr);

// 1 plain, 2 SSE, 3 SSE2 (levels 2 and 3 install the same column).
int KernelLevelFor(const CpuFeatures &f, bool use_sse_kernels, bool use_sse2_kernels);

// The kernel columns this build carries. kAvx2 is the SSE column with some slots replaced by
// AVX2 code that gives identical results.
enum class KernelColumn : std::uint8_t { kPlain = 1, kSse2 = 2, kAvx2 = 3 };

// -- the slot table ------------------------------------------------------------------------------

// Kernels take byte counts (callers pass multiples of 4) and modify `dst` in place.
using FillKernel = void (*)(std::uint8_t *dst, std::size_t n);
using ValueFillKernel = void (*)(std::uint8_t *dst, std::size_t n, std::uint32_t v);
using RowKernel = void (*)(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);
using RowOpacityKernel = void (*)(std::uint8_t *dst, const std::uint8_t *src, int a, std::size_t n);
using RowTwoOpacityKernel = void (*)(std::uint8_t *dst, const std::uint8_t *src, int a, int b,
                                     std::size_t n);
using CrossFadeKernel = void (*)(std::uint8_t *out, const std::uint8_t *s1, const std::uint8_t *s2,
                                 int a, std::size_t n);
// Rule blends read the weight of a pixel from `weights` (RuleWeightTable) by its mask byte.
using RuleKernel = void (*)(std::uint8_t *dst, const std::uint8_t *src, const std::uint8_t *mask,
                            const std::int32_t *weights, int position, int softness, std::size_t n);

// The 26 slots in slot order (21 is reserved and stays null).
struct PixelKernels {
  FillKernel zero_fill;                          // 0
  ValueFillKernel byte_fill;                     // 1
  ValueFillKernel pixel_fill;                    // 2
  RowKernel copy_bytes;                          // 3
  RowOpacityKernel lerp_bytes;                   // 4
  RowKernel alpha_blend;                         // 5
  RowOpacityKernel alpha_blend_opacity;          // 6
  RuleKernel rule_blend;                         // 7
  CrossFadeKernel cross_fade;                    // 8
  RowKernel add_bytes;                           // 9
  RowOpacityKernel add_bytes_opacity;            // 10
  RowKernel add_alpha;                           // 11
  RowOpacityKernel add_alpha_opacity;            // 12
  RowKernel subtract_bytes;                      // 13
  RowKernel multiply_bytes;                      // 14
  RowKernel screen_bytes;                        // 15
  RowOpacityKernel screen_bytes_opacity;         // 16
  RowKernel lighten_bytes;                       // 17
  RowKernel darken_bytes;                        // 18
  RowKernel linear_burn_bytes;                   // 19
  RowKernel linear_light_bytes;                  // 20
  void *reserved_21;                             // 21
  RowKernel over_union;                          // 22
  RowOpacityKernel over_union_opacity;           // 23
  RowOpacityKernel over_union_scaled;            // 24
  RowTwoOpacityKernel over_union_scaled_opacity; // 25
};

// The read-only slot table of a column (built on first use, shared by all engines).
const PixelKernels &KernelColumnTable(KernelColumn column);
// Whether this machine can run the column.
bool KernelColumnSupported(KernelColumn column);
// The engine's selected kernels (the SSE column before SelectPixelKernels ran).
const PixelKernels &Kernels(const Engine &e);

// -- selection -----------------------------------------------------------------------------------

// Probes the CPU, sets the level from UseSseKernels/UseSse2Kernels and installs the column (and
// the matching blend-operation table). A kernel override (below) takes precedence.
void SelectPixelKernels(Engine &e);
// The --kernels switch: "auto", "plain", "sse2" or "avx2"; anything else is refused (false).
// Takes effect at once. "avx2" on a machine without AVX2 falls back to the SSE column.
bool SetKernelOverride(Engine &e, std::string_view value);
// Name of the installed column: "plain", "sse2" or "avx2".
const char *KernelColumnName(KernelColumn column);

// C-heap block of `size` bytes cleared with the ZeroFill slot, or null.
void *AllocateCleared(std::size_t size);

} // namespace zn

// CPU feature probe and the choice of the kernel column.
#include "graphics/pixel_kernels.h"

#include "engine/engine.h"
#include "graphics/blend_ops.h"
#include "graphics/kernel_columns.h"

#include <cpuid.h>

namespace zn {
namespace {

void RealCpuid(std::uint32_t leaf, std::uint32_t sub_leaf, std::uint32_t regs[4]) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Fills EAX, EBX, ECX and EDX for the leaf and sub-leaf, stored in that order.
  __cpuid_count(leaf, sub_leaf, a, b, c, d);
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}

std::uint8_t Bit(std::uint32_t word, int bit) {
  return static_cast<std::uint8_t>((word >> bit) & 1);
}

// Every slot of a column in table order (slot 21 has no kernel in either column).
#define ZN_COLUMN_TABLE(ns)                                                                        \
  PixelKernels {                                                                                   \
    ns::ZeroFill, ns::ByteFill, ns::PixelFill, ns::CopyBytes, ns::LerpBytes, ns::AlphaBlend,       \
        ns::AlphaBlendOpacity, ns::RuleBlend, ns::CrossFade, ns::AddBytes, ns::AddBytesOpacity,    \
        ns::AddAlpha, ns::AddAlphaOpacity, ns::SubtractBytes, ns::MultiplyBytes, ns::ScreenBytes,  \
        ns::ScreenBytesOpacity, ns::LightenBytes, ns::DarkenBytes, ns::LinearBurnBytes,            \
        ns::LinearLightBytes, nullptr, ns::OverUnion, ns::OverUnionOpacity, ns::OverUnionScaled,   \
        ns::OverUnionScaledOpacity                                                                 \
  }

PixelKernels MakePlain() {
  return ZN_COLUMN_TABLE(plain);
}

PixelKernels MakeSse2() {
  return ZN_COLUMN_TABLE(sse2);
}

#undef ZN_COLUMN_TABLE

// Starts from the SSE column and replaces five slots. All the other slots stay SSE kernels.
PixelKernels MakeAvx2() {
  PixelKernels k = MakeSse2();
  k.alpha_blend = avx2::AlphaBlend;
  k.alpha_blend_opacity = avx2::AlphaBlendOpacity;
  k.lerp_bytes = avx2::LerpBytes;
  k.add_bytes = avx2::AddBytes;
  k.rule_blend = avx2::RuleBlend;
  return k;
}

const CpuFeatures &MachineFeatures() {
  // A function-local static, so the probe runs once per process and its initialisation is
  // thread-safe.
  static const CpuFeatures f = DetectCpuFeatures();
  return f;
}

KernelColumn ChooseColumn(Engine &e) {
  GraphicsState &g = e.graphics;
  // Override 1 forces plain and 2 forces SSE. 3 asks for AVX2 and gets SSE where AVX2 is
  // unsupported. 0 (auto) falls through to the level.
  switch (g.kernel_override) {
  case 1:
    return KernelColumn::kPlain;
  case 2:
    return KernelColumn::kSse2;
  case 3:
    return KernelColumnSupported(KernelColumn::kAvx2) ? KernelColumn::kAvx2 : KernelColumn::kSse2;
  default:
    break;
  }
  // Level 1 gives the plain column; levels 2 and 3 both give the SSE or AVX2 column.
  if (g.kernel_level < 2) return KernelColumn::kPlain;
  // The AVX2 replacements give the SSE column's results (the kernel tests check it byte for
  // byte), so they follow the SSE choice wherever the processor and the OS run them.
  return KernelColumnSupported(KernelColumn::kAvx2) ? KernelColumn::kAvx2 : KernelColumn::kSse2;
}

void Install(Engine &e) {
  GraphicsState &g = e.graphics;
  g.kernel_column = ChooseColumn(e);
  g.kernels = &KernelColumnTable(g.kernel_column);
  // The blend-operation table is taken for the same column, so both tables match.
  g.blend_ops = &BlendOpTableFor(g.kernel_column);
}

} // namespace

CpuFeatures DetectCpuFeatures(const CpuidSource *source) {
  CpuFeatures f;
  CpuidSource real{true, RealCpuid};
  const CpuidSource &src = source ? *source : real;
  // Without CPUID every flag stays 0, which makes KernelLevelFor return 1 (plain).
  if (!src.has_cpuid || !src.query) return f;
  std::uint32_t r[4];
  src.query(0, 0, r);
  std::uint32_t max_leaf = r[0];
  if (max_leaf > 0) {
    src.query(1, 0, r);
    f.mmx = Bit(r[3], 23);
    f.sse = Bit(r[3], 25);
    f.sse2 = Bit(r[3], 26);
    f.sse3 = Bit(r[2], 0);
    f.ssse3 = Bit(r[2], 9);
    f.sse41 = Bit(r[2], 19);
    f.sse42 = Bit(r[2], 20);
    bool os_saves_ymm = false;
    // XGETBV runs only on a real probe. With a test source os_saves_ymm stays false, so avx2 is
    // never set. XCR0 bits 1 and 2 (SSE and YMM state) must both be on.
    if (!source && Bit(r[2], 27) &&
        Bit(r[2], 28)) { // OSXSAVE and AVX: ask the OS about the YMM state
      std::uint32_t lo = 0, hi = 0;
      __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      os_saves_ymm = (lo & 6) == 6;
    }
    // Leaf 7 is read only when leaf 0 reports it.
    if (max_leaf >= 7 && os_saves_ymm && !source) {
      src.query(7, 0, r);
      f.avx2 = Bit(r[1], 5);
    }
  }
  // The extended range is checked even when max_leaf is 0. Leaf 0x80000001 is read only when the
  // highest extended leaf is above 0x80000000.
  src.query(0x80000000u, 0, r);
  if (r[0] > 0x80000000u) {
    src.query(0x80000001u, 0, r);
    f.amd_3dnow = Bit(r[3], 31);
    f.amd_3dnow_ext = Bit(r[3], 30);
    f.sse4a = Bit(r[2], 6);
    f.xop = Bit(r[2], 11);
  }
  return f;
}

int KernelLevelFor(const CpuFeatures &f, bool use_sse_kernels, bool use_sse2_kernels) {
  int level = 1;
  if (f.sse && use_sse_kernels) level = 2;
  // Later checks overwrite earlier ones. sse2 with use_sse2_kernels gives 3 even when
  // use_sse_kernels is false; sse with only use_sse_kernels gives 2.
  if (f.sse2 && use_sse2_kernels) level = 3;
  return level;
}

const PixelKernels &KernelColumnTable(KernelColumn column) {
  static const PixelKernels plain_table = MakePlain();
  static const PixelKernels sse2_table = MakeSse2();
  static const PixelKernels avx2_table = MakeAvx2();
  switch (column) {
  case KernelColumn::kPlain:
    return plain_table;
  case KernelColumn::kAvx2:
    // Asking for AVX2 on a machine without it returns the SSE table.
    return KernelColumnSupported(column) ? avx2_table : sse2_table;
  default:
    return sse2_table;
  }
}

bool KernelColumnSupported(KernelColumn column) {
  return column != KernelColumn::kAvx2 || MachineFeatures().avx2;
}

const PixelKernels &Kernels(const Engine &e) {
  // Before Install has run, kernels is null and the SSE table is used.
  return e.graphics.kernels ? *e.graphics.kernels : KernelColumnTable(KernelColumn::kSse2);
}

void SelectPixelKernels(Engine &e) {
  GraphicsState &g = e.graphics;
  g.cpu = MachineFeatures();
  g.kernel_level =
      KernelLevelFor(g.cpu, e.settings.use_sse_kernels != 0, e.settings.use_sse2_kernels != 0);
  Install(e);
}

bool SetKernelOverride(Engine &e, std::string_view value) {
  std::uint8_t code;
  if (value == "auto")
    code = 0;
  else if (value == "plain")
    code = 1;
  else if (value == "sse2")
    code = 2;
  else if (value == "avx2")
    code = 3;
  else
    return false;
  e.graphics.kernel_override = code;
  // Level 0 means SelectPixelKernels has not run. A forced column is installed at once, while
  // "auto" waits for selection. After selection every code reinstalls, so "auto" goes back to the
  // level-based choice.
  if (e.graphics.kernel_level == 0) {
    // Not selected yet: the start-up selection will honour the override.
    if (code != 0) Install(e);
    return true;
  }
  Install(e);
  return true;
}

const char *KernelColumnName(KernelColumn column) {
  switch (column) {
  case KernelColumn::kPlain:
    return "plain";
  case KernelColumn::kAvx2:
    return "avx2";
  default:
    return "sse2";
  }
}

void *AllocateCleared(std::size_t size) {
  // Asking malloc for at least one byte gives a block even for size 0. zero_fill still gets the
  // real size, so a 0-byte request clears nothing.
  void *p = std::malloc(size ? size : 1);
  if (p) KernelColumnTable(KernelColumn::kSse2).zero_fill(static_cast<std::uint8_t *>(p), size);
  return p;
}

} // namespace zn

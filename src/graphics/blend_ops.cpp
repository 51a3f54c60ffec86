// The blend-operation table: the table-mode template for every mode and group, then the
// deviations where a kernel or a special form serves a slot. One table per kernel column.
#include "graphics/blend_ops.h"

#include "engine/engine.h"
#include "graphics/kernel_columns.h"
#include "graphics/layer.h"

#include <algorithm>
#include <utility>

namespace zn {
namespace {

using u8 = std::uint8_t;

// -- the table-mode template (T = the mode's table, x source, y destination) ---------------------

template <int M> void TableOpaqueFull(u8 *dst, const u8 *src, int, std::size_t n) {
  // Each of the n bytes, alpha included, is replaced by the mode's table entry, with the source
  // byte choosing the row and the destination byte the column: source 10 over destination 200
  // reads t[2760].
  const u8 *t = Tables().mode[M];
  for (std::size_t i = 0; i < n; ++i)
    dst[i] = t[src[i] * 256 + dst[i]];
}

// Moves each byte from its destination value toward the table result by o/256. For example, y 100,
// table 200 and o 128 give 100 + (100*128 >> 8) = 150. A falling difference shifts arithmetically,
// so y 200, table 100 and o 128 gives 150 as well.
template <int M> void TableOpaquePartial(u8 *dst, const u8 *src, int o, std::size_t n) {
  const u8 *t = Tables().mode[M];
  for (std::size_t i = 0; i < n; ++i) {
    int y = dst[i];
    dst[i] = static_cast<u8>(y + (((t[src[i] * 256 + y] - y) * o) >> 8));
  }
}

// Works per 4-byte pixel and leaves the destination's fourth byte and any trailing partial pixel
// unchanged. The weight is source alpha + 1, so alpha 255 gives k 256 and the full table value.
template <int M> void TableAlphaFull(u8 *dst, const u8 *src, int, std::size_t n) {
  const u8 *t = Tables().mode[M];
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    int k = src[p + 3] + 1;
    for (int c = 0; c < 3; ++c) {
      int y = dst[p + c];
      dst[p + c] = static_cast<u8>(y + (((t[src[p + c] * 256 + y] - y) * k) >> 8));
    }
  }
}

// This is o*(alpha+1) >> 8 in one product. For example, o 256 and alpha 255 give 256 (the full
// result), and o 128 with alpha 255 gives 128.
template <int M> void TableAlphaPartial(u8 *dst, const u8 *src, int o, std::size_t n) {
  const u8 *t = Tables().mode[M];
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    int k = (o * src[p + 3] + o) >> 8;
    for (int c = 0; c < 3; ++c) {
      int y = dst[p + c];
      dst[p + c] = static_cast<u8>(y + (((t[src[p + c] * 256 + y] - y) * k) >> 8));
    }
  }
}

// The mask is read at the pixel's first byte, so it has the same 4-byte stride as the pixels.
// Weights of 1 or less leave the pixel as it is, and the two int parameters are ignored.
template <int M>
void TableRule(u8 *dst, const u8 *src, const u8 *mask, const std::int32_t *weights, int, int,
               std::size_t n) {
  const u8 *t = Tables().mode[M];
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    int w = weights[mask[p]];
    if (w <= 1) continue;
    for (int c = 0; c < 3; ++c) {
      int y = dst[p + c];
      dst[p + c] = static_cast<u8>(y + (((t[src[p + c] * 256 + y] - y) * w) >> 8));
    }
  }
}

// The combined weight reaches 256*256 = 65536, so the shift is 16 instead of 8. Weight 256 with
// alpha 255 writes the full table value.
template <int M>
void TableRuleAlpha(u8 *dst, const u8 *src, const u8 *mask, const std::int32_t *weights, int, int,
                    std::size_t n) {
  const u8 *t = Tables().mode[M];
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    int w = weights[mask[p]];
    if (w <= 1) continue;
    int k = w * (src[p + 3] + 1);
    for (int c = 0; c < 3; ++c) {
      int y = dst[p + c];
      dst[p + c] = static_cast<u8>(y + (((t[src[p + c] * 256 + y] - y) * k) >> 16));
    }
  }
}

// -- special forms -------------------------------------------------------------------------------

// Difference, opaque, partial: the product is truncated toward zero (ProductShort256).
void DifferenceOpaquePartial(u8 *dst, const u8 *src, int o, std::size_t n) {
  const BlendTables &tb = Tables();
  const u8 *t = tb.mode[kBlendDifference];
  // Opacity is clamped to 0..256 before it selects a row of the product table.
  const std::int16_t *prod = tb.product_short_256[std::clamp(o, 0, 256)];
  for (std::size_t i = 0; i < n; ++i) {
    int y = dst[i];
    // The difference, -255..255, is offset by 255 so that it indexes the product row at 0..510.
    dst[i] = static_cast<u8>(y + prod[t[src[i] * 256 + y] - y + 255]);
  }
}

// Uses the same lerp as TableRule, but toward the source byte itself, without a table.
void NormalRulePartial(u8 *dst, const u8 *src, const u8 *mask, const std::int32_t *weights, int,
                       int, std::size_t n) {
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    int w = weights[mask[p]];
    if (w <= 1) continue;
    for (int c = 0; c < 3; ++c) {
      int y = dst[p + c];
      dst[p + c] = static_cast<u8>(y + (((src[p + c] - y) * w) >> 8));
    }
  }
}

// Normal with rule mask and alpha: weighted by sa, not sa + 1.
void NormalRuleAlpha(u8 *dst, const u8 *src, const u8 *mask, const std::int32_t *weights, int, int,
                     std::size_t n) {
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    int w = weights[mask[p]];
    if (w <= 1) continue;
    // With weight 256 and alpha 255, k is 65280, just under 65536.
    int k = w * src[p + 3];
    for (int c = 0; c < 3; ++c) {
      int y = dst[p + c];
      dst[p + c] = static_cast<u8>(y + (((src[p + c] - y) * k) >> 16));
    }
  }
}

// Kernels in the group-0/1 call form.
template <RowKernel K> void RowOp(u8 *dst, const u8 *src, int, std::size_t n) {
  // The unused opacity argument is dropped so that a plain row kernel fits the group-0/1 slot
  // signature.
  K(dst, src, n);
}
template <RowOpacityKernel K> void OpacityOp(u8 *dst, const u8 *src, int o, std::size_t n) {
  K(dst, src, o, n);
}

// Mode 0 gets no template entries. Slot 1 is the full-opacity form and slot 0 the partial one. The
// rule-alpha group fills only slot 0, so its slot 1 stays null unless something sets it later.
template <int M> void FillTemplate(BlendOpTable &t) {
  if constexpr (M >= 1) {
    t.entry[kOpaqueGroup][M][1].opacity_op = TableOpaqueFull<M>;
    t.entry[kOpaqueGroup][M][0].opacity_op = TableOpaquePartial<M>;
    t.entry[kAlphaGroup][M][1].opacity_op = TableAlphaFull<M>;
    t.entry[kAlphaGroup][M][0].opacity_op = TableAlphaPartial<M>;
    t.entry[kRuleGroup][M][0].rule_op = TableRule<M>;
    t.entry[kRuleGroup][M][1].rule_op = TableRule<M>;
    t.entry[kRuleAlphaGroup][M][0].rule_op = TableRuleAlpha<M>;
  }
}

// The kernels of one column as compile-time constants.
struct PlainColumn {
  // The members are constexpr function pointers, so they can be passed as template arguments to
  // RowOp and OpacityOp.
  static constexpr RowKernel copy = plain::CopyBytes;
  static constexpr RowOpacityKernel lerp = plain::LerpBytes;
  static constexpr RowKernel alpha = plain::AlphaBlend;
  static constexpr RowOpacityKernel alpha_opacity = plain::AlphaBlendOpacity;
  static constexpr RuleKernel rule = plain::RuleBlend;
  static constexpr RowKernel add = plain::AddBytes;
  static constexpr RowOpacityKernel add_opacity = plain::AddBytesOpacity;
  static constexpr RowKernel add_alpha = plain::AddAlpha;
  static constexpr RowOpacityKernel add_alpha_opacity = plain::AddAlphaOpacity;
  static constexpr RowKernel subtract = plain::SubtractBytes;
  static constexpr RowKernel multiply = plain::MultiplyBytes;
  static constexpr RowKernel screen = plain::ScreenBytes;
  static constexpr RowOpacityKernel screen_opacity = plain::ScreenBytesOpacity;
  static constexpr RowKernel lighten = plain::LightenBytes;
  static constexpr RowKernel darken = plain::DarkenBytes;
  static constexpr RowKernel linear_burn = plain::LinearBurnBytes;
  static constexpr RowKernel linear_light = plain::LinearLightBytes;
};

struct Sse2Column {
  static constexpr RowKernel copy = sse2::CopyBytes;
  static constexpr RowOpacityKernel lerp = sse2::LerpBytes;
  static constexpr RowKernel alpha = sse2::AlphaBlend;
  static constexpr RowOpacityKernel alpha_opacity = sse2::AlphaBlendOpacity;
  static constexpr RuleKernel rule = sse2::RuleBlend;
  static constexpr RowKernel add = sse2::AddBytes;
  static constexpr RowOpacityKernel add_opacity = sse2::AddBytesOpacity;
  static constexpr RowKernel add_alpha = sse2::AddAlpha;
  static constexpr RowOpacityKernel add_alpha_opacity = sse2::AddAlphaOpacity;
  static constexpr RowKernel subtract = sse2::SubtractBytes;
  static constexpr RowKernel multiply = sse2::MultiplyBytes;
  static constexpr RowKernel screen = sse2::ScreenBytes;
  static constexpr RowOpacityKernel screen_opacity = sse2::ScreenBytesOpacity;
  static constexpr RowKernel lighten = sse2::LightenBytes;
  static constexpr RowKernel darken = sse2::DarkenBytes;
  static constexpr RowKernel linear_burn = sse2::LinearBurnBytes;
  static constexpr RowKernel linear_light = sse2::LinearLightBytes;
};

// Five members hide the inherited SSE2 ones; copy, subtract, multiply and the rest are still the
// SSE2 kernels.
struct Avx2Column : Sse2Column {
  static constexpr RowOpacityKernel lerp = avx2::LerpBytes;
  static constexpr RowKernel alpha = avx2::AlphaBlend;
  static constexpr RowOpacityKernel alpha_opacity = avx2::AlphaBlendOpacity;
  static constexpr RowKernel add = avx2::AddBytes;
  static constexpr RuleKernel rule = avx2::RuleBlend;
};

// The table starts value-initialised, with every slot null. The fold calls FillTemplate once for
// each mode 0..kBlendModeCount-1. The assignments below must come after it because they overwrite
// template slots.
template <typename K> BlendOpTable MakeTable() {
  BlendOpTable t{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (FillTemplate<static_cast<int>(I)>(t), ...);
  }
  (std::make_index_sequence<kBlendModeCount>{});

  auto &g0 = t.entry[kOpaqueGroup];
  auto &g1 = t.entry[kAlphaGroup];
  auto &g2 = t.entry[kRuleGroup];
  auto &g3 = t.entry[kRuleAlphaGroup];
  // Normal.
  g0[kBlendNormal][1].opacity_op = RowOp<K::copy>;
  g0[kBlendNormal][0].opacity_op = OpacityOp<K::lerp>;
  g1[kBlendNormal][1].opacity_op = RowOp<K::alpha>;
  g1[kBlendNormal][0].opacity_op = OpacityOp<K::alpha_opacity>;
  // Only the full-opacity rule slot uses the column kernel; partial opacity falls back to the
  // scalar loop.
  g2[kBlendNormal][1].rule_op = K::rule;
  g2[kBlendNormal][0].rule_op = NormalRulePartial;
  g3[kBlendNormal][0].rule_op = NormalRuleAlpha;
  // Add (groups 2 and 3 keep the template).
  g0[kBlendAdd][1].opacity_op = RowOp<K::add>;
  g0[kBlendAdd][0].opacity_op = OpacityOp<K::add_opacity>;
  g1[kBlendAdd][1].opacity_op = RowOp<K::add_alpha>;
  g1[kBlendAdd][0].opacity_op = OpacityOp<K::add_alpha_opacity>;
  // The kernels of the opaque group.
  g0[kBlendSubtract][1].opacity_op = RowOp<K::subtract>;
  // These modes replace only the full slot, and their partial slot keeps the table template.
  // Difference does the reverse.
  g0[kBlendMultiply][1].opacity_op = RowOp<K::multiply>;
  g0[kBlendScreen][1].opacity_op = RowOp<K::screen>;
  g0[kBlendScreen][0].opacity_op = OpacityOp<K::screen_opacity>;
  g0[kBlendLighten][1].opacity_op = RowOp<K::lighten>;
  g0[kBlendDarken][1].opacity_op = RowOp<K::darken>;
  g0[kBlendLinearBurn][1].opacity_op = RowOp<K::linear_burn>;
  g0[kBlendLinearLight][1].opacity_op = RowOp<K::linear_light>;
  g0[kBlendDifference][0].opacity_op = DifferenceOpaquePartial;
  return t;
}

} // namespace

// All three tables are built together on the first call, and the function-local statics get the
// language's one-time initialisation.
const BlendOpTable &BlendOpTableFor(KernelColumn column) {
  static const BlendOpTable plain_table = MakeTable<PlainColumn>();
  static const BlendOpTable sse2_table = MakeTable<Sse2Column>();
  static const BlendOpTable avx2_table = MakeTable<Avx2Column>();
  switch (column) {
  case KernelColumn::kPlain:
    return plain_table;
  case KernelColumn::kAvx2:
    // AVX2 is served only when KernelColumnSupported says so; otherwise, and for any column other
    // than kPlain, the SSE2 table is returned.
    return KernelColumnSupported(column) ? avx2_table : sse2_table;
  default:
    return sse2_table;
  }
}

const BlendOpTable &BlendOps(const Engine &e) {
  // A table set on the graphics state takes priority over the one chosen by kernel column.
  return e.graphics.blend_ops ? *e.graphics.blend_ops : BlendOpTableFor(e.graphics.kernel_column);
}

void BuildRuleWeights(std::int32_t table[256], int position, int softness, int opacity) {
  const int p = position, v = softness;
  // Softness 256 gives a hard step: entries up to 255-p are 0 and the rest are 256. At p 255 only
  // entry 0 is 0, and at p 0 every entry is 0.
  if (v == 256) {
    for (int i = 0; i < 256; ++i)
      table[i] = i <= 255 - p ? 0 : 256;
  } else {
    // Otherwise the entries follow a ramp, base + i*v/2, capped at 255 and then raised by 1. For
    // example, p 255 and v 2 give base 254, so entry 0 is 255 and entries 1..255 are 256. With p 0
    // and v 2 every entry is at most 0, so every pixel is skipped.
    const long long base = static_cast<long long>(v >> 1) * p - 128LL * v + p;
    for (int i = 0; i < 256; ++i) {
      // No lower bound: entries below 2 only mean "leave the pixel" (the ops skip w <= 1).
      table[i] = static_cast<std::int32_t>(
          std::min<long long>(255, base + ((static_cast<long long>(i) * v) >> 1)) + 1);
    }
  }
  // Opacity then scales every entry by opacity/256: opacity 256 keeps 256, and opacity 128 turns
  // it into 128.
  for (int i = 0; i < 256; ++i) {
    table[i] = static_cast<std::int32_t>((static_cast<long long>(table[i]) * opacity) >> 8);
  }
}

// Only position and opacity are clamped; softness is passed through as stored.
void BuildRuleWeights(Engine &e, const Layer &layer) {
  // Out-of-range fields are brought into range here so the ops' products stay inside int.
  BuildRuleWeights(e.graphics.rule_weights, std::clamp<int>(layer.mask_position, 0, 255),
                   layer.mask_softness, std::clamp<int>(layer.opacity, 0, 256));
}

} // namespace zn

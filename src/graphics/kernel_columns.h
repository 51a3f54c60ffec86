// The kernel columns: one namespace per variant with the same function names and signatures
// (plain::AlphaBlend, sse2::AlphaBlend, ...). Internal to the graphics subsystem and its tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <xmmintrin.h>

namespace zn {

#define ZN_KERNEL_COLUMN_DECLS                                                                     \
  void ZeroFill(std::uint8_t *dst, std::size_t n);                                                 \
  void ByteFill(std::uint8_t *dst, std::size_t n, std::uint32_t v);                                \
  void PixelFill(std::uint8_t *dst, std::size_t n, std::uint32_t v);                               \
  void CopyBytes(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);                       \
  void LerpBytes(std::uint8_t *dst, const std::uint8_t *src, int a, std::size_t n);                \
  void AlphaBlend(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);                      \
  void AlphaBlendOpacity(std::uint8_t *dst, const std::uint8_t *src, int a, std::size_t n);        \
  void RuleBlend(std::uint8_t *dst, const std::uint8_t *src, const std::uint8_t *mask,             \
                 const std::int32_t *weights, int position, int softness, std::size_t n);          \
  void CrossFade(std::uint8_t *out, const std::uint8_t *s1, const std::uint8_t *s2, int a,         \
                 std::size_t n);                                                                   \
  void AddBytes(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);                        \
  void AddBytesOpacity(std::uint8_t *dst, const std::uint8_t *src, int a, std::size_t n);          \
  void AddAlpha(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);                        \
  void AddAlphaOpacity(std::uint8_t *dst, const std::uint8_t *src, int a, std::size_t n);          \
  void SubtractBytes(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);                   \
  void MultiplyBytes(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);                   \
  void ScreenBytes(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);                     \
  void ScreenBytesOpacity(std::uint8_t *dst, const std::uint8_t *src, int a, std::size_t n);       \
  void LightenBytes(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);                    \
  void DarkenBytes(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);                     \
  void LinearBurnBytes(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);                 \
  void LinearLightBytes(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);                \
  void OverUnion(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);                       \
  void OverUnionOpacity(std::uint8_t *dst, const std::uint8_t *src, int a, std::size_t n);         \
  void OverUnionScaled(std::uint8_t *dst, const std::uint8_t *src, int a, std::size_t n);          \
  void OverUnionScaledOpacity(std::uint8_t *dst, const std::uint8_t *src, int a, int b,            \
                              std::size_t n);

namespace plain {
ZN_KERNEL_COLUMN_DECLS
}
namespace sse2 {
ZN_KERNEL_COLUMN_DECLS
}

// The AVX2 replacements for slots of the SSE column (only these five; the rest is sse2::).
namespace avx2 {
void AlphaBlend(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);
void AlphaBlendOpacity(std::uint8_t *dst, const std::uint8_t *src, int a, std::size_t n);
void LerpBytes(std::uint8_t *dst, const std::uint8_t *src, int a, std::size_t n);
void AddBytes(std::uint8_t *dst, const std::uint8_t *src, std::size_t n);
void RuleBlend(std::uint8_t *dst, const std::uint8_t *src, const std::uint8_t *mask,
               const std::int32_t *weights, int position, int softness, std::size_t n);
} // namespace avx2

#undef ZN_KERNEL_COLUMN_DECLS

// Scalar single-pixel and single-byte forms shared by the columns for heads and tails.
namespace kernel_scalar {
void LerpRef(std::uint8_t *dst, const std::uint8_t *src, int a, std::size_t n);
void CrossFadeRef(std::uint8_t *out, const std::uint8_t *s1, const std::uint8_t *s2, int a,
                  std::size_t n);
void AlphaBlendPixelRef(std::uint8_t *d, const std::uint8_t *s);
void AlphaBlendOpacityPixelRef(std::uint8_t *d, const std::uint8_t *s, int a);
void RuleBlendTableForm(std::uint8_t *dst, const std::uint8_t *src, const std::uint8_t *mask,
                        const std::int32_t *weights, std::size_t n);

// Layers come from memory, not cache: asking for the lines this far ahead of a blend keeps
// more reads in flight than the hardware prefetcher does on its own (measured 256 B to 4 KB;
// docs/performance.md). Prefetches never fault and change no data.
constexpr std::size_t kPrefetchAhead = 2048;
inline void PrefetchAhead(const std::uint8_t *dst, const std::uint8_t *src) {
  _mm_prefetch(reinterpret_cast<const char *>(src + kPrefetchAhead), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char *>(dst + kPrefetchAhead), _MM_HINT_T0);
}
} // namespace kernel_scalar

} // namespace zn

// AVX2 replacements for five slots of the SSE column. Each does the same head as the SSE
// kernel, runs 32-byte steps over the aligned body and hands the rest to the SSE kernel; the
// destination is then 8-aligned, so the SSE kernel takes no head of its own and the results
// are those of the SSE column byte for byte. Only these functions carry the AVX2 target: the
// rest of the build stays baseline x86-64.
#include "graphics/kernel_columns.h"

#include <algorithm>
#include <immintrin.h>

namespace zn {

using u8 = std::uint8_t;
using namespace kernel_scalar;

namespace {

#define ZN_AVX2 __attribute__((target("avx2")))

ZN_AVX2 inline __m256i Load(const u8 *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
ZN_AVX2 inline void Store(u8 *p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

ZN_AVX2 inline __m256i SpreadAlpha(__m256i px16) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(px16, 0xFF), 0xFF);
}

// Bytes sit in the high halves of the 16-bit lanes (x << 8): (x * k) >> 8 is one high product.
template <bool kOpacity> ZN_AVX2 inline __m256i PairHalf(__m256i d8, __m256i s8, __m256i av) {
  const __m256i c256 = _mm256_set1_epi16(256), one = _mm256_set1_epi16(1);
  __m256i sa8 = SpreadAlpha(s8);
  __m256i w = kOpacity ? _mm256_mulhi_epu16(sa8, av) : _mm256_srli_epi16(sa8, 8);
  __m256i a = _mm256_mulhi_epu16(d8, _mm256_sub_epi16(c256, w));
  __m256i b = _mm256_mulhi_epu16(s8, _mm256_add_epi16(w, one));
  return _mm256_add_epi16(a, b);
}

// Paired alpha blend of 8-pixel groups; returns the pixels done.
template <bool kOpacity>
ZN_AVX2 std::size_t AlphaGroups(u8 *dst, const u8 *src, std::size_t pixels, int a) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i av = _mm256_set1_epi16(static_cast<short>(a));
  std::size_t p = 0;
  // unpack/pack work within 128-bit halves, so the byte order comes back unchanged.
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  for (; p + 16 <= pixels; p += 16) {
    PrefetchAhead(dst + 4 * p, src + 4 * p);
    __m256i d0 = Load(dst + 4 * p), s0 = Load(src + 4 * p);
    __m256i d1 = Load(dst + 4 * p + 32), s1 = Load(src + 4 * p + 32);
    if constexpr (!kOpacity) {
      // Opaque runs give the source and transparent runs the destination, exactly as below.
      __m256i a0 = _mm256_and_si256(s0, alpha), a1 = _mm256_and_si256(s1, alpha);
      __m256i both = _mm256_and_si256(_mm256_cmpeq_epi32(a0, alpha), _mm256_cmpeq_epi32(a1, alpha));
      if (_mm256_movemask_epi8(both) == -1) {
        Store(dst + 4 * p, s0);
        Store(dst + 4 * p + 32, s1);
        continue;
      }
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_or_si256(a0, a1), zero)) == -1) continue;
    }
    __m256i r0l =
        PairHalf<kOpacity>(_mm256_unpacklo_epi8(zero, d0), _mm256_unpacklo_epi8(zero, s0), av);
    __m256i r0h =
        PairHalf<kOpacity>(_mm256_unpackhi_epi8(zero, d0), _mm256_unpackhi_epi8(zero, s0), av);
    __m256i r1l =
        PairHalf<kOpacity>(_mm256_unpacklo_epi8(zero, d1), _mm256_unpacklo_epi8(zero, s1), av);
    __m256i r1h =
        PairHalf<kOpacity>(_mm256_unpackhi_epi8(zero, d1), _mm256_unpackhi_epi8(zero, s1), av);
    Store(dst + 4 * p, _mm256_packus_epi16(r0l, r0h));
    Store(dst + 4 * p + 32, _mm256_packus_epi16(r1l, r1h));
  }
  for (; p + 8 <= pixels; p += 8) {
    __m256i d = Load(dst + 4 * p), s = Load(src + 4 * p);
    __m256i rl =
        PairHalf<kOpacity>(_mm256_unpacklo_epi8(zero, d), _mm256_unpacklo_epi8(zero, s), av);
    __m256i rh =
        PairHalf<kOpacity>(_mm256_unpackhi_epi8(zero, d), _mm256_unpackhi_epi8(zero, s), av);
    Store(dst + 4 * p, _mm256_packus_epi16(rl, rh));
  }
  return p;
}

ZN_AVX2 std::size_t LerpGroups(u8 *dst, const u8 *src, int a, std::size_t n) {
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  if (a == 128) {
    for (; i + 32 <= n; i += 32) {
      PrefetchAhead(dst + i, src + i);
      Store(dst + i, _mm256_avg_epu8(Load(dst + i), Load(src + i)));
    }
    return i;
  }
  bool low = a < 128;
  const __m256i f = _mm256_set1_epi16(static_cast<short>((low ? a : 256 - a) << 8));
  for (; i + 32 <= n; i += 32) {
    PrefetchAhead(dst + i, src + i);
    __m256i b = Load(dst + i), t = Load(src + i);
    __m256i bl = _mm256_unpacklo_epi8(b, zero), bh = _mm256_unpackhi_epi8(b, zero);
    __m256i tl = _mm256_unpacklo_epi8(t, zero), th = _mm256_unpackhi_epi8(t, zero);
    __m256i lo, hi;
    if (low) {
      lo = _mm256_add_epi16(bl, _mm256_mulhi_epi16(_mm256_sub_epi16(tl, bl), f));
      hi = _mm256_add_epi16(bh, _mm256_mulhi_epi16(_mm256_sub_epi16(th, bh), f));
    } else {
      lo = _mm256_add_epi16(tl, _mm256_mulhi_epi16(_mm256_sub_epi16(bl, tl), f));
      hi = _mm256_add_epi16(th, _mm256_mulhi_epi16(_mm256_sub_epi16(bh, th), f));
    }
    Store(dst + i, _mm256_packus_epi16(lo, hi));
  }
  return i;
}

ZN_AVX2 std::size_t AddGroups(u8 *dst, const u8 *src, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    PrefetchAhead(dst + i, src + i);
    Store(dst + i, _mm256_adds_epu8(Load(dst + i), Load(src + i)));
  }
  return i;
}

// The rule blend's arithmetic on 16-bit lanes, as the SSE kernel does it: w = clamp(base + m * h,
// 0, 255) + 1, then d + (s * w >> 8) - (d * w >> 8).
ZN_AVX2 inline __m256i RuleLanes(__m256i d, __m256i s, __m256i m, __m256i bv, __m256i hv) {
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
  const __m256i c255 = _mm256_set1_epi16(255);
  __m256i w = _mm256_adds_epi16(bv, _mm256_mullo_epi16(m, hv));
  w = _mm256_add_epi16(_mm256_max_epi16(_mm256_min_epi16(w, c255), zero), one);
  __m256i up = _mm256_srli_epi16(_mm256_mullo_epi16(s, w), 8);
  __m256i down = _mm256_srli_epi16(_mm256_mullo_epi16(d, w), 8);
  return _mm256_sub_epi16(_mm256_add_epi16(d, up), down);
}

ZN_AVX2 std::size_t RuleGroups(u8 *dst, const u8 *src, const u8 *mask, int base, int h,
                               std::size_t n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bv = _mm256_set1_epi16(static_cast<short>(base));
  const __m256i hv = _mm256_set1_epi16(static_cast<short>(h));
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i d = Load(dst + i), s = Load(src + i), m = Load(mask + i);
    __m256i lo = RuleLanes(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(s, zero),
                           _mm256_unpacklo_epi8(m, zero), bv, hv);
    __m256i hi = RuleLanes(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(s, zero),
                           _mm256_unpackhi_epi8(m, zero), bv, hv);
    Store(dst + i, _mm256_packus_epi16(lo, hi));
  }
  return i;
}

// Leaves the upper halves of the vector registers clean before SSE code runs.
ZN_AVX2 inline void Leave() {
  _mm256_zeroupper();
}

} // namespace

namespace avx2 {

void AlphaBlend(u8 *dst, const u8 *src, std::size_t n) {
  std::size_t pixels = n / 4;
  std::size_t head =
      std::min<std::size_t>((reinterpret_cast<std::uintptr_t>(dst) & 4) ? 1 : 0, pixels);
  if (head) AlphaBlendPixelRef(dst, src);
  std::size_t done = head + AlphaGroups<false>(dst + 4 * head, src + 4 * head, pixels - head, 0);
  Leave();
  sse2::AlphaBlend(dst + 4 * done, src + 4 * done, 4 * (pixels - done));
}

void AlphaBlendOpacity(u8 *dst, const u8 *src, int a, std::size_t n) {
  std::size_t pixels = n / 4;
  std::size_t head =
      std::min<std::size_t>((reinterpret_cast<std::uintptr_t>(dst) & 4) ? 1 : 0, pixels);
  if (head) AlphaBlendOpacityPixelRef(dst, src, a);
  std::size_t done = head + AlphaGroups<true>(dst + 4 * head, src + 4 * head, pixels - head, a);
  Leave();
  sse2::AlphaBlendOpacity(dst + 4 * done, src + 4 * done, a, 4 * (pixels - done));
}

void LerpBytes(u8 *dst, const u8 *src, int a, std::size_t n) {
  std::size_t head =
      std::min<std::size_t>((8 - (reinterpret_cast<std::uintptr_t>(dst) & 7)) & 7, n);
  LerpRef(dst, src, a, head);
  std::size_t done = head + LerpGroups(dst + head, src + head, a, n - head);
  Leave();
  sse2::LerpBytes(dst + done, src + done, a, n - done);
}

// The SSE kernel computes whole 8-byte blocks with the lane arithmetic (for position and
// softness in 0..255) and the rest with the weight table; the 32-byte steps cover only such
// blocks, so the SSE kernel then makes the same split of what is left.
void RuleBlend(u8 *dst, const u8 *src, const u8 *mask, const std::int32_t *weights, int position,
               int softness, std::size_t n) {
  std::size_t done = 0;
  if (position >= 0 && position <= 255 && softness >= 0 && softness <= 255) {
    const int h = softness >> 1;
    const int base = position + position * h - softness * 128;
    done = RuleGroups(dst, src, mask, base, h, n & ~std::size_t{7});
    Leave();
  }
  sse2::RuleBlend(dst + done, src + done, mask + done, weights, position, softness, n - done);
}

void AddBytes(u8 *dst, const u8 *src, std::size_t n) {
  std::size_t done = AddGroups(dst, src, n);
  Leave();
  sse2::AddBytes(dst + done, src + done, n - done);
}

} // namespace avx2
} // namespace zn

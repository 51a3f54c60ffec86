// AVX2 replacements for four slots of the SSE column. Each does the same head as the SSE
// kernel, runs 32-byte steps over the aligned body and hands the rest to the SSE kernel; the
// destination is then 8-aligned, so the SSE kernel takes no head of its own and the results
// are those of the SSE column byte for byte. Only these functions carry the AVX2 target: the
// rest of the build stays baseline x86-64.
#include <immintrin.h>

#include <algorithm>

#include "graphics/kernel_columns.h"

namespace zn {

using u8 = std::uint8_t;
using namespace kernel_scalar;

namespace {

#define ZN_AVX2 __attribute__((target("avx2")))

ZN_AVX2 inline __m256i Load(const u8* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
ZN_AVX2 inline void Store(u8* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

ZN_AVX2 inline __m256i SpreadAlpha(__m256i px16) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(px16, 0xFF), 0xFF);
}

ZN_AVX2 inline __m256i MixLanes(__m256i d, __m256i s, __m256i w) {
  const __m256i c256 = _mm256_set1_epi16(256), one = _mm256_set1_epi16(1);
  __m256i a = _mm256_srli_epi16(_mm256_mullo_epi16(d, _mm256_sub_epi16(c256, w)), 8);
  __m256i b = _mm256_srli_epi16(_mm256_mullo_epi16(s, _mm256_add_epi16(w, one)), 8);
  return _mm256_add_epi16(a, b);
}

// Paired alpha blend of 8-pixel groups; returns the pixels done. `a` < 0: no opacity factor.
ZN_AVX2 std::size_t AlphaGroups(u8* dst, const u8* src, std::size_t pixels, int a) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i av = _mm256_set1_epi16(static_cast<short>(a));
  std::size_t p = 0;
  for (; p + 8 <= pixels; p += 8) {
    __m256i d = Load(dst + 4 * p), s = Load(src + 4 * p);
    __m256i dl = _mm256_unpacklo_epi8(d, zero), dh = _mm256_unpackhi_epi8(d, zero);
    __m256i sl = _mm256_unpacklo_epi8(s, zero), sh = _mm256_unpackhi_epi8(s, zero);
    __m256i wl = SpreadAlpha(sl), wh = SpreadAlpha(sh);
    if (a >= 0) {
      wl = _mm256_srli_epi16(_mm256_mullo_epi16(wl, av), 8);
      wh = _mm256_srli_epi16(_mm256_mullo_epi16(wh, av), 8);
    }
    // unpack/pack work within 128-bit halves, so the byte order comes back unchanged.
    Store(dst + 4 * p, _mm256_packus_epi16(MixLanes(dl, sl, wl), MixLanes(dh, sh, wh)));
  }
  return p;
}

ZN_AVX2 std::size_t LerpGroups(u8* dst, const u8* src, int a, std::size_t n) {
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  if (a == 128) {
    for (; i + 32 <= n; i += 32) Store(dst + i, _mm256_avg_epu8(Load(dst + i), Load(src + i)));
    return i;
  }
  bool low = a < 128;
  const __m256i f = _mm256_set1_epi16(static_cast<short>((low ? a : 256 - a) << 8));
  for (; i + 32 <= n; i += 32) {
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

ZN_AVX2 std::size_t AddGroups(u8* dst, const u8* src, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) Store(dst + i, _mm256_adds_epu8(Load(dst + i), Load(src + i)));
  return i;
}

// Leaves the upper halves of the vector registers clean before SSE code runs.
ZN_AVX2 inline void Leave() { _mm256_zeroupper(); }

} // namespace

namespace avx2 {

void AlphaBlend(u8* dst, const u8* src, std::size_t n) {
  std::size_t pixels = n / 4;
  std::size_t head = std::min<std::size_t>((reinterpret_cast<std::uintptr_t>(dst) & 4) ? 1 : 0, pixels);
  if (head) AlphaBlendPixelRef(dst, src);
  std::size_t done = head + AlphaGroups(dst + 4 * head, src + 4 * head, pixels - head, -1);
  Leave();
  sse2::AlphaBlend(dst + 4 * done, src + 4 * done, 4 * (pixels - done));
}

void AlphaBlendOpacity(u8* dst, const u8* src, int a, std::size_t n) {
  std::size_t pixels = n / 4;
  std::size_t head = std::min<std::size_t>((reinterpret_cast<std::uintptr_t>(dst) & 4) ? 1 : 0, pixels);
  if (head) AlphaBlendOpacityPixelRef(dst, src, a);
  std::size_t done = head + AlphaGroups(dst + 4 * head, src + 4 * head, pixels - head, a);
  Leave();
  sse2::AlphaBlendOpacity(dst + 4 * done, src + 4 * done, a, 4 * (pixels - done));
}

void LerpBytes(u8* dst, const u8* src, int a, std::size_t n) {
  std::size_t head = std::min<std::size_t>((8 - (reinterpret_cast<std::uintptr_t>(dst) & 7)) & 7, n);
  LerpRef(dst, src, a, head);
  std::size_t done = head + LerpGroups(dst + head, src + head, a, n - head);
  Leave();
  sse2::LerpBytes(dst + done, src + done, a, n - done);
}

void AddBytes(u8* dst, const u8* src, std::size_t n) {
  std::size_t done = AddGroups(dst, src, n);
  Leave();
  sse2::AddBytes(dst + done, src + done, n - done);
}

} // namespace avx2
} // namespace zn

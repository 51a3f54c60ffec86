// The SSE kernel column, written with SSE2 intrinsics. The results are those of the engine's SSE
// column, not of the single-pixel reference: where that column aligns the destination first
// (LerpBytes, CrossFade, AlphaBlend, AlphaBlendOpacity), the head before the 8-byte boundary
// and an odd last pixel take the scalar form, and the body takes the paired form. Wider
// registers change nothing: every paired result depends on its own pixel only.
#include "graphics/blend_tables.h"
#include "graphics/kernel_columns.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>

namespace zn {

using u8 = std::uint8_t;
using namespace kernel_scalar;

namespace {

// Unaligned 16-byte load and store, so blocks need no address alignment.
inline __m128i Load(const u8 *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void Store(u8 *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
// Reads 8 bytes into the low half and zeroes the high half. Store8 writes back only those 8 bytes,
// so an 8-byte step never touches memory past its block.
inline __m128i Load8(const u8 *p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}
inline void Store8(u8 *p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

// Alpha of each pixel in all four 16-bit lanes of that pixel.
inline __m128i SpreadAlpha(__m128i px16) {
  // The selector 0xFF picks lane 3 of each four-lane group. After a byte unpack, each pixel's
  // fourth byte therefore fills all four of its lanes.
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(px16, 0xFF), 0xFF);
}

// Bytes before the first 8-aligned destination address (the byte-wise kernels).
inline std::size_t ByteHead(const u8 *dst, std::size_t n) {
  // The head is (8 - low three address bits) & 7: an address 5 mod 8 gives 3, an aligned one gives
  // 0. The min keeps the head inside a short buffer.
  std::size_t head = (8 - (reinterpret_cast<std::uintptr_t>(dst) & 7)) & 7;
  return std::min(head, n);
}

// Pixels before the 8-aligned destination address (the pixel-pair kernels).
inline std::size_t PixelHead(const u8 *dst, std::size_t pixels) {
  // Tests only bit 2. For a 4-aligned dst, an address 4 mod 8 gets one scalar pixel so the pairs
  // start 8-aligned; any other address gets no head.
  return std::min<std::size_t>((reinterpret_cast<std::uintptr_t>(dst) & 4) ? 1 : 0, pixels);
}

// One 8-lane half of the paired alpha blend. The bytes are unpacked into the high halves of the
// 16-bit lanes (x << 8), so each product (x * k) >> 8 is a single unsigned high product.
template <bool kOpacity> inline __m128i PairHalf(__m128i d8, __m128i s8, __m128i av) {
  const __m128i c256 = _mm_set1_epi16(256), one = _mm_set1_epi16(1);
  // With zero in the low byte, sa8 is sa * 256. Shifting right by 8 gives w = sa, and mulhi with a
  // gives (sa * 256 * a) >> 16 = (sa * a) >> 8.
  __m128i sa8 = SpreadAlpha(s8); // sa << 8 in every lane of the pixel
  __m128i w = kOpacity ? _mm_mulhi_epu16(sa8, av) : _mm_srli_epi16(sa8, 8);
  // Each term is floored separately: d = 100, w = 128 gives (25600 * 128) >> 16 = 50, the same as
  // (100 * 128) >> 8. All four lanes are blended, alpha included.
  __m128i a = _mm_mulhi_epu16(d8, _mm_sub_epi16(c256, w));
  __m128i b = _mm_mulhi_epu16(s8, _mm_add_epi16(w, one));
  // The floored terms sum to at most 255 * 257 / 256, below 256, so the caller's pack never
  // saturates.
  return _mm_add_epi16(a, b);
}

// The paired alpha blend over `pixels` (even) pixels: (d * (256 - w) >> 8) + (s * (w + 1) >> 8)
// on all four bytes, w = sa or (sa * a) >> 8.
template <bool kOpacity> void AlphaPairs(u8 *dst, const u8 *src, std::size_t pixels, int a) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i av = _mm_set1_epi16(static_cast<short>(a));
  std::size_t p = 0;
  // Eight pixels per step, two registers from each side. pixels = 14 runs one 8-pixel step, one
  // 4-pixel step and one 2-pixel step.
  for (; p + 8 <= pixels; p += 8) {
    PrefetchAhead(dst + 4 * p, src + 4 * p);
    __m128i d0 = Load(dst + 4 * p), s0 = Load(src + 4 * p);
    __m128i d1 = Load(dst + 4 * p + 16), s1 = Load(src + 4 * p + 16);
    __m128i r0l = PairHalf<kOpacity>(_mm_unpacklo_epi8(zero, d0), _mm_unpacklo_epi8(zero, s0), av);
    __m128i r0h = PairHalf<kOpacity>(_mm_unpackhi_epi8(zero, d0), _mm_unpackhi_epi8(zero, s0), av);
    __m128i r1l = PairHalf<kOpacity>(_mm_unpacklo_epi8(zero, d1), _mm_unpacklo_epi8(zero, s1), av);
    __m128i r1h = PairHalf<kOpacity>(_mm_unpackhi_epi8(zero, d1), _mm_unpackhi_epi8(zero, s1), av);
    Store(dst + 4 * p, _mm_packus_epi16(r0l, r0h));
    Store(dst + 4 * p + 16, _mm_packus_epi16(r1l, r1h));
  }
  for (; p + 4 <= pixels; p += 4) {
    __m128i d = Load(dst + 4 * p), s = Load(src + 4 * p);
    __m128i rl = PairHalf<kOpacity>(_mm_unpacklo_epi8(zero, d), _mm_unpacklo_epi8(zero, s), av);
    __m128i rh = PairHalf<kOpacity>(_mm_unpackhi_epi8(zero, d), _mm_unpackhi_epi8(zero, s), av);
    Store(dst + 4 * p, _mm_packus_epi16(rl, rh));
  }
  // The last loop steps in pairs, so pixels must be even; an odd final pixel would be left
  // unwritten.
  for (; p + 2 <= pixels; p += 2) {
    __m128i r = PairHalf<kOpacity>(_mm_unpacklo_epi8(zero, Load8(dst + 4 * p)),
                                   _mm_unpacklo_epi8(zero, Load8(src + 4 * p)), av);
    // Packing with zero leaves the two pixels in the low 8 bytes, which Store8 writes.
    Store8(dst + 4 * p, _mm_packus_epi16(r, zero));
  }
}

// Byte-wise lerp over whole 8-byte blocks: the high-product forms, or the rounding average.
void LerpBlocks(u8 *out, const u8 *s1, const u8 *s2, int a, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  // At a = 128 the rounding average (x + y + 1) >> 1 is used, so 3 and 5 give 4. This also avoids
  // 128 << 8 = 32768, which does not fit the signed 16-bit factor below.
  if (a == 128) {
    for (; i + 16 <= n; i += 16) {
      PrefetchAhead(s1 + i, s2 + i);
      Store(out + i, _mm_avg_epu8(Load(s1 + i), Load(s2 + i)));
    }
    for (; i + 8 <= n; i += 8)
      Store8(out + i, _mm_avg_epu8(Load8(s1 + i), Load8(s2 + i)));
    return;
  }
  // a < 128: b + hi((t - b) * a*256); a > 128: t + hi((b - t) * (256-a)*256). Both stay in
  // signed 16 bits and equal b + (((t - b) * a) >> 8).
  bool low = a < 128;
  // f is a << 8 below 128 and (256 - a) << 8 above it. Both are at most 32512, so f fits a signed
  // 16-bit lane.
  const __m128i f = _mm_set1_epi16(static_cast<short>((low ? a : 256 - a) << 8));
  auto lanes = [&](__m128i b, __m128i t) {
    // Example a = 192, b = 100, t = 200: f = 64 << 8, the high product of -100 and 16384 is -25,
    // and 200 - 25 = 175. That matches 100 + ((100 * 192) >> 8).
    return low ? _mm_add_epi16(b, _mm_mulhi_epi16(_mm_sub_epi16(t, b), f))
               : _mm_add_epi16(t, _mm_mulhi_epi16(_mm_sub_epi16(b, t), f));
  };
  for (; i + 16 <= n; i += 16) {
    PrefetchAhead(s1 + i, s2 + i);
    __m128i b = Load(s1 + i), t = Load(s2 + i);
    // Bytes are zero-extended into the low half of each lane, so t - b may go negative in signed
    // 16 bits.
    __m128i lo = lanes(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(t, zero));
    __m128i hi = lanes(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(t, zero));
    Store(out + i, _mm_packus_epi16(lo, hi));
  }
  // Callers pass whole 8-byte blocks, so at most one 8-byte step remains.
  for (; i + 8 <= n; i += 8) {
    __m128i r =
        lanes(_mm_unpacklo_epi8(Load8(s1 + i), zero), _mm_unpacklo_epi8(Load8(s2 + i), zero));
    Store8(out + i, _mm_packus_epi16(r, zero));
  }
}

} // namespace

namespace sse2 {

void ZeroFill(u8 *dst, std::size_t n) {
  plain::ZeroFill(dst, n);
}

void ByteFill(u8 *dst, std::size_t n, std::uint32_t v) {
  if (n) std::memset(dst, static_cast<int>(v & 255), n);
}

void PixelFill(u8 *dst, std::size_t n, std::uint32_t v) {
  const __m128i x = _mm_set1_epi32(static_cast<int>(v));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    Store(dst + i, x);
  for (; i + 4 <= n; i += 4)
    std::memcpy(dst + i, &v, 4);
}

void CopyBytes(u8 *dst, const u8 *src, std::size_t n) {
  plain::CopyBytes(dst, src, n);
}

void LerpBytes(u8 *dst, const u8 *src, int a, std::size_t n) {
  // Example: dst at 5 mod 8 with n = 30 gives a 3-byte scalar head, 24 block bytes and a 3-byte
  // scalar tail.
  std::size_t head = ByteHead(dst, n);
  LerpRef(dst, src, a, head);
  std::size_t blocks = (n - head) & ~std::size_t{7};
  // dst is passed both as the output and as the base s1, so the blocks lerp in place from dst
  // toward src.
  LerpBlocks(dst + head, dst + head, src + head, a, blocks);
  std::size_t done = head + blocks;
  LerpRef(dst + done, src + done, a, n - done);
}

void CrossFade(u8 *out, const u8 *s1, const u8 *s2, int a, std::size_t n) {
  // Alignment is taken from out, the only pointer written.
  std::size_t head = ByteHead(out, n);
  CrossFadeRef(out, s1, s2, a, head);
  std::size_t blocks = (n - head) & ~std::size_t{7};
  LerpBlocks(out + head, s1 + head, s2 + head, a, blocks);
  std::size_t done = head + blocks;
  CrossFadeRef(out + done, s1 + done, s2 + done, a, n - done);
}

void AlphaBlend(u8 *dst, const u8 *src, std::size_t n) {
  // Example: dst at 4 mod 8 with n = 24 gives 6 pixels: head 1, 4 paired, and the odd one is pixel
  // 5. That is the last pixel, because head + pairs + 1 = pixels.
  std::size_t pixels = n / 4, head = PixelHead(dst, pixels);
  if (head) AlphaBlendPixelRef(dst, src);
  std::size_t pairs = (pixels - head) & ~std::size_t{1};
  AlphaPairs<false>(dst + 4 * head, src + 4 * head, pairs, 0);
  if ((pixels - head) & 1) AlphaBlendPixelRef(dst + 4 * (pixels - 1), src + 4 * (pixels - 1));
}

void AlphaBlendOpacity(u8 *dst, const u8 *src, int a, std::size_t n) {
  std::size_t pixels = n / 4, head = PixelHead(dst, pixels);
  if (head) AlphaBlendOpacityPixelRef(dst, src, a);
  std::size_t pairs = (pixels - head) & ~std::size_t{1};
  // Same split as AlphaBlend, with av in the pairs carrying a.
  AlphaPairs<true>(dst + 4 * head, src + 4 * head, pairs, a);
  if ((pixels - head) & 1) {
    AlphaBlendOpacityPixelRef(dst + 4 * (pixels - 1), src + 4 * (pixels - 1), a);
  }
}

void RuleBlend(u8 *dst, const u8 *src, const u8 *mask, const std::int32_t *weights, int position,
               int softness, std::size_t n) {
  // Softness 256 runs the weight-table form over the whole span, as the plain column does.
  if (softness == 256) {
    RuleBlendTableForm(dst, src, mask, weights, n);
    return;
  }
  // Block bytes are weighted byte by byte, each with its own mask value and alpha bytes included.
  // Only the bytes past the last 8-byte block step whole pixels through the table.
  std::size_t blocks = n & ~std::size_t{7};
  const int h = softness >> 1;
  // Example: position 100, softness 64 gives h = 32 and base = 100 + 3200 - 8192 = -4892. Mask 155
  // gives 68, so w = 69. Mask 150 gives -92, clamped to 0, so w = 1. Mask 200 gives 1508, clamped
  // to 255, so w = 256.
  const int base = position + position * h - softness * 128;
  if (position >= 0 && position <= 255 && softness >= 0 && softness <= 255) {
    // In this range base + m * h stays inside signed 16 bits, so the lanes compute it exactly.
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i bv = _mm_set1_epi16(static_cast<short>(base));
    const __m128i hv = _mm_set1_epi16(static_cast<short>(h));
    auto lanes = [&](__m128i d, __m128i s, __m128i m) {
      // m * h is at most 255 * 127, which fits a lane. The saturating add caps the sum instead of
      // wrapping, and the clamp to 0..255 follows.
      __m128i w = _mm_adds_epi16(bv, _mm_mullo_epi16(m, hv));
      w = _mm_add_epi16(_mm_max_epi16(_mm_min_epi16(w, c255), zero), one);
      // s * w and d * w are at most 255 * 256 = 65280. That fits unsigned 16 bits, so the logical
      // shift reads the product correctly.
      __m128i up = _mm_srli_epi16(_mm_mullo_epi16(s, w), 8);
      __m128i down = _mm_srli_epi16(_mm_mullo_epi16(d, w), 8);
      // down never exceeds d, so d - down is not negative; the pack caps anything above 255.
      return _mm_sub_epi16(_mm_add_epi16(d, up), down);
    };
    std::size_t i = 0;
    for (; i + 16 <= blocks; i += 16) {
      __m128i d = Load(dst + i), s = Load(src + i), m = Load(mask + i);
      __m128i lo =
          lanes(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(m, zero));
      __m128i hi =
          lanes(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(m, zero));
      Store(dst + i, _mm_packus_epi16(lo, hi));
    }
    // After the 16-byte loop at most one 8-byte block remains.
    for (; i < blocks; i += 8) {
      __m128i r =
          lanes(_mm_unpacklo_epi8(Load8(dst + i), zero), _mm_unpacklo_epi8(Load8(src + i), zero),
                _mm_unpacklo_epi8(Load8(mask + i), zero));
      Store8(dst + i, _mm_packus_epi16(r, zero));
    }
  } else {
    // Out-of-range settings: the same per-lane formula in full-width integers.
    for (std::size_t i = 0; i < blocks; ++i) {
      // Full-width integers keep base + m * h exact for any int settings. Both the weight and the
      // result are clamped.
      long long w = std::clamp<long long>(base + static_cast<long long>(mask[i]) * h, 0, 255) + 1;
      long long d = dst[i];
      dst[i] =
          static_cast<u8>(std::clamp<long long>(d + ((src[i] * w) >> 8) - ((d * w) >> 8), 0, 255));
    }
  }
  RuleBlendTableForm(dst + blocks, src + blocks, mask + blocks, weights, n - blocks);
}

void AddBytes(u8 *dst, const u8 *src, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    PrefetchAhead(dst + i, src + i);
    // adds_epu8 caps each byte sum at 255. The remainder goes through one 8-byte step, then the
    // table for the last bytes under 8.
    Store(dst + i, _mm_adds_epu8(Load(dst + i), Load(src + i)));
  }
  for (; i + 8 <= n; i += 8)
    Store8(dst + i, _mm_adds_epu8(Load8(dst + i), Load8(src + i)));
  const u8 *sat = Tables().sat_add;
  for (; i < n; ++i)
    dst[i] = sat[dst[i] + src[i]];
}

void AddBytesOpacity(u8 *dst, const u8 *src, int a, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i av = _mm_set1_epi16(static_cast<short>(a));
  std::size_t blocks = n & ~std::size_t{7}, i = 0;
  // For a up to 256, s * a is at most 65280, so the logical shift yields (s * a) >> 8. The
  // saturating byte add then gives min(255, d + that), the plain block formula.
  auto scaled = [&](__m128i s16) { return _mm_srli_epi16(_mm_mullo_epi16(s16, av), 8); };
  for (; i + 16 <= blocks; i += 16) {
    PrefetchAhead(dst + i, src + i);
    __m128i s = Load(src + i);
    __m128i add =
        _mm_packus_epi16(scaled(_mm_unpacklo_epi8(s, zero)), scaled(_mm_unpackhi_epi8(s, zero)));
    Store(dst + i, _mm_adds_epu8(Load(dst + i), add));
  }
  // At most one 8-byte block is left here.
  for (; i < blocks; i += 8) {
    __m128i add = _mm_packus_epi16(scaled(_mm_unpacklo_epi8(Load8(src + i), zero)), zero);
    Store8(dst + i, _mm_adds_epu8(Load8(dst + i), add));
  }
  const u8 *sat = Tables().sat_add;
  // The bytes past the last block use the lerp toward the table's sum, as in the plain tail.
  for (; i < n; ++i) {
    int d = dst[i];
    dst[i] = static_cast<u8>(d + (((sat[d + src[i]] - d) * a) >> 8));
  }
}

namespace {
// Saturated add weighted per pixel; the destination alpha is kept.
template <typename Weight>
void AddAlphaLanes(u8 *dst, const u8 *src, std::size_t n, Weight weight) {
  const __m128i zero = _mm_setzero_si128();
  // On x86, which is little-endian, this mask covers byte 3 of every pixel. The stores keep that
  // byte from d and take only bytes 0..2 from the blend.
  const __m128i keep_alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  auto lanes = [&](__m128i d16, __m128i sum16, __m128i s16) {
    __m128i w = weight(SpreadAlpha(s16));
    // sum - d is never negative and w is at most 256, so the product fits unsigned 16 bits and the
    // logical shift gives ((sum - d) * w) >> 8.
    return _mm_add_epi16(d16, _mm_srli_epi16(_mm_mullo_epi16(_mm_sub_epi16(sum16, d16), w), 8));
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // sum is the saturated byte sum min(255, d + s).
    __m128i d = Load(dst + i), s = Load(src + i), sum = _mm_adds_epu8(d, s);
    __m128i lo =
        lanes(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(sum, zero), _mm_unpacklo_epi8(s, zero));
    __m128i hi =
        lanes(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(sum, zero), _mm_unpackhi_epi8(s, zero));
    __m128i r = _mm_packus_epi16(lo, hi);
    Store(dst + i, _mm_or_si128(_mm_and_si128(d, keep_alpha), _mm_andnot_si128(keep_alpha, r)));
  }
  // Remaining whole pixels are done one at a time through 32-bit moves; memcpy tolerates unaligned
  // addresses. Bytes past the last whole pixel stay untouched.
  for (; i + 4 <= n; i += 4) {
    std::uint32_t dw, sw;
    std::memcpy(&dw, dst + i, 4);
    std::memcpy(&sw, src + i, 4);
    __m128i d = _mm_cvtsi32_si128(static_cast<int>(dw)),
            s = _mm_cvtsi32_si128(static_cast<int>(sw));
    __m128i sum = _mm_adds_epu8(d, s);
    __m128i r = _mm_packus_epi16(
        lanes(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(sum, zero), _mm_unpacklo_epi8(s, zero)),
        zero);
    r = _mm_or_si128(_mm_and_si128(d, keep_alpha), _mm_andnot_si128(keep_alpha, r));
    std::uint32_t out = static_cast<std::uint32_t>(_mm_cvtsi128_si32(r));
    std::memcpy(dst + i, &out, 4);
  }
}
} // namespace

void AddAlpha(u8 *dst, const u8 *src, std::size_t n) {
  // w = min(255, sa + 1): the weight saturates in a byte lane.
  const __m128i one = _mm_set1_epi16(1), c255 = _mm_set1_epi16(255);
  // sa = 100 gives w = 101, while sa = 255 gives 255 rather than 256.
  AddAlphaLanes(dst, src, n,
                [&](__m128i sa) { return _mm_min_epi16(_mm_add_epi16(sa, one), c255); });
}

void AddAlphaOpacity(u8 *dst, const u8 *src, int a, std::size_t n) {
  // w = ((sa + 1) * a) >> 8 in saturating 16-bit lanes: only sa = 255, a = 256 saturates (255).
  const __m128i av = _mm_set1_epi16(static_cast<short>(a));
  AddAlphaLanes(dst, src, n, [&](__m128i sa) {
    // Example a = 128, sa = 255: 32640 + 128 = 32768, shifted to 128.
    return _mm_srli_epi16(_mm_adds_epu16(_mm_mullo_epi16(sa, av), av), 8);
  });
}

void SubtractBytes(u8 *dst, const u8 *src, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    Store(dst + i, _mm_subs_epu8(Load(src + i), Load(dst + i)));
  for (; i + 8 <= n; i += 8)
    Store8(dst + i, _mm_subs_epu8(Load8(src + i), Load8(dst + i)));
  const u8 *sat = Tables().sat_sub;
  for (; i < n; ++i)
    dst[i] = sat[src[i] - dst[i] + 255];
}

void MultiplyBytes(u8 *dst, const u8 *src, std::size_t n) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  auto lanes = [&](__m128i d, __m128i s) {
    // d * (s + 1) is at most 65280, which fits unsigned 16 bits, so the logical shift gives the
    // plain block product.
    return _mm_srli_epi16(_mm_mullo_epi16(d, _mm_add_epi16(s, one)), 8);
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i d = Load(dst + i), s = Load(src + i);
    Store(dst + i, _mm_packus_epi16(lanes(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero)),
                                    lanes(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero))));
  }
  // Example n = 22: 16 bytes go through SIMD, bytes 16..19 through scalar arithmetic, and bytes 20
  // and 21 through the multiply table. whole is never below i, because i is a multiple of 16 no
  // greater than n.
  std::size_t whole = n & ~std::size_t{3};
  for (; i < whole; ++i)
    dst[i] = static_cast<u8>((dst[i] * (src[i] + 1)) >> 8);
  const u8 *t = Tables().mode[kBlendMultiply];
  for (; i < n; ++i)
    dst[i] = t[src[i] * 256 + dst[i]];
}

void ScreenBytes(u8 *dst, const u8 *src, std::size_t n) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  auto lanes = [&](__m128i d, __m128i s) {
    __m128i prod = _mm_srli_epi16(_mm_mullo_epi16(d, _mm_add_epi16(s, one)), 8);
    // d + s - prod can exceed 255 in the signed lanes, and the pack caps it as the plain min does.
    // d = s = 128 gives 256 - 64 = 192.
    return _mm_sub_epi16(_mm_add_epi16(d, s), prod);
  };
  std::size_t blocks = n & ~std::size_t{7}, i = 0;
  for (; i + 16 <= blocks; i += 16) {
    __m128i d = Load(dst + i), s = Load(src + i);
    Store(dst + i, _mm_packus_epi16(lanes(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero)),
                                    lanes(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero))));
  }
  for (; i < blocks; i += 8) {
    __m128i r =
        lanes(_mm_unpacklo_epi8(Load8(dst + i), zero), _mm_unpacklo_epi8(Load8(src + i), zero));
    Store8(dst + i, _mm_packus_epi16(r, zero));
  }
  // Bytes past the last 8-byte block are looked up in the screen table.
  const u8 *t = Tables().mode[kBlendScreen];
  for (; i < n; ++i)
    dst[i] = t[src[i] * 256 + dst[i]];
}

void ScreenBytesOpacity(u8 *dst, const u8 *src, int a, std::size_t n) {
  // No SIMD form here, so both columns give identical results.
  plain::ScreenBytesOpacity(dst, src, a, n);
}

void LightenBytes(u8 *dst, const u8 *src, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    Store(dst + i, _mm_max_epu8(Load(dst + i), Load(src + i)));
  for (; i + 8 <= n; i += 8)
    Store8(dst + i, _mm_max_epu8(Load8(dst + i), Load8(src + i)));
  plain::LightenBytes(dst + i, src + i, n - i);
}

void DarkenBytes(u8 *dst, const u8 *src, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    Store(dst + i, _mm_min_epu8(Load(dst + i), Load(src + i)));
  for (; i + 8 <= n; i += 8)
    Store8(dst + i, _mm_min_epu8(Load8(dst + i), Load8(src + i)));
  plain::DarkenBytes(dst + i, src + i, n - i);
}

void LinearBurnBytes(u8 *dst, const u8 *src, std::size_t n) {
  // max(0, d + s - 255) = d -sat (255 - s).
  const __m128i ones = _mm_set1_epi8(-1);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // The xor with all-ones gives 255 - s. Example d = 200, s = 100: 200 minus 155 = 45.
    Store(dst + i, _mm_subs_epu8(Load(dst + i), _mm_xor_si128(Load(src + i), ones)));
  }
  // The fewer than 16 bytes that remain go to the plain form.
  plain::LinearBurnBytes(dst + i, src + i, n - i);
}

void LinearLightBytes(u8 *dst, const u8 *src, std::size_t n) {
  const __m128i zero = _mm_setzero_si128(), c256 = _mm_set1_epi16(256);
  auto lanes = [&](__m128i d, __m128i s) {
    // d + 2s - 256 spans -256..509 in signed 16 bits. The signed-to-unsigned pack clamps it to
    // 0..255, the same clamp as the plain form.
    return _mm_sub_epi16(_mm_add_epi16(d, _mm_add_epi16(s, s)), c256);
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i d = Load(dst + i), s = Load(src + i);
    Store(dst + i, _mm_packus_epi16(lanes(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero)),
                                    lanes(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero))));
  }
  plain::LinearLightBytes(dst + i, src + i, n - i);
}

void OverUnion(u8 *dst, const u8 *src, std::size_t n) {
  // The alpha-union kernels forward to the plain scalar code, so both columns match exactly.
  plain::OverUnion(dst, src, n);
}
void OverUnionOpacity(u8 *dst, const u8 *src, int a, std::size_t n) {
  plain::OverUnionOpacity(dst, src, a, n);
}
void OverUnionScaled(u8 *dst, const u8 *src, int a, std::size_t n) {
  plain::OverUnionScaled(dst, src, a, n);
}
void OverUnionScaledOpacity(u8 *dst, const u8 *src, int a, int b, std::size_t n) {
  plain::OverUnionScaledOpacity(dst, src, a, b, n);
}

} // namespace sse2
} // namespace zn

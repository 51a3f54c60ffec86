// The plain kernel column: integer code. Where the plain column works on 8-byte blocks (the
// pair paths), the scalar loops below reproduce that block arithmetic exactly, so the results
// are those of the paired form and not of the single-pixel reference.
#include "graphics/blend_tables.h"
#include "graphics/kernel_columns.h"

#include <algorithm>
#include <cstring>

namespace zn {

using u8 = std::uint8_t;

// -- scalar forms shared with the SSE column
// --------------------------------------------------------

namespace kernel_scalar {

// Moves each dst byte toward src by a/256 in place: a = 0 keeps dst, a = 256 gives src. Example d
// = 100, s = 200, a = 64: 100 + ((100 * 64) >> 8) = 125.
void LerpRef(u8 *dst, const u8 *src, int a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    int d = dst[i];
    dst[i] = static_cast<u8>(d + (((src[i] - d) * a) >> 8));
  }
}

// Same lerp into a separate output, from s1 (a = 0) toward s2 (a = 256). Each byte is read before
// it is written at the same index, so out may be s1 or s2 itself.
void CrossFadeRef(u8 *out, const u8 *s1, const u8 *s2, int a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    int b = s1[i];
    out[i] = static_cast<u8>(b + (((s2[i] - b) * a) >> 8));
  }
}

void AlphaBlendPixelRef(u8 *d, const u8 *s) {
  // The weight sa + 1 runs 1..256, so sa = 255 copies the source colour exactly. Only bytes 0..2
  // change; the alpha byte d[3] keeps its value.
  int w = s[3] + 1;
  for (int c = 0; c < 3; ++c)
    d[c] = static_cast<u8>(d[c] + (((s[c] - d[c]) * w) >> 8));
}

void AlphaBlendOpacityPixelRef(u8 *d, const u8 *s, int a) {
  // The two terms are shifted separately. With a = 256 and sa = 255, w = 255: (d * 1) >> 8 = 0 and
  // (256 * s) >> 8 = s, so the colour becomes s. With a = 0 the colour stays d.
  int w = (a * s[3]) >> 8;
  for (int c = 0; c < 3; ++c)
    d[c] = static_cast<u8>(((d[c] * (256 - w)) >> 8) + (((w + 1) * s[c]) >> 8));
}

void RuleBlendTableForm(u8 *dst, const u8 *src, const u8 *mask, const std::int32_t *weights,
                        std::size_t n) {
  // Steps whole 4-byte pixels, so the last n % 4 bytes and every alpha byte stay untouched. The
  // mask byte at a pixel's first byte indexes weights, which must cover 0..255.
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    int w = weights[mask[p]];
    if (w <= 1) continue;
    for (int c = 0; c < 3; ++c) {
      int d = dst[p + c];
      // w = 128, d = 200, s = 100 gives 200 - ((128 * 100) >> 8) = 150.
      dst[p + c] = static_cast<u8>(d - ((w * (d - src[p + c])) >> 8));
    }
  }
}

} // namespace kernel_scalar

using namespace kernel_scalar;

namespace plain {

void ZeroFill(u8 *dst, std::size_t n) {
  // An empty fill never hands dst to memset, so dst may be null when n is zero.
  if (n) std::memset(dst, 0, n);
}

void ByteFill(u8 *dst, std::size_t n, std::uint32_t v) {
  if (n) std::memset(dst, static_cast<int>(v & 255), n);
}

void PixelFill(u8 *dst, std::size_t n, std::uint32_t v) {
  // Stores v's four bytes in host order. Using memcpy avoids an unaligned 32-bit store, and the
  // last n % 4 bytes are left alone.
  for (std::size_t i = 0; i + 4 <= n; i += 4)
    std::memcpy(dst + i, &v, 4);
}

void CopyBytes(u8 *dst, const u8 *src, std::size_t n) {
  if (n) std::memcpy(dst, src, n);
}

void LerpBytes(u8 *dst, const u8 *src, int a, std::size_t n) {
  // n = 21 gives 16 block bytes and a 5-byte tail; the tail always takes the reference form.
  std::size_t blocks = n & ~std::size_t{7};
  // Halving can land one below the reference: d = 3, s = 5 gives 1 + 2 = 3, where LerpRef gives 3
  // + ((2 * 128) >> 8) = 4.
  if (a == 128) {
    // The halving shortcut of the block path (it drops both low bits).
    for (std::size_t i = 0; i < blocks; ++i)
      dst[i] = static_cast<u8>((dst[i] >> 1) + (src[i] >> 1));
  } else {
    // The high-product forms of a < 128 and a > 128 equal the reference exactly.
    LerpRef(dst, src, a, blocks);
  }
  LerpRef(dst + blocks, src + blocks, a, n - blocks);
}

void CrossFade(u8 *out, const u8 *s1, const u8 *s2, int a, std::size_t n) {
  std::size_t blocks = n & ~std::size_t{7};
  if (a == 128) {
    for (std::size_t i = 0; i < blocks; ++i)
      out[i] = static_cast<u8>((s1[i] >> 1) + (s2[i] >> 1));
  } else {
    CrossFadeRef(out, s1, s2, a, blocks);
  }
  CrossFadeRef(out + blocks, s1 + blocks, s2 + blocks, a, n - blocks);
}

void AlphaBlend(u8 *dst, const u8 *src, std::size_t n) {
  // n = 12 bytes gives 3 pixels: 2 paired and 1 by the single-pixel form. Bytes past the last
  // whole pixel are untouched.
  std::size_t pixels = n / 4, pairs = pixels & ~std::size_t{1};
  for (std::size_t p = 0; p < pairs; ++p) {
    u8 *d = dst + 4 * p;
    const u8 *s = src + 4 * p;
    int sa = s[3];
    // All four bytes, alpha included, are blended under one shift. sa = 255 gives (d + 256 * s) >>
    // 8 = s, and sa = 0 gives (256 * d + s) >> 8 = d. The sum never exceeds 255 * 257, so it stays
    // a byte.
    for (int c = 0; c < 4; ++c)
      d[c] = static_cast<u8>((d[c] * (256 - sa) + s[c] * (sa + 1)) >> 8);
  }
  // The odd last pixel uses AlphaBlendPixelRef, which keeps its alpha byte.
  if (pixels & 1) AlphaBlendPixelRef(dst + 4 * pairs, src + 4 * pairs);
}

void AlphaBlendOpacity(u8 *dst, const u8 *src, int a, std::size_t n) {
  std::size_t pixels = n / 4, pairs = pixels & ~std::size_t{1};
  for (std::size_t p = 0; p < pairs; ++p) {
    u8 *d = dst + 4 * p;
    const u8 *s = src + 4 * p;
    int w = (a * s[3]) >> 8;
    for (int c = 0; c < 4; ++c)
      d[c] = static_cast<u8>((d[c] * (256 - w) + s[c] * (w + 1)) >> 8);
  }
  if (pixels & 1) AlphaBlendOpacityPixelRef(dst + 4 * pairs, src + 4 * pairs, a);
}

void RuleBlend(u8 *dst, const u8 *src, const u8 *mask, const std::int32_t *weights, int, int,
               std::size_t n) {
  // position and softness are unused here: the mask always goes through the weight table.
  RuleBlendTableForm(dst, src, mask, weights, n);
}

void AddBytes(u8 *dst, const u8 *src, std::size_t n) {
  const u8 *sat = Tables().sat_add;
  for (std::size_t i = 0; i < n; ++i)
    dst[i] = sat[dst[i] + src[i]];
}

void AddBytesOpacity(u8 *dst, const u8 *src, int a, std::size_t n) {
  std::size_t blocks = n & ~std::size_t{7};
  for (std::size_t i = 0; i < blocks; ++i) {
    // Block bytes scale the source first and cap the sum: d = 200, s = 100, a = 128 gives min(255,
    // 200 + 50) = 250.
    dst[i] = static_cast<u8>(std::min(255, dst[i] + ((src[i] * a) >> 8)));
  }
  const u8 *sat = Tables().sat_add;
  for (std::size_t i = blocks; i < n; ++i) {
    int d = dst[i];
    // The tail instead lerps d toward the table entry for d + s, by a/256.
    dst[i] = static_cast<u8>(d + (((sat[d + src[i]] - d) * a) >> 8));
  }
}

void AddAlpha(u8 *dst, const u8 *src, std::size_t n) {
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    // d = 200, s = 100, sa = 127 gives w = 128 and 200 + ((55 * 128) >> 8) = 227. The alpha byte
    // stays.
    int w = src[p + 3] + 1;
    for (int c = 0; c < 3; ++c) {
      int d = dst[p + c];
      dst[p + c] = static_cast<u8>(d + (((std::min(255, d + src[p + c]) - d) * w) >> 8));
    }
  }
}

void AddAlphaOpacity(u8 *dst, const u8 *src, int a, std::size_t n) {
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    // Equals ((sa + 1) * a) >> 8: a = 128, sa = 255 gives 32768 >> 8 = 128.
    int w = (a * src[p + 3] + a) >> 8;
    for (int c = 0; c < 3; ++c) {
      int d = dst[p + c];
      dst[p + c] = static_cast<u8>(d + (((std::min(255, d + src[p + c]) - d) * w) >> 8));
    }
  }
}

void SubtractBytes(u8 *dst, const u8 *src, std::size_t n) {
  const u8 *sat = Tables().sat_sub;
  // The index src - dst + 255 maps a difference of -255..255 onto 0..510. The order is source
  // minus destination.
  for (std::size_t i = 0; i < n; ++i)
    dst[i] = sat[src[i] - dst[i] + 255];
}

void MultiplyBytes(u8 *dst, const u8 *src, std::size_t n) {
  // n = 10 computes 8 bytes as (d * (s + 1)) >> 8 and looks up the last 2. In the computed bytes,
  // s = 255 keeps d and s = 0 gives 0.
  std::size_t whole = n & ~std::size_t{3};
  for (std::size_t i = 0; i < whole; ++i)
    dst[i] = static_cast<u8>((dst[i] * (src[i] + 1)) >> 8);
  const u8 *t = Tables().mode[kBlendMultiply];
  for (std::size_t i = whole; i < n; ++i)
    dst[i] = t[src[i] * 256 + dst[i]];
}

void ScreenBytes(u8 *dst, const u8 *src, std::size_t n) {
  std::size_t blocks = n & ~std::size_t{7};
  for (std::size_t i = 0; i < blocks; ++i) {
    int d = dst[i], s = src[i];
    // d = s = 128 gives 256 - ((128 * 129) >> 8) = 192.
    dst[i] = static_cast<u8>(std::min(255, d + s - ((d * (s + 1)) >> 8)));
  }
  const u8 *t = Tables().mode[kBlendScreen];
  for (std::size_t i = blocks; i < n; ++i)
    dst[i] = t[src[i] * 256 + dst[i]];
}

void ScreenBytesOpacity(u8 *dst, const u8 *src, int a, std::size_t n) {
  const u8 *t = Tables().mode[kBlendScreen];
  for (std::size_t i = 0; i < n; ++i) {
    int d = dst[i];
    // Every byte lerps toward the table's result by a/256, with no block split.
    dst[i] = static_cast<u8>(d + (((t[src[i] * 256 + d] - d) * a) >> 8));
  }
}

namespace {
void TableBytes(u8 *dst, const u8 *src, std::size_t n, int mode) {
  // Mode tables are indexed source-major, src * 256 + dst.
  const u8 *t = Tables().mode[mode];
  for (std::size_t i = 0; i < n; ++i)
    dst[i] = t[src[i] * 256 + dst[i]];
}
} // namespace

void LightenBytes(u8 *dst, const u8 *src, std::size_t n) {
  TableBytes(dst, src, n, kBlendLighten);
}
void DarkenBytes(u8 *dst, const u8 *src, std::size_t n) {
  TableBytes(dst, src, n, kBlendDarken);
}

void LinearBurnBytes(u8 *dst, const u8 *src, std::size_t n) {
  // d = 200, s = 100 gives 45; any d + s at or below 255 gives 0.
  for (std::size_t i = 0; i < n; ++i)
    dst[i] = static_cast<u8>(std::max(0, dst[i] + src[i] - 255));
}

void LinearLightBytes(u8 *dst, const u8 *src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // s = 128 keeps d, and s = 0 gives 0 for every d.
    dst[i] = static_cast<u8>(std::clamp(dst[i] + 2 * src[i] - 256, 0, 255));
  }
}

// -- alpha union (the same scalar code serves both columns) ---------------------------------------

void OverUnion(u8 *dst, const u8 *src, std::size_t n) {
  const BlendTables &t = Tables();
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    int da = dst[p + 3], sa = src[p + 3];
    // The & 255 keeps the union alpha within a byte, as the quotient index below needs.
    int na = (da + sa - t.product[da * 256 + sa]) & 255;
    int w = t.quotient[na * 256 + sa];
    for (int c = 0; c < 3; ++c) {
      int d = dst[p + c];
      dst[p + c] = static_cast<u8>(d + (((src[p + c] - d) * w) >> 8));
    }
    dst[p + 3] = static_cast<u8>(na);
  }
}

void OverUnionOpacity(u8 *dst, const u8 *src, int a, std::size_t n) {
  const BlendTables &t = Tables();
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    int da = dst[p + 3], sa = src[p + 3];
    // With a = 0 the rounded term is 255 >> 8 = 0, so na = da.
    int na = da - ((a * (t.product[da * 256 + sa] - sa) + 255) >> 8);
    // w holds a times the table weight, so the colour step shifts by 16 instead of 8.
    int w = a * t.quotient[(na & 255) * 256 + sa];
    for (int c = 0; c < 3; ++c) {
      int d = dst[p + c];
      dst[p + c] = static_cast<u8>(d + ((static_cast<std::int64_t>(src[p + c] - d) * w) >> 16));
    }
    dst[p + 3] = static_cast<u8>(na);
  }
}

void OverUnionScaled(u8 *dst, const u8 *src, int a, std::size_t n) {
  // Every destination alpha is scaled in place first, e.g. a = 128, da = 200 gives 100. OverUnion
  // then reads the scaled alphas.
  for (std::size_t p = 0; p + 4 <= n; p += 4)
    dst[p + 3] = static_cast<u8>((a * dst[p + 3]) >> 8);
  OverUnion(dst, src, n);
}

void OverUnionScaledOpacity(u8 *dst, const u8 *src, int a, int b, std::size_t n) {
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    int da = static_cast<u8>((a * dst[p + 3]) >> 8);
    int sa = src[p + 3];
    // b = 256, da = 0, sa = 255 gives na = (256 * 255) >> 8 = 255.
    int na = static_cast<u8>(da + ((b * (sa - ((da * (sa + 1)) >> 8))) >> 8));
    dst[p + 3] = static_cast<u8>(na);
    for (int c = 0; c < 3; ++c) {
      int d = dst[p + c];
      // na + 1 is never zero, and the division truncates toward zero. b = 256, sa = na = 255, s -
      // d = 100 gives (100 * 255) / 256 = 99.
      dst[p + c] = static_cast<u8>(d + ((((src[p + c] - d) * b) >> 8) * sa) / (na + 1));
    }
  }
}

} // namespace plain
} // namespace zn

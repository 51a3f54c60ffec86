// Pixel kernels: every slot of every column against a scalar reference of that column's
// arithmetic, on seeded random rows of every length 0..64 at every alignment; the CPU level
// choice; the literal edge cases.
#include "engine/engine.h"
#include "graphics/blend_ops.h"
#include "graphics/kernel_columns.h"
#include "graphics/pixel_kernels.h"
#include "reference.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zn {
namespace {

using ref::Clamp;
using ref::Shr;
using u8 = std::uint8_t;

// -- column references ---------------------------------------------------------------------------

std::size_t ByteHead(const u8 *p, std::size_t n) {
  // Counts the bytes before p reaches the next 8-byte boundary, capped at n. An address ending in
  // 5 gives (8 - 5) & 7 = 3; an aligned address gives (8 - 0) & 7 = 0, not 8.
  return std::min<std::size_t>((8 - (reinterpret_cast<std::uintptr_t>(p) & 7)) & 7, n);
}
std::size_t PixelHead(const u8 *p, std::size_t pixels) {
  // Gives one leading pixel when bit 2 of the address is set (an address 4 above an 8-byte
  // boundary), otherwise none, and never more than the row holds.
  return std::min<std::size_t>((reinterpret_cast<std::uintptr_t>(p) & 4) ? 1 : 0, pixels);
}

int LerpByte(int d, int s, int a) {
  // Moves d towards s by a/256: d=100, s=200, a=128 gives 100 + (12800 >> 8) = 150, and a=256
  // lands exactly on s.
  return d + Shr(static_cast<long long>(s - d) * a, 8);
}

// Models how a column splits the row. With sse, bytes up to out's 8-byte boundary form a head,
// then whole 8-byte blocks, then a tail; without sse the blocks start at byte 0. Only inside the
// blocks, and only at a == 128, is the average used instead of the lerp.
void RefLerp(u8 *out, const u8 *b, const u8 *t, int a, std::size_t n, bool sse) {
  std::size_t head = sse ? ByteHead(out, n) : 0;
  // For n=13 with out ending in 5: head=3 and block_end = 3 + (10 & ~7) = 11, so bytes 3..10 take
  // the block form and bytes 0..2 and 11..12 take LerpByte. Head is capped at n, so n - head never
  // wraps.
  std::size_t block_end = head + ((n - head) & ~std::size_t{7});
  for (std::size_t i = 0; i < n; ++i) {
    int d = b[i], s = t[i];
    bool block = i >= head && i < block_end;
    if (block && a == 128)
      out[i] = static_cast<u8>(sse ? (d + s + 1) >> 1 : (d >> 1) + (s >> 1));
    else
      out[i] = static_cast<u8>(LerpByte(d, s, a));
  }
}

// Colour channels only; the alpha byte of d is left as it was.
void AlphaRefPixel(u8 *d, const u8 *s, int w_plus_one) {
  for (int c = 0; c < 3; ++c)
    d[c] = static_cast<u8>(d[c] + Shr((s[c] - d[c]) * w_plus_one, 8));
}

// Only whole pixels are touched, so the n % 4 trailing bytes stay unchanged. The weight is the
// source alpha, or with an opacity it is (a * alpha) >> 8. Pixel pairs from head up to pair_end
// use a four-channel form that also rewrites alpha. Outside those pairs, only the colours change.
void RefAlphaBlend(u8 *dst, const u8 *src, std::size_t n, bool sse, int a /* -1: none */) {
  std::size_t pixels = n / 4, head = sse ? PixelHead(dst, pixels) : 0;
  // With a head pixel and an even count left over, the pairs cover the rest; an odd count leaves
  // the last pixel to the per-pixel branch.
  std::size_t pair_end = head + ((pixels - head) & ~std::size_t{1});
  for (std::size_t p = 0; p < pixels; ++p) {
    u8 *d = dst + 4 * p;
    const u8 *s = src + 4 * p;
    int w = a < 0 ? s[3] : (a * s[3]) >> 8;
    if (p >= head && p < pair_end) {
      for (int c = 0; c < 4; ++c) {
        // In the plain form, w=255 gives (d + 256*s) >> 8 = s exactly and w=0 gives d. The sse
        // form shifts the two products separately, so it can lose one more unit.
        d[c] = static_cast<u8>(sse ? ((d[c] * (256 - w)) >> 8) + ((s[c] * (w + 1)) >> 8)
                                   : (d[c] * (256 - w) + s[c] * (w + 1)) >> 8);
      }
    } else if (a < 0) {
      AlphaRefPixel(d, s, w + 1);
    } else {
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<u8>(((d[c] * (256 - w)) >> 8) + (((w + 1) * s[c]) >> 8));
    }
  }
}

// Looks up each pixel's weight in the table by the mask byte at the pixel's first byte. A weight
// of 0 or 1 leaves the pixel alone. Otherwise the colours move from dst towards src by k/256,
// alpha is kept, and a trailing partial pixel is skipped.
void RuleTableForm(u8 *dst, const u8 *src, const u8 *mask, const std::int32_t *w, std::size_t n) {
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    int k = w[mask[p]];
    if (k <= 1) continue;
    for (int c = 0; c < 3; ++c)
      dst[p + c] = static_cast<u8>(dst[p + c] -
                                   Shr(static_cast<long long>(k) * (dst[p + c] - src[p + c]), 8));
  }
}

void RefRuleBlend(u8 *dst, const u8 *src, const u8 *mask, const std::int32_t *w, int pos, int soft,
                  std::size_t n, bool sse) {
  // The plain column, and any column at softness 256, use the table form for the whole row.
  if (!sse || soft == 256) return RuleTableForm(dst, src, mask, w, n);
  // The block part is n rounded down to 8 bytes, counted from the row start and not from an
  // alignment boundary.
  std::size_t blocks = n & ~std::size_t{7};
  for (std::size_t i = 0; i < blocks; ++i) {
    // Each byte, alpha included, gets its own weight from its own mask byte. The weight is clamped
    // to 0..255 and then 1 is added, so it lies in 1..256. With position=100, softness=2 and
    // mask=200: 100 + 100 - 256 + 200 = 144, so lw = 145.
    long long lw =
        std::clamp<long long>(pos + static_cast<long long>(pos) * (soft >> 1) - soft * 128LL +
                                  static_cast<long long>(mask[i]) * (soft >> 1),
                              0, 255) +
        1;
    long long d = dst[i];
    dst[i] =
        static_cast<u8>(std::clamp<long long>(d + ((src[i] * lw) >> 8) - ((d * lw) >> 8), 0, 255));
  }
  // The bytes after the blocks fall back to the table form, which works per whole pixel.
  RuleTableForm(dst + blocks, src + blocks, mask + blocks, w, n - blocks);
}

// Does not depend on the column. Bytes in the 8-byte blocks add the scaled source with saturation,
// while the tail scales the saturated sum's step instead. With y=200, s=100, a=128 a block byte
// becomes min(255, 250) = 250 but a tail byte becomes 200 + (55*128 >> 8) = 227.
void RefAddOpacity(u8 *d, const u8 *s, int a, std::size_t n) {
  std::size_t blocks = n & ~std::size_t{7};
  for (std::size_t i = 0; i < n; ++i) {
    if (i < blocks)
      d[i] = static_cast<u8>(std::min(255, d[i] + ((s[i] * a) >> 8)));
    else
      d[i] = static_cast<u8>(d[i] + Shr((std::min(255, d[i] + s[i]) - d[i]) * a, 8));
  }
}

// Alpha bytes are kept. Each colour moves towards the saturated sum by w/256, and w comes from the
// source alpha. The sse forms cap w at 255, so an opaque source (w=256 in plain) gives y=100,
// x=100 → 200 in plain but 100 + (100*255 >> 8) = 199 with sse.
void RefAddAlpha(u8 *d, const u8 *s, std::size_t n, bool sse, int a /* -1: none */) {
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    int sa = s[p + 3], w;
    if (a < 0)
      w = sse ? std::min(255, sa + 1) : sa + 1;
    else
      w = sse ? std::min(255, ((sa + 1) * a) >> 8) : (a * sa + a) >> 8;
    for (int c = 0; c < 3; ++c) {
      int y = d[p + c];
      d[p + c] = static_cast<u8>(y + Shr((std::min(255, y + s[p + c]) - y) * w, 8));
    }
  }
}

// Variant 0 is the plain union, 1 adds opacity a, 2 first scales the destination alpha by a, and 3
// does that and then uses b as the opacity. Each writes a new destination alpha as well as the
// colours.
void RefOverUnion(u8 *d, const u8 *s, std::size_t n, int variant, int a, int b) {
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    u8 *px = d + p;
    const u8 *sp = s + p;
    if (variant == 2 || variant == 3) px[3] = static_cast<u8>((a * px[3]) >> 8);
    int da = px[3], sa = sp[3];
    if (variant == 0 || variant == 2) {
      // The sum is masked to a byte before it becomes both the stored alpha and the weight's first
      // argument.
      int na = (da + sa - ref::Product(da, sa)) & 255;
      int w = ref::Quotient(na, sa);
      for (int c = 0; c < 3; ++c)
        px[c] = static_cast<u8>(px[c] + Shr((sp[c] - px[c]) * w, 8));
      px[3] = static_cast<u8>(na);
    } else if (variant == 1) {
      int na = da - Shr(a * (ref::Product(da, sa) - sa) + 255, 8);
      // Opacity and quotient are multiplied together, which is why the shift below is 16 rather
      // than 8.
      long long w = static_cast<long long>(a) * ref::Quotient(na & 255, sa);
      for (int c = 0; c < 3; ++c)
        px[c] = static_cast<u8>(px[c] + Shr((sp[c] - px[c]) * w, 16));
      px[3] = static_cast<u8>(na);
    } else {
      // The colours are divided by na + 1, so na = 0 never divides by zero.
      int na = static_cast<u8>(da + Shr(b * (sa - ((da * (sa + 1)) >> 8)), 8));
      px[3] = static_cast<u8>(na);
      for (int c = 0; c < 3; ++c) {
        px[c] = static_cast<u8>(px[c] + (Shr((sp[c] - px[c]) * b, 8) * sa) / (na + 1));
      }
    }
  }
}

// -- the random sweep ----------------------------------------------------------------------------

enum Slot {
  // The order of these enumerators indexes kSlotNames and selects both the kernel case and the
  // reference case, so all three must stay in step.
  kZero,
  kByteFill,
  kPixelFill,
  kCopy,
  kLerp,
  kAlpha,
  kAlphaOpacity,
  kRule,
  kCrossFade,
  kAdd,
  kAddOpacity,
  kAddAlpha,
  kAddAlphaOpacity,
  kSubtract,
  kMultiply,
  kScreen,
  kScreenOpacity,
  kLighten,
  kDarken,
  kLinearBurn,
  kLinearLight,
  kOverUnion,
  kOverUnionOpacity,
  kOverUnionScaled,
  kOverUnionScaledOpacity,
  kSlotCount
};

// Used only in failure messages; entry i must name Slot i.
const char *kSlotNames[kSlotCount] = {"ZeroFill",
                                      "ByteFill",
                                      "PixelFill",
                                      "CopyBytes",
                                      "LerpBytes",
                                      "AlphaBlend",
                                      "AlphaBlendOpacity",
                                      "RuleBlend",
                                      "CrossFade",
                                      "AddBytes",
                                      "AddBytesOpacity",
                                      "AddAlpha",
                                      "AddAlphaOpacity",
                                      "SubtractBytes",
                                      "MultiplyBytes",
                                      "ScreenBytes",
                                      "ScreenBytesOpacity",
                                      "LightenBytes",
                                      "DarkenBytes",
                                      "LinearBurnBytes",
                                      "LinearLightBytes",
                                      "OverUnion",
                                      "OverUnionOpacity",
                                      "OverUnionScaled",
                                      "OverUnionScaledOpacity"};

// One randomized kernel call. The offsets are added after the pad in Sweep to choose each row's
// misalignment. a and b are opacities, position and softness drive the rule blend, and value feeds
// both fills.
struct Case {
  int slot;
  std::size_t n, dst_off, src_off, mask_off;
  int a, b, position, softness;
  std::uint32_t value;
};

// A slot outside the enumeration matches no case and leaves d untouched.
void RunKernel(const PixelKernels &k, const Case &c, u8 *d, const u8 *s, const u8 *s2, const u8 *m,
               const std::int32_t *w) {
  switch (c.slot) {
  case kZero:
    k.zero_fill(d, c.n);
    break;
  case kByteFill:
    k.byte_fill(d, c.n, c.value);
    break;
  case kPixelFill:
    k.pixel_fill(d, c.n, c.value);
    break;
  case kCopy:
    k.copy_bytes(d, s, c.n);
    break;
  case kLerp:
    k.lerp_bytes(d, s, c.a, c.n);
    break;
  case kAlpha:
    k.alpha_blend(d, s, c.n);
    break;
  case kAlphaOpacity:
    k.alpha_blend_opacity(d, s, c.a, c.n);
    break;
  case kRule:
    k.rule_blend(d, s, m, w, c.position, c.softness, c.n);
    break;
  case kCrossFade:
    // The cross fade reads two sources and overwrites d, so d's earlier contents do not affect the
    // result.
    k.cross_fade(d, s, s2, c.a, c.n);
    break;
  case kAdd:
    k.add_bytes(d, s, c.n);
    break;
  case kAddOpacity:
    k.add_bytes_opacity(d, s, c.a, c.n);
    break;
  case kAddAlpha:
    k.add_alpha(d, s, c.n);
    break;
  case kAddAlphaOpacity:
    k.add_alpha_opacity(d, s, c.a, c.n);
    break;
  case kSubtract:
    k.subtract_bytes(d, s, c.n);
    break;
  case kMultiply:
    k.multiply_bytes(d, s, c.n);
    break;
  case kScreen:
    k.screen_bytes(d, s, c.n);
    break;
  case kScreenOpacity:
    k.screen_bytes_opacity(d, s, c.a, c.n);
    break;
  case kLighten:
    k.lighten_bytes(d, s, c.n);
    break;
  case kDarken:
    k.darken_bytes(d, s, c.n);
    break;
  case kLinearBurn:
    k.linear_burn_bytes(d, s, c.n);
    break;
  case kLinearLight:
    k.linear_light_bytes(d, s, c.n);
    break;
  case kOverUnion:
    k.over_union(d, s, c.n);
    break;
  case kOverUnionOpacity:
    k.over_union_opacity(d, s, c.a, c.n);
    break;
  case kOverUnionScaled:
    k.over_union_scaled(d, s, c.a, c.n);
    break;
  case kOverUnionScaledOpacity:
    k.over_union_scaled_opacity(d, s, c.a, c.b, c.n);
    break;
  }
}

void RunReference(const Case &c, bool sse, u8 *d, const u8 *s, const u8 *s2, const u8 *m,
                  const std::int32_t *w) {
  const std::size_t n = c.n;
  // Applies f(dst byte, src byte) in place, so in the lambdas below y is the destination and x the
  // source.
  auto bytes = [&](auto f) {
    for (std::size_t i = 0; i < n; ++i)
      d[i] = static_cast<u8>(f(d[i], s[i]));
  };
  switch (c.slot) {
  case kZero:
    std::fill(d, d + n, 0);
    break;
  case kByteFill:
    std::fill(d, d + n, static_cast<u8>(c.value));
    break;
  case kPixelFill:
    for (std::size_t i = 0; i + 4 <= n; i += 4)
      std::memcpy(d + i, &c.value, 4);
    break;
  case kCopy:
    std::copy(s, s + n, d);
    break;
  case kLerp:
    // The destination serves as both output and base.
    RefLerp(d, d, s, c.a, n, sse);
    break;
  case kAlpha:
    RefAlphaBlend(d, s, n, sse, -1);
    break;
  case kAlphaOpacity:
    RefAlphaBlend(d, s, n, sse, c.a);
    break;
  case kRule:
    RefRuleBlend(d, s, m, w, c.position, c.softness, n, sse);
    break;
  case kCrossFade:
    RefLerp(d, s, s2, c.a, n, sse);
    break;
  case kAdd:
    bytes([](int y, int x) { return std::min(255, x + y); });
    break;
  case kAddOpacity:
    RefAddOpacity(d, s, c.a, n);
    break;
  case kAddAlpha:
    RefAddAlpha(d, s, n, sse, -1);
    break;
  case kAddAlphaOpacity:
    RefAddAlpha(d, s, n, sse, c.a);
    break;
  case kSubtract:
    // The result is source minus destination floored at 0, so a destination brighter than the
    // source gives 0.
    bytes([](int y, int x) { return std::max(0, x - y); });
    break;
  case kMultiply:
    // A source byte of 255 gives (y * 256) >> 8 = y, so white leaves the destination unchanged.
    bytes([](int y, int x) { return (y * (x + 1)) >> 8; });
    break;
  case kScreen: {
    std::size_t blocks = n & ~std::size_t{7};
    for (std::size_t i = 0; i < n; ++i) {
      int y = d[i], x = s[i];
      // The 8-byte blocks and the tail use different forms, so the split point is part of the
      // expected bytes.
      d[i] = static_cast<u8>(i < blocks ? std::min(255, y + x - ((y * (x + 1)) >> 8))
                                        : ref::Mode(5, x, y));
    }
    break;
  }
  case kScreenOpacity:
    bytes([&](int y, int x) { return y + Shr((ref::Mode(5, x, y) - y) * c.a, 8); });
    break;
  case kLighten:
    bytes([](int y, int x) { return std::max(x, y); });
    break;
  case kDarken:
    bytes([](int y, int x) { return std::min(x, y); });
    break;
  case kLinearBurn:
    bytes([](int y, int x) { return std::max(0, y + x - 255); });
    break;
  case kLinearLight:
    // A source of 128 gives y + 256 - 256 = y.
    bytes([](int y, int x) { return Clamp(y + 2 * x - 256); });
    break;
  case kOverUnion:
    RefOverUnion(d, s, n, 0, 0, 0);
    break;
  case kOverUnionOpacity:
    RefOverUnion(d, s, n, 1, c.a, 0);
    break;
  case kOverUnionScaled:
    RefOverUnion(d, s, n, 2, c.a, 0);
    break;
  case kOverUnionScaledOpacity:
    RefOverUnion(d, s, n, 3, c.a, c.b);
    break;
  }
}

// These cluster at the ends and around 128, where the lerp switches to the average and opacities
// saturate.
constexpr int kOpacities[] = {0, 1, 2, 127, 128, 129, 254, 255, 256};
// Includes values below 0 and above 256 as well as the table-form value 256.
constexpr int kSoftness[] = {-7, 0, 1, 2, 3, 64, 127, 128, 254, 255, 256, 300};

Case RandomCase(ref::Rng &rng, int slot, std::size_t n, std::size_t off) {
  Case c{};
  c.slot = slot;
  c.n = n;
  c.dst_off = off;
  c.src_off = static_cast<std::size_t>(rng.Below(8));
  c.mask_off = static_cast<std::size_t>(rng.Below(8));
  // One draw in three picks a listed edge opacity, with indices 0..8 matching the array; otherwise
  // the draw is spread up to 256.
  c.a = rng.Below(3) == 0 ? kOpacities[rng.Below(9)] : rng.Below(257);
  c.b = rng.Below(3) == 0 ? kOpacities[rng.Below(9)] : rng.Below(257);
  c.position = rng.Below(256);
  // The order of draws here sets every later row's contents, so reordering changes all generated
  // inputs and the checksum.
  c.softness = rng.Below(2) ? kSoftness[rng.Below(12)] : rng.Below(256);
  c.value = rng.Next();
  return c;
}

// Fills rows with bytes biased towards the edges (0, 255) where the forms differ most.
void FillRow(ref::Rng &rng, u8 *p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // One byte in eight is 0, one in eight is 255, and the rest are random.
    int r = rng.Below(8);
    p[i] = r == 0 ? 0 : r == 1 ? 255 : rng.Byte();
  }
}

// One seeded sweep over every slot, length and alignment. Returns a checksum of all outputs
// (so two columns can be compared), failing on the first few mismatches with their parameters.
std::uint32_t Sweep(const PixelKernels &k, bool sse, bool check_reference) {
  // Reseeded on each call, so every sweep of every column sees identical cases and rows, which is
  // what makes their checksums comparable.
  ref::Rng rng(0x5eed1234);
  // These are the FNV-1a offset basis and prime.
  std::uint32_t sum = 2166136261u;
  int failures = 0;
  // 104 bytes hold the longest row (64), the largest offset (7), and 16 pad bytes on each side.
  // Because whole buffers are compared, stray writes into the pads are caught.
  constexpr std::size_t kPad = 16, kSpace = 64 + 2 * kPad + 8;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    for (int rep = 0; rep < 6; ++rep) {
      // Lengths step by 4 so that every row is whole pixels.
      for (std::size_t n = 0; n <= 64; n += 4) {
        for (std::size_t off = 0; off < 8; ++off) {
          Case c = RandomCase(rng, slot, n, off);
          // Both destinations share the 16-byte alignment, so da and db have the same low address
          // bits. The reference then computes the same head the kernel sees.
          alignas(16) u8 dst_a[kSpace], dst_b[kSpace], src[kSpace], src2[kSpace], mask[kSpace];
          FillRow(rng, dst_a, kSpace);
          // The reference works on an identical copy, so any byte that differs is the kernel's
          // doing.
          std::memcpy(dst_b, dst_a, kSpace);
          FillRow(rng, src, kSpace);
          if (rep >= 4) {
            // Runs of opaque (rep 4) or transparent (rep 5) source pixels, now and then with
            // one exception: the alpha blends take their shortcuts there.
            for (std::size_t i = kPad + c.src_off + 3; i < kSpace; i += 4)
              src[i] = rep == 4 ? 255 : 0;
            // The exception lands on one of the first 16 pixels, inside the longest row.
            if (rng.Below(3) == 0) src[kPad + c.src_off + 3 + 4 * rng.Below(16)] = rng.Byte();
          }
          FillRow(rng, src2, kSpace);
          FillRow(rng, mask, kSpace);
          std::int32_t w[256];
          // Kernel and reference get the same weight table built from this case's position and
          // softness.
          BuildRuleWeights(w, c.position, c.softness, 256);
          u8 *da = dst_a + kPad + c.dst_off;
          u8 *db = dst_b + kPad + c.dst_off;
          const u8 *s = src + kPad + c.src_off;
          const u8 *s2 = src2 + kPad;
          const u8 *m = mask + kPad + c.mask_off;
          RunKernel(k, c, da, s, s2, m, w);
          for (std::size_t i = 0; i < kSpace; ++i)
            sum = (sum ^ dst_a[i]) * 16777619u;
          if (!check_reference) continue;
          RunReference(c, sse, db, s, s2, m, w);
          // After five reports, later mismatches are still counted but no longer printed.
          if (std::memcmp(dst_a, dst_b, kSpace) != 0 && failures++ < 5) {
            std::size_t at = 0;
            // memcmp has already found a difference, so this scan stops within the buffer.
            while (dst_a[at] == dst_b[at])
              ++at;
            ADD_FAILURE() << kSlotNames[slot] << " n=" << n << " dst_off=" << off
                          << " src_off=" << c.src_off << " a=" << c.a << " b=" << c.b
                          << " position=" << c.position << " softness=" << c.softness << ": byte "
                          << static_cast<long>(at) - static_cast<long>(kPad + off) << " is "
                          << int(dst_a[at]) << ", expected " << int(dst_b[at]);
          }
        }
      }
    }
  }
  return sum;
}

class KernelColumnTest : public ::testing::TestWithParam<KernelColumn> {};

TEST_P(KernelColumnTest, EverySlotMatchesItsReferenceOnRandomRows) {
  if (!KernelColumnSupported(GetParam())) GTEST_SKIP() << "column not supported here";
  const PixelKernels &k = KernelColumnTable(GetParam());
  // Every non-plain column is checked against the sse forms, so AVX2 must reproduce SSE2's splits.
  std::uint32_t sum = Sweep(k, GetParam() != KernelColumn::kPlain, true);
  RecordProperty("checksum", std::to_string(sum));
}

INSTANTIATE_TEST_SUITE_P(Columns, KernelColumnTest,
                         ::testing::Values(KernelColumn::kPlain, KernelColumn::kSse2,
                                           KernelColumn::kAvx2),
                         [](const auto &info) {
                           return std::string(KernelColumnName(info.param));
                         });

TEST(KernelColumns, Avx2GivesTheSseColumnsBytes) {
  if (!KernelColumnSupported(KernelColumn::kAvx2)) GTEST_SKIP() << "no AVX2";
  EXPECT_EQ(Sweep(KernelColumnTable(KernelColumn::kAvx2), true, false),
            Sweep(KernelColumnTable(KernelColumn::kSse2), true, false));
}

// Long rows cross the 16- and 32-byte loops with every tail.
TEST(KernelColumns, LongRowsMatchAcrossBodyAndTail) {
  ref::Rng rng(77);
  for (KernelColumn col : {KernelColumn::kSse2, KernelColumn::kAvx2}) {
    if (!KernelColumnSupported(col)) continue;
    const PixelKernels &k = KernelColumnTable(col);
    // The lengths pass through the wide loops and leave tails of various sizes, such as 1028 =
    // 1024 + 4.
    for (std::size_t n : {68u, 124u, 256u, 1028u, 1024u, 2052u}) {
      std::vector<u8> d(n + 8), e(n + 8), s(n + 8);
      FillRow(rng, d.data(), d.size());
      FillRow(rng, s.data(), s.size());
      // Alternating runs of 24 opaque and 24 transparent pixels in part of the row.
      for (std::size_t i = 3; i < s.size() / 2; i += 4)
        s[i] = (i / 96) % 2 ? 255 : 0;
      for (int a : {0, 77, 128, 200, 256}) {
        // The expected row is resynced from the kernel's output before each check, so each
        // comparison starts from equal bytes.
        e = d;
        k.lerp_bytes(d.data() + 4, s.data(), a, n);
        // The output sits 4 bytes into the row, while the source is not offset.
        RefLerp(e.data() + 4, e.data() + 4, s.data(), a, n, true);
        ASSERT_EQ(d, e) << KernelColumnName(col) << " LerpBytes n=" << n << " a=" << a;
        e = d;
        k.alpha_blend_opacity(d.data() + 4, s.data(), a, n);
        RefAlphaBlend(e.data() + 4, s.data(), n, true, a);
        ASSERT_EQ(d, e) << KernelColumnName(col) << " AlphaBlendOpacity n=" << n << " a=" << a;
      }
      e = d;
      k.alpha_blend(d.data(), s.data(), n);
      RefAlphaBlend(e.data(), s.data(), n, true, -1);
      ASSERT_EQ(d, e) << KernelColumnName(col) << " AlphaBlend n=" << n;
    }
  }
}

// -- literal cases
// ---------------------------------------------------------------------------------

TEST(KernelEdgeCases, LerpAtZeroAndFullAndAlphaBlendAtTheExtremes) {
  for (KernelColumn col : {KernelColumn::kPlain, KernelColumn::kSse2, KernelColumn::kAvx2}) {
    const PixelKernels &k = KernelColumnTable(col);
    alignas(16) u8 d[40], s[40], orig[40];
    ref::Rng rng(3);
    for (std::size_t i = 0; i < 40; ++i) {
      orig[i] = d[i] = rng.Byte();
      s[i] = rng.Byte();
    }
    // Opacity 0 must leave all 40 bytes unchanged, including the 4 past n.
    k.lerp_bytes(d, s, 0, 36);
    EXPECT_EQ(0, std::memcmp(d, orig, 40)) << KernelColumnName(col);
    // At 256 the lerp must land exactly on the source, here from an odd start.
    k.lerp_bytes(d + 1, s + 1, 256, 36);
    EXPECT_EQ(0, std::memcmp(d + 1, s + 1, 36)) << KernelColumnName(col);
    for (std::size_t p = 0; p < 10; ++p)
      s[4 * p + 3] = 255;
    std::memcpy(d, orig, 40);
    k.alpha_blend(d, s, 40);
    for (std::size_t p = 0; p < 10; ++p) {
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(d[4 * p + c], s[4 * p + c]) << KernelColumnName(col);
    }
    for (std::size_t p = 0; p < 10; ++p)
      s[4 * p + 3] = 0;
    std::memcpy(d, orig, 40);
    // A fully transparent source may move each colour by at most 1. The check starts at pixel 1
    // because the row begins 4 bytes in.
    k.alpha_blend(d + 4, s, 36);
    for (std::size_t p = 1; p < 10; ++p) {
      for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::abs(d[4 * p + c] - orig[4 * p + c]), 1);
    }
    u8 dark[8] = {10, 20, 30, 40, 50, 60, 70, 80}, light[8] = {90, 90, 90, 90, 90, 90, 90, 90};
    k.subtract_bytes(light, dark, 8);
    for (u8 v : light)
      EXPECT_EQ(v, 0) << "a darker source gives 0";
  }
}

TEST(CpuLevel, NoCpuidGivesLevelOneAndNoFlags) {
  // Without cpuid, every flag stays 0 and the level is 1 even when both settings allow more.
  CpuidSource none{false, nullptr};
  CpuFeatures f = DetectCpuFeatures(&none);
  EXPECT_EQ(f.mmx + f.sse + f.sse2 + f.sse3 + f.ssse3 + f.sse41 + f.sse42 + f.amd_3dnow +
                f.amd_3dnow_ext + f.sse4a + f.xop,
            0);
  EXPECT_EQ(KernelLevelFor(f, true, true), 1);
}

TEST(CpuLevel, FlagsComeFromTheirLeavesAndBits) {
  // A captureless lambda is needed to convert to the callback's function type, so the extended
  // maximum is passed through a static instead.
  static std::uint32_t max_ext;
  CpuidSource fake{true, [](std::uint32_t leaf, std::uint32_t, std::uint32_t r[4]) {
                     r[0] = r[1] = r[2] = r[3] = 0;
                     // Leaf 0 reports 1 as the highest standard leaf, which makes leaf 1 readable.
                     if (leaf == 0) r[0] = 1;
                     if (leaf == 1) {
                       r[3] = (1u << 23) | (1u << 26); // MMX, SSE2 (no SSE)
                       r[2] = (1u << 19);              // SSE4.1
                     }
                     if (leaf == 0x80000000u) r[0] = max_ext;
                     if (leaf == 0x80000001u) {
                       // Bit 31 here must set amd_3dnow and bit 11 in the other register must set
                       // xop, while sse4a stays 0.
                       r[3] = 1u << 31;
                       r[2] = 1u << 11;
                     }
                   }};
  max_ext = 0x80000001u;
  CpuFeatures f = DetectCpuFeatures(&fake);
  EXPECT_EQ(f.mmx, 1);
  EXPECT_EQ(f.sse, 0);
  EXPECT_EQ(f.sse2, 1);
  EXPECT_EQ(f.sse41, 1);
  EXPECT_EQ(f.sse42, 0);
  EXPECT_EQ(f.amd_3dnow, 1);
  EXPECT_EQ(f.xop, 1);
  EXPECT_EQ(f.sse4a, 0);
  // The extended leaf is read only when the maximum is above 0x80000000.
  max_ext = 0x80000000u;
  f = DetectCpuFeatures(&fake);
  EXPECT_EQ(f.amd_3dnow, 0);
  EXPECT_EQ(f.xop, 0);
}

TEST(CpuLevel, TheSse2TestIsIndependentOfTheSseOne) {
  CpuFeatures f;
  f.sse = f.sse2 = 1;
  // The level depends on the two booleans and the flags. With the second argument false and the
  // third true it is 3, so the SSE2 level does not need the SSE one.
  EXPECT_EQ(KernelLevelFor(f, false, true), 3);
  EXPECT_EQ(KernelLevelFor(f, true, false), 2);
  EXPECT_EQ(KernelLevelFor(f, false, false), 1);
  f.sse2 = 0;
  // Without the SSE2 flag, both booleans on only reach level 2.
  EXPECT_EQ(KernelLevelFor(f, true, true), 2);
}

TEST(KernelSelection, SettingsAndOverrideChooseTheColumn) {
  Engine e;
  EngineScope scope(e);
  // With both settings off, selection must fall to level 1 and the plain tables.
  e.settings.use_sse_kernels = 0;
  e.settings.use_sse2_kernels = 0;
  SelectPixelKernels(e);
  EXPECT_EQ(e.graphics.kernel_level, 1);
  EXPECT_EQ(e.graphics.kernel_column, KernelColumn::kPlain);
  // Both tables are compared by address, so the engine must hand out the shared tables themselves.
  EXPECT_EQ(&Kernels(e), &KernelColumnTable(KernelColumn::kPlain));
  EXPECT_EQ(&BlendOps(e), &BlendOpTableFor(KernelColumn::kPlain));

  EXPECT_TRUE(SetKernelOverride(e, "sse2"));
  EXPECT_EQ(e.graphics.kernel_column, KernelColumn::kSse2);
  EXPECT_EQ(&BlendOps(e), &BlendOpTableFor(KernelColumn::kSse2));
  EXPECT_TRUE(SetKernelOverride(e, "avx2"));
  EXPECT_EQ(e.graphics.kernel_column,
            KernelColumnSupported(KernelColumn::kAvx2) ? KernelColumn::kAvx2 : KernelColumn::kSse2);
  EXPECT_TRUE(SetKernelOverride(e, "plain"));
  e.settings.use_sse_kernels = e.settings.use_sse2_kernels = 1;
  SelectPixelKernels(e);
  // An explicit plain override must survive a reselection even with both settings on.
  EXPECT_EQ(e.graphics.kernel_column, KernelColumn::kPlain) << "the switch outranks the settings";
  EXPECT_TRUE(SetKernelOverride(e, "auto"));
  // Auto returns to detection, which with both settings on is expected to give a non-plain column.
  EXPECT_NE(e.graphics.kernel_column, KernelColumn::kPlain);

  // Matching is exact: case, a trailing space, and unknown names are all rejected, and the current
  // column stays as it was.
  for (const char *bad : {"", "SSE2", "mmx", "plain ", "avx512"}) {
    KernelColumn before = e.graphics.kernel_column;
    EXPECT_FALSE(SetKernelOverride(e, bad)) << bad;
    EXPECT_EQ(e.graphics.kernel_column, before);
  }
}

TEST(KernelSelection, AllocateClearedGivesZeroedBlocks) {
  auto *p = static_cast<u8 *>(AllocateCleared(1000));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(p[i], 0);
  // The block is released with std::free, the pairing the test expects for this allocator.
  std::free(p);
}

} // namespace
} // namespace zn

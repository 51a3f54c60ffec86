// Blend tables and the blend-operation table: every table entry against its formula, every
// [group][mode][variant] entry of every column against a scalar reference on random rows, the
// rule weights, and the literal cases.
#include "graphics/blend_ops.h"
#include "graphics/blend_tables.h"
#include "reference.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace zn {
namespace {

using ref::Shr;
using u8 = std::uint8_t;

const char *kModeNames[kBlendModeCount] = {
    "Normal",    "Add",        "Subtract",   "Multiply",    "Divide",     "Screen",    "Lighten",
    "Darken",    "Difference", "Exclusion",  "Overlay",     "ColorDodge", "ColorBurn", "LinearBurn",
    "HardLight", "SoftLight",  "VividLight", "LinearLight", "PinLight"};

// Looks up one entry of a 256 x 256 mode table, indexed by source byte x times 256 plus
// destination byte y. For example, T(m, 1, 2) reads entry 258. RefOp passes the source first to
// ref::Mode in the same way.
int T(int mode, int x, int y) {
  return Tables().mode[mode][x * 256 + y];
}

TEST(BlendTables, EveryEntryFollowsItsFormula) {
  const BlendTables &t = Tables();
  for (int m = 0; m < kBlendModeCount; ++m) {
    int bad = 0;
    // Each mode stops after three mismatches, so a broken table reports a few entries instead of
    // up to 65536. Because bad starts at 0, ++bad is always true, so the condition on the next
    // line is just the mismatch.
    for (int x = 0; x < 256 && bad < 3; ++x) {
      for (int y = 0; y < 256 && bad < 3; ++y) {
        if (T(m, x, y) != ref::Mode(m, x, y) && ++bad) {
          ADD_FAILURE() << kModeNames[m] << "[" << x << "][" << y << "] = " << T(m, x, y)
                        << ", expected " << ref::Mode(m, x, y);
        }
      }
    }
  }
  // sat_add clamps sums 0 to 511 at 255. sat_sub[i] is i minus 255, floored at 0, checked only up
  // to 510. For example, index 300 gives 45 and index 100 gives 0.
  for (int i = 0; i < 512; ++i) {
    ASSERT_EQ(t.sat_add[i], std::min(i, 255)) << i;
    if (i <= 510) {
      ASSERT_EQ(t.sat_sub[i], i < 255 ? 0 : i - 255) << i;
    }
  }
  // Rows c = 0, 5, ..., 255 are sampled. The quotients use C++ division, which truncates toward
  // zero. For c = 5 and k = 0, product_short gives -1275 / 255 = -5 and product_short_256 gives
  // -1275 / 256 = -4.
  for (int c = 0; c <= 256; c += 5) {
    for (int k = 0; k < 512; ++k) {
      ASSERT_EQ(t.product_short[c][k], c * (k - 255) / 255);
      ASSERT_EQ(t.product_short_256[c][k], c * (k - 255) / 256);
    }
  }
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      ASSERT_EQ(t.product[x * 256 + y], ref::Product(x, y));
      ASSERT_EQ(t.quotient[x * 256 + y], ref::Quotient(x, y));
    }
  }
}

TEST(BlendTables, ExampleRowsAndEdgeEntries) {
  const int dest[5] = {0, 64, 128, 192, 255};
  // Each row holds a mode, then its entries for source 128 against the destinations 0, 64, 128,
  // 192 and 255 in dest.
  const int rows[4][6] = {{kBlendScreen, 128, 160, 192, 224, 255},
                          {kBlendOverlay, 0, 64, 128, 191, 254},
                          {kBlendSoftLight, 0, 64, 128, 192, 255},
                          {kBlendColorBurn, 0, 0, 3, 130, 255}};
  for (const auto &row : rows) {
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(T(row[0], 128, dest[i]), row[i + 1]) << kModeNames[row[0]] << " y=" << dest[i];
  }
  // Overlay and HardLight reach 253 rather than 255 at these extreme corners.
  EXPECT_EQ(T(kBlendOverlay, 0, 255), 253);
  EXPECT_EQ(T(kBlendHardLight, 255, 0), 253);
  EXPECT_EQ(T(kBlendDivide, 0, 0), 0);
  for (int x = 1; x < 256; x += 37)
    EXPECT_EQ(T(kBlendDivide, x, 0), 255);
  EXPECT_EQ(T(kBlendSubtract, 10, 90), 0) << "source minus destination, floored at 0";
}

// -- reference of a table entry ------------------------------------------------------------------

void RefLerpColumn(u8 *d, const u8 *s, int a, std::size_t n, bool sse) {
  // Models the SIMD column. head counts the bytes before d reaches an 8-byte boundary, capped at
  // n, and end is where the whole 8-byte blocks stop. For example, d ending in address bits 3 with
  // n = 20 gives head 5 and end 13.
  std::size_t head =
      sse ? std::min<std::size_t>((8 - (reinterpret_cast<std::uintptr_t>(d) & 7)) & 7, n) : 0;
  std::size_t end = head + ((n - head) & ~std::size_t{7});
  for (std::size_t i = 0; i < n; ++i) {
    // At opacity 128, block bytes are averaged. The SSE form rounds up while the plain form halves
    // each byte first, so d = 3 and s = 4 give 4 and 3. Every other byte and every other opacity
    // uses the Shr lerp.
    if (i >= head && i < end && a == 128)
      d[i] = static_cast<u8>(sse ? (d[i] + s[i] + 1) >> 1 : (d[i] >> 1) + (s[i] >> 1));
    else
      d[i] = static_cast<u8>(d[i] + Shr((s[i] - d[i]) * a, 8));
  }
}

// a < 0 marks the full variant, where the weight is the source alpha alone. After a one-pixel head
// for a destination on a 4-but-not-8 boundary, pixels go in pairs that also blend alpha. Lone
// pixels blend only the three colour bytes. For example, 5 pixels with head 1 gives pair_end 5.
void RefAlphaColumn(u8 *dst, const u8 *src, std::size_t n, bool sse, int a) {
  std::size_t pixels = n / 4;
  std::size_t head =
      sse ? std::min<std::size_t>((reinterpret_cast<std::uintptr_t>(dst) & 4) ? 1 : 0, pixels) : 0;
  std::size_t pair_end = head + ((pixels - head) & ~std::size_t{1});
  for (std::size_t p = 0; p < pixels; ++p) {
    u8 *d = dst + 4 * p;
    const u8 *s = src + 4 * p;
    int w = a < 0 ? s[3] : (a * s[3]) >> 8;
    if (p >= head && p < pair_end) {
      for (int c = 0; c < 4; ++c) {
        // The SSE form truncates the two products separately, while the plain form shifts their
        // sum once.
        d[c] = static_cast<u8>(sse ? ((d[c] * (256 - w)) >> 8) + ((s[c] * (w + 1)) >> 8)
                                   : (d[c] * (256 - w) + s[c] * (w + 1)) >> 8);
      }
    } else {
      for (int c = 0; c < 3; ++c) {
        d[c] = static_cast<u8>(a < 0 ? d[c] + Shr((s[c] - d[c]) * (w + 1), 8)
                                     : ((d[c] * (256 - w)) >> 8) + (((w + 1) * s[c]) >> 8));
      }
    }
  }
}

// group 0 scales whole bytes by opacity, group 1 scales per pixel by source alpha, and groups 2
// and 3 scale by a mask weight. variant 1 is the full-strength entry. position and softness matter
// only to the rule groups.
struct OpCase {
  int group, mode, variant, opacity, position, softness;
  std::size_t n;
};

// A scalar model of each table entry. sse selects the rounding and the block or alignment split
// that the SIMD columns use. w is indexed by the mask byte at the first byte of each pixel.
void RefOp(const OpCase &c, bool sse, u8 *d, const u8 *s, const u8 *m, const std::int32_t *w) {
  const int g = c.group, mo = c.mode, o = c.opacity;
  const std::size_t n = c.n;
  const bool full = c.variant == 1;
  auto every_byte = [&](auto f) {
    for (std::size_t i = 0; i < n; ++i)
      d[i] = static_cast<u8>(f(s[i], d[i]));
  };
  if (g == 0) {
    if (mo == kBlendNormal)
      return full ? (void)std::memcpy(d, s, n) : RefLerpColumn(d, s, o, n, sse);
    if (mo == kBlendAdd && !full) {
      // Inside whole 8-byte blocks, the opacity-scaled source is added and saturated. For example,
      // d = 200, s = 100, o = 128 gives 250. Tail bytes instead lerp toward the saturated sum.
      std::size_t blocks = n & ~std::size_t{7};
      for (std::size_t i = 0; i < n; ++i) {
        d[i] = static_cast<u8>(i < blocks ? std::min(255, d[i] + ((s[i] * o) >> 8))
                                          : d[i] + Shr((std::min(255, d[i] + s[i]) - d[i]) * o, 8));
      }
      return;
    }
    if (mo == kBlendMultiply && full)
      return every_byte([](int x, int y) { return (y * (x + 1)) >> 8; });
    if (mo == kBlendScreen) {
      // Only the full variant uses the block formula y + x - y(x+1)/256. Its tail bytes and every
      // partial byte come from the Screen table.
      std::size_t blocks = full ? n & ~std::size_t{7} : 0;
      for (std::size_t i = 0; i < n; ++i) {
        int x = s[i], y = d[i];
        if (i < blocks)
          d[i] = static_cast<u8>(std::min(255, y + x - ((y * (x + 1)) >> 8)));
        else
          d[i] =
              static_cast<u8>(full ? ref::Mode(5, x, y) : y + Shr((ref::Mode(5, x, y) - y) * o, 8));
      }
      return;
    }
    if (mo == kBlendDifference && !full) {
      // Truncated toward zero, not floored.
      return every_byte([&](int x, int y) { return y + (ref::Mode(mo, x, y) - y) * o / 256; });
    }
    if (full) return every_byte([&](int x, int y) { return ref::Mode(mo, x, y); });
    return every_byte([&](int x, int y) { return y + Shr((ref::Mode(mo, x, y) - y) * o, 8); });
  }
  if (g == 1) {
    if (mo == kBlendNormal) return RefAlphaColumn(d, s, n, sse, full ? -1 : o);
    for (std::size_t p = 0; p + 4 <= n; p += 4) {
      // For Add, the SSE columns clamp k at 255, while the plain column lets a full source alpha
      // of 255 give k = 256.
      int sa = s[p + 3], k;
      if (mo == kBlendAdd) {
        if (full)
          k = sse ? std::min(255, sa + 1) : sa + 1;
        else
          k = sse ? std::min(255, ((sa + 1) * o) >> 8) : (o * sa + o) >> 8;
      } else {
        k = full ? sa + 1 : (o * sa + o) >> 8;
      }
      // Byte 3 (alpha) of each pixel is never written by these modes.
      for (int ch = 0; ch < 3; ++ch) {
        int y = d[p + ch];
        d[p + ch] = static_cast<u8>(y + Shr((ref::Mode(mo, s[p + ch], y) - y) * k, 8));
      }
    }
    return;
  }
  // For whole 8-byte blocks, the SSE columns derive each byte's weight from position, softness and
  // that byte's own mask byte, clamped to 0..255 and then incremented. The pointers then advance
  // so the loop below handles only the tail.
  if (g == 2 && mo == kBlendNormal && full) {
    if (sse && c.softness != 256) {
      std::size_t blocks = n & ~std::size_t{7};
      int h = c.softness >> 1;
      for (std::size_t i = 0; i < blocks; ++i) {
        long long lw =
            std::clamp<long long>(
                c.position + 1LL * c.position * h - 128LL * c.softness + 1LL * m[i] * h, 0, 255) +
            1;
        long long y = d[i];
        d[i] = static_cast<u8>(
            std::clamp<long long>(y + ((s[i] * lw) >> 8) - ((y * lw) >> 8), 0, 255));
      }
      d += blocks;
      s += blocks;
      m += blocks;
    }
    std::size_t rest = sse && c.softness != 256 ? n - (n & ~std::size_t{7}) : n;
    for (std::size_t p = 0; p + 4 <= rest; p += 4) {
      int k = w[m[p]];
      // A weight of 0 or 1 leaves the pixel unchanged.
      if (k <= 1) continue;
      for (int ch = 0; ch < 3; ++ch)
        d[p + ch] = static_cast<u8>(d[p + ch] - Shr(1LL * k * (d[p + ch] - s[p + ch]), 8));
    }
    return;
  }
  // Group 3 also scales by source alpha: sa for Normal, so alpha 0 changes nothing, and sa + 1 for
  // table modes, with a 16-bit shift.
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    int k = w[m[p]];
    if (k <= 1) continue;
    int sa = s[p + 3];
    for (int ch = 0; ch < 3; ++ch) {
      int y = d[p + ch], t = ref::Mode(mo, s[p + ch], y);
      if (g == 2)
        d[p + ch] = static_cast<u8>(y + Shr(1LL * (t - y) * k, 8));
      else
        d[p + ch] =
            static_cast<u8>(y + Shr(1LL * (t - y) * k * (mo == kBlendNormal ? sa : sa + 1), 16));
    }
  }
}

void CallOp(const BlendOp &op, const OpCase &c, u8 *d, const u8 *s, const u8 *m,
            const std::int32_t *w) {
  // Groups 0 and 1 take the opacity signature; groups 2 and 3 take the mask, the weight table,
  // position and softness.
  if (c.group < 2)
    op.opacity_op(d, s, c.opacity, c.n);
  else
    op.rule_op(d, s, m, w, c.position, c.softness, c.n);
}

class BlendOpColumnTest : public ::testing::TestWithParam<KernelColumn> {};

TEST_P(BlendOpColumnTest, EveryEntryMatchesItsReferenceOnRandomRows) {
  if (!KernelColumnSupported(GetParam())) GTEST_SKIP();
  const BlendOpTable &table = BlendOpTableFor(GetParam());
  // Both SIMD columns share one reference, so their outputs must agree byte for byte.
  const bool sse = GetParam() != KernelColumn::kPlain;
  ref::Rng rng(0xb1e4d);
  // The list includes out-of-range softness values (-5 and 400). 256 appears twice, which makes
  // the hard edge more likely.
  constexpr int kSoft[] = {-5, 0, 1, 2, 100, 255, 256, 256, 400};
  int failures = 0;
  for (int g = 0; g < 4; ++g) {
    for (int mo = 0; mo < kBlendModeCount; ++mo) {
      // Group 3 has only variant 0.
      for (int v = 0; v < (g == 3 ? 1 : 2); ++v) {
        const BlendOp &op = table.entry[g][mo][v];
        ASSERT_TRUE(g < 2 ? op.opacity_op != nullptr : op.rule_op != nullptr)
            << "group " << g << " " << kModeNames[mo] << " variant " << v;
        // The column starts 8 bytes into each 96-byte buffer, so the longest case ends at byte 79.
        // Comparing the whole arrays also catches any write outside the column.
        for (std::size_t n = 0; n <= 64; n += 4) {
          for (std::size_t off = 0; off < 8; ++off) {
            OpCase c{g,
                     mo,
                     v,
                     v ? 256 : 1 + rng.Below(255),
                     1 + rng.Below(255),
                     rng.Below(2) ? kSoft[rng.Below(9)] : rng.Below(256),
                     n};
            // Group 3 has no full variant, so half its cases use opacity 256 instead.
            if (g == 3 && rng.Below(2)) c.opacity = 256;
            alignas(16) u8 a[96], b[96], s[96], m[96];
            for (int i = 0; i < 96; ++i) {
              a[i] = b[i] = rng.Byte();
              // Source bytes lean toward 255 and 0 so that alpha extremes come up often.
              s[i] = rng.Below(6) == 0 ? 255 : rng.Below(6) == 0 ? 0 : rng.Byte();
              m[i] = rng.Byte();
            }
            std::int32_t w[256];
            BuildRuleWeights(w, c.position, c.softness, c.opacity);
            const std::size_t so = static_cast<std::size_t>(rng.Below(8));
            CallOp(op, c, a + 8 + off, s + 8 + so, m + 8, w);
            RefOp(c, sse, b + 8 + off, s + 8 + so, m + 8, w);
            // Only the first five mismatches are reported. A negative byte index means a write
            // before the column start.
            if (std::memcmp(a, b, sizeof a) != 0 && failures++ < 5) {
              int at = 0;
              while (a[at] == b[at])
                ++at;
              ADD_FAILURE() << "group " << g << " " << kModeNames[mo] << " variant " << v
                            << " n=" << n << " dst_off=" << off << " src_off=" << so
                            << " opacity=" << c.opacity << " position=" << c.position
                            << " softness=" << c.softness << ": byte " << at - 8 - int(off)
                            << " is " << int(a[at]) << ", expected " << int(b[at]);
            }
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Columns, BlendOpColumnTest,
                         ::testing::Values(KernelColumn::kPlain, KernelColumn::kSse2,
                                           KernelColumn::kAvx2),
                         [](const auto &info) {
                           return std::string(KernelColumnName(info.param));
                         });

TEST(BlendOps, ModeNineteenStaysEmpty) {
  const BlendOpTable &t = BlendOpTableFor(KernelColumn::kSse2);
  for (int g = 0; g < 4; ++g) {
    for (int v = 0; v < 2; ++v) {
      // Entry 19 sits after the 19 named modes and stays null in every group and variant.
      EXPECT_EQ(t.entry[g][19][v].opacity_op, nullptr);
      EXPECT_EQ(t.entry[g][19][v].rule_op, nullptr);
    }
  }
  EXPECT_EQ(t.entry[3][0][1].rule_op, nullptr) << "group 3 has variant 0 only";
}

TEST(BlendOps, LiteralCases) {
  const BlendOpTable &t = BlendOpTableFor(KernelColumn::kSse2);
  // Normal, opaque, full: a byte copy, alpha included.
  u8 d[8] = {1, 2, 3, 4, 5, 6, 7, 8}, s[8] = {9, 10, 11, 12, 13, 14, 15, 16};
  // The full Normal variant copies all four bytes, alpha included.
  t.entry[0][kBlendNormal][1].opacity_op(d, s, 256, 8);
  EXPECT_EQ(0, std::memcmp(d, s, 8));
  // Divide with a black destination gives 255 for any non-zero source.
  u8 black[4] = {0, 0, 0, 0}, src[4] = {1, 100, 255, 0};
  t.entry[0][kBlendDivide][1].opacity_op(black, src, 256, 4);
  EXPECT_EQ(black[0], 255);
  EXPECT_EQ(black[1], 255);
  EXPECT_EQ(black[2], 255);
  EXPECT_EQ(black[3], 0);
  // Group 3: mode 0 scales by sa, so alpha 0 leaves the destination; a table mode scales by
  // sa + 1 and moves it by w / 65536 of the difference.
  std::int32_t w[256];
  BuildRuleWeights(w, 200, 256, 256);
  u8 mask[4] = {255, 255, 255, 255};
  u8 dn[4] = {0, 0, 0, 9}, sn[4] = {255, 255, 255, 0};
  t.entry[3][kBlendNormal][0].rule_op(dn, sn, mask, w, 200, 256, 4);
  EXPECT_EQ(dn[0], 0);
  u8 dt[4] = {0, 0, 0, 9};
  t.entry[3][kBlendLighten][0].rule_op(dt, sn, mask, w, 200, 256, 4);
  // w[255] is 256 and source alpha 0 gives the factor sa + 1 = 1, so 255 * 256 >> 16 truncates to
  // 0.
  EXPECT_EQ(dt[0], (255 * 256 * 1) >> 16); // 0: truncated
  EXPECT_EQ(dt[3], 9) << "the destination alpha is untouched";
}

TEST(RuleWeights, EntriesFollowTheFormula) {
  std::int32_t w[256];
  // Positions, softness values and opacities include the ends and out-of-range softness, and each
  // combination fills a fresh table.
  for (int p : {1, 17, 128, 254, 255}) {
    for (int v : {-9, 0, 1, 2, 33, 128, 255, 256, 1000}) {
      for (int o : {1, 128, 255, 256}) {
        BuildRuleWeights(w, p, v, o);
        for (int i = 0; i < 256; ++i) {
          ASSERT_EQ(w[i], ref::RuleWeight(i, p, v, o))
              << "p=" << p << " v=" << v << " o=" << o << " i=" << i;
        }
      }
    }
  }
}

TEST(RuleWeights, HardEdge) {
  std::int32_t w[256];
  // Position 0 with a hard edge gives a zero weight for every mask byte.
  BuildRuleWeights(w, 0, 256, 256);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(w[i], 0);
  BuildRuleWeights(w, 255, 256, 256);
  EXPECT_EQ(w[0], 0);
  for (int i = 1; i < 256; ++i)
    EXPECT_EQ(w[i], 256);
  // Position 255, hard edge: only pixels whose mask byte is 0 stay untouched.
  const BlendOpTable &t = BlendOpTableFor(KernelColumn::kPlain);
  u8 d[8] = {0, 0, 0, 0, 0, 0, 0, 0}, s[8] = {200, 200, 200, 200, 200, 200, 200, 200};
  u8 m[8] = {0, 0, 0, 0, 1, 1, 1, 1};
  // Pixel 0 has mask 0 and weight 0, so it is skipped. Pixel 1 has weight 256, so 0 - Shr(256 * (0
  // - 200), 8) sets it to the source value 200.
  t.entry[2][kBlendNormal][1].rule_op(d, s, m, w, 255, 256, 8);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[4], 200);
}

} // namespace
} // namespace zn

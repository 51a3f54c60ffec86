// The image operations against per-pixel references of their formulas, on seeded random images
// of odd sizes, in both kernel columns and with 1 to 4 workers where the rows are split.
#include "base/worker_pool.h"
#include "graphics/image_ops.h"
#include "image_reference.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace zn::test {
namespace {

using iref::Img;
using u8 = std::uint8_t;

// Width and height of a test image.
struct Size {
  int w, h;
};
// The sizes cover an odd rectangle, a single pixel, a two-wide column and a one-high row, so that
// edge clamping is exercised on every side.
constexpr Size kSizes[] = {{7, 5}, {64, 33}, {1, 1}, {2, 9}, {13, 1}};

// Used only in failure messages.
std::string Name(Size s) {
  return std::to_string(s.w) + "x" + std::to_string(s.h);
}

// The first differing pixel, for a readable failure.
::testing::AssertionResult SameImage(const Img &got, const Img &want) {
  // Sizes are compared first, so that P is never read outside the smaller image.
  if (got.w != want.w || got.h != want.h)
    return ::testing::AssertionFailure()
           << "size " << got.w << "x" << got.h << " against " << want.w << "x" << want.h;
  // Rows are scanned top to bottom and the first mismatch is reported in hex.
  for (int y = 0; y < got.h; ++y)
    for (int x = 0; x < got.w; ++x)
      if (got.P(x, y) != want.P(x, y))
        return ::testing::AssertionFailure() << "at " << x << "," << y << ": " << std::hex
                                             << got.P(x, y) << " against " << want.P(x, y);
  return ::testing::AssertionSuccess();
}

// -- colour maps ----------------------------------------------------------------------------------

TEST(PixelMaps, MatchTheirFormulas) {
  const Img in = iref::Random(64, 33, 11);
  // A map together with the value passed to it.
  struct Case {
    PixelMap map;
    std::int64_t v;
  } cases[] = {{PixelMap::kSepia, 0},        {PixelMap::kBrightness, 0},
               {PixelMap::kBrightness, 1},   {PixelMap::kBrightness, 128},
               {PixelMap::kBrightness, 200}, {PixelMap::kBrightness, 256},
               {PixelMap::kThreshold, 0},    {PixelMap::kThreshold, 85},
               {PixelMap::kThreshold, 256},  {PixelMap::kNegative, 1}};
  for (const Case &c : cases) {
    Img want(in.w, in.h), got(in.w, in.h);
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) {
        // Bytes 0, 1 and 2 of a pixel hold blue, green and red. Byte 3 is alpha, which every map
        // copies unchanged.
        const long long b = in.C(x, y, 0), g = in.C(x, y, 1), r = in.C(x, y, 2);
        long long o[3];
        switch (c.map) {
        case PixelMap::kSepia: {
          // The weights sum to 1024, so multiplying by 1024 more keeps the luminance at 2^20
          // scale. Each channel then applies its own offset before dropping the fraction.
          const long long y20 = (117 * b + 601 * g + 306 * r) * 1024;
          o[0] = std::max(0LL, (y20 - 46347025) / 1048576);
          o[1] = std::max(0LL, (y20 - 287585) / 1048576);
          o[2] = std::min(255LL, (y20 + 18748416) >> 20);
          break;
        }
        case PixelMap::kBrightness:
          for (int k = 0; k < 3; ++k)
            o[k] = iref::Clamp(in.C(x, y, k) + c.v - 128);
          break;
        case PixelMap::kThreshold:
          // The sum of the three channels is compared with 3v, so no division is needed. v 0 turns
          // every pixel white, and v 256 turns every pixel black, since the largest sum is 765.
          o[0] = o[1] = o[2] = (b + g + r >= 3 * c.v) ? 255 : 0;
          break;
        // Negative ignores the value.
        default:
          for (int k = 0; k < 3; ++k)
            o[k] = 255 - in.C(x, y, k);
          break;
        }
        for (int k = 0; k < 3; ++k)
          want.Set(x, y, k, static_cast<int>(o[k]));
        want.Set(x, y, 3, in.C(x, y, 3));
      }
    // The arguments are source, destination, pixel count and value.
    MapPixels(c.map, in.b.data(), got.b.data(), in.Pixels(), c.v);
    EXPECT_TRUE(SameImage(got, want)) << static_cast<int>(c.map) << " v " << c.v;
    // In place gives the same bytes.
    Img again = in;
    // Source and destination are the same buffer. The result must not depend on reading channels
    // that are already written.
    MapPixels(c.map, again.b.data(), again.b.data(), in.Pixels(), c.v);
    EXPECT_TRUE(SameImage(again, want)) << "in place " << static_cast<int>(c.map);
  }
}

TEST(PixelMaps, ValuesFarOutsideTheirRangeAreBounded) {
  // The dispatcher limits the values; the maps themselves must not overflow on any value.
  const Img in = iref::Random(7, 5, 13);
  struct Case {
    PixelMap map;
    std::int64_t huge, same_as;
  } cases[] = {{PixelMap::kSepia, INT64_MAX, 0},        {PixelMap::kNegative, INT64_MIN, 1},
               {PixelMap::kThreshold, INT64_MAX, 256},  {PixelMap::kThreshold, INT64_MIN, 0},
               {PixelMap::kBrightness, INT64_MAX, 512}, {PixelMap::kBrightness, INT64_MIN, -512}};
  for (const Case &c : cases) {
    Img a(7, 5), b(7, 5);
    MapPixels(c.map, in.b.data(), a.b.data(), in.Pixels(), c.huge);
    MapPixels(c.map, in.b.data(), b.b.data(), in.Pixels(), c.same_as);
    EXPECT_TRUE(SameImage(a, b)) << static_cast<int>(c.map) << " " << c.huge;
  }
}

TEST(PixelMaps, SepiaKeepsTheLuminanceFraction) {
  // (B, G, R) -> (B, G, R). Green 1 gives R 18: truncating the luminance to a byte first would
  // give 17.
  struct Case {
    u8 in[3], want[3];
  } cases[] = {{{0, 0, 0}, {0, 0, 17}},
               {{0, 1, 0}, {0, 0, 18}},
               {{255, 255, 255}, {210, 254, 255}},
               {{100, 150, 200}, {115, 158, 177}}};
  for (const Case &c : cases) {
    // Alpha 77 checks that sepia leaves alpha alone.
    const u8 in[4] = {c.in[0], c.in[1], c.in[2], 77};
    u8 out[4];
    MapPixels(PixelMap::kSepia, in, out, 1, 0);
    EXPECT_EQ(out[0], c.want[0]);
    EXPECT_EQ(out[1], c.want[1]);
    EXPECT_EQ(out[2], c.want[2]);
    EXPECT_EQ(out[3], 77);
  }
}

// -- blurs
// -----------------------------------------------------------------------------------------

TEST(BoxBlur, MatchesTheClampedWindowMeanInBothColumns) {
  // Radius 256 is wider than every image size, so the whole window is clamped at both ends.
  const int radii[] = {1, 2, 5, 16, 256};
  // The index into this array is also the channel selector passed to the reference.
  const BlurChannels channels[] = {BlurChannels::kAll, BlurChannels::kColours,
                                   BlurChannels::kAlphaOnly};
  for (Size s : kSizes) {
    Img in = iref::Random(s.w, s.h, 5 + s.w);
    for (int r : radii)
      for (int ci = 0; ci < 3; ++ci)
        for (int rows = 0; rows < 2; ++rows) {
          // One reference per combination is checked against both kernel columns.
          const Img want = iref::Box(in, r, rows != 0, ci);
          for (int simd = 0; simd < 2; ++simd) {
            Img got(s.w, s.h);
            if (rows)
              BoxBlurRows(in.View(), got.View(), r, channels[ci], simd != 0);
            else
              BoxBlurColumns(in.View(), got.View(), r, channels[ci], simd != 0);
            EXPECT_TRUE(SameImage(got, want)) << Name(s) << " r " << r << " channels " << ci
                                              << (rows ? " rows" : " columns") << " simd " << simd;
          }
        }
  }
}

// With a radius of 300 on a 700-wide row, the clamped window holds between 301 and 601 pixels. So
// every count in that range must divide 255 * n back to exactly 255.
TEST(BoxBlur, WhiteStaysWhiteAtEveryWindowSize) {
  // The quotient by reciprocal must be exact at the top of every count.
  Img in(700, 3);
  std::fill(in.b.begin(), in.b.end(), 255);
  for (int simd = 0; simd < 2; ++simd) {
    Img got(700, 3);
    BoxBlurRows(in.View(), got.View(), 300, BlurChannels::kAll, simd != 0);
    EXPECT_TRUE(SameImage(got, in)) << simd;
  }
}

TEST(WeightedBlur, MatchesTheTableFromItsStart) {
  // 200 and 256 need tables of more than 256 entries.
  const int radii[] = {1, 3, 8, 40, 200, 256};
  for (Size s : kSizes) {
    Img in = iref::Random(s.w, s.h, 17 + s.h, true);
    for (int r : radii)
      for (int alpha_only = 0; alpha_only < 2; ++alpha_only) {
        // The reference's channel selector is 2 for alpha only and 0 for all channels.
        const Img want = iref::Weighted(in, r, alpha_only ? 2 : 0);
        // temp receives the first pass, and got receives the second.
        Img temp(s.w, s.h), got(s.w, s.h);
        WeightedBlur(in.View(), temp.View(), got.View(), r,
                     alpha_only ? BlurChannels::kAlphaOnly : BlurChannels::kAll);
        EXPECT_TRUE(SameImage(got, want)) << Name(s) << " r " << r << " alpha " << alpha_only;
      }
  }
}

TEST(WeightedBlur, NarrowWindowWithoutWeightKeepsThePixel) {
  // Radius 100 on a column of 5: every weight the windows take from the table's start is 0.
  Img in = iref::Random(1, 5, 3);
  Img temp(1, 5), got(1, 5);
  WeightedBlur(in.View(), temp.View(), got.View(), 100, BlurChannels::kAll);
  EXPECT_TRUE(SameImage(got, in));
  // The table has 2r + 1 entries and is indexed by distance plus r. Its first entry can be 0 at a
  // large radius, as it is at 100.
  EXPECT_EQ(BlurWeights(100)[0], 0);
  EXPECT_EQ(BlurWeights(200).size(), 401u);
}

TEST(WeightedBlur, TableHasTheCentralRunAndHalvings) {
  // Index 8 is the centre. Entry 0 lies six steps beyond the run's edge at distance 2, so it is
  // 512 >> 6 = 8.
  const std::vector<std::int32_t> w = BlurWeights(8);
  // r = 8: the run is |d| <= 2, so the entries 6..10 are 512 and they halve outwards.
  EXPECT_EQ(w.size(), 17u);
  EXPECT_EQ(w[8], 512);
  EXPECT_EQ(w[6], 512);
  EXPECT_EQ(w[5], 256);
  EXPECT_EQ(w[0], 512 >> 6);
  EXPECT_EQ(w[16], 512 >> 6);
  EXPECT_EQ(w[5], w[11]);
}

// -- mosaic, scatter, waves, swirl, alpha ramp ---------------------------------------------------

TEST(Mosaic, BlocksMeetAtTheCentre) {
  // Block 256 is wider than every size, so each axis splits into just two blocks that meet at n /
  // 2.
  const int blocks[] = {1, 2, 3, 4, 7, 256};
  for (Size s : kSizes) {
    Img in = iref::Random(s.w, s.h, 23);
    for (int b : blocks) {
      auto span = [b](int i, int n, int *lo, int *hi) {
        // g is the width of a leading partial block, chosen so that a block edge falls on n / 2.
        // For n 64 and b 7, g = 32 % 7 = 4, so the blocks start at 0, 4, 11, and so on up to 32.
        const int g = (n / 2) % b;
        if (i < g) {
          *lo = 0;
          *hi = g;
        } else {
          *lo = g + (i - g) / b * b;
          *hi = std::min(*lo + b, n);
        }
      };
      Img want(s.w, s.h);
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
          int x0, x1, y0, y1;
          span(x, s.w, &x0, &x1);
          span(y, s.h, &y0, &y1);
          for (int c = 0; c < 3; ++c) {
            long long sum = 0;
            for (int yy = y0; yy < y1; ++yy)
              for (int xx = x0; xx < x1; ++xx)
                sum += in.C(xx, yy, c);
            // Each channel takes the truncated mean of its block. Alpha stays the pixel's own.
            want.Set(x, y, c, static_cast<int>(sum / ((x1 - x0) * (y1 - y0))));
          }
          want.Set(x, y, 3, in.C(x, y, 3));
        }
      Img got(s.w, s.h);
      Mosaic(in.View(), got.View(), b);
      EXPECT_TRUE(SameImage(got, want)) << Name(s) << " b " << b;
    }
  }
}

TEST(Scatter, FollowsTheGeneratorAndThePermutations) {
  // The orderings as listed: targets 0, 1, 2, 3 take these pixels.
  static const int kPerm[24][4] = {
      {3, 2, 1, 0}, {2, 3, 1, 0}, {3, 1, 2, 0}, {1, 3, 2, 0}, {2, 1, 3, 0}, {1, 2, 3, 0},
      {3, 2, 0, 1}, {2, 3, 0, 1}, {3, 0, 2, 1}, {0, 3, 2, 1}, {2, 0, 3, 1}, {0, 2, 3, 1},
      {3, 1, 0, 2}, {1, 3, 0, 2}, {3, 0, 1, 2}, {0, 3, 1, 2}, {1, 0, 3, 2}, {0, 1, 3, 2},
      {2, 1, 0, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {0, 2, 1, 3}, {1, 0, 2, 3}, {0, 1, 2, 3}};
  // The engine's table must match the listed orderings entry by entry.
  for (int k = 0; k < 24; ++k)
    for (int t = 0; t < 4; ++t)
      EXPECT_EQ(kScatterPermutations[k][t], kPerm[k][t]) << k << "," << t;
  const int values[] = {0, 1, 2, 3, 6, 9, 40};
  for (Size s : kSizes) {
    const Img in = iref::Random(s.w, s.h, 29);
    for (int v : values) {
      // The reference and the engine start from the same state, so they draw the same stream.
      std::uint32_t ref_state = 12345, state = 12345;
      Img want = in;
      auto block = [&](int x, int y) {
        // Each 2 x 2 block advances the state once. Bits 16..30 of the state, modulo 24, pick the
        // permutation.
        ref_state = ref_state * 214013u + 2531011u;
        const int k = static_cast<int>((ref_state >> 16) & 0x7FFF) % 24;
        // Block positions t = 0..3 are top-left, top-right, bottom-left and bottom-right.
        const int px[4] = {x, x + 1, x, x + 1}, py[4] = {y, y, y + 1, y + 1};
        // The old colours are copied first, so that the permutation reads values from before the
        // swap.
        int old[4][3];
        for (int t = 0; t < 4; ++t)
          for (int c = 0; c < 3; ++c)
            old[t][c] = want.C(px[t], py[t], c);
        for (int t = 0; t < 4; ++t)
          for (int c = 0; c < 3; ++c)
            want.Set(px[t], py[t], c, old[kPerm[k][t]][c]);
      };
      // Blocks start before the last column and row, so x + 1 and y + 1 stay inside the image.
      const int x1 = s.w - 1, y1 = s.h - 1;
      // Each round k runs a forward sweep starting at offset k and then a backward sweep. v 0 and
      // 1 give no rounds, which is why the output then equals the input.
      for (int k = 0; k < v / 2; ++k) {
        // The forward row's block count is reused, so the backward sweep covers the same number of
        // blocks, counted from the right.
        int per_row = 0;
        for (int x = k; x < x1; x += 2)
          ++per_row;
        for (int y = k; y < y1; y += 2)
          for (int x = k; x < x1; x += 2)
            block(x, y);
        // The backward sweep goes up from row y1 - 1 and right to left from column x1 - 1 - k.
        for (int y = y1 - 1; y >= k; y -= 2)
          for (int b = 0; b < per_row; ++b)
            block(x1 - 1 - k - 2 * b, y);
      }
      Img got(s.w, s.h);
      Scatter(in.View(), got.View(), v, &state);
      EXPECT_TRUE(SameImage(got, want)) << Name(s) << " v " << v;
      // The state is passed by pointer and advanced in place. Equal states show that the engine
      // drew once per block.
      EXPECT_EQ(state, ref_state) << Name(s) << " v " << v;
      if (v < 2) {
        EXPECT_TRUE(SameImage(got, in));
      }
    }
  }
}

// The wave shift as the engine's precision gives it.
int WaveShift(double amplitude, long long degrees, bool cosine) {
  // The degree-to-radian factor is a float widened to double, so the angle carries
  // single-precision rounding. The shift is truncated toward zero.
  const double angle = static_cast<double>(degrees) * static_cast<double>(0.017453292f);
  return static_cast<int>(std::trunc(amplitude * (cosine ? std::cos(angle) : std::sin(angle))));
}

TEST(Waves, ShiftRowsAndColumnsByTheRegionPosition) {
  const int amplitudes[] = {0, 1, 5, 40};
  const long long phases[] = {0, 37, -1000};
  for (Size s : kSizes) {
    const Img in = iref::Random(s.w, s.h, 31);
    for (WaveKind kind : {WaveKind::kHorizontal, WaveKind::kVertical, WaveKind::kBoth})
      for (int a : amplitudes)
        for (long long p : phases) {
          // The region offset is added to the row or column index before the phase.
          const int ox = 3, oy = 2;
          Img want(s.w, s.h);
          for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
              // Row y moves sideways by the sine of oy + y + p degrees, and column x moves
              // vertically by the cosine of ox + x + p. The sampled position is clamped to the
              // image.
              const int dx = kind != WaveKind::kVertical ? WaveShift(a, oy + y + p, false) : 0;
              const int dy = kind != WaveKind::kHorizontal ? WaveShift(a, ox + x + p, true) : 0;
              want.SetP(x, y, in.P(std::clamp(x + dx, 0, s.w - 1), std::clamp(y + dy, 0, s.h - 1)));
            }
          Img got(s.w, s.h);
          Waves(in.View(), got.View(), kind, a, p, ox, oy);
          EXPECT_TRUE(SameImage(got, want))
              << Name(s) << " kind " << static_cast<int>(kind) << " a " << a;
        }
  }
}

TEST(Waves, SinglePrecisionDegreesGiveTheirOwnShifts) {
  // One row of distinct pixels; the angle of row 0 is the phase. With exact radians these
  // shifts would be 1, 256, 0, -1 and -256.
  struct Case {
    long long degrees;
    int amplitude, shift;
  } cases[] = {{90, 1, 0}, {90, 256, 255}, {150, 2, 1}, {270, 1, 0}, {270, 256, -255}};
  Img in(300, 1);
  // Every pixel gets a distinct value, so the pixel read identifies its source. The width of 300
  // exceeds the largest shift, 255.
  for (int x = 0; x < 300; ++x)
    in.SetP(x, 0, 0xFF000000u + static_cast<std::uint32_t>(x));
  for (const Case &c : cases) {
    Img got(300, 1);
    Waves(in.View(), got.View(), WaveKind::kHorizontal, c.amplitude, c.degrees, 0, 0);
    // A positive shift reads to the right, so it is probed at column 0. A negative shift reads to
    // the left, so it is probed at column 299 to keep the source inside the image.
    const int probe = c.shift >= 0 ? 0 : 299;
    EXPECT_EQ(got.P(probe, 0), in.P(probe + c.shift, 0)) << c.degrees << " A " << c.amplitude;
  }
  // The vertical wave at 90 degrees: cos is a hair above 0, no shift.
  Img col(1, 300);
  for (int y = 0; y < 300; ++y)
    col.SetP(0, y, static_cast<std::uint32_t>(y));
  Img got(1, 300);
  Waves(col.View(), got.View(), WaveKind::kVertical, 256, 90, 0, 0);
  EXPECT_TRUE(SameImage(got, col));
}

// The swirl per pixel, every angle computed where it is needed.
Img SwirlReference(const Img &in, long long v) {
  const int rw = in.w, rh = in.h, cx = rw / 2, cy = rh / 2;
  // n is about half the diagonal. For 7 x 5: sqrt(74) = 8.60, (8.60 + 1) * 0.5 + 1 = 5.80, which
  // truncates to 5.
  const int n = static_cast<int>((std::sqrt(double(rw) * rw + double(rh) * rh) + 1) * 0.5 + 1);
  Img out(rw, rh);
  for (int j = 0; j < rh; ++j)
    for (int i = 0; i < rw; ++i) {
      const long long di = i - cx, dj = j - cy;
      const int k = static_cast<int>(std::sqrt(static_cast<double>(di * di + dj * dj)));
      // The angle is v / 10 degrees at the centre and falls linearly to 0 at distance n. With v
      // 37, the centre turns by 3.7 degrees.
      const double theta = v / 10.0 - static_cast<double>(k) * static_cast<double>(v) / (10.0 * n);
      // cos and sin are held at 8-bit fixed point. The >> 8 below floors negative products.
      const long long c = static_cast<long long>(256 * std::cos(theta * (3.1415926535 / 180)));
      const long long s = static_cast<long long>(256 * std::sin(theta * (3.1415926535 / 180)));
      long long sx = cx + ((-dj * s + di * c) >> 8);
      long long sy = cy + ((di * s + dj * c) >> 8);
      sx = std::clamp<long long>(sx, 0, rw - 1);
      sy = std::clamp<long long>(sy, 0, rh - 1);
      out.SetP(i, j, in.P(static_cast<int>(sx), static_cast<int>(sy)));
    }
  return out;
}

TEST(Swirl, MatchesThePerPixelAngleAndKeepsItsTable) {
  const long long strengths[] = {0, 37, 256, -120};
  // One cache is reused across sizes. After each call it must describe the latest size.
  SwirlCache cache;
  for (Size s : kSizes)
    for (long long v : strengths) {
      const Img in = iref::Random(s.w, s.h, 37);
      Img got(s.w, s.h);
      Swirl(in.View(), got.View(), v, &cache);
      EXPECT_TRUE(SameImage(got, SwirlReference(in, v))) << Name(s) << " v " << v;
      EXPECT_EQ(cache.w, s.w);
      EXPECT_EQ(cache.h, s.h);
    }
}

TEST(Swirl, TallRegionComputesDistancesPerRow) {
  // Above the table limit: no table is kept, and distances beyond 16 bits stay right.
  const int w = 2, h = static_cast<int>(kSwirlTableLimit / 2) + 1;
  const Img in = iref::Random(w, h, 41);
  SwirlCache cache;
  // A preset 5 x 5 shows that the call leaves the cache's size untouched.
  cache.w = 5;
  cache.h = 5;
  Img got(w, h);
  Swirl(in.View(), got.View(), 256, &cache);
  EXPECT_EQ(cache.w, 5);
  EXPECT_TRUE(cache.distances.empty());
  EXPECT_TRUE(SameImage(got, SwirlReference(in, 256)));
}

TEST(AlphaRamp, FadesBetweenTheTwoColumns) {
  // With p and q at -2^62 and 2^62, q - p reaches 2^63, which does not fit in 64 bits. The ramp
  // therefore works in __int128.
  const long long big = 1LL << 62;
  struct Case {
    long long p, q;
  } cases[] = {{2, 5},   {5, 2},    {-3, 4},   {4, -3}, {3, 3},      {-1, -1},   {-4, -4},
               {10, 90}, {-5, -10}, {100, 50}, {7, 7},  {-big, big}, {big, -big}};
  // Only rows 1 to 3 are touched. The other rows must come back unchanged.
  const int w = 7, h = 5, y0 = 1, y1 = 3;
  const Img in = iref::Random(w, h, 43);
  for (const Case &c : cases) {
    Img want = in;
    for (int y = y0; y <= y1; ++y)
      for (long long x = 0; x < w; ++x) {
        const int alpha = in.C(static_cast<int>(x), y, 3);
        auto ramp = [x](__int128 a, __int128 b) {
          return static_cast<int>(255 * (static_cast<__int128>(x) - a) / (b - a));
        };
        int f = -1; // unchanged
        // For p < q, columns right of q lose their alpha, and columns p..q fade from full down.
        // For example, with p 2, q 5 and x 3: f = 255 - 255 * 1 / 3 = 170.
        if (c.p < c.q) {
          if (x > c.q)
            f = 0;
          else if (x >= c.p)
            f = 255 - ramp(c.p, c.q);
        } else if (c.p > c.q) {
          // For p > q, the ramp rises from q to p and columns left of q are cleared. A negative p
          // leaves the rows unchanged.
          if (c.p >= 0) {
            if (x < c.q)
              f = 0;
            else if (x <= c.p)
              f = ramp(c.q, c.p);
          }
        } else if (c.p < w && x > c.p) {
          f = 0;
        }
        // Alpha is scaled by f / 255. A value of -1 leaves the pixel as it is.
        if (f >= 0) want.Set(static_cast<int>(x), y, 3, alpha * f / 255);
      }
    Img got = in;
    AlphaRamp(got.View(), y0, y1, c.p, c.q);
    EXPECT_TRUE(SameImage(got, want)) << c.p << " " << c.q;
  }
}

// -- scaled copies
// ---------------------------------------------------------------------------------

int CubicEntry(int k) {
  // k is the tap distance in 1/256 of a pixel, and entry 0 is 256. The two cubic pieces meet at t
  // = 1.
  const double t = k / 256.0;
  return static_cast<int>(256 *
                          (t <= 1 ? 1 - 2 * t * t + t * t * t : 4 - 8 * t + 5 * t * t - t * t * t));
}

// linear: a tap is skipped only when its linear index leaves the image; else when its row or
// column does.
Img BicubicReference(const Img &src, PixelRect r, int ow, int oh, bool linear) {
  Img out(ow, oh);
  for (int j = 0; j < oh; ++j)
    for (int i = 0; i < ow; ++i) {
      // The source position is in 1/256 pixels. For a 7-wide rect scaled to 3, i = 1 gives 1 *
      // 65536 / 3 = 21845, times 7 then >> 8 = 597: pixel 2, fraction 85.
      const long long py = r.y0 * 256LL + ((j * 65536LL / oh) * (r.y1 - r.y0 + 1) >> 8);
      const long long px = r.x0 * 256LL + ((i * 65536LL / ow) * (r.x1 - r.x0 + 1) >> 8);
      const int fy = static_cast<int>(py & 255), fx = static_cast<int>(px & 255);
      // The four taps sit at distances 1 + f, f, 1 - f and 2 - f from the position.
      const int ky[4] = {CubicEntry(256 + fy), CubicEntry(fy), CubicEntry(256 - fy),
                         CubicEntry(512 - fy)};
      const int kx[4] = {CubicEntry(256 + fx), CubicEntry(fx), CubicEntry(256 - fx),
                         CubicEntry(512 - fx)};
      long long acc[4] = {0, 0, 0, 0}, total = 0;
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
          const long long row = (py >> 8) - 1 + a, col = (px >> 8) - 1 + b;
          // When linear is set, column -1 of row r is index r * w - 1, the last pixel of row r -
          // 1. Only indices outside the whole buffer are skipped.
          const long long index = row * src.w + col;
          if (linear ? (index < 0 || index >= static_cast<long long>(src.w) * src.h)
                     : (row < 0 || row >= src.h || col < 0 || col >= src.w))
            continue;
          const long long wgt = static_cast<long long>(ky[a]) * kx[b] / 256;
          total += wgt;
          for (int c = 0; c < 4; ++c)
            acc[c] += wgt * src.b[static_cast<std::size_t>(index) * 4 + c];
        }
      // If every tap is skipped, total is 0. Setting it to 1 avoids a division by zero.
      if (total == 0) total = 1;
      for (int c = 0; c < 4; ++c)
        out.Set(i, j, c, iref::Clamp(acc[c] / total));
    }
  return out;
}

struct ScaleCase {
  Size src;
  PixelRect rect;
  Size out;
};
const ScaleCase kScaleCases[] = {
    {{7, 5}, {0, 0, 6, 4}, {3, 2}},       {{7, 5}, {0, 0, 6, 4}, {13, 11}},
    {{7, 5}, {2, 1, 5, 3}, {9, 7}},       {{64, 33}, {0, 0, 63, 32}, {21, 50}},
    {{64, 33}, {5, 3, 40, 20}, {64, 33}}, {{1, 1}, {0, 0, 0, 0}, {3, 4}},
    {{2, 9}, {0, 0, 1, 8}, {1, 1}},       {{13, 1}, {0, 0, 12, 0}, {40, 3}},
};

TEST(Bicubic, SkipsOnlyTapsOutsideTheImageAsALine) {
  for (const ScaleCase &c : kScaleCases) {
    const Img src = iref::Random(c.src.w, c.src.h, 47);
    Img got(c.out.w, c.out.h);
    // ImageView takes a non-const pointer, so the const source is cast.
    ScaleBicubic(ImageView{const_cast<u8 *>(src.b.data()), src.w, src.h}, c.rect, got.View());
    EXPECT_TRUE(SameImage(got, BicubicReference(src, c.rect, c.out.w, c.out.h, true)))
        << Name(c.src) << " to " << Name(c.out);
  }
  // The fixture shows the reading: column -1 of row 1 is row 0's last pixel, so a reading that
  // skipped it would give other pixels.
  const Img src = iref::Random(7, 5, 53);
  const PixelRect whole{0, 0, 6, 4};
  // The two skip rules give different images here, so the first check really tests the linear
  // rule.
  EXPECT_FALSE(BicubicReference(src, whole, 13, 11, true) ==
               BicubicReference(src, whole, 13, 11, false));
}

// Four-sample bilinear per output pixel.
Img Bilinear4Reference(const Img &src, PixelRect r, int ow, int oh) {
  // There are two samples per pixel per axis, at half-steps 2k and 2k + 1 of a grid whose ends map
  // to lo and hi. For n 1, the sample sits at lo, which avoids dividing by zero.
  auto pos = [](int k, int half, int n, int lo, int hi) -> long long {
    if (n == 1) return lo * 256LL;
    return lo * 256LL + (2LL * k + half) * (hi - lo) * 256 / (2LL * (n - 1));
  };
  Img out(ow, oh);
  for (int j = 0; j < oh; ++j)
    for (int i = 0; i < ow; ++i)
      for (int c = 0; c < 4; ++c) {
        int s[2][2];
        for (int a = 0; a < 2; ++a)
          for (int b = 0; b < 2; ++b) {
            long long px = pos(i, a, ow, r.x0, r.x1), py = pos(j, b, oh, r.y0, r.y1);
            // A second sample past the image edge falls back to the first sample.
            if (a == 1 && (px >> 8) >= src.w) px = pos(i, 0, ow, r.x0, r.x1);
            if (b == 1 && (py >> 8) >= src.h) py = pos(j, 0, oh, r.y0, r.y1);
            const int x0 = static_cast<int>(px >> 8), y0 = static_cast<int>(py >> 8);
            // The right and lower neighbours are clamped to the last column and row.
            const int x1 = std::min(x0 + 1, src.w - 1), y1 = std::min(y0 + 1, src.h - 1);
            const int fx = static_cast<int>(px & 255), fy = static_cast<int>(py & 255);
            const int top = ((256 - fx) * src.C(x0, y0, c) + fx * src.C(x1, y0, c)) >> 8;
            const int bottom = ((256 - fx) * src.C(x0, y1, c) + fx * src.C(x1, y1, c)) >> 8;
            s[a][b] = ((256 - fy) * top + fy * bottom) >> 8;
          }
        // Pairs are averaged with rounding, and then the two averages are averaged the same way.
        const int left = (s[0][0] + s[0][1] + 1) >> 1, right = (s[1][0] + s[1][1] + 1) >> 1;
        out.Set(i, j, c, (left + right + 1) >> 1);
      }
  return out;
}

TEST(Bilinear4, MatchesTheReferenceWithOneToFourWorkers) {
  // Workers 0 passes no pool. Workers 1 to 4 start one and must give the same bytes.
  for (int workers = 0; workers <= 4; ++workers) {
    std::atomic<std::uint8_t> quit{0};
    WorkerPool pool;
    if (workers) {
      ASSERT_TRUE(pool.Start(workers, &quit));
    }
    for (const ScaleCase &c : kScaleCases) {
      const Img src = iref::Random(c.src.w, c.src.h, 59);
      Img got(c.out.w, c.out.h);
      ScaleBilinear4(ImageView{const_cast<u8 *>(src.b.data()), src.w, src.h}, c.rect, got.View(),
                     workers ? &pool : nullptr);
      EXPECT_TRUE(SameImage(got, Bilinear4Reference(src, c.rect, c.out.w, c.out.h)))
          << Name(c.src) << " to " << Name(c.out) << " workers " << workers;
    }
    // The quit flag is set before Stop.
    quit = 1;
    pool.Stop();
  }
}

// Lanczos-2 per output pixel, each pass from the formula.
Img LanczosReference(const Img &src, int ow, int oh) {
  // One pass scales a single axis to d and keeps the other axis.
  auto pass = [](const Img &in, int d, bool rows) {
    const int s = rows ? in.w : in.h;
    // e is the scale factor. (d - 1) / (s - 1) lines up the end pixels. A one-pixel source or
    // destination uses d / s so that no zero divisor arises.
    const double e = (s == 1 || d == 1) ? double(d) / s : double(d - 1) / (s - 1);
    Img out(rows ? d : in.w, rows ? in.h : d);
    // The kernel is Lanczos with a window of 2, zero from |t| = 2 on.
    auto lz = [](double t) {
      auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); };
      return std::fabs(t) < 2 ? sinc(t) * sinc(t / 2) : 0.0;
    };
    for (int line = 0; line < (rows ? in.h : in.w); ++line)
      for (int p = 0; p < d; ++p) {
        const double c = p / e;
        long long acc[4] = {0, 0, 0, 0}, total = 0;
        for (long long j = static_cast<long long>(std::floor(c - 2 / e));
             j <= static_cast<long long>(std::ceil(c + 2 / e)); ++j) {
          // The weight is scaled by 65536 * e, so a downscale widens the kernel and lowers each
          // weight.
          const long long w = static_cast<long long>(65536 * e * lz(e * (c - double(j))));
          long long m = j;
          // Taps outside the source are reflected about the edge pixel: -1 becomes 1 and s becomes
          // s - 1. The loop repeats while a reflection is still outside.
          while (m < 0 || m >= s)
            m = m < 0 ? -m : 2LL * s - 1 - m;
          total += w;
          for (int ch = 0; ch < 4; ++ch)
            acc[ch] += w * (rows ? in.C(static_cast<int>(m), line, ch)
                                 : in.C(line, static_cast<int>(m), ch));
        }
        long long norm = 1 + total;
        // A total of -1 would make the normaliser 0.
        if (norm == 0) norm = 1;
        for (int ch = 0; ch < 4; ++ch) {
          const int v = iref::Clamp(acc[ch] / norm);
          if (rows)
            out.Set(p, line, ch, v);
          else
            out.Set(line, p, ch, v);
        }
      }
    return out;
  };
  // Rows are scaled first, and then columns from that result.
  return pass(pass(src, ow, true), oh, false);
}

TEST(Lanczos, MatchesTheReferenceInBothColumns) {
  const Size outs[] = {{3, 2}, {13, 11}, {1, 1}, {100, 50}, {5, 1}, {64, 33}};
  for (Size s : kSizes) {
    const Img src = iref::Random(s.w, s.h, 61);
    for (Size o : outs) {
      const Img want = LanczosReference(src, o.w, o.h);
      for (int simd = 0; simd < 2; ++simd) {
        Img got(o.w, o.h);
        ScaleLanczos(ImageView{const_cast<u8 *>(src.b.data()), src.w, src.h}, got.View(),
                     simd != 0);
        EXPECT_TRUE(SameImage(got, want)) << Name(s) << " to " << Name(o) << " simd " << simd;
      }
    }
  }
}

TEST(Lanczos, TheNormaliserCountsOneMore) {
  // At the same size every weight but the centre's is 0 and that one is 2^16: each pass gives
  // 255 * S / (1 + S), which truncates to 254, and the second pass takes 254 to 253.
  Img white(9, 9);
  std::fill(white.b.begin(), white.b.end(), 255);
  Img got(9, 9);
  ScaleLanczos(white.View(), got.View(), false);
  // Centre red of 255 becomes 254 after the row pass and 253 after the column pass.
  EXPECT_EQ(got.C(4, 4, 0), 253);
}

// -- rotations
// -------------------------------------------------------------------------------------

Img RotateReference(const Img &in, long long degrees, int form, std::uint32_t fill) {
  const int w = in.w, h = in.h;
  Img out(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out.SetP(x, y, fill);
  // Angles are reduced to 0..359: -90 becomes 270, 753 becomes 33 and -3600 becomes 0.
  const long long a = ((degrees % 360) + 360) % 360;
  // Angle 0 returns the input itself, so the fill does not apply.
  if (a == 0) return in;
  // A half turn is an exact flip with no fixed-point error.
  if (a == 180) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        out.SetP(x, y, in.P(w - 1 - x, h - 1 - y));
    return out;
  }
  const double t = a * (3.1415926535 / 180);
  // cos and sin are held at 16.16 fixed point.
  const long long C = static_cast<long long>(65536 * std::cos(t));
  const long long S = static_cast<long long>(65536 * std::sin(t));
  const long long cx = w / 2, cy = h / 2;
  // Each output pixel maps back to a source position by rotating about the centre (w / 2, h / 2).
  auto src_pos = [&](long long x, long long y, long long *sx, long long *sy) {
    *sx = cx * 65536 + (x - cx) * C - (y - cy) * S;
    *sy = cy * 65536 + (x - cx) * S + (y - cy) * C;
  };
  auto at = [&](long long sx, long long sy) {
    return in.P(static_cast<int>(std::clamp<long long>(sx >> 16, 0, w - 1)),
                static_cast<int>(std::clamp<long long>(sy >> 16, 0, h - 1)));
  };
  // Each byte channel is interpolated on its own. f is in 1/256.
  auto lerp = [](std::uint32_t p, std::uint32_t q, int f) {
    std::uint32_t r = 0;
    for (int c = 0; c < 32; c += 8) {
      const int a0 = (p >> c) & 255, a1 = (q >> c) & 255;
      r |= static_cast<std::uint32_t>(a0 + (((a1 - a0) * f) >> 8)) << c;
    }
    return r;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      long long sx, sy;
      src_pos(x, y, &sx, &sy);
      // Whether a pixel is inside is decided by the integer part of the source position alone.
      const bool inside = (sx >> 16) >= 0 && (sx >> 16) < w && (sy >> 16) >= 0 && (sy >> 16) < h;
      if (!inside) {
        // Form 2 leaves pixels outside the image at the fill, and the other forms write 0.
        if (form != 2) out.SetP(x, y, 0);
        continue;
      }
      // Forms 1 and 2 take the nearest pixel. Form 3 blends with the source positions of the
      // right, lower and diagonal output neighbours.
      if (form != 3) {
        out.SetP(x, y, at(sx, sy));
        continue;
      }
      long long nx, ny, dx, dy, ex, ey;
      src_pos(x + 1, y, &nx, &ny);
      src_pos(x, y + 1, &dx, &dy);
      src_pos(x + 1, y + 1, &ex, &ey);
      // The fraction is bits 8..15 of the 16.16 position.
      const int fx = static_cast<int>((sx >> 8) & 255), fy = static_cast<int>((sy >> 8) & 255);
      out.SetP(x, y, lerp(lerp(at(sx, sy), at(nx, ny), fx), lerp(at(dx, dy), at(ex, ey), fx), fy));
    }
  return out;
}

TEST(Rotate, MatchesTheReferenceInEveryFormAndColumn) {
  const long long angles[] = {0, 90, 180, 270, 45, 30, 359, 1, -90, 753, -3600};
  // The mark is preset in got, so any pixel the engine leaves alone in form 2 must match the
  // reference's fill.
  const std::uint32_t mark = 0x5A5A5A5Au;
  for (Size s : kSizes) {
    const Img in = iref::Random(s.w, s.h, 67);
    for (long long a : angles)
      for (int form = 1; form <= 3; ++form) {
        const Img want = RotateReference(in, a, form, mark);
        for (int simd = 0; simd < 2; ++simd) {
          Img got(s.w, s.h);
          for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
              got.SetP(x, y, mark);
          Rotate(in.View(), got.View(), a, form, simd != 0);
          EXPECT_TRUE(SameImage(got, want))
              << Name(s) << " angle " << a << " form " << form << " simd " << simd;
        }
      }
  }
}

TEST(Rotate, QuarterTurnsAreExactAndNegativeAnglesWrap) {
  const Img in = iref::Random(9, 6, 71);
  Img got(9, 6), wrapped(9, 6);
  Rotate(in.View(), got.View(), 90, 1, false);
  // -270 wraps to the same quarter turn as 90.
  Rotate(in.View(), wrapped.View(), -270, 1, false);
  EXPECT_TRUE(SameImage(wrapped, got));
  // The centre of 9 x 6 is (9 / 2, 6 / 2).
  const int cx = 4, cy = 3;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) {
      // Output offset (dx, dy) takes the source at (-dy, dx).
      const int sx = cx - (y - cy), sy = cy + (x - cx);
      const bool inside = sx >= 0 && sx < 9 && sy >= 0 && sy < 6;
      // Pixels whose source falls outside the image are 0 in form 1.
      EXPECT_EQ(got.P(x, y), inside ? in.P(sx, sy) : 0u) << x << "," << y;
    }
}

} // namespace
} // namespace zn::test

/*
 * Tests output sizing, the scalers and window sizing. ComputeOutputSize is run against a table of
 * game sizes and modes on a 1920x1080 screen, with CentreOffset giving the bar offsets. Reference
 * restates the bilinear formula per pixel, and each bilinear variant must match it byte for byte:
 * scalar rows, SSE2 rows, and BilinearScale on a worker pool with either flag. NearestScale on
 * three workers must copy every row once. Each test that starts a pool sets quit to 1 before it
 * calls Stop.
 */
#include "base/worker_pool.h"
#include "display/output_size.h"
#include "display/scaler.h"
#include "display/window_modes.h"

#include <atomic>
#include <gtest/gtest.h>
#include <random>

namespace zn {
namespace {

// The offsets are consistent with half the spare screen. For example, 800x600 in mode 1 becomes
// 1440x1080, so cx = (1920 - 1440) / 2 = 240. In mode 2 it becomes 1920x1440, so cy = (1080 -
// 1440) / 2 = -180, which centres an image taller than the screen.
TEST(OutputSize, ScalingModesOnAFullHdScreen) {
  struct Case {
    int gw, gh, mode;
    bool maximized;
    int w, h, aspect, cx, cy;
  } cases[] = {
      {800, 600, 1, false, 1440, 1080, 2, 240, 0},   {800, 600, 2, false, 1920, 1440, 1, 0, -180},
      {800, 600, 3, false, 1920, 1080, 3, 0, 0},     {800, 600, 0, false, 800, 600, 0, 560, 240},
      {2560, 1600, 0, false, 960, 540, 0, 480, 270}, // larger than the screen: half of it
      {800, 600, 0, true, 1440, 1080, 2, 240, 0},    // a maximized window fits like mode 1
      {1920, 600, 1, false, 1920, 600, 1, 0, 240},   // a wide game gets bars above and below
  };
  for (const auto &c : cases) {
    OutputSize o = ComputeOutputSize(c.gw, c.gh, 1920, 1080, c.mode, c.maximized, 1920, 1080);
    EXPECT_EQ(o.width, c.w) << c.gw << "x" << c.gh << " mode " << c.mode;
    EXPECT_EQ(o.height, c.h) << c.gw << "x" << c.gh << " mode " << c.mode;
    EXPECT_EQ(o.aspect_code, c.aspect) << c.gw << "x" << c.gh << " mode " << c.mode;
    EXPECT_EQ(CentreOffset(1920, o.width), c.cx);
    EXPECT_EQ(CentreOffset(1080, o.height), c.cy);
  }
}

// Only non-negative results are required for a 0x0 game, not particular values.
TEST(OutputSize, ZeroSizesDoNotDivideByZero) {
  OutputSize o = ComputeOutputSize(0, 0, 1920, 1080, 1, false, 1920, 1080);
  EXPECT_GE(o.width, 0);
  EXPECT_GE(o.height, 0);
}

// Values are pushed away from the midpoint 128 by a factor of 1.25 and clamped. For 96, 128 - 32 ×
// 1.25 = 88. For 20, 128 - 108 × 1.25 = -7, which is clamped to 0.
TEST(Scaler, SharpeningCurve) {
  EXPECT_EQ(SharpenFraction(0), 0);
  EXPECT_EQ(SharpenFraction(128), 128);
  EXPECT_EQ(SharpenFraction(255), 255);
  EXPECT_EQ(SharpenFraction(160), 168); // 32 × 1.25 = 40
  EXPECT_EQ(SharpenFraction(96), 88);
  EXPECT_EQ(SharpenFraction(20), 0);
}

// The formula, written out per pixel without tables.
std::vector<std::uint8_t> Reference(const std::vector<std::uint8_t> &src, int sw, int sh, int dw,
                                    int dh) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh * 4);
  for (int y = 0; y < dh; ++y) {
    // py is the source row in 8.8 fixed point, mapping the first and last destination rows onto
    // the first and last source rows. For sh 6, dh 9 and y 4: 4 × 5 × 256 / 8 = 640, which gives
    // row 2 with fraction 128. If dh is 1, py is 0, so nothing is divided by zero.
    std::int64_t py = dh > 1 ? static_cast<std::int64_t>(y) * (sh - 1) * 256 / (dh - 1) : 0;
    // sy1 is clamped so the last row blends with itself instead of reading past the image.
    int sy = static_cast<int>(py >> 8), sy1 = std::min(sy + 1, sh - 1);
    unsigned fy = SharpenFraction(static_cast<int>(py & 255));
    for (int x = 0; x < dw; ++x) {
      std::int64_t px = dw > 1 ? static_cast<std::int64_t>(x) * (sw - 1) * 256 / (dw - 1) : 0;
      int sx = static_cast<int>(px >> 8), sx1 = std::min(sx + 1, sw - 1);
      unsigned fx = SharpenFraction(static_cast<int>(px & 255));
      for (int c = 0; c < 4; ++c) {
        auto p = [&](int xx, int yy) {
          return static_cast<unsigned>(src[(static_cast<std::size_t>(yy) * sw + xx) * 4 + c]);
        };
        // The two weights always sum to 256, so the shift by 8 keeps each result within a byte.
        unsigned top = ((256 - fx) * p(sx, sy) + fx * p(sx1, sy)) >> 8;
        unsigned bot = ((256 - fx) * p(sx, sy1) + fx * p(sx1, sy1)) >> 8;
        out[(static_cast<std::size_t>(y) * dw + x) * 4 + c] =
            static_cast<std::uint8_t>(((256 - fy) * top + fy * bot) >> 8);
      }
    }
  }
  return out;
}

TEST(Scaler, AllBilinearVariantsMatchTheFormula) {
  // A fixed seed makes a failing size show the same pixels on every run.
  std::mt19937 rng(11);
  std::atomic<std::uint8_t> quit{0};
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(3, &quit));
  // The sizes cover a 1x1 destination, a 1x1 source, upscaling, downscaling, equal sizes and
  // extreme aspect ratios.
  const int sizes[][4] = {{8, 6, 13, 9},    {5, 5, 1, 1},     {1, 1, 7, 3},      {33, 17, 64, 48},
                          {64, 48, 33, 17}, {3, 200, 640, 5}, {100, 80, 100, 80}};
  for (const auto &s : sizes) {
    int sw = s[0], sh = s[1], dw = s[2], dh = s[3];
    std::vector<std::uint8_t> src(static_cast<std::size_t>(sw) * sh * 4);
    for (auto &b : src)
      b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> want = Reference(src, sw, sh, dw, dh);
    ScaleTables tables;
    BuildScaleTables(dw, dh, sw, sh, &tables);
    for (int variant = 0; variant < 4; ++variant) {
      // Each run starts from 0xCD filler, so a byte a variant never writes shows up as a mismatch.
      std::vector<std::uint8_t> got(want.size(), 0xCD);
      ScaleJob job{got.data(), dw, dh, dw * 4, src.data(), sw, sh, sw * 4, &tables};
      switch (variant) {
      case 0:
        BilinearRowsScalar(job, 0, dh);
        break;
      case 1:
        BilinearRowsSse2(job, 0, dh);
        break;
      case 2:
        BilinearScale(job, &pool, true);
        break;
      case 3:
        BilinearScale(job, &pool, false);
        break;
      }
      EXPECT_EQ(got, want) << sw << "x" << sh << " -> " << dw << "x" << dh << " variant "
                           << variant;
    }
  }
  quit = 1;
  pool.Stop();
}

TEST(Scaler, ThreadedBandsCoverEveryRowOnce) {
  // 3 workers over 10 rows: a row left out stays 0, a row drawn from the wrong place shows
  // another row's value.
  std::atomic<std::uint8_t> quit{0};
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(3, &quit));
  std::vector<std::uint8_t> src(4 * 4 * 10), dst(4 * 4 * 10);
  for (std::size_t i = 0; i < src.size(); ++i)
    src[i] = static_cast<std::uint8_t>(1 + i / 16);
  ScaleTables tables;
  // Equal source and destination sizes mean the nearest scaler must reproduce the source exactly.
  BuildScaleTables(4, 10, 4, 10, &tables);
  ScaleJob job{dst.data(), 4, 10, 16, src.data(), 4, 10, 16, &tables};
  NearestScale(job, &pool);
  EXPECT_EQ(dst, src);
  quit = 1;
  pool.Stop();
}

} // namespace
} // namespace zn

namespace zn {
namespace {

// The game is 800x600 (4:3). In the corner case with 1000x900, the height 900 implies a width of
// 1200, which is larger than 1000, so the width grows to 1200.
TEST(WindowSizing, DraggedFramesKeepTheGameAspect) {
  struct Case {
    int prev_w, prev_h, new_w, new_h, want_w, want_h;
  } cases[] = {
      {800, 600, 1000, 600, 1000, 750}, // right edge: the height follows
      {800, 600, 800, 450, 600, 450},   // bottom edge: the width follows
      {800, 600, 1000, 900, 1200, 900}, // corner: the width implied by the height is larger
      {800, 600, 1200, 650, 1200, 900}, // corner: the height follows the dragged width
      {800, 600, 800, 600, 800, 600},
  };
  for (const auto &c : cases) {
    int w = c.new_w, h = c.new_h;
    // SizingFit compares the new frame with the previous one to pick which side leads, then
    // FitToAspect applies the aspect ratio and the screen limit.
    SizingFit(800, 600, c.prev_w, c.prev_h, &w, &h);
    FitToAspect(800, 600, 1920, 1080, &w, &h);
    EXPECT_EQ(w, c.want_w) << c.new_w << "x" << c.new_h;
    EXPECT_EQ(h, c.want_h) << c.new_w << "x" << c.new_h;
  }
  // Larger than the screen: limited to it at the game's aspect.
  int w = 3000, h = 2250;
  // The height is capped at 1080, and the width follows: 1080 × 4 / 3 = 1440.
  FitToAspect(800, 600, 1920, 1080, &w, &h);
  EXPECT_EQ(w, 1440);
  EXPECT_EQ(h, 1080);
}

} // namespace
} // namespace zn

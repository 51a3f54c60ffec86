// LAYEROP image operations on layers: where each result goes and what changes with it, the
// refused values, the combinations and crop to alpha, and the scaled copies across worker
// counts and kernel columns.
#include "graphics/image_ops.h"
#include "layer_fixture.h"

#include <functional>

namespace zn::test {
namespace {

// A 7 x 5 picture of seeded random bytes; no alpha is 0, since loading neutralises the colour of
// fully transparent pixels.
std::uint32_t Noise(int x, int y) {
  // Three xorshift steps over a seed built from x and y; the value depends only on (x, y), so
  // Region can rebuild any pixel later.
  std::uint32_t s = static_cast<std::uint32_t>(x * 7919 + y * 104729 + 13);
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  // Setting bit 24 makes the alpha byte odd, so it is never 0.
  return s | 0x01000000u;
}

class ImageOpTest : public LayerCommandTest {
protected:
  void SetUp() override {
    LayerCommandTest::SetUp();
    Picture("noise.png", 7, 5, Noise);
    Reset();
  }
  void Reset(int use_alpha = 1) {
    // Command 3 runs on d and s, then s is loaded again from noise.png; use_alpha is set directly
    // afterwards, so cases can pick either flag.
    Run({Cmd(3, {Txt(0, "d"), N(1, 1)}), Cmd(3, {Txt(0, "s"), N(1, 1)}),
         Layer_({Txt(0, "s"), N(1, 1), Txt(46, "noise.png")})});
    ASSERT_FALSE(Quit());
    Src()->use_alpha = static_cast<std::uint8_t>(use_alpha);
  }
  In Op(std::vector<A> args) {
    // Every operation acts on layer s, number 1, named by the two arguments put first.
    args.insert(args.begin(), {Txt(0, "s"), N(4, 1)});
    return Cmd(2, std::move(args));
  }
  // An argument carrying a constant integer expression.
  static A V(std::uint8_t id, std::int64_t v) { return Ex(id, Code().Int(v)); }
  static A ToD() { return Txt(1, "d"); }
  static A ToDNo() { return N(5, 1); }
  Layer *Src() { return At("W0/s.1"); }
  Layer *Dst() { return At("W0/d.1"); }
  // The pixels of a layer as an image.
  static std::vector<std::uint8_t> Bytes(const Layer *l) {
    // Copies width * height * 4 bytes of the layer's source pixels.
    return std::vector<std::uint8_t>(
        l->source_pixels, l->source_pixels + 4 * static_cast<std::size_t>(l->width) * l->height);
  }
  // The source picture's region as its own image.
  static std::vector<std::uint8_t> Region(int x0, int y0, int x1, int y1) {
    // Corners are inclusive: Region(0, 0, 6, 4) is the whole 7 x 5 picture, in the byte order
    // Picture writes it.
    std::vector<std::uint8_t> out;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const std::uint32_t v = Noise(x, y);
        const auto *b = reinterpret_cast<const std::uint8_t *>(&v);
        out.insert(out.end(), b, b + 4);
      }
    return out;
  }
};

TEST_F(ImageOpTest, RegionResultsGoWhereTheRulesSay) {
  struct Case {
    std::string what;
    std::vector<A> args;
    bool into_d;
    int w, h, use_alpha;
    // The expected image from the region (x0, y0)-(x1, y1) of the picture.
    std::function<std::vector<std::uint8_t>()> want;
  } cases[] = {
      {"box blur of a region into a destination",
       {ToD(), ToDNo(), N(50, 1), V(9, 2), N(12, 1), N(13, 1), N(14, 5), N(15, 3)},
       true,
       5,
       3,
       1,
       [] {
         // Arguments 12 to 15 are the left, top, right and bottom edges, inclusive: 1, 1, 5, 3
         // gives a 5 x 3 region blurred with radius 2.
         std::vector<std::uint8_t> in = Region(1, 1, 5, 3), mid(in.size()), out(in.size());
         BoxBlurRows({in.data(), 5, 3}, {mid.data(), 5, 3}, 2, BlurChannels::kAll, false);
         BoxBlurColumns({mid.data(), 5, 3}, {out.data(), 5, 3}, 2, BlurChannels::kAll, false);
         return out;
       }},
      {"negative of a region in place",
       {N(57, 1), V(9, 1), N(12, 2), N(15, 1)},
       false,
       5,
       2,
       1,
       [] {
         // Only left 2 and bottom 1 are given: the right edge falls back to column 6 and the top
         // to row 0, a 5 x 2 region whose 10 pixels the map handles as one row.
         std::vector<std::uint8_t> in = Region(2, 0, 6, 1), out(in.size());
         MapPixels(PixelMap::kNegative, in.data(), out.data(), 10, 1);
         return out;
       }},
      {"waves keep the region's position for their angles",
       {ToD(), ToDNo(), N(56, 1), V(9, 3), V(10, 45), N(12, 2), N(13, 1)},
       true,
       5,
       4,
       1,
       [] {
         // Left 2 and top 1 alone span columns 2..6 and rows 1..4; Waves gets (2, 1) so its angles
         // follow the region's place in the picture.
         std::vector<std::uint8_t> in = Region(2, 1, 6, 4), out(in.size());
         Waves({in.data(), 5, 4}, {out.data(), 5, 4}, WaveKind::kBoth, 3, 45, 2, 1);
         return out;
       }},
      {"threshold into a destination copies the whole image first",
       {ToD(), ToDNo(), N(43, 1), V(9, 100), N(12, 1), N(14, 2)},
       true,
       7,
       5,
       1,
       [] {
         // The result keeps the full 7 x 5 size: only columns 1 and 2 of each row are thresholded,
         // the rest stays as copied.
         std::vector<std::uint8_t> all = Region(0, 0, 6, 4);
         for (int y = 0; y < 5; ++y)
           MapPixels(PixelMap::kThreshold, &all[4 * (y * 7 + 1)], &all[4 * (y * 7 + 1)], 2, 100);
         return all;
       }},
      {"alpha ramp in place over its rows",
       {N(61, 1), V(9, 1), V(10, 4), N(13, 2), N(15, 3)},
       false,
       7,
       5,
       1,
       [] {
         // Rows 2 and 3 of the full picture get the ramp, with values 1 and 4; the other rows stay
         // as they were.
         std::vector<std::uint8_t> all = Region(0, 0, 6, 4);
         AlphaRamp({all.data(), 7, 5}, 2, 3, 1, 4);
         return all;
       }},
  };
  for (const Case &c : cases) {
    Reset();
    Run({Op(c.args)});
    ASSERT_FALSE(Quit()) << c.what << " error " << LastError();
    const Layer *l = c.into_d ? Dst() : Src();
    ASSERT_EQ(l->width, c.w) << c.what;
    ASSERT_EQ(l->height, c.h) << c.what;
    EXPECT_EQ(Bytes(l), c.want()) << c.what;
    EXPECT_EQ(l->use_alpha, c.use_alpha) << c.what;
    if (c.into_d) {
      // An operation writing into d must leave s exactly as loaded.
      EXPECT_EQ(Bytes(Src()), Region(0, 0, 6, 4)) << c.what << ": source changed";
    }
  }
}

TEST_F(ImageOpTest, BlurFormFollowsTheSourceAlphaFlag) {
  // 47 weighs all four channels with UseAlpha; without it, a box blur of the colours.
  Run({Op({ToD(), ToDNo(), N(47, 1), V(9, 2)})});
  std::vector<std::uint8_t> in = Region(0, 0, 6, 4), temp(in.size()), want(in.size());
  // WeightedBlur over the whole 7 x 5 picture with radius 2, all four channels.
  WeightedBlur({in.data(), 7, 5}, {temp.data(), 7, 5}, {want.data(), 7, 5}, 2, BlurChannels::kAll);
  EXPECT_EQ(Bytes(Dst()), want);
  Reset(0);
  Run({Op({ToD(), ToDNo(), N(47, 1), V(9, 2)})});
  // After Reset(0) the same op is a box blur of the colour channels only, and d inherits use_alpha
  // 0.
  BoxBlurRows({in.data(), 7, 5}, {temp.data(), 7, 5}, 2, BlurChannels::kColours, false);
  BoxBlurColumns({temp.data(), 7, 5}, {want.data(), 7, 5}, 2, BlurChannels::kColours, false);
  EXPECT_EQ(Bytes(Dst()), want);
  EXPECT_EQ(Dst()->use_alpha, 0);
}

TEST_F(ImageOpTest, RefusedValuesAndArguments) {
  struct Case {
    std::string what;
    std::vector<A> args;
    // 101000 for a value out of range; 101281, 101282 and 101284 for an edge the op refuses, one
    // code for each edge.
    std::int32_t error;
  } cases[] = {
      {"bilinear with the value 2", {ToD(), ToDNo(), N(25, 2), N(16, 3), N(17, 3)}, 101000},
      {"lanczos with the value 0", {ToD(), ToDNo(), N(28, 0), N(16, 3), N(17, 3)}, 101000},
      {"rotation form 3", {N(29, 3), V(9, 90)}, 101000},
      {"blur radius 257", {N(48, 1), V(9, 257)}, 101000},
      {"negative with 2", {N(57, 1), V(9, 2)}, 101000},
      {"crop sides 16", {ToD(), ToDNo(), N(40, 1), V(9, 16)}, 101000},
      {"mosaic with a left edge", {N(46, 1), V(9, 2), N(12, 1)}, 101281},
      {"rotation with a top edge", {N(30, 1), V(9, 10), N(13, 1)}, 101282},
      {"scatter with a bottom edge", {N(53, 1), V(9, 4), N(15, 1)}, 101284},
  };
  for (const Case &c : cases) {
    e.core.quit_requested = 0;
    // Clearing the last code stops a stale code from an earlier case matching.
    e.errors.last_code = 0;
    Reset();
    Run({Op(c.args)});
    EXPECT_EQ(LastError(), c.error) << c.what;
    // A refused op leaves the source bytes as loaded.
    EXPECT_EQ(Bytes(Src()), Region(0, 0, 6, 4)) << c.what;
  }
  e.core.quit_requested = 0;
}

TEST_F(ImageOpTest, CropToAlphaBox) {
  // Alpha above 0 only in columns 1..3 of rows 2..3.
  Picture("box.png", 6, 5, [](int x, int y) {
    // Alpha 0x80 inside the box and 0 elsewhere, with the same colour everywhere.
    return (x >= 1 && x <= 3 && y >= 2 && y <= 3 ? 0x80000000u : 0u) | 0x102030u;
  });
  Solid("clear.png", 4, 3, 0x00FFFFFF);
  struct Case {
    std::string what, picture;
    std::int64_t sides, threshold;
    int x0, y0, w, h;
  } cases[] = {
      {"every side", "box.png", 15, 0, 1, 2, 3, 2},
      {"no side", "box.png", 0, 0, 0, 0, 6, 5},
      {"top only", "box.png", 8, 0, 0, 2, 6, 3},
      {"left and bottom", "box.png", 6, 0, 1, 0, 5, 4},
      {"threshold 200 is -56: every pixel counts", "box.png", 15, 200, 0, 0, 6, 5},
      {"threshold 127 still below the box's alpha", "box.png", 15, 127, 1, 2, 3, 2},
      {"threshold 255 is -1", "box.png", 15, 255, 0, 0, 6, 5},
      {"nothing qualifies: nothing is cut", "clear.png", 15, 0, 0, 0, 4, 3},
  };
  for (const Case &c : cases) {
    // Each case runs command 3 on d, loads the picture into layer b and crops b into d with the
    // sides and threshold as expressions.
    Run({Cmd(3, {Txt(0, "d"), N(1, 1)}), Layer_({Txt(0, "b"), N(1, 1), Txt(46, c.picture)}),
         Cmd(2,
             {Txt(0, "b"), N(4, 1), ToD(), ToDNo(), N(40, 1), V(9, c.sides), V(10, c.threshold)})});
    ASSERT_FALSE(Quit()) << c.what;
    const Layer *b = At("W0/b.1");
    ASSERT_EQ(Dst()->width, c.w) << c.what;
    ASSERT_EQ(Dst()->height, c.h) << c.what;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        EXPECT_EQ(Pixel(Dst(), x, y), Pixel(b, x + c.x0, y + c.y0)) << c.what;
  }
}

TEST_F(ImageOpTest, CrossFadeReadsTheSecondLayerOnlyWhereItReaches) {
  Solid("small.png", 2, 2, 0xFF0000FF);
  Solid("big.png", 6, 6, 0xFF00FF00);
  Run({Layer_({Txt(0, "l2"), N(1, 1), Txt(46, "small.png")}),
       Layer_({Txt(0, "l3"), N(1, 1), Txt(46, "big.png")}),
       Op({ToD(), ToDNo(), Txt(2, "l2"), N(6, 1), Txt(3, "l3"), N(7, 1), N(36, 1), V(9, 255),
           N(12, 1), N(13, 1)})});
  ASSERT_FALSE(Quit()) << LastError();
  const Layer *l3 = At("W0/l3.1");
  EXPECT_EQ(l3->use_alpha, 1);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      // 255 gives the second layer exactly where it covers the source's place.
      const bool covered = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      EXPECT_EQ(Pixel(l3, x, y), covered ? 0xFF0000FFu : 0xFF00FF00u) << x << "," << y;
    }
}

TEST_F(ImageOpTest, MasksAndUnion) {
  // The destination starts as a copy of the source; masks at offsets 0 and 1.
  struct Case {
    int op, x;
    std::function<std::uint32_t(int, int)> want;
  } cases[] = {
      {38, 0, [](int, int) { return 0u; }},
      {39, 0, Noise},
      {38, 1,
       [](int x, int y) {
         // Column 0 lies left of the source placed at offset 1, so it keeps the copy.
         if (x == 0) return Noise(x, y);
         // Each d pixel now meets source pixel x - 1: op 38 gives 0 where the two match and the
         // source pixel where they differ.
         return Noise(x - 1, y) == Noise(x, y) ? 0u : Noise(x - 1, y);
       }},
      {39, 1,
       [](int x, int y) {
         if (x == 0) return Noise(x, y);
         // Op 39 keeps the pixel where both match and gives 0 elsewhere.
         return Noise(x - 1, y) == Noise(x, y) ? Noise(x, y) : 0u;
       }},
  };
  for (const Case &c : cases) {
    Reset(0);
    // Op 66 first makes d a copy of s, so at offset 0 every pixel matches: 38 clears them all, 39
    // keeps them all.
    Run({Op({ToD(), ToDNo(), N(66, 1)}), Op({ToD(), ToDNo(), N(c.op, 1), N(12, c.x)})});
    ASSERT_FALSE(Quit());
    // The result uses alpha even though the source was reset without it.
    EXPECT_EQ(Dst()->use_alpha, 1);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x)
        EXPECT_EQ(Pixel(Dst(), x, y), c.want(x, y)) << c.op << " at " << x << "," << y;
  }
  // A source of opacity 0 leaves the union alone.
  Reset(0);
  Run({Op({ToD(), ToDNo(), N(66, 1)}), Layer_({Txt(0, "s"), N(1, 1), N(3, 0)}),
       Op({ToD(), ToDNo(), N(34, 1), N(12, 3)})});
  // d keeps both its alpha flag and the copied bytes.
  EXPECT_EQ(Dst()->use_alpha, 0);
  EXPECT_EQ(Bytes(Dst()), Region(0, 0, 6, 4));
}

TEST_F(ImageOpTest, RotationTargets) {
  // Form 2 into a new buffer: uncovered pixels are 0. Into a destination of the same size:
  // they keep the destination's pixels.
  Run({Op({N(29, 2), V(9, 90)})});
  // want starts zeroed, matching a new buffer's uncovered pixels.
  std::vector<std::uint8_t> in = Region(0, 0, 6, 4), want(in.size(), 0);
  Rotate({in.data(), 7, 5}, {want.data(), 7, 5}, 90, 2, false);
  EXPECT_EQ(Bytes(Src()), want);
  // Form 2 keeps the 7 x 5 size.
  EXPECT_EQ(Src()->width, 7);
  EXPECT_EQ(Src()->use_alpha, 1);

  Reset(0);
  // Op 60 on d fills it with 0x11223344 before the rotation writes into it.
  Run({Op({ToD(), ToDNo(), N(66, 1)}), Cmd(2, {Txt(0, "d"), N(4, 1), N(60, 1), V(9, 0x11223344)}),
       Op({ToD(), ToDNo(), N(29, 2), V(9, 90)})});
  std::vector<std::uint8_t> kept(in.size());
  // Builds that same filled image for Rotate to draw over.
  for (std::size_t i = 0; i < kept.size(); i += 4) {
    const std::uint32_t v = 0x11223344u;
    std::memcpy(&kept[i], &v, 4);
  }
  Rotate({in.data(), 7, 5}, {kept.data(), 7, 5}, 90, 2, false);
  EXPECT_EQ(Bytes(Dst()), kept);

  // A full turn copies and keeps the alpha flag.
  Reset(0);
  // Op 30 turning 360 degrees into d.
  Run({Op({ToD(), ToDNo(), N(30, 1), V(9, 360)})});
  EXPECT_EQ(Bytes(Dst()), in);
  EXPECT_EQ(Dst()->use_alpha, 0);
}

// The presenter scaler's output for a rectangle in hundredths, per pixel.
std::vector<std::uint8_t> PresenterBilinear(const std::vector<std::uint8_t> &src, int sw, int sh,
                                            std::int64_t fx0, std::int64_t fy0, std::int64_t fx1,
                                            std::int64_t fy1, int w, int h) {
  // Maps output index k of n to a 24.8 fixed position from lo to hi hundredths of a source pixel;
  // lo 150 at k 0 gives 150 * 256 / 100 = 384, pixel 1 with fraction 128.
  auto pos = [](int k, int n, std::int64_t lo, std::int64_t hi) {
    return n > 1 ? (lo * (n - 1) + k * (hi - lo)) * 256 / (100 * (n - 1)) : lo * 256 / 100;
  };
  // Stretches the fraction 1.25 times around 128: 153 becomes 159, 0 clamps to 0 and 255 to 255.
  auto sharpen = [](int f) { return std::clamp(static_cast<int>((f - 128) * 1.25 + 128), 0, 255); };
  std::vector<std::uint8_t> out(4 * static_cast<std::size_t>(w) * h, 0);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const std::int64_t px = pos(i, w, fx0, fx1), py = pos(j, h, fy0, fy1);
      const int x0 = static_cast<int>(px >> 8), y0 = static_cast<int>(py >> 8);
      // Positions whose whole part lies outside the source leave the output pixel 0.
      if (x0 < 0 || x0 >= sw || y0 < 0 || y0 >= sh) continue;
      // Neighbours stop at the last column and row, so the right and bottom edges repeat.
      const int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
      const int fx = sharpen(static_cast<int>(px & 255)), fy = sharpen(static_cast<int>(py & 255));
      for (int c = 0; c < 4; ++c) {
        auto at = [&](int x, int y) { return src[4 * (static_cast<std::size_t>(y) * sw + x) + c]; };
        // Blends the top and bottom rows across x, then those two across y, each step shifted down
        // by 8.
        const int top = ((256 - fx) * at(x0, y0) + fx * at(x1, y0)) >> 8;
        const int bottom = ((256 - fx) * at(x0, y1) + fx * at(x1, y1)) >> 8;
        out[4 * (static_cast<std::size_t>(j) * w + i) + c] =
            static_cast<std::uint8_t>(((256 - fy) * top + fy * bottom) >> 8);
      }
    }
  return out;
}

TEST_F(ImageOpTest, ScaledCopiesAgreeAcrossWorkersAndColumns) {
  const std::vector<std::uint8_t> src = Region(0, 0, 6, 4);
  struct Case {
    std::string what;
    std::vector<A> args;
    int w, h;
    std::function<std::vector<std::uint8_t>()> want;
  } cases[] = {
      {"bilinear over a rectangle in hundredths",
       {N(25, 1), N(18, 150), N(19, 50), N(20, 450), N(21, 390), N(16, 9), N(17, 6)},
       9,
       6,
       [&] { return PresenterBilinear(src, 7, 5, 150, 50, 450, 390, 9, 6); }},
      {"bilinear of the whole image",
       {N(25, 1), N(16, 11), N(17, 3)},
       11,
       3,
       [&] { return PresenterBilinear(src, 7, 5, 0, 0, 600, 400, 11, 3); }},
      {"bicubic of a region",
       {N(26, 1), N(12, 1), N(13, 1), N(14, 5), N(15, 3), N(16, 9), N(17, 5)},
       9,
       5,
       [&] {
         std::vector<std::uint8_t> out(4 * 9 * 5);
         ScaleBicubic({const_cast<std::uint8_t *>(src.data()), 7, 5}, {1, 1, 5, 3},
                      {out.data(), 9, 5});
         return out;
       }},
      {"four samples of a region",
       {N(27, 1), N(12, 2), N(14, 6), N(16, 4), N(17, 7)},
       4,
       7,
       [&] {
         std::vector<std::uint8_t> out(4 * 4 * 7);
         Bilinear4Rows({const_cast<std::uint8_t *>(src.data()), 7, 5}, {2, 0, 6, 4},
                       {out.data(), 4, 7}, 0, 7);
         return out;
       }},
      {"lanczos ignores the region",
       {N(28, 1), N(12, 2), N(16, 10), N(17, 3)},
       10,
       3,
       [&] {
         std::vector<std::uint8_t> out(4 * 10 * 3);
         ScaleLanczos({const_cast<std::uint8_t *>(src.data()), 7, 5}, {out.data(), 10, 3}, false);
         return out;
       }},
  };
  const char *columns[] = {"plain", "sse2"};
  for (const Case &c : cases) {
    // The reference is computed once and every worker count from 0 to 4 with both kernel columns
    // must match it.
    const std::vector<std::uint8_t> want = c.want();
    for (int workers = 0; workers <= 4; ++workers)
      for (const char *column : columns) {
        ASSERT_TRUE(SetKernelOverride(e, column));
        if (workers) {
          // With 0 workers no pool is started.
          ASSERT_TRUE(e.workers.Start(workers, &e.core.quit_requested));
        }
        std::vector<A> args = c.args;
        // Every case writes into d, which command 3 handles before each run.
        args.insert(args.begin(), {ToD(), ToDNo()});
        Run({Cmd(3, {Txt(0, "d"), N(1, 1)}), Op(args)});
        if (workers) {
          // Stop runs while the flag given at Start is raised, then the flag is cleared so the
          // Quit() check below reflects the operation alone.
          e.core.quit_requested = 1;
          e.workers.Stop();
          e.core.quit_requested = 0;
        }
        ASSERT_FALSE(Quit()) << c.what << " error " << LastError();
        ASSERT_EQ(Dst()->width, c.w) << c.what;
        EXPECT_EQ(Bytes(Dst()), want) << c.what << " workers " << workers << " " << column;
      }
  }
}

TEST_F(ImageOpTest, ScatterDrawsFromTheEngineGenerator) {
  // Seeds the engine generator that the scatter op draws from.
  e.graphics.random_state = 99;
  Run({Op({ToD(), ToDNo(), N(53, 1), V(9, 6)})});
  const std::vector<std::uint8_t> first = Bytes(Dst());
  const std::uint32_t after = e.graphics.random_state;
  // The op advanced the generator and changed the picture.
  EXPECT_NE(after, 99u);
  EXPECT_NE(first, Region(0, 0, 6, 4));
  e.graphics.random_state = 99;
  Run({Op({ToD(), ToDNo(), N(53, 1), V(9, 6)})});
  // The same seed gives the same picture and the same final state.
  EXPECT_EQ(Bytes(Dst()), first);
  EXPECT_EQ(e.graphics.random_state, after);
  Run({Op({ToD(), ToDNo(), N(53, 1), V(9, 1)})});
  // Value 1, run without reseeding, leaves the picture as loaded.
  EXPECT_EQ(Bytes(Dst()), Region(0, 0, 6, 4));
}

} // namespace
} // namespace zn::test

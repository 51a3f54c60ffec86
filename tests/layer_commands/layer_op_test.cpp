// LAYEROP: argument handling, the checks and errors, and the operations of this build (copies,
// exchanges, fills, flips, canvas resize, nearest scaled copy).
#include "layer_fixture.h"

#include <functional>

namespace zn::test {
namespace {

// Source picture: 4 x 3, every pixel distinct and opaque.
std::uint32_t P(int x, int y) {
  // Red holds x, green holds y and blue is 0x40, so each of the 12 pixels differs; for example
  // P(3, 2) = 0xFF030240.
  return 0xFF000040u | static_cast<std::uint32_t>(x) << 16 | static_cast<std::uint32_t>(y) << 8;
}

// Tests LAYEROP with source s.1 (src.png), a second layer o.2 (other.png) and destination d.1,
// which is removed before each case by Reset().
class LayerOpTest : public LayerCommandTest {
protected:
  void SetUp() override {
    LayerCommandTest::SetUp();
    Picture("src.png", 4, 3, P);
    // A 2 x 2 opaque blue picture, given as 0xAARRGGBB.
    Solid("other.png", 2, 2, 0xFF0000FF);
    Reset();
  }
  // The source and the other layer as they start; no destination.
  void Reset() {
    // s.1 gets opacity 100 (argument 3), x 7 (argument 4) and tag1 3 (argument 56), so attribute
    // copies can be told apart from defaults; o.2 gets x 20.
    Run({Cmd(3, {Txt(0, "d"), N(1, 1)}),
         Layer_({Txt(0, "s"), N(1, 1), Txt(46, "src.png"), N(3, 100), N(4, 7), N(56, 3)}),
         Layer_({Txt(0, "o"), N(1, 2), Txt(46, "other.png"), N(4, 20)})});
    ASSERT_FALSE(Quit());
    // use_alpha is cleared so each case can check whether its operation set the flag to 1.
    At("W0/s.1")->use_alpha = 0;
  }
  In Op(std::vector<A> args) {
    // The source "s" with number 1 (LAYEROP arguments 0 and 4) is put first in every call.
    args.insert(args.begin(), {Txt(0, "s"), N(4, 1)});
    return Cmd(2, std::move(args));
  }
  static A V(std::uint8_t id, std::int64_t v) { return Ex(id, Code().Int(v)); }
  Layer *Src() { return At("W0/s.1"); }
  Layer *Dst() { return At("W0/d.1"); }
  // Every pixel of `l` against `want`.
  static void ExpectImage(const Layer *l, int w, int h,
                          const std::function<std::uint32_t(int, int)> &want,
                          const std::string &what) {
    ASSERT_NE(l, nullptr) << what;
    ASSERT_EQ(l->width, w) << what;
    ASSERT_EQ(l->height, h) << what;
    // The picture's image_width must equal its width too, not only the layer size.
    EXPECT_EQ(l->image_width, w) << what;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        EXPECT_EQ(Pixel(l, x, y), want(x, y)) << what << " at " << x << "," << y;
    }
  }
};

TEST_F(LayerOpTest, RegionOperations) {
  const A to_d[] = {Txt(1, "d"), N(5, 1)};
  // Regions are inclusive and clamped. Taking x0 = 1 (12), x1 = 2 (14) and y1 = 1 (15), with y0
  // (13) left at its default of 0, gives 2 x 2. With x0 = -5 and x1 = 99 the columns clamp to
  // 0..3, and y0 = 1 gives 4 x 2. Canvas margins 2, 1, 1, 0 grow 4 x 3 to 7 x 4, filling with
  // 0x00808080; margins -1, 0, -2, -1 cut it to 1 x 2. A width of 150 hundredths gives 1 pixel and
  // a height of 300 gives 3.
  struct Case {
    std::string what;
    std::vector<A> args;
    bool into_d;
    int w, h;
    std::function<std::uint32_t(int, int)> want;
    int use_alpha;
  } cases[] = {
      {"copy of a region",
       {to_d[0], to_d[1], N(66, 1), N(12, 1), N(14, 2), N(15, 1)},
       true,
       2,
       2,
       [](int x, int y) { return P(x + 1, y); },
       0},
      {"region clamped",
       {to_d[0], to_d[1], N(66, 1), N(12, -5), N(13, 1), N(14, 99)},
       true,
       4,
       2,
       [](int x, int y) { return P(x, y + 1); },
       0},
      {"vertical flip in place",
       {N(44, 1)},
       false,
       4,
       3,
       [](int x, int y) { return P(x, 2 - y); },
       0},
      // With a region both flips read source row y1 - y and column w - 1 - x, for the
      // region's own (x, y): rows and columns outside the region.
      {"vertical flip of rows 1-2",
       {to_d[0], to_d[1], N(44, 1), N(13, 1)},
       true,
       4,
       2,
       [](int x, int y) { return P(x, 1 - y); },
       0},
      {"vertical flip of columns 1-2, row 2",
       {to_d[0], to_d[1], N(44, 1), N(12, 1), N(14, 2), N(13, 2), N(15, 2)},
       true,
       2,
       1,
       [](int x, int) { return P(x + 1, 0); },
       0},
      {"horizontal flip of columns 0-1, rows 1-2",
       {to_d[0], to_d[1], N(45, 1), N(14, 1), N(13, 1)},
       true,
       2,
       2,
       [](int x, int y) { return P(3 - x, y + 1); },
       0},
      {"horizontal flip",
       {to_d[0], to_d[1], N(45, 1)},
       true,
       4,
       3,
       [](int x, int y) { return P(3 - x, y); },
       0},
      {"colour fill in place",
       {N(58, 1), V(9, 0x123456), N(12, 1), N(13, 1), N(14, 2)},
       false,
       4,
       3,
       [](int x, int y) { return x >= 1 && x <= 2 && y >= 1 ? 0xFF123456u : P(x, y); },
       0},
      {"colour fill into a destination",
       {to_d[0], to_d[1], N(58, 1), V(9, 0x0000FF), N(15, 0)},
       true,
       4,
       3,
       [](int x, int y) { return y == 0 ? 0xFF0000FFu : P(x, y); },
       0},
      {"alpha fill, whole and opaque", {N(59, 1), V(9, 255)}, false, 4, 3, P, 0},
      {"alpha fill, part", {N(59, 1), V(9, 255), N(12, 3)}, false, 4, 3, P, 1},
      {"alpha fill 128",
       {N(59, 1), V(9, 128)},
       false,
       4,
       3,
       [](int x, int y) { return (P(x, y) & 0xFFFFFF) | 0x80000000u; },
       1},
      {"pixel fill opaque",
       {N(60, 1), V(9, 0xFFABCDEF)},
       false,
       4,
       3,
       [](int, int) { return 0xFFABCDEFu; },
       0},
      {"pixel fill translucent",
       {to_d[0], to_d[1], N(60, 1), V(9, 0x11223344)},
       true,
       4,
       3,
       [](int, int) { return 0x11223344u; },
       1},
      {"canvas, no margins", {N(41, 1), N(12, 0), N(13, 0), N(14, 0), N(15, 0)}, false, 4, 3, P, 0},
      {"canvas, margins",
       {to_d[0], to_d[1], N(41, 1), N(12, 2), N(13, 1), N(14, 1), N(15, 0)},
       true,
       7,
       4,
       [](int x, int y) { return x >= 2 && x < 6 && y >= 1 ? P(x - 2, y - 1) : 0x00808080u; },
       1},
      {"canvas, cut",
       {N(41, 1), N(12, -1), N(13, 0), N(14, -2), N(15, -1)},
       false,
       1,
       2,
       [](int x, int y) { return P(x + 1, y); },
       0},
      {"nearest scale up",
       {to_d[0], to_d[1], N(24, 1), N(16, 8), N(17, 6)},
       true,
       8,
       6,
       [](int x, int y) { return P(x / 2, y / 2); },
       0},
      {"nearest scale of a region in hundredths",
       {to_d[0], to_d[1], N(24, 1), N(12, 2), N(22, 150), N(23, 300)},
       true,
       1,
       3,
       [](int, int y) { return P(2, y); },
       0},
  };
  for (const Case &c : cases) {
    // Every case starts from a fresh s.1 and no d.1, so earlier results cannot leak into later
    // cases.
    Reset();
    Run({Op(c.args)});
    // ASSERT stops the whole test at the first case that quits, printing its error code.
    ASSERT_FALSE(Quit()) << c.what << " error " << LastError();
    const Layer *l = c.into_d ? Dst() : Src();
    ExpectImage(l, c.w, c.h, c.want, c.what);
    EXPECT_EQ(l->use_alpha, c.use_alpha) << c.what;
    if (c.into_d) {
      // With a destination, the source must stay untouched and d.1 must get order key 1.
      ExpectImage(Src(), 4, 3, P, c.what + " (source unchanged)");
      EXPECT_EQ(NodeAt("W0/d.1")->order_key, 1);
    }
  }
}

// 65 copies the picture with s.1's attributes (opacity 100, x 7, tag1 3). 66 copies only the
// picture, so e.1 keeps opacity 256 and x 0.
TEST_F(LayerOpTest, CopyWithAttributes) {
  Run({Op({Txt(1, "d"), N(5, 1), N(65, 1)}), Op({Txt(1, "e"), N(5, 1), N(66, 1)})});
  EXPECT_EQ(Dst()->opacity, 100);
  EXPECT_EQ(Dst()->x, 7);
  EXPECT_EQ(Dst()->tag1, 3);
  EXPECT_EQ(At("W0/e.1")->opacity, 256);
  EXPECT_EQ(At("W0/e.1")->x, 0);
}

// The second scaled copy has the same 2 x 2 output, so d.1's buffer is reused. With x0 = 2 the
// region is columns 2..3, and output pixel (0, 1) maps to P(2, 1).
TEST_F(LayerOpTest, ScaledCopyReusesADestinationOfTheOutputSize) {
  Run({Op({Txt(1, "d"), N(5, 1), N(24, 1), N(16, 2), N(17, 2)})});
  std::uint8_t *buffer = Dst()->source_pixels;
  Run({Op({Txt(1, "d"), N(5, 1), N(24, 1), N(16, 2), N(17, 2), N(12, 2)})});
  EXPECT_EQ(Dst()->source_pixels, buffer);
  EXPECT_EQ(Pixel(Dst(), 0, 1), P(2, 1));
}

TEST_F(LayerOpTest, ExchangesMovePicturesBetweenNames) {
  // 67: the names keep their positions; pictures and drawing attributes trade.
  Run({Cmd(2, {Txt(0, "s"), N(4, 1), Txt(1, "o"), N(5, 2), N(67, 1)})});
  // These pointers are read again after the second exchange, so both exchanges must change the
  // existing layers in place.
  Layer *s = Src();
  Layer *o = At("W0/o.2");
  EXPECT_EQ(s->width, 2);
  EXPECT_EQ(Pixel(s, 0, 0), 0xFF0000FFu);
  // After 67, opacity has traded (s.1 now has o.2's 256) while x has not (s.1 keeps 7).
  EXPECT_EQ(s->opacity, 256);
  EXPECT_EQ(s->x, 7);
  EXPECT_EQ(o->width, 4);
  EXPECT_EQ(o->opacity, 100);
  EXPECT_EQ(o->x, 20);
  // 68: only the pictures trade.
  Run({Cmd(2, {Txt(0, "s"), N(4, 1), Txt(1, "o"), N(5, 2), N(68, 1)})});
  // After 68, s.1 has its 4 x 3 picture back while both opacities stay where 67 put them.
  EXPECT_EQ(s->width, 4);
  EXPECT_EQ(Pixel(s, 3, 2), P(3, 2));
  EXPECT_EQ(s->opacity, 256);
  EXPECT_EQ(o->opacity, 100);
  EXPECT_FALSE(Quit());
}

// Every case must stop the script with its code and leave s.1's picture unchanged.
TEST_F(LayerOpTest, ArgumentErrors) {
  struct Case {
    std::string what;
    std::vector<A> args;
    std::int32_t error;
  } cases[] = {
      {"operation of a later build", {Txt(1, "d"), N(5, 1), N(69, 1)}, 900051},
      {"a later operation after the text", {N(64, 1), Txt(11, "A"), N(70, 1)}, 900051},
      {"font slot past the eighth", {N(63, 8), N(64, 1)}, 101000},
      {"destination named as a group", {Txt(1, "grp/"), N(66, 1)}, 101291},
      {"colour above 0xFFFFFF", {N(58, 1), V(9, 0x1000000)}, 101000},
      {"alpha above 255", {N(59, 1), V(9, 256)}, 101000},
      {"copy without a destination", {N(66, 1)}, 101296},
      {"exchange without a second layer", {N(67, 1)}, 101297},
      {"scale to width 0", {Txt(1, "d"), N(5, 1), N(24, 1), N(16, 0), N(17, 2)}, 101000},
      {"scale wider than 8192", {Txt(1, "d"), N(5, 1), N(24, 1), N(16, 8193), N(17, 2)}, 101000},
      // Without its size the output is 0 x 0, not the region's size.
      {"scale without a size", {Txt(1, "d"), N(5, 1), N(24, 1)}, 101000},
      {"scale without a height", {Txt(1, "d"), N(5, 1), N(24, 1), N(16, 2)}, 101000},
      {"scale without a width", {Txt(1, "d"), N(5, 1), N(24, 1), N(23, 200)}, 101000},
      {"scale below a pixel in hundredths",
       {Txt(1, "d"), N(5, 1), N(24, 1), N(22, 99), N(17, 2)},
       101000},
      // Times 100 this width passes 64 bits and would wrap to 184 hundredths.
      {"scale to a width of 2^64 + 184 hundredths",
       {Txt(1, "d"), N(5, 1), N(24, 1), N(16, 184467440737095518), N(17, 2)},
       101000},
      {"empty region", {N(58, 1), V(9, 1), N(14, -1)}, 101000},
  };
  for (const Case &c : cases) {
    // The quit flag and the last error are cleared because the previous case set them.
    e.core.quit_requested = 0;
    e.errors.last_code = 0;
    Run({Op(c.args)});
    EXPECT_EQ(LastError(), c.error) << c.what;
    EXPECT_TRUE(Quit()) << c.what;
    ExpectImage(Src(), 4, 3, P, c.what);
  }
}

// A missing source creates no d.1 and does not quit. A left margin of -4 cuts the 4-wide canvas to
// width 0, which is refused without an error.
TEST_F(LayerOpTest, QuietCases) {
  // A missing source does nothing; a canvas of no size shows its message and changes nothing.
  Run({Cmd(2, {Txt(0, "nobody"), N(4, 1), Txt(1, "d"), N(5, 1), N(66, 1)}),
       Op({N(41, 1), N(12, -4), N(14, 0), N(15, 0)})});
  EXPECT_EQ(NodeAt("W0/d.1"), nullptr);
  EXPECT_FALSE(Quit());
  ExpectImage(Src(), 4, 3, P, "after the refused canvas");
}

TEST_F(LayerOpTest, GroupSourceIsFlattenedFirst) {
  // g/ is 6 x 6 and holds the blue 2 x 2 a.1 at (1, 1); the region 1..2 x 1..2 picks exactly that
  // child from the flattened group, with alpha 0 in the copy.
  Run({Layer_({Txt(0, "g/"), N(1, 5), N(9, 6), N(10, 6)}),
       Layer_({Txt(0, "g/a"), N(1, 1), Txt(46, "other.png"), N(4, 1), N(5, 1)}),
       Cmd(2, {Txt(0, "g/"), Txt(1, "d"), N(5, 1), N(66, 1), N(12, 1), N(13, 1), N(14, 2),
               N(15, 2)})});
  ASSERT_FALSE(Quit());
  ExpectImage(
      Dst(), 2, 2, [](int, int) { return 0x000000FFu; }, "flattened group");
}

TEST_F(LayerOpTest, ScaledCopyBandsOverWorkersMatchTheFormula) {
  // 3 workers over 5 rows: bands of uneven height, each from the same position tables.
  ASSERT_TRUE(e.workers.Start(3, &e.core.quit_requested));
  Run({Op({Txt(1, "d"), N(5, 1), N(24, 1), N(12, 1), N(16, 7), N(17, 5)})});
  e.core.quit_requested = 1;
  e.workers.Stop();
  e.core.quit_requested = 0;
  // Steps are 16.16 fixed point over the 3 x 3 region from x0 = 1: sx = 196608 / 7 = 28086 and sy
  // = 196608 / 5 = 39321. For k = 6, 168516 >> 16 = 2, giving source column 3; for j = 4, 157284
  // >> 16 = 2, giving row 2.
  const std::int64_t sx = (3 << 16) / 7, sy = (3 << 16) / 5;
  ExpectImage(
      Dst(), 7, 5,
      [&](int k, int j) {
        return P(static_cast<int>(1 + ((k * sx) >> 16)), static_cast<int>((j * sy) >> 16));
      },
      "threaded nearest copy");
}

} // namespace
} // namespace zn::test

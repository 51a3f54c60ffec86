// LAYERINFO: every property, the child searches of groups, the pixel tests and the results a
// missing layer gives.
#include "layer_fixture.h"

namespace zn::test {
namespace {

constexpr int kOut = 1000, kText = 1001, kReal = 1002;

class LayerInfoTest : public LayerCommandTest {
protected:
  void SetUp() override {
    LayerCommandTest::SetUp();
    MakeInt(kOut, 12345);
    MakeString(kText, "old");
    MakeFloat(kReal, 9.5);
    // bg.1: 6 x 4 at (5, 7) inside group g/ at (10, 20); pixel (x, y) = alpha x*40, colour y.
    Picture("p.png", 6, 4, [](int x, int y) {
      return static_cast<std::uint32_t>(x * 40) << 24 |
             0x010203u * static_cast<std::uint32_t>(y + 1);
    });
    Run({Layer_({Txt(0, "g/"), N(1, 2), N(9, 40), N(10, 40), N(4, 10), N(5, 20), N(56, 70)}),
         Layer_({Txt(0, "g/bg"), N(1, 1), Txt(46, "p.png"), N(4, 5), N(5, 7), N(3, 200),
                 Txt(51, "m"), N(52, 2), N(56, 4), N(57, 8), N(54, 3), N(38, 66)}),
         Layer_({Txt(0, "g/top"), N(1, 5), Txt(46, "p.png"), N(56, 4), N(57, 9)}),
         Layer_({Txt(0, "g/mid/"), N(1, 3), N(9, 1), N(10, 1), N(56, 4)})});
    ASSERT_FALSE(Quit());
  }
  std::int64_t Info(std::vector<A> args) {
    args.push_back(R(33, kOut));
    Run({Cmd(4, args)});
    EXPECT_FALSE(Quit());
    return I(kOut);
  }
  std::vector<A> Bg(std::vector<A> more) {
    std::vector<A> a{Txt(0, "g/bg"), N(1, 1)};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
};

TEST_F(LayerInfoTest, PropertiesOfALeaf) {
  struct Case {
    int id;
    std::int64_t want;
  } cases[] = {{2, 1},      {3, 1},  {4, 200}, {9, 256}, {11, 0}, {5, 5},
               {6, 7},      {7, 1},  {12, 3},  {13, 6},  {14, 4}, {15, 10000},
               {16, 10000}, {17, 0}, {18, 66}, {20, 0},  {26, 4}, {27, 8}};
  for (const Case &c : cases)
    EXPECT_EQ(Info(Bg({N(static_cast<std::uint8_t>(c.id), 1)})), c.want) << "argument " << c.id;
  // The first given in the documented order decides: opacity (4) before x (5).
  EXPECT_EQ(Info(Bg({N(5, 1), N(4, 1)})), 200);
  Run({Cmd(4, {Txt(0, "g/bg"), N(1, 1), N(10, 1), R(33, kText)})});
  EXPECT_EQ(S(kText), "m.2");
}

TEST_F(LayerInfoTest, MissingLayerClearsTheResultByItsType) {
  Run({Cmd(4, {Txt(0, "none"), N(1, 1), N(4, 1), R(33, kOut)}),
       Cmd(4, {Txt(0, "none"), N(1, 1), N(4, 1), R(33, kText)}),
       Cmd(4, {Txt(0, "none"), N(1, 1), N(4, 1), R(33, kReal)})});
  EXPECT_EQ(I(kOut), 0);
  EXPECT_EQ(S(kText), "");
  EXPECT_EQ(F(kReal), 0.0);
}

TEST_F(LayerInfoTest, GroupSearchesCountFromTheTop) {
  // Children of g/ from the top: top.5, mid/ (3), bg.1.
  EXPECT_EQ(Info({Txt(0, "g/"), N(28, 1), N(26, 4)}), 1);
  EXPECT_EQ(Info({Txt(0, "g/"), N(28, 1), N(26, 4), N(27, 8)}), 3);
  EXPECT_EQ(Info({Txt(0, "g/"), N(28, 1), N(26, 4), N(32, 2)}), 2);
  EXPECT_EQ(Info({Txt(0, "g/"), N(28, 1), N(26, 99)}), 0);
  EXPECT_EQ(Info({Txt(0, "g/"), N(26, 1)}), 70);
  EXPECT_EQ(Info({Txt(0, "g/"), N(31, 1), N(32, 2)}), 1);
  EXPECT_EQ(Info({Txt(0, "g/"), N(31, 1), N(32, 3)}), 0);
  EXPECT_EQ(Info({Txt(0, "g/")}), 3); // no query: the number of children
  Run({Cmd(4, {Txt(0, "g/"), N(30, 1), N(32, 3), R(33, kText)})});
  EXPECT_EQ(S(kText), "bg.1");
  Run({Cmd(4, {Txt(0, "g/"), N(30, 1), N(32, 9), R(33, kText)})});
  EXPECT_EQ(S(kText), "");
}

TEST_F(LayerInfoTest, PixelTests) {
  // bg.1 lies at (15, 27) on the screen.
  struct Case {
    std::vector<A> args;
    std::int64_t want;
  } cases[] = {
      {{N(21, 1), N(34, 17), N(35, 28)}, 0x020406},
      {{N(22, 1), N(34, 17), N(35, 28)}, 80},
      {{N(23, 1), N(34, 17), N(35, 28)}, 0x50020406},
      {{N(21, 1), N(34, 14), N(35, 28)}, -1},
      {{N(23, 1), N(34, 21), N(35, 28)}, -1},
      {{N(24, 1), N(34, 5), N(35, 3)}, 0x04080C},
      {{N(24, 1), N(34, 6), N(35, 0)}, -1},
      {{N(25, 1), N(34, 3), N(35, 100)}, 3}, // left column with alpha above 100 is x = 3
      {{N(25, 1), N(34, 4), N(35, 100)}, 5},
      {{N(25, 1), N(34, 1), N(35, 100)}, 0},
      {{N(25, 1), N(34, 2), N(35, 250)}, -1},
      {{N(25, 1), N(34, 7), N(35, 0)}, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Info(Bg(cases[i].args)), cases[i].want) << "case " << i;
  // Without a point the cursor of the window named by the test value is used.
  e.display.windows[0].cursor_x = 16;
  e.display.windows[0].cursor_y = 30;
  EXPECT_EQ(Info(Bg({N(22, 1)})), 40);
  EXPECT_EQ(Info(Bg({N(22, 0)})), 40);
  e.display.windows[0].cursor_x = -1;
  EXPECT_EQ(Info(Bg({N(22, 1)})), -1);
  // A colour read needs both coordinates.
  Run({Cmd(4, Bg({N(24, 1), N(34, 1), R(33, kOut)}))});
  EXPECT_EQ(LastError(), 101295);
  EXPECT_TRUE(Quit());
}

} // namespace
} // namespace zn::test

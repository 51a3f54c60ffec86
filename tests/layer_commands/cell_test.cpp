// CELLIMAGE, CELLFREE and CELLINFO with cell files written by our own writer.
#include "graphics/cell_file.h"
#include "images/image_fixtures.h"
#include "layer_fixture.h"

#include <fstream>

namespace zn::test {
namespace {

// Number of the integer variable that command 98 writes its answers into; SetUp creates it holding
// 77, so each value the info test expects differs from the starting one.
constexpr int kOut = 1000;

class CellTest : public LayerCommandTest {
protected:
  void SetUp() override {
    LayerCommandTest::SetUp();
    // Every test starts with layer c.1 in W0 showing the 2 x 2 opaque black base.png; the error
    // test later checks that failed loads leave that picture in place.
    MakeInt(kOut, 77);
    Solid("base.png", 2, 2, 0xFF000000);
    Run({Layer_({Txt(0, "c"), N(1, 1), Txt(46, "base.png")})});
    ASSERT_FALSE(Quit());
  }

  // Pictures of flat grey levels (JPEG keeps flat areas exact); with alpha, the alpha part is
  // a flat level too.
  void WriteCells(const std::string &name, const std::vector<std::pair<int, int>> &sizes,
                  bool with_alpha) {
    std::vector<CellSource> pics;
    // Grey levels step by 40 from 40 and alpha is level + 100, so picture k (from 0) has colour 40
    // + 40k and alpha 140 + 40k; the byte cast keeps the alpha exact only for up to three
    // pictures, since a fourth would need 260.
    int level = 40;
    for (auto [w, h] : sizes) {
      std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3,
                                    static_cast<std::uint8_t>(level));
      std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h,
                                     static_cast<std::uint8_t>(level + 100));
      CellSource s;
      s.colour = fixtures::WriteJpeg(rgb.data(), w, h, 3, 100);
      if (with_alpha) s.alpha = fixtures::WriteJpeg(grey.data(), w, h, 1, 100);
      pics.push_back(s);
      level += 40;
    }
    // Three header words, which command 98 reads back as ids 4, 5 and 6.
    const std::uint32_t info[3] = {11, 22, 33};
    std::vector<std::uint8_t> out;
    std::string err;
    // The file is only written once the writer returns 0; on failure its message is attached to
    // the assertion.
    ASSERT_EQ(WriteCellFile(pics, with_alpha, info, &out, &err), 0) << err;
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(out.data()),
               static_cast<std::streamsize>(out.size()));
  }
  Layer *C() { return At("W0/c.1"); }
};

TEST_F(CellTest, ShowsEachPictureAtItsSize) {
  WriteCells("anim.cel", {{8, 8}, {8, 8}, {16, 4}}, true);
  Run({Cmd(96, {Txt(0, "c"), N(1, 1), Txt(2, "anim.cel"), N(3, 0)})});
  ASSERT_FALSE(Quit());
  Layer *l = C();
  ASSERT_EQ(l->width, 8);
  EXPECT_EQ(l->use_alpha, 1);
  // First picture: level 40 is 0x28 and its alpha level 140 is 0x8C.
  EXPECT_EQ(Pixel(l, 3, 3), 0x8C282828u);
  std::uint8_t *buffer = l->source_pixels;
  // No file name this time: the index picks a picture from the cell file the layer already holds.
  Run({Cmd(96, {Txt(0, "c"), N(1, 1), N(3, 1)})});
  EXPECT_EQ(l->source_pixels, buffer); // same size: the buffer is reused
  // Second picture: level 80 (0x50) with alpha 180 (0xB4).
  EXPECT_EQ(Pixel(l, 7, 7), 0xB4505050u);
  // Past the last picture shows the last; negative shows the first.
  Run({Cmd(96, {Txt(0, "c"), N(1, 1), N(3, 99)})});
  // The layer takes the third picture's 16 x 4 size, and its bottom-right pixel is level 120
  // (0x78) with alpha 220 (0xDC).
  EXPECT_EQ(l->width, 16);
  EXPECT_EQ(l->height, 4);
  EXPECT_EQ(Pixel(l, 15, 3), 0xDC787878u);
  Run({Cmd(96, {Txt(0, "c"), N(1, 1), N(3, -5)})});
  EXPECT_EQ(Pixel(l, 0, 0), 0x8C282828u);
  EXPECT_FALSE(Quit());
}

TEST_F(CellTest, InfoReportsTheHeaderAndFreeForgetsIt) {
  WriteCells("anim.cel", {{4, 4}, {4, 4}}, false);
  struct Case {
    int id;
    std::int64_t want;
  } cases[] = {{3, 2}, {4, 11}, {5, 22}, {6, 33}};
  Run({Cmd(96, {Txt(0, "c"), N(1, 1), Txt(2, "anim.cel"), N(3, 1)})});
  EXPECT_EQ(C()->use_alpha, 0);
  // Picture 1 of a file without alpha: level 80 drawn fully opaque.
  EXPECT_EQ(Pixel(C(), 0, 0), 0xFF505050u);
  for (const Case &c : cases) {
    // The id argument itself selects which item lands in kOut; its value is 1 in every case.
    Run({Cmd(98, {Txt(0, "c"), N(1, 1), R(2, kOut), N(static_cast<std::uint8_t>(c.id), 1)})});
    EXPECT_EQ(I(kOut), c.want) << c.id;
  }
  V(kOut).ints[0] = 5;
  // Command 97 forgets the cell file, so the command 98 that follows has nothing to report.
  Run({Cmd(97, {Txt(0, "c"), N(1, 1)}), Cmd(98, {Txt(0, "c"), N(1, 1), R(2, kOut), N(3, 1)})});
  EXPECT_EQ(I(kOut), 5); // without a cell file the variable keeps its value
  EXPECT_FALSE(Quit());
}

TEST_F(CellTest, Errors) {
  WriteCells("anim.cel", {{4, 4}}, false);
  // A file that the reader rejects; loading it must give a different error code from a missing
  // file.
  std::ofstream(dir_ / "broken.cel", std::ios::binary) << "ZNCL\x01\0\0\0\x09";
  struct Case {
    In in;
    std::int32_t error;
  } cases[] = {
      {Cmd(96, {Txt(0, "nobody"), N(1, 1), Txt(2, "anim.cel")}), 101250},
      {Cmd(97, {Txt(0, "nobody"), N(1, 1)}), 101250},
      {Cmd(98, {Txt(0, "nobody"), N(1, 1), R(2, kOut), N(3, 1)}), 101250},
      {Cmd(96, {Txt(0, "c"), N(1, 1), Txt(2, "missing.cel")}), 104060},
      {Cmd(96, {Txt(0, "c"), N(1, 1), Txt(2, "broken.cel"), N(3, 0)}), 104010},
  };
  for (const Case &c : cases) {
    // Each error raises a quit request, so it is cleared before every case and Quit() below
    // reflects that case alone.
    e.core.quit_requested = 0;
    Run({c.in});
    EXPECT_EQ(LastError(), c.error);
    EXPECT_TRUE(Quit());
  }
  EXPECT_EQ(C()->width, 2); // the layer keeps its picture
}

} // namespace
} // namespace zn::test

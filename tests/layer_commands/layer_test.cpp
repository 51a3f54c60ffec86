// LAYER and LAYERDEL run as scripts run them: creation, images, attributes with their
// assignment operators, aliases, masks, groups, canvas sizes, deletion and the errors.
#include "layer_fixture.h"

namespace zn::test {
namespace {

// Adds nothing to LayerCommandTest; the tests drive its engine e through Run and read the results
// back with its helpers.
class LayerTest : public LayerCommandTest {};

// The path W0/bg.7 is built from the name in argument 0 and the number in argument 1, and that
// number also becomes the node's order key.
TEST_F(LayerTest, CreatesNumberedLeafAndReplacesItsImage) {
  Solid("a.png", 4, 3, 0xFF112233);
  Solid("b.png", 5, 2, 0xFF445566);
  Run({Layer_({Txt(0, "bg"), N(1, 7), Txt(46, "a.png")})});
  Node *n = NodeAt("W0/bg.7");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->order_key, 7);
  ASSERT_EQ(LayerOf(n)->width, 4);
  EXPECT_EQ(Pixel(LayerOf(n), 3, 2), 0xFF112233u);
  Run({Layer_({Txt(0, "bg"), N(1, 7), Txt(46, "b.png")})});
  // A second LAYER on the same name and number keeps the same node and only swaps its image, so
  // the size follows the new 5 x 2 picture and (4, 1) is its last pixel.
  EXPECT_EQ(NodeAt("W0/bg.7"), n);
  EXPECT_EQ(LayerOf(n)->width, 5);
  EXPECT_EQ(LayerOf(n)->height, 2);
  EXPECT_EQ(Pixel(LayerOf(n), 4, 1), 0xFF445566u);
  EXPECT_FALSE(Quit());
}

TEST_F(LayerTest, MissingLeafErrorsFollowTheSwitch) {
  struct Case {
    std::uint8_t switch_on;
    std::vector<A> args;
    std::int32_t error; // 0: silent
  } cases[] = {
      {1, {Txt(0, "ghost"), N(1, 1), N(3, 100)}, 101230},
      {0, {Txt(0, "ghost"), N(1, 1), N(3, 100)}, 0},
      {1, {Txt(0, "ghost"), Txt(46, "")}, 100240}, // a new leaf needs its number
      {1, {Txt(0, "ghost"), N(1, 1), Txt(47, "nobody.1")}, 101250},
      {1, {Txt(0, "grp/"), N(1, 1), Txt(46, "")}, 101280},
  };
  // Quit and the last error carry over from the previous case, so both are cleared before each
  // run.
  for (const Case &c : cases) {
    e.core.quit_requested = 0;
    e.errors.last_code = 0;
    // The switch is kept per command code; with it off, a missing target is passed over without an
    // error or a stop.
    e.script.vm.missing_target_errors[kLayerCode] = c.switch_on;
    Run({Layer_(c.args)});
    EXPECT_EQ(LastError(), c.error) << c.error;
    EXPECT_EQ(Quit(), c.error != 0) << c.error;
    // No case creates the leaf: the third lacks a number, the fourth names an alias target that
    // does not exist and the fifth gives an image to a group path.
    EXPECT_EQ(NodeAt("W0/ghost.1"), nullptr);
  }
}

// The cases show the operator codes: 0 assigns, 1 adds, 2 subtracts, 3 multiplies and 4 divides.
// Opacity is clamped to 0..256 only by add and subtract, while mask position is clamped after
// every operator, so 100 * 3 gives 256.
TEST_F(LayerTest, NumericAttributesTakeTheirAssignmentOperators) {
  struct Case {
    int id;
    std::int64_t start;
    std::uint8_t op;
    std::int64_t value;
    std::int64_t want;
    // Exactly one of the two member pointers is set in each case, choosing a 64-bit or a 16-bit
    // field of the same layer.
    std::int64_t Layer::*field64;
    std::int16_t Layer::*field16;
  } cases[] = {
      {3, 230, 1, 50, 256, nullptr, &Layer::opacity},  // add clamps at 256
      {3, 230, 0, 300, 300, nullptr, &Layer::opacity}, // a plain assignment is stored
      {3, 10, 2, 50, 0, nullptr, &Layer::opacity},     // subtract stops at 0
      {50, 100, 3, 3, 256, nullptr, &Layer::mask_position},
      {50, 100, 0, -20, 0, nullptr, &Layer::mask_position}, // never outside 0..256
      {50, 100, 0, 999, 256, nullptr, &Layer::mask_position},
      {4, 10, 1, 5, 15, &Layer::x, nullptr},
      {5, 10, 4, 2, 5, &Layer::y, nullptr},
      {5, 10, 4, 0, 10, &Layer::y, nullptr}, // division by 0 keeps the value
      {56, 1, 3, 7, 7, &Layer::tag1, nullptr},
      {57, 9, 2, 10, -1, &Layer::tag2, nullptr},
      {30, 10000, 1, 500, 10500, &Layer::zoom_x, nullptr},
  };
  Solid("a.png", 2, 2, 0xFF000000);
  Run({Layer_({Txt(0, "p"), N(1, 1), Txt(46, "a.png")})});
  Layer *l = At("W0/p.1");
  ASSERT_NE(l, nullptr);
  for (const Case &c : cases) {
    if (c.field64)
      l->*c.field64 = c.start;
    else
      l->*c.field16 = static_cast<std::int16_t>(c.start);
    Run({Layer_({Txt(0, "p"), N(1, 1), N(static_cast<std::uint8_t>(c.id), c.value, c.op)})});
    const std::int64_t got = c.field64 ? l->*c.field64 : l->*c.field16;
    EXPECT_EQ(got, c.want) << "argument " << c.id << " op " << int(c.op);
  }
  EXPECT_FALSE(Quit());
}

// Argument 4 sets the pixel position and the fine position follows at a hundred per pixel (4 gives
// 400); arguments 28 and 29 set fine x and y, and the pixel position follows by division.
TEST_F(LayerTest, PixelAndFinePositionsFollowEachOther) {
  Solid("a.png", 2, 2, 0xFF000000);
  Run({Layer_({Txt(0, "p"), N(1, 1), Txt(46, "a.png"), N(4, 4)})});
  Layer *l = At("W0/p.1");
  EXPECT_EQ(l->x, 4);
  EXPECT_EQ(l->fine_x, 400);
  Run({Layer_({Txt(0, "p"), N(1, 1), N(28, 250), N(29, -199)})});
  // 250 / 100 gives pixel 2, while fine_x keeps the 250 as given.
  EXPECT_EQ(l->x, 2);
  EXPECT_EQ(l->fine_x, 250);
  EXPECT_EQ(l->y, -1); // truncated toward zero
}

TEST_F(LayerTest, OrderArgumentReordersWithAFloorOfOne) {
  Solid("a.png", 1, 1, 0xFF000000);
  Run({Layer_({Txt(0, "a"), N(1, 1), Txt(46, "a.png")}),
       Layer_({Txt(0, "b"), N(1, 2), Txt(46, "a.png")}), Layer_({Txt(0, "a"), N(1, 1), N(6, 5)})});
  EXPECT_EQ(NodeAt("W0/a.1")->order_key, 5);
  // Raising a's key from 1 to 5, past b's 2, makes a the base's last child.
  EXPECT_EQ(e.layer_tree.base->last_child, NodeAt("W0/a.1"));
  Run({Layer_({Txt(0, "a"), N(1, 1), N(6, 10, 2)})});
  // Subtracting 10 from 5 gives -5, which is raised to the floor of 1.
  EXPECT_EQ(NodeAt("W0/a.1")->order_key, 1);
}

TEST_F(LayerTest, GroupNeedsWidthHeightAndNumber) {
  Run({Layer_({Txt(0, "g/"), N(9, 10), N(10, 5)})});
  EXPECT_EQ(NodeAt("W0/g", true), nullptr);
  Run({Layer_({Txt(0, "g/"), N(1, 3), N(9, 10), N(10, 5)})});
  Node *g = NodeAt("W0/g", true);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->order_key, 3);
  Layer *l = LayerOf(g);
  EXPECT_EQ(l->width, 10);
  EXPECT_EQ(l->height, 5);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(Pixel(l, i % 10, i / 10), 0u);
  // A new size reallocates, clears and flattens the group with its children.
  Solid("red.png", 2, 2, 0xFFFF0000);
  // The child c is a 2 x 2 red picture placed at (1, 1); the group is then resized to 4 x 4.
  Run({Layer_({Txt(0, "g/c"), N(1, 1), Txt(46, "red.png"), N(4, 1), N(5, 1)}),
       Layer_({Txt(0, "g/"), N(9, 4), N(10, 4)})});
  EXPECT_EQ(l->width, 4);
  EXPECT_EQ(l->image_height, 4);
  // (1, 1) is covered by the child and shows its red after the resize; (0, 0) lies outside the
  // child and stays 0.
  EXPECT_EQ(Pixel(l, 1, 1) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(Pixel(l, 0, 0), 0u);
  EXPECT_FALSE(Quit());
  // A size the buffer can't take leaves the group as it was.
  Run({Layer_({Txt(0, "g/"), N(9, 8193)})});
  EXPECT_EQ(LastError(), 100010);
  EXPECT_EQ(l->width, 4);
  EXPECT_EQ(l->height, 4);
}

TEST_F(LayerTest, AliasSharesTheRecordUntilBothAreDeleted) {
  Solid("a.png", 3, 3, 0xFF010203);
  Run({Layer_({Txt(0, "orig"), N(1, 1), Txt(46, "a.png")}),
       Layer_({Txt(0, "copy"), N(1, 2), Txt(47, "orig.1"), N(3, 128)})});
  Layer *a = At("W0/orig.1");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(At("W0/copy.2"), a);
  EXPECT_EQ(a->opacity, 128);
  EXPECT_EQ(a->ref_count, 2);
  // Command 3 deletes orig.1; the record loses one reference but keeps its pixels for copy.2.
  Run({Cmd(3, {Txt(0, "orig"), N(1, 1)})});
  EXPECT_EQ(NodeAt("W0/orig.1"), nullptr);
  ASSERT_EQ(At("W0/copy.2"), a);
  EXPECT_EQ(a->ref_count, 1);
  EXPECT_EQ(Pixel(a, 2, 2), 0xFF010203u);
}

TEST_F(LayerTest, BlueChannelOfAnotherLayerBecomesAlpha) {
  // face has red 0x10, 0x20 and 0x30 across its three pixels; rule has blue 0, 100 and 200, and
  // argument 2 at 0 sets rule's visible to 0.
  Picture("face.png", 3, 1, [](int x, int) { return 0xFF000000u | (0x10u * (x + 1)) << 16; });
  Picture("rule.png", 3, 1,
          [](int x, int) { return 0xFF000000u | static_cast<std::uint32_t>(x * 100); });
  Solid("small.png", 2, 1, 0xFF0000FF);
  Run({Layer_({Txt(0, "rule"), N(1, 1), Txt(46, "rule.png"), N(2, 0)}),
       Layer_({Txt(0, "face"), N(1, 2), Txt(46, "face.png"), Txt(48, "rule.1")})});
  Layer *f = At("W0/face.2");
  EXPECT_EQ(f->use_alpha, 1);
  for (int x = 0; x < 3; ++x)
    EXPECT_EQ(Pixel(f, x, 0) >> 24, static_cast<std::uint32_t>(x * 100));
  // The colour of face is kept: x = 2 holds red 0x30, which is 0x300000.
  EXPECT_EQ(Pixel(f, 2, 0) & 0xFFFFFF, 0x300000u);
  // A mask layer of another size stops the engine.
  Run({Layer_({Txt(0, "small"), N(1, 3), Txt(46, "small.png")}),
       Layer_({Txt(0, "face"), N(1, 2), Txt(48, "small.3")})});
  EXPECT_TRUE(Quit());
}

TEST_F(LayerTest, MaskPathTakesTheNumberAndTheAttributesStored) {
  Solid("a.png", 2, 2, 0xFF000000);
  // Arguments 51 and 52 give the mask name and number, stored joined as rule.3; arguments 37, 39
  // and 45 go to the layer's extension.
  Run({Layer_({Txt(0, "p"), N(1, 1), Txt(46, "a.png"), Txt(51, "rule"), N(52, 3), N(53, 64),
               N(54, 5), N(50, 17), N(7, 300), N(8, 0x123456), N(2, 0), N(37, 11), N(39, 13),
               N(45, 5)})});
  Layer *l = At("W0/p.1");
  EXPECT_EQ(l->mask_path, "rule.3");
  EXPECT_EQ(l->mask_softness, 64);
  EXPECT_EQ(l->blend_mode, 5);
  EXPECT_EQ(l->mask_position, 17);
  EXPECT_EQ(l->saturation, 300); // a plain assignment is stored as given
  EXPECT_EQ(l->tone, 0x123456u);
  EXPECT_EQ(l->visible, 0);
  LayerExtension *ext = LayerExtensionOf(l, false);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->placement[0], 11);
  EXPECT_EQ(ext->placement[2], 13);
  EXPECT_EQ(ext->gpu_flag, 5);
}

TEST_F(LayerTest, LeafCanvasSizeKeepsTheTopLeftOnOpaqueBlack) {
  Solid("a.png", 3, 3, 0xFF00FF00);
  Run({Layer_({Txt(0, "p"), N(1, 1), Txt(46, "a.png"), N(9, 5), N(10, 2)})});
  Layer *l = At("W0/p.1");
  ASSERT_EQ(l->width, 5);
  ASSERT_EQ(l->height, 2);
  // (2, 1) lies inside the 3 x 3 picture and keeps its green; (3, 0) lies past its width and is
  // filled with opaque black.
  EXPECT_EQ(Pixel(l, 2, 1), 0xFF00FF00u);
  EXPECT_EQ(Pixel(l, 3, 0), 0xFF000000u);
  // Without an image the size arguments only mark the layer.
  Run({Layer_({Txt(0, "p"), N(1, 1), N(9, 9), N(10, 9)})});
  EXPECT_EQ(l->width, 5);
  Run({Layer_({Txt(0, "p"), N(1, 1), Txt(46, "a.png"), N(9, 5)})});
  EXPECT_EQ(LastError(), 100243);
}

TEST_F(LayerTest, FailedLoadStopsTheEngine) {
  std::FILE *f = std::fopen((dir_ / "bad.png").c_str(), "wb");
  std::fputs("not a picture", f);
  std::fclose(f);
  Run({Layer_({Txt(0, "p"), N(1, 1), Txt(46, "bad.png")})});
  EXPECT_TRUE(Quit());
}

TEST_F(LayerTest, DeletingAGroupRemovesItsSubtree) {
  Solid("a.png", 2, 2, 0xFFFFFFFF);
  // g is a 0 x 0 group holding a leaf a and a group sub, whose leaf b sits at x 3, so only b
  // covers (3, 0).
  Run({Layer_({Txt(0, "g/"), N(1, 1), N(9, 0), N(10, 0)}),
       Layer_({Txt(0, "g/sub/"), N(1, 1), N(9, 8), N(10, 8)}),
       Layer_({Txt(0, "g/a"), N(1, 1), Txt(46, "a.png")}),
       Layer_({Txt(0, "g/sub/b"), N(1, 1), Txt(46, "a.png"), N(4, 3)})});
  ASSERT_NE(NodeAt("W0/g/sub/b.1"), nullptr);
  Compose();
  EXPECT_EQ(Screen(3, 0), 0xFFFFFFu);
  // Deleting g/ takes the whole subtree; deleting nothing.4, which does not exist, stops nothing
  // here.
  Run({Cmd(3, {Txt(0, "g/")}), Cmd(3, {Txt(0, "nothing"), N(1, 4)})});
  EXPECT_EQ(NodeAt("W0/g", true), nullptr);
  EXPECT_EQ(e.layer_tree.base->child_count, 0);
  EXPECT_FALSE(Quit());
  // The area the group covered is redrawn empty.
  Compose();
  EXPECT_EQ(Screen(0, 0), 0u);
  EXPECT_EQ(Screen(3, 0), 0u);
}

TEST_F(LayerTest, BackgroundAndAlphaCharacterCompose) {
  Solid("bg.png", kScreenW, kScreenH, 0xFF204060);
  Picture("ch.png", 4, 4, [](int x, int) { return x < 2 ? 0xFFFF0000u : 0x00000000u; });
  Run({Layer_({Txt(0, "bg"), N(1, 1), Txt(46, "bg.png")}),
       Layer_({Txt(0, "ch"), N(1, 2), Txt(46, "ch.png"), N(4, 10), N(5, 10)})});
  EXPECT_EQ(At("W0/ch.2")->use_alpha, 1);
  Compose();
  EXPECT_EQ(Screen(10, 10), 0xFF0000u);
  // (12, 10) falls in ch's transparent columns, so the background shows through.
  EXPECT_EQ(Screen(12, 10), 0x204060u);
  EXPECT_EQ(Screen(0, 0), 0x204060u);
  // Moving the character redraws its old place.
  Run({Layer_({Txt(0, "ch"), N(1, 2), N(4, 20)})});
  Compose();
  EXPECT_EQ(Screen(10, 10), 0x204060u);
  EXPECT_EQ(Screen(21, 13), 0xFF0000u);
}

} // namespace
} // namespace zn::test

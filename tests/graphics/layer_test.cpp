// Layer records: creation, buffers and their limits, sharing and release, dirty areas through
// the tree, the end-of-frame reset and the saved form.
#include "graphics/layer.h"
#include "scene.h"

#include <gtest/gtest.h>
#include <vector>

namespace zn {
namespace {

using test::Scene;

// A record made for a node starts with one reference, a 1 x 1 size and no pixel buffer. The other
// fields start at the values checked below, and later tests build on these starting values.
TEST(LayerRecord, DefaultsOfANewRecord) {
  Scene s(8, 6);
  Node *n = CreateNode(s.Root(), "a.1", false, 1);
  // The record is attached to the node: LayerOf must hand back the same pointer.
  Layer *l = CreateLayerRecord(n);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(LayerOf(n), l);
  EXPECT_EQ(l->ref_count, 1);
  EXPECT_EQ(l->width, 1);
  EXPECT_EQ(l->height, 1);
  EXPECT_EQ(l->image_width, 1);
  EXPECT_EQ(l->pixels, nullptr);
  EXPECT_EQ(l->opacity, 256);
  EXPECT_EQ(l->mask_position, 256);
  EXPECT_EQ(l->mask_softness, 0);
  EXPECT_EQ(l->saturation, 128);
  EXPECT_EQ(l->tone, 0x808080u);
  EXPECT_EQ(l->visible, 1);
  EXPECT_EQ(l->use_alpha, 0);
  EXPECT_EQ(l->blend_mode, 0);
  EXPECT_EQ(l->zoom_x, 10000);
  EXPECT_TRUE(l->mask_path.empty());
}

TEST(LayerRecord, NewGroupHasAClearedBufferAndIsPendingOverItsArea) {
  Scene s(8, 6);
  Layer *g = CreateGroupLayer(s.e, "W0/g", 100, 50, 3);
  ASSERT_NE(g, nullptr);
  // The buffer holds one row more than the image plus 4 bytes. For 100 x 50 that is 4 * 100 * 51 +
  // 4 = 20404 bytes.
  EXPECT_EQ(LayerBufferBytes(100, 50), 4u * 100 * 51 + 4);
  // 20000 is 100 * 50 * 4, so the whole visible area must start cleared.
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(g->source_pixels[i], 0) << i;
  EXPECT_EQ(g->pixels, g->source_pixels);
  EXPECT_EQ(g->pending, 1);
  EXPECT_EQ(g->whole_area, 1);
  // Pending areas use inclusive corners, so 100 x 50 becomes (0, 0, 99, 49).
  EXPECT_EQ(g->pending_rect, (Rect64{0, 0, 99, 49}));
  // Marked in its ancestors: W0 (8 x 6) receives the area clipped to itself.
  EXPECT_EQ(s.Set()->pending_rect, (Rect64{0, 0, 7, 5}));
}

TEST(LayerRecord, WidthLimit) {
  Scene s(8, 6);
  EXPECT_EQ(CreateGroupLayer(s.e, "W0/wide", 8193, 1, 1), nullptr);
  EXPECT_EQ(s.e.errors.last_code, 100010);
  // Cleared here so that the check after the 8192-wide group shows that a width at the limit sets
  // no error.
  s.e.errors.last_code = 0;
  Layer *ok = CreateGroupLayer(s.e, "W0/fits", 8192, 1, 2);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(s.e.errors.last_code, 0);
  // The allocator applies the same width limit when called directly, here with a null first
  // argument.
  EXPECT_EQ(AllocateLayerPixels(nullptr, 9000, 2, "x.png"), nullptr);
  EXPECT_EQ(s.e.errors.last_code, 100010);
}

TEST(LayerRecord, SharedRecordLivesUntilItsLastNode) {
  Scene s(8, 6);
  Node *a = s.Leaf(s.Root(), "a.1", 1, 0, 0, 2, 2, 0xFF112233);
  Node *b = CreateNode(s.Root(), "b.2", false, 2);
  Layer *rec = LayerOf(a);
  // Sharing adds a reference rather than copying, so both nodes see one record.
  ShareLayerRecord(b, rec);
  EXPECT_EQ(rec->ref_count, 2);
  // Releasing a removes its node from the tree, but b's reference keeps the record and its pixels
  // alive.
  ReleaseLayerNode(s.e, a);
  EXPECT_EQ(FindNode(s.e.layer_tree.root.get(), "W0/a.1", 0), nullptr);
  ASSERT_EQ(LayerOf(b), rec);
  EXPECT_EQ(rec->ref_count, 1);
  EXPECT_EQ(Scene::Px(rec, 1, 1), 0xFF112233u);
  ReleaseLayerNode(s.e, b); // frees the record (checked by the sanitizer build)
  EXPECT_EQ(LayerOf(b), nullptr);
}

TEST(LayerRecord, ReleasingADisplayedSetClearsTheWindow) {
  Scene s(8, 6);
  Node *g = s.Group("W0/g", 1, 0, 0, 4, 4);
  // The set is marked as shown and placed in window 2. Releasing it must then leave that window
  // without a set.
  LayerOf(g)->displayed = 1;
  s.e.display.windows[2].layer_set = g;
  ReleaseLayerNode(s.e, g);
  EXPECT_EQ(s.e.display.windows[2].layer_set, nullptr);
}

TEST(LayerRecord, ResetReplaceAndNeutralise) {
  Scene s(8, 6);
  Node *n = s.Leaf(s.Root(), "a.1", 1, 0, 0, 3, 2, 0x00FF0000);
  Layer *l = LayerOf(n);
  // One pixel gets a nonzero alpha (0x10). The rest keep alpha 0 from the fill colour.
  Scene::SetPx(l, 0, 0, 0x10203040);
  // Only the alpha-0 pixels become 0x00808080. The pixel with alpha 0x10 keeps its colour.
  NeutraliseTransparent(l);
  EXPECT_EQ(Scene::Px(l, 0, 0), 0x10203040u);
  EXPECT_EQ(Scene::Px(l, 1, 0), 0x00808080u);
  EXPECT_EQ(Scene::Px(l, 2, 1), 0x00808080u);
  l->use_alpha = 1;
  // A reset returns 0, shrinks the layer to 1 x 1, clears use_alpha and leaves one neutral grey
  // pixel.
  ASSERT_EQ(ResetLayerToEmpty(s.e, l), 0);
  EXPECT_EQ(l->width, 1);
  EXPECT_EQ(l->image_height, 1);
  EXPECT_EQ(l->use_alpha, 0);
  EXPECT_EQ(Scene::Px(l, 0, 0), 0x00808080u);
  auto *buf = AllocateLayerPixels(nullptr, 5, 4);
  // Replacing the buffer takes the new size into width, image_width and height, and sets
  // tone_stamp to 0.
  ReplaceLayerPixels(l, buf, 5, 4);
  EXPECT_EQ(l->pixels, buf);
  EXPECT_EQ(l->width, 5);
  EXPECT_EQ(l->image_width, 5);
  EXPECT_EQ(l->height, 4);
  EXPECT_EQ(l->tone_stamp, 0);
}

TEST(DirtyArea, MarkDirtyGrowsTheBoundingBoxAndRefusesMisses) {
  Scene s(100, 100);
  // The end-of-frame reset clears the pending state, so the box below grows from a and b alone.
  s.EndFrame();
  Node *g = s.Root();
  Rect64 a{10, 10, 20, 20}, b{30, 5, 40, 15};
  EXPECT_EQ(MarkDirty(g, a), 0);
  EXPECT_EQ(MarkDirty(g, b), 0);
  // The box is the union of a and b: x from 10 to 40 and y from 5 to 20.
  EXPECT_EQ(s.Set()->pending_rect, (Rect64{10, 5, 40, 20}));
  EXPECT_EQ(s.Set()->mark_count, 2);
  EXPECT_EQ(s.Set()->needs_present, 1);
  // x1 = -1 lies wholly left of the 100 x 100 set. The mark is refused, the rectangle is
  // overwritten with kMissedRect, and the box and the count stay the same.
  Rect64 left{-20, 0, -1, 10};
  EXPECT_EQ(MarkDirty(g, left), -1);
  EXPECT_EQ(left, kMissedRect);
  EXPECT_EQ(s.Set()->pending_rect, (Rect64{10, 5, 40, 20}));
  EXPECT_EQ(s.Set()->mark_count, 2);
  // A partly outside rectangle is accepted and clipped in place to 0..99.
  Rect64 clipped{-5, 90, 200, 300};
  EXPECT_EQ(MarkDirty(g, clipped), 0);
  EXPECT_EQ(clipped, (Rect64{0, 90, 99, 99}));
}

TEST(DirtyArea, LayerMarksTranslateThroughEveryAncestor) {
  Scene s(800, 600);
  Node *g = s.Group("W0/g", 1, 100, 50, 200, 100);
  Node *leaf = s.Leaf(g, "a.1", 1, 10, 20, 30, 40, 0xFFFFFFFF);
  s.EndFrame();
  MarkLayerDirty(s.e, leaf);
  // In the group's own coordinates, the 30 x 40 leaf at (10, 20) covers 10..39 by 20..59.
  EXPECT_EQ(LayerOf(g)->pending_rect, (Rect64{10, 20, 39, 59}));
  // The set adds the group's offset (100, 50), giving 110..139 by 70..109.
  EXPECT_EQ(s.Set()->pending_rect, (Rect64{110, 70, 139, 109}));
  // A group's own area goes to itself and, shifted, to its parent.
  s.EndFrame();
  LayerOf(g)->pending = 1;
  LayerOf(g)->pending_rect = Rect64{0, 0, 9, 9};
  // The group's own pending area (0..9) reaches the set shifted by (100, 50).
  MarkGroupDirty(s.e, g);
  EXPECT_EQ(s.Set()->pending_rect, (Rect64{100, 50, 109, 59}));
}

TEST(DirtyArea, EndOfFrameResetsEveryGroup) {
  Scene s(64, 64);
  Node *g = s.Group("W0/g", 1, 0, 0, 8, 8);
  Layer *l = LayerOf(g);
  l->present_rect = Rect64{1, 2, 3, 4};
  l->mark_count = 3;
  EndOfFrameLayerReset(s.e);
  // The frame's mark count is kept as prev_mark_count before it goes back to 0.
  EXPECT_EQ(l->prev_mark_count, 3);
  EXPECT_EQ(l->mark_count, 0);
  EXPECT_EQ(l->pending, 0);
  EXPECT_EQ(l->needs_present, 0);
  EXPECT_EQ(l->present_rect, kEmptyPresentRect);
  EXPECT_EQ(s.Set()->pending, 0);
}

TEST(SavedForm, FixedSizeWithWidthAndHeightAtTheirOffsets) {
  Scene s(8, 6);
  Layer *g = CreateGroupLayer(s.e, "W0/g", 640, 480, 1);
  // The 0xEE fill shows which bytes the writer sets. The last byte reading 0 proves the writer
  // covers the whole fixed size.
  std::vector<std::uint8_t> out(kLayerRecordBytes, 0xEE);
  WriteLayerRecord(*g, out.data());
  std::int32_t w = 0, h = 0;
  ASSERT_TRUE(ReadLayerRecordSize(out.data(), out.size(), &w, &h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // Width is stored low byte first: 640 is 0x280, so the bytes are 0x80 then 0x02.
  EXPECT_EQ(out[kLayerRecordWidthOffset], 640 & 255);
  EXPECT_EQ(out[kLayerRecordWidthOffset + 1], 640 >> 8);
  EXPECT_EQ(out[kLayerRecordHeightOffset], 480 & 255);
  EXPECT_EQ(out[kLayerRecordBytes - 1], 0);
  // A buffer one byte short of the fixed size is refused, and so is a null buffer.
  EXPECT_FALSE(ReadLayerRecordSize(out.data(), kLayerRecordBytes - 1, &w, &h));
  EXPECT_FALSE(ReadLayerRecordSize(nullptr, kLayerRecordBytes, &w, &h));
}

} // namespace
} // namespace zn

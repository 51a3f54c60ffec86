// The compositor on small layer trees: occlusion, dirty-area clipping, nested groups in both
// modes, masks, tone and saturation, and the band split over the worker pool.
#include "graphics/compositor.h"
#include "graphics/layer_debug.h"
#include "scene.h"
#include "support/test_engine.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace zn {
namespace {

using test::Scene;

constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;
constexpr std::uint32_t kPattern = 0x12345678;

TEST(Compose, OpaqueTopChildHidesEverythingBelowAndNothingIsCleared) {
  Scene s(8, 6);
  Node *below = s.Leaf(s.Root(), "below.1", 1, 0, 0, 8, 6, kRed);
  s.Leaf(s.Root(), "top.2", 2, 0, 0, 8, 6, kGreen);
  // The tone makes drawing visible: a drawn layer gets a toned copy.
  LayerOf(below)->tone = 0xFF8080;
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(LayerOf(below)->toned_pixels, nullptr) << "the occluded layer was drawn";
  EXPECT_EQ(Scene::Px(s.Set(), 3, 3), kGreen);
  // Without the occluder the lower layer is drawn (and toned).
  s.EndFrame();
  LayerOf(FindNode(s.e.layer_tree.root.get(), "W0/top.2", 0))->opacity = 255;
  MarkLayerDirty(s.e, below);
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_NE(LayerOf(below)->toned_pixels, nullptr);
}

TEST(Compose, NoPendingAreaChangesNothing) {
  Scene s(8, 6);
  s.Leaf(s.Root(), "a.1", 1, 0, 0, 8, 6, kRed);
  s.EndFrame();
  Scene::Fill(s.Set(), kPattern);
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(Scene::Px(s.Set(), x, y), kPattern);
  }
}

TEST(Compose, OnlyTheDirtyAreaIsClearedAndRedrawn) {
  Scene s(8, 6);
  Node *a = s.Leaf(s.Root(), "a.1", 1, 1, 1, 4, 3, kRed); // covers (1,1)-(4,3)
  LayerOf(a)->opacity = 100;
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0); // the first composition covers the whole set
  s.EndFrame();
  Scene::Fill(s.Set(), kPattern);
  Rect64 r{2, 2, 6, 4};
  MarkDirty(s.Root(), r);
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      std::uint32_t v = Scene::Px(s.Set(), x, y);
      bool dirty = x >= 2 && x <= 6 && y >= 2 && y <= 4;
      bool layer = x >= 1 && x <= 4 && y >= 1 && y <= 3;
      if (!dirty)
        EXPECT_EQ(v, kPattern) << x << "," << y;
      else if (!layer)
        EXPECT_EQ(v, 0u) << x << "," << y;
      else
        EXPECT_EQ(v, 0x63630000u) << x << "," << y; // 0 toward 255 at 100/256: 99
    }
  }
  EXPECT_EQ(s.Set()->present_rect, (Rect64{2, 2, 6, 4}));
}

TEST(Compose, LeafPartlyOutsideIsClippedAndOneOutsideIsNotTouched) {
  Scene s(8, 6);
  s.Leaf(s.Root(), "part.1", 1, -2, -1, 4, 3, kBlue);
  Node *out = s.Leaf(s.Root(), "out.2", 2, 20, 20, 4, 4, kRed);
  LayerOf(out)->tone = 0x00FFFF;
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(Scene::Px(s.Set(), 0, 0), kBlue);
  EXPECT_EQ(Scene::Px(s.Set(), 1, 1), kBlue);
  EXPECT_EQ(Scene::Px(s.Set(), 2, 0), 0u);
  EXPECT_EQ(Scene::Px(s.Set(), 0, 2), 0u);
  EXPECT_EQ(LayerOf(out)->toned_pixels, nullptr);
}

TEST(Compose, HiddenGroupsInTheDisplayedSetStillShowTheirChildren) {
  Scene s(8, 6);
  Node *g = s.Group("W0/g", 1, 2, 1, 4, 3);
  Node *inner = s.Group("W0/g/h", 1, 1, 0, 3, 3);
  s.Leaf(inner, "leaf.1", 1, 0, 1, 2, 2, kGreen); // at W0 (3,2)-(4,3)
  LayerOf(g)->visible = 0;
  LayerOf(inner)->opacity = 0;
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(Scene::Px(s.Set(), 3, 2), kGreen);
  EXPECT_EQ(Scene::Px(s.Set(), 4, 3), kGreen);
  EXPECT_EQ(Scene::Px(s.Set(), 5, 3), 0u);
  EXPECT_EQ(Scene::Px(s.Set(), 2, 2), 0u);
  EXPECT_EQ(LayerOf(g)->use_alpha, 1);
}

TEST(Compose, NestedGroupRedrawsTheWholeAreaThatTheSetCleared) {
  Scene s(8, 6);
  Node *g = s.Group("W0/g", 1, 0, 0, 8, 6);
  Node *leaf = s.Leaf(g, "leaf.1", 1, 0, 0, 8, 6, kRed);
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  s.EndFrame();
  // The group's last own marking is a single pixel...
  Rect64 tiny{0, 0, 0, 0};
  MarkDirty(g, tiny);
  MarkDirty(s.Root(), tiny);
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  s.EndFrame();
  // ...and now another layer marks the set only; the group got no mark this frame.
  Node *other = s.Leaf(s.Root(), "other.2", 2, 6, 4, 1, 1, kBlue);
  MarkLayerDirty(s.e, other);
  Rect64 wide{0, 0, 7, 5};
  MarkDirty(s.Root(), wide);
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(Scene::Px(s.Set(), 0, 0), kRed);
  EXPECT_EQ(Scene::Px(s.Set(), 7, 5), kRed);
  EXPECT_EQ(Scene::Px(s.Set(), 6, 4), kBlue);
  (void)leaf;
}

TEST(Compose, FlattenedGroupKeepsItsPixelsAndCoversOpaquely) {
  Scene s(8, 6);
  s.Leaf(s.Root(), "back.1", 1, 0, 0, 8, 6, kRed);
  Node *g = s.Group("W0/g", 2, 2, 2, 4, 3);
  Node *leaf = s.Leaf(g, "leaf.1", 1, 1, 1, 2, 1, 0x8000FF00);
  LayerOf(leaf)->use_alpha = 1;
  ASSERT_EQ(FlattenGroup(s.e, g), 0);
  Layer *gl = LayerOf(g);
  EXPECT_EQ(gl->use_alpha, 1) << "the flattened group itself is not a child";
  EXPECT_EQ(Scene::Px(gl, 0, 0), 0u);
  EXPECT_EQ(Scene::Px(gl, 1, 1) & 0x00FFFFFF, 0x00008000u);
  // Own-buffer composition of the set: the group is a child, drawn opaque.
  s.EndFrame();
  Rect64 all{0, 0, 7, 5};
  MarkDirty(s.Root(), all);
  MarkLayerDirty(s.e, leaf);
  ASSERT_EQ(FlattenGroup(s.e, s.Root()), 0);
  EXPECT_EQ(gl->use_alpha, 0);
  EXPECT_EQ(Scene::Px(s.Set(), 0, 0), kRed);
  EXPECT_EQ(Scene::Px(s.Set(), 2, 2), 0u) << "transparent group pixels replace the background";
  EXPECT_EQ(Scene::Px(s.Set(), 3, 3) & 0x00FFFFFF, 0x00008000u);
  EXPECT_EQ(Scene::Px(s.Set(), 6, 2), kRed);
}

TEST(Compose, RuleMaskDrawsByMaskByteAndChecksTheMaskSize) {
  Scene s(4, 1);
  Node *mask = s.Leaf(s.Root(), "mask.9", -5, 100, 100, 4, 1, 0);
  Layer *ml = LayerOf(mask);
  const std::uint32_t bytes[4] = {0, 100, 200, 255};
  for (int x = 0; x < 4; ++x)
    Scene::SetPx(ml, x, 0, bytes[x]);
  Node *a = s.Leaf(s.Root(), "a.1", 1, 0, 0, 4, 1, kRed);
  Layer *al = LayerOf(a);
  al->mask_path = "mask.9";
  al->mask_position = 128;
  al->mask_softness = 256; // hard edge: mask bytes above 127 are drawn
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(Scene::Px(s.Set(), 0, 0), 0u);
  EXPECT_EQ(Scene::Px(s.Set(), 1, 0), 0u);
  EXPECT_EQ(Scene::Px(s.Set(), 2, 0) & 0x00FFFFFF, 0x00FF0000u);
  EXPECT_EQ(Scene::Px(s.Set(), 3, 0) & 0x00FFFFFF, 0x00FF0000u);

  // A mask one pixel smaller stops the composition while the position is below 256.
  s.EndFrame();
  ReplaceLayerPixels(ml, AllocateLayerPixels(nullptr, 3, 1), 3, 1);
  MarkLayerDirty(s.e, a);
  EXPECT_EQ(ComposeLayerSet(s.e, 0), -1);
  EXPECT_EQ(s.e.errors.last_code, 100310);
  // At 256 the mask is not used at all.
  s.e.errors.last_code = 0;
  al->mask_position = 256;
  EXPECT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(s.e.errors.last_code, 0);
  EXPECT_EQ(Scene::Px(s.Set(), 0, 0), kRed);
  // Position 0 draws nothing; a missing mask layer means no mask.
  s.EndFrame();
  Scene::Fill(s.Set(), kPattern);
  al->mask_position = 0;
  MarkLayerDirty(s.e, a);
  EXPECT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(Scene::Px(s.Set(), 1, 0), 0u);
  al->mask_path = "nothing.1";
  al->mask_position = 5;
  EXPECT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(Scene::Px(s.Set(), 1, 0), kRed);
  // A path that cannot be resolved ends the composition.
  al->mask_path = "bad name.1";
  EXPECT_EQ(ComposeLayerSet(s.e, 0), -1);
}

TEST(Compose, ToneAndSaturation) {
  Scene s(2, 1);
  Node *a = s.Leaf(s.Root(), "a.1", 1, 0, 0, 2, 1, 0xFF204060); // R 0x20, G 0x40, B 0x60
  Layer *l = LayerOf(a);
  Scene::SetPx(l, 1, 0, 0xFF2040C0);
  l->tone = 0xFF8000; // red up by 127, green neutral, blue down by 128
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  std::uint32_t v = Scene::Px(s.Set(), 0, 0);
  int r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
  EXPECT_EQ(r, 0x20 + (((255 - 0x20) * 127) >> 7));
  EXPECT_EQ(g, 0x40);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(Scene::Px(l, 0, 0), 0xFF204060u) << "the source stays untouched";
  EXPECT_EQ(l->pixels, l->toned_pixels);
  EXPECT_EQ(l->tone_stamp, s.e.frame.frame_counter);
  // Saturation 0 gives grey: (0x20 + 0x40 + 0x60) / 3 = 0x40.
  s.EndFrame();
  l->tone = 0x808080;
  l->saturation = 0;
  MarkLayerDirty(s.e, a);
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(Scene::Px(s.Set(), 0, 0), 0xFF404040u);
  EXPECT_EQ(Scene::Px(s.Set(), 1, 0), 0xFF606060u);
  // Saturation 256 stretches away from grey until the first channel reaches 0 or 255.
  s.EndFrame();
  l->saturation = 256;
  MarkLayerDirty(s.e, a);
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(Scene::Px(s.Set(), 0, 0), 0xFF004080u);
  // Blue would pass 255 (k 84) and red 0 (k 64): the smaller k wins.
  EXPECT_EQ(Scene::Px(s.Set(), 1, 0), 0xFF0030F0u);
  // Neutral again: drawn from the source pixels.
  s.EndFrame();
  l->saturation = 128;
  MarkLayerDirty(s.e, a);
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(l->pixels, l->source_pixels);
  EXPECT_EQ(Scene::Px(s.Set(), 0, 0), 0xFF204060u);
}

TEST(Compose, ToningIsDoneOncePerFrame) {
  Scene s(2, 1);
  Node *a = s.Leaf(s.Root(), "a.1", 1, 0, 0, 2, 1, 0xFF808080);
  LayerOf(a)->tone = 0xC08080;
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  std::uint32_t first = Scene::Px(s.Set(), 0, 0);
  MarkLayerDirty(s.e, a); // drawn again in the same frame (another window, say)
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(Scene::Px(s.Set(), 0, 0), first);
}

TEST(Compose, Opacity255IsPartialAnd256IsFull) {
  Scene s(2, 1);
  Node *a = s.Leaf(s.Root(), "a.1", 1, 0, 0, 2, 1, 0xFFFFFFFF);
  LayerOf(a)->opacity = 255;
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(Scene::Px(s.Set(), 0, 0), 0xFEFEFEFEu); // 0 + (255 * 255 >> 8)
  LayerOf(a)->opacity = 256;
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(Scene::Px(s.Set(), 0, 0), 0xFFFFFFFFu);
}

TEST(Compose, ModeAndOpacityOutsideTheirRangesAreMapped) {
  Scene s(2, 1);
  Node *a = s.Leaf(s.Root(), "a.1", 1, 0, 0, 2, 1, kGreen);
  LayerOf(a)->blend_mode = 77;
  LayerOf(a)->opacity = 999;
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0);
  EXPECT_EQ(Scene::Px(s.Set(), 0, 0), kGreen);
}

TEST(Compose, WindowFrameReceivesTheComposedAreaOpaque) {
  Scene s(4, 3);
  WindowRecord &w = s.e.display.windows[0];
  w.width = 4;
  w.height = 3;
  w.frame.assign(4 * 4 * 3, 0xAB);
  w.full_redraw = false;
  w.dirty_x0 = w.dirty_y0 = w.dirty_x1 = w.dirty_y1 = 0;
  ASSERT_EQ(ComposeLayerSet(s.e, 0), 0); // first composition of the whole set
  s.EndFrame();
  s.Leaf(s.Root(), "a.1", 1, 1, 1, 2, 1, 0x00102030); // alpha 0 in the set
  MarkLayerDirty(s.e, FindNode(s.e.layer_tree.root.get(), "W0/a.1", 0));
  ASSERT_EQ(ComposeWindow(s.e, 0), 0);
  std::uint32_t v;
  std::memcpy(&v, w.frame.data() + 4 * (1 * 4 + 2), 4);
  EXPECT_EQ(v, 0xFF102030u) << "the frame is opaque";
  std::memcpy(&v, w.frame.data(), 4);
  EXPECT_EQ(v, 0xABABABABu) << "outside the composed area the frame is untouched";
  EXPECT_EQ(w.dirty_x0, 1);
  EXPECT_EQ(w.dirty_y0, 1);
  EXPECT_EQ(w.dirty_x1, 3); // exclusive
  EXPECT_EQ(w.dirty_y1, 2);
  // A set without NeedsPresent is left alone.
  s.EndFrame();
  w.frame.assign(w.frame.size(), 0);
  ASSERT_EQ(ComposeWindow(s.e, 0), 0);
  EXPECT_EQ(w.frame[4 * 6], 0);
}

// -- bands ---------------------------------------------------------------------------------------

TEST(Bands, SplitOfTenRowsOverThreeWorkers) {
  const std::int64_t want[3][2] = {{0, 3}, {3, 6}, {6, 10}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(BandStart(10, i, 3), want[i][0]);
    EXPECT_EQ(BandStart(10, i + 1, 3), want[i][1]);
  }
}

std::mutex g_rows_lock;
std::map<std::thread::id, std::set<std::int64_t>> g_rows;
const std::uint8_t *g_base = nullptr;

void RecordRow(std::uint8_t *dst, const std::uint8_t *, int, std::size_t) {
  std::lock_guard<std::mutex> lock(g_rows_lock);
  g_rows[std::this_thread::get_id()].insert((dst - g_base) / 4);
}

TEST(Bands, ThreeWorkersDrawRowsZeroToTwoThreeToFiveAndSixToNine) {
  Engine e;
  EngineScope scope(e);
  ASSERT_TRUE(e.workers.Start(3, &e.core.quit_requested));
  Layer target, source;
  std::vector<std::uint8_t> pixels(4 * 10);
  target.width = source.width = 1;
  target.source_pixels = pixels.data();
  BandJob job;
  job.code = kJobBandOpaque;
  job.op.opacity_op = RecordRow;
  job.width = 1;
  job.target = &target;
  job.source = &source;
  job.target_pixels = pixels.data();
  job.target_width = 1;
  job.source_pixels = pixels.data();
  job.source_width = 1;
  g_base = pixels.data();
  g_rows.clear();
  RunBands(e, job, 10);
  e.core.quit_requested = 1;
  e.workers.Stop();
  target.source_pixels = nullptr;
  std::set<std::set<std::int64_t>> bands;
  for (auto &[id, rows] : g_rows) {
    EXPECT_NE(id, std::this_thread::get_id()) << "bands run on the workers";
    bands.insert(rows);
  }
  EXPECT_EQ(bands, (std::set<std::set<std::int64_t>>{{0, 1, 2}, {3, 4, 5}, {6, 7, 8, 9}}));
}

TEST(Bands, ComposingOnTheWorkerPoolGivesTheInlineResult) {
  auto build = [](Scene &s) {
    for (int i = 0; i < 5; ++i) {
      Node *n = s.Leaf(s.Root(), "l." + std::to_string(i), i, i * 3 - 4, i * 2 - 3, 17, 13,
                       0x40000000u * static_cast<std::uint32_t>(i % 4) + 0x00A03010u * (i + 1));
      LayerOf(n)->use_alpha = i % 2;
      LayerOf(n)->blend_mode = static_cast<std::uint8_t>(i * 4 % 19);
      LayerOf(n)->opacity = static_cast<std::int16_t>(i == 2 ? 200 : 256);
    }
  };
  Scene inline_scene(23, 19), pool_scene(23, 19);
  build(inline_scene);
  build(pool_scene);
  ASSERT_EQ(ComposeLayerSet(inline_scene.e, 0), 0);
  ASSERT_TRUE(pool_scene.e.workers.Start(2, &pool_scene.e.core.quit_requested));
  ASSERT_EQ(ComposeLayerSet(pool_scene.e, 0), 0);
  pool_scene.e.core.quit_requested = 1;
  pool_scene.e.workers.Stop();
  EXPECT_EQ(0, std::memcmp(inline_scene.Set()->source_pixels, pool_scene.Set()->source_pixels,
                           4 * 23 * 19));
}

// Layers over the same rows are drawn together a few rows at a time; the result must be the
// one of drawing them one by one: modes, opacities, two rule layers sharing the weights, a
// toned mask drawn after the layer that uses it (its toned copy moves between frames), an
// offset layer, and groups in both modes, inline and on two workers.
TEST(Bands, BatchedLayersGiveTheLayerByLayerResult) {
  constexpr int kW = 37, kH = 29;
  auto build = [](Scene &s, bool batch, int workers, bool window_target) {
    s.e.graphics.batch_bands = batch;
    s.e.graphics.window_target_mode = window_target;
    std::mt19937 rng(11);
    auto noise = [&](Node *n) {
      Layer *l = LayerOf(n);
      for (std::size_t i = 0; i < 4u * l->width * l->height; ++i)
        l->source_pixels[i] = static_cast<std::uint8_t>(rng());
      return l;
    };
    for (int i = 0; i < 6; ++i) {
      Layer *l = noise(s.Leaf(s.Root(), "l." + std::to_string(i), i, 0, 0, kW, kH, 0));
      l->use_alpha = i % 3 != 0;
      l->blend_mode = static_cast<std::uint8_t>(i * 5 % 19);
      l->opacity = static_cast<std::int16_t>(i == 2 ? 180 : 256);
    }
    // Masked layers in a row: the first two share their rule weights (drawn together), the
    // third changes the position and the fourth the opacity (each must be drawn with its own).
    for (int i = 0; i < 4; ++i) {
      Layer *l = noise(s.Leaf(s.Root(), "r." + std::to_string(i), 10 + i, 0, 0, kW, kH, 0));
      l->use_alpha = i % 2;
      l->mask_path = "mask.30";
      l->mask_position = static_cast<std::int16_t>(i < 2 ? 90 : 150);
      l->mask_softness = 40;
      l->opacity = static_cast<std::int16_t>(i == 3 ? 200 : 256);
    }
    Layer *mask = noise(s.Leaf(s.Root(), "mask.30", 30, 0, 0, kW, kH, 0));
    mask->use_alpha = 1;
    mask->opacity = 120;
    mask->tone = 0xA06040;
    noise(s.Leaf(s.Root(), "off.31", 31, 3, 5, 20, 11, 0))->use_alpha = 1;
    Node *group = s.Group("W0/g", 40, 2, 1, 30, 20);
    noise(s.Leaf(group, "in.1", 1, -2, 0, 25, 20, 0))->use_alpha = 1;
    noise(s.Leaf(s.Root(), "top.50", 50, 0, 0, kW, kH, 0))->use_alpha = 1;
    if (workers > 0) EXPECT_TRUE(s.e.workers.Start(workers, &s.e.core.quit_requested));
  };
  auto frames = [](Scene &s) {
    std::vector<std::uint8_t> out;
    for (int f = 0; f < 2; ++f) {
      EXPECT_EQ(ComposeLayerSet(s.e, 0), 0);
      out.insert(out.end(), s.Set()->source_pixels, s.Set()->source_pixels + 4 * kW * kH);
      s.EndFrame();
      LayerOf(FindNode(s.e.layer_tree.root.get(), "W0/mask.30", 0))->tone = 0x3070C0;
      Rect64 all{0, 0, kW - 1, kH - 1};
      MarkDirty(s.Root(), all);
    }
    s.e.core.quit_requested = 1;
    s.e.workers.Stop();
    return out;
  };
  for (bool window_target : {true, false}) {
    for (int workers : {0, 2}) {
      Scene one_by_one(kW, kH), batched(kW, kH);
      build(one_by_one, false, workers, window_target);
      build(batched, true, workers, window_target);
      EXPECT_EQ(frames(one_by_one), frames(batched))
          << "window target " << window_target << ", " << workers << " workers";
    }
  }
}

TEST(Debug, WritesLayersAndComposedSetsAsPng) {
  test::TempDir dir;
  Scene s(4, 3);
  Node *a = s.Leaf(s.Root(), "a.1", 1, 1, 1, 2, 2, kBlue);
  std::string err;
  EXPECT_TRUE(WriteLayerPng(*LayerOf(a), dir / "a.png", &err)) << err;
  EXPECT_TRUE(WriteComposedPng(s.e, s.Root(), dir / "set.png", &err)) << err;
  EXPECT_EQ(Scene::Px(s.Set(), 1, 1), kBlue);
  Node *empty = CreateNode(s.Root(), "e.2", false, 2);
  CreateLayerRecord(empty);
  EXPECT_FALSE(WriteLayerPng(*LayerOf(empty), dir / "e.png", &err));
}

} // namespace
} // namespace zn

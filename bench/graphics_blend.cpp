// Pixel kernels and composition against anchors measured in the same run: memcpy of the same
// bytes and pixman OVER/ADD on a8r8g8b8. Sizes 1920x1080 and 256x256. Report figures as ratios
// (docs/performance.md, "Compositor and kernels").
#include "engine/engine.h"
#include "graphics/blend_ops.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "graphics/layer_tree.h"
#include "graphics/pixel_kernels.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef ZN_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace zn {
namespace {

// The least disturbed of the repetitions: the machine that runs these is shared.
double Min(const std::vector<double> &v) {
  // ComputeStatistics hands this one figure per repetition and reports the smallest, so {5.2, 4.9,
  // 5.6} gives 4.9.
  return *std::min_element(v.begin(), v.end());
}

// Three pixel planes of w x h four-byte pixels, filled once from a fixed seed so every run and
// every kernel sees the same starting bytes.
struct Buffers {
  int w, h;
  std::vector<std::uint8_t> dst, src, mask;
  Buffers(int width, int height) : w(width), h(height) {
    // The cast comes first, so the whole product is size_t: 4 x 1920 x 1080 = 8,294,400 bytes.
    const std::size_t n = 4 * static_cast<std::size_t>(w) * h;
    // Each plane gets 64 bytes beyond the pixels; resize zeroes them and the fill below never
    // writes them.
    dst.resize(n + 64);
    src.resize(n + 64);
    mask.resize(n + 64);
    std::mt19937 rng(42);
    // The three planes draw from one generator in turn, byte by byte, so changing the order or the
    // seed changes all three planes.
    for (std::size_t i = 0; i < n; ++i) {
      dst[i] = static_cast<std::uint8_t>(rng());
      src[i] = static_cast<std::uint8_t>(rng());
      mask[i] = static_cast<std::uint8_t>(rng());
    }
  }
  // Excludes the 64 extra bytes; this is what memcpy copies and what SetSize counts.
  std::size_t Bytes() const { return 4 * static_cast<std::size_t>(w) * h; }
  // The byte stride of one row, 7680 for the 1920-wide buffers.
  std::size_t Row() const { return 4 * static_cast<std::size_t>(w); }
};

// Both statics are built on the first call. Any width other than 1920 gets the 256 x 256 set.
// Every benchmark writes into the same dst, so later runs start from what earlier runs left there.
Buffers &BuffersFor(int w) {
  static Buffers big(1920, 1080), small(256, 256);
  return w == 1920 ? big : small;
}

// Counts one plane per iteration (w x h x 4 bytes), even though the kernels also read src, so
// throughput figures line up with memcpy's.
void SetSize(benchmark::State &state, const Buffers &b) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.Bytes()));
  state.SetLabel(std::to_string(b.w) + "x" + std::to_string(b.h));
}

void BM_Memcpy(benchmark::State &state) {
  Buffers &b = BuffersFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The anchor: the same byte count the kernels walk, copied with nothing done to it.
    // ClobberMemory keeps the copy from being dropped as unused.
    std::memcpy(b.dst.data(), b.src.data(), b.Bytes());
    benchmark::ClobberMemory();
  }
  SetSize(state, b);
}

enum Op { kAlphaBlend, kAlphaBlendOpacity, kLerp, kAdd, kOverlay, kRuleBlend };

// An unsupported column returns after the skip, before any buffer is touched, so that run reports
// no timing.
void BM_Kernel(benchmark::State &state, KernelColumn column, Op op) {
  if (!KernelColumnSupported(column)) {
    state.SkipWithError("column not supported");
    return;
  }
  Buffers &b = BuffersFor(static_cast<int>(state.range(0)));
  const PixelKernels &k = KernelColumnTable(column);
  const BlendOpTable &t = BlendOpTableFor(column);
  // Built once outside the timed loop with the same 128 and 64 that rule_blend receives, so only
  // the row work is timed.
  std::int32_t weights[256];
  BuildRuleWeights(weights, 128, 64, 256);
  const std::size_t row = b.Row();
  for (auto _ : state) {
    // One call per row: for 1920 x 1080 that is 1080 calls of 7680 bytes per iteration.
    for (int y = 0; y < b.h; ++y) {
      std::uint8_t *d = b.dst.data() + y * row;
      const std::uint8_t *s = b.src.data() + y * row;
      switch (op) {
      case kAlphaBlend:
        k.alpha_blend(d, s, row);
        break;
      case kAlphaBlendOpacity:
        k.alpha_blend_opacity(d, s, 200, row);
        break;
      case kLerp:
        k.lerp_bytes(d, s, 100, row);
        break;
      case kAdd:
        k.add_bytes(d, s, row);
        break;
      case kOverlay:
        // The only case that goes through the BlendOpTable instead of the PixelKernels.
        t.entry[kOpaqueGroup][kBlendOverlay][1].opacity_op(d, s, 256, row);
        break;
      case kRuleBlend:
        // The mask row is read at the same offset as the src and dst rows.
        k.rule_blend(d, s, b.mask.data() + y * row, weights, 128, 64, row);
        break;
      }
    }
    // Once per whole image, not per row, so the barrier does not slow the row loop.
    benchmark::ClobberMemory();
  }
  SetSize(state, b);
}

#ifdef ZN_HAVE_PIXMAN
void BM_Pixman(benchmark::State &state, pixman_op_t op) {
  Buffers &b = BuffersFor(static_cast<int>(state.range(0)));
  // The pixman images wrap the Buffers planes with a stride of w x 4, so pixman works on the same
  // bytes as the kernels.
  pixman_image_t *src = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, b.w, b.h, reinterpret_cast<std::uint32_t *>(b.src.data()), b.w * 4);
  pixman_image_t *dst = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, b.w, b.h, reinterpret_cast<std::uint32_t *>(b.dst.data()), b.w * 4);
  for (auto _ : state) {
    // No mask and the full w x h area. dst is never reset, so each iteration composites onto the
    // previous result.
    pixman_image_composite32(op, src, nullptr, dst, 0, 0, 0, 0, 0, 0, b.w, b.h);
    benchmark::ClobberMemory();
  }
  // Releases only the image headers. The bytes stay owned by Buffers.
  pixman_image_unref(src);
  pixman_image_unref(dst);
  SetSize(state, b);
}
BENCHMARK_CAPTURE(BM_Pixman, over, PIXMAN_OP_OVER)
    ->Arg(1920)
    ->Arg(256)
    ->ComputeStatistics("min", Min);
BENCHMARK_CAPTURE(BM_Pixman, add, PIXMAN_OP_ADD)
    ->Arg(1920)
    ->Arg(256)
    ->ComputeStatistics("min", Min);
#endif

// Arg is the width that BuffersFor maps to a plane set.
BENCHMARK(BM_Memcpy)->Arg(1920)->Arg(256)->ComputeStatistics("min", Min);

// Registers an operation once per column, with names such as AlphaBlend_sse2. A column the machine
// lacks shows up as a skipped run.
#define ZN_KERNEL_BENCH(name, op)                                                                  \
  BENCHMARK_CAPTURE(BM_Kernel, name##_plain, KernelColumn::kPlain, op)                             \
      ->Arg(1920)                                                                                  \
      ->Arg(256)                                                                                   \
      ->ComputeStatistics("min", Min);                                                             \
  BENCHMARK_CAPTURE(BM_Kernel, name##_sse2, KernelColumn::kSse2, op)                               \
      ->Arg(1920)                                                                                  \
      ->Arg(256)                                                                                   \
      ->ComputeStatistics("min", Min);                                                             \
  BENCHMARK_CAPTURE(BM_Kernel, name##_avx2, KernelColumn::kAvx2, op)                               \
      ->Arg(1920)                                                                                  \
      ->Arg(256)                                                                                   \
      ->ComputeStatistics("min", Min);

ZN_KERNEL_BENCH(AlphaBlend, kAlphaBlend)
ZN_KERNEL_BENCH(AlphaBlendOpacity, kAlphaBlendOpacity)
ZN_KERNEL_BENCH(LerpBytes, kLerp)
ZN_KERNEL_BENCH(AddBytes, kAdd)
ZN_KERNEL_BENCH(Overlay, kOverlay)
ZN_KERNEL_BENCH(RuleBlend, kRuleBlend)

// A full frame: a set (1920x1080, or 256x256 to show the dispatch cost) with 8 full-screen
// layers drawn with their alpha, the whole set dirty every frame, on range(0) worker threads
// (0: the bands run inline on this thread); range(2) 1: the layers are drawn together a few
// rows at a time (the engine's way), 0: one pass over the set per layer; range(3) 1: the SSE2
// column forced (machines without AVX2), 0: the column the engine picks; range(4) 1: opaque
// layers at opacity 200 instead (the lerp of a fade), 2: opaque layers added, 3: opaque layers
// through a full-screen rule mask at position 128, softness 64 (a masked transition), 0: layers
// drawn with their alpha.
void BM_Compose8Layers(benchmark::State &state) {
  const int workers = static_cast<int>(state.range(0));
  // Height is 1080 for 1920 and otherwise equals the width, so 256 gives 256 x 256.
  const int w = static_cast<int>(state.range(1)), h = w == 1920 ? 1080 : w;
  // A fresh engine per run, so settings and layers do not carry over between argument sets.
  Engine e;
  EngineScope scope(e);
  e.graphics.batch_bands = state.range(2) != 0;
  e.settings.screen_width = static_cast<std::uint32_t>(w);
  e.settings.screen_height = static_cast<std::uint32_t>(h);
  SelectPixelKernels(e);
  // Applied after SelectPixelKernels and before BuildBlendTables and InitLayerTree run.
  if (state.range(3) != 0) SetKernelOverride(e, "sse2");
  BuildBlendTables(e);
  InitLayerTree(e);
  std::mt19937 rng(7);
  const std::size_t bytes = 4 * static_cast<std::size_t>(w) * h;
  // Eight layers, l.0 to l.7, each filled with w x h x 4 random bytes from the seed-7 generator.
  for (int i = 0; i < 8; ++i) {
    std::string name = "l." + std::to_string(i);
    Node *n = CreateNode(e.layer_tree.base, name.c_str(), false, i);
    Layer *l = CreateLayerRecord(n);
    std::uint8_t *px = AllocateLayerPixels(nullptr, w, h);
    for (std::size_t p = 0; p < bytes; ++p)
      px[p] = static_cast<std::uint8_t>(rng());
    ReplaceLayerPixels(l, px, w, h);
    if (state.range(4) == 1) {
      l->opacity = 200;
    } else if (state.range(4) == 2) {
      l->blend_mode = kBlendAdd;
    } else if (state.range(4) == 3) {
      // Names the node m.99 that is created below, after the layers.
      l->mask_path = "m.99";
      l->mask_position = 128;
      l->mask_softness = 64;
    } else {
      l->use_alpha = 1;
    }
  }
  if (state.range(4) == 3) {
    // The mask node is created only in mode 3 and set to visible = 0. The layers reach it by name
    // through mask_path.
    Node *n = CreateNode(e.layer_tree.base, "m.99", false, 99);
    Layer *m = CreateLayerRecord(n);
    std::uint8_t *px = AllocateLayerPixels(nullptr, w, h);
    for (std::size_t p = 0; p < bytes; ++p)
      px[p] = static_cast<std::uint8_t>(rng());
    ReplaceLayerPixels(m, px, w, h);
    m->visible = 0;
  }
  // With 0 workers no pool is started, and the bands run on this thread.
  if (workers > 0) e.workers.Start(workers, &e.core.quit_requested);
  Node *set = e.layer_tree.base;
  for (auto _ : state) {
    // Inclusive corners, so 1920 x 1080 gives {0, 0, 1919, 1079}, the whole set.
    Rect64 all{0, 0, w - 1, h - 1};
    // Every frame runs the same three calls in order: mark all dirty, compose set 0, then the
    // end-of-frame reset.
    MarkDirty(set, all);
    ComposeLayerSet(e, 0);
    EndOfFrameLayerReset(e);
  }
  // The quit flag is raised before Stop. Stop is called even when no pool was started.
  e.core.quit_requested = 1;
  e.workers.Stop();
  // The label shows the column the engine actually used, so an override or a fallback is visible
  // in the results.
  state.SetLabel(std::string(KernelColumnName(e.graphics.kernel_column)) + ", " +
                 std::to_string(workers) + " workers" +
                 (e.graphics.batch_bands ? ", batched" : ", layer by layer") +
                 (state.range(4) == 1   ? ", opacity"
                  : state.range(4) == 2 ? ", add"
                  : state.range(4) == 3 ? ", rule"
                                        : ", alpha"));
}
// The product gives 3 x 2 x 2 = 12 alpha runs on the engine's own column. The Args rows add SSE2,
// opacity, add and rule cases at 1920. Real time is used because the work runs on the worker
// threads.
BENCHMARK(BM_Compose8Layers)
    ->ArgsProduct({{0, 1, 2}, {1920, 256}, {0, 1}, {0}, {0}})
    ->Args({0, 1920, 1, 1, 0})
    ->Args({2, 1920, 1, 1, 0})
    ->Args({0, 1920, 1, 0, 1})
    ->Args({2, 1920, 1, 0, 1})
    ->Args({2, 1920, 1, 1, 1})
    ->Args({2, 1920, 1, 0, 2})
    ->Args({2, 1920, 1, 1, 2})
    ->Args({2, 1920, 1, 0, 3})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Min);

} // namespace
} // namespace zn

BENCHMARK_MAIN();

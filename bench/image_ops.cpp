// Image operations at 1920x1080, each beside an anchor measured in the same run: the box blur
// beside pixman's separable box convolution of the same radius, Lanczos 1080p -> 720p beside
// pixman's separable LANCZOS2 convolution, the interpolated rotation beside pixman's bilinear
// affine transform at the same angle, and the four-sample bilinear on 2 workers beside itself
// on 1. Report figures as ratios (docs/performance.md, "Image operations").
#include "graphics/image_ops.h"

#include "base/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <vector>

#ifdef ZN_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace zn {
namespace {

// Receives the per-repetition figures and keeps the smallest. For example, {12.1, 11.8, 13.0}
// gives 11.8.
double Min(const std::vector<double> &v) {
  return *std::min_element(v.begin(), v.end());
}

constexpr int kW = 1920, kH = 1080;

// src is random from seed 42. mid holds the row-blur result that the column pass reads. out
// receives every result, including the 1280 x 720 ones, which fill only its first 1280 x 720 x 4
// bytes.
struct Frames {
  std::vector<std::uint8_t> src, mid, out;
  Frames() : src(4 * static_cast<std::size_t>(kW) * kH), mid(src.size()), out(src.size()) {
    std::mt19937 rng(42);
    for (auto &b : src)
      b = static_cast<std::uint8_t>(rng());
  }
  ImageView Src() { return {src.data(), kW, kH}; }
};

// One shared set, allocated on first use, so no benchmark pays for allocation inside its loop.
Frames &Buffers() {
  static Frames f;
  return f;
}

// Always counts the 1920 x 1080 source bytes, even for the 720p outputs, so throughputs compare on
// input size.
void Label(benchmark::State &state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH * 4);
}

// range(0): radius; range(1): 1 SSE2 column, 0 plain.
void BM_BoxBlur(benchmark::State &state) {
  Frames &f = Buffers();
  const int r = static_cast<int>(state.range(0));
  const bool simd = state.range(1) != 0;
  for (auto _ : state) {
    // Two passes: rows from src into mid, then columns from mid into out. The column pass depends
    // on the row pass finishing first.
    BoxBlurRows(f.Src(), {f.mid.data(), kW, kH}, r, BlurChannels::kAll, simd);
    BoxBlurColumns({f.mid.data(), kW, kH}, {f.out.data(), kW, kH}, r, BlurChannels::kAll, simd);
    benchmark::ClobberMemory();
  }
  Label(state);
}
// Radius 16 is measured with and without SSE2. Radii 2 and 128 with SSE2 show how the cost scales
// with the radius.
BENCHMARK(BM_BoxBlur)
    ->Args({16, 1})
    ->Args({16, 0})
    ->Args({2, 1})
    ->Args({128, 1})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min);

void BM_Lanczos720(benchmark::State &state) {
  Frames &f = Buffers();
  for (auto _ : state) {
    // range(0) is passed on as ScaleLanczos's flag. It is registered with 1 and 0.
    ScaleLanczos(f.Src(), {f.out.data(), 1280, 720}, state.range(0) != 0);
    benchmark::ClobberMemory();
  }
  Label(state);
}
BENCHMARK(BM_Lanczos720)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min);

// range(0): degrees; range(1): 1 SSE2 column, 0 plain.
void BM_RotateSmooth(benchmark::State &state) {
  Frames &f = Buffers();
  for (auto _ : state) {
    // range(0) is passed through as the angle in degrees, 30 here, with a fixed 3 as the next
    // argument.
    Rotate(f.Src(), {f.out.data(), kW, kH}, state.range(0), 3, state.range(1) != 0);
    benchmark::ClobberMemory();
  }
  Label(state);
}
BENCHMARK(BM_RotateSmooth)
    ->Args({30, 1})
    ->Args({30, 0})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min);

// range(0): workers (1 or 2); 1920x1080 -> 1280x720.
void BM_Bilinear4(benchmark::State &state) {
  Frames &f = Buffers();
  // The pool and its quit flag live for one run. quit is set to 1 before Stop below.
  std::atomic<std::uint8_t> quit{0};
  WorkerPool pool;
  pool.Start(static_cast<int>(state.range(0)), &quit);
  for (auto _ : state) {
    // The source rectangle covers the whole frame in inclusive corners, {0, 0, 1919, 1079}.
    ScaleBilinear4(f.Src(), {0, 0, kW - 1, kH - 1}, {f.out.data(), 1280, 720}, &pool);
    benchmark::ClobberMemory();
  }
  quit = 1;
  pool.Stop();
  Label(state);
}
// Real time is used because the scaling is done on the pool's threads.
BENCHMARK(BM_Bilinear4)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Min);

#ifdef ZN_HAVE_PIXMAN
// Composites the source through `filter` (and `transform`, when given) into a w x h target.
void RunPixman(benchmark::State &state, int w, int h, pixman_filter_t filter,
               const pixman_fixed_t *params, int n_params, const pixman_transform_t *transform) {
  Frames &f = Buffers();
  // Wraps src as the 1920 x 1080 source and out as a w x h target with stride w x 4. The filter
  // and the optional transform are set on the source.
  pixman_image_t *src = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, kW, kH, reinterpret_cast<std::uint32_t *>(f.src.data()), kW * 4);
  pixman_image_t *dst = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, w, h, reinterpret_cast<std::uint32_t *>(f.out.data()), w * 4);
  pixman_image_set_filter(src, filter, params, n_params);
  if (transform) pixman_image_set_transform(src, transform);
  for (auto _ : state) {
    // PIXMAN_OP_SRC replaces the target pixels rather than blending with them.
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  Label(state);
}

// A box of 2r + 1 pixels in each direction, one phase.
void BM_PixmanBoxBlur(benchmark::State &state) {
  const int r = static_cast<int>(state.range(0));
  int n = 0;
  // r = 16 gives a 33-pixel box on each axis. Subsample bits 0 give a single phase. pixman
  // allocates the array, so it is freed with free after the run.
  pixman_fixed_t *params = pixman_filter_create_separable_convolution(
      &n, pixman_int_to_fixed(2 * r + 1), pixman_int_to_fixed(2 * r + 1), PIXMAN_KERNEL_IMPULSE,
      PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 0, 0);
  RunPixman(state, kW, kH, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n, nullptr);
  free(params);
}
BENCHMARK(BM_PixmanBoxBlur)->Arg(16)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_PixmanLanczos720(benchmark::State &state) {
  // pixman transforms map target coordinates to source coordinates, so scaling by 1.5 maps 1280
  // target pixels onto 1920 source pixels.
  const double scale = 1.5; // 1920 -> 1280, 1080 -> 720
  int n = 0;
  pixman_fixed_t *params = pixman_filter_create_separable_convolution(
      &n, pixman_double_to_fixed(scale), pixman_double_to_fixed(scale), PIXMAN_KERNEL_IMPULSE,
      PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_LANCZOS2, PIXMAN_KERNEL_LANCZOS2, 4, 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(scale), pixman_double_to_fixed(scale));
  RunPixman(state, 1280, 720, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n, &t);
  free(params);
}
BENCHMARK(BM_PixmanLanczos720)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_PixmanRotateBilinear(benchmark::State &state) {
  // Degrees to radians: 30 gives about 0.5236.
  const double a = static_cast<double>(state.range(0)) * M_PI / 180;
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  // Translate, rotate, then translate back, so the rotation turns about the frame centre (960,
  // 540).
  pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(-kW / 2),
                             pixman_int_to_fixed(-kH / 2));
  pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::cos(a)),
                          pixman_double_to_fixed(std::sin(a)));
  pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(kW / 2), pixman_int_to_fixed(kH / 2));
  RunPixman(state, kW, kH, PIXMAN_FILTER_BILINEAR, nullptr, 0, &t);
}
// Uses the same 30 degrees as BM_RotateSmooth.
BENCHMARK(BM_PixmanRotateBilinear)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min);
#endif

} // namespace
} // namespace zn

// Supplies main, which runs every benchmark registered above, including the pixman ones when
// ZN_HAVE_PIXMAN is defined.
BENCHMARK_MAIN();

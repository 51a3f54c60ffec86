// Presenting a frame: the 1:1 dirty-rectangle copy and the bilinear scaler (1 and 2 workers),
// beside a plain memcpy of the output bytes in the same run.
#include "base/worker_pool.h"
#include "display/scaler.h"
#include "platform/platform.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Fills w*h*4 bytes from a generator seeded with 1, so every call and every run yields the same
// frame.
std::vector<std::uint8_t> Frame(int w, int h) {
  std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * h * 4);
  std::mt19937 rng(1);
  for (auto &b : f)
    b = static_cast<std::uint8_t>(rng());
  return f;
}

// Anchor: one memcpy of a whole frame; at 1920x1080 that is 8,294,400 bytes per iteration, the
// rate the present and scaler figures are read against.
void BM_MemcpyAnchor(benchmark::State &state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::vector<std::uint8_t> src = Frame(w, h), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    // dst is never read, so this keeps the copy from being dropped.
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(src.size()));
}
BENCHMARK(BM_MemcpyAnchor)->Args({1920, 1080})->Args({2560, 1440});

// The headless backend's Present: what the engine pays per frame for a 1:1 copy.
void BM_PresentOneToOne(benchmark::State &state) {
  const int w = 1920, h = 1080;
  // The window is created at the frame's size and the rectangle covers the whole frame, so Present
  // copies every row 1:1.
  auto platform = zn::CreatePlatform("headless", zn::PlatformOptions{});
  std::string err;
  platform->Init(&err);
  zn::WindowParams p;
  p.width = w;
  p.height = h;
  int id = platform->CreateWindow(p);
  std::vector<std::uint8_t> frame = Frame(w, h);
  for (auto _ : state)
    platform->Present(id, frame.data(), w, h, w * 4, zn::Rect{0, 0, w, h});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_PresentOneToOne);

void BM_BilinearUpscale(benchmark::State &state) {
  const int sw = 1920, sh = 1080, dw = 2560, dh = 1440;
  const int workers = static_cast<int>(state.range(0));
  // The destination holds 2560*1440*4 = 14,745,600 bytes, and those output bytes are what the rate
  // counts.
  std::vector<std::uint8_t> src = Frame(sw, sh), dst(static_cast<std::size_t>(dw) * dh * 4);
  zn::ScaleTables tables;
  // The tables are built once, before the loop, so only the scaling itself is timed.
  zn::BuildScaleTables(dw, dh, sw, sh, &tables);
  zn::ScaleJob job{dst.data(), dw, dh, dw * 4, src.data(), sw, sh, sw * 4, &tables};
  std::atomic<std::uint8_t> quit{0};
  zn::WorkerPool pool;
  // With one worker the pool is never started, and nullptr is passed below instead.
  if (workers > 1) pool.Start(workers, &quit);
  for (auto _ : state) {
    // The third argument is range(1), the simd flag.
    zn::BilinearScale(job, workers > 1 ? &pool : nullptr, state.range(1) != 0);
    benchmark::DoNotOptimize(dst.data());
  }
  // quit is the flag the pool was started with, raised before Stop.
  quit = 1;
  pool.Stop();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(dst.size()));
}
// {workers, simd}
BENCHMARK(BM_BilinearUpscale)->Args({1, 0})->Args({1, 1})->Args({2, 1})->UseRealTime();

} // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();

// FILE writing a 1920 x 1080 layer as PNG (level 5, every row filter, gAMA, replaced atomically
// and made durable) beside libpng alone writing the same pixels with the same settings into a
// plain file, and the same with the fsync our writer does.
//
// Figure that matters (docs/performance.md): WritePng/Ours over WritePng/Libpng (goal: at most
// 1.1).
#include "platform/png_write.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <png.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kLevel = 5;

// A screen as a game shows it: soft gradients, flat shapes and a little noise, opaque.
const std::vector<std::uint8_t> &Layer() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::mt19937 rng(7);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t *q = &p[(static_cast<std::size_t>(y) * kWidth + x) * 4];
        const double fx = x / 1920.0, fy = y / 1080.0;
        int n = static_cast<int>(rng() % 3) - 1;
        double r = 0.5 + 0.5 * std::sin(6.0 * fx + 3.0 * fy), g = std::floor(fy * 10) / 10;
        if (std::hypot(fx - 0.3, fy - 0.4) < 0.15) r = g = 0.9, n = 0;
        q[0] = static_cast<std::uint8_t>(std::lround(fx * fy * 250) + n + 1);
        q[1] = static_cast<std::uint8_t>(std::lround(g * 250) + n + 1);
        q[2] = static_cast<std::uint8_t>(std::lround(r * 250) + n + 1);
        q[3] = 255;
      }
    return p;
  }();
  return pixels;
}

// On the disk the build lives on, not a memory file system, so that fsync costs what it costs.
std::string BenchFolder() {
  static const std::string folder = [] {
    std::string tmpl = "bench-file-png-XXXXXX";
    return std::string(mkdtemp(tmpl.data()) ? tmpl : ".");
  }();
  return folder;
}

bool LibpngWrite(const std::string &path, const std::uint8_t *bgra, bool sync) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, kLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_gAMA(png, info, 1.0 / 2.2);
  png_write_info(png, info);
  png_set_bgr(png);
  for (int y = 0; y < kHeight; ++y)
    png_write_row(png, bgra + static_cast<std::size_t>(y) * kWidth * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  bool ok = std::fflush(f) == 0;
  if (sync) ok = ok && fsync(fileno(f)) == 0;
  return std::fclose(f) == 0 && ok;
}

void WritePng_Ours(benchmark::State &state) {
  const std::vector<std::uint8_t> &p = Layer();
  const std::string path = BenchFolder() + "/ours.png";
  zn::PngOptions options;
  options.level = kLevel;
  options.all_filters = true;
  options.gamma = 1.0 / 2.2;
  for (auto _ : state) {
    if (!zn::WritePngBgra(path, p.data(), kWidth, kHeight, kWidth * 4, options))
      state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

void WritePng_Libpng(benchmark::State &state) {
  const std::vector<std::uint8_t> &p = Layer();
  const std::string path = BenchFolder() + "/libpng.png";
  for (auto _ : state) {
    if (!LibpngWrite(path, p.data(), false)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

void WritePng_LibpngFsync(benchmark::State &state) {
  const std::vector<std::uint8_t> &p = Layer();
  const std::string path = BenchFolder() + "/libpng-sync.png";
  for (auto _ : state) {
    if (!LibpngWrite(path, p.data(), true)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

BENCHMARK(WritePng_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WritePng_Libpng)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WritePng_LibpngFsync)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const std::string folder = BenchFolder();
  for (const char *name : {"ours.png", "libpng.png", "libpng-sync.png"})
    std::remove((folder + "/" + name).c_str());
  if (folder != ".") rmdir(folder.c_str());
  return 0;
}

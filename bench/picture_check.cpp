// The asset check (`zncg check`) over a game's pictures: checking from headers beside reading
// the same bytes' checksums (what the PNG chunk walk must at least do) and beside decoding every
// picture (what `--decode` adds).
//
// `bench_picture_check --make-folder DIR [COUNT]` writes a folder of COUNT pictures (default
// 3000) as games hold them, for timing the whole tool over a folder (docs/performance.md).
#include "../tests/images/image_fixtures.h"
#include "graphics/image_check.h"
#include "graphics/image_decode.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <zlib.h>

namespace {

using zn::fixtures::Bytes;
constexpr int kWidth = 640, kHeight = 360;

// Picture k of a game: flat-shaded bands with soft gradients and an alpha edge, shifted by k.
Bytes Bgra(int k) {
  Bytes p(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t *q = p.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
      double fx = x / 640.0 + k * 0.01, fy = y / 360.0;
      q[0] =
          static_cast<std::uint8_t>(std::floor((0.5 + 0.5 * std::sin(6 * fx + 3 * fy)) * 12) * 21);
      q[1] =
          static_cast<std::uint8_t>(std::floor((0.5 + 0.5 * std::cos(4 * fy - 2 * fx)) * 12) * 21);
      q[2] = static_cast<std::uint8_t>(fx * fy * 200);
      q[3] =
          static_cast<std::uint8_t>(std::clamp(std::hypot(fx - 0.5, fy - 0.5) * 900, 0.0, 255.0));
    }
  return p;
}

// Picture k as a file: mostly RGBA PNG, then JPEG, 24- and 32-bit bitmaps; one in fifty is of
// a kind the check reports (a 32-bit bitmap whose alpha bytes are all 0).
std::pair<std::string, Bytes> MakeFile(int k) {
  Bytes px = Bgra(k % 40);
  char name[32];
  int kind = k % 10;
  if (k % 50 == 49) {
    for (std::size_t i = 3; i < px.size(); i += 4)
      px[i] = 0;
    kind = 9;
  }
  if (kind < 6) {
    std::snprintf(name, sizeof name, "pic%05d.png", k);
    return {name, zn::fixtures::PngFromBgra(px.data(), kWidth, kHeight)};
  }
  if (kind < 8) {
    Bytes rgb;
    for (std::size_t i = 0; i < px.size(); i += 4)
      rgb.insert(rgb.end(), {px[i + 2], px[i + 1], px[i]});
    std::snprintf(name, sizeof name, "pic%05d.jpg", k);
    return {name, zn::fixtures::WriteJpeg(rgb.data(), kWidth, kHeight, 3)};
  }
  std::vector<Bytes> rows;
  const int bits = kind == 8 ? 24 : 32;
  for (int y = 0; y < kHeight; ++y) {
    Bytes row;
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t *q = px.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
      row.insert(row.end(), q, q + bits / 8);
    }
    rows.push_back(row);
  }
  std::snprintf(name, sizeof name, "pic%05d.bmp", k);
  return {name, zn::fixtures::WriteBmp(kWidth, kHeight, bits, {}, rows)};
}

const std::vector<std::pair<int, Bytes>> &Files() {
  static const std::vector<std::pair<int, Bytes>> files = [] {
    std::vector<std::pair<int, Bytes>> v;
    for (int k = 0; k < 50; ++k) {
      auto [name, bytes] = MakeFile(k);
      int type = name.find(".png") != std::string::npos   ? 2
                 : name.find(".jpg") != std::string::npos ? 3
                                                          : 1;
      v.emplace_back(type, std::move(bytes));
    }
    return v;
  }();
  return files;
}

void BM_CheckFromHeaders(benchmark::State &state) {
  for (auto _ : state)
    for (const auto &[type, bytes] : Files())
      benchmark::DoNotOptimize(zn::CheckPicture(type, bytes.data(), bytes.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<long>(Files().size()));
}
BENCHMARK(BM_CheckFromHeaders)->Unit(benchmark::kMillisecond);

// Anchor: a CRC-32 over every byte, the least a check of each PNG chunk costs.
void BM_Crc32Anchor(benchmark::State &state) {
  for (auto _ : state)
    for (const auto &f : Files())
      benchmark::DoNotOptimize(crc32(0, f.second.data(), static_cast<uInt>(f.second.size())));
  state.SetItemsProcessed(state.iterations() * static_cast<long>(Files().size()));
}
BENCHMARK(BM_Crc32Anchor)->Unit(benchmark::kMillisecond);

void BM_CheckByDecoding(benchmark::State &state) {
  for (auto _ : state)
    for (const auto &[type, bytes] : Files())
      benchmark::DoNotOptimize(zn::CheckPicture(type, bytes.data(), bytes.size(), true));
  state.SetItemsProcessed(state.iterations() * static_cast<long>(Files().size()));
}
BENCHMARK(BM_CheckByDecoding)->Unit(benchmark::kMillisecond);

int MakeFolder(const std::string &dir, int count) {
  std::filesystem::create_directories(dir);
  for (int k = 0; k < count; ++k) {
    auto [name, bytes] = MakeFile(k);
    std::string path = dir + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--make-folder") == 0)
    return MakeFolder(argv[2], argc >= 4 ? std::atoi(argv[3]) : 3000);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

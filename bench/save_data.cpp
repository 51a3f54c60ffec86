// Save data: SAVE and LOAD of one 1920 x 1080 layer, each beside its anchor measured in the
// same run.
//
//   BM_SaveLayer vs BM_SaveAnchor: capture, zlib level 9 and the atomic, durable file write,
//     against compress2 level 9 of the same 8 MB plus write and fsync of a plain file, and
//     (BM_SaveAnchorReplacing) the same written through a temporary file, rename and folder
//     fsync.
//   BM_LoadLayer vs BM_LoadAnchor: reading the file, checking it and loading the record into
//     a layer, against read plus uncompress.
#include "engine/engine.h"
#include "graphics/layer.h"
#include "graphics/layer_tree.h"
#include "graphics/pixel_kernels.h"
#include "persist/save_commands.h"
#include "persist/save_image.h"
#include "platform/files.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using namespace zn;

constexpr int kWidth = 1920, kHeight = 1080;

double Minimum(const std::vector<double> &v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

struct Folder {
  std::string path;
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zn-save-XXXXXX").string();
    path = mkdtemp(tmpl.data()) ? tmpl : "/tmp";
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A picture like a game's backgrounds: smooth gradients with some grain, opaque.
const std::vector<std::uint8_t> &Picture() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> p(4u * kWidth * kHeight);
    std::mt19937 rng(7);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t *q = &p[4u * (y * kWidth + x)];
        const int grain = static_cast<int>(rng() % 5);
        q[0] = static_cast<std::uint8_t>(x * 255 / kWidth + grain);
        q[1] = static_cast<std::uint8_t>(y * 255 / kHeight + grain);
        q[2] = static_cast<std::uint8_t>((x + y) / 12 + grain);
        q[3] = 255;
      }
    }
    return p;
  }();
  return pixels;
}

// An engine whose save folder is a temporary folder, with the plug-in loaded.
struct SaveEngine {
  Folder folder;
  Engine e;
  EngineScope scope{e};
  SaveEngine() {
    e.core.game_folder = folder.path;
    SelectPixelKernels(e);
    InitLayerTree(e);
  }
  Node *MakeLayer() {
    Node *node = CreateNode(e.layer_tree.root.get(), "W0/bg.1", false, 1);
    Layer *l = CreateLayerRecord(node);
    std::uint8_t *buffer = AllocateLayerPixels(nullptr, kWidth, kHeight);
    std::memcpy(buffer, Picture().data(), Picture().size());
    ReplaceLayerPixels(l, buffer, kWidth, kHeight);
    return node;
  }
  // What SAVE does with a layer: capture, compress, write.
  int Save(const Layer &l) {
    std::uint8_t record[kLayerRecordBytes];
    WriteLayerRecord(l, record);
    if (CompressLayerRecord(record, l.source_pixels, l.width, l.height, &e.persist.pending[1]) != 0)
      return -1;
    const int status = WritePendingToFile(e, "bench.sd");
    e.persist.pending[1].clear();
    return status;
  }
};

void BM_SaveLayer(benchmark::State &state) {
  SaveEngine s;
  Node *node = s.MakeLayer();
  for (auto _ : state) {
    // A fresh file each time, as a first save of the slot.
    std::filesystem::remove(s.folder.path + "/save/bench.sd");
    if (s.Save(*LayerOf(node)) != 0) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() * Picture().size());
}
BENCHMARK(BM_SaveLayer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ComputeStatistics("min", Minimum);

void BM_SaveAnchor(benchmark::State &state) {
  Folder folder;
  const std::string path = folder.path + "/anchor.bin";
  std::vector<std::uint8_t> out(compressBound(Picture().size()));
  for (auto _ : state) {
    uLongf n = out.size();
    compress2(out.data(), &n, Picture().data(), Picture().size(), 9);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (write(fd, out.data(), n) != static_cast<ssize_t>(n)) state.SkipWithError("write failed");
    fsync(fd);
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * Picture().size());
}
BENCHMARK(BM_SaveAnchor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ComputeStatistics("min", Minimum);

// The anchor with the replacement a save needs to survive a crash: a temporary file, fsync,
// rename over the old file, fsync of the folder.
void BM_SaveAnchorReplacing(benchmark::State &state) {
  Folder folder;
  const std::string path = folder.path + "/anchor.bin", temp = folder.path + "/.anchor.tmp";
  std::vector<std::uint8_t> out(compressBound(Picture().size()));
  for (auto _ : state) {
    uLongf n = out.size();
    compress2(out.data(), &n, Picture().data(), Picture().size(), 9);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (write(fd, out.data(), n) != static_cast<ssize_t>(n)) state.SkipWithError("write failed");
    fsync(fd);
    close(fd);
    rename(temp.c_str(), path.c_str());
    const int dir = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY);
    fsync(dir);
    close(dir);
  }
  state.SetBytesProcessed(state.iterations() * Picture().size());
}
BENCHMARK(BM_SaveAnchorReplacing)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ComputeStatistics("min", Minimum);

void BM_LoadLayer(benchmark::State &state) {
  SaveEngine s;
  Node *node = s.MakeLayer();
  if (s.Save(*LayerOf(node)) != 0) state.SkipWithError("save failed");
  const std::string path = s.folder.path + "/save/bench.sd";
  for (auto _ : state) {
    // What LOAD does: read the file, check it, expand the record, replace the layer.
    std::vector<std::uint8_t> bytes;
    ReadWholeFile(path, &bytes);
    LoadTarget t;
    t.layer = node;
    t.layer_path = "W0/bg.1";
    if (LoadFromImage(s.e, bytes.data(), bytes.size(), true, 1, t) != 0)
      state.SkipWithError("load failed");
    node = FindNode(s.e.layer_tree.root.get(), "W0/bg.1", 0);
  }
  state.SetBytesProcessed(state.iterations() * Picture().size());
}
BENCHMARK(BM_LoadLayer)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", Minimum);

void BM_LoadAnchor(benchmark::State &state) {
  Folder folder;
  const std::string path = folder.path + "/anchor.bin";
  std::vector<std::uint8_t> packed(compressBound(Picture().size()));
  uLongf n = packed.size();
  compress2(packed.data(), &n, Picture().data(), Picture().size(), 9);
  packed.resize(n);
  WriteWholeFile(path, packed.data(), packed.size());
  std::vector<std::uint8_t> out(Picture().size());
  for (auto _ : state) {
    std::vector<std::uint8_t> bytes;
    ReadWholeFile(path, &bytes);
    uLongf size = out.size();
    uncompress(out.data(), &size, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * Picture().size());
}
BENCHMARK(BM_LoadAnchor)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", Minimum);

} // namespace

BENCHMARK_MAIN();

// Game files: building the pack index and loading members, each beside its anchor measured
// in the same run (reading the entry tables alone; a plain pread, plus zlib uncompress for
// compressed members).
//
//   index:  BM_IndexBuild vs BM_ReadEntryTablesAnchor (100 archives, 100,000 entries)
//   member: BM_LoadMember/<kind>/<size> vs BM_PreadAnchor/<kind>/<size> (open, pread, close;
//           and, for stored members, BM_PreadHashAnchor: pread plus the checksum the format
//           requires, and BM_MemcpyAnchor: copying the bytes from memory)
#include "base/hash.h"
#include "engine/engine.h"
#include "platform/file_access.h"
#include "resource/pack_archive.h"
#include "resource/pack_format.h"
#include "resource/pack_writer.h"
#include "resource/resource_lookup.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using namespace zn;

// Beside mean and median: the machine is shared, so the fastest repetition is the steadiest
// figure of the code itself.
double Minimum(const std::vector<double> &v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

constexpr int kArchives = 100;
constexpr int kEntriesPerArchive = 1000;

// Removes the benchmark's folders when the program ends.
struct TempDirs {
  std::vector<std::string> dirs;
  ~TempDirs() {
    std::error_code ec;
    for (const auto &d : dirs)
      std::filesystem::remove_all(d, ec);
  }
};
TempDirs g_temp_dirs;

std::string MakeTempDir(const char *tag) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) return std::string("/tmp");
  g_temp_dirs.dirs.push_back(tmpl);
  return tmpl;
}

// A game folder with 100 archives of 1000 small entries each (built once).
const std::string &IndexGame() {
  static std::string dir = [] {
    std::string d = MakeTempDir("zn-bench-index");
    for (int a = 0; a < kArchives; ++a) {
      std::vector<PackInput> members;
      for (int i = 0; i < kEntriesPerArchive; ++i) {
        PackInput in;
        in.name = "cg\\set" + std::to_string(a) + "\\image_" + std::to_string(i) + ".png";
        in.bytes.assign(16, static_cast<std::uint8_t>(i));
        members.push_back(std::move(in));
      }
      PackWriteOptions o;
      std::string err;
      WritePackArchive(d + "/data" + std::to_string(a) + ".zpf", members, o, &err);
    }
    return d;
  }();
  return dir;
}

void BM_IndexBuild(benchmark::State &state) {
  const std::string &dir = IndexGame();
  // One engine for all rounds: the build reads everything anew each time (refilling the
  // previous index's arrays, as the anchor reuses its buffer), and the anchor has no engine to
  // set up either. A first build also pays for touching about 3 MB of fresh memory.
  Engine e;
  EngineScope s(e);
  e.core.game_folder = dir;
  for (auto _ : state) {
    if (BuildIndex(e) != 0) state.SkipWithError("index build failed");
    benchmark::DoNotOptimize(e.resource.pack_index.data());
  }
  state.SetItemsProcessed(state.iterations() * kArchives * kEntriesPerArchive);
}
BENCHMARK(BM_IndexBuild)->ComputeStatistics("min", Minimum)->Unit(benchmark::kMillisecond);

// Anchor: list the folder, open each archive, read its header and its whole entry table.
void BM_ReadEntryTablesAnchor(benchmark::State &state) {
  const std::string &dir = IndexGame();
  std::vector<std::uint8_t> table;
  for (auto _ : state) {
    std::vector<FolderEntry> entries;
    ListFolder(dir, &entries);
    for (const FolderEntry &ent : entries) {
      auto f = ReadOnlyFile::Open(dir + "/" + ent.name);
      std::uint8_t head[kPackHeaderSize];
      if (!f || !f->ReadAt(0, head, sizeof head)) continue;
      table.resize(LoadU32(head + 12));
      f->ReadAt(kPackHeaderSize, table.data(), table.size());
      benchmark::DoNotOptimize(table.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kArchives * kEntriesPerArchive);
}
BENCHMARK(BM_ReadEntryTablesAnchor)
    ->ComputeStatistics("min", Minimum)
    ->Unit(benchmark::kMillisecond);

// One archive per (kind, size): kind 0 stored (random bytes), 1 zlib (text-like bytes).
struct MemberGame {
  std::string dir;
  std::string name;
  PackMemberHeader header;
};

const MemberGame &MemberFor(int kind, std::size_t size) {
  static std::map<std::pair<int, std::size_t>, MemberGame> games;
  auto key = std::make_pair(kind, size);
  auto it = games.find(key);
  if (it != games.end()) return it->second;
  MemberGame g;
  g.dir = MakeTempDir("zn-bench-member");
  g.name = kind == 0 ? "cg\\member.png" : "znbin\\member.zbn";
  PackInput in;
  in.name = g.name;
  in.bytes.resize(size);
  std::mt19937 rng(42);
  if (kind == 0) {
    for (auto &b : in.bytes)
      b = static_cast<std::uint8_t>(rng());
  } else {
    static const char *words[] = {"LAYER ", "SOUND ", "WAIT ", "\"text\" ", "100 ", "\n"};
    std::size_t i = 0;
    while (i < size) {
      const char *w = words[rng() % 6];
      for (; *w && i < size; ++w)
        in.bytes[i++] = static_cast<std::uint8_t>(*w);
    }
  }
  PackWriteOptions o;
  o.repair = true;
  std::string err;
  WritePackArchive(g.dir + "/data.zpf", {in}, o, &err);
  auto f = ReadOnlyFile::Open(g.dir + "/data.zpf");
  std::vector<PackTableEntry> entries;
  ParsePackTable(*f, 0, &entries, &err);
  g.header = entries.at(0).header;
  return games.emplace(key, std::move(g)).first->second;
}

// A lookup and a load through the index, as the engine does for every file it reads.
void BM_LoadMember(benchmark::State &state) {
  const MemberGame &g =
      MemberFor(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  Engine e;
  EngineScope s(e);
  e.core.game_folder = g.dir;
  BuildIndex(e);
  for (auto _ : state) {
    FileRecord rec;
    if (FindPackEntry(e, g.name, &rec) != 2 || LoadPackMember(e, &rec, g.name) != 0)
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(rec.data.get());
  }
  state.SetBytesProcessed(state.iterations() * state.range(1));
}

// Anchor: open, one pread of the stored bytes into a fresh buffer, zlib uncompress when
// compressed, close.
void BM_PreadAnchor(benchmark::State &state) {
  const MemberGame &g =
      MemberFor(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  std::string path = g.dir + "/data.zpf";
  const PackMemberHeader &h = g.header;
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t stored = h.StoredLength();
    auto *in = static_cast<std::uint8_t *>(std::malloc(stored ? stored : 1));
    if (pread(fd, in, stored, static_cast<off_t>(h.data_offset)) != static_cast<ssize_t>(stored))
      state.SkipWithError("pread failed");
    if (h.compression == kMemberZlib) {
      auto *out = static_cast<std::uint8_t *>(std::malloc(h.size));
      uLongf n = h.size;
      if (uncompress(out, &n, in, static_cast<uLong>(stored)) != Z_OK)
        state.SkipWithError("uncompress failed");
      benchmark::DoNotOptimize(out);
      std::free(out);
    }
    benchmark::DoNotOptimize(in);
    std::free(in);
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * state.range(1));
}

// Second anchor for stored members: the pread plus the MurmurHash2 check the format asks for.
void BM_PreadHashAnchor(benchmark::State &state) {
  const MemberGame &g = MemberFor(0, static_cast<std::size_t>(state.range(1)));
  std::string path = g.dir + "/data.zpf";
  const PackMemberHeader &h = g.header;
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto *in = static_cast<std::uint8_t *>(std::malloc(h.size ? h.size : 1));
    if (pread(fd, in, h.size, static_cast<off_t>(h.data_offset)) != static_cast<ssize_t>(h.size))
      state.SkipWithError("pread failed");
    if (MurmurHash2(in, h.size, 0) != h.checksum) state.SkipWithError("checksum");
    std::free(in);
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * state.range(1));
}

// Anchor for stored members without the file system: the member's bytes copied from memory
// into a fresh buffer.
void BM_MemcpyAnchor(benchmark::State &state) {
  const MemberGame &g = MemberFor(0, static_cast<std::size_t>(state.range(1)));
  const PackMemberHeader &h = g.header;
  std::vector<std::uint8_t> bytes(h.size);
  auto f = ReadOnlyFile::Open(g.dir + "/data.zpf");
  if (!f || !f->ReadAt(h.data_offset, bytes.data(), bytes.size())) state.SkipWithError("read");
  for (auto _ : state) {
    auto *out = static_cast<std::uint8_t *>(std::malloc(h.size ? h.size : 1));
    std::memcpy(out, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(1));
}

// Small members (a script line's voice, a button image) show what opening costs per load.
constexpr std::int64_t kMemberSizes[] = {std::int64_t{4} << 10, std::int64_t{64} << 10,
                                         std::int64_t{8} << 20};

void MemberArgs(benchmark::internal::Benchmark *b) {
  for (int kind : {0, 1})
    for (std::int64_t size : kMemberSizes)
      b->Args({kind, size});
  b->ArgNames({"compressed", "bytes"});
}
void StoredArgs(benchmark::internal::Benchmark *b) {
  for (std::int64_t size : kMemberSizes)
    b->Args({0, size});
  b->ArgNames({"compressed", "bytes"});
}
BENCHMARK(BM_LoadMember)
    ->Apply(MemberArgs)
    ->ComputeStatistics("min", Minimum)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreadAnchor)
    ->Apply(MemberArgs)
    ->ComputeStatistics("min", Minimum)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreadHashAnchor)
    ->Apply(StoredArgs)
    ->ComputeStatistics("min", Minimum)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyAnchor)
    ->Apply(StoredArgs)
    ->ComputeStatistics("min", Minimum)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

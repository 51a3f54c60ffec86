// CSV: the field scan of CSVREAD over a 1 MB file in memory, beside a memchr line scan of the
// same bytes measured in the same run.
//
//   BM_CsvScan:      every field found (the scan alone, CSVCOUNT's work)
//   BM_CsvStore:     every field copied into a string, as CSVREAD stores them
//   BM_MemchrLines:  the anchor: each line found with memchr, nothing else
#include "system/csv.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// About 1 MB of a scenario table: ids, names, Shift-JIS text, a quoted field with a comma,
// a few blank lines.
const std::string &Table() {
  static const std::string text = [] {
    std::mt19937 rng(7);
    std::string t;
    const char *words[] = {
        "\x88\xa4\x82\xb5\x82\xa2", "scene", "bg_school", "\x95\x5c\x8e\xa6", "\"a, b\"",
        "voice_0012.ogg",           " 128",  "'x'"};
    int line = 0;
    while (t.size() < (1u << 20)) {
      t += std::to_string(line++);
      const int fields = 3 + static_cast<int>(rng() % 6);
      for (int f = 0; f < fields; ++f) {
        t += ',';
        t += words[rng() % 8];
      }
      t += rng() % 20 == 0 ? "\r\n\r\n" : "\r\n";
    }
    return t;
  }();
  return text;
}

void BM_CsvScan(benchmark::State &state) {
  const std::string &t = Table();
  for (auto _ : state) {
    std::size_t bytes = 0;
    zn::ScanCsv(t, [&](const char *, std::size_t n, bool) {
      bytes += n;
      return true;
    });
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void BM_CsvStore(benchmark::State &state) {
  const std::string &t = Table();
  std::vector<std::string> fields;
  for (auto _ : state) {
    std::size_t i = 0;
    zn::ScanCsv(t, [&](const char *p, std::size_t n, bool) {
      if (i == fields.size()) fields.emplace_back();
      fields[i++].assign(p, n);
      return true;
    });
    benchmark::DoNotOptimize(fields.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void BM_MemchrLines(benchmark::State &state) {
  const std::string &t = Table();
  for (auto _ : state) {
    std::size_t lines = 0;
    const char *p = t.data(), *end = p + t.size();
    while (const void *nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      p = static_cast<const char *>(nl) + 1;
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

BENCHMARK(BM_CsvScan)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_CsvStore)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_MemchrLines)->Unit(benchmark::kMicrosecond)->Repetitions(7);

} // namespace

BENCHMARK_MAIN();

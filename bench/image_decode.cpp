// Image decoding of a 1920 x 1080 picture: our decoders beside the library decoding the same
// file into a plain buffer in the same run (libpng, libjpeg, zlib), and .zcg beside PNG.
//
// Figures that matter (docs/performance.md): Png/Ours over Png/Libpng, Jpeg/Ours over
// Jpeg/Libjpeg (goal: at most 1.1), and Png/Ours over Zcg/OursTwoWorkers (goal: at least 2).
#include "graphics/image_decode.h"

#include "../tests/images/image_fixtures.h"
#include "base/worker_pool.h"
#include "graphics/image_zcg.h"
#include "persist/compression.h"
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <png.h>
#include <random>
#include <zlib.h>

namespace {

using zn::fixtures::Bytes;
constexpr int kWidth = 1920, kHeight = 1080;

// Two kinds of picture games ship. 0, "photo": smooth gradients with a little noise in every
// channel. 1, "illustration": flat-shaded areas with soft gradients and clean edges, as in
// character art and backgrounds drawn for visual novels. Both carry an alpha channel with soft
// edges.
Bytes MakePicture(int kind) {
  Bytes p(static_cast<std::size_t>(kWidth) * kHeight * 4);
  std::mt19937 rng(42);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t *q = p.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
      double fx = x / 1920.0, fy = y / 1080.0;
      double r = 0.5 + 0.5 * std::sin(6.0 * fx + 3.0 * fy);
      double g = 0.5 + 0.5 * std::cos(4.0 * fy - 2.0 * fx);
      double b = fx * fy;
      int n = 0;
      if (kind == 0) {
        n = static_cast<int>(rng() % 5) - 2;
      } else {
        // Posterised into bands, with a few flat shapes on top.
        r = std::floor(r * 12) / 12;
        g = std::floor(g * 12) / 12;
        b = std::floor(b * 8) / 8;
        if (std::hypot(fx - 0.3, fy - 0.4) < 0.15) r = g = b = 0.9;
        if (x / 64 % 7 == 3 && y > 700) r = 0.2, g = 0.3, b = 0.6;
      }
      q[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(b * 255) + n, 0, 255));
      q[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(g * 255) + n, 0, 255));
      q[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(r * 255) + n, 0, 255));
      double d = std::hypot(fx - 0.5, fy - 0.5);
      q[3] = static_cast<std::uint8_t>(std::clamp(static_cast<int>((0.6 - d) * 1200), 0, 255));
    }
  }
  return p;
}

const Bytes &Picture(int kind) {
  static const Bytes pictures[2] = {MakePicture(0), MakePicture(1)};
  return pictures[kind];
}

const Bytes &PngFile(int kind) {
  static const Bytes files[2] = {zn::fixtures::PngFromBgra(Picture(0).data(), kWidth, kHeight, 6),
                                 zn::fixtures::PngFromBgra(Picture(1).data(), kWidth, kHeight, 6)};
  return files[kind];
}

const Bytes &JpegFile() {
  static const Bytes f = [] {
    Bytes rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    const Bytes &p = Picture(0);
    for (std::size_t i = 0, j = 0; i < p.size(); i += 4, j += 3) {
      rgb[j] = p[i + 2];
      rgb[j + 1] = p[i + 1];
      rgb[j + 2] = p[i];
    }
    return zn::fixtures::WriteJpeg(rgb.data(), kWidth, kHeight, 3, 90);
  }();
  return f;
}

Bytes MakeZcg(int kind) {
  Bytes out;
  std::string error;
  zn::EncodeZcg(Picture(kind).data(), kWidth, kHeight, zn::kZcgZlib, -1, nullptr, &out, &error);
  return out;
}

const Bytes &ZcgFile(int kind) {
  static const Bytes files[2] = {MakeZcg(0), MakeZcg(1)};
  return files[kind];
}

// The block-compressor plug-in from the build's bin folder (beside bench/).
const zn::CompressorPlugin *Plugin() {
  static zn::CompressorPlugin plugin;
  static bool loaded = [] {
    std::string exe = zn::ExecutablePath();
    std::string dir = exe.substr(0, exe.rfind('/')) + "/../bin";
    return zn::LoadCompressorFrom(dir, &plugin) == 0 && plugin.compress;
  }();
  return loaded ? &plugin : nullptr;
}

const Bytes &ZcgPluginFile(int kind) {
  static Bytes files[2];
  if (files[kind].empty() && Plugin()) {
    std::string error;
    zn::EncodeZcg(Picture(kind).data(), kWidth, kHeight, zn::kZcgPlugin, -1, Plugin(), &files[kind],
                  &error);
  }
  return files[kind];
}

// The same buffer is handed back every time without clearing it: PNG, JPEG and .zcg write every
// byte. The clearing that AllocateLayerPixels does for a layer is measured on its own
// (BM_ClearBuffer), so the decoders compare with the libraries on the same work.
class ReusedSink : public zn::ImageSink {
public:
  std::uint8_t *Allocate(int w, int h) override {
    buffer_.resize(static_cast<std::size_t>(w) * h * 4);
    return buffer_.data();
  }

private:
  Bytes buffer_;
};

void SetBytes(benchmark::State &state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

void SetBytes(benchmark::State &state);

void BM_ClearBuffer(benchmark::State &state) {
  Bytes out(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (auto _ : state) {
    std::memset(out.data(), 0, out.size());
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state);
}

// ---- PNG -----------------------------------------------------------------------------------

void BM_Png_Ours(benchmark::State &state) {
  const Bytes &f = PngFile(static_cast<int>(state.range(0)));
  ReusedSink sink;
  for (auto _ : state) {
    zn::DecodeResult r = zn::DecodePng(f.data(), f.size(), sink);
    if (!r.ok()) state.SkipWithError("decode failed");
  }
  SetBytes(state);
}

struct MemReader {
  const Bytes *f;
  std::size_t pos;
};
void ReadMem(png_structp png, png_bytep out, png_size_t n) {
  auto *m = static_cast<MemReader *>(png_get_io_ptr(png));
  std::memcpy(out, m->f->data() + m->pos, n);
  m->pos += n;
}

// libpng alone: the same file into a plain BGRA buffer, the transformations it needs and no more.
void BM_Png_Libpng(benchmark::State &state) {
  const Bytes &f = PngFile(static_cast<int>(state.range(0)));
  Bytes out(static_cast<std::size_t>(kWidth) * kHeight * 4);
  std::vector<png_bytep> rows(kHeight);
  for (int y = 0; y < kHeight; ++y)
    rows[y] = out.data() + static_cast<std::size_t>(y) * kWidth * 4;
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemReader m{&f, 0};
    png_set_read_fn(png, &m, ReadMem);
    png_read_info(png, info);
    png_set_bgr(png);
    png_read_update_info(png, info);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state);
}

// ---- JPEG ----------------------------------------------------------------------------------

void BM_Jpeg_Ours(benchmark::State &state) {
  const Bytes &f = JpegFile();
  ReusedSink sink;
  for (auto _ : state) {
    zn::DecodeResult r = zn::DecodeJpeg(f.data(), f.size(), sink);
    if (!r.ok()) state.SkipWithError("decode failed");
  }
  SetBytes(state);
}

// libjpeg alone: its default RGB output into a plain buffer.
void BM_Jpeg_Libjpeg(benchmark::State &state) {
  const Bytes &f = JpegFile();
  Bytes out(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (auto _ : state) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, f.data(), f.size());
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = out.data() + static_cast<std::size_t>(c.output_scanline) * kWidth * 3;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state);
}

// ---- .zcg ----------------------------------------------------------------------------------

void ZcgWith(benchmark::State &state, zn::WorkerPool *pool, bool plugin = false) {
  int kind = static_cast<int>(state.range(0));
  const Bytes &f = plugin ? ZcgPluginFile(kind) : ZcgFile(kind);
  if (f.empty()) {
    state.SkipWithError("libzuvuz.so not found in ../bin");
    return;
  }
  ReusedSink sink;
  zn::DecodeEnvironment env;
  env.workers = pool;
  env.plugin = Plugin();
  for (auto _ : state) {
    zn::DecodeResult r = zn::DecodeZcg(f.data(), f.size(), sink, env);
    if (!r.ok()) state.SkipWithError("decode failed");
  }
  SetBytes(state);
}

void WithTwoWorkers(benchmark::State &state, bool plugin) {
  static std::atomic<std::uint8_t> quit{0};
  zn::WorkerPool pool;
  pool.Start(2, &quit);
  ZcgWith(state, &pool, plugin);
  quit = 1;
  pool.Stop();
  quit = 0;
}

void BM_Zcg_OursTwoWorkers(benchmark::State &state) {
  WithTwoWorkers(state, false);
}
void BM_Zcg_OursInline(benchmark::State &state) {
  ZcgWith(state, nullptr);
}
void BM_ZcgPlugin_OursTwoWorkers(benchmark::State &state) {
  WithTwoWorkers(state, true);
}
void BM_ZcgPlugin_OursInline(benchmark::State &state) {
  ZcgWith(state, nullptr, true);
}

// zlib alone: both stored parts expanded one after the other into a plain buffer.
void BM_Zcg_Zlib(benchmark::State &state) {
  const Bytes &f = ZcgFile(static_cast<int>(state.range(0)));
  zn::ZcgHeader h;
  zn::ParseZcgHeader(f.data(), f.size(), &h);
  Bytes out(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (auto _ : state) {
    uLongf n1 = h.expanded[0], n2 = h.expanded[1];
    uncompress(out.data(), &n1, f.data() + zn::kZcgHeaderSize, h.stored[0]);
    uncompress(out.data() + h.expanded[0], &n2, f.data() + zn::kZcgHeaderSize + h.stored[0],
               h.stored[1]);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state);
}

// Argument: the picture (0 photo, 1 illustration). Wall-clock time throughout, since the
// two-worker .zcg path does its work on other threads.
// On a shared machine the smallest of several repetitions is the figure that compares.
double Smallest(const std::vector<double> &v) {
  return *std::min_element(v.begin(), v.end());
}
#define ZN_BENCH_DECODE(fn)                                                                        \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Smallest)

ZN_BENCH_DECODE(BM_ClearBuffer);
ZN_BENCH_DECODE(BM_Png_Libpng)->Arg(0)->Arg(1);
ZN_BENCH_DECODE(BM_Png_Ours)->Arg(0)->Arg(1);
ZN_BENCH_DECODE(BM_Jpeg_Libjpeg);
ZN_BENCH_DECODE(BM_Jpeg_Ours);
ZN_BENCH_DECODE(BM_Zcg_Zlib)->Arg(0)->Arg(1);
ZN_BENCH_DECODE(BM_Zcg_OursInline)->Arg(0)->Arg(1);
ZN_BENCH_DECODE(BM_Zcg_OursTwoWorkers)->Arg(0)->Arg(1);
ZN_BENCH_DECODE(BM_ZcgPlugin_OursInline)->Arg(0)->Arg(1);
ZN_BENCH_DECODE(BM_ZcgPlugin_OursTwoWorkers)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();

// .zcg: writer and reader agree for every method and split, on one thread and on two workers;
// damaged headers and parts are refused with the format's messages.
#include "base/worker_pool.h"
#include "graphics/image_bytes.h"
#include "graphics/image_decode.h"
#include "graphics/image_zcg.h"
#include "persist/compression.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>

namespace zn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills w*h four-byte pixels with a ramp over the pixel index modulo 251, plus 0 to 3 of seeded
// noise, so one seed always gives the same bytes; byte 8 belongs to pixel 2, so it holds 2 plus
// that byte's noise, and the largest value, 250 + 3, still fits a byte.
Bytes Picture(int w, int h, std::uint32_t seed) {
  Bytes px(static_cast<std::size_t>(w) * h * 4);
  std::mt19937 rng(seed);
  // Smooth enough to compress, with noise so a wrong byte shows.
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = static_cast<std::uint8_t>((i / 4) % 251 + (rng() % 4));
  return px;
}

// A two-worker pool for the threaded expansion path.
struct TwoWorkers {
  // The pool is handed this flag's address at Start; declaring it before the pool means it is
  // built first and destroyed last.
  std::atomic<std::uint8_t> quit{0};
  WorkerPool pool;
  TwoWorkers() { pool.Start(2, &quit); }
  ~TwoWorkers() {
    // The flag is raised before Stop is called, the order this destructor keeps.
    quit = 1;
    pool.Stop();
  }
};

// Loads once, on the first call, from the directory in ZN_BIN_DIR; an unset variable, a failed
// load or a missing compress or uncompress entry gives null on every later call too.
const CompressorPlugin *Plugin() {
  static CompressorPlugin plugin;
  static bool loaded = [] {
    const char *dir = std::getenv("ZN_BIN_DIR");
    return dir && LoadCompressorFrom(dir, &plugin) == 0 && plugin.compress && plugin.uncompress;
  }();
  return loaded ? &plugin : nullptr;
}

TEST(Zcg, EveryMethodAndSplitRoundTripsInlineAndOnTwoWorkers) {
  TwoWorkers workers;
  const int w = 37, h = 23;
  Bytes px = Picture(w, h, 1);
  for (ZcgMethod method : {kZcgStored, kZcgZlib, kZcgPlugin}) {
    // ADD_FAILURE does not end the test, so the stored and zlib methods are still checked when the
    // plug-in is absent.
    if (method == kZcgPlugin && !Plugin()) {
      ADD_FAILURE() << "libzuvuz.so not found beside the tests (ZN_BIN_DIR)";
      continue;
    }
    // Each split value gets its own encoded file, which is then decoded once inline and once on
    // the pool.
    for (int split : {-1, 0, 1, h}) {
      Bytes file;
      std::string error;
      // Plugin() is passed for every method, so for stored and zlib it may be null.
      ASSERT_EQ(EncodeZcg(px.data(), w, h, method, split, Plugin(), &file, &error), 0) << error;
      for (bool threaded : {false, true}) {
        DecodeEnvironment env;
        env.plugin = Plugin();
        // A null worker pool selects the inline path.
        env.workers = threaded ? &workers.pool : nullptr;
        DecodedImage im;
        DecodeResult r = DecodeImage(8, file.data(), file.size(), &im, env);
        ASSERT_TRUE(r.ok()) << DescribeDecodeResult(r) << " method " << method << " split " << split
                            << " threaded " << threaded;
        EXPECT_TRUE(im.use_alpha);
        EXPECT_EQ(im.width, w);
        EXPECT_EQ(im.height, h);
        // Exact byte equality: every method must give back the very pixels encoded.
        EXPECT_EQ(im.pixels, px) << "method " << method << " split " << split;
      }
    }
  }
}

// A width of 8192 decodes, while 8193 is refused in the next test, so this pins the upper bound.
TEST(Zcg, TheLargestWidthIsAccepted) {
  Bytes px = Picture(8192, 1, 3);
  Bytes file;
  std::string error;
  ASSERT_EQ(EncodeZcg(px.data(), 8192, 1, kZcgStored, -1, nullptr, &file, &error), 0);
  DecodedImage im;
  ASSERT_TRUE(DecodeImage(8, file.data(), file.size(), &im).ok());
  EXPECT_EQ(im.pixels, px);
}

TEST(Zcg, DamagedFilesAreRefusedOnBothPaths) {
  TwoWorkers workers;
  const int w = 16, h = 16;
  Bytes px = Picture(w, h, 2);
  Bytes zlib_file, stored_file;
  std::string error;
  ASSERT_EQ(EncodeZcg(px.data(), w, h, kZcgZlib, -1, nullptr, &zlib_file, &error), 0);
  ASSERT_EQ(EncodeZcg(px.data(), w, h, kZcgStored, -1, nullptr, &stored_file, &error), 0);
  // The word at offset 36 is read as the first part's stored length, so the second part's bytes
  // are found at 56 plus that length.
  std::uint32_t stored1 = LoadU32(zlib_file.data() + 36);
  // Both helpers take the file by value, so each case edits its own copy and the two source files
  // stay intact.
  auto with = [](Bytes b, std::size_t at, std::uint32_t v) {
    StoreU32(b.data() + at, v);
    return b;
  };
  auto flip = [](Bytes b, std::size_t at) {
    b[at] ^= 0xFF;
    return b;
  };
  struct Case {
    const char *what;
    Bytes file;
    int code;
    const char *message;
  };
  // Offsets follow the case names: 4 width, 8 height, 16 method, 32 sizes, 36 a part's length, 52
  // a part's extent, 56 the first part's bytes; 0xFFFFFFFF read as a signed height is -1.
  const Case cases[] = {
      {"8193 wide", with(zlib_file, 4, 8193), kErrImageSize, nullptr},
      {"8193 high", with(zlib_file, 8, 8193), kErrImageSize, nullptr},
      {"zero wide", with(zlib_file, 4, 0), kErrImageSize, nullptr},
      {"negative high", with(zlib_file, 8, 0xFFFFFFFF), kErrImageSize, nullptr},
      {"bad magic", flip(zlib_file, 2), kDecodeMessage, kZcgCheckError},
      {"header cut", Bytes(zlib_file.begin(), zlib_file.begin() + 40), kDecodeMessage,
       kZcgCheckError},
      {"file cut", Bytes(zlib_file.begin(), zlib_file.end() - 1), kDecodeMessage, kZcgCheckError},
      {"part past the end", with(zlib_file, 52, 0x7FFFFFFF), kDecodeMessage, kZcgCheckError},
      {"sizes not the picture", with(zlib_file, 32, 4), kDecodeMessage, kZcgCheckError},
      {"method 3", with(zlib_file, 16, 3), kDecodeMessage, kZcgCheckError},
      {"stored part of the wrong length", with(stored_file, 36, 4), kDecodeMessage, kZcgCheckError},
      {"part 1 corrupt", flip(zlib_file, 56 + 4), kDecodeMessage, kZcgPart1Error},
      {"part 2 corrupt", flip(zlib_file, 56 + stored1 + 4), kDecodeMessage, kZcgPart2Error},
      {"plug-in method without the plug-in", with(zlib_file, 16, 2), kDecodeMessage,
       kZcgPart1Error},
  };
  // Every case runs on both paths and must give the same code there.
  for (const Case &c : cases) {
    for (bool threaded : {false, true}) {
      DecodeEnvironment env;
      env.workers = threaded ? &workers.pool : nullptr;
      DecodedImage im;
      DecodeResult r = DecodeImage(8, c.file.data(), c.file.size(), &im, env);
      EXPECT_EQ(r.code, c.code) << c.what << (threaded ? " (threaded)" : "");
      // Size refusals carry no message to compare, so only cases that name one check it.
      if (c.message) {
        EXPECT_STREQ(r.message, c.message) << c.what << (threaded ? " (threaded)" : "");
      }
    }
  }
}

} // namespace
} // namespace zn

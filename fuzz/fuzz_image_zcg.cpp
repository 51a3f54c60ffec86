// Fuzz target: the .zcg decoder on arbitrary bytes, expanding on one thread or on two workers
// (odd and even input lengths). Pictures are bounded to a million pixels.
#include "base/worker_pool.h"
#include "graphics/image_decode.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {
zn::WorkerPool *Pool() {
  static std::atomic<std::uint8_t> quit{0};
  static zn::WorkerPool *pool = [] {
    auto *p = new zn::WorkerPool;
    p->Start(2, &quit);
    return p;
  }();
  return pool;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  zn::DecodedImage image;
  zn::VectorSink sink(&image, std::size_t{1} << 20);
  zn::DecodeEnvironment env;
  if (size & 1) env.workers = Pool();
  zn::DecodeResult r = zn::DecodeZcg(data, size, sink, env);
  if (r.ok() && image.pixels.size() != std::size_t{4} * image.width * image.height)
    __builtin_trap();
  return 0;
}

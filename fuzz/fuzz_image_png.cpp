// Fuzz target: the png decoder on arbitrary bytes. Pictures are bounded to a million pixels so
// that a huge but valid header does not spend the run on clearing memory.
#include "graphics/image_decode.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  zn::DecodedImage image;
  zn::VectorSink sink(&image, std::size_t{1} << 20);
  zn::DecodeResult r = zn::DecodePng(data, size, sink);
  if (r.ok() && image.pixels.size() != std::size_t{4} * image.width * image.height)
    __builtin_trap();
  return 0;
}

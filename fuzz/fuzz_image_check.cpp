// Fuzz target: the asset check on arbitrary bytes; the first byte picks the picture type (bmp,
// png, jpeg, gif, zcg). A bitmap's verdict must be the decoder's own.
#include "graphics/image_check.h"
#include "graphics/image_decode.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  static const int kTypes[] = {1, 2, 3, 4, 8};
  const int type = kTypes[data[0] % 5];
  ++data;
  --size;
  zn::PictureFinding f = zn::CheckPicture(type, data, size);
  if (type == 1) {
    zn::DecodedImage image;
    zn::VectorSink sink(&image, std::size_t{1} << 20);
    zn::DecodeResult r = zn::DecodeBmp(data, size, sink);
    bool refused = f.verdict == zn::PictureVerdict::kRefused;
    // The sink's own bound may refuse a large picture the check accepts.
    if (r.code != zn::kDecodeSinkRefused && (refused ? f.code != r.code : !r.ok()))
      __builtin_trap();
  }
  std::vector<std::uint8_t> plain = zn::WithoutPngGamma(data, size);
  (void)plain;
  return 0;
}

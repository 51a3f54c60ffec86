// Asset check for authors: which pictures the engine will refuse, and which it draws other than
// most image viewers, found from headers (and the few bytes that decide) without decoding
// whole pictures. Used by `zncg check` and as a warning by `znpack create`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zn {

enum class PictureVerdict {
  kFine,      // decoded as viewers show it
  kRefused,   // the engine refuses it with `code`
  kDiffers,   // decoded, but drawn other than most viewers show it
  kNotPicture // not an image type the engine decodes (or E-mote data): not checked
};

// What a repair (`zncg check --fix`) would do with the picture.
enum class PictureFix {
  kNone,
  kRgbaPng, // rewrite as an RGBA PNG without a gamma chunk
  kBitmap,  // rewrite as a bottom-up 24-bit (opaque) or 32-bit (with alpha) bitmap
};

struct PictureFinding {
  PictureVerdict verdict = PictureVerdict::kFine;
  int code = 0;       // the engine's error code when refused
  std::string reason; // one line for the author
  PictureFix fix = PictureFix::kNone;
};

// Checks a picture held in memory. `type` is the file's FileTypeCode (from its name, as the
// engine picks the decoder). With `decode` the picture is also decoded with the engine's own
// decoder, which finds damage the headers can't show (a corrupt compressed stream).
PictureFinding CheckPicture(int type, const std::uint8_t *data, std::size_t size,
                            bool decode = false);

// The file's bytes without its gAMA chunk (the PNG a viewer that ignores gamma shows);
// `data` unchanged when it is not a PNG with one.
std::vector<std::uint8_t> WithoutPngGamma(const std::uint8_t *data, std::size_t size);

} // namespace zn

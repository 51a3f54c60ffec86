// Dispatch by file type and the helpers shared by the decoders.
#include "graphics/image_decode.h"

#include <cstring>
#include <new>

namespace zn {

// Routes a file's bytes to the decoder for its type code and supplies the pieces around it.
// DecodeImage clears the caller's DecodedImage, wraps it in a VectorSink and calls DecodeByType.
// The decoder asks the sink once for a zeroed BGRA buffer, and DecodeImage copies the sink's
// use_alpha flag back afterwards. DescribeDecodeResult turns a failed result into one line of
// text, and NeutraliseTransparentPixels turns fully transparent pixels grey.
std::uint8_t *VectorSink::Allocate(int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return nullptr;
  // Both sides are at most 8192 here, so the product is at most 67,108,864 pixels and 268,435,456
  // bytes, which fits a 32-bit size_t.
  std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (max_pixels_ != 0 && pixels > max_pixels_) return nullptr;
  try {
    // assign fills with 0 as ImageSink promises; a failed allocation becomes a null return rather
    // than an exception escaping the decoder.
    out_->pixels.assign(pixels * 4, 0);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  out_->width = width;
  out_->height = height;
  return out_->pixels.data();
}

DecodeResult DecodeByType(int type, const std::uint8_t *data, std::size_t size, ImageSink &sink,
                          const DecodeEnvironment &env) {
  switch (type) {
  case 1:
    return DecodeBmp(data, size, sink);
  case 2:
    return DecodePng(data, size, sink);
  case 3:
    return DecodeJpeg(data, size, sink);
  case 4:
    return DecodeGif(data, size, sink);
  case 7:
    return {kErrPhotoshop, nullptr};
  case 8:
    return DecodeZcg(data, size, sink, env);
  case 9: {
    // E-mote data is drawn by the GPU renderer's player; without it the layer is a small
    // empty placeholder.
    if (env.direct3d) return {kDecodeMessage, "E-mote"};
    // The placeholder goes through the sink, so a sink with a pixel bound can still refuse it.
    if (!sink.Allocate(2, 2)) return {kDecodeSinkRefused, nullptr};
    return {};
  }
  default:
    return {kErrNotImageType, nullptr};
  }
}

DecodeResult DecodeImage(int type, const std::uint8_t *data, std::size_t size, DecodedImage *out,
                         const DecodeEnvironment &env) {
  *out = DecodedImage{};
  VectorSink sink(out);
  DecodeResult r = DecodeByType(type, data, size, sink, env);
  out->use_alpha = sink.use_alpha;
  return r;
}

void NeutraliseTransparentPixels(std::uint8_t *bgra, std::size_t pixel_count) {
  for (std::size_t i = 0; i < pixel_count; ++i) {
    std::uint8_t *p = bgra + i * 4;
    if (p[3] == 0) {
      p[0] = 0x80;
      p[1] = 0x80;
      p[2] = 0x80;
    }
  }
}

std::string DescribeDecodeResult(const DecodeResult &r) {
  if (r.ok()) return "ok";
  // A message failure without text still gets a word.
  if (r.code == kDecodeMessage) return r.message ? r.message : "failed";
  if (r.code == kDecodeSinkRefused) return "image buffer refused (size or memory)";
  switch (r.code) {
  case kErrNotImageType:
    return "not an image type (100030)";
  case kErrBmpMagic:
    return "bitmap without BM signature (100070)";
  case kErrBmpOffset:
    return "bitmap pixel data outside the file (100080)";
  case kErrBmpCompressed:
    return "compressed or unsupported bitmap (100090)";
  case kErrImageSize:
    return "image size out of range (100091)";
  case kErrBmpTopDown:
    return "top-down bitmap (100092)";
  case kErrPng:
    return "PNG decode failure (100200)";
  case kErrJpeg:
    return "JPEG decode failure (100210)";
  case kErrGif:
    return "GIF decode failure (100215)";
  case kErrPhotoshop:
    return "Photoshop files are not supported (100220)";
  case kErrBitmapBuffers:
    return "out of memory (104030)";
  default:
    return "error " + std::to_string(r.code);
  }
}

} // namespace zn

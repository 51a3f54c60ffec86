// PNG through libpng, read from memory. libpng leaves by longjmp on any error, so everything
// that must be released on that path lives in PngState, never in locals with destructors.
#include "graphics/image_decode.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <png.h>

namespace zn {

namespace {

struct PngState {
  const std::uint8_t *data = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  int code = kErrPng; // what a longjmp out of the library reports
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto *s = static_cast<PngState *>(png_get_io_ptr(png));
  if (length > s->size - s->position) png_error(png, "read past the end of the file");
  std::memcpy(out, s->data + s->position, length);
  s->position += length;
}

void OnError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// The part that may be left by longjmp: no C++ objects with destructors here.
int DecodeRows(PngState *s, ImageSink *sink) {
  if (setjmp(png_jmpbuf(s->png))) return s->code;
  png_set_read_fn(s->png, s, ReadFromMemory);
  // Our own size check below gives the precise error; the library's limits would hide it.
  png_set_user_limits(s->png, 0x7fffffffu, 0x7fffffffu);
  png_read_info(s->png, s->info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(s->png, s->info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (width > kMaxImageSide || height > kMaxImageSide || width == 0 || height == 0)
    return kErrImageSize;

  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s->png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
  if (png_get_valid(s->png, s->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s->png);
  if (depth == 16) png_set_strip_16(s->png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(s->png);
  png_set_bgr(s->png);
  if (colour != PNG_COLOR_TYPE_GRAY_ALPHA && colour != PNG_COLOR_TYPE_RGB_ALPHA)
    png_set_filler(s->png, 0xFF, PNG_FILLER_AFTER);
  double file_gamma = 0;
  if (png_get_gAMA(s->png, s->info, &file_gamma)) {
    png_set_gamma(s->png, static_cast<double>(2.2f), file_gamma);
  }
  int passes = png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  if (png_get_rowbytes(s->png, s->info) != static_cast<png_size_t>(width) * 4) return kErrPng;

  std::uint8_t *out = sink->Allocate(static_cast<int>(width), static_cast<int>(height));
  if (!out) return kDecodeSinkRefused;
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y)
      png_read_row(s->png, out + static_cast<std::size_t>(y) * width * 4, nullptr);
  }
  sink->use_alpha = colour == PNG_COLOR_TYPE_GRAY_ALPHA || colour == PNG_COLOR_TYPE_RGB_ALPHA;
  return 0;
}

} // namespace

DecodeResult DecodePng(const std::uint8_t *data, std::size_t size, ImageSink &sink) {
  PngState s;
  s.data = data;
  s.size = size;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  if (!s.png) return {kErrPng, nullptr};
  s.info = png_create_info_struct(s.png);
  if (!s.info) {
    png_destroy_read_struct(&s.png, nullptr, nullptr);
    return {kErrPng, nullptr};
  }
  int code = DecodeRows(&s, &sink);
  png_destroy_read_struct(&s.png, &s.info, nullptr);
  return {code, nullptr};
}

} // namespace zn

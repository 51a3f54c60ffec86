/*
 * Encodes a BGRA buffer as an 8-bit RGBA PNG through libpng. The options overload checks the size,
 * then passes EncodePng to ReplaceFileWith as the callback that writes into the open file, and
 * adds the path to any encoder error; the shorter overload forwards default PngOptions.
 */
#include "platform/png_write.h"

#include <cstdio>
#include <png.h>
#include <vector>

namespace zn {

namespace {

// libpng reports errors by a long jump; it stays inside this function.
bool EncodePng(std::FILE *f, const std::uint8_t *bgra, int width, int height, int stride,
               const PngOptions &options, std::string *error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    *error = "out of memory";
    return false;
  }
  // Any later libpng failure jumps back here, so the structures are freed and false is returned
  // instead of unwinding.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *error = "libpng error";
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Clamps the level to 0..9: for example, -2 becomes 0 and 12 becomes 9.
  png_set_compression_level(png, options.level < 0 ? 0 : options.level > 9 ? 9 : options.level);
  if (options.all_filters) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  if (options.gamma > 0) png_set_gAMA(png, info, options.gamma);
  png_write_info(png, info);
  // libpng copies each row into its own buffer before it swaps to RGBA, so our rows go in as
  // they are.
  png_set_bgr(png);
  for (int y = 0; y < height; ++y)
    png_write_row(png, bgra + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

} // namespace

bool WritePngBgra(const std::string &path, const std::uint8_t *bgra, int width, int height,
                  int stride, std::string *error, Durability durability) {
  return WritePngBgra(path, bgra, width, height, stride, PngOptions{}, error, durability);
}

bool WritePngBgra(const std::string &path, const std::uint8_t *bgra, int width, int height,
                  int stride, const PngOptions &options, std::string *error,
                  Durability durability) {
  // Zero or negative sizes fail before ReplaceFileWith is reached, so nothing is written.
  if (width <= 0 || height <= 0) {
    if (error) *error = "empty image";
    return false;
  }
  // A local string gives the callback somewhere to write even when the caller passed no error
  // pointer.
  std::string why;
  bool ok = ReplaceFileWith(
      path,
      [&](std::FILE *f, std::string *e) {
        if (EncodePng(f, bgra, width, height, stride, options, e)) return true;
        *e += " writing " + path;
        return false;
      },
      &why, durability);
  if (!ok && error) *error = why;
  return ok;
}

} // namespace zn

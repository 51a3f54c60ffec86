// Writes a BGRA pixel buffer as a PNG file (RGBA, 8 bits per channel).
#pragma once
#include "platform/safe_write.h"

#include <cstdint>
#include <string>

namespace zn {

// How the file is encoded: zlib level 0..9, every row filter or libpng's default choice, and
// the gamma of the pixels to record in a gAMA chunk (0: none).
struct PngOptions {
  int level = 3;
  bool all_filters = false;
  double gamma = 0.0;
};

// Returns false (with a reason) when the file can't be written; the file is replaced
// atomically, so an old file stays whole when writing fails.
bool WritePngBgra(const std::string &path, const std::uint8_t *bgra, int width, int height,
                  int stride, std::string *error = nullptr,
                  Durability durability = Durability::kDurable);
bool WritePngBgra(const std::string &path, const std::uint8_t *bgra, int width, int height,
                  int stride, const PngOptions &options, std::string *error = nullptr,
                  Durability durability = Durability::kDurable);

} // namespace zn

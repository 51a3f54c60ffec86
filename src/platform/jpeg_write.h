// Writes a BGRA pixel buffer as a baseline JPEG file (three components; alpha is dropped).
#pragma once
#include "platform/safe_write.h"

#include <cstdint>
#include <string>

namespace zn {

// `quality` 1..100 (clamped). Returns false (with a reason) when the file can't be written; the
// file is replaced atomically, so an old file stays whole when writing fails.
bool WriteJpegBgra(const std::string &path, const std::uint8_t *bgra, int width, int height,
                   int stride, int quality, std::string *error = nullptr,
                   Durability durability = Durability::kDurable);

} // namespace zn

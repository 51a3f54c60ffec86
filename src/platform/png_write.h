// Writes a BGRA pixel buffer as a PNG file (RGBA, 8 bits per channel).
#pragma once
#include "platform/safe_write.h"

#include <cstdint>
#include <string>

namespace zn {

// Returns false (with a reason) when the file can't be written; the file is replaced
// atomically, so an old file stays whole when writing fails.
bool WritePngBgra(const std::string &path, const std::uint8_t *bgra, int width, int height,
                  int stride, std::string *error = nullptr,
                  Durability durability = Durability::kDurable);

} // namespace zn

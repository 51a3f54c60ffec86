// FILE and FILEQUERY: files and folders on disk, layers written as image files, preloading into
// the memory cache, opening with the desktop, and questions about files.
#pragma once
#include "script/handler.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zn {

Step CmdFile();      // 20
Step CmdFileQuery(); // 21

// The image formats FILE writes a layer as.
enum class ImageFileFormat { kBmp, kPng, kJpeg };

// `name` with the format's extension appended unless it already ends in it (any case).
std::string ImageFileName(const std::string &name, ImageFileFormat format);
// The quality argument as the format uses it: a PNG level 0..9 (default 5) or a JPEG quality
// 1..100 (default 90); `given` false takes the default.
int ImageQuality(ImageFileFormat format, bool given, std::int64_t value);
// A 24-bit bottom-up BMP file of BGRA pixels (alpha dropped, rows padded to 4 bytes).
std::vector<std::uint8_t> EncodeBmp24(const std::uint8_t *bgra, int width, int height, int stride);

} // namespace zn

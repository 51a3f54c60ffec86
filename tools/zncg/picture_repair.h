// Rewriting pictures that the engine refuses or draws other than viewers into forms it draws as
// viewers do (`zncg check --fix`).
#pragma once
#include "graphics/image_check.h"
#include "graphics/image_decode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zn {

// Decodes a bitmap as image viewers show it, including the forms the engine refuses: top-down
// rows, 16 bits, 16- and 32-bit channel masks of any width, RLE4 and RLE8. False with `why`
// for what it can't read.
bool DecodeBmpAsViewersDo(const std::uint8_t *data, std::size_t size, DecodedImage *out,
                          std::string *why);

// A bottom-up bitmap with a 40-byte header: 24 bits when every pixel is opaque, else 32 bits
// with its alpha.
std::vector<std::uint8_t> EncodeBmp(const DecodedImage &image);

// Rewrites `path` (whose bytes are `bytes`) as `fix` says, atomically; with `backup` the
// original is first kept as `path`.orig (an existing backup is left alone). False with `why`.
bool RepairPicture(const std::string &path, const std::vector<std::uint8_t> &bytes, PictureFix fix,
                   bool backup, std::string *why);

} // namespace zn

/*
 * Returns one fixed notice naming each linked library with its licence, passed through Sjis before
 * it is returned, so callers receive Shift-JIS text.
 */
#include "base/licence.h"

#include "platform/text.h"

namespace zn {

std::string LicenceNotices() {
  return Sjis("ZANOVE uses the following libraries:\n\n"
              "zlib - Copyright (C) Jean-loup Gailly and Mark Adler (zlib licence)\n"
              "libpng - Copyright (c) the PNG Reference Library authors (libpng licence)\n"
              "libjpeg-turbo - the Independent JPEG Group and the libjpeg-turbo project (IJG/BSD "
              "licences)\n"
              "LZ4 - Copyright (c) Yann Collet (BSD 2-clause licence)\n"
              "SDL2 - Copyright (C) Sam Lantinga (zlib licence)\n");
}

} // namespace zn

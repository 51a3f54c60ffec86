/*
 * Writes a BGRA pixel buffer to a JPEG file through libjpeg. WriteJpegBgra checks the size, clamps
 * the quality and hands ReplaceFileWith a writer callback. That callback runs EncodeJpeg on the
 * FILE it is given. EncodeJpeg turns libjpeg's fatal errors into a false return with a message,
 * using setjmp and longjmp.
 */
#include "platform/jpeg_write.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace zn {
namespace {

// `base` must stay the first member: OnError casts the jpeg_error_mgr pointer that libjpeg hands
// back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg's errors end in a long jump back into EncodeJpeg; nothing leaves this file.
void OnError(j_common_ptr cinfo) {
  auto *m = reinterpret_cast<ErrorManager *>(cinfo->err);
  // The text is formatted before the jump, while cinfo still holds the error code.
  m->base.format_message(cinfo, m->message);
  std::longjmp(m->jump, 1);
}
// Drops warnings and trace output, which the standard handler would print to stderr.
void OnMessage(j_common_ptr) {}

bool EncodeJpeg(std::FILE *f, const std::uint8_t *bgra, int width, int height, int stride,
                int quality, std::string *error) {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnError;
  err.base.output_message = OnMessage;
  // Returns 0 when first called; returns 1 after OnError jumps back here, which leads to the
  // failure path.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    *error = std::string("libjpeg: ") + err.message;
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  // libjpeg-turbo reads BGRA rows itself; the file still holds three components.
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRA;
  // Must follow in_color_space, because jpeg_set_defaults derives its component setup from it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Rows are found by stride, not width, so padded buffers work; libjpeg only reads them despite
    // the const_cast.
    JSAMPROW row = const_cast<JSAMPROW>(bgra + static_cast<std::size_t>(cinfo.next_scanline) *
                                                   static_cast<std::size_t>(stride));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

} // namespace

bool WriteJpegBgra(const std::string &path, const std::uint8_t *bgra, int width, int height,
                   int stride, int quality, std::string *error, Durability durability) {
  // 65500 is libjpeg's largest image dimension.
  if (width <= 0 || height <= 0 || width > 65500 || height > 65500) {
    if (error) *error = "image size out of range for JPEG";
    return false;
  }
  // For example, a quality of 0 becomes 1 and 150 becomes 100.
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  std::string why;
  bool ok = ReplaceFileWith(
      path,
      [&](std::FILE *f, std::string *e) {
        if (EncodeJpeg(f, bgra, width, height, stride, quality, e)) return true;
        *e += " writing " + path;
        return false;
      },
      &why, durability);
  if (!ok && error) *error = why;
  return ok;
}

} // namespace zn

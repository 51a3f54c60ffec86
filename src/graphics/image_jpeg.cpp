// JPEG through libjpeg (the 6b interface), read from memory. The library's fatal errors come
// back here by longjmp; the decompressor and its pools are destroyed on every path.
#include "graphics/image_decode.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>
#include <new>

namespace zn {

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1);
}

void OnJpegMessage(j_common_ptr cinfo, int level) {
  // A picture cut short would be shown with its missing part filled in grey: treat the end of
  // the data as damage, like any other fatal error. Other warnings are tolerated.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) OnJpegError(cinfo);
}

void Silent(j_common_ptr) {}

// Where the decoded rows go: BGRA rows of a sink, or one greyscale byte per pixel.
struct JpegTarget {
  ImageSink *sink = nullptr;
  std::vector<std::uint8_t> *grey = nullptr;
  int width = 0, height = 0;
};

// The part that may be left by longjmp: only plain data here.
int DecodeWithLibrary(jpeg_decompress_struct *cinfo, JpegError *err, const std::uint8_t *data,
                      std::size_t size, JpegTarget *t) {
  if (setjmp(err->jump)) return kErrJpeg;
  jpeg_create_decompress(cinfo);
  if (size == 0 || size > 0xFFFFFFFFu) return kErrJpeg;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(cinfo, TRUE);
  if (cinfo->image_width > kMaxImageSide || cinfo->image_height > kMaxImageSide)
    return kErrImageSize;
  bool direct = false;
  if (t->grey) {
    cinfo->out_color_space = JCS_GRAYSCALE;
  } else if (cinfo->out_color_space == JCS_RGB) {
#ifdef JCS_ALPHA_EXTENSIONS
    // libjpeg-turbo writes B, G, R, 255 itself (with its SIMD colour conversion): the same
    // bytes as converting its RGB output, straight into the picture's rows.
    cinfo->out_color_space = JCS_EXT_BGRA;
    direct = true;
#endif
  }
  jpeg_start_decompress(cinfo);
  int comps = cinfo->output_components;
  if (direct ? comps != 4 : (comps != 1 && comps != 3)) return kErrJpeg;
  int width = static_cast<int>(cinfo->output_width);
  int height = static_cast<int>(cinfo->output_height);
  if (width <= 0 || height <= 0) return kErrJpeg;
  std::uint8_t *out = nullptr;
  if (t->sink) {
    out = t->sink->Allocate(width, height);
    if (!out) return kDecodeSinkRefused;
  } else {
    try {
      t->grey->assign(static_cast<std::size_t>(width) * height, 0);
    } catch (const std::bad_alloc &) {
      return kErrJpeg;
    }
    out = t->grey->data();
  }
  t->width = width;
  t->height = height;
  if (direct) {
    while (cinfo->output_scanline < cinfo->output_height) {
      JSAMPROW row = out + static_cast<std::size_t>(cinfo->output_scanline) * width * 4;
      if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return kErrJpeg;
    }
    jpeg_finish_decompress(cinfo);
    return 0;
  }
  JSAMPARRAY line = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                width * comps + 16, 1);
  while (cinfo->output_scanline < cinfo->output_height) {
    std::size_t y = cinfo->output_scanline;
    if (jpeg_read_scanlines(cinfo, line, 1) != 1) return kErrJpeg;
    const std::uint8_t *src = line[0];
    if (!t->sink) {
      std::memcpy(out + y * width, src, static_cast<std::size_t>(width));
      continue;
    }
    std::uint8_t *dst = out + y * static_cast<std::size_t>(width) * 4;
    if (comps == 3) {
      for (int x = 0; x < width; ++x) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 255;
        dst += 4;
        src += 3;
      }
    } else {
      for (int x = 0; x < width; ++x) {
        dst[0] = dst[1] = dst[2] = src[x];
        dst[3] = 255;
        dst += 4;
      }
    }
  }
  jpeg_finish_decompress(cinfo);
  return 0;
}

int RunJpeg(const std::uint8_t *data, std::size_t size, JpegTarget *t) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.emit_message = OnJpegMessage;
  err.mgr.output_message = Silent;
  int code = DecodeWithLibrary(&cinfo, &err, data, size, t);
  jpeg_destroy_decompress(&cinfo);
  return code;
}

} // namespace

DecodeResult DecodeJpeg(const std::uint8_t *data, std::size_t size, ImageSink &sink) {
  JpegTarget t;
  t.sink = &sink;
  int code = RunJpeg(data, size, &t);
  return {code, nullptr};
}

DecodeResult DecodeJpegGrey(const std::uint8_t *data, std::size_t size, int *width, int *height,
                            std::vector<std::uint8_t> *grey) {
  JpegTarget t;
  t.grey = grey;
  int code = RunJpeg(data, size, &t);
  *width = t.width;
  *height = t.height;
  return {code, nullptr};
}

} // namespace zn

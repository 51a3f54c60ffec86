// GIF: the GIF87a/89a block structure with the LZW image data (codes up to 12 bits). The
// first image is drawn on a canvas of the logical screen's size; later images are skipped.
#include "graphics/image_bytes.h"
#include "graphics/image_decode.h"

#include <cstring>

namespace zn {

namespace {

// Reads a data sub-block chain byte by byte; fails when it runs past the end of the file.
class SubBlockReader {
public:
  SubBlockReader(const std::uint8_t *data, std::size_t size, std::size_t pos)
      : data_(data), size_(size), pos_(pos) {}
  // Next byte of the chain: 0..255; -1 at the chain's terminator; -2 past the end of the file.
  int Next() {
    while (left_ == 0) {
      if (ended_) return -1;
      if (pos_ >= size_) return -2;
      left_ = data_[pos_++];
      if (left_ == 0) {
        ended_ = true;
        return -1;
      }
    }
    if (pos_ >= size_) return -2;
    --left_;
    return data_[pos_++];
  }
  // Skips the rest of the chain. False when the file ends first.
  bool SkipRest() {
    if (ended_) return true;
    if (left_ > size_ - pos_) return false;
    pos_ += left_;
    left_ = 0;
    while (true) {
      if (pos_ >= size_) return false;
      std::size_t n = data_[pos_++];
      if (n == 0) break;
      if (n > size_ - pos_) return false;
      pos_ += n;
    }
    ended_ = true;
    return true;
  }
  std::size_t position() const { return pos_; }

private:
  const std::uint8_t *data_;
  std::size_t size_, pos_;
  std::size_t left_ = 0;
  bool ended_ = false;
};

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  const std::uint8_t *table = nullptr; // RGB triples
  int table_size = 0;
  bool transparent = false;
  int transparent_index = 0;
};

// Places decoded pixels in the canvas in row order (interlaced or not), clipped to the canvas.
class PixelPlacer {
public:
  PixelPlacer(const GifFrame &f, std::uint8_t *canvas, int cw, int ch)
      : f_(f), canvas_(canvas), cw_(cw), ch_(ch) {}
  bool Done() const { return row_ >= f_.height; }
  void Put(int index) {
    int x = f_.left + col_;
    int y = f_.top + row_;
    if (x < cw_ && y < ch_) {
      std::uint8_t *p = canvas_ + (static_cast<std::size_t>(y) * cw_ + x) * 4;
      if (index < f_.table_size) {
        p[0] = f_.table[index * 3 + 2];
        p[1] = f_.table[index * 3 + 1];
        p[2] = f_.table[index * 3 + 0];
      } else {
        p[0] = p[1] = p[2] = 0;
      }
      p[3] = (f_.transparent && index == f_.transparent_index) ? 0 : 255;
    }
    if (++col_ < f_.width) return;
    col_ = 0;
    if (!f_.interlaced) {
      ++row_;
      return;
    }
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    row_ += kStep[pass_];
    while (row_ >= f_.height && pass_ < 3) {
      ++pass_;
      row_ = kStart[pass_];
    }
  }

private:
  const GifFrame &f_;
  std::uint8_t *canvas_;
  int cw_, ch_;
  int col_ = 0, row_ = 0, pass_ = 0;
};

// Decodes one image's LZW data. False on damaged data or a file that ends inside it.
bool DecodeLzw(SubBlockReader &in, int min_code_size, PixelPlacer &out) {
  constexpr int kMaxCodes = 4096;
  static_assert(kMaxCodes == 1 << 12);
  std::uint16_t prefix[kMaxCodes];
  std::uint8_t suffix[kMaxCodes];
  std::uint8_t stack[kMaxCodes + 1];
  const int clear = 1 << min_code_size;
  const int eoi = clear + 1;
  for (int i = 0; i < clear; ++i) {
    prefix[i] = 0;
    suffix[i] = static_cast<std::uint8_t>(i);
  }
  int code_size = min_code_size + 1;
  int next = clear + 2;
  int prev = -1;
  int first = 0;
  std::uint32_t bits = 0;
  int bit_count = 0;
  while (true) {
    while (bit_count < code_size) {
      int b = in.Next();
      if (b == -2) return false;
      if (b == -1) return true; // data ended without an end code: keep what was drawn
      bits |= static_cast<std::uint32_t>(b) << bit_count;
      bit_count += 8;
    }
    int code = static_cast<int>(bits & ((1u << code_size) - 1));
    bits >>= code_size;
    bit_count -= code_size;
    if (code == clear) {
      code_size = min_code_size + 1;
      next = clear + 2;
      prev = -1;
      continue;
    }
    if (code == eoi) return true;
    if (prev < 0) {
      if (code > clear) return false;
      if (!out.Done()) out.Put(code);
      prev = first = code;
      continue;
    }
    int in_code = code;
    int depth = 0;
    if (code > next) return false;
    if (code == next) {
      if (next >= kMaxCodes) return false;
      stack[depth++] = static_cast<std::uint8_t>(first);
      code = prev;
    }
    while (code > eoi) {
      stack[depth++] = suffix[code];
      code = prefix[code];
    }
    if (code >= clear) return false; // a chain never ends on the clear or end code
    first = code;
    stack[depth++] = static_cast<std::uint8_t>(first);
    if (next < kMaxCodes) {
      prefix[next] = static_cast<std::uint16_t>(prev);
      suffix[next] = static_cast<std::uint8_t>(first);
      ++next;
      if (next == (1 << code_size) && code_size < 12) ++code_size;
    }
    prev = in_code;
    while (depth > 0 && !out.Done())
      out.Put(stack[--depth]);
  }
}

} // namespace

DecodeResult DecodeGif(const std::uint8_t *data, std::size_t size, ImageSink &sink) {
  const DecodeResult fail{kErrGif, nullptr};
  if (size < 13) return fail;
  int screen_w = LoadU16(data + 6);
  int screen_h = LoadU16(data + 8);
  unsigned flags = data[10];
  if (screen_w > kMaxImageSide || screen_h > kMaxImageSide) return {kErrImageSize, nullptr};
  if (screen_w == 0 || screen_h == 0) return {kErrImageSize, nullptr};
  std::size_t pos = 13;
  const std::uint8_t *table = nullptr;
  int table_size = 0;
  if (flags & 0x80) {
    table_size = 2 << (flags & 7);
    if (static_cast<std::size_t>(table_size) * 3 > size - pos) return fail;
    table = data + pos;
    pos += static_cast<std::size_t>(table_size) * 3;
  }

  std::uint8_t *canvas = nullptr;
  bool drawn = false;
  bool transparent = false;
  int transparent_index = 0;
  while (true) {
    if (pos >= size) {
      // A missing trailer after a complete first image is common and harmless.
      if (drawn) break;
      return fail;
    }
    std::uint8_t introducer = data[pos++];
    if (introducer == ';') break;
    if (introducer == '!') {
      if (pos >= size) return fail;
      std::uint8_t label = data[pos++];
      if (label == 0xF9 && pos < size && data[pos] >= 4 && size - pos >= 5) {
        transparent = (data[pos + 1] & 1) != 0;
        transparent_index = data[pos + 4];
      }
      SubBlockReader r(data, size, pos);
      if (!r.SkipRest()) return fail;
      pos = r.position();
      continue;
    }
    if (introducer != ',') return fail;
    if (size - pos < 9) return fail;
    GifFrame f;
    f.left = LoadU16(data + pos);
    f.top = LoadU16(data + pos + 2);
    f.width = LoadU16(data + pos + 4);
    f.height = LoadU16(data + pos + 6);
    unsigned image_flags = data[pos + 8];
    pos += 9;
    if (image_flags & 0x80) {
      int n = 2 << (image_flags & 7);
      if (static_cast<std::size_t>(n) * 3 > size - pos) return fail;
      table = data + pos;
      table_size = n;
      pos += static_cast<std::size_t>(n) * 3;
    }
    if (pos >= size) return fail;
    int min_code_size = data[pos++];
    if (min_code_size < 1 || min_code_size > 11) return fail;
    SubBlockReader r(data, size, pos);
    if (!drawn) {
      canvas = sink.Allocate(screen_w, screen_h);
      if (!canvas) return {kDecodeSinkRefused, nullptr};
      f.interlaced = (image_flags & 0x40) != 0;
      f.table = table;
      f.table_size = table_size;
      f.transparent = transparent;
      f.transparent_index = transparent_index;
      if (f.width > 0 && f.height > 0) {
        PixelPlacer placer(f, canvas, screen_w, screen_h);
        if (!DecodeLzw(r, min_code_size, placer)) return fail;
      }
      drawn = true;
    }
    if (!r.SkipRest()) return fail;
    pos = r.position();
  }
  if (!drawn && !sink.Allocate(screen_w, screen_h)) return {kDecodeSinkRefused, nullptr};
  sink.use_alpha = transparent;
  return {};
}

} // namespace zn

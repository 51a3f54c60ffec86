// Writers for small test pictures in every format the decoders read: PNG and JPEG through the
// libraries' own writers, BMP and GIF (with a real LZW encoder) by hand. Shared by the image
// tests, the fuzz seed generator and the benchmarks.
#pragma once
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <map>
#include <png.h>
#include <utility>
#include <vector>

namespace zn::fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes &b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes &b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// --- PNG ---------------------------------------------------------------------------------
struct PngLayout {
  int width = 1, height = 1;
  int colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
  int bit_depth = 8;
  bool interlace = false;
  std::vector<png_color> palette; // for palette images
  std::vector<png_byte> trns;     // palette alpha entries
  bool trns_grey = false;         // tRNS for a grey image
  png_color_16 trns_colour{};     // value for grey / RGB tRNS
  bool trns_rgb = false;
  double gamma = 0; // 0: no gAMA chunk
  int compression = 6;
  // Samples row by row, packed as PNG stores them (for bit depths below 8, packed bits).
  Bytes samples;
};

inline void PngWriteToVector(png_structp png, png_bytep data, png_size_t n) {
  auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
inline void PngFlush(png_structp) {}

inline Bytes WritePng(const PngLayout &s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, PngWriteToVector, PngFlush);
  png_set_compression_level(png, s.compression);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.colour_type,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty())
    png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.trns.empty())
    png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
  if (s.trns_grey || s.trns_rgb) {
    png_color_16 c = s.trns_colour;
    png_set_tRNS(png, info, nullptr, 0, &c);
  }
  if (s.gamma > 0) png_set_gAMA(png, info, s.gamma);
  png_write_info(png, info);
  std::size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(static_cast<std::size_t>(s.height));
  for (int y = 0; y < s.height; ++y)
    rows[static_cast<std::size_t>(y)] =
        const_cast<png_bytep>(s.samples.data() + static_cast<std::size_t>(y) * row_bytes);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An RGBA PNG from BGRA pixels.
inline Bytes PngFromBgra(const std::uint8_t *bgra, int w, int h, int compression = 6) {
  PngLayout s;
  s.width = w;
  s.height = h;
  s.compression = compression;
  s.samples.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < s.samples.size(); i += 4) {
    s.samples[i] = bgra[i + 2];
    s.samples[i + 1] = bgra[i + 1];
    s.samples[i + 2] = bgra[i];
    s.samples[i + 3] = bgra[i + 3];
  }
  return WritePng(s);
}

// --- JPEG --------------------------------------------------------------------------------
// Encodes RGB (components 3) or greyscale (1) samples.
inline Bytes WriteJpeg(const std::uint8_t *samples, int w, int h, int components,
                       int quality = 90) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *mem = nullptr;
  unsigned long mem_size = 0;
  jpeg_mem_dest(&c, &mem, &mem_size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(samples + static_cast<std::size_t>(c.next_scanline) * w * components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(mem, mem + mem_size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

// --- BMP ---------------------------------------------------------------------------------
// A bottom-up bitmap with a 40-byte information header. `rows_top_down` holds each row's bytes
// as the bitmap stores them (already padded), listed top row first.
inline Bytes WriteBmp(int w, int h, int bits, const std::vector<std::uint32_t> &palette,
                      const std::vector<Bytes> &rows_top_down, std::uint32_t compression = 0) {
  Bytes b;
  std::uint32_t offset = 54 + static_cast<std::uint32_t>(palette.size()) * 4;
  std::size_t data = 0;
  for (const Bytes &r : rows_top_down)
    data += r.size();
  b.push_back('B');
  b.push_back('M');
  Put32(b, static_cast<std::uint32_t>(offset + data));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, static_cast<std::uint32_t>(w));
  Put32(b, static_cast<std::uint32_t>(h));
  Put16(b, 1);
  Put16(b, static_cast<unsigned>(bits));
  Put32(b, compression);
  Put32(b, static_cast<std::uint32_t>(data));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, static_cast<std::uint32_t>(palette.size()));
  Put32(b, 0);
  for (std::uint32_t p : palette)
    Put32(b, p);
  for (std::size_t i = rows_top_down.size(); i-- > 0;)
    b.insert(b.end(), rows_top_down[i].begin(), rows_top_down[i].end());
  return b;
}

// A bitmap with any information header: 12 (OS/2 core: 16-bit sizes, 3-byte palette entries),
// 40, or a larger one (52, 56, 64, 108, 124) whose bytes after the first 40 hold `masks` (R, G,
// B, A) and zeros. With a 40-byte header, `masks` follow it. Rows as for WriteBmp.
struct BmpLayout {
  int width = 1, height = 1, bits = 24;
  std::uint32_t header_size = 40;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> masks;
  std::vector<std::uint32_t> palette; // B, G, R, x values
  std::vector<Bytes> rows_top_down;
};

inline Bytes WriteBmp(const BmpLayout &s) {
  Bytes info;
  if (s.header_size == 12) {
    Put32(info, 12);
    Put16(info, static_cast<unsigned>(s.width));
    Put16(info, static_cast<unsigned>(s.height));
    Put16(info, 1);
    Put16(info, static_cast<unsigned>(s.bits));
  } else {
    Put32(info, s.header_size);
    Put32(info, static_cast<std::uint32_t>(s.width));
    Put32(info, static_cast<std::uint32_t>(s.height));
    Put16(info, 1);
    Put16(info, static_cast<unsigned>(s.bits));
    Put32(info, s.compression);
    Put32(info, 0);
    Put32(info, 2835);
    Put32(info, 2835);
    Put32(info, static_cast<std::uint32_t>(s.palette.size()));
    Put32(info, 0);
    for (std::uint32_t m : s.masks)
      Put32(info, m);
    while (s.header_size > 40 && info.size() < s.header_size)
      info.push_back(0);
  }
  for (std::uint32_t p : s.palette) {
    if (s.header_size == 12) {
      info.push_back(static_cast<std::uint8_t>(p));
      info.push_back(static_cast<std::uint8_t>(p >> 8));
      info.push_back(static_cast<std::uint8_t>(p >> 16));
    } else {
      Put32(info, p);
    }
  }
  std::size_t data = 0;
  for (const Bytes &r : s.rows_top_down)
    data += r.size();
  const std::uint32_t offset = 14 + static_cast<std::uint32_t>(info.size());
  Bytes b = {'B', 'M'};
  Put32(b, static_cast<std::uint32_t>(offset + data));
  Put32(b, 0);
  Put32(b, offset);
  b.insert(b.end(), info.begin(), info.end());
  for (std::size_t i = s.rows_top_down.size(); i-- > 0;)
    b.insert(b.end(), s.rows_top_down[i].begin(), s.rows_top_down[i].end());
  return b;
}

// --- GIF ---------------------------------------------------------------------------------
// LZW as the GIF standard has it: variable code size, a clear code when the table is full.
inline Bytes GifLzw(const std::vector<std::uint8_t> &indices, int min_code_size) {
  Bytes packed;
  std::uint32_t acc = 0;
  int nbits = 0;
  int size = min_code_size + 1;
  auto emit = [&](int code) {
    acc |= static_cast<std::uint32_t>(code) << nbits;
    nbits += size;
    while (nbits >= 8) {
      packed.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      nbits -= 8;
    }
  };
  const int clear = 1 << min_code_size;
  int next = clear + 2;
  std::map<std::pair<int, int>, int> dict;
  emit(clear);
  if (!indices.empty()) {
    int w = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
      int c = indices[i];
      auto it = dict.find({w, c});
      if (it != dict.end()) {
        w = it->second;
        continue;
      }
      emit(w);
      if (next < 4096) {
        dict[{w, c}] = next++;
        if (next > (1 << size) && size < 12) ++size;
      } else {
        emit(clear);
        dict.clear();
        next = clear + 2;
        size = min_code_size + 1;
      }
      w = c;
    }
    emit(w);
  }
  emit(clear + 1);
  if (nbits > 0) packed.push_back(static_cast<std::uint8_t>(acc));
  Bytes blocks;
  for (std::size_t i = 0; i < packed.size(); i += 255) {
    std::size_t n = std::min<std::size_t>(255, packed.size() - i);
    blocks.push_back(static_cast<std::uint8_t>(n));
    blocks.insert(blocks.end(), packed.begin() + static_cast<long>(i),
                  packed.begin() + static_cast<long>(i + n));
  }
  blocks.push_back(0);
  return blocks;
}

struct GifImage {
  int left = 0, top = 0, width = 1, height = 1;
  bool interlace = false;
  std::vector<std::uint8_t> local_table; // RGB triples; empty: none
  int transparent_index = -1;            // >= 0: a graphic control extension before it
  std::vector<std::uint8_t> indices;     // row by row in display order
};

// Table entries as RGB triples; the count must be a power of two from 2 to 256.
inline Bytes WriteGif(int screen_w, int screen_h, const std::vector<std::uint8_t> &global_table,
                      const std::vector<GifImage> &images, bool trailer = true) {
  auto table_bits = [](std::size_t entries) {
    int n = 0;
    while ((2u << n) < entries)
      ++n;
    return n;
  };
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, static_cast<unsigned>(screen_w));
  Put16(b, static_cast<unsigned>(screen_h));
  std::uint8_t flags = 0;
  if (!global_table.empty())
    flags = static_cast<std::uint8_t>(0x80 | table_bits(global_table.size() / 3));
  b.push_back(flags);
  b.push_back(0);
  b.push_back(0);
  b.insert(b.end(), global_table.begin(), global_table.end());
  // A comment and a loop-count block that the decoder must step over.
  Bytes comment = {'!', 0xFE, 3, 'z', 'n', '!', 0};
  b.insert(b.end(), comment.begin(), comment.end());
  Bytes app = {'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  b.insert(b.end(), app.begin(), app.end());
  for (const GifImage &im : images) {
    if (im.transparent_index >= 0) {
      Bytes gce = {'!', 0xF9, 4, 1, 10, 0, static_cast<std::uint8_t>(im.transparent_index), 0};
      b.insert(b.end(), gce.begin(), gce.end());
    }
    b.push_back(',');
    Put16(b, static_cast<unsigned>(im.left));
    Put16(b, static_cast<unsigned>(im.top));
    Put16(b, static_cast<unsigned>(im.width));
    Put16(b, static_cast<unsigned>(im.height));
    std::uint8_t f = im.interlace ? 0x40 : 0;
    if (!im.local_table.empty())
      f = static_cast<std::uint8_t>(f | 0x80 | table_bits(im.local_table.size() / 3));
    b.push_back(f);
    b.insert(b.end(), im.local_table.begin(), im.local_table.end());
    std::vector<std::uint8_t> stored = im.indices;
    if (im.interlace) {
      // The file holds rows in pass order.
      stored.clear();
      static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = kStart[p]; y < im.height; y += kStep[p])
          stored.insert(stored.end(), im.indices.begin() + y * im.width,
                        im.indices.begin() + (y + 1) * im.width);
    }
    std::size_t entries = !im.local_table.empty()
                              ? im.local_table.size() / 3
                              : std::max<std::size_t>(global_table.size() / 3, 2);
    int min_code = std::max(2, table_bits(entries) + 1);
    b.push_back(static_cast<std::uint8_t>(min_code));
    Bytes data = GifLzw(stored, min_code);
    b.insert(b.end(), data.begin(), data.end());
  }
  if (trailer) b.push_back(';');
  return b;
}

} // namespace zn::fixtures

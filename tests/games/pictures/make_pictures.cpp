// Writes the pictures of the pictures game test into OUT (see run.cmake):
//   variants/      bitmaps in the forms viewers read and the engine must draw right
//   ref_variants/  the same pictures as plain PNG files of what they must look like
//   check/         one picture of every kind `zncg check` reports, plus fine ones
//   ref_fixed/     what the fixable ones in check/ must look like once fixed
//   huffman/       a Huffman-compressed 1-bit bitmap, which the engine refuses
#include "image_fixtures.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using zn::fixtures::BmpLayout;
using zn::fixtures::Bytes;
using zn::fixtures::PngLayout;

constexpr int kW = 16, kH = 12;
std::string g_out;

void Save(const std::string &folder, const std::string &name, const Bytes &b) {
  std::filesystem::create_directories(g_out + "/" + folder);
  std::string path = g_out + "/" + folder + "/" + name;
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// A picture as viewers show it: 8-bit R, G, B, A per pixel, rows top first.
struct Rgba {
  std::uint8_t r, g, b, a;
};
using Picture = std::vector<Rgba>;

Picture Pattern(int seed, bool with_alpha) {
  Picture p;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      auto v = [&](int k) { return static_cast<std::uint8_t>((x * 16 + y * 21 + seed * k) & 255); };
      std::uint8_t a = 255;
      if (with_alpha) a = static_cast<std::uint8_t>(x < 4 ? 0 : x < 10 ? 40 + y * 10 : 255);
      p.push_back({v(37), static_cast<std::uint8_t>(255 - v(11)), v(73), a});
    }
  return p;
}

// Reference: RGBA PNG, or RGB PNG for an opaque picture (drawn without its alpha).
Bytes ReferencePng(const Picture &p, bool rgba) {
  PngLayout s;
  s.width = kW;
  s.height = kH;
  s.colour_type = rgba ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  for (const Rgba &c : p) {
    s.samples.push_back(c.r);
    s.samples.push_back(c.g);
    s.samples.push_back(c.b);
    if (rgba) s.samples.push_back(c.a);
  }
  return zn::fixtures::WritePng(s);
}

// A palette picture: each pixel's index picks one of 16 colours.
struct Indexed {
  std::vector<std::uint32_t> palette; // B, G, R, 0
  std::vector<std::uint8_t> index;    // kW x kH, top row first
  Picture Colours() const {
    Picture p;
    for (std::uint8_t i : index) {
      std::uint32_t c = palette[i];
      p.push_back({static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                   static_cast<std::uint8_t>(c), 255});
    }
    return p;
  }
};
Indexed IndexedPattern(int seed) {
  Indexed ix;
  for (std::uint32_t i = 0; i < 16; ++i)
    ix.palette.push_back(((i * 16 + static_cast<std::uint32_t>(seed)) & 255) << 16 |
                         ((255 - i * 13) & 255) << 8 | ((i * 57 + 30) & 255));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      ix.index.push_back(static_cast<std::uint8_t>((x / 2 + y * 3) % 16));
  return ix;
}

std::vector<Bytes> EightBitRows(const Indexed &ix) {
  std::vector<Bytes> rows;
  for (int y = 0; y < kH; ++y)
    rows.emplace_back(ix.index.begin() + y * kW, ix.index.begin() + (y + 1) * kW);
  return rows;
}

// 32-bit rows with the channels at the byte positions given (R, G, B, A; A -1: left 0).
std::vector<Bytes> ThirtyTwoBitRows(const Picture &p, int r, int g, int b, int a) {
  std::vector<Bytes> rows;
  for (int y = 0; y < kH; ++y) {
    Bytes row(kW * 4, 0);
    for (int x = 0; x < kW; ++x) {
      const Rgba &c = p[static_cast<std::size_t>(y * kW + x)];
      row[x * 4 + r] = c.r;
      row[x * 4 + g] = c.g;
      row[x * 4 + b] = c.b;
      if (a >= 0) row[x * 4 + a] = c.a;
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<Bytes> TwentyFourBitRows(const Picture &p) {
  std::vector<Bytes> rows;
  for (int y = 0; y < kH; ++y) {
    Bytes row;
    for (int x = 0; x < kW; ++x) {
      const Rgba &c = p[static_cast<std::size_t>(y * kW + x)];
      row.insert(row.end(), {c.b, c.g, c.r});
    }
    rows.push_back(row); // 48 bytes: already a multiple of four
  }
  return rows;
}

BmpLayout BmpOf(int bits, std::uint32_t header, std::uint32_t compression = 0) {
  BmpLayout s;
  s.width = kW;
  s.height = kH;
  s.bits = bits;
  s.header_size = header;
  s.compression = compression;
  return s;
}

void Variants() {
  Indexed ix = IndexedPattern(3);
  for (std::uint32_t header : {108u, 124u}) {
    BmpLayout s = BmpOf(8, header);
    s.palette = ix.palette;
    s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000u};
    s.rows_top_down = EightBitRows(ix);
    std::string name = header == 108 ? "v4" : "v5";
    Save("variants", name + ".bmp", zn::fixtures::WriteBmp(s));
    Save("ref_variants", name + ".png", ReferencePng(ix.Colours(), false));
  }
  Picture opaque = Pattern(5, false);
  BmpLayout standard = BmpOf(32, 40, 3);
  standard.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
  standard.rows_top_down = ThirtyTwoBitRows(opaque, 2, 1, 0, -1);
  Save("variants", "bitfields.bmp", zn::fixtures::WriteBmp(standard));
  Save("ref_variants", "bitfields.png", ReferencePng(opaque, false));
  Picture other = Pattern(9, false);
  BmpLayout swapped = BmpOf(32, 40, 3);
  swapped.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};
  swapped.rows_top_down = ThirtyTwoBitRows(other, 0, 1, 2, -1);
  Save("variants", "swapped.bmp", zn::fixtures::WriteBmp(swapped));
  Save("ref_variants", "swapped.png", ReferencePng(other, false));
  Picture xrgb = Pattern(13, false);
  Save("variants", "xrgb.bmp",
       zn::fixtures::WriteBmp(kW, kH, 32, {}, ThirtyTwoBitRows(xrgb, 2, 1, 0, -1)));
  Save("ref_variants", "xrgb.png", ReferencePng(xrgb, false));
  Picture mixed = Pattern(17, true);
  Save("variants", "mixed.bmp",
       zn::fixtures::WriteBmp(kW, kH, 32, {}, ThirtyTwoBitRows(mixed, 2, 1, 0, 3)));
  Save("ref_variants", "mixed.png", ReferencePng(mixed, true));
  Indexed os2ix = IndexedPattern(7);
  BmpLayout os2 = BmpOf(8, 12);
  os2.palette = os2ix.palette;
  os2.palette.resize(256, 0);
  os2.rows_top_down = EightBitRows(os2ix);
  Save("variants", "os2.bmp", zn::fixtures::WriteBmp(os2));
  Save("ref_variants", "os2.png", ReferencePng(os2ix.Colours(), false));
}

void CheckFolder() {
  // Drawn differently: tRNS transparency, gamma, every alpha byte 0.
  Indexed ix = IndexedPattern(21);
  PngLayout trns;
  trns.width = kW;
  trns.height = kH;
  trns.colour_type = PNG_COLOR_TYPE_PALETTE;
  trns.bit_depth = 8;
  for (std::uint32_t c : ix.palette)
    trns.palette.push_back(
        {static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
  for (int i = 0; i < 16; ++i)
    trns.trns.push_back(static_cast<png_byte>(i < 3 ? 0 : i < 8 ? i * 30 : 255));
  trns.samples = ix.index;
  Save("check", "trns.png", zn::fixtures::WritePng(trns));
  Picture trns_look = ix.Colours();
  for (std::size_t i = 0; i < trns_look.size(); ++i)
    trns_look[i].a = trns.trns[ix.index[i]];
  Save("ref_fixed", "trns.png", ReferencePng(trns_look, true));

  Picture raw = Pattern(25, false);
  PngLayout gamma;
  gamma.width = kW;
  gamma.height = kH;
  gamma.colour_type = PNG_COLOR_TYPE_RGB;
  gamma.gamma = 1.0;
  for (const Rgba &c : raw)
    gamma.samples.insert(gamma.samples.end(), {c.r, c.g, c.b});
  Save("check", "gamma.png", zn::fixtures::WritePng(gamma));
  Save("ref_fixed", "gamma.png", ReferencePng(raw, true));

  Picture xrgb = Pattern(29, false);
  Save("check", "xrgb.bmp",
       zn::fixtures::WriteBmp(kW, kH, 32, {}, ThirtyTwoBitRows(xrgb, 2, 1, 0, -1)));
  Save("ref_fixed", "xrgb.png", ReferencePng(xrgb, false));

  // Refused but fixable: top-down rows, RLE8, 16 bits.
  Picture top = Pattern(33, false);
  Bytes topdown = zn::fixtures::WriteBmp(kW, kH, 24, {}, TwentyFourBitRows(top));
  // The same rows read top row first: turn them over and negate the height.
  {
    std::vector<Bytes> rows = TwentyFourBitRows(top);
    std::vector<Bytes> reversed(rows.rbegin(), rows.rend());
    topdown = zn::fixtures::WriteBmp(kW, kH, 24, {}, reversed);
    std::int32_t h = -kH;
    std::memcpy(topdown.data() + 22, &h, 4);
  }
  Save("check", "topdown.bmp", topdown);
  Save("ref_fixed", "topdown.png", ReferencePng(top, false));

  Indexed rle = IndexedPattern(37);
  {
    BmpLayout s = BmpOf(8, 40, 1);
    s.palette = rle.palette;
    // Each row: runs of two equal indices, then end of line; end of picture last.
    std::vector<Bytes> rows;
    for (int y = 0; y < kH; ++y) {
      Bytes row;
      for (int x = 0; x < kW; x += 2)
        row.insert(row.end(), {2, rle.index[static_cast<std::size_t>(y * kW + x)]});
      row.insert(row.end(), {0, 0});
      rows.push_back(row);
    }
    rows.front().insert(rows.front().end(), {0, 1}); // written last: the top row
    s.rows_top_down = rows;
    Save("check", "rle8.bmp", zn::fixtures::WriteBmp(s));
    Save("ref_fixed", "rle8.png", ReferencePng(rle.Colours(), false));
  }

  {
    // 16 bits, 5 per channel: the values 0, 8, 16, 31 widen to 0, 66, 132, 255.
    static const std::uint8_t kWide[4] = {0, 66, 132, 255};
    static const unsigned kFive[4] = {0, 8, 16, 31};
    Picture p;
    std::vector<Bytes> rows;
    for (int y = 0; y < kH; ++y) {
      Bytes row;
      for (int x = 0; x < kW; ++x) {
        int r = x % 4, g = y % 4, b = (x + y) % 4;
        unsigned v = kFive[r] << 10 | kFive[g] << 5 | kFive[b];
        row.insert(row.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
        p.push_back({kWide[r], kWide[g], kWide[b], 255});
      }
      rows.push_back(row);
    }
    Save("check", "bits16.bmp", zn::fixtures::WriteBmp(kW, kH, 16, {}, rows));
    Save("ref_fixed", "bits16.png", ReferencePng(p, false));
  }

  // Refused for good: Huffman 1-bit, CMYK and 12-bit JPEG, a cut PNG.
  BmpLayout huffman = BmpOf(1, 64, 3);
  huffman.palette = {0x000000, 0xFFFFFF};
  huffman.rows_top_down.assign(kH, Bytes(4, 0x5A));
  Save("check", "huffman.bmp", zn::fixtures::WriteBmp(huffman));
  Save("huffman", "huffman.bmp", zn::fixtures::WriteBmp(huffman));

  std::vector<std::uint8_t> cmyk(kW * kH * 4, 90);
  {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long mem_size = 0;
    jpeg_mem_dest(&c, &mem, &mem_size);
    c.image_width = kW;
    c.image_height = kH;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = cmyk.data() + c.next_scanline * kW * 4;
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Save("check", "cmyk.jpg", Bytes(mem, mem + mem_size));
    jpeg_destroy_compress(&c);
    std::free(mem);
  }
  std::vector<std::uint8_t> grey(kW * kH, 100);
  Bytes jpeg = zn::fixtures::WriteJpeg(grey.data(), kW, kH, 1);
  Save("check", "fine.jpg", jpeg);
  // The same file claiming 12-bit samples in its frame header.
  for (std::size_t i = 2; i + 4 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1)) {
      jpeg[i + 4] = 12;
      break;
    }
  Save("check", "jpeg12.jpg", jpeg);
  Bytes fine = ReferencePng(Pattern(41, true), true);
  Save("check", "fine.png", fine);
  Save("check", "cut.png", Bytes(fine.begin(), fine.begin() + static_cast<long>(fine.size() / 2)));
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pictures OUT\n");
    return 2;
  }
  g_out = argv[1];
  Variants();
  CheckFolder();
  return 0;
}

// Draws the demo game's pictures: backgrounds, characters with soft alpha edges, rule masks for
// transitions and a few showcase gradients. Everything is computed here (gradients, shapes and
// noise), so the demo needs no downloaded assets.
//
// usage: make_art OUTDIR
#include "platform/png_write.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Pixels are stored B, G, R, A and start at zero: transparent black.
struct Image {
  int w, h;
  std::vector<std::uint8_t> px; // BGRA
  Image(int width, int height)
      : w(width), h(height), px(static_cast<std::size_t>(width) * height * 4, 0) {}
  // Clamps each channel to 0..1, scales it by 255 and rounds, so 0.5 becomes lround(127.5) = 128.
  // Points off the canvas are dropped.
  void Set(int x, int y, double r, double g, double b, double a = 1.0) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    std::uint8_t *p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
    auto c = [](double v) {
      return static_cast<std::uint8_t>(std::lround(std::fmin(1.0, std::fmax(0.0, v)) * 255));
    };
    p[0] = c(b);
    p[1] = c(g);
    p[2] = c(r);
    p[3] = c(a);
  }
  // Straight-alpha "over" onto what is there.
  void Blend(int x, int y, double r, double g, double b, double a) {
    // Uses out alpha oa = a + da(1 - a). For example, a = 0.5 red over opaque black gives oa = 1
    // and red = 0.5 / 1, stored as 128. If oa is 0, the colour is 0.
    if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
    std::uint8_t *p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
    double da = p[3] / 255.0, oa = a + da * (1 - a);
    auto mix = [&](double s, std::uint8_t d) {
      return oa > 0 ? (s * a + d / 255.0 * da * (1 - a)) / oa : 0.0;
    };
    // Set takes the channels as r, g, b, while p holds them as B, G, R.
    Set(x, y, mix(r, p[2]), mix(g, p[1]), mix(b, p[0]), oa);
  }
  // The row stride is w × 4, since the rows are tightly packed. A failure is printed and returned
  // as false.
  bool Save(const std::string &path) const {
    std::string err;
    if (!zn::WritePngBgra(path, px.data(), w, h, w * 4, &err)) {
      std::fprintf(stderr, "make_art: %s\n", err.c_str());
      return false;
    }
    return true;
  }
};

// Deterministic value noise.
double Hash(int x, int y, int seed) {
  // Mixes the coordinates and seed with wrapping 32-bit multiplies. The low 16 bits divided by
  // 65535 give a value in 0..1 that depends only on its arguments.
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u +
                    static_cast<std::uint32_t>(y) * 668265263u +
                    static_cast<std::uint32_t>(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}
// Blends the hash values at the four surrounding lattice corners with smoothstep weights.
// std::floor keeps negative coordinates on the right cell. At x = 2.5, fx = 0.5 and s(0.5) = 0.5,
// the midway mix.
double Noise(double x, double y, int seed) {
  int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  double fx = x - xi, fy = y - yi;
  auto s = [](double t) { return t * t * (3 - 2 * t); };
  double a = Hash(xi, yi, seed), b = Hash(xi + 1, yi, seed), c = Hash(xi, yi + 1, seed),
         d = Hash(xi + 1, yi + 1, seed);
  return (a + (b - a) * s(fx)) * (1 - s(fy)) + (c + (d - c) * s(fx)) * s(fy);
}
// Five octaves, each at double the frequency, half the amplitude and the next seed. The amplitudes
// add up to 0.96875, so results stay within 0..0.96875.
double Fractal(double x, double y, int seed) {
  double v = 0, amp = 0.5, f = 1;
  for (int o = 0; o < 5; ++o, amp *= 0.5, f *= 2)
    v += amp * Noise(x * f, y * f, seed + o);
  return v;
}

// Smoothstep between e0 and e1, clamped. For example, Smooth(0.55, 0.75, 0.65) = 0.5.
double Smooth(double e0, double e1, double x) {
  double t = std::fmin(1.0, std::fmax(0.0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
}

// A 5x7 pixel font for the titles drawn into pictures (upper case, digits, a few signs).
const char *Glyph(char c) {
  // Each glyph is 7 rows of 5 characters read row by row, with '#' lit. Characters without a case,
  // such as J, Q or lower case, get the blank default.
  switch (c) {
  case 'A':
    return " ### #   ##   #######   ##   ##   #";
  case 'B':
    return "#### #   ##   ##### #   ##   ##### ";
  case 'C':
    return " ### #   ##    #    #    #   # ### ";
  case 'D':
    return "#### #   ##   ##   ##   ##   ##### ";
  case 'E':
    return "######    #    #### #    #    #####";
  case 'F':
    return "######    #    #### #    #    #    ";
  case 'G':
    return " ### #   ##    # ####   ##   # ####";
  case 'H':
    return "#   ##   ##   #######   ##   ##   #";
  case 'I':
    return " ###   #    #    #    #    #   ### ";
  case 'K':
    return "#   ##  # # #  ##   # #  #  # #   #";
  case 'L':
    return "#    #    #    #    #    #    #####";
  case 'M':
    return "#   #"
           "## ##"
           "# # #"
           "#   #"
           "#   #"
           "#   #"
           "#   #";
  case 'N':
    return "#   ###  ## # ##  ###   ##   ##   #";
  case 'O':
    return " ### #   ##   ##   ##   ##   # ### ";
  case 'P':
    return "#### #   ##   ##### #    #    #    ";
  case 'R':
    return "#### #   ##   ##### # #  #  # #   #";
  case 'S':
    return " ####"
           "#    "
           "#    "
           " ### "
           "    #"
           "    #"
           "#### ";
  case 'T':
    return "#####  #    #    #    #    #    #  ";
  case 'U':
    return "#   ##   ##   ##   ##   ##   # ### ";
  case 'V':
    return "#   ##   ##   ##   ##   # # #   #  ";
  case 'W':
    return "#   ##   ##   ## # ## # ### ##   # ";
  case 'X':
    return "#   ##   # # #   #   # # #   ##   #";
  case 'Y':
    return "#   ##   # # #   #    #    #    #  ";
  case 'Z':
    return "#####    #   #   #   #   #    #####";
  case '0':
    return " ### #   ##  ### # ###  ##   # ### ";
  case '1':
    return "  #   ##    #    #    #    #   ### ";
  case '2':
    return " ### #   #    #   #   #   #   #####";
  case '3':
    return " ### #   #    #  ##     ##   # ### ";
  case '4':
    return "   #   ##  # # #  ######   #    #  ";
  case '5':
    return "######    ####     #    ##   # ### ";
  case '6':
    return " ### #    #    #### #   ##   # ### ";
  case '7':
    return "#####    #   #   #    #    #    #  ";
  case '8':
    return " ### #   ##   # ### #   ##   # ### ";
  case '9':
    return " ### #   ##   # ####    #    # ### ";
  case '-':
    return "               ###               "
           "  ";
  case '.':
    return "                              "
           "  #  ";
  case ':':
    return "     "
           "  #  "
           "     "
           "     "
           "     "
           "  #  "
           "     ";
  default:
    return "                                   ";
  }
}

void Text(Image &img, const std::string &s, int x0, int y0, int scale, double r, double g, double b,
          double a = 1.0) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char *gl = Glyph(s[i]);
    if (std::strlen(gl) != 35) continue; // every glyph is 5 x 7
    // Each lit cell becomes a scale × scale square. Characters advance by 6 × scale: five columns
    // and a one-column gap.
    for (int gy = 0; gy < 7; ++gy)
      for (int gx = 0; gx < 5; ++gx)
        if (gl[gy * 5 + gx] == '#')
          for (int sy = 0; sy < scale; ++sy)
            for (int sx = 0; sx < scale; ++sx)
              img.Blend(x0 + static_cast<int>(i) * 6 * scale + gx * scale + sx,
                        y0 + gy * scale + sy, r, g, b, a);
  }
}

// Drops the gap after the last character. For example, "ZANOVE" at scale 13 is 6 × 78 - 13 = 455
// pixels.
int TextWidth(const std::string &s, int scale) {
  return static_cast<int>(s.size()) * 6 * scale - scale;
}

// Soft-edged disc (anti-aliased by distance).
void Disc(Image &img, double cx, double cy, double rad, double r, double g, double b,
          double a = 1.0) {
  // The box is padded by 2 pixels. Coverage rad - d + 0.5 gives 0.5 to a pixel centred exactly on
  // the rim and 0 half a pixel outside it.
  for (int y = static_cast<int>(cy - rad - 2); y <= cy + rad + 2; ++y)
    for (int x = static_cast<int>(cx - rad - 2); x <= cx + rad + 2; ++x) {
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      double cov = std::fmin(1.0, std::fmax(0.0, rad - d + 0.5));
      img.Blend(x, y, r, g, b, a * cov);
    }
}

void Ellipse(Image &img, double cx, double cy, double rx, double ry, double r, double g, double b,
             double a = 1.0) {
  for (int y = static_cast<int>(cy - ry - 2); y <= cy + ry + 2; ++y)
    for (int x = static_cast<int>(cx - rx - 2); x <= cx + rx + 2; ++x) {
      // Distance is measured in radii. Multiplying by the smaller radius makes the soft edge about
      // a pixel wide across the narrower axis.
      double nx = (x + 0.5 - cx) / rx, ny = (y + 0.5 - cy) / ry;
      double d = std::sqrt(nx * nx + ny * ny);
      double cov = std::fmin(1.0, std::fmax(0.0, (1 - d) * std::fmin(rx, ry) + 0.5));
      img.Blend(x, y, r, g, b, a * cov);
    }
}

// A dusk gradient with noise, then 400 stars placed by Hash in the top 70%, a moon, and the name
// drawn twice. The first pass is a half-alpha black shadow offset by scale / 2, then the gold pass
// on top. At 800 wide, scale is 800 / 60 = 13.
Image Title(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double t = static_cast<double>(y) / h;
      double n = Fractal(x / 160.0, y / 160.0, 7);
      img.Set(x, y, 0.05 + 0.25 * t + 0.15 * n, 0.02 + 0.08 * t, 0.18 + 0.3 * (1 - t) + 0.1 * n);
    }
  for (int i = 0; i < 400; ++i) {
    double sx = Hash(i, 1, 3) * w, sy = Hash(i, 2, 3) * h * 0.7, br = 0.4 + 0.6 * Hash(i, 3, 3);
    Disc(img, sx, sy, 0.6 + 1.2 * Hash(i, 4, 3), br, br, 0.9 * br + 0.1, 0.9);
  }
  Disc(img, w * 0.78, h * 0.22, 60, 1.0, 0.95, 0.8, 0.95);
  const std::string name = "ZANOVE";
  int scale = w / 60;
  Text(img, name, (w - TextWidth(name, scale)) / 2 + scale / 2, h / 3 + scale / 2, scale, 0, 0, 0,
       0.5);
  Text(img, name, (w - TextWidth(name, scale)) / 2, h / 3, scale, 1.0, 0.85, 0.4);
  const std::string sub = "CLICK OR PRESS RETURN";
  Text(img, sub, (w - TextWidth(sub, 3)) / 2, h * 2 / 3, 3, 0.9, 0.9, 1.0);
  return img;
}

// Sky and clouds first. The farther hill colours every pixel below hill1 (about 0.62 h), and the
// nearer hill overwrites that below hill2 (about 0.75 h) because it is tested later.
Image Meadow(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double t = static_cast<double>(y) / h;
      double hill1 = h * (0.62 + 0.06 * std::sin(x / 90.0) + 0.05 * Fractal(x / 200.0, 0.5, 11));
      double hill2 =
          h * (0.75 + 0.04 * std::sin(x / 60.0 + 2) + 0.05 * Fractal(x / 150.0, 1.5, 12));
      double cloud = Smooth(0.55, 0.75, Fractal(x / 180.0, y / 90.0, 5)) * (1 - t);
      double r = 0.45 + 0.3 * t, g = 0.7 + 0.15 * t, b = 0.95;
      // Moves each channel towards white by the cloud amount, which fades to nothing at the bottom
      // through (1 - t).
      r += cloud * (1 - r);
      g += cloud * (1 - g);
      b += cloud * (1 - b);
      if (y > hill1) {
        double n = Fractal(x / 40.0, y / 40.0, 21);
        r = 0.25 + 0.1 * n, g = 0.55 + 0.15 * n, b = 0.2;
      }
      if (y > hill2) {
        double n = Fractal(x / 30.0, y / 30.0, 22);
        r = 0.15 + 0.1 * n, g = 0.42 + 0.12 * n, b = 0.15;
      }
      img.Set(x, y, r, g, b);
    }
  Disc(img, w * 0.15, h * 0.18, 45, 1.0, 0.95, 0.6);
  return img;
}

// Skyline height changes every 40 pixels, in four steps from 0.55 h. Windows are 8 × 12 cells: lit
// when the cell column is 1 mod 3, the cell row is odd and the cell's hash exceeds 0.45.
Image Night(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double t = static_cast<double>(y) / h;
      double city = h * (0.55 + 0.25 * std::floor(Hash(x / 40, 0, 9) * 4) / 4);
      double r = 0.03 + 0.1 * t, g = 0.03 + 0.05 * t, b = 0.12 + 0.2 * t;
      if (y > city) {
        r = g = b = 0.05;
        if (((x / 8) % 3 == 1) && ((y / 12) % 2 == 1) && Hash(x / 8, y / 12, 4) > 0.45) {
          r = 1.0, g = 0.85, b = 0.45;
        }
      }
      img.Set(x, y, r, g, b);
    }
  // A dark disc shifted by (+12, -6) over the bright one leaves a crescent.
  Disc(img, w * 0.8, h * 0.2, 35, 0.95, 0.95, 0.85);
  Disc(img, w * 0.8 + 12, h * 0.2 - 6, 32, 0.03, 0.04, 0.16);
  return img;
}

// A character: transparent canvas with a soft-edged figure (hair, face, body) in one palette.
Image Character(int w, int h, double r, double g, double b) {
  // Parts are blended back to front, so each later part covers the ones before it. Everything
  // outside the figure stays transparent.
  Image img(w, h);
  double cx = w / 2.0;
  Ellipse(img, cx, h * 0.78, w * 0.36, h * 0.3, r * 0.8, g * 0.8, b * 0.8);     // body
  Ellipse(img, cx, h * 0.56, w * 0.12, h * 0.06, 0.95, 0.82, 0.72);             // neck
  Disc(img, cx, h * 0.36, w * 0.24, 0.3 * r, 0.3 * g, 0.3 * b);                 // hair back
  Disc(img, cx, h * 0.4, w * 0.2, 1.0, 0.87, 0.77);                             // face
  Ellipse(img, cx, h * 0.27, w * 0.24, h * 0.09, 0.35 * r, 0.35 * g, 0.35 * b); // fringe
  Disc(img, cx - w * 0.07, h * 0.41, w * 0.025, 0.15, 0.1, 0.2);                // eyes
  Disc(img, cx + w * 0.07, h * 0.41, w * 0.025, 0.15, 0.1, 0.2);
  Ellipse(img, cx, h * 0.48, w * 0.04, h * 0.008, 0.8, 0.4, 0.45); // mouth
  return img;
}

// Rule masks: grey levels give the order in which pixels appear during a transition.
Image Rule(int w, int h, int kind) {
  // Grey is 0..1. The iris divides by the half-diagonal, so the corners reach 1. The blinds ramp
  // across each 16-pixel cell, reversing direction in a checkerboard.
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = 0;
      switch (kind) {
      case 0:
        v = static_cast<double>(x) / (w - 1);
        break; // wipe left to right
      case 1:
        v = std::hypot(x - w / 2.0, y - h / 2.0) / std::hypot(w / 2.0, h / 2.0);
        break; // iris
      case 2:
        v = (static_cast<double>(x) / w + static_cast<double>(y) / h) / 2;
        break; // diagonal
      case 3:
        v = Fractal(x / 60.0, y / 60.0, 33);
        break; // dissolve clouds
      case 4:
        v = static_cast<double>((x / 16 + y / 16) % 2 ? x % 16 : 15 - x % 16) / 15;
        break; // blinds
      }
      img.Set(x, y, v, v, v);
    }
  return img;
}

// Showcase: a colour wheel gradient under the blend modes, and a grey ramp.
Image Spectrum(int w, int h) {
  // Hue runs 0..6 across the width, and each channel is a clamped triangle: hue 0 gives (1, 0, 0)
  // and hue 2 gives (0, 1, 0). Brightness l falls from 1 at the top towards 0 at the bottom.
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double hue = 6.0 * x / w, l = 1.0 - static_cast<double>(y) / h;
      double r = std::fmin(1, std::fmax(0, std::fabs(hue - 3) - 1));
      double g = std::fmin(1, std::fmax(0, 2 - std::fabs(hue - 2)));
      double b = std::fmin(1, std::fmax(0, 2 - std::fabs(hue - 4)));
      img.Set(x, y, r * l + (1 - l) * 0.0 + l * 0.0, g * l, b * l);
    }
  return img;
}

// Alpha falls linearly from 1 at the centre to 0 at the radius and stays 0 in the corners. Green
// drops and blue rises towards the edge.
Image Orb(int size) {
  Image img(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double d = std::hypot(x + 0.5 - size / 2.0, y + 0.5 - size / 2.0) / (size / 2.0);
      double a = std::fmax(0.0, 1 - d);
      img.Set(x, y, 1.0, 0.8 - 0.4 * d, 0.4 + 0.5 * d, a);
    }
  return img;
}

// A 3-pixel opaque light border around a dark interior at 0.75 alpha.
Image Panel(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool edge = x < 3 || y < 3 || x >= w - 3 || y >= h - 3;
      img.Set(x, y, edge ? 0.9 : 0.05, edge ? 0.85 : 0.05, edge ? 1.0 : 0.15, edge ? 1.0 : 0.75);
    }
  return img;
}

// Sized to the text plus 8 pixels, leaving room for a 70% black shadow at (5, 5) under white text
// at (4, 4). For example, "THE END" at scale 3 is 131 × 29.
Image Caption(const std::string &text, int scale) {
  Image img(TextWidth(text, scale) + 8, 7 * scale + 8);
  Text(img, text, 5, 5, scale, 0, 0, 0, 0.7);
  Text(img, text, 4, 4, scale, 1, 1, 1);
  return img;
}

} // namespace

// The player's engine settings for the demo: every word keeps its default except scaling
// (mode 1, fit with bars) and full screen at the desktop's resolution.
bool WriteSettings(const std::string &path) {
  // Writes 32 words, so the file is always 128 bytes. The fclose result is checked as well, so a
  // failed flush counts as a failure.
  std::uint32_t words[32];
  for (std::uint32_t &w : words)
    w = 0xFFFFFFFFu; // a value no word lists: keep the default
  words[6] = 1;      // full screen keeps the monitor's resolution
  words[7] = 0;      // scaling mode 1
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(words, sizeof words, 1, f) == 1; // little-endian, as the file is
  return std::fclose(f) == 0 && ok;
}

int main(int argc, char **argv) {
  // --help exits with 0, and a missing OUTDIR exits with 2. --settings is honoured only as exactly
  // the second and third arguments.
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::fprintf(
        stderr,
        "usage: make_art OUTDIR [--settings FILE]\nDraws the demo game's pictures as PNG files "
        "into OUTDIR and writes its engine settings file.\n");
    return argc >= 2 ? 0 : 2;
  }
  std::string out = argv[1];
  if (argc == 4 && std::string(argv[2]) == "--settings" && !WriteSettings(argv[3])) {
    std::fprintf(stderr, "make_art: cannot write %s\n", argv[3]);
    return 1;
  }
  // These overloads throw std::filesystem::filesystem_error if a folder cannot be made.
  std::filesystem::create_directories(out + "/bg");
  std::filesystem::create_directories(out + "/ch");
  std::filesystem::create_directories(out + "/rule");
  std::filesystem::create_directories(out + "/ui");
  const int w = 800, h = 600;
  // ok &= lets every picture be attempted after a failure, and any failure makes the exit status
  // 1.
  bool ok = true;
  ok &= Title(w, h).Save(out + "/bg/title.png");
  ok &= Meadow(w, h).Save(out + "/bg/meadow.png");
  ok &= Night(w, h).Save(out + "/bg/night.png");
  ok &= Spectrum(w, h).Save(out + "/bg/spectrum.png");
  ok &= Character(300, 500, 0.9, 0.35, 0.45).Save(out + "/ch/aki.png");
  ok &= Character(300, 500, 0.3, 0.45, 0.95).Save(out + "/ch/sora.png");
  const char *rules[] = {"wipe", "iris", "diagonal", "clouds", "blinds"};
  // The names follow Rule's kinds 0 to 4 in order.
  for (int k = 0; k < 5; ++k)
    ok &= Rule(w, h, k).Save(out + "/rule/" + rules[k] + ".png");
  ok &= Orb(160).Save(out + "/ui/orb.png");
  ok &= Panel(760, 150).Save(out + "/ui/panel.png");
  // Captions 0-18 name the blend modes by number; the rest label the other scenes.
  const char *captions[] = {"0 NORMAL",
                            "1 ADD",
                            "2 SUBTRACT",
                            "3 MULTIPLY",
                            "4 DIVIDE",
                            "5 SCREEN",
                            "6 LIGHTEN",
                            "7 DARKEN",
                            "8 DIFFERENCE",
                            "9 EXCLUSION",
                            "10 OVERLAY",
                            "11 COLOR DODGE",
                            "12 COLOR BURN",
                            "13 LINEAR BURN",
                            "14 HARD LIGHT",
                            "15 SOFT LIGHT",
                            "16 VIVID LIGHT",
                            "17 LINEAR LIGHT",
                            "18 PIN LIGHT",
                            "TONE AND SATURATION",
                            "RULE WIPES",
                            "SUB-WINDOW",
                            "F: FULL SCREEN  ESC: QUIT",
                            "THE END",
                            "IMAGE OPERATIONS"};
  // The 25 captions are saved in list order as cap0.png to cap24.png.
  int i = 0;
  for (const char *c : captions)
    ok &= Caption(c, 3).Save(out + "/ui/cap" + std::to_string(i++) + ".png");
  return ok ? 0 : 1;
}

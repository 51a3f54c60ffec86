// Test support for text: faces from fixed folders only (so that the results do not depend on
// which other fonts a machine has), a canvas with a sentinel colour, and cell helpers.
#pragma once
#include "text/glyph.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zn::test {

// Unifont draws every glyph on a 16-pixel grid: at a cell height of 16 x k each of its pixels
// becomes a k x k square, so rendered cells are exact.
inline const char kUnifontDir[] = "/usr/share/fonts/opentype/unifont";
inline const char kIpaGothicDir[] = "/usr/share/fonts/opentype/ipafont-gothic";
inline const char kIpaMinchoDir[] = "/usr/share/fonts/opentype/ipafont-mincho";
inline const std::uint32_t kSentinel = 0x5A123456;

inline std::vector<FontFace> FacesFrom(std::vector<std::string> folders) {
  FontSources s;
  s.folders = std::move(folders);
  s.system_fonts = false;
  return ListFaces(s);
}

inline int FaceNamed(const TextState &t, const std::string &name) {
  for (std::size_t i = 0; i < t.faces.size(); ++i)
    if (t.faces[i].name == name) return static_cast<int>(i);
  return -1;
}

// A text state whose only faces are unifont's; `face` is the plain "Unifont" family.
struct UnifontText {
  TextState t;
  int face = -1;
  UnifontText() {
    InitFontsWith(t, FacesFrom({kUnifontDir}));
    face = FaceNamed(t, "Unifont");
  }
};

struct TestCanvas {
  int width, height;
  std::vector<std::uint32_t> px;
  TestCanvas(int w, int h) : width(w), height(h), px(static_cast<std::size_t>(w) * h, kSentinel) {}
  Canvas View() { return Canvas{reinterpret_cast<std::uint8_t *>(px.data()), width, height}; }
  std::uint32_t At(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};

// Ink (a 0 bit) at column x, row y of the prepared cell.
inline bool Ink(const TextState &t, int x, int y) {
  const int stride = t.cell_side / 8;
  return !((t.cell[static_cast<std::size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1);
}

// Replaces the prepared cell with one of `side` whose ink is given by `ink(x, y)`.
template <typename F> void SetCell(TextState &t, int side, F ink) {
  t.cell_side = side;
  t.cell.assign(static_cast<std::size_t>(side) * side / 8, 0xFF);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      if (ink(x, y)) t.cell[static_cast<std::size_t>(y) * (side / 8) + x / 8] &= ~(0x80 >> (x % 8));
}

} // namespace zn::test

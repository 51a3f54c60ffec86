// Scalar references of the image operations, written per output pixel straight from the
// formulas: no running sums, no position or weight tables, no code shared with the engine.
#pragma once
#include "graphics/image_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zn::iref {

using u8 = std::uint8_t;

// An image of w x h BGRA pixels.
struct Img {
  int w = 0, h = 0;
  std::vector<u8> b;
  Img() = default;
  Img(int w_, int h_) : w(w_), h(h_), b(static_cast<std::size_t>(w_) * h_ * 4, 0) {}
  int C(int x, int y, int c) const { return b[(static_cast<std::size_t>(y) * w + x) * 4 + c]; }
  void Set(int x, int y, int c, int v) {
    b[(static_cast<std::size_t>(y) * w + x) * 4 + c] = static_cast<u8>(v);
  }
  std::uint32_t P(int x, int y) const {
    std::uint32_t v;
    std::memcpy(&v, &b[(static_cast<std::size_t>(y) * w + x) * 4], 4);
    return v;
  }
  void SetP(int x, int y, std::uint32_t v) {
    std::memcpy(&b[(static_cast<std::size_t>(y) * w + x) * 4], &v, 4);
  }
  ImageView View() { return ImageView{b.data(), w, h}; }
  // The engine's functions take writable views; inputs are not written.
  ImageView View() const { return ImageView{const_cast<u8 *>(b.data()), w, h}; }
  std::size_t Pixels() const { return static_cast<std::size_t>(w) * h; }
  bool operator==(const Img &o) const { return w == o.w && h == o.h && b == o.b; }
};

// xorshift32 images: the same on every machine.
inline Img Random(int w, int h, std::uint32_t seed, bool alpha_runs = false) {
  Img img(w, h);
  std::uint32_t s = seed ? seed : 1;
  for (auto &v : img.b) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    v = static_cast<u8>(s >> 24);
  }
  // Some fully transparent and opaque pixels, as pictures have.
  if (alpha_runs)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if ((x + y) % 5 == 0) img.Set(x, y, 3, (x % 2) ? 255 : 0);
  return img;
}

inline int Clamp(long long v) {
  return static_cast<int>(std::clamp<long long>(v, 0, 255));
}

// Box blur along rows (dx 1) or columns (dy 1); channels: 0 all four, 1 colours (alpha kept),
// 2 alpha only (colours 0).
inline Img Box(const Img &in, int r, bool rows, int channels) {
  Img out(in.w, in.h);
  const int n = rows ? in.w : in.h;
  for (int y = 0; y < in.h; ++y)
    for (int x = 0; x < in.w; ++x) {
      const int i = rows ? x : y;
      const int lo = std::max(i - r, 0), hi = std::min(i + r, n - 1);
      for (int c = 0; c < 4; ++c) {
        long long sum = 0;
        for (int k = lo; k <= hi; ++k)
          sum += rows ? in.C(k, y, c) : in.C(x, k, c);
        int v = static_cast<int>(sum / (hi - lo + 1));
        if (channels == 1 && c == 3) v = in.C(x, y, 3);
        if (channels == 2 && c < 3) v = 0;
        out.Set(x, y, c, v);
      }
    }
  return out;
}

// Entry m of the weights of radius r.
inline long long Weight(int r, int m) {
  const int d = std::abs(m - r), run = r / 4;
  if (d <= run) return 512;
  const int k = d - run;
  return k >= 10 ? 0 : (512 >> k);
}

// The weighted blur: rows then columns, weights from the table's start; 2 = alpha only.
inline Img Weighted(const Img &in, int r, int channels) {
  auto pass = [&](const Img &src, bool rows) {
    Img out(src.w, src.h);
    const int n = rows ? src.w : src.h;
    for (int y = 0; y < src.h; ++y)
      for (int x = 0; x < src.w; ++x) {
        const int i = rows ? x : y;
        const int lo = std::max(i - r, 0), hi = std::min(i + r, n - 1);
        long long total = 0;
        for (int m = 0; m <= hi - lo; ++m)
          total += Weight(r, m);
        for (int c = 0; c < 4; ++c) {
          if (channels == 2 && c < 3) {
            out.Set(x, y, c, 0);
            continue;
          }
          if (total == 0) {
            out.Set(x, y, c, src.C(x, y, c));
            continue;
          }
          long long sum = 0;
          for (int m = 0; m <= hi - lo; ++m)
            sum += Weight(r, m) * (rows ? src.C(lo + m, y, c) : src.C(x, lo + m, c));
          out.Set(x, y, c, static_cast<int>(sum / total));
        }
      }
    return out;
  };
  return pass(pass(in, true), false);
}

} // namespace zn::iref

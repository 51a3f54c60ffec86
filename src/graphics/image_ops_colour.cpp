// Colour maps, the mosaic and the alpha ramp.
#include "graphics/compositor.h"
#include "graphics/image_ops.h"

#include <algorithm>
#include <cstring>

namespace zn {
namespace {

inline std::uint8_t Clamp255(std::int64_t v) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

} // namespace

void MapPixels(PixelMap map, const std::uint8_t *in, std::uint8_t *out, std::size_t count,
               std::int64_t v) {
  switch (map) {
  case PixelMap::kSaturation:
    ApplySaturation(in, out, count, static_cast<int>(std::clamp<std::int64_t>(v, 0, 256)));
    return;
  case PixelMap::kTone:
    ApplyTone(in, out, count, static_cast<std::uint32_t>(v) & 0xFFFFFF);
    return;
  default:
    break;
  }
  // Only brightness and threshold read v; beyond these bounds their results no longer change.
  const int shift = static_cast<int>(std::clamp<std::int64_t>(v, -512, 512)) - 128;
  const std::int64_t bar = 3 * std::clamp<std::int64_t>(v, -1, 766);
  for (std::size_t p = 0; p < count; ++p, in += 4, out += 4) {
    const int b = in[0], g = in[1], r = in[2];
    switch (map) {
    case PixelMap::kSepia: {
      // The luminance in units of 2^-20; the offsets move it towards brown.
      const std::int32_t y20 = (117 * b + 601 * g + 306 * r) * 1024;
      out[0] = static_cast<std::uint8_t>(std::max(0, (y20 - 46347025) / (1 << 20)));
      out[1] = static_cast<std::uint8_t>(std::max(0, (y20 - 287585) / (1 << 20)));
      out[2] = static_cast<std::uint8_t>(std::min(255, (y20 + 18748416) >> 20));
      break;
    }
    case PixelMap::kBrightness:
      out[0] = Clamp255(b + shift);
      out[1] = Clamp255(g + shift);
      out[2] = Clamp255(r + shift);
      break;
    case PixelMap::kThreshold: {
      const std::uint8_t c = (b + g + r >= bar) ? 255 : 0;
      out[0] = out[1] = out[2] = c;
      break;
    }
    default: // kNegative
      out[0] = static_cast<std::uint8_t>(255 - b);
      out[1] = static_cast<std::uint8_t>(255 - g);
      out[2] = static_cast<std::uint8_t>(255 - r);
      break;
    }
    out[3] = in[3];
  }
}

void Mosaic(const ImageView &in, const ImageView &out, std::int64_t b64) {
  const int w = in.w, h = in.h;
  const int b = static_cast<int>(std::clamp<std::int64_t>(b64, 1, 1 << 20));
  // The grid is placed so that a block edge falls on the centre; the first run of columns
  // (and rows) before it is a short block of its own.
  auto cuts = [b](int n) {
    std::vector<int> starts;
    const int g = (n / 2) % b;
    if (g > 0) starts.push_back(0);
    for (int s = g; s < n; s += b)
      starts.push_back(s);
    starts.push_back(n);
    return starts;
  };
  const std::vector<int> xs = cuts(w), ys = cuts(h);
  for (std::size_t by = 0; by + 1 < ys.size(); ++by) {
    for (std::size_t bx = 0; bx + 1 < xs.size(); ++bx) {
      const int x0 = xs[bx], x1 = xs[bx + 1], y0 = ys[by], y1 = ys[by + 1];
      std::int64_t sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t *row = in.Row(y);
        for (int x = x0; x < x1; ++x)
          for (int c = 0; c < 3; ++c)
            sum[c] += row[4 * x + c];
      }
      const std::int64_t n = static_cast<std::int64_t>(x1 - x0) * (y1 - y0);
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t *src = in.Row(y);
        std::uint8_t *dst = out.Row(y);
        for (int x = x0; x < x1; ++x) {
          for (int c = 0; c < 3; ++c)
            dst[4 * x + c] = static_cast<std::uint8_t>(sum[c] / n);
          dst[4 * x + 3] = src[4 * x + 3];
        }
      }
    }
  }
}

void AlphaRamp(const ImageView &img, int y0, int y1, std::int64_t p, std::int64_t q) {
  const std::int64_t w = img.w;
  // Column ranges and their factor f (alpha' = alpha * f / 255); f < 0 marks "alpha 0".
  struct Span {
    std::int64_t from, to; // inclusive
    int kind;              // 0: alpha 0, 1: fade out from p to q, 2: fade in from q to p
  };
  std::vector<Span> spans;
  if (p < q) {
    spans.push_back({std::max<std::int64_t>(p, 0), std::min(q, w - 1), 1});
    spans.push_back({std::max<std::int64_t>(q, -1) + 1, w - 1, 0});
  } else if (p > q) {
    if (p < 0) return;
    spans.push_back({0, std::min(std::max<std::int64_t>(q, 0), w) - 1, 0});
    spans.push_back({std::max<std::int64_t>(q, 0), std::min(p, w - 1), 2});
  } else {
    if (p >= w) return;
    spans.push_back({std::max<std::int64_t>(p, -1) + 1, w - 1, 0});
  }
  const __int128 a = p < q ? p : q,
                 span = p < q ? static_cast<__int128>(q) - p : static_cast<__int128>(p) - q;
  for (int y = y0; y <= y1; ++y) {
    std::uint8_t *row = img.Row(y);
    for (const Span &s : spans) {
      for (std::int64_t x = s.from; x <= s.to; ++x) {
        std::uint8_t &alpha = row[4 * x + 3];
        if (s.kind == 0) {
          alpha = 0;
          continue;
        }
        const int ramp = static_cast<int>(255 * (static_cast<__int128>(x) - a) / span);
        const int f = s.kind == 1 ? 255 - ramp : ramp;
        alpha = static_cast<std::uint8_t>(alpha * f / 255);
      }
    }
  }
}

} // namespace zn

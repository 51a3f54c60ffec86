// The image operations on layers: which pixels an operation reads, where its result goes and
// which attributes change with it. The arithmetic is in image_ops_*.cpp.
#include "display/scaler.h"
#include "engine/engine.h"
#include "graphics/compositor.h"
#include "graphics/image_ops.h"
#include "graphics/layer.h"
#include "graphics/layer_commands.h"
#include "graphics/layer_op_context.h"
#include "graphics/pixel_kernels.h"
#include "script/arguments.h"
#include "script/command_ids.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zn {

namespace Op = arg::layer_op;
namespace {

using u8 = std::uint8_t;

// The buffer an operation reads as the layer's drawn pixels.
const u8 *Drawn(const Layer *l) {
  // pixels when non-null, otherwise source_pixels.
  return l->pixels ? l->pixels : l->source_pixels;
}

// Any kernel column but kPlain turns on the vector paths, and for bilinear scaling also the worker
// pool.
bool UseSimd(const Engine &e) {
  return e.graphics.kernel_column != KernelColumn::kPlain;
}

// Installs `buf` (w x h) as the result of a region operation: into the destination, or into the
// source with both its old and its new extent marked.
void InstallRegionResult(OpContext &c, u8 *buf, int w, int h) {
  // The destination takes the source's use_alpha. buf is handed to ReplaceLayerPixels and not
  // freed here.
  const std::uint8_t use_alpha = c.src->use_alpha;
  if (c.dst) {
    ReplaceLayerPixels(c.dst, buf, w, h);
    MarkLayerDirty(c.e, c.dst_node);
    c.dst->use_alpha = use_alpha;
  } else {
    MarkLayerDirty(c.e, c.src_node);
    ReplaceLayerPixels(c.src, buf, w, h);
    MarkLayerDirty(c.e, c.src_node);
  }
}

// 43 and 61 change the region of a whole-image copy (with a destination) or of the source
// itself.
int WholeImageOperation(OpContext &c) {
  // Without a destination the source's own buffer is edited in place; with one, a full copy is, so
  // the pixels outside the region come along unchanged.
  const int w = c.src->image_width, h = c.src->image_height;
  u8 *buf = c.src->source_pixels;
  if (c.dst) {
    buf = AllocateLayerPixels(nullptr, w, h);
    // On a failed allocation nothing has changed yet.
    if (!buf) return -1;
    std::memcpy(buf, c.src->source_pixels, 4 * static_cast<std::size_t>(w) * h);
  }
  const OpRegion &r = c.region;
  const ImageView img{buf, w, h};
  // Threshold maps each row's region columns onto themselves; MapPixels reads a pixel's three
  // colours before writing them, so in and out may coincide.
  if (c.op == Op::kThreshold) {
    for (std::int64_t y = r.y0; y <= r.y1; ++y)
      MapPixels(PixelMap::kThreshold, img.Row(static_cast<int>(y)) + 4 * r.x0,
                img.Row(static_cast<int>(y)) + 4 * r.x0, static_cast<std::size_t>(r.Width()), c.v);
  } else {
    // The ramp covers rows y0..y1 across all columns, with v and u as its two ends.
    AlphaRamp(img, static_cast<int>(r.y0), static_cast<int>(r.y1), c.v, c.u);
  }
  Layer *target = c.dst ? c.dst : c.src;
  // The ramp writes alpha, so its result always uses alpha; threshold keeps the source's flag.
  const std::uint8_t use_alpha = c.op == Op::kAlpharamp ? 1 : c.src->use_alpha;
  // Without a destination buf already is source_pixels and needs no installing.
  if (c.dst) ReplaceLayerPixels(c.dst, buf, w, h);
  target->use_alpha = use_alpha;
  MarkLayerDirty(c.e, c.dst ? c.dst_node : c.src_node);
  return 0;
}

} // namespace

// Threshold and alpha ramp go to WholeImageOperation; every other handled operation reads a copy
// of the region and writes a fresh region-sized buffer that replaces the destination's or the
// source's pixels.
int RunImageOperation(OpContext &c) {
  if (c.op == Op::kThreshold || c.op == Op::kAlpharamp) return WholeImageOperation(c);
  const OpRegion &r = c.region;
  // w is the full image's row stride in source_pixels.
  const int rw = r.Width(), rh = r.Height(), w = c.src->image_width;
  // The operations work on a copy of the region: its edges are the region's edges.
  std::vector<u8> in_buf(4 * static_cast<std::size_t>(rw) * rh);
  for (int j = 0; j < rh; ++j)
    std::memcpy(in_buf.data() + 4 * static_cast<std::size_t>(j) * rw,
                c.src->source_pixels + 4 * ((r.y0 + j) * w + r.x0),
                4 * static_cast<std::size_t>(rw));
  u8 *buf = AllocateLayerPixels(nullptr, rw, rh);
  // in_buf is a vector, so returning here leaks nothing.
  if (!buf) return -1;
  const ImageView in{in_buf.data(), rw, rh}, out{buf, rw, rh};
  const bool ua = c.src->use_alpha != 0, simd = UseSimd(c.e);
  // A radius below 1 is raised to 1.
  const std::int64_t radius = std::max<std::int64_t>(c.v, 1);
  // Both axes pass through mid, rows first and then columns, so neither pass reads pixels it has
  // already written.
  auto box = [&](bool rows, bool columns, BlurChannels ch) {
    if (rows && columns) {
      std::vector<u8> mid(in_buf.size());
      const ImageView m{mid.data(), rw, rh};
      BoxBlurRows(in, m, radius, ch, simd);
      BoxBlurColumns(m, out, radius, ch, simd);
    } else if (rows) {
      BoxBlurRows(in, out, radius, ch, simd);
    } else {
      BoxBlurColumns(in, out, radius, ch, simd);
    }
  };
  auto weighted = [&](BlurChannels ch) {
    std::vector<u8> temp(in_buf.size());
    WeightedBlur(in, ImageView{temp.data(), rw, rh}, out, radius, ch);
  };
  const std::size_t count = in.Pixels();
  switch (c.op) {
  case Op::kSaturation:
    MapPixels(PixelMap::kSaturation, in.px, out.px, count, c.v);
    break;
  case Op::kTone:
    MapPixels(PixelMap::kTone, in.px, out.px, count, c.v);
    break;
  case Op::kSepia:
    MapPixels(PixelMap::kSepia, in.px, out.px, count, c.v);
    break;
  case Op::kBrightness:
    MapPixels(PixelMap::kBrightness, in.px, out.px, count, c.v);
    break;
  case Op::kNegative:
    MapPixels(PixelMap::kNegative, in.px, out.px, count, c.v);
    break;
  case Op::kMosaic:
    Mosaic(in, out, c.v);
    break;
  // With alpha in use the weighted blur covers all four channels; otherwise a box blur over both
  // axes leaves alpha alone.
  case Op::kBlur:
    if (ua)
      weighted(BlurChannels::kAll);
    else
      box(true, true, BlurChannels::kColours);
    break;
  case Op::kHblur:
  case Op::kVblur:
  case Op::kBoxblur:
    // kHblur blurs rows only, kVblur columns only and kBoxblur both; alpha joins only when the
    // source uses it.
    box(c.op != Op::kVblur, c.op != Op::kHblur, ua ? BlurChannels::kAll : BlurChannels::kColours);
    break;
  // Shadow blurs alpha alone whatever use_alpha says; soft shadow does so only when alpha is in
  // use.
  case Op::kShadow:
    weighted(BlurChannels::kAlphaOnly);
    break;
  case Op::kSoftshadow:
    box(true, true, ua ? BlurChannels::kAlphaOnly : BlurChannels::kColours);
    break;
  // The engine's shared random state makes the result depend on every earlier draw from it.
  case Op::kScatter:
    Scatter(in, out, c.v, &c.e.graphics.random_state);
    break;
  case Op::kHwave:
  case Op::kVwave:
  case Op::kWave:
    // The region's origin goes in as ox, oy, so the region's column 0 gets the same shift as the
    // whole image's column r.x0 and the wave stays continuous across regions.
    Waves(in, out,
          c.op == Op::kHwave   ? WaveKind::kHorizontal
          : c.op == Op::kVwave ? WaveKind::kVertical
                               : WaveKind::kBoth,
          c.v, c.u, static_cast<int>(r.x0), static_cast<int>(r.y0));
    break;
  // The swirl centres on the region, and its distance cache is the engine's.
  case Op::kSwirl:
    Swirl(in, out, c.v, &c.e.graphics.swirl);
    break;
  // Other operations free the unused buffer and leave every layer untouched.
  default:
    std::free(buf);
    return 0;
  }
  InstallRegionResult(c, buf, rw, rh);
  return 0;
}

// The target is marked dirty before and after its pixels change, so both its old and new extent
// are covered; each method first writes a fresh w x h buffer.
int ScaleImage(OpContext &c, int method, int w, int h) {
  Layer *target = c.dst ? c.dst : c.src;
  Node *target_node = c.dst ? c.dst_node : c.src_node;
  MarkLayerDirty(c.e, target_node);
  const OpRegion &r = c.region;
  const PixelRect rect{static_cast<int>(r.x0), static_cast<int>(r.y0), static_cast<int>(r.x1),
                       static_cast<int>(r.y1)};
  const int sw = c.src->image_width, sh = c.src->image_height;
  const ImageView source{c.src->source_pixels, sw, sh};
  // Computed apart first: the destination may share the source's buffer.
  u8 *buf = AllocateLayerPixels(nullptr, w, h);
  if (!buf) return -1;
  const ImageView out{buf, w, h};
  switch (method) {
  case kScaleNearest: {
    // Positions are computed once into tables; the rows are split over the workers.
    const std::int64_t sx = ((r.x1 - r.x0 + 1) << 16) / w, sy = ((r.y1 - r.y0 + 1) << 16) / h;
    ScaleTables tables;
    tables.xs.resize(static_cast<std::size_t>(w));
    tables.ys.resize(static_cast<std::size_t>(h));
    for (std::int64_t k = 0; k < w; ++k)
      tables.xs[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(r.x0 + ((k * sx) >> 16));
    for (std::int64_t j = 0; j < h; ++j)
      tables.ys[static_cast<std::size_t>(j)] = static_cast<std::int32_t>(r.y0 + ((j * sy) >> 16));
    // Nearest reads the drawn pixels; the other methods read source_pixels.
    ScaleJob job{buf, w, h, 4 * w, Drawn(c.src), sw, sh, 4 * sw, &tables};
    NearestScale(job, &c.e.workers);
    break;
  }
  case kScalePresenterBilinear: {
    // The presenter's scaler over a source rectangle in hundredths of a pixel.
    // Each corner in hundredths: its own argument, else the pixel region's times 100; the right
    // and bottom ones at most the last pixel, the left and top ones at least 0.
    auto fine = [](int id, std::int64_t pixel, std::int64_t high) {
      return std::min(Given(id) ? ArgInt(id, 0) : pixel * 100, high);
    };
    const std::int64_t fx0 = std::max<std::int64_t>(0, fine(Op::kFx0, r.x0, (sw - 1) * 100));
    const std::int64_t fy0 = std::max<std::int64_t>(0, fine(Op::kFy0, r.y0, (sh - 1) * 100));
    const std::int64_t fx1 = fine(Op::kFx1, r.x1, (sw - 1) * 100);
    const std::int64_t fy1 = fine(Op::kFy1, r.y1, (sh - 1) * 100);
    ScaleTables tables;
    // Output k maps to lo + k * (hi - lo) / (n - 1) hundredths in 24.8; e.g. n = 3, lo = 0, hi =
    // 200 gives 0, 256 and 512, so outputs land on pixels 0, 1 and 2 with raw fraction 0.
    auto axis = [](int n, std::int64_t lo, std::int64_t hi, std::vector<std::int32_t> *pos,
                   std::vector<std::uint8_t> *frac) {
      pos->resize(static_cast<std::size_t>(n));
      frac->resize(pos->size());
      for (int k = 0; k < n; ++k) {
        // 24.8 fixed point; corners to corners, a single output position to the first.
        const std::int64_t fixed =
            n > 1 ? (lo * (n - 1) + k * (hi - lo)) * 256 / (100 * (n - 1)) : lo * 256 / 100;
        (*pos)[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(fixed >> 8);
        (*frac)[static_cast<std::size_t>(k)] = SharpenFraction(static_cast<int>(fixed & 255));
      }
    };
    axis(w, fx0, fx1, &tables.xs, &tables.fx);
    axis(h, fy0, fy1, &tables.ys, &tables.fy);
    ScaleJob job{buf, w, h, 4 * w, c.src->source_pixels, sw, sh, 4 * sw, &tables};
    // The vector path is given the workers; the plain one is given none.
    if (UseSimd(c.e))
      BilinearScale(job, &c.e.workers, true);
    else
      BilinearScale(job, nullptr, false);
    break;
  }
  case kScaleBicubic:
    ScaleBicubic(source, rect, out);
    break;
  case kScaleBilinear4:
    ScaleBilinear4(source, rect, out, &c.e.workers);
    break;
  // Lanczos gets the whole source image, not the region rect.
  default: // kScaleLanczos
    ScaleLanczos(source, out, UseSimd(c.e));
    break;
  }
  const std::uint8_t use_alpha = c.src->use_alpha;
  // A destination already of the output size keeps its buffer: the result is copied in and buf
  // freed.
  if (c.dst && c.dst->source_pixels && c.dst->width == w && c.dst->height == h) {
    std::memcpy(c.dst->source_pixels, buf, 4 * static_cast<std::size_t>(w) * h);
    std::free(buf);
  } else if (c.dst && c.dst->source_pixels && w < c.dst->width && h < c.dst->height &&
             LayerExtensionOf(c.dst, false) && LayerExtensionOf(c.dst, false)->gpu_flag == 1) {
    std::memcpy(c.dst->source_pixels, buf, 4 * static_cast<std::size_t>(w) * h);
    std::free(buf);
    c.dst->width = c.dst->image_width = w;
    c.dst->height = c.dst->image_height = h;
  } else {
    ReplaceLayerPixels(target, buf, w, h);
  }
  // The result takes the source's use_alpha in every branch.
  target->use_alpha = use_alpha;
  MarkLayerDirty(c.e, target_node);
  return 0;
}

int RotateImage(OpContext &c, int form) {
  // Rotation keeps the layer's width and height and reads its drawn pixels.
  const int w = c.src->width, h = c.src->height;
  const ImageView in{const_cast<u8 *>(Drawn(c.src)), w, h};
  const bool in_place = c.dst && c.dst->source_pixels && c.dst->width == w && c.dst->height == h;
  // A turn that is not a multiple of 180 leaves corners the source does not reach, which Rotate
  // zeros unless form is 2; e.g. v = 90 forces use_alpha 1, while v = -180 keeps the source's
  // flag.
  const std::uint8_t use_alpha = c.v % 180 != 0 ? 1 : c.src->use_alpha;
  if (in_place) {
    // Computed apart and copied in: the destination may be the source itself, and form 2
    // keeps what the destination had where the turned image does not reach.
    std::vector<u8> temp(c.dst->source_pixels,
                         c.dst->source_pixels + 4 * static_cast<std::size_t>(w) * h);
    Rotate(in, ImageView{temp.data(), w, h}, c.v, form, UseSimd(c.e));
    std::memcpy(c.dst->source_pixels, temp.data(), temp.size());
    c.dst->use_alpha = use_alpha;
    MarkLayerDirty(c.e, c.dst_node);
    return 0;
  }
  // Otherwise a new buffer of the same size replaces the target's.
  u8 *buf = AllocateLayerPixels(nullptr, w, h);
  if (!buf) return -1;
  Rotate(in, ImageView{buf, w, h}, c.v, form, UseSimd(c.e));
  Layer *target = c.dst ? c.dst : c.src;
  Node *target_node = c.dst ? c.dst_node : c.src_node;
  MarkLayerDirty(c.e, target_node);
  ReplaceLayerPixels(target, buf, w, h);
  target->use_alpha = use_alpha;
  MarkLayerDirty(c.e, target_node);
  return 0;
}

int CombineLayers(OpContext &c, std::int64_t x, std::int64_t y) {
  if (c.op == Op::kNone) return 0;
  // Cross-fade writes into dst3 and blends the source with dst2; the other operations write into
  // dst.
  Layer *target = c.op == Op::kCrossfade ? c.dst3 : c.dst;
  Node *target_node = c.op == Op::kCrossfade ? c.dst3_node : c.dst_node;
  if (!target || !target->source_pixels) return 0;
  if (c.op == Op::kCrossfade && (!c.dst2 || !Drawn(c.dst2))) return 0;
  if (c.op == Op::kUnion && c.src->opacity == 0) return 0;
  // start positions the target's row and column, offset the source's; length bounds the copy.
  const ClipAxis cx = ClipSegment(x, c.src->width, 0, target->width);
  const ClipAxis cy = ClipSegment(y, c.src->height, 0, target->height);
  std::int64_t cols = cx.length, rows = cy.length;
  if (c.op == Op::kCrossfade) {
    // The second layer is read at the source's offsets: only the part it covers changes.
    cols = std::min(cols, c.dst2->width - cx.offset);
    rows = std::min(rows, c.dst2->height - cy.offset);
  }
  // The target uses alpha from here on, even when nothing overlaps.
  target->use_alpha = 1;
  if (cols < 1 || rows < 1) return 0;
  const PixelKernels &k = Kernels(c.e);
  // Opacities run 0..256, and 256 selects the kernels without an opacity factor.
  const int src_opacity = std::clamp<int>(c.src->opacity, 0, 256);
  const int dst_opacity = std::clamp<int>(target->opacity, 0, 256);
  // c.v 0..255 becomes 1..256, e.g. 127 gives 128; larger values stay 256.
  const int fade = c.v < 256 ? static_cast<int>(c.v) + 1 : 256;
  const std::size_t bytes = 4 * static_cast<std::size_t>(cols);
  for (std::int64_t j = 0; j < rows; ++j) {
    // Each row starts at the clipped target and source positions, with each layer's width as its
    // stride.
    u8 *t = target->source_pixels + 4 * ((cy.start + j) * target->width + cx.start);
    const u8 *s = Drawn(c.src) + 4 * ((cy.offset + j) * c.src->width + cx.offset);
    switch (c.op) {
    case Op::kUnion:
      if (src_opacity == 256)
        k.over_union(t, s, bytes);
      else
        k.over_union_opacity(t, s, src_opacity, bytes);
      break;
    case Op::kUnionscaled:
      if (src_opacity == 256)
        k.over_union_scaled(t, s, dst_opacity, bytes);
      else
        k.over_union_scaled_opacity(t, s, dst_opacity, src_opacity, bytes);
      break;
    case Op::kCrossfade: {
      const u8 *s2 = Drawn(c.dst2) + 4 * ((cy.offset + j) * c.dst2->width + cx.offset);
      k.cross_fade(t, s, s2, fade, bytes);
      break;
    }
    default: // 38 difference mask, 39 common mask
      // Pixels compare on all four bytes. The difference mask zeroes identical pixels and copies
      // the source's where they differ; the common mask keeps identical ones and zeroes the rest.
      for (std::size_t i = 0; i < bytes; i += 4) {
        const bool same = std::memcmp(t + i, s + i, 4) == 0;
        if (c.op == Op::kDiffmask) {
          if (same)
            std::memset(t + i, 0, 4);
          else
            std::memcpy(t + i, s + i, 4);
        } else if (!same) {
          std::memset(t + i, 0, 4);
        }
      }
      break;
    }
  }
  MarkLayerDirty(c.e, target_node);
  return 0;
}

// Finds the bounding box of pixels whose drawn alpha exceeds the threshold, then crops the sides
// that c.v selects.
int CropToAlpha(OpContext &c) {
  Layer *target = c.dst ? c.dst : c.src;
  Node *target_node = c.dst ? c.dst_node : c.src_node;
  MarkLayerDirty(c.e, target_node);
  const int w = c.src->width, h = c.src->height;
  const u8 *px = Drawn(c.src);
  // The threshold is a signed byte: 128..255 let every pixel qualify.
  const int threshold = static_cast<std::int8_t>(static_cast<std::uint8_t>(c.u & 0xFF));
  int top = h, bottom = -1, left = w, right = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (px[4 * (static_cast<std::size_t>(y) * w + x) + 3] > threshold) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
  // A side without any qualifying pixel is not cropped.
  const bool found = bottom >= 0;
  // Bits of c.v: 8 top, 4 bottom, 2 left, 1 right; e.g. v = 12 trims only top and bottom. With no
  // qualifying pixel the whole image is kept.
  const int y0 = (c.v & 8) && found ? top : 0, y1 = (c.v & 4) && found ? bottom : h - 1;
  const int x0 = (c.v & 2) && found ? left : 0, x1 = (c.v & 1) && found ? right : w - 1;
  const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
  const std::uint8_t use_alpha = c.src->use_alpha;
  // memmove, as the destination may share the read buffer: row j goes to j * bw, never past where
  // it is read, (y0 + j) * w + x0, and never over a row not yet read.
  auto copy_into = [&](u8 *dst) {
    for (int j = 0; j < bh; ++j)
      std::memmove(dst + 4 * static_cast<std::size_t>(j) * bw,
                   px + 4 * ((static_cast<std::size_t>(y0) + j) * w + x0),
                   4 * static_cast<std::size_t>(bw));
  };
  // A destination already of the cropped size is written in place and keeps its buffer; it was
  // marked dirty at the start.
  if (c.dst && c.dst->source_pixels && c.dst->width == bw && c.dst->height == bh) {
    copy_into(c.dst->source_pixels);
    c.dst->use_alpha = use_alpha;
    return 0;
  }
  u8 *buf = AllocateLayerPixels(nullptr, bw, bh);
  if (!buf) return -1;
  copy_into(buf);
  ReplaceLayerPixels(target, buf, bw, bh);
  target->use_alpha = use_alpha;
  MarkLayerDirty(c.e, target_node);
  return 0;
}

} // namespace zn

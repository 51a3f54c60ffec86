// The compositor: occlusion, clearing, clipping, masks, tone and saturation, and the row bands
// on the worker pool.
#include "graphics/compositor.h"

#include "engine/engine.h"
#include "script/error_codes.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace zn {
namespace {

using i64 = std::int64_t;

// "ＣＧサイズが大きすぎます。X=%d, Y=%d" in Shift-JIS.
const char kImageTooLarge[] =
    "\x82\x62\x82\x66\x83\x54\x83\x43\x83\x59\x82\xaa\x91\xe5\x82\xab\x82\xb7\x82\xac\x82\xdc"
    "\x82\xb7\x81\x42X=%d, Y=%d";

i64 AddSat(i64 a, i64 b) {
  i64 r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

i64 SubSat(i64 a, i64 b) {
  i64 r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

Rect64 Intersect(const Rect64 &a, const Rect64 &b) {
  return Rect64{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                std::min(a.y1, b.y1)};
}

bool Overlaps(const Rect64 &a, const Rect64 &b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

Rect64 LayerBox(const Layer &c) {
  return Rect64{c.x, c.y, AddSat(c.x, static_cast<i64>(c.width) - 1),
                AddSat(c.y, static_cast<i64>(c.height) - 1)};
}

// Width and height of an inclusive rectangle (0 when empty).
i64 SpanOf(i64 lo, i64 hi) {
  return hi < lo ? 0 : AddSat(SubSat(hi, lo), 1);
}

// A child covers `area` opaquely, so nothing below it needs drawing there.
bool IsOccluder(const Layer &c, bool is_group, bool window_target, const Rect64 &area) {
  if (!c.visible || c.blend_mode != 0 || c.opacity != 256 || c.use_alpha != 0) return false;
  if (!c.mask_path.empty() && c.mask_position != 256) return false;
  if (c.gpu_kind != 0) return false;
  // A group in the displayed set is not drawn itself, and a layer without an image draws
  // nothing: neither may hide what lies below.
  if (is_group && window_target) return false;
  if (!c.source_pixels || c.image_width != c.width || c.image_height != c.height) return false;
  Rect64 box = LayerBox(c);
  return box.x0 <= area.x0 && box.y0 <= area.y0 && box.x1 >= area.x1 && box.y1 >= area.y1;
}

} // namespace

void ApplyTone(const std::uint8_t *from, std::uint8_t *to, std::size_t count, std::uint32_t tone) {
  int table[3][256];
  for (int ch = 0; ch < 3; ++ch) {
    int v = static_cast<int>((tone >> (8 * ch)) & 255); // blue bits 0..7, green, red
    int up = std::max(0, v - 128), down = std::max(0, 128 - v);
    for (int i = 0; i < 256; ++i)
      table[ch][i] = (((255 - i) * up) >> 7) - ((i * down) >> 7);
  }
  for (std::size_t p = 0; p < count; ++p, from += 4, to += 4) {
    for (int ch = 0; ch < 3; ++ch)
      to[ch] = static_cast<std::uint8_t>(from[ch] + table[ch][from[ch]]);
    to[3] = from[3];
  }
}

static std::uint8_t ClampByte(int v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

void ApplySaturation(const std::uint8_t *from, std::uint8_t *to, std::size_t count, int s) {
  static const auto grey = [] {
    struct T {
      std::uint8_t v[766];
    } t{};
    for (int i = 0; i < 766; ++i)
      t.v[i] = static_cast<std::uint8_t>(i / 3);
    return t;
  }();
  for (std::size_t p = 0; p < count; ++p, from += 4, to += 4) {
    int b[3] = {from[0], from[1], from[2]};
    int g = grey.v[b[0] + b[1] + b[2]];
    if (s < 128) {
      int k = 128 - s;
      for (int ch = 0; ch < 3; ++ch)
        to[ch] = ClampByte(b[ch] + (((g - b[ch]) * k) >> 7));
    } else {
      int k = s - 128;
      for (int ch = 0; ch < 3; ++ch) {
        int diff = b[ch] - g;
        if (diff == 0) continue;
        int r = b[ch] + ((diff * k) >> 7);
        if (r > 255)
          k = std::min(k, ((255 - b[ch]) * 128) / diff);
        else if (r < 0)
          k = std::min(k, (-b[ch] * 128) / diff);
      }
      for (int ch = 0; ch < 3; ++ch)
        to[ch] = ClampByte(b[ch] + ((k * (b[ch] - g)) >> 7));
    }
    to[3] = from[3];
  }
}

namespace {

int JobGroup(std::uintptr_t code) {
  switch (code) {
  case kJobBandOpaque:
    return kOpaqueGroup;
  case kJobBandRule:
    return kRuleGroup;
  case kJobBandAlpha:
    return kAlphaGroup;
  case kJobBandRuleAlpha:
    return kRuleAlphaGroup;
  default:
    return -1;
  }
}

// Blends rows [r0, r1) of the job's band (relative to its first row in the target).
void BlendRows(const BandJob &j, i64 r0, i64 r1) {
  const std::size_t n = 4 * static_cast<std::size_t>(j.width);
  if (j.fill) {
    for (i64 r = r0; r < r1; ++r)
      j.fill(j.target_pixels + ((j.dst_y + r) * j.target_width + j.dst_x) * 4, n);
    return;
  }
  const bool rule = JobGroup(j.code) == kRuleGroup || JobGroup(j.code) == kRuleAlphaGroup;
  for (i64 r = r0; r < r1; ++r) {
    std::uint8_t *dst = j.target_pixels + ((j.dst_y + r) * j.target_width + j.dst_x) * 4;
    const std::uint8_t *src = j.source_pixels + ((j.src_y + r) * j.source_width + j.src_x) * 4;
    if (rule) {
      const std::uint8_t *m = j.mask_pixels + ((j.src_y + r) * j.mask_width + j.src_x) * 4;
      j.op.rule_op(dst, src, m, j.weights, j.position, j.softness, n);
    } else {
      // The opacity is read again for every row.
      int o = std::clamp<int>(j.source->opacity, 0, 256);
      j.op.opacity_op(dst, src, o, n);
    }
  }
}

// Target bytes per step of a batch: the rows every queued layer is drawn into before the next
// rows; small enough to stay in the core's second-level cache beside the source rows.
constexpr i64 kBatchStepBytes = 128 * 1024;

// Rows [first, end) of a batch, a step of rows at a time through every job.
void BlendBatchRows(const BandJob *jobs, std::size_t count, i64 first, i64 end) {
  i64 widest = 1;
  for (std::size_t k = 0; k < count; ++k)
    widest = std::max(widest, jobs[k].width);
  const i64 step = std::max<i64>(1, kBatchStepBytes / (4 * widest));
  for (i64 r0 = first; r0 < end; r0 += step) {
    const i64 r1 = std::min(end, r0 + step);
    for (std::size_t k = 0; k < count; ++k)
      BlendRows(jobs[k], r0, r1);
  }
}

// Draws child C of the composition (clip already computed) with its blend operation.
int DrawLayer(Engine &e, BandBatch &batch, Node *cn, Layer &c, Layer &target, const ClipAxis &cx,
              const ClipAxis &cy) {
  // The mask layer.
  const Layer *mask = nullptr;
  const Node *mask_node = nullptr;
  if (!c.mask_path.empty()) {
    std::string path;
    if (ResolvePath(&path, c.mask_path, e.layer_tree.base_name, false) == kPathError) return -1;
    mask_node = FindNode(e.layer_tree.root.get(), path, 0);
    mask = LayerOf(mask_node);
    if (mask && (!mask->source_pixels || !mask->pixels || mask->image_width != mask->width ||
                 mask->image_height != mask->height)) {
      mask = nullptr;
    }
  }
  if (!c.source_pixels) return 0;
  if (c.image_width != c.width || c.image_height != c.height) return 0;
  // Toning may move the layer's toned copy, which a queued job can be reading as a mask.
  if (c.tone != kNeutralTone || c.saturation != kNeutralSaturation) FlushBands(e, batch);
  if (PrepareTonedPixels(e, c) < 0) return -1;
  if (!c.pixels) return 0;

  const bool rule = mask && c.mask_position < 256;
  int group;
  if (c.use_alpha)
    group = rule ? kRuleAlphaGroup : kAlphaGroup;
  else
    group = rule ? kRuleGroup : kOpaqueGroup;
  if (rule) {
    if (mask->width != c.width || mask->height != c.height) {
      return ReportError(err::kMaskSizeMismatch, 1, cn->name, c.width, c.height, mask_node->name,
                         mask->width, mask->height);
    }
    // The weights are shared by all rule bands: those queued are drawn first.
    if (batch.has_rule) FlushBands(e, batch);
    BuildRuleWeights(e, c);
  }
  // Modes outside 0..18 draw as Normal; see docs/graphics.md.
  int mode = c.blend_mode < kBlendModeCount ? static_cast<int>(c.blend_mode) : 0;
  int opacity = std::clamp<int>(c.opacity, 0, 256);
  int variant = group == kRuleAlphaGroup ? 0 : opacity >> 8;
  BandJob job;
  job.code = BandJobCode(group);
  job.op = BlendOps(e).entry[group][mode][variant];
  if (!job.op.opacity_op && !job.op.rule_op) return 0;
  job.width = cx.length;
  job.src_x = cx.offset;
  job.src_y = cy.offset;
  job.dst_x = cx.start;
  job.dst_y = cy.start;
  job.target = &target;
  job.source = &c;
  job.mask = rule ? mask : nullptr;
  job.mask_pixels = rule ? mask->pixels : nullptr;
  job.target_pixels = target.source_pixels;
  job.target_width = target.width;
  job.source_pixels = c.pixels;
  job.source_width = c.width;
  job.mask_width = rule ? mask->width : 0;
  job.weights = e.graphics.rule_weights;
  job.position = c.mask_position;
  job.softness = c.mask_softness;
  QueueBands(e, batch, job, cy.length);
  return 0;
}

} // namespace

std::uintptr_t BandJobCode(int group) {
  switch (group) {
  case kOpaqueGroup:
    return kJobBandOpaque;
  case kRuleGroup:
    return kJobBandRule;
  case kAlphaGroup:
    return kJobBandAlpha;
  default:
    return kJobBandRuleAlpha;
  }
}

ClipAxis ClipSegment(i64 a_pos, i64 a_len, i64 b_pos, i64 b_len) {
  i64 start = std::max(a_pos, b_pos);
  i64 end = std::min(AddSat(a_pos, a_len), AddSat(b_pos, b_len));
  return ClipAxis{start, SubSat(start, a_pos), SubSat(end, start)};
}

namespace {

// Splits `rows` into one band per worker and waits for them; `batch` (count jobs) is drawn
// over each band when given, else `job` alone.
void DispatchBands(Engine &e, const BandJob &job, const BandJob *batch, std::size_t count,
                   i64 rows) {
  if (JobGroup(job.code) < 0) return;
  const int n = e.workers.Running() ? e.workers.Count() : e.core.worker_count;
  ForEachRowBand(&e.workers, rows, n, [&](i64 first, i64 end, int) {
    if (batch)
      BlendBatchRows(batch, count, first, end);
    else
      BlendRows(job, first, end);
  });
}

} // namespace

void RunBands(Engine &e, const BandJob &job, i64 rows) {
  DispatchBands(e, job, nullptr, 0, rows);
}

void QueueBands(Engine &e, BandBatch &batch, const BandJob &job, i64 rows) {
  if (rows < 1) return;
  if (!batch.jobs.empty()) {
    const BandJob &first = batch.jobs.front();
    if (batch.rows != rows || first.target_pixels != job.target_pixels ||
        first.dst_y != job.dst_y || first.target_width != job.target_width) {
      FlushBands(e, batch);
    }
  }
  batch.jobs.push_back(job);
  batch.rows = rows;
  batch.has_rule = batch.has_rule || job.op.rule_op != nullptr;
  if (batch.disabled) FlushBands(e, batch);
}

void FlushBands(Engine &e, BandBatch &batch) {
  const std::size_t count = batch.jobs.size();
  if (count == 1 && !batch.jobs[0].fill) {
    RunBands(e, batch.jobs[0], batch.rows);
  } else if (count > 0) {
    // Workers draw the batch from the array; the record carries the first job and its band.
    DispatchBands(e, batch.jobs[0], batch.jobs.data(), count, batch.rows);
  }
  batch.jobs.clear();
  batch.rows = 0;
  batch.has_rule = false;
}

int PrepareTonedPixels(Engine &e, Layer &c) {
  const bool tone = c.tone != kNeutralTone, sat = c.saturation != kNeutralSaturation;
  if (!tone && !sat) {
    c.pixels = c.source_pixels;
    return 0;
  }
  const i64 now = e.frame.frame_counter;
  // Once per frame: a layer drawn again in the same frame (another window, a flattened group)
  // reuses its toned copy instead of toning it twice.
  if (c.toned_pixels && c.tone_stamp == now && c.toned_tone == c.tone &&
      c.toned_saturation == c.saturation) {
    c.pixels = c.toned_pixels;
    return 0;
  }
  if (!c.source_pixels) return 0;
  if (c.width > kMaxLayerWidth) {
    ShowMessage("", kImageTooLarge, c.width, c.height);
    return ReportErrorPlainNoLocation(err::kOutOfMemory, 1);
  }
  auto *buf = static_cast<std::uint8_t *>(
      std::realloc(c.toned_pixels, LayerBufferBytes(c.width, c.height)));
  if (!buf) return ReportErrorPlainNoLocation(err::kFileReadMemory, 1);
  c.toned_pixels = buf;
  const std::size_t count = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
  const std::uint8_t *from = c.source_pixels;
  if (tone) {
    ApplyTone(from, buf, count, c.tone);
    from = buf;
  }
  if (sat) ApplySaturation(from, buf, count, std::clamp(c.saturation, 0, 256));
  c.pixels = buf;
  c.tone_stamp = now;
  c.toned_tone = c.tone;
  c.toned_saturation = c.saturation;
  return 0;
}

namespace {

// Draws the queued bands when the composition step returns, on every path.
struct FlushOnReturn {
  Engine &e;
  BandBatch &batch;
  ~FlushOnReturn() { FlushBands(e, batch); }
};

int ComposeStep(Engine &e, BandBatch &batch, Node *gn, int window, bool is_child, int depth, i64 ox,
                i64 oy, Rect64 clip, bool force_own) {
  Layer *g = LayerOf(gn);
  if (!g) return 0;
  const bool wt =
      e.graphics.window_target_mode && window >= 0 && window < kWindowCount && !force_own;
  const bool pass = wt && (g->width == 0 || g->height == 0);
  if (!pass && (!g->source_pixels || g->image_width != g->width || g->image_height != g->height)) {
    return 0;
  }
  Layer *target = g;
  if (wt) {
    target = LayerOf(e.display.windows[window].layer_set);
    if (!target || !target->source_pixels || target->width <= 0 || target->height <= 0 ||
        target->image_width != target->width || target->image_height != target->height) {
      return 0;
    }
  }
  g->use_alpha = wt ? 1 : (is_child ? 0 : 1);
  if (!(pass || (wt && depth > 0) || g->pending)) return 0;
  if (!pass) {
    const Rect64 bounds{0, 0, static_cast<i64>(g->width) - 1, static_cast<i64>(g->height) - 1};
    // Inside the displayed set a nested group redraws all of the area passed down: the set
    // cleared it, whatever the group's own marking says.
    Rect64 area = (wt && depth > 0) ? clip : Intersect(g->pending_rect, clip);
    g->pending_rect = Intersect(area, bounds);
  }
  Rect64 &pr = g->present_rect;
  pr = Rect64{std::min(pr.x0, g->pending_rect.x0), std::min(pr.y0, g->pending_rect.y0),
              std::max(pr.x1, g->pending_rect.x1), std::max(pr.y1, g->pending_rect.y1)};
  if (g->whole_area) {
    g->whole_area = 0;
    pr = Rect64{0, 0, static_cast<i64>(g->width) - 1, static_cast<i64>(g->height) - 1};
  }
  const Rect64 area = g->pending_rect;
  const bool empty = area.Empty();

  // Occlusion: start at the topmost child that covers the whole area opaquely.
  Node *start = gn->first_child;
  bool occluded = false;
  if (!pass && !empty) {
    for (Node *c = gn->last_child; c; c = c->prev_sibling) {
      Layer *cl = LayerOf(c);
      if (cl && IsOccluder(*cl, c->IsGroup(), wt, area)) {
        start = c;
        occluded = true;
        break;
      }
    }
  }
  FlushOnReturn flush_on_return{e, batch};
  if (!occluded && !(wt && depth > 0) && !empty && !pass) {
    // Cleared as the first step of the batch, so the rows are still in cache for the layers.
    BandJob clear;
    clear.code = kJobBandOpaque;
    clear.fill = Kernels(e).zero_fill;
    clear.width = area.x1 - area.x0 + 1;
    clear.dst_x = area.x0;
    clear.dst_y = area.y0;
    clear.target = g;
    clear.target_pixels = g->source_pixels;
    clear.target_width = g->width;
    QueueBands(e, batch, clear, area.y1 - area.y0 + 1);
  }
  if (empty && !pass) return 0;

  const Rect64 target_area = target->pending_rect;
  for (Node *cn = start; cn; cn = cn->next_sibling) {
    Layer *c = LayerOf(cn);
    if (!c) continue;
    if (cn->IsGroup()) {
      Rect64 sub;
      if (pass) {
        sub = Rect64{0, 0, static_cast<i64>(c->width) - 1, static_cast<i64>(c->height) - 1};
      } else {
        sub =
            Rect64{std::max<i64>(0, SubSat(area.x0, c->x)), std::max<i64>(0, SubSat(area.y0, c->y)),
                   std::min<i64>(static_cast<i64>(c->width) - 1, SubSat(area.x1, c->x)),
                   std::min<i64>(static_cast<i64>(c->height) - 1, SubSat(area.y1, c->y))};
      }
      // The group draws into its own buffer or straight into the target: what is queued
      // comes first either way.
      FlushBands(e, batch);
      if (ComposeStep(e, batch, cn, window, true, depth + 1, AddSat(ox, c->x), AddSat(oy, c->y),
                      sub, force_own) < 0) {
        return -1;
      }
      if (wt) continue;
    }
    if (!c->visible || c->opacity <= 0 || c->gpu_kind != 0) continue;
    if (!c->mask_path.empty() && c->mask_position <= 0) continue;
    if (!pass && !Overlaps(LayerBox(*c), area)) continue;
    ClipAxis cx, cy;
    if (wt && pass) {
      cx = ClipSegment(AddSat(ox, c->x), c->width, target_area.x0,
                       SpanOf(target_area.x0, target_area.x1));
      cy = ClipSegment(AddSat(oy, c->y), c->height, target_area.y0,
                       SpanOf(target_area.y0, target_area.y1));
    } else {
      cx = ClipSegment(c->x, c->width, area.x0, SpanOf(area.x0, area.x1));
      cy = ClipSegment(c->y, c->height, area.y0, SpanOf(area.y0, area.y1));
      if (wt) {
        ClipAxis tx = ClipSegment(AddSat(ox, cx.start), cx.length, target_area.x0,
                                  SpanOf(target_area.x0, target_area.x1));
        ClipAxis ty = ClipSegment(AddSat(oy, cy.start), cy.length, target_area.y0,
                                  SpanOf(target_area.y0, target_area.y1));
        cx = ClipAxis{tx.start, AddSat(cx.offset, tx.offset), tx.length};
        cy = ClipAxis{ty.start, AddSat(cy.offset, ty.offset), ty.length};
      }
    }
    if (cx.length < 1 || cy.length < 1) continue;
    if (DrawLayer(e, batch, cn, *c, *target, cx, cy) < 0) return -1;
  }
  return 0;
}

} // namespace

int Compose(Engine &e, Node *gn, int window, bool is_child, int depth, i64 ox, i64 oy, Rect64 clip,
            bool force_own) {
  // The queue's storage is kept for the next composition on this thread, so a frame does not
  // allocate it anew (a composition started inside another one gets a fresh vector).
  static thread_local std::vector<BandJob> spare;
  BandBatch batch;
  batch.jobs = std::move(spare);
  batch.jobs.clear();
  batch.disabled = !e.graphics.batch_bands;
  int result = ComposeStep(e, batch, gn, window, is_child, depth, ox, oy, clip, force_own);
  batch.jobs.clear();
  spare = std::move(batch.jobs);
  return result;
}

int ComposeLayerSet(Engine &e, int window) {
  if (window < 0 || window >= kWindowCount) return 0;
  Node *set = e.display.windows[window].layer_set;
  Layer *l = LayerOf(set);
  if (!l) return 0;
  Rect64 clip{0, 0, static_cast<i64>(l->width) - 1, static_cast<i64>(l->height) - 1};
  return Compose(e, set, window, false, 0, 0, 0, clip, false);
}

int FlattenGroup(Engine &e, Node *group) {
  Layer *l = LayerOf(group);
  if (!l) return 0;
  Rect64 clip{0, 0, static_cast<i64>(l->width) - 1, static_cast<i64>(l->height) - 1};
  return Compose(e, group, -1, false, 0, 0, 0, clip, true);
}

} // namespace zn

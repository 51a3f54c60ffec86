// CELLIMAGE, CELLFREE and CELLINFO: a multi-picture cell file attached to a layer, one of
// whose pictures the layer shows. The file stays in the layer's extension block, unscrambled.
#include "base/error_report.h"
#include "engine/engine.h"
#include "graphics/cell_file.h"
#include "graphics/cell_format.h"
#include "graphics/image_decode.h"
#include "graphics/layer.h"
#include "graphics/layer_commands.h"
#include "resource/file_record.h"
#include "resource/resource_lookup.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/error_codes.h"
#include "script/variables.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zn {
namespace {

std::uint32_t U32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The three cell commands name their layer with the same two arguments.
static_assert(arg::cell_free::kPath == arg::cell_image::kPath &&
              arg::cell_info::kPath == arg::cell_image::kPath &&
              arg::cell_free::kNo == arg::cell_image::kNo &&
              arg::cell_info::kNo == arg::cell_image::kNo);

// The layer named by the path and number arguments, or null after error 101250.
Node *ExistingLayer(Engine &e, int code, LayerTarget *t) {
  if (ResolveLayerArgs(e, arg::cell_image::kPath, arg::cell_image::kNo, t) < 0) return nullptr;
  if (!t->node || !t->layer) {
    ReportError(err::kMissingAlias, 1, CommandName(code), t->resolved);
    return nullptr;
  }
  return t->node;
}

// Decodes into the layer: the buffer is reused when the size stays, else replaced (with the
// old and the new area marked).
class CellSink : public ImageSink {
public:
  CellSink(Engine &e, Node *node, Layer *layer) : e_(e), node_(node), layer_(layer) {}
  std::uint8_t *Allocate(int width, int height) override {
    if (layer_->source_pixels && width == layer_->width && height == layer_->height) {
      std::memset(layer_->source_pixels, 0, 4 * static_cast<std::size_t>(width) * height);
      return layer_->source_pixels;
    }
    MarkLayerDirty(e_, node_);
    std::uint8_t *buf = AllocateLayerPixels(nullptr, width, height);
    if (!buf) return nullptr;
    ReplaceLayerPixels(layer_, buf, width, height);
    MarkLayerDirty(e_, node_);
    return buf;
  }

private:
  Engine &e_;
  Node *node_;
  Layer *layer_;
};

// Step 1 of CELLIMAGE: reads, checks and unscrambles the file, then keeps it in the layer.
int AttachCellFile(Engine &e, Layer *layer, std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  FileRecord rec;
  if (ReadGameFile(e, name, &rec, true) != 0) return -1;
  std::vector<std::uint8_t> bytes(rec.data.get(), rec.data.get() + rec.size);
  rec.data.reset();
  CellFile file;
  std::string why;
  if (ParseCellFile(std::move(bytes), &file, &why) != 0)
    return ReportError(err::kFileRead, 1, name);
  ReleaseCellBytes(layer);
  if (!AttachCellBytes(layer, file.bytes.data(), file.bytes.size()))
    return ReportError(err::kFileReadMemory, 1, name, 0, 0);
  return 0;
}

// Step 2 of CELLIMAGE: shows picture n (limited to the pictures the file has).
int ShowPicture(Engine &e, Node *node, Layer *layer, std::int64_t n) {
  std::size_t size = 0;
  const std::uint8_t *bytes = CellBytes(layer, &size);
  if (!bytes || size < kCellTableOffset) return 0;
  const int count = bytes[kCellCountOffset];
  if (count == 0 || size < kCellTableOffset + 12 * static_cast<std::size_t>(count)) return 0;
  const int k = static_cast<int>(std::clamp<std::int64_t>(n, 0, count - 1));
  const std::uint8_t *table = bytes + kCellTableOffset;
  CellFile one;
  one.count = 1;
  one.alpha_flag = U32(bytes + kCellAlphaFlagOffset);
  CellPicture p;
  const std::uint64_t offset = U32(table + 4 * k);
  p.colour_length = U32(table + 4 * (count + k));
  p.alpha_length = one.has_alpha() ? U32(table + 4 * (2 * count + k)) : 0;
  // Checked when the file was attached; checked again because the block is ours to trust less.
  if (offset + p.colour_length + p.alpha_length > size) return ReportError(err::kFileRead, 1, "");
  one.bytes.assign(bytes + offset, bytes + offset + p.colour_length + p.alpha_length);
  one.pictures.push_back(p);
  CellSink sink(e, node, layer);
  DecodeResult r = DecodeCellPicture(one, 0, sink);
  layer->use_alpha = one.has_alpha() ? 1 : 0;
  MarkLayerDirty(e, node);
  if (r.ok()) return 0;
  if (r.code == kDecodeSinkRefused) return -1;
  if (r.code == kDecodeMessage) {
    ShowMessageText("", r.message ? r.message : "");
    return -1;
  }
  return ReportError(r.code, 1, "");
}

} // namespace

Step CmdCellImage() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kCellImage) < 0) return Step::kError;
  LayerTarget t;
  Node *node = ExistingLayer(e, cmd::kCellImage, &t);
  if (!node) return Step::kError;
  if (Arg(arg::cell_image::kFile) &&
      AttachCellFile(e, t.layer, ArgText(arg::cell_image::kFile)) < 0)
    return Step::kError;
  if (Arg(arg::cell_image::kPicture) &&
      ShowPicture(e, node, t.layer, ArgInt(arg::cell_image::kPicture, 0)) < 0)
    return Step::kError;
  return Step::kNext;
}

Step CmdCellFree() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kCellFree) < 0) return Step::kError;
  LayerTarget t;
  if (!ExistingLayer(e, cmd::kCellFree, &t)) return Step::kError;
  ReleaseCellBytes(t.layer);
  return Step::kNext;
}

Step CmdCellInfo() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kCellInfo) < 0) return Step::kError;
  LayerTarget t;
  if (!ExistingLayer(e, cmd::kCellInfo, &t)) return Step::kError;
  ArgumentValue *out = Arg(arg::cell_info::kResult);
  std::size_t size = 0;
  const std::uint8_t *bytes = CellBytes(t.layer, &size);
  if (!out || !bytes || size < kCellTableOffset) return Step::kNext;
  std::int64_t value;
  if (Arg(arg::cell_info::kCount))
    value = bytes[kCellCountOffset];
  else if (Arg(arg::cell_info::kValue1))
    value = U32(bytes + kCellInfoOffset);
  else if (Arg(arg::cell_info::kValue2))
    value = U32(bytes + kCellInfoOffset + 4);
  else if (Arg(arg::cell_info::kValue3))
    value = U32(bytes + kCellInfoOffset + 8);
  else
    return Step::kNext;
  return StepOf(WriteInt(e, out->var, out->elem, value));
}

} // namespace zn

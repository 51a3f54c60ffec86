// SAVE, LOAD and SAVECLEAR. A save is built whole in memory (persist/save_image.h) and then
// replaces the file atomically, so a crash, a kill or a full disk leaves the old save as it
// was; an old file is checked whole before anything in it is trusted.
#include "persist/save_commands.h"

#include "base/error_report.h"
#include "engine/engine.h"
#include "graphics/layer.h"
#include "graphics/layer_commands.h"
#include "persist/save_image.h"
#include "platform/files.h"
#include "platform/safe_write.h"
#include "platform/text.h"
#include "resource/name_utils.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/error_codes.h"
#include "script/script_format.h"
#include "script/variables.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace zn {
namespace {

// Limit on the converted name before .sd is added, so a 32-byte name becomes a 35-byte file name.
constexpr std::size_t kMaxSaveNameBytes = 32;
// Slot buffers grow to at least this many bytes, however little is pending.
constexpr std::size_t kMinSlotBytes = 51200;
constexpr int kFirstNoisySlot = 495; // slots from here on announce every step
// Fails the build if kMemorySlotBudget and kMaxMemorySlotBytes differ.
static_assert(kMemorySlotBudget == kMaxMemorySlotBytes);

// Message boxes (plain, without title).
void Box(const std::string &text) {
  ShowMessageText("", text);
}
template <typename... A> void BoxF(const char *utf8_format, const A &...args) {
  // The format is converted to Shift-JIS before ShowMessage fills in the arguments.
  ShowMessage("", Sjis(utf8_format), args...);
}

int RangeError(int code, int id, std::int64_t value, std::int64_t low, std::int64_t high) {
  // Returns ReportError's result, so callers can pass it straight to Fail.
  return ReportError(err::kRange, 1, CommandName(code), ArgumentName(code, id), value, low, high);
}

// The save folder and the name as one engine-style name below the game folder (or absolute).
std::string SaveName(const Engine &e, const std::string &file) {
  // Plain concatenation: no separator is inserted between save_folder and the name.
  return e.settings.save_folder + file;
}

bool HasBackslash(const std::string &s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (IsSjisLead(c)) {
      ++i; // a trail byte may be 0x5C without being a separator
      continue;
    }
    if (c == '\\') return true;
  }
  return false;
}

// -- capture ----------------------------------------------------------------------------------

// The data of the variable argument `a`: the whole variable when it is passed by reference,
// else one element (system variables are always one element).
std::vector<std::uint8_t> CaptureVariable(Engine &e, const ArgumentValue &a) {
  const std::int64_t number = a.var;
  // Numbers below kFirstUserVariable are never looked up, so system variables always take the
  // single-element path.
  Variable *v = number >= kFirstUserVariable ? FindVariable(e, number) : nullptr;
  // Only a user variable of type 1-3 passed by reference is saved whole, with its dimensions;
  // otherwise only the element a.elem is saved.
  if (v && v->type >= 1 && v->type <= 3 && a.is_ref == 1) {
    return EncodeVariableData(v->type, v->dim_count, v->dims, static_cast<std::size_t>(v->count),
                              v->ints.data(), v->floats.data(), v->strings.data());
  }
  const std::uint8_t type = VariableType(e, number);
  const std::int64_t index = a.elem;
  switch (type) {
  case 2: {
    const double f = ReadFloat(e, number, index);
    return EncodeVariableData(2, 0, nullptr, 1, nullptr, &f, nullptr);
  }
  case 3: {
    const char *s = ReadString(e, number, index);
    // A null string is saved as empty text.
    const std::string text = s ? s : "";
    return EncodeVariableData(3, 0, nullptr, 1, nullptr, nullptr, &text);
  }
  // Types other than 2 and 3 are saved as an integer.
  default: {
    const std::int64_t i = ReadInt(e, number, index);
    return EncodeVariableData(1, 0, nullptr, 1, &i, nullptr, nullptr);
  }
  }
}

int CaptureLayer(Engine &e, int dno, const Layer &l) {
  std::uint8_t record[kLayerRecordBytes];
  WriteLayerRecord(l, record);
  // When the layer has source pixels, those are saved in place of the displayed pixels.
  const std::uint8_t *pixels = l.source_pixels ? l.source_pixels : l.pixels;
  // The compressed record goes straight into pending[dno].
  if (CompressLayerRecord(record, pixels, l.width, l.height, &e.persist.pending[dno]) != 0) {
    Box(Sjis("圧縮エラー."));
    return -1;
  }
  return 0;
}

// Compresses `data` into pending record `dno`. 0, or -1 after the message.
int StorePending(Engine &e, int dno, std::uint8_t kind, const std::vector<std::uint8_t> &data) {
  std::vector<std::uint8_t> stored;
  if (CompressRecordData(e.resource.compressor, kind, data.data(), data.size(), &stored) != 0) {
    // Nothing is kept of a record the compressor refused.
    Box(Sjis("圧縮エラー."));
    return -1;
  }
  // The record keeps the uncompressed length, as 32 bits, beside the stored bytes.
  e.persist.pending[dno] = MakePendingRecord(kind, static_cast<std::uint32_t>(data.size()),
                                             stored.data(), stored.size());
  return 0;
}

int BuildSnapshot(Engine &e) {
  std::vector<std::pair<const std::uint8_t *, std::size_t>> slots;
  for (const MemorySlot &slot : e.persist.slots)
    slots.emplace_back(slot.buffer.data(), slot.used);
  std::vector<std::uint8_t> record;
  if (BuildSnapshotRecord(e.resource.compressor, slots, &record) != 0) {
    Box(Sjis("圧縮エラー."));
    return -1;
  }
  // The snapshot waits as the pending record of kSnapshotDno until a file save writes it.
  e.persist.pending[kSnapshotDno] = std::move(record);
  return 0;
}

void DiscardPending(Engine &e) {
  for (std::vector<std::uint8_t> &p : e.persist.pending)
    std::vector<std::uint8_t>().swap(p);
}

// -- writing ----------------------------------------------------------------------------------

int CreateError(const std::string &name, int code) {
  // A failure that left errno at 0 is reported as EIO, so the message always names an error.
  if (code == 0) code = EIO;
  return ReportError(err::kSaveCreate, 1, CommandName(cmd::kSave), name, code,
                     std::string(std::strerror(code)));
}

} // namespace

int WritePendingToFile(Engine &e, const std::string &name) {
  std::string path, error;
  errno = 0;
  if (!ResolveWritePath(e.core.game_folder, SaveName(e, name), &path, &error))
    return CreateError(name, errno);
  // Temporary files of saves that were killed half-way go first: nothing else removes them,
  // and on a full disk they may be what the new save needs.
  const std::size_t cut = path.rfind('/');
  // A path with no folder part cleans the current folder.
  RemoveStaleTemporaryFiles(cut == std::string::npos ? std::string(".") : path.substr(0, cut));
  std::vector<std::uint8_t> bytes;
  // An existing save is read and parsed whole, and the pending records are merged into it. Any
  // fault returns here, before the file is touched.
  if (IsRegularFile(path)) {
    std::vector<std::uint8_t> old;
    errno = 0;
    if (!ReadWholeFile(path, &old)) return CreateError(name, errno);
    SaveImage image;
    switch (ParseSaveImage(old.data(), old.size(), &image)) {
    case ImageFault::kNone:
      break;
    case ImageFault::kVersion:
      return ReportErrorPlain(err::kSaveVersion, 1);
    case ImageFault::kBadDno:
      // Names the offending DNO that the parser stored in image.bad_dno.
      BoxF("( DNO = %d ) 不正なDNO番号を検出しました。", static_cast<std::int64_t>(image.bad_dno));
      return -1;
    default:
      return ReportErrorPlain(err::kSaveFormat, 1);
    }
    bytes = MergeSaveImage(image, e.persist.pending);
  } else {
    // A new file gets an image of the pending records over DNO 1 to kMaxDno.
    bytes = BuildSaveImage(e.persist.pending, kMaxDno);
  }
  // An empty image means none could be built; this is reported as EFBIG.
  if (bytes.empty()) return CreateError(name, EFBIG);
  errno = 0;
  if (!ReplaceFileAtomically(path, bytes.data(), bytes.size(), &error))
    return CreateError(name, errno);
  return 0;
}

int WritePendingToSlot(Engine &e, int memno) {
  MemorySlot &slot = e.persist.slots[memno];
  const bool noisy = memno >= kFirstNoisySlot;
  // Counts 4 bytes for every DNO from 1 to kSnapshotDno - 1, pending or not, plus each record's
  // size. With two records of 1000 and 3000 bytes, that is the header + 4 × (kSnapshotDno - 1) +
  // 4000, raised to 51200 if smaller.
  std::size_t needed = kSaveImageHeaderBytes;
  for (int dno = 1; dno < kSnapshotDno; ++dno)
    needed += e.persist.pending[dno].size() + 4;
  needed = std::max(needed, kMinSlotBytes);
  const std::int64_t total = static_cast<std::int64_t>(needed);
  if (noisy) BoxF("メモリ %d 番にデータをセーブします。mTotalSize = %d", memno, total);
  // A slot holds DNO 1..1023: the snapshot never goes into a slot.
  std::vector<std::uint8_t> image = BuildSaveImage(e.persist.pending, kSnapshotDno - 1);
  // The slots together stay within what a snapshot of them may restore.
  std::uint64_t others = 0;
  // Sums what the other slots hold; this slot's old content is excluded because it is being
  // replaced.
  for (int n = 0; n < kMemorySlotCount; ++n)
    if (n != memno) others += e.persist.slots[n].used;
  // Refused when no image could be built or the slots together would exceed slot_budget, before
  // any buffer grows.
  if (image.empty() || others + image.size() > e.persist.slot_budget) {
    Box(Sjis("メモリ不足です."));
    return -1;
  }
  // Buffers only grow; a smaller image reuses the larger buffer and sets used.
  if (slot.buffer.size() < needed) {
    const bool fresh = slot.buffer.empty();
    if (noisy)
      BoxF(fresh ? "メモリ %d 番を新たにメモリ確保します。" : "メモリ %d 番をメモリ再確保します。",
           memno);
    try {
      // A failed allocation leaves the slot's buffer and old content as they were.
      slot.buffer.resize(needed);
    } catch (const std::bad_alloc &) {
      Box(Sjis("メモリ不足です."));
      return -1;
    }
    if (noisy)
      BoxF(fresh ? "メモリ %d 番を新たにメモリ確保しました。"
                 : "メモリ %d 番をメモリ再確保しました。",
           memno);
  }
  // The estimate can differ from the built image, so the image is checked against the buffer
  // before copying.
  if (image.empty() || image.size() > slot.buffer.size()) {
    Box(Sjis("メモリ不足です."));
    return -1;
  }
  std::memcpy(slot.buffer.data(), image.data(), image.size());
  // used marks the image's end inside the possibly larger buffer; the read position starts again
  // at 0.
  slot.used = image.size();
  slot.read_position = 0;
  if (noisy) BoxF("MEMNO = %d\r\nmTotalSize = %d", memno, total);
  return 0;
}

namespace {

// -- loading ----------------------------------------------------------------------------------

int MemoryMessage(bool from_file, const RecordView &record, int dno) {
  // A file load shows the plain message; a slot load adds the DNO and the record's stored and
  // expanded sizes. The result is always -1.
  if (from_file)
    Box(Sjis("[Load]メモリ不足エラーです。"));
  else
    BoxF("[Load]メモリ不足エラーです。VAL_ID=%d :%u, %u", static_cast<std::int64_t>(dno),
         static_cast<std::int64_t>(record.stored_size),
         static_cast<std::int64_t>(record.data_size));
  return -1;
}

int RestoreSnapshot(Engine &e, const RecordView &record) {
  std::vector<SnapshotSlot> list;
  // ParseSnapshot is given slot_budget, so a snapshot that holds more than the slots may hold is
  // refused.
  if (!ParseSnapshot(record, &list, e.persist.slot_budget)) {
    Box("Load Error.");
    return -1;
  }
  // Every slot is expanded before any is replaced: a damaged snapshot changes nothing.
  std::vector<std::vector<std::uint8_t>> images(kMemorySlotCount);
  for (int n = 0; n < kMemorySlotCount; ++n) {
    // A slot that is empty in the snapshot keeps an empty image, so the loop below empties that
    // slot.
    if (list[n].used == 0) continue;
    if (!ExpandSnapshotSlot(e.resource.compressor, list[n], &images[n])) {
      Box("Uncompress Status Error 4.");
      return -1;
    }
  }
  for (int n = 0; n < kMemorySlotCount; ++n) {
    MemorySlot &slot = e.persist.slots[n];
    // used is taken before the move, while images[n] still holds the data.
    slot.used = images[n].size();
    slot.buffer = std::move(images[n]);
    slot.read_position = 0;
  }
  return 0;
}

// Layer records expand straight into the new layer's buffer; the layer is replaced only when
// the whole record has been read.
int LoadLayer(Engine &e, const RecordView &record, bool from_file, int dno, const LoadTarget &t) {
  LayerRecordReader reader(record);
  LayerFault fault = LayerFault::kNone;
  LayerData layer;
  // ReadHead fills layer from the record header and reports a size problem through fault.
  switch (reader.ReadHead(&fault, &layer)) {
  case ExpandFault::kNone:
    break;
  case ExpandFault::kDamaged:
    // A size its stored bytes cannot give is damage, not a shortage of memory.
    return ReportErrorPlain(err::kLayerDataDamaged, 1);
  case ExpandFault::kTooLarge:
    return MemoryMessage(from_file, record, dno);
  default:
    Box("Load Error.");
    return -1;
  }
  switch (fault) {
  case LayerFault::kNone:
    break;
  case LayerFault::kTooWide:
    AllocateLayerPixels(nullptr, layer.width, layer.height); // the size message and 100010
    return -1;
  default:
    return ReportErrorPlain(err::kLayerDataDamaged, 1);
  }
  // Every byte of the picture is written by the expansion; only the row after it is cleared.
  const std::size_t image_bytes = 4ull * layer.width * layer.height;
  const std::size_t bytes = LayerBufferBytes(layer.width, layer.height);
  auto *buffer = static_cast<std::uint8_t *>(std::malloc(bytes));
  if (!buffer) return ReportErrorPlainNoLocation(err::kFileReadMemory, 1);
  std::memset(buffer + image_bytes, 0, bytes - image_bytes);
  if (!reader.ReadPixels(buffer)) {
    std::free(buffer);
    Box("Load Error.");
    return -1;
  }
  Node *node = t.layer;
  Layer *l = nullptr;
  if (node->IsGroup()) {
    // A group keeps its members: only its picture is replaced.
    l = LayerOf(node);
  } else {
    // A plain layer is released and recreated at the same path with its old order key.
    const std::int64_t key = node->order_key;
    MarkLayerChanged(e, node);
    ReleaseLayerNode(e, node);
    node = CreateNode(e.layer_tree.root.get(), t.layer_path.c_str(), false, key);
    if (node) l = CreateLayerRecord(node);
  }
  // Until ReplaceLayerPixels receives it, the buffer is freed on each failure path.
  if (!l) {
    std::free(buffer);
    return -1;
  }
  ReplaceLayerPixels(l, buffer, layer.width, layer.height);
  MarkLayerChanged(e, node);
  // With a platform present, last_frame_time is set to the current time after the load.
  if (e.platform) e.frame.last_frame_time = e.platform->Now();
  return 0;
}

const char *DeclaringCommand(std::uint8_t type) {
  // Names the command that declares the target's type, for the type-mismatch message; other types
  // give an empty name.
  switch (type) {
  case 1:
    return CommandName(cmd::kInt);
  case 2:
    return CommandName(cmd::kFloat);
  case 3:
    return CommandName(cmd::kString);
  default:
    return "";
  }
}

int LoadVariable(Engine &e, int code, const RecordView &record,
                 const std::vector<std::uint8_t> &bytes, const LoadTarget &t) {
  // A layer record never loads into a variable, whatever its content.
  if (record.kind == kRecordLayer) return ReportErrorPlain(err::kLayerDataToVariable, 1);
  VariableData data;
  const VariableFault header = DecodeVariableHeader(bytes.data(), bytes.size(), &data);
  if (header == VariableFault::kRange) return ReportErrorPlain(err::kDataDamaged, 1);
  const std::uint8_t type = VariableType(e, t.variable);
  // The type is compared even when the data is too large, so a wrong type is reported first; a
  // damaged header skips the comparison.
  if (header != VariableFault::kDamaged && data.type != type)
    return ReportError(err::kSaveTypeMismatch, 1, CommandName(code), DeclaringCommand(type));
  if (header == VariableFault::kTooLarge) return ReportErrorPlain(err::kSaveTooLarge, 1);
  if (header != VariableFault::kNone) return ReportErrorPlain(err::kDataDamaged, 1);
  Variable *v = t.variable >= kFirstUserVariable ? FindVariable(e, t.variable) : nullptr;
  // A whole-variable load needs the saved dimensions to match exactly; an element or
  // system-variable target accepts only data without dimensions.
  if (t.whole && v) {
    if (data.dim_count != v->dim_count) return ReportErrorPlain(err::kSaveDimensions, 1);
    for (std::uint32_t d = 0; d < data.dim_count; ++d)
      if (data.dims[d] != static_cast<std::uint32_t>(v->dims[d]))
        return ReportErrorPlain(err::kSaveArraySize, 1);
  } else if (data.dim_count > 0) {
    return ReportErrorPlain(err::kSaveDimensions, 1);
  }
  // Only after these checks is the body decoded.
  if (DecodeVariableData(bytes.data(), bytes.size(), &data) != VariableFault::kNone)
    return ReportErrorPlain(err::kDataDamaged, 1);
  const std::int64_t start = t.whole ? 0 : t.element;
  if (!v) {
    // A system variable takes one value through the ordinary writes.
    if (type == 1) return WriteInt(e, t.variable, start, data.ints.at(0));
    if (type == 2) return WriteFloat(e, t.variable, start, data.floats.at(0));
    return WriteStringBytes(e, t.variable, start, data.strings.at(0).data(),
                            data.strings.at(0).size());
  }
  // A start element outside the variable loads nothing and is not an error.
  if (!v->ValidIndex(start)) return 0;
  // The values fill the variable from the target element on, and stop at its last element.
  const std::uint64_t n = std::min<std::uint64_t>(data.count, v->count - start);
  // For example, 5 saved values loaded into a 10-element variable from element 7 copy 3.
  if (type == 1) {
    std::copy_n(data.ints.begin(), n, v->ints.begin() + start);
  } else if (type == 2) {
    std::copy_n(data.floats.begin(), n, v->floats.begin() + start);
  } else {
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::string &s = data.strings[i];
      // Strings are written one at a time; a failure stops the load, leaving the earlier elements
      // already written.
      if (WriteStringBytes(e, t.variable, start + static_cast<std::int64_t>(i), s.data(),
                           s.size()) < 0)
        return -1;
    }
  }
  return 0;
}

} // namespace

int CompleteSaveName(int code, const std::string &name, std::string *out) {
  // The length and folder checks run on the converted name, before .sd is added.
  std::string lower = SwapSeparators(LowerSjis(name), '/', '\\');
  if (lower.size() > kMaxSaveNameBytes)
    return ReportError(err::kSaveNameTooLong, 1, CommandName(code), name);
  if (HasBackslash(lower)) return ReportError(err::kSaveNameFolder, 1, CommandName(code), name);
  // The .sd suffix is added unless the name already ends in it, compared without regard to case.
  if (!EndsWithNoCase(lower, ".sd")) lower += ".sd";
  *out = std::move(lower);
  return 0;
}

int LoadFromImage(Engine &e, const std::uint8_t *image, std::size_t size, bool from_file, int dno,
                  const LoadTarget &target) {
  SaveImage parsed;
  switch (ParseSaveImage(image, size, &parsed)) {
  case ImageFault::kNone:
    break;
  case ImageFault::kVersion:
    return ReportErrorPlain(err::kSaveVersion, 1);
  default:
    return ReportErrorPlain(err::kSaveFormat, 1);
  }
  RecordView record;
  // A record missing for dno is an error that names the DNO argument.
  if (!FindRecord(parsed, dno, &record))
    return ReportError(err::kSaveNoData, 1, CommandName(cmd::kLoad),
                       ArgumentName(cmd::kLoad, arg::load::kDno));
  // The snapshot record restores all slots, but only when it is read from a file.
  if (from_file && dno == kSnapshotDno) return RestoreSnapshot(e, record);
  // A layer record loaded into a layer target expands in LoadLayer; every other pairing expands
  // here first.
  if (target.layer && record.kind == kRecordLayer)
    return LoadLayer(e, record, from_file, dno, target);
  std::vector<std::uint8_t> data;
  switch (ExpandRecord(e.resource.compressor, record, &data)) {
  case ExpandFault::kNone:
    break;
  case ExpandFault::kPlugin:
    Box(from_file ? "Uncompress Status Error 1." : "Uncompress Status Error 2.");
    return -1;
  case ExpandFault::kZlib:
    Box("Load Error.");
    return -1;
  case ExpandFault::kDamaged:
    // More than its kind can hold: damage (or a variable larger than any), not memory.
    return ReportErrorPlain(
        record.kind == kRecordLayer ? err::kLayerDataDamaged : err::kSaveTooLarge, 1);
  case ExpandFault::kTooLarge:
    return MemoryMessage(from_file, record, dno);
  }
  // A variable record expands fully before it is refused for a layer, as it always was.
  if (target.layer) return ReportErrorPlain(err::kVariableDataToLayer, 1);
  if (target.has_variable) return LoadVariable(e, cmd::kLoad, record, data, target);
  // With neither a layer nor a variable target, the record is only checked by expanding it.
  return 0;
}

Step CmdSave() {
  using namespace arg::save;
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kSave) < 0) return Step::kError;
  LayerTarget layer;
  if (Given(kLayer)) {
    if (ResolveLayerArgs(e, kLayer, kLayerno, &layer) < 0) return Step::kError;
    if (!layer.node || !layer.layer)
      return Fail(ReportError(err::kMissingAlias, 1, CommandName(cmd::kSave), layer.name));
  }
  std::string file;
  if (Given(kFile) && CompleteSaveName(cmd::kSave, ArgText(kFile), &file) < 0) return Step::kError;
  const bool to_slot = Given(kMemno);
  const std::int64_t memno = ArgInt(kMemno, 0);
  // The snapshot number is tested before the range check, so it need not lie within 0 to
  // kMemorySlotCount - 1. It only builds the snapshot record: no DNO is captured and nothing is
  // written.
  if (to_slot && memno == kSnapshotMemNo) return StepOf(BuildSnapshot(e));
  if (to_slot && (memno < 0 || memno >= kMemorySlotCount))
    return Fail(RangeError(cmd::kSave, kMemno, memno, 0, kMemorySlotCount - 1));
  if (Given(kDno)) {
    const std::int64_t dno = ArgInt(kDno, 0);
    if (dno < 1 || dno > kMaxDno) return Fail(RangeError(cmd::kSave, kDno, dno, 1, kMaxDno));
    // A DNO already pending is refused, so SAVE with a DNO does not overwrite a record still
    // waiting.
    if (!e.persist.pending[dno].empty())
      return Fail(ReportError(err::kSavePending, 1, CommandName(cmd::kSave),
                              ArgumentName(cmd::kSave, kDno), dno));
    const int d = static_cast<int>(dno);
    // A layer takes precedence over a variable; with neither, nothing is captured.
    if (layer.layer) {
      if (CaptureLayer(e, d, *layer.layer) < 0) return Step::kError;
    } else if (const ArgumentValue *a = Arg(kVar)) {
      if (StorePending(e, d, kRecordVariable, CaptureVariable(e, *a)) < 0) return Step::kError;
    }
  }
  // Without a slot or file, the records stay pending for a later SAVE to write.
  if (!to_slot && !Given(kFile)) return Step::kNext;
  const int status =
      to_slot ? WritePendingToSlot(e, static_cast<int>(memno)) : WritePendingToFile(e, file);
  if (status < 0) return Step::kError;
  // Pending records, the snapshot included, are dropped only after a successful write; on failure
  // they stay.
  DiscardPending(e);
  return Step::kNext;
}

Step CmdLoad() {
  using namespace arg::load;
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kLoad) < 0) return Step::kError;
  LoadTarget target;
  if (Given(kLayer)) {
    LayerTarget layer;
    if (ResolveLayerArgs(e, kLayer, kLayerno, &layer) < 0) return Step::kError;
    if (!layer.node || !layer.layer)
      return Fail(ReportError(err::kMissingAlias, 1, CommandName(cmd::kLoad), layer.name));
    target.layer = layer.node;
    target.layer_path = layer.resolved;
  } else if (const ArgumentValue *a = Arg(kVar)) {
    target.has_variable = true;
    target.variable = a->var;
    target.element = a->elem;
    target.whole = a->is_ref == 1;
  }
  // dno stays 0 when not given and is passed on unchanged.
  const std::int64_t dno = ArgInt(kDno, 0);
  if (Given(kDno) && (dno < 1 || dno > kMaxDno))
    return Fail(RangeError(cmd::kLoad, kDno, dno, 1, kMaxDno));
  std::string name;
  if (Given(kFile) && CompleteSaveName(cmd::kLoad, ArgText(kFile), &name) < 0) return Step::kError;
  // A slot, when given, is read instead of the file, as SAVE writes to it instead.
  if (Given(kMemno)) {
    const std::int64_t memno = ArgInt(kMemno, 0);
    if (memno < 0 || memno >= kMemorySlotCount)
      return Fail(RangeError(cmd::kLoad, kMemno, memno, 0, kMemorySlotCount - 1));
    // Only the used bytes are parsed, not the buffer's spare capacity.
    const MemorySlot &slot = e.persist.slots[memno];
    return StepOf(
        LoadFromImage(e, slot.buffer.data(), slot.used, false, static_cast<int>(dno), target));
  }
  if (Given(kFile)) {
    const std::string full = SaveName(e, name);
    // Names starting with '/' resolve from the root; all others resolve from the game folder.
    const std::string base = !full.empty() && full[0] == '/' ? "/" : e.core.game_folder;
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(ResolveGamePath(base, full), &bytes))
      return Fail(ReportError(err::kSaveOpen, 1, CommandName(cmd::kLoad),
                              ArgumentName(cmd::kLoad, kFile), name));
    return StepOf(
        LoadFromImage(e, bytes.data(), bytes.size(), true, static_cast<int>(dno), target));
  }
  // With neither a slot nor a file, LOAD does nothing.
  return Step::kNext;
}

Step CmdSaveClear() {
  if (EvaluateArguments(cmd::kSaveClear) < 0) return Step::kError;
  // Drops every pending record, the snapshot included, without writing anything.
  DiscardPending(Eng());
  return Step::kNext;
}

} // namespace zn

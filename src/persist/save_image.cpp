/*
 * Encodes and decodes the ZNSD save image and the records inside it. An image is a header (magic,
 * version, record count, then a table of record offsets indexed by DNO) followed by records, each
 * a 4-byte DNO plus a pending record: kind, format, stored size, data size and the stored bytes.
 * ParseSaveImage validates an image once, so FindRecord and MergeSaveImage can index it without
 * rechecking bounds; BuildSaveImage and MergeSaveImage turn pending records (a vector indexed by
 * DNO, empty meaning none) into a new image. Record data is variable data, layer data (the layer
 * record plus 4 bytes per pixel), or the snapshot of the memory slots with each slot compressed on
 * its own. Decoders bound every size by what the stored bytes could inflate to before allocating.
 */
#include "persist/save_image.h"

#include "persist/compression.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <zlib.h>

namespace zn {
namespace {

// The layer record is copied as an opaque block; only the width and height words at these offsets
// inside it are read back.
constexpr std::size_t kLayerRecordSize = 1680;
constexpr std::size_t kLayerWidthAt = 136, kLayerHeightAt = 140;
// deflate never expands more than about 1032 to 1; anything beyond is not zlib data.
constexpr std::uint64_t kZlibMaxRatio = 1032;
// Largest decoded layer data: the two size words, the layer record and 4 bytes per pixel of the
// largest accepted layer.
constexpr std::uint64_t kMaxLayerData =
    8 + kLayerRecordSize + 4ull * kMaxSaveLayerSide * kMaxSaveLayerSide;
// Largest decoded variable data: type, dimension count, up to 8 dimensions, the value byte count,
// then the values.
constexpr std::uint64_t kMaxVariableData = 4 + 4 + 4 * 8 + 4 + kMaxValueBytes;

// Little-endian, so bytes 01 02 00 00 read as 513.
std::uint32_t Get32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put32(std::uint8_t *p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
void Append32(std::vector<std::uint8_t> *out, std::uint32_t v) {
  std::uint8_t b[4];
  Put32(b, v);
  out->insert(out->end(), b, b + 4);
}

// A DNO past the end of the vector or with an empty entry has no pending record; a negative DNO
// becomes a huge size_t and is rejected by the same test.
bool Pending(const PendingRecords &pending, int dno) {
  return static_cast<std::size_t>(dno) < pending.size() && !pending[dno].empty();
}

// Appends `dno`'s pending record at the end of `out` and enters it in the table.
bool AppendRecord(std::vector<std::uint8_t> *out, int dno, const std::vector<std::uint8_t> &rec) {
  // Offsets are stored in 32 bits, so an image that would grow past UINT32_MAX is refused and the
  // caller returns an empty image. The record count is left to the caller.
  if (out->size() + 4 + rec.size() > UINT32_MAX) return false;
  Put32(out->data() + 12 + 4 * dno, static_cast<std::uint32_t>(out->size()));
  Append32(out, static_cast<std::uint32_t>(dno));
  out->insert(out->end(), rec.begin(), rec.end());
  return true;
}

// Table slot 0 holds the table size rather than an offset; the count and every offset start at
// zero, which is how an absent record reads.
std::vector<std::uint8_t> FreshHeader() {
  std::vector<std::uint8_t> out(kSaveImageHeaderBytes, 0);
  std::memcpy(out.data(), "ZNSD", 4);
  Put32(out.data() + 4, kSaveVersion);
  Put32(out.data() + 12, kSaveTableSize);
  return out;
}

} // namespace

// -- image ------------------------------------------------------------------------------------

ImageFault ParseSaveImage(const std::uint8_t *data, std::size_t size, SaveImage *out) {
  *out = SaveImage{};
  // Magic and version get their own faults, checked before the header length, so a short foreign
  // file reports as wrong magic rather than damage.
  if (size < 8 || std::memcmp(data, "ZNSD", 4) != 0) return ImageFault::kMagic;
  if (Get32(data + 4) != kSaveVersion) return ImageFault::kVersion;
  if (size < kSaveImageHeaderBytes || size > UINT32_MAX || Get32(data + 12) != kSaveTableSize)
    return ImageFault::kDamaged;
  out->data = data;
  out->size = size;
  out->count = Get32(data + 8);
  std::uint32_t entries = 0;
  // Table entry 0 is the size word checked above, so only DNOs 1..kMaxDno are offsets; a zero
  // entry means that DNO is absent.
  for (int n = 1; n <= kMaxDno; ++n) {
    out->table[n] = Get32(data + 12 + 4 * n);
    if (out->table[n]) ++entries;
  }
  // Walk the records: each must lie inside the image and be the one its table entry names,
  // so the table and the walk agree record for record.
  std::uint64_t pos = kSaveImageHeaderBytes;
  std::uint32_t walked = 0;
  while (pos < size) {
    if (pos + kRecordHeaderBytes > size) return ImageFault::kDamaged;
    const std::uint32_t dno = Get32(data + pos);
    // The record's stored size sits 8 bytes in: 4 for the DNO, then 4 into the pending record
    // header.
    const std::uint64_t end = pos + kRecordHeaderBytes + Get32(data + pos + 8);
    if (end > size) return ImageFault::kDamaged;
    if (dno < 1 || dno > static_cast<std::uint32_t>(kMaxDno)) {
      out->bad_dno = dno;
      return ImageFault::kBadDno;
    }
    // A second record with the same DNO fails here, because the table can point at only one of
    // them.
    if (out->table[dno] != pos) return ImageFault::kDamaged;
    ++walked;
    pos = end;
  }
  // With every walked record matching its own table entry, equal counts mean no table entry points
  // anywhere else and the header count is true.
  if (walked != entries || walked != out->count) return ImageFault::kDamaged;
  return ImageFault::kNone;
}

// Records go out in DNO order, skipping DNOs without a pending record; an empty result means the
// image would pass 32-bit offsets.
std::vector<std::uint8_t> BuildSaveImage(const PendingRecords &pending, int last_dno) {
  std::vector<std::uint8_t> out = FreshHeader();
  std::uint32_t count = 0;
  for (int dno = 1; dno <= last_dno && dno <= kMaxDno; ++dno) {
    if (!Pending(pending, dno)) continue;
    if (!AppendRecord(&out, dno, pending[dno])) return {};
    ++count;
  }
  Put32(out.data() + 8, count);
  return out;
}

// Expects `old` to have passed ParseSaveImage, since the walk below trusts its record lengths and
// DNOs. Replacing a stored record keeps the count; each new DNO adds one.
std::vector<std::uint8_t> MergeSaveImage(const SaveImage &old, const PendingRecords &pending) {
  bool any_stored = false;
  for (int dno = 1; dno <= kMaxDno; ++dno)
    any_stored = any_stored || (Pending(pending, dno) && old.table[dno] != 0);
  std::vector<std::uint8_t> out;
  bool written[kMaxDno + 1] = {};
  std::uint32_t count = old.count;
  // When no pending record replaces a stored one, the old bytes stay as they are and the new
  // records are appended after them, so the old offsets remain valid.
  if (!any_stored) {
    out.assign(old.data, old.data + old.size);
  } else {
    // Rebuild: the old records in file order, pending ones in place of their stored copy.
    out.assign(old.data, old.data + 16);
    out.resize(kSaveImageHeaderBytes, 0);
    std::size_t pos = kSaveImageHeaderBytes;
    while (pos < old.size) {
      const std::uint32_t dno = Get32(old.data + pos);
      const std::size_t length = kRecordHeaderBytes + Get32(old.data + pos + 8);
      if (Pending(pending, static_cast<int>(dno))) {
        if (!AppendRecord(&out, static_cast<int>(dno), pending[dno])) return {};
        // Marked so the loop below does not append this DNO a second time.
        written[dno] = true;
      } else {
        Put32(out.data() + 12 + 4 * dno, static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), old.data + pos, old.data + pos + length);
      }
      pos += length;
    }
  }
  for (int dno = 1; dno <= kMaxDno; ++dno) {
    if (!Pending(pending, dno) || written[dno]) continue;
    if (!AppendRecord(&out, dno, pending[dno])) return {};
    ++count;
  }
  Put32(out.data() + 8, count);
  return out;
}

// -- records ----------------------------------------------------------------------------------

bool FindRecord(const SaveImage &image, int dno, RecordView *out) {
  // Offset 0 lies inside the header, so a zero table entry can never be a real record.
  if (dno < 1 || dno > kMaxDno || image.table[dno] == 0) return false;
  const std::uint8_t *p = image.data + image.table[dno];
  out->kind = p[4];
  out->stored_size = Get32(p + 8);
  out->data_size = Get32(p + 12);
  out->stored = p + kRecordHeaderBytes;
  return true;
}

// Builds the record layout without the leading DNO: kind at byte 0, format 1 at byte 1, stored
// size at 4 and data size at 8, then the stored bytes.
std::vector<std::uint8_t> MakePendingRecord(std::uint8_t kind, std::uint32_t data_size,
                                            const std::uint8_t *stored, std::size_t stored_size) {
  std::vector<std::uint8_t> rec(kPendingHeaderBytes + stored_size, 0);
  rec[0] = kind;
  rec[1] = 1; // format
  Put32(rec.data() + 4, static_cast<std::uint32_t>(stored_size));
  Put32(rec.data() + 8, data_size);
  if (stored_size) std::memcpy(rec.data() + kPendingHeaderBytes, stored, stored_size);
  return rec;
}

// Returns Compress's status, or -101 when the data could not be described by a 32-bit data size.
int CompressRecordData(const CompressorPlugin &plugin, std::uint8_t kind, const std::uint8_t *data,
                       std::size_t size, std::vector<std::uint8_t> *out) {
  const CompressKind how =
      kind == kRecordLayer ? CompressKind::kSaveLayerImage : CompressKind::kSaveVariables;
  if (size > UINT32_MAX) return -101;
  return Compress(plugin, how, data, size, out);
}

ExpandFault ExpandRecord(const CompressorPlugin &plugin, const RecordView &record,
                         std::vector<std::uint8_t> *out) {
  const bool layer = record.kind == kRecordLayer;
  // For example, a layer record with 100 stored bytes may declare at most min(kMaxLayerData,
  // 103264) data bytes; variables only use the fixed cap. This rejects inflated sizes before the
  // allocation below.
  const std::uint64_t limit =
      layer ? std::min(kMaxLayerData, record.stored_size * kZlibMaxRatio + 64) : kMaxVariableData;
  if (record.data_size > limit) return ExpandFault::kDamaged;
  try {
    out->assign(record.data_size, 0);
  } catch (const std::bad_alloc &) {
    return ExpandFault::kTooLarge;
  }
  const CompressKind how = layer ? CompressKind::kSaveLayerImage : CompressKind::kSaveVariables;
  if (Expand(plugin, how, record.stored, record.stored_size, out->data(), out->size()) != 0)
    return UsesPlugin(how) ? ExpandFault::kPlugin : ExpandFault::kZlib;
  return ExpandFault::kNone;
}

// -- variable data ----------------------------------------------------------------------------

std::vector<std::uint8_t> EncodeVariableData(std::uint32_t type, std::uint32_t dim_count,
                                             const std::int32_t *dims, std::size_t count,
                                             const std::int64_t *ints, const double *floats,
                                             const std::string *strings) {
  std::uint64_t value_bytes = 0;
  // Type 3 holds strings, each a 4-byte length and its bytes, so "ab" and "" give 4+2+4+0 = 10
  // value bytes; the other types take 8 bytes per value, type 1 from `ints` and the rest from
  // `floats`.
  if (type == 3) {
    for (std::size_t i = 0; i < count; ++i)
      value_bytes += 4 + strings[i].size();
  } else {
    value_bytes = 8ull * count;
  }
  std::vector<std::uint8_t> out;
  out.reserve(12 + 4 * dim_count + value_bytes);
  Append32(&out, type);
  Append32(&out, dim_count);
  for (std::uint32_t d = 0; d < dim_count; ++d)
    Append32(&out, static_cast<std::uint32_t>(dims[d]));
  Append32(&out, static_cast<std::uint32_t>(value_bytes));
  const std::size_t at = out.size();
  if (type == 3) {
    for (std::size_t i = 0; i < count; ++i) {
      Append32(&out, static_cast<std::uint32_t>(strings[i].size()));
      out.insert(out.end(), strings[i].begin(), strings[i].end());
    }
  } else {
    out.resize(at + 8 * count);
    if (count)
      std::memcpy(out.data() + at, type == 1 ? static_cast<const void *>(ints) : floats, 8 * count);
  }
  return out;
}

// A variable with no dimensions has one element. For dims 3 and 4 the count is 12, and the header
// is 8 + 4*2 + 4 = 20 bytes.
VariableFault DecodeVariableHeader(const std::uint8_t *data, std::size_t size, VariableData *out) {
  *out = VariableData{};
  if (size < 8) return VariableFault::kDamaged;
  out->type = Get32(data);
  out->dim_count = Get32(data + 4);
  if (out->type < 1 || out->type > 3 || out->dim_count > 8) return VariableFault::kRange;
  const std::size_t header = 8 + 4 * out->dim_count + 4;
  if (size < header) return VariableFault::kDamaged;
  out->count = 1;
  for (std::uint32_t d = 0; d < out->dim_count; ++d) {
    out->dims[d] = Get32(data + 8 + 4 * d);
    // Capped so the product cannot overflow; more elements than the bytes hold is damage.
    out->count = std::min<std::uint64_t>(out->count * out->dims[d], std::uint64_t{1} << 40);
  }
  out->value_bytes = Get32(data + header - 4);
  if (out->value_bytes > kMaxValueBytes) return VariableFault::kTooLarge;
  // The values must fill the rest exactly; trailing or missing bytes are damage.
  if (size - header != out->value_bytes) return VariableFault::kDamaged;
  return VariableFault::kNone;
}

VariableFault DecodeVariableData(const std::uint8_t *data, std::size_t size, VariableData *out) {
  VariableFault fault = DecodeVariableHeader(data, size, out);
  if (fault != VariableFault::kNone) return fault;
  const std::uint8_t *p = data + (size - out->value_bytes);
  const std::uint32_t bytes = out->value_bytes;
  if (out->type != 3) {
    // Numeric values are read straight from the bytes, so the element count must match 8 bytes
    // each.
    if (out->count * 8 != bytes) return VariableFault::kDamaged;
    if (out->type == 1) {
      out->ints.resize(out->count);
      if (bytes) std::memcpy(out->ints.data(), p, bytes);
    } else {
      out->floats.resize(out->count);
      if (bytes) std::memcpy(out->floats.data(), p, bytes);
    }
    return VariableFault::kNone;
  }
  // Each string needs at least its 4-byte length, so this bounds the reserve below before any
  // string is read: dims {2} with 10 bytes passes because 2 <= 10/4.
  if (out->count > bytes / 4) return VariableFault::kDamaged;
  out->strings.reserve(out->count);
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < out->count; ++i) {
    if (bytes - at < 4) return VariableFault::kDamaged;
    const std::uint32_t length = Get32(p + at);
    at += 4;
    if (length > bytes - at) return VariableFault::kDamaged;
    out->strings.emplace_back(reinterpret_cast<const char *>(p + at), length);
    at += length;
  }
  // Unused bytes after the last string are damage.
  return at == bytes ? VariableFault::kNone : VariableFault::kDamaged;
}

// -- layer data -------------------------------------------------------------------------------

std::vector<std::uint8_t> EncodeLayerData(const std::uint8_t *layer_record,
                                          const std::uint8_t *pixels, int width, int height) {
  // Layout: layer record size, pixel byte count, the layer record, then 4 bytes per pixel.
  const std::size_t count = 4ull * width * height;
  std::vector<std::uint8_t> out(8 + kLayerRecordSize + count);
  Put32(out.data(), kLayerRecordSize);
  Put32(out.data() + 4, static_cast<std::uint32_t>(count));
  std::memcpy(out.data() + 8, layer_record, kLayerRecordSize);
  if (count) std::memcpy(out.data() + 8 + kLayerRecordSize, pixels, count);
  return out;
}

// Produces the same bytes as EncodeLayerData fed through deflate, without building the
// uncompressed copy, and returns a complete pending record. Returns 0 or a zlib status; a stream
// that did not finish becomes Z_BUF_ERROR.
int CompressLayerRecord(const std::uint8_t *layer_record, const std::uint8_t *pixels, int width,
                        int height, std::vector<std::uint8_t> *out) {
  out->clear();
  const std::uint64_t count = 4ull * width * height;
  const std::uint64_t total = 8 + kLayerRecordSize + count;
  // The 32-bit limit also keeps `count` within the uInt that avail_in takes below.
  if (width < 0 || height < 0 || total > UINT32_MAX) return Z_BUF_ERROR;
  std::uint8_t head[8 + kLayerRecordSize];
  Put32(head, kLayerRecordSize);
  Put32(head + 4, static_cast<std::uint32_t>(count));
  std::memcpy(head + 8, layer_record, kLayerRecordSize);
  z_stream z{};
  int status = deflateInit(&z, ZlibLevel(CompressKind::kSaveLayerImage));
  if (status != Z_OK) return status;
  // The stored bytes go right behind the record header; the buffer is not cleared first.
  const std::size_t bound = deflateBound(&z, static_cast<uLong>(total));
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                             std::uint8_t[kPendingHeaderBytes + bound]);
  if (!buffer) {
    deflateEnd(&z);
    return Z_MEM_ERROR;
  }
  z.next_out = buffer.get() + kPendingHeaderBytes;
  z.avail_out = static_cast<uInt>(bound);
  z.next_in = head;
  z.avail_in = sizeof head;
  // The 1688 head bytes are fed first and the pixels second, so deflate sees them as one stream in
  // the EncodeLayerData order.
  status = deflate(&z, Z_NO_FLUSH);
  if (status == Z_OK) {
    z.next_in = const_cast<std::uint8_t *>(pixels);
    z.avail_in = static_cast<uInt>(count);
    status = deflate(&z, Z_FINISH);
  }
  const std::size_t stored = z.total_out;
  deflateEnd(&z);
  if (status != Z_STREAM_END) return status == Z_OK ? Z_BUF_ERROR : status;
  std::uint8_t *rec = buffer.get();
  std::memset(rec, 0, kPendingHeaderBytes);
  rec[0] = kRecordLayer;
  rec[1] = 1; // format
  Put32(rec + 4, static_cast<std::uint32_t>(stored));
  Put32(rec + 8, static_cast<std::uint32_t>(total));
  out->assign(rec, rec + kPendingHeaderBytes + stored);
  return 0;
}

LayerFault DecodeLayerData(const std::uint8_t *data, std::size_t size, LayerData *out) {
  *out = LayerData{};
  // A record whose first word is not the layer record size is reported as having no layer header,
  // separately from damage.
  if (size < 8 || Get32(data) != kLayerRecordSize) return LayerFault::kNoHeader;
  if (size < 8 + kLayerRecordSize) return LayerFault::kDamaged;
  const std::uint32_t count = Get32(data + 4);
  out->width = static_cast<std::int32_t>(Get32(data + 8 + kLayerWidthAt));
  out->height = static_cast<std::int32_t>(Get32(data + 8 + kLayerHeightAt));
  // Too-wide is checked before the other size checks, so an oversized width gets its own fault.
  if (out->width > kMaxSaveLayerSide) return LayerFault::kTooWide;
  if (out->width < 1 || out->height < 1 || out->height > kMaxSaveLayerSide)
    return LayerFault::kDamaged;
  const std::uint64_t expected = 4ull * out->width * out->height;
  // For a 2 by 3 layer the pixel count must be 24 and the data exactly 8 + 1680 + 24 = 1712 bytes.
  if (count != expected || size != 8 + kLayerRecordSize + expected) return LayerFault::kDamaged;
  out->pixels = data + 8 + kLayerRecordSize;
  return LayerFault::kNone;
}

// Holds a zlib stream across ReadHead and ReadPixels; ReadHead must come first, and ReadPixels
// only after it reports no fault.
LayerRecordReader::LayerRecordReader(const RecordView &record)
    : record_(record), stream_(new z_stream{}) {}

LayerRecordReader::~LayerRecordReader() {
  auto *z = static_cast<z_stream *>(stream_);
  // The state is set only once inflateInit has succeeded, so a reader whose ReadHead never ran or
  // failed early is freed without inflateEnd.
  if (z->state) inflateEnd(z);
  delete z;
}

// Returns the stream fault; `fault` is set only when the head could be read, and then tells
// whether its contents are usable.
ExpandFault LayerRecordReader::ReadHead(LayerFault *fault, LayerData *out) {
  *out = LayerData{};
  const std::uint64_t limit = std::min(kMaxLayerData, record_.stored_size * kZlibMaxRatio + 64);
  if (record_.data_size > limit) return ExpandFault::kDamaged;
  auto *z = static_cast<z_stream *>(stream_);
  // A failed inflateInit is reported as too large, the same fault ExpandRecord gives for a failed
  // allocation.
  if (inflateInit(z) != Z_OK) return ExpandFault::kTooLarge;
  std::uint8_t head[8 + kLayerRecordSize];
  // Only the head is inflated here, so the size can be checked before the caller allocates pixel
  // storage.
  const std::size_t want = std::min<std::size_t>(sizeof head, record_.data_size);
  z->next_in = const_cast<std::uint8_t *>(record_.stored);
  z->avail_in = record_.stored_size;
  z->next_out = head;
  z->avail_out = static_cast<uInt>(want);
  const int status = inflate(z, Z_SYNC_FLUSH);
  // The stream may end at this point only when the data is nothing but a head, which the checks
  // below then report as damaged.
  if (z->total_out != want || (status != Z_OK && status != Z_STREAM_END) ||
      (status == Z_STREAM_END && want != record_.data_size))
    return ExpandFault::kZlib;
  // The header decides by itself; the sizes must agree with the record's data size.
  *fault = LayerFault::kNone;
  if (want < 8 || Get32(head) != kLayerRecordSize)
    *fault = LayerFault::kNoHeader;
  else if (want < sizeof head)
    *fault = LayerFault::kDamaged;
  if (*fault != LayerFault::kNone) return ExpandFault::kNone;
  out->width = static_cast<std::int32_t>(Get32(head + 8 + kLayerWidthAt));
  out->height = static_cast<std::int32_t>(Get32(head + 8 + kLayerHeightAt));
  // Saved for ReadPixels, which inflates exactly this many bytes.
  count_ = 4ull * static_cast<std::uint32_t>(out->width) * static_cast<std::uint32_t>(out->height);
  if (out->width > kMaxSaveLayerSide)
    *fault = LayerFault::kTooWide;
  else if (out->width < 1 || out->height < 1 || out->height > kMaxSaveLayerSide ||
           Get32(head + 4) != count_ || record_.data_size != sizeof head + count_)
    *fault = LayerFault::kDamaged;
  return ExpandFault::kNone;
}

bool LayerRecordReader::ReadPixels(std::uint8_t *pixels) {
  auto *z = static_cast<z_stream *>(stream_);
  z->next_out = pixels;
  z->avail_out = static_cast<uInt>(count_);
  const int status = inflate(z, Z_FINISH);
  // All three must hold: the stream ended, the pixel buffer was filled, and the total equals the
  // declared data size, so neither short nor extra data passes.
  return status == Z_STREAM_END && z->avail_out == 0 && z->total_out == record_.data_size;
}

// -- snapshot of the memory slots -------------------------------------------------------------

int BuildSnapshotRecord(const CompressorPlugin &plugin,
                        const std::vector<std::pair<const std::uint8_t *, std::size_t>> &slots,
                        std::vector<std::uint8_t> *out) {
  // A variable-kind record whose stored bytes are not compressed as a whole: each slot is a used
  // size, a packed size and its packed bytes, and empty or missing slots are two zero words.
  out->assign(kPendingHeaderBytes, 0);
  (*out)[0] = kRecordVariable;
  (*out)[1] = 1;
  std::uint64_t data_size = 0;
  std::vector<std::uint8_t> packed;
  for (int n = 0; n < kMemorySlotCount; ++n) {
    const std::size_t used = static_cast<std::size_t>(n) < slots.size() ? slots[n].second : 0;
    // The data size counts each slot's unpacked size plus its 8-byte entry; two slots of 0 and 100
    // bytes give 8 + 108 = 116.
    data_size += used + 8;
    if (used == 0) {
      Append32(out, 0);
      Append32(out, 0);
      continue;
    }
    const int status = Compress(plugin, CompressKind::kMemorySlot, slots[n].first, used, &packed);
    // On failure `out` is emptied, and the compressor's status or -101 is returned.
    if (status != 0 || used > UINT32_MAX) {
      out->clear();
      return status != 0 ? status : -101;
    }
    Append32(out, static_cast<std::uint32_t>(used));
    Append32(out, static_cast<std::uint32_t>(packed.size()));
    out->insert(out->end(), packed.begin(), packed.end());
  }
  const std::size_t stored = out->size() - kPendingHeaderBytes;
  if (stored > UINT32_MAX || data_size > UINT32_MAX) {
    out->clear();
    return -101;
  }
  Put32(out->data() + 4, static_cast<std::uint32_t>(stored));
  Put32(out->data() + 8, static_cast<std::uint32_t>(data_size));
  return 0;
}

// `out` gets kMemorySlotCount entries pointing into the record's bytes; `limit` caps the slots'
// total unpacked size.
bool ParseSnapshot(const RecordView &record, std::vector<SnapshotSlot> *out, std::uint64_t limit) {
  out->assign(kMemorySlotCount, SnapshotSlot{});
  const std::uint8_t *p = record.stored;
  const std::size_t size = record.stored_size;
  std::size_t at = 0;
  std::uint64_t total = 0;
  for (SnapshotSlot &slot : *out) {
    // `at` never passes `size`, since each packed length is checked against what remains, so this
    // subtraction cannot wrap.
    if (size - at < 8) return false;
    slot.used = Get32(p + at);
    slot.packed_size = Get32(p + at + 4);
    at += 8;
    if (slot.used == 0) continue;
    if (slot.packed_size > size - at) return false;
    // Each slot must be one its packed bytes can give, and all of them what the slots can hold.
    total += slot.used;
    if (slot.used > std::uint64_t{slot.packed_size} * kZlibMaxRatio + 64 || total > limit)
      return false;
    slot.packed = p + at;
    at += slot.packed_size;
  }
  // Bytes after the last slot make the snapshot invalid.
  return at == size;
}

bool ExpandSnapshotSlot(const CompressorPlugin &plugin, const SnapshotSlot &slot,
                        std::vector<std::uint8_t> *out) {
  // Rechecks the ratio bound so a slot not taken from ParseSnapshot cannot force an oversized
  // allocation.
  if (slot.used > std::uint64_t{slot.packed_size} * kZlibMaxRatio + 64) return false;
  try {
    out->assign(slot.used, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return Expand(plugin, CompressKind::kMemorySlot, slot.packed, slot.packed_size, out->data(),
                out->size()) == 0;
}

} // namespace zn

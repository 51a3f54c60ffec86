// The ZNSD save image: the container of save records, the same bytes in a save file and in a
// memory slot, and the data inside its records (variables, layer images, the snapshot of the
// memory slots). Building and checking only: no engine state, so tests and the fuzz target
// drive it directly. Every position, size and count read from an image is checked against the
// image before it is used; nothing allocates more than the image can hold.
//
// Sections: image | records | variable data | layer data | snapshot.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zn {

struct CompressorPlugin;

constexpr std::uint32_t kSaveVersion = 480;
constexpr std::uint32_t kSaveTableSize = 1024;
constexpr std::size_t kSaveImageHeaderBytes = 4112; // magic, version, count, size, table
constexpr int kMaxDno = 1024;
constexpr int kSnapshotDno = 1024;
constexpr int kMemorySlotCount = 500;
constexpr std::int64_t kSnapshotMemNo = 99999;
constexpr std::uint8_t kRecordVariable = 0; // also the snapshot
constexpr std::uint8_t kRecordLayer = 1;
constexpr std::uint32_t kMaxValueBytes = 40000000;
constexpr int kMaxSaveLayerSide = 8192;
// What the 500 memory slots may hold together. A snapshot restores every slot at once, so a
// few megabytes of a save file could otherwise ask for gigabytes; a slot write that would pass
// this is refused as memory running short, so every snapshot the engine writes loads again.
constexpr std::uint64_t kMaxMemorySlotBytes = std::uint64_t{1} << 30;

// Pending records by DNO (index 0 unused); an empty buffer is no record. A pending record is
// the record header without its DNO word (kind, format, reserved, stored size, data size)
// followed by the stored bytes.
using PendingRecords = std::vector<std::vector<std::uint8_t>>;
constexpr std::size_t kPendingHeaderBytes = 12;
constexpr std::size_t kRecordHeaderBytes = 16; // with the DNO word

// -- image ------------------------------------------------------------------------------------

enum class ImageFault {
  kNone,
  kMagic,   // not "ZNSD" (also too short for a header)
  kVersion, // not 480
  kDamaged, // a table position, stored size, count or the record walk does not fit the image
  kBadDno,  // the record walk met a DNO outside 1..1024
};

// A checked image: the table and the walk agree, every record lies inside the image.
struct SaveImage {
  const std::uint8_t *data = nullptr;
  std::size_t size = 0;
  std::uint32_t count = 0;
  std::uint32_t table[kMaxDno + 1] = {}; // position of the DNO word, 0 = none
  std::uint32_t bad_dno = 0;             // with kBadDno
};

ImageFault ParseSaveImage(const std::uint8_t *data, std::size_t size, SaveImage *out);

// A new image holding the pending records of DNO 1..`last_dno` in DNO order.
std::vector<std::uint8_t> BuildSaveImage(const PendingRecords &pending, int last_dno);
// The image after writing the pending records into a checked `old` one: appended when none of
// their DNOs is stored yet, else rebuilt with stored ones replaced in place and the others
// appended.
std::vector<std::uint8_t> MergeSaveImage(const SaveImage &old, const PendingRecords &pending);

// -- records ----------------------------------------------------------------------------------

struct RecordView {
  std::uint8_t kind = 0;
  std::uint32_t stored_size = 0;
  std::uint32_t data_size = 0;
  const std::uint8_t *stored = nullptr;
};

// The record of `dno` in a checked image; false when the table has none.
bool FindRecord(const SaveImage &image, int dno, RecordView *out);
// A pending record around `stored` bytes.
std::vector<std::uint8_t> MakePendingRecord(std::uint8_t kind, std::uint32_t data_size,
                                            const std::uint8_t *stored, std::size_t stored_size);

enum class ExpandFault {
  kNone,
  kPlugin,   // the compressor plug-in failed
  kZlib,     // zlib failed
  kDamaged,  // the data size is more than the stored bytes can give or the kind can hold
  kTooLarge, // memory is short
};
// Compresses record data with the method of its kind (the plug-in for variables, zlib 9 for
// layers); a non-zero status of the compressor is returned and `out` is then empty.
int CompressRecordData(const CompressorPlugin &plugin, std::uint8_t kind, const std::uint8_t *data,
                       std::size_t size, std::vector<std::uint8_t> *out);
// Expands a record's stored bytes into exactly its data size.
ExpandFault ExpandRecord(const CompressorPlugin &plugin, const RecordView &record,
                         std::vector<std::uint8_t> *out);

// -- variable data ----------------------------------------------------------------------------

// Values of a variable record. One element and a whole variable without dimensions have the
// same bytes (dimension count 0, one value).
struct VariableData {
  std::uint32_t type = 0; // 1 integer, 2 floating, 3 string
  std::uint32_t dim_count = 0;
  std::uint32_t dims[8] = {};
  std::uint32_t value_bytes = 0; // L: the byte count of the values
  std::uint64_t count = 0;       // elements the dimensions give (1 without dimensions)
  std::vector<std::int64_t> ints;
  std::vector<double> floats;
  std::vector<std::string> strings;
};

// Data of a variable record from `count` values of `type` (only the matching array is read).
std::vector<std::uint8_t> EncodeVariableData(std::uint32_t type, std::uint32_t dim_count,
                                             const std::int32_t *dims, std::size_t count,
                                             const std::int64_t *ints, const double *floats,
                                             const std::string *strings);

enum class VariableFault {
  kNone,
  kRange,    // type outside 1..3 or dimension count outside 0..8
  kTooLarge, // value byte count above 40000000
  kDamaged,  // the values do not fill the stated byte count, or it does not fill the data
};
// Reads the header only (type and dimensions), for the checks that come before the values.
VariableFault DecodeVariableHeader(const std::uint8_t *data, std::size_t size, VariableData *out);
VariableFault DecodeVariableData(const std::uint8_t *data, std::size_t size, VariableData *out);

// -- layer data -------------------------------------------------------------------------------

std::vector<std::uint8_t> EncodeLayerData(const std::uint8_t *layer_record,
                                          const std::uint8_t *pixels, int width, int height);

// The pending record of a layer, compressed straight from its record and pixels (the same data
// as EncodeLayerData gives, without building it first: a 1080p picture is 8 MB). 0, or the
// non-zero zlib status with `out` empty.
int CompressLayerRecord(const std::uint8_t *layer_record, const std::uint8_t *pixels, int width,
                        int height, std::vector<std::uint8_t> *out);

enum class LayerFault {
  kNone,
  kNoHeader, // the data does not start with the 1680-byte record's size
  kTooWide,  // width above 8192
  kDamaged,  // sizes that disagree with each other or with the data
};
struct LayerData {
  std::int32_t width = 0, height = 0;
  const std::uint8_t *pixels = nullptr; // width * 4 * height bytes inside the data
};
LayerFault DecodeLayerData(const std::uint8_t *data, std::size_t size, LayerData *out);

// Expands a layer record in two steps so that the pixels go straight into the layer's buffer:
// first the data's header (checked as DecodeLayerData does, against the record's data size),
// then the pixels. Any stream error is kZlib; the record must be a layer record.
class LayerRecordReader {
public:
  explicit LayerRecordReader(const RecordView &record);
  ~LayerRecordReader();
  LayerRecordReader(const LayerRecordReader &) = delete;
  LayerRecordReader &operator=(const LayerRecordReader &) = delete;
  // kTooLarge for a data size the stored bytes cannot give, kZlib for a damaged stream; else
  // `fault` tells what the header says (kNone: `out` has the size, not yet the pixels).
  ExpandFault ReadHead(LayerFault *fault, LayerData *out);
  // Expands exactly width * 4 * height bytes into `pixels`; false when the stream is damaged
  // or does not end there.
  bool ReadPixels(std::uint8_t *pixels);

private:
  RecordView record_;
  void *stream_; // z_stream
  std::uint64_t count_ = 0;
};

// -- snapshot of the memory slots -------------------------------------------------------------

// One slot of a snapshot: its used length and its compressed bytes (none when empty).
struct SnapshotSlot {
  std::uint32_t used = 0;
  const std::uint8_t *packed = nullptr;
  std::uint32_t packed_size = 0;
};
// The pending record 1024 from the slots' images (compressed with zlib level 1). A non-zero
// compressor status is returned and `out` is then empty.
int BuildSnapshotRecord(const CompressorPlugin &plugin,
                        const std::vector<std::pair<const std::uint8_t *, std::size_t>> &slots,
                        std::vector<std::uint8_t> *out);
// The slot list of a snapshot record, checked against its stored size; false when damaged,
// also when its slots together would hold more than `limit` bytes (kMaxMemorySlotBytes unless
// a test or the fuzzer asks for less): nothing is expanded for such a record.
bool ParseSnapshot(const RecordView &record, std::vector<SnapshotSlot> *out,
                   std::uint64_t limit = kMaxMemorySlotBytes);
// Expands one slot of a snapshot into exactly its used length.
bool ExpandSnapshotSlot(const CompressorPlugin &plugin, const SnapshotSlot &slot,
                        std::vector<std::uint8_t> *out);

} // namespace zn

// The ZNSD image and the data inside its records: built and read back, and every kind of
// damage an old file or a slot can carry refused before anything is trusted or allocated.
#include "persist/compression.h"
#include "persist/save_image.h"
#include "support/test_engine.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace zn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a 4-byte word in host byte order at offset at; callers keep at + 4 inside b.
std::uint32_t U32(const Bytes &b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
// Writes v over the 4 bytes at offset at, to patch or damage an image in place.
void Set32(Bytes &b, std::size_t at, std::uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

// A pending record whose stored bytes are `text` (the image code never looks inside).
Bytes Rec(const std::string &text) {
  return MakePendingRecord(kRecordVariable, 0, reinterpret_cast<const std::uint8_t *>(text.data()),
                           text.size());
}

PendingRecords With(std::initializer_list<std::pair<int, std::string>> records) {
  // Indexed by DNO from 0 to kMaxDno; entries left empty are not written, so only the listed
  // numbers appear in a built image.
  PendingRecords p(kMaxDno + 1);
  for (const auto &[dno, text] : records)
    p[dno] = Rec(text);
  return p;
}

// The DNOs and stored texts of a checked image, in file order.
std::string Describe(const Bytes &image) {
  SaveImage parsed;
  EXPECT_EQ(ParseSaveImage(image.data(), image.size(), &parsed), ImageFault::kNone);
  std::string out;
  // Records lie back to back after the header: each has a 16-byte head with the DNO at +0 and the
  // stored size at +8, followed by its stored bytes.
  for (std::size_t pos = kSaveImageHeaderBytes; pos < image.size();) {
    const std::uint32_t dno = U32(image, pos), stored = U32(image, pos + 8);
    RecordView r;
    EXPECT_TRUE(FindRecord(parsed, static_cast<int>(dno), &r));
    // FindRecord must point into the image itself, at the stored bytes of the record the walk
    // found.
    EXPECT_EQ(r.stored, image.data() + pos + 16);
    out += std::to_string(dno) + "=" +
           std::string(reinterpret_cast<const char *>(image.data() + pos + 16), stored) + " ";
    pos += 16 + stored;
  }
  return out + "count " + std::to_string(parsed.count);
}

TEST(SaveImage, BuildsInDnoOrderWithHeaderAndTable) {
  const Bytes image = BuildSaveImage(With({{7, "seven"}, {2, "two"}, {1024, "snap"}}), kMaxDno);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "ZNSD");
  // Word 4 holds the version, 480, and word 12 the value 1024; word 8 holds the record count, as
  // the damage tests show.
  EXPECT_EQ(U32(image, 4), 480u);
  EXPECT_EQ(U32(image, 12), 1024u);
  // Table entries are byte offsets indexed by DNO at 12 + 4 * dno; the table ends at 4112, where
  // the first record begins.
  EXPECT_EQ(U32(image, 12 + 4 * 2), 4112u); // the first record right after the table
  // Record 2 holds "two", so record 7 starts 16 + 3 bytes after it, at 4131.
  EXPECT_EQ(U32(image, 12 + 4 * 7), 4112u + 16 + 3);
  EXPECT_EQ(image[4112 + 5], 1); // format
  // Records come out in DNO order, not in the order With was given them.
  EXPECT_EQ(Describe(image), "2=two 7=seven 1024=snap count 3");
  // A slot image stops before the snapshot's number.
  EXPECT_EQ(Describe(BuildSaveImage(With({{1023, "last"}, {1024, "snap"}}), 1023)),
            "1023=last count 1");
  EXPECT_EQ(Describe(BuildSaveImage(With({}), kMaxDno)), "count 0");
}

TEST(SaveImage, MergesByAppendingOrRebuildingInPlace) {
  // old holds records 5 and 6; every case merges into the same parsed image.
  const Bytes old = BuildSaveImage(With({{5, "five"}, {6, "six"}}), kMaxDno);
  SaveImage parsed;
  ASSERT_EQ(ParseSaveImage(old.data(), old.size(), &parsed), ImageFault::kNone);
  struct Case {
    PendingRecords pending;
    std::string want;
  } cases[] = {
      // New numbers only: appended after the old bytes, which stay as they were.
      {With({{7, "seven"}, {1, "one"}}), "5=five 6=six 1=one 7=seven count 4"},
      // A stored number: replaced where it stood, longer or shorter, the rest kept.
      {With({{5, "FIVE!!!"}}), "5=FIVE!!! 6=six count 2"},
      {With({{6, ""}, {3, "three"}}), "5=five 6= 3=three count 3"},
  };
  for (const Case &c : cases) {
    const Bytes merged = MergeSaveImage(parsed, c.pending);
    // In the last case 6 shrinks to an empty record where it stood, and 3 is appended after it
    // even though 3 sorts before 5.
    EXPECT_EQ(Describe(merged), c.want);
  }
  // Appending keeps every old byte but the count and the table.
  const Bytes appended = MergeSaveImage(parsed, With({{9, "nine"}}));
  // Everything from the first record on, offset 4112, is unchanged; record 9 only adds bytes at
  // the end.
  EXPECT_TRUE(std::equal(old.begin() + 4112, old.end(), appended.begin() + 4112));
}

TEST(SaveImage, RefusesEveryDamage) {
  const Bytes good = BuildSaveImage(With({{5, "five"}, {6, "six"}}), kMaxDno);
  // "five" is 4 stored bytes, so record 6 starts at 4112 + 16 + 4 = 4132.
  const std::size_t r5 = 4112, r6 = 4112 + 16 + 4;
  struct Case {
    const char *what;
    void (*damage)(Bytes &);
    ImageFault want;
  } cases[] = {
      {"magic", [](Bytes &b) { b[0] = 'X'; }, ImageFault::kMagic},
      {"too short for a magic", [](Bytes &b) { b.resize(3); }, ImageFault::kMagic},
      {"version", [](Bytes &b) { Set32(b, 4, 479); }, ImageFault::kVersion},
      {"table size", [](Bytes &b) { Set32(b, 12, 1000); }, ImageFault::kDamaged},
      {"cut inside the table", [](Bytes &b) { b.resize(4000); }, ImageFault::kDamaged},
      {"cut inside a record", [](Bytes &b) { b.pop_back(); }, ImageFault::kDamaged},
      {"bytes after the last record", [](Bytes &b) { b.push_back(0); }, ImageFault::kDamaged},
      {"count", [](Bytes &b) { Set32(b, 8, 3); }, ImageFault::kDamaged},
      {"table entry past the end", [](Bytes &b) { Set32(b, 12 + 4 * 6, 0x7FFFFFF0); },
       ImageFault::kDamaged},
      {"table entry inside a record", [](Bytes &b) { Set32(b, 12 + 4 * 6, r6 + 2); },
       ImageFault::kDamaged},
      {"table entry for a missing record", [](Bytes &b) { Set32(b, 12 + 4 * 9, r5); },
       ImageFault::kDamaged},
      {"stored size past the end", [](Bytes &b) { Set32(b, r6 + 8, 0xFFFFFFFF); },
       ImageFault::kDamaged},
      {"stored size inside the next record", [](Bytes &b) { Set32(b, r5 + 8, 1); },
       ImageFault::kDamaged},
      {"two records of one number", [](Bytes &b) { Set32(b, r6, 5); }, ImageFault::kDamaged},
      {"number 1025 in the walk", [](Bytes &b) { Set32(b, r6, 1025); }, ImageFault::kBadDno},
      {"number 0 in the walk", [](Bytes &b) { Set32(b, r5, 0); }, ImageFault::kBadDno},
  };
  for (const Case &c : cases) {
    // Each case damages its own copy of the good image.
    Bytes b = good;
    c.damage(b);
    SaveImage parsed;
    // The walk and the table are checked against each other: pointing entry 9 at record 5 is
    // refused because that record's number is 5, and a stored size of 1 for record 5 sends the
    // walk 3 bytes short of record 6's head.
    EXPECT_EQ(ParseSaveImage(b.data(), b.size(), &parsed), c.want) << c.what;
  }
  SaveImage parsed;
  // A null image of size 0 is refused as a bad magic, like the 3-byte one.
  EXPECT_EQ(ParseSaveImage(nullptr, 0, &parsed), ImageFault::kMagic);
}

class WithPlugin : public testing::Test {
protected:
  void SetUp() override {
    // The test stops here if the compressor library cannot be loaded from BinDir.
    ASSERT_EQ(LoadCompressorFrom(BinDir(), &plugin_), 0) << "libzuvuz.so not in " << BinDir();
  }
  CompressorPlugin plugin_;
};

// Data -> compressed record -> expanded data.
Bytes RoundTrip(const CompressorPlugin &plugin, std::uint8_t kind, const Bytes &data) {
  Bytes stored;
  EXPECT_EQ(CompressRecordData(plugin, kind, data.data(), data.size(), &stored), 0);
  // The stored bytes are wrapped in a pending record with the original length as its data size,
  // and the view skips the pending head so it starts at the stored bytes.
  const Bytes rec = MakePendingRecord(kind, static_cast<std::uint32_t>(data.size()), stored.data(),
                                      stored.size());
  RecordView view{kind, static_cast<std::uint32_t>(stored.size()),
                  static_cast<std::uint32_t>(data.size()), rec.data() + kPendingHeaderBytes};
  Bytes out;
  EXPECT_EQ(ExpandRecord(plugin, view, &out), ExpandFault::kNone);
  return out;
}

TEST_F(WithPlugin, VariablesOfEveryTypeComeBack) {
  const std::int32_t dims[2] = {2, 3};
  const std::int64_t ints[6] = {1, -2, INT64_MIN, INT64_MAX, 0, 42};
  const double floats[1] = {-0.0};
  const std::string strings[3] = {"", std::string("a\0b", 3), "\x83\x5c"};
  struct Case {
    Bytes data;
  } cases[] = {
      {EncodeVariableData(1, 2, dims, 6, ints, nullptr, nullptr)},
      {EncodeVariableData(2, 0, nullptr, 1, nullptr, floats, nullptr)},
      {EncodeVariableData(3, 1, dims + 1, 3, nullptr, nullptr, strings)},
  };
  // The three cases are type 1 with 64-bit ints in a 2 x 3 array, type 2 with one double and no
  // dimensions, and type 3 with three strings in one dimension of 3.
  for (Case &c : cases) {
    VariableData got;
    // Each data block must decode before it is compressed and expanded back to the same bytes.
    ASSERT_EQ(DecodeVariableData(c.data.data(), c.data.size(), &got), VariableFault::kNone);
    EXPECT_EQ(RoundTrip(plugin_, kRecordVariable, c.data), c.data);
  }
  VariableData got;
  ASSERT_EQ(DecodeVariableData(cases[0].data.data(), cases[0].data.size(), &got),
            VariableFault::kNone);
  EXPECT_EQ(got.dim_count, 2u);
  EXPECT_EQ(got.count, 6u);
  EXPECT_EQ(got.ints, std::vector<std::int64_t>(ints, ints + 6));
  ASSERT_EQ(DecodeVariableData(cases[2].data.data(), cases[2].data.size(), &got),
            VariableFault::kNone);
  // Strings come back exactly, the empty one and the embedded zero byte included.
  EXPECT_EQ(got.strings, std::vector<std::string>(strings, strings + 3));
  // Each string costs a 4-byte length plus its bytes: 4 * 3 for the lengths, then 0, 3 and 2
  // bytes, 17 in all.
  EXPECT_EQ(got.value_bytes, 4u * 3 + 0 + 3 + 2);
  // One element: type, 0, L, the value.
  const std::int64_t one = 7;
  const Bytes element = EncodeVariableData(1, 0, nullptr, 1, &one, nullptr, nullptr);
  // A 12-byte head of type, dimension count and value size, then the 8-byte value: 20 bytes, with
  // 0 dimensions at offset 4 and 8 value bytes at offset 8.
  EXPECT_EQ(element.size(), 20u);
  EXPECT_EQ(U32(element, 4), 0u);
  EXPECT_EQ(U32(element, 8), 8u);
}

TEST(VariableData, RefusesDamageWithoutAllocatingForIt) {
  // type, dims, L, values as words; each case is a whole data block.
  auto words = [](std::initializer_list<std::uint32_t> w) {
    Bytes b;
    // Each word is written low byte first, whatever the host's byte order.
    for (std::uint32_t v : w)
      for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<std::uint8_t>(v >> 8 * k));
    return b;
  };
  struct Case {
    const char *what;
    Bytes data;
    VariableFault want;
  } cases[] = {
      {"type 0", words({0, 0, 8, 0, 0}), VariableFault::kRange},
      {"type 4", words({4, 0, 8, 0, 0}), VariableFault::kRange},
      {"nine dimensions", words({1, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 8, 0, 0}), VariableFault::kRange},
      {"value bytes above the limit", words({1, 0, 40000008}), VariableFault::kTooLarge},
      {"value bytes beyond the data", words({1, 0, 16, 0, 0}), VariableFault::kDamaged},
      {"no header", words({1}), VariableFault::kDamaged},
      {"dimensions cut", words({1, 3, 10}), VariableFault::kDamaged},
      {"more elements than bytes", words({1, 2, 65535, 65535, 8, 0, 0}), VariableFault::kDamaged},
      {"fewer elements than bytes", words({2, 1, 1, 16, 0, 0, 0, 0}), VariableFault::kDamaged},
      {"string past its record", words({3, 0, 8, 5, 0}), VariableFault::kDamaged},
      {"string count beyond the bytes", words({3, 1, 4000000, 4, 0}), VariableFault::kDamaged},
      {"bytes left after the strings", words({3, 0, 8, 0, 0}), VariableFault::kDamaged},
      {"a string length near 4 GB", words({3, 0, 8, 0xFFFFFFFF, 0}), VariableFault::kDamaged},
  };
  for (const Case &c : cases) {
    VariableData got;
    // In "bytes left after the strings" the single string of length 0 uses 4 of the 8 value bytes
    // and 4 remain; in "more elements than bytes" 65535 * 65535 elements cannot fit in 8 value
    // bytes.
    EXPECT_EQ(DecodeVariableData(c.data.data(), c.data.size(), &got), c.want) << c.what;
  }
}

TEST(LayerData, KeepsSizeAndPixelsAndRefusesDisagreement) {
  // The layer record is 1680 bytes with the width at offset 136 and the height at 140; the encoded
  // data puts the record size and the pixel byte count in two words before it, so those offsets
  // move by 8.
  std::uint8_t record[1680] = {};
  const std::int32_t w = 3, h = 2;
  std::memcpy(record + 136, &w, 4);
  std::memcpy(record + 140, &h, 4);
  // 4 bytes per pixel: 24 for 3 x 2.
  Bytes pixels(4 * w * h);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes good = EncodeLayerData(record, pixels.data(), w, h);
  LayerData got;
  ASSERT_EQ(DecodeLayerData(good.data(), good.size(), &got), LayerFault::kNone);
  EXPECT_EQ(got.width, 3);
  EXPECT_EQ(got.height, 2);
  EXPECT_EQ(Bytes(got.pixels, got.pixels + 24), pixels);
  struct Case {
    const char *what;
    void (*damage)(Bytes &);
    LayerFault want;
  } cases[] = {
      {"no record size", [](Bytes &b) { Set32(b, 0, 1679); }, LayerFault::kNoHeader},
      {"shorter than a word pair", [](Bytes &b) { b.resize(7); }, LayerFault::kNoHeader},
      {"record cut", [](Bytes &b) { b.resize(100); }, LayerFault::kDamaged},
      {"wider than 8192", [](Bytes &b) { Set32(b, 8 + 136, 8193); }, LayerFault::kTooWide},
      {"taller than 8192", [](Bytes &b) { Set32(b, 8 + 140, 8193); }, LayerFault::kDamaged},
      {"no width", [](Bytes &b) { Set32(b, 8 + 136, 0); }, LayerFault::kDamaged},
      {"negative height", [](Bytes &b) { Set32(b, 8 + 140, 0xFFFFFFFF); }, LayerFault::kDamaged},
      {"pixel count not w*4*h", [](Bytes &b) { Set32(b, 4, 28); }, LayerFault::kDamaged},
      {"a larger size with a matching count",
       [](Bytes &b) {
         // Height 3 and a count of 36 agree with each other, 4 * 3 * 3, but only 24 pixel bytes
         // follow.
         Set32(b, 8 + 140, 3);
         Set32(b, 4, 36);
       },
       LayerFault::kDamaged},
      {"pixels cut", [](Bytes &b) { b.pop_back(); }, LayerFault::kDamaged},
      {"pixels left over", [](Bytes &b) { b.push_back(0); }, LayerFault::kDamaged},
  };
  for (const Case &c : cases) {
    Bytes b = good;
    c.damage(b);
    EXPECT_EQ(DecodeLayerData(b.data(), b.size(), &got), c.want) << c.what;
    // The reader that expands straight into a layer's buffer judges the same way.
    uLongf n = compressBound(b.size());
    Bytes stored(n);
    ASSERT_EQ(compress2(stored.data(), &n, b.data(), b.size(), 9), Z_OK);
    RecordView view{kRecordLayer, static_cast<std::uint32_t>(n),
                    static_cast<std::uint32_t>(b.size()), stored.data()};
    LayerRecordReader reader(view);
    LayerFault fault = LayerFault::kNone;
    LayerData head;
    // ReadHead still expands without a stream fault; the damage comes back through fault, equal to
    // the plain decoder's verdict.
    ASSERT_EQ(reader.ReadHead(&fault, &head), ExpandFault::kNone) << c.what;
    EXPECT_EQ(fault, c.want) << c.what;
  }
  // A good record reads whole; a stream that stops early or runs on is refused.
  for (std::uint32_t claimed : {24u, 23u, 25u}) {
    Bytes b = good;
    uLongf n = compressBound(b.size());
    Bytes stored(n);
    ASSERT_EQ(compress2(stored.data(), &n, b.data(), b.size(), 9), Z_OK);
    RecordView view{kRecordLayer, static_cast<std::uint32_t>(n),
                    static_cast<std::uint32_t>(8 + 1680 + claimed), stored.data()};
    LayerRecordReader reader(view);
    LayerFault fault = LayerFault::kNone;
    LayerData head;
    const ExpandFault e = reader.ReadHead(&fault, &head);
    if (claimed != 24) {
      // The header's sizes no longer match the record's data size.
      EXPECT_TRUE(e == ExpandFault::kNone && fault == LayerFault::kDamaged) << claimed;
      continue;
    }
    ASSERT_EQ(fault, LayerFault::kNone);
    Bytes out(24);
    // Only after a clean head are the 24 pixel bytes read into out.
    ASSERT_TRUE(reader.ReadPixels(out.data()));
    EXPECT_EQ(out, pixels);
  }
  // Cut stored bytes fail as a damaged stream.
  uLongf n = compressBound(good.size());
  Bytes stored(n);
  ASSERT_EQ(compress2(stored.data(), &n, good.data(), good.size(), 9), Z_OK);
  // Cutting the stream to 4 bytes or to 2 short of its end must fail, either in ReadHead or in
  // ReadPixels.
  for (uLongf cut : {uLongf{4}, n - 2}) {
    RecordView view{kRecordLayer, static_cast<std::uint32_t>(cut),
                    static_cast<std::uint32_t>(good.size()), stored.data()};
    LayerRecordReader reader(view);
    LayerFault fault = LayerFault::kNone;
    LayerData head;
    Bytes out(24);
    const ExpandFault e = reader.ReadHead(&fault, &head);
    EXPECT_TRUE(e == ExpandFault::kZlib || !reader.ReadPixels(out.data())) << cut;
  }
}

// The layer record compressed straight from the picture holds exactly the layer data, for a
// picture that compresses well and for one that does not.
TEST_F(WithPlugin, LayerRecordsCompressStraightFromThePicture) {
  std::uint8_t record[1680];
  for (int i = 0; i < 1680; ++i)
    record[i] = static_cast<std::uint8_t>(i);
  for (const std::pair<int, int> size : {std::pair{1, 1}, {64, 3}, {300, 200}}) {
    const auto [w, h] = size;
    Bytes pixels(4 * w * h);
    std::uint32_t seed = 1;
    for (auto &p : pixels)
      p = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> (w > 100 ? 16 : 30));
    Bytes rec;
    ASSERT_EQ(CompressLayerRecord(record, pixels.data(), w, h, &rec), 0);
    // The pending head starts with the kind and the value 1, then holds the stored size at offset
    // 4 and the data size at offset 8.
    EXPECT_EQ(rec[0], kRecordLayer);
    EXPECT_EQ(rec[1], 1);
    const Bytes want = EncodeLayerData(record, pixels.data(), w, h);
    RecordView view{kRecordLayer, U32(rec, 4), U32(rec, 8), rec.data() + kPendingHeaderBytes};
    EXPECT_EQ(view.stored_size, rec.size() - kPendingHeaderBytes);
    EXPECT_EQ(view.data_size, want.size());
    Bytes got;
    ASSERT_EQ(ExpandRecord(plugin_, view, &got), ExpandFault::kNone);
    // Expanding must give exactly what EncodeLayerData builds from the same record and pixels.
    EXPECT_EQ(got, want) << w << " x " << h;
  }
}

TEST_F(WithPlugin, RecordsThatCannotExpandAreRefused) {
  const Bytes data(1000, 'x');
  Bytes zipped, packed;
  // Layer records come out as zlib data and variable records through the plugin; the same 1000
  // bytes are stored both ways.
  ASSERT_EQ(CompressRecordData(plugin_, kRecordLayer, data.data(), data.size(), &zipped), 0);
  ASSERT_EQ(CompressRecordData(plugin_, kRecordVariable, data.data(), data.size(), &packed), 0);
  auto view = [](std::uint8_t kind, const Bytes &stored, std::uint32_t size) {
    return RecordView{kind, static_cast<std::uint32_t>(stored.size()), size, stored.data()};
  };
  Bytes bad_zlib = zipped;
  // One byte in the middle of the zlib stream is inverted.
  bad_zlib[zipped.size() / 2] ^= 0xFF;
  struct Case {
    const char *what;
    RecordView record;
    ExpandFault want;
  } cases[] = {
      {"layer", view(kRecordLayer, zipped, 1000), ExpandFault::kNone},
      {"variables", view(kRecordVariable, packed, 1000), ExpandFault::kNone},
      {"layer data size too small", view(kRecordLayer, zipped, 999), ExpandFault::kZlib},
      {"layer data size too large", view(kRecordLayer, zipped, 1001), ExpandFault::kZlib},
      {"damaged zlib stream", view(kRecordLayer, bad_zlib, 1000), ExpandFault::kZlib},
      {"variables read as zlib data", view(kRecordVariable, zipped, 1000), ExpandFault::kPlugin},
      // Sizes no stored block can give are damage, refused before any memory is taken.
      {"4 GB from a few bytes", view(kRecordLayer, zipped, 0xFFFFFFFF), ExpandFault::kDamaged},
      {"variables above their limit", view(kRecordVariable, packed, 0x7FFFFFFF),
       ExpandFault::kDamaged},
  };
  for (const Case &c : cases) {
    Bytes out;
    // A layer record must expand to exactly its data size, so 999 or 1001 fail as zlib errors with
    // the same stored bytes.
    EXPECT_EQ(ExpandRecord(plugin_, c.record, &out), c.want) << c.what;
    if (c.want == ExpandFault::kNone) EXPECT_EQ(out, data) << c.what;
  }
}

TEST_F(WithPlugin, SnapshotHoldsEverySlotAndRefusesDamage) {
  const Bytes a = BuildSaveImage(With({{1, "one"}}), 1023);
  const Bytes b(60000, 'b');
  // One entry per memory slot, each a pointer and a used size; slots left null count as empty.
  std::vector<std::pair<const std::uint8_t *, std::size_t>> slots(kMemorySlotCount, {nullptr, 0});
  slots[0] = {a.data(), a.size()};
  slots[499] = {b.data(), b.size()};
  Bytes rec;
  ASSERT_EQ(BuildSnapshotRecord(plugin_, slots, &rec), 0);
  const std::uint32_t stored = U32(rec, 4);
  EXPECT_EQ(stored, rec.size() - kPendingHeaderBytes);
  // Each slot adds two 4-byte words to the data besides its own used bytes: 8 per slot.
  EXPECT_EQ(U32(rec, 8), a.size() + b.size() + 8 * kMemorySlotCount);
  // The first slot's packed bytes are plain zlib level 1 output of its image.
  uLongf n = a.size();
  Bytes first(n);
  // The slot entries start at offset 12 of the record: a word for the used size, a word for the
  // packed size, then the packed bytes.
  ASSERT_EQ(uncompress(first.data(), &n, rec.data() + 12 + 8, U32(rec, 12 + 4)), Z_OK);
  EXPECT_EQ(first, a);

  RecordView view{kRecordVariable, stored, U32(rec, 8), rec.data() + kPendingHeaderBytes};
  std::vector<SnapshotSlot> list;
  ASSERT_TRUE(ParseSnapshot(view, &list));
  Bytes out;
  ASSERT_TRUE(ExpandSnapshotSlot(plugin_, list[0], &out));
  EXPECT_EQ(out, a);
  ASSERT_TRUE(ExpandSnapshotSlot(plugin_, list[499], &out));
  EXPECT_EQ(out, b);
  // Slot 1 was never given bytes and comes back with 0 used.
  EXPECT_EQ(list[1].used, 0u);

  // A list shorter or longer than its record, and a slot that claims more than it can hold.
  RecordView cut = view;
  --cut.stored_size;
  // Short by one byte, the list runs past its record.
  EXPECT_FALSE(ParseSnapshot(cut, &list));
  Bytes longer(rec.begin() + kPendingHeaderBytes, rec.end());
  longer.push_back(0);
  RecordView extra{kRecordVariable, stored + 1, 0, longer.data()};
  // One byte past the last slot is also refused.
  EXPECT_FALSE(ParseSnapshot(extra, &list));
  // The slot claims nearly 4 GB from 10 packed bytes and is refused without being expanded.
  SnapshotSlot liar{0xFFFFFFF0, a.data(), 10};
  EXPECT_FALSE(ExpandSnapshotSlot(plugin_, liar, &out));
}

} // namespace
} // namespace zn::test

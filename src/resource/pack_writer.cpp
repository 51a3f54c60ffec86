// Archive writer: header, table, then each member's stored bytes and its repair record.
#include "resource/pack_writer.h"

#include "base/hash.h"
#include "platform/files.h"
#include "platform/text.h"
#include "resource/name_utils.h"
#include "resource/pack_archive.h"
#include "resource/pack_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>
#include <zlib.h>

namespace zn {
namespace {

// Wraps a stdio file opened for binary writing with a sticky success flag: any short write or
// failed seek clears `good_`, so callers can issue many writes and check once, at `Close`, whether
// every one of them landed.
class OutFile {
public:
  // If `fopen` fails, `f_` is null: `ok()` reports false, `Write` does nothing and `Close` returns
  // false.
  explicit OutFile(const std::string &path) : f_(std::fopen(path.c_str(), "wb")) {}
  // Closes only when `Close` was never called, because `Close` nulls `f_`; early returns in the
  // writers therefore still release the handle.
  ~OutFile() {
    if (f_) std::fclose(f_);
  }
  bool ok() const { return f_ != nullptr && good_; }
  void Write(const void *p, std::size_t n) {
    // Zero-length writes are skipped, so an empty member or an empty table neither calls `fwrite`
    // nor counts as a failure.
    if (f_ && n && std::fwrite(p, 1, n, f_) != n) good_ = false;
  }
  void WriteAt(std::uint64_t at, const void *p, std::size_t n) {
    // A failed seek clears `good_`, so `Close` will report failure whatever the following write
    // does.
    if (!f_ || fseeko(f_, static_cast<off_t>(at), SEEK_SET) != 0) good_ = false;
    Write(p, n);
  }
  bool Close() {
    if (!f_) return false;
    // True only when `fclose` succeeds and no earlier write or seek failed; a second `Close`
    // returns false.
    bool ok = std::fclose(f_) == 0 && good_;
    f_ = nullptr;
    return ok;
  }

private:
  std::FILE *f_;
  bool good_ = true;
};

} // namespace

// Matched with `EndsWithNoCase`, so "BG.PNG" counts; these members skip zlib even when compression
// is on.
bool StoreUncompressed(const std::string &name) {
  for (const char *ext : {".png", ".jpg", ".ogg", ".zcg"})
    if (EndsWithNoCase(name, ext)) return true;
  return false;
}

bool ValidPackName(const std::string &name, std::string *why) {
  if (name.empty() || name.size() > kPackMaxNameLength) {
    *why = "a member name must be 1 to 255 bytes long";
    return false;
  }
  // Components split at backslashes outside double-byte characters (whose trail byte may be
  // 0x5C, as in "表").
  std::vector<std::string> parts(1);
  // Walks bytes, not characters. A Shift-JIS lead byte that has a following byte copies both as
  // one unit, so a 0x5C or 0x2F trail byte neither splits a component nor trips the "/" check. A
  // lead byte in the last position is treated as a plain byte.
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/') {
      *why = "a member name uses single backslashes between folders";
      return false;
    }
    if (IsSjisLead(c) && i + 1 < name.size()) {
      parts.back() += name.substr(i, 2);
      ++i;
    } else if (c == '\\') {
      parts.emplace_back();
    } else {
      parts.back().push_back(name[i]);
    }
  }
  // Examples: "\a" gives parts "" and "a" and gets the backslash message; "a\\b" gives "a", "" and
  // "b" (only the middle one empty) and gets the component message; "." alone gets the component
  // message.
  for (const std::string &part : parts) {
    if (part.empty() || part == "." || part == "..") {
      *why = parts.size() > 1 && (parts.front().empty() || parts.back().empty())
                 ? "a member name uses single backslashes between folders"
                 : "a member name has an empty, \".\" or \"..\" component";
      return false;
    }
  }
  return true;
}

// Layout: 8-byte header (block size, block count), a 2-byte check per block (low 16 bits of its
// CRC-32), then one parity block that XORs all blocks together. The record is zero-filled first,
// so the XOR starts from zero and a short last block acts as zero-padded. Example: 2500 bytes
// gives 3 blocks (1024, 1024, 452), checks at offset 8, parity from offset 14.
std::vector<std::uint8_t> BuildRepairRecord(const std::uint8_t *data, std::size_t length) {
  std::size_t blocks = (length + kRepairBlockSize - 1) / kRepairBlockSize;
  std::vector<std::uint8_t> rec(RepairRecordSize(length), 0);
  StoreU32(rec.data(), kRepairBlockSize);
  StoreU32(rec.data() + 4, static_cast<std::uint32_t>(blocks));
  std::uint8_t *checks = rec.data() + kRepairHeaderSize;
  std::uint8_t *parity = checks + 2 * blocks;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::size_t start = b * kRepairBlockSize;
    std::size_t n = std::min<std::size_t>(kRepairBlockSize, length - start);
    StoreU16(checks + 2 * b, static_cast<std::uint16_t>(Crc32(data + start, n) & 0xFFFF));
    for (std::size_t c = 0; c < n; ++c)
      parity[c] ^= data[start + c];
  }
  return rec;
}

// Validates every name before creating anything. Then it reserves the header and a zeroed table,
// streams each member's data and repair record in input order while filling the table in memory,
// and finally rewrites the header and table at the start of the file.
bool WritePackArchive(const std::string &out_path, const std::vector<PackInput> &inputs,
                      const PackWriteOptions &options, std::string *error) {
  if (inputs.size() > kMaxPackEntries) {
    *error = "too many files for one archive (at most " + std::to_string(kMaxPackEntries) + ")";
    return false;
  }
  std::unordered_map<std::string, std::size_t> seen;
  std::uint64_t table_size = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string why;
    if (!ValidPackName(inputs[i].name, &why)) {
      *error = "bad member name \"" + inputs[i].name + "\": " + why;
      return false;
    }
    // Keyed by the `LowerSjis` form, so "A.png" and "a.png" collide; the stored index of the first
    // name is used in the message.
    auto [it, fresh] = seen.emplace(LowerSjis(inputs[i].name), i);
    if (!fresh) {
      *error = "duplicate member name \"" + inputs[i].name + "\" (same as \"" +
               inputs[it->second].name + "\" without regard to case)";
      return false;
    }
    // Each entry takes 27 bytes plus its name, so names of 10 and 20 bytes give 84. The sum is
    // 64-bit so it cannot wrap before the check.
    table_size += kPackEntryFixedSize + inputs[i].name.size();
  }
  if (table_size > UINT32_MAX) {
    *error = "entry table too large";
    return false;
  }
  // Writing to ".part" and renaming only at the end leaves any existing file at `out_path`
  // untouched on failure.
  std::string tmp = out_path + ".part";
  OutFile out(tmp);
  if (!out.ok()) {
    *error = "cannot create " + tmp;
    return false;
  }
  std::vector<std::uint8_t> table(table_size, 0);
  std::uint8_t header[kPackHeaderSize] = {};
  out.Write(header, sizeof header);
  out.Write(table.data(), table.size());
  // The placeholders fix where member data begins: the first member sits at 32 plus the table
  // size.
  std::uint64_t pos = kPackHeaderSize + table_size;
  std::size_t toff = 0;
  std::vector<std::uint8_t> loaded, packed;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const PackInput &in = inputs[i];
    const std::vector<std::uint8_t> *raw = &in.bytes;
    // When set, `source_path` wins over the in-memory bytes.
    if (!in.source_path.empty()) {
      if (!ReadWholeFile(in.source_path, &loaded)) {
        *error = "cannot read " + in.source_path;
        std::remove(tmp.c_str());
        return false;
      }
      raw = &loaded;
    }
    if (raw->size() > UINT32_MAX) {
      *error = in.name + " is larger than 4 GB";
      std::remove(tmp.c_str());
      return false;
    }
    PackMemberHeader h;
    h.size = static_cast<std::uint32_t>(raw->size());
    const std::vector<std::uint8_t> *stored = raw;
    // zlib output is kept only when `compress2` succeeds and the result is strictly smaller. For
    // example, 100 bytes that compress to 60 are stored as zlib with `stored_size` 60; if they
    // compress to 100 they stay raw.
    if (options.level > 0 && !StoreUncompressed(in.name) && !raw->empty()) {
      uLongf n = compressBound(static_cast<uLong>(raw->size()));
      packed.resize(n);
      if (compress2(packed.data(), &n, raw->data(), static_cast<uLong>(raw->size()),
                    std::clamp(options.level, 1, 9)) == Z_OK &&
          n < raw->size()) {
        packed.resize(n);
        stored = &packed;
        h.compression = kMemberZlib;
        h.stored_size = static_cast<std::uint32_t>(n);
      }
    }
    // Raw members keep `stored_size` at 0; `StoredLength` reads `size` for them.
    if (h.compression == kMemberStored) h.stored_size = 0;
    h.data_offset = pos;
    // Checksums the bytes as they sit in the archive, which for zlib members is the compressed
    // form.
    h.checksum = MurmurHash2(stored->data(), stored->size(), 0);
    out.Write(stored->data(), stored->size());
    pos += stored->size();
    std::vector<std::uint8_t> rec;
    // The repair record follows its member's data directly. Without repair, an all-zero 8-byte
    // header (parity size 0) still takes its place, and `pos` steps over it in both cases.
    if (options.repair) {
      rec = BuildRepairRecord(stored->data(), stored->size());
    } else {
      rec.assign(kRepairHeaderSize, 0); // parity size 0: no repair data
    }
    out.Write(rec.data(), rec.size());
    pos += rec.size();

    // Entry layout: name hash (4 bytes), length byte, scrambled name, type byte, 21-byte member
    // header. For a 10-byte name the type byte is at 15 and the header spans 16..36, so the entry
    // is 37 bytes.
    std::uint8_t *e = &table[toff];
    // The hash covers the plain, unscrambled name in its original case.
    StoreU32(e, MurmurHash2(in.name.data(), in.name.size(), 0));
    e[4] = EncodeNameLength(in.name.size());
    for (std::size_t k = 0; k < in.name.size(); ++k)
      e[5 + k] = ScrambleNameByte(static_cast<std::uint8_t>(in.name[k]));
    // An explicit `type_code` wins; otherwise the code comes from the extension, 0 when the
    // extension is unknown.
    e[5 + in.name.size()] = in.type_code ? in.type_code : FileTypeFromName(in.name);
    h.Write(e + 6 + in.name.size());
    toff += kPackEntryFixedSize + in.name.size();
    if (options.progress) options.progress(i + 1, inputs.size());
  }
  std::memcpy(header, kPackMagic, 4);
  // Bytes 16..31 of the header stay zero. A nonzero `options.version` is written as given.
  StoreU32(header + 4, options.version ? options.version : kPackVersion);
  StoreU32(header + 8, static_cast<std::uint32_t>(inputs.size()));
  StoreU32(header + 12, static_cast<std::uint32_t>(table_size));
  out.WriteAt(0, header, sizeof header);
  out.WriteAt(kPackHeaderSize, table.data(), table.size());
  // A rename failure also removes the temporary file.
  if (!out.Close() || std::rename(tmp.c_str(), out_path.c_str()) != 0) {
    *error = "cannot write " + out_path;
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// Reads the engine, archive and optional plug-in whole, then patches the engine's marker value to
// the engine length. Output: engine, 12-byte "ZNER" block, optional plug-in record, archive.
// Example: a 1,000,000-byte engine and a 50,000-byte plug-in give a value of 1,000,000 and an
// offset field of 12+12+50,000 = 50,024, so the archive starts at 1,050,024.
bool WriteSingleFileGame(const std::string &engine_path, const std::string &archive_path,
                         const std::string &out_path, const std::string &plugin_path,
                         std::string *error) {
  std::vector<std::uint8_t> engine, archive, plugin;
  if (!ReadWholeFile(engine_path, &engine)) {
    *error = "cannot read the engine " + engine_path;
    return false;
  }
  if (!ReadWholeFile(archive_path, &archive)) {
    *error = "cannot read the archive " + archive_path;
    return false;
  }
  // Only the size and magic are checked; the archive is copied unchanged.
  if (archive.size() < kPackHeaderSize || std::memcmp(archive.data(), kPackMagic, 4) != 0) {
    *error = archive_path + " is not a pack archive";
    return false;
  }
  if (!plugin_path.empty()) {
    if (!ReadWholeFile(plugin_path, &plugin)) {
      *error = "cannot read the plug-in " + plugin_path;
      return false;
    }
    static constexpr std::uint8_t kElf[4] = {0x7F, 'E', 'L', 'F'};
    if (plugin.size() < 4 || std::memcmp(plugin.data(), kElf, 4) != 0) {
      *error = plugin_path + " is not a shared library";
      return false;
    }
    // Keeps the offset field, 12 + 12 + plug-in size, within 32 bits.
    if (plugin.size() > UINT32_MAX - kAppendedHeaderSize - kAppendedPluginHeaderSize) {
      *error = plugin_path + " is too large";
      return false;
    }
  }
  if (engine.size() > UINT32_MAX - kAppendedHeaderSize) {
    *error = "the engine is too large";
    return false;
  }
  auto marker = ResMarker();
  std::size_t found = std::string::npos;
  int count = 0;
  // Counts every position where the marker and its 4-byte value fit; exactly one match is
  // required. Comparing the first byte is a quick filter before `memcmp`.
  for (std::size_t i = 0; i + kResMarkerSize + 4 <= engine.size(); ++i) {
    if (engine[i] != marker[0] || std::memcmp(&engine[i], marker.data(), kResMarkerSize) != 0)
      continue;
    found = i;
    ++count;
  }
  if (count != 1) {
    *error = count == 0 ? engine_path + " is not a ZANOVE engine (no resource marker)"
                        : engine_path + " holds the resource marker more than once";
    return false;
  }
  std::uint8_t *value = &engine[found + kResMarkerSize];
  // Only a value still equal to 4 is accepted; a bundled engine carries its own length there
  // instead.
  if (LoadU32(value) != kResNothingAppended) {
    *error = engine_path + " already carries a game; bundle a plain engine";
    return false;
  }
  std::uint32_t engine_length = static_cast<std::uint32_t>(engine.size());
  StoreU32(value, engine_length);
  std::uint8_t plugin_head[kAppendedPluginHeaderSize];
  const std::size_t plugin_record = plugin.empty() ? 0 : sizeof plugin_head + plugin.size();
  if (!plugin.empty()) {
    std::memcpy(plugin_head, kAppendedPluginMagic, 4);
    StoreU32(plugin_head + 4, static_cast<std::uint32_t>(plugin.size()));
    StoreU32(plugin_head + 8, MurmurHash2(plugin.data(), plugin.size(), 0));
  }
  std::uint8_t block[kAppendedHeaderSize];
  std::memcpy(block, kAppendedMagic, 4);
  StoreU32(block + 4, static_cast<std::uint32_t>(kAppendedHeaderSize + plugin_record));
  // Writes the screen-saver flag as 0.
  StoreU32(block + 8, 0);
  std::string tmp = out_path + ".part";
  // Not checked with `ok()`: if the open failed, the writes do nothing and `Close` returns false,
  // which takes the error path.
  OutFile out(tmp);
  out.Write(engine.data(), engine.size());
  out.Write(block, sizeof block);
  if (!plugin.empty()) {
    out.Write(plugin_head, sizeof plugin_head);
    out.Write(plugin.data(), plugin.size());
  }
  out.Write(archive.data(), archive.size());
  if (!out.Close() || std::rename(tmp.c_str(), out_path.c_str()) != 0) {
    *error = "cannot write " + out_path;
    std::remove(tmp.c_str());
    return false;
  }
  // Makes the single-file game executable.
  chmod(out_path.c_str(), 0755);
  return true;
}

} // namespace zn

// State of the game-file subsystem: pack index, memory caches, compiler file set, appended
// data and the compressor plug-in.
#pragma once
#include "persist/compression.h"
#include "resource/pack_format.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zn {

class ReadOnlyFile;

// One registered archive of `PackList`.
struct PackArchive {
  std::string list_path;  // ".\pac\data.zpf": found path, lower-cased (messages, update test)
  std::string real_path;  // the path to open on this machine
  std::uint64_t base = 0; // archive base inside the file (non-zero for appended data)
  bool is_update = false; // "update1" ... "update9"
  // Open from the index build until the engine ends (or the next build), read with positioned
  // reads from any thread; null for archives beyond the descriptor budget, opened per lookup.
  std::shared_ptr<const ReadOnlyFile> file;
};

// Where one `PackIndex` element's entry lies: archive number and the entry's offset in that
// archive's table. The index keys carry both: hash << 32 | archive << 25 | offset, so sorting
// the keys by value sorts by hash and keeps registration order among equal hashes, and the
// build writes nothing per entry but its key. 25 bits hold any offset: no table of the largest
// index reaches 100,000 entries of the largest size.
struct PackIndexEntry {
  static constexpr int kOffsetBits = 25;
  std::uint32_t pack = 0;
  std::uint32_t offset = 0;
  static constexpr PackIndexEntry OfKey(std::uint64_t key) {
    const auto low = static_cast<std::uint32_t>(key);
    return {low >> kOffsetBits, low & ((1u << kOffsetBits) - 1)};
  }
  // The position of the entry's stored-name-length byte inside its archive.
  std::uint64_t Position() const { return kPackHeaderSize + std::uint64_t{offset} + 4; }
};
static_assert(kMaxPackArchives <= (1 << (32 - PackIndexEntry::kOffsetBits)));
static_assert(std::uint64_t{kMaxPackEntries} * (kPackEntryFixedSize + kPackMaxNameLength) <=
              (std::uint64_t{1} << PackIndexEntry::kOffsetBits));

// A file of a `MemoryFileCache` list.
struct CachedFile {
  std::string name;
  std::uint8_t type = 0;
  std::vector<std::uint8_t> bytes;
};
constexpr int kMemoryCacheLists = 4;
constexpr int kMemoryCacheListCapacity = 512;
constexpr std::size_t kMemoryCacheNameLimit = 260;
struct MemoryCacheList {
  std::vector<CachedFile> files;
  std::uint64_t total_bytes = 0;
};

// A file delivered by the script compiler in development.
struct CompilerFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct ResourceState {
  bool pack_index_built = false;
  // Pack archives.
  std::vector<PackArchive> pack_list;
  PackArchive update_slots[9];
  bool update_slot_used[9] = {};
  // `PackIndex`: the lookup keys of every entry (see PackIndexEntry), sorted; entries replaced
  // by update archives have no key.
  std::vector<std::uint64_t> pack_index;
  std::uint32_t total_entries = 0;
  bool config_in_pack = false; // "znbin\zncfg.zbn" is a member of some archive
  // ".zpf" files the walk found that do not begin as archives (not registered): named when the
  // game then cannot start, since a damaged download looks just like this.
  std::vector<std::string> skipped_packs;
  // Other sources.
  MemoryCacheList memory_cache[kMemoryCacheLists];
  std::vector<CompilerFile> compiler_files;
  // No temporary file could be made in the base folder at start-up.
  bool base_folder_read_only = false;
  // Data appended to the executable.
  bool appended = false;
  std::uint64_t archive_base = 0;
  bool screen_saver = false;
  std::string appended_path; // the executable holding the archive
  // Block compressor.
  CompressorPlugin compressor;
};

} // namespace zn

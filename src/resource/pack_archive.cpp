// Pack archive reader.
//
// Sections: registration | discovery walk | index build | find | load, verify and repair.
//
// The index keeps only hashes and positions; names are re-read from the archive when hashes
// match. Every offset, length and count taken from an archive is checked against the file's
// size before it is used: a damaged archive gives its documented error, never a wild read.
#include "resource/pack_archive.h"

#include "base/hash.h"
#include "devtools/log.h"
#include "engine/engine.h"
#include "platform/file_access.h"
#include "platform/text.h"
#include "resource/name_utils.h"
#include "resource/pack_format.h"
#include "script/error_codes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/resource.h>
#include <unordered_map>
#include <utility>
#include <zlib.h>

namespace zn {
namespace {

constexpr const char *kConfigName = "znbin\\zncfg.zbn";

int Fail(std::int32_t code) {
  return ReportErrorNoLocation(code, 1);
}
template <typename... A> int Fail(std::int32_t code, const A &...args) {
  return ReportErrorNoLocation(code, 1, args...);
}

// "update1" ... "update9" as the file name without folder and extension; 0 when not.
int UpdateNumber(std::string_view path) {
  std::size_t slash = path.find_last_of("\\/");
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = file.find_last_of('.');
  if (dot != std::string_view::npos) file = file.substr(0, dot);
  if (file.size() != 7 || !EqualsNoCase(file.substr(0, 6), "update")) return 0;
  char d = file[6];
  return (d >= '1' && d <= '9') ? d - '0' : 0;
}

std::string DecodeName(const std::uint8_t *stored, std::size_t n) {
  std::string name(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    name[i] = static_cast<char>(UnscrambleNameByte(stored[i]));
  return name;
}

// Index keys (see PackIndexEntry): sorting them by value keeps registration order among equal
// hashes, which the duplicate rule relies on (a later entry is the "new" one).
constexpr std::uint64_t MakeKey(std::uint32_t hash, std::uint32_t place) {
  return static_cast<std::uint64_t>(hash) << 32 | place;
}
constexpr std::uint32_t KeyHash(std::uint64_t key) {
  return static_cast<std::uint32_t>(key >> 32);
}

// Marks a replaced entry during the duplicate pass; archive numbers never reach 127.
constexpr std::uint64_t kDisabledKey = ~std::uint64_t{0};

// The keys are ordered in two steps. A stable LSD radix sort over the top 22 bits of the hash
// (two 11-bit digits, whose 2048 counters stay in cache; the table walk counts both as it goes,
// so the sort itself only scatters) puts them in order but for keys that share those bits; one
// more pass finishes the order group by group. With well-spread hashes such neighbours are rare
// (about n^2 / 2^23 pairs), so that pass is mostly a linear scan; ordering all 32 bits by radix
// would cost a third scatter instead.
constexpr int kDigitBits = 11;
constexpr int kSortedBits = 2 * kDigitBits;
constexpr int kLowShift = 32 - kSortedBits; // first radix digit: hash bits 10..20
constexpr std::uint32_t kDigitValues = 1u << kDigitBits;
constexpr std::uint32_t kDigitMask = kDigitValues - 1;

// Both digits' counts, made by the walk.
struct DigitCounts {
  std::uint32_t low[kDigitValues];
  std::uint32_t high[kDigitValues];
};

inline void CountDigits(std::uint32_t hash, DigitCounts &counts) {
  ++counts.low[(hash >> kLowShift) & kDigitMask];
  ++counts.high[hash >> (kLowShift + kDigitBits)];
}

// Turns one digit's counts into the first output slot of each digit value.
void CountsToSlots(std::uint32_t *counts) {
  std::uint32_t sum = 0;
  for (std::uint32_t d = 0; d < kDigitValues; ++d) {
    const std::uint32_t count = counts[d];
    counts[d] = sum;
    sum += count;
  }
}

void ScatterByDigit(const std::uint64_t *from, std::size_t n, int shift, std::uint32_t *slots,
                    std::uint64_t *to) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = from[i];
    to[slots[(k >> shift) & kDigitMask]++] = k;
  }
}

constexpr bool SameSortedBits(std::uint64_t a, std::uint64_t b) {
  return ((a ^ b) >> (64 - kSortedBits)) == 0;
}

// Groups up to this size are finished by insertion steps, larger ones (only a crafted table
// puts many keys on the same top bits) by a full sort, so the last pass stays linear for
// well-spread hashes and n log n at worst. Keys are unique, so any sort gives the same order.
constexpr std::size_t kSmallGroup = 16;

using GroupList = std::vector<std::pair<std::size_t, std::size_t>>;

// Sorts the n `keys` (made by the walk, in registration order; `tmp` is scratch for n keys) and
// appends to `shared` the range [first, end) of every group of keys sharing the radix-sorted
// bits that holds equal hashes: the only places the duplicate pass needs to look.
void SortKeys(std::uint64_t *keys, std::uint64_t *tmp, std::size_t n, DigitCounts &counts,
              GroupList *shared) {
  CountsToSlots(counts.low);
  ScatterByDigit(keys, n, 32 + kLowShift, counts.low, tmp);
  CountsToSlots(counts.high);
  ScatterByDigit(tmp, n, 32 + kLowShift + kDigitBits, counts.high, keys);
  for (std::size_t i = 1; i < n; ++i) {
    if (!SameSortedBits(keys[i], keys[i - 1])) [[likely]]
      continue;
    const std::size_t start = i - 1;
    std::size_t end = i + 1;
    while (end < n && SameSortedBits(keys[end], keys[start]))
      ++end;
    if (end - start <= kSmallGroup) {
      for (std::size_t k = start + 1; k < end; ++k) {
        const std::uint64_t x = keys[k];
        std::size_t j = k;
        for (; j > start && keys[j - 1] > x; --j)
          keys[j] = keys[j - 1];
        keys[j] = x;
      }
    } else {
      std::sort(keys + start, keys + end);
    }
    for (std::size_t k = start + 1; k < end; ++k) {
      if (KeyHash(keys[k]) == KeyHash(keys[k - 1])) {
        shared->emplace_back(start, end);
        break;
      }
    }
    i = end; // keys[end] begins another group
  }
}

// Reads the plain name of the entry whose length byte is at `position` of the archive at
// `base` in `f`, and with `type` the type byte after it. False when they do not lie inside the
// file.
bool ReadEntryName(const ReadOnlyFile &f, std::uint64_t base, std::uint64_t position,
                   std::string *name, std::uint8_t *type = nullptr) {
  std::uint8_t buf[1 + kPackMaxNameLength + 1];
  std::uint64_t at = base + position;
  if (at >= f.Size()) return false;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, f.Size() - at));
  if (!f.ReadAt(at, buf, want)) return false;
  std::size_t n = DecodeNameLength(buf[0]);
  if (n + (type ? 2 : 1) > want) return false;
  *name = DecodeName(buf + 1, n);
  if (type) *type = buf[1 + n];
  return true;
}

// True when the scrambled `stored` name is the configuration file's, compared in place and
// without regard to case. The configuration name is plain ASCII, so folding ASCII letters byte
// by byte decides as the general comparison would (a Shift-JIS lead byte never matches it);
// and with no call in it, the walk that runs this keeps its state in registers.
inline bool IsConfigName(const std::uint8_t *stored, std::size_t n) {
  constexpr std::size_t kLength = std::char_traits<char>::length(kConfigName);
  if (n != kLength) [[likely]]
    return false;
  for (std::size_t i = 0; i < kLength; ++i) {
    std::uint8_t c = UnscrambleNameByte(stored[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c + ('a' - 'A'));
    if (c != static_cast<std::uint8_t>(kConfigName[i])) return false;
  }
  return true;
}

// An archive's handle and header as registration read them. An index build keeps them for the
// archives it registers, so each archive is opened and its header read only once; the handles
// then stay with the archives (see KeptHandleBudget).
struct OpenArchive {
  std::unique_ptr<ReadOnlyFile> file;
  std::uint8_t head[kPackHeaderSize] = {};
  std::size_t have = 0; // header bytes read: all 32 when they lie inside the file
};

// Opens `real_path`, or with `folder` the file `name` in it, and reads the header at `base`.
void ReadHeader(const std::string &real_path, std::uint64_t base, OpenArchive *a,
                const OpenFolder *folder = nullptr, const std::string &name = {}) {
  a->file = folder ? ReadOnlyFile::OpenIn(*folder, name) : ReadOnlyFile::Open(real_path);
  a->have = 0;
  if (!a->file || a->file->Size() < base) return;
  // One read for the whole header: registration needs the first 12 bytes, the build all 32.
  std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(kPackHeaderSize, a->file->Size() - base));
  if (a->file->ReadAt(base, a->head, want)) a->have = want;
}

// An archive file found by the discovery walk, to be registered in the walk's order.
struct Candidate {
  std::string list_path;
  std::string real_path;
  const OpenFolder *folder; // where the walk found it, open
  std::string name;         // its name there
};

// What the discovery walk found: the archives, and the folders holding them, kept open.
struct WalkResult {
  std::vector<Candidate> candidates;
  std::vector<std::unique_ptr<OpenFolder>> folders;
};

// What registration makes of a header, its limits aside: 1 an archive, 0 not an archive
// (ignored without a message), -1 damaged or too old (104120).
int HeaderKind(const OpenArchive &a) {
  if (a.have < 4 || std::memcmp(a.head, kPackMagic, 4) != 0) return 0;
  if (a.have < 12 || LoadU32(a.head + 4) < kPackMinVersion) return -1;
  return 1;
}

// The checks of registration on what ReadHeader read; `open` (may be null) receives the
// handle of a registered archive.
int RegisterRead(Engine &e, const std::string &list_path, const std::string &real_path,
                 std::uint64_t base, OpenArchive &a, std::vector<OpenArchive> *open) {
  ResourceState &r = e.resource;
  if (!a.file) {
    Fail(err::kPackOpen, list_path);
    return -2;
  }
  if (const int kind = HeaderKind(a); kind <= 0) {
    if (kind < 0) return Fail(err::kPackVersion, list_path);
    // Not an archive: not registered and no message, but remembered, and the player's
    // terminal hears of it: a download damaged at its start looks exactly like this.
    r.skipped_packs.push_back(list_path);
    std::fprintf(stderr, "zanove: %s does not begin as a pack archive (damaged?); ignored\n",
                 real_path.c_str());
    return 0;
  }
  std::uint32_t count = LoadU32(a.head + 8);
  std::uint64_t total = static_cast<std::uint64_t>(r.total_entries) + count;
  if (total > kMaxPackEntries)
    return Fail(err::kTooManyPackEntries, static_cast<int>(kMaxPackEntries));
  r.total_entries = static_cast<std::uint32_t>(total);
  if (r.pack_list.size() >= static_cast<std::size_t>(kMaxPackArchives))
    return Fail(err::kTooManyPacks, kMaxPackArchives);
  PackArchive p;
  p.list_path = list_path;
  p.real_path = real_path;
  p.base = base;
  p.is_update = UpdateNumber(list_path) != 0;
  r.pack_list.push_back(std::move(p));
  if (open) open->push_back(std::move(a));
  return 0;
}

int Register(Engine &e, const std::string &list_path, const std::string &real_path,
             std::uint64_t base, std::vector<OpenArchive> *open) {
  OpenArchive a;
  ReadHeader(real_path, base, &a);
  return RegisterRead(e, list_path, real_path, base, a, open);
}

// The discovery walk over the folders: the archives to register, in order (update archives
// last, by number). Returns 0, or the folder limit error met after the archives listed.
int CollectCandidates(Engine &e, WalkResult *out) {
  ResourceState &r = e.resource;
  struct Folder {
    std::string list_path;
    std::string real_path;
    int depth;
  };
  std::vector<Folder> folders;
  folders.push_back({".", e.core.game_folder.empty() ? "." : e.core.game_folder, 1});
  std::vector<FolderEntry> entries;
  const OpenFolder *update_folder[9] = {};
  std::string update_name[9];
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const Folder cur = folders[i]; // copied: the list grows below
    auto open = OpenFolder::Open(cur.real_path);
    if (!open || !ListFolder(*open, &entries)) continue;
    const OpenFolder *folder = open.get();
    out->folders.push_back(std::move(open));
    for (const FolderEntry &ent : entries) {
      if (ent.is_folder) {
        if (!EqualsNoCase(ent.name, "pac") || cur.depth > kPackFolderDepth) continue;
        if (folders.size() >= static_cast<std::size_t>(kMaxWalkFolders))
          return err::kTooManyFolders;
        if (cur.depth >= kMaxWalkDepth) return err::kFoldersTooDeep;
        folders.push_back(
            {cur.list_path + "\\" + ent.name, cur.real_path + "/" + ent.name, cur.depth + 1});
        continue;
      }
      if (!ent.is_file || !EndsWithNoCase(ent.name, ".zpf")) continue;
      std::string list_path = LowerSjis(cur.list_path + "\\" + ent.name);
      std::string real_path = cur.real_path + "/" + ent.name;
      int n = UpdateNumber(ent.name);
      if (n != 0 && ent.name.size() == 11) {
        r.update_slots[n - 1] = PackArchive{list_path, real_path, 0, true, nullptr};
        r.update_slot_used[n - 1] = true;
        update_folder[n - 1] = folder;
        update_name[n - 1] = ent.name;
        continue;
      }
      out->candidates.push_back({std::move(list_path), std::move(real_path), folder, ent.name});
    }
  }
  for (int n = 0; n < 9; ++n)
    if (r.update_slot_used[n])
      out->candidates.push_back({r.update_slots[n].list_path, r.update_slots[n].real_path,
                                 update_folder[n], update_name[n]});
  return 0;
}

// The walk over one archive's entry table: each entry's place follows from the previous name's

// The discovery walk and the registration of what it found, in order; `open` as for
// RegisterRead. A folder limit met by the walk is reported after the archives found before it
// are registered.
int Discover(Engine &e, std::vector<OpenArchive> *open) {
  WalkResult walk;
  const int folder_error = CollectCandidates(e, &walk);
  for (const Candidate &c : walk.candidates) {
    OpenArchive a;
    ReadHeader(c.real_path, 0, &a, c.folder, c.name);
    if (RegisterRead(e, c.list_path, c.real_path, 0, a, open) < 0) return -1;
  }
  return folder_error != 0 ? Fail(folder_error) : 0;
}

// The walk over one archive's entry table: each entry's place follows from the previous name's
// length, so one table is a serial chain of loads. The build walks two tables side by side to
// keep two chains in flight, with little state per table so both stay in registers.
struct TableWalk {
  const std::uint8_t *table = nullptr; // followed by kWalkSlack readable bytes
  std::size_t size = 0;
  std::size_t off = 0;    // never beyond `size`
  std::uint32_t left = 0; // entries still to walk
  std::uint32_t pack = 0; // the archive number, in place for the keys
};

// Bytes readable after a table, so a length byte can be read before the entry is known to fit.
constexpr std::size_t kWalkSlack = 8;

// Checks an archive's header for the build and reads its table into `buffer`; false when
// either is damaged.
bool ReadTable(const OpenArchive &o, std::uint64_t base, std::uint32_t pack,
               std::vector<std::uint8_t> &buffer, TableWalk *w) {
  if (o.have != kPackHeaderSize) return false;
  const ReadOnlyFile &f = *o.file;
  const std::uint32_t count = LoadU32(o.head + 8);
  const std::uint32_t table_size = LoadU32(o.head + 12);
  const std::uint64_t room = f.Size() - base - kPackHeaderSize;
  if (table_size > room || static_cast<std::uint64_t>(count) * kPackEntryFixedSize > table_size)
    return false;
  if (buffer.size() < table_size + kWalkSlack) buffer.resize(table_size + kWalkSlack);
  if (!f.ReadAt(base + kPackHeaderSize, buffer.data(), table_size)) return false;
  std::memset(buffer.data() + table_size, 0, kWalkSlack);
  *w = {buffer.data(), table_size, 0, count, pack << PackIndexEntry::kOffsetBits};
  return true;
}

// Reads one entry: its key and its hash digits. False when the table is damaged.
inline bool WalkStep(TableWalk &w, std::uint64_t *&keys, DigitCounts &counts,
                     bool &config_in_pack) {
  const std::uint8_t *t = w.table + w.off;
  // Most lengths are stored as their complement: only the few swapped ones need the table,
  // and keeping its load off the usual path lets the walk run ahead to the next entry.
  std::size_t n = static_cast<std::uint8_t>(~t[4]);
  if (kNameLengthTable[n] != n) [[unlikely]]
    n = DecodeNameLength(t[4]);
  if (w.size - w.off < kPackEntryFixedSize + n) return false;
  const std::uint32_t hash = LoadU32(t);
  *keys++ = MakeKey(hash, w.pack | static_cast<std::uint32_t>(w.off));
  --w.left;
  CountDigits(hash, counts);
  if (IsConfigName(t + 5, n)) [[unlikely]]
    config_in_pack = true;
  w.off += kPackEntryFixedSize + n;
  return true;
}

// Walks two tables together while both have entries, then each to its end, writing their keys
// from `*keys` on. Returns 0 when both are whole, else 1 or 2 for the first damaged one.
int WalkTables(TableWalk a, TableWalk b, std::uint64_t *&keys, DigitCounts &counts,
               bool &config_in_pack) {
  std::uint64_t *out = keys; // in a register for the loop
  int bad = 0;
  while (a.left != 0 && b.left != 0) {
    if (!WalkStep(a, out, counts, config_in_pack) || !WalkStep(b, out, counts, config_in_pack))
      break;
  }
  while (bad == 0 && a.left != 0)
    if (!WalkStep(a, out, counts, config_in_pack)) bad = 1;
  while (bad == 0 && b.left != 0)
    if (!WalkStep(b, out, counts, config_in_pack)) bad = 2;
  // The entries fill their table exactly: bytes left over mean a damaged count or table size
  // (a lowered count would otherwise drop members without a word).
  if (bad == 0 && a.off != a.size) bad = 1;
  if (bad == 0 && b.off != b.size) bad = 2;
  keys = out;
  return bad;
}

// How many archive handles may stay open after the build: one per archive, within a quarter
// of the process's descriptor limit, so sounds, images and saves keep room to open; archives
// beyond it are opened again for each lookup.
std::size_t KeptHandleBudget() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return kMaxPackArchives;
  return static_cast<std::size_t>(
      std::min<rlim_t>(static_cast<rlim_t>(kMaxPackArchives), limit.rlim_cur / 4));
}

// The archive's kept handle, or one opened now into `own` (null when it can't be opened).
const ReadOnlyFile *ArchiveFile(const PackArchive &a, std::unique_ptr<ReadOnlyFile> *own) {
  if (a.file) return a.file.get();
  *own = ReadOnlyFile::Open(a.real_path);
  return own->get();
}

} // namespace

// -- registration ------------------------------------------------------------------------------

int RegisterPackArchive(Engine &e, const std::string &list_path, const std::string &real_path,
                        std::uint64_t base) {
  return Register(e, list_path, real_path, base, nullptr);
}

// -- discovery walk ----------------------------------------------------------------------------

int DiscoverPackArchives(Engine &e) {
  return Discover(e, nullptr);
}

// -- index build -------------------------------------------------------------------------------

int BuildIndex(Engine &e) {
  ResourceState &r = e.resource;
  r.pack_list.clear(); // closes the handles an earlier build kept
  // A rebuild refills the old index (every element is overwritten) instead of holding
  // two copies; the state keeps none until the build has succeeded.
  std::vector<std::uint64_t> keys = std::move(r.pack_index);
  r.pack_index.clear();
  r.total_entries = 0;
  r.skipped_packs.clear();
  for (bool &used : r.update_slot_used)
    used = false;
  std::vector<OpenArchive> open;
  if (r.appended) {
    std::string list = LowerSjis(e.core.module_path.empty() ? r.appended_path : e.core.module_path);
    if (Register(e, list, r.appended_path, r.archive_base, &open) != 0) return -1;
    if (r.pack_list.empty()) return Fail(err::kPackVersion, list);
  } else if (Discover(e, &open) != 0) {
    return -1;
  }

  // The walk: every table read into one of two buffers and walked in pairs, the keys written
  // in registration order.
  const std::size_t total = r.total_entries;
  const std::size_t packs = r.pack_list.size();
  keys.resize(total);
  std::uint64_t *out = keys.data();
  DigitCounts counts = {};
  bool config_in_pack = false;
  std::vector<std::uint8_t> tables[2];
  for (std::size_t p = 0; p < packs; p += 2) {
    const auto number = static_cast<std::uint32_t>(p);
    TableWalk w[2];
    if (!ReadTable(open[p], r.pack_list[p].base, number, tables[0], &w[0]))
      return Fail(err::kPackVersion, r.pack_list[p].list_path);
    if (p + 1 < packs &&
        !ReadTable(open[p + 1], r.pack_list[p + 1].base, number + 1, tables[1], &w[1])) {
      // Damage in the earlier table is reported first.
      const bool first_whole = WalkTables(w[0], TableWalk{}, out, counts, config_in_pack) == 0;
      return Fail(err::kPackVersion, r.pack_list[first_whole ? p + 1 : p].list_path);
    }
    if (int bad = WalkTables(w[0], w[1], out, counts, config_in_pack); bad != 0)
      return Fail(err::kPackVersion, r.pack_list[p + bad - 1].list_path);
  }

  GroupList shared;
  {
    // Left uninitialised: every slot is written by the first scatter before it is read.
    std::unique_ptr<std::uint64_t[]> tmp(new std::uint64_t[total]);
    SortKeys(keys.data(), tmp.get(), total, counts, &shared);
  }

  // Duplicates: within each run of equal hashes, in registration order, a name seen before is
  // either replaced (the newer entry is in an update archive) or an error. Names are re-read
  // from the archives only here, so the tables need not stay in memory.
  bool any_disabled = false;
  std::vector<std::string> names;
  std::unordered_map<std::string, std::size_t> live;
  for (const auto &[group, group_end] : shared) {
    for (std::size_t start = group; start < group_end;) {
      std::size_t end = start + 1;
      while (end < group_end && KeyHash(keys[end]) == KeyHash(keys[start]))
        ++end;
      if (end - start > 1) {
        names.resize(end - start);
        for (std::size_t k = start; k < end; ++k) {
          const PackIndexEntry x = PackIndexEntry::OfKey(keys[k]);
          const PackArchive &a = r.pack_list[x.pack];
          if (!ReadEntryName(*open[x.pack].file, a.base, x.Position(), &names[k - start]))
            return Fail(err::kPackOpen, a.list_path);
        }
        // A name has one live entry at a time (a later one replaces it or stops the build), so
        // keeping the live entry per name (names equal without regard to case have the same
        // lower-case form) handles even a long run of equal hashes in linear time.
        live.clear();
        for (std::size_t j = start; j < end; ++j) {
          auto [it, fresh] = live.try_emplace(LowerSjis(names[j - start]), j);
          if (fresh) continue;
          if (!r.pack_list[PackIndexEntry::OfKey(keys[j]).pack].is_update)
            return Fail(err::kPackDuplicate, names[j - start]);
          keys[it->second] = kDisabledKey;
          it->second = j;
          any_disabled = true;
        }
      }
      start = end;
    }
  }
  if (any_disabled) keys.erase(std::remove(keys.begin(), keys.end(), kDisabledKey), keys.end());
  // The archives keep the handles the build opened, so a lookup opens nothing.
  const std::size_t keep = std::min(packs, KeptHandleBudget());
  for (std::size_t p = 0; p < keep; ++p)
    r.pack_list[p].file = std::move(open[p].file);
  if (config_in_pack) r.config_in_pack = true;
  r.pack_index = std::move(keys);
  r.pack_index_built = true;
  return 0;
}

// -- find --------------------------------------------------------------------------------------

int FindPackEntry(Engine &e, const std::string &name, FileRecord *rec) {
  const ResourceState &r = e.resource;
  if (r.pack_index.empty() || name.size() > kPackMaxNameLength) return 0;
  std::uint32_t hash = MurmurHash2(name.data(), name.size(), 0);
  auto it = std::lower_bound(r.pack_index.begin(), r.pack_index.end(), MakeKey(hash, 0));
  for (; it != r.pack_index.end() && KeyHash(*it) == hash; ++it) {
    const PackIndexEntry x = PackIndexEntry::OfKey(*it);
    const PackArchive &a = r.pack_list[x.pack];
    std::unique_ptr<ReadOnlyFile> own;
    const ReadOnlyFile *f = ArchiveFile(a, &own);
    if (!f) return -2;
    std::string stored;
    std::uint8_t type = 0;
    if (!ReadEntryName(*f, a.base, x.Position(), &stored, &type)) continue;
    if (!EqualsNoCase(stored, name)) continue;
    rec->state = kSourcePack;
    rec->type = type;
    rec->pack_entry = static_cast<std::int32_t>(it - r.pack_index.begin());
    rec->pack_number = static_cast<std::int32_t>(x.pack);
    rec->header_position = x.Position() + 1 + stored.size() + 1;
    return 2;
  }
  return 0;
}

// -- load, verify and repair -------------------------------------------------------------------

std::size_t RepairRecordSize(std::size_t length) {
  std::size_t blocks = (length + kRepairBlockSize - 1) / kRepairBlockSize;
  return kRepairHeaderSize + 2 * blocks + kRepairBlockSize;
}

int RepairStoredBytes(std::uint8_t *data, std::size_t length, std::uint32_t checksum,
                      const std::uint8_t *record, std::size_t record_length) {
  if (MurmurHash2(data, length, 0) == checksum) return 0;
  if (!record || record_length < kRepairHeaderSize) return -1;
  if (LoadU32(record) != kRepairBlockSize) return -1; // 0: no repair data
  std::size_t blocks = (length + kRepairBlockSize - 1) / kRepairBlockSize;
  if (LoadU32(record + 4) != blocks || record_length < RepairRecordSize(length)) return -1;
  const std::uint8_t *checks = record + kRepairHeaderSize;
  const std::uint8_t *parity = checks + 2 * blocks;
  std::uint8_t sum[kRepairBlockSize] = {};
  for (std::size_t b = 0; b < blocks; ++b) {
    std::size_t start = b * kRepairBlockSize;
    std::size_t n = std::min<std::size_t>(kRepairBlockSize, length - start);
    for (std::size_t c = 0; c < n; ++c)
      sum[c] ^= data[start + c];
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    std::size_t start = b * kRepairBlockSize;
    std::size_t n = std::min<std::size_t>(kRepairBlockSize, length - start);
    if ((Crc32(data + start, n) & 0xFFFF) == LoadU16(checks + 2 * b)) continue;
    // The other blocks' XOR is the whole XOR without this block's own bytes.
    for (std::size_t c = 0; c < n; ++c)
      if (parity[c] != sum[c]) data[start + c] = parity[c] ^ sum[c] ^ data[start + c];
  }
  return MurmurHash2(data, length, 0) == checksum ? 1 : -1;
}

namespace {

// Checks stored bytes read from `f`; the RepairRecord is read only when the checksum fails.
int VerifyMember(const ReadOnlyFile &f, std::uint64_t record_at, std::uint8_t *data,
                 std::size_t length, std::uint32_t checksum, const std::string &name) {
  if (MurmurHash2(data, length, 0) == checksum) return 0;
  std::uint8_t head[kRepairHeaderSize];
  if (record_at > f.Size() || f.Size() - record_at < sizeof head || !f.ReadAt(record_at, head, 8))
    return -1;
  if (LoadU32(head) != kRepairBlockSize) return -1;
  std::size_t need = RepairRecordSize(length);
  if (f.Size() - record_at < need) return -1;
  std::vector<std::uint8_t> record(need);
  if (!f.ReadAt(record_at, record.data(), need)) return -1;
  DevTrace("pack", Sjis("[%s] ファイルに破損が見つかりました。修復を試みます。").c_str(), name);
  int result = RepairStoredBytes(data, length, checksum, record.data(), need);
  if (result > 0) DevTrace("pack", Sjis("[%s] ファイルの修復に成功しました。").c_str(), name);
  return result;
}

enum InflateResult { kInflateOk, kInflateDataError, kInflateBufferShort, kInflateOther };

// Inflates a zlib stream into exactly `size` bytes.
InflateResult InflateMember(const std::uint8_t *src, std::size_t src_len, std::uint8_t *out,
                            std::size_t size) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return kInflateOther;
  zs.next_in = const_cast<Bytef *>(src);
  zs.avail_in = static_cast<uInt>(src_len);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(size);
  int rc = inflate(&zs, Z_FINISH);
  std::size_t produced = size - zs.avail_out;
  std::size_t left_in = zs.avail_in;
  inflateEnd(&zs);
  switch (rc) {
  case Z_STREAM_END:
    // A stream shorter than the recorded size would hand out unwritten bytes.
    return produced == size ? kInflateOk : kInflateDataError;
  case Z_BUF_ERROR:
    // Output full with input left: the member is bigger than recorded. Input used up
    // before the end of the stream: truncated data.
    return (zs.avail_out == 0 && left_in > 0) ? kInflateBufferShort : kInflateDataError;
  case Z_OK:
    return zs.avail_out == 0 ? kInflateBufferShort : kInflateDataError;
  case Z_DATA_ERROR:
  case Z_NEED_DICT:
    return kInflateDataError;
  default:
    return kInflateOther;
  }
}

} // namespace

MemberStatus ReadPackMember(const ReadOnlyFile &f, std::uint64_t base,
                            std::uint64_t header_position, const CompressorPlugin *plugin,
                            const std::string &name, FileBuffer *out, std::uint32_t *size,
                            bool *repaired) {
  if (repaired) *repaired = false;
  std::uint8_t raw[kPackMemberHeaderSize];
  if (f.Size() < base || !f.ReadAt(base + header_position, raw, sizeof raw))
    return MemberStatus::kDamaged;
  PackMemberHeader h = PackMemberHeader::Parse(raw);
  if (h.compression != kMemberStored && h.compression != kMemberZlib)
    return MemberStatus::kBadCompression;
  const std::uint64_t archive_size = f.Size() - base;
  const std::uint64_t stored_len = h.StoredLength();
  // zlib cannot expand beyond about 1032:1; a larger claim is a damaged header, and refusing
  // it keeps a bad size from becoming a huge allocation.
  bool bad_size = h.compression == kMemberZlib &&
                  h.size > static_cast<std::uint64_t>(h.stored_size) * 1040 + 64;
  if (h.data_offset > archive_size || stored_len > archive_size - h.data_offset || bad_size)
    return MemberStatus::kDamaged;
  const std::uint64_t data_at = base + h.data_offset;
  FileBuffer buf(static_cast<std::uint8_t *>(std::malloc(h.size ? h.size : 1)));
  if (!buf) return MemberStatus::kNoMemory;
  if (h.compression == kMemberStored) {
    if (!f.ReadAt(data_at, buf.get(), h.size)) return MemberStatus::kDamaged;
    int v = VerifyMember(f, data_at + h.size, buf.get(), h.size, h.checksum, name);
    if (v < 0) return MemberStatus::kDamaged;
    if (repaired) *repaired = v > 0;
  } else {
    FileBuffer stored(static_cast<std::uint8_t *>(std::malloc(h.stored_size ? h.stored_size : 1)));
    if (!stored) return MemberStatus::kNoMemory;
    if (!f.ReadAt(data_at, stored.get(), h.stored_size)) return MemberStatus::kDamaged;
    if (UsesPlugin(CompressKind::kPackMember)) {
      static const CompressorPlugin kNone;
      if (Expand(plugin ? *plugin : kNone, CompressKind::kPackMember, stored.get(), h.stored_size,
                 buf.get(), h.size) != 0)
        return MemberStatus::kDamaged;
    } else {
      InflateResult z = InflateMember(stored.get(), h.stored_size, buf.get(), h.size);
      // Damaged input can also overrun the output, so both failures check the stored bytes
      // first: only intact bytes that inflate too far mean a wrong recorded size.
      if (z == kInflateDataError || z == kInflateBufferShort) {
        int v =
            VerifyMember(f, data_at + h.stored_size, stored.get(), h.stored_size, h.checksum, name);
        if (v < 0) return MemberStatus::kDamaged;
        if (repaired) *repaired = v > 0;
        if (v > 0) z = InflateMember(stored.get(), h.stored_size, buf.get(), h.size);
        if (z == kInflateDataError) return MemberStatus::kDamaged;
      }
      if (z == kInflateBufferShort) return MemberStatus::kBufferShort;
      if (z == kInflateOther) return MemberStatus::kInflateFailed;
    }
  }
  *out = std::move(buf);
  *size = h.size;
  return MemberStatus::kOk;
}

int LoadPackMember(Engine &e, FileRecord *rec, const std::string &name) {
  const ResourceState &r = e.resource;
  if (rec->pack_number < 0 || static_cast<std::size_t>(rec->pack_number) >= r.pack_list.size())
    return -3;
  const PackArchive &a = r.pack_list[rec->pack_number];
  std::unique_ptr<ReadOnlyFile> own;
  const ReadOnlyFile *f = ArchiveFile(a, &own);
  if (!f) {
    Fail(err::kPackOpen, a.list_path);
    return -3;
  }
  FileBuffer buf;
  std::uint32_t size = 0;
  switch (
      ReadPackMember(*f, a.base, rec->header_position, &r.compressor, name, &buf, &size, nullptr)) {
  case MemberStatus::kOk:
    rec->data = std::move(buf);
    rec->size = size;
    return 0;
  case MemberStatus::kBadCompression:
    Fail(err::kPackOpen, a.list_path);
    return -3;
  case MemberStatus::kNoMemory:
    Fail(err::kFileReadMemory, name);
    return -3;
  case MemberStatus::kBufferShort:
    Fail(err::kUnpackBuffer, name);
    return -2;
  case MemberStatus::kInflateFailed:
    Fail(err::kUnpackMemory, name);
    return -2;
  case MemberStatus::kDamaged:
  default:
    Fail(err::kPackDamagedMember, a.list_path, name);
    return -2;
  }
}

bool ParsePackTable(const ReadOnlyFile &f, std::uint64_t base, std::vector<PackTableEntry> *out,
                    std::string *error) {
  out->clear();
  std::uint8_t head[kPackHeaderSize];
  if (f.Size() < base || !f.ReadAt(base, head, sizeof head) ||
      std::memcmp(head, kPackMagic, 4) != 0) {
    *error = "not a pack archive";
    return false;
  }
  std::uint32_t version = LoadU32(head + 4);
  std::uint32_t count = LoadU32(head + 8);
  std::uint32_t table_size = LoadU32(head + 12);
  if (version < kPackMinVersion) {
    *error = "unsupported archive version " + std::to_string(version);
    return false;
  }
  if (table_size > f.Size() - base - kPackHeaderSize ||
      static_cast<std::uint64_t>(count) * kPackEntryFixedSize > table_size) {
    *error = "entry table runs past the end of the file";
    return false;
  }
  std::vector<std::uint8_t> table(table_size);
  if (!f.ReadAt(base + kPackHeaderSize, table.data(), table_size)) {
    *error = "cannot read the entry table";
    return false;
  }
  std::size_t off = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (table_size - off < kPackEntryFixedSize) {
      *error = "entry table is damaged";
      return false;
    }
    std::size_t n = DecodeNameLength(table[off + 4]);
    if (table_size - off < kPackEntryFixedSize + n) {
      *error = "entry table is damaged";
      return false;
    }
    PackTableEntry ent;
    ent.hash = LoadU32(&table[off]);
    ent.name = DecodeName(&table[off + 5], n);
    ent.type = table[off + 5 + n];
    ent.header_position = kPackHeaderSize + off + 6 + n;
    ent.header = PackMemberHeader::Parse(&table[off + 6 + n]);
    out->push_back(std::move(ent));
    off += kPackEntryFixedSize + n;
  }
  if (off != table_size) {
    *error = "entry table is damaged (" + std::to_string(table_size - off) +
             " bytes beyond its entries)";
    return false;
  }
  return true;
}

} // namespace zn

// Pack archive reader.
//
// Sections: registration | discovery walk | index build | find | load, verify and repair.
//
// The index keeps only hashes and positions; names are re-read from the archive when hashes
// match. Every offset, length and count taken from an archive is checked against the file's
// size before it is used: a damaged archive gives its documented error, never a wild read.
#include "resource/pack_archive.h"

#include "core/engine.h"
#include "core/hash.h"
#include "core/worker_pool.h"
#include "devtools/log.h"
#include "platform/file_access.h"
#include "platform/process.h"
#include "platform/text.h"
#include "resource/name_utils.h"
#include "resource/pack_format.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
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
//
// The walk already parts the keys by the hash's top bit, so the keys of each half are sorted
// on their own, into their own part of the index: by two threads at once when the build has a
// helper, and each thread mostly reading keys it wrote itself (handing cache lines from one
// core to the other costs more here than the scatter's own stores).
constexpr int kDigitBits = 11;
constexpr int kSortedBits = 2 * kDigitBits;
constexpr int kLowShift = 32 - kSortedBits; // first radix digit: hash bits 10..20
constexpr std::uint32_t kDigitValues = 1u << kDigitBits;
constexpr std::uint32_t kDigitMask = kDigitValues - 1;

// Both digits' counts, made by the walk (one set per thread of the build); the low digit's
// apart for each half of the hashes.
struct DigitCounts {
  std::uint32_t low[2][kDigitValues];
  std::uint32_t high[kDigitValues];
};

// Where the walk puts its keys: those with the hash's top bit clear from the front of the
// thread's buffer upwards, the others from its end downwards.
struct KeySink {
  std::uint64_t *lower;
  std::uint64_t *upper; // one past the last key written from the end
};

inline void CountDigits(std::uint32_t hash, DigitCounts &counts) {
  ++counts.low[hash >> 31][(hash >> kLowShift) & kDigitMask];
  ++counts.high[hash >> (kLowShift + kDigitBits)];
}

// One radix pass. With `archive_of`, each key's number (see IndexBuild) is replaced by its
// archive's number on the way.
template <bool kRenumber = false>
void ScatterByDigit(const std::uint64_t *from, std::size_t n, int shift, std::uint32_t *slots,
                    std::uint64_t *to, const std::uint8_t *archive_of = nullptr) {
  constexpr int kBits = PackIndexEntry::kOffsetBits;
  constexpr std::uint64_t kNumber = std::uint64_t{0x7F} << kBits;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t k = from[i];
    if constexpr (kRenumber)
      k = (k & ~kNumber) |
          std::uint64_t{archive_of[static_cast<std::uint32_t>(k) >> kBits]} << kBits;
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

// The last pass over keys[from, to) of the n keys, which the radix passes ordered by their top
// bits: finishes the order of every group of keys sharing those bits that begins there, and
// appends to `shared` the range [first, end) of each group holding equal hashes, the only
// places the duplicate pass needs to look. `from` must begin a group.
void FinishGroups(std::uint64_t *keys, std::size_t from, std::size_t to, std::size_t n,
                  GroupList *shared) {
  for (std::size_t i = from + 1; i < to; ++i) {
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
// close when the build returns.
struct OpenArchive {
  // Shared: the build's other thread may still read the table through the header's copy
  // while registration keeps the archive.
  std::shared_ptr<ReadOnlyFile> file;
  std::uint8_t head[kPackHeaderSize] = {};
  std::size_t have = 0; // header bytes read: all 32 when they lie inside the file
};

// The reading half of registration (no checks, no messages), which a helper can do ahead:
// opens `real_path`, or with `folder` the file `name` in it.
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
                 std::uint64_t base, const OpenArchive &a, std::vector<OpenArchive> *open) {
  ResourceState &r = e.resource;
  if (!a.file) {
    Fail(901040, list_path);
    return -2;
  }
  if (const int kind = HeaderKind(a); kind <= 0)
    return kind == 0 ? 0 : Fail(104120, list_path); // not an archive: ignored silently
  std::uint32_t count = LoadU32(a.head + 8);
  std::uint64_t total = static_cast<std::uint64_t>(r.total_entries) + count;
  if (total > kMaxPackEntries) return Fail(104140, static_cast<int>(kMaxPackEntries));
  r.total_entries = static_cast<std::uint32_t>(total);
  if (r.pack_list.size() >= static_cast<std::size_t>(kMaxPackArchives))
    return Fail(104130, kMaxPackArchives);
  PackArchive p;
  p.list_path = list_path;
  p.real_path = real_path;
  p.base = base;
  p.is_update = UpdateNumber(list_path) != 0;
  r.pack_list.push_back(std::move(p));
  if (open) open->push_back(a);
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
        if (folders.size() >= static_cast<std::size_t>(kMaxWalkFolders)) return 104110;
        if (cur.depth >= kMaxWalkDepth) return 104111;
        folders.push_back(
            {cur.list_path + "\\" + ent.name, cur.real_path + "/" + ent.name, cur.depth + 1});
        continue;
      }
      if (!ent.is_file || !EndsWithNoCase(ent.name, ".zpf")) continue;
      std::string list_path = LowerSjis(cur.list_path + "\\" + ent.name);
      std::string real_path = cur.real_path + "/" + ent.name;
      int n = UpdateNumber(ent.name);
      if (n != 0 && ent.name.size() == 11) {
        r.update_slots[n - 1] = PackArchive{list_path, real_path, 0, true};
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
// length, so one table is a serial chain of loads. The build walks two tables side by side to
// keep two chains in flight, with little state per table so both stay in registers.
struct TableWalk {
  const std::uint8_t *table = nullptr; // followed by kWalkSlack readable bytes
  std::size_t size = 0;
  std::size_t off = 0;    // never beyond `size`
  std::uint32_t left = 0; // entries still to walk
  std::uint32_t pack = 0; // the number the keys carry for the archive, in place
};

// Bytes readable after a table, so a length byte can be read before the entry is known to fit.
constexpr std::size_t kWalkSlack = 8;

// Reads one entry: its key and its hash digits. False when the table is damaged.
inline bool WalkStep(TableWalk &w, KeySink &keys, DigitCounts &counts, bool &config_in_pack) {
  const std::uint8_t *t = w.table + w.off;
  // Most lengths are stored as their complement: only the few swapped ones need the table,
  // and keeping its load off the usual path lets the walk run ahead to the next entry.
  std::size_t n = static_cast<std::uint8_t>(~t[4]);
  if (kNameLengthTable[n] != n) [[unlikely]]
    n = DecodeNameLength(t[4]);
  if (w.size - w.off < kPackEntryFixedSize + n) return false;
  std::uint32_t hash = LoadU32(t);
  // Into the lower or the upper run without a branch (the top bit is a coin toss).
  const std::uint32_t upper = hash >> 31;
  std::uint64_t *at = upper ? keys.upper - 1 : keys.lower;
  *at = MakeKey(hash, w.pack | static_cast<std::uint32_t>(w.off));
  keys.lower += 1 - upper;
  keys.upper -= upper;
  --w.left;
  CountDigits(hash, counts);
  if (IsConfigName(t + 5, n)) [[unlikely]]
    config_in_pack = true;
  w.off += kPackEntryFixedSize + n;
  return true;
}

// Walks two tables together while both have entries, then each to its end. Returns 0 when both
// are whole, else 1 or 2 for the first damaged one.
int WalkTables(TableWalk a, TableWalk b, KeySink &sink, DigitCounts &counts,
               bool &config_in_pack) {
  KeySink keys = sink; // in registers for the loop
  int bad = 0;
  while (a.left != 0 && b.left != 0) {
    if (!WalkStep(a, keys, counts, config_in_pack) || !WalkStep(b, keys, counts, config_in_pack))
      break;
  }
  while (bad == 0 && a.left != 0)
    if (!WalkStep(a, keys, counts, config_in_pack)) bad = 1;
  while (bad == 0 && b.left != 0)
    if (!WalkStep(b, keys, counts, config_in_pack)) bad = 2;
  sink = keys;
  return bad;
}

// -- the build's threads --
//
// With the worker pool running, its first worker is woken as the build starts and takes a
// share of it beside the calling thread. While the caller registers the archives in order,
// both threads claim pairs of the archives found, read their headers and, for what looks like
// an archive, read and walk the tables at once; a large build then has each thread sort the
// keys of one half of the hash range (the walk parts them by the hash's top bit).
//
// Keys made during registration carry the number of the archive among the files found (its
// archive number is not known yet); numbers only grow in the same order as archive numbers,
// so the sort may replace them as it goes without changing any order.
constexpr int kBuildThreads = 2;
constexpr std::uint32_t kNoArchive = ~std::uint32_t{0};
// The files found whose keys can carry their number.
constexpr std::size_t kEarlyWalkFiles = std::size_t{1} << (32 - PackIndexEntry::kOffsetBits);

// One turn of a wait for the other thread of a build, whose part is short and under way: a
// spin, or past a few thousand turns (the other thread lost its processor) a yield.
inline void Relax(unsigned turn) {
  if (turn >= 4096) {
    std::this_thread::yield();
    return;
  }
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

template <typename Done> void SpinUntil(Done done) {
  for (unsigned turn = 0; !done(); ++turn)
    Relax(turn);
}

// What the worker is asked to do, in this order.
enum BuildStage : int {
  kStageWait = 0,  // the caller lists the folders
  kStageRead = 1,  // read and walk the files found
  kStageBuild = 2, // walk what is left and sort beside the caller
  kStageNone = -1, // nothing (more): a small build, or registration failed
};

// Where a file found stands: not yet decided, walked (whole or damaged), or left to the walk
// after registration (not an archive, no room left, or found when keys cannot carry its number).
enum FileWalk : std::uint8_t { kWalkPending = 0, kWalkDone = 1, kWalkLater = 2 };

struct BuildThread {
  DigitCounts counts;
  std::uint64_t *keys = nullptr; // room for `IndexBuild::run_room` keys
  KeySink sink{};
  GroupList shared;
  bool config_in_pack = false;
};

struct IndexBuild {
  // Registration: the files found, each one's header and walk.
  WalkResult walk;
  std::unique_ptr<OpenArchive[]> read;
  std::unique_ptr<std::atomic<bool>[]> header_read;
  std::unique_ptr<std::atomic<std::uint8_t>[]> walked; // FileWalk
  std::atomic<std::size_t> next_file{0};
  std::atomic<bool> stop{false};     // registration failed: read no more
  bool early = false;                 // tables are walked during registration
  std::atomic<std::int64_t> room{0}; // keys the early walks may still write
  // After registration.
  const std::vector<PackArchive> *packs = nullptr;
  const std::vector<OpenArchive> *open = nullptr;
  std::vector<std::uint32_t> key_number; // per archive: the number its keys carry
  std::vector<std::uint32_t> later;      // archives whose tables are still to walk
  std::uint8_t archive_of[kEarlyWalkFiles] = {}; // key number -> archive number
  bool renumber = false;                         // some key number is not its archive's
  std::uint64_t *index = nullptr;                // the sorted keys
  std::uint64_t *tmp = nullptr;                  // scratch for the first scatter
  std::size_t total = 0;
  std::size_t run_room = 0;
  std::atomic<std::uint32_t> next_pair{0};
  std::atomic<std::uint32_t> first_bad{kNoArchive}; // first damaged, as a key number
  std::atomic<int> stage{kStageWait};
  std::atomic<int> helper{0}; // 0 not yet, 1 taking part after registration, 2 too late
  std::atomic<bool> worker_up{false}; // the worker has started on the files found
  std::atomic<std::uint32_t> arrived{0};
  std::atomic<bool> helper_done{false};
  BuildThread thread[kBuildThreads];
};

// Table buffers, kept by each thread for the next build (a thread's own allocations freed by
// another would make its heap hand pages back at every build). Very large ones are let go.
std::vector<std::uint8_t> &TableBuffer(int i) {
  static thread_local std::vector<std::uint8_t> buffers[2];
  return buffers[i];
}
void TrimTableBuffers() {
  constexpr std::size_t kKeep = std::size_t{4} << 20;
  for (int i = 0; i < 2; ++i)
    if (TableBuffer(i).capacity() > kKeep) std::vector<std::uint8_t>().swap(TableBuffer(i));
}

// The two threads of a build meet here after the walk. Their shares are even, so the first
// to arrive spins rather than sleeping: a sleeping thread takes about a tenth of a
// millisecond to wake again.
void Meet(IndexBuild &b) {
  b.arrived.fetch_add(1, std::memory_order_acq_rel);
  SpinUntil([&] { return b.arrived.load(std::memory_order_acquire) == kBuildThreads; });
}

// The worker's wait for the caller to move on from `stage`: spinning for a while (listing the
// folders or registering the archives takes a fraction of a millisecond), then asleep, as
// registration may stop to show an error.
int WaitWhile(IndexBuild &b, int stage) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
  for (unsigned spins = 1;; ++spins) {
    if (int now = b.stage.load(std::memory_order_acquire); now != stage) return now;
    Relax(0);
    if (spins % 64 == 0 && std::chrono::steady_clock::now() > give_up) break;
  }
  b.stage.wait(stage, std::memory_order_acquire);
  return b.stage.load(std::memory_order_acquire);
}

void NoteDamaged(IndexBuild &b, std::uint32_t number) {
  std::uint32_t seen = b.first_bad.load(std::memory_order_relaxed);
  while (number < seen && !b.first_bad.compare_exchange_weak(seen, number))
    ;
}

// Checks an archive's header for the build and reads its table into buffer `slot` of this
// thread; false when either is damaged. `number` is what its keys carry.
bool ReadTable(const OpenArchive &o, std::uint64_t base, std::uint32_t number, int slot,
               TableWalk *w) {
  if (o.have != kPackHeaderSize) return false;
  const ReadOnlyFile &f = *o.file;
  const std::uint32_t count = LoadU32(o.head + 8);
  const std::uint32_t table_size = LoadU32(o.head + 12);
  const std::uint64_t room = f.Size() - base - kPackHeaderSize;
  if (table_size > room || static_cast<std::uint64_t>(count) * kPackEntryFixedSize > table_size)
    return false;
  std::vector<std::uint8_t> &buffer = TableBuffer(slot);
  if (buffer.size() < table_size + kWalkSlack) buffer.resize(table_size + kWalkSlack);
  if (!f.ReadAt(base + kPackHeaderSize, buffer.data(), table_size)) return false;
  std::memset(buffer.data() + table_size, 0, kWalkSlack);
  *w = {buffer.data(), table_size, 0, count, number << PackIndexEntry::kOffsetBits};
  return true;
}

// One table to walk: the archive's handle and header, its base in the file, its key number.
struct TableToWalk {
  const OpenArchive *archive = nullptr;
  std::uint64_t base = 0;
  std::uint32_t number = 0;
};

// Reads and walks two tables (or the first alone), noting the first damaged one.
void WalkPair(IndexBuild &b, BuildThread &t, const TableToWalk (&tables)[2]) {
  TableWalk w[2];
  const std::uint32_t numbers[2] = {tables[0].number, tables[1].number};
  if (!ReadTable(*tables[0].archive, tables[0].base, numbers[0], 0, &w[0])) {
    NoteDamaged(b, numbers[0]);
    return;
  }
  if (tables[1].archive &&
      !ReadTable(*tables[1].archive, tables[1].base, numbers[1], 1, &w[1])) {
    // Damage in the earlier table is reported first.
    const bool first_whole = WalkTables(w[0], TableWalk{}, t.sink, t.counts, t.config_in_pack) == 0;
    NoteDamaged(b, first_whole ? numbers[1] : numbers[0]);
    return;
  }
  if (int bad = WalkTables(w[0], w[1], t.sink, t.counts, t.config_in_pack); bad != 0)
    NoteDamaged(b, numbers[bad - 1]);
}

// During registration: claims the next two files found, reads their headers and, for what
// will be an archive if registration takes it, walks the tables. False when none is left.
bool ReadNextFiles(IndexBuild &b, int thread) {
  if (b.stop.load(std::memory_order_relaxed)) return false;
  const std::size_t files = b.walk.candidates.size();
  const std::size_t first = b.next_file.fetch_add(2, std::memory_order_relaxed);
  if (first >= files) return false;
  const std::size_t end = std::min(first + 2, files);
  for (std::size_t i = first; i < end; ++i) {
    const Candidate &c = b.walk.candidates[i];
    ReadHeader(c.real_path, 0, &b.read[i], c.folder, c.name);
    b.header_read[i].store(true, std::memory_order_release);
  }
  TableToWalk tables[2];
  int walking = 0;
  for (std::size_t i = first; i < end; ++i) {
    const OpenArchive &a = b.read[i];
    const bool archive = HeaderKind(a) == 1; // registration takes it, or stops the build
    const std::int64_t count = archive ? LoadU32(a.head + 8) : 0;
    if (!b.early || !archive || b.room.fetch_sub(count) < count) {
      b.walked[i].store(kWalkLater, std::memory_order_release);
      continue;
    }
    tables[walking++] = {&a, 0, static_cast<std::uint32_t>(i)};
  }
  if (walking == 0) return true;
  WalkPair(b, b.thread[thread], tables);
  for (int k = 0; k < walking; ++k)
    b.walked[tables[k].number].store(kWalkDone, std::memory_order_release);
  return true;
}

// File i's header, reading (and walking) the next files while the worker still reads it.
OpenArchive &HeaderOf(IndexBuild &b, std::size_t i) {
  for (unsigned turn = 0; !b.header_read[i].load(std::memory_order_acquire);)
    if (!ReadNextFiles(b, 0)) Relax(turn++);
  return b.read[i];
}

// After registration: claims pairs of the archives not walked yet until none is left.
void WalkLater(IndexBuild &b, BuildThread &t) {
  const std::size_t n = b.later.size();
  for (;;) {
    const std::size_t i = std::size_t{b.next_pair.fetch_add(1, std::memory_order_relaxed)} * 2;
    if (i >= n) return;
    TableToWalk tables[2];
    for (std::size_t k = 0; k < 2 && i + k < n; ++k) {
      const std::uint32_t p = b.later[i + k];
      tables[k] = {&(*b.open)[p], (*b.packs)[p].base, b.key_number[p]};
    }
    WalkPair(b, t, tables);
  }
}

// Sorts the keys of one half of the hashes (`half` 0: top bit clear) into their part of the
// index: both radix passes and the last pass. The first pass also puts archive numbers in the
// keys made during registration.
void SortHalf(IndexBuild &b, int half) {
  std::uint32_t slots[kDigitValues];
  // The lower half's keys come first in the index.
  std::size_t lower = 0;
  for (const BuildThread &t : b.thread)
    lower += static_cast<std::size_t>(t.sink.lower - t.keys);
  const std::size_t from = half == 0 ? 0 : lower;
  const std::size_t to = half == 0 ? lower : b.total;
  std::uint32_t sum = static_cast<std::uint32_t>(from);
  for (std::uint32_t d = 0; d < kDigitValues; ++d) {
    slots[d] = sum;
    for (const BuildThread &t : b.thread)
      sum += t.counts.low[half][d];
  }
  for (const BuildThread &t : b.thread) {
    const std::uint64_t *run = half == 0 ? t.keys : t.sink.upper;
    const std::uint64_t *end = half == 0 ? t.sink.lower : t.keys + b.run_room;
    const std::size_t n = static_cast<std::size_t>(end - run);
    if (b.renumber)
      ScatterByDigit<true>(run, n, 32 + kLowShift, slots, b.tmp, b.archive_of);
    else
      ScatterByDigit(run, n, 32 + kLowShift, slots, b.tmp);
  }
  sum = static_cast<std::uint32_t>(from);
  for (std::uint32_t d = half * kDigitValues / 2; d < (half + 1) * kDigitValues / 2; ++d) {
    slots[d] = sum;
    for (const BuildThread &t : b.thread)
      sum += t.counts.high[d];
  }
  ScatterByDigit(b.tmp + from, to - from, 32 + kLowShift + kDigitBits, slots, b.index);
  // Groups never cross the halves: their keys differ in the top bit.
  FinishGroups(b.index, from, to, to, &b.thread[half].shared);
}

// The discovery walk and the registration of what it found, in order; `open` as for
// RegisterRead. With a build `b`, the files found are read (and walked) by both of its threads
// while this one registers them.
int Discover(Engine &e, std::vector<OpenArchive> *open, IndexBuild *b = nullptr) {
  WalkResult local;
  WalkResult &walk = b ? b->walk : local;
  const std::vector<Candidate> &found = walk.candidates;
  const int folder_error = CollectCandidates(e, &walk);
  if (b) {
    b->read = std::make_unique<OpenArchive[]>(found.size());
    b->header_read = std::make_unique<std::atomic<bool>[]>(found.size());
    b->walked = std::make_unique<std::atomic<std::uint8_t>[]>(found.size());
    b->early = found.size() <= kEarlyWalkFiles;
    b->stage.store(kStageRead, std::memory_order_release);
    b->stage.notify_all();
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    OpenArchive own;
    OpenArchive &a = b ? HeaderOf(*b, i) : own;
    if (!b) ReadHeader(found[i].real_path, 0, &a, found[i].folder, found[i].name);
    const std::size_t before = e.resource.pack_list.size();
    if (RegisterRead(e, found[i].list_path, found[i].real_path, 0, a, open) < 0) {
      if (b) b->stop.store(true, std::memory_order_relaxed);
      return -1;
    }
    if (b && e.resource.pack_list.size() > before)
      b->key_number.push_back(static_cast<std::uint32_t>(i));
  }
  return folder_error != 0 ? Fail(folder_error) : 0;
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

void IndexBuildJob(JobRecord &record) {
  auto &b = *reinterpret_cast<IndexBuild *>(record.Param(0));
  int stage = WaitWhile(b, kStageWait);
  if (stage == kStageRead) {
    b.worker_up.store(true, std::memory_order_release);
    while (ReadNextFiles(b, 1)) {
    }
    stage = WaitWhile(b, kStageRead);
  }
  int none = 0;
  if (stage == kStageBuild && b.helper.compare_exchange_strong(none, 1)) {
    WalkLater(b, b.thread[1]);
    Meet(b);
    if (b.first_bad.load() == kNoArchive) SortHalf(b, 1);
    b.helper_done.store(true, std::memory_order_release);
  } // else not needed, or the caller went on alone
  TrimTableBuffers();
}

int BuildIndex(Engine &e) {
  ResourceState &r = e.resource;
  r.pack_list.clear();
  // A rebuild refills the old index (every element is overwritten) instead of holding
  // two copies; the state keeps none until the build has succeeded.
  std::vector<std::uint64_t> keys = std::move(r.pack_index);
  r.pack_index.clear();
  r.total_entries = 0;
  for (bool &used : r.update_slot_used)
    used = false;
  std::vector<OpenArchive> open;
  auto build = std::make_unique<IndexBuild>();
  IndexBuild &b = *build;
  // With the pool running, its first worker is woken now: it reads and walks files during
  // registration (waking takes about as long as listing the folders) and can then take a share
  // of a large build's sort. This runs at start-up, before anything else hands the pool work.
  // Only with a second processor: the threads wait for each other by spinning.
  static const bool two_processors = ProcessorCount() > 1;
  const bool posted = two_processors && e.workers.Running();
  // Scratch, left uninitialised, in one block: each thread's keys, then the first scatter's
  // output, each with room for the largest index (only what is written is touched; and one
  // block of the same size every time lets the heap keep it for the next build).
  const std::size_t runs = posted ? kBuildThreads : 1;
  b.run_room = kMaxPackEntries;
  b.room.store(kMaxPackEntries);
  std::unique_ptr<std::uint64_t[]> scratch(new std::uint64_t[(runs + 1) * b.run_room]);
  b.tmp = scratch.get() + runs * b.run_room;
  for (std::size_t t = 0; t < kBuildThreads; ++t) {
    std::uint64_t *run = scratch.get() + std::min(t, runs - 1) * b.run_room;
    b.thread[t].keys = run;
    b.thread[t].sink = {run, run + b.run_room}; // empty
  }
  if (posted) {
    JobRecord &job = e.workers.Record(0);
    job.Code() = kJobIndexBuild;
    job.Param(0) = reinterpret_cast<std::uintptr_t>(&b);
    e.workers.Post(0);
  }
  // Sends the worker on (kStageBuild) or home (kStageNone), and collects it.
  auto release_worker = [&](bool help) {
    if (!posted) return;
    b.stage.store(help ? kStageBuild : kStageNone, std::memory_order_release);
    b.stage.notify_all();
  };
  auto collect_worker = [&] {
    if (posted) e.workers.WaitPosted(0);
    TrimTableBuffers();
  };
  int registered = 0;
  if (r.appended) {
    std::string list = LowerSjis(e.core.module_path.empty() ? r.appended_path : e.core.module_path);
    registered = Register(e, list, r.appended_path, r.archive_base, &open) != 0 ? -1 : 0;
    if (registered == 0 && r.pack_list.empty()) registered = Fail(104120, list);
    b.key_number.push_back(0);
  } else {
    registered = Discover(e, &open, &b) != 0 ? -1 : 0;
  }
  if (registered != 0) {
    release_worker(false);
    collect_worker();
    return -1;
  }
  // Walks still running on the worker end first.
  for (std::size_t i = 0; i < b.walk.candidates.size(); ++i)
    SpinUntil([&] { return b.walked[i].load(std::memory_order_acquire) != kWalkPending; });
  const std::size_t total = r.total_entries;
  const std::size_t packs = r.pack_list.size();
  const bool helped = posted && total >= r.index_help_entries;
  if (!helped) release_worker(false);
  for (std::uint32_t p = 0; p < packs; ++p) {
    if (!b.early) b.key_number[p] = p;
    const std::uint32_t number = b.key_number[p];
    b.archive_of[number] = static_cast<std::uint8_t>(p); // number < kEarlyWalkFiles
    b.renumber = b.renumber || number != p;
    if (!b.early || b.walked[number].load(std::memory_order_relaxed) == kWalkLater)
      b.later.push_back(p);
  }

  keys.resize(total);
  b.packs = &r.pack_list;
  b.open = &open;
  b.index = keys.data();
  b.total = total;
  if (helped) {
    release_worker(true);
    // A worker that is up (it took part in registration) is about to join: wait for it.
    if (r.index_help_wait || b.worker_up.load(std::memory_order_acquire))
      SpinUntil([&] { return b.helper.load(std::memory_order_acquire) != 0; });
  }
  WalkLater(b, b.thread[0]);
  int none = 0;
  const bool two = helped && !b.helper.compare_exchange_strong(none, 2);
  if (two) {
    Meet(b);
    ++r.index_builds_helped;
  }
  if (b.first_bad.load() == kNoArchive) {
    SortHalf(b, 0);
    if (!two) SortHalf(b, 1);
    // The worker's half is as long as ours: wait for it awake rather than asleep.
    if (two) SpinUntil([&] { return b.helper_done.load(std::memory_order_acquire); });
  }
  collect_worker();
  if (const std::uint32_t bad = b.first_bad.load(); bad != kNoArchive) {
    // Key numbers grow with archive numbers: the first damaged is the first in order.
    const auto p = static_cast<std::size_t>(
        std::find(b.key_number.begin(), b.key_number.end(), bad) - b.key_number.begin());
    return Fail(104120, p < packs ? r.pack_list[p].list_path : std::string());
  }
  scratch.reset();
  GroupList shared = std::move(b.thread[0].shared);
  shared.insert(shared.end(), b.thread[1].shared.begin(), b.thread[1].shared.end());
  if (b.thread[0].config_in_pack || b.thread[1].config_in_pack) r.config_in_pack = true;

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
            return Fail(901040, a.list_path);
        }
        // A name has one live entry at a time (a later one replaces it or stops the build), so
        // keeping the live entry per name (names equal without regard to case have the same
        // lower-case form) handles even a long run of equal hashes in linear time.
        live.clear();
        for (std::size_t j = start; j < end; ++j) {
          auto [it, fresh] = live.try_emplace(LowerSjis(names[j - start]), j);
          if (fresh) continue;
          if (!r.pack_list[PackIndexEntry::OfKey(keys[j]).pack].is_update)
            return Fail(104150, names[j - start]);
          keys[it->second] = kDisabledKey;
          it->second = j;
          any_disabled = true;
        }
      }
      start = end;
    }
  }
  if (any_disabled) keys.erase(std::remove(keys.begin(), keys.end(), kDisabledKey), keys.end());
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
    auto f = ReadOnlyFile::Open(a.real_path);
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
  auto f = ReadOnlyFile::Open(a.real_path);
  if (!f) {
    Fail(901040, a.list_path);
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
    Fail(901040, a.list_path);
    return -3;
  case MemberStatus::kNoMemory:
    Fail(104030, name);
    return -3;
  case MemberStatus::kBufferShort:
    Fail(900040, name);
    return -2;
  case MemberStatus::kInflateFailed:
    Fail(106010, name);
    return -2;
  case MemberStatus::kDamaged:
  default:
    Fail(104100, a.list_path, name);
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
  return true;
}

} // namespace zn

// Resource lookup: probes, loaders, name normalisation and find-by-base-name.
#include "resource/resource_lookup.h"

#include "base/node_tree.h"
#include "engine/engine.h"
#include "platform/file_access.h"
#include "platform/files.h"
#include "platform/text.h"
#include "resource/name_utils.h"
#include "resource/pack_archive.h"
#include "resource/pack_format.h"
#include "script/error_codes.h"

#include <algorithm>
#include <cstring>

namespace zn {
namespace {

// Both branches pass the severity 1 and the arguments through; the report call's result is
// returned unchanged.
template <typename... A> int Report(bool with_location, std::int32_t code, const A &...args) {
  return with_location ? ReportError(code, 1, args...) : ReportErrorNoLocation(code, 1, args...);
}

// Copies `bytes` into a new C-heap buffer for the record.
int CopyIntoRecord(FileRecord *rec, const std::vector<std::uint8_t> &bytes,
                   const std::string &name) {
  // Allocates at least one byte so an empty file still gets a non-null buffer and succeeds. Sizes
  // above 4 GB are reported as a memory error because `rec->size` is 32-bit.
  FileBuffer buf(static_cast<std::uint8_t *>(std::malloc(bytes.empty() ? 1 : bytes.size())));
  if (!buf || bytes.size() > UINT32_MAX) {
    ReportErrorNoLocation(err::kFileReadMemory, 1, name);
    return -3;
  }
  if (!bytes.empty()) std::memcpy(buf.get(), bytes.data(), bytes.size());
  rec->data = std::move(buf);
  rec->size = static_cast<std::uint32_t>(bytes.size());
  return 0;
}

// Lists are searched from 0 upward and slots front to back, and the first case-insensitive match
// wins. Only the location is recorded; `LoadFile` copies the bytes later.
int ProbeMemoryCache(const Engine &e, const std::string &name, FileRecord *rec) {
  for (int list = 0; list < kMemoryCacheLists; ++list) {
    const std::vector<CachedFile> &files = e.resource.memory_cache[list].files;
    for (std::size_t slot = 0; slot < files.size(); ++slot) {
      if (!EqualsNoCase(files[slot].name, name)) continue;
      rec->state = kSourceMemoryCache;
      rec->cache_list = list;
      rec->cache_slot = static_cast<std::int32_t>(slot);
      rec->type = files[slot].type;
      return kSourceMemoryCache;
    }
  }
  return 0;
}

int ProbeCompilerSet(const Engine &e, const std::string &name, FileRecord *rec) {
  const std::vector<CompilerFile> &files = e.resource.compiler_files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!EqualsNoCase(files[i].name, name)) continue;
    // Compiler-set files always get type 0.
    rec->state = kSourceCompiler;
    rec->compiler_file = static_cast<std::int32_t>(i);
    rec->type = 0;
    return kSourceCompiler;
  }
  return 0;
}

int ProbeLoose(const Engine &e, const std::string &name, FileRecord *rec, bool want_type) {
  std::string real;
  // An empty name fails without touching the disk, and an empty game folder means ".". The path
  // found in `real` is discarded; `LoadLoose` resolves it again.
  if (name.empty() ||
      !FindGameFile(e.core.game_folder.empty() ? "." : e.core.game_folder, name, &real))
    return 0;
  rec->state = kSourceLoose;
  if (want_type) rec->type = FileTypeFromName(name);
  return kSourceLoose;
}

int LoadLoose(const Engine &e, FileRecord *rec, const std::string &name) {
  std::string real = ResolveGamePath(e.core.game_folder.empty() ? "." : e.core.game_folder, name);
  auto f = ReadOnlyFile::Open(real);
  if (!f) {
    ReportErrorNoLocation(err::kFileRead, 1, name);
    return -3;
  }
  if (f->Size() > UINT32_MAX) {
    ReportErrorNoLocation(err::kFileReadMemory, 1, name);
    return -3;
  }
  std::size_t size = static_cast<std::size_t>(f->Size());
  FileBuffer buf(static_cast<std::uint8_t *>(std::malloc(size ? size : 1)));
  if (!buf) {
    ReportErrorNoLocation(err::kFileReadMemory, 1, name);
    return -3;
  }
  // A failed read returns -3 without a report of its own here.
  if (size && !f->ReadAt(0, buf.get(), size)) return -3;
  rec->data = std::move(buf);
  rec->size = static_cast<std::uint32_t>(size);
  return 0;
}

// The codes index differently from `FileTypeFromName`: image 1 is ".png" and 5 is ".psb", sound 1
// is ".ogg". Codes out of range give null, which `FindByBaseName` skips.
const char *ExtensionForCode(int kind, int code) {
  static const char *kImage[] = {".png", ".bmp", ".jpg", ".gif", ".psb"};
  static const char *kSound[] = {".ogg", ".wav"};
  if (kind == kKindImage && code >= 1 && code <= 5) return kImage[code - 1];
  if (kind == kKindSound && code >= 1 && code <= 2) return kSound[code - 1];
  return nullptr;
}

bool HasKindExtension(const std::string &name, int kind) {
  static const char *kImage[] = {".bmp", ".png", ".jpg", ".gif", ".psb"};
  static const char *kSound[] = {".wav", ".ogg"};
  if (kind == kKindImage) {
    for (const char *ext : kImage)
      if (EndsWithNoCase(name, ext)) return true;
    return false;
  }
  if (kind == kKindSound) {
    for (const char *ext : kSound)
      if (EndsWithNoCase(name, ext)) return true;
    return false;
  }
  // Any other kind counts as having its extension, so `kKindAny` names are always probed as given.
  return true;
}

} // namespace

void CurrentSourceOrder(const Engine &e, std::uint8_t order[4]) {
  const ResourceState &r = e.resource;
  const EngineSettings &s = e.settings;
  // Loose files come before packs only in a game without an appended block, and only when the
  // setting for the current mode is on (development when the config is not in a pack, release when
  // it is). Appended games always try packs first.
  bool loose_first = !r.appended && ((!r.config_in_pack && s.loose_first_in_development) ||
                                     (r.config_in_pack && s.loose_first_in_release));
  order[0] = kProbeMemory;
  order[1] = kProbeCompiler;
  order[2] = loose_first ? kProbeLoose : kProbePack;
  order[3] = loose_first ? kProbePack : kProbeLoose;
}

int ProbeFile(Engine &e, const std::string &name, FileRecord *rec, bool want_type) {
  rec->state = kSourceNone;
  rec->type = 0;
  std::uint8_t order[4];
  CurrentSourceOrder(e, order);
  for (std::uint8_t probe : order) {
    int r = 0;
    switch (probe) {
    case kProbeMemory:
      r = ProbeMemoryCache(e, name, rec);
      break;
    case kProbeCompiler:
      r = ProbeCompilerSet(e, name, rec);
      break;
    case kProbePack:
      r = FindPackEntry(e, name, rec);
      break;
    case kProbeLoose:
      r = ProbeLoose(e, name, rec, want_type);
      break;
    }
    // Any nonzero result ends the search, so a negative result from an earlier probe stops the
    // remaining sources from being tried.
    if (r != 0) return r;
  }
  return 0;
}

int LoadFile(Engine &e, FileRecord *rec, const std::string &name) {
  switch (rec->state) {
  case kSourceLoose:
    return LoadLoose(e, rec, name);
  case kSourcePack:
    return LoadPackMember(e, rec, name);
  case kSourceCompiler: {
    const auto &files = e.resource.compiler_files;
    // The indices saved by the probe are checked again against the current list sizes; out of
    // range gives -1.
    if (rec->compiler_file < 0 || static_cast<std::size_t>(rec->compiler_file) >= files.size())
      return -1;
    return CopyIntoRecord(rec, files[rec->compiler_file].bytes, name);
  }
  case kSourceMemoryCache: {
    if (rec->cache_list < 0 || rec->cache_list >= kMemoryCacheLists) return -1;
    const auto &files = e.resource.memory_cache[rec->cache_list].files;
    if (rec->cache_slot < 0 || static_cast<std::size_t>(rec->cache_slot) >= files.size()) return -1;
    return CopyIntoRecord(rec, files[rec->cache_slot].bytes, name);
  }
  default:
    return -1;
  }
}

int ReadGameFile(Engine &e, const std::string &name, FileRecord *rec, bool with_location) {
  int r = ProbeFile(e, name, rec, true);
  if (r == 0) return Report(with_location, err::kFileNotFound, name);
  if (r == -1) return Report(with_location, err::kFileRead, name);
  if (r == -2) return Report(with_location, err::kPackOpen, name);
  // Other negative results return -1 without a report here.
  if (r < 0) return -1;
  return LoadFile(e, rec, name) == 0 ? 0 : -1;
}

int LoadResourceFile(Engine &e, const std::string &name, std::vector<std::uint8_t> *out) {
  FileRecord rec;
  // Without `want_type`, the type of a loose file stays 0.
  int r = ProbeFile(e, name, &rec, false);
  if (r == 0) return -1;
  if (r == -2) return -2; // the caller reports 901040 with its own name
  // Covers -1 and any other negative probe result.
  if (r < 0) {
    ReportErrorNoLocation(err::kFileRead, 1, name);
    return -3;
  }
  if (LoadFile(e, &rec, name) != 0) return -3;
  out->assign(rec.data.get(), rec.data.get() + rec.size);
  return 0;
}

std::string NormaliseFileName(const std::string &name) {
  // Backslashes become "/" for `ResolvePath`; if resolution fails, the slashed name is used as it
  // is. Trailing slashes are then stripped before lowering and swapping back to backslashes.
  std::string slashed = SwapSeparators(name, '\\', '/');
  std::string resolved;
  if (ResolvePath(&resolved, slashed, "", true) == kPathError) resolved = slashed;
  while (!resolved.empty() && resolved.back() == '/')
    resolved.pop_back();
  return SwapSeparators(LowerSjis(resolved), '/', '\\');
}

int FindByBaseName(Engine &e, FileRecord *rec, std::string *full_name, const std::string &requested,
                   int kind) {
  std::string name = NormaliseFileName(requested);
  // Unknown kinds become `kKindAny`, which `HasKindExtension` always accepts.
  if (kind != kKindImage && kind != kKindSound) kind = kKindAny;
  if (HasKindExtension(name, kind)) {
    *full_name = name;
    int r = ProbeFile(e, name, rec, true);
    if (r < 0) return -1;
    // `*full_name` is set even when the file is not found.
    return r > 0 ? 0 : 1;
  }
  // Example: "bg\sky" with image codes 2 then 1 first tries "bg\sky.bmp", then "bg\sky.png". The
  // first probe that finds a file wins.
  const std::uint8_t *order =
      kind == kKindImage ? e.settings.image_extension_order : e.settings.sound_extension_order;
  int count = kind == kKindImage ? 5 : 2;
  for (int i = 0; i < count; ++i) {
    const char *ext = ExtensionForCode(kind, order[i]);
    if (!ext) continue;
    std::string candidate = name + ext;
    int r = ProbeFile(e, candidate, rec, true);
    if (r < 0) return -1;
    if (r > 0) {
      *full_name = candidate;
      return 0;
    }
  }
  return 1;
}

// Nothing is checked for an existing name. The new entry goes to the end, and since
// `ProbeMemoryCache` takes the first match, an older entry with the same name keeps winning.
bool AddCachedFile(Engine &e, int list, const std::string &name, std::vector<std::uint8_t> bytes) {
  if (list < 0 || list >= kMemoryCacheLists || name.size() > kMemoryCacheNameLimit) return false;
  MemoryCacheList &l = e.resource.memory_cache[list];
  if (l.files.size() >= static_cast<std::size_t>(kMemoryCacheListCapacity)) return false;
  CachedFile f;
  f.name = name;
  f.type = FileTypeFromName(name);
  l.total_bytes += bytes.size();
  f.bytes = std::move(bytes);
  l.files.push_back(std::move(f));
  return true;
}

int PreloadCachedFile(Engine &e, int list, const std::string &name, int kind) {
  if (list < 0 || list >= kMemoryCacheLists) return 0;
  FileRecord rec;
  std::string full;
  const int found = FindByBaseName(e, &rec, &full, name, kind);
  if (found == 1) return 0;
  if (found < 0) return ReportError(err::kFileRead, 1, name);
  MemoryCacheList &l = e.resource.memory_cache[list];
  // A hit in this same list moves that slot to the end without reloading, so [a, b, c] with b
  // preloaded becomes [a, c, b]. A hit in another list or source is loaded and appended.
  if (rec.state == kSourceMemoryCache && rec.cache_list == list) {
    const auto at = l.files.begin() + rec.cache_slot;
    std::rotate(at, at + 1, l.files.end());
    return 0;
  }
  if (full.size() > kMemoryCacheNameLimit) return 0; // a name the list can't hold
  if (LoadFile(e, &rec, full) != 0) return -1;
  CachedFile f;
  f.name = full;
  f.type = FileTypeFromName(full);
  f.bytes.assign(rec.data.get(), rec.data.get() + rec.size);
  // When the list is full, the front entry is treated as the oldest and dropped, and its bytes are
  // subtracted from `total_bytes`.
  if (l.files.size() >= static_cast<std::size_t>(kMemoryCacheListCapacity)) {
    l.total_bytes -= l.files.front().bytes.size();
    l.files.erase(l.files.begin());
  }
  l.total_bytes += f.bytes.size();
  l.files.push_back(std::move(f));
  return 0;
}

void ClearCacheList(Engine &e, int list) {
  if (list < 0 || list >= kMemoryCacheLists) return;
  // Resetting to a default list empties the files and zeroes the byte total together.
  e.resource.memory_cache[list] = MemoryCacheList{};
}

} // namespace zn

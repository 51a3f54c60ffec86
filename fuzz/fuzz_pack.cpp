// Fuzz target: a pack archive as the engine finds it in a game folder. Builds the index, then
// finds and loads every member (header, table, member data, repair record, inflation).
#include "engine/engine.h"
#include "platform/file_access.h"
#include "platform/files.h"
#include "resource/pack_archive.h"
#include "resource/resource_lookup.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

char g_folder[64] = "/tmp"; // plain storage: still valid in the exit handler

void RemoveFolder() {
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
}

const std::string &Folder() {
  static std::string folder = [] {
    char tmpl[] = "/tmp/zn-fuzz-pack-XXXXXX";
    if (!mkdtemp(tmpl)) return std::string("/tmp");
    std::snprintf(g_folder, sizeof g_folder, "%s", tmpl);
    std::atexit(RemoveFolder);
    return std::string(tmpl);
  }();
  return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace zn;
  const std::string path = Folder() + "/data.zpf";
  if (!WriteWholeFile(path, data, size)) return 0;
  Engine e;
  EngineScope scope(e);
  e.core.game_folder = Folder();
  e.errors.shown_once = true; // reports are recorded, not printed: the log stays small
  if (BuildIndex(e) != 0) return 0;

  auto f = ReadOnlyFile::Open(path);
  std::vector<PackTableEntry> entries;
  std::string why;
  if (!f || !ParsePackTable(*f, 0, &entries, &why)) return 0;
  std::size_t n = 0;
  for (const PackTableEntry &ent : entries) {
    if (++n > 64) break;
    FileRecord rec;
    if (FindPackEntry(e, ent.name, &rec) == 2) LoadPackMember(e, &rec, ent.name);
    FileBuffer out;
    std::uint32_t out_size = 0;
    bool repaired = false;
    ReadPackMember(*f, 0, ent.header_position, nullptr, ent.name, &out, &out_size, &repaired);
  }
  return 0;
}

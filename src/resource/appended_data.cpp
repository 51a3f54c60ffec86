// Detection of an archive appended to the engine executable.
#include "resource/appended_data.h"

#include "base/hash.h"
#include "engine/engine.h"
#include "platform/file_access.h"
#include "platform/process.h"
#include "resource/pack_format.h"
#include "resource/startup_steps.h"

#include <cstring>

namespace zn {
namespace {

// The marker and the patchable value. Kept writable and read through volatile so that the
// compiler neither folds the value nor drops the block; znpack finds it by the marker.
volatile unsigned char g_res_block[kResMarkerSize + 4] = {'Z',  'N',  '_',  'R',  'E',  'S',  0,
                                                          0x5A, 0x4E, 0xE7, 0x31, 0xC3, 0x9D, 0x24,
                                                          0x6F, 0xB8, 4,    0,    0,    0};

} // namespace

// Copies the four bytes after the marker one at a time through the volatile array, so each is read
// from memory as it stands in the executable, then loads them as one word.
std::uint32_t EmbeddedResValue() {
  std::uint8_t v[4];
  for (int i = 0; i < 4; ++i)
    v[i] = g_res_block[kResMarkerSize + i];
  return LoadU32(v);
}

// res_value is the file offset of the appended header. The function rejects an empty file, a file
// that ends exactly at res_value (nothing appended), an unreadable header or a wrong magic. The
// word at offset 4 is added to res_value to give the archive base, e.g. 1000 + 64 = 1064, which
// must lie inside the file. `*base` and `*screen_saver` are written only on success.
bool DetectAppendedArchive(const std::string &exe_path, std::uint32_t res_value,
                           std::uint64_t *base, bool *screen_saver) {
  if (res_value == kResNothingAppended) return false;
  auto f = ReadOnlyFile::Open(exe_path);
  if (!f || f->Size() == 0 || f->Size() == res_value) return false;
  std::uint8_t head[kAppendedHeaderSize];
  if (!f->ReadAt(res_value, head, sizeof head) || std::memcmp(head, kAppendedMagic, 4) != 0)
    return false;
  std::uint64_t at = static_cast<std::uint64_t>(res_value) + LoadU32(head + 4);
  if (at >= f->Size()) return false;
  *base = at;
  *screen_saver = LoadU32(head + 8) != 0;
  return true;
}

AppendedPlugin ReadAppendedPlugin(const std::string &exe_path, std::uint32_t res_value,
                                  std::uint64_t archive_base, std::vector<std::uint8_t> *bytes) {
  bytes->clear();
  // The plug-in record sits between the appended header and the archive base, so there must be
  // room for at least its own header before archive_base.
  const std::uint64_t at = static_cast<std::uint64_t>(res_value) + kAppendedHeaderSize;
  if (archive_base < at + kAppendedPluginHeaderSize) return AppendedPlugin::kNone;
  auto f = ReadOnlyFile::Open(exe_path);
  std::uint8_t head[kAppendedPluginHeaderSize];
  if (!f || archive_base > f->Size() || !f->ReadAt(at, head, sizeof head) ||
      std::memcmp(head, kAppendedPluginMagic, 4) != 0)
    return AppendedPlugin::kNone;
  const std::uint32_t length = LoadU32(head + 4);
  // A zero length, or a length that would run past archive_base, counts as damage rather than
  // absence.
  if (length == 0 || length > archive_base - at - kAppendedPluginHeaderSize)
    return AppendedPlugin::kDamaged;
  bytes->resize(length);
  // Every result other than kFound leaves `*bytes` empty, including a checksum mismatch after the
  // bytes were read.
  if (!f->ReadAt(at + kAppendedPluginHeaderSize, bytes->data(), length) ||
      MurmurHash2(bytes->data(), length, 0) != LoadU32(head + 8)) {
    bytes->clear();
    return AppendedPlugin::kDamaged;
  }
  return AppendedPlugin::kFound;
}

bool ExecutableCarriesGame() {
  std::uint64_t base = 0;
  bool saver = false;
  return DetectAppendedArchive(ExecutablePath(), EmbeddedResValue(), &base, &saver);
}

int CheckAppendedData(Engine &e) {
  std::uint32_t value = EmbeddedResValue();
  // A zero value shows a message and returns -1. Having no archive appended is not an error and
  // returns 0 with the resource state untouched.
  if (value == 0) {
    ShowMessageText("", "FS");
    return -1;
  }
  std::string exe = ExecutablePath();
  std::uint64_t base = 0;
  bool saver = false;
  if (!DetectAppendedArchive(exe, value, &base, &saver)) return 0;
  ResourceState &r = e.resource;
  r.appended = true;
  r.archive_base = base;
  r.screen_saver = saver;
  r.appended_path = exe;
  // Marks the configuration as coming from the pack, alongside the archive base and path that the
  // index build registers.
  r.config_in_pack = true;
  e.core.single_file_game = true;
  return 0;
}

} // namespace zn

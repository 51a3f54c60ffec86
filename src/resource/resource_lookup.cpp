#include "resource/resource_lookup.h"

#include "core/engine.h"
#include "platform/files.h"

namespace zn {

int LoadResourceFile(Engine& e, const std::string& name, std::vector<std::uint8_t>* out) {
  std::string path;
  if (!FindGameFile(e.core.game_folder, name, &path)) return -1;
  return ReadWholeFile(path, out) ? 0 : -1;
}

} // namespace zn

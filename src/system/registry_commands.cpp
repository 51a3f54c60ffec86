// REGREAD and the registry deletes of SYSCALL, over the store of registry_store.h.
#include "engine/engine.h"
#include "platform/files.h"
#include "platform/text.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/variables.h"
#include "system/registry_store.h"
#include "system/service_commands.h"

#include <cstring>

namespace zn {
namespace {

// The root keys a path may begin with, exactly as written here.
constexpr const char *kRootPrefixes[] = {
    "HKEY_CLASSES_ROOT\\",     "HKEY_CURRENT_USER\\",   "HKEY_LOCAL_MACHINE\\", "HKEY_USERS\\",
    "HKEY_PERFORMANCE_DATA\\", "HKEY_CURRENT_CONFIG\\", "HKEY_DYN_DATA\\",
};
// A value longer than this does not fit the reader's buffer (with its terminator): the read
// fails as the desktop's registry fails it.
constexpr std::size_t kMaxValueBytes = 1023;

std::string Slashes(std::string_view path) {
  std::string out(path);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (IsSjisLead(static_cast<unsigned char>(out[i]))) {
      ++i;
    } else if (out[i] == '/') {
      out[i] = '\\';
    }
  }
  return out;
}

RegistryStore LoadStore(Engine &e) {
  const std::string folder = e.core.game_folder.empty() ? "." : e.core.game_folder;
  RegistryStore store;
  store.Load(ResolveGamePath(folder, kRegistryDefaultsName), UserRegistryPath(folder));
  return store;
}

} // namespace

bool RegistryRooted(std::string_view path) {
  for (const char *prefix : kRootPrefixes) {
    if (path.substr(0, std::strlen(prefix)) == prefix) return true;
  }
  return false;
}

void RegistryDelete(Engine &e, const char *root, const std::string &key, const std::string *value,
                    bool key_too) {
  // An empty key path would act on the root key itself.
  if (NormaliseRegistryPath(Slashes(key)).empty()) return;
  const std::string path = std::string(root) + "\\" + Slashes(key);
  RegistryStore store = LoadStore(e);
  bool changed = false;
  if (value) changed |= store.DeleteValue(path, *value);
  if (key_too) changed |= store.DeleteKey(path);
  // Registry failures are silent: a store that can't be written keeps its old file.
  if (changed) store.SaveUser();
}

Step CmdRegRead() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kRegRead) < 0) return Step::kError;
  const std::string path = Slashes(ArgText(arg::reg_read::kKey));
  if (!RegistryRooted(path)) return Step::kNext;
  std::string text;
  const bool found = LoadStore(e).Read(path, ArgText(arg::reg_read::kValue), &text) &&
                     text.size() <= kMaxValueBytes;
  ArgumentValue *r = Arg(arg::reg_read::kResult);
  if (!r) return Step::kNext;
  const ResultVariable result{e, r};
  if (!found) return StepOf(result.Empty());
  if (VariableType(e, r->var) != 3) return Step::kNext;
  WriteStringBytes(e, r->var, r->elem, text.data(), text.size());
  return Step::kNext;
}

} // namespace zn

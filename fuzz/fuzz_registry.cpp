// Fuzz target: the registry files. Any bytes load; the user's text the store writes reads back
// to the same text.
#include "system/registry_store.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace zn;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  RegistryStore store;
  store.LoadTexts(text, text);
  store.DeleteKey("HKEY_CURRENT_USER\\Software\\Game");
  store.DeleteValue("HKEY_CURRENT_USER\\Software\\Game", "Path");
  const std::string written = store.UserText();
  RegistryStore again;
  again.LoadTexts("", written);
  if (again.UserText() != written) std::abort();
  return 0;
}

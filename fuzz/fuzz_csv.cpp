// Fuzz target: CSV text and the clipboard filter. Every field lies inside the input, CSVCOUNT
// never counts more than CSVREAD stores, and a bounded read is a prefix of the whole.
#include "system/csv.h"
#include "system/service_commands.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace zn;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::size_t fields = 0;
  ScanCsv(text, [&](const char *p, std::size_t n, bool empty_line) {
    if (p < text.data() || p + n > text.data() + text.size()) std::abort();
    if (empty_line && n != 0) std::abort();
    ++fields;
    return true;
  });
  if (CsvFieldCount(text) > fields) std::abort();
  const auto all = CsvFields(text);
  const auto some = CsvFields(text, 3);
  if (all.size() != fields || some.size() > 3) std::abort();
  for (std::size_t i = 0; i < some.size(); ++i) {
    if (some[i] != all[i]) std::abort();
  }
  const std::string clip = ClipboardTextForScript(text);
  if (clip.size() > kClipboardTextLimit) std::abort();
  for (unsigned char c : clip) {
    if (c < 0x20) std::abort();
  }
  return 0;
}

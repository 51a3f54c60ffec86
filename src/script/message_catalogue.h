// The message catalogue: a Japanese text for every error code the engine raises, with printf
// placeholders in the order of each report's arguments, and a C++ name for each code. The
// assembler writes znbin\\zne.zbn from it; the build generates `script/error_codes.h` from it
// (`err::kUnsupportedFormat` is 100030); the engine takes its built-in texts from it. Texts are
// UTF-8 here; the writers convert them to Shift-JIS.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zn {

enum class MessageKind : std::uint8_t {
  kCatalogue, // the game's catalogue gives the text
  kBuiltin,   // needed before or without the catalogue: the engine's text wins
  kFallback,  // the engine's own code: its text serves when the catalogue lacks it
  kGenerated, // the engine makes the text itself; not written into the catalogue file
};

struct MessageEntry {
  std::int32_t code;
  const char *ident;
  MessageKind kind;
  const char *text;
};

extern const MessageEntry kMessageCatalogue[];
extern const std::size_t kMessageCatalogueSize;

} // namespace zn

// What a script gets from the clipboard's text.
#include "system/service_commands.h"

#include <gtest/gtest.h>

namespace zn {
namespace {

TEST(ClipboardText, ControlBytesGoAndTheTextStopsAt1024Bytes) {
  struct Case {
    const char *name;
    std::string in, want;
  };
  const std::string a1023(1023, 'a');
  const Case cases[] = {
      {"tabs and line breaks", "a\tb\r\nc\n", "abc"},
      {"every control byte", std::string("x\x01\x1f\x00y\x7f", 6), "xy\x7f"},
      {"space stays", " a b ", " a b "},
      // A trail byte may look like a control-free ASCII byte; it stays with its lead byte.
      {"double-byte text", "\x83\x5C\x83\x41", "\x83\x5C\x83\x41"},
      {"exactly 1024 bytes", a1023 + "b", a1023 + "b"},
      {"longer is cut", a1023 + "bc", a1023 + "b"},
      {"a character across the bound is left out", a1023 + "\x82\xa0", a1023},
      {"control bytes count toward the bound", std::string(1024, '\n') + "z", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ClipboardTextForScript(c.in), c.want) << c.name;
}

} // namespace
} // namespace zn

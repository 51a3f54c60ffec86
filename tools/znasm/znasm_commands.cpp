// The assembler's view of the command table (script/command_defs.cpp holds the data) and the
// key code table.
#include "znasm_core.h"

namespace zn::znasm {

const std::vector<CommandDef> &CommandTable() {
  return CommandDefinitions();
}

std::vector<std::uint8_t> KeyCodeTable() {
  // Script key numbers: 0 any key, 1-6 mouse (left, right, middle, wheel forward, wheel
  // backward, moved), 7-123 the 117 sampled keyboard keys in the engine's order, 124 the
  // code the system reports beside the mouse keys.
  std::vector<std::uint8_t> t = {0, 1, 2, 4, 5, 6, 7};
  const int ranges[][2] = {{8, 9},     {13, 13},   {16, 19},  {27, 27},   {32, 40},
                           {44, 57},   {65, 90},   {96, 135}, {144, 145}, {160, 165},
                           {186, 192}, {219, 222}, {226, 226}};
  for (const auto &r : ranges)
    for (int c = r[0]; c <= r[1]; ++c)
      t.push_back(static_cast<std::uint8_t>(c));
  t.push_back(3);
  t.resize(256, 0);
  return t;
}

} // namespace zn::znasm

// Single-file games: a pack archive appended to the engine executable.
#pragma once
#include <cstdint>
#include <string>

namespace zn {

// The value znpack patched into this executable (the length of the executable before the
// archive was appended); 4 when nothing was appended.
std::uint32_t EmbeddedResValue();
// Looks for the "ZNER" block at `res_value` in `exe_path`. True when the file carries an
// appended archive; then `*base` is the archive base and `*screen_saver` the flag.
bool DetectAppendedArchive(const std::string &exe_path, std::uint32_t res_value,
                           std::uint64_t *base, bool *screen_saver);
// True when the running executable carries a game (for choosing the default game folder).
bool ExecutableCarriesGame();

} // namespace zn

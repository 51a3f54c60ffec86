// Single-file games: a pack archive appended to the engine executable.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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

// What a single-file game carries between its "ZNER" header and its archive.
enum class AppendedPlugin {
  kNone,    // nothing: a bundle without the plug-in, or one made before bundles carried it
  kFound,   // the plug-in's bytes, checked against their checksum
  kDamaged, // a plug-in record whose length or checksum does not hold
};
// Reads the plug-in record of the block whose "ZNER" header is at `res_value` and whose archive
// starts at `archive_base`, into `*bytes` when found.
AppendedPlugin ReadAppendedPlugin(const std::string &exe_path, std::uint32_t res_value,
                                  std::uint64_t archive_base, std::vector<std::uint8_t> *bytes);

} // namespace zn

// Writing .zpf archives (znpack, tests and benchmarks) and single-file games.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zn {

// One member to write: a plain name ("znbin\zncfg.zbn") and its bytes, either in memory or
// read from `source_path` when that is set.
struct PackInput {
  std::string name;
  std::string source_path;
  std::vector<std::uint8_t> bytes;
  std::uint8_t type_code = 0; // `FileTypeCode` of the entry; 0: from the name's extension
};

struct PackWriteOptions {
  bool repair = false;       // write a RepairRecord behind each member
  int level = 6;             // zlib level 1..9; 0 stores everything
  std::uint32_t version = 0; // 0: the current version
  // Called after each member (done, total) so long runs can show progress.
  std::function<void(std::size_t, std::size_t)> progress;
};

// True for names whose data is already compressed (.png, .jpg, .ogg, .zcg): stored as is.
bool StoreUncompressed(const std::string &name);
// Checks a plain name: 1..255 bytes, no empty, "." or ".." component, no "/" or leading "\".
bool ValidPackName(const std::string &name, std::string *why);
// The RepairRecord for `length` stored bytes.
std::vector<std::uint8_t> BuildRepairRecord(const std::uint8_t *data, std::size_t length);

// Writes the archive to `out_path` (through a temporary file renamed at the end). Names must
// be unique without regard to case. False with a message in `*error`.
bool WritePackArchive(const std::string &out_path, const std::vector<PackInput> &inputs,
                      const PackWriteOptions &options, std::string *error);

// Writes `engine` + "ZNER" block + `archive` to `out_path` with the engine's value patched to
// the engine's length; with `plugin_path` the block carries that block-compressor plug-in
// between its header and the archive. False with a message.
bool WriteSingleFileGame(const std::string &engine_path, const std::string &archive_path,
                         const std::string &out_path, const std::string &plugin_path,
                         std::string *error);

} // namespace zn

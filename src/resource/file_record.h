// `FileRecord`: what a probe found and, after a load, the file's bytes.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace zn {

// `FileSource`: where a probe found a file (the record's state byte).
enum FileSource : std::uint8_t {
  kSourceNone = 0,
  kSourceLoose = 1,
  kSourcePack = 2,
  kSourceCompiler = 3,
  kSourceMemoryCache = 4,
};

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
// A file buffer from the C heap, handed to the caller without a further copy.
using FileBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

struct FileRecord {
  std::uint32_t size = 0;            // bytes loaded
  FileBuffer data;                   // loaded bytes, the caller's after a successful load
  std::uint8_t state = 0;            // FileSource
  std::uint8_t type = 0;             // FileTypeCode
  std::int32_t pack_entry = -1;      // element of the PackIndex (source 2)
  std::int32_t pack_number = -1;     // archive in PackList (source 2)
  std::uint64_t header_position = 0; // member header inside its archive (source 2)
  std::int32_t compiler_file = -1;   // index in the CompilerFileSet (source 3)
  std::int32_t cache_list = -1;      // MemoryFileCache list 0..3 (source 4)
  std::int32_t cache_slot = -1;      // position in that list (source 4)
};

} // namespace zn

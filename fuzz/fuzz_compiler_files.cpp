// Fuzz target: what a script compiler hands the engine in the development layout. The input is
// the first block's 512 bytes (count, size and folder as the compiler left them) followed by
// the second block; both are read as the link reads them, and an accepted file set must
// survive being written back and read again unchanged.
#include "devtools/compiler_files.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::uint8_t> first(zn::kCompilerBlockSize, 0);
  std::memcpy(first.data(), data, size < first.size() ? size : first.size());
  const std::uint8_t *rest = size > first.size() ? data + first.size() : data + size;
  const std::size_t rest_size = size > first.size() ? size - first.size() : 0;

  std::string folder;
  zn::ReadLinkFolder(first.data(), &folder);
  const std::uint32_t count = zn::LinkLoad32(first.data() + zn::kLinkFileCount);
  // The engine maps as many bytes as the compiler declared; here the declared size is bounded
  // by the input (a larger one is what the mapping would hold as zeros).
  std::size_t declared = zn::LinkLoad32(first.data() + zn::kLinkFileSetSize);
  if (declared == 0) declared = zn::kEmptyFileSetSize;
  std::vector<std::uint8_t> block(rest, rest + rest_size);
  if (declared < block.size()) block.resize(declared);
  if (declared <= (1u << 20)) block.resize(declared, 0);

  std::vector<zn::CompilerFile> files;
  std::string why;
  if (!zn::ParseCompilerFileSet(block.data(), block.size(), count, &files, &why)) return 0;
  if (files.size() != count) std::abort();
  std::vector<std::uint8_t> again = zn::BuildCompilerFileSet(files);
  std::vector<zn::CompilerFile> back;
  if (!zn::ParseCompilerFileSet(again.data(), again.size(), count, &back, &why)) std::abort();
  for (std::size_t i = 0; i < files.size(); ++i)
    if (back[i].name != files[i].name || back[i].bytes != files[i].bytes) std::abort();
  return 0;
}

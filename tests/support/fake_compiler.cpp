// A stand-in for the script compiler of the development layout, for the link tests. Started by
// the engine as "DODud zn" from the game folder, it does what system/DODud/fake.txt says, one
// instruction a line:
//   touch PATH        create PATH first (shows that the compiler was started)
//   version PATH      write the link version the engine gave into PATH
//   die               exit at once, before answering
//   sleep MS          wait that long before going on
//   result N          the result byte (default 1)
//   folder TEXT       replace the base folder with TEXT
//   unterminated      fill the folder field to the end of the block, without a terminator
//   file NAME PATH    hand over the bytes of PATH under NAME
//   raw HEX           hand over these bytes as the whole file set instead
//   count N           claim N files whatever the set holds
//   size N            announce N bytes whatever the set holds
//   hang              wait forever, heeding nothing (not even its engine's end)
//   replace           put fresh blocks under both names, as a second engine would, before
//                     answering in the engine's own first block
#include "devtools/compiler_files.h"
#include "platform/shared_memory.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  return {s.begin(), s.end()};
}

} // namespace

int main() {
  const pid_t engine = getppid();
  std::ifstream script("system/DODud/fake.txt");
  std::string line;
  std::vector<std::pair<std::string, std::string>> steps;
  while (std::getline(script, line)) {
    std::size_t cut = line.find(' ');
    steps.emplace_back(line.substr(0, cut), cut == std::string::npos ? "" : line.substr(cut + 1));
  }
  std::string why;
  auto block = zn::SharedBlock::Open(zn::kCompilerBlockName, zn::kCompilerBlockSize, &why);
  if (!block) {
    std::fprintf(stderr, "fake compiler: %s\n", why.c_str());
    return 1;
  }
  std::uint8_t *b = block->data();
  std::uint8_t result = 1;
  std::vector<zn::CompilerFile> files;
  std::vector<std::uint8_t> raw;
  bool use_raw = false;
  long count = -1;
  long long size = -1;
  for (const auto &[op, arg] : steps) {
    if (op == "touch") {
      std::ofstream(arg) << "started\n";
    } else if (op == "version") {
      std::ofstream(arg) << zn::LinkLoad32(b + zn::kLinkVersion) << "\n";
    } else if (op == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg)));
    } else if (op == "die") {
      return 3;
    } else if (op == "result") {
      result = static_cast<std::uint8_t>(std::stoi(arg));
    } else if (op == "folder") {
      zn::WriteLinkFolder(b, arg);
    } else if (op == "unterminated") {
      std::memset(b + zn::kLinkFolder, 'x', zn::kCompilerBlockSize - zn::kLinkFolder);
    } else if (op == "file") {
      std::size_t cut = arg.find(' ');
      files.push_back({arg.substr(0, cut), ReadBytes(arg.substr(cut + 1))});
    } else if (op == "raw") {
      use_raw = true;
      for (std::size_t i = 0; i + 1 < arg.size(); i += 2)
        raw.push_back(static_cast<std::uint8_t>(std::stoi(arg.substr(i, 2), nullptr, 16)));
    } else if (op == "count") {
      count = std::stol(arg);
    } else if (op == "size") {
      size = std::stoul(arg);
    } else if (op == "hang") {
      for (;;)
        pause();
    } else if (op == "replace") {
      // Another start's blocks: left for their (imaginary) owner, never removed here.
      zn::SharedBlock::Create(zn::kCompilerBlockName, zn::kCompilerBlockSize, nullptr).release();
      zn::SharedBlock::Create(zn::kCompilerFileBlockName, 64, nullptr).release();
    }
  }
  std::vector<std::uint8_t> set = use_raw ? raw : zn::BuildCompilerFileSet(files);
  b[zn::kLinkResult] = result;
  zn::LinkStore32(b + zn::kLinkFileCount,
                  static_cast<std::uint32_t>(count >= 0 ? count : static_cast<long>(files.size())));
  zn::LinkStore32(
      b + zn::kLinkFileSetSize,
      static_cast<std::uint32_t>(size >= 0 ? size : static_cast<long long>(set.size())));
  zn::LinkStoreFlag(b, zn::kLinkCompiled, 1);
  // An engine that gave up (its --timeout) waits for nobody: never outlive it.
  while (zn::LinkLoadFlag(b, zn::kLinkFileBlockReady) != 1) {
    if (getppid() != engine) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!set.empty()) {
    auto second = zn::SharedBlock::Open(zn::kCompilerFileBlockName, set.size(), &why);
    if (!second) {
      std::fprintf(stderr, "fake compiler: %s\n", why.c_str());
      return 1;
    }
    std::memcpy(second->data(), set.data(), set.size());
  }
  return 0;
}

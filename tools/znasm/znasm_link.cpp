// znasm zn: answers the engine's compiler link. The engine made both shared blocks; this side
// only opens them, writes its answer and the file set, and exits (which the engine waits for).
//
// The game's sources are the files that system/DODud/sources.txt lists, one a line, in script
// number order (relative paths are relative to the game folder; blank lines and lines starting
// with "#" are skipped). Without that list there is nothing to compile: the answer is "start"
// with an empty file set, and the game runs from the compiled files it already has. Compiled
// files go to the engine as the file set, never to disk, so the game folder stays as it was.
#include "znasm_link.h"

#include "devtools/compiler_files.h"
#include "platform/files.h"
#include "platform/shared_memory.h"
#include "znasm_core.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace zn::znasm {
namespace {

constexpr const char *kSourceList = "system\\DODud\\sources.txt";

void Pause10ms() {
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool ReadText(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in || !IsRegularFile(path)) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// Compiles the listed sources into `set`. False after printing why.
bool CompileGame(std::vector<CompilerFile> *set) {
  std::string list_path;
  if (!FindGameFile(".", kSourceList, &list_path)) return true; // nothing to compile
  std::string list;
  if (!ReadText(list_path, &list)) {
    std::fprintf(stderr, "znasm zn: cannot read %s\n", list_path.c_str());
    return false;
  }
  std::vector<SourceFile> sources;
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string text;
    if (!ReadText(line, &text)) {
      std::fprintf(stderr, "%s: error: cannot open file\n", line.c_str());
      return false;
    }
    std::size_t cut = line.find_last_of('/');
    sources.push_back({cut == std::string::npos ? line : line.substr(cut + 1), text});
  }
  if (sources.empty()) return true;
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<Diagnostic> errors;
  if (!Assemble(sources, &files, &errors)) {
    for (const auto &d : errors)
      std::fputs(FormatDiagnostic(d).c_str(), stderr);
    return false;
  }
  for (auto &[name, bytes] : files)
    set->push_back({"znbin\\" + name, std::move(bytes)});
  return true;
}

} // namespace

int RunLinkMode() {
  std::string why;
  auto block = SharedBlock::Open(kCompilerBlockName, kCompilerBlockSize, &why);
  if (!block) {
    std::fprintf(stderr, "znasm zn: no engine to answer (%s)\n", why.c_str());
    return 1;
  }
  std::uint8_t *b = block->data();
  const std::uint32_t version = LinkLoad32(b + kLinkVersion);
  if (version != kLinkVersionNumber) {
    // Ending without an answer ends the engine's start quietly.
    std::fprintf(stderr, "znasm zn: the engine speaks link version %u, not %u\n", version,
                 kLinkVersionNumber);
    return 1;
  }
  std::vector<CompilerFile> set;
  const bool compiled = CompileGame(&set);
  std::vector<std::uint8_t> bytes;
  if (compiled) bytes = BuildCompilerFileSet(set);
  if (bytes.size() > UINT32_MAX) {
    std::fputs("znasm zn: the compiled files are too large to hand over\n", stderr);
    return 1;
  }
  b[kLinkResult] = compiled ? 1 : 0;
  LinkStore32(b + kLinkFileCount, compiled ? static_cast<std::uint32_t>(set.size()) : 0);
  LinkStore32(b + kLinkFileSetSize, static_cast<std::uint32_t>(bytes.size()));
  LinkStoreFlag(b, kLinkCompiled, 1);
  // The engine makes the second block now. If it goes away instead (we are handed to init),
  // nobody waits for the files.
  const pid_t engine = getppid();
  while (LinkLoadFlag(b, kLinkFileBlockReady) != 1) {
    if (getppid() != engine) return 1;
    Pause10ms();
  }
  if (!bytes.empty()) {
    auto files = SharedBlock::Open(kCompilerFileBlockName, bytes.size(), &why);
    if (!files) {
      std::fprintf(stderr, "znasm zn: %s\n", why.c_str());
      return 1;
    }
    std::copy(bytes.begin(), bytes.end(), files->data());
  }
  return compiled ? 0 : 1;
}

} // namespace zn::znasm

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
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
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

// Set by SIGTERM (the engine's parent-death signal, or the engine ending us early), SIGINT and
// SIGHUP.
volatile std::sig_atomic_t g_stop = 0;

void OnStop(int) {
  g_stop = 1;
}

// Nobody will read an answer any more: the engine is gone or wants us gone.
bool EngineGone(pid_t engine) {
  return g_stop != 0 || getppid() != engine;
}

// Leaves at once. The blocks of an engine that died are removed unless another exchange runs
// (which replaces them itself); an engine still alive holds its exchange's lock, so nothing of
// its is touched.
[[noreturn]] void Leave() {
  std::fputs("znasm zn: the engine has gone; leaving\n", stderr);
  RemoveLeftoverCompilerBlocks();
  std::_Exit(1);
}

// True when `folder` is the folder we run in (the engine starts us from its game folder).
bool IsWorkingFolder(const std::string &folder) {
  struct stat a {
  }, b{};
  return !folder.empty() && stat(folder.c_str(), &a) == 0 && stat(".", &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

int RunLinkMode() {
  const pid_t engine = getppid();
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    sigaction(sig, &stop, nullptr);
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
  // The block names the game its engine runs: another game's block is not ours to answer.
  std::string folder;
  if (!ReadLinkFolder(b, &folder) || !IsWorkingFolder(folder)) {
    std::fprintf(stderr, "znasm zn: the block is another game's (%s), not this folder's\n",
                 folder.c_str());
    return 1;
  }
  // Compiling may take long; the engine is watched meanwhile, so that a killed engine does
  // not leave us compiling for nobody.
  std::vector<CompilerFile> set;
  bool compiled = false;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    compiled = CompileGame(&set);
    done.store(true);
  });
  while (!done.load()) {
    if (EngineGone(engine)) Leave();
    Pause10ms();
  }
  worker.join();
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
  // The engine makes the second block now. If it goes away instead, nobody waits for the files.
  while (LinkLoadFlag(b, kLinkFileBlockReady) != 1) {
    if (EngineGone(engine)) Leave();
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

// The compiler link: two shared blocks, the compiler as a child process, 10 ms polls.
//
// The block names are fixed, so two starts of one user would share them. The whole exchange
// therefore runs under a per-user lock that lives beside the blocks in the shared-memory
// folder: any two starts that could meet under the names meet at the lock, whatever their
// runtime or guard folders. Whoever holds it knows that an object found under either name was
// left by a process that died mid-exchange, and replaces it. The engine made both objects and
// unlinks them when the exchange ends, on every path; the compiler ends with it.
#include "devtools/compiler_link.h"

#include "base/error_report.h"
#include "devtools/compiler_files.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/text.h"
#include "script/error_codes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace zn {
namespace {

// Real sleeps: the link runs before the frame clock matters, and under --virtual-time a
// virtual wait would spin while the compiler makes no progress.
void Pause10ms() {
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool Abandoned(const Engine &e) {
  return e.core.quit_requested.load() != 0;
}

int ExchangeFailed(const std::string &detail) {
  if (!detail.empty()) std::fprintf(stderr, "zanove: compiler link: %s\n", detail.c_str());
  ShowMessageText(nullptr, Sjis("ZANOVEコンパイラとデータ通信が出来ませんでした。"));
  return -1;
}

// The folder the other start's exchange names, for the note; empty when it cannot be read.
std::string BusyFolder() {
  auto other = SharedBlock::Open(kCompilerBlockName, kCompilerBlockSize, nullptr);
  std::string folder;
  if (!other || !ReadLinkFolder(other->data(), &folder)) return std::string();
  return folder;
}

// Waits for the exchange of another start to end. A compiler that hangs would otherwise keep
// every later start waiting without a word: say so after a short wait, give up after a
// bounded one. Null when the start ends here (a message has been shown, or the start was
// abandoned).
std::unique_ptr<SharedLock> TakeLinkLock(Engine &e, const CompilerLinkWaits &waits) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  bool noted = false;
  for (;;) {
    bool busy = false;
    std::string why;
    if (auto lock = SharedLock::TryTake(CompilerLinkLockName(), &busy, &why)) return lock;
    if (!busy) {
      ExchangeFailed(why);
      return nullptr;
    }
    if (Abandoned(e)) return nullptr;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (!noted && waited >= waits.note_after_ms) {
      noted = true;
      const std::string folder = BusyFolder();
      std::fprintf(stderr,
                   "zanove: compiler link: another game's compiler is running%s%s%s; waiting "
                   "up to %d s for it to finish\n",
                   folder.empty() ? "" : " (", folder.c_str(), folder.empty() ? "" : ")",
                   waits.give_up_after_ms / 1000);
      // A player sees a box; a headless run (tests, tools) only the line above and a journal
      // note, so that a wait never takes one of its scripted answers.
      if (e.platform && e.platform->HasDisplay()) {
        ShowMessageText(nullptr,
                        Sjis("別のゲームのZANOVEコンパイラが動いています。終わるまで待ちます。"));
      } else if (e.platform) {
        e.platform->JournalNote("compiler link: waiting for another game's compiler");
      }
      continue; // the box may have stayed open a while: look again before the clock decides
    }
    if (waited >= waits.give_up_after_ms) {
      ExchangeFailed("another game's compiler kept the link busy for " +
                     std::to_string(waited / 1000) + " s; giving up");
      return nullptr;
    }
    Pause10ms();
  }
}

// Ends a compiler still running when the exchange ends early, so that none is left waiting
// for a block that will never come.
struct EndCompiler {
  std::unique_ptr<ChildProcess> &child;
  ~EndCompiler() {
    if (child) child->Terminate(2000);
  }
};

constexpr const char *kReplaced =
    "the shared blocks were removed or replaced by another process during the exchange";

} // namespace

int LinkToCompiler(Engine &e, const CompilerLinkWaits &waits) {
  const std::string base = e.core.game_folder.empty() ? std::string(".") : e.core.game_folder;
  // 1. The compiler must be there and readable; without it the build is a release layout
  // missing its packs, and the licence notices say what this program is.
  std::string program;
  if (!FindGameFile(base, kCompilerProgram, &program) || access(program.c_str(), R_OK) != 0) {
    std::fprintf(stderr,
                 "zanove: %s has no script compiler (system/DODud/DODud) and its "
                 "znbin\\zncfg.zbn is not in a pack; see docs/compiler-link.md\n",
                 base.c_str());
    e.errors.dialog_title = "License Information";
    ReportErrorPlainNoLocation(err::kLicenceNotices, 1);
    return 1;
  }
  std::unique_ptr<SharedLock> lock = TakeLinkLock(e, waits);
  if (!lock) return -1;
  // 2. The first block: version and base folder.
  std::string why;
  std::unique_ptr<SharedBlock> block =
      SharedBlock::Create(kCompilerBlockName, kCompilerBlockSize, &why);
  if (!block) return ExchangeFailed(why);
  std::uint8_t *b = block->data();
  LinkStore32(b + kLinkVersion, kLinkVersionNumber);
  if (!WriteLinkFolder(b, base)) return ExchangeFailed("the game folder's path is too long");
  // 3. The compiler, from the game folder (the working folder).
  // It ends with this process: a compiler whose engine was killed has nobody to answer.
  std::unique_ptr<ChildProcess> child =
      ChildProcess::Start({program, "zn"}, ChildProcess::Options{true}, &why);
  EndCompiler end_compiler{child};
  if (!child) {
    std::fprintf(stderr, "zanove: %s: %s\n", program.c_str(), why.c_str());
    ShowMessageText(nullptr, Sjis("ZANOVEコンパイラを起動できませんでした。"));
    return 1;
  }
  // 4. Until the file set is known; a compiler that ends first has said all it will.
  Pause10ms();
  while (LinkLoadFlag(b, kLinkCompiled) != 1) {
    if (child->HasEnded()) {
      if (LinkLoadFlag(b, kLinkCompiled) == 1) break;
      // Its answer may have gone to a block someone put under our name.
      if (!block->StillNamed()) return ExchangeFailed(kReplaced);
      return 1;
    }
    if (Abandoned(e)) return -1;
    Pause10ms();
  }
  // 5. The second block, as large as the compiler asked.
  const std::uint32_t count = LinkLoad32(b + kLinkFileCount);
  std::size_t size = LinkLoad32(b + kLinkFileSetSize);
  if (size == 0) size = kEmptyFileSetSize;
  if (!CheckAnnouncedFileSet(count, size, &why))
    return ExchangeFailed("the compiler's answer is refused: " + why);
  std::unique_ptr<SharedBlock> files = SharedBlock::Create(kCompilerFileBlockName, size, &why);
  if (!files) return ExchangeFailed(why);
  LinkStoreFlag(b, kLinkFileBlockReady, 1);
  // 6. The compiler fills it and ends.
  while (!child->HasEnded()) {
    if (Abandoned(e)) return -1;
    Pause10ms();
  }
  child.reset();
  // Both blocks must still be the ones this start made: otherwise its compiler may have
  // written into another start's blocks, and another compiler into these.
  if (!block->StillNamed() || !files->StillNamed()) return ExchangeFailed(kReplaced);
  // 7. Our own copy first: nothing the compiler (or a child it left) writes later can change
  // what was checked.
  std::vector<CompilerFile> set;
  if (count > 0) {
    std::vector<std::uint8_t> copy(files->data(), files->data() + size);
    if (!ParseCompilerFileSet(copy.data(), copy.size(), count, &set, &why))
      return ExchangeFailed("the file set is malformed: " + why);
  }
  // 8. Result and base folder; both blocks go away with this scope.
  const std::uint8_t result = b[kLinkResult];
  std::string folder;
  if (!ReadLinkFolder(b, &folder)) return ExchangeFailed("the base folder has no terminator");
  files.reset();
  block.reset();
  lock.reset();
  e.resource.compiler_files = std::move(set);
  // 9. Only a compiler that says "start" starts the game.
  if (result != 1) return 1;
  if (folder.empty()) folder = base;
  char real[4096];
  if (chdir(folder.c_str()) != 0 || !getcwd(real, sizeof real)) {
    std::fprintf(stderr, "zanove: compiler link: cannot enter the base folder %s\n",
                 folder.c_str());
    ShowMessageText(nullptr, Sjis("ZANOVEコンパイラが指定したフォルダに移動できませんでした。"));
    return -1;
  }
  e.core.game_folder = real;
  return 0;
}

void TestBaseFolderWritable(Engine &e) {
  // A unique name made and opened in one step (never a guessed name that could be planted).
  std::string name =
      (e.core.game_folder.empty() ? std::string(".") : e.core.game_folder) + "/iniXXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    e.resource.base_folder_read_only = true;
    return;
  }
  close(fd);
  unlink(name.c_str());
}

} // namespace zn

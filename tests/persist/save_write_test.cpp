// Writing save files: whatever fails (a refused step, a full disk, a writer killed before its
// rename, a damaged old file), the save already on disk stays exactly as it was.
#include "engine/engine.h"
#include "persist/save_commands.h"
#include "persist/save_image.h"
#include "platform/files.h"
#include "platform/safe_write.h"
#include "support/test_engine.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zn::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> Names(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Bytes Read(const std::string &path) {
  Bytes b;
  ReadWholeFile(path, &b);
  return b;
}

class SaveFile : public testing::Test {
protected:
  SaveFile() : game_(), h_(game_.path()) {}
  Engine &E() { return h_.engine; }
  std::string Folder() { return game_ / "save"; }
  std::string Path() { return game_ / "save/slot.sd"; }
  void Pend(int dno, std::size_t size, char fill) {
    const Bytes stored(size, static_cast<std::uint8_t>(fill));
    E().persist.pending[dno] = MakePendingRecord(kRecordVariable, 0, stored.data(), stored.size());
  }
  void Clear() {
    for (auto &p : E().persist.pending)
      p.clear();
  }
  // A save holding record 5, written normally.
  Bytes WriteOld() {
    Pend(5, 100, 'o');
    EXPECT_EQ(WritePendingToFile(E(), "slot.sd"), 0);
    Clear();
    return Read(Path());
  }
  TempDir game_;
  HeadlessEngine h_;
};

TEST_F(SaveFile, AFailingStepLeavesTheOldSaveAndNoTemporary) {
  struct Case {
    SafeWriteStep step;
    bool replaced; // a failed sync of the folder comes after the rename
  } cases[] = {{SafeWriteStep::kCreate, false},
               {SafeWriteStep::kWrite, false},
               {SafeWriteStep::kSyncFile, false},
               {SafeWriteStep::kRename, false},
               {SafeWriteStep::kSyncFolder, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    fs::remove_all(Folder());
    const Bytes old = WriteOld();
    static SafeWriteStep fail_at;
    fail_at = c.step;
    SetSafeWriteFaultForTesting([](SafeWriteStep s) { return s == fail_at; });
    Pend(5, 300, 'n');
    Pend(6, 10, 'n');
    E().errors.last_code = 0;
    EXPECT_EQ(WritePendingToFile(E(), "slot.sd"), -1);
    SetSafeWriteFaultForTesting(nullptr);
    EXPECT_EQ(E().errors.last_code, 102140);
    EXPECT_EQ(Read(Path()) == old, !c.replaced);
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"slot.sd"});
    // The records are still pending: the next save writes them.
    EXPECT_FALSE(E().persist.pending[6].empty());
    Clear();
  }
}

TEST_F(SaveFile, AFullDiskLeavesTheOldSave) {
  const Bytes old = WriteOld();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The disk is full just past the old file's size.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{old.size() + 1000, old.size() + 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    Pend(6, 50000, 'n');
    const int status = WritePendingToFile(E(), "slot.sd");
    _exit(status == -1 && E().errors.last_code == 102140 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with 102140";
  EXPECT_EQ(Read(Path()), old);
  EXPECT_EQ(Names(Folder()), std::vector<std::string>{"slot.sd"});
}

TEST_F(SaveFile, AWriterKilledBeforeItsRenameLeavesTheOldSave) {
  const Bytes old = WriteOld();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Everything written and synced; the parent kills us just before the rename.
    SetSafeWriteFaultForTesting([](SafeWriteStep s) {
      if (s == SafeWriteStep::kRename) raise(SIGSTOP);
      return false;
    });
    Pend(5, 200000, 'n');
    WritePendingToFile(E(), "slot.sd");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_EQ(Read(Path()), old);
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(Read(Path()), old);
  for (const std::string &name : Names(Folder()))
    if (name != "slot.sd") EXPECT_EQ(name.rfind(".slot.sd.tmp-", 0), 0u) << name;
  // The next save goes through as usual.
  Pend(7, 3, 'x');
  EXPECT_EQ(WritePendingToFile(E(), "slot.sd"), 0);
  SaveImage parsed;
  const Bytes now = Read(Path());
  ASSERT_EQ(ParseSaveImage(now.data(), now.size(), &parsed), ImageFault::kNone);
  EXPECT_EQ(parsed.count, 2u);
}

// A save killed half-way leaves its temporary file; the next save into the folder removes it,
// but never the one of a save that is still being written.
TEST_F(SaveFile, TemporaryFilesOfKilledSavesGoAtTheNextSave) {
  WriteOld();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetSafeWriteFaultForTesting([](SafeWriteStep s) {
      if (s == SafeWriteStep::kRename) raise(SIGSTOP);
      return false;
    });
    Pend(5, 200000, 'n');
    WritePendingToFile(E(), "other.sd");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  const std::vector<std::string> with_live = Names(Folder());
  ASSERT_EQ(with_live.size(), 2u);
  EXPECT_EQ(with_live[0].rfind(".other.sd.tmp-", 0), 0u) << with_live[0];
  // The writer is alive (stopped): its file stays.
  Pend(6, 3, 'x');
  ASSERT_EQ(WritePendingToFile(E(), "slot.sd"), 0);
  Clear();
  EXPECT_EQ(Names(Folder()), with_live);
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(Names(Folder()), with_live);
  Pend(7, 3, 'y');
  ASSERT_EQ(WritePendingToFile(E(), "slot.sd"), 0);
  EXPECT_EQ(Names(Folder()), std::vector<std::string>{"slot.sd"});
}

TEST_F(SaveFile, ADamagedOldSaveIsRefusedAndLeftAsItIs) {
  struct Case {
    const char *what;
    void (*damage)(Bytes &);
    int code; // 0: the bad-number message box, no report
  } cases[] = {
      {"magic", [](Bytes &b) { b[1] = 'X'; }, 108030},
      {"version", [](Bytes &b) { b[4] = 0; }, 108040},
      {"table", [](Bytes &b) { b[12 + 4 * 5] += 1; }, 108030},
      {"cut", [](Bytes &b) { b.resize(b.size() - 1); }, 108030},
      {"record number", [](Bytes &b) { b[4112 + 1] = 0x10; }, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Folder());
    Bytes damaged = WriteOld();
    c.damage(damaged);
    ASSERT_TRUE(WriteWholeFile(Path(), damaged.data(), damaged.size()));
    Pend(5, 10, 'n');
    E().errors.last_code = 0;
    EXPECT_EQ(WritePendingToFile(E(), "slot.sd"), -1);
    EXPECT_EQ(E().errors.last_code, c.code);
    EXPECT_EQ(Read(Path()), damaged);
    Clear();
  }
}

TEST_F(SaveFile, MissingFoldersOfTheSaveFolderAreCreated) {
  E().settings.save_folder = "deep\\er\\save\\";
  Pend(1, 4, 'a');
  ASSERT_EQ(WritePendingToFile(E(), "slot.sd"), 0);
  EXPECT_TRUE(IsRegularFile(game_ / "deep/er/save/slot.sd"));
  // An existing folder is found whatever its case.
  fs::create_directories(game_ / "Other");
  E().settings.save_folder = "other\\";
  ASSERT_EQ(WritePendingToFile(E(), "slot.sd"), 0);
  EXPECT_TRUE(IsRegularFile(game_ / "Other/slot.sd"));
}

} // namespace
} // namespace zn::test

// Atomic file replacement: every failing step leaves the old file whole and no temporary file,
// a writer killed half-way leaves the old file whole, and write paths reuse folders that
// differ only in case.
#include "platform/files.h"
#include "platform/png_write.h"
#include "platform/safe_write.h"
#include "support/test_engine.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zn::test {
namespace {

namespace fs = std::filesystem;

std::string Get(const std::string &path) {
  std::vector<std::uint8_t> v;
  if (!ReadWholeFile(path, &v)) return "<missing>";
  return std::string(v.begin(), v.end());
}

std::vector<std::string> Names(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

SafeWriteStep g_fail_at;
bool FailAt(SafeWriteStep step) {
  return step == g_fail_at;
}

struct FaultScope {
  explicit FaultScope(SafeWriteStep step) {
    g_fail_at = step;
    SetSafeWriteFaultForTesting(FailAt);
  }
  ~FaultScope() { SetSafeWriteFaultForTesting(nullptr); }
};

TEST(ReplaceFileAtomically, ReplacesAndKeepsPermissions) {
  TempDir dir;
  std::string path = dir / "save.dat";
  ASSERT_TRUE(ReplaceFileAtomically(path, "old", 3));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::string error;
  ASSERT_TRUE(ReplaceFileAtomically(path, "new bytes", 9, &error)) << error;
  EXPECT_EQ(Get(path), "new bytes");
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"save.dat"});
  // An empty file is a file too.
  ASSERT_TRUE(ReplaceFileAtomically(path, "", 0));
  EXPECT_EQ(Get(path), "");
}

// Each step that fails before the rename leaves the old file and nothing else; a failed sync
// of the folder is reported although the new file is in place.
TEST(ReplaceFileAtomically, AFailingStepLeavesTheOldFileAndNoTemporary) {
  struct Case {
    SafeWriteStep step;
    const char *after;
  };
  const Case cases[] = {{SafeWriteStep::kCreate, "old"},
                        {SafeWriteStep::kWrite, "old"},
                        {SafeWriteStep::kSyncFile, "old"},
                        {SafeWriteStep::kRename, "old"},
                        {SafeWriteStep::kSyncFolder, "new"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    TempDir dir;
    std::string path = dir / "zncfg.dat";
    ASSERT_TRUE(ReplaceFileAtomically(path, "old", 3));
    std::string error;
    {
      FaultScope fault(c.step);
      EXPECT_FALSE(ReplaceFileAtomically(path, "new", 3, &error));
      EXPECT_FALSE(WriteWholeFile(path, "new", 3));
    }
    EXPECT_NE(error.find("zncfg.dat"), std::string::npos) << error;
    EXPECT_EQ(Get(path), c.after);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"zncfg.dat"});
  }
}

TEST(ReplaceFileAtomically, AFailingStreamWriterKeepsTheOldFileAndItsReason) {
  TempDir dir;
  std::string path = dir / "frame.png";
  ASSERT_TRUE(ReplaceFileAtomically(path, "old", 3));
  std::string error;
  EXPECT_FALSE(ReplaceFileWith(
      path,
      [](std::FILE *f, std::string *e) {
        std::fputs("half a picture", f);
        *e = "encoder gave up";
        return false;
      },
      &error));
  EXPECT_EQ(error, "encoder gave up");
  EXPECT_EQ(Get(path), "old");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"frame.png"});
  // The PNG writer goes the same way: a refused write keeps the old picture.
  std::uint8_t px[4] = {1, 2, 3, 255};
  FaultScope fault(SafeWriteStep::kRename);
  EXPECT_FALSE(WritePngBgra(path, px, 1, 1, 4, &error));
  EXPECT_EQ(Get(path), "old");
}

TEST(ReplaceFileAtomically, FailsWhenTheFolderIsMissing) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(ReplaceFileAtomically(dir / "no/such/file", "x", 1, &error));
  EXPECT_FALSE(error.empty());
}

// A writer killed while its bytes are half written (stopped before the rename, then killed)
// leaves the old file whole under its name.
TEST(ReplaceFileAtomically, AWriterKilledHalfWayLeavesTheOldFile) {
  TempDir dir;
  std::string path = dir / "slot01.dat";
  const std::string old_bytes(100000, 'o');
  ASSERT_TRUE(ReplaceFileAtomically(path, old_bytes.data(), old_bytes.size()));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ReplaceFileWith(path, [](std::FILE *f, std::string *) {
      std::string chunk(65536, 'n');
      std::fwrite(chunk.data(), 1, chunk.size(), f);
      std::fflush(f);
      raise(SIGSTOP); // half written: the parent kills us here
      std::fwrite(chunk.data(), 1, chunk.size(), f);
      return true;
    });
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_EQ(Get(path), old_bytes); // the new bytes are only in the temporary file
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Get(path), old_bytes);
  // What the killed writer left is a hidden temporary file, never the target's name.
  for (const std::string &name : Names(dir.path())) {
    if (name == "slot01.dat") continue;
    EXPECT_EQ(name.rfind(".slot01.dat.tmp-", 0), 0u) << name;
  }
  // The next write replaces the file normally.
  ASSERT_TRUE(ReplaceFileAtomically(path, "after", 5));
  EXPECT_EQ(Get(path), "after");
}

// A name near the file system's limit (255 bytes) still gets a temporary file: the hidden name
// is shortened to fit, and nothing of it stays behind.
TEST(ReplaceFileAtomically, NamesUpToTheLimitAreWritten) {
  TempDir dir;
  std::string three_byte_chars;
  for (int i = 0; i < 85; ++i)
    three_byte_chars += "\xE3\x81\x82"; // 255 bytes of UTF-8
  const std::string names[] = {std::string(243, 'a'), std::string(244, 'b'),
                               std::string(250, 'c'), std::string(255, 'd'),
                               three_byte_chars,      "x" + three_byte_chars.substr(0, 252)};
  for (const std::string &name : names) {
    SCOPED_TRACE(name.size());
    std::string error;
    ASSERT_TRUE(ReplaceFileAtomically(dir / name, "first", 5, &error)) << error;
    ASSERT_TRUE(ReplaceFileAtomically(dir / name, "second", 6, &error)) << error;
    EXPECT_EQ(Get(dir / name), "second");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});
    fs::remove(dir / name);
  }
}

TEST(RemoveStaleTemporaryFiles, RemovesOnlyOursThatNoWriterHolds) {
  TempDir dir;
  auto make = [&](const std::string &name) { std::ofstream(dir / name) << "left"; };
  make(".slot.sd.tmp-Ab3xY9"); // a killed writer's: removed
  make("..tmp-ZZZZZZ");        // the shortest name of ours: removed
  make(".tmp-ZZZZZZ");         // too short to be ours
  make(".slot.sd.tmp-held01"); // held by a live writer (below): kept
  make("slot.sd");             // a save
  make("slot.sd.tmp-Ab3xY9");  // not hidden: not ours
  make(".slot.sd.tmp-Ab3xY");  // five random letters: not ours
  make(".slot.sd.tmp-Ab3x!9"); // not mkstemp's letters: not ours
  make(".slot.sd.TMP-Ab3xY9");
  fs::create_directory(dir / ".dir.tmp-ABCDEF");
  ASSERT_EQ(mkfifo((dir / ".fifo.tmp-ABCDEF").c_str(), 0600), 0); // never opened for good
  make("target");
  fs::create_symlink(dir / "target", dir / ".link.tmp-ABCDEF");
  // The lock of a live writer: another open file of the same name.
  const int held = open((dir / ".slot.sd.tmp-held01").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  EXPECT_EQ(RemoveStaleTemporaryFiles(dir.path()), 2);
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{".dir.tmp-ABCDEF", ".fifo.tmp-ABCDEF", ".link.tmp-ABCDEF",
                                      ".slot.sd.TMP-Ab3xY9", ".slot.sd.tmp-Ab3x!9",
                                      ".slot.sd.tmp-Ab3xY", ".slot.sd.tmp-held01", ".tmp-ZZZZZZ",
                                      "slot.sd", "slot.sd.tmp-Ab3xY9", "target"}));
  EXPECT_EQ(Get(dir / "target"), "left");
  // Once its writer is gone, the file is stale too.
  close(held);
  EXPECT_EQ(RemoveStaleTemporaryFiles(dir.path()), 1);
  EXPECT_FALSE(fs::exists(dir / ".slot.sd.tmp-held01"));
  EXPECT_EQ(RemoveStaleTemporaryFiles(dir / "no-such-folder"), 0);
}

// A writer stopped anywhere before its rename holds its temporary file: a cleaner in another
// process leaves it, and the writer still completes once it goes on.
TEST(RemoveStaleTemporaryFiles, LeavesTheFileOfALiveWriter) {
  TempDir dir;
  const std::string path = dir / "slot.sd";
  for (SafeWriteStep stop_at : {SafeWriteStep::kWrite, SafeWriteStep::kRename}) {
    SCOPED_TRACE(static_cast<int>(stop_at));
    static SafeWriteStep g_stop;
    g_stop = stop_at;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SetSafeWriteFaultForTesting([](SafeWriteStep s) {
        if (s == g_stop) raise(SIGSTOP);
        return false;
      });
      _exit(ReplaceFileAtomically(path, "new", 3) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(RemoveStaleTemporaryFiles(dir.path()), 0);
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Get(path), "new");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"slot.sd"});
    fs::remove(path);
  }
}

TEST(ResolveWritePath, ReusesFoldersAcrossCaseAndCreatesNewOnesAsNamed) {
  TempDir dir;
  fs::create_directories(dir / "Save/Slots");
  std::ofstream(dir / "Save/Slots/Slot01.DAT") << "x";
  std::ofstream(dir / "afile") << "x";
  struct Case {
    const char *name;
    const char *want; // below the game folder
  };
  const Case cases[] = {
      {"save\\slots\\slot01.dat", "Save/Slots/Slot01.DAT"}, // every component reused
      {"SAVE/slots/slot02.dat", "Save/Slots/slot02.dat"},   // new file as named
      {"save\\New\\Deep\\a.txt", "Save/New/Deep/a.txt"},    // new folders as named
      {"debuglog.txt", "debuglog.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path, error;
    ASSERT_TRUE(ResolveWritePath(dir.path(), c.name, &path, &error)) << error;
    EXPECT_EQ(path, dir / c.want);
    EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
  }
  // A later write through another spelling lands in the folder made first.
  std::string again;
  ASSERT_TRUE(ResolveWritePath(dir.path(), "SAVE/NEW/deep/b.txt", &again));
  EXPECT_EQ(again, dir / "Save/New/Deep/b.txt");
  // A file where a folder is needed is an error, not a crash or a silent mkdir elsewhere.
  std::string path, error;
  EXPECT_FALSE(ResolveWritePath(dir.path(), "AFILE/x.txt", &path, &error));
  EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace zn::test

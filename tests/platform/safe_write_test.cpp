// Atomic file replacement: every failing step leaves the old file whole and no temporary file,
// a writer killed half-way leaves the old file whole, and write paths reuse folders that
// differ only in case.
#include "platform/files.h"
#include "platform/png_write.h"
#include "platform/safe_write.h"
#include "support/test_engine.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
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

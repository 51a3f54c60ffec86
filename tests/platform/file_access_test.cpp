// Folder listing: entry kinds (links followed, as a path is) and the listing order; files
// opened by name in an open folder; FIFOs refused without waiting for a writer.
#include "platform/file_access.h"
#include "platform/files.h"
#include "support/test_engine.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zn::test {
namespace {

// A file, a folder, links to both and a dangling link.
void MakeFolder(const TempDir &dir) {
  namespace fs = std::filesystem;
  std::ofstream(dir / "b.zpf") << "hello";
  fs::create_directory(dir / "pac");
  fs::create_symlink(dir / "b.zpf", dir / "a-link.zpf");
  fs::create_directory_symlink(dir / "pac", dir / "c-folder-link");
  fs::create_symlink(dir / "missing", dir / "d-dangling");
}

TEST(ListFolder, KindsFollowLinksAndNamesAreSorted) {
  TempDir dir;
  MakeFolder(dir);

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(dir.path(), &entries));
  struct Want {
    const char *name;
    bool is_file;
    bool is_folder;
  };
  const Want want[] = {{"a-link.zpf", true, false},
                       {"b.zpf", true, false},
                       {"c-folder-link", false, true},
                       {"d-dangling", false, false},
                       {"pac", false, true}};
  auto check = [&] {
    ASSERT_EQ(entries.size(), std::size(want));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(want[i].name);
      EXPECT_EQ(entries[i].name, want[i].name);
      EXPECT_EQ(entries[i].is_file, want[i].is_file);
      EXPECT_EQ(entries[i].is_folder, want[i].is_folder);
    }
  };
  check();
  EXPECT_FALSE(ListFolder(dir / "none", &entries));
  // Through an open folder: the same listing, every time from the start.
  auto folder = OpenFolder::Open(dir.path());
  ASSERT_TRUE(folder);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(ListFolder(*folder, &entries));
    check();
  }
  EXPECT_FALSE(OpenFolder::Open(dir / "none"));
  EXPECT_FALSE(OpenFolder::Open(dir / "b.zpf"));
}

TEST(OpenFolder, OpensRegularFilesByName) {
  TempDir dir;
  MakeFolder(dir);
  auto folder = OpenFolder::Open(dir.path());
  ASSERT_TRUE(folder);
  for (const char *name : {"b.zpf", "a-link.zpf"}) {
    SCOPED_TRACE(name);
    auto f = ReadOnlyFile::OpenIn(*folder, name);
    ASSERT_TRUE(f);
    char buf[5];
    ASSERT_EQ(f->Size(), 5u);
    ASSERT_TRUE(f->ReadAt(0, buf, 5));
    EXPECT_EQ(std::string(buf, 5), "hello");
  }
  int error = 0;
  EXPECT_FALSE(ReadOnlyFile::OpenIn(*folder, "pac", &error));
  EXPECT_EQ(error, EISDIR);
  for (const char *name : {"missing.zpf", "d-dangling"}) {
    EXPECT_FALSE(ReadOnlyFile::OpenIn(*folder, name, &error));
    EXPECT_EQ(error, ENOENT);
  }
}

// A FIFO in a game or save folder (an archive can carry one) is not a file: every way of
// reading a file refuses it at once instead of waiting for a writer that never comes.
TEST(RegularFilesOnly, AFifoIsRefusedWithoutBlocking) {
  TempDir dir;
  const std::string fifo = dir / "slot.sd";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto folder = OpenFolder::Open(dir.path());
  ASSERT_TRUE(folder);
  struct Case {
    const char *what;
    std::function<bool()> read; // true when it read something
  } cases[] = {
      {"ReadWholeFile",
       [&] {
         std::vector<std::uint8_t> bytes;
         return ReadWholeFile(fifo, &bytes);
       }},
      {"ReadOnlyFile::Open", [&] { return ReadOnlyFile::Open(fifo) != nullptr; }},
      {"ReadOnlyFile::OpenIn", [&] { return ReadOnlyFile::OpenIn(*folder, "slot.sd") != nullptr; }},
      {"OpenRegularFile",
       [&] {
         const int fd = OpenRegularFile(fifo);
         if (fd >= 0) close(fd);
         return fd >= 0;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto done = std::async(std::launch::async, c.read);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Blocked in open(): a writer lets it go so that the test can end.
      const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      done.wait();
      if (w >= 0) close(w);
      ADD_FAILURE() << "the read waited for a writer";
      continue;
    }
    EXPECT_FALSE(done.get());
  }
}

} // namespace
} // namespace zn::test

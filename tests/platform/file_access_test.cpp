// Folder listing: entry kinds (links followed, as a path is) and the listing order.
#include "platform/file_access.h"
#include "support/test_engine.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace zn::test {
namespace {

TEST(ListFolder, KindsFollowLinksAndNamesAreSorted) {
  TempDir dir;
  namespace fs = std::filesystem;
  std::ofstream(dir / "b.zpf") << "x";
  fs::create_directory(dir / "pac");
  fs::create_symlink(dir / "b.zpf", dir / "a-link.zpf");
  fs::create_directory_symlink(dir / "pac", dir / "c-folder-link");
  fs::create_symlink(dir / "missing", dir / "d-dangling");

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
  ASSERT_EQ(entries.size(), std::size(want));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(entries[i].name, want[i].name);
    EXPECT_EQ(entries[i].is_file, want[i].is_file);
    EXPECT_EQ(entries[i].is_folder, want[i].is_folder);
  }
  EXPECT_FALSE(ListFolder(dir / "none", &entries));
}

} // namespace
} // namespace zn::test

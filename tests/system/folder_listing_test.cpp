// The folder listing of SYSCALL 21.
#include "platform/text.h"
#include "support/test_engine.h"
#include "system/folder_listing.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace zn {
namespace {

using Names = std::vector<std::string>;

// The files cover an upper-case extension, an extension buried inside a name, "png" without a dot,
// another extension and a Shift-JIS name. The folder sub.png checks that folders go through the
// same filter and come back with a trailing slash.
TEST(FolderListing, FoldersAndTheExtensionFilter) {
  test::TempDir dir;
  for (const char *f : {"a.png", "B.PNG", "c.png.txt", "dpng", "e.jpg", "背景.png"})
    std::ofstream(dir / f) << "x";
  std::filesystem::create_directory(dir / "sub.png");
  struct Case {
    bool folders;
    std::string extension;
    Names want;
  };
  // Expected names are in byte order, so "B.PNG" precedes "a.png" and the Shift-JIS name, whose
  // bytes sort after ASCII, comes last. The filter ignores case, and an empty extension takes
  // every file.
  const Case cases[] = {
      {false, "png", {"B.PNG", "a.png", Sjis("背景.png")}},
      {false, "PnG", {"B.PNG", "a.png", Sjis("背景.png")}},
      {true, "png", {"B.PNG", "a.png", "sub.png/", Sjis("背景.png")}},
      {false, "", {"B.PNG", "a.png", "c.png.txt", "dpng", "e.jpg", Sjis("背景.png")}},
      {true, "gif", {"sub.png/"}},
  };
  for (const Case &c : cases) {
    FolderListing l;
    ASSERT_TRUE(ListFolderForScript(dir.path(), c.folders, c.extension, &l));
    EXPECT_EQ(l.names, c.want) << c.folders << " " << c.extension;
    EXPECT_TRUE(l.skipped.empty());
    EXPECT_FALSE(l.limit_reached);
  }
  FolderListing none;
  // A folder that does not exist makes the call fail, rather than give an empty listing.
  EXPECT_FALSE(ListFolderForScript(dir / "missing", true, "", &none));
}

// A name with no Shift-JIS form is left out and reported; one the filter would not take is
// not reported.
TEST(FolderListing, NamesWithoutAShiftJisFormAreSkipped) {
  test::TempDir dir;
  for (const char *f : {"ok.png", "\xF0\x9F\x98\x80.png", "\xF0\x9F\x98\x80.txt"})
    std::ofstream(dir / f) << "x";
  FolderListing l;
  ASSERT_TRUE(ListFolderForScript(dir.path(), false, "png", &l));
  EXPECT_EQ(l.names, Names{"ok.png"});
  EXPECT_EQ(l.skipped, Names{"\xF0\x9F\x98\x80.png"});
}

TEST(FolderListing, StopsAtTheFileListsSize) {
  test::TempDir dir;
  // Numbering from 100000 gives every name six digits, so byte order equals creation order and the
  // last name kept is index kMaxFileListNames - 1; the three extra files are the ones cut.
  for (std::size_t i = 0; i < kMaxFileListNames + 3; ++i)
    std::ofstream(dir / ("f" + std::to_string(100000 + i))) << "";
  FolderListing l;
  ASSERT_TRUE(ListFolderForScript(dir.path(), false, "", &l));
  EXPECT_EQ(l.names.size(), kMaxFileListNames);
  EXPECT_TRUE(l.limit_reached);
  EXPECT_EQ(l.names.back(), "f" + std::to_string(100000 + kMaxFileListNames - 1));
}

} // namespace
} // namespace zn

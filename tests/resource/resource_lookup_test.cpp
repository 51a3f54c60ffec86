// Resource lookup: the source order, the four probes and loaders, name normalisation and the
// search by base name.
#include "resource/pack_archive.h"
#include "resource/resource_lookup.h"
#include "resource_fixtures.h"

#include <gtest/gtest.h>

namespace zn::test {
namespace {

// dir is declared before h, so the temporary folder exists when the engine is built on its path. e
// must follow h because it binds to h.engine. operator/ gives a path inside the folder.
struct LookupGame {
  TempDir dir;
  HeadlessEngine h{dir.path()};
  Engine &e = h.engine;
  std::string operator/(const std::string &n) const { return dir / n; }
};

// Any nonzero result from ReadGameFile becomes "<fail>", so tests can compare contents and failure
// with one string check. On success, exactly rec.size bytes are copied from rec.data.
std::string ReadVia(Engine &e, const std::string &name) {
  FileRecord rec;
  if (ReadGameFile(e, name, &rec, false) != 0) return "<fail>";
  return std::string(reinterpret_cast<const char *>(rec.data.get()), rec.size);
}

// Pack-first is {0, 1, 2, 3}, and loose-first swaps the last two entries. In the cases, an
// appended game never puts loose files first. A loose configuration follows the development
// setting, and a packed one follows the release setting. For example, {false, true, 0, 1} uses the
// release value 1 and puts loose files first.
TEST(SourceOrder, LooseFirstOnlyWhenTheMatchingSettingIsOnAndNotAppended) {
  struct Case {
    bool appended, config_in_pack;
    std::uint8_t dev, release;
    bool loose_first;
  };
  const Case cases[] = {
      {false, false, 0, 0, false}, {false, false, 1, 0, true}, {false, false, 0, 1, false},
      {false, true, 1, 0, false},  {false, true, 0, 1, true},  {true, false, 1, 1, false},
      {true, true, 1, 1, false},
  };
  for (const auto &c : cases) {
    Engine e;
    e.resource.appended = c.appended;
    e.resource.config_in_pack = c.config_in_pack;
    e.settings.loose_first_in_development = c.dev;
    e.settings.loose_first_in_release = c.release;
    std::uint8_t order[4];
    CurrentSourceOrder(e, order);
    std::uint8_t expect_pack_first[4] = {0, 1, 2, 3}, expect_loose_first[4] = {0, 1, 3, 2};
    EXPECT_EQ(0, std::memcmp(order, c.loose_first ? expect_loose_first : expect_pack_first, 4))
        << c.appended << c.config_in_pack << int(c.dev) << int(c.release);
  }
}

TEST(ResourceLookup, SourcesAnswerInOrder) {
  LookupGame g;
  // The loose file is written with different case than the name looked up later, so this also
  // relies on case-free loose lookup.
  WriteFile(g / "znbin/Main.zbn", Bytes("loose"));
  WritePack(g / "data.zpf", {Member("znbin\\main.zbn", Bytes("pack"))});
  // The index has to be built after the pack is written, or the pack entry would not be seen.
  ASSERT_EQ(BuildIndex(g.e), 0);
  // Configuration loose, development setting off: the pack wins.
  EXPECT_EQ(ReadVia(g.e, "znbin\\main.zbn"), "pack");
  g.e.settings.loose_first_in_development = 1;
  EXPECT_EQ(ReadVia(g.e, "znbin\\main.zbn"), "loose");
  // The compiler's copy beats both, the memory cache beats everything.
  g.e.resource.compiler_files.push_back({"ZNBIN\\MAIN.ZBN", Bytes("compiler")});
  EXPECT_EQ(ReadVia(g.e, "znbin\\main.zbn"), "compiler");
  ASSERT_TRUE(AddCachedFile(g.e, 3, "znbin\\main.zbn", Bytes("cache")));
  EXPECT_EQ(ReadVia(g.e, "znbin\\main.zbn"), "cache");
  FileRecord rec;
  // The probe records which cache list answered. Once list 3 is cleared, the next source in line,
  // the compiler copy, answers again.
  EXPECT_EQ(ProbeFile(g.e, "znbin\\main.zbn", &rec, false), kSourceMemoryCache);
  EXPECT_EQ(rec.cache_list, 3);
  ClearCacheList(g.e, 3);
  EXPECT_EQ(ProbeFile(g.e, "znbin\\main.zbn", &rec, false), kSourceCompiler);
}

TEST(ResourceLookup, LooseFilesAreFoundWithoutCaseAndFoldersAreNotFiles) {
  LookupGame g;
  WriteFile(g / "CG/Face.PNG", Bytes("png"));
  // This creates a folder whose name looks like a file. A probe must not report it as a file.
  std::filesystem::create_directories(g / "folder.png");
  FileRecord rec;
  EXPECT_EQ(ProbeFile(g.e, "cg\\face.png", &rec, true), kSourceLoose);
  // Type 2 comes from the .png extension, as in the type-code table below.
  EXPECT_EQ(rec.type, 2);
  EXPECT_EQ(ReadVia(g.e, "cg\\face.png"), "png");
  // A probe that finds nothing returns 0. A read through ReadGameFile then fails and leaves 104060
  // as the last error code.
  EXPECT_EQ(ProbeFile(g.e, "folder.png", &rec, true), 0);
  EXPECT_EQ(ReadVia(g.e, "folder.png"), "<fail>");
  EXPECT_EQ(g.e.errors.last_code, 104060);
}

TEST(ResourceLookup, LoadResourceFileReportsNothingForAbsentFiles) {
  LookupGame g;
  std::vector<std::uint8_t> out;
  // An absent file returns -1 and reports nothing, so the caller decides whether this counts as an
  // error.
  EXPECT_EQ(LoadResourceFile(g.e, "nothing.bin", &out), -1);
  EXPECT_EQ(g.e.errors.report_count, 0);
  WritePack(g / "a.zpf", {Member("x\\y.bin", Bytes("xy"))});
  ASSERT_EQ(BuildIndex(g.e), 0);
  ASSERT_EQ(LoadResourceFile(g.e, "x\\y.bin", &out), 0);
  EXPECT_EQ(out, Bytes("xy"));
  // An archive that vanished after start-up is still read through the handle the build kept.
  std::filesystem::remove(g / "a.zpf");
  ASSERT_EQ(LoadResourceFile(g.e, "x\\y.bin", &out), 0);
  EXPECT_EQ(out, Bytes("xy"));
  // One whose handle was not kept (the descriptor budget was spent on the archives before it)
  // can't be opened any more: -2, and the caller names the file.
  for (int i = 0; i < 8; ++i)
    WritePack(g / ("b" + std::to_string(i) + ".zpf"), {Member("b" + std::to_string(i), {})});
  WritePack(g / "z.zpf", {Member("x\\z.bin", Bytes("z"))});
  {
    // A soft limit of 32 allows 32 / 4 = 8 kept handles, and all of them go to b0 to b7. The limit
    // is restored when this block ends, so the later -2 comes from the handle that was not kept,
    // not from the lowered limit.
    DescriptorLimit limit(32); // 8 handles kept
    ASSERT_EQ(BuildIndex(g.e), 0);
  }
  // While z.zpf still exists, it can be opened again by path even without a kept handle.
  ASSERT_EQ(LoadResourceFile(g.e, "x\\z.bin", &out), 0);
  std::filesystem::remove(g / "z.zpf");
  EXPECT_EQ(LoadResourceFile(g.e, "x\\z.bin", &out), -2);
  EXPECT_EQ(g.e.errors.report_count, 0);
}

TEST(ResourceLookup, LoadResourceFileFailsAfterTheReadersReport) {
  LookupGame g;
  WritePack(g / "a.zpf", {Member("big.png", RandomBytes(3000, 5))});
  auto bytes = ReadFile(g / "a.zpf");
  // The flipped byte lies 50 bytes into the member's data. It comes after the header, the fixed
  // part of the entry and the 7 bytes of "big.png". The index still builds because only the data
  // is damaged. The load then returns -3, after one report with code 104100.
  bytes[kPackHeaderSize + kPackEntryFixedSize + 7 + 50] ^= 1; // inside the data, no repair record
  WriteFile(g / "a.zpf", bytes);
  ASSERT_EQ(BuildIndex(g.e), 0);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(LoadResourceFile(g.e, "big.png", &out), -3);
  EXPECT_EQ(g.e.errors.last_code, 104100);
  EXPECT_EQ(g.e.errors.report_count, 1);
}

// The extension is matched without case, as "a.PNG" gives 2. ".jpeg" gives 0 because it is not in
// the table. "png" gives 0 because it has no dot before the extension.
TEST(ResourceLookup, TypeCodesComeFromTheExtension) {
  const std::pair<const char *, int> cases[] = {
      {"a.bmp", 1}, {"a.PNG", 2}, {"a.jpg", 3}, {"a.gif", 4},  {"a.wav", 5}, {"a.ogg", 6},
      {"a.psd", 7}, {"a.zcg", 8}, {"a.psb", 9}, {"a.jpeg", 0}, {"png", 0},   {"a.txt", 0}};
  for (const auto &[name, code] : cases)
    EXPECT_EQ(FileTypeFromName(name), code) << name;
}

// The cases show slashes turning into backslashes and ASCII letters being lowered. "." and ".."
// are collapsed, a leading ':' and a trailing separator are dropped, and spaces are kept.
TEST(NameNormalisation, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"CG/Face.PNG", "cg\\face.png"},
      {"cg\\sub\\..\\Face.png", "cg\\face.png"},
      {"./cg/./a.png", "cg\\a.png"},
      {":cg/a.png", "cg\\a.png"},
      {"cg/dir/", "cg\\dir"},
      {"My Pictures/A B.png", "my pictures\\a b.png"},
      // "ソ" is 0x83 0x5C: its second byte is no separator. "ＡB" keeps the trail byte 0x60
      // of "Ａ" (0x82 0x60) as it is and lowers only the ASCII "B".
      {"\x83\x5C"
       "/X.png",
       "\x83\x5C"
       "\\x.png"},
      {"\x82\x60"
       "B.PNG",
       "\x82\x60"
       "b.png"},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(NormaliseFileName(in), out) << in;
}

TEST(FindByBaseName, ExtensionOrderOutranksSourceOrder) {
  LookupGame g;
  // Loose files now come before packs in source order. This makes the first pick below, a pack
  // file over a loose one, a result of the extension order alone.
  g.e.settings.loose_first_in_development = 1; // loose before packs
  WriteFile(g / "cg/face.bmp", Bytes("bmp"));
  WritePack(g / "a.zpf", {Member("cg\\face.png", Bytes("png"))});
  ASSERT_EQ(BuildIndex(g.e), 0);
  const std::uint8_t png_first[8] = {1, 2, 3, 4, 5};
  std::memcpy(g.e.settings.image_extension_order, png_first, 8);
  FileRecord rec;
  std::string full;
  // The lookup name has mixed case and a forward slash, and full comes back normalised.
  ASSERT_EQ(FindByBaseName(g.e, &rec, &full, "CG/Face", kKindImage), 0);
  EXPECT_EQ(full, "cg\\face.png");
  EXPECT_EQ(rec.state, kSourcePack);
  const std::uint8_t bmp_first[8] = {9, 0, 2, 1}; // unknown codes are skipped
  std::memcpy(g.e.settings.image_extension_order, bmp_first, 8);
  ASSERT_EQ(FindByBaseName(g.e, &rec, &full, "cg\\face", kKindImage), 0);
  EXPECT_EQ(full, "cg\\face.bmp");
  EXPECT_EQ(rec.state, kSourceLoose);
  // Type 1 is the .bmp code from FileTypeFromName.
  EXPECT_EQ(rec.type, 1);
}

// full starts as "<unset>" so the test can tell whether it was written. Cases with a null expected
// name do not check it. The se/hit.ogg sound case shows that full holds the normalised probed name
// even when the result is 1, not found.
TEST(FindByBaseName, Table) {
  LookupGame g;
  WriteFile(g / "cg/a.zcg.png", Bytes("1"));
  WriteFile(g / "cg/b.zcg", Bytes("2"));
  WriteFile(g / "se/hit.wav", Bytes("3"));
  WriteFile(g / "se/hit.ogg.wav", Bytes("4"));
  WriteFile(g / "data/notes.txt", Bytes("5"));
  struct Case {
    const char *name;
    int kind;
    int result;
    const char *full;
  };
  const Case cases[] = {
      {"cg/a.zcg", kKindImage, 0, "cg\\a.zcg.png"}, // .zcg is not an image extension here
      {"cg/b.zcg", kKindImage, 1, nullptr},
      {"cg/b.zcg", kKindAny, 0, "cg\\b.zcg"},
      {"SE/Hit", kKindSound, 0, "se\\hit.wav"},
      {"se/hit.ogg", kKindSound, 1, "se\\hit.ogg"}, // has its extension: probed as is
      {"se/hit.ogg", kKindImage, 1, nullptr},
      {"Data\\Notes.TXT", kKindAny, 0, "data\\notes.txt"},
      {"missing", kKindImage, 1, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FileRecord rec;
    std::string full = "<unset>";
    EXPECT_EQ(FindByBaseName(g.e, &rec, &full, c.name, c.kind), c.result);
    if (c.full) EXPECT_EQ(full, c.full);
  }
}

// A record that was never probed fails with -1. So does a compiler-sourced record whose index 5
// points past the empty compiler list. Neither failure reports an error.
TEST(ResourceLookup, LoadWithoutAProbeResultFailsQuietly) {
  LookupGame g;
  FileRecord rec;
  EXPECT_EQ(LoadFile(g.e, &rec, "x"), -1);
  rec.state = kSourceCompiler;
  rec.compiler_file = 5;
  EXPECT_EQ(LoadFile(g.e, &rec, "x"), -1);
  EXPECT_EQ(g.e.errors.report_count, 0);
}

// Each list holds kMemoryCacheListCapacity files, and the next add is refused. total_bytes sums
// the data sizes: 2 bytes times 512 is 1024. A name of 260 bytes is accepted and one of 261
// refused. List number 4 is refused, while list 3 was accepted in an earlier test.
TEST(MemoryCache, ListsHoldAtMost512FilesAndNamesUpTo260Bytes) {
  Engine e;
  for (int i = 0; i < kMemoryCacheListCapacity; ++i)
    ASSERT_TRUE(AddCachedFile(e, 0, "f" + std::to_string(i), Bytes("ab")));
  EXPECT_FALSE(AddCachedFile(e, 0, "one-more", {}));
  EXPECT_EQ(e.resource.memory_cache[0].total_bytes, 2u * kMemoryCacheListCapacity);
  EXPECT_FALSE(AddCachedFile(e, 1, std::string(261, 'n'), {}));
  EXPECT_TRUE(AddCachedFile(e, 1, std::string(260, 'n'), {}));
  EXPECT_FALSE(AddCachedFile(e, 4, "x", {}));
}

} // namespace
} // namespace zn::test

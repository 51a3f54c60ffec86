// Pack archives: round trips through the writer and the reader, the discovery walk, update
// archives and duplicates, limits, damaged data and the repair record.
#include "base/hash.h"
#include "platform/file_access.h"
#include "resource/appended_data.h"
#include "resource/name_utils.h"
#include "resource/pack_archive.h"
#include "resource/startup_steps.h"
#include "resource_fixtures.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace zn::test {
namespace {

struct PackGame {
  TempDir dir;
  HeadlessEngine h{dir.path()};
  Engine &e = h.engine;
  std::string operator/(const std::string &n) const { return dir / n; }
};

// Finds and loads `name`; returns the loader's result (or 1 when not found).
int Load(Engine &e, const std::string &name, std::vector<std::uint8_t> *out) {
  FileRecord rec;
  int f = FindPackEntry(e, name, &rec);
  if (f != 2) return f == 0 ? 1 : f;
  int r = LoadPackMember(e, &rec, name);
  if (r == 0) out->assign(rec.data.get(), rec.data.get() + rec.size);
  return r;
}

PackTableEntry EntryOf(const std::string &archive, const std::string &name) {
  auto f = ReadOnlyFile::Open(archive);
  std::vector<PackTableEntry> entries;
  std::string why;
  EXPECT_TRUE(f && ParsePackTable(*f, 0, &entries, &why)) << why;
  for (const auto &e : entries)
    if (e.name == name) return e;
  ADD_FAILURE() << name << " not in " << archive;
  return {};
}

void FlipByte(const std::string &path, std::uint64_t at) {
  auto bytes = ReadFile(path);
  ASSERT_LT(at, bytes.size());
  bytes[at] ^= 0x5A;
  WriteFile(path, bytes);
}

void PatchByte(const std::string &path, std::uint64_t at, std::uint8_t v) {
  auto bytes = ReadFile(path);
  ASSERT_LT(at, bytes.size());
  bytes[at] = v;
  WriteFile(path, bytes);
}

TEST(PackFormat, NameLengthTableIsAnInvolutionWithTheDocumentedSwaps) {
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(kNameLengthTable[kNameLengthTable[i]], i);
  EXPECT_EQ(kNameLengthTable[0x01], 0x80);
  EXPECT_EQ(kNameLengthTable[0xF0], 0x64);
  EXPECT_EQ(kNameLengthTable[0x02], 0x02);
  for (std::size_t len = 0; len < 256; ++len)
    EXPECT_EQ(DecodeNameLength(EncodeNameLength(len)), len);
  EXPECT_EQ(ScrambleNameByte('a'), static_cast<std::uint8_t>(~('a' ^ 0xA7)));
}

TEST(PackArchive, MembersRoundTripByteIdentical) {
  PackGame g;
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "line " + std::to_string(i) + "\n";
  std::vector<PackInput> members = {
      Member("empty.txt", {}),
      Member("one.bin", {42}),
      Member("znbin\\text.zbn", Bytes(text)),
      Member("cg\\noise.png", RandomBytes(100000, 1)),
      Member("block.bin", RandomBytes(1024, 2)),
      Member("block1.bin", RandomBytes(1025, 3)),
      Member("se\\voice.ogg", RandomBytes(3000, 4)),
  };
  WritePack(g / "data.zpf", members, true);
  ASSERT_EQ(BuildIndex(g.e), 0);
  EXPECT_EQ(g.e.resource.total_entries, members.size());
  for (const auto &m : members) {
    std::vector<std::uint8_t> got;
    ASSERT_EQ(Load(g.e, m.name, &got), 0) << m.name;
    EXPECT_EQ(got, m.bytes) << m.name;
  }
  // Compressible data is compressed, already-compressed formats are stored.
  EXPECT_EQ(EntryOf(g / "data.zpf", "znbin\\text.zbn").header.compression, kMemberZlib);
  EXPECT_EQ(EntryOf(g / "data.zpf", "cg\\noise.png").header.compression, kMemberStored);
  FileRecord rec;
  ASSERT_EQ(FindPackEntry(g.e, "cg\\noise.png", &rec), 2);
  EXPECT_EQ(rec.type, 2);
  EXPECT_EQ(rec.state, kSourcePack);
  EXPECT_EQ(FindPackEntry(g.e, "missing.txt", &rec), 0);
  EXPECT_EQ(g.e.errors.report_count, 0);
}

TEST(PackIndexBuild, WalkSearchesPacInAnyCaseButNotDeeperAndIgnoresForeignFiles) {
  PackGame g;
  WritePack(g / "top.zpf", {Member("a.txt", Bytes("a"))});
  WritePack(g / "PAC/Inner.ZPF", {Member("b.txt", Bytes("b"))});
  WritePack(g / "PAC/pac/deep.zpf", {Member("c.txt", Bytes("c"))});
  WritePack(g / "other/elsewhere.zpf", {Member("d.txt", Bytes("d"))});
  WriteFile(g / "fake.zpf", Bytes("ZIP\x01 not an archive at all, longer than a header......"));
  ASSERT_EQ(BuildIndex(g.e), 0);
  std::vector<std::uint8_t> got;
  EXPECT_EQ(Load(g.e, "a.txt", &got), 0);
  EXPECT_EQ(Load(g.e, "b.txt", &got), 0);
  EXPECT_EQ(Load(g.e, "c.txt", &got), 1);
  EXPECT_EQ(Load(g.e, "d.txt", &got), 1);
  ASSERT_EQ(g.e.resource.pack_list.size(), 2u);
  EXPECT_EQ(g.e.resource.pack_list[1].list_path, ".\\pac\\inner.zpf");
  EXPECT_EQ(g.e.errors.report_count, 0);
  EXPECT_EQ(g.e.resource.skipped_packs, std::vector<std::string>{".\\fake.zpf"});
}

TEST(PackIndexBuild, UpdateSlotTakesTheLaterFindAndRegistersLast) {
  PackGame g;
  WritePack(g / "update3.zpf", {Member("x.txt", Bytes("root"))});
  WritePack(g / "pac/UPDATE3.zpf", {Member("x.txt", Bytes("pac"))});
  WritePack(g / "zz.zpf", {Member("y.txt", Bytes("y"))});
  ASSERT_EQ(BuildIndex(g.e), 0);
  ASSERT_EQ(g.e.resource.pack_list.size(), 2u);
  EXPECT_EQ(g.e.resource.pack_list[0].list_path, ".\\zz.zpf");
  EXPECT_EQ(g.e.resource.pack_list[1].list_path, ".\\pac\\update3.zpf");
  EXPECT_TRUE(g.e.resource.pack_list[1].is_update);
  std::vector<std::uint8_t> got;
  ASSERT_EQ(Load(g.e, "x.txt", &got), 0);
  EXPECT_EQ(got, Bytes("pac"));
}

struct DuplicateCase {
  const char *label;
  std::vector<std::string> archives; // each holds "dup.txt" with its own name as content
  const char *winner;                // nullptr: start-up fails with 104150
};

TEST(PackIndexBuild, DuplicateNamesFollowTheUpdateRules) {
  const DuplicateCase cases[] = {
      {"two ordinary archives", {"a.zpf", "b.zpf"}, nullptr},
      {"ordinary and update2", {"update2.zpf", "base.zpf"}, "update2.zpf"},
      {"update2 and update5", {"update5.zpf", "update2.zpf", "base.zpf"}, "update5.zpf"},
      {"update9 over all", {"update1.zpf", "update9.zpf", "update4.zpf"}, "update9.zpf"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    PackGame g;
    for (const auto &a : c.archives)
      WritePack(g / a, {Member("dup.txt", Bytes(a)), Member("own-" + a, Bytes("x"))});
    int r = BuildIndex(g.e);
    if (!c.winner) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(g.e.errors.last_code, 104150);
      EXPECT_NE(g.e.errors.last_message.find("dup.txt"), std::string::npos);
      continue;
    }
    ASSERT_EQ(r, 0);
    std::vector<std::uint8_t> got;
    ASSERT_EQ(Load(g.e, "dup.txt", &got), 0);
    EXPECT_EQ(got, Bytes(c.winner));
    for (const auto &a : c.archives)
      EXPECT_EQ(Load(g.e, "own-" + a, &got), 0);
  }
}

// Distinct names that share a hash field stay apart, while a name equal without regard to case
// in an update archive replaces the earlier one; a long run of one hash (a crafted table) is
// handled the same way.
TEST(PackIndexBuild, RunsOfEqualHashesKeepDistinctNamesAndReplaceDuplicates) {
  PackGame g;
  const std::uint32_t hash = MurmurHash2("dup.txt", 7, 0);
  std::vector<PackInput> base = {Member("dup.txt", Bytes("old"))};
  for (int i = 0; i < 300; ++i)
    base.push_back(Member("x" + std::to_string(i), Bytes("b" + std::to_string(i))));
  WritePack(g / "base.zpf", base);
  WritePack(g / "update1.zpf", {Member("other", Bytes("u")), Member("DUP.TXT", Bytes("new"))});
  for (const char *archive : {"base.zpf", "update1.zpf"}) {
    auto f = ReadOnlyFile::Open(g / archive);
    std::vector<PackTableEntry> table;
    std::string why;
    ASSERT_TRUE(f && ParsePackTable(*f, 0, &table, &why)) << why;
    auto bytes = ReadFile(g / archive);
    for (const PackTableEntry &t : table)
      StoreU32(&bytes[t.header_position - 6 - t.name.size()], hash);
    WriteFile(g / archive, bytes);
  }
  ASSERT_EQ(BuildIndex(g.e), 0) << g.e.errors.last_message;
  EXPECT_EQ(g.e.resource.pack_index.size(), 302u); // 301 + 2 entries, one replaced
  // Only the name whose real hash was used can be looked up; the others are told apart by the
  // index size above.
  std::vector<std::uint8_t> got;
  ASSERT_EQ(Load(g.e, "dup.txt", &got), 0);
  EXPECT_EQ(got, Bytes("new"));
  // The same run with the second archive an ordinary one stops the build, naming the duplicate.
  std::filesystem::rename(g / "update1.zpf", g / "more.zpf");
  EXPECT_EQ(BuildIndex(g.e), -1);
  EXPECT_EQ(g.e.errors.last_code, 104150);
  EXPECT_NE(LowerSjis(g.e.errors.last_message).find("dup.txt"), std::string::npos)
      << g.e.errors.last_message;
}

TEST(PackIndexBuild, DuplicateInsideOneOrdinaryArchiveStopsTheBuild) {
  PackGame g;
  // The writer refuses duplicates, so patch the second name into the first one's bytes.
  WritePack(g / "one.zpf", {Member("aaa.txt", Bytes("1")), Member("bbb.txt", Bytes("2"))}, false,
            0);
  auto bytes = ReadFile(g / "one.zpf");
  std::uint32_t hash = MurmurHash2("aaa.txt", 7, 0);
  std::size_t second = kPackHeaderSize + kPackEntryFixedSize + 7;
  StoreU32(&bytes[second], hash);
  for (int i = 0; i < 7; ++i)
    bytes[second + 5 + i] = ScrambleNameByte("aaa.txt"[i]);
  WriteFile(g / "one.zpf", bytes);
  EXPECT_EQ(BuildIndex(g.e), -1);
  EXPECT_EQ(g.e.errors.last_code, 104150);
}

TEST(PackIndexBuild, ArchiveAndEntryLimits) {
  {
    PackGame g;
    for (int i = 0; i < 100; ++i)
      WritePack(g / ("p" + std::to_string(1000 + i) + ".zpf"),
                {Member("f" + std::to_string(i), Bytes("x"))});
    EXPECT_EQ(BuildIndex(g.e), 0);
    EXPECT_EQ(g.e.resource.pack_list.size(), 100u);
    WritePack(g / "p9999.zpf", {Member("last", Bytes("x"))});
    EXPECT_EQ(BuildIndex(g.e), -1);
    EXPECT_EQ(g.e.errors.last_code, 104130);
  }
  {
    PackGame g;
    std::vector<PackInput> many;
    for (std::uint32_t i = 0; i < kMaxPackEntries; ++i)
      many.push_back(Member("f" + std::to_string(i), {}));
    WritePack(g / "big.zpf", many);
    ASSERT_EQ(BuildIndex(g.e), 0);
    EXPECT_EQ(g.e.resource.pack_index.size(), kMaxPackEntries);
    std::vector<std::uint8_t> got;
    EXPECT_EQ(Load(g.e, "f99999", &got), 0);
    WritePack(g / "extra.zpf", {Member("one-more", {})});
    EXPECT_EQ(BuildIndex(g.e), -1);
    EXPECT_EQ(g.e.errors.last_code, 104140);
  }
}

TEST(PackIndexBuild, OldVersionAndDamagedTablesAreRefused) {
  struct Case {
    const char *label;
    std::size_t at; // byte to patch
    std::uint8_t value;
    std::int32_t code;
  };
  const Case cases[] = {
      {"version 233", 4, 233, 104120},
      {"table size beyond the file", 15, 0x7F, 104120},
      {"entry count beyond the table", 9, 0x01, 104120},
      // Entries that leave part of their table over: a count or size damaged downwards
      // would otherwise drop members without a word.
      {"entry count one short", 8, 0, 104120},
      {"table size one beyond its entries", 12, 27 + 5 + 1, 104120},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    PackGame g;
    WritePack(g / "d.zpf", {Member("a.txt", Bytes("hello"))});
    if (std::string(c.label) == "version 233") PatchByte(g / "d.zpf", 5, 0);
    PatchByte(g / "d.zpf", c.at, c.value);
    EXPECT_EQ(BuildIndex(g.e), -1);
    EXPECT_EQ(g.e.errors.last_code, c.code);
    EXPECT_NE(g.e.errors.last_message.find("d.zpf"), std::string::npos) << g.e.errors.last_message;
    // znpack reads tables with the same rule.
    auto f = ReadOnlyFile::Open(g / "d.zpf");
    std::vector<PackTableEntry> entries;
    std::string why;
    EXPECT_FALSE(f && ParsePackTable(*f, 0, &entries, &why));
  }
}

// A .zpf that does not begin as an archive is passed over without a report, as the format
// wants; but a release game left with no configuration and no compiler by it (a download
// damaged at its start) stops naming that file, instead of passing for a development layout.
TEST(PackIndexBuild, AnUnreadablePackIsNamedWhenTheGameCannotStartWithoutIt) {
  struct Case {
    const char *label;
    std::size_t keep; // bytes of the archive kept (0: all)
    bool zero_magic;
    bool compiler; // a development layout: its compiler is there
    bool config_elsewhere;
    int result;
  };
  const Case cases[] = {
      {"magic zeroed", 0, true, false, false, -1},
      {"cut to two bytes", 2, false, false, false, -1},
      {"empty", 0, false, false, false, -1},
      {"magic zeroed, compiler present", 0, true, true, false, 0},
      {"magic zeroed, configuration in another pack", 0, true, false, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    PackGame g;
    g.e.core.game_folder = g.dir.path();
    WritePack(g / "data.zpf", {Member("znbin\\zncfg.zbn", Bytes("config")),
                               Member("bg\\title.png", Bytes("picture"))});
    auto bytes = ReadFile(g / "data.zpf");
    if (c.zero_magic) bytes[0] = bytes[1] = bytes[2] = 0;
    if (c.keep) bytes.resize(c.keep);
    if (std::string(c.label) == "empty") bytes.clear();
    WriteFile(g / "data.zpf", bytes);
    if (c.compiler) ASSERT_TRUE(PlaceCompiler(g.dir.path()));
    if (c.config_elsewhere) WritePack(g / "pac/base.zpf", {Member("znbin\\zncfg.zbn", {1})});
    EXPECT_EQ(BuildPackIndex(g.e), c.result);
    ASSERT_EQ(g.e.resource.skipped_packs.size(), 1u);
    EXPECT_EQ(g.e.resource.skipped_packs[0], ".\\data.zpf");
    if (c.result < 0) {
      EXPECT_EQ(g.e.errors.last_code, 104120);
      EXPECT_NE(g.e.errors.last_message.find("data.zpf"), std::string::npos)
          << g.e.errors.last_message;
    } else {
      EXPECT_EQ(g.e.errors.report_count, 0);
    }
  }
}

// The build reads and walks the tables two at a time; the archive named must still be the
// first damaged one in registration order, whichever check finds the damage.
TEST(PackIndexBuild, TheFirstDamagedTableIsTheOneReported) {
  enum Damage { kNone, kWalk, kHeader };
  struct Case {
    Damage a, b, c;
    const char *named;
  };
  const Case cases[] = {
      {kNone, kWalk, kNone, "b.zpf"},   {kNone, kNone, kWalk, "c.zpf"},
      {kWalk, kWalk, kNone, "a.zpf"},   {kWalk, kHeader, kNone, "a.zpf"},
      {kNone, kHeader, kWalk, "b.zpf"}, {kHeader, kWalk, kNone, "a.zpf"},
      {kNone, kNone, kHeader, "c.zpf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.named);
    PackGame g;
    const std::pair<const char *, Damage> archives[] = {
        {"a.zpf", c.a}, {"b.zpf", c.b}, {"c.zpf", c.c}};
    for (const auto &[file, damage] : archives) {
      std::string path = g / file;
      WritePack(path, {Member(std::string(file) + "-1", Bytes("x")),
                       Member(std::string(file) + "-2", Bytes("y"))});
      if (damage == kHeader) PatchByte(path, 15, 0x7F); // table size beyond the file
      if (damage == kWalk) {
        // The last entry's name runs past the end of the table.
        auto ent = EntryOf(path, std::string(file) + "-2");
        PatchByte(path, ent.header_position - 2 - ent.name.size(), EncodeNameLength(200));
      }
    }
    EXPECT_EQ(BuildIndex(g.e), -1);
    EXPECT_EQ(g.e.errors.last_code, 104120);
    EXPECT_NE(g.e.errors.last_message.find(c.named), std::string::npos) << g.e.errors.last_message;
  }
}

TEST(PackArchive, StoredMemberWithOneDamagedBlockIsRepaired) {
  const std::size_t sizes[] = {5000, 1024, 700};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    PackGame g;
    auto data = RandomBytes(size, 7);
    WritePack(g / "r.zpf", {Member("cg\\a.png", data)}, true);
    auto ent = EntryOf(g / "r.zpf", "cg\\a.png");
    std::uint64_t last_block = (size - 1) / 1024 * 1024;
    FlipByte(g / "r.zpf", ent.header.data_offset + last_block + 3);
    FlipByte(g / "r.zpf", ent.header.data_offset + size - 1);
    ASSERT_EQ(BuildIndex(g.e), 0);
    std::vector<std::uint8_t> got;
    ASSERT_EQ(Load(g.e, "cg\\a.png", &got), 0);
    EXPECT_EQ(got, data);
  }
}

TEST(PackArchive, TwoDamagedBlocksOrNoRepairRecordFailWith104100) {
  for (bool repair : {true, false}) {
    SCOPED_TRACE(repair);
    PackGame g;
    auto data = RandomBytes(5000, 8);
    WritePack(g / "r.zpf", {Member("a.png", data)}, repair);
    auto ent = EntryOf(g / "r.zpf", "a.png");
    FlipByte(g / "r.zpf", ent.header.data_offset + 10);
    if (repair) FlipByte(g / "r.zpf", ent.header.data_offset + 2100);
    ASSERT_EQ(BuildIndex(g.e), 0);
    std::vector<std::uint8_t> got;
    EXPECT_EQ(Load(g.e, "a.png", &got), -2);
    EXPECT_EQ(g.e.errors.last_code, 104100);
    EXPECT_NE(g.e.errors.last_message.find("r.zpf"), std::string::npos);
  }
}

TEST(PackArchive, CompressedMembersUseChecksumOnlyWhenInflationFails) {
  std::string text;
  for (int i = 0; i < 4000; ++i)
    text += "compressible " + std::to_string(i % 37) + "\n";
  { // A wrong checksum field does not matter while the stream inflates cleanly.
    PackGame g;
    WritePack(g / "c.zpf", {Member("t.txt", Bytes(text))});
    auto ent = EntryOf(g / "c.zpf", "t.txt");
    ASSERT_EQ(ent.header.compression, kMemberZlib);
    FlipByte(g / "c.zpf", ent.header_position + 17);
    ASSERT_EQ(BuildIndex(g.e), 0);
    std::vector<std::uint8_t> got;
    ASSERT_EQ(Load(g.e, "t.txt", &got), 0);
    EXPECT_EQ(got, Bytes(text));
  }
  { // A damaged stream is repaired from its record and inflated again.
    PackGame g;
    WritePack(g / "c.zpf", {Member("t.txt", Bytes(text))}, true);
    auto ent = EntryOf(g / "c.zpf", "t.txt");
    FlipByte(g / "c.zpf", ent.header.data_offset + ent.header.stored_size / 2);
    FlipByte(g / "c.zpf", ent.header.data_offset + ent.header.stored_size / 2 + 5);
    ASSERT_EQ(BuildIndex(g.e), 0);
    std::vector<std::uint8_t> got;
    ASSERT_EQ(Load(g.e, "t.txt", &got), 0);
    EXPECT_EQ(got, Bytes(text));
  }
}

TEST(PackArchive, MemberHeaderFaultsGiveTheirCodes) {
  std::string text(20000, 'z');
  struct Case {
    const char *label;
    int field; // offset inside the member header
    std::uint8_t value;
    int result;
    std::int32_t code;
  };
  const Case cases[] = {
      {"compression 2", 0, 2, -3, 901040},
      {"size smaller than the stream", 2, 0, -2, 900040},
      {"data offset beyond the file", 16, 0x01, -2, 104100},
      {"size claims far more than zlib can give", 4, 0x7F, -2, 104100},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    PackGame g;
    WritePack(g / "h.zpf", {Member("t.txt", Bytes(text))});
    auto ent = EntryOf(g / "h.zpf", "t.txt");
    PatchByte(g / "h.zpf", ent.header_position + c.field, c.value);
    ASSERT_EQ(BuildIndex(g.e), 0);
    std::vector<std::uint8_t> got;
    EXPECT_EQ(Load(g.e, "t.txt", &got), c.result);
    EXPECT_EQ(g.e.errors.last_code, c.code);
  }
}

TEST(PackIndexBuild, ConfigurationInsideAPackIsNoticed) {
  PackGame g;
  WritePack(g / "a.zpf", {Member("x.txt", Bytes("x"))});
  ASSERT_EQ(BuildIndex(g.e), 0);
  EXPECT_FALSE(g.e.resource.config_in_pack);
  WritePack(g / "b.zpf", {Member("znbin\\zncfg.zbn", Bytes("cfg"))});
  ASSERT_EQ(BuildIndex(g.e), 0);
  EXPECT_TRUE(g.e.resource.config_in_pack);
}

TEST(PackArchive, ConfigurationNameIsMatchedWithoutCaseAndOnlyWhole) {
  struct Case {
    const char *name;
    bool in_pack;
  };
  const Case cases[] = {
      {"znbin\\zncfg.zbn", true},   {"ZnBin\\ZNCFG.zbn", true},
      {"znbin\\zncfg.zbx", false},  // same length, last byte differs
      {"xnbin\\zncfg.zbn", false},  // first byte differs
      {"znbin\\zncfg.zbn2", false}, // longer
      {"nbin\\zncfg.zbn", false},   // shorter
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PackGame g;
    WritePack(g / "a.zpf", {Member("x.txt", Bytes("x")), Member(c.name, Bytes("cfg"))});
    ASSERT_EQ(BuildIndex(g.e), 0);
    EXPECT_EQ(g.e.resource.config_in_pack, c.in_pack);
  }
}

// The index must be the entries in registration order plus their keys sorted by hash, with
// registration order among equal hashes, whatever bits the hashes share.
TEST(PackIndexBuild, IndexIsTheTablesSortedStablyByHash) {
  PackGame g;
  const char *archives[] = {"a.zpf", "b.zpf", "c.zpf"};
  const int sizes[] = {700, 1, 500};
  for (int a = 0; a < 3; ++a) {
    std::vector<PackInput> members;
    for (int i = 0; i < sizes[a]; ++i)
      members.push_back(Member(std::string(archives[a]) + "\\m" + std::to_string(i), {}));
    WritePack(g / archives[a], members);
  }
  // Different names given the same hash across and within archives: all digits equal, and
  // hashes equal in their low bits only, or in their high bits only.
  struct Patch {
    int archive;
    int entry;
    std::uint32_t hash;
  };
  std::vector<Patch> patches = {
      {2, 0, 0xFFFFFFFF}, {0, 5, 0xFFFFFFFF}, {1, 0, 0xFFFFFFFF}, {0, 699, 0xFFFFFFFF},
      {2, 20, 0},         {0, 10, 0},         {0, 2, 0x80000001}, {2, 499, 0x80000001},
      {0, 3, 0x7FE00001}, {2, 3, 0x00000001}, {0, 4, 0x801FFFFF}, {2, 4, 0x80000000},
      {0, 6, 0x80000001}, {2, 1, 0x12345678}, {0, 1, 0x12345678},
  };
  // Hashes that differ only in their low 10 bits: a large group in falling order across two
  // archives (with one equal pair inside) and a small one.
  for (int i = 0; i < 150; ++i)
    patches.push_back(
        {i < 100 ? 0 : 2, 100 + i, 0x5A5A5000u | static_cast<std::uint32_t>(300 - i)});
  patches.push_back({2, 300, 0x5A5A5000u | 250});
  for (int i = 0; i < 5; ++i)
    patches.push_back({0, 400 + i, 0x0000FC00u | static_cast<std::uint32_t>(9 - i)});
  std::vector<std::vector<PackTableEntry>> tables(3);
  for (int a = 0; a < 3; ++a) {
    auto f = ReadOnlyFile::Open(g / archives[a]);
    std::string why;
    ASSERT_TRUE(f && ParsePackTable(*f, 0, &tables[a], &why)) << why;
  }
  for (const Patch &p : patches) {
    PackTableEntry &t = tables[p.archive][p.entry];
    auto bytes = ReadFile(g / archives[p.archive]);
    StoreU32(&bytes[t.header_position - 6 - t.name.size()], p.hash);
    WriteFile(g / archives[p.archive], bytes);
    t.hash = p.hash;
  }
  ASSERT_EQ(BuildIndex(g.e), 0) << g.e.errors.last_message;

  struct Expected {
    std::uint32_t hash;
    std::uint32_t pack;
    std::uint64_t position;
  };
  std::vector<Expected> entries;
  for (std::uint32_t a = 0; a < 3; ++a)
    for (const PackTableEntry &t : tables[a])
      entries.push_back({t.hash, a, t.header_position - 2 - t.name.size()});
  // Sorted by hash, registration order kept among equal hashes.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Expected &x, const Expected &y) { return x.hash < y.hash; });
  const ResourceState &r = g.e.resource;
  auto check = [&](std::size_t archives) {
    std::vector<Expected> want;
    for (const Expected &x : entries)
      if (x.pack < archives) want.push_back(x);
    ASSERT_EQ(r.pack_index.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      const PackIndexEntry got = PackIndexEntry::OfKey(r.pack_index[i]);
      EXPECT_EQ(r.pack_index[i] >> 32, want[i].hash);
      EXPECT_EQ(got.pack, want[i].pack);
      EXPECT_EQ(got.Position(), want[i].position);
    }
  };
  check(3);
  // Rebuilds reuse the old array: over the same files, and over fewer entries.
  ASSERT_EQ(BuildIndex(g.e), 0);
  check(3);
  std::vector<std::uint8_t> got;
  EXPECT_EQ(Load(g.e, "c.zpf\\m7", &got), 0);
  std::filesystem::remove(g / "c.zpf");
  ASSERT_EQ(BuildIndex(g.e), 0);
  check(2);
  EXPECT_EQ(Load(g.e, "c.zpf\\m7", &got), 1);
}

TEST(PackArchive, AppendedArchiveIsTheOnlySource) {
  PackGame g;
  WritePack(g / "loose.zpf", {Member("other.txt", Bytes("o"))});
  WritePack(g / "game.zpf", {Member("a.txt", Bytes("appended"))});
  auto exe = RandomBytes(3000, 9);
  auto archive = ReadFile(g / "game.zpf");
  std::vector<std::uint8_t> file = exe;
  std::uint8_t block[12] = {'Z', 'N', 'E', 'R'};
  StoreU32(block + 4, 12);
  StoreU32(block + 8, 1);
  file.insert(file.end(), block, block + 12);
  file.insert(file.end(), archive.begin(), archive.end());
  WriteFile(g / "game.bin", file);

  std::uint64_t base = 0;
  bool saver = false;
  ASSERT_TRUE(DetectAppendedArchive(g / "game.bin", 3000, &base, &saver));
  EXPECT_EQ(base, 3012u);
  EXPECT_TRUE(saver);
  EXPECT_FALSE(DetectAppendedArchive(g / "game.bin", 4, &base, &saver));
  EXPECT_FALSE(DetectAppendedArchive(g / "game.bin", file.size(), &base, &saver));
  EXPECT_FALSE(DetectAppendedArchive(g / "game.bin", 2999, &base, &saver));

  g.e.resource.appended = true;
  g.e.resource.archive_base = base;
  g.e.resource.appended_path = g / "game.bin";
  ASSERT_EQ(BuildIndex(g.e), 0);
  std::vector<std::uint8_t> got;
  ASSERT_EQ(Load(g.e, "a.txt", &got), 0);
  EXPECT_EQ(got, Bytes("appended"));
  EXPECT_EQ(Load(g.e, "other.txt", &got), 1);
}

// A bundle carries the plug-in between its block header and its archive: the archive is found
// past it, and the plug-in's bytes come back whole or are called damaged.
TEST(PackArchive, BundleCarriesThePluginBeforeItsArchive) {
  PackGame g;
  WritePack(g / "game.zpf", {Member("a.txt", Bytes("appended"))});
  auto engine = RandomBytes(3000, 11);
  const auto marker = ResMarker();
  engine.insert(engine.begin() + 1000, marker.begin(), marker.end());
  const std::uint8_t four[4] = {4, 0, 0, 0};
  engine.insert(engine.begin() + 1000 + marker.size(), four, four + 4);
  WriteFile(g / "engine", engine);
  auto plugin = RandomBytes(5000, 12);
  plugin[0] = 0x7F, plugin[1] = 'E', plugin[2] = 'L', plugin[3] = 'F';
  WriteFile(g / "libzuvuz.so", plugin);
  std::string why;
  ASSERT_TRUE(
      WriteSingleFileGame(g / "engine", g / "game.zpf", g / "game.bin", g / "libzuvuz.so", &why))
      << why;
  ASSERT_TRUE(WriteSingleFileGame(g / "engine", g / "game.zpf", g / "bare.bin", "", &why)) << why;
  const std::uint32_t res = static_cast<std::uint32_t>(engine.size());
  std::uint64_t base = 0;
  bool saver = false;
  ASSERT_TRUE(DetectAppendedArchive(g / "game.bin", res, &base, &saver));
  EXPECT_EQ(base, res + 12u + 12u + plugin.size());
  std::vector<std::uint8_t> got;
  EXPECT_EQ(ReadAppendedPlugin(g / "game.bin", res, base, &got), AppendedPlugin::kFound);
  EXPECT_EQ(got, plugin);
  g.e.resource.appended = true;
  g.e.resource.archive_base = base;
  g.e.resource.appended_path = g / "game.bin";
  ASSERT_EQ(BuildIndex(g.e), 0);
  ASSERT_EQ(Load(g.e, "a.txt", &got), 0);
  EXPECT_EQ(got, Bytes("appended"));

  std::uint64_t bare_base = 0;
  ASSERT_TRUE(DetectAppendedArchive(g / "bare.bin", res, &bare_base, &saver));
  EXPECT_EQ(bare_base, res + 12u);
  EXPECT_EQ(ReadAppendedPlugin(g / "bare.bin", res, bare_base, &got), AppendedPlugin::kNone);

  FlipByte(g / "game.bin", res + 24 + 2500); // inside the plug-in
  EXPECT_EQ(ReadAppendedPlugin(g / "game.bin", res, base, &got), AppendedPlugin::kDamaged);
  EXPECT_TRUE(got.empty());
  PatchByte(g / "game.bin", res + 24 + 2500, plugin[2500]);
  PatchByte(g / "game.bin", res + 19, 0x7F); // a length past the archive's start
  EXPECT_EQ(ReadAppendedPlugin(g / "game.bin", res, base, &got), AppendedPlugin::kDamaged);
  // Only a shared library is carried.
  WriteFile(g / "notes.txt", Bytes("not a library"));
  EXPECT_FALSE(
      WriteSingleFileGame(g / "engine", g / "game.zpf", g / "x.bin", g / "notes.txt", &why));
}

// Descriptors open in this process.
std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// Ten archives "a0.zpf" .. "a9.zpf", each with two members whose bytes name the archive.
std::vector<std::string> WriteTenArchives(PackGame &g) {
  std::vector<std::string> files;
  for (int a = 0; a < 10; ++a) {
    const std::string n = std::to_string(a);
    files.push_back(g / ("a" + n + ".zpf"));
    WritePack(files.back(),
              {Member("m" + n + ".txt", Bytes("archive " + n)),
               Member("cg\\p" + n + ".png", RandomBytes(5000 + a, a))},
              false, a % 2 == 0 ? 0 : 6); // stored and compressed members
  }
  return files;
}

// Checks every member of WriteTenArchives: the archives in `readable` load, the others give
// the lookup's "can't open" (-2).
void ExpectTenArchives(Engine &e, const std::vector<bool> &readable) {
  for (int a = 0; a < 10; ++a) {
    SCOPED_TRACE(a);
    const std::string n = std::to_string(a);
    std::vector<std::uint8_t> got;
    EXPECT_EQ(Load(e, "m" + n + ".txt", &got), readable[a] ? 0 : -2);
    if (readable[a]) {
      EXPECT_EQ(got, Bytes("archive " + n));
    }
    EXPECT_EQ(Load(e, "cg\\p" + n + ".png", &got), readable[a] ? 0 : -2);
    if (readable[a]) {
      EXPECT_EQ(got, RandomBytes(5000 + a, a));
    }
  }
}

// The build's handles stay with their archives: members load after the files are gone (each
// from its own archive), and nothing is opened per lookup.
TEST(PackHandles, MembersLoadThroughTheKeptHandlesAfterTheFilesAreGone) {
  PackGame g;
  auto files = WriteTenArchives(g);
  ASSERT_EQ(BuildIndex(g.e), 0);
  ExpectTenArchives(g.e, std::vector<bool>(10, true));
  const std::size_t open_after_build = OpenDescriptors();
  for (int a = 0; a < 10; ++a) {
    if (a % 2 == 0)
      std::filesystem::rename(files[a], g / ("moved" + std::to_string(a)));
    else
      std::filesystem::remove(files[a]);
  }
  ExpectTenArchives(g.e, std::vector<bool>(10, true));
  EXPECT_EQ(OpenDescriptors(), open_after_build);
  EXPECT_EQ(g.e.errors.report_count, 0);
}

// Beyond a quarter of the descriptor limit the archives are opened per lookup: those still
// load while their files exist, and only they fail once the files are gone.
TEST(PackHandles, ArchivesBeyondTheDescriptorBudgetAreOpenedPerLookup) {
  PackGame g;
  auto files = WriteTenArchives(g);
  {
    DescriptorLimit limit(32); // room for 8 kept handles (a quarter)
    ASSERT_EQ(BuildIndex(g.e), 0);
  }
  ExpectTenArchives(g.e, std::vector<bool>(10, true));
  for (const std::string &f : files)
    std::filesystem::remove(f);
  std::vector<bool> kept(10, true);
  kept[8] = kept[9] = false;
  ExpectTenArchives(g.e, kept);
}

// A rebuild lets go of the handles the last build kept, and so does the engine's end.
TEST(PackHandles, RebuildsAndTheEngineEndCloseTheKeptHandles) {
  const std::size_t before = OpenDescriptors();
  {
    PackGame g;
    WriteTenArchives(g);
    const std::size_t engine = OpenDescriptors();
    ASSERT_EQ(BuildIndex(g.e), 0);
    EXPECT_EQ(OpenDescriptors(), engine + 10); // the archives', no folder's
    ASSERT_EQ(BuildIndex(g.e), 0);
    EXPECT_EQ(OpenDescriptors(), engine + 10);
    // A failed rebuild keeps nothing of the earlier one.
    WritePack(g / "b.zpf", {Member("m3.txt", Bytes("duplicate"))});
    ASSERT_EQ(BuildIndex(g.e), -1);
    EXPECT_EQ(g.e.errors.last_code, 104150);
    EXPECT_EQ(OpenDescriptors(), engine);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// Several threads loading through the same kept handles at once each get their own bytes.
TEST(PackHandles, ThreadsLoadMembersOfOneArchiveAtOnce) {
  PackGame g;
  std::vector<PackInput> members;
  for (int i = 0; i < 40; ++i)
    members.push_back(Member("m" + std::to_string(i), RandomBytes(3000 + 17 * i, 100 + i)));
  WritePack(g / "one.zpf", members);
  WritePack(g / "two.zpf", {Member("other", RandomBytes(7000, 99))});
  ASSERT_EQ(BuildIndex(g.e), 0);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (int i = t; i < 40; i += 2) {
          std::vector<std::uint8_t> got;
          if (Load(g.e, "m" + std::to_string(i), &got) != 0 || got != members[i].bytes) ++wrong[t];
        }
        std::vector<std::uint8_t> got;
        if (Load(g.e, "other", &got) != 0 || got != RandomBytes(7000, 99)) ++wrong[t];
      }
    });
  }
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(PackArchive, EngineCarriesTheUnpatchedValue) {
  EXPECT_EQ(EmbeddedResValue(), 4u);
}

TEST(PackArchive, RepairRecordRebuildsExactlyOneBlock) {
  auto data = RandomBytes(4500, 11);
  auto record = BuildRepairRecord(data.data(), data.size());
  std::uint32_t sum = MurmurHash2(data.data(), data.size(), 0);
  for (std::size_t block = 0; block < 5; ++block) {
    auto bad = data;
    for (std::size_t c = 0; c < 1024 && block * 1024 + c < bad.size(); c += 97)
      bad[block * 1024 + c] ^= 0xFF;
    EXPECT_EQ(RepairStoredBytes(bad.data(), bad.size(), sum, record.data(), record.size()), 1);
    EXPECT_EQ(bad, data);
  }
  auto same = data;
  EXPECT_EQ(RepairStoredBytes(same.data(), same.size(), sum, record.data(), record.size()), 0);
  auto bad = data;
  bad[0] ^= 1;
  EXPECT_EQ(RepairStoredBytes(bad.data(), bad.size(), sum, record.data(), record.size() - 1), -1);
  EXPECT_EQ(RepairStoredBytes(bad.data(), bad.size(), sum, nullptr, 0), -1);
}

} // namespace
} // namespace zn::test

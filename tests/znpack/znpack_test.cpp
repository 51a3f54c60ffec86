// znpack end to end: the tool's commands and the engine reading what it writes.
#include "platform/file_access.h"
#include "platform/files.h"
#include "platform/png_write.h"
#include "resource/appended_data.h"
#include "resource/pack_archive.h"
#include "resource/pack_format.h"
#include "resource/pack_writer.h"
#include "support/run_tool.h"
#include "support/test_engine.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace zn::test {
namespace {

namespace fs = std::filesystem;

using RunResult = ToolRun;
const auto Quote = ShellQuote;

void Put(const std::string &path, const std::string &text) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(WriteWholeFile(path, text.data(), text.size()));
}

std::string Get(const std::string &path) {
  std::vector<std::uint8_t> v;
  if (!ReadWholeFile(path, &v)) return "<missing>";
  return std::string(v.begin(), v.end());
}

std::string Noise(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (auto &c : s)
    c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  return s;
}

// A run that ended on the configuration error `code` before any script was looked for.
bool Stopped(const std::string &output, const std::string &code) {
  bool reported = output.find(code) != std::string::npos ||
                  output.find("エラー文字列の指定ミス") != std::string::npos;
  return reported && output.find("zne.zbn") == std::string::npos;
}

PackMemberHeader HeaderOf(const std::string &archive, const std::string &name) {
  auto f = ReadOnlyFile::Open(archive);
  std::vector<PackTableEntry> entries;
  std::string why;
  EXPECT_TRUE(f && ParsePackTable(*f, 0, &entries, &why)) << why;
  for (const auto &e : entries)
    if (e.name == name) return e.header;
  ADD_FAILURE() << name;
  return {};
}

void Flip(const std::string &path, std::uint64_t at) {
  std::string s = Get(path);
  s[at] ^= 0x33;
  Put(path, s);
}

std::string ConfigBytes(std::uint32_t width, std::uint32_t height, const std::string &title) {
  std::string b(78, '\0');
  auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<char>(v >> (8 * i));
  };
  put32(16, width);
  put32(20, height);
  put32(24, 1);
  b[28] = 1;
  b[29] = 2;
  b[36] = 1;
  b[37] = 2;
  b[76] = static_cast<char>(title.size());
  b[77] = static_cast<char>(title.size() >> 8);
  return b + title;
}

TEST(Znpack, CreateListExtractRoundTrip) {
  TempDir t;
  std::string big = Noise(300000, 1);
  Put(t / "src/ZnBin/Main.ZBN", std::string(5000, 'x'));
  Put(t / "src/cg/Face.png", big);
  Put(t / "src/empty.txt", "");
  RunResult c = RunTool("znpack", {"create", t / "out.zpf", t / "src", "--repair", "--level", "9"});
  ASSERT_EQ(c.status, 0) << c.output;
  RunResult l = RunTool("znpack", {"list", t / "out.zpf"});
  ASSERT_EQ(l.status, 0) << l.output;
  EXPECT_NE(l.output.find("znbin\\main.zbn"), std::string::npos) << l.output;
  EXPECT_NE(l.output.find("zlib"), std::string::npos);
  EXPECT_NE(l.output.find("3 members"), std::string::npos);
  RunResult x = RunTool("znpack", {"extract", t / "out.zpf", t / "x"});
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(Get(t / "x/znbin/main.zbn"), std::string(5000, 'x'));
  EXPECT_EQ(Get(t / "x/cg/face.png"), big);
  EXPECT_EQ(Get(t / "x/empty.txt"), "");
  RunResult v = RunTool("znpack", {"verify", t / "out.zpf"});
  EXPECT_EQ(v.status, 0) << v.output;
}

// Links planted in the output folder (a folder or a file of the archive's) are never written
// through, and names reach the terminal with their control characters escaped.
TEST(Znpack, ExtractNeverWritesThroughSymlinksAndEscapesNames) {
  TempDir t;
  Put(t / "src/sub/a.txt", "member a");
  Put(t / "src/b.txt", "member b");
  Put(t / "src/c.txt", "member c");
  ASSERT_EQ(RunTool("znpack", {"create", t / "out.zpf", t / "src"}).status, 0);
  fs::create_directories(t / "x");
  fs::create_directories(t / "outside");
  Put(t / "victim.txt", "keep me");
  fs::create_directory_symlink(t / "outside", t / "x/sub");
  fs::create_symlink(t / "victim.txt", t / "x/b.txt");
  RunResult x = RunTool("znpack", {"extract", t / "out.zpf", t / "x"});
  EXPECT_EQ(x.status, 1) << x.output;
  EXPECT_NE(x.output.find("symlink"), std::string::npos) << x.output;
  EXPECT_TRUE(fs::is_empty(t / "outside"));
  EXPECT_EQ(Get(t / "victim.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(t / "x/b.txt"));
  EXPECT_EQ(Get(t / "x/c.txt"), "member c"); // the rest is extracted

  PackInput evil;
  evil.name = "evil\x1b]0;owned\x07\x1b[2J.txt";
  evil.bytes = {'x'};
  std::string why;
  ASSERT_TRUE(WritePackArchive(t / "evil.zpf", {evil}, PackWriteOptions{}, &why)) << why;
  for (const char *cmd : {"list", "extract"}) {
    std::vector<std::string> args = {cmd, t / "evil.zpf"};
    if (std::string(cmd) == "extract") args.push_back(t / "y");
    RunResult r = RunTool("znpack", args);
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << cmd;
    EXPECT_EQ(r.output.find('\x07'), std::string::npos) << cmd;
    if (std::string(cmd) == "list")
      EXPECT_NE(r.output.find("evil\\x1b]0;owned\\x07\\x1b[2J.txt"), std::string::npos) << r.output;
  }
}

TEST(Znpack, DuplicateNamesWithoutRegardToCaseAreRefused) {
  TempDir t;
  Put(t / "src/Data.txt", "1");
  Put(t / "src/data.TXT", "2");
  RunResult c = RunTool("znpack", {"create", t / "out.zpf", t / "src"});
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.output.find("duplicate"), std::string::npos) << c.output;
  EXPECT_FALSE(fs::exists(t / "out.zpf"));
}

TEST(Znpack, VerifyRepairsOneBlockAndFailsOnTwo) {
  TempDir t;
  Put(t / "src/a.png", Noise(5000, 2));
  ASSERT_EQ(RunTool("znpack", {"create", t / "r.zpf", t / "src", "--repair"}).status, 0);
  PackMemberHeader h = HeaderOf(t / "r.zpf", "a.png");
  Flip(t / "r.zpf", h.data_offset + 100);
  RunResult one = RunTool("znpack", {"verify", t / "r.zpf"});
  EXPECT_EQ(one.status, 0) << one.output;
  EXPECT_NE(one.output.find("REPAIRED"), std::string::npos);
  Flip(t / "r.zpf", h.data_offset + 3000);
  RunResult two = RunTool("znpack", {"verify", t / "r.zpf"});
  EXPECT_EQ(two.status, 1) << two.output;
  EXPECT_NE(two.output.find("DAMAGED"), std::string::npos);
}

TEST(Znpack, AddUpdateTakesTheNextFreeSlot) {
  TempDir t;
  Put(t / "u/x.txt", "new");
  fs::create_directories(t / "game");
  RunResult a = RunTool("znpack", {"add-update", t / "game", t / "u"});
  ASSERT_EQ(a.status, 0) << a.output;
  EXPECT_TRUE(fs::exists(t / "game/update1.zpf"));
  ASSERT_EQ(RunTool("znpack", {"add-update", t / "game", t / "u"}).status, 0);
  EXPECT_TRUE(fs::exists(t / "game/update2.zpf"));
  ASSERT_EQ(RunTool("znpack", {"add-update", t / "game", t / "u", "--slot", "9"}).status, 0);
  EXPECT_TRUE(fs::exists(t / "game/update9.zpf"));
}

TEST(Znpack, UsageAndErrorsExitNonZero) {
  TempDir t;
  Put(t / "junk.zpf", "not an archive");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{}, 2},
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"frobnicate"}, 2},
      {{"create", t / "o.zpf"}, 2},
      {{"create", t / "o.zpf", t / "nowhere"}, 1},
      {{"create", t / "o.zpf", t.path(), "--level", "12"}, 2},
      {{"list", t / "junk.zpf"}, 1},
      {{"list", t / "absent.zpf"}, 1},
      {{"verify", t / "junk.zpf"}, 1},
      {{"bundle", t / "junk.zpf", t / "g", t / "junk.zpf"}, 1},
  };
  for (const auto &c : cases) {
    RunResult r = RunTool("znpack", c.args);
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]) << "\n" << r.output;
  }
}

// Pictures the engine would refuse or draw otherwise are named while packing; packing goes on.
TEST(Znpack, CreateWarnsAboutPicturesAndPacksThem) {
  TempDir t;
  fs::create_directories(t / "art/ch");
  // A 1 x 1 top-down bitmap, a 32-bit one whose alpha byte is unused, and a plain PNG.
  std::string bmp = "BM" + std::string(8, '\0') + std::string("\x36\0\0\0\x28\0\0\0", 8) +
                    std::string("\x01\0\0\0\xFF\xFF\xFF\xFF\x01\0\x18\0", 12) +
                    std::string(24, '\0') + std::string("\x10\x20\x30\0", 4);
  Put(t / "art/ch/down.bmp", bmp);
  std::string xrgb = bmp;
  xrgb[22] = 1, xrgb[23] = xrgb[24] = xrgb[25] = 0, xrgb[28] = 32;
  Put(t / "art/xrgb.bmp", xrgb);
  std::vector<std::uint8_t> px = {1, 2, 3, 255};
  ASSERT_TRUE(WritePngBgra(t / "art/fine.png", px.data(), 1, 1, 4));
  RunResult r = RunTool("znpack", {"create", t / "data.zpf", t / "art"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("warning: ch\\down.bmp: refused, error 100092: top-down"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("warning: xrgb.bmp: drawn differently"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("fine.png"), std::string::npos) << r.output;
  RunResult list = RunTool("znpack", {"list", t / "data.zpf"});
  EXPECT_NE(list.output.find("ch\\down.bmp"), std::string::npos) << list.output;
}

// The engine reads its configuration from a pack made by znpack, and stops on bad values.
TEST(Znpack, EngineReadsConfigurationFromAPack) {
  struct Case {
    const char *label;
    std::uint32_t width, height;
    std::size_t title;
    const char *expect; // text the run's report must hold
  };
  const Case cases[] = {
      {"good values get past the configuration", 1024, 768, 10, "zne.zbn"},
      {"width out of range", 100, 600, 4, "901020"},
      {"title too long", 800, 600, 129, "901000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir t;
    Put(t / "src/znbin/zncfg.zbn", ConfigBytes(c.width, c.height, std::string(c.title, 'T')));
    ASSERT_EQ(RunTool("znpack", {"create", t / "game/data.zpf", t / "src"}).status, 0);
    RunResult r =
        RunTool("zanove", {"--headless", "--virtual-time", "--frames", "2", "--game", t / "game"});
    EXPECT_EQ(r.status, 1) << r.output;
    if (std::string(c.expect) == "zne.zbn") {
      // Start-up got past the configuration and stopped at the missing scripts.
      EXPECT_NE(r.output.find("zne.zbn"), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("zncfg"), std::string::npos) << r.output;
    } else {
      // Stopped at the configuration: the code, or its text's stand-in while no catalogue is
      // loaded, and never the scripts.
      EXPECT_TRUE(Stopped(r.output, c.expect)) << r.output;
    }
  }
}

TEST(Znpack, BundleMakesASingleFileGame) {
  TempDir t;
  Put(t / "src/znbin/zncfg.zbn", ConfigBytes(100, 600, "Bundled"));
  Put(t / "src/readme.txt", "inside");
  RunResult b = RunTool("znpack", {"bundle", BinDir() + "/zanove", t / "game/mygame", t / "src"});
  ASSERT_EQ(b.status, 0) << b.output;
  // The tool reads the bundled game like an archive.
  RunResult l = RunTool("znpack", {"list", t / "game/mygame"});
  ASSERT_EQ(l.status, 0) << l.output;
  EXPECT_NE(l.output.find("readme.txt"), std::string::npos);
  // Bundling a bundled engine is refused.
  RunResult again = RunTool("znpack", {"bundle", t / "game/mygame", t / "game/twice", t / "src"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(l.output.find("carrying libzuvuz.so"), std::string::npos) << l.output;
  // The bundled engine finds its own archive: the configuration's bad width comes from it. It
  // starts alone: the plug-in it needs comes from the file itself.
  ASSERT_FALSE(fs::exists(t / ("game/" + std::string(kCompressorPluginName))));
  std::string cmd = Quote(t / "game/mygame") + " --headless --virtual-time --frames 2 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  int st = pclose(p);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << out;
  EXPECT_TRUE(Stopped(out, "901020")) << out;
}

// A bundle uses the plug-in it carries only when none lies beside it: a loose one wins (a
// broken loose one is reported, not passed over), a bundle made without one needs one beside it
// as before, and a damaged carried copy is not loaded.
TEST(Znpack, BundlePluginLooseWinsAndCarriedIsChecked) {
  TempDir t;
  Put(t / "src/znbin/zncfg.zbn", ConfigBytes(100, 600, "Bundled"));
  const std::string plugin = kCompressorPluginName;
  struct Case {
    const char *label;
    std::vector<std::string> options;
    const char *beside; // "junk", "real" or "" (nothing beside the game)
    bool damage_carried;
    const char *expect; // in the output; "901020": started, stopped at the configuration
  };
  const Case cases[] = {
      {"carried copy alone", {}, "", false, "901020"},
      {"a real loose one beside", {}, "real", false, "901020"},
      {"a broken loose one beside wins", {}, "junk", false, "libzuvuz.so"},
      {"no copy carried, none beside", {"--no-plugin"}, "", false, "libzuvuz.so"},
      {"damaged carried copy", {}, "", true, "damaged"},
  };
  std::uintmax_t engine_size = fs::file_size(BinDir() + "/zanove");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(t / "game");
    std::vector<std::string> args = {"bundle", BinDir() + "/zanove", t / "game/g.bin", t / "src"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolRun b = RunTool("znpack", args);
    ASSERT_EQ(b.status, 0) << b.output;
    const bool carried = c.options.empty();
    EXPECT_EQ(b.output.find("carries no libzuvuz.so") != std::string::npos, !carried) << b.output;
    if (std::string(c.beside) == "junk") Put(t / ("game/" + plugin), "not a library");
    if (std::string(c.beside) == "real")
      fs::copy_file(BinDir() + "/" + plugin, t / ("game/" + plugin));
    if (c.damage_carried) Flip(t / "game/g.bin", engine_size + 12 + 12 + 1000);
    ToolRun r = RunShell(Quote(t / "game/g.bin") + " --headless --virtual-time --frames 2");
    EXPECT_EQ(r.status, 1) << r.output;
    if (std::string(c.expect) == "901020") {
      EXPECT_TRUE(Stopped(r.output, "901020")) << r.output;
      EXPECT_EQ(r.output.find("libzuvuz.so"), std::string::npos) << r.output;
    } else {
      EXPECT_NE(r.output.find(c.expect), std::string::npos) << r.output;
      EXPECT_FALSE(Stopped(r.output, "901020")) << r.output;
    }
  }
}

// A pack inside a pack is never read: packing a folder that holds one is refused, naming it
// (the README's old single-file line did exactly this), while bundling the archive itself works.
TEST(Znpack, PacksInsideAPackAreRefused) {
  TempDir t;
  Put(t / "stage/znbin/zncfg.zbn", ConfigBytes(800, 600, "Game"));
  ASSERT_EQ(RunTool("znpack", {"create", t / "release/data.zpf", t / "stage"}).status, 0);
  Put(t / "release/readme.txt", "hello");
  const std::vector<std::vector<std::string>> refused = {
      {"create", t / "twice.zpf", t / "release"},
      {"bundle", BinDir() + "/zanove", t / "mygame.bin", t / "release"},
      {"add-update", t / "game", t / "release"},
  };
  fs::create_directories(t / "game");
  for (const auto &args : refused) {
    SCOPED_TRACE(args[0]);
    ToolRun r = RunTool("znpack", args);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("data.zpf is itself a pack archive"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(t / "twice.zpf"));
    EXPECT_FALSE(fs::exists(t / "mygame.bin"));
    EXPECT_FALSE(fs::exists(t / "game/update1.zpf"));
  }
  // A file that merely ends in .zpf is packed like any other.
  Put(t / "other/notes.zpf", "plain text");
  EXPECT_EQ(RunTool("znpack", {"create", t / "other.zpf", t / "other"}).status, 0);
  ToolRun b =
      RunTool("znpack", {"bundle", BinDir() + "/zanove", t / "mygame.bin", t / "release/data.zpf"});
  EXPECT_EQ(b.status, 0) << b.output;
}

// Links to folders are not followed (two links to "." made the walk endless) and each one is
// named; links to files are packed as their files.
TEST(Znpack, FolderLinksAreSkippedAndNamed) {
  TempDir t;
  Put(t / "src/a.txt", "a");
  Put(t / "src/sub/b.txt", "b");
  fs::create_directory_symlink(".", t / "src/here");
  fs::create_directory_symlink(".", t / "src/again");
  fs::create_directory_symlink("..", t / "src/sub/up");
  fs::create_symlink("sub/b.txt", t / "src/b-link.txt");
  fs::create_symlink("nowhere.txt", t / "src/dangling.txt");
  // A walk that follows the links never ends: the command line bounds the run.
  ToolRun r = RunShell("timeout 60 " + Quote(BinDir() + "/znpack") + " create " +
                       Quote(t / "out.zpf") + " " + Quote(t / "src"));
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char *named : {"src/here", "src/again", "src/sub/up", "src/dangling.txt"})
    EXPECT_NE(r.output.find(named), std::string::npos) << named << "\n" << r.output;
  ToolRun l = RunTool("znpack", {"list", t / "out.zpf"});
  EXPECT_NE(l.output.find("3 members"), std::string::npos) << l.output;
  EXPECT_NE(l.output.find("b-link.txt"), std::string::npos) << l.output;
}

// Archives of the earlier znpack gave every member type code 0, so the engine refuses their
// pictures (100030). The refusal names the member, verify lists such members, and repair-types
// gives them their extension's code, after which the picture loads.
TEST(Znpack, UntypedMembersAreNamedAndRepaired) {
  TempDir t;
  std::vector<std::uint8_t> px(16 * 8 * 4, 0x80);
  fs::create_directories(t / "art/bg");
  ASSERT_TRUE(WritePngBgra(t / "art/bg/title.png", px.data(), 16, 8, 16 * 4));
  Put(t / "art/se/click.wav", "RIFF");
  Put(t / "art/notes.txt", "no type");
  fs::create_directories(t / "game");
  ASSERT_EQ(RunTool("znpack", {"create", t / "game/data.zpf", t / "art"}).status, 0);
  // As the earlier znpack wrote them: type 0 on every member.
  {
    auto f = ReadOnlyFile::Open(t / "game/data.zpf");
    std::vector<PackTableEntry> entries;
    std::string why;
    ASSERT_TRUE(f && ParsePackTable(*f, 0, &entries, &why)) << why;
    f.reset();
    for (const auto &e : entries) {
      std::string s = Get(t / "game/data.zpf");
      s[e.header_position - 1] = 0;
      Put(t / "game/data.zpf", s);
    }
  }
  ASSERT_TRUE(MakeGame(t / "game", "config width=128 height=128\n"
                                   "global int v\n"
                                   "SYSTEM_START:\n"
                                   "LAYER path=\"bg\" no=1 image=\"bg\\\\title\"\n"
                                   "LAYERINFO path=\"bg\" no=1 result=v width=1\n"
                                   "SYSCALL op=52 t1=\"width \" + str(v)\n"
                                   "END\n"));
  const std::vector<std::string> run = {"--headless", "--virtual-time", "--frames",
                                        "3",          "--game",         t / "game"};
  ToolRun before = RunTool("zanove", run);
  EXPECT_NE(before.output.find("bg\\title.png]"), std::string::npos) << before.output;
  EXPECT_NE(before.output.find("repair-types"), std::string::npos) << before.output;
  EXPECT_EQ(Get(t / "game/debuglog.txt").find("width 16"), std::string::npos);

  ToolRun v = RunTool("znpack", {"verify", t / "game/data.zpf"});
  EXPECT_EQ(v.status, 1) << v.output;
  EXPECT_NE(v.output.find("UNTYPED  bg\\title.png"), std::string::npos) << v.output;
  EXPECT_NE(v.output.find("UNTYPED  se\\click.wav"), std::string::npos) << v.output;
  EXPECT_EQ(v.output.find("UNTYPED  notes.txt"), std::string::npos) << v.output;
  EXPECT_NE(v.output.find("2 without a type code"), std::string::npos) << v.output;

  // A single-file game is mended in place and stays a program.
  ASSERT_EQ(
      RunTool("znpack", {"bundle", BinDir() + "/zanove", t / "g.bin", t / "game/data.zpf"}).status,
      0);
  EXPECT_EQ(RunTool("znpack", {"verify", t / "g.bin"}).status, 1);
  ToolRun fix_bundle = RunTool("znpack", {"repair-types", t / "g.bin"});
  EXPECT_EQ(fix_bundle.status, 0) << fix_bundle.output;
  EXPECT_EQ(RunTool("znpack", {"verify", t / "g.bin"}).status, 0);
  EXPECT_NE(fs::status(t / "g.bin").permissions() & fs::perms::owner_exec, fs::perms::none);

  ToolRun fix = RunTool("znpack", {"repair-types", t / "game/data.zpf"});
  EXPECT_EQ(fix.status, 0) << fix.output;
  EXPECT_NE(fix.output.find("2 type codes set"), std::string::npos) << fix.output;
  EXPECT_EQ(RunTool("znpack", {"verify", t / "game/data.zpf"}).status, 0);
  ToolRun again = RunTool("znpack", {"repair-types", t / "game/data.zpf"});
  EXPECT_NE(again.output.find("unchanged"), std::string::npos) << again.output;
  fs::remove(t / "game/debuglog.txt");
  ToolRun after = RunTool("zanove", run);
  EXPECT_EQ(after.status, 0) << after.output;
  EXPECT_NE(Get(t / "game/debuglog.txt").find("width 16\n"), std::string::npos)
      << Get(t / "game/debuglog.txt");
}

// Variable save data needs the block compressor: an engine without libzuvuz.so beside it
// says so and does not start, however sound the game data is.
TEST(Znpack, EngineWithoutThePluginDoesNotStart) {
  TempDir t;
  Put(t / "src/znbin/zncfg.zbn", ConfigBytes(800, 600, "Game"));
  ASSERT_EQ(RunTool("znpack", {"create", t / "game/data.zpf", t / "src"}).status, 0);
  fs::create_directories(t / "engine");
  fs::copy_file(BinDir() + "/zanove", t / "engine/zanove");
  fs::permissions(t / "engine/zanove", fs::perms::owner_all);
  std::string cmd = Quote(t / "engine/zanove") + " --headless --virtual-time --frames 2 --game " +
                    Quote(t / "game") + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  int st = pclose(p);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << out;
  EXPECT_NE(out.find("libzuvuz.so"), std::string::npos) << out;
  EXPECT_EQ(out.find("zne.zbn"), std::string::npos) << out;
}

} // namespace
} // namespace zn::test

// A .zcg picture reaches a game through a pack: `create --zcg` keeps PNG and BMP pictures under
// their names as .zcg members, and the engine loads them by base name with the .zcg decoder.
namespace zn::test {
namespace {

TEST(Znpack, ZcgMembersLoadByTheirPictureName) {
  TempDir dir;
  fs::create_directories(dir / "art/bg");
  // A 64 x 32 gradient with a marked corner.
  std::vector<std::uint8_t> px(64 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint8_t *p = &px[(y * 64 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 8);
      p[2] = 0x40;
      p[3] = 0xFF;
    }
  ASSERT_TRUE(WritePngBgra(dir / "art/bg/sky.png", px.data(), 64, 32, 64 * 4));
  fs::create_directories(dir / "game");
  for (const char *method : {"stored", "zlib", "plugin"}) {
    RunResult r =
        RunTool("znpack", {"create", dir / "game/data.zpf", dir / "art", "--zcg", method});
    ASSERT_EQ(r.status, 0) << method << ": " << r.output;
    ASSERT_TRUE(MakeGame(dir / "game", "config width=128 height=64\n"
                                       "global int v\n"
                                       "SYSTEM_START:\n"
                                       "LAYER path=\"bg\" no=1 image=\"bg\\\\sky\"\n"
                                       "LAYERINFO path=\"bg\" no=1 result=v width=1\n"
                                       "SYSCALL op=52 t1=\"width \" + str(v)\n"
                                       "LAYERINFO path=\"bg\" no=1 result=v color=1 px=5 py=3\n"
                                       "SYSCALL op=52 t1=\"color \" + str(v)\n"
                                       "END\n"));
    RunResult run = RunTool(
        "zanove", {"--headless", "--virtual-time", "--frames", "5", "--game", dir / "game"});
    ASSERT_EQ(run.status, 0) << method << ": " << run.output;
    std::vector<std::uint8_t> log;
    ASSERT_TRUE(ReadWholeFile(dir / "game/debuglog.txt", &log));
    std::string text(log.begin(), log.end());
    const int color = 5 * 4 + 256 * (3 * 8) + 65536 * 0x40;
    EXPECT_NE(text.find("width 64\n"), std::string::npos) << method << "\n" << text;
    EXPECT_NE(text.find("color " + std::to_string(color) + "\n"), std::string::npos)
        << method << "\n"
        << text;
  }
  EXPECT_NE(RunTool("znpack", {"create", dir / "x.zpf", dir / "art", "--zcg", "jpeg"}).status, 0);
}

} // namespace
} // namespace zn::test

// Names in Japanese: scripts name files in Shift-JIS, the disk in UTF-8. "表", "ソ" and "能"
// have 0x5C (a backslash) as their trail byte, which must never split a name. Each picture is
// found loose, in a nested folder, and packed; extracting gives the UTF-8 names back.
namespace zn::test {
namespace {

TEST(Znpack, JapaneseNamesAreFoundLooseAndPackedAndExtractedBack) {
  TempDir dir;
  std::vector<std::uint8_t> px(6 * 4 * 4, 0xFF);
  fs::create_directories(dir / "art/ソ");
  ASSERT_TRUE(WritePngBgra(dir / "art/表示.png", px.data(), 6, 4, 6 * 4));
  ASSERT_TRUE(WritePngBgra(dir / "art/ソ/能.png", px.data(), 3, 8, 3 * 4));
  const std::string script = "config width=128 height=128\n"
                             "global int v\n"
                             "SYSTEM_START:\n"
                             "LAYER path=\"a\" no=1 image=\"表示\"\n"
                             "LAYERINFO path=\"a\" no=1 result=v width=1\n"
                             "SYSCALL op=52 t1=\"a \" + str(v)\n"
                             "LAYER path=\"b\" no=2 image=\"ソ\\\\能\"\n"
                             "LAYERINFO path=\"b\" no=2 result=v height=1\n"
                             "SYSCALL op=52 t1=\"b \" + str(v)\n"
                             "END\n";
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "loose");
    const std::string game = dir / (packed ? "packed" : "loose");
    fs::create_directories(game);
    if (packed) {
      RunResult r = RunTool("znpack", {"create", game + "/data.zpf", dir / "art"});
      ASSERT_EQ(r.status, 0) << r.output;
    } else {
      fs::copy(dir / "art", game, fs::copy_options::recursive);
    }
    ASSERT_TRUE(MakeGame(game, script));
    RunResult run =
        RunTool("zanove", {"--headless", "--virtual-time", "--frames", "3", "--game", game});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Get(game + "/debuglog.txt").find("a 6\nb 8\n") != std::string::npos, true)
        << Get(game + "/debuglog.txt");
  }
  RunResult x = RunTool("znpack", {"extract", dir / "packed/data.zpf", dir / "out"});
  EXPECT_EQ(x.status, 0) << x.output;
  EXPECT_TRUE(fs::exists(dir / "out/表示.png"));
  EXPECT_TRUE(fs::exists(dir / "out/ソ/能.png"));
  RunResult l = RunTool("znpack", {"list", dir / "packed/data.zpf"});
  EXPECT_NE(l.output.find("ソ\\能.png"), std::string::npos) << l.output;
  // A name Shift-JIS cannot hold is refused, naming the file.
  Put(dir / "art2/😀.txt", "x");
  RunResult bad = RunTool("znpack", {"create", dir / "bad.zpf", dir / "art2"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.output.find("😀.txt"), std::string::npos) << bad.output;
}

} // namespace
} // namespace zn::test

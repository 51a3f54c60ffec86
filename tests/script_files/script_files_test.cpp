// Loaders of the compiled script set: hand-made files, a set written by znasm, corrupt and
// truncated files of every kind, bodies on first use and the label table.
#include "base/hash.h"
#include "engine/engine.h"
#include "script/scheduler.h"
#include "script/script_files.h"
#include "script/script_format.h"
#include "support/test_engine.h"
#include "znasm_core.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace zn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;

// Appends v as four bytes, least significant first.
void Put32(Bytes *b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Starts every hand-made file with the magic bytes and the version word 554. Changing the variable
// table's version to 553 is refused with 105000 in the corruption table.
Bytes Header() {
  Bytes b{'Z', 'N', 'B', 'N'};
  Put32(&b, 554);
  return b;
}

// Runs the assembler in process and returns its files by name. A failure is recorded with the
// first diagnostic, and whatever files were produced are still returned.
Files Assemble(const std::vector<znasm::SourceFile> &srcs) {
  Files files;
  std::vector<znasm::Diagnostic> errors;
  EXPECT_TRUE(znasm::Assemble(srcs, &files, &errors))
      << (errors.empty() ? "" : znasm::FormatDiagnostic(errors[0]));
  return files;
}

// Writes each assembled file under znbin/ in binary mode, so the engine's start-up loaders find
// them in the game folder.
void WriteGame(const test::TempDir &dir, const Files &files) {
  std::filesystem::create_directories(dir / "znbin");
  for (const auto &[name, bytes] : files) {
    std::ofstream out(dir / ("znbin/" + name), std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
}

// This main script has one global, the SYSTEM_START label, a CALL of SUB and a jump back. The
// second script builds the jump name from two literals, which the load test expects to be resolved
// at load.
const char *kGame = "global int counter = 3\n"
                    "SYSTEM_START:\n"
                    " counter += 1\n"
                    " call SUB(1)\n"
                    " goto SYSTEM_START\n";
const char *kSub = "local float speed = 2.5\n"
                   "SUB:\n"
                   " goto (\"SYS\" + \"TEM_START\")\n"
                   " return\n";

// The key repeats every 4 bytes, so position 4 gives the same byte as position 0.
TEST(ScriptFiles, ScrambleKeyBytesAreMostSignificantFirst) {
  EXPECT_EQ(ScrambleByte(0), 0x5A);
  EXPECT_EQ(ScrambleByte(1), 0x4E);
  EXPECT_EQ(ScrambleByte(2), 0x37);
  EXPECT_EQ(ScrambleByte(3), 0x31);
  EXPECT_EQ(ScrambleByte(4), 0x5A);
}

TEST(ScriptFiles, HandMadeBodyDescramblesEachSectionFromItsStart) {
  // One WAIT with one argument (B 5) on line 9. Each section restarts the key cycle; with
  // a 3-byte section 3 a carried-over cycle would put the wrong key byte on section 4.
  Bytes s1{91, 1, 7, 0};
  // These are the twelve bytes of the one descriptor that the assertions below decode.
  Bytes s2{0, 0, 1, 2, 4, 0, 0, 0, 0, 0, 0, 0};
  Bytes s3{'B', 1, 0, 5};
  Bytes s4{9, 0, 0, 0};
  // After the 8-byte header come six words: 1, then the four section lengths 4, 12, 4 and 4, then
  // 0. Section 1 therefore starts at offset 32, as the corruption tests assume.
  Bytes file = Header();
  for (std::uint32_t v : {1u, 4u, 12u, 4u, 4u, 0u})
    Put32(&file, v);
  // Each section is scrambled separately, starting from key position 0. This is the layout the
  // parser has to undo.
  for (Bytes *s : {&s1, &s2, &s3, &s4}) {
    Bytes scrambled = *s;
    ScrambleSection(scrambled.data(), scrambled.size());
    file.insert(file.end(), scrambled.begin(), scrambled.end());
  }
  Engine e;
  EngineScope scope(e);
  ScriptImage img;
  ASSERT_EQ(ParseScriptBody(e, file, "t", 0, &img), 0);
  ASSERT_EQ(img.instruction_count, 1u);
  EXPECT_EQ(img.instructions[0].code, 91);
  EXPECT_EQ(img.instructions[0].flag, 7);
  EXPECT_EQ(img.FirstDescriptor(0)->EvalType(), 1);
  EXPECT_EQ(img.FirstDescriptor(0)->AssignOp(), 2);
  EXPECT_EQ(img.FirstDescriptor(0)->code_length, 4u);
  // arg_data equals the plain s3, so the parser kept the descrambled bytes of section 3.
  EXPECT_EQ(img.arg_data, s3);
  EXPECT_EQ(img.line_table[0], 9);
  // The sentinel after the last instruction keeps a runaway Pc inside the tables.
  EXPECT_EQ(img.instructions[1].code, kEndOfScriptCode);
  EXPECT_EQ(img.line_table[1], 9);
  EXPECT_EQ(img.FirstDescriptor(1)->code_length, 0u);
}

// The file claims 300 entries, each a code word followed by a one-letter name and a NUL. Only the
// first 256 are kept: entry 255 has code 100255 and entry 1 has name "b".
TEST(ScriptFiles, CatalogueKeepsTheFirst256Entries) {
  Bytes file = Header();
  Put32(&file, 300);
  Put32(&file, 0);
  for (int i = 0; i < 300; ++i) {
    Put32(&file, static_cast<std::uint32_t>(100000 + i));
    file.push_back('a' + i % 26);
    file.push_back(0);
  }
  Engine e;
  EngineScope scope(e);
  ASSERT_EQ(ParseCatalogue(e, file, "zne"), 0);
  ASSERT_EQ(e.errors.catalogue.size(), 256u);
  EXPECT_EQ(e.errors.catalogue[255].first, 100255);
  EXPECT_EQ(e.errors.catalogue[1].second, "b");
  EXPECT_TRUE(e.errors.catalogue_loaded);
}

using ParseFn = int (*)(Engine &, const Bytes &, const char *);
// Wraps the body parser in the common loader signature as script 0, with an image that is thrown
// away.
int ParseBody0(Engine &e, const Bytes &b, const char *n) {
  ScriptImage img;
  return ParseScriptBody(e, b, n, 0, &img);
}

// Each loader must accept its whole assembled file first, so a later refusal is caused only by the
// cut. A fresh engine per attempt keeps the quit flag and last code of one attempt from hiding a
// missing report in the next. The step is 1 below 300 bytes and 97 from there on.
TEST(ScriptFiles, EveryTruncationOfEveryFileKindIsRefusedCleanly) {
  Files files = Assemble({{"main.zns", kGame}, {"sub.zns", kSub}});
  const std::pair<const char *, ParseFn> kinds[] = {{"zne.zbn", ParseCatalogue},
                                                    {"znc.zbn", ParseCommandDefinitions},
                                                    {"znt.zbn", ParseVariableTable},
                                                    {"znt_list.zbn", ParseScriptList},
                                                    {"znv.zbn", ParseVariableDeclarations},
                                                    {"znl.zbn", ParseLabels},
                                                    {"znt00000.zbn", ParseBody0},
                                                    {"znt00001.zbn", ParseBody0}};
  for (const auto &[name, parse] : kinds) {
    SCOPED_TRACE(name);
    const Bytes &whole = files.at(name);
    {
      Engine e;
      EngineScope scope(e);
      ASSERT_EQ(parse(e, whole, name), 0);
    }
    // Every proper prefix (for the big files: every prefix up to 300 bytes and then every
    // 97th) must be refused with 104010, never read past its end.
    for (std::size_t len = 0; len < whole.size(); len += (len < 300 ? 1 : 97)) {
      Engine e;
      EngineScope scope(e);
      Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
      EXPECT_EQ(parse(e, cut, name), -1) << len;
      EXPECT_EQ(e.errors.last_code, 104010) << len;
      EXPECT_EQ(e.core.quit_requested.load(), 1);
    }
  }
}

TEST(ScriptFiles, CorruptFieldsAreRefusedWithTheirCodes) {
  Files files = Assemble({{"main.zns", kGame}, {"sub.zns", kSub}});
  struct Corruption {
    const char *what;
    const char *file;
    std::function<void(Bytes *)> damage;
    std::int32_t code;
  };
  // Writes four bytes at an offset without scrambling. It is used for header words, which lie
  // before section 1.
  auto set32 = [](Bytes *b, std::size_t at, std::uint32_t v) {
    std::memcpy(b->data() + at, &v, 4);
  };
  // Stores v so that byte at of section 1 reads v after descrambling. The key position is the
  // distance from offset 32.
  auto unscrambled = [](Bytes *b, std::size_t at, std::uint8_t v) {
    // Section 1 starts at 32: byte i of it is scrambled with key byte i mod 4.
    (*b)[at] = v ^ ScrambleByte(at - 32);
  };
  // Each case damages one field of a valid assembled file, and the parse must fail with that
  // field's code. Most are 104010. A wrong version gives 105000, an oversized variable table
  // 100010 and a script number past the count 901030.
  const std::vector<Corruption> cases = {
      {"variable table version", "znt.zbn", [&](Bytes *b) { set32(b, 4, 553); }, 105000},
      {"variable table too large", "znt.zbn", [&](Bytes *b) { set32(b, 8, 0x10000); }, 100010},
      {"script number beyond the count", "znt_list.zbn", [&](Bytes *b) { set32(b, 12, 2); },
       901030},
      {"negative name length", "znt_list.zbn", [&](Bytes *b) { set32(b, 16, 0xFFFFFFFF); }, 104010},
      {"command count beyond 108", "znc.zbn", [&](Bytes *b) { set32(b, 8, 109); }, 104010},
      {"catalogue count beyond the file", "zne.zbn", [&](Bytes *b) { set32(b, 8, 0x7FFFFFFF); },
       104010},
      {"label count beyond the file", "znl.zbn", [&](Bytes *b) { set32(b, 8, 0xFFFFFFFF); },
       104010},
      {"label bucket beyond the table", "znl.zbn", [&](Bytes *b) { set32(b, 12 + 4 * 200, 99); },
       104010},
      {"declaration type 0", "znv.zbn", [&](Bytes *b) { (*b)[10 + 5] = 0; }, 104010},
      {"body command code 108", "znt00000.zbn", [&](Bytes *b) { unscrambled(b, 32, 108); }, 104010},
      {"body descriptor count beyond section 2", "znt00000.zbn",
       [&](Bytes *b) { unscrambled(b, 33, 200); }, 104010},
      {"body section 1 length mismatch", "znt00000.zbn", [&](Bytes *b) { set32(b, 12, 4); },
       104010},
      {"body section lengths beyond the file", "znt00000.zbn",
       [&](Bytes *b) { set32(b, 20, 0xFFFFFFF0); }, 104010},
      {"body descriptor offset beyond section 3", "znt00000.zbn",
       [&](Bytes *b) {
         // The first descriptor begins right after section 1, at 32 plus section 1's length. Its
         // offset field is 8 bytes in.
         std::uint32_t len1;
         std::memcpy(&len1, b->data() + 12, 4);
         std::size_t d0 = 32 + len1 + 8; // offset field of the first descriptor
         // Section 2 restarts the key, so offset bytes 8-11 of the section are scrambled with key
         // positions 8-11. All four are set to 0xFF after descrambling.
         for (int k = 0; k < 4; ++k)
           (*b)[d0 + k] = 0xFF ^ ScrambleByte(8 + k);
       },
       104010},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = files.at(c.file);
    c.damage(&bytes);
    Engine e;
    EngineScope scope(e);
    int r;
    std::string f = c.file;
    // Picks the loader by file name, with the same pairing as the kinds table.
    if (f == "znt.zbn")
      r = ParseVariableTable(e, bytes, c.file);
    else if (f == "znt_list.zbn")
      r = ParseScriptList(e, bytes, c.file);
    else if (f == "znc.zbn")
      r = ParseCommandDefinitions(e, bytes, c.file);
    else if (f == "zne.zbn")
      r = ParseCatalogue(e, bytes, c.file);
    else if (f == "znl.zbn")
      r = ParseLabels(e, bytes, c.file);
    else if (f == "znv.zbn")
      r = ParseVariableDeclarations(e, bytes, c.file);
    else
      r = ParseBody0(e, bytes, c.file);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(e.errors.last_code, c.code);
  }
}

TEST(ScriptFiles, JumpTargetsBeyondTheBodyAreRefused) {
  Files files = Assemble({{"m.zns", "SYSTEM_START:\n if 1\n end\n goto SYSTEM_START\n"}});
  Bytes bytes = files.at("znt00000.zbn");
  // IF's third descriptor (index 2) carries the end target in its code-length field.
  std::uint32_t len1;
  std::memcpy(&len1, bytes.data() + 12, 4);
  // The third descriptor starts 2 * 12 bytes into section 2, and its code-length field sits 4
  // bytes further on.
  std::size_t field = 32 + len1 + 2 * 12 + 4;
  // Three instructions use indices 0-2 and the sentinel sits at 3, so 4 points past the end.
  std::uint32_t target = 4; // 3 instructions: 4 is past the sentinel
  // The little-endian bytes of target are written as they will read after descrambling. The key
  // position is the field's place within section 2.
  for (int k = 0; k < 4; ++k)
    bytes[field + k] = static_cast<std::uint8_t>(target >> (8 * k)) ^ ScrambleByte(2 * 12 + 4 + k);
  Engine e;
  EngineScope scope(e);
  EXPECT_EQ(ParseBody0(e, bytes, "b"), -1);
  EXPECT_EQ(e.errors.last_code, 104010);
}

// LoadCompiledScripts reads the start-up files: catalogue, commands, script list and variables.
// Bodies are loaded only through LoadScriptBody, which keeps each image, so a second call returns
// the same pointer.
TEST(ScriptFiles, AssembledGameLoadsAndResolvesConstantLabels) {
  test::TempDir dir;
  WriteGame(dir, Assemble({{"main.zns", kGame}, {"sub.zns", kSub}}));
  test::HeadlessEngine he(dir.path());
  Engine &e = he.engine;
  ASSERT_EQ(LoadCompiledScripts(e), 0);
  EXPECT_TRUE(e.errors.catalogue_loaded);
  EXPECT_TRUE(e.script.files.commands_loaded);
  EXPECT_EQ(e.script.files.commands[91].name, "WAIT");
  EXPECT_TRUE(e.script.script_list_loaded);
  ASSERT_EQ(e.script.script_names.size(), 2u);
  EXPECT_EQ(e.script.script_names[1], "sub.zns");
  EXPECT_EQ(e.script.files.highest_variable, 1001u);

  const ScriptImage *main = LoadScriptBody(e, 0);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(LoadScriptBody(e, 0), main); // loaded once
  const int start = FindLabel(e, "SYSTEM_START");
  const int sub = FindLabel(e, "SUB");
  ASSERT_GE(start, 0);
  ASSERT_GE(sub, 0);
  EXPECT_EQ(e.script.files.labels[sub].script, 1);
  // CALL: the label's descriptor word carries the label number (0 means "by name").
  const ArgumentDescriptor *call = main->FirstDescriptor(1);
  EXPECT_EQ(main->instructions[1].code, kCodeCall);
  // Label number 0 cannot be carried in the word because 0 means a lookup by name, so the expected
  // value falls back to 0.
  EXPECT_EQ(call[0].word, sub > 0 ? sub : 0);
  // GOTO with a constant name: label number + 0x10000000 in the code length.
  EXPECT_EQ(main->FirstDescriptor(2)->code_length,
            kResolvedLabelBase + static_cast<std::uint32_t>(start));
  // A name built by an expression of literals resolves at load as well.
  const ScriptImage *sub_body = LoadScriptBody(e, 1);
  ASSERT_NE(sub_body, nullptr);
  EXPECT_EQ(sub_body->FirstDescriptor(0)->code_length,
            kResolvedLabelBase + static_cast<std::uint32_t>(start));
}

// Script 1 is cut to 40 bytes and script 2's file is removed, while the list still names three
// scripts. Numbers outside 0-2 give 901030. The cut body fails with 104010 on both tries, so a
// failure is not kept as a loaded image. The missing body gives 104060. The code and quit flag are
// reset before each case so every report is checked on its own. Script 0 still loads after all of
// this.
TEST(ScriptFiles, BadScriptNumbersAndMissingOrCorruptBodiesStopCleanly) {
  test::TempDir dir;
  Files files = Assemble({{"main.zns", kGame}, {"sub.zns", kSub}, {"third.zns", "x:\n return\n"}});
  Bytes broken = files.at("znt00001.zbn");
  broken.resize(40);
  files["znt00001.zbn"] = broken;
  files.erase("znt00002.zbn");
  WriteGame(dir, files);
  test::HeadlessEngine he(dir.path());
  Engine &e = he.engine;
  ASSERT_EQ(LoadCompiledScripts(e), 0);
  struct Case {
    int number;
    std::int32_t code;
  };
  for (const Case &c : {Case{3, 901030}, Case{-1, 901030}, Case{70000, 901030}, Case{1, 104010},
                        Case{1, 104010}, Case{2, 104060}}) {
    SCOPED_TRACE(c.number);
    e.errors.last_code = 0;
    e.core.quit_requested = 0;
    EXPECT_EQ(LoadScriptBody(e, c.number), nullptr);
    EXPECT_EQ(e.errors.last_code, c.code);
    EXPECT_EQ(e.core.quit_requested.load(), 1);
  }
  EXPECT_NE(LoadScriptBody(e, 0), nullptr);
}

// Without the variable declarations, start-up fails with -1 and code 104060. The message holds the
// backslash form of the file name.
TEST(ScriptFiles, MissingStartUpFileIsReportedWithItsName) {
  test::TempDir dir;
  Files files = Assemble({{"main.zns", kGame}});
  files.erase("znv.zbn");
  WriteGame(dir, files);
  test::HeadlessEngine he(dir.path());
  EXPECT_EQ(LoadCompiledScripts(he.engine), -1);
  EXPECT_EQ(he.engine.errors.last_code, 104060);
  EXPECT_NE(he.engine.errors.last_message.find("znbin\\znv.zbn"), std::string::npos);
}

// All 601 labels come before the only instruction, so each one points at instruction 0. Finding
// every name shows that the lookup searches the right bucket for each hash. A name that is absent
// and the empty name both give -1.
TEST(ScriptFiles, FindLabelFindsEveryLabelThroughTheBuckets) {
  std::string src = "SYSTEM_START:\n";
  for (int i = 0; i < 600; ++i)
    src += "L" + std::to_string(i) + ":\n";
  src += " goto SYSTEM_START\n";
  Files files = Assemble({{"m.zns", src}});
  Engine e;
  EngineScope scope(e);
  ASSERT_EQ(ParseLabels(e, files.at("znl.zbn"), "znl"), 0);
  for (int i = 0; i < 600; ++i) {
    std::string name = "L" + std::to_string(i);
    int n = FindLabel(e, name);
    ASSERT_GE(n, 0) << name;
    EXPECT_EQ(e.script.files.labels[n].name, name);
    EXPECT_EQ(e.script.files.labels[n].instruction, 0);
  }
  EXPECT_EQ(FindLabel(e, "L600"), -1);
  EXPECT_EQ(FindLabel(e, ""), -1);
}

// intro.zns is script 0, so SYSTEM_START sits in script 1. The set-up order is: scripts loaded, VM
// tables, task tree, then the system task. The task begins at instruction 0 of that script, which
// is the LOOP.
TEST(ScriptFiles, SystemTaskStartsAtSystemStartOfAnAssembledGame) {
  test::TempDir dir;
  WriteGame(dir, Assemble({{"intro.zns", "SUB:\n return\n"},
                           {"main.zns", "SYSTEM_START:\n loop\n  WAIT frames=1\n end\n"}}));
  test::HeadlessEngine he(dir.path());
  Engine &e = he.engine;
  ASSERT_EQ(LoadCompiledScripts(e), 0);
  InitVmTables(e);
  InitTaskTree(e);
  ASSERT_EQ(StartSystemTask(e), 0);
  Node *node = FindNode(e.task_tree.root.get(), "SYSTEM", 0);
  ASSERT_NE(node, nullptr);
  auto *task = static_cast<ScriptTask *>(node->payload.get());
  EXPECT_EQ(task->script_number, 1);
  EXPECT_EQ(task->pc, 0);
  ASSERT_NE(task->image, nullptr);
  EXPECT_EQ(task->image->instructions[0].code, kCodeLoop);
}

} // namespace
} // namespace zn

#include "script/script_commands.h"
#include "script/variables.h"

namespace zn {
namespace {

// The globals n and s are variables 1000 and 1001, as the reads below show. The SYSTEM task is
// made current by hand, so CmdScriptInfo can be called straight for each instruction index. In the
// cases, no= counts scripts from 1: no=2 gives "two.zns" and no=3 gives an empty string. Writing
// 77 before a case shows that the case itself stores 0.
TEST(ScriptInfo, ReportsTheScriptListToScripts) {
  test::TempDir dir;
  WriteGame(dir, Assemble({{"main.zns",
                            "global int n = -5\nglobal string s = \"old\"\n"
                            "SYSTEM_START:\n"
                            " SCRIPTINFO count=1 result=n\n"      // 0: S
                            " SCRIPTINFO name=1 no=2 result=s\n"  // 1: file of script 1
                            " SCRIPTINFO value=1 no=1 result=n\n" // 2: per-script value
                            " SCRIPTINFO name=1 no=3 result=s\n"  // 3: n out of range
                            " SCRIPTINFO emote=1 result=n\n"      // 4: no plug-in
                            " SCRIPTINFO result=n\n"},            // 5: no selector
                           {"two.zns", "T:\n return\n"}}));
  test::HeadlessEngine he(dir.path());
  Engine &e = he.engine;
  ASSERT_EQ(LoadCompiledScripts(e), 0);
  InitVmTables(e);
  InitTaskTree(e);
  ASSERT_EQ(StartSystemTask(e), 0);
  Node *node = FindNode(e.task_tree.root.get(), "SYSTEM", 0);
  ASSERT_NE(node, nullptr);
  e.script.vm.current_task = static_cast<ScriptTask *>(node->payload.get());
  e.script.vm.current_task_node = node;
  // Sets the instruction that CmdScriptInfo reads its arguments from, then runs the command once.
  auto run = [&](int i) {
    e.script.vm.current_instruction = i;
    return CmdScriptInfo();
  };
  ASSERT_EQ(run(0), Step::kNext);
  EXPECT_EQ(ReadInt(e, 1000, 0), 2);
  ASSERT_EQ(run(1), Step::kNext);
  EXPECT_STREQ(ReadString(e, 1001, 0), "two.zns");
  WriteInt(e, 1000, 0, 77);
  ASSERT_EQ(run(2), Step::kNext);
  EXPECT_EQ(ReadInt(e, 1000, 0), 0); // znasm writes 0 as every script's value
  ASSERT_EQ(run(3), Step::kNext);
  EXPECT_STREQ(ReadString(e, 1001, 0), "");
  WriteInt(e, 1000, 0, 77);
  ASSERT_EQ(run(4), Step::kNext);
  EXPECT_EQ(ReadInt(e, 1000, 0), 0);
  WriteInt(e, 1000, 0, 77);
  ASSERT_EQ(run(5), Step::kNext);
  EXPECT_EQ(ReadInt(e, 1000, 0), 0);
}

} // namespace
} // namespace zn

#include <random>

namespace zn {
namespace {

// Seeded random damage to every file kind: each result is either a clean parse whose tables
// stay inside their storage, or one of the loaders' documented errors.
TEST(ScriptFiles, RandomlyDamagedFilesParseOrFailWithADocumentedCode) {
  // The generator is seeded, so the same 400 damaged copies of each file are tried on every run. A
  // clean parse is accepted, and any failure must carry one of four codes.
  Files files = Assemble({{"main.zns", kGame}, {"sub.zns", kSub}});
  const std::pair<const char *, ParseFn> kinds[] = {{"zne.zbn", ParseCatalogue},
                                                    {"znc.zbn", ParseCommandDefinitions},
                                                    {"znt.zbn", ParseVariableTable},
                                                    {"znt_list.zbn", ParseScriptList},
                                                    {"znv.zbn", ParseVariableDeclarations},
                                                    {"znl.zbn", ParseLabels},
                                                    {"znt00000.zbn", ParseBody0},
                                                    {"znt00001.zbn", ParseBody0}};
  std::mt19937 rng(12345);
  for (const auto &[name, parse] : kinds) {
    SCOPED_TRACE(name);
    for (int round = 0; round < 400; ++round) {
      Bytes b = files.at(name);
      int edits = 1 + static_cast<int>(rng() % 4);
      // Each copy gets one to four byte overwrites. Half of them are folded into the first 48
      // bytes, where the header and count words lie.
      for (int k = 0; k < edits && !b.empty(); ++k) {
        std::size_t at = rng() % b.size();
        // Mostly header and count bytes, where damage matters most.
        if (rng() % 2) at %= std::min<std::size_t>(b.size(), 48);
        b[at] = static_cast<std::uint8_t>(rng());
      }
      Engine e;
      EngineScope scope(e);
      int r = parse(e, b, name);
      if (r == 0) {
        // A prefix test for body files. Only bodies are parsed again to check their argument
        // spans.
        if (std::string(name).rfind("znt0", 0) == 0) {
          ScriptImage img;
          ASSERT_EQ(ParseScriptBody(e, b, name, 0, &img), 0);
          // The loop runs up to and including instruction_count, so the sentinel's descriptors are
          // checked as well. Every argument's code span must end inside arg_data.
          for (std::uint32_t i = 0; i <= img.instruction_count; ++i) {
            const ArgumentDescriptor *d = img.FirstDescriptor(i);
            for (int k = 0; k < img.instructions[i].arg_count; ++k) {
              CodeSpan c = ArgumentCode(img, d[k]);
              ASSERT_LE(c.data + c.length, img.arg_data.data() + img.arg_data.size());
            }
          }
        }
        continue;
      }
      const std::int32_t code = e.errors.last_code;
      // These four codes are the only ones the loaders may give for damaged input.
      EXPECT_TRUE(code == 104010 || code == 105000 || code == 901030 || code == 100010) << code;
    }
  }
}

} // namespace
} // namespace zn

namespace zn {
namespace {

// After InitVmTables the loader has a hook for evaluating constant names. A concatenation of
// literals resolves to kResolvedLabelBase plus the label number. A name held in a variable leaves
// the code length below that base, so it is resolved at run time. CALL through a variable keeps
// word 0.
TEST(ScriptFiles, WithTheVmEvaluatorOnlyConstantNamesResolveAtLoad) {
  test::TempDir dir;
  WriteGame(dir, Assemble({{"main.zns", "global string where = \"SYSTEM_START\"\n"
                                        "SYSTEM_START:\n"
                                        " goto (\"SYS\" + \"TEM_START\")\n"
                                        " goto (where)\n"
                                        " call (where)\n"
                                        " call SYSTEM_START\n"}}));
  test::HeadlessEngine he(dir.path());
  Engine &e = he.engine;
  ASSERT_EQ(LoadCompiledScripts(e), 0);
  InitVmTables(e);
  ASSERT_NE(e.script.files.hooks.eval_constant_name, nullptr);
  const ScriptImage *img = LoadScriptBody(e, 0);
  ASSERT_NE(img, nullptr);
  const std::uint32_t start = static_cast<std::uint32_t>(FindLabel(e, "SYSTEM_START"));
  EXPECT_EQ(img->FirstDescriptor(0)->code_length, kResolvedLabelBase + start);
  EXPECT_LT(img->FirstDescriptor(1)->code_length, kResolvedLabelBase); // a variable: at run time
  EXPECT_EQ(img->FirstDescriptor(2)->word, 0);                         // likewise for CALL
  // Label 0 can't travel in CALL's word (0 means "look up"), so it stays a run-time lookup.
  EXPECT_EQ(img->FirstDescriptor(3)->word, start > 0 ? start : 0u);
}

} // namespace
} // namespace zn

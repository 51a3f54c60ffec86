// znasm: compiled output checked byte by byte for one of each construct, and every error path
// with its message and position.
#include "base/hash.h"
#include "engine/engine.h"
#include "platform/text.h"
#include "script/script_files.h"
#include "script/script_format.h"
#include "znasm_core.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>

namespace zn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;

// Assembles a single file. On failure it reports the first diagnostic but still returns, possibly
// an empty map, which callers such as the construct test skip.
Files Compile(const std::string &src, const std::string &name = "main.zns") {
  Files files;
  std::vector<znasm::Diagnostic> errors;
  bool ok = znasm::Assemble({{name, src}}, &files, &errors);
  EXPECT_TRUE(ok) << (errors.empty() ? "" : znasm::FormatDiagnostic(errors[0]));
  return files;
}

ScriptImage Body(const Files &files, int n = 0) {
  // A fresh engine for each parse, so bodies from different compiles share no tables.
  Engine e;
  EngineScope scope(e);
  char name[32];
  // File name from the script number: 0 gives "znt00000.zbn". files.at throws if the assembler
  // wrote no such body.
  std::snprintf(name, sizeof name, "znt%05d.zbn", n);
  ScriptImage img;
  EXPECT_EQ(ParseScriptBody(e, files.at(name), name, n, &img), 0);
  return img;
}

Bytes Code(const ScriptImage &img, const ArgumentDescriptor &d) {
  // Copies the descriptor's bytes out so they can be compared with a built expectation.
  CodeSpan s = ArgumentCode(img, d);
  return Bytes(s.data, s.data + s.length);
}

// Bytecode builders for the expectations.
Bytes Op(char opcode, Bytes operand = {}) {
  // Layout is the opcode byte, a 16-bit little-endian operand length, then the operand: B(3) is
  // 'B', 1, 0, 3.
  Bytes b;
  b.reserve(3 + operand.size());
  b.push_back(static_cast<std::uint8_t>(opcode));
  b.push_back(static_cast<std::uint8_t>(operand.size()));
  b.push_back(static_cast<std::uint8_t>(operand.size() >> 8));
  for (std::uint8_t x : operand)
    b.push_back(x);
  return b;
}
Bytes B(int v) {
  // A single-byte literal: B(-1) becomes operand 0xFF, which is how "loop" with no count is
  // expected to compile.
  return Op('B', {static_cast<std::uint8_t>(v)});
}
Bytes Var(char opcode, char scope, int n) {
  // The operand is the scope character and then the variable number, low byte first: Var('v', 'g',
  // 1000) has operand 'g', 0xE8, 0x03.
  return Op(opcode, {static_cast<std::uint8_t>(scope), static_cast<std::uint8_t>(n),
                     static_cast<std::uint8_t>(n >> 8)});
}
Bytes Str(const std::string &body, char delim = '"') {
  // The delimiter goes at both ends of the text. A body holding a double quote is expected with a
  // single-quote delimiter instead.
  Bytes operand{static_cast<std::uint8_t>(delim)};
  operand.insert(operand.end(), body.begin(), body.end());
  operand.push_back(static_cast<std::uint8_t>(delim));
  return Op('M', operand);
}
Bytes F(double v) {
  // The eight raw bytes of the double in host byte order.
  Bytes operand(8);
  std::memcpy(operand.data(), &v, 8);
  return Op('F', operand);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One expected argument. eval_type and assign_op are compared with the descriptor's EvalType() and
// AssignOp().
struct Arg {
  int id, eval_type, assign_op;
  Bytes code;      // expected bytecode (empty for a jump target)
  // Left at -1 when bytecode is expected instead, which selects the byte comparison in the
  // construct test.
  int target = -1; // expected jump target in the code-length field
};
struct Ins {
  int code, flag;
  std::vector<Arg> args;
};
struct Case {
  const char *what;
  std::string source;
  // Only as many instructions as are listed are checked; any after them, such as the end sentinel,
  // are ignored.
  std::vector<Ins> instructions; // from the first instruction on
};

const std::string kDecls =
    "global int x, arr[2][3]\nglobal float f\nglobal string s\n"; // x=1000 arr=1001 f=1002 s=1003

// Each case lists its instructions from index 0. Jump targets are instruction indices within the
// body, and system variables use scope 's'.
std::vector<Case> Cases() {
  return {
      {"command with a numeric argument",
       "SYSTEM_START:\n WAIT frames=3\n",
       {{91, 0, {{0, 1, 0, B(3)}}}}},
      {"arguments by name in any order, assign ops",
       "SYSTEM_START:\n LAYER no=1 path=\"bg\" opacity+=32\n",
       {{1, 0, {{1, 1, 0, B(1)}, {0, 1, 0, Str("bg")}, {3, 1, 1, B(32)}}}}},
      {"argument by id", "SYSTEM_START:\n LAYER #46=\"img\"\n", {{1, 0, {{46, 1, 0, Str("img")}}}}},
      {"literal sizes",
       kDecls + "SYSTEM_START:\n x = 300\n x = 70000\n x = 5000000000\n",
       {{44, 0, {{0, 1, 0, Var('v', 'g', 1000)}, {1, 1, 0, Op('W', {0x2C, 0x01})}}},
        {44, 0, {{0, 1, 0, Var('v', 'g', 1000)}, {1, 1, 0, Op('I', {0x70, 0x11, 0x01, 0x00})}}},
        {44,
         0,
         {{0, 1, 0, Var('v', 'g', 1000)},
          {1, 1, 0, Op('L', {0x00, 0xF2, 0x05, 0x2A, 0x01, 0, 0, 0})}}}}},
      {"assignment operators",
       kDecls + "SYSTEM_START:\n x += 2\n x /= 3\n x ^= 1\n",
       {{44, 0, {{0, 1, 1, Var('v', 'g', 1000)}, {1, 1, 0, B(2)}}},
        {44, 0, {{0, 1, 4, Var('v', 'g', 1000)}, {1, 1, 0, B(3)}}},
        {44, 0, {{0, 1, 8, Var('v', 'g', 1000)}, {1, 1, 0, B(1)}}}}},
      {"floating expression",
       kDecls + "SYSTEM_START:\n f = 1.5 * 2\n",
       {{44, 0, {{0, 1, 0, Var('v', 'g', 1002)}, {1, 2, 0, Cat({F(1.5), B(2), Op('*')})}}}}},
      {"precedence and parentheses",
       kDecls + "SYSTEM_START:\n x = 1 + 2 * 3\n x = (1 + 2) * 3\n",
       {{44,
         0,
         {{0, 1, 0, Var('v', 'g', 1000)}, {1, 1, 0, Cat({B(1), B(2), B(3), Op('*'), Op('+')})}}},
        {44,
         0,
         {{0, 1, 0, Var('v', 'g', 1000)}, {1, 1, 0, Cat({B(1), B(2), Op('+'), B(3), Op('*')})}}}}},
      {"logic and comparisons",
       kDecls + "SYSTEM_START:\n x = 1 < 2 && 3 != 4 || 0 >= x\n",
       {{44,
         0,
         {{0, 1, 0, Var('v', 'g', 1000)},
          {1, 1, 0,
           Cat({B(1), B(2), Op('<'), B(3), B(4), Op('!'), Op('&'), B(0), Var('H', 'g', 1000),
                Op('Z'), Op('|')})}}}}},
      {"unary operators and bit operators",
       kDecls + "SYSTEM_START:\n x = -x\n x = !x & 6 | 1 ^ 3 % 2\n",
       {{44, 0, {{0, 1, 0, Var('v', 'g', 1000)}, {1, 1, 0, Cat({Var('H', 'g', 1000), Op('R')})}}},
        {44,
         0,
         {{0, 1, 0, Var('v', 'g', 1000)},
          {1, 1, 0,
           Cat({Var('H', 'g', 1000), B(0), Op('='), B(6), Op('A'), B(1), B(3), B(2), Op('%'),
                Op('^'), Op('O')})}}}}},
      {"array element and system variables",
       kDecls + "SYSTEM_START:\n arr[1][2] = $loopcount + $48\n",
       {{44,
         0,
         {{0, 1, 0, Cat({Var('V', 'g', 1001), B(1), B(2), Op(')')})},
          {1, 1, 0, Cat({Var('H', 's', 48), Var('H', 's', 48), Op('+')})}}}}},
      {"strings: concatenation, conversion, escapes",
       kDecls + "SYSTEM_START:\n s = \"a\\\\b\" + str(x)\n s += \"say \\\"hi\\\"\"\n",
       {{44,
         0,
         {{0, 1, 0, Var('v', 'g', 1003)},
          {1, 1, 0, Cat({Str("a\\\\b"), Var('H', 'g', 1000), Op('s'), Op('+')})}}},
        {44, 0, {{0, 1, 1, Var('v', 'g', 1003)}, {1, 1, 0, Str("say \"hi\"", '\'')}}}}},
      {"Japanese text becomes Shift-JIS",
       "SYSTEM_START:\n LAYER path=\"あ\"\n TEXTADD text=\"あい\"\n",
       {{1, 0, {{0, 1, 0, Str("\x82\xA0")}}}, {95, 0, {{0, 0, 0, Bytes{0x82, 0xA0, 0x82, 0xA2}}}}}},
      {"half-width katakana inside a text pairs with the next byte like the engine reads it",
       "SYSTEM_START:\n LAYER path=\"\xEF\xBD\xB1\\\\x\"\n",
       {{1, 0, {{0, 1, 0, Str("\xB1\\x")}}}}},
      {"a number given for a string argument",
       kDecls + "SYSTEM_START:\n LAYER path=x\n",
       {{1, 0, {{0, 1, 0, Cat({Var('H', 'g', 1000), Op('s')})}}}}},
      {"variable reference argument",
       kDecls + "SYSTEM_START:\n SCRIPTINFO count=1 result=x\n",
       {{82, 0, {{1, 1, 0, B(1)}, {5, 1, 0, Var('v', 'g', 1000)}}}}},
      {"if / elseif / else",
       kDecls + "SYSTEM_START:\n if x == 1\n  WAIT frames=1\n elseif x == 2\n  WAIT frames=2\n "
                "else\n  WAIT frames=3\n end\n",
       {{35,
         0,
         {{0, 1, 0, Cat({Var('H', 'g', 1000), B(1), Op('=')})},
          {1, 0, 0, {}, 3},
          {2, 0, 0, {}, 8}}},
        {91, 0, {{0, 1, 0, B(1)}}},
        {36, 0, {}},
        {11, 1, {{0, 1, 0, Cat({Var('H', 'g', 1000), B(2), Op('=')})}, {1, 0, 0, {}, 6}}},
        {91, 0, {{0, 1, 0, B(2)}}},
        {36, 0, {}},
        {11, 0, {}},
        {91, 0, {{0, 1, 0, B(3)}}},
        {39, 0, {}}}},
      {"if without else",
       kDecls + "SYSTEM_START:\n if x\n  WAIT frames=1\n end\n",
       {{35, 0, {{0, 1, 0, Var('H', 'g', 1000)}, {1, 0, 0, {}, 0}, {2, 0, 0, {}, 2}}},
        {91, 0, {{0, 1, 0, B(1)}}},
        {39, 0, {}}}},
      {"conditional loop",
       kDecls + "SYSTEM_START:\n while x < 3\n  x += 1\n end\n",
       {{35,
         0,
         {{0, 1, 0, Cat({Var('H', 'g', 1000), B(3), Op('<')})},
          {1, 0, 0, {}, 0},
          {2, 0, 0, {}, 3}}},
        {44, 0, {{0, 1, 1, Var('v', 'g', 1000)}, {1, 1, 0, B(1)}}},
        {38, 0, {{0, 1, 0, B(1)}}},
        {39, 0, {}}}},
      {"counted loops and levels",
       "SYSTEM_START:\n loop 3\n  loop\n   loopbreak 2\n  end\n end\n",
       {{46, 0, {{0, 1, 0, B(3)}, {1, 0, 0, {}, 4}}},
        {46, 0, {{0, 1, 0, B(-1)}, {1, 0, 0, {}, 3}}},
        {47, 0, {{0, 1, 0, B(2)}}},
        {49, 0, {}},
        {49, 0, {}}}},
      {"break and continue with levels",
       kDecls + "SYSTEM_START:\n while 1\n  if x\n   break 2\n  end\n  continue\n end\n",
       {{35, 0, {{0, 1, 0, B(1)}, {1, 0, 0, {}, 0}, {2, 0, 0, {}, 6}}},
        {35, 0, {{0, 1, 0, Var('H', 'g', 1000)}, {1, 0, 0, {}, 0}, {2, 0, 0, {}, 3}}},
        {37, 0, {{0, 1, 0, B(2)}}},
        {39, 0, {}},
        {38, 0, {{0, 1, 0, B(1)}}},
        {38, 0, {{0, 1, 0, B(1)}}},
        {39, 0, {}}}},
      {"goto, call with int/float/string arguments, return",
       "SYSTEM_START:\n call SUB(1, 2.5, \"s\")\n goto SYSTEM_START\nSUB:\n return 7, 1.5, \"r\"\n",
       {{34, 3, {{0, 1, 0, Str("SUB")}, {1, 1, 0, B(1)}, {18, 2, 0, F(2.5)}, {35, 1, 0, Str("s")}}},
        {33, 0, {{0, 1, 0, Str("SYSTEM_START")}}},
        {67, 3, {{0, 1, 0, B(7)}, {17, 2, 0, F(1.5)}, {34, 1, 0, Str("r")}}}}},
      {"return inside a block closes it first",
       kDecls + "SYSTEM_START:\n if x\n  return\n end\n",
       {{35, 0, {{0, 1, 0, Var('H', 'g', 1000)}, {1, 0, 0, {}, 0}, {2, 0, 0, {}, 3}}},
        {39, 0, {}},
        {67, 0, {}},
        {39, 0, {}}}},
      {"computed label",
       kDecls + "SYSTEM_START:\n goto (\"L\" + str(x))\n",
       {{33, 0, {{0, 1, 0, Cat({Str("L"), Var('H', 'g', 1000), Op('s'), Op('+')})}}}}},
      {"END is the command, end closes the block",
       "SYSTEM_START:\n if 1\n  END\n  End restart=1\n end\n",
       {{35, 0, {{0, 1, 0, B(1)}, {1, 0, 0, {}, 0}, {2, 0, 0, {}, 3}}},
        {13, 0, {}},
        {13, 0, {{0, 1, 0, B(1)}}},
        {39, 0, {}}}},
      {"runtime declaration",
       kDecls + "SYSTEM_START:\n dim int arr[4][x] = 7\n dim string s\n",
       {{41,
         0,
         {{0, 1, 0, Cat({Var('V', 'g', 1001), B(4), Var('H', 'g', 1000), Op(')')})},
          {1, 1, 0, B(7)}}},
        {80, 0, {{0, 1, 0, Var('H', 'g', 1003)}, {1, 1, 0, Str("")}}}}},
  };
}

TEST(ZnasmCompile, EachConstructProducesTheExpectedInstructions) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.what);
    Files files = Compile(c.source);
    // A failed compile was already reported by Compile, so the case is skipped rather than parsed.
    if (files.empty()) continue;
    ScriptImage img = Body(files);
    // At least as many instructions as expected; the body may hold more after them.
    ASSERT_GE(img.instruction_count, c.instructions.size());
    for (std::size_t i = 0; i < c.instructions.size(); ++i) {
      SCOPED_TRACE("instruction " + std::to_string(i));
      const Ins &want = c.instructions[i];
      const Instruction &got = img.instructions[i];
      EXPECT_EQ(got.code, want.code);
      EXPECT_EQ(got.flag, want.flag);
      // Fatal, because the loop below indexes d[k] for every expected argument.
      ASSERT_EQ(got.arg_count, want.args.size());
      const ArgumentDescriptor *d = img.FirstDescriptor(static_cast<std::uint32_t>(i));
      for (std::size_t k = 0; k < want.args.size(); ++k) {
        SCOPED_TRACE("argument " + std::to_string(k));
        EXPECT_EQ(d[k].id, want.args[k].id);
        EXPECT_EQ(d[k].EvalType(), want.args[k].eval_type);
        EXPECT_EQ(d[k].AssignOp(), want.args[k].assign_op);
        // Targets are stored in code_length, so a target case compares that field and never reads
        // bytes.
        if (want.args[k].target >= 0)
          EXPECT_EQ(d[k].code_length, static_cast<std::uint32_t>(want.args[k].target));
        else
          EXPECT_EQ(Code(img, d[k]), want.args[k].code);
      }
    }
  }
}

TEST(ZnasmCompile, LinesAndTheBodyHeaderAreWritten) {
  // Source lines are 1: empty, 2: comment, 3: label, 4: WAIT, 5: blank, 6: WAIT, so the line table
  // should hold 4 and 6.
  Files files = Compile("\n; comment\nSYSTEM_START:\n  WAIT frames=1 // trailing\n\n  WAIT ms=2\n");
  const Bytes &raw = files.at("znt00000.zbn");
  ASSERT_GE(raw.size(), 32u);
  EXPECT_EQ(std::memcmp(raw.data(), "ZNBN", 4), 0);
  // Reads a 32-bit field at byte `at` in host order.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, &raw[at], 4);
    return v;
  };
  EXPECT_EQ(u32(4), 554u);
  EXPECT_EQ(u32(8), 2u);   // instructions
  // 8 bytes for two instructions, so 4 bytes each.
  EXPECT_EQ(u32(12), 8u);  // section 1
  // 24 bytes for two descriptors, so 12 bytes each.
  EXPECT_EQ(u32(16), 24u); // two descriptors
  // B(1) and B(2) are 4 bytes each: opcode, two length bytes, one value byte.
  EXPECT_EQ(u32(20), 8u);  // two 4-byte programs
  // Two 32-bit line numbers.
  EXPECT_EQ(u32(24), 8u);  // line table
  // Section 1 starts scrambled with the first key byte: WAIT (91) ^ 0x5A.
  EXPECT_EQ(raw[32], 91 ^ 0x5A);
  ScriptImage img = Body(files);
  EXPECT_EQ(img.line_table[0], 4);
  EXPECT_EQ(img.line_table[1], 6);
  // Index 2 is the sentinel added after the two WAITs.
  EXPECT_EQ(img.instructions[2].code, kEndOfScriptCode);
}

TEST(ZnasmCompile, LabelsCarryScriptInstructionAndBothDepths) {
  // Instructions are 0 loop, 1 if, 2 end of if, 3 end of loop, 4 goto. "inner" sits on index 2
  // inside both blocks, and "after" sits on index 4 outside them.
  Files files =
      Compile("SYSTEM_START:\n loop 2\n  if 1\ninner:\n  end\n end\nafter:\n goto inner\n");
  Engine e;
  EngineScope scope(e);
  ASSERT_EQ(ParseLabels(e, files.at("znl.zbn"), "znl.zbn"), 0);
  // at() throws if FindLabel returns an index outside the table.
  auto find = [&](const char *n) { return e.script.files.labels.at(FindLabel(e, n)); };
  Label inner = find("inner");
  EXPECT_EQ(inner.instruction, 2);
  EXPECT_EQ(inner.block_depth, 1);
  EXPECT_EQ(inner.count_depth, 1);
  Label after = find("after");
  EXPECT_EQ(after.instruction, 4);
  EXPECT_EQ(after.block_depth, 0);
  EXPECT_EQ(after.count_depth, 0);
  EXPECT_EQ(find("SYSTEM_START").instruction, 0);
  // Sorted by hash, with the bucket starts pointing at the first of each top byte.
  const auto &labels = e.script.files.labels;
  for (std::size_t i = 1; i < labels.size(); ++i)
    EXPECT_LE(labels[i - 1].hash, labels[i].hash);
  // Each stored hash must be what LabelHash gives for the stored name, the same function the
  // fixture's AddLabel uses.
  for (const auto &l : labels)
    EXPECT_EQ(l.hash, LabelHash(l.name.data(), l.name.size()));
}

TEST(ZnasmCompile, DeclarationsGoToTheDeclarationFileWithTheirValues) {
  // Numbers follow declaration order across files from 1000: a, then g, then t and n of b.zns, so
  // the highest is 1003.
  std::vector<znasm::SourceFile> srcs = {
      {"a.zns",
       "global int a[2][3] = 5 * 2\nglobal float g = -1.5\nSYSTEM_START:\n goto SYSTEM_START\n"},
      {"b.zns", "local string t = \"x\"\nlocal int n\n"}};
  Files files;
  std::vector<znasm::Diagnostic> errors;
  ASSERT_TRUE(znasm::Assemble(srcs, &files, &errors));
  Engine e;
  EngineScope scope(e);
  ASSERT_EQ(ParseVariableDeclarations(e, files.at("znv.zbn"), "znv.zbn"), 0);
  ASSERT_EQ(ParseVariableTable(e, files.at("znt.zbn"), "znt.zbn"), 0);
  EXPECT_EQ(e.script.files.highest_variable, 1003u);
  std::map<int, VariableDeclaration> by_number;
  for (const auto &d : e.script.files.declarations)
    by_number[d.number] = d;
  const auto &a = by_number.at(1000);
  EXPECT_EQ(a.scope, kScopeGlobal);
  EXPECT_EQ(a.type, kVarInt);
  EXPECT_EQ(a.dim_count, 2);
  EXPECT_EQ(a.dims[0], 2);
  EXPECT_EQ(a.dims[1], 3);
  // The initial value 5 * 2 is folded to the constant 10.
  EXPECT_EQ(a.int_value, 10);
  EXPECT_EQ(by_number.at(1001).type, kVarFloat);
  EXPECT_EQ(by_number.at(1001).float_value, -1.5);
  const auto &t = by_number.at(1002);
  EXPECT_EQ(t.scope, kScopeScript);
  // b.zns is the second source, so the local belongs to script 1.
  EXPECT_EQ(t.owner_script, 1);
  // A string initial value is kept as bytecode, the same string-literal program an argument would
  // hold.
  EXPECT_EQ(t.string_code, Str("x"));
  // System variables are declared with their types (scope 3).
  EXPECT_EQ(by_number.at(10).type, kVarFloat);
  EXPECT_EQ(by_number.at(10).scope, kScopeSystem);
  EXPECT_EQ(by_number.at(112).type, kVarString);
  EXPECT_EQ(by_number.at(134).dims[0], 1024);
  EXPECT_EQ(by_number.at(200).type, kVarInt); // an input state entry: integer scalar
  EXPECT_EQ(by_number.at(200).dim_count, 0);
  // Every number below 1000 is declared, so each system variable has an entry in the declaration
  // file.
  for (int n = 0; n < 1000; ++n)
    EXPECT_TRUE(by_number.count(n)) << n;
}

TEST(ZnasmCompile, FixedFilesParseAndCoverEveryCommand) {
  Files files = Compile("SYSTEM_START:\n goto SYSTEM_START\n");
  Engine e;
  EngineScope scope(e);
  ASSERT_EQ(ParseCommandDefinitions(e, files.at("znc.zbn"), "znc.zbn"), 0);
  const auto &cmds = e.script.files.commands;
  // 108 entries, matching the table size that Define in the VM fixture ensures.
  ASSERT_EQ(cmds.size(), 108u);
  EXPECT_EQ(cmds[1].name, "LAYER");
  EXPECT_EQ(cmds[1].args[46].name, "image");
  EXPECT_EQ(cmds[1].args[46].kind, kArgString);
  EXPECT_EQ(cmds[35].args[2].kind, kArgCode);  // IF end target
  EXPECT_EQ(cmds[46].args[0].kind, kArgCode);  // LOOP count
  EXPECT_EQ(cmds[92].args[0].range_class, 28); // window number
  // Call arguments use ids 0 to 48, so the list has 49 entries.
  EXPECT_EQ(cmds[34].args.size(), 49u);
  EXPECT_EQ(cmds[34].args[17].kind, kArgCode); // floating call argument
  EXPECT_EQ(e.script.files.crt_error_texts[2], "No such file or directory");
  EXPECT_EQ(e.script.files.key_code_table[0], 0);
  EXPECT_EQ(e.script.files.key_code_table[7], 8); // first keyboard key: backspace
  EXPECT_EQ(e.script.files.key_code_table[123], 226);
  // Within each command no two arguments share a name, so a name given in source selects exactly
  // one id.
  for (const auto &c : cmds) {
    std::set<std::string> names;
    for (const auto &a : c.args)
      EXPECT_TRUE(names.insert(a.name).second) << c.name << " " << a.name;
  }
  ASSERT_EQ(ParseCatalogue(e, files.at("zne.zbn"), "zne.zbn"), 0);
  // The catalogue holds at most 256 entries.
  EXPECT_LE(e.errors.catalogue.size(), 256u);
  bool found = false;
  // The code must be present with its text converted to Shift-JIS, as the engine stores it.
  for (const auto &[code, text] : e.errors.catalogue)
    if (code == 108180) {
      found = true;
      EXPECT_EQ(text, Sjis("ラベル[%s]が見つかりません。"));
    }
  EXPECT_TRUE(found);
}

TEST(ZnasmCompile, EveryCatalogueCodeIsSixDigitsAndUnique) {
  std::set<std::int32_t> seen;
  for (const auto &[code, text] : znasm::CatalogueTable()) {
    // Codes are six decimal digits, 100000 to 999999, with no repeats.
    EXPECT_TRUE(code >= 100000 && code <= 999999) << code;
    EXPECT_TRUE(seen.insert(code).second) << code;
    std::string sjis;
    // Each text must convert to Shift-JIS; a failure is reported with its code.
    EXPECT_TRUE(SjisFromUtf8(text, &sjis)) << code;
  }
}

struct ErrorCase {
  std::string source;
  const char *message;
  // Lines and columns count from 1; 0, 0 marks an error that has no source position.
  int line, column;
};

TEST(ZnasmErrors, EveryMistakeIsReportedWithItsPosition) {
  const std::string d = "global int x\nglobal int a[2]\nglobal string s\n"; // lines 1-3
  const std::vector<ErrorCase> cases = {
      {"SYSTEM_START:\n FOO x=1\n", "unknown command or variable 'FOO'", 2, 2},
      {"SYSTEM_START:\n LAYER bogus=1\n", "command LAYER has no argument 'bogus'", 2, 8},
      {"SYSTEM_START:\n WAIT frames=\"a\"\n", "argument 'frames' of WAIT takes a number", 2, 14},
      {"SYSTEM_START:\n WAIT frames=1 frames=2\n", "argument 'frames' is given twice", 2, 16},
      {"SYSTEM_START:\n WAIT frames 1\n",
       "expected '=', '+=', '-=', '*=' or '/=' after the argument name", 2, 14},
      {"SYSTEM_START:\n LAYER #100=1\n", "expected an argument id from 0 to 99", 2, 9},
      {"SYSTEM_START:\n SCRIPTINFO result=1\n", "argument 'result' of SCRIPTINFO takes a variable",
       2, 20},
      {"SYSTEM_START:\n BLOCKEND\n", "'BLOCKEND' is written with the language's own statement", 2,
       2},
      {"SYSTEM_START:\n end\n", "'end' without an open block", 2, 2},
      {"SYSTEM_START:\n if 1\n", "'if' is never closed with 'end'", 2, 2},
      {"SYSTEM_START:\n else\n", "'else' without 'if'", 2, 2},
      {"SYSTEM_START:\n if 1\n else\n else\n end\n", "'else' after 'else'", 4, 2},
      {"SYSTEM_START:\n while 1\n elseif 1\n end\n", "'elseif' without 'if'", 3, 2},
      {"SYSTEM_START:\n if\n end\n", "expected a condition at end of line", 2, 4},
      {"SYSTEM_START:\n if \"a\"\n end\n", "a condition must be a number", 2, 5},
      {"SYSTEM_START:\n break\n", "'break 1' leaves more blocks than are open (0)", 2, 2},
      {"SYSTEM_START:\n loop\n  loopcontinue 2\n end\n",
       "'loopcontinue 2' leaves more loops than are open (1)", 3, 3},
      {"SYSTEM_START:\n loop\n  break 64\n end\n", "expected a level count from 1 to 63", 3, 9},
      {"SYSTEM_START:\n loop\n  return\n end\n", "'return' inside 'loop'", 3, 3},
      {"SYSTEM_START:\nSYSTEM_START:\n", "label 'SYSTEM_START' is already defined at main.zns:1", 2,
       1},
      {"START:\n goto START\n", "no label SYSTEM_START", 0, 0},
      {"SYSTEM_START:\n goto\n", "expected a label name at end of line", 2, 6},
      {"SYSTEM_START:\n call (1)\n", "a label expression must be a string", 2, 8},
      {"SYSTEM_START:\n call F(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17)\n",
       "more than 16 call arguments", 2, 48},
      {d + "SYSTEM_START:\n x = 1 + \"a\"\n", "'+' mixes a string and a number", 5, 8},
      {d + "SYSTEM_START:\n x = \"a\" < \"b\"\n", "'<' can't be applied to strings", 5, 10},
      {d + "SYSTEM_START:\n x = 1.5 % 2\n", "'%' needs integer operands", 5, 10},
      {d + "SYSTEM_START:\n x = s\n", "a number variable needs a number value", 5, 6},
      {d + "SYSTEM_START:\n s -= \"a\"\n", "only '=' and '+=' apply to strings", 5, 4},
      {d + "SYSTEM_START:\n x = \n", "expected an expression at end of line", 5, 6},
      {d + "SYSTEM_START:\n x = (1\n", "expected ')' at end of line", 5, 8},
      {d + "SYSTEM_START:\n x = y\n", "unknown variable 'y'", 5, 6},
      {d + "SYSTEM_START:\n x = $nosuch\n", "unknown system variable '$nosuch'", 5, 6},
      {d + "SYSTEM_START:\n x = a[1][2]\n", "'a' has 1 dimension(s), 2 index(es) given", 5, 6},
      {d + "SYSTEM_START:\n x = a[\"k\"]\n", "an array index must be a number", 5, 8},
      {d + "SYSTEM_START:\n $2 = 1\n $1 += 1\n", "system variables can only be set with '='", 6, 5},
      {d + "SYSTEM_START:\n x = 9223372036854775808\n", "integer literal out of range", 5, 6},
      {d + "SYSTEM_START:\n x = 99999999999999999999\n", "integer literal out of range", 5, 6},
      {d + "SYSTEM_START:\n x = 12ab\n", "unexpected character after number", 5, 8},
      {d + "SYSTEM_START:\n x = 1 2\n", "unexpected '2'", 5, 8},
      {"SYSTEM_START:\n LAYER path=\"abc\n", "unterminated string literal", 2, 13},
      {"SYSTEM_START:\n LAYER path=\"a\\qb\"\n", "unknown escape sequence '\\q'", 2, 15},
      {"SYSTEM_START:\n LAYER path=\"ab\xF0\x9F\x98\x80\"\n",
       "character cannot be written in Shift-JIS", 2, 16},
      {"SYSTEM_START:\n LAYER path=\"a\xFF\"\n", "invalid UTF-8", 2, 15},
      {"SYSTEM_START:\n x ? 1\n", "unexpected character '?'", 2, 4},
      {"SYSTEM_START:\n TEXTADD text=\"a\" + \"b\"\n", "TEXTADD takes a string literal", 2, 15},
      {"global int x, x\nSYSTEM_START:\n", "variable 'x' is declared twice", 1, 15},
      {"global int if\nSYSTEM_START:\n", "'if' is a keyword", 1, 12},
      {"global int wait\nSYSTEM_START:\n", "'wait' is a command name", 1, 12},
      {"global int z[0]\nSYSTEM_START:\n", "an array size must be a whole number from 1 to 4000000",
       1, 14},
      {"global int z[2000][3000]\nSYSTEM_START:\n", "more than 4000000 elements", 1, 12},
      {"global int z = y\nSYSTEM_START:\n", "unknown variable 'y'", 1, 16},
      {"global int z = 1\nglobal int w = z\nSYSTEM_START:\n", "an initial value must be a constant",
       2, 16},
      {"global string t = 1\nSYSTEM_START:\n", "a string variable needs a string initial value", 1,
       19},
      {"global real z\nSYSTEM_START:\n", "expected a type (int, float or string)", 1, 8},
      {d + "SYSTEM_START:\n dim float x\n", "'dim' must keep the variable's type", 5, 12},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source);
    Files files;
    std::vector<znasm::Diagnostic> errors;
    EXPECT_FALSE(znasm::Assemble({{"main.zns", c.source}}, &files, &errors));
    // Each case must produce exactly one diagnostic, and its message only needs to contain the
    // expected text.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find(c.message), std::string::npos) << errors[0].message;
    EXPECT_EQ(errors[0].line, c.line);
    EXPECT_EQ(errors[0].column, c.column);
    EXPECT_EQ(errors[0].file, "main.zns");
  }
}

TEST(ZnasmErrors, DiagnosticShowsTheLineWithACaret) {
  Files files;
  std::vector<znasm::Diagnostic> errors;
  // A tab counts as one column: tab 1, "WAIT" 2 to 5, space 6, so "bogus" starts at column 7.
  ASSERT_FALSE(znasm::Assemble({{"m.zns", "SYSTEM_START:\n\tWAIT bogus=1\n"}}, &files, &errors));
  // The echoed line and the caret line are both indented two spaces. The caret line repeats the
  // tab so the caret stays under the column on any tab width.
  EXPECT_EQ(
      znasm::FormatDiagnostic(errors[0]),
      "m.zns:2:7: error: command WAIT has no argument 'bogus'\n  \tWAIT bogus=1\n  \t     ^\n");
}

TEST(ZnasmCompile, GlobalsAreVisibleAcrossFilesWhateverTheOrder) {
  Files files;
  std::vector<znasm::Diagnostic> errors;
  // a.zns uses `later` before b.zns declares it, and the assembly must still succeed.
  EXPECT_TRUE(znasm::Assemble(
      {{"a.zns", "SYSTEM_START:\n later = 1\n"}, {"b.zns", "global int later\n"}}, &files, &errors))
      << (errors.empty() ? "" : znasm::FormatDiagnostic(errors[0]));
  // The second source gets its own body, numbered 1.
  EXPECT_TRUE(files.count("znt00001.zbn"));
}

} // namespace
} // namespace zn

namespace zn {
namespace {

TEST(ZnasmErrors, HugeOrDeeplyNestedExpressionsAreRefusedNotCrashed) {
  const std::string head = "global int x\nSYSTEM_START:\n x = ";
  struct Case {
    std::string expr;
    const char *message;
  };
  std::string chain;
  for (int i = 0; i < 3000; ++i)
    chain += "1+";
  // 5000 parentheses or 5000 unary minuses are refused as too deep, and 3000 added terms as too
  // long, without a crash.
  const std::vector<Case> cases = {
      {std::string(5000, '(') + "1" + std::string(5000, ')'), "expression nested too deeply"},
      {std::string(5000, '-') + "1", "expression nested too deeply"},
      {chain + "1", "expression too long"},
  };
  for (const auto &c : cases) {
    Files files;
    std::vector<znasm::Diagnostic> errors;
    EXPECT_FALSE(znasm::Assemble({{"m.zns", head + c.expr + "\n"}}, &files, &errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find(c.message), std::string::npos) << errors[0].message;
    EXPECT_EQ(errors[0].line, 3);
  }
  // Within the limits a long expression compiles.
  std::string ok;
  // 500 terms is below the length limit, so the same form compiles.
  for (int i = 0; i < 500; ++i)
    ok += "1+";
  Files files;
  std::vector<znasm::Diagnostic> errors;
  EXPECT_TRUE(znasm::Assemble({{"m.zns", head + ok + "1\n"}}, &files, &errors));
}

} // namespace
} // namespace zn

namespace zn {
namespace {

TEST(ZnasmErrors, RemainingMistakesAreReportedWithTheirPositions) {
  const std::string d = "global int x\nglobal int arr[2]\nSYSTEM_START:\n"; // statements on line 4
  std::string long_label;
  // 130 copies of a character outside ASCII, well over 255 bytes once written in Shift-JIS.
  for (int i = 0; i < 130; ++i)
    long_label += "あ";
  std::string deep = "SYSTEM_START:\n";
  for (int i = 0; i < 64; ++i)
    deep += " if 1\n";
  const std::vector<ErrorCase> cases = {
      {"SYSTEM_START:\n" + long_label + ":\n", "label name longer than 255 bytes", 2, 1},
      {"\xF0\x9F\x98\x80x:\nSYSTEM_START:\n", "label name cannot be written in Shift-JIS", 1, 1},
      {d + " x = -\"a\"\n", "'-' needs a number, not a string", 4, 6},
      {d + " x = !\"a\"\n", "'!' needs a number, not a string", 4, 6},
      {d + " LAYER path=\"" + std::string(4096, 'a') + "\"\n",
       "string literal longer than 4095 bytes", 4, 13},
      {d + " x = x[1][1][1][1][1][1][1][1][1]\n", "more than 8 indices", 4, 6},
      {d + " 5\n", "expected a statement", 4, 2},
      {d + " loop \"a\"\n end\n", "a loop count must be a number", 4, 7},
      {d + " return 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\n", "more than 16 results", 4, 48},
      {d + " dim int 5\n", "expected a variable", 4, 10},
      {d + " dim int $2\n", "system variables can't be declared", 4, 10},
      {d + " dim int arr[1.5]\n", "an array size must be an integer", 4, 14},
      {d + " x = $\n", "'$' must be followed by a system variable number or name", 4, 6},
      {d + " x = 0x\n", "malformed hexadecimal number", 4, 6},
      {deep, "more than 63 nested blocks", 65, 2},
      {"global int x\nlocal int x\nSYSTEM_START:\n", "local 'x' hides a global of the same name", 2,
       11},
      {"global int z[1][1][1][1][1][1][1][1][1]\nSYSTEM_START:\n", "more than 8 dimensions", 1, 12},
      {"global int z = \"a\"\nSYSTEM_START:\n", "a number variable needs a number initial value", 1,
       16},
      {d + " $2 5\n", "expected an assignment operator", 4, 5},
      {d + " WAIT =1\n", "expected an argument name", 4, 7},
      {d + " if \"a\" == \"b\" && 1.5 > x\n end\n",
       "a string comparison can't share an expression with floating-point values", 4, 5},
      {d + " LAYER path=\"a\xEF\xBD\xB1\"\n", "a string can't end with a half-width katakana", 4,
       13},
      {d + " LAYER path=\"a" + std::string(1, '\0') + "b\"\n",
       "a string can't contain the NUL character", 4, 13},
  };
  // Same checks as the first error table, except that the file name is not compared and the trace
  // keeps only the first 120 characters of very long sources.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source.substr(0, 120));
    Files files;
    std::vector<znasm::Diagnostic> errors;
    EXPECT_FALSE(znasm::Assemble({{"main.zns", c.source}}, &files, &errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find(c.message), std::string::npos) << errors[0].message;
    EXPECT_EQ(errors[0].line, c.line);
    EXPECT_EQ(errors[0].column, c.column);
  }
}

} // namespace
} // namespace zn

#include "resource/config.h"

namespace zn {
namespace {

TEST(ZnasmCompile, ConfigStatementWritesTheGameConfiguration) {
  Files files =
      Compile("config width=640, height=480 title=\"テスト\"\nconfig debug=1 sound=0 gamevalue=42\n"
              "SYSTEM_START:\n goto SYSTEM_START\n");
  // The configuration has its own file, which ApplyGameConfig reads directly from the bytes.
  const Bytes &cfg = files.at("zncfg.zbn");
  ASSERT_EQ(cfg.size(), 78u + 6u);
  Engine e;
  EngineScope scope(e);
  ASSERT_EQ(ApplyGameConfig(e, cfg.data(), cfg.size()), 0);
  EXPECT_EQ(e.settings.screen_width, 640u);
  EXPECT_EQ(e.settings.screen_height, 480u);
  EXPECT_EQ(e.settings.debug_mode, 1);
  EXPECT_EQ(e.settings.sound_enabled, 0);
  EXPECT_EQ(e.settings.window_title, Sjis("テスト"));
  ASSERT_EQ(ParseVariableTable(e, files.at("znt.zbn"), "znt.zbn"), 0);
  // gamevalue is stored in the variable table file, not in the configuration file.
  EXPECT_EQ(e.script.files.game_value, 42u);
  // Without a config statement the defaults make a runnable game.
  Files plain = Compile("SYSTEM_START:\n goto SYSTEM_START\n");
  Engine e2;
  EngineScope scope2(e2);
  ASSERT_EQ(ApplyGameConfig(e2, plain.at("zncfg.zbn").data(), plain.at("zncfg.zbn").size()), 0);
  EXPECT_EQ(e2.settings.screen_width, 800u);
  EXPECT_EQ(e2.settings.window_title, "ZANOVE");
  // The edges of each range are accepted, and so is the desktop's size.
  for (const std::string &edge :
       {std::string("config width=128 height=16 framethread=1\n"),
        "config width=8192 height=8192 title=\"" + std::string(128, 'x') + "\"\n",
        std::string("config width=0 height=0\n")}) {
    Files f = Compile(edge + "SYSTEM_START:\n goto SYSTEM_START\n");
    Engine ee;
    EngineScope s(ee);
    EXPECT_EQ(ApplyGameConfig(ee, f.at("zncfg.zbn").data(), f.at("zncfg.zbn").size()), 0) << edge;
  }

  struct Bad {
    std::string source;
    const char *message;
    // The column of the offending token. Messages here must match exactly, where the other error
    // tables only search for a substring.
    int column;
  };
  for (const Bad &b :
       {Bad{"config speed=1\n", "unknown configuration key 'speed'", 8},
        Bad{"config width=x\n", "unknown variable 'x'", 14},
        Bad{"config width=1.5\n", "a configuration value must be an integer constant", 14},
        Bad{"config title=1\n", "title takes a string literal", 14},
        Bad{"config 5\n", "expected a configuration key", 8},
        // Values the engine would refuse at start-up, before it has its messages.
        Bad{"config width=64\n",
            "config width=64 is out of range: 0 (the desktop's size) or 128..8192", 14},
        Bad{"config height=8193\n",
            "config height=8193 is out of range: 0 (the desktop's size) or 16..8192", 15},
        Bad{"config framethread=2\n", "config framethread=2 is out of range: 0..1", 20},
        Bad{"config height=480\nconfig width=0\n",
            "config width=0 height=480: a side of 0 (the desktop's size) needs the other side 0 "
            "too",
            8},
        Bad{"config title=\"" + std::string(129, 'x') + "\"\n",
            "config title of 129 bytes is too long: the engine takes 0..128 bytes (Shift-JIS)",
            14}}) {
    Files out;
    std::vector<znasm::Diagnostic> errors;
    // The label line follows the config line, so the error lines are not compared, only the
    // message and the column.
    EXPECT_FALSE(znasm::Assemble({{"m.zns", b.source + "SYSTEM_START:\n"}}, &out, &errors));
    ASSERT_EQ(errors.size(), 1u) << b.source;
    EXPECT_EQ(errors[0].message, b.message);
    EXPECT_EQ(errors[0].column, b.column);
  }
}

} // namespace
} // namespace zn

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zn {
namespace {

// The language reference carries the generated tables; they must match the tool's table.
TEST(ZnasmDocs, ReferenceTablesMatchTheCommandTable) {
  // The environment variable comes first, then the compile-time root if one is defined; with
  // neither, the test is skipped.
  const char *root = std::getenv("ZN_SOURCE_DIR");
#ifdef ZN_SOURCE_ROOT
  if (!root) root = ZN_SOURCE_ROOT;
#endif
  if (!root) GTEST_SKIP() << "ZN_SOURCE_DIR not set";
  std::ifstream in(std::string(root) + "/docs/script-language.md");
  ASSERT_TRUE(in);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string doc = ss.str();
  // The generated markdown must appear in the document verbatim; any change in the command table
  // needs the reference regenerated.
  EXPECT_NE(doc.find(znasm::CommandTableMarkdown()), std::string::npos)
      << "regenerate with znasm --dump-commands-md";
  EXPECT_NE(doc.find(znasm::SystemVariableMarkdown()), std::string::npos)
      << "regenerate with znasm --dump-sysvars-md";
}

} // namespace
} // namespace zn

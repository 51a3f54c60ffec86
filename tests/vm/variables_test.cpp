// Variable store, declarations, assignment, the utility command and VARINFO, range classes and
// the assignment-operator family.
#include "script/sjis_convert.h"
#include "script/system_variables.h"
#include "vm_fixture.h"

#include <limits>

namespace zn::test {
namespace {

constexpr int kA = 1000, kB = 1001, kS = 1002, kT = 1003, kArr = 1004;

class VariablesTest : public VmTest {};

TEST_F(VariablesTest, ElementCountLimits) {
  Variable &v = V(kA);
  v.dim_count = 2;
  v.dims[0] = 2;
  v.dims[1] = 3;
  // Two dimensions of 2 and 3 give 6 elements. 4000 * 1001 elements are refused with 101100, and a
  // zero dimension is refused with 101110.
  ASSERT_EQ(CreateIntVar(v, 4), 0);
  EXPECT_EQ(v.count, 6);
  v.dims[0] = 4000;
  v.dims[1] = 1001;
  EXPECT_EQ(CreateIntVar(v, 0), -1);
  EXPECT_EQ(LastError(), 101100);
  v.dims[0] = 0;
  EXPECT_EQ(CreateFloatVar(v, 0), -1);
  EXPECT_EQ(LastError(), 101110);
}

TEST_F(VariablesTest, WritesFollowTheTypeRules) {
  MakeInt(kA);
  MakeFloat(kB);
  MakeString(kS);
  // Writing a float into an integer truncates toward zero: -2.9 becomes -2. Writing an integer
  // into a float gives 3.0.
  EXPECT_EQ(WriteFloat(e, kA, 0, -2.9), 0);
  EXPECT_EQ(I(kA), -2);
  EXPECT_EQ(WriteInt(e, kB, 0, 3), 0);
  EXPECT_EQ(F(kB), 3.0);
  EXPECT_EQ(WriteInt(e, kA, 5, 1), 0); // invalid index: nothing
  // A bad string index returns -1 without ending the run. A type mismatch reports 101140 and does
  // end it, so quit is reset between checks.
  EXPECT_EQ(WriteStringBytes(e, kS, 3, "x", 1), -1);
  EXPECT_FALSE(Quit());
  EXPECT_EQ(WriteInt(e, kS, 0, 1), -1);
  EXPECT_EQ(LastError(), 101140);
  e.core.quit_requested = 0;
  EXPECT_EQ(WriteString(e, kA, 0, "x"), -1);
  EXPECT_EQ(LastError(), 101140);
}

TEST_F(VariablesTest, SystemVariableWrites) {
  EXPECT_EQ(WriteSystemInt(e, 107, 0, 12), 0);
  EXPECT_EQ(ReadSystemInt(e, 107, 0), 12);
  // System variable 2 is refused with 101150. 118 accepts text and stores it in the layer tree's
  // base name, while 119 is refused.
  EXPECT_EQ(WriteSystemInt(e, 2, 0, 1), -1);
  EXPECT_EQ(LastError(), 101150);
  e.core.quit_requested = 0;
  EXPECT_EQ(WriteSystemString(e, 118, 0, "W1", 2), 0);
  EXPECT_STREQ(e.layer_tree.base_name, "W1");
  EXPECT_EQ(WriteSystemString(e, 119, 0, "S1", 2), -1);
}

TEST_F(VariablesTest, VarOps) {
  struct Case {
    int op;
    std::int64_t start, operand, want;
  };
  // Ops 4 and 5 are divide and modulo and leave the value unchanged for a zero operand, as they do
  // for INT64_MIN / -1. For 6 and 3, ops 6, 7 and 8 give 2, 7 and 5.
  const Case cases[] = {
      {0, 5, 9, 9},
      {1, 5, 9, 14},
      {2, 5, 9, -4},
      {3, 5, 9, 45},
      {4, 9, 2, 4},
      {4, 9, 0, 9},
      {5, 9, 4, 1},
      {5, 9, 0, 9},
      {6, 6, 3, 2},
      {7, 6, 3, 7},
      {8, 6, 3, 5},
      {4, std::numeric_limits<std::int64_t>::min(), -1, std::numeric_limits<std::int64_t>::min()}};
  MakeInt(kA);
  for (const Case &c : cases) {
    V(kA).ints[0] = c.start;
    kVarOps[c.op](V(kA), 0, c.operand, 0.0);
    EXPECT_EQ(I(kA), c.want) << c.op;
  }
  MakeFloat(kB, 7.5);
  kVarOps[13](V(kB), 0, 0, 0.0);
  EXPECT_EQ(F(kB), 7.5);
  kVarOps[14](V(kB), 0, 0, 2.0);
  EXPECT_EQ(F(kB), 1.0);
  // An index past the count changes nothing.
  kVarOps[12](V(kB), 5, 0, 2.0); // invalid index: nothing
  EXPECT_EQ(F(kB), 1.0);
}

TEST_F(VariablesTest, DeclarationCommandsShapeAndFill) {
  // The 2x3 array is filled with 7. Element (1, 2) is flat index 1 * 3 + 2 = 5, so it becomes 99.
  // The 4-element string array is filled with "hi".
  Start({In{41, {Ex(0, Code().Index(kArr).Int(2).Int(3).Close()), Ex(1, N(7))}},
         In{25, {Ex(0, Code().Var(kB)), Ex(1, Code().Flt(1.5), 2)}},
         In{80, {Ex(0, Code().Index(kS).Int(4).Close()), Ex(1, Code().Str("hi"))}},
         AssignElem(Code().Index(kArr).Int(1).Int(2).Close(), N(99)), Halt()});
  Frame();
  EXPECT_FALSE(Quit());
  EXPECT_EQ(V(kArr).dim_count, 2);
  EXPECT_EQ(V(kArr).count, 6);
  EXPECT_EQ(I(kArr, 0), 7);
  EXPECT_EQ(I(kArr, 5), 99);
  EXPECT_EQ(F(kB), 1.5);
  EXPECT_EQ(V(kS).count, 4);
  EXPECT_EQ(S(kS, 3), "hi");
}

TEST_F(VariablesTest, AssignmentCommand) {
  MakeInt(kA, 10);
  MakeFloat(kB, 1.0);
  MakeString(kS, "ab");
  MakeString(kT, std::string(4090, 'x'));
  Start({Assign(kA, N(0), 4),                         // divide by zero: unchanged
         Assign(kB, Code().Int(1).Int(2)('/'), 1, 2), // floating arithmetic: 1.5
         In{44, {Ex(0, Code().Ref(kS), 1, 1), Ex(1, Code().Str("cd"))}},
         In{44, {Ex(0, Code().Ref(kT), 1, 1), Ex(1, Code().Str("yy"))}}, // code too long
         Halt()});
  Frame();
  EXPECT_FALSE(Quit());
  EXPECT_EQ(I(kA), 10);
  EXPECT_EQ(F(kB), 1.5);
  EXPECT_EQ(S(kS), "abcd");
  EXPECT_EQ(S(kT).size(), 4090u);
  e.script.files.labels.clear();
  // Operator 2 on a string reports 101140, and a reference to system variable 2 reports 101150.
  Start({In{44, {Ex(0, Code().Ref(kS), 1, 2), Ex(1, Code().Str("x"))}}, Halt()});
  Frame();
  EXPECT_EQ(LastError(), 101140);
  e.core.quit_requested = 0;
  e.script.files.labels.clear();
  Start({In{44, {Ex(0, Code().Ref(2)), Ex(1, N(1))}}, Halt()});
  Frame();
  EXPECT_EQ(LastError(), 101150);
}

In Util(std::vector<A> args) {
  return In{89, std::move(args)};
}

TEST_F(VariablesTest, UtilityConversions) {
  MakeInt(kA, -12);
  MakeString(kS);
  MakeFloat(kB);
  MakeString(kT, "0x1F");
  // With argument 6, the integer -12 becomes the text "-12" and the text "0x1F" becomes 31.0.
  // Converting integer to float reports 108200.
  Start({Util({Ex(0, Code().Ref(kA)), Ex(1, Code().Ref(kS)), Ex(6, N(1))}),
         Util({Ex(0, Code().Ref(kT)), Ex(1, Code().Ref(kB)), Ex(6, N(1))}), Halt()});
  Frame();
  EXPECT_EQ(S(kS), "-12");
  EXPECT_EQ(F(kB), 31.0);
  e.script.files.labels.clear();
  Start({Util({Ex(0, Code().Ref(kA)), Ex(1, Code().Ref(kB)), Ex(6, N(1))}), Halt()});
  Frame();
  EXPECT_EQ(LastError(), 108200);
}

TEST_F(VariablesTest, UtilitySubstringAndDeletion) {
  // Three double-byte characters: start 1, length 2 takes the first two (four bytes).
  const std::string kana = "\x82\xa0\x82\xa2\x82\xa4";
  MakeString(kS, kana);
  MakeString(kT);
  MakeString(kArr, "abcdef");
  Start(
      {Util({Ex(0, Code().Ref(kS)), Ex(1, Code().Ref(kT)), Ex(3, N(1)), Ex(4, N(1)), Ex(5, N(2))}),
       Util({Ex(0, Code().Ref(kArr)), Ex(2, N(1)), Ex(4, N(2)), Ex(5, N(3))}), Halt()});
  Frame();
  EXPECT_FALSE(Quit());
  EXPECT_EQ(S(kT), kana.substr(0, 4));
  EXPECT_EQ(S(kArr), "aef");
  // A start of 9 or a length of 9 goes past six characters. The substring cases report 12001x and
  // the deletion cases report 12011x.
  const std::pair<std::vector<A>, std::int32_t> errors[] = {
      {{Ex(0, Code().Ref(kArr)), Ex(3, N(1)), Ex(4, N(9))}, 120010},
      {{Ex(0, Code().Ref(kArr)), Ex(3, N(1)), Ex(4, N(1)), Ex(5, N(9))}, 120020},
      {{Ex(0, Code().Ref(kArr)), Ex(2, N(1)), Ex(4, N(9))}, 120110},
      {{Ex(0, Code().Ref(kArr)), Ex(2, N(1)), Ex(4, N(2)), Ex(5, N(9))}, 120120},
  };
  for (const auto &[args, code] : errors) {
    e.core.quit_requested = 0;
    e.script.files.labels.clear();
    Start({Util(args), Halt()});
    Frame();
    EXPECT_EQ(LastError(), code);
  }
}

TEST_F(VariablesTest, UtilityArrays) {
  MakeInt(kArr, 0, {3});
  V(kArr).ints = {1, 2, 3};
  // Argument 14 moves {1, 2, 3} one place up to {0, 1, 2}. Argument 15 moves it down to {2, 3, 0},
  // and 13 with operator 1 then adds 2 to the size.
  Start({Util({Ex(0, Code().Ref(kArr)), Ex(14, N(0))}), Halt()});
  Frame();
  EXPECT_EQ(V(kArr).ints, (std::vector<std::int64_t>{0, 1, 2}));
  V(kArr).ints = {1, 2, 3};
  e.script.files.labels.clear();
  Start({Util({Ex(0, Code().Ref(kArr)), Ex(15, N(0))}),
         Util({Ex(0, Code().Ref(kArr)), Ex(13, N(2), 1, 1)}), Halt()}); // size += 2
  Frame();
  EXPECT_EQ(V(kArr).ints, (std::vector<std::int64_t>{2, 3, 0, 0, 0}));
  EXPECT_EQ(V(kArr).dims[0], 5);
  e.script.files.labels.clear();
  Start({Util({Ex(0, Code().Ref(kArr)), Ex(13, N(0))}), Halt()});
  Frame();
  EXPECT_EQ(V(kArr).count, 5); // size 0 is refused with a message
}

TEST_F(VariablesTest, ShiftJisConversions) {
  // The second argument decides whether the double-byte letter is converted as well as the
  // single-byte ones.
  EXPECT_EQ(SjisToUpper("ab\x82\x81z", false), "AB\x82\x81Z");
  EXPECT_EQ(SjisToUpper("ab\x82\x81z", true), "AB\x82\x60Z");
  EXPECT_EQ(SjisToLower("\x82\x60Q", true), "\x82\x81q");
  EXPECT_EQ(SjisToWide("A1 "), "\x82\x60\x82\x50\x81\x40");
  EXPECT_EQ(SjisToWide("\xb6\xde"), "\x83\x4b"); // ｶﾞ -> ガ
  EXPECT_EQ(SjisToNarrow("\x83\x4b\x82\x60"), "\xb6\xde"
                                              "A");
  EXPECT_EQ(SjisCharCount("a\x82\xa0"
                          "b"),
            3u);
}

TEST_F(VariablesTest, VarInfo) {
  MakeInt(kArr, 0, {4, 2});
  V(kArr).ints[3] = 5;
  V(kArr).ints[6] = 6;
  MakeString(kS, "", {3});
  V(kS).strings = {"b", "a", "c"};
  MakeInt(kA);
  auto info = [&](std::vector<A> more) {
    std::vector<A> args = {Ex(1, Code().Ref(kA))};
    args.insert(args.end(), more.begin(), more.end());
    return In{90, args};
  };
  struct Case {
    std::vector<A> args;
    std::int64_t want;
  };
  // Searching for 5 finds flat index 3. The 6 stored at index 6 is outside the four elements of
  // the first dimension, so that search gives -1.
  const Case cases[] = {
      {{Ex(0, Code().Ref(kArr)), Ex(2, N(1))}, 1},
      {{Ex(0, Code().Ref(kArr)), Ex(4, N(1))}, 2},
      {{Ex(0, Code().Ref(kArr)), Ex(6, N(1))}, 2},
      {{Ex(0, Code().Ref(kArr)), Ex(14, N(1)), Ex(16, N(5))}, 3},
      {{Ex(0, Code().Ref(kArr)), Ex(14, N(1)), Ex(16, N(6))}, -1}, // only the first dimension
      {{Ex(0, Code().Ref(kS)), Ex(14, N(1)), Ex(18, Code().Str("c"))}, 2},
      {{Ex(0, Code().Ref(kS)), Ex(14, N(1)), Ex(18, Code().Str("z"))}, -1},
      {{Ex(0, Code().Ref(kS)), Ex(15, N(1))}, 1},
      {{Ex(0, Code().Ref(kS)), Ex(13, N(1))}, 1},
      {{Ex(0, Code().Ref(kS)), Ex(3, N(1))}, 1},
  };
  for (const Case &c : cases) {
    e.script.files.labels.clear();
    // kA is preset to 1234, so a query that wrote nothing would show up.
    V(kA).ints[0] = 1234;
    Start({info(c.args), Halt()});
    Frame();
    EXPECT_EQ(I(kA), c.want);
  }
  EXPECT_FALSE(Quit());
}

// ---- arguments -------------------------------------------------------------------------------

TEST_F(VariablesTest, RangeClasses) {
  struct Case {
    int range_class;
    std::int64_t v;
    std::int32_t error; // 0 = accepted
  };
  const Case cases[] = {
      {1, 0, 0},         {1, -1, 101010},        {2, 1, 0},           {2, 0, 101010},
      {3, 1, 0},         {3, 2, 101000},         {6, 0, 101000},      {17, 128, 0},
      {17, 127, 101000}, {17, 1025, 101000},     {23, 8192, 0},       {24, -1, 0},
      {24, 16777215, 0}, {24, 16777216, 101020}, {25, -1, 101030},    {25, 16777215, 0},
      {26, 799, 0},      {26, 800, 101000},      {27, -1, 101000},    {28, 3, 0},
      {28, 4, 101210},   {28, -1, 101220},       {12, 4294967296, 0}, // low 32 bits
  };
  for (const Case &c : cases) {
    // The definition gives instruction 20 one integer argument of the class under test. The
    // instruction is evaluated directly against SYSTEM, without running a frame.
    Define(e, 20, "FILE", "0:value:N/" + std::to_string(c.range_class));
    Install(0, {In{20, {Ex(0, N(c.v))}}});
    ScriptTask *t = Task("SYSTEM");
    BindTaskScript(e, t, 0);
    e.script.vm.current_task = t;
    e.script.vm.current_instruction = 0;
    e.core.quit_requested = 0;
    e.errors.last_code = 0;
    const int r = EvaluateArguments(20);
    EXPECT_EQ(r, c.error ? -1 : 0) << c.range_class << " " << c.v;
    EXPECT_EQ(LastError(), c.error) << c.range_class << " " << c.v;
    if (!c.error) {
      EXPECT_EQ(ArgInt(0, -99), c.v);
      // Only one argument is defined, so there is no second.
      EXPECT_EQ(Arg(1), nullptr);
    }
  }
}

TEST_F(VariablesTest, AssignOpFamily) {
  // For operands 7 and 2, divide truncates to 3, dividing by 0 leaves 7, and the unknown operator
  // 9 also leaves 7.
  EXPECT_EQ(ApplyAssignOp(0, 5, 3), 3);
  EXPECT_EQ(ApplyAssignOp(1, 5, 3), 8);
  EXPECT_EQ(ApplyAssignOp(2, 5, 3), 2);
  EXPECT_EQ(ApplyAssignOp(3, 5, 3), 15);
  EXPECT_EQ(ApplyAssignOp(4, 7, 2), 3);
  EXPECT_EQ(ApplyAssignOp(4, 7, 0), 7);
  EXPECT_EQ(ApplyAssignOp(9, 7, 2), 7);
  // Only subtraction is floored: 5 - 9 becomes 0, while 5 + -9 stays -4.
  EXPECT_EQ(ApplyAssignOpFloor(2, 5, 9, 0), 0);
  EXPECT_EQ(ApplyAssignOpFloor(1, 5, -9, 0), -4); // add is not floored
  // Set is not clamped, so it gives 999. Add and multiply stop at 255 and subtract stops at 0,
  // while dividing by zero leaves 300 as it is.
  EXPECT_EQ(ApplyAssignOpClamped(0, 5, 999, 0, 255), 999);
  EXPECT_EQ(ApplyAssignOpClamped(1, 250, 10, 0, 255), 255);
  EXPECT_EQ(ApplyAssignOpClamped(2, 5, 10, 0, 255), 0);
  EXPECT_EQ(ApplyAssignOpClamped(3, 100, 3, 0, 255), 255);
  EXPECT_EQ(ApplyAssignOpClamped(4, 300, 0, 0, 255), 300);
}

} // namespace
} // namespace zn::test

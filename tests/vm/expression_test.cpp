// Expression evaluator: values of every operation in each arithmetic, strings, conversions,
// arrays, and the refusal of malformed programs.
#include "vm_fixture.h"

#include <cmath>
#include <limits>

namespace zn::test {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

class ExpressionTest : public VmTest {};

struct IntCase {
  const char *what;
  std::int64_t l, r;
  char op;
  std::int64_t want;
};

// Integer division truncates toward zero (-7/2 is -3, -7%2 is -1), and dividing by zero gives 0.
// Overflow wraps (kMax * 2 is -2). & and | give 0 or 1 (0|7 is 1), while A, O and ^ act on bits
// (6A3 is 2, 6O3 is 7, 6^3 is 5).
TEST_F(ExpressionTest, IntegerBinaryOperations) {
  const IntCase cases[] = {
      {"7/2", 7, 2, '/', 3},        {"-7/2", -7, 2, '/', -3},      {"-7%2", -7, 2, '%', -1},
      {"x/0", 5, 0, '/', 0},        {"x%0", 5, 0, '%', 0},         {"min/-1", kMin, -1, '/', kMin},
      {"min%-1", kMin, -1, '%', 0}, {"max+1", kMax, 1, '+', kMin}, {"min-1", kMin, 1, '-', kMax},
      {"max*2", kMax, 2, '*', -2},  {"3<4", 3, 4, '<', 1},         {"4>3", 4, 3, '>', 1},
      {"3S3", 3, 3, 'S', 1},        {"2Z3", 2, 3, 'Z', 0},         {"5&0", 5, 0, '&', 0},
      {"0|7", 0, 7, '|', 1},        {"6A3", 6, 3, 'A', 2},         {"6O3", 6, 3, 'O', 7},
      {"6^3", 6, 3, '^', 5},        {"3=3", 3, 3, '=', 1},         {"3!3", 3, 3, '!', 0},
      {"-1<0", -1, 0, '<', 1},
  };
  for (const IntCase &c : cases) {
    EXPECT_EQ(EvalI(Code().Int(c.l).Int(c.r)(c.op)), c.want) << c.what;
  }
  // None of these cases, division by zero included, may request a quit.
  EXPECT_FALSE(Quit());
}

struct FloatCase {
  const char *what;
  double l, r;
  char op;
  double want;
};

// In floating arithmetic x/0 is also 0, % and A return the left operand (7 % 2 is 7, 6 A 3 is 6),
// and & and | involving NaN give 0.
TEST_F(ExpressionTest, FloatingBinaryOperations) {
  const double nan = std::nan("");
  const FloatCase cases[] = {
      {"7/2", 7, 2, '/', 3.5},     {"x/0", 7, 0, '/', 0.0},     {"%", 7, 2, '%', 7.0},
      {"A", 6, 3, 'A', 6.0},       {"1.5<2", 1.5, 2, '<', 1.0}, {"nan&1", nan, 1, '&', 0.0},
      {"nan|0", nan, 0, '|', 0.0}, {"2*2.5", 2, 2.5, '*', 5.0}, {"1=1", 1, 1, '=', 1.0},
  };
  for (const FloatCase &c : cases) {
    EXPECT_EQ(EvalF(Code().Flt(c.l).Flt(c.r)(c.op)), c.want) << c.what;
  }
}

TEST_F(ExpressionTest, LiteralsFollowTheArithmetic) {
  // Floating literals in an integer program truncate toward zero, so 2.9 becomes 2 and -2.9
  // becomes -2. In a floating program, 7/2 is 3.5.
  EXPECT_EQ(EvalI(Code().Flt(2.9)), 2);
  EXPECT_EQ(EvalI(Code().Flt(-2.9)), -2);
  EXPECT_EQ(EvalI(Code().Byte(-5).I32(100000)('+')), 99995);
  EXPECT_EQ(EvalF(Code().Int(7).Int(2)('/')), 3.5);
  EXPECT_EQ(EvalI(Code().Int(5)('R')), -5);
  EXPECT_EQ(EvalI(Code().Int(kMin)('R')), kMin); // wraps instead of trapping
  EXPECT_EQ(EvalF(Code().Flt(1.25)('R')), -1.25);
  // A double out of the 64-bit range converts to the hardware's answer, not to UB.
  EXPECT_EQ(EvalI(Code().Flt(1e300)), kMin);
  EXPECT_EQ(EvalI(Code().Flt(std::nan(""))), kMin);
}

// The second call runs no code, so it returns the 42 that the first call left in the evaluator.
TEST_F(ExpressionTest, EmptyProgramKeepsTheLastResult) {
  EXPECT_EQ(EvalI(Code().Int(42)), 42);
  EXPECT_EQ(EvalI(Code()), 42);
}

TEST_F(ExpressionTest, Strings) {
  // + joins strings, and = and ! compare them, giving 1 or 0.
  EXPECT_EQ(EvalS(Code().Str("abc").Str("def")('+')), "abcdef");
  EXPECT_EQ(EvalI(Code().Str("abc").Str("abc")('=')), 1);
  EXPECT_EQ(EvalI(Code().Str("abc").Str("abd")('!')), 1);
  EXPECT_EQ(EvalI(Code().Str("abc").Str("abd")('=')), 0);
  // Escapes; a double-byte character whose trail byte is a backslash stays whole.
  EXPECT_EQ(EvalS(Code().Str("a\\\\b\\nc\\td\\q")), "a\\b\nc\tdq");
  EXPECT_EQ(EvalS(Code().Str("\x95\\x")), "\x95\\x");
  // The delimiter ends the text even after a backslash.
  std::string raw = "'ab\\'cd'";
  // The operand is passed raw with a quote at each end. The quote after the backslash still ends
  // the text, so only "ab" comes back.
  EXPECT_EQ(EvalS(Code().Op('M', raw.data(), static_cast<std::uint16_t>(raw.size()))), "ab");
  // A number result leaves the caller's buffer as it was.
  EXPECT_EQ(EvalS(Code().Int(5)), "<untouched>");
  EXPECT_FALSE(Quit());
}

// 2048 + 2048 characters is too long, so the result is the left text alone. 2048 + 2047 is kept
// whole at 4095 characters.
TEST_F(ExpressionTest, ConcatenationBeyondTheBufferKeepsTheLeftText) {
  const std::string half(2048, 'x');
  EXPECT_EQ(EvalS(Code().Str(half).Str(half)('+')), half);
  const std::string fits(2047, 'y');
  EXPECT_EQ(EvalS(Code().Str(half).Str(fits)('+')).size(), 4095u);
}

TEST_F(ExpressionTest, MixingStringAndNumberIsAnError) {
  EvalS(Code().Str("abc").Int(1)('+'));
  EXPECT_EQ(LastError(), 160010);
  EXPECT_TRUE(Quit());
}

TEST_F(ExpressionTest, Conversions) {
  // s turns a number into text, and a float in kModeStringFloat gets six decimals. i reads text as
  // a number: truncated in an integer program (12.7 is 12), kept whole in a floating one, and read
  // as hexadecimal after 0x (0x1F is 31).
  EXPECT_EQ(EvalS(Code().Flt(1.5)('s'), kModeStringFloat), "1.500000");
  EXPECT_EQ(EvalS(Code().Int(-12)('s')), "-12");
  EXPECT_EQ(EvalI(Code().Str("12.7")('i')), 12);
  EXPECT_EQ(EvalF(Code().Str("12.75")('i')), 12.75);
  EXPECT_EQ(EvalI(Code().Str("0x1F")('i')), 31);
  EXPECT_EQ(EvalI(Code().Str("-42")('i').Int(2)('*')), -84);
  EXPECT_FALSE(Quit());
  // A bad hexadecimal text aborts quietly; a non-number is 108210.
  EXPECT_EQ(RunExpression(e.script.vm.expr, Code().Str("0xZZ")('i').b.data(), 12, kModeInt), -1);
  EXPECT_FALSE(Quit());
  EvalI(Code().Str("12a")('i'));
  EXPECT_EQ(LastError(), 108210);
}

// 1003 is a 2 by 3 integer array stored by rows, so index (1, 2) is element 1 * 3 + 2 = 5. That
// element holds 99 and is reported in last_elem.
TEST_F(ExpressionTest, VariablesAndArrays) {
  MakeInt(1000, 7);
  MakeFloat(1001, 2.5);
  MakeString(1002, "hey");
  MakeInt(1003, 0, {2, 3});
  V(1003).ints[5] = 99;
  EXPECT_EQ(EvalI(Code().Var(1000).Int(1)('+')), 8);
  EXPECT_EQ(EvalI(Code().Var(1001)), 2);
  EXPECT_EQ(EvalF(Code().Var(1000)), 7.0);
  EXPECT_EQ(EvalS(Code().Var(1002).Str("!")('+')), "hey!");
  EXPECT_EQ(EvalI(Code().Index(1003).Int(1).Int(2).Close()), 99);
  EXPECT_EQ(e.script.vm.expr.last_elem, 5);
  EXPECT_EQ(e.script.vm.expr.last_var, 1003);
  // Indices are integers even in a floating program: 0.5 + 0.7 is 0 + 0, not 1.2.
  V(1003).ints[2] = 77;
  EXPECT_EQ(EvalF(Code().Index(1003).Flt(0.5).Flt(0.7)('+').Flt(2.9).Close()), 77.0);
  EXPECT_EQ(e.script.vm.expr.last_elem, 2);
  EXPECT_FALSE(Quit());
  // Index (2, 0) would be element 6, past the six elements, so error 107010 is raised.
  EvalI(Code().Index(1003).Int(2).Int(0).Close());
  EXPECT_EQ(LastError(), 107010);
}

TEST_F(ExpressionTest, IndexErrors) {
  MakeInt(1003, 0, {4});
  // Each error requests a quit, so the flag is cleared before the next case. A negative index, a
  // string index and a variable beyond the table each have their own code.
  EvalI(Code().Index(1003).Int(-1).Close());
  EXPECT_EQ(LastError(), 107010);
  e.core.quit_requested = 0;
  EvalI(Code().Index(1003).Str("1").Close());
  EXPECT_EQ(LastError(), 160010);
  e.core.quit_requested = 0;
  EvalI(Code().Var(1200)); // beyond the table
  EXPECT_EQ(LastError(), 108010);
}

TEST_F(ExpressionTest, SystemVariablesReadThroughProviders) {
  EXPECT_EQ(EvalI(Code().Var(49)), 999);
  EXPECT_EQ(EvalI(Code().Var(98)), 554);
  EXPECT_NEAR(EvalF(Code().Var(10)), 3.141592653589793, 1e-15);
  EXPECT_EQ(EvalS(Code().Var(120)), ""); // the task tree's base name
  EXPECT_EQ(EvalS(Code().Var(117)), std::string(""));
}

TEST_F(ExpressionTest, MalformedProgramsAreRefused) {
  struct Case {
    const char *what;
    std::vector<std::uint8_t> code;
  };
  std::vector<std::uint8_t> deep;
  // 1025 pushed literals exceed the 1024-entry stack, and 129 nested index openings on array 1000
  // exceed 128 brackets.
  for (int i = 0; i < 1025; ++i) {
    auto b = Code().Byte(1).b;
    deep.insert(deep.end(), b.begin(), b.end());
  }
  std::vector<std::uint8_t> brackets;
  MakeInt(1000, 0, {4});
  for (int i = 0; i < 129; ++i) {
    auto b = Code().Index(1000).b;
    brackets.insert(brackets.end(), b.begin(), b.end());
  }
  const Case cases[] = {
      {"operand past the end", {'L', 8, 0, 1, 2}},
      {"header cut", {'B', 1}},
      {"short operand", Code().Op('I', "\x01\x02", 2).b},
      {"binary op on one entry", Code().Int(1)('+').b},
      {"close without open", Code().Close().b},
      {"unknown opcode", Code()('?').b},
      {"stack deeper than 1024", deep},
      {"brackets deeper than 128", brackets},
  };
  // Every malformed program returns -1, sets error 900030 and requests a quit. Both are cleared
  // between cases.
  for (const Case &c : cases) {
    e.core.quit_requested = 0;
    e.errors.last_code = 0;
    EXPECT_EQ(RunExpression(e.script.vm.expr, c.code.data(),
                            static_cast<std::uint32_t>(c.code.size()), kModeInt),
              -1)
        << c.what;
    EXPECT_EQ(LastError(), 900030) << c.what;
    EXPECT_TRUE(Quit()) << c.what;
  }
}

TEST_F(ExpressionTest, DeclarationModeCollectsSizes) {
  ExprState &s = e.script.vm.expr;
  // In declaration mode an indexed variable reads no element. Its indices (3 and 4) are collected
  // as sizes, the variable goes to last_var, and the run returns 0. The mode is switched off again
  // before the checks.
  s.declaration_mode = 1;
  auto c = Code().Index(1005).Int(3).Int(4).Close();
  EXPECT_EQ(RunExpression(s, c.b.data(), static_cast<std::uint32_t>(c.b.size()), kModeInt), 0);
  s.declaration_mode = 0;
  EXPECT_EQ(s.last_var, 1005);
  ASSERT_EQ(s.index_count, 2);
  EXPECT_EQ(s.index_list[0], 3);
  EXPECT_EQ(s.index_list[1], 4);
}

TEST_F(ExpressionTest, NameModeStopsAtVariables) {
  std::string text;
  auto constant = Code().Str("LA").Str("BEL")('+');
  // A name built only from constant strings is evaluated to its text.
  EXPECT_TRUE(
      EvalConstantName(e, constant.b.data(), static_cast<std::uint32_t>(constant.b.size()), &text));
  EXPECT_EQ(text, "LABEL");
  MakeString(1000, "x");
  auto computed = Code().Str("L").Var(1000)('+');
  // Once a variable takes part, the name is not constant: the call returns false without
  // requesting a quit.
  EXPECT_FALSE(
      EvalConstantName(e, computed.b.data(), static_cast<std::uint32_t>(computed.b.size()), &text));
  EXPECT_FALSE(Quit());
  // Back in normal mode the same program reads the variable.
  EXPECT_EQ(EvalS(computed), "Lx");
}

} // namespace
} // namespace zn::test

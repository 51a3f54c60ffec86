// MATH and PROJECT through their handlers: every operation in each expression type against the
// C library, the random mapping and generator, CRC-32 and the placement formula against a
// reference written out step by step.
#include "system/math_commands.h"
#include "vm/vm_fixture.h"

#include <cmath>
#include <limits>
#include <random>

namespace zn::test {
namespace {

// kCodeMath and kCodeProject are the instruction codes given to the two commands. The k-constants
// below are variable numbers: a float, an int and a string target, then the PROJECT int and float
// arrays.
constexpr int kCodeMath = 51, kCodeProject = 52;
constexpr int kR = 1000, kRi = 1001, kRs = 1002, kInts = 1003, kFloats = 1004;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

class MathTest : public VmTest {
protected:
  // MATH gets numbered, named operand slots: the target in 0, operands in 1 and 2, text in 3, and
  // one slot per operation from 4 to 21, whose presence selects that operation.
  void SetUp() override {
    VmTest::SetUp();
    Define(e, kCodeMath, "MATH",
           "0:result:N 1:a:C 2:b:C 3:text:S 4:sin:N 5:asin:N 6:sinh:N 7:cos:N 8:acos:N "
           "9:cosh:N 10:tan:N 11:atan:N 12:atan2:N 13:tanh:N 14:sqrt:N 15:abs:N 16:exp:N "
           "17:log:N 18:log10:N 19:pow:N 20:random:N 21:crc32:N");
    Define(e, kCodeProject, "PROJECT", "0:ints:N 1:floats:N");
    MakeFloat(kR);
    MakeInt(kRi);
    MakeString(kRs);
  }
  // Runs one instruction of `code` through its handler.
  Step Run(int code, std::vector<A> args) {
    // The instruction goes to position 0, is bound to the SYSTEM task and made current, so the
    // handler finds its operands through current_task and current_instruction.
    Install(0, {In{static_cast<std::uint8_t>(code), std::move(args)}});
    ScriptTask *t = Task("SYSTEM");
    BindTaskScript(e, t, 0);
    e.script.vm.current_task = t;
    e.script.vm.current_instruction = 0;
    return code == kCodeMath ? CmdMath() : CmdProject();
  }
  // The caller's operands come first, then the target reference in slot 0 and the chosen
  // operation's slot holding 1.
  Step Math(int target, int selector, std::vector<A> operands) {
    operands.push_back(Ex(0, Code().Ref(target)));
    operands.push_back(Ex(static_cast<std::uint8_t>(selector), N(1)));
    return Run(kCodeMath, std::move(operands));
  }
};

// 7/4 is 1 in integer arithmetic and 1.75 in floating; 1/2 is 0 and 0.5 (inside the arc
// functions' domain).
Code Quotient(std::int64_t a, std::int64_t b) {
  // The expression pushes both integers and divides, so its type decides the value: integer types
  // give 7 / 4 = 1 and floating ones 1.75.
  return Code().Int(a).Int(b)('/');
}

TEST_F(MathTest, UnaryOperationsFollowTheOperandsExpressionType) {
  struct Case {
    int id;
    double (*fn)(double);
    std::int64_t a, b;
    bool always_floating; // sine and cosine ignore the expression type
  };
  const Case cases[] = {
      {4, [](double x) { return std::sin(x); }, 7, 4, true},
      {7, [](double x) { return std::cos(x); }, 7, 4, true},
      {10, [](double x) { return std::tan(x); }, 7, 4, false},
      {5, [](double x) { return std::asin(x); }, 1, 2, false},
      {8, [](double x) { return std::acos(x); }, 1, 2, false},
      {6, [](double x) { return std::sinh(x); }, 7, 4, false},
      {9, [](double x) { return std::cosh(x); }, 7, 4, false},
      {13, [](double x) { return std::tanh(x); }, 7, 4, false},
      {11, [](double x) { return std::atan(x); }, 7, 4, false},
      {14, [](double x) { return std::sqrt(x); }, 7, 4, false},
      {16, [](double x) { return std::exp(x); }, 7, 4, false},
      {17, [](double x) { return std::log(x); }, 7, 4, false},
      {18, [](double x) { return std::log10(x); }, 7, 4, false},
  };
  for (const Case &c : cases) {
    // C++ integer division truncates: 7 / 4 is 1 and 1 / 2 is 0.
    const double as_int = static_cast<double>(c.a / c.b);
    const double as_float = static_cast<double>(c.a) / static_cast<double>(c.b);
    for (std::uint8_t et = 1; et <= 4; ++et) {
      const bool floating = c.always_floating || et == 2 || et == 4;
      // Types 1 to 4 are all tried. For tan of 7/4, types 1 and 3 must give tan(1) and types 2 and
      // 4 tan(1.75), while sine and cosine take 1.75 under all four.
      ASSERT_EQ(Math(kR, c.id, {Ex(1, Quotient(c.a, c.b), et)}), Step::kNext);
      // The comparison is exact, so the handler must call the same library function on the same
      // double.
      EXPECT_EQ(F(kR), c.fn(floating ? as_float : as_int)) << "op " << c.id << " type " << +et;
    }
  }
}

TEST_F(MathTest, TwoOperandOperationsEvaluateEachByItsOwnType) {
  struct Case {
    std::uint8_t et1, et2;
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{1, 2}, Case{2, 1}}) {
    // With types (1, 2), atan2 and pow get y = 1 from the integer 7/4 and x = 2.5 from the
    // floating 5/2.
    const double y = c.et1 == 2 ? 1.75 : 1.0;
    const double x = c.et2 == 2 ? 2.5 : 2.0;
    ASSERT_EQ(Math(kR, 12, {Ex(1, Quotient(7, 4), c.et1), Ex(2, Quotient(5, 2), c.et2)}),
              Step::kNext);
    EXPECT_EQ(F(kR), std::atan2(y, x)) << +c.et1 << +c.et2;
    ASSERT_EQ(Math(kR, 19, {Ex(1, Quotient(7, 4), c.et1), Ex(2, Quotient(5, 2), c.et2)}),
              Step::kNext);
    EXPECT_EQ(F(kR), std::pow(y, x)) << +c.et1 << +c.et2;
  }
}

// Integer types take the integer absolute value: -7/4 is -1, giving 1, and the int64 minimum comes
// back as itself. Floating types take fabs: 1.75, and +0.0 from -0.0. An integer result stored in
// a float target reads back as 3.0.
TEST_F(MathTest, AbsoluteValueIsIntegerInIntegerTypesAndFabsInFloatingOnes) {
  struct Case {
    Code operand;
    std::uint8_t et;
    int target;
    double want; // read back from the target (integer targets hold whole numbers)
    std::int64_t want_int;
  };
  const Case cases[] = {
      {Quotient(-7, 4), 1, kRi, 0, 1},     {Quotient(-7, 4), 3, kRi, 0, 1},
      {Quotient(-7, 4), 2, kR, 1.75, 0},   {Quotient(-7, 4), 4, kR, 1.75, 0},
      {Code().Int(kMin), 1, kRi, 0, kMin}, {Code().Int(kMax), 1, kRi, 0, kMax},
      {Code().Flt(-0.0), 2, kR, 0.0, 0},   {Code().Int(-3), 1, kR, 3.0, 0},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(Math(c.target, 15, {Ex(1, c.operand, c.et)}), Step::kNext);
    if (c.target == kRi) {
      EXPECT_EQ(I(kRi), c.want_int) << +c.et;
    } else {
      EXPECT_EQ(F(kR), c.want) << +c.et;
      // signbit tells +0.0 from -0.0, which EXPECT_EQ treats as equal.
      EXPECT_FALSE(std::signbit(F(kR)));
    }
  }
}

TEST_F(MathTest, SelectorsAndTargets) {
  // Sine comes before cosine in the order the selectors are checked.
  ASSERT_EQ(
      Run(kCodeMath, {Ex(0, Code().Ref(kR)), Ex(1, Code().Flt(0.5), 2), Ex(7, N(1)), Ex(4, N(1))}),
      Step::kNext);
  // Slots 7 (cosine) and 4 (sine) both hold 1, and the result is sine.
  EXPECT_EQ(F(kR), std::sin(0.5));
  // A floating result in an integer variable is truncated.
  ASSERT_EQ(Math(kRi, 14, {Ex(1, N(2), 1)}), Step::kNext);
  // sqrt(2) is 1.414..., which the integer target keeps as 1.
  EXPECT_EQ(I(kRi), 1);
  // Out-of-domain arguments give the library's value, no report.
  ASSERT_EQ(Math(kR, 14, {Ex(1, Code().Flt(-1.0), 2)}), Step::kNext);
  EXPECT_TRUE(std::isnan(F(kR)));
  EXPECT_EQ(LastError(), 0);
  // No selector: nothing stored.
  WriteFloat(e, kR, 0, 42.0);
  // Only the target and one operand are given, so no operation slot is present.
  ASSERT_EQ(Run(kCodeMath, {Ex(0, Code().Ref(kR)), Ex(1, N(3))}), Step::kNext);
  EXPECT_EQ(F(kR), 42.0);
  // A string target is refused.
  EXPECT_EQ(Math(kRs, 14, {Ex(1, N(4), 1)}), Step::kError);
  EXPECT_EQ(LastError(), 101140);
}

TEST(RandomInRange, MapsOneDrawOntoTheRange) {
  struct Case {
    std::int64_t a, b;
    std::uint32_t r;
    std::int64_t want;
  };
  // The draw maps as low + r mod n, with n = high - low + 1 and the bounds put in order. For
  // 3..10, n is 8, so r = 7 gives 10 and r = 8 wraps to 3; for -5..5, n is 11 and 21 gives -5 + 10
  // = 5. Over the full int64 range n wraps to 0 and r is added unreduced.
  const Case cases[] = {
      {3, 10, 0, 3},
      {3, 10, 7, 10},
      {3, 10, 8, 3},
      {10, 3, 7, 10}, // bounds in either order
      {5, 5, 0xFFFFFFFFu, 5},
      {-5, 5, 21, -5 + 21 % 11},
      {0, 0xFFFFFFFFll, 0xFFFFFFFFu, 0xFFFFFFFFll},              // exactly 2^32 values
      {100, 100 + (1ll << 40), 0xFFFFFFFFu, 100 + 0xFFFFFFFFll}, // wider: the first 2^32
      {kMin, kMax, 0, kMin},                                     // the full range: n wraps to 0
      {kMin, kMax, 0xFFFFFFFFu, kMin + 0xFFFFFFFFll},
      {kMax, kMin, 7, kMin + 7},
      {kMax - 1, kMax, 3, kMax},
  };
  for (const Case &c : cases)
    EXPECT_EQ(RandomInRange(c.a, c.b, c.r), c.want) << c.a << " " << c.b << " " << c.r;
}

TEST_F(MathTest, RandomDrawsFromTheEnginesGenerator) {
  // 5489 is std::mt19937's default seed, and the reference below assumes the engine's generator
  // produces the same sequence from it.
  e.system.random.seed(5489);
  // Over exactly 2^32 values the draw itself comes back: the first output of seed 5489.
  ASSERT_EQ(Math(kRi, 20, {Ex(1, N(0)), Ex(2, N(0xFFFFFFFFll))}), Step::kNext);
  // With n exactly 2^32, r mod n is r, so the raw first draw comes back.
  EXPECT_EQ(I(kRi), 3499211612ll);
  std::mt19937 reference(5489);
  // The reference skips the draw already taken, to stay in step. Bounds 10 and 3 give n = 8, so
  // each result is 3 + draw % 8.
  reference();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(Math(kRi, 20, {Ex(1, N(10)), Ex(2, N(3))}), Step::kNext);
    EXPECT_EQ(I(kRi), 3 + static_cast<std::int64_t>(reference() % 8));
  }
}

// "123456789" gives 0xCBF43926, the standard CRC-32 check value, and empty text gives 0.
TEST_F(MathTest, Crc32OfText) {
  const struct {
    const char *text;
    std::int64_t want;
  } cases[] = {
      {"", 0},
      {"123456789", 0xCBF43926ll},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339ll},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(Math(kRi, 21, {Ex(3, Code().Str(c.text))}), Step::kNext);
    EXPECT_EQ(I(kRi), c.want) << c.text;
  }
}

// The placement formula written out as straight-line code, for comparison.
Placement Reference(const std::int64_t (&in)[8], const double (&f)[35]) {
  Placement r;
  // The direct form ignores depth: with f[13] = 100, f[18] = 50 and f[16] = 200, x is 100 - 50 x
  // 200 / 100 = 0 and zoom_x stays 200.
  if (in[7] != 0) {
    r.x = f[13] - f[18] * f[16] / 100;
    r.y = f[14] - f[19] * f[17] / 100;
    r.zoom_x = f[16];
    r.zoom_y = f[17];
    return r;
  }
  const double p = f[20] / 100, q = f[21] / 100, d = f[5] + f[30];
  // Both scales are 2 raised to a depth difference over 100, so a difference of 100 doubles and
  // -100 halves; d adds f[5] and f[30] to both.
  const double s1 = std::pow(2.0, (f[27] - f[8] + d) / 100);
  const bool moved = in[1] != in[2];
  // The extended case needs moved as well as in[4]; it uses f[24] in place of f[15] for s2 and
  // adds the f[22], f[23], f[25] and f[26] terms.
  const bool extended = moved && in[4] != 0;
  const double s2 = std::pow(2.0, (f[27] - (extended ? f[24] : f[15]) + d) / 100);
  double x = static_cast<double>(in[5]) / 2 + f[11] * p + (f[6] - f[9] - p * (f[3] + f[28])) * s1;
  double y = static_cast<double>(in[6]) / 2 + f[12] * q + (f[7] - f[10] - q * (f[4] + f[29])) * s1;
  if (moved) {
    x = x + f[9] * s1;
    y = y + f[10] * s1;
  }
  if (moved && !extended) {
    x = x + (f[13] * p - f[18]) * s2;
    y = y + (f[14] * q - f[19]) * s2;
  }
  if (extended) {
    x = x + ((f[13] + f[22]) * p - f[18] - f[25]) * s2;
    y = y + ((f[14] + f[23]) * q - f[19] - f[26]) * s2;
  }
  r.x = x + f[18] * (100 - f[16]) * s2 / 100;
  r.y = y + f[19] * (100 - f[17]) * s2 / 100;
  r.zoom_x = f[16] * s2;
  r.zoom_y = f[17] * s2;
  return r;
}

// PROJECT writes its results to float elements 31 to 34 (x, y, zoom_x, zoom_y), which the checks
// below read back.
TEST_F(MathTest, ProjectCases) {
  MakeInt(kInts, 0, {8});
  MakeFloat(kFloats, 0, {35});
  auto run = [&] {
    return Run(kCodeProject, {Ex(0, Code().Ref(kInts)), Ex(1, Code().Ref(kFloats))});
  };
  // The direct formula.
  V(kInts).ints[7] = 1;
  V(kFloats).floats[13] = 100;
  V(kFloats).floats[18] = 50;
  V(kFloats).floats[16] = 200;
  ASSERT_EQ(run(), Step::kNext);
  EXPECT_EQ(F(kFloats, 31), 0.0);
  EXPECT_EQ(F(kFloats, 33), 200.0);
  // A depth difference of 100 doubles the zoom pair.
  V(kInts).ints[7] = 0;
  // Here d = 15 + 5 = 20 and s2 = 2^((150 - 70 + 20) / 100) = 2, so zooms 30 and 40 become 60 and
  // 80.
  V(kFloats).floats[16] = 30;
  V(kFloats).floats[17] = 40;
  V(kFloats).floats[27] = 150;
  V(kFloats).floats[15] = 70;
  V(kFloats).floats[5] = 15;
  V(kFloats).floats[30] = 5;
  ASSERT_EQ(run(), Step::kNext);
  EXPECT_EQ(F(kFloats, 33), 60.0);
  EXPECT_EQ(F(kFloats, 34), 80.0);
  // A floating array of 33 elements gets X and Y only; the elements it lacks read as 0.
  MakeFloat(kFloats, 1.0, {33});
  // The array was rebuilt with 33 elements of 1.0. The reference gets zeros for the missing 33 and
  // 34, and the size check shows the handler does not grow the array to store the zooms.
  V(kFloats).floats[16] = 100;
  V(kFloats).floats[17] = 100;
  const std::int64_t ints[8] = {};
  double floats[35] = {};
  for (int k = 0; k < 33; ++k)
    floats[k] = F(kFloats, k);
  ASSERT_EQ(run(), Step::kNext);
  const Placement want = Reference(ints, floats);
  EXPECT_EQ(F(kFloats, 31), want.x);
  EXPECT_EQ(F(kFloats, 32), want.y);
  EXPECT_EQ(V(kFloats).floats.size(), 33u);
  // Without the floating array nothing happens.
  MakeFloat(kFloats, 7.0, {35});
  // The float array was refilled with 7.0, so any write to element 31 would show.
  ASSERT_EQ(Run(kCodeProject, {Ex(0, Code().Ref(kInts))}), Step::kNext);
  EXPECT_EQ(F(kFloats, 31), 7.0);
  // A string array as the floating array: each of the four results is refused.
  MakeString(kFloats, "", {35});
  // Strings cannot hold the numeric results, so the step fails.
  EXPECT_EQ(run(), Step::kError);
  EXPECT_EQ(LastError(), 101140);
}

// Each of 500 rounds uses random floats and ints of 0..2, so in[1] == in[2] and in[4] vary; 640 is
// added to elements 5 and 6, and every fifth round takes the direct form. The results must match
// the reference bit for bit.
TEST_F(MathTest, ProjectMatchesTheReferenceOnRandomInputs) {
  MakeInt(kInts, 0, {8});
  MakeFloat(kFloats, 0, {35});
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> value(-500.0, 500.0);
  for (int round = 0; round < 500; ++round) {
    std::int64_t ints[8];
    double floats[35];
    for (int k = 0; k < 8; ++k)
      ints[k] = static_cast<std::int64_t>(rng() % 3) + (k == 5 || k == 6 ? 640 : 0);
    ints[7] = round % 5 == 0 ? 1 : 0;
    for (int k = 0; k < 35; ++k)
      floats[k] = value(rng);
    for (int k = 0; k < 8; ++k)
      V(kInts).ints[static_cast<std::size_t>(k)] = ints[k];
    for (int k = 0; k < 35; ++k)
      V(kFloats).floats[static_cast<std::size_t>(k)] = floats[k];
    ASSERT_EQ(Run(kCodeProject, {Ex(0, Code().Ref(kInts)), Ex(1, Code().Ref(kFloats))}),
              Step::kNext);
    const Placement want = Reference(ints, floats);
    ASSERT_EQ(F(kFloats, 31), want.x) << round;
    ASSERT_EQ(F(kFloats, 32), want.y) << round;
    ASSERT_EQ(F(kFloats, 33), want.zoom_x) << round;
    ASSERT_EQ(F(kFloats, 34), want.zoom_y) << round;
  }
}

} // namespace
} // namespace zn::test

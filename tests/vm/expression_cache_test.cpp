// Decoded argument programs: every program gives the same value, evaluator state and errors
// through the cache as through the general evaluator, also after a variable was re-created or
// the body replaced.
#include "script/expression_cache.h"
#include "script/variable_commands.h"
#include "vm_fixture.h"

#include <cstring>
#include <functional>
#include <limits>

namespace zn::test {
namespace {

// kNone is never created, so reading it exercises a variable without a type. The cases use 1200 as
// a number beyond the variable table.
constexpr int kX = 1000, kF = 1001, kS = 1002, kArr = 1003, kNone = 1004;

// Drops the final byte, so the last operand of an otherwise valid program runs past the end.
Code CutLastByte(Code c) {
  c.b.pop_back();
  return c;
}

// What an evaluation leaves behind that a later reader may see.
struct Outcome {
  // value holds the integer result, or the result's bits for a floating run. The other fields copy
  // evaluator slots, the error code and the quit flag, and the defaulted == compares all of them.
  std::int64_t value, int0;
  std::uint64_t float0; // bits, so that NaN compares
  std::uint16_t top, slot0, next_slot;
  std::int32_t last_var;
  std::int64_t last_elem;
  std::uint8_t ref, opcode, mode, depth;
  std::int32_t error;
  bool quit;
  bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &o, const Outcome &r) {
  return o << "value " << r.value << " int0 " << r.int0 << " float0 " << r.float0 << " top "
           << r.top << " slot0 " << r.slot0 << " var " << r.last_var << "/" << r.last_elem
           << " ref " << int(r.ref) << " op " << int(r.opcode) << " mode " << int(r.mode)
           << " error " << r.error << " quit " << r.quit;
}

// Each test installs one body, then evaluates its arguments either through the cache or through
// the general evaluator tables, starting from the same seeded state.
class ExpressionCacheTest : public VmTest {
protected:
  // Installs `programs` as the arguments of one body bound to the task "SYSTEM".
  void Load(const std::vector<Code> &programs, std::uint8_t eval_type) {
    // Argument i carries program i, so Run and State can address it as descriptor i and cache
    // entry i.
    std::vector<A> args;
    for (std::size_t i = 0; i < programs.size(); ++i)
      args.push_back(Ex(static_cast<std::uint8_t>(i), programs[i], eval_type));
    // Labels are cleared before every Start because Load may run several times in one test.
    e.script.files.labels.clear();
    Start({In{44, args}, Halt()});
  }
  const ScriptImage &Image() { return *e.script.files.script_table[0]; }
  // Run and State fetch the cache through ExprCacheFor on every call instead of keeping a pointer.
  BodyExprCache *Cache() { return ExprCacheFor(e.script.vm, Image()); }

  // Evaluates argument `index` as an integer, or with `floating` as CmdAssign does for a
  // floating variable (the value's bits then stand in `value`).
  Outcome Run(std::size_t index, bool cached, bool floating = false) {
    // Seeds the slots an evaluation may leave untouched with marker values (4242, 7, 555, 5.5) and
    // clears the error and quit flags. Both paths then start alike, and a slot written by one path
    // but skipped by the other shows up as a difference.
    ExprState &s = e.script.vm.expr;
    s.last_var = 4242;
    s.last_elem = 7;
    s.opcode = 0;
    s.ints[0] = 555;
    s.floats[0] = 5.5;
    e.errors.last_code = 0;
    e.core.quit_requested = 0;
    const ScriptImage &img = Image();
    const ArgumentDescriptor &d = img.descriptors[index];
    const CodeSpan c = ArgumentCode(img, d);
    std::int64_t v;
    if (floating) {
      // The cached and general calls receive the same state, code span and evaluation type, so
      // only the route differs.
      const double f = cached ? CachedEvalDouble(s, Cache(), index, d.EvalType(), c.data, c.length)
                              : kDoubleEvaluators[d.EvalType()](s, c.data, c.length);
      std::memcpy(&v, &f, sizeof v);
    } else {
      v = cached ? CachedEvalInt(s, Cache(), index, d.EvalType(), c.data, c.length)
                 : kIntEvaluators[d.EvalType()](s, c.data, c.length);
    }
    std::uint64_t f0;
    std::memcpy(&f0, &s.floats[0], sizeof f0);
    return {v,
            s.ints[0],
            f0,
            s.top,
            s.slots[0],
            s.next_slot,
            s.last_var,
            s.last_elem,
            s.ref_flag,
            s.opcode,
            s.mode,
            s.depth,
            e.errors.last_code,
            e.core.quit_requested != 0};
  }
  // Runs argument `index` both ways (the cached one twice: decoding, then decoded).
  void Compare(std::size_t index, const std::string &what) {
    // Checks each argument in integer and in floating form. Run reseeds the state every time, so
    // the general run and both cached runs start equal.
    for (bool floating : {false, true}) {
      const Outcome general = Run(index, false, floating);
      EXPECT_EQ(Run(index, true, floating), general) << what << " floating " << floating;
      EXPECT_EQ(Run(index, true, floating), general) << what << " floating " << floating;
    }
  }
  std::uint8_t State(std::size_t index) { return Cache()->args.at(index).state; }
};

TEST_F(ExpressionCacheTest, EveryProgramAgreesWithTheGeneralEvaluator) {
  // kArr is an integer array created with dimension list {4}, and its element 2 is set to 9 for
  // the array cases.
  MakeInt(kX, 41);
  MakeFloat(kF, -2.75);
  MakeString(kS, "12");
  MakeInt(kArr, 3, {4});
  V(kArr).ints[2] = 9;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char *what;
    Code code;
    bool decoded; // decoded for the loop (which still hands over when a variable surprises it)
  };
  // The cases run from plain arithmetic, wraparound (kMin / -1, % 0) and lookups to malformed
  // programs. Cases marked false must not end up decoded.
  const std::vector<Case> cases = {
      {"x + 3", Code().Var(kX).Int(3)('+'), true},
      {"literals", Code().Byte(-5).I32(70000)('*').Flt(-3.9)('-').Op('W', "\x01\x80", 2)('+'),
       true},
      {"float literal out of range", Code().Flt(1e300), true},
      {"every operator",
       Code()
           .Var(kX)
           .Int(6)('/')
           .Int(4)('%')
           .Int(3)('=')
           .Int(1)('!')
           .Int(2)('<')
           .Int(0)('>')
           .Int(1)('S')
           .Int(0)('Z')
           .Int(5)('&')
           .Int(0)('|')
           .Int(12)('A')
           .Int(3)('O')
           .Int(5)('^'),
       true},
      {"min / -1 and % 0", Code().Int(kMin).Int(-1)('/').Int(0)('%').Int(kMin)('R')('-'), true},
      {"literal steps on a result",
       Code().Var(kX).Var(kF)('+').Int(2)('*').Int(-7)('-').Flt(2.5)('*').Int(3)('/').Int(5)('^'),
       true},
      {"literal after a separator", Code().Var(kX).Int(4)(',')('+'), true},
      {"negated literal", Code().Var(kX).Int(5)('R')('-'), true},
      {"literals combined first", Code().Var(kF).Int(1).Int(2)('+')('*'), true},
      {"floating variable", Code().Var(kF).Var(kX)(','), true},
      {"reference", Code().Ref(kX).Int(1)('+'), true},
      {"several results", Code().Int(1).Int(2).Var(kX), true},
      {"longer operand", Code().Op('B', "\x07\x01\x02", 3), true},
      {"string variable", Code().Var(kS).Int(1)('+'), true},
      {"string variable alone", Code().Var(kS), true},
      {"string to number", Code().Var(kS)('i').Int(1)('+'), false},
      {"array element", Code().Index(kArr).Int(2).Close().Int(1)('+'), false},
      {"index out of range", Code().Index(kArr).Int(9).Close(), false},
      {"variable without type", Code().Var(kNone), true},
      {"beyond the table", Code().Var(1200).Int(1)('+'), true},
      {"reference beyond the table", Code().Ref(1200), true},
      {"system variable", Code().Var(49).Int(1)('+'), false},
      {"empty program", Code(), false},
      {"separator only", Code()(','), false},
      {"short operand", Code().Op('L', "\x01\x02", 2), false},
      {"operand past the end", CutLastByte(Code().Int(1).Int(2)('+')), false},
      {"missing operand", Code().Int(1)('+'), false},
      {"negate on empty", Code()('R'), false},
      {"undefined opcode", Code().Int(1)('Q'), false},
      {"bracket without variable", Code().Int(1)(')'), false},
  };
  std::vector<Code> programs;
  for (const Case &c : cases)
    programs.push_back(c.code);
  // Every program is reloaded under each evaluation type, so each type's evaluator sees the same
  // programs.
  for (std::uint8_t et : {1, 2, 3, 4, 9}) {
    Load(programs, et);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      Compare(i, std::string(cases[i].what) + " type " + std::to_string(et));
      // The cache state is checked only for types 1 and 3: state 1 where the case is marked
      // decoded, 2 otherwise.
      if (et == 1 || et == 3) {
        EXPECT_EQ(State(i), cases[i].decoded ? 1 : 2) << cases[i].what;
      }
    }
  }
}

// Runs the assignment at instruction 0 by its plan or (`general`) by the general path, from the
// same variables, and returns the target's text and what the evaluator leaves for readers.
struct AssignOutcome {
  // target records the type, a colon and the value, so a change of type shows up as well as a
  // change of value.
  std::string target;
  std::int32_t last_var;
  std::int64_t last_elem, int0;
  std::uint64_t float0;
  std::int32_t error;
  bool quit;
  bool operator==(const AssignOutcome &) const = default;
};
std::ostream &operator<<(std::ostream &o, const AssignOutcome &r) {
  return o << r.target << " var " << r.last_var << "/" << r.last_elem << " int0 " << r.int0
           << " float0 " << r.float0 << " error " << r.error << " quit " << r.quit;
}

// Each case pairs a target argument and a value argument. Every case runs under four shapes of the
// target variable and in all three modes.
TEST_F(ExpressionCacheTest, AssignmentPlansMatchTheGeneralPath) {
  struct Case {
    const char *what;
    Code target, value;
    // et is the value argument's evaluation type. op belongs to the target argument, with 0 as
    // plain assignment and 1 as add.
    std::uint8_t et, op;
  };
  const Code x = Code().Ref(kX);
  const std::vector<Case> cases = {
      {"constant", x, N(9), 1, 0},
      {"variable", x, Code().Var(kF), 1, 0},
      {"variable + constant", x, Code().Var(kX).Int(3)('+'), 1, 0},
      {"variable / constant", x, Code().Var(kX).Int(-1)('/'), 3, 0},
      {"program", x, Code().Var(kX).Int(2)('*').Var(kF)('-'), 1, 0},
      {"floating program", x, Code().Var(kX).Flt(0.75)('*'), 2, 0},
      {"floating literal", x, Code().Flt(-2.5), 4, 0},
      {"floating steps", x, Code().Var(kF).Flt(1.5)('*').Flt(0.5)('+').Int(3)('/').Int(2)('%'), 2,
       0},
      {"floating steps from a literal", x, Code().Int(7).Flt(0.5)('*').Int(1)('-'), 4, 0},
      {"floating steps from a text", x, Code().Var(kS).Flt(0.5)('*'), 2, 0},
      {"floating steps, operator", x, Code().Var(kF).Flt(0.5)('+'), 2, 3},
      {"add", x, N(5), 1, 1},
      {"divide by zero", x, N(0), 1, 4},
      {"remainder", x, N(4), 1, 5},
      {"xor", x, N(6), 1, 8},
      {"operator 9", x, N(6), 1, 9},
      {"string value", x, Code().Str("a"), 1, 0},
      {"string source", x, Code().Var(kS), 1, 0},
      {"missing source", x, Code().Var(1200), 1, 0},
      {"element target", Code().Index(kArr).Int(1).Close(), N(4), 1, 0},
      {"system target", Code().Ref(98), N(4), 1, 0},
      {"target read, not referenced", Code().Var(kX), N(4), 1, 0},
      {"missing target", Code().Ref(1200), N(4), 1, 0},
      {"floating target evaluation", x, N(4), 1, 0},
  };
  // The target shapes are integer 41, floating 2.5, string "ab", and a variable reset to its
  // default.
  const std::vector<std::function<void()>> kinds = {
      [&] { MakeInt(kX, 41); },
      [&] { MakeFloat(kX, 2.5); },
      [&] { MakeString(kX, "ab"); },
      [&] { V(kX) = Variable{}; },
  };
  // mode 0: the general path; 1: a fresh plan; 2: the plan made before.
  auto outcome = [&](int mode) {
    ExprState &s = e.script.vm.expr;
    s.last_var = 4242;
    s.last_elem = 7;
    s.ints[0] = 555;
    s.floats[0] = 5.5;
    e.errors.last_code = 0;
    e.core.quit_requested = 0;
    BodyExprCache *c = Cache();
    // Modes 0 and 1 start from one empty plan per instruction. Mode 2 keeps the plan that mode 1
    // built, so the reused plan is checked as well.
    if (mode != 2) c->plans.assign(Image().instructions.size(), AssignPlan{});
    // State 2 on plan 0 makes CmdAssign take the general path.
    if (mode == 0) c->plans[0].state = 2;
    // CmdAssign acts on the current task's current instruction, so both point at SYSTEM's
    // instruction 0, the assignment.
    e.script.vm.current_task = Task("SYSTEM");
    e.script.vm.current_instruction = 0;
    CmdAssign();
    const Variable &v = V(kX);
    // Types 1, 2 and 3 append the integer, floating or string value. Any other type leaves only
    // the number and the colon.
    std::string text = std::to_string(v.type) + ":";
    if (v.type == 1) text += std::to_string(v.ints.at(0));
    if (v.type == 2) text += std::to_string(v.floats.at(0));
    if (v.type == 3) text += v.strings.at(0);
    std::uint64_t f0;
    std::memcpy(&f0, &s.floats[0], sizeof f0);
    return AssignOutcome{text,
                         s.last_var,
                         s.last_elem,
                         s.ints[0],
                         f0,
                         e.errors.last_code,
                         e.core.quit_requested != 0};
  };
  for (const Case &c : cases) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      const std::string what = std::string(c.what) + ", target kind " + std::to_string(k);
      // The sources are rebuilt for every case and kind because element targets write into kArr.
      MakeFloat(kF, -3.25);
      MakeString(kS, "12");
      MakeInt(kArr, 0, {3});
      e.script.files.labels.clear();
      // Only the "floating target evaluation" case gives the target argument type 2.
      const std::uint8_t et0 = std::string(c.what) == "floating target evaluation" ? 2 : 1;
      // Instruction 0 holds the target as argument 0 with the case's operator, and the value as
      // argument 1 with its type.
      Start({In{44, {Ex(0, c.target, et0, c.op), Ex(1, c.value, c.et)}}, Halt()});
      // The shape is reapplied before each mode because the previous CmdAssign changed kX.
      kinds[k]();
      const AssignOutcome general = outcome(0);
      kinds[k]();
      EXPECT_EQ(outcome(1), general) << what;
      kinds[k]();
      EXPECT_EQ(outcome(2), general) << what << " (again)";
    }
  }
}

TEST_F(ExpressionCacheTest, VariableRecreatedBetweenRuns) {
  // Program 0 reads kX plus 3 and program 1 references kX. Each shape changes kX between checks
  // while the cache still holds what it learnt under the previous shape.
  Load({Code().Var(kX).Int(3)('+'), Code().Ref(kX)}, 1);
  const std::vector<std::function<void()>> shapes = {
      [&] { MakeInt(kX, 5); },
      [&] { MakeFloat(kX, 2.7); },
      [&] { MakeString(kX, "7"); },
      [&] { MakeInt(kX, 11, {3}); },
      [&] { V(kX) = Variable{}; },
      [&] { MakeInt(kX, -4); },
      [&] { InitVariableStore(e, 999); }, // the table shrinks below the variable
      [&] { InitVariableStore(e, 1100); },
  };
  // Each shape is applied before comparing, so the cached run meets a variable that changed since
  // its last decode.
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    shapes[k]();
    Compare(0, "read, shape " + std::to_string(k));
    Compare(1, "reference, shape " + std::to_string(k));
  }
}

// Each of three bodies with the same layout must add its own step ten times. A decoded program
// from the previous body must therefore not be reused.
TEST_F(ExpressionCacheTest, ReloadedBodyRunsItsOwnPrograms) {
  MakeInt(kX, 0);
  // Bodies of the same shape and size: only the operand differs.
  for (std::int64_t step : {3, 5, -2}) {
    e.script.files.labels.clear();
    // The assignment repeats ten times before Plain(49), so step 3 adds 30, step 5 adds 50 and
    // step -2 subtracts 20.
    Start({Loop(N(10), 2), Assign(kX, Code().Var(kX).Int(step)('+')), Plain(49), Halt()});
    const std::int64_t before = I(kX);
    Frame();
    EXPECT_FALSE(Quit());
    EXPECT_EQ(I(kX), before + 10 * step) << step;
  }
  // The variable re-created as floating, then as integer again, between passes over one body.
  MakeFloat(kX, 0.5);
  e.script.files.labels.clear();
  Start({Assign(kX, Code().Var(kX).Int(2)('+')), Halt()});
  Frame();
  EXPECT_EQ(F(kX), 2.5);
  MakeInt(kX, 40);
  // Rewinding SYSTEM's pc to 0 and clearing its wait reruns the same body without a new Start. kX
  // is now integer 40 and must become 42.
  ScriptTask *t = Task("SYSTEM");
  t->pc = 0;
  t->wait_frames = 0;
  Frame();
  EXPECT_FALSE(Quit());
  EXPECT_EQ(I(kX), 42);
}

} // namespace
} // namespace zn::test

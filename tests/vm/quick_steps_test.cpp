// The scheduler's quick steps (loop ends and planned assignments run inside its loop) leave
// everything as the handlers do: each program runs in a fresh engine once with them and once
// with every instruction through its handler, and what scripts and reports can see is compared.
#include "vm_fixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

namespace zn::test {
namespace {

// Variable numbers that every scenario reads and writes. Run gives kX to kW the integers 1 to 4
// and kF the value 0.5 before each program starts, so the quick run and the handler run begin from
// the same values.
constexpr int kX = 1000, kY = 1001, kZ = 1002, kW = 1003, kF = 1004;

// Builds `var op c` in Code's postfix order: variable, then constant, then operator character. For
// example, Plus(kX, 3, '*') is kX 3 *, and the default makes Plus(kX, 1) mean kX + 1.
Code Plus(int var, std::int64_t c, char op = '+') {
  return Code().Var(var).Int(c)(op);
}

// A fresh engine set up as the VM tests set theirs up.
class Machine : public VmTest {
public:
  using Hook = std::function<void(Machine &)>;
  // SetUp is called here because a Machine is built as a plain object inside a test body, and
  // nothing else would prepare the engine.
  Machine() { SetUp(); }
  // The empty body lets the fixture be built as an ordinary object; it is never run as a test.
  void TestBody() override {}
  using VmTest::AddLabel, VmTest::e, VmTest::Frame, VmTest::I, VmTest::Install, VmTest::MakeFloat,
      VmTest::MakeInt, VmTest::MakeString, VmTest::Start, VmTest::Task, VmTest::V;

  // Runs `start`, then a frame, then each hook followed by a frame, and describes the result.
  std::string Run(const Hook &start, const std::vector<Hook> &between, bool quick) {
    // This flag is set before any program exists, so it is the only difference between the two
    // runs of a scenario.
    e.script.vm.quick_steps = quick;
    // Gives kX..kW the values v - kX + 1, that is 1, 2, 3 and 4.
    for (int v : {kX, kY, kZ, kW})
      MakeInt(v, v - kX + 1);
    MakeFloat(kF, 0.5);
    start(*this);
    Frame();
    for (const Hook &h : between) {
      h(*this);
      // Clearing the SYSTEM task's wait count lets a program parked in WaitFrames run again in the
      // frame after each hook. The task may already have ended, so it is looked up and checked for
      // null.
      ScriptTask *t = Task("SYSTEM");
      if (t) t->wait_frames = 0;
      Frame();
    }
    // The runs are compared only through this text, so any state that Describe leaves out goes
    // unchecked.
    return Describe();
  }

  std::string Describe() {
    std::ostringstream o;
    const VariableStore &store = e.script.vm.variables;
    for (int n : {kX, kY, kZ, kW, kF}) {
      // A variable number past the end of the table, for example after the store is shrunk to 999,
      // is printed as "none" instead of being read.
      if (static_cast<std::size_t>(n) >= store.vars.size()) {
        o << n << " none\n";
        continue;
      }
      const Variable &v = store.vars[static_cast<std::size_t>(n)];
      // Type, count and every stored value of all three kinds are printed, so a change of type
      // shows even where old values remain.
      o << n << " type " << int(v.type) << " count " << v.count << ":";
      for (std::int64_t x : v.ints)
        o << " " << x;
      for (double x : v.floats)
        o << " " << x;
      for (const std::string &x : v.strings)
        o << " '" << x << "'";
      o << "\n";
    }
    const ExprState &s = e.script.vm.expr;
    std::uint64_t f0;
    // The first float slot is compared by its bit pattern. memcpy is the defined way to read those
    // bits, and it makes NaN or negative zero compare exactly.
    std::memcpy(&f0, &s.floats[0], sizeof f0);
    o << "evaluator " << s.last_var << "/" << s.last_elem << " ref " << int(s.ref_flag) << " int0 "
      << s.ints[0] << " float0 " << f0 << "\n";
    if (ScriptTask *t = Task("SYSTEM")) {
      o << "task script " << t->script_number << " pc " << t->pc << " last " << t->last_instruction
        << " blocks " << int(t->block_depth) << " loops " << int(t->count_depth);
      // Only occupied count-stack slots are printed. An entry left behind by a loop that has ended
      // still shows up as a difference.
      for (int k = 0; k < kStackLimit; ++k) {
        if (const CountEntry *c = t->count_stack[k].get()) {
          o << " [" << c->first << " " << c->end_target << " " << c->counter << "/" << c->count
            << "]";
        }
      }
      o << "\n";
    }
    const VmState &vm = e.script.vm;
    o << "vm current " << vm.current_instruction << " result " << int(vm.last_result) << "\n";
    // Error code, report count and line, fatal flag, quit request and message are included, so
    // error paths must match as closely as normal results.
    o << "error " << e.errors.last_code << " reports " << e.errors.report_count << " line "
      << e.errors.report_line << " fatal " << e.errors.fatal_reported << " quit "
      << (e.core.quit_requested != 0) << " '" << e.errors.last_message << "'\n";
    return o.str();
  }
};

// Holds a label for the failure message, the hook that installs the program, and hooks run before
// each later frame. Every case in the first test leaves the later hooks empty.
struct Scenario {
  const char *what;
  Machine::Hook start;
  std::vector<Machine::Hook> between;
};

TEST(QuickSteps, SameOutcomeAsTheHandlers) {
  using M = Machine;
  const std::vector<Scenario> cases = {
      {"every quick assignment kind in a counted loop",
       [](M &m) {
         // Loop's second argument is the index of the Plain(49) that closes it. Here the loop sits
         // at 0, seven assignments sit at 1 to 7, and the closer is at 8. Over 50 turns the loop
         // covers add, subtract, multiply, constant, copy, divide and modulo.
         m.Start({Loop(N(50), 8), Assign(kX, Plus(kX, 3)), Assign(kY, Plus(kX, 1, '-')),
                  Assign(kZ, Plus(kY, 7, '*')), Assign(kW, N(9)), Assign(kW, Code().Var(kZ)),
                  Assign(kY, Plus(kW, 3, '/')), Assign(kZ, Plus(kX, 5, '%')), Plain(49), Halt()});
       },
       {}},
      {"plans that take the longer way beside quick ones",
       [](M &m) {
         // Assign's third argument is the assignment operator, numbered as in ApplyAssignOp, so 1
         // adds. A fourth argument of 2 evaluates in floating point, as AssignmentCommand shows,
         // which keeps some steps off the quick path.
         m.Start({Loop(N(20), 7), Assign(kX, N(3), 1), Assign(kY, Code().Var(kF)),
                  Assign(kF, Code().Var(kF).Flt(1.5)('*').Flt(0.5)('+'), 0, 2),
                  Assign(kZ, Code().Var(kX).Int(2)('*').Var(kY)('-')),
                  Assign(kW, Code().Var(kX).Flt(0.25)('*'), 0, 2), Assign(kX, Plus(kX, 1)),
                  Plain(49), Halt()});
       },
       {}},
      {"nested loops reading the counter",
       [](M &m) {
         // The outer loop (0 to 5) runs 3 times and the inner loop (1 to 3) runs 4 times on each
         // pass, so kX is incremented 12 times in both modes.
         m.Start({Loop(N(3), 5), Loop(N(4), 3), Assign(kX, Plus(kX, 1)), Plain(49),
                  Assign(kY, Code().Var(48)), Plain(49), Halt()});
       },
       {}},
      {"zero count, and forever left by a break",
       [](M &m) {
         // The first loop has a count of 0, so its body should never run. The second loop has a
         // count of -1 and only stops when kZ satisfies the If at index 5 and the Levels
         // instruction leaves it.
         m.Start({Loop(N(0), 2), Assign(kY, N(1)), Plain(49), Loop(N(-1), 8),
                  Assign(kZ, Plus(kZ, 1)), If(Code().Var(kZ).Int(9)('Z'), 0, 7), Levels(47, 1),
                  Plain(39), Plain(49), Halt()});
       },
       {}},
      {"continue two levels from an inner loop",
       [](M &m) {
         // kX is incremented 15 times. Each time kX % 4 == 0, Levels(48, 2) applies to both the
         // inner loop (1 to 6) and the outer loop (0 to 8).
         m.Start({Loop(N(3), 8), Loop(N(5), 6), Assign(kX, Plus(kX, 1)),
                  If(Code().Var(kX).Int(4)('%').Int(0)('='), 0, 5), Levels(48, 2), Plain(39),
                  Plain(49), Assign(kY, Plus(kY, 1)), Plain(49), Halt()});
       },
       {}},
      {"loop end without a loop",
       [](M &m) {
         // A closer with no open loop must produce the same error and final state in both modes.
         m.Start({Assign(kX, Plus(kX, 1)), Plain(49), Halt()});
       },
       {}},
      {"loop end whose first instruction lies past another script's end",
       [](M &m) {
         m.AddLabel("THERE", 1, 0, 0, 1);
         m.Install(1, {Assign(kX, Plus(kX, 1)), Plain(49), Halt()});
         // The loop opened at index 3 has its first instruction at 4. Script 1 has only 3
         // instructions (0 to 2), so when script 1's closer jumps back, the target lies past that
         // script's end.
         m.Start({Assign(kY, N(1)), Assign(kY, N(2)), Assign(kY, N(3)), Loop(N(3), 5),
                  Goto("THERE"), Plain(49), Halt()});
       },
       {}},
      {"loop end jumping back into another script's body",
       [](M &m) {
         m.AddLabel("THERE", 1, 0, 0, 1);
         m.Install(
             1, {Assign(kX, Plus(kX, 1)), Plain(49), Assign(kY, Plus(kY, 5)), Plain(49), Halt()});
         // The loop opens at 0, so its first instruction is 1. Script 1 also has an instruction 1,
         // so the jump back from script 1's closer lands inside that script.
         m.Start({Loop(N(3), 2), Goto("THERE"), Plain(49), Halt()});
       },
       {}},
      {"variables declared again inside the loop",
       [](M &m) {
         // Each turn, instruction 25 redeclares kY as the float 1.5 and instruction 41 redeclares
         // kX as a 3-element array of 7s, as DeclarationCommandsShapeAndFill shows. The next
         // turn's integer assignments therefore meet changed shapes.
         m.Start({Loop(N(4), 5), Assign(kY, Plus(kY, 1)), Assign(kX, Plus(kY, 2)),
                  In{25, {Ex(0, Code().Var(kY)), Ex(1, Code().Flt(1.5), 2)}},
                  In{41, {Ex(0, Code().Index(kX).Int(3).Close()), Ex(1, N(7))}}, Plain(49),
                  Halt()});
       },
       {}},
      {"paused engine kept running in the background",
       [](M &m) {
         m.e.script.vm.engine_paused = 1;
         m.e.script.vm.keep_running_in_background = 1;
         m.Start({Loop(N(10), 2), Assign(kX, Plus(kX, 2)), Plain(49), Halt()});
       },
       {}},
      {"paused engine",
       [](M &m) {
         m.e.script.vm.engine_paused = 1;
         m.e.core.running = 0; // no messages to wait for: the pause ends the turn
         m.Start({Loop(N(10), 2), Assign(kX, Plus(kX, 2)), Plain(49), Halt()});
       },
       {}},
      {"quit requested before the pass",
       [](M &m) {
         m.Start({Loop(N(10), 2), Assign(kX, Plus(kX, 2)), Plain(49), Halt()});
         // The request is set after the program is installed and before the first Frame.
         m.e.core.quit_requested = 1;
       },
       {}},
  };
  for (const Scenario &c : cases) {
    // A new Machine is built for each mode, so no state carries over from one run to the other.
    const std::string quick = Machine().Run(c.start, c.between, true);
    const std::string handlers = Machine().Run(c.start, c.between, false);
    EXPECT_EQ(quick, handlers) << c.what;
  }
}

TEST(QuickSteps, VariableChangedBetweenRunsOfTheSamePlans) {
  // loop forever: x = x + 3; y = x; wait a frame. Between frames the variable changes shape.
  const Machine::Hook start = [](Machine &m) {
    // Index 0 loops forever and closes at 4. WaitFrames(1) ends each turn's frame, so the same
    // assignments run again in the next frame.
    m.Start({Loop(N(-1), 4), Assign(kX, Plus(kX, 3)), Assign(kY, Code().Var(kX)), WaitFrames(1),
             Plain(49), Halt()});
  };
  struct Change {
    const char *what;
    Machine::Hook hook;
  };
  const std::vector<Change> changes = {
      {"deleted", [](Machine &m) { m.V(kX) = Variable{}; }},
      {"floating", [](Machine &m) { m.MakeFloat(kX, 2.75); }},
      {"text", [](Machine &m) { m.MakeString(kX, "7"); }},
      {"array", [](Machine &m) { m.MakeInt(kX, 11, {3}); }},
      {"source floating", [](Machine &m) { m.MakeFloat(kY, 1.5); }},
      {"table shrunk below it", [](Machine &m) { InitVariableStore(m.e, 999); }},
      {"table made again",
       [](Machine &m) {
         // The table is rebuilt large enough to hold kX and kY again, and both are given new
         // integer values before the next frame.
         InitVariableStore(m.e, 1100);
         m.MakeInt(kX, -8);
         m.MakeInt(kY, 0);
       }},
  };
  for (const Change &c : changes) {
    const Machine::Hook wait = [](Machine &) {};
    // The first empty hook lets a frame run with the variables unchanged. Then the change is
    // applied, and another frame runs the same assignments against the changed variable.
    const std::vector<Machine::Hook> between = {wait, c.hook, wait};
    const std::string quick = Machine().Run(start, between, true);
    const std::string handlers = Machine().Run(start, between, false);
    EXPECT_EQ(quick, handlers) << c.what;
  }
}

TEST(QuickSteps, QuitFromAnotherThreadStopsBetweenTwoInstructions) {
  // An endless loop of quick steps; wherever the request lands, the task must be left at a
  // boundary the handlers could have left it at.
  for (bool quick : {true, false}) {
    Machine m;
    m.e.script.vm.quick_steps = quick;
    m.MakeInt(kX, 0);
    // Index 0 loops forever around the assignment at 1 and closes at 2. Only the quit request can
    // end it.
    m.Start({Loop(N(-1), 2), Assign(kX, Plus(kX, 1)), Plain(49), Halt()});
    // The request lands once the loop has turned a few times: the stopper watches the counter
    // variable (an atomic view of a word the script thread writes whole) with a deadline.
    std::int64_t &x = m.e.script.vm.variables.vars[kX].ints[0];
    std::thread stopper([&m, &x] {
      // The ten-second deadline keeps a stalled loop from hanging the test. The ASSERT below then
      // reports that the loop never turned.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::atomic_ref<std::int64_t>(x).load(std::memory_order_relaxed) < 3 &&
             std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
      }
      m.e.core.quit_requested = 1;
    });
    // Frame runs on this thread and returns only when the request from the stopper stops the
    // endless loop.
    m.Frame();
    stopper.join();
    const ScriptTask *t = m.Task("SYSTEM");
    const std::int64_t counter = t->count_stack[0]->counter;
    ASSERT_GE(counter, 2) << "the loop never turned within the deadline";
    EXPECT_EQ(t->last_instruction, m.e.script.vm.current_instruction) << quick;
    // If the request lands inside the assignment, x may lag the counter by one. For example, with
    // counter 5, x may be 5 or 4.
    if (t->last_instruction == 1) { // after the assignment, or in it (it checks the request)
      EXPECT_EQ(t->pc, 2) << quick;
      EXPECT_TRUE(m.I(kX) == counter || m.I(kX) == counter - 1) << quick;
    } else { // after the loop end
      EXPECT_EQ(t->last_instruction, 2) << quick;
      // After the closer at index 2 the loop jumps back, so pc is 1 and this turn's assignment has
      // not run yet: x = counter - 1.
      EXPECT_EQ(t->pc, 1) << quick;
      EXPECT_EQ(m.I(kX), counter - 1) << quick;
    }
  }
}

TEST(QuickSteps, DevelopmentModeCountsEveryInstruction) {
  // The corner check runs every 1024 instructions, so every one must be counted.
  for (bool quick : {true, false}) {
    Machine m;
    m.e.settings.debug_mode = 1;
    m.e.script.vm.quick_steps = quick;
    m.MakeInt(kX, 0);
    m.Start({Loop(N(100), 2), Assign(kX, Plus(kX, 1)), Plain(49), Halt()});
    m.Frame();
    EXPECT_EQ(m.I(kX), 100);
    // One Loop, then 100 turns of assignment plus closer, then Halt: 1 + 200 + 1 = 202.
    EXPECT_EQ(m.e.script.vm.instruction_counter, 1 + 2 * 100 + 1) << quick;
  }
}

} // namespace
} // namespace zn::test

// Flow control through the scheduler: blocks, loops, jumps, calls, waits and errors, run as
// the frame step runs them.
#include "script/error_codes.h"
#include "vm_fixture.h"

namespace zn::test {
namespace {

constexpr int kX = 1000, kY = 1001, kZ = 1002, kW = 1003;

class FlowTest : public VmTest {
protected:
  // Every test starts with kX, kY, kZ and kW as integer variables.
  void SetUp() override {
    VmTest::SetUp();
    for (int v : {kX, kY, kZ, kW})
      MakeInt(v);
  }
  ScriptTask *System() { return Task("SYSTEM"); }
};

TEST_F(FlowTest, IfElseTakesOneBranch) {
  for (std::int64_t x : {1, 0}) {
    V(kX).ints[0] = x;
    V(kY).ints[0] = 0;
    // Labels are cleared before each Start inside the loop.
    e.script.files.labels.clear();
    Start({If(Code().Var(kX).Int(1)('='), 3, 5), Assign(kY, N(10)), Plain(36), In{11, {}, 0},
           Assign(kY, N(20)), Plain(39), Halt()});
    Frame();
    // x = 1 takes the first branch (y is 10) and x = 0 the other (y is 20). Either way the block
    // depth returns to 0.
    EXPECT_EQ(I(kY), x == 1 ? 10 : 20);
    EXPECT_EQ(System()->block_depth, 0);
  }
  EXPECT_FALSE(Quit());
}

TEST_F(FlowTest, ElseIfChain) {
  // if x == 1 / elseif x == 2 / else / end
  for (std::int64_t x : {1, 2, 3}) {
    V(kX).ints[0] = x;
    e.script.files.labels.clear();
    Start({If(Code().Var(kX).Int(1)('='), 3, 8), Assign(kY, N(1)), Plain(36),
           In{11, {Ex(0, Code().Var(kX).Int(2)('=')), Tgt(1, 6)}, 1}, Assign(kY, N(2)), Plain(36),
           In{11, {}, 0}, Assign(kY, N(3)), Plain(39), Halt()});
    Frame();
    // Each value of x reaches exactly one of the three branches, and that branch assigns the value
    // of x to y.
    EXPECT_EQ(I(kY), x) << x;
  }
}

TEST_F(FlowTest, BreakTwoLeavesBothBlocks) {
  // The break leaves both blocks at once. Neither the inner assignment of 1 nor the add of 100
  // after the inner end runs, so y stays 0.
  Start({If(N(1), 0, 7), If(N(1), 0, 5), Levels(37, 2), Assign(kY, N(1)), Plain(36), Plain(39),
         Assign(kY, N(100), 1), Plain(39), Halt()});
  Frame();
  EXPECT_EQ(I(kY), 0);
  EXPECT_EQ(System()->block_depth, 0);
  EXPECT_FALSE(Quit());
}

TEST_F(FlowTest, ContinueRepeatsTheCondition) {
  // while x < 3: x += 1
  Start({If(Code().Var(kX).Int(3)('<'), 0, 3), Assign(kX, N(1), 1), Levels(38, 1), Plain(39),
         Halt()});
  Frame();
  EXPECT_EQ(I(kX), 3);
  EXPECT_EQ(System()->block_depth, 0);
}

TEST_F(FlowTest, CountedLoops) {
  // Variable 48 counts iterations from 1, so the first loop sums 1 + 2 + 3. A count of 0 never
  // enters its loop. A count of -1 repeats until the If on z runs Levels(47, 1), leaving z at 5.
  Start({Loop(N(3), 2), Assign(kX, Code().Var(48), 1), Plain(49), // 1 + 2 + 3
         Loop(N(0), 5), Assign(kY, N(1)), Plain(49),              // never
         Loop(N(-1), 11), Assign(kZ, N(1), 1), If(Code().Var(kZ).Int(5)('Z'), 0, 10), Levels(47, 1),
         Plain(39), Plain(49), Halt()});
  Frame();
  EXPECT_EQ(I(kX), 6);
  EXPECT_EQ(I(kY), 0);
  EXPECT_EQ(I(kZ), 5);
  EXPECT_EQ(System()->count_depth, 0);
  EXPECT_EQ(System()->block_depth, 0);
  EXPECT_FALSE(Quit());
}

TEST_F(FlowTest, LoopContinueRunsTheNextIteration) {
  // loop 4: if counter == 2: loopcontinue; end; y += 1
  Start({Loop(N(4), 5), If(Code().Var(48).Int(2)('='), 0, 3), Levels(48, 1), Plain(39),
         Assign(kY, N(1), 1), Plain(49), Halt()});
  Frame();
  EXPECT_EQ(I(kY), 3);
  EXPECT_EQ(System()->count_depth, 0);
}

TEST_F(FlowTest, GotoOutOfNestedLoopsRecomputesDepths) {
  // OUT is instruction 5 of script 0, after both loop ends. Jumping there from inside both loops
  // must leave count_depth at 0.
  AddLabel("OUT", 0, 5);
  Start(
      {Loop(N(5), 4), Loop(N(5), 3), Goto("OUT"), Plain(49), Plain(49), Assign(kX, N(1)), Halt()});
  Frame();
  EXPECT_EQ(I(kX), 1);
  EXPECT_EQ(System()->count_depth, 0);
  EXPECT_FALSE(Quit());
}

TEST_F(FlowTest, GotoResolvedAtLoadAndIntoAnotherScript) {
  AddLabel("ELSEWHERE", 1, 1);
  AddLabel("SYSTEM_START", 0, 0);
  Install(1, {Assign(kY, N(5)), Assign(kX, N(9)), Halt()});
  const int n = LabelNumber("ELSEWHERE");
  // The goto target is an already resolved label number offset by kResolvedLabelBase. It sends the
  // system task to instruction 1 of script 1, skipping the assignment of 5 to y.
  Install(0, {In{33, {Tgt(0, kResolvedLabelBase + static_cast<std::uint32_t>(n))}}});
  ASSERT_EQ(StartSystemTask(e), 0);
  Frame();
  EXPECT_EQ(I(kX), 9);
  EXPECT_EQ(I(kY), 0);
  EXPECT_EQ(System()->script_number, 1);
}

TEST_F(FlowTest, GotoUnknownLabel) {
  Start({Goto("NOWHERE")});
  Frame();
  EXPECT_EQ(LastError(), 108180);
  EXPECT_TRUE(Quit());
}

TEST_F(FlowTest, CallPassesArgumentsAndResults) {
  // Integer arrays 50, 53, 54 and 57 and string array 56 carry call arguments and results. The
  // subroutine finds argument 2 in 50[2], and 53[1] and 53[2] show argument 1 missing and argument
  // 2 given. Its return values 42 and "done" come back in 54[1] and 56[2].
  for (int sv : {50, 53, 54, 57})
    MakeInt(sv, 0, {17});
  MakeString(56, "", {17});
  AddLabel("SUB", 1, 0);
  MakeString(1004);
  Install(1, {Assign(kX, Code().Index(50).Int(2).Close()),    // arg 2
              Assign(kY, Code().Index(53).Int(1).Close()),    // arg 1 given?
              Assign(kZ, Code().Index(53).Int(2).Close(), 1), // arg 2 given?
              In{67, {Ex(0, N(42)), Ex(33, Code().Str("done"))}, 2}});
  Start({In{34, {Ex(0, Code().Str("SUB")), Ex(2, N(7))}, 2},
         Assign(kW, Code().Index(54).Int(1).Close()),
         In{44, {Ex(0, Code().Ref(1004)), Ex(1, Code().Index(56).Int(2).Close())}}, Halt()});
  Frame();
  EXPECT_EQ(I(kX), 7);
  EXPECT_EQ(I(kY), 0);
  EXPECT_EQ(I(kZ), 1);
  EXPECT_EQ(I(kW), 42);
  EXPECT_EQ(S(1004), "done");
  EXPECT_EQ(System()->call_depth, 0);
  EXPECT_EQ(System()->script_number, 0);
  EXPECT_FALSE(Quit());
}

TEST_F(FlowTest, ReturnWithoutCallInSystemIsAnError) {
  Start({In{67, {}}});
  Frame();
  EXPECT_EQ(LastError(), 101300);
  EXPECT_TRUE(Quit());
}

TEST_F(FlowTest, BlockCommandsOutsideTheirConstruct) {
  // Each command runs alone, outside its construct. Labels and handler pairs are cleared and the
  // quit flag reset so that each case starts fresh.
  const std::pair<In, std::int32_t> cases[] = {
      {Plain(39), 101300},     {Plain(36), 101300}, {Levels(37, 1), 101300},
      {Levels(38, 2), 101300}, {Plain(49), 108120}, {Levels(47, 1), 101300},
      {In{11, {}, 0}, 101300}, {Plain(16), 900050}, {Plain(104), 900050},
  };
  for (const auto &[in, code] : cases) {
    e.core.quit_requested = 0;
    e.script.files.labels.clear();
    e.script.vm.handler_pairs.clear();
    Start({in, Halt()});
    Frame();
    EXPECT_EQ(LastError(), code) << static_cast<int>(in.code);
    EXPECT_TRUE(Quit());
  }
}

TEST_F(FlowTest, NestingBeyondSixtyThreeIsRefused) {
  // The 64th nested if is refused with 101600, and the depth holds at 63.
  std::vector<In> ifs(64, If(N(1), 0, 64));
  ifs.push_back(Halt());
  Start(ifs);
  Frame();
  EXPECT_EQ(LastError(), 101600);
  EXPECT_EQ(System()->block_depth, 63);
}

TEST_F(FlowTest, RunningPastTheEndIsFatal) {
  // The assignment runs first, then running off the end is fatal.
  Start({Assign(kX, N(1))});
  Frame();
  EXPECT_EQ(I(kX), 1);
  EXPECT_EQ(LastError(), err::kPastScriptEnd);
  EXPECT_TRUE(Quit());
}

TEST_F(FlowTest, WaitFramesAndMilliseconds) {
  AddLabel("TOP", 0, 0);
  // Three frames leave x at 1. The wait ends in the fourth frame, which loops back to TOP and adds
  // again.
  Start({Assign(kX, N(1), 1), WaitFrames(3), Goto("TOP")});
  Frames(3);
  EXPECT_EQ(I(kX), 1);
  Frame();
  EXPECT_EQ(I(kX), 2);

  e.script.files.labels.clear();
  V(kX).ints[0] = 0;
  // A 50 ms wait started at frame_time 1000 is still pending at 1049 and ends at 1050.
  e.frame.frame_time = 1000;
  Start({In{91, {Ex(0, N(0)), Ex(1, N(0))}}, Assign(kX, N(1), 1), In{91, {Ex(1, N(50))}},
         Assign(kX, N(1), 1), Halt()});
  Frame();
  EXPECT_EQ(I(kX), 1); // WAIT 0 0 does not yield
  e.frame.frame_time = 1049;
  Frame();
  EXPECT_EQ(I(kX), 1);
  e.frame.frame_time = 1050;
  Frame();
  EXPECT_EQ(I(kX), 2);
}

TEST_F(FlowTest, LabelExists) {
  AddLabel("HERE", 0, 0);
  // A present label stores 1 and a missing one stores 0, overwriting y's 5.
  Start({In{43, {Ex(0, Code().Str("HERE")), Ex(1, Code().Ref(kX)), Ex(2, N(1))}},
         In{43, {Ex(0, Code().Str("THERE")), Ex(1, Code().Ref(kY)), Ex(2, N(1))}},
         In{43, {Ex(0, Code().Str("HERE")), Ex(1, Code().Ref(kZ))}}, Halt()});
  V(kY).ints[0] = 5;
  Frame();
  EXPECT_EQ(I(kX), 1);
  EXPECT_EQ(I(kY), 0);
  EXPECT_EQ(I(kZ), 0); // no test without id 2
}

TEST_F(FlowTest, EndRequestsQuitWithRestart) {
  // Instruction 13 with argument 1 requests a quit with restart and stops before the next
  // assignment, without a fatal report.
  Start({In{13, {Ex(0, N(1))}}, Assign(kX, N(1))});
  Frame();
  EXPECT_TRUE(Quit());
  EXPECT_EQ(e.core.restart_on_exit, 1);
  EXPECT_EQ(I(kX), 0);
  EXPECT_FALSE(e.errors.fatal_reported);
}

TEST_F(FlowTest, FrameRate) {
  // Sets 30 frames per second with skipping off. A rate of 0 is refused with 101010 and leaves the
  // rate at 30.
  Start({In{28, {Ex(0, N(30)), Ex(1, N(0))}}, Halt()});
  Frame();
  EXPECT_EQ(e.frame.frame_rate, 30);
  EXPECT_EQ(e.frame.frame_skip_enabled, 0);
  e.script.files.labels.clear();
  Start({In{28, {Ex(0, N(0))}}, Halt()});
  Frame();
  EXPECT_EQ(LastError(), 101010);
  EXPECT_EQ(e.frame.frame_rate, 30);
}

TEST_F(FlowTest, MessageEndYieldsAndClearsTheTextOnResume) {
  TextBuffer &tb = e.script.vm.text_buffer;
  tb.text[0] = 'A';
  tb.counters[1] = 1;
  Start({In{69, {Ex(7, N(1))}}, Assign(kX, N(1)), Halt()});
  // The first frame yields at the message end, recording kind 69 and marker low byte 7 from
  // argument id 7. The second frame resumes, runs the assignment and clears the text and the
  // counter.
  Frame();
  EXPECT_EQ(I(kX), 0);
  EXPECT_EQ(tb.kinds[1], 69);
  EXPECT_EQ(System()->marker[0] & 0xFF, 7u);
  Frame();
  EXPECT_EQ(I(kX), 1);
  EXPECT_EQ(tb.text[0], 0);
  EXPECT_EQ(tb.counters[1], 0);
}

TEST_F(FlowTest, PauseResumeShiftsRunningTimers) {
  // Timer 0 is running and timer 1 is stopped. A pause from 100 to 250 moves only the running
  // timer's start, by the 150 paused.
  e.frame.frame_time = 100;
  StartScriptTimers(e);
  e.script.vm.timers.running[1] = 0;
  PauseEngine(e);
  e.frame.frame_time = 250;
  ResumeEngine(e);
  EXPECT_EQ(e.script.vm.timers.start[0], 250u);
  EXPECT_EQ(e.script.vm.timers.start[1], 100u);
  EXPECT_EQ(e.script.vm.engine_paused, 0);
}

} // namespace
} // namespace zn::test

namespace zn::test {
namespace {

TEST_F(VmTest, MissingSystemStartStopsStartUp) {
  // Script 0 has no SYSTEM_START label, so the system task cannot start: the call returns -1, a
  // quit is requested and a fatal error is reported.
  Install(0, {Plain(0)});
  EXPECT_EQ(StartSystemTask(e), -1);
  EXPECT_TRUE(Quit());
  EXPECT_TRUE(e.errors.fatal_reported);
}

} // namespace
} // namespace zn::test

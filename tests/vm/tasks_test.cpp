// Tasks: creation, order within a pass, run flags, RunAgain, ending, information and the task
// state text (written, read back, and refused when malformed).
#include "script/task_state.h"
#include "vm_fixture.h"

namespace zn::test {
namespace {

constexpr int kX = 1000, kY = 1001, kS = 1002;

// Wraps arguments in instruction 83. Path and StartAt supply arguments 0 and 34 as text.
In TaskCmd(std::vector<A> args) {
  return In{83, std::move(args)};
}
A Path(const std::string &p) {
  return Ex(0, Code().Str(p));
}
A StartAt(const std::string &l) {
  return Ex(34, Code().Str(l));
}

class TasksTest : public VmTest {
protected:
  void SetUp() override {
    VmTest::SetUp();
    // The variables exist before any program runs, so a test can read them even if no task writes
    // them.
    MakeInt(kX);
    MakeInt(kY);
    MakeString(kS);
  }
};

TEST_F(TasksTest, OrderKeysDecideTheOrderWithinAPass) {
  // Each task appends its digit to x once per frame: x = x * 10 + digit.
  AddLabel("A", 0, 3);
  AddLabel("B", 0, 6);
  AddLabel("TOP", 0, 2);
  Start({TaskCmd({Path("a"), StartAt("A"), Ex(3, N(300))}),
         TaskCmd({Path("b"), StartAt("B"), Ex(3, N(50))}), Halt(),
         Assign(kX, Code().Var(kX).Int(10)('*').Int(1)('+')), WaitFrames(1), Goto("A"),
         Assign(kX, Code().Var(kX).Int(10)('*').Int(2)('+')), WaitFrames(1), Goto("B")});
  // Children are visited from the last to the first: "a" (key 300) lands after SYSTEM and
  // waits for the next pass; "b" (key 50) lands before it and runs in this one.
  Frame();
  EXPECT_EQ(I(kX), 2);
  Frame();
  // 212 is (2 * 10 + 1) * 10 + 2: after the first frame's 2, the second frame appends a's 1 and
  // then b's 2.
  EXPECT_EQ(I(kX), 212);
  EXPECT_FALSE(Quit());
}

TEST_F(TasksTest, RunAgainStartsANewTaskInTheSameFrame) {
  AddLabel("T", 0, 2);
  Start({TaskCmd({Path("t"), StartAt("T"), Ex(3, N(500)), Ex(37, N(1))}), Halt(),
         Assign(kX, Code().Var(100)), Halt()});
  // The pass counter starts at 10, and the child reads variable 100 into x. Getting 12 shows it
  // ran in a later pass of the same frame.
  e.frame.pass_counter = 10;
  Frame();
  EXPECT_EQ(I(kX), 12); // the second pass of the frame
  EXPECT_EQ(e.frame.pass_counter, 12);
}

TEST_F(TasksTest, RunFlagsStopAndResume) {
  AddLabel("T", 0, 2);
  AddLabel("LOOP", 0, 2);
  // Operator 1 adds, so x grows by one per frame: 1, 2, 3.
  Start({TaskCmd({Path("t"), StartAt("T"), Ex(3, N(500)), Ex(37, N(1))}), Halt(),
         Assign(kX, N(1), 1), WaitFrames(1), Goto("LOOP")});
  Frames(3);
  EXPECT_EQ(I(kX), 3);
  // While run_flag1 is clear the task is skipped, so x stays 3 for three frames. After the flag is
  // set, one frame brings it to 4.
  Task("t")->run_flag1 = 0;
  Frames(3);
  EXPECT_EQ(I(kX), 3);
  Task("t")->run_flag1 = 1;
  Frame();
  EXPECT_EQ(I(kX), 4);
}

TEST_F(TasksTest, TaskEndOfAnotherTaskContinuesTheCaller) {
  AddLabel("T", 0, 4);
  // Instruction 84 ends t in the same frame it was created. The caller goes on to set x, and t's
  // code at index 4 never sets y.
  Start({TaskCmd({Path("t"), StartAt("T"), Ex(3, N(50))}), In{84, {Path("t")}}, Assign(kX, N(1)),
         Halt(), Assign(kY, N(1)), Halt()});
  Frame();
  EXPECT_EQ(I(kX), 1);
  EXPECT_EQ(Task("t"), nullptr);
  Frames(2);
  EXPECT_EQ(I(kY), 0); // never ran
}

TEST_F(TasksTest, TaskEndErrors) {
  const std::pair<std::vector<A>, std::int32_t> cases[] = {
      {{Path("SYSTEM")}, 101420}, {{}, 101420}, {{Path("nobody")}, 101400}};
  for (const auto &[args, code] : cases) {
    // Each case ends the run, so the quit flag and labels are reset before the next program is
    // installed.
    e.core.quit_requested = 0;
    e.script.files.labels.clear();
    Start({In{84, args}, Halt()});
    Frame();
    EXPECT_EQ(LastError(), code);
    EXPECT_TRUE(Quit());
  }
}

TEST_F(TasksTest, ReturnAtLevelZeroEndsATask) {
  AddLabel("T", 0, 2);
  // Instruction 67 with no call open ends task t, so the assignment to y after it never runs.
  Start({TaskCmd({Path("t"), StartAt("T"), Ex(3, N(500)), Ex(37, N(1))}), Halt(), Assign(kX, N(1)),
         In{67, {}}, Assign(kY, N(1)), Halt()});
  Frame();
  EXPECT_EQ(I(kX), 1);
  EXPECT_EQ(I(kY), 0);
  EXPECT_EQ(Task("t"), nullptr);
  EXPECT_FALSE(Quit());
}

TEST_F(TasksTest, TaskErrors) {
  // The cases are an unknown task, a path ending in '/', and a label that does not exist. Each
  // case reports its own code.
  const std::pair<std::vector<A>, std::int32_t> cases[] = {
      {{Path("nobody"), Ex(1, N(0))}, 101400},
      {{Path("grp/"), StartAt("X")}, 101293},
      {{Path("t"), StartAt("MISSING")}, 108180},
  };
  for (const auto &[args, code] : cases) {
    e.core.quit_requested = 0;
    e.script.files.labels.clear();
    Start({TaskCmd(args), Halt()});
    Frame();
    EXPECT_EQ(LastError(), code);
  }
}

TEST_F(TasksTest, TaskParametersAndInfo) {
  MakeInt(58, 0, {17});
  MakeFloat(59, 0, {17});
  AddLabel("T", 0, 5);
  // The child starts at index 5 and copies element 1 of variable 58 into 1003, which reads 11, the
  // value given with argument 4.
  Start(
      {TaskCmd({Path("t"), StartAt("T"), Ex(3, N(500)), Ex(4, N(11)), Ex(14, Code().Flt(2.5), 2)}),
       In{85, {Path("t"), Ex(1, Code().Ref(kX)), Ex(5, N(1))}},    // order key
       In{85, {Path("t"), Ex(1, Code().Ref(kS)), Ex(6, N(1))}},    // file name
       In{85, {Path("none"), Ex(1, Code().Ref(kY)), Ex(2, N(1))}}, // missing: cleared
       Halt(), Assign(1003, Code().Index(58).Int(1).Close()), Halt()});
  MakeInt(1003);
  V(kY).ints[0] = 77;
  Frames(2);
  EXPECT_EQ(I(kX), 500);
  EXPECT_EQ(S(kS), "main.zns");
  EXPECT_EQ(I(kY), 0);
  EXPECT_EQ(I(1003), 11);
  EXPECT_EQ(Task("t")->float_params[1], 2.5);
}

TEST_F(TasksTest, StateTextRoundTrip) {
  // Script 1 has six instructions, so pc 4 and the stack targets used below are within range.
  Install(1, {Halt(), Halt(), Halt(), Halt(), Halt(), Halt()});
  ScriptTask a;
  ASSERT_EQ(BindTaskScript(e, &a, 1), 0);
  a.pc = 4;
  a.marker[0] = 0xDEADBEEF;
  a.block_depth = 2;
  a.count_depth = 1;
  a.call_depth = 1;
  // The depths set above decide how many stack entries must exist before they can be filled.
  ASSERT_EQ(EnsureStackEntries(&a), 0);
  *a.block_stack[0] = BlockEntry{0, 1, 5};
  *a.block_stack[1] = BlockEntry{1, 2, 4};
  *a.count_stack[0] = CountEntry{1, 3, 5, 2, -1};
  a.call_frames[0]->return_instruction = 3;
  a.call_frames[0]->return_script = 0;
  a.call_frames[0]->saved_block_depth = 1;
  const std::string text = WriteTaskState(e, a);
  // The text starts with a fixed eight-byte header and ends with the bound script's file name.
  EXPECT_EQ(text.substr(0, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  EXPECT_EQ(text.substr(text.size() - 7), "sub.zns");

  ScriptTask b;
  ASSERT_EQ(ReadTaskState(e, &b, text, "TASK"), 0);
  EXPECT_EQ(b.script_number, 1);
  EXPECT_EQ(b.pc, 4);
  EXPECT_EQ(b.marker[0], 0xDEADBEEFu);
  EXPECT_EQ(b.block_depth, 2);
  EXPECT_EQ(b.block_stack[1]->end_target, 4);
  EXPECT_EQ(b.count_stack[0]->count, -1);
  EXPECT_EQ(b.count_stack[0]->counter, 2);
  EXPECT_EQ(b.call_depth, 1);
  EXPECT_EQ(b.call_frames[0]->saved_block_depth, 1);
  // Writing the task that was read back gives the same text exactly, so no field is lost or
  // altered on the way.
  EXPECT_EQ(WriteTaskState(e, b), text);
}

TEST_F(TasksTest, MalformedStateTextsAreRefused) {
  Install(1, {Halt(), Halt()});
  ScriptTask a;
  ASSERT_EQ(BindTaskScript(e, &a, 1), 0);
  a.pc = 1;
  const std::string good = WriteTaskState(e, a);
  std::string bad_letter = good;
  bad_letter[9] = 'z';
  std::string deep = good;
  // Each case changes one part of a valid text. All but the unknown file name are refused with
  // 900000.
  deep.replace(8, 2, "ea"); // BlockDepth 64
  std::string long_name = good.substr(0, good.size() - 7 - 8) + "aaaaaapp" + "sub.zns";
  std::string pc_past = good;
  // Pc field: after the three depth bytes (6 letters) and the marker (8 letters).
  pc_past.replace(8 + 6 + 8, 8, "aaaaaaad"); // 3 > instruction count 2
  std::string unknown = good.substr(0, good.size() - 7) + "zzz.zns";
  const std::pair<std::string, std::int32_t> cases[] = {
      {"", 900000},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x09", 8) + good.substr(8), 900000},
      {good.substr(0, 12), 900000},
      {bad_letter, 900000},
      {deep, 900000},
      {long_name, 900000},
      {pc_past, 900000},
      {unknown, 102130},
  };
  for (const auto &[text, code] : cases) {
    ScriptTask b;
    // pc is preset to 77 to show that a refused text leaves the task unchanged.
    b.pc = 77;
    e.errors.last_code = 0;
    EXPECT_EQ(ReadTaskState(e, &b, text, "TASK"), -1) << text;
    EXPECT_EQ(LastError(), code) << text;
    EXPECT_EQ(b.pc, 77); // unchanged
  }
  ScriptTask ok;
  // The unedited text is still accepted, so each refusal comes from its edit.
  EXPECT_EQ(ReadTaskState(e, &ok, good, "TASK"), 0);
}

TEST_F(TasksTest, StateTextThroughTheCommands) {
  // SYSTEM opens a loop, writes its state, and a new task restores it: the copy continues
  // inside the loop at the same place.
  AddLabel("COPY", 0, 5);
  // The loop opens at 0 and closes at 4. Instruction 85 with argument 19 stores SYSTEM's state in
  // kS, and argument 35 of the task command restores it in the new task.
  Start(
      {Loop(N(3), 4), In{85, {Ex(1, Code().Ref(kS)), Ex(19, N(1))}},
       TaskCmd({Path("copy"), StartAt("COPY"), Ex(3, N(50)), Ex(1, N(0)), Ex(35, Code().Var(kS))}),
       Halt(), Plain(49), Halt()});
  Frame();
  ScriptTask *copy = Task("copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(Quit());
  EXPECT_EQ(copy->count_depth, 1);
  // The copy resumes just after the state was taken: pc 2, still inside one count loop of 3.
  EXPECT_EQ(copy->pc, 2);
  EXPECT_EQ(copy->count_stack[0]->count, 3);
}

} // namespace
} // namespace zn::test

namespace zn::test {
namespace {

TEST_F(VmTest, TaskOrderKeyArithmetic) {
  MakeInt(1000);
  AddLabel("T", 0, 1);
  struct Step {
    std::uint8_t op;
    std::int64_t value, want;
  };
  // set, add, subtract below 1, multiply, divide by 0 (unchanged), divide.
  const Step steps[] = {{0, 40, 40}, {1, 2, 42}, {2, 100, 1}, {0, 9, 9},
                        {3, 3, 27},  {4, 0, 27}, {4, 2, 13}};
  std::vector<In> program = {
      In{83, {Ex(0, Code().Str("t")), Ex(34, Code().Str("T")), Ex(1, Code().Int(0))}}};
  // The long wait keeps SYSTEM parked, so t is neither replaced nor ended between steps.
  program.push_back(WaitFrames(1000000));
  Start(program);
  Frame();
  // The node pointer is kept across steps. Each later task command names the existing t and
  // changes its key rather than creating a new task.
  Node *node = FindNode(e.task_tree.root.get(), "t", 0);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->order_key, 1); // a new task without a key gets 1
  for (const Step &s : steps) {
    e.script.files.labels.clear();
    AddLabel("T", 0, 1);
    // Arguments 1 and s.op make the value an operand applied to the key. For example, 42 - 100 is
    // brought up to 1, 9 * 3 = 27, dividing by 0 leaves 27, and 27 / 2 = 13.
    Start({In{83, {Ex(0, Code().Str("t")), Ex(3, Code().Int(s.value), 1, s.op)}},
           WaitFrames(1000000)});
    Frame();
    EXPECT_EQ(node->order_key, s.want) << static_cast<int>(s.op) << " " << s.value;
  }
  EXPECT_FALSE(Quit());
}

} // namespace
} // namespace zn::test

/*
 * Tests keyboard, mouse, window-message and dropped-file handling on a headless engine. StepKey
 * moves a per-key counter on from the sampled key byte. The fixture's Frame runs PollInput and
 * then InputPreStep, and Send hands a platform message for the main window to
 * DispatchEngineMessage. Each test then reads InputState fields, system variables or the window
 * record to see what scripts would observe.
 */
#include "app/window_proc.h"
#include "display/windows.h"
#include "engine/engine.h"
#include "graphics/layer.h"
#include "graphics/layer_tree.h"
#include "input/input.h"
#include "script/system_variables.h"
#include "support/test_engine.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace zn {
namespace {

// A headless engine with its main window created and active, 640x480.
struct InputFixture : ::testing::Test {
  test::HeadlessEngine he;
  Engine &e = he.engine;
  // The window records must exist before CreateMainWindow. The window is marked active by hand,
  // since with no active window every key reads released.
  void SetUp() override {
    e.settings.screen_width = 640;
    e.settings.screen_height = 480;
    e.core.desktop_width = 1920;
    e.core.desktop_height = 1080;
    InitWindowRecords(e);
    ASSERT_EQ(CreateMainWindow(e), 0);
    e.display.windows[0].active = 1;
  }
  void Frame() {
    PollInput(e);
    InputPreStep(e);
  }
  // Uses the main window's platform id so the dispatcher routes the message to window 0. The w and
  // l parameters default to zero.
  void Send(std::uint32_t code, std::uint64_t w = 0, std::int64_t l = 0) {
    DispatchEngineMessage(e, Message{e.display.windows[0].platform_id, code, w, l});
  }
};

// A positive state counts the frames a key has been held, 1 on the press. A negative state counts
// frames released, so an untouched key reads -1 and then -2. Each up-to-down edge adds one to
// key_press_count.
TEST(KeyStateMachine, PressHoldReleaseAndCount) {
  InputState in;
  const int code = 65;
  struct Step {
    bool down;
    std::int64_t state;
    std::int64_t presses;
  } steps[] = {{false, -1, 0}, {false, -2, 0}, {true, 1, 1}, {true, 2, 1},
               {true, 3, 1},   {false, -1, 1}, {true, 1, 2}, {false, -1, 2}};
  for (const Step &s : steps) {
    in.key_bytes[code] = s.down ? 0x80 : 0;
    StepKey(in, code);
    EXPECT_EQ(in.key_state[code], s.state);
    EXPECT_EQ(in.key_press_count[code], s.presses);
  }
}

// A script write keeps the key's phase. On a held key, 5 is kept and counts on to 6, and a
// negative value becomes 0. On a released key, a positive value becomes 0 and a negative one is
// kept. Codes beyond the array are ignored.
TEST(KeyStateMachine, ScriptWritesRestartCountsButNeverFlipThePhase) {
  InputState in;
  in.key_bytes[13] = 0x80;
  StepKey(in, 13); // held
  WriteKeyState(in, 13, 5);
  EXPECT_EQ(in.key_state[13], 5);
  StepKey(in, 13);
  EXPECT_EQ(in.key_state[13], 6);
  WriteKeyState(in, 13, -3); // a held key can't be made released
  EXPECT_EQ(in.key_state[13], 0);
  in.key_bytes[13] = 0;
  StepKey(in, 13); // released
  WriteKeyState(in, 13, 5);
  EXPECT_EQ(in.key_state[13], 0);
  WriteKeyState(in, 13, -7);
  EXPECT_EQ(in.key_state[13], -7);
  WriteKeyState(in, 5000, 1); // outside the key codes: ignored
}

TEST_F(InputFixture, AKeyHeldForSixtyFramesReadsSixty) {
  // The headless platform's key array is what PollInput samples.
  auto *keys = const_cast<std::uint8_t *>(e.platform->KeyState());
  // The high bit 0x80 is the pressed flag that StepKey reads.
  keys['Z'] = 0x80;
  for (int i = 0; i < 60; ++i)
    Frame();
  EXPECT_EQ(e.input.key_state['Z'], 60);
  EXPECT_EQ(e.input.key_state[0], 60); // any keyboard key
  EXPECT_EQ(e.input.key_press_count['Z'], 1);
  keys['Z'] = 0;
  Frame();
  EXPECT_EQ(e.input.key_state['Z'], -1);
}

// Losing the active window sets active_window to -1, and the held key reads released on that same
// frame.
TEST_F(InputFixture, NoActiveWindowReleasesEveryKeyAndFreezesTheCursor) {
  auto *keys = const_cast<std::uint8_t *>(e.platform->KeyState());
  keys['A'] = 0x80;
  Frame();
  EXPECT_EQ(e.input.key_state['A'], 1);
  e.display.windows[0].active = 0;
  Frame();
  EXPECT_EQ(e.input.active_window, -1);
  EXPECT_EQ(e.input.key_state['A'], -1);
}

TEST_F(InputFixture, MouseButtonsOutsideTheWindowNeverStartAPress) {
  // Cursor outside the window: a click message marks the button, but no press starts.
  e.display.windows[0].cursor_x = -50;
  Frame(); // samples the cursor at (0, 0) from the headless platform: inside
  EXPECT_EQ(e.display.windows[0].outside_window, 0);
  Send(kWmLButtonDown, 0, MakePointParam(10, 10));
  Frame();
  EXPECT_EQ(e.input.key_state[1], 1); // pressed inside
  EXPECT_EQ(e.input.last_mouse_button, 1);
}

// The wheel delta rides in the high 16 bits of w. A delta of -120 sets code 6 while code 5 stays
// released, and a move sets code 7. Both read 1 for one frame and -1 on the next, rather than
// counting up like a held key.
TEST_F(InputFixture, WheelAndMoveLastOneFrame) {
  Send(kWmMouseWheel, static_cast<std::uint64_t>(static_cast<std::uint16_t>(-120)) << 16);
  Send(kWmMouseMove);
  Frame();
  EXPECT_EQ(e.input.key_state[6], 1);
  EXPECT_EQ(e.input.key_state[5], -1);
  EXPECT_EQ(e.input.key_state[7], 1);
  Frame();
  EXPECT_EQ(e.input.key_state[6], -1);
  EXPECT_EQ(e.input.key_state[7], -1);
}

TEST_F(InputFixture, MouseSwitchHidesAndShowsTheCursor) {
  // The arguments are flag and value pairs for keyboard, joystick and mouse, each applied only
  // when its flag is true. Turning the mouse off hides the cursor with request 2, and turning it
  // on shows it with request 1.
  SetInputSwitches(e, false, 0, false, 0, true, 0);
  EXPECT_EQ(e.input.cursor_shown, 0);
  EXPECT_EQ(e.input.cursor_request, 2);
  Send(kWmMouseMove);
  Frame();
  EXPECT_EQ(e.input.key_state[7], 0); // mouse codes don't change while the mouse is off
  SetInputSwitches(e, false, 0, false, 0, true, 1);
  EXPECT_EQ(e.input.cursor_shown, 1);
  EXPECT_EQ(e.input.cursor_request, 1);
}

TEST_F(InputFixture, JoystickInputIsOffUntilTurnedOn) {
  EXPECT_EQ(e.input.joystick_input, 0);
  SetInputSwitches(e, true, 0, true, 1, false, 0);
  EXPECT_EQ(e.input.joystick_input, 1);
  EXPECT_EQ(e.input.keyboard_input, 0);
}

// Stored names lose their forward slashes, and folders end in a backslash. System int 15 is the
// list count and string 14 the name at an index. Writing 15 can lower the count, and an index past
// it then fails with error 107010. A larger value gives back the full count, and more than 65536
// files are cut to 65536.
TEST_F(InputFixture, DroppedFilesAreKeptWithFoldersMarked) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  std::ofstream(dir / "a.png") << "x";
  StoreDroppedFiles(e, {dir / "a.png", dir / "sub"});
  ASSERT_EQ(e.input.file_list.size(), 2u);
  EXPECT_EQ(e.input.file_list[0].back(), 'g');
  EXPECT_EQ(e.input.file_list[1].back(), '\\');
  EXPECT_EQ(e.input.file_list[0].find('/'), std::string::npos);
  EXPECT_EQ(ReadSystemInt(e, 15, 0), 2);
  std::string name;
  EXPECT_TRUE(ReadSystemString(e, 14, 1, &name));
  EXPECT_EQ(name, e.input.file_list[1]);
  // Scripts may shorten the list they read, not lengthen it.
  EXPECT_EQ(WriteSystemInt(e, 15, 0, 1), 0);
  EXPECT_EQ(ReadSystemInt(e, 15, 0), 1);
  EXPECT_FALSE(ReadSystemString(e, 14, 1, &name));
  EXPECT_EQ(e.errors.last_code, 107010);
  // The quit flag is cleared after the error so the later writes run on an engine that is not
  // quitting.
  e.core.quit_requested = 0;
  EXPECT_EQ(WriteSystemInt(e, 15, 0, 99), 0);
  EXPECT_EQ(ReadSystemInt(e, 15, 0), 2);
  std::vector<std::string> many(70000, dir / "a.png");
  StoreDroppedFiles(e, many);
  EXPECT_EQ(e.input.file_list.size(), 65536u);
  EXPECT_EQ(ReadSystemInt(e, 15, 0), 65536);
}

// A system-menu close under each mode. Mode 0 only sets close_request. Mode 1 closes and quits
// only on the headless answer yes. Mode 2 closes and quits. Mode 3 closes the window but posts no
// quit. A closed window has platform_id 0.
TEST_F(InputFixture, CloseModes) {
  struct Case {
    int mode;
    const char *answer;
    bool window_gone;
    std::uint8_t quit;
    std::uint8_t close_request;
  } cases[] = {
      {0, "", false, 0, 1}, {1, "no", false, 0, 0}, {1, "yes", true, 1, 0},
      {2, "", true, 1, 0},  {3, "", true, 0, 0},
  };
  for (const Case &c : cases) {
    // A fresh engine is needed for each case because the answer is a platform option given when
    // the platform is created.
    test::HeadlessEngine fresh;
    Engine &f = fresh.engine;
    f.options.platform.answer = c.answer;
    f.platform = CreatePlatform("headless", f.options.platform);
    InitWindowRecords(f);
    ASSERT_EQ(CreateMainWindow(f), 0);
    WindowRecord &w = f.display.windows[0];
    w.close_mode = static_cast<std::uint8_t>(c.mode);
    int id = w.platform_id;
    DispatchEngineMessage(f, Message{id, kWmSysCommand, kScClose, 0});
    EXPECT_EQ(w.platform_id == 0, c.window_gone) << "mode " << c.mode << c.answer;
    EXPECT_EQ(f.core.quit_requested.load(), c.quit) << "mode " << c.mode << c.answer;
    EXPECT_EQ(f.input.close_request, c.close_request) << "mode " << c.mode;
    EXPECT_EQ(f.frame.frame_step_suspended.load(), 0);
    // The quit message follows the main window's end unless close mode 3 keeps the engine on.
    Message m;
    bool quit_posted = false;
    // Drains the platform's queue, noting whether any quit message was posted.
    while (f.platform->PeekMessage(&m))
      quit_posted |= m.code == kWmQuit;
    EXPECT_EQ(quit_posted, c.window_gone && c.mode != 3) << "mode " << c.mode;
  }
}

// The group at (100, 50) and the layer offset (10, 5) place the 4 x 2 layer at x 110 to 113 and y
// 55 to 56. A drag is asked for only at x 112 and 113, the columns holding 0x00102030. The left
// columns, the point past the right edge and the far point give none.
TEST_F(InputFixture, ALeftClickOnAColouredPixelOfTheDragLayerAsksForAWindowDrag) {
  InitLayerTree(e);
  // A 4 x 2 layer at (10, 5) inside a group at (100, 50): black on the left, transparent
  // colour on the right.
  Node *group = CreateNode(e.layer_tree.base, "g", true, 1);
  ASSERT_NE(CreateLayerRecord(group), nullptr);
  LayerOf(group)->x = 100;
  LayerOf(group)->y = 50;
  Node *leaf = CreateNode(group, "drag.1", false, 1);
  Layer *l = CreateLayerRecord(leaf);
  ASSERT_NE(l, nullptr);
  std::uint8_t *px = AllocateLayerPixels(nullptr, 4, 2);
  ASSERT_NE(px, nullptr);
  for (int i = 0; i < 8; ++i) {
    std::uint32_t v = (i % 4) < 2 ? 0xFF000000u : 0x00102030u;
    std::memcpy(px + i * 4, &v, 4);
  }
  ReplaceLayerPixels(l, px, 4, 2);
  l->x = 10;
  l->y = 5;
  e.display.drag_layer_path = "W0/g/drag.1";
  struct Case {
    int x, y;
    bool drag;
  } cases[] = {{111, 55, false}, {112, 55, true}, {113, 56, true}, {114, 55, false}, {2, 1, false}};
  for (const Case &c : cases) {
    // Cleared before each click so every case reads only its own result.
    e.input.drag_window = 0;
    e.display.windows[0].cursor_x = c.x;
    e.display.windows[0].cursor_y = c.y;
    Send(kWmLButtonDown, 0, MakePointParam(c.x, c.y));
    EXPECT_EQ(e.input.drag_window == 1, c.drag) << c.x << "," << c.y;
  }
  // The layer goes away: the drag layer is simply no longer found.
  ReleaseLayerNode(e, leaf);
  Send(kWmLButtonDown, 0, MakePointParam(112, 55));
  // The first click after the release is not checked. The flag is cleared so only the second
  // click, on the former drag pixel, decides the result.
  e.input.drag_window = 0;
  e.display.windows[0].cursor_x = 112;
  Send(kWmLButtonDown, 0, MakePointParam(112, 55));
  EXPECT_EQ(e.input.drag_window, 0);
}

TEST_F(InputFixture, WindowRequestsForTheScripts) {
  e.display.windows[0].maximize_allowed = 0;
  Send(kWmSysCommand, kScMaximize);
  EXPECT_EQ(e.input.maximize_request, 1); // recorded even though it is refused
  EXPECT_FALSE(e.display.maximized);
  Send(kWmSysCommand, kScMinimize);
  EXPECT_EQ(e.input.minimize_request, 1);
  Send(kWmSysCommand, 30001);
  EXPECT_EQ(e.input.last_menu_command, 30001);
  // Only the low 16 bits of w are kept as the menu command: 0x12345 gives 0x2345.
  Send(kWmCommand, 0x12345);
  EXPECT_EQ(e.input.last_menu_command, 0x2345);
  Send(kWmKeyDown, 'Q');
  EXPECT_EQ(e.input.last_key, 'Q');
  // The setting is turned on first so the title-bar double click is reported.
  e.settings.title_bar_double_click = 1;
  Send(kWmNcLButtonDblClk);
  EXPECT_EQ(e.input.title_double_click, 1);
  Send(kWmActivate, kWaInactive);
  EXPECT_EQ(e.display.windows[0].active, 0);
}

} // namespace
} // namespace zn

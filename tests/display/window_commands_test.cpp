// WINDOW: what the command asks of the platform for the stacking order and the taskbar flash.
#include "display/window_commands.h"
#include "support/fake_platform.h"
#include "vm/vm_fixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace zn::test {
namespace {

// Records each window call the command makes as a string, so the tests can compare the exact calls
// and their order.
class RecordingPlatform : public FakePlatform {
public:
  std::vector<std::string> calls;
  void RaiseWindow(int w) override { calls.push_back("raise " + std::to_string(w)); }
  void SetAlwaysOnTop(int w, bool on) override {
    calls.push_back("topmost " + std::to_string(w) + (on ? " on" : " off"));
  }
  void LowerWindow(int w, int under) override {
    calls.push_back("lower " + std::to_string(w) + " under " + std::to_string(under));
  }
  void FlashWindow(int w, int count, int ms) override {
    calls.push_back("flash " + std::to_string(w) + " " + std::to_string(count) + " " +
                    std::to_string(ms));
  }
};

// kWindow is the command number given to Define. kMainId and kSubId are the platform ids of
// windows 0 and 1, and they appear in the recorded strings.
constexpr int kWindow = 92, kMainId = 11, kSubId = 12;

class WindowCommandTest : public VmTest {
protected:
  RecordingPlatform *platform = nullptr;
  // The engine owns the platform after the move. The raw pointer kept here stays usable for as
  // long as e holds the platform.
  void SetUp() override {
    VmTest::SetUp();
    auto p = std::make_unique<RecordingPlatform>();
    platform = p.get();
    e.platform = std::move(p);
    // The indices declared here (0 no, 6 zorder, 19 flashcount, 20 flashms) are the ones the tests
    // pass to Ex.
    Define(e, kWindow, "WINDOW", "0:no:N 6:zorder:N 19:flashcount:N 20:flashms:N");
    e.display.windows[0].platform_id = kMainId;
    e.display.windows[0].exists = 1;
    e.display.windows[1].platform_id = kSubId;
    e.display.windows[1].exists = 1;
  }
  // Runs a single WINDOW command followed by Halt, then one frame, after which the tests read the
  // recorded calls.
  void Window(const std::vector<A> &args) {
    Start({In{kWindow, args}, Halt()});
    Frame();
  }
};

// In every case except zorder 1, the sub-window first leaves the topmost band: 0 then raises it, 2
// lowers it under 0, 3 lowers it under the main window, and 7 does nothing more.
TEST_F(WindowCommandTest, StackingOrderLeavesTheTopmostBandFirst) {
  const std::string off = "topmost " + std::to_string(kSubId) + " off";
  const std::string sub = std::to_string(kSubId);
  struct Case {
    std::int64_t z;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {0, {off, "raise " + sub}},
      {1, {"topmost " + sub + " on"}},
      {2, {off, "lower " + sub + " under 0"}},
      {3, {off, "lower " + sub + " under " + std::to_string(kMainId)}},
      {7, {off}},
  };
  for (const Case &c : cases) {
    // The record is cleared before each case, so each case compares only its own calls.
    platform->calls.clear();
    Window({Ex(0, N(1)), Ex(6, N(c.z))});
    EXPECT_FALSE(Quit()) << c.z;
    EXPECT_EQ(platform->calls, c.calls) << "zorder " << c.z;
  }
  // The main window cannot be put under itself.
  platform->calls.clear();
  // Window 0 with zorder 3 fails with error 101310 and makes no call at all, not even the
  // topmost-off call.
  Window({Ex(0, N(0)), Ex(6, N(3))});
  EXPECT_EQ(LastError(), 101310);
  EXPECT_TRUE(platform->calls.empty());
}

TEST_F(WindowCommandTest, FlashTakesItsCountAndInterval) {
  Window({Ex(0, N(1)), Ex(19, N(5)), Ex(20, N(250))});
  EXPECT_EQ(platform->calls, std::vector<std::string>{"flash 12 5 250"});
  platform->calls.clear();
  // When flashms is left out, the flash is recorded with an interval of 0.
  Window({Ex(0, N(0)), Ex(19, N(3))});
  EXPECT_EQ(platform->calls, std::vector<std::string>{"flash 11 3 0"});
}

} // namespace
} // namespace zn::test

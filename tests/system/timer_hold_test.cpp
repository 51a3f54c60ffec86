// The script's hold of the script timers, beside the pause.
#include "engine/engine.h"
#include "script/scheduler.h"
#include "support/fake_platform.h"

#include <gtest/gtest.h>

namespace zn {
namespace {

TEST(TimerHold, HeldTimeDoesNotCountForRunningTimers) {
  struct Case {
    const char *name;
    std::vector<std::pair<char, std::uint32_t>> steps; // h hold, r release, p pause, u resume
    std::uint32_t shift;                               // of the running timers' start
  };
  const Case cases[] = {
      {"hold and release", {{'h', 100}, {'r', 350}}, 250},
      {"a second hold keeps the first start", {{'h', 100}, {'h', 200}, {'r', 350}}, 250},
      {"release without hold", {{'r', 350}}, 0},
      {"a second release adds nothing", {{'h', 100}, {'r', 150}, {'r', 400}}, 50},
      {"across the clock's wrap", {{'h', 0xFFFFFF00u}, {'r', 0x100}}, 0x200},
      {"a pause alone", {{'p', 100}, {'u', 300}}, 200},
      // Where a pause and a hold overlap the time counts once: a timer never runs backwards.
      {"a hold that outlasts a pause", {{'p', 100}, {'h', 200}, {'u', 300}, {'r', 400}}, 300},
      {"a pause that outlasts a hold", {{'h', 100}, {'p', 200}, {'r', 300}, {'u', 400}}, 300},
      {"a hold inside a pause", {{'p', 100}, {'h', 200}, {'r', 300}, {'u', 400}}, 300},
  };
  for (const Case &c : cases) {
    Engine e;
    auto p = std::make_unique<test::FakePlatform>();
    test::FakePlatform *clock = p.get();
    e.platform = std::move(p);
    ScriptTimers &t = e.script.vm.timers;
    for (int k = 0; k < 4; ++k)
      t.start[k] = 1000u * static_cast<std::uint32_t>(k + 1);
    t.running[2] = 0; // a stopped timer keeps its start
    for (auto [what, at] : c.steps) {
      clock->now = at;
      if (what == 'h') HoldScriptTimers(e);
      if (what == 'r') ReleaseScriptTimers(e);
      if (what == 'p') PauseEngine(e);
      if (what == 'u') ResumeEngine(e);
    }
    EXPECT_EQ(t.start[0], 1000u + c.shift) << c.name;
    EXPECT_EQ(t.start[1], 2000u + c.shift) << c.name;
    EXPECT_EQ(t.start[2], 3000u) << c.name;
    EXPECT_EQ(t.start[3], 4000u + c.shift) << c.name;
    EXPECT_EQ(e.script.vm.timers_held, 0) << c.name;
  }
}

} // namespace
} // namespace zn

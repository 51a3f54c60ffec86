/*
 * Tests the frame pacer against a fake clock. PacedEngine installs a FakePlatform whose now value
 * and list of sleeps stand in for real time. Each test moves that clock, calls PaceFrame,
 * SetFrameRate or FrameStep, and then reads the recorded sleeps and the engine's frame fields.
 * PaceFrame returns nonzero when a frame should be skipped. It sleeps only what is left of the
 * budget, and late frames and long stalls are handled without sleeping.
 */
#include "app/frame_step.h"
#include "engine/engine.h"
#include "support/fake_platform.h"
#include "support/test_engine.h"

#include <gtest/gtest.h>
#include <vector>

namespace zn {
namespace {

// EngineScope is built after the engine it binds, since members initialise in declaration order.
// The constructor hands the engine a FakePlatform, keeps a raw pointer to it as clock (the engine
// owns it), and starts the pacing reference at the fake time, so the first frame has spent nothing
// yet.
struct PacedEngine {
  Engine e;
  EngineScope scope{e};
  test::FakePlatform *clock;
  PacedEngine() {
    auto p = std::make_unique<test::FakePlatform>();
    clock = p.get();
    e.platform = std::move(p);
    e.frame.last_frame_time = clock->now;
  }
};

TEST(PaceFrame, SixtyFramesPerSecondAlternatesSixteenAndSeventeen) {
  PacedEngine pe;
  // At 60 frames per second a budget is about 16.67 ms, so the whole milliseconds slept alternate
  // as the fraction builds up: eight frames sleep 133 ms in all.
  const std::uint32_t expected[] = {16, 17, 16, 17, 17, 16, 17, 17};
  for (std::uint32_t budget : expected) {
    EXPECT_EQ(PaceFrame(pe.e), 0);
    ASSERT_FALSE(pe.clock->sleeps.empty());
    EXPECT_EQ(pe.clock->sleeps.back(), budget);
  }
  EXPECT_EQ(pe.e.frame.last_frame_time, pe.clock->now);
}

TEST(PaceFrame, SleepsOnlyTheRestOfTheBudget) {
  PacedEngine pe;
  pe.clock->now += 10; // the frame's work took 10 ms of its 16
  EXPECT_EQ(PaceFrame(pe.e), 0);
  EXPECT_EQ(pe.clock->sleeps.back(), 6u);
}

struct LateCase {
  const char *what;
  std::uint32_t work_ms; // time spent before pacing (budget of the first frame is 16)
  std::int32_t skip_enabled;
  int expect_skip;
  std::uint32_t expect_lateness; // added to the reference time
};

TEST(PaceFrame, LateFrames) {
  const LateCase cases[] = {
      {"slightly late", 20, 1, 0, 4},
      {"just under three budgets late", 16 + 47, 1, 0, 47},
      {"three budgets late skips", 16 + 48, 1, 1, 48},
      {"skipping disabled draws every frame", 16 + 100, 0, 0, 100},
      {"a stall of 250 ms or more is forgiven", 16 + 250, 1, 0, 0},
      {"a long stall is forgiven too", 16 + 5000, 1, 0, 0},
  };
  // Each case starts from a fresh engine and spends work_ms before pacing. A late frame never
  // sleeps, and it reports a skip only with skipping on and at least 48 ms past the 16 ms budget.
  // The reference ends at start plus work plus the case's lateness, so the two stall cases land
  // exactly on the current time.
  for (const LateCase &c : cases) {
    PacedEngine pe;
    pe.e.frame.frame_skip_enabled = c.skip_enabled;
    std::uint32_t start = pe.clock->now;
    pe.clock->now += c.work_ms;
    EXPECT_EQ(PaceFrame(pe.e), c.expect_skip) << c.what;
    EXPECT_TRUE(pe.clock->sleeps.empty()) << c.what;
    EXPECT_EQ(pe.e.frame.last_frame_time, start + c.work_ms + c.expect_lateness) << c.what;
    EXPECT_EQ(pe.e.frame.frame_time, pe.e.frame.last_frame_time) << c.what;
  }
}

// The clock starts 8 ms short of 2^32, and 0xFFFFFFF8 plus a 16 ms sleep reads 8, yet the budget
// slept is still 16, so elapsed time survives the wrap of the unsigned counter.
TEST(PaceFrame, ClockWrapsAroundLikeAThirtyTwoBitCounter) {
  PacedEngine pe;
  pe.clock->now = 0xFFFFFFF8u;
  pe.e.frame.last_frame_time = pe.clock->now;
  EXPECT_EQ(PaceFrame(pe.e), 0);
  EXPECT_EQ(pe.clock->sleeps.back(), 16u);
  EXPECT_EQ(pe.clock->now, 8u);
}

// Zero and negative rates return false and leave the defaults, 60 fps with skipping on. A rate of
// 30 with skipping turned off sleeps 33 ms on the next pace.
TEST(FrameRate, RatesBelowOneAreRefusedAndOthersApplyNextFrame) {
  PacedEngine pe;
  EXPECT_FALSE(SetFrameRate(pe.e, true, 0, false, 0));
  EXPECT_FALSE(SetFrameRate(pe.e, true, -5, true, 0));
  EXPECT_EQ(pe.e.frame.frame_rate, 60);
  EXPECT_EQ(pe.e.frame.frame_skip_enabled, 1);
  EXPECT_TRUE(SetFrameRate(pe.e, true, 30, true, 0));
  EXPECT_EQ(pe.e.frame.frame_skip_enabled, 0);
  PaceFrame(pe.e);
  EXPECT_EQ(pe.clock->sleeps.back(), 33u);
  // Only the low 32 bits of the value count: 2^32 + 20 is 20.
  EXPECT_TRUE(SetFrameRate(pe.e, true, (1LL << 32) + 20, false, 0));
  EXPECT_EQ(pe.e.frame.frame_rate, 20);
}

// A suspended step returns 0 without pacing, so nothing sleeps. With quit requested the step
// returns nonzero, and the counter reads 2 after the two calls.
TEST(FrameStep, SuspendedStepDoesNothingAndQuitStopsIt) {
  PacedEngine pe;
  pe.e.frame.frame_step_suspended.store(1);
  EXPECT_EQ(FrameStep(pe.e), 0);
  EXPECT_TRUE(pe.clock->sleeps.empty());
  pe.e.frame.frame_step_suspended.store(0);
  pe.e.core.quit_requested.store(1);
  EXPECT_NE(FrameStep(pe.e), 0);
  EXPECT_EQ(pe.e.frame.frame_counter, 2);
}

} // namespace
} // namespace zn

// State of the system-services commands: the random generator of the math command.
#pragma once
#include <random>

namespace zn {

struct SystemState {
  // One generator per engine, seeded once at start-up from the millisecond wall clock, so a run
  // under the virtual clock draws the same numbers every time.
  std::mt19937 random;
};

} // namespace zn

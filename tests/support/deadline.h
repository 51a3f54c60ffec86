// For tests whose fault shows as a hang: the body runs on a thread of its own, and a body that
// has not returned by the deadline fails the test with its name instead of waiting for ctest's
// timeout. A hung thread can't be taken back, so that failure ends the test program.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace zn::test {

template <typename F>
void FinishesWithin(std::chrono::milliseconds limit, const char *what, F body) {
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto state = std::make_shared<Done>();
  std::thread runner([state, body]() mutable {
    body();
    std::lock_guard<std::mutex> g(state->m);
    state->done = true;
    state->cv.notify_all();
  });
  std::unique_lock<std::mutex> g(state->m);
  if (!state->cv.wait_for(g, limit, [&] { return state->done; })) {
    std::fprintf(stderr, "FAILED: %s did not return within %lld ms\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  g.unlock();
  runner.join();
}

} // namespace zn::test

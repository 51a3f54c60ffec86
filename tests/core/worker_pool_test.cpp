#include "base/worker_pool.h"

#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace zn {
namespace {

std::atomic<int> g_runs{0};

// Each job's context is a slot owned by one worker: the value to store comes in, the value plus
// the worker's index goes out.
struct Slot {
  std::uintptr_t value = 0;
};

void CountingJob(Slot &slot, int worker) {
  slot.value += static_cast<std::uintptr_t>(worker);
  g_runs.fetch_add(1);
}

TEST(WorkerPool, RunsJobsOnEveryWorkerAndShutsDown) {
  std::atomic<std::uint8_t> quit{0};
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(4, &quit));
  EXPECT_EQ(pool.Count(), 4);
  g_runs = 0;
  Slot results[4];
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 4; ++i) {
      results[i].value = static_cast<std::uintptr_t>(round * 100);
      pool.Dispatch(i, MakeJob<CountingJob>(&results[i]));
    }
    for (int i = 0; i < 4; ++i) {
      pool.WaitDone(i);
      EXPECT_EQ(results[i].value, static_cast<std::uintptr_t>(round * 100 + i));
    }
  }
  EXPECT_EQ(g_runs.load(), 200);
  quit = 1;
  pool.Stop();
  EXPECT_EQ(pool.Count(), 0);
}

TEST(WorkerPool, AnEmptyJobOnlySignalsDone) {
  std::atomic<std::uint8_t> quit{0};
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(2, &quit));
  for (int i = 0; i < 2; ++i)
    pool.Dispatch(i, Job{});
  for (int i = 0; i < 2; ++i)
    pool.WaitDone(i);
  quit = 1;
  pool.Stop();
}

TEST(WorkerPool, DoneIsSetBeforeTheFirstJob) {
  std::atomic<std::uint8_t> quit{0};
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(1, &quit));
  pool.WaitDone(0); // must not block: the done event starts set
  quit = 1;
  pool.Stop();
}

} // namespace
} // namespace zn

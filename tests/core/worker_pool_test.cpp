#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/worker_pool.h"

namespace zn {
namespace {

std::atomic<int> g_runs{0};

void CountingJob(JobRecord& r) {
  // Param 1 points at a slot owned by this worker; param 2 is the value to store.
  auto* slot = reinterpret_cast<std::uintptr_t*>(r.Param(1));
  *slot = r.Param(2) + r.Index();
  g_runs.fetch_add(1);
}

TEST(WorkerPool, RunsJobsOnEveryWorkerAndShutsDown) {
  std::atomic<std::uint8_t> quit{0};
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(4, &quit));
  EXPECT_EQ(pool.Count(), 4);
  g_runs = 0;
  std::uintptr_t results[4] = {};
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 4; ++i) {
      JobRecord& r = pool.Record(i);
      EXPECT_EQ(r.Index(), static_cast<std::uintptr_t>(i));
      r.Code() = 9000;
      r.Param(0) = reinterpret_cast<std::uintptr_t>(&CountingJob);
      r.Param(1) = reinterpret_cast<std::uintptr_t>(&results[i]);
      r.Param(2) = static_cast<std::uintptr_t>(round * 100);
      pool.Dispatch(i);
    }
    for (int i = 0; i < 4; ++i) {
      pool.WaitDone(i);
      EXPECT_EQ(results[i], static_cast<std::uintptr_t>(round * 100 + i));
    }
  }
  EXPECT_EQ(g_runs.load(), 200);
  quit = 1;
  pool.Stop();
  EXPECT_EQ(pool.Count(), 0);
}

TEST(WorkerPool, CodeWithoutAJobOnlySignalsDone) {
  std::atomic<std::uint8_t> quit{0};
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(2, &quit));
  for (int i = 0; i < 2; ++i) {
    pool.Record(i).Code() = 12345;
    pool.Dispatch(i);
  }
  for (int i = 0; i < 2; ++i) pool.WaitDone(i);
  EXPECT_EQ(FindJob(12345), nullptr);
  quit = 1;
  pool.Stop();
}

TEST(WorkerPool, DoneIsSetBeforeTheFirstJob) {
  std::atomic<std::uint8_t> quit{0};
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(1, &quit));
  pool.WaitDone(0);  // must not block: the done event starts set
  quit = 1;
  pool.Stop();
}

} // namespace
} // namespace zn
